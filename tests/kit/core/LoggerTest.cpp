/*
 * Checks the logger's level filter, the log type each level gets, how launch arguments and stored
 * defaults switch debug mode, how messages are filled from arguments, and that no line is lost
 * across threads or when a context ends. Most tests read lines back through drainLog or drainLines
 * from the fixture. A test that makes its own KitContext installs its own capture sink and calls
 * LMULoggerFlush before draining it. A KitContext stands for one process run: its level, debug
 * mode and sink start fresh, while a setting stored in the standard defaults carries over into a
 * later context.
 */
#include "KitTestSupport.h"
#include "kit/core/KitContext.h"
#include "kit/core/MainBundle.h"
#include "kit/core/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/WorkStop.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kit {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::KitTest;

class LoggerTest : public KitTest {};

// Read from the table: without debug mode, a line is written when its level is at most the maximum
// (maximum 5 writes 3 and 5 and drops 6 and 7). Debug mode lets level 6 or 7 through even under
// maximum 3. The analytics flag admits a level-7 line only for the analytics service. A forced
// line is written at any level.
TEST_F(LoggerTest, WritesOrDropsByLevelDebugModeForceAndService) {
    struct Row {
        int maximumLevel;
        bool debugMode;
        bool analyticsFlag;
        bool forced;  // through the utilities layer's force flag
        std::string_view service;
        int level;
        bool written;
    };
    const Row rows[] = {
        {5, false, false, false, "[HaloCore]", 3, true},  {5, false, false, false, "[HaloCore]", 5, true},
        {5, false, false, false, "[HaloCore]", 6, false}, {5, false, false, false, "[HaloCore]", 7, false},
        {5, true, false, false, "[HaloCore]", 7, true},   {3, false, false, false, "[HaloCore]", 3, true},
        {3, false, false, false, "[HaloCore]", 4, false}, {3, true, false, false, "[HaloCore]", 6, true},
        {7, false, false, false, "[HaloCore]", 7, true},  {4, false, false, false, "[HaloCore]", 4, true},
        {4, false, false, false, "[HaloCore]", 5, false}, {3, false, true, false, "[HaloAnalytics]", 7, true},
        {3, false, true, false, "[HaloCore]", 7, false},  {3, false, false, false, "[HaloAnalytics]", 6, false},
        {3, false, false, true, "[HaloCore]", 7, true},   {3, false, false, true, "[HaloCore]", 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "maximum " << row.maximumLevel << ", debug " << row.debugMode
                                          << ", analytics " << row.analyticsFlag << ", forced " << row.forced << ", "
                                          << row.service << ", level " << row.level);
        // Each row a process of its own, that never logged.
        KitContext process;
        // The launch arguments carry no debug switch, so only the row's own settings decide debug
        // mode.
        setContextLaunchArguments({"kit-test"});
        auto sink = std::make_shared<platform::CaptureLogSink>();
        // A fresh sink for each row makes the drained count below exactly this row's line, zero or
        // one.
        LMULoggerInstallSink(sink);
        HLOSetLoggerMaximumLevel(row.maximumLevel);
        if (row.debugMode) {
            LMULoggerEnableDebugMode();
        }
        HLOSetAnalyticsDebugModeFlag(row.analyticsFlag);
        // Forced rows go through the lower-level call with the force flag set and the logger's own
        // subsystem, so the level check does not stop them (level 4 and level 7 are both written
        // under maximum 3).
        if (row.forced) {
            LMULogMessageWithLevel(row.level, kHLOLoggerSubsystem, row.service, true, "I-COR000099", "line %d",
                                   {row.level});
        } else {
            HLOLogMessageWithLevel(row.level, row.service, "I-COR000099", "line %d", {row.level});
        }
        // Flush before draining, so every line handed to the logger has reached the sink before it
        // is counted.
        LMULoggerFlush();
        EXPECT_EQ(sink->drain().size(), row.written ? 1U : 0U);
        // HLOIsLevelLoggable must agree with what was written; forced rows are left out because
        // they write lines this check refuses.
        if (!row.forced) {
            EXPECT_EQ(HLOIsLevelLoggable(row.level, row.service == kHLOLoggerServiceAnalytics), row.written);
        }
    }
}

