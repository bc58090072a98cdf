// stubforge-regex-helper: runs the regular-expression searches of fetched
// configurations for the program that started it, one request at a time
// on its standard input (a stream socket), so that a search ends at its
// bound whatever the pattern. What this process may map is bounded too: its
// size once ICU is loaded plus the bytes its one argument names.
//
// A request: four 32-bit words (operation, flags, pattern units, text
// units) and a 64-bit one (the CPU time it may spend, in nanoseconds), then
// the pattern and the text as UTF-16. The answer: four 32-bit words (ICU's
// status, the match's start and end, -1 for none, and 1 when the request's
// time was spent and this process ends, 2 when it was spent and this
// process serves on, 0 otherwise) and two 64-bit ones (the CPU time the
// request spent, and this process's so far, in nanoseconds). Operations: 1
// compiles the pattern and finds its first match in the text; 2 only
// compiles it. Compiled patterns are kept for the next requests, the most
// recently used first. Its CPU time so far (a 64-bit word) says that it is
// ready for the first request, once ICU is loaded. A timer on its own CPU
// clock stops a request that spends its CPU time, whatever ICU is doing and
// however late the program that waits on it gets to look. A search ICU
// stops where it looks (its match callback) leaves every pattern as it was:
// this process answers and serves on, so no new one has to be started.
// Anywhere else (a compile, a step with no callback) the answer is given
// from the timer's signal, and this process ends.
#include "HelperStream.h"

#include <unicode/uregex.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <new>
#include <string>
#include <utility>

