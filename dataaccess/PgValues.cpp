// Values between the program and PostgreSQL: result columns described by their
// type OID the way the ODBC path describes the same columns (so a data set has the
// same fields whichever driver filled it), values read straight from the result's
// text into TDbValue, and parameters in the form the server reads them.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "dataaccess/DateCodec.h"
#include "dataaccess/PgInternal.h"

namespace stratum::pgdriver {

namespace {

// Type OIDs of the server's catalogue (pg_type.dat); fixed since the first
// releases of the protocol.
enum : Oid {
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
    kOid = 26, kXid = 28, kCid = 29, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043,
    kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kInterval = 1186, kNumeric = 1700,
    kMoney = 790, kUuid = 2950,
};

// The length a character type declares (its modifier less the 4-byte header); 0 when none.
int DeclaredLength(int typmod) { return typmod > 4 ? typmod - 4 : 0; }

// Reads an unsigned number of digits from p; false when there are none.
bool Digits(const char*& p, const char* end, int& out) {
    const char* start = p;
    int v = 0;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    out = v;
    return p != start;
}

bool Expect(const char*& p, const char* end, char c) {
    if (p >= end || *p != c) return false;
    ++p;
    return true;
}

// "hh:mm:ss[.ffffff]" into parts; milliseconds truncated (as the ODBC structures
// carry them).
bool ReadTime(const char*& p, const char* end, dbdate::TDateParts& parts) {
    if (!Digits(p, end, parts.hour) || !Expect(p, end, ':') || !Digits(p, end, parts.minute) ||
        !Expect(p, end, ':') || !Digits(p, end, parts.second))
        return false;
    parts.millisecond = 0;
    if (p < end && *p == '.') {
        ++p;
        int scale = 100;
        while (p < end && *p >= '0' && *p <= '9') {
            parts.millisecond += (*p++ - '0') * scale;
            scale /= 10;
        }
    }
    return true;
}

// "yyyy-mm-dd"; a date before Christ (" BC" follows) or "infinity" is not a date
// the program's day numbers hold.
bool ReadDate(const char*& p, const char* end, dbdate::TDateParts& parts) {
    return Digits(p, end, parts.year) && Expect(p, end, '-') && Digits(p, end, parts.month) &&
           Expect(p, end, '-') && Digits(p, end, parts.day);
}

bool BeforeChrist(const char* p, const char* end) {
    return std::string_view(p, static_cast<size_t>(end - p)).find(" BC") != std::string_view::npos;
}

void SetDate(const char* p, const char* end, bool withTime, TDbValue& v) {
    dbdate::TDateParts parts;
    const char* start = p;
    bool ok = ReadDate(p, end, parts);
    if (ok && withTime) ok = Expect(p, end, ' ') && ReadTime(p, end, parts);
    if (ok && !BeforeChrist(start, end)) {
        if (auto days = dbdate::FromParts(parts)) {
            v.SetDateTime(*days);
            return;
        }
    }
    v.SetNull();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// bytea in its text form: "\x" and hex digits (the server's default output), or
// the older escape form (printable bytes as they are, "\\" and "\ooo" octal).
void SetBytea(const char* data, int length, TDbValue& v) {
    std::string& out = v.Buffer();
    out.clear();
    if (length >= 2 && data[0] == '\\' && data[1] == 'x') {
        out.reserve(static_cast<size_t>(length - 2) / 2);
        for (int i = 2; i + 1 < length; i += 2) {
            const int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
            if (hi < 0 || lo < 0) break;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
    } else {
        for (int i = 0; i < length; ++i) {
            if (data[i] != '\\') {
                out.push_back(data[i]);
            } else if (i + 1 < length && data[i + 1] == '\\') {
                out.push_back('\\');
                ++i;
            } else if (i + 3 < length) {
                out.push_back(static_cast<char>(((data[i + 1] - '0') << 6) | ((data[i + 2] - '0') << 3) |
                                                (data[i + 3] - '0')));
                i += 3;
            }
        }
    }
    v.SetBlobKind();
}

}  // namespace

void DescribeColumn(Oid type, int typmod, TDbColumn& c, TPgGetAs& getAs) {
    c.size = 0;
    c.precision = 0;
    c.scale = 0;
    c.nullable = true;
    switch (type) {
        case kBool: c.type = TFieldType::Boolean; getAs = TPgGetAs::Bool; c.declaredType = "bool"; return;
        case kBytea: c.type = TFieldType::Blob; getAs = TPgGetAs::Bytea; c.declaredType = "bytea"; return;
        case kInt2: c.type = TFieldType::SmallInt; getAs = TPgGetAs::Int; c.declaredType = "int2"; return;
        case kInt4: c.type = TFieldType::Integer; getAs = TPgGetAs::Int; c.declaredType = "int4"; return;
        case kOid: case kXid: case kCid:
            c.type = TFieldType::Integer; getAs = TPgGetAs::Int; c.declaredType = "oid"; return;
        case kInt8: c.type = TFieldType::LargeInt; getAs = TPgGetAs::Int; c.declaredType = "int8"; return;
        case kFloat4:
            c.type = TFieldType::Float; getAs = TPgGetAs::Float; c.declaredType = "float4";
            c.precision = 7;
            return;
        case kFloat8:
            c.type = TFieldType::Float; getAs = TPgGetAs::Float; c.declaredType = "float8";
            c.precision = 15;
            return;
        case kNumeric: {
            c.type = TFieldType::BCD; getAs = TPgGetAs::Float; c.declaredType = "numeric";
            if (typmod >= 4) {
                c.precision = ((typmod - 4) >> 16) & 0xffff;
                c.scale = (typmod - 4) & 0xffff;
            } else {
                // No declared precision: what the ODBC driver reports before it has
                // seen any value (it then takes the scale of the values it holds;
                // rows read one by one cannot be looked at ahead).
                c.precision = 28;
                c.scale = 6;
            }
            return;
        }
        case kMoney:
            c.type = TFieldType::Float; getAs = TPgGetAs::Money; c.declaredType = "money";
            c.precision = 10;
            return;
        case kDate: c.type = TFieldType::Date; getAs = TPgGetAs::Date; c.declaredType = "date"; return;
        case kTime: c.type = TFieldType::Time; getAs = TPgGetAs::Time; c.declaredType = "time"; return;
        case kTimestamp: case kTimestampTz:
            c.type = TFieldType::DateTime; getAs = TPgGetAs::Timestamp;
            c.declaredType = type == kTimestamp ? "timestamp" : "timestamptz";
            return;
        case kText: c.type = TFieldType::Memo; getAs = TPgGetAs::Text; c.declaredType = "text"; return;
        case kVarchar: case kBpchar: {
            getAs = TPgGetAs::Text;
            const int n = DeclaredLength(typmod);
            c.declaredType = type == kVarchar ? "varchar" : "bpchar";
            if (n > 8000) {
                c.type = TFieldType::Memo;
            } else {
                c.type = TFieldType::String;
                c.size = n > 0 ? n : 255;
            }
            return;
        }
        case kChar: c.type = TFieldType::String; getAs = TPgGetAs::Text; c.declaredType = "char"; c.size = 1; return;
        case kName: c.type = TFieldType::String; getAs = TPgGetAs::Text; c.declaredType = "name"; c.size = 63; return;
        case kUuid: c.type = TFieldType::Guid; getAs = TPgGetAs::Guid; c.declaredType = "uuid"; c.size = 37; return;
        case kInterval:
            c.type = TFieldType::String; getAs = TPgGetAs::Text; c.declaredType = "interval"; c.size = 32;
            return;
        default:
            // Every other type (a time with its zone among them) is read as the
        // server writes it.
            c.type = TFieldType::String;
            getAs = TPgGetAs::Text;
            c.size = 255;
            c.declaredType = std::to_string(type);
            return;
    }
}

void SetFromText(TPgGetAs getAs, const char* data, int length, TDbValue& v) {
    const char* end = data + length;
    switch (getAs) {
        case TPgGetAs::Int: {
            std::int64_t x = 0;
            if (std::from_chars(data, end, x).ec == std::errc()) v.SetInt(x);
            else v.SetText(std::string_view(data, static_cast<size_t>(length)));
            return;
        }
        case TPgGetAs::Float: {
            double x = 0;
            if (std::from_chars(data, end, x).ec == std::errc()) v.SetFloat(x);
            else v.SetText(std::string_view(data, static_cast<size_t>(length)));
            return;
        }
        case TPgGetAs::Money: {
            // "$1,234.56", "-$0.50", "(1.00)": the amount without symbols and separators.
            char buf[64] = {};
            size_t n = 0;
            bool negative = false;
            for (const char* p = data; p < end && n + 1 < sizeof buf; ++p) {
                if ((*p >= '0' && *p <= '9') || *p == '.') buf[n++] = *p;
                else if (*p == '-' || *p == '(') negative = true;
            }
            double x = 0;
            if (std::from_chars(buf, buf + n, x).ec == std::errc()) v.SetFloat(negative ? -x : x);
            else v.SetNull();
            return;
        }
        case TPgGetAs::Bool: v.SetBool(length > 0 && data[0] == 't'); return;
        case TPgGetAs::Date: SetDate(data, end, false, v); return;
        case TPgGetAs::Timestamp: SetDate(data, end, true, v); return;
        case TPgGetAs::Time: {
            dbdate::TDateParts parts;
            const char* p = data;
            // The time of day in whole seconds, as the ODBC time structure carries it.
            if (ReadTime(p, end, parts))
                v.SetDateTime(((parts.hour * 60.0 + parts.minute) * 60.0 + parts.second) / 86400.0);
            else v.SetNull();
            return;
        }
        case TPgGetAs::Bytea: SetBytea(data, length, v); return;
        case TPgGetAs::Text:
            v.Buffer().assign(data, static_cast<size_t>(length));
            v.SetTextKind();
            return;
        case TPgGetAs::Guid: {
            // In capitals, as the ODBC path hands a GUID over.
            std::string& out = v.Buffer();
            out.assign(data, static_cast<size_t>(length));
            for (char& ch : out)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            v.SetTextKind();
            return;
        }
    }
}

void ToParam(const TDbValue& value, TPgParam& p) {
    p.format = 0;
    p.length = 0;
    switch (value.Kind()) {
        case TDbValueKind::Null:
            p.type = 0;
            p.data = nullptr;
            return;
        case TDbValueKind::Integer:
            p.type = kInt8;
            p.text = std::to_string(value.AsInt64());
            break;
        case TDbValueKind::Float: {
            p.type = kFloat8;
            const double d = value.AsFloat();
            if (std::isnan(d)) {
                p.text = "NaN";
            } else if (std::isinf(d)) {
                p.text = d > 0 ? "Infinity" : "-Infinity";
            } else {
                char buf[64];
                const auto r = std::to_chars(buf, buf + sizeof buf, d);
                p.text.assign(buf, r.ptr);
            }
            break;
        }
        case TDbValueKind::Boolean:
            p.type = kBool;
            p.text = value.AsBoolean() ? "t" : "f";
            break;
        case TDbValueKind::DateTime: {
            p.type = kTimestamp;
            const auto t = dbdate::ToParts(value.AsDateTime());
            char buf[48];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, t.millisecond);
            p.text = buf;
            break;
        }
        case TDbValueKind::Text:
            // Unknown to the server until the statement gives it a type, as a
            // quoted literal in the same place would be: a text compared with an
            // integer column reads as an integer.
            p.type = 0;
            p.data = value.Bytes().c_str();
            return;
        case TDbValueKind::Blob:
            p.type = kBytea;
            p.format = 1;
            p.data = value.Bytes().data();
            p.length = static_cast<int>(value.Bytes().size());
            return;
    }
    p.data = p.text.c_str();
}

}  // namespace stratum::pgdriver
