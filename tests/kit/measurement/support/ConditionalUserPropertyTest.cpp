/*
 * Exercises the conditional user property controller against the clock, scheduler, database and
 * services supplied by the AudienceTest fixture. Helpers build events and properties from a
 * PropertySpec and set them through the public call. They then wait for the worker queue and read
 * stored properties and user attributes straight from the database. Event processing is wrapped so
 * the controller's worker-queue method runs on the worker queue. The cases cover range checks,
 * immediate and triggered activation, timeouts and expiry, rollback after a failed write,
 * re-setting, clearing, disabled collection, listing filters, and how listing waits on the queue.
 */
#include "AudienceTestSupport.h"
#include "kit/measurement/support/MSRConditionalUserPropertyController.h"

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

namespace kit::measurement {
namespace {

using testing::AudienceTest;
using testing::kStartSeconds;

// Builds an event with origin "app" stamped at kStartSeconds whatever the clock reads, copying
// each parameter into the object dictionary; the init result is dereferenced unchecked, so these
// arguments must be accepted.
MSREvent eventNamed(std::string name, MSRParameters parameters = {}) {
    MSRObjectDictionary objects;
    for (const auto& [key, value] : parameters) {
        objects.emplace(key, value);
    }
    return *MSREvent::initWithOrigin("app", false, name, kStartSeconds, 0, objects);
}

// The defaults make a property that passes every range check: a 60 s trigger timeout, a one-hour
// lifetime, origin "app" and value "gold". An empty trigger makes it take effect at once.
struct PropertySpec {
    std::string trigger;
    double triggerTimeout = 60;
    double timeToLive = 3600;
    std::string origin = "app";
    // Setting this to std::nullopt asks for the property's removal, as
    // NoValueOrAClearRemovesTheProperty shows.
    std::optional<MSRValue> value = MSRValue::initWithString("gold");
};

// Copies every spec field and attaches fixed triggered, timed-out and expired events; the
// triggered one carries level = 3, which AnEmptyTriggerTakesEffectAtOnce checks after it is
// written.
MSRConditionalUserProperty property(const PropertySpec& spec) {
    MSRConditionalUserProperty property;
    property.origin = spec.origin;
    property.value = spec.value;
    property.triggerEventName = spec.trigger;
    property.triggerTimeout = spec.triggerTimeout;
    property.timeToLive = spec.timeToLive;
    property.triggeredEvent = eventNamed("cup_triggered", {{"level", MSRValue::initWithInt64(3)}});
    property.timedOutEvent = eventNamed("cup_timed_out");
    property.expiredEvent = eventNamed("cup_expired");
    return property;
}

// Fills the stack where a returned call's frame lay, runs `work`, and
// tells whether anything wrote there meanwhile.
[[gnu::noinline]] bool stackUntouchedWhile(const std::function<void()>& work) {
    // gnu::noinline gives this function its own frame, so the array occupies stack depth that
    // deeper, already returned calls used. volatile keeps the compiler from dropping fills and
    // reads that nothing else observes.
    volatile unsigned char area[16384];
    for (auto& byte : area) {
        byte = 0xA5;
    }
    // Frames of work lie below the array, so a change to the pattern can only come from a write
    // through a stale pointer into this region.
    work();
    for (const auto& byte : area) {
        if (byte != 0xA5) {
            return false;
        }
    }
    return true;
}

class ConditionalUserPropertyTest : public AudienceTest {
protected:
    // Sets through the public call and waits for the worker queue.
    void set(std::string_view name, const PropertySpec& spec) {
        // The property lives only for this call; the controller is handed a pointer to it.
        const MSRConditionalUserProperty value = property(spec);
        controller_.setConditionalUserProperty(&value, name);
        // Waiting on an empty block lets the queued set finish before the test reads the database.
        onWorker([] {});
    }
    std::optional<MSRConditionalUserProperty> stored(std::string_view name) {
        auto found = database().conditionalUserPropertyWithName(name);
        // The lookup itself must succeed; a missing row is a successful empty result, so only the
        // outer optional is expected.
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    std::optional<MSRUserAttribute> attribute(std::string_view name) {
        auto found = database().userAttributeWithName(name);
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }
    // std::nullopt means processing failed; otherwise it holds the events that were triggered,
    // possibly none.
    std::optional<std::vector<MSREvent>> process(std::string name) {
        std::optional<std::vector<MSREvent>> triggered;
        onWorker([&] {
            const MSREvent event = eventNamed(name);
            triggered = controller_.processEventOnWorkerQueue(&event);
        });
        return triggered;
    }
    void advance(double seconds) {
        // Fractional seconds are converted, so advance(0.5) moves the clock by half a second.
        clock().advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    }

    // Shares the fixture clock, so advance also moves the controller's notion of now.
    MSRConditionalUserPropertyController controller_{clock()};
};

TEST_F(ConditionalUserPropertyTest, TimeoutsAndLifetimesLieBetweenAMillisecondAnd180Days) {
    // 180 days × 86,400 s = 15,552,000 s. Both bounds are inclusive: 0.001 and the limit itself
    // are accepted.
    const double limit = 1.5552e7;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        double triggerTimeout;
        double timeToLive;
        std::int64_t refusedWith;  // 0: accepted
    };
    // std::nextafter yields the smallest double above the limit. NaN fails every comparison yet
    // must still be refused. Timeout failures log 11000 and lifetime failures 11001.
    const std::vector<Row> rows = {
        {"half_ms", 0.0005, 60, 11000},
        {"one_ms", 0.001, 60, 0},
        {"limit", limit, limit, 0},
        {"past_limit", std::nextafter(limit, INFINITY), 60, 11000},
        {"nan", nan, 60, 11000},
        {"ttl_short", 60, 0.0005, 11001},
        {"ttl_long", 60, std::nextafter(limit, INFINITY), 11001},
        {"ttl_nan", 60, nan, 11001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row, so logged() sees only this row's refusal.
        services().clearLines();
        set(row.name, {.trigger = "go", .triggerTimeout = row.triggerTimeout, .timeToLive = row.timeToLive});
        EXPECT_EQ(stored(row.name).has_value(), row.refusedWith == 0);
        if (row.refusedWith != 0) {
            EXPECT_TRUE(services().logged(row.refusedWith));
        }
    }
}

// With no trigger the property is active at once, triggered at its creation time, copied into a
// user attribute, and its triggered event is written once with its parameter.
TEST_F(ConditionalUserPropertyTest, AnEmptyTriggerTakesEffectAtOnce) {
    set("tier", {});
    const auto saved = stored("tier");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isActive());
    EXPECT_EQ(saved->triggeredTimestamp, kStartSeconds);
    const auto user = attribute("tier");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->value(), MSRValue::initWithString("gold"));
    EXPECT_EQ(user->origin(), "app");
    const auto written = services().writtenEvents();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].name(), "cup_triggered");
    EXPECT_EQ(written[0].timestamp(), kStartSeconds);
    EXPECT_EQ(written[0].parameters().at("level"), MSRValue::initWithInt64(3));
}

