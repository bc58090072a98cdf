// One click from configure() to the loopback service: the real clock, the
// debug switch, a bundle of the test's own; batches read with protoc, the
// store with the sqlite3 shell.

#include "ConfigurationTestSupport.h"
#include "LoopbackEndpoints.h"
#include "MeasurementBatches.h"
#include "ProgressWait.h"
#include "kit/core/CoreTexts.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/proxy/AppDelegateSwizzler.h"
#include "kit.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRAppDelegateInterceptor.h"
#include "kit/measurement/controller/MSREDatabase.h"
#include "kit/measurement/controller/MSRExperimentSnapshots.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/measurement/MSRMeasurementBundler.h"
#include "kit/measurement/controller/MSRReportersController.h"
#include "kit/measurement/messages/ExperimentFlags.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/WorkStop.h"

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kit::testing {
namespace {

using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::Not;

// The shell's side of the application delegate: its own handler, answering
// no, and the entry points the desktop's callbacks arrive at.
class ShellHooks final : public AppDelegateHooks {
public:
    std::optional<bool> applicationContinueUserActivity(const LMUUserActivity&) override {
        handled.fetch_add(1);
        return false;
    }
    std::atomic<int> handled{0};
};

// A component of the kit that wants to see activities, answering yes.
class ActivityInterceptor final : public LMUApplicationDelegate {
public:
    std::optional<bool> applicationContinueUserActivity(const LMUUserActivity& activity) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(activity.webpageURL);
        return true;
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;  // guarded by mutex_
};

class KitUploadTest : public ConfigurationTest {
protected:
    KitUploadTest() : ConfigurationTest({{"CFBundleShortVersionString", platform::Value("1.2.3")}}) {
        kit::testing::useLoopbackMeasurementService(server_.baseUrl());
        setContextLaunchArguments({"kit-test", "-MSRAnalyticsDebugEnabled"});
        server_.setDefaultResponse({404, {{"Connection", "close"}}, ""});
        server_.script("/a", {{200, {{"Connection", "close"}}, ""}});
    }
    ~KitUploadTest() override {
        // The test's kit context (made around the test) ends its work first.
        KitContext::current().shutdown();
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

    // Options the installations service accepts: an API key and a project.
    void writeServiceOptions(const char* appID = kValidAppID) {
        auto options = validOptions();
        options.insert_or_assign("LUMEN_APP_ID", platform::Value(appID));
        options.emplace("API_KEY", platform::Value("AIzaFakeKeyForTheLoopbackTest0000000000"));
        options.emplace("PROJECT_ID", platform::Value(kProject));
        writeOptions(std::move(options));
    }

    // The loopback server also answers as the installations service.
    void serveInstallations(const std::string& givenID) {
        Endpoints endpoints = Endpoints::current();
        endpoints.installationsBaseURL = server_.baseUrl();
        Endpoints::setCurrent(endpoints);
        const platform::Value::Dictionary body{
            {"fid", platform::Value(givenID)},
            {"refreshToken", platform::Value("refresh-1")},
            {"authToken", platform::Value(platform::Value::Dictionary{{"token", platform::Value("token-1")},
                                                                      {"expiresIn", platform::Value("604800s")}})},
        };
        server_.script(std::string("/v1/projects/") + kProject + "/installations/",
                       {{201, {{"Content-Type", "application/json"}}, platform::Value(body).toJson()}});
    }

    // A run of the program over the test's folders: a kit context of its
    // own with the test's endpoints, launch switches and captured lines.
    std::unique_ptr<KitContext> startRun() {
        const Endpoints endpoints = Endpoints::current();
        auto run = std::make_unique<KitContext>();
        Endpoints::setCurrent(endpoints);
        captureLogOfCurrentContext();
        setContextLaunchArguments({"kit-test", "-MSRAnalyticsDebugEnabled"});
        HLOSetLoggerMaximumLevel(LMULoggerLevelDebug);
        kit::configure(*run);
        return run;
    }
    // A run whose engine is up and has sent its first batch, then the
    // quit's first steps: no upload starts any more, long work stops.
    std::unique_ptr<KitContext> startRunThenBeginTheQuit() {
        writeServiceOptions();
        auto run = startRun();
        EXPECT_TRUE(platform::testing::eventuallyWhileWorking(
            [&] { return decodedPosts().find("\"_f\"") != std::string::npos; }));
        measurement::MSRAnalytics::closeUploadsForTermination();
        platform::requestStop();
        return run;
    }
    // Its end, once what it was handed reached the store.
    static void endRun(std::unique_ptr<KitContext>& run) {
        EXPECT_TRUE(drained());
        run.reset();
    }

    // Appends the kit's lines written so far to `lines`.
    void collectLines(std::vector<std::string>& lines) {
        for (std::string& line : drainLines()) {
            lines.push_back(std::move(line));
        }
    }
    static std::size_t linesWith(const std::vector<std::string>& lines, std::string_view part) {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [part](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    static std::optional<std::string> identityInstallationID() {
        const auto identity = measurement::MSRIdentity::sharedInstance();
        return identity != nullptr ? identity->haloInstallationID() : std::nullopt;
    }

    // The quit's drain, given the time its work takes: it is asked again,
    // a minute each, while the kit's threads get on, since a busy machine
    // slows the worker past any bound the test could name.
    static bool drained() {
        return platform::testing::eventuallyWhileWorking(
            [] { return measurement::MSRAnalytics::drainForTermination(std::chrono::seconds(60)); });
    }

    static constexpr const char* kProject = "stubforge-tests";
    LoopbackHttpServer server_;
};

TEST_F(KitUploadTest, AClickReachesTheServiceAndLeavesNothingBehind) {
    const double startedAt = secondsNow();
    writeServiceOptions();
    kit::configure(KitContext::current());
    measurement::HLOAnalytics::logEventWithName(
        "generate_click",
        {{"file_type", platform::Value("txt")}, {"app_version", platform::Value("Stubforge v1.2.3 (45)")}});

    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return decodedPosts().find("generate_click") != std::string::npos;
    })) << "requests: "
        << server_.requests().size();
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

    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return storeRowCount("raw_events") == "0" && storeRowCount("queue") == "0";
    })) << "raw events "
        << storeRowCount("raw_events") << ", queued bundles " << storeRowCount("queue");
}

