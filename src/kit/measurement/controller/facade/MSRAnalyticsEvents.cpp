// The facade's entry points for events, user properties, listeners and
// links: names and values are checked on the caller's thread, then the work
// goes through the queues to the controller.

#include "FacadeLines.h"

#include "kit/measurement/messages/InternalNames.h"
#include "FacadeState.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRScreenViewReporter.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPackedDictionary.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRStrings.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <array>
#include <utility>

namespace kit::measurement {
namespace {

using platform::Value;
using Parameters = MSRAnalytics::Parameters;

// An event with this exact name is never queued as an ordinary event; logEventWithOrigin hands it
// to the screen-view seam instead, and drops it if no seam is set.
constexpr std::string_view kScreenViewEventName = "screen_view";
// A user property with this name skips the public name and value checks in setUserPropertyString
// and is applied on the serial queue by setAllowPersonalizedAdsOnSerialQueue.
constexpr std::string_view kAllowPersonalizedAdsName = "allow_personalized_ads";
// The same three keys decide whether an event brings its own screen (hasScreenParameters) and
// which keys are moved out of a forwarded event's parameters on the serial queue.
constexpr std::array<std::string_view, 3> kScreenParameterNames = {
    internal_names::kScreenNameParameter, internal_names::kScreenClassParameter, internal_names::kScreenIDParameter};
// These limits are not checked here; the validators do the checking, and the limits are only
// passed along to MSRLogErrorEventWithName with the rejected name.
constexpr std::size_t kMaxEventNameLength = 40;
constexpr std::size_t kMaxUserPropertyNameLength = 24;
// The origin length is counted with msr_UTF32Length and must fall in 1 to 32 inclusive: "app" (3)
// passes, while "" (0) and a 33-long origin are rejected.
constexpr std::size_t kMaxOriginLength = 32;
// Events the worker queue holds back for the listeners before it hands
// them over in one operation.
constexpr std::size_t kHeldNotificationsLimit = 64;

// Error-event codes of the failure table.
constexpr std::int64_t kErrorInvalidEventName = 2;
// The caller's failure kind picks the code: the Reserved result picks the reserved-name code, and
// any other failure picks the invalid-name code.
constexpr std::int64_t kErrorInvalidUserPropertyName = 6;
constexpr std::int64_t kErrorUserPropertyValueTooLong = 7;
constexpr std::int64_t kErrorReservedEventName = 13;
constexpr std::int64_t kErrorReservedUserPropertyName = 15;

// Every timestamp in this file comes from the facade clock, converted to seconds since 1970 as a
// double.
double nowSeconds() { return platform::secondsSince1970(facadeClock().now()); }

// Returns true at the first of the three keys present; empty parameters give false.
bool hasScreenParameters(const Parameters& parameters) {
    for (const std::string_view name : kScreenParameterNames) {
        if (parameters.contains(name)) {
            return true;
        }
    }
    return false;
}

// The screen on show, unless the event names its own.
MSRParameters screenParametersFor(const Parameters& parameters) {
    // If the event names any screen key, an empty map is returned so the event's own keys win.
    // Otherwise the current screen is read now, on the caller's thread, so the event records the
    // screen shown when it was logged.
    return hasScreenParameters(parameters) ? MSRParameters{} : MeasurementServices::current().screenParameters();
}

// The offending name is also sent as the error event's value, wrapped as a string.
void logNameError(std::int64_t code, std::string_view name, std::size_t maxLength) {
    const MSRValue nameValue = MSRValue::initWithString(std::string(name));
    MSRLogErrorEventWithName(code, name, maxLength, &nameValue);
}

// Runs as a queued operation. The persisted setting is written even while analytics is disabled;
// that case only adds a log line and then stops before any user attribute changes.
void setAllowPersonalizedAdsOnSerialQueue(const std::optional<std::string>& value) {
    const bool enabled = MSRAnalytics::isAnalyticsEnabled();
    if (!enabled) {
        facade_lines::log(facade_lines::kPersonalizedAdsPropertyChangedWhileAnalytics);
    }
    MSRPersistedConfig::sharedInstance()->setAllowPersonalizedAds(
        value ? std::optional<Value>(Value(Value(*value).boolValue().value_or(false))) : std::nullopt);
    // Clearing the property also unsets the consent-derived ad personalization, but only when it
    // is currently set.
    if (!value && MSRConsentSettingsUtil::adPersonalization()) {
        MSRConsentSettingsUtil::unsetAdPersonalization();
    }
    if (!enabled) {
        return;
    }
    const auto controller = MSRAnalytics::controller();
    if (controller == nullptr) {
        return;
    }
    // disable is optional. If it holds true, the attribute is set with 1; if it holds false, the
    // attribute is set with 0; if it is empty, the attribute is removed, and the 0 in it is only a
    // filler.
    const auto disable = controller->shouldDisableAdPersonalization();
    const auto attribute =
        MSRUserAttribute::initWithOrigin("auto", internal_names::kNonPersonalizedAdsProperty,
                                         MSRValue::initWithInt64(disable && *disable ? 1 : 0), nowSeconds());
    // If initWithOrigin yields nothing, no attribute is set or removed.
    if (!attribute) {
        return;
    }
    if (disable) {
        controller->setUserAttribute(*attribute);
    } else {
        controller->removeUserAttribute(*attribute);
    }
}

// The entry points as the public face and the connector reach them.
class FacadeEntryPoints final : public MSRAnalyticsEntryPoints {
public:
    // Each override forwards to the static MSRAnalytics function of the same name, so public
    // callers reach the same checks.
    void logEventWithOrigin(std::string_view origin, std::string_view name, const Parameters& parameters) override {
        MSRAnalytics::logEventWithOrigin(origin, name, parameters);
    }
    void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                    const Parameters& parameters) override {
        MSRAnalytics::logInternalEventWithOrigin(origin, name, parameters);
    }
    void setUserPropertyString(const std::optional<std::string>& value, std::string_view name) override {
        MSRAnalytics::setUserPropertyString(value, name);
    }
    void setInternalUserProperty(const std::optional<Value>& value, std::string_view name,
                                 std::string_view origin) override {
        MSRAnalytics::setInternalUserProperty(value, name, origin);
    }
    ListenerToken addLogEventListener(LogEventListener listener) override {
        return MSRAnalytics::addLogEventListener(std::move(listener));
    }
    void removeLogEventListener(const ListenerToken& token) override { MSRAnalytics::removeLogEventListener(token); }
};

// "screen_view" goes to the shared screen-view reporter.
class SharedScreenViews final : public MSRScreenViewTracking {
public:
    // Events and their timestamps go straight to the shared reporter; this object holds no state
    // of its own.
    void trackScreenWithParameters(const Parameters& parameters, double timestamp) override {
        MSRScreenViewReporter::sharedInstance()->trackScreenWithParameters(parameters, timestamp);
    }
};

// Runs at once on the serial queue, else queued behind the start.
void onSerialQueue(platform::Work block) {
    // When already on the serial queue, the block runs inline, so its effect is in place before
    // the caller's own operation continues. Queuing it there would delay it until the current
    // operation finishes.
    if (MSRAnalytics::isCurrentQueueSerialQueue()) {
        block();
    } else {
        MSRAnalytics::queueOperationWithBlock(std::move(block));
    }
}

// A name the application may set; one it may not is logged as an error event.
bool isValidPublicUserPropertyName(std::string_view name) {
    // The validator fills failure only when it rejects the name; an accepted name returns without
    // logging anything.
    int failure = 0;
    if (MSRDataTypeValidator::isValidPublicUserAttributeName(name, &failure)) {
        return true;
    }
    logNameError(
        failure == MSRDataTypeValidator::Reserved ? kErrorReservedUserPropertyName : kErrorInvalidUserPropertyName,
        name, kMaxUserPropertyNameLength);
    return false;
}

}  // namespace

