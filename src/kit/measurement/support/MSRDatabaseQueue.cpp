/*
 * Keeps measurement bundles queued for upload in one table as gzip-compressed encoded messages,
 * together with their end time, realtime flag and retry count, and sweeps out stale data. storable
 * checks every write against the same rule that readableBundle applies on read, so any stored row
 * can be read back. Reads go through MSRQueuedBundleFromRowData, which inflates under the bundle
 * size cap and counts events before decoding, and the row's retry_count is then copied into the
 * bundle. Count-limited reads take rows one at a time under a byte budget and report rows that
 * don't decode so the caller can delete them. An insert first gives maybeDeleteStaleData a chance
 * to run.
 */
#include "kit/measurement/support/MSRDatabase.h"

#include "DatabaseSupport.h"
#include "StorageLines.h"
#include "kit/core/Gzip.h"
#include "kit/measurement/messages/MessageCodec.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRPersistedConfig.h"

#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <string>

// Bundles waiting for upload, gzip-compressed, and the stale-data sweep.
namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

// Message slots used below; the retry counter slot is filled from the retry_count column on read
// and read back into that column on insert.
constexpr int kBundleEventsSlot = 1;
constexpr int kBundleEndTimestampSlot = 5;
constexpr int kBundleAppIDSlot = 14;
constexpr int kBundleRetryCounterSlot = 35;
// The cap for retry_count is the largest int32, so the stored count always fits the int32 slot.
constexpr std::int64_t kMaxRetryCount = std::numeric_limits<std::int32_t>::max();

// The one rule a queued bundle is read by, and so the one it is stored by:
// counted before it is decoded, so a small row that expands to a flood of
// events is refused for the cost of its expansion alone.
Expected<MSRPBMeasurementBundle> readableBundle(std::span<const std::uint8_t> encoded) {
    // countElements reads only the events slot, without building the bundle; a count just one
    // above kMSRMaximumEventsPerQueuedBundle is logged and refused.
    const std::size_t events = countElements(MessageType::MeasurementBundle, encoded, kBundleEventsSlot);
    if (events > kMSRMaximumEventsPerQueuedBundle) {
        storage_lines::log(storage_lines::kQueuedBundleHoldsTooManyEvents, static_cast<long long>(events),
                           static_cast<long long>(kMSRMaximumEventsPerQueuedBundle));
        return failure(MSRErrorCode::invalidState, "Bundle holds more events than a bundle may");
    }
    auto bundle = MSRPBMeasurementBundle::initWithBuffer(encoded);
    if (!bundle) {
        return failure(MSRErrorCode::invalidState, "Unable to parse bundle from decompressed data");
    }
    return std::move(*bundle);
}

// Whether the queue can store `encoded`: what it would refuse to read back, it
// refuses to write.
Expected<void> storable(std::span<const std::uint8_t> encoded, std::string_view tooLarge) {
    // Size is checked first, before any counting or decoding.
    if (encoded.size() > MSRStoreLimitsInUse().queuedBundleSize) {
        return failure(MSRErrorCode::invalidArgument, tooLarge);
    }
    // The read-back error text is appended to the refusal message.
    if (auto readBack = readableBundle(encoded); !readBack) {
        return failure(MSRErrorCode::invalidArgument,
                       std::string("Failed to store a bundle that cannot be read back: ") + readBack.error().what());
    }
    return {};
}

std::string queuedRowColumns() {
    // data is selected through cappedColumn at the queued row size, so a single row read is
    // bounded by that cap.
    return "rowid AS rowid, " + cappedColumn("data", MSRStoreLimitsInUse().queuedRowSize()) + ", retry_count";
}

Expected<MSRQueuedBundle> queuedBundleFromRow(const MSRRecord& row) {
    // Each failure here is per row, and the callers decide whether to skip or report the row.
    if (row.empty()) {
        return failure(MSRErrorCode::databaseFailure, "Cannot process empty rowData");
    }
    const platform::Value::Data* data = dataColumn(row, "data");
    if (data == nullptr || data->empty()) {
        return failure(MSRErrorCode::databaseFailure, "Cannot decompress an empty bundle data");
    }
    auto bundle = MSRQueuedBundleFromRowData(*data);
    if (!bundle) {
        return unexpected(bundle.error());
    }
    // A missing retry_count, or one below 1, leaves the bundle's own slot value; larger counts are
    // clamped, so 3000000000 becomes 2147483647.
    if (const auto retryCount = integerColumn(row, "retry_count"); retryCount && *retryCount >= 1) {
        NanoMessageSetInt32(*bundle, kBundleRetryCounterSlot,
                            static_cast<std::int32_t>(std::min(*retryCount, kMaxRetryCount)));
    }
    // rowid is checked after decoding, so an undecodable row fails on its data first.
    const auto rowID = integerColumn(row, "rowid");
    if (!rowID) {
        return failure(MSRErrorCode::databaseFailure, "Cannot process rowData without a row ID");
    }
    return MSRQueuedBundle{std::move(*bundle), *rowID};
}

}  // namespace

