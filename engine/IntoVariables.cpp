#include "engine/IntoVariables.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "dataaccess/DataSet.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryParameter.h"

namespace stratum {

namespace {

// The marker the working text is cut at, and the keyword that says a statement
// has one; both are looked for without regard to case, as every keyword is.
constexpr std::string_view kMarker = " INTO VARIABLES";
constexpr std::string_view kKeyword = "INTO VARIABLES ";

// The parameter name an item names: the text between its "$V" and the next
// "$", trimmed. An item written without "$V" is its own name, so that a
// misspelt list is reported by what the author wrote.
std::string ItemName(const std::string& item) {
    const size_t start = FindText(item, "$V");
    if (start == std::string::npos) return Trim(item);
    const size_t from = start + 2;
    const size_t end = item.find('$', from);
    return Trim(item.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

// "yyyy-mm-dd" with an optional time after a blank or "T": how SQLite, and
// anything that writes dates as text, hands them over.
std::optional<TDateTime> IsoTextDate(const std::string& text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (text.size() > 10 && text[10] != ' ' && text[10] != 'T') return std::nullopt;
    TDateTime d = 0;
    if (!ParseISODate(std::string_view(text).substr(0, 10), d)) return std::nullopt;
    return DateOf(d);
}

// The date a field's value stands for, whichever form the engine gave it: a
// date-time value, a day number in a date field, yyyymmdd as eight digits
// (how integer and string dates are stored), ISO text or the profile's
// dd/mm/yyyy. Nothing when the value is no date.
std::optional<TDateTime> FieldDate(const TField& field) {
    const TDbValue& v = field.Value();
    switch (v.Kind()) {
        case TDbValueKind::DateTime:
            if (IsValidDateTime(v.AsDateTime())) return DateOf(v.AsDateTime());
            return std::nullopt;
        case TDbValueKind::Float:
            if (IsDateType(field.DataType()) && IsValidDateTime(v.AsFloat())) return DateOf(v.AsFloat());
            return std::nullopt;
        case TDbValueKind::Integer:
            return IntDateTextToValue(std::to_string(v.AsInt64()));
        case TDbValueKind::Text: {
            const std::string text = Trim(v.Bytes());
            if (text.size() == 8 && AllAsciiDigits(text)) return IntDateTextToValue(text);
            if (auto d = IsoTextDate(text)) return d;
            TDateTime d = 0;
            if (TryStrToDateTime(text, d) && IsValidDateTime(d)) return DateOf(d);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Period, Date and their integer and string forms: the types whose first value
// is a date.
bool TakesDate(TQueryParamType type) { return Value1Kind(type) == TParamValueKind::D; }

// Date List, Integer Date List and String Date List: their items are rendered
// by reading them as dd/mm/yyyy.
bool ListOfDates(TQueryParamType type) {
    return type == TQueryParamType::DateList || type == TQueryParamType::IntegerDateList ||
           type == TQueryParamType::StringDateList;
}

// The field as a portable first value of the variable: a date as yyyymmdd,
// anything else as its text.
std::string PortableText(const TField& field, TQueryParamType type) {
    if (field.IsNull()) return {};
    if (TakesDate(type)) {
        if (auto d = FieldDate(field)) return FormatDateTime("yyyymmdd", *d);
    }
    return field.AsString();
}

// The field as an item of a list variable: its text, dates in the dd/mm/yyyy
// that a list of dates is rendered from.
std::string ListItem(const TField& field, TQueryParamType type) {
    if (ListOfDates(type)) {
        if (auto d = FieldDate(field)) return DateToStr(*d);
    }
    return field.AsString();
}

}  // namespace

std::string TakeIntoVariables(const std::string& normalised, const std::string& working,
                              TQueryParamList& parameters, std::vector<TQueryParameter*>& variables) {
    if (FindText(normalised, kKeyword) == std::string::npos) return working;
    variables.clear();
    // The text is cut at the marker; where the keyword has no blank before it
    // (a statement that begins with it) the cut is at the keyword itself.
    size_t cut = FindText(normalised, kMarker);
    size_t after = cut + kMarker.size();
    if (cut == std::string::npos) {
        cut = FindText(normalised, kKeyword);
        after = cut + kKeyword.size();
    }
    std::vector<TQueryParameter*> found;
    for (const std::string& item : SplitByChar(Trim(normalised.substr(after)), ",")) {
        const std::string name = ItemName(item);
        TQueryParameter* parameter = parameters.FindByName(name);
        if (!parameter) throw EStratumError("Parameter " + name + " not found");
        found.push_back(parameter);
    }
    variables = std::move(found);
    return Trim(normalised.substr(0, cut));
}

void FillVariables(TDataSet& dataSet, const std::vector<TQueryParameter*>& variables) {
    if (variables.empty()) return;
    if (!dataSet.Active()) throw std::logic_error("INTO VARIABLES was given a data set that is not open");
    const int fields = dataSet.FieldCount();
    if (static_cast<int>(variables.size()) > fields)
        throw EStratumError("INTO VARIABLES names " + std::to_string(variables.size()) +
                            " variables but the statement returns " + std::to_string(fields) + " columns");
    // The outputs read this data set after us from its first row: it has to
    // keep its rows. Just opened, it is still on its first row, so it turns
    // scrollable without running the statement again.
    if (dataSet.IsUniDirectional()) dataSet.SetUniDirectional(false);

    for (TQueryParameter* v : variables) v->ClearValues();
    dataSet.First();
    if (dataSet.Eof()) {
        for (TQueryParameter* v : variables) {
            const TQueryParamType t = v->ParamType();
            if (t == TQueryParamType::Integer || t == TQueryParamType::Float) v->SetValue1FromPortable("0");
        }
        return;
    }

    // List items are gathered and set once at the end: the list keeps itself
    // sorted, and sorting it again for every row would cost a long result dear.
    std::map<TQueryParameter*, std::vector<std::string>> items;
    for (; !dataSet.Eof(); dataSet.Next()) {
        for (size_t i = 0; i < variables.size(); ++i) {
            TQueryParameter& v = *variables[i];
            const TField& field = dataSet.Fields(static_cast<int>(i));
            if (IsListType(v.ParamType())) {
                // A null is no value; as an empty item it could only break the
                // list's SQL (an empty number or date).
                if (!field.IsNull()) items[&v].push_back(ListItem(field, v.ParamType()));
            } else {
                v.SetValue1FromPortable(PortableText(field, v.ParamType()));
            }
        }
    }
    for (auto& [v, list] : items) {
        std::vector<std::string> all = v->List();
        all.insert(all.end(), list.begin(), list.end());
        v->SetList(std::move(all));
    }
    dataSet.First();
}

}  // namespace stratum
