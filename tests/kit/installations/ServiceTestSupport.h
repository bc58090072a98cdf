/*
 * Test support for the installations service: a loopback HTTP server answers scripted JSON
 * responses built by the helpers here, and the fixture points the current endpoints at that
 * server. The fixture installs its own main queue and a TestClock as the promise scheduling clock,
 * so delays, expiries and backoff move only when a test advances the clock. makeController wires a
 * store, an API service, IID stores and a backoff controller, falling back to defaults for any
 * part left null. The fixture's `store` member is created on first need and shared by
 * makeController, storeRegistered and stored. On teardown it waits for every promise to settle
 * before uninstalling the clock and queue.
 */
#pragma once

#include "ProgressWait.h"
#include "ConfigurationTestSupport.h"
#include "InstallationsTestSupport.h"
#include "LoopbackHttpServer.h"
#include "kit/core/Endpoints.h"
#include "kit/core/KeychainStorage.h"
#include "kit/installations/InstallationsAPIService.h"
#include "kit/installations/InstallationsIDController.h"
#include "kit/installations/InstallationsStore.h"
#include "kit/installations/InstallationsTexts.h"

#include "platform/Random.h"
#include "platform/Value.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/Timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kit::installations::testing {

using namespace std::chrono_literals;
using platform::testing::LoopbackHttpServer;
using platform::testing::RecordedRequest;
using platform::testing::ScriptedResponse;

inline constexpr const char* kAPIKey = "AAAAbbbbCCCCdddd-___0000111122223333444";  // 39 characters
// The project ID "P" is also written literally into the paths below, so a new value here needs the
// same change there.
inline constexpr const char* kProject = "P";
inline constexpr const char* kAppID = "1:123:ios:ab";
inline constexpr const char* kAppName = "app";
inline constexpr const char* kRegisterPath = "/v1/projects/P/installations/";

// For example, tokenPath("abc") gives "/v1/projects/P/installations/abc/authTokens:generate".
inline std::string tokenPath(const std::string& fid) {
    return "/v1/projects/P/installations/" + fid + "/authTokens:generate";
}
// Unlike tokenPath, the delete path keeps a trailing slash after the FID.
inline std::string deletePath(const std::string& fid) { return "/v1/projects/P/installations/" + fid + "/"; }

