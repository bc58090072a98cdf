/*
 * Tests MSRSqliteStore, a wrapper over one SQLite file, covering table creation and growth, record
 * reads and writes, argument refusals, transactions, grouped reads, per-operation memory budgets,
 * damaged or locked files, a full disk and kept row counts. A fixture opens the store at a path
 * under the test root and can also read that file through the sqlite3 shell, a second connection
 * that sees only committed data. Failures are checked by error domain, code and text, and by the
 * console codes and monitor context the store reports. The full-disk case reruns this binary as a
 * child process under a file size limit.
 */
#include "MeasurementTestSupport.h"
#include "Process.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/support/MSRSqliteStore.h"
#include "kit/measurement/support/MeasurementErrors.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <cstdio>
#include <fstream>

namespace kit::measurement {
namespace {

using platform::testing::runCommand;
using platform::testing::shellQuote;
using testing::MeasurementTest;

// These are the shared columns of the events table; name and timestamp are NOT NULL, so every
// insert must supply them.
const MSRColumnInfo kEventColumns{
    {"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}, {"fingerprint", "INTEGER"}, {"data", "BLOB"}};

class SqliteStoreTest : public MeasurementTest {
protected:
    std::filesystem::path path_ = root() / "data" / "store" / "test.sql";

    // Creates the store at path_, reports the error text as a test failure, and returns null when
    // creation fails.
    std::unique_ptr<MSRSqliteStore> open() {
        auto store = MSRSqliteStore::create(path_);
        EXPECT_TRUE(store) << (store ? "" : store.error().what());
        // The store is moved out only when creation succeeded; otherwise the caller gets null.
        return store ? std::move(*store) : nullptr;
    }

    // A table "poison" whose every insert makes SQLite roll the whole
    // transaction back and end it, as after a full disk. The store's
    // connection runs no trigger unless turned on, as here.
    static void plantPoison(MSRSqliteStore& store) {
        ASSERT_TRUE(store.executeSQL("CREATE TABLE poison (x INTEGER)"));
        // sqlite3_db_config with SQLITE_DBCONFIG_ENABLE_TRIGGER and 1 turns triggers on for this
        // connection; the null last argument means the new setting is not read back.
        ASSERT_EQ(sqlite3_db_config(store.sqliteHandle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr), SQLITE_OK);
        ASSERT_TRUE(store.executeSQL(
            "CREATE TRIGGER poison_insert BEFORE INSERT ON poison BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END"));
    }

    // Runs the sqlite3 shell on the store's file, with the path and the SQL both shell-quoted, and
    // returns what it printed, including error text.
    std::string sqlite3Shell(const std::string& sql) {
        return runCommand("sqlite3 " + shellQuote(path_.string()) + " " + shellQuote(sql)).output;
    }
};

void expectError(const platform::Error& error, int code, std::string_view text) {
    EXPECT_EQ(error.domain(), kMSRErrorDomain);
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(std::string(error.what()), text);
}

// The ASSERT returns only from this helper, so a test that calls it goes on after a failure.
template <typename T>
void expectFailure(const platform::Expected<T>& result, int code, std::string_view text) {
    ASSERT_FALSE(result) << text;
    expectError(result.error(), code, text);
}

TEST_F(SqliteStoreTest, CreatesTheFileAndItsTables) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(std::filesystem::exists(path_));
    const MSRColumnInfo filters{{"audience_id", "INTEGER NOT NULL"},
                                {"filter_id", "INTEGER NOT NULL"},
                                {"event_name", "TEXT NOT NULL"},
                                {"data", "BLOB NOT NULL"},
                                {"PRIMARY KEY", "(audience_id, filter_id)"}};
    // No optional columns are given. The PRIMARY KEY entry is laid out like a column, so the
    // created SQL ends with a table constraint.
    ASSERT_TRUE(store->ensureTableWithName("event_filters", filters, {}));
    // sqlite_master keeps the CREATE statement as the store wrote it, so this pins its exact
    // spacing and column order.
    EXPECT_EQ(sqlite3Shell("SELECT sql FROM sqlite_master WHERE name='event_filters'"),
              "CREATE TABLE event_filters ( audience_id INTEGER NOT NULL, filter_id INTEGER NOT NULL, event_name TEXT "
              "NOT NULL, data BLOB NOT NULL, PRIMARY KEY (audience_id, filter_id))\n");
    EXPECT_EQ(store->tableExists("event_filters").value(), true);
    EXPECT_EQ(store->tableExists("other").value(), false);
}

TEST_F(SqliteStoreTest, RecordsRoundTripWithEveryKind) {
    auto store = open();
    // The second map adds an optional column, extra, that the table gets beside the required ones.
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {{"extra", "REAL"}}));
    const platform::Value::Data blob{0, 1, 2, 255};
    ASSERT_TRUE(store->upsertRecord(
        {{"name", "_e"}, {"timestamp", 5}, {"fingerprint", true}, {"data", blob}, {"extra", 2.5}}, "events"));
    // nullptr is written as SQL NULL, and the data and extra columns that are left out stay NULL
    // as well.
    ASSERT_TRUE(store->upsertRecord({{"name", "_s"}, {"timestamp", 6}, {"fingerprint", nullptr}}, "events"));
    const auto rows = store->recordsForQuery("SELECT * FROM events WHERE timestamp >= ? ORDER BY timestamp", {5});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].at("name"), platform::Value("_e"));
    EXPECT_EQ((*rows)[0].at("fingerprint"), platform::Value(1));
    EXPECT_EQ((*rows)[0].at("data"), platform::Value(blob));
    EXPECT_EQ((*rows)[0].at("extra"), platform::Value(2.5));
    EXPECT_TRUE((*rows)[1].at("fingerprint").isNull());
    // hex() on the shell side shows the blob's bytes exactly as they were bound, 0, 1, 2 and 255.
    EXPECT_EQ(sqlite3Shell("SELECT hex(data) FROM events WHERE name='_e'"), "000102FF\n");

    // A cached statement starts clean at its next use.
    EXPECT_EQ(store->recordsForQuery("SELECT * FROM events WHERE timestamp >= ? ORDER BY timestamp", {6})->size(), 1u);
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 2);
    // This counts only the rows whose name column equals "_s".
    EXPECT_EQ(store->rowCountForTableWithName("events", "name", "_s").value(), 1);

    ASSERT_TRUE(store->updateRecord({{"timestamp", 9}}, "events", "name", "_s"));
    // The timestamp is set to 9 and then raised by 10 on the rows matching name=?, giving the 19
    // checked next.
    ASSERT_TRUE(store->increaseColumn("timestamp", 10, "events", "name=?", {"_s"}));
    EXPECT_EQ(store->numberForQuery("SELECT timestamp FROM events WHERE name=?", {"_s"})->value(), platform::Value(19));
    // Both rows have timestamps above 1 (5 and 19), so two rows are deleted.
    EXPECT_EQ(store->deleteRecordsFromTableWithName("events", "timestamp > ?", {1}).value(), 2);
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 0);
}