// Levels 3 to 7 map to error, notice, notice, info and debug; a level outside that range, such as
// 0 or 8, falls back to error.
TEST_F(LoggerTest, TheTypeFollowsTheLevel) {
    HLOSetLoggerLevelToDebug();
    for (int level = 3; level <= 7; ++level) {
        HLOLogMessageWithLevel(level, "[HaloCore]", "I-COR000099", "level %d", {level});
    }
    std::vector<platform::LogType> types;
    for (const auto& entry : drainLog()) {
        types.push_back(entry.type);
    }
    using platform::LogType;
    EXPECT_THAT(types, ElementsAre(LogType::error, LogType::notice, LogType::notice, LogType::info, LogType::debug));
    EXPECT_EQ(LMULogTypeForLevel(0), LogType::error);
    EXPECT_EQ(LMULogTypeForLevel(8), LogType::error);
}

// A maximum of 8 or 2 is out of range. The level stays at the 3 set just before, and one error
// line reporting the rejected value is written under the logger's own subsystem and category.
TEST_F(LoggerTest, AnInvalidMaximumLevelGivesTheForcedLineAndLeavesTheLevel) {
    HLOSetLoggerLevelToError();
    for (const long level : {8L, 2L}) {
        HLOSetLoggerMaximumLevel(level);
        EXPECT_EQ(HLOLoggerMaximumLevel(), 3);
        const auto entries = drainLog();
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(entries[0].line, "11.9.0 - [LMULogger][I-COR000023] Invalid logger level, " + std::to_string(level));
        EXPECT_EQ(entries[0].subsystem, kLMULoggerSubsystem);
        EXPECT_EQ(entries[0].category, "[LMULogger]");
        EXPECT_EQ(entries[0].type, platform::LogType::error);
    }
}

// In an App Store build the maximum starts at 5, and setting it to 5, 6 or 7 leaves it where it
// was (3 here), while 4 is still accepted. Neither the -HLODebugEnabled argument nor
// LMULoggerEnableDebugMode raises it, so the debug and info lines below are dropped.
TEST_F(LoggerTest, AnAppStoreBuildIgnoresLevelsFromNoticeAndRefusesDebugMode) {
    LMUAppEnvironmentUtil::setOverridesForTesting({.fromAppStore = true});
    setContextLaunchArguments({"kit-test", "-HLODebugEnabled"});
    EXPECT_EQ(HLOLoggerMaximumLevel(), 5);
    HLOSetLoggerLevelToError();
    EXPECT_EQ(HLOLoggerMaximumLevel(), 3);
    for (const long level : {5L, 6L, 7L}) {
        HLOSetLoggerMaximumLevel(level);
        EXPECT_EQ(HLOLoggerMaximumLevel(), 3) << level;
    }
    HLOSetLoggerLevelToWarning();
    EXPECT_EQ(HLOLoggerMaximumLevel(), 4);
    LMULoggerEnableDebugMode();
    EXPECT_EQ(HLOLoggerMaximumLevel(), 4);
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "not in an App Store build");
    HLOLogInfoMessage("[HaloCore]", "I-COR000099", "not in an App Store build");
    EXPECT_THAT(drainLines(), IsEmpty());

    // The sandbox is never the App Store.
    LMUAppEnvironmentUtil::setOverridesForTesting({.fromAppStore = true, .appStoreReceiptSandbox = true});
    EXPECT_FALSE(LMUAppEnvironmentUtil::isFromAppStore());
}

// A debug mode stored in the defaults is removed once -HLODebugDisabled is seen, before the first
// line is filtered. So the debug line is dropped, the notice line passes under the default maximum
// of 5, and the key is gone afterwards.
TEST_F(LoggerTest, DebugDisabledRemovesTheStoredSettingBeforeTheFirstLine) {
    kit::standardDefaults().set(kHLODebugModeDefaultsKey, true);
    setContextLaunchArguments({"kit-test", "-HLODebugDisabled"});
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "dropped");
    HLOLogNoticeMessage("[HaloCore]", "I-COR000099", "written");
    EXPECT_THAT(drainLines(), ElementsAre("11.9.0 - [HaloCore][I-COR000099] written"));
    EXPECT_FALSE(kit::standardDefaults().object(kHLODebugModeDefaultsKey).has_value());
    EXPECT_EQ(HLOLoggerMaximumLevel(), 5);
}

