// The facade's event, user-property, listener and link entry points, with
// the fake controller behind them and error events routed back through the
// facade as the controller's services do.

#include "ProgressWait.h"
#include "FacadeTestSupport.h"
#include "RoutingServices.h"

#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRControllerServices.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kit::measurement {
namespace {

using platform::Value;

// Records each screen-view parameter dictionary the facade hands to the screen reporter and drops
// the double argument. A mutex guards the list because tests read it while the kit's threads may
// still be writing to it.
class FakeScreenViews final : public MSRScreenViewTracking {
public:
    void trackScreenWithParameters(const Value::Dictionary& parameters, double) override {
        std::lock_guard lock(mutex_);
        tracked_.push_back(parameters);
    }
    // Returns a copy taken under the lock, so a caller can index into it without holding the mutex
    // while more views arrive.
    std::vector<Value::Dictionary> tracked() const {
        std::lock_guard lock(mutex_);
        return tracked_;
    }

private:
    // Mutable so the const accessor tracked() can still lock it.
    mutable std::mutex mutex_;
    std::vector<Value::Dictionary> tracked_;
};

// Adds two things to the facade fixture: routing services that collect the codes the facade logs,
// and a fake screen reporter that counts screen views.
class EntryPointsTest : public testing::FacadeTest {
protected:
    EntryPointsTest() {
        // Members are built before this body runs, so routing_ and screenViews_ already exist when
        // they are installed. The fake screen reporter is the fifth seam, and the four seams
        // before it are left null.
        MeasurementServices::install(routing_);
        MSRAnalytics::installSeams({nullptr, nullptr, nullptr, nullptr, screenViews_});
    }

    // Event names in the order the fake controller received them, so a test can compare a whole
    // sequence at once.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : controller_->events()) {
            names.push_back(event.name);
        }
        return names;
    }
    // The "_err" codes of the error events that reached the controller.
    std::vector<std::int64_t> errorCodes() const {
        std::vector<std::int64_t> found;
        for (const auto& event : controller_->events()) {
            if (event.name == "_err") {
                // An "_err" parameter that is not an integer is recorded as -1 instead of being
                // skipped, so a bad error event still shows up as a mismatch rather than a missing
                // entry.
                found.push_back(event.parameters.at("_err").integerValue().value_or(-1));
            }
        }
        return found;
    }

    // Each call empties the routing services' list. A later call sees only codes logged since the
    // previous one, which matters where a test calls codes() twice.
    std::vector<std::int64_t> codes() { return routing_->drainCodes(); }

    std::shared_ptr<testing::RoutingServices> routing_ = std::make_shared<testing::RoutingServices>();
    std::shared_ptr<FakeScreenViews> screenViews_ = std::make_shared<FakeScreenViews>();
};

// --- Events

