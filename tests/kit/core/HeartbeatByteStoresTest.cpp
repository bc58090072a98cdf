// The byte stores under a heartbeat storage: the file it uses and the
// settings suite a host without files could use instead.
#include "KitTestSupport.h"
#include "kit/core/heartbeat/HeartbeatStorage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace kit {
namespace {

using namespace heartbeat;
using namespace std::chrono;
using Json = nlohmann::json;

// A heartbeat for the agent on that date, with version 0 and only the daily period.
Heartbeat heartbeatOn(std::string agent, Date date) {
    return Heartbeat{std::move(agent), date, 0, {TimePeriod::daily}};
}
// Midnight UTC of the given calendar day, as a Date.
Date dayOf(int year, unsigned month, unsigned day) { return sys_days(std::chrono::year(year) / month / day); }

using HeartbeatByteStoresTest = testing::KitTest;

// Each row builds a store from one identifier. Reading before any write fails with readError. The
// bytes include a NUL and 0xFF, and they come back exactly through a fresh store with the same
// identifier, so what is written outlives the object. Writing none differs between the two: the
// file then reads as an empty string, while the settings suite reads as a failure.
TEST_F(HeartbeatByteStoresTest, BothByteStoresKeepWhatIsWrittenAndReportWhatIsNot) {
    const struct {
        const char* name;
        std::unique_ptr<Storage> (*make)(std::string_view);
        bool noneReadsAsEmpty;
    } rows[] = {
        {"file", &FileStorage::makeStorage, true},
        {"settings suite", &UserDefaultsStorage::makeStorage, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto storage = row.make("1:1234:ios:abcd");
        const auto nothing = storage->readData();
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().code(), static_cast<int>(StorageError::readError));

        ASSERT_TRUE(storage->writeData(std::string("\0bytes\xff", 7)));
        EXPECT_EQ(row.make("1:1234:ios:abcd")->readData().value(), std::string("\0bytes\xff", 7));

        ASSERT_TRUE(storage->writeData(std::nullopt));
        const auto afterNone = row.make("1:1234:ios:abcd")->readData();
        EXPECT_EQ(afterNone.hasValue(), row.noneReadsAsEmpty);
        if (afterNone) {
            EXPECT_EQ(afterNone.value(), "");
        }
    }
    // After none is written, the settings entry is gone. Its key is "heartbeats-" plus the
    // identifier with colons turned into underscores.
    EXPECT_EQ(platform::UserDefaults("lumen-heartbeat-storage").object("heartbeats-1_1234_ios_abcd"), std::nullopt);
}

TEST_F(HeartbeatByteStoresTest, AStorageOverASettingsSuiteKeepsItsBundle) {
    // A heartbeat storage can sit on the settings suite instead of a file. The bundle is saved as
    // JSON under the suite's key; the swap hands back the stored bundle, which still has a
    // heartbeat to report; and no heartbeat file is created.
    HeartbeatStorage storage("id", UserDefaultsStorage::makeStorage("id"));
    storage.updateBundleSync([](auto) {
        HeartbeatsBundle bundle(30);
        bundle.append(heartbeatOn("agent", dayOf(2024, 3, 7)));
        return bundle;
    });
    const auto stored = platform::UserDefaults("lumen-heartbeat-storage").dataForKey("heartbeats-id");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Json::parse(stored->begin(), stored->end())["capacity"], 30);
    EXPECT_EQ(storage.swapBundleSync([](auto) { return std::nullopt; }).value()->makePayload().isEmpty(), false);
    EXPECT_FALSE(std::filesystem::exists(HeartbeatStorage::fileURL("id")));
}

}  // namespace
}  // namespace kit
