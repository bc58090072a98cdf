// The upload schedule, the upload and the configuration fetch of the
// controller, against a loopback service, a test clock and a fake
// reachability; stores are read with the sqlite3 shell, batches with protoc.

#include "../../core/network/NetworkTestSupport.h"
#include "EngineTestSupport.h"
#include "LoopbackEndpoints.h"
#include "LoopbackHttpServer.h"
#include "Process.h"
#include "ProgressWait.h"
#include "StoreReaders.h"
#include "TickingCPUClock.h"
#include "kit/core/Endpoints.h"
#include "kit/core/Gzip.h"
#include "platform/concurrency/WorkStop.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/measurement/MSRConfigurationFetch.h"
#include "kit/measurement/controller/measurement/MSREventEntry.h"
#include "kit/measurement/controller/measurement/MSRMeasurementBundler.h"
#include "kit/measurement/controller/measurement/MSRMeasurementUploader.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRDigests.h"
#include "kit/measurement/support/MSRPersistedConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace kit::measurement::testing {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// Field slots the nano message accessors take: a bundle's app ID, end timestamp, resettable device
// ID and events, and an event's name.
constexpr int kAppIDSlot = 14;
constexpr int kEndTimestampSlot = 5;
constexpr int kResettableDeviceIDSlot = 19;
constexpr int kEventsSlot = 1;
constexpr int kEventNameSlot = 1;

// Each test gets a loopback HTTP server standing in for the measurement service, a network whose
// reachability a fake reports, and a 404 for any path not scripted; "/a", where batches are
// posted, starts scripted with a 200.
class UploadTest : public EngineTest {
protected:
    UploadTest() {
        // Points the kit at the loopback server before the network is made.
        kit::testing::useLoopbackMeasurementService(server_.baseUrl());
        LMUNetworkConfiguration configuration;
        configuration.reachabilityApi = kit::testing::fakeReachabilityApi(reachability_);
        network_ = LMUNetwork::initWithReachabilityHost("127.0.0.1", configuration);
        // The fake starts reachable; tests that need no network report 0 themselves.
        reachability_->report(kLMUReachabilityFlagsReachable);
        environment().network = network_;
        server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
        script("/a", {{200, {}, ""}});
    }
    MSRMeasurement& start() {
        // Every test calls this before touching controller(); the app ID and config time are set
        // on the worker queue, as the tests do for most controller and store calls.
        MSRMeasurement& made = makeController();
        // A fresh configuration: uploads go on without a fetch first.
        onWorkerQueue([&] {
            persisted().setAppIDFromLMP(std::string(kAppID));
            ASSERT_TRUE(database().updateRemoteConfigSuccessfulTimestamp(now()));
        });
        return made;
    }

    // Every answer closes its connection, so the server never waits for an
    // idle client when it stops.
    void script(const std::string& path, std::vector<ScriptedResponse> responses) {
        // The header is added to each scripted answer, including those a test passes.
        for (ScriptedResponse& response : responses) {
            response.headers.emplace_back("Connection", "close");
        }
        server_.script(path, std::move(responses));
    }

    // Applies a configuration of this app with `settings` (text format).
    void setConfiguration(const std::string& settings) {
        // The app ID is prepended so the configuration matches this app; another app's
        // configuration is refused, as a test below shows.
        const Bytes config =
            protocEncode("MeasurementConfig", "app_id: \"" + std::string(kAppID) + "\" " + settings, tempFolder());
        onWorkerQueue([&] {
            ASSERT_TRUE(controller().remoteConfigInstance()->updateMeasurementConfig(
                MSRPBMeasurementConfig::initWithBuffer(config)));
            // Also stamps a successful fetch now, so the new settings count as fresh and no fetch
            // is due before uploading.
            ASSERT_TRUE(database().updateRemoteConfigSuccessfulTimestamp(now()));
        });
    }

    // The test clock in seconds since the epoch, the unit the stored upload and failure timestamps
    // use in these tests.
    double now() { return std::chrono::duration<double>(clock().now().time_since_epoch()).count(); }
    MSRDatabase& database() { return *controller().database(); }
    MSRPersistedConfig& persisted() { return *controller().persistedConfig(); }

    // One bundle of this app with a single event; the end time goes in as milliseconds, truncated,
    // and padding is appended to the event's name so tests can size bundles.
    static MSRPBMeasurementBundle bundle(std::string_view eventName, double endSeconds,
                                         std::string_view resettableID = "", std::string_view padding = "") {
        MSRPBMeasurementBundle made;
        NanoMessageSetString(made, kAppIDSlot, kAppID);
        NanoMessageSetInt64(made, kEndTimestampSlot, static_cast<std::int64_t>(endSeconds * 1000));
        // An empty resettable ID leaves the field unset rather than set to an empty string.
        if (!resettableID.empty()) {
            NanoMessageSetString(made, kResettableDeviceIDSlot, resettableID);
        }
        MSRPBEvent event;
        NanoMessageSetString(event, kEventNameSlot, std::string(eventName) + std::string(padding));
        NanoMessageSetArray(made, kEventsSlot, std::vector<MSRPBEvent>{event});
        return made;
    }

    // Names run prefix plus index, "e0", "e1" and so on, inserted in order so their row IDs follow
    // their names.
    void queueBundles(int count, std::string_view prefix = "e", std::string_view padding = "") {
        onWorkerQueue([&] {
            for (int index = 0; index < count; ++index) {
                ASSERT_TRUE(database().insertBundle(
                    bundle(std::string(prefix) + std::to_string(index), now(), "", padding), false));
            }
        });
    }

    // Starts an upload on the worker queue and waits for its answer (and
    // whatever it leads to) to be handled.
    void upload() {
        onWorkerQueue([&] { controller().uploader().uploadData(); });
        waitUntilIdle();
    }

    // Waits while the worker and the network get on (eventually): a client
    // waiting out a network timeout does nothing for that long, well within
    // the watch's bound of doing nothing.
    void waitUntilIdle() {
        // Both the uploader's pending request and the network's upload must be done; the empty
        // worker block after it lets work the answer queued ahead of it run before the test reads.
        ASSERT_TRUE(eventually([&] {
            return !controller().uploader().isNetworkRequestPending() && !network_->hasUploadInProgress();
        })) << "the request never finished";
        onWorkerQueue([] {});
    }

    std::vector<RecordedRequest> posts() const {
        // Keeps only batch posts, leaving out configuration fetches and other paths.
        auto all = server_.requests();
        std::erase_if(all, [](const RecordedRequest& request) { return request.path != "/a"; });
        return all;
    }

    // The shell's output for `statement`, one line per row.
    std::string sql(const std::string& statement) {
        // Read with the sqlite3 shell on the store's file, outside the engine; each row gets its
        // newline, so a count of zero reads "0\n".
        std::string output;
        for (const std::string& row : sqliteRows(database().databasePath(), statement)) {
            output += row + "\n";
        }
        return output;
    }
    std::string queueCount() { return sql("SELECT COUNT(*) FROM queue;"); }

