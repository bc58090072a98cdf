// The operations on the measurement database's rows: limits, keys, times
// on a test clock, and what stored data reads back as.

#include "DatabaseTestSupport.h"

#include <sqlite3.h>

namespace kit::measurement {
namespace {

using testing::DatabaseTest;
using testing::expectFailure;
using testing::kTestNow;
using testing::makeEvent;

// Fixture for the table tests: SetUp opens a fresh MSRDatabase into database_ for every test, and
// the helpers build user attributes and conditional properties timed against kTestNow, or reduce a
// property listing to its sorted names.
class DatabaseTablesTest : public DatabaseTest {
protected:
    // The test stops at the ASSERT if open() yields nothing, so every later use of database_ in a
    // test can dereference it.
    void SetUp() override {
        database_ = open();
        ASSERT_TRUE(database_);
    }

    // Builds an attribute with origin "app" through initWithOrigin; its set time defaults to
    // kTestNow. A failed build is reported with the name as context.
    MSRUserAttribute attribute(std::string_view name, MSRValue value, double setAt = kTestNow) {
        auto made = MSRUserAttribute::initWithOrigin("app", name, std::move(value), setAt);
        EXPECT_TRUE(made) << name;
        return std::move(*made);
    }

    // Times are given as ages rather than moments: createdAgo and triggeredAgo are subtracted from
    // kTestNow, while triggerTimeout and timeToLive are stored as passed. For example,
    // property("x", true, 100, 60, 10, 5) is created at kTestNow - 100 and triggered at kTestNow -
    // 10. The origin is always "app" and the value is always "gold".
    MSRConditionalUserProperty property(std::string name, bool active, double createdAgo, double triggerTimeout,
                                        double triggeredAgo, double timeToLive, std::string trigger = "level_up") {
        MSRConditionalUserProperty made;
        made.name = std::move(name);
        made.origin = "app";
        made.value = MSRValue::initWithString("gold");
        made.triggerEventName = std::move(trigger);
        made.active = active;
        made.creationTimestamp = kTestNow - createdAgo;
        made.triggerTimeout = triggerTimeout;
        made.triggeredTimestamp = kTestNow - triggeredAgo;
        made.timeToLive = timeToLive;
        return made;
    }

