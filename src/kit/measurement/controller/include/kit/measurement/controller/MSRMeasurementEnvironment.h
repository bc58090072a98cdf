#pragma once

#include "kit/core/network/Network.h"
#include "platform/Value.h"
#include "platform/concurrency/Timers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class RandomSource;
}

namespace kit::measurement {

class MSRConsentSink;
class MSREManager;
class MSRPersistedConfig;

// What the controller is made with. Every field has a product default;
// tests replace what they need.
struct MSRMeasurementEnvironment {
    // Wall time, uptime and timers (the upload alarm, retries). Must
    // outlive the controller. Null: the system clock.
    platform::SchedulingClock* clock = nullptr;
    // Null: the process-wide persisted settings.
    std::shared_ptr<MSRPersistedConfig> persistedConfig;
    // The HTTP client. Unset: made over the collection host of the
    // endpoints resource, none when it names no host.
    std::optional<std::shared_ptr<LMUNetwork>> network;
    // Null: the shared experiment manager.
    std::shared_ptr<MSREManager> experimentManager;
    // File name of the store in the measurement directory.
    std::string databaseName = "lumen-measurement.sql";
    // Sampling rolls. Null: the system's random words.
    platform::RandomSource* random = nullptr;
    // Whether the application came from the App Store; never on Linux.
    std::function<bool()> isFromAppStore;
    // Where transparency-and-consent data hands its consent. Null: the
    // facade's set-consent call.
    std::shared_ptr<MSRConsentSink> consentSink;
    // The running version that isVersionSameAsOriginalVersion compares.
    // Unset: the identity's application version.
    std::optional<std::string> appVersion;
    // The Info.plist dictionary. None: the main bundle's.
    std::optional<platform::Value> infoDictionary;
};

}  // namespace kit::measurement