// -HLODebugEnabled stores true in the defaults and raises the maximum to 7. A later context
// launched without the argument still writes debug lines, because the stored value remains.
TEST_F(LoggerTest, DebugEnabledIsStoredAndKeptForLaterLaunches) {
    setContextLaunchArguments({"kit-test", "-HLODebugEnabled"});
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "first");
    EXPECT_THAT(drainLines(), ElementsAre("11.9.0 - [HaloCore][I-COR000099] first"));
    EXPECT_EQ(kit::standardDefaults().object(kHLODebugModeDefaultsKey), platform::Value(true));
    EXPECT_EQ(HLOLoggerMaximumLevel(), 7);

    // A later launch without the argument.
    KitContext later;
    // The new context needs a sink of its own, and this test reads that sink directly.
    auto sink = std::make_shared<platform::CaptureLogSink>();
    LMULoggerInstallSink(sink);
    setContextLaunchArguments({"kit-test"});
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "second");
    LMULoggerFlush();
    EXPECT_THAT(sink->drainLines(), ElementsAre("11.9.0 - [HaloCore][I-COR000099] second"));
}

// A line is a fixed prefix, " - ", the service tag, the bracketed message code, a space and the
// message; the category is the service tag and the debug level gives the debug type.
TEST_F(LoggerTest, OneLineIsExact) {
    setContextLaunchArguments({"kit-test", "-HLODebugEnabled"});
    HLOLogDebugMessage("[HaloCore]", "I-COR000001", "Configuring the default app.");
    const auto entries = drainLog();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].line, "11.9.0 - [HaloCore][I-COR000001] Configuring the default app.");
    EXPECT_EQ(entries[0].subsystem, "com.lumen.halo");
    EXPECT_EQ(entries[0].category, "[HaloCore]");
    EXPECT_EQ(entries[0].type, platform::LogType::debug);
}

// %@ and %d are filled from the arguments in order, and argument text such as "%n%s" is copied as
// it is. A message with no arguments is written unchanged, percent signs and all. The lower-level
// wrapper applies printf width and flags, so %06ld of 42 gives 000042.
TEST_F(LoggerTest, MessagesAreFilledFromArgumentsAndNeverUsedAsFormats) {
    HLOLogErrorMessage("[HaloCore]", "I-COR000099", "%@ has %d items (%@)", std::string("list"), 3, "%n%s");
    HLOLoggerWrapper::logWithLevel(3, "[HaloCore]", "I-COR000099", "100% sure: %s %n %@");
    LMULoggerWrapper::logWithLevel(3, "[LMUTest]", "I-LMU000099", "value %06ld", {42L});
    EXPECT_THAT(drainLines(), ElementsAre("11.9.0 - [HaloCore][I-COR000099] list has 3 items (%n%s)",
                                          "11.9.0 - [HaloCore][I-COR000099] 100% sure: %s %n %@",
                                          "11.9.0 - [LMUTest][I-LMU000099] value 000042"));
}

