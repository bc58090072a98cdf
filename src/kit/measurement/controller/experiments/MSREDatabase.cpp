/*
 * Keeps experiment snapshots in three SQLite tables (pending, activated and launched) through an
 * MSRSqliteStore, and all three share the same columns keyed by SDK name. initWithPath opens the
 * file and makes sure each table exists, returning null on failure; reset deletes the file and
 * repeats that setup. Reads decode each row into an MSRESnapshot and delete rows that do not
 * decode. Activation splits a snapshot's experiments between the launched and activated tables,
 * then clears the SDK's pending rows. Methods that find sqliteStore_ null return an invalidState
 * error or false.
 */
#include "kit/measurement/controller/MSREDatabase.h"

#include "ExperimentTexts.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRSqliteStore.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "platform/MessageFormat.h"

#include <system_error>

namespace kit::measurement {
namespace {

namespace text = experiment_text;
using platform::Expected;
using platform::Value;

// Because sdk_name is the primary key, each table holds at most one row per SDK name.
constexpr std::string_view sdkNameColumn = "sdk_name";
constexpr std::string_view snapshotProtoColumn = "snapshotProto";
constexpr std::string_view timestampColumn = "timestamp";
constexpr std::string_view manuallyActivatedColumn = "manually_activated";
// Reads stop at this many rows in rowid order; rows beyond it are neither returned nor checked.
constexpr int snapshotQueryLimit = 100000;

const MSRColumnInfo& snapshotColumns() {
    // Allocated once and never freed, so the reference stays valid even for calls made during
    // static destruction. manually_activated alone allows null, since upsertSnapshot writes it
    // only when a value is given.
    static const MSRColumnInfo& columns = *new MSRColumnInfo{{std::string(sdkNameColumn), "TEXT NOT NULL PRIMARY KEY"},
                                                             {std::string(snapshotProtoColumn), "BLOB NOT NULL"},
                                                             {std::string(timestampColumn), "REAL NOT NULL"},
                                                             {std::string(manuallyActivatedColumn), "INTEGER"}};
    return columns;
}

// ensureAllTables creates the tables in this order and stops at the first failure.
constexpr std::string_view snapshotTables[] = {kMSREPendingSnapshotTable, kMSREActivatedSnapshotTable,
                                               kMSRELaunchedSnapshotTable};

// Empty when the column is absent; otherwise whatever asDouble yields, which may itself be empty.
std::optional<double> numberOf(const MSRRecord& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end()) {
        return std::nullopt;
    }
    return found->second.asDouble();
}

// The snapshot a row holds, or nothing when it does not read as one.
std::optional<MSRESnapshot> snapshotFromRow(const MSRRecord& row) {
    const auto proto = row.find(snapshotProtoColumn);
    const auto timestamp = numberOf(row, timestampColumn);
    // A row needs its proto stored as data and a numeric timestamp; without either it counts as
    // unreadable and is later deleted.
    if (proto == row.end() || !proto->second.isData() || !timestamp) {
        return std::nullopt;
    }
    auto message = MSRPBSnapshot::initWithBuffer(*proto->second.asData());
    if (!message) {
        return std::nullopt;
    }
    auto snapshot = MSRESnapshot::initWithProtobuf(*message, *timestamp);
    if (!snapshot) {
        return std::nullopt;
    }
    // The flag is set only when the column holds a number, so 1 gives true and 0 gives false,
    // while a null column leaves the snapshot's own default.
    if (const auto manual = row.find(manuallyActivatedColumn); manual != row.end() && manual->second.isNumber()) {
        snapshot->setManuallyActivated(manual->second.asDouble().value_or(0) != 0);
    }
    return snapshot;
}

// Empty when the column is missing or not text; used only to name the row in the deletion log.
std::string sdkNameOf(const MSRRecord& row) {
    const auto found = row.find(sdkNameColumn);
    if (found != row.end() && found->second.isString()) {
        return *found->second.asString();
    }
    return {};
}

}  // namespace

// An empty tag: make_unique can reach the public constructor, but only code that can name Private
// can supply the tag.
struct MSREDatabase::Private {};

// Only stores the path; no store is open until initializeDatabaseResources runs.
MSREDatabase::MSREDatabase(Private, std::filesystem::path path) : path_(std::move(path)) {}

