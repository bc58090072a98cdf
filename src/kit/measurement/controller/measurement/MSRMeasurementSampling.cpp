/*
 * Filters a batch of events at bundling time by each name's configured sampling rate, keeping
 * per-name state in the database's event aggregates. sampleEvents loads every aggregate record
 * into a map and walks the events in order. Each sampleable event is kept after a winning roll,
 * kept as exempt when its account day differs from the last bundled day, or dropped. Kept sampled
 * events gain integer parameters for the rate and, when exempt, the exemption flag. Only after the
 * loop are the changed fields merged into freshly read records and saved, once per touched name.
 */
#include "MSRMeasurementBundler.h"

#include "BundlingTexts.h"
#include "EventTexts.h"
#include "BundleSlots.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "platform/Random.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

// Event sampling at bundling time: of the events of a name the
// configuration samples at 1 in N, about one in N is kept, and the first of
// each account day always.
namespace kit::measurement {

namespace {

using bundling_texts::log;
namespace texts = bundling_texts;

// The day index in the analytics account's time zone, in 64 bits: far-off
// timestamps saturate instead of wrapping into another day.
std::int32_t accountDayIndex(double seconds, std::int32_t offsetMinutes) {
    // The offset shifts UTC into the account zone, and trunc rounds toward zero. For example,
    // 90000 s with an offset of -300 min gives (90000 - 18000) / 86400 = 0.83, which is day 0;
    // with offset 0 it gives 1.04, day 1.
    const double days = std::trunc((seconds + offsetMinutes * 60.0) / 86400.0);
    // Written as a negation so that a NaN quotient, which fails every comparison, also lands on
    // the minimum.
    if (!(days > std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (days >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(days);
}

std::vector<MSRPBEventParam> parameters(const MSRPBEvent& event) {
    return NanoMessageGetArray<MSRPBEventParam>(event, event_slots::kParams).value_or(std::vector<MSRPBEventParam>{});
}

// Returns the first match by name as a pointer into params, so it is valid only while that vector
// lives unchanged.
const MSRPBEventParam* findParameter(const std::vector<MSRPBEventParam>& params, std::string_view name) {
    for (const MSRPBEventParam& param : params) {
        if (NanoMessageGetString(param, event_slots::kParamName) == name) {
            return &param;
        }
    }
    return nullptr;
}

// An event's own value of the parameter wins over the one sampling adds.
void addIntegerParameter(MSRPBEvent& event, std::string_view name, std::int64_t value) {
    // Works on a copy of the array and writes the whole array back, so the new parameter lands
    // after every existing one.
    std::vector<MSRPBEventParam> params = parameters(event);
    if (findParameter(params, name) != nullptr) {
        log(texts::kParameterExists, name);
        return;
    }
    MSRPBEventParam param;
    NanoMessageSetString(param, event_slots::kParamName, name);
    NanoMessageSetInt64(param, event_slots::kParamIntValue, value);
    params.push_back(std::move(param));
    NanoMessageSetArray(event, event_slots::kParams, params);
}

}  // namespace

// Survivors keep their order. A failed aggregate read returns its error before any event is looked
// at.
platform::Expected<std::vector<MSRPBEvent>> MSRMeasurementBundler::sampleEvents(std::vector<MSRPBEvent> events) {
    auto stored = database().allEventAggregates();
    if (!stored) {
        log(texts::kAllAggregatesFailed, stored.error());
        return platform::unexpected(stored.error());
    }
    // Records without a name are skipped, and for a repeated name emplace keeps the first record.
    std::map<std::string, MSREventAggregates, std::less<>> aggregates;
    for (MSREventAggregates& record : *stored) {
        if (!record.name().empty()) {
            std::string name = record.name();
            aggregates.emplace(std::move(name), std::move(record));
        }
    }
    std::set<std::string, std::less<>> touched;
    const std::int32_t offsetMinutes = remoteConfig().analyticsAccountTimeZoneOffsetMinutes();

    std::vector<MSRPBEvent> kept;
    kept.reserve(events.size());
    for (MSRPBEvent& event : events) {
        // Unnamed events are dropped rather than kept, since neither a rate nor an aggregate can
        // be looked up for them.
        const std::string name = NanoMessageGetString(event, event_slots::kName).value_or(std::string());
        if (name.empty()) {
            log(texts::kEventWithoutName);
            continue;
        }
        const double timestamp = static_cast<double>(NanoMessageGetInt64(event, event_slots::kTimestamp)) / 1000.0;
        const std::int32_t day = accountDayIndex(timestamp, offsetMinutes);
        auto found = aggregates.find(name);
        // Null for names without a stored record: their events are still sampled but leave no
        // state. The map is not modified in the loop, so the pointer stays valid.
        MSREventAggregates* state = found != aggregates.end() ? &found->second : nullptr;
        if (state != nullptr) {
            touched.insert(name);
        }
        auto markBundled = [&] {
            if (state != nullptr) {
                state->setLastBundledTimestamp(timestamp);
                state->setLastBundledDay(day);
            }
        };

        // Events without a usable rate pass through unchanged and carry no rate parameter, but
        // they still count as bundled.
        if (!canEventBeSampled(event)) {
            markBundled();
            kept.push_back(std::move(event));
            continue;
        }
        const std::int64_t rate = remoteConfig().samplingRateForEvent(name);
        if (isEventBundledAfterRoll(rate)) {
            if (state != nullptr) {
                state->setLastSamplingRate(rate);
                // A winning roll clears the complex event ID that an earlier dropped event left
                // behind.
                state->setLastSampledComplexEventID(std::nullopt);
            }
            markBundled();
            addIntegerParameter(event, event_texts::kSamplingRateParameterName, rate);
            kept.push_back(std::move(event));
            continue;
        }
        // A stored day of 0 is read as never bundled, so the event's previous timestamp decides
        // instead.
        std::int32_t lastDay = state != nullptr ? state->lastBundledDay() : 0;
        if (lastDay == 0) {
            const double previous =
                static_cast<double>(NanoMessageGetInt64(event, event_slots::kPreviousTimestamp)) / 1000.0;
            lastDay = accountDayIndex(previous, offsetMinutes);
        }
        if (state != nullptr) {
            state->setLastSamplingRate(rate);
        }
        // The first event of a new account day is kept whatever the roll, and it is marked exempt.
        if (lastDay != day) {
            markBundled();
            if (state != nullptr) {
                state->setLastExemptFromSampling(true);
            }
            addIntegerParameter(event, event_texts::kSamplingRateParameterName, rate);
            addIntegerParameter(event, event_texts::kExemptFromSamplingParameterName, 1);
            kept.push_back(std::move(event));
            continue;
        }
        // Reaching this point, the event is dropped. The only thing remembered is the complex
        // event ID it carried, if any.
        if (state != nullptr) {
            const std::vector<MSRPBEventParam> params = parameters(event);
            if (const MSRPBEventParam* complexID = findParameter(params, event_texts::kComplexEventIDParameterName)) {
                state->setLastSampledComplexEventID(NanoMessageGetInt64(*complexID, event_slots::kParamIntValue));
            }
        }
    }

    // Only the names met here changed; the others would be written back as read.
    for (const std::string& name : touched) {
        // at cannot throw here, because each touched name was found in aggregates.
        const MSREventAggregates& state = aggregates.at(name);
        auto current = database().eventAggregatesWithName(name);
        // A name that vanished since the first read is treated as an error. Names already written
        // before it stay written.
        if (!current || !*current) {
            platform::Error error =
                current ? msr_errorWithCode(MSRErrorCode::invalidState, "No event aggregates for a sampled name")
                        : current.error();
            log(texts::kAggregatesForSamplingFailed, name, error);
            return platform::unexpected(std::move(error));
        }
        MSREventAggregates& record = **current;
        // A zero timestamp is never copied, so it cannot overwrite the stored one. The other
        // fields are copied as they are.
        if (state.lastBundledTimestamp() != 0) {
            record.setLastBundledTimestamp(state.lastBundledTimestamp());
        }
        record.setLastSamplingRate(state.lastSamplingRate());
        record.setLastSampledComplexEventID(state.lastSampledComplexEventID());
        record.setLastExemptFromSampling(state.lastExemptFromSampling());
        record.setLastBundledDay(state.lastBundledDay());
        if (auto updated = database().updateEventAggregates(record); !updated) {
            log(texts::kSamplingStateSaveFailed, updated.error());
            return platform::unexpected(updated.error());
        }
    }
    return kept;
}

// Returns false when sampling is off, when the name has no configured rate, or when the rate is 1
// or less; only the last case is logged.
bool MSRMeasurementBundler::canEventBeSampled(const MSRPBEvent& event) {
    const std::string name = NanoMessageGetString(event, event_slots::kName).value_or(std::string());
    if (!remoteConfig().isEventSamplingEnabled() || !remoteConfig().eventHasSamplingRate(name)) {
        return false;
    }
    if (remoteConfig().samplingRateForEvent(name) <= 1) {
        log(texts::kInvalidSamplingRate);
        return false;
    }
    return true;
}

bool MSRMeasurementBundler::isEventBundledAfterRoll(std::int64_t rate) {
    if (rate <= 1) {
        return true;
    }
    // Rates at or below 1 keep the event without a draw. Above that, the cast never sees a
    // negative value, and the event is kept only when the draw returns 0.
    return collaborators_.random.below(static_cast<std::uint64_t>(rate)) == 0;
}

}  // namespace kit::measurement
