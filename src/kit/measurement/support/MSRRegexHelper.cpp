#include "kit/measurement/support/MSRRegexHelper.h"

#include "MSRRegexTestHooks.h"
#include "helper/BatchRecords.h"
#include "kit/measurement/support/MSRThreadCPUClock.h"
#include "platform/concurrency/WorkStop.h"

#include <unicode/utypes.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace kit::measurement {

namespace {

// How long the caller waits on a helper, at most, before it looks again at
// its CPU clock, the quit and the wall-clock ceiling.
constexpr std::chrono::milliseconds kWatchInterval{5};
// Idle helpers kept for the next searches.
constexpr std::size_t kIdleHelpers = 4;
// How far past its allowance a helper may be found by its clock before it
// is killed from here, should it not have answered: its own timer stops
// the search at the allowance and answers what it spent, by its own clock,
// from when it took the request (this clock counts from its last answer, a
// little earlier). That timer is late by up to a tick of the kernel (4 ms)
// on an idle machine, and by some 16 ms on one loaded far past its cores.
constexpr std::chrono::milliseconds kLateAnswer{30};
// The answer's last word when the helper's timer stopped the request: the
// helper then ends, or (a search ICU stopped where it looks) serves on.
constexpr std::int32_t kRegexCutOff = 1;
constexpr std::int32_t kRegexCutOffServing = 2;
// A batch's records (helper/RegexHelperMain.cpp): an item answered, cut off
// or not run, and the end of a batch the helper serves on after.
constexpr std::uint32_t kItemAnswered = 0;
constexpr std::uint32_t kItemNotRun = 3;
constexpr std::uint32_t kBatchEnd = 4;
// What one batch sent to a helper holds at most, as the helper takes it:
// items, texts, and units of its patterns or of its texts.
constexpr std::size_t kBatchItems = regex_helper::kMostBatchItems;
constexpr std::size_t kBatchUnits = regex_helper::kMostUnits;

std::atomic<std::int64_t> requestCeiling{std::chrono::nanoseconds(kRegexRequestCeiling).count()};
std::atomic<std::size_t> helperMemory{kRegexHelperMemoryBytes};
// The program helpers are started from: number 0 is the helper beside this
// program, any other a test's (MSRScopedRegexHelperProgram), never reused.
struct Program {
    std::uint64_t number = 0;
    std::string path;
};
std::atomic<std::uint64_t> programsSet{0};
std::atomic<std::uint64_t> helpersStarted{0};
std::atomic<std::uint64_t> requestsSent{0};
std::atomic<std::uint64_t> sendsHeldUp{0};
// Set by MSRScopedRegexAllocationFailure.
thread_local bool failNextAllocation = false;
// MSRScopedRegexHelperEndHeld: armed, then holding the kill of one helper
// until released.
enum class EndHold { none, armed, holding, released };
std::mutex endHoldMutex;
EndHold endHold = EndHold::none;
pid_t endHeldPid = -1;
std::atomic<bool> endHoldArmed{false};

// Whether a test holds this helper's kill.
bool killHeld(pid_t pid) {
    if (!endHoldArmed.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard lock(endHoldMutex);
    if (endHold != EndHold::armed) {
        return false;
    }
    endHold = EndHold::holding;
    endHeldPid = pid;
    return true;
}

// Helpers killed and not yet waited for: their ends were left at the quit.
std::mutex unreapedMutex;
std::vector<pid_t> unreaped;

void leaveUnreaped(pid_t pid) {
    try {
        std::lock_guard lock(unreapedMutex);
        unreaped.push_back(pid);
    } catch (...) {
        // Out of memory: it stays a zombie.
    }
}

// Waits for the helper `pid`, killed, to end, looking at the quit: 0 when
// the quit has started and it is not gone within a wait (5 ms). A killed
// helper is gone within microseconds as a rule, so the pauses start short.
pid_t awaitEnd(pid_t pid, int& status, rusage& usage) {
    std::chrono::microseconds pause{20};
    std::chrono::microseconds paused{0};
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended < 0 && errno == EINTR) {
            continue;
        }
        if (ended != 0) {
            return ended;
        }
        if (paused >= kWatchInterval && platform::stopRequested()) {
            return 0;
        }
        const timespec nap{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
        nanosleep(&nap, nullptr);
        paused += pause;
        pause = std::min<std::chrono::microseconds>(pause * 2, kWatchInterval);
    }
}

// Waits for the helpers left at the quit that have ended since, or (`all`)
// for every one, as an end does.
void reapLeft(bool all) {
    std::vector<pid_t> left;
    {
        std::lock_guard lock(unreapedMutex);
        left.swap(unreaped);
    }
    for (const pid_t pid : left) {
        int status = 0;
        rusage usage{};
        pid_t ended = 0;
        if (all) {
            ended = awaitEnd(pid, status, usage);
        } else {
            while ((ended = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
        }
        if (ended == 0) {
            leaveUnreaped(pid);
        }
    }
}

// Where a request that holds its helper first allocates: a test may make it
// fail as when memory runs out.
void allocating() {
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
}

struct Helper {
    pid_t pid = -1;
    int socket = -1;
    clockid_t clock{};
    std::size_t memory = 0;
    std::uint64_t program = 0;
    // Its CPU time when it last answered (or said it was ready).
    std::chrono::nanoseconds cpuTime{0};
    // Its CPU time some request has counted: its start is counted by the
    // request it was started for.
    std::chrono::nanoseconds counted{0};
};

std::mutex& poolMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Helper>& idleHelpers() {
    static std::vector<Helper> helpers;
    return helpers;
}

// Guarded by poolMutex().
Program& currentProgram() {
    static Program program;
    return program;
}

const std::string& helperPath() {
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : (self.parent_path() / kRegexHelperName).string();
    }();
    return path;
}

bool stopping(bool stopAtQuit) { return stopAtQuit ? platform::stopRequested() : platform::workStopped(); }

std::chrono::nanoseconds threadCPU() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The helper's CPU time, negative once it is gone.
std::chrono::nanoseconds cpuTimeOf(const Helper& helper) {
    timespec now{};
    if (clock_gettime(helper.clock, &now) != 0) {
        return std::chrono::nanoseconds(-1);
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What one request watches while it waits on its helper.
struct Watch {
    bool stopAtQuit = false;
    std::chrono::steady_clock::time_point giveUp;
};

enum class Waited { ready, stopped, tooLate, outOfTime, broken };

// Waits until the helper's socket is ready for `events`, looking every 5 ms
// at the quit, the request's wall-clock ceiling and the helper's CPU clock,
// which may move on by `cpuLimit` from `cpuFrom`.
Waited waitOn(const Helper& helper, short events, const Watch& watch, std::chrono::nanoseconds cpuFrom,
              std::chrono::nanoseconds cpuLimit) {
    std::chrono::nanoseconds wait = kWatchInterval;
    pollfd watched{helper.socket, events, 0};
    for (;;) {
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};
        const int ready = ppoll(&watched, 1, &timeout, nullptr);
        if (ready > 0) {
            return Waited::ready;
        }
        if (ready < 0 && errno != EINTR) {
            return Waited::broken;
        }
        if (stopping(watch.stopAtQuit)) {
            return Waited::stopped;
        }
        if (std::chrono::steady_clock::now() >= watch.giveUp) {
            return Waited::tooLate;
        }
        // Its clock moves no faster than time passes: it runs on one
        // thread. So it is read only when it has not answered within a wait.
        const std::chrono::nanoseconds spent = cpuTimeOf(helper) - cpuFrom;
        if (spent >= cpuLimit) {
            return Waited::outOfTime;
        }
        wait = std::clamp<std::chrono::nanoseconds>(cpuLimit - spent, std::chrono::microseconds(100), kWatchInterval);
    }
}

struct Ending {
    // Killed by SIGKILL: by the caller, or from outside.
    bool killed = false;
    // The CPU time it spent in its whole life.
    std::chrono::nanoseconds cpuTime{0};
};

std::chrono::nanoseconds durationOf(const timeval& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

// Kills the helper (if it has not ended) and waits for it, within a wait
// once the quit has started: a helper slow to die once killed (its pages
// slow to free) is then waited for by a later end, and what it spent is not
// known.
Ending endHelper(Helper& helper) {
    Ending ending;
    if (helper.pid > 0) {
        if (!killHeld(helper.pid)) {
            kill(helper.pid, SIGKILL);
        }
        int status = 0;
        rusage usage{};
        const pid_t ended = awaitEnd(helper.pid, status, usage);
        if (ended == 0) {
            leaveUnreaped(helper.pid);
        }
        if (ended == helper.pid) {
            ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ending.cpuTime = durationOf(usage.ru_utime) + durationOf(usage.ru_stime);
        }
    }
    if (helper.socket >= 0) {
        close(helper.socket);
    }
    helper = Helper{};
    reapLeft(false);
    return ending;
}

// What the helper spent that no request has counted yet, all of its life
// once it has ended: `lastRead` when its end could not be read.
std::chrono::nanoseconds uncountedOf(Helper& helper, std::chrono::nanoseconds lastRead) {
    const std::chrono::nanoseconds counted = helper.counted;
    const Ending ending = endHelper(helper);
    return std::max(ending.cpuTime, lastRead) - counted;
}

// Reads exactly `bytes` the helper sent, waiting as a request does.
Waited receive(Helper& helper, void* into, std::size_t bytes, const Watch& watch, std::chrono::nanoseconds cpuFrom,
               std::chrono::nanoseconds cpuLimit) {
    std::size_t received = 0;
    while (received < bytes) {
        const Waited waited = waitOn(helper, POLLIN, watch, cpuFrom, cpuLimit);
        if (waited != Waited::ready) {
            return waited;
        }
        const ssize_t got = recv(helper.socket, static_cast<char*>(into) + received, bytes - received, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return Waited::broken;
        }
        if (got > 0) {
            received += static_cast<std::size_t>(got);
        }
    }
    return Waited::ready;
}

// Sends the pieces in order, in as few calls as the socket takes, never
// blocking: a helper that stops reading (stopped, or gone wrong) is waited
// on as an answer is.
Waited sendAll(Helper& helper, std::array<iovec, 3> pieces, const Watch& watch, std::chrono::nanoseconds cpuFrom,
               std::chrono::nanoseconds cpuLimit) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        if (pieces[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr message{};
        message.msg_iov = &pieces[first];
        message.msg_iovlen = pieces.size() - first;
        ssize_t put = sendmsg(helper.socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                sendsHeldUp.fetch_add(1, std::memory_order_relaxed);
                const Waited waited = waitOn(helper, POLLOUT, watch, cpuFrom, cpuLimit);
                if (waited != Waited::ready) {
                    return waited;
                }
            }
            continue;
        }
        if (put <= 0) {
            return Waited::broken;
        }
        for (; first < pieces.size() && put > 0; ++first) {
            const auto taken = std::min(static_cast<std::size_t>(put), pieces[first].iov_len);
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + taken;
            pieces[first].iov_len -= taken;
            put -= static_cast<ssize_t>(taken);
            if (pieces[first].iov_len > 0) {
                break;
            }
        }
    }
    return Waited::ready;
}

// Starts a helper and waits until it is ready; what a start given up spent
// is `spent`, and why it failed `error` (see MSRRegexAnswer::startError). Its start (loading ICU) counts against the
// request it is started for, up to `cpuLimit`.
Waited startHelper(Helper& helper, std::size_t memory, const Program& program, const Watch& watch,
                   std::chrono::nanoseconds cpuLimit, std::chrono::nanoseconds& spent, int& error) {
    const std::string& path = program.number == 0 ? helperPath() : program.path;
    if (path.empty()) {
        error = ENOENT;
        return Waited::broken;
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        error = errno;
        return Waited::broken;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // In a group of its own: a terminal's Ctrl-C is for this program, which
    // ends its helpers itself (by pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string memoryArgument = std::to_string(memory);
    char* arguments[] = {const_cast<char*>(path.c_str()), memoryArgument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    helper.socket = sockets[0];
    if (spawned != 0) {
        close(helper.socket);
        helper = Helper{};
        error = spawned;
        return Waited::broken;
    }
    helper.pid = pid;
    helper.memory = memory;
    helper.program = program.number;
    helpersStarted.fetch_add(1, std::memory_order_relaxed);
    if (const int noClock = clock_getcpuclockid(pid, &helper.clock); noClock != 0) {
        spent = uncountedOf(helper, std::chrono::nanoseconds(0));
        error = noClock;
        return Waited::broken;
    }
    // It says when it is ready, with its CPU time then.
    std::uint64_t cpuTime = 0;
    const Waited waited = receive(helper, &cpuTime, sizeof cpuTime, watch, std::chrono::nanoseconds(0), cpuLimit);
    if (waited != Waited::ready) {
        spent = uncountedOf(helper, std::max(cpuTimeOf(helper), std::chrono::nanoseconds(0)));
        // Ended before it was ready (0), or no start comes near the ceiling.
        error = waited == Waited::tooLate ? ETIMEDOUT : 0;
        return waited;
    }
    helper.cpuTime = std::chrono::nanoseconds(cpuTime);
    return Waited::ready;
}

// An idle helper of the current memory bound and program, or a new one
// (`fresh`, always when `startNew`: one that holds nothing).
Waited acquireHelper(Helper& helper, bool& fresh, const Watch& watch, std::chrono::nanoseconds cpuLimit,
                     std::chrono::nanoseconds& spent, int& error, bool startNew = false) {
    const std::size_t memory = helperMemory.load(std::memory_order_relaxed);
    Program program;
    for (;;) {
        {
            std::lock_guard lock(poolMutex());
            const Program& current = currentProgram();
            program.number = current.number;
            std::vector<Helper>& idle = idleHelpers();
            if (startNew || idle.empty()) {
                if (program.number != 0) {
                    program.path = current.path;
                }
                break;
            }
            helper = idle.back();
            idle.pop_back();
            if (helper.memory == memory && helper.program == program.number) {
                fresh = false;
                return Waited::ready;
            }
        }
        // Of no use now: ended without the pool's lock, which a helper
        // slow to die would hold from every other request.
        endHelper(helper);
    }
    fresh = true;
    return startHelper(helper, memory, program, watch, cpuLimit, spent, error);
}

void releaseHelper(Helper& helper) {
    {
        std::lock_guard lock(poolMutex());
        std::vector<Helper>& idle = idleHelpers();
        if (idle.size() < kIdleHelpers && helper.memory == helperMemory.load(std::memory_order_relaxed) &&
            helper.program == currentProgram().number) {
            idle.push_back(helper);
            helper = Helper{};
            return;
        }
    }
    // Not kept: ended without the pool's lock, as above.
    endHelper(helper);
}

// Whether ICU defines the status: its name for one it does not is the one
// it gives any such number.
bool isICUStatus(std::int32_t status) {
    static const char* const unknown = u_errorName(static_cast<UErrorCode>(0x7fffffff));
    return std::strcmp(u_errorName(static_cast<UErrorCode>(status)), unknown) != 0;
}

struct Reply {
    std::int32_t words[4];
    std::uint64_t spent;
    std::uint64_t cpuTime;
};

// Whether the reply fits the request it answers: ICU's status, a match
// within the text (the callers cut the text where it says) or none, and
// CPU times that move on from the helper's last answer.
bool fits(const Reply& reply, const MSRRegexRequest& request, const Helper& helper) {
    const std::int32_t start = reply.words[1];
    const std::int32_t end = reply.words[2];
    const bool none = start == -1 && end == -1;
    const bool cutOff = reply.words[3] == kRegexCutOff || reply.words[3] == kRegexCutOffServing;
    if (reply.words[3] != 0 && !cutOff) {
        return false;
    }
    if (std::chrono::nanoseconds(reply.cpuTime) < helper.cpuTime ||
        std::chrono::nanoseconds(reply.spent) > std::chrono::nanoseconds(reply.cpuTime) - helper.cpuTime) {
        return false;
    }
    if (cutOff) {
        return none && reply.words[0] == 0;
    }
    if (!isICUStatus(reply.words[0])) {
        return false;
    }
    if (request.compileOnly || U_FAILURE(static_cast<UErrorCode>(reply.words[0]))) {
        return none;
    }
    return none || (0 <= start && start <= end && static_cast<std::size_t>(end) <= request.text.size());
}

// How a helper went before it answered: not at all, ended (on its own, or
// by a signal other than SIGKILL), or killed (SIGKILL, from outside: the
// caller kills it only once it has stopped waiting on it).
enum class Gone { no, ended, killed };

// One try on `helper`, within `budget` less what was spent before it
// (`already`); the answer's `spent` is the helper's part alone. `gone` when
// it was gone before it answered.
MSRRegexAnswer runOn(Helper& helper, const MSRRegexRequest& request, const Watch& watch,
                     std::chrono::nanoseconds budget, std::chrono::nanoseconds already, Gone& gone) {
    MSRRegexAnswer answer;
    gone = Gone::no;
    const std::chrono::nanoseconds from = helper.cpuTime;
    // A new helper's start is this request's.
    answer.spent = helper.cpuTime - helper.counted;
    helper.counted = helper.cpuTime;
    const std::chrono::nanoseconds allowance = std::min(request.allowance, budget - already - answer.spent);
    if (allowance <= std::chrono::nanoseconds(0)) {
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        return answer;
    }
    // The helper's own timer stops the search once the allowance is spent;
    // the watch kills it should no answer come.
    const std::chrono::nanoseconds cpuLimit = allowance + kLateAnswer;
    struct {
        std::uint32_t words[4];
        std::uint64_t allowance;
    } header{{request.compileOnly ? 2u : 1u, request.caseInsensitive ? static_cast<std::uint32_t>(2) : 0u,
              static_cast<std::uint32_t>(request.pattern.size()),
              static_cast<std::uint32_t>(request.compileOnly ? 0 : request.text.size())},
             static_cast<std::uint64_t>(allowance.count())};
    const std::size_t textBytes = request.compileOnly ? 0 : request.text.size() * sizeof(char16_t);
    Waited waited =
        sendAll(helper,
                {iovec{&header, sizeof header},
                 iovec{const_cast<char16_t*>(request.pattern.data()), request.pattern.size() * sizeof(char16_t)},
                 iovec{const_cast<char16_t*>(request.text.data()), textBytes}},
                watch, from, cpuLimit);
    Reply reply{};
    if (waited == Waited::ready) {
        requestsSent.fetch_add(1, std::memory_order_relaxed);
        waited = receive(helper, &reply, sizeof reply, watch, from, cpuLimit);
    }
    switch (waited) {
    case Waited::ready:
        break;
    case Waited::stopped:
        answer.outcome = MSRRegexAnswer::Outcome::stopped;
        answer.spent += uncountedOf(helper, std::chrono::nanoseconds(0));
        return answer;
    case Waited::outOfTime:
        // Its answer did not come.
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        answer.spent += uncountedOf(helper, from + cpuLimit);
        return answer;
    case Waited::tooLate:
        // Stopped, or silent: no helper that answers takes this long, and
        // nothing is known of the request.
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
        answer.startError = ETIMEDOUT;
        answer.spent += uncountedOf(helper, std::chrono::nanoseconds(0));
        return answer;
    case Waited::broken: {
        // Ended on its own (its memory bound), or killed from outside.
        const std::chrono::nanoseconds counted = helper.counted;
        const Ending ending = endHelper(helper);
        answer.spent += std::max(ending.cpuTime - counted, std::chrono::nanoseconds(0));
        gone = ending.killed ? Gone::killed : Gone::ended;
        return answer;
    }
    }
    if (!fits(reply, request, helper)) {
        // None of ICU's answers (a helper gone wrong, or of another build):
        // it says nothing of the request, and what it holds is of no use.
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
        answer.startError = EPROTO;
        answer.spent += uncountedOf(helper, std::chrono::nanoseconds(0));
        return answer;
    }
    if (reply.words[3] == kRegexCutOff) {
        // Its timer stopped the search: it said what it spent, by its own
        // clock, and ends; its ending counts too.
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        answer.spent += uncountedOf(helper, std::chrono::nanoseconds(reply.cpuTime));
        return answer;
    }
    helper.cpuTime = std::chrono::nanoseconds(reply.cpuTime);
    answer.spent += helper.cpuTime - helper.counted;
    helper.counted = helper.cpuTime;
    if (reply.words[3] == kRegexCutOffServing) {
        // ICU stopped the search where it looks: the helper is as sound as
        // after any search, and is kept.
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        return answer;
    }
    answer.status = reply.words[0];
    if (answer.status == U_MEMORY_ALLOCATION_ERROR) {
        // Its memory bound reached: what it holds may be of no use now.
        answer.outcome = MSRRegexAnswer::Outcome::failed;
        answer.spent += uncountedOf(helper, helper.cpuTime);
        return answer;
    }
    answer.outcome = MSRRegexAnswer::Outcome::answered;
    if (!request.compileOnly) {
        answer.start = reply.words[1];
        answer.end = reply.words[2];
    }
    return answer;
}

// --- Batches

using BatchRecord = regex_helper::ItemRecord;
using BatchEndRecord = regex_helper::EndRecord;

// The items `first` on that one send holds, and the texts they use.
struct BatchChunk {
    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<std::uint32_t> texts;
    // Each item's text, as the chunk numbers them.
    std::vector<std::uint32_t> itemTexts;
};

// At most `most` items.
BatchChunk chunkFrom(const MSRRegexBatch& batch, std::size_t first, std::size_t most) {
    allocating();
    BatchChunk chunk;
    chunk.first = first;
    std::vector<std::uint32_t> numbered(batch.texts.size(), UINT32_MAX);
    std::size_t patternUnits = 0;
    std::size_t textUnits = 0;
    for (std::size_t index = first; index < batch.items.size() && chunk.count < most; ++index) {
        const MSRRegexBatchItem& item = batch.items[index];
        const bool newText = numbered[item.text] == UINT32_MAX;
        const std::size_t moreText = newText ? batch.texts[item.text].size() : 0;
        if (chunk.count > 0 &&
            (patternUnits + item.pattern.size() > kBatchUnits || textUnits + moreText > kBatchUnits)) {
            break;
        }
        if (newText) {
            numbered[item.text] = static_cast<std::uint32_t>(chunk.texts.size());
            chunk.texts.push_back(item.text);
        }
        patternUnits += item.pattern.size();
        textUnits += moreText;
        chunk.itemTexts.push_back(numbered[item.text]);
        ++chunk.count;
    }
    return chunk;
}

// Whether an item's record fits its item: ICU's status, and a match within
// its text or none; a cut-off or an item not run with nothing else.
bool fits(const BatchRecord& record, std::size_t expected, std::size_t textUnits, bool notRunBefore) {
    const bool none = record.start == -1 && record.end == -1;
    if (record.index != expected || record.zero != 0 || (notRunBefore && record.kind != kItemNotRun)) {
        return false;
    }
    switch (record.kind) {
    case kItemAnswered:
        if (!isICUStatus(record.status)) {
            return false;
        }
        if (U_FAILURE(static_cast<UErrorCode>(record.status))) {
            return none;
        }
        return none ||
               (0 <= record.start && record.start <= record.end && static_cast<std::size_t>(record.end) <= textUnits);
    case static_cast<std::uint32_t>(kRegexCutOffServing):
    case kItemNotRun:
        return none && record.status == 0;
    default:
        return false;
    }
}

enum class BatchEnded { served, ending, stopped, outOfTime, tooLate, broken, unfit };

// Sends one chunk to `helper` and reads its records as they come, within
// `allowance` of the helper's CPU time; the answer's items from the chunk's
// first gain what was answered (`answered` of them), and `spent` what the
// helper spent (its start, if new, included).
BatchEnded runChunkOn(Helper& helper, const MSRRegexBatch& batch, const BatchChunk& chunk, const Watch& watch,
                      std::chrono::nanoseconds allowance, MSRRegexBatchAnswer& answer, std::size_t& answered,
                      std::chrono::nanoseconds& spent) {
    answered = 0;
    const std::chrono::nanoseconds from = helper.cpuTime;
    spent += helper.cpuTime - helper.counted;
    helper.counted = helper.cpuTime;
    const std::chrono::nanoseconds cpuLimit = allowance + kLateAnswer;
    // The request, whole, in one buffer: a batch is sent with one call where
    // the socket takes it.
    std::vector<char> message;
    const auto put = [&](const void* bytes, std::size_t size) {
        message.insert(message.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
    };
    struct {
        std::uint32_t words[4];
        std::uint64_t allowance;
    } header{{3u, static_cast<std::uint32_t>(chunk.texts.size()), static_cast<std::uint32_t>(chunk.count), 0u},
             static_cast<std::uint64_t>(allowance.count())};
    put(&header, sizeof header);
    for (std::uint32_t text : chunk.texts) {
        const std::u16string& units = batch.texts[text];
        const auto size = static_cast<std::uint32_t>(units.size());
        put(&size, sizeof size);
        put(units.data(), units.size() * sizeof(char16_t));
    }
    for (std::size_t offset = 0; offset < chunk.count; ++offset) {
        const MSRRegexBatchItem& item = batch.items[chunk.first + offset];
        struct {
            std::uint32_t words[4];
            std::uint64_t allowance;
        } itemHeader{{item.caseInsensitive ? 2u : 0u, static_cast<std::uint32_t>(item.pattern.size()),
                      chunk.itemTexts[offset], 0u},
                     static_cast<std::uint64_t>(std::max(item.allowance, std::chrono::nanoseconds(0)).count())};
        put(&itemHeader, sizeof itemHeader);
        put(item.pattern.data(), item.pattern.size() * sizeof(char16_t));
    }
    // The bytes after the header, for the helper to read them at once.
    const auto bodyBytes = static_cast<std::uint32_t>(message.size() - sizeof header);
    std::memcpy(message.data() + 3 * sizeof(std::uint32_t), &bodyBytes, sizeof bodyBytes);
    Waited waited = sendAll(helper, {iovec{message.data(), message.size()}, iovec{}, iovec{}}, watch, from, cpuLimit);
    std::vector<char>().swap(message);
    if (waited == Waited::ready) {
        requestsSent.fetch_add(1, std::memory_order_relaxed);
    }
    // The records, read in as large pieces as have come.
    std::vector<char> buffer(std::size_t{64} << 10);
    std::size_t held = 0;
    bool notRunBefore = false;
    while (waited == Waited::ready) {
        const ssize_t got = recv(helper.socket, buffer.data() + held, buffer.size() - held, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            waited = Waited::broken;
            break;
        }
        if (got < 0) {
            if (errno == EAGAIN) {
                waited = waitOn(helper, POLLIN, watch, from, cpuLimit);
            }
            continue;
        }
        held += static_cast<std::size_t>(got);
        std::size_t used = 0;
        for (; held - used >= sizeof(BatchRecord); used += sizeof(BatchRecord)) {
            std::uint32_t kind = 0;
            std::memcpy(&kind, buffer.data() + used, sizeof kind);
            if (kind == kBatchEnd || kind == static_cast<std::uint32_t>(kRegexCutOff)) {
                BatchEndRecord ending{};
                std::memcpy(&ending, buffer.data() + used, sizeof ending);
                const bool cpuFits =
                    std::chrono::nanoseconds(ending.cpuTime) >= helper.cpuTime &&
                    std::chrono::nanoseconds(ending.spent) <= std::chrono::nanoseconds(ending.cpuTime) - helper.cpuTime;
                const bool whole =
                    kind == kBatchEnd ? answered == chunk.count : answered > 0 && answered <= chunk.count;
                // Nothing may follow the end.
                if (!cpuFits || !whole || ending.count != answered || ending.zero[0] != 0 || ending.zero[1] != 0 ||
                    held - used != sizeof ending) {
                    return BatchEnded::unfit;
                }
                if (kind == static_cast<std::uint32_t>(kRegexCutOff)) {
                    // Its timer stopped an item where ICU does not look: it
                    // ended, and its ending counts too.
                    spent += uncountedOf(helper, std::chrono::nanoseconds(ending.cpuTime));
                    return BatchEnded::ending;
                }
                helper.cpuTime = std::chrono::nanoseconds(ending.cpuTime);
                spent += helper.cpuTime - helper.counted;
                helper.counted = helper.cpuTime;
                return BatchEnded::served;
            }
            BatchRecord record{};
            std::memcpy(&record, buffer.data() + used, sizeof record);
            if (answered >= chunk.count ||
                !fits(record, answered, batch.texts[batch.items[chunk.first + answered].text].size(), notRunBefore)) {
                return BatchEnded::unfit;
            }
            MSRRegexBatchAnswer::Item& item = answer.items[chunk.first + answered];
            item = MSRRegexBatchAnswer::Item{};
            switch (record.kind) {
            case kItemAnswered:
                item.outcome = record.status == U_MEMORY_ALLOCATION_ERROR
                                   ? MSRRegexBatchAnswer::Item::Outcome::failed
                                   : MSRRegexBatchAnswer::Item::Outcome::answered;
                item.status = record.status;
                item.start = record.start;
                item.end = record.end;
                break;
            case kItemNotRun:
                notRunBefore = true;
                item.outcome = MSRRegexBatchAnswer::Item::Outcome::notRun;
                break;
            default:
                // Cut off: at its own allowance, or at the batch's budget
                // while it ran, which is no verdict on it unless it alone
                // spent past its allowance.
                item.outcome = std::chrono::nanoseconds(record.spent) > batch.items[chunk.first + answered].allowance
                                   ? MSRRegexBatchAnswer::Item::Outcome::outOfTime
                                   : MSRRegexBatchAnswer::Item::Outcome::notRun;
                break;
            }
            ++answered;
        }
        std::memmove(buffer.data(), buffer.data() + used, held - used);
        held -= used;
    }
    switch (waited) {
    case Waited::stopped:
        return BatchEnded::stopped;
    case Waited::outOfTime:
        spent += uncountedOf(helper, from + cpuLimit);
        return BatchEnded::outOfTime;
    case Waited::tooLate:
        return BatchEnded::tooLate;
    default:
        return BatchEnded::broken;
    }
}

// What one request (a single search or a batch) spends and watches. What
// this thread spends on the helpers (starting one, sending, waiting) is the
// request's, counted in its answer with the helpers', not again by the
// thread's clock. A test's clock, when set, counts in its place, read at
// the start and the end: it decides whether the bound is passed on any
// machine.
struct RequestMeter {
    explicit RequestMeter(bool stopAtQuit)
        : testClock(MSRThreadCPUClockIsSet()),
          testStart(testClock ? MSRThreadCPUTime() : std::chrono::nanoseconds(0)),
          watch{stopAtQuit, std::chrono::steady_clock::now() + std::chrono::nanoseconds(requestCeiling.load())} {}

    // What the helpers spent for it and, without a test's clock, this
    // thread.
    std::chrono::nanoseconds spent() const {
        return helpersSpent + (testClock ? std::chrono::nanoseconds(0) : threadCPU() - threadStart);
    }

    const MSRUncountedThreadCPUTime uncounted;
    const std::chrono::nanoseconds threadStart = threadCPU();
    const bool testClock;
    const std::chrono::nanoseconds testStart;
    const Watch watch;
    // What the helpers spent for it (those it started, and what each that
    // served it spent since its last answer), and of that their starts.
    std::chrono::nanoseconds helpersSpent{0};
    std::chrono::nanoseconds startsSpent{0};
};

// The helper a request holds: should the request leave early (out of
// memory), the helper is ended and what it spent is the request's.
class HeldHelper {
public:
    explicit HeldHelper(RequestMeter& meter) noexcept : meter_(meter) {}
    ~HeldHelper() {
        if (helper.pid > 0 || helper.socket >= 0) {
            meter_.helpersSpent += uncountedOf(helper, std::chrono::nanoseconds(0));
        }
    }
    HeldHelper(const HeldHelper&) = delete;
    HeldHelper& operator=(const HeldHelper&) = delete;

    // Takes a kept helper, or starts one (always, where `startNew`), what a
    // start spent counted against the request; `fresh`: started for it.
    Waited acquire(std::chrono::nanoseconds cpuLimit, bool startNew, bool& fresh, int& startError) {
        std::chrono::nanoseconds startSpent{0};
        const Waited started = acquireHelper(helper, fresh, meter_.watch, cpuLimit, startSpent, startError, startNew);
        meter_.helpersSpent += startSpent;
        meter_.startsSpent += startSpent;
        if (started == Waited::ready && fresh) {
            meter_.startsSpent += helper.cpuTime;
        }
        return started;
    }

    Helper helper;

private:
    RequestMeter& meter_;
};

}  // namespace

MSRScopedRegexAllocationFailure::MSRScopedRegexAllocationFailure() noexcept : outer_(failNextAllocation) {
    failNextAllocation = true;
}

MSRScopedRegexAllocationFailure::~MSRScopedRegexAllocationFailure() { failNextAllocation = outer_; }

MSRScopedRegexHelperMemory::MSRScopedRegexHelperMemory(std::size_t bytes) noexcept
    : outer_(helperMemory.exchange(bytes)) {}

MSRScopedRegexHelperMemory::~MSRScopedRegexHelperMemory() { helperMemory.store(outer_); }

MSRScopedRegexHelperProgram::MSRScopedRegexHelperProgram(const std::string& path) {
    std::lock_guard lock(poolMutex());
    Program& current = currentProgram();
    outerNumber_ = current.number;
    outerPath_ = std::move(current.path);
    current.number = programsSet.fetch_add(1, std::memory_order_relaxed) + 1;
    current.path = path;
}

MSRScopedRegexHelperProgram::~MSRScopedRegexHelperProgram() {
    std::lock_guard lock(poolMutex());
    Program& current = currentProgram();
    current.number = outerNumber_;
    current.path = std::move(outerPath_);
}

std::uint64_t MSRRegexHelpersStarted() noexcept { return helpersStarted.load(std::memory_order_relaxed); }

std::uint64_t MSRRegexRequestsSent() noexcept { return requestsSent.load(std::memory_order_relaxed); }

std::uint64_t MSRRegexSendsHeldUp() noexcept { return sendsHeldUp.load(std::memory_order_relaxed); }

MSRScopedRegexRequestCeiling::MSRScopedRegexRequestCeiling(std::chrono::nanoseconds ceiling) noexcept
    : outer_(requestCeiling.exchange(ceiling.count())) {}

MSRScopedRegexRequestCeiling::~MSRScopedRegexRequestCeiling() { requestCeiling.store(outer_.count()); }

MSRScopedRegexHelperEndHeld::MSRScopedRegexHelperEndHeld() noexcept {
    std::lock_guard lock(endHoldMutex);
    endHold = EndHold::armed;
    endHoldArmed.store(true, std::memory_order_release);
}

MSRScopedRegexHelperEndHeld::~MSRScopedRegexHelperEndHeld() {
    release();
    std::lock_guard lock(endHoldMutex);
    endHold = EndHold::none;
    endHoldArmed.store(false, std::memory_order_release);
}

bool MSRScopedRegexHelperEndHeld::holding() const noexcept {
    std::lock_guard lock(endHoldMutex);
    return endHold == EndHold::holding;
}

void MSRScopedRegexHelperEndHeld::release() noexcept {
    std::lock_guard lock(endHoldMutex);
    if (endHold == EndHold::holding) {
        kill(endHeldPid, SIGKILL);
    }
    endHold = EndHold::released;
}

void MSRRegexEndIdleHelpers() noexcept {
    std::vector<Helper> ended;
    {
        std::lock_guard lock(poolMutex());
        ended.swap(idleHelpers());
    }
    for (Helper& helper : ended) {
        endHelper(helper);
    }
    reapLeft(true);
}

MSRRegexAnswer MSRRegexRun(const MSRRegexRequest& request) noexcept {
    MSRRegexAnswer answer;
    if (stopping(request.stopAtQuit)) {
        answer.outcome = MSRRegexAnswer::Outcome::stopped;
        return answer;
    }
    const std::chrono::nanoseconds budget =
        request.budget > std::chrono::nanoseconds(0) ? request.budget : request.allowance;
    if (request.allowance <= std::chrono::nanoseconds(0) || budget <= std::chrono::nanoseconds(0)) {
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        return answer;
    }
    RequestMeter meter(request.stopAtQuit);
    try {
        // A kept helper may have gone while idle (killed from outside): the
        // request is tried once more on another. A helper that ends under
        // the request may have ended for any cause: the request is tried
        // again, and fails only if it ends a helper once more.
        bool retriedKept = false;
        bool endedOnce = false;
        bool startNew = false;
        for (int attempt = 0; attempt < 4; ++attempt) {
            HeldHelper held(meter);
            Helper& helper = held.helper;
            bool fresh = false;
            int startError = 0;
            const Waited started = held.acquire(budget - meter.spent(), startNew, fresh, startError);
            if (started != Waited::ready) {
                // A start given up for the quit is the quit's, one given up
                // for the request's time is the request's; any other says
                // nothing of the request.
                answer = MSRRegexAnswer{};
                if (started == Waited::stopped || stopping(request.stopAtQuit)) {
                    answer.outcome = MSRRegexAnswer::Outcome::stopped;
                } else if (started == Waited::outOfTime) {
                    answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
                } else {
                    answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                    answer.startError = startError;
                }
                break;
            }
            Gone gone = Gone::no;
            allocating();
            answer = runOn(helper, request, meter.watch, budget, meter.spent(), gone);
            meter.helpersSpent += answer.spent;
            if (gone != Gone::no) {
                answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                answer.startError = ESRCH;
                if (!fresh && !retriedKept) {
                    retriedKept = true;
                    continue;
                }
                if (gone == Gone::killed) {
                    // Killed from outside under it: nothing is known of it.
                    break;
                }
                if (!endedOnce) {
                    endedOnce = true;
                    continue;
                }
                // It ends helpers itself (its memory bound).
                answer.outcome = MSRRegexAnswer::Outcome::failed;
                answer.startError = 0;
                break;
            }
            if (helper.pid > 0) {
                releaseHelper(helper);
            }
            if (answer.outcome == MSRRegexAnswer::Outcome::failed && !fresh && !startNew) {
                // Short of memory in a helper that held what others asked
                // for, it may be short of theirs: once more on a new one,
                // which holds nothing, and only its answer is a verdict.
                startNew = true;
                continue;
            }
            break;
        }
    } catch (...) {
        // Out of memory here, before a helper had the request (one taken
        // for it has been ended).
        answer = MSRRegexAnswer{};
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
        answer.startError = ENOMEM;
    }
    answer.spent = meter.spent();
    answer.startSpent = std::min(meter.startsSpent, answer.spent);
    if (meter.testClock && answer.outcome == MSRRegexAnswer::Outcome::answered) {
        // A test's clock is read once more at the end: what it moved on by
        // counts, and decides whether the request ran out of time.
        const std::chrono::nanoseconds moved = MSRThreadCPUTime() - meter.testStart;
        answer.spent = std::max(answer.spent, moved);
        if (moved > request.allowance) {
            answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
            answer.status = 0;
            answer.start = answer.end = -1;
        }
    }
    return answer;
}

}  // namespace kit::measurement

namespace kit::measurement {

MSRRegexBatchAnswer MSRRegexRunBatch(const MSRRegexBatch& batch) noexcept {
    using Item = MSRRegexBatchAnswer::Item;
    MSRRegexBatchAnswer answer;
    try {
        answer.items.assign(batch.items.size(), Item{});
    } catch (...) {
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
        answer.startError = ENOMEM;
        return answer;
    }
    if (batch.items.empty()) {
        return answer;
    }
    if (stopping(batch.stopAtQuit)) {
        answer.outcome = MSRRegexAnswer::Outcome::stopped;
        return answer;
    }
    RequestMeter meter(batch.stopAtQuit);
    try {
        std::size_t next = 0;
        bool retried = false;
        // Where the parts of the batch a helper ended under end, the
        // nearest last: the next chunk ends at the nearest, and each part
        // that ends a helper again is halved, so only the item that ends
        // helpers runs alone.
        std::vector<std::size_t> parts;
        // The item that ended a helper once, alone or known to be under way.
        std::size_t endedOnce = SIZE_MAX;
        // The item to run alone on a new helper: one short of memory in a
        // helper that held others' patterns.
        std::size_t aloneOnNew = SIZE_MAX;
        while (next < batch.items.size()) {
            const std::chrono::nanoseconds left = batch.budget - meter.spent();
            if (left <= std::chrono::nanoseconds(0)) {
                // The items left are not run.
                break;
            }
            if (batch.items[next].pattern.size() > kBatchUnits ||
                batch.texts[batch.items[next].text].size() > kBatchUnits) {
                // Past what a helper takes: not run, and no verdict on it.
                ++next;
                continue;
            }
            HeldHelper held(meter);
            Helper& helper = held.helper;
            bool fresh = false;
            int startError = 0;
            const Waited started = held.acquire(left, next == aloneOnNew, fresh, startError);
            if (started != Waited::ready) {
                if (started == Waited::stopped || stopping(batch.stopAtQuit)) {
                    answer.outcome = MSRRegexAnswer::Outcome::stopped;
                } else if (started != Waited::outOfTime) {
                    answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                    answer.startError = startError;
                }
                break;
            }
            while (!parts.empty() && parts.back() <= next) {
                parts.pop_back();
            }
            const BatchChunk chunk = chunkFrom(batch, next,
                                               next == aloneOnNew ? 1
                                               : parts.empty()    ? kBatchItems
                                                                  : parts.back() - next);
            std::chrono::nanoseconds chunkSpent{0};
            std::size_t answered = 0;
            // What the helper may spend: the budget left once its start (if
            // new) is counted.
            const std::chrono::nanoseconds allowance = batch.budget - meter.spent() - (helper.cpuTime - helper.counted);
            BatchEnded ended = BatchEnded::outOfTime;
            if (allowance > std::chrono::nanoseconds(0)) {
                ended = runChunkOn(helper, batch, chunk, meter.watch, allowance, answer, answered, chunkSpent);
            } else {
                // Its start spent what was left: it serves the next request.
                chunkSpent += helper.cpuTime - helper.counted;
                helper.counted = helper.cpuTime;
                releaseHelper(helper);
            }
            meter.helpersSpent += chunkSpent;
            next += answered;
            switch (ended) {
            case BatchEnded::served: {
                const bool sound =
                    std::none_of(answer.items.begin() + static_cast<std::ptrdiff_t>(chunk.first),
                                 answer.items.begin() + static_cast<std::ptrdiff_t>(chunk.first + chunk.count),
                                 [](const Item& item) { return item.outcome == Item::Outcome::failed; });
                // One that reached its memory bound may hold what is of no
                // use now.
                if (sound) {
                    releaseHelper(helper);
                } else {
                    meter.helpersSpent += uncountedOf(helper, helper.cpuTime);
                    // An item short of memory where others' patterns were
                    // compiled before it may be short of theirs: it runs
                    // again alone on a new helper, which holds nothing, and
                    // only that answer is a verdict (as is a new helper's
                    // first); the items after it follow.
                    const std::size_t from = chunk.first + (fresh ? 1 : 0);
                    const auto end = answer.items.begin() + static_cast<std::ptrdiff_t>(chunk.first + chunk.count);
                    const auto suspect =
                        std::find_if(answer.items.begin() + static_cast<std::ptrdiff_t>(from), end,
                                     [](const Item& item) { return item.outcome == Item::Outcome::failed; });
                    if (suspect != end) {
                        const auto first = static_cast<std::size_t>(suspect - answer.items.begin());
                        std::fill(suspect, end, Item{});
                        next = first;
                        aloneOnNew = first;
                        continue;
                    }
                }
                if (answered > 0 && answer.items[next - 1].outcome == Item::Outcome::notRun) {
                    // The budget was spent in it: the rest are not run.
                    next = batch.items.size();
                }
                continue;
            }
            case BatchEnded::ending:
                if (answered > 0 && answer.items[next - 1].outcome == Item::Outcome::notRun) {
                    // Cut off as the budget was spent: the rest are not run.
                    next = batch.items.size();
                }
                // Else the rest go to another helper, while the budget lasts.
                continue;
            case BatchEnded::outOfTime:
                // The batch's time is spent, and its helper said nothing of
                // the item under way: that item is cut off only when it ran
                // alone and spent more than its own allowance (its helper's
                // timer late), else it is not run, like the rest.
                if (next < batch.items.size() && allowance > std::chrono::nanoseconds(0) && chunk.count == 1 &&
                    answered == 0 && allowance + kLateAnswer > batch.items[next].allowance) {
                    answer.items[next].outcome = Item::Outcome::outOfTime;
                }
                next = batch.items.size();
                break;
            case BatchEnded::stopped:
                meter.helpersSpent += uncountedOf(helper, std::chrono::nanoseconds(0));
                answer.outcome = MSRRegexAnswer::Outcome::stopped;
                break;
            case BatchEnded::tooLate:
                meter.helpersSpent += uncountedOf(helper, std::chrono::nanoseconds(0));
                answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                answer.startError = ETIMEDOUT;
                break;
            case BatchEnded::unfit:
                // None of ICU's answers: the chunk's answers are of no use,
                // and say nothing of its items.
                meter.helpersSpent += uncountedOf(helper, std::chrono::nanoseconds(0));
                for (std::size_t index = chunk.first; index < chunk.first + chunk.count; ++index) {
                    answer.items[index] = Item{};
                }
                answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                answer.startError = EPROTO;
                break;
            case BatchEnded::broken: {
                const std::chrono::nanoseconds counted = helper.counted;
                const Ending ending = endHelper(helper);
                meter.helpersSpent += std::max(ending.cpuTime - counted, std::chrono::nanoseconds(0));
                if (batch.budget - meter.spent() <= std::chrono::nanoseconds(0)) {
                    // Gone as the batch's time ran out: the rest are not run.
                    next = batch.items.size();
                    break;
                }
                if (answered == 0 && !fresh && !retried) {
                    // A kept helper gone before the batch: once more on a new one.
                    retried = true;
                    continue;
                }
                if (ending.killed) {
                    // Killed from outside: nothing is known of the items
                    // left, as of a helper that cannot answer.
                    answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                    answer.startError = ESRCH;
                    break;
                }
                // It answers in groups, so the item it ended under may be
                // any of those it had not answered: they run again as a
                // batch of half of them, then the other half, and a half
                // that ends a helper again is halved again (a round trip
                // for each of thousands would spend the pass's time). An
                // item fails only once it has ended a helper twice, the
                // item under way each time (its memory bound): a helper may
                // end once for another cause (a signal from outside), and
                // that is no verdict on the item.
                const std::size_t end = chunk.first + chunk.count;
                if (next >= end) {
                    // Gone after its last answer: nothing is left of it.
                } else if (end - next > 1) {
                    if (parts.empty() || parts.back() != end) {
                        parts.push_back(end);
                    }
                    parts.push_back(next + (end - next) / 2);
                } else if (endedOnce != next) {
                    endedOnce = next;
                    if (parts.empty() || parts.back() != end) {
                        parts.push_back(end);
                    }
                } else {
                    answer.items[next].outcome = Item::Outcome::failed;
                    ++next;
                    // The ends before were its own: the items after it go
                    // as a batch again.
                    parts.clear();
                }
                continue;
            }
            }
            break;
        }
    } catch (...) {
        // Out of memory here: what was not answered is not run (a helper
        // taken for it has been ended).
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
        answer.startError = ENOMEM;
    }
    answer.spent = meter.spent();
    answer.startSpent = std::min(meter.startsSpent, answer.spent);
    if (meter.testClock) {
        answer.spent = std::max(answer.spent, MSRThreadCPUTime() - meter.testStart);
    }
    return answer;
}

}  // namespace kit::measurement
