// Kit processes over planted stores at the product's own bounds: each shape
// of tests/kit/upload/PlantedShapes.h at full size (the tests plant past
// small bounds), and queue rows that decode to 196 MiB, past the 128 MiB
// operation budget, one alone and two together. A first kit-upload-child
// makes the store, the shape is planted, and a second logs ten events and
// uploads them to a loopback service. Prints, for each, the second
// process's time and CPU time, its peak resident size (aim: under 256 MB) and how many
// of its ten events arrived once (aim: all ten). Then user properties whose
// every audience filter runs until cut off (25 of 40 filters each, the
// default limits' 100 audiences of 10), with and without a session start:
// the second process's CPU time (aim: at most 5 s) and how many of its 20
// events arrived once (aim: all 20).
//
//   bench-kit-planted-stores [NAME-PART]   only the shapes whose name holds it

#include "LoopbackHttpServer.h"
#include "MeasurementBatches.h"
#include "PlantedShapes.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using kit::testing::PlantedShape;
using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

struct ChildRun {
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKilobytes = 0;
};

// One kit-upload-child with the product's bounds; its output goes to `log`.
ChildRun runChild(const std::string& url, long first, long count, long hours, bool session,
                  const std::filesystem::path& log) {
    std::vector<std::string> arguments{"kit-upload-child", url, std::to_string(first), std::to_string(count),
                                       std::to_string(hours)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(output, 1);
        ::dup2(output, 2);
        if (session) {
            ::setenv("KIT_UPLOAD_CHILD_SESSION", "1", 1);
        }
        ::execv(KIT_UPLOAD_CHILD, argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKilobytes = usage.ru_maxrss;
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

// How many of the seqs 0 to `count` - 1 arrived in `sent` exactly once.
int arrivedOnce(const std::vector<RecordedRequest>& sent, const std::filesystem::path& folder, long long count = 10) {
    static const std::regex seq(R"re(name: "seq"\s+int_value: (-?\d+))re");
    std::map<long long, int> seen;
    for (const RecordedRequest& request : sent) {
        const std::string text = kit::measurement::testing::protocDecode(
            "MeasurementBatch", kit::measurement::testing::Bytes(request.body.begin(), request.body.end()), folder);
        for (std::sregex_iterator match(text.begin(), text.end(), seq), end; match != end; ++match) {
            ++seen[std::stoll((*match)[1])];
        }
    }
    int once = 0;
    for (long long value = 0; value < count; ++value) {
        once += seen[value] == 1 ? 1 : 0;
    }
    return once;
}

// A fresh home for the kit, a store made by a first process, `plant` run on
// it, and a second process over it, logging `events` events; with `counted`,
// how many of its log lines hold that text.
void measure(const std::string& name, const std::string& plant, bool session, long hours, long events = 10,
             const std::string& counted = {}) {
    const TemporaryDirectory root;
    const ScopedEnvironment home("HOME", root.path().c_str());
    const ScopedEnvironment data("XDG_DATA_HOME", (root.path() / "data").c_str());
    const ScopedEnvironment config("XDG_CONFIG_HOME", (root.path() / "config").c_str());
    const ScopedEnvironment cache("XDG_CACHE_HOME", (root.path() / "cache").c_str());
    LoopbackHttpServer server;
    server.setDefaultResponse({404, {{"Connection", "close"}}, ""});
    server.script("/a", {{200, {{"Connection", "close"}}, ""}});
    const std::filesystem::path log = root.path() / "child.log";
    const ChildRun making = runChild(server.baseUrl(), 100, 1, 250, session, log);
    if (making.exitCode != 0) {
        std::printf("%-48s the first process failed (%d): %s\n", name.c_str(), making.exitCode,
                    platform::testing::readFile(log).substr(0, 2000).c_str());
        return;
    }
    std::filesystem::path store;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (entry.path().filename() == kit::measurement::kMSRDatabaseFileName) {
            store = entry.path();
        }
    }
    const std::size_t before = kit::testing::measurementPosts(server.requests()).size();
    kit::measurement::testing::sqliteExecute(store, plant);
    const ChildRun run = runChild(server.baseUrl(), 0, events, hours, session, log);
    auto sent = kit::testing::measurementPosts(server.requests());
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    std::printf("%-48s %7.1f s  %6.1f s CPU  %6.1f MiB peak  %2d/%ld arrived once  exit %d\n", name.c_str(),
                run.seconds, run.cpuSeconds, static_cast<double>(run.peakKilobytes) / 1024.0,
                arrivedOnce(sent, root.path(), events), events, run.exitCode);
    if (!counted.empty()) {
        const std::string output = platform::testing::readFile(log);
        std::size_t lines = 0;
        for (std::size_t at = output.find(counted); at != std::string::npos; at = output.find(counted, at + 1)) {
            ++lines;
        }
        std::printf("%-48s %zu lines \"%s\"\n", "", lines, counted.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    std::printf("A kit process over each planted store at the product's bounds (aim: under 256 MiB, 10/10)\n");
    for (const PlantedShape& shape : kit::testing::plantedShapes(kit::testing::productPlantBounds())) {
        if (shape.name.find(only) != std::string::npos) {
            measure(shape.name, shape.plant, true, 250);
        }
    }
    // 1,000 events of the row decode to some 196 MiB, just under what the
    // codec allows it.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string row =
        kit::testing::queueRowInsert(kit::testing::plantedQueueRow(static_cast<std::int64_t>(now * 1000), 1000), now);
    for (const int rows : {1, 2}) {
        const std::string name = "QueueRowsPastTheBudgetAlone/" + std::to_string(rows);
        if (name.find(only) != std::string::npos) {
            std::string plant;
            for (int copy = 0; copy < rows; ++copy) {
                plant += row;
            }
            measure(name, plant, false, 60);
        }
    }
    const std::string costly = kit::testing::costlyPropertyFiltersPlant(25, 40);
    for (const bool session : {false, true}) {
        const std::string name = std::string("CostlyPropertyFilters/") + (session ? "SessionStart" : "NoSession");
        if (name.find(only) != std::string::npos) {
            measure(name, costly, session, 60, 20, "cut off for its cost");
        }
    }
    return 0;
}
