/*
 * Persists conditional user properties in one table keyed by name: a write is an upsert, and every
 * read goes through one row parser. Each row holds the value, the timing fields, an optional
 * trigger event name and up to three optional encoded events. All reads funnel through
 * conditionalUserPropertiesWithCondition, which appends a caller-built WHERE clause to the table's
 * row columns. The timed-out, expired, triggered and prefix queries only build that clause and its
 * parameters, binding the current time where they need it. An inactive property waits for its
 * trigger event until its trigger timeout passes, and an active one lives until its time to live
 * passes.
 */
#include "kit/measurement/support/MSRDatabase.h"

#include "DatabaseSupport.h"

// Conditional user properties: stored inactive or active, and the three
// time queries that find those timed out, expired or triggered.
namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

// An optional stored event; nothing when the column is NULL.
Expected<std::optional<MSREvent>> optionalEvent(const MSRRecord& row, std::string_view name) {
    // A present column that fails to decode fails the whole property; only a missing column is
    // taken as no event.
    const platform::Value* stored = column(row, name);
    if (stored == nullptr) {
        return std::optional<MSREvent>();
    }
    auto event = eventFromStoredData(stored);
    if (!event) {
        return unexpected(event.error());
    }
    return std::optional<MSREvent>(std::move(*event));
}

// Missing text columns become empty strings and missing numbers become 0, so a sparse row still
// parses; only a stored event that fails to decode makes the parse fail.
Expected<MSRConditionalUserProperty> propertyFromRow(const MSRRecord& row) {
    MSRConditionalUserProperty property;
    const std::string* name = textColumn(row, "name");
    const std::string* origin = textColumn(row, "origin");
    property.name = name != nullptr ? *name : std::string();
    property.origin = origin != nullptr ? *origin : std::string();
    // value stays unset when the column is absent.
    if (const platform::Value* stored = column(row, "value")) {
        property.value = MSRValue::valueFromObject(*stored);
    }
    property.triggerTimeout = doubleColumn(row, "trigger_timeout").value_or(0);
    property.timeToLive = doubleColumn(row, "time_to_live").value_or(0);
    if (const std::string* trigger = textColumn(row, "trigger_event_name")) {
        property.triggerEventName = *trigger;
    }
    // The pairs point each event column at its optional member, so one loop fills all three.
    for (auto [columnName, slot] :
         {std::pair{"triggered_event", &property.triggeredEvent}, std::pair{"timed_out_event", &property.timedOutEvent},
          std::pair{"expired_event", &property.expiredEvent}}) {
        auto event = optionalEvent(row, columnName);
        if (!event) {
            return unexpected(event.error());
        }
        *slot = std::move(*event);
    }
    // active is stored as 1 or 0, and any nonzero integer reads as true.
    property.active = integerColumn(row, "active").value_or(0) != 0;
    property.creationTimestamp = doubleColumn(row, "creation_timestamp").value_or(0);
    property.triggeredTimestamp = doubleColumn(row, "triggered_timestamp").value_or(0);
    return property;
}

}  // namespace

Expected<void> MSRDatabase::updateConditionalUserProperty(const MSRConditionalUserProperty& property) {
    // Name, origin and value are required, and the name is also the upsert key.
    if (property.name.empty()) {
        return failure(MSRErrorCode::databaseFailure,
                       "Received conditional user property with empty name for getting dictionary representation");
    }
    if (property.origin.empty()) {
        return failure(MSRErrorCode::databaseFailure,
                       "Received conditional user property with empty origin for getting dictionary representation");
    }
    if (!property.value) {
        return failure(MSRErrorCode::databaseFailure,
                       "Received conditional user property with nil value for getting dictionary representation");
    }
    MSRRecord record = {{"name", platform::Value(property.name)},
                        {"origin", platform::Value(property.origin)},
                        {"value", storedValue(*property.value)},
                        {"creation_timestamp", platform::Value(property.creationTimestamp)},
                        {"active", platform::Value(property.active ? 1 : 0)},
                        {"trigger_timeout", platform::Value(property.triggerTimeout)},
                        {"triggered_timestamp", platform::Value(property.triggeredTimestamp)},
                        {"time_to_live", platform::Value(property.timeToLive)}};
    // Optional fields are added to the record only when set, so an unset one contributes no
    // column.
    if (!property.triggerEventName.empty()) {
        record.emplace("trigger_event_name", platform::Value(property.triggerEventName));
    }
    for (auto [columnName, event] :
         {std::pair{"triggered_event", &property.triggeredEvent}, std::pair{"timed_out_event", &property.timedOutEvent},
          std::pair{"expired_event", &property.expiredEvent}}) {
        if (!*event) {
            continue;
        }
        const auto data = storedEventData(**event);
        if (!data) {
            return failure(MSRErrorCode::databaseFailure, "Failed to encode conditional user property event");
        }
        record.emplace(columnName, dataValue(*data));
    }
    // Updates the row with this name or inserts a new one, with kConditionalPropertiesLimit passed
    // to the helper.
    return upsertDataType(record, kConditionalPropertiesTable, "name", platform::Value(property.name),
                          kConditionalPropertiesLimit);
}

