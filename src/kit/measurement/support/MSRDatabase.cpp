#include "kit/measurement/support/MSRDatabase.h"

#include "DatabaseSupport.h"
#include "StorageLines.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/MessageFormat.h"

#include <chrono>
#include <utility>

namespace kit::measurement {

using namespace database;
using platform::Expected;
using platform::unexpected;

namespace {

// The file's own tables can't be used as they are: only then is it given up.
bool isSchemaIncompatibility(const platform::Error& error) { return error.is(MSRErrorCode::incompatibleSchema); }

std::string withContext(std::string_view format, std::string_view context) {
    return platform::formatMessage(format, {platform::MessageArgument(context)});
}

// The indexes the kit keeps. The raw events' serve lookups the event road
// makes for every event: without them each reads the whole raw-event table,
// and an event would cost more the more are stored. The queue's holds its
// small columns, which the table stores behind each bundle's blob: the
// latest bundle time, the retry-limit and the real-time checks read it alone,
// where each would otherwise read every queued bundle whole (a schedule
// update read 270 MiB of 30 queued bundles of 9 MiB). The raw events' rows by
// their metadata record (a session's start reads those of the records that
// hold no session) hold only fingerprints that are numbers, so that a value
// planted past what the store reads never enters it: typeof() reads no value.
// The first opens' holds their row IDs alone, so that a session's start
// finds the first one, or that there is none, in a few seeks: once the cap
// has deleted it, a look by rowid passed every stored row.
struct KitIndex {
    std::string_view name;
    std::string_view definition;  // what follows the name
};
constexpr KitIndex kKitIndexes[] = {
    {"raw_events_timestamp", "ON raw_events (timestamp)"},
    {"raw_events_realtime", "ON raw_events (is_realtime) WHERE is_realtime = 1"},
    {"raw_events_fingerprint",
     "ON raw_events (metadata_fingerprint, timestamp) WHERE typeof(metadata_fingerprint) = 'integer'"},
    {kFirstOpenIndex, kFirstOpenIndexDefinition},
    {"queue_small_columns", "ON queue (bundle_end_timestamp, is_realtime, retry_count)"},
};

std::string asciiLowercase(std::string_view text) {
    std::string lowered(text);
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
    }
    return lowered;
}

}  // namespace

Expected<void> MSRDatabase::resolveIndexNames() {
    // A table of another maker may hold an index's name (SQLite gives
    // tables and indexes one set of names, any case of ASCII letters), and
    // nothing ever drops it: the index takes that name with a number after
    // it, so every lookup keeps its index. Said once at each opening that
    // finds it; an opening that finds the name free again takes it back.
    auto tables = sqliteStore_->recordsForQuery("SELECT name FROM sqlite_schema WHERE type = 'table'", {});
    if (!tables) {
        return unexpected(tables.error());
    }
    std::map<std::string, std::string> taken;
    for (const MSRRecord& row : *tables) {
        if (const std::string* name = textColumn(row, "name")) {
            taken.emplace(asciiLowercase(*name), *name);
        }
    }
    keptIndexes_.clear();
    indexNames_.clear();
    for (const KitIndex& index : kKitIndexes) {
        std::string name(index.name);
        for (int suffix = 2; taken.count(asciiLowercase(name)) != 0; ++suffix) {
            name = std::string(index.name) + std::to_string(suffix);
        }
        if (name != index.name) {
            storage_lines::log(storage_lines::kTableHoldsIndexName, taken.at(asciiLowercase(index.name)), name);
        }
        keptIndexes_.emplace(name, "CREATE INDEX " + name + " " + std::string(index.definition));
        indexNames_.emplace(std::string(index.name), std::move(name));
    }
    return {};
}

std::string MSRDatabase::indexName(std::string_view kitName) const {
    const auto found = indexNames_.find(kitName);
    return found != indexNames_.end() ? found->second : std::string(kitName);
}

struct MSRDatabase::Private {};

MSRDatabase::MSRDatabase(Private, std::shared_ptr<MSRPersistedConfig> persistedConfig, const platform::Clock& clock)
    : persistedConfig_(std::move(persistedConfig)), clock_(clock) {}

MSRDatabase::~MSRDatabase() = default;

platform::Error MSRDataTypesNotConvertedError() {
    return msr_errorWithCode(MSRErrorCode::dataTypesNotConverted, "Failed to initialize data types from dictionaries");
}

platform::Error MSRNilBlockToGetAllDataTypesError() {
    return msr_errorWithCode(MSRErrorCode::invalidArgument, "Received nil block to get all data types");
}

double MSRDatabase::now() const { return platform::secondsSince1970(clock_.now()); }

const std::filesystem::path& MSRDatabase::databasePath() const { return sqliteStore_->databasePath(); }

// ---- Lifecycle