    // The batch as protoc reads it with our schema.
    std::string decodedBatch(const RecordedRequest& request) {
        // Decoded by protoc with the schema, not by the engine, so the checks see what the bytes
        // mean to another reader.
        return protocDecode("MeasurementBatch", Bytes(request.body.begin(), request.body.end()), tempFolder());
    }
    std::filesystem::path tempFolder() {
        // One folder per process under gtest's temporary folder, created on demand at every call.
        const auto folder = std::filesystem::path(::testing::TempDir()) / ("upload-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Whether `code` was logged since the last look.
    bool logged(std::int64_t code) {
        // Waits for the monitor to settle, then drains every code, so each code is seen by one
        // check only.
        services().monitor().waitUntilIdle();
        const auto codes = services().drainCodes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    void forgetLog() {
        services().monitor().waitUntilIdle();
        services().drainCodes();
    }

    // Waits for the worker queue to see `condition` hold, while the worker
    // gets on (eventuallyWhileWorking): a busy machine slows it, only a hang
    // ends the wait.
    bool eventually(const std::function<bool()>& condition) {
        // The condition is evaluated on the worker queue at each poll, every 5 ms, so it reads
        // state the worker would otherwise be writing.
        return platform::testing::eventuallyWhileWorking(
            [&] {
                bool holds = false;
                onWorkerQueue([&] { holds = condition(); });
                return holds;
            },
            std::chrono::seconds(60), std::chrono::seconds(300), std::chrono::milliseconds(5));
    }

    LoopbackHttpServer server_;
    // The same fake is handed to the network, so report() here changes what the network sees.
    std::shared_ptr<kit::testing::FakeReachability> reachability_ = std::make_shared<kit::testing::FakeReachability>();
    std::shared_ptr<LMUNetwork> network_;
};

// The statuses a responder gave, one per request in order.
class AnswerLog {
public:
    // The number of answers so far, this one included.
    std::size_t record(int status) {
        // Locked because responders run on the server's side while the test reads statuses.
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
        // Counting from 1, so a responder can tell its first answer from later ones.
        return statuses_.size();
    }
    std::vector<int> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> statuses_;  // guarded by mutex_
};

// ---- Schedule

struct NextTimeCase {
    const char* name;
    // A negative value stores 0, which the code takes as no success.
    double lastSuccessAgo;      // seconds before now; < 0: none
    double lastFailureFromNow;  // seconds from now; NaN: none
    double expectedFromNow;     // NaN: no next time
};

TEST_F(UploadTest, NextUploadTimeFollowsSuccessInitialDelayAndTheRetryLadder) {
    const double none = std::nan("");
    // Ladder: data now, initial delay 15 s, then 1800·2^i cumulative; six
    // steps reach now + 15 + 1800·63.
    const NextTimeCase cases[] = {
        {"a success 10 s ago with an hourly interval", 10, none, 3590},
        {"no success: the newest data plus the initial delay", -1, none, 15},
        {"a failure now: the first retry", -1, 0, 15 + 1800},
        {"a failure past the first step: the second", -1, 2000, 15 + 1800 + 3600},
        {"a failure just before the last step", -1, 15 + 1800 * 63 - 1, 15 + 1800 * 63},
        {"a failure at the last step: none", -1, 15 + 1800 * 63, none},
    };
    // One bundle is the newest data. Worked rows: a success 10 s ago with a 3600 s interval gives
    // 3590; a failure 2000 s ahead lies past the first retry at 15 + 1800 = 1815, so the next is
    // 15 + 1800 + 3600 = 5415; the ladder's last step is 15 + 1800·(1+2+4+8+16+32), and a failure
    // there leaves no time.
    start();
    queueBundles(1);
    for (const NextTimeCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        double next = 0;
        onWorkerQueue([&] {
            // 0 in either timestamp means none stored.
            persisted().setLastSuccessfulUploadTimestamp(entry.lastSuccessAgo < 0 ? 0 : now() - entry.lastSuccessAgo);
            persisted().setLastFailedUploadTimestamp(
                std::isnan(entry.lastFailureFromNow) ? 0 : now() + entry.lastFailureFromNow);
            next = controller().uploader().nextUploadingTime();
        });
        if (std::isnan(entry.expectedFromNow)) {
            // A next time of 0 means no upload is planned.
            EXPECT_EQ(next, 0);
        } else {
            EXPECT_NEAR(next - now(), entry.expectedFromNow, 0.01);
        }
    }
}

TEST_F(UploadTest, ScheduleBacksOffCancelsWithoutDataAndWaitsForTheNetwork) {
    start();
    std::optional<platform::TimePoint> scheduled;
    // No data: no timer.
    onWorkerQueue([&] {
        // A timer armed beforehand, so the check shows updateSchedule cancels it when nothing is
        // queued.
        controller().uploader().alarm().runAfterDelay(100, [] {});
        controller().updateSchedule();
        scheduled = controller().uploader().alarm().scheduledTimestamp();
    });
    EXPECT_FALSE(scheduled);

    // A 429 just now: nothing before the failure plus the backoff period.
    queueBundles(1);
    onWorkerQueue([&] {
        persisted().setLastFailedUploadTimestamp(now());
        persisted().setLastBackoffTimestamp(now());
        controller().updateSchedule();
        scheduled = controller().uploader().alarm().scheduledTimestamp();
    });
    ASSERT_TRUE(scheduled);
    // At least 43200 s, twelve hours, from now.
    EXPECT_GE(std::chrono::duration<double>(*scheduled - clock().now()).count(), 43200 - 0.01);

    // No network: no timer until reachability comes back.
    onWorkerQueue([&] {
        persisted().setLastFailedUploadTimestamp(0);
        persisted().setLastBackoffTimestamp(0);
    });
    // Flags of 0 carry no reachable bit: the schedule sets no timer and logs 23026.
    reachability_->report(0);
    onWorkerQueue([&] {
        controller().updateSchedule();
        scheduled = controller().uploader().alarm().scheduledTimestamp();
    });
    EXPECT_FALSE(scheduled);
    EXPECT_TRUE(logged(23026));
    reachability_->report(kLMUReachabilityFlagsReachable);
    // Reachability coming back reschedules with no call from the test, at the 15 s initial delay.
    ASSERT_TRUE(eventually([&] {
        scheduled = controller().uploader().alarm().scheduledTimestamp();
        return scheduled.has_value();
    }));
    EXPECT_NEAR(std::chrono::duration<double>(*scheduled - clock().now()).count(), 15, 0.01);
}

// Once the quit has begun, the schedule reads nothing and sets no timer:
// uploads are closed, and the next launch schedules anew.
TEST_F(UploadTest, AfterTheQuitTheScheduleIsLeftToTheNextLaunch) {
    // Resumes work however the test ends, even through a failed assertion, so the stop request
    // never reaches later tests.
    struct Resume {
        ~Resume() { platform::resumeAllWork(); }
    } resume;
    start();
    queueBundles(1);
    std::optional<platform::TimePoint> scheduled;
    onWorkerQueue([&] {
        // The stop and the schedule run in the same worker block, so nothing else runs between
        // them.
        platform::requestStop();
        controller().updateSchedule();
        scheduled = controller().uploader().alarm().scheduledTimestamp();
    });
    EXPECT_FALSE(scheduled);
    // After resuming, the same call arms a timer again.
    platform::resumeAllWork();
    onWorkerQueue([&] {
        controller().updateSchedule();
        scheduled = controller().uploader().alarm().scheduledTimestamp();
    });
    EXPECT_TRUE(scheduled);
}

TEST_F(UploadTest, TheTimerUploadsWhenItFires) {
    start();
    queueBundles(1);
    onWorkerQueue([&] { controller().updateSchedule(); });
    // 16 s passes the 15 s initial delay, so the alarm fires on the test clock and uploads the one
    // bundle.
    clock().advance(std::chrono::seconds(16));
    waitUntilIdle();
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
}

TEST_F(UploadTest, EveryTriggerKeepsTheQuietTheServiceAskedFor) {
    start();
    queueBundles(1);
    // A backoff begun now; every trigger below must respect it.
    onWorkerQueue([&] { persisted().setLastBackoffTimestamp(now()); });
    // Focus loss, and a direct call as a finished upload makes, post nothing.
    controller().handleAppWillResignActiveEvent();
    waitUntilIdle();
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    waitUntilIdle();
    EXPECT_TRUE(posts().empty());
    // The skipped upload logs 23242, and a timer is left for the end of the quiet.
    EXPECT_TRUE(logged(23242));
    std::optional<platform::TimePoint> scheduled;
    onWorkerQueue([&] { scheduled = controller().uploader().alarm().scheduledTimestamp(); });
    ASSERT_TRUE(scheduled);
    EXPECT_GE(std::chrono::duration<double>(*scheduled - clock().now()).count(), 43200 - 0.01);
    // Once the quiet is over the timer sends.
    clock().advance(std::chrono::seconds(43201));
    waitUntilIdle();
    EXPECT_EQ(posts().size(), 1u);
}

// A failure or backoff time stored far ahead (the clock was set back after
// it) counts as now: the next upload waits its usual time, not for the clock
// to catch up.
class FutureStoredTimeTest : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FutureStoredTimeTest, UploadsResumeAfterTheirUsualWait) {
    const bool backoff = GetParam();
    // Ten years in seconds, far ahead of any wait the schedule uses.
    constexpr double kTenYears = 10 * 365.25 * 86400;
    start();
    queueBundles(1);
    onWorkerQueue([&] {
        if (backoff) {
            persisted().setLastBackoffTimestamp(now() + kTenYears);
        }
        persisted().setLastFailedUploadTimestamp(now() + kTenYears);
        controller().updateSchedule();
    });
    std::optional<platform::TimePoint> scheduled;
    onWorkerQueue([&] { scheduled = controller().uploader().alarm().scheduledTimestamp(); });
    ASSERT_TRUE(scheduled);
    // The first retry after a failure now, or the end of a backoff begun now.
    const double wait = std::chrono::duration<double>(*scheduled - clock().now()).count();
    EXPECT_NEAR(wait, backoff ? 43200 : 15 + 1800, 0.01);
    onWorkerQueue([&] {
        // The stored times are pulled down to now at most, not only ignored for this one schedule.
        EXPECT_LE(persisted().lastFailedUploadTimestamp(), now());
        EXPECT_LE(persisted().lastBackoffTimestamp(), now());
    });
    // One second past the wait so the alarm is due.
    clock().advance(std::chrono::seconds(static_cast<std::int64_t>(wait) + 1));
    waitUntilIdle();
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
}

INSTANTIATE_TEST_SUITE_P(FailureOrBackoff, FutureStoredTimeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             // Names the two instances in gtest's output.
                             return row.param ? std::string("Backoff") : std::string("Failure");
                         });

// A raw row dated ahead of the clock (written before the clock was set
// back) counts as written now: the next upload follows the initial delay,
// whatever the row's date and a failure before it.
TEST_F(UploadTest, ARawRowDatedAheadIsScheduledAsIfWrittenNow) {
    const struct {
        const char* name;
        double rowFromNow;
        double lastFailureAgo;  // < 0: none
    } cases[] = {
        {"three days ahead, a failure a minute ago", 3 * 86400, 60},
        {"at 1e300, no failure", 1e300, -1},
    };
    start();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::optional<platform::TimePoint> scheduled;
        onWorkerQueue([&] {
            // Clears every raw event between rows: the largest row ID deletes them all.
            ASSERT_TRUE(database().deleteRawEventsWithMaxRowID(std::numeric_limits<std::int64_t>::max()));
            const auto event = MSREvent::initWithOrigin("app", true, "ahead", now(), 0, {});
            ASSERT_TRUE(event);
            ASSERT_TRUE(database().insertRawEvent(*event, 1, false));
            // Dated past what an event may carry: only the clock made it so.
            const double timestamp = row.rowFromNow >= 1e100 ? row.rowFromNow : now() + row.rowFromNow;
            // Overwrites the stored date straight in the table, since the event itself is dated
            // now.
            ASSERT_TRUE(database().sqliteStore().updateAllRecordsInTableWithName("raw_events", "timestamp",
                                                                                 platform::Value(timestamp)));
            persisted().setLastFailedUploadTimestamp(row.lastFailureAgo < 0 ? 0 : now() - row.lastFailureAgo);
            // Cancelled so each row's schedule is made anew rather than kept from the row before.
            controller().uploader().alarm().cancel();
            controller().updateSchedule();
            scheduled = controller().uploader().alarm().scheduledTimestamp();
        });
        // A missing schedule is reported and the row skipped, so nothing dereferences an empty
        // optional.
        if (!scheduled) {
            ADD_FAILURE() << "no upload scheduled";
            continue;
        }
        EXPECT_NEAR(std::chrono::duration<double>(*scheduled - clock().now()).count(), 15, 0.01);
    }
}

// ---- Upload statuses

class AcceptedUploadTest : public UploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(AcceptedUploadTest, AcceptedBatchesAreDeletedAndTheNextOneFollows) {
    // Parameterized on 200 and 204. 101 bundles go in two posts: the first holds up to e99 and not
    // e100, the second e100, so a batch takes at most 100 of these bundles.
    script("/a", {{GetParam(), {}, ""}});
    start();
    queueBundles(101);
    upload();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    // The batch is sent gzip-encoded.
    EXPECT_EQ(sent[0].header("content-encoding"), "gzip");
    const std::string first = decodedBatch(sent[0]);
    EXPECT_THAT(first, HasSubstr("\"e99\""));
    EXPECT_THAT(first, Not(HasSubstr("\"e100\"")));
    EXPECT_THAT(decodedBatch(sent[1]), HasSubstr("\"e100\""));
    EXPECT_EQ(queueCount(), "0\n");
    // A success clears the failure time and stamps the success time now.
    EXPECT_EQ(persisted().lastFailedUploadTimestamp(), 0);
    EXPECT_EQ(persisted().lastSuccessfulUploadTimestamp(), now());
}

