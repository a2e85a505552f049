// Values and column descriptions that travel between the database drivers, the
// data sets and the rest of the program.
//
// TDbValue is one field value: null, a 64-bit integer, a float, a text (UTF-8),
// a binary value, a boolean or a date-time (days since 30 December 1899, the
// platform's date numbering; the null date is -70000). A driver refills the
// same TDbValue objects row after row, so a value keeps its text buffer between
// rows instead of allocating a new one for every fetch.
//
// TFieldType numbers are the platform field type codes that stored definitions
// and the query functions use (1 string, 2 small integer, 3 integer, 6 float,
// 9 date, 11 date-time ...); they must keep these values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "functions/DateTime.h"
#include "functions/StratumError.h"

namespace stratum {

enum class TFieldType : int {
    Unknown = 0,
    String = 1,
    SmallInt = 2,
    Integer = 3,
    Word = 4,
    Boolean = 5,
    Float = 6,
    Currency = 7,
    BCD = 8,
    Date = 9,
    Time = 10,
    DateTime = 11,
    Bytes = 12,
    VarBytes = 13,
    AutoInc = 14,
    Blob = 15,
    Memo = 16,
    FixedChar = 23,
    WideString = 24,
    LargeInt = 25,
    Guid = 38,
    TimeStamp = 39,
    FMTBcd = 40,
};

// Name of a field type as the log and error texts show it ("String", "Integer" ...).
const char* FieldTypeName(TFieldType type);
bool IsTextType(TFieldType type);      // String, FixedChar, WideString, Memo, Guid
bool IsIntegerType(TFieldType type);   // SmallInt, Integer, Word, AutoInc, LargeInt
bool IsDateType(TFieldType type);      // Date, Time, DateTime, TimeStamp
bool IsBinaryType(TFieldType type);    // Bytes, VarBytes, Blob

enum class TDbValueKind : std::uint8_t { Null, Integer, Float, Text, Blob, Boolean, DateTime };

class TDbValue {
public:
    TDbValue() = default;

    static TDbValue Null() { return TDbValue(); }
    static TDbValue Int(std::int64_t v) { TDbValue r; r.SetInt(v); return r; }
    static TDbValue Float(double v) { TDbValue r; r.SetFloat(v); return r; }
    static TDbValue Text(std::string_view v) { TDbValue r; r.SetText(v); return r; }
    static TDbValue Blob(std::string_view bytes) { TDbValue r; r.SetBlob(bytes); return r; }
    static TDbValue Bool(bool v) { TDbValue r; r.SetBool(v); return r; }
    static TDbValue DateTime(TDateTime days) { TDbValue r; r.SetDateTime(days); return r; }

    TDbValueKind Kind() const { return kind_; }
    bool IsNull() const { return kind_ == TDbValueKind::Null; }

    void SetNull() { kind_ = TDbValueKind::Null; }
    void SetInt(std::int64_t v) { kind_ = TDbValueKind::Integer; int_ = v; }
    void SetFloat(double v) { kind_ = TDbValueKind::Float; float_ = v; }
    void SetBool(bool v) { kind_ = TDbValueKind::Boolean; int_ = v ? 1 : 0; }
    void SetDateTime(TDateTime days) { kind_ = TDbValueKind::DateTime; float_ = days; }
    void SetText(std::string_view v) { kind_ = TDbValueKind::Text; text_.assign(v.data(), v.size()); }
    void SetBlob(std::string_view v) { kind_ = TDbValueKind::Blob; text_.assign(v.data(), v.size()); }
    // Takes other's value into this one, keeping this one's text buffer for the
    // next value unless it has grown beyond kKeptBufferBytes: a buffer refilled row
    // after row (a bulk path's waiting rows) must not keep the size of one large
    // document for ever.
    static constexpr size_t kKeptBufferBytes = 64u << 10;
    void Refill(const TDbValue& other) {
        if (text_.capacity() > kKeptBufferBytes) std::string().swap(text_);
        *this = other;
    }
    // The buffer behind a text or binary value, for drivers that fill it in place;
    // call SetTextKind / SetBlobKind after filling.
    std::string& Buffer() { return text_; }
    void SetTextKind() { kind_ = TDbValueKind::Text; }
    void SetBlobKind() { kind_ = TDbValueKind::Blob; }

    // Conversions. Null gives 0, 0.0, "", false and the null date. A text that
    // does not read as the asked type raises EStratumError with the platform's
    // conversion message ("'abc' is not a valid integer value").
    std::int64_t AsInt64() const;
    int AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    // Date-time: a date-time value itself; a number as a day number; a text in the
    // ISO form (yyyy-mm-dd[ hh:nn[:ss[.zzz]]], "T" allowed) or in the fixed
    // profile's short form (dd/mm/yyyy [hh:nn[:ss]]).
    TDateTime AsDateTime() const;
    // Text in the fixed format profile: integers in decimal, floats with up to 15
    // significant digits and "." as decimal point, booleans "True"/"False",
    // date-times "dd/mm/yyyy hh:nn:ss" (time left out at midnight, date left out
    // for a pure time), binary values as their bytes.
    std::string AsString() const;
    // Raw text or binary bytes without conversion (empty for other kinds).
    const std::string& Bytes() const { return text_; }

    bool operator==(const TDbValue& other) const;

private:
    TDbValueKind kind_ = TDbValueKind::Null;
    std::int64_t int_ = 0;
    double float_ = 0.0;
    std::string text_;
};

// One column of a result set as the driver describes it.
struct TDbColumn {
    std::string name;
    TFieldType type = TFieldType::Unknown;
    int size = 0;            // characters for text, bytes for binary, 0 when not applicable
    bool nullable = true;    // false: the column is declared NOT NULL (the field is "required")
    int precision = 0;       // numeric precision, when the engine tells it
    int scale = 0;           // numeric scale
    std::string declaredType;  // the engine's own type name ("VARCHAR(40)", "int4" ...)
};

// A failure reported by a database engine. The message is the engine's own text,
// passed on unchanged; the SQLSTATE and native code are kept so that callers can
// recognise conditions (a missing table) by code rather than by wording.
class EDbError : public EStratumError {
public:
    EDbError(const std::string& message, std::string sqlState = {}, long nativeCode = 0,
             bool missingTable = false)
        : EStratumError(message), sqlState_(std::move(sqlState)), nativeCode_(nativeCode),
          missingTable_(missingTable) {}
    const std::string& SqlState() const { return sqlState_; }
    long NativeCode() const { return nativeCode_; }
    // The statement failed because a table it names does not exist.
    bool MissingTable() const { return missingTable_; }

private:
    std::string sqlState_;
    long nativeCode_;
    bool missingTable_;
};

// Whether a failure means "the table does not exist", by the engine's own code or
// message: SQLite "no such table", SQLSTATE 42P01 (PostgreSQL) and 42S02 (ODBC,
// Firebird), MariaDB 1051 "Unknown table", and the wordings "does not exist" /
// "path not found" of the older engines.
bool IsMissingTableError(const std::exception& error);

}  // namespace stratum
