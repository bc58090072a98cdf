// User properties through the controller: the per-origin and public limits,
// the user ID and its reset marker, the switch, the readers, the
// personalised-ads decision and the session ID query.
#include "EngineTestSupport.h"
#include "Process.h"
#include "ProgressWait.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/controller/measurement/MSRUserProperties.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <future>

namespace kit::measurement::testing {
namespace {

using platform::Value;
using namespace std::chrono_literals;

// True when at least one entry equals code; it says nothing about how often a code was logged, so
// the tests count with std::count where the number matters.
bool contains(const std::vector<std::int64_t>& codes, std::int64_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Builds the property through the checked factory, and a refusal is recorded as a test failure
// naming the property. Every property gets the same fixed timestamp unless the caller passes one,
// so stored rows don't depend on when the test runs.
MSRUserAttribute attribute(std::string_view origin, std::string_view name, MSRValue value, double timestamp = 1.7e9) {
    auto made = MSRUserAttribute::initWithOrigin(origin, name, std::move(value), timestamp);
    EXPECT_TRUE(made) << name;
    return std::move(*made);
}

MSRUserAttribute textAttribute(std::string_view origin, std::string_view name, std::string value) {
    return attribute(origin, name, MSRValue::initWithString(std::move(value)));
}

// Shared fixture. Each helper queues its work on the controller's worker queue through
// onWorkerQueue and reads the outcome as soon as that call returns, so a test can check each
// result in the next statement.
class UserPropertiesTest : public EngineTest {
protected:
    // Debug lines with contexts reach the monitor's observer only in debug mode.
    UserPropertiesTest() { services().monitor().setDebugModeEnabled(true); }

    // storeUserPropertyOnWorkerQueue must run on the worker queue, so the call goes through
    // onWorkerQueue. The flag it returns is false when the controller refuses the property, which
    // the limit tests expect for a new name past the limit.
    bool store(const MSRUserAttribute& property) {
        bool stored = false;
        onWorkerQueue([&] { stored = controller().userProperties().storeUserPropertyOnWorkerQueue(property); });
        return stored;
    }

    // "name=value" of every stored property, by name, read with sqlite3 on
    // the worker queue, so that no write of the controller holds the file.
    std::string storedProperties() {
        std::string output;
        onWorkerQueue([&] {
            // The path is read inside the block, so the file is opened from the same queue the
            // controller writes on.
            const auto path = controller().database()->databasePath();
            // With -separator = each row prints as name=value and a newline, sorted by name, and
            // an empty table prints nothing. Tests therefore compare whole strings, such as
            // count=4 and favourite=green on two lines, or the empty string. The path is
            // shell-quoted because it goes into one command line.
            output =
                platform::testing::runCommand("sqlite3 -separator = " + platform::testing::shellQuote(path.string()) +
                                              " 'SELECT name, value FROM user_attributes ORDER BY name'")
                    .output;
        });
        return output;
    }

    // Every code logged since the last call, once the monitor has written them.
    std::vector<std::int64_t> codes() {
        // Draining empties the recorded codes. That is why tests call codes() and drop the result
        // just before the step whose codes they check.
        services().monitor().waitUntilIdle();
        return services().drainCodes();
    }

    std::vector<InternalEvent> errorEvents() {
        // Every drained event is consumed, not only the _err ones kept here, so a later drain
        // starts empty.
        auto events = services().drainEvents();
        std::erase_if(events, [](const InternalEvent& event) { return event.name != "_err"; });
        return events;
    }
};

// --- Limits

struct LimitRow {
    // Names the generated test, through the instantiation's name function, and is what PrintTo
    // shows.
    std::string_view label;
    // Origin given to every property the row stores.
    std::string_view origin;
    // Property names are this prefix plus an index, such as public0, public1 and public2 for the
    // public row.
    std::string_view prefix;
    // How many distinct names fill the limit. Storing exactly this many must succeed, and the next
    // new name must fail.
    std::int64_t limit;
};

// Lets googletest print a row in failure messages by its label alone.
void PrintTo(const LimitRow& row, std::ostream* out) { *out << row.label; }

class UserPropertyLimitTest : public UserPropertiesTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(UserPropertyLimitTest, ANewNameOverTheLimitIsRefusedWhileUpdatesGoOn) {
    const auto& row = GetParam();
    makeController();
    // The public limit comes from the remote settings; the internal one is fixed.
    controller().remoteConfigInstance()->cacheValue(Value(std::int64_t{3}),
                                                    "measurement.upload.max_public_user_properties");
    // Fills the limit. The internal row stores _internal0 to _internal24, which is 25 names. The
    // public row stores public0 to public2, matching the limit of 3 cached above.
    for (std::int64_t index = 0; index < row.limit; ++index) {
        ASSERT_TRUE(store(textAttribute(row.origin, std::string(row.prefix) + std::to_string(index), "v")));
    }
    // Drops the codes and events written while filling, so only those of the refused store are
    // checked below.
    codes();
    services().drainEvents();

    // A new name one past the limit is refused and is not written.
    EXPECT_FALSE(store(textAttribute(row.origin, std::string(row.prefix) + "over", "v")));
    EXPECT_TRUE(contains(codes(), 23084));
    // For both rows the refusal adds exactly one _err event with origin auto, whatever the
    // property's origin, and with an _err parameter of 9. It also logs code 23084, which is
    // checked above.
    const auto errors = errorEvents();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].origin, "auto");
    EXPECT_EQ(errors[0].parameters.at("_err"), MSRValue::initWithInt64(9));

