/*
 * Stores and reads two kinds of audience filters, event and property, plus the evaluation results
 * kept per audience. The shared write, read and delete templates take the table, name column,
 * error texts and flag slots from a FilterKind specialisation, so each public method only picks
 * the element type. A write inserts one row per filter with audience_id, filter_id, the name, the
 * encoded data and a session_scoped column. A read selects rows by name and decodes the data again
 * to recover the session-scoped, dynamic and sequence flags. The audience-wide queries filter on
 * the session_scoped column, not on the data.
 */
#include "kit/measurement/support/MSRDatabase.h"

#include "DatabaseSupport.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include <set>

// Audience filters, written and read for both kinds through one table of
// names and texts, and the audiences' evaluation results.
namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

// Everything that differs between the two filter kinds apart from the message type and the name
// accessor; the views point at string literals, which live for the whole program.
struct FilterTexts {
    std::string_view table;
    std::string_view nameColumn;
    std::string_view emptyList;
    std::string_view emptyName;
    std::string_view emptyData;
    std::string_view emptyDeleteList;
    std::string_view emptyQueryName;
    std::string_view emptyRow;
    // Slots of the flags in the stored message.
    int sessionScopedSlot;
    // readFilters reads these slots as booleans of the decoded Message; the stored session_scoped
    // column comes from the filter object instead.
    int dynamicSlot;
    int sequenceSlot;
};

// The primary template has no body, so only the two specialised filter types compile with the
// templates below.
template <typename Filter>
struct FilterKind;

template <>
struct FilterKind<MSREventFilter> {
    using Message = MSRPBEventFilter;
    // The initialisers are positional and follow FilterTexts' field order: table, name column, six
    // error texts, then the session-scoped, dynamic and sequence slots, here 7, 5 and 6.
    static constexpr FilterTexts texts = {
        "event_filters",
        "event_name",
        "Received empty event filters to update",
        "Received event filter with empty event name for getting dictionary representation",
        "Received event filter with empty data for getting dictionary representation",
        "Received empty event filters to delete",
        "Received empty event name for getting event filters",
        "Received empty dictionary for getting event filter",
        7,
        5,
        6};
    // Returns a reference into the filter, so it stays valid only as long as the filter does.
    static const std::string& name(const MSREventFilter& filter) { return filter.eventName(); }
};

template <>
struct FilterKind<MSRPropertyFilter> {
    using Message = MSRPBPropertyFilter;
    // Same layout as the event kind; here the session-scoped, dynamic and sequence slots are 5, 3
    // and 4.
    static constexpr FilterTexts texts = {
        "property_filters",
        "property_name",
        "Received empty property filters to update",
        "Received property filter with empty property name for getting dictionary representation",
        "Received property filter with empty data for getting dictionary representation",
        "Received empty property filters to delete",
        "Received empty property name for getting property filters",
        "Received empty dictionary for getting property filter",
        5,
        3,
        4};
    static const std::string& name(const MSRPropertyFilter& filter) { return filter.propertyName(); }
};

template <typename Filter>
Expected<void> writeFilters(MSRDatabase& database, const std::vector<Filter>& filters) {
    using Kind = FilterKind<Filter>;
    // An empty list is a caller error (invalidArgument), while a malformed filter below is
    // reported as databaseFailure.
    if (filters.empty()) {
        return failure(MSRErrorCode::invalidArgument, Kind::texts.emptyList);
    }
    // Filters are checked and inserted one at a time, so when a later filter fails, the filters
    // before it have already been passed to insertDataType.
    for (const Filter& filter : filters) {
        if (Kind::name(filter).empty()) {
            return failure(MSRErrorCode::databaseFailure, Kind::texts.emptyName);
        }
        if (filter.data().empty()) {
            return failure(MSRErrorCode::databaseFailure, Kind::texts.emptyData);
        }
        // Only the session-scoped flag gets its own column, stored as 1 or 0; the dynamic and
        // sequence flags stay inside data and come back only by decoding it on read.
        const MSRRecord record = {{"audience_id", platform::Value(filter.audienceID())},
                                  {"filter_id", platform::Value(filter.filterID())},
                                  {std::string(Kind::texts.nameColumn), platform::Value(Kind::name(filter))},
                                  {"data", dataValue(filter.data())},
                                  {"session_scoped", platform::Value(filter.isSessionScoped() ? 1 : 0)}};
        // The insert's own error is returned unchanged and stops the loop.
        if (auto written = database.insertDataType(record, Kind::texts.table); !written) {
            return written;
        }
    }
    return {};
}

