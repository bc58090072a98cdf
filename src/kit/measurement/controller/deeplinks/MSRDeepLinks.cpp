/*
 * Handles attribution links for measurement: it stores the link the app was launched with together
 * with a timestamp, turns the campaign query of an opened URL into a campaign event, and fetches a
 * deferred deep link from a server. Opened URLs are posted to the worker queue through a weak
 * pointer and processed there. On that queue the query is validated, mapped to event parameters,
 * stripped of click IDs when they are not allowed, and handed to the controller and the analytics
 * listeners. Launch URLs can also switch SST debug mode; the preview header they carry lives in a
 * mutex-guarded per-context service that upload code reads through the installed controller facts.
 * The deferred request is gated by remote config, the info dictionary, persisted retry state and
 * consent. Its reply either marks retrieval complete or adds a retry and reschedules.
 */
#include "kit/measurement/controller/MSRDeepLinks.h"

#include "kit/measurement/messages/InternalNames.h"

#include "DeepLinkLines.h"
#include "kit/core/KitContext.h"

#include "DeepLinkURLs.h"
#include "kit/core/Endpoints.h"
#include "kit/core/network/Network.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/messages/MSRControllerFacts.h"
#include "kit/measurement/messages/MSRQueryString.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kit::measurement {
namespace {

using platform::Value;

// The reply is a small JSON object: a longer one is refused on the wire and
// once expanded, never parsed whole.
constexpr std::size_t kMaximumDeferredDeepLinkReplySize = std::size_t{64} << 10;

// The preview headers of the kit context: written by launch links, read by
// the upload on the worker queue.
struct PreviewHeaders {
    // Held by both setPreviewHeaders and SSTPreviewHeaders; values are moved in or copied out
    // under it, so no reference to headers escapes the lock.
    std::mutex mutex;
    // Empty when debug mode is off or no usable preview key came with the link.
    std::optional<Value::Dictionary> headers;  // guarded by mutex
};

// Fetched from the current kit context's services, so each context keeps its own headers.
PreviewHeaders& previewHeaders() { return KitContext::current().service<PreviewHeaders>(); }

void setPreviewHeaders(std::optional<Value::Dictionary> headers) {
    PreviewHeaders& shared = previewHeaders();
    std::lock_guard lock(shared.mutex);
    shared.headers = std::move(headers);
}

// A header value must stay one header: CR, LF or NUL would end it and let
// the rest of the key pass for headers of its own.
bool isSafeHeaderValue(std::string_view value) {
    // The explicit length 3 puts the NUL into the searched set; a plain literal would end at it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Null, non-string and empty values are all rejected, so callers can pass the result of a failed
// lookup directly.
bool isNonEmptyString(const Value* value) {
    return value != nullptr && value->asString() != nullptr && !value->asString()->empty();
}

}  // namespace

// --- The stored launch link

void MSRStoreDeepLink(MSRKeyValueStore& defaults, std::string_view link, const platform::Clock& clock) {
    // The timestamp is seconds since 1970 from the injected clock, which is the clock
    // MSRIsStoredDeepLinkExpired compares against.
    defaults.setObject(Value(link), kMSRStoredDeepLinkKey);
    defaults.setObject(Value(platform::secondsSince1970(clock.now())), kMSRStoredDeepLinkTimestampKey);
}

void MSRClearStoredDeepLink(MSRKeyValueStore& defaults) {
    defaults.removeObjectForKey(kMSRStoredDeepLinkKey);
    defaults.removeObjectForKey(kMSRStoredDeepLinkTimestampKey);
}

// Both entries must be present and of the right kinds; a link without a numeric timestamp counts
// as not stored.
bool MSRHasStoredDeepLink(MSRKeyValueStore& defaults) {
    const auto link = defaults.objectForKey(kMSRStoredDeepLinkKey);
    const auto timestamp = defaults.objectForKey(kMSRStoredDeepLinkTimestampKey);
    return link && link->isString() && timestamp && timestamp->isNumber();
}

bool MSRIsStoredDeepLinkExpired(MSRKeyValueStore& defaults, double timeToLiveSeconds, const platform::Clock& clock) {
    const auto timestamp = defaults.objectForKey(kMSRStoredDeepLinkTimestampKey);
    const auto stored = timestamp ? timestamp->asDouble() : std::nullopt;
    // A missing or non-numeric timestamp counts as not expired, so nothing is cleared on malformed
    // data.
    if (!stored) {
        return false;
    }
    // The absolute difference makes a timestamp lying in the future also expire once it is farther
    // away than the time to live.
    return std::fabs(platform::secondsSince1970(clock.now()) - *stored) > timeToLiveSeconds;
}

bool MSRClearStoredDeepLinkIfExpired(MSRKeyValueStore& defaults, const MSRRemoteConfig& remoteConfig,
                                     const platform::Clock& clock) {
    // Returns whether it cleared, so the caller knows the stored link is gone.
    const bool expired = MSRIsStoredDeepLinkExpired(defaults, remoteConfig.attributionCacheTTLInterval(), clock);
    if (expired) {
        MSRClearStoredDeepLink(defaults);
    }
    return expired;
}

// Example: 7,250,000 ms truncates to 7,200,000 and gives 3,600,000; -1 ms truncates to 0 and gives
// -3,600,000.
std::int64_t MSRPreviousHourStartMilliseconds(std::int64_t milliseconds) {
    // Whole hours counted towards zero, as the stored campaign report expects.
    return (milliseconds / 3600000) * 3600000 - 3600000;
}

bool isValidCampaignURLParamDictionary(const Value::Dictionary& parameters) {
    // One required key holding a non-empty string is enough; the others may be missing.
    return std::any_of(kMSRRequiredCampaignKeys.begin(), kMSRRequiredCampaignKeys.end(), [&](std::string_view key) {
        const auto found = parameters.find(key);
        return found != parameters.end() && isNonEmptyString(&found->second);
    });
}

// --- Class-level operations

std::optional<std::string> MSRDeepLinks::deepLinkFromUserActivity(const MSRUserActivity* activity) {
    // A null activity is logged and yields no link instead of failing.
    if (activity == nullptr) {
        deep_link_lines::log(deep_link_lines::kUserActivityEmpty, nullptr);
        return std::nullopt;
    }
    // Only web-browsing activities with a non-empty URL count as deep links; every other activity
    // is logged with its type.
    if (activity->activityType == kMSRUserActivityTypeBrowsingWeb && activity->webpageURL &&
        !activity->webpageURL->empty()) {
        return activity->webpageURL;
    }
    deep_link_lines::log(deep_link_lines::kUserActivityDoesNotDeepLink, activity->activityType);
    return std::nullopt;
}

void MSRDeepLinks::handleStoredURLAfterAppLaunchWithNotification(const Value::Dictionary& userInfo,
                                                                 MSRKeyValueStore& defaults,
                                                                 const platform::Clock& clock) {
    // Records whether the user activity produced a link, which then takes precedence over the
    // launch URL.
    bool stored = false;
    if (const auto found = userInfo.find(kMSRLaunchUserActivityDictionaryKey); found != userInfo.end()) {
        // The activity travels as {"activityType", "webpageURL"}.
        const Value* entry = found->second.find(kMSRLaunchUserActivityKey);
        if (entry != nullptr && entry->asDictionary() != nullptr) {
            MSRUserActivity activity;
            if (const auto* type = entry->find("activityType"); type != nullptr && type->asString() != nullptr) {
                activity.activityType = *type->asString();
            }
            if (const auto* url = entry->find("webpageURL"); url != nullptr && url->asString() != nullptr) {
                activity.webpageURL = *url->asString();
            }
            // Rebuilding the activity from the dictionary puts it through the same type and URL
            // checks as a live activity.
            if (const auto link = deepLinkFromUserActivity(&activity); link && !link->empty()) {
                MSRStoreDeepLink(defaults, *link, clock);
                stored = true;
            }
        }
    }
    if (const auto found = userInfo.find(kMSRLaunchURLKey); found != userInfo.end()) {
        const auto* url = found->second.asString();
        if (url != nullptr && !url->empty()) {
            // The launch URL is stored only when the activity gave none, but the debug-mode
            // handling below runs either way.
            if (!stored) {
                MSRStoreDeepLink(defaults, *url, clock);
            }
            handleSSTDebugModeWithURL(*url);
        }
    }
}

void MSRDeepLinks::handleSSTDebugModeWithURL(std::string_view url) {
    // A URL with no query, or a query with no arguments, leaves debug mode and headers untouched.
    const auto query = deeplinks::queryOfURL(url);
    const MSRQueryDictionary arguments = query ? msr_dictionaryWithHttpArgumentsString(*query) : MSRQueryDictionary{};
    if (arguments.empty()) {
        return;
    }
    const auto enable = arguments.find(std::string(kMSRSSTDebugEnableKey));
    if (enable == arguments.end()) {
        return;
    }
    // Only the exact values "1" and "0" act; any other value of the enable key changes nothing.
    if (enable->second == "1") {
        MSRMeasurementMonitor().setSSTDebugModeEnabled(true);
        const auto key = arguments.find(std::string(kMSRSSTPreviewKeyKey));
        // A missing, empty or unsafe key clears any earlier header even though debug mode still
        // turns on.
        if (key != arguments.end() && !key->second.empty() && isSafeHeaderValue(key->second)) {
            setPreviewHeaders(Value::Dictionary{{std::string(kMSRSSTPreviewHeaderName), Value(key->second)}});
        } else {
            setPreviewHeaders(std::nullopt);
        }
    } else if (enable->second == "0") {
        MSRMeasurementMonitor().setSSTDebugModeEnabled(false);
        setPreviewHeaders(std::nullopt);
    }
}

std::optional<Value::Dictionary> MSRDeepLinks::SSTPreviewHeaders() {
    PreviewHeaders& shared = previewHeaders();
    std::lock_guard lock(shared.mutex);
    // Returned as a copy taken under the lock.
    return shared.headers;
}

void MSRDeepLinks::installFacts() {
    MSRControllerFacts facts;
    // The fact reads the shared headers when it is called, so later changes are seen without
    // installing again.
    facts.SSTPreviewHeaders = [] { return SSTPreviewHeaders(); };
    installControllerFacts(facts);
}

// Returns false for every link, so handleDeferredDeepLinkInfo always logs that the link was not
// handled.
bool MSRDeepLinks::sendDeepLinkURLToAppDelegateOnMainThread(const std::string&, const Value::Dictionary&) {
    return false;
}

Value::Dictionary MSRDeepLinks::campaignExtrasFromDeferredDeepLinkInfo(const Value::Dictionary& info) {
    // "cis" is always set; the two click keys are copied only when present as non-empty strings.
    Value::Dictionary extras{{"cis", Value("ddp")}};
    for (const std::string_view key : {std::string_view("lclid"), std::string_view("lbraid")}) {
        if (const auto found = info.find(key); found != info.end() && isNonEmptyString(&found->second)) {
            extras.emplace(std::string(key), found->second);
        }
    }
    return extras;
}

// --- The instance

std::shared_ptr<MSRDeepLinks> MSRDeepLinks::create(Dependencies dependencies) {
    // The Private tag routes construction through create, which yields a shared_ptr;
    // weak_from_this in the scheduled task and the network callback depends on that.
    return std::make_shared<MSRDeepLinks>(Private{}, std::move(dependencies));
}

MSRDeepLinks::MSRDeepLinks(Private, Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::shared_ptr<MSRRemoteConfig> MSRDeepLinks::remoteConfig() const {
    // Falls back to the default instance when no getter is set or the getter returns null, so
    // callers never get null.
    auto config = dependencies_.remoteConfig ? dependencies_.remoteConfig() : nullptr;
    return config != nullptr ? config : MSRRemoteConfig::defaultInstance();
}

double MSRDeepLinks::now() const { return platform::secondsSince1970(dependencies_.clock->now()); }

void MSRDeepLinks::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) {
    // Refused when already on the worker queue, recognized by its label; handleOpenURL would
    // otherwise post work to that same queue from inside it.
    const platform::SerialQueue* current = platform::SerialQueue::current();
    if (current != nullptr && current->label() == kMSRWorkerQueueLabel) {
        deep_link_lines::log(deep_link_lines::kDoNotCallHandleNonFirstOpenOpenURLMeasurementWorker);
        return;
    }
    handleOpenURL(url, std::nullopt, eventTimestampInSeconds);
}

void MSRDeepLinks::handleOpenURL(const std::string& url, std::optional<std::int64_t> clickTimestampInMs,
                                 double eventTimestampInSeconds) {
    // An empty URL is dropped before anything is scheduled.
    if (url.empty()) {
        return;
    }
    handleDeepLink(url, clickTimestampInMs, eventTimestampInSeconds);
}

void MSRDeepLinks::handleDeepLink(const std::string& url, std::optional<std::int64_t> clickTimestampInMs,
                                  double eventTimestampInSeconds) {
    // The task holds only a weak pointer, so an instance destroyed before the queue runs the task
    // is skipped; the URL and timestamps are captured by copy.
    std::weak_ptr<MSRDeepLinks> weak = weak_from_this();
    dependencies_.scheduler->scheduleOnWorkerQueueBlockID(
        "MSRMeasurement:440", [weak, url, clickTimestampInMs, eventTimestampInSeconds] {
            if (const auto self = weak.lock()) {
                // This path never passes extra parameters.
                self->handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, {});
            }
        });
}

