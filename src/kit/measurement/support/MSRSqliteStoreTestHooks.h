#pragma once

#include <functional>
#include <string_view>

// For tests: moments of the store's long statements at opening, so that a
// test can quit in the middle of one, or just before it, and see what is
// left. Nothing here runs unless a test makes one of these scopes.
namespace kit::measurement {

// While alive, `observer` is called on the constructing thread at each
// check a rebuild at opening makes for the quit, every few thousand of
// SQLite's steps. Scopes nest; the innermost is called.
class MSRScopedRebuildStepObserver {
public:
    explicit MSRScopedRebuildStepObserver(std::function<void()> observer);
    ~MSRScopedRebuildStepObserver();
    MSRScopedRebuildStepObserver(const MSRScopedRebuildStepObserver&) = delete;
    MSRScopedRebuildStepObserver& operator=(const MSRScopedRebuildStepObserver&) = delete;

    // The innermost scope of this thread, if any.
    static const MSRScopedRebuildStepObserver* current() noexcept;
    void notify() const { observer_(); }

private:
    std::function<void()> observer_;
    const MSRScopedRebuildStepObserver* outer_;
};

// The two moments of a statement the quit interrupts (the integrity check
// at opening, an index made anew).
enum class MSRQuitStepMoment {
    beforeFirstStep,  // the quit would interrupt it; its first step has not begun
    inFirstStep,      // its first step has begun
};

// While alive, `observer` is called on the constructing thread at both
// moments of each statement the quit interrupts. Scopes nest; the innermost
// is called.
class MSRScopedQuitStepObserver {
public:
    explicit MSRScopedQuitStepObserver(std::function<void(MSRQuitStepMoment)> observer);
    ~MSRScopedQuitStepObserver();
    MSRScopedQuitStepObserver(const MSRScopedQuitStepObserver&) = delete;
    MSRScopedQuitStepObserver& operator=(const MSRScopedQuitStepObserver&) = delete;

    // The innermost scope of this thread, if any.
    static const MSRScopedQuitStepObserver* current() noexcept;
    void notify(MSRQuitStepMoment moment) const { observer_(moment); }

private:
    std::function<void(MSRQuitStepMoment)> observer_;
    const MSRScopedQuitStepObserver* outer_;
};

// While alive, `observer` is called on the constructing thread with the
// text of each pass of SQLite's integrity check an opening runs. Scopes
// nest; the innermost is called.
class MSRScopedIntegrityCheckObserver {
public:
    explicit MSRScopedIntegrityCheckObserver(std::function<void(std::string_view)> observer);
    ~MSRScopedIntegrityCheckObserver();
    MSRScopedIntegrityCheckObserver(const MSRScopedIntegrityCheckObserver&) = delete;
    MSRScopedIntegrityCheckObserver& operator=(const MSRScopedIntegrityCheckObserver&) = delete;

    // The innermost scope of this thread, if any.
    static const MSRScopedIntegrityCheckObserver* current() noexcept;
    void notify(std::string_view sql) const { observer_(sql); }

private:
    std::function<void(std::string_view)> observer_;
    const MSRScopedIntegrityCheckObserver* outer_;
};

}  // namespace kit::measurement