// A quit while the worker is deep in a bundling run's user-property
// filters: the run stops and goes back, the clicks handed over meanwhile are
// written, and the next launch sends every event once. The worker's CPU
// clock is the test's and stands still, so no bound of the run is ever
// reached (its costly searches would go on for many minutes): only the
// quit ends it.
TEST_F(KitUploadTest, AQuitStopsALongBundlingRunAndWritesTheClicksHandedOverBeforeIt) {
    constexpr int kProperties = 5;
    constexpr int kFiltersEach = 40;
    writeServiceOptions();
    auto run = startRun();
    ASSERT_TRUE(
        platform::testing::eventuallyWhileWorking([&] { return decodedPosts().find("\"_f\"") != std::string::npos; }));
    measurement::MSRScheduler* worker = measurement::MeasurementServices::current().scheduler();
    ASSERT_NE(worker, nullptr);
    for (int property = 0; property < kProperties; ++property) {
        measurement::HLOAnalytics::setUserPropertyString(std::string(36, 'a'), "p" + std::to_string(property));
    }
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return measurement::testing::sqliteRows(measurementStorePath(),
                                                "SELECT count(*) FROM user_attributes WHERE name LIKE 'p_';") ==
               std::vector<std::string>{std::to_string(kProperties)};
    }));
    // Filters the service never sent, planted once the properties are set.
    std::string plant = "BEGIN;";
    for (int property = 0; property < kProperties; ++property) {
        for (int filter = 0; filter < kFiltersEach; ++filter) {
            const int filterID = property * kFiltersEach + filter;
            const std::string name = "p" + std::to_string(property);
            const auto data = measurement::testing::protocEncode(
                "PropertyFilter",
                "filter_id: " + std::to_string(filterID) + " property_name: \"" + name +
                    "\" filter { string_filter { match_type: REGEXP expression: \"(a|aa)+c" + std::to_string(filter) +
                    "\" } }",
                ::testing::TempDir());
            std::string hex;
            for (const std::uint8_t byte : data) {
                constexpr char kDigits[] = "0123456789abcdef";
                hex += kDigits[byte >> 4];
                hex += kDigits[byte & 15];
            }
            plant += "INSERT INTO property_filters (audience_id, filter_id, property_name, data) VALUES (" +
                     std::to_string(filter + 1) + ", " + std::to_string(filterID) + ", '" + name + "', x'" + hex +
                     "');";
        }
    }
    measurement::testing::sqliteRows(measurementStorePath(), plant + "COMMIT;");
    ASSERT_EQ(storeRowCount("property_filters"), std::to_string(kProperties * kFiltersEach));

    // From here no upload bundles: the run below is the test's.
    measurement::MSRAnalytics::closeUploadsForTermination();
    measurement::HLOAnalytics::logEventWithName("generate_click", {{"file_type", platform::Value("pdf")}});
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return measurement::testing::sqliteRows(measurementStorePath(),
                                                "SELECT count(*) FROM raw_events WHERE name = 'generate_click';") ==
               std::vector<std::string>{"1"};
    }));

    // The worker's CPU clock stands still for the run, so no bound of it is
    // ever reached: its costly searches would go on for many minutes. The
    // searches read it at every callback; the run itself only a few times.
    struct StillClock {
        static std::chrono::nanoseconds read(void* context) {
            static_cast<std::atomic<int>*>(context)->fetch_add(1);
            return std::chrono::nanoseconds(0);
        }
    };
    // Shared with the worker's block, which may outlive a failed test.
    auto readings = std::make_shared<std::atomic<int>>(0);
    auto bundled = std::make_shared<std::promise<void>>();
    worker->scheduleOnWorkerQueueBlockID("test", [readings, bundled] {
        const measurement::MSRScopedThreadCPUClock clock(&StillClock::read, readings.get());
        // The runs before the click's go quickly.
        while (measurement::MSRMeasurement::sharedInstance()->bundler().bundleRawEvents()) {
        }
        bundled->set_value();
    });
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] { return readings->load() >= 100; }));
    for (const char* type : {"csv", "txt", "zip"}) {
        measurement::HLOAnalytics::logEventWithName("generate_click", {{"file_type", platform::Value(type)}});
    }
    EXPECT_TRUE(drained());
    auto outcome = bundled->get_future();
    ASSERT_TRUE(platform::testing::readyWhileWorking(outcome));
    run.reset();
    EXPECT_EQ(decodedPosts().find("generate_click"), std::string::npos);
    const auto clicks = measurement::testing::sqliteRows(
        measurementStorePath(), "SELECT count(*) FROM raw_events WHERE name = 'generate_click';");
    ASSERT_EQ(clicks, std::vector<std::string>{"4"});

    // The next launch, without the planted filters, sends both once.
    measurement::testing::sqliteRows(measurementStorePath(), "DELETE FROM property_filters;");
    run = startRun();
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        const std::string decoded = decodedPosts();
        return decoded.find("\"pdf\"") != std::string::npos && decoded.find("\"zip\"") != std::string::npos;
    }));
    endRun(run);
    const std::string decoded = decodedPosts();
    const auto times = [&](const std::string& part) {
        std::size_t count = 0;
        for (auto at = decoded.find(part); at != std::string::npos; at = decoded.find(part, at + 1)) {
            ++count;
        }
        return count;
    };
    for (const char* type : {"\"pdf\"", "\"csv\"", "\"txt\"", "\"zip\""}) {
        EXPECT_EQ(times(type), 1U) << type;
    }
}