template <typename Filter>
Expected<std::vector<Filter>> readFilters(MSRDatabase& database, std::string_view name) {
    using Kind = FilterKind<Filter>;
    // An empty name is refused before any query runs.
    if (name.empty()) {
        return failure(MSRErrorCode::invalidArgument, Kind::texts.emptyQueryName);
    }
    // Selects the rows whose name column equals name and maps each one through the lambda below.
    return database.dataTypesFromTableWithName<Filter>(
        Kind::texts.table, Kind::texts.nameColumn, platform::Value(name), [](const MSRRecord& row) -> Expected<Filter> {
            // Columns are looked up by name; if any required column is missing, the row fails with
            // the kind's emptyRow text.
            const auto audienceID = integerColumn(row, "audience_id");
            const auto filterID = integerColumn(row, "filter_id");
            const std::string* filterName = textColumn(row, Kind::texts.nameColumn);
            const platform::Value::Data* data = dataColumn(row, "data");
            // Data past its cap (logged by the read) stays in the file and
            // reads like data that doesn't decode.
            static const platform::Value::Data kNoData;
            // Any data_length value, even 0, stands in for a withheld blob. Example: data is NULL
            // and data_length is 2000, so the row goes on with empty data; data is NULL and
            // data_length is absent, so the check below fails the row.
            if (data == nullptr && integerColumn(row, "data_length")) {
                data = &kNoData;
            }
            if (!audienceID || !filterID || filterName == nullptr || data == nullptr) {
                return failure(MSRErrorCode::databaseFailure, Kind::texts.emptyRow);
            }
            // Data that doesn't decode reads as a filter without flags.
            bool sessionScoped = false;
            bool dynamic = false;
            bool sequence = false;
            // initWithBuffer yields nothing for bytes that don't decode, and then all three flags
            // stay false.
            if (auto message = Kind::Message::initWithBuffer(*data)) {
                sessionScoped = NanoMessageGetBool(*message, Kind::texts.sessionScopedSlot);
                dynamic = NanoMessageGetBool(*message, Kind::texts.dynamicSlot);
                sequence = NanoMessageGetBool(*message, Kind::texts.sequenceSlot);
            }
            // The IDs are read as 64-bit integers and narrowed to int32 here.
            return Filter(static_cast<std::int32_t>(*audienceID), static_cast<std::int32_t>(*filterID), *filterName,
                          *data, sessionScoped, dynamic, sequence);
        });
}

template <typename Filter>
Expected<void> deleteFilters(MSRSqliteStore& store, const std::vector<Filter>& filters) {
    using Kind = FilterKind<Filter>;
    if (filters.empty()) {
        return failure(MSRErrorCode::invalidArgument, Kind::texts.emptyDeleteList);
    }
    // Example: filters (1,2) and (1,5) give "(audience_id=1 AND filter_id=2) OR (audience_id=1 AND
    // filter_id=5)".
    std::string condition;
    for (const Filter& filter : filters) {
        if (!condition.empty()) {
            condition += " OR ";
        }
        condition += "(audience_id=" + std::to_string(filter.audienceID()) +
                     " AND filter_id=" + std::to_string(filter.filterID()) + ")";
    }
    // The IDs are written into the condition text itself, so no parameters are bound.
    auto deleted = store.deleteRecordsFromTableWithName(Kind::texts.table, condition, {});
    if (!deleted) {
        return unexpected(deleted.error());
    }
    return {};
}

// Used by both the whole-table read and the per-audience read of filter results.
Expected<MSRFilterResult> filterResultFromRow(const MSRRecord& row) {
    const auto audienceID = integerColumn(row, "audience_id");
    if (row.empty() || !audienceID) {
        return failure(MSRErrorCode::databaseFailure, "Received empty dictionary for getting filter result");
    }
    // A missing or NULL results column becomes empty NanoBytes, which mirrors the write side
    // storing NULL for empty previous results.
    const platform::Value::Data* current = dataColumn(row, "current_results");
    const platform::Value::Data* previous = dataColumn(row, "previous_results");
    return MSRFilterResult(static_cast<std::int32_t>(*audienceID), current != nullptr ? *current : NanoBytes(),
                           previous != nullptr ? *previous : NanoBytes());
}

}  // namespace

