// The measurement file on disk: its schema, the migration of an old file,
// what makes it be given up, and what a busy, full or killed writer leaves.

#include "ChildProcess.h"
#include "DatabaseTestSupport.h"
#include "kit/measurement/support/MSRDigests.h"
#include "kit/measurement/support/MSRSqliteStoreTestHooks.h"
#include "kit/measurement/support/MSRStoreLimits.h"
#include "platform/Random.h"
#include "platform/concurrency/WorkStop.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

namespace kit::measurement {
namespace {

using platform::testing::readFile;
using platform::testing::runCommand;
using platform::testing::shellQuote;
using testing::DatabaseTest;

const std::filesystem::path kFixtures = MEASUREMENT_SUPPORT_TEST_DIR "/fixtures";

std::ptrdiff_t countOf(const std::vector<testing::ConsoleLine>& lines, std::int64_t code) {
    return std::count_if(lines.begin(), lines.end(),
                         [code](const testing::ConsoleLine& line) { return line.code == code; });
}

class DatabaseSchemaTest : public DatabaseTest {
protected:
    void loadFixture(const std::string& name) {
        std::filesystem::create_directories(path().parent_path());
        const auto result =
            runCommand("sqlite3 " + shellQuote(path().string()) + " < " + shellQuote((kFixtures / name).string()));
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // The names of the file's tables, in order.
    std::vector<std::string> tableNames() {
        std::istringstream names(sqlite3("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
        std::vector<std::string> tables;
        for (std::string table; std::getline(names, table);) {
            tables.push_back(table);
        }
        return tables;
    }

    // The rows of every table over the columns an old file has, with raw
    // event times read as whole seconds.
    std::string keptRows() {
        const std::pair<const char*, const char*> tables[] = {
            {"app_metadata", "rowid, last_bundle_index, last_bundle_end_timestamp"},
            {"raw_events_metadata", "metadata_fingerprint, hex(metadata)"},
            {"raw_events", "rowid, name, CAST(timestamp AS INTEGER), metadata_fingerprint, hex(data)"},
            {"events", "name, lifetime_count, current_bundle_count, last_fire_timestamp"},
            {"user_attributes", "name, set_timestamp, value"},
            {"queue", "rowid, hex(data), bundle_end_timestamp"},
            {"event_filters", "audience_id, filter_id, event_name, hex(data)"},
            {"property_filters", "audience_id, filter_id, property_name, hex(data)"},
            {"audience_filter_values", "audience_id, hex(current_results), hex(previous_results)"},
            {"purchase_transactions", "fingerprint"},
            {"subscriptions", "subscription_id"},
            {"conditional_properties", "*"},
            {"main_event_params", "event_id, children_to_process, hex(main_event)"}};
        std::string rows;
        for (const auto& [table, columns] : tables) {
            rows += std::string(table) + ":\n" +
                    sqlite3(std::string("SELECT ") + columns + " FROM " + table + " ORDER BY rowid");
        }
        return rows;
    }

    // Makes `table` anew as stored with a CHECK and a column "pad" this
    // version doesn't know, keeping its rows: the opening rebuilds it.
    void plantCheck(const std::string& table) {
        const std::string stored = sqlite3("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'");
        const std::string head = "CREATE TABLE " + table;
        ASSERT_TRUE(stored.starts_with(head)) << stored;
        const std::string columns = stored.substr(head.size(), stored.rfind(')') - head.size());
        ASSERT_EQ(
            sqlite3(head + "_new" + columns + ", pad BLOB, CHECK (pad IS NULL OR length(pad) > 0)); INSERT INTO " +
                    table + "_new SELECT *, NULL FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE " + table +
                    "_new RENAME TO " + table + ";"),
            "");
    }

    // How many checks for the quit the rebuild at opening makes on the file
    // as it is, counted on it and then put back as it was.
    int checksOfARebuild() {
        const std::filesystem::path aside = path().string() + ".aside";
        std::filesystem::copy_file(path(), aside, std::filesystem::copy_options::overwrite_existing);
        int checks = 0;
        {
            const MSRScopedRebuildStepObserver observer([&] { ++checks; });
            EXPECT_TRUE(open());
        }
        std::filesystem::rename(aside, path());
        services().drainConsole();
        return checks;
    }

    // A launch whose quit comes at the opening's rebuild's `check`th check
    // (0: before the opening), and which writes `atQuit` after it, as the
    // quit's drain does.
    void launchWithQuitAt(int check, const std::function<bool(MSRDatabase&)>& atQuit) {
        struct Resume {
            ~Resume() { platform::resumeAllWork(); }
        } resume;
        int checks = 0;
        if (check == 0) {
            platform::requestStop();
        }
        {
            const MSRScopedRebuildStepObserver observer([&] {
                if (++checks == check) {
                    platform::requestStop();
                }
            });
            auto database = open();
            ASSERT_TRUE(database);
            EXPECT_TRUE(atQuit(*database));
        }
        EXPECT_EQ(checks, check);
    }

    // Stores `count` events, a second apart, and closes the file.
    void storeEvents(int count) {
        auto database = open();
        ASSERT_TRUE(database);
        for (int event = 0; event < count; ++event) {
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + event), 1, false));
        }
    }

    // Adds `column` ("name TYPE …") to every table in turn; after each, the
    // file opens and keeps every row.
    void addToEveryTableAndReopen(const std::string& column) {
        const std::vector<std::string> tables = tableNames();
        ASSERT_GE(tables.size(), 13u);
        for (const std::string& table : tables) {
            SCOPED_TRACE(table);
            ASSERT_TRUE(sqlite3("ALTER TABLE " + table + " ADD COLUMN " + column).empty());
            const std::string before = keptRows();
            auto database = open();
            ASSERT_TRUE(database);
            database.reset();
            EXPECT_EQ(keptRows(), before);
        }
    }
};

TEST_F(DatabaseSchemaTest, AFreshFileHasTheGoldenSchema) {
    ASSERT_TRUE(open());
    EXPECT_EQ(sqlite3(".schema"), readFile(kFixtures / "measurement-schema.txt"));
    EXPECT_EQ(path().filename(), "lumen-measurement.sql");
}

// Asked after every stored event: neither may read the whole table.
TEST_F(DatabaseSchemaTest, TheLatestAndRealtimeLookupsUseTheirIndexes) {
    ASSERT_TRUE(open());
    EXPECT_NE(sqlite3("EXPLAIN QUERY PLAN SELECT MAX(timestamp) FROM raw_events").find("raw_events_timestamp"),
              std::string::npos);
    EXPECT_NE(sqlite3("EXPLAIN QUERY PLAN SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)")
                  .find("raw_events_realtime"),
              std::string::npos);
}

// A session's start asks them: neither may read the whole table, however
// many events it holds.
TEST_F(DatabaseSchemaTest, TheBackfillsFindTheirRowsThroughIndexes) {
    ASSERT_TRUE(open());
    EXPECT_NE(sqlite3("EXPLAIN QUERY PLAN SELECT rowid AS rowid FROM raw_events WHERE timestamp >= 5 AND rowid <= 9")
                  .find("COVERING INDEX raw_events_timestamp"),
              std::string::npos);
    // The session's rows by metadata record, the records one seek each, and
    // the rows since the engine's start.
    for (const char* query :
         {"SELECT rowid AS rowid FROM raw_events WHERE metadata_fingerprint = 7 AND typeof(metadata_fingerprint) = "
          "'integer' AND timestamp >= 5",
          "SELECT metadata_fingerprint AS fingerprint FROM raw_events WHERE typeof(metadata_fingerprint) = 'integer' "
          "AND metadata_fingerprint > 7 ORDER BY metadata_fingerprint LIMIT 1"}) {
        EXPECT_NE(sqlite3(std::string("EXPLAIN QUERY PLAN ") + query).find("COVERING INDEX raw_events_fingerprint"),
                  std::string::npos)
            << query;
    }
    EXPECT_NE(sqlite3("EXPLAIN QUERY PLAN SELECT rowid AS rowid FROM raw_events WHERE timestamp >= 5")
                  .find("COVERING INDEX raw_events_timestamp"),
              std::string::npos);
    // The first opens a page at a time through their index, each page one
    // seek, no row of the table read.
    EXPECT_NE(
        sqlite3("EXPLAIN QUERY PLAN SELECT rowid AS rowid FROM raw_events INDEXED BY \"raw_events_first_open\" "
                "WHERE name = '_f' AND rowid >= 5 AND rowid <= 9 ORDER BY rowid LIMIT 64")
            .find("SEARCH raw_events USING COVERING INDEX raw_events_first_open (name=? AND rowid>? AND rowid<?)"),
        std::string::npos);
    // Without that index (one a planted over-long name made a deletion
    // drop), each page is found by its rowid range.
    EXPECT_NE(sqlite3("EXPLAIN QUERY PLAN SELECT rowid AS rowid, name = '_f' AS first_open FROM raw_events WHERE "
                      "(rowid > 5 AND rowid <= 9) AND rowid >= 0 ORDER BY rowid LIMIT 64")
                  .find("SEARCH raw_events USING INTEGER PRIMARY KEY"),
              std::string::npos);
}

// A table of another maker may hold the name of an index the kit keeps,
// in any case of ASCII letters: the index takes the name with a number
// after it, said once at each opening (34025, naming both), and the table
// is left as it is. Once the name is free again the index takes it back.
TEST_F(DatabaseSchemaTest, ATableHoldingAnIndexsNameIsSaidOnceAndTheIndexTakesAnother) {
    struct HeldCase {
        const char* label;
        std::vector<std::string> tables;  // another maker's
        const char* held;                 // the kit's index whose name they hold
        const char* taken;                // the name the index takes
    };
    const HeldCase cases[] = {
        {"the fingerprints' index", {"raw_events_fingerprint"}, "raw_events_fingerprint", "raw_events_fingerprint2"},
        {"the first opens', in other letters, and the next name",
         {"RAW_EVENTS_First_Open", "raw_events_first_open2"},
         "raw_events_first_open",
         "raw_events_first_open3"},
    };
    for (const HeldCase& test : cases) {
        SCOPED_TRACE(test.label);
        std::filesystem::remove(path());
        ASSERT_TRUE(open());
        const std::string definition =
            sqlite3(std::string("SELECT substr(sql, length(name) + 15) FROM sqlite_schema WHERE type = 'index' AND "
                                "name = '") +
                    test.held + "'");
        ASSERT_FALSE(definition.empty());
        // Left there before the index was made.
        ASSERT_EQ(sqlite3(std::string("DROP INDEX ") + test.held + ";"), "");
        for (const std::string& table : test.tables) {
            ASSERT_EQ(sqlite3("CREATE TABLE " + table + " (kept TEXT); INSERT INTO " + table + " VALUES ('theirs');"),
                      "");
        }
        for (int opening = 0; opening < 2; ++opening) {
            services().drainConsole();
            ASSERT_TRUE(open());
            std::vector<testing::ConsoleLine> lines = services().drainConsole();
            std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 34025; });
            ASSERT_EQ(lines.size(), 1u) << opening;
            EXPECT_NE(lines[0].message.find(test.tables.front()), std::string::npos) << lines[0].message;
            EXPECT_NE(lines[0].message.find(test.taken), std::string::npos) << lines[0].message;
            EXPECT_EQ(sqlite3(std::string("SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = '") +
                              test.taken + "'"),
                      "CREATE INDEX " + std::string(test.taken) + " " + definition);
            for (const std::string& table : test.tables) {
                EXPECT_EQ(sqlite3("SELECT type, kept FROM sqlite_schema, " + table + " WHERE name = '" + table + "'"),
                          "table|theirs\n");
            }
        }
        if (std::string(test.held) == "raw_events_fingerprint") {
            EXPECT_NE(sqlite3("EXPLAIN QUERY PLAN SELECT rowid AS rowid FROM raw_events WHERE metadata_fingerprint = 7 "
                              "AND typeof(metadata_fingerprint) = 'integer' AND timestamp >= 5")
                          .find("COVERING INDEX raw_events_fingerprint2"),
                      std::string::npos);
        }
        // The name free again: the index takes it back, and the other goes.
        ASSERT_EQ(sqlite3("DROP TABLE " + test.tables.front() + ";"), "");
        services().drainConsole();
        ASSERT_TRUE(open());
        EXPECT_EQ(countOf(services().drainConsole(), 34025), 0);
        EXPECT_EQ(sqlite3(std::string("SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE '") +
                          test.held + "%'"),
                  std::string(test.held) + "\n");
    }
}