Expected<std::unique_ptr<MSRDatabase>> MSRDatabase::initWithDatabaseName(
    std::string_view name, std::shared_ptr<MSRPersistedConfig> persistedConfig, const platform::Clock& clock) {
    if (name.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty database name in init");
    }
    auto database = std::make_unique<MSRDatabase>(Private{}, std::move(persistedConfig), clock);
    if (auto initialized = database->initializeDatabaseResourcesWithContext("Init", MSRMeasurementFilePath(name));
        !initialized) {
        return unexpected(initialized.error());
    }
    return database;
}

Expected<void> MSRDatabase::reset() {
    const std::filesystem::path path = sqliteStore_->databasePath();
    if (!sqliteStore_->closeAndDeleteDatabase()) {
        return failure(MSRErrorCode::invalidState, "Failed to delete database data");
    }
    return initializeDatabaseResourcesWithContext("Reset", path);
}

Expected<void> MSRDatabase::initializeDatabaseResourcesWithContext(std::string_view context,
                                                                   const std::filesystem::path& databasePath) {
    auto store = MSRSqliteStore::create(databasePath);
    if (!store) {
        return unexpected(store.error());
    }
    sqliteStore_ = std::move(*store);
    // Before the first write: what the file itself would run or keep
    // indexed beside our statements goes, and the file stays when it can't.
    if (auto resolved = resolveIndexNames(); !resolved) {
        sqliteStore_->closeDatabase();
        return resolved;
    }
    if (auto dropped = sqliteStore_->dropSchemaObjectsNotCreated(keptIndexes_); !dropped) {
        sqliteStore_->closeDatabase();
        return dropped;
    }
    if (auto ensured = ensureAllTables(); !ensured) {
        MSRMeasurementMonitor().logWithLevel(
            storage_lines::kFailedCreateValidateRequiredDatabaseTables.level,
            storage_lines::kFailedCreateValidateRequiredDatabaseTables.code,
            withContext(storage_lines::kFailedCreateValidateRequiredDatabaseTables.text, context));
        if (isSchemaIncompatibility(ensured.error())) {
            // The next start makes a fresh file.
            sqliteStore_->closeDatabase();
            if (auto deleted = MSRDeleteFileAtPath(databasePath); !deleted) {
                MSRMeasurementMonitor().logWithLevel(
                    storage_lines::kFailedDeleteOldDatabaseFileAfter.level,
                    storage_lines::kFailedDeleteOldDatabaseFileAfter.code,
                    withContext(storage_lines::kFailedDeleteOldDatabaseFileAfter.text, context), deleted.error());
            }
        } else {
            // Busy, full or failing: the file and its rows stay for the next start.
            sqliteStore_->closeDatabase();
        }
        return ensured;
    }
    if (auto dropped = dropOverCapConfiguration(); !dropped) {
        sqliteStore_->closeDatabase();
        return dropped;
    }
    if (auto metadata = initializeAppMetadata(); !metadata) {
        MSRMeasurementMonitor().logWithLevel(
            storage_lines::kFailedInitializeAppMetadataTable.level,
            storage_lines::kFailedInitializeAppMetadataTable.code,
            withContext(storage_lines::kFailedInitializeAppMetadataTable.text, context));
        sqliteStore_->closeDatabase();
        return metadata;
    }
    // Each event's write checks the count against the cap. Without it kept,
    // the check reads the table.
    (void)sqliteStore_->keepRowCountOfTable(kRawEventsTable);
    return {};
}

Expected<void> MSRDatabase::ensureAllTables() {
    for (const TableSchema& table : measurementTables()) {
        if (auto ensured = sqliteStore_->ensureTableWithName(table.name, table.elementary, table.addOns, table.modify);
            !ensured) {
            storage_lines::log(storage_lines::kFailedEnsureTable, table.name, ensured.error());
            return ensured;
        }
    }
    // A queue row whose small columns hold no number (a planted text past
    // what the store reads) could never be deleted through the queue's
    // index, which holds them: its deletion reads them. The index is made
    // anew, which a value past what the store reads refuses: such a file
    // runs without it until the row has gone like any unreadable one.
    // typeof() reads no value.
    auto unreadable = flagForQuery(
        *sqliteStore_,
        "SELECT EXISTS (SELECT 1 FROM queue WHERE typeof(bundle_end_timestamp) NOT IN ('real', 'integer') OR "
        "typeof(is_realtime) NOT IN ('integer', 'null') OR typeof(retry_count) NOT IN ('integer', 'null'))",
        {});
    if (unreadable && *unreadable) {
        (void)sqliteStore_->executeSQL("DROP INDEX IF EXISTS " + indexName("queue_small_columns"));
    }
    for (const KitIndex& index : kKitIndexes) {
        const auto kept = keptIndexes_.find(indexName(index.name));
        if (kept == keptIndexes_.end()) {
            continue;
        }
        // Only speed hangs on them: the queries answer the same without.
        // One made anew reads its whole table, long on a busy disk: the
        // quit leaves it to the next opening.
        constexpr std::string_view kCreate = "CREATE INDEX ";
        (void)sqliteStore_->executeSQLUntilQuit("CREATE INDEX IF NOT EXISTS " + kept->second.substr(kCreate.size()));
    }
    return {};
}

