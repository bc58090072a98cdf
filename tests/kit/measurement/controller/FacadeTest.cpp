/*
 * Tests for the measurement facade that stands between the public entry points and the measurement
 * controller. They cover calls held until start and replayed in order, start pre-checks and app-ID
 * handling, the start-option safelist, hashed user data, installation IDs, consent persistence and
 * ranking, reset bookkeeping, enablement and the serial queue. Each test uses the FacadeTest
 * fixture's fakes: a factory that records starts, an identity, entry points that record calls, and
 * a controller that writes to journal_. Most tests call start() first. They call settle() before
 * any assertion on queued work, and codes() to drain the log codes raised so far.
 */
#include "FacadeTestSupport.h"
#include "kit/core/ClassRegistry.h"

#include "TestSupport.h"
#include "kit/core/CoreTexts.h"
#include "platform/Paths.h"
#include "platform/concurrency/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

namespace kit::measurement {
namespace {

using platform::Value;
using testing::FacadeTest;

// --- Held until start

TEST_F(FacadeTest, APauseForQueuedWorkEndsOnceTheSerialQueueTookItIn) {
    // Starting first means the queued blocks run on the live serial queue instead of being held
    // for a later start.
    start();
    testing::Journal order;
    std::promise<void> release;
    // The lambda passed below captures the future by value, and a std::future cannot be copied, so
    // it is shared.
    std::shared_future<void> released = release.get_future().share();
    // The waiting block blocks the serial queue until release is set, so "later" cannot run before
    // "paused for" even though it is queued right after.
    MSRAnalytics::queueOperationWithBlockThenWait([&order, released] {
        released.wait();
        order.add("paused for");
    });
    MSRAnalytics::queueOperationWithBlock([&order] { order.add("later"); });
    // Released only after both blocks are queued; releasing earlier would let the first block
    // finish before the second was enqueued and would prove nothing about order.
    release.set_value();
    // The test's clock stands still: only the serial queue ends the pause.
    EXPECT_TRUE(testing::eventually([&order] { return order.entries().size() == 2; }));
    EXPECT_EQ(order.entries(), (std::vector<std::string>{"paused for", "later"}));

    // A second pause ends the same way.
    MSRAnalytics::queueOperationWithBlockThenWait([&order] { order.add("paused for again"); });
    MSRAnalytics::queueOperationWithBlock([&order] { order.add("later again"); });
    EXPECT_TRUE(testing::eventually([&order] { return order.entries().size() == 4; }));
    EXPECT_EQ(order.entries().back(), "later again");
}

// Before start, queued blocks, user data and a reset are held rather than run, then replayed after
// the controller is created, in the order they were called.
TEST_F(FacadeTest, CallsBeforeStartArriveAfterTheControllerInOrder) {
    MSRAnalytics::queueOperationWithBlock([this] { journal_.add("block 1"); });
    MSRAnalytics::setUserData({{"email_address", Value("someone@example.com")}});
    MSRAnalytics::resetAnalyticsData();
    MSRAnalytics::queueOperationWithBlock([this] { journal_.add("block 2"); });
    // Letting any queued work run first shows the journal stays empty because the calls are held,
    // not because they are still pending.
    settle();
    EXPECT_TRUE(journal_.entries().empty());

    start();
    // The controller's "created" entry comes first, then the four held calls in call order.
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"created", "block 1", "setUserData",
                                                            "reset:0123456789ABCDEF0123456789ABCDEF", "block 2"}));
}

// A start after a successful start does not reach the factory again and leaves the identity's app
// ID alone, but its pre-checks still run.
TEST_F(FacadeTest, ASecondStartRunsOnlyItsPreChecks) {
    start();
    // Drains the codes from the first start so the next assertion sees only the second start's
    // codes.
    codes();
    MSRAnalytics::startWithAppID("1:123:ios:cd", "fa", startOptions());
    settle();
    EXPECT_EQ(factory_->starts().size(), 1u);
    EXPECT_TRUE(codes().empty());  // no app-ID change is noticed
    EXPECT_EQ(identity_->appIDFromLMP(), "1:123:ios:ab");
    // Registering this class makes the pre-check fail. The third start then logs 25029, the same
    // code AnOlderLibraryStopsTheStart expects.
    kit::classRegistry().registerClass("HLOADatabase", std::make_shared<int>(0));
    MSRAnalytics::startWithAppID("1:123:ios:cd", "fa", startOptions());
    EXPECT_EQ(codes(), std::vector<std::int64_t>{25029});  // the pre-checks still run
}

