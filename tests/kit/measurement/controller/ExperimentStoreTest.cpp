// The snapshot store, read back with the sqlite3 shell, and the start of
// the task manager over what it holds.

#include "ExperimentTestSupport.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include <sqlite3.h>

#include <memory>

namespace kit::measurement::testing {
namespace {

// A fixed time in seconds; the rows below print it and its offsets as sqlite REAL text, so kNow +
// 5 shows as 1800000005.0.
constexpr double kNow = 1800000000;

// Builds a snapshot for sdkName with one experiment per ID, each holding a single flag named flag
// whose value is that ID; the creation result is dereferenced, so it must succeed.
MSRESnapshot snapshotWith(std::string_view sdkName, const std::vector<std::int64_t>& experimentIDs, double timestamp) {
    std::vector<MSREExperiment> experiments;
    for (const std::int64_t identifier : experimentIDs) {
        auto flag = MSRFlagProtoWithNameValue(platform::Value("flag"), platform::Value(identifier));
        experiments.emplace_back(identifier, std::vector<MSRPBFlag>{*flag});
    }
    return *MSRESnapshot::initWithSDKName(sdkName, experiments, timestamp);
}

class ExperimentStoreTest : public ExperimentTest {
protected:
    // These tests open the store file experiments.sql under root() themselves.
    std::filesystem::path path() { return root() / "experiments.sql"; }
    std::unique_ptr<MSREDatabase> open() {
        auto database = MSREDatabase::initWithPath(path());
        EXPECT_NE(database, nullptr);
        return database;
    }
    // quote() prints a NULL manually_activated as NULL and 0 or 1 as digits, which tells the
    // activated table's rows from the pending ones; sorting by sdk_name fixes the order.
    std::vector<std::string> rows(std::string_view table) {
        return sqliteRows(path(), "SELECT sdk_name, timestamp, quote(manually_activated) FROM " + std::string(table) +
                                      " ORDER BY sdk_name");
    }
    // Reads the snapshot stored for sdkName in table and returns its experiment IDs.
    std::vector<int> stored(std::string_view table, std::string_view sdkName = kSDK) {
        return experimentIDsIn(storedSnapshotText(path(), table, sdkName, root()));
    }
};

// Activating {0, 7, 9} at kNow + 5 puts experiment 0 in the launched table and 7 and 9 in the
// activated one. The activated row takes the activation time rather than the snapshot's, and the
// pending row is removed.
TEST_F(ExperimentStoreTest, ActivationSplitsLaunchedFromActivatedAndDropsThePendingRow) {
    auto database = open();
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshotWith(kSDK, {0, 7, 9}, kNow)}));
    ASSERT_TRUE(database->activateSnapshot(snapshotWith(kSDK, {0, 7, 9}, kNow), kNow + 5));
    EXPECT_EQ(stored(kMSRELaunchedSnapshotTable), std::vector<int>{0});
    EXPECT_EQ(stored(kMSREActivatedSnapshotTable), (std::vector<int>{7, 9}));
    EXPECT_EQ(rows(kMSREActivatedSnapshotTable), std::vector<std::string>{"app_measurement|1800000005.0|NULL"});
    EXPECT_TRUE(rows(kMSREPendingSnapshotTable).empty());

    // A pending row newer than the activation stays.
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshotWith(kSDK, {7}, kNow + 100)}));
    // The pending row is stamped kNow + 100, after this activation at kNow + 50, so it stays.
    ASSERT_TRUE(database->activateSnapshot(snapshotWith(kSDK, {0, 7, 9}, kNow), kNow + 50));
    EXPECT_EQ(rows(kMSREPendingSnapshotTable), std::vector<std::string>{"app_measurement|1800000100.0|0"});
}

// Experiment 0 alone fills the launched table and leaves no activated row at all.
TEST_F(ExperimentStoreTest, OnlyTheLaunchedExperimentWritesNoActivatedRow) {
    auto database = open();
    ASSERT_TRUE(database->activateSnapshot(snapshotWith(kSDK, {0}, kNow), kNow));
    EXPECT_EQ(stored(kMSRELaunchedSnapshotTable), std::vector<int>{0});
    EXPECT_TRUE(rows(kMSREActivatedSnapshotTable).empty());
}

// Only the automatic snapshot moves; the manual one stays pending with its flag 1.
TEST_F(ExperimentStoreTest, ManuallyActivatedRowsAreLeftForTheirSDK) {
    auto database = open();
    MSRESnapshot manual = snapshotWith("manual_sdk", {4}, kNow);
    manual.setManuallyActivated(true);
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots({manual, snapshotWith("automatic_sdk", {5}, kNow)}));
    ASSERT_TRUE(database->activatePendingSnapshotsAutomatically());
    EXPECT_EQ(rows(kMSREPendingSnapshotTable), std::vector<std::string>{"manual_sdk|1800000000.0|1"});
    EXPECT_EQ(rows(kMSREActivatedSnapshotTable), std::vector<std::string>{"automatic_sdk|1800000000.0|NULL"});
    EXPECT_EQ(stored(kMSREActivatedSnapshotTable, "automatic_sdk"), std::vector<int>{5});
}

