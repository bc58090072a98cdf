/*
 * Tests the Utils helpers that decide where output goes. folderFromSetting turns a setting text
 * into an absolute folder path or nothing. outputFolderURL reads the useCustomFolder and
 * customFolderPath defaults and checks a custom folder with a probe named
 * ".stubforge_test_permissions"; otherwise it falls back to "Stubforge" under XDG_DATA_HOME,
 * creating it and logging when that fails. folderProblem gives the reason text for a folder that
 * cannot take output, and timestamp formats a clock's time as fourteen digits of local time.
 */
#include "stubforge/core/Utils.h"

#include "CoreTestSupport.h"

#include <atomic>
#include <thread>

namespace stubforge {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnvironment;

TEST(UtilsTest, FolderFromSetting) {
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    // File URLs are percent-decoded and may name localhost or no host, and a trailing slash is
    // kept. Any other host, a malformed escape, an escaped NUL byte, a relative path, an empty
    // text or another scheme yields nullopt.
    const Case cases[] = {
        {"file:///home/me/Out%20Put/", fs::path("/home/me/Out Put/")},
        {"file://localhost/srv/out", fs::path("/srv/out")},
        {"/plain/absolute", fs::path("/plain/absolute")},
        {"relative/path", std::nullopt},
        {"", std::nullopt},
        {"file://host/elsewhere", std::nullopt},
        {"file:///bad%zzescape", std::nullopt},
        {"file:///nul%00byte", std::nullopt},
        {"https://example.org/x", std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(Utils::folderFromSetting(item.text), item.expected) << item.text;
    }
}

class OutputFolderTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    // Members initialise in declaration order, so root exists before data and defaults use its
    // path. XDG_DATA_HOME stays pointed at root/data for the whole test.
    ScopedEnvironment data{"XDG_DATA_HOME", (root.path() / "data").c_str()};
    platform::UserDefaults defaults{"settings", root.path() / "config"};
    // Nothing creates this folder beforehand, so tests can check that resolution makes it.
    fs::path defaultFolder = root.path() / "data" / "Stubforge";
    platform::CaptureLogSink log;
};

TEST_F(OutputFolderTest, DefaultFolderIsCreatedAndCustomIgnoredWhenOff) {
    // useCustomFolder is never set here, so the custom path must be ignored even though it names a
    // real folder.
    defaults.set("customFolderPath", root.path().string());
    const OutputFolder result = Utils::outputFolderURL(defaults, log);
    EXPECT_EQ(result.folder, defaultFolder);
    // fallbackReason stays empty because no custom folder was asked for.
    EXPECT_FALSE(result.fallbackReason);
    EXPECT_TRUE(fs::is_directory(defaultFolder));
}

TEST_F(OutputFolderTest, WritableCustomFolderIsUsedAndProbeRemoved) {
    const fs::path custom = root.path() / "custom";
    fs::create_directories(custom);
    // A leftover probe file of the same name must not make the folder count as unwritable.
    testing::writeFile(custom / ".stubforge_test_permissions", "left over");
    defaults.set("useCustomFolder", true);
    defaults.set("customFolderPath", "file://" + custom.string());
    const OutputFolder result = Utils::outputFolderURL(defaults, log);
    EXPECT_EQ(result.folder, custom);
    EXPECT_FALSE(result.fallbackReason);
    // The folder ends empty, so the probe is removed, and the leftover with it.
    EXPECT_EQ(platform::testing::entryCount(custom), 0u);
}

TEST_F(OutputFolderTest, UnusableCustomFoldersFallBackWithAReason) {
    const fs::path blocked = root.path() / "blocked";
    // A folder where the probe cannot be written: its name is taken by a
    // non-empty folder.
    fs::create_directories(blocked / ".stubforge_test_permissions" / "inside");
    const fs::path regularFile = root.path() / "notes.txt";
    testing::writeFile(regularFile, "a file, not a folder");
    // Only an item that exists gets the probe, and its failure is the one
    // line: "Custom folder not writable: " and the probe's error.
    const std::string notWritable = "Custom folder not writable: ";
    const std::string probeUnder = "\"" + (regularFile / ".stubforge_test_permissions").string() + "\"";
    struct Case {
        std::string setting;
        const char* reasonPart;
        std::vector<std::string> loggedParts;  // each in the one line; empty: no line
    };
    // Settings that are missing, empty or not absolute fail before any probe and log nothing. An
    // existing regular file is probed, so its log line names the probe path under it and "Not a
    // directory".
    const Case cases[] = {
        {"", "No custom folder", {}},
        {(root.path() / "missing").string(), "\" does not exist.", {}},
        {"file://" + regularFile.string(), "\" is not a folder.", {notWritable, probeUnder, "Not a directory"}},
        {regularFile.string(), "\" is not a folder.", {notWritable, probeUnder, "Not a directory"}},
        {(regularFile / "below").string(), "\" does not exist.", {}},
        {"not/absolute", "not a folder path", {}},
        {blocked.string(), "Custom folder not writable: ", {notWritable, ".stubforge_test_permissions"}},
    };
    defaults.set("useCustomFolder", true);
    for (const auto& item : cases) {
        defaults.set("customFolderPath", item.setting);
        const OutputFolder result = Utils::outputFolderURL(defaults, log);
        const std::vector<std::string> logged = log.drainLines();
        EXPECT_EQ(result.folder, defaultFolder) << item.setting;
        ASSERT_TRUE(result.fallbackReason) << item.setting;
        EXPECT_NE(result.fallbackReason->find(item.reasonPart), std::string::npos) << *result.fallbackReason;
        if (item.loggedParts.empty()) {
            EXPECT_EQ(logged, std::vector<std::string>{}) << item.setting;
            continue;
        }
        ASSERT_EQ(logged.size(), 1u) << item.setting;
        // Every logged line starts with the not-writable prefix.
        EXPECT_TRUE(logged.front().starts_with(notWritable)) << logged.front();
        for (const std::string& part : item.loggedParts) {
            EXPECT_NE(logged.front().find(part), std::string::npos) << logged.front();
        }
        if (item.setting == blocked.string()) {
            // For the blocked folder, the logged line and the fallback reason are the same text.
            EXPECT_EQ(logged, std::vector<std::string>{*result.fallbackReason});
        }
    }
    // The blocked folder still holds only its occupying folder, so a failed probe removes nothing.
    EXPECT_EQ(platform::testing::entryCount(blocked), 1u);
    EXPECT_TRUE(fs::is_regular_file(regularFile));
}

TEST_F(OutputFolderTest, FolderProblemNamesWhyAFolderCannotTakeOutput) {
    const fs::path writable = root.path() / "writable";
    fs::create_directories(writable);
    const fs::path blocked = root.path() / "blocked";
    fs::create_directories(blocked / ".stubforge_test_permissions" / "inside");
    const fs::path regularFile = root.path() / "notes.txt";
    testing::writeFile(regularFile, "a file, not a folder");
    struct Case {
        fs::path folder;
        const char* problemPart;  // nullptr: no problem
    };
    const Case cases[] = {
        {writable, nullptr},
        {root.path() / "missing", "\" does not exist."},
        {regularFile, "\" is not a folder."},
        {blocked, ".stubforge_test_permissions"},
    };
    for (const auto& item : cases) {
        // folderProblem is checked directly with the same kinds of folders and returns nullopt for
        // a usable one.
        const auto problem = Utils::folderProblem(item.folder);
        if (item.problemPart == nullptr) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem) << item.folder;
            EXPECT_NE(problem->find(item.problemPart), std::string::npos) << *problem;
        }
    }
    // writable ends empty, so folderProblem also cleans up its probe.
    EXPECT_EQ(platform::testing::entryCount(writable), 0u);
    EXPECT_EQ(platform::testing::entryCount(blocked), 1u);
}

