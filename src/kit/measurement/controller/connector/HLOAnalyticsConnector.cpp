/*
 * Bridges other kit libraries to the analytics facade. It registers a library whose component
 * makes an HLOAnalyticsConnector for the HLOAnalyticsInterop protocol, turns incoming dictionaries
 * into conditional user properties and events, and screens origins, names and parameters through
 * HLOConnectorUtils. It also forwards logged events to listeners registered per origin. The
 * property store, the max-user-properties timeout and the serial queue live in a ConnectorShared
 * service of the current KitContext, so each context has its own. Each connector instance keeps
 * its own listener map and one facade log-event token, which is added with the first listener and
 * removed once no listener remains. Event delivery hops from the facade's callback to the
 * connector queue to simplify parameters, then to the main queue to call listeners.
 */
#include "kit/measurement/controller/HLOAnalyticsConnector.h"

#include "kit/measurement/messages/InternalNames.h"

#include "kit/core/KitContext.h"

#include "kit/core/HLOApp.h"
#include "kit/core/Logger.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/HLOConnectorUtils.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"

#include <condition_variable>

namespace kit::measurement {
namespace {

using platform::Value;
using Parameters = HLOAnalyticsInterop::Parameters;

// Library object registered under the connector class name; its one component answers the
// HLOAnalyticsInterop protocol, and its factory makes a new HLOAnalyticsConnector each time it is
// called.
class ConnectorLibrary final : public kit::HLOLibrary {
public:
    std::vector<kit::HLOComponent> componentsToRegister() const override {
        return {kit::HLOComponent::componentWithProtocol(
            kit::HLOProtocol::of<HLOAnalyticsInterop>(),
            [](kit::HLOComponentContainer&, bool&) -> std::shared_ptr<kit::HLOObject> {
                return std::make_shared<HLOAnalyticsConnector>();
            })};
    }
};

// The connectors' shared state, a service of the kit context.
struct ConnectorShared {
    // Guards store and maxUserPropertiesTimeout only; the queue is used without it.
    std::mutex mutex;
    std::shared_ptr<HLOConditionalUserPropertyStore> store;      // guarded by mutex
    // How long maxUserProperties waits for the facade's answer before it answers 0: 10 seconds
    // unless setMaxUserPropertiesTimeout changes it.
    std::chrono::milliseconds maxUserPropertiesTimeout{10'000};  // guarded by mutex
    // Facade answers for maxUserProperties and getUserPropertiesWithCallback arrive here, and
    // deliverEvent simplifies parameters here.
    platform::SerialQueue queue{std::string(kHLOAnalyticsConnectorQueueLabel)};
};

// Looked up on every call in whichever context is current at that moment, not in the one the
// connector was made in.
ConnectorShared& shared() { return KitContext::current().service<ConnectorShared>(); }

// Copies the pointer under the lock, so the caller keeps using that store after the lock is
// released, even if another store is installed meanwhile.
std::shared_ptr<HLOConditionalUserPropertyStore> propertyStore() {
    ConnectorShared& state = shared();
    std::lock_guard lock(state.mutex);
    return state.store;
}

// Wall-clock time as seconds since 1970; the default timestamp for events built here.
double now() { return platform::secondsSince1970(std::chrono::system_clock::now()); }

// Copies each parameter pair into the object dictionary that MSREvent takes.
MSRObjectDictionary objects(const Parameters& parameters) {
    MSRObjectDictionary converted;
    for (const auto& [key, value] : parameters) {
        converted.emplace(key, value);
    }
    return converted;
}

// The returned pointer aims into `dictionary` and is valid only while it lives; it is null when
// the key is absent or its value isn't text.
const std::string* textIn(const Parameters& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    return found != dictionary.end() ? found->second.asString() : nullptr;
}

}  // namespace

// Both registrations use the same class name: the class registry keeps the library object, and
// HLOApp records it as internal under the analytics library name and SDK version.
void HLOAnalyticsConnector::registerLibrary() {
    kit::classRegistry().registerClass<kit::HLOLibrary>(std::string(kHLOAnalyticsConnectorClassName),
                                                        std::make_shared<ConnectorLibrary>());
    kit::HLOApp::registerInternalLibrary(kHLOAnalyticsConnectorClassName, kHLOAnalyticsLibraryName,
                                         kit::HLOSDKVersionString());
}

// A null store is allowed; from then on, set, clear and query calls find no store and do nothing
// or answer empty.
void HLOAnalyticsConnector::installConditionalUserPropertyStore(
    std::shared_ptr<HLOConditionalUserPropertyStore> store) {
    ConnectorShared& state = shared();
    std::lock_guard lock(state.mutex);
    state.store = std::move(store);
}

void HLOAnalyticsConnector::setMaxUserPropertiesTimeout(std::chrono::milliseconds timeout) {
    ConnectorShared& state = shared();
    std::lock_guard lock(state.mutex);
    state.maxUserPropertiesTimeout = timeout;
}

platform::SerialQueue& HLOAnalyticsConnector::connectorQueue() { return shared().queue; }

HLOAnalyticsConnector::~HLOAnalyticsConnector() = default;

// --- Conditional user properties

void HLOAnalyticsConnector::setConditionalUserProperty(const Parameters& dictionary) {
    // An empty dictionary never reaches the store.
    if (dictionary.empty()) {
        return;
    }
    // Known keys whose value has the wrong type fall through to otherFields rather than being
    // dropped; e.g. {"name": 5} leaves name empty and stores 5 under otherFields["name"].
    HLOAConditionalUserProperty property;
    for (const auto& [key, value] : dictionary) {
        const auto* nested = value.asDictionary();
        // The three event keys share one parser and differ only in which member receives the
        // result; a non-dictionary value under one of them goes to otherFields.
        if ((key == "expiredEvent" || key == "timedOutEvent" || key == "triggeredEvent") && nested != nullptr) {
            auto event = eventFromDictionary(*nested);
            (key == "expiredEvent"    ? property.expiredEvent
             : key == "timedOutEvent" ? property.timedOutEvent
                                      : property.triggeredEvent) = std::move(event);
        } else if (key == "value" && value.asString() != nullptr) {
            property.value = MSRValue::initWithString(*value.asString());
        } else if (key == "creationTimestamp" && value.isNumber()) {
            property.creationTimestamp = value.asDouble();
        } else if (key == "name" && value.asString() != nullptr) {
            property.name = *value.asString();
        } else if (key == "origin" && value.asString() != nullptr) {
            property.origin = *value.asString();
        } else {
            property.otherFields.insert_or_assign(key, value);
        }
    }
    // Without a store the parsed property is discarded; the property's own name is passed as the
    // key.
    if (const auto store = propertyStore()) {
        store->setConditionalUserProperty(property, property.name);
    }
}

void HLOAnalyticsConnector::clearConditionalUserProperty(std::string_view userPropertyName, std::string_view origin,
                                                         std::string_view clearEventName,
                                                         const Parameters& clearEventParameters) {
    // An empty parameter map clears nothing, even though the property to clear is named
    // separately.
    if (clearEventParameters.empty()) {
        return;
    }
    // Only the first entry in the map's order goes into the clear event; e.g. {"a":1,"b":2} makes
    // an event carrying just a=1.
    const auto& [key, value] = *clearEventParameters.begin();
    const auto clearEvent = eventWithOrigin(origin, clearEventName, {{key, value}});
    const auto store = propertyStore();
    // eventWithOrigin can answer nullopt, and then nothing is cleared.
    if (clearEvent && store != nullptr) {
        // The property to clear is the one named by the caller, not a key of
        // the clear event's parameters.
        store->clearConditionalUserPropertyWithClearEvent(*clearEvent, userPropertyName);
    }
}

std::vector<Parameters> HLOAnalyticsConnector::conditionalUserProperties(std::string_view origin,
                                                                         std::string_view propertyNamePrefix) {
    std::vector<Parameters> properties;
    const auto store = propertyStore();
    if (store == nullptr) {
        return properties;
    }
    // One {name, value} pair per stored property with a non-empty name and a text value;
    // properties with other values are skipped.
    for (const auto& property : store->conditionalUserPropertiesWithNamePrefix(propertyNamePrefix, origin)) {
        const std::string* text = property.value ? property.value->stringValue() : nullptr;
        if (!property.name.empty() && text != nullptr) {
            properties.push_back({{"name", Value(property.name)}, {"value", Value(*text)}});
        }
    }
    return properties;
}

// --- User properties

std::int64_t HLOAnalyticsConnector::maxUserProperties(std::string_view origin) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::int64_t> count;  // guarded by mutex
    };
    // Held by a shared_ptr that the callback also captures, so a late answer can still write to it
    // after this call has timed out and returned.
    const auto answer = std::make_shared<Answer>();
    std::chrono::milliseconds timeout;
    {
        ConnectorShared& state = shared();
        std::lock_guard lock(state.mutex);
        timeout = state.maxUserPropertiesTimeout;
    }
    HLOAnalytics::sharedInstance()->maxUserPropertiesForOrigin(origin, &connectorQueue(), [answer](std::int64_t count) {
        std::lock_guard lock(answer->mutex);
        answer->count = count;
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // The predicate covers spurious wakeups and an answer that came before the wait began; if the
    // timeout passes with no answer, the result is 0.
    answer->ready.wait_for(lock, timeout, [&] { return answer->count.has_value(); });
    return answer->count.value_or(0);
}

void HLOAnalyticsConnector::getUserPropertiesWithCallback(std::function<void(Parameters)> callback) {
    // Asks for internal properties as well, then removes those HLOConnectorUtils doesn't allow for
    // queries; the result is handed over on the connector queue, and a null callback drops it.
    HLOAnalytics::userPropertiesIncludingInternal(true, &connectorQueue(), [callback](Parameters properties) {
        std::erase_if(properties,
                      [](const auto& entry) { return !HLOConnectorUtils::isUserPropertyAllowedForQuery(entry.first); });
        if (callback) {
            callback(std::move(properties));
        }
    });
}

void HLOAnalyticsConnector::setUserPropertyWithOrigin(std::string_view origin, std::string_view name,
                                                      const Value& value) {
    // Both the origin and the name, checked against that origin, must pass; otherwise the call
    // does nothing, without error.
    if (HLOConnectorUtils::isOriginAllowed(origin) && HLOConnectorUtils::isUserPropertyAllowed(name, origin)) {
        HLOAnalytics::sharedInstance()->setInternalUserProperty(value, name, origin);
    }
}

// --- Events

void HLOAnalyticsConnector::logEventWithOrigin(std::string_view origin, std::string_view name,
                                               const Parameters& parameters) {
    // Blocked origins, empty or blocked names and any blocklisted parameter key drop the event
    // without error.
    if (!HLOConnectorUtils::isOriginAllowed(origin) || !HLOConnectorUtils::shouldLogEventWithName(name, parameters)) {
        return;
    }
    // A copy, because campaign and exception events gain a parameter the caller didn't pass.
    Parameters completed = parameters;
    if (name == internal_names::kCampaignEvent) {
        // Built on first use and never destroyed, so lookups still work even during static
        // teardown at exit.
        static const std::map<std::string, std::string, std::less<>>& integrations =
            *new std::map<std::string, std::string, std::less<>>{{"fcm", "fcm_integration"},
                                                                 {"fdl", "fdl_integration"},
                                                                 {"fiam", "fiam_integration"},
                                                                 {"frc", "frc_integration"}};
        // Only these four origins add a campaign-info source; e.g. origin "fcm" sets it to
        // "fcm_integration", and any other origin leaves the event as it was.
        if (const auto found = integrations.find(origin); found != integrations.end()) {
            completed.insert_or_assign(std::string(internal_names::kCampaignInfoSourceParameter), Value(found->second));
        }
    } else if (name == internal_names::kAppExceptionEvent && origin == "clx") {
        // App-exception events from "clx" get the realtime parameter set to 1; callers can't pass
        // it themselves, because shouldLogEventWithName rejects it.
        completed.insert_or_assign(std::string(internal_names::kRealtimeParameter), Value(std::int64_t{1}));
    }
    HLOAnalytics::logInternalEventWithOrigin(origin, name, completed);
}

// --- Listeners

void HLOAnalyticsConnector::registerAnalyticsListener(std::shared_ptr<HLOAnalyticsListener> listener,
                                                      std::string_view origin) {
    // Null listeners and origins outside the allowed listener set are ignored; a second
    // registration for an origin replaces the first.
    if (listener == nullptr || !HLOConnectorUtils::isListenerOriginAllowed(origin)) {
        return;
    }
    std::unique_lock lock(mutex_);
    listeners_.insert_or_assign(std::string(origin), std::move(listener));
    // One facade listener serves every origin, so only a registration that finds none installed
    // goes on to add it.
    if (logEventListener_ != nullptr) {
        return;
    }
    lock.unlock();
    // Added outside the lock: the facade may call the listener at once.
    auto token = HLOAnalytics::addLogEventListener([weakSelf = weak_from_this()](std::string_view eventOrigin,
                                                                                 std::string_view name,
                                                                                 const Parameters& parameters) {
        // The facade holds only a weak reference, so once the connector is destroyed its events go
        // nowhere, even though the token stays added.
        if (const auto self = weakSelf.lock()) {
            self->deliverEvent(eventOrigin, name, parameters);
        }
    });
    lock.lock();
    // After relocking, the new token is kept only if no other registration installed one meanwhile
    // and some listener is still registered.
    if (logEventListener_ == nullptr && !listeners_.empty()) {
        logEventListener_ = std::move(token);
        return;
    }
    lock.unlock();
    if (token != nullptr) {
        HLOAnalytics::removeLogEventListener(token);  // lost a race with another registration or removal
    }
}

// The facade listener is taken out under the lock but removed after it is released, and only when
// the last listener is gone.
void HLOAnalyticsConnector::unregisterAnalyticsListenerWithOrigin(std::string_view origin) {
    MSRAnalyticsEntryPoints::ListenerToken token;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = listeners_.find(origin); found != listeners_.end()) {
            listeners_.erase(found);
        }
        if (!listeners_.empty()) {
            return;
        }
        token = std::exchange(logEventListener_, nullptr);
    }
    HLOAnalytics::removeLogEventListener(token);
}

