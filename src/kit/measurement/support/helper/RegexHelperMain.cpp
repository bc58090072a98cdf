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
// compiles it; 3 (a batch) searches many patterns, each in one of a few
// texts, and answers each in turn (below). Compiled patterns are kept for
// the next requests, the least recently used let go first once they hold
// three quarters of the memory this process may map, and all let go when
// ICU is short of memory, the request then tried once more. Its CPU time
// so far (a 64-bit word) says that it is ready for the first request, once
// ICU is loaded. A timer on its own CPU
// clock stops a request that spends its CPU time, whatever ICU is doing and
// however late the program that waits on it gets to look. A search ICU
// stops where it looks (its match callback) leaves every pattern as it was:
// this process answers and serves on, so no new one has to be started.
// Anywhere else (a compile, a step with no callback) the answer is given
// from the timer's signal, and this process ends.
//
// A batch: the four words are 3, the count of texts, the count of items and
// the count of bytes after the header, and the 64-bit word the CPU time the whole batch may spend; then each
// text (a 32-bit count of units, the units), then each item (four 32-bit
// words: flags, pattern units, the index of its text, 0; a 64-bit one: the
// CPU time the item may spend; the pattern). The answer: one record of
// eight 32-bit words per item, in order (the kind: 0 answered, 2 cut off at
// its own time, 3 not run since the batch's time is spent; the item's
// index; ICU's status; the match's start and end; 0; the item's CPU time as
// a 64-bit word), then one record that ends it (the kind: 4, or 1 when this
// process ends after the item it cut off; the count of items answered; two
// zero words; the batch's CPU time and this process's so far).
#include "BatchRecords.h"
#include "HelperStream.h"

#include <unicode/uregex.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using kit::measurement::regex_helper::kMostBatchBytes;
using kit::measurement::regex_helper::kMostBatchItems;
using kit::measurement::regex_helper::kMostUnits;
using kit::measurement::regex_helper::readAll;
using kit::measurement::regex_helper::writeAll;

// The backtrack stack each search may grow (ICU fails the search past it).
constexpr int32_t kStackLimit = 1 << 20;
// The longest pattern kept compiled.
constexpr std::size_t kLongestKeptPattern = 64 * 1024;
// How often (in patterns compiled) the heap the kept patterns hold is
// measured: the measure walks the allocator's lists.
constexpr unsigned kHeapLookEvery = 64;
// A batch's item may be given up to this much CPU time past its own: the
// timer is armed anew only once this much time has passed since it was
// last armed, which spares two system calls for each ordinary item.
constexpr std::uint64_t kItemSlack = 1'000'000;
// How long a search asked to stop may go on before it is stopped from the
// signal: ICU looks every few thousand steps, microseconds apart.
constexpr std::uint64_t kStopGrace = 10'000'000;
// The answer's last word: the request's time spent, this process ending or
// serving on.
constexpr std::int32_t kCutOffEnding = 1;
constexpr std::int32_t kCutOffServing = 2;
// A batch's records: an item not run, and the record that ends a batch
// this process serves on after.
constexpr std::uint32_t kNotRun = 3;
constexpr std::uint32_t kBatchEnd = 4;

// Set while ICU searches: the timer then asks it to stop.
volatile sig_atomic_t searching = 0;
volatile sig_atomic_t stopAsked = 0;
timer_t requestTimer{};

// Called by ICU every few thousand steps of a search.
UBool goOn(const void*, int32_t) { return stopAsked == 0; }

struct Kept {
    std::u16string key;
    URegularExpression* regex;
};

// The most recently used first, found by their flags and pattern.
std::list<Kept> kept;
std::unordered_map<std::u16string_view, std::list<Kept>::iterator> keptByKey;
// What the kept patterns may hold of the heap (0: no bound), and the
// compiles since it was last measured.
std::size_t keptHeapBytes = 0;
unsigned compilesSinceLook = 0;

std::u16string keyOf(std::uint32_t flags, std::u16string_view pattern) {
    std::u16string key;
    key.reserve(pattern.size() + 2);
    key.push_back(static_cast<char16_t>(flags & 0xffff));
    key.push_back(static_cast<char16_t>(flags >> 16));
    key.append(pattern);
    return key;
}