// A non-empty resettable device ID allows click IDs; otherwise only a tracking consent status
// equal to 3 does, and a missing getter denies.
bool MSRDeepLinks::shouldAllowClickID() {
    const auto& environment = dependencies_.environment;
    const auto deviceID = environment.resettableDeviceID ? environment.resettableDeviceID() : std::nullopt;
    if (deviceID && !deviceID->empty()) {
        return true;
    }
    return environment.trackingConsentStatus && environment.trackingConsentStatus() == 3;
}

void MSRDeepLinks::handleOpenURLOnWorkerQueue(const std::string& url, std::optional<std::int64_t> clickTimestampInMs,
                                              double eventTimestampInSeconds,
                                              const Value::Dictionary& extraParameters) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName(
        "handleOpenURLOnWorkerQueue:clickTimestampInMs:eventTimestampInSeconds:extraParameters:");
    Value::Dictionary parameters;
    Value::Dictionary numberExtras;
    // String extras seed the parameters and count towards validity. Number extras skip validation
    // and mapping and are added to the event at the end. Values of any other kind are dropped.
    for (const auto& [key, value] : extraParameters) {
        if (value.isString()) {
            parameters[key] = value;
        } else if (value.isNumber()) {
            numberExtras[key] = value;
        }
    }
    if (const auto query = deeplinks::queryOfURL(url)) {
        // Query arguments overwrite string extras that have the same key.
        for (auto& [key, value] : msr_dictionaryWithHttpArgumentsString(*query)) {
            parameters[key] = Value(std::move(value));
        }
    }
    // No string extras and no query arguments means there is nothing to log.
    if (parameters.empty()) {
        deep_link_lines::log(deep_link_lines::kDeepLinkWebURLQueryEmpty);
        return;
    }
    if (!isValidCampaignURLParamDictionary(parameters)) {
        deep_link_lines::log(deep_link_lines::kDeepLinkDoesNotContainValid, Value(parameters));
        return;
    }
    MSRObjectDictionary eventParameters;
    // Only mapped keys holding non-empty strings become event parameters, under their event names.
    for (const auto& [queryKey, eventParameter] : kMSRCampaignParameterMap) {
        const auto found = parameters.find(queryKey);
        if (found != parameters.end() && isNonEmptyString(&found->second)) {
            eventParameters[std::string(eventParameter)] = found->second;
        }
    }
    // Removed before the number extras are merged, so a number extra whose key is a click ID still
    // reaches the event.
    if (!shouldAllowClickID()) {
        for (const std::string_view key : kMSRClickIDKeys) {
            if (const auto found = eventParameters.find(key); found != eventParameters.end()) {
                eventParameters.erase(found);
            }
        }
    }
    for (const auto& [key, value] : numberExtras) {
        eventParameters[key] = value;
    }
    if (clickTimestampInMs) {
        eventParameters["click_timestamp"] = Value(*clickTimestampInMs);
    }
    // The event time never precedes first open. Example: a first open of 1,700,000,000,000 ms and
    // an event at 1,600,000,000 s gives 1,700,000,000 s. Without persisted config the floor is 0.
    const double firstOpen =
        dependencies_.persistedConfig != nullptr
            ? static_cast<double>(dependencies_.persistedConfig->firstOpenTimestampMilliseconds()) / 1000.0
            : 0.0;
    const double eventTime = std::max(firstOpen, eventTimestampInSeconds);
    // May be null; the user property and controller event are then skipped, but listeners are
    // still notified.
    const auto controller = dependencies_.controller.lock();

    // A non-empty lbraid also becomes a user property stamped with the same event time.
    if (const auto found = eventParameters.find("lbraid"); found != eventParameters.end()) {
        const auto* text = std::get_if<Value>(&found->second);
        const auto value = text != nullptr ? MSRValue::valueFromObject(*text) : std::nullopt;
        if (value && value->stringValue() != nullptr && !value->stringValue()->empty()) {
            const auto attribute =
                MSRUserAttribute::initWithOrigin("auto", internal_names::kCampaignBraidProperty, *value, eventTime);
            if (attribute && controller != nullptr) {
                controller->setUserPropertyInDatabaseOnWorkerQueue(*attribute);
            }
        }
    }
    const auto campaignCount = numberExtras.find(internal_names::kCampaignCountExtra);
    // A campaign count extra of exactly 1 marks the event as carried over and selects the other
    // event name.
    const bool carriedOver = campaignCount != numberExtras.end() && campaignCount->second.asDouble() == 1.0;
    const auto event = MSREvent::initWithOrigin(
        "auto", false, carriedOver ? internal_names::kCarriedOverCampaignEvent : internal_names::kCampaignEvent,
        eventTime, 0, eventParameters);
    // Event creation can fail; in that case nothing is handed on or notified.
    if (!event) {
        return;
    }
    if (controller != nullptr) {
        controller->handleInternalEventOnWorkerQueue(*event);
    }
    MSRAnalytics::notifyEventListeners(*event);
}

