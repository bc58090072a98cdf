/*
 * Tests for MSRIdentity and the helpers around it: device IDs read through a fake platform
 * identity support registered in the class registry, app instance IDs kept in persisted config,
 * consent hiding identifiers, fetch caching and blocking, tracking status, session stitching
 * tokens, app IDs and version fields. Each IdentityTest builds its identity through makeIdentity,
 * which makes a new persisted config on the test clock and a default identity support that finds
 * the fake only when it is registered. Later tests drive MSRFillBundleIdentityFields and
 * MSRFillBundleConsentFields over tables of rows and check which bundle fields each row leaves
 * set.
 */
#include "AcceptingConfigStore.h"
#include "ControllerTestSupport.h"
#include "FakeIdentitySupport.h"
#include "StoreReaders.h"
#include "kit/measurement/controller/MSRIdentifiers.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/measurement/BundleSlots.h"
#include "kit/measurement/controller/measurement/MSRBundleFields.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/Timers.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

namespace kit::measurement {
namespace {

using namespace std::chrono_literals;
using platform::Value;
using testing::AcceptingConfigStore;
using testing::FakeIdentitySupport;

// Each device ID is paired with the hash that hashedResettableDeviceID is expected to give for it.
constexpr const char* kFirstDeviceID = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
constexpr const char* kFirstDeviceHash = "f2d1311ca5c1ecb214c19a26e9ddbad0";
constexpr const char* kSecondDeviceID = "1E2DFA89-496A-47FD-9941-DF1FC4E6484A";
constexpr const char* kSecondDeviceHash = "40c7084b4845eebce9d07b8a18a055fc";

class IdentityTest : public testing::ControllerTest {
protected:
    // The fetch wait is static and set for each test; ABlockedFetchAnswersThePreviousValue lowers
    // it to 10 ms.
    IdentityTest() {
        // A fetch answers at once here; only a held one runs out the wait.
        MSRDefaultIdentitySupport::setFetchWait(std::chrono::seconds(30));
    }
    // Releasing the identity first, in the destructor body, lets its outstanding fetches finish
    // before the fake and the base fixture are torn down.
    ~IdentityTest() override { identity_.reset(); }

    // Registers the fake, unless the test wants no platform library.
    void registerFake() {
        // Without this registration the default support reports no device ID, as
        // WithoutTheLibraryThereIsNoDeviceID checks.
        kit::classRegistry().registerClass<MSRIdentitySupport>(std::string(kMSRPlatformIdentitySupportClassName),
                                                               fake_);
    }

    // Each call replaces config_ and identity_, so a loop over cases gets a fresh identity per
    // case and drops the previous one.
    MSRIdentity& makeIdentity(bool withLibrary = true) {
        if (withLibrary) {
            registerFake();
        }
        config_ = MSRPersistedConfig::create("identity-test", clock_);
        MSRIdentityEnvironment environment;
        environment.clock = &clock_;
        environment.identitySupport = std::make_shared<MSRDefaultIdentitySupport>();
        // The tests expect appID "org.example.identity", appVersion "2.0" and version fields 2, 0
        // and 1 from these entries.
        environment.infoDictionary = Value(Value::Dictionary{{"CFBundleIdentifier", "org.example.identity"},
                                                             {"CFBundleShortVersionString", "2.0"},
                                                             {"CFBundleVersion", "2.0.1"}});
        environment.serviceFileDictionary = serviceFile_;
        identity_ = MSRIdentity::create(config_, std::move(environment));
        return *identity_;
    }

