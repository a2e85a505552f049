// The fields of a data set block on an output grid, and the output field
// functions that turn a database field into the text that reaches a sheet or a
// file.
//
// TOutputFunc owns its function text ("FieldAsText", "LEFTSTR,3", "'N/A'" ...);
// TOutputField owns its name and function; TOutputFieldList owns its fields in
// column (or row) order. The writers call the texts once per value, so the
// function text is parsed when it is set, never per row.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stratum {

class TField;

class TOutputFunc {
public:
    TOutputFunc() { SetFunctionText("FieldAsText"); }

    const std::string& FunctionText() const { return text_; }
    void SetFunctionText(std::string text);
    // Part 0 is the function name, parts 1 and 2 its arguments.
    const std::vector<std::string>& Parts() const { return parts_; }

    // The field's text with the function applied; the field may be absent
    // (then only a literal function gives text). Never raises: a missing
    // argument or an unreadable value gives empty text.
    std::string ApplyFunction(const TField* field) const;
    // The field's own text, no function applied: writers may then take the
    // value itself.
    bool IsPlainField() const { return kind_ == TKind::Plain; }
    // For a spreadsheet: dates as "yyyy-mm-dd".
    std::string SpreadsheetText(const TField* field) const;
    // For a grid CSV file: texts and dates enclosed in the qualifier. A
    // qualifier inside the value is doubled, so that the file reads back with a
    // standard CSV reader into the value written (an undoubled one would end
    // the value early and shift every later cell of the line).
    std::string CSVText(const TField* field, std::string_view qualifier) const;
    // For a MIQUEST file: dates as "yyyymmdd", texts and dates in double quotes
    // (an inner one doubled, as above) unless the text is exactly "$1".
    std::string MiquestText(const TField* field) const;
    // The same appended to out: the writers' row path builds one line per row.
    void AppendCSVText(std::string& out, const TField* field, std::string_view qualifier) const;
    void AppendMiquestText(std::string& out, const TField* field) const;

private:
    enum class TKind {
        Plain, LeftStr, RightStr, MidStr, Initials, CleanString, InitialledName, FormatFloat,
        DateIntegerToDate, MixCase, UpperCase, LowerCase, Base64Integer, Base64Int64, Literal
    };
    void Parse();

    std::string text_;
    std::vector<std::string> parts_;
    TKind kind_ = TKind::Plain;
    // Arguments read once: a part that is missing is absent, one that is no number counts as 0.
    bool hasArg1_ = false, hasArg2_ = false;
    long long arg1_ = 0, arg2_ = 0;
    std::string literal_;
    std::string floatPicture_;
};

class TOutputField {
public:
    std::string FieldName;
    TOutputFunc Function;
};

class TOutputFieldList {
public:
    // A new field with the function "FieldAsText".
    TOutputField& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    TOutputField& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    TOutputField* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
    void Clear() { items_.clear(); }
    // The first field of that name, ignoring case; nullptr when none.
    TOutputField* FindByName(std::string_view name) const;
    // The field named oldName (ignoring case) takes newName; false when none has it.
    bool Rename(std::string_view oldName, const std::string& newName);

private:
    std::vector<std::unique_ptr<TOutputField>> items_;
};

}  // namespace stratum
