/*
 * Writes each event the facade or the controller hands in, on the worker queue. An event first
 * passes the checks in acceptedEvent (enabled, safelist, session extension and expiry,
 * subscription and rollout duplicates). It is then edited by the remote settings' editing program,
 * and written together with any events the program creates. Each write runs the conditional user
 * properties and then, for the event and each event they trigger, the blocklist and one store
 * transaction. That transaction records lifetime value, updates the daily counts and limits, makes
 * the name's aggregates row, stores the metadata record and inserts the raw row. The member
 * eventRowWritten_ is set inside that transaction and read once it commits; the rollouts and
 * first-open flags live in the persisted config.
 */
#include "MSREventWritePipeline.h"

#include "kit/core/OperationMemory.h"
#include "kit/measurement/messages/InternalNames.h"

#include "BundleSlots.h"
#include "MSRBundleFields.h"
#include "EventEntryLines.h"
#include "EventTexts.h"
#include "WritePipelineLines.h"
#include "kit/core/WireLiterals.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSREnvironmentInfo.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/controller/MSRLifetimeValueRecorder.h"
#include "kit/measurement/controller/MSRSessionReporter.h"
#include "kit/measurement/messages/MSREventEditingInstance.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRConditionalUserPropertyController.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRDigests.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRThreadCPUClock.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace kit::measurement {

using platform::Value;
using namespace event_texts;
using namespace write_pipeline_lines;

namespace {

// Each plain value is wrapped as an MSRObject under the same key; an empty dictionary gives an
// empty one.
MSRObjectDictionary objectsFromPlain(const Value::Dictionary& parameters) {
    MSRObjectDictionary objects;
    for (const auto& [key, value] : parameters) {
        objects.emplace(key, MSRObject(value));
    }
    return objects;
}

// Points into the event's own parameters, so the pointer is good only while the event and its
// parameters stay unchanged; null when the name is absent.
const MSRValue* parameter(const MSREvent& event, std::string_view name) {
    const auto found = event.parameters().find(name);
    return found != event.parameters().end() ? &found->second : nullptr;
}

// Empty text for an absent parameter, so log lines always get an argument.
std::string parameterText(const MSREvent& event, std::string_view name) {
    const MSRValue* value = parameter(event, name);
    return value != nullptr ? value->description() : std::string();
}

std::string eventName(const MSREvent& event) { return MSREventNameDescription(event.name()); }

// Logs the first event past a limit (excess 0) and then one in every kOverLimitLogInterval: with
// an interval of N, excesses 0, N and 2N are logged and the ones between are not.
bool isOverLimitLogged(std::int64_t excess) { return excess % kOverLimitLogInterval == 0; }

}  // namespace

