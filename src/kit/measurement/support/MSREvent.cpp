/*
 * Builds and converts measurement events, user attributes, event aggregates and raw event records.
 * MSREvent::initWithOrigin is the single validating constructor: proto decoding, edit-event
 * conversion, every copy method and session-start creation all pass through it. As a result,
 * origin, name, timestamp and parameter checks are applied again on each path. Events and
 * attributes are written to wire messages by slot number through the NanoMessage accessors,
 * converting seconds to 64-bit milliseconds. Flags such as conversion, realtime and debug are
 * stored as int64 1 in the parameter map and read back by exact match.
 */
#include "kit/measurement/support/MSREvent.h"

#include "kit/measurement/messages/InternalNames.h"

#include "EventLines.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSREventParameters.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kit::measurement {

namespace {

// Slots of the wire messages.
constexpr int kEventParams = 0;
// These are the event message slots. Timestamps stored in them are integer milliseconds.
constexpr int kEventName = 1;
constexpr int kEventTimestamp = 2;
constexpr int kEventPreviousTimestamp = 3;
constexpr int kParamName = 0;
constexpr int kParamString = 1;
constexpr int kParamInt = 2;
constexpr int kParamDouble = 4;
constexpr int kParamList = 5;
constexpr int kAttributeTimestamp = 0;
constexpr int kAttributeName = 1;
constexpr int kAttributeString = 2;
constexpr int kAttributeInt = 3;
constexpr int kAttributeDouble = 5;

// This is 2^63, the first double past the int64 range. It is used as an exclusive upper bound.
constexpr double kTwoToThe63 = 9223372036854775808.0;

// Truncates toward zero: 1.9 gives 1 and -1.9 gives -1. NaN, infinities and values of 2^63 or
// more, where the cast would be undefined, give nullopt. The bound -2^63 itself is accepted
// because it fits exactly.
std::optional<std::int64_t> truncatedInt64(double value) {
    if (!std::isfinite(value) || value < -kTwoToThe63 || value >= kTwoToThe63) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Only an int64 value of exactly 1 counts. A double 1.0 or the string "1" is false.
bool isInt64One(const MSRParameters& parameters, std::string_view key) {
    auto found = parameters.find(key);
    return found != parameters.end() && found->second.isInt64() && found->second.int64Value() == 1;
}

// One element of an array parameter as its nested parameter list.
MSRPBEventParam itemParam(std::string_view eventName, std::string_view paramName, const platform::Value& element) {
    // An element that is not a dictionary still produces an item, with an empty nested list.
    MSRPBEventParam item;
    std::vector<MSRPBEventParam> entries;
    if (const platform::Value::Dictionary* dictionary = element.asDictionary()) {
        for (const auto& [key, value] : *dictionary) {
            MSRPBEventParam entry;
            NanoMessageSetString(entry, kParamName, key);
            if (const std::string* text = value.asString()) {
                NanoMessageSetString(entry, kParamString, *text);
            } else if (value.isInteger() || value.isBool()) {
                NanoMessageSetInt64(entry, kParamInt, *value.asInteger());
            } else if (value.isDouble()) {
                NanoMessageSetDouble(entry, kParamDouble, *value.asDouble());
            } else if (value.isArray()) {
                // Only one level of nesting is carried. A list inside an item is logged and
                // dropped, and the item's other entries are kept.
                event_lines::log(event_lines::kNestedParamsCannotMoreThan1, eventName, paramName);
                continue;
            } else {
                event_lines::log(event_lines::kInvalidEventParamValue, eventName, key);
                continue;
            }
            entries.push_back(std::move(entry));
        }
    }
    NanoMessageSetArray(item, kParamList, entries);
    return item;
}

// Flattens parameters to plain values. An array parameter becomes a list of dictionaries from
// which nested arrays are removed, and an element that is not a dictionary becomes an empty
// dictionary.
platform::Value::Dictionary plainParameters(const MSRParameters& parameters) {
    platform::Value::Dictionary plain;
    for (const auto& [key, value] : parameters) {
        if (const MSRValue::Array* array = value.arrayValue()) {
            platform::Value::Array elements;
            for (const platform::Value& element : *array) {
                platform::Value::Dictionary entries;
                if (const auto* dictionary = element.asDictionary()) {
                    for (const auto& [entryKey, entryValue] : *dictionary) {
                        if (!entryValue.isArray()) {
                            entries.emplace(entryKey, entryValue);
                        }
                    }
                }
                elements.emplace_back(std::move(entries));
            }
            plain.emplace(key, std::move(elements));
        } else {
            plain.emplace(key, value.plainValue());
        }
    }
    return plain;
}

// "_sc" or "_sn": a string passing the screen rule.
std::optional<MSRValue> screenString(const MSRObject& object, const log_lines::Line& line) {
    const std::string* text = nullptr;
    if (const MSRValue* typed = std::get_if<MSRValue>(&object)) {
        text = typed->stringValue();
    } else {
        text = std::get<platform::Value>(object).asString();
    }
    // A value that is not a string is refused silently; only a string failing the screen rule is
    // logged.
    if (text == nullptr) {
        return std::nullopt;
    }
    if (!MSRDataTypeValidator::isValidScreenParameterValue(*text)) {
        event_lines::log(line, *text);
        return std::nullopt;
    }
    return MSRValue::initWithString(*text);
}

}  // namespace

// For example, 1.5 s gives 1500. 1e16 s gives 1e19 ms, which is past 2^63 and so gives nullopt.
std::optional<std::int64_t> MSRMillisecondsFromSeconds(double seconds) { return truncatedInt64(seconds * 1000.0); }

std::optional<std::int64_t> MSRWholeSeconds(double seconds) { return truncatedInt64(seconds); }

std::optional<MSREvent> MSREvent::initWithOrigin(std::string_view origin, bool isPublic, std::string_view name,
                                                 double timestamp, double previousTimestamp,
                                                 const MSRObjectDictionary& parameters) {
    int code = 0;
    // Origins are valid in two ways: as forwarded origins, or, when the validator reports
    // NotForwarded, as internal origins. Any other failure code rejects the origin outright.
    if (!MSRDataTypeValidator::isValidForwardedEventOrigin(origin, &code)) {
        if (code != MSRDataTypeValidator::NotForwarded || !MSRDataTypeValidator::isValidInternalEventOrigin(origin)) {
            return std::nullopt;
        }
    }
    // Public events must pass the public name rule as well. The internal name rule below applies
    // to every event.
    if (isPublic && !MSRDataTypeValidator::isValidPublicEventName(name)) {
        return std::nullopt;
    }
    if (!MSRDataTypeValidator::isValidInternalEventName(name)) {
        return std::nullopt;
    }
    // A script may hand back any time; the wire form needs 64-bit milliseconds.
    if (!MSRMillisecondsFromSeconds(timestamp) || !MSRMillisecondsFromSeconds(previousTimestamp)) {
        event_lines::log(event_lines::kEventTimestampOutRange, timestamp, previousTimestamp);
        return std::nullopt;
    }
    // A previous timestamp later than the current one is only logged; the event is still built.
    if (previousTimestamp > timestamp) {
        event_lines::log(event_lines::kEventCreatedPreviousTimestampAfterCurrent);
    }
    MSREvent event;
    event.origin_ = origin;
    event.name_ = name;
    event.timestamp_ = timestamp;
    event.previousTimestamp_ = previousTimestamp;
    // If parameter validation fails, the event keeps no caller parameters and only the origin
    // entry is added.
    if (auto cleaned = MSRValidatedEventParameters(parameters, name, isPublic)) {
        event.parameters_ = std::move(*cleaned);
    }
    // The origin is inserted after validation, so it always matches origin_ and overrides any
    // origin parameter the caller passed.
    event.parameters_.insert_or_assign(std::string(internal_names::kOriginParameter),
                                       MSRValue::initWithString(std::string(origin)));
    // This runs after the origin is set, because shouldValidateParams reads the conversion flag
    // from the validated parameters. Failing the value and currency check drops only the
    // conversion flag, not the event.
    if (event.shouldValidateParams() && !MSRCheckValueAndCurrency(event.parameters_)) {
        event.parameters_.erase(std::string(internal_names::kConversionParameter));
    }
    return event;
}

std::optional<MSREvent> MSREvent::initWithEventProto(const MSRPBEvent& proto) {
    const std::string name = NanoMessageGetString(proto, kEventName).value_or(std::string());
    std::optional<std::string> origin;
    MSRObjectDictionary parameters;
    for (const MSRPBEventParam& param :
         NanoMessageGetArray<MSRPBEventParam>(proto, kEventParams).value_or(std::vector<MSRPBEventParam>{})) {
        const std::optional<std::string> paramName = NanoMessageGetString(param, kParamName);
        if (!paramName) {
            event_lines::log(event_lines::kIgnoringParameterParameterNameNil, name);
            continue;
        }
        // The origin parameter is lifted out of the map rather than stored. It must hold a string,
        // or the whole proto is refused.
        if (*paramName == internal_names::kOriginParameter) {
            origin = NanoMessageGetString(param, kParamString);
            if (!origin) {
                event_lines::log(event_lines::kCannotCreateEventEventProtoOrigin, name);
                return std::nullopt;
            }
            continue;
        }
        // A string the accessor refuses (not UTF-8) counts as absent.
        if (std::optional<std::string> text = NanoMessageGetString(param, kParamString)) {
            parameters.insert_or_assign(*paramName, MSRValue::initWithString(std::move(*text)));
        } else if (NanoMessageHasField(param, kParamInt)) {
            parameters.insert_or_assign(*paramName, MSRValue::initWithInt64(NanoMessageGetInt64(param, kParamInt)));
        } else if (NanoMessageHasField(param, kParamDouble)) {
            parameters.insert_or_assign(*paramName,
                                        MSRValue::initWithDouble(NanoMessageGetDouble(param, kParamDouble)));
        } else {
            event_lines::log(event_lines::kUnknownEventParameterTypeConvertingEvent, *paramName);
        }
    }
    // A proto with no origin parameter cannot be rebuilt.
    if (!origin) {
        return std::nullopt;
    }
    // Milliseconds are turned back into seconds, so 1500 becomes 1.5. The rebuilt event is treated
    // as non-public.
    const double timestamp = static_cast<double>(NanoMessageGetInt64(proto, kEventTimestamp)) / 1000.0;
    const double previousTimestamp = static_cast<double>(NanoMessageGetInt64(proto, kEventPreviousTimestamp)) / 1000.0;
    return initWithOrigin(*origin, false, name, timestamp, previousTimestamp, parameters);
}

MSRPBEvent MSREvent::protoEvent() const {
    MSRPBEvent proto;
    NanoMessageSetString(proto, kEventName, name_);
    // A previous timestamp of 0, or anything not above epsilon, leaves the slot unset rather than
    // writing 0.
    if (previousTimestamp_ > std::numeric_limits<double>::epsilon()) {
        NanoMessageSetInt64(proto, kEventPreviousTimestamp, MSRMillisecondsFromSeconds(previousTimestamp_).value_or(0));
    }
    NanoMessageSetInt64(proto, kEventTimestamp, MSRMillisecondsFromSeconds(timestamp_).value_or(0));
    std::vector<MSRPBEventParam> params;
    params.reserve(parameters_.size());
    for (const auto& [key, value] : parameters_) {
        MSRPBEventParam param;
        NanoMessageSetString(param, kParamName, key);
        switch (value.valueType()) {
        case MSRValue::Type::Double:
            NanoMessageSetDouble(param, kParamDouble, value.doubleValue());
            break;
        case MSRValue::Type::Int64:
            NanoMessageSetInt64(param, kParamInt, value.int64Value());
            break;
        case MSRValue::Type::String:
            NanoMessageSetString(param, kParamString, *value.stringValue());
            break;
        case MSRValue::Type::Array: {
            std::vector<MSRPBEventParam> items;
            // Each array element becomes one item; see itemParam for what is dropped.
            for (const platform::Value& element : *value.arrayValue()) {
                items.push_back(itemParam(name_, key, element));
            }
            NanoMessageSetArray(param, kParamList, items);
            break;
        }
        }
        params.push_back(std::move(param));
    }
    NanoMessageSetArray(proto, kEventParams, params);
    return proto;
}

std::optional<MSREvent> MSREvent::copy() const {
    // The copy methods all rebuild through initWithOrigin as non-public, so they revalidate and
    // can return nullopt.
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_,
                          MSRObjectDictionaryFromParameters(parameters_));
}

