#include "kit/measurement/support/MSRDatabase.h"

#include "kit/measurement/messages/InternalNames.h"

#include "DatabaseSupport.h"
#include "StorageLines.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/messages/NanoMessageInfo.h"
#include "kit/measurement/support/MSRDigests.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <variant>

// Raw events waiting to be bundled and the bundle metadata they share.
namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

constexpr int kEventParamsSlot = 0;
constexpr int kEventNameSlot = 1;
constexpr int kEventPreviousTimestampSlot = 3;
constexpr int kParamNameSlot = 0;
constexpr int kParamStringSlot = 1;
constexpr int kParamIntSlot = 2;
constexpr int kParamDoubleSlot = 4;
constexpr int kParamNestedSlot = 5;
constexpr std::int64_t kRawEventsReadLimit = 1000;
constexpr std::string_view kDataLengthColumn = "data_length";
// Items hold plain values: deeper nesting is not an event this engine wrote.
constexpr int kMaxParamDepth = 2;

std::vector<MSRPBEventParam> nestedParams(const MSRPBEventParam& param) {
    return NanoMessageGetArray<MSRPBEventParam>(param, kParamNestedSlot).value_or(std::vector<MSRPBEventParam>{});
}

// A parameter's entries, {name: plain value}. Inside an item the nested
// parameters' entries go straight into the result.
Expected<platform::Value::Dictionary> paramEntries(const MSRPBEventParam& param, bool nested, int depth) {
    const std::string name = NanoMessageGetString(param, kParamNameSlot).value_or(std::string());
    if (!nested && name.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Event parameter name is empty");
    }
    platform::Value::Dictionary entries;
    if (auto text = NanoMessageGetString(param, kParamStringSlot)) {
        entries.emplace(name, platform::Value(std::move(*text)));
        return entries;
    }
    if (NanoMessageHasField(param, kParamIntSlot)) {
        entries.emplace(name, platform::Value(NanoMessageGetInt64(param, kParamIntSlot)));
        return entries;
    }
    if (NanoMessageHasField(param, kParamDoubleSlot)) {
        entries.emplace(name, platform::Value(NanoMessageGetDouble(param, kParamDoubleSlot)));
        return entries;
    }
    const std::vector<MSRPBEventParam> children = nestedParams(param);
    if (children.empty() || depth >= kMaxParamDepth) {
        return failure(MSRErrorCode::invalidState, "Failed to parse invalid event params data");
    }
    if (!nested) {
        platform::Value::Array items;
        for (const MSRPBEventParam& child : children) {
            if (auto item = paramEntries(child, true, depth + 1)) {
                items.emplace_back(std::move(*item));
            }
        }
        entries.emplace(name, platform::Value(std::move(items)));
        return entries;
    }
    for (const MSRPBEventParam& child : children) {
        if (auto childEntries = paramEntries(child, true, depth + 1)) {
            for (auto& [key, value] : *childEntries) {
                entries.insert_or_assign(key, std::move(value));
            }
        }
    }
    return entries;
}

std::optional<MSRValue> valueOfEntry(const platform::Value& plain) {
    if (const std::string* text = plain.asString()) {
        return MSRValue::initWithString(*text);
    }
    if (plain.isInteger()) {
        return MSRValue::initWithInt64(*plain.asInteger());
    }
    if (plain.isDouble()) {
        return MSRValue::initWithDouble(*plain.asDouble());
    }
    if (const platform::Value::Array* items = plain.asArray()) {
        return MSRValue::initWithArray(*items);
    }
    return std::nullopt;
}

// What making the event takes for each parameter it keeps (its entry in the
// plain dictionary, the value and the event's map node, with their copies) and
// for each byte of its name and text (copied into each of them).
constexpr std::size_t kExpansionBytesPerParameter = 768;
constexpr std::size_t kExpansionCopiesPerTextByte = 4;

// A decoded list of parameters, read in place.
std::span<const NanoMessageInfo> paramsIn(const NanoCell* cell) {
    const auto* params = cell != nullptr ? std::get_if<NanoMessageList>(cell) : nullptr;
    return params != nullptr ? std::span<const NanoMessageInfo>(*params) : std::span<const NanoMessageInfo>();
}

