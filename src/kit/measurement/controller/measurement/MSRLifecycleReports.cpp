/*
 * Reports the lifecycle events and properties the controller owes on its worker queue: the first
 * open with its install properties, session starts, application and system updates, the stored
 * launch-link campaign, the personalised-ads property with its consent, and the session number. It
 * reaches the store, settings, identity and other concerns only through `collaborators_`, any of
 * which may be null before the start, in which case most reports return without effect. A first
 * open stores and reads back its two properties before any event is handed to
 * `handleInternalEvent`, then persists its timestamp and reports the campaign.
 * `updateConsentSettingsUtilWithRemoteConfig` only raises `shouldUpdateNPAUserProperty_`, and
 * `applyPendingNPAUserProperty` later writes the property and lowers it.
 */
#include "MSRLifecycleReports.h"

#include "kit/measurement/messages/InternalNames.h"

#include "EventTexts.h"
#include "LifecycleLines.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSRDeepLinks.h"
#include "kit/measurement/controller/MSREnvironmentInfo.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/MessageFormat.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

namespace kit::measurement {

using namespace event_texts;
using namespace lifecycle_lines;

namespace {

constexpr std::int64_t kMillisecondsPerHour = 3'600'000;
constexpr std::string_view kNotSet = "(not set)";

// Wraps a 64-bit integer as an event parameter value.
MSRObject integer(std::int64_t value) { return MSRValue::initWithInt64(value); }

// Copies parameters into the object dictionary form the events take; the screen parameters pass
// through it.
MSRObjectDictionary objects(const MSRParameters& parameters) {
    MSRObjectDictionary converted;
    for (const auto& [key, value] : parameters) {
        converted.emplace(key, value);
    }
    return converted;
}

// Seconds to whole milliseconds, truncated; a time that has no 64-bit
// millisecond form (not finite, or past the range) saturates rather than
// being cast, which would be undefined.
std::int64_t millisecondsFromSeconds(double seconds) {
    // For example 1.5 s gives 1500 and -0.0015 s gives -1.5, which truncates toward zero to -1;
    // infinities fall into the saturating branches below.
    const double milliseconds = seconds * 1000.0;
    // NaN compares false with every limit, so without this test it would reach the cast.
    if (std::isnan(milliseconds)) {
        return 0;
    }
    constexpr double kLimit = 9.2233720368547758e18;  // 2^63
    // 2^63 is exact as a double and is the first value past the int64 range; -2^63 itself fits,
    // hence the strict test below.
    if (milliseconds >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (milliseconds < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(milliseconds);
}

}  // namespace

MSRLifecycleReports::MSRLifecycleReports(MSRLifecycleReportsCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

double MSRLifecycleReports::nowSince1970() const { return platform::secondsSince1970(collaborators_.clock.now()); }

// --- First open

void MSRLifecycleReports::reportFirstOpenOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("reportFirstOpenOnWorkerQueue");
    // Before the start there is no store, so nothing is reported and a later call retries.
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return;
    }
    // The presence of the first open time property marks that the first open was already reported;
    // a failed query reports nothing.
    const auto reported = database->containsUserAttributeWithName(kFirstOpenTimePropertyName);
    if (!reported) {
        log(kFirstOpenQueryFailed, reported.error());
        return;
    }
    const std::int64_t previousCount = collaborators_.storedFirstOpenCount();
    if (*reported) {
        reportRepeatedStart(previousCount);
        return;
    }

    // 1 when an earlier first open was counted or the running version matches the stored one (or
    // none is stored). For example, count 0 with stored "2.0" and running "2.1" gives 0, so the
    // first open carries the uninstall parameter as 1.
    const std::int64_t firstOpenAfterInstall = previousCount >= 1 ? 1 : (isVersionSameAsOriginalVersion() ? 1 : 0);
    const std::int64_t initMilliseconds = millisecondsFromSeconds(collaborators_.initTimestamp());
    // Events follow only once both properties stuck; if the first open time property is missing, a
    // later call takes this path again.
    if (!storeFirstOpenProperties(firstOpenAfterInstall, initMilliseconds)) {
        return;
    }
    reportFirstOpenEvents(previousCount, firstOpenAfterInstall);
    // Persisted after the events; `storeFirstOpenProperties` reads it back as the set time of the
    // install property.
    collaborators_.persistedConfig->setFirstOpenTimestampMilliseconds(initMilliseconds);
    // The click time is one millisecond before the init time (1000 gives 999), kept at the minimum
    // rather than wrapping.
    reportStoredCampaignEventOnWorkerQueue(
        initMilliseconds > std::numeric_limits<std::int64_t>::min() ? initMilliseconds - 1 : initMilliseconds);
}

// A start after the first open: only the session it may begin.
void MSRLifecycleReports::reportRepeatedStart(std::int64_t previousCount) {
    // Records one earlier first open, as a string, so later starts count it.
    if (previousCount < 1) {
        collaborators_.setPreviousFirstOpenCount("1");
    }
    MSRAnalytics::setDeferredAnalyticsCollection(std::nullopt);
    // A session starts here only while the application is active.
    if (MSRIsAppActive()) {
        reportSessionStartOnWorkerQueueWithTimestamp(collaborators_.initTimestamp(), false);
    }
    collaborators_.persistedConfig->setLoadTimestampValue(std::nullopt);
}

// "_fi" and "_fot", each read back; false (logged) when one did not stick.
bool MSRLifecycleReports::storeFirstOpenProperties(std::int64_t firstOpenAfterInstall, std::int64_t initMilliseconds) {
    // Callers must have checked the store is non-null, as `reportFirstOpenOnWorkerQueue` does.
    MSRDatabase& database = *collaborators_.database();
    const double initTimestamp = collaborators_.initTimestamp();
    const std::int64_t storedFirstOpen = collaborators_.persistedConfig->firstOpenTimestampMilliseconds();
    // A stored first open time wins over the init time, e.g. 5500 ms gives 5.5 s; zero means none
    // stored.
    const double firstOpenSetTime =
        storedFirstOpen != 0 ? static_cast<double>(storedFirstOpen) / 1000.0 : initTimestamp;
    // A property that cannot be built is skipped; the read-back below then reports it missing.
    if (auto attribute = MSRUserAttribute::initWithOrigin(
            kAutoOrigin, kFirstInstallPropertyName, MSRValue::initWithInt64(firstOpenAfterInstall), firstOpenSetTime)) {
        collaborators_.setUserAttribute(*attribute);
    }
    // A failed query and an absent property are logged apart; either stops before the first open
    // time is stored.
    if (const auto stored = database.containsUserAttributeWithName(kFirstInstallPropertyName); !stored) {
        log(kFirstInstallRecheckFailed, stored.error());
        return false;
    } else if (!*stored) {
        log(kFirstInstallNotSet);
        return false;
    }

    if (auto attribute = MSRUserAttribute::initWithOrigin(
            kAutoOrigin, kFirstOpenTimePropertyName,
            MSRValue::initWithInt64(timestampMillisRoundedUpToNextHour(initMilliseconds)), initTimestamp)) {
        collaborators_.setUserAttribute(*attribute);
    }
    if (const auto stored = database.containsUserAttributeWithName(kFirstOpenTimePropertyName); !stored) {
        log(kFirstOpenRecheckFailed, stored.error());
        return false;
    } else if (!*stored) {
        log(kFirstOpenNotSet);
        return false;
    }
    return true;
}

// "_f", the session it begins and, unless the settings drop it, its first
// engagement.
void MSRLifecycleReports::reportFirstOpenEvents(std::int64_t previousCount, std::int64_t firstOpenAfterInstall) {
    const double initTimestamp = collaborators_.initTimestamp();
    const auto settings = collaborators_.remoteConfig();
    MSRObjectDictionary parameters;
    // Passed on only when present and non-empty.
    if (const auto previousLMPAppID = collaborators_.previousLMPAppID();
        previousLMPAppID && !previousLMPAppID->empty()) {
        parameters.emplace(std::string(internal_names::kPreviousLMPAppIDParameter),
                           MSRValue::initWithString(*previousLMPAppID));
    }
    // A negative stored count is reported as 0.
    parameters.emplace(kPreviousFirstOpenParameterName, integer(previousCount >= 1 ? previousCount : 0));
    // The complement of `firstOpenAfterInstall`: 1 becomes 0 and 0 becomes 1.
    parameters.emplace(kUninstallWithoutAppParameterName, integer(1 - firstOpenAfterInstall));
    // Only a boolean true counts; a value of another type is taken as false.
    if (const auto deferred = MSRAnalytics::deferredAnalyticsCollection();
        deferred && deferred->boolValue().value_or(false)) {
        parameters.emplace(std::string(internal_names::kDeferredAnalyticsCollectionParameter), integer(1));
    }
    if (settings->efficientEngagementReportingEnabled()) {
        parameters.emplace(kEngagementTimeParameterName, integer(1));
    }
    // Read once and shared by the first open and the engagement event.
    const MSRObjectDictionary screen = objects(MeasurementServices::current().screenParameters());
    if (auto firstOpen =
            MSREvent::initWithOrigin(kAutoOrigin, false, kFirstOpenEventName, initTimestamp, 0, parameters)) {
        firstOpen->addScreenParameters(screen);
        collaborators_.handleInternalEvent(*firstOpen);
    }

    // Cleared only after the first open has read the deferred flag.
    MSRAnalytics::setDeferredAnalyticsCollection(std::nullopt);
    collaborators_.persistedConfig->setLoadTimestampValue(std::nullopt);
    if (MSRIsAppActive()) {
        // The session starts at the same init time as the first open, after it was handed over.
        reportSessionStartOnWorkerQueueWithTimestamp(initTimestamp, false);
    }
    // The first engagement is sent unless the settings drop it; its first-run marker comes only
    // with efficient reporting.
    if (!settings->redundantEngagementRemovalEnabled()) {
        MSRObjectDictionary engagement{{std::string(kEngagementTimeParameterName), integer(1)}};
        if (settings->efficientEngagementReportingEnabled()) {
            engagement.emplace(kFirstRunParameterName, integer(1));
        }
        if (auto event =
                MSREvent::initWithOrigin(kAutoOrigin, false, kUserEngagementEventName, initTimestamp, 0, engagement)) {
            event->addScreenParameters(screen);
            collaborators_.handleInternalEvent(*event);
        }
    }
}

// --- Campaign from the stored launch link

void MSRLifecycleReports::reportStoredCampaignEventOnWorkerQueue(std::optional<std::int64_t> clickTimestampMillis) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName(
        "reportStoredCampaignEventWithClickTimestampInMillisOnWorkerQueue:");
    const auto defaults = MSRUserDefaults::sharedUserDefaults();
    auto link = defaults->stringForKey(kMSRStoredDeepLinkKey);
    // Without a stored link nothing is cleared or reported.
    if (!link || link->empty()) {
        return;
    }
    const auto storedTime = defaults->objectForKey(kMSRStoredDeepLinkTimestampKey);
    // Seconds of the stored link's time; 0 when missing or not a number.
    const double storedSeconds = storedTime ? storedTime->asDouble().value_or(0) : 0;

