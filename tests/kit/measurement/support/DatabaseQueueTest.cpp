// Raw events and the bundle queue: what is stored, what a reader takes,
// and how rows that no longer decode get out of the way.

#include "DatabaseTestSupport.h"
#include "kit/core/Gzip.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/support/MSRDigests.h"

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <sstream>

namespace kit::measurement {
namespace {

using platform::testing::runCommand;
using platform::testing::shellQuote;
using testing::DatabaseTest;
using testing::expectFailure;
using testing::kTestNow;
using testing::makeBundle;
using testing::makeEvent;

constexpr std::int64_t kNowMilliseconds = static_cast<std::int64_t>(kTestNow) * 1000;

class DatabaseQueueTest : public DatabaseTest {
protected:
    void SetUp() override {
        database_ = open();
        ASSERT_TRUE(database_);
    }

    // A bundle whose encoding is exactly `size` bytes.
    MSRPBMeasurementBundle bundleOfSize(std::size_t size) {
        for (std::size_t padding = 0; padding < size; ++padding) {
            MSRPBMeasurementBundle bundle = makeBundle(kNowMilliseconds, padding, "a");
            if (testing::encodedSize(bundle) == size) {
                return bundle;
            }
        }
        ADD_FAILURE() << "no bundle of " << size << " bytes";
        return makeBundle(kNowMilliseconds);
    }

    std::vector<std::int64_t> rowIDs(const std::vector<MSRQueuedBundle>& bundles) {
        std::vector<std::int64_t> ids;
        for (const auto& queued : bundles) {
            ids.push_back(queued.rowID);
        }
        return ids;
    }

    // The protoc reading of a blob taken out with the CLI.
    std::string decodeRaw(const std::string& column, const std::string& table, bool gzipped) {
        const auto blob = root() / "blob";
        std::filesystem::remove(blob);
        sqlite3("SELECT writefile(" + shellQuote(blob.string()) + ", " + column + ") FROM " + table);
        const auto result = runCommand((gzipped ? "gzip -dc < " : "cat ") + shellQuote(blob.string()) + " | " +
                                       PROTOC_EXECUTABLE + " --decode_raw");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    std::unique_ptr<MSRDatabase> database_;
};

TEST_F(DatabaseQueueTest, TheByteBudgetTakesBundlesInOrderUntilOneDoesNotFit) {
    for (const std::size_t size : {40, 70, 20}) {
        ASSERT_TRUE(database_->insertBundle(bundleOfSize(size), false));
    }
    struct Case {
        std::int64_t countLimit;
        std::int64_t sizeLimit;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {10, 100, {1}},        // 70 does not fit, and 20 is not looked at
        {10, 10, {1}},         // the first is taken whatever its size
        {10, 110, {1, 2}},     // 40 + 70
        {10, 130, {1, 2, 3}},  // all
        {2, 1000, {1, 2}},     // the count limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeLimit);
        const auto read = database_->queryBundlesWithCountLimit(c.countLimit, c.sizeLimit);
        ASSERT_TRUE(read);
        EXPECT_EQ(rowIDs(read->bundles), c.expected);
        EXPECT_TRUE(read->skippedRowIDs.empty());
    }
    EXPECT_EQ(database_->queryBundlesWithRowIDs({3, 1})->size(), 2u);
    ASSERT_TRUE(database_->deleteBundlesWithRowIDs({1, 2}));
    EXPECT_EQ(rowIDs(database_->queryBundlesWithCountLimit(10, 1)->bundles), std::vector<std::int64_t>{3});
    expectFailure(database_->deleteBundlesWithRowIDs({}), 3, "Received empty row IDs to process");
}

TEST_F(DatabaseQueueTest, ARetryCounterAtItsMaximumStays) {
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds), false));
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds), true));
    ASSERT_EQ(sqlite3("UPDATE queue SET retry_count = 2147483647 WHERE rowid = 1"), "");
    services().drainCodes();
    ASSERT_TRUE(database_->incrementRetryCounterForBundlesWithIDs({1, 2}));
    EXPECT_EQ(sqlite3("SELECT rowid, retry_count FROM queue"), "1|2147483647\n2|1\n");
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12054), codes.end());
    // The counter travels in the bundle read back.
    const auto read = database_->queryBundlesWithCountLimit(10, 1 << 20);
    EXPECT_EQ(NanoMessageGetInt32(read->bundles[0].bundle, 35), 2147483647);
    EXPECT_EQ(NanoMessageGetInt32(read->bundles[1].bundle, 35), 1);
    EXPECT_EQ(database_->containsRealtimeBundlesWithError().value(), true);
    expectFailure(database_->incrementRetryCounterForBundlesWithIDs({}), 1, "Failed to increment retry counter");
}