TEST_F(DatabaseSchemaTest, TheMetadataRowIsMadeOnceAndKept) {
    {
        auto database = open();
        ASSERT_TRUE(database);
    }
    const std::string row = "1|0|0.0|0.0|||||||||0|\n";
    EXPECT_EQ(sqlite3("SELECT rowid, last_bundle_index, last_bundle_end_timestamp, last_bundle_start_timestamp, day, "
                      "daily_conversions_count, daily_events_count, daily_public_events_count, "
                      "daily_error_events_count, remote_config_data, remote_config_timestamp, "
                      "daily_real_time_conversion_events_count, last_delivery_index, "
                      "daily_real_time_dcu_events_count FROM app_metadata"),
              row);
    ASSERT_TRUE(sqlite3("UPDATE app_metadata SET last_bundle_index = 7, day = 3").empty());
    const std::string before = sqlite3("SELECT * FROM app_metadata");
    ASSERT_TRUE(open());
    EXPECT_EQ(sqlite3("SELECT * FROM app_metadata"), before);
    EXPECT_EQ(sqlite3("SELECT count(*) FROM app_metadata"), "1\n");
}

TEST_F(DatabaseSchemaTest, AnOldFileGainsItsColumnsAndKeepsEveryRow) {
    loadFixture("measurement-old-file.sql");
    const std::string before = keptRows();
    ASSERT_NE(before.find("_vs|1699990003|77|"), std::string::npos) << before;
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(keptRows(), before);
    EXPECT_EQ(sqlite3("SELECT type FROM pragma_table_info('raw_events') WHERE name = 'timestamp'"), "REAL\n");
    EXPECT_EQ(sqlite3("SELECT typeof(timestamp) FROM raw_events"), "real\nreal\nreal\n");
    EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_master WHERE name LIKE '%_old'"), "0\n");
    for (const auto& [table, column] : {std::pair{"app_metadata", "daily_real_time_dcu_events_count"},
                                        {"raw_events", "is_realtime"},
                                        {"events", "current_session_count"},
                                        {"user_attributes", "origin"},
                                        {"queue", "retry_count"},
                                        {"event_filters", "session_scoped"},
                                        {"property_filters", "session_scoped"}}) {
        EXPECT_EQ(sqlite3(std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name = '" +
                          column + "'"),
                  "1\n")
            << table;
    }
    // The rows read through the database as well.
    EXPECT_EQ(database->queryAppMetadata().value()->lastBundleIndex(), 41);
    const auto events = database->rawEventsWithMetadataFingerprint(77);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->events.size(), 3u);
    EXPECT_EQ(events->events[2].rawEvent().name(), "_vs");
    EXPECT_EQ(events->events[2].rawEvent().timestamp(), 1699990003.0);
    EXPECT_EQ(database->eventAggregatesWithName("_e").value()->lifetimeCount(), 12);
}

TEST_F(DatabaseSchemaTest, AnExtraOptionalColumnInAnyTableOpensWithEveryRow) {
    {
        auto database = open();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
    }
    ASSERT_NO_FATAL_FAILURE(addToEveryTableAndReopen("from_a_newer_version TEXT"));
    for (const std::string& table : tableNames()) {
        SCOPED_TRACE(table);
        EXPECT_EQ(
            sqlite3("SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = 'from_a_newer_version'"),
            "1\n");
    }
}

// A newer version's column with a default is filled by it on every write:
// the file opens in every table, keeps its rows, and takes new ones.
TEST_F(DatabaseSchemaTest, AnAddedRequiredColumnWithADefaultOpensWithEveryRow) {
    ASSERT_NO_FATAL_FAILURE(storeEvents(20));
    ASSERT_NO_FATAL_FAILURE(addToEveryTableAndReopen("newer TEXT NOT NULL DEFAULT 'x'"));
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->allRawEventsWithError().value().size(), 20u);
    ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_vs", testing::kTestNow + 20), 1, false));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events WHERE newer = 'x'"), "21\n");
    ASSERT_TRUE(
        database->insertBundle(testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000), false));
    EXPECT_EQ(database->queryBundlesWithCountLimit(10, 1 << 20).value().bundles.size(), 1u);
}

// A table no write of ours could fill (an unknown column that allows
// neither null nor a default) or that lacks a column of ours is set aside
// and ours made anew, every row ours accepts moved into it; the file's other
// tables and rows stay. The whole file was given up before. A row that only
// lacks the unknown column is moved and the table set aside, left empty,
// goes; one that lacks a required column of ours stays aside.
TEST_F(DatabaseSchemaTest, ATableTheKitCannotUseAsItStandsIsSetAsideAndTheFileKept) {
    const struct {
        const char* error;
        const char* extra;
        bool moved;
    } cases[] = {
        {"Table contains unknown non-optional columns", ", extra INTEGER NOT NULL", true},
        {"Table is missing required columns", "", false},
    };
    for (const auto& [error, extra, moved] : cases) {
        SCOPED_TRACE(error);
        std::filesystem::remove(path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
        }
        // The schema's statements in order, as the table made anew comes last.
        const auto statements = [&] {
            std::istringstream lines(sqlite3(".schema"));
            std::set<std::string> sorted;
            for (std::string line; std::getline(lines, line);) {
                sorted.insert(line);
            }
            return sorted;
        };
        const std::set<std::string> golden = statements();
        // SQLite adds a NOT NULL column without a default, or drops one,
        // only by making the table anew.
        const std::string lifetime = *extra == '\0' ? "" : "lifetime_count INTEGER NOT NULL, ";
        ASSERT_EQ(
            sqlite3("BEGIN; DROP TABLE events; CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, " + lifetime +
                    "current_bundle_count INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL, "
                    "last_bundled_timestamp REAL, last_sampled_complex_event_id INTEGER, last_sampling_rate "
                    "INTEGER, last_exempt_from_sampling INTEGER, last_bundled_day INTEGER, "
                    "current_session_count INTEGER" +
                    extra + "); INSERT INTO events (name, current_bundle_count, last_fire_timestamp" +
                    (*extra == '\0' ? ") VALUES ('_o', 3, 9)" : ", lifetime_count, extra) VALUES ('_o', 3, 9, 1, 1)") +
                    "; COMMIT;"),
            "");
        const std::string planted = sqlite3("SELECT * FROM events");
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(launch);
            services().drainConsole();
            auto database = open();
            ASSERT_TRUE(database);
            const std::vector<testing::ConsoleLine> lines = services().drainConsole();
            EXPECT_EQ(countOf(lines, 12002), 0);
            EXPECT_EQ(countOf(lines, 34043), 0);
            EXPECT_EQ(countOf(lines, 34045), launch == 1 ? 1 : 0);
            for (const testing::ConsoleLine& line : lines) {
                if (line.code == 34045) {
                    EXPECT_THAT(line.message, ::testing::HasSubstr("events_set_aside"));
                    EXPECT_THAT(line.message, ::testing::HasSubstr(error));
                    EXPECT_THAT(line.message, ::testing::HasSubstr(moved ? ", 0, " : ", 1, "));
                }
            }
            EXPECT_EQ(database->allRawEventsWithError()->size(), 1u);
            EXPECT_TRUE(database->updateEventAggregates(*MSREventAggregates::initWithName("_s", 1, 0, 0, 1)));
            EXPECT_TRUE(database->eventAggregatesWithName("_s").value());
            const auto aggregates = database->eventAggregatesWithName("_o");
            ASSERT_TRUE(aggregates);
            EXPECT_EQ(aggregates->has_value(), moved);
            if (moved) {
                EXPECT_EQ((*aggregates)->currentBundleCount(), 3);
                EXPECT_EQ((*aggregates)->lifetimeCount(), 1);
            } else {
                EXPECT_EQ(sqlite3("SELECT * FROM events_set_aside"), planted);
            }
            database.reset();
            std::set<std::string> schema = statements();
            EXPECT_EQ(std::erase_if(schema,
                                    [](const std::string& line) {
                                        return line.starts_with("CREATE TABLE IF NOT EXISTS \"events_set_aside\"");
                                    }),
                      moved ? 0u : 1u);
            EXPECT_EQ(schema, golden);
        }
    }
}

// SQLite finds a column by its name in any case: so does the check of the
// file, which keeps every row readable and writable under the other spelling.
TEST_F(DatabaseSchemaTest, AColumnSpeltInOtherCaseOpensWithEveryRow) {
    const struct {
        const char* table;
        const char* column;
        const char* spelling;
    } rows[] = {
        {"queue", "data", "DATA"},
        {"queue", "is_realtime", "IS_REALTIME"},
        {"raw_events", "name", "Name"},
        {"raw_events", "is_realtime", "Is_Realtime"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.table) + "." + row.spelling);
        std::filesystem::remove_all(path().parent_path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            for (int index = 0; index < 20; ++index) {
                ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + index), 1, false));
                ASSERT_TRUE(database->insertBundle(
                    testing::makeBundle((static_cast<std::int64_t>(testing::kTestNow) + index) * 1000), false));
            }
        }
        ASSERT_TRUE(
            sqlite3(std::string("ALTER TABLE ") + row.table + " RENAME COLUMN " + row.column + " TO " + row.spelling)
                .empty());
        auto database = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_);
        ASSERT_TRUE(database) << database.error().what();
        const auto codes = services().drainCodes();
        EXPECT_EQ(std::find(codes.begin(), codes.end(), 12002), codes.end());
        EXPECT_EQ(std::find(codes.begin(), codes.end(), 12047), codes.end());
        const auto events = (*database)->allRawEventsWithError();
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 20u);
        EXPECT_EQ(events->back().rawEvent().name(), "_e");
        EXPECT_EQ((*database)->queryBundlesWithCountLimit(100, 1 << 24).value().bundles.size(), 20u);
        ASSERT_TRUE((*database)->insertRawEvent(testing::makeEvent("_vs", testing::kTestNow + 20), 1, false));
        ASSERT_TRUE(
            (*database)->insertBundle(testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000), false));
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events"), "21\n");
        EXPECT_EQ(sqlite3("SELECT count(*) FROM queue"), "21\n");
    }
}

