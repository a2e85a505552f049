#include "dataaccess/OdbcDriver.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <limits>

#include "dataaccess/DateCodec.h"

namespace stratum {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC is expected to use 2-byte SQLWCHAR");

namespace {

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16

std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 0x6 && i + 1 < n) { cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F); len = 2; }
        else if ((c >> 4) == 0xE && i + 2 < n) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < n) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                 (s[i + 3] & 0x3F);
            len = 4;
        } else {
            cp = 0xFFFD; len = 1;  // not UTF-8: the replacement character
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, const SQLWCHAR* w, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

std::string ToUtf8(const SQLWCHAR* w, size_t n) {
    std::string out;
    out.reserve(n);
    AppendUtf8(out, w, n);
    return out;
}

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// ---------------------------------------------------------------------------
// Diagnostics

EDbError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* context) {
    std::string message, firstState;
    long firstNative = 0;
    SQLWCHAR state[6];
    SQLWCHAR text[2048];
    for (SQLSMALLINT rec = 1; rec < 20; ++rec) {
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(type, handle, rec, state, &native, text,
                           static_cast<SQLSMALLINT>(sizeof text / sizeof text[0]), &len);
        if (!Ok(rc)) break;
        const std::string s = ToUtf8(state, 5);
        if (rec == 1) {
            firstState = s;
            firstNative = native;
        }
        if (!message.empty()) message += "\r\n";
        const size_t n = len < 0 ? 0 : std::min<size_t>(len, sizeof text / sizeof text[0] - 1);
        message += ToUtf8(text, n);
    }
    if (message.empty()) message = std::string("ODBC call failed: ") + context;
    const bool missing = firstState == "42P01" || firstState == "42S02" ||
                         message.find("no such table") != std::string::npos;
    return EDbError(message, firstState, firstNative, missing);
}

