/*
 * Tests the measurement monitor end to end: which levels reach the console and the health sample,
 * how console lines and sample keys are formatted, how contexts are bucketed, how the sample is
 * replaced, stored and dispatched, how launch switches and stored settings set the modes, how
 * health data moves between suites, the adapter into the SDK log, and the measurement error
 * helpers. Most tests run under MeasurementTest, whose installed FakeServices own a monitor over a
 * capture console. Tests that need a clean start per row build their own FakeServices, MSRMonitor
 * or KitContext inside the loop. Console lines are written on the monitor's queue, so a test
 * always waits until the monitor is idle, directly or through drainConsole, before it reads them.
 */
#include "MeasurementTestSupport.h"
#include "kit/core/ClassRegistry.h"
#include "kit/core/KitContext.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/Logger.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "platform/Random.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>

namespace kit::measurement {
namespace {

using testing::FakeServices;
using testing::MeasurementTest;

// --- Levels

struct LevelRow {
    // Includes -1 and 9, one step outside 0 to 8 at each end, to show how out-of-range levels are
    // routed.
    int level;
    // Per (debug, verbose) = (off, off), (on, off), (off, on), (on, on).
    const char* console;  // 'C' written to the console, '-' not
    const char* sampled;  // 'S' counted in the sample, '-' not
    char letter;          // of the sampled key
};

// Each string is indexed by the loop's combination. For example, row 7 "-CCC" is written unless
// both switches are off, and row 9 "--SS" is sampled only while verbose logging is on. Levels 0 to
// 5 come in E/W groups of three: console only, both, or sample only.
constexpr LevelRow kLevelRows[] = {
    {-1, "----", "SSSS", '?'}, {0, "CCCC", "----", 'E'}, {1, "CCCC", "SSSS", 'E'}, {2, "----", "SSSS", 'E'},
    {3, "CCCC", "----", 'W'},  {4, "CCCC", "SSSS", 'W'}, {5, "----", "SSSS", 'W'}, {6, "CCCC", "----", '?'},
    {7, "-CCC", "----", '?'},  {8, "--CC", "----", '?'}, {9, "----", "--SS", '?'},
};

// Every row and combination gets a fresh FakeServices, so a mode or sample from the previous pass
// cannot change the result.
TEST_F(MeasurementTest, EachLevelReachesTheConsoleAndTheSampleAsItsSwitchesSay) {
    for (const LevelRow& row : kLevelRows) {
        // Bit 0 is debug and bit 1 is verbose. Combination 2 is therefore debug off, verbose on,
        // which is the third letter of each table string.
        for (int combination = 0; combination < 4; ++combination) {
            const bool debug = (combination & 1) != 0;
            const bool verbose = (combination & 2) != 0;
            SCOPED_TRACE("level " + std::to_string(row.level) + " debug " + std::to_string(debug) + " verbose " +
                         std::to_string(verbose));
            FakeServices services;
            MSRMonitor& monitor = services.monitor();
            // Cleared before the modes are set, because clearing also forgets the stored debug
            // mode (see ClearingForgetsDebugModeAndTheSample) and would undo them.
            monitor.clearMonitoringData();
            monitor.setDebugModeEnabled(debug);
            monitor.setVerboseLoggingEnabled(verbose);
            // Throws away lines that come from switching the modes, such as the debug-mode-on
            // line, so that only the probe is looked for.
            services.drainConsole();

            monitor.logWithLevel(row.level, 99001, "Probe line", 7);
            bool written = false;
            for (const auto& line : services.drainConsole()) {
                // Matched by code rather than by count, because other lines may share the console.
                written = written || line.code == 99001;
            }
            const auto entry = monitor.sampledEntry();
            EXPECT_EQ(written, row.console[combination] == 'C');
            EXPECT_EQ(entry.has_value(), row.sampled[combination] == 'S');
            if (entry) {
                // A context of 7 is kept as is: integers under 100 in magnitude are not bucketed
                // (see EncodeWithoutUserData).
                EXPECT_EQ(entry->context, "7");
                // The key has the form "1", the level's letter, "_", the library version, ":" and
                // the message. It is the same form monitoringDataKeyWithMessage builds.
                EXPECT_EQ(entry->key, std::string("1") + row.letter + "_" + std::to_string(kMSRDefaultLibraryVersion) +
                                          ":Probe line");
            }
        }
    }
}

// Tag, code and level reach the console unchanged, and the message gets its described contexts
// after ": ", joined by ", ".
TEST_F(MeasurementTest, ConsoleLinesCarryTheTagCodeAndDescribedContexts) {
    MSRMonitor& monitor = services().monitor();
    monitor.setLogTag("[HaloAnalytics]");
    // The error context is described with its domain, code and description.
    monitor.logWithLevel(1, 12345, "Database error", "table", 150, platform::Error("D", 4, "broken"));
    // An empty message is replaced by a fixed placeholder rather than written empty.
    monitor.logWithLevel(0, 12346, "");
    monitor.setEncodeContexts(true);
    // With encoding on, the string becomes "-" and 150 becomes its digit bucket. Lines logged
    // before the switch keep their plain contexts.
    monitor.logWithLevel(0, 12347, "Encoded", "secret", 150);
    const auto lines = services().drainConsole();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "Database error: table, 150, Error Domain=D Code=4 \"broken\"");
    EXPECT_EQ(lines[0].tag, "[HaloAnalytics]");
    EXPECT_EQ(lines[0].code, 12345);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[1].message, "(Message was empty)");
    EXPECT_EQ(lines[2].message, "Encoded: -, 100...999");
}