// Each call returns a new, stateless forwarder, so any two instances behave the same.
std::shared_ptr<MSRAnalyticsEntryPoints> makeFacadeEntryPoints() { return std::make_shared<FacadeEntryPoints>(); }

std::shared_ptr<MSRScreenViewTracking> makeSharedScreenViews() { return std::make_shared<SharedScreenViews>(); }

// --- Events

void MSRAnalytics::logEventWithName(std::string_view name, const Parameters& parameters) {
    // Public events get the origin "app" and then go through name validation.
    logEventWithOrigin("app", name, parameters);
}

void MSRAnalytics::logEventWithOrigin(std::string_view origin, std::string_view name, const Parameters& parameters) {
    int failure = 0;
    // A rejected name produces an error event and nothing is queued. A valid one continues as a
    // public event.
    if (!MSRDataTypeValidator::isValidPublicEventName(name, &failure)) {
        logNameError(failure == MSRDataTypeValidator::Reserved ? kErrorReservedEventName : kErrorInvalidEventName, name,
                     kMaxEventNameLength);
        return;
    }
    logEventWithOrigin(origin, true, name, parameters);
}

void MSRAnalytics::logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                              const Parameters& parameters) {
    // Only for origin "am": an ad event ID given as a decimal-digit string is replaced by an
    // integer before queuing, so "123" becomes 123. A non-decimal string is logged and the event
    // is sent unchanged, and a missing or non-string ID passes untouched.
    if (origin == "am") {
        const auto found = parameters.find(internal_names::kAdEventIDParameter);
        const std::string* text = found != parameters.end() ? found->second.asString() : nullptr;
        if (text != nullptr) {
            if (MSRIsDecimalNumberString(*text)) {
                // The replacement goes into a copy, so the caller's parameters stay as they were.
                // If integerValue yields nothing, the value falls back to 0.
                Parameters converted = parameters;
                converted[std::string(internal_names::kAdEventIDParameter)] =
                    Value(Value(*text).integerValue().value_or(0));
                logEventWithOrigin(origin, false, name, converted);
                return;
            }
            facade_lines::log(facade_lines::kAdEventIDStringNotNumber, *text);
        }
    }
    logEventWithOrigin(origin, false, name, parameters);
}