INSTANTIATE_TEST_SUITE_P(Statuses, AcceptedUploadTest, ::testing::Values(200, 204));

// The status decides an upload: whatever body follows a 200 (too long,
// expanding past the cap, dripping, broken off), the batch was taken and
// goes once.
struct AcceptedAnswerCase {
    const char* name;
    // Built when the test runs, so a large body is made only for the instance that uses it.
    std::function<ScriptedResponse()> response;
};

// Lets gtest print a case by its name.
void PrintTo(const AcceptedAnswerCase& test, std::ostream* out) { *out << test.name; }

class AcceptedAnswerTest : public UploadTest, public ::testing::WithParamInterface<AcceptedAnswerCase> {};

TEST_P(AcceptedAnswerTest, ABatchAnsweredWith200IsDeletedAndNeverPostedAgain) {
    script("/a", {GetParam().response()});
    start();
    // 100 bundles fit one batch, so one post is expected.
    queueBundles(100);
    upload();
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
    EXPECT_EQ(persisted().lastFailedUploadTimestamp(), 0);
    EXPECT_EQ(persisted().lastSuccessfulUploadTimestamp(), now());
    // A later upload finds nothing to send.
    upload();
    EXPECT_EQ(posts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, AcceptedAnswerTest,
    ::testing::Values(AcceptedAnswerCase{"HundredThousandBytes",
                                         [] {
                                             return ScriptedResponse{200, {}, std::string(100000, 'b')};
                                         }},
                      AcceptedAnswerCase{"GzipExpandingTo50MiB",
                                         [] {
                                             // 50 MiB of one byte compresses to a small body that
                                             // expands past the reply cap.
                                             const auto zipped = kit::lmu_dataByGzippingData(
                                                 std::vector<std::uint8_t>(std::size_t{50} << 20, 'z'));
                                             return ScriptedResponse{200,
                                                                     {{"Content-Encoding", "gzip"}},
                                                                     std::string((*zipped)->begin(), (*zipped)->end())};
                                         }},
                      // 100 s of body at this pace, past the network timeout.
                      AcceptedAnswerCase{"Dripping",
                                         [] {
                                             return ScriptedResponse{200, {},    std::string(1000, 'd'),
                                                                     {},  false, std::chrono::milliseconds(100)};
                                         }},
                      AcceptedAnswerCase{"BrokenOff",
                                         [] {
                                             return ScriptedResponse{200, {}, "", std::chrono::milliseconds(0), true};
                                         }}),
    [](const ::testing::TestParamInfo<AcceptedAnswerCase>& test) { return std::string(test.param.name); });

struct FailureCase {
    const char* name;
    ScriptedResponse response;
    // Whether the answer must also stamp the backoff time, besides the failure time.
    bool backsOff;
};

class FailedUploadTest : public UploadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUploadTest, FailedUploadsKeepTheBundlesAndCountRetries) {
    // One failed post: both bundles stay with a retry count of 1 each, the failure is stamped now,
    // and only 429 and 503 stamp a backoff.
    script("/a", {GetParam().response});
    start();
    queueBundles(2);
    upload();
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "2\n");
    EXPECT_EQ(sql("SELECT retry_count FROM queue ORDER BY rowid;"), "1\n1\n");
    EXPECT_EQ(persisted().lastFailedUploadTimestamp(), now());
    EXPECT_EQ(persisted().lastBackoffTimestamp(), GetParam().backsOff ? now() : 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedUploadTest,
                         ::testing::Values(FailureCase{"Status500", {500, {}, "no"}, false},
                                           FailureCase{"Redirect302", {302, {{"Location", "/elsewhere"}}, ""}, false},
                                           FailureCase{"Status429", {429, {}, ""}, true},
                                           FailureCase{"Status503", {503, {}, ""}, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& test) {
                             return std::string(test.param.name);
                         });

// Once the program quits no upload starts, whatever asks for one, and a
// batch posted before keeps the worker queue expecting its answer until the
// answer has deleted its bundles.
TEST_F(UploadTest, AfterTheQuitNoUploadStartsAndTheOneInFlightIsAwaited) {
    struct Held {
        std::atomic<int> batches{0};
        std::promise<void> arrived;
        std::promise<void> release;
        std::shared_future<void> answer = release.get_future().share();
    };
    // Shared with the responder by pointer, so its state stays valid on the server's side for as
    // long as the responder is kept.
    const auto held = std::make_shared<Held>();
    server_.respond("/a", [held](const RecordedRequest&) {
        // Holds only the first batch; any later one is answered at once.
        if (held->batches++ == 0) {
            held->arrived.set_value();
            (void)platform::testing::readyWhileWorking(held->answer);
        }
        return ScriptedResponse{204, {}, ""};
    });
    start();
    queueBundles(1);
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    // Waits until the first batch has reached the service, so the upload is in flight.
    ASSERT_TRUE(platform::testing::readyWhileWorking(held->arrived.get_future()));
    // The worker still expects the answer, so the scheduler is not idle.
    EXPECT_FALSE(controller().scheduler().isIdle());

    MSRAnalytics::closeUploadsForTermination();
    queueBundles(1, "later");
    forgetLog();
    // Neither a direct upload nor the upload-or-alarm call starts anything after the close; 23274
    // is logged.
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    onWorkerQueue([&] { controller().uploader().uploadDataOrRegisterAlarm(); });
    EXPECT_TRUE(logged(23274));

    held->release.set_value();
    // Called with now as the deadline at each poll until the expected blocks have all run.
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking(
        [&] { return controller().scheduler().waitForExpectedBlocks(std::chrono::steady_clock::now()); }));
    // The answered batch is gone; the bundle queued after it waits for the
    // next launch, and the answer started no upload of it.
    EXPECT_EQ(queueCount(), "1\n");
    EXPECT_EQ(held->batches.load(), 1);
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(UploadTest, UploadsNeverOverlap) {
    // The service holds its answer until the second call has been made.
    std::promise<void> arrived;
    std::promise<void> release;
    // The answer waits on the promise the test releases after the second call.
    server_.respond("/a", [&arrived, answer = release.get_future().share()](const RecordedRequest&) {
        arrived.set_value();
        (void)platform::testing::readyWhileWorking(answer);
        return ScriptedResponse{200, {}, ""};
    });
    start();
    queueBundles(1);
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    ASSERT_TRUE(platform::testing::readyWhileWorking(arrived.get_future()));
    // A second call while the first waits for its answer logs 23034 and posts nothing.
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    EXPECT_TRUE(logged(23034));
    release.set_value();
    waitUntilIdle();
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(UploadTest, BatchesStopAtTheByteBudgetPastTheFirstBundle) {
    start();
    // Each bundle is about 25,000 bytes: two fit 65,536, three do not.
    queueBundles(3, "big", std::string(25000, 'x'));
    upload();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    // Counts the bundle blocks in protoc's text form of a batch.
    const auto bundleCount = [&](const RecordedRequest& request) {
        const std::string decoded = decodedBatch(request);
        std::size_t count = 0;
        for (auto at = decoded.find("bundles {"); at != std::string::npos; at = decoded.find("bundles {", at + 1)) {
            ++count;
        }
        return count;
    };
    // Two bundles in the first post, the third in the second.
    EXPECT_EQ(bundleCount(sent[0]), 2u);
    EXPECT_EQ(bundleCount(sent[1]), 1u);
}

struct FilterCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> bundles;  // app ID, resettable device ID
    // The resettable and vendor keys the filter is given.
    std::string resettableKey;
    std::string vendorKey;
    std::size_t expected;
};

// Which bundles may share a batch: one app ID and no other device ID.
TEST_F(UploadTest, OnlyBundlesOfOneAppAndDeviceShareABatch) {
    const std::string app(kAppID);
    // The filter keeps a leading run: each bundle needs the first bundle's app ID, a resettable ID
    // other than the key ends the run while an empty one passes, a bundle without app ID matches
    // none, not even the first, and a resettable and a vendor key together let nothing pass.
    const FilterCase cases[] = {
        {"one app, one device", {{app, "A"}, {app, "A"}, {app, ""}}, "A", "", 3},
        {"another resettable ID ends the batch", {{app, "A"}, {app, "B"}, {app, "A"}}, "A", "", 1},
        {"another app ends the batch", {{app, ""}, {"1:2:ios:other", ""}, {app, ""}}, "", "", 1},
        {"a bundle without app ID matches none", {{"", ""}, {"", ""}}, "", "", 0},
        {"both keys are refused", {{app, "A"}}, "A", "V", 0},
    };
    start();
    for (const FilterCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<std::pair<MSRPBMeasurementBundle, std::int64_t>> pairs;
        std::int64_t rowID = 0;
        for (const auto& [appID, resettableID] : entry.bundles) {
            MSRPBMeasurementBundle made = bundle("e", now(), resettableID);
            if (appID.empty()) {
                // nullopt clears the app ID field.
                NanoMessageSetString(made, kAppIDSlot, std::nullopt);
            } else {
                NanoMessageSetString(made, kAppIDSlot, appID);
            }
            // Row IDs count from 1 in order, so the check below shows the kept bundles are the
            // first ones, in their order.
            pairs.emplace_back(made, ++rowID);
        }
        const auto filtered = controller().uploader().filteredBundlesWithCompatibleAppID(
            entry.bundles.front().first, entry.resettableKey, entry.vendorKey, pairs);
        ASSERT_EQ(filtered.size(), entry.expected);
        for (std::size_t index = 0; index < filtered.size(); ++index) {
            EXPECT_EQ(filtered[index].second, static_cast<std::int64_t>(index + 1));
        }
    }
}

TEST_F(UploadTest, BundlesCarryTheLibraryVersionUploadTimeAndChecksum) {
    start();
    // Turns the checksum on through the remote settings.
    setConfiguration("settings { name: \"measurement.quality.checksum\" value: \"1\" }");
    queueBundles(1);
    upload();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    auto batch = MSRPBMeasurementBatch::initWithBuffer(Bytes(sent[0].body.begin(), sent[0].body.end()));
    ASSERT_TRUE(batch);
    const auto bundles = NanoMessageGetArray<MSRPBMeasurementBundle>(*batch, 0);
    ASSERT_TRUE(bundles && bundles->size() == 1);
    MSRPBMeasurementBundle sentBundle = bundles->front();
    EXPECT_EQ(NanoMessageGetInt64(sentBundle, 18), 110900);
    // Slot 3 holds the upload time, now in milliseconds.
    EXPECT_EQ(NanoMessageGetInt64(sentBundle, 3), static_cast<std::int64_t>(now() * 1000));
    const std::int64_t checksum = NanoMessageGetInt64(sentBundle, 38);
    // The checksum is over the bundle without its own field, so the field is cleared before
    // msr_64LSBMD5 recomputes it.
    NanoMessageClearField(sentBundle, 38);
    EXPECT_EQ(checksum, msr_64LSBMD5(*sentBundle.protoBuffer()));
    const std::string decoded = decodedBatch(sent[0]);
    // protoc's reading carries the same value as the engine's accessor.
    EXPECT_THAT(decoded, HasSubstr("110900"));
}

// The one slow test: the client gives up on a silent service after the
// configured timeout, served at its 30 s minimum, and the batch counts as
// failed. The service holds its answer until the test ends, so a client
// that waited for it would never be idle; the test's wait goes by progress,
// and the client's 30 s of waiting is a tenth of the stretch of doing
// nothing that ends it.
TEST_F(UploadTest, AnUploadPastTheNetworkTimeoutFails) {
    // The one answer waits a day, far past the network timeout.
    script("/a", {{200, {}, "", std::chrono::hours(24)}});
    start();
    // 30000 ms, the 30 s this test's wait is built on.
    setConfiguration("settings { name: \"measurement.network.network_timeout\" value: \"30000\" }");
    queueBundles(1);
    const auto before = std::chrono::steady_clock::now();
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    waitUntilIdle();
    const auto waited = std::chrono::steady_clock::now() - before;
    // One second of slack under the timeout.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_EQ(sql("SELECT retry_count FROM queue;"), "1\n");
    EXPECT_EQ(persisted().lastFailedUploadTimestamp(), now());
    // A timeout counts as a failure without a backoff.
    EXPECT_EQ(persisted().lastBackoffTimestamp(), 0);
}

// ---- Batches too large for the service

class OversizedBatchTest : public UploadTest {
protected:
    // The service answers each batch with `status(body)`.
    void serve(std::function<int(const std::string&)> status) {
        // Each batch gets the status the given function picks from its body.
        server_.respond("/a", [status = std::move(status)](const RecordedRequest& request) {
            return ScriptedResponse{status(request.body), {{"Connection", "close"}}, ""};
        });
    }
    void uploadAndWait() {
        onWorkerQueue([&] { controller().uploader().uploadData(); });
        waitUntilIdle();
    }

    // The event names of each posted batch, in order (padding cut off).
    std::vector<std::vector<std::string>> postedNames() const {
        // Decoded with the engine's own message types rather than protoc.
        std::vector<std::vector<std::string>> batches;
        for (const RecordedRequest& request : posts()) {
            auto batch = MSRPBMeasurementBatch::initWithBuffer(Bytes(request.body.begin(), request.body.end()));
            EXPECT_TRUE(batch);
            std::vector<std::string> names;
            if (batch) {
                for (const auto& sent : NanoMessageGetArray<MSRPBMeasurementBundle>(*batch, 0).value_or(
                         std::vector<MSRPBMeasurementBundle>{})) {
                    for (const auto& event :
                         NanoMessageGetArray<MSRPBEvent>(sent, kEventsSlot).value_or(std::vector<MSRPBEvent>{})) {
                        std::string name = NanoMessageGetString(event, kEventNameSlot).value_or("");
                        // Cuts the trailing padding, so "e3xxxx" becomes "e3".
                        name.erase(name.find_last_not_of('x') + 1);
                        names.push_back(std::move(name));
                    }
                }
            }
            batches.push_back(std::move(names));
        }
        return batches;
    }
};

TEST_F(OversizedBatchTest, ABatchTooLargeGoesInHalvesUntilTheServiceTakesIt) {
    // The service takes at most 12,000 bytes: two of these bundles, not three.
    constexpr std::size_t kLargest = 12000;
    // Bodies over 12,000 bytes get 413, others 200.
    serve([](const std::string& body) { return body.size() > kLargest ? 413 : 200; });
    start();
    queueBundles(8, "e", std::string(5000, 'x'));
    uploadAndWait();

    const auto batches = postedNames();
    std::vector<std::size_t> sizes;
    std::vector<std::string> accepted;
    const auto sent = posts();
    ASSERT_EQ(sent.size(), batches.size());
    for (std::size_t index = 0; index < batches.size(); ++index) {
        sizes.push_back(batches[index].size());
        // Accepted by the same size rule the service applied.
        if (sent[index].body.size() <= kLargest) {
            accepted.insert(accepted.end(), batches[index].begin(), batches[index].end());
        }
    }
    // All eight are refused, then the first four; after that four, the rest go in twos with no
    // second four tried: six posts in all.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 4, 2, 2, 2, 2}));
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(accepted, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}));
    EXPECT_EQ(queueCount(), "0\n");
    EXPECT_EQ(persisted().lastFailedUploadTimestamp(), 0);
    EXPECT_EQ(persisted().lastBackoffTimestamp(), 0);
}

