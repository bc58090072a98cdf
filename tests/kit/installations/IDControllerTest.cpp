/*
 * Exercises the installation ID controller against the test server and a secure item store. It
 * covers registration, refresh according to remaining token lifetime, sharing of concurrent
 * requests, backoff after failures, recovery from refused installations, deletion, storage
 * failures, quitting mid-operation and timeouts. FaultySecureItemStore wraps an in-memory store so
 * tests can make reads fail with EIO, hold reads until released, and count writes. Most tests
 * script answers per path, call the controller and settle its promise, then wait until every
 * promise has settled before counting requests, because background work can still send after a
 * caller's promise resolves.
 */
#include "ProgressWait.h"
#include "ServiceTestSupport.h"
#include "kit/core/SecureItemStore.h"
#include "kit/core/network/CurlTransport.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <set>
#include <thread>

namespace kit::installations::testing {
namespace {

using promises::PRMPromise;

// Secure items in memory whose reads can be made to fail with EIO, or to
// wait until the test lets them go.
class FaultySecureItemStore final : public SecureItemStore {
public:
    // Checked on each read; while it is set, copyMatching returns EIO without looking at the
    // stored items.
    std::atomic<bool> failReads{false};
    // While it is set, each read marks reading_ and blocks on gate_ until release().
    std::atomic<bool> holdReads{false};
    // Counts add, update and remove calls, whether or not they succeed.
    std::atomic<int> writes{0};

    bool reading() const { return reading_; }
    // Opens the gate for every held read, including later ones, since gate_ is a shared future.
    void release() { released_.set_value(); }

    // A held read is released first and only then checked, so it still returns EIO if failReads is
    // set at that point.
    int copyMatching(const SecureItemQuery& query, std::vector<std::uint8_t>& data) override {
        if (holdReads) {
            reading_ = true;
            (void)platform::testing::readyWhileWorking(gate_);
        }
        return failReads ? EIO : items_.copyMatching(query, data);
    }
    int add(const SecureItemQuery& query, std::span<const std::uint8_t> data) override {
        ++writes;
        return items_.add(query, data);
    }
    int update(const SecureItemQuery& query, std::span<const std::uint8_t> data) override {
        ++writes;
        return items_.update(query, data);
    }
    int remove(const SecureItemQuery& query) override {
        ++writes;
        return items_.remove(query);
    }

private:
    std::atomic<bool> reading_{false};
    std::promise<void> released_;
    // Declared after released_, so the promise exists before its future is taken here.
    std::shared_future<void> gate_ = released_.get_future().share();
    // The actual storage behind the counting and the faults.
    InMemorySecureItemStore items_;
};

class IDControllerTest : public InstallationsServiceTest {
protected:
    // Every promise settled: nothing more can be sent.
    static void waitUntilQuiet() { ASSERT_TRUE(allPromisesSettled()) << "a promise never settled"; }

    // Counts the recorded requests whose path matches exactly.
    std::size_t requestsTo(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    }
};

// The stored ID is the one the server returned, not the locally made one. The test expects two
// notifications for the app and a single request.
TEST_F(IDControllerTest, ANewInstallationTakesTheServersFID) {
    server.script(kRegisterPath, {registerAnswer("cServerFID")});
    NotificationRecorder notifications;
    const auto controller = makeController();

    const auto result = settle(controller->getAuthTokenForcingRefresh(false));
    ASSERT_EQ(result.error, nullptr) << result.error->what();
    waitUntilQuiet();

    EXPECT_EQ(result.value->haloInstallationID, "cServerFID");
    EXPECT_EQ(result.value->authToken.token, "at-1");
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->haloInstallationID, "cServerFID");
    EXPECT_EQ(stored()->registrationStatus, HLOInstallationsRegistrationStatus::registered);
    EXPECT_EQ(notifications.appNames(), (std::vector<std::string>{kAppName, kAppName}));  // creation, change
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].path, kRegisterPath);
}

