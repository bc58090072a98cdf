/*
 * Drives events through the measurement controller's write road and checks what ends up stored and
 * which codes are logged. Most cases make a controller with makeController, log events through the
 * EventRoadTest helpers, and then read back stored rows, logged codes or daily counts.
 * AllowlistTest runs one controller per parameter because the allowlist is fixed at construction.
 * FacadeRoadTest installs a serial queue as the main queue and starts the facade over the test's
 * own controller, so listener behaviour can be observed. MetadataRecordTest writes its own bundle
 * and options file and compares the stored metadata record with protoc --decode_raw output.
 */
#include "../../core/ConfigurationTestSupport.h"
#include "EventRoadTestSupport.h"
#include "TickingCPUClock.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/measurement/FirstOpenCount.h"
#include "kit/measurement/controller/measurement/MSREventEntry.h"
#include "kit/measurement/controller/measurement/MSREventWritePipeline.h"
#include "platform/concurrency/SerialQueue.h"

#include <future>
#include <limits>
#include <numeric>

namespace kit::measurement::testing {
namespace {

using platform::Value;

// --- Allowlist: fixed at construction, so one controller per case.

struct AllowlistCase {
    // Used only by PrintTo and the name generator, so each instance is reported under this text.
    const char* label;
    // std::nullopt means no allowlist was given at all; an empty vector is a separate case that
    // the suite also covers.
    std::optional<std::vector<std::string>> allowlist;
    const char* name;
    // Whether the event is expected among the stored rows; when false, the test expects code 23174
    // instead.
    bool stored;
    // Whether the stored event is expected to carry la_safelisted set to the integer 1.
    bool marked;
};

// googletest calls this to print a parameter, so failure messages show the label rather than raw
// bytes.
void PrintTo(const AllowlistCase& test, std::ostream* out) { *out << test.label; }

class AllowlistTest : public EventRoadTest, public ::testing::WithParamInterface<AllowlistCase> {};

TEST_P(AllowlistTest, PassesMarksOrDrops) {
    const AllowlistCase& test = GetParam();
    // The appID is left empty on purpose; makeController replaces an empty appID with kAppID.
    makeController({.appID = "", .safelistedEvents = test.allowlist});
    log(test.name, {{"score", Value(3)}});
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), test.stored ? 1u : 0u);
    // Code 23174 is expected exactly when the event is not stored, so a dropped event is always
    // logged and a kept one never is.
    EXPECT_EQ(contains(codes(), 23174), !test.stored);
    if (test.stored) {
        const MSRValue* marker = find(stored[0].parameters, "la_safelisted");
        EXPECT_EQ(marker != nullptr, test.marked);
        if (marker != nullptr) {
            EXPECT_EQ(*marker, MSRValue::initWithInt64(1));
        }
    }
}

// The cases show that none and empty behave the same: the event is stored without a mark. Only a
// listed name gets the marker. A name missing from a non-empty list is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowlistTest,
    ::testing::Values(AllowlistCase{"none", std::nullopt, "level_up", true, false},
                      AllowlistCase{"empty", std::vector<std::string>{}, "level_up", true, false},
                      AllowlistCase{"allowed", std::vector<std::string>{"level_up"}, "level_up", true, true},
                      AllowlistCase{"other", std::vector<std::string>{"level_up"}, "share", false, false}),
    [](const auto& test) { return std::string(test.param.label); });

// --- Entry: interceptor, defaults, refused events

TEST_F(EventRoadTest, InterceptorTakesMergedAndScreenParametersAndNothingIsWritten) {
    makeController();
    // Sets a default score of 1 under the event's own score of 3, so the check on what is heard
    // shows that the event's value wins the merge.
    controller().setDefaultEventParameters(Value::Dictionary{{"tier", Value("gold")}, {"score", Value(1)}});
    // Waits for the defaults to be applied before logging, so the interceptor sees them.
    settle();
    struct Heard {
        std::string origin, name;
        Value::Dictionary parameters;
        double timestamp = 0;
    };
    std::vector<Heard> heard;
    auto intercepted = request("level_up", {{"score", Value(3)}});
    intercepted.interceptor = [&](std::string_view origin, std::string_view name, const Value::Dictionary& parameters,
                                  double timestamp) {
        heard.push_back({std::string(origin), std::string(name), parameters, timestamp});
    };
    // Screen parameters join the merge. What the interceptor hears holds _sn, score and tier
    // together.
    intercepted.addedScreenParameters = {{"_sn", MSRValue::initWithString("Home")}};
    log(intercepted);

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].origin, "app");
    EXPECT_EQ(heard[0].name, "level_up");
    EXPECT_EQ(heard[0].timestamp, intercepted.timestamp);
    EXPECT_EQ(heard[0].parameters,
              (Value::Dictionary{{"_sn", Value("Home")}, {"score", Value(3)}, {"tier", Value("gold")}}));
    // An intercepted event is passed to the interceptor instead of being written, so the store
    // stays empty.
    EXPECT_TRUE(storedNames().empty());

    // Skipping the interceptor writes the event, without the defaults.
    auto skipping = intercepted;
    // The copy keeps the same timestamp, parameters and interceptor; only this flag differs, so
    // the size check below also shows the interceptor was not called a second time.
    skipping.ignoreInterceptor = true;
    log(skipping);
    EXPECT_EQ(heard.size(), 1u);
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(find(stored[0].parameters, "tier"), nullptr);
    // score is stored as 3, not the default 1, because the event's own parameters are written
    // without the defaults.
    EXPECT_EQ(*find(stored[0].parameters, "score"), MSRValue::initWithInt64(3));
}

