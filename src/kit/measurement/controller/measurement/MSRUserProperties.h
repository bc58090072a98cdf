#pragma once

#include "kit/measurement/controller/MSRAnalyticsSeams.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRValue.h"
#include "platform/Value.h"
#include "platform/concurrency/Timers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kit::measurement {

class MSRDatabase;
class MSRIdentity;
class MSRPersistedConfig;
class MSRRemoteConfig;
class MSRScheduler;
class MSRSessionReporter;

// What the user properties take from the controller. The components the
// start makes later (store, settings, identity, session reporter) are read
// through their getters at each use and may be null before the start.
struct MSRUserPropertiesCollaborators {
    platform::SchedulingClock& clock;
    MSRScheduler& scheduler;
    std::shared_ptr<MSRPersistedConfig> persistedConfig;
    // The Info.plist the personalised-ads and ad-network settings come from.
    std::function<const platform::Value&()> infoDictionary;
    std::function<bool()> isEnabled;
    std::function<MSRDatabase*()> database;
    std::function<std::shared_ptr<MSRRemoteConfig>()> remoteConfig;  // null: the defaults
    std::function<std::shared_ptr<MSRIdentity>()> identity;
    std::function<std::shared_ptr<MSRSessionReporter>()> sessionReporter;
    // The controller, weakly: a block scheduled here runs only while it lives.
    std::function<std::weak_ptr<void>()> lifetime;
    // The lifecycle reports' side of the personalised-ads state.
    std::function<void(const std::optional<MSRValue>&)> updateAdPersonalizationConsentFromNPAValue;
    std::function<void()> noteAdPersonalizationPlistFlag;
};

// User properties: setting, removing and reading them back, the limits per
// origin, the personalised-ads and ad-network decisions, the user ID's
// reset marker and the current session ID.
//
// Owned by the controller. The calls marked "any thread" hand a block to
// the worker queue, which runs only while the controller lives; the rest is
// confined to that queue unless noted.
class MSRUserProperties {
public:
    explicit MSRUserProperties(MSRUserPropertiesCollaborators collaborators);
    MSRUserProperties(const MSRUserProperties&) = delete;
    MSRUserProperties& operator=(const MSRUserProperties&) = delete;

    void setUserAttribute(const MSRUserAttribute& attribute);  // any thread
    void setUserAttributeOnWorkerQueue(const MSRUserAttribute& attribute);
    // Stores the property whether collection is on or not; answers whether it was stored.
    bool storeUserPropertyOnWorkerQueue(const MSRUserAttribute& attribute);
    void removeUserAttribute(const MSRUserAttribute& attribute);  // any thread
    // The callbacks of these readers run on the global queue, never on the
    // worker queue; nothing is called once the controller is gone.
    void userAttributeWithName(std::string_view name,
                               std::function<void(std::optional<MSRUserAttribute>)> callback);  // any thread
    void userPropertiesIncludingInternal(bool includingInternal,
                                         std::function<void(platform::Value::Dictionary)> callback);       // any thread
    void maxUserPropertiesForOrigin(std::string_view origin, std::function<void(std::int64_t)> callback);  // any
    // True: disable, false: allow; nothing when no source decides. Any thread.
    std::optional<bool> shouldDisableAdPersonalization();
    bool shouldAllowAdNetworkRegistration() const;  // any thread
    void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    bool hasUserPropertyUserIDOnWorkerQueue();
    // The completion runs once, on the worker queue. Any thread.
    void sessionIDWithCompletion(MSRSessionIDCompletion completion);

private:
    void removeUserAttributeOnWorkerQueue(const MSRUserAttribute& attribute);
    // Hands `block` to the worker queue under `blockID`; it runs only while
    // the controller lives.
    void schedule(std::string_view blockID, std::function<void()> block,
                  MSRBlockWork work = MSRBlockWork::housekeeping);
    double nowSince1970() const;

    MSRUserPropertiesCollaborators collaborators_;
};

}  // namespace kit::measurement
