/*
 * Shared helpers for the measurement database. They read typed values out of a row, where a
 * missing or NULL column reads as absent, and turn one-number queries into flags or counts. They
 * convert values and events to and from their stored forms, build "rowid IN" conditions, and
 * delete rows with a check that none stayed behind. columnCaps is the per-table list of byte
 * limits, built on its first call from the store limits in use. findCap, columnCap, cappedColumn
 * and rowColumns turn that list into SELECT column lists. refusedOverCap and logOverCapValues read
 * the "_length" columns those lists add, and log values that were left unread.
 */
#include "DatabaseSupport.h"

#include "StorageLines.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include <algorithm>

namespace kit::measurement::database {

using platform::Expected;

// Treats NULL like an absent column, so the typed readers below need no NULL check of their own.
// The pointer refers into the row's own entry and is valid only while that row lives unchanged.
const platform::Value* column(const MSRRecord& row, std::string_view name) {
    const auto found = row.find(name);
    if (found == row.end() || found->second.isNull()) {
        return nullptr;
    }
    return &found->second;
}

// Gives nullopt when the column is absent or NULL, or when asInteger gives nothing for the stored
// value.
std::optional<std::int64_t> integerColumn(const MSRRecord& row, std::string_view name) {
    const platform::Value* value = column(row, name);
    return value != nullptr ? value->asInteger() : std::nullopt;
}

std::optional<double> doubleColumn(const MSRRecord& row, std::string_view name) {
    const platform::Value* value = column(row, name);
    return value != nullptr ? value->asDouble() : std::nullopt;
}

// Like the data reader below, hands back a pointer into the row, or null when the column is
// absent, NULL or of another kind.
const std::string* textColumn(const MSRRecord& row, std::string_view name) {
    const platform::Value* value = column(row, name);
    return value != nullptr ? value->asString() : nullptr;
}

const platform::Value::Data* dataColumn(const MSRRecord& row, std::string_view name) {
    const platform::Value* value = column(row, name);
    return value != nullptr ? value->asData() : nullptr;
}

// A store failure is passed on as it is. No result, or a result that is not an integer, reads as
// false; any non-zero integer reads as true (5 gives true, 0 gives false).
Expected<bool> flagForQuery(MSRSqliteStore& store, std::string_view query, const MSRParameterValues& parameters,
                            MSRStatementReuse reuse) {
    auto number = store.numberForQuery(query, parameters, reuse);
    if (!number) {
        return platform::unexpected(number.error());
    }
    return *number && (*number)->asInteger().value_or(0) != 0;
}

// Uses the store's default statement reuse. No result, or a non-integer one, counts as 0.
Expected<std::int64_t> countForQuery(MSRSqliteStore& store, std::string_view query,
                                     const MSRParameterValues& parameters) {
    auto number = store.numberForQuery(query, parameters);
    if (!number) {
        return platform::unexpected(number.error());
    }
    return *number ? (*number)->asInteger().value_or(0) : 0;
}

// Text is checked first, then double. Any value that is neither is stored through int64Value.
platform::Value storedValue(const MSRValue& value) {
    if (const std::string* text = value.stringValue()) {
        return platform::Value(*text);
    }
    if (value.isDouble()) {
        return platform::Value(value.doubleValue());
    }
    return platform::Value(value.int64Value());
}

// Three stages, each failing with invalidState and its own message: no byte data (a null pointer
// included), bytes that do not parse as an event proto, and a proto that does not make an event.
Expected<MSREvent> eventFromStoredData(const platform::Value* stored) {
    const platform::Value::Data* bytes = stored != nullptr ? stored->asData() : nullptr;
    if (bytes == nullptr) {
        return failure(MSRErrorCode::invalidState,
                       "Failed to convert data to an event. Data must be a NSData instance");
    }
    auto proto = MSRPBEvent::initWithBuffer(*bytes);
    if (!proto) {
        return failure(MSRErrorCode::invalidState, "Failed to parse event from data");
    }
    auto event = MSREvent::initWithEventProto(*proto);
    if (!event) {
        return failure(MSRErrorCode::invalidState, "Failed to initialize event from proto data");
    }
    return std::move(*event);
}

std::optional<NanoBytes> storedEventData(const MSREvent& event) { return event.protoEvent().protoBuffer(); }

// An empty list is refused with databaseFailure. For example, {7, 9, 12} gives "rowid IN (?,?,?)"
// with parameters 7, 9 and 12 in that order.
Expected<RowIDCondition> rowIDCondition(const std::vector<std::int64_t>& rowIDs) {
    if (rowIDs.empty()) {
        return failure(MSRErrorCode::databaseFailure, "Received empty row IDs to process");
    }
    RowIDCondition result;
    // Starts with one "?" and adds ",?" for each further ID, so the placeholders always match the
    // IDs in count and order. The reserve allows two characters per ID.
    std::string placeholders = "?";
    placeholders.reserve(2 * rowIDs.size());
    for (std::size_t index = 1; index < rowIDs.size(); ++index) {
        placeholders += ",?";
    }
    result.condition = "rowid IN (" + placeholders + ")";
    result.parameters.reserve(rowIDs.size());
    for (const std::int64_t rowID : rowIDs) {
        result.parameters.emplace_back(rowID);
    }
    return result;
}

Expected<void> deleteAllRows(MSRSqliteStore& store, std::string_view table, const std::string& condition,
                             const MSRParameterValues& parameters, std::optional<std::int64_t> expected) {
    // A failing deletion returns the store's error before anything is looked up again.
    auto deleted = store.deleteRecordsFromTableWithName(table, condition, parameters);
    if (!deleted) {
        return platform::unexpected(deleted.error());
    }
    // Without `expected`, the table is always read again. A count at or above `expected` is taken
    // as complete.
    if (expected && *deleted >= *expected) {
        return {};
    }
    // Named in the error up to this many; the count says the rest.
    constexpr std::size_t kNamedRows = 20;
    // Reads back, with the same condition and parameters, the rows still there, ordered by rowid
    // so the named IDs come out in ascending order.
    auto kept = store.recordsForQuery(
        "SELECT rowid FROM " + std::string(table) + " WHERE " + condition + " ORDER BY rowid", parameters);
    if (!kept) {
        return platform::unexpected(kept.error());
    }
    if (kept->empty()) {
        return {};
    }
    std::string rows;
    for (std::size_t index = 0; index < kept->size() && index < kNamedRows; ++index) {
        // A kept row with no readable rowid is named as 0.
        rows += (index == 0 ? "" : ", ") + std::to_string(integerColumn((*kept)[index], "rowid").value_or(0));
    }
    // With 23 rows kept, the message names the first 20 then ", …", and both the message and the
    // second text carry the count 23.
    if (kept->size() > kNamedRows) {
        rows += ", …";
    }
    return platform::unexpected(
        msr_errorWithCode(MSRErrorCode::databaseFailure,
                          "Database operation \"delete records\" left " + std::to_string(kept->size()) + " row(s) of " +
                              std::string(table) + " in place (rowid " + rows + "): the table kept them",
                          "delete records," + std::to_string(kept->size())));
}

// The static reference is set up once, on the first call, even when threads race to it. The limits
// are read at that moment only, so later changes to the limits in use are not seen here.
const std::vector<ColumnCap>& columnCaps() {
    // The limits in use when the first store opens.
    // Made once and never destroyed: a worker may still read it while the
    // process exits. The lambda hands back the list itself, not a copy.
    static const std::vector<ColumnCap>& caps = []() -> const std::vector<ColumnCap>& {
        // The cap-0 entries with plainValues let text and numbers through but read any blob longer
        // than 0 bytes as NULL.
        const MSRStoreLimits& limits = MSRStoreLimitsInUse();
        return *new std::vector<ColumnCap>({
            {kQueueTable, "data", limits.queuedRowSize()},
            {kRawEventsTable, "data", limits.rawEventSize},
            {kRawEventsMetadataTable, "metadata", limits.queuedBundleSize},
            {kAppMetadataTable, "remote_config_data", limits.storedConfigurationSize},
            {kEventFiltersTable, "data", limits.storedConfigurationSize},
            {kPropertyFiltersTable, "data", limits.storedConfigurationSize},
            {kFilterValuesTable, "current_results", limits.storedFilterResultSize},
            {kFilterValuesTable, "previous_results", limits.storedFilterResultSize},
            // Text and numbers, never a blob.
            {kUserAttributesTable, "value", 0, true},
            {kConditionalPropertiesTable, "value", 0, true},
            {kConditionalPropertiesTable, "timed_out_event", limits.rawEventSize},
            {kConditionalPropertiesTable, "triggered_event", limits.rawEventSize},
            {kConditionalPropertiesTable, "expired_event", limits.rawEventSize},
            {kMainEventParamsTable, "main_event", limits.rawEventSize},
        });
    }();
    return caps;
}

namespace {

// A linear scan where the first matching entry wins. The pointer it gives stays valid because the
// list is never destroyed.
const ColumnCap* findCap(std::string_view table, std::string_view column) {
    for (const ColumnCap& entry : columnCaps()) {
        if (entry.table == table && entry.column == column) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::size_t> columnCap(std::string_view table, std::string_view column) {
    const ColumnCap* entry = findCap(table, column);
    return entry != nullptr ? std::optional<std::size_t>(entry->cap) : std::nullopt;
}

// For column "data", cap 100 and plainValues false, this gives: CASE WHEN typeof(data) = 'blob'
// AND length(data) <= 100 THEN data END AS data, CASE WHEN typeof(data) = 'blob' THEN length(data)
// END AS data_length. So "data" is NULL for a non-blob or for a blob over 100 bytes, while
// "data_length" is set for any blob. The name goes in unquoted, so it must be a plain identifier.
std::string cappedColumn(std::string_view column, std::size_t cap, bool plainValues) {
    // typeof() and length() of a blob read its header alone; the value is
    // read only in the branch that keeps it. SQLite 3.40 has no such measure
    // of a text (its length() reads it): where no text belongs, none is read.
    const std::string name(column);
    const std::string kept = plainValues ? "typeof(" + name + ") <> 'blob' OR length(" + name + ") <= "
                                         : "typeof(" + name + ") = 'blob' AND length(" + name + ") <= ";
    return "CASE WHEN " + kept + std::to_string(cap) + " THEN " + name + " END AS " + name + ", CASE WHEN typeof(" +
           name + ") = 'blob' THEN length(" + name + ") END AS " + name + "_length";
}

// Falls back to "rowid, *" when the table is not in measurementTables or has no cap. Otherwise it
// lists elementary columns, then add-on columns, replacing each capped one with its two
// expressions.
std::string rowColumns(std::string_view table) {
    const auto schema = std::find_if(measurementTables().begin(), measurementTables().end(),
                                     [&](const TableSchema& entry) { return entry.name == table; });
    const bool capped = std::any_of(columnCaps().begin(), columnCaps().end(),
                                    [&](const ColumnCap& entry) { return entry.table == table; });
    if (schema == measurementTables().end() || !capped) {
        return "rowid, *";
    }
    // Named so even where the rowid has a column's name of its own.
    std::string columns = "rowid AS rowid";
    for (const MSRColumnInfo* info : {&schema->elementary, &schema->addOns}) {
        for (const auto& [column, type] : *info) {
            if (column == kMSRPrimaryKey) {
                continue;
            }
            const ColumnCap* cap = findCap(table, column);
            columns += ", " + (cap != nullptr ? cappedColumn(column, cap->cap, cap->plainValues) : column);
        }
    }
    return columns;
}

// True only when the column has a cap, the row carries a "<column>_length" value, and that value
// exceeds the cap. With a cap of 100, a length of 150 logs and answers true, while a length of 100
// answers false. Rows read through "rowid, *" have no length column, so they never answer true.
bool refusedOverCap(const MSRRecord& row, std::string_view table, std::string_view column) {
    const auto cap = columnCap(table, column);
    const auto length = integerColumn(row, std::string(column) + "_length");
    if (!cap || !length || *length <= static_cast<std::int64_t>(*cap)) {
        return false;
    }
    storage_lines::log(storage_lines::kStoredValueLargerThanColumnHolds, std::string(table) + "." + std::string(column),
                       static_cast<long long>(integerColumn(row, "rowid").value_or(0)),
                       static_cast<long long>(*length));
    return true;
}

// Each capped column of the table is checked, including both result columns of the filter-values
// table. The answers are only logged, not returned.
void logOverCapValues(const MSRRecord& row, std::string_view table) {
    for (const ColumnCap& entry : columnCaps()) {
        if (entry.table == table) {
            refusedOverCap(row, table, entry.column);
        }
    }
}

void logOverCapValues(const MSRRows& rows, std::string_view table) {
    for (const MSRRecord& row : rows) {
        logOverCapValues(row, table);
    }
}

// The memory's passed state is cleared whichever way it answers, before anything is logged. The
// rows read are joined as "4, 5" and give an empty text when there are none.
bool refusedForOperationMemory(OperationMemory& memory, bool readAny, const std::vector<std::int64_t>& rowsRead) {
    memory.clearPassed();
    std::string rows;
    for (const std::int64_t rowID : rowsRead) {
        rows += (rows.empty() ? "" : ", ") + std::to_string(rowID);
    }
    const auto limit = static_cast<long long>(memory.limit());
    if (readAny) {
        storage_lines::log(storage_lines::kReadStoppedAtOperationMemory, std::string(memory.operation()), limit, rows);
        return false;
    }
    storage_lines::log(storage_lines::kOperationRefusedForMemory, std::string(memory.operation()), limit, rows);
    return true;
}

}  // namespace kit::measurement::database
