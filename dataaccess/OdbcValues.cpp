// Values between the program and ODBC: the SQL types of described columns as field
// types, parameters bound in the C type of their TDbValue, column values read with
// SQLGetData (texts and binaries in pieces of any length), and the driver's date
// and time structures as day numbers.
#include <string>
#include <string_view>

#include "dataaccess/DateCodec.h"
#include "dataaccess/OdbcInternal.h"

namespace stratum::odbcdriver {

// ---------------------------------------------------------------------------
// Column types

TFieldType MapSqlType(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, TGetAs& getAs) {
    // Each case sets getAs through the reference as well as returning the field type, and Describe
    // and Bind later use getAs to choose how a column is bound and read. Any SQL type not listed
    // falls to the default: read as text and described as String.
    switch (sqlType) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
            getAs = TGetAs::Text;
            // A length of 0 means the driver did not report one. So a varchar reported as 0 or
            // 10000 long becomes Memo, and one reported as 50 becomes String, which Describe then
            // sizes.
            return size == 0 || size > 8000 ? TFieldType::Memo : TFieldType::String;
        case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR:
            getAs = TGetAs::Text;
            return TFieldType::Memo;
        case SQL_GUID: getAs = TGetAs::Text; return TFieldType::Guid;
        // Both are read through the 64-bit integer path, the same as INTEGER and BIGINT. Only the
        // reported field type differs.
        case SQL_TINYINT: case SQL_SMALLINT: getAs = TGetAs::Int; return TFieldType::SmallInt;
        case SQL_INTEGER: getAs = TGetAs::Int; return TFieldType::Integer;
        case SQL_BIGINT: getAs = TGetAs::Int; return TFieldType::LargeInt;
        case SQL_BIT: getAs = TGetAs::Bool; return TFieldType::Boolean;
        case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: getAs = TGetAs::Float; return TFieldType::Float;
        case SQL_NUMERIC: case SQL_DECIMAL:
            // Exact numerics are read as double while still described as BCD. Their precision and
            // scale come from size and digits in Describe, not from this function.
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

void TOdbcStatement::BindAll() {
    // Earlier bindings are dropped first, so no parameter from a previous execution stays bound.
    // Each value is then copied into a field of its TParam because the driver reads these buffers
    // when SQLExecute runs, not here. params_ must therefore not be resized or moved between
    // BindAll and SQLExecute.
    SQLFreeStmt(H(), SQL_RESET_PARAMS);
    for (size_t k = 0; k < params_.size(); ++k) {
        TParam& p = params_[k];
        // ODBC numbers parameters from 1.
        const auto n = static_cast<SQLUSMALLINT>(k + 1);
        SQLRETURN rc = SQL_SUCCESS;
        switch (p.value.Kind()) {
            case TDbValueKind::Null:
                p.ind = SQL_NULL_DATA;
                // The SQL_NULL_DATA indicator alone marks the value as null, so no data buffer is
                // passed.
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
                // The fraction field counts nanoseconds. For example, 250 ms becomes 250,000,000.
                p.ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(parts.year),
                                            static_cast<SQLUSMALLINT>(parts.month),
                                            static_cast<SQLUSMALLINT>(parts.day),
                                            static_cast<SQLUSMALLINT>(parts.hour),
                                            static_cast<SQLUSMALLINT>(parts.minute),
                                            static_cast<SQLUSMALLINT>(parts.second),
                                            static_cast<SQLUINTEGER>(parts.millisecond) * 1000000u};
                p.ind = sizeof p.ts;
                // Column size 23 is the length of a timestamp written as yyyy-mm-dd hh:mm:ss.fff,
                // and 3 decimal digits keeps milliseconds.
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                      SQL_TYPE_TIMESTAMP, 23, 3, &p.ts, sizeof p.ts, &p.ind);
                break;
            }
            case TDbValueKind::Text: {
                if (link_->narrowUtf8) {
                    const std::string& t = p.value.Bytes();
                    p.ind = static_cast<SQLLEN>(t.size());
                    // The driver gets a pointer into the value's own string, not a copy, so that
                    // string must live until execution. An empty text gets a column size of 1
                    // while its length indicator stays 0. Texts over 8000 bytes are bound as
                    // LONGVARCHAR.
                    rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          t.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                          t.empty() ? 1 : t.size(), 0, const_cast<char*>(t.data()),
                                          p.ind, &p.ind);
                    break;
                }
                p.wide = ToUtf16(p.value.Bytes());
                const SQLULEN chars = p.wide.size();
                // Lengths here count UTF-16 units, not UTF-8 bytes. For example, 5000 units give
                // an indicator of 10000 bytes and the type WLONGVARCHAR, because the count is
                // above 4000.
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
                // As with text, the bytes are bound in place, and an empty blob gets a column size
                // of 1.
                rc = SQLBindParameter(H(), n, SQL_PARAM_INPUT, SQL_C_BINARY, sqlType,
                                      b.empty() ? 1 : b.size(), 0,
                                      const_cast<char*>(b.data()), p.ind, &p.ind);
                break;
            }
        }
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLBindParameter");
    }
}

