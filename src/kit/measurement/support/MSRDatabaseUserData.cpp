/*
 * Stores and reads user attributes, the main event of complex events, and purchase and
 * subscription keys in SQLite, through sqliteStore_ and the shared MSRDatabase row helpers. Reads
 * turn rows into MSRUserAttribute or MSREvent values with userAttributeFromRow or
 * eventFromStoredData. Writes build an MSRRecord keyed by column name and pass it to the upsert or
 * insert helpers. Purchase fingerprints and subscription IDs share one check-then-insert routine
 * driven by a KeyTable. Only the purchase table is trimmed when a key is inserted; subscriptions
 * are trimmed by a separate call to deleteSubscriptionsOverLimit.
 */
#include "kit/measurement/support/MSRDatabase.h"

#include "kit/measurement/messages/InternalNames.h"

#include "DatabaseSupport.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSRUtilities.h"

// User attributes, the main events of complex events, and the keys that
// count each purchase and subscription once.
namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

// Converts one user_attributes row into an attribute. A missing origin or name becomes an empty
// string and a missing set_timestamp becomes 0. The value column must decode through
// MSRValue::valueFromObject, and the result must still pass MSRUserAttribute::initWithOrigin's
// name and value checks, or the row is reported as invalidState.
Expected<MSRUserAttribute> userAttributeFromRow(const MSRRecord& row) {
    if (row.empty()) {
        return failure(MSRErrorCode::databaseFailure, "Received empty dictionary for getting user property");
    }
    const platform::Value* stored = column(row, "value");
    auto value = stored != nullptr ? MSRValue::valueFromObject(*stored) : std::nullopt;
    if (!value) {
        return failure(MSRErrorCode::invalidState, "Failed to read the stored user property value");
    }
    const std::string* origin = textColumn(row, "origin");
    const std::string* name = textColumn(row, "name");
    auto attribute = MSRUserAttribute::initWithOrigin(origin != nullptr ? *origin : std::string_view(),
                                                      name != nullptr ? *name : std::string_view(), std::move(*value),
                                                      doubleColumn(row, "set_timestamp").value_or(0));
    if (!attribute) {
        return failure(MSRErrorCode::invalidState, "Failed to initialize user property from dictionary");
    }
    return std::move(*attribute);
}

// A name counts as public only when it passes all three tests: it lacks the internal prefix, has
// no reserved prefix, and is not a key of the internal user property name map.
bool isPublicUserAttributeName(std::string_view name) {
    return !name.starts_with(internal_names::kInternalPrefix) && !MSRDataTypeValidator::hasReservedPrefixes(name) &&
           !MSRInternalUserPropertyNameMap().contains(name);
}

}  // namespace

// ---- User attributes

Expected<std::int64_t> MSRDatabase::publicUserAttributeCount() {
    // The ESCAPE '!' makes '_' a literal underscore rather than the single-character wildcard. So
    // "_ltv_a" is excluded and "score" is counted. This SQL test is narrower than
    // isPublicUserAttributeName.
    return countForQuery(*sqliteStore_, "SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'",
                         {});
}

Expected<std::int64_t> MSRDatabase::userAttributeCountForOrigin(std::string_view origin) {
    // The origin is checked before the query, so an empty origin never reaches SQLite and gives
    // invalidArgument rather than a count of 0.
    if (origin.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty user property origin for count query");
    }
    return countForQuery(*sqliteStore_, "SELECT count(1) FROM user_attributes WHERE origin = ?",
                         {platform::Value(origin)});
}

Expected<bool> MSRDatabase::containsUserAttributeWithName(std::string_view name) {
    if (name.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty user property name for exists query");
    }
    // EXISTS yields 0 or 1 for any number of matches. LIMIT 1 stops the inner scan at the first
    // match.
    return flagForQuery(*sqliteStore_, "SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)",
                        {platform::Value(name)});
}

Expected<std::optional<MSRUserAttribute>> MSRDatabase::userAttributeWithName(std::string_view name) {
    // The name is not checked for empty here. A miss is not an error: an empty result maps to an
    // empty optional, and only the first matching row is returned.
    auto found = dataTypesFromTableWithName<MSRUserAttribute>(kUserAttributesTable, "name", platform::Value(name),
                                                              userAttributeFromRow);
    if (!found) {
        return unexpected(found.error());
    }
    if (found->empty()) {
        return std::optional<MSRUserAttribute>();
    }
    return std::optional<MSRUserAttribute>(std::move(found->front()));
}