// The store as the process would leave it, ended at this moment: its file
// and, when there is one, its journal, copied into `folder`. Opening the
// copy (the shell does) takes back a transaction the journal holds open.
std::filesystem::path storeLeftByAnEndNow(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path store = measurementStorePath();
    const std::filesystem::path copy = folder / store.filename();
    for (const char* suffix : {"", "-journal"}) {
        const std::filesystem::path from = store.string() + suffix;
        if (std::filesystem::exists(from)) {
            std::filesystem::copy_file(from, copy.string() + suffix);
        }
    }
    return copy;
}

// What line 25070 says was left when the bound passed: facade blocks plus
// worker blocks; -1 when no such line was written.
long long workLeftAtTheBound(const std::vector<std::string>& lines) {
    static const std::regex counts(R"re(\[I-ACS025070\].*\D(\d+)\D+(\d+)\D*$)re");
    for (const std::string& line : lines) {
        if (std::smatch match; std::regex_search(line, match, counts)) {
            return std::stoll(match[1]) + std::stoll(match[2]);
        }
    }
    return -1;
}

// After the quit began, each click is committed as it is written: the
// worker then held in another step past the drain's bound, the store as a
// process ending then would leave it holds every click written before the
// hold, and line 25070 counts, among the work it says is lost, every click
// still queued behind it.
TEST_F(KitUploadTest, EachClickWrittenAfterTheQuitBeganIsCommittedBeforeTheWorkerTakesUpAnythingElse) {
    auto run = startRunThenBeginTheQuit();
    measurement::MSRScheduler* worker = measurement::MeasurementServices::current().scheduler();
    ASSERT_NE(worker, nullptr);
    const std::vector<const char*> written{"csv", "txt", "zip"};
    const std::vector<const char*> queued{"pdf", "docx"};
    for (const char* type : written) {
        measurement::HLOAnalytics::logEventWithName("generate_click", {{"file_type", platform::Value(type)}});
    }
    // Their blocks are on the worker; the hold goes behind them.
    measurement::MSRAnalytics::waitUntilIdleForTesting();
    auto holding = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    // Let go however the test ends, or the context's end would wait for good.
    const std::shared_ptr<void> letGo(nullptr, [release](void*) { release->set_value(); });
    worker->scheduleOnWorkerQueueBlockID("test", [holding, released = release->get_future().share()] {
        holding->set_value();
        released.wait();
    });
    ASSERT_TRUE(platform::testing::readyWhileWorking(holding->get_future()));
    for (const char* type : queued) {
        measurement::HLOAnalytics::logEventWithName("generate_click", {{"file_type", platform::Value(type)}});
    }
    drainLines();
    EXPECT_FALSE(measurement::MSRAnalytics::drainForTermination(std::chrono::milliseconds(20)));
    // The end's bound passes at once: what is still queued or held is named.
    measurement::MSRAnalytics::logWorkLeftAtTermination(std::chrono::steady_clock::now());

    const auto left = storeLeftByAnEndNow(root() / "left");
    const long long stored = std::stoll(
        measurement::testing::sqliteRows(left, "SELECT count(*) FROM raw_events WHERE name = 'generate_click';")[0]);
    EXPECT_EQ(stored, static_cast<long long>(written.size()));
    const long long counted = workLeftAtTheBound(drainLines());
    EXPECT_GE(stored + counted, static_cast<long long>(written.size() + queued.size()))
        << "stored " << stored << ", counted as left " << counted;
}

