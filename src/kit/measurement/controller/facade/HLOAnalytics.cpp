/*
 * Implements HLOAnalytics, the public face of measurement: many calls go straight to MSRAnalytics,
 * while event, user-property and listener calls go to whatever entry points the installed seams
 * hold, and some calls first check that the default app is configured and log a numbered line if
 * it is not. Starting builds start options from HLOOptions, hands them to
 * MSRAnalytics::startWithAppID, then fetches the installation ID and subscribes to its changes so
 * the identity seam follows the installation source. Hashed conversion values are accepted as 32
 * raw bytes or as 64 hex characters and sent as user data.
 */
#include "kit/measurement/controller/HLOAnalytics.h"

#include "FacadeLines.h"
#include "HLOAnalyticsLines.h"
#include "kit/core/KitContext.h"

#include "FacadeState.h"
#include "kit/core/Logger.h"
#include "kit/measurement/controller/HLOAnalyticsConnector.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/NotificationCenter.h"

namespace kit::measurement {
namespace {

using log_lines::Line;
using platform::Value;

// Keys of the user data sent by the on-device conversion calls: plain text goes under the first
// two keys, hashed bytes under the last two.
constexpr std::string_view kEmailAddressKey = "email_address";
constexpr std::string_view kPhoneNumberKey = "phone_number";
constexpr std::string_view kHashedEmailAddressKey = "hashed_email_address";
constexpr std::string_view kHashedPhoneNumberKey = "hashed_phone_number";
// The byte length a hashed value is expected to have; input of exactly twice this length, 64, is
// read as hex text.
constexpr std::size_t kHashedValueLength = 32;

namespace lines = hlo_analytics_lines;

// Logs `line` for a call made before the default app is configured.
template <typename... Contexts>
bool isConfigured(const Line& line, Contexts&&... contexts) {
    // Returns true without logging once the default app is configured; otherwise it logs the line
    // with the forwarded contexts and returns false, so the caller drops the call.
    if (kit::HLOApp::isDefaultAppConfigured()) {
        return true;
    }
    lines::log(line, std::forward<Contexts>(contexts)...);
    return false;
}

// Reads the seams on every call, so entry points installed later take effect at the next call; the
// result may be null, and every caller in this file checks for that.
std::shared_ptr<MSRAnalyticsEntryPoints> entryPoints() { return MSRAnalytics::seams().entryPoints; }

// Gives the value of one hex digit in either case, or -1 for any other byte: 'b' and 'B' both give
// 11, and 'g' gives -1.
int leadingHexValue(std::uint8_t character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return -1;
}

// The warning is logged whenever the size is not 32, including for 64 hex characters, which are
// then decoded to 32 bytes; any other size is still sent as given, so 20 bytes log the warning and
// go out as 20 bytes.
void sendHashedValue(std::span<const std::uint8_t> hashed, std::string_view key, const Line& lengthWarning) {
    if (hashed.size() != kHashedValueLength) {
        lines::log(lengthWarning);
    }
    Value::Data data;
    if (hashed.size() == 2 * kHashedValueLength) {
        data = HLOAnalytics::dataFromHexCharacters(hashed);
    } else {
        data.assign(hashed.begin(), hashed.end());
    }
    MSRAnalytics::setUserData({{std::string(key), Value(std::move(data))}});
}

// The observer of installation-identifier changes, until the kit context ends.
struct InstallationObserver {
    // Unregisters the installation-ID observer, if one was added, when the kit context destroys
    // this service.
    ~InstallationObserver() {
        if (token) {
            platform::NotificationCenter::defaultCenter().removeObserver(*token);
        }
    }
    std::mutex mutex;
    std::optional<platform::NotificationCenter::Token> token;  // guarded by mutex
};

// There is one observer per kit context, created on first use as a context service, like
// FacadeState.
InstallationObserver& installationObserver() { return KitContext::current().service<InstallationObserver>(); }

}  // namespace

// The function-local static is built once, on the first call; the language makes that construction
// thread-safe.
std::shared_ptr<HLOAnalytics> HLOAnalytics::sharedInstance() {
    // Holds no state (the facade's lives in the kit context): one instance
    // serves the whole process.
    static const auto shared = std::make_shared<HLOAnalytics>();
    return shared;
}

// Registers the shared instance under HLOAnalyticsStarting's class name so the class registry can
// hand out the starter, registers the connector, and then stamps the load time from facadeClock,
// which is the clock held in FacadeState rather than necessarily the system clock.
void HLOAnalytics::registerLibrary() {
    kit::classRegistry().registerClass<kit::HLOAnalyticsStarting>(std::string(kit::HLOAnalyticsStarting::kClassName),
                                                                  sharedInstance());
    HLOAnalyticsConnector::registerLibrary();
    MSRAnalytics::setLoadTimestamp(platform::secondsSince1970(facadeClock().now()));
}

// --- Start and identity

void HLOAnalytics::startWithConfiguration(kit::HLOAnalyticsConfiguration* configuration,
                                          const kit::HLOOptions& options) {
    start(configuration, options);
}

void HLOAnalytics::start(kit::HLOAnalyticsConfiguration* configuration, const kit::HLOOptions& options) {
    // The deactivated and enabled flags come straight from the options, along with this library's
    // log tag.
    Parameters startOptions{
        {std::string(kMSRStartOptionDeactivated), Value(options.isAnalyticsCollectionDeactivated())},
        {std::string(kMSRStartOptionEnabled), Value(options.isAnalyticsCollectionEnabled())},
        {std::string(kMSRStartOptionLogTag), Value(kHLOAnalyticsLogTag)},
    };
    // The configuration object itself travels beside the options.
    if (configuration != nullptr) {
        // Only records that a configuration is present; the object itself goes in as
        // startWithAppID's last argument.
        startOptions.emplace(std::string(kMSRStartOptionConfiguration), Value(true));
    }
    // A missing app ID is passed as an empty string; the installation ID is fetched and watched
    // only after this call returns.
    MSRAnalytics::startWithAppID(options.lumenAppID().value_or(""), "fa", startOptions, configuration);
    updateHaloInstallationID();
    observeHaloInstallationIDChanges();
}

void HLOAnalytics::updateHaloInstallationID() {
    // With no installation source in the seams, as in the default seams, nothing is fetched and
    // the identity keeps whatever installation ID it had.
    const auto installations = MSRAnalytics::seams().installations;
    if (installations == nullptr) {
        return;
    }
    installations->installationID([](std::optional<std::string> identifier, std::optional<platform::Error> error) {
        // Only "no ID and an error" is logged; an ID that arrives with an error is used, and a
        // missing ID without an error is still passed on as an empty optional.
        if (!identifier && error) {
            facade_lines::log(facade_lines::kFailedGetInstallationID, *error);
        }
        // The answer comes on the main queue, the window's thread; the shared
        // identity may still be in the making on another queue, under its
        // lock. Handed to the facade's queue, the window never waits for it.
        MSRAnalytics::dispatchAsyncOnSerialQueue([identifier = std::move(identifier)] {
            // The seams are read again when the block runs, so the identity in place at that time
            // receives the ID; if there is none, the ID is dropped.
            if (const auto identity = MSRAnalytics::seams().identity) {
                identity->setHaloInstallationID(identifier);
            }
        });
    });
}

void HLOAnalytics::observeHaloInstallationIDChanges() {
    InstallationObserver& observer = installationObserver();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::lock_guard lock(observer.mutex);
    // Any earlier subscription is removed under the lock first, so repeated starts leave one
    // observer and each change triggers one fetch.
    if (observer.token) {
        center.removeObserver(*observer.token);
    }
    // A null sender subscribes to this notification from any poster.
    observer.token = center.addObserver(std::string(kHLOInstallationIDDidChangeNotification), nullptr,
                                        [](const platform::Notification&) {
                                            // Not on the poster's stack: it holds the center's lock, and
                                            // asking for the ID takes the app's.
                                            MSRAnalytics::queueOperationWithBlock([] { updateHaloInstallationID(); });
                                        });
}

std::string HLOAnalytics::topLevelVersion() { return std::string(kit::HLOSDKVersionString()); }

// --- Events

void HLOAnalytics::logEventWithName(std::string_view name, const Parameters& parameters) {
    // Public events logged by name take the "app" origin.
    logEventWithOrigin("app", name, parameters);
}

void HLOAnalytics::logEventWithOrigin(std::string_view origin, std::string_view name, const Parameters& parameters) {
    // Before the default app is configured, the event is dropped and the line names it; with no
    // entry points installed, it is dropped without a line.
    if (!isConfigured(lines::kEventNotLogged, MSREventNameDescription(name))) {
        return;
    }
    // A plain value holds no foreign objects, so there is nothing
    // unbridgeable to look for among the parameters.
    if (const auto entries = entryPoints()) {
        entries->logEventWithOrigin(origin, name, parameters);
    }
}

// Unlike the public overload, this skips the configured check.
void HLOAnalytics::logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                              const Parameters& parameters) {
    if (const auto entries = entryPoints()) {
        entries->logInternalEventWithOrigin(origin, name, parameters);
    }
}

