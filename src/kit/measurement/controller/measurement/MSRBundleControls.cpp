/*
 * Decides whether two measurement bundles may share a batch, and removes or shortens the fields
 * that a redaction set names. Batching is judged on an MSRBundleMetadata snapshot taken from the
 * bundle. The snapshot holds the consent signals, consent diagnostics, core platform services, the
 * DMA-region flag and the integer value of the non-personalized-ads user attribute.
 * MSRApplyDataControls edits the bundle in place. Given a non-empty set, it also writes the
 * redacted names into the bundle in sorted order.
 */
#include "MSRBundleFields.h"

#include "kit/measurement/messages/InternalNames.h"

#include "BundleSlots.h"
#include "EventTexts.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/messages/NanoMessageAccess.h"

#include <algorithm>

// What decides which bundles travel together and which fields they lose.
namespace kit::measurement {

namespace {

namespace bundle = bundle_slots;

// Returns a copy, and an absent array reads as empty, so callers can loop over it without a check.
std::vector<MSRPBUserAttribute> userAttributes(const MSRPBMeasurementBundle& message) {
    return NanoMessageGetArray<MSRPBUserAttribute>(message, bundle::kUserAttributes)
        .value_or(std::vector<MSRPBUserAttribute>{});
}

// The integer value of the bundle's "_npa" attribute; nothing without one.
std::optional<std::int64_t> npaValue(const MSRPBMeasurementBundle& message) {
    // Only the first attribute with the name counts, so a later duplicate is ignored.
    for (const MSRPBUserAttribute& attribute : userAttributes(message)) {
        if (NanoMessageGetString(attribute, bundle_slots::kUserAttributeName) ==
            event_texts::kNonPersonalizedAdsPropertyName) {
            return NanoMessageGetInt64(attribute, bundle_slots::kUserAttributeIntValue);
        }
    }
    return std::nullopt;
}

}  // namespace

// True when any entry in the bundle's event array carries the first-open event name.
bool MSRBundleHasFirstOpenEvent(const MSRPBMeasurementBundle& message) {
    return NanoMessageArrayHasString(message, bundle::kEvents, event_slots::kName, event_texts::kFirstOpenEventName);
}

bool MSRBundlesHaveCompatibleMetadata(const MSRPBMeasurementBundle& first, const MSRPBMeasurementBundle& second) {
    return MSRBundleMetadataOf(first).isCompatibleWith(MSRBundleMetadataOf(second));
}

MSRBundleMetadata MSRBundleMetadataOf(const MSRPBMeasurementBundle& bundle) {
    return {NanoMessageGetString(bundle, bundle::kConsentSignals),
            NanoMessageGetString(bundle, bundle::kConsentDiagnostics),
            NanoMessageGetString(bundle, bundle::kCorePlatformServices), NanoMessageGetBool(bundle, bundle::kDMARegion),
            npaValue(bundle)};
}

bool MSRBundleMetadata::isCompatibleWith(const MSRBundleMetadata& other) const {
    if (consentSignals != other.consentSignals || consentDiagnostics != other.consentDiagnostics ||
        corePlatformServices != other.corePlatformServices || dmaRegion != other.dmaRegion) {
        return false;
    }
    if (!nonPersonalizedAds && !other.nonPersonalizedAds) {
        return true;
    }
    // Example: one side with no attribute and the other with value 0 compare equal, because both
    // fall back to 0. Values 0 and 1 do not compare equal.
    return nonPersonalizedAds.value_or(0) == other.nonPersonalizedAds.value_or(0);
}

void MSRApplyDataControls(MSRPBMeasurementBundle& message, const std::set<std::string, std::less<>>& redactedFields,
                          MSRIdentity& identity) {
    // An empty set returns before anything is touched, so the redacted-fields array is not written
    // either.
    if (redactedFields.empty()) {
        return;
    }
    const auto redacts = [&](std::string_view field) { return redactedFields.contains(field); };
    // When the app instance ID goes, an ephemeral ID takes its place. If the consent signals deny
    // analytics storage, neither ID remains.
    if (redacts("app_instance_id")) {
        NanoMessageClearField(message, bundle::kAppInstanceID);
        // Missing signals become empty text, which the check below never counts as denied.
        const std::string signals = NanoMessageGetString(message, bundle::kConsentSignals).value_or(std::string());
        if (MSRIsAnalyticsStorageDeniedInSignals(signals)) {
            NanoMessageClearField(message, bundle::kEphemeralAppInstanceID);
        } else {
            NanoMessageSetString(message, bundle::kEphemeralAppInstanceID, identity.ephemeralAppInstanceID());
        }
    }
    if (redacts("user_id")) {
        std::vector<MSRPBUserAttribute> attributes = userAttributes(message);
        // remove_if moves the kept attributes to the front and returns the tail to drop. The array
        // is written back only when something was removed.
        const auto removed = std::ranges::remove_if(attributes, [](const MSRPBUserAttribute& attribute) {
            return NanoMessageGetString(attribute, bundle_slots::kUserAttributeName) == internal_names::kUserIDProperty;
        });
        if (!removed.empty()) {
            attributes.erase(removed.begin(), removed.end());
            NanoMessageSetArray(message, bundle::kUserAttributes, attributes);
        }
    }
    // Either name shortens the version to the text before its first dot, so "17.4.1" becomes "17".
    // A version with no dot stays as it is.
    if (redacts("os_version") || redacts("device_info")) {
        if (auto version = NanoMessageGetString(message, bundle::kOSVersion)) {
            if (const auto dot = version->find('.'); dot != std::string::npos) {
                NanoMessageSetString(message, bundle::kOSVersion, std::string_view(*version).substr(0, dot));
            }
        }
    }
    if (redacts("device_model") || redacts("device_info")) {
        NanoMessageClearField(message, bundle::kDeviceModel);
    }
    if (redacts("enhanced_user_id")) {
        NanoMessageClearField(message, bundle::kSessionStitchingToken);
    }
    // Written for any non-empty set, even when none of its names matched a field handled above.
    NanoMessageSetArray(message, bundle::kRedactedFields,
                        std::vector<std::string>(redactedFields.begin(), redactedFields.end()));
}

// Reads the fourth character as the analytics-storage state, where '0', 'D' or 'd' mean denied.
// Signals shorter than four characters never count as denied.
bool MSRIsAnalyticsStorageDeniedInSignals(std::string_view consentSignals) {
    return consentSignals.size() > 3 &&
           (consentSignals[3] == '0' || consentSignals[3] == 'D' || consentSignals[3] == 'd');
}

}  // namespace kit::measurement
