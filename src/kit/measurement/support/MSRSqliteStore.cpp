#include "kit/measurement/support/MSRSqliteStore.h"

#include "MSRSqliteStoreTestHooks.h"
#include "SqliteHandles.h"
#include "StorageLines.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRStoreLimits.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/MessageFormat.h"
#include "platform/concurrency/SerialQueue.h"
#include "platform/concurrency/WorkStop.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <system_error>

namespace kit::measurement {

using platform::Expected;
using platform::unexpected;
using sqlite::Statement;
using sqlite::StatementLease;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;  // 0x10006
static_assert(kOpenFlags == 0x10006);
// A second instance of the application may hold the file for a moment.
constexpr int kBusyTimeoutMilliseconds = 1000;

platform::Unexpected argumentError(std::string_view description) {
    return unexpected(msr_errorWithCode(MSRErrorCode::invalidArgument, description));
}

platform::Unexpected stateError(std::string_view description) {
    return unexpected(msr_errorWithCode(MSRErrorCode::invalidState, description));
}

// The one failure for which an owner gives its file up.
platform::Unexpected schemaError(std::string_view description) {
    return unexpected(msr_errorWithCode(MSRErrorCode::incompatibleSchema, description));
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::string uppercase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

bool bindable(const platform::Value& value) {
    return value.isNull() || value.isBool() || value.isInteger() || value.isDouble() || value.isString() ||
           value.isData();
}

// A name as SQL reads it whatever it holds.
std::string quotedName(std::string_view name) {
    std::string quoted = "\"";
    for (const char character : name) {
        quoted += character == '"' ? std::string("\"\"") : std::string(1, character);
    }
    return quoted + '"';
}

std::string firstWord(std::string_view text) {
    const auto end = text.find_first_of(" \t\n");
    return std::string(text.substr(0, end));
}

// Tries to clear the immutable flag, so that a damaged file can be replaced.
// That takes a privilege the program seldom has (CAP_LINUX_IMMUTABLE):
// without it the call fails, the file stays as it is and its open failure
// is reported.
void tryClearImmutableFlag(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return;
    }
    int flags = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
    }
    ::close(descriptor);
}

// --- The constraints of a stored table definition

// A token of a CREATE TABLE text: a word (names quoted in any of SQL's ways
// come unquoted), a string literal (kept quoted) or one character.
struct SqlToken {
    std::string text;
    bool word = false;
    bool quoted = false;
};

std::vector<SqlToken> tokenize(std::string_view sql) {
    std::vector<SqlToken> tokens;
    std::size_t at = 0;
    const auto quoted = [&](char close, bool keepQuotes) {
        std::string text = keepQuotes ? std::string(1, sql[at]) : std::string();
        for (++at; at < sql.size(); ++at) {
            if (sql[at] == close) {
                if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
                    text += close;
                    ++at;
                    continue;
                }
                ++at;
                break;
            }
            text += sql[at];
        }
        return keepQuotes ? text + close : text;
    };
    while (at < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[at]);
        if (std::isspace(c) != 0) {
            ++at;
        } else if (sql.substr(at, 2) == "--") {
            const auto end = sql.find('\n', at);
            at = end == std::string_view::npos ? sql.size() : end;
        } else if (sql.substr(at, 2) == "/*") {
            const auto end = sql.find("*/", at + 2);
            at = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '"' || c == '`' || c == '[') {
            tokens.push_back({quoted(c == '[' ? ']' : static_cast<char>(c), false), true, true});
        } else if (c == '\'') {
            tokens.push_back({quoted('\'', true), false});
        } else if (std::isalnum(c) != 0 || c == '_' || c == '$' || c >= 0x80) {
            const std::size_t start = at;
            while (at < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[at])) != 0 || sql[at] == '_' || sql[at] == '$' ||
                    static_cast<unsigned char>(sql[at]) >= 0x80 || sql[at] == '.')) {
                ++at;
            }
            tokens.push_back({std::string(sql.substr(start, at - start)), true});
        } else {
            tokens.push_back({std::string(1, sql[at]), false});
            ++at;
        }
    }
    return tokens;
}

bool isKeyword(const SqlToken& token, std::string_view keyword) {
    return token.word && !token.quoted && uppercase(token.text) == keyword;
}

// The words that end a column's type and start its constraints.
bool startsColumnConstraint(const SqlToken& token) {
    for (const std::string_view keyword : {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT",
                                           "COLLATE", "REFERENCES", "GENERATED", "AS"}) {
        if (isKeyword(token, keyword)) {
            return true;
        }
    }
    return false;
}

// The constraints the store writes into a column's type text ("INTEGER NOT
// NULL PRIMARY KEY"): whether it is NOT NULL and whether it is the key.
struct OurConstraints {
    bool notNull = false;
    bool primaryKey = false;
};

OurConstraints ourConstraints(std::string_view type) {
    const std::string upper = uppercase(type);
    return {upper.find("NOT NULL") != std::string::npos, upper.find("PRIMARY KEY") != std::string::npos};
}

// Whether `tokens` (one column definition, its name first) holds a
// constraint beyond those `ours` allows. A column we don't know may keep
// NULL, NOT NULL and a DEFAULT: a newer version may have added it so.
bool columnHasConstraintNotCreated(const std::vector<SqlToken>& tokens, const std::optional<OurConstraints>& ours) {
    std::size_t at = 1;
    int depth = 0;
    while (at < tokens.size() && (depth > 0 || !startsColumnConstraint(tokens[at]))) {
        depth += tokens[at].text == "(" ? 1 : tokens[at].text == ")" ? -1 : 0;
        ++at;
    }
    const auto next = [&](std::string_view keyword) {
        if (at < tokens.size() && isKeyword(tokens[at], keyword)) {
            ++at;
            return true;
        }
        return false;
    };
    while (at < tokens.size()) {
        if (next("NOT")) {
            if (!next("NULL") || (ours && !ours->notNull)) {
                return true;
            }
        } else if (next("PRIMARY")) {
            if (!next("KEY") || !ours || !ours->primaryKey) {
                return true;
            }
        } else if (!ours && next("NULL")) {
        } else if (!ours && next("DEFAULT")) {
            if (at < tokens.size() && tokens[at].text == "(") {
                for (int open = 0; at < tokens.size();) {
                    open += tokens[at].text == "(" ? 1 : tokens[at].text == ")" ? -1 : 0;
                    ++at;
                    if (open == 0) {
                        break;
                    }
                }
            } else {
                if (at < tokens.size() && (tokens[at].text == "-" || tokens[at].text == "+")) {
                    ++at;
                }
                ++at;
            }
        } else {
            return true;
        }
    }
    return false;
}

std::string lowercaseWords(const std::vector<SqlToken>& tokens, std::size_t from) {
    std::string words;
    for (std::size_t at = from; at < tokens.size(); ++at) {
        words += lowercase(tokens[at].text) + " ";
    }
    return words;
}

// Whether a stored CREATE TABLE text holds anything the store's own
// statements (CREATE from the column info, ALTER TABLE ADD COLUMN) never
// write: a CHECK, UNIQUE, REFERENCES, COLLATE, a default on a column of
// ours, a key or NOT NULL we don't declare, a table option (WITHOUT ROWID,
// STRICT). `withoutRowID` tells whether the table has no rowid.
bool tableHasConstraintNotCreated(std::string_view sql, const MSRColumnInfo& columns, bool& withoutRowID) {
    const std::vector<SqlToken> tokens = tokenize(sql);
    withoutRowID = false;
    std::size_t open = 0;
    while (open < tokens.size() && tokens[open].text != "(") {
        ++open;
    }
    std::vector<std::vector<SqlToken>> items(1);
    std::size_t at = open + 1;
    for (int depth = 0; at < tokens.size(); ++at) {
        const std::string& text = tokens[at].text;
        if (!tokens[at].word && depth == 0 && (text == "," || text == ")")) {
            if (text == ")") {
                break;
            }
            items.emplace_back();
            continue;
        }
        depth += !tokens[at].word && text == "(" ? 1 : !tokens[at].word && text == ")" ? -1 : 0;
        items.back().push_back(tokens[at]);
    }
    bool tableOptions = false;  // anything behind the column list
    for (std::size_t option = at + 1; option < tokens.size(); ++option) {
        tableOptions = tableOptions || tokens[option].text != ";";
        withoutRowID = withoutRowID || isKeyword(tokens[option], "ROWID");
    }
    std::string ourTableKey;
    for (const auto& [column, type] : columns) {
        if (column == kMSRPrimaryKey) {
            ourTableKey = lowercaseWords(tokenize(type), 0);
        }
    }
    for (const std::vector<SqlToken>& item : items) {
        if (item.empty()) {
            return true;
        }
        const SqlToken& first = item.front();
        if (isKeyword(first, "PRIMARY") && item.size() > 1 && isKeyword(item[1], "KEY") && !ourTableKey.empty() &&
            lowercaseWords(item, 2) == ourTableKey) {
            continue;
        }
        if (isKeyword(first, "CONSTRAINT") || isKeyword(first, "PRIMARY") || isKeyword(first, "UNIQUE") ||
            isKeyword(first, "CHECK") || isKeyword(first, "FOREIGN")) {
            return true;
        }
        std::optional<OurConstraints> ours;
        for (const auto& [column, type] : columns) {
            if (column != kMSRPrimaryKey && lowercase(column) == lowercase(first.text)) {
                ours = ourConstraints(type);
            }
        }
        if (columnHasConstraintNotCreated(item, ours)) {
            return true;
        }
    }
    return tableOptions;
}
}  // namespace

struct MSRSqliteStore::Private {};

MSRSqliteStore::MSRSqliteStore(Private, std::filesystem::path databasePath)
    : statementCache_(std::make_unique<sqlite::StatementCache>()), databasePath_(std::move(databasePath)) {
    if (const platform::SerialQueue* queue = platform::SerialQueue::current()) {
        queueLabel_ = queue->label();
    }
}

Expected<std::unique_ptr<MSRSqliteStore>> MSRSqliteStore::create(const std::filesystem::path& databasePath) {
    if (databasePath.empty()) {
        return argumentError("Received empty database path on init");
    }
    auto store = std::make_unique<MSRSqliteStore>(Private{}, databasePath);
    auto opened = store->openAndValidateDatabase();
    if (!opened) {
        // Only a file that is not a database, or a damaged one, is given up;
        // a locked, unreadable or full one is left as it is.
        if (store->lastOpenFailure_ != OpenFailure::recoverable) {
            return unexpected(opened.error());
        }
        storage_lines::log(storage_lines::kDeletingDamagedDatabase, opened.error());
        if (!store->closeAndDeleteDatabase()) {
            return unexpected(opened.error());
        }
        opened = store->openAndValidateDatabase();
        if (!opened) {
            return unexpected(opened.error());
        }
    }
    return store;
}

MSRSqliteStore::~MSRSqliteStore() { closeDatabase(); }

// --- Lifecycle

Expected<void> MSRSqliteStore::openAndValidateDatabase() {
    lastOpenFailure_ = OpenFailure::none;
    if (auto opened = openDatabase(); !opened) {
        return opened;
    }
    if (auto excluded = MSRExcludePathFromBackup(databasePath_); !excluded) {
        storage_lines::log(storage_lines::kFailedExcludeDatabaseFileBackup, excluded.error());
    }
    return validateDatabase();
}