// An origin of "app" instead of "fa" makes the start log 25026 and stop before the factory is
// called or any app ID is stored.
TEST_F(FacadeTest, AnotherOriginDefers) {
    MSRAnalytics::startWithAppID("1:123:ios:ab", "app", startOptions());
    settle();
    EXPECT_TRUE(contains(codes(), 25026));
    EXPECT_TRUE(factory_->starts().empty());
    EXPECT_TRUE(identity_->storedAppIDs().empty());
}

// The start holds its app ID against the identity's, never against the one
// persisted by an earlier run: that one is the controller's to compare, so
// that it wipes the data of another app.
struct AppIDRow {
    // Names the row; PrintTo and the suite's name generator both use it.
    const char* label;
    // std::nullopt stands for an identity that has no app ID of its own.
    std::optional<std::string> serviceFileAppID;  // the identity's before the start
    // Whether the start is expected to log 25020 and store its own app ID on the identity.
    bool changeLogged;
};

// GoogleTest calls this to print a parameter, so a failure names the row instead of dumping its
// bytes.
void PrintTo(const AppIDRow& row, std::ostream* out) { *out << row.label; }

class StartAppIDTest : public FacadeTest, public ::testing::WithParamInterface<AppIDRow> {};

// The persisted config keeps "1:123:ios:old" in every row, which shows the start compares only
// with the identity's ID. With a matching ID nothing is stored. With a different ID, or none, the
// start stores its own once and logs 25020.
TEST_P(StartAppIDTest, TheStartStoresAnAppIDOtherThanTheIdentitysAndSaysSo) {
    const AppIDRow& row = GetParam();
    identity_->setServiceFileAppID(row.serviceFileAppID);
    // An app ID from an earlier run. The start must not overwrite it, because the controller
    // compares against it later.
    MSRPersistedConfig::sharedInstance()->setAppIDFromLMP("1:123:ios:old");
    // Drains earlier codes so the check below sees only the start's codes.
    codes();
    start();
    EXPECT_EQ(contains(codes(), 25020), row.changeLogged);
    EXPECT_EQ(identity_->storedAppIDs(),
              row.changeLogged ? std::vector<std::string>{"1:123:ios:ab"} : std::vector<std::string>{});
    EXPECT_EQ(identity_->appIDFromLMP(), "1:123:ios:ab");
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->appIDFromLMP(), "1:123:ios:old");
    EXPECT_EQ(factory_->starts().size(), 1u);
}

// The generator turns each label into the test name, so labels must stay unique and be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, StartAppIDTest,
                         ::testing::Values(AppIDRow{"sameAsTheServiceFile", "1:123:ios:ab", false},
                                           AppIDRow{"otherThanTheServiceFile", "1:123:ios:cd", true},
                                           AppIDRow{"noServiceFileID", std::nullopt, true}),
                         [](const auto& test) { return std::string(test.param.label); });

// A registered "HLOADatabase" class counts as the older library; the start logs 25029 and never
// reaches the factory.
TEST_F(FacadeTest, AnOlderLibraryStopsTheStart) {
    kit::classRegistry().registerClass("HLOADatabase", std::make_shared<int>(0));
    start();
    EXPECT_TRUE(contains(codes(), 25029));
    EXPECT_TRUE(factory_->starts().empty());
}

struct SafelistRow {
    const char* label;
    // std::nullopt means the option is left out of the start options.
    std::optional<Value> safelist;
    // The list the factory should receive; std::nullopt means nothing reaches it.
    std::optional<std::vector<std::string>> expected;
    // A code the start must log, when one is expected.
    std::optional<std::int64_t> code;
};

void PrintTo(const SafelistRow& row, std::ostream* out) { *out << row.label; }

class SafelistTest : public FacadeTest, public ::testing::WithParamInterface<SafelistRow> {};