MSREventWritePipeline::MSREventWritePipeline(MSREventWritePipelineCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

// Falls back to the defaults, so callers dereference the result without a null check.
std::shared_ptr<MSRRemoteConfig> MSREventWritePipeline::currentSettings() const {
    const auto settings = collaborators_.remoteConfig();
    return settings != nullptr ? settings : MSRRemoteConfig::defaultInstance();
}

double MSREventWritePipeline::nowSince1970() const { return platform::secondsSince1970(collaborators_.clock.now()); }

// --- Handling

void MSREventWritePipeline::handleEventOnWorkerQueue(const MSREvent& incoming) {
    OperationMemory memory("event write");
    MSRScheduler::checkOnBackgroundThreadWithMethodName("handleEventOnWorkerQueue");
    // Empty when any check dropped the event; nothing is written and the schedule is not updated.
    auto event = acceptedEvent(incoming);
    if (!event) {
        return;
    }
    // Runs before the event's own write, so the session backfill sees only rows already stored,
    // and the rollout event lands ahead of the session start row.
    writeSessionStartEventOnWorkerQueue(*event);
    writeEditedEventOnWorkerQueue(std::move(*event));
    // Updated once per handled event, after all of its writes.
    collaborators_.updateSchedule();
}

// The event as the checks before editing leave it; none when one drops it.
std::optional<MSREvent> MSREventWritePipeline::acceptedEvent(const MSREvent& incoming) {
    if (!collaborators_.isEnabled()) {
        log(kDisabled);
        return std::nullopt;
    }
    auto safelisted = eventAfterSafelistingEvent(incoming);
    if (!safelisted) {
        return std::nullopt;
    }
    // Runs before the duplicate checks, so an event dropped as a duplicate can still extend or
    // start the session.
    processSessionFromEvent(*safelisted);
    // The two checks answer in opposite senses: dedupeSubscriptionEvent returns false to drop, the
    // rollout check returns true to drop.
    if (!dedupeSubscriptionEvent(*safelisted) || shouldDropDuplicatedSessionStartWithRolloutEvent(*safelisted)) {
        return std::nullopt;
    }
    // Only app exception events are changed here; any other name passes through as a copy.
    return appExceptionEventWithHaloFeatureRollouts(*safelisted);
}

// Writes the event as editing leaves it, then the events editing created.
void MSREventWritePipeline::writeEditedEventOnWorkerQueue(MSREvent event) {
    // Thread CPU time is taken before editing, so the bound on created events also counts the time
    // the program took.
    const std::chrono::nanoseconds started = MSRThreadCPUTime();
    // Read straight from the collaborator rather than currentSettings: before the remote settings
    // exist, the event is written unedited.
    const auto settings = collaborators_.remoteConfig();
    const std::shared_ptr<MSREventEditingInstance> editing = settings != nullptr ? settings->eventEditing() : nullptr;
    if (editing == nullptr) {
        writeEventOnWorkerQueue(event);
        return;
    }
    if (auto handled = editing->handleEvent(event.editEvent()); !handled) {
        // A broken program must not hold the event back: it is written as
        // it came, and the upload is scheduled as for any other.
        writeEventOnWorkerQueue(event);
        log(kEditingFailed, eventName(event));
        return;
    }
    // Without edits the event is written as it came; when the output cannot be turned back into an
    // event, the failure is logged and the unedited event is kept.
    if (editing->hasEdits()) {
        if (auto edited = MSREvent::eventFromEditEvent(editing->outputEvent())) {
            event = std::move(*edited);
        } else {
            log(kEditingFailed, eventName(event));
        }
    }
    // Copied first: writing runs other code on this queue before the loop ends.
    auto created = std::make_shared<const std::vector<MSRPEvent>>(
        editing->hasCreatedEvents() ? editing->eventsToLog() : std::vector<MSRPEvent>{});
    // The edited event is written before any created event.
    writeEventOnWorkerQueue(event);
    writeCreatedEvents(std::move(created), 0, started);
}

// The condition `next > first` lets each block write at least one event before checking the bound,
// so every block makes progress. Once the bound is reached, the remaining indexes are handed to a
// new block that shares the same vector and starts its own clock.
void MSREventWritePipeline::writeCreatedEvents(std::shared_ptr<const std::vector<MSRPEvent>> created, std::size_t next,
                                               std::chrono::nanoseconds started) {
    // Each block writes at least one.
    for (const std::size_t first = next; next < created->size(); ++next) {
        // Each event's filters may take up to a pass's time: past the bound
        // the rest wait behind what the queue holds meanwhile.
        if (next > first && MSRThreadCPUTime() - started >= writeTimeBound_) {
            // The count left over: with 10 created events and the bound reached at index 4, 6 are
            // deferred.
            log(kCreatedEventsDeferred, static_cast<long long>(created->size() - next));
            collaborators_.scheduler.scheduleOnWorkerQueueBlockID(
                "MSRMeasurement:createdEvents",
                [this, created, next, lifetime = collaborators_.lifetime()] {
                    // After the controller is gone the block does nothing, and the remaining
                    // created events are never written.
                    if (const auto alive = lifetime.lock()) {
                        OperationMemory memory("event write");
                        writeCreatedEvents(created, next, MSRThreadCPUTime());
                        // A resumed block must update the schedule itself, since
                        // handleEventOnWorkerQueue already returned.
                        collaborators_.updateSchedule();
                    }
                },
                MSRBlockWork::handedOver);
            return;
        }
        const MSRPEvent& source = (*created)[next];
        const Value* origin = source.parameterForName(kOriginParameterName);
        // The origin comes from the event's own origin parameter when that is text, else the app
        // origin; the parameter is also kept among the ones passed on.
        const std::string_view originText =
            origin != nullptr && origin->isString() ? std::string_view(*origin->asString()) : kAppOrigin;
        auto made = MSREvent::initWithOrigin(originText, false, source.name(), source.timestamp(), 0,
                                             objectsFromPlain(source.parameters()));
        // An event that cannot be built is logged and skipped; the loop goes on with the next.
        if (!made) {
            log(event_entry_lines::kNilEventWithParameters, originText, MSREventNameDescription(source.name()),
                MSRDictionaryDescription(Value(source.parameters()), ""));
            continue;
        }
        writeEventOnWorkerQueue(*made);
    }
}

// The default event parameters are applied to every internal event except the error event.
// Listeners are notified with the event as it stands with the defaults applied, even when the
// pipeline dropped it.
void MSREventWritePipeline::handleInternalEventOnWorkerQueue(const MSREvent& event) {
    OperationMemory memory("event write");
    MSREvent handled = event;
    if (handled.name() != kErrorEventName) {
        if (auto defaults = collaborators_.persistedConfig->defaultEventParameters(); defaults && !defaults->empty()) {
            handled.applyParameters(objectsFromPlain(*defaults), true);
        }
    }
    handleEventOnWorkerQueue(handled);
    MSRAnalytics::notifyEventListeners(handled);
}

std::optional<MSREvent> MSREventWritePipeline::eventAfterSafelistingEvent(const MSREvent& event) {
    const auto& safelistedEvents = collaborators_.safelistedEvents;
    // An absent or empty safelist lets every event through unchanged.
    if (!safelistedEvents || safelistedEvents->empty()) {
        return event;
    }
    for (const std::string& name : *safelistedEvents) {
        if (name == event.name()) {
            MSREvent allowed = event;
            // A listed event is passed on as a copy that carries the safelisted marker set to 1.
            allowed.parameters().insert_or_assign(std::string(kSafelistedParameterName), MSRValue::initWithInt64(1));
            return allowed;
        }
    }
    // A name that is not listed is logged with its origin and dropped.
    log(kNotInAllowlist, eventName(event), event.origin());
    return std::nullopt;
}

void MSREventWritePipeline::processSessionFromEvent(const MSREvent& event) {
    const auto sessionReporter = collaborators_.sessionReporter();
    // Nothing happens while the app is active or when there is no session reporter.
    if (MSRIsAppActive() || sessionReporter == nullptr) {
        return;
    }
    if (const MSRValue* extend = parameter(event, kExtendSessionParameterName)) {
        // Only the integer value 1 acts: it reports a session start at the event's timestamp when
        // the session has expired, and otherwise extends the session. Any other value is logged as
        // reserved and changes nothing.
        if (extend->isInt64() && extend->int64Value() == 1) {
            if (sessionReporter->isSessionExpired()) {
                collaborators_.reportSessionStart(event.timestamp(), true);
            } else {
                sessionReporter->extendSession();
            }
        } else {
            log(kReservedExtendSession);
        }
    }
    MSRDatabase* database = collaborators_.database();
    // Checked again after the start above may have renewed the session; the session properties are
    // removed only while it is still expired.
    if (!sessionReporter->isSessionExpired() || database == nullptr) {
        return;
    }
    // Each property name is paired with the line logged when its removal fails.
    struct Removal {
        std::string_view name;
        const Line& line;
    };
    static constexpr Removal kRemovals[] = {
        {kSessionIDPropertyName, kSessionIDNotRemoved},
        {kSessionNumberPropertyName, kSessionNumberNotRemoved},
        {kSessionEngagementPropertyName, kSessionEngagementNotRemoved},
    };
    (void)database->performTransaction([&] {
        for (const Removal& removal : kRemovals) {
            // The first failing removal is logged and returns false, which ends the transaction;
            // the outcome of the transaction itself is not used.
            if (auto removed = database->deleteUserAttributeWithName(removal.name); !removed) {
                log(removal.line, removed.error());
                return false;
            }
        }
        return true;
    });
}

// Returns true to keep the event. Non-subscription events, a closed store, and an ID that is
// absent or not an integer all keep it.
bool MSREventWritePipeline::dedupeSubscriptionEvent(const MSREvent& event) {
    MSRDatabase* database = collaborators_.database();
    if (!MSRIsSubscriptionEvent(event) || database == nullptr) {
        return true;
    }
    const MSRValue* subscriptionID = parameter(event, kSubscriptionIDParameterName);
    if (subscriptionID == nullptr || !subscriptionID->isInt64()) {
        return true;
    }
    const std::string productID = parameterText(event, kProductIDParameterName);
    // The ID is saved as the decimal text of the integer, for example "42".
    auto inserted = database->insertIfNotDuplicateSubscriptionID(std::to_string(subscriptionID->int64Value()));
    // A failed insert is only logged and the event is still kept, so an unsaved ID can reappear
    // without being seen as a duplicate.
    if (!inserted) {
        log(kSubscriptionIDNotSaved, productID, inserted.error());
    } else if (!*inserted) {
        log(kDuplicateSubscription, productID);
        return false;
    }
    // The oldest saved IDs beyond the limit are pruned after each insert; a failed prune drops the
    // event.
    auto deleted = database->deleteSubscriptionsOverLimit();
    if (!deleted) {
        log(kOldSubscriptionsNotDeleted, deleted.error());
        return false;
    }
    if (*deleted != 0) {
        log(kOldSubscriptionsDeleted, *deleted);
    }
    return true;
}

// Only the session-start rollout event is judged. It is a duplicate when its text equals the
// stored rollouts, or, when none are stored, when it has no rollouts or empty text. For example,
// stored "a" with event "a" drops the event, while stored "a" with event "" keeps it and clears
// the stored value.
bool MSREventWritePipeline::shouldDropDuplicatedSessionStartWithRolloutEvent(const MSREvent& event) {
    if (event.name() != kSessionStartRolloutEventName) {
        return false;
    }
    const auto& persistedConfig = collaborators_.persistedConfig;
    const MSRValue* rollouts = parameter(event, kRolloutsParameterName);
    const std::string* rolloutsText = rollouts != nullptr ? rollouts->stringValue() : nullptr;
    const std::optional<std::string> stored = persistedConfig->haloFeatureRollouts();
    const bool duplicate = stored ? (rolloutsText != nullptr && *rolloutsText == *stored)
                                  : (rollouts == nullptr || (rolloutsText != nullptr && rolloutsText->empty()));
    if (duplicate) {
        log(kDuplicateRollouts);
        return true;
    }
    // Rollouts that are not text are logged; the stored value is then cleared and the event kept.
    if (rollouts != nullptr && rolloutsText == nullptr) {
        log(kRolloutsNotText);
    }
    if (rolloutsText != nullptr && !rolloutsText->empty()) {
        persistedConfig->setHaloFeatureRollouts(*rolloutsText);
    } else {
        persistedConfig->setHaloFeatureRollouts(std::nullopt);
    }
    return false;
}

MSREvent MSREventWritePipeline::appExceptionEventWithHaloFeatureRollouts(const MSREvent& event) {
    if (event.name() != kAppExceptionEventName) {
        return event;
    }
    const auto rollouts = collaborators_.persistedConfig->haloFeatureRollouts();
    if (!rollouts) {
        return event;
    }
    MSREvent withRollouts = event;
    // The stored rollouts replace any rollouts parameter the exception already carried.
    withRollouts.parameters().insert_or_assign(std::string(kRolloutsParameterName),
                                               MSRValue::initWithString(*rollouts));
    return withRollouts;
}

void MSREventWritePipeline::writeSessionStartEventOnWorkerQueue(const MSREvent& event) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("writeSessionStartEventOnWorkerQueue");
    if (event.name() != kSessionStartEventName) {
        return;
    }
    const MSRValue* sessionID = parameter(event, kSessionIDParameterName);
    const MSRValue* sessionNumber = parameter(event, kSessionNumberParameterName);
    // The backfill needs both parameters; without either, no stored rows get the session.
    if (sessionID != nullptr && sessionNumber != nullptr) {
        collaborators_.backfillSessionID(sessionID->int64Value(), sessionNumber->int64Value());
    }
    const auto rollouts = collaborators_.persistedConfig->haloFeatureRollouts();
    if (!rollouts) {
        return;
    }
    // Stamped with the current time rather than the session start's timestamp. It is written
    // straight to writeEventOnWorkerQueue, so it skips the checks in acceptedEvent and editing.
    auto rolloutEvent = MSREvent::initWithOrigin(
        kAutoOrigin, false, kSessionStartRolloutEventName, nowSince1970(), 0,
        {{std::string(kRolloutsParameterName), MSRObject(MSRValue::initWithString(*rollouts))}});
    if (rolloutEvent) {
        writeEventOnWorkerQueue(*rolloutEvent);
    }
}