// --- The deferred deep link

bool MSRDeepLinks::shouldAllowRequestDeferredDeepLink() {
    // Checks run in order and the first failing one decides; only the retry-limit check changes
    // persisted state.
    const auto config = remoteConfig();
    if (!config->isDeferredDeepLinkEnabled()) {
        deep_link_lines::log(deep_link_lines::kDeferredDeepLinkFeatureDisabled);
        return false;
    }
    const auto& info = dependencies_.environment.infoDictionary;
    const auto enabled = info.find(kMSRDeferredDeepLinkInfoKey);
    // The info-dictionary switch must be a bool or number whose boolean value is true; a missing
    // key or any other kind disables the request without a log.
    if (enabled == info.end() || !(enabled->second.isBool() || enabled->second.isNumber()) ||
        !enabled->second.boolValue().value_or(false)) {
        return false;
    }
    auto& persisted = *dependencies_.persistedConfig;
    if (persisted.deferredDeepLinkRetrievalComplete()) {
        deep_link_lines::log(deep_link_lines::kAlreadyRetrievedDeferredDeepLink);
        return false;
    }
    // Reaching the limit marks retrieval complete with 1, for example a retry count of 3 against a
    // maximum of 3, so later calls stop at the completion check above.
    if (persisted.deferredDeepLinkRetryCount() >= config->maxDeferredDeepLinkRetryCount()) {
        deep_link_lines::log(deep_link_lines::kFailedRetrieveDeferredDeepLink);
        persisted.setDeferredDeepLinkRetrievalComplete(Value(std::int64_t{1}));
        return false;
    }
    if (MSRConsentSettingsUtil::isAdStorageDenied()) {
        deep_link_lines::log(deep_link_lines::kIDFAUnavailableRetrieveDeferredDeepLink);
        return false;
    }
    const auto& environment = dependencies_.environment;
    const auto limited = environment.limitedAdTracking ? environment.limitedAdTracking() : std::nullopt;
    // An unknown limited-ad-tracking state, including a missing getter, counts as limited.
    if (limited.value_or(true)) {
        deep_link_lines::log(deep_link_lines::kIDFAUnavailableRetrieveDeferredDeepLink2);
        return false;
    }
    deep_link_lines::log(deep_link_lines::kDeferredDeepLinkFeatureEnabled);
    return true;
}