// A row of the refusal table: an operation, the error code it must fail with (0 means it must
// succeed) and the exact error text.
struct RefusalRow {
    const char* name;
    std::function<platform::Expected<void>(MSRSqliteStore&)> operation;
    int code;
    const char* text;
};

// This drops the value of an Expected of any type and keeps its error, so operations with
// different result types fit one table.
platform::Expected<void> asVoid(const auto& result) {
    if (result) {
        return {};
    }
    return platform::unexpected(result.error());
}

// The rows a query answers are held together: under an operation's memory
// budget the answer ends before the row whose texts and blobs would pass it,
// and the first row comes whatever its size.
TEST_F(SqliteStoreTest, AnAnswerEndsBeforeTheRowThatWouldPassTheOperationsMemoryBudget) {
    auto store = open();
    ASSERT_TRUE(store);
    // The query yields three rows, each holding a 100000-byte zero blob.
    const std::string threeRows =
        "SELECT zeroblob(100000) AS data FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3)";
    // Without a budget all three rows come back.
    EXPECT_EQ(store->recordsForQuery(threeRows, {})->size(), 3u);
    // SQLite's own copy of the row being read is charged too (one at a time).
    OperationMemory memory("a read", 350000);
    // At 350000 bytes, two kept rows plus SQLite's copy of the row being read fit, but keeping a
    // third would pass the limit, so the answer stops at two and the budget is not marked passed.
    EXPECT_EQ(store->recordsForQuery(threeRows, {})->size(), 2u);
    EXPECT_FALSE(memory.passed());
    // At 150000 bytes even a second row would pass, yet the first row still comes back whole at
    // 100000 bytes.
    OperationMemory small("another read", 150000);
    const auto first = store->recordsForQuery(threeRows, {});
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().at("data").asData()->size(), 100000u);
}

// A row's copy is the operation's only while it lives: answers read one after
// another, each within the budget, never add up to pass it, whether the rows
// are collected into an answer or visited and let go.
TEST_F(SqliteStoreTest, ReadsOneAfterAnotherGiveBackWhatTheirRowsTook) {
    auto store = open();
    ASSERT_TRUE(store);
    const std::string twoRows = "SELECT zeroblob(100000) AS data UNION ALL SELECT zeroblob(100001)";
    // Each round below reads about 200001 bytes of rows twice, so twenty rounds would pass 450000
    // many times over if rows stayed charged.
    OperationMemory memory("reads", 450000);
    // The statement, kept for reuse, stays charged.
    ASSERT_EQ(store->recordsForQuery(twoRows, {})->size(), 2u);
    // The visitor returns true for each row, and each visited record is dropped right away.
    ASSERT_TRUE(store->visitRecordsForQuery(twoRows, {}, [](MSRRecord&&) { return true; }));
    // This is the amount still charged once both kinds of read have run once, the cached statement
    // included.
    const std::size_t settled = memory.spent();
    for (int round = 0; round < 20; ++round) {
        const auto rows = store->recordsForQuery(twoRows, {});
        ASSERT_TRUE(rows) << "round " << round;
        EXPECT_EQ(rows->size(), 2u) << "round " << round;
        std::size_t visited = 0;
        // ++visited > 0 is always true, so every row is visited while being counted.
        ASSERT_TRUE(store->visitRecordsForQuery(twoRows, {}, [&](MSRRecord&&) { return ++visited > 0; }));
        EXPECT_EQ(visited, 2u) << "round " << round;
    }
    // Not one row's copy is left.
    EXPECT_LT(memory.spent(), settled + 100000);
    EXPECT_FALSE(memory.passed());
}