// Both update methods forward to writeFilters, which picks the table and the texts from the
// element type.
Expected<void> MSRDatabase::updateEventFilters(const std::vector<MSREventFilter>& filters) {
    return writeFilters(*this, filters);
}

Expected<void> MSRDatabase::updatePropertyFilters(const std::vector<MSRPropertyFilter>& filters) {
    return writeFilters(*this, filters);
}

Expected<std::vector<MSREventFilter>> MSRDatabase::eventFiltersForEventName(std::string_view eventName) {
    return readFilters<MSREventFilter>(*this, eventName);
}

Expected<std::vector<MSRPropertyFilter>> MSRDatabase::propertyFiltersForPropertyName(std::string_view propertyName) {
    return readFilters<MSRPropertyFilter>(*this, propertyName);
}

// UNION drops duplicates, so an audience with filters in both tables appears once.
Expected<std::vector<std::int32_t>> MSRDatabase::allAudienceIDs() {
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {});
    if (!rows) {
        return unexpected(rows.error());
    }
    std::vector<std::int32_t> audienceIDs;
    audienceIDs.reserve(rows->size());
    for (const MSRRecord& row : *rows) {
        const auto audienceID = integerColumn(row, "audience_id");
        // A row without an integer audience_id fails the whole call; allSessionScopedFilters skips
        // such rows instead.
        if (!audienceID) {
            return failure(MSRErrorCode::invalidArgument, "Received nil audience ID for querying all audience IDs");
        }
        audienceIDs.push_back(static_cast<std::int32_t>(*audienceID));
    }
    return audienceIDs;
}

Expected<std::map<std::int32_t, std::vector<std::int32_t>>> MSRDatabase::allSessionScopedFilters() {
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION "
        "SELECT audience_id, filter_id FROM property_filters WHERE session_scoped = 1",
        {});
    if (!rows) {
        return unexpected(rows.error());
    }
    // Groups filter IDs by audience. UNION merges a pair only when the same (audience, filter) is
    // session-scoped in both tables.
    std::map<std::int32_t, std::vector<std::int32_t>> filters;
    for (const MSRRecord& row : *rows) {
        const auto audienceID = integerColumn(row, "audience_id");
        const auto filterID = integerColumn(row, "filter_id");
        if (audienceID && filterID) {
            filters[static_cast<std::int32_t>(*audienceID)].push_back(static_cast<std::int32_t>(*filterID));
        }
    }
    return filters;
}

Expected<bool> MSRDatabase::containsAudienceWithID(std::int32_t audienceID) {
    // The same ID is bound twice, once for each placeholder, and the query yields one flag for
    // both tables.
    return flagForQuery(*sqliteStore_,
                        "SELECT EXISTS (SELECT 1 FROM event_filters WHERE audience_id = ?) OR "
                        "EXISTS (SELECT 1 FROM property_filters WHERE audience_id = ?)",
                        {platform::Value(audienceID), platform::Value(audienceID)});
}

// Three outcomes. Example: audience 4 has session-scoped filters 2 and 9; filterIDBelow 5 gives
// {2}, filterIDBelow 1 gives an empty list, and an audience with no session-scoped filters gives
// nothing.
Expected<std::optional<std::vector<std::int32_t>>> MSRDatabase::sessionScopedFilterIDs(std::int32_t audienceID,
                                                                                       std::int64_t filterIDBelow) {
    // Each table's key (audience_id, filter_id) finds the audience's rows.
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT filter_id FROM event_filters WHERE audience_id = ? AND session_scoped = 1 AND filter_id >= 0 AND "
        "filter_id < ? UNION SELECT filter_id FROM property_filters WHERE audience_id = ? AND session_scoped = 1 AND "
        "filter_id >= 0 AND filter_id < ? ORDER BY filter_id",
        {platform::Value(audienceID), platform::Value(filterIDBelow), platform::Value(audienceID),
         platform::Value(filterIDBelow)});
    if (!rows) {
        return unexpected(rows.error());
    }
    std::vector<std::int32_t> filterIDs;
    filterIDs.reserve(rows->size());
    for (const MSRRecord& row : *rows) {
        if (const auto filterID = integerColumn(row, "filter_id")) {
            filterIDs.push_back(static_cast<std::int32_t>(*filterID));
        }
    }
    // The second query runs only on an empty result. It tells an audience with no session-scoped
    // filters (nothing) from one whose filters all fall outside [0, filterIDBelow) (an empty
    // list).
    if (filterIDs.empty()) {
        auto any = flagForQuery(*sqliteStore_,
                                "SELECT EXISTS (SELECT 1 FROM event_filters WHERE audience_id = ? AND session_scoped = "
                                "1) OR EXISTS (SELECT 1 FROM property_filters WHERE audience_id = ? AND "
                                "session_scoped = 1)",
                                {platform::Value(audienceID), platform::Value(audienceID)});
        if (!any) {
            return unexpected(any.error());
        }
        if (!*any) {
            return std::optional<std::vector<std::int32_t>>();
        }
    }
    return std::optional<std::vector<std::int32_t>>(std::move(filterIDs));
}

