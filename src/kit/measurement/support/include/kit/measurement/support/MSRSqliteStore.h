#pragma once

#include "kit/core/OperationMemory.h"
#include "platform/Error.h"
#include "platform/Expected.h"
#include "platform/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The engine's thin layer over one SQLite file: it opens, validates and if
// need be recreates the file, creates and migrates tables from column
// descriptions, writes records, runs queries into rows, caches prepared
// statements by their text and runs blocks in exclusive transactions.
// Failures are measurement-domain errors: 1 bad argument, 2 wrong state or
// schema, 3 SQLite or transaction failure (with a monitor context naming the
// operation and the SQLite code). Not thread-safe: one queue at a time.
namespace kit::measurement {

namespace sqlite {
class StatementCache;
class StatementLease;
}  // namespace sqlite

// Column name to value. Values bind as: integer (a Bool as 0/1), double,
// text, data (a blob, not copied), null. Dates, arrays and dictionaries are
// refused.
using MSRRecord = platform::Value::Dictionary;
using MSRParameterValues = std::vector<platform::Value>;
// (name, type text); the name "PRIMARY KEY" makes a table constraint.
using MSRColumnInfo = std::vector<std::pair<std::string, std::string>>;
// Column name to its new type text.
using MSRModifyColumnInfo = std::map<std::string, std::string, std::less<>>;
// Orders column names as SQLite matches them: ASCII letters without case,
// every other byte as it stands.
struct MSRColumnNameLess {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const;
};
// Column name to its declared type.
using MSRColumnTypes = std::map<std::string, std::string, MSRColumnNameLess>;
// Row index (from 0) and row; false stops the query without the row.
using MSRRowFilter = std::function<bool(std::size_t index, const MSRRecord& row)>;
// Each row as it is read; false stops the query.
using MSRRowSink = std::function<bool(MSRRecord&& row)>;
// Whether a prepared statement is kept for the next use of its text. By
// text: texts with placeholders, and texts without a WHERE, are kept; a
// WHERE without placeholders carries literal values and is used once. Kept:
// a fixed text the caller asks again and again, literals and all.
enum class MSRStatementReuse { byText, keep };

inline constexpr std::string_view kMSRPrimaryKey = "PRIMARY KEY";

// The rows of an answer read whole. Each row is charged whole to the
// operation's memory budget that read it (its record's blocks, its texts and
// blobs and its slot in the answer, at what the heap handed out for them),
// and stays charged while the answer holds it: let go while that budget runs
// on the same thread, it gives its bytes back; later or elsewhere, nothing
// to anyone.
class MSRRows {
public:
    MSRRows() noexcept = default;
    MSRRows(MSRRows&& other) noexcept;
    MSRRows& operator=(MSRRows&& other) noexcept;
    MSRRows(const MSRRows&) = delete;
    MSRRows& operator=(const MSRRows&) = delete;
    ~MSRRows();

    std::size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    MSRRecord& operator[](std::size_t index) { return rows_[index]; }
    const MSRRecord& operator[](std::size_t index) const { return rows_[index]; }
    const MSRRecord& at(std::size_t index) const { return rows_.at(index); }
    MSRRecord& front() { return rows_.front(); }
    const MSRRecord& front() const { return rows_.front(); }
    MSRRecord& back() { return rows_.back(); }
    const MSRRecord& back() const { return rows_.back(); }
    std::vector<MSRRecord>::iterator begin() noexcept { return rows_.begin(); }
    std::vector<MSRRecord>::iterator end() noexcept { return rows_.end(); }
    std::vector<MSRRecord>::const_iterator begin() const noexcept { return rows_.begin(); }
    std::vector<MSRRecord>::const_iterator end() const noexcept { return rows_.end(); }