void MSRAnalytics::logEventWithOrigin(std::string_view origin, bool isPublicEvent, std::string_view name,
                                      const Parameters& parameters) {
    // A screen view produces no event here; the seam decides what to record, timestamped now.
    if (name == kScreenViewEventName) {
        // A screen view becomes an event only through the screen reporter.
        if (const auto screenViews = seams().screenViews) {
            screenViews->trackScreenWithParameters(parameters, nowSeconds());
        }
        return;
    }
    MSRParameters screenParameters = screenParametersFor(parameters);
    // The time is read and the event queued in one step of the timestamp
    // queue, so queued events carry non-decreasing times in queue order.
    facadeState().timestampQueue.sync([&] {
        // Events logged in a burst wait here by the thousand: their
        // parameters wait packed.
        queueOperationWithBlock([origin = std::string(origin), isPublicEvent, name = std::string(name),
                                 parameters = MSRPackedDictionary(parameters), timestamp = nowSeconds(),
                                 screenParameters = std::move(screenParameters)]() mutable {
            // Unpacking happens on the serial queue. Both ignore flags are false, so the enabled
            // check and the interceptor apply.
            logEventOnSerialQueueWithOrigin(std::move(origin), isPublicEvent, std::move(name), parameters.unpack(),
                                            timestamp, false, false, std::move(screenParameters));
        });
    });
}