TEST_F(EventRoadTest, DefaultParametersMergeUnderTheEventsOwn) {
    makeController();
    const auto levelUp = [](std::string_view tier) { return Value::Dictionary{{"tier", Value(tier)}}; };
    struct Case {
        const char* label;
        // Applied in order before the log. A null entry calls
        // setDefaultEventParameters(std::nullopt), which the last case shows clears every default.
        std::vector<std::optional<Value::Dictionary>> defaults;
        std::string name;
        Value::Dictionary parameters;
        // A value of std::nullopt means the key must be absent from the stored event.
        std::map<std::string, std::optional<MSRValue>> expected;
    };
    const Case cases[] = {
        {"defaults added",
         {Value::Dictionary{{"tier", Value("gold")}}},
         "level_up",
         {},
         {{"tier", MSRValue::initWithString("gold")}}},
        {"own value wins",
         {Value::Dictionary{{"tier", Value("gold")}}},
         "level_up",
         levelUp("silver"),
         {{"tier", MSRValue::initWithString("silver")}}},
        {"error events get none",
         {Value::Dictionary{{"tier", Value("gold")}}},
         "_err",
         {{"_err", Value(4)}},
         {{"tier", std::nullopt}}},
        {"null removes one key",
         {Value::Dictionary{{"tier", Value("gold")}, {"rank", Value(2)}}, Value::Dictionary{{"tier", Value()}}},
         "level_up",
         {},
         {{"tier", std::nullopt}, {"rank", MSRValue::initWithInt64(2)}}},
        {"nothing clears every default",
         {Value::Dictionary{{"tier", Value("gold")}, {"rank", Value(2)}}, std::nullopt},
         "level_up",
         {},
         {{"tier", std::nullopt}, {"rank", std::nullopt}}},
        {"bad names and values are left out",
         {Value::Dictionary{{"_hidden", Value(1)}, {"list", Value(Value::Array{Value(1)})}, {"ok", Value(true)}}},
         "level_up",
         {},
         {{"_hidden", std::nullopt}, {"list", std::nullopt}, {"ok", MSRValue::initWithInt64(1)}}},
    };
    // Every case logs on the same controller; the reset at the end of the loop keeps one case's
    // defaults out of the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        for (const auto& defaults : test.defaults) {
            controller().setDefaultEventParameters(defaults);
        }
        // Names that begin with an underscore are logged with origin auto, the rest with origin
        // app.
        auto made = request(test.name, test.parameters, test.name.starts_with("_") ? "auto" : "app");
        log(made);
        const auto stored = storedEvents();
        ASSERT_FALSE(stored.empty());
        for (const auto& [name, value] : test.expected) {
            // stored.back() is this case's event, because earlier cases' events stay in the store.
            const MSRValue* found = find(stored.back().parameters, name);
            if (value) {
                ASSERT_NE(found, nullptr) << name;
                EXPECT_EQ(*found, *value) << name;
            } else {
                EXPECT_EQ(found, nullptr) << name;
            }
        }
        // Clearing with std::nullopt and then settling gives the next case an empty set of
        // defaults.
        controller().setDefaultEventParameters(std::nullopt);
        settle();
    }
}

TEST_F(EventRoadTest, TimestampTheEventRefusesEndsInALogAndNothingStored) {
    makeController();
    // NaN, both infinities, and the huge finite values plus and minus 1e300 are all refused the
    // same way.
    const double refused[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300, -1e300};
    for (const double timestamp : refused) {
        SCOPED_TRACE(timestamp);
        auto made = request("level_up");
        made.timestamp = timestamp;
        // Each refused timestamp must log both 16008 and 23219.
        log(made);
        const auto logged = codes();
        EXPECT_TRUE(contains(logged, 16008));
        EXPECT_TRUE(contains(logged, 23219));
    }
    // Checked once after the loop: no refused event was stored.
    EXPECT_TRUE(storedNames().empty());
}

// --- Backfill

