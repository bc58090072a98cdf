/*
 * Holds the short internal strings used as event names, event parameter names and user property
 * names, plus the prefixes for lifetime-value, campaign-count and experiment names. Many names
 * begin with another whole name, as "_f" begins "_fx" and "_s" begins "_sid". So code that matches
 * one name must compare whole strings, and a prefix test also catches fixed names that start the
 * same way. Each alias makes two roles share one string, so changing the first constant changes
 * both.
 */
#pragma once

#include <string_view>

// The internal event, parameter and user-property names, each written once.
// Where one name serves more than one role, the later role aliases it.
namespace kit::measurement::internal_names {

// Events.
inline constexpr std::string_view kAdActiveViewEvent = "_aa";
inline constexpr std::string_view kAdClickEvent = "_ac";
inline constexpr std::string_view kAdExposureEvent = "_xa";
inline constexpr std::string_view kAdImpressionEvent = "_ai";
inline constexpr std::string_view kAdQueryEvent = "_aq";
inline constexpr std::string_view kAdRewardEvent = "_ar";
inline constexpr std::string_view kAdUnitExposureEvent = "_xu";
inline constexpr std::string_view kAppClearDataEvent = "_cd";
inline constexpr std::string_view kAppExceptionEvent = "_ae";
inline constexpr std::string_view kAppRemoveEvent = "_ui";
inline constexpr std::string_view kAppStoreRefundEvent = "_asr";
inline constexpr std::string_view kAppStoreSubscriptionCancelEvent = "_asse";
inline constexpr std::string_view kAppStoreSubscriptionConvertEvent = "_assc";
inline constexpr std::string_view kAppStoreSubscriptionRenewEvent = "_assr";
inline constexpr std::string_view kAppUpdateEvent = "_au";
inline constexpr std::string_view kAppUpgradeEvent = "_ug";
inline constexpr std::string_view kCampaignEvent = "_cmp";
// This is "_cmp" plus "x". "_fx" relates to "_f" and "_iapx" to "_iap" in the same way, each pair
// differing only by that trailing letter.
inline constexpr std::string_view kCarriedOverCampaignEvent = "_cmpx";
inline constexpr std::string_view kConsentDataEvent = "_tcf";
inline constexpr std::string_view kDCUEvent = "_dcu";
inline constexpr std::string_view kErrorEvent = "_err";
// All five experiment events begin with kExperimentPrefix, "_exp_". A prefix test meant for
// experiment parameters therefore matches these event names too.
inline constexpr std::string_view kExperimentActivateEvent = "_exp_activate";
inline constexpr std::string_view kExperimentClearEvent = "_exp_clear";
inline constexpr std::string_view kExperimentExpireEvent = "_exp_expire";
inline constexpr std::string_view kExperimentSetEvent = "_exp_set";
inline constexpr std::string_view kExperimentTimeoutEvent = "_exp_timeout";
inline constexpr std::string_view kExtraParameterEvent = "_ep";
// "_f" also begins "_fx", "_fxs", "_fi", "_fot" and "_fr".
inline constexpr std::string_view kFirstOpenEvent = "_f";
inline constexpr std::string_view kFirstOpenConsentedEvent = "_fx";
// "_v" also begins "_vs", the screen view event.
inline constexpr std::string_view kFirstVisitEvent = "_v";
inline constexpr std::string_view kInAppPurchaseEvent = "_iap";
inline constexpr std::string_view kInvalidInAppPurchaseEvent = "_iapx";
inline constexpr std::string_view kNotificationDismissEvent = "_nd";
inline constexpr std::string_view kNotificationForegroundEvent = "_nf";
inline constexpr std::string_view kNotificationOpenEvent = "_no";
inline constexpr std::string_view kNotificationReceiveEvent = "_nr";
inline constexpr std::string_view kOSUpdateEvent = "_ou";
inline constexpr std::string_view kScreenViewEvent = "_vs";
inline constexpr std::string_view kSessionStartEvent = "_s";
inline constexpr std::string_view kSessionStartRolloutEvent = "_ssr";
// "_e" begins many other names, among them "_et", "_en", "_el", "_ev", "_eid", "_ep", "_err" and
// "_exp_".
inline constexpr std::string_view kUserEngagementEvent = "_e";

// Event parameters.
inline constexpr std::string_view kAdEventIDParameter = "_aeid";
// This is the same string as kAdImpressionEvent, "_ai", which also begins
// kAppInBackgroundParameter, "_aib".
inline constexpr std::string_view kAdUnitIDParameter = kAdImpressionEvent;
inline constexpr std::string_view kAppInBackgroundParameter = "_aib";
inline constexpr std::string_view kCampaignInfoSourceParameter = "_cis";
inline constexpr std::string_view kConsentDataParameter = "_tcfd";
// "_tcfd" begins "_tcfd2", and "_tcf" begins both.
inline constexpr std::string_view kConsentData2Parameter = "_tcfd2";
inline constexpr std::string_view kConsentMigrationParameter = "_tcfm";
inline constexpr std::string_view kConversionParameter = "_c";
inline constexpr std::string_view kDebugParameter = "_dbg";
inline constexpr std::string_view kDedupeIDParameter = "_did";
inline constexpr std::string_view kDeferredAnalyticsCollectionParameter = "_dac";
inline constexpr std::string_view kEngagementTimeParameter = "_et";
// This is the same string as kErrorEvent, "_err", used here as a parameter name.
inline constexpr std::string_view kErrorParameter = kErrorEvent;
inline constexpr std::string_view kErrorLengthParameter = "_el";
inline constexpr std::string_view kErrorValueParameter = "_ev";
inline constexpr std::string_view kEventIDParameter = "_eid";
inline constexpr std::string_view kEventNameParameter = "_en";
inline constexpr std::string_view kExemptFromSamplingParameter = "_efs";
inline constexpr std::string_view kExposureTimeParameter = "_xt";
inline constexpr std::string_view kExtraParametersCountParameter = "_epc";
inline constexpr std::string_view kFeatureRolloutsParameter = "_ffr";
inline constexpr std::string_view kFirstOpenConsentSourceParameter = "_fxs";
inline constexpr std::string_view kFirstRunParameter = "_fr";
inline constexpr std::string_view kGroupNameParameter = "_gn";
inline constexpr std::string_view kIndexParameter = "_i";
inline constexpr std::string_view kListLengthParameter = "_ll";
inline constexpr std::string_view kManualScreenTrackingParameter = "_mst";
inline constexpr std::string_view kMessageDeviceTimeParameter = "_ndt";
inline constexpr std::string_view kMessageIDParameter = "_nmid";
inline constexpr std::string_view kMessageNameParameter = "_nmn";
inline constexpr std::string_view kMessageTimeParameter = "_nmt";
inline constexpr std::string_view kMessageTrackingIDParameter = "_nmtid";
inline constexpr std::string_view kMessageTypeParameter = "_nmc";
inline constexpr std::string_view kOriginParameter = "_o";
inline constexpr std::string_view kPreviousAppVersionParameter = "_pv";
inline constexpr std::string_view kPreviousClassParameter = "_pc";
inline constexpr std::string_view kPreviousFirstOpenCountParameter = "_pfo";
inline constexpr std::string_view kPreviousIDParameter = "_pi";
inline constexpr std::string_view kPreviousLMPAppIDParameter = "_plmp";
inline constexpr std::string_view kPreviousOSVersionParameter = "_po";
inline constexpr std::string_view kPreviousScreenParameter = "_pn";
inline constexpr std::string_view kRealtimeParameter = "_r";
inline constexpr std::string_view kSamplingRateParameter = "_sr";
inline constexpr std::string_view kScreenClassParameter = "_sc";
inline constexpr std::string_view kScreenIDParameter = "_si";
inline constexpr std::string_view kScreenNameParameter = "_sn";
inline constexpr std::string_view kSessionIDParameter = "_sid";
inline constexpr std::string_view kSessionNumberParameter = "_sno";
inline constexpr std::string_view kStoreKitVersionParameter = "_skv";
inline constexpr std::string_view kSyntheticParameter = "_syn";
inline constexpr std::string_view kTopicParameter = "_nt";
inline constexpr std::string_view kUninstallWithoutAppParameter = "_uwa";
// The campaign count a deep link's extras carry.
inline constexpr std::string_view kCampaignCountExtra = "_cc";

// User properties.
inline constexpr std::string_view kCampaignBraidProperty = "_lbraid";
inline constexpr std::string_view kFirstInstallProperty = "_fi";
inline constexpr std::string_view kFirstOpenTimeProperty = "_fot";
inline constexpr std::string_view kLastAdvertisingIDResetProperty = "_lair";
inline constexpr std::string_view kLastDeepLinkReferrerProperty = "_ldl";
inline constexpr std::string_view kLastNotificationProperty = "_ln";
inline constexpr std::string_view kLifetimeEngagementProperty = "_lte";
inline constexpr std::string_view kNonPersonalizedAdsProperty = "_npa";
// "_psmcount" begins the other three PSM count names, and "_psmcounth" begins "_psmcounthph".
inline constexpr std::string_view kPSMEmailCountProperty = "_psmcount";
inline constexpr std::string_view kPSMHashedEmailCountProperty = "_psmcounth";
inline constexpr std::string_view kPSMHashedPhoneCountProperty = "_psmcounthph";
inline constexpr std::string_view kPSMPhoneCountProperty = "_psmcountph";
inline constexpr std::string_view kPSMValueProperty = "_psmvalue";
inline constexpr std::string_view kSessionEngagementProperty = "_se";
// These use the same strings as the session ID and session number parameters, "_sid" and "_sno",
// so the string alone cannot tell the property from the parameter.
inline constexpr std::string_view kSessionIDProperty = kSessionIDParameter;
inline constexpr std::string_view kSessionNumberProperty = kSessionNumberParameter;
inline constexpr std::string_view kUserIDProperty = "_id";

// Name prefixes: experiment parameters, lifetime values ("_ltv_" and a
// currency code) and campaign counts ("_cc" and a digit).
inline constexpr std::string_view kExperimentPrefix = "_exp_";
// A lifetime-value name is this prefix followed by a currency code: "_ltv_" and "EUR" give
// "_ltv_EUR".
inline constexpr std::string_view kLifetimeValuePrefix = "_ltv_";
// This is the same "_cc" as kCampaignCountExtra. A count name is "_cc" and a digit, such as
// "_cc1", and the bare "_cc" extra also matches this prefix.
inline constexpr std::string_view kCampaignCountPrefix = kCampaignCountExtra;
// Every internal name starts with it.
inline constexpr std::string_view kInternalPrefix = "_";

}  // namespace kit::measurement::internal_names