// A listener for the event's own origin wins. For other non-app origins, only screen-view events
// fall back to the "clx" listener. App origins with no listener of their own leave chosen null and
// go to every listener.
void HLOAnalyticsConnector::deliverEvent(std::string_view origin, std::string_view name, const Parameters& parameters) {
    // Hidden event names reach no listener.
    if (!HLOConnectorUtils::isEventNameAllowedForListeners(name)) {
        return;
    }
    std::shared_ptr<HLOAnalyticsListener> chosen;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = listeners_.find(origin); found != listeners_.end()) {
            chosen = found->second;
        } else if (!HLOConnectorUtils::isAppOrigin(origin)) {
            const auto clx = listeners_.find("clx");
            if (!HLOConnectorUtils::isEventNameAllowedForListenerOrigin(name, "clx") || clx == listeners_.end()) {
                return;
            }
            chosen = clx->second;
        }
    }
    // The listener is chosen now, under the lock, but called later, so a listener unregistered in
    // between can still get this event.
    connectorQueue().async(
        [weakSelf = weak_from_this(), chosen, origin = std::string(origin), name = std::string(name), parameters] {
            // Nested values such as dictionaries are dropped before any listener sees the
            // parameters.
            auto simplified = simplifiedParametersFromEventParameters(parameters);
            platform::MainQueue::get()->async([weakSelf, chosen, origin, name, simplified = std::move(simplified)] {
                if (chosen != nullptr) {
                    chosen->messageTriggered(name, simplified);
                    return;
                }
                const auto self = weakSelf.lock();
                if (self == nullptr || !HLOConnectorUtils::isAppOrigin(origin)) {
                    return;
                }
                // The listener map is read again on the main queue and copied, so listeners run
                // without mutex_ held.
                std::vector<std::shared_ptr<HLOAnalyticsListener>> everyone;
                {
                    std::lock_guard lock(self->mutex_);
                    for (const auto& [listenerOrigin, listener] : self->listeners_) {
                        everyone.push_back(listener);
                    }
                }
                for (const auto& listener : everyone) {
                    listener->messageTriggered(name, simplified);
                }
            });
        });
}