TEST_F(EntryPointsTest, CallsBeforeStartArriveAfterItInOrderWithNonDecreasingTimes) {
    // Four threads log while a fifth moves the clock: the time of each
    // event is read in the same step that queues it.
    std::atomic<bool> logging{true};
    // Moves the clock forward 1 ms per pass until every logger has joined. Events logged at the
    // same moment therefore get different times, and an event that read its time apart from
    // queueing it could arrive out of order.
    std::thread ticker([&] {
        while (logging.load()) {
            clock_.advance(std::chrono::milliseconds(1));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> loggers;
    // Four threads of 50 events each give the 200 events checked after start; each thread uses its
    // own name, "event_0" to "event_3".
    for (int thread = 0; thread < 4; ++thread) {
        loggers.emplace_back([thread] {
            for (int index = 0; index < 50; ++index) {
                MSRAnalytics::logEventWithName("event_" + std::to_string(thread), {{"index", Value(index)}});
            }
        });
    }
    for (auto& logger : loggers) {
        logger.join();
    }
    logging.store(false);
    ticker.join();
    // Nothing reaches the controller before start; the calls are held until then.
    EXPECT_TRUE(controller_->events().empty());

    start();
    const auto events = controller_->events();
    ASSERT_EQ(events.size(), 200u);
    // Keyed by event name, so there is one counter per thread. operator[] starts each counter at
    // 0, and the post-increment requires that thread's indexes to arrive as 0, 1, …, 49.
    std::map<std::string, std::int64_t> nextIndex;
    for (std::size_t position = 0; position < events.size(); ++position) {
        if (position > 0) {
            EXPECT_LE(events[position - 1].timestamp, events[position].timestamp) << position;
        }
        // Each thread's events keep their order.
        EXPECT_EQ(events[position].parameters.at("index").integerValue(), nextIndex[events[position].name]++);
        EXPECT_EQ(events[position].origin, "app");
        EXPECT_TRUE(events[position].isPublicEvent);
    }
}

TEST_F(EntryPointsTest, ScreenViewsGoOnlyToTheScreenReporterAndOwnScreenParametersWin) {
    start();
    // Sets the current screen parameters that the facade is expected to add to events that lack
    // their own.
    routing_->setScreen({{"_sn", MSRValue::initWithString("Form")}, {"_si", MSRValue::initWithInt64(7)}});
    MSRAnalytics::logEventWithName("screen_view", {{"screen_name", Value("Prefs")}});
    MSRAnalytics::logEventWithName("generate_click", {});
    MSRAnalytics::logEventWithName("chose_folder", {{"_sn", Value("Own")}});
    // settle lets the queued calls reach the screen reporter and the controller before anything is
    // read.
    settle();

    ASSERT_EQ(screenViews_->tracked().size(), 1u);
    EXPECT_EQ(screenViews_->tracked()[0].at("screen_name"), Value("Prefs"));
    const auto events = controller_->events();
    // The "screen_view" event goes only to the screen reporter, so the controller sees just the
    // other two events, in order.
    ASSERT_EQ(eventNames(), (std::vector<std::string>{"generate_click", "chose_folder"}));
    EXPECT_EQ(events[0].addedScreenParameters.at("_sn"), MSRValue::initWithString("Form"));
    // "chose_folder" already carries "_sn", so no screen parameters are added and its own "_sn" is
    // kept.
    EXPECT_TRUE(events[1].addedScreenParameters.empty());
    EXPECT_EQ(events[1].parameters.at("_sn"), Value("Own"));
}

TEST_F(EntryPointsTest, AForwardedEventSkippingTheInterceptorMovesItsScreenIntoTheScreenParameters) {
    start();
    const Value::Dictionary parameters{{"_sc", Value("FormView")}, {"value", Value(3)}};
    // Arguments are origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled and
    // ignoreInterceptor. Only this first call, with origin "app+tgk" that skips the interceptor,
    // moves "_sc" out of the parameters; the next two keep it in place.
    MSRAnalytics::logEventWithOrigin("app+tgk", false, "_vs", parameters, 100, false, true);
    MSRAnalytics::logEventWithOrigin("app+tgk", false, "_vs", parameters, 100, false, false);
    MSRAnalytics::logEventWithOrigin("app", false, "_vs", parameters, 100, false, true);
    settle();

    const auto events = controller_->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].addedScreenParameters, (MSRParameters{{"_sc", MSRValue::initWithString("FormView")}}));
    EXPECT_EQ(events[0].parameters, (Value::Dictionary{{"value", Value(3)}}));
    EXPECT_TRUE(events[0].ignoreInterceptor);
    for (std::size_t index : {1u, 2u}) {
        EXPECT_TRUE(events[index].addedScreenParameters.empty()) << index;
        EXPECT_EQ(events[index].parameters, parameters) << index;
    }
}

TEST_F(EntryPointsTest, ThePublicFaceForwardsAFullEventAsGiven) {
    start();
    const Value::Dictionary parameters{{"value", Value(7)}};
    struct Case {
        bool isPublicEvent;
        bool ignoreEnabled;
        bool ignoreInterceptor;
    };
    // Each case flips a different combination of the three flags, so a flag swapped with another
    // one would fail at least one case.
    const Case cases[] = {{true, false, false}, {false, true, false}, {true, true, true}};
    for (const Case& entry : cases) {
        // The public face is given an explicit timestamp, 1234.5, which must arrive unchanged
        // rather than being replaced by the clock.
        HLOAnalytics::logEventWithOrigin("auto", entry.isPublicEvent, "forwarded", parameters, 1234.5,
                                         entry.ignoreEnabled, entry.ignoreInterceptor);
    }
    settle();

    const auto events = controller_->events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t index = 0; index < events.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(events[index].origin, "auto");
        EXPECT_EQ(events[index].name, "forwarded");
        EXPECT_EQ(events[index].parameters, parameters);
        EXPECT_EQ(events[index].timestamp, 1234.5);
        EXPECT_EQ(events[index].isPublicEvent, cases[index].isPublicEvent);
        EXPECT_EQ(events[index].ignoreEnabled, cases[index].ignoreEnabled);
        EXPECT_EQ(events[index].ignoreInterceptor, cases[index].ignoreInterceptor);
        // Events forwarded through the public face get no screen parameters added.
        EXPECT_TRUE(events[index].addedScreenParameters.empty());
    }
}

