/*
 * Turns a field's value into output text for the spreadsheet, CSV and MIQUEST writers. TOutputFunc
 * parses its function text once, as "NAME,arg1,arg2", into a kind, two integer arguments and a
 * number picture. ApplyFunction then maps a field to text, and any conversion failure becomes an
 * empty string. The writer-specific methods add date formats and enclosing qualifiers on top of
 * ApplyFunction. The CSV path has a fast route for plain fields. Text handling counts UTF-8
 * characters, not bytes, and trims bytes at or below space. TOutputFieldList holds the fields and
 * finds them by name.
 */
#include "query/OutputField.h"

#include <charconv>

#include "dataaccess/DataSet.h"
#include "functions/DateTime.h"
#include "functions/FormatProfile.h"
#include "functions/NumberFormat.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// Every control byte counts as blank as well as the space.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Characters, not bytes: a name cut at n characters must never split one.
size_t CharCount(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
// The byte offset of character index i (0-based); s.size() when beyond.
size_t CharOffset(std::string_view s, size_t i) {
    size_t seen = 0;
    for (size_t b = 0; b < s.size(); ++b) {
        if ((static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) continue;
        // For "aéb", character 1 starts at byte 1 and character 2 at byte 3; i = 3 gives 4, the
        // size.
        if (seen == i) return b;
        ++seen;
    }
    return s.size();
}
std::string CharCopy(std::string_view s, long long first, long long count) {
    // A negative start is moved to the first character, a count of 0 or less gives empty text, and
    // a range past the end is cut at the end.
    if (first < 0) first = 0;
    if (count <= 0) return {};
    const size_t from = CharOffset(s, static_cast<size_t>(first));
    const size_t to = CharOffset(s, static_cast<size_t>(first + count));
    return std::string(s.substr(from, to - from));
}

bool IsDateOrDateTime(TFieldType t) {
    return t == TFieldType::Date || t == TFieldType::DateTime || t == TFieldType::TimeStamp;
}
// The fields whose text a CSV or MIQUEST file encloses: texts, memos, dates and times.
bool IsEnclosedType(TFieldType t) { return IsTextType(t) || IsDateType(t); }

// The field's text with leading and trailing blanks removed.
std::string FieldText(const TField& field) {
    const TDbValue& v = field.Value();
    if (v.Kind() == TDbValueKind::Text) return std::string(TrimView(v.Bytes()));
    return Trim(field.AsString());
}

// An argument part: a missing one is absent; one that is not numeric, or is
// numeric but no number ("." or "12-34"), counts as 0.
bool ReadArgument(const std::vector<std::string>& parts, size_t index, long long& value) {
    value = 0;
    if (parts.size() <= index) return false;
    const std::string part = Trim(parts[index]);
    // A numeric part is read as a float and then cut to an integer, so "2.9" gives 2. A present
    // part that is not numeric gives 0 but still counts as present.
    if (IsNumeric(part))
        if (auto n = TryStrToFloat(part)) value = static_cast<long long>(*n);
    return true;
}

void AppendEnclosed(std::string& out, std::string_view text, char quote) {
    out += quote;
    for (char c : text) {
        // A qualifier inside the value is doubled, so the cell reads back whole.
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
}

}  // namespace

void TOutputFunc::SetFunctionText(std::string text) {
    text_ = std::move(text);
    Parse();
}

void TOutputFunc::Parse() {
    parts_ = SplitByChar(text_, ",");
    // Keeps parts_[0] present even when the split gives nothing.
    if (parts_.empty()) parts_.push_back(std::string());
    hasArg1_ = ReadArgument(parts_, 1, arg1_);
    hasArg2_ = ReadArgument(parts_, 2, arg2_);
    struct TName {
        const char* name;
        TKind kind;
    };
    // In this order: the first name the function text begins with applies.
    static constexpr TName kNames[] = {
        {"LEFTSTR", TKind::LeftStr},          {"RIGHTSTR", TKind::RightStr},
        {"MIDSTR", TKind::MidStr},            {"INITIALS", TKind::Initials},
        {"CLEANSTRING", TKind::CleanString},  {"INITIALLEDNAME", TKind::InitialledName},
        {"FORMATFLOAT", TKind::FormatFloat},  {"RGDATEINTEGERTODATE", TKind::DateIntegerToDate},
        {"MIXCASE", TKind::MixCase},          {"UPPERCASE", TKind::UpperCase},
        {"LOWERCASE", TKind::LowerCase},      {"BASE64INTEGER", TKind::Base64Integer},
        {"BASE64INT64", TKind::Base64Int64},
    };
    const std::string upper = AnsiUpperCase(text_);
    kind_ = TKind::Plain;
    for (const TName& n : kNames)
        if (upper.rfind(n.name, 0) == 0) {
            kind_ = n.kind;
            break;
        }
    if (kind_ == TKind::Plain && !text_.empty() && text_.front() == '\'') {
        kind_ = TKind::Literal;
        // Every apostrophe is removed from the whole text, commas included: "'a,b'" gives a,b.
        literal_ = ReplaceAll(text_, "'", "");
    }
    // arg1 2 gives the picture "0.00"; 0 or less gives "0"; more than 30 gives 30 decimal places.
    floatPicture_ = arg1_ <= 0 ? "0" : "0." + std::string(static_cast<size_t>(arg1_ > 30 ? 30 : arg1_), '0');
}

std::string TOutputFunc::ApplyFunction(const TField* field) const {
    // A literal is returned even for a null field.
    if (kind_ == TKind::Literal) return literal_;
    if (!field) return {};
    try {
        switch (kind_) {
            case TKind::Plain:
                return FieldText(*field);
            case TKind::LeftStr:
                return hasArg1_ ? CharCopy(FieldText(*field), 0, arg1_) : std::string();
            case TKind::RightStr: {
                if (!hasArg1_) return {};
                const std::string v = FieldText(*field);
                const long long n = static_cast<long long>(CharCount(v));
                const long long take = arg1_ > n ? n : arg1_;
                // For "abcdef" with RIGHTSTR,2: n is 6 and take is 2, so the copy starts at 4 and
                // gives "ef". An argument of 10 gives the whole text; a negative one gives empty
                // text.
                return CharCopy(v, n - take, take);
            }
            case TKind::MidStr:
                if (!hasArg1_ || !hasArg2_) return {};
                // Character positions count from 1; a position before the first starts there.
                return CharCopy(FieldText(*field), arg1_ < 1 ? 0 : arg1_ - 1, arg2_);
            case TKind::Initials:
                return Initials(FieldText(*field));
            case TKind::CleanString:
                return Trim(ReplaceAll(FieldText(*field), "  ", " "));
            case TKind::InitialledName:
                return InitialledName(FieldText(*field));
            case TKind::FormatFloat:
                if (!hasArg1_ || field->IsNull()) return {};
                return FormatFloat(floatPicture_, field->AsFloat());
            case TKind::DateIntegerToDate: {
                if (field->IsNull()) return {};
                long long n = 0;
                const TDbValue& v = field->Value();
                if (v.Kind() == TDbValueKind::Integer) {
                    n = v.AsInt64();
                } else if (auto parsed = TryStrToInt64(FieldText(*field))) {
                    n = *parsed;
                } else {
                    return {};
                }
                // The value is used if it is an integer, otherwise the trimmed text is parsed.
                // Text that does not parse, and the value 0, both give empty text.
                return n == 0 ? std::string() : DateIntegerToText(n);
            }
            case TKind::MixCase:
                return MixCase(FieldText(*field));
            case TKind::UpperCase:
                return AnsiUpperCase(FieldText(*field));
            case TKind::LowerCase:
                return AnsiLowerCase(FieldText(*field));
            case TKind::Base64Integer:
                return std::to_string(Base64ToInteger(FieldText(*field)));
            case TKind::Base64Int64:
                return std::to_string(Base64ToInt64(FieldText(*field)));
            case TKind::Literal:
                break;
        }
    } catch (const std::exception&) {
        // An output field function never stops a write: an unreadable value is empty.
    }
    return {};
}

std::string TOutputFunc::SpreadsheetText(const TField* field) const {
    std::string text = ApplyFunction(field);
    if (!field || field->IsNull()) return text;
    try {
        // A date field ignores the function's result and is written as yyyy-mm-dd from the value
        // itself.
        if (IsDateOrDateTime(field->DataType())) return FormatDateTime("yyyy-mm-dd", field->AsDateTime());
        TDateTime d = 0;
        // Any other text that reads as a date is rewritten as yyyy-mm-dd.
        if (IsDateText(text) && TryStrToDate(Trim(text), d)) return FormatDateTime("yyyy-mm-dd", d);
    } catch (const std::exception&) {
        // A date that does not read stays the text the function gave.
    }
    return text;
}

std::string TOutputFunc::CSVText(const TField* field, std::string_view qualifier) const {
    std::string out;
    AppendCSVText(out, field, qualifier);
    return out;
}

void TOutputFunc::AppendCSVText(std::string& out, const TField* field, std::string_view qualifier) const {
    // Only text and date fields are enclosed, and only when a qualifier is given.
    const bool enclose = field && IsEnclosedType(field->DataType()) && !qualifier.empty();
    if (kind_ == TKind::Plain && field) {
        // The common case, on the row path: the value's text goes straight to
        // the line, without a text of its own.
        const TDbValue& v = field->Value();
        if (v.Kind() == TDbValueKind::Text) {
            const std::string_view text = TrimView(v.Bytes());
            // With qualifier " the value He said "hi" becomes "He said ""hi""". A qualifier longer
            // than one character is doubled the same way through ReplaceAll.
            if (enclose && qualifier.size() == 1) AppendEnclosed(out, text, qualifier[0]);
            else if (enclose) out.append(qualifier).append(ReplaceAll(text, qualifier, std::string(qualifier) + std::string(qualifier))).append(qualifier);
            else out.append(text);
            return;
        }
        if (v.Kind() == TDbValueKind::Integer && !enclose) {
            // 24 bytes hold any 64-bit integer: at most 20 characters, counting the sign.
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt64());
            out.append(buf, r.ptr);
            return;
        }
        if (v.IsNull()) {
            // A null enclosed field writes an empty pair of qualifiers; a null field that is not
            // enclosed writes nothing.
            if (enclose) out.append(qualifier).append(qualifier);
            return;
        }
    }
    // Every other function, and values of other kinds, go through ApplyFunction.
    const std::string text = ApplyFunction(field);
    if (!enclose) out += text;
    else if (qualifier.size() == 1) AppendEnclosed(out, text, qualifier[0]);
    else out.append(qualifier).append(ReplaceAll(text, qualifier, std::string(qualifier) + std::string(qualifier))).append(qualifier);
}

std::string TOutputFunc::MiquestText(const TField* field) const {
    std::string out;
    AppendMiquestText(out, field);
    return out;
}

void TOutputFunc::AppendMiquestText(std::string& out, const TField* field) const {
    std::string text;
    // Dates are written as yyyymmdd from the value itself, whatever the function is; a null date
    // stays empty.
    if (field && IsDateOrDateTime(field->DataType())) {
        if (!field->IsNull()) {
            try {
                text = FormatDateTime("yyyymmdd", field->AsDateTime());
            } catch (const std::exception&) {
                // An unreadable date is left empty, as every failing function is.
            }
        }
    } else {
        text = ApplyFunction(field);
    }
    // MIQUEST always uses double quotes for text and date fields, except when the text is exactly
    // "$1", which is written bare.
    if (field && IsEnclosedType(field->DataType()) && text != "$1") AppendEnclosed(out, text, '"');
    else out += text;
}

// ---- the field list ----------------------------------------------------------------------

TOutputField& TOutputFieldList::Add() {
    items_.push_back(std::make_unique<TOutputField>());
    return *items_.back();
}

TOutputField* TOutputFieldList::FindByName(std::string_view name) const {
    for (const auto& f : items_)
        if (SameText(f->FieldName, name)) return f.get();
    return nullptr;
}

bool TOutputFieldList::Rename(std::string_view oldName, const std::string& newName) {
    // Only the first matching field is renamed; false when no field matches.
    TOutputField* f = FindByName(oldName);
    if (!f) return false;
    f->FieldName = newName;
    return true;
}

}  // namespace stratum
