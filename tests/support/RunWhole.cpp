// Runs one test process from ctest and passes it only if it ran to its end.
//
// An exit status of 0 says nothing of the checks that never ran: a test
// that ends the process early (exit(0), _Exit(0)) passes with the rest of
// its checks left out, and a filter that matches nothing runs nothing and
// passes too. This runs the command with its output passed through and,
// besides the status, requires its framework's own account of a run that
// got to its end, naming at least one test:
//
//   stubforge-run-whole gtest|qtest|unittest [NAME=VALUE...] -- COMMAND [ARGUMENT...]
//
// Each NAME=VALUE is set in the command's environment: the ordinary tree
// gives a test binary's environment here, since gtest_discover_tests splits
// a list given as its tests' ENVIRONMENT into separate properties.
//
//   gtest     The XML report the process writes once its tests are done,
//             to a file named on its command line alone (a listing passes
//             straight through). A test may start its own binary again on
//             another test (a child process that shares the output): the
//             child's closing line and its "[  SKIPPED ]" lines are in the
//             output, but its report, if any, goes elsewhere, so only the
//             process's own report counts. When every test it ran was
//             skipped, with no failure and status 0, this ends with
//             STUBFORGE_SKIP_STATUS, which ctest registers as a skip (and
//             a process's own exit with that status fails), naming each
//             skip and its reason on a line of its own for the stage's
//             list of skipped tests. The ordinary tree registers each test
//             by its full name as --gtest_filter, where a name holding one
//             of the filter's own characters (*?:-, from a typed or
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
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum class Kind { gtest, qtest, unittest };

constexpr std::string_view kProgram = "stubforge-run-whole";

// The status ctest takes for a skip (its SKIP_RETURN_CODE, set in the same
// place as this).
constexpr int kSkipStatus = STUBFORGE_SKIP_STATUS;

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

// What a gtest process's own XML report says of its run.
struct GtestReport {
    bool whole = false;                                        // read to its closing tag
    int run = 0;                                               // tests run, skipped or not
    int failures = 0;                                          // failure elements, in tests or outside them
    std::vector<std::pair<std::string, std::string>> skipped;  // test, reason
};