std::size_t parametersExpansionCost(std::span<const NanoMessageInfo> params, int depth) {
    if (depth > kMaxParamDepth) {
        return 0;
    }
    std::size_t cost = 0;
    for (const NanoMessageInfo& param : params) {
        cost += kExpansionBytesPerParameter;
        for (const int slot : {kParamNameSlot, kParamStringSlot}) {
            const NanoCell* text = param.slots.find(static_cast<std::size_t>(slot));
            if (const auto* bytes = text != nullptr ? std::get_if<std::string>(text) : nullptr) {
                cost += kExpansionCopiesPerTextByte * bytes->size();
            }
        }
        cost += parametersExpansionCost(paramsIn(param.slots.find(kParamNestedSlot)), depth + 1);
    }
    return cost;
}

std::span<const NanoMessageInfo> decodedParams(const MSRPBEvent& proto) {
    const NanoMessageInfo* record = proto.messageInfo();
    return record != nullptr ? paramsIn(record->slots.find(kEventParamsSlot)) : std::span<const NanoMessageInfo>();
}

// Reckoned on the decoded record in place, before anything is made of it, so
// that a row of many small parameters is refused for its decoding alone.
std::size_t expansionCost(const MSRPBEvent& proto) { return parametersExpansionCost(decodedParams(proto), 0); }

// The line names the event (bundling names its row when it drops it), so
// that a refused event is never lost without a word of what it was.
Expected<MSRRawEventData> tooCostlyToRead(const MSRRecord& row, std::size_t storedBytes, std::size_t cost) {
    const std::string* name = textColumn(row, "name");
    storage_lines::log(storage_lines::kRawEventTooCostlyToRead, name != nullptr ? *name : std::string(),
                       static_cast<long long>(storedBytes), static_cast<long long>(cost));
    return failure(MSRErrorCode::invalidState, "Raw event would take more to read than its size allows");
}

}  // namespace

// ---- Raw event metadata

Expected<void> MSRDatabase::insertIfNotExistsRawEventMetadata(const MSRPBMeasurementBundle& metadata) {
    const auto bytes = metadata.protoBuffer();
    if (!bytes || bytes->empty()) {
        return failure(MSRErrorCode::databaseFailure,
                       "Received empty measurement bundle metadata for getting dictionary representation");
    }
    const std::int64_t fingerprint = msr_64LSBMD5(std::span<const std::uint8_t>(*bytes));
    auto stored = queryRawEventsMetadataWithFingerprint(fingerprint);
    if (!stored) {
        return unexpected(stored.error());
    }
    if (*stored) {
        return {};
    }
    const MSRRecord record = {{"metadata_fingerprint", platform::Value(fingerprint)}, {"metadata", dataValue(*bytes)}};
    return upsertDataType(record, kRawEventsMetadataTable, "metadata_fingerprint", platform::Value(fingerprint),
                          kRawEventsMetadataLimit);
}

Expected<std::optional<MSRPBMeasurementBundle>> MSRDatabase::queryRawEventsMetadataWithFingerprint(
    std::int64_t fingerprint) {
    // Copied out of the store only up to the size of a bundle, which a larger
    // record could never become; it comes with its length alone and does not
    // convert.
    auto rows = sqliteStore_->recordsForQuery("SELECT metadata_fingerprint, " +
                                                  cappedColumn("metadata", MSRStoreLimitsInUse().queuedBundleSize) +
                                                  " FROM raw_events_metadata WHERE metadata_fingerprint = ?",
                                              {platform::Value(fingerprint)});
    if (!rows) {
        return unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<MSRPBMeasurementBundle>();
    }
    const MSRRecord& row = rows->front();
    const platform::Value::Data* bytes = dataColumn(row, "metadata");
    const auto storedBytes = integerColumn(row, "metadata_length");
    if (bytes == nullptr && storedBytes &&
        *storedBytes > static_cast<std::int64_t>(MSRStoreLimitsInUse().queuedBundleSize)) {
        storage_lines::log(storage_lines::kRawEventMetadataTooLargeToRead, static_cast<long long>(fingerprint),
                           static_cast<long long>(*storedBytes));
        return unexpected(MSRDataTypesNotConvertedError());
    }
    // An empty or undecodable record converts to nothing, like any row.
    auto bundle = bytes != nullptr && !bytes->empty() ? MSRPBMeasurementBundle::initWithBuffer(*bytes)
                                                      : std::optional<MSRPBMeasurementBundle>();
    if (!bundle) {
        return unexpected(MSRDataTypesNotConvertedError());
    }
    return std::optional<MSRPBMeasurementBundle>(std::move(*bundle));
}

Expected<void> MSRDatabase::deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint) {
    auto deleted = sqliteStore_->deleteRecordsFromTableWithName(kRawEventsMetadataTable, "metadata_fingerprint == ?",
                                                                {platform::Value(fingerprint)});
    if (!deleted) {
        return unexpected(deleted.error());
    }
    return {};
}