// What the file would run or keep beside our statements goes at opening,
// before the first write, each named: every trigger and view, and every
// index but SQLite's own and ours as we make them. A view that once kept a
// column from taking our spelling (rows read back carry the stored one) no
// longer stands in its way.
TEST_F(DatabaseSchemaTest, TriggersViewsAndForeignIndexesGoAtOpeningEachNamed) {
    {
        auto database = open();
        ASSERT_TRUE(database);
        ASSERT_TRUE(
            database->insertBundle(testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000), false));
    }
    ASSERT_TRUE(sqlite3("ALTER TABLE queue RENAME COLUMN data TO DATA; "
                        "CREATE VIEW unreadable AS SELECT * FROM no_such_table; "
                        "CREATE VIEW \"odd \"\"name\" AS SELECT 1; "
                        "CREATE TRIGGER keep BEFORE DELETE ON queue BEGIN SELECT RAISE(IGNORE); END; "
                        "CREATE TRIGGER back AFTER DELETE ON raw_events BEGIN INSERT INTO raw_events "
                        "(name, timestamp, metadata_fingerprint, data) VALUES (old.name, old.timestamp, "
                        "old.metadata_fingerprint, old.data); END; "
                        "CREATE UNIQUE INDEX one_bundle_a_time ON queue (bundle_end_timestamp); "
                        "DROP INDEX raw_events_timestamp; "
                        "CREATE UNIQUE INDEX raw_events_timestamp ON raw_events (name); "
                        "CREATE TABLE planted (key TEXT UNIQUE);")
                    .empty());
    services().drainConsole();
    auto database = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_);
    ASSERT_TRUE(database) << database.error().what();
    std::vector<testing::ConsoleLine> lines = services().drainConsole();
    std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 34022; });
    std::multiset<std::string> named;
    for (const testing::ConsoleLine& line : lines) {
        for (const char* name :
             {"unreadable", "odd \"name", "keep", "back", "one_bundle_a_time", "raw_events_timestamp"}) {
            if (line.message.find(name) != std::string::npos) {
                named.insert(name);
            }
        }
    }
    EXPECT_EQ(named, (std::multiset<std::string>{"unreadable", "odd \"name", "keep", "back", "one_bundle_a_time",
                                                 "raw_events_timestamp"}));
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(sqlite3("SELECT type, name, sql FROM sqlite_schema WHERE type <> 'table' AND "
                      "name NOT LIKE 'sqlite_autoindex_%' ORDER BY name"),
              "index|queue_small_columns|CREATE INDEX queue_small_columns ON queue (bundle_end_timestamp, "
              "is_realtime, retry_count)\n"
              "index|raw_events_fingerprint|CREATE INDEX raw_events_fingerprint ON raw_events "
              "(metadata_fingerprint, timestamp) WHERE typeof(metadata_fingerprint) = 'integer'\n"
              "index|raw_events_first_open|CREATE INDEX raw_events_first_open ON raw_events (name) WHERE "
              "name = '_f'\n"
              "index|raw_events_realtime|CREATE INDEX raw_events_realtime ON raw_events (is_realtime) WHERE "
              "is_realtime = 1\n"
              "index|raw_events_timestamp|CREATE INDEX raw_events_timestamp ON raw_events (timestamp)\n");
    // SQLite's own index of a UNIQUE column stays: SQLite refuses to drop it.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_autoindex_planted_1'"), "1\n");
    // The column took our spelling, and the deletion counts what it deleted.
    auto read = (*database)->queryBundlesWithCountLimit(100, 1 << 24);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->bundles.size(), 1u);
    EXPECT_TRUE((*database)->deleteBundlesWithRowIDs({read->bundles[0].rowID}));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM queue"), "0\n");
}

// Made by another process while the kit runs, a trigger or view never
// runs on the kit's connection: a trigger that put deleted bundles back
// made the upload post one batch without end.
TEST_F(DatabaseSchemaTest, ATriggerOrViewMadeAfterOpeningNeverRuns) {
    auto database = open();
    ASSERT_TRUE(database);
    ASSERT_TRUE(
        database->insertBundle(testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000), false));
    auto rawEvent = database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false);
    ASSERT_TRUE(rawEvent);
    ASSERT_EQ(sqlite3("CREATE TRIGGER queue_back AFTER DELETE ON queue BEGIN INSERT INTO queue "
                      "(data, bundle_end_timestamp) VALUES (old.data, old.bundle_end_timestamp); END; "
                      "CREATE TRIGGER raw_events_back AFTER DELETE ON raw_events BEGIN INSERT INTO raw_events "
                      "(name, timestamp, metadata_fingerprint, data) VALUES (old.name, old.timestamp, "
                      "old.metadata_fingerprint, old.data); END; "
                      "CREATE VIEW queue_view AS SELECT * FROM queue;"),
              "");
    EXPECT_TRUE(database->deleteBundlesWithRowIDs({1}));
    EXPECT_TRUE(database->deleteRawEventsWithMaxRowID(*rawEvent));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM queue; SELECT count(*) FROM raw_events;"), "0\n0\n");
    EXPECT_FALSE(database->sqliteStore().recordsForQuery("SELECT * FROM queue_view", {}));
}

// A constraint the kit never makes, planted in one of its tables, goes at
// opening with the table rebuilt around every row (their rowids, and a
// column the kit doesn't know with its values); the kit then writes there
// as usual. Before, every bundle failed its insert.
TEST_F(DatabaseSchemaTest, AConstraintTheKitDoesNotMakeGoesAtOpeningWithEveryRowKept) {
    struct Case {
        const char* table;
        const char* plant;  // the table made anew under "<table>_new", with a column "note"
        std::function<bool(MSRDatabase&)> write;
    };
    const Case cases[] = {
        {"queue",
         "CREATE TABLE queue_new (data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL, is_realtime INTEGER, "
         "retry_count INTEGER, note TEXT DEFAULT 'new', CHECK (length(data) < 1))",
         [](MSRDatabase& database) {
             return static_cast<bool>(database.insertBundle(
                 testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000 + 5), false));
         }},
        {"raw_events",
         "CREATE TABLE raw_events_new (name TEXT NOT NULL CHECK (name <> '_e') COLLATE NOCASE, timestamp REAL NOT "
         "NULL, metadata_fingerprint INTEGER NOT NULL UNIQUE, data BLOB NOT NULL, is_realtime INTEGER, note TEXT "
         "DEFAULT 'new')",
         [](MSRDatabase& database) {
             return static_cast<bool>(
                 database.insertRawEvent(testing::makeEvent("_e", testing::kTestNow + 5), 1, false));
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.table);
        std::filesystem::remove(path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(database->insertBundle(testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000),
                                               false));
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
            ASSERT_EQ(sqlite3(std::string("DELETE FROM ") + testCase.table + " WHERE rowid = 1"), "");
            ASSERT_TRUE(testCase.write(*database));
        }
        const std::string table = testCase.table;
        ASSERT_EQ(sqlite3(std::string(testCase.plant) + "; PRAGMA ignore_check_constraints = ON; INSERT INTO " + table +
                          "_new SELECT *, 'planted' FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE " +
                          table + "_new RENAME TO " + table + ";"),
                  "");
        const std::string rows = "SELECT rowid, hex(data), note FROM " + table + " ORDER BY rowid";
        const std::string before = sqlite3(rows);
        ASSERT_NE(before.find("|planted\n"), std::string::npos) << before;
        services().drainConsole();

        auto database = open();
        ASSERT_TRUE(database);
        std::vector<testing::ConsoleLine> lines = services().drainConsole();
        std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 34024; });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].message.find(table), std::string::npos) << lines[0].message;
        EXPECT_EQ(sqlite3(rows), before);
        const std::string schema = sqlite3("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'");
        for (const char* gone : {"CHECK", "COLLATE", "UNIQUE"}) {
            EXPECT_EQ(schema.find(gone), std::string::npos) << schema;
        }
        EXPECT_TRUE(testCase.write(*database));
        EXPECT_TRUE(testCase.write(*database));
        EXPECT_EQ(sqlite3("SELECT count(*), count(note) FROM " + table), "3|3\n");
        // A second opening finds nothing to rebuild.
        database.reset();
        services().drainConsole();
        ASSERT_TRUE(open());
        lines = services().drainConsole();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const testing::ConsoleLine& line) { return line.code == 34024; }),
                  0);
    }
}

// A rebuild at opening is one transaction, which the quit stops halfway and
// rolls back whole: the writes after the quit find every row where it was,
// what they write stays, and each later opening rebuilds the table anew with
// every row, whatever was done to the file in between. Each shape holds the
// kit's own row first, where a rebuild starts.
TEST_F(DatabaseSchemaTest, ARebuildTheQuitStopsRollsBackWholeAndTheNextOpeningDoesItAnew) {
    const MSRPBMeasurementBundle metadata = testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000);
    std::int64_t fingerprint = 0;  // of `metadata`, as stored
    const auto planted = [](int count, const std::string& insert) {
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
               ") " + insert + " FROM n";
    };
    struct Case {
        const char* table;
        // Writes the kit's row before the CHECK is planted; gives the SQL of the planted rows.
        std::function<std::string(MSRDatabase&)> before;
        std::function<bool(MSRDatabase&)> atQuit;  // written after the quit
        const char* betweenLaunches;               // run on the file before the next launch
        const char* rows;                          // a summary of the table's rows, kept from then on
        std::function<void(MSRDatabase&)> expect;  // at each later opening
    };
    const Case cases[] = {
        // The quit's event finds its metadata row and adds none.
        {"raw_events_metadata",
         [&](MSRDatabase& database) {
             EXPECT_TRUE(database.insertIfNotExistsRawEventMetadata(metadata));
             fingerprint = std::stoll(sqlite3("SELECT metadata_fingerprint FROM raw_events_metadata"));
             EXPECT_LT(fingerprint, std::numeric_limits<std::int64_t>::max() - 100'000);
             return planted(20'000, "INSERT INTO raw_events_metadata SELECT " + std::to_string(fingerprint) +
                                        " + i, X'7203313233', randomblob(256)");
         },
         [&](MSRDatabase& database) {
             return database.insertIfNotExistsRawEventMetadata(metadata) &&
                    database.insertRawEvent(testing::makeEvent("_e", testing::kTestNow), fingerprint, false);
         },
         nullptr, "SELECT count(*), total(length(pad)), max(rowid) FROM raw_events_metadata",
         [&](MSRDatabase& database) {
             EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events_metadata WHERE metadata_fingerprint = " +
                               std::to_string(fingerprint)),
                       "1\n");
             EXPECT_TRUE(database.queryRawEventsMetadataWithFingerprint(fingerprint).value());
             EXPECT_EQ(database.rawEventsWithMetadataFingerprint(fingerprint)->events.size(), 2u);
         }},
        // The quit's event finds its aggregates and counts on from them.
        {"events",
         [&](MSRDatabase& database) {
             EXPECT_TRUE(database.updateEventAggregates(*MSREventAggregates::initWithName("_e", 5, 0, 0, 1)));
             return planted(900,
                            "INSERT INTO events (name, lifetime_count, current_bundle_count, "
                            "last_fire_timestamp, pad) SELECT 'n' || i, i, 0, i, randomblob(4096)");
         },
         [](MSRDatabase& database) {
             const auto stored = database.eventAggregatesWithName("_e");
             const int lifetime = stored && *stored ? (*stored)->lifetimeCount() + 1 : 1;
             return static_cast<bool>(
                 database.updateEventAggregates(*MSREventAggregates::initWithName("_e", lifetime, 0, 0, 2)));
         },
         nullptr, "SELECT count(*), total(length(pad)), sum(lifetime_count) FROM events",
         [&](MSRDatabase& database) {
             EXPECT_EQ(sqlite3("SELECT count(*) FROM events WHERE name = '_e'"), "1\n");
             EXPECT_EQ(database.eventAggregatesWithName("_e").value()->lifetimeCount(), 7);
         }},
        // A property removed at the quit stays removed.
        {"user_attributes",
         [&](MSRDatabase& database) {
             EXPECT_TRUE(database.updateUserAttribute(
                 *MSRUserAttribute::initWithOrigin("app", "level", MSRValue::initWithInt64(4), 1)));
             return planted(900,
                            "INSERT INTO user_attributes (name, set_timestamp, value, pad) SELECT 'p' || i, i, "
                            "X'01', randomblob(4096)");
         },
         [](MSRDatabase& database) { return static_cast<bool>(database.deleteUserAttributeWithName("level")); },
         nullptr, "SELECT count(*), total(length(pad)) FROM user_attributes",
         [&](MSRDatabase& database) {
             EXPECT_FALSE(database.userAttributeWithName("level").value());
             EXPECT_EQ(sqlite3("SELECT count(*) FROM user_attributes WHERE name = 'level'"), "0\n");
         }},
        // A column added between launches, as a newer version adds one, is
        // kept with its type and values.
        {"raw_events",
         [&](MSRDatabase&) {
             return planted(20'000,
                            "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, pad) SELECT "
                            "'e' || i, i, 1, randomblob(256), NULL");
         },
         [](MSRDatabase& database) {
             return static_cast<bool>(database.insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
         },
         "ALTER TABLE raw_events ADD COLUMN added_later INTEGER; UPDATE raw_events SET added_later = rowid % 7;",
         "SELECT count(*), sum(length(data)), max(rowid), sum(added_later) FROM raw_events",
         [&](MSRDatabase& database) {
             EXPECT_EQ(sqlite3("SELECT type FROM pragma_table_info('raw_events') WHERE name = 'added_later'"),
                       "INTEGER\n");
             EXPECT_TRUE(database.containsRawEventWithMetadataFingerprint(1).value());
             EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events WHERE name = '_e'"), "2\n");
             EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'raw_events'"),
                       "4\n");
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.table);
        const std::string table = testCase.table;
        const std::string schema = "SELECT sql FROM sqlite_schema WHERE name = '" + table + "'";
        std::filesystem::remove(path());
        std::string rows;
        {
            auto database = open();
            ASSERT_TRUE(database);
            rows = testCase.before(*database);
        }
        ASSERT_NO_FATAL_FAILURE(plantCheck(table));
        ASSERT_EQ(sqlite3(rows), "");
        const std::vector<std::string> tables = tableNames();
        const int checks = checksOfARebuild();
        ASSERT_GE(checks, 4);

        const std::string indexes = "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = '" + table +
                                    "' AND name NOT LIKE 'sqlite_autoindex%'";
        std::vector<testing::ConsoleLine> lines;
        // The first launch quits halfway through the rebuild, the second
        // before the opening; each writes after the quit.
        for (const int quitAt : {checks / 2, 0}) {
            SCOPED_TRACE(quitAt);
            ASSERT_NO_FATAL_FAILURE(launchWithQuitAt(quitAt, testCase.atQuit));
            lines = services().drainConsole();
            EXPECT_EQ(countOf(lines, 34040), 1);
            EXPECT_EQ(countOf(lines, 34024), 0);
            // The integrity check, most of it one step of SQLite's, is left
            // to the next opening when the quit came first.
            EXPECT_EQ(countOf(lines, 34042), quitAt == 0 ? 1 : 0);
            // Rolled back whole: the table as it was stored, and no other.
            EXPECT_NE(sqlite3(schema).find("CHECK"), std::string::npos);
            EXPECT_EQ(tableNames(), tables);
            // Nor is an index the planted table lost made: it reads the table whole.
            EXPECT_EQ(sqlite3(indexes), "0\n");
        }
        if (testCase.betweenLaunches != nullptr) {
            ASSERT_EQ(sqlite3(testCase.betweenLaunches), "");
        }
        const std::string kept = sqlite3(testCase.rows);

        for (int launch = 2; launch <= 3; ++launch) {
            SCOPED_TRACE(launch);
            auto database = open();
            ASSERT_TRUE(database);
            lines = services().drainConsole();
            EXPECT_EQ(countOf(lines, 34024), launch == 2 ? 1 : 0);
            EXPECT_EQ(sqlite3(schema).find("CHECK"), std::string::npos);
            EXPECT_EQ(tableNames(), tables);
            EXPECT_EQ(sqlite3(testCase.rows), kept);
            testCase.expect(*database);
        }
    }
}