    // The same starting instant as FacadeTest's clock: 50 years of 365 days after the epoch.
    platform::TestClock clock_{platform::TimePoint{std::chrono::hours(24 * 365 * 50)}};
    std::shared_ptr<FakeIdentitySupport> fake_ = std::make_shared<FakeIdentitySupport>();
    std::shared_ptr<MSRPersistedConfig> config_;
    std::shared_ptr<MSRIdentity> identity_;
    // None: the identity reads the service file.
    std::optional<Value::Dictionary> serviceFile_ = Value::Dictionary{};
};

TEST_F(IdentityTest, ANewDeviceIDReplacesTheAppInstanceIDOnlyAfterTheFirst) {
    fake_->setDeviceID(kFirstDeviceID);
    MSRIdentity& identity = makeIdentity();
    const auto first = config_->appInstanceID();
    ASSERT_TRUE(first.has_value());

    EXPECT_EQ(identity.hashedResettableDeviceID(), kFirstDeviceHash);
    EXPECT_EQ(identity.resettableDeviceID(), kFirstDeviceID);
    EXPECT_EQ(identity.appInstanceID(), first);
    // The first device ID seen is not a reset, so no reset user property is due yet.
    EXPECT_FALSE(identity.shouldSetLastAdvertisingIDResetUserProperty());
    EXPECT_FALSE(identity.limitedAdTracking());

    fake_->setDeviceID(kSecondDeviceID);
    // Two seconds passes the one-second cache shown in
    // RefreshesWithinTheCacheTimeAskTheLibraryOnce, so the next read fetches the second ID and
    // issues a new app instance ID.
    clock_.advance(2s);
    const auto second = identity.appInstanceID();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    EXPECT_EQ(identity.hashedResettableDeviceID(), kSecondDeviceHash);
    EXPECT_TRUE(identity.shouldSetLastAdvertisingIDResetUserProperty());
}

TEST_F(IdentityTest, TheAllZeroDeviceIDCountsAsNone) {
    fake_->setDeviceID("00000000-0000-0000-0000-000000000000");
    MSRIdentity& identity = makeIdentity();
    EXPECT_EQ(identity.resettableDeviceID(), std::nullopt);
    EXPECT_TRUE(identity.limitedAdTracking());
    EXPECT_EQ(identity.hashedResettableDeviceID(), std::nullopt);
}

// Denying storage hides the identifiers from the identity's getters, while the persisted config
// keeps the stored hash and app instance ID.
TEST_F(IdentityTest, DeniedStorageHidesIdentifiersButKeepsTheStoredOnes) {
    fake_->setDeviceID(kFirstDeviceID);
    MSRIdentity& identity = makeIdentity();
    ASSERT_EQ(identity.resettableDeviceID(), kFirstDeviceID);
    const auto appInstanceID = config_->appInstanceID();

    MSRConsentSettingsUtil::updateSettings(MSRConsentDictionary{{"ad_storage", "denied"}}, kMSRConsentSourceAPI);
    clock_.advance(2s);
    EXPECT_EQ(identity.resettableDeviceID(), std::nullopt);
    EXPECT_EQ(identity.hashedResettableDeviceID(), std::nullopt);
    EXPECT_EQ(config_->hashedResettableDeviceID(), kFirstDeviceHash);

    // The second update adds analytics_storage; after it the app instance ID and the stitching
    // token are both hidden.
    MSRConsentSettingsUtil::updateSettings(MSRConsentDictionary{{"analytics_storage", "denied"}}, kMSRConsentSourceAPI);
    EXPECT_EQ(identity.appInstanceID(), std::nullopt);
    EXPECT_EQ(identity.sessionStitchingTokenWithSessionNumber(1, false, false), std::nullopt);
    EXPECT_EQ(config_->appInstanceID(), appInstanceID);
}

// Refreshes happen at 0 ms, 0 ms, 999 ms and 1000 ms: the first fetches, the next two fall inside
// the cache, and the fourth is a full second later, so two fetches start.
TEST_F(IdentityTest, RefreshesWithinTheCacheTimeAskTheLibraryOnce) {
    fake_->setDeviceID(kFirstDeviceID);
    MSRIdentity& identity = makeIdentity();
    identity.updateIdentifiersAndWait();
    identity.updateIdentifiersAndWait();
    clock_.advance(999ms);
    identity.updateIdentifiersAndWait();
    clock_.advance(1ms);
    identity.updateIdentifiersAndWait();
    // A refresh waits for its fetch only briefly; letting the identity go
    // lets every fetch it asked for finish.
    identity_.reset();
    EXPECT_EQ(fake_->fetchesStarted(), 2);
    EXPECT_EQ(fake_->fetchesFinished(), 2);
}

// With the library and limited-ad-tracking support, platform status 0 maps to 4, 1 to 3 pass
// through unchanged, and 7 or no status give 5; without that support, or without the library, the
// result is 6 whatever the status.
TEST_F(IdentityTest, TrackingStatusFromThePlatform) {
    struct Case {
        bool library;
        bool hasLimitedAdTracking;
        std::optional<std::int64_t> platformStatus;
        std::int64_t expected;
    };
    const Case cases[] = {
        {true, true, 0, 4},  {true, true, 1, 1},  {true, true, 2, 2},
        {true, true, 3, 3},  {true, true, 7, 5},  {true, true, std::nullopt, 5},
        {true, false, 3, 6}, {false, true, 3, 6},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "library " << item.library << ", status " << item.platformStatus.value_or(-1));
        // Unregistering each round makes a case with library false really run without one;
        // makeIdentity registers again when library is true.
        kit::classRegistry().unregisterClass(kMSRPlatformIdentitySupportClassName);
        fake_->setStatus(item.platformStatus);
        fake_->setHasLimitedAdTracking(item.hasLimitedAdTracking);
        MSRIdentity& identity = makeIdentity(item.library);
        EXPECT_EQ(identity.appleConsentStatus(), item.expected);
    }
}

TEST_F(IdentityTest, WithoutTheLibraryThereIsNoDeviceID) {
    MSRIdentity& identity = makeIdentity(false);
    EXPECT_EQ(identity.appleConsentStatus(), 6);
    EXPECT_TRUE(identity.limitedAdTracking());
    EXPECT_FALSE(identity.hasLimitedAdTracking());
    EXPECT_EQ(identity.resettableDeviceID(), std::nullopt);
    EXPECT_EQ(identity.hashedResettableDeviceID(), std::nullopt);
    // Code 44003 is among the codes logged while making an identity without the library.
    const auto codes = services().drainCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 44003), codes.end());
    // A default support on its own, with nothing registered, reports -1.
    EXPECT_EQ(MSRDefaultIdentitySupport().appDataConsentStatus(), -1);
}

