// The remote configuration over the measurement database: what one instance
// fetches and stores, a later instance over the same file answers.

#include "DatabaseTestSupport.h"
#include "RemoteConfigTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kit::measurement::testing {
namespace {

class RemoteConfigDatabase : public DatabaseTest {
protected:
    std::shared_ptr<CaptureMonitor> monitor_ = std::make_shared<CaptureMonitor>();
    RemoteConfigSeams seams_{monitor_};
    std::shared_ptr<FakeManager> manager_ = std::make_shared<FakeManager>();

    std::shared_ptr<MSRRemoteConfig> makeConfig(std::shared_ptr<MSRDatabase> database) {
        auto made = MSRRemoteConfig::initWithAppID(kTestRemoteAppID, std::move(database), nullptr, manager_);
        EXPECT_TRUE(made);
        return made;
    }
};

TEST_F(RemoteConfigDatabase, ANewInstanceOverTheReopenedFileAnswersTheServedValues) {
    {
        std::shared_ptr<MSRDatabase> database = open();
        ASSERT_TRUE(database);
        auto first = makeConfig(database);
        EXPECT_EQ(first->maxAudienceCount(), 100);
        ASSERT_TRUE(first->updateMeasurementConfig(appMeasurementConfig(R"(
            version: 8
            settings { name: "measurement.audience.max_count" value: "12" }
            settings { name: "measurement.config.cache_time" value: "120000" }
            event_config { name: "level_up" sampling_rate: 5 })")));
        EXPECT_EQ(first->maxAudienceCount(), 12);
    }
    monitor_->drain();

    std::shared_ptr<MSRDatabase> reopened = open();
    ASSERT_TRUE(reopened);
    auto stored = reopened->queryMeasurementConfigWithError();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(*stored);
    auto second = makeConfig(reopened);
    EXPECT_EQ(second->version(), 8);
    EXPECT_EQ(second->maxAudienceCount(), 12);
    EXPECT_EQ(second->remoteConfigCacheTimeInterval(), 120.0);
    EXPECT_EQ(second->samplingRateForEvent("level_up"), 5);
    EXPECT_EQ(second->lastRemoteConfigUpdateTimestamp(), kTestNow);
    const std::optional<MSRPBMeasurementConfig> loaded = second->measurementConfigFromDatabase();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded->protoBuffer(), *stored->value().protoBuffer());
    // Loading what the first instance stored is no failure.
    for (const MonitorLine& line : monitor_->drain()) {
        EXPECT_GT(line.level, 2) << line.code << " " << line.message;
    }
}

// The stored configuration is loaded at start within a budget of its own:
// one that decodes past it is refused whole, and the defaults stand, while a
// smaller one loads under the same budget. The budget is set small here; the
// refused configuration is ten times past it.
TEST_F(RemoteConfigDatabase, TheStartLoadsAStoredConfigurationOnlyWithinItsBudget) {
    constexpr std::size_t kLimit = std::size_t{256} << 10;
    struct Case {
        const char* name;
        int eventConfigs;
        bool loads;
    };
    const Case cases[] = {{"small", 10, true}, {"decoding ten times past the budget", 20000, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string body = "version: 9 settings { name: \"measurement.audience.max_count\" value: \"12\" }";
        for (int index = 0; index < row.eventConfigs; ++index) {
            body += " event_config { name: \"event_" + std::to_string(index) + "\" sampling_rate: 5 }";
        }
        {
            std::shared_ptr<MSRDatabase> database = open();
            ASSERT_TRUE(database);
            ASSERT_TRUE(makeConfig(database)->updateMeasurementConfig(appMeasurementConfig(body)));
        }
        monitor_->drain();
        setStoredConfigurationLoadLimit(kLimit);
        std::shared_ptr<MSRDatabase> reopened = open();
        ASSERT_TRUE(reopened);
        auto loaded = makeConfig(reopened);
        setStoredConfigurationLoadLimit(kMSRStoredConfigurationLoadLimit);
        EXPECT_EQ(loaded->version(), row.loads ? 9 : -1);
        EXPECT_EQ(loaded->maxAudienceCount(), row.loads ? 12 : 100);
        const auto lines = monitor_->drain();
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [](const MonitorLine& line) { return line.code == 29016; }),
                  !row.loads);
        // Under the default budget the same stored configuration loads.
        EXPECT_EQ(makeConfig(reopened)->version(), 9);
    }
}

}  // namespace
}  // namespace kit::measurement::testing
