/*
 * Takes events from the facade and merges in stored default parameters. Public events can be
 * handed to an interceptor instead of being written, and the rest go to the write pipeline, with
 * listeners notified when allowed. Default parameters are validated, trimmed to the remote-config
 * limit and persisted. Stored raw events can be rewritten in place with new parameters: the
 * defaults for events of this run, or a session ID and number for events since the first open.
 * First-open counts are persisted as integers and read back as decimal text.
 */
#include "kit/measurement/controller/MSRMeasurement.h"

#include "BundleSlots.h"
#include "EventEntryLines.h"
#include "EventTexts.h"
#include "MSREventWritePipeline.h"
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

#include <cinttypes>
#include <limits>

// Events as the facade hands them in, the default event parameters and the
// backfill of stored events.
namespace kit::measurement {

using platform::Value;
using namespace event_texts;
using namespace event_entry_lines;

namespace {

// MSREvent takes MSRObject dictionaries, so both plain and typed parameter dictionaries are
// wrapped value by value under the same keys.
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
    // Example with limit 1 and names _a, b, c, d in iteration order: publicCount is 3, and walking
    // back from the end erases d, then c, leaving _a and b. Names starting with "_" are never
    // erased, so the result can have more than limit entries in all.
    std::int64_t publicCount = 0;
    for (const auto& entry : parameters) {
        publicCount += entry.first.starts_with("_") ? 0 : 1;
    }
    // erase returns the iterator after the removed entry, and the next pass decrements it. The
    // walk therefore moves back one entry at a time whether or not something was erased.
    for (auto entry = parameters.end(); publicCount > limit && entry != parameters.begin();) {
        --entry;
        if (!entry->first.starts_with("_")) {
            entry = parameters.erase(entry);
            --publicCount;
        }
    }
}

}  // namespace

void MSRMeasurement::logEventWithOrigin(const MSREventRequest& request) {
    // A burst of events waits here for the store by the thousand: their
    // parameters wait packed.
    MSREventRequest waiting = request;
    // Clearing the copy's parameters leaves only the packed form in the block; they are unpacked
    // into it just before the worker-queue call.
    waiting.parameters.clear();
    auto block = [waiting = std::move(waiting),
                  parameters = MSRPackedDictionary(request.parameters)](MSRMeasurement& self) mutable {
        waiting.parameters = parameters.unpack();
        self.logEventOnWorkerQueueWithOrigin(waiting);
    };
    scheduleWeakBlock("MSRMeasurement:2363", std::move(block));
}

