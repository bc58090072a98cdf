#pragma once

#include <chrono>

namespace kit::measurement {

// The CPU time the calling thread has spent so far (tests may set the clock
// it reads: MSRRegexTestHooks.h).
std::chrono::nanoseconds MSRThreadCPUTime() noexcept;

// While alive, what the constructing thread spends is not counted by
// MSRThreadCPUTime: the work of driving a regular-expression helper
// (starting one, sending, waiting) is counted in the request's answer
// instead, with the helper's, and is not to be charged twice. Scopes nest;
// the outermost counts.
class MSRUncountedThreadCPUTime {
public:
    MSRUncountedThreadCPUTime() noexcept;
    ~MSRUncountedThreadCPUTime();
    MSRUncountedThreadCPUTime(const MSRUncountedThreadCPUTime&) = delete;
    MSRUncountedThreadCPUTime& operator=(const MSRUncountedThreadCPUTime&) = delete;

private:
    std::chrono::nanoseconds started_;
    bool outermost_;
};

}  // namespace kit::measurement