// The queue stores each bundle's blob before its small columns: the three
// small reads must find those in the kit's index, or each reads every
// queued blob whole. Counted in pages read from the file by the kit's own
// connection, its cache emptied before each read.
TEST_F(DatabaseQueueTest, TheSmallReadsOfTheQueueReadNoBlob) {
    // Three bundles of 1 MiB that don't compress: 256 pages of 4 KiB each.
    ASSERT_EQ(sqlite3("INSERT INTO queue (data, bundle_end_timestamp, is_realtime, retry_count) VALUES "
                      "(randomblob(1048576), 1700000001, 0, 0), (randomblob(1048576), 1700000003, 1, 2), "
                      "(randomblob(1048576), 1700000002, 0, 2147483647)"),
              "");
    ::sqlite3* const handle = database_->sqliteStore().sqliteHandle();
    const auto pagesRead = [&](const auto& read) {
        sqlite3_db_release_memory(handle);
        int misses = 0;
        int highest = 0;
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
        read();
        sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
        return misses;
    };
    EXPECT_LT(pagesRead([&] { EXPECT_EQ(database_->queryLatestBundleTime().value(), 1700000003.0); }), 8);
    EXPECT_LT(pagesRead([&] { EXPECT_EQ(database_->containsRealtimeBundlesWithError().value(), true); }), 8);
    // The raise itself reads the rows it raises; one of no queued row runs
    // the retry-limit check alone, which finds row 3 at the limit.
    services().drainCodes();
    EXPECT_LT(pagesRead([&] { EXPECT_TRUE(database_->incrementRetryCounterForBundlesWithIDs({99})); }), 8);
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12054), codes.end());
    // The plans say the same, without a page counted.
    for (const char* query : {"SELECT MAX(bundle_end_timestamp) FROM queue",
                              "SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = 7 LIMIT 1)",
                              "SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)"}) {
        EXPECT_NE(sqlite3(std::string("EXPLAIN QUERY PLAN ") + query).find("USING COVERING INDEX queue_small_columns"),
                  std::string::npos)
            << query;
    }
}

TEST_F(DatabaseQueueTest, StoredBlobsAreWhatOtherToolsRead) {
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds + 250, 0, "1:999:linux:feed"), false));
    const std::string bundle = decodeRaw("data", "queue", true);
    EXPECT_NE(bundle.find("6: " + std::to_string(kNowMilliseconds + 250) + "\n"), std::string::npos) << bundle;
    EXPECT_NE(bundle.find("14: \"1:999:linux:feed\"\n"), std::string::npos) << bundle;
    EXPECT_EQ(sqlite3("SELECT bundle_end_timestamp FROM queue"), "1700000000.25\n");

    ASSERT_TRUE(
        database_->insertRawEvent(makeEvent("_e", kTestNow, {{"value", platform::Value(std::int64_t{7})}}), 5, true));
    const std::string event = decodeRaw("data", "raw_events", false);
    EXPECT_EQ(event.find("\n2: "), std::string::npos) << event;
    EXPECT_FALSE(event.starts_with("2: ")) << event;
    EXPECT_NE(event.find("3: " + std::to_string(kNowMilliseconds)), std::string::npos) << event;
    EXPECT_EQ(sqlite3("SELECT name, metadata_fingerprint, is_realtime FROM raw_events"), "_e|5|1\n");
}

TEST_F(DatabaseQueueTest, ARowWithoutItsFingerprintConvertsUnderZeroWithAnError) {
    ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow), 8, false));
    auto row = database_->allRowsFromTableWithName("raw_events", 1)->at(0);
    std::optional<platform::Error> metadataError;
    ASSERT_TRUE(database_->rawEventDataFromDictionary(row, &metadataError));
    EXPECT_FALSE(metadataError.has_value());

    row.erase("metadata_fingerprint");
    const auto converted = database_->rawEventDataFromDictionary(row, &metadataError);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->metadataFingerprint(), 0);
    EXPECT_EQ(converted->rawEvent().name(), "_e");
    ASSERT_TRUE(metadataError);
    testing::expectError(*metadataError, 1, "Unable to find event metadata in the database dictionary");
}

TEST_F(DatabaseQueueTest, AParameterWithoutAValueFailsItsRow) {
    ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow), 8, false));
    MSRPBEvent stored =
        *MSRPBEvent::initWithBuffer(*database_->allRowsFromTableWithName("raw_events", 1)->at(0).at("data").asData());
    auto params = NanoMessageGetArray<MSRPBEventParam>(stored, 0).value_or(std::vector<MSRPBEventParam>{});
    MSRPBEventParam valueless;
    NanoMessageSetString(valueless, 0, "empty");
    params.push_back(valueless);
    NanoMessageSetArray(stored, 0, params);
    ASSERT_TRUE(database_->sqliteStore().updateRecord({{"data", platform::Value(*stored.protoBuffer())}}, "raw_events",
                                                      "rowid", platform::Value(1)));
    expectFailure(database_->rawEventDataFromDictionary(database_->allRowsFromTableWithName("raw_events", 1)->at(0)), 2,
                  "Failed to parse event params from data");
}

