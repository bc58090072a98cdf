/*
 * Gives MSRControllerServices its behavior by forwarding each call to the measurement classes:
 * identity and FAS state from MSRIdentity and MSRAEU, internal events and user properties to
 * MSRAnalytics, screen state from the shared MSRScreenViewReporter, and config, database,
 * scheduler and event writes from the shared MSRMeasurement controller. Parameters and values are
 * turned into platform::Value form before they reach MSRAnalytics. Calls that need the controller
 * degrade when it is absent: isEnabled gives false, database and scheduler give nullptr, and the
 * two writes do nothing. The two install functions register a services object and a set of
 * controller facts that read the same sources.
 */
#include "kit/measurement/controller/MSRControllerServices.h"

#include "../measurement/MSREventWritePipeline.h"

#include "kit/measurement/controller/MSRAEU.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRIdentitySupport.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/controller/MSRScreenViewReporter.h"
#include "kit/measurement/messages/MSRControllerFacts.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRMonitor.h"

namespace kit::measurement {

bool MSRControllerServices::isFAS() { return MSRAEU::isFAS(); }

std::int64_t MSRControllerServices::appMeasurementLibraryVersion() {
    return MSRIdentity::appMeasurementLibraryVersion();
}

namespace {

// Builds a platform dictionary holding each parameter's plainValue under the same key; an empty
// parameter set gives an empty dictionary.
platform::Value::Dictionary plainParameters(const MSRParameters& parameters) {
    platform::Value::Dictionary plain;
    for (const auto& [key, value] : parameters) {
        plain.emplace(key, value.plainValue());
    }
    return plain;
}

}  // namespace

void MSRControllerServices::logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                                       const MSRParameters& parameters) {
    MSRAnalytics::logInternalEventWithOrigin(origin, name, plainParameters(parameters));
}

void MSRControllerServices::logInternalEventWithOrigin(std::string_view origin, std::string_view name, double timestamp,
                                                       const MSRParameters& parameters) {
    MSRAnalytics::logInternalEventWithOrigin(origin, name, timestamp, plainParameters(parameters));
}

void MSRControllerServices::setInternalUserProperty(const std::optional<MSRValue>& value, std::string_view name,
                                                    std::string_view origin) {
    // An empty optional stays empty; otherwise only the plain form of the value is passed on.
    MSRAnalytics::setInternalUserProperty(value ? std::optional<platform::Value>(value->plainValue()) : std::nullopt,
                                          name, origin);
}

MSRParameters MSRControllerServices::screenParameters() {
    return MSRScreenViewReporter::sharedInstance()->screenParameters();
}

bool MSRControllerServices::isAppActive() { return MSRScreenViewReporter::sharedInstance()->isAppActive(); }

MSRRemoteConfigLimits MSRControllerServices::remoteConfig() {
    // The limits are read one by one into a plain MSRRemoteConfigLimits, so the caller holds a
    // snapshot of these ten values rather than the settings object.
    const auto settings = MSRMeasurement::remoteConfig();
    MSRRemoteConfigLimits limits;
    limits.maxPublicEventParams = settings->maxPublicEventParams();
    limits.maxItemScopedCustomParameters = settings->maxItemScopedCustomParameters();
    limits.maxPublicEventParameterValueLength = settings->maxPublicEventParameterValueLength();
    limits.maxAudienceCount = settings->maxAudienceCount();
    limits.maxFiltersPerAudience = settings->maxFiltersPerAudience();
    limits.maxParametersPerFilter = settings->maxParametersPerFilter();
    limits.maxFilterResultCount = settings->maxFilterResultCount();
    limits.maxEventsStored = settings->maxEventsStored();
    limits.maxQueueTime = settings->maxQueueTime();
    limits.databaseDeleteStaleBundlesInterval = settings->databaseDeleteStaleBundlesInterval();
    return limits;
}

bool MSRControllerServices::isEnabled() {
    const auto controller = MSRMeasurement::sharedInstance();
    // False both when no shared controller exists and when it exists but is disabled.
    return controller != nullptr && controller->isEnabled();
}

// The shared controller lives until the process ends (or a test drops it
// after its queues are idle), so the pointers stay good for the caller.
MSRDatabase* MSRControllerServices::database() {
    const auto controller = MSRMeasurement::sharedInstance();
    return controller != nullptr ? controller->database() : nullptr;
}

MSRScheduler* MSRControllerServices::scheduler() {
    const auto controller = MSRMeasurement::sharedInstance();
    // Gives the address of the controller's scheduler, which lives as long as the controller, per
    // the note above database().
    return controller != nullptr ? &controller->scheduler() : nullptr;
}

void MSRControllerServices::writeEventOnWorkerQueue(const MSREvent& event) {
    // The controller is fetched once into a local, so the null check and the write use the same
    // instance; with none, the event is dropped without any report.
    if (const auto controller = MSRMeasurement::sharedInstance()) {
        controller->writePipeline().writeEventOnWorkerQueue(event);
    }
}

void MSRControllerServices::writeFilteredEventOnWorkerQueue(const MSREvent& event) {
    if (const auto controller = MSRMeasurement::sharedInstance()) {
        controller->writePipeline().writeFilteredEventOnWorkerQueue(event);
    }
}

// Each call makes a new services object and hands it to MeasurementServices::install.
void installMeasurementControllerServices() { MeasurementServices::install(std::make_shared<MSRControllerServices>()); }

void installIdentityControllerFacts() {
    MSRControllerFacts facts;
    // The lambdas capture nothing and call their sources each time they run, so the facts give
    // current values rather than ones taken at install time.
    facts.appMeasurementLibraryVersion = [] { return MSRIdentity::appMeasurementLibraryVersion(); };
    facts.isFAS = [] { return MSRAEU::isFAS(); };
    facts.appDataConsentStatus = [] { return MSRDefaultIdentitySupport::sharedInstance()->appDataConsentStatus(); };
    installControllerFacts(facts);
}

}  // namespace kit::measurement