// Bypasses both the entry points and the configured check, passing the timestamp and both ignore
// flags to MSRAnalytics unchanged.
void HLOAnalytics::logEventWithOrigin(std::string_view origin, bool isPublicEvent, std::string_view name,
                                      const Parameters& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
    MSRAnalytics::logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                     ignoreInterceptor);
}

MSRAnalyticsEntryPoints::ListenerToken HLOAnalytics::addLogEventListener(
    MSRAnalyticsEntryPoints::LogEventListener listener) {
    const auto entries = entryPoints();
    // Returns a null token when no entry points are installed, so nothing was added.
    return entries != nullptr ? entries->addLogEventListener(std::move(listener)) : nullptr;
}

void HLOAnalytics::removeLogEventListener(const MSRAnalyticsEntryPoints::ListenerToken& token) {
    if (const auto entries = entryPoints()) {
        entries->removeLogEventListener(token);
    }
}

void HLOAnalytics::setDefaultEventParameters(const std::optional<Parameters>& parameters) {
    MSRAnalytics::setDefaultEventParameters(parameters);
}

void HLOAnalytics::setLogEventInterceptor(MSRLogEventInterceptor interceptor) {
    MSRAnalytics::setLogEventInterceptor(std::move(interceptor));
}

void HLOAnalytics::notifyEventListeners(const MSREvent& event) { MSRAnalytics::notifyEventListeners(event); }