TEST_F(EventRoadTest, DefaultsAreBackfilledOnlyBeforeTheAppLogsInThisRun) {
    makeController();
    // An auto event is logged before any app event in this run. Defaults set afterwards are still
    // added to it.
    log("_ssr", {{"_ffr", Value("a")}}, "auto");
    controller().setDefaultEventParameters(Value::Dictionary{{"tier", Value("gold")}});
    settle();
    auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(*find(stored[0].parameters, "tier"), MSRValue::initWithString("gold"));

    // The first app event of the run ends the backfill window, so the later rank default reaches
    // neither stored event.
    log("level_up");
    controller().setDefaultEventParameters(Value::Dictionary{{"rank", Value(7)}});
    settle();
    stored = storedEvents();
    // Two rows means the backfill changed the _ssr row in place rather than adding a new one.
    ASSERT_EQ(stored.size(), 2u);
    for (const StoredEvent& event : stored) {
        EXPECT_EQ(find(event.parameters, "rank"), nullptr) << event.name;
    }
}

TEST_F(EventRoadTest, SessionBackfillKeepsToTheSessionAndSkipsEventsThatHaveOne) {
    makeController();
    // Flooring gives a whole-second start, so the static_cast to int64 below loses nothing and the
    // expected _sid is exactly that value.
    const double start = std::floor(now());
    const auto write = [&](std::string name, double timestamp) {
        auto event = MSREvent::initWithOrigin("app", true, name, timestamp, 0, {});
        ASSERT_TRUE(event);
        // Writes straight through the pipeline, skipping the logging entry, so each event keeps
        // the exact timestamp given here.
        controller().writePipeline().writeEventOnWorkerQueue(*event);
    };
    // All writes, the attribute update and the backfill run in one worker block, so nothing else
    // runs between them.
    onWorkerQueue([&] {
        write("before_session", start - 100);
        write("in_session", start - 10);
        // The session attribute is dated start minus 20. Events are written at start minus 100,
        // minus 10 and minus 5 around it.
        auto sessionID = MSRUserAttribute::initWithOrigin("auto", "_sid", MSRValue::initWithInt64(1), start - 20);
        ASSERT_TRUE(sessionID);
        ASSERT_TRUE(controller().database()->updateUserAttribute(*sessionID));
        write("has_session", start - 5);
        // Backfills session ID start and session number 3. The checks below expect only
        // in_session, at start minus 10, to receive them.
        controller().eventEntry().backfillSessionID(static_cast<std::int64_t>(start), 3);
    });
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(find(stored[0].parameters, "_sid"), nullptr);
    ASSERT_NE(find(stored[1].parameters, "_sid"), nullptr);
    EXPECT_EQ(*find(stored[1].parameters, "_sid"), MSRValue::initWithInt64(static_cast<std::int64_t>(start)));
    EXPECT_EQ(*find(stored[1].parameters, "_sno"), MSRValue::initWithInt64(3));
    EXPECT_EQ(find(stored[2].parameters, "_sid"), nullptr);
}

// --- Listeners and interceptor skip ad-exposure events

class FacadeRoadTest : public EventRoadTest {
protected:
    // Installs the test queue as the main queue, points the facade at the test clock, and
    // registers the library before any facade call.
    FacadeRoadTest() {
        platform::MainQueue::install(mainQueue_);
        MSRAnalytics::setClock(clock());
        HLOAnalytics::registerLibrary();
    }
    // Waits for the facade, then the main queue. Each sync waits for blocks already queued; the
    // second also covers blocks queued while the first ran.
    ~FacadeRoadTest() override {
        MSRAnalytics::waitUntilIdleForTesting();
        mainQueue_->sync([] {});
        mainQueue_->sync([] {});
        platform::MainQueue::reset();
    }
    // Starts the facade over the test's controller.
    void startFacade() {
        // Hands the facade the test's controller instead of letting it build a shared instance.
        class Factory final : public MSRMeasurementControllerFactory {
        public:
            explicit Factory(std::shared_ptr<MSRMeasurement> controller) : controller_(std::move(controller)) {}
            std::shared_ptr<MSRMeasurementController> initializeSharedInstance(
                const MSRMeasurementStartOptions&) override {
                return controller_;
            }

        private:
            std::shared_ptr<MSRMeasurement> controller_;
        };
        // The factory is the only seam this file supplies; the remaining four are passed as
        // nullptr.
        MSRAnalytics::installSeams(
            {std::make_shared<Factory>(controller().shared_from_this()), nullptr, nullptr, nullptr, nullptr});
        MSRAnalytics::startWithAppID(kAppID, "fa",
                                     {{std::string(kMSRStartOptionEnabled), Value(true)},
                                      {std::string(kMSRStartOptionLogTag), Value("[HaloAnalytics]")}});
        settleAll();
    }
    // The facade's queues, the worker queue, then the listeners' turn.
    void settleAll() {
        // Two rounds; each one moves the test clock on one second before draining the facade, the
        // main queue and the worker queue.
        for (int round = 0; round < 2; ++round) {
            clock().advance(std::chrono::seconds(1));
            MSRAnalytics::waitUntilIdleForTesting();
            mainQueue_->sync([] {});
            settle();
        }
        MSRAnalytics::waitUntilIdleForTesting();
    }

private:
    std::shared_ptr<platform::SerialQueue> mainQueue_ = std::make_shared<platform::SerialQueue>("TestMainQueue");
};