Expected<std::optional<MSRConditionalUserProperty>> MSRDatabase::conditionalUserPropertyWithName(
    std::string_view name) {
    auto found = dataTypesFromTableWithName<MSRConditionalUserProperty>(kConditionalPropertiesTable, "name",
                                                                        platform::Value(name), propertyFromRow);
    if (!found) {
        return unexpected(found.error());
    }
    // The first matching row wins; no match gives an empty optional.
    if (found->empty()) {
        return std::optional<MSRConditionalUserProperty>();
    }
    return std::optional<MSRConditionalUserProperty>(std::move(found->front()));
}

Expected<void> MSRDatabase::deleteConditionalUserPropertyWithName(std::string_view name) {
    return sqliteStore_->deleteRecordFromTableWithName(kConditionalPropertiesTable, "name", platform::Value(name));
}

Expected<bool> MSRDatabase::isConditionalUserPropertyTableEmpty() {
    // NOT EXISTS gives true when the table has no rows.
    return flagForQuery(*sqliteStore_, "SELECT NOT EXISTS (SELECT 1 FROM conditional_properties LIMIT 1)", {});
}

Expected<std::vector<MSRConditionalUserProperty>> MSRDatabase::conditionalUserPropertiesWithCondition(
    std::string_view condition, const MSRParameterValues& parameterValues) {
    if (condition.empty()) {
        return failure(MSRErrorCode::invalidArgument,
                       "Received empty condition for querying a conditional user property");
    }
    // The condition is spliced into the SQL text, and its ? placeholders take parameterValues in
    // order.
    auto rows =
        sqliteStore_->recordsForQuery("SELECT " + rowColumns(kConditionalPropertiesTable) + " FROM " +
                                          std::string(kConditionalPropertiesTable) + " WHERE " + std::string(condition),
                                      parameterValues);
    if (!rows) {
        return unexpected(rows.error());
    }
    logOverCapValues(*rows, kConditionalPropertiesTable);
    std::vector<MSRConditionalUserProperty> properties;
    properties.reserve(rows->size());
    // If any row fails to parse, the whole list fails.
    for (const MSRRecord& row : *rows) {
        auto property = propertyFromRow(row);
        if (!property) {
            return unexpected(property.error());
        }
        properties.push_back(std::move(*property));
    }
    return properties;
}

Expected<std::vector<MSRConditionalUserProperty>> MSRDatabase::timedOutConditionalUserPropertiesWithError() {
    // Example: creation 100, timeout 60, now 170 gives |170 - 100| = 70 > 60, so the property has
    // timed out. Because of abs, a creation time far in the future also qualifies.
    return conditionalUserPropertiesWithCondition("active=0 and abs(? - creation_timestamp) > trigger_timeout",
                                                  {platform::Value(now())});
}

Expected<std::vector<MSRConditionalUserProperty>> MSRDatabase::expiredConditionalUserPropertiesWithError() {
    // Active properties whose time since triggering exceeds their time to live; for example,
    // triggered at 50 with a time to live of 30 expires once now passes 80.
    return conditionalUserPropertiesWithCondition("active=1 and abs(? - triggered_timestamp) > time_to_live",
                                                  {platform::Value(now())});
}

Expected<std::vector<MSRConditionalUserProperty>> MSRDatabase::triggeredConditionalUserPropertiesWithEventName(
    std::string_view eventName) {
    if (eventName.empty()) {
        return failure(MSRErrorCode::invalidArgument,
                       "Received nil/empty event name for querying triggered conditional user properties");
    }
    // The complement of the timed-out query for one event: still inactive, the named trigger, and
    // within the timeout. The event name is bound before the time, matching the placeholder order.
    return conditionalUserPropertiesWithCondition(
        "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
        {platform::Value(eventName), platform::Value(now())});
}

Expected<std::vector<MSRConditionalUserProperty>> MSRDatabase::conditionalUserPropertiesWithPrefix(
    std::string_view namePrefix, std::string_view origin) {
    std::vector<std::string> conditions;
    MSRParameterValues parameters;
    // Parameters are pushed in the same order as the conditions, so each ? lines up with its
    // value.
    if (!origin.empty()) {
        conditions.emplace_back("origin LIKE ?");
        parameters.emplace_back(origin);
    }
    if (!namePrefix.empty()) {
        // || '%' appends a wildcard in SQL, so the name becomes a prefix match: "abc" matches
        // "abcd".
        conditions.emplace_back("name LIKE ? || '%'");
        parameters.emplace_back(namePrefix);
    }
    // With neither filter given, the always-true condition returns every row.
    if (conditions.empty()) {
        return conditionalUserPropertiesWithCondition("1 == 1", {});
    }
    // Example: origin "app" and prefix "abc" give "origin LIKE ? AND name LIKE ? || '%'" with the
    // parameters ["app", "abc"].
    std::string condition = conditions.front();
    for (std::size_t index = 1; index < conditions.size(); ++index) {
        condition += " AND " + conditions[index];
    }
    return conditionalUserPropertiesWithCondition(condition, parameters);
}

}  // namespace kit::measurement
