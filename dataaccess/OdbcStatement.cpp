// The lifecycle of an ODBC statement: execute (direct, or prepared when it has
// parameters), step over row counts to the first result set, describe and bind its
// columns (a block of rows per fetch where the driver allows it) and read rows.
// How parameter and column values are converted is in OdbcValues.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include "dataaccess/OdbcInternal.h"

namespace stratum::odbcdriver {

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

}  // namespace stratum::odbcdriver
