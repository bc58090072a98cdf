#pragma once

#include "kit/measurement/messages/MSRRemoteConfigStore.h"
#include "kit/measurement/messages/NanoMessage.h"
#include "kit/measurement/support/MSRAudienceRecords.h"
#include "kit/measurement/support/MSRConditionalUserProperty.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRRecords.h"
#include "kit/measurement/support/MSRSqliteStore.h"
#include "kit/measurement/support/MSRStoreLimits.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Expected.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The measurement engine's persistent store: raw events waiting to be
// bundled, bundles waiting for upload, event aggregates, user attributes,
// audience filters and their results, conditional user properties, complex
// events, purchase and subscription keys, and one row of app metadata with
// the day counters and the stored configuration.
//
// Every operation answers an Expected: a step that fails fails its
// operation. Error codes: 1 a bad argument, 2 a missing row, a full table or
// undecodable stored data, 3 SQLite (from the store) or a record that can't
// be written, 4 a table that can't be used as it stands (only then is the
// file given up at opening). Not thread-safe: the worker queue owns it. Transactions don't
// nest: performTransaction inside another fails with code 3 without running
// its block.
namespace kit::measurement {

class MSRPersistedConfig;

inline constexpr std::string_view kMSRDatabaseFileName = "lumen-measurement.sql";

// The largest bundle the queue stores or expands: no larger than an upload
// batch may be ("measurement.upload.max_batch_size" at its bound). A row
// that would expand past it is skipped as undecodable.
inline constexpr std::size_t kMSRMaximumQueuedBundleSize = 10485760;

// The most events bundling puts in one bundle: the raw events it reads at a
// time. A queued bundle holding more was not written by the kit, and is
// refused by its count before it is decoded.
inline constexpr std::size_t kMSRMaximumEventsPerQueuedBundle = 1000;

// A queued bundle from the data of its row, read by the one rule the queue
// stores by: inflated no further than kMSRMaximumQueuedBundleSize, refused by
// its event count (past kMSRMaximumEventsPerQueuedBundle, logged) before it is
// decoded, and decoded within the codec's bound. So reading one row takes no
// more than inflating it (twice the inflated bytes at most) and the decoded
// form: at most 20 MiB and 200 MiB.
platform::Expected<MSRPBMeasurementBundle> MSRQueuedBundleFromRowData(std::span<const std::uint8_t> data);

// The largest stored event that is read (a raw event, and an event kept
// for a conditional user property or a complex event), so that reading one
// row stays under 256 MB whatever its data holds. Every reader of these
// columns has SQLite measure the blob and leave a larger one in the file:
// the row is refused by that length before any of its data is copied (logged,
// 12064, and for a raw event 12062 too), and skipped as undecodable.
inline constexpr std::size_t kMSRMaximumRawEventSize = 8388608;

// The largest queue row that is read: the gzip of the largest bundle the
// queue stores, whose stored blocks add a few bytes per 16 KiB at worst.
inline constexpr std::size_t kMSRMaximumQueuedRowSize =
    kMSRMaximumQueuedBundleSize + kMSRMaximumQueuedBundleSize / 1024 + 1024;

// The largest stored configuration, and so the largest stored audience
// filter (a part of one), that is read: the configuration comes from a
// reply of at most 1 MiB, and its encoding anew, each packed number with a
// tag of its own, at most triples it.
inline constexpr std::size_t kMSRMaximumStoredConfigurationSize = std::size_t{4} << 20;

// The largest stored audience result that is read: at the bounds of the
// remote settings, 100 filters of 2,000 timestamps each take about 2.2 MB.
inline constexpr std::size_t kMSRMaximumStoredFilterResultSize = std::size_t{4} << 20;

// What making the kit's event of a decoded raw event may take, beside the
// decoded form the codec bounds: at most this many bytes per stored byte
// plus 1 MiB, and never more than 24 MiB.
inline constexpr std::size_t kMSRRawEventExpansionPerStoredByte = 96;
inline constexpr std::size_t kMSRRawEventExpansionAllowance = std::size_t{1} << 20;
inline constexpr std::size_t kMSRRawEventExpansionCeiling = std::size_t{24} << 20;

constexpr std::size_t MSRRawEventExpansionBudget(std::size_t storedBytes) {
    return storedBytes >=
                   (kMSRRawEventExpansionCeiling - kMSRRawEventExpansionAllowance) / kMSRRawEventExpansionPerStoredByte
               ? kMSRRawEventExpansionCeiling
               : kMSRRawEventExpansionAllowance + storedBytes * kMSRRawEventExpansionPerStoredByte;
}

// A raw event from its row (`rawEventDataFromDictionary`'s rule). Its data is
// decoded within the codec's bound, and what making the event would take is
// reckoned from the decoded form before it is made: past
// MSRRawEventExpansionBudget of the stored size the row is refused (logged,
// 12062). So reading one row takes at most its data (copied once by the store
// and once into the row), the decoded form and the expansion budget: 2 x 8 MiB,
// 200 MiB and 24 MiB, never past 256 MB.
platform::Expected<MSRRawEventData> MSRRawEventDataFromRow(const MSRRecord& row,
                                                           std::optional<platform::Error>* metadataError = nullptr);

// A bundle read from the queue, its retry counter set from the row.
struct MSRQueuedBundle {
    MSRPBMeasurementBundle bundle;
    std::int64_t rowID = 0;
};

// What a reader found: the rows that decoded, and the IDs of those that did
// not, so the caller can delete them instead of meeting them again first in
// line.
// A read under an operation's memory budget (kit/core/OperationMemory.h) stops
// before a row that would pass it, which waits first in line; a row that
// passes it alone is skipped like an undecodable one, and the read says so
// (`refusedForMemory`): the operation is refused, logged with the rows read.
struct MSRRawEventsRead {
    std::vector<MSRRawEventData> events;
    std::vector<std::int64_t> skippedRowIDs;
    bool refusedForMemory = false;
};

struct MSRQueuedBundlesRead {
    std::vector<MSRQueuedBundle> bundles;
    std::vector<std::int64_t> skippedRowIDs;
    bool refusedForMemory = false;
};

// The main event of a complex event and the number of children it waits for.
struct MSRComplexEvent {
    MSREvent mainEvent;
    std::int64_t childCount = 0;
};

// Turns a row (its "rowid" and every column) into an object, or fails.
template <typename T>
using MSRDataTypeBlock = std::function<platform::Expected<T>(const MSRRecord& row)>;

// The remote settings keep their configuration here, through the store
// interface of the messages library.
class MSRDatabase final : public MSRRemoteConfigStore {
public:
    // ---- Lifecycle
    // Opens (creating if need be) the file of that name in the measurement
    // directory. `clock` gives "now" to every time query; it must outlive
    // the database.
    static platform::Expected<std::unique_ptr<MSRDatabase>> initWithDatabaseName(
        std::string_view name, std::shared_ptr<MSRPersistedConfig> persistedConfig,
        const platform::Clock& clock = platform::systemClock());
    ~MSRDatabase() override;
    MSRDatabase(const MSRDatabase&) = delete;
    MSRDatabase& operator=(const MSRDatabase&) = delete;

