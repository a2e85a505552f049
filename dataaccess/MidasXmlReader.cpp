/*
 * Reads a data packet in XML (a DATAPACKET root with a METADATA section of FIELD definitions and a
 * ROWDATA section of ROW elements) into a TDataSet. The parser's events drive TPacketReader, which
 * tracks element depth and the current section. It collects field definitions, builds the data set
 * once, when the metadata ends or the rows begin, and appends each ROW's attributes as one record.
 * MidasFieldType maps the type attributes to field types, and MidasValue converts attribute text
 * into values. LoadMidasXmlDataSet closes the data set when any error occurs and moves to the
 * first record when none does.
 */
#include "dataaccess/MidasXmlReader.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dataaccess/ExpatReader.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// A leading '+' is stripped because from_chars rejects it, and the whole text must be used: "+12"
// is read, while "12a" and "" are not.
bool ReadInt(std::string_view s, std::int64_t& v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ReadFloat(std::string_view s, double& v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// n digits at s[at], as a number; false when they are not all digits.
bool Digits(std::string_view s, size_t at, size_t n, int& v) {
    // This bound keeps the loop within the text.
    if (at + n > s.size()) return false;
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!IsAsciiDigit(s[i])) return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// The text must start with yyyymmdd; anything after it is left to the caller.
bool ReadDate(std::string_view s, TDateTimeParts& p) {
    return s.size() >= 8 && Digits(s, 0, 4, p.Year) && Digits(s, 4, 2, p.Month) && Digits(s, 6, 2, p.Day);
}

// hhnnss or hh:nn:ss, optionally followed by milliseconds (zzz, or "." / ","
// and one to three digits); the whole text must be used.
bool ReadTime(std::string_view s, TDateTimeParts& p) {
    size_t at = 0;
    if (!Digits(s, at, 2, p.Hour)) return false;
    at += 2;
    const bool colons = at < s.size() && s[at] == ':';
    if (colons) ++at;
    if (!Digits(s, at, 2, p.Minute)) return false;
    at += 2;
    if (colons) {
        if (at >= s.size() || s[at] != ':') return false;
        ++at;
    }
    if (!Digits(s, at, 2, p.Second)) return false;
    at += 2;
    p.MSec = 0;
    if (at == s.size()) return true;
    // The separator is optional: "12:30:05.5" gives 500 ms, "12:30:05,25" gives 250 and
    // "123005007" gives 7.
    if (s[at] == '.' || s[at] == ',') ++at;
    const size_t n = s.size() - at;
    if (n == 0 || n > 3 || !Digits(s, at, n, p.MSec)) return false;
    for (size_t i = n; i < 3; ++i) p.MSec *= 10;
    return true;
}

bool ReadHex(std::string_view s, std::string& bytes) {
    // The length must be even, and the digits may be upper or lower case: "0aFf" gives the bytes
    // 0x0A 0xFF.
    if (s.size() % 2) return false;
    bytes.clear();
    bytes.reserve(s.size() / 2);
    auto nibble = [](char c) {
        return IsAsciiDigit(c) ? c - '0' : (AsciiUpper(c) - 'A' + 10);
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        if (!IsAsciiHexDigit(s[i]) || !IsAsciiHexDigit(s[i + 1])) return false;
        bytes.push_back(static_cast<char>(nibble(s[i]) * 16 + nibble(s[i + 1])));
    }
    return true;
}

[[noreturn]] void NotA(const std::string& text, const char* what) {
    throw EStratumError("'" + text + "' is not a valid " + what);
}

// Holds the attributes of one FIELD element until they are checked.
struct TPendingField {
    std::string name, type, subType;
    int width = 0;
    bool required = false;
};

// The state of one read, fed by the parser's events.
class TPacketReader final : public TExpatReader {
public:
    explicit TPacketReader(TDataSet& dataSet) : dataSet_(dataSet) {}

    bool sawPacket = false;
    bool sawMetadata = false;

private:
    // Depth counts every element: the root is at 1 and the sections at 2. FIELDS is looked for
    // only at depth 3 inside METADATA, and ROW only at depth 3 inside ROWDATA. Any other element
    // is ignored.
    void Start(std::string_view name, const XML_Char** atts) override {
        ++depth_;
        if (depth_ == 1) {
            if (name != "DATAPACKET") throw EStratumError("The file is not a data packet (its root is " +
                                                          std::string(name) + ")");
            sawPacket = true;
            return;
        }
        if (depth_ == 2) {
            section_ = name == "METADATA" ? TSection::Metadata : name == "ROWDATA" ? TSection::Rows : TSection::Other;
            if (section_ == TSection::Metadata) sawMetadata = true;
            if (section_ == TSection::Rows) MakeDataSet();
            return;
        }
        if (section_ == TSection::Metadata && depth_ == 3) {
            inFields_ = name == "FIELDS";
            return;
        }
        if (section_ == TSection::Metadata && depth_ == 4 && inFields_ && name == "FIELD") {
            FieldDef(atts);
            return;
        }
        if (section_ == TSection::Rows && depth_ == 3 && name == "ROW") Row(atts);
    }

    void End(std::string_view) override {
        if (depth_ == 2) {
            // The end of METADATA builds the data set, so a packet without ROWDATA still gets its
            // fields.
            if (section_ == TSection::Metadata) MakeDataSet();
            section_ = TSection::Other;
        }
        if (depth_ == 3) inFields_ = false;
        // The depth goes down only after the checks above, which use the depth of the closing
        // element.
        --depth_;
    }

    // Unknown attributes are ignored, and the width must lie between 0 and 2^30. Names are
    // compared without regard to case to find duplicates. The width is kept only for text types.
    void FieldDef(const XML_Char** atts) {
        // Once the data set is built, its field definitions are fixed.
        if (made_) throw EStratumError("A field definition after the rows");
        TPendingField f;
        bool named = false;
        for (const XML_Char** a = atts; *a; a += 2) {
            const std::string_view attr(a[0]);
            if (attr == "attrname") {
                f.name = a[1];
                named = true;
            } else if (attr == "fieldtype") {
                f.type = a[1];
            } else if (attr == "SUBTYPE") {
                f.subType = a[1];
            } else if (attr == "WIDTH") {
                std::int64_t w = 0;
                if (!ReadInt(a[1], w) || w < 0 || w > 1 << 30) NotA(a[1], "field width");
                f.width = static_cast<int>(w);
            } else if (attr == "required") {
                f.required = SameText(a[1], "true");
            }
        }
        if (!named || f.name.empty()) throw EStratumError("A field definition without a name");
        for (const TFieldDef& d : defs_)
            if (SameText(d.name, f.name)) throw EStratumError("The field \"" + f.name + "\" is defined twice");
        TFieldDef def;
        def.name = f.name;
        if (!MidasFieldType(f.type, f.subType, def.type))
            throw EStratumError("The field \"" + f.name + "\" has a type this program cannot read (" + f.type +
                                (f.subType.empty() ? std::string() : " " + f.subType) + ")");
        def.size = IsTextType(def.type) ? f.width : 0;
        def.required = f.required;
        defs_.push_back(std::move(def));
    }

    // This runs at most once per read, and it replaces any fields the data set had before.
    void MakeDataSet() {
        if (made_) return;
        made_ = true;
        dataSet_.Close();
        dataSet_.ClearFields();
        dataSet_.FieldDefs() = defs_;
        dataSet_.CreateDataSet();
    }

    // Each ROW gives one record, and rows_ numbers them from 1 for messages. Any failure cancels
    // the appended record, so no half-filled row is posted. Fields with no attribute keep whatever
    // Append gave them.
    void Row(const XML_Char** atts) {
        ++rows_;
        dataSet_.Append();
        try {
            for (const XML_Char** a = atts; *a; a += 2) {
                const std::string name(a[0]);
                if (name == "RowState") continue;  // the change log's mark, not a field
                TField* field = dataSet_.FindField(name);
                if (!field)
                    throw EStratumError("Row " + std::to_string(rows_) + ": no field \"" + name + "\" is defined");
                const std::string text(a[1]);
                try {
                    // A conversion error is raised again with the row number and field name in
                    // front.
                    field->SetValue(MidasValue(text, field->DataType()));
                } catch (const std::exception& e) {
                    throw EStratumError("Row " + std::to_string(rows_) + ", field " + field->FieldName() + ": " +
                                        e.what());
                }
            }
            dataSet_.Post();
        } catch (...) {
            dataSet_.Cancel();
            throw;
        }
    }

    enum class TSection { Other, Metadata, Rows };
    TDataSet& dataSet_;
    std::vector<TFieldDef> defs_;
    int depth_ = 0;
    TSection section_ = TSection::Other;
    bool inFields_ = false;
    bool made_ = false;
    long long rows_ = 0;
};

}  // namespace

// The type comes in without regard to case, and the subtype picks a variant. An unknown type
// returns false and leaves type as it was.
bool MidasFieldType(const std::string& fieldType, const std::string& subType, TFieldType& type) {
    const std::string t = AsciiLowerCase(fieldType);
    if (t == "string" || t == "string.uni") {
        type = SameText(subType, "Guid") ? TFieldType::Guid : TFieldType::String;
    } else if (t == "i1" || t == "i2" || t == "ui1") {
        type = TFieldType::SmallInt;
    } else if (t == "i4" || t == "ui2" || t == "ui4") {
        type = SameText(subType, "Autoinc") ? TFieldType::AutoInc : TFieldType::Integer;
    } else if (t == "i8") {
        type = TFieldType::LargeInt;
    } else if (t == "boolean") {
        type = TFieldType::Boolean;
    } else if (t == "r8") {
        type = SameText(subType, "Money") ? TFieldType::Currency : TFieldType::Float;
    } else if (t == "fixed" || t == "fixedfmt") {
        type = TFieldType::FMTBcd;
    } else if (t == "date") {
        type = TFieldType::Date;
    } else if (t == "time") {
        type = TFieldType::Time;
    } else if (t == "datetime" || t == "sqldatetime") {
        type = TFieldType::DateTime;
    } else if (t == "bin.hex") {
        type = SameText(subType, "Text")     ? TFieldType::Memo
               : SameText(subType, "Binary") ? TFieldType::Blob
                                             : TFieldType::VarBytes;
    } else {
        return false;
    }
    return true;
}

TDbValue MidasValue(const std::string& text, TFieldType type) {
    // Text types other than Memo are taken verbatim, so empty text stays an empty string; for
    // every other type, empty text means NULL.
    if (IsTextType(type) && type != TFieldType::Memo) return TDbValue::Text(text);
    if (text.empty()) return TDbValue::Null();
    switch (type) {
        case TFieldType::SmallInt:
        case TFieldType::Integer:
        case TFieldType::Word:
        case TFieldType::AutoInc:
        case TFieldType::LargeInt: {
            std::int64_t v = 0;
            if (!ReadInt(text, v)) NotA(text, "integer value");
            // SmallInt accepts -32768 to 65535. Every other type except LargeInt is limited to
            // INT32_MIN to UINT32_MAX.
            if (type == TFieldType::SmallInt && (v < -32768 || v > 65535)) NotA(text, "small integer value");
            if (type != TFieldType::LargeInt && (v < INT32_MIN || v > UINT32_MAX)) NotA(text, "integer value");
            return TDbValue::Int(v);
        }
        case TFieldType::Boolean:
            // TRUE and FALSE match without regard to case; any other text throws.
            if (SameText(text, "TRUE")) return TDbValue::Bool(true);
            if (SameText(text, "FALSE")) return TDbValue::Bool(false);
            NotA(text, "boolean value");
        case TFieldType::Float:
        case TFieldType::Currency:
        case TFieldType::BCD:
        case TFieldType::FMTBcd: {
            double v = 0;
            if (!ReadFloat(text, v)) NotA(text, "floating point value");
            return TDbValue::Float(v);
        }
        case TFieldType::Date:
        case TFieldType::Time:
        case TFieldType::DateTime:
        case TFieldType::TimeStamp: {
            TDateTimeParts p;
            bool ok = false;
            if (type == TFieldType::Time) {
                ok = ReadTime(text, p);
                // A time alone is placed on a fixed date, set after ReadTime so that date is
                // always used.
                p.Year = 1899, p.Month = 12, p.Day = 30;
            } else if (ReadDate(text, p)) {
                const std::string_view rest = std::string_view(text).substr(8);
                // Date takes only yyyymmdd. The other types also accept yyyymmddThh:nn:ss or
                // yyyymmddThhnnss, with optional milliseconds.
                ok = rest.empty() || (type != TFieldType::Date && rest.front() == 'T' && ReadTime(rest.substr(1), p));
            }
            TDateTime value = 0;
            if (!ok || !TryEncodeDateTime(p, value))
                NotA(text, type == TFieldType::Date ? "date" : type == TFieldType::Time ? "time" : "date and time");
            return TDbValue::DateTime(value);
        }
        case TFieldType::Memo:
        case TFieldType::Bytes:
        case TFieldType::VarBytes:
        case TFieldType::Blob: {
            std::string bytes;
            if (!ReadHex(text, bytes)) NotA(text, "hexadecimal value");
            // Memo is hex-decoded into text; the other types become blobs.
            return type == TFieldType::Memo ? TDbValue::Text(bytes) : TDbValue::Blob(bytes);
        }
        default: return TDbValue::Text(text);
    }
}

void LoadMidasXmlDataSet(const std::string& path, TDataSet& dataSet) {
    const std::string context = "Error loading data packet " + path;
    TPacketReader reader(dataSet);
    try {
        // A missing root or a missing METADATA section is an error. Every error closes the data
        // set and is raised again with the file's path.
        reader.ParseFile(path);
        if (!reader.sawPacket || !reader.sawMetadata) throw EStratumError("The data packet has no field definitions");
    } catch (const std::exception& e) {
        dataSet.Close();
        throw WithContext(context, e);
    }
    // A packet without rows still has its (empty) data set, made at the end of its field definitions.
    dataSet.First();
}

}  // namespace stratum