// SQLite's own heap is charged to the running operation: work of the store
// that passes the budget fails as the operation's refusal, a transaction is
// rolled back whole, and the store serves the next operation as before.
TEST_F(SqliteStoreTest, DatabaseWorkPastTheOperationsMemoryBudgetRefusesTheOperationAndLeavesTheStoreWhole) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    // hex() of a million-byte zeroblob is a 2000000-character text, as the final read of this test
    // checks.
    const std::string large = "SELECT hex(zeroblob(1000000)) AS text";
    const auto row = [](std::string name) {
        return MSRRecord{{"name", std::move(name)}, {"timestamp", std::int64_t{1}}};
    };
    // Earlier codes are drained so that the count below sees only this block's refusals.
    services().drainCodes();
    // The budget is 256 KiB, that is 262144 bytes, far below the million-byte values.
    constexpr std::size_t kSmall = std::size_t{256} << 10;
    {
        OperationMemory memory("a read", kSmall);
        EXPECT_FALSE(store->recordsForQuery(large, {}));
        // Not an empty blob: SQLite lays a zeroblob out only when it is read.
        EXPECT_FALSE(store->recordsForQuery("SELECT zeroblob(1000000) AS data", {}));
        // The small upsert succeeds, but the large insert is refused, so the whole transaction
        // fails and the upsert goes with it.
        const auto written = store->performTransactionWithError([&] {
            return store->upsertRecord(row("kept only if all is"), "events") &&
                   store->executeSQL(
                       "INSERT INTO events (name, timestamp, data) VALUES ('large', 1, CAST(hex(zeroblob(1000000)) AS "
                       "BLOB))");
        });
        EXPECT_FALSE(written);
        // Refused work does not mark the budget passed.
        EXPECT_FALSE(memory.passed());
        // The rollback and the end of a group of reads run outside the
        // budget: a block that leaves none of it still ends its transaction.
        const auto spendAll = [&memory] {
            // The rest of the budget is taken, so the block ends with nothing left for the
            // rollback or the end of the reads.
            const std::size_t rest = memory.limit() - memory.spent();
            EXPECT_TRUE(memory.take(rest));
            return rest;
        };
        std::size_t spent = 0;
        EXPECT_FALSE(store->performTransactionWithError([&] {
            EXPECT_TRUE(store->upsertRecord(row("rolled back"), "events"));
            spent = spendAll();
            return false;
        }));
        // What spendAll took is given back, so the next block and the later upsert have room
        // again.
        memory.giveBack(spent);
        store->performReads([&] {
            EXPECT_TRUE(store->recordsForQuery("SELECT name FROM events", {}));
            spent = spendAll();
        });
        memory.giveBack(spent);
        // Within the budget the store still works for this operation.
        EXPECT_TRUE(store->upsertRecord(row("small"), "events"));
    }
    const auto codes = services().drainCodes();
    // PrintToString lists every drained code if the count of 12083 lines is wrong.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 12083), 3) << ::testing::PrintToString(codes);
    // Of all the writes above only "small" was committed; the transaction rows were rolled back.
    EXPECT_EQ(sqlite3Shell("SELECT name FROM events"), "small\n");
    // Once the budget is gone, the read that was refused earlier returns the full text.
    EXPECT_EQ(store->recordsForQuery(large, {})->front().at("text").asString()->size(), 2000000u);
    EXPECT_TRUE(store->performTransactionWithError([&] { return bool(store->upsertRecord(row("later"), "events")); }));
    EXPECT_EQ(sqlite3Shell("SELECT name FROM events ORDER BY name"), "later\nsmall\n");
}

TEST_F(SqliteStoreTest, RefusesBadArgumentsAndSchemas) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    // The rows run in order against one store, and each must fail with its code and text, or
    // succeed when its code is 0.
    const RefusalRow rows[] = {
        {"upper-case select is fine",
         [](MSRSqliteStore& s) { return asVoid(s.recordsForQuery("SeLeCt * FROM events", {})); }, 0, ""},
        {"leading space", [](MSRSqliteStore& s) { return asVoid(s.recordsForQuery(" select * FROM events", {})); }, 1,
         "Received invalid select query"},
        {"another word", [](MSRSqliteStore& s) { return asVoid(s.recordsForQuery("DELETE FROM events", {})); }, 1,
         "Received invalid select query"},
        {"empty query", [](MSRSqliteStore& s) { return asVoid(s.recordsForQuery("", {})); }, 1,
         "Received empty query for records for query"},
        {"placeholder without parameters",
         [](MSRSqliteStore& s) { return asVoid(s.recordsForQuery("SELECT * FROM events WHERE name=?", {})); }, 1,
         "Received empty parameters"},
        {"two statements", [](MSRSqliteStore& s) { return s.executeSQL("DELETE FROM events; DELETE FROM events"); }, 1,
         "Query contained more than one SQL statement."},
        {"date in an upsert",
         [](MSRSqliteStore& s) {
             // A Date value has no column binding in an upsert and is refused.
             return s.upsertRecord({{"name", "x"}, {"timestamp", platform::Value::Date{}}}, "events");
         },
         1, "Record has value of unexpected type"},
        {"array in an update",
         [](MSRSqliteStore& s) {
             return s.updateRecord({{"data", platform::Value::Array{}}}, "events", "name", "x");
         },
         1, "Failed to bind parameter of unexpected type to update statement"},
        {"empty table name", [](MSRSqliteStore& s) { return s.dropTableWithName(""); }, 1,
         "Received empty table name for drop table"},
        {"nil update value",
         [](MSRSqliteStore& s) {
             // A null match value for the where column is refused before any SQL runs.
             return s.updateRecord({{"a", 1}}, "events", "name", nullptr);
         },
         1, "Nil column value for update"},
        {"nil delete value", [](MSRSqliteStore& s) { return s.deleteRecordFromTableWithName("events", "name", {}); }, 1,
         "Received nil value for delete record"},
        {"rename to itself", [](MSRSqliteStore& s) { return s.renameTable("events", "events"); }, 1,
         "Received duplicate name for rename table"},
        {"increase a text column", [](MSRSqliteStore& s) { return s.increaseColumn("name", 1, "events", "1", {}); }, 1,
         "Column type is not integer."},
        {"increase a missing column",
         [](MSRSqliteStore& s) { return s.increaseColumn("nothing", 1, "events", "1", {}); }, 1,
         "Invalid column or table name"},
        {"number that is text", [](MSRSqliteStore& s) { return asVoid(s.numberForQuery("SELECT 'text'", {})); }, 1,
         "Found result that was not numeric"},
        {"missing required column",
         [](MSRSqliteStore& s) {
             // The given info lacks the existing table's name and timestamp columns, which gives
             // code 4 instead of 1.
             return s.ensureTableWithName("events", {{"other", "TEXT"}}, {});
         },
         4, "Table is missing required columns"},
        {"empty elementary info", [](MSRSqliteStore& s) { return s.ensureTableWithName("t", {}, {}); }, 1,
         "Received empty elementary column info for ensure table"},
        {"nil transaction block", [](MSRSqliteStore& s) { return s.performTransactionWithError(nullptr); }, 1,
         "Received nil transaction block"},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = row.operation(*store);
        if (row.code == 0) {
            EXPECT_TRUE(result);
        } else {
            expectFailure(result, row.code, row.text);
        }
    }
    // Over the whole table only these two console codes appear, in this order.
    EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{34020, 34021}));
}