void MSRMeasurement::logEventOnWorkerQueueWithOrigin(const MSREventRequest& request) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("logEventOnWorkerQueueWithOrigin");
    // Error events and events that skip the interceptor carry no defaults.
    Value::Dictionary parameters = request.parameters;
    if (!request.ignoreInterceptor && request.name != kErrorEventName) {
        parameters = parametersWithAddedDefaultEventParameters(parameters);
    }
    // When initWithOrigin yields no event, a description of the name and parameters is logged, and
    // nothing reaches the pipeline, interceptor or listeners.
    auto event = MSREvent::initWithOrigin(request.origin, request.isPublicEvent, request.name, request.timestamp, 0,
                                          objectsFromPlain(parameters));
    if (!event) {
        log(kNilEventWithParameters, request.origin, MSREventNameDescription(request.name),
            MSRDictionaryDescription(Value(parameters), ""));
        return;
    }
    // Screen parameters join the event only here, after the defaults were merged into the plain
    // parameters.
    if (!request.addedScreenParameters.empty()) {
        event->addScreenParameters(objectsFromTyped(request.addedScreenParameters));
    }

    bool notifyEventListeners = false;
    // Enabled (or ignoreEnabled), not exempt, public, with an interceptor not ignored: the
    // interceptor gets the call and the event is not written. The same case without an interceptor
    // is written with listeners notified. Disabled without ignoreEnabled, or exempt, is written
    // without notifying listeners.
    if ((request.enabled || request.ignoreEnabled) && !MSREventIsListenerExempt(*event)) {
        if (request.interceptor && request.isPublicEvent && !request.ignoreInterceptor) {
            // The interceptor sees the merged parameters plus the screen parameters as plain
            // values, a screen parameter replacing a same-named one.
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

void MSRMeasurement::logEventOnWorkerQueue(const MSREvent& event, bool notifyEventListeners) {
    if (!notifyEventListeners) {
        writePipeline_->handleEventOnWorkerQueue(event);
        return;
    }
    // Listeners hear the event as it was logged, not as the pipeline left it.
    const MSREvent heard = event;
    writePipeline_->handleEventOnWorkerQueue(event);
    MSRAnalytics::notifyEventListeners(heard);
}

void MSRMeasurement::logEvent(const std::optional<MSREvent>& event) {
    // Unlike logEventWithOrigin, an already-built event gets no default parameters, interceptor or
    // listener notification; it goes straight to the pipeline.
    if (!event) {
        log(kNilEvent);
        return;
    }
    scheduleWeakBlock("MSRMeasurement:2469",
                      [event = *event](MSRMeasurement& self) { self.writePipeline_->handleEventOnWorkerQueue(event); });
}

void MSRMeasurement::setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) {
    scheduleWeakBlock("MSRMeasurement:2477", [parameters](MSRMeasurement& self) {
        // Whether to backfill is decided in the block, before the new defaults are handled, from
        // the events stored at that moment.
        const bool backfill = self.shouldBackfillEvents();
        self.handleSetDefaultEventParametersOnWorkerQueue(parameters, backfill);
    });
}

void MSRMeasurement::handleSetDefaultEventParametersOnWorkerQueue(const std::optional<Value::Dictionary>& parameters,
                                                                  bool backfillEvents) {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("handleSetDefaultEventParametersOnWorkerQueue");
    // Nothing clears every default; otherwise the given ones go over the stored.
    Value::Dictionary defaults;
    if (parameters) {
        defaults = persistedConfig_->defaultEventParameters().value_or(Value::Dictionary{});
    }
    // Arrays log an error event and then also fail the type check, so they are skipped. Other
    // non-scalar values are skipped with kInvalidDefaultKey, and invalid names are skipped. Null
    // removes the key. A scalar is stored only if it converts to an MSRValue that passes
    // validation, otherwise it is dropped without a log. Example: stored {a:1}, given {a:null,
    // b:"x"} yields {b:"x"} when b is a valid name.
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
    // The size check counts every name, but trimming removes only public ones.
    const std::int32_t limit = remoteConfigOrDefault()->maxPublicEventParams();
    if (static_cast<std::int64_t>(defaults.size()) > limit) {
        trimPublicNamesToLimit(defaults, limit);
        MSRLogErrorEvent(kFailureCodeTooManyDefaults);
        log(kTooManyDefaults);
    }
    // The whole merged defaults are applied as public parameters, only to stored events at or
    // after initTimestamp_, that is, those of this run. With no parameters given the dictionary is
    // empty, and backfillEventsWithParameters returns at once.
    if (backfillEvents) {
        const double since = initTimestamp_;
        backfillEventsWithParameters(objectsFromPlain(defaults), true, [since](const MSRRawEventData& row) {
            return row.rawEvent().timestamp() >= since;
        });
        log(kDefaultsWithBackfill, MSRDictionaryDescription(Value(defaults), ""));
    } else {
        log(kDefaultsUpdated, MSRDictionaryDescription(Value(defaults), ""));
    }
    // Persisted after the backfill; an absent argument reaches here with an empty dictionary.
    persistedConfig_->setDefaultEventParameters(defaults);
}

// Defaults are written into stored events only while the application
// itself has logged nothing in this run.
bool MSRMeasurement::shouldBackfillEvents() {
    if (database_ == nullptr) {
        return false;
    }
    auto stored = database_->allRawEventsWithError();
    if (!stored || stored->empty()) {
        return false;
    }
    // Example: with initTimestamp_ 1000, a stored event at 1200 whose origin starts with "app"
    // gives false. Stored events only from before 1000, or only from other origins, give true. No
    // database, a failed fetch or an empty store also give false.
    for (const MSRRawEventData& row : *stored) {
        if (row.rawEvent().timestamp() >= initTimestamp_ && row.rawEvent().origin().starts_with("app")) {
            return false;
        }
    }
    return true;
}

void MSRMeasurement::backfillEventsWithParameters(const MSRObjectDictionary& parameters, bool isPublic,
                                                  const std::function<bool(const MSRRawEventData&)>& eventFilter) {
    // The filter is called only after this check, so a filter may use database_.
    if (parameters.empty() || database_ == nullptr) {
        return;
    }
    auto stored = database_->allRawEventsWithError();
    if (!stored) {
        log(kBackfillFetchFailed, stored.error());
        return;
    }
    std::int64_t failures = 0;
    std::optional<platform::Error> lastError;
    for (const MSRRawEventData& row : *stored) {
        if (eventFilter && !eventFilter(row)) {
            continue;
        }
        // Each kept row is rebuilt from its raw event with the parameters applied, then written
        // back under the same row ID and metadata fingerprint. Rows whose rebuilt data can't be
        // made are skipped without a log.
        auto event = std::make_shared<MSREvent>(row.rawEvent());
        event->applyParameters(parameters, isPublic);
        const auto updated = MSRRawEventData::initWithRawEvent(event, row.rowID(), row.metadataFingerprint());
        if (!updated) {
            continue;
        }
        if (auto written = database_->updateRawEvent(*updated); !written) {
            ++failures;
            lastError = written.error();
        }
    }
    // Write failures don't stop the loop; one log gives their count and the last error, which is
    // set whenever failures is positive.
    if (failures > 0) {
        log(kBackfillUpdateFailed, static_cast<std::int64_t>(failures), *lastError);
    }
}

Value::Dictionary MSRMeasurement::parametersWithAddedDefaultEventParameters(const Value::Dictionary& parameters) {
    auto defaults = persistedConfig_->defaultEventParameters();
    if (!defaults || defaults->empty()) {
        return parameters;
    }
    // Defaults form the base and the event's own parameters overwrite them: defaults {a:1,b:2}
    // with parameters {b:3} give {a:1,b:3}.
    Value::Dictionary merged = std::move(*defaults);
    for (const auto& [key, value] : parameters) {
        merged.insert_or_assign(key, value);
    }
    return merged;
}

double MSRMeasurement::backfillStartTimestampForSessionID(std::int64_t sessionID) {
    // The default start is kSessionBackfillLeadSeconds before the session ID, taken as a
    // timestamp. The first stored first-open event found replaces it with that event's timestamp,
    // earlier or later. Without a database, or on a failed fetch, the default stands.
    double start = static_cast<double>(sessionID) - kSessionBackfillLeadSeconds;
    if (database_ == nullptr) {
        return start;
    }
    auto stored = database_->allRawEventsWithError();
    if (!stored) {
        return start;
    }
    for (const MSRRawEventData& row : *stored) {
        if (row.rawEvent().name() == kFirstOpenEventName) {
            start = row.rawEvent().timestamp();
            break;
        }
    }
    return start;
}

bool MSRMeasurement::shouldBackfillSessionID(double backfillStartTimestamp, const MSRRawEventData& row) {
    // Rows older than the start are skipped, and so are rows whose metadata query fails. A row
    // with no metadata is backfilled, while one whose metadata already lists the session-ID user
    // attribute is left alone. Through backfillSessionID's filter, database_ is non-null because
    // backfillEventsWithParameters checks it first.
    if (row.rawEvent().timestamp() < backfillStartTimestamp) {
        return false;
    }
    auto metadata = database_->queryRawEventsMetadataWithFingerprint(row.metadataFingerprint());
    if (!metadata) {
        log(kSessionBackfillMetadataFailed, metadata.error());
        return false;
    }
    if (!*metadata) {
        return true;
    }
    const auto attributes = NanoMessageGetArray<MSRPBUserAttribute>(**metadata, bundle_slots::kUserAttributes);
    for (const MSRPBUserAttribute& attribute : attributes.value_or(std::vector<MSRPBUserAttribute>{})) {
        if (NanoMessageGetString(attribute, bundle_slots::kUserAttributeName) == kSessionIDPropertyName) {
            return false;
        }
    }
    return true;
}

void MSRMeasurement::backfillSessionID(std::int64_t sessionID, std::int64_t sessionNumber) {
    const double start = backfillStartTimestampForSessionID(sessionID);
    // Session ID and number are written as non-public parameters.
    backfillEventsWithParameters(
        {{std::string(kSessionIDParameterName), MSRObject(MSRValue::initWithInt64(sessionID))},
         {std::string(kSessionNumberParameterName), MSRObject(MSRValue::initWithInt64(sessionNumber))}},
        false, [this, start](const MSRRawEventData& row) { return shouldBackfillSessionID(start, row); });
}

std::optional<std::string> MSRMeasurement::previousFirstOpenCount() {
    const auto count = persistedConfig_->previousFirstOpenCount();
    if (!count) {
        return std::nullopt;
    }
    // The persisted value may be text or a number: text is returned as stored, anything else as
    // the decimal of its integer value, 0 when it has none.
    if (const std::string* text = count->asString()) {
        return *text;
    }
    return std::to_string(count->integerValue().value_or(0));
}

// The persisted count of earlier first opens as a 64-bit integer; 0 for none.
std::int64_t MSRMeasurement::storedFirstOpenCount() {
    const auto text = previousFirstOpenCount();
    // Gives 0 both when nothing is persisted and when the text yields no integer.
    return text ? Value(*text).integerValue().value_or(0) : 0;
}

void MSRMeasurement::setPreviousFirstOpenCount(const std::optional<std::string>& count) {
    if (!count) {
        persistedConfig_->setPreviousFirstOpenCount(std::nullopt);
        return;
    }
    // Only the integer form is persisted; text that yields no integer is stored as 0.
    persistedConfig_->setPreviousFirstOpenCount(Value(Value(*count).integerValue().value_or(0)));
}

}  // namespace kit::measurement