// A disk that fills while the quit's events are written fails the event
// it stops, not those committed before it.
TEST_F(KitUploadTest, ADiskFullLaterInTheQuitsWritesKeepsTheEventsWrittenBeforeIt) {
    constexpr int kWritten = 9;
    constexpr int kLarge = 20;
    constexpr int kLargeParameters = 20;
    auto run = startRunThenBeginTheQuit();
    measurement::MSRScheduler* worker = measurement::MeasurementServices::current().scheduler();
    ASSERT_NE(worker, nullptr);
    for (int click = 0; click < kWritten; ++click) {
        measurement::HLOAnalytics::logEventWithName("generate_click",
                                                    {{"file_type", platform::Value(std::to_string(click))}});
    }
    measurement::MSRAnalytics::waitUntilIdleForTesting();
    // From here the file may grow no more: the disk is full.
    worker->scheduleOnWorkerQueueBlockID("test", [] {
        sqlite3* handle = measurement::MeasurementServices::current().database()->sqliteStore().sqliteHandle();
        sqlite3_exec(handle, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
    });
    platform::Value::Dictionary large;
    for (int parameter = 0; parameter < kLargeParameters; ++parameter) {
        large.emplace("p" + std::to_string(parameter), platform::Value(std::string(100, 'x')));
    }
    for (int event = 0; event < kLarge; ++event) {
        measurement::HLOAnalytics::logEventWithName("large_event", large);
    }
    EXPECT_TRUE(drained());
    run.reset();
    const auto stored = [](const char* name) {
        return std::stoi(measurement::testing::sqliteRows(
            measurementStorePath(), std::string("SELECT count(*) FROM raw_events WHERE name = '") + name + "';")[0]);
    };
    EXPECT_EQ(stored("generate_click"), kWritten);
    EXPECT_LT(stored("large_event"), kLarge) << "the disk never filled";
}

TEST_F(KitUploadTest, TheProductStartWiresEverySeam) {
    writeServiceOptions();
    kit::configure(KitContext::current());

    const auto wired = measurement::MSRAnalytics::seams();
    const auto defaults = measurement::MSRAnalytics::defaultSeams();
    const std::pair<const char*, bool> stillDefault[] = {
        {"controller factory", wired.controllerFactory == defaults.controllerFactory},
        {"identity", wired.identity == defaults.identity},
        {"installation identifier", wired.installations == defaults.installations},
        {"entry points", wired.entryPoints == defaults.entryPoints},
        {"screen views", wired.screenViews == defaults.screenViews},
    };
    for (const auto& [seam, isDefault] : stillDefault) {
        EXPECT_FALSE(isDefault) << "the start left the default " << seam;
    }

    // The controller made at the start installs the services behind it.
    ASSERT_TRUE(drained());
    EXPECT_NE(measurement::MeasurementServices::current().scheduler(), nullptr);
    EXPECT_NE(measurement::MSRReportersController::current(), nullptr);

    // The facade answers the stored identifier, and a reset makes another.
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking(
        [] { return measurement::HLOAnalytics::appInstanceID().has_value(); }));
    const auto stored = measurement::MSRIdentity::sharedInstance()->appInstanceID();
    const auto before = measurement::HLOAnalytics::appInstanceID();
    EXPECT_EQ(before, stored);
    measurement::HLOAnalytics::resetAnalyticsData();
    const auto after = measurement::HLOAnalytics::appInstanceID();
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after, before);
    EXPECT_EQ(after->size(), 32U);
    EXPECT_TRUE(drained());
}