Expected<void> MSRDatabase::deleteUnusedRawEventsMetadata() {
    auto deleted = sqliteStore_->deleteRecordsFromTableWithName(
        kRawEventsMetadataTable, "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)",
        {});
    if (!deleted) {
        return unexpected(deleted.error());
    }
    return {};
}

// ---- Raw events

namespace {

Expected<MSRRecord> rawEventRecord(const MSREvent& event, std::int64_t metadataFingerprint, bool isRealtime) {
    MSRPBEvent proto = event.protoEvent();
    // The name has its own column.
    NanoMessageClearField(proto, kEventNameSlot);
    auto bytes = proto.protoBuffer();
    if (!bytes) {
        return failure(MSRErrorCode::databaseFailure, "Failed to encode event for the database");
    }
    return MSRRecord{{"name", platform::Value(event.name())},
                     {"timestamp", platform::Value(event.timestamp())},
                     {"metadata_fingerprint", platform::Value(metadataFingerprint)},
                     {"data", dataValue(*bytes)},
                     {"is_realtime", platform::Value(isRealtime ? 1 : 0)}};
}

// `text` between two `quote`s, each of them in it written twice: an SQL
// text literal or a name.
std::string sqlQuoted(std::string_view text, char quote) {
    std::string written(1, quote);
    for (const char character : text) {
        written += character;
        if (character == quote) {
            written += quote;
        }
    }
    return written + quote;
}

// A name past what the store reads fails the deletion of its row while the
// first opens' index stands: whether the row is in it is decided by reading
// the name. The index goes and the deletion runs again; the next opening
// makes it anew, which such a name refuses for as long as its row stays.
template <typename Deletion>
auto givingWayToLongNames(MSRSqliteStore& store, const std::string& firstOpenIndex, const Deletion& deletion) {
    auto deleted = deletion();
    if (deleted || (sqlite3_errcode(store.sqliteHandle()) & 0xff) != SQLITE_TOOBIG) {
        return deleted;
    }
    if (!store.executeSQL("DROP INDEX IF EXISTS " + sqlQuoted(firstOpenIndex, '"'))) {
        return deleted;
    }
    return deletion();
}

// The row IDs a query's "rowid" column gives, in its order.
Expected<std::vector<std::int64_t>> rowIDsOfQuery(MSRSqliteStore& store, std::string_view query,
                                                  const MSRParameterValues& parameterValues) {
    std::vector<std::int64_t> rowIDs;
    auto visited = store.visitRecordsForQuery(query, parameterValues, [&](MSRRecord&& row) {
        if (const auto rowID = integerColumn(row, "rowid")) {
            rowIDs.push_back(*rowID);
        }
        return true;
    });
    if (!visited) {
        return unexpected(visited.error());
    }
    return rowIDs;
}

}  // namespace

Expected<std::int64_t> MSRDatabase::insertRawEvent(const MSREvent& event, std::int64_t metadataFingerprint,
                                                   bool isRealtime) {
    auto record = rawEventRecord(event, metadataFingerprint, isRealtime);
    if (!record) {
        return unexpected(record.error());
    }
    if (auto inserted = insertNewDataType(*record, kRawEventsTable); !inserted) {
        return unexpected(inserted.error());
    }
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(sqliteStore_->sqliteHandle()));
}

Expected<void> MSRDatabase::updateRawEvent(const MSRRawEventData& rawEventData) {
    const MSREvent& event = rawEventData.rawEvent();
    auto record = rawEventRecord(event, rawEventData.metadataFingerprint(), event.isRealtime());
    if (!record) {
        return unexpected(record.error());
    }
    return updateDataType(*record, kRawEventsTable, "rowid", platform::Value(rawEventData.rowID()));
}

Expected<std::vector<MSRRawEventData>> MSRDatabase::allRawEventsWithError() {
    const std::int64_t limit = MeasurementServices::current().remoteConfig().maxEventsStored;
    return allDataTypesFromTableWithName<MSRRawEventData>(
        kRawEventsTable, limit, [this](const MSRRecord& row) { return rawEventDataFromDictionary(row); });
}

