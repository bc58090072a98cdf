#include "kit/measurement/support/MSRThreadCPUClock.h"

#include "MSRRegexTestHooks.h"

#include <ctime>

namespace kit::measurement {

namespace {
thread_local const MSRScopedThreadCPUClock* setClock = nullptr;
}  // namespace

MSRScopedThreadCPUClock::MSRScopedThreadCPUClock(Clock clock, void* context) noexcept
    : outer_(setClock), clock_(clock), context_(context) {
    setClock = this;
}

MSRScopedThreadCPUClock::~MSRScopedThreadCPUClock() { setClock = outer_; }

bool MSRThreadCPUClockIsSet() noexcept { return setClock != nullptr; }

std::chrono::nanoseconds MSRThreadCPUTime() noexcept {
    if (setClock != nullptr) {
        return setClock->clock_(setClock->context_);
    }
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace kit::measurement
