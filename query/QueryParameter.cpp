/*
 * Query parameters: each holds a type, one or two values or a list of items, and a comparator, and
 * converts them to display text, SQL fragments, portable text for files and requests, and XML. The
 * type's ordinal indexes the tables below to choose each value's kind and its rendering path.
 * ShownValue converts a stored variant to a kind and raises an error naming the parameter when it
 * cannot; SQLValue, DisplayText, the portable forms and BinaryJoin all build on it. Setters fire
 * the change callback only on a real change. TQueryParamList owns its parameters and hands its
 * change callback and clock to each one added.
 */
#include "query/QueryParameter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

using T = TQueryParamType;

// Indexed by the enum's ordinal. Entries 0 and 15 are empty, so ParamTypeFromText never returns
// them by name, and ParamTypeText gives an empty string for them.
constexpr std::array<std::string_view, 23> kTypeTexts = {
    "",           "Text",         "Integer",       "Float",          "Period",           "Date",
    "Integer Range", "Float Range", "Number List", "Date List",      "Text List",        "SQL Statement",
    "Preset",     "Integer Pair", "Text Pair",     "",               "Integer Period",   "Integer Date",
    "Integer Date List", "String Period", "String Date", "String Date List", "Text Range"};

// Value1 and Value2 kinds by ordinal.
constexpr std::array<char, 23> kKind1 = {'S', 'S', 'I', 'F', 'D', 'D', 'I', 'F', 'S', 'S', 'S', 'S',
                                         'S', 'S', 'S', 'S', 'D', 'D', 'S', 'D', 'D', 'S', 'S'};
// Same layout as kKind1; the two tables differ only at ordinal 13, Integer Pair, whose second
// value is read with the other kind.
constexpr std::array<char, 23> kKind2 = {'S', 'S', 'I', 'F', 'D', 'D', 'I', 'F', 'S', 'S', 'S', 'S',
                                         'S', 'I', 'S', 'S', 'D', 'D', 'S', 'D', 'D', 'S', 'S'};

// The order must match TParamPeriod, because ParamPeriodFromText casts the found index straight to
// the enum.
constexpr std::array<std::string_view, 17> kPeriodNames = {
    "Today",     "This week",    "This month", "This quarter", "This year",  "Yesterday",
    "Last week", "Last month",   "Last quarter", "Last year",  "Tomorrow",   "Next week",
    "Next month", "Next quarter", "Next year", "Last year (from today)", "Next year (from today)"};

// An out-of-range ordinal falls back to 0, so the table lookups below never index past their end.
size_t Ordinal(T type) {
    const auto n = static_cast<size_t>(type);
    return n < kTypeTexts.size() ? n : 0;
}

// The six types whose values are single dates or periods.
bool IsDateType(T t) {
    return t == T::Period || t == T::Date || t == T::IntegerPeriod || t == T::IntegerDate ||
           t == T::StringPeriod || t == T::StringDate;
}

bool IsPeriodType(T t) { return t == T::Period || t == T::IntegerPeriod || t == T::StringPeriod; }