// --- User properties, identity, settings

void HLOAnalytics::setUserPropertyString(const std::optional<std::string>& value, std::string_view name) {
    // Same gate as event logging: unconfigured calls are dropped with the property's name in the
    // line.
    if (!isConfigured(lines::kUserPropertyNotSet, MSRUserPropertyNameDescription(name))) {
        return;
    }
    if (const auto entries = entryPoints()) {
        entries->setUserPropertyString(value, name);
    }
}

void HLOAnalytics::setUserID(const std::optional<Value>& userID) { MSRAnalytics::setUserID(userID); }

// Internal properties skip the configured check.
void HLOAnalytics::setInternalUserProperty(const std::optional<Value>& value, std::string_view name,
                                           std::string_view origin) {
    if (const auto entries = entryPoints()) {
        entries->setInternalUserProperty(value, name, origin);
    }
}

void HLOAnalytics::userPropertiesIncludingInternal(bool includingInternal, platform::Executor* queue,
                                                   std::function<void(Parameters)> callback) {
    MSRAnalytics::userPropertiesIncludingInternal(includingInternal, queue, std::move(callback));
}

void HLOAnalytics::maxUserPropertiesForOrigin(std::string_view origin, platform::Executor* queue,
                                              std::function<void(std::int64_t)> callback) {
    MSRAnalytics::maxUserPropertiesForOrigin(origin, queue, std::move(callback));
}

void HLOAnalytics::setAnalyticsCollectionEnabled(bool enabled) { MSRAnalytics::setAnalyticsEnabled(enabled, true); }

