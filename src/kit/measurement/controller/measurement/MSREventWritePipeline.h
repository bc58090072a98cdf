#pragma once

#include "kit/measurement/messages/NanoMessage.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRRecords.h"
#include "platform/concurrency/Timers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit::measurement {

class MSRDatabase;
class MSRIdentity;
class MSRPEvent;
class MSRPersistedConfig;
class MSRRemoteConfig;
class MSRScheduler;
class MSRSessionReporter;

// What the write pipeline takes from the controller. The components the
// start makes later (store, settings, identity, session reporter) are read
// through their getters at each use and may be null before the start.
struct MSREventWritePipelineCollaborators {
    platform::SchedulingClock& clock;
    MSRScheduler& scheduler;
    std::shared_ptr<MSRPersistedConfig> persistedConfig;
    // Given at the start: when set, only these events pass.
    std::optional<std::vector<std::string>> safelistedEvents;
    // Whether the application came from the App Store. Unset: the identity's answer.
    std::function<bool()> isFromAppStore;
    std::function<bool()> isEnabled;
    std::function<MSRDatabase*()> database;
    std::function<std::shared_ptr<MSRRemoteConfig>()> remoteConfig;  // null: the defaults
    std::function<std::shared_ptr<MSRIdentity>()> identity;
    std::function<std::shared_ptr<MSRSessionReporter>()> sessionReporter;
    // The controller, weakly: a block scheduled here runs only while it lives.
    std::function<std::weak_ptr<void>()> lifetime;
    // The persisted count of earlier first opens (0 for none), and its setter.
    std::function<std::int64_t()> storedFirstOpenCount;
    std::function<void(const std::optional<std::string>&)> setPreviousFirstOpenCount;
    // The other concerns' operations a write leads to.
    std::function<void()> updateSchedule;
    std::function<void(double timestamp, bool appInBackground)> reportSessionStart;
    std::function<void(std::int64_t sessionID, std::int64_t sessionNumber)> backfillSessionID;
    std::function<bool()> hasUserPropertyUserID;
    std::function<void()> setLastAdvertisingIDResetUserProperty;
};

// One event from the worker queue to its stored row: allowlist, session,
// de-duplication, editing, daily limits, the row and its metadata record.
//
// Owned by the controller and confined to its worker queue. It keeps the
// allowlist given at the start, and reaches the store, the settings and
// the other concerns only through its collaborators.
class MSREventWritePipeline {
public:
    explicit MSREventWritePipeline(MSREventWritePipelineCollaborators collaborators);
    MSREventWritePipeline(const MSREventWritePipeline&) = delete;
    MSREventWritePipeline& operator=(const MSREventWritePipeline&) = delete;

    const std::optional<std::vector<std::string>>& safelistedEvents() const { return collaborators_.safelistedEvents; }

    // The CPU time of the worker's thread one event's write may hold the
    // queue for, with the events its editing program created. Past it the
    // created events left are written by a later block on the queue, each
    // such block bounded the same way.
    static constexpr std::chrono::nanoseconds kWriteTimeBound = std::chrono::seconds(2);
    void setWriteTimeBound(std::chrono::nanoseconds bound) { writeTimeBound_ = bound; }

    void handleEventOnWorkerQueue(const MSREvent& event);
    void handleInternalEventOnWorkerQueue(const MSREvent& event);
    std::optional<MSREvent> eventAfterSafelistingEvent(const MSREvent& event);
    void processSessionFromEvent(const MSREvent& event);
    bool dedupeSubscriptionEvent(const MSREvent& event);
    bool shouldDropDuplicatedSessionStartWithRolloutEvent(const MSREvent& event);
    MSREvent appExceptionEventWithHaloFeatureRollouts(const MSREvent& event);
    void writeSessionStartEventOnWorkerQueue(const MSREvent& event);
    void writeEventOnWorkerQueue(const MSREvent& event);
    void writeFilteredEventOnWorkerQueue(const MSREvent& event);
    bool updateLifetimeValueWithEvent(const MSREvent& event);
    bool shouldProcessEvent(const MSREvent& event, MSRDailyCounts& dailyCounts, bool isPublicEvent);
    bool isRealtimeEvent(MSREvent& event, const MSRDailyCounts& dailyCounts);
    void maybeAddDebugAndRealtimeParameters(MSREvent& event);
    bool writeEvent(const MSREvent& event, bool isPublicEvent, bool isRealtime);
    MSRPBMeasurementBundle createRawEventMetadataWithUserAttributes(const std::vector<MSRUserAttribute>& attributes);
    std::optional<MSRPBAdCampaignInfo> adCampaignInfoFromEvent(const MSREvent& event);
    void logFirstOpenConsentedEvent(double timestamp);

private:
    // The steps of handling one event.
    std::optional<MSREvent> acceptedEvent(const MSREvent& incoming);
    void writeEditedEventOnWorkerQueue(MSREvent event);
    // Writes the created events from `next` on, until the time bound counted
    // from `started` (the thread's CPU clock) has passed.
    void writeCreatedEvents(std::shared_ptr<const std::vector<MSRPEvent>> created, std::size_t next,
                            std::chrono::nanoseconds started);
    // The steps of writing one event, inside the store's transaction.
    bool writeCountedEvent(MSREvent& event);
    bool ensureEventAggregates(MSRDatabase& database, const MSREvent& event, bool isPublicEvent);
    void rememberAdCampaign(const MSREvent& event);
    // The fingerprint of the stored metadata record; none (logged) on a
    // store failure.
    std::optional<std::int64_t> storeRawEventMetadata(MSRDatabase& database, const MSREvent& event,
                                                      const std::vector<MSRUserAttribute>& attributes);
    void countFirstOpen(const MSREvent& event);
    void fillIdentityMetadata(MSRPBMeasurementBundle& metadata, MSRIdentity& identity, const MSRRemoteConfig& settings);
    // The remote settings, or the defaults before the start made them.
    std::shared_ptr<MSRRemoteConfig> currentSettings() const;
    double nowSince1970() const;

    // Confined to the worker queue; the allowlist is read-only.
    MSREventWritePipelineCollaborators collaborators_;
    std::chrono::nanoseconds writeTimeBound_ = kWriteTimeBound;
    // Set by writeEvent once the event's row is in the transaction.
    bool eventRowWritten_ = false;
};

}  // namespace kit::measurement