MSREDatabase::~MSREDatabase() = default;

std::unique_ptr<MSREDatabase> MSREDatabase::initWithPath(const std::filesystem::path& path) {
    auto database = std::make_unique<MSREDatabase>(Private{}, path);
    // A failed setup yields null, so callers never hold a database whose store is closed.
    if (!database->initializeDatabaseResources("Init")) {
        return nullptr;
    }
    return database;
}

bool MSREDatabase::initializeDatabaseResources(std::string_view context) {
    std::error_code ignored;
    // Errors are ignored here, so a parent directory that cannot be made shows up as
    // MSRSqliteStore::create failing.
    std::filesystem::create_directories(path_.parent_path(), ignored);
    auto store = MSRSqliteStore::create(path_);
    if (!store) {
        text::log(
            {text::openFailed.code, text::openFailed.level, platform::formatMessage(text::openFailed.text, {context})},
            store.error());
        return false;
    }
    sqliteStore_ = std::move(*store);
    // Logged by the store; the file stays for the next start.
    if (!sqliteStore_->dropSchemaObjectsNotCreated({})) {
        sqliteStore_.reset();
        return false;
    }
    std::optional<platform::Error> failure;
    if (!ensureAllTables(&failure)) {
        text::log({text::tablesFailed.code, text::tablesFailed.level,
                   platform::formatMessage(text::tablesFailed.text, {context})});
        // Only a table no write of ours could use gives the file up (the
        // store sets such a table aside, so it hardly comes); a busy, full or
        // failing disk keeps it and its snapshots for the next start. A
        // damaged file the store's check found is made anew as it opens.
        if (!failure || !failure->is(MSRErrorCode::incompatibleSchema)) {
            // Dropping the store makes every later call see a closed database, while the file is
            // kept.
            sqliteStore_.reset();
            return false;
        }
        if (!sqliteStore_->closeAndDeleteDatabase()) {
            text::log({text::deleteAfterValidationFailed.code, text::deleteAfterValidationFailed.level,
                       platform::formatMessage(text::deleteAfterValidationFailed.text, {path_.string()})});
        }
        // Even after the file is deleted, setup still reports failure; the next start or reset
        // builds a fresh file.
        sqliteStore_.reset();
        return false;
    }
    return true;
}

// failure may be null; when given, it receives the store's error from the first table that failed.
bool MSREDatabase::ensureAllTables(std::optional<platform::Error>* failure) {
    for (const std::string_view table : snapshotTables) {
        if (auto ensured = sqliteStore_->ensureTableWithName(table, snapshotColumns(), {}, {}); !ensured) {
            text::log(text::ensureTableFailed, table, ensured.error());
            if (failure != nullptr) {
                *failure = ensured.error();
            }
            return false;
        }
    }
    return true;
}

void MSREDatabase::closeAndDelete() {
    if (sqliteStore_ == nullptr) {
        return;
    }
    // The store is released even when deletion fails, so the object reads as closed either way.
    if (!sqliteStore_->closeAndDeleteDatabase()) {
        text::log(text::deleteDataFailed);
    }
    sqliteStore_.reset();
}

bool MSREDatabase::reset() {
    closeAndDelete();
    // If reopening fails, sqliteStore_ stays null and later calls fail with invalidState until
    // another reset succeeds.
    if (!initializeDatabaseResources("Reset")) {
        text::log(text::reinitializeFailed);
        return false;
    }
    return true;
}

bool MSREDatabase::performTransaction(const std::function<bool()>& block) {
    // A closed database returns false without running block.
    if (sqliteStore_ == nullptr) {
        return false;
    }
    if (auto done = sqliteStore_->performTransactionWithError(block); !done) {
        text::log({text::transactionFailed.code, text::transactionFailed.level,
                   platform::formatMessage(text::transactionFailed.text, {std::string(done.error().what())})});
        return false;
    }
    return true;
}