TEST_F(EntryPointsTest, InvalidEventNamesBecomeErrorEvents) {
    start();
    // The expected codes match the three calls in order: "_private" gives 2, "lumen_event" gives
    // 13 and the 41-character name gives 2.
    MSRAnalytics::logEventWithName("_private", {});
    MSRAnalytics::logEventWithName("lumen_event", {});
    MSRAnalytics::logEventWithName(std::string(41, 'a'), {});
    settle();
    EXPECT_EQ(errorCodes(), (std::vector<std::int64_t>{2, 13, 2}));
    for (const auto& event : controller_->events()) {
        // Every event seen here is an error event, and each must be logged with origin "auto" and
        // as not public.
        EXPECT_EQ(event.origin, "auto");
        EXPECT_FALSE(event.isPublicEvent);
    }
}

TEST_F(EntryPointsTest, AnAdEventIDTextBecomesItsIntegerPart) {
    start();
    // For an "am" event, "12.7" becomes the integer 12 and "x" stays text. The same text under
    // origin "auto" stays unchanged, and at least one of the three calls logs code 25024.
    MSRAnalytics::logInternalEventWithOrigin("am", "_xa", {{"_aeid", Value("12.7")}});
    MSRAnalytics::logInternalEventWithOrigin("am", "_xa", {{"_aeid", Value("x")}});
    MSRAnalytics::logInternalEventWithOrigin("auto", "_xa", {{"_aeid", Value("12.7")}});
    settle();
    const auto events = controller_->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].parameters.at("_aeid"), Value(std::int64_t{12}));
    EXPECT_EQ(events[1].parameters.at("_aeid"), Value("x"));
    EXPECT_EQ(events[2].parameters.at("_aeid"), Value("12.7"));  // only "am" events convert
    EXPECT_TRUE(contains(codes(), 25024));
}

// The interceptor is captured with each event when it is logged. The first event keeps the lambda,
// and the event logged after the interceptor is reset to null carries none.
TEST_F(EntryPointsTest, TheInterceptorAndTheEnabledFlagTravelWithEachEvent) {
    start();
    std::atomic<int> intercepted{0};
    MSRAnalytics::setLogEventInterceptor(
        [&](std::string_view, std::string_view, const Value::Dictionary&, double) { ++intercepted; });
    MSRAnalytics::logEventWithName("generate_click", {});
    MSRAnalytics::setLogEventInterceptor(nullptr);
    MSRAnalytics::logEventWithName("generate_click", {});
    settle();
    const auto events = controller_->events();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[0].interceptor);
    // Calling the stored interceptor directly shows it is the lambda that was set, not merely any
    // non-null function.
    events[0].interceptor("app", "generate_click", {}, 0);
    EXPECT_EQ(intercepted.load(), 1);
    EXPECT_FALSE(events[1].interceptor);
    EXPECT_TRUE(events[0].enabled);
}

// --- User properties