// A console whose first line waits at the gate, holding the monitor
// queue, while the test logs and sets what it wants behind it.
class GatedLogging final : public MSRLogging {
public:
    // Every line is captured first. Only the first caller then signals entry and blocks, which
    // keeps the monitor's queue busy inside that line.
    void logMessage(std::string_view message, std::string_view logTag, std::int64_t messageCode,
                    std::int64_t logLevel) override {
        capture_.logMessage(message, logTag, messageCode, logLevel);
        // exchange makes exactly one call take the gate, so lines after the first pass straight
        // through instead of waiting on a latch that has already been used.
        if (!passedGate_.exchange(true)) {
            entered.count_down();
            gate.wait();
        }
    }
    std::vector<testing::ConsoleLine> drain() { return capture_.drain(); }

    // Each latch counts one: entered is opened by the blocked line, and gate is opened by the
    // test.
    std::latch entered{1};
    std::latch gate{1};

private:
    std::atomic<bool> passedGate_{false};
    testing::CaptureLogging capture_;
};

// Shows that the tag is read when a line is written on the queue, not when it is logged. "Second"
// is queued before setLogTag, yet it is written under the new tag.
TEST_F(MeasurementTest, ALineCarriesTheTagSetBeforeItIsWritten) {
    const auto console = std::make_shared<GatedLogging>();
    // A monitor of its own, so the gate holds only this queue and not the fixture's.
    MSRMonitor monitor(6, console, kMSRDefaultLibraryVersion);
    monitor.logWithLevel(0, 99101, "First");
    // Waits until the queue is inside "First", so "Second" and the tag change are certainly queued
    // behind it.
    console->entered.wait();
    monitor.logWithLevel(0, 99102, "Second");
    monitor.setLogTag("[Later]");
    console->gate.count_down();
    // After the gate opens, both lines must be written before the console is drained.
    monitor.waitUntilIdle();
    const auto lines = console->drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, kMSRDefaultLogTag);
    EXPECT_EQ(lines[1].code, 99102);
    EXPECT_EQ(lines[1].tag, "[Later]");
}

// The engine's own monitor is made before the start names its tag: its
// launch switches' lines wait for it, and are written once.
TEST_F(MeasurementTest, LaunchLinesWaitForTheStartsTag) {
    // Both settings run under the same launch switch, so the only difference is whether the launch
    // line is held for the tag.
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held" : "not held");
        // A fresh kit context per pass, so launch arguments and stored settings from the other
        // pass do not leak in.
        kit::KitContext launchContext;
        setContextLaunchArguments({"kit-test", "-HLODebugEnabled"});
        // Clears any stored debug mode, so only the -HLODebugEnabled switch turns it on.
        MSRUserDefaults::sharedUserDefaults()->setObject(std::nullopt, kMSRDebugModeKey);
        const auto console = std::make_shared<testing::CaptureLogging>();
        MSRMonitor::Environment environment;
        environment.holdLaunchLinesForLogTag = hold;
        MSRMonitor monitor(6, console, kMSRDefaultLibraryVersion, std::move(environment));
        ASSERT_TRUE(monitor.isDebugModeEnabled());
        monitor.logWithLevel(0, 99103, "Before the start");
        monitor.waitUntilIdle();
        auto lines = console->drain();
        // When held, only the probe is out. When not held, the launch line was written first and
        // the probe comes last.
        ASSERT_EQ(lines.size(), hold ? 1u : 2u);
        EXPECT_EQ(lines.back().code, 99103);

        // Settling the tag releases the held launch line under that tag. The second settle, with
        // no tag, must write nothing more, which shows the line is written once.
        monitor.settleLogTag("[HaloAnalytics]");
        monitor.waitUntilIdle();
        monitor.settleLogTag(std::nullopt);
        monitor.waitUntilIdle();
        lines = console->drain();
        if (!hold) {
            // When the line was not held it is already out, so settling writes nothing.
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].code, static_cast<std::int64_t>(kMSRDebugModeOnCode));
        EXPECT_EQ(lines[0].message, "Debug mode is on");
        EXPECT_EQ(lines[0].tag, "[HaloAnalytics]");
    }
}