    platform::Value::Dictionary extras;
    // An expired link is reported as "(not set)" with placeholder source and medium and a count of
    // 1; a fresh one carries the start of the hour before its stored time.
    if (MSRIsStoredDeepLinkExpired(*defaults, collaborators_.remoteConfig()->attributionCacheTTLInterval(),
                                   collaborators_.clock)) {
        link = std::string(kNotSet);
        extras.emplace("utm_source", platform::Value(kNotSet));
        extras.emplace("utm_medium", platform::Value(kNotSet));
        extras.emplace(std::string(internal_names::kCampaignCountExtra), platform::Value(std::int64_t{1}));
    } else {
        extras.emplace(std::string(internal_names::kCampaignCountExtra),
                       platform::Value(MSRPreviousHourStartMilliseconds(millisecondsFromSeconds(storedSeconds))));
    }
    // Cleared before handing it on, so it is reported at most once; with no deep-link handler it
    // is dropped.
    MSRClearStoredDeepLink(*defaults);
    if (const auto deepLinks = collaborators_.deepLinks(); deepLinks != nullptr) {
        deepLinks->handleOpenURLOnWorkerQueue(*link, clickTimestampMillis, storedSeconds, extras);
    }
}

// --- Session start

void MSRLifecycleReports::reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("reportSessionStartOnWorkerQueue");
    const auto sessionReporter = collaborators_.sessionReporter();
    // Before the start there is no session reporter and no session.
    if (sessionReporter == nullptr) {
        return;
    }
    // The expiry test and the new-session update are one step, so an
    // activation on another thread cannot start the same session too.
    if (!sessionReporter->startNewSessionIfExpired()) {
        return;
    }
    // The session properties are set before the event that reports them.
    if (auto sessionID = sessionReporter->sessionIDPropertyWithTimestamp(timestamp)) {
        collaborators_.setUserAttribute(*sessionID);
    }
    if (auto sessionNumber = sessionReporter->sessionNumberProperty()) {
        collaborators_.setUserAttribute(*sessionNumber);
    }
    // The background flag needs both the caller's word and the setting.
    const bool inBackground = appInBackground && collaborators_.remoteConfig()->appInBackgroundParameterEnabled();
    MSRObjectDictionary parameters{
        {std::string(kSessionIDParameterName), integer(millisecondsFromSeconds(timestamp) / 1000)},
        {std::string(kSessionNumberParameterName), integer(collaborators_.persistedConfig->sessionNumber())},
    };
    // A background start carries the flag and no screen parameters; in the foreground, screen
    // parameters overwrite any parameter of the same key.
    if (inBackground) {
        parameters.emplace(std::string(internal_names::kAppInBackgroundParameter), integer(1));
    } else {
        for (const auto& [key, value] : MeasurementServices::current().screenParameters()) {
            parameters.insert_or_assign(key, value);
        }
    }
    if (auto event = MSREvent::initWithOrigin(kAutoOrigin, false, kSessionStartEventName, timestamp, 0, parameters)) {
        collaborators_.handleInternalEvent(*event);
    }
}