    // Deletes the file and makes a fresh one in its place.
    platform::Expected<void> reset();
    // Only a schema this code can't use deletes the file; a busy, full or
    // failing disk fails and keeps it for the next start.
    platform::Expected<void> initializeDatabaseResourcesWithContext(std::string_view context,
                                                                    const std::filesystem::path& databasePath);
    platform::Expected<void> ensureAllTables();
    platform::Expected<void> initializeAppMetadata();
    // Runs `block` in an exclusive transaction; false rolls back (and fails).
    platform::Expected<void> performTransaction(const std::function<bool()>& block);
    // Runs `block`, which only reads, under one read lock.
    void performReads(const std::function<void()>& block) { sqliteStore_->performReads(block); }

    MSRSqliteStore& sqliteStore() { return *sqliteStore_; }
    const std::filesystem::path& databasePath() const;

    // ---- Generic record operations
    // Rows in rowid order; a limit of -1 means none.
    platform::Expected<MSRRows> allRowsFromTableWithName(std::string_view table, std::int64_t tableLimit);
    platform::Expected<MSRRows> rowsFromTableWithName(std::string_view table, std::string_view columnName,
                                                      const platform::Value& columnValue);
    // The same rows, each handed to `sink` as it is read.
    platform::Expected<void> visitRowsFromTableWithName(std::string_view table, std::string_view columnName,
                                                        const platform::Value& columnValue, const MSRRowSink& sink);
    // Rows that don't convert are left out.
    // Notes `row` as read; true when reading it passed the operation's memory
    // budget, so reading stops there (the rule and lines of MSRQueuedBundlesRead).
    static bool readPastOperationMemory(const MSRRecord& row, bool converted, bool readAny,
                                        std::vector<std::int64_t>& rowsRead);
    // When making the object of the row at `index` passed the operation's
    // memory budget, lets go of the rows read behind it, which wait for a
    // later operation (line 12081), so it can be made again: true then.
    static bool giveWayToRow(MSRRows& rows, std::size_t index);
    // An empty block: code 1.
    template <typename T>
    platform::Expected<std::vector<T>> allDataTypesFromTableWithName(std::string_view table, std::int64_t tableLimit,
                                                                     const MSRDataTypeBlock<T>& createDataTypeBlock);
    // Rows that don't convert are left out; when rows came back and none
    // converted, code 2. An empty block: code 2, after the other arguments.
    template <typename T>
    platform::Expected<std::vector<T>> dataTypesFromTableWithName(std::string_view table, std::string_view columnName,
                                                                  const platform::Value& columnValue,
                                                                  const MSRDataTypeBlock<T>& createDataTypeBlock);
    // Replaces the row holding the record's key, if any.
    platform::Expected<void> insertDataType(const MSRRecord& record, std::string_view table);
    // A row no stored row may give way to: a conflict fails the write.
    platform::Expected<void> insertNewDataType(const MSRRecord& record, std::string_view table);
    // A new key in a table holding `tableLimit` rows is refused (code 2);
    // an existing key is always replaced, and a new one replaces nothing.
    platform::Expected<void> upsertDataType(const MSRRecord& record, std::string_view table,
                                            std::string_view columnName, const platform::Value& columnValue,
                                            std::int64_t tableLimit);
    platform::Expected<void> updateDataType(const MSRRecord& record, std::string_view table,
                                            std::string_view columnName, const platform::Value& columnValue);

