#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The regular-expression searches of fetched configurations (the script
// runtime's `search` and `match`, the audience filters) run in a helper
// process, `stubforge-regex-helper` beside the program, which ICU runs in
// and which keeps the patterns it compiled. The caller's thread waits on
// it and reads its CPU clock; once the search has spent its allowance, or
// all work stops, or the request passes its wall-clock ceiling, the helper
// is killed and another is started for the next search. So a search ends
// at its bound by what it really spends, whatever the pattern, and what it
// may map is bounded by the helper's address-space limit.
namespace kit::measurement {

// What a helper may map beyond its size once ICU is loaded (some 41 MB):
// compiled patterns, the text and the backtrack stack (1 MiB a search).
inline constexpr std::size_t kRegexHelperMemoryBytes = std::size_t{256} << 20;

// How long one request may take by the wall, its helper's start included,
// before the helper is taken for one that cannot answer (stopped, or
// silent): far past what a machine's load gives a search of 0.4 s of CPU.
inline constexpr std::chrono::seconds kRegexRequestCeiling{10};

// The helper's file name, found in the directory of the running program.
inline constexpr const char* kRegexHelperName = "stubforge-regex-helper";

struct MSRRegexRequest {
    std::u16string_view pattern;
    std::u16string_view text;
    bool caseInsensitive = false;
    // Only compile the pattern (the text is not searched).
    bool compileOnly = false;
    // The helper's CPU time the search may spend, compiling included.
    std::chrono::nanoseconds allowance{0};
    // Stop from the quit's start on (platform::requestStop), not only once
    // all work stops: work that gives up there is done again at the next
    // launch.
    bool stopAtQuit = false;
    // What the whole request may cost in CPU time, of the program and the
    // helper together: a new helper's start, the transfer and the waiting
    // thread besides the search (zero: the allowance).
    std::chrono::nanoseconds budget{0};
};

struct MSRRegexAnswer {
    enum class Outcome {
        // ICU answered: `status` and, where it found one, the match.
        answered,
        // Killed once its allowance was spent.
        outOfTime,
        // Killed because all work is stopping (or the quit began).
        stopped,
        // The request itself failed: it ended a helper twice (its memory
        // bound reached), or ICU answered that it ran out of memory.
        failed,
        // No helper could take the request: its program missing or not
        // executable, no descriptors, processes or memory to start one, its
        // start past its ceiling, no answer within the request's wall-clock
        // ceiling (a helper stopped or silent), an answer that is none of
        // ICU's (EPROTO), or a helper killed from outside under it (ESRCH).
        // Nothing is known of the request; the next one tries again.
        unavailable
    };
    Outcome outcome = Outcome::failed;
    // Unavailable: the system's error number of the start that failed
    // (ETIMEDOUT past its ceiling or the request's, 0 for a helper that
    // ended before it was ready), or EPROTO or ESRCH as above.
    int startError = 0;
    // ICU's status (a UErrorCode), when answered.
    int status = 0;
    // The first match, -1 when none.
    std::int32_t start = -1;
    std::int32_t end = -1;
    // The CPU time the request spent, whatever its outcome: the helper's
    // (its start when it was started for the request, and its ending when
    // it ended) and the calling thread's while it drove it.
    std::chrono::nanoseconds spent{0};
    // Of `spent`, what starting a helper for the request cost (loading ICU):
    // the run's or the pass's, never a single search's own time.
    std::chrono::nanoseconds startSpent{0};
};

// Runs the request in a helper, waiting for it on the calling thread. Any
// thread; helpers are shared.
MSRRegexAnswer MSRRegexRun(const MSRRegexRequest& request) noexcept;

// Many searches sent to a helper together and answered together: one send
// and one answer for all of them, where one each would cost more than an
// ordinary search. Each item keeps its own allowance; the whole batch its
// budget (CPU of the program and the helpers together).
struct MSRRegexBatchItem {
    std::u16string_view pattern;
    // The index of its text among the batch's texts.
    std::uint32_t text = 0;
    bool caseInsensitive = false;
    std::chrono::nanoseconds allowance{0};
};

struct MSRRegexBatch {
    std::span<const std::u16string> texts;
    std::span<const MSRRegexBatchItem> items;
    std::chrono::nanoseconds budget{0};
    bool stopAtQuit = false;
};

struct MSRRegexBatchAnswer {
    // Of the batch: answered (each item says how it ended), stopped by the
    // quit or all work stopping, or unavailable (as a single request's);
    // items not answered then are `notRun`.
    MSRRegexAnswer::Outcome outcome = MSRRegexAnswer::Outcome::answered;
    int startError = 0;
    struct Item {
        enum class Outcome {
            // ICU answered: `status` and, where it found one, the match.
            answered,
            // Stopped once it alone had spent more than its own allowance
            // (at that allowance, or at the batch's budget).
            outOfTime,
            // It ended a helper twice, run alone the second time (its
            // memory bound), or ICU answered that it ran out of memory.
            failed,
            // Not run: the batch's budget was spent before it, or while it
            // ran within its own allowance, or the batch was stopped or
            // could not be served.
            notRun
        };
        Outcome outcome = Outcome::notRun;
        int status = 0;
        std::int32_t start = -1;
        std::int32_t end = -1;
    };
    std::vector<Item> items;
    // As a single request's.
    std::chrono::nanoseconds spent{0};
    std::chrono::nanoseconds startSpent{0};
};

MSRRegexBatchAnswer MSRRegexRunBatch(const MSRRegexBatch& batch) noexcept;

}  // namespace kit::measurement