Expected<MSRPBMeasurementBundle> MSRQueuedBundleFromRowData(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return failure(MSRErrorCode::databaseFailure, "Cannot decompress an empty bundle data");
    }
    // Expanded no further than a bundle may be: a small row that expands to
    // more (a damaged or planted one) is refused, and the caller deletes it.
    auto inflated = kit::lmu_dataByInflatingGzippedData(data, MSRStoreLimitsInUse().queuedBundleSize);
    // The inflater's own error is rewrapped as invalidState.
    if (!inflated) {
        return failure(MSRErrorCode::invalidState, inflated.error().what());
    }
    // A missing result and an empty one are both refused.
    if (!*inflated || (*inflated)->empty()) {
        return failure(MSRErrorCode::invalidState, "Cannot decompress an empty bundle data");
    }
    auto bundle = readableBundle(**inflated);
    // The inflated size goes back to the operation's memory accounting after parsing, whether or
    // not the parse succeeded.
    giveBackOperationMemory((*inflated)->size());
    return bundle;
}

namespace {

std::int64_t encodedSize(const MSRPBMeasurementBundle& bundle) {
    const auto bytes = bundle.protoBuffer();
    // Gives 0 when the bundle yields no buffer, so such a bundle costs nothing against the byte
    // budget.
    return bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
}

}  // namespace

// Checks run in order: nonempty encoding, storable, app ID, then an end timestamp of at least 1.
// The stale sweep runs only after all of them pass, so a rejected bundle never triggers a sweep.
Expected<void> MSRDatabase::insertBundle(const MSRPBMeasurementBundle& bundle, bool isRealtime) {
    const auto bytes = bundle.protoBuffer();
    if (!bytes || bytes->empty()) {
        return failure(MSRErrorCode::invalidArgument, "Failed to insert nil bundle");
    }
    if (auto stored = storable(*bytes, "Failed to insert bundle larger than an upload batch"); !stored) {
        return stored;
    }
    const auto appID = NanoMessageGetString(bundle, kBundleAppIDSlot);
    if (!appID || appID->empty()) {
        return failure(MSRErrorCode::invalidArgument, "Failed to insert bundle without App ID");
    }
    const std::int64_t endMilliseconds = NanoMessageGetInt64(bundle, kBundleEndTimestampSlot);
    if (endMilliseconds < 1) {
        return failure(MSRErrorCode::invalidArgument, "Failed to insert bundle without valid timestamp");
    }
    if (auto swept = maybeDeleteStaleData(); !swept) {
        return unexpected(swept.error());
    }
    // End times are stored in seconds: 1500 ms becomes 1.5.
    const double endTime = static_cast<double>(endMilliseconds) / 1000.0;
    // A bundle outside the max queue time is only logged and is still stored; a later stale sweep
    // may remove it.
    if (std::fabs(now() - endTime) > MeasurementServices::current().remoteConfig().maxQueueTime) {
        storage_lines::log(storage_lines::kStoringBundleOutsideMaxUploadingTime);
    }
    auto compressed = kit::lmu_dataByGzippingData(*bytes);
    if (!compressed) {
        return unexpected(compressed.error());
    }
    if (!*compressed || (*compressed)->empty()) {
        return failure(MSRErrorCode::invalidState, "Failed to compress bundle");
    }
    storage_lines::log(storage_lines::kSavingBundle, std::to_string((*compressed)->size()));
    const MSRRecord record = {{"bundle_end_timestamp", platform::Value(endTime)},
                              {"data", platform::Value(std::move(**compressed))},
                              {"is_realtime", platform::Value(isRealtime ? 1 : 0)},
                              {"retry_count", platform::Value(NanoMessageGetInt32(bundle, kBundleRetryCounterSlot))}};
    return insertNewDataType(record, kQueueTable);
}