// An array of strings passes unchanged. An array holding one non-string drops the whole list
// (25035), and a non-array drops it too (25034). In every row the engine still starts once.
TEST_P(SafelistTest, TheSafelistPassesWholeOrNotAtAll) {
    auto options = startOptions();
    if (GetParam().safelist) {
        options.emplace(std::string(kMSRStartOptionSafelistedEvents), *GetParam().safelist);
    }
    start(options);
    // ASSERT stops the test here, so the index below never reads past an empty list.
    ASSERT_EQ(factory_->starts().size(), 1u);
    EXPECT_EQ(factory_->starts()[0].safelistedEvents, GetParam().expected);
    if (GetParam().code) {
        EXPECT_TRUE(contains(codes(), *GetParam().code));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SafelistTest,
                         ::testing::Values(SafelistRow{"none", std::nullopt, std::nullopt, std::nullopt},
                                           SafelistRow{"valid", Value(Value::Array{Value("_vs"), Value("_e")}),
                                                       std::vector<std::string>{"_vs", "_e"}, std::nullopt},
                                           SafelistRow{"number", Value(Value::Array{Value("_vs"), Value(5)}),
                                                       std::nullopt, 25035},
                                           SafelistRow{"notArray", Value("_vs"), std::nullopt, 25034}),
                         [](const auto& test) { return std::string(test.param.label); });

// --- Public entry

TEST_F(FacadeTest, BeforeConfigureTheEntriesLogAndQueueNothing) {
    start();
    // Drains the start's codes so only the six entry calls are counted.
    codes();
    // Thirty-two bytes, the length the hashed-data checks accept without a warning.
    const std::vector<std::uint8_t> hashed(32, 1);
    HLOAnalytics::logEventWithName("generate_click", {{"file_type", Value("pdf")}});
    HLOAnalytics::setUserPropertyString("x", "favourite");
    HLOAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress("someone@example.com");
    HLOAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber("+15550100");
    HLOAnalytics::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(hashed);
    HLOAnalytics::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(hashed);
    settle();
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{25018, 25019, 25051, 25052, 25053, 25054}));
    EXPECT_TRUE(entryPoints_->calls().empty());
    EXPECT_TRUE(controller_->userData().empty());
}

class ConfiguredTest : public FacadeTest {
protected:
    // Configuring the app starts the engine; the fixture then settles and drains codes, so each
    // test begins with one recorded start and an empty log.
    ConfiguredTest() {
        kit::HLOOptions options("1:123:ios:ab", "sender");
        kit::HLOApp::configureWithOptions(&options);  // starts the engine through "HLOAnalytics"
        settle();
        codes();
    }
};

// Events logged through the public HLOAnalytics entry reach the entry points with origin "app",
// not the "fa" used to start.
TEST_F(ConfiguredTest, TheConfigurationStartsTheEngineAndEventsArriveAsTheApp) {
    EXPECT_EQ(factory_->starts().size(), 1u);
    HLOAnalytics::logEventWithName("generate_click", {{"file_type", Value("pdf")}});
    const auto calls = entryPoints_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "event");
    EXPECT_EQ(calls[0].origin, "app");
    EXPECT_EQ(calls[0].name, "generate_click");
}

