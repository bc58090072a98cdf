/*
 * Declares the fixed log lines of the ad exposure, screen view, session and Search Ad reporters,
 * each a Line built from a number, a second small number and its message text, and gathers a
 * pointer to every one of them in kAllLines. Being inline constexpr, each constant has a single
 * definition shared by every file that includes the header, and its fields are fixed at compile
 * time. The numbers fall in four ranges: 1000s for ad and ad unit exposure, 31000s for screens,
 * 33000s for sessions and 32000s for Search Ad. kAllLines is written out by hand in declaration
 * order, so a new constant reaches that check only once it is added there as well.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of the screen, session and ad exposure reporters.
namespace kit::measurement::reporter_lines {

using log_lines::Line;
using log_lines::log;

// The begin and end lines (1000 and 1003) differ only in the call they name, so their numbers are
// what tells the two empty-ID cases apart.
inline constexpr Line kIgnoringCallBeginAdUnitExposure{
    1000, 5, "Ignoring call to begin ad unit exposure. Received empty ad unit ID"};
// The text ends on "with ID" and holds no ID; the constant carries only this fixed wording.
inline constexpr Line kReachedLimitAdUnitsIgnoringAd{1002, 5, "Reached limit on ad units. Ignoring ad unit with ID"};
inline constexpr Line kIgnoringCallEndAdUnitExposure{
    1003, 5, "Ignoring call to end ad unit exposure. Received empty ad unit ID"};
// Same wording pattern as 1002: the ID the text refers to is not part of the constant.
inline constexpr Line kUnknownAdUnitIgnoringAdUnit{1004, 5, "Unknown ad unit. Ignoring ad unit with ID"};
inline constexpr Line kAdExposureNotLogged{1005, 5, "Ad exposure not logged. Reporting is disabled."};
// The second value here is 8, not the 5 of most lines around it; the other "less than 1 sec" line
// and both "App is not active" lines of this group take 8 as well.
inline constexpr Line kAdExposureNotLoggedExposureTime{1006, 8,
                                                       "Ad exposure not logged. Exposure time was less than 1 sec"};
inline constexpr Line kAdUnitExposureNotLogged{1007, 5, "Ad unit exposure not logged. Reporting is disabled."};
// Shares its cause with 1003, an empty ad unit ID, but reports a dropped exposure rather than an
// ignored call.
inline constexpr Line kAdUnitExposureNotLoggedReceived{1008, 5,
                                                       "Ad unit exposure not logged. Received empty ad unit ID"};
inline constexpr Line kAdUnitExposureNotLoggedExposure{
    1009, 8, "Ad unit exposure not logged. Exposure time was less than 1 sec"};
inline constexpr Line kAdExposureNotLoggedAppNot{1010, 8, "Ad exposure not logged. App is not active."};
inline constexpr Line kAdUnitExposureNotLoggedApp{1011, 8, "Ad unit exposure not logged. App is not active."};
// The selector-style name setScreenName:screenClass: is part of the text as written.
inline constexpr Line kIgnoringCallSetScreenNameScreenClass{
    31000, 3, "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled."};
inline constexpr Line kScreenViewEventNotLoggedScreen{31012, 1,
                                                      "Screen view event not logged. Screen parameters were empty"};
// 31013 and 31026 both concern an inactive app, with second values 7 and 3.
inline constexpr Line kScreenViewEventNotLogged{31013, 7, "Screen view event not logged. App is not active."};
inline constexpr Line kScreenClassNameEmpty{31014, 3, "Screen class name is empty"};
// The text ends on "Error code" without a code of its own.
inline constexpr Line kScreenClassNameInvalid{31015, 3, "Screen class name is invalid. Error code"};
inline constexpr Line kCannotLogScreenViewEventWhen{31026, 3,
                                                    "Cannot log screen view event when the app is not active"};
inline constexpr Line kReceivedInvalidNameScreen{31027, 3, "Received invalid name for screen"};
inline constexpr Line kReceivedInvalidClassScreen{31028, 3, "Received invalid class for screen"};
// Unlike the other screen lines, this one records a view being logged rather than a refusal.
inline constexpr Line kLoggingScreenViewScreenNameScreen{31029, 7,
                                                         "Logging screen view with screen name and screen class"};
// Both 33001 and 33004 name 0.0 as the value that replaces a negative input.
inline constexpr Line kReceivedNegativeTimeoutSessionDurationSetting{
    33001, 3, "Received negative timeout session duration. Setting to 0.0 instead."};
inline constexpr Line kIncurredEngagementTimeNegativeSetting0{
    33004, 4, "Incurred engagement time is negative. Setting to 0.0 instead"};
// 33005 and 33006 share the "Application is not active" reason, one for the session start event
// and one for the user engagement event.
inline constexpr Line kSessionStartEventNotLogged{33005, 7,
                                                  "Session start event not logged. Application is not active"};
inline constexpr Line kUserEngagementEventNotLogged{33006, 7,
                                                    "User engagement event not logged. Application is not active"};

// The two init lines, 32000 and 32001, name the queue and the persisted config as required inputs;
// both take second value 2, which no other line here uses.
inline constexpr Line kSearchAdNoQueue{32000, 2, "Cannot init Search Ad reporter. Queue must be provided"};
inline constexpr Line kSearchAdNoPersistedConfig{32001, 2,
                                                 "Cannot init Search Ad reporter. Persisted config must be provided"};
// 32002 is the init-time form and 32004 the scheduling-time form of the same already-reported
// case.
inline constexpr Line kSearchAdAlreadyReportedAtInit{
    32002, 7, "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter."};
inline constexpr Line kSearchAdAlreadyReported{
    32004, 7, "Search Ad report not scheduled. Search Ad campaign attribution was already reported."};
// 32005 and 32013 form a pair: the alarm already scheduled versus already canceled.
inline constexpr Line kSearchAdAlreadyScheduled{32005, 5, "Search Ad Campaign attribution alarm is already scheduled"};
inline constexpr Line kSearchAdScheduling{32006, 7, "Scheduling Search Ad Report timer"};
inline constexpr Line kSearchAdTooManyAttempts{
    32007, 5, "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again."};
inline constexpr Line kSearchAdAlreadyTracked{32008, 5, "Search Ad Campaign is already tracked"};
inline constexpr Line kSearchAdNoClickTimestamp{32009, 5, "Search Ad Campaign does not have click_timestamp."};
inline constexpr Line kSearchAdAlreadyCanceled{32013, 5, "Search Ad Campaign attribution alarm is already canceled"};
// The text names the AdServices framework as what must be linked for this reporter to run.
inline constexpr Line kSearchAdNoTokenSource{
    32014, 7, "AdServices framework is not linked. Search Ad Attribution Reporter is disabled."};
// 32015 and 32018 carry the same text, so in output only their numbers set them apart.
inline constexpr Line kSearchAdRequestFailed{32015, 1, "Cannot send request for Search Ad campaign attribution. Error"};
inline constexpr Line kSearchAdTestData{32016, 7, "Search Ad Reporter returned test data. Will retry next time."};
// Like 32015 and 32018, this text ends on "Error" with no error in it.
inline constexpr Line kSearchAdNotJSON{32017, 1, "Search Ad Reporter failed to parse JSON data. Error"};
inline constexpr Line kSearchAdTokenFailed{32018, 1, "Cannot send request for Search Ad campaign attribution. Error"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kIgnoringCallBeginAdUnitExposure,
                                            &kReachedLimitAdUnitsIgnoringAd,
                                            &kIgnoringCallEndAdUnitExposure,
                                            &kUnknownAdUnitIgnoringAdUnit,
                                            &kAdExposureNotLogged,
                                            &kAdExposureNotLoggedExposureTime,
                                            &kAdUnitExposureNotLogged,
                                            &kAdUnitExposureNotLoggedReceived,
                                            &kAdUnitExposureNotLoggedExposure,
                                            &kAdExposureNotLoggedAppNot,
                                            &kAdUnitExposureNotLoggedApp,
                                            &kIgnoringCallSetScreenNameScreenClass,
                                            &kScreenViewEventNotLoggedScreen,
                                            &kScreenViewEventNotLogged,
                                            &kScreenClassNameEmpty,
                                            &kScreenClassNameInvalid,
                                            &kCannotLogScreenViewEventWhen,
                                            &kReceivedInvalidNameScreen,
                                            &kReceivedInvalidClassScreen,
                                            &kLoggingScreenViewScreenNameScreen,
                                            &kReceivedNegativeTimeoutSessionDurationSetting,
                                            &kIncurredEngagementTimeNegativeSetting0,
                                            &kSessionStartEventNotLogged,
                                            &kUserEngagementEventNotLogged,
                                            &kSearchAdNoQueue,
                                            &kSearchAdNoPersistedConfig,
                                            &kSearchAdAlreadyReportedAtInit,
                                            &kSearchAdAlreadyReported,
                                            &kSearchAdAlreadyScheduled,
                                            &kSearchAdScheduling,
                                            &kSearchAdTooManyAttempts,
                                            &kSearchAdAlreadyTracked,
                                            &kSearchAdNoClickTimestamp,
                                            &kSearchAdAlreadyCanceled,
                                            &kSearchAdNoTokenSource,
                                            &kSearchAdRequestFailed,
                                            &kSearchAdTestData,
                                            &kSearchAdNotJSON,
                                            &kSearchAdTokenFailed};

}  // namespace kit::measurement::reporter_lines
