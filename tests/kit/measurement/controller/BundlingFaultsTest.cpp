// Runs that can never become a bundle are consumed instead of staying first
// in line; store failures still roll the whole call back.

#include "BundlingTestSupport.h"

#include <gmock/gmock.h>

#include <regex>

#include <sqlite3.h>

namespace kit::measurement::testing {
namespace {

using BundlingFaultsTest = BundlingTest;

// A row whose body is not an event message, written past the store.
std::string junkRow(std::int64_t fingerprint, double timestamp) {
    return "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES ('tap', " +
           std::to_string(timestamp) + ", " + std::to_string(fingerprint) + ", X'FFFFFF07', 0);";
}

TEST_F(BundlingFaultsTest, UndecodableRowsGoWithTheirRun) {
    const std::int64_t fingerprint = storeTemplate();
    storeEvent(fingerprint, "tap", kHour);
    ASSERT_EQ(sqlite3(junkRow(fingerprint, kHour + 1)), "");
    storeEvent(fingerprint, "swipe", kHour + 2);
    ASSERT_EQ(sqlite3(junkRow(fingerprint, kHour + 3)), "");

    EXPECT_TRUE(bundle());
    const auto bundles = queuedBundles();
    ASSERT_EQ(bundles.size(), 1U);
    EXPECT_EQ(eventNames(bundles[0]), (std::vector<std::string>{"tap", "swipe"}));
    EXPECT_TRUE(contains(drainCodes(), 23096));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM raw_events_metadata;"), "0\n0\n");
}

struct DeadRunCase {
    const char* name;
    // Stores the run; answers the fingerprint the run is under.
    std::function<std::int64_t(BundlingFaultsTest&)> store;
    std::int64_t code;
};

TEST_F(BundlingFaultsTest, RunsThatCanNeverBecomeABundleAreDeletedAndLaterRunsGoOn) {
    const DeadRunCase cases[] = {
        {"every row undecodable",
         [](BundlingFaultsTest& test) {
             const std::int64_t fingerprint = test.storeTemplate();
             test.sqlite3(junkRow(fingerprint, kHour) + junkRow(fingerprint, kHour + 1));
             return fingerprint;
         },
         23096},
        {"metadata record missing",
         [](BundlingFaultsTest& test) {
             test.storeEvent(4242, "tap", kHour);
             return std::int64_t{4242};
         },
         23098},
        {"metadata record undecodable",
         [](BundlingFaultsTest& test) {
             test.sqlite3("INSERT INTO raw_events_metadata (metadata_fingerprint, metadata) VALUES (777, X'FFFFFF07')");
             test.storeEvent(777, "tap", kHour);
             return std::int64_t{777};
         },
         23098},
        {"end time below a millisecond",
         [](BundlingFaultsTest& test) {
             const std::int64_t fingerprint = test.storeTemplate();
             test.storeEvent(fingerprint, "tap", 0.0005);
             return fingerprint;
         },
         23115},
        {"bundle larger than an upload batch",
         [](BundlingFaultsTest& test) {
             // Ten texts of almost 1 MiB each ride in the metadata (the
             // redacted field names, which only the upload sets), just within
             // what a metadata record may hold; the event's 25 texts of 100
             // characters take the bundle past a batch.
             MSRPBMeasurementBundle metadata = metadataTemplate();
             NanoMessageSetArray(metadata, 44,
                                 std::vector<std::string>(10, std::string((std::size_t{1} << 20) - 128, 'r')));
             const std::int64_t fingerprint = test.storeTemplate(metadata);
             MSRObjectDictionary parameters;
             for (int index = 0; index < 25; ++index) {
                 parameters.emplace("p" + std::to_string(index), platform::Value(std::string(100, 't')));
             }
             test.storeEvent(fingerprint, "tap", kHour, parameters);
             return fingerprint;
         },
         23115},
        {"metadata record larger than a bundle",
         [](BundlingFaultsTest& test) {
             MSRPBMeasurementBundle metadata = metadataTemplate();
             NanoMessageSetArray(metadata, 44,
                                 std::vector<std::string>(11, std::string((std::size_t{1} << 20) - 16, 'r')));
             const std::int64_t fingerprint = test.storeTemplate(metadata);
             test.storeEvent(fingerprint, "tap", kHour);
             return fingerprint;
         },
         12063},
    };
    for (const DeadRunCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        drainCodes();
        const std::size_t queued = queuedBundles().size();
        testCase.store(*this);
        const std::int64_t good = storeTemplate(metadataTemplate("G111"));
        storeEvent(good, "tap", kHour + 10);

        EXPECT_TRUE(bundle()) << "the dead run counts as done";
        EXPECT_TRUE(contains(drainCodes(), testCase.code));
        EXPECT_EQ(queuedBundles().size(), queued);
        EXPECT_TRUE(bundle());
        EXPECT_EQ(queuedBundles().size(), queued + 1);
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM raw_events_metadata;"), "0\n0\n");
    }
}

// The oldest row's fingerprint is what bundling goes by: one that is no
// integer read as "nothing to bundle", and one longer than the store reads
// failed every call, so nothing behind either was ever bundled.
TEST_F(BundlingFaultsTest, AFirstRowWithoutAnIntegerFingerprintGoesAndTheRowsBehindItAreBundled) {
    // The longest value the store reads is a limit of its connection; set
    // small here, the long fingerprint is a text one byte past it.
    constexpr int kLongestValue = 4096;
    const struct {
        const char* name;
        std::string fingerprint;
        int longestValue;
    } cases[] = {
        {"a short text", "'abc'", kMSRLargestStoredValue},
        {"a text past the longest value read", "printf('%.*c', " + std::to_string(kLongestValue + 1) + ", 'f')",
         kLongestValue},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::int64_t good = storeTemplate();
        onWorkerQueue([&] {
            sqlite3_limit(database().sqliteStore().sqliteHandle(), SQLITE_LIMIT_LENGTH, testCase.longestValue);
        });
        drainCodes();
        const std::size_t queued = queuedBundles().size();
        ASSERT_EQ(sqlite3("INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES "
                          "('tap', " +
                          std::to_string(kHour) + ", " + testCase.fingerprint + ", X'0A00', 0)"),
                  "");
        for (int index = 0; index < 10; ++index) {
            storeEvent(good, "tap" + std::to_string(index), kHour + index);
        }

        EXPECT_GE(bundleAll(), 1);
        std::vector<std::string> names;
        const auto bundles = queuedBundles();
        for (std::size_t index = queued; index < bundles.size(); ++index) {
            for (const std::string& name : eventNames(bundles[index])) {
                names.push_back(name);
            }
        }
        EXPECT_EQ(names, (std::vector<std::string>{"tap0", "tap1", "tap2", "tap3", "tap4", "tap5", "tap6", "tap7",
                                                   "tap8", "tap9"}));
        EXPECT_TRUE(contains(drainCodes(), 23096));
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events"), "0\n");
        onWorkerQueue([&] {
            sqlite3_limit(database().sqliteStore().sqliteHandle(), SQLITE_LIMIT_LENGTH, kMSRLargestStoredValue);
        });
    }
}

// A row longer than a whole batch, as a list of many items makes, is
// bundled alone; the rows behind it go on as usual.
TEST_F(BundlingFaultsTest, ARowLargerThanABatchGoesAloneAndHoldsUpNothing) {
    const std::int64_t fingerprint = storeTemplate();
    // A stored row of about 66,000 bytes.
    const Bytes data = rawEventRowData(600, static_cast<std::int64_t>(kHour * 1000), root());
    ASSERT_GT(data.size(), 65536U);
    storeRow(fingerprint, data);
    for (int index = 0; index < 30; ++index) {
        storeEvent(fingerprint, "tap" + std::to_string(index), kHour + 1 + index);
    }
    drainCodes();

    EXPECT_EQ(bundleAll(), 2);
    const auto bundles = queuedBundles();
    ASSERT_EQ(bundles.size(), 2U);
    EXPECT_EQ(eventNames(bundles[0]), std::vector<std::string>{"view_item_list"});
    std::vector<std::string> expected;
    for (int index = 0; index < 30; ++index) {
        expected.push_back("tap" + std::to_string(index));
    }
    EXPECT_EQ(eventNames(bundles[1]), expected);
    EXPECT_FALSE(contains(drainCodes(), 34005));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM raw_events_metadata;"), "0\n0\n");
}

// An event too large for any bundle is lost with its run; the line says
// which event it was and how large it is stored.
TEST_F(BundlingFaultsTest, AnEventLargerThanABatchIsNamedWithItsSizeWhenDropped) {
    const std::int64_t fingerprint = storeTemplate();
    // 200 items of 29 values of 500 emoji, each within the limits: about
    // 11.6 MB encoded, past the largest bundle the queue stores.
    std::string emoji;
    for (int index = 0; index < 500; ++index) {
        emoji += "\xF0\x9F\x98\x80";
    }
    const char* const itemParameters[] = {
        "affiliation",     "coupon",         "creative_name",    "creative_slot",  "item_brand",     "item_category",
        "item_category2",  "item_category3", "item_category4",   "item_category5", "item_id",        "item_list",
        "item_list_id",    "item_list_name", "item_location_id", "item_name",      "item_variant",   "location_id",
        "payment_type",    "promotion_id",   "promotion_name",   "shipping_tier",  "transaction_id", "currency",
        "checkout_option", "index",          "discount",         "price",          "quantity"};
    std::string item = "param_value { ";
    for (const char* name : itemParameters) {
        item += std::string("param_value { name: \"") + name + "\" string_value: \"" + emoji + "\" } ";
    }
    item += "} ";
    std::string text = R"(params { name: "_o" string_value: "app" } params { name: "items" )";
    for (int index = 0; index < 200; ++index) {
        text += item;
    }
    text += "} timestamp_millis: " + std::to_string(static_cast<std::int64_t>(kHour * 1000));
    const Bytes data = protocEncode("Event", text, root());
    ASSERT_GT(data.size(), kMSRMaximumQueuedBundleSize);
    storeRow(fingerprint, data);
    services().drainConsole();

    // Larger than any row is read, it is refused before its data is copied
    // out of the store.
    EXPECT_TRUE(bundle()) << "the run counts as done";
    std::vector<ConsoleLine> lines = services().drainConsole();
    std::erase_if(lines, [](const ConsoleLine& line) { return line.code != 12062; });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0].message, ::testing::HasSubstr("Raw event would take more to read than its size allows"));
    EXPECT_THAT(lines[0].message, ::testing::HasSubstr("view_item_list"));
    EXPECT_THAT(lines[0].message, ::testing::HasSubstr(std::to_string(data.size())));
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM queue;"), "0\n0\n");
}

