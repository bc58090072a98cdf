/*
 * Gives each thread a CPU-time reading. It comes from an installed clock if one is set, or else
 * from the thread's own CPU time minus the time spent inside uncounted scopes. Clock scopes form a
 * per-thread stack through outer_, and each destructor restores the scope below it. Only the
 * outermost uncounted scope measures time.
 */
#include "kit/measurement/support/MSRThreadCPUClock.h"

#include "MSRRegexTestHooks.h"

#include <ctime>

namespace kit::measurement {

namespace {
thread_local const MSRScopedThreadCPUClock* setClock = nullptr;
// What this thread spent in uncounted scopes so far, and whether one is
// open.
thread_local std::chrono::nanoseconds uncounted{0};
thread_local bool inUncounted = false;

std::chrono::nanoseconds threadClock() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
}  // namespace

MSRScopedThreadCPUClock::MSRScopedThreadCPUClock(Clock clock, void* context) noexcept
    : outer_(setClock), clock_(clock), context_(context) {
    setClock = this;
}

MSRScopedThreadCPUClock::~MSRScopedThreadCPUClock() { setClock = outer_; }

bool MSRThreadCPUClockIsSet() noexcept { return setClock != nullptr; }

// Only the outermost scope reads the clock; nested ones keep started_ at zero and do nothing on
// exit, so nested time is never subtracted twice.
MSRUncountedThreadCPUTime::MSRUncountedThreadCPUTime() noexcept
    : started_(inUncounted ? std::chrono::nanoseconds(0) : threadClock()), outermost_(!inUncounted) {
    inUncounted = true;
}

MSRUncountedThreadCPUTime::~MSRUncountedThreadCPUTime() {
    if (outermost_) {
        uncounted += threadClock() - started_;
        inUncounted = false;
    }
}

// An installed clock's reading is returned as it is, with no uncounted time taken off.
std::chrono::nanoseconds MSRThreadCPUTime() noexcept {
    if (setClock != nullptr) {
        return setClock->clock_(setClock->context_);
    }
    return threadClock() - uncounted;
}

}  // namespace kit::measurement
