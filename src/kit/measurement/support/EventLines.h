/*
 * Log lines for events, their parameters and values, and their counters. Each Line constant
 * bundles a number, a level and a message text, and callers log through the `log` brought in from
 * log_lines. The codes fall in the 15000, 16000, 17000, 18000, 28000 and 35000 ranges. kAllLines
 * lists every constant by address, so a line that is defined here but left out of that array
 * escapes the check across tables.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of events, their parameters and values.
namespace kit::measurement::event_lines {

using log_lines::Line;
using log_lines::log;

// Codes 15000 to 15002 concern turning an event proto into an event; their texts end in the label
// of the item concerned.
inline constexpr Line kIgnoringParameterParameterNameNil{15000, 2,
                                                         "Ignoring parameter. Parameter name is nil. Event name"};
inline constexpr Line kCannotCreateEventEventProtoOrigin{
    15001, 2, "Cannot create an event from event proto. Origin parameter is not a string. Event name"};
inline constexpr Line kUnknownEventParameterTypeConvertingEvent{
    15002, 5, "Unknown event parameter type from converting an event proto into MSREvent instance. Event param name"};
// The 16000 lines cover event timestamps and parameter values. 16003 and 16004 are defined further
// down, among the lines that follow the 35000s.
inline constexpr Line kEventCreatedPreviousTimestampAfterCurrent{
    16002, 5, "Event created with previous timestamp after current timestamp"};
inline constexpr Line kInvalidEventParamValue{16005, 2, "Invalid event param value. Event name, param name"};
inline constexpr Line kRealtimeParameterInt64{16006, 2, "Realtime parameter must be an int64. Event name"};
inline constexpr Line kNestedParamsCannotMoreThan1{
    16007, 2, "Nested params cannot have more than 1 level. Event name, param name"};
inline constexpr Line kEventTimestampOutRange{16008, 2, "Event timestamp is out of range"};
// 17000 is about aggregates receiving a negative count. Its neighbours 17001 to 17003 sit at the
// end of the file.
inline constexpr Line kFailedCreateEventAggregatesObject{
    17000, 5, "Failed to create event aggregates object. Received negative count."};
// The 18000 lines cover checks on names, parameters and values given for an event.
inline constexpr Line kCannotCheckEventName{18004, 2, "Cannot check the event name. Name is empty"};
inline constexpr Line kValueParameterDiscardedYouAlsoSupply{
    18014, 3,
    "Value parameter discarded. You must also supply a 3-letter ISO_4217 currency code in the currency parameter."};
inline constexpr Line kEventParameterValueTypeNSStringNSNumber{
    18015, 3, "Event parameter value must be of type NSString, NSNumber or NSArray. Type"};
inline constexpr Line kItemCannotContainCustomParameters{18016, 0, "Item cannot contain custom parameters"};
// The only text here that carries a "%@" placeholder; the others end in a label or a full
// sentence.
inline constexpr Line kTooManyParameters{18017, 1, "Event cannot contain more than %@ parameters"};
// 28000 and 28001 concern raw event data; the second names the row ID it refused.
inline constexpr Line kFailedCreateRawEventData{28000, 4,
                                                "Failed to create raw event data. Received invalid raw event."};
inline constexpr Line kFailedCreateRawEventDataReceived{
    28001, 4, "Failed to create raw event data. Received invalid row ID. Row ID"};
// The 35000 lines concern building a Value from a nil or unsupported input.
inline constexpr Line kCannotCreateValueTypeNilValue{35000, 0, "Cannot create Value type with nil value"};
inline constexpr Line kCannotCreateValueTypeUnsupportedValue{
    35001, 0,
    "Cannot create Value type with unsupported value. The Value has to be NSNumber, NSString or NSArray (if "
    "supported). Value"};

// These five follow the 35000s in the file yet take codes between and beside the earlier groups:
// 16003 and 16004 fill the gap before 16005, and 17001 to 17003 follow 17000. A new code therefore
// has to be checked against the whole file, not only against its end.
inline constexpr Line kReceivedInvalidScreenClass{16003, 3, "Received invalid screen class"};
inline constexpr Line kReceivedInvalidScreenName{16004, 3, "Received invalid screen name"};
// The three overflow lines state in their text that the count is reset to 0.
inline constexpr Line kLifetimeCountOverflow{17001, 5, "Lifetime count overflow. Lifetime count reset to 0."};
inline constexpr Line kBundleCountOverflow{17002, 5, "Bundle count overflow. Bundle count reset to 0."};
inline constexpr Line kSessionCountOverflow{17003, 5, "Session count overflow. Session count reset to 0."};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kIgnoringParameterParameterNameNil,
                                            &kCannotCreateEventEventProtoOrigin,
                                            &kUnknownEventParameterTypeConvertingEvent,
                                            &kEventCreatedPreviousTimestampAfterCurrent,
                                            &kInvalidEventParamValue,
                                            &kRealtimeParameterInt64,
                                            &kNestedParamsCannotMoreThan1,
                                            &kEventTimestampOutRange,
                                            &kFailedCreateEventAggregatesObject,
                                            &kCannotCheckEventName,
                                            &kValueParameterDiscardedYouAlsoSupply,
                                            &kEventParameterValueTypeNSStringNSNumber,
                                            &kItemCannotContainCustomParameters,
                                            &kTooManyParameters,
                                            &kFailedCreateRawEventData,
                                            &kFailedCreateRawEventDataReceived,
                                            &kCannotCreateValueTypeNilValue,
                                            &kCannotCreateValueTypeUnsupportedValue,
                                            &kReceivedInvalidScreenClass,
                                            &kReceivedInvalidScreenName,
                                            &kLifetimeCountOverflow,
                                            &kBundleCountOverflow,
                                            &kSessionCountOverflow};

}  // namespace kit::measurement::event_lines