// Each hashed input reaches the user data once. Exactly 32 raw bytes pass silently. Any other
// length passes with warning 25056, including empty. Sixty-four hex digits are decoded to 32 bytes
// and still warn.
TEST_F(ConfiguredTest, HashedValuesAreCheckedAndHexDecoded) {
    std::string hex;
    Value::Data decoded;
    for (int index = 0; index < 32; ++index) {
        char pair[3];
        // Builds 32 bytes from index*7 and their two-digit lowercase hex. The last byte is 31*7 =
        // 217 = 0xd9, so every value fits in one byte and two digits.
        std::snprintf(pair, sizeof pair, "%02x", index * 7);
        hex += pair;
        decoded.push_back(static_cast<std::uint8_t>(index * 7));
    }
    struct Row {
        const char* label;
        Value::Data input;
        Value::Data sent;
        bool warns;
    };
    const Value::Data exact(32, 0xAB);
    const Value::Data short31(31, 0xCD);
    const Row rows[] = {
        {"32 bytes", exact, exact, false},
        {"31 bytes", short31, short31, true},
        {"64 hex digits", Value::Data(hex.begin(), hex.end()), decoded, true},
        {"empty", {}, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // userData() accumulates across rows, so each row checks that exactly one entry was added
        // and reads the newest.
        const std::size_t before = controller_->userData().size();
        HLOAnalytics::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(row.input);
        settle();
        const auto userData = controller_->userData();
        ASSERT_EQ(userData.size(), before + 1);
        EXPECT_EQ(userData.back(), (Value::Dictionary{{"hashed_email_address", Value(row.sent)}}));
        EXPECT_EQ(contains(codes(), 25056), row.warns);
    }
    // A plain email address is not checked: even an empty one is stored as given.
    HLOAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress("");
    settle();
    EXPECT_EQ(controller_->userData().back(), (Value::Dictionary{{"email_address", Value("")}}));
}

// Consent set through the public entry is filed as third-party (source 10) and leaves the
// first-party settings empty.
TEST_F(ConfiguredTest, SetConsentIsStoredAsThirdParty) {
    HLOAnalytics::setConsent({{"ad_storage", Value("denied")}, {"analytics_storage", Value("granted")}});
    EXPECT_EQ(MSRAnalytics::consentSettings3P(),
              (MSRConsentDictionary{{"ad_storage", Value("denied")}, {"analytics_storage", Value("granted")}}));
    EXPECT_EQ(MSRAnalytics::consentSettings1P(), std::nullopt);
    EXPECT_EQ(MSRAnalytics::persistedConsentSource(), 10);
}

// An installation service that answers from a list, counting the questions.
class ScriptedInstallations final : public MSRInstallationIDSource {
public:
    // Answers synchronously on the caller's thread. Success IDs are numbered by call count, so the
    // first call gives "FID1" and the second "FID2".
    void installationID(
        std::function<void(std::optional<std::string>, std::optional<platform::Error>)> completion) override {
        // Counted before answering, so the returned ID and the count agree.
        ++asked;
        if (failing) {
            completion(std::nullopt, platform::Error("com.halo.installations", 1, "no installation"));
        } else {
            completion("FID" + std::to_string(asked.load()), std::nullopt);
        }
    }
    // Atomic because the tests flip and read these from the test thread while the facade may call
    // from its own.
    std::atomic<bool> failing{false};
    std::atomic<int> asked{0};
};

// The second request fails. The identity then stores std::nullopt rather than keeping "FID1", and
// exactly one console line is written, with code 25038.
TEST_F(FacadeTest, AFailedInstallationIDIsLoggedAndStoredAsNone) {
    const auto installations = std::make_shared<ScriptedInstallations>();
    // Swaps in the scripted installations before start so the facade asks it instead of the
    // fixture's default.
    MSRAnalytics::installSeams({factory_, identity_, installations, entryPoints_, nullptr});
    start();
    // Drains the start's codes so only lines from the installation requests remain.
    codes();
    HLOAnalytics::updateHaloInstallationID();
    // Set between the two requests so the first succeeds and the second fails.
    installations->failing = true;
    HLOAnalytics::updateHaloInstallationID();
    settle();
    EXPECT_EQ(identity_->installationIDs(), (std::vector<std::optional<std::string>>{"FID1", std::nullopt}));
    const auto lines = services().drainConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 25038);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_NE(lines[0].message.find("Failed to get Installation ID."), std::string::npos) << lines[0].message;
}

// Observing twice must not register a second observer: one posted change leads to one question and
// one stored ID.
TEST_F(FacadeTest, ObservingInstallationIDChangesTwiceAsksOncePerChange) {
    const auto installations = std::make_shared<ScriptedInstallations>();
    MSRAnalytics::installSeams({factory_, identity_, installations, entryPoints_, nullptr});
    start();
    HLOAnalytics::observeHaloInstallationIDChanges();
    HLOAnalytics::observeHaloInstallationIDChanges();
    // A single post; with two observers registered, asked would reach 2.
    platform::NotificationCenter::defaultCenter().post(std::string(kHLOInstallationIDDidChangeNotification));
    // The identifier comes back on the installations' own thread: wait for
    // it to be stored, then for whatever a second observer would start.
    EXPECT_TRUE(testing::eventually([this] { return !identity_->installationIDs().empty(); }));
    // Settles after the first ID is stored, so a second observer's request would also have landed
    // before the count is checked.
    settle();
    EXPECT_EQ(installations->asked.load(), 1);
    EXPECT_EQ(identity_->installationIDs(), (std::vector<std::optional<std::string>>{"FID1"}));
}

