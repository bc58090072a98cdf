// stubforge-wait-while-working [--stall SECONDS] PID [COMMAND [ARGUMENT…]]
//
// The test scripts' wait on a program (ProgressWatch on PID and what it
// started): runs COMMAND every tenth of a second until it succeeds (status
// 0), or without one waits for PID to end (status 0). It gives up with
// status 1, saying why on stderr, when PID ends first or stops getting on
// (nothing done in SECONDS, 300 unless given): never after a stretch of
// real time a busy machine can pass. A COMMAND that cannot be run ends it
// at once with status 2.
#include "ProgressWait.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kCannotRun = 127;

// A command that cannot be run (a shell function, a name not on the path)
// would never succeed: the wait ends at once, saying so.
// A fork refused for the moment (a loaded machine's process limit) is a
// try that did not succeed; the next one comes a tenth of a second later.
bool succeeds(char** command) {
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::execvp(command[0], command);
        ::_exit(kCannotRun);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "stubforge-wait-while-working: lost the command's process\n");
            std::exit(2);
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRun) {
        std::fprintf(stderr, "stubforge-wait-while-working: cannot run %s\n", command[0]);
        std::exit(2);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    long stall = 300;
    if (argc > 2 && std::string(argv[1]) == "--stall") {
        stall = std::strtol(argv[2], nullptr, 10);
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: stubforge-wait-while-working [--stall SECONDS] PID [COMMAND [ARGUMENT...]]\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    char** command = argc > 2 ? argv + 2 : nullptr;
    // Not our child: it has ended once /proc shows it gone or waiting to be
    // reaped by the script.
    const auto ended = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    };
    platform::testing::ProgressWatch watch([pid] { return platform::testing::processTreeWork(pid); },
                                           "process " + std::to_string(pid), std::chrono::seconds(600),
                                           std::chrono::seconds(stall), ended);
    for (;;) {
        if (command != nullptr && succeeds(command)) {
            return 0;
        }
        if (const std::string why = watch.gaveUp(); !why.empty()) {
            if (command == nullptr && ended()) {
                return 0;
            }
            if (command != nullptr && succeeds(command)) {
                return 0;
            }
            std::fprintf(stderr, "stubforge-wait-while-working: %s\n", why.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