Expected<MSRQueuedBundlesRead> MSRDatabase::queryBundlesWithCountLimit(std::int64_t countLimit,
                                                                       std::int64_t sizeLimit) {
    // The row IDs first, then one row at a time and only while the byte
    // budget lasts: the read holds the bundles it takes and one row more,
    // never every row the count allows, each as large as its cap.
    Expected<MSRQueuedBundlesRead> result = MSRQueuedBundlesRead{};
    // All reads run inside performReads; since the lambda returns nothing, errors leave it through
    // result.
    sqliteStore_->performReads([&] {
        auto rowIDs = sqliteStore_->recordsForQuery("SELECT rowid FROM queue ORDER BY rowid ASC LIMIT ?",
                                                    {platform::Value(countLimit)});
        if (!rowIDs) {
            result = unexpected(rowIDs.error());
            return;
        }
        MSRQueuedBundlesRead& read = *result;
        std::int64_t total = 0;
        OperationMemory* const memory = OperationMemory::current();
        std::vector<std::int64_t> rowsRead;
        for (const MSRRecord& idRow : *rowIDs) {
            // Stops before fetching another row once the budget has already been exceeded.
            if (total > sizeLimit) {
                break;
            }
            const auto rowID = integerColumn(idRow, "rowid");
            if (!rowID) {
                // A row without an integer id, or one gone by the time it is fetched, is passed
                // over without being reported.
                continue;
            }
            auto rows = sqliteStore_->recordsOfTable(queuedRowColumns(), kQueueTable, "rowid = ?",
                                                     {platform::Value(*rowID)}, 1);
            if (!rows) {
                result = unexpected(rows.error());
                return;
            }
            if (rows->empty()) {
                continue;
            }
            // rowsRead records the row before it is decoded and is handed to
            // refusedForOperationMemory.
            rowsRead.push_back(*rowID);
            logOverCapValues(*rows, kQueueTable);
            auto queued = queuedBundleFromRow(rows->front());
            // When decoding fails after the operation's memory has passed, reading stops. The row
            // is marked refused only if refusedForOperationMemory says so; otherwise it is left
            // out of both lists.
            if (!queued && memory != nullptr && memory->passed()) {
                if (refusedForOperationMemory(*memory, !read.bundles.empty(), rowsRead)) {
                    read.refusedForMemory = true;
                    read.skippedRowIDs.push_back(*rowID);
                }
                break;
            }
            if (!queued) {
                // Reported, so the caller can delete it: left in place it would
                // come first in line at every upload.
                read.skippedRowIDs.push_back(*rowID);
                continue;
            }
            const std::int64_t size = encodedSize(queued->bundle);
            // Example: with sizeLimit 100 and bundles of 60 and 50, the first is taken (total 60)
            // and the second stops the loop because 60 + 50 > 100. The first bundle is always
            // taken, even when it is above the limit.
            if (!read.bundles.empty() && total + size > sizeLimit) {
                break;
            }
            total += size;
            read.bundles.push_back(std::move(*queued));
        }
    });
    // Logs only the number of undecodable rows; the IDs themselves go back to the caller.
    if (result && !result->skippedRowIDs.empty()) {
        storage_lines::log(storage_lines::kQueuedBundlesCouldNotDecoded,
                           static_cast<long long>(result->skippedRowIDs.size()));
    }
    return result;
}

Expected<std::vector<MSRQueuedBundle>> MSRDatabase::queryBundlesWithRowIDs(const std::vector<std::int64_t>& rowIDs) {
    auto condition = rowIDCondition(rowIDs);
    if (!condition) {
        return unexpected(condition.error());
    }
    auto rows =
        sqliteStore_->recordsOfTable(queuedRowColumns(), kQueueTable, condition->condition, condition->parameters, -1);
    if (!rows) {
        return unexpected(rows.error());
    }
    logOverCapValues(*rows, kQueueTable);
    std::vector<MSRQueuedBundle> bundles;
    for (std::size_t index = 0; index < rows->size(); ++index) {
        auto queued = queuedBundleFromRow((*rows)[index]);
        // A row that fails while later rows are still held may get a second try after
        // giveWayToRow; a row that still fails is left out of the result and not reported.
        if (!queued && rows->size() > index + 1 && giveWayToRow(*rows, index)) {
            queued = queuedBundleFromRow((*rows)[index]);
        }
        // Each row is let go once it has been used, so the memory held shrinks as the loop
        // advances.
        rows->letGo(index);
        if (queued) {
            bundles.push_back(std::move(*queued));
        }
    }
    return bundles;
}

Expected<void> MSRDatabase::updateQueuedBundle(std::int64_t rowID, const MSRPBMeasurementBundle& bundle) {
    const auto bytes = bundle.protoBuffer();
    if (!bytes || bytes->empty()) {
        return failure(MSRErrorCode::invalidArgument, "Failed to update with nil bundle");
    }
    if (auto stored = storable(*bytes, "Failed to update with a bundle larger than an upload batch"); !stored) {
        return stored;
    }
    auto compressed = kit::lmu_dataByGzippingData(*bytes);
    if (!compressed) {
        return unexpected(compressed.error());
    }
    if (!*compressed || (*compressed)->empty()) {
        return failure(MSRErrorCode::invalidState, "Failed to compress bundle");
    }
    // Only data is replaced; retry_count and the other columns keep their stored values.
    return updateDataType({{"data", platform::Value(std::move(**compressed))}}, kQueueTable, "rowid",
                          platform::Value(rowID));
}

