// Values between the program and the Firebird engine: the engine's column types
// as TDbColumn, parameters written into the input SQLDA with the type of the value
// bound (a date as the date, time or timestamp the engine described; a date text
// turned into a date first, as the engine would read dd/mm/yyyy month first),
// columns read out of the output SQLDA, and blobs. The engine counts days from
// 17 November 1858 and times of day in 1/10000 seconds, the program days from
// 30 December 1899, so every date and time crosses through DayNumber and
// SplitDayNumber.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DateCodec.h"
#include "dataaccess/FirebirdInternal.h"

namespace stratum {

using fbdriver::StatusError;

namespace {

// ISC_DATE counts days from 17 November 1858; the platform's day 0 is 30 December
// 1899, day 15018 of that count. ISC_TIME counts 1/10000 seconds.
constexpr long kPlatformDay0 = 15018;
// A day holds 86400 seconds of 10000 units each, 864000000 units, so an ISC_TIME value always lies
// below this.
constexpr double kTimeUnitsPerDay = 864000000.0;

// Character set ids of the engine that matter here.
constexpr int kCsOctets = 1;
// The attachment's own character set, resolved by the engine.
constexpr int kCsDynamic = 127;

// Most character sets use one byte per character; the multi-byte ones report
// their column widths in bytes, which are turned back into characters.
int BytesPerCharacter(int charsetId) {
    // The width divides the engine's byte length back into characters: a UTF8 VARCHAR reported
    // with sqllen 40 is 40 / 4 = 10 characters. Any id not listed counts as one byte per
    // character, so its byte length stands as the character count.
    switch (charsetId) {
        case 3: return 3;   // UNICODE_FSS
        case 4: return 4;   // UTF8
        case 5: case 6: case 44: case 56: case 57: case 67: case 68: return 2;
        case 69: return 4;  // GB18030
        default: return 1;
    }
}

// Example: date 15019 with time 432000000 gives whole 1 and frac 0.5, so 1.5. Date 15017 with a
// quarter day gives -1 - 0.25 = -1.25, so the sign covers the whole number while the fraction is
// still the time of day.
double DayNumber(ISC_DATE date, ISC_TIME time) {
    const double whole = static_cast<double>(static_cast<long>(date) - kPlatformDay0);
    const double frac = time / kTimeUnitsPerDay;
    // Before day 0 the time of day is a positive fraction after the negative day.
    return whole >= 0 ? whole + frac : whole - frac;
}

// The inverse of DayNumber: the day is truncated toward zero and the size of the fraction becomes
// time units, so -1.25 gives whole -1, date 15017 and time 216000000.
void SplitDayNumber(double days, ISC_DATE& date, ISC_TIME& time) {
    double whole = std::trunc(days);
    long long units = std::llround(std::fabs(days - whole) * kTimeUnitsPerDay);
    // Rounding can reach a full day; 0.9999999999, for instance, rounds to 864000000 units. The
    // day then moves one further from zero and the time restarts at 0, so ISC_TIME never holds a
    // whole day.
    if (units >= static_cast<long long>(kTimeUnitsPerDay)) {
        units -= static_cast<long long>(kTimeUnitsPerDay);
        whole += days >= 0 ? 1 : -1;
    }
    date = static_cast<ISC_DATE>(static_cast<long>(whole) + kPlatformDay0);
    time = static_cast<ISC_TIME>(units);
}

// Powers 10^0 to 10^18 are exact as doubles; Scaled takes them from this table up to scale -18 and
// uses std::pow beyond.
const double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Turns a scaled integer from the engine into its value: 12345 with scale -2 is divided by 10^2 to
// give 123.45. A scale of zero or above returns the integer unchanged.
double Scaled(long long v, int scale) {
    const int s = -scale;
    if (s <= 0) return static_cast<double>(v);
    return static_cast<double>(v) / (s < 19 ? kPowersOfTen[s] : std::pow(10.0, s));
}

}  // namespace

// Points each output variable at a buffer of its own and describes its column. outBuf_ and outInd_
// are sized once before the loop because sqldata and sqlind keep pointers into them; resizing
// either afterwards would leave the engine writing into freed memory. Describe calls this after
// the output SQLDA has its final size.
void TFirebirdStatement::SetUpOutput() {
    const int n = out_.Count();
    outBuf_.assign(n, {});
    outInd_.assign(n, 0);
    columns_.clear();
    columns_.reserve(n);
    textCharset_.assign(n, -1);
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = out_.Var(i);
        // The low bit of sqltype marks a nullable column; the remaining bits give the type.
        const int type = v.sqltype & ~1;
        size_t size = v.sqllen;
        // A VARYING value arrives as a two-byte length followed by up to sqllen bytes.
        if (type == SQL_VARYING) size += sizeof(short);
        if (size == 0) size = 1;
        outBuf_[i].assign(size + 8, 0);  // + room for alignment of numeric types
        v.sqldata = outBuf_[i].data();
        v.sqlind = &outInd_[i];

        TDbColumn c;
        // The alias names the column as the query wrote it; an empty alias falls back to the
        // field's own name. Both pass through the codec, like any text from the engine.
        conn_->s_->codec->FromWire(v.aliasname, static_cast<size_t>(v.aliasname_length), c.name);
        if (c.name.empty())
            conn_->s_->codec->FromWire(v.sqlname, static_cast<size_t>(v.sqlname_length), c.name);
        c.nullable = (v.sqltype & 1) != 0;
        const int scale = v.sqlscale;
        // An integer type with a negative scale is a NUMERIC: SQL_LONG with scale -2 becomes BCD,
        // declared NUMERIC(9,2). Otherwise the integer field type set before the call stays and
        // only the declared name is filled in.
        auto numeric = [&](int precision, const char* intName) {
            if (scale < 0) {
                c.type = TFieldType::BCD;
                c.precision = precision;
                c.scale = -scale;
                c.declaredType = "NUMERIC(" + std::to_string(precision) + "," +
                                 std::to_string(-scale) + ")";
            } else {
                c.declaredType = intName;
            }
        };
        switch (type) {
            case SQL_TEXT:
            case SQL_VARYING: {
                // The low byte of the subtype is the character set id.
                const int cs = v.sqlsubtype & 0xFF;
                const int chars = v.sqllen / BytesPerCharacter(cs);
                const char* name = type == SQL_TEXT ? "CHAR(" : "VARCHAR(";
                // OCTETS columns are binary: their size stays in bytes and textCharset_ keeps -1,
                // which makes ReadRow return their bytes unconverted.
                if (cs == kCsOctets) {
                    c.type = type == SQL_TEXT ? TFieldType::Bytes : TFieldType::VarBytes;
                    c.size = v.sqllen;
                    c.declaredType = std::string(name) + std::to_string(v.sqllen) +
                                     ") CHARACTER SET OCTETS";
                } else {
                    c.type = TFieldType::String;
                    c.size = chars;
                    c.declaredType = std::string(name) + std::to_string(chars) + ")";
                    textCharset_[i] = cs;
                }
                break;
            }
            case SQL_SHORT:
                c.type = TFieldType::SmallInt;
                numeric(4, "SMALLINT");
                break;
            case SQL_LONG:
                c.type = TFieldType::Integer;
                numeric(9, "INTEGER");
                break;
            case SQL_INT64:
                c.type = TFieldType::LargeInt;
                numeric(18, "BIGINT");
                break;
            case SQL_FLOAT:
                c.type = TFieldType::Float;
                c.declaredType = "FLOAT";
                break;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                c.type = TFieldType::Float;
                c.declaredType = "DOUBLE PRECISION";
                break;
            case SQL_TIMESTAMP:
                c.type = TFieldType::DateTime;
                // In dialect 1 a DATE holds a time of day and is this type.
                c.declaredType = conn_->s_->dialect == 1 ? "DATE" : "TIMESTAMP";
                break;
            case SQL_TYPE_DATE:
                c.type = TFieldType::Date;
                c.declaredType = "DATE";
                break;
            case SQL_TYPE_TIME:
                c.type = TFieldType::Time;
                c.declaredType = "TIME";
                break;
            case SQL_BOOLEAN:
                c.type = TFieldType::Boolean;
                c.declaredType = "BOOLEAN";
                break;
            case SQL_BLOB:
                // ReadRow decodes a subtype 1 blob through the codec; any other subtype stays
                // bytes.
                if (v.sqlsubtype == 1) {
                    c.type = TFieldType::Memo;
                    c.declaredType = "BLOB SUB_TYPE TEXT";
                } else {
                    c.type = TFieldType::Blob;
                    c.declaredType = "BLOB SUB_TYPE " + std::to_string(v.sqlsubtype);
                }
                break;
            case SQL_ARRAY:
                c.type = TFieldType::Unknown;
                c.declaredType = "ARRAY";
                break;
            default:
                c.type = TFieldType::Unknown;
                c.declaredType = "TYPE " + std::to_string(type);
                break;
        }
        columns_.push_back(std::move(c));
    }
}