// --- Writing

void MSREventWritePipeline::writeEventOnWorkerQueue(const MSREvent& event) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("writeEventOnWorkerQueue");
    // Checked first so the parameter description is only built when the line will be logged.
    if (MSRMeasurementMonitor().wantsLine(kLoggingEvent.level)) {
        log(kLoggingEvent, event.origin(), eventName(event), MSRParametersDescription(event.parameters()));
    }
    // The conditional properties run their own transaction, so this runs
    // outside any.
    auto produced = MSRConditionalUserPropertyController::sharedInstance().processEventOnWorkerQueue(&event);
    // On failure the event itself is still written, only without any triggered events.
    if (!produced) {
        log(kConditionalPropertyFailed, eventName(event), event.origin());
    }
    writeFilteredEventOnWorkerQueue(event);
    // Each triggered event passes the blocklist and gets its own transaction, just as the event
    // does.
    for (const MSREvent& triggered : produced.value_or(std::vector<MSREvent>{})) {
        writeFilteredEventOnWorkerQueue(triggered);
    }
}

void MSREventWritePipeline::writeFilteredEventOnWorkerQueue(const MSREvent& filtered) {
    const std::shared_ptr<MSRRemoteConfig> settings = currentSettings();
    if (settings->isEventBlocklisted(filtered.name())) {
        log(kBlocklisted, eventName(filtered));
        // The blocked error event is raised only when neither blocklist flag is set, and never for
        // the error event itself, so blocking it cannot log itself again.
        if (!settings->blocklistInternal() && !settings->blocklistPublic() && filtered.name() != kErrorEventName) {
            MSRLogErrorEventWithName(MSRFailureCodeEventIsBlocked, filtered.name(), kBlockedEventNameLimit, nullptr);
        }
        return;
    }
    MSRDatabase* database = collaborators_.database();
    // Without a store the event is logged as not stored and dropped.
    if (database == nullptr) {
        log(kRawEventNotStored, std::string("The measurement store is not open"));
        return;
    }
    if (const auto identity = collaborators_.identity(); identity != nullptr) {
        // The identifiers are refreshed before each write so the metadata record built next uses
        // them.
        identity->updateIdentifiers();
    }
    MSREvent event = filtered;
    // Events named in the conversion list are marked as conversions, which isRealtimeEvent reads.
    if (isOneOf(event.name(), kConversionEventNames)) {
        event.setConversion(true);
    }
    // Separates a transaction the store refused, logged here, from a block that returned false,
    // which already logged its own reason.
    bool blockRan = false;
    // Reset for each event because only writeEvent sets it, and only after the row is inserted.
    eventRowWritten_ = false;
    auto written = database->performTransaction([&] {
        blockRan = true;
        return writeCountedEvent(event);
    });
    if (!written && !blockRan) {
        // The store refused the transaction itself (nested or busy).
        log(kRawEventNotStored, written.error());
    }
    // Said once the row is committed: a program that ends before its commit
    // (the quit's bound) has not logged the event.
    if (written && eventRowWritten_ && MSRMeasurementMonitor().wantsLine(kEventLogged.level)) {
        log(kEventLogged, eventName(event), MSRParametersDescription(event.parameters()));
    }
}