TEST_F(FacadeRoadTest, AdExposureEventsAreWrittenButNotHeard) {
    makeController();
    startFacade();
    // The listener can run on another thread, so heard is only touched under this mutex.
    std::mutex mutex;
    std::vector<std::string> heard;
    const auto token = MSRAnalytics::addLogEventListener(
        [&](std::string_view origin, std::string_view name, const Value::Dictionary&) {
            std::lock_guard lock(mutex);
            heard.push_back(std::string(origin) + ":" + std::string(name));
        });
    MSRAnalytics::logEventWithOrigin("app", "level_up", {});
    MSRAnalytics::logInternalEventWithOrigin("am", "_ai", {});
    MSRAnalytics::logInternalEventWithOrigin("auto", "_xa", {});
    MSRAnalytics::logInternalEventWithOrigin("auto", "_xu", {});
    MSRAnalytics::logInternalEventWithOrigin("auto", "_vs", {});
    settleAll();
    MSRAnalytics::removeLogEventListener(token);

    // All five events are stored, in the order they were logged.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "_ai", "_xa", "_xu", "_vs"}));
    std::lock_guard lock(mutex);
    // Only app:level_up and auto:_vs reach the listener; _ai, _xa and _xu are written but not
    // heard.
    EXPECT_EQ(heard, (std::vector<std::string>{"app:level_up", "auto:_vs"}));
}

// The worker hands events to the listeners a batch at a time: a burst
// that finds it busy is heard whole and in order, the last part of a batch
// included.
TEST_F(FacadeRoadTest, ABurstIsHeardWholeAndInOrder) {
    makeController();
    startFacade();
    std::mutex mutex;
    std::vector<std::int64_t> heard;  // guarded by mutex
    const auto token = MSRAnalytics::addLogEventListener(
        [&](std::string_view, std::string_view name, const Value::Dictionary& parameters) {
            if (name != "level_up") {
                return;
            }
            std::lock_guard lock(mutex);
            // A missing or non-integer sequence becomes -1, which cannot match the 0 to 149
            // sequence expected below.
            heard.push_back(parameters.at("sequence").integerValue().value_or(-1));
        });
    // Clears facade work left from the start, so the blocking block below is queued behind
    // nothing.
    MSRAnalytics::waitUntilIdleForTesting();
    // The worker waits until the whole burst is queued behind it.
    std::promise<void> release;
    // The worker stays blocked until release is set. A shared_future keeps the lambda copyable,
    // which a move-only std::future capture would not.
    controller().scheduler().scheduleOnWorkerQueueBlockID("test", [go = release.get_future().share()] { go.wait(); });
    constexpr std::int64_t kEvents = 150;  // two batches and a part
    for (std::int64_t sequence = 0; sequence < kEvents; ++sequence) {
        MSRAnalytics::logEventWithOrigin("app", "level_up", {{"sequence", Value(sequence)}});
    }
    // Waits until the facade has handed all 150 events on, so they are queued behind the blocked
    // worker before it is released.
    MSRAnalytics::waitUntilIdleForTesting();
    release.set_value();
    settleAll();
    MSRAnalytics::removeLogEventListener(token);

    // The expected list is 0, 1, up to 149, so any lost, repeated or reordered event fails the
    // check.
    std::vector<std::int64_t> expected(kEvents);
    std::iota(expected.begin(), expected.end(), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, expected);
}

// --- Pipeline: session, duplicates

TEST_F(EventRoadTest, ExtendSessionMustBeTheIntegerOne) {
    makeController();
    // Only the integer 1 is accepted; the text "1" and the double 2.0 both log 23179.
    const std::pair<Value, bool> cases[] = {{Value(1), false}, {Value("1"), true}, {Value(2.0), true}};
    for (const auto& [value, reserved] : cases) {
        SCOPED_TRACE(value.descriptionText());
        log("level_up", {{"extend_session", value}});
        // codes() is read once per case, so each check sees only that case's log.
        EXPECT_EQ(contains(codes(), 23179), reserved);
    }
}

