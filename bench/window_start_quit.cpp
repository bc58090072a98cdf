// The program's start and idle quit, the program run whole as a child
// process on the offscreen platform (stubforge-window-run "wait") over
// folders of its own: the time from launch to the window being shown (its
// "window shown" line), and, once the kit has settled, the time from the
// Quit command to the end of the process. One unmeasured run first makes the
// stores, as on any launch after the first. Prints the median of each over
// the runs, with the targets and the machine's load.

#include "WindowRunChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 10;
// Long enough for the kit's start to finish, so the quit finds it idle.
constexpr auto kSettle = 2s;
// A run that takes longer than this has failed.
constexpr auto kCeiling = 60s;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench-window-start-quit: %s\n", what.c_str());
    std::exit(1);
}

using bench::readWholeFile;

using bench::seconds;

struct Figures {
    double visible = 0;
    double quit = 0;
};

// One launch: the child's stdin is a pipe whose closing asks for Quit.
Figures runOnce(const std::filesystem::path& folder, int index) {
    const std::filesystem::path log = folder / ("run-" + std::to_string(index) + ".log");
    std::string what;
    const auto launched = Clock::now();
    const auto child = bench::startWindowRun(STUBFORGE_WINDOW_RUN, {"wait"}, log, what);
    if (!child) {
        fail(what);
    }

    Figures figures;
    if (!bench::waitForWindowShown(*child, log, kCeiling)) {
        ::kill(child->pid, SIGKILL);
        fail("the window was never shown:\n" + readWholeFile(log));
    }
    figures.visible = seconds(Clock::now() - launched);

    std::this_thread::sleep_for(kSettle);
    const auto quitting = Clock::now();
    int status = 0;
    rusage usage{};
    if (!bench::quitWindowRun(*child, kCeiling, status, usage)) {
        fail("the program did not quit:\n" + readWholeFile(log));
    }
    figures.quit = seconds(Clock::now() - quitting);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("the program ended with status " + std::to_string(status) + ":\n" + readWholeFile(log));
    }
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-window-start-quit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    for (const char* name : {"home", "data", "config", "cache", "runtime"}) {
        std::filesystem::create_directories(folder / name);
    }
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    runOnce(folder, 0);
    std::vector<double> visible;
    std::vector<double> quit;
    for (int run = 1; run <= kRuns; ++run) {
        const Figures figures = runOnce(folder, run);
        visible.push_back(figures.visible);
        quit.push_back(figures.quit);
    }
    std::filesystem::remove_all(folder);

    std::printf("machine: %s", readWholeFile("/proc/loadavg").c_str());
    std::printf("  (load average over 1, 5, 15 min; %u cores)\n", std::thread::hardware_concurrency());
    std::printf("window shown, median of %d launches: %.3f s (target 0.5 s quiet, 1 s with every core busy)\n", kRuns,
                median(visible));
    std::printf("idle quit, median of %d quits: %.3f s (target 0.3 s quiet, 0.5 s with every core busy)\n", kRuns,
                median(quit));
    std::printf("window shown, min / max: %.3f / %.3f s; idle quit, min / max: %.3f / %.3f s\n",
                *std::min_element(visible.begin(), visible.end()), *std::max_element(visible.begin(), visible.end()),
                *std::min_element(quit.begin(), quit.end()), *std::max_element(quit.begin(), quit.end()));
    return 0;
}
