// Values between the program and MariaDB: the server's column types as TDbColumn,
// the result buffers of the binary protocol, and values of either protocol read
// into TDbValue (the server's zero dates are no date, unsigned values beyond
// BIGINT become floats).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DateCodec.h"
#include "dataaccess/MariaDbInternal.h"

namespace stratum::mariadbdriver {

namespace {

// This is the number of the server's binary character set; columns in it are read as bytes, not
// text.
constexpr unsigned int kBinaryCharset = 63;

// Characters of a text column: the server gives the width in bytes of the
// result's character set.
int CharWidth(const MYSQL_FIELD& f) {
    unsigned int maxLen = 1;
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr))
        maxLen = cs->char_maxlen ? cs->char_maxlen : 1;
    const unsigned long long chars = f.length / maxLen;
    return chars > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(chars);
}

// Unsigned types move up to a wider type only where the signed one cannot hold them: SMALLINT
// UNSIGNED becomes Integer and INT UNSIGNED becomes LargeInt, while TINYINT UNSIGNED stays
// SmallInt. size is set only for text and binary string types.
TDbColumn DescribeField(const MYSQL_FIELD& f) {
    TDbColumn c;
    c.name.assign(f.name, f.name_length);
    c.nullable = (f.flags & NOT_NULL_FLAG) == 0;
    const bool binary = f.charsetnr == kBinaryCharset;
    const bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
    const std::string uns = isUnsigned ? " UNSIGNED" : "";
    switch (f.type) {
        case MYSQL_TYPE_TINY:
            c.type = TFieldType::SmallInt;
            c.declaredType = "TINYINT" + uns;
            break;
        case MYSQL_TYPE_SHORT:
            c.type = isUnsigned ? TFieldType::Integer : TFieldType::SmallInt;
            c.declaredType = "SMALLINT" + uns;
            break;
        case MYSQL_TYPE_YEAR:
            c.type = TFieldType::SmallInt;
            c.declaredType = "YEAR";
            break;
        case MYSQL_TYPE_INT24:
            c.type = TFieldType::Integer;
            c.declaredType = "MEDIUMINT" + uns;
            break;
        case MYSQL_TYPE_LONG:
            c.type = isUnsigned ? TFieldType::LargeInt : TFieldType::Integer;
            c.declaredType = "INT" + uns;
            break;
        case MYSQL_TYPE_LONGLONG:
            c.type = TFieldType::LargeInt;
            c.declaredType = "BIGINT" + uns;
            break;
        case MYSQL_TYPE_FLOAT:
            c.type = TFieldType::Float;
            c.declaredType = "FLOAT";
            break;
        case MYSQL_TYPE_DOUBLE:
            c.type = TFieldType::Float;
            c.declaredType = "DOUBLE";
            break;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: {
            c.type = TFieldType::BCD;
            c.scale = static_cast<int>(f.decimals);
            // The display width counts the sign and the decimal point.
            int precision = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
            c.precision = precision > 0 ? precision : static_cast<int>(f.length);
            c.declaredType = "DECIMAL(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
            break;
        }
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            c.type = TFieldType::Date;
            c.declaredType = "DATE";
            break;
        case MYSQL_TYPE_TIME:
            c.type = TFieldType::Time;
            c.declaredType = "TIME";
            break;
        case MYSQL_TYPE_DATETIME:
            c.type = TFieldType::DateTime;
            c.declaredType = "DATETIME";
            break;
        case MYSQL_TYPE_TIMESTAMP:
            c.type = TFieldType::DateTime;
            c.declaredType = "TIMESTAMP";
            break;
        case MYSQL_TYPE_BIT:
            c.type = TFieldType::LargeInt;
            // For BIT, the length is the number of bits.
            c.declaredType = "BIT(" + std::to_string(f.length) + ")";
            break;
        case MYSQL_TYPE_STRING:
            if (binary) {
                c.type = TFieldType::Bytes;
                c.size = static_cast<int>(f.length);
                c.declaredType = "BINARY(" + std::to_string(f.length) + ")";
            } else {
                c.type = TFieldType::String;
                c.size = CharWidth(f);
                c.declaredType = "CHAR(" + std::to_string(c.size) + ")";
            }
            break;
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            if (binary) {
                c.type = TFieldType::VarBytes;
                c.size = static_cast<int>(f.length);
                c.declaredType = "VARBINARY(" + std::to_string(f.length) + ")";
            } else {
                c.type = TFieldType::String;
                c.size = CharWidth(f);
                c.declaredType = "VARCHAR(" + std::to_string(c.size) + ")";
            }
            break;
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
            c.type = TFieldType::String;
            c.size = CharWidth(f);
            // ENUM and SET carry no width in their declared type.
            c.declaredType = f.type == MYSQL_TYPE_ENUM ? "ENUM" : "SET";
            break;
        case MYSQL_TYPE_JSON:
            c.type = TFieldType::Memo;
            c.declaredType = "JSON";
            break;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            // Every blob size is one kind here: the binary charset gives Blob, any other charset
            // gives Memo, and no size is set.
            c.type = binary ? TFieldType::Blob : TFieldType::Memo;
            c.declaredType = binary ? "BLOB" : "TEXT";
            break;
        case MYSQL_TYPE_GEOMETRY:
            c.type = TFieldType::Blob;
            c.declaredType = "GEOMETRY";
            break;
        case MYSQL_TYPE_NULL:
            c.type = TFieldType::String;
            c.declaredType = "NULL";
            break;
        default:
            c.type = TFieldType::String;
            c.size = CharWidth(f);
            // An unknown type is read as a string, and its declared type shows the server's type
            // number.
            c.declaredType = "TYPE " + std::to_string(static_cast<int>(f.type));
            break;
    }
    return c;
}