    // Lets go of the rows from `count` on, and of what they were charged: a
    // reader that needs their room for what it makes of an earlier row leaves
    // them for a later operation.
    void truncate(std::size_t count) noexcept;
    // Lets go of the row at `index` (it is left empty) and of its charge: a
    // reader done with it.
    void letGo(std::size_t index) noexcept;
    // What the rows and their slots are charged now.
    std::size_t chargedBytes() const noexcept;

    // Takes `row` in at the end when its whole size (beyond `taken`, what
    // was charged for copying its texts and blobs) and its slot fit the
    // current budget, or, the first row, whatever they take; the row then
    // holds `taken` too. False, with nothing taken in and nothing charged:
    // the answer ends before it.
    bool append(MSRRecord&& row, std::size_t taken);

private:
    void giveBack(std::size_t bytes) noexcept;
    void release() noexcept;

    std::vector<MSRRecord> rows_;
    // What each row holds, beside it.
    std::vector<std::size_t> charges_;
    std::size_t slotsCharged_ = 0;
    OperationMemory* memory_ = nullptr;
    std::uint64_t serial_ = 0;
};

// No value longer than this is read from the file or written to it: SQLite
// refuses it (SQLITE_TOOBIG) before it copies a byte, so a text of any
// length met in a column costs a failed read, never its size in memory.
// Above every cap the readers of blob columns hold values to.
inline constexpr int kMSRLargestStoredValue = 16 << 20;

// An index the owner makes: its name and its text as SQLite keeps it (the
// statement without "IF NOT EXISTS").
using MSRKeptIndexes = std::map<std::string, std::string, std::less<>>;

class MSRSqliteStore {
public:
    // initWithDatabasePath: opens the file, recreating it only when it is
    // not a database or is damaged (logged with the reason, 34043). The
    // integrity check's "NULL value in" findings count only when the rows
    // hold such a NULL: SQLite 3.40 misreports some.
    static platform::Expected<std::unique_ptr<MSRSqliteStore>> create(const std::filesystem::path& databasePath);
    ~MSRSqliteStore();
    MSRSqliteStore(const MSRSqliteStore&) = delete;
    MSRSqliteStore& operator=(const MSRSqliteStore&) = delete;

    const std::filesystem::path& databasePath() const noexcept { return databasePath_; }
    sqlite3* sqliteHandle() const noexcept { return handle_; }

    // --- Lifecycle
    platform::Expected<void> openAndValidateDatabase();
    platform::Expected<void> validateDatabase();
    void closeDatabase();
    // True when the file is gone afterwards.
    bool closeAndDeleteDatabase();
    void finalizeAndClearStatements();
    // Drops every trigger and view of the file, and every index but SQLite's
    // own and `keptIndexes` (one of their names with another text goes too),
    // each logged by type and name (34022). The owner creates no trigger or
    // view, so a change count then counts its own statement's rows only.
    // Run at opening, before the first write; a drop that fails fails it.
    platform::Expected<void> dropSchemaObjectsNotCreated(const MSRKeptIndexes& keptIndexes);

