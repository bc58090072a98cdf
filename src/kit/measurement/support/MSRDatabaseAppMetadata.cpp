/*
 * Reads and writes the single app metadata row (rowid 1), which holds bundle and delivery indexes,
 * the day counters and the stored configuration with its timestamp, plus the per-event aggregates
 * table and its snapshot copy. Each query returns MSRRecord rows from the SQLite store, and
 * eventAggregatesFromRow converts an events row into MSREventAggregates. Writes to row 1 go
 * through updateDataType, so they fail unless that row already exists; initializeAppMetadata
 * creates it when the database opens. createEventsSnapshotTable copies the events table into the
 * snapshot table. restoreFromEventsSnapshotTable copies it back, keeps the current first-open
 * aggregates when the snapshot lacks them, and then empties the snapshot.
 */
#include "kit/measurement/support/MSRDatabase.h"

#include "kit/measurement/messages/InternalNames.h"

#include "DatabaseSupport.h"
#include "StorageLines.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRPersistedConfig.h"

#include <cmath>

// The app metadata row, its day counters and stored configuration, and the
// per-event aggregates with their snapshot.
namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

// The slot that updateRemoteConfig reads with NanoMessageGetString, so that a configuration
// without a non-empty app ID is refused before it is stored.
constexpr int kConfigAppIDSlot = 1;

// Missing or NULL columns fall back to defaults: counts and timestamps become 0, the exempt flag
// false, and the complex event ID stays empty. Counts are narrowed to int32 by static_cast. Only
// initWithName can fail, and its failure is reported as the data-types-not-converted error.
Expected<MSREventAggregates> eventAggregatesFromRow(const MSRRecord& row) {
    const std::string* name = textColumn(row, "name");
    auto aggregates = MSREventAggregates::initWithName(
        name != nullptr ? *name : std::string_view(),
        static_cast<std::int32_t>(integerColumn(row, "lifetime_count").value_or(0)),
        static_cast<std::int32_t>(integerColumn(row, "current_bundle_count").value_or(0)),
        static_cast<std::int32_t>(integerColumn(row, "current_session_count").value_or(0)),
        doubleColumn(row, "last_fire_timestamp").value_or(0));
    if (!aggregates) {
        return unexpected(MSRDataTypesNotConvertedError());
    }
    aggregates->setLastBundledTimestamp(doubleColumn(row, "last_bundled_timestamp").value_or(0));
    aggregates->setLastSampledComplexEventID(integerColumn(row, "last_sampled_complex_event_id"));
    // The sampling rate defaults to 1, not 0, so a row written before this column held a value
    // reads as unsampled.
    aggregates->setLastSamplingRate(integerColumn(row, "last_sampling_rate").value_or(1));
    aggregates->setLastExemptFromSampling(integerColumn(row, "last_exempt_from_sampling").value_or(0) != 0);
    aggregates->setLastBundledDay(static_cast<std::int32_t>(integerColumn(row, "last_bundled_day").value_or(0)));
    return std::move(*aggregates);
}

}  // namespace

// ---- App metadata

Expected<std::optional<MSRAppMetadata>> MSRDatabase::queryAppMetadata() {
    // The row's columns but the stored configuration, which no event needs.
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT last_bundle_index, last_delivery_index, last_bundle_start_timestamp, last_bundle_end_timestamp "
        "FROM app_metadata WHERE rowid = ?",
        {platform::Value(1)});
    if (!rows) {
        return unexpected(rows.error());
    }
    // A missing row yields an empty optional, not an error; initializeAppMetadata treats that as
    // the signal to create row 1.
    if (rows->empty()) {
        return std::optional<MSRAppMetadata>();
    }
    const MSRRecord& row = rows->front();
    auto metadata = MSRAppMetadata::initWithLastBundleIndex(
        static_cast<std::int32_t>(integerColumn(row, "last_bundle_index").value_or(0)),
        static_cast<std::int32_t>(integerColumn(row, "last_delivery_index").value_or(0)),
        doubleColumn(row, "last_bundle_start_timestamp").value_or(0),
        doubleColumn(row, "last_bundle_end_timestamp").value_or(0));
    if (!metadata) {
        return unexpected(MSRDataTypesNotConvertedError());
    }
    return metadata;
}

