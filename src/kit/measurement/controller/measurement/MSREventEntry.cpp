#include "MSREventEntry.h"

#include "kit/core/OperationMemory.h"
#include "kit/measurement/messages/InternalNames.h"

#include "BundleSlots.h"
#include "MSRBackfillTestHooks.h"
#include "EventEntryLines.h"
#include "EventTexts.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSREventIsListenerExempt.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPackedDictionary.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"

#include "platform/concurrency/WorkStop.h"

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <limits>

// Events as the facade hands them in, the default event parameters and the
// backfill of stored events.
namespace kit::measurement {

using platform::Value;
using namespace event_texts;
using namespace event_entry_lines;

namespace {

MSRObjectDictionary objectsFromPlain(const Value::Dictionary& parameters) {
    MSRObjectDictionary objects;
    for (const auto& [key, value] : parameters) {
        objects.emplace(key, MSRObject(value));
    }
    return objects;
}

MSRObjectDictionary objectsFromTyped(const MSRParameters& parameters) {
    MSRObjectDictionary objects;
    for (const auto& [key, value] : parameters) {
        objects.emplace(key, MSRObject(value));
    }
    return objects;
}

// Public names (not starting with "_") go, last in ascending order first,
// until at most `limit` are left.
void trimPublicNamesToLimit(Value::Dictionary& parameters, std::int32_t limit) {
    std::int64_t publicCount = 0;
    for (const auto& entry : parameters) {
        publicCount += entry.first.starts_with(internal_names::kInternalPrefix) ? 0 : 1;
    }
    for (auto entry = parameters.end(); publicCount > limit && entry != parameters.begin();) {
        --entry;
        if (!entry->first.starts_with(internal_names::kInternalPrefix)) {
            entry = parameters.erase(entry);
            --publicCount;
        }
    }
}

thread_local const backfill_test_hooks::ScopedRowObserver* innermostRowObserver = nullptr;

}  // namespace

namespace backfill_test_hooks {

ScopedRowObserver::ScopedRowObserver(RowObserver observer)
    : observer_(std::move(observer)), outer_(innermostRowObserver) {
    innermostRowObserver = this;
}

ScopedRowObserver::~ScopedRowObserver() { innermostRowObserver = outer_; }

const RowObserver* rowObserver() noexcept {
    return innermostRowObserver != nullptr ? &innermostRowObserver->observer_ : nullptr;
}

}  // namespace backfill_test_hooks

MSREventEntry::MSREventEntry(MSREventEntryCollaborators collaborators) : collaborators_(std::move(collaborators)) {}

void MSREventEntry::schedule(std::string_view blockID, std::function<void()> block, MSRBlockWork work) {
    collaborators_.scheduler.scheduleOnWorkerQueueBlockID(
        blockID,
        [lifetime = collaborators_.lifetime(), block = std::move(block)] {
            if (const auto alive = lifetime.lock()) {
                block();
            }
        },
        work);
}

void MSREventEntry::logEventWithOrigin(const MSREventRequest& request) {
    // A burst of events waits here for the store by the thousand: their
    // parameters wait packed.
    MSREventRequest waiting = request;
    waiting.parameters.clear();
    auto block = [this, waiting = std::move(waiting), parameters = MSRPackedDictionary(request.parameters)]() mutable {
        waiting.parameters = parameters.unpack();
        logEventOnWorkerQueueWithOrigin(waiting);
    };
    schedule("MSRMeasurement:2363", std::move(block), MSRBlockWork::handedOver);
}

void MSREventEntry::logEventOnWorkerQueueWithOrigin(const MSREventRequest& request) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("logEventOnWorkerQueueWithOrigin");
    // Error events and events that skip the interceptor carry no defaults.
    Value::Dictionary parameters = request.parameters;
    if (!request.ignoreInterceptor && request.name != kErrorEventName) {
        parameters = parametersWithAddedDefaultEventParameters(parameters);
    }
    auto event = MSREvent::initWithOrigin(request.origin, request.isPublicEvent, request.name, request.timestamp, 0,
                                          objectsFromPlain(parameters));
    if (!event) {
        log(kNilEventWithParameters, request.origin, MSREventNameDescription(request.name),
            MSRDictionaryDescription(Value(parameters), ""));
        return;
    }
    if (!request.addedScreenParameters.empty()) {
        event->addScreenParameters(objectsFromTyped(request.addedScreenParameters));
    }

