/*
 * Tests four measurement helpers: the MSRAlarm timer, the debug-aware name and dictionary
 * descriptions, the lookup of the service plist in resource bundles, and the disabling of a legacy
 * measurement library. Every fixture derives from MeasurementTest, whose services() exposes the
 * monitor and a console that tests drain to compare logged lines. Alarm tests schedule and inspect
 * through onQueue on a serial queue and move a TestClock by hand, so a run happens only after an
 * advance. Each alarm check on runs_ goes through onQueue too, so it reads the vector on the same
 * queue the blocks write it from.
 */
#include "MeasurementTestSupport.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRBackwardCompatibilityUtil.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/support/MSRLumenServiceFileUtil.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/Timers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace kit::measurement {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleLine;

// Keeps only the message text and drops fields such as the code, so whole log sequences can be
// compared as plain strings.
std::vector<std::string> messages(const std::vector<ConsoleLine>& lines) {
    std::vector<std::string> texts;
    for (const ConsoleLine& line : lines) {
        texts.push_back(line.message);
    }
    return texts;
}

class AlarmTest : public testing::MeasurementTest {
protected:
    AlarmTest() {
        services().monitor().setDebugModeEnabled(true);  // level-7 lines reach the console
        // Discards lines logged during setup, so each test sees only its own output.
        services().drainConsole();
    }

    // Runs `work` on the alarm's queue, where an alarm is used.
    void onQueue(const std::function<void()>& work) { queue_.sync(work); }

    platform::SerialQueue queue_{"AlarmTestQueue"};
    // The clock starts 1000 s after the zero time point, so scheduled timestamps are absolute
    // values like 1020 s.
    platform::TestClock clock_{platform::TimePoint{} + 1000s};
    std::vector<std::string> runs_;  // confined to queue_
};

// The second call replaces the first: one cancel and two schedule lines are logged. The first run
// would have been due at 1010 s and the second at 1020 s. At 1015 s nothing has run, and at 1020 s
// only "second" has.
TEST_F(AlarmTest, ARescheduleLeavesOneRunDueAtTheSecondTime) {
    MSRAlarm alarm(queue_, "Measurement timer", clock_);
    onQueue([&] {
        alarm.runAfterDelay(10, [&] { runs_.push_back("first"); });
        alarm.runAfterDelay(20, [&] { runs_.push_back("second"); });
    });
    EXPECT_EQ(alarm.scheduledTimestamp(), clock_.now() + 20s);
    EXPECT_EQ(clock_.pendingTimerCount(), 1u);
    const auto lines = messages(services().drainConsole());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Measurement timer canceled"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("Measurement timer scheduled to fire in approx. (s)");
                            }),
              2);

    clock_.advance(15s);
    onQueue([&] { EXPECT_TRUE(runs_.empty()); });
    clock_.advance(5s);
    onQueue([&] { EXPECT_EQ(runs_, std::vector<std::string>{"second"}); });
    EXPECT_EQ(alarm.scheduledTimestamp(), std::nullopt);
    EXPECT_FALSE(alarm.hasActiveTimer());
    // The run cancels its own schedule before the block runs.
    EXPECT_EQ(messages(services().drainConsole()),
              (std::vector<std::string>{"Measurement timer fired", "Measurement timer canceled"}));
}

// An empty name falls back to "Timer". A cancel with nothing scheduled logs nothing. Destroying an
// alarm that has a pending run logs a cancel, and the block never runs even after the 5 s delay
// has passed.
TEST_F(AlarmTest, IdleCancelLogsNothingAndDestructionCancels) {
    {
        MSRAlarm alarm(queue_, "", clock_);
        onQueue([&] { alarm.cancel(); });
        EXPECT_TRUE(services().drainConsole().empty());
        onQueue([&] { alarm.runAfterDelay(5, [&] { runs_.push_back("run"); }); });
        EXPECT_EQ(alarm.name(), "Timer");
        // Drops the schedule line so the next check sees only what the destructor logged.
        services().drainConsole();
    }
    EXPECT_EQ(messages(services().drainConsole()), std::vector<std::string>{"Timer canceled"});
    clock_.advance(10s);
    onQueue([&] { EXPECT_TRUE(runs_.empty()); });
}

// A null block is refused with a level code of 2000, and nothing gets scheduled.
TEST_F(AlarmTest, AnEmptyBlockIsRefused) {
    MSRAlarm alarm(queue_, "Engagement timer", clock_);
    onQueue([&] { alarm.runAfterDelay(1, nullptr); });
    const auto lines = services().drainConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Engagement timer tried to schedule an empty block");
    EXPECT_EQ(lines[0].code, 2000);
    EXPECT_EQ(alarm.scheduledTimestamp(), std::nullopt);
}