// This changes only these four columns, so the day counters and the stored configuration keep
// their values. It fails with invalidState if row 1 is missing, and it never creates the row.
Expected<void> MSRDatabase::updateAppMetadata(const MSRAppMetadata& appMetadata) {
    const MSRRecord record = {{"rowid", platform::Value(1)},
                              {"last_bundle_index", platform::Value(appMetadata.lastBundleIndex())},
                              {"last_delivery_index", platform::Value(appMetadata.lastDeliveryIndex())},
                              {"last_bundle_start_timestamp", platform::Value(appMetadata.lastBundleStartTimestamp())},
                              {"last_bundle_end_timestamp", platform::Value(appMetadata.lastBundleEndTimestamp())}};
    return updateDataType(record, kAppMetadataTable, "rowid", platform::Value(1));
}

Expected<MSRDailyCounts> MSRDatabase::dailyCounts() {
    const double midnightOffset = persistedConfig_ ? persistedConfig_->midnightOffset() : 0;
    // Today is counted in whole days since the epoch, shifted by the midnight offset. For example,
    // now = 176400 with offset 3600 gives floor(172800 / 86400) = 2, while offset 7200 gives
    // floor(1.958) = 1.
    const auto today = static_cast<std::uint32_t>(std::floor((now() - midnightOffset) / 86400));
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count, "
        "daily_error_events_count, daily_real_time_conversion_events_count, daily_real_time_dcu_events_count "
        "FROM app_metadata WHERE rowid = ?",
        {platform::Value(1)});
    if (!rows) {
        return unexpected(rows.error());
    }
    if (rows->empty()) {
        // Unlike queryAppMetadata, a missing row is an error here, because counts need a row to
        // read from.
        return failure(MSRErrorCode::databaseFailure, "Received empty dictionary for getting daily counts");
    }
    const MSRRecord& row = rows->front();
    auto count = [&](std::string_view name) { return static_cast<std::int32_t>(integerColumn(row, name).value_or(0)); };
    // Today is used only when the stored day is NULL. A stored day from an earlier date is
    // returned unchanged with its counts, and this method resets nothing for a new day.
    const auto storedDay = integerColumn(row, "day");
    return MSRDailyCounts(storedDay ? static_cast<std::uint32_t>(*storedDay) : today, count("daily_conversions_count"),
                          count("daily_events_count"), count("daily_public_events_count"),
                          count("daily_error_events_count"), count("daily_real_time_conversion_events_count"),
                          count("daily_real_time_dcu_events_count"));
}

Expected<void> MSRDatabase::updateDailyCounts(const MSRDailyCounts& counts) {
    const MSRRecord record = {{"day", platform::Value(static_cast<std::int64_t>(counts.day()))},
                              {"daily_conversions_count", platform::Value(counts.conversionsCount())},
                              {"daily_events_count", platform::Value(counts.allEventsCount())},
                              {"daily_public_events_count", platform::Value(counts.publicEventsCount())},
                              {"daily_error_events_count", platform::Value(counts.errorEventsCount())},
                              {"daily_real_time_conversion_events_count", platform::Value(counts.realtimeCount())},
                              {"daily_real_time_dcu_events_count", platform::Value(counts.dcuRealtimeCount())}};
    return updateDataType(record, kAppMetadataTable, "rowid", platform::Value(1));
}

// ---- Stored configuration

Expected<void> MSRDatabase::updateRemoteConfig(const MSRPBMeasurementConfig& config) {
    // The configuration is stored as its serialized bytes, and the current time goes into
    // remote_config_timestamp in the same update.
    const auto bytes = config.protoBuffer();
    if (!bytes || bytes->empty()) {
        return failure(MSRErrorCode::invalidArgument, "Invalid measurement config data");
    }
    const auto appID = NanoMessageGetString(config, kConfigAppIDSlot);
    if (!appID || appID->empty()) {
        return failure(MSRErrorCode::invalidArgument, "Missing Lumen app ID in measurement configuration");
    }
    const MSRRecord record = {{"remote_config_data", dataValue(*bytes)},
                              {"remote_config_timestamp", platform::Value(now())}};
    return updateDataType(record, kAppMetadataTable, "rowid", platform::Value(1));
}

// Only the timestamp changes; the stored configuration bytes stay as they are.
Expected<void> MSRDatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp) {
    const MSRRecord record = {{"remote_config_timestamp", platform::Value(timestamp)}};
    return updateDataType(record, kAppMetadataTable, "rowid", platform::Value(1));
}

