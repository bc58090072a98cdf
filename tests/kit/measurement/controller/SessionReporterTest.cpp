/*
 * Drives a session reporter with a test clock, the default notification center and a main queue
 * that the tests flush by hand, and checks the "_s" and "_e" events and user properties it reports
 * to the fixture's recording services. Each test builds its reporter with makeReporter, which
 * registers it with the controller and settles the main queue. Notifications go out through post,
 * and activate, resign and advance flush the main queue after posting or moving the clock, so
 * their results are in place before a check. Session state is read and set through one persisted
 * config per fixture, and remote settings tune the engagement timer. The last two tests call the
 * reporter from several threads at once.
 */
#include "ReportersTestSupport.h"

#include "kit/core/CoreTexts.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/concurrency/NotificationCenter.h"

#include <latch>
#include <thread>

namespace kit::measurement::testing {
namespace {

using platform::Value;

class SessionReporterTest : public ReportersTest {
protected:
    SessionReporterTest() {
        // Made on the fixture's clock, so the times it stores line up with nowSeconds() in the
        // checks below.
        persisted = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock);
        // The timer far off unless a test wants it.
        setRemote("measurement.session.event_user_engagement_interval", 86400.0);
    }

    // Registers the reporter with the controller before reporting is switched, then flushes so
    // work it left on the main queue while starting is done before the test looks; reporting is on
    // unless a test asks otherwise.
    std::shared_ptr<MSRSessionReporter> makeReporter(bool reporting = true) {
        auto reporter = MSRSessionReporter::initWithPersistedConfig(persisted, clock, mainQueue);
        controller->setSessionReporter(reporter);
        reporter->setReportingEnabled(reporting);
        flushMainQueue();
        return reporter;
    }
    // Posts by name with no sender; activate and resign flush the main queue after it, so work the
    // observers leave there has run before the test reads results.
    static void post(std::string_view name) { platform::NotificationCenter::defaultCenter().post(std::string(name)); }
    void activate() {
        post(core_texts::kApplicationDidBecomeActiveNotification);
        flushMainQueue();
    }
    void resign() {
        post(core_texts::kApplicationWillResignActiveNotification);
        flushMainQueue();
    }
    // Moves the clock with the main queue settled before and after, so the
    // timer is armed before time passes and its work is done after.
    void advance(platform::Duration by) {
        // The first flush lets earlier notifications arm the timer on the current time; without it
        // the advance could pass before the timer exists.
        flushMainQueue();
        clock.advance(by);
        flushMainQueue();
    }
    // Drains every recorded event, so events of other names are thrown away too, and a later call
    // sees only what was reported since this one.
    std::vector<ReportedEvent> eventsNamed(std::string_view name) {
        std::vector<ReportedEvent> named;
        for (auto& event : drainEvents()) {
            if (event.name == name) {
                named.push_back(std::move(event));
            }
        }
        return named;
    }