// Writes bytes to a new blob in the attachment's transaction, started if none runs, and returns
// its id for the parameter. Segments are at most 32768 bytes so the length fits an unsigned short:
// 70000 bytes go as 32768, 32768 and 4464. Empty input writes no segment and yields an empty blob.
ISC_QUAD TFirebirdStatement::WriteBlob(TFirebirdConnection::TState& s, std::string_view bytes) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    if (isc_create_blob2(status, &s.db, s.Transaction(), &blob, &id, 0, nullptr))
        throw StatusError(status);
    constexpr size_t kSegment = 32768;
    for (size_t pos = 0; pos < bytes.size(); pos += kSegment) {
        const size_t n = std::min(kSegment, bytes.size() - pos);
        if (isc_put_segment(status, &blob, static_cast<unsigned short>(n), bytes.data() + pos)) {
            ISC_STATUS_ARRAY ignored;
            // The half-written blob is discarded; its own status is ignored so that the put's
            // error is the one thrown.
            isc_cancel_blob(ignored, &blob);
            throw StatusError(status);
        }
    }
    if (isc_close_blob(status, &blob)) throw StatusError(status);
    return id;
}

// Rewrites every input variable for this execution from params_ and the engine's description in
// inDesc_. Each value is copied into inBuf_[i] and sqldata points there until the next call, so
// these buffers must stay untouched until the execute has run. Blob parameters are written here,
// before the statement runs, in the same transaction.
void TFirebirdStatement::FillParams(TFirebirdConnection::TState& s) {
    const int n = in_.Count();
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = in_.Var(i);
        const TParamDesc& d = inDesc_[i];
        const TDbValue& p = params_[i];
        std::vector<char>& buf = inBuf_[i];
        short& ind = inInd_[i];
        v.sqlind = &ind;
        const int described = d.type;
        ind = 0;
        // Every variable is marked nullable (type | 1) so the engine reads sqlind; an empty value
        // still gets one byte so that sqldata points into a real buffer.
        auto put = [&](short type, const void* data, size_t size, short subtype = 0, short scale = 0) {
            buf.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
            if (buf.empty()) buf.push_back(0);
            v.sqltype = static_cast<ISC_SHORT>(type | 1);
            v.sqldata = buf.data();
            v.sqllen = static_cast<ISC_SHORT>(size);
            v.sqlsubtype = subtype;
            v.sqlscale = scale;
        };
        auto putText = [&](const std::string& wire, short charset) {
            // sqllen is a 16-bit signed field, so 32767 bytes is the most a text variable can
            // carry.
            if (wire.size() > 32767)
                throw EDbError("Parameter " + std::to_string(i + 1) +
                               ": a text of more than 32767 bytes needs a blob column");
            put(SQL_TEXT, wire.data(), wire.size(), charset);
        };
        // The value is split once and only the part the engine described is sent: 1.5 described as
        // DATE sends date 15019 and drops the noon time; described as TIME it sends only
        // 432000000.
        auto putTimestamp = [&](double days) {
            ISC_DATE date;
            ISC_TIME time;
            SplitDayNumber(days, date, time);
            if (described == SQL_TYPE_DATE) {
                put(SQL_TYPE_DATE, &date, sizeof date);
            } else if (described == SQL_TYPE_TIME) {
                put(SQL_TYPE_TIME, &time, sizeof time);
            } else {
                ISC_TIMESTAMP ts{date, time};
                put(SQL_TIMESTAMP, &ts, sizeof ts);
            }
        };

        if (p.IsNull()) {
            // A null keeps the described type; the engine does not read the data.
            const size_t size = static_cast<size_t>(d.len) + (described == SQL_VARYING ? 2 : 0);
            const std::vector<char> zeros(size + 8, 0);
            put(static_cast<short>(described), zeros.data(), size, d.subtype, d.scale);
            // put stored the copied size, which for a VARYING includes the two-byte prefix, so
            // sqllen goes back to the described length.
            v.sqllen = d.len;
            ind = -1;
            continue;
        }
        if (described == SQL_BLOB) {
            // A Blob value is stored as its bytes, a Text value is converted to the attachment's
            // character set, and any other kind is turned into its string form first.
            const std::string bytes =
                p.Kind() == TDbValueKind::Blob ? p.Bytes()
                : p.Kind() == TDbValueKind::Text ? s.codec->ToWire(p.Bytes())
                                                 : s.codec->ToWire(p.AsString());
            inBlobs_[i] = WriteBlob(s, bytes);
            // put copies the blob id held in inBlobs_[i] into the variable's buffer.
            put(SQL_BLOB, &inBlobs_[i], sizeof(ISC_QUAD), d.subtype);
            continue;
        }
        const bool describedText = described == SQL_TEXT || described == SQL_VARYING;
        // Text sent to a text parameter carries that parameter's own character set; text sent
        // anywhere else is marked with the attachment's set, for the engine to resolve.
        const short textCharset = describedText ? d.subtype : static_cast<short>(kCsDynamic);
        switch (p.Kind()) {
            case TDbValueKind::Null:
                break;
            case TDbValueKind::Integer: {
                const ISC_INT64 x = p.AsInt64();
                // Integers go as 64-bit for any other described type, leaving the conversion to
                // the engine; only a BOOLEAN parameter gets FB_TRUE for any nonzero value.
                if (described == SQL_BOOLEAN) {
                    const FB_BOOLEAN b = x != 0 ? FB_TRUE : FB_FALSE;
                    put(SQL_BOOLEAN, &b, sizeof b);
                } else {
                    put(SQL_INT64, &x, sizeof x);
                }
                break;
            }
            case TDbValueKind::Float: {
                const double x = p.AsFloat();
                put(SQL_DOUBLE, &x, sizeof x);
                break;
            }
            case TDbValueKind::Boolean: {
                if (described == SQL_BOOLEAN) {
                    const FB_BOOLEAN b = p.AsBoolean() ? FB_TRUE : FB_FALSE;
                    put(SQL_BOOLEAN, &b, sizeof b);
                } else {
                    // A boolean sent to a parameter that is not BOOLEAN becomes the SMALLINT 1 or
                    // 0.
                    const short x = p.AsBoolean() ? 1 : 0;
                    put(SQL_SHORT, &x, sizeof x);
                }
                break;
            }
            case TDbValueKind::DateTime:
                // A date bound to a text parameter goes as ISO text, converted like any other
                // text.
                if (describedText) putText(s.codec->ToWire(dbdate::ToIsoText(p.AsDateTime())), textCharset);
                else putTimestamp(p.AsDateTime());
                break;
            case TDbValueKind::Text:
                // Dates come in the program's own forms (dd/mm/yyyy, ISO); the engine
                // would read dd/mm/yyyy as month first, so they are converted here.
                if (described == SQL_TIMESTAMP || described == SQL_TYPE_DATE || described == SQL_TYPE_TIME)
                    putTimestamp(p.AsDateTime());
                else
                    putText(s.codec->ToWire(p.Bytes()), textCharset);
                break;
            case TDbValueKind::Blob:
                // Binary values go inline as SQL_TEXT, marked OCTETS unless the parameter is text,
                // whose own set is then kept; the 32767 limit is again that of sqllen.
                if (p.Bytes().size() > 32767)
                    throw EDbError("Parameter " + std::to_string(i + 1) +
                                   ": a binary value of more than 32767 bytes needs a blob column");
                put(SQL_TEXT, p.Bytes().data(), p.Bytes().size(),
                    describedText ? d.subtype : static_cast<short>(kCsOctets));
                break;
        }
    }
}

