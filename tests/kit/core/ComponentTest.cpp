/*
 * Tests that register component libraries in the class registry, configure an app through the
 * ConfigurationTest fixture, and then check what the app's container answers and which log codes
 * the fixture drains. Greeter and Counter are the protocol types a component is keyed by.
 * FixedGreeter, Plain, PlainCounter and Maintained are the objects the blocks return, chosen to
 * conform or not to conform. registerLibrary has to run before an app is configured, because the
 * eager-timing test counts block runs during the configure calls. Atomics handed to the blocks by
 * pointer or reference count how often each block runs.
 */
#include "ConfigurationTestSupport.h"
#include "kit/core/MainBundle.h"
#include "kit/core/ClassRegistry.h"

#include "platform/UserDefaults.h"
#include "platform/concurrency/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kit {
namespace {

namespace texts = core_texts;
using platform::Value;
using testing::ConfigurationTest;
using testing::raisedBy;

// The virtual base lets a class derive from Greeter and from another HLOObject-based class while
// holding one shared HLOObject. kProtocolName is the text that appears in the container's
// nonconformance log line.
class Greeter : public virtual HLOObject {
public:
    static constexpr std::string_view kProtocolName = "TestGreeter";
    virtual std::string greeting() const = 0;
};

// Has no methods, so only its type and protocol name make it a second key beside Greeter.
class Counter : public virtual HLOObject {
public:
    static constexpr std::string_view kProtocolName = "TestCounter";
};

// The greeting text tells a test which of several registered components the container answered
// with.
class FixedGreeter final : public Greeter {
public:
    explicit FixedGreeter(std::string text) : text_(std::move(text)) {}
    std::string greeting() const override { return text_; }

private:
    std::string text_;
};

// Conforms to neither protocol. Tests use it for a block that returns the wrong type and for a
// registry class that is not a library.
class Plain final : public HLOObject {};
class PlainCounter final : public Counter {};

// Counts appWillBeDeleted calls into an atomic the test owns, so that counter must outlive the
// object.
class Maintained final : public Greeter, public HLOComponentLifecycleMaintainer {
public:
    explicit Maintained(std::atomic<int>& calls) : calls_(calls) {}
    std::string greeting() const override { return "maintained"; }
    void appWillBeDeleted(HLOApp&) override { ++calls_; }

private:
    std::atomic<int>& calls_;
};

// A library listing the components it is given.
class TestLibrary final : public HLOLibrary {
public:
    // componentsToRegister hands back a copy of the stored list on every call.
    explicit TestLibrary(std::vector<HLOComponent> components) : components_(std::move(components)) {}
    std::vector<HLOComponent> componentsToRegister() const override { return components_; }

private:
    std::vector<HLOComponent> components_;
};

class ComponentTest : public ConfigurationTest {
protected:
    // The class goes into the registry before registerInternalLibrary runs, because
    // RegisteringAClassThatIsNoLibraryRaises shows that registerInternalLibrary raises when the
    // named class is not a library. The library is recorded as "lib-" plus the class name at
    // version 1.0.
    void registerLibrary(const std::string& className, std::vector<HLOComponent> components) {
        kit::classRegistry().registerClass<HLOLibrary>(className, std::make_shared<TestLibrary>(std::move(components)));
        HLOApp::registerInternalLibrary(className, "lib-" + className, "1.0");
    }
    // Each run of the block bumps made when it is given, reports cacheability through the
    // out-parameter, and returns a new FixedGreeter, so the container alone decides whether a
    // request reuses an object.
    static HLOComponent greeter(std::string text, bool cacheable,
                                HLOInstantiationTiming timing = HLOInstantiationTimingLazy,
                                std::atomic<int>* made = nullptr) {
        return HLOComponent::componentWithProtocol(HLOProtocol::of<Greeter>(), timing,
                                                   [text, cacheable, made](HLOComponentContainer&, bool& isCacheable) {
                                                       if (made != nullptr) {
                                                           ++*made;
                                                       }
                                                       isCacheable = cacheable;
                                                       return std::make_shared<FixedGreeter>(text);
                                                   });
    }
    // Configures a non-default app with options carrying kValidAppID and returns the app found
    // under that name.
    std::shared_ptr<HLOApp> configureNamed(const std::string& name) {
        const auto options = optionsWithAppID(kValidAppID);
        HLOApp::configureWithName(name, &options);
        return HLOApp::appNamed(name);
    }
};

// Both libraries offer Greeter. The test expects exactly two codes, so the duplicate is reported
// once, and the earlier library's greeting is the one answered.
TEST_F(ComponentTest, ADuplicateProtocolKeepsTheFirstAndLogsOnce) {
    registerLibrary("First", {greeter("first", true)});
    registerLibrary("Second", {greeter("second", true)});
    const auto app = configureNamed("app");
    EXPECT_EQ(drainCodes(), (std::vector<std::string>{"I-COR000002", "I-COR000029"}));
    EXPECT_EQ(app->container().instanceFor<Greeter>()->greeting(), "first");
}

// The always-eager block runs once for each configured app: 1 after the named app and 2 after the
// default app. The default-only block runs only when the default app is configured: 0, then 1.
TEST_F(ComponentTest, EagerComponentsFollowTheirTiming) {
    std::atomic<int> always = 0;
    std::atomic<int> defaultOnly = 0;
    registerLibrary("Eager", {greeter("always", true, HLOInstantiationTimingAlwaysEager, &always),
                              HLOComponent::componentWithProtocol(HLOProtocol::of<Counter>(),
                                                                  HLOInstantiationTimingEagerInDefaultApp,
                                                                  [&](HLOComponentContainer&, bool& isCacheable) {
                                                                      ++defaultOnly;
                                                                      isCacheable = true;
                                                                      return std::make_shared<Plain>();
                                                                  })});
    configureNamed("named");
    EXPECT_EQ(always.load(), 1);
    EXPECT_EQ(defaultOnly.load(), 0);
    // The default app reads the options file the fixture writes, so the file must exist before
    // configure.
    writeOptions(validOptions());
    HLOApp::configure();
    EXPECT_EQ(always.load(), 2);
    EXPECT_EQ(defaultOnly.load(), 1);
    // Made and cached once: later requests get the same object.
    auto& container = HLOApp::defaultApp()->container();
    EXPECT_EQ(container.instanceFor<Greeter>(), container.instanceFor<Greeter>());
    EXPECT_EQ(always.load(), 2);
}

// With isCacheable false, every request runs the block again: two requests give two distinct
// objects and made equals 2.
TEST_F(ComponentTest, ANonCachingBlockMakesANewObjectPerRequest) {
    std::atomic<int> made = 0;
    registerLibrary("Fresh", {greeter("fresh", false, HLOInstantiationTimingLazy, &made)});
    const auto app = configureNamed("app");
    const auto first = app->container().instanceFor<Greeter>();
    const auto second = app->container().instanceFor<Greeter>();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(app->container().instanceFor<Counter>(), nullptr);  // nothing registered
}

// The Counter block never sets isCacheable. The test expects the nested Greeter request made from
// inside the block to succeed, not deadlock or return null.
TEST_F(ComponentTest, ABlockMayAskItsOwnContainer) {
    registerLibrary(
        "Nested", {greeter("inner", true), HLOComponent::componentWithProtocol(
                                               HLOProtocol::of<Counter>(), [](HLOComponentContainer& container, bool&) {
                                                   // Re-enters the container while its lock is held.
                                                   EXPECT_NE(container.instanceFor<Greeter>(), nullptr);
                                                   return std::make_shared<PlainCounter>();
                                               })});
    const auto app = configureNamed("app");
    EXPECT_NE(app->container().instanceFor<Counter>(), nullptr);
}

// A block that returns Plain for the Greeter protocol.
TEST_F(ComponentTest, ANonConformingObjectIsLoggedAndAnsweredNullWhenTyped) {
    registerLibrary("Wrong", {HLOComponent::componentWithProtocol(HLOProtocol::of<Greeter>(),
                                                                  [](HLOComponentContainer&, bool& isCacheable) {
                                                                      isCacheable = true;
                                                                      return std::make_shared<Plain>();
                                                                  })});
    const auto app = configureNamed("app");
    // Clears the lines logged by configure, so only the line from the typed lookup is compared
    // below.
    drainLines();
    EXPECT_EQ(app->container().instanceFor<Greeter>(), nullptr);
    EXPECT_EQ(drainLines(), (std::vector<std::string>{
                                "11.9.0 - [HaloCore][I-COR000030] An instance conforming to TestGreeter was requested, "
                                "but the instance provided does not conform to the protocol"}));
    // The untyped lookup still answers the registered object; only the typed lookup checks
    // conformance.
    EXPECT_NE(app->container().instanceForProtocol(HLOProtocol::of<Greeter>()), nullptr);
}

// Per the rows, letters, digits, dots, hyphens and underscores pass. A blank, a slash or an empty
// version keeps the library out of the user agent, and each of these logs I-COR000027 once.
TEST_F(ComponentTest, LibraryNamesAndVersionsReachTheUserAgentOnlyWhenClean) {
    const struct {
        const char* name;
        const char* version;
        bool recorded;
    } rows[] = {
        {"good-lib_1.x", "1.0.2-beta_3", true},
        {"spaced", "1.0 beta", false},
        {"bad name", "1.0", false},
        {"slash", "1/0", false},
        {"empty-version", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HLOApp::registerLibrary(row.name, row.version);
        const std::string agent = HLOApp::haloUserAgent();
        // Searching for the name followed by "/" checks that the agent holds a name/version entry,
        // not just the bare word.
        EXPECT_EQ(agent.find(std::string(row.name) + "/") != std::string::npos, row.recorded) << agent;
        EXPECT_EQ(drainCodes(), row.recorded ? std::vector<std::string>{} : std::vector<std::string>{"I-COR000027"});
    }
    // The core's own entry is present whatever the rows did.
    EXPECT_NE(HLOApp::haloUserAgent().find("halo-ios/11.9.0"), std::string::npos);
}

TEST_F(ComponentTest, RegisteringAClassThatIsNoLibraryRaises) {
    kit::classRegistry().registerClass<Plain>("NotALibrary", std::make_shared<Plain>());
    const auto raised = raisedBy([] { HLOApp::registerInternalLibrary("NotALibrary", "x"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->name, "NSInvalidArgumentException");
    EXPECT_EQ(raised->reason,
              "Class NotALibrary attempted to register components, but it does not conform to "
              "`HLOLibrary or provide a `componentsToRegister:` method.");
    // The failed registration leaves the registrant list empty.
    EXPECT_TRUE(HLOComponentContainer::registrants().empty());
}

// The first registerSwiftComponents call finds no HLOSessions class and records nothing. After the
// class is registered, the second call records it as halo-ses at the core version and makes it the
// only registrant.
TEST_F(ComponentTest, OptionalLibrariesAreFoundOnlyWhenRegistered) {
    HLOApp::registerSwiftComponents();
    EXPECT_EQ(HLOApp::haloUserAgent().find("halo-ses"), std::string::npos);
    kit::classRegistry().registerClass<HLOLibrary>("HLOSessions",
                                                   std::make_shared<TestLibrary>(std::vector<HLOComponent>{}));
    HLOApp::registerSwiftComponents();
    EXPECT_NE(HLOApp::haloUserAgent().find("halo-ses/11.9.0"), std::string::npos);
    ASSERT_EQ(HLOComponentContainer::registrants().size(), 1U);
    EXPECT_EQ(HLOComponentContainer::registrants()[0].className, "HLOSessions");
}

// Only HLOAuthComponent is registered as a library and the rest as Plain, yet the test expects
// every one in the agent under its short name.
TEST_F(ComponentTest, EveryOptionalLibraryIsRecordedUnderItsOwnName) {
    const struct {
        std::string_view className;
        std::string_view recordedAs;
    } libraries[] = {
        {"HLOAuthComponent", "halo-auth"},
        {"HLOCombineAuthLibrary", "comb-auth"},
        {"HLOCombineVaultLibrary", "comb-vault"},
        {"HLOCombineFunctionsLibrary", "comb-functions"},
        {"HLOCombineStorageLibrary", "comb-storage"},
        {"HLOFunctions", "halo-fun"},
        {"HLOStorage", "halo-str"},
        {"HLOInferenceComponent", "halo-infer"},
        {"HLODataLinkComponent", "halo-dl"},
    };
    for (const auto& library : libraries) {
        if (library.className == "HLOAuthComponent") {
            kit::classRegistry().registerClass<HLOLibrary>(std::string(library.className),
                                                           std::make_shared<TestLibrary>(std::vector<HLOComponent>{}));
        } else {
            kit::classRegistry().registerClass<Plain>(std::string(library.className), std::make_shared<Plain>());
        }
    }
    HLOApp::registerSwiftComponents();
    const std::string agent = HLOApp::haloUserAgent();
    for (const auto& library : libraries) {
        // The leading space stops a short name from matching inside a longer one.
        EXPECT_NE(agent.find(" " + std::string(library.recordedAs) + "/11.9.0"), std::string::npos)
            << library.className << " in " << agent;
    }
}

// Deleting the app should reach the lifecycle maintainer once, empty the container and the app
// list, remove the app's data-collection key, and post one notification naming the app.
TEST_F(ComponentTest, DeletingAnAppClearsEverythingAndPosts) {
    std::atomic<int> told = 0;
    registerLibrary("Kept", {HLOComponent::componentWithProtocol(HLOProtocol::of<Greeter>(),
                                                                 [&](HLOComponentContainer&, bool& isCacheable) {
                                                                     isCacheable = true;
                                                                     return std::make_shared<Maintained>(told);
                                                                 })});
    writeOptions(validOptions());
    HLOApp::configure();
    const auto app = HLOApp::defaultApp();
    ASSERT_NE(app->container().instanceFor<Greeter>(), nullptr);
    // Writes the per-app key first, so the test can check that deletion removes it.
    app->setDataCollectionDefaultEnabled(false);
    std::vector<platform::Notification> posted;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(texts::kAppDeleteNotification), nullptr,
        [&](const platform::Notification& notification) { posted.push_back(notification); });
    std::optional<bool> result;
    // result is checked right after this call, so the test expects the completion to run before
    // deleteApp returns.
    app->deleteApp([&](bool success) { result = success; });
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(result, true);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(app->container().instanceFor<Greeter>(), nullptr);
    EXPECT_FALSE(HLOApp::isDefaultAppConfigured());
    EXPECT_TRUE(HLOApp::allApps()->empty());
    EXPECT_EQ(kit::standardDefaults().object("/lumen/halo/global_data_collection_enabled:__HLOAPP_DEFAULT"),
              std::nullopt);
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0].sender, HLOApp::notificationSender());
    EXPECT_EQ(posted[0].userInfo, Value(Value::Dictionary{{"HLOAppNameKey", Value("__HLOAPP_DEFAULT")}}));
    // Drops earlier lines so that only the second, failing delete's code is compared.
    drainLines();
    // Deleting an app that is already deleted reports false and logs I-COR000007.
    app->deleteApp([&](bool success) { result = success; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(drainCodes(), (std::vector<std::string>{"I-COR000007"}));
    // The name is free again.
    HLOApp::configure();
    EXPECT_TRUE(HLOApp::isDefaultAppConfigured());
}

}  // namespace
}  // namespace kit