TEST_F(OversizedBatchTest, AnEventRefusedOnItsOwnIsDroppedWithAWarningAndTheOnesBehindItGo) {
    // Any batch holding "huge" gets 413.
    serve([](const std::string& body) { return body.find("huge") != std::string::npos ? 413 : 200; });
    start();
    queueBundles(1, "a");
    queueBundles(1, "huge");
    queueBundles(2, "b");
    forgetLog();
    services().drainConsole();
    uploadAndWait();

    using Names = std::vector<std::string>;
    // All four refused, then a0 with huge0 refused, a0 alone accepted, huge0 alone refused and
    // dropped, then b0 and b1 accepted.
    EXPECT_EQ(postedNames(),
              (std::vector<Names>{{"a0", "huge0", "b0", "b1"}, {"a0", "huge0"}, {"a0"}, {"huge0"}, {"b0", "b1"}}));
    std::vector<ConsoleLine> warnings = services().drainConsole();
    std::erase_if(warnings, [](const ConsoleLine& line) { return line.code != 23243; });
    ASSERT_EQ(warnings.size(), 1u);
    // One warning at level 4, code 23243, naming the dropped event.
    EXPECT_EQ(warnings[0].level, 4);
    EXPECT_THAT(warnings[0].message, HasSubstr("huge0"));
    EXPECT_EQ(queueCount(), "0\n");
    // Dropping the refused event is not counted as a failed upload.
    EXPECT_EQ(persisted().lastFailedUploadTimestamp(), 0);
}

// One bundle too large for the service goes in halves of its events; only
// the one event the service refuses even alone is lost, the others arrive
// once each.
TEST_F(OversizedBatchTest, ABundleRefusedOnItsOwnGoesInHalvesOfItsEvents) {
    constexpr std::size_t kLargest = 12000;
    serve([](const std::string& body) { return body.size() > kLargest ? 413 : 200; });
    start();
    std::vector<std::string> names;
    std::vector<std::string> expected;
    for (int index = 0; index < 41; ++index) {
        // Event 17 alone is 20,000 bytes, over the 12,000 limit; each of the other 40 is about
        // 1,000.
        const bool huge = index == 17;
        const std::string name = huge ? "huge" : "e" + std::to_string(index);
        names.push_back(name + std::string(huge ? 20000 : 1000, 'x'));
        if (!huge) {
            expected.push_back(name);
        }
    }
    MSRPBMeasurementBundle made = bundle("unused", now());
    std::vector<MSRPBEvent> events;
    for (const std::string& name : names) {
        MSRPBEvent event;
        NanoMessageSetString(event, kEventNameSlot, name);
        events.push_back(event);
    }
    NanoMessageSetArray(made, kEventsSlot, events);
    onWorkerQueue([&] { ASSERT_TRUE(database().insertBundle(made, false)); });
    forgetLog();
    uploadAndWait();

    const auto batches = postedNames();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), batches.size());
    std::vector<std::string> accepted;
    for (std::size_t index = 0; index < batches.size(); ++index) {
        if (sent[index].body.size() <= kLargest) {
            accepted.insert(accepted.end(), batches[index].begin(), batches[index].end());
        }
    }
    std::sort(accepted.begin(), accepted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(accepted, expected);
    // Fewer than 30 posts for 41 events.
    EXPECT_LT(batches.size(), 30u) << "parts halve; they do not go one event at a time";
    EXPECT_EQ(queueCount(), "0\n");
}

// ---- Configuration

TEST_F(UploadTest, ConditionalHeadersAreSentOnlyWhenStored) {
    start();
    onWorkerQueue([&] {
        persisted().setConfigServerETag("\"v1\"");
        // An empty stored date sends no If-Modified-Since.
        persisted().setConfigServerLastModifiedString("");
        controller().configurationFetch().fetchRemoteConfig();
    });
    waitUntilIdle();
    auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    // A GET to the app's configuration path.
    EXPECT_EQ(requests[0].path, "/config/app/" + std::string(kAppID));
    EXPECT_EQ(requests[0].header("if-none-match"), "\"v1\"");
    EXPECT_EQ(requests[0].headers.count("if-modified-since"), 0u);
}

class ConfigurationAnswerTest : public UploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConfigurationAnswerTest, NotModifiedAndNotFoundClearTheFailureTimesThenUpload) {
    // Parameterized on 304 and 404: both clear the backoff, and the upload then follows without
    // another call.
    script("/config/app/" + std::string(kAppID), {{GetParam(), {}, ""}});
    start();
    queueBundles(1);
    onWorkerQueue([&] {
        // Failure and backoff stamped 5 s ago.
        persisted().setLastFailedUploadTimestamp(now() - 5);
        persisted().setLastBackoffTimestamp(now() - 5);
        controller().configurationFetch().fetchRemoteConfig();
    });
    waitUntilIdle();
    EXPECT_EQ(persisted().lastBackoffTimestamp(), 0);
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ConfigurationAnswerTest, ::testing::Values(304, 404));