void HLOAnalytics::setSessionTimeoutInterval(double seconds) { MSRAnalytics::setSessionTimeoutInterval(seconds); }

void HLOAnalytics::sessionIDWithCompletion(MSRSessionIDCompletion completion) {
    MSRAnalytics::sessionIDWithCompletion(std::move(completion));
}

std::optional<std::string> HLOAnalytics::appInstanceID() { return MSRAnalytics::appInstanceID(); }

void HLOAnalytics::resetAnalyticsData() { MSRAnalytics::resetAnalyticsData(); }

void HLOAnalytics::setConsent(const MSRConsentDictionary& consent) {
    // Consent from this call is always filed under kMSRConsentSettings3PKey.
    MSRAnalytics::setConsent(consent, kMSRConsentSettings3PKey);
}

// --- On-device conversion

void HLOAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(std::string_view emailAddress) {
    // The plain address is sent unaltered, and only once the default app is configured.
    if (isConfigured(lines::kEmailAddressNotSet)) {
        MSRAnalytics::setUserData({{std::string(kEmailAddressKey), Value(emailAddress)}});
    }
}

void HLOAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber(std::string_view phoneNumber) {
    if (isConfigured(lines::kPhoneNumberNotSet)) {
        MSRAnalytics::setUserData({{std::string(kPhoneNumberKey), Value(phoneNumber)}});
    }
}

void HLOAnalytics::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(std::span<const std::uint8_t> hashed) {
    if (isConfigured(lines::kHashedEmailAddressNotSet)) {
        sendHashedValue(hashed, kHashedEmailAddressKey, lines::kHashedEmailAddressLength);
    }
}

void HLOAnalytics::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(std::span<const std::uint8_t> hashed) {
    if (isConfigured(lines::kHashedPhoneNumberNotSet)) {
        sendHashedValue(hashed, kHashedPhoneNumberKey, lines::kHashedPhoneNumberLength);
    }
}

// Reads each pair of characters as one byte, so "1F" gives 31 and "ab" gives 171; a pair with a
// bad first character gives 0, and a good first character with a bad second gives that digit
// alone, so "Az" gives 10.
std::vector<std::uint8_t> HLOAnalytics::dataFromHexCharacters(std::span<const std::uint8_t> characters) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(characters.size() / 2);
    // Stopping at index + 1 drops an odd trailing character, so 5 characters give 2 bytes.
    for (std::size_t index = 0; index + 1 < characters.size(); index += 2) {
        const int high = leadingHexValue(characters[index]);
        const int low = leadingHexValue(characters[index + 1]);
        int value = 0;
        if (high >= 0) {
            value = low >= 0 ? high * 16 + low : high;
        }
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return bytes;
}

// --- Links

void HLOAnalytics::setOpenURLListener(MSRAnalytics::OpenURLListener listener) {
    MSRAnalytics::setOpenURLListener(std::move(listener));
}

void HLOAnalytics::handleOpenURL(const std::string& url) { MSRAnalytics::handleOpenURL(url); }

void HLOAnalytics::handleUserActivity(const MSRUserActivity& activity) { MSRAnalytics::handleUserActivity(activity); }

void HLOAnalytics::handleEventsForBackgroundURLSession(std::string_view identifier,
                                                       const std::function<void()>& completionHandler) {
    MSRAnalytics::handleEventsForBackgroundURLSession(identifier, completionHandler);
}

// --- Queues

void HLOAnalytics::dispatchAsyncOnSerialQueue(platform::Work block) {
    MSRAnalytics::dispatchAsyncOnSerialQueue(std::move(block));
}

void HLOAnalytics::queueOperationWithBlock(platform::Work block) {
    MSRAnalytics::queueOperationWithBlock(std::move(block));
}

void HLOAnalytics::unsuspendOperationQueue() { MSRAnalytics::unsuspendOperationQueue(); }

// registerLibrary sets this value from the facade clock; it is read back here through
// MSRAnalytics.
double HLOAnalytics::loadTimestamp() { return MSRAnalytics::loadTimestamp(); }

}  // namespace kit::measurement