Expected<void> MSRDatabase::deleteBundlesWithRowIDs(const std::vector<std::int64_t>& rowIDs) {
    auto condition = rowIDCondition(rowIDs);
    if (!condition) {
        return unexpected(condition.error());
    }
    // Duplicates count once: {5, 5, 8} passes 2.
    const std::set<std::int64_t> distinct(rowIDs.begin(), rowIDs.end());
    return deleteAllRows(*sqliteStore_, kQueueTable, condition->condition, condition->parameters,
                         static_cast<std::int64_t>(distinct.size()));
}

Expected<void> MSRDatabase::incrementRetryCounterForBundlesWithIDs(const std::vector<std::int64_t>& rowIDs) {
    if (rowIDs.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Failed to increment retry counter");
    }
    auto condition = rowIDCondition(rowIDs);
    if (!condition) {
        return unexpected(condition.error());
    }
    // This check covers the whole queue, not only the given rows, and it only logs.
    auto atLimit = flagForQuery(*sqliteStore_, "SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)",
                                {platform::Value(kMaxRetryCount)});
    if (!atLimit) {
        return unexpected(atLimit.error());
    }
    if (*atLimit) {
        storage_lines::log(storage_lines::kNumberUploadRetriesExceedsLimit);
    }
    MSRParameterValues parameters = condition->parameters;
    parameters.emplace_back(kMaxRetryCount);
    // The extra retry_count < ? clause skips rows already at the cap, so the counter stops at
    // kMaxRetryCount instead of passing the int32 range.
    return sqliteStore_->increaseColumn("retry_count", 1, kQueueTable, condition->condition + " AND retry_count < ?",
                                        parameters);
}

Expected<bool> MSRDatabase::isQueuedBundleTableEmpty() {
    return flagForQuery(*sqliteStore_, "SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {});
}

Expected<std::optional<double>> MSRDatabase::queryLatestBundleTime() {
    auto number = sqliteStore_->numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue", {});
    if (!number) {
        return unexpected(number.error());
    }
    // Gives nothing when the query yields no number, as with an empty queue, where MAX is NULL.
    return *number ? (*number)->asDouble() : std::nullopt;
}

Expected<bool> MSRDatabase::containsRealtimeBundlesWithError() {
    return flagForQuery(*sqliteStore_, "SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)", {},
                        MSRStatementReuse::keep);
}

// ---- Stale data

Expected<bool> MSRDatabase::maybeDeleteStaleData() {
    // Runs at most once per databaseDeleteStaleBundlesInterval, measured from the persisted
    // last-run time. Without a persisted config, lastRun is 0 and the time is never saved, so
    // every call past the interval sweeps. Example: with interval 86400, last run 1000 and now
    // 50000, the gap of 49000 is not above the interval, so the call returns false.
    const MSRRemoteConfigLimits limits = MeasurementServices::current().remoteConfig();
    const double lastRun = persistedConfig_ ? persistedConfig_->lastDeleteStaleBundlesTimestamp() : 0;
    const double current = now();
    // Because of abs, a last run in the future also triggers once it is far enough off; because of
    // the negated comparison, a NaN difference returns false.
    if (!(std::fabs(current - lastRun) > limits.databaseDeleteStaleBundlesInterval)) {
        return false;
    }
    if (auto deleted = deleteStaleRawEventsDataOlderThanMaxAge(limits.maxQueueTime); !deleted) {
        return unexpected(deleted.error());
    }
    if (auto deleted = deleteStaleBundlesOlderThanMaxAge(limits.maxQueueTime); !deleted) {
        return unexpected(deleted.error());
    }
    // The timestamp is saved only after both deletions succeed, so a failed sweep is retried on
    // the next call.
    if (persistedConfig_) {
        persistedConfig_->setLastDeleteStaleBundlesTimestamp(current);
    }
    return true;
}

Expected<void> MSRDatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge) {
    // A negative age is refused before any row is touched.
    if (maxAge < 0) {
        return failure(MSRErrorCode::invalidArgument, "Cannot delete stale bundles after negative time period");
    }
    // Example: with now 1000 and maxAge 500, a bundle ending at 400 (difference 600) is deleted,
    // and so is one ending at 1600, because the difference is absolute.
    auto deleted = sqliteStore_->deleteRecordsFromTableWithName(
        kQueueTable, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
        {platform::Value(now()), platform::Value(maxAge)});
    if (!deleted) {
        return unexpected(deleted.error());
    }
    return {};
}

}  // namespace kit::measurement
