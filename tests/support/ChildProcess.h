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
#include <string>
#include <functional>
#include <thread>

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

    // In the parent, after the fork: true once `steps` steps were reported
    // within `timeout`; false at once when the child ends first.
    bool waitForSteps(std::size_t steps, std::chrono::milliseconds timeout) {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t seen = 0;
        while (seen < steps) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{ends_[0], POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return false;
            }
            char bytes[256];
            const auto got = ::read(ends_[0], bytes, sizeof bytes);
            if (got == 0) {
                return false;  // every write end is closed: the child has ended
            }
            if (got > 0) {
                seen += static_cast<std::size_t>(got);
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
