// On-device conversion measurement with a fake membership client whose
// URLs point at the loopback server: the checks before a start, the query
// additions, the retry ladder, a match and the expiry of a match.
#include "../../core/network/NetworkTestSupport.h"
#include "EngineTestSupport.h"
#include "LoopbackEndpoints.h"
#include "LoopbackHttpServer.h"
#include "Process.h"
#include "QuietReachability.h"
#include "kit/measurement/controller/MSRPrivateSetMembershipClient.h"
#include "kit/measurement/controller/measurement/MSRMeasurementUploader.h"
#include "kit/measurement/controller/measurement/MSROnDeviceConversion.h"
#include "kit/measurement/controller/measurement/MSRUserProperties.h"
#include "kit/measurement/messages/MSRQueryString.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRAlarm.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/core/ClassRegistry.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kit::measurement::testing {
namespace {

using platform::Value;
using namespace std::chrono_literals;

// Seconds; tests derive first-open times and stored timestamps from it.
constexpr double kNow = 1'700'000'000;  // the fixture clock's start

// A scripted answer with the given status and body, nothing else set.
platform::testing::ScriptedResponse answer(int status, std::string body = {}) {
    platform::testing::ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// A client of one kind: its URL names the kind and the attempt (but for
// phone numbers); a body "match:<value>" is a match. Without a base URL it
// makes no URL.
class FakeClient final : public MSRPrivateSetMembershipClient {
public:
    FakeClient(std::string baseURL, MSRPSMInputType kind) : baseURL_(std::move(baseURL)), kind_(kind) {}
    // The retry count is written into the URL, so a test reads the attempt back from the request's
    // query; an empty base URL answers nullopt.
    std::optional<std::string> PSMRequestURLWithRetryCount(std::int32_t retryCount) override {
        if (baseURL_.empty()) {
            return std::nullopt;
        }
        // The phone client's URL has no query of its own.
        if (kind_ == MSRPSMInputType::phoneNumber) {
            // With no query of its own, the request's query holds only what the kit adds, which
            // TheQueryCarriesTheCounterAndTheFirstOpenMinute counts.
            return baseURL_ + "/psm";
        }
        return baseURL_ + "/psm?kind=" + std::to_string(static_cast<int>(kind_)) +
               "&retry=" + std::to_string(retryCount);
    }
    std::int64_t inputType() const override { return static_cast<std::int64_t>(kind_); }
    // A body "match:abc123" answers "abc123"; any other body answers an empty string.
    std::string parsedPSMValueFromResponse(std::span<const std::uint8_t> body) override {
        const std::string text(body.begin(), body.end());
        return text.starts_with("match:") ? text.substr(6) : std::string();
    }
    // Holds a space and an ampersand, so ADebugKeyIsSentOnlyWithTheArgumentInDebugMode checks that
    // the query encodes and decodes it intact.
    std::optional<std::string> debugKey() const override { return "debug key&1"; }

private:
    std::string baseURL_;
    MSRPSMInputType kind_;
};

struct ClientOffer {
    bool text = true;            // e-mail and phone initialisers
    bool hashed = true;          // hashed initialisers
    bool prefixedPhone = false;  // the phone initialiser only with a prefix length
    bool URL = true;             // the clients make request URLs
};

// Each offered initialiser ignores its arguments and makes a new FakeClient of its kind;
// initialisers not offered stay unset on the class. The phone gets either the plain or the
// prefixed initialiser, never both, and with URL off every client gets an empty base URL and so
// makes no URL.
std::shared_ptr<MSRPrivateSetMembershipClientClass> fakeClientClass(const std::string& baseURL, ClientOffer offer) {
    auto clientClass = std::make_shared<MSRPrivateSetMembershipClientClass>();
    const auto maker = [baseURL = offer.URL ? baseURL : std::string()](MSRPSMInputType kind) {
        return [baseURL, kind](auto&&...) { return std::make_shared<FakeClient>(baseURL, kind); };
    };
    if (offer.text) {
        clientClass->initWithEmailAddressPrefixBitLength = maker(MSRPSMInputType::emailAddress);
        if (offer.prefixedPhone) {
            clientClass->initWithPhoneNumberPrefixBitLength = maker(MSRPSMInputType::phoneNumber);
        } else {
            clientClass->initWithPhoneNumber = maker(MSRPSMInputType::phoneNumber);
        }
    }
    if (offer.hashed) {
        clientClass->initWithHashedEmailAddress = maker(MSRPSMInputType::hashedEmailAddress);
        clientClass->initWithHashedPhoneNumber = maker(MSRPSMInputType::hashedPhoneNumber);
    }
    return clientClass;
}

// An answer held until the test lets it go; the test learns when its
// request came in. Let go at the latest when the test ends.
class HeldAnswer {
public:
    explicit HeldAnswer(platform::testing::ScriptedResponse response) : response_(std::move(response)) {}
    ~HeldAnswer() { release(); }

    platform::testing::LoopbackHttpServer::Responder responder() {
        // Runs on the server's thread: marks the arrival, wakes a waiting test, then blocks until
        // release. The lambda holds `this`, so the HeldAnswer must outlive any request the server
        // can still pass to it.
        return [this](const platform::testing::RecordedRequest&) {
            std::unique_lock lock(mutex_);
            arrived_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            return response_;
        };
    }
    // Waits for the request while the kit's threads get on.
    bool waitForArrival() {
        // Answers whether the request arrived.
        return platform::testing::notifiedWhileWorking(mutex_, changed_, [this] { return arrived_; });
    }
    // Can be called more than once; the destructor calls it too, so a responder still blocked is
    // freed when the test ends.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const platform::testing::ScriptedResponse response_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;   // guarded by mutex_
    bool released_ = false;  // guarded by mutex_
};

// Made before the controller and so gone after it: a server stopped while
// the client still holds a kept-alive connection waits out its timeout.
struct LoopbackServerHolder {
    // Declared before held_, so it is destroyed after it: the held answer is released before the
    // server stops.
    platform::testing::LoopbackHttpServer server_;
    // After the server: let go first, so that no answer waits while it stops.
    HeldAnswer held_{answer(204)};
};

// LoopbackServerHolder comes first among the bases, so the server is built before the engine
// fixture and torn down after it.
class OnDeviceConversionTest : protected LoopbackServerHolder, public EngineTest {
protected:
    // kNow seconds become milliseconds, the unit the persisted config takes.
    OnDeviceConversionTest() {
        // The first open is now unless a test says otherwise.
        MSRPersistedConfig::sharedInstance()->setFirstOpenTimestampMilliseconds(static_cast<std::int64_t>(kNow) * 1000);
    }

    // Registers a fake client class under the name the kit looks up, with every client pointed at
    // this test's server.
    void registerClient(ClientOffer offer = {}) {
        kit::classRegistry().registerClass<MSRPrivateSetMembershipClientClass>(
            std::string(MSRPrivateSetMembershipClientClass::kClassName), fakeClientClass(server_.baseUrl(), offer));
    }

    // A controller whose network reaches the loopback server.
    MSRMeasurement& makeConnectedController() {
        // Quiet reachability with a network aimed at the loopback address; the controller is made
        // only after the network is in place.
        LMUNetworkConfiguration configuration;
        configuration.reachabilityApi = quietReachability();
        environment().network = LMUNetwork::initWithReachabilityHost("127.0.0.1", configuration);
        return makeController();
    }

    // Requests go out only when the upload side says the network is free:
    // waits until it does, as the start's own requests end, while the kit's
    // threads get on.
    bool waitForNetworkReady() {
        // Polls until the uploader reports the network free, reading it on the worker queue where
        // the uploader runs.
        return eventually([&] {
            bool ready = false;
            onWorkerQueue([&] { ready = controller().uploader().isNetworkReadyForRequest(); });
            return ready;
        });
    }

    // drainCodes hands out each code once, so the codes seen so far are kept in codes_ and every
    // later check sees all of them; the monitor is waited on first so that pending codes are
    // drained.
    std::vector<std::int64_t> codes() {
        services().monitor().waitUntilIdle();
        auto fresh = services().drainCodes();
        codes_.insert(codes_.end(), fresh.begin(), fresh.end());
        return codes_;
    }
    bool logged(std::int64_t code) {
        const auto all = codes();
        return std::find(all.begin(), all.end(), code) != all.end();
    }
    std::size_t countOf(std::int64_t code) {
        const auto all = codes();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), code));
    }

    // Waits until the worker queue has handled `count` answers, while the
    // kit's threads get on.
    void waitForAnswers(std::size_t count) {
        // The check assumes each handled answer logs exactly one of these three codes.
        const auto answers = [&] { return countOf(23228) + countOf(23229) + countOf(23230); };
        (void)eventually([&] {
            // The empty block lets work already queued on the worker queue finish before the count
            // is read.
            onWorkerQueue([] {});
            return answers() >= count;
        });
        // Fails also when more answers were handled than expected.
        ASSERT_EQ(answers(), count) << "answers handled";
    }

    void setUserData(Value::Dictionary userData) {
        // The empty block waits for the work setUserData queued on the worker queue.
        controller().setUserData(userData);
        onWorkerQueue([] {});
    }

    // Stores an "auto" user property with its own timestamp; the expiry test passes older
    // timestamps.
    void store(std::string_view name, MSRValue value, double timestamp = kNow) {
        onWorkerQueue([&] {
            ASSERT_TRUE(controller().userProperties().storeUserPropertyOnWorkerQueue(
                *MSRUserAttribute::initWithOrigin("auto", name, std::move(value), timestamp)));
        });
    }

    // Read on the worker queue, so that no write of the controller holds the
    // file locked meanwhile.
    std::string sqlite3(const std::string& sql) {
        // The sqlite3 command-line tool with "=" as separator, so a two-column row prints as
        // "name=value" and each row ends with a newline.
        std::string output;
        onWorkerQueue([&] {
            output = platform::testing::runCommand(
                         "sqlite3 -separator = " +
                         platform::testing::shellQuote(controller().database()->databasePath().string()) + " " +
                         platform::testing::shellQuote(sql))
                         .output;
        });
        return output;
    }

    // Seconds until the retry timer fires; none when it is idle.
    std::optional<double> retryDelay() {
        // The alarm's scheduled time minus the fixture clock's now, in seconds; stays empty when
        // there is no alarm or it has no scheduled time.
        std::optional<double> delay;
        onWorkerQueue([&] {
            const MSRAlarm* alarm = controller().onDeviceConversion().PSMRetryAlarm();
            if (alarm != nullptr && alarm->scheduledTimestamp()) {
                delay = std::chrono::duration<double>(*alarm->scheduledTimestamp() - clock().now()).count();
            }
        });
        return delay;
    }

    void setting(std::string_view key, std::int64_t value) {
        // Writes the value into the remote config cache under the given key.
        controller().remoteConfigInstance()->cacheValue(Value(value), key);
    }

    // Every code drained so far, oldest first.
    std::vector<std::int64_t> codes_;
};