    // ---- App metadata, day counters, stored configuration
    platform::Expected<std::optional<MSRAppMetadata>> queryAppMetadata();
    platform::Expected<void> updateAppMetadata(const MSRAppMetadata& appMetadata);
    platform::Expected<MSRDailyCounts> dailyCounts();
    platform::Expected<void> updateDailyCounts(const MSRDailyCounts& dailyCounts);
    platform::Expected<void> updateRemoteConfig(const MSRPBMeasurementConfig& config) override;
    platform::Expected<void> updateRemoteConfigSuccessfulTimestamp(double timestamp);
    // Nothing (no error) when none is stored; code 2 when it doesn't decode.
    platform::Expected<std::optional<MSRPBMeasurementConfig>> queryMeasurementConfigWithError() override;
    platform::Expected<std::optional<double>> lastRemoteConfigUpdateTimestamp() override;

    // ---- Event aggregates
    platform::Expected<std::int64_t> publicEventCount();
    platform::Expected<std::vector<MSREventAggregates>> allEventAggregates();
    platform::Expected<std::optional<MSREventAggregates>> eventAggregatesWithName(std::string_view name);
    platform::Expected<std::optional<MSREventAggregates>> eventAggregatesSnapshotWithName(std::string_view name);
    platform::Expected<std::optional<MSREventAggregates>> eventAggregatesWithName(std::string_view name,
                                                                                  std::string_view table);
    platform::Expected<void> updateEventAggregates(const MSREventAggregates& aggregates);
    platform::Expected<void> clearCurrentSessionCounts();
    platform::Expected<void> deleteAllEventAggregates();
    platform::Expected<void> deleteAllEventAggregatesInSnapshot();
    platform::Expected<void> createEventsSnapshotTable();
    platform::Expected<void> restoreFromEventsSnapshotTable();