std::string unescapeXml(std::string_view text) {
    std::string result;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto end = text.find(';', index);
        if (text[index] != '&' || end == std::string_view::npos) {
            result.push_back(text[index]);
            continue;
        }
        const std::string_view entity = text.substr(index + 1, end - index - 1);
        if (entity == "lt") {
            result.push_back('<');
        } else if (entity == "gt") {
            result.push_back('>');
        } else if (entity == "amp") {
            result.push_back('&');
        } else if (entity == "quot") {
            result.push_back('"');
        } else if (entity == "apos") {
            result.push_back('\'');
        } else if (entity.starts_with("#")) {
            const bool hex = entity.starts_with("#x");
            const auto code = std::strtoul(std::string(entity.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
            result.push_back(code < 0x80 ? static_cast<char>(code) : '?');
        } else {
            result.append(text.substr(index, end - index + 1));
        }
        index = end;
    }
    return result;
}

// The value of `name` in a tag's text; gtest quotes each with '"' and
// escapes every '"', '<' and '>' inside.
std::string attribute(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const auto start = tag.find(key);
    if (start == std::string_view::npos) {
        return {};
    }
    const auto begin = start + key.size();
    const auto end = tag.find('"', begin);
    return end == std::string_view::npos ? std::string() : unescapeXml(tag.substr(begin, end - begin));
}

// Reads the tags of gtest's XML report, passing over the character data
// sections that hold messages.
GtestReport readGtestReport(const std::string& path) {
    GtestReport report;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return report;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    struct Case {
        std::string name;
        bool run = false;
        bool skipped = false;
        bool failed = false;
        std::string reason;
    } current;
    bool inCase = false;
    const auto endCase = [&] {
        if (inCase && current.run) {
            ++report.run;
            if (current.skipped && !current.failed) {
                report.skipped.emplace_back(current.name, current.reason);
            }
        }
        inCase = false;
    };
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
        if (text.compare(at, 9, "<![CDATA[") == 0) {
            at = text.find("]]>", at);
            if (at == std::string::npos) {
                break;
            }
            at += 3;
            continue;
        }
        const auto end = text.find('>', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string_view tag(text.data() + at + 1, end - at - 1);
        at = end + 1;
        if (tag.empty() || tag.front() == '?' || tag.front() == '!') {
            continue;
        }
        const bool closing = tag.front() == '/';
        const std::string_view name = tag.substr(closing ? 1 : 0, tag.find_first_of(" />", 1) - (closing ? 1 : 0));
        if (name == "testcase") {
            if (closing) {
                endCase();
                continue;
            }
            endCase();
            inCase = true;
            current = Case{attribute(tag, "classname") + "." + attribute(tag, "name"),
                           attribute(tag, "status") == "run",
                           attribute(tag, "result") == "skipped",
                           false,
                           {}};
            if (tag.back() == '/') {
                endCase();
            }
        } else if (name == "failure" && !closing) {
            ++report.failures;
            current.failed = current.failed || inCase;
        } else if (name == "skipped" && !closing && inCase) {
            current.reason = attribute(tag, "message");
        } else if (name == "testsuites" && closing) {
            endCase();
            report.whole = true;
        }
    }
    return report;
}

// "file:line\nSkipped\nreason" on one line, as a stage's list shows it.
std::string skipReason(std::string reason) {
    if (const auto skipped = reason.find("\nSkipped\n"); skipped != std::string::npos) {
        reason.replace(skipped, 9, " ");
    }
    std::string result;
    for (const char character : reason) {
        const bool space = character == '\n' || character == '\r' || character == '\t' || character == ' ';
        if (space && (result.empty() || result.back() == ' ')) {
            continue;
        }
        result.push_back(space ? ' ' : character);
    }
    while (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result.empty() ? "no reason given" : result;
}

// A folder of its own for the report, gone when the launcher is done.
class ReportFolder {
public:
    explicit ReportFolder(bool wanted) {
        if (!wanted) {
            return;
        }
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                              "/stubforge-run-whole-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            folder_ = pattern;
        }
    }
    ~ReportFolder() { remove(); }
    ReportFolder(const ReportFolder&) = delete;
    ReportFolder& operator=(const ReportFolder&) = delete;

    bool made() const { return !folder_.empty(); }
    std::string report() const { return folder_ + "/report.xml"; }
    void remove() {
        if (made()) {
            ::unlink(report().c_str());
            ::rmdir(folder_.c_str());
            folder_.clear();
        }
    }

private:
    std::string folder_;
};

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
    ReportFolder reportFolder(kind == Kind::gtest);
    if (kind == Kind::gtest) {
        for (auto& argument : arguments) {
            if (argument == "--gtest_list_tests") {
                // A listing is no run: the discovery of the tests lists them through here.
                reportFolder.remove();
                ::execv(argv[first], argv + first);
                std::perror(argv[first]);
                return 127;
            }
            argument = literalFilter(argument);
        }
        if (!reportFolder.made()) {
            std::perror("mkdtemp");
            return 1;
        }
        // On the command line, last, so it wins over any other; a child the
        // test starts of its own binary gets an argument list of its own,
        // and from the environment no report path at all.
        arguments.push_back("--gtest_output=xml:" + reportFolder.report());
        ::unsetenv("GTEST_OUTPUT");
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

    // Closing lines are read for qtest and unittest alone: a gtest child's
    // would count for its parent.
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
                if (kind != Kind::gtest) {
                    readLine(kind, line, closing);
                }
                line.clear();
            } else if (line.size() < 4096) {
                line.push_back(buffer[index]);
            }
        }
    }
    if (kind != Kind::gtest) {
        readLine(kind, line, closing);
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("waitpid");
            return 1;
        }
    }
    const GtestReport report = kind == Kind::gtest ? readGtestReport(reportFolder.report()) : GtestReport{};
    reportFolder.remove();
    if (WIFSIGNALED(status)) {
        // Ended the same way, so ctest names the signal; its core, if any, is the test's.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (exitStatus == kSkipStatus) {
        std::fprintf(stderr, "%s: %s ended with status %d, which stands for a skip only when this launcher gives it\n",
                     kProgram.data(), command[0], exitStatus);
        return 1;
    }
    if (exitStatus != 0) {
        return exitStatus;
    }
    if (kind == Kind::gtest) {
        if (!report.whole) {
            std::fprintf(stderr,
                         "%s: %s ended with status 0 but wrote no whole report of its own: it ended the process "
                         "before its tests were done\n",
                         kProgram.data(), command[0]);
            return 1;
        }
        if (report.run == 0) {
            std::fprintf(stderr, "%s: %s ended with status 0 but its report names no test run\n", kProgram.data(),
                         command[0]);
            return 1;
        }
        if (report.failures > 0) {
            std::fprintf(stderr, "%s: %s ended with status 0 but its report names %d failures\n", kProgram.data(),
                         command[0], report.failures);
            return 1;
        }
        if (static_cast<int>(report.skipped.size()) == report.run) {
            for (const auto& [test, reason] : report.skipped) {
                std::printf("%s: skipped %s: %s\n", kProgram.data(), test.c_str(), skipReason(reason).c_str());
            }
            std::fflush(stdout);
            return kSkipStatus;
        }
        return 0;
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
