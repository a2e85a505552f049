/*
 * Implements the field-type groups, the conversions of TDbValue between its kinds, and the test
 * for a missing-table failure. Each As... method switches on the stored kind. Integer and Boolean
 * share int_, Float and DateTime share float_, and Text and Blob share text_, so the two kinds of
 * each pair convert alike. Text is read with the string helpers and the date codec, and text that
 * reads as nothing fitting raises EStratumError through ConversionError. IsMissingTableError
 * checks an EDbError's flag and SQLSTATE first, then searches the upper-cased message of any
 * exception.
 */
#include "dataaccess/DbValue.h"
#include "functions/StringFuncs.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "dataaccess/DateCodec.h"
#include "functions/FormatProfile.h"

namespace stratum {

// Unknown breaks out to the final return, and so does any number without a name, since the
// enumeration holds every int, so every unnamed code reads "Unknown".
const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case TFieldType::String: return "String";
        case TFieldType::SmallInt: return "SmallInt";
        case TFieldType::Integer: return "Integer";
        case TFieldType::Word: return "Word";
        case TFieldType::Boolean: return "Boolean";
        case TFieldType::Float: return "Float";
        case TFieldType::Currency: return "Currency";
        case TFieldType::BCD: return "BCD";
        case TFieldType::Date: return "Date";
        case TFieldType::Time: return "Time";
        case TFieldType::DateTime: return "DateTime";
        case TFieldType::Bytes: return "Bytes";
        case TFieldType::VarBytes: return "VarBytes";
        case TFieldType::AutoInc: return "AutoInc";
        case TFieldType::Blob: return "Blob";
        case TFieldType::Memo: return "Memo";
        case TFieldType::FixedChar: return "FixedChar";
        case TFieldType::WideString: return "WideString";
        case TFieldType::LargeInt: return "LargeInt";
        case TFieldType::Guid: return "Guid";
        case TFieldType::TimeStamp: return "TimeStamp";
        case TFieldType::FMTBcd: return "FMTBcd";
        case TFieldType::Unknown: break;
    }
    return "Unknown";
}

// Boolean, Float, Currency, BCD, FMTBcd and Unknown belong to none of these four groups, and Guid
// counts as text.
bool IsTextType(TFieldType t) {
    return t == TFieldType::String || t == TFieldType::FixedChar || t == TFieldType::WideString ||
           t == TFieldType::Memo || t == TFieldType::Guid;
}
bool IsIntegerType(TFieldType t) {
    return t == TFieldType::SmallInt || t == TFieldType::Integer || t == TFieldType::Word ||
           t == TFieldType::AutoInc || t == TFieldType::LargeInt;
}
bool IsDateType(TFieldType t) {
    return t == TFieldType::Date || t == TFieldType::Time || t == TFieldType::DateTime ||
           t == TFieldType::TimeStamp;
}
bool IsBinaryType(TFieldType t) {
    return t == TFieldType::Bytes || t == TFieldType::VarBytes || t == TFieldType::Blob;
}

namespace {

// Never returns, which is why the switch cases that end in it need no return of their own.
[[noreturn]] void ConversionError(const std::string& text, const char* what) {
    throw EStratumError("'" + text + "' is not a valid " + what);
}


}  // namespace

std::int64_t TDbValue::AsInt64() const {
    switch (kind_) {
        case TDbValueKind::Null: return 0;
        case TDbValueKind::Integer:
        case TDbValueKind::Boolean: return int_;
        case TDbValueKind::Float:
        case TDbValueKind::DateTime: {
            // Rounded as the platform's variant conversion rounds (to nearest).
            const double r = std::nearbyint(float_);
            // The bounds are plus and minus 2^63. The negated test also rejects NaN, which
            // compares false with everything, and both infinities, so the cast only sees values an
            // int64 can hold. Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
            if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
                ConversionError(AsString(), "integer value");
            return static_cast<std::int64_t>(r);
        }
        case TDbValueKind::Text:
        case TDbValueKind::Blob: {
            // Trimming lets " 42 " read as 42. The integer parse comes first so that large values
            // keep all 64 bits instead of passing through a double.
            const std::string t = Trim(text_);
            if (auto v = TryStrToInt64(t)) return *v;
            // A number with a fraction ("12.0" from a NUMERIC column) reads as its rounded value.
            if (auto f = TryStrToFloat(t)) return static_cast<std::int64_t>(std::nearbyint(*f));
            ConversionError(text_, "integer value");
        }
    }
    return 0;
}