TEST_F(EntryPointsTest, UserPropertiesAreCheckedBeforeTheyReachTheController) {
    start();
    struct Row {
        std::optional<std::string> value;
        std::string name;
        std::optional<std::int64_t> errorCode;  // none: set
    };
    // Rows are applied in order, and each row's code is expected in that same order. Only the
    // first row is valid, so only it becomes an attribute.
    const Row rows[] = {
        {"pdf", "favourite_type", std::nullopt},
        {std::string(37, 'v'), "favourite_type", 7},  // value too long
        {"pdf", "1st_type", 6},                       // bad name
        {"pdf", "lumen_type", 15},                    // reserved prefix
        {"pdf", std::string(25, 'n'), 6},             // name too long
    };
    for (const Row& row : rows) {
        // The value comes first and the name second; a null value asks for removal.
        MSRAnalytics::setUserPropertyString(row.value, row.name);
    }
    settle();
    std::vector<std::int64_t> expected;
    for (const Row& row : rows) {
        if (row.errorCode) {
            expected.push_back(*row.errorCode);
        }
    }
    EXPECT_EQ(errorCodes(), expected);
    const auto attributes = controller_->attributes();
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].first, "set");
    EXPECT_EQ(attributes[0].second.name(), "favourite_type");
    EXPECT_EQ(attributes[0].second.origin(), "app");
    EXPECT_EQ(attributes[0].second.value(), MSRValue::initWithString("pdf"));
}

TEST_F(EntryPointsTest, AnOriginOfThirtyTwoCharactersPassesAndThirtyThreeAreRefused) {
    start();
    // A 32-character origin is accepted. The 33-character origin and the empty origin are both
    // refused, which accounts for the two 25005 codes counted below.
    MSRAnalytics::setInternalUserProperty(Value("x"), "_ldl", std::string(32, 'o'));
    MSRAnalytics::setInternalUserProperty(Value("x"), "_ldl", std::string(33, 'o'));
    MSRAnalytics::setInternalUserProperty(Value("x"), "_ldl", "");
    settle();
    const auto attributes = controller_->attributes();
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].second.origin(), std::string(32, 'o'));
    const auto logged = codes();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 25005), 2);
}

TEST_F(EntryPointsTest, UserIDAndRemovalsReachTheControllerAsRemovals) {
    start();
    MSRAnalytics::setUserID(Value("user-1"));
    MSRAnalytics::setUserID(std::nullopt);
    MSRAnalytics::setUserID(Value(5));
    MSRAnalytics::setUserPropertyString(std::nullopt, "favourite_type");
    MSRAnalytics::setUserAttributeNumber(Value(2.5), "ratio");
    settle();
    std::vector<std::string> seen;
    // Each attribute is flattened to kind:name:origin. Removals carry an empty origin, so they end
    // in a bare colon.
    for (const auto& [kind, attribute] : controller_->attributes()) {
        seen.push_back(kind + ":" + attribute.name() + ":" + attribute.origin());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "set:_id:app", "remove:_id:", "remove:_lair:", "remove:favourite_type:", "set:ratio:auto"}));
    EXPECT_TRUE(contains(codes(), 25004));
}

TEST_F(EntryPointsTest, AllowPersonalizedAdsSetsOrRemovesNonPersonalizedAds) {
    start();
    // Set before the call so the fake controller reports ad personalization as disabled. With
    // that, "NO" is expected to set "_npa" to 1.
    controller_->disableAdPersonalization = true;
    MSRAnalytics::setUserPropertyString("NO", "allow_personalized_ads");
    settle();
    // Cleared before the removal call. Removing "allow_personalized_ads" must then reach the
    // controller as a removal, and the persisted config must end up false.
    controller_->disableAdPersonalization = std::nullopt;
    MSRAnalytics::setUserPropertyString(std::nullopt, "allow_personalized_ads");
    settle();
    const auto attributes = controller_->attributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].first, "set");
    EXPECT_EQ(attributes[0].second.name(), "_npa");
    EXPECT_EQ(attributes[0].second.value(), MSRValue::initWithInt64(1));
    EXPECT_EQ(attributes[1].first, "remove");
    EXPECT_FALSE(MSRPersistedConfig::sharedInstance()->allowPersonalizedAds());
}

// --- Queries, listeners

TEST_F(EntryPointsTest, MaxUserPropertiesWithAnEmptyOriginNeverCallsBack) {
    // Set before start so the controller answers 25. Answers are delivered on mainQueue_, which
    // settle drains.
    controller_->maxUserProperties = 25;
    start();
    std::atomic<int> answers{0};
    // The empty origin must never call back and must log 25009, so exactly one of the two
    // callbacks runs.
    MSRAnalytics::maxUserPropertiesForOrigin("", mainQueue_.get(), [&](std::int64_t) { ++answers; });
    MSRAnalytics::maxUserPropertiesForOrigin("app", mainQueue_.get(), [&](std::int64_t count) {
        EXPECT_EQ(count, 25);
        ++answers;
    });
    settle();
    EXPECT_EQ(answers.load(), 1);
    EXPECT_TRUE(contains(codes(), 25009));
}