Expected<std::optional<std::int64_t>> MSRDatabase::lastRawEventRowIDRead() {
    const std::int64_t limit = MeasurementServices::current().remoteConfig().maxEventsStored;
    if (limit <= 0) {
        return std::optional<std::int64_t>();
    }
    constexpr std::int64_t kEveryRow = std::numeric_limits<std::int64_t>::max();
    // The count the store keeps tells it first: a store within the limit,
    // whatever its gaps, is read whole.
    if (const auto count = sqliteStore_->keptRowCountOfTable(kRawEventsTable); count && *count <= limit) {
        return std::optional<std::int64_t>(kEveryRow);
    }
    // Row IDs are unique: a span within the limit holds no more rows than
    // it, and two lookups tell so (each alone in its query: an aggregate
    // holding both reads every row). Only a store past the limit, or
    // with gaps as wide, walks the row IDs up to it.
    auto span = sqliteStore_->recordsForQuery(
        "SELECT (SELECT min(rowid) FROM raw_events) AS lowest, (SELECT max(rowid) FROM raw_events) AS highest", {});
    if (!span) {
        return unexpected(span.error());
    }
    const auto first = span->empty() ? std::nullopt : integerColumn(span->front(), "lowest");
    const auto last = span->empty() ? std::nullopt : integerColumn(span->front(), "highest");
    if (!first || !last ||
        static_cast<std::uint64_t>(*last) - static_cast<std::uint64_t>(*first) < static_cast<std::uint64_t>(limit)) {
        return std::optional<std::int64_t>(kEveryRow);
    }
    auto cut = sqliteStore_->recordsForQuery("SELECT rowid AS rowid FROM raw_events ORDER BY rowid LIMIT 1 OFFSET ?",
                                             {platform::Value(limit - 1)});
    if (!cut) {
        return unexpected(cut.error());
    }
    const auto rowID = cut->empty() ? std::nullopt : integerColumn(cut->front(), "rowid");
    return std::optional<std::int64_t>(rowID.value_or(kEveryRow));
}

Expected<std::vector<std::int64_t>> MSRDatabase::rawEventRowIDs(const std::string& query,
                                                                MSRParameterValues parameterValues) {
    auto lastRead = lastRawEventRowIDRead();
    if (!lastRead) {
        return unexpected(lastRead.error());
    }
    std::vector<std::int64_t> rowIDs;
    if (!*lastRead) {
        return rowIDs;
    }
    parameterValues.emplace_back(**lastRead);
    auto found = rowIDsOfQuery(*sqliteStore_, query, parameterValues);
    if (found) {
        std::sort(found->begin(), found->end());
    }
    return found;
}

Expected<std::vector<std::int64_t>> MSRDatabase::rawEventRowIDsFrom(double since) {
    // A timestamp that is no number sorts after every number, so the range
    // of the index holds it; one that is NULL reads as 0 and sorts first.
    if (since > 0) {
        return rawEventRowIDs("SELECT rowid AS rowid FROM raw_events WHERE timestamp >= ? AND rowid <= ?",
                              {platform::Value(since)});
    }
    return rawEventRowIDs("SELECT rowid AS rowid FROM raw_events WHERE rowid <= ?", {});
}

Expected<std::vector<std::int64_t>> MSRDatabase::rawEventRowIDsAtOrAfter(double since) {
    auto found = rowIDsOfQuery(*sqliteStore_, "SELECT rowid AS rowid FROM raw_events WHERE timestamp >= ?",
                               {platform::Value(since)});
    if (found) {
        std::sort(found->begin(), found->end());
    }
    return found;
}

Expected<std::vector<std::int64_t>> MSRDatabase::rawEventMetadataFingerprints() {
    // One seek each through the index that holds them, from the lowest:
    // the cost follows the records, not the rows.
    std::vector<std::int64_t> fingerprints;
    // NULL past the last.
    constexpr std::string_view kFingerprints =
        "SELECT (SELECT metadata_fingerprint FROM raw_events WHERE typeof(metadata_fingerprint) = 'integer'";
    static const std::string first = std::string(kFingerprints) + " ORDER BY metadata_fingerprint LIMIT 1)";
    static const std::string next =
        std::string(kFingerprints) + " AND metadata_fingerprint > ? ORDER BY metadata_fingerprint LIMIT 1)";
    for (;;) {
        auto number = fingerprints.empty() ? sqliteStore_->numberForQuery(first, {})
                                           : sqliteStore_->numberForQuery(next, {platform::Value(fingerprints.back())});
        if (!number) {
            return unexpected(number.error());
        }
        const auto fingerprint = *number ? (*number)->asInteger() : std::nullopt;
        if (!fingerprint) {
            return fingerprints;
        }
        fingerprints.push_back(*fingerprint);
    }
}

