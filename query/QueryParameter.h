// TQueryParameter: a named, typed value that statements refer to by its
// placeholder, and TQueryParamList, the parameters of one query.
//
// A value is held in the form it came in (null, text, integer, float or date)
// and converted only when it is shown, written or rendered into SQL, so a
// value set by a caller or by a statement's result keeps what it was until it
// is used -- and every rendering into SQL goes through the literal routines of
// functions/, because those values are data and never SQL.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "functions/DateTime.h"

namespace stratum {

enum class TQueryParamType : int {
    None = 0,
    Text = 1,
    Integer = 2,
    Float = 3,
    Period = 4,
    Date = 5,
    IntegerRange = 6,
    FloatRange = 7,
    NumberList = 8,
    DateList = 9,
    TextList = 10,
    SQLStatement = 11,
    Preset = 12,
    IntegerPair = 13,
    TextPair = 14,
    SystemFunction = 15,
    IntegerPeriod = 16,
    IntegerDate = 17,
    IntegerDateList = 18,
    StringPeriod = 19,
    StringDate = 20,
    StringDateList = 21,
    TextRange = 22,
};

// How Value1 and Value2 of a type are shown as text.
enum class TParamValueKind : char { S = 'S', I = 'I', F = 'F', D = 'D' };

// Matched without regard to case; "string range" also reads as Text Range;
// anything unknown (and the empty text) is None.
TQueryParamType ParamTypeFromText(std::string_view text);
// The capitalised text; empty for None and SystemFunction.
std::string ParamTypeText(TQueryParamType type);
TParamValueKind Value1Kind(TQueryParamType type);
TParamValueKind Value2Kind(TQueryParamType type);
// Number List, Date List, Text List, Integer Date List, String Date List.
bool IsListType(TQueryParamType type);
// The type whose quoting an SQL Statement list's values take.
TQueryParamType BaseType(TQueryParamType type);

// The named periods of Preset parameters.
enum class TParamPeriod : int {
    Today = 0, ThisWeek, ThisMonth, ThisQuarter, ThisYear,
    Yesterday, LastWeek, LastMonth, LastQuarter, LastYear,
    Tomorrow, NextWeek, NextMonth, NextQuarter, NextYear,
    LastYearFromToday, NextYearFromToday,
};
// Matched without regard to case; an unknown name is Today.
TParamPeriod ParamPeriodFromText(std::string_view name);
std::string ParamPeriodText(TParamPeriod period);
// Start and end of the period for the given today. End equals start for
// Today, Yesterday and Tomorrow (which have no end).
TDateRange PeriodRange(TParamPeriod period, TDateTime today);
// True for Today, Yesterday and Tomorrow: shown and rendered as one date.
bool IsSingleDayPeriod(TParamPeriod period);

// A parameter value as it was set.
struct TParamDate {
    TDateTime Value = 0;
    bool operator==(const TParamDate&) const = default;
};
using TParamValue = std::variant<std::monostate, std::string, long long, double, TParamDate>;

class TQueryParameter {
public:
    TQueryParameter();
    virtual ~TQueryParameter();
    TQueryParameter(const TQueryParameter&) = delete;
    TQueryParameter& operator=(const TQueryParameter&) = delete;

    // "$V" + ParamName + "$".
    virtual std::string Placeholder() const;
    // "$V" + ParamName + "_VALUE$".
    std::string ValuePlaceholder() const;

    const std::string& ParamName() const { return paramName_; }
    void SetParamName(std::string_view name);
    TQueryParamType ParamType() const { return paramType_; }
    void SetParamType(TQueryParamType type);
    const std::string& Comparator() const { return comparator_; }
    void SetComparator(std::string_view comparator);
    const std::string& Description() const { return description_; }
    void SetDescription(std::string_view text) { description_ = text; }
    const std::string& Field2() const { return field2_; }
    void SetField2(std::string_view text) { field2_ = text; }
    bool DoNotDelete() const { return doNotDelete_; }
    void SetDoNotDelete(bool b) { doNotDelete_ = b; }
    bool Published() const { return published_; }
    void SetPublished(bool b) { published_ = b; }
    // The storage name of the host database an SQL Statement parameter runs
    // on, as the file names it; empty for the suite's main host database.
    const std::string& HostDatabaseName() const { return hostDatabaseName_; }
    void SetHostDatabaseName(std::string_view name) { hostDatabaseName_ = name; }

    const TParamValue& Value1() const { return value1_; }
    const TParamValue& Value2() const { return value2_; }
    void SetValue1(TParamValue value);
    void SetValue2(TParamValue value);

    // The items of a list type (kept sorted, case counting, without
    // duplicates) or the SQL lines of an SQL Statement parameter.
    const std::vector<std::string>& List() const { return list_; }
    void SetList(std::vector<std::string> items);

    // The GUIDs of the SQL help entries linked to this parameter, in order;
    // HasSQLHelpList tells whether the list exists (read from the file or
    // added to), which decides whether the element carries it.
    const std::vector<std::string>& SQLHelpGUIDs() const { return sqlHelpGUIDs_; }
    bool HasSQLHelpList() const { return hasSQLHelpList_; }
    void AddSQLHelp(std::string_view guid);

    // Fired when ParamName, ParamType, Comparator or a value (as text) changes.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // Today's date for the named periods; Today() when empty.
    void SetClock(std::function<TDateTime()> clock) { clock_ = std::move(clock); }
    // Runs an SQL Statement parameter's SQL on its host database and gives the
    // values joined as EvaluatedValues describes (HostDatabaseEvaluator of
    // query/ParameterEvaluation.h runs it on a host database).
    using TEvaluator = std::function<std::string(const TQueryParameter&)>;
    void SetEvaluator(TEvaluator evaluator) { evaluator_ = std::move(evaluator); }