// Each pair of characters is read from the left until a non-hex character. "4g" gives 0x04 and
// "g4" gives 0x00. Case is ignored ("A0" gives 0xa0), and a trailing odd character is dropped, so
// "abc" gives one byte.
TEST(HexDecodingTest, PairsGiveTheirLeadingHexDigits) {
    const auto decode = [](std::string_view text) {
        return HLOAnalytics::dataFromHexCharacters(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(decode("00ffA0"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa0}));
    EXPECT_EQ(decode("4gg4"), (std::vector<std::uint8_t>{0x04, 0x00}));
    EXPECT_EQ(decode("abc"), (std::vector<std::uint8_t>{0xab}));
    EXPECT_TRUE(decode("").empty());
}

// --- Suite and consent

std::string readSuiteWithPlistutil() {
    // Reads the suite's settings file, converted to XML by the external plistutil tool, so the
    // tests can search its keys as text. plistutil must be installed and on the PATH.
    const auto path = platform::paths::settingsFolder() / (std::string(kMSRAnalyticsSuiteName) + ".plist");
    const auto xml = path.string() + ".xml";
    const std::string command = "plistutil -i '" + path.string() + "' -o '" + xml + "' -f xml";
    // A non-zero exit fails the calling test, but the XML is still read; any later failure then
    // shows the command that failed.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return platform::testing::readFile(xml);
}

// Sources map to keys: 5 to the TCF key, 10 and 20 to the third-party key, 21 through 100 to the
// first-party key. The source is stored beside the settings, and only one settings key exists at a
// time.
TEST_F(FacadeTest, ConsentIsPersistedUnderTheKeyOfItsSource) {
    struct Row {
        std::int64_t source;
        std::string_view key;
    };
    const Row rows[] = {{5, kMSRConsentSettingsTCFKey}, {10, kMSRConsentSettings3PKey}, {20, kMSRConsentSettings3PKey},
                        {21, kMSRConsentSettingsKey},   {30, kMSRConsentSettingsKey},   {40, kMSRConsentSettingsKey},
                        {100, kMSRConsentSettingsKey}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        // Clearing before each row is what lets the loop assert that the other two keys are
        // absent.
        MSRAnalytics::clearConsent();
        MSRAnalytics::persistConsentSettings({{"ad_storage", Value("granted")}}, row.source);
        // Flushes the suite to disk before plistutil reads the file.
        MSRAnalytics::suite().synchronize();
        const std::string xml = readSuiteWithPlistutil();
        EXPECT_NE(xml.find("<key>" + std::string(row.key) + "</key>"), std::string::npos) << xml;
        // Matches plistutil's XML layout exactly, a newline and a tab between key and value, so a
        // change in that layout breaks this check.
        EXPECT_NE(xml.find("<key>consent_source</key>\n\t<integer>" + std::to_string(row.source) + "</integer>"),
                  std::string::npos)
            << xml;
        for (const std::string_view other :
             {kMSRConsentSettingsTCFKey, kMSRConsentSettings3PKey, kMSRConsentSettingsKey}) {
            if (other != row.key) {
                EXPECT_EQ(xml.find("<key>" + std::string(other) + "</key>"), std::string::npos) << other;
            }
        }
    }
}

// With nothing stored, the source is 100. A stored source of 30 beside only third-party settings
// loads as 20, a source the persistence test files under the third-party key, and the denied ad
// storage takes effect.
TEST_F(FacadeTest, LoadingPersistedConsentCapsTheSourceByWhatIsStored) {
    EXPECT_EQ(MSRAnalytics::persistedConsentSource(), 100);
    MSRAnalytics::loadPersistedConsentSettings();
    EXPECT_EQ(MSRConsentSettingsUtil::consentSource(), 100);

    MSRAnalytics::suite().setObject(Value(MSRConsentDictionary{{"ad_storage", Value("denied")}}),
                                    kMSRConsentSettings3PKey);
    MSRAnalytics::suite().setObject(Value(30), kMSRConsentSourceKey);
    MSRAnalytics::loadPersistedConsentSettings();
    EXPECT_EQ(MSRConsentSettingsUtil::consentSource(), 20);
    EXPECT_TRUE(MSRConsentSettingsUtil::isAdStorageDenied());
}

// Only "granted" and "denied" survive. Each dropped value logs 25042, and an empty result logs
// 25041 and stores nothing. The persisted source then stays at 100 instead of becoming 30, the
// first-party source.
TEST_F(FacadeTest, SetConsentKeepsGrantedAndDeniedAndDropsAnEmptyResult) {
    struct Row {
        const char* label;
        MSRConsentDictionary given;
        std::optional<MSRConsentDictionary> stored;
        std::vector<std::int64_t> codes;
    };
    const Row rows[] = {
        {"one invalid value among valid ones",
         {{"ad_storage", Value("denied")}, {"analytics_storage", Value("maybe")}},
         MSRConsentDictionary{{"ad_storage", Value("denied")}},
         {25042}},
        {"only invalid values",
         {{"ad_storage", Value(std::int64_t{1})}, {"analytics_storage", Value("yes")}},
         std::nullopt,
         {25042, 25042, 25041}},
        {"no known consent type", {{"other_storage", Value("granted")}}, std::nullopt, {25041}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MSRAnalytics::clearConsent();
        codes();
        MSRAnalytics::setConsent(row.given, kMSRConsentSettingsKey);
        EXPECT_EQ(MSRAnalytics::consentSettings1P(), row.stored);
        EXPECT_EQ(MSRAnalytics::persistedConsentSource(), row.stored ? 30 : 100);
        EXPECT_EQ(codes(), row.codes);
    }
}

// Once third-party consent (source 10) is stored, first-party consent (source 30) is refused with
// 25043. TCF data (source 5) is still accepted and replaces both the stored source and the
// ad-storage answer.
TEST_F(FacadeTest, SetConsentFromALowerRankedSourceIsIgnored) {
    MSRAnalytics::setConsent({{"ad_storage", Value("denied")}}, kMSRConsentSettings3PKey);
    codes();
    MSRAnalytics::setConsent({{"ad_storage", Value("granted")}}, kMSRConsentSettingsKey);
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{25043}));
    EXPECT_EQ(MSRAnalytics::consentSettings1P(), std::nullopt);
    EXPECT_EQ(MSRAnalytics::persistedConsentSource(), 10);
    EXPECT_TRUE(MSRConsentSettingsUtil::isAdStorageDenied());

    // The transparency-and-consent data stands beside the third-party settings.
    MSRAnalytics::setConsent({{"ad_storage", Value("granted")}}, kMSRConsentSettingsTCFKey);
    EXPECT_FALSE(contains(codes(), 25043));
    EXPECT_EQ(MSRAnalytics::consentSettingsTCF(), (MSRConsentDictionary{{"ad_storage", Value("granted")}}));
    EXPECT_EQ(MSRAnalytics::persistedConsentSource(), 5);
    EXPECT_FALSE(MSRConsentSettingsUtil::isAdStorageDenied());
}