// The value is read in pieces with repeated SQLGetData calls until a call returns SQL_SUCCESS or
// SQL_NO_DATA. SQL_SUCCESS_WITH_INFO means the piece was cut short and more follows. The text is
// built in the value's own buffer and then marked as text.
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
            // When ind reports the whole remaining length or SQL_NO_TOTAL, the buffer is full
            // apart from the zero. For example, with 20000 bytes left, 8191 are taken and the next
            // call continues from there.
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
        // The size is given in bytes, while chunk_ holds UTF-16 units.
        const SQLLEN bytes = static_cast<SQLLEN>(chunk_.size() * sizeof(SQLWCHAR));
        const SQLRETURN rc = SQLGetData(H(), col, SQL_C_WCHAR, chunk_.data(), bytes, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_STMT, H(), "SQLGetData");
        if (ind == SQL_NULL_DATA) {
            v.SetNull();
            return;
        }
        const size_t room = chunk_.size() - 1;  // the driver writes a terminating zero
        // ind is in bytes, so it is halved into units. For example, a 4096-unit chunk_ and ind
        // 10000 give 5000 units, above the room of 4095, so 4095 units are kept.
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

// The loop works like the one in GetText, but binary data has no terminating zero, so the whole
// buffer counts.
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
        // For example, with 40000 bytes left, 16384 are taken and the rest come in later calls.
        const size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > sizeof buf
                               ? sizeof buf
                               : static_cast<size_t>(ind);
        out.append(buf, got);
        if (rc == SQL_SUCCESS) break;
    }
    v.SetBlobKind();
}

// A single call reads the bytes as they stand. A false result tells Fetch to read this column as
// UTF-16 instead, and Fetch then stops trying raw reads for it. Only SQL_SUCCESS is accepted as a
// complete value.
bool TOdbcStatement::GetRawText(SQLUSMALLINT col, TDbValue& v) {
    char buf[kRawTextWidth];  // a declared length below 255 characters needs at most 1,020 bytes
    SQLLEN ind = 0;
    const SQLRETURN rc = SQLGetData(H(), col, SQL_C_BINARY, buf, sizeof buf, &ind);
    // SQL_NO_DATA is taken as an empty text.
    if (rc == SQL_NO_DATA) {
        v.SetText({});
        return true;
    }
    if (rc != SQL_SUCCESS) {
        // SQL_SUCCESS_WITH_INFO here means the value did not fit kRawTextWidth. It is reported as
        // an error rather than falling back.
        if (rc == SQL_SUCCESS_WITH_INFO)
            throw EDbError("A text value is longer than its column's declared length");
        return false;
    }
    if (ind == SQL_NULL_DATA) v.SetNull();
    else v.SetText(std::string_view(buf, static_cast<size_t>(ind)));
    return true;
}

void FromDate(TDbValue& v, const SQL_DATE_STRUCT& x) {
    // A date that dbdate::FromParts cannot represent comes back empty and becomes null.
    if (auto d = dbdate::FromParts({x.year, x.month, x.day, 0, 0, 0, 0})) v.SetDateTime(*d);
    else v.SetNull();
}
void FromTime(TDbValue& v, const SQL_TIME_STRUCT& x) {
    // A time is stored as a fraction of a day. For example, 06:00:00 gives 21600 / 86400 = 0.25.
    v.SetDateTime(((x.hour * 60.0 + x.minute) * 60.0 + x.second) / 86400.0);
}
void FromTimestamp(TDbValue& v, const SQL_TIMESTAMP_STRUCT& x) {
    // The nanosecond fraction is cut down to whole milliseconds: 250,999,999 becomes 250.
    if (auto d = dbdate::FromParts({x.year, x.month, x.day, x.hour, x.minute, x.second,
                                    static_cast<int>(x.fraction / 1000000u)}))
        v.SetDateTime(*d);
    else v.SetNull();
}

}  // namespace stratum::odbcdriver