    // Shared by every reporter the fixture makes: values set here are what the reporter reads, and
    // what it writes is read back here.
    std::shared_ptr<MSRPersistedConfig> persisted;
};

// A session counts as expired only when the gap to the last activity is larger than the timeout in
// either direction: with a 60 s timeout, 60 s after or before now is live and 61 s either way is
// not; a zero timeout expires at any nonzero gap.
TEST_F(SessionReporterTest, ExpiryIsAnAbsoluteDifferenceBeyondTheTimeout) {
    const auto reporter = makeReporter();
    const struct {
        double timeout;
        double sinceLastActivity;  // negative: the clock was set back before it
        bool expired;
    } cases[] = {
        {0, 0, false}, {0, 0.5, true}, {60, 60, false}, {60, 61, true}, {60, -60, false}, {60, -61, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(::testing::Message() << testCase.timeout << " / " << testCase.sinceLastActivity);
        reporter->setTimeoutSessionInterval(testCase.timeout);
        // Places the last activity so that now minus it equals the row's gap; for the row {60,
        // -61} it lies 61 s ahead of now.
        const double lastActivity = nowSeconds() - testCase.sinceLastActivity;
        persisted->setLastSessionActivityClockTime(lastActivity);
        EXPECT_EQ(reporter->isSessionExpired(), testCase.expired);
        // extendSession succeeds only on a live session and then moves the last activity to now;
        // an expired session keeps its old time, as the next check shows.
        EXPECT_EQ(reporter->extendSession(), !testCase.expired);
        EXPECT_EQ(persisted->lastSessionActivityClockTime(), testCase.expired ? lastActivity : nowSeconds());
    }
    // A negative timeout is refused with code 33001 and the reporter reports 0 afterwards.
    reporter->setTimeoutSessionInterval(-5);
    EXPECT_TRUE(services->logged(33001));
    EXPECT_EQ(reporter->timeoutSessionInterval(), 0.0);
}

TEST_F(SessionReporterTest, APersistedTimeoutIsUsedByOneReporterOnly) {
    // The persisted timeout is taken by the first reporter and cleared from the persisted config,
    // so the second one falls back to 1800 s.
    persisted->setSessionTimeoutValue(Value(std::int64_t{60}));
    EXPECT_EQ(makeReporter()->timeoutSessionInterval(), 60.0);
    EXPECT_FALSE(persisted->sessionTimeoutValue());
    EXPECT_EQ(makeReporter()->timeoutSessionInterval(), 1800.0);
}

TEST_F(SessionReporterTest, ActivationStartsASessionWithItsUserProperties) {
    const auto reporter = makeReporter();
    // With session number 4 stored, the first activation starts session 5 and uses the current
    // time in whole seconds as the session ID.
    persisted->setSessionNumber(4);
    activate();
    const auto starts = eventsNamed("_s");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].origin, "auto");
    EXPECT_EQ(starts[0].integer("_sid"), static_cast<std::int64_t>(nowSeconds()));
    EXPECT_EQ(starts[0].integer("_sno"), 5);
    // Four property writes in order: two cleared values, the second of them "_sno", then "_sid"
    // set to now and the new number 5.
    const auto properties = services->drainProperties();
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_FALSE(properties[0].value);
    EXPECT_EQ(properties[1].name, "_sno");
    EXPECT_FALSE(properties[1].value);
    EXPECT_EQ(properties[2].name, "_sid");
    EXPECT_EQ(properties[2].value->int64Value(), static_cast<std::int64_t>(nowSeconds()));
    EXPECT_EQ(properties[3].value->int64Value(), 5);
    EXPECT_EQ(reporter->sessionNumberProperty()->value().int64Value(), 5);
    // The ID property truncates its timestamp: 12.9 gives 12.
    EXPECT_EQ(reporter->sessionIDPropertyWithTimestamp(12.9)->value().int64Value(), 12);

    // Within the timeout the next activation keeps the session.
    advance(10s);
    activate();
    EXPECT_TRUE(eventsNamed("_s").empty());
}

// The explicit session start begins a session whether or not the last one
// expired; activation's start only an expired one. Neither runs while the
// application is not active, which is logged, nor with reporting off.
TEST_F(SessionReporterTest, ASessionStartNeedsAnActiveApplicationAndReporting) {
    const struct {
        const char* label;
        bool active;
        bool reporting;
        bool expired;
        bool viaActivation;
        bool shouldStart;  // shouldStartNewSession before the call
        bool started;
        bool loggedInactive;
    } cases[] = {
        {"inactive", false, true, true, false, false, false, true},
        {"inactive activation", false, true, true, true, false, false, true},
        {"reporting off", true, false, true, false, true, false, false},
        {"live session", true, true, false, false, false, true, false},
        {"live session on activation", true, true, false, true, false, false, false},
        {"expired", true, true, true, false, true, true, false},
    };
    // The application stays active from its first activation on: the
    // inactive cases come first.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // A new reporter per row on the same persisted config; the application state carries over
        // from the rows before.
        const auto reporter = makeReporter(testCase.reporting);
        if (testCase.active && !screens()->isAppActive()) {
            activate();
        }
        // Each row starts from session 7 with the last activity either three hours back, past the
        // 1800 s default timeout, or ten seconds back, within it.
        persisted->setSessionNumber(7);
        persisted->setLastSessionActivityClockTime(nowSeconds() - (testCase.expired ? 3 * 3600 : 10));
        // Drops whatever the reporter's creation and the activation reported, so the checks below
        // see only this row's call.
        drainEvents();
        services->drainProperties();
        services->drainCodes();

        // Read before the call, since a start changes the answer.
        EXPECT_EQ(reporter->shouldStartNewSession(), testCase.shouldStart);
        if (testCase.viaActivation) {
            reporter->handleAppDidBecomeActive();
        } else {
            reporter->logSessionStartEvent();
        }
        flushMainQueue();
        const auto starts = eventsNamed("_s");
        ASSERT_EQ(starts.size(), testCase.started ? 1u : 0u);
        // A start raises the stored number from 7 to 8; every other row leaves it at 7.
        EXPECT_EQ(persisted->sessionNumber(), testCase.started ? 8 : 7);
        EXPECT_EQ(services->logged(33005), testCase.loggedInactive);
        if (testCase.started) {
            EXPECT_EQ(starts[0].integer("_sno"), 8);
            EXPECT_EQ(starts[0].integer("_sid"), static_cast<std::int64_t>(nowSeconds()));
            const auto properties = services->drainProperties();
            // Here only two property writes follow, "_sid" first and the new number 8 second,
            // unlike the four of a first activation.
            ASSERT_EQ(properties.size(), 2u);
            EXPECT_EQ(properties[0].name, "_sid");
            EXPECT_EQ(properties[1].value->int64Value(), 8);
        }
    }
}