// Builds a public "app" event with the given name and dereferences the result, so it is used only
// with names the shown tests pass.
MSREvent makeEvent(std::string_view name) { return *MSREvent::initWithOrigin("app", true, name, 1000, 0, {}); }

TEST_F(EntryPointsTest, RemovingAListenerTwiceLogsAnInvalidToken) {
    start();
    std::atomic<int> heard{0};
    // A generic lambda is used so it accepts whatever argument types the listener signature has.
    const auto token = MSRAnalytics::addLogEventListener([&](auto, auto, const auto&) { ++heard; });
    MSRAnalytics::notifyEventListeners(makeEvent("first"));
    MSRAnalytics::removeLogEventListener(token);
    // The second removal of the same token must log 25015 exactly once. "second" is notified after
    // the removal and must not be heard.
    MSRAnalytics::removeLogEventListener(token);
    MSRAnalytics::notifyEventListeners(makeEvent("second"));
    settle();
    EXPECT_EQ(heard.load(), 1);
    const auto logged = codes();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 25015), 1);
    // Adding a null listener returns a null token and logs 25012. It is checked with a fresh
    // codes() call because the earlier call emptied the list.
    EXPECT_EQ(MSRAnalytics::addLogEventListener(nullptr), nullptr);
    EXPECT_TRUE(contains(codes(), 25012));
}

TEST_F(EntryPointsTest, AListenerAddedByAListenerHearsOnlyLaterEvents) {
    start();
    std::mutex mutex;
    std::vector<std::string> heard;  // guarded by mutex
    auto record = [&](std::string who, std::string_view name) {
        std::lock_guard lock(mutex);
        heard.push_back(who + ":" + std::string(name));
    };
    // The first listener hears "one" only once "two" has been handed over,
    // so the removal it queues comes behind "two" however the threads run.
    std::promise<void> twoHandedOver;
    const std::shared_future<void> twoQueued = twoHandedOver.get_future().share();
    // Both tokens are declared before the lambda so it can capture them by reference. first is
    // assigned before any notify, so the listener reads a set token.
    MSRAnalytics::ListenerToken added;
    MSRAnalytics::ListenerToken first;
    first = MSRAnalytics::addLogEventListener([&](std::string_view, std::string_view name, const auto&) {
        record("first", name);
        // The nested add and the removal happen only once, on the first event this listener hears.
        if (!added) {
            EXPECT_TRUE(platform::testing::readyWhileWorking(twoQueued));
            // From inside a listener, on the serial queue: inserted at once.
            added = MSRAnalytics::addLogEventListener(
                [&](std::string_view, std::string_view later, const auto&) { record("added", later); });
            MSRAnalytics::removeLogEventListener(first);
        }
    });
    MSRAnalytics::notifyEventListeners(makeEvent("one"));
    MSRAnalytics::notifyEventListeners(makeEvent("two"));
    // Released only after both notifies have returned, so the listener's wait ends with "two"
    // already queued.
    twoHandedOver.set_value();
    settle();
    std::lock_guard lock(mutex);
    // The removal is queued behind "two"; the added listener missed "one".
    // Listeners of one event are called in no promised order.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"added:two", "first:one", "first:two"}));
}

// --- Links

TEST_F(EntryPointsTest, OpenedLinksAndWebActivitiesReachTheControllerAndTheListener) {
    start();
    std::promise<std::string> listened;
    // A promise can be set only once, so only a single URL may reach this listener.
    MSRAnalytics::setOpenURLListener([&](const std::string& url) { listened.set_value(url); });
    MSRAnalytics::handleOpenURL("stubforge://open?utm_source=mail");
    // The browsing-web activity's link must reach the controller, while the handoff activity's
    // link must not, as the counts of 1 and 0 below require.
    MSRAnalytics::handleUserActivity({"NSUserActivityTypeBrowsingWeb", "https://example.com/a?utm_source=web"});
    MSRAnalytics::handleUserActivity({"NSUserActivityTypeHandoff", "https://example.com/b"});
    settle();
    EXPECT_EQ(listened.get_future().get(), "stubforge://open?utm_source=mail");
    // Entries are checked as "url:<link>" strings.
    const auto entries = journal_.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "url:stubforge://open?utm_source=mail"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "url:https://example.com/a?utm_source=web"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "url:https://example.com/b"), 0);
    // At least one of the link calls logs code 23006.
    EXPECT_TRUE(contains(codes(), 23006));
}

