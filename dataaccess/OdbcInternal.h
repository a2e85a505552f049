// What the source files of the ODBC driver share: the statement class and the
// state it keeps of its connection, the handle owner, the buffers of parameters
// and bound columns, and the text and failure routines every part calls. Private
// to the driver: the ODBC headers' SQL_* names collide with the Firebird client's.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/OdbcDriver.h"

namespace stratum {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC is expected to use 2-byte SQLWCHAR");

namespace odbcdriver {

// UTF-8 <-> UTF-16 (OdbcText.cpp). A byte that cannot start a UTF-8 character
// becomes U+FFFD.
std::u16string ToUtf16(std::string_view s);
void AppendUtf8(std::string& out, const SQLWCHAR* w, size_t n);
std::string ToUtf8(const SQLWCHAR* w, size_t n);

inline SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

inline bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The diagnostic records of a handle as one EDbError: the messages joined by
// CR LF, the first record's SQLSTATE and native code, and whether a table was
// missing. context names the call when the driver gives no record.
EDbError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* context);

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

enum class TGetAs : unsigned char { Int, Float, Bool, Date, Time, Timestamp, Text, Binary };

// The field type of a described column, and how its values are read (OdbcValues.cpp).
TFieldType MapSqlType(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, TGetAs& getAs);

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

// The statement's lifecycle (execute, describe, bind, fetch) is in OdbcStatement.cpp;
// how parameters and column values are converted is in OdbcValues.cpp.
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

// Day numbers from the driver's date and time structures; a date the calendar
// does not have is null.
void FromDate(TDbValue& v, const SQL_DATE_STRUCT& x);
void FromTime(TDbValue& v, const SQL_TIME_STRUCT& x);
void FromTimestamp(TDbValue& v, const SQL_TIMESTAMP_STRUCT& x);

}  // namespace odbcdriver

}  // namespace stratum