    bool notifyEventListeners = false;
    if ((request.enabled || request.ignoreEnabled) && !MSREventIsListenerExempt(*event)) {
        if (request.interceptor && request.isPublicEvent && !request.ignoreInterceptor) {
            Value::Dictionary intercepted = parameters;
            for (const auto& [key, value] : request.addedScreenParameters) {
                intercepted.insert_or_assign(key, value.plainValue());
            }
            request.interceptor(request.origin, request.name, intercepted, request.timestamp);
            return;
        }
        notifyEventListeners = true;
    }
    logEventOnWorkerQueue(*event, notifyEventListeners);
}

void MSREventEntry::logEventOnWorkerQueue(const MSREvent& event, bool notifyEventListeners) {
    if (!notifyEventListeners) {
        collaborators_.handleEvent(event);
        return;
    }
    // Listeners hear the event as it was logged, not as the pipeline left it.
    const MSREvent heard = event;
    collaborators_.handleEvent(event);
    MSRAnalytics::notifyEventListeners(heard, &collaborators_.scheduler);
}

void MSREventEntry::logEvent(const std::optional<MSREvent>& event) {
    if (!event) {
        log(kNilEvent);
        return;
    }
    schedule(
        "MSRMeasurement:2469", [this, event = *event] { collaborators_.handleEvent(event); }, MSRBlockWork::handedOver);
}

void MSREventEntry::setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) {
    schedule("MSRMeasurement:2477", [this, parameters] {
        const bool backfill = shouldBackfillEvents();
        handleSetDefaultEventParametersOnWorkerQueue(parameters, backfill);
    });
}

void MSREventEntry::handleSetDefaultEventParametersOnWorkerQueue(const std::optional<Value::Dictionary>& parameters,
                                                                 bool backfillEvents) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("handleSetDefaultEventParametersOnWorkerQueue");
    // Nothing clears every default; otherwise the given ones go over the stored.
    Value::Dictionary defaults;
    if (parameters) {
        defaults = collaborators_.persistedConfig->defaultEventParameters().value_or(Value::Dictionary{});
    }
    for (const auto& [key, value] : parameters.value_or(Value::Dictionary{})) {
        if (value.isArray()) {
            MSRLogErrorEvent(kFailureCodeArrayInDefaults);
        }
        if (!value.isNull() && !value.isNumber() && !value.isBool() && !value.isString()) {
            log(kInvalidDefaultKey);
            continue;
        }
        if (!MSRDataTypeValidator::isValidPublicEventParameterName(key)) {
            log(kInvalidDefaultName, key);
            continue;
        }
        if (value.isNull()) {
            defaults.erase(key);
            continue;
        }
        const auto converted = MSRValue::valueFromObject(value);
        if (converted && MSRDataTypeValidator::isValidPublicEventParameterValue(&*converted)) {
            defaults.insert_or_assign(key, value);
        }
    }
    const std::int32_t limit = collaborators_.remoteConfig()->maxPublicEventParams();
    if (static_cast<std::int64_t>(defaults.size()) > limit) {
        trimPublicNamesToLimit(defaults, limit);
        MSRLogErrorEvent(kFailureCodeTooManyDefaults);
        log(kTooManyDefaults);
    }
    if (backfillEvents) {
        const double since = collaborators_.initTimestamp();
        backfillEventsWithParameters(objectsFromPlain(defaults), true, since, [since](const MSRRawEventData& row) {
            return row.rawEvent().timestamp() >= since;
        });
        log(kDefaultsWithBackfill, MSRDictionaryDescription(Value(defaults), ""));
    } else {
        log(kDefaultsUpdated, MSRDictionaryDescription(Value(defaults), ""));
    }
    collaborators_.persistedConfig->setDefaultEventParameters(defaults);
}