Expected<std::vector<MSRUserAttribute>> MSRDatabase::allLifetimeValueUserAttributes() {
    // Matches names that literally begin with "_ltv_"; without the '!' escape each '_' would match
    // any character. Results are ordered newest set_timestamp first.
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT " + rowColumns(kUserAttributesTable) +
            " FROM user_attributes WHERE name LIKE '!_ltv!_%' ESCAPE '!' ORDER BY set_timestamp DESC",
        {});
    if (!rows) {
        return unexpected(rows.error());
    }
    // Over-cap values are logged from the raw rows before conversion, so they are reported even if
    // a later row fails.
    logOverCapValues(*rows, kUserAttributesTable);
    std::vector<MSRUserAttribute> attributes;
    attributes.reserve(rows->size());
    for (const MSRRecord& row : *rows) {
        auto attribute = userAttributeFromRow(row);
        if (!attribute) {
            // One unreadable row fails the whole call, and attributes already converted are
            // discarded.
            return unexpected(attribute.error());
        }
        attributes.push_back(std::move(*attribute));
    }
    return attributes;
}

Expected<std::vector<MSRUserAttribute>> MSRDatabase::userAttributesIncludingInternal(bool includingInternal) {
    auto attributes = allDataTypesFromTableWithName<MSRUserAttribute>(kUserAttributesTable, kUserAttributesLimit,
                                                                      userAttributeFromRow);
    // Errors and the unfiltered list pass straight through. Filtering happens only after the
    // store's kUserAttributesLimit cap, so fewer than that many public names may come back.
    if (!attributes || includingInternal) {
        return attributes;
    }
    std::erase_if(*attributes,
                  [](const MSRUserAttribute& attribute) { return !isPublicUserAttributeName(attribute.name()); });
    return attributes;
}

Expected<void> MSRDatabase::updateUserAttribute(const MSRUserAttribute& attribute) {
    // An empty origin is reported as databaseFailure, while an empty name below is
    // invalidArgument.
    if (attribute.origin().empty()) {
        return failure(MSRErrorCode::databaseFailure,
                       "Received user property with empty origin for getting dictionary representation");
    }
    if (attribute.name().empty()) {
        return failure(MSRErrorCode::invalidArgument,
                       "Received user property with empty name for getting dictionary representation");
    }
    // Only an empty string value is refused. Numeric values and non-empty strings go on to
    // storage.
    if (const std::string* text = attribute.value().stringValue(); text != nullptr && text->empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty string value for user property");
    }
    const MSRRecord record = {{"origin", platform::Value(attribute.origin())},
                              {"name", platform::Value(attribute.name())},
                              {"value", storedValue(attribute.value())},
                              {"set_timestamp", platform::Value(attribute.lastSetTimestamp())}};
    // Upserting on "name" keeps at most one row per attribute name. kUserAttributesLimit is passed
    // along so the helper can cap the table.
    return upsertDataType(record, kUserAttributesTable, "name", platform::Value(attribute.name()),
                          kUserAttributesLimit);
}

Expected<void> MSRDatabase::deleteUserAttributeWithName(std::string_view name) {
    return sqliteStore_->deleteRecordFromTableWithName(kUserAttributesTable, "name", platform::Value(name));
}

// ---- Complex events

Expected<void> MSRDatabase::updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID,
                                                                               std::int64_t childEventCount,
                                                                               const MSREvent& mainEvent) {
    // The event is serialized to a blob first. If serialization fails, nothing is written.
    const auto data = storedEventData(mainEvent);
    if (!data) {
        return failure(MSRErrorCode::invalidArgument, "Cannot create the main event blob");
    }
    const MSRRecord record = {{"main_event", dataValue(*data)},
                              {"event_id", platform::Value(eventID)},
                              {"children_to_process", platform::Value(childEventCount)}};
    // This is a plain insert rather than an upsert keyed on event_id, so it does not replace an
    // existing row for the same event.
    return insertDataType(record, kMainEventParamsTable);
}