Expected<std::vector<std::int64_t>> MSRDatabase::rawEventRowIDsWithMetadataFingerprintFrom(std::int64_t fingerprint,
                                                                                           double since) {
    return rowIDsOfQuery(*sqliteStore_,
                         "SELECT rowid AS rowid FROM raw_events WHERE metadata_fingerprint = ? AND "
                         "typeof(metadata_fingerprint) = 'integer' AND timestamp >= ?",
                         {platform::Value(fingerprint), platform::Value(since)});
}

Expected<void> MSRDatabase::visitFirstOpenRawEventRowIDs(std::int64_t pageRows, const std::function<bool()>& beforePage,
                                                         const std::function<bool(std::int64_t)>& visit) {
    auto lastRead = lastRawEventRowIDRead();
    if (!lastRead) {
        return unexpected(lastRead.error());
    }
    if (!*lastRead) {
        return {};
    }
    // The first opens' index answers in a few seeks however many rows the
    // store holds, and whether it holds one at all. Its name is the one the
    // file gave it; without it (not made yet, dropped for a name too long to
    // read, another maker's of that name) the rows are walked.
    static const std::string kFirstOpenIndexSQL =
        "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'raw_events' COLLATE NOCASE AND "
        "sql = 'CREATE INDEX ' || name || " +
        sqlQuoted(" " + std::string(kFirstOpenIndexDefinition), '\'') + " LIMIT 1";
    auto index = sqliteStore_->recordsForQuery(kFirstOpenIndexSQL, {});
    if (!index) {
        return unexpected(index.error());
    }
    const std::string* indexName = index->empty() ? nullptr : textColumn(index->front(), "name");
    std::optional<std::int64_t> after;
    while (!after || *after < **lastRead) {
        if (!beforePage()) {
            return {};
        }
        auto page = indexName != nullptr ? firstOpenRowIDsByIndex(*indexName, after, **lastRead, pageRows)
                                         : firstOpenRowIDsByWalk(after, **lastRead, pageRows);
        if (!page && indexName != nullptr) {
            // Gone since it was found (another connection dropped it): the
            // walk takes over from the same row.
            indexName = nullptr;
            page = firstOpenRowIDsByWalk(after, **lastRead, pageRows);
        }
        if (!page) {
            return unexpected(page.error());
        }
        for (const std::int64_t rowID : page->firstOpens) {
            if (!visit(rowID)) {
                return {};
            }
        }
        if (!page->last || page->rowsRead < pageRows) {
            return {};
        }
        after = *page->last;
    }
    return {};
}

Expected<MSRDatabase::FirstOpenPage> MSRDatabase::firstOpenRowIDsByIndex(const std::string& indexName,
                                                                         std::optional<std::int64_t> after,
                                                                         std::int64_t lastRead, std::int64_t pageRows) {
    // Entries of one name lie in rowid order: a page is one seek and its
    // row IDs, no row of the table read.
    const std::string query = "SELECT rowid AS rowid FROM raw_events INDEXED BY " + sqlQuoted(indexName, '"') +
                              " WHERE name = '" + std::string(internal_names::kFirstOpenEvent) +
                              "' AND rowid >= ? AND rowid <= ? " + "ORDER BY rowid LIMIT ?";
    // The lowest rowid there can be starts the first page; a page after
    // another ends below the last rowid read, so one more is a rowid.
    auto rowIDs = rowIDsOfQuery(*sqliteStore_, query,
                                {platform::Value(after ? *after + 1 : std::numeric_limits<std::int64_t>::min()),
                                 platform::Value(lastRead), platform::Value(pageRows)});
    if (!rowIDs) {
        return unexpected(rowIDs.error());
    }
    FirstOpenPage page;
    page.rowsRead = static_cast<std::int64_t>(rowIDs->size());
    page.last = rowIDs->empty() ? std::nullopt : std::optional<std::int64_t>(rowIDs->back());
    page.firstOpens = std::move(*rowIDs);
    return page;
}