// Defaults are written into stored events only while the application
// itself has logged nothing in this run. Only the rows at or after the
// start can say it has: they are read by the timestamp index, each alone in
// a budget of its own, the newest first. A row among them that cannot be
// judged (it does not read, or the quit came) answers no, as YES needs
// every one of them read.
bool MSREventEntry::shouldBackfillEvents() {
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return false;
    }
    auto empty = database->isRawEventsTableEmpty();
    if (!empty || *empty) {
        return false;
    }
    const double initTimestamp = collaborators_.initTimestamp();
    auto rowIDs = database->rawEventRowIDsAtOrAfter(initTimestamp);
    if (!rowIDs) {
        return false;
    }
    for (auto rowID = rowIDs->rbegin(); rowID != rowIDs->rend(); ++rowID) {
        if (platform::stopRequested()) {
            return false;
        }
        if (const auto* observer = backfill_test_hooks::rowObserver()) {
            (*observer)(*rowID);
        }
        OperationMemory rowMemory("session backfill");
        auto row = database->rawEventWithRowID(*rowID);
        if (!row || !*row) {
            return false;
        }
        if ((*row)->rawEvent().timestamp() >= initTimestamp && (*row)->rawEvent().origin().starts_with("app")) {
            return false;
        }
    }
    return true;
}

void MSREventEntry::backfillEventsWithParameters(const MSRObjectDictionary& parameters, bool isPublic, double since,
                                                 const std::function<bool(const MSRRawEventData&)>& eventFilter) {
    OperationMemory memory("session backfill");
    MSRDatabase* database = collaborators_.database();
    if (parameters.empty() || database == nullptr) {
        return;
    }
    // Only the rows at or after `since` are read, by the timestamp index,
    // so the cost follows the rows of the session, not the store.
    auto rowIDs = database->rawEventRowIDsFrom(since);
    if (!rowIDs) {
        log(kBackfillFetchFailed, rowIDs.error());
        return;
    }
    backfillRowsWithParameters(*rowIDs, parameters, isPublic, eventFilter);
}

void MSREventEntry::backfillRowsWithParameters(const std::vector<std::int64_t>& rowIDs,
                                               const MSRObjectDictionary& parameters, bool isPublic,
                                               const std::function<bool(const MSRRawEventData&)>& eventFilter) {
    MSRDatabase* database = collaborators_.database();
    std::int64_t failures = 0;
    std::optional<platform::Error> lastError;
    for (const std::int64_t rowID : rowIDs) {
        // Each row is written on its own: what the quit leaves is the rows
        // not reached, never a row half done.
        if (platform::stopRequested()) {
            break;
        }
        if (const auto* observer = backfill_test_hooks::rowObserver()) {
            (*observer)(rowID);
        }
        // One row at a time within the budget, however many match.
        OperationMemory rowMemory("session backfill");
        auto row = database->rawEventWithRowID(rowID);
        if (!row) {
            log(kBackfillFetchFailed, row.error());
            break;
        }
        if (!*row || (eventFilter && !eventFilter(**row))) {
            continue;
        }
        // A row that already holds every parameter keeps its values: it
        // is not written again.
        const MSRParameters& held = (*row)->rawEvent().parameters();
        if (std::all_of(parameters.begin(), parameters.end(),
                        [&](const auto& entry) { return held.find(entry.first) != held.end(); })) {
            continue;
        }
        auto event = std::make_shared<MSREvent>((*row)->rawEvent());
        event->applyParameters(parameters, isPublic);
        const auto updated = MSRRawEventData::initWithRawEvent(event, rowID, (*row)->metadataFingerprint());
        if (!updated) {
            continue;
        }
        if (auto written = database->updateRawEvent(*updated); !written) {
            ++failures;
            lastError = written.error();
        }
    }
    if (failures > 0) {
        log(kBackfillUpdateFailed, static_cast<std::int64_t>(failures), *lastError);
    }
}

Value::Dictionary MSREventEntry::parametersWithAddedDefaultEventParameters(const Value::Dictionary& parameters) {
    auto defaults = collaborators_.persistedConfig->defaultEventParameters();
    if (!defaults || defaults->empty()) {
        return parameters;
    }
    Value::Dictionary merged = std::move(*defaults);
    for (const auto& [key, value] : parameters) {
        merged.insert_or_assign(key, value);
    }
    return merged;
}

