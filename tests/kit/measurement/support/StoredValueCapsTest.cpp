// Every blob column the database reads is held to its cap: a value planted
// ten times past it is measured by SQLite and left in the file, never copied
// out, and its row reads as an unreadable one, named in the log.

#include "DatabaseTestSupport.h"

#include <sqlite3.h>

#include <gmock/gmock.h>

#include <functional>
#include <string>

namespace kit::measurement {
namespace {

struct CappedColumnCase {
    const char* name;
    // The sqlite3 shell's statements that plant the value.
    std::string plant;
    // What the line names: the column (12064), the metadata's fingerprint
    // (12063), or the count of rows that did not decode (12059).
    std::int64_t code;
    std::string named;
    // Reads the planted row; true when it came out as an unreadable one.
    std::function<bool(MSRDatabase&)> readsAsUnreadable;
};

void PrintTo(const CappedColumnCase& c, std::ostream* out) { *out << c.name; }

std::string zeroblob(std::size_t cap) { return "zeroblob(" + std::to_string(cap * 10) + ")"; }

const CappedColumnCase kCases[] = {
    {"QueueData",
     "INSERT INTO queue (rowid, data, bundle_end_timestamp) VALUES (7, " + zeroblob(kMSRMaximumQueuedRowSize) +
         ", 1700000000);",
     12064, "queue.data, 7",
     [](MSRDatabase& database) {
         const auto read = database.queryBundlesWithCountLimit(100, 1 << 24);
         return read && read->bundles.empty() && read->skippedRowIDs == std::vector<std::int64_t>{7};
     }},
    {"RawEventData",
     "INSERT INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data) VALUES (8, 'e', 1700000000, 5, " +
         zeroblob(kMSRMaximumRawEventSize) + ");",
     12064, "raw_events.data, 8",
     [](MSRDatabase& database) {
         const auto all = database.allRawEventsWithError();
         const auto byFingerprint = database.rawEventsWithMetadataFingerprint(5);
         return all && all->empty() && byFingerprint && byFingerprint->events.empty() &&
                byFingerprint->skippedRowIDs == std::vector<std::int64_t>{8};
     }},
    // Text where only blobs belong is not read at all: SQLite could not
    // measure it without reading it, and would refuse one this long.
    {"TextInRawEventData",
     "INSERT INTO raw_events (rowid, name, timestamp, metadata_fingerprint, data) VALUES (8, 'e', 1700000000, 5, "
     "CAST(zeroblob(" +
         std::to_string(2 * kMSRLargestStoredValue) + ") AS TEXT));",
     12059, "Count: 1",
     [](MSRDatabase& database) {
         const auto all = database.allRawEventsWithError();
         const auto byFingerprint = database.rawEventsWithMetadataFingerprint(5);
         return all && all->empty() && byFingerprint && byFingerprint->events.empty() &&
                byFingerprint->skippedRowIDs == std::vector<std::int64_t>{8};
     }},
    {"RawEventMetadata",
     "INSERT INTO raw_events_metadata (metadata_fingerprint, metadata) VALUES (9, " +
         zeroblob(kMSRMaximumQueuedBundleSize) + ");",
     12063, "9, " + std::to_string(kMSRMaximumQueuedBundleSize * 10),
     [](MSRDatabase& database) { return !database.queryRawEventsMetadataWithFingerprint(9); }},
    {"StoredConfiguration",
     "UPDATE app_metadata SET remote_config_data = " + zeroblob(kMSRMaximumStoredConfigurationSize) + ";", 12064,
     "app_metadata.remote_config_data, 1",
     [](MSRDatabase& database) {
         const auto config = database.queryMeasurementConfigWithError();
         return !config && std::string(config.error().what()) == "Remote config data is corrupted";
     }},
    {"EventFilterData",
     "INSERT INTO event_filters (rowid, audience_id, filter_id, event_name, data) VALUES (3, 1, 2, 'e', " +
         zeroblob(kMSRMaximumStoredConfigurationSize) + ");",
     12064, "event_filters.data, 3",
     [](MSRDatabase& database) {
         // Kept, read like a filter whose data does not decode.
         const auto filters = database.eventFiltersForEventName("e");
         return filters && filters->size() == 1 && filters->front().data().empty();
     }},
    {"PropertyFilterData",
     "INSERT INTO property_filters (rowid, audience_id, filter_id, property_name, data) VALUES (4, 1, 2, 'p', " +
         zeroblob(kMSRMaximumStoredConfigurationSize) + ");",
     12064, "property_filters.data, 4",
     [](MSRDatabase& database) {
         const auto filters = database.propertyFiltersForPropertyName("p");
         return filters && filters->size() == 1 && filters->front().data().empty();
     }},
    {"AudienceResult",
     "INSERT INTO audience_filter_values (audience_id, current_results) VALUES (6, " +
         zeroblob(kMSRMaximumStoredFilterResultSize) + ");",
     12064, "audience_filter_values.current_results, 6",
     [](MSRDatabase& database) {
         const auto result = database.filterResultForAudienceID(6);
         return !result || !*result || (*result)->currentResults().empty();
     }},
    {"ComplexMainEvent",
     "INSERT INTO main_event_params (event_id, children_to_process, main_event) VALUES (11, 1, " +
         zeroblob(kMSRMaximumRawEventSize) + ");",
     12064, "main_event_params.main_event, 11",
     [](MSRDatabase& database) { return !database.mainEventAndChildCountPairWithEventID(11); }},
    {"ConditionalPropertyEvent",
     "INSERT INTO conditional_properties (rowid, name, origin, value, creation_timestamp, active, "
     "trigger_timeout, triggered_timestamp, time_to_live, triggered_event) VALUES (12, 'c', 'app', 'v', "
     "1700000000, 1, 10, 1700000000, 10, " +
         zeroblob(kMSRMaximumRawEventSize) + ");",
     12064, "conditional_properties.triggered_event, 12",
     [](MSRDatabase& database) {
         const auto property = database.conditionalUserPropertyWithName("c");
         return !property || !*property || !(*property)->triggeredEvent;
     }},
    {"UserAttributeValue",
     "INSERT INTO user_attributes (rowid, name, set_timestamp, value) VALUES (13, 'u', 1700000000, "
     "zeroblob(1048576));",
     12064, "user_attributes.value, 13",
     [](MSRDatabase& database) {
         const auto attribute = database.userAttributeWithName("u");
         return !attribute || !*attribute;
     }},
};

class StoredValueCapsTest : public testing::DatabaseTest, public ::testing::WithParamInterface<CappedColumnCase> {};

TEST_P(StoredValueCapsTest, AValuePastItsCapIsMeasuredNotCopied) {
    const CappedColumnCase& c = GetParam();
    // Planted into the open store: what opening would drop meets its reader.
    auto database = open();
    ASSERT_TRUE(database);
    ASSERT_EQ(sqlite3(c.plant), "");
    services().drainConsole();
    const sqlite3_int64 held = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    EXPECT_TRUE(c.readsAsUnreadable(*database));
    // What SQLite took on top while reading: pages and statements, never the
    // value (at least 1 MiB, and ten times its cap).
    EXPECT_LT(sqlite3_memory_highwater(0) - held, 1 << 20) << "bytes SQLite took at once";
    std::vector<testing::ConsoleLine> lines = services().drainConsole();
    std::erase_if(lines, [&](const testing::ConsoleLine& line) { return line.code != c.code; });
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front().message, ::testing::HasSubstr(c.named));
}

INSTANTIATE_TEST_SUITE_P(Columns, StoredValueCapsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CappedColumnCase>& column) { return column.param.name; });

// A stored configuration past its cap goes at opening, since every update
// of the metadata row would read it: the row stays cheap to update.
class StoredConfigurationTest : public testing::DatabaseTest {};

TEST_F(StoredConfigurationTest, OnePastItsCapGoesAtOpening) {
    open().reset();
    ASSERT_EQ(
        sqlite3("UPDATE app_metadata SET remote_config_data = " + zeroblob(kMSRMaximumStoredConfigurationSize) + ";"),
        "");
    auto database = open();
    ASSERT_TRUE(database);
    EXPECT_EQ(sqlite3("SELECT quote(remote_config_data) FROM app_metadata"), "NULL\n");
    const sqlite3_int64 held = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    EXPECT_TRUE(database->updateDailyCounts(MSRDailyCounts(1, 0, 0, 0, 0, 0, 0)));
    EXPECT_LT(sqlite3_memory_highwater(0) - held, 1 << 20);
}

}  // namespace
}  // namespace kit::measurement