Expected<std::optional<MSRPBMeasurementConfig>> MSRDatabase::queryMeasurementConfigWithError() {
    // The blob is read through cappedColumn, so a value over storedConfigurationSize is refused
    // rather than loaded. An over-cap value is reported with the same corrupted error as bytes
    // that fail to parse. LIMIT 1 takes the first row whatever its rowid.
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT rowid AS rowid, " + cappedColumn("remote_config_data", MSRStoreLimitsInUse().storedConfigurationSize) +
            " FROM app_metadata LIMIT 1",
        {});
    if (!rows) {
        return unexpected(rows.error());
    }
    if (!rows->empty() && refusedOverCap(rows->front(), kAppMetadataTable, "remote_config_data")) {
        return failure(MSRErrorCode::invalidState, "Remote config data is corrupted");
    }
    const platform::Value::Data* bytes = rows->empty() ? nullptr : dataColumn(rows->front(), "remote_config_data");
    // A NULL or empty blob means no configuration is stored, so the result is an empty optional,
    // not an error.
    if (bytes == nullptr || bytes->empty()) {
        return std::optional<MSRPBMeasurementConfig>();
    }
    auto config = MSRPBMeasurementConfig::initWithBuffer(*bytes);
    if (!config) {
        return failure(MSRErrorCode::invalidState, "Remote config data is corrupted");
    }
    return config;
}

Expected<std::optional<double>> MSRDatabase::lastRemoteConfigUpdateTimestamp() {
    auto number = sqliteStore_->numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", {});
    if (!number) {
        return unexpected(number.error());
    }
    // No row or a NULL timestamp both give nullopt.
    return *number ? (*number)->asDouble() : std::nullopt;
}

// ---- Event aggregates

