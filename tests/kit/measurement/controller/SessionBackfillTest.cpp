#include "EventRoadTestSupport.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/measurement/MSRBackfillTestHooks.h"
#include "kit/measurement/controller/measurement/MSREventEntry.h"
#include "kit/measurement/controller/measurement/MSREventWritePipeline.h"
#include "platform/concurrency/WorkStop.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

// A session's start writes its session into the stored events of the
// session: those at or after its start (15 s before the session ID, or the
// first stored first-open event) whose metadata holds no session yet.
namespace kit::measurement::testing {
namespace {

using platform::Value;

constexpr std::int64_t kSessionNumber = 3;

struct StoredRow {
    const char* name;
    double secondsFromSession;  // the row's timestamp, from the session ID
    bool metadataHasSession = false;
    bool undecodable = false;
    bool backfilled = false;  // expected
    const char* origin = "auto";
};

struct BackfillCase {
    const char* label;
    std::vector<StoredRow> rows;  // in rowid order
};

class SessionBackfillTest : public EventRoadTest {
protected:
    void SetUp() override {
        makeController();
        sessionID_ = static_cast<std::int64_t>(std::floor(now()));
        // One metadata record without a session and one with, as the write
        // pipeline makes them; the rows of the cases are stored under them.
        onWorkerQueue([&] {
            writeThroughPipeline("seed_without_session");
            auto session = MSRUserAttribute::initWithOrigin("auto", "_sid", MSRValue::initWithInt64(1), now());
            ASSERT_TRUE(session);
            ASSERT_TRUE(controller().database()->updateUserAttribute(*session));
            writeThroughPipeline("seed_with_session");
        });
        const auto fingerprints = rows("SELECT metadata_fingerprint FROM raw_events ORDER BY rowid");
        ASSERT_EQ(fingerprints.size(), 2u);
        withoutSession_ = std::stoll(fingerprints[0]);
        withSession_ = std::stoll(fingerprints[1]);
        ASSERT_NE(withoutSession_, withSession_);
        clearRawEvents();
    }