// Each tick schedules the next one 60 s later until remaining falls from 3 to 0. That gives three
// runs within the hour, after which no schedule is left.
TEST_F(AlarmTest, ABlockMayRescheduleItsOwnAlarm) {
    MSRAlarm alarm(queue_, "Measurement timer", clock_);
    int remaining = 3;
    // tick captures itself by reference, so the alarm can be handed the same function again from
    // inside the run.
    std::function<void()> tick = [&] {
        runs_.push_back("tick");
        if (--remaining > 0) {
            alarm.runAfterDelay(60, tick);
        }
    };
    onQueue([&] { alarm.runAfterDelay(60, tick); });
    clock_.advance(1h);
    onQueue([&] { EXPECT_EQ(runs_.size(), 3u); });
    EXPECT_EQ(alarm.scheduledTimestamp(), std::nullopt);
}

// Delays that are NaN, negative or zero map to 0 and run on the next advance. 1.5 s maps to 1500
// ms. Huge and infinite delays are capped at kMaximumDelay.
TEST_F(AlarmTest, OddDelaysFireAtOnceOrSaturate) {
    struct Row {
        double delay;
        platform::Duration expected;
    };
    const auto maximum = std::chrono::duration_cast<platform::Duration>(MSRAlarm::kMaximumDelay);
    const Row rows[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0ns},    {-5, 0ns}, {0, 0ns}, {1.5, 1500ms}, {1e300, maximum},
        {std::numeric_limits<double>::infinity(), maximum},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delay);
        EXPECT_EQ(MSRAlarm::delayFromSeconds(row.delay), row.expected);
        MSRAlarm alarm(queue_, "Timer", clock_);
        bool ran = false;
        onQueue([&] { alarm.runAfterDelay(row.delay, [&] { ran = true; }); });
        EXPECT_EQ(alarm.scheduledTimestamp(),
                  clock_.now() + std::chrono::duration_cast<platform::TimePoint::duration>(row.expected));
        // An advance of zero makes zero-delay runs due without moving time; any positive delay
        // stays pending.
        clock_.advance(0ns);
        onQueue([&] { EXPECT_EQ(ran, row.expected == 0ns); });
        // Cancels before the alarm goes out of scope, so each row starts clean.
        onQueue([&] { alarm.cancel(); });
    }
}

class DescriptionsTest : public testing::MeasurementTest {
protected:
    // Debug names depend on both the monitor's debug mode and the "HLOAnalytics" class being
    // registered, so the two are toggled together.
    void setDebug(bool debug) {
        services().monitor().setDebugModeEnabled(debug);
        if (debug) {
            // The registered object is just an int; these tests need only the name to be present.
            kit::classRegistry().registerClass("HLOAnalytics", std::make_shared<int>(0));
        } else {
            kit::classRegistry().unregisterClass("HLOAnalytics");
        }
    }
};

TEST_F(DescriptionsTest, NamesShowTheirPublicNameOnlyInDebug) {
    struct Row {
        std::string name;
        std::string debug;
        std::string plain;
        std::string (*describe)(std::string_view);
    };
    // Known keys gain "public (raw)" in debug mode. Unknown, non-underscore and empty names stay
    // unchanged. The user property _exp_1 reads the same in both modes.
    const Row rows[] = {
        {"_e", "user_engagement (_e)", "_e", MSREventNameDescription},
        {"_cmp", "la_campaign (_cmp)", "_cmp", MSREventNameDescription},  // a "halo_" key only as a last resort
        {"_unknown", "_unknown", "_unknown", MSREventNameDescription},
        {"purchase", "purchase", "purchase", MSREventNameDescription},
        {"", "", "", MSREventNameDescription},
        {"_exp_1", "experiment_id (_exp_1)", "experiment_id (_exp_1)", MSRUserPropertyNameDescription},
    };
    for (const bool debug : {true, false}) {
        setDebug(debug);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + (debug ? " debug" : " plain"));
            EXPECT_EQ(row.describe(row.name), debug ? row.debug : row.plain);
        }
    }
    // Debug mode alone is not enough: the public class must be there too.
    services().monitor().setDebugModeEnabled(true);
    // The class was unregistered by the last loop pass, so debug mode alone leaves the name plain.
    EXPECT_EQ(MSREventNameDescription("_e"), "_e");
}

// In debug mode, entries print as A, b, c and then the error entry, so the uppercase A does not
// sort apart from the lowercase keys. Code 2 is shown as InvalidEventName (2), and nested
// dictionaries inside arrays are indented one level deeper.
TEST_F(DescriptionsTest, DictionariesSortWithoutCaseAndNameErrorCodes) {
    setDebug(true);
    const MSRParameters parameters{
        {"b", MSRValue::initWithString("two")},
        {"A", MSRValue::initWithInt64(1)},
        {"_err", MSRValue::initWithInt64(2)},
        {"c", MSRValue::initWithArray({platform::Value(platform::Value::Dictionary{{"x", platform::Value(1)}})})},
    };
    EXPECT_EQ(MSRParametersDescription(parameters),
              "{\n"
              "    A = 1;\n"
              "    b = two;\n"
              "    c = [\n"
              "    {\n"
              "        x = 1;\n"
              "    }\n"
              "    ];\n"
              "    la_error (_err) = InvalidEventName (2);\n"
              "}");
    // An error code with no known name is printed as the bare number.
    EXPECT_EQ(MSRDictionaryDescription(MSRParameters{{"_err", MSRValue::initWithInt64(99999)}}, ""),
              "{\n    la_error (_err) = 99999;\n}");
    setDebug(false);
    // Outside debug mode the output is compact text keyed by raw names.
    EXPECT_EQ(MSRParametersDescription({{"_err", MSRValue::initWithInt64(2)}}), "{\"_err\":2}");
}