// Builds the query in a fixed order; missing getters give empty strings or the default library
// version.
std::optional<std::string> MSRDeepLinks::deferredDeepLinkURL() {
    const auto& environment = dependencies_.environment;
    const auto config = remoteConfig();
    std::vector<std::pair<std::string, std::string>> query;
    const std::int64_t version = environment.appMeasurementLibraryVersion ? environment.appMeasurementLibraryVersion()
                                                                          : kMSRDefaultLibraryVersion;
    query.emplace_back("sdk_version", std::to_string(version));
    query.emplace_back("rdid", environment.resettableDeviceID ? environment.resettableDeviceID().value_or("") : "");
    query.emplace_back("id_type", "idfa");
    query.emplace_back("bundleid", environment.appID ? environment.appID() : "");
    query.emplace_back("retry", std::to_string(dependencies_.persistedConfig->deferredDeepLinkRetryCount()));
    // The debug launch argument adds ddl_test only when isFAS is false or its getter is missing.
    const bool isFAS = environment.isFAS && environment.isFAS();
    if (!isFAS && std::find(environment.launchArguments.begin(), environment.launchArguments.end(),
                            kMSRDebugDeferredDeepLinkArgument) != environment.launchArguments.end()) {
        query.emplace_back("ddl_test", "1");
    }
    if (const std::string signals = MSRConsentSettingsUtil::consentSignals(); !signals.empty()) {
        query.emplace_back("gcs", signals);
    }
    const bool isDMARegion = config->isDMARegion();
    query.emplace_back("dma", isDMARegion ? "1" : "0");
    // Denied ad user data sends "-". Otherwise dma_cps is sent only inside the DMA region with at
    // least one service, as the sorted names concatenated without separators.
    if (MSRConsentSettingsUtil::isAdUserDataDenied()) {
        query.emplace_back("dma_cps", "-");
    } else if (const auto services = config->corePlatformServices(); isDMARegion && !services.empty()) {
        std::string joined;
        for (const auto& service : services) {  // a std::set: already sorted
            joined += service;
        }
        query.emplace_back("dma_cps", joined);
    }
    if (const auto personalization = MSRConsentSettingsUtil::adPersonalization()) {
        // npa inverts the stored value: nonzero personalization sends "0" and zero sends "1"; an
        // absent value adds no parameter.
        query.emplace_back("npa", *personalization != 0 ? "0" : "1");
    }
    return deeplinks::serviceURL(kit::Endpoints::current().deepLinkHost, kMSRDeferredDeepLinkPath,
                                 msr_queryString(query));
}