TEST_F(OutputFolderTest, ConcurrentProbesOfOneFolderAllKeepIt) {
    // The window and a writer resolve the folder at the same time.
    const fs::path custom = root.path() / "custom";
    fs::create_directories(custom);
    defaults.set("useCustomFolder", true);
    defaults.set("customFolderPath", custom.string());
    std::atomic<int> fellBack{0};
    // Two threads resolve 300 times each. No resolution may fall back even though both probe the
    // same folder at once, and no probe may be left behind.
    auto resolveMany = [&] {
        for (int round = 0; round < 300; ++round) {
            if (Utils::outputFolderURL(defaults, log).folder != custom) {
                ++fellBack;
            }
        }
    };
    std::thread first(resolveMany);
    std::thread second(resolveMany);
    first.join();
    second.join();
    EXPECT_EQ(fellBack.load(), 0);
    EXPECT_EQ(platform::testing::entryCount(custom), 0u);
}

TEST_F(OutputFolderTest, ADefaultFolderThatCannotBeMadeIsLogged) {
    // A regular file named "data" sits where XDG_DATA_HOME points, so the default folder cannot be
    // created.
    testing::writeFile(root.path() / "data", "a file where the data folder belongs");
    const OutputFolder result = Utils::outputFolderURL(defaults, log);
    // The default path is still returned though it could not be made, and the failure shows only
    // in the log.
    EXPECT_EQ(result.folder, defaultFolder);
    EXPECT_EQ(log.drainLines(), std::vector<std::string>{"Failed to create default folder: Not a directory"});
}

TEST(UtilsTimestampTest, FourteenDigitsOfLocalTime) {
    ScopedEnvironment zone("TZ", "America/Los_Angeles");
    // The fixed clock reads 06:00 UTC, and the zone is eight hours behind UTC in December. Local
    // time is therefore 22:00 on the day before, written as year, month, day, hour, minute,
    // second.
    const platform::FixedClock clock(std::chrono::sys_days(std::chrono::year(2026) / 12 / 8) + std::chrono::hours(6));
    EXPECT_EQ(Utils::timestamp(clock), "20261207220000");
}

}  // namespace
}  // namespace stubforge