// --- Application and system updates

std::optional<std::string> MSRLifecycleReports::runningAppVersion() const {
    // A configured version wins; otherwise the identity's, none before the identity exists.
    if (const auto& configured = collaborators_.appVersion) {
        return configured;
    }
    const auto identity = collaborators_.identity();
    return identity != nullptr ? identity->appVersion() : std::nullopt;
}

void MSRLifecycleReports::reportAppUpdateOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("reportAppUpdateOnWorkerQueue");
    const auto current = runningAppVersion();
    // A version that cannot be read is no update: reporting one would name
    // the old version and forget it.
    if (!current || current->empty()) {
        return;
    }
    const auto& persistedConfig = collaborators_.persistedConfig;
    const auto stored = persistedConfig->appVersion();
    // Equal only when both are set and match; a first reading is stored below.
    if (stored == current) {
        return;
    }
    persistedConfig->setAppVersion(current);
    // Only a change from a known, non-empty version is reported; the first recording is silent.
    if (stored && !stored->empty()) {
        MeasurementServices::current().logInternalEventWithOrigin(
            kAutoOrigin, kAppUpdateEventName,
            {{std::string(internal_names::kPreviousAppVersionParameter), MSRValue::initWithString(*stored)}});
    }
}

void MSRLifecycleReports::reportOSUpdateOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("reportOSUpdateOnWorkerQueue");
    const std::string current = MSREnvironmentInfo::sharedInstance().deviceOSVersion();
    if (current.empty()) {
        return;
    }
    const auto& persistedConfig = collaborators_.persistedConfig;
    const auto stored = persistedConfig->osVersion();
    // Equal only when a version was stored and matches the current one.
    if (stored == current) {
        return;
    }
    persistedConfig->setOSVersion(current);
    if (stored && !stored->empty()) {
        MeasurementServices::current().logInternalEventWithOrigin(
            kAutoOrigin, kOSUpdateEventName,
            {{std::string(internal_names::kPreviousOSVersionParameter), MSRValue::initWithString(*stored)}});
    }
}

