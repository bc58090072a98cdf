#pragma once

#include <time.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace platform::testing {

// The CPU time this process's threads but the calling one have spent.
inline std::chrono::nanoseconds cpuOfOtherThreads() {
    const auto read = [](clockid_t clock) {
        timespec spent{};
        ::clock_gettime(clock, &spent);
        return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
    };
    return read(CLOCK_PROCESS_CPUTIME_ID) - read(CLOCK_THREAD_CPUTIME_ID);
}

// Waits for `condition` while the work it waits for gets on, never for a
// stretch of real time that load can pass: true once it holds; false when
// the process's other threads (the kit's queues, a loopback service) have
// spent `cpuBound` of CPU without it holding (a spin), or under a second of
// CPU in `stallBound` (a wait that never ends). A loaded machine slows
// them; it does not stop them spending CPU.
inline bool eventuallyWhileWorking(const std::function<bool()>& condition,
                                   std::chrono::seconds cpuBound = std::chrono::seconds(60),
                                   std::chrono::seconds stallBound = std::chrono::seconds(300),
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto started = cpuOfOtherThreads();
    auto markCpu = started;
    auto markTime = std::chrono::steady_clock::now();
    for (;;) {
        if (condition()) {
            return true;
        }
        const auto cpu = cpuOfOtherThreads();
        const auto now = std::chrono::steady_clock::now();
        if (cpu - markCpu >= std::chrono::seconds(1)) {
            markCpu = cpu;
            markTime = now;
        }
        if (cpu - started > cpuBound || now - markTime > stallBound) {
            return condition();
        }
        std::this_thread::sleep_for(poll);
    }
}

// eventuallyWhileWorking for `future` to be ready.
template <typename Future>
bool readyWhileWorking(const Future& future) {
    return eventuallyWhileWorking(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

}  // namespace platform::testing