// Reads a whole blob in the attachment's transaction, so it has to run before that transaction
// ends; ExecuteNow therefore reads a singleton row before AutoCommit. Text blobs are decoded
// through the codec into the value's buffer; other blobs are swapped in without a copy.
void TFirebirdStatement::ReadBlob(TFirebirdConnection::TState& s, ISC_QUAD& id, TDbValue& value,
                                  bool text) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, &s.db, s.Transaction(), &blob, &id, 0, nullptr)) throw StatusError(status);
    std::string bytes;
    char chunk[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof chunk, chunk);
        // isc_segment means the chunk held only part of a longer segment and the rest comes with
        // the next call, so both codes append and continue.
        if (rc == 0 || rc == isc_segment) {
            bytes.append(chunk, got);
            continue;
        }
        if (rc == isc_segstr_eof) break;
        // The blob is closed with a status that is dropped, so that the read's error is the one
        // thrown.
        ISC_STATUS_ARRAY ignored;
        isc_close_blob(ignored, &blob);
        throw StatusError(status);
    }
    if (isc_close_blob(status, &blob)) throw StatusError(status);
    if (text) {
        s.codec->FromWire(bytes.data(), bytes.size(), value.Buffer());
        value.SetTextKind();
    } else {
        value.Buffer().swap(bytes);
        value.SetBlobKind();
    }
}