Expected<void> MSRDatabase::deleteEventFilters(const std::vector<MSREventFilter>& filters) {
    return deleteFilters(*sqliteStore_, filters);
}

Expected<void> MSRDatabase::deletePropertyFilters(const std::vector<MSRPropertyFilter>& filters) {
    return deleteFilters(*sqliteStore_, filters);
}

// Clears the whole table regardless of audience; the rows in kFilterValuesTable are not touched.
Expected<void> MSRDatabase::deleteAllEventFilters() {
    return sqliteStore_->deleteAllRecordsFromTableWithName(kEventFiltersTable);
}

Expected<void> MSRDatabase::deleteAllPropertyFilters() {
    return sqliteStore_->deleteAllRecordsFromTableWithName(kPropertyFiltersTable);
}

// ---- Filter results

Expected<void> MSRDatabase::updateFilterResults(const std::vector<MSRFilterResult>& results) {
    // Current results must be nonempty, and empty previous results are stored as NULL. As with the
    // filter writes, results are inserted one by one, and a failure stops at that result.
    if (results.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty filter results to update");
    }
    for (const MSRFilterResult& result : results) {
        if (result.currentResults().empty()) {
            return failure(MSRErrorCode::databaseFailure,
                           "Received filter result with empty data for getting dictionary representation");
        }
        const MSRRecord record = {
            {"audience_id", platform::Value(result.audienceID())},
            {"current_results", dataValue(result.currentResults())},
            {"previous_results",
             result.previousResults().empty() ? platform::Value() : dataValue(result.previousResults())}};
        if (auto written = insertDataType(record, kFilterValuesTable); !written) {
            return written;
        }
    }
    return {};
}

Expected<std::map<std::int32_t, MSRFilterResult>> MSRDatabase::allFilterResults() {
    auto results = allDataTypesFromTableWithName<MSRFilterResult>(kFilterValuesTable, -1, filterResultFromRow);
    if (!results) {
        return unexpected(results.error());
    }
    // If several rows share an audience, insert_or_assign keeps the last one read.
    std::map<std::int32_t, MSRFilterResult> byAudience;
    for (MSRFilterResult& result : *results) {
        const std::int32_t audienceID = result.audienceID();
        byAudience.insert_or_assign(audienceID, std::move(result));
    }
    return byAudience;
}

Expected<std::optional<MSRFilterResult>> MSRDatabase::filterResultForAudienceID(std::int32_t audienceID) {
    auto found = dataTypesFromTableWithName<MSRFilterResult>(kFilterValuesTable, "audience_id",
                                                             platform::Value(audienceID), filterResultFromRow);
    if (!found) {
        return unexpected(found.error());
    }
    // No row gives an empty optional; if there are several rows, the first one is returned.
    if (found->empty()) {
        return std::optional<MSRFilterResult>();
    }
    return std::optional<MSRFilterResult>(std::move(found->front()));
}

Expected<void> MSRDatabase::deleteFilterResults(const std::vector<MSRFilterResult>& results) {
    if (results.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty filter results to delete");
    }
    // Example: results for audiences 7, 3 and 7 give the set {3, 7}, the list "3,7" and the
    // condition audience_id IN (3,7).
    std::set<std::int32_t> audienceIDs;
    for (const MSRFilterResult& result : results) {
        audienceIDs.insert(result.audienceID());
    }
    std::string list;
    for (const std::int32_t audienceID : audienceIDs) {
        list += (list.empty() ? "" : ",") + std::to_string(audienceID);
    }
    auto deleted =
        sqliteStore_->deleteRecordsFromTableWithName(kFilterValuesTable, "audience_id IN (" + list + ")", {});
    if (!deleted) {
        return unexpected(deleted.error());
    }
    return {};
}

}  // namespace kit::measurement