    // A name already stored is still accepted with a new value, so the limit counts names, not
    // writes.
    EXPECT_TRUE(store(textAttribute(row.origin, std::string(row.prefix) + "0", "changed")));
    const std::string stored = storedProperties();
    // The trailing newline pins the whole value, so a row reading public0=changedX would not
    // match.
    EXPECT_NE(stored.find(std::string(row.prefix) + "0=changed\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("over"), std::string::npos) << stored;
}

// Two rows: 25 internal names of one origin, and the public limit of 3 set through the remote
// settings in the test. The lambda turns each label into the test's name.
INSTANTIATE_TEST_SUITE_P(Rows, UserPropertyLimitTest,
                         ::testing::Values(LimitRow{"internalOfOneOrigin", "auto", "_internal", 25},
                                           LimitRow{"public", "app", "public", 3}),
                         [](const auto& test) { return std::string(test.param.label); });

// 25 names fill the internal limit for origin auto, yet a property from origin fcm is still
// accepted, so the count is per origin.
TEST_F(UserPropertiesTest, TheInternalLimitCountsOnlyTheSameOrigin) {
    makeController();
    for (int index = 0; index < 25; ++index) {
        ASSERT_TRUE(store(textAttribute("auto", "_a" + std::to_string(index), "v")));
    }
    EXPECT_TRUE(store(textAttribute("fcm", "_other", "v")));
}

// --- The user ID and the reset marker

struct UserIDRow {
    std::string_view label;
    // User ID stored second, after first and the reset marker.
    std::string_view secondUserID;
    // Whether _lair=1 must still be stored after the second user ID.
    bool markerKept;
};

void PrintTo(const UserIDRow& row, std::ostream* out) { *out << row.label; }

class UserIDTest : public UserPropertiesTest, public ::testing::WithParamInterface<UserIDRow> {};

TEST_P(UserIDTest, ANewUserIDDropsTheResetMarker) {
    makeController();
    ASSERT_TRUE(store(textAttribute("app", "_id", "first")));
    // The marker is stored between the two user IDs, so any removal comes from the second _id
    // store.
    ASSERT_TRUE(store(attribute("auto", "_lair", MSRValue::initWithInt64(1))));
    ASSERT_TRUE(store(textAttribute("app", "_id", std::string(GetParam().secondUserID))));
    const std::string stored = storedProperties();
    EXPECT_NE(stored.find("_id=" + std::string(GetParam().secondUserID) + "\n"), std::string::npos) << stored;
    // Storing the same ID again keeps the marker; a different ID removes it.
    EXPECT_EQ(stored.find("_lair=1\n") != std::string::npos, GetParam().markerKept) << stored;
}

INSTANTIATE_TEST_SUITE_P(Rows, UserIDTest,
                         ::testing::Values(UserIDRow{"sameValue", "first", true},
                                           UserIDRow{"newValue", "second", false}),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(UserPropertiesTest, TheResetMarkerIsSetOnlyForAKnownUser) {
    makeController();
    // On a fresh controller, with no _id stored and the identity flag not raised by the test, the
    // call writes nothing and the store stays empty.
    onWorkerQueue([&] { controller().userProperties().setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); });
    EXPECT_EQ(storedProperties(), "");

    ASSERT_TRUE(store(textAttribute("app", "_id", "someone")));
    // With a user ID stored and the identity flag raised, the call writes _lair=1 and then lowers
    // the flag, as the check after it shows.
    onWorkerQueue([&] {
        controller().identity()->setShouldSetLastAdvertisingIDResetUserProperty(true);
        controller().userProperties().setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    });
    // Rows are sorted by name, so _id comes before _lair.
    EXPECT_EQ(storedProperties(), "_id=someone\n_lair=1\n");
    EXPECT_FALSE(controller().identity()->shouldSetLastAdvertisingIDResetUserProperty());
}

// --- The switch

TEST_F(UserPropertiesTest, WithCollectionOffSetAndRemoveOnlyLog) {
    makeController();
    ASSERT_TRUE(store(textAttribute("app", "favourite", "blue")));
    controller().setEnabled(false);
    // An empty block queued after the switch returns only once the work queued before it has run,
    // so the switch is in effect before the codes are drained.
    onWorkerQueue([] {});
    codes();

    // Two sets and one remove while collection is off. None of them reaches the store.
    controller().setUserAttribute(textAttribute("app", "favourite", "green"));
    controller().setUserAttribute(textAttribute("app", "other", "x"));
    controller().removeUserAttribute(textAttribute("app", "favourite", "blue"));
    onWorkerQueue([] {});

    const auto logged = codes();
    // Code 23081 must appear exactly twice, as many times as there were set calls, and 23076 at
    // least once.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 23081), 2);
    EXPECT_TRUE(contains(logged, 23076));
    // Only the property stored before the switch remains, still with its old value.
    EXPECT_EQ(storedProperties(), "favourite=blue\n");
}

TEST_F(UserPropertiesTest, SetAndRemoveFromAnyThreadReachTheStore) {
    makeController();
    // Called from the test thread, not the worker queue. The empty onWorkerQueue block after these
    // calls waits until their queued work has run.
    controller().setUserAttribute(textAttribute("app", "favourite", "green"));
    controller().setUserAttribute(attribute("app", "count", MSRValue::initWithInt64(4)));
    onWorkerQueue([] {});
    // Sorted by name, so count comes before favourite, and the integer reads back as 4.
    EXPECT_EQ(storedProperties(), "count=4\nfavourite=green\n");
    controller().removeUserAttribute(textAttribute("app", "favourite", "green"));
    onWorkerQueue([] {});
    EXPECT_EQ(storedProperties(), "count=4\n");
    const auto removed = codes();
    // If 23078 is missing, PrintToString shows every drained code.
    EXPECT_TRUE(contains(removed, 23078)) << ::testing::PrintToString(removed);
}

// --- Readers

TEST_F(UserPropertiesTest, ReadersAnswerOnTheGlobalQueueWithEachValueKind) {
    makeController();
    ASSERT_TRUE(store(textAttribute("app", "text", "abc")));
    ASSERT_TRUE(store(attribute("app", "whole", MSRValue::initWithInt64(7))));
    ASSERT_TRUE(store(attribute("app", "fraction", MSRValue::initWithDouble(2.5))));
    // An internal property from origin auto. The readers return it only when asked to include
    // internal ones.
    ASSERT_TRUE(store(attribute("auto", "_internal", MSRValue::initWithInt64(1))));

    for (const bool includingInternal : {false, true}) {
        std::promise<std::pair<Value::Dictionary, bool>> answered;
        // Along with the answer, the callback records whether it runs on the worker queue; the
        // readers must answer off that queue.
        controller().userPropertiesIncludingInternal(includingInternal, [&](Value::Dictionary properties) {
            answered.set_value({std::move(properties), controller().scheduler().workerQueue().isCurrent()});
        });
        auto future = answered.get_future();
        ASSERT_TRUE(platform::testing::readyWhileWorking(future));
        const auto [properties, onWorkerQueue] = future.get();
        EXPECT_FALSE(onWorkerQueue);
        // Each value kind comes back as the matching Value: text, 64-bit integer and double.
        Value::Dictionary expected{{"text", Value("abc")}, {"whole", Value(std::int64_t{7})}, {"fraction", Value(2.5)}};
        if (includingInternal) {
            expected["_internal"] = Value(std::int64_t{1});
        }
        EXPECT_EQ(properties, expected) << includingInternal;
    }

    std::promise<std::optional<MSRUserAttribute>> one;
    // Reading one property by name gives the whole attribute, whose value is compared as an
    // MSRValue.
    controller().userProperties().userAttributeWithName(
        "whole", [&](std::optional<MSRUserAttribute> found) { one.set_value(found); });
    auto found = one.get_future();
    ASSERT_TRUE(platform::testing::readyWhileWorking(found));
    const auto property = found.get();
    ASSERT_TRUE(property);
    EXPECT_EQ(property->value(), MSRValue::initWithInt64(7));
}

TEST_F(UserPropertiesTest, MaxUserPropertiesIsTwentyFiveForAnyOrigin) {
    makeController();
    // Every origin tried gets the same answer, 25.
    for (const std::string_view origin : {"app", "auto", "fcm"}) {
        std::promise<std::int64_t> answered;
        controller().maxUserPropertiesForOrigin(origin, [&](std::int64_t count) { answered.set_value(count); });
        auto future = answered.get_future();
        ASSERT_TRUE(platform::testing::readyWhileWorking(future));
        EXPECT_EQ(future.get(), 25) << origin;
    }
    // An empty origin must not call back, and a null callback is passed as well. Both calls are
    // expected to log, and the two codes are checked below.
    controller().maxUserPropertiesForOrigin("", [](std::int64_t) { ADD_FAILURE(); });
    controller().maxUserPropertiesForOrigin("app", nullptr);
    const auto logged = codes();
    EXPECT_TRUE(contains(logged, 23093));
    EXPECT_TRUE(contains(logged, 23094));
}

// --- Personalised ads: the first source that answers decides

struct AdPersonalizationRow {
    std::string_view label;
    // Persisted allow-personalised-ads value, the first source consulted.
    std::optional<Value> allowPersonalizedAds;
    // Consent settings stored through MSRConsentSettingsUtil, consulted second.
    std::optional<MSRConsentDictionary> consentSettings;
    // Value placed in the info dictionary under the plist flag key, consulted third.
    std::optional<Value> plistFlag;
    // Default consent settings, consulted last.
    std::optional<MSRConsentDictionary> defaultSettings;
    // Expected answer, or nullopt when no source decides.
    std::optional<bool> disabled;
};

void PrintTo(const AdPersonalizationRow& row, std::ostream* out) { *out << row.label; }

class AdPersonalizationTest : public EngineTest, public ::testing::WithParamInterface<AdPersonalizationRow> {};

TEST_P(AdPersonalizationTest, Decides) {
    const auto& row = GetParam();
    // The info dictionary always holds a bundle identifier; the plist flag is added only when the
    // row has one.
    Value::Dictionary info{{"CFBundleIdentifier", Value("org.stubforge.Stubforge")}};
    if (row.plistFlag) {
        info["LUMEN_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS"] = *row.plistFlag;
    }
    environment().infoDictionary = Value(std::move(info));
    if (row.allowPersonalizedAds) {
        // Every source is set before makeController, so the controller finds them all in place.
        MSRPersistedConfig::sharedInstance()->setAllowPersonalizedAds(*row.allowPersonalizedAds);
    }
    if (row.consentSettings) {
        MSRConsentSettingsUtil::setConsentSettings(*row.consentSettings);
    }
    if (row.defaultSettings) {
        MSRConsentSettingsUtil::setDefaultSettings(*row.defaultSettings);
    }
    // Not started, so the start's own consent updates stay out of it.
    makeController({.appID = "", .isAnalyticsCollectionEnabled = false, .safelistedEvents = {}});
    // Compared as optional<bool>, so an undecided controller must answer nullopt, not false.
    EXPECT_EQ(controller().shouldDisableAdPersonalization(), row.disabled);
}

const MSRConsentDictionary kDenied{{"ad_personalization", Value("denied")}};
const MSRConsentDictionary kGranted{{"ad_personalization", Value("granted")}};

// The rows trace the precedence. persistedAllowWinsOverConsent answers false although consent,
// plist and default all say no. consentDenied answers true over a plist yes and a granted default,
// and plistNo answers true over a granted default. The text NO still decides, answering false over
// a denied default. Default values match in any letter case, as DeNied shows, and a default that
// is neither granted nor denied leaves the answer undecided.
INSTANTIATE_TEST_SUITE_P(
    Rows, AdPersonalizationTest,
    ::testing::Values(
        AdPersonalizationRow{"nothing", {}, {}, {}, {}, std::nullopt},
        AdPersonalizationRow{"persistedAllowWinsOverConsent", Value(true), kDenied, Value(false), kDenied, false},
        AdPersonalizationRow{"persistedDisallow", Value(false), kGranted, {}, {}, true},
        AdPersonalizationRow{"consentDenied", {}, kDenied, Value(true), kGranted, true},
        AdPersonalizationRow{"consentGranted", {}, kGranted, Value(false), kDenied, false},
        AdPersonalizationRow{"plistNo", {}, {}, Value(false), kGranted, true},
        AdPersonalizationRow{"plistZero", {}, {}, Value(std::int64_t{0}), {}, true},
        AdPersonalizationRow{"plistYes", {}, {}, Value(true), kDenied, false},
        AdPersonalizationRow{"plistText", {}, {}, Value("NO"), kDenied, false},
        AdPersonalizationRow{
            "defaultDeniedAnyCase", {}, {}, {}, MSRConsentDictionary{{"ad_personalization", Value("DeNied")}}, true},
        AdPersonalizationRow{"defaultGranted", {}, {}, {}, kGranted, false},
        AdPersonalizationRow{
            "defaultOther", {}, {}, {}, MSRConsentDictionary{{"ad_personalization", Value("maybe")}}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(UserPropertiesTest, AdNetworkRegistrationFollowsAPlistNumberOnly) {
    // An absent flag or true allows registration, false forbids it, and the text NO is treated
    // like no flag at all.
    const std::vector<std::pair<std::optional<Value>, bool>> rows{
        {std::nullopt, true}, {Value(false), false}, {Value(true), true}, {Value("NO"), true}};
    for (const auto& [flag, allowed] : rows) {
        Value::Dictionary info;
        if (flag) {
            info["LUMEN_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED"] = *flag;
        }
        // Each row builds its own controller, because the info dictionary is handed over when the
        // controller is made.
        MSRMeasurementEnvironment environment;
        environment.infoDictionary = Value(std::move(info));
        environment.network = std::shared_ptr<LMUNetwork>();
        environment.clock = &clock();
        const auto controller = MSRMeasurement::initWithAppID(
            {.appID = std::string(kAppID), .isAnalyticsCollectionEnabled = false, .safelistedEvents = {}},
            std::move(environment));
        EXPECT_EQ(controller->userProperties().shouldAllowAdNetworkRegistration(), allowed);
        // Waits for the work queued on the worker queue before the controller goes out of scope at
        // the end of the iteration.
        controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [] {});
    }
}

// --- Session ID

struct SessionIDAnswer {
    std::int64_t sessionID = -1;
    std::optional<std::string> error;
    // Whether the completion ran on the worker queue.
    bool onWorkerQueue = false;
};

class SessionIDTest : public UserPropertiesTest {
protected:
    SessionIDAnswer ask(MSRMeasurement& target) {
        std::promise<SessionIDAnswer> answered;
        // The completion records the session ID, the error's text if there is one, and whether it
        // runs on the worker queue, so tests compare plain strings.
        target.sessionIDWithCompletion([&](std::int64_t sessionID, std::optional<platform::Error> error) {
            answered.set_value({sessionID,
                                error ? std::optional<std::string>(std::string(error->what())) : std::nullopt,
                                target.scheduler().workerQueue().isCurrent()});
        });
        auto future = answered.get_future();
        EXPECT_TRUE(platform::testing::readyWhileWorking(future));
        return future.get();
    }
};

TEST_F(SessionIDTest, TheFourAnswersOfALiveController) {
    makeController();
    // A fresh reporter has no session yet.
    auto answer = ask(controller());
    EXPECT_EQ(answer.error, "Session expired");
    // Unlike the property readers, the session ID completion runs on the worker queue.
    EXPECT_TRUE(answer.onWorkerQueue);

    // Starting a session replaces the expired answer, but no _sid property is stored yet.
    onWorkerQueue([&] { controller().sessionReporter()->updatePropertiesForNewSessionStart(); });
    answer = ask(controller());
    EXPECT_EQ(answer.error, "Session ID not found");

    // The session ID is read from the _sid property of origin auto.
    ASSERT_TRUE(store(attribute("auto", "_sid", MSRValue::initWithInt64(1'700'000'123))));
    answer = ask(controller());
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_EQ(answer.sessionID, 1'700'000'123);

    // With collection off the answer is an error even though a _sid is stored.
    controller().setEnabled(false);
    answer = ask(controller());
    EXPECT_EQ(answer.error, "Analytics disabled");
}

TEST_F(SessionIDTest, AControllerGoneBeforeTheBlockRunsSaysSo) {
    MSRMeasurementEnvironment environment;
    environment.network = std::shared_ptr<LMUNetwork>();
    environment.clock = &clock();
    // Built outside the fixture, so that owned is the only owning pointer and the test decides on
    // which thread the controller is dropped.
    auto owned =
        MSRMeasurement::initWithAppID({.appID = std::string(kAppID), .safelistedEvents = {}}, std::move(environment));
    // Observes the controller's end without keeping it alive.
    std::weak_ptr<MSRMeasurement> weak = owned;

    // The worker queue is held while the query waits behind the hold; the
    // controller is then dropped on another thread, whose destruction of the
    // queue runs what is left once the hold ends.
    std::promise<void> release;
    // share() makes the captured future copyable, which a move-only std::future is not. The block
    // waits until release is set.
    owned->scheduler().scheduleOnWorkerQueueBlockID("hold", [opened = release.get_future().share()] { opened.wait(); });
    std::promise<SessionIDAnswer> answered;
    // Queued behind the hold, so it cannot run before the controller is dropped.
    owned->sessionIDWithCompletion([&](std::int64_t sessionID, std::optional<platform::Error> error) {
        answered.set_value(
            {sessionID, error ? std::optional<std::string>(std::string(error->what())) : std::nullopt, false});
    });
    std::thread dropper([owned = std::move(owned)]() mutable { owned.reset(); });
    // Spins until the dropper thread has released the last owning pointer, before the hold is let
    // go.
    while (!weak.expired()) {
        std::this_thread::yield();
    }
    // Only now can the hold finish and the queued query run, finding the controller gone.
    release.set_value();
    // Joining first ensures the dropper's destruction work is done before the answer is read.
    dropper.join();
    auto future = answered.get_future();
    ASSERT_TRUE(platform::testing::readyWhileWorking(future));
    EXPECT_EQ(future.get().error, "Analytics deallocated");
}

}  // namespace
}  // namespace kit::measurement::testing