TEST_F(IdentityTest, ABlockedFetchAnswersThePreviousValue) {
    registerFake();
    // Used directly, without an identity, so each resettableDeviceID call goes to the fake.
    MSRDefaultIdentitySupport support;
    fake_->setDeviceID(kFirstDeviceID);
    ASSERT_EQ(support.resettableDeviceID(), kFirstDeviceID);

    fake_->setDeviceID(kSecondDeviceID);
    // The next fetch blocks in the fake; with a 10 ms wait the call gives up and returns the last
    // value it got.
    fake_->hold();
    MSRDefaultIdentitySupport::setFetchWait(std::chrono::milliseconds(10));
    EXPECT_EQ(support.resettableDeviceID(), kFirstDeviceID);
    fake_->release();
    // Two finished fetches: the first one and the held one, which completes after release and
    // updates the value.
    fake_->waitForFetchesFinished(2);
    EXPECT_EQ(support.resettableDeviceID(), kSecondDeviceID);
}

TEST_F(IdentityTest, SessionStitchingTokenFollowsTheSession) {
    MSRIdentity& identity = makeIdentity(false);
    struct Step {
        std::int64_t number;
        bool expired;
    };
    struct Case {
        const char* name;
        Step first;
        Step second;
        bool kept;
    };
    // With user ID true, a token is kept on the same session with the same flag, or when an
    // expired session is followed by the next number; a skipped number or a changed expired flag
    // gives a new token.
    const Case cases[] = {
        {"same session", {4, false}, {4, false}, true},
        {"expired, then the next one", {4, true}, {5, false}, true},
        {"a session skipped", {4, false}, {6, false}, false},
        {"expired flag changed", {4, false}, {4, true}, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Resetting first makes before a fresh token, free of the previous case.
        identity.resetSessionStitchingToken();
        const auto before =
            identity.sessionStitchingTokenWithSessionNumber(item.first.number, item.first.expired, true);
        const auto after =
            identity.sessionStitchingTokenWithSessionNumber(item.second.number, item.second.expired, true);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(*before == *after, item.kept);
    }

    // Without a user ID a token lasts a day; with one it does not expire.
    identity.resetSessionStitchingToken();
    const auto anonymous = identity.sessionStitchingTokenWithSessionNumber(9, false, false);
    // 86399 s is one second short of a day, so the anonymous token survives; the next second makes
    // it one day old and it is renewed.
    clock_.advance(86399s);
    EXPECT_EQ(identity.sessionStitchingTokenWithSessionNumber(9, false, false), anonymous);
    clock_.advance(1s);
    const auto renewed = identity.sessionStitchingTokenWithSessionNumber(9, false, false);
    EXPECT_NE(renewed, anonymous);

    identity.resetSessionStitchingToken();
    const auto signedIn = identity.sessionStitchingTokenWithSessionNumber(9, false, true);
    // Thirty days later the token with a user ID is unchanged.
    clock_.advance(std::chrono::hours(24 * 30));
    EXPECT_EQ(identity.sessionStitchingTokenWithSessionNumber(9, false, true), signedIn);
}

TEST_F(IdentityTest, TheFirstAppIDIsKept) {
    MSRIdentity& identity = makeIdentity(false);
    // Clears codes from making the identity, so only the three setAppIDFromLMP calls count.
    services().drainCodes();
    identity.setAppIDFromLMP("");
    identity.setAppIDFromLMP("1:1234:ios:first");
    identity.setAppIDFromLMP("1:1234:ios:second");
    EXPECT_EQ(identity.appIDFromLMP(), "1:1234:ios:first");
    // Of the empty, first and second IDs, only the first is kept, and exactly one code, 20005, is
    // logged.
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{20005});
}