// --- Contexts

TEST(MonitorContexts, EncodeWithoutUserData) {
    // Traced: null gives an empty field (hence the leading comma), a string gives "-", 7 is kept,
    // 150 and -500 fall into their three-digit buckets, and the error gives its domain. The flag
    // chooses "," or ", " as the separator, and no contexts give "".
    const MSRLogContexts contexts{nullptr, "x", 7, 150, -500, platform::Error("D", 1, "m")};
    EXPECT_EQ(MSRMonitor::encodedStringWithContextArray(contexts, false), ",-,7,100...999,-999...-100,D");
    EXPECT_EQ(MSRMonitor::encodedStringWithContextArray(contexts, true), ", -, 7, 100...999, -999...-100, D");
    EXPECT_EQ(MSRMonitor::encodedStringWithContextArray({}, false), "");

    struct Case {
        MSRLogContext context;
        const char* encoded;
    };
    // Integers of three or more digits map to the range of numbers with the same digit count, so
    // 12345 gives 10000...99999. Doubles are truncated (2.9 gives "2"). Anything past 19 digits,
    // including 1e19, -1e300 and infinity, clamps to the 19-digit bucket. NaN and arrays give "?",
    // an exception gives its name, and an error without a domain gives "-".
    const Case cases[] = {
        {12345, "10000...99999"},
        {2.9, "2"},
        {99, "99"},
        {-99, "-99"},
        {100, "100...999"},
        {999, "100...999"},
        {-100, "-999...-100"},
        {std::numeric_limits<long long>::max(), "1000000000000000000...9999999999999999999"},
        {std::numeric_limits<long long>::min(), "-9999999999999999999...-1000000000000000000"},
        {1e19, "1000000000000000000...9999999999999999999"},
        {-1e300, "-9999999999999999999...-1000000000000000000"},
        {std::numeric_limits<double>::infinity(), "1000000000000000000...9999999999999999999"},
        {std::numeric_limits<double>::quiet_NaN(), "?"},
        {999999999999999999LL, "100000000000000000...999999999999999999"},
        {MSRException{"NSRangeException", "out of range", {}}, "NSRangeException"},
        {platform::Value(platform::Value::Array{}), "?"},
        {platform::Error("", 1, "no domain"), "-"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(MSRMonitor::encodedStringWithContextObject(entry.context), entry.encoded);
    }
}

TEST(MonitorContexts, TheLastMeasurementSymbolComesFromTheCallStack) {
    MSRException exception{"NSInvalidArgumentException", "bad", {}};
    // With no exception there is no symbol. With no call stack, the exception's name stands in.
    EXPECT_EQ(MSRMonitor::lastMSRSymbolFromException(nullptr), std::nullopt);
    EXPECT_EQ(MSRMonitor::lastMSRSymbolFromException(&exception), "NSInvalidArgumentException");
    // Frames run innermost first. The CoreFoundation, libobjc and "-[Other thing]" frames are
    // skipped. The symbol is the text between the address and " + offset".
    exception.callStackSymbols = {
        "0 CoreFoundation 0x01 __exceptionPreprocess + 1",
        "1 libobjc 0x02 objc_exception_throw + 2",
        "2 Stubforge 0x03 -[Other thing] + 3",
        "3 Stubforge 0x04 -[MSRDatabase insert:] + 4",
        "4 Stubforge 0x05 -[MSRScheduler run] + 5",
    };
    // The innermost MSR frame wins, frame 3 rather than frame 4, even though both name MSR
    // methods.
    EXPECT_EQ(MSRMonitor::lastMSRSymbolFromException(&exception), "-[MSRDatabase insert:]");
}

TEST(MonitorContexts, ConsoleTextForMissingMessages) {
    // A missing message gets its own placeholder, different from the empty-message one. A null
    // context prints "(nil)", and 2.5 stays unbucketed because encoding is off.
    EXPECT_EQ(MSRMonitor::stringWithLogMessage(std::nullopt, 1, {}, false), "(Message was nil)");
    EXPECT_EQ(MSRMonitor::stringWithLogMessage("m", 1, {nullptr, 2.5}, false), "m: (nil), 2.5");
    EXPECT_EQ(MSRMonitor::monitoringDataKeyWithMessage("Database error", 1, 9), "1E_9:Database error");
    // Level 1 gives the letter E and level 4 gives W, as in the level table.
    EXPECT_EQ(MSRMonitor::monitoringDataKeyWithMessage("x", 4, 9), "1W_9:x");
}

// An error context is encoded as its domain, the string as "-", and the error's own monitor
// context is then appended after all the encoded contexts.
TEST_F(MeasurementTest, ErrorContextsJoinTheSampledContext) {
    MSRMonitor& monitor = services().monitor();
    monitor.clearMonitoringData();
    monitor.logWithLevel(2, 1, "Failed",
                         msr_errorWithCode(MSRErrorCode::databaseFailure, "boom", "validate database,26,A"), "x");
    const auto entry = monitor.sampledEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->context, std::string(kMSRErrorDomain) + ",-,validate database,26,A");
}