TEST_F(KitUploadTest, TheUploadedBundleCarriesTheInstallationIDTheServiceGave) {
    const std::string givenID = "fServiceGivenInstall01";
    serveInstallations(givenID);
    writeServiceOptions();
    kit::configure(KitContext::current());

    // The service's answer replaces the local identifier and reaches the
    // identity through the change notification.
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] { return identityInstallationID() == givenID; }))
        << "identity holds " << identityInstallationID().value_or("nothing");
    const auto registrations = server_.requests();
    EXPECT_TRUE(std::any_of(registrations.begin(), registrations.end(), [](const RecordedRequest& request) {
        return request.method == "POST" && request.path == std::string("/v1/projects/") + kProject + "/installations/";
    }));

    measurement::HLOAnalytics::logEventWithName("generate_click", {{"file_type", platform::Value("csv")}});
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        const std::string decoded = decodedPosts();
        return decoded.find("generate_click") != std::string::npos;
    })) << "requests: "
        << server_.requests().size();
    EXPECT_THAT(decodedPosts(), HasSubstr("30: \"" + givenID + "\""));
}

TEST_F(KitUploadTest, TheEngineAttachesToTheApplicationHooksTheHostHandsOver) {
    writeServiceOptions();
    const auto hooks = std::make_shared<ShellHooks>();
    kit::configure(KitContext::current(), hooks);

    // The engine's start attaches the proxy on the main queue and registers
    // its interceptor there.
    const auto engineInterceptorRegistered = [] {
        bool registered = false;
        LMUAppDelegateSwizzler::notifyInterceptors([&](LMUApplicationDelegate& interceptor) {
            registered = registered || &interceptor == measurement::MSRAppDelegateInterceptor::sharedInstance().get();
        });
        return registered;
    };
    ASSERT_TRUE(
        platform::testing::eventuallyWhileWorking([&] { return hooks->isProxied() && engineInterceptorRegistered(); }));
    EXPECT_EQ(LMUAppDelegateSwizzler::originalDelegate(), hooks);
    const auto lines = drainLines();
    const auto logged = [&lines](std::string_view code) {
        return std::any_of(lines.begin(), lines.end(),
                           [code](const std::string& line) { return line.find(code) != std::string::npos; });
    };
    EXPECT_TRUE(logged("[I-SWZ001008]"));
    EXPECT_FALSE(logged("[I-SWZ001012]"));

    // An activity the desktop delivers reaches the kit's interceptors first,
    // then the shell's own handler; one yes is the answer.
    const auto interceptor = std::make_shared<ActivityInterceptor>();
    ASSERT_TRUE(LMUAppDelegateSwizzler::registerAppDelegateInterceptor(interceptor).has_value());
    const std::string link = "http://127.0.0.1:9/open?utm_source=news";
    EXPECT_TRUE(hooks->continueUserActivity({"NSUserActivityTypeBrowsingWeb", link}));
    EXPECT_EQ(interceptor->seen(), std::vector<std::string>{link});
    EXPECT_EQ(hooks->handled.load(), 1);
    EXPECT_TRUE(drained());
}

