/*
 * Defines each log line that audience evaluation can emit: saving and bundling audiences and their
 * stored filter results, and matching events and user properties against number, string and
 * regular-expression filters. Each line is a compile-time Line holding a numeric code, a second
 * small integer and the message text. The codes fall into ranges that follow the texts: 6000s for
 * storing, querying and bundling audiences and results; 7000s for checking one filter against an
 * event or property; 8000s for number-filter settings; 9000s for string and regular-expression
 * filters; 42000s for sequence timestamps. kAllLines points at all 68 lines, and no two of them
 * share a code.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of audience evaluation and its filters.
namespace kit::measurement::audience_lines {

using log_lines::Line;
using log_lines::log;

// When an event's filters cannot be queried, the event is dropped from evaluation. 6004 is the
// same case for user properties. 6001 and 6003, defined near the end, cover the later read and
// save of that event's results.
inline constexpr Line kUnableQueryEventFiltersEventEvent{
    6000, 1, "Unable to query event filters for event. Event will not be evaluated. Event name, error"};
inline constexpr Line kUnableQueryPropertyFiltersPropertyProperty{
    6004, 1, "Unable to query property filters for property. Property will not be evaluated. Property name, error"};
// This line and 6009 refuse to save audiences because the configuration itself is bad. The lines
// from 6010 to 6018, except 6016, refuse to save because a storage step failed, and each code
// names that step.
inline constexpr Line kConfigurationContainsTooManyAudiencesAudiences{
    6008, 2, "Configuration contains too many audiences. Audiences will not be saved. Audience count"};
inline constexpr Line kAudienceDefinitionInvalidAudienceNotSaved{
    6009, 2, "Audience definition is invalid. Audience will not be saved. Audience, error"};
// 6010 and 6011 differ only in which filter kind could not be deleted: event filters or user
// property filters. 6012 and 6013 split the save step the same way.
inline constexpr Line kUnableDeleteExistingAudienceEventFilters{
    6010, 1, "Unable to delete existing Audience event filters. Audiences will not be saved. Error"};
inline constexpr Line kUnableDeleteExistingAudienceUserProperty{
    6011, 1, "Unable to delete existing Audience user property filters. Audiences will not be saved. Error"};
inline constexpr Line kUnableSaveAudienceEventFiltersAudiences{
    6012, 1, "Unable to save Audience event filters. Audiences will not be saved. Error"};
inline constexpr Line kUnableSaveAudienceUserPropertyFilters{
    6013, 1, "Unable to save Audience user property filters. Audiences will not be saved. Error"};
inline constexpr Line kUnableQueryAudienceFilterResultsAudiences{
    6015, 1, "Unable to query Audience filter results. Audiences will not be saved. Error"};
// Unlike its neighbours, 6016 does not refuse to save. Its text reports a clean-up of results for
// deleted audiences, and it closes by naming the count found and the maximum allowed.
inline constexpr Line kTooManyAudienceFilterResultsDeleting{
    6016, 3,
    "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result count, max filter "
    "result count"};
// Code 6014 is not used in this file, so the save-path run skips from 6013 to 6015.
inline constexpr Line kUnableQueryCurrentAudienceIDsAudiences{
    6017, 1, "Unable to query current Audience IDs. Audiences will not be saved. Error"};
inline constexpr Line kUnableDeleteStaleAudienceFilterResults{
    6018, 1, "Unable to delete stale Audience filter results. Audiences will not be saved. Error"};
// Its opening sentence is the same as 6015's, but the outcome is different: results are not
// bundled, rather than audiences not saved. Only the code tells the two apart in a log.
inline constexpr Line kUnableQueryAudienceFilterResultsAudience{
    6019, 1, "Unable to query Audience filter results. Audience results will not be bundled. Error"};
inline constexpr Line kCurrentResultDataNilAudienceResult{
    6020, 2, "Current result data is nil. Audience result will not be bundled. Audience ID"};
// This line is kept apart from 6020. It covers a result that exists but whose status is 0, while
// 6020 covers a result with no data at all. Both report only the audience ID.
inline constexpr Line kCurrentResultStatus0AudienceResult{
    6021, 2, "Current result status is 0. Audience result will not be bundled. Audience ID"};
// Its text starts the same way as 6003's, which appears further down. Here the failed save stops
// bundling, while in 6003 it stops the event from being evaluated.
inline constexpr Line kUnableSaveUpdatedAudienceFilterResults{
    6022, 1, "Unable to save updated Audience filter results. Audience results will not be bundled. Error"};
// This line covers a result that is present but lacks its status or its results array. Unlike 6020
// and 6021, its text also names the result data.
inline constexpr Line kAudienceFilterResultNonNilMissing{
    6023, 2,
    "Audience filter result is non-nil and is missing status or results array. Audience result will not be bundled. "
    "Audience ID, result data"};
// Unlike the lines around it, this text states no consequence and names no reported values. In
// that it matches 42000 and 42001.
inline constexpr Line kCandidateEvaluationTimestampEarlierThanCached{
    6037, 5, "Candidate evaluation timestamp is earlier than cached evaluation timestamp"};
// Codes 6024 to 6034 and 6038 are not used in this file. 6035 and 6036 are defined near the end,
// beside the other per-audience result lines.
inline constexpr Line kCouldNotConvertUserPropertyNano{6039, 2, "Could not convert user property from nano format."};
// 6040 to 6043 all share one consequence: session-scoped results are not cleared. Each code names
// the step that failed: querying filters, querying results, deleting, or updating.
inline constexpr Line kUnableQueryAllSessionScopedFilters{
    6040, 1, "Unable to query all session scoped filters. Session scoped results will not be cleared. Error"};
inline constexpr Line kUnableQueryAllFilterResultsSession{
    6041, 1, "Unable to query all filter results. Session scoped results will not be cleared. Error"};
inline constexpr Line kUnableDeleteFilterResultsSessionScoped{
    6042, 1, "Unable to delete filter results. Session scoped results will not be cleared. Error"};
inline constexpr Line kUnableUpdateFilterResultsSessionScoped{
    6043, 2, "Unable to update filter results. Session scoped results will not be cleared. Error"};
// Every 7000s text contains "Audience filter will not be evaluated", so the code is what names the
// cause. A few texts, such as 7001, 7010 and 7015, go on to name the values involved.
inline constexpr Line kFilterNeitherNumberNorStringFilter{
    7000, 1, "Filter has neither a number nor string filter. Audience filter will not be evaluated"};
// 7001 and 7002 separate two ways a value can fail to become a number: a string that is not
// numeric, and a value outside the double range.
inline constexpr Line kStringValueNotNumericValueAudience{
    7001, 3, "String value is not a numeric value. Audience filter will not be evaluated. Value, filter"};
inline constexpr Line kValueNotWithinDoubleRangeAudience{
    7002, 3, "Value is not within double range. Audience filter will not be evaluated"};
inline constexpr Line kValueNotStringAudienceFilterNot{7003, 3,
                                                       "Value is not a string. Audience filter will not be evaluated"};
// Codes 7004, 7011 and 7012 are not used in this file.
inline constexpr Line kEventNameNilAudienceFilterNot{7005, 1,
                                                     "Event name is nil. Audience filter will not be evaluated"};
inline constexpr Line kEventFilterNameDoesNotMatch{
    7006, 1, "Event filter name does not match event name. Audience filter will not be evaluated"};
inline constexpr Line kEventAggregatesNameDoesNotMatch{
    7007, 1, "Event aggregates name does not match event name. Audience filter will not be evaluated"};
inline constexpr Line kEventFilterDoesNotParameterName{
    7008, 1, "Event filter does not have parameter name. Audience filter will not be evaluated"};
// 7009 covers a parameter the filter needs that is missing from the event. 7010 covers a parameter
// that is present as a string when the filter has no string filter, and only 7010's text names the
// event, its params and the filter.
inline constexpr Line kEventDoesNotParameterRequiredFilter{
    7009, 3, "Event does not have parameter required by filter. Audience filter will not be evaluated"};
inline constexpr Line kEventParamStringFilterDoesNot{
    7010, 3,
    "Event param is a string and the filter does not have a string filter. Audience filter will not be evaluated. "
    "Event name, event params, filter"};
// 7013 to 7015 are the user-property counterparts of the event checks above: a name mismatch, a
// filter with nothing to apply, and an unknown property type.
inline constexpr Line kUserPropertyNameDoesNotMatch{
    7013, 1, "User property name does not match property filter name. Audience filter will not be evaluated"};
inline constexpr Line kPropertyFilterDoesNotFilterAudience{
    7014, 1, "Property filter does not have filter. Audience filter will not be evaluated"};
inline constexpr Line kUnknownUserPropertyTypeAudienceFilter{
    7015, 1, "Unknown user property type. Audience filter will not be evaluated. Property Name"};
// The 8000s codes are split across the file. 8001, 8002, 8004 and 8005 are defined near the end,
// and 8000, 8013 and 8014 are not used, so check both places before picking a new code.
inline constexpr Line kNumberFilterDoesNotBothMin{8003, 1,
                                                  "Number filter does not have both min and max comparison values"};
// 8006, 8007 and 8011 are three separate comparison-type lines: none given, unknown, and real
// unknown. They share no code even though their texts are close.
inline constexpr Line kNumberFilterNoComparisonType{8006, 1, "Number filter has no comparison type"};
inline constexpr Line kNumberFilterUnknownComparisonType{8007, 1, "Number filter has unknown comparison type"};
// 8008 to 8010 cover the single comparison value, the minimum and the maximum. Their texts close
// by naming the filter.
inline constexpr Line kNumericFilterDoesNotValidComparison{
    8008, 1, "Numeric filter does not have a valid comparison value. Filter"};
inline constexpr Line kNumericFilterDoesNotValidMin{
    8009, 1, "Numeric filter does not have a valid min comparison value. Filter"};
inline constexpr Line kNumericFilterDoesNotValidMax{
    8010, 1, "Numeric filter does not have a valid max comparison value. Filter"};
inline constexpr Line kNumberFilterRealUnknownComparisonType{8011, 1,
                                                             "Number filter has a real unknown comparison type"};
// Only 8012 and 8015 among the number-filter lines state that the audience filter will not be
// evaluated. The rest report the bad setting alone.
inline constexpr Line kNumberFilterInvalidComparisonFilterNot{
    8012, 1, "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated"};
inline constexpr Line kParsedDecimalNumberComparisonValuesNot{
    8015, 1, "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter"};
// 9000 to 9003 cover missing or unknown string-filter settings. 9005 and 9006 are defined after
// 9007 to 9010, so the 9000s are not in numeric order here.
inline constexpr Line kStringFilterNoMatchType{9000, 1, "String filter has no match type"};
inline constexpr Line kStringFilterUnknownMatchType{9001, 1, "String filter has unknown match type"};
inline constexpr Line kStringFilterNoExpression{9002, 1, "String filter has no expression"};
inline constexpr Line kStringFilterNoExpressionList{9003, 1, "String filter has no expression list"};
inline constexpr Line kUnableParseRegularExpression{9004, 1, "Unable to parse regular expression"};
// Unlike the 7000s lines, 9007, 9009 and 9010 state that the filter's existing results stay as
// they are. A cost cut-off or an unanswered helper therefore leaves earlier results in place.
inline constexpr Line kRegularExpressionMatchCutOff{
    9007, 3,
    "Regular expression match cut off for its cost. Audience filter is not evaluated; its results stay as they are. "
    "Filter"};
// When the configuration's compile time is spent, this line still has the filter saved, unchecked,
// and its text defers the check to the filter's first use. That differs from 9004, where the
// expression does not parse.
inline constexpr Line kRegularExpressionNotCompiledCompileTimeSpent{
    9008, 2,
    "Regular expression not compiled: the configuration's time for compiling is spent. Audience filter is saved "
    "unchecked and checked at its first use. Expression"};
// 9009 cuts off a whole pass rather than one filter. Its text names the event or property and the
// filters left, all of which keep their earlier results.
inline constexpr Line kAudiencePassCutOff{
    9009, 3,
    "Audience evaluation cut off for its cost. Audience filters left are not evaluated; their results stay as they "
    "are. Event or user property name, filters left"};
// 9010 reports that the helper could not answer, along with a cause. It defers both the check and
// the match until the helper can answer, leaving results unchanged meanwhile.
inline constexpr Line kRegularExpressionHelperUnanswered{
    9010, 2,
    "Regular expression helper could not answer. Expression will be checked and matched once it can; the filter's "
    "results stay as they are. Cause, filter"};
inline constexpr Line kEvaluationStringNilAudienceFilterNot{
    9005, 1, "Evaluation string is nil. Audience filter will not be evaluated"};
inline constexpr Line kStringFilterInvalidAudienceFilterNot{
    9006, 1, "String filter is invalid. Audience filter will not be evaluated"};
// A timestamp that goes backwards gets its own code for each action: 42000 when a timestamp is
// added, 42001 when one is set.
inline constexpr Line kAddingSequenceTimestampLessThanLast{
    42000, 5, "Adding a sequence timestamp less than the last added timestamp"};
inline constexpr Line kSettingSequenceTimestampLessThanLast{
    42001, 5, "Setting a sequence timestamp less than the last set timestamp"};

// 6001, 6003, 6005 and 6007 pair the event and user-property paths for reading and saving
// per-audience results. Each drops the event or property being evaluated. 6002 and 6006 are not
// used in this file.
inline constexpr Line kEventFilterResultUnreadable{
    6001, 1, "Unable to query filter result for audience. Event will not be evaluated. Event name, error"};
inline constexpr Line kEventFilterResultUnsaved{
    6003, 1, "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error"};
inline constexpr Line kPropertyFilterResultUnreadable{
    6005, 1, "Unable to query filter result for audience. Property will not be evaluated. Property name, error"};
inline constexpr Line kPropertyFilterResultUnsaved{
    6007, 1,
    "Unable to save updated Audience filter results. User property will not be evaluated. User property name, error"};
// 6035 and 6036 cover stored filters that are empty or unreadable. Their texts list the event or
// property name, the filter ID, the audience ID and dynamic.
inline constexpr Line kEventFilterCorrupt{6035, 1,
                                          "Event filter contains no data or corrupt data. Event will not be evaluated. "
                                          "Event name, filter ID, audience ID, dynamic"};
inline constexpr Line kPropertyFilterCorrupt{
    6036, 1,
    "User property filter contains no data or corrupt data. User property will not be evaluated. User property "
    "name, filter ID, audience ID, dynamic"};
// These fill the gaps in the 8000s run above. A new line must also be appended to kAllLines, or
// the cross-table check will not see it.
inline constexpr Line kNumberFilterNoComparisonValue{8001, 1, "Number filter has no comparison value"};
inline constexpr Line kNumberFilterComparisonValueNotNumber{8002, 1, "Number filter comparison value is not a number"};
inline constexpr Line kNumberFilterMinNotNumber{8004, 1, "Number filter min comparison value is not a number"};
inline constexpr Line kNumberFilterMaxNotNumber{8005, 1, "Number filter max comparison value is not a number"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kUnableQueryEventFiltersEventEvent,
                                            &kUnableQueryPropertyFiltersPropertyProperty,
                                            &kConfigurationContainsTooManyAudiencesAudiences,
                                            &kAudienceDefinitionInvalidAudienceNotSaved,
                                            &kUnableDeleteExistingAudienceEventFilters,
                                            &kUnableDeleteExistingAudienceUserProperty,
                                            &kUnableSaveAudienceEventFiltersAudiences,
                                            &kUnableSaveAudienceUserPropertyFilters,
                                            &kUnableQueryAudienceFilterResultsAudiences,
                                            &kTooManyAudienceFilterResultsDeleting,
                                            &kUnableQueryCurrentAudienceIDsAudiences,
                                            &kUnableDeleteStaleAudienceFilterResults,
                                            &kUnableQueryAudienceFilterResultsAudience,
                                            &kCurrentResultDataNilAudienceResult,
                                            &kCurrentResultStatus0AudienceResult,
                                            &kUnableSaveUpdatedAudienceFilterResults,
                                            &kAudienceFilterResultNonNilMissing,
                                            &kCandidateEvaluationTimestampEarlierThanCached,
                                            &kCouldNotConvertUserPropertyNano,
                                            &kUnableQueryAllSessionScopedFilters,
                                            &kUnableQueryAllFilterResultsSession,
                                            &kUnableDeleteFilterResultsSessionScoped,
                                            &kUnableUpdateFilterResultsSessionScoped,
                                            &kFilterNeitherNumberNorStringFilter,
                                            &kStringValueNotNumericValueAudience,
                                            &kValueNotWithinDoubleRangeAudience,
                                            &kValueNotStringAudienceFilterNot,
                                            &kEventNameNilAudienceFilterNot,
                                            &kEventFilterNameDoesNotMatch,
                                            &kEventAggregatesNameDoesNotMatch,
                                            &kEventFilterDoesNotParameterName,
                                            &kEventDoesNotParameterRequiredFilter,
                                            &kEventParamStringFilterDoesNot,
                                            &kUserPropertyNameDoesNotMatch,
                                            &kPropertyFilterDoesNotFilterAudience,
                                            &kUnknownUserPropertyTypeAudienceFilter,
                                            &kNumberFilterDoesNotBothMin,
                                            &kNumberFilterNoComparisonType,
                                            &kNumberFilterUnknownComparisonType,
                                            &kNumericFilterDoesNotValidComparison,
                                            &kNumericFilterDoesNotValidMin,
                                            &kNumericFilterDoesNotValidMax,
                                            &kNumberFilterRealUnknownComparisonType,
                                            &kNumberFilterInvalidComparisonFilterNot,
                                            &kParsedDecimalNumberComparisonValuesNot,
                                            &kStringFilterNoMatchType,
                                            &kStringFilterUnknownMatchType,
                                            &kStringFilterNoExpression,
                                            &kStringFilterNoExpressionList,
                                            &kUnableParseRegularExpression,
                                            &kRegularExpressionMatchCutOff,
                                            &kRegularExpressionHelperUnanswered,
                                            &kRegularExpressionNotCompiledCompileTimeSpent,
                                            &kAudiencePassCutOff,
                                            &kEvaluationStringNilAudienceFilterNot,
                                            &kStringFilterInvalidAudienceFilterNot,
                                            &kAddingSequenceTimestampLessThanLast,
                                            &kSettingSequenceTimestampLessThanLast,
                                            &kEventFilterResultUnreadable,
                                            &kEventFilterResultUnsaved,
                                            &kPropertyFilterResultUnreadable,
                                            &kPropertyFilterResultUnsaved,
                                            &kEventFilterCorrupt,
                                            &kPropertyFilterCorrupt,
                                            &kNumberFilterNoComparisonValue,
                                            &kNumberFilterComparisonValueNotNumber,
                                            &kNumberFilterMinNotNumber,
                                            &kNumberFilterMaxNotNumber};

}  // namespace kit::measurement::audience_lines
