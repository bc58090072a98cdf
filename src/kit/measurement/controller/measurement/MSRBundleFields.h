#pragma once

#include "kit/measurement/messages/NanoMessage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Plain functions on bundles, shared by the write pipeline, the upload and
// the bundling.
namespace kit::measurement {

class MSRIdentity;
class MSRRemoteConfig;

void MSRFillBundleIdentityFields(MSRPBMeasurementBundle& bundle, std::string_view consentSignals,
                                 bool gateIDFAOnATTMASEnabled, MSRIdentity& identity, bool overwrite);
void MSRFillBundleConsentFields(MSRPBMeasurementBundle& bundle, std::string_view consentDiagnostics,
                                bool adUserDataDenied, const std::optional<MSRPBUserAttribute>& npaAttribute,
                                const MSRRemoteConfig& remoteConfig, bool overwrite);
bool MSRBundleHasFirstOpenEvent(const MSRPBMeasurementBundle& bundle);
bool MSRBundlesHaveCompatibleMetadata(const MSRPBMeasurementBundle& first, const MSRPBMeasurementBundle& second);

// The fields that decide whether two bundles may share a batch, held apart from
// the bundle so that the first one of a batch need not be kept twice.
struct MSRBundleMetadata {
    std::optional<std::string> consentSignals;
    std::optional<std::string> consentDiagnostics;
    std::optional<std::string> corePlatformServices;
    bool dmaRegion = false;
    std::optional<std::int64_t> nonPersonalizedAds;

    bool isCompatibleWith(const MSRBundleMetadata& other) const;
};
MSRBundleMetadata MSRBundleMetadataOf(const MSRPBMeasurementBundle& bundle);
void MSRApplyDataControls(MSRPBMeasurementBundle& bundle, const std::set<std::string, std::less<>>& redactedFields,
                          MSRIdentity& identity);
bool MSRIsAnalyticsStorageDeniedInSignals(std::string_view consentSignals);

}  // namespace kit::measurement
