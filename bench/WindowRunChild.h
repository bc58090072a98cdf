#pragma once

// The program whole as a child process (stubforge-window-run), for the
// benches that time its start and quit: its standard input is a pipe whose
// closing asks for Quit, and its output goes to a log file.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline constexpr const char* kWindowShownLine = "stubforge-window-run: window shown";

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

struct WindowRunChild {
    pid_t pid = -1;
    int quitPipe = -1;  // closing it asks for Quit
};

// Starts `program` with `arguments`; nothing when the pipe, the log or the
// fork could not be made (`what` says which).
inline std::optional<WindowRunChild> startWindowRun(const char* program, const std::vector<std::string>& arguments,
                                                    const std::filesystem::path& log, std::string& what) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        what = "pipe2 failed";
        return std::nullopt;
    }
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        ::close(input[0]);
        ::close(input[1]);
        what = "cannot open " + log.string();
        return std::nullopt;
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output);
    if (child < 0) {
        ::close(input[1]);
        what = "fork failed";
        return std::nullopt;
    }
    return WindowRunChild{child, input[1]};
}

// Waits until the child's log says its window is shown; false when the
// child ended first or `ceiling` passed.
inline bool waitForWindowShown(const WindowRunChild& child, const std::filesystem::path& log,
                               std::chrono::steady_clock::duration ceiling) {
    const auto start = std::chrono::steady_clock::now();
    while (readWholeFile(log).find(kWindowShownLine) == std::string::npos) {
        if (std::chrono::steady_clock::now() - start > ceiling || ::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Asks for Quit and waits for the end; false when `ceiling` passed first
// (the child is then killed). `status` and `usage` are the child's.
inline bool quitWindowRun(const WindowRunChild& child, std::chrono::steady_clock::duration ceiling, int& status,
                          rusage& usage) {
    const auto quitting = std::chrono::steady_clock::now();
    ::close(child.quitPipe);
    while (::wait4(child.pid, &status, WNOHANG, &usage) != child.pid) {
        if (std::chrono::steady_clock::now() - quitting > ceiling) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace bench
