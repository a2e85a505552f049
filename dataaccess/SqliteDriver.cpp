#include "dataaccess/SqliteDriver.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "dataaccess/DateCodec.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) { return StartsWithAsciiText(text, prefix); }

[[noreturn]] void Fail(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw EDbError(msg ? msg : "SQLite error", {}, code,
                   msg && StartsWithNoCase(msg, "no such table"));
}

// ---------------------------------------------------------------------------
// Column types from the declared type, SQLite's affinity rules extended by the
// names the suite's schemas use.

enum class TReadAs : unsigned char { Plain, Date, Boolean };

void ParseSize(const std::string& decl, TDbColumn& col) {
    const auto open = decl.find('(');
    if (open == std::string::npos) return;
    int a = 0, b = 0;
    const char* p = decl.c_str() + open + 1;
    while (*p == ' ') ++p;
    while (*p >= '0' && *p <= '9') a = a * 10 + (*p++ - '0');
    while (*p == ' ') ++p;
    if (*p == ',') {
        ++p;
        while (*p == ' ') ++p;
        while (*p >= '0' && *p <= '9') b = b * 10 + (*p++ - '0');
    }
    col.size = a;
    col.precision = a;
    col.scale = b;
}

// Type of a column with no declared type (an expression), from its first value.
TFieldType TypeOfValue(sqlite3_stmt* st, int i, bool hasRow, int& size) {
    if (!hasRow) { size = 255; return TFieldType::String; }
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: {
            const sqlite3_int64 v = sqlite3_column_int64(st, i);
            return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()
                       ? TFieldType::Integer
                       : TFieldType::LargeInt;
        }
        case SQLITE_FLOAT: return TFieldType::Float;
        case SQLITE_BLOB: return TFieldType::Blob;
        case SQLITE_TEXT: {
            // Width: at least the first value's, so a placeholder literal such as
            // 'DDDDDDDD' gives its own width; never less than 255, since later rows
            // of an expression may be longer than the first.
            const int n = sqlite3_column_bytes(st, i);
            size = n > 255 ? n : 255;
            return TFieldType::String;
        }
        default: size = 255; return TFieldType::String;
    }
}

void DescribeColumn(sqlite3* db, sqlite3_stmt* st, int i, bool hasRow, TDbColumn& col,
                    TReadAs& readAs) {
    col = TDbColumn();
    readAs = TReadAs::Plain;
    const char* name = sqlite3_column_name(st, i);
    col.name = name ? name : "";
    const char* declared = sqlite3_column_decltype(st, i);
    col.declaredType = declared ? declared : "";
    const std::string d = AsciiUpperCase(col.declaredType);
    ParseSize(d, col);
    auto has = [&](const char* part) { return d.find(part) != std::string::npos; };

    if (d.empty()) {
        col.type = TypeOfValue(st, i, hasRow, col.size);
        col.precision = col.scale = 0;
    } else if (has("DATETIME") || has("TIMESTAMP")) {
        col.type = TFieldType::DateTime;
    } else if (d.rfind("DATE", 0) == 0) {
        col.type = TFieldType::Date;
    } else if (d.rfind("TIME", 0) == 0) {
        col.type = TFieldType::Time;
    } else if (has("BOOL")) {
        col.type = TFieldType::Boolean;
    } else if (has("BIGINT") || has("INT8")) {
        col.type = TFieldType::LargeInt;
    } else if (has("SMALLINT") || has("TINYINT") || has("INT2")) {
        col.type = TFieldType::SmallInt;
    } else if (has("INT")) {
        col.type = TFieldType::Integer;
    } else if (has("CHAR") || has("CLOB") || has("TEXT") || has("GUID")) {
        if (has("TEXT") || has("CLOB") || has("LONG")) {
            col.type = TFieldType::Memo;
            col.size = 0;
        } else {
            col.type = TFieldType::String;
            if (col.size <= 0) col.size = 255;
        }
        col.precision = col.scale = 0;
    } else if (has("BLOB") || has("BINARY") || has("BYTEA")) {
        col.type = TFieldType::Blob;
        col.size = 0;
    } else if (has("MONEY") || has("CURRENCY")) {
        col.type = TFieldType::Currency;
    } else if (has("REAL") || has("FLOA") || has("DOUB") || has("NUMERIC") || has("DECIMAL")) {
        col.type = TFieldType::Float;
    } else {
        col.type = TypeOfValue(st, i, hasRow, col.size);
    }
    if (IsDateType(col.type)) readAs = TReadAs::Date;
    if (col.type == TFieldType::Boolean) readAs = TReadAs::Boolean;
    if (!IsTextType(col.type)) {
        if (col.type != TFieldType::Float && col.type != TFieldType::Currency) col.precision = 0;
        if (col.type != TFieldType::String) col.size = IsBinaryType(col.type) ? 0 : col.size;
        if (!IsTextType(col.type) && !IsBinaryType(col.type)) col.size = 0;
    }

    // NOT NULL, when the column comes straight from a table.
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* schema = sqlite3_column_database_name(st, i);
    if (table && origin) {
        int notNull = 0, primaryKey = 0, autoInc = 0;
        if (sqlite3_table_column_metadata(db, schema, table, origin, nullptr, nullptr, &notNull,
                                          &primaryKey, &autoInc) == SQLITE_OK)
            col.nullable = notNull == 0;
    }
}