    void writeThroughPipeline(const std::string& name) {
        auto event = MSREvent::initWithOrigin("app", true, name, now() - 100'000, 0, {});
        ASSERT_TRUE(event);
        controller().writePipeline().writeEventOnWorkerQueue(*event);
    }
    void clearRawEvents() { rows("DELETE FROM raw_events"); }

    // Stores the rows in order; their row IDs.
    std::vector<std::int64_t> store(const std::vector<StoredRow>& stored) {
        std::vector<std::int64_t> rowIDs;
        onWorkerQueue([&] {
            MSRDatabase& database = *controller().database();
            ASSERT_TRUE(database.performTransaction([&] {
                for (const StoredRow& row : stored) {
                    auto event = MSREvent::initWithOrigin(row.origin, false, row.name,
                                                          static_cast<double>(sessionID_) + row.secondsFromSession, 0,
                                                          {{"score", MSRObject(MSRValue::initWithInt64(1))}});
                    EXPECT_TRUE(event);
                    auto rowID =
                        database.insertRawEvent(*event, row.metadataHasSession ? withSession_ : withoutSession_, false);
                    EXPECT_TRUE(rowID);
                    if (!event || !rowID) {
                        return false;
                    }
                    rowIDs.push_back(*rowID);
                }
                return true;
            }));
        });
        for (std::size_t index = 0; index < stored.size(); ++index) {
            if (stored[index].undecodable) {
                // A varint cut short: no event reads from it.
                rows("UPDATE raw_events SET data = x'ff' WHERE rowid = " + std::to_string(rowIDs[index]));
            }
        }
        return rowIDs;
    }

    void backfill() {
        onWorkerQueue([&] { controller().eventEntry().backfillSessionID(sessionID_, kSessionNumber); });
    }

    // What a backfill reads: the rows it decodes, in order, and SQLite's
    // steps.
    struct BackfillCost {
        std::vector<std::int64_t> decoded;
        int steps = 0;
    };
    // The cost of a backfill run after a first one, so that its statements
    // are prepared and kept and the rows it wrote need nothing.
    BackfillCost costOfASecondBackfill();

    // Per row: whether it now holds the session (and its number); an
    // undecodable row reads as not.
    std::vector<bool> backfilledRows(const std::vector<std::int64_t>& rowIDs) {
        std::vector<bool> backfilled;
        onWorkerQueue([&] {
            for (const std::int64_t rowID : rowIDs) {
                auto row = controller().database()->rawEventWithRowID(rowID);
                ASSERT_TRUE(row);
                const MSRValue* session = *row ? find((*row)->rawEvent().parameters(), "_sid") : nullptr;
                const MSRValue* number = *row ? find((*row)->rawEvent().parameters(), "_sno") : nullptr;
                if (session != nullptr) {
                    EXPECT_EQ(*session, MSRValue::initWithInt64(sessionID_));
                    EXPECT_NE(number, nullptr);
                    if (number != nullptr) {
                        EXPECT_EQ(*number, MSRValue::initWithInt64(kSessionNumber));
                    }
                }
                backfilled.push_back(session != nullptr);
            }
        });
        return backfilled;
    }

    std::int64_t sessionID_ = 0;
    std::int64_t withoutSession_ = 0;
    std::int64_t withSession_ = 0;
};

TEST_F(SessionBackfillTest, WritesTheSessionIntoTheRowsOfTheSessionAlone) {
    const BackfillCase cases[] = {
        {"from 15 s before the session ID",
         {{"long_before", -100, false, false, false},
          {"just_before", -15.001, false, false, false},
          {"at_the_start", -15, false, false, true},
          {"in_session", -5, false, false, true},
          {"has_a_session", -5, true, false, false},
          {"later", 50, false, false, true},
          {"later_with_one", 50, true, false, false}}},
        {"from the first open before it",
         {{"before_first_open", -601, false, false, false},
          {"_f", -600, false, false, true},
          {"after_first_open", -300, false, false, true},
          {"_f", -700, false, false, false},
          {"has_a_session", -300, true, false, false},
          {"in_session", -5, false, false, true}}},
        {"from the first open after it",
         {{"in_the_lead", -5, false, false, false},
          {"_f", 30, false, false, true},
          {"at_the_first_open", 30, false, false, true},
          {"after_first_open", 40, false, false, true}}},
        {"the first first open by row, not by time",
         {{"_f", -100, false, false, true},
          {"_f", -400, false, false, false},
          {"between", -300, false, false, false},
          {"after_the_first", -50, false, false, true}}},
        {"an undecodable first open is passed over",
         {{"_f", -100, false, true, false},
          {"_f", -300, false, false, true},
          {"between", -200, false, false, true},
          {"before", -301, false, false, false}}},
        {"other names are no first open",
         {{"_fx", -500, false, false, false},
          {"_first_open", -500, false, false, false},
          {"f", -500, false, false, false},
          {"in_session", -14, false, false, true}}},
        {"nothing in the session", {{"long_before", -1000, false, false, false}, {"has_a_session", 5, true}}},
    };
    for (const BackfillCase& test : cases) {
        SCOPED_TRACE(test.label);
        clearRawEvents();
        const auto rowIDs = store(test.rows);
        ASSERT_EQ(rowIDs.size(), test.rows.size());
        backfill();
        const auto backfilled = backfilledRows(rowIDs);
        for (std::size_t index = 0; index < test.rows.size(); ++index) {
            EXPECT_EQ(backfilled[index], test.rows[index].backfilled)
                << index << " " << test.rows[index].name << " " << test.rows[index].secondsFromSession;
        }
    }
}

// The look for the first open keeps to the first maxEventsStored rows by
// rowid; the session's rows are written whatever the store holds, those
// past that count too (the newest, the session's own among them).
TEST_F(SessionBackfillTest, TheSessionsRowsAreWrittenWhateverTheStoreHolds) {
    services().limits.maxEventsStored = 4;
    struct LimitCase {
        const char* label;
        std::vector<StoredRow> rows;
        std::vector<std::size_t> deleted;  // indexes of rows deleted after storing, leaving gaps
    };
    const LimitCase cases[] = {
        {"rows past the limit",
         {{"before_the_start", -600, false, false, false},
          {"in_session", -5, false, false, true},
          {"in_session", -4, false, false, true},
          {"in_session", -3, false, false, true},
          {"past_the_limit", -2, false, false, true},
          {"_f", -1000, false, false, false}},
         {}},
        {"gaps wider than the limit",
         {{"in_session", -5, false, false, true},
          {"gone", -5},
          {"gone", -5},
          {"gone", -5},
          {"gone", -5},
          {"in_session", -4, false, false, true},
          {"_f", -700, false, false, true},
          {"from_the_first_open", -650, false, false, true}},
         {1, 2, 3, 4}},
    };
    for (const LimitCase& test : cases) {
        SCOPED_TRACE(test.label);
        clearRawEvents();
        const auto rowIDs = store(test.rows);
        ASSERT_EQ(rowIDs.size(), test.rows.size());
        for (const std::size_t index : test.deleted) {
            rows("DELETE FROM raw_events WHERE rowid = " + std::to_string(rowIDs[index]));
        }
        backfill();
        const auto backfilled = backfilledRows(rowIDs);
        for (std::size_t index = 0; index < test.rows.size(); ++index) {
            EXPECT_EQ(backfilled[index], test.rows[index].backfilled) << index << " " << test.rows[index].name;
        }
    }
}

// The quit comes while the backfill goes through the session's rows, the
// newest first: it stops before the next row, and the rows written keep
// what was written.
TEST_F(SessionBackfillTest, TheQuitStopsItBetweenRowsAndTheRowsWrittenStay) {
    std::vector<StoredRow> stored;
    for (int index = 0; index < 8; ++index) {
        stored.push_back({"in_session", -10.0 + index, false, false, false});
    }
    const auto rowIDs = store(stored);
    std::vector<std::int64_t> looked;
    onWorkerQueue([&] {
        const backfill_test_hooks::ScopedRowObserver observer([&](std::int64_t rowID) {
            looked.push_back(rowID);
            if (looked.size() == 3) {
                platform::requestStop();
            }
        });
        controller().eventEntry().backfillSessionID(sessionID_, kSessionNumber);
    });
    EXPECT_EQ(looked, std::vector<std::int64_t>(rowIDs.rbegin(), rowIDs.rbegin() + 3));
    EXPECT_EQ(backfilledRows(rowIDs), (std::vector<bool>{false, false, false, false, false, true, true, true}));
    // Written for good: another connection reads them.
    EXPECT_EQ(rows("SELECT count(*) FROM raw_events WHERE instr(data, CAST('_sid' AS BLOB)) > 0"),
              std::vector<std::string>{"3"});
    platform::resumeAllWork();
}

// What SQLite does for a backfill: the steps of the statements it runs.
// Statements it prepares once are kept, and their counts with them.
class StatementSteps {
public:
    explicit StatementSteps(sqlite3* handle) : handle_(handle) {
        for (sqlite3_stmt* statement = sqlite3_next_stmt(handle_, nullptr); statement != nullptr;
             statement = sqlite3_next_stmt(handle_, statement)) {
            sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
        }
    }
    int taken() const {
        int steps = 0;
        for (sqlite3_stmt* statement = sqlite3_next_stmt(handle_, nullptr); statement != nullptr;
             statement = sqlite3_next_stmt(handle_, statement)) {
            steps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
        }
        return steps;
    }

private:
    sqlite3* handle_;
};

SessionBackfillTest::BackfillCost SessionBackfillTest::costOfASecondBackfill() {
    BackfillCost cost;
    onWorkerQueue([&] {
        controller().eventEntry().backfillSessionID(sessionID_, kSessionNumber);
        const backfill_test_hooks::ScopedRowObserver observer(
            [&](std::int64_t rowID) { cost.decoded.push_back(rowID); });
        const StatementSteps counted(controller().database()->sqliteStore().sqliteHandle());
        controller().eventEntry().backfillSessionID(sessionID_, kSessionNumber);
        cost.steps = counted.taken();
    });
    return cost;
}

// The backfill reads and decodes the rows of the session and the first
// opens, not the store: a hundred times the older events add no row it
// reads whole. The look for the first open walks the row IDs before it
// (no index on the name: one would fail on a planted over-long name, see
// below), so SQLite's steps grow with those rows, by a few each: each is
// a rowid and a name compared, never its data read or decoded.
TEST_F(SessionBackfillTest, ItsCostFollowsTheSessionsRowsNotTheStore) {
    const auto costOver = [&](int olderRows) {
        clearRawEvents();
        std::vector<StoredRow> stored;
        for (int index = 0; index < olderRows; ++index) {
            stored.push_back({"long_before", -5000.0 + index * 0.001});
        }
        stored.push_back({"_f", -1000});
        for (int index = 0; index < 3; ++index) {
            stored.push_back({"in_session", -5.0 + index});
        }
        const auto rowIDs = store(stored);
        const BackfillCost cost = costOfASecondBackfill();
        const auto backfilled = backfilledRows(rowIDs);
        EXPECT_EQ(std::count(backfilled.begin(), backfilled.end(), true), 4);
        // The first open, then the session's three and the first open
        // again, the newest first.
        const std::vector<std::int64_t> tail(rowIDs.end() - 4, rowIDs.end());
        std::vector<std::int64_t> expected{tail.front()};
        expected.insert(expected.end(), tail.rbegin(), tail.rend());
        EXPECT_EQ(cost.decoded, expected) << olderRows;
        return cost;
    };
    const BackfillCost few = costOver(40);
    const BackfillCost many = costOver(4'000);
    EXPECT_GT(few.steps, 0);
    // Some 12 steps a passed row (next rowid, its name, compare, hand the
    // pair over) and a few for a deeper tree; reading a row whole, as
    // the older whole read of the store did, costs some 30 steps more
    // before any of its decoding.
    EXPECT_LT(many.steps, few.steps + 20 * (4'000 - 40)) << few.steps << " " << many.steps;
}

// A store that never uploaded holds its first open as its oldest row and
// every later event after it, most under metadata that holds a session
// already. Only the rows of the records without one are read: a hundred
// times the rows that need nothing add no step.
TEST_F(SessionBackfillTest, RowsWhoseMetadataHoldsASessionCostNothing) {
    const auto costOver = [&](int laterRows) {
        clearRawEvents();
        std::vector<StoredRow> stored{{"_f", -5000, false, false, true}};
        for (int index = 0; index < laterRows; ++index) {
            stored.push_back({"in_an_earlier_session", -4000.0 + index * 0.001, true});
        }
        for (int index = 0; index < 3; ++index) {
            stored.push_back({"in_session", -5.0 + index, false, false, true});
        }
        const auto rowIDs = store(stored);
        // With every row written: nothing is read but the rows of the
        // record without a session.
        const BackfillCost cost = costOfASecondBackfill();
        const auto backfilled = backfilledRows(rowIDs);
        for (std::size_t index = 0; index < stored.size(); ++index) {
            EXPECT_EQ(backfilled[index], stored[index].backfilled) << index << " " << stored[index].name;
        }
        // The first open for the start, then the session's three and the
        // first open, the newest first.
        std::vector<std::int64_t> expected{rowIDs.front()};
        expected.insert(expected.end(), rowIDs.rbegin(), rowIDs.rbegin() + 3);
        expected.push_back(rowIDs.front());
        EXPECT_EQ(cost.decoded, expected) << laterRows;
        return cost;
    };
    const BackfillCost few = costOver(40);
    const BackfillCost many = costOver(4'000);
    EXPECT_GT(few.steps, 0);
    // The look for the first open reads one page of row IDs (256) at
    // most, a dozen steps each; past it, not a step a row.
    EXPECT_LT(many.steps, few.steps + 12 * 256 + 400) << few.steps << " " << many.steps;
}

// At the cap the oldest row goes, and in the order the store fills that is
// the first open: the look for it then finds none. Found through the first
// opens' index, neither its presence nor its absence costs a step a stored
// row, in that order or with row-ID gaps, and the start is the one the
// first first open gives.
TEST_F(SessionBackfillTest, TheStartCostsTheSameWithTheFirstOpenKeptOrGone) {
    struct KeptCase {
        const char* label;
        bool firstOpenKept;
        bool gaps;
    };
    const KeptCase cases[] = {
        {"the first open kept", true, false},
        {"the first open gone", false, false},
        {"the first open kept, row-ID gaps", true, true},
        {"the first open gone, row-ID gaps", false, true},
    };
    for (const KeptCase& test : cases) {
        SCOPED_TRACE(test.label);
        const auto costOver = [&](int laterRows) {
            clearRawEvents();
            // The first open, then the earlier sessions' events (their
            // records hold a session), then the session's own.
            std::vector<StoredRow> stored{{"_f", -5000, false, false, test.firstOpenKept}};
            for (int index = 0; index < laterRows; ++index) {
                stored.push_back({"in_an_earlier_session", -4000.0 + index * 0.001, true});
            }
            stored.push_back({"before_the_session", -20, false, false, test.firstOpenKept});
            for (int index = 0; index < 3; ++index) {
                stored.push_back({"in_session", -5.0 + index, false, false, true});
            }
            auto rowIDs = store(stored);
            if (!test.firstOpenKept) {
                rows("DELETE FROM raw_events WHERE rowid = " + std::to_string(rowIDs.front()));
            }
            if (test.gaps) {
                rows("UPDATE raw_events SET rowid = -7 * rowid");
                rows("UPDATE raw_events SET rowid = -rowid");
                for (std::int64_t& rowID : rowIDs) {
                    rowID *= 7;
                }
            }
            const BackfillCost cost = costOfASecondBackfill();
            const std::vector<std::int64_t> kept(rowIDs.begin() + (test.firstOpenKept ? 0 : 1), rowIDs.end());
            const std::vector<StoredRow> keptRows(stored.begin() + (test.firstOpenKept ? 0 : 1), stored.end());
            const auto backfilled = backfilledRows(kept);
            for (std::size_t index = 0; index < keptRows.size(); ++index) {
                EXPECT_EQ(backfilled[index], keptRows[index].backfilled) << index << " " << keptRows[index].name;
            }
            return cost;
        };
        const BackfillCost few = costOver(40);
        const BackfillCost many = costOver(4'000);
        EXPECT_GT(few.steps, 0);
        // A deeper tree costs a few steps more a seek, never a step a row.
        EXPECT_LT(many.steps, few.steps + 200) << few.steps << " " << many.steps;
    }
}

// Names another writer stored otherwise than as the text "_f" (a blob of
// its bytes, the text with a NUL after it, other letters) are no first open,
// through the index as for the Part's walk, which decodes the rows: the
// start is the first row whose decoded name is "_f".
TEST_F(SessionBackfillTest, OnlyANameStoredAsTheTextIsAFirstOpen) {
    const auto rowIDs = store({{"as_a_blob", -900},
                               {"with_a_nul", -800},
                               {"in_capitals", -700},
                               {"before_the_first_open", -601, false, false, false},
                               {"_f", -600, false, false, true},
                               {"in_session", -5, false, false, true}});
    rows("UPDATE raw_events SET name = CAST('_f' AS BLOB) WHERE rowid = " + std::to_string(rowIDs[0]));
    rows("UPDATE raw_events SET name = '_f' || char(0) WHERE rowid = " + std::to_string(rowIDs[1]));
    rows("UPDATE raw_events SET name = '_F' WHERE rowid = " + std::to_string(rowIDs[2]));
    std::vector<std::int64_t> walked;
    onWorkerQueue([&] {
        auto all = controller().database()->allRawEventsWithError();
        ASSERT_TRUE(all);
        for (const MSRRawEventData& row : *all) {
            if (row.rawEvent().name() == "_f") {
                walked.push_back(row.rowID());
            }
        }
    });
    EXPECT_EQ(walked, std::vector<std::int64_t>{rowIDs[4]});
    backfill();
    EXPECT_EQ(backfilledRows(std::vector<std::int64_t>(rowIDs.begin() + 3, rowIDs.end())),
              (std::vector<bool>{false, true, true}));
}

// A file may hold a row whose rowid is the lowest there is: the look for
// the first open starts there.
TEST_F(SessionBackfillTest, TheLookForTheFirstOpenStartsAtTheLowestRowID) {
    const auto rowIDs = store({{"_f", -700}, {"other", -600}, {"_f", -500}});
    rows("UPDATE raw_events SET rowid = -9223372036854775808 WHERE rowid = " + std::to_string(rowIDs[0]));
    rows("UPDATE raw_events SET rowid = 5 WHERE rowid = " + std::to_string(rowIDs[1]));
    rows("UPDATE raw_events SET rowid = 6 WHERE rowid = " + std::to_string(rowIDs[2]));
    std::vector<std::int64_t> visited;
    onWorkerQueue([&] {
        EXPECT_TRUE(controller().database()->visitFirstOpenRawEventRowIDs(
            2, [] { return true; },
            [&](std::int64_t rowID) {
                visited.push_back(rowID);
                return true;
            }));
    });
    EXPECT_EQ(visited, (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 6}));
}

// The engine's start is the test's now: the rows of a case are stamped
// from it.
class DefaultsBackfillTest : public SessionBackfillTest {
protected:
    void SetUp() override {
        MSRAnalytics::setLoadTimestamp(now());
        SessionBackfillTest::SetUp();
    }
    void TearDown() override {
        SessionBackfillTest::TearDown();
        MSRAnalytics::setLoadTimestamp(0);
    }
};

// New default parameters go into the events stored since the engine's start
// only while the application has logged none of them: any row at or after
// that start whose origin begins with "app" says so, wherever it lies.
TEST_F(DefaultsBackfillTest, DefaultsAreBackfilledOnlyWhileTheApplicationLoggedNothing) {
    services().limits.maxEventsStored = 4;
    struct DefaultsCase {
        const char* label;
        std::vector<StoredRow> rows;
        bool backfilled;  // the last row, stored since the start
    };
    const DefaultsCase cases[] = {
        {"automatic events alone since the start",
         {{"old", -100'000, false, false, false, "app"}, {"since", 10, false, false, false, "auto"}},
         true},
        {"an application event since the start",
         {{"old", -100'000, false, false, false, "auto"},
          {"logged", 10, false, false, false, "app"},
          {"since", 10, false, false, false, "auto"}},
         false},
        {"an application event past the rows the store reads",
         {{"old", -100'000, false, false, false, "app"},
          {"old", -100'000, false, false, false, "app"},
          {"since", 10, false, false, false, "auto"},
          {"old", -100'000, false, false, false, "app"},
          {"logged", 10, false, false, false, "app"}},
         false},
        {"an application event before the start",
         {{"old", -100'000, false, false, false, "app"}, {"since", 10, false, false, false, "auto"}},
         true},
    };
    for (const DefaultsCase& test : cases) {
        SCOPED_TRACE(test.label);
        clearRawEvents();
        const auto rowIDs = store(test.rows);
        controller().eventEntry().setDefaultEventParameters(Value::Dictionary{{"theme", Value(std::string("dark"))}});
        bool themed = false;
        onWorkerQueue([&] {
            // Found by its name: "since" is the automatic row after the start.
            for (std::size_t index = 0; index < test.rows.size(); ++index) {
                if (std::string(test.rows[index].name) != "since") {
                    continue;
                }
                auto row = controller().database()->rawEventWithRowID(rowIDs[index]);
                ASSERT_TRUE(row && *row);
                themed = find((*row)->rawEvent().parameters(), "theme") != nullptr;
            }
        });
        EXPECT_EQ(themed, test.backfilled);
        onWorkerQueue([&] { controller().eventEntry().setDefaultEventParameters(std::nullopt); });
    }
}

// Whether the application logged anything is read from the rows since the
// start alone: a hundred times the older rows add no row read.
TEST_F(DefaultsBackfillTest, TheDefaultsDecisionReadsOnlyTheRowsSinceTheStart) {
    const auto costOver = [&](int olderRows) {
        clearRawEvents();
        std::vector<StoredRow> stored;
        for (int index = 0; index < olderRows; ++index) {
            stored.push_back({"older", -100'000.0 + index * 0.001, false, false, false, "app"});
        }
        stored.push_back({"since", 10, false, false, false, "auto"});
        store(stored);
        // The decision runs in a block of its own on the worker queue: the
        // count spans it.
        std::unique_ptr<StatementSteps> counted;
        int steps = 0;
        onWorkerQueue(
            [&] { counted = std::make_unique<StatementSteps>(controller().database()->sqliteStore().sqliteHandle()); });
        controller().eventEntry().setDefaultEventParameters(Value::Dictionary{{"theme", Value(std::string("dark"))}});
        onWorkerQueue([&] { steps = counted->taken(); });
        onWorkerQueue([&] { controller().eventEntry().setDefaultEventParameters(std::nullopt); });
        return steps;
    };
    const int few = costOver(40);
    const int many = costOver(4'000);
    EXPECT_GT(few, 0);
    // The backfill's look for the highest rowid it reads is one seek more.
    EXPECT_LT(many, few + 400) << few << " " << many;
}

// A row planted with a name past the length the connection reads: SQLite
// refuses every read of its name (SQLITE_TOOBIG), by a query or by an
// index. The first opens' index never holds it; without the index the look
// for the first open passes over it, naming it (12082), and goes on with the
// rows behind it. The row can still be deleted: the deletion that the
// index's read of the name fails drops the index and runs again.
TEST_F(SessionBackfillTest, ARowNamedPastTheLengthReadIsPassedOverAndCanBeDeleted) {
    constexpr int kLongestValue = 4096;
    struct LongNameCase {
        const char* label;
        int olderRows;  // stored before the rows below, long before the session
        std::vector<StoredRow> rows;
        std::size_t overLong;  // index in `rows` of the row given the over-long name
        bool inSession;        // whether the session's rows take it in
    };
    const LongNameCase cases[] = {
        {"on the first page, before the first open",
         0,
         {{"named_long", -700},
          {"_f", -600, false, false, true},
          {"after_first_open", -300, false, false, true},
          {"in_session", -5, false, false, true}},
         0,
         false},
        {"after the first open, pages in",
         600,
         {{"_f", -600, false, false, true},
          {"after_first_open", -300, false, false, true},
          {"named_long", -200},
          {"in_session", -5, false, false, true}},
         2,
         true},
        {"in the session, before the first open, pages in",
         600,
         {{"named_long", -5},
          {"before_first_open", -601, false, false, false},
          {"_f", -600, false, false, true},
          {"in_session", -4, false, false, true}},
         0,
         true},
    };
    for (const bool withIndex : {true, false}) {
        for (const LongNameCase& test : cases) {
            SCOPED_TRACE(test.label);
            SCOPED_TRACE(withIndex ? "through the first opens' index" : "walking the rows");
            clearRawEvents();
            std::vector<StoredRow> stored(static_cast<std::size_t>(test.olderRows), StoredRow{"long_before", -5000});
            stored.insert(stored.end(), test.rows.begin(), test.rows.end());
            const auto allRowIDs = store(stored);
            const std::vector<std::int64_t> rowIDs(allRowIDs.begin() + test.olderRows, allRowIDs.end());
            ASSERT_EQ(rowIDs.size(), test.rows.size());
            const std::int64_t overLong = rowIDs[test.overLong];
            rows("UPDATE raw_events SET name = printf('%.*c', " + std::to_string(kLongestValue + 1) +
                 ", 'x') WHERE rowid = " + std::to_string(overLong));
            if (!withIndex) {
                rows("DROP INDEX raw_events_first_open");
            }
            onWorkerQueue([&] {
                sqlite3_limit(controller().database()->sqliteStore().sqliteHandle(), SQLITE_LIMIT_LENGTH,
                              kLongestValue);
            });
            codes();
            backfill();
            // The walk passes over it; the index never holds it, and the row is
            // read only when it lies in the session.
            EXPECT_EQ(contains(codes(), 12082), !withIndex || test.inSession);
            const auto backfilled = backfilledRows(rowIDs);
            for (std::size_t index = 0; index < test.rows.size(); ++index) {
                EXPECT_EQ(backfilled[index], test.rows[index].backfilled) << index << " " << test.rows[index].name;
            }
            onWorkerQueue([&] {
                EXPECT_TRUE(controller().database()->deleteRawEventsWithMaxRowID(overLong));
                sqlite3_limit(controller().database()->sqliteStore().sqliteHandle(), SQLITE_LIMIT_LENGTH,
                              kMSRLargestStoredValue);
            });
            EXPECT_EQ(rows("SELECT count(*) FROM raw_events WHERE rowid <= " + std::to_string(overLong)),
                      std::vector<std::string>{"0"});
            // Its deletion took the index with it; the next opening makes it anew.
            EXPECT_EQ(rows("SELECT count(*) FROM sqlite_schema WHERE name = 'raw_events_first_open'"),
                      std::vector<std::string>{"0"});
            rows("CREATE INDEX raw_events_first_open ON raw_events (name) WHERE name = '_f'");
        }
    }
}

}  // namespace
}  // namespace kit::measurement::testing