    // Portable values: the texts of the query file and of the caller's
    // variables. An empty text sets null; a text the type cannot read raises
    // "Error parsing " + ParamName + " from portable value".
    void SetValue1FromPortable(std::string_view text);
    void SetValue2FromPortable(std::string_view text);
    std::string PortableValue1() const;
    std::string PortableValue2() const;
    std::string PortableRange() const;

    // A value shown by its kind; raises ParamName + " Value N does not
    // contain valid ..." when it cannot be converted. Null and the empty text show as empty.
    std::string ShownValue1() const;
    std::string ShownValue2() const;

    std::string DisplayDescription() const;
    std::string DisplayText() const;

    // The SQL rendering. maxLength 0 means none; otherwise a text literal
    // holds at most maxLength characters between its quotes, a doubled quote
    // never split. dateFormatType is the host database's date-format type
    // (see DateLiteral); 4 gives 'dd/mm/yyyy'.
    std::string SQLValue(bool withComparator, int maxLength, int dateFormatType = 4) const;

    // The value as external data, bespoke data and outside requests take it:
    // dates "yyyy-mm-dd", list items joined with "|", the SQL lines, a
    // Preset's start date; otherwise the shown Value1. Not escaped: a caller
    // that puts it into XML escapes it there.
    std::string PlainValue() const;
    // The <Parameter .../> fragment of an external data request. Values are
    // quoted as that request reads them (quotes doubled, NULL for an empty
    // text) and markup characters are escaped, so a value cannot end the
    // attribute or the element.
    std::string ParameterXml() const;
    // The comparison of fixed-width codes as binary strings for the given
    // column expression; empty for types other than Text, Text List and Text
    // Range.
    std::string BinaryJoin(std::string_view column) const;

    // The values of an SQL Statement parameter, computed once.
    std::string EvaluatedValues() const;

    // Both values an empty text, the list emptied.
    void ClearValues();

    // The Parameter element. ReadXml is false when ParamName is missing (the
    // rest is still read); a value the type cannot read is kept as its text.
    bool ReadXml(const pugi::xml_node& element);
    // Appends a Parameter element with the given Sequence to parent; a value
    // the type cannot show is written as its text.
    pugi::xml_node WriteXml(pugi::xml_node parent, int sequence) const;
    // The same element under another name and without Sequence: the help
    // items of an SQL help document ("HelpItem1" ...) carry their position in
    // the name instead.
    pugi::xml_node WriteXml(pugi::xml_node parent, const char* elementName) const;

    // Today as the clock gives it.
    TDateTime TodayDate() const;
    // For a Preset parameter: its period and dates for today.
    TParamPeriod Period() const;
    TDateRange PeriodDates() const;

private:
    void Changed();
    std::string ShownValue(const TParamValue& value, TParamValueKind kind, int which) const;
    TDateTime ValueDate(const TParamValue& value, int which, std::string_view what = "date time") const;
    std::string DateSQL(TDateTime date, int dateFormatType) const;
    std::string PeriodLiterals(int dateFormatType) const;
    pugi::xml_node WriteElement(pugi::xml_node parent, const char* elementName, int sequence) const;
    void SetListFromText(std::string_view text, bool fromPortable);
    [[noreturn]] void RaiseValue(int which, std::string_view what) const;

    std::string paramName_;
    TQueryParamType paramType_ = TQueryParamType::Text;
    std::string comparator_;
    std::string description_;
    std::string field2_;
    bool doNotDelete_ = false;
    bool published_ = true;
    std::string hostDatabaseName_;
    TParamValue value1_;
    TParamValue value2_;
    std::vector<std::string> list_;
    std::vector<std::string> sqlHelpGUIDs_;
    bool hasSQLHelpList_ = false;
    std::function<void()> onChange_;
    std::function<TDateTime()> clock_;
    TEvaluator evaluator_;
    mutable std::optional<std::string> evaluated_;
};

class TQueryParamList {
public:
    TQueryParamList() = default;
    TQueryParamList(const TQueryParamList&) = delete;
    TQueryParamList& operator=(const TQueryParamList&) = delete;

    // Fired by AddNew and passed on to each parameter added.
    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    void SetClock(std::function<TDateTime()> clock) { clock_ = std::move(clock); }

    TQueryParameter& Add(std::unique_ptr<TQueryParameter> parameter);
    // A Text parameter named "Parameter " + its 1-based position.
    TQueryParameter& AddNew();
    void Clear() { items_.clear(); }
    TQueryParameter* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
    TQueryParameter& Items(size_t index) const { return *items_.at(index); }
    int Count() const { return static_cast<int>(items_.size()); }

    // The first parameter whose name equals name without regard to case.
    int IndexOfName(std::string_view name) const;
    TQueryParameter* FindByName(std::string_view name) const;

    // The caller's variables, each "name~type~value1~value2~description~
    // comparator~field2~host database" (a trailing empty field is not
    // counted; any other count, or a name no parameter has, is ignored).
    // The variables come from outside, so every entry is checked before any
    // is applied: the comparator must be one of the SQL comparison operators
    // or empty, Field2 an identifier or a dotted one, Number List items
    // numbers, Integer Pair values integers, Integer and Float values
    // numbers; no entry may make a parameter an SQL Statement or change the
    // SQL of one. A field equal to the parameter's stored value always
    // passes. A refused entry raises a message naming the parameter and the
    // field, and nothing is applied.
    void ApplyVariables(const std::vector<std::string>& variables);

private:
    std::vector<std::unique_ptr<TQueryParameter>> items_;
    std::function<void()> onChange_;
    std::function<TDateTime()> clock_;
};

}  // namespace stratum
