#pragma once

#include "kit/measurement/support/LogLines.h"

// The log lines of the measurement database and its store.
namespace kit::measurement::storage_lines {

using log_lines::Line;
using log_lines::log;

// 4000 reports a negative last bundle index when the metadata object is made. 4001 and 4002 report
// the two indexes overflowing: the bundle index wraps around, and the delivery index is reset to
// 0.
inline constexpr Line kFailedCreateAppMetadataObjectReceived{
    4000, 2, "Failed to create app metadata object. Received negative last bundle index."};
inline constexpr Line kBundleIndexOverflow{4001, 5, "Bundle index overflow. Bundle index wraparound."};
inline constexpr Line kDeliveryIndexOverflowDeliveryIndexReset{4002, 5,
                                                               "Delivery index overflow. Delivery index reset to 0."};
// 12003 follows a failed validation, the case 12002 reports. In these texts the %@ holds the
// error.
inline constexpr Line kFailedCreateValidateRequiredDatabaseTables{
    12002, 1, "Failed to create or validate required database tables (%@)"};
inline constexpr Line kFailedDeleteOldDatabaseFileAfter{
    12003, 4, "Failed to delete old database file after failed validation. Error (%@)"};
inline constexpr Line kFailedInitializeAppMetadataTable{12004, 1, "Failed to initialize App Metadata table (%@)"};
inline constexpr Line kFailedQueryAppMetadata{12005, 1, "Failed to query app metadata"};
inline constexpr Line kUnableUpdateAppMetadata{12006, 1, "Unable to update the app metadata. Error"};
inline constexpr Line kStoringBundleOutsideMaxUploadingTime{12016, 4,
                                                            "Storing bundle outside of the max uploading time span"};
// 12018 reports each bundle saved, with its size in bytes, at a level above every other line here.
inline constexpr Line kSavingBundle{12018, 7, "Saving bundle. size (bytes)"};
inline constexpr Line kFailedEnsureTable{12047, 1, "Failed to ensure table. Table, error"};
inline constexpr Line kNumberUploadRetriesExceedsLimit{
    12054, 1, "The number of upload retries exceeds the limit. Will remain unchanged."};
inline constexpr Line kTransactionFailed{12056, 1, "Transaction failed. %@"};
inline constexpr Line kFailedEnsureEventSnapshotTable{12058, 4, "Failed to ensure event snapshot table"};
// 12059 to 12064 report stored data that a read will not take: rows that do not decode, a bundle
// with more events than a bundle may hold, and values larger than their size or column allows.
// Each text ends with the names of what it reports.
inline constexpr Line kRawEventsCouldNotDecoded{12059, 3, "Raw events could not be decoded. Count"};
inline constexpr Line kQueuedBundlesCouldNotDecoded{12060, 3, "Queued bundles could not be decoded. Count"};
inline constexpr Line kQueuedBundleHoldsTooManyEvents{
    12061, 3, "Queued bundle holds more events than a bundle may. Events, maximum"};
inline constexpr Line kRawEventTooCostlyToRead{
    12062, 3, "Raw event would take more to read than its size allows. Name, stored bytes, bytes"};
inline constexpr Line kRawEventMetadataTooLargeToRead{
    12063, 3, "Raw event metadata is larger than a bundle may be. Fingerprint, stored bytes"};
inline constexpr Line kStoredValueLargerThanColumnHolds{
    12064, 3, "Stored value is larger than its column may hold. Table.column, row, stored bytes"};
// 12080 to 12083 concern an operation's memory budget. 12080 and 12083 refuse the operation, for
// one row alone or for its database work. 12081 only stops reading and leaves the next row for
// later. 12082 is a single row the store cannot read at all.
inline constexpr Line kOperationRefusedForMemory{
    12080, 3, "Operation refused: a row it read passed its memory budget alone. Operation, budget bytes, rows read"};
inline constexpr Line kReadStoppedAtOperationMemory{
    12081, 3,
    "Stopped reading at the operation's memory budget; the next row waits. Operation, budget bytes, rows read"};
inline constexpr Line kRowTooLargeToRead{
    12082, 3, "Row could not be read: a value is longer than the store reads. Table, row, sqlite code"};
// 12090 keeps the file: an integrity check that stops at an over-long value is not taken as
// damage.
inline constexpr Line kIntegrityCheckStoppedAtLongValue{
    12090, 3, "Integrity check stopped at a value longer than the store reads; the file is kept. Error"};
inline constexpr Line kDatabaseWorkPastOperationMemory{
    12083, 3,
    "Operation refused: its database work passed its memory budget. Operation, budget bytes, database operation"};
inline constexpr Line kFailedGetColumnName{34003, 4, "Failed to get column name"};
inline constexpr Line kValueNilColumn{34004, 4, "Value is nil for column"};
inline constexpr Line kDatabaseContainsRecordsWereAllFiltered{34005, 4,
                                                              "Database contains records that were all filtered out"};
inline constexpr Line kFailedExcludeDatabaseFileBackup{34017, 4, "Failed to exclude database file from backup"};
inline constexpr Line kFailedCloseDatabase{34018, 1, "Failed to close database. Got error code"};
inline constexpr Line kFailedDeleteDatabase{34019, 1, "Failed to delete database. Error"};
// 34021 differs from 34020 only in its "(update)" suffix, so an update's unexpected value can be
// told from others.
inline constexpr Line kRecordValueUnexpectedType{34020, 4, "Record has value of unexpected type"};
inline constexpr Line kRecordValueUnexpectedTypeUpdate{34021, 4, "Record has value of unexpected type (update)"};
// 34022 to 34025 concern schema objects the store did not create: dropping one, failing to drop
// one, rebuilding such a table without constraints while keeping its rows, and giving a kept index
// another name when such a table holds its name.
inline constexpr Line kDroppedSchemaObjectNotCreated{34022, 4,
                                                     "Dropped a schema object the store did not create. Type, name"};
inline constexpr Line kFailedDropSchemaObject{
    34023, 1, "Failed to drop a schema object the store did not create. Type, name, error"};
inline constexpr Line kRebuiltTableWithoutConstraintsNotCreated{
    34024, 4, "Rebuilt a table without constraints the store did not create; its rows are kept. Table"};
inline constexpr Line kTableHoldsIndexName{
    34025, 4,
    "A table the store did not create holds the name of an index the store keeps; the index takes "
    "another name. Table, index"};
// 34040 and 34041 both roll a rebuild back and keep the rows as stored. They differ in cause (the
// quit or a failure), in level (4 against 3) and in what follows: the next opening rebuilds anew
// or tries again.
inline constexpr Line kRebuildStoppedByQuit{
    34040, 4,
    "Rebuilding a table stopped by the quit and rolled back, its rows kept as stored; the next opening rebuilds it "
    "anew. Table"};
inline constexpr Line kRebuildFailedAndRolledBack{
    34041, 3,
    "Rebuilding a table failed and rolled back, its rows kept as stored; the next opening tries again. Table, error"};
// A quit during the check at opening leaves the file unjudged, so the next opening checks it
// again.
inline constexpr Line kIntegrityCheckStoppedByQuit{
    34042, 4, "Integrity check at opening stopped by the quit; the next opening checks the file again"};
// 34043 deletes the file and makes it anew with its rows lost. 34044, by contrast, keeps the file
// when its rows contradict the check's findings.
inline constexpr Line kDeletingDamagedDatabase{
    34043, 1, "Deleting the database file, damaged or no database, and making it anew; its rows are lost. Error"};
inline constexpr Line kIntegrityFindingsContradictedByRows{
    34044, 4, "Integrity check reported what the rows contradict; the file is kept. First finding, findings"};
// 34045's text lists the table, the name it is set aside as, and the rows left aside, where "none"
// means the table was dropped instead.
inline constexpr Line kSetTableAside{
    34045, 3,
    "A table the store cannot use as it stands is set aside, and ours made anew with every row it accepts. Table, set "
    "aside as, rows left aside (none: dropped), error"};

// Both rollback lines are logged at 1. 34009 marks a rollback attempted after an exception, and
// 34011 marks any other.
inline constexpr Line kFailedRollbackTransactionAfterException{34009, 1,
                                                               "Failed to rollback transaction after exception"};
inline constexpr Line kFailedRollbackTransaction{34011, 1, "Failed to rollback transaction"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kFailedCreateAppMetadataObjectReceived,
                                            &kBundleIndexOverflow,
                                            &kDeliveryIndexOverflowDeliveryIndexReset,
                                            &kFailedCreateValidateRequiredDatabaseTables,
                                            &kFailedDeleteOldDatabaseFileAfter,
                                            &kFailedInitializeAppMetadataTable,
                                            &kFailedQueryAppMetadata,
                                            &kUnableUpdateAppMetadata,
                                            &kStoringBundleOutsideMaxUploadingTime,
                                            &kSavingBundle,
                                            &kFailedEnsureTable,
                                            &kNumberUploadRetriesExceedsLimit,
                                            &kTransactionFailed,
                                            &kFailedEnsureEventSnapshotTable,
                                            &kRawEventsCouldNotDecoded,
                                            &kQueuedBundlesCouldNotDecoded,
                                            &kQueuedBundleHoldsTooManyEvents,
                                            &kRawEventTooCostlyToRead,
                                            &kRawEventMetadataTooLargeToRead,
                                            &kStoredValueLargerThanColumnHolds,
                                            &kOperationRefusedForMemory,
                                            &kReadStoppedAtOperationMemory,
                                            &kRowTooLargeToRead,
                                            &kIntegrityCheckStoppedAtLongValue,
                                            &kDatabaseWorkPastOperationMemory,
                                            &kFailedGetColumnName,
                                            &kValueNilColumn,
                                            &kDatabaseContainsRecordsWereAllFiltered,
                                            &kFailedExcludeDatabaseFileBackup,
                                            &kFailedCloseDatabase,
                                            &kFailedDeleteDatabase,
                                            &kRecordValueUnexpectedType,
                                            &kRecordValueUnexpectedTypeUpdate,
                                            &kDroppedSchemaObjectNotCreated,
                                            &kFailedDropSchemaObject,
                                            &kRebuiltTableWithoutConstraintsNotCreated,
                                            &kTableHoldsIndexName,
                                            &kRebuildStoppedByQuit,
                                            &kRebuildFailedAndRolledBack,
                                            &kIntegrityCheckStoppedByQuit,
                                            &kDeletingDamagedDatabase,
                                            &kIntegrityFindingsContradictedByRows,
                                            &kSetTableAside,
                                            &kFailedRollbackTransactionAfterException,
                                            &kFailedRollbackTransaction};

}  // namespace kit::measurement::storage_lines