TEST_F(ExperimentStoreTest, ActivatedRowsThreeDaysOldAreStale) {
    auto database = open();
    // The kept row's timestamp 1799740801 is kNow - kMSREStaleSnapshotAge + 1, so that age is
    // 259200 s, three days, and a row exactly that old is deleted.
    ASSERT_TRUE(database->activateSnapshot(snapshotWith("stale_sdk", {1}, 0), kNow - kMSREStaleSnapshotAge));
    ASSERT_TRUE(database->activateSnapshot(snapshotWith("fresh_sdk", {2}, 0), kNow - kMSREStaleSnapshotAge + 1));
    ASSERT_TRUE(database->deleteStaleActivatedSnapshots(kNow));
    EXPECT_EQ(rows(kMSREActivatedSnapshotTable), std::vector<std::string>{"fresh_sdk|1799740801.0|NULL"});
}

// The start deletes one undecodable row in each table, logs 820009 and 810008 but not 820008, and
// still activates the good pending snapshot.
TEST_F(ExperimentStoreTest, AnUnreadableRowIsDeletedAndTheStartCompletes) {
    // A good pending snapshot, activated automatically at start, beside a row
    // whose bytes are no snapshot in each table.
    {
        auto database = MSREDatabase::initWithPath(databasePath());
        ASSERT_NE(database, nullptr);
        ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshotWith(kSDK, {0, 7, 9}, kNow)}));
    }
    for (const std::string_view table :
         {kMSREPendingSnapshotTable, kMSREActivatedSnapshotTable, kMSRELaunchedSnapshotTable}) {
        // The broken rows go in straight through sqlite, after the store has made its tables.
        sqliteExecute(databasePath(), "INSERT INTO " + std::string(table) +
                                          " (sdk_name, snapshotProto, timestamp, manually_activated) "
                                          "VALUES ('broken_sdk', X'0AFFFFFF', 1800000000, 0)");
    }
    startManager(false);
    registerMeasurement();
    EXPECT_TRUE(services().logged(820009));
    EXPECT_FALSE(services().logged(820008));
    EXPECT_TRUE(services().logged(810008));
    // The good snapshot is not manual, so the start activates it on its own: 7 and 9 active, 0
    // launched.
    EXPECT_EQ(manager_->experimentIDs(), (std::vector<std::int64_t>{7, 9}));
    ASSERT_TRUE(manager_->launchedSnapshot(kSDK));
    for (const std::string_view table :
         {kMSREPendingSnapshotTable, kMSREActivatedSnapshotTable, kMSRELaunchedSnapshotTable}) {
        EXPECT_TRUE(sqliteRows(databasePath(), "SELECT * FROM " + std::string(table) + " WHERE sdk_name = 'broken_sdk'")
                        .empty())
            << table;
    }
}

// reset() leaves the pending table empty; closeAndDelete() then removes the file itself.
TEST_F(ExperimentStoreTest, ResetEmptiesTheStoreAndCloseAndDeleteRemovesIt) {
    auto database = open();
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshotWith(kSDK, {3}, kNow)}));
    ASSERT_TRUE(database->reset());
    EXPECT_TRUE(rows(kMSREPendingSnapshotTable).empty());
    database->closeAndDelete();
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// Tables that cannot be ensured for a cause that passes (here another
// writer holding the file while one of them has to be made anew) keep the
// file and its snapshots; the next launch makes the table and finds them.
TEST_F(ExperimentStoreTest, AFileWhoseTablesCannotBeEnsuredForNowIsKeptForTheNextLaunch) {
    {
        auto database = open();
        ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshotWith(kSDK, {3}, kNow)}));
    }
    // Dropping the launched table makes the next open create it anew.
    ASSERT_TRUE(sqliteRows(path(), "DROP TABLE " + std::string(kMSRELaunchedSnapshotTable)).empty());
    const std::vector<std::string> pending = rows(kMSREPendingSnapshotTable);
    ASSERT_EQ(pending.size(), 1u);
    for (int launch = 2; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        // The second launch meets the other writer.
        const bool locked = launch == 2;
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &writer), SQLITE_OK);
        // The unique_ptr closes the writer at the end of each pass, including the one left by
        // continue.
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeWriter(writer, sqlite3_close);
        if (locked) {
            // BEGIN IMMEDIATE holds the write lock, so the store cannot create the dropped table.
            ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        auto database = MSREDatabase::initWithPath(path());
        if (locked) {
            // The open fails while locked; after the rollback the file and its pending row are as
            // before.
            EXPECT_EQ(database, nullptr);
            ASSERT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_TRUE(std::filesystem::exists(path()));
            EXPECT_EQ(rows(kMSREPendingSnapshotTable), pending);
            continue;
        }
        ASSERT_NE(database, nullptr);
        // On the third launch the open succeeds, the pending snapshot with experiment 3 is still
        // there, and activation writes into the recreated launched table.
        const auto snapshots = database->fetchAllPendingSnapshots();
        ASSERT_TRUE(snapshots);
        ASSERT_EQ(snapshots->size(), 1u);
        EXPECT_EQ(stored(kMSREPendingSnapshotTable), std::vector<int>{3});
        EXPECT_TRUE(database->activateSnapshot(snapshotWith(kSDK, {0}, kNow), kNow + 1));
        EXPECT_EQ(stored(kMSRELaunchedSnapshotTable), std::vector<int>{0});
    }
}