TEST_F(DatabaseQueueTest, RowsThatDoNotDecodeAreReportedSoTheyCanBeDeleted) {
    const MSREvent event = makeEvent("_e", kTestNow);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(database_->insertRawEvent(event, 8, false));
        ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds), false));
    }
    // Bad bytes, a bundle that is not gzip, and an event without its origin.
    ASSERT_EQ(sqlite3("UPDATE raw_events SET data = X'FFFF' WHERE rowid = 1;"
                      "UPDATE raw_events SET data = X'' WHERE rowid = 2;"
                      "UPDATE queue SET data = X'0102' WHERE rowid IN (1, 2);"),
              "");
    MSRPBEvent withoutOrigin;
    NanoMessageSetInt64(withoutOrigin, 2, kNowMilliseconds);
    ASSERT_TRUE(database_->sqliteStore().updateRecord({{"data", platform::Value(*withoutOrigin.protoBuffer())}},
                                                      "raw_events", "rowid", platform::Value(3)));

    auto events = database_->rawEventsWithMetadataFingerprint(8);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0].rowID(), 4);
    EXPECT_EQ(events->skippedRowIDs, (std::vector<std::int64_t>{1, 2, 3}));
    expectFailure(database_->rawEventDataFromDictionary(database_->allRowsFromTableWithName("raw_events", 3)->at(2)), 2,
                  "Cannot create an event from database. Missing origin parameter");

    auto bundles = database_->queryBundlesWithCountLimit(2, 1 << 20);
    ASSERT_TRUE(bundles);
    EXPECT_TRUE(bundles->bundles.empty());
    EXPECT_EQ(bundles->skippedRowIDs, (std::vector<std::int64_t>{1, 2}));

    // The controller deletes what was reported; the next run goes through.
    ASSERT_TRUE(database_->deleteBundlesWithRowIDs(bundles->skippedRowIDs));
    EXPECT_EQ(rowIDs(database_->queryBundlesWithCountLimit(2, 1 << 20)->bundles), (std::vector<std::int64_t>{3, 4}));
    for (const std::int64_t rowID : events->skippedRowIDs) {
        ASSERT_TRUE(database_->sqliteStore().deleteRecordFromTableWithName("raw_events", "rowid", rowID));
    }
    events = database_->rawEventsWithMetadataFingerprint(8);
    EXPECT_EQ(events->events.size(), 1u);
    EXPECT_TRUE(events->skippedRowIDs.empty());
}

// A bundle of many small events whose encoding is exactly `size` bytes: no
// string in it comes near the decoder's limit.
MSRPBMeasurementBundle eventsBundleOfSize(std::size_t size) {
    constexpr std::size_t kEventNameLength = 20000;
    MSRPBMeasurementBundle bundle = makeBundle(kNowMilliseconds);
    // Each event takes its name, two length bytes and two tags; the last one,
    // between one and two events long, takes up the rest.
    std::vector<MSRPBEvent> events((size - testing::encodedSize(bundle)) / (kEventNameLength + 6) - 1);
    for (MSRPBEvent& event : events) {
        NanoMessageSetString(event, 1, std::string(kEventNameLength, 'e'));
    }
    std::ptrdiff_t length = kEventNameLength;
    for (int attempt = 0; attempt < 4; ++attempt) {
        NanoMessageSetString(events.back(), 1, std::string(static_cast<std::size_t>(length), 'e'));
        NanoMessageSetArray(bundle, 1, events);
        const auto encoded = static_cast<std::ptrdiff_t>(testing::encodedSize(bundle));
        if (encoded == static_cast<std::ptrdiff_t>(size)) {
            return bundle;
        }
        length += static_cast<std::ptrdiff_t>(size) - encoded;
    }
    ADD_FAILURE() << "no bundle of " << size << " bytes";
    return bundle;
}