TEST_F(EventRoadTest, RolloutReportsAreWrittenOnlyWhenTheyChange) {
    makeController();
    // The second identical _ssr, with the same _ffr value a, is dropped and logs 23191.
    log("_ssr", {{"_ffr", Value("a")}}, "auto");
    log("_ssr", {{"_ffr", Value("a")}}, "auto");
    EXPECT_TRUE(contains(codes(), 23191));
    log("_ssr", {{"_ffr", Value("b")}}, "auto");
    log("_ssr", {}, "auto");  // clears what is kept
    log("_ssr", {}, "auto");  // nothing kept, nothing given: a duplicate
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_ssr", "_ssr", "_ssr"}));
}

// A second identical renewal is dropped with 23182. A new _did, or a purchase without the
// subscription flag, is stored, giving three rows in all.
TEST_F(EventRoadTest, ARepeatedSubscriptionPurchaseIsDropped) {
    makeController();
    const Value::Dictionary renewal{{"subscription", Value(1)}, {"_did", Value(77)}, {"product_id", Value("pro")}};
    log("_iap", renewal, "auto");
    log("_iap", renewal, "auto");
    EXPECT_TRUE(contains(codes(), 23182));
    log("_iap", {{"subscription", Value(1)}, {"_did", Value(78)}}, "auto");
    log("_iap", {{"_did", Value(78)}}, "auto");  // not a subscription: never de-duplicated
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"_iap", "_iap", "_iap"}));
}

TEST_F(EventRoadTest, TheFirstOpenRaisesTheStoredFirstOpenCount) {
    makeController();
    // The count is read on the worker queue, after the start's blocks. It begins unset because
    // makeController restores the count saved before the first-open mark.
    onWorkerQueue([&] { EXPECT_EQ(previousFirstOpenCount(*controller().persistedConfig()), std::nullopt); });
    log("_f", {}, "auto");
    onWorkerQueue(
        [&] { EXPECT_EQ(previousFirstOpenCount(*controller().persistedConfig()), std::optional<std::string>("1")); });
    log("_f", {}, "auto");
    onWorkerQueue(
        [&] { EXPECT_EQ(previousFirstOpenCount(*controller().persistedConfig()), std::optional<std::string>("2")); });
}

TEST_F(EventRoadTest, BlockedEventsAreRejectedWithErrorElevenUnlessBlockingIsSilent) {
    // With no extra setting, a blocklisted event writes error event 11. Either blacklist setting
    // keeps the event blocked without an error event.
    const std::pair<std::string, std::vector<std::int64_t>> cases[] = {
        {"", {11}},
        {setting("measurement.upload.blacklist_public", "1"), {}},
        {setting("measurement.upload.blacklist_internal", "1"), {}},
    };
    for (const auto& [settings, expected] : cases) {
        SCOPED_TRACE(settings);
        // A controller is made per case, so each case's configuration starts fresh.
        makeController();
        configure("event_config { name: \"debug_ping\" blocklisted: true } " + settings);
        // Called only to drain error events, so the check below sees only this log's.
        errorEvents();
        log("debug_ping");
        EXPECT_TRUE(contains(codes(), 23052));
        EXPECT_EQ(errorEvents(), expected);
        EXPECT_TRUE(storedNames().empty());
    }
}

TEST_F(EventRoadTest, APurchaseTheLifetimeValueCannotHoldIsRolledBack) {
    makeController();
    log("purchase", {{"value", Value(12.5)}, {"currency", Value("EUR")}});
    // The value 1e30 is refused with 23053. Only the 12.5 purchase stays, and exactly one _ltv_EUR
    // attribute row remains.
    log("purchase", {{"value", Value(1e30)}, {"currency", Value("EUR")}});
    EXPECT_TRUE(contains(codes(), 23053));
    EXPECT_EQ(storedNames(), std::vector<std::string>{"purchase"});
    EXPECT_EQ(rows("SELECT name FROM user_attributes WHERE name = '_ltv_EUR'"), std::vector<std::string>{"_ltv_EUR"});
}

