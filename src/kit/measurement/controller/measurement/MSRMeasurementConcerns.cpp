/*
 * Wires the controller's eight concern objects to one another and to the shared clock, scheduler,
 * persisted configuration and network, then forwards facade calls to them. Each concern gets its
 * collaborators as lambdas over this, so it reaches the database, remote config, identity or
 * another concern only through the controller's current member. A member replaced later, such as
 * the session reporter after a wipe, is therefore seen by every concern that asks for it. Lifetime
 * getters give the concerns a weak reference to the controller rather than ownership. Most facade
 * methods here forward directly; setUserData and setSessionTimeoutInterval schedule a block first.
 */
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/MSRAnalytics.h"

#include "FirstOpenCount.h"
#include "MSRConfigurationFetch.h"
#include "MSREventEntry.h"
#include "MSREventWritePipeline.h"
#include "MSRLifecycleReports.h"
#include "MSRMeasurementBundler.h"
#include "MSROnDeviceConversion.h"
#include "MSRMeasurementUploader.h"
#include "MSRUserProperties.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "platform/Random.h"

// The concern objects over the controller's components, and the facade's
// calls that they carry out.
namespace kit::measurement {

// Creates the concerns in a fixed order, uploader first and configuration fetch last. Each lambda
// dereferences its member only when called, so a concern may name one created below it, as the
// uploader does with bundler_ and configurationFetch_. A call through such a lambda before the
// later member is assigned would dereference an empty pointer. safelistedEvents is moved into the
// write pipeline, so the argument is consumed here.
void MSRMeasurement::makeConcerns(std::optional<std::vector<std::string>> safelistedEvents) {
    // The uploader asks the bundler for raw-event bundles and whether its last run hit the time
    // bound, can start a remote-config fetch and TCF consent application, and checks on-device
    // conversion for a postponed PSM request. uploadsClosed reads a process-wide flag from
    // MSRAnalytics, not controller state.
    uploader_ = std::make_unique<MSRMeasurementUploader>(MSRUploaderCollaborators{
        .clock = *clock_,
        .scheduler = *scheduler_,
        .persistedConfig = persistedConfig_,
        .network = network_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfig_.get(); },
        .identity = [this] { return identity_.get(); },
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .workerQueue = [this] { return workerQueueExecutor(); },
        .observeReachability = [this](bool observe) { setReachabilityDelegateToSelf(observe); },
        .bundleRawEvents = [this] { return bundler_->bundleRawEvents(); },
        .bundlingReachedTimeBound = [this] { return bundler_->lastRunReachedTimeBound(); },
        .fetchRemoteConfig = [this] { configurationFetch_->fetchRemoteConfig(); },
        .applyTCFConsent = [this] { tcfClientSetConsentFromData(); },
        .isPSMRequestPostponed = [this] { return onDeviceConversion_->isPSMRequestPostponed(); },
        .retrievePostponedPSMResponse = [this] { onDeviceConversion_->retrievePostponedPSMResponseOnWorkerQueue(); },
        .uploadsClosed = [] { return MSRAnalytics::uploadsClosedForTermination(); },
    });
    // Same collaborators as makeBundler uses, except that a stored user property goes straight to
    // userProperties_ rather than through the controller's own storeUserPropertyOnWorkerQueue.
    bundler_ = std::make_unique<MSRMeasurementBundler>(MSRBundlerCollaborators{
        .clock = *clock_,
        .random = environment_.random != nullptr ? *environment_.random : platform::systemRandom(),
        .persistedConfig = persistedConfig_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfig_.get(); },
        .audience = [this] { return audience_.get(); },
        .identity = [this] { return identity_.get(); },
        .storeUserProperty =
            [this](const MSRUserAttribute& attribute) {
                return userProperties_->storeUserPropertyOnWorkerQueue(attribute);
            },
        .applyPendingNPAUserProperty = [this] { lifecycleReports_->applyPendingNPAUserProperty(); },
        .bundleQueued = [this] { uploader_->setSuspendedUploadTimestamp(0); },
    });
    // isEnabled() is asked on each call rather than captured as a flag. Remote config, identity
    // and the session reporter come through the controller's accessors, unlike the uploader's raw
    // member getters. The pipeline can call back into the uploader to reschedule, into lifecycle
    // reports for a session start, and into the event entry to backfill session IDs.
    writePipeline_ = std::make_unique<MSREventWritePipeline>(MSREventWritePipelineCollaborators{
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
        .storedFirstOpenCount = [this] { return storedFirstOpenCount(*persistedConfig_); },
        .setPreviousFirstOpenCount =
            [this](const std::optional<std::string>& count) { setPreviousFirstOpenCount(*persistedConfig_, count); },
        .updateSchedule = [this] { uploader_->updateSchedule(); },
        .reportSessionStart =
            [this](double timestamp, bool appInBackground) {
                // Passes the timestamp and background flag the pipeline supplies straight to the
                // lifecycle reports' session-start report.
                lifecycleReports_->reportSessionStartOnWorkerQueueWithTimestamp(timestamp, appInBackground);
            },
        .backfillSessionID =
            [this](std::int64_t sessionID, std::int64_t sessionNumber) {
                // Session ID and number go to the event entry's backfillSessionID.
                eventEntry_->backfillSessionID(sessionID, sessionNumber);
            },
        .hasUserPropertyUserID = [this] { return userProperties_->hasUserPropertyUserIDOnWorkerQueue(); },
        .setLastAdvertisingIDResetUserProperty =
            [this] { userProperties_->setLastAdvertisingIDResetUserPropertyOnWorkerQueue(); },
    });
    // Deep links, init timestamp and previous LMP app ID are read through getters. The values a
    // reset changes (initTimestamp_, previousLMPAppID_) are therefore read fresh on each call.
    // Internal events go back into the write pipeline, and user attributes into the
    // user-properties concern.
    lifecycleReports_ = std::make_unique<MSRLifecycleReports>(MSRLifecycleReportsCollaborators{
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
        .storedFirstOpenCount = [this] { return storedFirstOpenCount(*persistedConfig_); },
        .setPreviousFirstOpenCount =
            [this](const std::optional<std::string>& count) { setPreviousFirstOpenCount(*persistedConfig_, count); },
        .setUserAttribute =
            [this](const MSRUserAttribute& attribute) { userProperties_->setUserAttributeOnWorkerQueue(attribute); },
        .shouldDisableAdPersonalization = [this] { return userProperties_->shouldDisableAdPersonalization(); },
        .handleInternalEvent =
            [this](const MSREvent& event) { writePipeline_->handleInternalEventOnWorkerQueue(event); },
    });
    // On-device conversion shares the uploader's network gate: it checks readiness, marks a
    // request pending or not, and reschedules uploads. Its events go through the write pipeline.
    onDeviceConversion_ = std::make_unique<MSROnDeviceConversion>(MSROnDeviceConversionCollaborators{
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
        .setUserAttribute =
            [this](const MSRUserAttribute& attribute) { userProperties_->setUserAttributeOnWorkerQueue(attribute); },
        .writeEvent = [this](const MSREvent& event) { writePipeline_->writeEventOnWorkerQueue(event); },
    });
    // The event entry is given no clock; its events go to the write pipeline's
    // handleEventOnWorkerQueue.
    eventEntry_ = std::make_unique<MSREventEntry>(MSREventEntryCollaborators{
        .scheduler = *scheduler_,
        .persistedConfig = persistedConfig_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfigOrDefault(); },
        .initTimestamp = [this] { return initTimestamp_; },
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .handleEvent = [this](const MSREvent& event) { writePipeline_->handleEventOnWorkerQueue(event); },
    });
    // The explicit reference return type keeps the info dictionary from being copied, since a
    // deduced lambda return type would be a Value by value. NPA values and the ad-personalization
    // plist flag are passed on to the lifecycle reports.
    userProperties_ = std::make_unique<MSRUserProperties>(MSRUserPropertiesCollaborators{
        .clock = *clock_,
        .scheduler = *scheduler_,
        .persistedConfig = persistedConfig_,
        .infoDictionary = [this]() -> const platform::Value& { return infoDictionary(); },
        .isEnabled = [this] { return isEnabled(); },
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfigInstance(); },
        .identity = [this] { return identity(); },
        .sessionReporter = [this] { return sessionReporter(); },
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .updateAdPersonalizationConsentFromNPAValue =
            [this](const std::optional<MSRValue>& npaValue) {
                lifecycleReports_->updateAdPersonalizationConsentFromNPAValue(npaValue);
            },
        .noteAdPersonalizationPlistFlag = [this] { lifecycleReports_->noteAdPersonalizationPlistFlag(); },
    });
    // The uploader is handed out by reference through a getter, so it too is read at call time.
    // updateConsentFromSettings runs the lifecycle reports' consent update from the remote config.
    configurationFetch_ = std::make_unique<MSRConfigurationFetch>(MSRConfigurationFetchCollaborators{
        .clock = *clock_,
        .persistedConfig = persistedConfig_,
        .network = network_,
        .database = [this] { return database_.get(); },
        .remoteConfig = [this] { return remoteConfig_.get(); },
        .audience = [this] { return audience_.get(); },
        .tcfClient = [this] { return tcfClient_; },
        .deepLinks = [this] { return deepLinks_; },
        .lifetime = [this] { return std::weak_ptr<void>(weak_from_this()); },
        .workerQueue = [this] { return workerQueueExecutor(); },
        .uploader = [this]() -> MSRMeasurementUploader& { return *uploader_; },
        .updateConsentFromSettings = [this] { lifecycleReports_->updateConsentSettingsUtilWithRemoteConfig(); },
    });
}

