#pragma once

#include "kit/measurement/support/MSRRegexCost.h"

#include <chrono>
#include <cstdint>

struct URegularExpression;

// The one pair of ICU match callbacks for the callers that run patterns from
// the network (the script runtime and the audience filters). What bounds a
// search is the CPU time this thread really spends in it, read at every
// engine step and every new start position. No callback comes within a
// step: a search whose step could run too long for its caller's time is
// refused beforehand (MSRRegexStepIsShort, MSRRegexStepTime). A meter may draw its own deterministic charge from the
// same callbacks.
namespace kit::measurement {

// The CPU time the calling thread has spent so far (tests may set the clock
// it reads: MSRThreadCPUClock.h).
std::chrono::nanoseconds MSRThreadCPUTime() noexcept;

class MSRRegexWatch {
public:
    // Charges units of work to the caller's meter; false once it is spent.
    using Meter = bool (*)(void* context, std::uint64_t units) noexcept;

    // Watches `regex` until destroyed: its search stops once `allowance` of
    // CPU time from now is spent, the meter (if any) refuses, or all work is
    // stopping (the program quits and waits for this thread). With
    // `stopAtQuit`, it stops from the quit's start on (platform::requestStop):
    // work that gives up there is done again at the next launch.
    MSRRegexWatch(URegularExpression* regex, std::chrono::nanoseconds allowance, MSRRegexSearchCost cost = {},
                  Meter meter = nullptr, void* meterContext = nullptr, bool stopAtQuit = false) noexcept;
    ~MSRRegexWatch();
    MSRRegexWatch(const MSRRegexWatch&) = delete;
    MSRRegexWatch& operator=(const MSRRegexWatch&) = delete;

    // False when the callbacks could not be set.
    bool isWatching() const noexcept { return watching_; }
    // Whether the search was stopped for its time.
    bool ranOutOfTime() const noexcept { return ranOutOfTime_; }
    // Whether the quit (or all work stopping) stopped the search.
    bool stoppedByQuit() const noexcept { return stoppedByQuit_; }
    std::uint64_t steps() const noexcept { return steps_; }

private:
    // The callbacks' one test: false stops the search.
    bool proceed(std::uint64_t units, bool readClock) noexcept;

    URegularExpression* regex_;
    MSRRegexSearchCost cost_;
    Meter meter_;
    void* meterContext_;
    std::chrono::nanoseconds deadline_;
    // When the CPU clock was last read.
    std::chrono::steady_clock::time_point lastReading_;
    std::uint64_t steps_ = 0;
    bool ranOutOfTime_ = false;
    bool stoppedByQuit_ = false;
    bool watching_ = false;
    bool stopAtQuit_;

    friend struct MSRRegexCallbacks;
};

}  // namespace kit::measurement