Expected<std::vector<MSRESnapshot>> MSREDatabase::allSnapshotsFromTable(std::string_view table) {
    if (sqliteStore_ == nullptr) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "Database not open"));
    }
    // rowid is selected alongside the columns so that deleteUnreadableRow can remove exactly the
    // offending row.
    auto rows = sqliteStore_->recordsForQuery(
        platform::formatMessage("SELECT rowid, * FROM %@ ORDER BY rowid LIMIT %ld", {table, long{snapshotQueryLimit}}),
        {});
    if (!rows) {
        return platform::unexpected(rows.error());
    }
    std::vector<MSRESnapshot> snapshots;
    for (const MSRRecord& row : *rows) {
        if (auto snapshot = snapshotFromRow(row)) {
            snapshots.push_back(std::move(*snapshot));
            continue;
        }
        // One unreadable row must not hide every other snapshot, again at
        // each start: it goes.
        if (auto deleted = deleteUnreadableRow(row, table); !deleted) {
            // A failed delete aborts the whole read, and the snapshots gathered so far are
            // discarded.
            return platform::unexpected(deleted.error());
        }
    }
    return snapshots;
}

Expected<void> MSREDatabase::deleteUnreadableRow(const MSRRecord& row, std::string_view table) {
    // The log line is written even when no rowid is found; in that case nothing is deleted and
    // success is returned.
    text::log(text::unreadableRowDeleted, table, sdkNameOf(row));
    const auto rowID = row.find("rowid");
    if (rowID == row.end()) {
        return {};
    }
    // Deleting by rowid removes only this row, whatever SDK name it holds.
    auto deleted = sqliteStore_->deleteRecordsFromTableWithName(table, "rowid = ?", {rowID->second});
    if (!deleted) {
        return platform::unexpected(deleted.error());
    }
    return {};
}

Expected<std::vector<MSRESnapshot>> MSREDatabase::fetchAllActivatedSnapshots() {
    return allSnapshotsFromTable(kMSREActivatedSnapshotTable);
}

Expected<std::vector<MSRESnapshot>> MSREDatabase::fetchAllPendingSnapshots() {
    return allSnapshotsFromTable(kMSREPendingSnapshotTable);
}

Expected<std::vector<MSRESnapshot>> MSREDatabase::fetchAllLaunchedSnapshots() {
    return allSnapshotsFromTable(kMSRELaunchedSnapshotTable);
}

Expected<void> MSREDatabase::upsertSnapshot(const MSRPBSnapshot& snapshot, std::string_view table, double timestamp,
                                            std::optional<bool> manuallyActivated) {
    if (sqliteStore_ == nullptr) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "Database not open"));
    }
    auto bytes = snapshot.protoBuffer();
    if (!bytes) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidArgument, "Cannot encode the snapshot"));
    }
    // The SDK name comes from NanoMessageGetString at index 0 and is empty when that gives
    // nothing; the column is only written when a value is given.
    MSRRecord record{{std::string(sdkNameColumn), Value(NanoMessageGetString(snapshot, 0).value_or(""))},
                     {std::string(timestampColumn), Value(timestamp)},
                     {std::string(snapshotProtoColumn), Value(Value::Data(std::move(*bytes)))}};
    if (manuallyActivated) {
        record.emplace(std::string(manuallyActivatedColumn), Value(std::int64_t{*manuallyActivated ? 1 : 0}));
    }
    return sqliteStore_->upsertRecord(record, table);
}

// Stops at the first failing snapshot, and rows already written stay unless the caller wraps the
// loop in performTransaction.
Expected<void> MSREDatabase::upsertPendingExperimentSnapshots(const std::vector<MSRESnapshot>& snapshots) {
    for (const MSRESnapshot& snapshot : snapshots) {
        if (auto stored = upsertSnapshot(snapshot.proto(), kMSREPendingSnapshotTable, snapshot.timestamp(),
                                         snapshot.manuallyActivated());
            !stored) {
            return stored;
        }
    }
    return {};
}