// An "_dcu" internal event with "_r" = 1 goes out only after defaults are set. It goes out when
// the ad_user_data answer changes and is skipped when the same answer is repeated.
TEST_F(FacadeTest, SetConsentReportsAChangeOfAdUserDataOnlyWhenTheRemoteConfigurationHasDefaults) {
    // Keeps only internal calls, so events and properties from the same setConsent do not affect
    // the count.
    const auto internalCalls = [this] {
        std::vector<testing::FakeEntryPoints::Call> internal;
        for (const auto& call : entryPoints_->calls()) {
            if (call.kind == "internal") {
                internal.push_back(call);
            }
        }
        return internal;
    };
    // No defaults: a change says nothing.
    MSRAnalytics::setConsent({{"ad_user_data", Value("denied")}}, kMSRConsentSettingsKey);
    EXPECT_TRUE(internalCalls().empty());

    // Clears the first-party "denied" set above; otherwise the "denied" set after the defaults
    // would be a repeat and report no change.
    MSRAnalytics::clearConsent();
    MSRConsentSettingsUtil::setDefaultSettings(MSRConsentDictionary{{"ad_user_data", Value("granted")}});
    MSRAnalytics::setConsent({{"ad_user_data", Value("denied")}}, kMSRConsentSettingsKey);
    auto calls = internalCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].origin, "auto");
    EXPECT_EQ(calls[0].name, "_dcu");
    EXPECT_EQ(calls[0].parameters, (decltype(calls[0].parameters){{"_r", Value(std::int64_t{1})}}));

    // The same again is no change.
    MSRAnalytics::setConsent({{"ad_user_data", Value("denied")}}, kMSRConsentSettingsKey);
    EXPECT_EQ(internalCalls().size(), 1u);
    MSRAnalytics::setConsent({{"ad_user_data", Value("granted")}}, kMSRConsentSettingsKey);
    EXPECT_EQ(internalCalls().size(), 2u);
}