// --- Sampling

TEST(MonitorSampling, TheSecondLineReplacesTheFirstHalfTheTime) {
    // The seed makes the run repeatable. The second key of a population of two should win half the
    // time. The standard deviation over 10000 trials is 0.005, so 0.02 allows four of them.
    platform::SeededRandom random(2024);
    const platform::TimePoint start{std::chrono::seconds(1000)};
    int replaced = 0;
    constexpr int kTrials = 10000;
    for (int trial = 0; trial < kTrials; ++trial) {
        MSRMonitoringSampledData sample;
        sample.insertOrUpdateSampledDataWithKey("A", "a", start, random);
        sample.insertOrUpdateSampledDataWithKey("B", "b", start + std::chrono::seconds(5), random);
        ASSERT_EQ(sample.entry()->population, 2);
        // The entry keeps the first insertion's start even when a later key replaces it.
        ASSERT_EQ(sample.entry()->start, start);
        replaced += sample.entry()->key == "B" ? 1 : 0;
    }
    EXPECT_NEAR(replaced / static_cast<double>(kTrials), 0.5, 0.02);
}

TEST(MonitorSampling, DispatchGivesTheDueEntryOnce) {
    platform::SeededRandom random(1);
    const platform::TimePoint start{std::chrono::seconds(1'000'000)};
    MSRMonitoringSampledData sample;
    // The arguments are the period, a second time in seconds, and now. With an empty sample, 0
    // gives nothing. A time 61 s before now, more than the 60 s period, gives "0:", a zero
    // population with no key. A time 30 s before now gives nothing.
    EXPECT_EQ(sample.monitoringDataForDispatchWithSamplePeriod(60, 0, start), std::nullopt);
    EXPECT_EQ(sample.monitoringDataForDispatchWithSamplePeriod(60, 1'000'000 - 61, start), "0:");
    EXPECT_EQ(sample.monitoringDataForDispatchWithSamplePeriod(60, 1'000'000 - 30, start), std::nullopt);

    // The same key twice makes a population of 2. Dispatch is due once the period has passed since
    // the entry's start: at 30 s it is not due, at 61 s it is.
    sample.insertOrUpdateSampledDataWithKey("1E_9:x", "", start, random);
    sample.insertOrUpdateSampledDataWithKey("1E_9:x", "", start, random);
    EXPECT_EQ(sample.monitoringDataForDispatchWithSamplePeriod(60, 0, start + std::chrono::seconds(30)), std::nullopt);
    EXPECT_EQ(sample.monitoringDataForDispatchWithSamplePeriod(60, 0, start + std::chrono::seconds(61)), "2:1E_9:x");
    // Dispatching removes the entry, so it is given out only once.
    EXPECT_FALSE(sample.entry());

    // A non-empty context is appended as a third field: population, key, context.
    sample.insertOrUpdateSampledDataWithKey("k", "7,-", start, random);
    EXPECT_EQ(sample.monitoringDataForDispatchWithSamplePeriod(60, 0, start + std::chrono::seconds(61)), "1:k:7,-");
}