Expected<std::optional<MSRComplexEvent>> MSRDatabase::mainEventAndChildCountPairWithEventID(std::int64_t eventID) {
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT " + rowColumns(kMainEventParamsTable) + " FROM main_event_params WHERE event_id=? LIMIT 1",
        {platform::Value(eventID)});
    if (!rows) {
        return unexpected(rows.error());
    }
    logOverCapValues(*rows, kMainEventParamsTable);
    // No stored row is a normal empty result, not an error.
    if (rows->empty()) {
        return std::optional<MSRComplexEvent>();
    }
    const MSRRecord& row = rows->front();
    auto event = eventFromStoredData(column(row, "main_event"));
    if (!event) {
        // A row exists but its blob does not decode into an event, so this is reported as a
        // database failure rather than an absent value.
        return failure(MSRErrorCode::databaseFailure, "Main event blob is nil in database");
    }
    const auto childCount = integerColumn(row, "children_to_process");
    if (!childCount) {
        return failure(MSRErrorCode::databaseFailure, "Complex event does not have children count in database");
    }
    return std::optional<MSRComplexEvent>(MSRComplexEvent{std::move(*event), *childCount});
}

Expected<void> MSRDatabase::deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID) {
    // Deletes every row with this event_id. The store's result value is discarded and only success
    // or failure is returned.
    auto deleted =
        sqliteStore_->deleteRecordsFromTableWithName(kMainEventParamsTable, "event_id=?", {platform::Value(eventID)});
    if (!deleted) {
        return unexpected(deleted.error());
    }
    return {};
}

// ---- Purchases and subscriptions

namespace {

// Describes one de-duplication table for insertKeyUnlessPresent: the table, its key column, the
// exists query, and an optional delete condition.
struct KeyTable {
    std::string_view table;
    std::string_view column;
    std::string_view existsQuery;
    // Keeps the newest keys; empty for none.
    std::string_view trimCondition;
};

// The trim condition skips the newest rows by rowid (OFFSET ?) and, because LIMIT -1 means no
// limit in SQLite, selects every older row for deletion.
constexpr KeyTable kPurchaseKeys = {
    "purchase_transactions", "fingerprint",
    "SELECT EXISTS (SELECT 1 FROM purchase_transactions WHERE fingerprint = ? LIMIT 1)",
    "rowid IN (SELECT rowid FROM purchase_transactions ORDER BY rowid DESC LIMIT -1 OFFSET ?)"};
// No trim condition, so inserting a subscription ID never deletes anything; trimming is left to
// deleteSubscriptionsOverLimit.
constexpr KeyTable kSubscriptionKeys = {"subscriptions",
                                        "subscription_id",
                                        "SELECT EXISTS (SELECT 1 FROM subscriptions WHERE subscription_id = ? LIMIT 1)",
                                        {}};
constexpr std::string_view kSubscriptionTrimCondition =
    "rowid IN (SELECT rowid FROM subscriptions ORDER BY rowid DESC LIMIT -1 OFFSET ?)";

// Returns true only when the key was newly stored. An empty key, or a key already present, returns
// false; an empty key does so without touching the database.
Expected<bool> insertKeyUnlessPresent(MSRDatabase& database, const KeyTable& keys, std::string_view key) {
    if (key.empty()) {
        return false;
    }
    MSRSqliteStore& store = database.sqliteStore();
    auto exists = flagForQuery(store, keys.existsQuery, {platform::Value(key)});
    if (!exists) {
        return unexpected(exists.error());
    }
    if (*exists) {
        return false;
    }
    if (auto inserted = database.insertNewDataType({{std::string(keys.column), platform::Value(key)}}, keys.table);
        !inserted) {
        return unexpected(inserted.error());
    }
    // Trimming runs after the insert, so the new row counts among the kPurchaseKeysKept newest
    // rows and is kept.
    if (!keys.trimCondition.empty()) {
        auto trimmed =
            store.deleteRecordsFromTableWithName(keys.table, keys.trimCondition, {platform::Value(kPurchaseKeysKept)});
        if (!trimmed) {
            return unexpected(trimmed.error());
        }
    }
    return true;
}

}  // namespace

Expected<bool> MSRDatabase::insertIfNotDuplicatePurchaseFingerprint(std::string_view fingerprint) {
    return insertKeyUnlessPresent(*this, kPurchaseKeys, fingerprint);
}

Expected<bool> MSRDatabase::insertIfNotDuplicateSubscriptionID(std::string_view subscriptionID) {
    return insertKeyUnlessPresent(*this, kSubscriptionKeys, subscriptionID);
}

Expected<std::int64_t> MSRDatabase::deleteSubscriptionsOverLimit() {
    // Keeps the newest kSubscriptionKeysKept subscription rows by rowid and deletes the rest,
    // returning the store's result.
    return sqliteStore_->deleteRecordsFromTableWithName(kSubscriptionsTable, kSubscriptionTrimCondition,
                                                        {platform::Value(kSubscriptionKeysKept)});
}

}  // namespace kit::measurement
