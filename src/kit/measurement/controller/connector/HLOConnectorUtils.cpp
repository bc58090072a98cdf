/*
 * Holds the allow and block lists that the analytics connector consults before it logs events,
 * sets or reads user properties and routes events to listeners. Each list is a NameSet built once
 * in a function-local static and reused on every later call. The checks are plain lookups with no
 * state of their own. Most match names exactly; user property names are also tested against two
 * fixed patterns, and app origins by prefix.
 */
#include "kit/measurement/controller/HLOConnectorUtils.h"

#include "kit/measurement/messages/InternalNames.h"

#include <initializer_list>

namespace kit::measurement {
namespace {

// The two anchored patterns "^_ltv_[A-Z]{3}$" and "^_cc[1-5]$", checked by
// hand: fixed shapes that need no expression engine on every call.
bool matchesBlocklistedPattern(std::string_view name) {
    // ASCII capitals only; lowercase letters, digits and other bytes fail.
    const auto isCapital = [](char character) { return character >= 'A' && character <= 'Z'; };
    // Eight characters is the five-character prefix plus three capitals; e.g. "_ltv_USD" matches,
    // while "_ltv_usd" and "_ltv_USDX" don't.
    if (name.size() == 8 && name.starts_with(internal_names::kLifetimeValuePrefix)) {
        return isCapital(name[5]) && isCapital(name[6]) && isCapital(name[7]);
    }
    // Four characters is the prefix plus one digit from 1 to 5; e.g. "_cc3" matches, while "_cc0"
    // and "_cc6" don't.
    return name.size() == 4 && name.starts_with(internal_names::kCampaignCountPrefix) && name[3] >= '1' &&
           name[3] <= '5';
}

// Built once and never freed, like the other name sets.
const HLOConnectorUtils::NameSet& newNameSet(std::initializer_list<std::string_view> names) {
    // Heap-allocated and returned by reference, so each caller binds it to a static reference.
    auto* set = new HLOConnectorUtils::NameSet;
    for (const std::string_view name : names) {
        set->emplace(name);
    }
    return *set;
}

}  // namespace

const HLOConnectorUtils::NameSet& HLOConnectorUtils::allowedListenerOrigins() {
    // Only these three origins may register listeners.
    static const NameSet& names = *new NameSet{"fiam", "crash", "clx"};
    return names;
}

const HLOConnectorUtils::NameSet& HLOConnectorUtils::blocklistedOrigins() {
    // Events and user properties from these origins are refused.
    static const NameSet& names = *new NameSet{"auto", "app", "am"};
    return names;
}

const HLOConnectorUtils::NameSet& HLOConnectorUtils::blocklistedEventNames() {
    static const NameSet& names = newNameSet({internal_names::kUserEngagementEvent, internal_names::kFirstOpenEvent,
                                              internal_names::kInAppPurchaseEvent, internal_names::kSessionStartEvent,
                                              internal_names::kAppUpdateEvent});
    return names;
}

const HLOConnectorUtils::NameSet& HLOConnectorUtils::blocklistedParameters() {
    static const NameSet& names = newNameSet({internal_names::kRealtimeParameter, internal_names::kDebugParameter});
    return names;
}

const HLOConnectorUtils::NameSet& HLOConnectorUtils::blocklistedUserProperties() {
    static const NameSet& names =
        newNameSet({internal_names::kFirstOpenTimeProperty, internal_names::kLastNotificationProperty,
                    internal_names::kUserIDProperty, internal_names::kFirstInstallProperty,
                    internal_names::kLifetimeEngagementProperty, internal_names::kSessionIDProperty,
                    internal_names::kSessionNumberProperty});
    return names;
}

const HLOConnectorUtils::NameSet& HLOConnectorUtils::hiddenEventNames() {
    // Events named here are not blocked from logging, but deliverEvent passes none of them to
    // listeners.
    static const NameSet& names = newNameSet(
        {internal_names::kAdExposureEvent, internal_names::kAdUnitExposureEvent, internal_names::kAdQueryEvent,
         internal_names::kAdActiveViewEvent, internal_names::kAdImpressionEvent, internal_names::kAdClickEvent,
         "campaign_details", internal_names::kInvalidInAppPurchaseEvent, internal_names::kAppUpgradeEvent,
         internal_names::kExperimentSetEvent, internal_names::kExperimentClearEvent,
         internal_names::kExperimentActivateEvent, internal_names::kExperimentTimeoutEvent,
         internal_names::kExperimentExpireEvent});
    return names;
}

bool HLOConnectorUtils::isOriginAllowed(std::string_view origin) { return !blocklistedOrigins().contains(origin); }

// Matches "app" and every "app+…" origin, but not e.g. "apple".
bool HLOConnectorUtils::isAppOrigin(std::string_view origin) { return origin == "app" || origin.starts_with("app+"); }

bool HLOConnectorUtils::isListenerOriginAllowed(std::string_view origin) {
    return allowedListenerOrigins().contains(origin);
}

bool HLOConnectorUtils::isEventNameAllowedForListeners(std::string_view name) {
    return !hiddenEventNames().contains(name);
}

// Only the screen-view event from "clx" passes; every other name or origin fails.
bool HLOConnectorUtils::isEventNameAllowedForListenerOrigin(std::string_view name, std::string_view origin) {
    return name == internal_names::kScreenViewEvent && origin == "clx";
}

// Rejects empty or blocklisted names, and any call whose parameters contain a blocklisted key,
// whatever its value.
bool HLOConnectorUtils::shouldLogEventWithName(std::string_view name, const platform::Value::Dictionary& parameters) {
    if (name.empty() || blocklistedEventNames().contains(name)) {
        return false;
    }
    for (const auto& parameter : blocklistedParameters()) {
        if (parameters.contains(parameter)) {
            return false;
        }
    }
    return true;
}

bool HLOConnectorUtils::isUserPropertyAllowed(std::string_view name, std::string_view origin) {
    if (name.empty()) {
        return false;
    }
    // The last-notification property is allowed only from "fcm" or "fiam", and it returns here
    // before the blocklist check.
    if (name == internal_names::kLastNotificationProperty) {
        return origin == "fcm" || origin == "fiam";
    }
    return !blocklistedUserProperties().contains(name) && !matchesBlocklistedPattern(name);
}

bool HLOConnectorUtils::isUserPropertyAllowedForQuery(std::string_view name) {
    // Names with the internal prefix are hidden from queries, except the first-open time.
    return !name.empty() &&
           (name == internal_names::kFirstOpenTimeProperty || !name.starts_with(internal_names::kInternalPrefix));
}

}  // namespace kit::measurement