// A rebuild at opening whose copy the rows refuse (a row our NOT NULL or
// key refuses, a key wider than ours, a text where our key takes a number)
// would fail the same way at every opening, copying the whole table each
// time, and a table kept without a rowid failed every read and write of
// it. The table is set aside once under a name nothing of the file holds,
// and ours made anew in its place with every row it accepts, only the
// refused one left aside: the kit writes and reads there from the first
// launch on, and later launches find nothing to do.
TEST_F(DatabaseSchemaTest, ARebuildTheRowsRefuseSetsTheTableAsideOnceWithEveryRow) {
    struct Case {
        const char* table;
        const char* plant;  // made anew under "<table>_new" with the stored rows, then the rows the copy refuses
        const char* error;
        std::function<bool(MSRDatabase&)> write;
        std::function<bool(MSRDatabase&)> read;  // what the write wrote, read back through the kit
    };
    const Case cases[] = {
        {"raw_events",
         "CREATE TABLE raw_events_new (name TEXT, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT NULL, "
         "data BLOB NOT NULL, is_realtime INTEGER, CHECK (timestamp > 0)); INSERT INTO raw_events_new SELECT * FROM "
         "raw_events; DROP TABLE raw_events; ALTER TABLE raw_events_new RENAME TO raw_events; INSERT INTO raw_events "
         "VALUES (NULL, 1, 1, X'00', NULL);",
         "NOT NULL constraint failed",
         [](MSRDatabase& database) {
             return static_cast<bool>(
                 database.insertRawEvent(testing::makeEvent("_e", testing::kTestNow + 5), 1, false));
         },
         [](MSRDatabase& database) {
             const auto events = database.allRawEventsWithError();
             return events && !events->empty();
         }},
        {"user_attributes",
         "CREATE TABLE user_attributes_new (name TEXT NOT NULL, set_timestamp REAL NOT NULL, value BLOB NOT NULL, "
         "origin TEXT, CHECK (length(name) > 0)); INSERT INTO user_attributes_new SELECT * FROM user_attributes; DROP "
         "TABLE user_attributes; ALTER TABLE user_attributes_new RENAME TO user_attributes; INSERT INTO "
         "user_attributes VALUES ('pp', 1, X'01', 'app'), ('pp', 2, X'02', 'app');",
         "UNIQUE constraint failed",
         [](MSRDatabase& database) {
             return static_cast<bool>(database.updateUserAttribute(
                 *MSRUserAttribute::initWithOrigin("app", "level", MSRValue::initWithInt64(4), 1)));
         },
         [](MSRDatabase& database) {
             const auto attribute = database.userAttributeWithName("level");
             return attribute && attribute->has_value();
         }},
        // Keyed wider than ours and without a rowid: every event's
        // aggregate failed on "no such column: rowid".
        {"events",
         "CREATE TABLE events_new (name TEXT NOT NULL, lifetime_count INTEGER NOT NULL, current_bundle_count INTEGER "
         "NOT NULL, last_fire_timestamp REAL NOT NULL, last_bundled_timestamp REAL, last_sampled_complex_event_id "
         "INTEGER, last_sampling_rate INTEGER, last_exempt_from_sampling INTEGER, last_bundled_day INTEGER, "
         "current_session_count INTEGER, PRIMARY KEY (name, last_fire_timestamp)) WITHOUT ROWID; INSERT INTO "
         "events_new SELECT * FROM events; DROP TABLE events; ALTER TABLE events_new RENAME TO events; INSERT OR "
         "REPLACE INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('_e', 1, 0, "
         "1), ('_e', 2, "
         "0, 2);",
         "UNIQUE constraint failed: events_rebuild.name",
         [](MSRDatabase& database) {
             return static_cast<bool>(
                 database.updateEventAggregates(*MSREventAggregates::initWithName("_s", 1, 0, 0, 1)));
         },
         [](MSRDatabase& database) {
             const auto aggregates = database.eventAggregatesWithName("_s");
             return aggregates && aggregates->has_value();
         }},
        // A text where our key is the rowid.
        {"raw_events_metadata",
         "CREATE TABLE raw_events_metadata_new (metadata_fingerprint NOT NULL PRIMARY KEY, metadata BLOB NOT NULL, "
         "CHECK (length(metadata) >= 0)); INSERT INTO raw_events_metadata_new SELECT * FROM raw_events_metadata; "
         "DROP TABLE raw_events_metadata; ALTER TABLE raw_events_metadata_new RENAME TO raw_events_metadata; INSERT "
         "INTO raw_events_metadata VALUES ('fp', X'0a');",
         "datatype mismatch",
         [](MSRDatabase& database) {
             return static_cast<bool>(database.insertIfNotExistsRawEventMetadata(testing::makeBundle(1)));
         },
         [](MSRDatabase& database) {
             const auto metadata = database.queryRawEventsMetadataWithFingerprint(
                 msr_64LSBMD5(std::span<const std::uint8_t>(*testing::makeBundle(1).protoBuffer())));
             return metadata && metadata->has_value();
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.table);
        const std::string table = testCase.table;
        const std::string aside = table + "_set_aside";
        std::filesystem::remove(path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(testCase.write(*database));
        }
        const std::string schema = "SELECT type, name FROM sqlite_schema WHERE type = 'table' ORDER BY name";
        const std::string ours = sqlite3("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'");
        const std::string rows = "SELECT * FROM " + table + " ORDER BY 1, 2";
        std::string firstAside;
        // Twice: the second time the name the first took is held, and the
        // one after it by another maker's table in other letters.
        for (const std::string& takes : {aside, aside + "3"}) {
            SCOPED_TRACE(takes);
            const std::string stray = takes == aside ? "" : "CREATE TABLE " + table + "_SET_ASIDE2 (x); ";
            ASSERT_EQ(sqlite3(stray + testCase.plant), "");
            const std::string planted = sqlite3("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'");
            const std::string stored = sqlite3(rows);
            std::string setAside;
            for (int launch = 1; launch <= 3; ++launch) {
                SCOPED_TRACE(launch);
                services().drainConsole();
                auto database = open();
                ASSERT_TRUE(database);
                std::vector<testing::ConsoleLine> lines = services().drainConsole();
                EXPECT_EQ(countOf(lines, 12047), 0);
                EXPECT_EQ(countOf(lines, 34024), 0);
                EXPECT_EQ(countOf(lines, 34041), 0);
                std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 34045; });
                ASSERT_EQ(lines.size(), launch == 1 ? 1u : 0u);
                if (launch == 1) {
                    EXPECT_THAT(lines[0].message, ::testing::HasSubstr(table));
                    EXPECT_THAT(lines[0].message, ::testing::HasSubstr(takes));
                    EXPECT_THAT(lines[0].message, ::testing::HasSubstr(testCase.error));
                    // Every row as stored once: the one ours refuses under
                    // the new name, the others moved into ours made anew.
                    EXPECT_EQ(sqlite3("SELECT * FROM (SELECT * FROM " + table + " UNION ALL SELECT * FROM " + takes +
                                      ") ORDER BY 1, 2"),
                              stored);
                    EXPECT_NE(sqlite3("SELECT count(*) FROM " + takes), "0\n");
                    EXPECT_NE(sqlite3(rows), "");
                    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_schema WHERE name = '" + takes + "'"),
                              std::regex_replace(planted, std::regex("^CREATE TABLE \"?" + table + "\"?"),
                                                 "CREATE TABLE \"" + takes + "\""));
                    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_schema WHERE name = '" + table + "'"), ours);
                    setAside = sqlite3(schema);
                }
                EXPECT_EQ(sqlite3(schema), setAside);
                EXPECT_TRUE(testCase.write(*database));
                EXPECT_TRUE(testCase.read(*database));
            }
            EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
            // The first table set aside is left as it is.
            if (takes == aside) {
                firstAside = sqlite3("SELECT * FROM " + aside + " ORDER BY 1, 2");
            } else {
                EXPECT_EQ(sqlite3("SELECT * FROM " + aside + " ORDER BY 1, 2"), firstAside);
            }
        }
    }
}