TEST(MonitorSampling, OnlyAWellFormedArrayIsLoaded) {
    const platform::Value::Date date{std::chrono::seconds(5)};
    using A = platform::Value::Array;
    // A valid stored entry is exactly four elements: string context, integer population, string
    // key and a date. Each line below breaks one of these rules.
    EXPECT_TRUE(MSRMonitoringSampledData(platform::Value(A{"c", 3, "k", date})).entry());
    EXPECT_FALSE(MSRMonitoringSampledData(platform::Value(A{"c", 3, "k"})).entry());
    EXPECT_FALSE(MSRMonitoringSampledData(platform::Value(A{"c", "3", "k", date})).entry());
    EXPECT_FALSE(MSRMonitoringSampledData(platform::Value(A{"c", 3, "k", date, 1})).entry());
    EXPECT_FALSE(MSRMonitoringSampledData(std::nullopt).entry());
    // Without a timestamp no entry is made.
    EXPECT_EQ(MSRMonitoringSampledData::sampledDataEntryWithKey("k", std::nullopt, "c", 1), std::nullopt);
}

TEST_F(MeasurementTest, TheSampleIsKeptInTheMonitorSuiteAndDispatchedOnce) {
    MSRMonitor& monitor = services().monitor();
    monitor.clearMonitoringData();
    // The sample is stored on the monitor's queue, hence the wait before the suite is read.
    monitor.logWithLevel(1, 5, "Database error", 150);
    monitor.waitUntilIdle();
    platform::UserDefaults suite{std::string(kMSRMonitorSuiteName)};
    // Synchronized so the suite rereads what the monitor wrote through its own handle.
    suite.synchronize();
    const auto stored = suite.object(kMSRHealthMonitorKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(MSRMonitoringSampledData::isValidUserDefaultsArrayEntry(*stored));
    // The stored context is already bucketed: 150 is kept as "100...999".
    EXPECT_EQ(*stored->asArray()->at(0).asString(), "100...999");

    // A negative period makes the entry due at once. Dispatch also removes the stored copy, and
    // the next call gives nothing.
    EXPECT_EQ(monitor.monitoringDataForDispatchWithSamplePeriod(-1, 0),
              "1:1E_" + std::to_string(kMSRDefaultLibraryVersion) + ":Database error:100...999");
    suite.synchronize();
    EXPECT_FALSE(suite.object(kMSRHealthMonitorKey));
    EXPECT_EQ(monitor.monitoringDataForDispatchWithSamplePeriod(-1, 0), std::nullopt);
}

// --- Launch switches

struct SwitchRow {
    std::vector<std::string> arguments;
    // Registers the HLOConfiguration class before the monitor is made.
    bool configurationClass;
    bool storedDebugMode;
    bool fromAppStore;
    bool debug;
    bool verbose;
    // Whether the monitor leaves the SDK log level to the configuration class.
    bool sdkLevelFromConfiguration;
    // The SDK logger's maximum level expected after the monitor starts.
    int sdkMaximumLevel;
};

TEST_F(MeasurementTest, LaunchSwitchesSetTheModes) {
    // Traced by row: a debug switch of either name turns debug mode on and raises the SDK maximum
    // level to 7, unless the configuration class is registered, which keeps it at 5. A "-no"
    // switch cancels both the switch and a stored mode. A stored mode alone turns debug on. The
    // verbose enable switch is cancelled by the disable switch. An App Store build ignores
    // switches and stored mode alike.
    const SwitchRow rows[] = {
        {{}, false, false, false, false, false, false, 5},
        {{"-HLODebugEnabled"}, false, false, false, true, false, false, 7},
        {{"-HLODebugEnabled"}, true, false, false, true, false, true, 5},
        {{"-HLODebugEnabled", "-noMSRAnalyticsDebugEnabled"}, false, false, false, false, false, false, 5},
        {{"-HLOAnalyticsDebugEnabled"}, false, false, false, true, false, false, 7},
        {{}, false, true, false, true, false, false, 7},
        {{"-noHLOAnalyticsDebugEnabled"}, false, true, false, false, false, false, 5},
        {{"-MSRAnalyticsVerboseLoggingEnabled"}, false, false, false, false, true, false, 7},
        {{"-MSRAnalyticsVerboseLoggingEnabled", "-HLOAnalyticsVerboseLoggingDisabled"},
         false,
         false,
         false,
         false,
         false,
         false,
         5},
        {{"-HLODebugEnabled", "-HLOAnalyticsVerboseLoggingEnabled"}, false, false, true, false, false, false, 5},
        {{}, false, true, true, false, false, false, 5},
    };
    for (const SwitchRow& row : rows) {
        std::string arguments;
        for (const auto& argument : row.arguments) {
            arguments += argument + " ";
        }
        SCOPED_TRACE(arguments + (row.fromAppStore ? "(App Store)" : ""));
        // Each row a launch of its own: a kit context with its logger,
        // launch arguments and registry.
        kit::KitContext launchContext;
        std::vector<std::string> launch{"kit-test"};
        launch.insert(launch.end(), row.arguments.begin(), row.arguments.end());
        // Set before FakeServices is built, because the monitor reads the switches when it is
        // made.
        setContextLaunchArguments(launch);
        if (row.configurationClass) {
            // Only the registration under this name is exercised; the registered object is a plain
            // int.
            kit::classRegistry().registerClass("HLOConfiguration", std::make_shared<int>(0));
        }
        MSRUserDefaults::sharedUserDefaults()->setObject(
            row.storedDebugMode ? std::optional<platform::Value>(true) : std::nullopt, kMSRDebugModeKey);

        FakeServices services(row.fromAppStore);
        EXPECT_EQ(services.monitor().isDebugModeEnabled(), row.debug);
        EXPECT_EQ(services.monitor().isVerboseLoggingEnabled(), row.verbose);
        EXPECT_EQ(services.monitor().sdkLogLevelFromConfiguration(), row.sdkLevelFromConfiguration);
        EXPECT_EQ(LMULoggerMaximumLevel(), row.sdkMaximumLevel);
        // The monitor's level is 8 when verbose, otherwise 7 when in debug mode, otherwise 6.
        EXPECT_EQ(services.monitor().logLevel(), row.verbose ? 8 : row.debug ? 7 : 6);
        // Lets the queue finish while this row's kit context still exists.
        services.monitor().waitUntilIdle();
    }
}

TEST_F(MeasurementTest, DebugModeIsPersistedAndAnAppStoreBuildRefusesIt) {
    FakeServices services;
    // Enabling stores true under the shared key and writes one console line, code 24000. Disabling
    // removes the key rather than storing false.
    services.monitor().setDebugModeEnabled(true);
    EXPECT_TRUE(MSRUserDefaults::sharedUserDefaults()->boolForKey(kMSRDebugModeKey));
    EXPECT_EQ(services.drainCodes(), (std::vector<std::int64_t>{24000}));
    services.monitor().setDebugModeEnabled(false);
    EXPECT_FALSE(MSRUserDefaults::sharedUserDefaults()->objectForKey(kMSRDebugModeKey));

    FakeServices appStore(true);
    // An App Store build refuses the plain setter: the mode stays off, the level stays 6 and
    // nothing is stored. The SST setter still turns debug mode on and sets level 7.
    appStore.monitor().setDebugModeEnabled(true);
    EXPECT_FALSE(appStore.monitor().isDebugModeEnabled());
    EXPECT_EQ(appStore.monitor().logLevel(), 6);
    EXPECT_FALSE(MSRUserDefaults::sharedUserDefaults()->objectForKey(kMSRDebugModeKey));
    appStore.monitor().setSSTDebugModeEnabled(true);
    EXPECT_TRUE(appStore.monitor().isDebugModeEnabled());
    EXPECT_EQ(appStore.monitor().logLevel(), 7);
}

// --- Migration of the health data

struct MigrationRow {
    const char* name;
    // The migration state stored in the suite before the monitor starts. An empty value means no
    // state is stored.
    std::optional<std::int64_t> state;
    bool sharedHolds;
    bool suiteHolds;
    // Afterwards:
    const char* suiteContext;  // the context of the suite's entry, "" for none
    bool sharedStillHolds;
};

// Traced by row: with no state or state 0, shared data is copied unless the suite already holds
// its own, and the shared copy is removed. State 1 removes the shared copy without copying. State
// 2 and unknown states leave everything as it is.
TEST_F(MeasurementTest, HealthDataMovesOutOfTheSharedSuiteOnce) {
    const platform::Value::Date date{std::chrono::seconds(5)};
    const platform::Value oldEntry(platform::Value::Array{"old", 1, "k", date});
    const platform::Value suiteEntry(platform::Value::Array{"suite", 1, "k", date});
    const MigrationRow rows[] = {
        {"fresh, shared data", std::nullopt, true, false, "old", false},
        {"fresh, both", std::int64_t{0}, true, true, "suite", false},
        {"copied, not removed", std::int64_t{1}, true, false, "", false},
        {"done", std::int64_t{2}, true, false, "", true},
        {"unknown state", std::int64_t{7}, true, true, "suite", true},
        {"nothing anywhere", std::nullopt, false, false, "", false},
    };
    // The fixture's own monitor has migrated before the rows set their states.
    services().monitor().waitUntilIdle();
    for (const MigrationRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto shared = MSRUserDefaults::sharedUserDefaults();
        MSRUserDefaults suite{std::string(kMSRMonitorSuiteName)};
        // Each row starts from an empty suite, and the lines below set exactly the row's shared
        // data, suite data and state.
        suite.clearAllData();
        shared->setObject(row.sharedHolds ? std::optional(oldEntry) : std::nullopt, kMSRHealthMonitorKey);
        suite.setObject(row.suiteHolds ? std::optional(suiteEntry) : std::nullopt, kMSRHealthMonitorKey);
        suite.setObject(row.state ? std::optional<platform::Value>(*row.state) : std::nullopt,
                        kMSRMonitorMigrationStateKey);

        FakeServices services;
        const auto entry = services.monitor().sampledEntry();
        EXPECT_EQ(entry ? entry->context : "", row.suiteContext);
        EXPECT_EQ(shared->objectForKey(kMSRHealthMonitorKey).has_value(), row.sharedStillHolds);
        // The state ends at 2, except that a stored state above 2 is kept: 7 stays 7, while no
        // state, 0 and 1 all become 2.
        const std::int64_t expectedState = row.state && *row.state >= 2 ? *row.state : 2;
        EXPECT_EQ(suite.integerForKey(kMSRMonitorMigrationStateKey), expectedState);
    }
}

TEST_F(MeasurementTest, ClearingForgetsDebugModeAndTheSample) {
    MSRMonitor& monitor = services().monitor();
    monitor.setDebugModeEnabled(true);
    monitor.logWithLevel(1, 1, "x");
    // Clearing drops the logged sample and also removes the stored debug-mode key set just above.
    monitor.clearMonitoringData();
    EXPECT_FALSE(monitor.sampledEntry());
    EXPECT_FALSE(MSRUserDefaults::sharedUserDefaults()->objectForKey(kMSRDebugModeKey));
}

// --- The adapter into the SDK log

TEST_F(MeasurementTest, TheAdapterMapsLevelsAndWritesTheMessageAsGiven) {
    // Levels 0 to 2 map to 3, 3 to 5 map to 4, 6 maps to 5, and 7 and 8 map to 7. Anything outside
    // 0 to 8 maps to 4.
    const int expected[] = {3, 3, 3, 4, 4, 4, 5, 7, 7};
    for (int level = 0; level <= 8; ++level) {
        EXPECT_EQ(MSRASLLogger::LMULoggerLevelFromLogLevel(level), expected[level]);
    }
    EXPECT_EQ(MSRASLLogger::LMULoggerLevelFromLogLevel(9), 4);
    EXPECT_EQ(MSRASLLogger::LMULoggerLevelFromLogLevel(100), 4);
    EXPECT_EQ(MSRASLLogger::LMULoggerLevelFromLogLevel(-1), 4);

    MSRASLLogger logger;
    // The message is written as given, so its % sequences are not treated as a format. The code is
    // zero-padded to six digits after the "I-ACS" prefix.
    logger.logMessage("100% done %@ %n", kMSRDefaultLogTag, 42, 1);
    logger.logMessage("forced debug line", kMSRDefaultLogTag, 43, 7);
    // The level-8 line is not written, while the level-7 line is, although both map to 7.
    logger.logMessage("dropped debug line", kMSRDefaultLogTag, 44, 8);
    const auto entries = drainLog();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "com.lumen.halo.analytics");
    EXPECT_EQ(entries[0].category, "<LumenMeasurement>");
    EXPECT_NE(entries[0].line.find("[I-ACS000042] 100% done %@ %n"), std::string::npos) << entries[0].line;
    EXPECT_NE(entries[1].line.find("[I-ACS000043] forced debug line"), std::string::npos) << entries[1].line;
}