// Lifetime value, the daily counts, then the row when the limits let it in.
bool MSREventWritePipeline::writeCountedEvent(MSREvent& event) {
    // The caller has checked that the store is open. A lifetime value failure ends the transaction
    // before any count is read.
    MSRDatabase& database = *collaborators_.database();
    if (!updateLifetimeValueWithEvent(event)) {
        return false;
    }
    // Public means the name lacks the internal prefix.
    const bool isPublic = !event.name().starts_with(internal_names::kInternalPrefix);
    auto dailyCounts = database.dailyCounts();
    if (!dailyCounts) {
        log(kDailyCountsQueryFailed, dailyCounts.error());
        return false;
    }
    // Both calls change state: shouldProcessEvent changes the counts, and isRealtimeEvent can
    // clear the event's realtime flag or set its debug flags.
    const bool process = shouldProcessEvent(event, *dailyCounts, isPublic);
    const bool realtime = isRealtimeEvent(event, *dailyCounts);
    // The counts are saved even for a dropped event, so drops still use up the day's budget.
    if (auto saved = database.updateDailyCounts(*dailyCounts); !saved) {
        log(kDailyCountsNotUpdated, eventName(event), saved.error());
        return false;
    }
    // A dropped event returns true so the transaction still commits the updated counts.
    return process ? writeEvent(event, isPublic, realtime) : true;
}

