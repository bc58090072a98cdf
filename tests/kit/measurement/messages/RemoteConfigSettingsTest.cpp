// The settings table: every setting's default, bounds and unit, read through
// its getter, whatever the locale.

#include "RemoteSettingCases.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include <clocale>
#include <functional>
#include <string>

namespace kit::measurement::testing {
namespace {

// The configuration text that means `value` in the setting's own unit.
std::string textFor(const SettingCase& setting, std::int64_t value) {
    // Seconds settings are written in milliseconds, so a value of 15 for Kind::seconds or
    // Kind::secondsWhole becomes the text "15000"; every other kind is written as is.
    const bool inMilliseconds = setting.kind == Kind::seconds || setting.kind == Kind::secondsWhole;
    return std::to_string(inMilliseconds ? value * 1000 : value);
}

// The fixture relies on each parse replacing the settings of the one before, so every answer sees
// only the key it was given.
class RemoteSettingsTest : public RemoteConfigTest {
protected:
    // What the getter answers after a parse of `text` alone under the key.
    double answer(const SettingCase& setting, const std::optional<std::string>& text) {
        std::vector<std::pair<std::string, std::string>> settings;
        if (text) {
            settings.emplace_back(setting.key, *text);
        }
        // With no text the config carries no entry for the key at all, which is how the absent
        // case reaches the default.
        remote->parseRemoteConfigFromMeasurementConfig(settingsConfig(settings));
        return setting.getter(*remote);
    }

    // For each setting case: absent answers the default, the exact min and max are kept, one unit
    // past either bound answers the default, and every garbage text answers the default.
    void checkEverySetting() {
        const std::vector<std::string> garbage{
            "",    "abc",   "1,000", "1 000", " 5",   "5 ",    "1e3",
            "+",   "-",     "1.",    ".5",    "0x10", "12abc", "99999999999999999999",
            "--1", "1.2.3", "1_000"};
        for (const SettingCase& setting : settingCases()) {
            SCOPED_TRACE(setting.key);
            const auto defaultValue = static_cast<double>(setting.defaultValue);
            const bool inMilliseconds = setting.kind == Kind::seconds || setting.kind == Kind::secondsWhole;

            EXPECT_EQ(answer(setting, std::nullopt), defaultValue) << "absent";
            EXPECT_EQ(answer(setting, textFor(setting, setting.minValue)), setting.minValue) << "min";
            EXPECT_EQ(answer(setting, textFor(setting, setting.maxValue)), setting.maxValue) << "max";
            // Below the min is one millisecond under it for seconds kinds. Above the max is a
            // whole second over it, since a fraction of a second over the max would be truncated
            // back to the max (see the check at 674).
            const std::string belowMin =
                inMilliseconds ? std::to_string(setting.minValue * 1000 - 1) : std::to_string(setting.minValue - 1);
            const std::string aboveMax =
                inMilliseconds ? std::to_string(setting.maxValue * 1000 + 1000) : std::to_string(setting.maxValue + 1);
            EXPECT_EQ(answer(setting, belowMin), defaultValue) << "below min: " << belowMin;
            EXPECT_EQ(answer(setting, aboveMax), defaultValue) << "above max: " << aboveMax;
            for (const std::string& text : garbage) {
                EXPECT_EQ(answer(setting, text), defaultValue) << "garbage: '" << text << "'";
            }
            // Boolean settings have no fractional or signed-zero cases to check.
            if (setting.kind == Kind::boolean) {
                continue;
            }
            // A fraction within the bounds is truncated; just above the max
            // it is out of bounds and answers the default, never the max.
            if (inMilliseconds) {
                // With min 15 and max 3600, middle is 1807. The text "1807500.9" is 1807.5 s for
                // Kind::seconds, and truncated to 1807 for Kind::secondsWhole.
                const std::int64_t middle = (setting.minValue + setting.maxValue) / 2;
                const double expected = setting.kind == Kind::secondsWhole ? static_cast<double>(middle) : middle + 0.5;
                EXPECT_EQ(answer(setting, std::to_string(middle * 1000 + 500) + ".9"), expected) << "ms to s";
                // maxValue*1000 + 0.5 ms truncates to exactly maxValue*1000 ms, so it stays in
                // bounds and answers the max.
                EXPECT_EQ(answer(setting, std::to_string(setting.maxValue * 1000) + ".5"), setting.maxValue);
            } else {
                // Toward zero: -899.75 gives -899.
                const std::int64_t base = setting.minValue < 0 ? setting.minValue + 1 : setting.minValue;
                EXPECT_EQ(answer(setting, std::to_string(base) + ".75"), base) << "fraction";
                // Skipped when min equals max, since max - 1 would then fall below the min.
                if (setting.maxValue > setting.minValue) {
                    EXPECT_EQ(answer(setting, std::to_string(setting.maxValue - 1) + ".5"), setting.maxValue - 1);
                }
                EXPECT_EQ(answer(setting, std::to_string(setting.maxValue) + ".5"), defaultValue) << "over max";
            }
            // Signed zeros are checked only where 0 lies within the bounds.
            if (setting.minValue <= 0 && setting.maxValue >= 0) {
                EXPECT_EQ(answer(setting, "+0"), 0.0);
                EXPECT_EQ(answer(setting, "-0"), 0.0);
            }
        }
    }