TEST_F(SqliteStoreTest, AClosedStoreNamesTheOperation) {
    auto store = open();
    // Each call below fails with code 2 and a text that names its operation; only the
    // transaction's text carries no name.
    store->closeDatabase();
    expectFailure(store->upsertRecord({{"a", 1}}, "t"), 2, "Upsert record failed. Database not open.");
    expectFailure(store->recordsForQuery("select 1", {}), 2, "Query records failed. Database not open.");
    expectFailure(store->rowCountForTableWithName("t"), 2, "Row count failed. Database not open.");
    expectFailure(store->executeSQL("select 1"), 2, "Execute SQL failed. Database not open.");
    expectFailure(store->ensureTableWithName("t", kEventColumns, {}), 2, "Ensure table failed. Database not open.");
    expectFailure(store->deleteAllRecordsFromTableWithName("t"), 2, "Delete all records failed. Database not open.");
    expectFailure(store->performTransactionWithError([] { return true; }), 2, "Database not open");
    expectFailure(store->validateDatabase(), 2, "Validate database failed. Database not open.");
}

TEST_F(SqliteStoreTest, NumbersAndEmptyResults) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    // MAX over an empty table returns one NULL row, which becomes an empty optional rather than an
    // error.
    const auto maximum = store->numberForQuery("SELECT MAX(timestamp) FROM events", {});
    ASSERT_TRUE(maximum);
    EXPECT_EQ(*maximum, std::nullopt);
    // A query that returns no row at all fails with code 3 and carries SQLite's own step result,
    // 101 (SQLITE_DONE).
    expectFailure(store->numberForQuery("SELECT timestamp FROM events", {}), 3,
                  "Database operation \"query numeric result\" failed with sqlite code 101 and error message \"no more "
                  "rows available\"");
}

TEST_F(SqliteStoreTest, TheFilterStopsTheQuery) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    for (int index = 0; index < 5; ++index) {
        ASSERT_TRUE(store->upsertRecord({{"name", "e" + std::to_string(index)}, {"timestamp", index}}, "events"));
    }
    auto rows = store->recordsForQuery("SELECT * FROM events ORDER BY timestamp", {},
                                       [](std::size_t index, const MSRRecord&) { return index < 3; });
    EXPECT_EQ(rows->size(), 3u);
    rows = store->recordsForQuery("SELECT * FROM events ORDER BY timestamp", {},
                                  [](std::size_t, const MSRRecord&) { return false; });
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{34005}));
}

TEST_F(SqliteStoreTest, AReadErrorFailsTheQueryInsteadOfEndingIt) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    ASSERT_TRUE(store->upsertRecord({{"name", "a"}, {"timestamp", 1}}, "events"));
    // The smallest 64-bit integer is stored so that abs() overflows on this row.
    ASSERT_TRUE(
        store->upsertRecord({{"name", "b"}, {"timestamp", std::numeric_limits<std::int64_t>::min()}}, "events"));
    // abs() of the smallest integer fails on the second row.
    const auto rows = store->recordsForQuery("SELECT abs(timestamp) AS t FROM events ORDER BY rowid", {});
    // The whole read fails and does not return the first row alone.
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().code(), 3);
    EXPECT_EQ(MSRMonitorContextOfError(rows.error()), "query records,1,A");
}

// A value longer than any connection reads fails its row's read
// (SQLITE_TOOBIG): the row comes as its rowid alone, named, and the rows
// behind it are read, inside a transaction that still commits. Other read
// errors fail the read.
TEST_F(SqliteStoreTest, ARowPastTheLongestValueComesAsItsRowIDAndTheRowsBehindItAreRead) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    for (int index = 1; index <= 6; ++index) {
        ASSERT_TRUE(store->upsertRecord({{"name", "e" + std::to_string(index)}, {"timestamp", index}}, "events"));
    }
    // The store is closed so that the shell can rewrite the file.
    store.reset();
    // printf('%.*c', n, 'x') builds n copies of 'x', here one more than kMSRLargestStoredValue, in
    // the rows with rowid 2 and 5.
    ASSERT_EQ(sqlite3Shell("UPDATE events SET name = printf('%.*c', " + std::to_string(kMSRLargestStoredValue + 1) +
                           ", 'x') WHERE rowid IN (2, 5);"),
              "");
    store = open();
    // Console lines from reopening are drained so that only each case's own lines are counted.
    services().drainConsole();
    // Each row is formatted as "rowid:name", with "-" when the name is missing or is not text, so
    // a refused row reads "2:-".
    const auto names = [](const MSRRows& rows) {
        std::vector<std::string> seen;
        for (const MSRRecord& row : rows) {
            const auto name = row.find("name");
            seen.push_back(std::to_string(row.at("rowid").asInteger().value_or(0)) + ":" +
                           (name != row.end() && name->second.asString() != nullptr ? *name->second.asString() : "-"));
        }
        return seen;
    };
    // `taken`: the filter takes this many rows, the refused ones counted.
    constexpr std::size_t kAll = 100;
    const struct {
        std::int64_t limit;
        std::size_t taken;
        std::vector<std::string> rows;
    } cases[] = {
        {-1, kAll, {"1:e1", "2:-", "3:e3", "4:e4", "5:-", "6:e6"}},
        {2, kAll, {"1:e1", "2:-"}},
        {4, kAll, {"1:e1", "2:-", "3:e3", "4:e4"}},
        {-1, 3, {"1:e1", "2:-", "3:e3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        MSRRows rows;
        // Each read happens inside a transaction that also writes; the commit succeeding shows
        // that a refused row leaves the transaction usable.
        ASSERT_TRUE(store->performTransactionWithError([&]() -> bool {
            auto read =
                store->recordsOfTable("rowid AS rowid, name", "events", "timestamp > ?", {platform::Value(0)}, c.limit,
                                      [&](std::size_t index, const MSRRecord&) { return index < c.taken; });
            EXPECT_TRUE(read) << read.error().what();
            rows = read ? std::move(*read) : MSRRows{};
            return store->upsertRecord({{"name", "after"}, {"timestamp", 0}}, "events").hasValue();
        }));
        EXPECT_EQ(names(rows), c.rows);
        const auto lines = services().drainConsole();
        std::vector<std::string> named;
        for (const auto& line : lines) {
            // Lines under code 12082 are the ones naming a refused row.
            if (line.code == 12082) {
                named.push_back(line.message);
            }
        }
        // Both refused rows are named only when the read reaches row 5, that is with no limit and
        // no filter stop; otherwise only row 2 is named.
        ASSERT_EQ(named.size(), c.limit < 0 && c.taken == kAll ? 2u : 1u);
        // The first line names the table, rowid 2 and 18, SQLite's code for SQLITE_TOOBIG.
        EXPECT_NE(named[0].find("events, 2, 18"), std::string::npos) << named[0];
    }
    // Each of the four cases committed one "after" row.
    EXPECT_EQ(sqlite3Shell("SELECT count(*) FROM events WHERE name = 'after'"), "4\n");
    const auto failed =
        store->recordsOfTable("rowid AS rowid, abs(timestamp - 9223372036854775807 - 1) AS t", "events", "", {}, -1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), 3);
}