// A table set aside holds only the rows ours refuses: every raw event ours
// accepts is moved into it, keeping its row ID and so its place in line,
// and each launch's events are sent once. The extra column's table, left
// empty, goes.
TEST_F(DatabaseSchemaTest, ARawEventTableSetAsideMovesEveryEventOursAcceptsAndEachIsSentOnce) {
    const struct {
        const char* name;
        const char* plant;
        const char* error;
        const char* leftAside;  // the rows set aside after the first launch; nullptr: no such table
    } cases[] = {
        {"a CHECK and a nullable name holding a NULL",
         "CREATE TABLE raw_events_new (name TEXT, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT NULL, "
         "data BLOB NOT NULL, is_realtime INTEGER, CHECK (timestamp > 0)); INSERT INTO raw_events_new SELECT * FROM "
         "raw_events; DROP TABLE raw_events; ALTER TABLE raw_events_new RENAME TO raw_events; INSERT INTO raw_events "
         "VALUES (NULL, 1, 1, X'00', NULL);",
         "NOT NULL constraint failed", "|1.0|1|00|\n"},
        {"an extra NOT NULL column filled in every row",
         "CREATE TABLE raw_events_new (name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT "
         "NULL, data BLOB NOT NULL, is_realtime INTEGER, added_by_other TEXT NOT NULL); INSERT INTO raw_events_new "
         "SELECT *, 'other' FROM raw_events; DROP TABLE raw_events; ALTER TABLE raw_events_new RENAME TO raw_events;",
         "Table contains unknown non-optional columns", nullptr},
    };
    constexpr int kPlanted = 200;
    const char* const names[] = {"_f", "_s", "_e"};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::remove(path());
        std::vector<std::string> planted;
        {
            auto database = open();
            ASSERT_TRUE(database);
            for (int event = 0; event < kPlanted; ++event) {
                const std::string name = names[event % 3];
                ASSERT_TRUE(database->insertRawEvent(testing::makeEvent(name, testing::kTestNow + event), 1, false));
                planted.push_back(name + "@" + std::to_string(event));
            }
        }
        ASSERT_EQ(sqlite3(testCase.plant), "");
        const std::string asideRows =
            "SELECT name, timestamp, metadata_fingerprint, hex(data), is_realtime FROM "
            "raw_events_set_aside";
        for (int launch = 1; launch <= 3; ++launch) {
            SCOPED_TRACE(launch);
            services().drainConsole();
            auto database = open();
            ASSERT_TRUE(database);
            const std::vector<testing::ConsoleLine> lines = services().drainConsole();
            EXPECT_EQ(countOf(lines, 34043), 0);
            EXPECT_EQ(countOf(lines, 34044), 0);
            EXPECT_EQ(countOf(lines, 34045), launch == 1 ? 1 : 0);
            for (const testing::ConsoleLine& line : lines) {
                if (line.code == 34045) {
                    EXPECT_THAT(line.message, ::testing::HasSubstr(testCase.error));
                }
            }
            if (testCase.leftAside != nullptr) {
                EXPECT_EQ(sqlite3(asideRows), testCase.leftAside);
            } else {
                EXPECT_EQ(sqlite3("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'raw_events_set_aside%'"), "0\n");
            }
            const double now = testing::kTestNow + 1000 * launch;
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", now), 1, false));
            // What this launch sends: the events stored before it, in order,
            // then its own; the upload deletes what it sent.
            std::vector<std::string> expected = launch == 1 ? planted : std::vector<std::string>();
            expected.push_back("_e@" + std::to_string(1000 * launch));
            const auto events = database->allRawEventsWithError();
            ASSERT_TRUE(events);
            std::vector<std::string> sent;
            for (const MSRRawEventData& event : *events) {
                sent.push_back(
                    event.rawEvent().name() + "@" +
                    std::to_string(static_cast<long long>(event.rawEvent().timestamp() - testing::kTestNow)));
            }
            EXPECT_EQ(sent, expected);
            ASSERT_FALSE(events->empty());
            ASSERT_TRUE(database->deleteRawEventsWithMaxRowID(events->back().rowID()));
        }
    }
}

// A value longer than the store reads fails the one statement moving the
// rows part-way: what it moved is taken back before each row is tried by
// itself, so every row ours accepts is moved once and only the refused
// stay aside.
TEST_F(DatabaseSchemaTest, ARowTooLongToMoveStaysAsideAndTheRowsBeforeItAreMovedOnce) {
    ASSERT_TRUE(open());
    ASSERT_EQ(sqlite3("CREATE TABLE raw_events_new (name TEXT, timestamp REAL NOT NULL, metadata_fingerprint INTEGER "
                      "NOT NULL, data BLOB NOT NULL, is_realtime INTEGER, CHECK (timestamp > 0)); DROP TABLE "
                      "raw_events; ALTER TABLE raw_events_new RENAME TO raw_events; INSERT INTO raw_events (rowid, "
                      "name, timestamp, metadata_fingerprint, data) VALUES (1, '_f', 1, 1, X'00'), (2, 'e1', 2, 1, "
                      "X'00'), (3, NULL, 3, 1, X'00'), (4, 'e2', 4, 1, zeroblob(" +
                      std::to_string(kMSRLargestStoredValue + 1) + ")), (5, 'e3', 5, 1, X'00');"),
              "");
    services().drainConsole();
    ASSERT_TRUE(open());
    const std::vector<testing::ConsoleLine> lines = services().drainConsole();
    EXPECT_EQ(countOf(lines, 34045), 1);
    for (const testing::ConsoleLine& line : lines) {
        if (line.code == 34045) {
            EXPECT_THAT(line.message, ::testing::HasSubstr("raw_events_set_aside, 2, "));
        }
    }
    EXPECT_EQ(sqlite3("SELECT rowid, name FROM raw_events ORDER BY rowid"), "1|_f\n2|e1\n5|e3\n");
    EXPECT_EQ(sqlite3("SELECT rowid, length(data) FROM raw_events_set_aside ORDER BY rowid"),
              "3|1\n4|" + std::to_string(kMSRLargestStoredValue + 1) + "\n");
}

// Our filter values are keyed by an integer standing for the rowid: a row
// set aside without that key, or with it NULL, stays aside rather than be
// moved under a key made up for it.
TEST_F(DatabaseSchemaTest, FilterValuesSetAsideWithoutTheirKeyStayAside) {
    const struct {
        const char* name;
        const char* plant;
        const char* moved;
        const char* leftAside;
    } cases[] = {
        {"no key column",
         "CREATE TABLE audience_filter_values (current_results BLOB, previous_results BLOB); INSERT INTO "
         "audience_filter_values VALUES (X'01', NULL), (X'02', X'03');",
         "", "01|\n02|03\n"},
        {"a NULL key",
         "CREATE TABLE audience_filter_values (audience_id INTEGER, current_results BLOB, previous_results BLOB, "
         "extra INTEGER NOT NULL); INSERT INTO audience_filter_values VALUES (NULL, X'01', NULL, 1), (7, X'02', "
         "X'03', 1);",
         "7|02|03\n", "01|\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::remove(path());
        ASSERT_TRUE(open());
        ASSERT_EQ(sqlite3(std::string("DROP TABLE audience_filter_values; ") + testCase.plant), "");
        services().drainConsole();
        ASSERT_TRUE(open());
        EXPECT_EQ(countOf(services().drainConsole(), 34045), 1);
        EXPECT_EQ(sqlite3("SELECT audience_id, hex(current_results), hex(previous_results) FROM "
                          "audience_filter_values ORDER BY 1"),
                  testCase.moved);
        EXPECT_EQ(sqlite3("SELECT hex(current_results), hex(previous_results) FROM "
                          "audience_filter_values_set_aside ORDER BY 1"),
                  testCase.leftAside);
    }
}

// Each connection to the measurement file in this process may grow it by
// `pages` at most while alive, as a nearly full disk would.
class ScopedPageLimit {
public:
    ScopedPageLimit(std::filesystem::path path, std::int64_t pages) {
        path_() = std::move(path);
        pages_() = pages;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&limit));
    }
    ~ScopedPageLimit() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&limit)); }
    ScopedPageLimit(const ScopedPageLimit&) = delete;
    ScopedPageLimit& operator=(const ScopedPageLimit&) = delete;

private:
    static std::filesystem::path& path_() {
        static std::filesystem::path path;
        return path;
    }
    static std::int64_t& pages_() {
        static std::int64_t pages = 0;
        return pages;
    }
    static int limit(sqlite3* handle, const char**, const sqlite3_api_routines*) {
        const char* file = sqlite3_db_filename(handle, "main");
        if (file != nullptr && std::filesystem::path(file) == path_()) {
            sqlite3_exec(handle, ("PRAGMA main.max_page_count = " + std::to_string(pages_())).c_str(), nullptr, nullptr,
                         nullptr);
        }
        return SQLITE_OK;
    }
};

// A disk without room to move the rows set aside still sets the table
// aside: the move is undone, every row stays aside, and ours is made anew.
TEST_F(DatabaseSchemaTest, ATableSetAsideOnADiskTooFullToMoveItsRowsKeepsThemAside) {
    ASSERT_TRUE(open());
    // Our NOT NULL refuses the first row, before the copy grows the file.
    ASSERT_EQ(sqlite3("CREATE TABLE raw_events_new (name TEXT, timestamp REAL NOT NULL, metadata_fingerprint INTEGER "
                      "NOT NULL, data BLOB NOT NULL, is_realtime INTEGER, CHECK (timestamp > 0)); DROP TABLE "
                      "raw_events; ALTER TABLE raw_events_new RENAME TO raw_events; INSERT INTO raw_events (rowid, "
                      "name, timestamp, metadata_fingerprint, data) VALUES (1, NULL, 1, 1, X'00'); WITH RECURSIVE "
                      "n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO raw_events (rowid, "
                      "name, timestamp, metadata_fingerprint, data) SELECT i, 'e' || i, i, 1, randomblob(1000) FROM "
                      "n; VACUUM;"),
              "");
    const std::string all = sqlite3("SELECT count(*), sum(rowid), sum(length(data)) FROM raw_events");
    const std::int64_t pages = std::stoll(sqlite3("PRAGMA page_count"));
    services().drainConsole();
    {
        const ScopedPageLimit limit(path(), pages + 16);
        ASSERT_TRUE(open());
    }
    const std::vector<testing::ConsoleLine> lines = services().drainConsole();
    EXPECT_EQ(countOf(lines, 34041), 0);
    EXPECT_EQ(countOf(lines, 34045), 1);
    for (const testing::ConsoleLine& line : lines) {
        if (line.code == 34045) {
            EXPECT_THAT(line.message, ::testing::HasSubstr("raw_events_set_aside, 3000, "));
        }
    }
    EXPECT_EQ(sqlite3("SELECT count(*), sum(rowid), sum(length(data)) FROM raw_events_set_aside"), all);
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events"), "0\n");
    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_schema WHERE name = 'raw_events'").find("CHECK"), std::string::npos);
    EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
}