    // --- Schema
    // The opening's entry: a table this version cannot use as it stands
    // (MSRErrorCode::incompatibleSchema below) is set aside with its rows
    // and made anew (`setTableAside`); then types change and constraints we
    // don't make go (`rebuildWithoutConstraintsNotCreated`).
    platform::Expected<void> ensureTableWithName(std::string_view name, const MSRColumnInfo& elementaryColumnInfo,
                                                 const MSRColumnInfo& addOnColumnInfo,
                                                 const MSRModifyColumnInfo& modifyColumnInfo);
    platform::Expected<void> ensureTableWithName(std::string_view name, const MSRColumnInfo& elementaryColumnInfo,
                                                 const MSRColumnInfo& addOnColumnInfo);
    // Add-on columns as (name, ALTER statement), in order.
    platform::Expected<void> ensureTableWithName(std::string_view name, std::string_view createSQL,
                                                 const std::vector<std::string>& requiredColumnNames,
                                                 const MSRColumnInfo& addOnColumns);
    // A table this version can neither read nor write as it stands (a
    // required column missing, or an unknown one that allows neither null
    // nor a default) fails with MSRErrorCode::incompatibleSchema.
    platform::Expected<void> validateTableWithName(std::string_view name,
                                                   const std::vector<std::string>& requiredColumnNames,
                                                   const MSRColumnInfo& addOnColumns);
    platform::Expected<void> ensureSchemaOfTableWithName(std::string_view name,
                                                         const MSRColumnInfo& elementaryColumnInfo,
                                                         const MSRColumnInfo& addOnColumnInfo);
    // A table whose stored definition holds a constraint the store never
    // writes (a CHECK, UNIQUE, REFERENCES, COLLATE, a default on a column of
    // ours, a key or NOT NULL we don't declare, WITHOUT ROWID or STRICT) is
    // made anew from our column info, keeping every row with its rowid and
    // every column we don't know (with its type, and its default when it is
    // a constant), and logged (34024). Otherwise nothing changes.
    // `elementaryColumnInfo` keeps its "PRIMARY KEY" pair. It runs in one
    // transaction, under a name no table of the file holds ("<name>_rebuild"
    // when free). The quit (platform::requestStop) stops it, before it or at
    // a check every few thousand of SQLite's steps, and it rolls back whole:
    // the table stays as stored with every row, which is not a failure, and
    // the next opening rebuilds it from the start (34040). A copy the rows
    // refuse (a row our key or NOT NULL refuses, a text where our key is the
    // rowid, a value longer than the store reads) would fail so at every
    // opening: the table is set aside with its rows and ours made anew
    // (`setTableAside`, 34045). A copy that fails otherwise (a disk without
    // room for it) rolls back the same way and is no failure of the opening
    // either: it is logged with the table and the error (34041) and the next
    // opening tries again. Only a transaction left open fails it.
    platform::Expected<void> rebuildWithoutConstraintsNotCreated(std::string_view name,
                                                                 const MSRColumnInfo& elementaryColumnInfo,
                                                                 const MSRColumnInfo& addOnColumnInfo);
    platform::Expected<bool> tableExists(std::string_view name);
    platform::Expected<std::vector<std::string>> columnsForTableWithName(std::string_view name);
    // Column name to declared type; names match as SQLite matches them.
    platform::Expected<MSRColumnTypes> columnInfoForTableWithName(std::string_view name);
    platform::Expected<void> dropTableWithName(std::string_view name);
    platform::Expected<void> renameTable(std::string_view name, std::string_view newName);
    platform::Expected<void> copyContentsFromTable(std::string_view source, std::string_view destination);
    platform::Expected<void> createEmptyTable(std::string_view newName, std::string_view fromTable);

    // --- Records
    // Both fail when the table stores no row for the record (a trigger or a
    // conflict clause of the file dropped it): the row is lost, and the
    // caller says so.
    // A new row: a conflict with any row already stored fails the write.
    platform::Expected<void> insertRecord(const MSRRecord& record, std::string_view table);
    // A new row, or the one whose key the record holds, replaced.
    platform::Expected<void> upsertRecord(const MSRRecord& record, std::string_view table);
    platform::Expected<void> updateRecord(const MSRRecord& record, std::string_view table, std::string_view columnName,
                                          const platform::Value& columnValue);
    platform::Expected<void> updateAllRecordsInTableWithName(std::string_view table, std::string_view columnName,
                                                             const platform::Value& columnValue);
    platform::Expected<void> increaseColumn(std::string_view column, std::int64_t value, std::string_view table,
                                            std::string_view condition, const MSRParameterValues& parameterValues);
    platform::Expected<void> deleteRecordFromTableWithName(std::string_view table, std::string_view columnName,
                                                           const platform::Value& columnValue);
    // The number of rows deleted.
    platform::Expected<std::int64_t> deleteRecordsFromTableWithName(std::string_view table, std::string_view condition,
                                                                    const MSRParameterValues& parameterValues);
    platform::Expected<void> deleteAllRecordsFromTableWithName(std::string_view table);
    platform::Expected<std::int64_t> rowCountForTableWithName(std::string_view table);
    platform::Expected<std::int64_t> rowCountForTableWithName(std::string_view table, std::string_view columnName,
                                                              const platform::Value& columnValue);
    // Keeps the count of `table`'s rows for this connection, so that it is
    // known without reading the table: temporary triggers count each row a
    // statement adds or deletes (and are rolled back with it), and a change
    // another connection commits shows in the file's data version, which
    // has the count taken anew. Nothing of it is kept in the file; it goes
    // with the connection.
    platform::Expected<void> keepRowCountOfTable(std::string_view table);
    // That count: a failure when it is not kept.
    platform::Expected<std::int64_t> keptRowCountOfTable(std::string_view table);