    // ---- Raw event metadata
    platform::Expected<void> insertIfNotExistsRawEventMetadata(const MSRPBMeasurementBundle& metadata);
    platform::Expected<std::optional<MSRPBMeasurementBundle>> queryRawEventsMetadataWithFingerprint(
        std::int64_t fingerprint);
    platform::Expected<void> deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint);
    platform::Expected<void> deleteUnusedRawEventsMetadata();

    // ---- Raw events
    // The new row's ID.
    platform::Expected<std::int64_t> insertRawEvent(const MSREvent& event, std::int64_t metadataFingerprint,
                                                    bool isRealtime);
    platform::Expected<void> updateRawEvent(const MSRRawEventData& rawEventData);
    // At most maxEventsStored rows, in rowid order; rows that don't decode are left out.
    platform::Expected<std::vector<MSRRawEventData>> allRawEventsWithError();
    // What the backfills read of the rows allRawEventsWithError reads (the
    // first maxEventsStored in rowid order), without reading the others: the
    // row IDs, ascending, of those whose timestamp column is at or after
    // `since` (found through the timestamp index; a value that is no number
    // is taken too, for the reader to judge); and, handed to `visit` in
    // rowid order until it answers false, those named first open, `pageRows`
    // at a time through the first opens' index, or without it looked for
    // `pageRows` rows at a time by rowid (`beforePage` is asked before each
    // page, false stops; a row whose name cannot be read is logged and
    // passed over). Then each row by its ID: none when it has gone or
    // does not convert, as allRawEventsWithError leaves it out.
    platform::Expected<std::vector<std::int64_t>> rawEventRowIDsFrom(double since);
    // Every stored row whose timestamp is at or after `since`, by the
    // timestamp index, in rowid order (a timestamp that is no number sorts
    // after every number, so the range holds it).
    platform::Expected<std::vector<std::int64_t>> rawEventRowIDsAtOrAfter(double since);
    // The distinct metadata fingerprints of the stored rows that are
    // numbers, ascending, one index seek each.
    platform::Expected<std::vector<std::int64_t>> rawEventMetadataFingerprints();
    // The rows of one metadata record whose timestamp is at or after
    // `since`, by the index of both.
    platform::Expected<std::vector<std::int64_t>> rawEventRowIDsWithMetadataFingerprintFrom(std::int64_t fingerprint,
                                                                                            double since);
    platform::Expected<void> visitFirstOpenRawEventRowIDs(std::int64_t pageRows,
                                                          const std::function<bool()>& beforePage,
                                                          const std::function<bool(std::int64_t)>& visit);
    platform::Expected<std::optional<MSRRawEventData>> rawEventWithRowID(std::int64_t rowID);
    // The first 1000 rows of the fingerprint; `eventFilter` false stops the read.
    platform::Expected<MSRRawEventsRead> rawEventsWithMetadataFingerprint(std::int64_t fingerprint,
                                                                          const MSRRowFilter& eventFilter = {});
    platform::Expected<bool> containsRawEventWithMetadataFingerprint(std::int64_t fingerprint);
    platform::Expected<bool> containsRealtimeRawEventsWithError();
    platform::Expected<bool> isRawEventsTableEmpty();
    platform::Expected<std::optional<double>> queryLatestRawEventTime();
    // The fingerprint of the oldest raw event; nothing for an empty table.
    platform::Expected<std::optional<std::int64_t>> nextMetadataFingerprintToProcess();
    // The rowid of the oldest raw event when its fingerprint is no integer
    // (a text, however long, a real, a blob or NULL): no run can hold it, and
    // the fingerprint above would read it as none. None otherwise.
    platform::Expected<std::optional<std::int64_t>> oldestRawEventWithoutFingerprint();
    platform::Expected<void> deleteRawEventsWithMaxRowID(std::int64_t maxRowID);
    // Keeps the newest maxEventsStored - 1 rows; the number deleted.
    platform::Expected<std::int64_t> deleteRawEventsOverAbsoluteLimit();
    platform::Expected<void> deleteStaleRawEventsDataOlderThanMaxAge(double maxAge);
    // A row without its metadata fingerprint still converts, under
    // fingerprint 0; `metadataError`, when given, then gets the error that
    // says so. The readers above select rows by their fingerprint.
    platform::Expected<MSRRawEventData> rawEventDataFromDictionary(
        const MSRRecord& row, std::optional<platform::Error>* metadataError = nullptr);

