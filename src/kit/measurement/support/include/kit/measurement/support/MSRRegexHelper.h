#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The regular-expression searches of fetched configurations (the script
// runtime's `search` and `match`, the audience filters) run in a helper
// process, `stubforge-regex-helper` beside the program, which ICU runs in
// and which keeps the patterns it compiled. The caller's thread waits on
// it and reads its CPU clock; once the search has spent its allowance, or
// all work stops, the helper is killed and another is started for the next
// search. So a search ends at its bound by what it really spends, whatever
// the pattern, and what it may map is bounded by the helper's address-space
// limit.
namespace kit::measurement {

// What a helper may map beyond its size once ICU is loaded (some 41 MB):
// compiled patterns, the text and the backtrack stack (1 MiB a search).
inline constexpr std::size_t kRegexHelperMemoryBytes = std::size_t{256} << 20;

// The helper's file name, found in the directory of the running program.
inline constexpr const char* kRegexHelperName = "stubforge-regex-helper";

struct MSRRegexRequest {
    std::u16string_view pattern;
    std::u16string_view text;
    bool caseInsensitive = false;
    // Only compile the pattern (the text is not searched).
    bool compileOnly = false;
    // The helper's CPU time the request may spend, compiling included.
    std::chrono::nanoseconds allowance{0};
    // Stop from the quit's start on (platform::requestStop), not only once
    // all work stops: work that gives up there is done again at the next
    // launch.
    bool stopAtQuit = false;
};

struct MSRRegexAnswer {
    enum class Outcome {
        // ICU answered: `status` and, where it found one, the match.
        answered,
        // Killed once its allowance was spent.
        outOfTime,
        // Killed because all work is stopping (or the quit began).
        stopped,
        // The helper died under the request (its memory bound reached), or
        // answered what ICU cannot.
        failed,
        // No helper could take the request: its program missing or not
        // executable, no descriptors, processes or memory to start one, or
        // its start past its ceiling. Nothing is known of the request; the
        // next one tries again.
        unavailable
    };
    Outcome outcome = Outcome::failed;
    // Unavailable: the system's error number of the start that failed
    // (ETIMEDOUT past its ceiling, 0 for a helper that ended before it was
    // ready).
    int startError = 0;
    // ICU's status (a UErrorCode), when answered.
    int status = 0;
    // The first match, -1 when none.
    std::int32_t start = -1;
    std::int32_t end = -1;
    // The helper's CPU time the request spent.
    std::chrono::nanoseconds spent{0};
};

// Runs the request in a helper, waiting for it on the calling thread. Any
// thread; helpers are shared.
MSRRegexAnswer MSRRegexRun(const MSRRegexRequest& request) noexcept;

}  // namespace kit::measurement