Expected<MSRDatabase::FirstOpenPage> MSRDatabase::firstOpenRowIDsByWalk(std::optional<std::int64_t> after,
                                                                        std::int64_t lastRead, std::int64_t pageRows) {
    // Without the index the rows are walked by rowid, a page at a time,
    // with the name compared in the result column: a row the comparison
    // cannot read (a name past the length the connection reads,
    // SQLITE_TOOBIG) comes back as its rowid alone (logged as the store logs
    // such a row), and the page goes on behind it. Nothing is decoded, and
    // what is held is one page of row IDs.
    static const std::string firstOpen =
        "rowid AS rowid, name = '" + std::string(internal_names::kFirstOpenEvent) + "' AS first_open";
    auto rows = after ? sqliteStore_->recordsOfTable(firstOpen, kRawEventsTable, "rowid > ? AND rowid <= ?",
                                                     {platform::Value(*after), platform::Value(lastRead)}, pageRows)
                      : sqliteStore_->recordsOfTable(firstOpen, kRawEventsTable, "rowid <= ?",
                                                     {platform::Value(lastRead)}, pageRows);
    if (!rows) {
        return unexpected(rows.error());
    }
    FirstOpenPage page;
    page.rowsRead = static_cast<std::int64_t>(rows->size());
    for (const MSRRecord& row : *rows) {
        page.last = integerColumn(row, "rowid");
        if (page.last && integerColumn(row, "first_open").value_or(0) == 1) {
            page.firstOpens.push_back(*page.last);
        }
    }
    return page;
}

Expected<std::optional<MSRRawEventData>> MSRDatabase::rawEventWithRowID(std::int64_t rowID) {
    auto rows = sqliteStore_->recordsOfTable("rowid AS rowid, name, timestamp, metadata_fingerprint, is_realtime, " +
                                                 cappedColumn("data", MSRStoreLimitsInUse().rawEventSize),
                                             kRawEventsTable, "rowid = ?", {platform::Value(rowID)}, 1);
    if (!rows) {
        return unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<MSRRawEventData>();
    }
    logOverCapValues(*rows, kRawEventsTable);
    auto event = rawEventDataFromDictionary(rows->front());
    if (!event) {
        return std::optional<MSRRawEventData>();
    }
    return std::optional<MSRRawEventData>(std::move(*event));
}

Expected<MSRRawEventsRead> MSRDatabase::rawEventsWithMetadataFingerprint(std::int64_t fingerprint,
                                                                         const MSRRowFilter& eventFilter) {
    // A row's data is copied out only up to the size that is read; a longer
    // one comes without it, with its length, and is refused by that.
    auto rows = sqliteStore_->recordsOfTable("rowid AS rowid, name, timestamp, metadata_fingerprint, is_realtime, " +
                                                 cappedColumn("data", MSRStoreLimitsInUse().rawEventSize),
                                             kRawEventsTable, "metadata_fingerprint = ?",
                                             {platform::Value(fingerprint)}, kRawEventsReadLimit, eventFilter);
    if (!rows) {
        return unexpected(rows.error());
    }
    logOverCapValues(*rows, kRawEventsTable);
    MSRRawEventsRead read;
    read.events.reserve(rows->size());
    OperationMemory* const memory = OperationMemory::current();
    std::vector<std::int64_t> rowsRead;
    for (std::size_t index = 0; index < rows->size(); ++index) {
        const MSRRecord& row = (*rows)[index];
        const auto rowID = integerColumn(row, "rowid");
        if (rowID) {
            rowsRead.push_back(*rowID);
        }
        auto event = rawEventDataFromDictionary(row);
        if (!event && memory != nullptr && memory->passed() && rows->size() > index + 1) {
            // The rows read behind it took the room its event needs: they
            // wait for the next run, and it is made again.
            rows->truncate(index + 1);
            refusedForOperationMemory(*memory, true, rowsRead);
            event = rawEventDataFromDictionary(row);
        }
        rows->letGo(index);
        if (!event && memory != nullptr && memory->passed()) {
            if (refusedForOperationMemory(*memory, !read.events.empty(), rowsRead) && rowID) {
                read.refusedForMemory = true;
                read.skippedRowIDs.push_back(*rowID);
            }
            break;
        }
        if (event) {
            read.events.push_back(std::move(*event));
        } else if (rowID) {
            read.skippedRowIDs.push_back(*rowID);
        }
    }
    if (!read.skippedRowIDs.empty()) {
        storage_lines::log(storage_lines::kRawEventsCouldNotDecoded, static_cast<long long>(read.skippedRowIDs.size()));
    }
    return read;
}

Expected<bool> MSRDatabase::containsRawEventWithMetadataFingerprint(std::int64_t fingerprint) {
    return flagForQuery(*sqliteStore_,
                        "SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
                        {platform::Value(fingerprint)});
}

Expected<bool> MSRDatabase::containsRealtimeRawEventsWithError() {
    // The literal 1 lets the query use the partial index of real-time rows.
    return flagForQuery(*sqliteStore_, "SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)", {},
                        MSRStatementReuse::keep);
}