Expected<void> MSRSqliteStore::openDatabase() {
    std::error_code error;
    if (std::filesystem::exists(databasePath_, error)) {
        tryClearImmutableFlag(databasePath_);
    } else if (const std::filesystem::path folder = databasePath_.parent_path(); !folder.empty()) {
        // A bare file name lives in the working folder, which exists.
        std::filesystem::create_directories(folder, error);
        if (error) {
            lastOpenFailure_ = OpenFailure::fatal;
            return unexpected(platform::systemError(MSRErrorCode::databaseFailure, "Cannot create the folder of",
                                                    databasePath_, error.value()));
        }
    }
    const int result = sqlite3_open_v2(databasePath_.c_str(), &handle_, kOpenFlags, nullptr);
    if (result != SQLITE_OK) {
        const platform::Error failure = databaseError("initialize sqlite handle");
        lastOpenFailure_ =
            result == SQLITE_NOTADB || result == SQLITE_CORRUPT ? OpenFailure::recoverable : OpenFailure::fatal;
        closeDatabase();
        return unexpected(failure);
    }
    sqlite3_busy_timeout(handle_, kBusyTimeoutMilliseconds);
    sqlite3_limit(handle_, SQLITE_LIMIT_LENGTH, MSRStoreLimitsInUse().largestStoredValue);
    // The store's shape is ours alone: no trigger or view runs on this
    // connection, whoever makes one and whenever (another process may while
    // we run). A trigger putting deleted rows back made uploads repeat
    // without end; a change count is the statement's own rows.
    // Nor does a CHECK: the store writes none, and one added behind its
    // back (a column added with one) would refuse our writes.
    int triggers = 1;
    int views = 1;
    if (sqlite3_db_config(handle_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &triggers) != SQLITE_OK ||
        sqlite3_db_config(handle_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &views) != SQLITE_OK || triggers != 0 ||
        views != 0 ||
        sqlite3_exec(handle_, "PRAGMA ignore_check_constraints = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const platform::Error failure = databaseError("disable triggers and views");
        lastOpenFailure_ = OpenFailure::fatal;
        closeDatabase();
        return unexpected(failure);
    }
    return {};
}

namespace {

// The innermost observer of this thread's checks for the quit, if any.
thread_local const MSRScopedRebuildStepObserver* rebuildStepObserver = nullptr;

// How many of SQLite's steps pass between two checks: some microseconds.
constexpr int kStepsPerQuitCheck = 4096;

}  // namespace

MSRScopedRebuildStepObserver::MSRScopedRebuildStepObserver(std::function<void()> observer)
    : observer_(std::move(observer)), outer_(rebuildStepObserver) {
    rebuildStepObserver = this;
}

MSRScopedRebuildStepObserver::~MSRScopedRebuildStepObserver() { rebuildStepObserver = outer_; }

const MSRScopedRebuildStepObserver* MSRScopedRebuildStepObserver::current() noexcept { return rebuildStepObserver; }

void MSRSqliteStore::checkForQuitWhileStepping(bool on) {
    if (!on) {
        sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        handle_, kStepsPerQuitCheck,
        [](void*) {
            if (const MSRScopedRebuildStepObserver* observer = MSRScopedRebuildStepObserver::current()) {
                observer->notify();
            }
            return platform::stopRequested() ? 1 : 0;
        },
        nullptr);
}

namespace {

// The innermost test observer of this thread's statements the quit interrupts, if any.
thread_local const MSRScopedQuitStepObserver* quitStepObserver = nullptr;

// A statement running on `handle` until it is finalised; none when SQLite
// refuses it (out of memory).
Statement heldRunning(sqlite3* handle) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT 1", -1, &raw, nullptr) != SQLITE_OK) {
        return Statement(raw);
    }
    Statement statement(raw);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        statement.reset();
    }
    return statement;
}

}  // namespace

MSRScopedQuitStepObserver::MSRScopedQuitStepObserver(std::function<void(MSRQuitStepMoment)> observer)
    : observer_(std::move(observer)), outer_(quitStepObserver) {
    quitStepObserver = this;
}

MSRScopedQuitStepObserver::~MSRScopedQuitStepObserver() { quitStepObserver = outer_; }

const MSRScopedQuitStepObserver* MSRScopedQuitStepObserver::current() noexcept { return quitStepObserver; }

// While alive, the quit interrupts the connection's statements whenever it
// comes. SQLite forgets an interrupt when a statement starts while none of
// the connection's runs: a quit between the check for it and the first step
// would be lost, and that step run to its end. A statement held running
// meanwhile keeps the interrupt for the statements started after it.
class MSRSqliteStore::QuitInterruption {
public:
    explicit QuitInterruption(sqlite3* handle)
        : handle_(handle),
          observer_(MSRScopedQuitStepObserver::current()),
          running_(heldRunning(handle)),
          interruptAtQuit_([handle] { sqlite3_interrupt(handle); }) {
        if (observer_ != nullptr) {
            sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &QuitInterruption::statementStarted, this);
            observer_->notify(MSRQuitStepMoment::beforeFirstStep);
        }
    }
    ~QuitInterruption() {
        if (observer_ != nullptr) {
            sqlite3_trace_v2(handle_, 0, nullptr, nullptr);
        }
    }
    QuitInterruption(const QuitInterruption&) = delete;
    QuitInterruption& operator=(const QuitInterruption&) = delete;

private:
    static int statementStarted(unsigned /*type*/, void* context, void* /*statement*/, void* /*sql*/) {
        auto* self = static_cast<QuitInterruption*>(context);
        if (!self->started_) {
            self->started_ = true;
            self->observer_->notify(MSRQuitStepMoment::inFirstStep);
        }
        return 0;
    }

    sqlite3* handle_;
    const MSRScopedQuitStepObserver* observer_;
    bool started_ = false;
    // Made before the handler and finalised after it.
    Statement running_;
    platform::ScopedStopHandler interruptAtQuit_;
};

namespace {

thread_local const MSRScopedIntegrityCheckObserver* integrityCheckObserver = nullptr;

std::optional<platform::Value> columnValue(sqlite3_stmt* statement, int column);

// What one pass of SQLite's integrity check found.
struct IntegrityReport {
    // The last step's result: SQLITE_DONE when the check ran to its end.
    int result = SQLITE_OK;
    bool ok = false;
    // The first line of the first finding that is damage; empty when none is.
    std::string damage;
    // The first finding the rows contradict, and how many findings were read.
    std::string contradicted;
    std::size_t findings = 0;
    // The connection's error code and message where a step failed, read
    // before any statement ends (ending one sets them anew).
    int errorCode = SQLITE_OK;
    std::string errorMessage;