void MSRDeepLinks::requestDeferredDeepLink() {
    const auto url = deferredDeepLinkURL();
    if (!url) {
        deep_link_lines::log(deep_link_lines::kURLRetrieveDeferredDeepLinkInvalid);
        return;
    }
    // The network is created on first use and kept in dependencies_ for later requests.
    if (dependencies_.network == nullptr) {
        const auto endpoints = kit::Endpoints::current();
        kit::LMUNetworkConfiguration configuration;
        configuration.transport = kit::TransportOptions::fromEndpoints(endpoints);
        dependencies_.network = kit::LMUNetwork::initWithReachabilityHost(deeplinks::hostOf(endpoints.deepLinkHost),
                                                                          std::move(configuration));
        if (dependencies_.network == nullptr) {
            deep_link_lines::log(deep_link_lines::kURLRetrieveDeferredDeepLinkInvalid);
            return;
        }
    }
    // Set before the request goes out; handleDeferredDeepLinkReply clears it.
    if (const auto controller = dependencies_.controller.lock()) {
        controller->setIsNetworkRequestPending(true);
    }
    dependencies_.network->setTimeoutInterval(remoteConfig()->networkTimeout());
    // Aliasing shared_ptr: it points at the worker queue but shares ownership of the scheduler,
    // keeping the queue alive while the request is in flight.
    const std::shared_ptr<platform::Executor> workerQueue(dependencies_.scheduler,
                                                          &dependencies_.scheduler->workerQueue());
    std::weak_ptr<MSRDeepLinks> weak = weak_from_this();
    dependencies_.network->getURL(
        *url, {}, workerQueue, false,
        [weak](std::optional<kit::HTTPURLResponse> response, std::vector<std::uint8_t> data,
               std::optional<platform::Error> error) {
            if (const auto self = weak.lock()) {
                // Any error or a missing response counts as failure, and the status then falls
                // back to 0.
                self->handleDeferredDeepLinkReply(response ? response->statusCode : 0, data,
                                                  error.has_value() || !response);
            }
        },
        kMaximumDeferredDeepLinkReplySize);
}