// A file whose schema drops or replaces rows on its own: every event it
// does not keep is reported as lost, and no stored event gives way.
TEST_F(EventRoadTest, AnEventTheFileDoesNotKeepIsLoggedAsLost) {
    makeController();
    // Needed for the trigger case; the kit's connection does not run triggers otherwise.
    runPlantedTriggers();
    const struct {
        const char* name;
        const char* plant;
        const char* remove;
        // Rows expected to remain out of the 30 logged.
        std::size_t kept;
    } cases[] = {
        {"a unique index on the name", "CREATE UNIQUE INDEX planted ON raw_events (name)", "DROP INDEX planted", 1},
        {"a trigger that ignores the row",
         "CREATE TRIGGER planted BEFORE INSERT ON raw_events BEGIN SELECT RAISE(IGNORE); END", "DROP TRIGGER planted",
         0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The DDL statement must return no rows.
        ASSERT_TRUE(rows(testCase.plant).empty());
        // Drains codes first, so 23071 below comes from this case's 30 logs.
        codes();
        for (std::int64_t seq = 0; seq < 30; ++seq) {
            log("level_up", {{"seq", Value(seq)}});
        }
        EXPECT_TRUE(contains(codes(), 23071));
        const auto stored = storedEvents();
        ASSERT_EQ(stored.size(), testCase.kept);
        if (!stored.empty()) {
            EXPECT_EQ(*find(stored[0].parameters, "seq"), MSRValue::initWithInt64(0));
        }
        // Drops the planted object and empties raw_events, so the next case starts with no rows.
        ASSERT_TRUE(rows(std::string(testCase.remove) + "; DELETE FROM raw_events").empty());
    }
}

// --- Daily limits

TEST_F(EventRoadTest, OverTheDailyTotalTheEventIsCountedAndLoggedEveryThousand) {
    makeController();
    // A daily total of 0 sends every event over the limit, so none is stored.
    configure(setting("measurement.upload.max_events_per_day", "0"));
    // The excess count before each log. 23055 is expected at 0, 1000 and 2000 but not at 1, 999 or
    // 1001: one log per thousand.
    const std::pair<std::int32_t, bool> cases[] = {{0, true},    {1, false},    {999, false},
                                                   {1000, true}, {1001, false}, {2000, true}};
    for (const auto& [excess, logged] : cases) {
        SCOPED_TRACE(excess);
        setDailyCounts(MSRDailyCounts(today(), 0, excess, 0, 0, 0, 0));
        codes();
        log("level_up");
        EXPECT_EQ(contains(codes(), 23055), logged);
        // The total still grows by one for a refused event: 999 becomes 1000.
        EXPECT_EQ(dailyCounts().allEventsCount(), excess + 1);
    }
    EXPECT_TRUE(storedNames().empty());
}

TEST_F(EventRoadTest, OverThePublicLimitTheEventGoesWithErrorSixteenAndTheTotalStays) {
    makeController();
    // With the public limit at 0, the public event logs 23057 and error event 16. allEventsCount
    // stays 0 while publicEventsCount becomes 1.
    configure(setting("measurement.upload.max_public_events_per_day", "0"));
    errorEvents();
    log("level_up");
    EXPECT_TRUE(contains(codes(), 23057));
    EXPECT_EQ(errorEvents(), std::vector<std::int64_t>{16});
    const MSRDailyCounts counts = dailyCounts();
    EXPECT_EQ(counts.allEventsCount(), 0);
    EXPECT_EQ(counts.publicEventsCount(), 1);
    log("_ssr", {{"_ffr", Value("a")}}, "auto");  // internal events go on
    EXPECT_EQ(storedNames(), std::vector<std::string>{"_ssr"});
}

TEST_F(EventRoadTest, ANewPublicNamePastTheCardinalityGivesErrorEight) {
    makeController();
    configure(setting("measurement.upload.max_event_name_cardinality", "500"));
    onWorkerQueue([&] {
        // Inserts 499 aggregate names in one transaction. Returning false from the block aborts
        // it, and ASSERT_TRUE then fails the test.
        ASSERT_TRUE(controller().database()->performTransaction([&] {
            for (int index = 0; index < 499; ++index) {
                auto aggregates = MSREventAggregates::initWithName("event_" + std::to_string(index), 0, 0, 0, 0);
                if (!aggregates || !controller().database()->updateEventAggregates(*aggregates)) {
                    return false;
                }
            }
            return true;
        }));
    });
    // known brings the name count to the cardinality of 500. one_too_many would be the 501st, so
    // it gets error event 8 and is not stored.
    log("known");  // the 500th name
    errorEvents();
    log("one_too_many");
    EXPECT_TRUE(contains(codes(), 23065));
    EXPECT_EQ(errorEvents(), std::vector<std::int64_t>{8});
    // A name already counted passes at the limit, and internal _ssr is not subject to the limit,
    // so both are stored.
    log("known");
    log("_ssr", {{"_ffr", Value("a")}}, "auto");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"known", "known", "_ssr"}));
}

TEST_F(EventRoadTest, DebugModeMakesEveryEventRealTimeAndDebug) {
    makeController();
    // With the realtime limit at 0, the first event is stored as not realtime: row value 0.
    configure(setting("measurement.upload.max_realtime_events_per_day", "0"));
    log("level_up");
    services().monitor().setDebugModeEnabled(true);
    log("level_up");
    log("purchase", {{"value", Value(1)}, {"currency", Value("EUR")}});
    services().monitor().setDebugModeEnabled(false);

    // In debug mode both later events, the purchase included, are stored as realtime and carry
    // _dbg set to 1.
    EXPECT_EQ(rows("SELECT is_realtime FROM raw_events ORDER BY rowid"), (std::vector<std::string>{"0", "1", "1"}));
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(find(stored[0].parameters, "_dbg"), nullptr);
    for (std::size_t index = 1; index < stored.size(); ++index) {
        EXPECT_EQ(*find(stored[index].parameters, "_dbg"), MSRValue::initWithInt64(1));
        EXPECT_TRUE(stored[index].realtime);
    }
}

