/*
 * Tests the measurement storage that persists to disk: a dictionary written to a plist file by a
 * timer, the user defaults, the persisted config built on both, and the helpers for paths and for
 * moving old preferences. A test clock that only the tests advance drives the write timer, so each
 * test decides when a write falls due. The result is read back with plistutil, as an outside
 * reader would see it, and refusals are checked through codes in the drained log lines or in the
 * codes the services report. The child-process tests run this binary again under an environment
 * variable, to see what reaches disk after a terminate notification or after a kill in the middle
 * of a write.
 */
#include "ChildProcess.h"
#include "MeasurementTestSupport.h"
#include "Process.h"
#include "kit/core/KitPaths.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/Timers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>

namespace kit::measurement {
namespace {

using platform::testing::runCommand;
using platform::testing::shellQuote;
using testing::MeasurementTest;
using namespace std::chrono_literals;

// Returns 0 when stat fails, for example when the file is absent. A write that replaces the file
// gives it a new inode, so the tests compare inodes to tell whether a write happened.
ino_t inodeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The file as an outside plist reader sees it: XML text, or "" when it cannot read it.
std::string readWithPlistutil(const std::filesystem::path& path) {
    // The path is shell-quoted because it goes into a command line.
    const auto result = runCommand("plistutil -f xml -i " + shellQuote(path.string()), false);
    return result.exitCode == 0 ? result.output : std::string();
}

// Matches a code as a substring anywhere in a line, so the line may carry any prefix or message
// around the code.
bool logged(const std::vector<std::string>& lines, std::string_view code) {
    for (const auto& line : lines) {
        if (line.find(code) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class PersistenceTest : public MeasurementTest {
protected:
    // Starts at a fixed time point and moves only when a test advances it, so a timer fires only
    // inside one of those advance calls.
    platform::TestClock clock_{platform::TimePoint{std::chrono::seconds(1'700'000'000)}};
};

TEST_F(PersistenceTest, TenQuickChangesGiveOneWriteASecondAfterTheFirst) {
    auto dictionary = MSRPersistentDictionary::create("settings", clock_);
    ASSERT_TRUE(dictionary);
    const auto path = kit::kitDataDirectory() / "Lumen" / "Measurement" / "settings.plist";
    EXPECT_EQ(dictionary->fileURL(), path);
    for (int index = 0; index < 10; ++index) {
        dictionary->setInteger(index, "/key/" + std::to_string(index));
        clock_.advance(50ms);
    }
    // Ten changes over 450 ms leave a single timer. Changes after the first add no timer of their
    // own.
    EXPECT_EQ(clock_.pendingTimerCount(), 1u);
    // The clock now stands at 450 + 490 = 990 ms after the first change, just short of the write.
    clock_.advance(490ms);
    EXPECT_FALSE(std::filesystem::exists(path));
    // At 1000 ms the timer fires. The write itself runs off this thread, which is why the next
    // line waits for it.
    clock_.advance(10ms);
    ASSERT_TRUE(testing::eventually([&] { return !dictionary->hasUnwrittenChanges(); }));
    const ino_t written = inodeOf(path);
    ASSERT_NE(written, 0u);
    const std::string xml = readWithPlistutil(path);
    EXPECT_NE(xml.find("<key>/key/9</key>"), std::string::npos) << xml;

    // Nothing changes: nothing is scheduled, nothing written.
    dictionary->setInteger(9, "/key/9");
    // Storing an equal value and removing an absent key both count as no change, so no timer is
    // scheduled.
    dictionary->removeObjectForKey("/missing");
    EXPECT_EQ(clock_.pendingTimerCount(), 0u);
    clock_.advance(5s);
    EXPECT_EQ(inodeOf(path), written);
}

TEST_F(PersistenceTest, ValuesNoPlistHoldsAreRefusedAndLaterOnesStillReachDisk) {
    auto dictionary = MSRPersistentDictionary::create("refusals", clock_);
    ASSERT_TRUE(dictionary);
    // An array holding a null, a null value, a date far in the future and an empty key are each
    // refused before any write is scheduled.
    dictionary->setObject(platform::Value(platform::Value::Array{1, nullptr}), "/array");
    dictionary->setObject(platform::Value(), "/null");
    dictionary->setObject(platform::Value(platform::Value::Date{std::chrono::hours(24 * 365 * 300)}), "/date");
    dictionary->setObject(platform::Value("x"), "");
    const auto lines = drainLines();
    EXPECT_TRUE(logged(lines, "I-ACS043003"));
    EXPECT_TRUE(logged(lines, "I-ACS043002"));
    // None of the refused values scheduled a write.
    EXPECT_EQ(clock_.pendingTimerCount(), 0u);
    EXPECT_FALSE(dictionary->objectForKey("/array"));

    // A later valid value is still stored and written, so a refusal does not stop the dictionary.
    dictionary->setObject(platform::Value("good"), "/good");
    clock_.advance(1s);
    ASSERT_TRUE(testing::eventually([&] { return !dictionary->hasUnwrittenChanges(); }));
    EXPECT_NE(readWithPlistutil(dictionary->fileURL()).find("<string>good</string>"), std::string::npos);
}

TEST_F(PersistenceTest, AFailedWriteIsRetriedByFlush) {
    auto dictionary = MSRPersistentDictionary::create("retried", clock_);
    ASSERT_TRUE(dictionary);
    dictionary->setObject(platform::Value("kept"), "/value");
    // A folder where the file should be: the write cannot replace it.
    std::filesystem::create_directories(dictionary->fileURL());
    clock_.advance(1s);
    // The failed write is logged, and the change stays pending instead of being dropped.
    ASSERT_TRUE(testing::eventually([&] { return logged(drainLines(), "I-ACS043000"); }));
    EXPECT_TRUE(dictionary->hasUnwrittenChanges());
    std::filesystem::remove(dictionary->fileURL());
    // Flush writes synchronously: the next lines check the file without waiting.
    dictionary->flush();
    EXPECT_FALSE(dictionary->hasUnwrittenChanges());
    EXPECT_NE(readWithPlistutil(dictionary->fileURL()).find("<string>kept</string>"), std::string::npos);
}

TEST_F(PersistenceTest, UserDefaultsRefuseWhatTheirFileCannotHold) {
    MSRUserDefaults defaults{std::string("com.example.suite")};
    defaults.setObject(platform::Value(platform::Value::Array{nullptr}), "/array");
    defaults.setObject(platform::Value(1), "");
    EXPECT_FALSE(defaults.objectForKey(""));
    const auto lines = drainLines();
    EXPECT_TRUE(logged(lines, "I-ACS041003"));
    EXPECT_TRUE(logged(lines, "I-ACS041002"));
    EXPECT_TRUE(logged(lines, "I-ACS041001"));
    defaults.setDouble(2.5, "/d");
    defaults.setBool(true, "/b");
    EXPECT_EQ(defaults.doubleForKey("/d"), 2.5);
    EXPECT_TRUE(defaults.boolForKey("/b"));
    // A double is not converted when read as a string.
    EXPECT_EQ(defaults.stringForKey("/d"), std::nullopt);
    defaults.synchronize();
    EXPECT_TRUE(defaults.isPreferenceFileExcluded());
    defaults.clearAllData();
    EXPECT_FALSE(defaults.objectForKey("/d"));
}

TEST_F(PersistenceTest, TheConfigWritesASecondAfterTheLastChange) {
    auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock_);
    ASSERT_TRUE(config);
    const auto path = MSRPersistentDictionaryFilePath(kMSRPersistedConfigSuiteName);
    config->setAppInstanceID("instance-1");
    clock_.advance(900ms);
    config->setSessionNumber(4);
    clock_.advance(900ms);
    config->setShouldSetLastAdvertisingIDResetUserProperty(true);
    config->flush();
    const std::string xml = readWithPlistutil(path);
    // A bool is stored in the plist as the integer 1.
    EXPECT_NE(xml.find("<key>/lumen/measurement/set_last_advertising_id_reset</key>\n\t<integer>1</integer>"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(config->shouldSetLastAdvertisingIDResetUserProperty());
    EXPECT_EQ(config->appInstanceID(), "instance-1");
    EXPECT_EQ(config->sessionNumber(), 4);

    config->setDefaultEventParameters(platform::Value::Dictionary{{"list", platform::Value::Array{nullptr}}});
    // Default event parameters holding a null are refused with code 27002 and are not stored.
    EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{27002}));
    EXPECT_EQ(config->defaultEventParameters(), std::nullopt);

    // A search-ad campaign value that is not a number is refused. A number is stored as it is.
    config->setSearchAdCampaignValue(platform::Value("not a number"));
    EXPECT_EQ(config->searchAdCampaignValue(), std::nullopt);
    config->setSearchAdCampaignValue(platform::Value(1));
    EXPECT_EQ(config->searchAdCampaignValue(), platform::Value(1));
}

TEST_F(PersistenceTest, EnabledStateLivesInTheSharedUserDefaults) {
    auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock_);
    ASSERT_TRUE(config);
    // Writing the key into the config's dictionary has no effect, because the enabled state is
    // read from the application's user defaults and still reads 0.
    config->dictionary().setInteger(1, "/lumen/measurement/measurement_enabled_state");
    EXPECT_EQ(config->measurementEnabledState(), 0);
    config->setMeasurementEnabledState(2);
    EXPECT_EQ(config->measurementEnabledState(), 2);
    // The application's suite file in this test's settings folder.
    const platform::UserDefaults application(platform::UserDefaults::standard().suiteName());
    EXPECT_EQ(application.integerForKey("/lumen/measurement/measurement_enabled_state"), 2);
}

TEST_F(PersistenceTest, TheMidnightOffsetIsMadeOnceAndKept) {
    double first = 0;
    {
        auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock_);
        // The offset is a number of seconds in [0, 86400). It is made once, then persisted, so a
        // second instance reads the same value.
        first = config->midnightOffset();
        EXPECT_GE(first, 0.0);
        EXPECT_LT(first, 86400.0);
        EXPECT_EQ(config->midnightOffset(), first);
    }
    auto again = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock_);
    EXPECT_EQ(again->midnightOffset(), first);
}

TEST_F(PersistenceTest, WillTerminateWritesAtOnce) {
    auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock_);
    config->setAppVersion("2.0");
    const auto path = MSRPersistentDictionaryFilePath(kMSRPersistedConfigSuiteName);
    // No clock advance has happened, so nothing has been written yet.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Posting the terminate notification writes at once, before post returns.
    platform::NotificationCenter::defaultCenter().post(std::string(kApplicationWillTerminateNotification));
    EXPECT_NE(readWithPlistutil(path).find("<string>2.0</string>"), std::string::npos);
}

// Run by the test below in a process of its own.
TEST_F(PersistenceTest, ChildSetsThenTerminates) {
    if (std::getenv("MSR_CHILD_TERMINATE") == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    // No monitor work may read the environment while it changes.
    services().monitor().waitUntilIdle();
    testing::ParentFolders parent;
    // The child uses the system clock because no test advances time in it.
    auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, platform::systemSchedulingClock());
    config->setAppInstanceID("from-the-child");
    platform::NotificationCenter::defaultCenter().post(std::string(kApplicationWillTerminateNotification));
    ::_exit(0);
}

TEST_F(PersistenceTest, ASetThenWillTerminateReachesTheNextProcess) {
    // spawnSelf runs only the named child test in a new process of this binary.
    const pid_t child = testing::spawnSelf("PersistenceTest.ChildSetsThenTerminates", {{"MSR_CHILD_TERMINATE", "1"}});
    ASSERT_EQ(testing::waitForChild(child), 0);
    auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, clock_);
    EXPECT_EQ(config->appInstanceID(), "from-the-child");
}

// Writes forever, each state whole: three keys with the same count.
TEST_F(PersistenceTest, ChildWritesUntilKilled) {
    if (std::getenv("MSR_CHILD_WRITE_LOOP") == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    // No monitor work may read the environment while it changes.
    services().monitor().waitUntilIdle();
    testing::ParentFolders parent;
    auto dictionary = MSRPersistentDictionary::create("crash", platform::systemSchedulingClock());
    // Each child continues from the count the previous child left on disk.
    std::int64_t count = dictionary->integerForKey("/a");
    for (;;) {
        ++count;
        dictionary->setInteger(count, "/a");
        // The padding length follows the count, so the file changes size from one state to the
        // next.
        dictionary->setObject(platform::Value(std::string(static_cast<std::size_t>(count % 4096), 'x')), "/padding");
        dictionary->setInteger(count, "/b");
        // Each loop writes one whole state: /a, /padding and /b carry the same count.
        dictionary->synchronize();
    }
}

TEST_F(PersistenceTest, AKilledWriterLeavesAStateItWrote) {
    const auto path = MSRPersistentDictionaryFilePath("crash");
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 delays(7);
    std::int64_t last = 0;
    for (int round = 0; round < 50; ++round) {
        const ino_t before = inodeOf(path);
        const pid_t child =
            testing::spawnSelf("PersistenceTest.ChildWritesUntilKilled", {{"MSR_CHILD_WRITE_LOOP", "1"}});
        // Killed while writing: once it has replaced the file, at a moment of
        // its own. A busy machine starts it slowly; it only has to get on.
        std::string why;
        // The test waits until the child has replaced the file at least once, so each kill lands
        // after a real write.
        EXPECT_TRUE(platform::testing::eventuallyWhileChildWorks(
            child, [&] { return inodeOf(path) != before; }, std::chrono::seconds(60), &why))
            << "round " << round << ": " << why;
        // The kill then comes 0 to 39 ms later, at varying points in the write loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(delays() % 40));
        ::kill(child, SIGKILL);
        testing::waitForChild(child);
        // A round in which no file exists has nothing to check.
        if (!std::filesystem::exists(path)) {
            continue;
        }
        const std::string xml = readWithPlistutil(path);
        ASSERT_FALSE(xml.empty()) << "round " << round;
        const auto value = platform::Value::fromPlist(xml);
        ASSERT_TRUE(value && value->isDictionary()) << xml;
        const auto a = value->find("/a")->asInteger();
        const auto b = value->find("/b")->asInteger();
        ASSERT_TRUE(a && b);
        // Equal counts and a padding of count % 4096 bytes show that the file holds one state
        // written whole, never a mix of two states.
        EXPECT_EQ(*a, *b);
        EXPECT_EQ(value->find("/padding")->asString()->size(), static_cast<std::size_t>(*a % 4096));
        // The count never goes back across rounds, because each child starts from the stored /a.
        EXPECT_GE(*a, last);
        last = *a;
    }
    EXPECT_GT(last, 0);
}

// --- Paths and the move of old preferences

TEST_F(PersistenceTest, PathsLieUnderTheKitFolders) {
    EXPECT_EQ(MSRMeasurementFilePath("lumen-measurement.sql"),
              kit::kitDataDirectory() / "Lumen/Measurement/lumen-measurement.sql");
    EXPECT_EQ(MSRPersistentDictionaryFilePath("x.plist"), kit::kitDataDirectory() / "Lumen/Measurement/x.plist");
    // The .plist extension is added when the name lacks it and is not doubled when it is present.
    EXPECT_EQ(MSRPersistentDictionaryFilePath("x"), kit::kitDataDirectory() / "Lumen/Measurement/x.plist");
    EXPECT_EQ(MSRPreferencesFilePath("suite"), platform::paths::settingsFolder() / "suite.plist");
    // An empty name gives an empty path rather than a path to the folder.
    EXPECT_EQ(MSRMeasurementFilePath(""), std::filesystem::path());
    EXPECT_EQ(MSRPreferencesFilePath(""), std::filesystem::path());
    const auto removed = MSRDeleteFileAtPath("");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code(), 1);
    EXPECT_STREQ(removed.error().what(), "Received empty path for deleting file");
    // Excluding a path that does not exist still reports success.
    EXPECT_TRUE(MSRExcludePathFromBackup("/nowhere"));
}

TEST_F(PersistenceTest, OldPreferencesMoveOnce) {
    struct Row {
        const char* name;
        bool oldFile;
        bool oldIsDirectory;
        bool newFile;
        bool result;
        const char* newContent;  // afterwards
        bool oldRemains;
    };
    // Rows: an old file alone moves; a new file alone is kept; when both exist, the new one wins
    // and the old one is removed; an old path that is a directory fails and stays; with neither
    // file, the move reports success and creates nothing.
    const Row rows[] = {
        {"old only", true, false, false, true, "old", false},
        {"new only", false, false, true, true, "new", false},
        {"both", true, false, true, true, "new", false},
        {"old is a directory", true, true, false, false, "", true},
        {"neither", false, false, false, true, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto oldPath = MSRPreferencesFilePath("com.example.migrated");
        const auto newPath = MSRPersistentDictionaryFilePath("com.example.migrated");
        // Both paths are cleared before each row, so rows do not inherit files from earlier rows.
        std::filesystem::remove_all(oldPath);
        std::filesystem::remove_all(newPath);
        std::filesystem::create_directories(oldPath.parent_path());
        std::filesystem::create_directories(newPath.parent_path());
        if (row.oldIsDirectory) {
            std::filesystem::create_directories(oldPath);
        } else if (row.oldFile) {
            platform::testing::writeFile(oldPath, "old");
        }
        if (row.newFile) {
            platform::testing::writeFile(newPath, "new");
        }
        EXPECT_EQ(MSRMigratePreferencesFile("com.example.migrated"), row.result);
        EXPECT_EQ(std::filesystem::exists(newPath) ? platform::testing::readFile(newPath) : "", row.newContent);
        EXPECT_EQ(std::filesystem::exists(oldPath), row.oldRemains);
    }
    // An empty suite name fails.
    EXPECT_FALSE(MSRMigratePreferencesFile(""));
}

TEST_F(PersistenceTest, WithoutAFolderThereIsNoSharedConfig) {
    // The data home is a file: no folder can be made under it.
    const auto blocker = root() / "blocked";
    platform::testing::writeFile(blocker, "");
    platform::testing::ScopedEnvironment data("XDG_DATA_HOME", blocker.c_str());
    EXPECT_EQ(MSRPersistedConfig::sharedInstance(), nullptr);
    // The failure is not cached: each call tries again, fails again and reports 27001 again.
    EXPECT_EQ(MSRPersistedConfig::sharedInstance(), nullptr);
    EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{27001, 27001}));
    EXPECT_TRUE(logged(drainLines(), "I-ACS043004"));
    // An empty suite name gives no config.
    EXPECT_EQ(MSRPersistedConfig::create("", clock_), nullptr);
}

}  // namespace
}  // namespace kit::measurement