// The properties keyed by name and origin, as a newer maker may store them,
// are set aside: each property ours can hold is moved, the first-open time
// among them, so no later launch takes itself for the first. The rows left
// aside (a second origin of one name) are ones SQLite's check misreads:
// later openings run it once and say nothing of them.
TEST_F(DatabaseSchemaTest, PropertiesSetAsideKeepTheFirstOpenTimeAndLaterOpeningsCheckTheFileOnce) {
    const std::pair<const char*, std::int64_t> properties[] = {
        {"_fot", 1'700'000'000'000}, {"pp", 1}, {"_sid", 1'700'000'123}, {"_sno", 7}};
    {
        auto database = open();
        ASSERT_TRUE(database);
        for (const auto& [name, value] : properties) {
            ASSERT_TRUE(database->updateUserAttribute(
                *MSRUserAttribute::initWithOrigin("auto", name, MSRValue::initWithInt64(value), 1)));
        }
    }
    // A second origin of "pp" and of 66 other names: 67 rows ours refuses,
    // and two misread NOT NULL columns in each.
    ASSERT_EQ(
        sqlite3("CREATE TABLE user_attributes_new (name TEXT NOT NULL, set_timestamp REAL NOT NULL, value BLOB NOT "
                "NULL, origin TEXT NOT NULL, PRIMARY KEY (name, origin)) WITHOUT ROWID; INSERT INTO "
                "user_attributes_new SELECT name, set_timestamp, value, coalesce(origin, 'auto') FROM "
                "user_attributes; DROP TABLE user_attributes; ALTER TABLE user_attributes_new RENAME TO "
                "user_attributes; INSERT INTO user_attributes VALUES ('pp', 2, 2, 'zz'); WITH RECURSIVE n(i) AS "
                "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 66) INSERT INTO user_attributes SELECT 'x' || i, "
                "i, i, o FROM n, (SELECT 'auto' AS o UNION ALL SELECT 'zz');"),
        "");
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        services().drainConsole();
        int passes = 0;
        std::unique_ptr<MSRDatabase> database;
        {
            const MSRScopedIntegrityCheckObserver observer([&](std::string_view) { ++passes; });
            database = open();
        }
        ASSERT_TRUE(database);
        EXPECT_EQ(passes, 1);
        const std::vector<testing::ConsoleLine> lines = services().drainConsole();
        EXPECT_EQ(countOf(lines, 34043), 0);
        EXPECT_EQ(countOf(lines, 34045), launch == 1 ? 1 : 0);
        // The first opening finds the table as stored, misread.
        EXPECT_EQ(countOf(lines, 34044), launch == 1 ? 1 : 0);
        for (const auto& [name, value] : properties) {
            SCOPED_TRACE(name);
            const auto attribute = database->userAttributeWithName(name);
            ASSERT_TRUE(attribute && attribute->has_value());
            EXPECT_EQ((*attribute)->value().int64Value(), value);
        }
        const auto moved = database->userAttributeWithName("x66");
        ASSERT_TRUE(moved && moved->has_value());
        EXPECT_EQ(sqlite3("SELECT count(*), sum(origin = 'zz') FROM user_attributes_set_aside"), "67|67\n");
        database.reset();
        EXPECT_TRUE(sqlite3("PRAGMA integrity_check").starts_with("NULL value in user_attributes_set_aside."));
    }
}

// A virtual table of a module this SQLite lacks stands beside a finding
// the rows contradict: only the table the finding names is looked up, so
// the file opens at every launch, kept whole.
TEST_F(DatabaseSchemaTest, AVirtualTableOfAModuleThisSQLiteLacksDoesNotStopTheOpening) {
    {
        auto database = open();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->updateUserAttribute(
            *MSRUserAttribute::initWithOrigin("app", "level", MSRValue::initWithInt64(4), 1)));
    }
    ASSERT_EQ(sqlite3("CREATE TABLE t (a TEXT NOT NULL, b REAL NOT NULL, d TEXT, PRIMARY KEY (a, d)) WITHOUT ROWID; "
                      "INSERT INTO t VALUES ('x', 1.5, 'o'); PRAGMA writable_schema = ON; INSERT INTO sqlite_schema "
                      "VALUES ('table', 'other', 'other', 0, 'CREATE VIRTUAL TABLE other USING othermodule(x, y)'); "
                      "PRAGMA writable_schema = OFF;"),
              "");
    ASSERT_TRUE(sqlite3("PRAGMA integrity_check").starts_with("NULL value in t.b\n"));
    ASSERT_NE(sqlite3("SELECT * FROM pragma_table_info('other')").find("no such module"), std::string::npos);
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        services().drainConsole();
        auto database = open();
        ASSERT_TRUE(database);
        const std::vector<testing::ConsoleLine> lines = services().drainConsole();
        EXPECT_EQ(countOf(lines, 34043), 0);
        EXPECT_EQ(countOf(lines, 34044), 1);
        const auto attribute = database->userAttributeWithName("level");
        ASSERT_TRUE(attribute && attribute->has_value());
        ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + launch), 1, false));
        EXPECT_EQ(database->allRawEventsWithError()->size(), static_cast<std::size_t>(launch));
        database.reset();
        EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_schema WHERE name = 'other'"),
                  "CREATE VIRTUAL TABLE other USING othermodule(x, y)\n");
    }
}

// A file with a zeroed page is given up, named by the check's first
// finding (the page), not by the line naming the database before it. The
// file made anew keeps later launches' rows.
TEST_F(DatabaseSchemaTest, AFileWithAZeroedPageIsGivenUpNamingThePage) {
    ASSERT_NO_FATAL_FAILURE(storeEvents(400));
    // A leaf page of the raw events, zeroed.
    const std::string page = sqlite3(
        "SELECT pageno FROM dbstat WHERE name = 'raw_events' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 "
        "OFFSET 2");
    ASSERT_FALSE(page.empty());
    const long pageSize = std::stol(sqlite3("PRAGMA page_size"));
    {
        std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((std::stol(page) - 1) * pageSize);
        const std::string zeros(static_cast<std::size_t>(pageSize), '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const std::string report = sqlite3("PRAGMA integrity_check");
    const std::string header = "*** in database main ***\n";
    const std::size_t start = report.find(header + "Page ");
    ASSERT_NE(start, std::string::npos) << report;
    const std::size_t at = start + header.size();
    const std::string finding = report.substr(at, report.find('\n', at) - at);
    ASSERT_THAT(finding, ::testing::HasSubstr("btreeInitPage() returns error code 11"));
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        services().drainConsole();
        auto database = open();
        ASSERT_TRUE(database);
        std::vector<testing::ConsoleLine> lines = services().drainConsole();
        std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 34043; });
        ASSERT_EQ(lines.size(), launch == 1 ? 1u : 0u);
        if (launch == 1) {
            EXPECT_THAT(lines[0].message, ::testing::HasSubstr(finding));
            EXPECT_THAT(lines[0].message, ::testing::Not(::testing::HasSubstr("*** in database")));
        }
        ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + launch), 1, false));
        EXPECT_EQ(database->allRawEventsWithError()->size(), static_cast<std::size_t>(launch));
    }
}

const char* const kMisreportedTable =
    "CREATE TABLE t (a TEXT NOT NULL, b REAL NOT NULL, c BLOB NOT NULL, d TEXT, PRIMARY KEY (a, d)) WITHOUT ROWID; ";
const char* const kMisreportedRow = "INSERT INTO t VALUES ('x', 1.5, X'00', 'o');";

// The first line of the integrity check of a table that holds every value,
// from the library the kit opens its file with and from the shell the
// tests read with.
std::string libraryFinding(const std::string& sql) {
    ::sqlite3* handle = nullptr;
    std::string finding = "no finding";
    if (sqlite3_open(":memory:", &handle) == SQLITE_OK &&
        sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            finding = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return finding;
}

// Empty where both SQLites misreport the planted table's NOT NULL column;
// otherwise why the cases that rest on it cannot be held.
std::string misreportedFindingWithheld() {
    const std::string sql = std::string(kMisreportedTable) + kMisreportedRow;
    const std::string library = libraryFinding(sql);
    std::string shell = runCommand("sqlite3 :memory: " + shellQuote(sql + " PRAGMA integrity_check;")).output;
    shell = shell.substr(0, shell.find('\n'));
    if (library == "NULL value in t.b" && shell == library) {
        return "";
    }
    return "this SQLite (" + std::string(sqlite3_libversion()) + ") no longer misreports \"NULL value in t.b\" (" +
           "library: \"" + library + "\", shell: \"" + shell + "\"): only the file whose rows hold a NULL was checked";
}

// SQLite 3.40 reports "NULL value in <table>.<column>" for the NOT NULL
// columns of some WITHOUT ROWID tables whose every value is there (the
// properties keyed by name and origin, as a newer maker may store them).
// The opening gave such a file up whole, saying nothing. A finding counts
// as damage only when the rows hold it out, and every file given up is
// named in a line with the check's first finding.
TEST_F(DatabaseSchemaTest, AFileIsGivenUpOnlyForDamageItsRowsHold) {
    // Declared before a column of its key, a NOT NULL column is misreported.
    const std::string misreported = kMisreportedTable;
    const std::string why = misreportedFindingWithheld();
    // A NULL where the table, as stored, allows none: SQLite refuses to
    // write one, so the table is declared anew over it.
    const std::string heldNull =
        "CREATE TABLE u (x TEXT, y TEXT); INSERT INTO u VALUES ('a', NULL); PRAGMA writable_schema = ON; UPDATE "
        "sqlite_schema SET sql = 'CREATE TABLE u (x TEXT, y TEXT NOT NULL)' WHERE name = 'u'; PRAGMA writable_schema "
        "= OFF;";
    struct Case {
        const char* name;
        std::string plant;
        const char* finding;  // the check's first finding on the planted file
        bool damaged;
        bool needsMisreport;  // holds only where SQLite misreports "t.b"
    };
    const Case cases[] = {
        {"the properties keyed by name and origin",
         "CREATE TABLE user_attributes_new (name TEXT NOT NULL, set_timestamp REAL NOT NULL, value BLOB NOT NULL, "
         "origin TEXT NOT NULL, PRIMARY KEY (name, origin)) WITHOUT ROWID; INSERT INTO user_attributes_new SELECT "
         "name, set_timestamp, value, coalesce(origin, 'app') FROM user_attributes; DROP TABLE user_attributes; ALTER "
         "TABLE user_attributes_new RENAME TO user_attributes;",
         "NULL value in user_attributes.set_timestamp", false, true},
        {"another maker's table", misreported + kMisreportedRow, "NULL value in t.b", false, true},
        // More findings than the check reports at once (100).
        {"another maker's table of many rows",
         misreported +
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO t SELECT 'k' "
             "|| i, i, X'00', 'o' FROM n;",
         "NULL value in t.b", false, true},
        {"a NULL the rows hold", heldNull, "NULL value in u.y", true, false},
        // The first 100 findings are all misreported: the one behind them
        // still counts.
        {"a NULL the rows hold behind 100 findings they do not",
         misreported +
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO t SELECT 'k' "
             "|| i, i, X'00', 'o' FROM n; " +
             heldNull,
         "NULL value in t.b", true, true},
    };
    constexpr int kEvents = 200;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.needsMisreport && !why.empty()) {
            continue;
        }
        std::filesystem::remove(path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            for (int event = 0; event < kEvents; ++event) {
                ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + event), 1, false));
            }
            ASSERT_TRUE(database->updateUserAttribute(
                *MSRUserAttribute::initWithOrigin("app", "level", MSRValue::initWithInt64(4), 1)));
        }
        ASSERT_EQ(sqlite3(testCase.plant), "");
        const std::string report = sqlite3("PRAGMA integrity_check");
        ASSERT_TRUE(report.starts_with(std::string(testCase.finding) + "\n")) << report;
        if (testCase.damaged && std::string_view(testCase.finding) != "NULL value in u.y") {
            ASSERT_EQ(report.find("u.y"), std::string::npos);
        }
        services().drainConsole();
        auto database = open();
        ASSERT_TRUE(database);
        const std::vector<testing::ConsoleLine> lines = services().drainConsole();
        EXPECT_EQ(countOf(lines, 34044), testCase.damaged ? 0 : 1);
        ASSERT_EQ(countOf(lines, 34043), testCase.damaged ? 1 : 0);
        if (testCase.damaged) {
            const auto deleted = std::find_if(lines.begin(), lines.end(),
                                              [](const testing::ConsoleLine& line) { return line.code == 34043; });
            EXPECT_THAT(deleted->message, ::testing::HasSubstr("\"validate database\""));
            EXPECT_THAT(deleted->message, ::testing::HasSubstr("NULL value in u.y"));
            EXPECT_EQ(database->allRawEventsWithError()->size(), 0u);
            EXPECT_FALSE(database->userAttributeWithName("level").value());
            continue;
        }
        EXPECT_EQ(database->allRawEventsWithError()->size(), static_cast<std::size_t>(kEvents));
        EXPECT_TRUE(database->userAttributeWithName("level").value());
        database.reset();
        // Opened again, it is kept again.
        ASSERT_TRUE(open());
        EXPECT_EQ(countOf(services().drainConsole(), 34043), 0);
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events"), std::to_string(kEvents) + "\n");
    }
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
}