// The metadata row is updated in place, and SQLite reads every column of a
// row it updates: a stored configuration past its cap (or one that is no
// blob) would make each update cost its size, or fail. It goes at opening,
// as an unreadable configuration would at its read.
Expected<void> MSRDatabase::dropOverCapConfiguration() {
    auto rows = sqliteStore_->recordsForQuery(
        "SELECT rowid AS rowid, typeof(remote_config_data) AS type, " +
            cappedColumn("remote_config_data", MSRStoreLimitsInUse().storedConfigurationSize) + " FROM app_metadata",
        {});
    if (!rows) {
        return unexpected(rows.error());
    }
    for (const MSRRecord& row : *rows) {
        const std::string* type = textColumn(row, "type");
        const bool unreadable = type != nullptr && *type != "blob" && *type != "null";
        if (!refusedOverCap(row, kAppMetadataTable, "remote_config_data") && !unreadable) {
            continue;
        }
        const auto rowID = integerColumn(row, "rowid");
        if (!rowID) {
            continue;
        }
        if (auto cleared = sqliteStore_->executeSQL("UPDATE app_metadata SET remote_config_data = NULL WHERE rowid = " +
                                                    std::to_string(*rowID));
            !cleared) {
            return cleared;
        }
    }
    return {};
}

Expected<void> MSRDatabase::initializeAppMetadata() {
    std::optional<platform::Error> stepFailure;
    auto done = performTransaction([&] {
        auto metadata = queryAppMetadata();
        if (!metadata) {
            storage_lines::log(storage_lines::kFailedQueryAppMetadata, metadata.error());
            stepFailure = metadata.error();
            return false;
        }
        if (*metadata) {
            return true;
        }
        const MSRRecord record = {{"rowid", platform::Value(1)},
                                  {"last_bundle_index", platform::Value(0)},
                                  {"last_delivery_index", platform::Value(0)},
                                  {"last_bundle_start_timestamp", platform::Value(0.0)},
                                  {"last_bundle_end_timestamp", platform::Value(0.0)}};
        if (auto written = upsertDataType(record, kAppMetadataTable, "rowid", platform::Value(1), kAppMetadataLimit);
            !written) {
            storage_lines::log(storage_lines::kUnableUpdateAppMetadata, written.error());
            stepFailure = written.error();
            return false;
        }
        return true;
    });
    if (!done && stepFailure) {
        return unexpected(*stepFailure);
    }
    return done;
}

Expected<void> MSRDatabase::performTransaction(const std::function<bool()>& block) {
    auto done = sqliteStore_->performTransactionWithError(block);
    if (!done) {
        MSRMeasurementMonitor().logWithLevel(
            storage_lines::kTransactionFailed.level, storage_lines::kTransactionFailed.code,
            platform::formatMessage(storage_lines::kTransactionFailed.text,
                                    {platform::MessageArgument(std::string(done.error().what()))}));
    }
    return done;
}

// ---- Generic record operations

Expected<MSRRows> MSRDatabase::allRowsFromTableWithName(std::string_view table, std::int64_t tableLimit) {
    auto rows = sqliteStore_->recordsOfTable(rowColumns(table), table, "", {}, tableLimit);
    if (rows) {
        logOverCapValues(*rows, table);
    }
    return rows;
}

bool MSRDatabase::readPastOperationMemory(const MSRRecord& row, bool converted, bool readAny,
                                          std::vector<std::int64_t>& rowsRead) {
    if (const auto rowID = integerColumn(row, "rowid")) {
        rowsRead.push_back(*rowID);
    }
    OperationMemory* const memory = OperationMemory::current();
    if (converted || memory == nullptr || !memory->passed()) {
        return false;
    }
    refusedForOperationMemory(*memory, readAny, rowsRead);
    return true;
}

bool MSRDatabase::giveWayToRow(MSRRows& rows, std::size_t index) {
    OperationMemory* const memory = OperationMemory::current();
    if (memory == nullptr || !memory->passed()) {
        return false;
    }
    std::vector<std::int64_t> rowsRead;
    for (std::size_t read = 0; read <= index; ++read) {
        if (const auto rowID = integerColumn(rows[read], "rowid")) {
            rowsRead.push_back(*rowID);
        }
    }
    rows.truncate(index + 1);
    refusedForOperationMemory(*memory, true, rowsRead);
    return true;
}