// --- Event entry

void MSRMeasurement::logEventWithOrigin(const MSREventRequest& request) { eventEntry_->logEventWithOrigin(request); }

// Both event-entry calls forward unchanged to eventEntry_.
void MSRMeasurement::setDefaultEventParameters(const std::optional<platform::Value::Dictionary>& parameters) {
    eventEntry_->setDefaultEventParameters(parameters);
}

// --- User properties

void MSRMeasurement::setUserAttribute(const MSRUserAttribute& attribute) {
    userProperties_->setUserAttribute(attribute);
}

// Stores through the same storeUserPropertyOnWorkerQueue that the bundler's storeUserProperty
// collaborator reaches.
void MSRMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const MSRUserAttribute& attribute) {
    userProperties_->storeUserPropertyOnWorkerQueue(attribute);
}

void MSRMeasurement::removeUserAttribute(const MSRUserAttribute& attribute) {
    userProperties_->removeUserAttribute(attribute);
}

// The result comes back through the callback, not a return value; the callback is moved on, so it
// is handed over once.
void MSRMeasurement::userPropertiesIncludingInternal(bool includingInternal,
                                                     std::function<void(platform::Value::Dictionary)> callback) {
    userProperties_->userPropertiesIncludingInternal(includingInternal, std::move(callback));
}