TEST_F(IdentityTest, TheAppIDIsReadFromTheServiceFileOfTheKitsOwnBundle) {
    const auto resources = root() / "bundle";
    // The resources directory is named through the environment; the identity reads
    // LumenService-Info.plist from the LumenKit.bundle inside it.
    const platform::testing::ScopedEnvironment mainResources("STUBFORGE_RESOURCES", resources.c_str());
    std::filesystem::create_directories(resources / "LumenKit.bundle");
    std::ofstream(resources / "LumenKit.bundle" / "LumenService-Info.plist")
        << Value(Value::Dictionary{{"LUMEN_APP_ID", Value("1:1234:linux:kit")}}).toXmlPlist();
    // With no preset dictionary the identity reads the service file, which this test has just
    // written.
    serviceFile_.reset();
    EXPECT_EQ(makeIdentity(false).appIDFromLMP(), "1:1234:linux:kit");
}

TEST_F(IdentityTest, BundleFactsAndDiversionKey) {
    MSRIdentity& identity = makeIdentity(false);
    EXPECT_EQ(identity.appID(), "org.example.identity");
    EXPECT_EQ(identity.appVersion(), "2.0");
    EXPECT_EQ(identity.appVersionMajor(), 2);
    EXPECT_EQ(identity.appVersionMinor(), 0);
    EXPECT_EQ(identity.appVersionRelease(), 1);

    const std::string key = identity.diversionKey();
    // A five-character key, the same on each call and the same as the one persisted in config.
    EXPECT_EQ(key.size(), 5u);
    EXPECT_EQ(identity.diversionKey(), key);
    EXPECT_EQ(config_->diversionKey(), key);

    const std::string ephemeral = identity.ephemeralAppInstanceID();
    EXPECT_EQ(identity.ephemeralAppInstanceID(), ephemeral);
    // The ephemeral ID is stable until reset, and differs afterwards.
    identity.resetEphemeralAppInstanceID();
    EXPECT_NE(identity.ephemeralAppInstanceID(), ephemeral);
}