// With 3599 s left, under an hour, one token request replaces the stored token. With 3600 s left
// the stored token is kept and nothing is sent, which puts the bound at exactly one hour.
TEST_F(IDControllerTest, ATokenIsRefreshedWithLessThanAnHourLeft) {
    struct Case {
        std::chrono::seconds left;
        std::size_t requests;
        const char* token;
    };
    const Case cases[] = {{std::chrono::seconds(3599), 1, "fresh"}, {std::chrono::seconds(3600), 0, "stored-token"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.left.count());
        const auto item = storeRegistered(row.left);
        server.script(tokenPath(item.haloInstallationID), {tokenAnswer("fresh")});
        // Requests are counted from here, because the earlier row used the same server.
        const auto before = server.requests().size();
        const auto result = settle(makeController()->getAuthTokenForcingRefresh(false));
        ASSERT_EQ(result.error, nullptr) << result.error->what();
        waitUntilQuiet();
        EXPECT_EQ(result.value->authToken.token, row.token);
        EXPECT_EQ(stored()->authToken.token, row.token);
        EXPECT_EQ(server.requests().size() - before, row.requests);
    }
}

// Fifty threads ask at once; a single registration request serves them all, and every promise
// yields the same token.
TEST_F(IDControllerTest, ConcurrentCallersShareOneRegistration) {
    server.script(kRegisterPath, {registerAnswer()});
    const auto controller = makeController();
    std::vector<std::optional<PRMPromise<HLOInstallationsItem>>> promises(50);
    std::vector<std::thread> callers;
    for (auto& slot : promises) {
        // Each thread writes only its own slot, and all are joined before any slot is read.
        callers.emplace_back([&slot, &controller] { slot = controller->getAuthTokenForcingRefresh(false); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    std::set<std::string> tokens;
    for (const auto& promise : promises) {
        const auto result = settle(*promise);
        ASSERT_EQ(result.error, nullptr) << result.error->what();
        tokens.insert(result.value->authToken.token);
    }
    waitUntilQuiet();
    EXPECT_EQ(tokens, std::set<std::string>{"at-1"});
    EXPECT_EQ(server.requests().size(), 1U);
}

// With 30 minutes left the token is due for refresh, yet all fifty callers share one token
// request.
TEST_F(IDControllerTest, ConcurrentCallersShareOneTokenRequest) {
    const auto item = storeRegistered(std::chrono::minutes(30));
    server.script(tokenPath(item.haloInstallationID), {tokenAnswer("shared")});
    const auto controller = makeController();
    std::vector<std::optional<PRMPromise<HLOInstallationsItem>>> promises(50);
    std::vector<std::thread> callers;
    for (auto& slot : promises) {
        callers.emplace_back([&slot, &controller] { slot = controller->getAuthTokenForcingRefresh(false); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& promise : promises) {
        const auto result = settle(*promise);
        ASSERT_EQ(result.error, nullptr) << result.error->what();
        EXPECT_EQ(result.value->authToken.token, "shared");
    }
    waitUntilQuiet();
    EXPECT_EQ(server.requests().size(), 1U);
}

// The token still has ten hours left, but a plain call made after a forced refresh gets the same
// promise instead of the stored token, and only one request goes out.
TEST_F(IDControllerTest, APlainCallJoinsAForcedRefresh) {
    const auto item = storeRegistered(std::chrono::hours(10));
    server.script(tokenPath(item.haloInstallationID), {tokenAnswer("forced")});
    const auto controller = makeController();
    const auto forced = controller->getAuthTokenForcingRefresh(true);
    const auto plain = controller->getAuthTokenForcingRefresh(false);
    EXPECT_TRUE(forced == plain);
    EXPECT_EQ(settle(plain).value->authToken.token, "forced");
    waitUntilQuiet();
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(IDControllerTest, TwoGetCallsShareOnePromise) {
    // The lambda only builds default settings, which hold no server address.
    const auto controller = makeController(nullptr, makeService([] {
                                               auto none = HLOInstallationsAPIServiceSettings{};
                                               return none;
                                           }()));
    const auto first = controller->getInstallationItem();
    const auto second = controller->getInstallationItem();
    // Two calls made before either settles return the same promise.
    EXPECT_TRUE(first == second);
    EXPECT_EQ(settle(first).value->haloInstallationID, settle(second).value->haloInstallationID);
}

// Each failed registration blocks later calls for a longer wait: 3 s after the first failure, 5 s
// after the second, each followed by a retry that fails again. That makes three requests in all,
// and the backoff after the third failure lies between 8 and 9 s.
TEST_F(IDControllerTest, RecoverableFailuresBackOffExponentially) {
    server.script(kRegisterPath, {status(503)});
    auto backoff = std::make_shared<HLOInstallationsBackoffController>(defaultDateProvider(), random);
    const auto controller = makeController(nullptr, nullptr, backoff);

    const std::chrono::seconds waits[] = {std::chrono::seconds(3), std::chrono::seconds(5)};
    EXPECT_NE(settle(controller->getAuthTokenForcingRefresh(false)).error, nullptr);
    for (const auto wait : waits) {
        waitUntilQuiet();
        const auto blocked = settle(controller->getAuthTokenForcingRefresh(false));
        ASSERT_NE(blocked.error, nullptr);
        // Code 2 with this reason is the backoff error, returned without sending a request.
        EXPECT_EQ(blocked.error->code(), 2);
        EXPECT_EQ(blocked.error->failureReason(), "Too many server requests.");
        clock->advance(wait);
        EXPECT_NE(settle(controller->getAuthTokenForcingRefresh(false)).error, nullptr);
    }
    waitUntilQuiet();
    EXPECT_EQ(requestsTo(kRegisterPath), 3U);
    const auto last = backoff->lastEventData();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->eventCount, 3);
    EXPECT_GE(last->backoffTimeInterval, 8.0);
    EXPECT_LT(last->backoffTimeInterval, 9.0);
}

// A 400 or 403 at registration logs an error line about the app's settings and blocks for 24
// hours. One second short of that still gets the backoff error; at exactly 24 hours the scripted
// success goes through.
TEST_F(IDControllerTest, ABadOrForbiddenRequestAtRegistrationBlocksForADay) {
    for (const int code : {400, 403}) {
        SCOPED_TRACE(code);
        server.script(kRegisterPath, {status(code), registerAnswer()});
        // A fresh store for each row, so each row starts with no installation.
        store = makeStore(std::make_shared<InMemorySecureItemStore>());
        const auto before = requestsTo(kRegisterPath);
        const auto controller = makeController(store);
        EXPECT_NE(settle(controller->getAuthTokenForcingRefresh(false)).error, nullptr);
        waitUntilQuiet();
        // The app's settings are wrong: the log says so, at error level.
        const auto lines = drainLines();
        EXPECT_TRUE(containsLine(lines, "[I-INS002003] Halo Installation registration failed for app with name: app"))
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(containsLine(lines, "\nPlease make sure you use valid LumenService-Info.plist"));
        clock->advance(std::chrono::hours(24) - std::chrono::seconds(1));
        const auto blocked = settle(controller->getAuthTokenForcingRefresh(false));
        ASSERT_NE(blocked.error, nullptr);
        EXPECT_EQ(blocked.error->code(), 2);
        clock->advance(std::chrono::seconds(1));
        const auto result = settle(controller->getAuthTokenForcingRefresh(false));
        ASSERT_EQ(result.error, nullptr) << result.error->what() << " " << result.error->failureReason();
        waitUntilQuiet();
        EXPECT_EQ(requestsTo(kRegisterPath) - before, 2U);
    }
}

// A 401 or 404 at registration returns the API error but records no backoff event, and the FID
// stays stored as unregistered. Only the 404 logs the registration failure line.
TEST_F(IDControllerTest, ARegistrationRefusedAsUnknownKeepsTheFIDAndTheBackoff) {
    for (const int code : {401, 404}) {
        SCOPED_TRACE(code);
        server.script(kRegisterPath, {status(code)});
        auto backoff = std::make_shared<HLOInstallationsBackoffController>(defaultDateProvider(), random);
        store = makeStore(std::make_shared<InMemorySecureItemStore>());
        NotificationRecorder notifications;
        const auto controller = makeController(store, nullptr, backoff);
        const auto result = settle(controller->getAuthTokenForcingRefresh(false));
        ASSERT_NE(result.error, nullptr);
        EXPECT_TRUE(HLOInstallationsErrorUtil::isAPIError(*result.error, code));
        waitUntilQuiet();
        EXPECT_FALSE(backoff->lastEventData());
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->registrationStatus, HLOInstallationsRegistrationStatus::unregistered);
        EXPECT_EQ(notifications.appNames().size(), 1U);  // the creation only
        const auto lines = drainLines();
        EXPECT_EQ(containsLine(lines, "[I-INS002003] Halo Installation registration failed for app with name: app"),
                  code == 404);
    }
}

// A 401 on the token request deletes the stored registered item, registers a new one and succeeds.
// Notifications arrive as deletion then creation, with two requests in all.
TEST_F(IDControllerTest, AnUnknownInstallationAtATokenRequestStartsOverOnce) {
    const auto item = storeRegistered(std::chrono::minutes(10));
    server.script(tokenPath(item.haloInstallationID), {status(401)});
    server.script(kRegisterPath, {registerAnswer()});
    NotificationRecorder notifications;
    const auto result = settle(makeController()->getAuthTokenForcingRefresh(false));
    ASSERT_EQ(result.error, nullptr) << result.error->what();
    waitUntilQuiet();

    EXPECT_NE(result.value->haloInstallationID, item.haloInstallationID);
    EXPECT_EQ(result.value->registrationStatus, HLOInstallationsRegistrationStatus::registered);
    EXPECT_EQ(stored()->haloInstallationID, result.value->haloInstallationID);
    EXPECT_EQ(notifications.appNames(), (std::vector<std::string>{kAppName, kAppName}));  // deletion, creation
    EXPECT_EQ(server.requests().size(), 2U);
}

// A token server that refuses every installation: the new one is registered
// with a token already due, its token request is refused too, and the
// exchange ends there rather than starting over again.
TEST_F(IDControllerTest, ATokenServerRefusingTheNewInstallationTooEndsAfterOneStartOver) {
    storeRegistered(std::chrono::minutes(10));
    server.setDefaultResponse(status(401));
    // Registration answers with a token lasting 0 s, so a token request follows at once and meets
    // the default 401; the single registration request shows there was no second start-over.
    server.script(kRegisterPath, {registerAnswer(std::nullopt, "0s"), status(401)});
    const auto result = settle(makeController()->getAuthTokenForcingRefresh(false));
    waitUntilQuiet();

    ASSERT_NE(result.error, nullptr);
    EXPECT_TRUE(HLOInstallationsErrorUtil::isAPIError(*result.error, 401)) << result.error->what();
    EXPECT_EQ(requestsTo(kRegisterPath), 1U);
    EXPECT_EQ(server.requests().size(), 3U);  // token, registration, token
}

// An observer that asks again on every change, as the analytics facade
// does, against a server that knows nothing.
TEST_F(IDControllerTest, AServerRefusingEverythingEndsTheExchange) {
    // The fresh row allows two requests and the registered row three. The observer asks for the
    // item on every notification, and that must not set off further requests.
    struct Case {
        const char* name;
        bool registered;
        std::size_t maximumRequests;
    };
    for (const auto& row : {Case{"fresh", false, 2}, Case{"registered", true, 3}}) {
        SCOPED_TRACE(row.name);
        store = makeStore(std::make_shared<InMemorySecureItemStore>());
        if (row.registered) {
            storeRegistered(std::chrono::minutes(10));
        }
        const auto before = server.requests().size();
        std::shared_ptr<HLOInstallationsIDController> controller = makeController(store);
        // The observer holds only a weak pointer, so it does not keep the controller alive.
        std::weak_ptr<HLOInstallationsIDController> weak = controller;
        NotificationRecorder observer([weak] {
            if (const auto strong = weak.lock()) {
                (void)strong->getInstallationItem();
            }
        });
        (void)settle(controller->getAuthTokenForcingRefresh(false));
        waitUntilQuiet();
        EXPECT_LE(server.requests().size() - before, row.maximumRequests);
    }
}

TEST_F(IDControllerTest, DeletingARegisteredInstallation) {
    struct Case {
        int answer;
        bool succeeds;
    };
    // A 200 or a 404 both count as deleted: the item is removed and one notification is sent. A
    // 500 fails after one retry, keeps the item and sends no notification.
    for (const auto& row : {Case{200, true}, Case{404, true}, Case{500, false}}) {
        SCOPED_TRACE(row.answer);
        const auto item = storeRegistered(std::chrono::hours(10));
        server.script(deletePath(item.haloInstallationID), {status(row.answer)});
        const auto before = server.requests().size();
        NotificationRecorder notifications;
        const auto controller = makeController();
        const auto promise = controller->deleteInstallation();
        // Only the 500 row has a retry timer to move past.
        if (row.answer == 500) {
            advanceAfterTimer(std::chrono::seconds(1));  // its one retry
        }
        const auto result = settle(promise);
        waitUntilQuiet();
        EXPECT_EQ(result.error == nullptr, row.succeeds);
        EXPECT_EQ(stored().has_value(), !row.succeeds);
        EXPECT_EQ(notifications.appNames().size(), row.succeeds ? 1U : 0U);
        const auto requests = server.requests();
        // Requests are indexed from `before`, so requests[before] is this row's first request: a
        // DELETE with an empty JSON body and the stored refresh token in the INS_v2 authorization
        // header.
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests[before].method, "DELETE");
        EXPECT_EQ(requests[before].body, "{}");
        EXPECT_EQ(requests[before].header("authorization"), "INS_v2 stored-refresh");
    }
}

TEST_F(IDControllerTest, DeletingAnUnregisteredInstallationSendsNothing) {
    // The 503 leaves the background registration failed and the item unregistered, so the deletion
    // only removes it locally.
    server.script(kRegisterPath, {status(503)});
    const auto controller = makeController();
    ASSERT_EQ(settle(controller->getInstallationItem()).error, nullptr);
    waitUntilQuiet();  // its background registration failed
    const auto before = server.requests().size();
    ASSERT_EQ(settle(controller->deleteInstallation()).error, nullptr);
    EXPECT_FALSE(stored());
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(IDControllerTest, ADeletionWaitsForAPendingRefresh) {
    const auto item = storeRegistered(std::chrono::hours(10));
    auto slow = tokenAnswer("refreshed");
    // The refresh's answer is held back 300 ms. The deletion is asked only once that request has
    // reached the server, yet the refresh is fulfilled by the time the deletion completes, so the
    // DELETE is the second request.
    slow.delay = 300ms;
    server.script(tokenPath(item.haloInstallationID), {slow});
    server.script(deletePath(item.haloInstallationID), {status(200)});
    const auto controller = makeController();
    const auto refresh = controller->getAuthTokenForcingRefresh(true);
    ASSERT_TRUE(server.waitForRequests(1)) << "the request never came";
    const auto deletion = settle(controller->deleteInstallation());
    ASSERT_EQ(deletion.error, nullptr) << deletion.error->what();
    EXPECT_TRUE(refresh.isFulfilled());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path, tokenPath(item.haloInstallationID));
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_FALSE(stored());
}

// The item is saved through a working store; a new store with no cached copy then fails its reads
// with EIO. The controller must report the keychain-domain error without writing anything, and the
// item must read back unchanged once reads work again.
TEST_F(IDControllerTest, AStorageFailureLeavesTheStoredInstallationAlone) {
    auto items = std::make_shared<FaultySecureItemStore>();
    store = makeStore(items);
    const auto item = storeRegistered(std::chrono::hours(10));
    const int writesBefore = items->writes;
    items->failReads = true;
    store = makeStore(items);  // no cached copy to read
    NotificationRecorder notifications;
    const auto result = settle(makeController(store)->getInstallationItem());
    ASSERT_NE(result.error, nullptr);
    EXPECT_EQ(result.error->domain(), kLMUKeychainErrorDomain);
    waitUntilQuiet();
    EXPECT_EQ(items->writes, writesBefore);
    EXPECT_TRUE(notifications.appNames().empty());
    items->failReads = false;
    EXPECT_EQ(stored()->haloInstallationID, item.haloInstallationID);
}

// Operations wait on the installation item's promise, which the controller
// keeps while it is pending. Were they to hold the controller, a quit while
// the item is made (work stopped, the promise never settled) would leave
// both for good.
TEST_F(IDControllerTest, AQuitWhileTheItemIsMadeLeavesNoControllerBehind) {
    auto items = std::make_shared<FaultySecureItemStore>();
    items->holdReads = true;
    auto controller = makeController(makeStore(items));
    const std::weak_ptr<HLOInstallationsIDController> weak = controller;
    (void)controller->getAuthTokenForcingRefresh(false);
    (void)controller->deleteInstallation();
    // Waits until the store's read is actually blocked, so both operations are under way.
    ASSERT_TRUE(eventually([&] { return items->reading(); }));
    controller.reset();  // what is under way still holds it
    // Runs on another thread and is joined only after release, so the quit can wait on the held
    // read without blocking the test.
    std::thread quit([] { platform::stopAllWork(); });
    ASSERT_TRUE(eventually([] { return platform::workStopped(); }));
    items->release();  // the store's work ends; nothing after it runs
    quit.join();
    // Later tests need work running again.
    platform::resumeAllWork();
    EXPECT_TRUE(weak.expired());
}

// A stored item with an empty refresh token fails validation and is replaced by a new FID even
// though its registration gets a 503. The test expects one notification and the validation log
// line.
TEST_F(IDControllerTest, AnInvalidStoredInstallationIsReplaced) {
    auto invalid = storeRegistered(std::chrono::hours(10));
    invalid.refreshToken.clear();
    ASSERT_EQ(settle(store->saveInstallation(invalid)).error, nullptr);
    server.script(kRegisterPath, {status(503)});
    NotificationRecorder notifications;
    const auto result = settle(makeController()->getInstallationItem());
    ASSERT_EQ(result.error, nullptr);
    waitUntilQuiet();
    EXPECT_NE(result.value->haloInstallationID, invalid.haloInstallationID);
    EXPECT_EQ(notifications.appNames().size(), 1U);
    EXPECT_TRUE(containsLine(drainLines(), "[I-INS002004] Stored installation validation error:"));
}

TEST_F(IDControllerTest, ASilentServerTimesOutEveryWaitingCaller) {
    // Answered only when the test ends, long past the callers' 0.3 s.
    auto silent = status(503);
    silent.delay = std::chrono::minutes(10);
    server.script(kRegisterPath, {silent});
    const auto controller = makeController(nullptr, makeService(settings(0.3)));
    std::vector<PRMPromise<HLOInstallationsItem>> callers;
    for (int index = 0; index < 3; ++index) {
        callers.push_back(controller->getAuthTokenForcingRefresh(false));
    }
    // All three callers wait on the one silent registration, so each gets the transport timeout
    // while only one request is sent.
    for (const auto& caller : callers) {
        const auto result = settle(caller);
        ASSERT_NE(result.error, nullptr);
        EXPECT_EQ(result.error->domain(), kLMUNetworkTransportErrorDomain);
    }
    waitUntilQuiet();
    EXPECT_EQ(requestsTo(kRegisterPath), 1U);
    (void)settle(controller->getAuthTokenForcingRefresh(false));
    EXPECT_EQ(requestsTo(kRegisterPath), 2U);
}

// Default settings hold no server address. The FID is still made and stored locally, the token
// call fails in the network domain, and nothing reaches the server.
TEST_F(IDControllerTest, WithoutAnAddressTheFIDIsStillMade) {
    const auto controller = makeController(nullptr, makeService(HLOInstallationsAPIServiceSettings{}));
    const auto result = settle(controller->getInstallationItem());
    ASSERT_EQ(result.error, nullptr);
    waitUntilQuiet();
    EXPECT_EQ(result.value->haloInstallationID.size(), 22U);
    EXPECT_EQ(stored()->haloInstallationID, result.value->haloInstallationID);
    EXPECT_EQ(settle(controller->getAuthTokenForcingRefresh(false)).error->domain(), "com.lmu.network.ErrorDomain");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kit::installations::testing