std::optional<platform::Value::Dictionary> MSRLifecycleReports::fileAttributesForPath(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    const std::string pathText(path);
    struct stat status {};
    // `lstat` does not follow links, so a link reports its own type and size.
    if (::lstat(pathText.c_str(), &status) != 0) {
        // Saved at once, since the logging calls may change `errno`.
        const int reason = errno;
        log(kFileAttributesReadFailed, pathText,
            platform::systemError(std::string(platform::kPOSIXErrorDomain), reason, "Cannot read the attributes of",
                                  pathText, reason));
        return std::nullopt;
    }
    const char* type = S_ISREG(status.st_mode)   ? "regular"
                       : S_ISDIR(status.st_mode) ? "directory"
                       : S_ISLNK(status.st_mode) ? "link"
                                                 : "other";
    // Nanoseconds are truncated to microseconds.
    const auto modified =
        std::chrono::sys_seconds(std::chrono::seconds(status.st_mtim.tv_sec)) +
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(status.st_mtim.tv_nsec));
    using platform::Value;
    // The permissions keep the low twelve mode bits, dropping the type bits: mode 0100644 gives
    // 0644.
    return Value::Dictionary{
        {std::string(kMSRFileSizeAttribute), Value(static_cast<std::int64_t>(status.st_size))},
        {std::string(kMSRFileModificationDateAttribute), Value(Value::Date(modified))},
        {std::string(kMSRFileTypeAttribute), Value(type)},
        {std::string(kMSRFilePermissionsAttribute), Value(static_cast<std::int64_t>(status.st_mode & 07777))},
    };
}