Expected<void> MSREDatabase::activateSnapshot(const std::optional<MSRESnapshot>& snapshot, double timestamp) {
    if (!snapshot) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidArgument, text::nilPendingSnapshotError));
    }
    std::vector<MSREExperiment> activated;
    std::optional<MSREExperiment> launched;
    // Example: experiments with IDs {0: A, 5: B, 9: C} give a launched snapshot holding A and an
    // activated snapshot holding B and C, both under the same SDK name and timestamp.
    for (const auto& [experimentID, experiment] : snapshot->experimentsByExperimentID()) {
        if (experimentID == 0) {
            launched = experiment;
        } else {
            activated.push_back(experiment);
        }
    }
    // With no ID 0 experiment, the launched table is left untouched and keeps that SDK's earlier
    // row.
    if (launched) {
        auto launchedSnapshot = MSRESnapshot::initWithSDKName(snapshot->SDKName(), {*launched}, timestamp);
        if (auto stored = upsertSnapshot(launchedSnapshot->proto(), kMSRELaunchedSnapshotTable, timestamp, {});
            !stored) {
            return stored;
        }
    }
    if (!activated.empty()) {
        auto activatedSnapshot = MSRESnapshot::initWithSDKName(snapshot->SDKName(), activated, timestamp);
        if (auto stored = upsertSnapshot(activatedSnapshot->proto(), kMSREActivatedSnapshotTable, timestamp, {});
            !stored) {
            return stored;
        }
    }
    // Only pending rows stamped at or before timestamp go, so a pending row written later with a
    // newer timestamp survives.
    auto deleted = sqliteStore_->deleteRecordsFromTableWithName(
        kMSREPendingSnapshotTable, platform::formatMessage("%@ = ? AND %@ <= ?", {sdkNameColumn, timestampColumn}),
        {Value(snapshot->SDKName()), Value(timestamp)});
    if (!deleted) {
        return platform::unexpected(deleted.error());
    }
    return {};
}

Expected<void> MSREDatabase::activatePendingSnapshotsAutomatically() {
    if (sqliteStore_ == nullptr) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "Database not open"));
    }
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT rowid,* FROM pending_snapshot_table WHERE NOT manually_activated = ? ORDER BY rowid", {Value(true)});
    if (!rows) {
        return platform::unexpected(rows.error());
    }
    for (const MSRRecord& row : *rows) {
        auto snapshot = snapshotFromRow(row);
        if (!snapshot) {
            if (auto deleted = deleteUnreadableRow(row, kMSREPendingSnapshotTable); !deleted) {
                return deleted;
            }
            continue;
        }
        // Each row is activated with its own stored timestamp, and every pending row of that SDK
        // is then removed.
        if (auto done = activateSnapshot(snapshot, snapshot->timestamp()); !done) {
            return done;
        }
        if (auto deleted = deletePendingExperimentsOfSDKName(snapshot->SDKName()); !deleted) {
            return deleted;
        }
    }
    return {};
}

Expected<void> MSREDatabase::deleteStaleActivatedSnapshots(double now) {
    if (sqliteStore_ == nullptr) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "Database not open"));
    }
    // The test is <=, so a row exactly kMSREStaleSnapshotAge old is also deleted.
    auto deleted = sqliteStore_->deleteRecordsFromTableWithName(kMSREActivatedSnapshotTable,
                                                                platform::formatMessage("%@ <= ?", {timestampColumn}),
                                                                {Value(now - kMSREStaleSnapshotAge)});
    if (!deleted) {
        return platform::unexpected(deleted.error());
    }
    return {};
}

Expected<void> MSREDatabase::deleteExperimentsOfSDKName(std::string_view sdkName, std::string_view table) {
    if (sqliteStore_ == nullptr) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "Database not open"));
    }
    // With sdk_name as the primary key, this removes that SDK's single row, if one exists.
    return sqliteStore_->deleteRecordFromTableWithName(table, sdkNameColumn, Value(sdkName));
}

Expected<void> MSREDatabase::deleteActivatedExperimentsOfSDKName(std::string_view sdkName) {
    // An empty name is refused here with invalidArgument, while deletePendingExperimentsOfSDKName
    // passes it on to the store.
    if (sdkName.empty()) {
        return platform::unexpected(msr_errorWithCode(MSRErrorCode::invalidArgument, text::emptySDKNameError));
    }
    return deleteExperimentsOfSDKName(sdkName, kMSREActivatedSnapshotTable);
}

Expected<void> MSREDatabase::deletePendingExperimentsOfSDKName(std::string_view sdkName) {
    return deleteExperimentsOfSDKName(sdkName, kMSREPendingSnapshotTable);
}

}  // namespace kit::measurement