// The caller supplies the timestamp, so this overload skips the timestamp queue. It applies no
// name check, keeps the parameters unpacked, and still reads the screen on the caller's thread.
void MSRAnalytics::logInternalEventWithOrigin(std::string_view origin, std::string_view name, double timestamp,
                                              const Parameters& parameters) {
    queueOperationWithBlock([origin = std::string(origin), name = std::string(name), parameters, timestamp,
                             screenParameters = screenParametersFor(parameters)]() mutable {
        logEventOnSerialQueueWithOrigin(std::move(origin), false, std::move(name), std::move(parameters), timestamp,
                                        false, false, std::move(screenParameters));
    });
}

void MSRAnalytics::logEventWithOrigin(std::string_view origin, bool isPublicEvent, std::string_view name,
                                      const Parameters& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
    // No screen parameters are captured here; a forwarded event's screen, if any, is taken from
    // its own keys on the serial queue.
    queueOperationWithBlock([origin = std::string(origin), isPublicEvent, name = std::string(name), parameters,
                             timestamp, ignoreEnabled, ignoreInterceptor]() mutable {
        logEventOnSerialQueueWithOrigin(std::move(origin), isPublicEvent, std::move(name), std::move(parameters),
                                        timestamp, ignoreEnabled, ignoreInterceptor, {});
    });
}

void MSRAnalytics::logEventOnSerialQueueWithOrigin(std::string origin, bool isPublicEvent, std::string name,
                                                   Parameters parameters, double timestamp, bool ignoreEnabled,
                                                   bool ignoreInterceptor, MSRParameters addedScreenParameters) {
    // A forwarded event that skips the interceptor carries its screen in
    // its own parameters; it moves where the controller looks for it.
    if (ignoreInterceptor && addedScreenParameters.empty() &&
        MSRDataTypeValidator::isValidForwardedEventOrigin(origin)) {
        // Each screen key found is erased from the event, even when its value cannot become an
        // MSRValue. For example, {screen_name:"Home", x:1} leaves {x:1} and adds
        // screen_name:"Home" to the screen map.
        for (const std::string_view key : kScreenParameterNames) {
            const auto found = parameters.find(key);
            if (found == parameters.end()) {
                continue;
            }
            if (auto value = MSRValue::valueFromObject(found->second)) {
                addedScreenParameters.emplace(std::string(key), std::move(*value));
            }
            parameters.erase(found);
        }
    }
    // Without a controller, the event is dropped with no log.
    const auto controller = MSRAnalytics::controller();
    if (controller == nullptr) {
        return;
    }
    MSREventRequest request;
    request.origin = std::move(origin);
    request.isPublicEvent = isPublicEvent;
    request.name = std::move(name);
    request.parameters = std::move(parameters);
    request.timestamp = timestamp;
    // The enabled state and the interceptor are both read when the operation runs, not when the
    // event was logged. An event therefore sees whatever interceptor setLogEventInterceptor had
    // installed by then.
    request.enabled = isAnalyticsEnabled();
    request.ignoreEnabled = ignoreEnabled;
    request.ignoreInterceptor = ignoreInterceptor;
    request.interceptor = facadeState().logEventInterceptor;
    request.addedScreenParameters = std::move(addedScreenParameters);
    controller->logEventWithOrigin(request);
}

void MSRAnalytics::setDefaultEventParameters(const std::optional<Parameters>& parameters) {
    // A nullopt is passed on unchanged to the controller; the parameters are copied into the
    // operation.
    queueOperationWithBlock([parameters] {
        if (const auto controller = MSRAnalytics::controller()) {
            controller->setDefaultEventParameters(parameters);
        }
    });
}

// --- User properties