    // Sorting makes the expectations independent of the row order the database returns. A failed
    // listing is reported with its error text before its value is read.
    std::vector<std::string> names(const platform::Expected<std::vector<MSRConditionalUserProperty>>& properties) {
        EXPECT_TRUE(properties) << (properties ? "" : properties.error().what());
        std::vector<std::string> result;
        for (const auto& property : properties.value()) {
            result.push_back(property.name);
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // Owned by the fixture and replaced in every SetUp, so no test sees another test's rows.
    std::unique_ptr<MSRDatabase> database_;
};

// ---- Full tables

TEST_F(DatabaseTablesTest, AFullTableRefusesOnlyNewKeys) {
    // Each case pairs a table with a writer that stores the i-th distinct key in it, so one loop
    // checks the same 1000-row limit on three tables.
    struct Case {
        const char* table;
        std::function<platform::Expected<void>(MSRDatabase&, int)> write;
    };
    const Case cases[] = {
        {"user_attributes",
         [this](MSRDatabase& d, int i) {
             return d.updateUserAttribute(attribute("p" + std::to_string(i), MSRValue::initWithInt64(i)));
         }},
        {"events",
         [](MSRDatabase& d, int i) {
             return d.updateEventAggregates(
                 *MSREventAggregates::initWithName("e" + std::to_string(i), i, 0, 0, kTestNow));
         }},
        {"conditional_properties",
         [this](MSRDatabase& d, int i) {
             return d.updateConditionalUserProperty(property("c" + std::to_string(i), false, 0, 60, 0, 60));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // All 1000 rows go in one transaction. The block returns false on the first failed write,
        // which fails performTransaction and stops the test at the ASSERT.
        ASSERT_TRUE(database_->performTransaction([&] {
            for (int i = 0; i < 1000; ++i) {
                if (!c.write(*database_, i)) {
                    return false;
                }
            }
            return true;
        }));
        // Key 1000 is new and the table already holds 1000 rows, so this write is refused with
        // code 2.
        expectFailure(c.write(*database_, 1000), 2, "Failed to insert data type. Table is full");
        // Key 999 already has a row, so this write only updates it and is accepted even though the
        // table is full.
        EXPECT_TRUE(c.write(*database_, 999));
        // The count stays at 1000: neither the refused write nor the update added a row. The
        // sqlite3 helper returns each result row as a line of text, hence the trailing newline.
        EXPECT_EQ(sqlite3(std::string("SELECT count(*) FROM ") + c.table), "1000\n");
    }
}

// The generic readers refuse a read with no block to convert its rows,
// judging the other arguments of a read by column first.
TEST_F(DatabaseTablesTest, TheGenericReadersRefuseAnEmptyBlock) {
    // One stored row means the by-column reads for "e" below have a match, and the "absent" case
    // does not.
    ASSERT_TRUE(database_->updateEventAggregates(*MSREventAggregates::initWithName("e", 1, 0, 0, kTestNow)));
    // A default-constructed block holds nothing to convert rows with; this is the empty block
    // every read here must refuse.
    const MSRDataTypeBlock<MSREventAggregates> none;
    expectFailure(database_->allDataTypesFromTableWithName<MSREventAggregates>("events", 10, none), 1,
                  "Received nil block to get all data types");
    struct Case {
        const char* table;
        const char* column;
        platform::Value value;
        int code;
        const char* text;
    };
    // The first two cases pass every argument check and fail only on the block, with code 2,
    // whether or not a row matches. The other three carry an empty table name, an empty column
    // name or a null value, and fail with code 1 before the block is considered.
    const Case cases[] = {
        {"events", "name", platform::Value("e"), 2, "Received nil block to create data type from table"},
        {"events", "name", platform::Value("absent"), 2, "Received nil block to create data type from table"},
        {"", "name", platform::Value("e"), 1, "Received empty table name to create data type from table"},
        {"events", "", platform::Value("e"), 1, "Received empty column name to create data type from table"},
        {"events", "name", platform::Value(), 1, "Received nil column value to create data type from table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectFailure(database_->dataTypesFromTableWithName<MSREventAggregates>(c.table, c.column, c.value, none),
                      c.code, c.text);
    }
}

// Purchase keys are capped at 1000 rows by evicting the oldest key, unlike the full tables above,
// which refuse new keys.
TEST_F(DatabaseTablesTest, TheThousandAndFirstPurchaseKeyPushesOutTheOldest) {
    // valueOr(false) treats both an error and a reported duplicate as a failed fill.
    ASSERT_TRUE(database_->performTransaction([&] {
        for (int i = 0; i < 1000; ++i) {
            if (!database_->insertIfNotDuplicatePurchaseFingerprint("order-" + std::to_string(i)).valueOr(false)) {
                return false;
            }
        }
        return true;
    }));
    // The 1001st distinct key is accepted, and room is made by removing the oldest key, "order-0".
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("order-1000").value(), true);
    // min(fingerprint = 'order-0') is 0 only when no row equals order-0. This checks that the
    // count stayed at 1000 and that order-0 is the row that left.
    EXPECT_EQ(sqlite3("SELECT count(*), min(fingerprint = 'order-0') FROM purchase_transactions"), "1000|0\n");
    // Inserting the same key a second time is answered false, meaning it is a duplicate.
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("order-1000").value(), false);
    // Because order-0 was pushed out, it is accepted as new again.
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("order-0").value(), true);
    // An empty key is answered false rather than being stored.
    EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("").value(), false);