    // --- Queries
    // A step that gives neither a row nor the end fails the query.
    // Under an operation's memory budget the answer ends before the row that
    // would pass it (line 12081); the first row comes whatever it takes,
    // bounded by its columns' caps.
    platform::Expected<MSRRows> recordsForQuery(std::string_view query, const MSRParameterValues& parameterValues,
                                                const MSRRowFilter& filter = {});
    // Each row handed to `sink` as it is read, so that a caller that keeps
    // something smaller never holds all the rows at once.
    platform::Expected<void> visitRecordsForQuery(std::string_view query, const MSRParameterValues& parameterValues,
                                                  const MSRRowSink& sink);
    // The rows of `table` that `condition` picks (SQL with "?" for
    // `parameterValues`; empty picks all), `columns` of each (which must
    // name the rowid "rowid"), in rowid order, at most `limit` (negative:
    // no limit). A row SQLite refuses to read, for a value longer than
    // kMSRLargestStoredValue (SQLITE_TOOBIG), comes as its rowid alone and
    // is logged (12082), and the rows behind it are read: a planted
    // over-long text costs its own row, never the whole read.
    platform::Expected<MSRRows> recordsOfTable(std::string_view columns, std::string_view table,
                                               std::string_view condition, const MSRParameterValues& parameterValues,
                                               std::int64_t limit, const MSRRowFilter& filter = {});
    // The first column of the first row; nothing (no error) for NULL.
    platform::Expected<std::optional<platform::Value>> numberForQuery(
        std::string_view query, const MSRParameterValues& parameterValues,
        MSRStatementReuse reuse = MSRStatementReuse::byText);

    // --- Statements and transactions
    platform::Expected<void> executeSQL(std::string_view sql);
    // As executeSQL, for work that can wait for the next opening: the quit
    // stops it, whenever it comes (not run once it has begun, interrupted
    // while it runs).
    platform::Expected<void> executeSQLUntilQuit(std::string_view sql);
    // Runs `block` inside BEGIN EXCLUSIVE … END; false rolls back. A
    // statement in the block that fails after SQLite itself rolled the
    // transaction back fails too, instead of committing on its own.
    platform::Expected<void> performTransactionWithError(const std::function<bool()>& block);
    bool isInTransaction() const noexcept { return inTransaction_; }
    // Runs `block`, which only reads, under one read lock for all its
    // queries instead of one lock each; inside a transaction it just runs.
    void performReads(const std::function<void()>& block);

    // --- Errors
    std::string lastErrorMessage() const;
    std::string errorDescriptionForDatabaseOperation(std::string_view operation) const;
    std::string monitorContextForDatabaseOperation(std::string_view operation) const;
    platform::Error databaseError(std::string_view operation) const;

    // Statements kept in the cache (tests, diagnostics).
    std::size_t cachedStatementCount() const;