// --- Editing

TEST_F(EventRoadTest, EditedAndCreatedEventsAreWritten) {
    makeController();
    ScriptedEditing::Script script;
    script.renameTo = "level_done";
    // The created events take their origin from _o: the integer 5 gives app and the text auto
    // gives auto, as the checks below expect.
    script.created = {MSRPEvent("made_by_app", now(), {{"_o", Value(5)}, {"x", Value(1)}}),
                      MSRPEvent("made_by_auto", now(), {{"_o", Value("auto")}})};
    configureEditing(script);
    log("level_up", {{"score", Value(3)}});
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 3u);
    // The logged event is stored first, under its new name and with its own parameters; the
    // created events follow in script order.
    EXPECT_EQ(stored[0].name, "level_done");
    EXPECT_EQ(*find(stored[0].parameters, "score"), MSRValue::initWithInt64(3));
    EXPECT_EQ(stored[1].name, "made_by_app");
    EXPECT_EQ(stored[1].origin, "app");
    EXPECT_EQ(stored[2].name, "made_by_auto");
    EXPECT_EQ(stored[2].origin, "auto");
}

// Each created event's write may take up to a pass's time in the filters:
// once the write has spent its time bound, the created events left are
// written by a later block on the worker queue. None is lost or written
// twice. The CPU clock moves on 100 ms at each reading.
TEST_F(EventRoadTest, CreatedEventsPastTheWritesTimeBoundAreWrittenLater) {
    makeController();
    constexpr int kCreated = 12;
    ScriptedEditing::Script script;
    std::vector<std::string> expected{"level_up"};
    for (int index = 0; index < kCreated; ++index) {
        expected.push_back("made_" + std::to_string(index));
        script.created.emplace_back(expected.back(), now(), Value::Dictionary{});
    }
    configureEditing(script);
    auto event = MSREvent::initWithOrigin("app", true, "level_up", now(), 0, {});
    ASSERT_TRUE(event);
    std::size_t writtenAtOnce = 0;
    onWorkerQueue([&] {
        // With a 350 ms bound and a CPU clock moving 100 ms at each reading, the bound is spent
        // after a few writes. The rest go to a later worker block.
        controller().writePipeline().setWriteTimeBound(std::chrono::milliseconds(350));
        {
            // The ticking clock is scoped to this one call, so only handleEventOnWorkerQueue sees
            // the fast CPU time.
            const TickingCPUClock clock(std::chrono::milliseconds(100));
            controller().writePipeline().handleEventOnWorkerQueue(*event);
        }
        auto read = controller().database()->allRawEventsWithError();
        ASSERT_TRUE(read);
        writtenAtOnce = read->size();
    });
    // At least 2 of the 13 events are written in the first block, but not all of them.
    EXPECT_GE(writtenAtOnce, 2U);
    EXPECT_LT(writtenAtOnce, expected.size());
    // Lets the later block write the remaining created events before all 13 are compared in order.
    settle();
    std::vector<std::string> names;
    for (const StoredEvent& stored : storedEvents()) {
        names.push_back(stored.name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(contains(codes(), 23075));
}

TEST_F(EventRoadTest, AConfigurationWithoutAProgramKeepsTheLoadedOneEditing) {
    makeController();
    ScriptedEditing::Script script;
    script.renameTo = "level_done";
    configureEditing(script);
    log("level_up");
    // This configuration carries no editing program, so the loaded program stays and both events
    // are renamed.
    configure(setting("measurement.audience.max_count", "11"));
    log("level_up");
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "level_done");
    EXPECT_EQ(stored[1].name, "level_done");
}

// The codes updateSchedule logs on each of its roads.
std::vector<std::int64_t> schedulingCodes(const std::vector<std::int64_t>& codes) {
    // Keeps only codes 23023 to 23028 inclusive, in the order they were logged.
    std::vector<std::int64_t> found;
    std::copy_if(codes.begin(), codes.end(), std::back_inserter(found),
                 [](std::int64_t code) { return code >= 23023 && code <= 23028; });
    return found;
}

TEST_F(EventRoadTest, AFailingProgramWritesTheEventUnchangedAndReschedules) {
    makeController();
    codes();                                 // the start's own scheduling
    log("level_up", {{"score", Value(3)}});  // no program yet
    // The scheduling codes of an event logged with no program, used as the baseline.
    const auto unedited = codes();

    ScriptedEditing::Script script;
    script.fails = true;
    script.renameTo = "never";
    configureEditing(script);
    codes();
    log("level_up", {{"score", Value(3)}});
    const auto failed = codes();

    // 23223 marks the program's failure and is absent from the unedited run.
    EXPECT_TRUE(contains(failed, 23223));
    EXPECT_FALSE(contains(unedited, 23223));
    // The failure takes the same scheduling road as an unedited event.
    EXPECT_EQ(schedulingCodes(failed), schedulingCodes(unedited));
    const auto stored = storedEvents();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].name, "level_up");
    // renameTo is not applied: the event keeps its name and has the same parameters as the
    // unedited one.
    EXPECT_EQ(stored[1].parameters, stored[0].parameters);
}