struct RollbackCase {
    const char* name;
    std::string trigger;
    std::int64_t code;
};

TEST_F(BundlingFaultsTest, StoreFailuresRollEverythingBack) {
    const RollbackCase cases[] = {
        {"queue insert fails", "CREATE TRIGGER fail BEFORE INSERT ON queue BEGIN SELECT RAISE(ABORT, 'full'); END;",
         23115},
        {"queue insert ignored", "CREATE TRIGGER fail BEFORE INSERT ON queue BEGIN SELECT RAISE(IGNORE); END;", 23115},
        {"raw event deletion fails",
         "CREATE TRIGGER fail BEFORE DELETE ON raw_events BEGIN SELECT RAISE(ABORT, 'locked'); END;", 23119},
        {"raw event deletion ignored",
         "CREATE TRIGGER fail BEFORE DELETE ON raw_events BEGIN SELECT RAISE(IGNORE); END;", 23119},
        {"queue row deleted as it is inserted",
         "CREATE TRIGGER fail AFTER INSERT ON queue BEGIN DELETE FROM queue WHERE rowid = NEW.rowid; END;", 23115},
    };
    runPlantedTriggers();
    for (const RollbackCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::int64_t fingerprint = storeTemplate();
        storeEvent(fingerprint, "tap", kHour);
        storeEvent(fingerprint, "tap", kHour + 1);
        ASSERT_EQ(sqlite3(testCase.trigger), "");
        drainCodes();

        EXPECT_FALSE(bundle());
        EXPECT_TRUE(contains(drainCodes(), testCase.code));
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM queue; SELECT count(*) FROM events;"
                          "SELECT ifnull(last_delivery_index, 0) FROM app_metadata;"),
                  "2\n0\n0\n0\n");

        ASSERT_EQ(sqlite3("DROP TRIGGER fail"), "");
        EXPECT_TRUE(bundle());
        EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events; SELECT count(*) FROM queue; DELETE FROM queue;"
                          "DELETE FROM events; UPDATE app_metadata SET last_delivery_index = 0;"),
                  "0\n1\n");
    }
}

}  // namespace
}  // namespace kit::measurement::testing