namespace {

using kit::measurement::regex_helper::readAll;
using kit::measurement::regex_helper::writeAll;

// The backtrack stack each search may grow (ICU fails the search past it).
constexpr int32_t kStackLimit = 1 << 20;
// Kept compiled patterns: how many, and the longest kept.
constexpr std::size_t kKeptPatterns = 64;
constexpr std::size_t kLongestKeptPattern = 64 * 1024;
// A request's pattern or text is at most this many units.
constexpr std::uint32_t kMostUnits = 1u << 22;
// How long a search asked to stop may go on before it is stopped from the
// signal: ICU looks every few thousand steps, microseconds apart.
constexpr std::uint64_t kStopGrace = 10'000'000;
// The answer's last word: the request's time spent, this process ending or
// serving on.
constexpr std::int32_t kCutOffEnding = 1;
constexpr std::int32_t kCutOffServing = 2;

// Set while ICU searches: the timer then asks it to stop.
volatile sig_atomic_t searching = 0;
volatile sig_atomic_t stopAsked = 0;
timer_t requestTimer{};

// Called by ICU every few thousand steps of a search.
UBool goOn(const void*, int32_t) { return stopAsked == 0; }

struct Kept {
    std::uint32_t flags;
    std::u16string pattern;
    URegularExpression* regex;
};

std::list<Kept> kept;

// The compiled pattern, kept or compiled now (null with the status set).
URegularExpression* compiled(std::uint32_t flags, const std::u16string& pattern, UErrorCode& status) {
    for (auto entry = kept.begin(); entry != kept.end(); ++entry) {
        if (entry->flags == flags && entry->pattern == pattern) {
            kept.splice(kept.begin(), kept, entry);
            return kept.front().regex;
        }
    }
    UParseError parseError{};
    URegularExpression* regex = uregex_open(reinterpret_cast<const UChar*>(pattern.data()),
                                            static_cast<int32_t>(pattern.size()), flags, &parseError, &status);
    if (U_SUCCESS(status)) {
        uregex_setStackLimit(regex, kStackLimit, &status);
    }
    // ICU calls back only while a time limit is set: one no search reaches.
    if (U_SUCCESS(status)) {
        uregex_setTimeLimit(regex, INT32_MAX, &status);
    }
    if (U_SUCCESS(status)) {
        uregex_setMatchCallback(regex, goOn, nullptr, &status);
    }
    if (U_FAILURE(status)) {
        uregex_close(regex);
        return nullptr;
    }
    if (pattern.size() > kLongestKeptPattern) {
        // Used once: the caller closes it.
        return regex;
    }
    if (kept.size() == kKeptPatterns) {
        uregex_close(kept.back().regex);
        kept.pop_back();
    }
    kept.push_front(Kept{flags, pattern, regex});
    return regex;
}

bool isKept(const URegularExpression* regex) {
    for (const Kept& entry : kept) {
        if (entry.regex == regex) {
            return true;
        }
    }
    return false;
}

// This process's CPU time so far, in nanoseconds.
std::uint64_t cpuTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The virtual size this process maps now.
std::size_t mappedBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// When the request under way started, by this process's CPU clock.
volatile std::uint64_t requestStarted = 0;

// Once a request's time is spent (SIGXCPU from its timer): a search is
// asked to stop, with a little more time; anything else gets the answer,
// what it spent by this process's clock read here, and this process ends.
// Only calls safe in a signal handler.
void answerTimeSpent(int) {
    if (searching != 0 && stopAsked == 0) {
        stopAsked = 1;
        itimerspec grace{};
        grace.it_value.tv_nsec = static_cast<long>(kStopGrace);
        if (timer_settime(requestTimer, 0, &grace, nullptr) == 0) {
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    const std::uint64_t clock =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
    struct {
        std::int32_t words[4];
        std::uint64_t spent;
        std::uint64_t cpuTime;
    } reply{{0, -1, -1, kCutOffEnding}, clock - requestStarted, clock};
    writeAll(&reply, sizeof reply);
    _exit(0);
}

bool arm(timer_t timer, std::uint64_t at) {
    itimerspec armed{};
    armed.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000u);
    armed.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000u);
    return timer_settime(timer, TIMER_ABSTIME, &armed, nullptr) == 0;
}

// Answers the requests until the program closes its end.
int serve(timer_t timer) {
    std::u16string pattern;
    std::u16string text;
    for (;;) {
        struct {
            std::uint32_t words[4];
            std::uint64_t allowance;
        } request{};
        const std::uint32_t* header = request.words;
        if (!readAll(&request, sizeof request) || header[2] > kMostUnits || header[3] > kMostUnits) {
            return 0;
        }
        const std::uint64_t started = cpuTime();
        requestStarted = started;
        if (!arm(timer, started + request.allowance)) {
            return 1;
        }
        pattern.resize(header[2]);
        text.resize(header[3]);
        if (!readAll(pattern.data(), pattern.size() * sizeof(char16_t)) ||
            !readAll(text.data(), text.size() * sizeof(char16_t))) {
            return 0;
        }
        UErrorCode status = U_ZERO_ERROR;
        struct {
            std::int32_t words[4];
            std::uint64_t spent;
            std::uint64_t cpuTime;
        } reply{{0, -1, -1, 0}, 0, 0};
        std::int32_t* answer = reply.words;
        URegularExpression* regex = compiled(header[1], pattern, status);
        if (regex != nullptr && header[0] == 1) {
            uregex_setText(regex, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                           &status);
            stopAsked = 0;
            searching = 1;
            const bool found = U_SUCCESS(status) && uregex_find(regex, 0, &status);
            searching = 0;
            if (found && U_SUCCESS(status)) {
                answer[1] = uregex_start(regex, 0, &status);
                answer[2] = uregex_end(regex, 0, &status);
            }
            // A kept pattern lets go of the text; a search's backtrack
            // stack goes with a reset.
            static constexpr UChar noText[1] = {0};
            UErrorCode released = U_ZERO_ERROR;
            uregex_setText(regex, noText, 0, &released);
        }
        if (regex != nullptr && !isKept(regex)) {
            uregex_close(regex);
        }
        // Past here its time spent no longer stops it: the answer goes back.
        const itimerspec disarmed{};
        timer_settime(timer, 0, &disarmed, nullptr);
        answer[0] = static_cast<std::int32_t>(status);
        if (U_FAILURE(status)) {
            answer[1] = answer[2] = -1;
        }
        if (stopAsked != 0 && status == U_REGEX_STOPPED_BY_CALLER) {
            answer[0] = 0;
            answer[3] = kCutOffServing;
        }
        stopAsked = 0;
        reply.cpuTime = cpuTime();
        reply.spent = reply.cpuTime - started;
        if (!writeAll(&reply, sizeof reply)) {
            return 0;
        }
        // What a long text took goes back.
        if (text.capacity() > (1u << 16)) {
            std::u16string().swap(text);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Never stops on a closed socket. It ends once the program that started
    // it closes its end (or ends): between requests it reads the end of
    // its input, and a request ends at its timer. (Not at its parent's
    // death: that is the thread's that started it, and an idle helper
    // serves any thread.)
    std::signal(SIGPIPE, SIG_IGN);
    // ICU's data and tables loaded, then the bound on what may be mapped.
    UErrorCode warm = U_ZERO_ERROR;
    UParseError parseError{};
    // Case folding, the common property sets, boundaries and clusters are
    // built once per process, on first use: here, not in a request.
    static constexpr UChar warmPattern[] = u"[\\w\\d\\s\\p{L}\\p{N}.+-]\\b\\X|a";
    URegularExpression* warmRegex = uregex_open(warmPattern, -1, UREGEX_CASE_INSENSITIVE, &parseError, &warm);
    if (U_SUCCESS(warm)) {
        static constexpr UChar warmText[] = {u'A', 0x301, 0};
        uregex_setText(warmRegex, warmText, -1, &warm);
        uregex_find(warmRegex, 0, &warm);
    }
    uregex_close(warmRegex);
    if (argc > 1) {
        const unsigned long long extra = std::strtoull(argv[1], nullptr, 10);
        const rlimit limit{mappedBytes() + extra, mappedBytes() + extra};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return 1;
        }
    }
    // The request's CPU time: once this process's clock reaches it, SIGXCPU
    // answers what the search spent and ends this process. (Not SIGKILL: it
    // would end it with no answer, and what the program then reads of its
    // clock would count its ending too. The handler cannot fail to run: the
    // signal is never blocked outside it, and the answer goes into an empty
    // socket.)
    struct sigaction onTimeSpent {};
    onTimeSpent.sa_handler = answerTimeSpent;
    sigfillset(&onTimeSpent.sa_mask);
    sigaction(SIGXCPU, &onTimeSpent, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &requestTimer) != 0) {
        return 1;
    }
    // Ready: what came before is not any request's.
    const std::uint64_t ready = cpuTime();
    if (!writeAll(&ready, sizeof ready)) {
        return 0;
    }
    try {
        return serve(requestTimer);
    } catch (const std::bad_alloc&) {
        // The memory bound reached outside ICU (a request's text, a pattern
        // kept): it ends quietly, and the program fails the request as it
        // does when ICU fails for its memory.
        return 3;
    }
}
