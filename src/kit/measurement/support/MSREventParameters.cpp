/*
 * Validates and trims the parameters of one event before it is logged, and records each failure as
 * error parameters inside the result. MSRValidatedEventParameters drives the work. For every entry
 * it checks the name, converts the value, checks its type and length, and validates arrays element
 * by element by calling itself again with isItem set. It then trims the public keys to the remote
 * configuration's limits. The first error recorded is kept: names record one only when none
 * exists, and limit errors go through MSRSetErrorCodeIfAbsent. Limits are read from
 * MeasurementServices::current() on each call.
 */
#include "kit/measurement/support/MSREventParameters.h"

#include "kit/measurement/messages/InternalNames.h"

#include "EventLines.h"
#include "kit/measurement/support/MSRDataTypeValidator.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRStrings.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/MessageFormat.h"

#include <string>
#include <vector>

namespace kit::measurement {

namespace {

// Length handed to MSRRecordParameterError with each offending name. An over-long name also
// attaches the whole name as a value.
constexpr std::size_t kErrorNameLength = 40;

// An event counts as internal if its name carries the internal prefix or is listed in the internal
// event name map. Its values then go through the internal value validator.
bool isInternalEventName(std::string_view name) {
    return name.starts_with(internal_names::kInternalPrefix) || MSRInternalEventNameMap().contains(name);
}

// Records the name failure when none is recorded yet.
bool isValidEventParameterName(std::string_view name, bool isPublic, MSRParameters& result) {
    int code = 0;
    // Public names must pass the public check and then the internal one. The && stops at the first
    // check that fails, so `code` holds that check's reason.
    const bool valid = isPublic ? MSRDataTypeValidator::isValidPublicEventParameterName(name, &code) &&
                                      MSRDataTypeValidator::isValidInternalEventParameterName(name, &code)
                                : MSRDataTypeValidator::isValidInternalEventParameterName(name, &code);
    // Skipping when an error parameter is present keeps the earliest failure, including one handed
    // in with the input.
    if (!valid && !result.contains(internal_names::kErrorParameter)) {
        const std::int64_t failure = code == MSRDataTypeValidator::Reserved ? MSRFailureCodeParameterNameIsReserved
                                                                            : MSRFailureCodeInvalidParameterName;
        const MSRValue nameValue = MSRValue::initWithString(std::string(name));
        MSRRecordParameterError(result, failure, name, kErrorNameLength,
                                msr_UTF32Length(name) > kErrorNameLength ? &nameValue : nullptr);
    }
    return valid;
}

// Returns nullopt when the array is refused outright. Otherwise it returns a new array of plain
// dictionaries. Each element is revalidated as an item, so item limits and name rules apply inside
// arrays too.
std::optional<MSRValue> validatedArrayParameter(const MSRValue& array, std::string_view eventName,
                                                std::string_view paramName, bool isPublic, bool isItem,
                                                MSRParameters& result) {
    const MSRValue::Array& elements = *array.arrayValue();
    int code = 0;
    if (!MSRDataTypeValidator::isValidArrayParamForEvent(eventName, paramName, elements.size(), isItem, &code)) {
        MSRRecordArrayParameterError(result, code, paramName, eventName);
        // Too long is the only array failure that still keeps the array. It is cut to the first
        // kMaxArrayItems elements below.
        if (code != MSRDataTypeValidator::ArrayTooLong) {
            return std::nullopt;
        }
    }
    const std::size_t kept = std::min(elements.size(), MSRDataTypeValidator::kMaxArrayItems);
    MSRValue::Array cleaned;
    cleaned.reserve(kept);
    for (std::size_t index = 0; index < kept; ++index) {
        const platform::Value& element = elements[index];
        if (!MSRDataTypeValidator::isValidArrayParamItem(element)) {
            // The error names the element's position. For example, element 3 of "items" is
            // recorded as "items[3]".
            MSRRecordParameterError(result, MSRFailureCodeInvalidParameterValue,
                                    std::string(paramName) + "[" + std::to_string(index) + "]", kErrorNameLength,
                                    nullptr);
            continue;
        }
        MSRObjectDictionary objects;
        for (const auto& [key, value] : *element.asDictionary()) {
            objects.emplace(key, value);
        }
        // Elements whose dictionary is empty come back as nullopt and are left out of the array
        // without an error.
        if (auto item = MSRValidatedEventParameters(objects, eventName, isPublic, true)) {
            platform::Value::Dictionary plain;
            for (const auto& [key, value] : *item) {
                plain.emplace(key, value.plainValue());
            }
            cleaned.emplace_back(std::move(plain));
        }
    }
    return MSRValue::initWithArray(std::move(cleaned));
}

// Removes keys from the end of the sorted order while `removable` says so
// and the count is over the limit.
template <class Removable>
void trimToLimit(MSRParameters& parameters, int limit, std::size_t count, Removable removable) {
    // Walks backwards so the last keys in sort order go first, skipping keys that are not
    // removable. A negative limit acts as zero. For example, with limit 2 and public keys a, b, c,
    // only c is erased.
    for (auto position = parameters.end();
         position != parameters.begin() && count > static_cast<std::size_t>(std::max(limit, 0));) {
        --position;
        if (removable(position->first)) {
            position = parameters.erase(position);
            --count;
        }
    }
}

// With itemsOnly, item parameter names are not counted. This matches the keys that
// MSRTrimItemParametersToLimit may remove.
std::size_t countPublic(const MSRParameters& parameters, bool itemsOnly) {
    std::size_t count = 0;
    for (const auto& [key, value] : parameters) {
        if (!key.starts_with(internal_names::kInternalPrefix) && !(itemsOnly && MSRIsItemParameterName(key))) {
            ++count;
        }
    }
    return count;
}

}  // namespace

void MSRTrimEventParametersToLimit(MSRParameters& parameters, int limit) {
    trimToLimit(parameters, limit, countPublic(parameters, false),
                [](std::string_view key) { return !key.starts_with(internal_names::kInternalPrefix); });
}

void MSRTrimItemParametersToLimit(MSRParameters& parameters, int limit) {
    // Item names and internal keys survive, so only custom parameters are trimmed from an item.
    trimToLimit(parameters, limit, countPublic(parameters, true), [](std::string_view key) {
        return !key.starts_with(internal_names::kInternalPrefix) && !MSRIsItemParameterName(key);
    });
}

void MSRRecordArrayParameterError(MSRParameters& parameters, int validatorCode, std::string_view paramName,
                                  std::string_view eventName) {
    switch (validatorCode) {
    // This code reports the event name, not the parameter name. Codes not listed here record
    // nothing.
    case MSRDataTypeValidator::ArrayOutsideEcommerce:
        MSRRecordParameterError(parameters, MSRFailureCodeInvalidArrayParamEventName, eventName, kErrorNameLength,
                                nullptr);
        break;
    case MSRDataTypeValidator::ArrayNotItems:
        MSRRecordParameterError(parameters, MSRFailureCodeInvalidArrayParamName, paramName, kErrorNameLength, nullptr);
        break;
    case MSRDataTypeValidator::ArrayTooLong:
        MSRRecordParameterError(parameters, MSRFailureCodeTooManyExtraParamEvents, paramName, kErrorNameLength,
                                nullptr);
        break;
    case MSRDataTypeValidator::ArrayNested:
        MSRRecordParameterError(parameters, MSRFailureCodeInvalidArrayParamNesting, paramName, kErrorNameLength,
                                nullptr);
        break;
    default:
        break;
    }
}

std::optional<MSRParameters> MSRValidatedEventParameters(const MSRObjectDictionary& parameters,
                                                         std::string_view eventName, bool isPublic, bool isItem) {
    // Nullopt only for empty input. If every entry fails, an empty or error-only map is returned
    // instead.
    if (parameters.empty()) {
        return std::nullopt;
    }
    const bool internalEvent = isInternalEventName(eventName);
    const MSRRemoteConfigLimits limits = MeasurementServices::current().remoteConfig();
    const int maxInternalLength = limits.maxInternalEventParameterValueLength();

    MSRParameters result;
    // Error parameters handed in count as recorded already.
    for (std::string_view key : {internal_names::kErrorParameter, internal_names::kErrorValueParameter,
                                 internal_names::kErrorLengthParameter}) {
        if (auto found = parameters.find(key); found != parameters.end()) {
            if (const MSRValue* value = std::get_if<MSRValue>(&found->second)) {
                result.insert_or_assign(std::string(key), *value);
            } else if (auto converted = MSRValue::valueFromObject(std::get<platform::Value>(found->second))) {
                result.insert_or_assign(std::string(key), *converted);
            }
        }
    }
    std::size_t kept = 0;
    for (const auto& [name, object] : parameters) {
        // A pre-copied key that later fails validation must be removed again, which is what `drop`
        // does. Keys not copied in advance are never in `result` yet when they fail.
        const bool prefilled = result.contains(name);
        // Clang 14 cannot capture a structured binding: name it again.
        const auto drop = [&result, prefilled, &key = name] {
            if (prefilled) {
                result.erase(key);
            }
        };
        if (!isValidEventParameterName(name, isPublic, result)) {
            drop();
            continue;
        }
        std::optional<MSRValue> value;
        if (const MSRValue* typed = std::get_if<MSRValue>(&object)) {
            value = *typed;
        } else {
            const platform::Value& plain = std::get<platform::Value>(object);
            // These kinds are refused and logged. Any other kind goes to valueFromObject, and the
            // entry is dropped if that conversion fails.
            if (plain.isNull() || plain.isData() || plain.isDate() || plain.isDictionary()) {
                event_lines::log(event_lines::kEventParameterValueTypeNSStringNSNumber, MSRObjectClassName(plain));
                drop();
                continue;
            }
            value = MSRValue::valueFromObject(plain, true);
            if (!value) {
                drop();
                continue;
            }
        }
        bool checkLength = true;
        if (name == internal_names::kErrorValueParameter && value->isString()) {
            const std::string& text = *value->stringValue();
            const std::size_t length = msr_UTF32Length(text);
            const std::size_t limit = static_cast<std::size_t>(maxInternalLength);
            // Accepts the shortened form of an offending value. For example, with a limit of 100,
            // a 103-character text ending in "..." skips the length check.
            if (length == limit + 3 && text.ends_with("...")) {
                checkLength = false;  // the cut form of a long offending value
            } else if (length > limit) {
                // try_emplace keeps a length already handed in with the input.
                result.try_emplace(std::string(internal_names::kErrorLengthParameter),
                                   MSRValue::initWithInt64(static_cast<std::int64_t>(length)));
            }
        }
        int code = 0;
        // Internal events are checked with the internal value rules, whatever `isPublic` says.
        const bool validValue =
            !checkLength || (internalEvent ? MSRDataTypeValidator::isValidInternalEventParameterValue(&*value, &code)
                                           : MSRDataTypeValidator::isValidPublicEventParameterValue(&*value, &code));
        if (!validValue) {
            // Only a too-long value records an error, with the string attached. Other bad values
            // are dropped silently.
            if (code == MSRDataTypeValidator::TooLong) {
                MSRRecordParameterError(result, MSRFailureCodeInvalidParameterValue, name, kErrorNameLength,
                                        value->isString() ? &*value : nullptr);
            }
            drop();
            continue;
        }
        if (value->isArray()) {
            value = validatedArrayParameter(*value, eventName, name, isPublic, isItem, result);
            if (!value) {
                drop();
                continue;
            }
        }
        result.insert_or_assign(name, std::move(*value));
        ++kept;
    }
    // Nothing passed validation, so there is nothing to trim.
    if (kept == 0) {
        return result;
    }

    if (isItem) {
        const int limit = limits.maxItemScopedCustomParameters;
        if (countPublic(result, true) > static_cast<std::size_t>(std::max(limit, 0))) {
            MSRTrimItemParametersToLimit(result, limit);
            // A limit of zero or less means items may hold no custom parameters at all, and this
            // is reported with its own code.
            MSRSetErrorCodeIfAbsent(result, limit > 0 ? MSRFailureCodeItemScopedCustomParameterLimitReached
                                                      : MSRFailureCodeCustomParamsInArrayElement);
            event_lines::log(event_lines::kItemCannotContainCustomParameters);
        }
    } else {
        const int limit = limits.maxPublicEventParams;
        if (countPublic(result, false) > static_cast<std::size_t>(std::max(limit, 0))) {
            MSRTrimEventParametersToLimit(result, limit);
            MSRSetErrorCodeIfAbsent(result, MSRFailureCodeParameterLimitReached);
            const auto& line = event_lines::kTooManyParameters;
            MSRMeasurementMonitor().logWithLevel(
                line.level, line.code,
                platform::formatMessage(line.text, {platform::MessageArgument(std::to_string(limit))}), limit);
        }
    }
    return result;
}

bool MSRCheckValueAndCurrency(MSRParameters& parameters) {
    auto value = parameters.find("value");
    if (value == parameters.end()) {
        return true;
    }
    const std::size_t maxLength =
        static_cast<std::size_t>(MeasurementServices::current().remoteConfig().maxInternalEventParameterValueLength());
    // A numeric value is kept only together with a valid currency. Otherwise the value is erased
    // and the currency is reported as missing or invalid.
    if (MSRDataTypeValidator::isValidNumericValue(&value->second)) {
        auto currency = parameters.find("currency");
        if (currency != parameters.end() && MSRDataTypeValidator::isValidCurrencyCode(&currency->second)) {
            return true;
        }
        event_lines::log(event_lines::kValueParameterDiscardedYouAlsoSupply);
        parameters.erase("value");
        MSRRecordParameterError(parameters, MSRFailureCodeCurrencyCodeIsMissingOrInvalid, "currency", maxLength,
                                nullptr);
        return false;
    }
    // A value that is not numeric is erased too. The result is false whenever "value" was removed.
    parameters.erase("value");
    MSRRecordParameterError(parameters, MSRFailureCodeValueIsNotNumeric, "value", maxLength, nullptr);
    return false;
}

// Copies each parameter into an object dictionary under the same key.
MSRObjectDictionary MSRObjectDictionaryFromParameters(const MSRParameters& parameters) {
    MSRObjectDictionary objects;
    for (const auto& [key, value] : parameters) {
        objects.emplace(key, value);
    }
    return objects;
}

}  // namespace kit::measurement