TEST_F(UploadTest, RejectedConfigurationsKeepWhatWasStored) {
    const std::string path = "/config/app/" + std::string(kAppID);
    start();
    // The tag a refused answer must not replace.
    onWorkerQueue([&] { persisted().setConfigServerETag("\"old\""); });
    const Bytes otherApp = protocEncode(
        "MeasurementConfig",
        "app_id: \"1:999:ios:other\" version: 7 settings { name: \"measurement.upload.interval\" value: \"120000\" }",
        tempFolder());
    struct Case {
        const char* name;
        std::string body;
        std::int64_t code;
    };
    // Rows: another app's configuration logs 23136, undecodable bytes 23135.
    const Case cases[] = {
        {"another app ID", std::string(otherApp.begin(), otherApp.end()), 23136},
        {"junk", std::string("\xff\xff\xff\xff junk", 9), 23135},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        script(path, {{200, {{"ETag", "\"new\""}}, entry.body}});
        onWorkerQueue([&] { controller().configurationFetch().fetchRemoteConfig(); });
        waitUntilIdle();
        EXPECT_TRUE(logged(entry.code));
        // The answer's "new" tag is not stored.
        EXPECT_EQ(persisted().configServerETag(), "\"old\"");
        double interval = 0;
        std::int64_t version = 0;
        onWorkerQueue([&] {
            interval = controller().remoteConfigInstance()->uploadingInterval();
            version = controller().remoteConfigInstance()->version();
        });
        // The interval and version stay at the values held before any configuration was applied
        // here.
        EXPECT_EQ(interval, 3600);
        EXPECT_EQ(version, -1);
    }

    // 503 backs off.
    script(path, {{503, {}, ""}});
    onWorkerQueue([&] { controller().configurationFetch().fetchRemoteConfig(); });
    waitUntilIdle();
    // A 503 stamps the backoff now.
    EXPECT_EQ(persisted().lastBackoffTimestamp(), now());
}

TEST_F(UploadTest, AnAppliedConfigurationStoresItsETag) {
    const std::string path = "/config/app/" + std::string(kAppID);
    // The setting is in milliseconds: 120000 becomes an interval of 120 s.
    const Bytes body = protocEncode("MeasurementConfig",
                                    "app_id: \"" + std::string(kAppID) +
                                        "\" version: 9 settings { name: \"measurement.upload.interval\" value: "
                                        "\"120000\" }",
                                    tempFolder());
    script(path, {{200,
                   {{"ETag", "\"v9\""}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}},
                   std::string(body.begin(), body.end())}});
    start();
    onWorkerQueue([&] { controller().configurationFetch().fetchRemoteConfig(); });
    waitUntilIdle();
    // An applied configuration stores the answer's tag.
    EXPECT_EQ(persisted().configServerETag(), "\"v9\"");
    double interval = 0;
    onWorkerQueue([&] { interval = controller().remoteConfigInstance()->uploadingInterval(); });
    EXPECT_EQ(interval, 120);
}