// The service file of a later run names another app: the start wipes what
// the last run kept, reports a first open again and names the old app ID in
// it. The last run's events are still queued, refused by the service, so
// that anything the wipe leaves would go out with this run.
TEST_F(KitUploadTest, ARunWithAnotherAppIDStartsAfreshAndItsFirstOpenNamesTheOldID) {
    const platform::testing::ScriptedResponse refused{503, {{"Connection", "close"}}, ""};
    server_.script("/a", {refused});
    writeServiceOptions();
    auto run = startRun();
    measurement::HLOAnalytics::logEventWithName("first_run_click", {});
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return decodedPosts().find("first_run_click") != std::string::npos;
    })) << "requests: "
        << server_.requests().size();
    endRun(run);
    const std::size_t firstRunPosts = posts().size();
    drainLines();
    const platform::testing::ScriptedResponse accepted{200, {{"Connection", "close"}}, ""};
    server_.script("/a", {accepted});

    const char* otherAppID = "1:123:ios:cd";
    writeServiceOptions(otherAppID);
    run = startRun();
    measurement::HLOAnalytics::logEventWithName("second_run_click", {});
    const auto secondRunDecoded = [&] {
        std::string decoded;
        const auto all = posts();
        for (std::size_t index = firstRunPosts; index < all.size(); ++index) {
            decoded += measurement::testing::protocDecode(
                "MeasurementBatch", measurement::testing::Bytes(all[index].body.begin(), all[index].body.end()),
                ::testing::TempDir());
        }
        return decoded;
    };
    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return secondRunDecoded().find("second_run_click") != std::string::npos;
    })) << "requests: "
        << server_.requests().size();
    const auto lines = drainLines();
    endRun(run);

    // "_f" is written before the click, so it left in the same batch or an
    // earlier one.
    const std::string decoded = secondRunDecoded();
    EXPECT_THAT(decoded, HasSubstr(std::string("lmp_app_id: \"") + otherAppID + "\""));
    EXPECT_THAT(decoded, Not(HasSubstr("first_run_click")));
    // An event's parameters come before its name.
    const std::regex firstOpen(
        R"re(name: "_plmp"\s+string_value: "1:123:ios:ab"\s+\}(\s+params \{[^}]*\})*\s+name: "_f"\s)re");
    EXPECT_TRUE(std::regex_search(decoded, firstOpen)) << decoded;
    const auto logged = [&lines](std::string_view code) {
        return std::any_of(lines.begin(), lines.end(),
                           [code](const std::string& line) { return line.find(code) != std::string::npos; });
    };
    EXPECT_TRUE(logged("[I-ACS023171]"));
    // The options and the service file agree on the ID of this run.
    EXPECT_FALSE(logged("[I-ACS025020]"));
}