// The public class hands these on unchanged, with no configured check.
TEST_F(EntryPointsTest, ThePublicClassForwardsDefaultsInterceptorListenersUserIDAndLinks) {
    start();
    // The default parameters must reach the controller unchanged, which shows in the journal as
    // exactly one "setDefaultEventParameters" entry.
    HLOAnalytics::setDefaultEventParameters(Value::Dictionary{{"plan", Value("free")}});
    std::atomic<int> intercepted{0};
    HLOAnalytics::setLogEventInterceptor(
        [&](std::string_view, std::string_view, const Value::Dictionary&, double) { ++intercepted; });
    MSRAnalytics::logEventWithName("generate_click", {});
    std::atomic<int> heard{0};
    const auto token = MSRAnalytics::addLogEventListener([&](auto, auto, const auto&) { ++heard; });
    // The listener added through MSRAnalytics must hear an event notified through the public
    // class, so both faces share one listener list.
    HLOAnalytics::notifyEventListeners(makeEvent("heard"));
    HLOAnalytics::setUserID(Value("user-1"));
    std::promise<std::string> listened;
    HLOAnalytics::setOpenURLListener([&](const std::string& url) { listened.set_value(url); });
    HLOAnalytics::handleOpenURL("stubforge://open?utm_source=mail");
    HLOAnalytics::handleUserActivity(
        {std::string(kMSRUserActivityTypeBrowsingWeb), "https://example.com/a?utm_source=web"});
    settle();

    const auto entries = journal_.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "setDefaultEventParameters"), 1);
    const auto events = controller_->events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].interceptor);
    events[0].interceptor("app", "generate_click", {}, 0);
    EXPECT_EQ(intercepted.load(), 1);
    EXPECT_EQ(heard.load(), 1);
    // Removes the listener so it does not outlive the test's locals it captures.
    MSRAnalytics::removeLogEventListener(token);
    const auto attributes = controller_->attributes();
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].first + ":" + attributes[0].second.name(), "set:_id");
    auto url = listened.get_future();
    // The URL listener may run on another thread, so the test waits for the future while the kit's
    // threads keep working, instead of blocking on get().
    ASSERT_TRUE(platform::testing::readyWhileWorking(url));
    EXPECT_EQ(url.get(), "stubforge://open?utm_source=mail");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "url:stubforge://open?utm_source=mail"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "url:https://example.com/a?utm_source=web"), 1);
}

}  // namespace
}  // namespace kit::measurement

namespace kit::measurement {
namespace {

TEST_F(EntryPointsTest, TheControllerServicesQueueErrorEventsThroughTheFacade) {
    // The controller services are installed before start, so the facade is made with them in
    // place.
    installMeasurementControllerServices();
    start();
    MSRAnalytics::setUserPropertyString(std::string(37, 'v'), "favourite_type");
    MeasurementServices::current().logInternalEventWithOrigin("auto", "_vs", 1234.5, {});
    MeasurementServices::current().setInternalUserProperty(MSRValue::initWithInt64(3), "_sno", "auto");
    settle();
    // Only the 37-character value is refused, so exactly one error event, with code 7, reaches the
    // controller.
    EXPECT_EQ(errorCodes(), std::vector<std::int64_t>{7});
    const auto events = controller_->events();
    // The two events are the error event for the refused value, then "_vs" from the services with
    // its timestamp of 1234.5.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "_vs");
    EXPECT_EQ(events[1].timestamp, 1234.5);
    const auto attributes = controller_->attributes();
    // The internal "_sno" property is the only attribute, because the refused "favourite_type"
    // value is never set.
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].second.name(), "_sno");
    EXPECT_EQ(attributes[0].second.value(), MSRValue::initWithInt64(3));
}

}  // namespace
}  // namespace kit::measurement