    // The remote is built with no manager, so it has no experiment client. Draining the monitor
    // leaves later line counts, such as the four at 776, starting from empty.
    void SetUp() override {
        RemoteConfigTest::SetUp();
        remote = MSRRemoteConfig::initWithAppID("1:42:test", nullptr, std::nullopt, nullptr, nullptr);
        monitor->drain();
    }

    std::shared_ptr<MSRRemoteConfig> remote;
};

TEST_F(RemoteSettingsTest, EverySettingAnswersItsDefaultBoundsAndUnit) { checkEverySetting(); }

TEST_F(RemoteSettingsTest, AnotherLocaleChangesNothing) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied at once, because the pointer setlocale returns can be overwritten by the
    // next setlocale call.
    const std::string saved = previous != nullptr ? previous : "C";
    // ./dev setup installs every locale; one missing is a fault of the machine, not a pass.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    checkEverySetting();
    EXPECT_EQ(answer(settingCases()[1], "1.5"), 1.0);  // not fifteen
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(RemoteSettingsTest, SpecifiedEdgeCases) {
    // 5000 ms is 5 s, below the upload interval's minimum of 15.
    remote->parseRemoteConfigFromMeasurementConfig(settingsConfig({{"measurement.upload.interval", "5000"}}));
    // 5000 ms is 5 s, under the minimum of 15, so the getter answers the default of 3600.
    EXPECT_EQ(remote->uploadingInterval(), 3600.0);

    remote->parseRemoteConfigFromMeasurementConfig(
        settingsConfig({{"measurement.upload.max_public_event_params", "150"}}));
    // 150 is refused and the getter answers 100, while 30 is within bounds and is kept.
    EXPECT_EQ(remote->maxPublicEventParams(), 100);
    remote->parseRemoteConfigFromMeasurementConfig(
        settingsConfig({{"measurement.upload.max_public_event_params", "30"}}));
    EXPECT_EQ(remote->maxPublicEventParams(), 30);

    remote->parseRemoteConfigFromMeasurementConfig(settingsConfig({{"measurement.upload.blacklist_public", "2"}}));
    // "2" is not taken as a boolean, so the getter answers false.
    EXPECT_FALSE(remote->blocklistPublic());

    // Read once, a setting keeps its number until the next parse, whatever
    // bounds a later read gives.
    remote->parseRemoteConfigFromMeasurementConfig(settingsConfig({{"measurement.audience.max_count", "400"}}));
    EXPECT_EQ(remote->maxAudienceCount(), 400);
    // The cached 400 comes back even though the bounds passed here, 1 to 10, would refuse it.
    EXPECT_EQ(remote->intValueFromCacheWithKey("measurement.audience.max_count", 1, 10, 0), 400);

    // The PSM values are taken as they are.
    MSRPBMeasurementConfig psm = settingsConfig({{"measurement.psm_prefix_email", "8"}});
    MSRPBPsmSetting psmSetting;
    NanoMessageSetInt32(psmSetting, 0, 30);
    NanoMessageSetMessage(psm, 13, psmSetting);
    remote->parseRemoteConfigFromMeasurementConfig(psm);
    EXPECT_EQ(remote->hashPrefixBitLengthEmail(), 30);
    EXPECT_EQ(remote->hashPrefixBitLengthPhone(), 11);

    remote->parseRemoteConfigFromMeasurementConfig(settingsConfig({}));
    EXPECT_EQ(remote->maxInternalEventParameterValueLength(), 500);
    remote->parseRemoteConfigFromMeasurementConfig(
        settingsConfig({{"measurement.upload.max_event_parameter_value_length", "100"}}));
    // With no setting the getter answers 500; a setting of 100 yields 256.
    EXPECT_EQ(remote->maxInternalEventParameterValueLength(), 256);
}

TEST_F(RemoteSettingsTest, GettersWithMoreThanTheLookup) {
    remote->parseRemoteConfigFromMeasurementConfig(settingsConfig({{"measurement.psm_start_count", "4"}}));
    EXPECT_EQ(remote->maxPSMStartCount(), 4);
    MSRControllerFacts debug;
    debug.isDebugModeEnabled = [] { return true; };
    installControllerFacts(debug);
    // The same cached 4 answers 10 once the installed controller facts report debug mode.
    EXPECT_EQ(remote->maxPSMStartCount(), 10);

    // The experiment flag wins over the setting when the client has one.
    auto withClient = MSRRemoteConfig::initWithAppID("1:42:test", nullptr, std::nullopt, nullptr, manager);
    withClient->parseRemoteConfigFromMeasurementConfig(
        settingsConfig({{"measurement.session_stitching_token_enabled", "1"}}));
    EXPECT_TRUE(withClient->sessionStitchingTokenFeatureEnabled());
    manager->client->flags.emplace("session_stitching_token_feature_enabled", platform::Value(false));
    EXPECT_FALSE(withClient->sessionStitchingTokenFeatureEnabled());

    manager->ids = {5, 9};
    EXPECT_EQ(withClient->experimentIDs(), (std::vector<std::int64_t>{5, 9}));
    // `remote` has no manager, so it answers no experiment IDs at all.
    EXPECT_FALSE(remote->experimentIDs());
}

TEST_F(RemoteSettingsTest, ReadPrimitivesRefuseEmptyKeysAndValues) {
    // An empty key answers 0 and logs; a missing value or an empty key makes cacheValue answer
    // false.
    EXPECT_EQ(remote->intValueFromCacheWithKey("", 5, 10, 0), 0);
    EXPECT_FALSE(remote->cacheValue(std::nullopt, "measurement.x"));
    EXPECT_FALSE(remote->cacheValue(platform::Value(std::int64_t{1}), ""));
    remote->cacheValue(platform::Value::Array{}, "measurement.audience.max_count");
    EXPECT_EQ(remote->maxAudienceCount(), 100);
    // One monitor line per refused call, in call order: the empty key (29020, level 7), the
    // missing value and the empty key (29019, level 5 for the first), and the array value (29018,
    // level 2, one context).
    const auto lines = monitor->drain();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].code, 29020u);
    EXPECT_EQ(lines[0].level, 7);
    EXPECT_EQ(lines[1].code, 29019u);
    EXPECT_EQ(lines[1].level, 5);
    EXPECT_EQ(lines[2].code, 29019u);
    EXPECT_EQ(lines[3].code, 29018u);
    EXPECT_EQ(lines[3].level, 2);
    EXPECT_EQ(lines[3].contexts, 1u);
}

}  // namespace
}  // namespace kit::measurement::testing
