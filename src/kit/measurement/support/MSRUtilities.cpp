/*
 * Holds the measurement code's fixed name tables: maps from public to internal names for
 * parameters and user properties, a reverse map for event names, lists for purchase, ecommerce and
 * item checks, and failure-code names. Each map is built on first call and kept for the life of
 * the process. The error helpers fill the error, error-value and error-length parameters, either
 * into parameters being checked or into an internal error event logged through
 * MeasurementServices. Decimal-string checks pair an ICU regular expression with platform::Decimal
 * parsing.
 */
#include "kit/measurement/support/MSRUtilities.h"

#include "kit/measurement/messages/InternalNames.h"

#include "IcuHandles.h"

#include "kit/core/CoreTexts.h"

#include "ValidationLines.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRStrings.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>

namespace kit::measurement {

namespace {

using NamePair = std::pair<std::string_view, std::string_view>;

// Several public names map to the same internal name (a halo_ form and an la_ form), so this map
// is many-to-one.
constexpr NamePair kInternalParameterNames[] = {
    {"ad_event_id", internal_names::kAdEventIDParameter},
    {"ad_unit_id", internal_names::kAdUnitIDParameter},
    {"app_in_background", internal_names::kAppInBackgroundParameter},
    {"deferred_analytics_collection", internal_names::kDeferredAnalyticsCollectionParameter},
    {"engagement_time_msec", internal_names::kEngagementTimeParameter},
    {"exposure_time", internal_names::kExposureTimeParameter},
    {"halo_conversion", internal_names::kConversionParameter},
    {"halo_debug", internal_names::kDebugParameter},
    {"halo_error", internal_names::kErrorParameter},
    {"halo_error_length", internal_names::kErrorLengthParameter},
    {"halo_error_value", internal_names::kErrorValueParameter},
    {"halo_event_origin", internal_names::kOriginParameter},
    {"halo_feature_rollouts", internal_names::kFeatureRolloutsParameter},
    {"halo_previous_class", internal_names::kPreviousClassParameter},
    {"halo_previous_id", internal_names::kPreviousIDParameter},
    {"halo_previous_screen", internal_names::kPreviousScreenParameter},
    {"halo_realtime", internal_names::kRealtimeParameter},
    {"halo_screen", internal_names::kScreenNameParameter},
    {"halo_screen_class", internal_names::kScreenClassParameter},
    {"halo_screen_id", internal_names::kScreenIDParameter},
    {"la_conversion", internal_names::kConversionParameter},
    {"la_debug", internal_names::kDebugParameter},
    {"la_dedupe_id", internal_names::kDedupeIDParameter},
    {"la_error", internal_names::kErrorParameter},
    {"la_error_length", internal_names::kErrorLengthParameter},
    {"la_error_value", internal_names::kErrorValueParameter},
    {"la_event_id", internal_names::kEventIDParameter},
    {"la_event_name", internal_names::kEventNameParameter},
    {"la_event_origin", internal_names::kOriginParameter},
    {"la_extra_params_ct", internal_names::kExtraParametersCountParameter},
    {"la_group_name", internal_names::kGroupNameParameter},
    {"la_index", internal_names::kIndexParameter},
    {"la_list_length", internal_names::kListLengthParameter},
    {"la_previous_class", internal_names::kPreviousClassParameter},
    {"la_previous_id", internal_names::kPreviousIDParameter},
    {"la_previous_screen", internal_names::kPreviousScreenParameter},
    {"la_realtime", internal_names::kRealtimeParameter},
    {"la_screen", internal_names::kScreenNameParameter},
    {"la_screen_class", internal_names::kScreenClassParameter},
    {"la_screen_id", internal_names::kScreenIDParameter},
    {"message_id", internal_names::kMessageIDParameter},
    {"message_name", internal_names::kMessageNameParameter},
    {"message_time", internal_names::kMessageTimeParameter},
    {"message_tracking_id", internal_names::kMessageTrackingIDParameter},
    {"message_type", internal_names::kMessageTypeParameter},
    {"message_device_time", internal_names::kMessageDeviceTimeParameter},
    {"previous_app_version", internal_names::kPreviousAppVersionParameter},
    {"previous_first_open_count", internal_names::kPreviousFirstOpenCountParameter},
    {"previous_lmp_app_id", internal_names::kPreviousLMPAppIDParameter},
    {"previous_os_version", internal_names::kPreviousOSVersionParameter},
    {"session_id", internal_names::kSessionIDParameter},
    {"session_number", internal_names::kSessionNumberParameter},
    {"topic", internal_names::kTopicParameter},
    {"update_with_analytics", internal_names::kUninstallWithoutAppParameter},
};

constexpr NamePair kInternalUserPropertyNames[] = {
    {"halo_last_notification", internal_names::kLastNotificationProperty},
    {"first_open_after_install", internal_names::kFirstInstallProperty},
    {"first_open_time", internal_names::kFirstOpenTimeProperty},
    {"la_session_id", internal_names::kSessionIDProperty},
    {"la_session_number", internal_names::kSessionNumberProperty},
    {"last_advertising_id_reset", internal_names::kLastAdvertisingIDResetProperty},
    {"last_deep_link_referrer", internal_names::kLastDeepLinkReferrerProperty},
    {"lifetime_user_engagement", internal_names::kLifetimeEngagementProperty},
    {"session_user_engagement", internal_names::kSessionEngagementProperty},
    {"user_id", internal_names::kUserIDProperty},
};

// Searched linearly by contains, so the order of entries does not matter.
constexpr std::string_view kEcommerceEventNames[] = {
    "add_payment_info",  "add_shipping_info",  "add_to_cart",    "add_to_wishlist",  "begin_checkout",
    "checkout_progress", "ecommerce_purchase", "purchase",       "purchase_refund",  "refund",
    "remove_from_cart",  "select_content",     "select_item",    "select_promotion", "set_checkout_option",
    "view_cart",         "view_item",          "view_item_list", "view_promotion",   "view_search_results",
};

constexpr std::string_view kItemParameterNames[] = {
    "affiliation",   "checkout_option", "checkout_step",  "coupon",         "creative_name",
    "creative_slot", "currency",        "discount",       "index",          "item_brand",
    "item_category", "item_category2",  "item_category3", "item_category4", "item_category5",
    "item_id",       "item_list",       "item_list_id",   "item_list_name", "item_location_id",
    "item_name",     "item_variant",    "location_id",    "payment_type",   "price",
    "promotion_id",  "promotion_name",  "quantity",       "shipping",       "shipping_tier",
    "tax",           "transaction_id",  "value",
};

constexpr std::string_view kPurchaseEventNames[] = {"ecommerce_purchase", internal_names::kFirstOpenEvent,
                                                    internal_names::kInAppPurchaseEvent, "purchase", "refund"};

// Codes 24 to 27 have no entry, so looking them up in MSRFailureCodeNameMap finds nothing.
constexpr std::pair<std::int64_t, std::string_view> kFailureCodeNames[] = {
    {0, "NoError"},
    {1, "InvalidLMPAppID"},
    {2, "InvalidEventName"},
    {3, "InvalidParameterName"},
    {4, "InvalidParameterValue"},
    {5, "ParameterLimitReached"},
    {6, "InvalidUserPropertyName"},
    {7, "UserPropertyValueTooLong"},
    {8, "EventLimitReached"},
    {9, "UserPropertyLimitReached"},
    {10, "ConversionEventLimitReached"},
    {11, "EventIsBlocked"},
    {12, "UserPropertyIsBlocked"},
    {13, "EventNameIsReserved"},
    {14, "ParameterNameIsReserved"},
    {15, "UserPropertyNameIsReserved"},
    {16, "PublicEventLimitReached"},
    {17, "TooManyExtraParamEvents"},
    {18, "ValueIsNotNumeric"},
    {19, "CurrencyCodeIsMissingOrInvalid"},
    {20, "InvalidArrayParamName"},
    {21, "InvalidArrayParamEventName"},
    {22, "InvalidArrayParamNesting"},
    {23, "CustomParamsInArrayElement"},
    {28, "ItemScopedCustomParameterLimitReached"},
};

// emplace keeps the first entry when a key repeats in a table.
template <std::size_t N>
MSRNameMap makeMap(const NamePair (&pairs)[N]) {
    MSRNameMap map;
    for (const auto& [from, to] : pairs) {
        map.emplace(from, to);
    }
    return map;
}

template <std::size_t N>
bool contains(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Accepts an optional sign, then either digits with an optional trailing point ("12", "12.") or
// optional digits, a point and digits (".5", "3.25"). There is no exponent and no surrounding
// space, and "." or "+" alone fails.
constexpr std::string_view kDecimalPattern = "^[+-]?(([0-9]+\\.?)|([0-9]*\\.[0-9]+))$";

// The compiled decimal pattern, made on first use; a failed compile is
// forgotten so the next call tries again. Callers match on clones: a
// compiled expression is not safe to share between threads.
RegexHandle decimalExpressionClone() {
    // The mutex covers both the one-time compile and every clone taken from the compiled pattern.
    static std::mutex mutex;
    static RegexHandle compiled;  // guarded by mutex
    std::lock_guard lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    if (!compiled) {
        UParseError parseError{};
        compiled.reset(
            uregex_openC(std::string(kDecimalPattern).c_str(), UREGEX_CASE_INSENSITIVE, &parseError, &status));
        if (U_FAILURE(status)) {
            compiled.reset();
            validation_lines::log(validation_lines::kUnableInitializeDecimalNumberRegexp, kDecimalPattern,
                                  u_errorName(status));
            return nullptr;
        }
    }
    // Each caller gets its own clone, owned by the returned RegexHandle. If cloning fails the
    // result is null, which callers treat as no match.
    RegexHandle clone(uregex_clone(compiled.get(), &status));
    return U_SUCCESS(status) ? std::move(clone) : nullptr;
}

}  // namespace

const MSRNameMap& MSRInternalEventNameReverseMap() {
    // Allocated with new and never freed, like the other maps here, so it stays usable through
    // static destruction.
    static const MSRNameMap& map = *new MSRNameMap([] {
        MSRNameMap reverse;
        for (const auto& [publicName, internalName] : MSRInternalEventNameMap()) {
            // If MSRInternalEventNameMap lists both "halo_x" and "la_x" for one internal name, the
            // reverse map ends up with "la_x" in either order. If "la_x" comes first the insert
            // fails and it stays; if "halo_x" comes first it is overwritten.
            auto [place, inserted] = reverse.emplace(internalName, publicName);
            // Of two public names, the one without "halo_" stays.
            if (!inserted && place->second.starts_with("halo_")) {
                place->second = publicName;
            }
        }
        return reverse;
    }());
    return map;
}

const MSRNameMap& MSRAdImpressionEventNameMap() {
    // A single fixed entry; the value is copied into a std::string when the map is built.
    static const MSRNameMap& map = *new MSRNameMap{{"ad_impression", std::string(internal_names::kAdImpressionEvent)}};
    return map;
}

const MSRNameMap& MSRInternalParameterNameMap() {
    static const MSRNameMap& map = *new MSRNameMap(makeMap(kInternalParameterNames));
    return map;
}

const MSRNameMap& MSRInternalUserPropertyNameMap() {
    static const MSRNameMap& map = *new MSRNameMap(makeMap(kInternalUserPropertyNames));
    return map;
}

// Built from kFailureCodeNames on first call; codes missing from the table have no entry.
const std::map<std::int64_t, std::string>& MSRFailureCodeNameMap() {
    static const std::map<std::int64_t, std::string>& map = *new std::map<std::int64_t, std::string>([] {
        std::map<std::int64_t, std::string> names;
        for (const auto& [code, name] : kFailureCodeNames) {
            names.emplace(code, name);
        }
        return names;
    }());
    return map;
}

// An empty name is logged and treated as not public. Any other name is public unless its first
// character is an underscore, so "_x" is not public and "x_" is.
bool MSRIsPublicName(std::string_view name) {
    if (name.empty()) {
        validation_lines::log(validation_lines::kCannotCheckName);
        return false;
    }
    return name.front() != '_';
}

// A value that is not a string is logged and treated as not public.
bool MSRIsPublicName(const platform::Value& name) {
    const std::string* text = name.asString();
    if (text == nullptr) {
        validation_lines::log(validation_lines::kCannotCheckNameNameNotString);
        return false;
    }
    return MSRIsPublicName(std::string_view(*text));
}

bool MSRIsNotErrorEventName(std::string_view name) { return name != internal_names::kErrorEvent; }
bool MSRIsPurchaseEventName(std::string_view name) { return contains(kPurchaseEventNames, name); }
bool MSRIsEcommerceEventName(std::string_view name) { return contains(kEcommerceEventNames, name); }
bool MSRIsItemParameterName(std::string_view name) { return contains(kItemParameterNames, name); }

// The same three-key test is done for two container types, so the overloads must change together.
bool MSRHasScreenParameters(const MSRParameters& parameters) {
    return parameters.contains(internal_names::kScreenIDParameter) ||
           parameters.contains(internal_names::kScreenClassParameter) ||
           parameters.contains(internal_names::kScreenNameParameter);
}

bool MSRHasScreenParameters(const MSRObjectDictionary& parameters) {
    return parameters.contains(internal_names::kScreenIDParameter) ||
           parameters.contains(internal_names::kScreenClassParameter) ||
           parameters.contains(internal_names::kScreenNameParameter);
}

// Copies only the screen name, class and ID entries that are present, and returns an empty set
// when none are.
MSRParameters MSRScreenParametersFromParameters(const MSRParameters& parameters) {
    MSRParameters screen;
    for (std::string_view key : {internal_names::kScreenNameParameter, internal_names::kScreenClassParameter,
                                 internal_names::kScreenIDParameter}) {
        if (auto found = parameters.find(key); found != parameters.end()) {
            screen.insert(*found);
        }
    }
    return screen;
}

// Code 0 is NoError and is never logged. Any other code is logged with origin "auto" and the code
// as its only parameter.
void MSRLogErrorEvent(std::int64_t code) {
    if (code == 0) {
        return;
    }
    MeasurementServices::current().logInternalEventWithOrigin(
        "auto", internal_names::kErrorEvent,
        {{std::string(internal_names::kErrorParameter), MSRValue::initWithInt64(code)}});
}

// The value's length goes along only when it is a string longer than maxLength, or when the code
// is 4 or 7. For example, code 3 with a 5-code-point string and maxLength 40 records only the
// name; the same string with maxLength 4 also records length 5.
void MSRLogErrorEventWithName(std::int64_t code, std::string_view name, std::size_t maxLength, const MSRValue* value) {
    if (code == 0) {
        return;
    }
    MSRParameters parameters{{std::string(internal_names::kErrorParameter), MSRValue::initWithInt64(code)}};
    const bool longString = value != nullptr && value->isString() && msr_UTF32Length(*value->stringValue()) > maxLength;
    const bool passValue = longString || code == 4 || code == 7;
    MSRAddErrorNameAndLength(parameters, name, maxLength, passValue ? value : nullptr);
    MeasurementServices::current().logInternalEventWithOrigin("auto", internal_names::kErrorEvent, parameters);
}

// Names within maxLength come back whole, re-encoded so that malformed bytes become U+FFFD. Longer
// names are cut to maxLength code points with "..." added, so "abcdef" with 4 gives "abcd...".
std::string MSRTrimmedErrorName(std::string_view name, std::size_t maxLength) {
    if (msr_UTF32Length(name) <= maxLength) {
        return msr_substringToCodePoints(name, maxLength);
    }
    return msr_substringToCodePoints(name, maxLength) + "...";
}

void MSRAddErrorNameAndLength(MSRParameters& parameters, std::string_view name, std::size_t maxLength,
                              const MSRValue* value) {
    // If either the error-value or error-length entry is already present, nothing is written, so
    // the first recorded name and length are kept.
    if (parameters.contains(internal_names::kErrorValueParameter) ||
        parameters.contains(internal_names::kErrorLengthParameter)) {
        return;
    }
    // The error-value entry holds the trimmed name, not the offending value.
    parameters.insert_or_assign(std::string(internal_names::kErrorValueParameter),
                                MSRValue::initWithString(MSRTrimmedErrorName(name, maxLength)));
    // The length is in code points for strings, in elements for arrays, and 0 for any other value.
    // With a null value, no length entry is written.
    if (value != nullptr) {
        std::int64_t length = 0;
        if (value->isString()) {
            length = static_cast<std::int64_t>(msr_UTF32Length(*value->stringValue()));
        } else if (value->isArray()) {
            length = static_cast<std::int64_t>(value->arrayValue()->size());
        }
        parameters.insert_or_assign(std::string(internal_names::kErrorLengthParameter),
                                    MSRValue::initWithInt64(length));
    }
}

// try_emplace leaves an existing error code in place, unlike MSRRecordParameterError, which also
// checks the name and length entries.
void MSRSetErrorCodeIfAbsent(MSRParameters& parameters, std::int64_t code) {
    parameters.try_emplace(std::string(internal_names::kErrorParameter), MSRValue::initWithInt64(code));
}

// Writes nothing if any error entry exists, so only the first error found in a parameter set is
// recorded, with its code, name and length together.
void MSRRecordParameterError(MSRParameters& parameters, std::int64_t code, std::string_view name, std::size_t maxLength,
                             const MSRValue* value) {
    if (parameters.contains(internal_names::kErrorValueParameter) ||
        parameters.contains(internal_names::kErrorLengthParameter) ||
        parameters.contains(internal_names::kErrorParameter)) {
        return;
    }
    parameters.insert_or_assign(std::string(internal_names::kErrorParameter), MSRValue::initWithInt64(code));
    MSRAddErrorNameAndLength(parameters, name, maxLength, value);
}

bool MSRIsDecimalNumberString(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    // Any failure (no compiled pattern, a UText error or a match error) reads as not a decimal.
    RegexHandle expression = decimalExpressionClone();
    if (!expression) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    // utext_openUTF8 reads text's bytes in place rather than copying them; both the handle and the
    // expression using it end within this call.
    TextHandle utext(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) {
        return false;
    }
    uregex_setUText(expression.get(), utext.get(), &status);
    // The pattern's ^ and $ anchors make a search from index 0 a whole-string match.
    const bool matches = uregex_find(expression.get(), 0, &status) != 0;
    return U_SUCCESS(status) && matches;
}

// After the pattern check and the parse, the text (with a leading point widened to "0.") must
// contain the absolute value's printed form; otherwise the parse is taken to have lost digits. For
// example, "-.5" widens to "-0.5", and it passes when the absolute value prints as "0.5".
std::optional<platform::Decimal> MSRDecimalNumberFromString(std::string_view text) {
    if (!MSRIsDecimalNumberString(text)) {
        validation_lines::log(validation_lines::kStringValueDoesNotRepresentNumeric, text);
        return std::nullopt;
    }
    const std::optional<platform::Decimal> decimal = platform::Decimal::parse(text);
    if (!decimal) {
        validation_lines::log(validation_lines::kUnableCreateNSDecimalNumberStringValue, text);
        return std::nullopt;
    }
    std::string spelled(text);
    if (spelled.starts_with("+.") || spelled.starts_with("-.") || spelled.starts_with(".")) {
        std::string widened;
        // Every '.' is replaced, but the pattern allows at most one point, so only the leading one
        // changes.
        for (char c : spelled) {
            widened += c == '.' ? std::string("0.") : std::string(1, c);
        }
        spelled = std::move(widened);
    }
    // Printing the absolute value keeps the sign out of the substring test, so "-12." passes if
    // the value prints as "12".
    const std::string canonical = decimal->isNegative() ? decimal->negated().toString() : decimal->toString();
    if (spelled.find(canonical) == std::string::npos) {
        validation_lines::log(validation_lines::kUnableCreateNSDecimalNumberStringValueLoss, text);
        return std::nullopt;
    }
    return decimal;
}

// A platform::Error from the source is logged and gives 0, so a result of 0 can also mean failure;
// any other exception propagates.
std::int64_t MSRNumericUtil::randomInt64(platform::RandomSource& source) {
    try {
        return static_cast<std::int64_t>(source.next());
    } catch (const platform::Error& error) {
        validation_lines::log(validation_lines::kUnableGenerateRandomInteger, error);
        return 0;
    }
}

// Each of these four functions returns the matching notification name from core_texts unchanged.
std::string_view MSRApplicationDidBecomeActiveNotification() {
    return core_texts::kApplicationDidBecomeActiveNotification;
}
std::string_view MSRApplicationDidFinishLaunchingNotification() {
    return core_texts::kApplicationDidFinishLaunchingNotification;
}
std::string_view MSRApplicationWillResignActiveNotification() {
    return core_texts::kApplicationWillResignActiveNotification;
}
std::string_view MSRWindowDidResignKeyNotification() { return core_texts::kWindowDidResignKeyNotification; }

}  // namespace kit::measurement
