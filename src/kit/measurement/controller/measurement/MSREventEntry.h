#pragma once

#include "kit/measurement/controller/MSRAnalyticsSeams.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRRecords.h"
#include "platform/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kit::measurement {

class MSRDatabase;
class MSRPersistedConfig;
class MSRRemoteConfig;
class MSRScheduler;

// What event entry takes from the controller. The store and the settings
// the start makes later are read through their getters at each use.
struct MSREventEntryCollaborators {
    MSRScheduler& scheduler;
    std::shared_ptr<MSRPersistedConfig> persistedConfig;
    std::function<MSRDatabase*()> database;
    // The remote settings, or the defaults before the start made them.
    std::function<std::shared_ptr<MSRRemoteConfig>()> remoteConfig;
    // The load time of this run, in seconds since 1970; a reset moves it.
    std::function<double()> initTimestamp;
    // The controller, weakly: a block scheduled here runs only while it lives.
    std::function<std::weak_ptr<void>()> lifetime;
    // The write pipeline's handling of an event.
    std::function<void(const MSREvent&)> handleEvent;
};

// Events as the facade hands them in, the default event parameters and the
// backfill of stored events with defaults or a new session.
//
// Owned by the controller. The calls marked "any thread" hand a block to
// the worker queue, which runs only while the controller lives; the rest is
// confined to that queue.
class MSREventEntry {
public:
    explicit MSREventEntry(MSREventEntryCollaborators collaborators);
    MSREventEntry(const MSREventEntry&) = delete;
    MSREventEntry& operator=(const MSREventEntry&) = delete;

    void logEventWithOrigin(const MSREventRequest& request);                                       // any thread
    void logEvent(const std::optional<MSREvent>& event);                                           // any thread
    void setDefaultEventParameters(const std::optional<platform::Value::Dictionary>& parameters);  // any thread
    // Writes the session into the stored events of the session that starts
    // with it, from a little before it or from first open.
    void backfillSessionID(std::int64_t sessionID, std::int64_t sessionNumber);

private:
    void logEventOnWorkerQueueWithOrigin(const MSREventRequest& request);
    void logEventOnWorkerQueue(const MSREvent& event, bool notifyEventListeners);
    void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<platform::Value::Dictionary>& parameters,
                                                      bool backfillEvents);
    bool shouldBackfillEvents();
    // The stored events whose timestamp is at or after `since` (the query
    // reads no other) and that `eventFilter` accepts (every one when it is
    // empty; it judges each row as decoded, the timestamp too). The quit
    // stops it between rows; the rows updated stay updated.
    void backfillEventsWithParameters(const MSRObjectDictionary& parameters, bool isPublic, double since,
                                      const std::function<bool(const MSRRawEventData&)>& eventFilter);
    // `rowIDs` in the order given, as above.
    void backfillRowsWithParameters(const std::vector<std::int64_t>& rowIDs, const MSRObjectDictionary& parameters,
                                    bool isPublic, const std::function<bool(const MSRRawEventData&)>& eventFilter);
    platform::Value::Dictionary parametersWithAddedDefaultEventParameters(
        const platform::Value::Dictionary& parameters);
    double backfillStartTimestampForSessionID(std::int64_t sessionID);
    // Whether a stored row belongs to the session that starts at
    // `backfillStartTimestamp` and has none yet. `answers` keeps what the
    // metadata records read so far said, by fingerprint: rows written under
    // one record share it, and it is read once.
    bool shouldBackfillSessionID(double backfillStartTimestamp, const MSRRawEventData& row,
                                 std::unordered_map<std::int64_t, bool>& answers);
    // Whether the metadata record holds no session ("_sid"); none when it
    // cannot be read (logged).
    std::optional<bool> metadataHoldsNoSession(std::int64_t fingerprint);
    // Hands `block` to the worker queue under `blockID`; it runs only while
    // the controller lives.
    void schedule(std::string_view blockID, std::function<void()> block,
                  MSRBlockWork work = MSRBlockWork::housekeeping);

    MSREventEntryCollaborators collaborators_;
};

}  // namespace kit::measurement