// A table the kit did not make stays as it is and never stops the opening,
// whatever its name: the name a rebuild or a change of a column's type
// would take goes to another table of ours.
TEST_F(DatabaseSchemaTest, ATableOfAnotherMakerUnderANameARebuildWouldTakeIsLeftAsItIs) {
    struct Case {
        const char* stray;  // the other maker's table
        const char* name;   // its name as stored
        const char* plant;  // what the opening has to make anew, if anything
    };
    const Case cases[] = {
        {"CREATE TABLE raw_events_rebuild(x INTEGER)", "raw_events_rebuild", nullptr},
        {"CREATE TABLE Raw_Events_Rebuild(x INTEGER)", "Raw_Events_Rebuild", "CHECK"},
        {"CREATE TABLE raw_events_old(x INTEGER)", "raw_events_old",
         "CREATE TABLE raw_events_new (name TEXT NOT NULL, timestamp INTEGER NOT NULL, metadata_fingerprint INTEGER "
         "NOT NULL, data BLOB NOT NULL, is_realtime INTEGER); INSERT INTO raw_events_new SELECT * FROM raw_events; "
         "DROP TABLE raw_events; ALTER TABLE raw_events_new RENAME TO raw_events;"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.stray);
        std::filesystem::remove(path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
        }
        if (testCase.plant != nullptr && std::string_view(testCase.plant) == "CHECK") {
            ASSERT_NO_FATAL_FAILURE(plantCheck("raw_events"));
        } else if (testCase.plant != nullptr) {
            ASSERT_EQ(sqlite3(testCase.plant), "");
        }
        ASSERT_EQ(sqlite3(std::string(testCase.stray) + "; INSERT INTO " + testCase.name + " VALUES (42);"), "");
        const std::string stray = "SELECT sql FROM sqlite_schema WHERE name = '" + std::string(testCase.name) +
                                  "'; SELECT * FROM " + testCase.name;
        const std::string before = sqlite3(stray);
        ASSERT_EQ(before, std::string(testCase.stray) + "\n42\n");
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(launch);
            auto database = open();
            ASSERT_TRUE(database);
            EXPECT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + launch), 1, false));
            EXPECT_EQ(database->allRawEventsWithError()->size(), 1u + launch);
            EXPECT_EQ(sqlite3(stray), before);
            EXPECT_EQ(sqlite3("SELECT sql LIKE '%CHECK%', (SELECT type FROM pragma_table_info('raw_events') WHERE "
                              "name = 'timestamp') FROM sqlite_schema WHERE name = 'raw_events'"),
                      "0|REAL\n");
        }
    }
}

// The quit stops the integrity check at opening and an index made anew
// whatever the moment it comes: just before their first step (SQLite
// forgets an interrupt made while none of the connection's statements
// runs) or once that step has begun. Each is left to the next opening, and
// the writes after the quit go in.
TEST_F(DatabaseSchemaTest, TheQuitStopsTheCheckAndAnIndexMadeAnewAtAnyMoment) {
    struct Resume {
        ~Resume() { platform::resumeAllWork(); }
    } resume;
    using Moment = MSRQuitStepMoment;
    struct Case {
        const char* name;
        int statement;  // in the opening's order: 1 the integrity check, 2 the first index made anew
        Moment moment;
    };
    const Case cases[] = {
        {"the check, before its first step", 1, Moment::beforeFirstStep},
        {"the check, in its first step", 1, Moment::inFirstStep},
        {"an index, before its first step", 2, Moment::beforeFirstStep},
        {"an index, in its first step", 2, Moment::inFirstStep},
    };
    const std::string indexes =
        "SELECT count(*) FROM sqlite_schema WHERE name IN ('raw_events_timestamp', 'raw_events_realtime', "
        "'queue_small_columns')";
    const auto count = [](const std::vector<testing::ConsoleLine>& lines, int code) {
        return std::count_if(lines.begin(), lines.end(),
                             [code](const testing::ConsoleLine& line) { return line.code == code; });
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        platform::resumeAllWork();
        std::filesystem::remove(path());
        {
            auto database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
        }
        ASSERT_EQ(sqlite3(indexes), "3\n");
        ASSERT_EQ(sqlite3("DROP INDEX raw_events_timestamp; DROP INDEX raw_events_realtime; DROP INDEX "
                          "queue_small_columns;"),
                  "");
        services().drainConsole();

        int statements = 0;
        {
            MSRScopedQuitStepObserver observer([&](Moment moment) {
                statements += moment == Moment::beforeFirstStep ? 1 : 0;
                if (statements == testCase.statement && moment == testCase.moment) {
                    platform::requestStop();
                }
            });
            auto database = open();
            ASSERT_TRUE(database);
            EXPECT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + 1), 1, false));
        }
        // Nothing the quit stops begins after it.
        EXPECT_EQ(statements, testCase.statement);
        const std::vector<testing::ConsoleLine> stopped = services().drainConsole();
        EXPECT_EQ(count(stopped, 34042), testCase.statement == 1 ? 1 : 0);
        EXPECT_EQ(sqlite3(indexes), "0\n");
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events"), "2\n");

        // The next opening, without a quit, checks the file and makes them.
        platform::resumeAllWork();
        ASSERT_TRUE(open());
        EXPECT_EQ(count(services().drainConsole(), 34042), 0);
        EXPECT_EQ(sqlite3(indexes), "3\n");
    }
}

TEST_F(DatabaseSchemaTest, ResetMakesAFreshFileInPlace) {
    auto database = open();
    ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
    ASSERT_TRUE(database->reset());
    EXPECT_EQ(database->isRawEventsTableEmpty().value(), true);
    EXPECT_EQ(sqlite3("SELECT count(*) FROM app_metadata"), "1\n");
    testing::expectFailure(MSRDatabase::initWithDatabaseName("", config_, clock_), 1,
                           "Received empty database name in init");
}

// ---- Faults on a real file

// The CLI holds a lock on the file until `release` is called.
class LockingShell {
public:
    LockingShell(const std::filesystem::path& database, const std::filesystem::path& marker, std::string_view begin) {
        shell_ = ::popen(("sqlite3 " + shellQuote(database.string())).c_str(), "w");
        std::fprintf(shell_, "%s;\n.system touch %s\n", std::string(begin).c_str(),
                     shellQuote(marker.string()).c_str());
        std::fflush(shell_);
    }
    ~LockingShell() { release(); }
    void release() {
        if (shell_ != nullptr) {
            std::fprintf(shell_, "ROLLBACK;\n.quit\n");
            ::pclose(shell_);
            shell_ = nullptr;
        }
    }

private:
    FILE* shell_ = nullptr;
};

TEST_F(DatabaseSchemaTest, AFileLockedDuringOpeningIsKeptWithEveryRow) {
    struct Case {
        const char* name;
        const char* begin;
        // An old file needs its columns added: a write the lock refuses.
        bool oldFile;
    };
    const Case cases[] = {{"exclusive lock", "BEGIN EXCLUSIVE", false},
                          {"writer's lock while columns are added", "BEGIN IMMEDIATE", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path());
        if (c.oldFile) {
            loadFixture("measurement-old-file.sql");
        } else {
            auto database = open();
            ASSERT_TRUE(database->insertRawEvent(testing::makeEvent("_e", testing::kTestNow), 1, false));
        }
        const std::string bytes = readFile(path());
        const std::string rows = keptRows();
        const auto marker = root() / (std::string("locked-") + (c.oldFile ? "old" : "new"));
        LockingShell shell(path(), marker, c.begin);
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); }));

        auto locked = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().code(), 3) << locked.error().what();
        EXPECT_EQ(readFile(path()), bytes);

        shell.release();
        auto database = open();
        ASSERT_TRUE(database);
        EXPECT_EQ(keptRows(), rows);
    }
}

// A column of ours spelt otherwise takes our spelling at opening, its first
// write: while another writer holds the file the rename cannot, and the
// opening fails naming the table and the reason (12047), the file and its
// rows kept for the next opening, which renames it.
TEST_F(DatabaseSchemaTest, AColumnThatCannotTakeOurSpellingFailsTheOpening) {
    {
        auto database = open();
        ASSERT_TRUE(database);
        ASSERT_TRUE(
            database->insertBundle(testing::makeBundle(static_cast<std::int64_t>(testing::kTestNow) * 1000), false));
    }
    ASSERT_TRUE(sqlite3("ALTER TABLE queue RENAME COLUMN data TO DATA").empty());
    const std::string bytes = readFile(path());
    const auto marker = root() / "locked-spelling";
    LockingShell shell(path(), marker, "BEGIN IMMEDIATE");
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); }));
    services().drainConsole();

    auto locked = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_);
    ASSERT_FALSE(locked) << "opened with queue.DATA, which its readers cannot find";
    std::vector<testing::ConsoleLine> lines = services().drainConsole();
    std::erase_if(lines, [](const testing::ConsoleLine& line) { return line.code != 12047; });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].message, ::testing::HasSubstr("queue"));
    EXPECT_THAT(lines[0].message, ::testing::HasSubstr("database is locked"));
    EXPECT_EQ(readFile(path()), bytes);

    shell.release();
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(sqlite3("SELECT name FROM pragma_table_info('queue') WHERE name = 'data'"), "data\n");
    auto read = database->queryBundlesWithCountLimit(100, 1 << 24);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bundles.size(), 1u);
}

// A child's report in the parent's folders, each line written straight to
// its file: no buffer a kill would lose.
class ReportWriter {
public:
    explicit ReportWriter(const char* file) : out_(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
        EXPECT_GE(out_, 0) << file;
    }
    ~ReportWriter() { ::close(out_); }
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    void print(std::string_view line) const {
        EXPECT_EQ(::write(out_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

private:
    testing::ParentFolders parent_;
    int out_;
};

// Writes raw events, one transaction each, printing every committed row ID.
TEST_F(DatabaseSchemaTest, ChildWritesRawEvents) {
    const char* report = std::getenv("MSR_CHILD_RAW_EVENTS");
    if (report == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    services().monitor().waitUntilIdle();
    ReportWriter out(report);
    if (std::getenv("MSR_CHILD_FILE_SIZE_LIMIT") != nullptr) {
        ::signal(SIGXFSZ, SIG_IGN);
        const auto limit = static_cast<rlim_t>(std::filesystem::file_size(path()) + 64 * 1024);
        const rlimit fileSize{limit, limit};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &fileSize), 0);
    }
    auto database = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_);
    ASSERT_TRUE(database);
    const MSREvent event =
        testing::makeEvent("_e", testing::kTestNow, {{"value", platform::Value(std::string(400, 'v'))}});
    for (int index = 0; index < 1'000'000; ++index) {
        std::int64_t rowID = 0;
        auto written = (*database)->performTransaction([&] {
            auto inserted = (*database)->insertRawEvent(event, 1, false);
            rowID = inserted ? *inserted : 0;
            return static_cast<bool>(inserted);
        });
        if (!written) {
            out.print("error " + std::to_string(written.error().code()) + "\n");
            break;
        }
        out.print(std::to_string(rowID) + "\n");
    }
    ::_exit(0);
}

struct ChildReport {
    std::vector<std::int64_t> rowIDs;
    std::string last;
};

ChildReport readReport(const std::filesystem::path& report) {
    ChildReport result;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("error")) {
            result.last = line;
        } else if (!line.empty()) {
            result.rowIDs.push_back(std::stoll(line));
        }
    }
    return result;
}