class THandle {
public:
    THandle() = default;
    THandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
        if (!Ok(rc)) {
            handle_ = SQL_NULL_HANDLE;
            if (parent != SQL_NULL_HANDLE)
                throw Diagnose(type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent,
                               "SQLAllocHandle");
            throw EDbError("Unable to allocate an ODBC handle");
        }
    }
    ~THandle() { Free(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    void Free() {
        if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
    }
    // Forgets the handle without freeing it (its connection already freed it).
    void Release() { handle_ = SQL_NULL_HANDLE; }
    SQLHANDLE get() const { return handle_; }

private:
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// ---------------------------------------------------------------------------
// Column types

enum class TGetAs : unsigned char { Int, Float, Bool, Date, Time, Timestamp, Text, Binary };

TFieldType MapSqlType(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, TGetAs& getAs) {
    switch (sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
            getAs = TGetAs::Text;
            return size == 0 || size > 8000 ? TFieldType::Memo : TFieldType::String;
        case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR:
            getAs = TGetAs::Text;
            return TFieldType::Memo;
        case SQL_GUID: getAs = TGetAs::Text; return TFieldType::Guid;
        case SQL_TINYINT: case SQL_SMALLINT: getAs = TGetAs::Int; return TFieldType::SmallInt;
        case SQL_INTEGER: getAs = TGetAs::Int; return TFieldType::Integer;
        case SQL_BIGINT: getAs = TGetAs::Int; return TFieldType::LargeInt;
        case SQL_BIT: getAs = TGetAs::Bool; return TFieldType::Boolean;
        case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: getAs = TGetAs::Float; return TFieldType::Float;
        case SQL_NUMERIC: case SQL_DECIMAL:
            getAs = TGetAs::Float;
            (void)digits;
            return TFieldType::BCD;
        case SQL_TYPE_DATE: case SQL_DATE: getAs = TGetAs::Date; return TFieldType::Date;
        case SQL_TYPE_TIME: case SQL_TIME: getAs = TGetAs::Time; return TFieldType::Time;
        case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: getAs = TGetAs::Timestamp; return TFieldType::DateTime;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            getAs = TGetAs::Binary;
            return TFieldType::Blob;
        default: getAs = TGetAs::Text; return TFieldType::String;
    }
}

// ---------------------------------------------------------------------------

struct TParam {
    TDbValue value;
    // Buffers the driver reads at execute time.
    std::u16string wide;
    SQL_TIMESTAMP_STRUCT ts{};
    SQLBIGINT i = 0;
    double d = 0;
    unsigned char bit = 0;
    SQLLEN ind = 0;
};

// What a statement knows of its connection. SQLDisconnect frees every statement
// handle of the connection, so a statement of a closed connection must not touch
// its handle again.
struct TOdbcLink {
    bool alive = true;
    TDbCounters* counters = nullptr;
    // The driver lets SQLGetData read columns in any order beside bound ones.
    bool getDataAnyColumn = false;
    // psqlODBC hands text columns over as raw UTF-8 when asked for binary data,
    // which spares a conversion to UTF-16 and back on every value.
    bool rawUtf8Text = false;
    // The SQLite ODBC driver turns wide text into UTF-8 through the process locale
    // (a character outside Latin-1 is lost under the C locale) but takes and gives
    // narrow text as UTF-8 unchanged: it is spoken to in narrow UTF-8.
    bool narrowUtf8 = false;
    // psqlODBC holds a whole result on the client once it has run (or reads it
    // through a cursor of its own), so reading a block of rows ahead of the caller
    // changes nothing anyone can see. Other drivers read rows one at a time, as
    // before: a live SQLite statement read ahead could miss the caller's own
    // changes made between two rows.
    bool blockFetch = false;
    IDbConnection* conn = nullptr;  // valid while alive
};

// A column bound to a buffer: numbers, booleans, dates and short texts arrive with
// the fetch itself instead of one SQLGetData call each. Column-wise binding: one
// slot of `width` bytes and one indicator per row of the row array.
struct TBoundColumn {
    std::vector<unsigned char> data;
    std::vector<SQLLEN> ind;
    SQLLEN width = 0;
    bool bound = false;

    template <class T>
    T At(size_t row) const {
        T x;
        std::memcpy(&x, data.data() + row * static_cast<size_t>(width), sizeof x);
        return x;
    }
};

// Rows a block fetch brings in when every column of the result is bound. A block
// of this size takes each driver and driver manager call out of the row loop
// while its buffers (at most a few hundred kilobytes) stay in the cache.
constexpr SQLULEN kRowArraySize = 256;
// Bytes of a raw UTF-8 text slot, as GetRawText reads one.
constexpr SQLLEN kRawTextWidth = 1024;

class TOdbcStatement final : public IDbStatement {
public:
    TOdbcStatement(std::shared_ptr<TOdbcLink> link, SQLHDBC dbc, std::string sql, bool postgres)
        : link_(std::move(link)), stmt_(SQL_HANDLE_STMT, dbc), sql_(std::move(sql)), postgres_(postgres) {}
    ~TOdbcStatement() override {
        if (!link_->alive) stmt_.Release();
    }

    void BindParam(int index, const TDbValue& value) override {
        if (index < 0) throw EDbError("Parameter index out of range");
        if (static_cast<size_t>(index) >= params_.size()) params_.resize(index + 1);
        params_[index].value = value;
    }
    void ClearParams() override {
        params_.clear();
        if (link_->alive) SQLFreeStmt(H(), SQL_RESET_PARAMS);
    }
    int ParamCount() override {
        Alive();
        EnsurePrepared();
        SQLSMALLINT n = 0;
        if (!Ok(SQLNumParams(H(), &n))) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLNumParams");
        return n;
    }

    bool Execute() override;
    const std::vector<TDbColumn>& Columns() const override { return columns_; }
    bool Fetch(std::vector<TDbValue>& row) override;
    long long RowsAffected() const override { return rowsAffected_; }
    void CloseCursor() override {
        if (open_ && link_->alive) {
            SQLFreeStmt(H(), SQL_CLOSE);
            if (anyBound_) SQLFreeStmt(H(), SQL_UNBIND);
        }
        if (rowArraySize_ != 1 && link_->alive) {
            SQLSetStmtAttr(H(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
            SQLSetStmtAttr(H(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        }
        rowArraySize_ = 1;
        rowsInBlock_ = 0;
        rowInBlock_ = 0;
        open_ = false;
        anyBound_ = false;
        columns_.clear();
        getAs_.clear();
        bound_.clear();
        rawText_.clear();
        rawBind_.clear();
    }
    void SetTimeout(int seconds) override {
        Alive();
        SQLSetStmtAttr(H(), SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds < 0 ? 0 : seconds)),
                       0);
    }

private:
    void Alive() const {
        if (!link_->alive) throw EDbError("Database is not connected");
    }
    SQLHSTMT H() const { return stmt_.get(); }
    void EnsurePrepared() {
        if (prepared_) return;
        SQLRETURN rc;
        if (link_->narrowUtf8) {
            rc = SQLPrepare(H(), reinterpret_cast<SQLCHAR*>(sql_.data()), static_cast<SQLINTEGER>(sql_.size()));
        } else {
            std::u16string w = ToUtf16(sql_);
            rc = SQLPrepareW(H(), W(w), static_cast<SQLINTEGER>(w.size()));
        }
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLPrepare");
        prepared_ = true;
    }
    void BindAll();
    bool FindResultSet(SQLRETURN rc);
    void Describe(SQLSMALLINT count);
    void GetText(SQLUSMALLINT col, TDbValue& v);
    bool GetRawText(SQLUSMALLINT col, TDbValue& v);
    void Bind();
    void GetBinary(SQLUSMALLINT col, TDbValue& v);

    std::shared_ptr<TOdbcLink> link_;
    THandle stmt_;
    std::string sql_;
    bool postgres_;
    bool prepared_ = false;
    bool open_ = false;
    std::vector<TParam> params_;
    std::vector<TDbColumn> columns_;
    std::vector<TGetAs> getAs_;
    std::vector<TBoundColumn> bound_;
    std::vector<bool> rawText_;
    // Raw text columns that may also be bound (see Describe).
    std::vector<bool> rawBind_;
    bool anyBound_ = false;
    // The row array: how many rows one SQLFetch brings (1 unless every column is
    // bound), how many the last one brought and which of them is the current row.
    SQLULEN rowArraySize_ = 1;
    SQLULEN rowsInBlock_ = 0;
    SQLULEN rowInBlock_ = 0;
    long long rowsAffected_ = -1;
    std::vector<SQLWCHAR> chunk_ = std::vector<SQLWCHAR>(4096);
    std::vector<SQLWCHAR> wide_;
};

class TOdbcConnection final : public IDbConnection {
public:
    TOdbcConnection(const std::string& connectionString, const TOdbcOptions& options)
        : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
        link_->counters = &counters_;
        SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        dbc_ = std::make_unique<THandle>(SQL_HANDLE_DBC, env_.get());
        SQLSetConnectAttr(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.loginTimeoutSeconds)), 0);
        std::u16string w = ToUtf16(connectionString);
        SQLWCHAR out[1024];
        SQLSMALLINT outLen = 0;
        const SQLRETURN rc = SQLDriverConnectW(dbc_->get(), nullptr, W(w),
                                               static_cast<SQLSMALLINT>(w.size()), out, 1024,
                                               &outLen, SQL_DRIVER_NOPROMPT);
        // The out string is the completed connection string, password included:
        // it is wiped and never kept.
        std::memset(out, 0, sizeof out);
        std::fill(w.begin(), w.end(), u'\0');
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_DBC, dbc_->get(), "SQLDriverConnect");
        connected_ = true;

        SQLWCHAR name[256];
        SQLSMALLINT nameLen = 0;
        if (Ok(SQLGetInfoW(dbc_->get(), SQL_DBMS_NAME, name, sizeof name, &nameLen)))
            engine_ = ToUtf8(name, static_cast<size_t>(nameLen) / sizeof(SQLWCHAR));
        SQLUINTEGER getData = 0;
        if (Ok(SQLGetInfoW(dbc_->get(), SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr)))
            link_->getDataAnyColumn = (getData & SQL_GD_ANY_COLUMN) && (getData & SQL_GD_BOUND);
        link_->rawUtf8Text = IsEngine("PostgreSQL");
        link_->narrowUtf8 = IsEngine("SQLite");
        link_->blockFetch = IsEngine("PostgreSQL");
        if (IsEngine("PostgreSQL")) {
            ExecuteDirect("SET standard_conforming_strings = on");
            ExecuteDirect("SET DateStyle = 'ISO, DMY'");
        }
    }

    ~TOdbcConnection() override { Close(); }

    std::string EngineName() const override { return engine_; }
    bool SupportsGrant() const override { return !IsEngine("SQLite"); }
    bool Connected() const override { return connected_; }
    void Disconnect() override { Close(); }

    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override {
        if (!connected_) throw EDbError("Database is not connected");
        return std::make_unique<TOdbcStatement>(link_, dbc_->get(), sql, IsEngine("PostgreSQL"));
    }

    void StartTransaction() override {
        if (!connected_) throw EDbError("Database is not connected");
        if (inTransaction_) throw EDbError("A transaction is already active");
        if (!Ok(SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            throw Diagnose(SQL_HANDLE_DBC, dbc_->get(), "SQLSetConnectAttr");
        inTransaction_ = true;
        ++counters_.transactionsStarted;
    }
    void Commit() override { End(SQL_COMMIT); }
    void Rollback() override { End(SQL_ROLLBACK); }
    bool InTransaction() const override { return inTransaction_; }

protected:
    // running: the statement handle in SQLExecute / SQLExecDirect, kept alive by
    // the switch's lock (its statement ends its run under that lock first).
    std::string InterruptRun(void* running) override {
        if (!running) return {};
        const SQLRETURN rc = SQLCancel(static_cast<SQLHSTMT>(running));
        if (Ok(rc)) return {};
        // Its diagnostics are not read here: they belong to the statement's own
        // thread, which is inside the driver right now.
        return "The ODBC driver refused to cancel the statement (SQLCancel returned " +
               std::to_string(rc) + ")";
    }

private:
    void End(SQLSMALLINT how) {
        if (!inTransaction_) return;
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), how);
        // Back to one transaction per statement whatever the outcome; a failed
        // commit leaves nothing half-open behind.
        if (!Ok(rc)) {
            EDbError error = Diagnose(SQL_HANDLE_DBC, dbc_->get(), "SQLEndTran");
            SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
            SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            inTransaction_ = false;
            ++counters_.rollbacks;
            throw error;
        }
        SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        inTransaction_ = false;
        if (how == SQL_COMMIT) ++counters_.commits;
        else ++counters_.rollbacks;
    }
    void Close() {
        if (!dbc_) return;
        // Off the cancel switch before any statement handle can go.
        LeaveCancelSwitch();
        link_->alive = false;
        if (connected_) {
            if (inTransaction_) {
                SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
                inTransaction_ = false;
                ++counters_.rollbacks;
            }
            SQLDisconnect(dbc_->get());
            connected_ = false;
        }
    }

    THandle env_;
    std::unique_ptr<THandle> dbc_;
    std::string engine_;
    bool connected_ = false;
    bool inTransaction_ = false;
    std::shared_ptr<TOdbcLink> link_ = std::make_shared<TOdbcLink>(TOdbcLink{.conn = this});
};