// Logs 20002 for the letters: through the test's services, not the default monitor.
class IdentityFormatTest : public testing::ControllerTest {};

TEST_F(IdentityFormatTest, VersionFields) {
    struct Case {
        const char* version;
        std::vector<std::int64_t> fields;
    };
    // Non-digits inside a field are dropped ("1.2b3" gives 1 and 23), an empty field is skipped
    // ("1..2"), a field of letters only gives 0 ("v.1"), and an overflowing number is clamped to
    // the int64 maximum.
    const Case cases[] = {
        {"2.0.1", {2, 0, 1}}, {"7", {7}}, {"1.2b3", {1, 23}},
        {"1..2", {1, 2}},     {"", {}},   {"99999999999999999999", {std::numeric_limits<std::int64_t>::max()}},
        {"v.1", {0, 1}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(MSRIdentity::numericFieldsFromAppVersionNumeric(item.version), item.fields) << item.version;
    }
    const auto codes = services().drainCodes();
    // Two cases contain letters, "1.2b3" and "v.1", hence two 20002 codes.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 20002), 2);
}

TEST_F(IdentityTest, RandomIDsAreVersionFourUpperCaseHex) {
    MSRIdentity& identity = makeIdentity(false);
    std::set<std::string> seen;
    // Ten thousand IDs, each 32 upper-case hex digits, with '4' at index 12 and one of 8, 9, A or
    // B at index 16, as in a version-4 UUID without dashes, and none repeated.
    for (int count = 0; count < 10000; ++count) {
        const std::string id = identity.randomAppInstanceID();
        ASSERT_EQ(id.size(), 32u) << id;
        ASSERT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }))
            << id;
        ASSERT_EQ(id[12], '4') << id;
        ASSERT_NE(std::string("89AB").find(id[16]), std::string::npos) << id;
        ASSERT_TRUE(seen.insert(id).second) << id;
    }
}

TEST_F(IdentityTest, AdEventIDsAreDistinctAndConsecutiveAcrossThreads) {
    MSRIdentifiers& identifiers = MSRIdentifiers::sharedInstance();
    // The shared instance is process-wide, so offsets are measured from its current value rather
    // than from zero.
    const auto start = static_cast<std::uint64_t>(std::stoll(identifiers.adEventID()));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int call = 0; call < kPerThread; ++call) {
                answers[thread].push_back(identifiers.adEventID());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::uint64_t> offsets;
    for (const auto& list : answers) {
        for (const auto& answer : list) {
            offsets.insert(static_cast<std::uint64_t>(std::stoll(answer)) - start);
        }
    }
    // 8 threads times 1000 calls give 8000 distinct offsets, from 1 to 8000: each call takes the
    // next number once, with no gap or duplicate across threads.
    ASSERT_EQ(offsets.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(*offsets.begin(), 1u);
    EXPECT_EQ(*offsets.rbegin(), static_cast<std::uint64_t>(kThreads * kPerThread));
}

TEST_F(IdentityTest, IdentifiersReadTheControllersIdentity) {
    MSRIdentity& identity = makeIdentity(false);
    identity.setAppIDFromLMP("1:1234:ios:abc");
    // The shared identifiers then read app IDs and the app instance ID from this fixture's
    // identity.
    MSRIdentifiers::setControllerIdentityProvider([this] { return identity_; });
    MSRIdentifiers& identifiers = MSRIdentifiers::sharedInstance();
    EXPECT_EQ(identifiers.lumenAppID(), "1:1234:ios:abc");
    EXPECT_EQ(identifiers.analyticsAppID(), "1:1234:ios:abc");
    EXPECT_EQ(identifiers.appInstanceID(), config_->appInstanceID());
    EXPECT_EQ(identifiers.libraryVersion(), "110900");
    services().drainCodes();
    identifiers.setOrigin("app");
    identifiers.setOrigin("");
    EXPECT_EQ(identifiers.origin(), "app");
    // The empty origin is refused: the origin stays "app" and one 37004 code is logged.
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{37004});
}

