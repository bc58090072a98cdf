// Nothing lost, each event once: two kit processes in turn over the same
// folders, a service that fails in every way it can before it accepts, and
// a SIGKILL while a batch is held. Batches are read with protoc.

#include "ChildProcess.h"
#include "KitTestSupport.h"
#include "MeasurementBatches.h"
#include "PlantedShapes.h"
#include "Process.h"
#include "kit/core/Gzip.h"
#include "kit/core/network/CurlTransport.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRPersistedConfig.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace kit::testing {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;

// What one posted bundle holds: its delivery index and the seq of each event.
struct PostedBundle {
    std::int64_t deliveryIndex = -1;
    std::vector<std::int64_t> seqs;
};

class UploadProcessesTest : public KitTest {
protected:
    // A child that gives up after `hours` of its clock (-1: its own
    // default, 1,000), or once it stops getting on. Its standard error goes to `errors` when given;
    // `options` go before its arguments.
    pid_t spawn(long first, long count, long hours = -1, const std::string& errors = {},
                const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments{"kit-upload-child"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {server_.baseUrl(), std::to_string(first), std::to_string(count)});
        if (hours >= 0) {
            arguments.push_back(std::to_string(hours));
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!errors.empty()) {
                const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) {
                    ::_exit(126);
                }
            }
            ::execv(KIT_UPLOAD_CHILD, argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // How often each seq arrived in the batches of `sent` (all of them taken).
    static std::map<std::int64_t, int> arrivals(const std::vector<RecordedRequest>& sent) {
        std::map<std::int64_t, int> seen;
        for (const RecordedRequest& request : sent) {
            for (const PostedBundle& bundle : bundlesOf(request)) {
                for (const std::int64_t value : bundle.seqs) {
                    ++seen[value];
                }
            }
        }
        return seen;
    }

    std::vector<RecordedRequest> posts() const { return measurementPosts(server_.requests()); }

    // The bundles of one batch, as protoc reads them with our schema.
    static std::vector<PostedBundle> bundlesOf(const RecordedRequest& request) {
        const std::string text = measurement::testing::protocDecode(
            "MeasurementBatch", measurement::testing::Bytes(request.body.begin(), request.body.end()),
            ::testing::TempDir());
        std::vector<PostedBundle> bundles;
        static const std::regex seq(R"re(name: "seq"\s+int_value: (-?\d+))re");
        static const std::regex delivery(R"(\n  delivery_index: (\d+))");
        std::size_t start = text.find("bundles {");
        while (start != std::string::npos) {
            const std::size_t next = text.find("\nbundles {", start + 1);
            const std::string block = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
            PostedBundle bundle;
            for (std::sregex_iterator match(block.begin(), block.end(), seq), end; match != end; ++match) {
                bundle.seqs.push_back(std::stoll((*match)[1]));
            }
            if (std::smatch found; std::regex_search(block, found, delivery)) {
                bundle.deliveryIndex = std::stoll(found[1]);
            }
            bundles.push_back(std::move(bundle));
            start = next == std::string::npos ? next : next + 1;
        }
        return bundles;
    }

    LoopbackHttpServer server_;
};

TEST_F(UploadProcessesTest, EveryEventIsAcceptedOnceAcrossFailuresAndAKill) {
    const std::vector<std::pair<std::string, std::string>> close{{"Connection", "close"}};
    server_.setDefaultResponse({404, close, ""});
    // A 200 counts by its status alone, whatever becomes of its body, so the
    // connection dropped after the status line is a 503's.
    server_.script("/a", {{500, close, "no"},
                          {503, close, "", std::chrono::milliseconds(0), true},
                          {429, close, ""},
                          // Held until the service ends: the process is
                          // killed while it waits, however slow the machine.
                          {200, close, "", std::chrono::hours(24), true},
                          {200, close, ""}});

    const pid_t first = spawn(0, 20);
    std::string why;
    platform::testing::eventuallyWhileChildWorks(
        first, [&] { return posts().size() >= 4; }, std::chrono::seconds(60), &why);
    ASSERT_EQ(posts().size(), 4u) << "the first process never reached the held batch: " << why;
    // The fourth batch is held by the service: the process dies waiting.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);

    const pid_t second = spawn(20, 20);
    ASSERT_EQ(platform::testing::waitForExit(second), 0);

    const auto sent = posts();
    ASSERT_GT(sent.size(), 4u);
    std::multiset<std::int64_t> accepted;
    std::map<std::int64_t, std::set<std::int64_t>> deliveryIndexesOfSeq;
    for (std::size_t index = 0; index < sent.size(); ++index) {
        for (const PostedBundle& bundle : bundlesOf(sent[index])) {
            for (const std::int64_t value : bundle.seqs) {
                deliveryIndexesOfSeq[value].insert(bundle.deliveryIndex);
                // The first four were refused, dropped or held; the rest 200.
                if (index >= 4) {
                    accepted.insert(value);
                }
            }
        }
    }
    std::multiset<std::int64_t> expected;
    for (std::int64_t value = 0; value < 40; ++value) {
        expected.insert(value);
    }
    EXPECT_EQ(accepted, expected);
    // A bundle sent again is the same bundle: its delivery index stays.
    for (const auto& [value, indexes] : deliveryIndexesOfSeq) {
        EXPECT_EQ(indexes.size(), 1u) << "seq " << value;
    }
}

// A store planted to keep what is deleted (a trigger ignores deletions of
// bundles): the next process drops the trigger as it opens the store, and,
// hours of its clock on, has posted the batch the service took once and
// deleted it.
TEST_F(UploadProcessesTest, AStorePlantedToKeepAcceptedBundlesPostsThemOnce) {
    server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
    server_.script("/a", {{200, {{"Connection", "close"}}, ""}});
    // A first process makes the store and sends its first events.
    ASSERT_EQ(platform::testing::waitForExit(spawn(100, 1)), 0);
    const std::size_t before = posts().size();
    ASSERT_TRUE(
        measurement::testing::sqliteRows(measurementStorePath(),
                                         "CREATE TRIGGER keep BEFORE DELETE ON queue BEGIN SELECT RAISE(IGNORE); END;")
            .empty());

    // The child gives up after hundreds of its hours, however long they take.
    platform::testing::waitForExit(spawn(0, 10, 250));
    auto sent = posts();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.size(), 1u);
    for (const auto& [value, times] : arrivals(sent)) {
        EXPECT_EQ(times, 1) << "seq " << value;
    }
    EXPECT_EQ(storeRowCount("queue"), "0");
}