    // ---- Bundle queue
    // A bundle the queue could not read back is refused (code 1): one whose
    // encoding is larger than kMSRMaximumQueuedBundleSize, holds more than
    // kMSRMaximumEventsPerQueuedBundle events or does not decode.
    platform::Expected<void> insertBundle(const MSRPBMeasurementBundle& bundle, bool isRealtime);
    // The oldest bundles within the count and the byte budget (measured
    // uncompressed); the first is taken whatever its size.
    platform::Expected<MSRQueuedBundlesRead> queryBundlesWithCountLimit(std::int64_t countLimit,
                                                                        std::int64_t sizeLimit);
    platform::Expected<std::vector<MSRQueuedBundle>> queryBundlesWithRowIDs(const std::vector<std::int64_t>& rowIDs);
    // Stores `bundle` in place of the one in queue row `rowID` (part of its
    // events gone, say), which keeps its place in line, retry count and
    // real-time flag. Refused like an insert that could not be read back.
    platform::Expected<void> updateQueuedBundle(std::int64_t rowID, const MSRPBMeasurementBundle& bundle);
    platform::Expected<void> deleteBundlesWithRowIDs(const std::vector<std::int64_t>& rowIDs);
    // A counter at the int32 maximum stays there (logged, 12054).
    platform::Expected<void> incrementRetryCounterForBundlesWithIDs(const std::vector<std::int64_t>& rowIDs);
    platform::Expected<bool> isQueuedBundleTableEmpty();
    platform::Expected<std::optional<double>> queryLatestBundleTime();
    platform::Expected<bool> containsRealtimeBundlesWithError();
    // True when the deletion ran, false when it was not yet due.
    platform::Expected<bool> maybeDeleteStaleData();
    platform::Expected<void> deleteStaleBundlesOlderThanMaxAge(double maxAge);

    // ---- User attributes
    platform::Expected<std::int64_t> publicUserAttributeCount();
    platform::Expected<std::int64_t> userAttributeCountForOrigin(std::string_view origin);
    platform::Expected<bool> containsUserAttributeWithName(std::string_view name);
    platform::Expected<std::optional<MSRUserAttribute>> userAttributeWithName(std::string_view name);
    // Names starting with "_ltv_", newest first.
    platform::Expected<std::vector<MSRUserAttribute>> allLifetimeValueUserAttributes();
    platform::Expected<std::vector<MSRUserAttribute>> userAttributesIncludingInternal(bool includingInternal);
    platform::Expected<void> updateUserAttribute(const MSRUserAttribute& attribute);
    platform::Expected<void> deleteUserAttributeWithName(std::string_view name);