// Length in bytes of the UTF-8 character that begins with c (1 for a stray byte).
size_t CharLength(unsigned char c) {
    // F0 to F4 start four-byte sequences, E0 to EF three, C2 to DF two; continuation bytes, C0, C1
    // and F5 and above count as one.
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// The SQL literal of text holding at most maxLength characters between its
// quotes. A quote costs two (it is doubled), and a character that does not
// fit whole is left out, so the literal always closes where it should.
std::string LimitedLiteral(std::string_view text, int maxLength) {
    // A limit of zero or less means no limit.
    if (maxLength <= 0) return SQLLiteral(text);
    size_t used = 0, end = 0;
    const auto limit = static_cast<size_t>(maxLength);
    while (end < text.size()) {
        const char c = text[end];
        const size_t cost = (c == '\'' || c == '"') ? 2 : 1;
        // For example, with text ab'c and a limit of 4: a brings the cost to 1, b to 2 and the
        // quote to 4, and c would make it 5, so the literal holds ab'.
        if (used + cost > limit) break;
        used += cost;
        // Moves past the whole character while counting it once; the min keeps a truncated
        // multi-byte sequence at the end inside the text.
        end += std::min(CharLength(static_cast<unsigned char>(c)), text.size() - end);
    }
    return SQLLiteral(text.substr(0, end));
}

// An optional "-", digits with at most one ".", at least one digit: what a
// Number List item must be to go into SQL unquoted.
bool IsPlainNumber(std::string_view s) {
    size_t i = 0;
    // For example, -12.5 and 7 pass, while 1.2.3, a lone -, a lone . and 1e5 fail.
    if (i < s.size() && s[i] == '-') ++i;
    bool digit = false, point = false;
    for (; i < s.size(); ++i) {
        if (IsAsciiDigit(s[i])) digit = true;
        else if (s[i] == '.' && !point) point = true;
        else return false;
    }
    return digit;
}

std::string YMD(TDateTime d) { return FormatDateTime("yyyymmdd", d); }

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// The portable date: exactly eight digits as yyyymmdd ("00" as month or day
// reads as "01"); anything else is no date.
TParamValue PortableDate(std::string_view text) {
    // Only length and digits are checked here; IntDateTextToValue reads the value, and if it fails
    // the result is also null.
    if (text.size() != 8 || !AllAsciiDigits(text)) return {};
    if (auto d = IntDateTextToValue(text)) return TParamDate{*d};
    return {};
}

// The monostate alternative is the null value.
bool IsNull(const TParamValue& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace

// ---- types ---------------------------------------------------------------------

TQueryParamType ParamTypeFromText(std::string_view text) {
    // Matching ignores case. "string range" is an extra spelling read as TextRange, while
    // ParamTypeText always writes "Text Range".
    if (text.empty()) return T::None;
    for (size_t i = 0; i < kTypeTexts.size(); ++i)
        if (!kTypeTexts[i].empty() && SameText(kTypeTexts[i], text)) return static_cast<T>(i);
    if (SameText(text, "string range")) return T::TextRange;
    return T::None;
}

std::string ParamTypeText(TQueryParamType type) { return std::string(kTypeTexts[Ordinal(type)]); }
// The table's character is cast to TParamValueKind directly, so the enum's values must be those
// same characters.
TParamValueKind Value1Kind(TQueryParamType type) { return static_cast<TParamValueKind>(kKind1[Ordinal(type)]); }
TParamValueKind Value2Kind(TQueryParamType type) { return static_cast<TParamValueKind>(kKind2[Ordinal(type)]); }

bool IsListType(TQueryParamType t) {
    return t == T::NumberList || t == T::DateList || t == T::TextList || t == T::IntegerDateList ||
           t == T::StringDateList;
}

// Maps a compound type to the type of its single items; DateSQL uses this to decide how a date
// renders. SQL Statement and Preset map to None.
TQueryParamType BaseType(TQueryParamType t) {
    switch (t) {
        case T::Period: case T::DateList: return T::Date;
        case T::IntegerRange: case T::NumberList: return T::Integer;
        case T::FloatRange: return T::Float;
        case T::TextList: return T::Text;
        case T::SQLStatement: case T::Preset: return T::None;
        case T::IntegerPeriod: case T::IntegerDateList: return T::IntegerDate;
        case T::StringPeriod: case T::StringDateList: return T::StringDate;
        default: return t;
    }
}

// ---- periods -------------------------------------------------------------------

TParamPeriod ParamPeriodFromText(std::string_view name) {
    for (size_t i = 0; i < kPeriodNames.size(); ++i)
        if (SameText(kPeriodNames[i], name)) return static_cast<TParamPeriod>(i);
    // An unknown or empty name gives Today.
    return TParamPeriod::Today;
}

std::string ParamPeriodText(TParamPeriod period) {
    const auto n = static_cast<size_t>(period);
    // Out-of-range values show as the first name.
    return std::string(n < kPeriodNames.size() ? kPeriodNames[n] : kPeriodNames[0]);
}

bool IsSingleDayPeriod(TParamPeriod p) {
    return p == TParamPeriod::Today || p == TParamPeriod::Yesterday || p == TParamPeriod::Tomorrow;
}

TDateRange PeriodRange(TParamPeriod period, TDateTime today) {
    // Drops the time of day, so every range is in whole days.
    const TDateTime t = DateOf(today);
    using P = TParamPeriod;
    switch (period) {
        case P::Today: return {t, t};
        case P::ThisWeek: return ThisWeek(t);
        case P::ThisMonth: return ThisMonth(t);
        case P::ThisQuarter: return ThisQuarter(t);
        case P::ThisYear: return ThisYear(t);
        case P::Yesterday: return {t - 1, t - 1};
        // The previous and next weeks are the weeks that contain the day seven days before or
        // after; months, quarters and years use their own helpers.
        case P::LastWeek: return ThisWeek(t - 7);
        case P::LastMonth: return LastMonth(t);
        case P::LastQuarter: return LastQuarter(t);
        case P::LastYear: return LastYear(t);
        case P::Tomorrow: return {t + 1, t + 1};
        case P::NextWeek: return ThisWeek(t + 7);
        case P::NextMonth: return NextMonth(t);
        case P::NextQuarter: return NextQuarter(t);
        case P::NextYear: return NextYear(t);
        case P::LastYearFromToday: return LastYearFromToday(t);
        case P::NextYearFromToday: return NextYearFromToday(t);
    }
    // Reached only for a value outside the enum's named cases.
    return {t, t};
}

// ---- the parameter ----------------------------------------------------------------

TQueryParameter::TQueryParameter() = default;
TQueryParameter::~TQueryParameter() = default;

std::string TQueryParameter::Placeholder() const { return "$V" + paramName_ + "$"; }
std::string TQueryParameter::ValuePlaceholder() const { return "$V" + paramName_ + "_VALUE$"; }

void TQueryParameter::Changed() {
    if (onChange_) onChange_();
}

void TQueryParameter::SetParamName(std::string_view name) {
    if (name == paramName_) return;
    paramName_ = name;
    Changed();
}

void TQueryParameter::SetParamType(TQueryParamType type) {
    if (type == paramType_) return;
    paramType_ = type;
    Changed();
}

void TQueryParameter::SetComparator(std::string_view comparator) {
    if (comparator == comparator_) return;
    comparator_ = comparator;
    Changed();
}

void TQueryParameter::SetValue1(TParamValue value) {
    // Compares old and new as shown text, so the integer 5 and the text "5" count as the same and
    // fire no change. The cached evaluation is dropped either way.
    const bool same = ShownValue(value, TParamValueKind::S, 1) == ShownValue(value1_, TParamValueKind::S, 1);
    value1_ = std::move(value);
    evaluated_.reset();
    if (!same) Changed();
}

void TQueryParameter::SetValue2(TParamValue value) {
    const bool same = ShownValue(value, TParamValueKind::S, 2) == ShownValue(value2_, TParamValueKind::S, 2);
    // Unlike SetValue1, this keeps the cached SQL Statement evaluation.
    value2_ = std::move(value);
    if (!same) Changed();
}

void TQueryParameter::SetList(std::vector<std::string> items) {
    // Only list types are sorted and de-duplicated; an SQL Statement's lines keep their order and
    // any repeats.
    if (IsListType(paramType_)) {
        // Kept sorted with case counting; a duplicate item is dropped.
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
    }
    list_ = std::move(items);
    evaluated_.reset();
}

void TQueryParameter::AddSQLHelp(std::string_view guid) {
    // Marks the list as present, so WriteElement writes an SQLHelpList element even if this is its
    // only entry.
    hasSQLHelpList_ = true;
    sqlHelpGUIDs_.emplace_back(guid);
}

// An injected clock, when set, replaces the system date; either way the time of day is dropped.
TDateTime TQueryParameter::TodayDate() const { return DateOf(clock_ ? clock_() : Today()); }

// For a parameter named Age this gives, for example, "Age Value 1 does not contain valid integer".
[[noreturn]] void TQueryParameter::RaiseValue(int which, std::string_view what) const {
    throw EStratumError(paramName_ + (which == 1 ? " Value 1" : " Value 2") + " does not contain valid " +
                        std::string(what));
}

std::string TQueryParameter::ShownValue(const TParamValue& value, TParamValueKind kind, int which) const {
    // An empty text (what ClearValues leaves) shows as nothing whatever the
    // kind, as null does, so a cleared parameter can still be saved.
    if (IsNull(value)) return {};
    if (auto s = std::get_if<std::string>(&value); s && s->empty()) return {};
    switch (kind) {
        case TParamValueKind::S:
            if (auto s = std::get_if<std::string>(&value)) return *s;
            if (auto i = std::get_if<long long>(&value)) return std::to_string(*i);
            if (auto f = std::get_if<double>(&value)) return FloatToStr(*f);
            // By this point the only alternative left is expected to be a date; std::get throws if
            // the variant holds anything else.
            return DateTimeToStr(std::get<TParamDate>(value).Value);
        case TParamValueKind::I: {
            if (auto s = std::get_if<std::string>(&value)) {
                // "12" shows as 12, while "12abc" raises.
                if (auto n = TryStrToInt64(*s)) return std::to_string(*n);
                RaiseValue(which, "integer");
            }
            if (auto i = std::get_if<long long>(&value)) return std::to_string(*i);
            const double f = std::holds_alternative<double>(value) ? std::get<double>(value)
                                                                    : std::get<TParamDate>(value).Value;
            // Doubles and dates round to the nearest integer, halves away from zero (2.5 gives 3).
            // Non-finite values, or values beyond about 9.2e18, where llround would overflow a
            // 64-bit integer, raise instead.
            if (!std::isfinite(f) || std::fabs(f) > 9.2e18) RaiseValue(which, "integer");
            return std::to_string(std::llround(f));
        }
        case TParamValueKind::F: {
            if (auto s = std::get_if<std::string>(&value)) {
                if (auto f = TryStrToFloat(*s)) return FloatToStr(*f);
                RaiseValue(which, "float");
            }
            if (auto i = std::get_if<long long>(&value)) return FloatToStr(static_cast<double>(*i));
            if (auto f = std::get_if<double>(&value)) return FloatToStr(*f);
            return FloatToStr(std::get<TParamDate>(value).Value);
        }
        case TParamValueKind::D: {
            // Every source becomes a date serial, which must pass IsValidDateTime before DateToStr
            // formats it.
            TDateTime d = 0;
            if (auto s = std::get_if<std::string>(&value)) {
                if (!TryStrToDateTime(*s, d)) RaiseValue(which, "Date");
            } else if (auto i = std::get_if<long long>(&value)) {
                d = static_cast<double>(*i);
            } else if (auto f = std::get_if<double>(&value)) {
                d = *f;
            } else {
                d = std::get<TParamDate>(value).Value;
            }
            if (!IsValidDateTime(d)) RaiseValue(which, "Date");
            return DateToStr(d);
        }
    }
    return {};
}

std::string TQueryParameter::ShownValue1() const { return ShownValue(value1_, Value1Kind(paramType_), 1); }
std::string TQueryParameter::ShownValue2() const { return ShownValue(value2_, Value2Kind(paramType_), 2); }

// The date a value holds, for rendering into SQL; anything else raises.
TDateTime TQueryParameter::ValueDate(const TParamValue& value, int which, std::string_view what) const {
    // Unlike ShownValue, a null value raises here rather than showing as empty; callers that allow
    // an empty date test for it first.
    TDateTime d = 0;
    bool ok = true;
    if (auto s = std::get_if<std::string>(&value)) ok = TryStrToDateTime(*s, d);
    else if (auto i = std::get_if<long long>(&value)) d = static_cast<double>(*i);
    else if (auto f = std::get_if<double>(&value)) d = *f;
    else if (auto p = std::get_if<TParamDate>(&value)) d = p->Value;
    else ok = false;
    if (!ok || !IsValidDateTime(d)) RaiseValue(which, what);
    return d;
}

// ---- portable values -----------------------------------------------------------------

void TQueryParameter::SetListFromText(std::string_view text, bool fromPortable) {
    // Portable lists separate items with |, which becomes CRLF so that TextToLines splits them.
    // SQL Statement text is already in lines.
    const std::string lines = fromPortable ? ReplaceAll(text, "|", "\r\n") : std::string(text);
    SetList(TextToLines(lines));
}

void TQueryParameter::SetValue1FromPortable(std::string_view text) {
    const T t = paramType_;
    if (IsListType(t) || t == T::SQLStatement) {
        // List and SQL Statement types build the list and also keep the raw text as Value1; empty
        // text leaves Value1 null.
        SetListFromText(text, t != T::SQLStatement);
        SetValue1(text.empty() ? TParamValue{} : TParamValue{std::string(text)});
        return;
    }
    if (text.empty()) {
        SetValue1({});
        return;
    }
    const auto fail = [&]() { return EStratumError("Error parsing " + paramName_ + " from portable value"); };
    if (t == T::Integer || t == T::IntegerRange) {
        auto n = TryStrToInt64(text);
        // An integer or float that does not parse throws; ReadXml catches this and keeps the text
        // instead.
        if (!n) throw fail();
        SetValue1(*n);
    } else if (t == T::Float || t == T::FloatRange) {
        auto f = TryStrToFloat(text);
        if (!f) throw fail();
        SetValue1(*f);
    } else if (IsDateType(t)) {
        // A date that is not exactly eight digits becomes null rather than an error.
        SetValue1(PortableDate(text));
    } else {
        SetValue1(std::string(text));
    }
}

void TQueryParameter::SetValue2FromPortable(std::string_view text) {
    const T t = paramType_;
    if (text.empty()) {
        SetValue2({});
        return;
    }
    const auto fail = [&]() { return EStratumError("Error parsing " + paramName_ + " from portable value"); };
    if (t == T::Integer || t == T::IntegerRange) {
        auto n = TryStrToInt64(text);
        if (!n) throw fail();
        SetValue2(*n);
    } else if (t == T::Float || t == T::FloatRange) {
        auto f = TryStrToFloat(text);
        if (!f) throw fail();
        SetValue2(*f);
    } else if (IsDateType(t)) {
        // As for Value1: malformed date text gives null, not an error.
        SetValue2(PortableDate(text));
    } else {
        SetValue2(std::string(text));
    }
}

std::string TQueryParameter::PortableValue1() const {
    const T t = paramType_;
    // A cleared value (empty text) has no date, as null has none.
    if (IsDateType(t))
        return IsNull(value1_) || value1_ == TParamValue(std::string()) ? std::string()
                                                                         : YMD(ValueDate(value1_, 1, "Date"));
    // List items are joined with |, the separator SetListFromText splits on when reading the
    // portable form.
    if (IsListType(t)) return Join(list_, "|");
    if (t == T::SQLStatement) return LinesToText(list_);
    return ShownValue1();
}

std::string TQueryParameter::PortableValue2() const {
    const T t = paramType_;
    // Only period types carry a second date. Ranges and pairs write their second value as shown by
    // kind; every other type writes no Value2.
    if (IsPeriodType(t))
        return IsNull(value2_) || value2_ == TParamValue(std::string()) ? std::string()
                                                                         : YMD(ValueDate(value2_, 2, "Date"));
    if (t == T::IntegerRange || t == T::FloatRange || t == T::IntegerPair || t == T::TextPair || t == T::TextRange)
        return ShownValue2();
    return {};
}

std::string TQueryParameter::PortableRange() const {
    std::string r = PortableValue1();
    const std::string v2 = PortableValue2();
    // For example, an Integer Range of 5 to 10 gives "5 - 10"; an empty second value gives the
    // first value alone.
    if (!v2.empty()) r += " - " + v2;
    return r;
}

// ---- periods of a Preset parameter -------------------------------------------------

TParamPeriod TQueryParameter::Period() const {
    // A Preset stores its period name as Value1's text.
    return ParamPeriodFromText(ShownValue(value1_, TParamValueKind::S, 1));
}

TDateRange TQueryParameter::PeriodDates() const { return PeriodRange(Period(), TodayDate()); }

std::string TQueryParameter::PeriodLiterals(int dateFormatType) const {
    const TDateRange r = PeriodDates();
    // Single-day periods give one literal; the others give "first AND last".
    if (IsSingleDayPeriod(Period())) return DateLiteral(dateFormatType, r.First);
    return DateLiteral(dateFormatType, r.First) + " AND " + DateLiteral(dateFormatType, r.Last);
}

std::string TQueryParameter::DisplayDescription() const {
    // For a Preset the description is recomputed from today's date. WriteElement writes this
    // value, so a Preset's saved Description is regenerated on every save.
    if (paramType_ != T::Preset) return description_;
    const TDateRange r = PeriodDates();
    if (IsSingleDayPeriod(Period())) return DateToStr(r.First);
    return "between " + DateToStr(r.First) + " and " + DateToStr(r.Last);
}

// ---- display ---------------------------------------------------------------------------

std::string TQueryParameter::DisplayText() const {
    const T t = paramType_;
    const std::string& c = comparator_;
    switch (t) {
        case T::Text: case T::Date: case T::IntegerDate: case T::StringDate:
            // The shown value is trimmed and quoted; numbers are left unquoted.
            return c + " " + SQLLiteral(Trim(ShownValue1()));
        case T::Integer: case T::Float:
            return c + " " + ShownValue1();
        case T::NumberList: {
            std::string r = c + " (";
            // A NumberList with comparator IN and items 1 and 2 shows as "IN ( 1, 2)".
            for (size_t i = 0; i < list_.size(); ++i) r += (i ? ", " : " ") + list_[i];
            return r + ")";
        }
        case T::DateList: case T::TextList: case T::IntegerDateList: case T::StringDateList: {
            std::string r = c + " (";
            for (size_t i = 0; i < list_.size(); ++i) r += (i ? ", " : " ") + SQLLiteral(list_[i]);
            return r + ")";
        }
        case T::SQLStatement:
            return c + " (" + LinesToText(list_) + ")";
        case T::Preset:
            // Always date format 4 and no comparator, whatever the caller's format.
            return PeriodLiterals(4);
        case T::Period: case T::IntegerRange: case T::FloatRange: case T::IntegerPeriod: case T::StringPeriod:
            return c + " " + ShownValue1() + " AND " + ShownValue2();
        default:
            return {};
    }
}

// ---- SQL -------------------------------------------------------------------------------

std::string TQueryParameter::DateSQL(TDateTime date, int dateFormatType) const {
    switch (BaseType(paramType_)) {
        // Integer-date types render as a bare number, string-date types as a quoted yyyymmdd, and
        // every other date through DateLiteral in the caller's format.
        case T::IntegerDate: return std::to_string(DateToIntDate(date));
        case T::StringDate: return SQLLiteral(YMD(date));
        default: return DateLiteral(dateFormatType, date);
    }
}

std::string TQueryParameter::SQLValue(bool withComparator, int maxLength, int dateFormatType) const {
    const T t = paramType_;
    std::string r;
    switch (t) {
        case T::Text:
            // Value1 is trimmed, then limited by LimitedLiteral to maxLength characters inside the
            // quotes.
            r = LimitedLiteral(Trim(ShownValue(value1_, TParamValueKind::S, 1)), maxLength);
            break;
        case T::Integer: case T::Float:
            // Shown by kind rather than as plain text: a value a statement's
            // result put here must still be a number before it enters SQL.
            r = ShownValue1();
            break;
        case T::Period: case T::IntegerPeriod: case T::StringPeriod:
            // Both dates must be valid, or the call raises naming Value 1 or Value 2.
            r = DateSQL(ValueDate(value1_, 1), dateFormatType) + " AND " + DateSQL(ValueDate(value2_, 2), dateFormatType);
            break;
        case T::Date: case T::IntegerDate: case T::StringDate:
            r = DateSQL(ValueDate(value1_, 1), dateFormatType);
            break;
        case T::IntegerRange: case T::FloatRange:
            r = ShownValue1() + " AND " + ShownValue2();
            break;
        case T::NumberList:
            r = "(";
            for (size_t i = 0; i < list_.size(); ++i) {
                // Items enter the SQL unquoted, so anything but a plain number raises. Items 1 and
                // 2 give "( 1, 2)".
                if (!IsPlainNumber(list_[i])) RaiseValue(1, "number");
                r += " " + list_[i];
                if (i + 1 < list_.size()) r += ",";
            }
            r += ")";
            break;
        case T::DateList: case T::IntegerDateList: case T::StringDateList:
            r = "(";
            for (size_t i = 0; i < list_.size(); ++i) {
                TDateTime d = 0;
                // Each item must parse as a date, or the whole call raises as Value 1.
                if (!TryStrToDate(list_[i], d)) RaiseValue(1, "date time");
                if (i) r += ",";
                r += DateSQL(d, dateFormatType);
            }
            r += ")";
            break;
        case T::TextList:
            r = "(";
            for (size_t i = 0; i < list_.size(); ++i) {
                // Each item is quoted and limited to maxLength on its own.
                r += " " + LimitedLiteral(list_[i], maxLength);
                if (i + 1 < list_.size()) r += ",";
            }
            r += ")";
            break;
        case T::SQLStatement:
            // With IN (any case), the statement runs once through the cached EvaluatedValues and
            // its result is inlined; with any other comparator, the statement text itself is
            // placed in the parentheses.
            r = SameText(comparator_, "IN") ? "(" + EvaluatedValues() + ")" : "(" + LinesToText(list_) + ")";
            break;
        case T::Preset:
            r = PeriodLiterals(dateFormatType);
            break;
        // With comparator = and field2_ F2, the values 1 and 2 give "= 1 AND F2 = 2"; field2_ is
        // inserted as it stands.
        case T::IntegerPair:
            // Both halves are integers; anything else is refused here, whoever set it.
            r = ShownValue(value1_, TParamValueKind::I, 1) + " AND " + field2_ + " = " +
                ShownValue(value2_, TParamValueKind::I, 2);
            break;
        case T::TextPair:
            r = SQLLiteral(ShownValue(value1_, TParamValueKind::S, 1)) + " AND " + field2_ + " = " +
                SQLLiteral(ShownValue(value2_, TParamValueKind::S, 2));
            break;
        case T::TextRange:
            r = SQLLiteral(Trim(ShownValue(value1_, TParamValueKind::S, 1))) + " AND " +
                SQLLiteral(Trim(ShownValue(value2_, TParamValueKind::S, 2)));
            break;
        default:
            break;
    }
    // A type with no case leaves r empty, so only the comparator and a space remain when one is
    // asked for.
    return withComparator ? comparator_ + " " + r : r;
}

// ---- outside requests --------------------------------------------------------------------

namespace {

// PlainValue's date form: yyyy-mm-dd.
std::string DashedDate(TDateTime d) { return FormatDateTime("yyyy-mm-dd", d); }

// The first n characters (not bytes) of s.
std::string FirstChars(std::string_view s, size_t n) {
    size_t end = 0;
    // Counts whole UTF-8 characters, so a multi-byte character counts as one toward n.
    for (size_t count = 0; end < s.size() && count < n; ++count)
        end += std::min(CharLength(static_cast<unsigned char>(s[end])), s.size() - end);
    return std::string(s.substr(0, end));
}

// q(text) of the request fragment: quotes doubled and the whole in double
// quotes, NULL for an empty text; then every markup character as an entity.
std::string RequestQuoted(std::string_view text) {
    // An empty text gives a bare NULL without quotes.
    if (text.empty()) return "NULL";
    std::string out = "\"";
    // Escaping runs after quote doubling, so each doubled quote becomes two &quot; entities; for
    // example, a&b gives "a&amp;b" in double quotes.
    for (char c : DoubleQuoteChars(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Each code is converted to varbinary(5), so the comparison is on bytes rather than collated text.
std::string BinaryCode(std::string_view code) { return "Convert(varbinary(5)," + SQLLiteral(code) + ")"; }

}  // namespace

std::string TQueryParameter::PlainValue() const {
    const T t = paramType_;
    // Dates are given as yyyy-mm-dd; a null date gives an empty string.
    if (IsDateType(t)) return IsNull(value1_) ? std::string() : DashedDate(ValueDate(value1_, 1, "Date"));
    if (IsListType(t)) return Join(list_, "|");
    if (t == T::SQLStatement) return LinesToText(list_);
    // A Preset gives the first day of its period.
    if (t == T::Preset) return DashedDate(PeriodDates().First);
    return ShownValue1();
}

std::string TQueryParameter::ParameterXml() const {
    // Attributes are separated by CRLF and a space; Value2 appears only when its portable form is
    // not empty.
    std::string r = "<Parameter \r\n ParamName=" + RequestQuoted(paramName_) + " \r\n ParamType=" +
                    RequestQuoted(ParamTypeText(paramType_)) + " \r\n Value1=" + RequestQuoted(PortableValue1());
    const std::string v2 = PortableValue2();
    if (!v2.empty()) r += " \r\n Value2=" + RequestQuoted(v2);
    return r + " \r\n Comparator=" + RequestQuoted(comparator_) + " \r\n/>\r\n";
}

std::string TQueryParameter::BinaryJoin(std::string_view column) const {
    const T t = paramType_;
    // For a TextList, every item becomes a binary code, and the comparator applies to the whole
    // list.
    if (t == T::TextList) {
        std::string r = std::string(column) + " " + comparator_ + " ( ";
        for (size_t i = 0; i < list_.size(); ++i) r += (i ? ", " : "") + BinaryCode(list_[i]);
        return r + " )";
    }
    // Types other than TextList, Text and TextRange produce no join.
    if (t != T::Text && t != T::TextRange) return {};
    const auto code = [this](const TParamValue& v, int which) {
        // A code is the shown value with every % removed, cut to five characters.
        return FirstChars(ReplaceAll(ShownValue(v, TParamValueKind::S, which), "%", ""), 5);
    };
    std::string code1 = code(value1_, 1);
    std::string code2 = code(value2_, 2);
    std::string col(column), comparator = comparator_;
    // Without LIKE, AB is padded to AB... to fill five characters. With LIKE, a value AB% gives
    // code AB, and the column is cut to its first 2 characters and compared with =.
    if (!SameText(comparator_, "LIKE")) {
        // Codes are compared at their full width: shorter ones padded with full stops.
        code1 = FirstChars(code1 + "....", 5);
        if (!code2.empty()) code2 = FirstChars(code2 + "....", 5);
    } else {
        size_t chars = 0;
        // Counts characters by skipping UTF-8 continuation bytes, so the SUBSTRING length matches
        // the code in characters.
        for (char c : code1) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        col = "SUBSTRING(" + col + ",1," + std::to_string(chars) + ")";
        comparator = "=";
    }
    std::string r = col + " " + comparator + " " + BinaryCode(code1);
    if (t == T::TextRange) r += " AND " + (code2.empty() ? std::string() : BinaryCode(code2));
    return r;
}

std::string TQueryParameter::EvaluatedValues() const {
    // The result is cached until SetValue1, SetList or ClearValues drops it.
    if (evaluated_) return *evaluated_;
    // With no evaluator installed, the call throws and includes the statement text in the message.
    if (!evaluator_)
        throw EStratumError("Error running SQL Help Item SQL :\r\n" + LinesToText(list_) + "\r\n" +
                            "No host database is available to run it");
    evaluated_ = evaluator_(*this);
    return *evaluated_;
}

void TQueryParameter::ClearValues() {
    // Values are cleared to empty text rather than null; ShownValue and the portable forms treat
    // empty text as no value.
    SetValue1(std::string());
    SetValue2(std::string());
    list_.clear();
    evaluated_.reset();
}

// ---- XML ----------------------------------------------------------------------------------

bool TQueryParameter::ReadXml(const pugi::xml_node& e) {
    std::string v;
    // Returns whether ParamName was present; the other attributes are read either way.
    const bool named = AttrText(e, "ParamName", v);
    if (named) SetParamName(v);
    // The name and type are set before the values, because the portable parsers read values
    // according to the type.
    SetParamType(ParamTypeFromText(AttrText(e, "ParamType")));
    // A value the type cannot read stays as its text: the file still reads,
    // and the value fails, naming the parameter, when it is used.
    v = AttrText(e, "Value1");
    try {
        SetValue1FromPortable(v);
    } catch (const EStratumError&) {
        SetValue1(v);
    }
    v = AttrText(e, "Value2");
    try {
        SetValue2FromPortable(v);
    } catch (const EStratumError&) {
        SetValue2(v);
    }
    description_ = AttrText(e, "Description");
    SetComparator(AttrText(e, "Comparator"));
    field2_ = AttrText(e, "Field2");
    // DBType replaces the current host database name only when it is present and not empty.
    if (AttrText(e, "DBType", v) && !v.empty()) hostDatabaseName_ = v;
    // When absent, DoNotDelete defaults to no and Published to yes.
    doNotDelete_ = AttrText(e, "DoNotDelete", v) ? YesBool(v) : false;
    published_ = AttrText(e, "Published", v) ? YesBool(v) : true;

    if (const pugi::xml_node list = e.child("SQLHelpList")) {
        hasSQLHelpList_ = true;
        sqlHelpGUIDs_.clear();
        // Count bounds the numbered element names accepted below.
        const int count = XmlInt(AttrText(list, "Count"));
        // Entry n is the SQLHelp whose Sequence is n, or else the first
        // element named "SQLHelp<n>". Only the elements present are visited.
        std::map<int, std::string> entries;
        for (const auto& [n, node] : ChildrenInSequence(list, "SQLHelp", count)) entries[n] = AttrText(node, "GUID");
        for (const pugi::xml_node& c : list.children()) {
            const std::string_view name = c.name();
            // Only names of SQLHelp followed by digits qualify, such as SQLHelp3; SQLHelp alone or
            // SQLHelpX is skipped.
            if (name.size() <= 7 || name.substr(0, 7) != "SQLHelp" || !AllAsciiDigits(name.substr(7))) continue;
            const auto n = TryStrToInt(name.substr(7));
            if (!n || *n < 1 || *n > count) continue;
            entries.emplace(*n, AttrText(c, "GUID"));  // keeps a Sequence match or an earlier element
        }
        // The map yields entries in ascending order of n, and gaps close up: entries 1 and 3
        // become the first and second GUIDs.
        for (auto& [n, guid] : entries) sqlHelpGUIDs_.push_back(std::move(guid));
    }
    return named;
}

pugi::xml_node TQueryParameter::WriteXml(pugi::xml_node parent, int sequence) const {
    // This form writes a Parameter element with a Sequence attribute; the named form below leaves
    // Sequence out.
    return WriteElement(parent, "Parameter", sequence);
}

pugi::xml_node TQueryParameter::WriteXml(pugi::xml_node parent, const char* elementName) const {
    return WriteElement(parent, elementName, -1);
}

// A negative sequence leaves Sequence out.
pugi::xml_node TQueryParameter::WriteElement(pugi::xml_node parent, const char* elementName, int sequence) const {
    pugi::xml_node e = parent.append_child(elementName);
    auto set = [&e](const char* name, const std::string& value) { e.append_attribute(name).set_value(value.c_str()); };
    if (sequence >= 0) set("Sequence", std::to_string(sequence));
    set("ParamName", paramName_);
    set("ParamType", ParamTypeText(paramType_));
    // A value the type cannot show (kept as text when it was read) is written
    // back as that text: saving never loses what the file held.
    const auto portable = [this](int which) {
        try {
            return which == 1 ? PortableValue1() : PortableValue2();
        } catch (const EStratumError&) {
            // If the value is null, ShownValue gives an empty string, so the attribute is still
            // written, empty.
            return ShownValue(which == 1 ? value1_ : value2_, TParamValueKind::S, which);
        }
    };
    set("Value1", portable(1));
    set("Value2", portable(2));
    set("Description", DisplayDescription());
    set("Comparator", comparator_);
    set("Field2", field2_);
    set("DBType", hostDatabaseName_);
    set("DoNotDelete", YesNoText(doNotDelete_));
    set("Published", YesNoText(published_));
    if (hasSQLHelpList_) {
        pugi::xml_node list = e.append_child("SQLHelpList");
        // Count is written from the GUIDs actually held, and Sequence is renumbered from 1, so
        // gaps in the file do not survive a save.
        list.append_attribute("Count").set_value(std::to_string(sqlHelpGUIDs_.size()).c_str());
        int n = 0;
        for (const std::string& guid : sqlHelpGUIDs_) {
            pugi::xml_node h = list.append_child("SQLHelp");
            h.append_attribute("Sequence").set_value(std::to_string(++n).c_str());
            h.append_attribute("GUID").set_value(guid.c_str());
        }
    }
    return e;
}

// ---- the list ------------------------------------------------------------------------------

TQueryParameter& TQueryParamList::Add(std::unique_ptr<TQueryParameter> parameter) {
    // The list's callback and clock replace any already set on the parameter; when the list has
    // none, the parameter keeps its own.
    if (onChange_) parameter->SetOnChange(onChange_);
    if (clock_) parameter->SetClock(clock_);
    items_.push_back(std::move(parameter));
    return *items_.back();
}

TQueryParameter& TQueryParamList::AddNew() {
    auto p = std::make_unique<TQueryParameter>();
    // The default name comes from the position, so the third parameter is named "Parameter 3".
    p->SetParamName("Parameter " + std::to_string(items_.size() + 1));
    TQueryParameter& added = Add(std::move(p));
    // The name is set before Add hands over the callback, so only this call reports the addition;
    // Add alone reports nothing.
    if (onChange_) onChange_();
    return added;
}

int TQueryParamList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameText(items_[i]->ParamName(), name)) return static_cast<int>(i);
    return -1;
}

TQueryParameter* TQueryParamList::FindByName(std::string_view name) const {
    const int i = IndexOfName(name);
    // Returns null when no parameter has the name; the list keeps ownership of any parameter
    // returned.
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

}  // namespace stratum