// Serializes the dictionary to JSON and labels it application/json, so the service reads it as a
// normal JSON response.
inline ScriptedResponse answer(int status, platform::Value::Dictionary body) {
    return ScriptedResponse{status, {{"Content-Type", "application/json"}}, platform::Value(std::move(body)).toJson()};
}
// Answers 201 with a fixed refresh token "rt-1" and the auth token nested under "authToken"; the
// "fid" key appears only when one is passed, so the default answer carries no FID at all.
inline ScriptedResponse registerAnswer(std::optional<std::string> fid = std::nullopt, std::string expiresIn = "604800s",
                                       std::string token = "at-1") {
    platform::Value::Dictionary body{
        {"refreshToken", platform::Value("rt-1")},
        {"authToken", platform::Value(platform::Value::Dictionary{{"token", platform::Value(token)},
                                                                  {"expiresIn", platform::Value(expiresIn)}})},
    };
    if (fid) {
        body.emplace("fid", platform::Value(*fid));
    }
    return answer(201, std::move(body));
}
// Answers 200 with token and expiresIn at the top level, not nested as in the registration answer.
inline ScriptedResponse tokenAnswer(std::string token, std::string expiresIn = "3600s") {
    return answer(200, {{"token", platform::Value(token)}, {"expiresIn", platform::Value(expiresIn)}});
}
// Sends the body as given, "{}" by default, for error codes and malformed answers.
inline ScriptedResponse status(int code, std::string body = "{}") {
    return ScriptedResponse{code, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Waits, without moving any clock, until `condition` holds, while the work
// it waits for gets on (eventuallyWhileWorking): a busy machine slows it,
// only a hang ends it.
inline bool eventually(const std::function<bool()>& condition) {
    return platform::testing::eventuallyWhileWorking(condition);
}

// Every promise settled: asked again, a minute each, while the work they
// wait for gets on.
inline bool allPromisesSettled() {
    return eventually([] { return promises::PromiseClass::waitForAllPromises(60); });
}

// A heartbeat logger answering a fixed header value.
class FixedHeartbeatLogger final : public HLOHeartbeatLoggerProtocol {
public:
    explicit FixedHeartbeatLogger(std::optional<std::string> value) : value_(std::move(value)) {}
    void log() override {}
    long heartbeatCodeForToday() override { return 0; }
    // Calls the completion at once on the caller's thread, with the same value headerValue
    // returns.
    void asyncHeaderValueWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) override {
        completion(value_);
    }
    std::optional<std::string> headerValue() override { return value_; }

private:
    std::optional<std::string> value_;
};

// The change notifications posted, with the app name they carry.
class NotificationRecorder {
public:
    // Observes installation-ID-change notifications from any sender (nullptr object). It records
    // the app name from userInfo, or "?" when the entry is missing or not a string. onEach runs
    // after the lock is released, so it may call appNames() without deadlocking on the
    // non-recursive mutex.
    explicit NotificationRecorder(std::function<void()> onEach = {})
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              std::string(kHLOInstallationIDDidChangeNotification), nullptr,
              [this, onEach = std::move(onEach)](const platform::Notification& notification) {
                  {
                      std::lock_guard lock(mutex_);
                      const auto* name = notification.userInfo.find(kHLOInstallationIDDidChangeNotification);
                      appNames_.push_back(name != nullptr && name->isString() ? *name->asString() : "?");
                  }
                  if (onEach) {
                      onEach();
                  }
              })) {}
    ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<std::string> appNames() const {
        std::lock_guard lock(mutex_);
        return appNames_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> appNames_;  // guarded by mutex_
    // Declared after mutex_ and appNames_, so both exist before the observer that uses them is
    // registered.
    platform::NotificationCenter::Token token_;
};

// A loopback installations service, fresh XDG folders and bundle, a main
// queue thread of the test's own and a TestClock behind every delay,
// expiry and backoff.
class InstallationsServiceTest : public kit::testing::ConfigurationTest {
protected:
    // Order matters: the endpoints must name the loopback server before settings() reads
    // Endpoints::current(). Requests with no scripted answer get 404.
    InstallationsServiceTest() {
        platform::MainQueue::install(mainQueue);
        promises::PromiseClass::setSchedulingClock(clock);
        Endpoints endpoints = Endpoints::current();
        endpoints.installationsBaseURL = server.baseUrl();
        Endpoints::setCurrent(endpoints);
        server.setDefaultResponse(status(404));
    }
    // The settle check runs first, while the test clock and main queue are still installed.
    ~InstallationsServiceTest() override {
        EXPECT_TRUE(allPromisesSettled()) << "a promise never settled";
        promises::PromiseClass::resetSchedulingClock();
        promises::PromiseClass::resetDefaultDispatchQueue();
        platform::MainQueue::reset();
    }

    // Starts from the current endpoints, so the loopback base URL comes along; only the timeout is
    // overridden, 10 seconds by default.
    HLOInstallationsAPIServiceSettings settings(double timeoutSeconds = 10) const {
        auto result = HLOInstallationsAPIServiceSettings::fromEndpoints(Endpoints::current());
        result.timeoutSeconds = timeoutSeconds;
        return result;
    }

    std::shared_ptr<HLOInstallationsAPIService> makeService(
        std::optional<HLOInstallationsAPIServiceSettings> serviceSettings = std::nullopt,
        std::shared_ptr<HLOHeartbeatLoggerProtocol> heartbeat = nullptr) {
        // When no heartbeat logger is given, one whose header value is empty is used.
        return std::make_shared<HLOInstallationsAPIService>(
            kAPIKey, kProject, heartbeat ? heartbeat : std::make_shared<FixedHeartbeatLogger>(std::nullopt),
            serviceSettings.value_or(settings()));
    }

