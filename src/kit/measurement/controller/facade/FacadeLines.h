/*
 * Declares the numbered log lines written by the public analytics calls, each a compile-time Line
 * holding a number, a second small number and its text, and written through the log function
 * brought in from log_lines. A text that ends in a list of names, such as "Origin, name", labels
 * the values a call passes after the line, in that order. Every line declared here is also listed
 * in kAllLines, the table's single handle for checks across tables, and no two lines in this table
 * share a number.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of the public analytics calls.
namespace kit::measurement::facade_lines {

using log_lines::Line;
using log_lines::log;

// Numbers start at 25000 and rise in file order to 25070, with unused numbers between them
// (nothing takes 25001 to 25003, for example); a new line needs a number not used here, and 25055
// is already taken by kConsentSettingsDescription further down.
inline constexpr Line kReceivedSetEnabledNotificationWithoutNSNumber{
    25000, 4, "Received setEnabled notification without NSNumber"};
// The value that follows the text is the user ID the call rejected.
inline constexpr Line kUserIDNSString{25004, 0, "User ID must be NSString. User ID"};
// "Origin, name": the rejected origin is passed first, then the property's name.
inline constexpr Line kUnableSetUserPropertyOriginInvalid{
    25005, 2, "Unable to set user property. Origin is invalid. Origin, name"};
// The callback and the queue of a user-properties query are checked separately, so each failure
// has its own number, 25006 or 25007.
inline constexpr Line kAnalyticsUserPropertiesCallbackCannotNil{25006, 2,
                                                                "Analytics userProperties callback cannot be nil"};
inline constexpr Line kCannotQueryAnalyticsUserProperties{
    25007, 2, "Cannot query for Analytics user properties. Queue cannot be nil"};
// Unlike its neighbours, this line is about analytics being off, not about a bad argument.
inline constexpr Line kCannotQueryPublicUserPropertiesWhen{
    25008, 5, "Cannot query for public user properties when Analytics is disabled"};
// The three max-user-properties lines split that query's failures: an empty origin (25009), a null
// queue (25010) and a null callback (25011); only the last two end in "Origin", so only they carry
// it.
inline constexpr Line kCannotQueryAnalyticsMaxUserProperties{
    25009, 2, "Cannot query Analytics for max user properties. Origin must be a non-empty string"};
inline constexpr Line kCannotQueryAnalyticsMaxUserProperties2{
    25010, 2, "Cannot query Analytics for max user properties. Queue cannot be nil. Origin"};
inline constexpr Line kCannotQueryAnalyticsMaxUserProperties3{
    25011, 2, "Cannot query Analytics for max user properties. MaxUserProperties callback cannot be nil. Origin"};
// Together with the next three lines, this covers each way a listener call can be refused: adding
// a null listener, removing with a null argument, and removing with an invalid token.
inline constexpr Line kAttemptedAdditionNilLogEventListener{25012, 2, "Attempted addition of nil log event listener."};
inline constexpr Line kAttemptedRemovalNilLogEvent{25013, 2, "Attempted removal of nil log event."};
inline constexpr Line kAttemptedRemovalNilLogEventListener{25014, 2, "Attempted removal of nil log event listener."};
inline constexpr Line kAttemptedRemovalLogEventListenerInvalid{
    25015, 2, "Attempted removal of log event listener with invalid token."};
// The text quotes the class and method names as they stand.
inline constexpr Line kTGKManagerClassDoesnTDefineInitializeSharedInstance{
    25016, 2, "TGKManager class doesn't define initializeSharedInstance"};
// "Original, new ID": the app ID held before comes first, then the new one; the text is split over
// adjacent literals, which the compiler joins into one string.
inline constexpr Line kAnalyticsRequiresLumenAppIDLumenService{
    25020, 1,
    "Analytics requires Lumen App ID from LumenService-Info.plist. Your data may be lost. Lumen App ID has been "
    "changed. Original, new ID"};
inline constexpr Line kAdEventIDStringNotNumber{25024, 2, "AdEvent ID string is not a number"};
inline constexpr Line kDeferringHaloEventDataCollection{25026, 3, "Deferring to Halo for event data collection"};
// The text is two adjacent literals joined into one.
inline constexpr Line kDeferringLumenAnalyticsHaloEventData{
    25027, 0,
    "Deferring to Lumen Analytics for Halo for event data collection. See the kit's README for how the engine is "
    "started."};
// Also joined from two literals, like 25020 and 25027.
inline constexpr Line kDetectedOlderVersionLumenAnalyticsHalo{
    25029, 1,
    "Detected an older version of Lumen Analytics for Halo framework. Data collection will be disabled. Please upgrade "
    "to the latest version of Lumen Analytics for Halo"};
inline constexpr Line kInvalidMonitorTagNonEmptyString{25030, 2, "Invalid monitor tag. It must be a non-empty string."};
// A change to the personalized-ads property is reported here only while analytics is off.
inline constexpr Line kPersonalizedAdsPropertyChangedWhileAnalytics{
    25033, 7, "Personalized Ads property changed while Analytics is disabled"};
inline constexpr Line kInvalidSafelistedEventParameterTypeArray{
    25034, 0, "Invalid safelisted event parameter. Type must be an array"};
// The event name that was refused follows the text.
inline constexpr Line kInvalidEventNameSafelisting{25035, 0, "Invalid event name for safelisting. Name"};
inline constexpr Line kAppDelegateProxyDisabled{25036, 6, "App Delegate Proxy is disabled"};
inline constexpr Line kFailedResetAnalyticsData{25037, 1, "Failed to reset Analytics data"};
// HLOAnalytics::updateHaloInstallationID writes this line with the error it received, but only
// when no ID came back.
inline constexpr Line kFailedGetInstallationID{25038, 4, "Failed to get Installation ID."};
inline constexpr Line kCannotGenerateNewAppInstanceID{25039, 1, "Cannot generate a new app instance ID"};
// The three consent lines cover settings dropped for being empty, for a value other than 'granted'
// or 'denied', and for lower priority.
inline constexpr Line kDiscardingEmptyConsentSettings{25041, 3, "Discarding empty consent settings"};
inline constexpr Line kValidConsentValuesGrantedDenied{
    25042, 3, "Valid consent values are 'granted' and 'denied'. Ignoring invalid consent setting"};
inline constexpr Line kIgnoringLowerPriorityConsentSettings{25043, 3, "Ignoring lower priority consent settings"};
inline constexpr Line kAnalyticsDisabled{25044, 4, "Analytics is disabled. User data not set."};
inline constexpr Line kAnalyticsSessionIDCompletionCannotNil{25050, 1, "Analytics sessionID completion cannot be nil"};
// "(s)" marks the value that follows as seconds, the unit setSessionTimeoutInterval takes.
inline constexpr Line kSessionTimeoutIntervalSet{25059, 7, "Session timeout interval set. (s)"};
// Written in place of 25059 when the interval given is negative.
inline constexpr Line kSessionTimeoutIntervalCannotSetNegative{
    25060, 4, "Session timeout interval cannot be set to a negative value"};
// "(ms)": the timeout that follows is in milliseconds, as it is for 25062.
inline constexpr Line kAnalyticsQueuesDidNotDrainBefore{
    25061, 4, "Analytics queues did not drain before termination. Timeout (ms)"};
inline constexpr Line kWaitingForUploadBeforeTermination{
    25062, 6, "Waiting for the answer to the upload in flight before termination. Timeout (ms)"};
// "Facade blocks, worker blocks": two counts follow, the work left on the facade's queues and on
// the worker's, each counted without the drain's own markers, as FacadeState keeps them.
inline constexpr Line kWorkLeftAtTermination{
    25070, 4, "Termination bound passed with work left; it is lost. Facade blocks, worker blocks"};

// Its text is the consent settings' description, written whole at the call.
inline constexpr Line kConsentSettingsDescription{25055, 8, ""};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kReceivedSetEnabledNotificationWithoutNSNumber,
                                            &kUserIDNSString,
                                            &kUnableSetUserPropertyOriginInvalid,
                                            &kAnalyticsUserPropertiesCallbackCannotNil,
                                            &kCannotQueryAnalyticsUserProperties,
                                            &kCannotQueryPublicUserPropertiesWhen,
                                            &kCannotQueryAnalyticsMaxUserProperties,
                                            &kCannotQueryAnalyticsMaxUserProperties2,
                                            &kCannotQueryAnalyticsMaxUserProperties3,
                                            &kAttemptedAdditionNilLogEventListener,
                                            &kAttemptedRemovalNilLogEvent,
                                            &kAttemptedRemovalNilLogEventListener,
                                            &kAttemptedRemovalLogEventListenerInvalid,
                                            &kTGKManagerClassDoesnTDefineInitializeSharedInstance,
                                            &kAnalyticsRequiresLumenAppIDLumenService,
                                            &kAdEventIDStringNotNumber,
                                            &kDeferringHaloEventDataCollection,
                                            &kDeferringLumenAnalyticsHaloEventData,
                                            &kDetectedOlderVersionLumenAnalyticsHalo,
                                            &kInvalidMonitorTagNonEmptyString,
                                            &kPersonalizedAdsPropertyChangedWhileAnalytics,
                                            &kInvalidSafelistedEventParameterTypeArray,
                                            &kInvalidEventNameSafelisting,
                                            &kAppDelegateProxyDisabled,
                                            &kFailedResetAnalyticsData,
                                            &kFailedGetInstallationID,
                                            &kCannotGenerateNewAppInstanceID,
                                            &kDiscardingEmptyConsentSettings,
                                            &kValidConsentValuesGrantedDenied,
                                            &kIgnoringLowerPriorityConsentSettings,
                                            &kAnalyticsDisabled,
                                            &kAnalyticsSessionIDCompletionCannotNil,
                                            &kSessionTimeoutIntervalSet,
                                            &kSessionTimeoutIntervalCannotSetNegative,
                                            &kAnalyticsQueuesDidNotDrainBefore,
                                            &kWaitingForUploadBeforeTermination,
                                            &kWorkLeftAtTermination,
                                            &kConsentSettingsDescription};

}  // namespace kit::measurement::facade_lines