class ServiceFileTest : public testing::MeasurementTest {};

// With no file, no path is returned. If the file exists but does not parse, the path is returned
// and the dictionary is not. Once valid XML plist text is written, a dictionary comes back.
TEST_F(ServiceFileTest, ReadsTheServiceFileOfTheBundle) {
    const auto resources = root() / "resources";
    std::filesystem::create_directories(resources);
    const platform::Bundle bundle(resources);
    EXPECT_EQ(MSRLumenServiceFileUtil::lumenServiceInfoPlistPath({&bundle}), std::nullopt);

    std::ofstream(resources / "LumenService-Info.plist") << "not a plist";
    EXPECT_EQ(MSRLumenServiceFileUtil::lumenServiceInfoPlistPath({&bundle}), resources / "LumenService-Info.plist");
    EXPECT_EQ(MSRLumenServiceFileUtil::dictionaryFromLumenServiceInfoPlist({&bundle}), std::nullopt);

    std::ofstream(resources / "LumenService-Info.plist", std::ios::trunc)
        << platform::Value(platform::Value::Dictionary{{"APP_ID", platform::Value("1:2:linux:3")}}).toXmlPlist();
    const auto dictionary = MSRLumenServiceFileUtil::dictionaryFromLumenServiceInfoPlist({&bundle});
    ASSERT_TRUE(dictionary);
    EXPECT_TRUE(dictionary->isDictionary());
}

TEST_F(ServiceFileTest, TheMainBundleComesBeforeTheKitsOwn) {
    const auto resources = root() / "bundle";
    // Points the main bundle at resources; the kit's own bundle lives in LumenKit.bundle inside
    // it.
    const platform::testing::ScopedEnvironment mainResources("STUBFORGE_RESOURCES", resources.c_str());
    const auto kitResources = resources / "LumenKit.bundle";
    std::filesystem::create_directories(kitResources);
    const auto write = [](const std::filesystem::path& folder, const char* appID) {
        std::ofstream(folder / "LumenService-Info.plist", std::ios::trunc)
            << platform::Value(platform::Value::Dictionary{{"LUMEN_APP_ID", platform::Value(appID)}}).toXmlPlist();
    };
    const auto appIDRead = [] {
        const auto dictionary = MSRLumenServiceFileUtil::dictionaryFromLumenServiceInfoPlist();
        // "(none)" marks that no plist was found in either bundle.
        return dictionary ? *dictionary->find("LUMEN_APP_ID")->asString() : std::string("(none)");
    };
    EXPECT_EQ(appIDRead(), "(none)");
    write(kitResources, "1:2:linux:kit");
    EXPECT_EQ(appIDRead(), "1:2:linux:kit");
    // Once the main bundle has its own file, it is used in place of the kit's.
    write(resources, "1:2:linux:main");
    EXPECT_EQ(appIDRead(), "1:2:linux:main");
    EXPECT_EQ(MSRLumenServiceFileUtil::lumenServiceInfoPlistPath(), resources / "LumenService-Info.plist");
}

// One object serves as both the registered class and the instance it hands out, so the test can
// read which calls reached it.
class FakeLegacyMeasurement final : public MSRLegacyMeasurement, public MSRLegacyMeasurementClass {
public:
    explicit FakeLegacyMeasurement(bool hasInstance) : hasInstance_(hasInstance) {}
    std::shared_ptr<MSRLegacyMeasurement> sharedInstance() override {
        // The aliasing constructor with an empty owner makes a pointer that never deletes this;
        // legacy keeps the fake alive.
        return hasInstance_ ? std::shared_ptr<MSRLegacyMeasurement>(std::shared_ptr<void>(), this) : nullptr;
    }
    // Records each value passed, so the test can check that the call happened exactly once.
    void setIsEnabled(bool enabled) override { enabledCalls.push_back(enabled); }
    std::vector<bool> enabledCalls;

private:
    bool hasInstance_;
};

class CompatibilityTest : public testing::MeasurementTest {};

// With no class registered, the call returns false. A class with no shared instance also gives
// false and no calls. With an instance present, it returns true after one setIsEnabled(false).
TEST_F(CompatibilityTest, DisablesAnOlderLibraryWhenOneIsThere) {
    EXPECT_FALSE(MSRBackwardCompatibilityUtil::disableLMRMeasurement());
    for (const bool hasInstance : {false, true}) {
        auto legacy = std::make_shared<FakeLegacyMeasurement>(hasInstance);
        kit::classRegistry().registerClass<MSRLegacyMeasurementClass>("LMRMeasurement", legacy);
        EXPECT_EQ(MSRBackwardCompatibilityUtil::disableLMRMeasurement(), hasInstance);
        EXPECT_EQ(legacy->enabledCalls, hasInstance ? std::vector<bool>{false} : std::vector<bool>{});
    }
}

}  // namespace
}  // namespace kit::measurement
