/*
 * Checks the environment facts the kit reports, and the user agent built from them, against a
 * stubbed system root. The root is written under the test's folder. setOverridesForTesting points
 * readings at that root, and can also set a machine name and an app-store flag. Each reading
 * follows whatever override is current when it is called: the version test changes the root on
 * each row and sees a different answer each time.
 */
#include "KitTestSupport.h"
#include "kit/core/KitContext.h"
#include "kit/core/Environment.h"
#include "kit/core/UserAgent.h"

#include <gtest/gtest.h>

namespace kit {
namespace {

using platform::testing::writeFile;
using testing::KitTest;

// The fixture's root() gives each test its own folder. Every stub system in that test is written
// below it.
class EnvironmentTest : public KitTest {
protected:
    // A system root holding `files` (path below the root -> contents).
    std::filesystem::path systemRoot(const std::vector<std::pair<std::string, std::string>>& files) {
        // Every call writes into the same "system" folder, so a second call in one test adds to
        // the first call's files. Parent directories are created first because the paths are
        // nested, such as sys/class/dmi/id/product_name.
        const auto folder = root() / "system";
        for (const auto& [path, contents] : files) {
            std::filesystem::create_directories((folder / path).parent_path());
            writeFile(folder / path, contents);
        }
        return folder;
    }
};

TEST_F(EnvironmentTest, SystemVersionComesFromOsRelease) {
    // Each row is one VERSION_ID line and the version it should read as. "14.5.0" loses its zero
    // patch and becomes "14.5". "13.6.1" keeps all three parts. "12" gains ".0". The unquoted 11.2
    // reads the same as a quoted one. A file with no VERSION_ID gives "0.0".
    const struct {
        const char* versionLine;
        const char* expected;
    } rows[] = {
        {"VERSION_ID=\"14.5.0\"", "14.5"}, {"VERSION_ID=\"13.6.1\"", "13.6.1"}, {"VERSION_ID=\"12\"", "12.0"},
        {"VERSION_ID=11.2", "11.2"},       {"NAME=\"No version\"", "0.0"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.versionLine);
        // Each row gets its own folder ("system0", "system1", …), so no row can read an earlier
        // row's os-release.
        const auto folder = root() / ("system" + std::to_string(index++));
        std::filesystem::create_directories(folder / "etc");
        // The version line sits between other keys, so the reader has to find it by key rather
        // than by position.
        writeFile(folder / "etc/os-release",
                  std::string("PRETTY_NAME=\"Stub OS\"\nNAME=\"Stub\"\n") + row.versionLine + "\nID=stub\n");
        LMUAppEnvironmentUtil::setOverridesForTesting({.systemRoot = folder});
        EXPECT_EQ(LMUAppEnvironmentUtil::systemVersion(), row.expected);
    }
}

TEST_F(EnvironmentTest, SystemControlEntriesReadSysAndProc) {
    // The DMI product name is trimmed, and its inner run of blanks and tab becomes underscores: "
    // Stub Box\t3000 \n" reads as "Stub_Box_3000". Dotted names below kernel map onto files under
    // proc/sys/kernel.
    const auto folder = systemRoot({{"sys/class/dmi/id/product_name", "  Stub Box\t3000 \n"},
                                    {"proc/sys/kernel/ostype", "Linux\n"},
                                    {"proc/sys/kernel/empty", "\n"}});
    LMUAppEnvironmentUtil::setOverridesForTesting({.systemRoot = folder, .machine = "riscv64"});
    EXPECT_EQ(LMUAppEnvironmentUtil::getSysctlEntry("hw.model"), "Stub_Box_3000");
    EXPECT_EQ(LMUAppEnvironmentUtil::getSysctlEntry("kernel.ostype"), "Linux");
    // Content that is only a newline counts as no entry, just like a missing file.
    EXPECT_EQ(LMUAppEnvironmentUtil::getSysctlEntry("kernel.empty"), std::nullopt);
    EXPECT_EQ(LMUAppEnvironmentUtil::getSysctlEntry("kernel.missing"), std::nullopt);
    // A name that climbs out with ".." gives nothing, so the lookup does not read outside the
    // stubbed proc/sys tree.
    EXPECT_EQ(LMUAppEnvironmentUtil::getSysctlEntry("kernel/../../etc"), std::nullopt);
    EXPECT_EQ(LMUAppEnvironmentUtil::deviceModel(), "Stub_Box_3000");
    EXPECT_EQ(LMUAppEnvironmentUtil::deviceSimulatorModel(), "Stub_Box_3000");
}

TEST_F(EnvironmentTest, DeviceModelFallsBackToTheMachine) {
    // A product name of only blanks counts as absent. The device model then falls back to the
    // overridden machine, and the simulator model has no answer at all.
    const auto folder = systemRoot({{"sys/class/dmi/id/product_name", " \n"}});
    LMUAppEnvironmentUtil::setOverridesForTesting({.systemRoot = folder, .machine = "riscv64"});
    EXPECT_EQ(LMUAppEnvironmentUtil::deviceModel(), "riscv64");
    EXPECT_EQ(LMUAppEnvironmentUtil::deviceSimulatorModel(), std::nullopt);
}

TEST_F(EnvironmentTest, FixedFacts) {
    // None of these readings depends on the overrides or the system root.
    EXPECT_FALSE(LMUAppEnvironmentUtil::isFromAppStore());
    EXPECT_FALSE(LMUAppEnvironmentUtil::isAppStoreReceiptSandbox());
    EXPECT_FALSE(LMUAppEnvironmentUtil::isSimulator());
    EXPECT_FALSE(LMUAppEnvironmentUtil::isAppExtension());
    EXPECT_EQ(LMUAppEnvironmentUtil::applePlatform(), "macos");
    EXPECT_EQ(LMUAppEnvironmentUtil::appleDevicePlatform(), "macos");
    EXPECT_EQ(LMUAppEnvironmentUtil::deploymentType(), "swiftpm");
    EXPECT_EQ(LMUNetworkInfo::getNetworkType(), -1);
    EXPECT_EQ(LMUNetworkInfo::getNetworkRadioType(), "");
}

TEST_F(EnvironmentTest, TheUserAgentWithInjectedFactsIsExact) {
    const auto folder = systemRoot({{"etc/os-release", "NAME=Stub\nVERSION_ID=\"14.5.0\"\n"},
                                    {"sys/class/dmi/id/product_name", "Stub Box 3000\n"}});
    LMUAppEnvironmentUtil::setOverridesForTesting({.fromAppStore = false, .systemRoot = folder});
    HLOHaloUserAgent agent;
    // The arguments are value then key. The agent prints each pair as key/value.
    agent.setValue("11.9.0", "halo-ios");
    agent.setValue("11.9.0", "halo-install");
    agent.setValue("11.9.0", "halo-analytics");
    agent.setValue("1.0", "device");  // the environment's value wins
    agent.setValue("2", "Beta");
    agent.setValue("3", "alpha");
    // Entries are ordered by key without regard to case, so "Beta" falls between "appstore" and
    // "deploy". The environment's own keys (apple-platform, appstore, deploy, device, os-version)
    // are mixed in with the caller's.
    EXPECT_EQ(agent.haloUserAgent(),
              "alpha/3 apple-platform/macos appstore/false Beta/2 deploy/swiftpm device/Stub_Box_3000 "
              "halo-analytics/11.9.0 halo-install/11.9.0 halo-ios/11.9.0 os-version/14.5");

    agent.setValue("4", "zeta");
    // "zeta" sorts after every other key, so it must be the last space-separated entry.
    EXPECT_EQ(agent.haloUserAgent().substr(agent.haloUserAgent().rfind(' ') + 1), "zeta/4");

    // reset drops every value the caller set, but the environment's entries come back on the next
    // call.
    agent.reset();
    EXPECT_EQ(agent.haloUserAgent(),
              "apple-platform/macos appstore/false deploy/swiftpm device/Stub_Box_3000 os-version/14.5");
}

TEST_F(EnvironmentTest, TheUserAgentSaysWhenTheAppComesFromTheAppStore) {
    const auto folder = systemRoot({{"etc/os-release", "VERSION_ID=12\n"}});
    // There is no product_name file here, so the device falls back to the machine "arm64", and
    // "VERSION_ID=12" reads as "12.0".
    LMUAppEnvironmentUtil::setOverridesForTesting({.fromAppStore = true, .systemRoot = folder, .machine = "arm64"});
    EXPECT_EQ(HLOHaloUserAgent().haloUserAgent(),
              "apple-platform/macos appstore/true deploy/swiftpm device/arm64 os-version/12.0");
}

TEST_F(EnvironmentTest, LaunchArgumentsAreTheProcessesUnlessTheContextHasItsOwn) {
    {
        // A context given none reads the process's.
        KitContext process;
        // While the inner context lives, it is the one read. Having no arguments of its own, it
        // reports the process's, and the first of those names the test binary.
        const auto arguments = launchArguments();
        ASSERT_FALSE(arguments.empty());
        EXPECT_NE(arguments[0].find("kit_core_tests"), std::string::npos);
        // Setting arguments replaces them for the current context only. The check after the block
        // shows that the outer context is untouched.
        setContextLaunchArguments({"stubforge", "-HLODebugEnabled"});
        EXPECT_TRUE(launchArgumentsContain("-HLODebugEnabled"));
        EXPECT_FALSE(launchArgumentsContain("-HLODebugDisabled"));
    }
    // The test's own context kept its own.
    EXPECT_EQ(launchArguments(), std::vector<std::string>{"kit-test"});
}

}  // namespace
}  // namespace kit
