// Which bundles may share a batch and what the data controls take out.

#include "BundlingTestSupport.h"
#include "kit/measurement/controller/measurement/MSRBundleFields.h"

namespace kit::measurement::testing {
namespace {

// Field numbers of the bundle message that the cases set and read; kRedactedFieldsSlot is where
// the data controls record the fields they applied.
constexpr int kOSVersionSlot = 9;
constexpr int kDeviceModelSlot = 10;
constexpr int kAppInstanceIDSlot = 22;
constexpr int kConsentDiagnosticsSlot = 47;
constexpr int kDMARegionSlot = 48;
constexpr int kCorePlatformServicesSlot = 49;
constexpr int kSessionStitchingTokenSlot = 43;
constexpr int kRedactedFieldsSlot = 44;
constexpr int kEphemeralAppInstanceIDSlot = 45;

// Field 1 holds the name, which attributeNames reads back; field 3 holds the integer value.
MSRPBUserAttribute attribute(std::string_view name, std::int64_t value) {
    MSRPBUserAttribute made;
    NanoMessageSetString(made, 1, name);
    NanoMessageSetInt64(made, 3, value);
    return made;
}

// A missing attribute array gives an empty list; an attribute without a name counts as "".
std::vector<std::string> attributeNames(const MSRPBMeasurementBundle& message) {
    std::vector<std::string> names;
    const auto attributes = NanoMessageGetArray<MSRPBUserAttribute>(message, kBundleUserAttributesSlot)
                                .value_or(std::vector<MSRPBUserAttribute>{});
    for (const auto& item : attributes) {
        names.push_back(NanoMessageGetString(item, 1).value_or(""));
    }
    return names;
}

using BundleControlsTest = BundlingTest;

// Each case holds the expected state after the controls run: nullopt means the field was removed,
// and attributes lists the attribute names that remain, in order.
struct ControlCase {
    const char* name;
    std::set<std::string, std::less<>> fields;
    std::string consentSignals;
    std::optional<std::string> appInstanceID;
    bool ephemeralID;
    std::optional<std::string> osVersion;
    std::optional<std::string> deviceModel;
    std::vector<std::string> attributes;
    bool stitchingToken;
};

TEST_F(BundleControlsTest, DataControlsRemoveOrShortenTheNamedFields) {
    const ControlCase cases[] = {
        {"none", {}, "G111", "AIID", false, "14.2.1", "Mac14,2", {"_id", "_npa"}, true},
        {"app instance ID",
         {"app_instance_id"},
         "G111",
         std::nullopt,
         true,
         "14.2.1",
         "Mac14,2",
         {"_id", "_npa"},
         true},
        {"app instance ID, analytics storage denied",
         {"app_instance_id"},
         "G110",
         std::nullopt,
         false,
         "14.2.1",
         "Mac14,2",
         {"_id", "_npa"},
         true},
        {"user ID", {"user_id"}, "G111", "AIID", false, "14.2.1", "Mac14,2", {"_npa"}, true},
        {"OS version", {"os_version"}, "G111", "AIID", false, "14", "Mac14,2", {"_id", "_npa"}, true},
        {"device model", {"device_model"}, "G111", "AIID", false, "14.2.1", std::nullopt, {"_id", "_npa"}, true},
        {"device info", {"device_info"}, "G111", "AIID", false, "14", std::nullopt, {"_id", "_npa"}, true},
        {"enhanced user ID", {"enhanced_user_id"}, "G111", "AIID", false, "14.2.1", "Mac14,2", {"_id", "_npa"}, false},
    };
    // Every case starts from the same fresh message, differing only in its consent signals, so no
    // case sees another's changes.
    for (const ControlCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MSRPBMeasurementBundle message = metadataTemplate(testCase.consentSignals);
        NanoMessageSetString(message, kAppInstanceIDSlot, "AIID");
        NanoMessageSetString(message, kOSVersionSlot, "14.2.1");
        NanoMessageSetString(message, kDeviceModelSlot, "Mac14,2");
        NanoMessageSetString(message, kSessionStitchingTokenSlot, "token");
        NanoMessageSetArray(message, kBundleUserAttributesSlot,
                            std::vector<MSRPBUserAttribute>{attribute("_id", 1), attribute("_npa", 0)});

        // Runs the controls in place on the message, with the controller's identity as the third
        // argument.
        MSRApplyDataControls(message, testCase.fields, *controller().identity());

        EXPECT_EQ(NanoMessageGetString(message, kAppInstanceIDSlot), testCase.appInstanceID);
        // An ephemeral ID of 32 characters is expected only when app_instance_id is removed under
        // "G111". Under "G110" the app instance ID is removed and no ephemeral ID is added.
        EXPECT_EQ(NanoMessageGetString(message, kEphemeralAppInstanceIDSlot).value_or("").size(),
                  testCase.ephemeralID ? 32U : 0U);
        // os_version cuts "14.2.1" to "14". device_info both cuts the OS version and removes the
        // device model.
        EXPECT_EQ(NanoMessageGetString(message, kOSVersionSlot), testCase.osVersion);
        EXPECT_EQ(NanoMessageGetString(message, kDeviceModelSlot), testCase.deviceModel);
        // user_id drops the "_id" attribute and keeps "_npa".
        EXPECT_EQ(attributeNames(message), testCase.attributes);
        // Only enhanced_user_id removes the session stitching token.
        EXPECT_EQ(NanoMessageHasField(message, kSessionStitchingTokenSlot), testCase.stitchingToken);
        // The redacted list equals the requested names in the set's sorted order; with no fields
        // requested, it is expected empty.
        EXPECT_EQ(NanoMessageGetArray<std::string>(message, kRedactedFieldsSlot).value_or(std::vector<std::string>{}),
                  std::vector<std::string>(testCase.fields.begin(), testCase.fields.end()));
    }
}

struct CompatibilityCase {
    const char* name;
    std::function<void(MSRPBMeasurementBundle&)> change;
    bool compatible;
};

// Each case copies one bundle, changes a single piece of consent metadata, and checks whether the
// two may still share a batch.
TEST(BundleCompatibility, BundlesShareABatchOnlyWithEqualConsentMetadata) {
    const CompatibilityCase cases[] = {
        {"same", [](MSRPBMeasurementBundle&) {}, true},
        {"consent signals",
         [](MSRPBMeasurementBundle& m) { NanoMessageSetString(m, kBundleConsentSignalsSlot, "G100"); }, false},
        {"consent signals missing",
         [](MSRPBMeasurementBundle& m) { NanoMessageClearField(m, kBundleConsentSignalsSlot); }, false},
        {"diagnostics", [](MSRPBMeasurementBundle& m) { NanoMessageSetString(m, kConsentDiagnosticsSlot, "19"); },
         false},
        {"core platform services",
         [](MSRPBMeasurementBundle& m) { NanoMessageSetString(m, kCorePlatformServicesSlot, "-"); }, false},
        {"DMA region", [](MSRPBMeasurementBundle& m) { NanoMessageSetBool(m, kDMARegionSlot, true); }, false},
        {"\"_npa\" value",
         [](MSRPBMeasurementBundle& m) {
             NanoMessageSetArray(m, kBundleUserAttributesSlot, std::vector<MSRPBUserAttribute>{attribute("_npa", 1)});
         },
         false},
        {"\"_npa\" 0 against none",
         [](MSRPBMeasurementBundle& m) {
             // A "_npa" of 0 matches a bundle with no "_npa" at all, while a value of 1 makes the
             // bundles incompatible.
             NanoMessageSetArray(m, kBundleUserAttributesSlot, std::vector<MSRPBUserAttribute>{attribute("_npa", 0)});
         },
         true},
    };
    for (const CompatibilityCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MSRPBMeasurementBundle first;
        NanoMessageSetString(first, kBundleConsentSignalsSlot, "G111");
        NanoMessageSetString(first, kConsentDiagnosticsSlot, "11");
        // The copy starts equal, so each case differs from the first bundle in only its one
        // change.
        MSRPBMeasurementBundle second = first;
        testCase.change(second);
        EXPECT_EQ(MSRBundlesHaveCompatibleMetadata(first, second), testCase.compatible);
        // Checked in both orders, so the comparison must be symmetric.
        EXPECT_EQ(MSRBundlesHaveCompatibleMetadata(second, first), testCase.compatible);
    }
}

TEST(BundleCompatibility, FirstOpenAndAnalyticsStorageDenial) {
    MSRPBMeasurementBundle message;
    MSRPBEvent event;
    NanoMessageSetString(event, 1, "_s");
    NanoMessageSetArray(message, kBundleEventsSlot, std::vector<MSRPBEvent>{event});
    EXPECT_FALSE(MSRBundleHasFirstOpenEvent(message));
    NanoMessageSetString(event, 1, "_f");
    // A default event sits ahead of "_f", so the search must look past the first event.
    NanoMessageSetArray(message, kBundleEventsSlot, std::vector<MSRPBEvent>{MSRPBEvent(), event});
    EXPECT_TRUE(MSRBundleHasFirstOpenEvent(message));

    // Texts ending in 0, D or d count as denied; "G111", the three-character "G11", the empty text
    // and "G1G1" do not.
    const std::pair<std::string_view, bool> signals[] = {
        {"G110", true}, {"G11D", true}, {"G11d", true}, {"G111", false}, {"G11", false}, {"", false}, {"G1G1", false}};
    for (const auto& [text, denied] : signals) {
        EXPECT_EQ(MSRIsAnalyticsStorageDeniedInSignals(text), denied) << text;
    }
}

}  // namespace
}  // namespace kit::measurement::testing
