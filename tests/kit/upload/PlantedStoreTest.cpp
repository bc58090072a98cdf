// A store planted with what the kit never writes there: blobs far past what
// it reads and triggers that put deleted rows back. A kit process over it
// delivers every event once, names each thing it refused or dropped, and
// stays under 256 MB. The process runs with small bounds and the plants are
// past those (PlantedShapes.h); bench/kit_planted_stores.cpp plants past the
// product's own. Batches are read with protoc.

#include "KitTestSupport.h"
#include "MeasurementBatches.h"
#include "PlantedShapes.h"
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace kit::testing {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;

// How a kit process ended: its exit status (-1: a signal ended it),
// its peak resident size and what it logged.
struct ChildRun {
    int exitCode = -1;
    long peakKilobytes = 0;
    std::string log;
};

class PlantedStoreTest : public KitTest, public ::testing::WithParamInterface<PlantedShape> {
protected:
    // A kit process with the small bounds that logs `count` events from
    // `first`, uploads them and gives up after `hours` of its clock (or once
    // it stops getting on).
    ChildRun runChild(long first, long count, long hours) {
        const std::string url = server_.baseUrl();
        const std::string firstText = std::to_string(first);
        const std::string countText = std::to_string(count);
        const std::string hoursText = std::to_string(hours);
        const std::filesystem::path logPath = root() / "child.log";
        std::vector<std::string> arguments{"kit-upload-child"};
        for (const std::string& option : smallPlantBounds().childOptions()) {
            arguments.push_back(option);
        }
        arguments.insert(arguments.end(), {url, firstText, countText, hoursText});
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int output = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(output, 1);
            ::dup2(output, 2);
            // The session's start reads every stored raw event.
            ::setenv("KIT_UPLOAD_CHILD_SESSION", "1", 1);
            ::execv(KIT_UPLOAD_CHILD, argv.data());
            ::_exit(127);
        }
        ChildRun run;
        // As long as it takes: the child ends itself once it stops getting
        // on, and says why.
        int status = 0;
        rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKilobytes = usage.ru_maxrss;
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        run.log = text.str();
        return run;
    }

    std::vector<RecordedRequest> posts() const { return measurementPosts(server_.requests()); }

    // How often each "seq" arrived in `sent`, read by protoc with our schema.
    static std::map<std::int64_t, int> arrivals(const std::vector<RecordedRequest>& sent) {
        static const std::regex seq(R"re(name: "seq"\s+int_value: (-?\d+))re");
        std::map<std::int64_t, int> seen;
        for (const RecordedRequest& request : sent) {
            const std::string text = measurement::testing::protocDecode(
                "MeasurementBatch", measurement::testing::Bytes(request.body.begin(), request.body.end()),
                ::testing::TempDir());
            for (std::sregex_iterator match(text.begin(), text.end(), seq), end; match != end; ++match) {
                ++seen[std::stoll((*match)[1])];
            }
        }
        return seen;
    }

    LoopbackHttpServer server_;
};

TEST_P(PlantedStoreTest, EveryEventArrivesOnceAndWhatWasPlantedIsNamed) {
    const PlantedShape& shape = GetParam();
    server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
    server_.script("/a", {{200, {{"Connection", "close"}}, ""}});
    // A first process makes the store and sends its first events.
    const ChildRun making = runChild(100, 1, 250);
    ASSERT_EQ(making.exitCode, 0) << making.log;
    const std::size_t before = posts().size();
    measurement::testing::sqliteExecute(measurementStorePath(), shape.plant);

    const ChildRun run = runChild(0, 10, 250);
    EXPECT_EQ(run.exitCode, 0) << run.log.substr(0, 4000);
    auto sent = posts();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    // A store that puts sent bundles back posts them without end: counted,
    // not read.
    ASSERT_LE(sent.size(), 10u);
    std::map<std::int64_t, int> expected;
    for (std::int64_t value = 0; value < 10; ++value) {
        expected[value] = 1;
    }
    EXPECT_EQ(arrivals(sent), expected);
    for (const std::string& text : shape.logged) {
        EXPECT_NE(run.log.find(text), std::string::npos) << text << " not in:\n" << run.log.substr(0, 4000);
    }
    for (const std::string& text : shape.notLogged) {
        EXPECT_EQ(run.log.find(text), std::string::npos) << text << " in:\n" << run.log.substr(0, 4000);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peakKilobytes, 256 * 1024) << "peak RSS in KiB";
#endif
    std::printf("[ PEAK RSS ] %s: %ld KiB\n", shape.name.c_str(), run.peakKilobytes);
}

// The most filters the default limits let one event name have (100 audiences
// of 10 filters), each a small dynamic parameter filter as a configuration
// stores it: a bundling run reads and parses them once, and what each event's
// pass takes it gives back, so a run stays far inside its budget. A hundred
// events would pass the small budget many times over were each pass's memory
// kept, and their hundred thousand filter evaluations stay well inside the
// child's ceiling in a sanitizer build on a busy machine, where a thousand
// events' do not.
TEST_F(PlantedStoreTest, EventsEachPassingAThousandFiltersOnTheirNameArriveOnce) {
    server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
    server_.script("/a", {{200, {{"Connection", "close"}}, ""}});
    const ChildRun making = runChild(100000, 1, 250);
    ASSERT_EQ(making.exitCode, 0) << making.log;
    const std::size_t before = posts().size();
    // EventFilter {filter_id, event_name "seq_event", filters {number_filter
    // {GREATER_THAN "-1"}, parameter "seq"}, dynamic}: 30 bytes, true for
    // every event, and evaluated at every event because it is dynamic.
    measurement::testing::sqliteExecute(
        measurementStorePath(),
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO event_filters (audience_id, filter_id, event_name, data, session_scoped) "
        "SELECT 1 + i / 10, i % 10, 'seq_event', CAST(char(8, i % 10, 18, 9) || 'seq_event' || "
        "char(26, 13, 18, 6, 8, 2, 26, 2) || '-1' || char(34, 3) || 'seq' || char(48, 1) AS BLOB), 0 "
        "FROM n;");

    constexpr long kEvents = 100;
    const ChildRun run = runChild(0, kEvents, 250);
    EXPECT_EQ(run.exitCode, 0) << run.log.substr(0, 4000);
    auto sent = posts();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    std::map<std::int64_t, int> expected;
    for (std::int64_t value = 0; value < kEvents; ++value) {
        expected[value] = 1;
    }
    EXPECT_EQ(arrivals(sent), expected);
    // The filters were evaluated: the bundles carry audience results (a slow
    // machine may cut a pass off before the last audiences, never the first).
    ASSERT_FALSE(sent.empty());
    const std::string first = measurement::testing::protocDecode(
        "MeasurementBatch", measurement::testing::Bytes(sent.front().body.begin(), sent.front().body.end()),
        ::testing::TempDir());
    EXPECT_NE(first.find("audience_id: 1\n"), std::string::npos) << first.substr(0, 4000);
    // No refusal for the budget (lines 12080, 12081, 12083 and a decode's).
    EXPECT_EQ(run.log.find("memory budget"), std::string::npos) << run.log.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PlantedStoreTest, ::testing::ValuesIn(plantedShapes(smallPlantBounds())),
                         [](const ::testing::TestParamInfo<PlantedShape>& shape) { return shape.param.name; });

}  // namespace
}  // namespace kit::testing