    void failed(sqlite3* handle, int code) {
        result = code;
        errorCode = sqlite3_errcode(handle);
        errorMessage = sqlite3_errmsg(handle);
    }
};

constexpr std::string_view kNullValueFinding = "NULL value in ";

// Whether `table` bears a name the store gives a table it sets aside,
// "<table>_set_aside" with or without a number after it.
bool isSetAsideName(std::string_view table) {
    constexpr std::string_view kSuffix = "_set_aside";
    while (!table.empty() && table.back() >= '0' && table.back() <= '9') {
        table.remove_suffix(1);
    }
    return table.size() > kSuffix.size() && lowercase(table.substr(table.size() - kSuffix.size())) == kSuffix;
}

std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// Whether any of `columns` (table, column) holds a NULL; nothing when a step
// failed, which `report` then names. Asked by type: SQLite answers "IS NULL"
// on a NOT NULL column without reading a row, and the type is read without
// the value.
std::optional<bool> holdsNull(sqlite3* handle, const std::vector<std::pair<std::string, std::string>>& columns,
                              IntegrityReport& report) {
    for (const auto& [table, column] : columns) {
        const std::string sql =
            "SELECT EXISTS (SELECT 1 FROM " + quotedName(table) + " WHERE typeof(" + quotedName(column) + ") = 'null')";
        sqlite3_stmt* raw = nullptr;
        int result = sqlite3_prepare_v2(handle, sql.c_str(), -1, &raw, nullptr);
        const Statement statement(raw);
        if (result == SQLITE_OK) {
            result = sqlite3_step(statement.get());
        }
        if (result != SQLITE_ROW) {
            report.failed(handle, result);
            return std::nullopt;
        }
        if (sqlite3_column_int(statement.get(), 0) != 0) {
            return true;
        }
    }
    return false;
}

// The report's first finding: one about pages comes on the line after the
// one naming its database ("*** in database main ***").
std::string firstFinding(std::string_view text) {
    constexpr std::string_view kDatabaseHeader = "*** in database ";
    while (text.starts_with(kDatabaseHeader) && text.find('\n') != text.npos) {
        text.remove_prefix(text.find('\n') + 1);
    }
    return firstLine(text);
}

// The (table, column) pairs "<table>.<column>" may name, each a NOT NULL
// column of a table of the file with rows of its own (a dot in a name
// makes more than one reading); nothing when a step failed, which `report`
// then names. Only the tables named are looked up: listing every table's
// columns fails on a virtual table whose module this SQLite lacks, and one
// has no rows the check reads.
std::optional<std::vector<std::pair<std::string, std::string>>> notNullColumnsNamed(sqlite3* handle,
                                                                                    std::string_view named,
                                                                                    IntegrityReport& report) {
    std::vector<std::pair<std::string, std::string>> columns;
    const auto answer = [&](const char* sql, const std::string& table,
                            const std::string& column) -> std::optional<bool> {
        sqlite3_stmt* raw = nullptr;
        int result = sqlite3_prepare_v2(handle, sql, -1, &raw, nullptr);
        const Statement statement(raw);
        if (result == SQLITE_OK) {
            result = sqlite3_bind_text(statement.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (result == SQLITE_OK && sqlite3_bind_parameter_count(statement.get()) > 1) {
            result = sqlite3_bind_text(statement.get(), 2, column.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (result == SQLITE_OK) {
            result = sqlite3_step(statement.get());
        }
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            report.failed(handle, result);
            return std::nullopt;
        }
        return result == SQLITE_ROW;
    };
    for (std::size_t dot = named.find('.'); dot != named.npos; dot = named.find('.', dot + 1)) {
        const std::string table(named.substr(0, dot));
        const std::string column(named.substr(dot + 1));
        const std::optional<bool> stored =
            answer("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND rootpage > 0 AND name = ?1", table, column);
        if (!stored) {
            return std::nullopt;
        }
        if (!*stored) {
            continue;
        }
        const std::optional<bool> notNull =
            answer("SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2 AND \"notnull\"", table, column);
        if (!notNull) {
            return std::nullopt;
        }
        if (*notNull) {
            columns.emplace_back(table, column);
        }
    }
    return columns;
}

// Runs `sql`, SQLite's integrity check with its limit of findings. A finding
// "NULL value in <table>.<column>" is damage only when a row of that table
// holds a NULL there: SQLite 3.40 reports one for every row and NOT NULL
// column outside the key of a WITHOUT ROWID table whose key lists a column
// declared after them, whatever the rows hold. Every other finding is
// damage.
IntegrityReport checkIntegrity(sqlite3* handle, const char* sql) {
    if (integrityCheckObserver != nullptr) {
        integrityCheckObserver->notify(sql);
    }
    IntegrityReport report;
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(handle, sql, -1, &raw, nullptr);
    const Statement statement(raw);
    if (prepared != SQLITE_OK) {
        report.failed(handle, prepared);
        return report;
    }
    struct Answer {
        bool contradicted = false;  // by the rows
        bool setAside = false;      // about a table set aside alone
    };
    std::map<std::string, Answer, std::less<>> answered;
    while ((report.result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        const std::string_view finding = text != nullptr ? std::string_view(text) : std::string_view();
        if (report.findings == 0 && finding == "ok" && sqlite3_column_count(statement.get()) == 1) {
            report.ok = true;
            return report;
        }
        ++report.findings;
        auto known = answered.find(finding);
        if (known == answered.end() && finding.starts_with(kNullValueFinding) && finding.find('\n') == finding.npos) {
            const std::optional<std::vector<std::pair<std::string, std::string>>> candidates =
                notNullColumnsNamed(handle, finding.substr(kNullValueFinding.size()), report);
            if (!candidates) {
                return report;
            }
            Answer answer;
            if (!candidates->empty()) {
                const std::optional<bool> nulls = holdsNull(handle, *candidates, report);
                if (!nulls) {
                    return report;
                }
                answer.contradicted = !*nulls;
                answer.setAside = std::all_of(candidates->begin(), candidates->end(),
                                              [](const auto& candidate) { return isSetAsideName(candidate.first); });
            }
            known = answered.emplace(std::string(finding), answer).first;
        }
        if (known == answered.end() || !known->second.contradicted) {
            report.damage = firstFinding(finding);
            return report;
        }
        if (!known->second.setAside && report.contradicted.empty()) {
            report.contradicted = known->first;
        }
    }
    if (report.result != SQLITE_DONE) {
        report.failed(handle, report.result);
    }
    return report;
}

}  // namespace

MSRScopedIntegrityCheckObserver::MSRScopedIntegrityCheckObserver(std::function<void(std::string_view)> observer)
    : observer_(std::move(observer)), outer_(integrityCheckObserver) {
    integrityCheckObserver = this;
}

MSRScopedIntegrityCheckObserver::~MSRScopedIntegrityCheckObserver() { integrityCheckObserver = outer_; }

const MSRScopedIntegrityCheckObserver* MSRScopedIntegrityCheckObserver::current() noexcept {
    return integrityCheckObserver;
}

Expected<void> MSRSqliteStore::validateDatabase() {
    if (auto open = checkOpen("Validate database failed. Database not open."); !open) {
        return open;
    }
    int result = SQLITE_OK;
    IntegrityReport report;
    // The check reads the whole file, which takes long on a busy disk, and
    // most of it in one of SQLite's steps: the quit interrupts it.
    if (platform::stopRequested()) {
        result = SQLITE_INTERRUPT;
    } else {
        const QuitInterruption interruptAtQuit(handle_);
        // Without a limit of findings: those the rows all contradict (of a
        // table set aside, at every opening) would fill the default one and
        // hide any behind them, and the check would have to run again. It
        // stops at the first finding that is damage.
        report = checkIntegrity(handle_, "PRAGMA integrity_check(2147483647)");
        result = report.result;
    }
    if (report.ok) {
        return {};
    }
    if (report.damage.empty() && result == SQLITE_DONE && report.findings > 0) {
        // Every finding is one the rows contradict: the file is sound. A
        // table set aside is said once, as it is set aside.
        if (!report.contradicted.empty()) {
            storage_lines::log(storage_lines::kIntegrityFindingsContradictedByRows, report.contradicted,
                               static_cast<long long>(report.findings));
        }
        return {};
    }
    // The check reads every value, and one longer than any connection of
    // ours reads stops it: that is no damage. The file is kept, and the
    // readers refuse that value's row alone; giving the file up would lose
    // every row that can still be read, and stopping here would stop every
    // opening after it.
    if (report.damage.empty() && (result & 0xff) == SQLITE_TOOBIG) {
        storage_lines::log(storage_lines::kIntegrityCheckStoppedAtLongValue, report.errorMessage);
        return {};
    }
    // Stopped by the quit, it has found nothing: the file was checked at
    // the openings before, and the next one checks it again.
    if (report.damage.empty() && result == SQLITE_INTERRUPT && platform::stopRequested()) {
        storage_lines::log(storage_lines::kIntegrityCheckStoppedByQuit);
        return {};
    }
    const bool damaged = !report.damage.empty();
    const int code = damaged ? SQLITE_CORRUPT : report.errorCode;
    const bool notDatabase = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    lastOpenFailure_ = damaged || notDatabase ? OpenFailure::recoverable : OpenFailure::fatal;
    // Named as any failed operation of the connection, a damaged file by
    // the check's first finding.
    constexpr std::string_view kOperation = "validate database";
    refusedForMemory(code, kOperation);
    platform::Error failure = msr_errorWithCode(
        MSRErrorCode::databaseFailure,
        platform::formatMessage("Database operation \"%@\" failed with sqlite code %d and error message \"%@\"",
                                {platform::MessageArgument(kOperation), platform::MessageArgument(code),
                                 platform::MessageArgument(damaged ? report.damage : report.errorMessage)}),
        std::string(kOperation) + "," + std::to_string(code) + "," +
            (::access(databasePath_.c_str(), W_OK) == 0 ? "A" : "NA"));
    closeDatabase();
    return unexpected(failure);
}

void MSRSqliteStore::finalizeAndClearStatements() { statementCache_->clear(); }

Expected<void> MSRSqliteStore::dropSchemaObjectsNotCreated(const MSRKeptIndexes& keptIndexes) {
    if (auto open = checkOpen("Drop schema objects failed. Database not open."); !open) {
        return open;
    }
    // Triggers first: dropping a view takes its own triggers with it.
    auto objects = queryRows(
        "SELECT type, name, sql FROM sqlite_schema WHERE type IN ('trigger', 'view', 'index') AND "
        "name NOT LIKE 'sqlite!_autoindex!_%' ESCAPE '!' ORDER BY type = 'index', type = 'view'",
        {});
    if (!objects) {
        return unexpected(objects.error());
    }
    for (const MSRRecord& object : *objects) {
        const auto field = [&](std::string_view name) {
            const auto found = object.find(name);
            return found != object.end() && found->second.isString() ? *found->second.asString() : std::string();
        };
        const std::string type = field("type");
        const std::string name = field("name");
        if (type == "index") {
            if (const auto kept = keptIndexes.find(name); kept != keptIndexes.end() && kept->second == field("sql")) {
                continue;
            }
        }
        if (auto dropped = executeSQL("DROP " + uppercase(type) + " IF EXISTS " + quotedName(name)); !dropped) {
            storage_lines::log(storage_lines::kFailedDropSchemaObject, type, name, dropped.error());
            return dropped;
        }
        storage_lines::log(storage_lines::kDroppedSchemaObjectNotCreated, type, name);
    }
    return {};
}

void MSRSqliteStore::closeDatabase() {
    if (handle_ == nullptr) {
        return;
    }
    finalizeAndClearStatements();
    const int result = sqlite3_close(handle_);
    if (result != SQLITE_OK) {
        storage_lines::log(storage_lines::kFailedCloseDatabase, result);
        // Whatever is still open goes once its last statement does.
        sqlite3_close_v2(handle_);
    }
    handle_ = nullptr;
    inTransaction_ = false;
    keptRowCounts_.clear();
}

bool MSRSqliteStore::closeAndDeleteDatabase() {
    closeDatabase();
    std::error_code error;
    if (!std::filesystem::exists(databasePath_, error)) {
        return true;
    }
    tryClearImmutableFlag(databasePath_);
    std::filesystem::remove(databasePath_, error);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(databasePath_.string() + suffix, ignored);
    }
    if (error) {
        storage_lines::log(
            storage_lines::kFailedDeleteDatabase,
            platform::systemError(MSRErrorCode::databaseFailure, "Cannot delete", databasePath_, error.value()));
        return false;
    }
    return true;
}

// --- Errors

std::string MSRSqliteStore::lastErrorMessage() const {
    return handle_ != nullptr ? std::string(sqlite3_errmsg(handle_)) : std::string();
}

std::string MSRSqliteStore::errorDescriptionForDatabaseOperation(std::string_view operation) const {
    if (handle_ == nullptr) {
        return {};
    }
    return platform::formatMessage(
        "Database operation \"%@\" failed with sqlite code %d and error message \"%@\"",
        {platform::MessageArgument(operation), platform::MessageArgument(sqlite3_errcode(handle_)),
         platform::MessageArgument(lastErrorMessage())});
}

std::string MSRSqliteStore::monitorContextForDatabaseOperation(std::string_view operation) const {
    const int code = handle_ != nullptr ? sqlite3_errcode(handle_) : 0;
    const bool writable = ::access(databasePath_.c_str(), W_OK) == 0;
    return std::string(operation.empty() ? std::string_view("Unknown operation") : operation) + "," +
           std::to_string(code) + "," + (writable ? "A" : "NA");
}

platform::Error MSRSqliteStore::databaseError(std::string_view operation) const {
    refusedForMemory(handle_ != nullptr ? sqlite3_errcode(handle_) : 0, operation);
    return msr_errorWithCode(MSRErrorCode::databaseFailure, errorDescriptionForDatabaseOperation(operation),
                             monitorContextForDatabaseOperation(operation));
}

// SQLite's heap is charged to the running operation's budget: a statement
// it refused fails with SQLITE_NOMEM, and that is the operation's refusal.
void MSRSqliteStore::refusedForMemory(int code, std::string_view operation) {
    OperationMemory* const memory = OperationMemory::current();
    if (code != SQLITE_NOMEM || memory == nullptr || !memory->passed()) {
        return;
    }
    memory->clearPassed();
    storage_lines::log(storage_lines::kDatabaseWorkPastOperationMemory, std::string(memory->operation()),
                       static_cast<long long>(memory->limit()), std::string(operation));
}

platform::Error MSRSqliteStore::rolledBackError(std::string_view operation) const {
    const std::string description = platform::formatMessage(
        "Database operation \"%@\" failed: the transaction was rolled back after sqlite code %d",
        {platform::MessageArgument(operation), platform::MessageArgument(transactionFailureCode_)});
    const bool writable = ::access(databasePath_.c_str(), W_OK) == 0;
    return msr_errorWithCode(
        MSRErrorCode::databaseFailure, description,
        std::string(operation) + "," + std::to_string(transactionFailureCode_) + "," + (writable ? "A" : "NA"));
}

Expected<void> MSRSqliteStore::checkOpen(std::string_view text) const {
    if (handle_ == nullptr) {
        return stateError(text);
    }
    return {};
}

// SQLite ends a transaction by itself after some failures (full disk, I/O,
// busy); what the block runs afterwards must not commit statement by statement.
Expected<void> MSRSqliteStore::checkTransactionAlive(std::string_view operation) const {
    if (inTransaction_ && sqlite3_get_autocommit(handle_) != 0) {
        return unexpected(rolledBackError(operation));
    }
    return {};
}

int MSRSqliteStore::stepStatement(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE && inTransaction_ && transactionFailureCode_ == 0) {
        transactionFailureCode_ = sqlite3_errcode(handle_);
    }
    return result;
}

std::size_t MSRSqliteStore::cachedStatementCount() const { return statementCache_->size(); }

// --- Statements

Expected<StatementLease> MSRSqliteStore::prepareSQL(std::string_view sql) {
    if (auto open = checkOpen("Prepare SQL failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int result = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement statement(raw);
    if (result != SQLITE_OK) {
        return unexpected(databaseError("prepare statement"));
    }
    if (tail != nullptr && std::string_view(tail, sql.data() + sql.size() - tail).find_first_not_of(" \t\r\n;") !=
                               std::string_view::npos) {
        return argumentError("Query contained more than one SQL statement.");
    }
    if (!statement) {
        return argumentError("Execute SQL statement failed. Statement is NULL.");
    }
    return StatementLease::owned(std::move(statement));
}

Expected<void> MSRSqliteStore::bindValues(const MSRParameterValues& values, sqlite3_stmt* statement) {
    if (statement == nullptr) {
        return argumentError("Failed to bind to NULL statement");
    }
    sqlite3_clear_bindings(statement);
    bool failed = false;
    for (std::size_t index = 0; index < values.size(); ++index) {
        const platform::Value& value = values[index];
        const int position = static_cast<int>(index) + 1;
        int result = SQLITE_MISUSE;
        if (const auto* data = value.asData()) {
            // Not copied: the caller's parameters outlive the step.
            result = sqlite3_bind_blob64(statement, position, data->data(), data->size(), SQLITE_STATIC);
        } else if (value.isDouble()) {
            result = sqlite3_bind_double(statement, position, *value.asDouble());
        } else if (value.isBool()) {
            result = sqlite3_bind_int64(statement, position, *value.asBool() ? 1 : 0);
        } else if (value.isInteger()) {
            result = sqlite3_bind_int64(statement, position, *value.asInteger());
        } else if (const auto* text = value.asString()) {
            result =
                sqlite3_bind_text64(statement, position, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (value.isNull()) {
            result = sqlite3_bind_null(statement, position);
        }
        failed = failed || result != SQLITE_OK;
    }
    if (failed) {
        return unexpected(databaseError("bind values"));
    }
    return {};
}

Expected<StatementLease> MSRSqliteStore::statementForQuery(std::string_view query,
                                                           const MSRParameterValues& parameterValues,
                                                           MSRStatementReuse reuse) {
    if (auto open = checkOpen("Statement for query failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    const std::string text(query);
    if (sqlite3_stmt* cached = statementCache_->find(text)) {
        StatementLease lease = StatementLease::cached(cached);
        if (!parameterValues.empty()) {
            if (auto bound = bindValues(parameterValues, cached); !bound) {
                return unexpected(bound.error());
            }
        }
        return lease;
    }
    const bool hasPlaceholders = text.find('?') != std::string::npos;
    if (hasPlaceholders && parameterValues.empty()) {
        return argumentError("Received empty parameters");
    }
    auto prepared = prepareSQL(text);
    if (!prepared) {
        return prepared;
    }
    StatementLease lease = std::move(*prepared);
    // Statements with literal values (a WHERE without placeholders) are used once.
    if (reuse == MSRStatementReuse::keep || hasPlaceholders || lowercase(text).find("where") == std::string::npos) {
        Statement owned(lease.detach());
        lease = StatementLease::cached(statementCache_->insert(text, std::move(owned)));
    }
    if (!parameterValues.empty()) {
        if (auto bound = bindValues(parameterValues, lease.get()); !bound) {
            return unexpected(bound.error());
        }
    }
    return lease;
}

Expected<void> MSRSqliteStore::executeStatement(StatementLease statement) {
    if (statement.get() == nullptr) {
        return argumentError("Execute SQL statement failed. Statement is NULL.");
    }
    if (auto alive = checkTransactionAlive("execute statement"); !alive) {
        return alive;
    }
    if (stepStatement(statement.get()) != SQLITE_DONE) {
        return unexpected(databaseError("execute statement"));
    }
    return {};
}

Expected<void> MSRSqliteStore::executeSQL(std::string_view sql) {
    if (auto open = checkOpen("Execute SQL failed. Database not open."); !open) {
        return open;
    }
    auto prepared = prepareSQL(sql);
    if (!prepared) {
        return unexpected(prepared.error());
    }
    return executeStatement(std::move(*prepared));
}

Expected<void> MSRSqliteStore::executeSQLUntilQuit(std::string_view sql) {
    if (platform::stopRequested()) {
        return stateError("Stopped by the quit");
    }
    if (auto open = checkOpen("Execute SQL failed. Database not open."); !open) {
        return open;
    }
    auto prepared = prepareSQL(sql);
    if (!prepared) {
        return unexpected(prepared.error());
    }
    const QuitInterruption interruptAtQuit(handle_);
    return executeStatement(std::move(*prepared));
}

// --- Transactions

void MSRSqliteStore::performReads(const std::function<void()>& block) {
    struct Reads {
        sqlite3* handle;
        bool grouped;
        ~Reads() {
            // Ended even when the reads passed the budget: left open, the
            // group would swallow every later write of this connection.
            const OutsideOperationMemory cleanup;
            if (grouped && sqlite3_get_autocommit(handle) == 0) {
                sqlite3_exec(handle, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
            }
        }
    };
    // Without the group each query still reads on its own.
    const Reads reads{handle_,
                      handle_ != nullptr && sqlite3_get_autocommit(handle_) != 0 &&
                          sqlite3_exec(handle_, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK};
    block();
}

Expected<void> MSRSqliteStore::performTransactionWithError(const std::function<bool()>& block) {
    if (!block) {
        return argumentError("Received nil transaction block");
    }
    if (auto open = checkOpen("Database not open"); !open) {
        return open;
    }
    // Whether the file is writable is asked only for a failure's text.
    auto failure = [&](std::string_view description, int code) {
        refusedForMemory(code, description);
        const bool writable = ::access(databasePath_.c_str(), W_OK) == 0;
        return unexpected(
            msr_errorWithCode(MSRErrorCode::databaseFailure, description,
                              std::string(description) + "," + std::to_string(code) + "," + (writable ? "A" : "NA")));
    };
    if (sqlite3_exec(handle_, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failure("Failed to begin transaction", sqlite3_errcode(handle_));
    }
    inTransaction_ = true;
    transactionFailureCode_ = 0;
    auto rollback = [&](const log_lines::Line& line) {
        // Never refused for the budget the block passed. Nothing to roll
        // back when SQLite already did.
        const OutsideOperationMemory cleanup;
        if (sqlite3_get_autocommit(handle_) == 0 &&
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
            storage_lines::log(line, sqlite3_errcode(handle_));
        }
    };
    bool committed = false;
    try {
        committed = block();
    } catch (...) {
        rollback(storage_lines::kFailedRollbackTransactionAfterException);
        inTransaction_ = false;
        throw;
    }
    inTransaction_ = false;
    const int stepFailure = transactionFailureCode_;
    if (!committed) {
        rollback(storage_lines::kFailedRollbackTransaction);
        return failure("Transaction failed", stepFailure != 0 ? stepFailure : sqlite3_errcode(handle_));
    }
    if (sqlite3_get_autocommit(handle_) != 0) {
        // SQLite ended it after a failed step the block did not report.
        return failure("Transaction failed", stepFailure);
    }
    if (sqlite3_exec(handle_, "END TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int code = sqlite3_errcode(handle_);
        rollback(storage_lines::kFailedRollbackTransaction);
        return failure("Failed to end transaction", code);
    }
    return {};
}

// --- Schema

Expected<bool> MSRSqliteStore::tableExists(std::string_view name) {
    if (auto open = checkOpen("Table exists failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    if (name.empty()) {
        return argumentError("Received empty table name for table exists");
    }
    auto rows =
        recordsForQuery("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {platform::Value(name)});
    if (!rows) {
        return unexpected(rows.error());
    }
    return !rows->empty();
}

Expected<std::vector<std::string>> MSRSqliteStore::columnsForTableWithName(std::string_view name) {
    if (auto open = checkOpen("Get table columns failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    auto info = columnInfoForTableWithName(name);
    if (!info) {
        return unexpected(info.error());
    }
    std::vector<std::string> names;
    for (const auto& [column, type] : *info) {
        names.push_back(column);
    }
    return names;
}

bool MSRColumnNameLess::operator()(std::string_view left, std::string_view right) const {
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [&](char a, char b) { return fold(a) < fold(b); });
}

Expected<MSRColumnTypes> MSRSqliteStore::columnInfoForTableWithName(std::string_view name) {
    if (auto open = checkOpen("Get table column info failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    if (name.empty()) {
        return argumentError("Received empty table name for table column info");
    }
    auto rows = queryRows("PRAGMA table_info(" + std::string(name) + ")", {});
    if (!rows) {
        return unexpected(rows.error());
    }
    MSRColumnTypes info;
    for (const MSRRecord& row : *rows) {
        const auto found = row.find("name");
        if (found == row.end() || !found->second.isString() || found->second.asString()->empty()) {
            continue;
        }
        const auto type = row.find("type");
        const std::string typeText = type != row.end() && type->second.isString() ? *type->second.asString() : "";
        info.emplace(*found->second.asString(), typeText);
    }
    return info;
}

Expected<void> MSRSqliteStore::ensureTableWithName(std::string_view name, const MSRColumnInfo& elementaryColumnInfo,
                                                   const MSRColumnInfo& addOnColumnInfo,
                                                   const MSRModifyColumnInfo& modifyColumnInfo) {
    if (auto ensured = ensureTableWithName(name, elementaryColumnInfo, addOnColumnInfo); !ensured) {
        // A required column missing, or an unknown one no write of ours
        // could fill: the table is set aside with its rows and ours made
        // anew, and the file's other tables stay in use. Anything else (a
        // busy, full or failing disk) fails the opening and keeps the file.
        if (!ensured.error().is(MSRErrorCode::incompatibleSchema)) {
            return ensured;
        }
        if (auto setAside = setTableAside(std::string(name), elementaryColumnInfo, addOnColumnInfo, ensured.error());
            !setAside) {
            return setAside;
        }
    }
    auto rewrite = [&](const MSRColumnInfo& columns, bool keepTableKey) {
        MSRColumnInfo rewritten;
        for (const auto& [column, type] : columns) {
            if (column == kMSRPrimaryKey && !keepTableKey) {
                continue;
            }
            const auto changed = modifyColumnInfo.find(column);
            rewritten.emplace_back(column, changed != modifyColumnInfo.end() ? changed->second : type);
        }
        return rewritten;
    };
    if (!modifyColumnInfo.empty()) {
        if (auto changed = ensureSchemaOfTableWithName(name, rewrite(elementaryColumnInfo, false),
                                                       rewrite(addOnColumnInfo, false));
            !changed) {
            return changed;
        }
    }
    return rebuildWithoutConstraintsNotCreated(name, rewrite(elementaryColumnInfo, true),
                                               rewrite(addOnColumnInfo, true));
}

Expected<std::string> MSRSqliteStore::unusedTableName(std::string_view base) {
    // Another maker's table under the name we would take is left as it is.
    // The names that could clash are read once (LIKE takes in more, never
    // fewer), so a file holding many of them costs one scan.
    auto taken =
        queryRows("SELECT name FROM sqlite_schema WHERE name LIKE ? || '%'", {platform::Value(std::string(base))});
    if (!taken) {
        return unexpected(taken.error());
    }
    std::set<std::string> names;
    for (const MSRRecord& row : *taken) {
        const auto name = row.find("name");
        if (name != row.end() && name->second.isString()) {
            names.insert(lowercase(*name->second.asString()));
        }
    }
    // One of the first names.size() + 1 candidates is free.
    for (std::size_t suffix = 1;; ++suffix) {
        const std::string candidate = std::string(base) + (suffix == 1 ? "" : std::to_string(suffix));
        if (names.count(lowercase(candidate)) == 0) {
            return candidate;
        }
    }
}

Expected<void> MSRSqliteStore::rebuildWithoutConstraintsNotCreated(std::string_view name,
                                                                   const MSRColumnInfo& elementaryColumnInfo,
                                                                   const MSRColumnInfo& addOnColumnInfo) {
    auto stored = queryRows("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", {platform::Value(name)});
    if (!stored) {
        return unexpected(stored.error());
    }
    if (stored->empty()) {
        return {};
    }
    const auto sql = stored->front().find("sql");
    if (sql == stored->front().end() || !sql->second.isString()) {
        return {};
    }
    MSRColumnInfo ours = elementaryColumnInfo;
    ours.insert(ours.end(), addOnColumnInfo.begin(), addOnColumnInfo.end());
    bool withoutRowID = false;
    if (!tableHasConstraintNotCreated(*sql->second.asString(), ours, withoutRowID)) {
        return {};
    }
    // A large table takes long to copy; the quit does not wait for it.
    const auto stopped = [&] {
        storage_lines::log(storage_lines::kRebuildStoppedByQuit, std::string(name));
        return Expected<void>();
    };
    if (platform::stopRequested()) {
        return stopped();
    }
    // One transaction copies the rows into a new table, drops the stored one
    // and gives the new one its name. The quit stops it at its next check
    // and it rolls back whole: at every commit the table holds every row,
    // the writes after the quit find them all, and nothing of a rebuild
    // stays for a later launch to trust, whatever that launch's writes, an
    // added column or another maker's table did in between. The next
    // opening does it again from the start.
    std::optional<platform::Error> stepFailure;
    const auto step = [&](Expected<void> done) {
        if (!done && !stepFailure) {
            stepFailure = done.error();
        }
        return static_cast<bool>(done);
    };
    checkForQuitWhileStepping(true);
    struct EndChecks {
        MSRSqliteStore& store;
        ~EndChecks() { store.checkForQuitWhileStepping(false); }
    } endChecks{*this};
    const std::string table(name);
    int copyFailureCode = SQLITE_OK;
    auto rebuilt = performTransactionWithError([&] {
        auto staging = unusedTableName(table + "_rebuild");
        if (!step(staging ? Expected<void>() : unexpected(staging.error()))) {
            return false;
        }
        auto columns = queryRows("PRAGMA table_info(" + table + ")", {});
        if (!step(columns ? Expected<void>() : unexpected(columns.error()))) {
            return false;
        }
        // Every column is copied by name; one we don't know comes back with
        // its type, and with its default when ALTER TABLE can add it with one.
        std::string copied = withoutRowID ? "" : "rowid";
        std::vector<std::string> unknownColumns;
        for (const MSRRecord& row : *columns) {
            const auto text = [&](std::string_view key) {
                const auto found = row.find(key);
                return found != row.end() && found->second.isString() ? *found->second.asString() : std::string();
            };
            const std::string column = text("name");
            copied += (copied.empty() ? "" : ", ") + quotedName(column);
            const bool known = std::any_of(ours.begin(), ours.end(), [&](const auto& pair) {
                return pair.first != kMSRPrimaryKey && lowercase(pair.first) == lowercase(column);
            });
            if (known) {
                continue;
            }
            const std::string defaultValue = text("dflt_value");
            const bool constantDefault = !defaultValue.empty() && !defaultValue.starts_with("(") &&
                                         !uppercase(defaultValue).starts_with("CURRENT_") &&
                                         uppercase(defaultValue) != "NULL";
            const auto notNull = row.find("notnull");
            const bool required = notNull != row.end() && notNull->second.asInteger().value_or(0) != 0;
            unknownColumns.push_back("ALTER TABLE " + *staging + " ADD COLUMN " + quotedName(column) + " " +
                                     text("type") + (constantDefault && required ? " NOT NULL" : "") +
                                     (constantDefault ? " DEFAULT " + defaultValue : ""));
        }
        if (!step(ensureTableWithName(*staging, elementaryColumnInfo, addOnColumnInfo))) {
            return false;
        }
        for (const std::string& alter : unknownColumns) {
            if (!step(executeSQL(alter))) {
                return false;
            }
        }
        if (!step(executeSQL("INSERT INTO " + *staging + " (" + copied + ") SELECT " + copied + " FROM " + table))) {
            copyFailureCode = sqlite3_errcode(handle_);
            return false;
        }
        // Dropping the stored table is one step the quit cannot stop, so a
        // quit that came during the copy is heeded before it.
        return !platform::stopRequested() && step(dropTableWithName(table)) && step(renameTable(*staging, table));
    });
    if (!rebuilt && platform::stopRequested()) {
        return stopped();
    }
    if (!rebuilt) {
        const platform::Error failure = stepFailure ? *stepFailure : rebuilt.error();
        if (sqlite3_get_autocommit(handle_) == 0) {
            // Not rolled back: the opening fails and the journal takes the
            // transaction back at the next connection.
            return unexpected(failure);
        }
        // A row our key or NOT NULL refuses (a key wider than ours holding
        // a name twice), a value of the wrong type for our key or one longer
        // than the store reads refuses the copy at every opening: the table
        // is set aside, its rows kept under another name, and ours made
        // anew. Copying it again would cost the whole table at every launch
        // and fail the same way, and a table without a rowid, as the readers
        // need, would fail every event.
        const int refusal = copyFailureCode & 0xff;
        if (refusal == SQLITE_CONSTRAINT || refusal == SQLITE_MISMATCH || refusal == SQLITE_TOOBIG) {
            auto setAside = setTableAside(table, elementaryColumnInfo, addOnColumnInfo, failure);
            if (setAside || sqlite3_get_autocommit(handle_) == 0) {
                return setAside;
            }
            // Rolled back whole: the table stands as stored, and the next
            // opening tries again.
            if (platform::stopRequested()) {
                return stopped();
            }
        }
        // Rolled back whole, as when the quit stops it: the table stands as
        // stored with every row, its constraints unheeded as before (no
        // trigger or CHECK runs), and the next opening tries again. A disk
        // without room for a second copy may have room later; failing the
        // opening would leave the kit off at every launch.
        storage_lines::log(storage_lines::kRebuildFailedAndRolledBack, std::string(name), failure);
        return {};
    }
    storage_lines::log(storage_lines::kRebuiltTableWithoutConstraintsNotCreated, std::string(name));
    return keepRowCountOfTableMadeAnew(table);
}

Expected<std::int64_t> MSRSqliteStore::moveAcceptedRows(const std::string& from, const std::string& to) {
    auto fromColumns = queryRows("SELECT name, pk FROM pragma_table_info(?) ORDER BY cid", {platform::Value(from)});
    if (!fromColumns) {
        return unexpected(fromColumns.error());
    }
    auto toColumns = columnsForTableWithName(to);
    if (!toColumns) {
        return unexpected(toColumns.error());
    }
    auto withoutRowID = queryRows("SELECT wr FROM pragma_table_list(?) WHERE schema = 'main'", {platform::Value(from)});
    if (!withoutRowID) {
        return unexpected(withoutRowID.error());
    }
    const bool hasRowID = !withoutRowID->empty() && withoutRowID->front().find("wr") != withoutRowID->front().end() &&
                          withoutRowID->front().find("wr")->second.asInteger().value_or(0) == 0;
    // The columns both tables hold, and the key of the table set aside in
    // its order: its rowid, or the columns of a key without one.
    std::string common;
    std::vector<std::pair<std::int64_t, std::string>> keyColumns;
    for (const MSRRecord& row : *fromColumns) {
        const auto name = row.find("name");
        if (name == row.end() || !name->second.isString()) {
            continue;
        }
        const std::string& column = *name->second.asString();
        const auto pk = row.find("pk");
        if (const std::int64_t position = pk != row.end() ? pk->second.asInteger().value_or(0) : 0; position > 0) {
            keyColumns.emplace_back(position, column);
        }
        const bool ours = std::any_of(toColumns->begin(), toColumns->end(),
                                      [&](const std::string& other) { return lowercase(other) == lowercase(column); });
        if (ours) {
            common += (common.empty() ? "" : ", ") + quotedName(column);
        }
    }
    std::sort(keyColumns.begin(), keyColumns.end());
    std::string key = hasRowID ? "rowid" : "";
    std::string keyCondition = hasRowID ? "rowid = ?" : "";
    for (const auto& [position, column] : keyColumns) {
        if (!hasRowID) {
            key += (key.empty() ? "" : ", ") + quotedName(column);
            keyCondition += (keyCondition.empty() ? "" : " AND ") + quotedName(column) + " IS ?";
        }
    }
    const auto left = [&]() -> Expected<std::int64_t> {
        auto count = numberForQuery("SELECT count(*) FROM " + quotedName(from), {});
        if (!count) {
            return unexpected(count.error());
        }
        return count->has_value() ? (*count)->asInteger().value_or(0) : 0;
    };
    if (common.empty() || key.empty()) {
        return left();
    }
    // A row keeps its rowid, and so its place in line, unless a column of
    // ours stands for the rowid and takes the row's own value there.
    auto aliased = numberForQuery(
        "SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0 AND upper(type) = 'INTEGER' "
        "AND (SELECT count(*) FROM pragma_table_info(?) WHERE pk > 0) = 1",
        {platform::Value(to), platform::Value(to)});
    if (!aliased) {
        return unexpected(aliased.error());
    }
    const bool copyRowID = hasRowID && aliased->has_value() && (*aliased)->asInteger().value_or(1) == 0;
    const std::string copied = copyRowID ? "rowid, " + common : common;
    const std::string fromName = quotedName(from);
    const std::string toName = quotedName(to);
    // Our integer key stands for the rowid: a row without it would be moved
    // under a key made up for it, so it stays aside.
    std::string keyHeld;
    if (aliased->has_value() && (*aliased)->asInteger().value_or(0) == 1) {
        auto ourKey = queryRows("SELECT name FROM pragma_table_info(?) WHERE pk > 0", {platform::Value(to)});
        if (!ourKey) {
            return unexpected(ourKey.error());
        }
        const std::string* ourKeyName = nullptr;
        if (!ourKey->empty()) {
            const auto keyName = ourKey->front().find("name");
            ourKeyName = keyName != ourKey->front().end() ? keyName->second.asString() : nullptr;
        }
        const bool held =
            ourKeyName != nullptr && std::any_of(fromColumns->begin(), fromColumns->end(), [&](const MSRRecord& row) {
                const auto name = row.find("name");
                return name != row.end() && name->second.isString() &&
                       lowercase(*name->second.asString()) == lowercase(*ourKeyName);
            });
        if (!held) {
            return left();
        }
        keyHeld = " AND " + quotedName(*ourKeyName) + " IS NOT NULL";
    }
    // Most tables are moved by one statement, the rows moved found again by
    // their rowid. A value of the wrong type for our key or one longer than
    // the store reads fails it rather than leaving its row: then, as for a
    // table whose rowid ours does not keep, each row is tried by itself.
    const auto refused = [](int code) {
        const int primary = code & 0xff;
        return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
    };
    if (copyRowID) {
        // A refusal part-way leaves the rows before it inserted (OR IGNORE
        // keeps no statement journal): the savepoint takes them back before
        // each row is tried by itself.
        if (auto begun = executeSQL("SAVEPOINT move_rows"); !begun) {
            return unexpected(begun.error());
        }
        auto prepared = prepareSQL("INSERT OR IGNORE INTO " + toName + " (" + copied + ") SELECT " + copied + " FROM " +
                                   fromName + " ORDER BY rowid");
        if (!prepared) {
            return unexpected(prepared.error());
        }
        const int result = sqlite3_step(prepared->get());
        const int resultCode = sqlite3_errcode(handle_);
        if (result == SQLITE_DONE) {
            if (auto released = executeSQL("RELEASE move_rows"); !released) {
                return unexpected(released.error());
            }
            if (auto moved =
                    executeSQL("DELETE FROM " + fromName + " WHERE rowid IN (SELECT rowid FROM " + toName + ")");
                !moved) {
                return unexpected(moved.error());
            }
            return left();
        }
        if (!refused(resultCode)) {
            return unexpected(databaseError("move rows set aside"));
        }
        if (auto undone = executeSQL("ROLLBACK TO move_rows"); !undone) {
            return unexpected(undone.error());
        }
        if (auto released = executeSQL("RELEASE move_rows"); !released) {
            return unexpected(released.error());
        }
    }
    // Row by row, by the key read alone; a key that cannot be read keeps
    // every row aside.
    std::vector<MSRParameterValues> keys;
    {
        auto listed = prepareSQL("SELECT " + key + " FROM " + fromName + (hasRowID ? " ORDER BY rowid" : ""));
        if (!listed) {
            return unexpected(listed.error());
        }
        const int columns = sqlite3_column_count(listed->get());
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(listed->get())) == SQLITE_ROW) {
            MSRParameterValues values;
            for (int column = 0; column < columns; ++column) {
                values.push_back(columnValue(listed->get(), column).value_or(platform::Value()));
            }
            keys.push_back(std::move(values));
        }
        if (result != SQLITE_DONE) {
            if (!refused(sqlite3_errcode(handle_))) {
                return unexpected(databaseError("move rows set aside"));
            }
            return left();
        }
    }
    auto insert = prepareSQL("INSERT OR IGNORE INTO " + toName + " (" + copied + ") SELECT " + copied + " FROM " +
                             fromName + " WHERE " + keyCondition + keyHeld);
    auto remove = prepareSQL("DELETE FROM " + fromName + " WHERE " + keyCondition);
    if (!insert || !remove) {
        return unexpected(!insert ? insert.error() : remove.error());
    }
    for (const MSRParameterValues& values : keys) {
        for (sqlite3_stmt* statement : {insert->get(), remove->get()}) {
            sqlite3_reset(statement);
            if (auto bound = bindValues(values, statement); !bound) {
                return unexpected(bound.error());
            }
        }
        const int result = sqlite3_step(insert->get());
        if (result != SQLITE_DONE) {
            if (!refused(sqlite3_errcode(handle_))) {
                return unexpected(databaseError("move rows set aside"));
            }
            continue;
        }
        if (sqlite3_changes(handle_) == 1 && sqlite3_step(remove->get()) != SQLITE_DONE) {
            return unexpected(databaseError("move rows set aside"));
        }
    }
    return left();
}

Expected<void> MSRSqliteStore::setTableAside(const std::string& table, const MSRColumnInfo& elementaryColumnInfo,
                                             const MSRColumnInfo& addOnColumnInfo, const platform::Error& cause) {
    // One transaction renames the table and makes ours anew: whenever the
    // process ends, the file holds the table as stored or both, never
    // neither. The rows ours accepts are moved in it too, behind a
    // savepoint: a move a full disk, a failing one or the quit stops leaves
    // every row aside, and the rename, costing no copy, still holds.
    std::string aside;
    std::int64_t keptAside = 0;
    std::optional<platform::Error> stepFailure;
    std::optional<platform::Error> moveFailure;
    const auto step = [&](Expected<void> done) {
        if (!done && !stepFailure) {
            stepFailure = done.error();
        }
        return static_cast<bool>(done);
    };
    const auto setAsideOnce = [&](bool move) {
        return performTransactionWithError([&] {
            auto unused = unusedTableName(table + "_set_aside");
            if (!step(unused ? Expected<void>() : unexpected(unused.error()))) {
                return false;
            }
            aside = *unused;
            // Its indexes would go with it under their names, which ours take.
            auto indexes = queryRows(
                "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL AND "
                "lower(tbl_name) = lower(?)",
                {platform::Value(table)});
            if (!step(indexes ? Expected<void>() : unexpected(indexes.error()))) {
                return false;
            }
            for (const MSRRecord& index : *indexes) {
                const auto indexName = index.find("name");
                if (indexName != index.end() && indexName->second.isString() &&
                    !step(executeSQL("DROP INDEX " + quotedName(*indexName->second.asString())))) {
                    return false;
                }
            }
            if (!step(renameTable(table, aside)) ||
                !step(ensureTableWithName(table, elementaryColumnInfo, addOnColumnInfo))) {
                return false;
            }
            // Every row ours accepts goes back into use; only the rows it
            // refuses stay aside, and a table left empty goes.
            if (move) {
                if (!step(executeSQL("SAVEPOINT move_set_aside"))) {
                    return false;
                }
                auto kept = moveAcceptedRows(aside, table);
                if (kept) {
                    keptAside = *kept;
                    return step(executeSQL("RELEASE move_set_aside")) &&
                           (keptAside > 0 || step(dropTableWithName(quotedName(aside))));
                }
                moveFailure = kept.error();
                // SQLite ends the whole transaction on some of these
                // failures: then it is made again without the move.
                if (sqlite3_get_autocommit(handle_) != 0 || !step(executeSQL("ROLLBACK TO move_set_aside")) ||
                    !step(executeSQL("RELEASE move_set_aside"))) {
                    return false;
                }
            }
            auto count = numberForQuery("SELECT count(*) FROM " + quotedName(aside), {});
            if (!step(count ? Expected<void>() : unexpected(count.error()))) {
                return false;
            }
            keptAside = count->has_value() ? (*count)->asInteger().value_or(0) : 0;
            return true;
        });
    };
    auto setAside = setAsideOnce(true);
    if (!setAside && moveFailure) {
        stepFailure.reset();
        setAside = setAsideOnce(false);
    }
    if (!setAside) {
        return unexpected(stepFailure ? *stepFailure : setAside.error());
    }
    MSRMeasurementMonitor().logWithLevel(
        storage_lines::kSetTableAside.level, storage_lines::kSetTableAside.code, storage_lines::kSetTableAside.text,
        MSRLogContexts{MSRLogContext(table), MSRLogContext(aside), MSRLogContext(static_cast<long long>(keptAside)),
                       MSRLogContext(moveFailure ? *moveFailure : cause)});
    return keepRowCountOfTableMadeAnew(table);
}

Expected<void> MSRSqliteStore::keepRowCountOfTableMadeAnew(const std::string& table) {
    if (!keptRowCounts_.contains(table)) {
        return {};
    }
    // The count's triggers went with the table renamed (a rename takes its
    // triggers along) or dropped, and its count with them: both are made
    // for the table now under the name.
    keptRowCounts_.erase(table);
    for (const std::string_view event : {"INSERT", "DELETE"}) {
        if (auto dropped = executeSQL("DROP TRIGGER IF EXISTS temp.kept_row_count_" + std::string(event) + "_" + table);
            !dropped) {
            return dropped;
        }
    }
    auto forgotten = statementForQuery("DELETE FROM temp.kept_row_counts WHERE name = ?", {platform::Value(table)});
    if (!forgotten) {
        return unexpected(forgotten.error());
    }
    if (auto done = executeStatement(std::move(*forgotten)); !done) {
        return done;
    }
    return keepRowCountOfTable(table);
}

Expected<void> MSRSqliteStore::ensureTableWithName(std::string_view name, const MSRColumnInfo& elementaryColumnInfo,
                                                   const MSRColumnInfo& addOnColumnInfo) {
    if (auto open = checkOpen("Ensure table failed. Database not open."); !open) {
        return open;
    }
    if (name.empty()) {
        return argumentError("Received empty table name for ensure table");
    }
    if (elementaryColumnInfo.empty()) {
        return argumentError("Received empty elementary column info for ensure table");
    }
    std::string create = "CREATE TABLE IF NOT EXISTS " + std::string(name) + " ( ";
    std::vector<std::string> required;
    for (const auto& [column, type] : elementaryColumnInfo) {
        create += column + " " + type + ", ";
        if (column != kMSRPrimaryKey) {
            required.push_back(column);
        }
    }
    create.replace(create.size() - 2, 2, ");");
    MSRColumnInfo addOns;
    for (const auto& [column, type] : addOnColumnInfo) {
        addOns.emplace_back(column, "ALTER TABLE " + std::string(name) + " ADD COLUMN " + column + " " + type);
    }
    return ensureTableWithName(name, create, required, addOns);
}

Expected<void> MSRSqliteStore::ensureTableWithName(std::string_view name, std::string_view createSQL,
                                                   const std::vector<std::string>& requiredColumnNames,
                                                   const MSRColumnInfo& addOnColumns) {
    if (auto open = checkOpen("Ensure table failed. Database not open."); !open) {
        return open;
    }
    if (createSQL.empty()) {
        return stateError("Failed to create statement for table");
    }
    auto exists = tableExists(name);
    if (!exists) {
        return unexpected(exists.error());
    }
    if (!*exists) {
        if (auto created = executeSQL(createSQL); !created) {
            return created;
        }
    }
    return validateTableWithName(name, requiredColumnNames, addOnColumns);
}

Expected<void> MSRSqliteStore::validateTableWithName(std::string_view name,
                                                     const std::vector<std::string>& requiredColumnNames,
                                                     const MSRColumnInfo& addOnColumns) {
    if (auto open = checkOpen("Validate table failed. Database not open."); !open) {
        return open;
    }
    if (requiredColumnNames.empty()) {
        return argumentError("Received no table columns for validate table");
    }
    auto columns = columnsForTableWithName(name);
    if (!columns) {
        return unexpected(columns.error());
    }
    // SQLite finds a column by its name in any case of ASCII letters, and so
    // does this check; a column of ours spelt otherwise takes our spelling,
    // so that rows read by "*" carry the names the readers look for.
    std::set<std::string, MSRColumnNameLess> existing(columns->begin(), columns->end());
    if (existing.empty()) {
        return stateError("Table does not exist for validate table");
    }
    for (const std::string& column : requiredColumnNames) {
        if (!existing.contains(column)) {
            return schemaError("Table is missing required columns");
        }
    }
    // Statements find the column by name in any case, but rows read by "*"
    // carry the stored spelling, and a reader looking for ours would find
    // no such column and skip or drop every row: a table that keeps the
    // other spelling is one this version cannot read.
    const auto takeOurSpelling = [&](const std::string& stored, const std::string& ours) -> Expected<void> {
        if (stored == ours) {
            return {};
        }
        // A failure goes up to the table's check, which logs it (12047).
        return executeSQL("ALTER TABLE " + std::string(name) + " RENAME COLUMN " + quotedName(stored) + " TO " + ours);
    };
    for (const std::string& column : requiredColumnNames) {
        if (const auto found = existing.find(column); found != existing.end()) {
            if (auto renamed = takeOurSpelling(*found, column); !renamed) {
                return renamed;
            }
            existing.erase(found);
        }
    }
    for (const auto& [column, alter] : addOnColumns) {
        if (const auto found = existing.find(column); found != existing.end()) {
            if (auto renamed = takeOurSpelling(*found, column); !renamed) {
                return renamed;
            }
            existing.erase(found);
            continue;
        }
        if (alter.empty()) {
            return stateError("Failed to create alter statement for table");
        }
        if (auto altered = executeSQL(alter); !altered) {
            return altered;
        }
    }
    if (existing.empty()) {
        return {};
    }
    auto rows = queryRows("PRAGMA table_info(" + std::string(name) + ")", {});
    if (!rows) {
        return unexpected(rows.error());
    }
    // A column a newer version added is filled by its default when this one
    // writes a row; only one that allows neither null nor a default makes
    // every insert fail.
    for (const MSRRecord& row : *rows) {
        const auto column = row.find("name");
        if (column == row.end() || !column->second.isString() || !existing.contains(*column->second.asString())) {
            continue;
        }
        const auto notNull = row.find("notnull");
        const auto defaultValue = row.find("dflt_value");
        const bool required = notNull != row.end() && notNull->second.asInteger().value_or(0) != 0;
        const bool hasDefault = defaultValue != row.end() && defaultValue->second.isString() &&
                                uppercase(*defaultValue->second.asString()) != "NULL";
        if (required && !hasDefault) {
            return schemaError("Table contains unknown non-optional columns");
        }
    }
    return {};
}

Expected<void> MSRSqliteStore::ensureSchemaOfTableWithName(std::string_view name,
                                                           const MSRColumnInfo& elementaryColumnInfo,
                                                           const MSRColumnInfo& addOnColumnInfo) {
    auto info = columnInfoForTableWithName(name);
    if (!info) {
        return unexpected(info.error());
    }
    if (info->empty()) {
        return stateError("Table does not exist for ensure table schema");
    }
    MSRColumnTypes expected;
    for (const auto& [column, type] : elementaryColumnInfo) {
        if (column != kMSRPrimaryKey) {
            expected.emplace(column, firstWord(type));
        }
    }
    for (const auto& [column, type] : addOnColumnInfo) {
        expected.emplace(column, type);
    }
    // Columns a newer version added stay as they are; only ours must match.
    std::string shared;
    bool matches = true;
    for (const auto& [column, type] : expected) {
        const auto found = info->find(column);
        if (found == info->end()) {
            matches = false;
            continue;
        }
        matches = matches && found->second == type;
        shared += (shared.empty() ? "" : ", ") + column;
    }
    if (matches) {
        return {};
    }
    // The rebuild copies by name: the old table may hold columns ours lacks.
    auto changed = performTransactionWithError([&] {
        const auto oldName = unusedTableName(std::string(name) + "_old");
        return oldName && renameTable(name, *oldName) &&
               ensureTableWithName(name, elementaryColumnInfo, addOnColumnInfo) &&
               executeSQL("INSERT INTO " + std::string(name) + " (" + shared + ") SELECT " + shared + " FROM " +
                          *oldName) &&
               dropTableWithName(*oldName);
    });
    if (!changed) {
        return changed;
    }
    return keepRowCountOfTableMadeAnew(std::string(name));
}

Expected<void> MSRSqliteStore::dropTableWithName(std::string_view name) {
    if (name.empty()) {
        return argumentError("Received empty table name for drop table");
    }
    return executeSQL("DROP TABLE " + std::string(name));
}

Expected<void> MSRSqliteStore::renameTable(std::string_view name, std::string_view newName) {
    if (name.empty() || newName.empty()) {
        return argumentError("Received empty table name for rename table");
    }
    if (name == newName) {
        return argumentError("Received duplicate name for rename table");
    }
    return executeSQL("ALTER TABLE " + std::string(name) + " RENAME TO " + std::string(newName));
}

Expected<void> MSRSqliteStore::copyContentsFromTable(std::string_view source, std::string_view destination) {
    if (source.empty() || destination.empty()) {
        return argumentError("Received empty table name for copy table");
    }
    if (source == destination) {
        return argumentError("Received duplicate name for copy table");
    }
    return executeSQL("INSERT INTO " + std::string(destination) + " SELECT * FROM " + std::string(source));
}

Expected<void> MSRSqliteStore::createEmptyTable(std::string_view newName, std::string_view fromTable) {
    if (newName.empty() || fromTable.empty()) {
        return argumentError("Received empty table name for create empty copy");
    }
    if (newName == fromTable) {
        return argumentError("Received duplicate name for create empty copy");
    }
    return executeSQL("CREATE TABLE IF NOT EXISTS " + std::string(newName) + " AS SELECT * FROM " +
                      std::string(fromTable) + " WHERE false");
}

// --- Records

Expected<void> MSRSqliteStore::insertRecord(const MSRRecord& record, std::string_view table) {
    return writeRecord(record, table, false);
}

Expected<void> MSRSqliteStore::upsertRecord(const MSRRecord& record, std::string_view table) {
    return writeRecord(record, table, true);
}

Expected<void> MSRSqliteStore::writeRecord(const MSRRecord& record, std::string_view table, bool replace) {
    if (auto open = checkOpen(replace ? "Upsert record failed. Database not open."
                                      : "Insert record failed. Database not open.");
        !open) {
        return open;
    }
    if (table.empty()) {
        return argumentError(replace ? "Received empty table name for upsert" : "Received empty table name for insert");
    }
    if (record.empty()) {
        return argumentError(replace ? "Received empty record for upsert" : "Received empty record for insert");
    }
    std::string columns;
    std::string placeholders;
    MSRParameterValues parameters;
    parameters.reserve(record.size());
    for (const auto& [column, value] : record) {
        if (!bindable(value)) {
            storage_lines::log(storage_lines::kRecordValueUnexpectedType, column);
            return argumentError("Record has value of unexpected type");
        }
        columns += column + ", ";
        placeholders += "?, ";
        parameters.push_back(value);
    }
    columns.replace(columns.size() - 2, 2, ") VALUES (");
    placeholders.replace(placeholders.size() - 2, 2, ");");
    // Kept by its text like any statement with placeholders: the same
    // record shapes come back on every event.
    auto statement = statementForQuery(
        (replace ? "INSERT OR REPLACE INTO " : "INSERT INTO ") + std::string(table) + " (" + columns + placeholders,
        parameters);
    if (!statement) {
        return unexpected(statement.error());
    }
    const std::int64_t changesBefore = sqlite3_total_changes64(handle_);
    if (auto written = executeStatement(std::move(*statement)); !written) {
        return written;
    }
    const std::string operation = replace ? "upsert record" : "insert record";
    // A trigger's RAISE(IGNORE), or an OR IGNORE the file's schema asks for,
    // ends the statement as done without the row.
    bool stored = sqlite3_changes64(handle_) >= 1;
    // Rows a trigger wrote count only in the connection's total: the row is
    // looked for only then, so that a plain insert costs no second statement.
    // The trigger that keeps the table's count writes one row for each.
    const std::int64_t counted = keptRowCounts_.contains(table) ? sqlite3_changes64(handle_) : 0;
    if (stored && sqlite3_total_changes64(handle_) - changesBefore > sqlite3_changes64(handle_) + counted) {
        auto kept = numberForQuery("SELECT EXISTS (SELECT 1 FROM " + std::string(table) + " WHERE rowid = ?)",
                                   {platform::Value(static_cast<std::int64_t>(sqlite3_last_insert_rowid(handle_)))});
        if (!kept) {
            return unexpected(kept.error());
        }
        stored = *kept && (*kept)->asInteger().value_or(0) != 0;
    }
    if (!stored) {
        return unexpected(msr_errorWithCode(
            MSRErrorCode::databaseFailure,
            "Database operation \"" + operation + "\" stored no row: the table dropped it, and the row is lost",
            operation + ",0," + (::access(databasePath_.c_str(), W_OK) == 0 ? "A" : "NA")));
    }
    return {};
}

Expected<void> MSRSqliteStore::updateRecord(const MSRRecord& record, std::string_view table,
                                            std::string_view columnName, const platform::Value& columnValue) {
    if (auto open = checkOpen("Update record failed. Database not open."); !open) {
        return open;
    }
    if (table.empty()) {
        return argumentError("Received empty table name for update");
    }
    if (columnName.empty()) {
        return argumentError("Empty column name for update");
    }
    if (columnValue.isNull()) {
        return argumentError("Nil column value for update");
    }
    if (record.empty()) {
        return argumentError("Received empty record for update");
    }
    std::string assignments;
    MSRParameterValues parameters;
    for (const auto& [column, value] : record) {
        if (!bindable(value)) {
            storage_lines::log(storage_lines::kRecordValueUnexpectedTypeUpdate, column);
            return argumentError("Failed to bind parameter of unexpected type to update statement");
        }
        assignments += column + "=?,";
        parameters.push_back(value);
    }
    assignments.pop_back();
    parameters.push_back(columnValue);
    auto statement = statementForQuery(
        "UPDATE " + std::string(table) + " SET " + assignments + " WHERE " + std::string(columnName) + "=?",
        parameters);
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto written = executeStatement(std::move(*statement)); !written) {
        return written;
    }
    // The row is keyed: a trigger's RAISE(IGNORE) leaves it as it was, and
    // the change the caller counts on never happened.
    if (sqlite3_changes64(handle_) < 1) {
        return unexpected(msr_errorWithCode(MSRErrorCode::databaseFailure,
                                            "Database operation \"update record\" changed no row of " +
                                                std::string(table) + " where " + std::string(columnName) + " is " +
                                                columnValue.descriptionText() + ": the table kept the row as it was",
                                            "update record,0"));
    }
    return {};
}

Expected<void> MSRSqliteStore::updateAllRecordsInTableWithName(std::string_view table, std::string_view columnName,
                                                               const platform::Value& columnValue) {
    if (auto open = checkOpen("Update record failed. Database not open."); !open) {
        return open;
    }
    if (table.empty() || columnName.empty()) {
        return argumentError("Empty column name for update");
    }
    auto statement =
        statementForQuery("UPDATE " + std::string(table) + " SET " + std::string(columnName) + "=?", {columnValue});
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("update all records value"); !alive) {
        return alive;
    }
    if (stepStatement(statement->get()) != SQLITE_DONE) {
        return unexpected(databaseError("update all records value"));
    }
    return {};
}

Expected<void> MSRSqliteStore::increaseColumn(std::string_view column, std::int64_t value, std::string_view table,
                                              std::string_view condition, const MSRParameterValues& parameterValues) {
    if (auto open = checkOpen("Increase column failed. Database not open."); !open) {
        return open;
    }
    if (column.empty() || table.empty() || condition.empty()) {
        return argumentError("Received empty argument for increase column");
    }
    auto info = columnInfoForTableWithName(table);
    if (!info) {
        return unexpected(info.error());
    }
    const auto found = info->find(column);
    if (found == info->end()) {
        return argumentError("Invalid column or table name");
    }
    if (uppercase(found->second) != "INTEGER") {
        return argumentError("Column type is not integer.");
    }
    const std::string sql = "UPDATE " + std::string(table) + " SET " + std::string(column) + " = " +
                            std::string(column) + " + " + std::to_string(value) + " WHERE " + std::string(condition);
    auto statement = statementForQuery(sql, parameterValues);
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("increase records value"); !alive) {
        return alive;
    }
    if (stepStatement(statement->get()) != SQLITE_DONE) {
        return unexpected(databaseError("increase records value"));
    }
    return {};
}

Expected<void> MSRSqliteStore::deleteRecordFromTableWithName(std::string_view table, std::string_view columnName,
                                                             const platform::Value& columnValue) {
    if (auto open = checkOpen("Delete record failed. Database not open."); !open) {
        return open;
    }
    if (table.empty() || columnName.empty()) {
        return argumentError("Received empty table name for delete record");
    }
    if (columnValue.isNull()) {
        return argumentError("Received nil value for delete record");
    }
    auto statement = statementForQuery("DELETE FROM " + std::string(table) + " WHERE " + std::string(columnName) + "=?",
                                       {columnValue});
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("delete record"); !alive) {
        return alive;
    }
    if (stepStatement(statement->get()) != SQLITE_DONE) {
        return unexpected(databaseError("delete record"));
    }
    return {};
}

Expected<std::int64_t> MSRSqliteStore::deleteRecordsFromTableWithName(std::string_view table,
                                                                      std::string_view condition,
                                                                      const MSRParameterValues& parameterValues) {
    if (auto open = checkOpen("Delete records with condition failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    if (table.empty()) {
        return argumentError("Received empty table name for delete records");
    }
    if (condition.empty()) {
        return argumentError("Received empty condition for delete records");
    }
    auto statement =
        statementForQuery("DELETE FROM " + std::string(table) + " WHERE " + std::string(condition), parameterValues);
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("delete records with condition"); !alive) {
        return unexpected(alive.error());
    }
    if (stepStatement(statement->get()) != SQLITE_DONE) {
        return unexpected(databaseError("delete records with condition"));
    }
    return static_cast<std::int64_t>(sqlite3_changes64(handle_));
}

Expected<void> MSRSqliteStore::deleteAllRecordsFromTableWithName(std::string_view table) {
    if (auto open = checkOpen("Delete all records failed. Database not open."); !open) {
        return open;
    }
    if (table.empty()) {
        return argumentError("Received empty table name for delete all records");
    }
    auto statement = statementForQuery("DELETE FROM " + std::string(table), {});
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("delete all records"); !alive) {
        return alive;
    }
    if (stepStatement(statement->get()) != SQLITE_DONE) {
        return unexpected(databaseError("delete all records"));
    }
    return {};
}

Expected<std::int64_t> MSRSqliteStore::rowCountForTableWithName(std::string_view table) {
    if (auto open = checkOpen("Row count failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    if (table.empty()) {
        return argumentError("Received empty table name for row count");
    }
    auto count = numberForQuery("SELECT count(1) FROM " + std::string(table), {});
    if (!count) {
        return unexpected(count.error());
    }
    return *count ? (*count)->asInteger().value_or(0) : 0;
}

Expected<std::int64_t> MSRSqliteStore::rowCountForTableWithName(std::string_view table, std::string_view columnName,
                                                                const platform::Value& columnValue) {
    if (columnName.empty() || columnValue.isNull()) {
        return rowCountForTableWithName(table);
    }
    if (auto open = checkOpen("Row count failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    if (table.empty()) {
        return argumentError("Received empty table name for row count");
    }
    auto count = numberForQuery(
        "SELECT count(1) FROM " + std::string(table) + " WHERE " + std::string(columnName) + "=?", {columnValue});
    if (!count) {
        return unexpected(count.error());
    }
    return *count ? (*count)->asInteger().value_or(0) : 0;
}

// --- Queries

namespace {

// What copying the texts and blobs of the current row takes.
std::size_t heldBytes(sqlite3_stmt* statement, int columns) {
    std::size_t bytes = 0;
    for (int column = 0; column < columns; ++column) {
        const int type = sqlite3_column_type(statement, column);
        if (type == SQLITE_BLOB || type == SQLITE_TEXT) {
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        }
    }
    return bytes;
}

// What the heap handed out for `block`: its usable size and the size word
// malloc keeps in front of it.
std::size_t blockBytes(const void* block) noexcept {
    return malloc_usable_size(const_cast<void*>(block)) + sizeof(std::size_t);
}

// The bytes a record's map asks for one node, noted by an allocator that
// hands them out as the standard one does: a node holds the same value
// whatever allocates it.
std::size_t probedNodeBytes = 0;

template <typename T>
struct NodeProbe {
    using value_type = T;
    NodeProbe() = default;
    template <typename U>
    NodeProbe(const NodeProbe<U>&) noexcept {}
    T* allocate(std::size_t count) {
        probedNodeBytes = std::max(probedNodeBytes, count * sizeof(T));
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* pointer, std::size_t count) noexcept { std::allocator<T>().deallocate(pointer, count); }
    template <typename U>
    bool operator==(const NodeProbe<U>&) const noexcept {
        return true;
    }
};

// What the heap hands out for one node of a record, measured once.
std::size_t recordNodeBytes() {
    static const std::size_t bytes = [] {
        {
            std::map<std::string, platform::Value, std::less<>,
                     NodeProbe<std::pair<const std::string, platform::Value>>>
                probe;
            probe.emplace(std::string(), platform::Value());
        }
        void* block = std::malloc(probedNodeBytes);
        const std::size_t handedOut = block != nullptr ? blockBytes(block) : probedNodeBytes;
        std::free(block);
        return handedOut;
    }();
    return bytes;
}

// A text's own block, when it is not held inside the string.
std::size_t heapBytes(const std::string& text) noexcept {
    const char* data = text.data();
    const auto* inside = reinterpret_cast<const char*>(&text);
    return data >= inside && data < inside + sizeof(text) ? 0 : blockBytes(data);
}

std::size_t heapBytes(const platform::Value::Data& data) noexcept {
    return data.capacity() == 0 ? 0 : blockBytes(data.data());
}

// What a row read from the store holds on the heap: a node for each column,
// its name's block and its text's or blob's.
std::size_t recordBytes(const MSRRecord& row) {
    std::size_t bytes = 0;
    for (const auto& [name, value] : row) {
        bytes += recordNodeBytes() + heapBytes(name);
        if (const std::string* text = value.asString()) {
            bytes += heapBytes(*text);
        } else if (const platform::Value::Data* data = value.asData()) {
            bytes += heapBytes(*data);
        }
    }
    return bytes;
}

// More than malloc adds to a block it is asked for: its size word and the
// rounding to 16 bytes.
constexpr std::size_t kBlockSlack = 32;

// Ends an answer before the row that would pass the budget.
void logStoppedAtMemory(OperationMemory& memory, std::size_t rowsRead) {
    memory.clearPassed();
    storage_lines::log(storage_lines::kReadStoppedAtOperationMemory, std::string(memory.operation()),
                       static_cast<long long>(memory.limit()), std::to_string(rowsRead) + " rows");
}

std::optional<platform::Value> columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return platform::Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return platform::Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (text == nullptr) {
            return std::nullopt;
        }
        return platform::Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        if (bytes == nullptr && sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) {
            // Not an empty blob: SQLite could not lay it out (a zeroblob past the budget).
            return std::nullopt;
        }
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        return platform::Value(bytes != nullptr ? platform::Value::Data(bytes, bytes + size) : platform::Value::Data());
    }
    case SQLITE_NULL:
        return platform::Value();
    default:
        return std::nullopt;
    }
}

}  // namespace

MSRRows::MSRRows(MSRRows&& other) noexcept
    : rows_(std::move(other.rows_)),
      charges_(std::move(other.charges_)),
      slotsCharged_(std::exchange(other.slotsCharged_, 0)),
      memory_(std::exchange(other.memory_, nullptr)),
      serial_(std::exchange(other.serial_, 0)) {
    other.rows_.clear();
    other.charges_.clear();
}

MSRRows& MSRRows::operator=(MSRRows&& other) noexcept {
    if (this != &other) {
        release();
        rows_ = std::move(other.rows_);
        charges_ = std::move(other.charges_);
        slotsCharged_ = std::exchange(other.slotsCharged_, 0);
        memory_ = std::exchange(other.memory_, nullptr);
        serial_ = std::exchange(other.serial_, 0);
        other.rows_.clear();
        other.charges_.clear();
    }
    return *this;
}

MSRRows::~MSRRows() { release(); }

void MSRRows::release() noexcept {
    giveBack(chargedBytes());
    rows_ = {};
    charges_ = {};
    slotsCharged_ = 0;
    memory_ = nullptr;
}

void MSRRows::giveBack(std::size_t bytes) noexcept {
    if (bytes != 0 && memory_ != nullptr && OperationMemory::runningWithSerial(serial_) == memory_) {
        memory_->giveBack(bytes);
    }
}

std::size_t MSRRows::chargedBytes() const noexcept {
    return std::accumulate(charges_.begin(), charges_.end(), slotsCharged_);
}

void MSRRows::truncate(std::size_t count) noexcept {
    if (count >= rows_.size()) {
        return;
    }
    giveBack(std::accumulate(charges_.begin() + static_cast<std::ptrdiff_t>(count), charges_.end(), std::size_t{0}));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(count), rows_.end());
    charges_.erase(charges_.begin() + static_cast<std::ptrdiff_t>(count), charges_.end());
}

void MSRRows::letGo(std::size_t index) noexcept {
    rows_[index].clear();
    giveBack(std::exchange(charges_[index], 0));
}

bool MSRRows::append(MSRRecord&& row, std::size_t taken) {
    OperationMemory* const memory = OperationMemory::current();
    if (memory == nullptr || (memory_ != nullptr && memory != memory_)) {
        // Outside the budget the answer began under, nothing is charged.
        if (memory != nullptr) {
            memory->giveBack(taken);
        }
        rows_.push_back(std::move(row));
        charges_.push_back(0);
        return true;
    }
    // Both vectors grow together, to twice their slots, as push_back would.
    const std::size_t capacity = rows_.size() < rows_.capacity() ? 0 : std::max<std::size_t>(1, 2 * rows_.size());
    const std::size_t slots = capacity * (sizeof(MSRRecord) + sizeof(std::size_t)) + 2 * kBlockSlack;
    const std::size_t whole = recordBytes(row);
    const std::size_t beyond = (whole > taken ? whole - taken : 0) + (capacity != 0 ? slots : 0);
    const bool fits = memory->take(beyond);
    if (!fits && !rows_.empty()) {
        return false;
    }
    if (!fits) {
        // The first row comes whatever it takes: its columns' caps bound it.
        memory->clearPassed();
    }
    std::size_t charged = fits ? taken + beyond : taken;
    if (memory_ == nullptr) {
        memory_ = memory;
        serial_ = memory->serial();
    }
    if (capacity != 0) {
        rows_.reserve(capacity);
        charges_.reserve(capacity);
        const std::size_t handedOut = blockBytes(rows_.data()) + blockBytes(charges_.data());
        if (fits) {
            // The slots were taken at their most; what the heap handed out
            // stays charged, and the blocks they moved from were freed.
            charged -= slots;
            memory->giveBack(slots - std::min(slots, handedOut));
            memory->giveBack(slotsCharged_);
            slotsCharged_ = std::min(slots, handedOut);
        }
    }
    rows_.push_back(std::move(row));
    charges_.push_back(charged);
    return true;
}

Expected<void> MSRSqliteStore::checkSelect(std::string_view query, std::string_view text) const {
    if (auto open = checkOpen(text); !open) {
        return open;
    }
    if (query.empty()) {
        return argumentError("Received empty query for records for query");
    }
    if (lowercase(query.substr(0, 6)) != "select") {
        return argumentError("Received invalid select query");
    }
    return {};
}

Expected<MSRRows> MSRSqliteStore::recordsForQuery(std::string_view query, const MSRParameterValues& parameterValues,
                                                  const MSRRowFilter& filter) {
    if (auto select = checkSelect(query, "Query records failed. Database not open."); !select) {
        return unexpected(select.error());
    }
    return queryRows(query, parameterValues, filter);
}

Expected<void> MSRSqliteStore::visitRecordsForQuery(std::string_view query, const MSRParameterValues& parameterValues,
                                                    const MSRRowSink& sink) {
    if (auto select = checkSelect(query, "Query records failed. Database not open."); !select) {
        return select;
    }
    return visitRows(query, parameterValues, [&](MSRRecord&& row, std::size_t&) { return sink(std::move(row)); });
}

Expected<MSRRows> MSRSqliteStore::queryRows(std::string_view query, const MSRParameterValues& parameterValues,
                                            const MSRRowFilter& filter) {
    MSRRows rows;
    std::size_t read = 0;
    bool full = false;
    auto visited = visitRows(query, parameterValues, [&](MSRRecord&& row, std::size_t& taken) {
        const std::size_t index = read++;
        if (filter && !filter(index, row)) {
            return false;
        }
        if (!rows.append(std::move(row), taken)) {
            full = true;
            return false;
        }
        taken = 0;
        return true;
    });
    if (!visited) {
        return unexpected(visited.error());
    }
    if (full) {
        logStoppedAtMemory(*OperationMemory::current(), rows.size());
    }
    if (read > 0 && rows.empty()) {
        storage_lines::log(storage_lines::kDatabaseContainsRecordsWereAllFiltered);
    }
    return rows;
}

Expected<MSRRows> MSRSqliteStore::recordsOfTable(std::string_view columns, std::string_view table,
                                                 std::string_view condition, const MSRParameterValues& parameterValues,
                                                 std::int64_t limit, const MSRRowFilter& filter) {
    if (auto select = checkSelect("SELECT", "Query records failed. Database not open."); !select) {
        return unexpected(select.error());
    }
    const std::string picked = condition.empty() ? std::string() : "(" + std::string(condition) + ") AND ";
    const std::string from = " FROM " + std::string(table) + " WHERE " + picked + "rowid >= ? ORDER BY rowid";
    const std::string query = "SELECT " + std::string(columns) + from + " LIMIT ?";
    // Reads no value but the rowid, so it finds the row a read failed on.
    const std::string nextRow = "SELECT rowid" + from + " LIMIT 1";
    MSRRows rows;
    std::size_t read = 0;
    bool full = false;
    std::int64_t fromRow = std::numeric_limits<std::int64_t>::min();
    const auto left = [&] { return limit < 0 ? std::int64_t{-1} : limit - static_cast<std::int64_t>(read); };
    while (limit < 0 || left() > 0) {
        MSRParameterValues parameters = parameterValues;
        parameters.emplace_back(fromRow);
        parameters.emplace_back(left());
        bool stopped = false;
        std::optional<std::int64_t> lastRow;
        int stepFailure = SQLITE_OK;
        const int transactionFailure = transactionFailureCode_;
        auto visited = visitRows(
            query, parameters,
            [&](MSRRecord&& row, std::size_t& taken) {
                const auto rowID = row.find("rowid");
                if (rowID != row.end()) {
                    lastRow = rowID->second.asInteger();
                }
                if (filter && !filter(read, row)) {
                    stopped = true;
                    return false;
                }
                if (!rows.append(std::move(row), taken)) {
                    full = true;
                    return false;
                }
                taken = 0;
                ++read;
                return true;
            },
            &stepFailure);
        if (stopped && rows.empty()) {
            storage_lines::log(storage_lines::kDatabaseContainsRecordsWereAllFiltered);
        }
        if (full) {
            logStoppedAtMemory(*OperationMemory::current(), rows.size());
            break;
        }
        if (visited || stopped) {
            break;
        }
        if ((stepFailure & 0xff) != SQLITE_TOOBIG) {
            return unexpected(visited.error());
        }
        // A refused value ends its statement only; the transaction goes on.
        transactionFailureCode_ = transactionFailure;
        if (lastRow) {
            if (*lastRow == std::numeric_limits<std::int64_t>::max()) {
                break;
            }
            fromRow = *lastRow + 1;
        }
        MSRParameterValues nextParameters = parameterValues;
        nextParameters.emplace_back(fromRow);
        std::optional<std::int64_t> refused;
        auto found = visitRows(nextRow, nextParameters, [&](MSRRecord&& row, std::size_t&) {
            const auto rowID = row.find("rowid");
            refused = rowID != row.end() ? rowID->second.asInteger() : std::nullopt;
            return false;
        });
        if (!found) {
            return unexpected(found.error());
        }
        if (!refused) {
            // The refused row went meanwhile: nothing is left to read.
            break;
        }
        storage_lines::log(storage_lines::kRowTooLargeToRead, std::string(table), static_cast<long long>(*refused),
                           stepFailure);
        MSRRecord unreadable{{"rowid", platform::Value(*refused)}};
        if (filter && !filter(read, unreadable)) {
            if (rows.empty()) {
                storage_lines::log(storage_lines::kDatabaseContainsRecordsWereAllFiltered);
            }
            break;
        }
        if (!rows.append(std::move(unreadable), 0)) {
            logStoppedAtMemory(*OperationMemory::current(), rows.size());
            break;
        }
        ++read;
        if (*refused == std::numeric_limits<std::int64_t>::max()) {
            break;
        }
        fromRow = *refused + 1;
    }
    return rows;
}

Expected<void> MSRSqliteStore::visitRows(std::string_view query, const MSRParameterValues& parameterValues,
                                         const ChargedRowSink& sink, int* stepFailure) {
    auto statement = statementForQuery(query, parameterValues);
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("query records"); !alive) {
        return alive;
    }
    sqlite3_stmt* raw = statement->get();
    std::size_t visited = 0;
    int result = stepStatement(raw);
    while (result == SQLITE_ROW) {
        MSRRecord row;
        const int columns = sqlite3_column_count(raw);
        // A row's texts and blobs are copied out only when they fit the
        // operation's memory budget: from the second row on, a row that would
        // pass it is not copied, and the read ends before it (it waits first
        // in line). The first is bounded by its column's cap.
        OperationMemory* const memory = OperationMemory::current();
        std::size_t taken = 0;
        if (memory != nullptr) {
            const std::size_t bytes = heldBytes(raw, columns);
            if (memory->take(bytes)) {
                taken = bytes;
            } else {
                if (visited > 0) {
                    logStoppedAtMemory(*memory, visited);
                    break;
                }
                memory->clearPassed();
            }
        }
        // The copy is the budget's while it lives: a row the reader does not
        // keep gives its bytes back as it goes; a row an answer keeps holds
        // them for as long as the answer holds it (MSRRows).
        for (int column = 0; column < columns; ++column) {
            const char* name = sqlite3_column_name(raw, column);
            if (name == nullptr) {
                storage_lines::log(storage_lines::kFailedGetColumnName);
                continue;
            }
            auto value = columnValue(raw, column);
            if (!value && sqlite3_errcode(handle_) == SQLITE_NOMEM) {
                // A value SQLite could not hand over is a failed read, not a
                // missing column; the row's copy goes with it.
                if (memory != nullptr) {
                    memory->giveBack(taken);
                }
                return unexpected(databaseError("query records"));
            }
            if (!value) {
                storage_lines::log(storage_lines::kValueNilColumn, name);
                continue;
            }
            row.insert_or_assign(name, std::move(*value));
        }
        ++visited;
        const bool more = sink(std::move(row), taken);
        row.clear();
        if (taken != 0) {
            memory->giveBack(taken);
        }
        if (!more) {
            return {};
        }
        result = stepStatement(raw);
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        if (stepFailure != nullptr) {
            *stepFailure = result;
        }
        // A read error is a failure, not the end of the rows.
        return unexpected(databaseError("query records"));
    }
    return {};
}

Expected<void> MSRSqliteStore::keepRowCountOfTable(std::string_view table) {
    if (auto open = checkOpen("Keeping a row count failed. Database not open."); !open) {
        return open;
    }
    const std::string name(table);
    const auto trigger = [&](std::string_view event, std::string_view sign) {
        return "CREATE TEMP TRIGGER IF NOT EXISTS kept_row_count_" + std::string(event) + "_" + name + " AFTER " +
               std::string(event) + " ON main." + name + " BEGIN UPDATE kept_row_counts SET row_count = row_count " +
               std::string(sign) + " 1 WHERE name = '" + name + "'; END";
    };
    // A row an INSERT OR REPLACE replaces is deleted without its DELETE
    // trigger unless triggers may recurse; ours only are run, and none of
    // them sets off another.
    for (const std::string& sql : {std::string("PRAGMA recursive_triggers = ON"),
                                   std::string("CREATE TEMP TABLE IF NOT EXISTS kept_row_counts (name TEXT PRIMARY "
                                               "KEY, row_count INTEGER NOT NULL, data_version INTEGER NOT NULL)"),
                                   trigger("INSERT", "+"), trigger("DELETE", "-")}) {
        if (auto made = executeSQL(sql); !made) {
            return made;
        }
    }
    keptRowCounts_.insert(name);
    if (auto taken = keptRowCountOfTable(table); !taken) {
        keptRowCounts_.erase(name);
        return unexpected(taken.error());
    }
    return {};
}

Expected<std::int64_t> MSRSqliteStore::keptRowCountOfTable(std::string_view table) {
    const auto kept = keptRowCounts_.find(table);
    if (kept == keptRowCounts_.end()) {
        return unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "No row count is kept for the table"));
    }
    // It changes only for another connection's commits. The count is kept
    // with the version it was taken at, so that a transaction rolled back
    // takes both back together.
    auto version = numberForQuery("PRAGMA data_version", {});
    if (!version) {
        return unexpected(version.error());
    }
    const platform::Value dataVersion(*version ? (*version)->asInteger().value_or(0) : 0);
    // NULL when it is not there, or was taken at another version.
    static constexpr std::string_view kCount =
        "SELECT (SELECT row_count FROM temp.kept_row_counts WHERE name = ? AND data_version = ?)";
    auto count = numberForQuery(kCount, {platform::Value(*kept), dataVersion});
    if (!count) {
        return unexpected(count.error());
    }
    if (!*count) {
        auto taken = statementForQuery(
            "INSERT OR REPLACE INTO temp.kept_row_counts (name, row_count, data_version) "
            "VALUES (?, (SELECT count(*) FROM main." +
                *kept + "), ?)",
            {platform::Value(*kept), dataVersion});
        if (!taken) {
            return unexpected(taken.error());
        }
        if (auto written = executeStatement(std::move(*taken)); !written) {
            return unexpected(written.error());
        }
        count = numberForQuery(kCount, {platform::Value(*kept), dataVersion});
        if (!count) {
            return unexpected(count.error());
        }
    }
    if (!*count || !(*count)->asInteger()) {
        return unexpected(msr_errorWithCode(MSRErrorCode::invalidState, "No row count is kept for the table"));
    }
    return *(*count)->asInteger();
}

Expected<std::optional<platform::Value>> MSRSqliteStore::numberForQuery(std::string_view query,
                                                                        const MSRParameterValues& parameterValues,
                                                                        MSRStatementReuse reuse) {
    if (auto open = checkOpen("Query numeric result failed. Database not open."); !open) {
        return unexpected(open.error());
    }
    if (query.empty()) {
        return argumentError("Received empty query for number for query");
    }
    auto statement = statementForQuery(query, parameterValues, reuse);
    if (!statement) {
        return unexpected(statement.error());
    }
    if (auto alive = checkTransactionAlive("query numeric result"); !alive) {
        return unexpected(alive.error());
    }
    if (stepStatement(statement->get()) != SQLITE_ROW) {
        return unexpected(databaseError("query numeric result"));
    }
    auto value = columnValue(statement->get(), 0);
    if (!value || value->isNull()) {
        return std::optional<platform::Value>();
    }
    if (!value->isNumber()) {
        return argumentError("Found result that was not numeric");
    }
    return std::optional<platform::Value>(std::move(*value));
}

}  // namespace kit::measurement