// Each ad_personalization answer writes "allow_personalized_ads" as "NO" or "YES"; consent without
// that type writes no property.
TEST_F(FacadeTest, SetConsentWithAdPersonalizationSetsTheUserProperty) {
    const auto properties = [this] {
        std::vector<std::string> values;
        for (const auto& call : entryPoints_->calls()) {
            if (call.kind == "property") {
                // Any other property from setConsent fails here, so this check also proves no
                // other property is written.
                EXPECT_EQ(call.name, "allow_personalized_ads");
                values.push_back(*call.parameters.at("value").asString());
            }
        }
        return values;
    };
    MSRAnalytics::setConsent({{"ad_personalization", Value("denied")}}, kMSRConsentSettingsKey);
    EXPECT_EQ(properties(), (std::vector<std::string>{"NO"}));
    MSRAnalytics::setConsent({{"ad_personalization", Value("granted")}, {"ad_storage", Value("granted")}},
                             kMSRConsentSettingsKey);
    EXPECT_EQ(properties(), (std::vector<std::string>{"NO", "YES"}));
    MSRAnalytics::setConsent({{"ad_storage", Value("denied")}}, kMSRConsentSettingsKey);
    EXPECT_EQ(properties(), (std::vector<std::string>{"NO", "YES"}));
}

// A count of zero or less removes the key; it is not stored as 0. Reading a missing key still
// gives 0.
TEST_F(FacadeTest, ResetRetryCountBelowOneRemovesTheKey) {
    EXPECT_EQ(MSRAnalytics::resetRetryCount(), 0);
    MSRAnalytics::setResetRetryCount(3);
    EXPECT_EQ(MSRAnalytics::resetRetryCount(), 3);
    MSRAnalytics::setResetRetryCount(0);
    EXPECT_EQ(MSRAnalytics::suite().objectForKey(kMSRResetRetryCountKey), std::nullopt);
}

// With the controller's reset failing, a retry count of 1 becomes 2 and logs 25037. The first-open
// flag and the new instance ID stay stored for the next start to retry.
TEST_F(FacadeTest, AFailedResetKeepsEveryKeyForTheNextStart) {
    controller_->resetSucceeds = false;
    start();
    MSRAnalytics::setResetRetryCount(1);
    MSRAnalytics::resetAnalyticsData();
    settle();
    EXPECT_TRUE(contains(codes(), 25037));
    EXPECT_EQ(MSRAnalytics::resetRetryCount(), 2);
    EXPECT_TRUE(MSRAnalytics::needFirstOpenAfterReset());
    EXPECT_EQ(MSRAnalytics::appInstanceIDAfterReset(), identity_->nextRandomID);
}

// A successful reset removes the retry count and the stored instance ID. It keeps the first-open
// flag and sets the load timestamp to one second before the fixture clock's now.
TEST_F(FacadeTest, ASuccessfulResetClearsItsBookkeeping) {
    start();
    MSRAnalytics::resetAnalyticsData();
    settle();
    EXPECT_EQ(MSRAnalytics::suite().objectForKey(kMSRResetRetryCountKey), std::nullopt);
    EXPECT_EQ(MSRAnalytics::appInstanceIDAfterReset(), std::nullopt);
    EXPECT_TRUE(MSRAnalytics::needFirstOpenAfterReset());
    EXPECT_EQ(MSRAnalytics::loadTimestamp(),
              std::chrono::duration<double>(clock_.now().time_since_epoch()).count() - 1.0);
}

// A fresh KitContext with no registration still gets a load timestamp from the system clock, so
// the value must fall between readings taken before and after it.
TEST_F(FacadeTest, TheLoadTimestampIsSetWithoutARegistration) {
    kit::KitContext fresh;
    const double before = platform::secondsSince1970(platform::systemSchedulingClock().now());
    const double loaded = MSRAnalytics::loadTimestamp();
    EXPECT_GE(loaded, before);
    EXPECT_LE(loaded, platform::secondsSince1970(platform::systemSchedulingClock().now()));
}

// With no new random ID, the reset logs 25039 and raises the retry count from 0 to 1. It never
// reaches the controller, whose journal would otherwise hold a "reset…" entry.
TEST_F(FacadeTest, ResetWithoutANewIdentifierStops) {
    identity_->nextRandomID.clear();
    start();
    MSRAnalytics::resetAnalyticsData();
    settle();
    EXPECT_TRUE(contains(codes(), 25039));
    EXPECT_EQ(MSRAnalytics::resetRetryCount(), 1);
    const auto entries = journal_.entries();
    EXPECT_EQ(
        std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.starts_with("reset"); }), 0);
}

// --- Enablement and session

TEST_F(FacadeTest, WhileDeactivatedEnableChangesNothingAndDisableTurnsOff) {
    // A controller created disabled makes the enable call below a no-op in the controller while
    // its persisted state is still written.
    controller_->enabledAtStart = false;
    start(startOptions(true, true));
    MSRAnalytics::setAnalyticsEnabled(true, true);
    settle();
    EXPECT_FALSE(MSRAnalytics::isAnalyticsEnabled());
    EXPECT_EQ(MSRPersistedConfig::sharedInstance()->measurementEnabledState(), 1);  // written first, as ordered
    EXPECT_EQ(journal_.entries(), std::vector<std::string>{"created"});

    MSRAnalytics::setAnalyticsEnabled(false);
    settle();
    EXPECT_FALSE(MSRAnalytics::isAnalyticsEnabled());
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"created", "setEnabled:0"}));
}