// --- Metadata

TEST_F(EventRoadTest, EventsShareAMetadataRowUntilSomethingChanges) {
    makeController();
    log("level_up");
    log("level_up");
    // Two events with nothing changed between them share one metadata row and one fingerprint.
    EXPECT_EQ(rows("SELECT count(*) FROM raw_events_metadata"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT count(DISTINCT metadata_fingerprint) FROM raw_events"), std::vector<std::string>{"1"});

    onWorkerQueue([&] {
        auto property = MSRUserAttribute::initWithOrigin("app", "tier", MSRValue::initWithString("gold"), now());
        ASSERT_TRUE(property);
        // Changing a user attribute changes the metadata, so the next event gets a second row and
        // a second fingerprint.
        ASSERT_TRUE(controller().database()->updateUserAttribute(*property));
    });
    log("level_up");
    EXPECT_EQ(rows("SELECT count(*) FROM raw_events_metadata"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT count(DISTINCT metadata_fingerprint) FROM raw_events"), std::vector<std::string>{"2"});
}

// A bundle of the test's own, with the options file the identity reads
// the measurement app ID from.
class MetadataRecordTest : protected kit::testing::FixtureBundle, public EventRoadTest {
protected:
    static constexpr const char* kLumenAppID = "1:987654321:ios:fedcba";

    // FixtureBundle is listed first among the bases, so the bundle exists before the EventRoadTest
    // part is constructed.
    MetadataRecordTest() : FixtureBundle({{"CFBundleShortVersionString", Value("3.1.4")}}) {
        platform::testing::writeFile(
            bundlePath() / "LumenService-Info.plist",
            Value(Value::Dictionary{{"LUMEN_APP_ID", Value(kLumenAppID)}, {"BUNDLE_ID", Value(kBundleIdentifier)}})
                .toXmlPlist());
        // Resets the default options here and again in the destructor, so options read from this
        // bundle do not carry over to other tests.
        HLOOptions::resetDefaultOptions();
    }
    ~MetadataRecordTest() override { HLOOptions::resetDefaultOptions(); }

    // The stored metadata record as protoc --decode_raw prints it.
    std::string decodedMetadata() {
        const auto stored = rows("SELECT hex(metadata) FROM raw_events_metadata");
        // Expects exactly one metadata row; with none, empty bytes are decoded and the field
        // checks fail.
        EXPECT_EQ(stored.size(), 1u);
        return protocDecodeRaw(bytesFromHex(stored.empty() ? "" : stored[0]), root());
    }
};

// What protoc --decode_raw prints for one top-level text field: it shows a
// text that happens to parse as a message ("macos" does) as that message.
std::string decodedTextField(int tag, std::string_view text, const std::filesystem::path& folder) {
    Bytes field;
    // Base-128 varint: seven bits per byte, with the high bit set on every byte but the last.
    const auto varint = [&field](std::uint64_t value) {
        for (; value >= 0x80; value >>= 7) {
            field.push_back(static_cast<std::uint8_t>(value | 0x80));
        }
        field.push_back(static_cast<std::uint8_t>(value));
    };
    // Key is tag times 8 plus wire type 2. Tag 8 gives 66, a single byte; tag 25 gives 202,
    // written as 0xCA then 0x01.
    varint(static_cast<std::uint64_t>(tag) << 3 | 2);
    // The length prefix is also a varint; "macos" gives 5.
    varint(text.size());
    field.insert(field.end(), text.begin(), text.end());
    return protocDecodeRaw(field, folder);
}

TEST_F(MetadataRecordTest, TheRecordCarriesPlatformBundleAppIDAndLibraryVersion) {
    makeController();
    log("level_up");
    const std::string decoded = decodedMetadata();
    const std::string expected[] = {
        decodedTextField(8, "macos", root()),      decodedTextField(14, kBundleIdentifier, root()),
        decodedTextField(25, kLumenAppID, root()), "17: 110900\n",
        decodedTextField(16, "3.1.4", root()),     decodedTextField(13, "manual_install", root()),
    };
    // Each expected field only has to appear somewhere in the decoded record; order and other
    // fields are not checked.
    for (const std::string& fields : expected) {
        EXPECT_NE(decoded.find(fields), std::string::npos) << fields << "in\n" << decoded;
    }
}

}  // namespace
}  // namespace kit::measurement::testing