void MSRAnalytics::setUserPropertyString(const std::optional<std::string>& value, std::string_view name) {
    // This name is handled before the null check, so a nullopt clears the setting instead of
    // removing a user attribute.
    if (name == kAllowPersonalizedAdsName) {
        queueOperationWithBlock([value] { setAllowPersonalizedAdsOnSerialQueue(value); });
        return;
    }
    // Removal goes through the public name check, which drops invalid names silently, with no
    // error event.
    if (!value) {
        removeUserAttributeForName(name);
        return;
    }
    if (!isValidPublicUserPropertyName(name)) {
        return;
    }
    // A valid value continues with origin "app", and setInternalUserProperty checks the name again
    // as an internal name. An over-long value logs an error event carrying the value; any other
    // failure is dropped silently.
    int failure = 0;
    const MSRValue measurementValue = MSRValue::initWithString(*value);
    if (MSRDataTypeValidator::isValidPublicUserAttributeValue(&measurementValue, &failure)) {
        setInternalUserProperty(Value(*value), name, "app");
    } else if (failure == MSRDataTypeValidator::TooLong) {
        MSRLogErrorEventWithName(kErrorUserPropertyValueTooLong, name, kMaxUserPropertyNameLength, &measurementValue);
    }
}

void MSRAnalytics::setUserID(const std::optional<Value>& userID) {
    // Clearing the user ID also removes the last advertising ID reset property. The two removals
    // are queued in this order.
    if (!userID || userID->isNull()) {
        removeInternalUserAttributeForName(internal_names::kUserIDProperty);
        removeInternalUserAttributeForName(internal_names::kLastAdvertisingIDResetProperty);
        return;
    }
    // Only strings are accepted; a number or other type is logged and ignored.
    if (!userID->isString()) {
        facade_lines::log(facade_lines::kUserIDNSString, *userID);
        return;
    }
    setInternalUserProperty(*userID, internal_names::kUserIDProperty, "app");
}

void MSRAnalytics::removeUserAttributeForName(std::string_view name) {
    // This overload takes no failure output, and a rejected name is ignored without logging.
    if (MSRDataTypeValidator::isValidPublicUserAttributeName(name)) {
        removeInternalUserAttributeForName(name);
    }
}

// Properties set here carry the origin "auto", not "app".
void MSRAnalytics::setUserAttributeNumber(const Value& number, std::string_view name) {
    if (!isValidPublicUserPropertyName(name)) {
        return;
    }
    // Doubles stay doubles, while integers and bools are stored as int64 through integerValue.
    // Strings and other types are ignored silently.
    if (number.isDouble()) {
        setInternalUserProperty(Value(*number.asDouble()), name, "auto");
    } else if (number.isInteger() || number.isBool()) {
        setInternalUserProperty(Value(number.integerValue().value_or(0)), name, "auto");
    }
}

void MSRAnalytics::setInternalUserProperty(const std::optional<Value>& value, std::string_view name,
                                           std::string_view origin) {
    int failure = 0;
    // Any failure here logs the invalid-name code, never the reserved one.
    if (!MSRDataTypeValidator::isValidInternalUserAttributeName(name, &failure)) {
        logNameError(kErrorInvalidUserPropertyName, name, kMaxUserPropertyNameLength);
        return;
    }
    const std::size_t originLength = msr_UTF32Length(origin);
    if (originLength < 1 || originLength > kMaxOriginLength) {
        facade_lines::log(facade_lines::kUnableSetUserPropertyOriginInvalid, origin, name);
        return;
    }
    // Removal happens only after the name and origin checks pass, so an invalid name or origin
    // cannot remove anything.
    if (!value || value->isNull()) {
        removeInternalUserAttributeForName(name);
        return;
    }
    // A value MSRValue cannot represent is dropped without a log.
    const auto measurementValue = MSRValue::valueFromObject(*value);
    if (!measurementValue) {
        return;
    }
    if (MSRDataTypeValidator::isValidInternalUserAttributeValue(&*measurementValue, name, &failure)) {
        // The attribute is stamped now, on the caller's thread, before it is queued.
        const auto attribute = MSRUserAttribute::initWithOrigin(origin, name, *measurementValue, nowSeconds());
        if (!attribute) {
            return;
        }
        queueOperationWithBlock([attribute = *attribute] {
            if (const auto controller = MSRAnalytics::controller()) {
                controller->setUserAttribute(attribute);
            }
        });
    } else if (failure == MSRDataTypeValidator::TooLong) {
        // The error event carries the value text: a string as it is, a number as its description,
        // and nothing for any other type.
        std::optional<MSRValue> text;
        if (measurementValue->isString()) {
            text = measurementValue;
        } else if (value->isNumber()) {
            text = MSRValue::initWithString(value->descriptionText());
        }
        MSRLogErrorEventWithName(kErrorUserPropertyValueTooLong, name, kMaxUserPropertyNameLength,
                                 text ? &*text : nullptr);
    }
}

