#pragma once

#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRValue.h"
#include "platform/Value.h"
#include "platform/concurrency/Timers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kit::measurement {

class MSRDatabase;
class MSRDeepLinks;
class MSRIdentity;
class MSRPersistedConfig;
class MSRRemoteConfig;
class MSRSessionReporter;

// What the lifecycle reports take from the controller. The components the
// start makes later (store, settings, identity, session reporter) and the
// deep links are read through their getters at each use.
struct MSRLifecycleReportsCollaborators {
    platform::SchedulingClock& clock;
    std::shared_ptr<MSRPersistedConfig> persistedConfig;
    // The running version the update report compares. Unset: the identity's.
    std::optional<std::string> appVersion;
    std::function<MSRDatabase*()> database;
    // The remote settings, or the defaults before the start made them.
    std::function<std::shared_ptr<MSRRemoteConfig>()> remoteConfig;
    std::function<std::shared_ptr<MSRIdentity>()> identity;
    std::function<std::shared_ptr<MSRSessionReporter>()> sessionReporter;
    std::function<std::shared_ptr<MSRDeepLinks>()> deepLinks;
    // The load time of this run, in seconds since 1970; a reset moves it.
    std::function<double()> initTimestamp;
    // The configured app ID before the last wipe, reported with first open.
    std::function<std::optional<std::string>()> previousLMPAppID;
    // The persisted count of earlier first opens (0 for none), and its setter.
    std::function<std::int64_t()> storedFirstOpenCount;
    std::function<void(const std::optional<std::string>&)> setPreviousFirstOpenCount;
    // The other concerns' operations the reports lead to.
    std::function<void(const MSRUserAttribute&)> setUserAttribute;
    std::function<std::optional<bool>()> shouldDisableAdPersonalization;
    std::function<void(const MSREvent&)> handleInternalEvent;
};

// The keys of fileAttributesForPath's dictionary.
inline constexpr std::string_view kMSRFileSizeAttribute = "size";                  // integer, bytes
inline constexpr std::string_view kMSRFileModificationDateAttribute = "modified";  // date
inline constexpr std::string_view kMSRFileTypeAttribute = "type";  // "regular", "directory", "link" or "other"
inline constexpr std::string_view kMSRFilePermissionsAttribute = "permissions";  // integer, the mode's low 12 bits

// The reports of the application's lifecycle: first open, the campaign of
// a stored launch link, session start, application and system updates, and
// the personalised-ads state that goes with them.
//
// Owned by the controller and confined to its worker queue, but for the
// plist flag, which the personalised-ads decision raises from any thread.
// It reaches the store, the settings and the other concerns only through
// its collaborators.
class MSRLifecycleReports {
public:
    explicit MSRLifecycleReports(MSRLifecycleReportsCollaborators collaborators);
    MSRLifecycleReports(const MSRLifecycleReports&) = delete;
    MSRLifecycleReports& operator=(const MSRLifecycleReports&) = delete;

    void reportFirstOpenOnWorkerQueue();
    // `clickTimestampMillis`: none when the click time is unknown.
    void reportStoredCampaignEventOnWorkerQueue(std::optional<std::int64_t> clickTimestampMillis);
    void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground);
    void reportAppUpdateOnWorkerQueue();
    void reportOSUpdateOnWorkerQueue();
    bool isVersionSameAsOriginalVersion() const;
    void backfillSessionNumber();

    void setPersonalizedAdsUserPropertyOnWorkerQueue();
    void updateAdPersonalizationConsentFromNPAValue(const std::optional<MSRValue>& npaValue);
    // When the settings change the ad-personalisation consent, the stored
    // "_npa" property must follow: the next bundling sets it.
    void updateConsentSettingsUtilWithRemoteConfig();
    // Sets the personalised-ads user property when a consent change asked for it.
    void applyPendingNPAUserProperty();
    // The Info.plist decided personalised ads. Any thread.
    void noteAdPersonalizationPlistFlag() { foundAdPersonalizationPlistFlag_ = true; }

    static std::int64_t timestampMillisRoundedUpToNextHour(std::int64_t timestampMillis);
    // The attributes of the file at `path` itself (a link is not followed);
    // none for an empty path, and none, logged (23022), when they cannot
    // be read.
    static std::optional<platform::Value::Dictionary> fileAttributesForPath(std::string_view path);

private:
    // The steps of the first-open report.
    void reportRepeatedStart(std::int64_t previousCount);
    bool storeFirstOpenProperties(std::int64_t firstOpenAfterInstall, std::int64_t initMilliseconds);
    void reportFirstOpenEvents(std::int64_t previousCount, std::int64_t firstOpenAfterInstall);
    std::optional<std::string> runningAppVersion() const;
    double nowSince1970() const;

    MSRLifecycleReportsCollaborators collaborators_;
    std::atomic<bool> foundAdPersonalizationPlistFlag_{false};
    // Raised when the settings change the ad-personalisation consent; the
    // bundling takes it down once the stored "_npa" property follows.
    bool shouldUpdateNPAUserProperty_ = false;
};

}  // namespace kit::measurement