// --- Conversions

Parameters HLOAnalyticsConnector::simplifiedParametersFromEventParameters(const Parameters& parameters) {
    // Keeps numbers, Booleans and text only; e.g. {"a":1,"b":{"c":2}} becomes {"a":1}.
    Parameters simplified;
    for (const auto& [key, value] : parameters) {
        if (value.isNumber() || value.isBool() || value.asString() != nullptr) {
            simplified.emplace(key, value);
        }
    }
    return simplified;
}

// A missing origin or name becomes empty text, a missing or non-numeric timestamp becomes the
// current time, and non-dictionary parameters count as none.
std::optional<MSREvent> HLOAnalyticsConnector::eventFromDictionary(const Parameters& dictionary) {
    const std::string* origin = textIn(dictionary, "origin");
    const std::string* name = textIn(dictionary, "name");
    double timestamp = now();
    if (const auto found = dictionary.find("timestamp"); found != dictionary.end() && found->second.isNumber()) {
        timestamp = found->second.asDouble().value_or(timestamp);
    }
    Parameters parameters;
    if (const auto found = dictionary.find("parameters"); found != dictionary.end() && found->second.isDictionary()) {
        parameters = *found->second.asDictionary();
    }
    return MSREvent::initWithOrigin(origin != nullptr ? *origin : "", false, name != nullptr ? *name : "", timestamp, 0,
                                    objects(parameters));
}

// Stamps the event with the current time and passes on MSREvent::initWithOrigin's optional result.
std::optional<MSREvent> HLOAnalyticsConnector::eventWithOrigin(std::string_view origin, std::string_view eventName,
                                                               const Parameters& parameters) {
    return MSREvent::initWithOrigin(origin, false, eventName, now(), 0, objects(parameters));
}

}  // namespace kit::measurement
