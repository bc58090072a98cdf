// Runs one test process from ctest and passes it only if it ran to its end.
//
// An exit status of 0 says nothing of the checks that never ran: a test
// that ends the process early (exit(0), _Exit(0)) passes with the rest of
// its checks left out, and a filter that matches nothing runs nothing and
// passes too. This runs the command with its output passed through and,
// besides the status, requires the closing line its framework prints once
// every test is done, naming at least one test:
//
//   stubforge-run-whole gtest|qtest|unittest [NAME=VALUE...] -- COMMAND [ARGUMENT...]
//
// Each NAME=VALUE is set in the command's environment: the ordinary tree
// gives a test binary's environment here, since gtest_discover_tests splits
// a list given as its tests' ENVIRONMENT into separate properties.
//
//   gtest     "[==========] N tests from M test suites ran." (a listing
//             passes straight through). The ordinary tree registers each
//             test by its full name as --gtest_filter, where a name holding
//             one of the filter's own characters (*?:-, from a typed or
//             parameterised test's name) would match nothing: each is made
//             '?', which matches itself.
//   qtest     "Totals: P passed, F failed, S skipped, ..." with a test
//             function besides initTestCase and cleanupTestCase.
//   unittest  "Ran N tests in ..." and then "OK".
//
// Compiled, not a script: the ordinary tree starts one per test.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Kind { gtest, qtest, unittest };

constexpr std::string_view kProgram = "stubforge-run-whole";

struct Closing {
    bool seen = false;    // the closing line, naming at least one test
    bool passed = false;  // unittest: "OK" after it
};

void writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void readLine(Kind kind, std::string_view line, Closing& closing) {
    static const std::regex gtestRan(R"(^\[==========\] (\d+) tests? from \d+ test suites? ran\..*)");
    static const std::regex qtestTotals(R"(^Totals: (\d+) passed, (\d+) failed, (\d+) skipped.*)");
    static const std::regex unittestRan(R"(^Ran (\d+) tests? in .*)");
    std::match_results<std::string_view::const_iterator> match;
    const auto number = [&](int group) { return std::stoul(match[group].str()); };
    switch (kind) {
    case Kind::gtest:
        if (std::regex_match(line.begin(), line.end(), match, gtestRan)) {
            closing.seen = number(1) > 0;
        }
        break;
    case Kind::qtest:
        // initTestCase and cleanupTestCase count among the functions run.
        if (std::regex_match(line.begin(), line.end(), match, qtestTotals)) {
            closing.seen = number(1) + number(2) + number(3) > 2;
        }
        break;
    case Kind::unittest:
        if (std::regex_match(line.begin(), line.end(), match, unittestRan)) {
            closing.seen = number(1) > 0;
            closing.passed = false;
        } else if (closing.seen && (line == "OK" || line.starts_with("OK ("))) {
            closing.passed = true;
        }
        break;
    }
}

// The filter gtest_discover_tests gives is one test's full name.
std::string literalFilter(std::string_view argument) {
    constexpr std::string_view kFilter = "--gtest_filter=";
    std::string result(argument);
    if (!argument.starts_with(kFilter)) {
        return result;
    }
    for (auto index = kFilter.size(); index < result.size(); ++index) {
        if (std::string_view("*?:-").find(result[index]) != std::string_view::npos) {
            result[index] = '?';
        }
    }
    return result;
}

int usage() {
    std::fprintf(stderr, "usage: %s gtest|qtest|unittest [NAME=VALUE...] -- COMMAND [ARGUMENT...]\n", kProgram.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return usage();
    }
    const std::string_view kindName = argv[1];
    Kind kind;
    if (kindName == "gtest") {
        kind = Kind::gtest;
    } else if (kindName == "qtest") {
        kind = Kind::qtest;
    } else if (kindName == "unittest") {
        kind = Kind::unittest;
    } else {
        return usage();
    }
    int first = 2;
    for (; first < argc && std::string_view(argv[first]) != "--"; ++first) {
        const std::string_view setting = argv[first];
        const auto equals = setting.find('=');
        if (equals == 0 || equals == std::string_view::npos) {
            return usage();
        }
        ::setenv(std::string(setting.substr(0, equals)).c_str(), std::string(setting.substr(equals + 1)).c_str(), 1);
    }
    ++first;
    if (first >= argc) {
        return usage();
    }
    std::vector<std::string> arguments(argv + first, argv + argc);
    if (kind == Kind::gtest) {
        for (auto& argument : arguments) {
            if (argument == "--gtest_list_tests") {
                // A listing is no run: the discovery of the tests lists them through here.
                ::execv(argv[first], argv + first);
                std::perror(argv[first]);
                return 127;
            }
            argument = literalFilter(argument);
        }
    }
    std::vector<char*> command;
    for (auto& argument : arguments) {
        command.push_back(argument.data());
    }
    command.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        // Ends with this process should ctest end it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::execvp(command[0], command.data());
        std::perror(command[0]);
        ::_exit(127);
    }
    ::close(output[1]);

    Closing closing;
    std::string line;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(output[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(count));
        for (ssize_t index = 0; index < count; ++index) {
            if (buffer[index] == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                readLine(kind, line, closing);
                line.clear();
            } else if (line.size() < 4096) {
                line.push_back(buffer[index]);
            }
        }
    }
    readLine(kind, line, closing);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("waitpid");
            return 1;
        }
    }
    if (WIFSIGNALED(status)) {
        // Ended the same way, so ctest names the signal; its core, if any, is the test's.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (exitStatus != 0) {
        return exitStatus;
    }
    if (!closing.seen) {
        std::fprintf(stderr,
                     "%s: %s ended with status 0 before its closing line named a test run: it ended the process "
                     "before its tests were done, or it ran no test\n",
                     kProgram.data(), command[0]);
        return 1;
    }
    if (kind == Kind::unittest && !closing.passed) {
        std::fprintf(stderr, "%s: %s ended with status 0 but its run did not end in OK\n", kProgram.data(), command[0]);
        return 1;
    }
    return 0;
}
