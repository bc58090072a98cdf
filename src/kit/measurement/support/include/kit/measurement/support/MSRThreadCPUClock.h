#pragma once

#include <chrono>

namespace kit::measurement {

// The CPU time the calling thread has spent so far (tests may set the clock
// it reads: MSRRegexTestHooks.h).
std::chrono::nanoseconds MSRThreadCPUTime() noexcept;

}  // namespace kit::measurement