bool MSRLifecycleReports::isVersionSameAsOriginalVersion() const {
    const auto stored = collaborators_.persistedConfig->appVersion();
    // With no stored version the running one is taken as the original.
    if (!stored) {
        return true;
    }
    return runningAppVersion() == stored;
}

// --- Personalised ads and consent

void MSRLifecycleReports::setPersonalizedAdsUserPropertyOnWorkerQueue() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("setPersonalizedAdsUserPropertyOnWorkerQueue");
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return;
    }
    const auto stored = database->userAttributeWithName(kNonPersonalizedAdsPropertyName);
    if (!stored) {
        log(kPersonalizedAdsReadFailed, stored.error());
        return;
    }
    // With no decision, an existing property is deleted and its diagnostic source reset to 0;
    // without one, nothing happens.
    const std::optional<bool> disable = collaborators_.shouldDisableAdPersonalization();
    if (!disable) {
        if (!*stored) {
            return;
        }
        if (auto removed = database->deleteUserAttributeWithName(kNonPersonalizedAdsPropertyName); !removed) {
            log(kPersonalizedAdsNotRemoved, removed.error());
            return;
        }
        log(kPersonalizedAdsRemoved);
        MSRConsentSettingsUtil::setDiagnosticSource(0, kMSRConsentTypeAdPersonalization);
        return;
    }
    const std::int64_t value = *disable ? 1 : 0;
    // Written only when absent or holding a different integer.
    const bool changed = !*stored || (*stored)->value().int64Value() != value;
    // Consent follows this value only while no ad-personalization consent is set.
    if (!MSRConsentSettingsUtil::adPersonalization()) {
        updateAdPersonalizationConsentFromNPAValue(MSRValue::initWithInt64(value));
    }
    if (changed) {
        if (auto attribute = MSRUserAttribute::initWithOrigin(kAutoOrigin, kNonPersonalizedAdsPropertyName,
                                                              MSRValue::initWithInt64(value), nowSince1970())) {
            collaborators_.setUserAttribute(*attribute);
        }
    }
}

void MSRLifecycleReports::updateAdPersonalizationConsentFromNPAValue(const std::optional<MSRValue>& npaValue) {
    // Any non-zero integer or double counts as set; any other type or a missing value is unknown.
    const auto npaInteger = [&]() -> std::optional<bool> {
        if (!npaValue) {
            return std::nullopt;
        }
        if (npaValue->isInt64()) {
            return npaValue->int64Value() != 0;
        }
        if (npaValue->isDouble()) {
            return npaValue->doubleValue() != 0;
        }
        return std::nullopt;
    }();
    const auto current = MSRConsentSettingsUtil::adPersonalization();
    // Leaves the consent unchanged when both are known and this value's truth differs from whether
    // the current consent is non-zero.
    if (npaInteger && current && *npaInteger != (*current != 0)) {
        return;
    }
    // An unknown value grants.
    const bool denied = npaInteger.value_or(false);
    MSRConsentSettingsUtil::updateSettings({{std::string(kMSRConsentTypeAdPersonalization),
                                             platform::Value(denied ? kMSRConsentDenied : kMSRConsentGranted)}});
    // The first matching source is recorded: persisted allowance 5, plist flag 3, defaults naming
    // the type 1; otherwise none.
    if (collaborators_.persistedConfig->allowPersonalizedAds()) {
        MSRConsentSettingsUtil::setDiagnosticSource(5, kMSRConsentTypeAdPersonalization);
    } else if (foundAdPersonalizationPlistFlag_) {
        MSRConsentSettingsUtil::setDiagnosticSource(3, kMSRConsentTypeAdPersonalization);
    } else if (const auto defaults = MSRConsentSettingsUtil::defaultSettings();
               defaults && defaults->contains(kMSRConsentTypeAdPersonalization)) {
        MSRConsentSettingsUtil::setDiagnosticSource(1, kMSRConsentTypeAdPersonalization);
    }
}

