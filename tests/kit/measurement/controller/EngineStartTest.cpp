/*
 * Tests how the measurement controller starts, and what it does when enablement changes or
 * start-up fails. Each test builds a controller through the EventRoadTest fixture's makeController
 * or through the MSRMeasurement factories. It then waits for queued work with settle or with an
 * empty synchronous block on the worker queue. Finally it checks the controller's state, the rows
 * in its SQLite store and the numeric codes returned by codes(). Calling codes() only to throw the
 * result away clears what the start logged, so a later check sees just the codes that a step
 * added.
 */
#include "EventRoadTestSupport.h"
#include "kit/measurement/controller/HLOAnalyticsConnector.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRReportersController.h"
#include "kit/measurement/controller/MSRSearchAdReporter.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/messages/MSRControllerFacts.h"
#include "kit/measurement/support/MSRDatabase.h"

#include <algorithm>

namespace kit::measurement::testing {
namespace {

using EngineStartTest = EventRoadTest;

// Whether `expected` appears in `codes` in this order (other codes between).
bool inOrder(const std::vector<std::int64_t>& codes, const std::vector<std::int64_t>& expected) {
    // Walks `codes` once, resuming each search one past the last match. For codes {1,5,2,7},
    // expected {5,7} finds 5 at index 1 and 7 at index 3, so it returns true. For {7,5}, the 7 is
    // the last element, the search for 5 hits end, and it returns false. An empty `expected`
    // returns true.
    auto next = codes.begin();
    for (const std::int64_t code : expected) {
        next = std::find(next, codes.end(), code);
        if (next == codes.end()) {
            return false;
        }
        // Stepping past the match keeps one logged code from satisfying two expected entries, so
        // expected {5,5} needs two 5s in `codes`.
        ++next;
    }
    return true;
}

// A default controller starts enabled, sets up its components and creates its database file on
// disk.
TEST_F(EngineStartTest, EnabledControllerOpensItsStore) {
    auto& controller = makeController();
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_TRUE(controller.didInitializeComponents());
    ASSERT_NE(controller.database(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(controller.database()->databasePath()));
}

// The call with a valid app ID, made after the empty one, is also expected to return null and to
// leave no shared instance behind.
TEST_F(EngineStartTest, EmptyAppIDMakesNoControllerAndLaterCallsDoNothing) {
    EXPECT_EQ(MSRMeasurement::initializeSharedInstance({.appID = "", .safelistedEvents = {}}), nullptr);
    EXPECT_EQ(MSRMeasurement::initializeSharedInstance({.appID = std::string(kAppID), .safelistedEvents = {}}),
              nullptr);
    EXPECT_FALSE(MSRMeasurement::hasSharedInstance());
    EXPECT_EQ(MSRMeasurement::initWithAppID({.appID = "", .safelistedEvents = {}}), nullptr);
    const auto logged = codes();
    // 23170 must be logged for the rejected start.
    EXPECT_TRUE(contains(logged, 23170));
    EXPECT_FALSE(contains(logged, 23007));  // no controller was begun
}

// Whether collection starts on: the start switches, then the persisted state.
struct EnablementCase {
    const char* label;
    bool switchOn;
    bool deactivated;
    // Stored before the controller is made. In the rows, 0 leaves the choice to the switch, 1
    // turns collection on, and 2 turns it off, but neither overrides `deactivated`.
    std::int64_t persistedState;
    bool enabled;
};

TEST_F(EngineStartTest, TheStartSwitchesAndThePersistedStateDecideCollection) {
    const EnablementCase cases[] = {
        {"switch on", true, false, 0, true},
        {"switch off", false, false, 0, false},
        {"persisted 1 beats the switch off", false, false, 1, true},
        {"persisted 2 beats the switch on", true, false, 2, false},
        {"deactivated beats persisted 1", true, true, 1, false},
    };
    for (const EnablementCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Set before makeController because the start reads it. Each row sets it again, so no row
        // inherits the previous row's value.
        MSRPersistedConfig::sharedInstance()->setMeasurementEnabledState(row.persistedState);
        auto& controller = makeController({.appID = std::string(kAppID),
                                           .isAnalyticsCollectionEnabled = row.switchOn,
                                           .isAnalyticsCollectionDeactivated = row.deactivated,
                                           .safelistedEvents = {}});
        EXPECT_EQ(controller.isEnabled(), row.enabled);
        // Nothing toggles enablement after start, so the start-time flag and the current flag
        // match in every row.
        EXPECT_EQ(controller.wasEnabledDuringInitialization(), row.enabled);
        EXPECT_EQ(controller.didInitializeComponents(), row.enabled);
    }
}

TEST_F(EngineStartTest, WhileDeactivatedEnablingOnlyLogs) {
    auto& controller = makeController({.appID = std::string(kAppID),
                                       .isAnalyticsCollectionEnabled = true,
                                       .isAnalyticsCollectionDeactivated = true,
                                       .safelistedEvents = {}});
    // Clears the start's codes so the comparison below sees only what setEnabled logged.
    codes();
    controller.setEnabled(true);
    settle();
    // Exactly one code, 23206, and no enable-path codes, since the deactivation keeps the
    // controller off.
    EXPECT_EQ(codes(), std::vector<std::int64_t>{23206});
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_FALSE(controller.didInitializeComponents());
}

TEST_F(EngineStartTest, AStoreThatCannotOpenTwiceDisablesCollectionUntilTheNextEnable) {
    const std::filesystem::path store = MSRMeasurementFilePath(environment().databaseName);
    // Creating a directory beneath the store path turns that path itself into a directory, so the
    // database file cannot be opened there.
    std::filesystem::create_directories(store / "in-the-way");
    setFirstStart(true);  // no store can be marked before the start
    auto& controller = makeController();
    settle();  // the disable the failure asked for
    const auto logged = codes();
    // 23011 is logged for the failed open, and 23016, which a normal start logs, is absent.
    EXPECT_TRUE(contains(logged, 23011));
    EXPECT_FALSE(contains(logged, 23016));
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_FALSE(controller.didInitializeComponents());
    EXPECT_EQ(controller.database(), nullptr);

    // Removing the blocking directory lets the next enable create the store, which then logs 23012
    // as a normal start does.
    std::filesystem::remove_all(store);
    controller.setEnabled(true);
    settle();
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_TRUE(controller.didInitializeComponents());
    EXPECT_TRUE(contains(codes(), 23012));
}

TEST_F(EngineStartTest, AResetRetryCountOfOneToNineForcesAWipe) {
    struct Case {
        std::int64_t retries;
        bool forced;
    };
    // Rows 0 and 10 sit just outside the forcing range 1 to 9 and must leave the count untouched.
    // Rows 1, 5 and 9 cover both ends and the middle of the range.
    for (const Case row : {Case{0, false}, Case{1, true}, Case{5, true}, Case{9, true}, Case{10, false}}) {
        SCOPED_TRACE(row.retries);
        MSRAnalytics::setResetRetryCount(row.retries);
        makeController();
        const auto logged = codes();
        // Read after the start, so it reflects whatever the forced wipe did to the stored count.
        const std::int64_t after = MSRAnalytics::resetRetryCount();
        if (row.forced) {
            // Tried once more: a wipe that worked clears the count, one
            // that failed leaves it raised for the next start.
            EXPECT_TRUE((after == 0 && !contains(logged, 23208)) ||
                        (after == row.retries + 1 && contains(logged, 23208)))
                << "count " << after;
        } else {
            EXPECT_EQ(after, row.retries);
            EXPECT_FALSE(contains(logged, 23208));
        }
    }
}

TEST_F(EngineStartTest, TheReportersFollowEnablement) {
    auto& controller = makeController();
    ASSERT_NE(controller.searchAdReporter(), nullptr);
    ASSERT_NE(controller.sessionReporter(), nullptr);
    ASSERT_NE(controller.tcfClient(), nullptr);
    EXPECT_TRUE(controller.searchAdReporter()->isSearchAdReporterEnabled());
    EXPECT_TRUE(controller.sessionReporter()->isReportingEnabled());
    // Disabling must also turn off both reporters and log 23013. Re-enabling must turn them back
    // on.
    controller.setEnabled(false);
    settle();
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_FALSE(controller.searchAdReporter()->isSearchAdReporterEnabled());
    EXPECT_FALSE(controller.sessionReporter()->isReportingEnabled());
    EXPECT_TRUE(contains(codes(), 23013));
    controller.setEnabled(true);
    settle();
    EXPECT_TRUE(controller.searchAdReporter()->isSearchAdReporterEnabled());
    EXPECT_TRUE(controller.sessionReporter()->isReportingEnabled());
}

TEST_F(EngineStartTest, CodesComeInTheStartOrder) {
    makeController();
    const auto logged = codes();
    // The start sequence must log these codes in this relative order, with other codes allowed in
    // between. 23011, the store-failure code, must not appear.
    EXPECT_TRUE(inOrder(logged, {23007, 23008, 23009, 23207, 23010, 23016, 23012}));
    EXPECT_FALSE(contains(logged, 23011));
}

// The logging hints of the start that reach the console, each with what
// follows its argument: the debug hint (the verbose one, level 7, shows only
// in debug mode; the write path's record holds it).
std::vector<std::string> hintEndings(const std::vector<ConsoleLine>& console) {
    // For each hint line (codes 23008 and 23207), skips past the last ": " to the argument, then
    // keeps the text from the first space after it. For example, "level: 7 (see page)" yields "
    // (see page)". If the argument has no trailing space, `min` clamps the position to the message
    // length and pushes an empty string.
    std::vector<std::string> endings;
    for (const ConsoleLine& line : console) {
        if (line.code == 23008 || line.code == 23207) {
            const std::size_t argument = line.message.rfind(": ") + 2;
            endings.push_back(line.message.substr(std::min(line.message.find(' ', argument), line.message.size())));
        }
    }
    return endings;
}

TEST_F(EngineStartTest, TheLoggingHintsNameTheKitsLoggingSection) {
    makeController();
    // Only one ending is expected because the verbose hint does not reach the console outside
    // debug mode. With no endpoints set, the hint points at the kit's README section.
    EXPECT_EQ(hintEndings(services().drainConsole()), std::vector<std::string>{" (see src/kit/README.md#logging)"});
}

TEST_F(EngineStartTest, TheLoggingHintsNameThePageTheEndpointsGive) {
    Endpoints endpoints;
    endpoints.loggingDocumentationURL = "http://127.0.0.1:1/logging";
    // Installed before makeController so that the start reads the logging page from these
    // endpoints.
    Endpoints::setCurrent(endpoints);
    makeController();
    EXPECT_EQ(hintEndings(services().drainConsole()), std::vector<std::string>{" (see http://127.0.0.1:1/logging)"});
}

TEST_F(EngineStartTest, WithoutEndpointsThereIsNoClientAndEventsAreStillStored) {
    // Empty endpoints: the controller makes no client itself.
    auto environment = MSRMeasurementEnvironment{};
    environment.clock = &clock();
    auto controller =
        MSRMeasurement::initWithAppID({.appID = std::string(kAppID), .safelistedEvents = {}}, std::move(environment));
    ASSERT_NE(controller, nullptr);
    // Logs 100 identical events with no network client, so all of them stay in the local store.
    for (int index = 0; index < 100; ++index) {
        MSREventRequest made = request("generate_click", {{"file_type", platform::Value("pdf")}});
        controller->logEventWithOrigin(made);
    }
    // The empty synchronous block returns only after the queued writes ahead of it have run, so
    // the row count below is final.
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [] {});
    EXPECT_EQ(controller->network(), nullptr);
    EXPECT_TRUE(controller->isEnabled());
    const auto logged = codes();
    EXPECT_TRUE(contains(logged, 23010));
    // 23010 is logged, but 23219 is not.
    EXPECT_FALSE(contains(logged, 23219));
    EXPECT_EQ(sqliteRows(controller->database()->databasePath(),
                         "SELECT COUNT(*) FROM raw_events WHERE name = 'generate_click'"),
              std::vector<std::string>{"100"});
    // Waits once more for any work still queued on the worker queue.
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [] {});
}

TEST_F(EngineStartTest, TheSharedInstanceInstallsItsServices) {
    auto environment = MSRMeasurementEnvironment{};
    environment.clock = &clock();
    // An explicitly empty network pointer is passed into the shared-instance setup.
    environment.network = std::shared_ptr<LMUNetwork>();
    const auto controller =
        MSRMeasurement::initializeSharedInstance({.appID = std::string(kAppID), .safelistedEvents = {}}, environment);
    ASSERT_NE(controller, nullptr);
    // Waits for the start work queued on the worker queue before the installed services are
    // checked.
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [] {});
    EXPECT_TRUE(MSRMeasurement::hasSharedInstance());