void ReadValue(sqlite3_stmt* st, int i, TReadAs readAs, TDbValue& v) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: v.SetNull(); return;
        case SQLITE_INTEGER: {
            const sqlite3_int64 n = sqlite3_column_int64(st, i);
            if (readAs == TReadAs::Date) v.SetDateTime(static_cast<double>(n));
            else if (readAs == TReadAs::Boolean) v.SetBool(n != 0);
            else v.SetInt(n);
            return;
        }
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(st, i);
            if (readAs == TReadAs::Date) v.SetDateTime(d);
            else v.SetFloat(d);
            return;
        }
        case SQLITE_BLOB: {
            const void* p = sqlite3_column_blob(st, i);
            const int n = sqlite3_column_bytes(st, i);
            v.SetBlob(std::string_view(static_cast<const char*>(p), p ? n : 0));
            return;
        }
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            const int n = sqlite3_column_bytes(st, i);
            const std::string_view text(p ? p : "", p ? n : 0);
            if (readAs == TReadAs::Date) {
                if (text.empty()) { v.SetNull(); return; }
                if (auto d = dbdate::ParseText(text)) { v.SetDateTime(*d); return; }
                // Not a date the driver can read: hand the text on rather than lose it.
            }
            v.SetText(text);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// GET_TTNO: an eponymous-only virtual table whose every scan returns one row
// holding the next temporary-table number, taken from TTNUMBER_GEN in the same
// statement (so two sessions never get the same number: the update takes the
// database's write lock).

struct TTtnoVtab {
    sqlite3_vtab base;
    sqlite3* db;
};

struct TTtnoCursor {
    sqlite3_vtab_cursor base;
    sqlite3_int64 number;
    bool eof;
};

int TtnoConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(TTNO INTEGER)");
    if (rc != SQLITE_OK) return rc;
    auto* vtab = static_cast<TTtnoVtab*>(sqlite3_malloc(sizeof(TTtnoVtab)));
    if (!vtab) return SQLITE_NOMEM;
    std::memset(vtab, 0, sizeof *vtab);
    vtab->db = db;
    *out = &vtab->base;
    return SQLITE_OK;
}
int TtnoDisconnect(sqlite3_vtab* vtab) {
    sqlite3_free(vtab);
    return SQLITE_OK;
}
int TtnoBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1.0;
    info->estimatedRows = 1;
    return SQLITE_OK;
}
int TtnoOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = static_cast<TTtnoCursor*>(sqlite3_malloc(sizeof(TTtnoCursor)));
    if (!c) return SQLITE_NOMEM;
    std::memset(c, 0, sizeof *c);
    c->eof = true;
    *out = &c->base;
    return SQLITE_OK;
}
int TtnoClose(sqlite3_vtab_cursor* c) {
    sqlite3_free(c);
    return SQLITE_OK;
}
int TtnoFilter(sqlite3_vtab_cursor* cur, int, const char*, int, sqlite3_value**) {
    auto* c = reinterpret_cast<TTtnoCursor*>(cur);
    auto* vtab = reinterpret_cast<TTtnoVtab*>(cur->pVtab);
    c->eof = true;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(vtab->db,
                                "UPDATE TTNUMBER_GEN SET LASTNO = COALESCE(LASTNO, 0) + 1 "
                                "RETURNING LASTNO",
                                -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            c->number = sqlite3_column_int64(st, 0);
            c->eof = false;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        sqlite3_free(vtab->base.zErrMsg);
        vtab->base.zErrMsg = sqlite3_mprintf("%s", sqlite3_errmsg(vtab->db));
    }
    sqlite3_finalize(st);
    return rc;
}
int TtnoNext(sqlite3_vtab_cursor* cur) {
    reinterpret_cast<TTtnoCursor*>(cur)->eof = true;
    return SQLITE_OK;
}
int TtnoEof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<TTtnoCursor*>(cur)->eof ? 1 : 0; }
int TtnoColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int) {
    sqlite3_result_int64(ctx, reinterpret_cast<TTtnoCursor*>(cur)->number);
    return SQLITE_OK;
}
int TtnoRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
    *rowid = 1;
    return SQLITE_OK;
}

sqlite3_module MakeTtnoModule() {
    sqlite3_module m;
    std::memset(&m, 0, sizeof m);
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE needed or allowed
    m.xConnect = TtnoConnect;
    m.xBestIndex = TtnoBestIndex;
    m.xDisconnect = TtnoDisconnect;
    m.xDestroy = TtnoDisconnect;
    m.xOpen = TtnoOpen;
    m.xClose = TtnoClose;
    m.xFilter = TtnoFilter;
    m.xNext = TtnoNext;
    m.xEof = TtnoEof;
    m.xColumn = TtnoColumn;
    m.xRowid = TtnoRowid;
    return m;
}
const sqlite3_module kTtnoModule = MakeTtnoModule();

// ---------------------------------------------------------------------------

// What a statement knows of its connection. The connection marks it dead when it
// closes; sqlite3_close_v2 keeps the handle as a zombie until the last statement
// is finalized, so finalizing later stays valid.
struct TSqliteLink {
    bool alive = true;
    TDbCounters* counters = nullptr;
    IDbConnection* conn = nullptr;  // valid while alive
    // Bulk inserts open that want cheaper commits (see TSqliteBulkInsert), whether
    // the cheaper settings are in force, and the settings they replaced.
    int relaxers = 0;
    bool relaxed = false;
    int savedSynchronous = 0;   // > 0: synchronous was lowered from this level
    bool truncatedJournal = false;  // the journal mode was DELETE and is TRUNCATE
};

namespace {

std::string PragmaValue(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        if (const unsigned char* t = sqlite3_column_text(st, 0))
            value = AsciiLowerCase(reinterpret_cast<const char*>(t));
    sqlite3_finalize(st);
    return value;
}

}  // namespace