std::size_t heapInUse() {
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

// Lets go of the least recently used patterns while the heap passes its
// bound, an eighth of them at a time.
void keepWithinHeap() {
    if (keptHeapBytes == 0 || ++compilesSinceLook < kHeapLookEvery) {
        return;
    }
    compilesSinceLook = 0;
    while (!kept.empty() && heapInUse() > keptHeapBytes) {
        for (std::size_t dropped = 0, count = kept.size() / 8 + 1; dropped < count && !kept.empty(); ++dropped) {
            keptByKey.erase(kept.back().key);
            uregex_close(kept.back().regex);
            kept.pop_back();
        }
    }
}

// The compiled pattern, kept or compiled now (null with the status set).
URegularExpression* compiled(std::uint32_t flags, std::u16string_view pattern, UErrorCode& status) {
    // Looked up without a new key each time: most are kept.
    static std::u16string lookup;
    lookup.assign({static_cast<char16_t>(flags & 0xffff), static_cast<char16_t>(flags >> 16)});
    lookup.append(pattern);
    if (const auto found = keptByKey.find(lookup); found != keptByKey.end()) {
        kept.splice(kept.begin(), kept, found->second);
        return kept.front().regex;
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
    keepWithinHeap();
    kept.push_front(Kept{keyOf(flags, pattern), regex});
    keptByKey.emplace(kept.front().key, kept.begin());
    return regex;
}

bool isKept(const URegularExpression* regex) { return !kept.empty() && kept.front().regex == regex; }

// Lets go of every kept pattern, and of the memory they held.
void dropKept() {
    keptByKey.clear();
    for (const Kept& each : kept) {
        uregex_close(each.regex);
    }
    kept.clear();
    compilesSinceLook = 0;
    malloc_trim(0);
}

// One search of `text` from its start, which the timer may ask to stop: a
// match's bounds go to `start` and `end`, which stay as they are otherwise.
// A kept pattern then lets go of the text; a search's backtrack stack goes
// with that reset.
void searchOnce(URegularExpression* regex, const std::u16string& text, std::int32_t& start, std::int32_t& end,
                UErrorCode& status) {
    uregex_setText(regex, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
    stopAsked = 0;
    searching = 1;
    const bool found = U_SUCCESS(status) && uregex_find(regex, 0, &status);
    searching = 0;
    if (found && U_SUCCESS(status)) {
        start = uregex_start(regex, 0, &status);
        end = uregex_end(regex, 0, &status);
    }
    static constexpr UChar noText[1] = {0};
    UErrorCode released = U_ZERO_ERROR;
    uregex_setText(regex, noText, 0, &released);
}

// Compiles the pattern (or takes it kept) and, given a text, finds its
// first match there (`start` and `end`, -1 for none). ICU short of memory
// may be short of what the kept patterns hold, not of what this needs: they
// are let go and it is done once more, so that it fails for its memory only
// when it does with nothing else kept.
void answerOne(std::uint32_t flags, std::u16string_view pattern, const std::u16string* text, std::int32_t& start,
               std::int32_t& end, UErrorCode& status) {
    for (bool again = false;; again = true) {
        status = U_ZERO_ERROR;
        start = end = -1;
        URegularExpression* regex = compiled(flags, pattern, status);
        if (regex != nullptr && text != nullptr) {
            searchOnce(regex, *text, start, end, status);
        }
        std::size_t others = kept.size();
        if (regex != nullptr && isKept(regex)) {
            --others;
        } else if (regex != nullptr) {
            uregex_close(regex);
        }
        // Not once its time is spent: its timer has asked it to stop.
        if (status != U_MEMORY_ALLOCATION_ERROR || others == 0 || again || stopAsked != 0) {
            return;
        }
        dropKept();
    }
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

using kit::measurement::regex_helper::EndRecord;
using kit::measurement::regex_helper::ItemRecord;

// The batch under way, for the timer's signal: its records made and not yet
// written, the item under way and when its timer was armed.
ItemRecord* volatile batchRecords = nullptr;
volatile std::size_t recordsWritten = 0;
volatile std::size_t recordsMade = 0;
volatile std::size_t batchItems = 0;
volatile std::uint64_t itemArmedAt = 0;
// Set from the batch's start while no item is under way: a timer that fires
// then stops nothing, and only marks that it fired, for the next item to be
// given its own time (or none, once the batch's is spent).
volatile sig_atomic_t betweenItems = 0;
volatile sig_atomic_t firedBetween = 0;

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
    if (batchRecords != nullptr && betweenItems != 0) {
        // No item is under way to be blamed: the one before finished.
        firedBetween = 1;
        return;
    }
    if (batchRecords != nullptr) {
        // The records made so far, the item under way (the first not made)
        // cut off, and the end.
        const std::size_t made = recordsMade;
        writeAll(batchRecords + recordsWritten, (made - recordsWritten) * sizeof(ItemRecord));
        std::uint32_t count = static_cast<std::uint32_t>(made);
        if (made < batchItems) {
            const ItemRecord cut{kCutOffServing, count, 0, -1, -1, 0, clock - itemArmedAt};
            writeAll(&cut, sizeof cut);
            ++count;
        }
        const EndRecord ending{kCutOffEnding, count, {0, 0}, clock - requestStarted, clock};
        writeAll(&ending, sizeof ending);
        _exit(0);
    }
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

std::uint64_t wallTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

struct BatchItem {
    std::uint32_t flags;
    std::uint32_t text;
    std::uint64_t allowance;
    std::u16string pattern;
};

// Reads a batch of `textCount` texts and `itemCount` items, `bytes` in all,
// with one read where the socket holds them (a read for each item would
// cost more than its search); false for one that is none (or no more
// input).
bool readBatch(std::uint32_t textCount, std::uint32_t itemCount, std::uint32_t bytes,
               std::vector<std::u16string>& texts, std::vector<BatchItem>& items) {
    if (textCount > kMostBatchItems || itemCount > kMostBatchItems || bytes > kMostBatchBytes) {
        return false;
    }
    std::vector<char> body(bytes);
    if (!readAll(body.data(), body.size())) {
        return false;
    }
    std::size_t at = 0;
    const auto take = [&](void* into, std::size_t size) {
        if (body.size() - at < size) {
            return false;
        }
        std::memcpy(into, body.data() + at, size);
        at += size;
        return true;
    };
    std::uint64_t textUnits = 0;
    texts.resize(textCount);
    for (std::u16string& text : texts) {
        std::uint32_t units = 0;
        if (!take(&units, sizeof units) || (textUnits += units) > kMostUnits) {
            return false;
        }
        text.resize(units);
        if (!take(text.data(), text.size() * sizeof(char16_t))) {
            return false;
        }
    }
    std::uint64_t patternUnits = 0;
    items.resize(itemCount);
    for (BatchItem& item : items) {
        struct {
            std::uint32_t words[4];
            std::uint64_t allowance;
        } header{};
        if (!take(&header, sizeof header) || header.words[2] >= textCount || header.words[3] != 0 ||
            (patternUnits += header.words[1]) > kMostUnits) {
            return false;
        }
        item.flags = header.words[0];
        item.text = header.words[2];
        item.allowance = header.allowance;
        item.pattern.resize(header.words[1]);
        if (!take(item.pattern.data(), item.pattern.size() * sizeof(char16_t))) {
            return false;
        }
    }
    return at == body.size();
}

// Writes the records made and not yet written, the timer disarmed.
bool writeRecords(timer_t timer) {
    const itimerspec disarmed{};
    timer_settime(timer, 0, &disarmed, nullptr);
    const std::size_t made = recordsMade;
    const bool written = writeAll(batchRecords + recordsWritten, (made - recordsWritten) * sizeof(ItemRecord));
    recordsWritten = made;
    return written;
}

// Answers one batch, each item within its own time and all of them within
// the batch's; false once this process is to end.
bool serveBatch(timer_t timer, std::uint32_t textCount, std::uint32_t itemCount, std::uint32_t bytes,
                std::uint64_t budget) {
    const std::uint64_t started = cpuTime();
    requestStarted = started;
    const std::uint64_t deadline = started + budget;
    // Its time may be spent while it is read: no item has started, and the
    // first finds the time spent.
    betweenItems = 1;
    firedBetween = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!arm(timer, deadline)) {
        return false;
    }
    if (itemCount > kMostBatchItems) {
        return false;
    }
    std::vector<ItemRecord> records(itemCount);
    recordsWritten = 0;
    recordsMade = 0;
    itemArmedAt = started;
    batchItems = itemCount;
    batchRecords = records.data();
    std::vector<std::u16string> texts;
    std::vector<BatchItem> items;
    if (!readBatch(textCount, itemCount, bytes, texts, items)) {
        return false;
    }
    // Written in chunks: a write for each item would cost more than an
    // ordinary search.
    constexpr std::size_t kWriteEvery = 4096;
    bool armNow = true;
    std::uint64_t armedWall = 0;
    std::uint64_t armedAllowance = 0;
    bool timeSpent = false;
    for (std::uint32_t index = 0; index < items.size(); ++index) {
        const BatchItem& item = items[index];
        ItemRecord& record = records[index];
        record = ItemRecord{kNotRun, index, 0, -1, -1, 0, 0};
        if (timeSpent) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            recordsMade = index + 1;
            continue;
        }
        // The item starts once a timer that has not fired is armed for it:
        // one that fired before (past the item before, or past the batch's
        // time) is armed anew, and none fires on an item not started.
        for (;;) {
            if (firedBetween != 0) {
                firedBetween = 0;
                armNow = true;
            }
            // Its CPU time is at most what passed by the wall since the timer
            // was armed: within the slack, the timer armed then serves.
            const std::uint64_t wall = wallTime();
            if (armNow || wall - armedWall >= kItemSlack || item.allowance != armedAllowance) {
                const std::uint64_t now = cpuTime();
                if (now >= deadline) {
                    timeSpent = true;
                    break;
                }
                itemArmedAt = now;
                if (!arm(timer, std::min(now + item.allowance + kItemSlack, deadline))) {
                    return false;
                }
                armNow = false;
                armedWall = wall;
                armedAllowance = item.allowance;
            }
            betweenItems = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (firedBetween == 0) {
                break;
            }
            betweenItems = 1;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        if (timeSpent) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            recordsMade = index + 1;
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        record.kind = 0;
        answerOne(item.flags, item.pattern, &texts[item.text], record.start, record.end, status);
        // It is done: a timer that fires from here on finds it so.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        betweenItems = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        record.status = static_cast<std::int32_t>(status);
        if (U_FAILURE(status)) {
            record.start = record.end = -1;
        }
        if (stopAsked != 0 && status == U_REGEX_STOPPED_BY_CALLER) {
            // Stopped where ICU looks: cut off alone, and the next item gets
            // its own time, unless the batch's is spent.
            const std::uint64_t now = cpuTime();
            record.kind = static_cast<std::uint32_t>(kCutOffServing);
            record.status = 0;
            record.spent = now - itemArmedAt;
            armNow = true;
            timeSpent = now >= deadline;
        } else if (stopAsked != 0) {
            // It finished within its grace: the timer armed for that grace
            // is none of the next item's.
            armNow = true;
        }
        stopAsked = 0;
        // The signal's handler writes the records made: this one is whole.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        recordsMade = index + 1;
#ifdef REGEX_HELPER_TIMER_BETWEEN_ITEMS
        // A test's build: the timer fires here, between two items, once the
        // first of each batch is answered; in a batch of less than a second,
        // once the batch's time is spent here.
        if (index == 0) {
            while (budget < 1'000'000'000u && cpuTime() < deadline) {
            }
            raise(SIGXCPU);
        }
#endif
        if (recordsMade - recordsWritten >= kWriteEvery) {
            if (!writeRecords(timer)) {
                return false;
            }
            armNow = true;
        }
    }
    if (!writeRecords(timer)) {
        return false;
    }
    batchRecords = nullptr;
    betweenItems = 0;
    const std::uint64_t now = cpuTime();
    const EndRecord ending{kBatchEnd, static_cast<std::uint32_t>(items.size()), {0, 0}, now - started, now};
    return writeAll(&ending, sizeof ending);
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
        if (!readAll(&request, sizeof request)) {
            return 0;
        }
        // A batch's last word is its bytes, which its reading bounds.
        if (header[0] == 3) {
            if (!serveBatch(timer, header[1], header[2], header[3], request.allowance)) {
                return 0;
            }
            continue;
        }
        if (header[2] > kMostUnits || header[3] > kMostUnits) {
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
        answerOne(header[1], pattern, header[0] == 1 ? &text : nullptr, answer[1], answer[2], status);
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
        // The rest holds a request, the backtrack stack and the allocator's
        // own overhead.
        keptHeapBytes = heapInUse() + extra / 4 * 3;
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