    MeasurementServices& services = MeasurementServices::current();
    // MeasurementServices::current() must expose this controller's own database, scheduler and
    // enablement.
    EXPECT_EQ(services.database(), controller->database());
    EXPECT_EQ(services.scheduler(), &controller->scheduler());
    EXPECT_TRUE(services.isEnabled());
    EXPECT_EQ(services.appMeasurementLibraryVersion(), 110900);

    // Builds an encoded config that carries this app's ID and two setting overrides, so their
    // effect can be read back through the services.
    const Bytes bytes = protocEncode("MeasurementConfig",
                                     "app_id: \"" + std::string(kAppID) + "\" " +
                                         setting("measurement.upload.max_public_event_params", "30") +
                                         setting("measurement.store.max_stored_events_per_app", "5000"),
                                     root());
    auto config = MSRPBMeasurementConfig::initWithBuffer(bytes);
    ASSERT_TRUE(config);
    // The update runs on the worker queue, and the two overrides then show up in the services'
    // remote config.
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID(
        "test", [&] { ASSERT_TRUE(controller->remoteConfigInstance()->updateMeasurementConfig(*config)); });
    EXPECT_EQ(services.remoteConfig().maxPublicEventParams, 30);
    EXPECT_EQ(services.remoteConfig().maxEventsStored, 5000);
    EXPECT_EQ(MSRMeasurement::remoteConfig(), controller->remoteConfigInstance());