// --- The identity and consent fields of a bundle

namespace slot = bundle_slots;

struct IdentityFieldsRow {
    const char* name;
    std::string signals = {};
    std::optional<std::string> signalsInBundle = std::nullopt;
    bool overwrite = true;
    bool gate = false;
    // Defaults describe a granted, authorized device with a device ID; each row overrides only
    // what it changes.
    std::optional<std::int64_t> trackingStatus = 3;  // authorized
    bool limitedAdTrackingSupported = true;
    std::optional<std::string> deviceID = kFirstDeviceID;
    // What the bundle holds afterwards.
    std::optional<std::string> resettableDeviceID = std::nullopt;
    std::optional<std::string> storedSignals = std::nullopt;
    bool appInstanceID = true;
    std::optional<bool> limitedAdTracking = std::nullopt;
};

TEST_F(IdentityTest, BundleIdentityFieldsFollowConsentTrackingAndOverwrite) {
    // As the row names give, "G101" hides the device ID and "G11d" hides the app instance ID and
    // stitching token; a tracking gate with status 2 hides the device ID; without
    // limited-ad-tracking support the limited-ad-tracking field is absent; "G1" denies nothing and
    // leaves the bundle's signals; an empty string clears them; without overwrite the bundle's
    // "G100" decides.
    const IdentityFieldsRow rows[] = {
        {.name = "granted",
         .signals = "G111",
         .resettableDeviceID = kFirstDeviceID,
         .storedSignals = "G111",
         .limitedAdTracking = false},
        {.name = "ad storage denied", .signals = "G101", .storedSignals = "G101", .limitedAdTracking = false},
        {.name = "analytics storage denied",
         .signals = "G11d",
         .resettableDeviceID = kFirstDeviceID,
         .storedSignals = "G11d",
         .appInstanceID = false,
         .limitedAdTracking = false},
        {.name = "tracking gate, not authorized",
         .signals = "G111",
         .gate = true,
         .trackingStatus = 2,
         .storedSignals = "G111",
         .limitedAdTracking = false},
        {.name = "tracking gate, authorized",
         .signals = "G111",
         .gate = true,
         .resettableDeviceID = kFirstDeviceID,
         .storedSignals = "G111",
         .limitedAdTracking = false},
        {.name = "limited ad tracking",
         .signals = "G111",
         .deviceID = std::nullopt,
         .storedSignals = "G111",
         .limitedAdTracking = true},
        {.name = "no limited-ad-tracking support",
         .signals = "G111",
         .limitedAdTrackingSupported = false,
         .storedSignals = "G111"},
        {.name = "short signals deny nothing and leave the field",
         .signals = "G1",
         .signalsInBundle = "G100",
         .resettableDeviceID = kFirstDeviceID,
         .storedSignals = "G100",
         .limitedAdTracking = false},
        {.name = "empty signals clear the field",
         .signals = "",
         .signalsInBundle = "G100",
         .resettableDeviceID = kFirstDeviceID,
         .limitedAdTracking = false},
        {.name = "no overwrite reads the bundle's signals",
         .signals = "G111",
         .signalsInBundle = "G100",
         .overwrite = false,
         .storedSignals = "G100",
         .appInstanceID = false,
         .limitedAdTracking = false},
        {.name = "overwrite replaces them",
         .signals = "G111",
         .signalsInBundle = "G100",
         .resettableDeviceID = kFirstDeviceID,
         .storedSignals = "G111",
         .limitedAdTracking = false},
    };
    // Registered once for all rows; makeIdentity(false) keeps this registration and does not add
    // another.
    registerFake();
    for (const IdentityFieldsRow& row : rows) {
        SCOPED_TRACE(row.name);
        fake_->setDeviceID(row.deviceID);
        fake_->setStatus(row.trackingStatus);
        fake_->setHasLimitedAdTracking(row.limitedAdTrackingSupported);
        MSRIdentity& identity = makeIdentity(false);
        MSRPBMeasurementBundle bundle;
        if (row.signalsInBundle) {
            NanoMessageSetString(bundle, slot::kConsentSignals, *row.signalsInBundle);
        }
        // Preset so a row can show it removed: the token stays only where the app instance ID is
        // written.
        NanoMessageSetString(bundle, slot::kSessionStitchingToken, "token");

        MSRFillBundleIdentityFields(bundle, row.signals, row.gate, identity, row.overwrite);

        EXPECT_EQ(NanoMessageGetString(bundle, slot::kResettableDeviceID), row.resettableDeviceID);
        EXPECT_EQ(NanoMessageGetString(bundle, slot::kConsentSignals), row.storedSignals);
        EXPECT_EQ(NanoMessageHasField(bundle, slot::kAppInstanceID), row.appInstanceID);
        EXPECT_EQ(NanoMessageHasField(bundle, slot::kSessionStitchingToken), row.appInstanceID);
        EXPECT_EQ(NanoMessageHasField(bundle, slot::kLimitedAdTracking), row.limitedAdTracking.has_value());
        if (row.limitedAdTracking) {
            EXPECT_EQ(NanoMessageGetBool(bundle, slot::kLimitedAdTracking), *row.limitedAdTracking);
        }
        // No row writes a vendor device ID.
        EXPECT_FALSE(NanoMessageHasField(bundle, slot::kVendorDeviceID));
    }
}

