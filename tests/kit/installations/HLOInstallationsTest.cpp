/*
 * Drives the public installations facade against the test server. It covers option validation and
 * the exceptions it raises, the legacy instance-ID check, the need for a configured default app,
 * and that completions run on the main queue with public-domain errors. It also checks that a
 * shared error object passes through unchanged and that the token result carries its expiry. The
 * helpers turn the completion callbacks into blocking calls: each completion sets a std::promise
 * and the helper waits on its future. A second fixture starts the whole kit from an options file
 * twice over the same folders, to show that the installation ID lasts across runs.
 */
#include "ProgressWait.h"
#include "ServiceTestSupport.h"
#include "kit.h"
#include "kit/core/network/CurlTransport.h"
#include "kit/installations/HLOInstallations.h"
#include "kit/measurement/controller/MSRAnalytics.h"

#include "kit/core/ClassRegistry.h"

#include <gtest/gtest.h>

#include <future>

namespace kit::installations::testing {
namespace {

using kit::testing::raisedBy;

// Builds options with the given key and, by default, the suite's app and project IDs; passing
// empty strings lets a case blank out any of the three.
HLOOptions optionsWith(const char* APIKey, const char* appID = kAppID, const char* projectID = kProject) {
    HLOOptions options(appID, "sender");
    options.setAPIKey(std::string(APIKey));
    options.setProjectID(std::string(projectID));
    return options;
}

class HLOInstallationsTest : public InstallationsServiceTest {
protected:
    // What a completion got, and whether it ran on the main queue's thread.
    template <typename Value>
    struct Delivery {
        std::optional<Value> value;
        promises::ErrorPointer error;
        // Read inside the completion, so it records the thread that actually ran the callback.
        bool onMainQueue = false;
    };

    // Blocks until the completion fires. The lambda captures `delivered` by reference, and that
    // reference stays valid because get() does not return before set_value.
    Delivery<std::string> installationID(HLOInstallations& installations) {
        std::promise<Delivery<std::string>> delivered;
        installations.installationIDWithCompletion(
            [&](std::optional<std::string> identifier, promises::ErrorPointer error) {
                delivered.set_value({std::move(identifier), std::move(error), mainQueue->isCurrent()});
            });
        return delivered.get_future().get();
    }

    // `asked` runs once the call has been made, before its answer is awaited.
    Delivery<HLOInstallationsAuthTokenResult> authToken(HLOInstallations& installations, bool forceRefresh = false,
                                                        const std::function<void()>& asked = {}) {
        std::promise<Delivery<HLOInstallationsAuthTokenResult>> delivered;
        installations.authTokenForcingRefresh(
            forceRefresh, [&](std::optional<HLOInstallationsAuthTokenResult> result, promises::ErrorPointer error) {
                delivered.set_value({std::move(result), std::move(error), mainQueue->isCurrent()});
            });
        if (asked) {
            asked();
        }
        // The call itself returns at once; this wait is what blocks until the completion delivers.
        return delivered.get_future().get();
    }

