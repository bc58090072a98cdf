// One click from configure() to the loopback service: the real clock, the
// debug switch, a bundle of the test's own; batches read with protoc, the
// store with the sqlite3 shell.

#include "ConfigurationTestSupport.h"
#include "LoopbackEndpoints.h"
#include "MeasurementBatches.h"
#include "kit/core/LaunchArguments.h"
#include "kit.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRMeasurement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace kit::testing {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using ::testing::HasSubstr;

class KitUploadTest : public ConfigurationTest {
protected:
    KitUploadTest() : ConfigurationTest({{"CFBundleShortVersionString", platform::Value("1.2.3")}}) {
        kit::testing::useLoopbackMeasurementService(server_.baseUrl());
        setLaunchArguments({"kit-test", "-MSRAnalyticsDebugEnabled"});
        server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
        server_.script("/a", {{200, {{"Connection", "close"}}, ""}});
    }
    ~KitUploadTest() override {
        measurement::MSRMeasurement::resetSharedInstanceForTesting();
        measurement::MSRAnalytics::resetForTesting();
    }

    std::vector<RecordedRequest> posts() const { return measurementPosts(server_.requests()); }

    // Every batch posted so far, as protoc --decode_raw prints it.
    std::string decodedPosts() { return decodedRaw(posts(), ::testing::TempDir()); }

    std::string decodedPostsWithSchema() {
        std::string decoded;
        for (const RecordedRequest& request : posts()) {
            decoded += measurement::testing::protocDecode(
                "MeasurementBatch", measurement::testing::Bytes(request.body.begin(), request.body.end()),
                ::testing::TempDir());
        }
        return decoded;
    }

    static double secondsNow() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    LoopbackHttpServer server_;
};

TEST_F(KitUploadTest, AClickReachesTheServiceAndLeavesNothingBehind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const double startedAt = secondsNow();
    auto options = validOptions();
    options.emplace("API_KEY", platform::Value("AIzaFakeKeyForTheLoopbackTest0000000000"));
    options.emplace("PROJECT_ID", platform::Value("stubforge-tests"));
    writeOptions(std::move(options));
    kit::configure();
    measurement::HLOAnalytics::logEventWithName(
        "generate_click",
        {{"file_type", platform::Value("txt")}, {"app_version", platform::Value("Stubforge v1.2.3 (45)")}});

    ASSERT_TRUE(eventuallyBefore(deadline, [&] { return decodedPosts().find("generate_click") != std::string::npos; }))
        << "requests: " << server_.requests().size();
    const double endedAt = secondsNow();

    // The configuration was asked for first, and its 404 let uploads go on.
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().path, std::string("/config/app/") + kValidAppID);
    for (const RecordedRequest& request : posts()) {
        EXPECT_EQ(request.header("content-encoding"), "gzip");
    }

    const std::string decoded = decodedPosts();
    EXPECT_THAT(decoded, HasSubstr("\"_f\""));
    EXPECT_THAT(decoded, HasSubstr("\"generate_click\""));
    EXPECT_THAT(decoded, HasSubstr("\"file_type\""));
    EXPECT_THAT(decoded, HasSubstr("\"txt\""));
    EXPECT_THAT(decoded, HasSubstr("\"app_version\""));
    EXPECT_THAT(decoded, HasSubstr("\"Stubforge v1.2.3 (45)\""));
    EXPECT_THAT(decoded, HasSubstr("\"_o\""));
    EXPECT_THAT(decoded, HasSubstr("\"app\""));
    // Raw decoding takes "macos" for a nested message; the schema reads tag 8.
    EXPECT_THAT(decodedPostsWithSchema(), HasSubstr("platform: \"macos\""));
    EXPECT_THAT(decoded, HasSubstr(std::string("14: \"") + kBundleIdentifier + "\""));
    EXPECT_THAT(decoded, HasSubstr(std::string("25: \"") + kValidAppID + "\""));
    EXPECT_THAT(decoded, HasSubstr("18: 110900"));

    // The upload time (tag 4, milliseconds) lies within the test.
    const auto at = decoded.find("\n  4: ");
    ASSERT_NE(at, std::string::npos);
    const double uploadSeconds = std::stod(decoded.substr(at + 6)) / 1000;
    EXPECT_GE(uploadSeconds, startedAt - 1);
    EXPECT_LE(uploadSeconds, endedAt + 1);

    EXPECT_TRUE(
        eventuallyBefore(deadline, [&] { return storeRowCount("raw_events") == "0" && storeRowCount("queue") == "0"; }))
        << "raw events " << storeRowCount("raw_events") << ", queued bundles " << storeRowCount("queue");
}

}  // namespace
}  // namespace kit::testing