TEST_F(SqliteStoreTest, TablesGrowAndKeepTheirRows) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    ASSERT_TRUE(store->upsertRecord({{"name", "kept"}, {"timestamp", 1}}, "events"));
    // Adding an optional column to an existing table keeps its row.
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {{"added", "INTEGER"}}));
    EXPECT_EQ(store->columnInfoForTableWithName("events")->at("added"), "INTEGER");
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 1);

    // An unknown nullable column added behind the store's back is accepted.
    ASSERT_TRUE(store->executeSQL("ALTER TABLE events ADD COLUMN unknown_optional TEXT"));
    EXPECT_TRUE(store->ensureTableWithName("events", kEventColumns, {{"added", "INTEGER"}}));
    // A newer version's required column with a default is filled by it.
    ASSERT_TRUE(store->executeSQL("ALTER TABLE events ADD COLUMN unknown_required TEXT NOT NULL DEFAULT ''"));
    EXPECT_TRUE(store->ensureTableWithName("events", kEventColumns, {{"added", "INTEGER"}}));
    // The upsert leaves unknown_required out, and its default fills it.
    ASSERT_TRUE(store->upsertRecord({{"name", "written"}, {"timestamp", 2}}, "events"));
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 2);
}

// A column that allows neither null nor a default makes every insert fail:
// only then can the table not be used as it stands.
TEST_F(SqliteStoreTest, OnlyAnUnknownColumnNoWriteCouldFillIsIncompatible) {
    auto store = open();
    const struct {
        const char* name;
        const char* extraColumn;
        bool usable;
    } rows[] = {
        {"nullable", "extra TEXT", true},
        {"required with a text default", "extra TEXT NOT NULL DEFAULT 'x'", true},
        {"required with a number default", "extra INTEGER NOT NULL DEFAULT 0", true},
        {"required with an expression default", "extra REAL NOT NULL DEFAULT (1.5)", true},
        {"required without a default", "extra TEXT NOT NULL", false},
        {"required with a null default", "extra TEXT NOT NULL DEFAULT NULL", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(store->executeSQL("DROP TABLE IF EXISTS events"));
        ASSERT_TRUE(
            store->executeSQL(std::string("CREATE TABLE events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                                          "fingerprint INTEGER, data BLOB, ") +
                              row.extraColumn + ")"));
        const auto ensured = store->ensureTableWithName("events", kEventColumns, {});
        EXPECT_EQ(static_cast<bool>(ensured), row.usable);
        // Whether an upsert succeeds matches the verdict of ensureTableWithName.
        EXPECT_EQ(static_cast<bool>(store->upsertRecord({{"name", "n"}, {"timestamp", 1}}, "events")), row.usable);
        if (!row.usable) {
            expectFailure(ensured, static_cast<int>(MSRErrorCode::incompatibleSchema),
                          "Table contains unknown non-optional columns");
        }
    }
}

TEST_F(SqliteStoreTest, TypeChangesKeepEveryRowOrNothingChanges) {
    auto store = open();
    const MSRColumnInfo columns{{"name", "TEXT NOT NULL PRIMARY KEY"}, {"value", "INTEGER NOT NULL"}};
    ASSERT_TRUE(store->ensureTableWithName("attributes", columns, {{"set_time", "INTEGER"}}));
    for (int index = 0; index < 20; ++index) {
        ASSERT_TRUE(store->upsertRecord({{"name", "n" + std::to_string(index)}, {"value", index}, {"set_time", index}},
                                        "attributes"));
    }
    // The last map gives new types for existing columns, and the table is rebuilt with its rows
    // converted.
    ASSERT_TRUE(store->ensureTableWithName("attributes", columns, {{"set_time", "INTEGER"}},
                                           {{"value", "REAL NOT NULL"}, {"set_time", "REAL"}}));
    const auto info = store->columnInfoForTableWithName("attributes").value();
    // Column info reports the bare type without NOT NULL.
    EXPECT_EQ(info.at("value"), "REAL");
    EXPECT_EQ(info.at("set_time"), "REAL");
    EXPECT_EQ(store->rowCountForTableWithName("attributes").value(), 20);
    // The temporary old-named table used for the copy is gone afterwards.
    EXPECT_EQ(store->tableExists("attributes_old").value(), false);
    EXPECT_EQ(sqlite3Shell("SELECT typeof(value) FROM attributes LIMIT 1"), "real\n");

    // A new required column the old rows cannot fill makes the copy fail:
    // the old table stays as it was.
    const MSRColumnInfo wider{{"name", "TEXT NOT NULL"}, {"value", "REAL NOT NULL"}, {"more", "TEXT NOT NULL"}};
    // The new column "more" is NOT NULL with no default, so copying the 20 old rows fails inside
    // the transaction.
    const auto failed = store->ensureSchemaOfTableWithName("attributes", wider, {{"set_time", "TEXT"}});
    expectFailure(failed, 3, "Transaction failed");
    EXPECT_EQ(store->columnInfoForTableWithName("attributes")->at("set_time"), "REAL");
    EXPECT_EQ(store->rowCountForTableWithName("attributes").value(), 20);
    EXPECT_EQ(store->tableExists("attributes_old").value(), false);
}

TEST_F(SqliteStoreTest, ABlockThatSaysNoLeavesTheDatabaseAsItWas) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    ASSERT_TRUE(store->upsertRecord({{"name", "before"}, {"timestamp", 1}}, "events"));
    // The block returns false, so both the insert and the delete are undone.
    const auto result = store->performTransactionWithError([&] {
        EXPECT_TRUE(store->upsertRecord({{"name", "inside"}, {"timestamp", 2}}, "events"));
        EXPECT_TRUE(store->deleteRecordFromTableWithName("events", "name", "before"));
        return false;
    });
    expectFailure(result, 3, "Transaction failed");
    EXPECT_EQ(sqlite3Shell("SELECT name FROM events"), "before\n");

    // The exception leaves performTransactionWithError unchanged, and the write made before it is
    // not committed.
    EXPECT_THROW(store->performTransactionWithError([&]() -> bool {
        EXPECT_TRUE(store->upsertRecord({{"name", "thrown"}, {"timestamp", 3}}, "events"));
        throw std::runtime_error("raised");
    }),
                 std::runtime_error);
    EXPECT_EQ(sqlite3Shell("SELECT name FROM events"), "before\n");
    // After the throw the store can still begin and commit a new transaction.
    EXPECT_TRUE(store->performTransactionWithError([&] {
        return static_cast<bool>(store->upsertRecord({{"name", "after"}, {"timestamp", 4}}, "events"));
    }));
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 2);
}

