#pragma once

#include "kit/core/OperationMemory.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Helpers the database's files share: failures, row columns and the
// measurement schema.
namespace kit::measurement::database {

inline platform::Unexpected failure(MSRErrorCode code, std::string_view description) {
    return platform::unexpected(msr_errorWithCode(code, description));
}

// A column's value; nothing when the row lacks it or holds NULL there.
const platform::Value* column(const MSRRecord& row, std::string_view name);
std::optional<std::int64_t> integerColumn(const MSRRecord& row, std::string_view name);
std::optional<double> doubleColumn(const MSRRecord& row, std::string_view name);
const std::string* textColumn(const MSRRecord& row, std::string_view name);
const platform::Value::Data* dataColumn(const MSRRecord& row, std::string_view name);

inline platform::Value dataValue(const NanoBytes& bytes) { return platform::Value(platform::Value::Data(bytes)); }

// The first column of a one-number query as a flag or a count.
platform::Expected<bool> flagForQuery(MSRSqliteStore& store, std::string_view query,
                                      const MSRParameterValues& parameters,
                                      MSRStatementReuse reuse = MSRStatementReuse::byText);
platform::Expected<std::int64_t> countForQuery(MSRSqliteStore& store, std::string_view query,
                                               const MSRParameterValues& parameters);

// The stored form of a value (text, double or a 64-bit integer) and back.
platform::Value storedValue(const MSRValue& value);
// Byte data decoded as an event, code 2 when it isn't one.
platform::Expected<MSREvent> eventFromStoredData(const platform::Value* stored);
// The encoding of an event's wire form.
std::optional<NanoBytes> storedEventData(const MSREvent& event);

// "rowid IN (?,?,…)" and its parameters.
struct RowIDCondition {
    std::string condition;
    MSRParameterValues parameters;
};
platform::Expected<RowIDCondition> rowIDCondition(const std::vector<std::int64_t>& rowIDs);

// Deletes the rows of `table` that `condition` names, all of them: a row
// still there afterwards (a trigger's RAISE(IGNORE) kept it) fails the
// deletion with the rows it kept, since a caller that took them as gone
// would upload or bundle them again. `expected` is the count the caller
// means; when the deletion reaches it nothing is looked up again.
platform::Expected<void> deleteAllRows(MSRSqliteStore& store, std::string_view table, const std::string& condition,
                                       const MSRParameterValues& parameters,
                                       std::optional<std::int64_t> expected = std::nullopt);

// The most a blob column gives out: a longer stored value is not copied
// out of the store at all (SQLite measures a blob without reading it). Each
// cap is the largest value the kit itself writes there, with room to spare.
struct ColumnCap {
    std::string_view table;
    std::string_view column;
    std::size_t cap;
    // Text and numbers are read too (a stored property value); elsewhere
    // only a blob is, and anything else reads as NULL unread.
    bool plainValues = false;
};
const std::vector<ColumnCap>& columnCaps();
// The cap of `table`'s `column`; nothing for a column without one.
std::optional<std::size_t> columnCap(std::string_view table, std::string_view column);

// The SQL that reads `column` under its own name, NULL in place of a blob
// longer than `cap` (and of any value but a blob, unless `plainValues`),
// beside the length of any blob it holds as "<column>_length". Neither
// reads the blob's bytes to measure it.
std::string cappedColumn(std::string_view column, std::size_t cap, bool plainValues = false);
// Every column of a row of `table` for a SELECT: "rowid, *" for a table
// without caps; otherwise its rowid and our columns, each capped one read
// through cappedColumn.
std::string rowColumns(std::string_view table);
// Whether `row` came without `column` for holding a blob past its cap;
// logged (12064) with the table, the row and the size when it did.
bool refusedOverCap(const MSRRecord& row, std::string_view table, std::string_view column);
// refusedOverCap for every capped column of `table` in each row.
void logOverCapValues(const MSRRows& rows, std::string_view table);
void logOverCapValues(const MSRRecord& row, std::string_view table);

// The tables of the measurement file.
struct TableSchema {
    std::string_view name;
    MSRColumnInfo elementary;
    MSRColumnInfo addOns;
    MSRModifyColumnInfo modify;
};
const std::vector<TableSchema>& measurementTables();

inline constexpr std::string_view kAppMetadataTable = "app_metadata";
inline constexpr std::string_view kRawEventsMetadataTable = "raw_events_metadata";
inline constexpr std::string_view kRawEventsTable = "raw_events";
inline constexpr std::string_view kEventsTable = "events";
inline constexpr std::string_view kEventsSnapshotTable = "events_snapshot";
inline constexpr std::string_view kUserAttributesTable = "user_attributes";
inline constexpr std::string_view kQueueTable = "queue";
inline constexpr std::string_view kEventFiltersTable = "event_filters";
inline constexpr std::string_view kPropertyFiltersTable = "property_filters";
inline constexpr std::string_view kFilterValuesTable = "audience_filter_values";
inline constexpr std::string_view kPurchasesTable = "purchase_transactions";
inline constexpr std::string_view kSubscriptionsTable = "subscriptions";
inline constexpr std::string_view kConditionalPropertiesTable = "conditional_properties";
inline constexpr std::string_view kMainEventParamsTable = "main_event_params";

// The first opens' index: their row IDs, under the name "_f" (its entries
// are its row IDs in order). Found by its definition, whatever name the
// file gave it.
inline constexpr std::string_view kFirstOpenIndex = "raw_events_first_open";
inline constexpr std::string_view kFirstOpenIndexDefinition = "ON raw_events (name) WHERE name = '_f'";

// Limits on new keys.
inline constexpr std::int64_t kAppMetadataLimit = 1;
inline constexpr std::int64_t kRawEventsMetadataLimit = 100000;
inline constexpr std::int64_t kEventsLimit = 1000;
inline constexpr std::int64_t kUserAttributesLimit = 1000;
inline constexpr std::int64_t kConditionalPropertiesLimit = 1000;
inline constexpr std::int64_t kPurchaseKeysKept = 1000;
inline constexpr std::int64_t kSubscriptionKeysKept = 1000;

// What a reader does with a row whose reading passed the operation's memory
// budget. With rows already read, it stops before the row, which waits first in
// line for the next operation (answers false). Read first, the row alone passes
// the budget: it is refused like an unreadable row, and the operation with it
// (answers true; logged with the operation and the rows read).
bool refusedForOperationMemory(OperationMemory& memory, bool readAny, const std::vector<std::int64_t>& rowsRead);

}  // namespace kit::measurement::database