bool MSREventWritePipeline::updateLifetimeValueWithEvent(const MSREvent& event) {
    // Only purchase events carry a lifetime value; every other event passes.
    if (!MSRLifetimeValueRecorder::isPurchaseEvent(event)) {
        return true;
    }
    MSRDatabaseLifetimeValueStore store(*collaborators_.database());
    // On failure the currency and value are logged, and the false result ends the write.
    if (MSRLifetimeValueRecorder::recordLifetimeValueToDatabase(store, event, currentSettings()->maxTrackedCurrencies(),
                                                                nowSince1970())) {
        return true;
    }
    log(kLifetimeValueNotStored, eventName(event), parameterText(event, kCurrencyParameterName),
        parameterText(event, kValueParameterName));
    return false;
}

// The day index is floor((now − midnightOffset) / kSecondsPerDay); for example, 3.5 days after the
// offset gives day 3. A new index resets the counts before any limit is checked.
bool MSREventWritePipeline::shouldProcessEvent(const MSREvent& event, MSRDailyCounts& dailyCounts, bool isPublicEvent) {
    const std::shared_ptr<MSRRemoteConfig> settings = currentSettings();
    const double now = nowSince1970();
    const auto day = static_cast<std::uint32_t>(static_cast<std::int64_t>(
        std::floor((now - collaborators_.persistedConfig->midnightOffset()) / kSecondsPerDay)));
    if (dailyCounts.day() != day) {
        dailyCounts.resetWithNewDay(day);
    }
    const bool isError = event.name() == kErrorEventName;
    const std::int32_t maxEvents = settings->maxEventsPerDay();
    // Here over ≥ 0 means the count has already reached the limit: with a limit of 100 and a count
    // of 100, over is 0, so the event is dropped and logged.
    const std::int64_t over = static_cast<std::int64_t>(dailyCounts.allEventsCount()) - maxEvents;
    bool dropped = false;
    if (over >= 0) {
        dropped = true;
        if (isOverLimitLogged(over)) {
            log(kTooManyEvents, eventName(event), maxEvents);
        }
    } else if (isError) {
        const std::int32_t maxErrors = settings->maxErrorEventsPerDay();
        const std::int64_t errorsOver = static_cast<std::int64_t>(dailyCounts.errorEventsCount()) - maxErrors;
        if (errorsOver >= 0) {
            dropped = true;
            if (isOverLimitLogged(errorsOver)) {
                log(kTooManyErrorEvents, parameterText(event, kErrorEventName), maxErrors);
            }
        }
    } else if (isPublicEvent) {
        const std::int32_t maxPublic = settings->maxPublicEventsPerDay();
        const std::int64_t publicOver = static_cast<std::int64_t>(dailyCounts.publicEventsCount()) - maxPublic;
        if (publicOver >= 0) {
            dropped = true;
            if (isOverLimitLogged(publicOver)) {
                log(kTooManyPublicEvents, eventName(event), maxPublic);
            }
            // The limit error event is raised on every public drop, not only on the logged ones.
            MSRLogErrorEvent(MSRFailureCodePublicEventLimitReached);
        }
    }
    // Counts grow for dropped events too. An error event counts once as an error; any other event
    // counts 1 plus its items, capped at the int32 maximum, so an event with 3 items counts 4.
    if (isError) {
        dailyCounts.incrementErrorEventsCountForCurrentDay(day);
    } else {
        const std::size_t items = MSREventItemCount(&event);
        const std::int64_t effective = 1 + static_cast<std::int64_t>(items);
        dailyCounts.incrementCountsForCurrentDay(
            day, isPublicEvent, false,
            static_cast<std::int32_t>(std::min<std::int64_t>(effective, std::numeric_limits<std::int32_t>::max())));
    }
    // Only the total limit spends the all-events count on dropped events.
    if (dropped && over < 0) {
        dailyCounts.decrementAllEventsCount();
    }
    return !dropped;
}