void TOdbcStatement::BindAll() {
    SQLFreeStmt(H(), SQL_RESET_PARAMS);
    for (size_t k = 0; k < params_.size(); ++k) {
        TParam& p = params_[k];
        const auto n = static_cast<SQLUSMALLINT>(k + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (p.value.Kind()) {
            case TDbValueKind::Null:
                p.ind = SQL_NULL_DATA;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                      nullptr, 0, &p.ind);
                break;
            case TDbValueKind::Integer:
                p.i = p.value.AsInt64();
                p.ind = 0;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.i,
                                      0, &p.ind);
                break;
            case TDbValueKind::Boolean:
                p.bit = p.value.AsBoolean() ? 1 : 0;
                p.ind = 0;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &p.bit, 0,
                                      &p.ind);
                break;
            case TDbValueKind::Float:
                p.d = p.value.AsFloat();
                p.ind = 0;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &p.d,
                                      0, &p.ind);
                break;
            case TDbValueKind::DateTime: {
                const auto parts = dbdate::ToParts(p.value.AsDateTime());
                p.ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(parts.year),
                                            static_cast<SQLUSMALLINT>(parts.month),
                                            static_cast<SQLUSMALLINT>(parts.day),
                                            static_cast<SQLUSMALLINT>(parts.hour),
                                            static_cast<SQLUSMALLINT>(parts.minute),
                                            static_cast<SQLUSMALLINT>(parts.second),
                                            static_cast<SQLUINTEGER>(parts.millisecond) * 1000000u};
                p.ind = sizeof p.ts;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                      SQL_TYPE_TIMESTAMP, 23, 3, &p.ts, sizeof p.ts, &p.ind);
                break;
            }
            case TDbValueKind::Text: {
                if (link_->narrowUtf8) {
                    const std::string& t = p.value.Bytes();
                    p.ind = static_cast<SQLLEN>(t.size());
                    rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          t.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                          t.empty() ? 1 : t.size(), 0, const_cast<char*>(t.data()),
                                          p.ind, &p.ind);
                    break;
                }
                p.wide = ToUtf16(p.value.Bytes());
                const SQLULEN chars = p.wide.size();
                p.ind = static_cast<SQLLEN>(chars * sizeof(char16_t));
                const SQLSMALLINT sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType,
                                      chars == 0 ? 1 : chars, 0, W(p.wide), p.ind, &p.ind);
                break;
            }
            case TDbValueKind::Blob: {
                const std::string& b = p.value.Bytes();
                p.ind = static_cast<SQLLEN>(b.size());
                // psqlODBC binds VARBINARY as bytea always; LONGVARBINARY only when the
                // connection asks for ByteaAsLongVarBinary (else it means a large object).
                const SQLSMALLINT sqlType =
                    postgres_ || b.size() <= 8000 ? SQL_VARBINARY : SQL_LONGVARBINARY;
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_BINARY, sqlType,
                                      b.empty() ? 1 : b.size(), 0,
                                      const_cast<char*>(b.data()), p.ind, &p.ind);
                break;
            }
        }
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLBindParameter");
    }
}

