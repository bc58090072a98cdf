#pragma once

#include "kit/measurement/support/MSRRegexTestHooks.h"

#include <chrono>

namespace kit::measurement::testing {

// The CPU clock of the test's thread, moving on by `tick` at each reading
// and never otherwise: a bound on CPU time is reached after so many
// readings, on any machine.
class TickingCPUClock {
public:
    explicit TickingCPUClock(std::chrono::nanoseconds tick) : tick_(tick) {}
    std::chrono::nanoseconds now() const { return now_; }

private:
    static std::chrono::nanoseconds read(void* context) {
        auto* clock = static_cast<TickingCPUClock*>(context);
        clock->now_ += clock->tick_;
        return clock->now_;
    }

    std::chrono::nanoseconds tick_;
    std::chrono::nanoseconds now_{0};
    MSRScopedThreadCPUClock scope_{&TickingCPUClock::read, this};
};

}  // namespace kit::measurement::testing
