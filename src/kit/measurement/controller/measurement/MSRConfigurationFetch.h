#pragma once

#include "kit/core/network/Network.h"
#include "platform/Error.h"
#include "platform/concurrency/Timers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kit::measurement {

class MSRAudience;
class MSRDatabase;
class MSRDeepLinks;
class MSRMeasurementUploader;
class MSRPersistedConfig;
class MSRRemoteConfig;
class MSRTCFClient;

// What the configuration fetch takes from the controller. The components
// the start makes later (store, settings, audiences, consent client) are
// read through their getters at each use and may be null before the start.
struct MSRConfigurationFetchCollaborators {
    platform::SchedulingClock& clock;
    std::shared_ptr<MSRPersistedConfig> persistedConfig;
    std::shared_ptr<LMUNetwork> network;  // null: nothing is fetched
    std::function<MSRDatabase*()> database;
    std::function<MSRRemoteConfig*()> remoteConfig;
    std::function<MSRAudience*()> audience;
    std::function<std::shared_ptr<MSRTCFClient>()> tcfClient;
    std::function<std::shared_ptr<MSRDeepLinks>()> deepLinks;
    // The controller, weakly: a reply is handled only while it lives.
    std::function<std::weak_ptr<void>()> lifetime;
    // Where the reply is handled: the worker queue.
    std::function<std::shared_ptr<platform::Executor>()> workerQueue;
    // The uploader, which the fetch holds back while it is on its way and
    // lets go on once the reply is recorded.
    std::function<MSRMeasurementUploader&()> uploader;
    // The lifecycle reports' consent update after new settings.
    std::function<void()> updateConsentFromSettings;
};

// The remote configuration fetch: the request with its validators, and the
// reply recorded, applied in one transaction, or counted as a failure.
//
// Owned by the controller and confined to its worker queue.
class MSRConfigurationFetch {
public:
    explicit MSRConfigurationFetch(MSRConfigurationFetchCollaborators collaborators);
    MSRConfigurationFetch(const MSRConfigurationFetch&) = delete;
    MSRConfigurationFetch& operator=(const MSRConfigurationFetch&) = delete;

    void fetchRemoteConfig();
    // The start found the settings expired: the deferred deep link is asked
    // for once the next fetch is over.
    void requestDeferredDeepLinkAfterFetch() { shouldRequestDeferredDeepLinkAfterFetch_ = true; }

private:
    void handleReply(const std::optional<HTTPURLResponse>& response,
                     const std::optional<std::vector<std::uint8_t>>& data, const std::optional<platform::Error>& error);
    // The steps of a reply.
    void recordFailedConfigurationFetch(int status, const std::optional<platform::Error>& error, double now);
    bool recordUnchangedConfiguration(int status, double now);
    bool applyFetchedConfiguration(const HTTPURLResponse& response,
                                   const std::optional<std::vector<std::uint8_t>>& data, double now);
    void finishConfigurationFetch(bool timestampUpdated);
    double nowSince1970() const;

    MSRConfigurationFetchCollaborators collaborators_;
    bool shouldRequestDeferredDeepLinkAfterFetch_ = false;
};

}  // namespace kit::measurement