    // Subscriptions are trimmed only when asked.
    ASSERT_TRUE(database_->performTransaction([&] {
        // 1003 IDs are inserted. None are removed during insertion, since trimming happens only
        // through deleteSubscriptionsOverLimit.
        for (int i = 0; i < 1003; ++i) {
            if (!database_->insertIfNotDuplicateSubscriptionID("sub-" + std::to_string(i)).valueOr(false)) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("sub-5").value(), false);
    // The trim reports how many rows it removed: 3, the excess over 1000.
    EXPECT_EQ(database_->deleteSubscriptionsOverLimit().value(), 3);
    // LIKE 'sub-_' matches only the one-digit IDs sub-0 to sub-9. Because sub-3 is now the
    // smallest, the three removed rows were sub-0, sub-1 and sub-2.
    EXPECT_EQ(sqlite3("SELECT min(subscription_id) FROM subscriptions WHERE subscription_id LIKE 'sub-_'"), "sub-3\n");
}

// Failures of internal steps must reach the caller instead of being swallowed. Triggers that raise
// an error stand in for those failures.
TEST_F(DatabaseTablesTest, AStepThatFailsFailsItsOperation) {
    // A trigger stands in for the disk refusing the step that follows the
    // write; the kit's connection runs none unless turned on, as here.
    ASSERT_EQ(sqlite3_db_config(database_->sqliteStore().sqliteHandle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr),
              SQLITE_OK);
    // The trigger aborts any DELETE on purchase_transactions; an empty result means the statement
    // produced no output.
    ASSERT_EQ(sqlite3("CREATE TRIGGER refuse DELETE ON purchase_transactions BEGIN SELECT RAISE(ABORT, 'refused'); "
                      "END;"),
              "");
    // The first 1000 inserts need no delete, so they succeed despite the trigger.
    ASSERT_TRUE(database_->performTransaction([&] {
        for (int i = 0; i < 1000; ++i) {
            if (!database_->insertIfNotDuplicatePurchaseFingerprint("order-" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }));
    // The 1001st key needs the oldest row deleted; the trigger aborts that delete, so the insert
    // as a whole fails with code 3 instead of reporting success.
    const auto trimmed = database_->insertIfNotDuplicatePurchaseFingerprint("order-1000");
    ASSERT_FALSE(trimmed);
    EXPECT_EQ(trimmed.error().code(), 3);

    // The stale sweep failing fails the bundle insert and is not recorded.
    ASSERT_EQ(sqlite3("CREATE TRIGGER refuseStale DELETE ON raw_events BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    // This raw event is 90 days (90 * 86400 seconds) before kTestNow, so the sweep that
    // insertBundle runs has a row to delete, and the new trigger refuses that delete.
    ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow - 90 * 86400.0), 1, false));
    EXPECT_FALSE(database_->insertBundle(testing::makeBundle(1'700'000'000'000), false));
    // The last sweep time stays 0, so a sweep that failed is not recorded as done.
    EXPECT_EQ(config_->lastDeleteStaleBundlesTimestamp(), 0);
    // No bundle row is left behind by the failed insert.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM queue"), "0\n");
}

// A unique index or trigger of the file's own never costs a stored row, and
// a row the file does not store fails its write. The kit's connection runs
// no trigger; turned on here, they stand in for a write the file keeps no
// row of.
TEST_F(DatabaseTablesTest, AWriteNeverReplacesAnotherKeysRowNorVanishesUnreported) {
    // This enables triggers on the kit's own connection; without it the planted triggers below
    // would never fire and the cases would prove nothing.
    ASSERT_EQ(sqlite3_db_config(database_->sqliteStore().sqliteHandle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr),
              SQLITE_OK);
    // Each case plants a unique index or trigger, runs one write inside a transaction, then
    // compares a query of the affected table before and after.
    struct Case {
        const char* name;
        const char* plant;
        std::function<platform::Expected<void>(MSRDatabase&)> write;
        const char* rows;  // the table's rows afterwards
    };
    // Adapts insertRawEvent, whose result carries a value, to Expected<void> so it fits
    // Case::write; an error passes through unchanged. The event has the same name "_e" as the
    // seeded one but a time one second later.
    const auto writeRawEvent = [](MSRDatabase& d) -> platform::Expected<void> {
        if (auto inserted = d.insertRawEvent(makeEvent("_e", kTestNow + 1), 1, false); !inserted) {
            return platform::unexpected(inserted.error());
        }
        return {};
    };
    // In order, the cases are: the new raw event's name clashes with the seeded "_e";
    // RAISE(IGNORE) silently skips a raw event insert and then a bundle insert; attribute "b" at
    // kTestNow takes "a"'s set_timestamp; and moving "a" to kTestNow + 1 takes "c"'s. In every
    // case the write must fail rather than replace a row or report a skipped row as stored.
    const Case cases[] = {
        {"a raw event under a unique name", "CREATE UNIQUE INDEX planted ON raw_events (name)", writeRawEvent,
         "SELECT name, CAST(timestamp AS INTEGER) - 1700000000 FROM raw_events"},
        {"a raw event a trigger ignores",
         "CREATE TRIGGER planted BEFORE INSERT ON raw_events BEGIN SELECT RAISE(IGNORE); END", writeRawEvent,
         "SELECT name, CAST(timestamp AS INTEGER) - 1700000000 FROM raw_events"},
        {"a bundle a trigger ignores", "CREATE TRIGGER planted BEFORE INSERT ON queue BEGIN SELECT RAISE(IGNORE); END",
         [](MSRDatabase& d) { return d.insertBundle(testing::makeBundle(1'700'000'001'000), false); },
         "SELECT count(*) FROM queue"},
        {"a new property under a unique time", "CREATE UNIQUE INDEX planted ON user_attributes (set_timestamp)",
         [this](MSRDatabase& d) { return d.updateUserAttribute(attribute("b", MSRValue::initWithInt64(2))); },
         "SELECT name, value FROM user_attributes ORDER BY name"},
        {"a property's new time taken by another", "CREATE UNIQUE INDEX planted ON user_attributes (set_timestamp)",
         [this](MSRDatabase& d) {
             return d.updateUserAttribute(attribute("a", MSRValue::initWithInt64(3), kTestNow + 1));
         },
         "SELECT name, value FROM user_attributes ORDER BY name"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clearing all three tables gives every case the same seed, whatever earlier cases did.
        ASSERT_EQ(sqlite3("DELETE FROM raw_events; DELETE FROM queue; DELETE FROM user_attributes;"), "");
        ASSERT_TRUE(database_->insertRawEvent(makeEvent("_e", kTestNow), 1, false));
        ASSERT_TRUE(database_->insertBundle(testing::makeBundle(1'700'000'000'000), false));
        // "a" at kTestNow and "c" at kTestNow + 1 are the times the planted set_timestamp index
        // makes the last two writes collide with.
        ASSERT_TRUE(database_->updateUserAttribute(attribute("a", MSRValue::initWithInt64(1), kTestNow)));
        ASSERT_TRUE(database_->updateUserAttribute(attribute("c", MSRValue::initWithInt64(1), kTestNow + 1)));
        // The snapshot is taken before planting, so it is free of the planted object's effects.
        const std::string before = sqlite3(testCase.rows);
        ASSERT_EQ(sqlite3(testCase.plant), "");
        const auto written =
            database_->performTransaction([&] { return static_cast<bool>(testCase.write(*database_)); });
        EXPECT_FALSE(written);
        // Identical rows show that no other key's row was replaced and no row was added.
        EXPECT_EQ(sqlite3(testCase.rows), before);
        // The planted object is dropped by its kind, trigger or index, so the next case can plant
        // another one under the same name.
        ASSERT_EQ(sqlite3(std::string(std::string_view(testCase.plant).starts_with("CREATE TRIGGER") ? "DROP TRIGGER"
                                                                                                     : "DROP INDEX") +
                          " planted"),
                  "");
    }
}

// Transactions do not nest: the inner call fails at once and the outer transaction carries on.
TEST_F(DatabaseTablesTest, ATransactionInsideAnotherFailsWithoutRunningItsBlock) {
    bool innerRan = false;
    std::optional<platform::Error> inner;
    ASSERT_TRUE(database_->performTransaction([&] {
        // The inner call is made while the outer block is still running; innerRan records whether
        // its block ever ran.
        auto nested = database_->performTransaction([&] {
            innerRan = true;
            return true;
        });
        if (!nested) {
            inner = nested.error();
        }
        // The outer block still writes and returns that write's result, which shows that the inner
        // failure did not spoil the outer transaction.
        return static_cast<bool>(database_->updateUserAttribute(attribute("level", MSRValue::initWithInt64(1))));
    }));
    EXPECT_FALSE(innerRan);
    ASSERT_TRUE(inner);
    // The inner call fails with code 3 while trying to begin its transaction.
    testing::expectError(*inner, 3, "Failed to begin transaction");
    // The outer write was committed.
    EXPECT_EQ(database_->containsUserAttributeWithName("level").value(), true);

    // A block that says no rolls its writes back and is logged.
    services().drainCodes();
    // The block deletes "level" and then answers false.
    EXPECT_FALSE(database_->performTransaction([&] {
        (void)database_->deleteUserAttributeWithName("level");
        return false;
    }));
    // The delete was rolled back, so "level" is still stored.
    EXPECT_EQ(database_->containsUserAttributeWithName("level").value(), true);
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 12056), codes.end());
}

// ---- Audiences

TEST_F(DatabaseTablesTest, FiltersReadTheirFlagsFromTheirMessages) {
    // Flag fields are set in the encoded messages, and they differ from the bool arguments passed
    // when the filters are written. This lets the reads show which source their flags come from.
    MSRPBEventFilter eventMessage;
    NanoMessageSetInt32(eventMessage, 0, 3);
    NanoMessageSetBool(eventMessage, 5, true);  // dynamic
    NanoMessageSetBool(eventMessage, 7, true);  // session scoped
    MSRPBPropertyFilter propertyMessage;
    NanoMessageSetBool(propertyMessage, 4, true);  // sequence
    const NanoBytes eventData = *eventMessage.protoBuffer();
    const NanoBytes propertyData = *propertyMessage.protoBuffer();
    // The flags given are what is written; those read come from the data.
    ASSERT_TRUE(database_->updateEventFilters({MSREventFilter(1, 3, "_e", eventData, true, false, false),
                                               MSREventFilter(2, 0, "_e", {0xFF, 0xFF}, false, true, true)}));
    ASSERT_TRUE(database_->updatePropertyFilters({MSRPropertyFilter(2, 1, "_fot", propertyData, true, false, false)}));

    const auto events = database_->eventFiltersForEventName("_e");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    // The first filter is written with (true, false, false) and reads back as (true, true, false),
    // following the fields set in eventMessage.
    EXPECT_EQ((*events)[0], MSREventFilter(1, 3, "_e", eventData, true, true, false));
    // Undecodable data reads as a filter without flags.
    EXPECT_EQ((*events)[1], MSREventFilter(2, 0, "_e", {0xFF, 0xFF}, false, false, false));
    // The property filter is written with (true, false, false) and reads back as (false, false,
    // true), following the field set in propertyMessage.
    EXPECT_EQ(database_->propertyFiltersForPropertyName("_fot").value(),
              std::vector<MSRPropertyFilter>{MSRPropertyFilter(2, 1, "_fot", propertyData, false, false, true)});
    // Audience 2 has both an event filter and a property filter but is listed once.
    EXPECT_EQ(database_->allAudienceIDs().value(), (std::vector<std::int32_t>{1, 2}));
    // Each audience maps to the IDs of its filters whose stored data marks them session scoped:
    // filter 3 for audience 1, and property filter 1 for audience 2.
    const std::map<std::int32_t, std::vector<std::int32_t>> sessionScoped{{1, {3}}, {2, {1}}};
    EXPECT_EQ(database_->allSessionScopedFilters().value(), sessionScoped);

    // Deleting the first event filter leaves the undecodable one; once all property filters go
    // too, audience 1 has no filters left and only 2 remains.
    ASSERT_TRUE(database_->deleteEventFilters({MSREventFilter(1, 3, "_e", eventData, true, false, false)}));
    EXPECT_EQ(database_->eventFiltersForEventName("_e")->size(), 1u);
    ASSERT_TRUE(database_->deleteAllPropertyFilters());
    EXPECT_EQ(database_->allAudienceIDs().value(), (std::vector<std::int32_t>{2}));

    // An empty list fails the argument check with code 1. A filter with an empty name or empty
    // data fails later, with code 3, when it is converted for storage.
    expectFailure(database_->updateEventFilters({}), 1, "Received empty event filters to update");
    expectFailure(database_->updatePropertyFilters({MSRPropertyFilter(1, 1, "", propertyData, false, false, false)}), 3,
                  "Received property filter with empty property name for getting dictionary representation");
    expectFailure(database_->updateEventFilters({MSREventFilter(1, 1, "_e", {}, false, false, false)}), 3,
                  "Received event filter with empty data for getting dictionary representation");
    expectFailure(database_->eventFiltersForEventName(""), 1, "Received empty event name for getting event filters");
    expectFailure(database_->deletePropertyFilters({}), 1, "Received empty property filters to delete");
}

TEST_F(DatabaseTablesTest, TheSameAudienceIsDeletedOnce) {
    // Audience 5 has no previous results; audience 6 has both.
    ASSERT_TRUE(database_->updateFilterResults({MSRFilterResult(5, {1}, {}), MSRFilterResult(6, {2}, {3})}));
    // quote() shows the empty previous results stored as NULL rather than as an empty blob; the
    // other results are stored as their bytes.
    EXPECT_EQ(sqlite3("SELECT audience_id, hex(current_results), quote(previous_results) FROM audience_filter_values"),
              "5|01|NULL\n6|02|X'03'\n");
    // Both results name audience 5 with different data. Deletion goes by audience, so the
    // duplicate is harmless and audience 6 is left alone.
    ASSERT_TRUE(database_->deleteFilterResults({MSRFilterResult(5, {1}, {}), MSRFilterResult(5, {9}, {})}));
    const auto remaining = database_->allFilterResults();
    ASSERT_TRUE(remaining);
    ASSERT_EQ(remaining->size(), 1u);
    // allFilterResults is keyed by audience ID.
    EXPECT_EQ(remaining->at(6), MSRFilterResult(6, {2}, {3}));
    EXPECT_EQ(database_->filterResultForAudienceID(5).value(), std::nullopt);
    // A result with no current data is refused with code 3 when it is converted for storage.
    expectFailure(database_->updateFilterResults({MSRFilterResult(7, {}, {})}), 3,
                  "Received filter result with empty data for getting dictionary representation");
    expectFailure(database_->deleteFilterResults({}), 1, "Received empty filter results to delete");
}

// ---- Conditional user properties

TEST_F(DatabaseTablesTest, ThePrefixAndOriginAreLikePatterns) {
    // The names are chosen to probe LIKE matching: '_' as a wildcard and in "a_c_level", a
    // lookalike in "aXc", a near miss in "abd", and upper case in "ABC_upper".
    for (const char* name : {"abc", "a_c_level", "aXc", "abd", "ABC_upper"}) {
        ASSERT_TRUE(database_->updateConditionalUserProperty(property(name, false, 0, 60, 0, 60)));
    }
    // One property has the other origin, "auto", so the origin filter has something to tell apart.
    auto other = property("zz", false, 0, 60, 0, 60);
    other.origin = "auto";
    ASSERT_TRUE(database_->updateConditionalUserProperty(other));

    struct Case {
        const char* prefix;
        const char* origin;
        std::vector<std::string> expected;
    };
    // An empty prefix and an empty origin match everything. "%" as a prefix matches every name,
    // and origin "APP" still matches "app" because case is ignored. Prefix "a" with origin "auto"
    // matches nothing, since the only auto property is "zz".
    const Case cases[] = {
        {"", "", {"ABC_upper", "aXc", "a_c_level", "abc", "abd", "zz"}},
        // "_" stands for any one character; case is ignored.
        {"a_c", "", {"ABC_upper", "aXc", "a_c_level", "abc"}},
        {"abc", "", {"ABC_upper", "abc"}},
        {"", "auto", {"zz"}},
        {"a", "auto", {}},
        {"%", "APP", {"ABC_upper", "aXc", "a_c_level", "abc", "abd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + "/" + c.origin);
        EXPECT_EQ(names(database_->conditionalUserPropertiesWithPrefix(c.prefix, c.origin)), c.expected);
    }
}

// "waiting" and "timed_out" are inactive and were created 30 s and 100 s ago against a 60 s
// timeout. "expired" and "living" are active and were triggered 10 s and 3 s ago against a 5 s
// time to live.
TEST_F(DatabaseTablesTest, TimedOutExpiredAndTriggeredFollowTheClock) {
    ASSERT_TRUE(database_->updateConditionalUserProperty(property("waiting", false, 30, 60, 0, 5)));
    ASSERT_TRUE(database_->updateConditionalUserProperty(property("timed_out", false, 100, 60, 0, 5)));
    ASSERT_TRUE(database_->updateConditionalUserProperty(property("expired", true, 100, 60, 10, 5)));
    ASSERT_TRUE(database_->updateConditionalUserProperty(property("living", true, 100, 60, 3, 5)));
    ASSERT_TRUE(database_->updateConditionalUserProperty(property("other_trigger", false, 1, 60, 0, 5, "_ai")));

    // timed_out (100 s against 60 s) is listed; waiting (30 s) is not, and neither are the active
    // properties created just as long ago.
    EXPECT_EQ(names(database_->timedOutConditionalUserPropertiesWithError()), std::vector<std::string>{"timed_out"});
    // expired was triggered 10 s ago, more than its 5 s time to live; living, at 3 s, is still
    // within it.
    EXPECT_EQ(names(database_->expiredConditionalUserPropertiesWithError()), std::vector<std::string>{"expired"});
    // Only the inactive property with this trigger that has not timed out is returned; timed_out
    // has the same trigger but is left out.
    EXPECT_EQ(names(database_->triggeredConditionalUserPropertiesWithEventName("level_up")),
              std::vector<std::string>{"waiting"});
    EXPECT_EQ(names(database_->triggeredConditionalUserPropertiesWithEventName("_ai")),
              std::vector<std::string>{"other_trigger"});

    // After 31 more seconds, waiting is 61 s old against its 60 s timeout, and living was
    // triggered 34 s ago against its 5 s time to live.
    advance(31);
    EXPECT_EQ(names(database_->timedOutConditionalUserPropertiesWithError()),
              (std::vector<std::string>{"timed_out", "waiting"}));
    EXPECT_EQ(names(database_->expiredConditionalUserPropertiesWithError()),
              (std::vector<std::string>{"expired", "living"}));
    // With waiting timed out, nothing is left for "level_up" to trigger.
    EXPECT_TRUE(names(database_->triggeredConditionalUserPropertiesWithEventName("level_up")).empty());
    expectFailure(database_->triggeredConditionalUserPropertiesWithEventName(""), 1,
                  "Received nil/empty event name for querying triggered conditional user properties");
}

TEST_F(DatabaseTablesTest, APropertyRoundTripsWithItsEvents) {
    // The stored value and both events must come back equal after a round trip through the row.
    auto stored = property("level", false, 0, 60, 0, 3600);
    stored.value = MSRValue::initWithDouble(2.5);
    stored.triggeredEvent = makeEvent("_e", kTestNow, {{"value", platform::Value(std::int64_t{3})}});
    stored.expiredEvent = makeEvent("_vs", kTestNow);
    ASSERT_TRUE(database_->updateConditionalUserProperty(stored));
    EXPECT_EQ(database_->conditionalUserPropertyWithName("level").value(), stored);

    // The whole row is replaced: what the new one lacks becomes NULL.
    stored.expiredEvent.reset();
    stored.triggerEventName.clear();
    ASSERT_TRUE(database_->updateConditionalUserProperty(stored));
    EXPECT_EQ(sqlite3("SELECT quote(trigger_event_name), quote(expired_event) FROM conditional_properties"),
              "NULL|NULL\n");
    EXPECT_EQ(database_->conditionalUserPropertyWithName("level").value(), stored);

    ASSERT_TRUE(database_->deleteConditionalUserPropertyWithName("level"));
    EXPECT_EQ(database_->conditionalUserPropertyWithName("level").value(), std::nullopt);

    // A property with no value is refused with code 3 when it is converted for storage.
    auto refused = stored;
    refused.value.reset();
    expectFailure(database_->updateConditionalUserProperty(refused), 3,
                  "Received conditional user property with nil value for getting dictionary representation");
    // A stored event that no longer reads fails the listing as a whole.
    ASSERT_TRUE(database_->updateConditionalUserProperty(stored));
    // The stored timed_out_event is overwritten with bytes that are not an event, so the read that
    // follows fails.
    ASSERT_EQ(sqlite3("UPDATE conditional_properties SET timed_out_event = X'FFFF'"), "");
    expectFailure(database_->conditionalUserPropertiesWithPrefix("", ""), 2, "Failed to parse event from data");
}

// ---- User attributes

TEST_F(DatabaseTablesTest, UserAttributesKeepTheirKindAndHideInternalOnes) {
    // Six attributes are stored: some under internal names, two public ones of different kinds,
    // and two lifetime values set 10 s apart.
    ASSERT_TRUE(database_->updateUserAttribute(attribute("_fot", MSRValue::initWithInt64(1'700'000'000'000))));
    ASSERT_TRUE(database_->updateUserAttribute(attribute("first_open_time", MSRValue::initWithInt64(1))));
    ASSERT_TRUE(database_->updateUserAttribute(attribute("level", MSRValue::initWithInt64(0))));
    ASSERT_TRUE(database_->updateUserAttribute(attribute("score", MSRValue::initWithDouble(2.5))));
    ASSERT_TRUE(database_->updateUserAttribute(attribute("_ltv_USD", MSRValue::initWithInt64(5), kTestNow - 10)));
    ASSERT_TRUE(database_->updateUserAttribute(attribute("_ltv_EUR", MSRValue::initWithInt64(6), kTestNow)));

    // typeof shows that an int64 value is stored as an SQLite integer and a double as a real.
    EXPECT_EQ(
        sqlite3("SELECT typeof(value), value FROM user_attributes WHERE name IN ('level', 'score') ORDER BY name"),
        "integer|0\nreal|2.5\n");
    EXPECT_EQ(database_->userAttributeWithName("level").value()->value(), MSRValue::initWithInt64(0));
    std::vector<std::string> publicNames;
    const auto publicAttributes = database_->userAttributesIncludingInternal(false);
    ASSERT_TRUE(publicAttributes);
    for (const auto& attribute : *publicAttributes) {
        publicNames.push_back(attribute.name());
    }
    // Only level and score are listed when internal attributes are left out; including them lists
    // all six.
    EXPECT_EQ(publicNames, (std::vector<std::string>{"level", "score"}));
    EXPECT_EQ(database_->userAttributesIncludingInternal(true)->size(), 6u);
    const auto lifetime = database_->allLifetimeValueUserAttributes().value();
    ASSERT_EQ(lifetime.size(), 2u);
    // Of the two lifetime values, the one set at kTestNow comes before the one set 10 s earlier.
    EXPECT_EQ(lifetime[0].name(), "_ltv_EUR");
    EXPECT_EQ(database_->publicUserAttributeCount().value(), 3);
    // All six attributes were made by attribute(), so all of them have origin "app".
    EXPECT_EQ(database_->userAttributeCountForOrigin("app").value(), 6);
    EXPECT_EQ(database_->containsUserAttributeWithName("level").value(), true);

    ASSERT_TRUE(database_->deleteUserAttributeWithName("level"));
    EXPECT_EQ(database_->containsUserAttributeWithName("level").value(), false);
    expectFailure(database_->userAttributeCountForOrigin(""), 1, "Received empty user property origin for count query");
}

// ---- Metadata row, configuration, aggregates, complex events

TEST_F(DatabaseTablesTest, TheStoredConfigurationReadsBackOrSaysWhyNot) {
    // A fresh database has no stored configuration and no update time. Both read as empty values,
    // not as errors.
    EXPECT_EQ(database_->queryMeasurementConfigWithError().value(), std::nullopt);
    EXPECT_EQ(database_->lastRemoteConfigUpdateTimestamp().value(), std::nullopt);

    MSRPBMeasurementConfig config;
    NanoMessageSetInt64(config, 0, 42);
    // A message with only field 0 set lacks the app ID and is refused with code 1; an empty
    // message is refused as invalid, also with code 1.
    expectFailure(database_->updateRemoteConfig(config), 1, "Missing Lumen app ID in measurement configuration");
    expectFailure(database_->updateRemoteConfig(MSRPBMeasurementConfig()), 1, "Invalid measurement config data");
    NanoMessageSetString(config, 1, "1:123:linux:abc");
    // The remote settings reach it as their configuration store.
    MSRRemoteConfigStore& store = *database_;
    ASSERT_TRUE(store.updateRemoteConfig(config));
    EXPECT_EQ(database_->queryMeasurementConfigWithError().value()->protoBuffer(), config.protoBuffer());
    // The update time comes from the test clock.
    EXPECT_EQ(database_->lastRemoteConfigUpdateTimestamp().value(), kTestNow);

    // The bundle numbering leaves the configuration and the counters alone.
    ASSERT_TRUE(database_->updateDailyCounts(MSRDailyCounts(19675, 1, 2, 3, 4, 5, 6)));
    ASSERT_TRUE(database_->updateAppMetadata(*MSRAppMetadata::initWithLastBundleIndex(9, 4, 10.5, 20.5)));
    EXPECT_EQ(database_->queryMeasurementConfigWithError().value()->protoBuffer(), config.protoBuffer());
    EXPECT_EQ(database_->dailyCounts()->errorEventsCount(), 4);
    const auto metadata = database_->queryAppMetadata().value();
    EXPECT_EQ(metadata->lastDeliveryIndex(), 4);
    EXPECT_EQ(metadata->lastBundleStartTimestamp(), 10.5);

    // Unreadable configuration bytes fail with code 2, while NULL reads as no configuration at
    // all.
    ASSERT_EQ(sqlite3("UPDATE app_metadata SET remote_config_data = X'FFFFFF'"), "");
    expectFailure(database_->queryMeasurementConfigWithError(), 2, "Remote config data is corrupted");
    ASSERT_EQ(sqlite3("UPDATE app_metadata SET remote_config_data = NULL"), "");
    EXPECT_EQ(database_->queryMeasurementConfigWithError().value(), std::nullopt);
}

TEST_F(DatabaseTablesTest, DailyCountsStartTodayWhenNoDayIsStored) {
    const auto counts = database_->dailyCounts();
    ASSERT_TRUE(counts);
    // The day turns at the installation's own random moment.
    EXPECT_EQ(counts->day(), static_cast<std::uint32_t>(std::floor((kTestNow - config_->midnightOffset()) / 86400)));
    EXPECT_EQ(counts->allEventsCount(), 0);
    EXPECT_EQ(counts->dcuRealtimeCount(), 0);
}

TEST_F(DatabaseTablesTest, ASnapshotRestoreKeepsAFirstOpenItDidNotHave) {
    // The snapshot is taken while _e has a lifetime count of 5. _e then moves to 9, and _f exists
    // only after the snapshot.
    ASSERT_TRUE(database_->updateEventAggregates(*MSREventAggregates::initWithName("_e", 5, 1, 1, kTestNow)));
    ASSERT_TRUE(database_->createEventsSnapshotTable());
    ASSERT_TRUE(database_->updateEventAggregates(*MSREventAggregates::initWithName("_e", 9, 1, 1, kTestNow)));
    ASSERT_TRUE(database_->updateEventAggregates(*MSREventAggregates::initWithName("_f", 1, 1, 1, kTestNow)));
    EXPECT_EQ(database_->eventAggregatesSnapshotWithName("_e").value()->lifetimeCount(), 5);

    // Restoring brings _e back to 5 and keeps _f, which the snapshot never had, at 1. The snapshot
    // table is then empty.
    ASSERT_TRUE(database_->restoreFromEventsSnapshotTable());
    EXPECT_EQ(database_->eventAggregatesWithName("_e").value()->lifetimeCount(), 5);
    EXPECT_EQ(database_->eventAggregatesWithName("_f").value()->lifetimeCount(), 1);
    EXPECT_EQ(sqlite3("SELECT count(*) FROM events_snapshot"), "0\n");
    // Neither _e nor _f is counted as a public event, while level_up is counted below.
    EXPECT_EQ(database_->publicEventCount().value(), 0);

    auto aggregates = *MSREventAggregates::initWithName("level_up", 1, 1, 1, kTestNow);
    // The sampled complex event ID must survive a write and read back.
    aggregates.setLastSampledComplexEventID(77);
    ASSERT_TRUE(database_->updateEventAggregates(aggregates));
    const auto read = database_->eventAggregatesWithName("level_up").value();
    EXPECT_EQ(read->lastSampledComplexEventID(), 77);
    EXPECT_EQ(read->lastSamplingRate(), 1);
    EXPECT_EQ(database_->publicEventCount().value(), 1);
    // Clearing session counts sets level_up's count to 0; it was written as 1.
    ASSERT_TRUE(database_->clearCurrentSessionCounts());
    EXPECT_EQ(database_->eventAggregatesWithName("level_up").value()->currentSessionCount(), 0);
}

TEST_F(DatabaseTablesTest, AComplexEventWaitsForItsChildren) {
    // Before anything is stored for event 9, the read returns an empty value rather than an error.
    EXPECT_EQ(database_->mainEventAndChildCountPairWithEventID(9).value(), std::nullopt);
    const MSREvent main = makeEvent("_e", kTestNow, {{"items", platform::Value(std::int64_t{2})}});
    ASSERT_TRUE(database_->updateComplexEventForAudienceEvaluationWithEventID(9, 2, main));
    // A second update for the same event ID replaces the child count of 2 with 1 and keeps the
    // main event.
    ASSERT_TRUE(database_->updateComplexEventForAudienceEvaluationWithEventID(9, 1, main));
    const auto pair = database_->mainEventAndChildCountPairWithEventID(9).value();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->mainEvent, main);
    EXPECT_EQ(pair->childCount, 1);
    // After deletion, the read for event 9 is empty again.
    ASSERT_TRUE(database_->deleteComplexEventForAudienceEvaluationWithEventID(9));
    EXPECT_EQ(database_->mainEventAndChildCountPairWithEventID(9).value(), std::nullopt);
}

}  // namespace
}  // namespace kit::measurement