// Grouped reads keep one read lock from the first query to the end of the
// block, and none after it; inside a transaction they just run.
TEST_F(SqliteStoreTest, GroupedReadsHoldOneLockAndLeaveNone) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    ASSERT_TRUE(store->upsertRecord({{"name", "first"}, {"timestamp", 1}}, "events"));
    const std::string write = "INSERT INTO events (name, timestamp) VALUES ('other', 2)";
    // The shell's insert, tried while the block holds its read lock, fails with a "locked"
    // message, and the second count still sees one row.
    store->performReads([&] {
        EXPECT_EQ(store->rowCountForTableWithName("events").value(), 1);
        EXPECT_NE(sqlite3Shell(write).find("locked"), std::string::npos);
        EXPECT_EQ(store->rowCountForTableWithName("events").value(), 1);
    });
    // Once the block has ended, the shell's write succeeds with no output.
    EXPECT_EQ(sqlite3Shell(write), "");
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 2);

    EXPECT_TRUE(store->performTransactionWithError([&] {
        // Nested in a transaction, performReads just runs its block.
        store->performReads([&] { EXPECT_EQ(store->rowCountForTableWithName("events").value(), 2); });
        return static_cast<bool>(store->upsertRecord({{"name", "inside"}, {"timestamp", 3}}, "events"));
    }));
    EXPECT_EQ(sqlite3Shell("SELECT count(*) FROM events"), "3\n");
}

TEST_F(SqliteStoreTest, StatementsAfterSQLiteEndedTheTransactionFailInsteadOfCommitting) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    ASSERT_NO_FATAL_FAILURE(plantPoison(*store));
    std::optional<platform::Error> afterwards;
    const auto result = store->performTransactionWithError([&] {
        EXPECT_TRUE(store->upsertRecord({{"name", "first"}, {"timestamp", 1}}, "events"));
        // The poison insert fails, and SQLite rolls back and ends the transaction.
        EXPECT_FALSE(store->upsertRecord({{"x", 1}}, "poison"));
        // A statement after that fails instead of running on its own outside the transaction.
        const auto later = store->upsertRecord({{"name", "second"}, {"timestamp", 2}}, "events");
        if (!later) {
            afterwards = later.error();
        }
        return true;
    });
    ASSERT_TRUE(afterwards);
    EXPECT_EQ(afterwards->code(), 3);
    EXPECT_EQ(MSRMonitorContextOfError(*afterwards), "execute statement,19,A");
    expectFailure(result, 3, "Transaction failed");
    EXPECT_EQ(MSRMonitorContextOfError(result.error()), "Transaction failed,19,A");
    // The first row, written before the poison, is gone as well.
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 0);
    // The store can begin and commit a new transaction again.
    EXPECT_TRUE(store->performTransactionWithError([] { return true; }));
}

// --- Opening damaged, foreign and busy files

TEST_F(SqliteStoreTest, AFileThatIsNoDatabaseIsRecreatedEmpty) {
    std::filesystem::create_directories(path_.parent_path());
    std::string noise(8192, '\0');
    // A fixed seed gives the same 8192 bytes of noise in every run.
    platform::SeededRandom random(3);
    for (char& byte : noise) {
        byte = static_cast<char>(random.next());
    }
    platform::testing::writeFile(path_, noise);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->tableExists("events").value(), false);
    store.reset();
    // The shell finds the recreated file to be a valid database.
    EXPECT_EQ(sqlite3Shell("PRAGMA integrity_check"), "ok\n");
}