// A property waiting on "_ai" is matched by an "ad_impression" event. Before that it stays
// inactive with no attribute, and an unrelated event returns an empty result.
TEST_F(ConditionalUserPropertyTest, ATriggerEventActivatesAndAdImpressionStandsForItsAlias) {
    set("tier", {.trigger = "_ai"});
    EXPECT_FALSE(stored("tier")->isActive());
    EXPECT_FALSE(attribute("tier"));
    EXPECT_TRUE(process("other")->empty());

    // The 10 s advance shows the triggered event and the attribute take the processing time, not
    // the event's own stamp.
    advance(10);
    const auto triggered = process("ad_impression");
    ASSERT_TRUE(triggered);
    ASSERT_EQ(triggered->size(), 1u);
    EXPECT_EQ((*triggered)[0].name(), "cup_triggered");
    EXPECT_EQ((*triggered)[0].timestamp(), kStartSeconds + 10);
    const auto saved = stored("tier");
    EXPECT_TRUE(saved->isActive());
    EXPECT_EQ(saved->triggeredTimestamp, kStartSeconds + 10);
    EXPECT_EQ(attribute("tier")->lastSetTimestamp(), kStartSeconds + 10);
}

// At +100 s, "waiting" has passed its 60 s timeout and the active "living" its 5 s lifetime. One
// pass removes both, with its attribute, and files their events in that order, stamped at the
// processing time.
TEST_F(ConditionalUserPropertyTest, TimedOutAndExpiredPropertiesGoWithTheirEvents) {
    set("waiting", {.trigger = "never", .triggerTimeout = 60});
    set("living", {.trigger = "", .timeToLive = 5});
    ASSERT_TRUE(attribute("living"));
    advance(100);
    ASSERT_TRUE(process("anything"));
    EXPECT_FALSE(stored("waiting"));
    EXPECT_FALSE(stored("living"));
    EXPECT_FALSE(attribute("living"));
    std::vector<std::string> names;
    for (const MSREvent& event : services().filteredEvents()) {
        names.push_back(event.name());
        EXPECT_EQ(event.timestamp(), kStartSeconds + 100);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cup_timed_out", "cup_expired"}));
}

// Three properties are set up so that one pass would remove "waiting" and "living" and activate
// "armed". Failing the "armed" write must undo the whole pass.
TEST_F(ConditionalUserPropertyTest, AStoreFailureRollsBackThePassDeletions) {
    set("waiting", {.trigger = "never", .triggerTimeout = 60});
    set("living", {.trigger = "", .timeToLive = 5});
    set("armed", {.trigger = "go", .triggerTimeout = 1000});
    onWorker([&] {
        // The kit's connection runs no trigger unless turned on, as here.
        ASSERT_EQ(
            sqlite3_db_config(database().sqliteStore().sqliteHandle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr),
            SQLITE_OK);
        // Aborts any insert of the "armed" row, so the write that activates it on "go" fails after
        // the pass has started.
        ASSERT_TRUE(database().sqliteStore().executeSQL(
            "CREATE TRIGGER refuse_armed BEFORE INSERT ON conditional_properties WHEN NEW.name = 'armed' "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
    });
    advance(100);
    // The pass fails as a whole and logs 10011. The removals roll back and no timed-out or expired
    // event is filtered.
    EXPECT_FALSE(process("go"));
    EXPECT_TRUE(services().logged(10011));
    EXPECT_TRUE(stored("waiting"));
    EXPECT_TRUE(stored("living"));
    EXPECT_TRUE(attribute("living"));
    EXPECT_FALSE(stored("armed")->isActive());
    EXPECT_TRUE(services().filteredEvents().empty());
}

// Re-setting an active property keeps its origin, empty trigger, creation and trigger times, and
// takes only the new value. It logs 11010 and writes no second triggered event.
TEST_F(ConditionalUserPropertyTest, ReSettingAnActivePropertyKeepsItsFirstActivation) {
    set("tier", {});
    advance(50);
    set("tier", {.trigger = "later", .origin = "other", .value = MSRValue::initWithString("platinum")});
    const auto saved = stored("tier");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isActive());
    EXPECT_EQ(saved->origin, "app");
    EXPECT_EQ(saved->triggerEventName, "");
    EXPECT_EQ(saved->triggeredTimestamp, kStartSeconds);
    EXPECT_EQ(saved->creationTimestamp, kStartSeconds);
    EXPECT_EQ(saved->value, MSRValue::initWithString("platinum"));
    EXPECT_TRUE(services().logged(11010));
    // The user property follows the value of the property in effect.
    EXPECT_EQ(attribute("tier")->value(), MSRValue::initWithString("platinum"));
    EXPECT_EQ(services().writtenEvents().size(), 1u);
}

TEST_F(ConditionalUserPropertyTest, NoValueOrAClearRemovesTheProperty) {
    set("tier", {});
    set("tier", {.trigger = "", .value = std::nullopt});
    EXPECT_FALSE(stored("tier"));
    EXPECT_FALSE(attribute("tier"));

    set("pending", {.trigger = "go"});
    // Clearing a pending property writes the given clear event with origin "app".
    const MSREvent clearEvent = eventNamed("cup_cleared");
    controller_.clearConditionalUserPropertyWithClearEvent(&clearEvent, "pending");
    onWorker([] {});
    EXPECT_FALSE(stored("pending"));
    const auto written = services().writtenEvents();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().name(), "cup_cleared");
    EXPECT_EQ(written.back().origin(), "app");

    // A second clear, with no event and no property left, logs 11018.
    controller_.clearConditionalUserPropertyWithClearEvent(nullptr, "pending");
    onWorker([] {});
    EXPECT_TRUE(services().logged(11018));
}

TEST_F(ConditionalUserPropertyTest, RequestsWhileCollectionIsOffAreDropped) {
    // With collection off, a set logs 11007 and stores nothing, and listing returns std::nullopt
    // with 11005. Collection is turned back on before the database is read.
    services().enabled = false;
    set("tier", {});
    EXPECT_TRUE(services().logged(11007));
    EXPECT_FALSE(controller_.conditionalUserPropertiesWithNamePrefix(platform::Value(), platform::Value()));
    EXPECT_TRUE(services().logged(11005));
    services().enabled = true;
    EXPECT_FALSE(stored("tier"));
}

TEST_F(ConditionalUserPropertyTest, ListingFiltersByPrefixAndOrigin) {
    set("tier_a", {.trigger = "go"});
    set("tier_b", {.trigger = "go", .origin = "auto"});
    set("level", {.trigger = "go"});
    // A null platform::Value means no filter. Names are sorted because the listing order is not
    // assumed.
    const auto names = [&](platform::Value prefix, platform::Value origin) {
        std::vector<std::string> found;
        const auto listed = controller_.conditionalUserPropertiesWithNamePrefix(prefix, origin);
        for (const auto& property : listed.value_or(std::vector<MSRConditionalUserProperty>{})) {
            found.push_back(property.name);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(names(platform::Value(), platform::Value()), (std::vector<std::string>{"level", "tier_a", "tier_b"}));
    EXPECT_EQ(names(platform::Value("tier"), platform::Value()), (std::vector<std::string>{"tier_a", "tier_b"}));
    EXPECT_EQ(names(platform::Value("tier"), platform::Value("auto")), std::vector<std::string>{"tier_b"});
    // A non-string prefix is refused with 11003, and a non-string origin with 11004.
    EXPECT_FALSE(
        controller_.conditionalUserPropertiesWithNamePrefix(platform::Value(std::int64_t{3}), platform::Value()));
    EXPECT_TRUE(services().logged(11003));
    EXPECT_FALSE(controller_.conditionalUserPropertiesWithNamePrefix(platform::Value(), platform::Value(2.5)));
    EXPECT_TRUE(services().logged(11004));
}

// A call that waited for the worker queue from the worker queue would time
// out and list nothing.
TEST_F(ConditionalUserPropertyTest, AListCallOnTheWorkerQueueRunsInline) {
    set("tier", {.trigger = "go"});
    std::optional<std::vector<MSRConditionalUserProperty>> listed;
    onWorker(
        [&] { listed = controller_.conditionalUserPropertiesWithNamePrefix(platform::Value(), platform::Value()); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

TEST_F(ConditionalUserPropertyTest, AWorkerBlockFinishingAfterTheWaitWritesNothingIntoTheCaller) {
    set("tier", {.trigger = "go"});
    // This controller waits only 1 ms. The "hold" block keeps the worker busy, so the first list
    // call gives up and returns std::nullopt while its block stays queued.
    MSRConditionalUserPropertyController impatient(clock(), std::chrono::milliseconds(1));
    std::promise<void> release;
    // Shared so the block's lambda can hold a copy, as std::function needs a copyable callable.
    std::shared_future<void> released = release.get_future().share();
    scheduler().scheduleOnWorkerQueueBlockID("hold", [released] { released.wait(); });
    EXPECT_FALSE(impatient.conditionalUserPropertiesWithNamePrefix(platform::Value(), platform::Value()));
    // The caller has returned; its block now runs and must touch nothing of
    // it, nor the stack where it was.
    EXPECT_TRUE(stackUntouchedWhile([&] {
        release.set_value();
        // Waits until the abandoned list block has run, after its caller's frame is gone.
        onWorker([] {});
    }));
    const auto listed = impatient.conditionalUserPropertiesWithNamePrefix(platform::Value(), platform::Value());
    // With the queue idle a millisecond may still be too short; only a
    // result, when there is one, is checked.
    if (listed) {
        EXPECT_EQ(listed->size(), 1u);
    }
}

// Processing inside a transaction already open fails at once. The outer transaction still commits,
// and "armed" stays inactive.
TEST_F(ConditionalUserPropertyTest, ProcessingInsideAnotherTransactionFailsWithoutRunning) {
    set("armed", {.trigger = "go"});
    onWorker([&] {
        const auto outer = database().performTransaction([&] {
            const MSREvent event = eventNamed("go");
            EXPECT_FALSE(controller_.processEventOnWorkerQueue(&event));
            return true;
        });
        EXPECT_TRUE(outer);
    });
    EXPECT_FALSE(stored("armed")->isActive());
}

}  // namespace
}  // namespace kit::measurement
