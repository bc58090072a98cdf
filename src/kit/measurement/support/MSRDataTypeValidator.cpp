/*
 * Checks names, origins and values before measurement data is accepted, reporting each rejection
 * both as a monitor log line and through an optional failure code. The checks are layered. String
 * checks cover emptiness and length, internal-name checks add the identifier-character rule, and
 * public-name checks add a leading-letter rule. Public event and user-property checks then add
 * reserved-name and reserved-prefix rules. Value checks unwrap an MSRObject to an MSRValue and
 * length-check only string values. Some limits come from the remote config that
 * MeasurementServices currently holds, read on every call.
 */
#include "kit/measurement/support/MSRDataTypeValidator.h"

#include "kit/measurement/messages/InternalNames.h"

#include "ValidationLines.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRStrings.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <array>
#include <string>

namespace kit::measurement {

namespace {

// typeWord indexes this array directly by type, so each word's position must equal the numeric
// value of its type constant.
constexpr std::array<std::string_view, 10> kTypeWords = {
    "Event name",
    "Event origin",
    "Event parameter name",
    "Event parameter value",
    "User property name",
    "User property value",
    "Screen parameter value",
    "Conditional user property origin",
    "Conditional user property name",
    "Conditional user property value",
};

// Matched only at the start of a name: "la_click" is reserved, "my_la_click" is not.
constexpr std::string_view kReservedPrefixes[] = {"halo_", "lumen_", "la_"};

// Value lines are warnings; name and origin lines errors.
int levelForType(int type) {
    return type == MSRDataTypeValidator::EventParameterValue || type == MSRDataTypeValidator::UserPropertyValue ? 3 : 0;
}

// Log text is the type word followed by the suffix, so EventName produces "Event name" plus the
// suffix, and an unknown type produces "Object" plus the suffix.
std::string withWord(int type, std::string_view suffix) {
    std::string text(MSRDataTypeValidator::typeWord(type));
    text += suffix;
    return text;
}

// Always returns false so rejection paths can be written as a single return; the code is stored
// only when the caller passed a pointer.
bool fail(int* failureCode, int code) {
    if (failureCode != nullptr) {
        *failureCode = code;
    }
    return false;
}

// Run at the start of each check so a true result never leaves a stale code from an earlier call
// on the same pointer.
void clear(int* failureCode) {
    if (failureCode != nullptr) {
        *failureCode = 0;
    }
}

// Read on each call, so a change to the remote limits applies from the next validation.
MSRRemoteConfigLimits limits() { return MeasurementServices::current().remoteConfig(); }

}  // namespace

// Negative or out-of-range types fall back to "Object" instead of indexing past the array.
std::string_view MSRDataTypeValidator::typeWord(int type) {
    if (type >= 0 && type < static_cast<int>(kTypeWords.size())) {
        return kTypeWords[static_cast<std::size_t>(type)];
    }
    return "Object";
}

bool MSRDataTypeValidator::hasReservedPrefixes(std::string_view text) {
    for (std::string_view prefix : kReservedPrefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool MSRDataTypeValidator::isValidString(const platform::Value* object, int minLength, int maxLength, int type,
                                         int* failureCode) {
    clear(failureCode);
    // A null pointer and an object holding null are both reported as Missing.
    if (object == nullptr || object->isNull()) {
        MSRMeasurementMonitor().logWithLevel(levelForType(type), validation_lines::kRequiredCanTNil.code,
                                             withWord(type, validation_lines::kRequiredCanTNil.text));
        return fail(failureCode, Missing);
    }
    // A non-null object that is not a string yields a null pointer here and is rejected as
    // WrongType, with the object attached to the log line.
    const std::string* text = object->asString();
    if (text == nullptr) {
        MSRMeasurementMonitor().logWithLevel(levelForType(type), validation_lines::kTypeNSString.code,
                                             withWord(type, validation_lines::kTypeNSString.text),
                                             MSRLogContext(*object));
        return fail(failureCode, WrongType);
    }
    // The string overload clears the failure code again, which is harmless, and applies the length
    // rules.
    return isValidString(std::string_view(*text), minLength, maxLength, type, failureCode);
}

bool MSRDataTypeValidator::isValidString(std::string_view text, int minLength, int maxLength, int type,
                                         int* failureCode) {
    clear(failureCode);
    const int level = levelForType(type);
    // With minLength 0, an empty string is not rejected here and passes the later checks as length
    // 0. For the two value types an empty string is rejected silently, with no log line.
    if (text.empty() && minLength >= 1) {
        if (type != EventParameterValue && type != UserPropertyValue) {
            MSRMeasurementMonitor().logWithLevel(level, validation_lines::kRequiredCanTEmpty.code,
                                                 withWord(type, validation_lines::kRequiredCanTEmpty.text));
        }
        return fail(failureCode, Missing);
    }
    // Length comes from msr_UTF32Length rather than byte size, so multi-byte characters are not
    // counted byte by byte against the limits.
    const std::size_t length = msr_UTF32Length(text);
    // A negative maxLength disables the upper bound. With maxLength 40, a 41-character name fails
    // as TooLong and the log text ends in "40".
    if (maxLength >= 0 && length > static_cast<std::size_t>(maxLength)) {
        MSRMeasurementMonitor().logWithLevel(
            level, validation_lines::kTooLongMaximumSupportedLength.code,
            withWord(type,
                     std::string(validation_lines::kTooLongMaximumSupportedLength.text) + std::to_string(maxLength)),
            text);
        return fail(failureCode, TooLong);
    }
    // This only fires for non-empty text, because empty text with minLength of 1 or more already
    // returned Missing above.
    if (minLength > 0 && length < static_cast<std::size_t>(minLength)) {
        MSRMeasurementMonitor().logWithLevel(
            level, validation_lines::kTooShortMinimumSupportedLength.code,
            withWord(type,
                     std::string(validation_lines::kTooShortMinimumSupportedLength.text) + std::to_string(minLength)),
            text);
        return fail(failureCode, TooShort);
    }
    return true;
}

bool MSRDataTypeValidator::isValidInternalName(std::string_view name, int maxLength, int type, int* failureCode) {
    // minLength is fixed at 1, so an empty name fails as Missing before any character is examined.
    if (!isValidString(name, 1, maxLength, type, failureCode)) {
        return false;
    }
    // The loop has no increment of its own; it depends on msr_nextCodePoint advancing position
    // past each decoded character, and it stops at the first non-identifier character.
    for (std::size_t position = 0; position < name.size();) {
        if (!msr_isIdentifierCharacter(msr_nextCodePoint(name, position))) {
            MSRMeasurementMonitor().logWithLevel(
                validation_lines::kContainOnlyLettersNumbersUnderscores.level,
                validation_lines::kContainOnlyLettersNumbersUnderscores.code,
                withWord(type, validation_lines::kContainOnlyLettersNumbersUnderscores.text), name);
            return fail(failureCode, InvalidCharacters);
        }
    }
    return true;
}

bool MSRDataTypeValidator::isValidPublicName(std::string_view name, int maxLength, int type, int* failureCode) {
    if (!isValidInternalName(name, maxLength, type, failureCode)) {
        return false;
    }
    // Only the first code point is tested. "_abc" passes the internal check but fails here, while
    // "a_1" passes both.
    std::size_t position = 0;
    if (!msr_isLetter(msr_nextCodePoint(name, position))) {
        MSRMeasurementMonitor().logWithLevel(validation_lines::kStartLetter.level, validation_lines::kStartLetter.code,
                                             withWord(type, validation_lines::kStartLetter.text), name);
        return fail(failureCode, InvalidCharacters);
    }
    return true;
}

bool MSRDataTypeValidator::isValidValue(const MSRValue* value, int minLength, int maxLength, int type,
                                        int* failureCode) {
    clear(failureCode);
    // Unlike the string path, a null value is logged with the level stored in kCannotNil rather
    // than the type-derived level.
    if (value == nullptr) {
        MSRMeasurementMonitor().logWithLevel(validation_lines::kCannotNil.level, validation_lines::kCannotNil.code,
                                             withWord(type, validation_lines::kCannotNil.text));
        return fail(failureCode, Missing);
    }
    // Non-string values such as numbers pass with no length check, so minLength and maxLength only
    // constrain strings.
    if (const std::string* text = value->stringValue()) {
        return isValidString(std::string_view(*text), minLength, maxLength, type, failureCode);
    }
    return true;
}

bool MSRDataTypeValidator::isValidValue(const MSRObject& object, int minLength, int maxLength, int type,
                                        int* failureCode) {
    // Any alternative of the variant other than MSRValue is rejected as WrongType, and the log
    // line carries the alternative's class name.
    if (const MSRValue* value = std::get_if<MSRValue>(&object)) {
        return isValidValue(value, minLength, maxLength, type, failureCode);
    }
    clear(failureCode);
    MSRMeasurementMonitor().logWithLevel(
        validation_lines::kMSRValueInstance.level, validation_lines::kMSRValueInstance.code,
        withWord(type, validation_lines::kMSRValueInstance.text), MSRObjectClassName(object));
    return fail(failureCode, WrongType);
}

bool MSRDataTypeValidator::isValidPublicEventName(std::string_view name, int* failureCode) {
    if (!isValidPublicName(name, 40, EventName, failureCode)) {
        return false;
    }
    // "screen_view" is accepted before the reserved-name and prefix checks run, so it passes even
    // if the internal map lists it.
    if (name == "screen_view") {
        return true;
    }
    // Internal event names are reserved for public callers, except those also present in the
    // ad-impression map.
    if (MSRInternalEventNameMap().contains(name) && !MSRAdImpressionEventNameMap().contains(name)) {
        validation_lines::log(validation_lines::kEventNameReserved, name);
        return fail(failureCode, Reserved);
    }
    if (hasReservedPrefixes(name)) {
        validation_lines::log(validation_lines::kEventNameUsesReservedPrefix, name);
        return fail(failureCode, Reserved);
    }
    return true;
}

bool MSRDataTypeValidator::isValidPublicEventParameterName(std::string_view name, int* failureCode) {
    if (!isValidPublicName(name, 40, EventParameterName, failureCode)) {
        return false;
    }
    if (hasReservedPrefixes(name)) {
        validation_lines::log(validation_lines::kParameterNameUsesReservedPrefix, name);
        return fail(failureCode, Reserved);
    }
    return true;
}

bool MSRDataTypeValidator::isValidPublicEventParameterValue(const MSRValue* value, int* failureCode) {
    // minLength 0 allows an empty string parameter value, which also passes silently because the
    // value types skip the empty-string log.
    return isValidValue(value, 0, limits().maxPublicEventParameterValueLength, EventParameterValue, failureCode);
}

bool MSRDataTypeValidator::isValidInternalEventParameterValue(const MSRValue* value, int* failureCode) {
    return isValidValue(value, 0, limits().maxInternalEventParameterValueLength(), EventParameterValue, failureCode);
}

bool MSRDataTypeValidator::isValidInternalEventOrigin(std::string_view origin, int* failureCode) {
    return isValidInternalName(origin, 32, EventOrigin, failureCode);
}

bool MSRDataTypeValidator::isValidForwardedEventOrigin(std::string_view origin, int* failureCode) {
    clear(failureCode);
    // An empty origin is Missing without any log line.
    if (origin.empty()) {
        return fail(failureCode, Missing);
    }
    constexpr std::string_view suffix = "+tgk";
    if (origin.ends_with(suffix)) {
        // The "+tgk" suffix is stripped and the rest is checked as an internal origin of at most
        // 32 characters. "app+tgk" checks "app", while "+tgk" alone leaves an empty name and fails
        // as Missing. An origin without the suffix fails as NotForwarded, with no log line.
        return isValidInternalName(origin.substr(0, origin.size() - suffix.size()), 32, EventOrigin, failureCode);
    }
    return fail(failureCode, NotForwarded);
}

bool MSRDataTypeValidator::isValidInternalEventName(std::string_view name, int* failureCode) {
    return isValidInternalName(name, 40, EventName, failureCode);
}

bool MSRDataTypeValidator::isValidInternalEventParameterName(std::string_view name, int* failureCode) {
    return isValidInternalName(name, 40, EventParameterName, failureCode);
}

bool MSRDataTypeValidator::isValidPublicUserAttributeName(std::string_view name, int* failureCode) {
    if (!isValidPublicName(name, 24, UserPropertyName, failureCode)) {
        return false;
    }
    if (MSRInternalUserPropertyNameMap().contains(name)) {
        validation_lines::log(validation_lines::kUserPropertyNameReserved, name);
        return fail(failureCode, Reserved);
    }
    if (hasReservedPrefixes(name)) {
        validation_lines::log(validation_lines::kUserPropertyNameUsesReservedPrefix, name);
        return fail(failureCode, Reserved);
    }
    return true;
}

bool MSRDataTypeValidator::isValidPublicUserAttributeValue(const MSRValue* value, int* failureCode) {
    // minLength 1 rejects empty string values, and with UserPropertyValue that rejection is not
    // logged.
    return isValidValue(value, 1, 36, UserPropertyValue, failureCode);
}

bool MSRDataTypeValidator::isValidInternalUserAttributeName(std::string_view name, int* failureCode) {
    return isValidInternalName(name, 24, UserPropertyName, failureCode);
}

bool MSRDataTypeValidator::isValidInternalUserAttributeValue(const MSRValue* value, std::string_view name,
                                                             int* failureCode) {
    // The default is 36. Three specific internal property names get 256 or 512 instead, and any
    // other name keeps 36.
    int maxLength = 36;
    if (name == internal_names::kUserIDProperty || name == internal_names::kCampaignBraidProperty) {
        maxLength = 256;
    } else if (name == internal_names::kPSMValueProperty) {
        maxLength = 512;
    }
    return isValidValue(value, 1, maxLength, UserPropertyValue, failureCode);
}

bool MSRDataTypeValidator::isValidScreenParameterValue(std::string_view value, int* failureCode) {
    // Unlike event parameter values, minLength is 1 here. ScreenParameterValue is not one of the
    // two value types, so an empty value is both rejected and logged.
    return isValidString(value, 1, limits().maxPublicEventParameterValueLength, ScreenParameterValue, failureCode);
}

bool MSRDataTypeValidator::isValidConditionalUserPropertyOrigin(std::string_view origin, int* failureCode) {
    return isValidInternalName(origin, 32, ConditionalUserPropertyOrigin, failureCode);
}

bool MSRDataTypeValidator::isValidConditionalUserPropertyName(std::string_view name, int* failureCode) {
    return isValidInternalName(name, 24, ConditionalUserPropertyName, failureCode);
}

bool MSRDataTypeValidator::isValidConditionalUserPropertyValue(const MSRValue* value, int* failureCode) {
    return isValidValue(value, 1, 36, ConditionalUserPropertyValue, failureCode);
}

bool MSRDataTypeValidator::isValidNumericValue(const MSRValue* value, int* failureCode) {
    clear(failureCode);
    // Only int64 and double values count as numeric; a string such as "5" fails as NotNumeric, and
    // so does null.
    if (value != nullptr && (value->isInt64() || value->isDouble())) {
        return true;
    }
    MSRMeasurementMonitor().logWithLevel(validation_lines::kSpecifiedNumericType.level,
                                         validation_lines::kSpecifiedNumericType.code,
                                         withWord(EventParameterValue, validation_lines::kSpecifiedNumericType.text),
                                         value != nullptr ? value->description() : std::string("(nil)"));
    return fail(failureCode, NotNumeric);
}

bool MSRDataTypeValidator::isValidCurrencyCode(const MSRValue* value, int* failureCode) {
    clear(failureCode);
    bool valid = false;
    if (value != nullptr && value->isString()) {
        const std::string& text = *value->stringValue();
        // The length must be exactly 3 by msr_UTF16Length, and every code point must then pass
        // msr_isLetter. "USD" qualifies, while "US1" fails on its third character.
        if (msr_UTF16Length(text) == 3) {
            valid = true;
            // Including valid in the loop condition stops at the first non-letter.
            for (std::size_t position = 0; valid && position < text.size();) {
                valid = msr_isLetter(msr_nextCodePoint(text, position));
            }
        }
    }
    if (valid) {
        return true;
    }
    MSRMeasurementMonitor().logWithLevel(
        validation_lines::kContain3LetterISO4217Currency.level, validation_lines::kContain3LetterISO4217Currency.code,
        withWord(EventParameterValue, validation_lines::kContain3LetterISO4217Currency.text),
        value != nullptr ? value->description() : std::string("(nil)"));
    return fail(failureCode, NotCurrencyCode);
}

bool MSRDataTypeValidator::isValidArrayParamForEvent(std::string_view eventName, std::string_view paramName,
                                                     std::size_t arrayCount, bool isNestedArrayParam,
                                                     int* failureCode) {
    clear(failureCode);
    // The checks run in a fixed order, so the first broken rule decides the code. A nested array
    // on a non-ecommerce event reports ArrayNested, not ArrayOutsideEcommerce.
    if (isNestedArrayParam) {
        validation_lines::log(validation_lines::kNestedArrayParametersNotAllowed, paramName);
        return fail(failureCode, ArrayNested);
    }
    if (!MSRIsEcommerceEventName(eventName)) {
        validation_lines::log(validation_lines::kOnlyEcommerceEventsAllowedContainArray, eventName);
        return fail(failureCode, ArrayOutsideEcommerce);
    }
    // Only the parameter named exactly "items" may hold an array, and only on ecommerce events.
    if (paramName != "items") {
        MSRMeasurementMonitor().logWithLevel(
            validation_lines::kInvalidEcommerceItemsNameArrayParameters.level,
            validation_lines::kInvalidEcommerceItemsNameArrayParameters.code,
            withWord(EventParameterName, validation_lines::kInvalidEcommerceItemsNameArrayParameters.text), paramName);
        return fail(failureCode, ArrayNotItems);
    }
    // A count equal to kMaxArrayItems is accepted; only larger counts fail.
    if (arrayCount > kMaxArrayItems) {
        validation_lines::log(validation_lines::kArrayParameterTooManyItemsMaximum, static_cast<long long>(arrayCount));
        return fail(failureCode, ArrayTooLong);
    }
    return true;
}

bool MSRDataTypeValidator::isValidArrayParamItem(const platform::Value& item, int* failureCode) {
    clear(failureCode);
    // Only the element's kind is checked; the dictionary's contents are not examined here.
    if (item.isDictionary()) {
        return true;
    }
    validation_lines::log(validation_lines::kArrayParamDictionary, MSRLogContext(item));
    return fail(failureCode, ArrayElementNotDictionary);
}

}  // namespace kit::measurement
