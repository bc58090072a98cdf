// The manager's own rules: registration twice, stale activated snapshots
// and resets to the defaults.

#include "ExperimentTestSupport.h"

namespace kit::measurement::testing {
namespace {

class ExperimentManagerTest : public ExperimentTest {
protected:
    // A fetched snapshot with experiment 7 ("color" = "blue") that waits for
    // its SDK, stored before the manager starts.
    void storeManualSnapshot() {
        auto database = MSREDatabase::initWithPath(databasePath());
        ASSERT_NE(database, nullptr);
        auto flag = MSRFlagProtoWithNameValue(platform::Value("color"), platform::Value("blue"));
        auto snapshot = MSRESnapshot::initWithSDKName(kSDK, {MSREExperiment(7, {*flag})}, seconds(kStart));
        snapshot->setManuallyActivated(true);
        ASSERT_TRUE(database->upsertPendingExperimentSnapshots({*snapshot}));
    }
};

TEST_F(ExperimentManagerTest, RegisteringTwiceReplacesTheDefaults) {
    startManager(false);
    auto first = registerMeasurement({{"color", "green"}});
    auto second = registerMeasurement({{"color", "yellow"}});
    EXPECT_TRUE(services().logged(800003));
    EXPECT_EQ(first->objectForKeyedSubscript("color"), platform::Value("yellow"));
    EXPECT_EQ(manager_->clientForSDKName(kSDK), second);
    // A value that makes no flag refuses the registration.
    MSRESDKProperty property;
    property.name = "other_sdk";
    EXPECT_EQ(manager_->registerSDKProperty(property, {{"list", platform::Value(platform::Value::Array{})}}), nullptr);
    EXPECT_TRUE(services().logged(800002));
}

// An empty flag name is refused by whoever is asked: the client with its
// own line, the manager with its.
TEST_F(ExperimentManagerTest, AnEmptyFlagNameIsRefusedWithTheLineOfWhoeverWasAsked) {
    startManager(false);
    auto client = registerMeasurement({{"color", "green"}});
    services().monitor().waitUntilIdle();
    services().drainCodes();

    EXPECT_EQ(client->objectForKeyedSubscript(""), std::nullopt);
    services().monitor().waitUntilIdle();
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{830002});

    EXPECT_EQ(manager_->flagValueForFlagName("", kSDK), std::nullopt);
    services().monitor().waitUntilIdle();
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{800011});
}

TEST_F(ExperimentManagerTest, AnActivatedSnapshotGoesStaleAfterThreeDays) {
    storeManualSnapshot();
    startManager(false);
    auto client = registerMeasurement({{"color", "green"}});
    auto* experiments = dynamic_cast<MSRExperimentClient*>(client.get());
    ASSERT_NE(experiments, nullptr);
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName(kSDK), -2);
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName("unknown_sdk"), -1);
    ASSERT_TRUE(client->activateLatestSnapshot());
    EXPECT_EQ(client->objectForKeyedSubscript("color"), platform::Value("blue"));
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName(kSDK), 0);
    clock_.advance(std::chrono::seconds(259200));
    EXPECT_FALSE(experiments->hasStaleSnapshot());
    clock_.advance(1s);
    EXPECT_TRUE(experiments->hasStaleSnapshot());
}

TEST_F(ExperimentManagerTest, ResetToDefaultsForgetsTheActivatedSnapshot) {
    storeManualSnapshot();
    startManager(false);
    auto client = registerMeasurement({{"color", "green"}});
    ASSERT_TRUE(client->activateLatestSnapshot());
    settle();
    ASSERT_EQ(sqliteRows(databasePath(), "SELECT sdk_name FROM activated_snapshot_table"),
              std::vector<std::string>{"app_measurement"});
    dynamic_cast<MSRExperimentClient&>(*client).resetToDefaults();
    settle();
    EXPECT_EQ(client->objectForKeyedSubscript("color"), platform::Value("green"));
    EXPECT_TRUE(manager_->experimentIDs().empty());
    EXPECT_TRUE(sqliteRows(databasePath(), "SELECT sdk_name FROM activated_snapshot_table").empty());
}

// The shared manager belongs to the kit context: a second context gets one
// of its own, keeping its store in the data folder of its own time.
TEST_F(ExperimentManagerTest, ASecondContextKeepsItsExperimentsInItsOwnFolder) {
    const platform::testing::TemporaryDirectory firstData;
    const platform::testing::TemporaryDirectory secondData;
    const auto under = [](const std::filesystem::path& file, const std::filesystem::path& folder) {
        return file.string().starts_with(folder.string() + "/");
    };
    std::shared_ptr<MSRExperimentManager> first;
    {
        const platform::testing::ScopedEnvironment data("XDG_DATA_HOME", firstData.path().c_str());
        first = MSRExperimentManager::sharedInstance();
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MSRExperimentManager::sharedInstance().get(), first.get());
    EXPECT_TRUE(under(first->taskManager().databasePath(), firstData.path())) << first->taskManager().databasePath();
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(first->taskManager().databasePath()); }));
    {
        const platform::testing::ScopedEnvironment data("XDG_DATA_HOME", secondData.path().c_str());
        kit::KitContext second;
        const auto inner = MSRExperimentManager::sharedInstance();
        ASSERT_NE(inner, nullptr);
        EXPECT_NE(inner.get(), first.get());
        const std::filesystem::path store = inner->taskManager().databasePath();
        EXPECT_TRUE(under(store, secondData.path())) << store;
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(store); })) << store;
    }
    // Back in the first context, its own manager again.
    EXPECT_EQ(MSRExperimentManager::sharedInstance().get(), first.get());
    first.reset();
}

}  // namespace
}  // namespace kit::measurement::testing