// A configuration at the audience limits: 50 audiences of 10 event filters,
// each with 25 case-sensitive parameter filters (about 200 KB), is applied
// whole.
TEST_F(UploadTest, AConfigurationAtTheAudienceLimitsIsApplied) {
    std::string text = "app_id: \"" + std::string(kAppID) + "\" version: 12 ";
    // 50 audiences × 10 event filters × 25 parameter filters: 12,500 filters in one message.
    for (int audience = 1; audience <= 50; ++audience) {
        text += "audiences { audience_id: " + std::to_string(audience);
        for (int filter = 0; filter < 10; ++filter) {
            text += " event_filters { filter_id: " + std::to_string(filter) + " event_name: \"level_up\"";
            for (int parameter = 0; parameter < 25; ++parameter) {
                const std::string number = std::to_string(parameter);
                text += " filters { string_filter { match_type: EXACT expression: \"v" + number +
                        "\" field_3: true } field_4: \"p" + number + "\" }";
            }
            text += " }";
        }
        text += " }";
    }
    const Bytes body = protocEncode("MeasurementConfig", text, tempFolder());
    // Asserted over 190,000 bytes so the test holds the size it claims.
    ASSERT_GT(body.size(), 190'000u);
    script("/config/app/" + std::string(kAppID), {{200, {}, std::string(body.begin(), body.end())}});
    start();
    onWorkerQueue([&] { controller().configurationFetch().fetchRemoteConfig(); });
    waitUntilIdle();
    std::int64_t version = 0;
    onWorkerQueue([&] { version = controller().remoteConfigInstance()->version(); });
    EXPECT_EQ(version, 12);
    // The stored filters come to 50 audiences and 500 event filters.
    EXPECT_EQ(sql("SELECT COUNT(DISTINCT audience_id), COUNT(*) FROM event_filters;"), "50|500\n");
}

// ---- Reset

TEST_F(UploadTest, AnEmptyResetIDIsRefusedUnlessAnalyticsStorageIsDenied) {
    start();
    // An empty ID is refused, logging 23167; once analytics storage is denied it is taken, logging
    // 23218.
    EXPECT_FALSE(controller().resetAnalyticsDataWithAppInstanceID(std::string()));
    EXPECT_TRUE(logged(23167));
    MSRConsentSettingsUtil::updateSettings({{"analytics_storage", "denied"}});
    EXPECT_TRUE(controller().resetAnalyticsDataWithAppInstanceID(std::string()));
    EXPECT_TRUE(logged(23218));
    queueBundles(1);
    // A reset with an ID empties the queue and stores the new ID.
    EXPECT_TRUE(controller().resetAnalyticsDataWithAppInstanceID(std::string("NEWID")));
    EXPECT_EQ(queueCount(), "0\n");
    EXPECT_EQ(persisted().appInstanceID(), "NEWID");
}

TEST_F(UploadTest, AResetWipesTheStoreAndReportsANewFirstOpen) {
    start();
    queueBundles(1);
    // The reset's first open is dated at the facade's load time.
    clock().advance(std::chrono::hours(2));
    // The load time is two hours on, so the check tells it from the earlier clock reading.
    MSRAnalytics::setLoadTimestamp(now());
    EXPECT_TRUE(controller().resetAnalyticsDataWithAppInstanceID(std::string("NEWID")));
    EXPECT_TRUE(logged(23168));
    EXPECT_EQ(queueCount(), "0\n");
    // "_f" is dated at the load time, in whole seconds.
    EXPECT_EQ(sql("SELECT CAST(timestamp AS INTEGER) FROM raw_events WHERE name = '_f';"),
              std::to_string(static_cast<std::int64_t>(now())) + "\n");
}

// When the app was first opened: the time "_fot" was set, else the
// earliest time of any property, else none.
TEST_F(UploadTest, TheFirstOpenTimestampIsThatOfFirstOpenElseTheEarliestPropertyElseNone) {
    start();
    const auto firstOpenTimestamp = [this] {
        double seconds = -1;
        onWorkerQueue([&] { seconds = controller().firstOpenTimestamp(); });
        return seconds;
    };
    const auto setProperty = [this](const char* name, double setAt) {
        onWorkerQueue([&] {
            const auto attribute = MSRUserAttribute::initWithOrigin("auto", name, MSRValue::initWithInt64(1), setAt);
            ASSERT_TRUE(attribute);
            ASSERT_TRUE(database().updateUserAttribute(*attribute));
        });
    };
    // Empties the table so only the properties set below count.
    sql("DELETE FROM user_attributes;");
    forgetLog();

    // No properties: 0, logged as 23124.
    EXPECT_EQ(firstOpenTimestamp(), 0);
    EXPECT_TRUE(logged(23124));

    setProperty("_sno", 1'700'000'300);
    setProperty("_lte", 1'700'000'200);
    // Without "_fot", the earliest of 300 and 200 past the base: 200.
    EXPECT_EQ(firstOpenTimestamp(), 1'700'000'200);

    setProperty("_fot", 1'700'000'500);
    // "_fot" wins even though it is later than both.
    EXPECT_EQ(firstOpenTimestamp(), 1'700'000'500);

    // With the table renamed the read fails: 0, logged as 23123; the table is restored afterwards
    // for the rest of the test's teardown.
    sql("ALTER TABLE user_attributes RENAME TO user_attributes_away;");
    forgetLog();
    EXPECT_EQ(firstOpenTimestamp(), 0);
    EXPECT_TRUE(logged(23123));
    sql("ALTER TABLE user_attributes_away RENAME TO user_attributes;");
}

// The screen-view reporter reads the session reporter off the worker queue
// while a reset replaces it there.
TEST_F(UploadTest, AResetReplacesTheSessionReporterWhileAnotherThreadReadsIt) {
    start();
    const auto before = controller().sessionReporter();
    ASSERT_NE(before, nullptr);
    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Reads as fast as it can until the reset is done.
        while (!done.load()) {
            (void)controller().sessionReporter();
            reading.store(true);
        }
    });
    // Waits for a first read so the reset overlaps the reader.
    while (!reading.load()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(controller().resetAnalyticsDataWithAppInstanceID(std::string("NEWID")));
    done.store(true);
    reader.join();
    const auto after = controller().sessionReporter();
    ASSERT_NE(after, nullptr);
    // The reset leaves a reporter, and a different one from before.
    EXPECT_NE(after, before);
}

TEST_F(UploadTest, ThePurchaseFilterPassesEachNewPurchaseOnce) {
    start();
    const auto purchase = [](platform::PaymentTransactionState state, std::string identifier) {
        platform::PaymentTransaction transaction;
        transaction.state = state;
        transaction.productIdentifier = "gold";
        transaction.transactionIdentifier = std::move(identifier);
        return transaction;
    };
    using State = platform::PaymentTransactionState;
    // Purchased 1, restored 2, failed 3, purchased 1 again and purchased 4: only 1 and 4 pass, the
    // restored and failed ones are left out and the repeated 1 passes once.
    const std::vector<platform::PaymentTransaction> transactions{
        purchase(State::purchased, "1000000001"), purchase(State::restored, "1000000002"),
        purchase(State::failed, "1000000003"), purchase(State::purchased, "1000000001"),
        purchase(State::purchased, "1000000004")};
    std::promise<std::vector<platform::PaymentTransaction>> filtered;
    // The result comes through a callback, handed to the test through the promise.
    controller().filterPurchaseTransactions(
        transactions, [&](std::vector<platform::PaymentTransaction> result) { filtered.set_value(std::move(result)); });
    auto future = filtered.get_future();
    ASSERT_TRUE(platform::testing::readyWhileWorking(future));
    const auto result = future.get();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].transactionIdentifier, "1000000001");
    EXPECT_EQ(result[1].transactionIdentifier, "1000000004");
    EXPECT_TRUE(logged(23141));
}

// The kit's own bundle of 1,000 events of 25 small parameters each (about
// 238 KB) is stored, read back whole and uploaded under a batch size the
// remote settings allow, then deleted only once the service took it.
TEST_F(UploadTest, ABundleOfAThousandEventsOfSmallParametersIsUploadedWhole) {
    start();
    // A 10 MiB batch size so the bundle of over 200,000 bytes fits one batch.
    setConfiguration("settings { name: \"measurement.upload.max_batch_size\" value: \"10485760\" }");
    MSRPBMeasurementBundle made = bundle("unused", now());
    std::vector<MSRPBEventParam> parameters;
    for (int index = 0; index < 25; ++index) {
        MSRPBEventParam parameter;
        NanoMessageSetString(parameter, 0, "p" + std::to_string(index));
        NanoMessageSetInt64(parameter, 2, index);
        parameters.push_back(parameter);
    }
    std::vector<MSRPBEvent> events;
    for (int index = 0; index < 1000; ++index) {
        MSRPBEvent event;
        NanoMessageSetString(event, kEventNameSlot, "e" + std::to_string(index));
        NanoMessageSetInt64(event, 2, 1'700'000'000'000 + index);
        NanoMessageSetArray(event, 0, parameters);
        events.push_back(event);
    }
    NanoMessageSetArray(made, kEventsSlot, events);
    ASSERT_GT(made.protoBuffer()->size(), 200'000u);
    onWorkerQueue([&] { ASSERT_TRUE(database().insertBundle(made, false)); });
    // The first post is refused, the second taken.
    script("/a", {{500, {}, ""}, {200, {}, ""}});
    upload();
    EXPECT_EQ(queueCount(), "1\n") << "a refused batch keeps its bundle";
    upload();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    for (const RecordedRequest& request : sent) {
        const std::string batch = decodedBatch(request);
        std::size_t parameterCount = 0;
        for (auto at = batch.find("params {"); at != std::string::npos; at = batch.find("params {", at + 1)) {
            ++parameterCount;
        }
        // Each post carries all 25,000 parameters: the refused bundle is sent again whole.
        EXPECT_EQ(parameterCount, 25'000u);
        EXPECT_THAT(batch, HasSubstr("\"e999\""));
    }
    // The bundle is never handled as an undecodable row, which the fault tests below log as 23240.
    EXPECT_FALSE(logged(23240));
    EXPECT_EQ(queueCount(), "0\n");
}

// A bundling run that reached its time bound gives the worker queue back:
// the upload posts the bundles made so far, and a block of its own bundles
// the rest without waiting for the next upload time (the test clock stands
// still). The CPU clock moves on 100 ms at each reading while the upload
// starts.
TEST_F(UploadTest, BundlingPastItsTimeBoundGoesOnInABlockOfItsOwn) {
    start();
    constexpr int kEvents = 12;
    onWorkerQueue([&] {
        MSRPBMeasurementBundle metadata;
        // A metadata row, and raw events tied to it by the digest of its bytes.
        NanoMessageSetInt32(metadata, 0, 1);
        NanoMessageSetString(metadata, kAppIDSlot, kAppID);
        ASSERT_TRUE(database().insertIfNotExistsRawEventMetadata(metadata));
        const auto bytes = metadata.protoBuffer();
        ASSERT_TRUE(bytes);
        const std::int64_t fingerprint = msr_64LSBMD5(std::span<const std::uint8_t>(*bytes));
        for (int index = 0; index < kEvents; ++index) {
            auto event = MSREvent::initWithOrigin("app", false, "tap_" + std::to_string(index), now(), 0, {});
            ASSERT_TRUE(event);
            ASSERT_TRUE(database().insertRawEvent(*event, fingerprint, false));
        }
    });
    onWorkerQueue([&] {
        // A 350 ms bound with the clock moving 100 ms at each reading makes bundling stop partway;
        // the clock object lives only for this block.
        controller().bundler().setRunTimeBound(std::chrono::milliseconds(350));
        const TickingCPUClock clock(std::chrono::milliseconds(100));
        controller().uploader().uploadData();
    });
    waitUntilIdle();
    // Waits for the follow-on block to bundle the rest, then for its upload.
    ASSERT_TRUE(eventually([&] { return sql("SELECT COUNT(*) FROM raw_events;") == "0\n"; }));
    waitUntilIdle();
    const auto sent = posts();
    ASSERT_FALSE(sent.empty());
    const std::string first = decodedBatch(sent[0]);
    EXPECT_THAT(first, HasSubstr("\"tap_0\""));
    // The first batch holds the first event and not the last.
    EXPECT_THAT(first, Not(HasSubstr("\"tap_11\"")));
    // Every event is sent, once, in a later batch or still queued.
    std::string all;
    for (const RecordedRequest& request : sent) {
        all += decodedBatch(request);
    }
    const bool queued = queueCount() != "0\n";
    // Every event is in some post or may still be queued, and none appears twice across the posts.
    for (int index = 0; index < kEvents; ++index) {
        const std::string name = "\"tap_" + std::to_string(index) + "\"";
        const auto found = all.find(name);
        EXPECT_TRUE(queued || found != std::string::npos) << name;
        EXPECT_EQ(all.find(name, found == std::string::npos ? 0 : found + 1), std::string::npos) << name;
    }
}

// ---- Faults

TEST_F(UploadTest, UndecodableQueueRowsAreDeletedBeforeTheBatch) {
    start();
    queueBundles(1);
    // Row ID 0, ahead of the valid bundle, with bytes that decode to no bundle.
    sql("INSERT INTO queue (rowid, bundle_end_timestamp, data, is_realtime, retry_count) "
        "VALUES (0, 1, X'00010203', 0, 0);");
    upload();
    // The bad row is deleted and logged as 23240, and the valid bundle still goes.
    EXPECT_TRUE(logged(23240));
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
}

// A small stored row that expands to a bundle larger than any batch may be
// (64 KB of gzip can hold 64 MB) is refused and deleted; the bundles behind it
// go in the same upload.
TEST_F(UploadTest, ARowExpandingPastTheLargestBatchIsDeletedAndTheOthersGo) {
    start();
    MSRPBMeasurementBundle planted = bundle("planted", now());
    MSRPBEvent event;
    NanoMessageSetString(event, kEventNameSlot, std::string(1000, 'p'));
    // One event more than the largest queued bundle size allows, counting a 1,000-byte name each.
    NanoMessageSetArray(planted, kEventsSlot, std::vector<MSRPBEvent>(kMSRMaximumQueuedBundleSize / 1000 + 1, event));
    const auto zipped = kit::lmu_dataByGzippingData(*planted.protoBuffer());
    ASSERT_TRUE(zipped && *zipped);
    // Compressed it stays under 64 KiB.
    ASSERT_LT((*zipped)->size(), std::size_t{64} << 10);
    onWorkerQueue([&] {
        // Written straight into the queue table as gzip bytes.
        ASSERT_TRUE(database().sqliteStore().upsertRecord(
            {{"data", platform::Value(**zipped)}, {"bundle_end_timestamp", platform::Value(now())}}, "queue"));
    });
    queueBundles(3);
    upload();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    const std::string batch = decodedBatch(sent[0]);
    EXPECT_THAT(batch, HasSubstr("\"e2\""));
    // The planted row is not in the batch, and the bundles behind it are.
    EXPECT_THAT(batch, Not(HasSubstr("ppp")));
    EXPECT_TRUE(logged(23240));
    EXPECT_EQ(queueCount(), "0\n");
}

TEST_F(UploadTest, UndecodableQueueRowsThatStayAreLoggedWithTheirOwnCode) {
    start();
    sql("INSERT INTO queue (rowid, bundle_end_timestamp, data, is_realtime, retry_count) "
        "VALUES (0, 1, X'00010203', 0, 0);");
    runPlantedTriggers();
    // Every deletion from the queue is aborted, so the bad row stays: it is logged as 23245, not
    // 23240.
    sql("CREATE TRIGGER keep BEFORE DELETE ON queue BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    forgetLog();
    upload();
    services().monitor().waitUntilIdle();
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 23245), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 23240), codes.end());
    EXPECT_EQ(queueCount(), "1\n");
}

TEST_F(UploadTest, AFirstBundleWithoutAppIDIsDeletedAndNothingIsPosted) {
    start();
    queueBundles(1);
    MSRPBMeasurementBundle noAppID = bundle("orphan", now());
    // Clears the app ID of the bundle planted first.
    NanoMessageSetString(noAppID, kAppIDSlot, std::nullopt);
    const auto gzipped = kit::lmu_dataByGzippingData(*noAppID.protoBuffer());
    ASSERT_TRUE(gzipped && *gzipped);
    std::string hex;
    // Hex for SQLite's blob literal.
    for (const std::uint8_t byte : **gzipped) {
        static constexpr char digits[] = "0123456789ABCDEF";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // Row ID 0 puts it ahead of the valid bundle.
    sql("INSERT INTO queue (rowid, bundle_end_timestamp, data, is_realtime, retry_count) VALUES (0, 1, X'" + hex +
        "', 0, 0);");
    onWorkerQueue([&] { controller().uploader().uploadData(); });
    waitUntilIdle();
    // The first upload deletes the orphan, logs 23046 and posts nothing, leaving the valid bundle
    // queued.
    EXPECT_TRUE(logged(23046));
    EXPECT_EQ(posts().size(), 0u);
    EXPECT_EQ(queueCount(), "1\n");
    // The next upload sends the valid bundle.
    upload();
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
}

TEST_F(UploadTest, AcceptedBundlesAreNeverPostedAgainAfterAFailedDelete) {
    start();
    queueBundles(2);
    runPlantedTriggers();
    // Deletions from the queue fail from here on.
    sql("CREATE TRIGGER keep BEFORE DELETE ON queue BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // The service takes the batch but its deletion fails, logged as 23045.
    upload();
    EXPECT_TRUE(logged(23045));
    ASSERT_EQ(posts().size(), 1u);

    // A wall-clock change neither ends nor stretches the suspension.
    clock().setNow(clock().now() + std::chrono::hours(24 * 30));
    onWorkerQueue([&] { controller().updateSchedule(); });
    // A month of wall clock later uploads stay suspended, logged as 23023, and no second post goes
    // out.
    EXPECT_TRUE(logged(23023));
    upload();
    EXPECT_EQ(posts().size(), 1u);

    // Past the suspension (on uptime), the deletion still failing: nothing
    // is posted, and uploads are suspended again.
    clock().advance(std::chrono::seconds(3601));
    onWorkerQueue([&] { controller().updateSchedule(); });
    forgetLog();
    upload();
    // The still-failing deletion logs 23241 and posts nothing; both bundles stay.
    EXPECT_TRUE(logged(23241));
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "2\n");

    // Once the deletion works, the accepted bundles go without a second post.
    sql("DROP TRIGGER keep;");
    clock().advance(std::chrono::seconds(3601));
    onWorkerQueue([&] { controller().updateSchedule(); });
    upload();
    // Still one post: the accepted bundles are deleted without being sent again.
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(queueCount(), "0\n");
}

// A store write that changed less than it meant, with no error from SQLite
// (a trigger's RAISE(IGNORE), a row deleted behind its insert), is a fault
// of the store: logged, and never taken as done. Nothing the service took
// is posted again, at once or after the suspension, and no event is lost
// without a line.
struct StoreWriteFaultCase {
    const char* name;
    const char* trigger;
    bool throughBundling;     // events logged as raw events; else one queued bundle of them
    std::size_t largestBody;  // the service refuses larger batches (413); 0: none
    std::int64_t code;        // the line that tells of it
};

class StoreWriteFaultTest : public UploadTest, public ::testing::WithParamInterface<StoreWriteFaultCase> {};

TEST_P(StoreWriteFaultTest, NothingIsAcceptedTwiceAndNothingLostWithoutALine) {
    const StoreWriteFaultCase& row = GetParam();
    AnswerLog answers;
    // The answer is 413 only when the row sets a largest body and the batch exceeds it.
    server_.respond("/a", [&](const RecordedRequest& request) {
        const int status = row.largestBody != 0 && request.body.size() > row.largestBody ? 413 : 200;
        answers.record(status);
        return ScriptedResponse{status, {{"Connection", "close"}}, ""};
    });
    start();
    runPlantedTriggers();
    // Creating the trigger prints nothing.
    ASSERT_EQ(sql(row.trigger), "");
    services().drainConsole();
    constexpr int kEvents = 8;
    std::vector<std::string> names;
    for (int index = 0; index < kEvents; ++index) {
        names.push_back("ev_" + std::to_string(index));
    }
    if (row.throughBundling) {
        for (const std::string& name : names) {
            const auto event = MSREvent::initWithOrigin("app", true, name, now(), 0, {});
            ASSERT_TRUE(event);
            controller().eventEntry().logEvent(*event);
        }
        // An empty block so the logged events have reached the store before the upload.
        onWorkerQueue([] {});
    } else {
        MSRPBMeasurementBundle made = bundle("unused", now());
        std::vector<MSRPBEvent> events;
        for (const std::string& name : names) {
            MSRPBEvent event;
            // 1,000 bytes of padding per event, so the bundle passes the 6,000-byte limit of the
            // row that sets one and goes in halves.
            NanoMessageSetString(event, kEventNameSlot, name + std::string(1000, 'x'));
            events.push_back(event);
        }
        NanoMessageSetArray(made, kEventsSlot, events);
        onWorkerQueue([&] { ASSERT_TRUE(database().insertBundle(made, false)); });
    }
    upload();
    // Past the suspension a failed deletion brings, the store still at fault.
    clock().advance(std::chrono::seconds(3601));
    onWorkerQueue([&] { controller().updateSchedule(); });
    upload();

    const auto sent = posts();
    const std::vector<int> answered = answers.statuses();
    ASSERT_EQ(sent.size(), answered.size());
    std::map<std::string, int> accepted;
    for (std::size_t index = 0; index < sent.size(); ++index) {
        // Only batches answered 200 count as accepted.
        if (answered[index] == 200) {
            for (std::string name : batchEventNames(decodedBatch(sent[index]))) {
                name.erase(name.find_last_not_of('x') + 1);
                ++accepted[name];
            }
        }
    }
    for (const auto& [name, times] : accepted) {
        EXPECT_EQ(times, 1) << name << " accepted " << times << " times in " << sent.size() << " posts";
    }
    std::vector<ConsoleLine> lines = services().drainConsole();
    std::erase_if(lines, [&](const ConsoleLine& line) { return line.code != row.code; });
    ASSERT_FALSE(lines.empty()) << "no line " << row.code;
    EXPECT_THAT(lines.front().message, HasSubstr("Database operation"));
    // What was not accepted is still stored, or its loss was the line's.
    if (row.code != 23071) {
        // Two counts in one shell call; "0\n0\n" would mean nothing is left in either table.
        const std::string left = sql("SELECT count(*) FROM raw_events; SELECT count(*) FROM queue;");
        EXPECT_NE(left, "0\n0\n") << "events neither accepted nor kept";
    }
}

// Each row plants one trigger on the queue or raw events and names the code its fault must log.
INSTANTIATE_TEST_SUITE_P(
    PlantedTriggers, StoreWriteFaultTest,
    ::testing::Values(
        StoreWriteFaultCase{"QueueDeletionIgnored",
                            "CREATE TRIGGER keep BEFORE DELETE ON queue BEGIN SELECT RAISE(IGNORE); END;", false, 0,
                            23122},
        StoreWriteFaultCase{"QueueUpdateIgnoredWhileABundleGoesInHalves",
                            "CREATE TRIGGER keep BEFORE UPDATE ON queue BEGIN SELECT RAISE(IGNORE); END;", false, 6000,
                            23122},
        StoreWriteFaultCase{"RawEventDeletionIgnored",
                            "CREATE TRIGGER keep BEFORE DELETE ON raw_events BEGIN SELECT RAISE(IGNORE); END;", true, 0,
                            23119},
        StoreWriteFaultCase{"QueueRowDeletedAsInserted",
                            "CREATE TRIGGER drop_new AFTER INSERT ON queue BEGIN DELETE FROM queue WHERE rowid = "
                            "NEW.rowid; END;",
                            true, 0, 23115},
        StoreWriteFaultCase{"RawEventDeletedAsInserted",
                            "CREATE TRIGGER drop_new AFTER INSERT ON raw_events BEGIN DELETE FROM raw_events WHERE "
                            "rowid = NEW.rowid; END;",
                            true, 0, 23071}),
    [](const ::testing::TestParamInfo<StoreWriteFaultCase>& row) { return std::string(row.param.name); });

// ---- Uploaded bytes

// A fixed store turned into bundles and posted: the batch the service gets,
// as protoc reads it with our schema, and the rows left behind are held
// against the fixtures in golden/; the batch's bytes are protoc's own
// encoding of its fixture. STUBFORGE_WRITE_GOLDEN=1 writes the fixtures
// instead.
TEST_F(UploadTest, AFixedStoreUploadsTheGoldenBatchAndLeavesTheGoldenRows) {
    start();
    MSRPBMeasurementBundle metadata;
    NanoMessageSetInt32(metadata, 0, 1);
    NanoMessageSetString(metadata, 8, "linux");
    NanoMessageSetString(metadata, kAppIDSlot, kAppID);
    // Slot 40 set so the metadata, and thus the batch, is fixed.
    NanoMessageSetString(metadata, 40, "G111");
    const auto encoded = metadata.protoBuffer();
    ASSERT_TRUE(encoded);
    const std::int64_t fingerprint = msr_64LSBMD5(std::span<const std::uint8_t>(*encoded));
    struct Row {
        const char* name;
        double secondsAgo;
        MSRObjectDictionary parameters;
        bool realtime;
    };
    using platform::Value;
    // Rows dated seconds back from now; names starting with "_" are logged with false as the
    // second argument, the others with true.
    const std::vector<Row> rows{
        {"_s", 5000, {{"_sid", Value(std::int64_t{1699995000})}, {"_sno", Value(std::int64_t{1})}}, false},
        {"_e", 4990, {{"_et", Value(std::int64_t{1500})}}, false},
        {"generate_click", 4980, {{"file_type", Value("pdf")}, {"count", Value(std::int64_t{3})}}, true},
        {"generate_click", 4970, {{"file_type", Value("csv")}, {"price", Value(1.25)}}, false},
        {"_e", 1000, {{"_et", Value(std::int64_t{800})}, {"_fr", Value(std::int64_t{1})}}, false},
        {"generate_click", 990, {{"file_type", Value("txt")}}, false},
    };
    onWorkerQueue([&] {
        // The one field a fresh store makes at random.
        persisted().setAppInstanceID(std::string("0123456789ABCDEF0123456789ABCDEF"));
        ASSERT_TRUE(database().insertIfNotExistsRawEventMetadata(metadata));
        for (const Row& row : rows) {
            const auto event = MSREvent::initWithOrigin("app", row.name[0] != '_', row.name, now() - row.secondsAgo, 0,
                                                        row.parameters);
            ASSERT_TRUE(event);
            ASSERT_TRUE(database().insertRawEvent(*event, fingerprint, row.realtime));
        }
    });
    upload();
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    // The whole store as the shell dumps it.
    const std::string store = sql(".dump");

    const std::filesystem::path folder = UPLOAD_GOLDEN_DIR;
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream input(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), {});
    };
    const std::string batch = decodedBatch(sent[0]);
    // In writing mode the fixtures are replaced and the test is skipped, not checked.
    if (const char* write = std::getenv("STUBFORGE_WRITE_GOLDEN"); write != nullptr && std::string_view(write) == "1") {
        std::ofstream(folder / "upload-batch.txtpb", std::ios::binary) << batch;
        std::ofstream(folder / "upload-store.sql", std::ios::binary) << store;
        GTEST_SKIP() << "fixtures written to " << folder;
    }
    const std::string fixture = read(folder / "upload-batch.txtpb");
    EXPECT_EQ(batch, fixture);
    const Bytes protocBytes = protocEncode("MeasurementBatch", fixture, tempFolder());
    // The raw bytes must equal protoc's encoding of the fixture, so field order and encoding are
    // checked as well as content.
    EXPECT_TRUE(Bytes(sent[0].body.begin(), sent[0].body.end()) == protocBytes) << "the batch's bytes are not protoc's";
    EXPECT_EQ(store, read(folder / "upload-store.sql"));
}

// ---- Every event once, against a hostile service

// Raw events through bundling and upload to a service that refuses batches
// of more than 40 events and, even alone, one event (413), and answers the
// batches it takes with bodies past the reply cap: a plain 100,000 bytes,
// or gzip expanding to 50 MiB. A row larger than a batch comes first. Every
// batch the service took is decoded by protoc: each event arrives once,
// but the one refused on its own, which is dropped with a warning naming it.
TEST_F(UploadTest, EveryEventArrivesOnceThroughAHostileService) {
    constexpr std::size_t kMostEvents = 40;
    const auto expanding = kit::lmu_dataByGzippingData(std::vector<std::uint8_t>(std::size_t{50} << 20, 'z'));
    ASSERT_TRUE(expanding && *expanding);
    const std::string expandingBody((*expanding)->begin(), (*expanding)->end());
    AnswerLog answers;
    server_.respond("/a", [&](const RecordedRequest& request) {
        std::size_t events = 0;
        // Counts "ev_" in the body to judge how many events it holds; "ev_refused" counts too.
        for (auto at = request.body.find("ev_"); at != std::string::npos; at = request.body.find("ev_", at + 1)) {
            ++events;
        }
        const bool refused = events > kMostEvents || request.body.find("ev_refused") != std::string::npos;
        const std::size_t answered = answers.record(refused ? 413 : 200);
        if (refused) {
            return ScriptedResponse{413, {{"Connection", "close"}}, ""};
        }
        // Alternates the accepted bodies by answer number, refusals included: even answers get
        // 100,000 plain bytes, odd ones the gzip body.
        return answered % 2 == 0
                   ? ScriptedResponse{200, {{"Connection", "close"}}, std::string(100000, 'b')}
                   : ScriptedResponse{200, {{"Connection", "close"}, {"Content-Encoding", "gzip"}}, expandingBody};
    });
    start();

    MSRPBMeasurementBundle metadata;
    NanoMessageSetInt32(metadata, 0, 1);
    NanoMessageSetString(metadata, 8, "linux");
    NanoMessageSetString(metadata, kAppIDSlot, kAppID);
    const auto encoded = metadata.protoBuffer();
    ASSERT_TRUE(encoded);
    const std::int64_t fingerprint = msr_64LSBMD5(std::span<const std::uint8_t>(*encoded));
    // Three hours of 100 events each, so three bundles; the large row first.
    const double firstHour = (std::floor(now() / 3600) - 3) * 3600;
    const Bytes large = rawEventRowData(600, static_cast<std::int64_t>(firstHour * 1000), tempFolder());
    // 600 items of about 110 bytes put the planted row over 65,536 bytes.
    ASSERT_GT(large.size(), 65536U);
    // The planted row's own event must arrive too.
    std::vector<std::string> expected{"view_item_list"};
    onWorkerQueue([&] {
        ASSERT_TRUE(database().insertIfNotExistsRawEventMetadata(metadata));
        ASSERT_TRUE(database().sqliteStore().upsertRecord({{"name", platform::Value("view_item_list")},
                                                           {"timestamp", platform::Value(firstHour)},
                                                           {"metadata_fingerprint", platform::Value(fingerprint)},
                                                           {"data", platform::Value(large)},
                                                           {"is_realtime", platform::Value(0)}},
                                                          "raw_events"));
        for (int hour = 0; hour < 3; ++hour) {
            for (int index = 0; index < 100; ++index) {
                // Event 37 of the second hour is the one refused even alone.
                const bool refused = hour == 1 && index == 37;
                const std::string name =
                    refused ? "ev_refused" : "ev_" + std::to_string(hour) + "_" + std::to_string(index);
                const auto event = MSREvent::initWithOrigin("app", true, name, firstHour + hour * 3600 + 1 + index, 0,
                                                            {{"n", platform::Value(std::int64_t{index})}});
                ASSERT_TRUE(event);
                ASSERT_TRUE(database().insertRawEvent(*event, fingerprint, false));
                if (!refused) {
                    expected.push_back(name);
                }
            }
        }
    });
    forgetLog();
    services().drainConsole();
    upload();

    const auto sent = posts();
    const std::vector<int> answered = answers.statuses();
    ASSERT_EQ(sent.size(), answered.size());
    std::vector<std::string> arrived;
    for (std::size_t index = 0; index < sent.size(); ++index) {
        if (answered[index] == 200) {
            const auto names = batchEventNames(decodedBatch(sent[index]));
            EXPECT_FALSE(names.empty());
            arrived.insert(arrived.end(), names.begin(), names.end());
        }
    }
    std::sort(arrived.begin(), arrived.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arrived, expected);
    // At least one batch was refused along the way.
    EXPECT_NE(std::count(answered.begin(), answered.end(), 413), 0);
    std::vector<ConsoleLine> warnings = services().drainConsole();
    std::erase_if(warnings, [](const ConsoleLine& line) { return line.code != 23243; });
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, 4);
    EXPECT_THAT(warnings[0].message, HasSubstr("ev_refused"));
    EXPECT_EQ(queueCount(), "0\n");
    // Neither table keeps anything once the upload is done.
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "0\n");
}

