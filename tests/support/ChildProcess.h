#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgressWait.h"

namespace platform::testing {

// Runs `body` in a forked child and returns its exit status (-1 when it did
// not exit normally). Lets a test change process-wide limits safely.
inline int runInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
            status = 99;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status of the child `pid` (128 + the signal when a signal ended
// it); -1 when it did not end within `timeout`, and then it is killed.
inline int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Every process /proc shows now: its parent, its state, and the CPU ticks
// it and its ended children have spent, user and system.
struct ProcessEntry {
    long long parent = 0;
    std::string state;
    long long ticks = 0;
};
inline std::map<long long, ProcessEntry> processTable() {
    std::map<long long, ProcessEntry> processes;
    for (const auto& directory : std::filesystem::directory_iterator("/proc")) {
        const std::string name = directory.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(directory.path() / "stat");
        std::string line;
        const std::size_t end = std::getline(stat, line) ? line.rfind(") ") : std::string::npos;
        if (end == std::string::npos) {
            continue;
        }
        // After the command name, which may hold blanks and parentheses:
        // state, parent, ..., then user, system and the ended children's
        // user and system time as the 12th to 15th fields.
        std::istringstream fields(line.substr(end + 2));
        std::string field;
        ProcessEntry entry;
        for (int index = 1; index <= 15 && fields >> field; ++index) {
            if (index == 1) {
                entry.state = field;
            } else if (index == 2) {
                entry.parent = std::stoll(field);
            } else if (index >= 12) {
                entry.ticks += std::stoll(field);
            }
        }
        processes[std::stoll(name)] = entry;
    }
    return processes;
}

// Whether `process` is `ancestor` or one it started, in `processes`.
inline bool descendsFrom(const std::map<long long, ProcessEntry>& processes, long long process, long long ancestor) {
    for (long long at = process; at > 1;) {
        if (at == ancestor) {
            return true;
        }
        const auto found = processes.find(at);
        at = found == processes.end() ? 0 : found->second.parent;
    }
    return false;
}

// The live processes `pid` started and those they started, as /proc shows
// them now (an ended one, a zombie, has started nothing still running).
inline std::vector<pid_t> descendantsOf(pid_t pid) {
    auto processes = processTable();
    std::erase_if(processes, [](const auto& item) { return item.second.state == "Z" || item.second.state == "X"; });
    std::vector<pid_t> descendants;
    for (const auto& [process, entry] : processes) {
        if (process != pid && descendsFrom(processes, entry.parent, pid)) {
            descendants.push_back(static_cast<pid_t>(process));
        }
    }
    return descendants;
}

// Kills the child `pid` and what it started. Killed alone, its descendants
// would run on, handed to init, with no one left to end them; each is
// stopped first, so none starts another while they are gathered.
inline void killWithDescendants(pid_t pid) {
    ::kill(pid, SIGSTOP);
    std::set<pid_t> stopped;
    for (bool more = true; more;) {
        more = false;
        for (const pid_t descendant : descendantsOf(pid)) {
            if (stopped.insert(descendant).second) {
                ::kill(descendant, SIGSTOP);
                more = true;
            }
        }
    }
    for (const pid_t descendant : stopped) {
        ::kill(descendant, SIGKILL);
    }
    ::kill(pid, SIGKILL);
}

// True once the process `pid` has ended. A child of ours is not reaped:
// its status stays for waitpid.
inline bool childEnded(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        return info.si_pid == pid;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
}

// Watches a child the parent waits on (ProgressWatch on the child and what
// it started), so that the wait ends by what the child does, never by a
// time a busy machine can pass; it also gives up once the child has ended.
class ChildWatch : public ProgressWatch {
public:
    explicit ChildWatch(pid_t pid, std::chrono::seconds cpuBound = std::chrono::seconds(60),
                        std::chrono::seconds stallBound = std::chrono::seconds(300))
        : ProgressWatch([pid] { return processTreeWork(pid); }, "the child", cpuBound, stallBound,
                        [pid] { return childEnded(pid); }) {}
};

// Waits for `condition` while the child `pid` works towards it (ChildWatch
// with its bounds): true once it holds, false (with why in `why`, when
// given) once the watch gives up.
inline bool eventuallyWhileChildWorks(pid_t pid, const std::function<bool()>& condition,
                                      std::chrono::seconds cpuBound = std::chrono::seconds(60),
                                      std::string* why = nullptr) {
    ChildWatch watch(pid, cpuBound);
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::string reason = watch.gaveUp(); !reason.empty()) {
            // It may have got there just before it ended.
            if (condition()) {
                return true;
            }
            if (why != nullptr) {
                *why = std::move(reason);
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The exit status of the child `pid` (128 + the signal when a signal ended
// it), however long it takes: for a child that ends itself once it stops
// making progress (a hang left to ctest's timeout otherwise).
inline int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// How a child ended: its exit status (128 + the signal when a signal ended
// it), or -1 when it stopped getting on without ending, and then `why` says
// what the watch saw. Compares with a status and prints both, so that a
// check of the status alone says why a child was given up.
struct ChildExit {
    int status = 0;
    std::string why;

    friend bool operator==(const ChildExit& exit, int status) { return exit.status == status; }
    friend void PrintTo(const ChildExit& exit, std::ostream* out) {
        *out << exit.status;
        if (!exit.why.empty()) {
            *out << " (given up: " << exit.why << ")";
        }
    }
};

// The exit of the child `pid`, waited for while it gets on (ChildWatch);
// status -1, with the watch's reason, when it stopped getting on without
// ending, and then it is killed.
inline ChildExit waitForExitWhileChildWorks(pid_t pid, std::chrono::seconds cpuBound = std::chrono::seconds(60)) {
    ChildWatch watch(pid, cpuBound);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), {}};
        }
        if (std::string reason = watch.gaveUp(); !reason.empty() && !childEnded(pid)) {
            killWithDescendants(pid);
            ::waitpid(pid, nullptr, 0);
            return {-1, std::move(reason)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A pipe on which a forked child reports its steps, one byte each, so that
// the parent waits for a number of steps rather than for a stretch of time.
// Neither end blocks: a step reported into a full pipe is dropped.
class ProgressPipe {
public:
    ProgressPipe() {
        if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
            ends_[0] = ends_[1] = -1;
        }
    }
    ~ProgressPipe() {
        for (const int end : ends_) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    ProgressPipe(const ProgressPipe&) = delete;
    ProgressPipe& operator=(const ProgressPipe&) = delete;

    // The child's end, kept across an exec: its number, for the program run.
    std::string inheritedWriteEnd() const {
        ::fcntl(ends_[1], F_SETFD, 0);
        return std::to_string(ends_[1]);
    }
    // In the child: one step done.
    void step() const { reportStep(ends_[1]); }
    static void reportStep(int writeEnd) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
    }

    // In the parent, after the fork of `child`: true once `steps` steps were
    // reported; false at once when the child ends first, or when it works
    // on without a step past a ChildWatch's bounds.
    bool waitForSteps(std::size_t steps, pid_t child, std::string* why = nullptr) {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
        ChildWatch watch(child);
        std::size_t seen = 0;
        while (seen < steps) {
            pollfd ready{ends_[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) < 0 && errno != EINTR) {
                return false;
            }
            char bytes[256];
            const auto got = ::read(ends_[0], bytes, sizeof bytes);
            if (got == 0) {
                if (why != nullptr) {
                    *why = "the child ended";
                }
                return false;  // every write end is closed: the child has ended
            }
            if (got > 0) {
                seen += static_cast<std::size_t>(got);
                watch.progressed();
            } else if (std::string reason = watch.gaveUp(); !reason.empty()) {
                if (why != nullptr) {
                    *why = std::move(reason);
                }
                return false;
            }
        }
        return true;
    }

private:
    int ends_[2];
};

// Installs a seccomp filter on this process (and its children); false where
// that is not allowed.
template <std::size_t N>
bool installSeccompFilter(sock_filter (&filter)[N]) {
    sock_fprog program{static_cast<unsigned short>(N), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// From here on every rename system call of this process fails with EPERM.
// Returns false where the filter cannot be installed.
inline bool forbidRenames() {
#if defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    return installSeccompFilter(filter);
#else
    return false;
#endif
}

}  // namespace platform::testing