// --- Errors

TEST(MeasurementErrors, CodesKeepTheirNumbersInTheMeasurementDomain) {
    // Checks at compile time that the code enum fits the platform's error-code concept, which is
    // what error.is(code) relies on.
    static_assert(platform::ErrorCode<MSRErrorCode>);
    // The numbers have gaps and must stay fixed: 4 to 8 and 12 are not among them.
    const std::pair<MSRErrorCode, int> cases[] = {
        {MSRErrorCode::invalidArgument, 1},       {MSRErrorCode::invalidState, 2},
        {MSRErrorCode::databaseFailure, 3},       {MSRErrorCode::invalidAudience, 9},
        {MSRErrorCode::invalidEventFilter, 10},   {MSRErrorCode::invalidPropertyFilter, 11},
        {MSRErrorCode::sessionIDUnavailable, 13}, {MSRErrorCode::dataTypesNotConverted, 14},
    };
    for (const auto& [code, number] : cases) {
        const platform::Error error = msr_errorWithCode(code, "d", "c");
        EXPECT_EQ(error.domain(), "com.lumen.lmp.measurement.ErrorDomain");
        EXPECT_EQ(error.code(), number);
        EXPECT_TRUE(error.is(code));
        EXPECT_EQ(*error.userInfo().find(kMSRLocalizedDescriptionKey)->asString(), "d");
        // The monitor context given when the error is made can be read back from it.
        EXPECT_EQ(MSRMonitorContextOfError(error), "c");
    }
}

