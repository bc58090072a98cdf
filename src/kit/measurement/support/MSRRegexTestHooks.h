#pragma once

#include <chrono>
#include <cstdint>

// For tests: the clock MSRThreadCPUTime reads on one thread, so that a test
// of a bound on CPU time decides its outcome, not the machine's speed; and
// a count of the filters' compiles.
namespace kit::measurement {

// While alive, MSRThreadCPUTime on the constructing thread answers
// `clock(context)` instead of the thread's CPU clock, and a watched search
// reads it at every callback. Scopes nest; the innermost answers.
class MSRScopedThreadCPUClock {
public:
    using Clock = std::chrono::nanoseconds (*)(void* context);
    MSRScopedThreadCPUClock(Clock clock, void* context) noexcept;
    ~MSRScopedThreadCPUClock();
    MSRScopedThreadCPUClock(const MSRScopedThreadCPUClock&) = delete;
    MSRScopedThreadCPUClock& operator=(const MSRScopedThreadCPUClock&) = delete;

private:
    const MSRScopedThreadCPUClock* outer_;
    Clock clock_;
    void* context_;

    friend std::chrono::nanoseconds MSRThreadCPUTime() noexcept;
    friend bool MSRThreadCPUClockIsSet() noexcept;
};

// Whether a test set this thread's clock.
bool MSRThreadCPUClockIsSet() noexcept;

// While alive, counts the filter expressions compiled on the constructing
// thread. Scopes nest; the innermost counts.
class MSRScopedFilterCompileCount {
public:
    MSRScopedFilterCompileCount() noexcept;
    ~MSRScopedFilterCompileCount();
    MSRScopedFilterCompileCount(const MSRScopedFilterCompileCount&) = delete;
    MSRScopedFilterCompileCount& operator=(const MSRScopedFilterCompileCount&) = delete;

    std::uint64_t count() const noexcept { return count_; }

private:
    MSRScopedFilterCompileCount* outer_;
    std::uint64_t count_ = 0;

    friend void MSRCountFilterCompile() noexcept;
};

// Counted by the scope above, if any.
void MSRCountFilterCompile() noexcept;

}  // namespace kit::measurement
