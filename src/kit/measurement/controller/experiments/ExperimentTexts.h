/*
 * Holds the experiment component's log lines and error texts as constexpr data. Each Line carries
 * a numeric code, a level and a text, and the codes are grouped by component: 800000s for the
 * manager, 810000s for the store, 820000s for the task manager, 830000s for the client, and 840000
 * up to 880000 for snapshots, properties and experiments. Most Lines go straight to log_lines::log
 * with extra values, which the text's trailing list (such as "Table, error") names in the order
 * callers pass them. Texts holding %@ are first filled by platform::formatMessage and rebuilt as a
 * new Line with the same code and level. runLogged turns a throw from queued work into one log
 * entry, and kAllLines gathers the Lines so they can be checked across tables.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

#include <cstdint>
#include <string_view>

// The experiment component's log lines and error texts, in one table.
namespace kit::measurement::experiment_text {

using log_lines::Line;
using log_lines::log;

// Runs `block`, logging what it throws as `line`: a block that fails never
// ends the experiment queues.
template <typename Block>
void runLogged(const Block& block, const Line& line) {
    // catch (...) also takes exceptions not derived from std::exception, so nothing a block throws
    // escapes runLogged.
    try {
        // block is taken by const reference, so its call operator must be const; a lambda marked
        // mutable will not compile here.
        block();
    } catch (...) {
        // The exception is converted inside the handler, while it is still the one being handled,
        // and is logged with the caller's Line.
        log(line, MSRExceptionFromCurrentException());
    }
}

// Manager.
inline constexpr Line registerNilProperty{800000, 0, "Cannot register client with a nil SDK property"};
// A Line's fields are code, level and text; the database code reads them one by one as .code,
// .level and .text when it rebuilds a formatted Line.
inline constexpr Line registerNoName{800001, 0, "Cannot register experiment client with no SDK name"};
// The text ends in "Flag name, value", the two values the caller passes to log after the Line.
inline constexpr Line registerInvalidFlags{800002, 0,
                                           "Cannot register experiment client invalid flags. Flag name, value"};
// Shares its level value with sdkNotRegistered and noDefaultFlags; all three texts report
// something that is not stopped as a failure.
inline constexpr Line registeredTwice{
    800003, 3, "Registered an SDK that has already registered. Default flags will be overwritten. SDK name"};
// Differs from the three refusals above it, which name a bad argument; this one carries only the
// SDK name after the Line.
inline constexpr Line registerFailed{800004, 1, "Cannot register client. SDK name"};
inline constexpr Line registeredClient{800005, 8, "Registered client"};
inline constexpr Line clientForEmptyName{800007, 0, "Cannot find the client for empty SDK Name"};
inline constexpr Line flagForEmptySDKName{800010, 0, "Cannot retrieve flag value for empty SDK name"};
inline constexpr Line flagForEmptyFlagName{800011, 0, "Cannot retrieve flag value for empty flag name"};
// No trailing list, so it is logged with no extra values.
inline constexpr Line sdkNotRegistered{800012, 3, "SDK is not registered yet"};
inline constexpr Line noDefaultFlags{800013, 3, "Cannot get flag for unregistered SDK. SDK name, flag name"};
inline constexpr Line noDefaultFlag{800014, 8, "No default flag value. SDK name, flag name"};
// By their texts, lookingForActivated, lookingForLaunched and returningDefault trace one order of
// lookup: activated snapshot, then launched flag, then the default value.
inline constexpr Line lookingForActivated{800015, 8,
                                          "Looking for activated flag. SDK name, flag name, activated snapshot"};
inline constexpr Line lookingForLaunched{
    800016, 8, "Cannot find activated flag. Looking for launched flag. SDK name, flag name, launched flag"};
// A Line of this kind is what runLogged takes as its second argument; the paired sync line keeps a
// distinct code so logs tell the two queues apart.
inline constexpr Line asyncQueueException{800017, 1, "Exception on async Experimentation serial queue"};
inline constexpr Line syncQueueException{800018, 1, "Exception on sync Experimentation serial queue"};
inline constexpr Line returningDefault{
    800019, 8, "Cannot find launched flag. Returned the default flag value. SDK name, flag name, default flag"};
inline constexpr Line nothingToNotify{800020, 3, "No pending snapshots to notify the clients"};
inline constexpr Line activateEmptyName{800022, 3, "Cannot activate a pending snapshot for an empty SDK name"};
inline constexpr Line noPendingSnapshot{800023, 3, "No pending snapshot to activate. SDK name"};
inline constexpr Line statusForEmptyName{800024, 0, "Cannot check activated snapshot for empty SDK Name"};
inline constexpr Line resetEmptyName{800025, 0, "Cannot reset to defaults for empty SDK Name"};
inline constexpr Line resetUnregistered{800026, 0, "Cannot reset to defaults for unregistered SDK name"};
inline constexpr Line resetToDefaults{800027, 8, "Reset all experiments to default. SDK name"};
// The last manager Line; its code continues the 800000 range.
inline constexpr Line activated{800028, 8, "Successfully activated a snapshot of SDK"};

// A plain string_view with no code or level, so it serves as an error message rather than
// something passed to log as a Line.
inline constexpr std::string_view activateEmptyNameError = "SDK name cannot be empty";

// Client.
inline constexpr Line clientEmptyFlagName{830002, 0, "Cannot get value for empty flag name"};

// Store.
inline constexpr Line openFailed{810001, 1, "Failed to open database (%@)"};
// MSREDatabase::initializeDatabaseResources fills %@ with its context, so after a failed reset
// this reads "Failed to create or validate required database tables (Reset)".
inline constexpr Line tablesFailed{810002, 1, "Failed to create or validate required database tables (%@)"};
// %@ is filled with the database file's path as a string.
inline constexpr Line deleteAfterValidationFailed{
    810003, 4, "Failed to delete old database file after failed validation. Error (%@)"};
// Logged by ensureAllTables with the table name, then the store's error, matching the "Table,
// error" list.
inline constexpr Line ensureTableFailed{810004, 1, "Failed to ensure table. Table, error"};
// Logged with no values when closeAndDelete cannot remove the file; the store is dropped anyway.
inline constexpr Line deleteDataFailed{810005, 4, "Failed to delete database data"};
// Logged by MSREDatabase::reset after the reopen fails, on top of whatever
// initializeDatabaseResources logged.
inline constexpr Line reinitializeFailed{810006, 1, "Cannot re-initialize the database"};
// %@ receives the transaction error's what() text.
inline constexpr Line transactionFailed{810007, 1, "Transaction failed. %@"};
// A row that does not decode is dropped instead of failing every reader.
inline constexpr Line unreadableRowDeleted{810008, 2, "Deleted a snapshot row that cannot be read. Table, SDK name"};

// Returned as the message of an invalidArgument error when activateSnapshot gets an empty
// optional.
inline constexpr std::string_view nilPendingSnapshotError = "Received nil pending snapshot";
// Used only where an empty SDK name is refused before deleting activated rows.
inline constexpr std::string_view emptySDKNameError = "Received empty SDK Name";

// Task manager.
inline constexpr Line fetching{820001, 8, "Fetching new experiments. Request"};
// The text promises a retry, and its values are a code and an error, in that order.
inline constexpr Line fetchFailed{820002, 1, "Network fetch failed. Will retry later. Code, error"};
inline constexpr Line fetchSucceeded{820003, 8, "Successful fetch. Got network response. Code, data"};
inline constexpr Line staleDeletionFailed{820006, 1, "Cannot delete stale activated snapshots. Error"};
inline constexpr Line autoActivationFailed{820007, 1, "Cannot activate pending snapshots automatically. Error"};
inline constexpr Line startFailed{820008, 2, "Failed to start the task manager"};
inline constexpr Line started{820009, 8, "Successfully start the task manager"};
inline constexpr Line fetchActivatedFailed{820010, 2, "Error in fetching all activated snapshots. Error"};
inline constexpr Line fetchPendingFailed{820011, 2, "Error in fetching all pending snapshots. Error"};
inline constexpr Line fetchLaunchedFailed{820012, 2, "Error in fetching all launched snapshots. Error"};
inline constexpr Line activateEmptySnapshot{820013, 0, "Cannot activate an empty snapshot"};
inline constexpr Line activateSnapshotFailed{820014, 1, "Cannot activate snapshot for SDK Name. Error"};
inline constexpr Line nilResponse{820015, 2, "Cannot create experiment snapshots from nil response"};
inline constexpr Line snapshotFromProtoFailed{820016, 2, "Cannot create a snapshot from the proto"};
// Its level matches the other informational task lines such as fetching and started.
inline constexpr Line fetchAlreadyScheduled{
    820017, 8, "Do not schedule a fetch task. Task already exists. Will be executed in seconds"};
// Same wording as resetEmptyName, but a code in the task range, so the log shows which component
// refused the empty name.
inline constexpr Line resetEmptySDKName{820018, 1, "Cannot reset to defaults for empty SDK name"};
inline constexpr Line resetInDatabaseFailed{820019, 1, "Cannot reset to defaults in the database. SDK Name, error"};
inline constexpr Line upsertEmptyList{820020, 2, "Cannot upsert empty pending snapshot list"};
inline constexpr Line upsertPendingFailed{820021, 1, "Cannot upsert pending snapshots into the database. Error"};
inline constexpr Line upsertFetchedFailed{820022, 1, "Cannot upsert pending snapshots. Error, snapshots"};
// Logged when downloaded experiment data fails to inflate, and is kept apart from emptyData and
// undecodableReply.
inline constexpr Line inflateFailed{820023, 2, "Cannot inflate downloaded experiment data. Error"};
// Its text says no further network attempt is scheduled after this line.
inline constexpr Line tooManyAttempts{820024, 2, "Network attempted too many times. Will not schedule new network."};
inline constexpr Line emptyData{820025, 2, "Cannot create experiment snapshots from empty data"};
inline constexpr Line asyncWorkerException{820026, 1, "Exception on async worker queue"};
// Mirrors asyncWorkerException for the sync worker queue, each under its own code.
inline constexpr Line syncWorkerException{820027, 1, "Exception on sync worker queue"};
// A non-empty reply that does not read as a response is a failed fetch.
inline constexpr Line undecodableReply{820028, 1, "Cannot decode the experiment response. Will retry later"};
// Without an experiment host nothing is fetched.
inline constexpr Line noExperimentHost{820029, 8, "No experiment host. Experiments are not fetched"};

// Snapshots and experiments.
inline constexpr Line snapshotInvalidSDKName{840000, 2, "Cannot create snapshot with an invalid SDK name"};
// Codes jump by component here: 840000s for snapshots, 860000s for SDK properties, 870000s for
// experiments and 880000 for property lists.
inline constexpr Line addFlagEmptyExperimentID{840003, 2, "Cannot add flag into empty experiment ID"};
inline constexpr Line propertyInvalidName{860000, 1, "Cannot init SDK property with invalid name"};
inline constexpr Line emptyDiversionKey{860001, 1, "Diversion key is empty"};
inline constexpr Line experimentWithoutID{870000, 2, "Cannot create an experiment without ID"};
inline constexpr Line addEmptyFlag{870004, 2, "Cannot add empty flag into an experiment. ID"};
inline constexpr Line addNamelessFlag{870006, 2, "Cannot add a flag without name into an experiment. ID"};
inline constexpr Line flagWithoutName{870007, 2, "Cannot retrieve a flag without a flag name"};
// The last Line of the table; a new Line added anywhere above must also be listed in kAllLines, or
// anything walking that array never sees it.
inline constexpr Line addEmptyProperty{880000, 2, "Cannot add an empty SDK property."};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&registerNilProperty,
                                            &registerNoName,
                                            &registerInvalidFlags,
                                            &registeredTwice,
                                            &registerFailed,
                                            &registeredClient,
                                            &clientForEmptyName,
                                            &flagForEmptySDKName,
                                            &flagForEmptyFlagName,
                                            &sdkNotRegistered,
                                            &noDefaultFlags,
                                            &noDefaultFlag,
                                            &lookingForActivated,
                                            &lookingForLaunched,
                                            &asyncQueueException,
                                            &syncQueueException,
                                            &returningDefault,
                                            &nothingToNotify,
                                            &activateEmptyName,
                                            &noPendingSnapshot,
                                            &statusForEmptyName,
                                            &resetEmptyName,
                                            &resetUnregistered,
                                            &resetToDefaults,
                                            &activated,
                                            &clientEmptyFlagName,
                                            &openFailed,
                                            &tablesFailed,
                                            &deleteAfterValidationFailed,
                                            &ensureTableFailed,
                                            &deleteDataFailed,
                                            &reinitializeFailed,
                                            &transactionFailed,
                                            &unreadableRowDeleted,
                                            &fetching,
                                            &fetchFailed,
                                            &fetchSucceeded,
                                            &staleDeletionFailed,
                                            &autoActivationFailed,
                                            &startFailed,
                                            &started,
                                            &fetchActivatedFailed,
                                            &fetchPendingFailed,
                                            &fetchLaunchedFailed,
                                            &activateEmptySnapshot,
                                            &activateSnapshotFailed,
                                            &nilResponse,
                                            &snapshotFromProtoFailed,
                                            &fetchAlreadyScheduled,
                                            &resetEmptySDKName,
                                            &resetInDatabaseFailed,
                                            &upsertEmptyList,
                                            &upsertPendingFailed,
                                            &upsertFetchedFailed,
                                            &inflateFailed,
                                            &tooManyAttempts,
                                            &emptyData,
                                            &asyncWorkerException,
                                            &syncWorkerException,
                                            &undecodableReply,
                                            &noExperimentHost,
                                            &snapshotInvalidSDKName,
                                            &addFlagEmptyExperimentID,
                                            &propertyInvalidName,
                                            &emptyDiversionKey,
                                            &experimentWithoutID,
                                            &addEmptyFlag,
                                            &addNamelessFlag,
                                            &flagWithoutName,
                                            &addEmptyProperty};

}  // namespace kit::measurement::experiment_text