bool MSREventWritePipeline::isRealtimeEvent(MSREvent& event, const MSRDailyCounts& dailyCounts) {
    const std::shared_ptr<MSRRemoteConfig> settings = currentSettings();
    const bool debugMode = MSRMeasurementMonitor().isDebugModeEnabled();
    // The realtime limit does not apply in debug mode or to the exempt names.
    const bool limitApplies = !debugMode && !isOneOf(event.name(), kRealtimeLimitExemptNames);
    const std::int32_t maxRealtime = settings->maxRealtimeEventCountPerDay();
    bool candidate = false;
    // A conversion, marked or custom, counts as realtime while the limit does not apply or the
    // day's realtime count is below the maximum. For example, with a maximum of 10 and a count of
    // 10 outside debug mode, it does not.
    if (event.isConversion() || settings->isEventCustomConversion(event.name())) {
        candidate = !limitApplies || dailyCounts.realtimeCount() < maxRealtime;
    }
    // An event flagged realtime past the limit loses the flag, and the drop is logged.
    if (event.isRealtime() && limitApplies && dailyCounts.realtimeCount() >= maxRealtime) {
        event.setRealtime(false);
        log(kRealtimeLimit, eventName(event), MSRParametersDescription(event.parameters()));
    }
    // DCU events have their own, separate daily realtime limit, which is lifted only in debug
    // mode.
    if (event.isRealtime() && !debugMode && event.name() == kDCUEventName &&
        dailyCounts.dcuRealtimeCount() >= settings->maxRealtimeDCUEventCountPerDay()) {
        event.setRealtime(false);
    }
    maybeAddDebugAndRealtimeParameters(event);
    // Debug mode always sets the flag, so it always answers true.
    return candidate || event.isRealtime();
}

void MSREventWritePipeline::maybeAddDebugAndRealtimeParameters(MSREvent& event) {
    if (!MSRMeasurementMonitor().isDebugModeEnabled()) {
        return;
    }
    // Every event written in debug mode is both realtime and debug.
    event.setRealtime(true);
    event.setDebug(true);
    log(kDebugMode, eventName(event), MSRParametersDescription(event.parameters()));
}

bool MSREventWritePipeline::writeEvent(const MSREvent& event, bool isPublicEvent, bool isRealtime) {
    MSRDatabase& database = *collaborators_.database();
    // A missing aggregates row that cannot be made stops the write before any user property or
    // metadata work.
    if (!ensureEventAggregates(database, event, isPublicEvent)) {
        return false;
    }
    if (const auto identity = collaborators_.identity();
        identity != nullptr && identity->shouldSetLastAdvertisingIDResetUserProperty()) {
        collaborators_.setLastAdvertisingIDResetUserProperty();
    }
    // The properties are read after the advertising ID reset property may have been set, so the
    // record includes it.
    auto attributes = database.userAttributesIncludingInternal(true);
    if (!attributes) {
        log(kUserPropertiesQueryFailed, attributes.error());
        return false;
    }
    // Called before the metadata record is built, because the record reads the campaign buffer
    // this stores, so a campaign event's own record carries its campaign.
    rememberAdCampaign(event);
    const auto fingerprint = storeRawEventMetadata(database, event, *attributes);
    if (!fingerprint) {
        return false;
    }
    // The row stores the record's fingerprint, which links it to its metadata record.
    if (auto inserted = database.insertRawEvent(event, *fingerprint, isRealtime); !inserted) {
        log(kRawEventNotStored, inserted.error());
        return false;
    }
    // First opens are counted only after their row is inserted.
    countFirstOpen(event);
    eventRowWritten_ = true;
    return true;
}

// The event name's aggregates row, made when it is the name's first event
// and the limit on names allows one more.
bool MSREventWritePipeline::ensureEventAggregates(MSRDatabase& database, const MSREvent& event, bool isPublicEvent) {
    auto aggregates = database.eventAggregatesWithName(event.name());
    if (!aggregates) {
        log(kAggregatesQueryFailed, eventName(event), aggregates.error());
        return false;
    }
    // An existing row for the name means nothing more is needed.
    if (*aggregates) {
        return true;
    }
    // Only public names count against the limit on names; internal names always get a row.
    if (isPublicEvent) {
        auto publicCount = database.publicEventCount();
        if (!publicCount) {
            log(kEventCountQueryFailed, publicCount.error());
            return false;
        }
        // At the limit the name's first event is dropped and a limit error event is raised.
        if (*publicCount >= currentSettings()->maxEventNameCardinality()) {
            log(kEventNameLimit, eventName(event));
            MSRLogErrorEvent(MSRFailureCodeEventLimitReached);
            return false;
        }
    }
    // A fresh row starts with every aggregate at zero.
    auto fresh = MSREventAggregates::initWithName(event.name(), 0, 0, 0, 0);
    if (!fresh) {
        log(kAggregatesNotStored, std::string("The event name is not valid"));
        return false;
    }
    if (auto stored = database.updateEventAggregates(*fresh); !stored) {
        log(kAggregatesNotStored, stored.error());
        return false;
    }
    return true;
}

void MSREventWritePipeline::rememberAdCampaign(const MSREvent& event) {
    if (event.name() != kCampaignEventName) {
        return;
    }
    if (auto campaign = adCampaignInfoFromEvent(event)) {
        // The campaign is stored only when it serializes; otherwise the earlier buffer stays.
        if (auto bytes = campaign->protoBuffer()) {
            collaborators_.persistedConfig->setAdCampaignInfoBuffer(Value(Value::Data(bytes->begin(), bytes->end())));
        }
    }
}