TEST(MeasurementErrors, CarryTheirDescriptionAndMonitorContext) {
    const platform::Error error = msr_errorWithCode(MSRErrorCode::databaseFailure, "Failed", "op,5,A");
    EXPECT_EQ(error.domain(), kMSRErrorDomain);
    EXPECT_EQ(error.code(), 3);
    EXPECT_STREQ(error.what(), "Failed");
    EXPECT_EQ(*error.userInfo().find(kMSRMonitorContextKey)->asString(), "op,5,A");
    EXPECT_EQ(*error.userInfo().find(kMSRLocalizedDescriptionKey)->asString(), "Failed");
    // An empty description adds no localized description entry.
    EXPECT_EQ(msr_errorWithCode(MSRErrorCode::invalidArgument, "").userInfo().find(kMSRLocalizedDescriptionKey),
              nullptr);

    std::optional<platform::Error> out;
    // A true condition returns true and leaves the out-parameter unset. A zero value returns false
    // and fills it with the given code, here 2.
    EXPECT_TRUE(MSRCheckOrSetError(true, &out, MSRErrorCode::invalidArgument, "x"));
    EXPECT_FALSE(out);
    EXPECT_FALSE(MSRCheckNonZeroOrSetError(0, &out, MSRErrorCode::invalidState, "zero"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code(), 2);
    // A null out-parameter is accepted; the check still returns false.
    EXPECT_FALSE(
        MSRCheckObjectOrSetError(std::shared_ptr<int>(), nullptr, MSRErrorCode::invalidArgument, "no out-parameter"));
    MSRSetErrorWithContext(&out, MSRErrorCode::invalidState, "d", "c");
    EXPECT_EQ(MSRMonitorContextOfError(*out), "c");

    // Only monitor contexts of measurement-domain errors are joined with ",". The foreign-domain
    // error and the error made without a context add nothing.
    EXPECT_EQ(MSRErrorContextsFromErrors({msr_errorWithCode(MSRErrorCode::invalidArgument, "a", "one"),
                                          platform::Error("Other", 1, "b"),
                                          msr_errorWithCode(MSRErrorCode::invalidArgument, "c"),
                                          msr_errorWithCode(MSRErrorCode::invalidArgument, "d", "two")}),
              "one,two");
    EXPECT_EQ(MSRErrorContextsFromErrors({}), "");
}

}  // namespace
}  // namespace kit::measurement