Expected<bool> MSRDatabase::isRawEventsTableEmpty() {
    return flagForQuery(*sqliteStore_, "SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {});
}

Expected<std::optional<double>> MSRDatabase::queryLatestRawEventTime() {
    auto number = sqliteStore_->numberForQuery("SELECT MAX(timestamp) FROM raw_events", {});
    if (!number) {
        return unexpected(number.error());
    }
    return *number ? (*number)->asDouble() : std::nullopt;
}

Expected<std::optional<std::int64_t>> MSRDatabase::nextMetadataFingerprintToProcess() {
    auto rows = sqliteStore_->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {});
    if (!rows) {
        return unexpected(rows.error());
    }
    if (rows->size() != 1) {
        return failure(MSRErrorCode::invalidState, "Only one event metadata should be processed");
    }
    return integerColumn(rows->front(), "metadata_fingerprint");
}

Expected<std::optional<std::int64_t>> MSRDatabase::oldestRawEventWithoutFingerprint() {
    // typeof() reads a value's type from the row's header, never the value:
    // a text of any length costs nothing here.
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT rowid, typeof(metadata_fingerprint) AS type FROM raw_events ORDER BY rowid LIMIT 1", {});
    if (!rows) {
        return unexpected(rows.error());
    }
    if (rows->empty()) {
        return std::optional<std::int64_t>();
    }
    const std::string* type = textColumn(rows->front(), "type");
    if (type != nullptr && *type == "integer") {
        return std::optional<std::int64_t>();
    }
    return integerColumn(rows->front(), "rowid");
}

Expected<void> MSRDatabase::deleteRawEventsWithMaxRowID(std::int64_t maxRowID) {
    return givingWayToLongNames(*sqliteStore_, indexName(kFirstOpenIndex), [&] {
        return deleteAllRows(*sqliteStore_, kRawEventsTable, "rowid <= ?", {platform::Value(maxRowID)});
    });
}

Expected<std::int64_t> MSRDatabase::deleteRawEventsOverAbsoluteLimit() {
    const std::int64_t kept = MeasurementServices::current().remoteConfig().maxEventsStored - 1;
    // The count the store keeps answers without reading the table: at the
    // cap each event deletes the oldest row, one seek, whatever the row IDs'
    // gaps. The newest `kept` rows by rowid stay.
    if (auto count = sqliteStore_->keptRowCountOfTable(kRawEventsTable)) {
        if (*count <= kept) {
            return std::int64_t{0};
        }
        return givingWayToLongNames(*sqliteStore_, indexName(kFirstOpenIndex), [&] {
            return sqliteStore_->deleteRecordsFromTableWithName(
                kRawEventsTable, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid LIMIT ?)",
                {platform::Value(*count - std::max<std::int64_t>(kept, 0))});
        });
    }
    // Row IDs only grow, so their span bounds the row count: under the
    // limit, two index lookups answer without walking the table.
    auto span = sqliteStore_->recordsForQuery(
        "SELECT (SELECT max(rowid) FROM raw_events) - (SELECT min(rowid) FROM raw_events) + 1 AS span", {});
    if (!span) {
        return unexpected(span.error());
    }
    if (span->empty() || integerColumn(span->front(), "span").value_or(0) <= kept) {
        return std::int64_t{0};
    }
    return givingWayToLongNames(*sqliteStore_, indexName(kFirstOpenIndex), [&] {
        return sqliteStore_->deleteRecordsFromTableWithName(
            kRawEventsTable, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
            {platform::Value(kept)});
    });
}

Expected<void> MSRDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge) {
    if (maxAge < 0) {
        return failure(MSRErrorCode::invalidArgument, "Cannot delete stale raw events given negative time period");
    }
    auto deleted = givingWayToLongNames(*sqliteStore_, indexName(kFirstOpenIndex), [&] {
        return sqliteStore_->deleteRecordsFromTableWithName(kRawEventsTable,
                                                            "abs(timestamp - cast(? as REAL)) > cast(? as REAL)",
                                                            {platform::Value(now()), platform::Value(maxAge)});
    });
    if (!deleted) {
        return unexpected(deleted.error());
    }
    if (*deleted > 0) {
        return deleteUnusedRawEventsMetadata();
    }
    return {};
}

Expected<MSRRawEventData> MSRDatabase::rawEventDataFromDictionary(const MSRRecord& row,
                                                                  std::optional<platform::Error>* metadataError) {
    return MSRRawEventDataFromRow(row, metadataError);
}

