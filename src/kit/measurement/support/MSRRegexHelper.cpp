#include "kit/measurement/support/MSRRegexHelper.h"

#include "MSRRegexTestHooks.h"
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
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace kit::measurement {

namespace {

// How long the caller waits on a helper, at most, before it looks again at
// its CPU clock and at the quit.
constexpr std::chrono::milliseconds kWatchInterval{5};
// How long a new helper may take to be ready.
constexpr std::chrono::seconds kStartCeiling{30};
// Idle helpers kept for the next searches.
constexpr std::size_t kIdleHelpers = 4;
// How far past its allowance a helper may be found by its clock before it
// is killed from here, should it not have answered: its own timer stops
// the search at the allowance and answers what it spent, by its own clock,
// from when it took the request (this clock counts from its last answer, a
// little earlier). That timer is late by up to a tick of the kernel (4 ms)
// on an idle machine, and by some 16 ms on one loaded far past its cores.
constexpr std::chrono::milliseconds kLateAnswer{30};
// The answer's last word when the helper's timer stopped the search.
constexpr std::int32_t kRegexCutOff = 1;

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

struct Helper {
    pid_t pid = -1;
    int socket = -1;
    clockid_t clock{};
    std::size_t memory = 0;
    std::uint64_t program = 0;
    // Its CPU time when it last answered (or said it was ready).
    std::chrono::nanoseconds cpuTime{0};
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

struct Ending {
    // Killed by SIGKILL: by the caller, or from outside.
    bool killed = false;
    // The CPU time it spent in its whole life.
    std::chrono::nanoseconds cpuTime{0};
};

std::chrono::nanoseconds durationOf(const timeval& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

// Kills the helper (if it has not ended) and waits for it.
Ending endHelper(Helper& helper) {
    Ending ending;
    if (helper.pid > 0) {
        kill(helper.pid, SIGKILL);
        int status = 0;
        rusage usage{};
        pid_t ended = -1;
        while ((ended = wait4(helper.pid, &status, 0, &usage)) < 0 && errno == EINTR) {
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
    return ending;
}

bool stopping(bool stopAtQuit) { return stopAtQuit ? platform::stopRequested() : platform::workStopped(); }

// `error`: why a start failed (see MSRRegexAnswer::startError).
bool startHelper(Helper& helper, std::size_t memory, const Program& program, bool stopAtQuit, int& error) {
    const std::string& path = program.number == 0 ? helperPath() : program.path;
    if (path.empty()) {
        error = ENOENT;
        return false;
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        error = errno;
        return false;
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
        return false;
    }
    helper.pid = pid;
    helper.memory = memory;
    helper.program = program.number;
    helpersStarted.fetch_add(1, std::memory_order_relaxed);
    if (const int noClock = clock_getcpuclockid(pid, &helper.clock); noClock != 0) {
        endHelper(helper);
        error = noClock;
        return false;
    }
    // Its start (loading ICU) is not the first request's: it says when it
    // is ready. What it does until then is our own and brief; the wait
    // still gives up where the request stops (the quit), or after a ceiling
    // no start comes near.
    const auto giveUp = std::chrono::steady_clock::now() + kStartCeiling;
    for (;;) {
        pollfd watched{helper.socket, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(kWatchInterval.count()));
        if (ready > 0) {
            std::uint64_t cpuTime = 0;
            if (recv(helper.socket, &cpuTime, sizeof cpuTime, MSG_WAITALL) == sizeof cpuTime) {
                helper.cpuTime = std::chrono::nanoseconds(cpuTime);
                return true;
            }
            // It ended before it was ready.
            error = 0;
            break;
        }
        if (ready < 0 && errno != EINTR) {
            error = errno;
            break;
        }
        if (stopping(stopAtQuit)) {
            break;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            error = ETIMEDOUT;
            break;
        }
    }
    endHelper(helper);
    return false;
}

// An idle helper of the current memory bound and program, or a new one
// (`fresh`).
bool acquireHelper(Helper& helper, bool& fresh, bool stopAtQuit, int& error) {
    const std::size_t memory = helperMemory.load(std::memory_order_relaxed);
    Program program;
    {
        std::lock_guard lock(poolMutex());
        const Program& current = currentProgram();
        program.number = current.number;
        std::vector<Helper>& idle = idleHelpers();
        while (!idle.empty()) {
            helper = idle.back();
            idle.pop_back();
            if (helper.memory == memory && helper.program == program.number) {
                fresh = false;
                return true;
            }
            endHelper(helper);
        }
        if (program.number != 0) {
            program.path = current.path;
        }
    }
    fresh = true;
    return startHelper(helper, memory, program, stopAtQuit, error);
}

void releaseHelper(Helper& helper) {
    std::lock_guard lock(poolMutex());
    std::vector<Helper>& idle = idleHelpers();
    if (idle.size() < kIdleHelpers && helper.memory == helperMemory.load(std::memory_order_relaxed) &&
        helper.program == currentProgram().number) {
        idle.push_back(helper);
        helper = Helper{};
    } else {
        endHelper(helper);
    }
}

// The helper's CPU time, negative once it is gone.
std::chrono::nanoseconds cpuTimeOf(const Helper& helper) {
    timespec now{};
    if (clock_gettime(helper.clock, &now) != 0) {
        return std::chrono::nanoseconds(-1);
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Sends the pieces in order, in as few calls as the socket takes.
bool sendAll(int socket, std::array<iovec, 3> pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        if (pieces[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr message{};
        message.msg_iov = &pieces[first];
        message.msg_iovlen = pieces.size() - first;
        ssize_t put = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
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
    return true;
}

// One try on `helper`; `lost` when it was gone before it answered.
MSRRegexAnswer runOn(Helper& helper, const MSRRegexRequest& request, bool& lost) {
    MSRRegexAnswer answer;
    lost = false;
    const std::chrono::nanoseconds startCPU = helper.cpuTime;
    // A test's clock, when set, counts as well, read at the start and the
    // end: it decides whether the bound is passed on any machine.
    const bool testClock = MSRThreadCPUClockIsSet();
    const std::chrono::nanoseconds testStart = testClock ? MSRThreadCPUTime() : std::chrono::nanoseconds(0);
    // The helper's own timer kills it once the allowance is spent; this
    // thread's watch below is for the quit.
    struct {
        std::uint32_t words[4];
        std::uint64_t allowance;
    } header{{request.compileOnly ? 2u : 1u, request.caseInsensitive ? static_cast<std::uint32_t>(2) : 0u,
              static_cast<std::uint32_t>(request.pattern.size()),
              static_cast<std::uint32_t>(request.compileOnly ? 0 : request.text.size())},
             static_cast<std::uint64_t>(request.allowance.count())};
    const std::size_t textBytes = request.compileOnly ? 0 : request.text.size() * sizeof(char16_t);
    if (!sendAll(helper.socket,
                 {iovec{&header, sizeof header},
                  iovec{const_cast<char16_t*>(request.pattern.data()), request.pattern.size() * sizeof(char16_t)},
                  iovec{const_cast<char16_t*>(request.text.data()), textBytes}})) {
        lost = true;
        return answer;
    }
    requestsSent.fetch_add(1, std::memory_order_relaxed);
    struct {
        std::int32_t words[4];
        std::uint64_t spent;
        std::uint64_t cpuTime;
    } reply{};
    std::size_t received = 0;
    for (;;) {
        // Only when it has not answered within a wait is its CPU clock read:
        // a watch that outlasts its timer (it cannot) would still end it.
        // Its clock moves no faster than time passes: it runs on one thread.
        std::chrono::nanoseconds wait = kWatchInterval;
        pollfd watched{helper.socket, POLLIN, 0};
        for (;;) {
            const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                                   static_cast<long>(wait.count() % 1'000'000'000)};
            const int ready = ppoll(&watched, 1, &timeout, nullptr);
            if (ready > 0) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                lost = true;
                return answer;
            }
            if (stopping(request.stopAtQuit)) {
                answer.outcome = MSRRegexAnswer::Outcome::stopped;
                answer.spent = std::max(answer.spent, endHelper(helper).cpuTime - startCPU);
                return answer;
            }
            const std::chrono::nanoseconds spent = cpuTimeOf(helper) - startCPU;
            if (spent >= request.allowance + kLateAnswer) {
                // Its answer did not come. What it spent is
                // what its clock read: its ending (the kernel taking down
                // its mappings) is not the search's.
                answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
                answer.spent = spent;
                endHelper(helper);
                return answer;
            }
            wait = std::clamp<std::chrono::nanoseconds>(request.allowance + kLateAnswer - spent,
                                                        std::chrono::microseconds(100), kWatchInterval);
        }
        const ssize_t got = recv(helper.socket, reinterpret_cast<char*>(&reply) + received, sizeof reply - received, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            // Ended on its own (its memory bound), or killed from outside.
            const Ending ending = endHelper(helper);
            answer.spent = ending.cpuTime - startCPU;
            if (ending.killed) {
                answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
                answer.spent = std::max(answer.spent, request.allowance);
                return answer;
            }
            lost = true;
            return answer;
        }
        if (got > 0) {
            received += static_cast<std::size_t>(got);
        }
        if (received == sizeof reply) {
            break;
        }
    }
    helper.cpuTime = std::chrono::nanoseconds(reply.cpuTime);
    answer.spent = std::chrono::nanoseconds(reply.spent);
    if (reply.words[3] == kRegexCutOff) {
        // Its timer stopped the search: it said what the search spent, by
        // its own clock, and ended.
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        endHelper(helper);
        return answer;
    }
    answer.status = reply.words[0];
    if (testClock) {
        // A test's clock is read once more at the end: what it moved on by
        // counts, and decides whether the request ran out of time.
        answer.spent = std::max(answer.spent, MSRThreadCPUTime() - testStart);
        if (answer.spent > request.allowance) {
            answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
            return answer;
        }
    }
    if (answer.status == U_MEMORY_ALLOCATION_ERROR) {
        // Its memory bound reached: what it holds may be of no use now.
        answer.outcome = MSRRegexAnswer::Outcome::failed;
        endHelper(helper);
        return answer;
    }
    const std::int32_t start = reply.words[1];
    const std::int32_t end = reply.words[2];
    const bool none = start == -1 && end == -1;
    if (!request.compileOnly && U_SUCCESS(static_cast<UErrorCode>(answer.status)) && !none &&
        !(0 <= start && start <= end && static_cast<std::size_t>(end) <= request.text.size())) {
        // A match outside the text is no answer of ICU's: the callers cut
        // the text where it says.
        answer.outcome = MSRRegexAnswer::Outcome::failed;
        endHelper(helper);
        return answer;
    }
    answer.outcome = MSRRegexAnswer::Outcome::answered;
    if (!request.compileOnly) {
        answer.start = start;
        answer.end = end;
    }
    return answer;
}

}  // namespace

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

MSRRegexAnswer MSRRegexRun(const MSRRegexRequest& request) noexcept {
    MSRRegexAnswer answer;
    if (stopping(request.stopAtQuit)) {
        answer.outcome = MSRRegexAnswer::Outcome::stopped;
        return answer;
    }
    if (request.allowance <= std::chrono::nanoseconds(0)) {
        answer.outcome = MSRRegexAnswer::Outcome::outOfTime;
        return answer;
    }
    // What this thread spends on the helpers is not the search's: the
    // search's cost is the helper's CPU time, which it says or which is
    // read from its clock.
    const MSRUncountedThreadCPUTime uncounted;
    try {
        // A kept helper may have gone (killed from outside): the request is
        // tried once more on a new one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Helper helper;
            bool fresh = false;
            int startError = 0;
            if (!acquireHelper(helper, fresh, request.stopAtQuit, startError)) {
                // A start given up for the quit is the quit's; any other
                // says nothing of the request.
                answer = MSRRegexAnswer{};
                if (stopping(request.stopAtQuit)) {
                    answer.outcome = MSRRegexAnswer::Outcome::stopped;
                } else {
                    answer.outcome = MSRRegexAnswer::Outcome::unavailable;
                    answer.startError = startError;
                }
                return answer;
            }
            bool lost = false;
            answer = runOn(helper, request, lost);
            if (lost) {
                endHelper(helper);
                answer.outcome = MSRRegexAnswer::Outcome::failed;
                if (!fresh) {
                    continue;
                }
                return answer;
            }
            if (helper.pid > 0) {
                releaseHelper(helper);
            }
            return answer;
        }
    } catch (...) {
        // Out of memory here, before a helper had the request.
        answer = MSRRegexAnswer{};
        answer.outcome = MSRRegexAnswer::Outcome::unavailable;
        answer.startError = ENOMEM;
    }
    return answer;
}

}  // namespace kit::measurement