    // The caller supplies the controller, so a test can also call the same controller directly, as
    // the shared-error test does.
    std::shared_ptr<HLOInstallations> makeInstallations(std::shared_ptr<HLOInstallationsIDController> controller) {
        return std::make_shared<HLOInstallations>(optionsWith(kAPIKey), kAppName, std::move(controller), false);
    }
};

// Each row must raise with the fixed opening and closing wrapped around findings that list every
// problem found; valid options raise nothing.
TEST_F(HLOInstallationsTest, InvalidOptionsRaiseWithTheirFindings) {
    const std::string opening =
        "[HaloInstallations][I-INS008000] Could not configure Halo Installations due to invalid HaloApp options. ";
    const std::string closing =
        ". If you use LumenServices-Info.plist please download the most recent version from the Halo Console. If you "
        "configure Halo in code, please make sure you specify all required parameters.";
    struct Case {
        const char* name;
        HLOOptions options;
        std::string appName;
        std::string findings;
    };
    // The first key has 38 characters and fails only on length. The second has 39 but starts with
    // B and contains a plus, so it fails on both the first letter and the character set. Empty
    // values are all listed together in a single sentence.
    const Case cases[] = {
        {"38 characters", optionsWith("A0123456789012345678901234567890123456"), kAppName,
         "`HaloOptions.APIKey` doesn't match the expected format: API Key length must be 39 characters"},
        {"B and a plus", optionsWith("B012345678901234567890123456789012345+7"), kAppName,
         "`HaloOptions.APIKey` doesn't match the expected format: API Key must start with `A`, API Key must contain "
         "only base64 url-safe characters characters"},
        {"all empty", optionsWith("", "", ""), "",
         "The following parameters are nil or empty: `HaloApp.name`, `HaloOptions.APIKey`, "
         "`HaloOptions.lumenAppID`, `HaloOptions.projectID`"},
        {"no project", optionsWith(kAPIKey, kAppID, ""), kAppName,
         "The following parameters are nil or empty: `HaloOptions.projectID`"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The instance is a temporary that is destroyed at once; all that matters is whether the
        // constructor raised.
        const auto raised = raisedBy([&] { HLOInstallations(row.options, row.appName, makeController(), false); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->name, "com.halo.installations");
        EXPECT_EQ(raised->reason, opening + row.findings + closing);
    }
    EXPECT_FALSE(raisedBy([&] { HLOInstallations(optionsWith(kAPIKey), kAppName, makeController(), false); }));
}

// A class registered as HLOInstanceID passes when it is an HLOInstanceIDUsingINS whose usesINS
// returns true. Registering an int under the same name afterwards makes construction raise.
TEST_F(HLOInstallationsTest, ALegacyInstanceIDWithoutUsesINSRaises) {
    class Compatible final : public HLOInstanceIDUsingINS {
    public:
        bool usesINS() const override { return true; }
    };
    auto& registry = kit::classRegistry();
    registry.registerClass<HLOInstanceIDUsingINS>("HLOInstanceID", std::make_shared<Compatible>());
    EXPECT_FALSE(raisedBy([&] { makeInstallations(makeController()); }));

    registry.registerClass<int>("HLOInstanceID", std::make_shared<int>(8));
    const auto raised = raisedBy([&] { makeInstallations(makeController()); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->name, "com.halo.installations");
    // Only the start of the reason is checked.
    EXPECT_TRUE(raised->reason.starts_with(
        "Halo Instance ID is not compatible with Halo 8.x+. Please remove the dependency from the app."))
        << raised->reason;
}

// Nothing has configured a default app in this fixture, so asking for the default instance raises
// the precondition message.
TEST_F(HLOInstallationsTest, TheDefaultInstanceNeedsAConfiguredApp) {
    const auto raised = raisedBy([] { HLOInstallations::installations(); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->name, "com.halo.installations");
    EXPECT_EQ(raised->reason,
              "The default HaloApp instance must be configured before the defaultHaloApp instance can be initialized. "
              "One way to ensure this is to call `HaloApp.configure()` in the App  Delegate's "
              "`application(_:didFinishLaunchingWithOptions:)` (or the `@main` struct's initializer in SwiftUI).");
}

TEST_F(HLOInstallationsTest, CompletionsRunOnTheMainQueueWithPublicErrors) {
    // No address: the ID still comes, the token fails as a transport error.
    auto installations = makeInstallations(makeController(nullptr, makeService(HLOInstallationsAPIServiceSettings{})));
    const auto identifier = installationID(*installations);
    EXPECT_TRUE(identifier.onMainQueue);
    ASSERT_TRUE(identifier.value);
    // The locally made identifier has 22 characters.
    EXPECT_EQ(identifier.value->size(), 22U);

    const auto token = authToken(*installations);
    EXPECT_TRUE(token.onMainQueue);
    EXPECT_FALSE(token.value);
    ASSERT_NE(token.error, nullptr);
    EXPECT_EQ(token.error->domain(), "com.halo.installations");
    EXPECT_EQ(token.error->code(), 0);
    ASSERT_NE(token.error->underlyingError(), nullptr);
    EXPECT_EQ(token.error->underlyingError()->domain(), "com.lmu.network.ErrorDomain");
    // The public error's reason is built from the wrapped transport error's what() text.
    EXPECT_EQ(token.error->failureReason(), std::string("Underlying error: ") + token.error->underlyingError()->what());
}

TEST_F(HLOInstallationsTest, AnInstallationsErrorArrivesUnchanged) {
    // Held until both callers have asked, so they ask while it is pending.
    std::promise<void> release;
    // The handler blocks on the shared future until `release` is set, so both the direct
    // controller call and the facade call find the registration still pending; after that it
    // answers 403.
    server.respond(kRegisterPath, [answer = release.get_future().share()](const RecordedRequest&) {
        (void)platform::testing::readyWhileWorking(answer);
        return status(403);
    });
    const auto controller = makeController();
    const auto installations = makeInstallations(controller);
    // Asked directly on the controller first, so that the facade's later call joins this pending
    // promise.
    const auto shared = controller->getAuthTokenForcingRefresh(false);
    const auto token = authToken(*installations, false, [&release] { release.set_value(); });
    ASSERT_NE(token.error, nullptr);
    EXPECT_EQ(token.error, shared.error());  // the very object
    EXPECT_TRUE(HLOInstallationsErrorUtil::isAPIError(*token.error, 403));
    EXPECT_TRUE(allPromisesSettled()) << "a promise never settled";

    std::promise<promises::ErrorPointer> deleted;
    installations->deleteWithCompletion([&](promises::ErrorPointer error) { deleted.set_value(std::move(error)); });
    // The refused registration leaves the installation unregistered, so deletion completes with no
    // error and without a request; the server saw only the one registration.
    EXPECT_EQ(deleted.get_future().get(), nullptr);  // unregistered: nothing sent
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(HLOInstallationsTest, TheResultCarriesTheTokenAndItsExpiry) {
    // The token lasts 7200 s. The expected expiry is the test clock's now, cut to microseconds,
    // plus two hours; this holds because the test clock is not advanced in between.
    server.script(kRegisterPath, {registerAnswer(std::nullopt, "7200s", "the-token")});
    const auto installations = makeInstallations(makeController());
    const auto token = authToken(*installations);
    ASSERT_EQ(token.error, nullptr) << token.error->what();
    EXPECT_EQ(token.value->authToken(), "the-token");
    EXPECT_EQ(token.value->expirationDate(),
              std::chrono::time_point_cast<std::chrono::microseconds>(clock->now()) + std::chrono::hours(2));
}

// The program's start: configure from the options file, then a restart over
// the same folders.
class InstallationsStartTest : public InstallationsServiceTest {
protected:
    // The start also starts the measurement engine on its own queues; they
    // finish before the test's folders go and before the process exits.
    ~InstallationsStartTest() override {
        // The engine is settled before run_ is dropped, so no queued engine work is left running
        // as the context goes away.
        settleEngine();
        run_.reset();
    }
    // Asked again while the engine's threads get on: a busy machine slows
    // them past any bound.
    static void settleEngine() {
        (void)platform::testing::eventuallyWhileWorking(
            [] { return kit::measurement::MSRAnalytics::drainForTermination(std::chrono::seconds(60)); });
    }

    // The kit's valid options plus the API key and project ID the installations service needs,
    // written where configuration reads them.
    void writeServiceOptions() {
        auto options = validOptions();
        options.emplace("API_KEY", platform::Value(kAPIKey));
        options.emplace("PROJECT_ID", platform::Value(kProject));
        writeOptions(std::move(options));
    }

    // A run of the program: a kit context of its own, with the test's
    // endpoints and lines, ended (its work stopped) before the next run.
    std::string startAndAskForTheID() {
        // Ends the previous run before the next one starts.
        settleEngine();
        run_.reset();
        // The current endpoints are read before the new context is made and set again after it, so
        // configure uses the test's addresses.
        const Endpoints endpoints = Endpoints::current();
        run_ = std::make_unique<kit::KitContext>();
        Endpoints::setCurrent(endpoints);
        kit::configure(*run_);
        std::promise<std::optional<std::string>> delivered;
        HLOInstallations::installations()->installationIDWithCompletion(
            [&](std::optional<std::string> identifier, promises::ErrorPointer) { delivered.set_value(identifier); });
        const auto identifier = delivered.get_future().get();
        EXPECT_TRUE(allPromisesSettled()) << "a promise never settled";
        // No identifier becomes an empty string, which the callers' size and equality checks then
        // reject.
        return identifier.value_or("");
    }

private:
    std::unique_ptr<kit::KitContext> run_;
};

// The first run makes an ID and registers it in the background with a single request. The second
// run reads the same ID back from the stored folders and sends nothing more.
TEST_F(InstallationsStartTest, TheIdentityOutlivesARestart) {
    server.script(kRegisterPath, {registerAnswer()});
    writeServiceOptions();
    const std::string first = startAndAskForTheID();
    EXPECT_EQ(first.size(), 22U);
    // The ID's first character must be one of c, d, e or f.
    EXPECT_NE(std::string("cdef").find(first.front()), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1U);  // registered in the background

    // The restart: a new run over the same folders.
    EXPECT_EQ(startAndAskForTheID(), first);
    EXPECT_EQ(server.requests().size(), 1U);
}

}  // namespace
}  // namespace kit::installations::testing