TEST_F(FacadeTest, TheConfigurationSwitchIsFollowedAndANonNumberLogged) {
    controller_->enabledAtStart = false;
    const int configuration = 0;
    // The address of configuration is the object the facade listens to; the posts below pass the
    // same pointer, so they are the ones it follows.
    MSRAnalytics::startWithAppID("1:123:ios:ab", "fa", startOptions(), &configuration);
    settle();
    const std::string name(kit::core_texts::kAnalyticsConfigurationSetEnabledNotification);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The notification's payload uses its own name as the key, holding the enabled value.
    center.post(name, &configuration, Value(Value::Dictionary{{name, Value(true)}}));
    settle();
    EXPECT_TRUE(MSRAnalytics::isAnalyticsEnabled());
    codes();
    // A string payload and an empty payload each log 25000 and leave analytics enabled from the
    // earlier true.
    center.post(name, &configuration, Value(Value::Dictionary{{name, Value("yes")}}));
    center.post(name, &configuration, Value());
    settle();
    EXPECT_EQ(codes(), (std::vector<std::int64_t>{25000, 25000}));
    EXPECT_TRUE(MSRAnalytics::isAnalyticsEnabled());
}

TEST_F(FacadeTest, SessionIDBeforeStartAnswersUninitializedOnAPoolThread) {
    // The completion runs on another thread, so its arguments travel back through a promise and
    // are checked on the test thread.
    std::promise<std::tuple<std::int64_t, std::optional<platform::Error>, std::thread::id, bool>> answer;
    MSRAnalytics::sessionIDWithCompletion([&](std::int64_t sessionID, std::optional<platform::Error> error) {
        answer.set_value(
            {sessionID, std::move(error), std::this_thread::get_id(), MSRAnalytics::isCurrentQueueSerialQueue()});
    });
    // Blocks until the completion has run; without it the checks would race the pool thread.
    auto [sessionID, error, thread, onSerialQueue] = answer.get_future().get();
    EXPECT_EQ(sessionID, 0);
    ASSERT_TRUE(error);
    // Before start, the completion gets session ID 0 and error code 13 ("Analytics uninitialized")
    // on a thread that is neither the caller's nor the serial queue.
    EXPECT_EQ(error->code(), 13);
    EXPECT_STREQ(error->what(), "Analytics uninitialized");
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_FALSE(onSerialQueue);

    // A null completion logs 25050 rather than being invoked.
    MSRAnalytics::sessionIDWithCompletion(nullptr);
    EXPECT_TRUE(contains(codes(), 25050));
}

// No transfer outlives the process: the completion runs before the call
// returns, on the caller's thread, once, before the start or after it.
TEST_F(FacadeTest, BackgroundSessionEventsCompleteAtOnce) {
    // Both public entries run through the same checks, each before and after start.
    const std::function<void(std::string_view, const std::function<void()>&)> entries[] = {
        HLOAnalytics::handleEventsForBackgroundURLSession, MSRAnalytics::handleEventsForBackgroundURLSession};
    for (const auto& entry : entries) {
        for (const bool started : {false, true}) {
            if (started) {
                // The second entry starts again, which DoesASecondStartRunsOnlyItsPreChecks shows
                // is harmless.
                start();
            }
            int completions = 0;
            std::thread::id completedOn;
            entry("com.lmu.network.background-upload-1", [&] {
                ++completions;
                completedOn = std::this_thread::get_id();
            });
            EXPECT_EQ(completions, 1);
            EXPECT_EQ(completedOn, std::this_thread::get_id());
        }
    }
}

TEST_F(FacadeTest, TheSerialQueueKnowsItself) {
    EXPECT_FALSE(MSRAnalytics::isCurrentQueueSerialQueue());
    bool inside = false;
    // Runs the block on the serial queue and waits for it, so the flag is set before the check
    // below reads it.
    MSRAnalytics::queue().sync([&] { inside = MSRAnalytics::isCurrentQueueSerialQueue(); });
    EXPECT_TRUE(inside);
}

}  // namespace
}  // namespace kit::measurement