TEST_F(KitUploadTest, AnActivationWithoutTheEndOfLaunchingStartsASession) {
    writeServiceOptions();
    kit::configure(KitContext::current());
    platform::NotificationCenter::defaultCenter().post(
        std::string(core_texts::kApplicationDidBecomeActiveNotification));
    measurement::HLOAnalytics::logEventWithName("generate_click", {});

    // The session start and the click may leave in separate batches.
    EXPECT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        const std::string decoded = decodedPosts();
        return decoded.find("generate_click") != std::string::npos && decoded.find("\"_s\"") != std::string::npos;
    })) << decodedPosts();
}

// The start option's log tag is set on the engine's one monitor: the lines
// the controller logs once it has started carry it, and the monitor's own
// "Debug mode is on" is written once.
TEST_F(KitUploadTest, TheStartsLogTagHoldsAfterTheControllerStarts) {
    writeServiceOptions();
    auto run = startRun();
    std::vector<std::string> lines;
    // "Analytics collection enabled": the components have started.
    const bool started = platform::testing::eventuallyWhileWorking([&] {
        collectLines(lines);
        return linesWith(lines, "[I-ACS023012]") > 0;
    });
    endRun(run);
    collectLines(lines);
    ASSERT_TRUE(started);

    for (const char* code : {"[I-ACS023016]", "[I-ACS023012]"}) {
        EXPECT_EQ(linesWith(lines, code), 1u) << code;
        EXPECT_EQ(linesWith(lines, std::string("[HaloAnalytics]") + code), 1u) << code;
    }
    EXPECT_EQ(linesWith(lines, "[I-ACS024000] Debug mode is on"), 1u);
    EXPECT_EQ(linesWith(lines, "[HaloAnalytics][I-ACS024000] Debug mode is on"), 1u);
}

// A snapshot fetched in an earlier run waits in the experiment store for the
// measurement settings: the next launch activates it as it starts, and its
// experiment travels with the uploads.
TEST_F(KitUploadTest, ASnapshotAnEarlierRunStoredIsActivatedAtTheNextLaunch) {
    const auto experiments = measurement::MSRMeasurementFilePath(measurement::kMSREDatabaseFileName);
    {
        auto store = measurement::MSREDatabase::initWithPath(experiments);
        ASSERT_NE(store, nullptr);
        const auto flag = measurement::MSRFlagProtoWithNameValue(platform::Value("color"), platform::Value("blue"));
        ASSERT_TRUE(flag.has_value());
        auto snapshot = measurement::MSRESnapshot::initWithSDKName(
            "app_measurement", {measurement::MSREExperiment(4711, {*flag})}, secondsNow());
        ASSERT_TRUE(snapshot.has_value());
        // Kept for the settings, which activate what they are told of.
        snapshot->setManuallyActivated(true);
        ASSERT_TRUE(store->upsertPendingExperimentSnapshots({*snapshot}));
    }
    writeServiceOptions();
    kit::configure(KitContext::current());
    measurement::HLOAnalytics::logEventWithName("generate_click", {});

    ASSERT_TRUE(platform::testing::eventuallyWhileWorking([&] {
        return decodedPosts().find("generate_click") != std::string::npos;
    })) << "requests: "
        << server_.requests().size();
    EXPECT_THAT(decodedPostsWithSchema(), HasSubstr("experiment_ids: 4711"));
    EXPECT_TRUE(measurement::testing::sqliteRows(experiments, "SELECT sdk_name FROM pending_snapshot_table;").empty());
    EXPECT_TRUE(drained());
}

}  // namespace
}  // namespace kit::testing