// Raw rows that would take more to read than their size allows come first in
// line: one of 60,000 small parameters of distinct names (about 750 KB, some
// 40 MB once made into an event) and one longer than a raw event is read.
// Each is refused with its line before it is made, goes with its run, and the
// events behind it are bundled and uploaded.
TEST_F(UploadTest, RawRowsTooCostlyToReadGoWithALineAndTheRowsBehindUpload) {
    start();
    MSRPBMeasurementBundle metadata;
    NanoMessageSetInt32(metadata, 0, 1);
    NanoMessageSetString(metadata, kAppIDSlot, kAppID);
    const auto encoded = metadata.protoBuffer();
    ASSERT_TRUE(encoded);
    const std::int64_t fingerprint = msr_64LSBMD5(std::span<const std::uint8_t>(*encoded));
    // A length-delimited field: its tag, its length and its bytes.
    const auto field = [](std::uint8_t tag, const Bytes& content) {
        Bytes bytes{tag};
        for (std::size_t length = content.size();; length >>= 7) {
            bytes.push_back(static_cast<std::uint8_t>((length & 0x7F) | (length >= 0x80 ? 0x80 : 0)));
            if (length < 0x80) {
                break;
            }
        }
        bytes.insert(bytes.end(), content.begin(), content.end());
        return bytes;
    };
    // A parameter: a nested message of its name field followed by the value's bytes.
    const auto parameter = [&](const std::string& name, const Bytes& value) {
        Bytes fields = field(0x0A, Bytes(name.begin(), name.end()));
        fields.insert(fields.end(), value.begin(), value.end());
        return field(0x0A, fields);
    };
    const Bytes origin = parameter("_o", field(0x12, {'a', 'p', 'p'}));
    Bytes manyParameters = origin;
    for (int index = 0; index < 60'000; ++index) {
        // Field 3 as a varint of 1.
        const Bytes one = parameter("p" + std::to_string(index), {0x18, 0x01});
        manyParameters.insert(manyParameters.end(), one.begin(), one.end());
    }
    Bytes longText = origin;
    // A text of exactly kMSRMaximumRawEventSize bytes, so the row with its framing is longer than
    // that.
    const Bytes text = parameter("long", field(0x12, Bytes(kMSRMaximumRawEventSize, 't')));
    longText.insert(longText.end(), text.begin(), text.end());
    const double firstTime = now() - 60;
    onWorkerQueue([&] {
        ASSERT_TRUE(database().insertIfNotExistsRawEventMetadata(metadata));
        // Both planted rows are dated first, the three events behind them one second apart after.
        for (const Bytes* planted : {&manyParameters, &longText}) {
            ASSERT_TRUE(database().sqliteStore().upsertRecord({{"name", platform::Value("planted")},
                                                               {"timestamp", platform::Value(firstTime)},
                                                               {"metadata_fingerprint", platform::Value(fingerprint)},
                                                               {"data", platform::Value(*planted)},
                                                               {"is_realtime", platform::Value(0)}},
                                                              "raw_events"));
        }
        for (int index = 0; index < 3; ++index) {
            const auto event =
                MSREvent::initWithOrigin("app", true, "behind_" + std::to_string(index), firstTime + 1 + index, 0, {});
            ASSERT_TRUE(event);
            ASSERT_TRUE(database().insertRawEvent(*event, fingerprint, false));
        }
    });
    forgetLog();
    upload();
    // The refused rows are logged as 12062.
    EXPECT_TRUE(logged(12062));
    std::vector<std::string> arrived;
    for (const RecordedRequest& request : posts()) {
        const auto names = batchEventNames(decodedBatch(request));
        arrived.insert(arrived.end(), names.begin(), names.end());
    }
    // Only the three events behind arrive, in order.
    EXPECT_EQ(arrived, (std::vector<std::string>{"behind_0", "behind_1", "behind_2"}));
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "0\n");
    EXPECT_EQ(queueCount(), "0\n");
}