// A row is expanded no further than a bundle may be: one past it is refused
// like any undecodable row, the rows behind it are read, and the queue never
// stores one.
TEST_F(DatabaseQueueTest, ARowThatExpandsPastTheLargestBatchIsSkipped) {
    for (const std::size_t size : {kMSRMaximumQueuedBundleSize, kMSRMaximumQueuedBundleSize + 1}) {
        const auto bytes = eventsBundleOfSize(size).protoBuffer();
        ASSERT_EQ(bytes->size(), size);
        const auto zipped = kit::lmu_dataByGzippingData(*bytes);
        ASSERT_TRUE(zipped && *zipped);
        ASSERT_TRUE(database_->sqliteStore().upsertRecord(
            {{"data", platform::Value(std::move(**zipped))}, {"bundle_end_timestamp", platform::Value(kTestNow)}},
            "queue"));
    }
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds), false));
    services().drainCodes();

    const auto read = database_->queryBundlesWithCountLimit(10, std::int64_t{1} << 30);
    ASSERT_TRUE(read);
    EXPECT_EQ(rowIDs(read->bundles), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(read->skippedRowIDs, (std::vector<std::int64_t>{2}));
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12060), codes.end());
    EXPECT_EQ(rowIDs(*database_->queryBundlesWithRowIDs({1, 2, 3})), (std::vector<std::int64_t>{1, 3}));

    ASSERT_TRUE(database_->insertBundle(eventsBundleOfSize(kMSRMaximumQueuedBundleSize), false));
    expectFailure(database_->insertBundle(eventsBundleOfSize(kMSRMaximumQueuedBundleSize + 1), false), 1,
                  "Failed to insert bundle larger than an upload batch");
    EXPECT_EQ(sqlite3("SELECT count(*) FROM queue"), "4\n");
}

// Under an operation's memory budget a read stops before the row that would
// pass it, which stays first in line; a row that passes it alone is refused
// with the operation, and nothing behind it is read. Outside any budget the
// same rows all read.
TEST_F(DatabaseQueueTest, AReadStopsAtItsOperationsMemoryBudgetAndRefusesARowPastItAlone) {
    constexpr std::size_t limit = std::size_t{256} << 10;
    MSRPBMeasurementBundle large = makeBundle(kNowMilliseconds);
    MSRPBEvent named;
    NanoMessageSetString(named, 1, std::string(400, 'n'));
    NanoMessageSetArray(large, 1, std::vector<MSRPBEvent>(1000, named));
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds), false));
    ASSERT_TRUE(database_->insertBundle(large, false));
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds), false));
    services().drainCodes();

    const auto unbounded = database_->queryBundlesWithCountLimit(10, std::int64_t{1} << 30);
    ASSERT_TRUE(unbounded);
    EXPECT_EQ(rowIDs(unbounded->bundles), (std::vector<std::int64_t>{1, 2, 3}));

    OperationMemory outer("outer");
    {
        OperationMemory memory("upload", limit);
        EXPECT_EQ(OperationMemory::current(), &memory);
        const auto stopped = database_->queryBundlesWithCountLimit(10, std::int64_t{1} << 30);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(rowIDs(stopped->bundles), (std::vector<std::int64_t>{1}));
        EXPECT_TRUE(stopped->skippedRowIDs.empty());
        EXPECT_FALSE(stopped->refusedForMemory);
        EXPECT_LE(memory.spent(), limit);
    }
    EXPECT_EQ(OperationMemory::current(), &outer);
    auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12081), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 12080), codes.end());

    ASSERT_TRUE(database_->deleteBundlesWithRowIDs({1}));
    OperationMemory memory("upload", limit);
    const auto refused = database_->queryBundlesWithCountLimit(10, std::int64_t{1} << 30);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->bundles.empty());
    EXPECT_EQ(refused->skippedRowIDs, (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(refused->refusedForMemory);
    // The refused record was let go: the operation holds only the stored rows.
    EXPECT_LT(memory.spent(), std::size_t{16} << 10);
    codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12080), codes.end());
}

// An answer's rows stay charged while it holds them: when making the first
// row's event passes the budget for the rows read behind it, those rows wait
// for the next run and the event is made, never refused as if it passed the
// budget alone.
TEST_F(DatabaseQueueTest, RowsReadBehindAnEventGiveWayToIt) {
    // An event of origin "app" with one parameter of a 64 KiB text, as a
    // store may hold it (a logged event's texts are shorter).
    platform::Value::Data data{0x0a, 0x09, 0x0a, 0x02, '_',  'o',  0x12, 0x03, 'a',  'p',  'p',
                               0x0a, 0x87, 0x80, 0x04, 0x0a, 0x01, 't',  0x12, 0x80, 0x80, 0x04};
    data.resize(data.size() + (std::size_t{64} << 10), 'x');
    for (int index = 0; index < 40; ++index) {
        ASSERT_TRUE(database_->sqliteStore().upsertRecord(
            {{"name", "_e"}, {"timestamp", kTestNow}, {"metadata_fingerprint", 8}, {"data", data}, {"is_realtime", 0}},
            "raw_events"));
    }
    services().drainCodes();
    const auto events = [&] {
        // Some fifteen rows fill it, and making one event takes several rows' room.
        OperationMemory memory("bundling", std::size_t{1} << 20);
        return database_->rawEventsWithMetadataFingerprint(8);
    }();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0].rowID(), 1);
    EXPECT_FALSE(events->refusedForMemory);
    EXPECT_TRUE(events->skippedRowIDs.empty());
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12081), codes.end());
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 12080), codes.end());
}