    // ---- Audience filters and their results
    // Lists stop at the first failure; earlier rows stay written.
    platform::Expected<void> updateEventFilters(const std::vector<MSREventFilter>& filters);
    platform::Expected<void> updatePropertyFilters(const std::vector<MSRPropertyFilter>& filters);
    platform::Expected<std::vector<MSREventFilter>> eventFiltersForEventName(std::string_view eventName);
    platform::Expected<std::vector<MSRPropertyFilter>> propertyFiltersForPropertyName(std::string_view propertyName);
    platform::Expected<std::vector<std::int32_t>> allAudienceIDs();
    // Audience ID to its session-scoped filter IDs, in row order.
    platform::Expected<std::map<std::int32_t, std::vector<std::int32_t>>> allSessionScopedFilters();
    // Whether any filter of the audience is stored.
    platform::Expected<bool> containsAudienceWithID(std::int32_t audienceID);
    // The audience's session-scoped filter IDs from 0 up to below
    // `filterIDBelow`, ascending; nothing when it has no session-scoped
    // filter at all. One audience at a time, so that what a caller holds is
    // bounded by the audiences it has results for, however many filters the
    // tables hold.
    platform::Expected<std::optional<std::vector<std::int32_t>>> sessionScopedFilterIDs(std::int32_t audienceID,
                                                                                        std::int64_t filterIDBelow);
    platform::Expected<void> deleteEventFilters(const std::vector<MSREventFilter>& filters);
    platform::Expected<void> deletePropertyFilters(const std::vector<MSRPropertyFilter>& filters);
    platform::Expected<void> deleteAllEventFilters();
    platform::Expected<void> deleteAllPropertyFilters();
    platform::Expected<void> updateFilterResults(const std::vector<MSRFilterResult>& results);
    platform::Expected<std::map<std::int32_t, MSRFilterResult>> allFilterResults();
    platform::Expected<std::optional<MSRFilterResult>> filterResultForAudienceID(std::int32_t audienceID);
    platform::Expected<void> deleteFilterResults(const std::vector<MSRFilterResult>& results);

    // ---- Conditional user properties
    platform::Expected<void> updateConditionalUserProperty(const MSRConditionalUserProperty& property);
    platform::Expected<std::optional<MSRConditionalUserProperty>> conditionalUserPropertyWithName(
        std::string_view name);
    platform::Expected<void> deleteConditionalUserPropertyWithName(std::string_view name);
    platform::Expected<bool> isConditionalUserPropertyTableEmpty();
    // Fails as a whole when one row doesn't convert.
    platform::Expected<std::vector<MSRConditionalUserProperty>> conditionalUserPropertiesWithCondition(
        std::string_view condition, const MSRParameterValues& parameterValues);
    platform::Expected<std::vector<MSRConditionalUserProperty>> timedOutConditionalUserPropertiesWithError();
    platform::Expected<std::vector<MSRConditionalUserProperty>> expiredConditionalUserPropertiesWithError();
    platform::Expected<std::vector<MSRConditionalUserProperty>> triggeredConditionalUserPropertiesWithEventName(
        std::string_view eventName);
    // SQL LIKE on both (ASCII case ignored, "%" and "_" are wildcards); empty matches all.
    platform::Expected<std::vector<MSRConditionalUserProperty>> conditionalUserPropertiesWithPrefix(
        std::string_view namePrefix, std::string_view origin);

    // ---- Complex events
    platform::Expected<void> updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID,
                                                                                std::int64_t childEventCount,
                                                                                const MSREvent& mainEvent);
    // Nothing (no error) when no row has that ID.
    platform::Expected<std::optional<MSRComplexEvent>> mainEventAndChildCountPairWithEventID(std::int64_t eventID);
    platform::Expected<void> deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID);

    // ---- Purchases and subscriptions
    // True when the key was new and is now stored; false for a repeat or an empty key.
    platform::Expected<bool> insertIfNotDuplicatePurchaseFingerprint(std::string_view fingerprint);
    platform::Expected<bool> insertIfNotDuplicateSubscriptionID(std::string_view subscriptionID);
    // Keeps the newest 1000; the number deleted.
    platform::Expected<std::int64_t> deleteSubscriptionsOverLimit();

    struct Private;
    MSRDatabase(Private, std::shared_ptr<MSRPersistedConfig> persistedConfig, const platform::Clock& clock);

