/*
 * Maps the public names of internal events to their internal names, from a fixed table turned into
 * an MSRNameMap the first time it is asked for. Two public names, halo_campaign and la_campaign,
 * lead to the same internal name.
 */
#include "kit/measurement/messages/MSREventNames.h"

#include "kit/measurement/messages/InternalNames.h"

#include <string_view>
#include <utility>

namespace kit::measurement {
namespace {

using namespace internal_names;
using NamePair = std::pair<std::string_view, std::string_view>;

// Each pair is public name first, internal name second; the order of pairs here does not matter,
// since every pair goes into the map.
constexpr NamePair kInternalEventNames[] = {
    {"adunit_exposure", kAdUnitExposureEvent},
    {"ad_activeview", kAdActiveViewEvent},
    {"ad_click", kAdClickEvent},
    {"ad_exposure", kAdExposureEvent},
    {"ad_impression", kAdImpressionEvent},
    {"ad_query", kAdQueryEvent},
    {"ad_reward", kAdRewardEvent},
    {"app_clear_data", kAppClearDataEvent},
    {"app_exception", kAppExceptionEvent},
    {"app_remove", kAppRemoveEvent},
    {"app_store_refund", kAppStoreRefundEvent},
    {"app_store_subscription_cancel", kAppStoreSubscriptionCancelEvent},
    {"app_store_subscription_convert", kAppStoreSubscriptionConvertEvent},
    {"app_store_subscription_renew", kAppStoreSubscriptionRenewEvent},
    {"app_update", kAppUpdateEvent},
    {"session_start_with_rollout", kSessionStartRolloutEvent},
    {"app_upgrade", kAppUpgradeEvent},
    {"error", kErrorEvent},
    {"halo_campaign", kCampaignEvent},
    {"first_open", kFirstOpenEvent},
    {"first_visit", kFirstVisitEvent},
    {"la_campaign", kCampaignEvent},
    {"la_extra_parameter", kExtraParameterEvent},
    {"in_app_purchase", kInAppPurchaseEvent},
    {"notification_dismiss", kNotificationDismissEvent},
    {"notification_foreground", kNotificationForegroundEvent},
    {"notification_open", kNotificationOpenEvent},
    {"notification_receive", kNotificationReceiveEvent},
    {"os_update", kOSUpdateEvent},
    {"screen_view", kScreenViewEvent},
    {"session_start", kSessionStartEvent},
    {"user_engagement", kUserEngagementEvent},
};

}  // namespace

const MSRNameMap& MSRInternalEventNameMap() {
    // The map is allocated once and never freed, so callers may keep using it through process exit
    // without depending on static destruction order; a function-local static is initialized only
    // once, even when first calls run concurrently.
    static const MSRNameMap& map = *new MSRNameMap([] {
        MSRNameMap names;
        for (const auto& [publicName, internalName] : kInternalEventNames) {
            names.emplace(publicName, internalName);
        }
        return names;
    }());
    return map;
}

}  // namespace kit::measurement
