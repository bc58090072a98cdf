#include "kit/measurement/controller/MSRMeasurement.h"

#include "MSREventWritePipeline.h"
#include "MSRLifecycleReports.h"
#include "MSROnDeviceConversion.h"
#include "MSRMeasurementUploader.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/support/MSRScheduler.h"

// The controller's operations that its concern objects carry out: each
// forwards to the object that owns the concern's state.
namespace kit::measurement {

std::unique_ptr<MSRLifecycleReports> MSRMeasurement::makeLifecycleReports() {
    return std::make_unique<MSRLifecycleReports>(MSRLifecycleReportsCollaborators{
        .clock = *clock_,
        .persistedConfig = persistedConfig_,
        .appVersion = environment_.appVersion,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfigOrDefault(); },
        .identity = [this] { return identity(); },
        .sessionReporter = [this] { return sessionReporter(); },
        .deepLinks = [this] { return deepLinks_; },
        .initTimestamp = [this] { return initTimestamp_; },
        .previousLMPAppID = [this] { return previousLMPAppID_; },
        .storedFirstOpenCount = [this] { return storedFirstOpenCount(); },
        .setPreviousFirstOpenCount =
            [this](const std::optional<std::string>& count) { setPreviousFirstOpenCount(count); },
        .setUserAttribute = [this](const MSRUserAttribute& attribute) { setUserAttributeOnWorkerQueue(attribute); },
        .shouldDisableAdPersonalization = [this] { return shouldDisableAdPersonalization(); },
        .handleInternalEvent =
            [this](const MSREvent& event) { writePipeline_->handleInternalEventOnWorkerQueue(event); },
    });
}

std::unique_ptr<MSROnDeviceConversion> MSRMeasurement::makeOnDeviceConversion() {
    return std::make_unique<MSROnDeviceConversion>(MSROnDeviceConversionCollaborators{
        .clock = *clock_,
        .scheduler = *scheduler_,
        .persistedConfig = persistedConfig_,
        .network = network_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfigInstance(); },
        .identity = [this] { return identity(); },
        .initTimestamp = [this] { return initTimestamp_; },
        .isFromAppStore = environment_.isFromAppStore,
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .isNetworkReadyForRequest = [this] { return uploader_->isNetworkReadyForRequest(); },
        .setIsNetworkRequestPending = [this](bool pending) { uploader_->setIsNetworkRequestPending(pending); },
        .updateSchedule = [this] { uploader_->updateSchedule(); },
        .setUserAttribute = [this](const MSRUserAttribute& attribute) { setUserAttributeOnWorkerQueue(attribute); },
        .writeEvent = [this](const MSREvent& event) { writePipeline_->writeEventOnWorkerQueue(event); },
    });
}

// --- Event write pipeline

std::unique_ptr<MSREventWritePipeline> MSRMeasurement::makeWritePipeline(
    std::optional<std::vector<std::string>> safelistedEvents) {
    return std::make_unique<MSREventWritePipeline>(MSREventWritePipelineCollaborators{
        .clock = *clock_,
        .scheduler = *scheduler_,
        .persistedConfig = persistedConfig_,
        .safelistedEvents = std::move(safelistedEvents),
        .isFromAppStore = environment_.isFromAppStore,
        .isEnabled = [this] { return isEnabled(); },
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfigInstance(); },
        .identity = [this] { return identity(); },
        .sessionReporter = [this] { return sessionReporter(); },
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .storedFirstOpenCount = [this] { return storedFirstOpenCount(); },
        .setPreviousFirstOpenCount =
            [this](const std::optional<std::string>& count) { setPreviousFirstOpenCount(count); },
        .updateSchedule = [this] { uploader_->updateSchedule(); },
        .reportSessionStart =
            [this](double timestamp, bool appInBackground) {
                lifecycleReports_->reportSessionStartOnWorkerQueueWithTimestamp(timestamp, appInBackground);
            },
        .backfillSessionID = [this](std::int64_t sessionID,
                                    std::int64_t sessionNumber) { backfillSessionID(sessionID, sessionNumber); },
        .hasUserPropertyUserID = [this] { return hasUserPropertyUserIDOnWorkerQueue(); },
        .setLastAdvertisingIDResetUserProperty = [this] { setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); },
    });
}

void MSRMeasurement::handleInternalEventOnWorkerQueue(const MSREvent& event) {
    writePipeline_->handleInternalEventOnWorkerQueue(event);
}

// --- Sessions

void MSRMeasurement::setSessionTimeoutInterval(double seconds) {
    scheduleWeakBlock("MSRMeasurement:1554", [seconds](MSRMeasurement& self) {
        if (self.sessionReporter_ != nullptr) {
            self.sessionReporter_->setTimeoutSessionInterval(seconds);
        }
    });
}

}  // namespace kit::measurement