// Builds a "_npa" user attribute holding an integer value.
MSRPBUserAttribute npaAttribute(std::int64_t value) {
    MSRPBUserAttribute attribute;
    NanoMessageSetString(attribute, slot::kUserAttributeName, "_npa");
    NanoMessageSetInt64(attribute, slot::kUserAttributeIntValue, value);
    return attribute;
}

struct ConsentFieldsRow {
    const char* name;
    bool overwrite = true;
    std::optional<std::int64_t> npaInBundle = std::nullopt;
    std::optional<std::int64_t> npaGiven = std::nullopt;
    // What the bundle holds afterwards.
    std::string diagnostics = {};
    std::vector<std::int64_t> npaValues = {};
};

TEST_F(IdentityTest, BundleConsentFieldsKeepOrReplaceAndAppendTheNpaAttribute) {
    // Diagnostics become "19" only with overwrite, otherwise the preset "11" stays; a "_npa"
    // already in the bundle is replaced only with overwrite; when none is there, the given one is
    // appended either way.
    const ConsentFieldsRow rows[] = {
        {.name = "overwrite", .diagnostics = "19"},
        {.name = "no overwrite keeps the diagnostics", .overwrite = false, .diagnostics = "11"},
        {.name = "\"_npa\" replaced", .npaInBundle = 0, .npaGiven = 1, .diagnostics = "19", .npaValues = {1}},
        {.name = "\"_npa\" kept without overwrite",
         .overwrite = false,
         .npaInBundle = 0,
         .npaGiven = 1,
         .diagnostics = "11",
         .npaValues = {0}},
        {.name = "\"_npa\" appended", .npaGiven = 1, .diagnostics = "19", .npaValues = {1}},
        {.name = "\"_npa\" appended without overwrite",
         .overwrite = false,
         .npaGiven = 1,
         .diagnostics = "11",
         .npaValues = {1}},
    };
    for (const ConsentFieldsRow& row : rows) {
        SCOPED_TRACE(row.name);
        MSRPBMeasurementBundle bundle;
        NanoMessageSetString(bundle, slot::kConsentDiagnostics, "11");
        NanoMessageSetString(bundle, slot::kCorePlatformServices, "earlier");
        // An optional holding 0 still tests true, so a row with npaInBundle 0 does preset an
        // attribute.
        if (row.npaInBundle) {
            NanoMessageSetArray(bundle, slot::kUserAttributes, std::vector{npaAttribute(*row.npaInBundle)});
        }
        const std::optional<MSRPBUserAttribute> given =
            row.npaGiven ? std::optional(npaAttribute(*row.npaGiven)) : std::nullopt;

        // Diagnostics "19", ad user data not denied, and the default remote config, which has no
        // core platform services.
        MSRFillBundleConsentFields(bundle, "19", false, given, *MSRRemoteConfig::defaultInstance(), row.overwrite);

        EXPECT_EQ(NanoMessageGetString(bundle, slot::kConsentDiagnostics), row.diagnostics);
        // No core platform services are configured: "-" whenever it is written.
        EXPECT_EQ(NanoMessageGetString(bundle, slot::kCorePlatformServices), row.overwrite ? "-" : "earlier");
        std::vector<std::int64_t> npaValues = {};
        for (const auto& attribute : NanoMessageGetArray<MSRPBUserAttribute>(bundle, slot::kUserAttributes)
                                         .value_or(std::vector<MSRPBUserAttribute>{})) {
            EXPECT_EQ(NanoMessageGetString(attribute, slot::kUserAttributeName), "_npa");
            npaValues.push_back(NanoMessageGetInt64(attribute, slot::kUserAttributeIntValue));
        }
        EXPECT_EQ(npaValues, row.npaValues);
    }
}