double MSREventEntry::backfillStartTimestampForSessionID(std::int64_t sessionID) {
    OperationMemory memory("session backfill");
    const double start = static_cast<double>(sessionID) - kSessionBackfillLeadSeconds;
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return start;
    }
    // The first first-open row that decodes gives the start, found through
    // the first opens' index (or, without it, by walking the rows); the
    // quit stops the look between pages and between the rows it decodes. A
    // row the index takes in but whose name reads otherwise (a column that
    // compares without regard to case) is no first open.
    std::optional<double> firstOpen;
    auto looked = database->visitFirstOpenRawEventRowIDs(
        kSessionBackfillFirstOpenPageRows, [] { return !platform::stopRequested(); },
        [&](std::int64_t rowID) {
            if (platform::stopRequested()) {
                return false;
            }
            if (const auto* observer = backfill_test_hooks::rowObserver()) {
                (*observer)(rowID);
            }
            OperationMemory rowMemory("session backfill");
            auto row = database->rawEventWithRowID(rowID);
            if (!row) {
                return false;
            }
            if (*row && (*row)->rawEvent().name() == internal_names::kFirstOpenEvent) {
                firstOpen = (*row)->rawEvent().timestamp();
                return false;
            }
            return true;
        });
    if (!looked || !firstOpen) {
        return start;
    }
    return *firstOpen;
}

bool MSREventEntry::shouldBackfillSessionID(double backfillStartTimestamp, const MSRRawEventData& row,
                                            std::unordered_map<std::int64_t, bool>& answers) {
    if (row.rawEvent().timestamp() < backfillStartTimestamp) {
        return false;
    }
    if (const auto known = answers.find(row.metadataFingerprint()); known != answers.end()) {
        return known->second;
    }
    const auto withoutSession = metadataHoldsNoSession(row.metadataFingerprint());
    if (!withoutSession) {
        return false;
    }
    answers.emplace(row.metadataFingerprint(), *withoutSession);
    return *withoutSession;
}

std::optional<bool> MSREventEntry::metadataHoldsNoSession(std::int64_t fingerprint) {
    auto metadata = collaborators_.database()->queryRawEventsMetadataWithFingerprint(fingerprint);
    if (!metadata) {
        // Not kept: the next row of the record asks again, and says so again.
        log(kSessionBackfillMetadataFailed, metadata.error());
        return std::nullopt;
    }
    if (*metadata) {
        const auto attributes = NanoMessageGetArray<MSRPBUserAttribute>(**metadata, bundle_slots::kUserAttributes);
        for (const MSRPBUserAttribute& attribute : attributes.value_or(std::vector<MSRPBUserAttribute>{})) {
            if (NanoMessageGetString(attribute, bundle_slots::kUserAttributeName) == kSessionIDPropertyName) {
                return false;
            }
        }
    }
    return true;
}

void MSREventEntry::backfillSessionID(std::int64_t sessionID, std::int64_t sessionNumber) {
    OperationMemory memory("session backfill");
    MSRDatabase* database = collaborators_.database();
    if (database == nullptr) {
        return;
    }
    const double start = backfillStartTimestampForSessionID(sessionID);
    // The metadata records come first: only the rows of those that hold no
    // session are read, by the index of record and time, so rows that hold
    // one cost nothing however many there are. The newest go first: the
    // session's own are written before the quit can stop the rest.
    auto fingerprints = database->rawEventMetadataFingerprints();
    if (!fingerprints) {
        log(kBackfillFetchFailed, fingerprints.error());
        return;
    }
    std::vector<std::int64_t> rowIDs;
    std::unordered_map<std::int64_t, bool> answers;
    for (const std::int64_t fingerprint : *fingerprints) {
        if (platform::stopRequested()) {
            return;
        }
        const auto withoutSession = metadataHoldsNoSession(fingerprint);
        answers.emplace(fingerprint, withoutSession.value_or(false));
        if (!withoutSession.value_or(false)) {
            continue;
        }
        auto rows = database->rawEventRowIDsWithMetadataFingerprintFrom(fingerprint, start);
        if (!rows) {
            log(kBackfillFetchFailed, rows.error());
            return;
        }
        rowIDs.insert(rowIDs.end(), rows->begin(), rows->end());
    }
    std::sort(rowIDs.begin(), rowIDs.end(), std::greater<>());
    backfillRowsWithParameters(
        rowIDs,
        {{std::string(kSessionIDParameterName), MSRObject(MSRValue::initWithInt64(sessionID))},
         {std::string(kSessionNumberParameterName), MSRObject(MSRValue::initWithInt64(sessionNumber))}},
        false,
        [this, start, &answers](const MSRRawEventData& row) { return shouldBackfillSessionID(start, row, answers); });
}

}  // namespace kit::measurement