namespace {

Expected<std::string> rowsQuery(std::string_view table, std::string_view columnName,
                                const platform::Value& columnValue) {
    if (table.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty table name to create data type from table");
    }
    if (columnName.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty column name to create data type from table");
    }
    if (columnValue.isNull()) {
        return failure(MSRErrorCode::invalidArgument, "Received nil column value to create data type from table");
    }
    return "SELECT " + rowColumns(table) + " FROM " + std::string(table) + " WHERE " + std::string(columnName) + " = ?";
}

}  // namespace

platform::Unexpected MSRDatabase::nilBlockToCreateDataType(std::string_view table, std::string_view columnName,
                                                           const platform::Value& columnValue) const {
    if (auto query = rowsQuery(table, columnName, columnValue); !query) {
        return unexpected(query.error());
    }
    return failure(MSRErrorCode::invalidState, "Received nil block to create data type from table");
}

Expected<MSRRows> MSRDatabase::rowsFromTableWithName(std::string_view table, std::string_view columnName,
                                                     const platform::Value& columnValue) {
    auto query = rowsQuery(table, columnName, columnValue);
    if (!query) {
        return unexpected(query.error());
    }
    auto rows =
        sqliteStore_->recordsOfTable(rowColumns(table), table, std::string(columnName) + " = ?", {columnValue}, -1);
    if (rows) {
        logOverCapValues(*rows, table);
    }
    return rows;
}

Expected<void> MSRDatabase::visitRowsFromTableWithName(std::string_view table, std::string_view columnName,
                                                       const platform::Value& columnValue, const MSRRowSink& sink) {
    auto query = rowsQuery(table, columnName, columnValue);
    if (!query) {
        return unexpected(query.error());
    }
    return sqliteStore_->visitRecordsForQuery(*query, {columnValue}, [&](MSRRecord&& row) {
        logOverCapValues(row, table);
        return sink(std::move(row));
    });
}

Expected<void> MSRDatabase::insertDataType(const MSRRecord& record, std::string_view table) {
    if (table.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty table name for inserting");
    }
    if (record.empty()) {
        return failure(MSRErrorCode::invalidState, "Failed to insert empty record");
    }
    return sqliteStore_->upsertRecord(record, table);
}

Expected<void> MSRDatabase::insertNewDataType(const MSRRecord& record, std::string_view table) {
    if (table.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty table name for inserting");
    }
    if (record.empty()) {
        return failure(MSRErrorCode::invalidState, "Failed to insert empty record");
    }
    return sqliteStore_->insertRecord(record, table);
}

Expected<void> MSRDatabase::upsertDataType(const MSRRecord& record, std::string_view table, std::string_view columnName,
                                           const platform::Value& columnValue, std::int64_t tableLimit) {
    if (record.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty data type to upsert");
    }
    if (table.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty table name for checking upsert");
    }
    auto existing = sqliteStore_->rowCountForTableWithName(table, columnName, columnValue);
    if (!existing) {
        return unexpected(existing.error());
    }
    auto all = sqliteStore_->rowCountForTableWithName(table);
    if (!all) {
        return unexpected(all.error());
    }
    if (*existing == 0) {
        if (*all >= tableLimit) {
            return failure(MSRErrorCode::invalidState, "Failed to insert data type. Table is full");
        }
        // No row holds the key: a row that would give way to this one is
        // another's, and stays.
        return sqliteStore_->insertRecord(record, table);
    }
    if (auto written = sqliteStore_->upsertRecord(record, table); !written) {
        return written;
    }
    // The row of the key gives way to the record; a unique index of the
    // file's own on another column makes other rows give way too. That is a
    // loss: the write fails, and the caller's transaction takes it back.
    auto after = sqliteStore_->rowCountForTableWithName(table);
    if (!after) {
        return unexpected(after.error());
    }
    if (*after < *all) {
        return failure(MSRErrorCode::databaseFailure,
                       "Database operation \"upsert record\" replaced other rows of the table: they are lost");
    }
    return {};
}

Expected<void> MSRDatabase::updateDataType(const MSRRecord& record, std::string_view table, std::string_view columnName,
                                           const platform::Value& columnValue) {
    if (record.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty data type to update");
    }
    if (table.empty()) {
        return failure(MSRErrorCode::invalidArgument, "Received empty table name for updating");
    }
    auto existing = sqliteStore_->rowCountForTableWithName(table, columnName, columnValue);
    if (!existing) {
        return unexpected(existing.error());
    }
    if (*existing == 0) {
        return failure(MSRErrorCode::invalidState, "Failed to update record. Item doesn't exist");
    }
    return sqliteStore_->updateRecord(record, table, columnName, columnValue);
}

}  // namespace kit::measurement