void MSRDeepLinks::handleDeferredDeepLinkReply(int status, const std::vector<std::uint8_t>& data, bool failed) {
    const auto controller = dependencies_.controller.lock();
    // Without a controller the reply is dropped, so neither the pending flag nor the retry count
    // changes.
    if (controller == nullptr) {
        return;
    }
    controller->setIsNetworkRequestPending(false);
    // 200, 204 and 304 all count as success and mark retrieval complete with 0, as opposed to the
    // 1 written when retries run out.
    if (!failed && (status == 200 || status == 204 || status == 304)) {
        dependencies_.persistedConfig->setDeferredDeepLinkRetrievalComplete(Value(std::int64_t{0}));
        const auto info = deepLinkInfoFromResponseData(data);
        if (info && !info->empty()) {
            deep_link_lines::log(deep_link_lines::kSuccessfullyRetrievedDeferredDeepLink);
            handleDeferredDeepLinkInfo(*info);
        } else {
            // A successful reply without a usable link only updates the schedule.
            controller->updateSchedule();
        }
        return;
    }
    deep_link_lines::log(deep_link_lines::kFailedRetrieveDeferredDeepLinkRetry, status,
                         failed ? "request failed" : "unexpected status");
    auto& persisted = *dependencies_.persistedConfig;
    // Each failure adds one retry, for example 2 becomes 3, which
    // shouldAllowRequestDeferredDeepLink then compares with the remote maximum.
    persisted.setDeferredDeepLinkRetryCount(persisted.deferredDeepLinkRetryCount() + 1);
    controller->updateSchedule();
}