// Turns the output SQLDA, just filled by a fetch or an execute, into one TDbValue per column; row
// is resized to the column count and each value overwritten.
void TFirebirdStatement::ReadRow(TFirebirdConnection::TState& s, std::vector<TDbValue>& row) {
    const int n = out_.Count();
    row.resize(n);
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = out_.Var(i);
        TDbValue& value = row[i];
        // Only a nullable column has an indicator worth reading.
        if ((v.sqltype & 1) && outInd_[i] < 0) {
            value.SetNull();
            continue;
        }
        const char* data = v.sqldata;
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
            case SQL_VARYING: {
                size_t len = static_cast<size_t>(v.sqllen);
                if ((v.sqltype & ~1) == SQL_VARYING) {
                    short l;
                    // The length prefix is copied out rather than read through a cast, since the
                    // buffer need not be aligned for a short.
                    std::memcpy(&l, data, sizeof l);
                    len = static_cast<size_t>(l);
                    data += sizeof(short);
                }
                // textCharset_ is -1 for OCTETS columns, which come back as bytes.
                if (textCharset_[i] < 0) {
                    value.Buffer().assign(data, len);
                    value.SetBlobKind();
                } else {
                    std::string& text = value.Buffer();
                    s.codec->FromWire(data, len, text);
                    if ((v.sqltype & ~1) == SQL_TEXT && BytesPerCharacter(textCharset_[i]) > 1) {
                        // A CHAR(n) of a multi-byte set comes padded to n times the
                        // widest character; its value is n characters.
                        size_t chars = 0;
                        // The codec returns UTF-8, so counting the bytes that are not continuation
                        // bytes (10xxxxxx) counts characters. Example: a UTF8 CHAR(3) holding "ab"
                        // arrives as 12 bytes, "ab" and ten spaces; spaces are dropped until 3
                        // characters remain, leaving "ab ".
                        for (char ch : text)
                            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
                        const size_t width = static_cast<size_t>(columns_[i].size);
                        while (chars > width && !text.empty() && text.back() == ' ') {
                            text.pop_back();
                            --chars;
                        }
                    }
                    value.SetTextKind();
                }
                break;
            }
            case SQL_SHORT: {
                ISC_SHORT x;
                std::memcpy(&x, data, sizeof x);
                // Scaled numerics come back as floats: a SMALLINT 1234 with scale -2 becomes
                // 12.34.
                if (v.sqlscale < 0) value.SetFloat(Scaled(x, v.sqlscale));
                else value.SetInt(x);
                break;
            }
            case SQL_LONG: {
                ISC_LONG x;
                std::memcpy(&x, data, sizeof x);
                if (v.sqlscale < 0) value.SetFloat(Scaled(x, v.sqlscale));
                else value.SetInt(x);
                break;
            }
            case SQL_INT64: {
                ISC_INT64 x;
                std::memcpy(&x, data, sizeof x);
                if (v.sqlscale < 0) value.SetFloat(Scaled(x, v.sqlscale));
                else value.SetInt(x);
                break;
            }
            case SQL_FLOAT: {
                float x;
                std::memcpy(&x, data, sizeof x);
                value.SetFloat(x);
                break;
            }
            case SQL_DOUBLE:
            case SQL_D_FLOAT: {
                double x;
                std::memcpy(&x, data, sizeof x);
                value.SetFloat(x);
                break;
            }
            case SQL_TIMESTAMP: {
                ISC_TIMESTAMP ts;
                std::memcpy(&ts, data, sizeof ts);
                value.SetDateTime(DayNumber(ts.timestamp_date, ts.timestamp_time));
                break;
            }
            case SQL_TYPE_DATE: {
                ISC_DATE d;
                std::memcpy(&d, data, sizeof d);
                // A DATE carries no time of day, so its day number is whole.
                value.SetDateTime(DayNumber(d, 0));
                break;
            }
            case SQL_TYPE_TIME: {
                ISC_TIME t;
                std::memcpy(&t, data, sizeof t);
                // A TIME alone is a fraction of a day: 432000000 units become 0.5.
                value.SetDateTime(t / kTimeUnitsPerDay);
                break;
            }
            case SQL_BOOLEAN:
                // Any nonzero byte reads as true.
                value.SetBool(*reinterpret_cast<const unsigned char*>(data) != 0);
                break;
            case SQL_BLOB: {
                ISC_QUAD id;
                std::memcpy(&id, data, sizeof id);
                ReadBlob(s, id, value, v.sqlsubtype == 1);
                break;
            }
            case SQL_NULL:
                value.SetNull();
                break;
            default:
                // ARRAY and the other types SetUpOutput marks Unknown stop the row with an error
                // naming the column and its declared type.
                throw EDbError("Column " + columns_[i].name + ": the type " + columns_[i].declaredType +
                               " cannot be read");
        }
    }
}

}  // namespace stratum