void MSRAnalytics::removeInternalUserAttributeForName(std::string_view name) {
    // Only the name and the current time come from the caller; the empty origin and the 0 value
    // just fill in the attribute that is passed to removeUserAttribute.
    const auto attribute = MSRUserAttribute::initWithOrigin("", name, MSRValue::initWithDouble(0), nowSeconds());
    if (!attribute) {
        return;
    }
    queueOperationWithBlock([attribute = *attribute] {
        if (const auto controller = MSRAnalytics::controller()) {
            controller->removeUserAttribute(attribute);
        }
    });
}

// --- Listeners and the interceptor

void MSRAnalytics::setLogEventInterceptor(MSRLogEventInterceptor interceptor) {
    // Because of onSerialQueue, a call made on the serial queue installs the interceptor at once
    // for events handled after it.
    onSerialQueue([interceptor = std::move(interceptor)]() mutable {
        facadeState().logEventInterceptor = std::move(interceptor);
    });
}

MSRAnalytics::ListenerToken MSRAnalytics::addLogEventListener(LogEventListener listener) {
    // A null listener is logged, and the null token returned here makes a later remove log as
    // well.
    if (!listener) {
        facade_lines::log(facade_lines::kAttemptedAdditionNilLogEventListener);
        return nullptr;
    }
    // The token only names the entry; the table holds the listener.
    ListenerToken token = std::make_shared<const char>('\0');
    onSerialQueue([token, listener = std::move(listener)]() mutable {
        FacadeState& state = facadeState();
        // The table is created on the first add, which lets a remove before any add log its own
        // line.
        if (!state.listeners) {
            state.listeners.emplace();
        }
        state.listeners->emplace(token, std::move(listener));
    });
    // The token is returned before registration may have run. A remove called later is queued
    // after it, so the remove still finds the entry.
    return token;
}

void MSRAnalytics::removeLogEventListener(const ListenerToken& token) {
    if (token == nullptr) {
        facade_lines::log(facade_lines::kAttemptedRemovalNilLogEvent);
        return;
    }
    // Removal is always queued, even from the serial queue. A listener that removes itself during
    // a notification still finishes that walk, because the walk uses a copy.
    queueOperationWithBlock([token] {
        FacadeState& state = facadeState();
        if (!state.listeners) {
            facade_lines::log(facade_lines::kAttemptedRemovalNilLogEventListener);
            return;
        }
        // An unknown or already-removed token erases nothing and is logged.
        if (state.listeners->erase(token) == 0) {
            facade_lines::log(facade_lines::kAttemptedRemovalLogEventListenerInvalid);
        }
    });
}

namespace {

// Called under the state's heldNotificationsMutex, so batches reach the
// operation queue in the order their events were held.
void handOverHeldNotifications(FacadeState& state) {
    // A flush may find the list empty if a batch reaching the limit already handed everything
    // over; in that case nothing is queued.
    if (state.heldNotifications.empty()) {
        return;
    }
    // std::exchange leaves the list empty under the lock, so the next event starts a new batch.
    MSRAnalytics::queueOperationWithBlock([batch = std::exchange(state.heldNotifications, {})] {
        for (const MSREvent& held : batch) {
            MSRAnalytics::notifyEventListenersOnSerialQueue(held);
        }
    });
}

}  // namespace