std::optional<std::int64_t> MSREventWritePipeline::storeRawEventMetadata(
    MSRDatabase& database, const MSREvent& event, const std::vector<MSRUserAttribute>& attributes) {
    const auto& persistedConfig = collaborators_.persistedConfig;
    MSRPBMeasurementBundle metadata = createRawEventMetadataWithUserAttributes(attributes);
    // A record with the resettable device ID settles a pending first open that was written without
    // it, by logging the consented event. A first open written without the ID leaves that pending
    // flag set.
    if (NanoMessageHasField(metadata, bundle_slots::kResettableDeviceID)) {
        if (persistedConfig->unmatchedFirstOpenWithoutIDFA()) {
            logFirstOpenConsentedEvent(event.timestamp());
        }
    } else if (event.name() == kFirstOpenEventName) {
        persistedConfig->setUnmatchedFirstOpenWithoutIDFA(true);
    }
    // Identical records are stored once, so every row written under the same properties and fields
    // shares one record.
    if (auto stored = database.insertIfNotExistsRawEventMetadata(metadata); !stored) {
        log(kMetadataNotStored, stored.error());
        return std::nullopt;
    }
    // The oldest rows past the absolute limit are pruned before this event's row is inserted.
    auto deleted = database.deleteRawEventsOverAbsoluteLimit();
    if (!deleted) {
        log(kStorageLimitCheckFailed, deleted.error());
        return std::nullopt;
    }
    if (*deleted != 0) {
        log(kTooManyStoredEvents, *deleted);
    }
    const auto bytes = metadata.protoBuffer();
    // The fingerprint is the msr_64LSBMD5 digest of the serialized record; when serialization
    // fails it is 0.
    return bytes ? msr_64LSBMD5(std::span<const std::uint8_t>(*bytes)) : std::int64_t{0};
}

void MSREventWritePipeline::countFirstOpen(const MSREvent& event) {
    if (event.name() != kFirstOpenEventName) {
        return;
    }
    // A negative stored count is taken as 0 and the increment stops at the int64 maximum: a stored
    // −3 saves "1", and a stored 2 saves "3".
    const std::int64_t counted = std::max<std::int64_t>(collaborators_.storedFirstOpenCount(), 0);
    const std::int64_t raised = counted == std::numeric_limits<std::int64_t>::max() ? counted : counted + 1;
    collaborators_.setPreviousFirstOpenCount(std::to_string(raised));
}

// --- The metadata record

MSRPBMeasurementBundle MSREventWritePipeline::createRawEventMetadataWithUserAttributes(
    const std::vector<MSRUserAttribute>& attributes) {
    namespace slot = bundle_slots;
    // Protocol version 1 and the platform are always set; the identity fields only when an
    // identity exists.
    MSRPBMeasurementBundle metadata;
    NanoMessageSetString(metadata, slot::kPlatform, kit::kApplePlatform);
    NanoMessageSetInt32(metadata, slot::kProtocolVersion, 1);
    const std::shared_ptr<MSRRemoteConfig> settings = currentSettings();
    if (const auto identity = collaborators_.identity(); identity != nullptr) {
        fillIdentityMetadata(metadata, *identity, *settings);
    }
    MSRFillBundleConsentFields(metadata, MSRConsentSettingsUtil::consentDiagnostics(),
                               MSRConsentSettingsUtil::isAdUserDataDenied(), std::nullopt, *settings, true);
    MSREnvironmentInfo& environment = MSREnvironmentInfo::sharedInstance();
    NanoMessageSetString(metadata, slot::kDeviceModel, environment.deviceModel());
    NanoMessageSetString(metadata, slot::kOSVersion, environment.deviceOSVersion());
    NanoMessageSetInt32(metadata, slot::kTimeZoneOffsetMinutes, environment.timeZoneOffsetMinutes());
    if (const auto language = environment.userDefaultLanguage()) {
        NanoMessageSetString(metadata, slot::kUserDefaultLanguage, *language);
    }
    // With no stored properties the field stays unset.
    if (!attributes.empty()) {
        // Every stored property, internal ones ("_npa" among them) included.
        std::vector<MSRPBUserAttribute> protos;
        protos.reserve(attributes.size());
        for (const MSRUserAttribute& attribute : attributes) {
            protos.push_back(attribute.protoUserAttribute());
        }
        NanoMessageSetArray(metadata, slot::kUserAttributes, protos);
    }
    // A buffer that is not data, or that does not decode, leaves the campaign field unset.
    if (const auto buffer = collaborators_.persistedConfig->adCampaignInfoBuffer(); buffer && buffer->isData()) {
        if (auto campaign = MSRPBAdCampaignInfo::initWithBuffer(*buffer->asData())) {
            NanoMessageSetMessage(metadata, slot::kAdCampaignInfo, *campaign);
        }
    }
    return metadata;
}