Expected<MSRRawEventData> MSRRawEventDataFromRow(const MSRRecord& row, std::optional<platform::Error>* metadataError) {
    if (row.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty dictionary for getting raw event data");
    }
    const auto rowID = integerColumn(row, "rowid");
    if (!rowID) {
        return failure(MSRErrorCode::invalidArgument, "Unable to find row ID in the database dictionary");
    }
    const platform::Value::Data* data = dataColumn(row, "data");
    const auto storedBytes = integerColumn(row, kDataLengthColumn);
    if (data == nullptr && storedBytes &&
        *storedBytes > static_cast<std::int64_t>(MSRStoreLimitsInUse().rawEventSize)) {
        return tooCostlyToRead(row, static_cast<std::size_t>(*storedBytes), static_cast<std::size_t>(*storedBytes));
    }
    if (data == nullptr) {
        return failure(MSRErrorCode::invalidArgument, "Unable to find event data in the database dictionary");
    }
    // A row without its fingerprint still reads, under fingerprint 0.
    const auto storedFingerprint = integerColumn(row, "metadata_fingerprint");
    if (!storedFingerprint && metadataError != nullptr) {
        *metadataError = msr_errorWithCode(MSRErrorCode::invalidArgument,
                                           "Unable to find event metadata in the database dictionary");
    }
    const std::int64_t fingerprint = storedFingerprint.value_or(0);
    if (data->size() > MSRStoreLimitsInUse().rawEventSize) {
        return tooCostlyToRead(row, data->size(), data->size());
    }
    OperationMemory* const memory = OperationMemory::current();
    auto proto = MSRPBEvent::initWithBuffer(*data);
    if (!proto) {
        return failure(MSRErrorCode::databaseFailure, "Failed to parse event from data");
    }
    const std::size_t cost = expansionCost(*proto);
    if (cost > MSRRawEventExpansionBudget(data->size())) {
        return tooCostlyToRead(row, data->size(), cost);
    }
    // The operation keeps the event made of the record, not the record: the
    // event's reckoned size is taken while the record is still held, and the
    // record gives back what it took as it is freed on return.
    if (memory != nullptr && !memory->take(cost)) {
        return failure(MSRErrorCode::invalidState, "Raw event past its operation's memory budget");
    }
    const std::string* name = textColumn(row, "name");
    const double timestamp = doubleColumn(row, "timestamp").value_or(0);
    const double previousTimestamp =
        static_cast<double>(NanoMessageGetInt64(*proto, kEventPreviousTimestampSlot)) / 1000.0;
    std::optional<std::string> origin;
    MSRObjectDictionary parameters;
    // One parameter copied at a time: a copy of the whole list would double
    // the decoded form.
    for (const NanoMessageInfo& paramRecord : decodedParams(*proto)) {
        const auto copied = MSRPBEventParam::initWithMessageInfo(&paramRecord);
        if (!copied) {
            return failure(MSRErrorCode::invalidState, "Failed to parse event params data");
        }
        const MSRPBEventParam& param = *copied;
        if (NanoMessageGetString(param, kParamNameSlot) ==
            std::optional<std::string>(internal_names::kOriginParameter)) {
            origin = NanoMessageGetString(param, kParamStringSlot);
            if (!origin) {
                return failure(MSRErrorCode::invalidState,
                               "Cannot create an event from database. Origin parameter is not a string");
            }
            continue;
        }
        auto entries = paramEntries(param, false, 0);
        if (!entries) {
            return failure(MSRErrorCode::invalidState, "Failed to parse event params from data");
        }
        for (auto& [key, plain] : *entries) {
            auto value = valueOfEntry(plain);
            if (!value) {
                return failure(MSRErrorCode::invalidState, "Failed to parse event params from data");
            }
            parameters.insert_or_assign(key, std::move(*value));
        }
    }
    if (!origin || origin->empty()) {
        return failure(MSRErrorCode::invalidState, "Cannot create an event from database. Missing origin parameter");
    }
    auto event = MSREvent::initWithOrigin(*origin, false, name != nullptr ? *name : std::string_view(), timestamp,
                                          previousTimestamp, parameters);
    if (!event) {
        return failure(MSRErrorCode::invalidState, "Failed to initialize raw event data from dictionary");
    }
    auto rawEvent =
        MSRRawEventData::initWithRawEvent(std::make_shared<const MSREvent>(std::move(*event)), *rowID, fingerprint);
    if (!rawEvent) {
        return failure(MSRErrorCode::invalidState, "Failed to initialize raw event data from dictionary");
    }
    return std::move(*rawEvent);
}

}  // namespace kit::measurement