TEST_F(SqliteStoreTest, ABareFileNameOpensNewAndDamagedFilesInTheWorkingFolder) {
    std::filesystem::create_directories(path_.parent_path());
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder changes, so the bare file name resolves to path_.
    std::filesystem::current_path(path_.parent_path());
    const std::filesystem::path bare = path_.filename();
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        std::filesystem::remove(path_);
        if (damaged) {
            // 4096 bytes of 'x' do not form a database header.
            platform::testing::writeFile(path_, std::string(4096, 'x'));
        }
        auto store = MSRSqliteStore::create(bare);
        EXPECT_TRUE(store) << (store ? "" : store.error().what());
    }
    // The working folder is restored before the shell check, which uses the full path.
    std::filesystem::current_path(previous);
    EXPECT_EQ(sqlite3Shell("PRAGMA integrity_check"), "ok\n");
}

TEST_F(SqliteStoreTest, AnOverwrittenPageIsRecreatedEmpty) {
    {
        auto store = open();
        ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
        // 200 rows of about 300 bytes each make the file span several pages.
        for (int index = 0; index < 200; ++index) {
            ASSERT_TRUE(store->upsertRecord(
                {{"name", std::string(100, 'n')}, {"timestamp", index}, {"data", platform::Value::Data(200, 7)}},
                "events"));
        }
    }
    const std::string pageSize = sqlite3Shell("PRAGMA page_size");
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    // The second page, at offset page_size, is overwritten whole with bytes of 0x5a.
    file.seekp(static_cast<std::streamoff>(std::stol(pageSize)));
    const std::string garbage(static_cast<std::size_t>(std::stol(pageSize)), '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    file.close();

    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->tableExists("events").value(), false);
    store.reset();
    EXPECT_EQ(sqlite3Shell("PRAGMA integrity_check"), "ok\n");
}

TEST_F(SqliteStoreTest, ALockedFileFailsWithoutBeingTouched) {
    {
        auto store = open();
        ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
        ASSERT_TRUE(store->upsertRecord({{"name", "kept"}, {"timestamp", 1}}, "events"));
    }
    const std::string before = platform::testing::readFile(path_);
    const auto marker = root() / "locked";
    // The shell is fed over a pipe; BEGIN EXCLUSIVE holds the file's lock, and the touched marker
    // shows that the lock is held.
    FILE* shell = ::popen(("sqlite3 " + shellQuote(path_.string())).c_str(), "w");
    ASSERT_NE(shell, nullptr);
    std::fprintf(shell, "BEGIN EXCLUSIVE;\n.system touch %s\n", shellQuote(marker.string()).c_str());
    std::fflush(shell);
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); }));

    const auto started = std::chrono::steady_clock::now();
    // The opening runs on another thread and measures how long it took.
    auto opening = std::async(std::launch::async, [&] {
        auto opened = MSRSqliteStore::create(path_);
        return std::make_pair(std::move(opened), std::chrono::steady_clock::now() - started);
    });
    // It gives up while the shell still holds the lock, rather than wait
    // for it to go.
    const bool gaveUp = platform::testing::readyWhileWorking(opening);
    // If the opening did not finish while the lock was held, the lock is released so the thread
    // can end, and the test fails.
    if (!gaveUp) {
        std::fprintf(shell, "COMMIT;\n.quit\n");
        ::pclose(shell);
        FAIL() << "the opening waited for the lock to go";
    }
    auto [locked, waited] = opening.get();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code(), 3);
    const std::string context = MSRMonitorContextOfError(locked.error());
    // The monitor context carries SQLite's code 5, SQLITE_BUSY.
    EXPECT_NE(context.find(",5,"), std::string::npos) << context;
    // It waited for the lock, and then gave up rather than wait for it to go.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    // The file's bytes are unchanged, so a locked file is not recreated.
    EXPECT_EQ(platform::testing::readFile(path_), before);

    // With the lock gone, the store opens and still has its row.
    std::fprintf(shell, "COMMIT;\n.quit\n");
    ::pclose(shell);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), 1);
}

TEST_F(SqliteStoreTest, CloseAndDeleteRemovesTheFile) {
    auto store = open();
    EXPECT_TRUE(store->closeAndDeleteDatabase());
    EXPECT_FALSE(std::filesystem::exists(path_));
    // A second call, with the file already gone, still succeeds.
    EXPECT_TRUE(store->closeAndDeleteDatabase());
    expectFailure(MSRSqliteStore::create(""), 1, "Received empty database path on init");
}

// --- A full disk

