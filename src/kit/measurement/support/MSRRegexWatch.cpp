#include "kit/measurement/support/MSRRegexWatch.h"

#include "MSRRegexTestHooks.h"
#include "platform/concurrency/WorkStop.h"

#include <unicode/uregex.h>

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

namespace {
// How often, at most, moving on to a new position reads the CPU clock.
constexpr std::chrono::microseconds kPositionClockInterval{500};
}  // namespace

struct MSRRegexCallbacks {
    // At each step of a match.
    static UBool U_CALLCONV step(const void* context, int32_t) {
        auto* watch = static_cast<MSRRegexWatch*>(const_cast<void*>(context));
        ++watch->steps_;
        return static_cast<UBool>(watch->proceed(watch->cost_.step, true));
    }

    // Each time the search moves on to the next start position.
    static UBool U_CALLCONV position(const void* context, int64_t) {
        auto* watch = static_cast<MSRRegexWatch*>(const_cast<void*>(context));
        // Reading the CPU clock costs a system call, many times what moving
        // on to a position may; the thread cannot have spent more CPU time
        // than has passed, which the steady clock tells cheaply.
        // A clock a test set is read every time.
        return static_cast<UBool>(watch->proceed(
            watch->cost_.position, MSRThreadCPUClockIsSet() || std::chrono::steady_clock::now() - watch->lastReading_ >=
                                                                   kPositionClockInterval));
    }
};

MSRRegexWatch::MSRRegexWatch(URegularExpression* regex, std::chrono::nanoseconds allowance, MSRRegexSearchCost cost,
                             Meter meter, void* meterContext, bool stopAtQuit) noexcept
    : regex_(regex),
      cost_(cost),
      meter_(meter),
      meterContext_(meterContext),
      deadline_(MSRThreadCPUTime() + allowance),
      lastReading_(std::chrono::steady_clock::now()),
      stopAtQuit_(stopAtQuit) {
    UErrorCode status = U_ZERO_ERROR;
    uregex_setMatchCallback(regex_, MSRRegexCallbacks::step, this, &status);
    uregex_setFindProgressCallback(regex_, MSRRegexCallbacks::position, this, &status);
    watching_ = U_SUCCESS(status);
}

MSRRegexWatch::~MSRRegexWatch() {
    // A kept pattern outlives its watch.
    UErrorCode status = U_ZERO_ERROR;
    uregex_setMatchCallback(regex_, nullptr, nullptr, &status);
    uregex_setFindProgressCallback(regex_, nullptr, nullptr, &status);
}

bool MSRRegexWatch::proceed(std::uint64_t units, bool readClock) noexcept {
    if (stopAtQuit_ ? platform::stopRequested() : platform::workStopped()) {
        stoppedByQuit_ = true;
        return false;
    }
    if (meter_ != nullptr && !meter_(meterContext_, units)) {
        return false;
    }
    if (!readClock) {
        return true;
    }
    lastReading_ = std::chrono::steady_clock::now();
    if (MSRThreadCPUTime() >= deadline_) {
        ranOutOfTime_ = true;
        return false;
    }
    return true;
}

}  // namespace kit::measurement