// The region and its core platform services, as a consent configuration
// sets them, reach the bundle in three ways: joined in name order in a DMA
// region, cleared outside one, and "-" when ad user data is denied.
struct RegionRow {
    const char* name;
    bool dmaRegion;
    bool adUserDataDenied;
    // The core platform services field afterwards, or none.
    std::optional<std::string> services;
};

TEST_F(IdentityTest, BundleConsentFieldsFollowTheRegionAndItsServices) {
    const RegionRow rows[] = {
        {"a DMA region with services", true, false, "svc_asvc_b"},
        {"a region that is not DMA", false, false, std::nullopt},
        {"ad user data denied", true, true, "-"},
    };
    for (const RegionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The services are listed svc_b before svc_a; in a DMA region they are expected joined in
        // name order with no separator, as "svc_asvc_b".
        const std::string text = std::string(
                                     "app_id: \"1:1:ios:1\" "
                                     "settings { name: \"measurement.upload.max_bundles\" value: \"100\" } "
                                     "consent_config { "
                                     "core_platform_services { field_1: \"svc_b\" } "
                                     "core_platform_services { field_1: \"svc_a\" } field_4: ") +
                                 (row.dmaRegion ? "true" : "false") + " }";
        const auto config =
            MSRPBMeasurementConfig::initWithBuffer(testing::protocEncode("MeasurementConfig", text, root()));
        ASSERT_TRUE(config);
        const auto store = std::make_shared<AcceptingConfigStore>();
        const auto remote = MSRRemoteConfig::initWithAppID("1:1:ios:1", store, *config, nullptr);
        ASSERT_TRUE(remote);
        ASSERT_EQ(remote->isDMARegion(), row.dmaRegion);
        MSRPBMeasurementBundle bundle;
        NanoMessageSetString(bundle, slot::kCorePlatformServices, "earlier");

        // With overwrite on, the region and services fields are written over the preset "earlier".
        MSRFillBundleConsentFields(bundle, "19", row.adUserDataDenied, std::nullopt, *remote, true);

        EXPECT_EQ(NanoMessageGetString(bundle, slot::kConsentDiagnostics), "19");
        // The DMA region flag is written in every row, true or false.
        ASSERT_TRUE(NanoMessageHasField(bundle, slot::kDMARegion));
        EXPECT_EQ(NanoMessageGetBool(bundle, slot::kDMARegion), row.dmaRegion);
        EXPECT_EQ(NanoMessageHasField(bundle, slot::kCorePlatformServices), row.services.has_value());
        if (row.services) {
            EXPECT_EQ(NanoMessageGetString(bundle, slot::kCorePlatformServices), *row.services);
        }
    }
}

}  // namespace
}  // namespace kit::measurement