std::optional<MSREvent> MSREvent::copyWithPreviousTimestamp(double previousTimestamp) const {
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp,
                          MSRObjectDictionaryFromParameters(parameters_));
}

std::optional<MSREvent> MSREvent::copyWithParameters(const MSRObjectDictionary& parameters) const {
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

bool MSREvent::isConversion() const { return isInt64One(parameters_, internal_names::kConversionParameter); }

void MSREvent::setConversion(bool conversion) {
    if (conversion) {
        // The conversion flag is set only when the value and currency check passes; otherwise the
        // call does nothing.
        if (!MSRCheckValueAndCurrency(parameters_)) {
            return;
        }
        parameters_.insert_or_assign(std::string(internal_names::kConversionParameter), MSRValue::initWithInt64(1));
        // Setting conversion also clears the error parameter, but only when it holds int64 10.
        if (auto error = parameters_.find(internal_names::kErrorParameter);
            error != parameters_.end() && error->second == MSRValue::initWithInt64(10)) {
            parameters_.erase(error);
        }
        return;
    }
    // Clearing conversion records the conversion limit failure code only if a conversion flag was
    // actually removed.
    if (parameters_.erase(std::string(internal_names::kConversionParameter)) != 0) {
        MSRSetErrorCodeIfAbsent(parameters_, MSRFailureCodeConversionEventLimitReached);
    }
}

bool MSREvent::isRealtime() const {
    auto found = parameters_.find(internal_names::kRealtimeParameter);
    if (found == parameters_.end()) {
        return false;
    }
    // A realtime entry that is not int64 is logged and treated as off.
    if (!found->second.isInt64()) {
        event_lines::log(event_lines::kRealtimeParameterInt64, name_);
        return false;
    }
    return found->second.int64Value() == 1;
}

void MSREvent::setRealtime(bool realtime) {
    if (realtime) {
        parameters_.insert_or_assign(std::string(internal_names::kRealtimeParameter), MSRValue::initWithInt64(1));
    } else {
        parameters_.erase(std::string(internal_names::kRealtimeParameter));
    }
}

bool MSREvent::isDebug() const { return isInt64One(parameters_, internal_names::kDebugParameter); }

void MSREvent::setDebug(bool debug) {
    if (debug) {
        parameters_.insert_or_assign(std::string(internal_names::kDebugParameter), MSRValue::initWithInt64(1));
    } else {
        parameters_.erase(std::string(internal_names::kDebugParameter));
    }
}

bool MSREvent::shouldValidateParams() const {
    // Conversions and both ad impression names get the value and currency check in initWithOrigin.
    return isConversion() || name_ == "ad_impression" || name_ == internal_names::kAdImpressionEvent;
}

void MSREvent::applyParameters(const MSRObjectDictionary& parameters, bool isPublic) {
    if (parameters.empty()) {
        return;
    }
    auto cleaned = MSRValidatedEventParameters(parameters, name_, isPublic);
    // Invalid input, or input that validates to nothing, leaves the current parameters unchanged.
    if (!cleaned || cleaned->empty()) {
        return;
    }
    // Existing parameters overwrite the new ones. For example, existing {a:1} applied with {a:2,
    // b:3} gives {a:1, b:3}.
    for (auto& [key, value] : parameters_) {
        cleaned->insert_or_assign(key, value);
    }
    parameters_ = std::move(*cleaned);
}

bool MSREvent::addScreenParameters(const MSRObjectDictionary& screenParameters) {
    // Screen parameters are added at most once. An event that already has them, or a map without a
    // screen ID, is left alone.
    if (screenParameters.empty() || MSRHasScreenParameters(parameters_)) {
        return false;
    }
    auto instance = screenParameters.find(internal_names::kScreenIDParameter);
    if (instance == screenParameters.end()) {
        return false;
    }
    std::optional<MSRValue> screenClass;
    if (auto found = screenParameters.find(internal_names::kScreenClassParameter); found != screenParameters.end()) {
        screenClass = screenString(found->second, event_lines::kReceivedInvalidScreenClass);
        if (!screenClass) {
            return false;
        }
    }
    std::optional<std::int64_t> instanceID;
    // A typed value must already be int64. A plain double is truncated, so 3.9 gives 3, and a
    // plain integer or bool is taken as an integer.
    if (const MSRValue* typed = std::get_if<MSRValue>(&instance->second)) {
        if (typed->isInt64()) {
            instanceID = typed->int64Value();
        }
    } else if (const platform::Value& plain = std::get<platform::Value>(instance->second); plain.isDouble()) {
        instanceID = truncatedInt64(*plain.asDouble());
    } else if (plain.isInteger() || plain.isBool()) {
        instanceID = plain.asInteger();
    }
    if (!instanceID) {
        return false;
    }
    std::optional<MSRValue> screenName;
    if (auto found = screenParameters.find(internal_names::kScreenNameParameter); found != screenParameters.end()) {
        screenName = screenString(found->second, event_lines::kReceivedInvalidScreenName);
        if (!screenName) {
            return false;
        }
    }
    // All checks finish before this first write, so a refused input leaves the parameters
    // untouched.
    parameters_.insert_or_assign(std::string(internal_names::kScreenIDParameter), MSRValue::initWithInt64(*instanceID));
    if (screenClass) {
        parameters_.insert_or_assign(std::string(internal_names::kScreenClassParameter), std::move(*screenClass));
    }
    if (screenName) {
        parameters_.insert_or_assign(std::string(internal_names::kScreenNameParameter), std::move(*screenName));
    }
    return true;
}

MSRPEvent MSREvent::editEvent() const {
    const MSRNameMap& reverse = MSRInternalEventNameReverseMap();
    auto mapped = reverse.find(name_);
    // Internal names are mapped back to their public form. Names missing from the reverse map pass
    // through unchanged.
    return MSRPEvent(mapped != reverse.end() ? mapped->second : name_, timestamp_, plainParameters(parameters_));
}

std::optional<MSREvent> MSREvent::eventFromEditEvent(const MSRPEvent& editEvent) {
    const MSRNameMap& forward = MSRInternalEventNameMap();
    auto mapped = forward.find(editEvent.name());
    const std::string& name = mapped != forward.end() ? mapped->second : editEvent.name();
    // The origin defaults to "app" unless the edit event carries a string origin parameter.
    std::string origin = "app";
    if (auto found = editEvent.parameters().find(internal_names::kOriginParameter);
        found != editEvent.parameters().end()) {
        if (const std::string* text = found->second.asString()) {
            origin = *text;
        }
    }
    MSRObjectDictionary parameters;
    for (const auto& [key, value] : editEvent.parameters()) {
        parameters.emplace(key, value);
    }
    // The edit event has no previous timestamp, so 0 is used and protoEvent will leave that slot
    // unset.
    return initWithOrigin(origin, false, name, editEvent.timestamp(), 0, parameters);
}

bool MSRIsErrorEvent(const MSREvent& event) {
    // An empty name is logged and treated as not being an error event.
    if (event.name().empty()) {
        event_lines::log(event_lines::kCannotCheckEventName);
        return false;
    }
    return event.name() == internal_names::kErrorEvent;
}

bool MSRIsSubscriptionEvent(const MSREvent& event) {
    const std::string& name = event.name();
    return name == internal_names::kAppStoreSubscriptionConvertEvent ||
           name == internal_names::kAppStoreSubscriptionRenewEvent ||
           (name == internal_names::kInAppPurchaseEvent && isInt64One(event.parameters(), "subscription"));
}

// Sums the lengths of every array parameter. For example, arrays of 2 and 3 items give 5; a null
// event gives 0.
std::size_t MSREventItemCount(const MSREvent* event) {
    std::size_t count = 0;
    if (event != nullptr) {
        for (const auto& [key, value] : event->parameters()) {
            if (const MSRValue::Array* array = value.arrayValue()) {
                count += array->size();
            }
        }
    }
    return count;
}

std::optional<MSREvent> MSRSessionStartEvent(std::int64_t sessionNumber, bool isAppInBackground, double timestamp) {
    // The session ID is the start time truncated to whole seconds, so 12.7 gives 12. A time out of
    // int64 range means no event is made.
    const std::optional<std::int64_t> sessionID = MSRWholeSeconds(timestamp);
    if (!sessionID) {
        event_lines::log(event_lines::kEventTimestampOutRange, timestamp);
        return std::nullopt;
    }
    MSRObjectDictionary parameters{
        {std::string(internal_names::kSessionIDParameter), MSRValue::initWithInt64(*sessionID)},
        {std::string(internal_names::kSessionNumberParameter), MSRValue::initWithInt64(sessionNumber)}};
    // Background sessions get a flag instead of screen parameters. In the foreground, the current
    // screen parameters are copied in.
    if (isAppInBackground) {
        parameters.insert_or_assign(std::string(internal_names::kAppInBackgroundParameter), MSRValue::initWithInt64(1));
    } else {
        for (auto& [key, value] : MeasurementServices::current().screenParameters()) {
            parameters.insert_or_assign(key, value);
        }
    }
    return MSREvent::initWithOrigin("auto", false, internal_names::kSessionStartEvent, timestamp, 0, parameters);
}

std::optional<MSREventAggregates> MSREventAggregates::initWithName(std::string_view name, std::int32_t lifetimeCount,
                                                                   std::int32_t currentBundleCount,
                                                                   std::int32_t currentSessionCount,
                                                                   double lastFireTimestamp) {
    if (!MSRDataTypeValidator::isValidInternalEventName(name)) {
        return std::nullopt;
    }
    // Negative counts are refused. The timestamp is stored without any check.
    if (lifetimeCount < 0 || currentBundleCount < 0 || currentSessionCount < 0) {
        event_lines::log(event_lines::kFailedCreateEventAggregatesObject);
        return std::nullopt;
    }
    MSREventAggregates aggregates;
    aggregates.name_ = name;
    aggregates.lifetimeCount_ = lifetimeCount;
    aggregates.currentBundleCount_ = currentBundleCount;
    aggregates.currentSessionCount_ = currentSessionCount;
    aggregates.lastFireTimestamp_ = lastFireTimestamp;
    return aggregates;
}

namespace {

// At the int32 maximum, 2147483647, the count wraps to 0 and the overflow is logged instead of
// overflowing.
void incrementWrapping(std::int32_t& count, const log_lines::Line& line) {
    if (count == std::numeric_limits<std::int32_t>::max()) {
        count = 0;
        event_lines::log(line);
        return;
    }
    ++count;
}

}  // namespace

void MSREventAggregates::incrementLifetimeCount() {
    incrementWrapping(lifetimeCount_, event_lines::kLifetimeCountOverflow);
}

void MSREventAggregates::incrementCurrentBundleCount() {
    incrementWrapping(currentBundleCount_, event_lines::kBundleCountOverflow);
}

void MSREventAggregates::incrementCurrentSessionCount() {
    incrementWrapping(currentSessionCount_, event_lines::kSessionCountOverflow);
}

std::optional<MSRUserAttribute> MSRUserAttribute::initWithOrigin(std::string_view origin, std::string_view name,
                                                                 MSRValue value, double lastSetTimestamp) {
    // The name and value are validated; the origin is stored without any check.
    if (!MSRDataTypeValidator::isValidInternalUserAttributeName(name) ||
        !MSRDataTypeValidator::isValidInternalUserAttributeValue(&value, name)) {
        return std::nullopt;
    }
    return MSRUserAttribute(std::string(origin), std::string(name), std::move(value), lastSetTimestamp);
}

MSRPBUserAttribute MSRUserAttribute::protoUserAttribute() const {
    MSRPBUserAttribute proto;
    NanoMessageSetString(proto, kAttributeName, name_);
    switch (value_.valueType()) {
    case MSRValue::Type::Double:
        NanoMessageSetDouble(proto, kAttributeDouble, value_.doubleValue());
        break;
    case MSRValue::Type::Int64:
        NanoMessageSetInt64(proto, kAttributeInt, value_.int64Value());
        break;
    case MSRValue::Type::String:
        NanoMessageSetString(proto, kAttributeString, *value_.stringValue());
        break;
    // Array values have no attribute slot, so nothing but the name and timestamp is written for
    // them.
    case MSRValue::Type::Array:
        break;
    }
    // A timestamp that does not fit in int64 milliseconds leaves the slot unset.
    if (auto milliseconds = MSRMillisecondsFromSeconds(lastSetTimestamp_)) {
        NanoMessageSetInt64(proto, kAttributeTimestamp, *milliseconds);
    }
    return proto;
}

std::optional<MSRRawEventData> MSRRawEventData::initWithRawEvent(std::shared_ptr<const MSREvent> rawEvent,
                                                                 std::int64_t rowID, std::int64_t metadataFingerprint) {
    if (!rawEvent) {
        event_lines::log(event_lines::kFailedCreateRawEventData);
        return std::nullopt;
    }
    // Row ID 0 is accepted; only negative IDs are refused. The fingerprint is not checked.
    if (rowID < 0) {
        event_lines::log(event_lines::kFailedCreateRawEventDataReceived, static_cast<long long>(rowID));
        return std::nullopt;
    }
    return MSRRawEventData(std::move(rawEvent), rowID, metadataFingerprint);
}

}  // namespace kit::measurement