void MSRAnalytics::notifyEventListeners(const MSREvent& event, MSRScheduler* worker) {
    // On the worker queue, the hand-over waits for more events, up to a
    // batch, or for the worker's next turn: a burst of events reaches the
    // serial queue a batch at a time rather than a wake-up each. Every
    // event passes through the same list, so listeners hear them in order.
    FacadeState& state = facadeState();
    // With no worker, or off the worker queue, each call hands over at once, together with
    // anything still held.
    const bool onWorker = worker != nullptr && worker->workerQueue().isCurrent();
    bool flushLater = false;
    {
        std::lock_guard lock(state.heldNotificationsMutex);
        state.heldNotifications.push_back(event);
        // For example, 70 events in one worker turn: the 1st schedules a flush, and the 64th makes
        // the size 64, which hands over the first 64. The 65th starts a new batch and schedules
        // another flush. The next flush to run hands over the last 6, and the other finds nothing.
        if (onWorker && state.heldNotifications.size() < kHeldNotificationsLimit) {
            // Only the first held event of a batch schedules a flush, so each batch gets one.
            flushLater = state.heldNotifications.size() == 1;
        } else {
            handOverHeldNotifications(state);
        }
    }
    // The flush is scheduled after the lock is released, so the scheduler is never called while
    // the mutex is held.
    if (flushLater) {
        worker->scheduleOnWorkerQueueBlockID("MSRAnalytics:notifyEventListeners", [] {
            FacadeState& current = facadeState();
            std::lock_guard lock(current.heldNotificationsMutex);
            handOverHeldNotifications(current);
        });
    }
}

void MSRAnalytics::notifyEventListenersOnSerialQueue(const MSREvent& event) {
    FacadeState& state = facadeState();
    // With no table or no listeners, the parameter conversion is skipped.
    if (!state.listeners || state.listeners->empty()) {
        return;
    }
    // A listener may add or remove listeners; the walk goes over a copy, so
    // one added now hears only later events.
    const auto listeners = *state.listeners;
    // The parameters are converted to plain values once and shared by every listener for this
    // event.
    Parameters parameters;
    for (const auto& [key, value] : event.parameters()) {
        parameters.emplace(key, value.plainValue());
    }
    for (const auto& [token, listener] : listeners) {
        listener(event.origin(), event.name(), parameters);
    }
}

// --- Links

void MSRAnalytics::handleOpenURL(const std::string& url) {
    // The timestamp is taken and the debug-mode link handled on the caller's thread, before the
    // dispatch. The recorded open time therefore does not wait for the queue.
    const double timestamp = nowSeconds();
    MSRDeepLinks::handleSSTDebugModeWithURL(url);
    dispatchAsyncOnSerialQueue([url, timestamp] {
        if (const auto controller = MSRAnalytics::controller()) {
            controller->handleNonFirstOpenEventURL(url, timestamp);
        }
        // The listener is read when the block runs, and it hears the URL even when there is no
        // controller.
        if (const auto& listener = facadeState().openURLListener) {
            listener(url);
        }
    });
}

void MSRAnalytics::handleUserActivity(const MSRUserActivity& activity) {
    const double timestamp = nowSeconds();
    dispatchAsyncOnSerialQueue([activity, timestamp] {
        // The deep link is extracted on the serial queue from the copied activity; an absent or
        // empty URL ends the block.
        const auto url = MSRDeepLinks::deepLinkFromUserActivity(&activity);
        if (!url || url->empty()) {
            return;
        }
        if (const auto controller = MSRAnalytics::controller()) {
            controller->handleNonFirstOpenEventURL(*url, timestamp);
        }
    });
}

void MSRAnalytics::setOpenURLListener(OpenURLListener listener) {
    // The dispatch is async on the same queue as handleOpenURL, so a URL dispatched before this
    // call does not reach the new listener.
    dispatchAsyncOnSerialQueue(
        [listener = std::move(listener)]() mutable { facadeState().openURLListener = std::move(listener); });
}

}  // namespace kit::measurement