// Narrows AsInt64, so 3000000000 raises the conversion error with the value's own text.
int TDbValue::AsInteger() const {
    const std::int64_t v = AsInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        ConversionError(AsString(), "integer value");
    return static_cast<int>(v);
}

double TDbValue::AsFloat() const {
    switch (kind_) {
        case TDbValueKind::Null: return 0.0;
        case TDbValueKind::Integer:
        case TDbValueKind::Boolean: return static_cast<double>(int_);
        case TDbValueKind::Float:
        case TDbValueKind::DateTime: return float_;
        case TDbValueKind::Text:
        case TDbValueKind::Blob:
            // Unlike AsInt64 and AsBoolean, the text is handed to TryStrToFloat untrimmed.
            if (auto v = TryStrToFloat(text_)) return *v;
            ConversionError(text_, "floating point value");
    }
    return 0.0;
}

bool TDbValue::AsBoolean() const {
    switch (kind_) {
        case TDbValueKind::Null: return false;
        case TDbValueKind::Integer:
        case TDbValueKind::Boolean: return int_ != 0;
        case TDbValueKind::Float:
        case TDbValueKind::DateTime: return float_ != 0.0;
        case TDbValueKind::Text:
        case TDbValueKind::Blob: {
            // Upper-casing makes " yes ", "Yes" and "Y" all true. Otherwise the numeric fallback
            // makes "0.0" false and "2" true, and a text such as "maybe" raises.
            std::string t = Trim(text_);
            for (auto& c : t) c = AsciiUpper(c);
            if (t == "TRUE" || t == "T" || t == "Y" || t == "YES") return true;
            if (t == "FALSE" || t == "F" || t == "N" || t == "NO") return false;
            if (auto v = TryStrToFloat(t)) return *v != 0.0;
            ConversionError(text_, "boolean value");
        }
    }
    return false;
}

TDateTime TDbValue::AsDateTime() const {
    switch (kind_) {
        // Null gives NullDate rather than 0, because day 0 is itself a real date, 30 December
        // 1899.
        case TDbValueKind::Null: return NullDate;
        case TDbValueKind::Integer:
        case TDbValueKind::Boolean: return static_cast<double>(int_);
        case TDbValueKind::Float:
        case TDbValueKind::DateTime: return float_;
        case TDbValueKind::Text:
        case TDbValueKind::Blob:
            // The date codec is tried first, and only a text it rejects is read as a plain day
            // number such as "45000.5".
            if (auto d = dbdate::ParseText(text_)) return *d;
            if (auto f = TryStrToFloat(text_)) return *f;
            ConversionError(text_, "date and time");
    }
    return NullDate;
}

std::string TDbValue::AsString() const {
    switch (kind_) {
        case TDbValueKind::Null: return {};
        case TDbValueKind::Integer: return std::to_string(int_);
        case TDbValueKind::Boolean: return int_ ? "True" : "False";
        case TDbValueKind::Float: return FloatToStr(float_);
        case TDbValueKind::Text:
        case TDbValueKind::Blob: return text_;
        case TDbValueKind::DateTime:
            // A pure time (day 0 with a time of day) shows as a time, as the platform did.
            if (DateOf(float_) == 0 && TimeOf(float_) != 0) return TimeToStr(float_);
            return DateTimeToStr(float_);
    }
    return {};
}

// The kind is compared first, so Int(1) and Bool(true) differ although both hold 1 in int_, and
// Text and Blob with the same bytes differ too. Two nulls are equal, while a NaN float never
// equals itself.
bool TDbValue::operator==(const TDbValue& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case TDbValueKind::Null: return true;
        case TDbValueKind::Integer:
        case TDbValueKind::Boolean: return int_ == o.int_;
        case TDbValueKind::Float:
        case TDbValueKind::DateTime: return float_ == o.float_;
        case TDbValueKind::Text:
        case TDbValueKind::Blob: return text_ == o.text_;
    }
    return false;
}

// The engine's flag and code are checked before the wording. dynamic_cast yields null for an
// exception that is not an EDbError, and such an exception goes straight to the message search.
bool IsMissingTableError(const std::exception& error) {
    if (auto db = dynamic_cast<const EDbError*>(&error)) {
        if (db->MissingTable()) return true;
        const std::string& s = db->SqlState();
        if (s == "42P01" || s == "42S02") return true;
    }
    std::string m = error.what();
    for (auto& c : m) c = AsciiUpper(c);
    return m.find("NO SUCH TABLE") != std::string::npos ||
           m.find("DOES NOT EXIST") != std::string::npos ||
           m.find("PATH NOT FOUND") != std::string::npos ||
           m.find("UNKNOWN TABLE") != std::string::npos;
}

}  // namespace stratum