// The application's and the identity's fields of the metadata record.
void MSREventWritePipeline::fillIdentityMetadata(MSRPBMeasurementBundle& metadata, MSRIdentity& identity,
                                                 const MSRRemoteConfig& settings) {
    namespace slot = bundle_slots;
    NanoMessageSetString(metadata, slot::kAppID, identity.appID());
    const auto& isFromAppStoreProbe = collaborators_.isFromAppStore;
    // The collaborator's probe, when set, takes the place of the identity's own answer.
    const bool fromAppStore = isFromAppStoreProbe ? isFromAppStoreProbe() : identity.isFromAppStore();
    // The install source is written only for installs not from the store.
    if (!fromAppStore) {
        NanoMessageSetString(metadata, slot::kInstallSource, kManualInstallSource);
    }
    if (identity.appVersion()) {
        NanoMessageSetString(metadata, slot::kAppVersion, *identity.appVersion());
    }
    // An empty LMP ID is treated as absent.
    if (const auto lmpAppID = identity.appIDFromLMP(); lmpAppID && !lmpAppID->empty()) {
        NanoMessageSetString(metadata, slot::kLMPAppID, *lmpAppID);
    }
    NanoMessageSetInt64(metadata, slot::kLibraryVersion, MSRIdentity::appMeasurementLibraryVersion());
    if (const auto installationID = identity.haloInstallationID()) {
        NanoMessageSetString(metadata, slot::kInstallationID, *installationID);
    }
    const auto sessionReporter = collaborators_.sessionReporter();
    // Without a session reporter the session counts as expired.
    const bool sessionExpired = sessionReporter == nullptr || sessionReporter->isSessionExpired();
    const auto token = identity.sessionStitchingTokenWithSessionNumber(
        collaborators_.persistedConfig->sessionNumber(), sessionExpired, collaborators_.hasUserPropertyUserID());
    if (token && !token->empty()) {
        NanoMessageSetString(metadata, slot::kSessionStitchingToken, *token);
    }
    const std::pair<int, const std::optional<std::int64_t>&> versionParts[] = {
        {slot::kAppVersionMajor, identity.appVersionMajor()},
        {slot::kAppVersionMinor, identity.appVersionMinor()},
        {slot::kAppVersionRelease, identity.appVersionRelease()},
    };
    // Only the parts present are set, each narrowed to int32.
    for (const auto& [field, part] : versionParts) {
        if (part) {
            NanoMessageSetInt32(metadata, field, static_cast<std::int32_t>(*part));
        }
    }
    MSRFillBundleIdentityFields(metadata, MSRConsentSettingsUtil::consentSignals(), settings.gateIDFAOnATTMASEnabled(),
                                identity, true);
}

std::optional<MSRPBAdCampaignInfo> MSREventWritePipeline::adCampaignInfoFromEvent(const MSREvent& event) {
    if (event.name() != kCampaignEventName) {
        return std::nullopt;
    }
    const MSRValue* clickID = parameter(event, kCampaignClickIDParameterName);
    const MSRValue* braid = parameter(event, kCampaignBraidParameterName);
    // Either parameter, of any type, is enough to build the info; only text values are copied, so
    // the info can hold just its timestamp.
    if (clickID == nullptr && braid == nullptr) {
        return std::nullopt;
    }
    namespace slot = bundle_slots;
    MSRPBAdCampaignInfo campaign;
    NanoMessageSetInt64(campaign, slot::kCampaignTimestampMillis,
                        MSRMillisecondsFromSeconds(event.timestamp()).value_or(0));
    const std::pair<int, std::string_view> texts[] = {
        {slot::kCampaignLclid, kCampaignClickIDParameterName},
        {slot::kCampaignLbraid, kCampaignBraidParameterName},
        {slot::kCampaignSource, kCampaignSourceParameterName},
    };
    for (const auto& [field, name] : texts) {
        const MSRValue* value = parameter(event, name);
        if (value != nullptr && value->isString()) {
            NanoMessageSetString(campaign, field, *value->stringValue());
        }
    }
    return campaign;
}

void MSREventWritePipeline::logFirstOpenConsentedEvent(double timestamp) {
    // Cleared first, so each pending first open leads to at most one consented event.
    collaborators_.persistedConfig->setUnmatchedFirstOpenWithoutIDFA(false);
    const std::int64_t previousCount = collaborators_.storedFirstOpenCount();
    // The earlier first opens leave out the current one: a count of 3 gives 2, and a count of 1 or
    // less gives 0.
    const std::int64_t previousFirstOpens = previousCount < 2 ? 0 : previousCount - 1;
    std::int64_t uninstalledWithoutApp = 0;
    if (MSRDatabase* database = collaborators_.database(); database != nullptr) {
        if (auto firstInstall = database->userAttributeWithName(kFirstInstallPropertyName);
            firstInstall && *firstInstall) {
            const MSRValue& value = (*firstInstall)->value();
            // The uninstall flag is 1 only when the first-install property is a number below 1; a
            // missing property or another type gives 0.
            const bool belowOne =
                value.isInt64() ? value.int64Value() < 1 : value.isDouble() && value.doubleValue() < 1;
            uninstalledWithoutApp = belowOne ? 1 : 0;
        }
    }
    auto event = MSREvent::initWithOrigin(
        kAutoOrigin, false, kFirstOpenConsentedEventName, timestamp, 0,
        {{std::string(kPreviousFirstOpenParameterName), MSRObject(MSRValue::initWithInt64(previousFirstOpens))},
         {std::string(kUninstallWithoutAppParameterName), MSRObject(MSRValue::initWithInt64(uninstalledWithoutApp))}});
    if (!event) {
        return;
    }
    // The consented event is always realtime.
    event->setRealtime(true);
    // Scheduled rather than written here: this runs inside the write transaction, and
    // writeEventOnWorkerQueue opens its own transaction, which the store refuses while another is
    // running.
    collaborators_.scheduler.scheduleOnWorkerQueueBlockID(
        "MSRMeasurement:979",
        [lifetime = collaborators_.lifetime(), this, event = *event] {
            // The event is dropped when the controller is gone before the block runs.
            if (const auto alive = lifetime.lock()) {
                writeEventOnWorkerQueue(event);
            }
        },
        MSRBlockWork::handedOver);
}

}  // namespace kit::measurement