private:
    // The failure of a read by column given no block: the other arguments'
    // own, else code 2.
    platform::Unexpected nilBlockToCreateDataType(std::string_view table, std::string_view columnName,
                                                  const platform::Value& columnValue) const;
    double now() const;
    platform::Expected<void> dropOverCapConfiguration();
    // The names the kit's indexes take in this file (a table may hold one)
    // and their definitions, read at opening.
    platform::Expected<void> resolveIndexNames();
    std::string indexName(std::string_view kitName) const;
    // The largest row ID among the raw events allRawEventsWithError reads;
    // none when it reads none.
    platform::Expected<std::optional<std::int64_t>> lastRawEventRowIDRead();
    // The row IDs `query` answers (its column "rowid"), ascending, with the
    // last row ID read bound after `parameterValues`.
    platform::Expected<std::vector<std::int64_t>> rawEventRowIDs(const std::string& query,
                                                                 MSRParameterValues parameterValues);

    // One page of the look for first opens: how many rows it read, the
    // last one's rowid and the first opens among them.
    struct FirstOpenPage {
        std::int64_t rowsRead = 0;
        std::optional<std::int64_t> last;
        std::vector<std::int64_t> firstOpens;
    };
    platform::Expected<FirstOpenPage> firstOpenRowIDsByIndex(const std::string& indexName,
                                                             std::optional<std::int64_t> after, std::int64_t lastRead,
                                                             std::int64_t pageRows);
    platform::Expected<FirstOpenPage> firstOpenRowIDsByWalk(std::optional<std::int64_t> after, std::int64_t lastRead,
                                                            std::int64_t pageRows);

    std::unique_ptr<MSRSqliteStore> sqliteStore_;
    std::shared_ptr<MSRPersistedConfig> persistedConfig_;
    const platform::Clock& clock_;
    MSRKeptIndexes keptIndexes_;
    std::map<std::string, std::string, std::less<>> indexNames_;
};

platform::Error MSRDataTypesNotConvertedError();
platform::Error MSRNilBlockToGetAllDataTypesError();

template <typename T>
platform::Expected<std::vector<T>> MSRDatabase::allDataTypesFromTableWithName(
    std::string_view table, std::int64_t tableLimit, const MSRDataTypeBlock<T>& createDataTypeBlock) {
    if (!createDataTypeBlock) {
        return platform::unexpected(MSRNilBlockToGetAllDataTypesError());
    }
    auto rows = allRowsFromTableWithName(table, tableLimit);
    if (!rows) {
        return platform::unexpected(rows.error());
    }
    std::vector<T> objects;
    objects.reserve(rows->size());
    std::vector<std::int64_t> rowsRead;
    for (std::size_t index = 0; index < rows->size(); ++index) {
        const MSRRecord& row = (*rows)[index];
        auto object = createDataTypeBlock(row);
        if (!object && rows->size() > index + 1 && giveWayToRow(*rows, index)) {
            object = createDataTypeBlock(row);
        }
        if (readPastOperationMemory(row, object.hasValue(), !objects.empty(), rowsRead)) {
            break;
        }
        rows->letGo(index);
        if (object) {
            objects.push_back(std::move(*object));
        }
    }
    return objects;
}

template <typename T>
platform::Expected<std::vector<T>> MSRDatabase::dataTypesFromTableWithName(
    std::string_view table, std::string_view columnName, const platform::Value& columnValue,
    const MSRDataTypeBlock<T>& createDataTypeBlock) {
    // Converted as read: all the rows at once would hold many times what
    // their objects do (some 40 MB for 50,000 audience filters).
    if (!createDataTypeBlock) {
        return nilBlockToCreateDataType(table, columnName, columnValue);
    }
    std::vector<T> objects;
    bool anyRow = false;
    auto visited = visitRowsFromTableWithName(table, columnName, columnValue, [&](MSRRecord&& row) {
        anyRow = true;
        if (auto object = createDataTypeBlock(row)) {
            objects.push_back(std::move(*object));
        }
        return true;
    });
    if (!visited) {
        return platform::unexpected(visited.error());
    }
    if (anyRow && objects.empty()) {
        return platform::unexpected(MSRDataTypesNotConvertedError());
    }
    return objects;
}

}  // namespace kit::measurement