std::optional<Value::Dictionary> MSRDeepLinks::deepLinkInfoFromResponseData(const std::vector<std::uint8_t>& data) {
    if (data.empty()) {
        deep_link_lines::log(deep_link_lines::kDeferredDeepLinkResponseEmpty);
        return std::nullopt;
    }
    // Checked again here as well as on the download, so data of any origin above the limit is
    // refused before parsing.
    if (data.size() > kMaximumDeferredDeepLinkReplySize) {
        deep_link_lines::log(deep_link_lines::kFailedParseDeferredDeepLinkJSON,
                             "reply larger than " + std::to_string(kMaximumDeferredDeepLinkReplySize) + " bytes");
        return std::nullopt;
    }
    const auto parsed = Value::fromJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed) {
        deep_link_lines::log(deep_link_lines::kFailedParseDeferredDeepLinkJSON, "not JSON");
        return std::nullopt;
    }
    // Only a non-empty object whose "deeplink" is a string that passes isURL gets through;
    // anything else yields no info and no log.
    const auto* dictionary = parsed->asDictionary();
    if (dictionary == nullptr || dictionary->empty()) {
        return std::nullopt;
    }
    const Value* link = parsed->find("deeplink");
    if (link == nullptr || link->asString() == nullptr || !deeplinks::isURL(*link->asString())) {
        return std::nullopt;
    }
    return *dictionary;
}

void MSRDeepLinks::handleDeferredDeepLinkInfo(const Value::Dictionary& info) {
    const auto found = info.find("deeplink");
    // Validated again because this method takes any dictionary, not only one returned by
    // deepLinkInfoFromResponseData.
    if (found == info.end() || found->second.asString() == nullptr || !deeplinks::isURL(*found->second.asString())) {
        return;
    }
    const std::string url = *found->second.asString();
    // Kept for a host that can take the link; this one answers NO below.
    const Value::Dictionary campaignExtras = campaignExtrasFromDeferredDeepLinkInfo(info);
    Value::Dictionary extraInfo;
    // Only the timestamp travels with the link.
    if (const auto timestamp = info.find("timestamp"); timestamp != info.end()) {
        extraInfo.emplace("timestamp", timestamp->second);
    }
    deep_link_lines::log(deep_link_lines::kSendingDeferredDeepLinkAppDelegate);
    // The task captures copies, so it does not depend on this instance or on the info dictionary
    // outliving the call.
    platform::MainQueue::get()->async([url, extraInfo, campaignExtras] {
        if (!sendDeepLinkURLToAppDelegateOnMainThread(url, extraInfo)) {
            deep_link_lines::log(deep_link_lines::kAppDelegateNotConfiguredHandleDeferred, url);
        }
    });
}

}  // namespace kit::measurement