// A date or time of the server as a day number; the server's "zero" dates
// (0000-00-00) are no date.
void SetTimeValue(const MYSQL_TIME& t, TDbValue& v) {
    // A TIME interval becomes a fraction of days: 1 day and 2 hours gives (24 + 2) * 3600 = 93600
    // s, and 93600 / 86400 = 1.0833. neg makes it negative.
    if (t.time_type == MYSQL_TIMESTAMP_TIME) {
        // TIME is an interval that may exceed a day or be negative.
        const double seconds = ((t.day * 24.0 + t.hour) * 60.0 + t.minute) * 60.0 + t.second +
                               t.second_part / 1e6;
        v.SetDateTime((t.neg ? -seconds : seconds) / 86400.0);
        return;
    }
    dbdate::TDateParts p;
    p.year = static_cast<int>(t.year);
    p.month = static_cast<int>(t.month);
    p.day = static_cast<int>(t.day);
    // Only DATETIME and TIMESTAMP carry a time of day; for a DATE the time parts of p are left as
    // they are.
    if (t.time_type == MYSQL_TIMESTAMP_DATETIME) {
        p.hour = static_cast<int>(t.hour);
        p.minute = static_cast<int>(t.minute);
        p.second = static_cast<int>(t.second);
        // Microseconds are cut to milliseconds: 123456 becomes 123.
        p.millisecond = static_cast<int>(t.second_part / 1000);
    }
    // A date FromParts rejects, the zero dates among them, becomes NULL.
    if (auto days = dbdate::FromParts(p)) v.SetDateTime(*days);
    else v.SetNull();
}

}  // namespace

// Values of the text protocol are decoded by the column's server type.
void SetFromText(const MYSQL_FIELD& f, const char* data, unsigned long len, TDbValue& v) {
    const std::string_view s(data, len);
    switch (f.type) {
        case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR: {
            long long x = 0;
            // from_chars fails on values beyond long long, such as a BIGINT UNSIGNED of
            // 18446744073709551615, and those go to strtod as a float.
            const auto r = std::from_chars(s.data(), s.data() + s.size(), x);
            if (r.ec == std::errc()) {
                v.SetInt(x);
            } else {
                v.SetFloat(std::strtod(std::string(s).c_str(), nullptr));  // beyond BIGINT: unsigned
            }
            return;
        }
        case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
            v.SetFloat(std::strtod(std::string(s).c_str(), nullptr));
            return;
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIME:
            if (auto days = dbdate::ParseText(s)) v.SetDateTime(*days);
            else v.SetNull();
            return;
        case MYSQL_TYPE_BIT: {
            std::int64_t x = 0;
            // BIT bytes are big-endian: bytes 0x01 0x02 give 258.
            for (char c : s) x = (x << 8) | static_cast<unsigned char>(c);
            v.SetInt(x);
            return;
        }
        case MYSQL_TYPE_NULL:
            v.SetNull();
            return;
        default:
            // Every other type is a blob in the binary charset and text otherwise.
            if (f.charsetnr == kBinaryCharset) v.SetBlob(s);
            else v.SetText(s);
            return;
    }
}