// ---- Logger delegate

TEST_F(UploadTest, NetworkLogLevelsMapToMonitorLevels) {
    start();
    // Network levels 3, 4, 5, 6 and 7 give 1, 4, 3, 6 and 7; out-of-range levels 1 and 9 give 3.
    const std::pair<int, int> cases[] = {{3, 1}, {4, 4}, {5, 3}, {6, 6}, {7, 7}, {1, 3}, {9, 3}};
    forgetLog();
    for (const auto& [networkLevel, monitorLevel] : cases) {
        SCOPED_TRACE(networkLevel);
        // A context string gives the line one context entry.
        controller().LMUNetwork_logWithLevel(networkLevel, 900123, "line", std::optional<std::string>("context"));
        services().monitor().waitUntilIdle();
        auto lines = services().drainLines();
        std::erase_if(lines, [](const RecordingServices::Line& line) { return line.code != 900123; });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].code, 900123);
        EXPECT_EQ(lines[0].level, monitorLevel);
        EXPECT_EQ(lines[0].contextCount, 1u);
    }
    // No context gives none.
    controller().LMUNetwork_logWithLevel(7, 900124, "line", std::optional<std::string>());
    services().monitor().waitUntilIdle();
    auto lines = services().drainLines();
    std::erase_if(lines, [](const RecordingServices::Line& line) { return line.code != 900124; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].contextCount, 0u);
}

}  // namespace
}  // namespace kit::measurement::testing