    struct Private;
    MSRSqliteStore(Private, std::filesystem::path databasePath);

private:
    enum class OpenFailure { none, recoverable, fatal };
    class QuitInterruption;
    // While on, a statement checks for the quit every few thousand of
    // SQLite's steps and stops at it (SQLITE_INTERRUPT).
    void checkForQuitWhileStepping(bool on);
    // `base`, or `base` with a number after it, that no table, index, view
    // or trigger of the file holds.
    platform::Expected<std::string> unusedTableName(std::string_view base);
    // Renames `table`, whose rows our columns refuse as they stand, to
    // "<table>_set_aside" (or that name with a number after it, as
    // `unusedTableName` gives) with every row, and makes ours anew in its
    // place, then moves into ours every row it accepts (`moveAcceptedRows`)
    // and drops the table set aside when none is left, in one transaction;
    // logged with both names, the rows left aside and `cause` (34045). A
    // failure rolls back whole (unless SQLite could not) and is the caller's
    // to log.
    // Keeps the count of `table` again, when it was kept, for the table now
    // under its name (made anew by a rebuild or a set-aside).
    platform::Expected<void> keepRowCountOfTableMadeAnew(const std::string& table);
    // Copies each row of `from` that `to` accepts, with the columns both
    // hold (and its rowid, when `from` has one), and deletes it from `from`;
    // a row our key, NOT NULL or type refuses, or one longer than the store
    // reads, stays. Gives the rows left in `from`.
    platform::Expected<std::int64_t> moveAcceptedRows(const std::string& from, const std::string& to);
    platform::Expected<void> setTableAside(const std::string& table, const MSRColumnInfo& elementaryColumnInfo,
                                           const MSRColumnInfo& addOnColumnInfo, const platform::Error& cause);

    platform::Expected<void> openDatabase();
    platform::Expected<void> writeRecord(const MSRRecord& record, std::string_view table, bool replace);
    platform::Expected<MSRRows> queryRows(std::string_view query, const MSRParameterValues& parameterValues,
                                          const MSRRowFilter& filter = {});
    // Each row as it is read, with what copying its texts and blobs took from
    // the operation's budget: a sink that keeps that charge with the row sets
    // it to 0; otherwise it is given back when the sink is done.
    using ChargedRowSink = std::function<bool(MSRRecord&& row, std::size_t& taken)>;
    // `stepFailure`, when given, gets the step's result code of a failed read.
    platform::Expected<void> visitRows(std::string_view query, const MSRParameterValues& parameterValues,
                                       const ChargedRowSink& sink, int* stepFailure = nullptr);
    platform::Expected<void> checkSelect(std::string_view query, std::string_view text) const;
    platform::Expected<sqlite::StatementLease> statementForQuery(std::string_view query,
                                                                 const MSRParameterValues& parameterValues,
                                                                 MSRStatementReuse reuse = MSRStatementReuse::byText);
    platform::Expected<sqlite::StatementLease> prepareSQL(std::string_view sql);
    platform::Expected<void> executeStatement(sqlite::StatementLease statement);
    platform::Expected<void> bindValues(const MSRParameterValues& values, sqlite3_stmt* statement);
    platform::Expected<void> checkTransactionAlive(std::string_view operation) const;
    platform::Expected<void> checkOpen(std::string_view text) const;
    int stepStatement(sqlite3_stmt* statement);
    platform::Error rolledBackError(std::string_view operation) const;
    static void refusedForMemory(int code, std::string_view operation);

    sqlite3* handle_ = nullptr;
    std::unique_ptr<sqlite::StatementCache> statementCache_;
    std::string queueLabel_;
    std::filesystem::path databasePath_;
    OpenFailure lastOpenFailure_ = OpenFailure::none;
    bool inTransaction_ = false;
    // The tables whose row count is kept.
    std::set<std::string, std::less<>> keptRowCounts_;
    // The SQLite code of the last failed step inside the current transaction.
    int transactionFailureCode_ = 0;
};

}  // namespace kit::measurement
