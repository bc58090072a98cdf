/*
 * A stub config store for measurement tests: every update reports success, yet queries return an
 * empty configuration and no last-update timestamp, so the code under test never finds a stored
 * configuration.
 */
#pragma once

#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/MSRRemoteConfigStore.h"

#include <optional>

namespace kit::measurement::testing {

// Takes every configuration and holds none: a configuration counts only
// once stored.
class AcceptingConfigStore final : public MSRRemoteConfigStore {
public:
    platform::Expected<void> updateRemoteConfig(const MSRPBMeasurementConfig&) override { return {}; }
    platform::Expected<std::optional<MSRPBMeasurementConfig>> queryMeasurementConfigWithError() override {
        return std::optional<MSRPBMeasurementConfig>();
    }
    platform::Expected<std::optional<double>> lastRemoteConfigUpdateTimestamp() override {
        return std::optional<double>();
    }
};

}  // namespace kit::measurement::testing