void MSRMeasurement::maxUserPropertiesForOrigin(std::string_view origin, std::function<void(std::int64_t)> callback) {
    userProperties_->maxUserPropertiesForOrigin(origin, std::move(callback));
}

// Answered synchronously by the user-properties concern; an empty optional passes through
// unchanged.
std::optional<bool> MSRMeasurement::shouldDisableAdPersonalization() {
    return userProperties_->shouldDisableAdPersonalization();
}

void MSRMeasurement::sessionIDWithCompletion(MSRSessionIDCompletion completion) {
    userProperties_->sessionIDWithCompletion(std::move(completion));
}

// --- On-device conversion and the write pipeline

void MSRMeasurement::setUserData(const platform::Value::Dictionary& userData) {
    // userData is copied into the block, so the caller's dictionary may change or go away before
    // the block runs. The conversion concern is reached through self at run time.
    scheduleWeakBlock("MSRMeasurement:3249", [userData](MSRMeasurement& self) {
        self.onDeviceConversion_->setUserDataOnWorkerQueue(userData);
    });
}

// Internal events enter the write pipeline directly, not through the event entry.
void MSRMeasurement::handleInternalEventOnWorkerQueue(const MSREvent& event) {
    writePipeline_->handleInternalEventOnWorkerQueue(event);
}

// --- Sessions

void MSRMeasurement::setSessionTimeoutInterval(double seconds) {
    // With no session reporter, the call is dropped rather than kept for later. That happens
    // before one exists, or when the wipe's new reporter came back null.
    scheduleWeakBlock("MSRMeasurement:1554", [seconds](MSRMeasurement& self) {
        if (self.sessionReporter_ != nullptr) {
            self.sessionReporter_->setTimeoutSessionInterval(seconds);
        }
    });
}

}  // namespace kit::measurement