// The fields are copied and each column is described. For prepared statements there is one buffer
// and one bind per column. The binds point into buffers_, which must not be resized until the next
// SetUpResult rebuilds both.
void TMariaDbStatement::SetUpResult(MYSQL_RES* meta) {
    const unsigned int n = mysql_num_fields(meta);
    const MYSQL_FIELD* f = mysql_fetch_fields(meta);
    fields_.assign(f, f + n);
    columns_.clear();
    columns_.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
        columns_.push_back(DescribeField(fields_[i]));
        // The names belong to the metadata result, which is freed; keep our own.
        fields_[i].name = nullptr;
        fields_[i].org_name = fields_[i].table = fields_[i].org_table = nullptr;
        fields_[i].db = fields_[i].catalog = fields_[i].def = nullptr;
    }
    // A statement run as text only needs the column descriptions.
    if (!stmt_) return;
    buffers_.assign(n, TColumnBuffer());
    resultBinds_.assign(n, MYSQL_BIND{});
    for (unsigned int i = 0; i < n; ++i) {
        MYSQL_BIND& b = resultBinds_[i];
        TColumnBuffer& buf = buffers_[i];
        b.is_null = &buf.isNull;
        b.error = &buf.error;
        b.length = &buf.length;
        switch (fields_[i].type) {
            case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
                // Every integer type is fetched as 64 bits with its unsigned flag, and ReadRow
                // converts from there.
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &buf.integer;
                b.is_unsigned = (fields_[i].flags & UNSIGNED_FLAG) != 0;
                break;
            case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
                // DECIMAL is converted to a double by the client library.
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &buf.real;
                break;
            case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_TIME:
            case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
                // NEWDATE is requested as DATE.
                b.buffer_type = fields_[i].type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : fields_[i].type;
                b.buffer = &buf.time;
                break;
            default: {
                // Texts and binary values: a buffer of the column's width up to 64 KB;
                // longer values are fetched in full when they come.
                unsigned long size = fields_[i].length;
                // For example, a CHAR(10) reported as 40 bytes gets 64, and a LONGTEXT's length is
                // capped at 65536.
                if (size < 64) size = 64;
                if (size > 65536) size = 65536;
                buf.bytes.assign(size, 0);
                // BIT is fetched as raw bytes for ReadRow to assemble.
                b.buffer_type = fields_[i].type == MYSQL_TYPE_BIT ? MYSQL_TYPE_BIT : MYSQL_TYPE_BLOB;
                b.buffer = buf.bytes.data();
                b.buffer_length = size;
                break;
            }
        }
    }
}

// ReadRow runs after a successful fetch and turns the column buffers into values. The row is
// resized to the column count, and the null flag is checked first.
void TMariaDbStatement::ReadRow(std::vector<TDbValue>& row) {
    const size_t n = buffers_.size();
    row.resize(n);
    for (size_t i = 0; i < n; ++i) {
        TColumnBuffer& buf = buffers_[i];
        TDbValue& v = row[i];
        if (buf.isNull) {
            v.SetNull();
            continue;
        }
        const MYSQL_BIND& b = resultBinds_[i];
        switch (b.buffer_type) {
            case MYSQL_TYPE_LONGLONG:
                // A BIGINT UNSIGNED above the signed maximum arrives negative. It is read again as
                // unsigned and kept as a float: 2^63 arrives as -9223372036854775808 and becomes
                // 9.223372036854775808e18.
                if (b.is_unsigned && buf.integer < 0)
                    v.SetFloat(static_cast<double>(static_cast<unsigned long long>(buf.integer)));
                else
                    v.SetInt(buf.integer);
                break;
            case MYSQL_TYPE_DOUBLE:
                v.SetFloat(buf.real);
                break;
            case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
                SetTimeValue(buf.time, v);
                break;
            case MYSQL_TYPE_BIT: {
                std::int64_t x = 0;
                // At most 8 bytes are used, which is 64 bits.
                const unsigned long len = std::min<unsigned long>(buf.length, 8);
                for (unsigned long k = 0; k < len; ++k) x = (x << 8) | static_cast<unsigned char>(buf.bytes[k]);
                v.SetInt(x);
                break;
            }
            default: {
                std::string& out = v.Buffer();
                // buf.length is the full length even when the value was truncated. A 100000-byte
                // value in a 65536-byte buffer copies 65536 bytes here and fetches the other 34464
                // from offset 65536.
                const unsigned long have = std::min<unsigned long>(buf.length, b.buffer_length);
                out.assign(buf.bytes.data(), have);
                if (buf.length > have) {
                    // Longer than the column buffer: the rest comes from the row.
                    out.resize(buf.length);
                    MYSQL_BIND rest{};
                    unsigned long restLength = 0;
                    rest.buffer_type = MYSQL_TYPE_BLOB;
                    rest.buffer = out.data() + have;
                    rest.buffer_length = buf.length - have;
                    rest.length = &restLength;
                    // The extra bytes go straight into the value's string, after the part already
                    // copied.
                    if (mysql_stmt_fetch_column(stmt_, &rest, static_cast<unsigned int>(i), have))
                        throw StatementError(stmt_);
                }
                // The kind is set after the bytes are in place; the binary charset makes a blob.
                if (fields_[i].charsetnr == kBinaryCharset)
                    v.SetBlobKind();
                else
                    v.SetTextKind();
                break;
            }
        }
    }
}

}  // namespace stratum::mariadbdriver