    std::shared_ptr<HLOInstallationsStore> makeStore(std::shared_ptr<SecureItemStore> items = nullptr) {
        // The keychain service name is derived from kAppID. A given SecureItemStore backs it;
        // otherwise the storage's default backend is used.
        const std::string service = HLOInstallationsStore::keychainServiceWithAppID(kAppID);
        auto keychain = items ? std::make_shared<LMUKeychainStorage>(service, std::move(items))
                              : std::make_shared<LMUKeychainStorage>(service);
        return std::make_shared<HLOInstallationsStore>(std::move(keychain), std::nullopt);
    }

    std::shared_ptr<HLOInstallationsIDController> makeController(
        std::shared_ptr<HLOInstallationsStore> installationsStore = nullptr,
        std::shared_ptr<HLOInstallationsAPIService> service = nullptr,
        std::shared_ptr<HLOInstallationsBackoffControllerProtocol> backoff = nullptr, std::string appName = kAppName) {
        HLOInstallationsIDController::Parts parts;
        // Precedence: a passed store, then the fixture's store, then a new one assigned into
        // `store`, so stored() later reads what the controller wrote. A passed store leaves
        // `store` untouched.
        parts.installationsStore = installationsStore ? installationsStore : (store ? store : store = makeStore());
        parts.APIService = service ? service : makeService();
        parts.IIDStore = std::make_shared<HLOInstallationsIIDStore>();
        parts.IIDTokenStore = std::make_shared<HLOInstallationsIIDTokenStore>("sender");
        // The default backoff controller draws from the same seeded random as the controller.
        parts.backoffController =
            backoff ? backoff : std::make_shared<HLOInstallationsBackoffController>(defaultDateProvider(), random);
        // A raw pointer to the fixture's member: the controller must not outlive the fixture.
        parts.random = &random;
        return HLOInstallationsIDController::controllerWithParts(kAppID, std::move(appName), std::move(parts));
    }

    // A registered installation in the store, its token expiring `expiresIn` from now.
    HLOInstallationsItem storeRegistered(std::chrono::seconds expiresIn,
                                         const std::string& fid = "dRegisteredFID0000000A") {
        HLOInstallationsItem item(kAppID, kAppName);
        item.haloInstallationID = fid;
        item.refreshToken = "stored-refresh";
        item.authToken.status = HLOInstallationsAuthTokenStatus::tokenReceived;
        item.authToken.token = "stored-token";
        // Expiry is the test clock's now, cut to microseconds, plus expiresIn. For example, 3600s
        // expires one hour after the current clock time; a negative value stores an already
        // expired token.
        item.authToken.expirationDate = std::chrono::time_point_cast<std::chrono::microseconds>(clock->now()) +
                                        std::chrono::microseconds(expiresIn);
        item.registrationStatus = HLOInstallationsRegistrationStatus::registered;
        if (!store) {
            store = makeStore();
        }
        // settle waits for the save; a failed save is reported but the item is still returned.
        const auto saved = settle(store->saveInstallation(item));
        EXPECT_EQ(saved.error, nullptr);
        return item;
    }

    std::optional<HLOInstallationsItem> stored() {
        // Dereferences `store`, so makeController or storeRegistered must have created it first.
        const auto read = settle(store->installationForAppID(kAppID, kAppName));
        return read.value;
    }

    // Advances the clock once the promises have set the timer it should fire.
    void advanceAfterTimer(std::chrono::nanoseconds by) {
        // Advances as soon as one timer is pending; when several are expected, it does not wait
        // for the rest. A failed wait returns before the clock moves.
        ASSERT_TRUE(eventually([&] { return clock->pendingTimerCount() > 0; }));
        clock->advance(by);
    }

    // Declared first: it outlives every client below.
    LoopbackHttpServer server;
    std::shared_ptr<platform::SerialQueue> mainQueue = std::make_shared<platform::SerialQueue>("test.main");
    std::shared_ptr<platform::TestClock> clock =
        std::make_shared<platform::TestClock>(platform::TimePoint(std::chrono::seconds(1'800'000'000)));
    // Fixed seed, so random values and backoff are repeatable across runs.
    platform::SeededRandom random{21};
    // Null until makeController or storeRegistered first needs it.
    std::shared_ptr<HLOInstallationsStore> store;
};

}  // namespace kit::installations::testing