void MSRLifecycleReports::updateConsentSettingsUtilWithRemoteConfig() {
    const auto before = MSRConsentSettingsUtil::adPersonalization();
    const auto settings = collaborators_.remoteConfig();
    const auto toConsent = [](const MSRRemoteConfig::Dictionary& entries) {
        MSRConsentDictionary consent;
        for (const auto& [key, value] : entries) {
            consent.emplace(key, platform::Value(value));
        }
        return consent;
    };
    const auto defaults = settings->consentDefaults();
    const auto delegations = settings->consentDelegations();
    // Defaults and delegations are replaced together, an empty one becoming an empty dictionary,
    // and only when one of them has entries.
    if (!defaults.empty() || !delegations.empty()) {
        MSRConsentSettingsUtil::setDefaultSettings(toConsent(defaults));
        MSRConsentSettingsUtil::setDelegatedSettings(toConsent(delegations));
    }
    const auto regional = settings->regionalDefaults();
    // Regional defaults are always replaced, with none when the settings have none.
    MSRConsentSettingsUtil::setRegionalDefaults(
        regional.empty() ? std::nullopt : std::optional<MSRConsentDictionary>(toConsent(regional)));
    const auto after = MSRConsentSettingsUtil::adPersonalization();
    // Only a set consent that changed is queued, for `applyPendingNPAUserProperty`.
    if (after && after != before) {
        shouldUpdateNPAUserProperty_ = true;
    }
}

void MSRLifecycleReports::applyPendingNPAUserProperty() {
    if (shouldUpdateNPAUserProperty_) {
        setPersonalizedAdsUserPropertyOnWorkerQueue();
        // Lowered even when the write returned early.
        shouldUpdateNPAUserProperty_ = false;
    }
}

// --- Helpers

std::int64_t MSRLifecycleReports::timestampMillisRoundedUpToNextHour(std::int64_t timestampMillis) {
    // Exact hours move to the next hour: 7,200,000 gives 10,800,000, and 3,600,001 gives
    // 7,200,000.
    std::int64_t hours = timestampMillis / kMillisecondsPerHour;
    if (timestampMillis % kMillisecondsPerHour < 0) {
        // -1 ms gives hours -1 and so 0; `hours + 1` cannot overflow after the division.
        --hours;  // floor, not truncation, before 1970
    }
    std::int64_t rounded = 0;
    if (__builtin_mul_overflow(hours + 1, kMillisecondsPerHour, &rounded)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return rounded;
}

void MSRLifecycleReports::backfillSessionNumber() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("backfillSessionNumber");
    const auto& persistedConfig = collaborators_.persistedConfig;
    MSRDatabase* database = collaborators_.database();
    // Backfills only an unset session number, and only once a store exists.
    if (persistedConfig->sessionNumber() != 0 || database == nullptr) {
        return;
    }
    const auto aggregates = database->eventAggregatesWithName(kSessionStartEventName);
    if (!aggregates) {
        log(kSessionAggregatesQueryFailed, MSRLogContext(kSessionStartEventName), aggregates.error());
        return;
    }
    // The session start's lifetime count, or 0 when it has no aggregates.
    persistedConfig->setSessionNumber(*aggregates ? (*aggregates)->lifetimeCount() : 0);
}

}  // namespace kit::measurement