// A bundle holds no more events than bundling puts in one: a row holding more
// is refused by its count, with a line, before it is decoded, and the queue
// never stores one.
TEST_F(DatabaseQueueTest, ABundleOfMoreEventsThanBundlingWritesIsNeitherReadNorStored) {
    for (const std::size_t count : {kMSRMaximumEventsPerQueuedBundle, kMSRMaximumEventsPerQueuedBundle + 1}) {
        MSRPBMeasurementBundle bundle = makeBundle(kNowMilliseconds);
        NanoMessageSetArray(bundle, 1, std::vector<MSRPBEvent>(count));
        const auto zipped = kit::lmu_dataByGzippingData(*bundle.protoBuffer());
        ASSERT_TRUE(zipped && *zipped);
        ASSERT_TRUE(database_->sqliteStore().upsertRecord(
            {{"data", platform::Value(std::move(**zipped))}, {"bundle_end_timestamp", platform::Value(kTestNow)}},
            "queue"));
    }
    services().drainCodes();
    const auto read = database_->queryBundlesWithCountLimit(10, std::int64_t{1} << 30);
    ASSERT_TRUE(read);
    EXPECT_EQ(rowIDs(read->bundles), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(read->skippedRowIDs, (std::vector<std::int64_t>{2}));
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12061), codes.end());

    MSRPBMeasurementBundle tooMany = makeBundle(kNowMilliseconds);
    NanoMessageSetArray(tooMany, 1, std::vector<MSRPBEvent>(kMSRMaximumEventsPerQueuedBundle + 1));
    expectFailure(database_->insertBundle(tooMany, false), 1,
                  "Failed to store a bundle that cannot be read back: Bundle holds more events than a bundle may");
    EXPECT_EQ(sqlite3("SELECT count(*) FROM queue"), "2\n");
}

TEST_F(DatabaseQueueTest, RawEventsReadBackWithTheirParameters) {
    const MSRObjectDictionary parameters{
        {"n", platform::Value(std::int64_t{5})},
        {"s", platform::Value("text")},
        {"d", platform::Value(2.5)},
        {"items", platform::Value(platform::Value::Array{platform::Value(platform::Value::Dictionary{
                      {"item_id", platform::Value("a")}, {"price", platform::Value(1.5)}})})}};
    auto event = *MSREvent::initWithOrigin("app", true, "purchase", kTestNow + 0.5, kTestNow - 10, parameters);
    const auto rowID = database_->insertRawEvent(event, 3, false);
    ASSERT_TRUE(rowID);
    const auto read = database_->rawEventsWithMetadataFingerprint(3);
    ASSERT_EQ(read->events.size(), 1u);
    const MSRRawEventData& stored = read->events[0];
    EXPECT_EQ(stored.rowID(), *rowID);
    EXPECT_EQ(stored.metadataFingerprint(), 3);
    EXPECT_EQ(stored.rawEvent().name(), event.name());
    EXPECT_EQ(stored.rawEvent().timestamp(), kTestNow + 0.5);
    EXPECT_EQ(stored.rawEvent().previousTimestamp(), kTestNow - 10);
    EXPECT_EQ(stored.rawEvent().parameters(), event.parameters());

    // A filter that says no stops the read there.
    ASSERT_TRUE(database_->insertRawEvent(event, 3, false));
    EXPECT_EQ(
        database_->rawEventsWithMetadataFingerprint(3, [](std::size_t index, const MSRRecord&) { return index < 1; })
            ->events.size(),
        1u);
    EXPECT_EQ(database_->containsRawEventWithMetadataFingerprint(3).value(), true);
    EXPECT_EQ(database_->containsRealtimeRawEventsWithError().value(), false);
    EXPECT_EQ(database_->queryLatestRawEventTime().value(), kTestNow + 0.5);
    EXPECT_EQ(database_->nextMetadataFingerprintToProcess().value(), 3);
    ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(*rowID + 1));
    EXPECT_EQ(database_->isRawEventsTableEmpty().value(), true);
    EXPECT_EQ(database_->nextMetadataFingerprintToProcess().value(), std::nullopt);
}