bool TOdbcStatement::Execute() {
    Alive();
    CloseCursor();
    rowsAffected_ = -1;
    // The statement handle is what SQLCancel needs; it is marked as running only
    // while the driver executes (psqlODBC sends the server a cancel request then,
    // and does nothing while rows are merely read from its buffers).
    return link_->conn->RunCancellable(
        [&] {
            SQLRETURN rc;
            ++link_->counters->statementsExecuted;
            if (params_.empty() && !prepared_) {
                if (link_->narrowUtf8) {
                    rc = SQLExecDirect(H(), reinterpret_cast<SQLCHAR*>(sql_.data()),
                                       static_cast<SQLINTEGER>(sql_.size()));
                } else {
                    std::u16string w = ToUtf16(sql_);
                    rc = SQLExecDirectW(H(), W(w), static_cast<SQLINTEGER>(w.size()));
                }
            } else {
                EnsurePrepared();
                BindAll();
                rc = SQLExecute(H());
            }
            return FindResultSet(rc);
        },
        H());
}

// Steps over results without columns (row counts of a batch) to the first
// result set, as a batch on SQL Server returns its counts before its rows.
bool TOdbcStatement::FindResultSet(SQLRETURN rc) {
    for (;;) {
        if (rc == SQL_NO_DATA) {
            // A searched UPDATE or DELETE that touched no row.
            rowsAffected_ = rowsAffected_ < 0 ? 0 : rowsAffected_;
        } else if (!Ok(rc)) {
            EDbError error = Diagnose(SQL_HANDLE_STMT, H(), "SQLExecute");
            SQLFreeStmt(H(), SQL_CLOSE);
            throw error;
        } else {
            SQLSMALLINT cols = 0;
            if (!Ok(SQLNumResultCols(H(), &cols))) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLNumResultCols");
            if (cols > 0) {
                Describe(cols);
                open_ = true;
                return true;
            }
            SQLLEN count = -1;
            if (Ok(SQLRowCount(H(), &count))) rowsAffected_ = count;
        }
        rc = SQLMoreResults(H());
        if (rc == SQL_NO_DATA) break;
    }
    SQLFreeStmt(H(), SQL_CLOSE);
    return false;
}

