#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// For tests: the clock MSRThreadCPUTime reads on one thread, so that a test
// of a bound on CPU time decides its outcome, not the machine's speed; and
// a count of the filters' compiles.
namespace kit::measurement {

// While alive, MSRThreadCPUTime on the constructing thread answers
// `clock(context)` instead of the thread's CPU clock, and a request to the
// regular-expression helper that the thread waits on spends at least what
// the clock moves on by between its start and its end (read once at each),
// and runs out of time if that passes its allowance. Scopes nest; the
// innermost answers.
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

namespace kit::measurement {

// While alive, the regular-expression helpers started from then on, on any
// thread, may map `bytes` beyond their size at start (kRegexHelperMemoryBytes
// otherwise); helpers started before are not reused. Scopes nest.
class MSRScopedRegexHelperMemory {
public:
    explicit MSRScopedRegexHelperMemory(std::size_t bytes) noexcept;
    ~MSRScopedRegexHelperMemory();
    MSRScopedRegexHelperMemory(const MSRScopedRegexHelperMemory&) = delete;
    MSRScopedRegexHelperMemory& operator=(const MSRScopedRegexHelperMemory&) = delete;

private:
    std::size_t outer_;
};

// While alive, the regular-expression helpers started from then on, on any
// thread, are the program at `path` (a test's stand-in that answers as it
// is told, or none at all) instead of the helper beside this program;
// helpers started before are not reused. Scopes nest.
class MSRScopedRegexHelperProgram {
public:
    explicit MSRScopedRegexHelperProgram(const std::string& path);
    ~MSRScopedRegexHelperProgram();
    MSRScopedRegexHelperProgram(const MSRScopedRegexHelperProgram&) = delete;
    MSRScopedRegexHelperProgram& operator=(const MSRScopedRegexHelperProgram&) = delete;

private:
    std::uint64_t outerNumber_ = 0;
    std::string outerPath_;
};

// While alive, a request to the regular-expression helper, on any thread,
// gives up after `ceiling` by the wall (kRegexRequestCeiling otherwise).
// Scopes nest.
class MSRScopedRegexRequestCeiling {
public:
    explicit MSRScopedRegexRequestCeiling(std::chrono::nanoseconds ceiling) noexcept;
    ~MSRScopedRegexRequestCeiling();
    MSRScopedRegexRequestCeiling(const MSRScopedRegexRequestCeiling&) = delete;
    MSRScopedRegexRequestCeiling& operator=(const MSRScopedRegexRequestCeiling&) = delete;

private:
    std::chrono::nanoseconds outer_;
};

// While alive, the next request to the regular-expression helper on the
// constructing thread fails to allocate (std::bad_alloc) once it has taken
// its helper, as when memory runs out there. Scopes nest.
class MSRScopedRegexAllocationFailure {
public:
    MSRScopedRegexAllocationFailure() noexcept;
    ~MSRScopedRegexAllocationFailure();
    MSRScopedRegexAllocationFailure(const MSRScopedRegexAllocationFailure&) = delete;
    MSRScopedRegexAllocationFailure& operator=(const MSRScopedRegexAllocationFailure&) = delete;

private:
    bool outer_;
};

// While alive, the next regular-expression helper to be ended, on any
// thread, is killed only at `release()` (or the scope's end), and waited
// for meanwhile: a helper that does not die at once once killed (its pages
// slow to free). Not nested.
class MSRScopedRegexHelperEndHeld {
public:
    MSRScopedRegexHelperEndHeld() noexcept;
    ~MSRScopedRegexHelperEndHeld();
    MSRScopedRegexHelperEndHeld(const MSRScopedRegexHelperEndHeld&) = delete;
    MSRScopedRegexHelperEndHeld& operator=(const MSRScopedRegexHelperEndHeld&) = delete;

    // Whether a helper's end is held now.
    bool holding() const noexcept;
    void release() noexcept;
};

// Ends the idle regular-expression helpers (and waits for them, and for
// those whose end was left at a quit), so that
// what they spent is their parent's children's (getrusage).
void MSRRegexEndIdleHelpers() noexcept;

// How many regular-expression helpers this process has started so far, and
// how many requests it has handed to them (a search is under way in its
// helper from then on).
std::uint64_t MSRRegexHelpersStarted() noexcept;
std::uint64_t MSRRegexRequestsSent() noexcept;
// How many times a request's send has waited for its helper to read.
std::uint64_t MSRRegexSendsHeldUp() noexcept;

}  // namespace kit::measurement