// Lines from different threads may interleave, but each thread's numbers must come out 0, 1, 2 and
// onward without gaps, and all 8 × 1000 = 8000 lines must arrive.
TEST_F(LoggerTest, EightThreadsLoseNoLineAndKeepEachThreadsOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread] {
            for (int line = 0; line < kLines; ++line) {
                HLOLogNoticeMessage("[HaloCore]", "I-COR000099", "thread %d line %d", thread, line);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // next[t] holds the number expected on thread t's next line.
    std::vector<int> next(kThreads, 0);
    int total = 0;
    for (const auto& line : drainLines()) {
        int thread = -1;
        int number = -1;
        // Every line must parse back into both numbers; anything else means a line came out
        // garbled or mixed with another.
        ASSERT_EQ(std::sscanf(line.c_str(), "11.9.0 - [HaloCore][I-COR000099] thread %d line %d", &thread, &number), 2)
            << line;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        ASSERT_EQ(number, next[thread]) << "thread " << thread;
        ++next[thread];
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

// Every line logged before a context ends is written, whichever way it
// ends: those just handed to the logger, and one that a block still running
// logs while the stop waits for it.
TEST_F(LoggerTest, AnEndingContextWritesEveryLineLoggedBeforeItEnds) {
    // Runs once with an explicit shutdown before the destructor, and once with the destructor
    // alone.
    for (const bool shutDownFirst : {false, true}) {
        SCOPED_TRACE(shutDownFirst ? "shut down, then destroyed" : "destroyed");
        auto sink = std::make_shared<platform::CaptureLogSink>();
        // Made before the context, so that the context's stop joins it.
        platform::SerialQueue worker("worker");
        {
            KitContext ending;
            setContextLaunchArguments({"kit-test"});
            LMULoggerInstallSink(sink);
            std::atomic<bool> running{false};
            // The block spins until the context's stop signals that work is ending, then logs one
            // more line that must still reach the sink.
            worker.async([&running] {
                running = true;
                while (!platform::workStopped()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                HLOLogNoticeMessage("[HaloCore]", "I-COR000099", "logged while the stop waits");
            });
            // Wait until the block is running, so the stop finds it in progress and not still
            // queued.
            while (!running) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (int line = 0; line < 100; ++line) {
                HLOLogNoticeMessage("[HaloCore]", "I-COR000099", "line %d", line);
            }
            if (shutDownFirst) {
                ending.shutdown();
            }
        }
        std::vector<std::string> expected;
        for (int line = 0; line < 100; ++line) {
            expected.push_back("11.9.0 - [HaloCore][I-COR000099] line " + std::to_string(line));
        }
        // The block's line is expected last, because it is logged only once the stop has begun,
        // after all 100 lines were handed over.
        expected.emplace_back("11.9.0 - [HaloCore][I-COR000099] logged while the stop waits");
        EXPECT_EQ(sink->drainLines(), expected);
    }
}

// The stderr sink takes debug-type lines in debug mode, and forced ones
// (the analytics debug switches') at any time.
class StderrCapture {
public:
    // stderr is flushed first, so earlier buffered output goes to the real stderr. A duplicate of
    // the original descriptor is kept, and the file takes over descriptor 2.
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(descriptor, STDERR_FILENO);
        ::close(descriptor);
    }
    ~StderrCapture() { restore(); }
    // Restores stderr before reading, so the file holds everything written and later output goes
    // back to the original stream.
    std::string finish() {
        restore();
        return platform::testing::readFile(file_);
    }

private:
    // saved_ is set to -1 after restoring, so the destructor's call after finish does nothing.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    // -1 means there is nothing to restore.
    int saved_ = -1;
};

// With the capture sink removed, lines reach stderr. The expected output keeps the notice line,
// the forced line, the analytics debug line written while the analytics flag is on, and the debug
// line after debug mode is enabled. It leaves out the core debug lines written without debug mode,
// even though the maximum allows debug.
TEST_F(LoggerTest, TheStderrSinkTakesDebugLinesInDebugModeOrForced) {
    LMULoggerInstallSink(nullptr);
    StderrCapture capture(root() / "stderr.txt");
    HLOSetLoggerLevelToDebug();
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "debug without debug mode");
    HLOLogNoticeMessage("[HaloCore]", "I-COR000099", "notice");
    // The measurement engine's debug lines come forced through its adapter.
    LMULogMessageWithLevel(7, "com.lumen.halo.analytics", "<LumenMeasurement>", true, "I-ACS024000", "forced debug");
    HLOSetAnalyticsDebugModeFlag(true);
    HLOLogDebugMessage("[HaloAnalytics]", "I-COR000099", "analytics debug");
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "core debug beside analytics debug");
    HLOSetAnalyticsDebugModeFlag(false);
    LMULoggerEnableDebugMode();
    HLOLogDebugMessage("[HaloCore]", "I-COR000099", "debug in debug mode");
    LMULoggerFlush();
    EXPECT_EQ(capture.finish(),
              "11.9.0 - [HaloCore][I-COR000099] notice\n"
              "11.9.0 - <LumenMeasurement>[I-ACS024000] forced debug\n"
              "11.9.0 - [HaloAnalytics][I-COR000099] analytics debug\n"
              "11.9.0 - [HaloCore][I-COR000099] debug in debug mode\n");
}

}  // namespace
}  // namespace kit
