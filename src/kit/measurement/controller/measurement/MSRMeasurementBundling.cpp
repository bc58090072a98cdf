/*
 * Builds a new bundler over the controller's clock, random source, persisted configuration and
 * component getters, and hands it to the caller without storing it.
 */
#include "kit/measurement/controller/MSRMeasurement.h"

#include "MSRLifecycleReports.h"
#include "MSRMeasurementBundler.h"
#include "MSRMeasurementUploader.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "platform/Random.h"

#include <memory>
#include <utility>

// The controller's side of bundling and sampling: it makes the bundler over
// its components.
namespace kit::measurement {

std::unique_ptr<MSRMeasurementBundler> MSRMeasurement::makeBundler() {
    // The random source is the environment's when one was injected, else the platform's system
    // source. Each getter reads its member when called, and a queued bundle sets the uploader's
    // suspended-upload timestamp to 0.
    return std::make_unique<MSRMeasurementBundler>(MSRBundlerCollaborators{
        .clock = *clock_,
        .random = environment_.random != nullptr ? *environment_.random : platform::systemRandom(),
        .persistedConfig = persistedConfig_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfig_.get(); },
        .audience = [this] { return audience_.get(); },
        .identity = [this] { return identity_.get(); },
        .storeUserProperty =
            [this](const MSRUserAttribute& attribute) { return storeUserPropertyOnWorkerQueue(attribute); },
        .applyPendingNPAUserProperty = [this] { lifecycleReports_->applyPendingNPAUserProperty(); },
        .bundleQueued = [this] { uploader_->setSuspendedUploadTimestamp(0); },
    });
}

}  // namespace kit::measurement
