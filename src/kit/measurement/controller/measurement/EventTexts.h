/*
 * Names the internal events, parameters and user properties the measurement code writes. Most of
 * them alias the messages library's internal_names, so each string is defined in one place; a few
 * are literal strings kept here. Alongside them sit the two origins, the lists of conversion names
 * and of names exempt from the real-time limit, and numbers the concern objects share. isOneOf
 * tests a name against either list.
 */
#pragma once

#include "kit/measurement/messages/InternalNames.h"

#include <array>
#include <cstdint>
#include <string_view>

// The concern objects' names for the internal events, parameters and
// properties (from the messages library's table), the origins and the numbers
// they share.
namespace kit::measurement::event_texts {

// The two origins: "auto" is the one the session reporter gives its "_sid" and "_sno" properties.
inline constexpr std::string_view kAppOrigin = "app";
inline constexpr std::string_view kAutoOrigin = "auto";

// Each alias takes its value from internal_names, so a change there reaches every user of these
// names without an edit here.
inline constexpr std::string_view kErrorEventName = internal_names::kErrorEvent;
inline constexpr std::string_view kFirstOpenEventName = internal_names::kFirstOpenEvent;
inline constexpr std::string_view kFirstOpenConsentedEventName = internal_names::kFirstOpenConsentedEvent;
inline constexpr std::string_view kSessionStartEventName = internal_names::kSessionStartEvent;
inline constexpr std::string_view kUserEngagementEventName = internal_names::kUserEngagementEvent;
inline constexpr std::string_view kAppUpdateEventName = internal_names::kAppUpdateEvent;
inline constexpr std::string_view kOSUpdateEventName = internal_names::kOSUpdateEvent;
inline constexpr std::string_view kSessionStartRolloutEventName = internal_names::kSessionStartRolloutEvent;
inline constexpr std::string_view kAppExceptionEventName = internal_names::kAppExceptionEvent;
inline constexpr std::string_view kCampaignEventName = internal_names::kCampaignEvent;
// kPurchaseEventName stands for the in-app purchase event, the same name the conversion and exempt
// lists use.
inline constexpr std::string_view kPurchaseEventName = internal_names::kInAppPurchaseEvent;
inline constexpr std::string_view kDCUEventName = internal_names::kDCUEvent;
// The list mixes literal names with internal ones. First-open and in-app purchase sit in both this
// list and the exempt list, so such an event counts as a conversion and is never held back by the
// real-time limit.
inline constexpr std::array<std::string_view, 5> kConversionEventNames = {
    "ecommerce_purchase", internal_names::kFirstOpenEvent, internal_names::kInAppPurchaseEvent, "purchase", "refund"};
// Events the real-time daily limit never holds back.
inline constexpr std::array<std::string_view, 4> kRealtimeLimitExemptNames = {
    internal_names::kInAppPurchaseEvent, internal_names::kFirstOpenEvent, internal_names::kDCUEvent,
    internal_names::kFirstOpenConsentedEvent};

// Names written as literals here have no entry in internal_names. A literal and an alias can hold
// the same string only if both are kept in step by hand.
inline constexpr std::string_view kSafelistedParameterName = "la_safelisted";
inline constexpr std::string_view kExtendSessionParameterName = "extend_session";
// The subscription ID is the dedupe ID parameter of internal_names under another name.
inline constexpr std::string_view kSubscriptionIDParameterName = internal_names::kDedupeIDParameter;
inline constexpr std::string_view kProductIDParameterName = "product_id";
inline constexpr std::string_view kRolloutsParameterName = internal_names::kFeatureRolloutsParameter;
inline constexpr std::string_view kOriginParameterName = internal_names::kOriginParameter;
inline constexpr std::string_view kSessionIDParameterName = internal_names::kSessionIDParameter;
inline constexpr std::string_view kSessionNumberParameterName = internal_names::kSessionNumberParameter;
inline constexpr std::string_view kPreviousFirstOpenParameterName = internal_names::kPreviousFirstOpenCountParameter;
inline constexpr std::string_view kUninstallWithoutAppParameterName = internal_names::kUninstallWithoutAppParameter;
inline constexpr std::string_view kCurrencyParameterName = "currency";
inline constexpr std::string_view kValueParameterName = "value";
inline constexpr std::string_view kCampaignClickIDParameterName = "lclid";
inline constexpr std::string_view kCampaignBraidParameterName = "lbraid";
inline constexpr std::string_view kCampaignSourceParameterName = "lad_source";
inline constexpr std::string_view kEngagementTimeParameterName = internal_names::kEngagementTimeParameter;
inline constexpr std::string_view kFirstRunParameterName = internal_names::kFirstRunParameter;
inline constexpr std::string_view kSamplingRateParameterName = internal_names::kSamplingRateParameter;
inline constexpr std::string_view kExemptFromSamplingParameterName = internal_names::kExemptFromSamplingParameter;
inline constexpr std::string_view kComplexEventIDParameterName = internal_names::kEventIDParameter;

// The user property names, the session ID and session number among them, which the session
// reporter sets as "_sid" and "_sno".
inline constexpr std::string_view kSessionIDPropertyName = internal_names::kSessionIDProperty;
inline constexpr std::string_view kSessionNumberPropertyName = internal_names::kSessionNumberProperty;
inline constexpr std::string_view kSessionEngagementPropertyName = internal_names::kSessionEngagementProperty;
inline constexpr std::string_view kFirstInstallPropertyName = internal_names::kFirstInstallProperty;
inline constexpr std::string_view kFirstOpenTimePropertyName = internal_names::kFirstOpenTimeProperty;
inline constexpr std::string_view kNonPersonalizedAdsPropertyName = internal_names::kNonPersonalizedAdsProperty;
inline constexpr std::string_view kLifetimeEngagementPropertyName = internal_names::kLifetimeEngagementProperty;

inline constexpr std::string_view kManualInstallSource = "manual_install";

// Two consecutive failure codes, shared as 64-bit integers so they match the event parameter
// values they are written into.
inline constexpr std::int64_t kFailureCodeTooManyDefaults = 26;
inline constexpr std::int64_t kFailureCodeArrayInDefaults = 27;
inline constexpr std::size_t kBlockedEventNameLimit = 40;
// A new session takes stored events from this long before its ID.
inline constexpr double kSessionBackfillLeadSeconds = 15.0;
// The rows of one page of its look for the first first-open event: the
// quit is checked between pages.
inline constexpr std::int64_t kSessionBackfillFirstOpenPageRows = 256;
// 24 hours of 3,600 seconds each, kept as a double like the clock's seconds so that arithmetic
// with it stays in floating point.
inline constexpr double kSecondsPerDay = 86400.0;
// Over-limit lines are logged at the first excess event and every
// thousandth after it.
inline constexpr std::int64_t kOverLimitLogInterval = 1000;

// N comes from the std::array, so the same function serves the five conversion names and the four
// exempt names.
template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    // Each candidate is copied by value, which is cheap because a string_view holds only a pointer
    // and a length.
    for (const std::string_view candidate : names) {
        // Compares contents and case, so isOneOf("refund", kConversionEventNames) is true at the
        // fifth entry while "Refund" finds nothing.
        if (candidate == name) {
            return true;
        }
    }
    // No match, including when the list is empty, gives false.
    return false;
}

}  // namespace kit::measurement::event_texts