// Puts the connection's commit settings where its bulk inserts want them. SQLite
// refuses these changes inside a transaction, so they are made at the next moment
// none is open (the connection calls this around its transactions). The settings
// only change how a commit reaches the disk: a failure to change them is no
// failure of the work, and is left alone.
void SettleCommitSettings(sqlite3* db, TSqliteLink& link) {
    if (!db || !link.alive || sqlite3_get_autocommit(db) == 0) return;
    if (link.relaxers > 0 && !link.relaxed) {
        const std::string journal = PragmaValue(db, "PRAGMA journal_mode");
        if (journal == "wal") {
            const int current = std::atoi(PragmaValue(db, "PRAGMA synchronous").c_str());
            if (current > 1) {
                if (sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) return;
                link.savedSynchronous = current;
            }
        } else if (journal == "delete") {
            if (PragmaValue(db, "PRAGMA journal_mode=TRUNCATE") != "truncate") return;
            link.truncatedJournal = true;
        }
        link.relaxed = true;
    } else if (link.relaxers == 0 && link.relaxed) {
        if (link.savedSynchronous > 1) {
            const std::string back = "PRAGMA synchronous=" + std::to_string(link.savedSynchronous);
            if (sqlite3_exec(db, back.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return;
            link.savedSynchronous = 0;
            // The relaxed commits are in the log but not yet surely on the disk;
            // a checkpoint syncs the log first, so the copy is durable once the
            // work that relaxed them has ended, as it would have been without.
            sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
        }
        if (link.truncatedJournal) {
            if (PragmaValue(db, "PRAGMA journal_mode=DELETE") != "delete") return;
            link.truncatedJournal = false;
        }
        link.relaxed = false;
    }
}

class TSqliteStatement final : public IDbStatement {
public:
    TSqliteStatement(sqlite3* db, std::shared_ptr<TSqliteLink> link, std::string sql)
        : db_(db), link_(std::move(link)), sql_(std::move(sql)) {
        PrepareAt(0);
    }
    ~TSqliteStatement() override { sqlite3_finalize(st_); }

    void BindParam(int index, const TDbValue& value) override {
        if (index < 0) throw EDbError("Parameter index out of range");
        if (static_cast<size_t>(index) >= params_.size()) params_.resize(index + 1);
        params_[index] = value;
    }
    void ClearParams() override { params_.clear(); }
    int ParamCount() override {
        Alive();
        return st_ ? sqlite3_bind_parameter_count(st_) : 0;
    }

    bool Execute() override {
        Alive();
        return link_->conn->RunCancellable([&] { return ExecuteNow(); });
    }

    const std::vector<TDbColumn>& Columns() const override { return columns_; }

    bool Fetch(std::vector<TDbValue>& row) override {
        if (!open_ || done_) return false;
        Alive();
        return link_->conn->RunCancellable([&] { return FetchNow(row); });
    }

    long long RowsAffected() const override { return rowsAffected_; }

    void CloseCursor() override {
        if (st_ && link_->alive) sqlite3_reset(st_);
        open_ = pending_ = done_ = false;
        columns_.clear();
        readAs_.clear();
    }

    void SetTimeout(int) override {}

private:
    bool ExecuteNow() {
        CloseCursor();
        if (offset_ != 0 || !st_) PrepareAt(0);
        rowsAffected_ = -1;
        while (st_) {
            BindAll();
            ++link_->counters->statementsExecuted;
            const int columns = sqlite3_column_count(st_);
            if (columns > 0) {
                const int rc = sqlite3_step(st_);
                if (rc != SQLITE_ROW && rc != SQLITE_DONE) FailStep();
                pending_ = rc == SQLITE_ROW;
                done_ = rc == SQLITE_DONE;
                Describe(columns, pending_);
                open_ = true;
                return true;
            }
            const int before = sqlite3_total_changes(db_);
            int rc;
            while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) FailStep();
            // Changes of this statement itself (not those its triggers made).
            rowsAffected_ = sqlite3_total_changes(db_) != before ? sqlite3_changes(db_) : 0;
            sqlite3_reset(st_);
            if (tail_ >= sql_.size()) break;
            PrepareAt(tail_);
        }
        return false;
    }

    bool FetchNow(std::vector<TDbValue>& row) {
        if (!pending_) {
            const int rc = sqlite3_step(st_);
            if (rc == SQLITE_DONE) {
                done_ = true;
                return false;
            }
            if (rc != SQLITE_ROW) FailStep();
        }
        pending_ = false;
        const size_t n = columns_.size();
        if (row.size() != n) row.resize(n);
        for (size_t i = 0; i < n; ++i) ReadValue(st_, static_cast<int>(i), readAs_[i], row[i]);
        return true;
    }

    void Alive() const {
        if (!link_->alive) throw EDbError("Database is not connected");
    }

    void PrepareAt(size_t offset) {
        sqlite3_finalize(st_);
        st_ = nullptr;
        // Skip statements that are empty (a trailing ";", comments only).
        while (offset < sql_.size()) {
            const char* start = sql_.c_str() + offset;
            const char* tail = nullptr;
            const int rc = sqlite3_prepare_v2(db_, start, static_cast<int>(sql_.size() - offset),
                                              &st_, &tail);
            if (rc != SQLITE_OK) Fail(db_, rc);
            offset_ = offset;
            tail_ = static_cast<size_t>(tail - sql_.c_str());
            if (st_) return;
            offset = tail_;
        }
        offset_ = offset;
        tail_ = sql_.size();
    }

    void BindAll() {
        sqlite3_clear_bindings(st_);
        const int count = sqlite3_bind_parameter_count(st_);
        for (int i = 0; i < count && static_cast<size_t>(i) < params_.size(); ++i) {
            const TDbValue& v = params_[i];
            int rc = SQLITE_OK;
            switch (v.Kind()) {
                case TDbValueKind::Null: rc = sqlite3_bind_null(st_, i + 1); break;
                case TDbValueKind::Integer: rc = sqlite3_bind_int64(st_, i + 1, v.AsInt64()); break;
                case TDbValueKind::Boolean: rc = sqlite3_bind_int(st_, i + 1, v.AsBoolean() ? 1 : 0); break;
                case TDbValueKind::Float: rc = sqlite3_bind_double(st_, i + 1, v.AsFloat()); break;
                case TDbValueKind::Text:
                    rc = sqlite3_bind_text64(st_, i + 1, v.Bytes().data(), v.Bytes().size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8);
                    break;
                case TDbValueKind::Blob:
                    rc = sqlite3_bind_blob64(st_, i + 1, v.Bytes().data(), v.Bytes().size(),
                                             SQLITE_TRANSIENT);
                    break;
                case TDbValueKind::DateTime: {
                    const std::string iso = dbdate::ToIsoText(v.AsDateTime());
                    rc = sqlite3_bind_text64(st_, i + 1, iso.data(), iso.size(), SQLITE_TRANSIENT,
                                             SQLITE_UTF8);
                    break;
                }
            }
            if (rc != SQLITE_OK) Fail(db_, rc);
        }
    }

    void Describe(int count, bool hasRow) {
        columns_.resize(count);
        readAs_.resize(count);
        for (int i = 0; i < count; ++i) DescribeColumn(db_, st_, i, hasRow, columns_[i], readAs_[i]);
    }

    [[noreturn]] void FailStep() {
        // sqlite3_reset hands back the statement's own error and leaves the
        // message in place for sqlite3_errmsg.
        const int rc = sqlite3_reset(st_);
        open_ = pending_ = false;
        Fail(db_, rc);
    }

    sqlite3* db_;
    std::shared_ptr<TSqliteLink> link_;
    std::string sql_;
    sqlite3_stmt* st_ = nullptr;
    size_t offset_ = 0, tail_ = 0;
    std::vector<TDbValue> params_;
    std::vector<TDbColumn> columns_;
    std::vector<TReadAs> readAs_;
    bool open_ = false, pending_ = false, done_ = false;
    long long rowsAffected_ = -1;
};

// A database file holds patient data: one this driver creates is readable and
// writable by its owner only, whatever the umask (SQLite itself would make it
// 0644 less the umask). The empty file made here exclusively is what SQLite
// then opens, and its journal and WAL files copy its permissions; a file that
// exists is never touched. A URI name ("file:...") is left to SQLite.
void CreateOwnerOnlyFile(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;  // there already, or not creatable: SQLite reports what it finds
    ::fchmod(fd, 0600);  // open() applied the umask, which may have taken the owner's bits
    ::close(fd);
}

// The bulk insert of SQLite: the INSERT prepared once, each row's values bound
// straight from the caller's values (texts and blobs without a copy: they are
// read before AddRow returns), stepped and reset.
// A caller committing every few hundred rows pays mostly for the commits, so while
// a bulk insert is open (from the first moment outside a transaction) the
// connection commits more cheaply, with the same guarantees:
// - WAL: synchronous NORMAL instead of FULL. A commit stays atomic and the file
//   consistent after a power loss; only the last commits may be lost.
// - Rollback journal in DELETE mode: TRUNCATE mode, which commits by truncating
//   the journal instead of deleting it (no change to the folder), and is just as
//   safe. (synchronous NORMAL is not used there: with a rollback journal it could
//   corrupt the file on a power loss.)
// Both are settings of the connection, never stored in the file; they are put
// back once the bulk insert is gone and no transaction is open.
class TSqliteBulkInsert final : public IDbBulkInsert {
public:
    TSqliteBulkInsert(sqlite3* db, std::shared_ptr<TSqliteLink> link, const TDbBulkTarget& target)
        : db_(db), link_(std::move(link)), count_(target.valueCount), iso_(target.valueCount) {
        const std::string sql = TranslateOdbcEscapes(
            target.insertSql.empty() ? BulkInsertSql(*link_->conn, target) : target.insertSql);
        const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr);
        if (rc != SQLITE_OK) Fail(db_, rc);
        if (!st_) throw EDbError("The bulk insert statement is empty");
        const int markers = sqlite3_bind_parameter_count(st_);
        if (markers != static_cast<int>(count_)) {
            sqlite3_finalize(st_);
            throw EDbError("The bulk insert statement takes " + std::to_string(markers) +
                           " values, the rows have " + std::to_string(count_));
        }
        ++link_->relaxers;
        relaxes_ = true;
        SettleCommitSettings(db_, *link_);
    }
    ~TSqliteBulkInsert() override {
        sqlite3_finalize(st_);
        if (relaxes_) {
            --link_->relaxers;
            SettleCommitSettings(db_, *link_);
        }
    }

    void AddRow(const TDbValue* values, size_t n) override {
        CheckBulkRowSize(n, count_);
        if (!link_->alive) throw EDbError("Database is not connected");
        link_->conn->RunCancellable([&] {
            for (size_t i = 0; i < n; ++i) Bind(static_cast<int>(i), values[i]);
            const int rc = sqlite3_step(st_);
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                const int code = sqlite3_reset(st_);
                sqlite3_clear_bindings(st_);
                Fail(db_, code);
            }
            sqlite3_reset(st_);
            // The texts bound are the caller's: no reference to them is kept.
            sqlite3_clear_bindings(st_);
            ++link_->counters->statementsExecuted;
            return 0;
        });
        ++rows_;
    }
    void Flush() override {}
    long long RowsInserted() const override { return rows_; }