// --- Refusals: each logs its code and sends nothing

struct RefusalRow {
    std::string_view label;
    Value::Dictionary userData;
    bool registered = true;
    bool offersText = true;
    bool offersHashes = true;
    bool offersPrefixedPhoneOnly = false;
    bool makesURLs = true;
    double firstOpenDaysAgo = 0;
    bool storedMatch = false;
    std::int64_t startLimit = 3;
    std::int64_t retryLimit = 5;
    // The code the row expects to be logged.
    std::int64_t refusal;
    // Whether 23225 must be logged as well; every other row expects it absent.
    bool initiated = false;  // refused only once started
};

// gtest prints a row by its label alone.
void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.label; }

class OnDeviceConversionRefusalTest : public OnDeviceConversionTest,
                                      public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(OnDeviceConversionRefusalTest, RefusesAndSendsNothing) {
    // Example: firstOpenDaysAgo 31 gives (1,700,000,000 − 2,678,400) × 1000 = 1,697,321,600,000
    // ms.
    const auto& row = GetParam();
    MSRPersistedConfig::sharedInstance()->setFirstOpenTimestampMilliseconds(
        static_cast<std::int64_t>((kNow - row.firstOpenDaysAgo * 86'400) * 1000));
    if (row.registered) {
        registerClient({.text = row.offersText,
                        .hashed = row.offersHashes,
                        .prefixedPhone = row.offersPrefixedPhoneOnly,
                        .URL = row.makesURLs});
    }
    makeConnectedController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    // Settings go in after the controller is made, since they are written through its remote
    // config instance.
    setting("measurement.psm_signin_delay", 30);
    setting("measurement.psm_start_count", row.startLimit);
    setting("measurement.psm_retry_count", row.retryLimit);
    if (row.storedMatch) {
        store("_psmvalue", MSRValue::initWithString("earlier"));
    }
    setUserData(row.userData);
    EXPECT_TRUE(logged(row.refusal));
    EXPECT_EQ(logged(23225), row.initiated);
    // Not a single request may reach the server for any refusal.
    EXPECT_TRUE(server_.requests().empty());
}

// 32 bytes, each 7: a non-empty hash for the rows that need one.
const Value kHashed(Value::Data(32, 7));

// Each instance is named by its row's label.
INSTANTIATE_TEST_SUITE_P(
    Rows, OnDeviceConversionRefusalTest,
    ::testing::Values(RefusalRow{.label = "noClient",
                                 .userData = {{"email_address", Value("someone@example.com")}},
                                 .registered = false,
                                 .refusal = 23233},
                      RefusalRow{.label = "noClientPhone",
                                 .userData = {{"phone_number", Value("+15550100")}},
                                 .registered = false,
                                 .refusal = 23233},
                      RefusalRow{.label = "day31OfThirty",
                                 .userData = {{"email_address", Value("someone@example.com")}},
                                 .firstOpenDaysAgo = 31,
                                 .refusal = 23261},
                      RefusalRow{.label = "emptyEmail", .userData = {{"email_address", Value("")}}, .refusal = 23234},
                      RefusalRow{.label = "emptyPhone", .userData = {{"phone_number", Value("")}}, .refusal = 23239},
                      RefusalRow{.label = "phoneNotOffered",
                                 .userData = {{"phone_number", Value("+15550100")}},
                                 .offersText = false,
                                 .refusal = 23262},
                      RefusalRow{.label = "phoneOnlyWithAPrefixLength",
                                 .userData = {{"phone_number", Value("+15550100")}},
                                 .offersPrefixedPhoneOnly = true,
                                 .refusal = 23262},
                      RefusalRow{.label = "noRetriesAllowed",
                                 .userData = {{"email_address", Value("someone@example.com")}},
                                 .retryLimit = 0,
                                 .refusal = 23238},
                      RefusalRow{.label = "noURL",
                                 .userData = {{"email_address", Value("someone@example.com")}},
                                 .makesURLs = false,
                                 .refusal = 23227,
                                 .initiated = true},
                      RefusalRow{.label = "emptyHash",
                                 .userData = {{"hashed_email_address", Value(Value::Data{})}},
                                 .refusal = 23264},
                      RefusalRow{.label = "hashNotOffered",
                                 .userData = {{"hashed_phone_number", kHashed}},
                                 .offersHashes = false,
                                 .refusal = 23265},
                      RefusalRow{.label = "existingMatch",
                                 .userData = {{"email_address", Value("someone@example.com")}},
                                 .storedMatch = true,
                                 .refusal = 23237},
                      RefusalRow{.label = "startLimit",
                                 .userData = {{"email_address", Value("someone@example.com")}},
                                 .startLimit = 0,
                                 .refusal = 23236}),
    [](const auto& test) { return std::string(test.param.label); });

// 29 days back lies before the 31 that day31OfThirty refuses. The controller is made without
// makeConnectedController, so the start is made but its request cannot go out.
TEST_F(OnDeviceConversionTest, InsideTheWindowAStartIsMade) {
    MSRPersistedConfig::sharedInstance()->setFirstOpenTimestampMilliseconds(
        static_cast<std::int64_t>((kNow - 29 * 86'400) * 1000));
    registerClient();
    makeController();
    setting("measurement.psm_signin_delay", 30);
    setUserData({{"email_address", Value("someone@example.com")}});
    EXPECT_FALSE(logged(23261));
    EXPECT_TRUE(logged(23225));
    // No network client here: the request waits.
    EXPECT_TRUE(logged(23232));
}

// First checked with a stored count and no registered client, then again after registering one.
TEST_F(OnDeviceConversionTest, TheClientIsReportedAtStartAndMissingItIsWarnedWhenCountsExist) {
    makeController();
    store("_psmcount", MSRValue::initWithInt64(1));
    onWorkerQueue([&] { controller().onDeviceConversion().checkPSMDependencyOnWorkerQueue(); });
    EXPECT_TRUE(logged(23254));
    registerClient();
    onWorkerQueue([&] { controller().onDeviceConversion().checkPSMDependencyOnWorkerQueue(); });
    EXPECT_TRUE(logged(23253));
}

// --- Requests

TEST_F(OnDeviceConversionTest, TheQueryCarriesTheCounterAndTheFirstOpenMinute) {
    // 2023-11-14 12:34:56 UTC, a first open inside the default window.
    MSRPersistedConfig::sharedInstance()->setFirstOpenTimestampMilliseconds(1'699'965'296'789);
    // The phone counter stored as 4 goes out as 4 and is stored as 5 after the answer.
    registerClient();
    makeConnectedController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    server_.script("/psm", {answer(200)});
    store("_psmcountph", MSRValue::initWithInt64(4));
    setUserData({{"phone_number", Value("+15550100")}});
    waitForAnswers(1);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/psm");
    const auto query = msr_dictionaryWithHttpArgumentsString(requests[0].query);
    // Only the counter and the first-open time: the phone client's URL carries no query of its own
    // and no debug key is sent outside debug mode.
    EXPECT_EQ(query.size(), 2u);
    EXPECT_EQ(query.at("psm_phone_count"), "4");
    // The first-open milliseconds 1,699,965,296,789 become seconds rounded to a whole minute,
    // 1699965300.
    EXPECT_EQ(query.at("timestamp_first_open"), "1699965300");  // 12:35:00
    EXPECT_EQ(query.count("debug_psm_key"), 0u);
    EXPECT_TRUE(logged(23230));
    EXPECT_EQ(sqlite3("SELECT value FROM user_attributes WHERE name = '_psmcountph'"), "5\n");
}

TEST_F(OnDeviceConversionTest, ADebugKeyIsSentOnlyWithTheArgumentInDebugMode) {
    // Both the launch argument and the monitor's debug mode are set for the key to be sent.
    kit::setContextLaunchArguments({"kit-test", "-HLOAnalyticsDebugEnabled", "-DebugOnDeviceConversionMeasurement"});
    services().monitor().setDebugModeEnabled(true);
    registerClient();
    makeConnectedController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    server_.script("/psm", {answer(204)});
    setUserData({{"email_address", Value("someone@example.com")}});
    waitForAnswers(1);
    const auto query = msr_dictionaryWithHttpArgumentsString(server_.requests().at(0).query);
    EXPECT_EQ(query.at("debug_psm_key"), "debug key&1");
    // No counter is stored before this first start, so it goes out as 0.
    EXPECT_EQ(query.at("psm_count"), "0");
}

TEST_F(OnDeviceConversionTest, FailuresRaiseTheCounterAndRetryAfterADoublingDelay) {
    registerClient();
    makeConnectedController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    server_.script("/psm", {answer(500)});
    setUserData({{"hashed_email_address", kHashed}});
    waitForAnswers(1);

    // Delays double from here: 300, 600, 1200 and 2400 seconds for attempts 1 to 4.
    const double interval = 300;  // the default retry interval
    for (const int attempt : {1, 2, 3, 4}) {
        ASSERT_EQ(retryDelay(), interval * (1 << (attempt - 1))) << attempt;
        EXPECT_EQ(sqlite3("SELECT value FROM user_attributes WHERE name = '_psmcounth'"),
                  std::to_string(attempt) + "\n");
        // Advancing to one second short of the timer must send nothing, so the request count still
        // equals the attempt; the further second then fires the retry.
        clock().advance(
            std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(*retryDelay() - 1)));
        onWorkerQueue([] {});
        ASSERT_EQ(server_.requests().size(), static_cast<std::size_t>(attempt));
        clock().advance(1s);
        waitForAnswers(static_cast<std::size_t>(attempt) + 1);
        const auto query = msr_dictionaryWithHttpArgumentsString(server_.requests().back().query);
        // The retry count in the URL and the counter sent both equal the attempt, the counter
        // having been raised once per failure.
        EXPECT_EQ(query.at("retry"), std::to_string(attempt));
        EXPECT_EQ(query.at("psm_count"), std::to_string(attempt));
    }
    // The fifth failure reaches the default limit of five.
    EXPECT_TRUE(logged(23231));
    // After the last failure no retry timer is scheduled.
    EXPECT_EQ(retryDelay(), std::nullopt);
    EXPECT_EQ(countOf(23228), 5u);
}

// The first request is held at the server, so the second setUserData comes while it is unanswered.
TEST_F(OnDeviceConversionTest, NoSecondStartWhileARequestIsUnanswered) {
    registerClient();
    makeConnectedController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    server_.respond("/psm", held_.responder());
    setUserData({{"email_address", Value("someone@example.com")}});
    ASSERT_TRUE(held_.waitForArrival()) << "no request came";
    setUserData({{"email_address", Value("someone@example.com")}});
    EXPECT_TRUE(logged(23235));
    held_.release();
    waitForAnswers(1);
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(countOf(23225), 1u);
}

// A start while an upload is on its way waits for it, and goes once the
// upload is answered.
TEST_F(OnDeviceConversionTest, ARequestPostponedByAnUploadIsSentWhenTheUploadIsAnswered) {
    // Points the kit's uploads at the loopback server.
    kit::testing::useLoopbackMeasurementService(server_.baseUrl());
    registerClient();
    // Uploads go only over a network reported reachable.
    const auto reachability = std::make_shared<kit::testing::FakeReachability>();
    LMUNetworkConfiguration configuration;
    configuration.reachabilityApi = kit::testing::fakeReachabilityApi(reachability);
    environment().network = LMUNetwork::initWithReachabilityHost("127.0.0.1", configuration);
    // The fake reachability reports reachable before the controller is made.
    reachability->report(kLMUReachabilityFlagsReachable);
    makeController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    // The first upload is held until the test lets it go.
    server_.respond("/a", held_.responder());
    server_.script("/psm", {answer(204)});
    // Sets an app ID, marks remote config as fetched at kNow and stores one bundle with one event,
    // so uploadData has something to send.
    onWorkerQueue([&] {
        controller().persistedConfig()->setAppIDFromLMP(std::string(kAppID));
        ASSERT_TRUE(controller().database()->updateRemoteConfigSuccessfulTimestamp(kNow));
        MSRPBMeasurementBundle bundle;
        NanoMessageSetString(bundle, 14, kAppID);                                // app ID
        NanoMessageSetInt64(bundle, 5, static_cast<std::int64_t>(kNow) * 1000);  // end
        MSRPBEvent event;
        NanoMessageSetString(event, 1, "queued");                        // name
        NanoMessageSetArray(bundle, 1, std::vector<MSRPBEvent>{event});  // events
        ASSERT_TRUE(controller().database()->insertBundle(bundle, false));
        controller().uploader().uploadData();
    });
    ASSERT_TRUE(held_.waitForArrival()) << "no upload came; codes " << ::testing::PrintToString(codes());

    const auto paths = [&] {
        std::vector<std::string> seen;
        for (const auto& request : server_.requests()) {
            if (request.path == "/a" || request.path == "/psm") {
                seen.push_back(request.path);
            }
        }
        return seen;
    };
    // The start comes while the upload is held.
    setUserData({{"email_address", Value("someone@example.com")}});
    EXPECT_TRUE(logged(23232));
    // A held request is recorded once answered: only "/psm" could be seen.
    EXPECT_EQ(paths(), std::vector<std::string>{});

    held_.release();
    waitForAnswers(1);
    const auto seen = paths();
    // After release, at least the upload and the membership request are recorded, the membership
    // request last and only once.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), "/psm");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/psm"), 1);
}

TEST_F(OnDeviceConversionTest, AMatchIsStoredAndReportedInRealTime) {
    registerClient();
    makeConnectedController();
    ASSERT_TRUE(waitForNetworkReady()) << "the network never became free for a request";
    server_.script("/psm", {answer(200, "match:abc123")});
    setUserData({{"email_address", Value("someone@example.com")}});
    waitForAnswers(1);
    EXPECT_TRUE(logged(23229));
    // LIKE treats an underscore as any character; with "!" as escape, "!_psm%" matches names
    // starting with a literal "_psm".
    EXPECT_EQ(sqlite3("SELECT name, value FROM user_attributes WHERE name LIKE '!_psm%' ESCAPE '!' ORDER BY name"),
              "_psmcount=1\n_psmvalue=abc123\n");

    // A match ends every later start.
    setUserData({{"email_address", Value("someone@example.com")}});
    EXPECT_TRUE(logged(23237));
    // The second start adds no request.
    EXPECT_EQ(server_.requests().size(), 1u);

    // Written in the block that stored the match, which the second start waited behind.
    EXPECT_EQ(sqlite3("SELECT count(*) FROM raw_events WHERE name = '_fx' AND is_realtime = 1"), "1\n");
}

// --- Expiry

TEST_F(OnDeviceConversionTest, AMatchExpiresAfterNinetyDaysWithItsCounters) {
    makeController();
    // 89 days keeps every property and 90 drops the match and both counters while "_other" stays;
    // each round stores the properties again before checking.
    for (const double age : {89.0, 90.0}) {
        store("_psmvalue", MSRValue::initWithString("abc"), kNow - age * 86'400);
        store("_psmcount", MSRValue::initWithInt64(2));
        store("_psmcountph", MSRValue::initWithInt64(1));
        store("_other", MSRValue::initWithInt64(1));
        onWorkerQueue([&] { controller().onDeviceConversion().maybeDeleteExpiredPSMValueOnWorkerQueue(); });
        EXPECT_EQ(sqlite3("SELECT name FROM user_attributes ORDER BY name"),
                  age < 90 ? "_other\n_psmcount\n_psmcountph\n_psmvalue\n" : "_other\n")
            << age;
    }
}

}  // namespace
}  // namespace kit::measurement::testing