TEST_F(DatabaseQueueTest, MetadataIsStoredOncePerContent) {
    MSRPBMeasurementBundle metadata = makeBundle(0, 0, "1:1:linux:a");
    ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(metadata));
    ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(metadata));
    const std::int64_t fingerprint = msr_64LSBMD5(std::span<const std::uint8_t>(*metadata.protoBuffer()));
    EXPECT_EQ(sqlite3("SELECT metadata_fingerprint FROM raw_events_metadata"), std::to_string(fingerprint) + "\n");
    EXPECT_EQ(database_->queryRawEventsMetadataWithFingerprint(fingerprint).value()->protoBuffer(),
              metadata.protoBuffer());
    ASSERT_TRUE(database_->deleteUnusedRawEventsMetadata());
    EXPECT_EQ(database_->queryRawEventsMetadataWithFingerprint(fingerprint).value(), std::nullopt);
}

TEST_F(DatabaseQueueTest, TheAbsoluteLimitKeepsOneRowFewerThanTheSetting) {
    services().limits.maxEventsStored = 100;
    const MSREvent event = makeEvent("_e", kTestNow);
    ASSERT_TRUE(database_->performTransaction([&] {
        for (int i = 0; i < 150; ++i) {
            if (!database_->insertRawEvent(event, 1, false)) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(database_->deleteRawEventsOverAbsoluteLimit().value(), 51);
    EXPECT_EQ(sqlite3("SELECT min(rowid), count(*) FROM raw_events"), "52|99\n");
    EXPECT_EQ(database_->allRawEventsWithError()->size(), 99u);
}

// The newest maxEventsStored - 1 rows stay, counted as rows, not by the
// span of their row IDs: gaps, rows another connection wrote and rows a
// rolled-back transaction wrote all count as they are.
TEST_F(DatabaseQueueTest, TheAbsoluteLimitCountsTheRowsThemselves) {
    services().limits.maxEventsStored = 5;
    const MSREvent event = makeEvent("_e", kTestNow);
    const auto insert = [&](int count) {
        ASSERT_TRUE(database_->performTransaction([&] {
            for (int i = 0; i < count; ++i) {
                if (!database_->insertRawEvent(event, 1, false)) {
                    return false;
                }
            }
            return true;
        }));
    };
    struct LimitCase {
        const char* label;
        std::function<void()> plant;
        std::int64_t deleted;
        std::string left;  // the row IDs left
    };
    const LimitCase cases[] = {
        {"gaps wider than the limit, fewer rows",
         [&] {
             insert(10);
             sqlite3("DELETE FROM raw_events WHERE rowid BETWEEN 2 AND 8");
         },
         0, "1\n9\n10\n"},
        {"gaps, more rows than the limit",
         [&] {
             insert(10);
             sqlite3("DELETE FROM raw_events WHERE rowid BETWEEN 3 AND 5");
         },
         3, "7\n8\n9\n10\n"},
        {"rows another connection wrote",
         [&] {
             insert(3);
             sqlite3(
                 "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES ('_e', 1, 1, x'00'), "
                 "('_e', 1, 1, x'00'), ('_e', 1, 1, x'00')");
             insert(1);
         },
         3, "4\n5\n6\n7\n"},
        {"rows a rolled-back transaction wrote",
         [&] {
             insert(4);
             ASSERT_FALSE(database_->performTransaction([&] {
                 for (int i = 0; i < 3; ++i) {
                     EXPECT_TRUE(database_->insertRawEvent(event, 1, false));
                 }
                 return false;
             }));
             insert(1);
         },
         1, "2\n3\n4\n5\n"},
        {"rows another connection deleted, then at the limit",
         [&] {
             insert(6);
             sqlite3("DELETE FROM raw_events WHERE rowid <= 2");
         },
         0, "3\n4\n5\n6\n"},
    };
    for (const LimitCase& test : cases) {
        SCOPED_TRACE(test.label);
        sqlite3("DELETE FROM raw_events");
        ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(std::numeric_limits<std::int64_t>::max()));
        // Row IDs from 1 again.
        ASSERT_EQ(sqlite3("SELECT count(*) FROM raw_events"), "0\n");
        test.plant();
        EXPECT_EQ(database_->deleteRawEventsOverAbsoluteLimit().value(), test.deleted);
        EXPECT_EQ(sqlite3("SELECT rowid FROM raw_events ORDER BY rowid"), test.left);
    }
}

// What SQLite does for a call: the steps of the statements it runs. The
// statements it prepares once are kept, and their counts with them.
int statementSteps(sqlite3* handle, const std::function<void()>& call) {
    for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(handle, statement)) {
        sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    call();
    int steps = 0;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(handle, statement)) {
        steps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
    }
    return steps;
}

// At the cap each event's write deletes the oldest row: what that costs
// does not grow with the rows the store holds.
TEST_F(DatabaseQueueTest, TheAbsoluteLimitCostsTheSameAtAnyCount) {
    const MSREvent event = makeEvent("_e", kTestNow);
    const auto stepsAtTheCap = [&](int limit) {
        services().limits.maxEventsStored = limit;
        EXPECT_TRUE(database_->deleteRawEventsWithMaxRowID(std::numeric_limits<std::int64_t>::max()));
        EXPECT_TRUE(database_->performTransaction([&] {
            for (int i = 0; i < limit; ++i) {
                if (!database_->insertRawEvent(event, 1, false)) {
                    return false;
                }
            }
            return true;
        }));
        // Once, so that the statements are prepared and kept.
        EXPECT_EQ(database_->deleteRawEventsOverAbsoluteLimit().value(), 1);
        EXPECT_TRUE(database_->insertRawEvent(event, 1, false));
        std::int64_t deleted = 0;
        const int steps = statementSteps(database_->sqliteStore().sqliteHandle(),
                                         [&] { deleted = database_->deleteRawEventsOverAbsoluteLimit().value(); });
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(database_->allRawEventsWithError()->size(), static_cast<std::size_t>(limit - 1));
        return steps;
    };
    const int few = stepsAtTheCap(50);
    const int many = stepsAtTheCap(5'000);
    EXPECT_GT(few, 0);
    // A deeper tree costs a few steps more a seek, never a step a row.
    EXPECT_LT(many, few + 50) << few << " " << many;
}

// What a session's start reads of the raw events: the first first open,
// the metadata records (a seek each) and the rows of each since the start.
// None of it grows with the rows stored, with the first open kept or gone
// under the cap (in the order the store fills: the first open oldest), with
// row-ID gaps, with a table of another maker holding an index's name, and
// with the table spelt in capitals.
// The first open found is the one the Part's walk gives: the first decoded
// row named "_f" of those allRawEventsWithError reads.
TEST_F(DatabaseQueueTest, ASessionStartsReadsCostTheSameAtAnyCount) {
    struct StartCase {
        const char* label;
        bool firstOpenKept;
        bool gaps;
        const char* strayTable;        // made before the opening, or none
        bool tableInCapitals = false;  // the file spells the table RAW_EVENTS
    };
    const StartCase cases[] = {
        {"the first open kept", true, false, nullptr},
        {"the first open gone under the cap", false, false, nullptr},
        {"the first open kept, row-ID gaps", true, true, nullptr},
        {"the first open gone under the cap, row-ID gaps", false, true, nullptr},
        {"a table holds the first opens' index's name", false, false, "raw_events_first_open"},
        {"a table holds the fingerprints' index's name", true, false, "Raw_Events_Fingerprint"},
        {"the table spelt in capitals", true, false, nullptr, true},
    };
    constexpr std::int64_t kEarlierRecord = 1;
    constexpr std::int64_t kSessionRecord = 2;
    const double sessionStart = kTestNow - 15;
    const MSREvent firstOpen = makeEvent("_f", kTestNow - 5000);
    const MSREvent earlier = makeEvent("_f_click", kTestNow - 4000);
    const MSREvent inSession = makeEvent("click", kTestNow - 5);
    for (const StartCase& test : cases) {
        SCOPED_TRACE(test.label);
        const auto stepsOver = [&](int stored) {
            database_.reset();
            std::filesystem::remove(path());
            if (test.strayTable != nullptr) {
                sqlite3(std::string("CREATE TABLE ") + test.strayTable + " (kept TEXT); INSERT INTO " +
                        test.strayTable + " VALUES ('theirs');");
            }
            if (test.tableInCapitals) {
                database_ = open();
                database_.reset();
                // Its indexes are made anew by the opening, as ours.
                std::istringstream indexes(
                    sqlite3("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'raw_events' AND sql "
                            "NOT NULL"));
                for (std::string index; std::getline(indexes, index);) {
                    EXPECT_EQ(sqlite3("DROP INDEX " + index), "");
                }
                EXPECT_EQ(sqlite3("ALTER TABLE raw_events RENAME TO raw_events_x; ALTER TABLE raw_events_x RENAME TO "
                                  "RAW_EVENTS;"),
                          "");
            }
            database_ = open();
            EXPECT_TRUE(database_);
            if (!database_) {
                return 0;
            }
            // At the cap the oldest go, the first open first.
            services().limits.maxEventsStored = test.firstOpenKept ? stored + 10 : stored;
            EXPECT_TRUE(database_->performTransaction([&] {
                if (!database_->insertRawEvent(firstOpen, kEarlierRecord, false)) {
                    return false;
                }
                for (int index = 0; index < stored; ++index) {
                    if (!database_->insertRawEvent(index + 1 < stored ? earlier : inSession,
                                                   index + 1 < stored ? kEarlierRecord : kSessionRecord, false)) {
                        return false;
                    }
                }
                return true;
            }));
            if (!test.firstOpenKept) {
                EXPECT_EQ(database_->deleteRawEventsOverAbsoluteLimit().value(), 2);
            }
            if (test.gaps) {
                EXPECT_EQ(sqlite3("UPDATE raw_events SET rowid = -3 * rowid; UPDATE raw_events SET rowid = -rowid;"),
                          "");
            }
            // The Part's walk.
            std::vector<std::int64_t> walked;
            auto all = database_->allRawEventsWithError();
            EXPECT_TRUE(all);
            for (const MSRRawEventData& row : all.valueOr(std::vector<MSRRawEventData>{})) {
                if (row.rawEvent().name() == "_f") {
                    walked.push_back(row.rowID());
                    break;
                }
            }
            EXPECT_EQ(walked.size(), test.firstOpenKept ? 1u : 0u);
            std::vector<std::int64_t> found;
            std::vector<std::int64_t> sessionRows;
            const auto reads = [&] {
                found.clear();
                sessionRows.clear();
                EXPECT_TRUE(database_->visitFirstOpenRawEventRowIDs(
                    256, [] { return true; },
                    [&](std::int64_t rowID) {
                        found.push_back(rowID);
                        return false;
                    }));
                const auto fingerprints = database_->rawEventMetadataFingerprints();
                EXPECT_EQ(fingerprints.valueOr(std::vector<std::int64_t>{}),
                          (std::vector<std::int64_t>{kEarlierRecord, kSessionRecord}));
                for (const std::int64_t fingerprint : fingerprints.valueOr(std::vector<std::int64_t>{})) {
                    const auto rows = database_->rawEventRowIDsWithMetadataFingerprintFrom(fingerprint, sessionStart);
                    EXPECT_TRUE(rows);
                    sessionRows.insert(sessionRows.end(), rows->begin(), rows->end());
                }
            };
            // Once, so that the statements are prepared and kept.
            reads();
            const int steps = statementSteps(database_->sqliteStore().sqliteHandle(), reads);
            EXPECT_EQ(found, walked) << stored;
            EXPECT_EQ(sessionRows.size(), 1u) << stored;
            return steps;
        };
        const int few = stepsOver(50);
        const int many = stepsOver(5'000);
        EXPECT_GT(few, 0);
        // A deeper tree costs a few steps more a seek, never a step a row.
        EXPECT_LT(many, few + 60) << few << " " << many;
        if (test.strayTable != nullptr) {
            EXPECT_EQ(sqlite3(std::string("SELECT kept FROM ") + test.strayTable), "theirs\n");
        }
        if (test.tableInCapitals) {
            EXPECT_EQ(sqlite3("SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'raw_events'"),
                      "RAW_EVENTS\n");
        }
    }
}

TEST_F(DatabaseQueueTest, StaleDataGoesAtMostOncePerInterval) {
    ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow - 29 * 86400.0), 1, false));
    ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow + 29 * 86400.0), 2, false));
    ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow), 3, false));
    ASSERT_TRUE(database_->insertIfNotExistsRawEventMetadata(makeBundle(0, 0, "1:1:linux:a")));

    expectFailure(database_->insertBundle(makeBundle(0), false), 1, "Failed to insert bundle without valid timestamp");
    expectFailure(database_->insertBundle(makeBundle(kNowMilliseconds, 0, ""), false), 1,
                  "Failed to insert bundle without App ID");
    services().drainCodes();
    // Sixty days old: stored with a warning, after the sweep that ran first.
    ASSERT_TRUE(database_->insertBundle(makeBundle(kNowMilliseconds - 60 * 86'400'000LL), false));
    auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12016), codes.end());
    EXPECT_EQ(sqlite3("SELECT metadata_fingerprint FROM raw_events"), "3\n");
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events_metadata"), "0\n");
    EXPECT_EQ(config_->lastDeleteStaleBundlesTimestamp(), kTestNow);
    EXPECT_EQ(database_->maybeDeleteStaleData().value(), false);
    EXPECT_EQ(sqlite3("SELECT count(*) FROM queue"), "1\n");

    advance(86401);
    EXPECT_EQ(database_->maybeDeleteStaleData().value(), true);
    EXPECT_EQ(database_->isQueuedBundleTableEmpty().value(), true);
    expectFailure(database_->deleteStaleBundlesOlderThanMaxAge(-1), 1,
                  "Cannot delete stale bundles after negative time period");
}

}  // namespace
}  // namespace kit::measurement