// Writes rows under a file size limit until one fails; reports to a file.
TEST_F(SqliteStoreTest, ChildFillsTheDisk) {
    const char* report = std::getenv("MSR_CHILD_FULL_DISK");
    // This test runs only when the parent sets the report variable.
    if (report == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    // No monitor work may read the environment while it changes.
    services().monitor().waitUntilIdle();
    testing::ParentFolders parent;
    const std::filesystem::path path = std::getenv("MSR_CHILD_DATABASE");
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is the file's current size plus 64 KiB, which leaves room for some rows of 1000
    // bytes each.
    const rlimit limit{static_cast<rlim_t>(std::filesystem::file_size(path) + 64 * 1024),
                       static_cast<rlim_t>(std::filesystem::file_size(path) + 64 * 1024)};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto store = MSRSqliteStore::create(path);
    ASSERT_TRUE(store);
    int committed = 0;
    std::optional<platform::Error> failure;
    // The loop stops at the first failed write or after 100000 rows.
    for (int index = 0; index < 100000 && !failure; ++index) {
        auto written = (*store)->upsertRecord(
            {{"name", "row"}, {"timestamp", index}, {"data", platform::Value::Data(1000, 1)}}, "events");
        if (written) {
            ++committed;
        } else {
            failure = written.error();
        }
    }
    // The report holds the commit count, then the failure's code and context, then whether a new
    // transaction begins.
    std::ofstream out(report);
    out << committed << "\n";
    if (failure) {
        out << failure->code() << "\n" << MSRMonitorContextOfError(*failure) << "\n";
    }
    const bool beginsAgain = static_cast<bool>((*store)->performTransactionWithError([] { return true; }));
    out << (beginsAgain ? "begins" : "no begin") << "\n";
    out.close();
    ::_exit(0);
}

TEST_F(SqliteStoreTest, AFullDiskFailsTheWriteAndKeepsWhatWasCommitted) {
    {
        auto store = open();
        ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    }
    const auto report = root() / "report";
    // The binary reruns itself, filtered to the child test and given the report and database
    // paths.
    const pid_t child =
        testing::spawnSelf("SqliteStoreTest.ChildFillsTheDisk",
                           {{"MSR_CHILD_FULL_DISK", report.string()}, {"MSR_CHILD_DATABASE", path_.string()}});
    ASSERT_EQ(testing::waitForChild(child), 0);
    std::ifstream in(report);
    int committed = 0;
    int code = 0;
    std::string context;
    std::string begins;
    in >> committed >> code;
    // This skips the newline after the code so that getline reads the context line.
    in.ignore();
    std::getline(in, context);
    std::getline(in, begins);
    EXPECT_GT(committed, 10);
    EXPECT_EQ(code, 3);
    // SQLite's full-disk code 13 (SQLITE_FULL) and its I/O error 10 (SQLITE_IOERR) are both
    // accepted.
    EXPECT_TRUE(context == "execute statement,13,A" || context == "execute statement,10,A") << context;
    EXPECT_EQ(begins, "begins");

    auto store = open();
    ASSERT_TRUE(store);
    // Every committed row is there and no other.
    EXPECT_EQ(store->rowCountForTableWithName("events").value(), committed);
    // Timestamps ran from 0, so the last committed one is committed − 1.
    EXPECT_EQ(store->numberForQuery("SELECT MAX(timestamp) FROM events", {})->value(), platform::Value(committed - 1));
    EXPECT_EQ(sqlite3Shell("PRAGMA integrity_check"), "ok\n");
}

// The kept count follows every way the table's rows change: this
// connection's statements, a transaction rolled back, a row an upsert
// replaces, and another connection's commits.
TEST_F(SqliteStoreTest, TheKeptRowCountFollowsEveryChangeOfTheTable) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, {}));
    ASSERT_TRUE(store->insertRecord({{"name", "a"}, {"timestamp", 1}}, "events"));
    // The count is kept from here on, starting from the one row already present.
    ASSERT_TRUE(store->keepRowCountOfTable("events"));
    const auto expectCount = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(store->keptRowCountOfTable("events").value(), store->rowCountForTableWithName("events").value());
    };
    expectCount("kept");
    ASSERT_TRUE(store->insertRecord({{"name", "b"}, {"timestamp", 2}}, "events"));
    expectCount("inserted");
    (void)store->performTransactionWithError([&] {
        EXPECT_TRUE(store->insertRecord({{"name", "c"}, {"timestamp", 3}}, "events"));
        // Inside the transaction the kept count includes the uncommitted row: 2 + 1.
        EXPECT_EQ(store->keptRowCountOfTable("events").value(), 3);
        return false;
    });
    expectCount("rolled back");
    // The upsert names rowid 1, so it replaces row "a" and the count stays the same.
    ASSERT_TRUE(store->upsertRecord({{"rowid", 1}, {"name", "a2"}, {"timestamp", 1}}, "events"));
    expectCount("replaced");
    // The shell commits a row from a second connection.
    sqlite3Shell("INSERT INTO events (name, timestamp) VALUES ('other', 4)");
    expectCount("another connection");
    ASSERT_TRUE(store->deleteRecordFromTableWithName("events", "name", "b"));
    expectCount("deleted");
}

// A table set aside or rebuilt after its count is kept: the count follows
// the table under the name, not the one renamed or dropped.
TEST_F(SqliteStoreTest, TheKeptRowCountFollowsATableSetAsideOrRebuilt) {
    auto store = open();
    const MSRColumnInfo columns{{"name", "TEXT NOT NULL"}, {"value", "INTEGER"}};
    // A required column no write of ours fills.
    ASSERT_TRUE(store->executeSQL("CREATE TABLE attributes (name TEXT NOT NULL, value INTEGER, extra TEXT NOT NULL)"));
    ASSERT_TRUE(store->executeSQL("INSERT INTO attributes VALUES ('a', 1, 'x'), ('b', 2, 'y')"));
    ASSERT_TRUE(store->keepRowCountOfTable("attributes"));
    // Both rows are moved into ours, and the table set aside, left empty,
    // goes.
    ASSERT_TRUE(store->ensureTableWithName("attributes", columns, {}, {}));
    ASSERT_FALSE(store->tableExists("attributes_set_aside").value());
    ASSERT_TRUE(store->insertRecord({{"name", "fresh"}, {"value", 3}}, "attributes"));
    // The two moved rows plus "fresh" make 3.
    EXPECT_EQ(store->keptRowCountOfTable("attributes").value(), 3);
    // A type changed rebuilds the table by a copy renamed in its place.
    ASSERT_TRUE(store->ensureTableWithName("attributes", columns, {}, {{"value", "REAL"}}));
    ASSERT_EQ(store->columnInfoForTableWithName("attributes")->at("value"), "REAL");
    ASSERT_TRUE(store->insertRecord({{"name", "rebuilt"}, {"value", 4}}, "attributes"));
    // The three earlier rows plus "rebuilt" make 4, matching a fresh count.
    EXPECT_EQ(store->keptRowCountOfTable("attributes").value(), 4);
    EXPECT_EQ(store->rowCountForTableWithName("attributes").value(), 4);
}

}  // namespace
}  // namespace kit::measurement