void TOdbcStatement::Describe(SQLSMALLINT count) {
    columns_.assign(count, TDbColumn());
    getAs_.assign(count, TGetAs::Text);
    SQLWCHAR name[512];
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLSMALLINT nameLen = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 0;
        TDbColumn& c = columns_[i];
        if (link_->narrowUtf8) {
            SQLCHAR narrow[1024];
            if (!Ok(SQLDescribeCol(H(), static_cast<SQLUSMALLINT>(i + 1), narrow, sizeof narrow, &nameLen,
                                   &sqlType, &size, &digits, &nullable)))
                throw Diagnose(SQL_HANDLE_STMT, H(), "SQLDescribeCol");
            c.name.assign(reinterpret_cast<char*>(narrow), std::min<size_t>(nameLen, sizeof narrow - 1));
        } else {
            if (!Ok(SQLDescribeColW(H(), static_cast<SQLUSMALLINT>(i + 1), name, 512, &nameLen, &sqlType,
                                    &size, &digits, &nullable)))
                throw Diagnose(SQL_HANDLE_STMT, H(), "SQLDescribeCol");
            c.name = ToUtf8(name, std::min<SQLSMALLINT>(nameLen, 511));
        }
        c.type = MapSqlType(sqlType, size, digits, getAs_[i]);
        c.nullable = nullable != SQL_NO_NULLS;
        if (c.type == TFieldType::String || c.type == TFieldType::Guid)
            c.size = size > 0 && size <= 8000 ? static_cast<int>(size) : 255;
        if (c.type == TFieldType::BCD || c.type == TFieldType::Float) {
            c.precision = static_cast<int>(std::min<SQLULEN>(size, 1000));
            c.scale = digits;
        }
        c.declaredType = std::to_string(sqlType);
    }
    // psqlODBC hands a text over correctly as raw bytes only when it fits the buffer
    // in one piece (a value read in pieces loses its last byte). So only columns with
    // a declared length take that path, with room for 4 bytes a character; 255 is
    // also what the driver reports for a varchar of unknown length, so it does not.
    rawText_.assign(count, false);
    if (link_->rawUtf8Text)
        for (SQLSMALLINT i = 0; i < count; ++i)
            rawText_[i] = getAs_[i] == TGetAs::Text && columns_[i].type == TFieldType::String &&
                          columns_[i].size > 0 && columns_[i].size < 255;
    // A raw column is bound only when the server's own type is a character type
    // with a declared length. The described SQL type alone does not say so:
    // psqlODBC may describe a boolean handed over as text as VARCHAR yet refuse it
    // as raw bytes, which a bound column would turn into a failed fetch (with
    // SQLGetData, GetRawText falls back to UTF-16 instead).
    rawBind_.assign(count, false);
    for (SQLSMALLINT i = 0; i < count; ++i) {
        if (!rawText_[i]) continue;
        SQLWCHAR typeName[64];
        SQLSMALLINT typeLen = 0;
        if (!Ok(SQLColAttributeW(H(), static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_TYPE_NAME, typeName,
                                 sizeof typeName, &typeLen, nullptr)))
            continue;
        const std::string t = ToUtf8(typeName, std::min<size_t>(typeLen < 0 ? 0 : typeLen / sizeof(SQLWCHAR), 63));
        rawBind_[i] = t == "varchar" || t == "bpchar";
    }
    Bind();
}