// A 200 counts from its status line: a process that ends while the body
// still comes has deleted the batch, and the next one does not post it.
TEST_F(UploadProcessesTest, AProcessEndedDuringASlowAcceptedBodyDoesNotPostItAgain) {
    server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
    // A body that would take hours: the batch is deleted while it still
    // comes, or never within the test.
    ScriptedResponse slow{200, {{"Connection", "close"}}, std::string(100'000, 'b')};
    slow.dripEvery = std::chrono::milliseconds(100);
    server_.script("/a", {slow, {200, {{"Connection", "close"}}, ""}});

    const pid_t first = spawn(0, 5);
    ASSERT_TRUE(platform::testing::eventuallyWhileChildWorks(first, [&] { return !posts().empty(); }));
    std::string why;
    const bool deleted = platform::testing::eventuallyWhileChildWorks(
        first, [] { return storeRowCount("queue") == "0" && storeRowCount("raw_events") == "0"; },
        std::chrono::seconds(60), &why);
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ASSERT_TRUE(deleted) << "the accepted batch is still stored: " << why;

    ASSERT_EQ(platform::testing::waitForExit(spawn(5, 5)), 0);
    std::map<std::int64_t, int> expected;
    for (std::int64_t value = 0; value < 10; ++value) {
        expected[value] = 1;
    }
    EXPECT_EQ(arrivals(posts()), expected);
}

// A store that cannot open (its file is a folder) ends the process with the
// store's error instead of a crash.
TEST_F(UploadProcessesTest, AStoreThatCannotOpenEndsTheProcessWithItsError) {
    std::filesystem::create_directories(measurement::MSRMeasurementFilePath(measurement::kMSRDatabaseFileName));
    const auto result = platform::testing::runCommand(platform::testing::shellQuote(KIT_UPLOAD_CHILD) + " " +
                                                      platform::testing::shellQuote(server_.baseUrl()) + " 0 1");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("the store could not open: "), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("it opened at the second try"), std::string::npos) << result.output;
}

// The exit status of `pid` and its peak resident size in KiB, as long as it
// takes: the child ends itself once it stops getting on.
std::pair<int, long> waitWithPeak(pid_t pid) {
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// Queue rows that decode to half again an operation's budget (the small
// bounds' 4 MiB; bench/kit_planted_stores.cpp plants the 196 MiB row past the
// product's 128 MiB), one alone or two read together: the upload that reads
// one passes its memory budget and is refused, naming the row, which goes
// like an unreadable one; the process stays under 256 MB and every event of
// its own arrives once.
class PlantedQueueRowsTest : public UploadProcessesTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlantedQueueRowsTest, AnUploadPastItsMemoryBudgetIsRefusedAndTheRestArrives) {
    server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
    server_.script("/a", {{200, {{"Connection", "close"}}, ""}});
    const PlantBounds bounds = smallPlantBounds();
    ASSERT_EQ(platform::testing::waitForExit(spawn(100, 1, -1, {}, bounds.childOptions())), 0);
    const std::size_t before = posts().size();
    const auto nowMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Some 200 KiB decoded per event.
    const int events = static_cast<int>(bounds.operationBudget * 3 / 2 / (200 << 10));
    const measurement::testing::Bytes planted = plantedQueueRow(nowMillis, events);
    ASSERT_LT(planted.size(), std::size_t{16} << 10);
    for (int row = 0; row < GetParam(); ++row) {
        measurement::testing::sqliteRows(measurementStorePath(),
                                         queueRowInsert(planted, static_cast<double>(nowMillis) / 1000.0));
    }
    const std::vector<std::string> plantedRowIDs =
        measurement::testing::sqliteRows(measurementStorePath(), "SELECT rowid FROM queue ORDER BY rowid;");
    ASSERT_EQ(plantedRowIDs.size(), static_cast<std::size_t>(GetParam()));

    // Named by this process: ctest runs the other row's process beside it.
    const std::string errors =
        (std::filesystem::path(::testing::TempDir()) / ("planted-child-" + std::to_string(::getpid()) + ".log"))
            .string();
    const auto [status, peakKilobytes] = waitWithPeak(spawn(0, 10, 60, errors, bounds.childOptions()));
    std::ifstream file(errors);
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    RecordProperty("peakKilobytes", std::to_string(peakKilobytes));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory and quarantine are no part of the program's
    // own peak.
    EXPECT_LT(peakKilobytes, 250000) << "peak RSS in KiB (256 MB)";
#endif

    auto sent = posts();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    std::map<std::int64_t, int> expected;
    for (std::int64_t value = 0; value < 10; ++value) {
        expected[value] = 1;
    }
    EXPECT_EQ(arrivals(sent), expected);
    // Each planted row is refused by the upload that read it, by its row ID.
    for (const std::string& rowID : plantedRowIDs) {
        const std::regex named(
            R"re(Operation refused: a row it read passed its memory budget alone[^\n]*upload[^\n]*\b)re" + rowID +
            R"re(\b)re");
        EXPECT_TRUE(std::regex_search(log, named)) << "row " << rowID << " in\n" << log.substr(0, 4000);
    }
    EXPECT_EQ(storeRowCount("queue"), "0");
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedQueueRowsTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kit::testing
