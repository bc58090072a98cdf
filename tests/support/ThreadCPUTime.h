#pragma once

#include <chrono>
#include <ctime>

namespace platform::testing {

// The CPU time the calling thread has spent so far: what a bound on the
// work of one request is judged by, whatever else the machine is doing.
inline std::chrono::nanoseconds threadCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace platform::testing