// When the next fetch is due, from the last success S and failure F.
struct FetchTimeCase {
    // firstCall false means a call with (0, 0) comes before the checked one, so the task manager
    // is past its first computation.
    const char* name;
    bool firstCall;
    double sinceStart;  // the clock, seconds after the task manager began
    double success;     // 0: none; else seconds after the start
    double failure;     // 0: none; else seconds after the start
    double expected;    // seconds after the start; 0: too many attempts
};

// Each row gets a fresh clock at kStart and task manager, moves the clock by sinceStart, and asks
// for the next fetch time with the offsets made absolute.
TEST_F(ExperimentTest, NextFetchTimeTable) {
    constexpr double h = 3600;
    // Worked rows: a success at 2 h gives 6 h; a failure at 2000 s, past the 1800 s retry, gives
    // 5400 s; a failure at S + 15000, past S + 14400, gives S + 4 h + 1800; one at 113400 s leaves
    // nothing due.
    const std::vector<FetchTimeCase> cases{
        {"first start, nothing recorded", true, 0, 0, 0, 10},
        {"first start, success an hour ago", true, 5 * h, 4 * h, 0, 8 * h},
        {"first start, success four hours ago", true, 5 * h, 1 * h, 0, 5 * h + 10},
        {"first start, success an hour in the future", true, 5 * h, 6 * h, 0, 8 * h},
        {"success, no failure", false, 5 * h, 2 * h, 0, 6 * h},
        {"no success, failure 2000 s after the start", false, 2100, 0, 2000, 5400},
        {"success S, failure at S + 15000", false, 20000, 100, 15100, 100 + 4 * h + 1800},
        {"failure past the fifth retry", false, 60000, 0, 55800, 113400},
        {"failure at the sixth retry", false, 120000, 0, 113400, 0},
    };
    const double start = seconds(kStart);
    for (const FetchTimeCase& row : cases) {
        SCOPED_TRACE(row.name);
        platform::TestClock clock{kStart};
        MSRETaskManager::Environment environment;
        environment.clock = &clock;
        environment.endpoints = kit::Endpoints{};
        environment.persistedStorage = suite_;
        auto taskManager = MSRETaskManager::create(std::move(environment));
        clock.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(row.sinceStart)));
        const double success = row.success != 0 ? start + row.success : 0;
        const double failure = row.failure != 0 ? start + row.failure : 0;
        double answer = -1;
        // Both calls run synchronously on the task manager's worker queue.
        taskManager->dispatchSyncOnWorkerQueue([&] {
            if (!row.firstCall) {
                taskManager->fetchTimeFromLastSuccessfulTimestamp(0, 0);
            }
            answer = taskManager->fetchTimeFromLastSuccessfulTimestamp(success, failure);
        });
        // An expected 0 means no fetch, and the answer is then 0 rather than an absolute time.
        EXPECT_EQ(answer, row.expected != 0 ? start + row.expected : 0);
    }
}

// A 204 reply counts as a success, so the alarm after the fetch is the 4-hour one.
TEST_F(ExperimentTest, AnEarlierAlarmIsKeptAndALaterOneReplaced) {
    server_.script("/sdk-exp", {{204, {}, ""}});
    startManager();
    registerMeasurement();
    auto& taskManager = manager_->taskManager();
    ASSERT_EQ(taskManager.scheduledFetchTime(), kStart + 10s);
    // A success an hour ago would mean a fetch in 3 hours: the alarm due in 10 s stays.
    suite_->setDouble(seconds(kStart) - 3600, kMSRExperimentFetchSuccessTimestampKey);
    // Rescheduling reads the stored success timestamp: kStart - 3600 + 4 h is kStart + 3 h, later
    // than the standing alarm.
    taskManager.dispatchSyncOnWorkerQueue([&] { taskManager.scheduleFetchingExperimentsOnWorkerQueue(); });
    EXPECT_EQ(taskManager.scheduledFetchTime(), kStart + 10s);
    // After a success the next one is 4 hours away; an alarm due later is replaced.
    runScheduledFetch();
    ASSERT_EQ(taskManager.scheduledFetchTime(), kStart + 10s + 4h);
    suite_->setDouble(seconds(kStart) - 3 * 3600, kMSRExperimentFetchSuccessTimestampKey);
    taskManager.dispatchSyncOnWorkerQueue([&] { taskManager.scheduleFetchingExperimentsOnWorkerQueue(); });
    // kStart - 3 h + 4 h is kStart + 1 h, earlier than the standing kStart + 10s + 4h alarm, so it
    // replaces it.
    EXPECT_EQ(taskManager.scheduledFetchTime(), kStart + 1h);
}

}  // namespace
}  // namespace kit::measurement::testing