// With reporting off, activation still arms the engagement timer but reports no "_s"; switching
// reporting off again cancels the timer.
TEST_F(SessionReporterTest, ActivationWithReportingOffArmsTheTimerButStartsNoSession) {
    const auto reporter = makeReporter(false);
    activate();
    EXPECT_TRUE(reporter->hasScheduledEngagementTimer());
    EXPECT_TRUE(eventsNamed("_s").empty());
    reporter->setReportingEnabled(false);
    EXPECT_FALSE(reporter->hasScheduledEngagementTimer());
}

TEST_F(SessionReporterTest, EngagementIsCappedAtAnHourAndIgnoresTheWallClock) {
    const auto reporter = makeReporter();
    // 5400 s between activation and resignation is reported as 3,600,000 ms, and resigning cancels
    // the timer.
    activate();
    advance(5400s);
    resign();
    auto engagements = eventsNamed("_e");
    ASSERT_EQ(engagements.size(), 1u);
    EXPECT_EQ(engagements[0].integer("_et"), 3'600'000);
    EXPECT_FALSE(reporter->hasScheduledEngagementTimer());

    // The user sets the clock an hour on, then back: uptime measures.
    activate();
    advance(10s);
    // setNow moves only the wall clock; the reported "_et" follow the advances alone, 10 s and 4
    // s, whatever the wall clock did in between.
    clock.setNow(clock.now() + 1h);
    resign();
    activate();
    advance(4s);
    clock.setNow(clock.now() - 3h);
    resign();
    engagements = eventsNamed("_e");
    ASSERT_EQ(engagements.size(), 2u);
    EXPECT_EQ(engagements[0].integer("_et"), 10'000);
    EXPECT_EQ(engagements[1].integer("_et"), 4'000);
    EXPECT_FALSE(services->logged(33004));
}

TEST_F(SessionReporterTest, ScreenChangesReportEngagementAsTheRemoteSwitchesSay) {
    // Rows: under half a second on screen the change reports no "_e"; plain reporting puts "_et"
    // on the "_e" only; efficient reporting puts it on the "_vs" too and marks the "_e" with "_fr"
    // 1; with removal the "_e" goes and only the "_vs" carries it.
    const struct {
        const char* label;
        bool efficient;
        bool removal;
        platform::Duration onScreen;
        std::optional<std::int64_t> engagement;  // "_et" of the screen change's "_e"; none: no "_e"
        bool redundant;
        std::optional<std::int64_t> screenViewEngagement;  // "_et" of the next "_vs"
    } cases[] = {
        {"half a second", false, false, 500ms, std::nullopt, false, std::nullopt},
        {"plain", false, false, 10s, 10'000, false, std::nullopt},
        {"efficient", true, false, 10s, 10'000, true, 10'000},
        {"efficient without redundancy", true, true, 10s, std::nullopt, false, 10'000},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // The remote switches are set before the reporter is made, for each row anew.
        setEfficientReporting(testCase.efficient, testCase.removal);
        const auto reporter = makeReporter();
        activate();
        trackScreen({{"screen_name", Value("First")}});
        // Drops the first screen view's events so that only those of the screen change are
        // searched below.
        drainEvents();
        advance(testCase.onScreen);
        trackScreen({{"screen_name", Value("Second")}});
        flushMainQueue();
        const auto events = drainEvents();
        // Takes the first "_e" and the first "_vs" of the change; the "_vs" must be there in every
        // row.
        const auto engagement = std::find_if(events.begin(), events.end(), [](auto& e) { return e.name == "_e"; });
        const auto screenView = std::find_if(events.begin(), events.end(), [](auto& e) { return e.name == "_vs"; });
        ASSERT_NE(screenView, events.end());
        EXPECT_EQ(screenView->integer("_et"), testCase.screenViewEngagement);
        if (!testCase.engagement) {
            EXPECT_EQ(engagement, events.end());
            continue;
        }
        ASSERT_NE(engagement, events.end());
        EXPECT_EQ(engagement->integer("_et"), testCase.engagement);
        EXPECT_EQ(engagement->text("_sn"), "First");
        EXPECT_EQ(engagement->integer("_fr"), testCase.redundant ? std::optional<std::int64_t>(1) : std::nullopt);
    }
}

TEST_F(SessionReporterTest, TheTimerPostsAndReportsEveryInterval) {
    // At a 100 s interval, 350 s of advance fires the timer three times, each posting the fired
    // notification and reporting an "_e" of 100,000 ms.
    setRemote("measurement.session.event_user_engagement_interval", 100.0);
    const auto reporter = makeReporter();
    std::atomic<int> fired{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kMSRSessionReporterEngagementTimerDidFire), nullptr, [&](const auto&) { ++fired; });
    activate();
    drainEvents();
    advance(350s);
    EXPECT_EQ(fired.load(), 3);
    const auto engagements = eventsNamed("_e");
    ASSERT_EQ(engagements.size(), 3u);
    for (const auto& engagement : engagements) {
        EXPECT_EQ(engagement.integer("_et"), 100'000);
    }
    // Resigning stops it.
    resign();
    // After resigning, 1000 s pass with no further fire.
    advance(1000s);
    EXPECT_EQ(fired.load(), 3);
    // The observer captures the local counter by reference, so it is removed before the test's
    // locals go.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Each of 1000 rounds makes the session expired again and races activation against the worker's
// startNewSessionIfExpired, which logs its own "_s" only when handed a session; one "_s" per round
// means check and start happen as one step, and the stored number ends at 1001, the first
// activation's start plus one per round.
TEST_F(SessionReporterTest, ActivationAndTheWorkersSessionStartNeverBothStartOne) {
    const auto reporter = makeReporter();
    activate();
    for (int round = 0; round < 1000; ++round) {
        persisted->setLastSessionActivityClockTime(nowSeconds() - 3 * 3600);
        drainEvents();
        // Both threads wait on the latch and leave it together, so the two calls overlap as
        // closely as the threads allow.
        std::latch start(2);
        std::thread main([&] {
            start.arrive_and_wait();
            reporter->handleAppDidBecomeActive();
        });
        std::thread worker([&] {
            start.arrive_and_wait();
            // The controller's session start on its worker queue.
            if (const auto session = reporter->startNewSessionIfExpired()) {
                services->logInternalEventWithOrigin("auto", "_s",
                                                     {{"_sno", MSRValue::initWithInt64(session->sessionNumber)}});
            }
        });
        main.join();
        worker.join();
        // Stops at the first round with no start or two, naming the round.
        ASSERT_EQ(services->countEvents("_s"), 1u) << "round " << round;
    }
    EXPECT_EQ(persisted->sessionNumber(), 1001);
}

TEST_F(SessionReporterTest, FourThreadsShareTheReporters) {
    // A 1 s interval against 300 ms clock steps makes the engagement timer due every few steps;
    // the test only asks that something was reported once all four threads end.
    setRemote("measurement.session.event_user_engagement_interval", 1.0);
    const auto reporter = makeReporter();
    activate();
    std::atomic<bool> stop{false};
    // Real time: the loop below runs at least two seconds of it and at least 200 steps.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the main thread's notifications
        for (int turn = 0; !stop.load(); ++turn) {
            post(turn % 2 == 0 ? core_texts::kApplicationWillResignActiveNotification
                               : core_texts::kApplicationDidBecomeActiveNotification);
        }
    });
    threads.emplace_back([&] {  // the application's screen views
        for (int turn = 0; !stop.load(); ++turn) {
            screens()->trackScreenWithParameters({{"screen_name", Value("S" + std::to_string(turn % 7))}},
                                                 nowSeconds());
            ads()->beginAdUnitExposure("banner");
            ads()->endAdUnitExposure("banner");
        }
    });
    threads.emplace_back([&] {  // the controller's worker
        for (int turn = 0; !stop.load(); ++turn) {
            // Reporting goes off every third turn and the timeout cycles from 0 to 4 s, so
            // sessions keep expiring while the clock moves.
            reporter->setReportingEnabled(turn % 3 != 0);
            reporter->setTimeoutSessionInterval(turn % 5);
            reporter->startNewSessionIfExpired();
            reporter->extendSession();
        }
    });
    threads.emplace_back([&] {  // time passing, which fires the engagement timer
        // A minute of the test's clock at least, however slowly this runs.
        for (int advances = 0; advances < 200 || std::chrono::steady_clock::now() < deadline; ++advances) {
            clock.advance(300ms);
        }
        // Only this thread ends the run, after its loop, so the others stop once time has stopped
        // passing.
        stop.store(true);
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // Runs what the threads left on the main queue before counting.
    flushMainQueue();
    EXPECT_GT(services->countEvents("_e") + services->countEvents("_s"), 0u);
}

}  // namespace
}  // namespace kit::measurement::testing