Expected<std::int64_t> MSRDatabase::publicEventCount() {
    // ESCAPE '!' makes '_' literal, so only names that begin with an underscore are left out: "_x"
    // is excluded while "purchase" and the empty name are counted. Without the escape, '_' would
    // match any character and exclude every non-empty name.
    return countForQuery(*sqliteStore_, "SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {});
}

Expected<std::vector<MSREventAggregates>> MSRDatabase::allEventAggregates() {
    // At most kEventsLimit rows are read.
    return allDataTypesFromTableWithName<MSREventAggregates>(kEventsTable, kEventsLimit, eventAggregatesFromRow);
}

Expected<std::optional<MSREventAggregates>> MSRDatabase::eventAggregatesWithName(std::string_view name) {
    return eventAggregatesWithName(name, kEventsTable);
}

Expected<std::optional<MSREventAggregates>> MSRDatabase::eventAggregatesSnapshotWithName(std::string_view name) {
    // The snapshot table exists only after createEventsSnapshotTable has run; when it is absent,
    // the lookup answers "none" rather than failing.
    auto exists = sqliteStore_->tableExists(kEventsSnapshotTable);
    if (!exists) {
        return unexpected(exists.error());
    }
    if (!*exists) {
        return std::optional<MSREventAggregates>();
    }
    return eventAggregatesWithName(name, kEventsSnapshotTable);
}

Expected<std::optional<MSREventAggregates>> MSRDatabase::eventAggregatesWithName(std::string_view name,
                                                                                 std::string_view table) {
    // If several rows share the name, only the first one is returned.
    auto found =
        dataTypesFromTableWithName<MSREventAggregates>(table, "name", platform::Value(name), eventAggregatesFromRow);
    if (!found) {
        return unexpected(found.error());
    }
    if (found->empty()) {
        return std::optional<MSREventAggregates>();
    }
    return std::optional<MSREventAggregates>(std::move(found->front()));
}

Expected<void> MSRDatabase::updateEventAggregates(const MSREventAggregates& aggregates) {
    // The name is the upsert key, so an empty name is refused before any SQL runs.
    if (aggregates.name().empty()) {
        return failure(MSRErrorCode::invalidArgument,
                       "Received event aggregates object with empty name for getting dictionary representation");
    }
    MSRRecord record = {{"name", platform::Value(aggregates.name())},
                        {"lifetime_count", platform::Value(aggregates.lifetimeCount())},
                        {"current_bundle_count", platform::Value(aggregates.currentBundleCount())},
                        {"last_fire_timestamp", platform::Value(aggregates.lastFireTimestamp())},
                        {"last_bundled_timestamp", platform::Value(aggregates.lastBundledTimestamp())},
                        {"last_sampling_rate", platform::Value(aggregates.lastSamplingRate())},
                        {"last_exempt_from_sampling", platform::Value(aggregates.lastExemptFromSampling() ? 1 : 0)},
                        {"last_bundled_day", platform::Value(aggregates.lastBundledDay())},
                        {"current_session_count", platform::Value(aggregates.currentSessionCount())}};
    // The column is written only when an ID is set.
    if (const auto complexEventID = aggregates.lastSampledComplexEventID()) {
        record.emplace("last_sampled_complex_event_id", platform::Value(*complexEventID));
    }
    // If no row holds the name, the record is inserted only while the table is below kEventsLimit,
    // and a full table makes the write fail. Otherwise the existing row is replaced, and the call
    // fails if that replacement also removed other rows.
    return upsertDataType(record, kEventsTable, "name", platform::Value(aggregates.name()), kEventsLimit);
}

Expected<void> MSRDatabase::clearCurrentSessionCounts() {
    // A single update sets the session count to 0 in every row, and the other counters are left
    // unchanged.
    return sqliteStore_->updateAllRecordsInTableWithName(kEventsTable, "current_session_count", platform::Value(0));
}

Expected<void> MSRDatabase::deleteAllEventAggregates() {
    return sqliteStore_->deleteAllRecordsFromTableWithName(kEventsTable);
}

Expected<void> MSRDatabase::deleteAllEventAggregatesInSnapshot() {
    return sqliteStore_->deleteAllRecordsFromTableWithName(kEventsSnapshotTable);
}

Expected<void> MSRDatabase::createEventsSnapshotTable() {
    // Any old snapshot is dropped so that the new one starts empty and takes the events table's
    // shape. A failed drop is ignored, and createEmptyTable then decides whether to go on.
    if (auto exists = sqliteStore_->tableExists(kEventsSnapshotTable); exists && *exists) {
        (void)sqliteStore_->dropTableWithName(kEventsSnapshotTable);
    }
    if (auto created = sqliteStore_->createEmptyTable(kEventsSnapshotTable, kEventsTable); !created) {
        storage_lines::log(storage_lines::kFailedEnsureEventSnapshotTable, created.error());
        return created;
    }
    return sqliteStore_->copyContentsFromTable(kEventsTable, kEventsSnapshotTable);
}

Expected<void> MSRDatabase::restoreFromEventsSnapshotTable() {
    // An absent or empty snapshot leaves the events table untouched, because copying it back would
    // erase every aggregate.
    auto exists = sqliteStore_->tableExists(kEventsSnapshotTable);
    if (!exists) {
        return unexpected(exists.error());
    }
    if (!*exists) {
        return {};
    }
    auto snapshotRows = sqliteStore_->rowCountForTableWithName(kEventsSnapshotTable);
    if (!snapshotRows) {
        return unexpected(snapshotRows.error());
    }
    if (*snapshotRows == 0) {
        return {};
    }
    // The current first-open aggregates are read before the events table is emptied, since the
    // deletion would lose them.
    auto firstOpen = eventAggregatesWithName(internal_names::kFirstOpenEvent);
    if (!firstOpen) {
        return unexpected(firstOpen.error());
    }
    if (auto deleted = deleteAllEventAggregates(); !deleted) {
        return deleted;
    }
    if (auto copied = sqliteStore_->copyContentsFromTable(kEventsSnapshotTable, kEventsTable); !copied) {
        return copied;
    }
    auto snapshotFirstOpen = eventAggregatesWithName(internal_names::kFirstOpenEvent, kEventsSnapshotTable);
    if (!snapshotFirstOpen) {
        return unexpected(snapshotFirstOpen.error());
    }
    // The first-open count outlives a snapshot taken before it existed.
    const bool snapshotLacksFirstOpen = !*snapshotFirstOpen || (*snapshotFirstOpen)->lifetimeCount() == 0;
    if (snapshotLacksFirstOpen && *firstOpen) {
        if (auto restored = updateEventAggregates(**firstOpen); !restored) {
            return restored;
        }
    }
    // The snapshot's rows are deleted but the table stays, so eventAggregatesSnapshotWithName then
    // finds nothing. An early failure return skips this step and leaves the snapshot's rows in
    // place.
    return deleteAllEventAggregatesInSnapshot();
}

}  // namespace kit::measurement