    const MSRControllerFacts facts = currentControllerFacts();
    EXPECT_TRUE(facts.hasSharedInstance());
    EXPECT_TRUE(facts.isEnabled());
    // The reporters controller's current instance must hand out this engine's own session
    // reporter.
    EXPECT_EQ(MSRReportersController::current()->sessionReporter(), controller->sessionReporter());
    EXPECT_TRUE(MSRReportersController::current()->didInitializeComponents());

    // The write entry reaches the pipeline on the worker queue.
    auto event = MSREvent::initWithOrigin("app", true, "written_directly", now(), 0, {});
    ASSERT_TRUE(event);
    // Writes through the services entry point inside a synchronous worker-queue block, so the row
    // already exists when SQLite is queried.
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [&] { services.writeEventOnWorkerQueue(*event); });
    EXPECT_EQ(sqliteRows(controller->database()->databasePath(),
                         "SELECT name FROM raw_events WHERE name = 'written_directly'"),
              std::vector<std::string>{"written_directly"});

    // Conditional user properties from the connector land in the engine's store.
    HLOAnalyticsConnector connector;
    // The property carries a trigger timeout and a time-to-live in seconds, and its creation
    // timestamp comes from the fixture's clock.
    connector.setConditionalUserProperty({{"name", platform::Value("plan")},
                                          {"origin", platform::Value("fcm")},
                                          {"value", platform::Value("gold")},
                                          {"creationTimestamp", platform::Value(now())},
                                          {"triggerTimeout", platform::Value(3600.0)},
                                          {"timeToLive", platform::Value(7200.0)}});
    // Lets the connector's write reach the engine's store before it is read back.
    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [] {});
    // The query with origin "fcm" and the string "pl" must return the single property stored as
    // "plan".
    const auto properties = connector.conditionalUserProperties("fcm", "pl");
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].at("value"), platform::Value("gold"));

    controller->scheduler().dispatchSyncOnWorkerQueueBlockID("test", [] {});
    // Clears the controller facts this shared instance published, so later tests start without
    // them.
    resetControllerFacts();
}

}  // namespace
}  // namespace kit::measurement::testing