std::size_t lineCount(const std::filesystem::path& report) {
    std::ifstream in(report);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

class DatabaseChildTest : public DatabaseSchemaTest {
protected:
    void expectEveryPrintedRowKept(const ChildReport& report) {
        EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
        std::set<std::int64_t> stored;
        std::istringstream rows(sqlite3("SELECT rowid FROM raw_events"));
        for (std::int64_t rowID = 0; rows >> rowID;) {
            stored.insert(rowID);
        }
        for (const std::int64_t rowID : report.rowIDs) {
            ASSERT_TRUE(stored.contains(rowID)) << rowID;
        }
    }

    // Kills the opening of the file as it stands now at a random point of
    // its rebuild, seven times over from the same file, and checks what the
    // next connection finds after each.
    void killRebuildsAtRandom(std::uint64_t seed, const std::function<void()>& checkAfterTheKill) {
        const int checks = checksOfARebuild();
        ASSERT_GT(checks, 10);
        const std::filesystem::path planted = root() / "planted";
        std::filesystem::copy_file(path(), planted);
        platform::SeededRandom random(seed);
        const auto report = root() / "report";
        for (int round = 0; round < 7; ++round) {
            SCOPED_TRACE(round);
            std::filesystem::copy_file(planted, path(), std::filesystem::copy_options::overwrite_existing);
            std::filesystem::remove(report);
            const std::size_t killAfter = 1 + random.below(static_cast<std::uint64_t>(checks));
            const pid_t child =
                testing::spawnSelf("DatabaseSchemaTest.ChildOpensTheFile", {{"MSR_CHILD_OPENING", report.string()}});
            EXPECT_TRUE(
                platform::testing::eventuallyWhileChildWorks(child, [&] { return lineCount(report) >= killAfter; }));
            ::kill(child, SIGKILL);
            testing::waitForChild(child);
            EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
            checkAfterTheKill();
        }
    }
};

TEST_F(DatabaseChildTest, AFullDiskStopsTheWriterAtAStoreErrorAndKeepsEveryCommittedRow) {
    ASSERT_TRUE(open());
    const auto report = root() / "report";
    const pid_t child =
        testing::spawnSelf("DatabaseSchemaTest.ChildWritesRawEvents",
                           {{"MSR_CHILD_RAW_EVENTS", report.string()}, {"MSR_CHILD_FILE_SIZE_LIMIT", "1"}});
    ASSERT_EQ(testing::waitForChild(child), 0);
    const ChildReport written = readReport(report);
    EXPECT_GT(written.rowIDs.size(), 10u);
    EXPECT_EQ(written.last, "error 3");
    expectEveryPrintedRowKept(written);
    ASSERT_TRUE(open());
}

TEST_F(DatabaseChildTest, AWriterKilledAtRandomLosesNoCommittedRow) {
    ASSERT_TRUE(open());
    platform::SeededRandom random(2612);
    const auto report = root() / "report";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = lineCount(report);
        const std::size_t killAfter = before + 1 + random.below(40);
        const pid_t child =
            testing::spawnSelf("DatabaseSchemaTest.ChildWritesRawEvents", {{"MSR_CHILD_RAW_EVENTS", report.string()}});
        ASSERT_TRUE(testing::eventually([&] { return lineCount(report) >= killAfter; }));
        ::kill(child, SIGKILL);
        EXPECT_EQ(testing::waitForChild(child), -1);
        expectEveryPrintedRowKept(readReport(report));
    }
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_GE(database->allRawEventsWithError()->size(), readReport(report).rowIDs.size());
}

// Opens the file, printing a line straight to the report at each check for
// the quit the rebuild at opening makes, then "opened".
TEST_F(DatabaseSchemaTest, ChildOpensTheFile) {
    const char* report = std::getenv("MSR_CHILD_OPENING");
    if (report == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    services().monitor().waitUntilIdle();
    ReportWriter out(report);
    {
        const MSRScopedRebuildStepObserver observer([&] { out.print("check\n"); });
        ASSERT_TRUE(MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_));
    }
    out.print("opened\n");
    ::_exit(0);
}

// A disk without room for a second copy of the table fails the rebuild's
// copy: it rolls back whole, the opening goes on over the table as stored
// and its writes go in, and the next opening, with room, rebuilds it.
TEST_F(DatabaseSchemaTest, ChildOpensTheFileWithLittleRoom) {
    const char* report = std::getenv("MSR_CHILD_LITTLE_ROOM");
    if (report == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    services().monitor().waitUntilIdle();
    ReportWriter out(report);
    ::signal(SIGXFSZ, SIG_IGN);
    const auto limit = static_cast<rlim_t>(std::filesystem::file_size(path()) + 256 * 1024);
    const rlimit fileSize{limit, limit};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &fileSize), 0);
    services().drainConsole();
    auto database = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config_, clock_);
    for (const testing::ConsoleLine& line : services().drainConsole()) {
        if (line.code == 34041 || line.code == 12047 || line.code == 34024) {
            out.print(std::to_string(line.code) + " " + line.message + "\n");
        }
    }
    ASSERT_TRUE(database) << database.error().what();
    out.print("opened\n");
    ASSERT_TRUE((*database)->insertRawEvent(testing::makeEvent("_e", testing::kTestNow + 9), 1, false));
    out.print("written\n");
    ::_exit(0);
}

TEST_F(DatabaseChildTest, ARebuildWithoutRoomForItsCopyRollsBackAndTheOpeningGoesOn) {
    ASSERT_TRUE(open());
    const std::string indexes = sqlite3(
        "SELECT sql || ';' FROM sqlite_schema WHERE tbl_name = 'raw_events' AND "
        "type = 'index'");
    ASSERT_NO_FATAL_FAILURE(plantCheck("raw_events"));
    // Some 10 MB of rows, and the kit's indexes in place, so that the
    // opening's only large write is the copy.
    ASSERT_EQ(sqlite3("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) INSERT INTO "
                      "raw_events (name, timestamp, metadata_fingerprint, data, pad) SELECT 'e' || i, i, 1, "
                      "randomblob(300), NULL FROM n; " +
                      indexes),
              "");
    const std::string schema = "SELECT type, name, sql FROM sqlite_schema ORDER BY name";
    const std::string planted = sqlite3(schema);
    const std::string rows = "SELECT count(*), sum(rowid), total(length(data)) FROM raw_events";
    const std::string before = sqlite3(rows);
    ASSERT_EQ(before, "30000|450015000|9000000.0\n");
    const auto report = root() / "report";
    const pid_t child = testing::spawnSelf("DatabaseSchemaTest.ChildOpensTheFileWithLittleRoom",
                                           {{"MSR_CHILD_LITTLE_ROOM", report.string()}});
    EXPECT_EQ(platform::testing::waitForExitWhileChildWorks(child), 0);
    const std::string lines = readFile(report);
    EXPECT_THAT(lines, ::testing::HasSubstr("34041 "));
    EXPECT_THAT(lines, ::testing::HasSubstr("raw_events"));
    // Past the file size limit a write fails with EFBIG, which SQLite gives
    // as an I/O error; a full disk gives SQLITE_FULL. Either way the copy.
    EXPECT_THAT(lines, ::testing::ContainsRegex("sqlite code (10|13) "));
    EXPECT_THAT(lines, ::testing::Not(::testing::HasSubstr("12047")));
    EXPECT_THAT(lines, ::testing::HasSubstr("opened\nwritten\n"));
    EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sqlite3(schema), planted);
    // Every row as stored, and the child's event beside them.
    EXPECT_EQ(sqlite3(rows + " WHERE name <> '_e'"), before);
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events WHERE name = '_e'"), "1\n");

    // With room, the next opening rebuilds it, every row kept.
    const std::string after = sqlite3(rows);
    services().drainConsole();
    ASSERT_TRUE(open());
    EXPECT_EQ(countOf(services().drainConsole(), 34024), 1);
    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_schema WHERE name = 'raw_events'").find("CHECK"), std::string::npos);
    EXPECT_EQ(sqlite3(rows), after);
}

// Each row of a table being rebuilt is in it once whenever the process is
// killed: the next connection finds the table as stored or as rebuilt, and
// no other table of its rows.
TEST_F(DatabaseChildTest, ARebuildKilledAtRandomKeepsEveryRowOnceInItsTable) {
    ASSERT_TRUE(open());
    ASSERT_NO_FATAL_FAILURE(plantCheck("raw_events"));
    // Rowids with gaps, and every value known from its row's.
    ASSERT_EQ(sqlite3("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) INSERT INTO "
                      "raw_events (rowid, name, timestamp, metadata_fingerprint, data, pad) SELECT 3 * i, 'e' || i, "
                      "i, 1, CAST(printf('%032d', i) AS BLOB), CAST(printf('%064d', 7 * i) AS BLOB) FROM n"),
              "");
    const std::string rows =
        "SELECT count(*), count(DISTINCT rowid), sum(rowid), sum(name <> 'e' || (rowid / 3) OR CAST(data AS TEXT) <> "
        "printf('%032d', rowid / 3) OR CAST(pad AS TEXT) <> printf('%064d', 7 * (rowid / 3))) FROM raw_events";
    const std::string all = "30000|30000|" + std::to_string(3LL * 30'000 * 30'001 / 2) + "|0\n";
    ASSERT_EQ(sqlite3(rows), all);
    const std::vector<std::string> tables = tableNames();
    ASSERT_NO_FATAL_FAILURE(killRebuildsAtRandom(3041, [&] {
        EXPECT_EQ(sqlite3(rows), all);
        EXPECT_EQ(tableNames(), tables);
    }));
    ASSERT_TRUE(open());
    EXPECT_EQ(sqlite3(rows), all);
    EXPECT_EQ(tableNames(), tables);
    EXPECT_EQ(sqlite3("SELECT sql FROM sqlite_schema WHERE name = 'raw_events'").find("CHECK"), std::string::npos);
}

// A rebuild the rows refuse, killed at random: the next connection finds
// every row once, in the table as stored, or the refused one in the table
// set aside and every other in ours, never in both or neither.
TEST_F(DatabaseChildTest, ARefusedRebuildKilledAtRandomKeepsEveryRowOnceInOneTable) {
    ASSERT_TRUE(open());
    // Our NOT NULL refuses the last row, after the copy of all the others.
    ASSERT_EQ(sqlite3("CREATE TABLE raw_events_new (name TEXT, timestamp REAL NOT NULL, metadata_fingerprint INTEGER "
                      "NOT NULL, data BLOB NOT NULL, is_realtime INTEGER, CHECK (timestamp > 0)); DROP TABLE "
                      "raw_events; ALTER TABLE raw_events_new RENAME TO raw_events; WITH RECURSIVE n(i) AS (SELECT 1 "
                      "UNION ALL SELECT i + 1 FROM n WHERE i < 30000) INSERT INTO raw_events (rowid, name, timestamp, "
                      "metadata_fingerprint, data) SELECT 3 * i, 'e' || i, i, 1, CAST(printf('%032d', i) AS BLOB) "
                      "FROM n; INSERT INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data) VALUES "
                      "(90003, NULL, 1, 1, X'00');"),
              "");
    const auto rowsOf = [](const std::string& table) {
        return "SELECT count(*), count(DISTINCT rowid), sum(rowid), sum(rowid < 90003 AND (name <> 'e' || (rowid / "
               "3) OR CAST(data AS TEXT) <> printf('%032d', rowid / 3))) FROM " +
               table;
    };
    const std::string all = "30001|30001|" + std::to_string(3LL * 30'001 * 30'002 / 2) + "|0\n";
    ASSERT_EQ(sqlite3(rowsOf("raw_events")), all);
    const std::string asideExists = "SELECT count(*) FROM sqlite_schema WHERE name = 'raw_events_set_aside'";
    // The rows our table accepts are moved into it in the same transaction.
    const std::string bothTables =
        "(SELECT rowid AS rowid, name, data FROM raw_events UNION ALL SELECT rowid, name, "
        "data FROM raw_events_set_aside)";
    ASSERT_NO_FATAL_FAILURE(killRebuildsAtRandom(3045, [&] {
        if (sqlite3(asideExists) == "1\n") {
            EXPECT_EQ(sqlite3(rowsOf(bothTables)), all);
            EXPECT_EQ(sqlite3("SELECT rowid FROM raw_events_set_aside"), "90003\n");
        } else {
            EXPECT_EQ(sqlite3(rowsOf("raw_events")), all);
        }
    }));
    ASSERT_TRUE(open());
    EXPECT_EQ(sqlite3(asideExists), "1\n");
    EXPECT_EQ(sqlite3(rowsOf(bothTables)), all);
    EXPECT_EQ(sqlite3("SELECT rowid FROM raw_events_set_aside"), "90003\n");
}

}  // namespace
}  // namespace kit::measurement