private:
    void Bind(int i, const TDbValue& v) {
        int rc = SQLITE_OK;
        switch (v.Kind()) {
            case TDbValueKind::Null: rc = sqlite3_bind_null(st_, i + 1); break;
            case TDbValueKind::Integer: rc = sqlite3_bind_int64(st_, i + 1, v.AsInt64()); break;
            case TDbValueKind::Boolean: rc = sqlite3_bind_int(st_, i + 1, v.AsBoolean() ? 1 : 0); break;
            case TDbValueKind::Float: rc = sqlite3_bind_double(st_, i + 1, v.AsFloat()); break;
            case TDbValueKind::Text:
                rc = sqlite3_bind_text64(st_, i + 1, v.Bytes().data(), v.Bytes().size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
                break;
            case TDbValueKind::Blob:
                rc = sqlite3_bind_blob64(st_, i + 1, v.Bytes().data(), v.Bytes().size(), SQLITE_STATIC);
                break;
            case TDbValueKind::DateTime: {
                // Stored as the statement's own binding would store it (ISO text).
                std::string& iso = iso_[static_cast<size_t>(i)];
                char text[dbdate::kIsoTextRoom];
                iso.assign(text, dbdate::WriteIsoText(v.AsDateTime(), text));
                rc = sqlite3_bind_text64(st_, i + 1, iso.data(), iso.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            }
        }
        if (rc != SQLITE_OK) Fail(db_, rc);
    }

    sqlite3* db_;
    std::shared_ptr<TSqliteLink> link_;
    sqlite3_stmt* st_ = nullptr;
    size_t count_;
    std::vector<std::string> iso_;  // the ISO texts of date-time values, per column
    bool relaxes_ = false;          // counted among the link's relaxers
    long long rows_ = 0;
};

class TSqliteConnection final : public IDbConnection {
public:
    TSqliteConnection(const std::string& path, const TSqliteOptions& options) {
        int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        if (options.create && !options.readOnly) {
            flags |= SQLITE_OPEN_CREATE;
            CreateOwnerOnlyFile(path);
        }
        // A connection is used by one thread at a time (the driver contract), so
        // SQLite need not lock it around every call; sqlite3_interrupt, the one
        // call another thread makes, needs no lock.
        flags |= SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw EDbError(msg + ": " + path, {}, rc);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, options.busyTimeoutMs);
        sqlite3_create_module_v2(db_, "GET_TTNO", &kTtnoModule, nullptr, nullptr);
        link_->counters = &counters_;
    }
    ~TSqliteConnection() override { Disconnect(); }

    std::string EngineName() const override { return "SQLite"; }
    bool SupportsGrant() const override { return false; }
    bool Connected() const override { return db_ != nullptr; }
    void Disconnect() override {
        // Off the cancel switch first: no other thread may interrupt a closed handle.
        LeaveCancelSwitch();
        // close_v2 rolls back an open transaction and keeps the handle until the
        // statements still alive are finalized.
        link_->alive = false;
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override {
        if (!db_) throw EDbError("Database is not connected");
        HookCancel();
        return std::make_unique<TSqliteStatement>(db_, link_, TranslateOdbcEscapes(sql));
    }

    std::unique_ptr<IDbBulkInsert> OpenBulkInsert(const TDbBulkTarget& target) override {
        if (!db_) throw EDbError("Database is not connected");
        if (target.valueCount == 0 || (!target.columns.empty() && target.columns.size() != target.valueCount))
            return IDbConnection::OpenBulkInsert(target);  // raises its own message
        HookCancel();
        return std::make_unique<TSqliteBulkInsert>(db_, link_, target);
    }

    void StartTransaction() override {
        SettleCommitSettings(db_, *link_);
        Exec("BEGIN");
        ++counters_.transactionsStarted;
    }
    void Commit() override {
        if (!InTransaction()) return;
        Exec("COMMIT");
        ++counters_.commits;
        SettleCommitSettings(db_, *link_);
    }
    void Rollback() override {
        if (!InTransaction()) return;
        Exec("ROLLBACK");
        ++counters_.rollbacks;
        SettleCommitSettings(db_, *link_);
    }
    bool InTransaction() const override { return db_ && sqlite3_get_autocommit(db_) == 0; }

protected:
    // sqlite3_interrupt is safe from any thread while the handle is open, and
    // Disconnect leaves the switch before it closes the handle.
    std::string InterruptRun(void*) override {
        if (db_) sqlite3_interrupt(db_);
        return {};
    }
    TInterruptWhen InterruptWhen() const override { return TInterruptWhen::Counted; }

private:
    void Exec(const char* sql) {
        if (!db_) throw EDbError("Database is not connected");
        HookCancel();
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) Fail(db_, rc);
    }

    // The engine's own checks of the cancel switch, set before the first statement:
    // - a progress handler, because sqlite3_interrupt finds nothing to stop in the
    //   moment between the check of the switch and the start of the statement (the
    //   engine clears the interrupt when a statement starts on an idle connection);
    //   it stops only statements of a cancellable call, never a ROLLBACK;
    // - a busy handler in place of the plain busy timeout, with the same limit,
    //   because a statement waiting for another process's lock sleeps where neither
    //   the interrupt nor the progress handler is looked at.
    void HookCancel() {
        if (hooked_) return;
        hooked_ = true;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA busy_timeout", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            busyTimeoutMs_ = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_progress_handler(db_, kProgressOps, &TSqliteConnection::OnProgress, this);
        if (busyTimeoutMs_ > 0) sqlite3_busy_handler(db_, &TSqliteConnection::OnBusy, this);
    }

    static int OnProgress(void* self) {
        const auto* c = static_cast<const TSqliteConnection*>(self);
        return c->InCancellableCall() && c->CancelSwitch()->Cancelled() ? 1 : 0;
    }

    // count: how often the handler was called for this lock wait before.
    static int OnBusy(void* self, int count) {
        auto* c = static_cast<TSqliteConnection*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) c->busySince_ = now;
        if (c->CancelSwitch()->Cancelled()) return 0;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - c->busySince_).count();
        if (waited >= c->busyTimeoutMs_) return 0;
        // Short naps at first (most locks are released at once), never more than
        // 10 ms, so a cancel is seen within that.
        static constexpr int kNaps[] = {1, 2, 5, 10};
        const int nap = count < 4 ? kNaps[count] : 10;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<long long>(nap, c->busyTimeoutMs_ - waited)));
        return 1;
    }

    static constexpr int kProgressOps = 1000;

    sqlite3* db_ = nullptr;
    std::shared_ptr<TSqliteLink> link_ = std::make_shared<TSqliteLink>(TSqliteLink{true, nullptr, this});
    bool hooked_ = false;
    int busyTimeoutMs_ = 0;
    std::chrono::steady_clock::time_point busySince_;
};