void TOdbcStatement::Bind() {
    const size_t n = columns_.size();
    bound_.assign(n, TBoundColumn());
    anyBound_ = false;
    rowArraySize_ = 1;
    if (!link_->getDataAnyColumn) return;
    // What each column is bound as; 0 leaves it to SQLGetData (text and binary
    // values of any length, which must be read whole in pieces).
    std::vector<SQLSMALLINT> cType(n, 0);
    bool all = true;
    for (size_t i = 0; i < n; ++i) {
        TBoundColumn& b = bound_[i];
        switch (getAs_[i]) {
            case TGetAs::Int: cType[i] = SQL_C_SBIGINT; b.width = sizeof(SQLBIGINT); break;
            case TGetAs::Float: cType[i] = SQL_C_DOUBLE; b.width = sizeof(double); break;
            case TGetAs::Bool: cType[i] = SQL_C_BIT; b.width = sizeof(unsigned char); break;
            case TGetAs::Date: cType[i] = SQL_C_TYPE_DATE; b.width = sizeof(SQL_DATE_STRUCT); break;
            case TGetAs::Time: cType[i] = SQL_C_TYPE_TIME; b.width = sizeof(SQL_TIME_STRUCT); break;
            case TGetAs::Timestamp:
                cType[i] = SQL_C_TYPE_TIMESTAMP;
                b.width = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            case TGetAs::Text: {
                // Raw UTF-8 of a plain character column with a declared length below
                // 255 characters: at most 1,020 bytes, so a slot of 1,024 holds any
                // value whole in one piece (see Describe and GetRawText).
                if (rawText_[i] && rawBind_[i]) {
                    cType[i] = SQL_C_BINARY;
                    b.width = kRawTextWidth;
                }
                break;
            }
            default: break;
        }
        if (cType[i] == 0) all = false;
    }
    // Several rows per SQLFetch only when nothing is left to SQLGetData, which
    // would need each row positioned within the block first.
    SQLULEN rows = 1;
    if (all && n > 0 && link_->blockFetch &&
        Ok(SQLSetStmtAttr(H(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowArraySize), 0))) {
        rowArraySize_ = kRowArraySize;  // from here on CloseCursor puts it back to one row
        SQLULEN granted = 1;
        if (Ok(SQLGetStmtAttr(H(), SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted > 1 &&
            granted <= kRowArraySize &&
            Ok(SQLSetStmtAttr(H(), SQL_ATTR_ROWS_FETCHED_PTR, &rowsInBlock_, 0))) {
            rows = granted;
        } else {
            SQLSetStmtAttr(H(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
            SQLSetStmtAttr(H(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        }
        rowArraySize_ = rows;
    }
    bool allBound = true;
    for (size_t i = 0; i < n; ++i) {
        if (cType[i] == 0) continue;
        TBoundColumn& b = bound_[i];
        b.data.assign(static_cast<size_t>(b.width) * rows, 0);
        b.ind.assign(rows, 0);
        b.bound = Ok(SQLBindCol(H(), static_cast<SQLUSMALLINT>(i + 1), cType[i], b.data.data(), b.width,
                                b.ind.data()));
        anyBound_ = anyBound_ || b.bound;
        allBound = allBound && b.bound;
    }
    if (rows > 1 && !allBound) {
        // A column the driver would not bind must be read with SQLGetData, one
        // row at a time.
        SQLFreeStmt(H(), SQL_UNBIND);
        SQLSetStmtAttr(H(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
        SQLSetStmtAttr(H(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        rowArraySize_ = 1;
        for (size_t i = 0; i < n; ++i) {
            if (cType[i] == 0) continue;
            TBoundColumn& b = bound_[i];
            b.data.resize(static_cast<size_t>(b.width));
            b.ind.resize(1);
            b.bound = Ok(SQLBindCol(H(), static_cast<SQLUSMALLINT>(i + 1), cType[i], b.data.data(), b.width,
                                    b.ind.data()));
        }
    }
}

void TOdbcStatement::GetText(SQLUSMALLINT col, TDbValue& v) {
    if (link_->narrowUtf8) {
        std::string& out = v.Buffer();
        out.clear();
        char buf[8192];
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(H(), col, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) break;
            if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLGetData");
            if (ind == SQL_NULL_DATA) {
                v.SetNull();
                return;
            }
            const size_t room = sizeof buf - 1;  // the driver writes a terminating zero
            const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room
                                   ? room
                                   : static_cast<size_t>(ind);
            out.append(buf, got);
            if (rc == SQL_SUCCESS) break;
        }
        v.SetTextKind();
        return;
    }
    // The UTF-16 units are gathered first and converted once, so a character
    // split across two chunks (a surrogate pair) stays whole.
    wide_.clear();
    for (;;) {
        SQLLEN ind = 0;
        const SQLLEN bytes = static_cast<SQLLEN>(chunk_.size() * sizeof(SQLWCHAR));
        const SQLRETURN rc = SQLGetData(H(), col, SQL_C_WCHAR, chunk_.data(), bytes, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLGetData");
        if (ind == SQL_NULL_DATA) {
            v.SetNull();
            return;
        }
        const size_t room = chunk_.size() - 1;  // the driver writes a terminating zero
        const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / sizeof(SQLWCHAR) > room
                               ? room
                               : static_cast<size_t>(ind) / sizeof(SQLWCHAR);
        wide_.insert(wide_.end(), chunk_.data(), chunk_.data() + got);
        if (rc == SQL_SUCCESS) break;
    }
    std::string& out = v.Buffer();
    out.clear();
    AppendUtf8(out, wide_.data(), wide_.size());
    v.SetTextKind();
}

void TOdbcStatement::GetBinary(SQLUSMALLINT col, TDbValue& v) {
    std::string& out = v.Buffer();
    out.clear();
    char buf[16384];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(H(), col, SQL_C_BINARY, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLGetData");
        if (ind == SQL_NULL_DATA) {
            v.SetNull();
            return;
        }
        const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > sizeof buf
                               ? sizeof buf
                               : static_cast<size_t>(ind);
        out.append(buf, got);
        if (rc == SQL_SUCCESS) break;
    }
    v.SetBlobKind();
}

bool TOdbcStatement::GetRawText(SQLUSMALLINT col, TDbValue& v) {
    char buf[kRawTextWidth];  // a declared length below 255 characters needs at most 1,020 bytes
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(H(), col, SQL_C_BINARY, buf, sizeof buf, &ind);
    if (rc == SQL_NO_DATA) {
        v.SetText({});
        return true;
    }
    if (rc != SQL_SUCCESS) {
        if (rc == SQL_SUCCESS_WITH_INFO)
            throw EDbError("A text value is longer than its column's declared length");
        return false;
    }
    if (ind == SQL_NULL_DATA) v.SetNull();
    else v.SetText(std::string_view(buf, static_cast<size_t>(ind)));
    return true;
}

namespace {

void FromDate(TDbValue& v, const SQL_DATE_STRUCT& x) {
    if (auto d = dbdate::FromParts({x.year, x.month, x.day, 0, 0, 0, 0})) v.SetDateTime(*d);
    else v.SetNull();
}
void FromTime(TDbValue& v, const SQL_TIME_STRUCT& x) {
    v.SetDateTime(((x.hour * 60.0 + x.minute) * 60.0 + x.second) / 86400.0);
}
void FromTimestamp(TDbValue& v, const SQL_TIMESTAMP_STRUCT& x) {
    if (auto d = dbdate::FromParts({x.year, x.month, x.day, x.hour, x.minute, x.second,
                                    static_cast<int>(x.fraction / 1000000u)}))
        v.SetDateTime(*d);
    else v.SetNull();
}

}  // namespace

bool TOdbcStatement::Fetch(std::vector<TDbValue>& row) {
    if (!open_) return false;
    Alive();
    // Not marked as running: SQLCancel on a statement that is only fetching would
    // close its cursor under the reader's feet. A cancel stops the reading here,
    // at the next row.
    link_->conn->CheckCancel();
    if (rowArraySize_ > 1 && rowInBlock_ + 1 < rowsInBlock_) {
        ++rowInBlock_;
    } else {
        rowsInBlock_ = 0;
        const SQLRETURN rc = SQLFetch(H());
        if (rc == SQL_NO_DATA) return false;
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLFetch");
        if (rowArraySize_ > 1 && rowsInBlock_ == 0) return false;
        rowInBlock_ = 0;
    }
    const size_t at = rowInBlock_;
    const size_t n = columns_.size();
    if (row.size() != n) row.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto col = static_cast<SQLUSMALLINT>(i + 1);
        TDbValue& v = row[i];
        const TBoundColumn& b = bound_[i];
        if (b.bound) {
            const SQLLEN ind = b.ind[at];
            if (ind == SQL_NULL_DATA) {
                v.SetNull();
                continue;
            }
            switch (getAs_[i]) {
                case TGetAs::Int: v.SetInt(b.At<SQLBIGINT>(at)); break;
                case TGetAs::Float: v.SetFloat(b.At<double>(at)); break;
                case TGetAs::Bool: v.SetBool(b.At<unsigned char>(at) != 0); break;
                case TGetAs::Date: FromDate(v, b.At<SQL_DATE_STRUCT>(at)); break;
                case TGetAs::Time: FromTime(v, b.At<SQL_TIME_STRUCT>(at)); break;
                case TGetAs::Timestamp: FromTimestamp(v, b.At<SQL_TIMESTAMP_STRUCT>(at)); break;
                case TGetAs::Text:
                    if (ind < 0 || ind >= b.width)
                        throw EDbError("A text value is longer than its column's declared length");
                    v.SetText(std::string_view(
                        reinterpret_cast<const char*>(b.data.data()) + at * static_cast<size_t>(b.width),
                        static_cast<size_t>(ind)));
                    break;
                default: break;
            }
            continue;
        }
        SQLLEN ind = 0;
        SQLRETURN r = SQL_SUCCESS;
        switch (getAs_[i]) {
            case TGetAs::Int: {
                SQLBIGINT x = 0;
                r = SQLGetData(H(), col, SQL_C_SBIGINT, &x, 0, &ind);
                if (Ok(r)) { if (ind == SQL_NULL_DATA) v.SetNull(); else v.SetInt(x); }
                break;
            }
            case TGetAs::Float: {
                double x = 0;
                r = SQLGetData(H(), col, SQL_C_DOUBLE, &x, 0, &ind);
                if (Ok(r)) { if (ind == SQL_NULL_DATA) v.SetNull(); else v.SetFloat(x); }
                break;
            }
            case TGetAs::Bool: {
                unsigned char x = 0;
                r = SQLGetData(H(), col, SQL_C_BIT, &x, 0, &ind);
                if (Ok(r)) { if (ind == SQL_NULL_DATA) v.SetNull(); else v.SetBool(x != 0); }
                break;
            }
            case TGetAs::Date: {
                SQL_DATE_STRUCT x{};
                r = SQLGetData(H(), col, SQL_C_TYPE_DATE, &x, sizeof x, &ind);
                if (Ok(r)) { if (ind == SQL_NULL_DATA) v.SetNull(); else FromDate(v, x); }
                break;
            }
            case TGetAs::Time: {
                SQL_TIME_STRUCT x{};
                r = SQLGetData(H(), col, SQL_C_TYPE_TIME, &x, sizeof x, &ind);
                if (Ok(r)) { if (ind == SQL_NULL_DATA) v.SetNull(); else FromTime(v, x); }
                break;
            }
            case TGetAs::Timestamp: {
                SQL_TIMESTAMP_STRUCT x{};
                r = SQLGetData(H(), col, SQL_C_TYPE_TIMESTAMP, &x, sizeof x, &ind);
                if (Ok(r)) { if (ind == SQL_NULL_DATA) v.SetNull(); else FromTimestamp(v, x); }
                break;
            }
            case TGetAs::Text:
                if (rawText_[i]) {
                    if (GetRawText(col, v)) break;
                    // The driver would not hand this column over raw: as UTF-16 from now on.
                    rawText_[i] = false;
                }
                GetText(col, v);
                break;
            case TGetAs::Binary: GetBinary(col, v); break;
        }
        if (!Ok(r)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLGetData");
    }
    return true;
}

}  // namespace

std::unique_ptr<IDbConnection> OpenOdbcConnection(const std::string& connectionString,
                                                  const TOdbcOptions& options) {
    return std::make_unique<TOdbcConnection>(connectionString, options);
}

}  // namespace stratum