// Reads an escape body "{d '...'}" starting at the "{" at pos. On success
// appends the ISO literal to out and returns the position after "}".
size_t TryEscape(const std::string& s, size_t pos, std::string& out) {
    size_t i = pos + 1;
    const size_t n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t k = i;
    while (k < n && IsAsciiAlpha(s[k])) ++k;
    const std::string kind = AsciiUpperCase(s.substr(i, k - i));
    if (kind != "D" && kind != "T" && kind != "TS") return 0;
    if (k >= n || (s[k] != ' ' && s[k] != '\t' && s[k] != '\'' && s[k] != '"')) return 0;
    while (k < n && (s[k] == ' ' || s[k] == '\t')) ++k;
    if (k >= n || (s[k] != '\'' && s[k] != '"')) return 0;
    const char q = s[k];
    std::string value;
    size_t j = k + 1;
    for (;; ++j) {
        if (j >= n) return 0;
        if (s[j] == q) {
            if (j + 1 < n && s[j + 1] == q) { value += q; ++j; continue; }
            break;
        }
        value += s[j];
    }
    ++j;
    while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j >= n || s[j] != '}') return 0;
    out += '\'';
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return j + 1;
}

}  // namespace

std::string TranslateOdbcEscapes(const std::string& s) {
    if (s.find('{') == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    auto copyUntil = [&](char close, size_t from) {
        // Copies from "from" through the closing character (or to the end).
        size_t e = s.find(close, from + 1);
        e = e == std::string::npos ? n : e + 1;
        out.append(s, from, e - from);
        return e;
    };
    while (i < n) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = copyUntil(c, i);
        } else if (c == '[') {
            i = copyUntil(']', i);
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            i = copyUntil('\n', i);
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            e = e == std::string::npos ? n : e + 2;
            out.append(s, i, e - i);
            i = e;
        } else if (c == '{') {
            const size_t next = TryEscape(s, i, out);
            if (next) {
                i = next;
            } else {
                out += c;
                ++i;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::unique_ptr<IDbConnection> OpenSqliteConnection(const std::string& path,
                                                    const TSqliteOptions& options) {
    return std::make_unique<TSqliteConnection>(path, options);
}

}  // namespace stratum
