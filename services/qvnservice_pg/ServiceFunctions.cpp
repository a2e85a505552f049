/*
 * Runs a list of statement functions over the rows of a result table: date formatting, ages and
 * date arithmetic, time differences, sub-field and substring extraction, string joining and
 * replacement, random integers and base-64 identifier conversion. TServiceFunctions asks Make for
 * one TServiceFunction subclass per function text, picked by the name that follows the first
 * character. Compute first calls Bind on every function, which turns field names into column
 * indexes and adds or retypes the output column, and only then calls Calculate for each row and
 * each function in list order. Cell values are read and written as text, and dates are parsed into
 * a day number plus milliseconds. Every error is raised as std::runtime_error.
 */
#include "services/qvnservice_pg/ServiceFunctions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>

namespace qvnspg {

// Takes its argument by value and upper-cases the copy; the cast to unsigned char keeps
// std::toupper defined for bytes above 127.
std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

namespace {

// Lower-case counterpart of Upper, used for the L case of AddStrings and by MixCase.
std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

// Strips spaces, tabs, CR and LF from both ends; text made only of these gives an empty string
// rather than throwing.
std::string TrimText(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Case-insensitive lookup that returns the index of the first column whose name matches, or -1
// when there is none. Bind and Column rely on the -1.
int FindColumn(const std::vector<TColumn>& cols, const std::string& name) {
    const std::string wanted = Upper(name);
    for (size_t i = 0; i < cols.size(); ++i)
        if (Upper(cols[i].name) == wanted) return static_cast<int>(i);
    return -1;
}

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Single throw point for this file. Every message reaches the caller as std::runtime_error, and
// Calculate prefixes it with the function's error text.
[[noreturn]] void Raise(const std::string& message) { throw std::runtime_error(message); }

// --- numbers ---------------------------------------------------------------------

bool AllDigits(std::string_view s) {
    // An empty view counts as not numeric, so a lone sign or an empty argument never parses as a
    // number.
    if (s.empty()) return false;
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// A sign is allowed only in the first character. At most 18 digits are accepted, so std::stoll
// cannot overflow: " -12 " gives -12, while "1.5" and "12a" give nullopt.
std::optional<long long> WholeNumber(const std::string& text) {
    const std::string t = TrimText(text);
    const std::string_view digits = !t.empty() && (t[0] == '-' || t[0] == '+') ? std::string_view(t).substr(1) : t;
    if (!AllDigits(digits) || digits.size() > 18) return std::nullopt;
    return std::stoll(t);
}

// The whole trimmed text must be consumed by strtod, and infinities and NaN are refused. "1e3"
// gives 1000, while "12abc" and "inf" give nullopt.
std::optional<double> Number(const std::string& text) {
    const std::string t = TrimText(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Starts from the 17-digit form, which always reads back exactly, then tries precisions 1 to 16
// and returns the first that reads back the same. For 0.1, "%.1g" gives "0.1", which round-trips.
std::string FloatText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // The shortest text that reads back as the same number.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[64];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
        if (std::strtod(shorter, nullptr) == v) return shorter;
    }
    return buf;
}

// --- dates -------------------------------------------------------------------------

// A moment: a day number (days since 1970-01-01) and the milliseconds of the day.
struct TStamp {
    // Days since 1970-01-01; negative for earlier days.
    long long day = 0;
    // Milliseconds since midnight, 0 to 86 399 999; zero when the text carried no time.
    long long ms = 0;
};

// The month and day are range-checked before the date is used, and ymd.ok() refuses days beyond
// the month's length, so 2023-02-29 gives nullopt. 1970-01-02 gives 1.
std::optional<long long> DayOf(int y, int m, int d) {
    const year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    if (m < 1 || m > 12 || d < 1 || !ymd.ok()) return std::nullopt;
    return sys_days(ymd).time_since_epoch().count();
}

struct TParts {
    int year, month, day;
};
// Inverse of DayOf: a day number back to calendar year, month and day.
TParts PartsOf(long long day) {
    const year_month_day ymd{sys_days{days{day}}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// Reads exactly n digits starting at position at. It gives nullopt when the text is too short or
// any character is not a digit, so signs and spaces are refused.
std::optional<int> IntAt(std::string_view s, size_t at, size_t n) {
    if (s.size() < at + n || !AllDigits(s.substr(at, n))) return std::nullopt;
    return std::stoi(std::string(s.substr(at, n)));
}

// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]" (the interface's form) or "dd/mm/yyyy[ hh:nn[:ss]]"
// (the suite's fixed short date form).
std::optional<TStamp> ParseStamp(std::string_view text) {
    // Both accepted forms put the date in the first ten characters, so any time part starts at
    // position 10.
    std::optional<int> y, m, d;
    size_t rest = 10;
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        y = IntAt(text, 0, 4), m = IntAt(text, 5, 2), d = IntAt(text, 8, 2);
    } else if (text.size() >= 10 && text[2] == '/' && text[5] == '/') {
        d = IntAt(text, 0, 2), m = IntAt(text, 3, 2), y = IntAt(text, 6, 4);
    } else {
        return std::nullopt;
    }
    if (!y || !m || !d) return std::nullopt;
    const auto day = DayOf(*y, *m, *d);
    if (!day) return std::nullopt;
    TStamp s{*day, 0};
    // After the date, a space or 'T' must follow, then hh:nn at offsets 1 and 4. The separator
    // characters themselves are not checked.
    if (text.size() > rest) {
        if (text[rest] != ' ' && text[rest] != 'T') return std::nullopt;
        // "2024-03-05 14:30:15.5" parses to hour 14 and minute 30. The seconds then come from
        // offset 7, and the fraction "5" is padded to "500".
        const auto hh = IntAt(text, rest + 1, 2), nn = IntAt(text, rest + 4, 2);
        if (!hh || !nn || *hh > 23 || *nn > 59) return std::nullopt;
        int ss = 0, zzz = 0;
        if (text.size() >= rest + 9) {
            const auto v = IntAt(text, rest + 7, 2);
            if (!v || *v > 59) return std::nullopt;
            ss = *v;
        }
        if (text.size() >= rest + 11 && text[rest + 9] == '.') {
            std::string frac(text.substr(rest + 10, 3));
            while (frac.size() < 3) frac += '0';
            if (!AllDigits(frac)) return std::nullopt;
            zzz = std::stoi(frac);
        }
        // For that example: ((14*60+30)*60+15)*1000+500 = 52 215 500 ms.
        s.ms = ((*hh * 60LL + *nn) * 60 + ss) * 1000 + zzz;
    }
    return s;
}

// Used by functions that require a date: an unparsable cell throws instead of giving null.
TStamp DateInput(const TCell& cell) {
    const auto s = ParseStamp(cell.text);
    if (!s) Raise("'" + cell.text + "' is not a valid date");
    return *s;
}

// Writes a day number as yyyy-mm-dd, the text form of every date output in this file.
std::string DateText(long long day) {
    const TParts p = PartsOf(day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

// Today and now on this machine's clock.
TStamp Now() {
    // Uses the local calendar day and time of day through localtime_r. Whole seconds only, so ms
    // is a multiple of 1000.
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    TStamp s;
    s.day = *DayOf(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    s.ms = ((lt.tm_hour * 60LL + lt.tm_min) * 60 + lt.tm_sec) * 1000;
    return s;
}

// Accepts month 0 as December of the previous year, which is what Period passes when the later
// date is in January. Leap years follow the Gregorian rule.
int DaysInMonth(int month, int year) {
    if (month < 1) month += 12, --year;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Whole years, months and days from earlier to later (none when later is earlier).
void Period(long long later, long long earlier, int& years, int& months, int& daysOut) {
    // The outputs are zeroed first, so a later date before the earlier one yields 0 years, 0
    // months and 0 days.
    years = months = daysOut = 0;
    if (later < earlier) return;
    const TParts a = PartsOf(earlier), b = PartsOf(later);
    int y1 = a.year, m1 = a.month;
    // When the later day of month is smaller, days are borrowed from the month before the later
    // date and one month is carried. For 2020-01-31 to 2020-03-01: max(29-31, 0)+1 = 1 day, months
    // 3-2 = 1, years 0.
    if (b.day < a.day) {
        daysOut = std::max(DaysInMonth(b.month - 1, b.year) - a.day, 0) + b.day;
        if (++m1 == 13) m1 = 1, ++y1;
    } else {
        daysOut = b.day - a.day;
    }
    // When the month wraps, a year is borrowed. For 2019-05-10 to 2021-03-15: 5 days, months
    // 3-5+12 = 10, years 2021-2020 = 1.
    if (b.month < m1) {
        ++y1;
        months = b.month - m1 + 12;
    } else {
        months = b.month - m1;
    }
    years = b.year >= y1 ? b.year - y1 : 0;
}

// Adds months, keeping the day within the month (31 January + 1 month: 28 or 29 February).
long long AddMonths(long long day, long long count) {
    // Counts months from year 0 so a single division splits year and month. For 2024-01-31 + 1:
    // index gives 2024 and February, and the day is clamped to min(31, 29) = 29.
    const TParts p = PartsOf(day);
    long long index = p.year * 12LL + (p.month - 1) + count;
    const int year = static_cast<int>(index / 12), month = static_cast<int>(index % 12) + 1;
    const auto d = DayOf(year, month, std::min(p.day, DaysInMonth(month, year)));
    if (!d) Raise("The date is out of range");
    return *d;
}

// yyyymmdd as a date.
std::optional<long long> IntDate(const std::string& text) {
    // Exactly eight digits: 20240305 gives 2024-03-05. Invalid months or days give nullopt through
    // DayOf.
    if (text.size() != 8 || !AllDigits(text)) return std::nullopt;
    return DayOf(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)), std::stoi(text.substr(6, 2)));
}

// A date text as the database type writes it: mm/dd/yyyy for types 1 and 3,
// yyyymmdd for 2, dd/mm/yyyy otherwise.
std::optional<long long> DateByType(const std::string& text, int32_t type) {
    // All three layouts need at least eight characters. For the slash layouts, the characters at
    // positions 2 and 5 are not checked.
    if (text.size() < 8) return std::nullopt;
    std::optional<int> y, m, d;
    if (type == 1 || type == 3) {
        m = IntAt(text, 0, 2), d = IntAt(text, 3, 2), y = IntAt(text, 6, 4);
    } else if (type == 2) {
        y = IntAt(text, 0, 4), m = IntAt(text, 4, 2), d = IntAt(text, 6, 2);
    } else {
        d = IntAt(text, 0, 2), m = IntAt(text, 3, 2), y = IntAt(text, 6, 4);
    }
    if (!y || !m || !d) return std::nullopt;
    return DayOf(*y, *m, *d);
}

// Indexed by month minus one; the first three letters form the mmm short name.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Indexed by std::chrono::weekday::c_encoding(), where 0 is Sunday.
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The moment written by a date pattern: yyyy yy, mmmm mmm mm m (minutes right
// after an hour), dddd ddd dd d, hh h, nn n, ss s, zzz; quoted text as written;
// any other character as written.
std::string FormatPicture(const std::string& picture, const TStamp& s) {
    // Each run of the same letter, compared case-insensitively, is one token. Its length picks the
    // form: "dd/mm/yyyy hh:mm" gives "05/03/2024 14:30".
    const TParts p = PartsOf(s.day);
    const int weekday = static_cast<int>(std::chrono::weekday{sys_days{days{s.day}}}.c_encoding());
    // The time of day is split from the stamp's milliseconds; the date parts come from its day
    // number.
    const long long hour = s.ms / 3600000, minute = s.ms / 60000 % 60, second = s.ms / 1000 % 60;
    auto two = [](long long v) {
        char b[24];
        std::snprintf(b, sizeof b, "%02lld", v);
        return std::string(b);
    };
    std::string out;
    bool afterHour = false;
    for (size_t i = 0; i < picture.size();) {
        const char ch = picture[i];
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        size_t run = 1;
        while (i + run < picture.size() &&
               std::toupper(static_cast<unsigned char>(picture[i + run])) == static_cast<unsigned char>(up))
            ++run;
        // A quote starts literal text that runs to the matching quote. An unclosed quote copies
        // the rest of the picture and ends formatting.
        if (ch == '\'' || ch == '"') {
            const size_t end = picture.find(ch, i + 1);
            out += picture.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? picture.size() : end + 1;
            continue;
        }
        bool isHour = false;
        switch (up) {
            // A run of one or two y gives a two-digit year; three or more give the full year.
            case 'Y': out += run <= 2 ? two(p.year % 100) : std::to_string(p.year); break;
            case 'M':
                // After an hour token, m means minutes. Otherwise mmmm gives the full month name,
                // mmm its first three letters, and mm or m the number.
                if (afterHour) out += run >= 2 ? two(minute) : std::to_string(minute);
                else if (run >= 4) out += kMonthNames[p.month - 1];
                else if (run == 3) out += std::string(kMonthNames[p.month - 1]).substr(0, 3);
                else out += run == 2 ? two(p.month) : std::to_string(p.month);
                break;
            case 'D':
                // dddd gives the weekday name, ddd its first three letters, and dd or d the day of
                // the month.
                if (run >= 4) out += kDayNames[weekday];
                else if (run == 3) out += std::string(kDayNames[weekday]).substr(0, 3);
                else out += run == 2 ? two(p.day) : std::to_string(p.day);
                break;
            case 'H':
                out += run >= 2 ? two(hour) : std::to_string(hour);
                isHour = true;
                break;
            case 'N': out += run >= 2 ? two(minute) : std::to_string(minute); break;
            case 'S': out += run >= 2 ? two(second) : std::to_string(second); break;
            case 'Z': {
                char b[24];
                // Three or more z pad milliseconds to three digits; fewer give the plain number.
                std::snprintf(b, sizeof b, run >= 3 ? "%03lld" : "%lld", s.ms % 1000);
                out += b;
                break;
            }
            // Characters with no meaning, separators included, are copied once for each time they
            // appear.
            default: out.append(picture, i, run); break;
        }
        // "mm" right after an hour ("hh:mm") are minutes, whatever stands between.
        if (std::string_view("YMDHNSZ").find(up) != std::string_view::npos) afterHour = isHour;
        i += run;
    }
    return out;
}

// --- the functions -----------------------------------------------------------------

// Base64 digits of the host systems' identifiers: 0-9 ? @ A-Z a-z.
uint64_t Base64Value(std::string_view s) {
    // Each character is one base-64 digit, most significant first. "A0" gives 12*64+0 = 768, and
    // characters outside the alphabet count as 0.
    uint64_t v = 0;
    for (char c : s) {
        int d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c == '?') d = 10;
        else if (c == '@') d = 11;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 12;
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 38;
        v = v * 64 + static_cast<uint64_t>(d);  // wraps modulo 2^64
    }
    return v;
}

std::string MixCase(const std::string& s) {
    // Lower-cases the trimmed text, then capitalises the first letter and every letter after a
    // space, apostrophe or hyphen. "o'neil-smith" becomes "O'Neil-Smith".
    std::string out = Lower(TrimText(s));
    bool start = true;
    for (char& ch : out) {
        if (start) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        start = ch == ' ' || ch == '\'' || ch == '-';
    }
    // Mac and Mc at the start of a word take a capital after them.
    for (size_t w = 0; w < out.size();) {
        // Only the starts of space-separated words are checked, so "mcdonald" becomes "McDonald",
        // but not after a hyphen.
        if (out.compare(w, 3, "Mac") == 0 && out.size() > w + 3)
            out[w + 3] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[w + 3])));
        else if (out.compare(w, 2, "Mc") == 0 && out.size() > w + 2)
            out[w + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[w + 2])));
        const size_t space = out.find(' ', w);
        if (space == std::string::npos) break;
        w = space + 1;
    }
    return out;
}

}  // namespace

// One function of a statement. The argument rules are those of the runner's
// own function list, so that a statement reads the same on every kind of host
// database.
class TServiceFunction {
public:
    // The name is the text before the first '('. The arguments are taken from the last '(' up to
    // the next ')', so "$AddStrings(A,B,U,20)" gives A, B, U and 20.
    TServiceFunction(const std::string& text, bool inputOutput = true) : text_(text) {
        const size_t open = text.find('(');
        name_ = open == std::string::npos ? text : text.substr(0, open);
        const size_t last = text.rfind('(');
        if (last != std::string::npos) {
            const size_t close = text.find(')', last + 1);
            const std::string args = text.substr(last + 1, close == std::string::npos ? std::string::npos : close - last - 1);
            // Split at ",": empty pieces in the middle kept, a trailing empty one dropped.
            for (size_t at = 0; at < args.size();) {
                const size_t comma = args.find(',', at);
                args_.push_back(args.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
        // Functions built with inputOutput false, such as RandomInt, read their own arguments. The
        // others need at least an input field in argument 1; argument 2, when present, names the
        // output field.
        if (!inputOutput) return;
        if (args_.empty()) Fail(" parameter count less than two");
        input_ = Arg(1);
        if (args_.size() >= 2) output_ = Arg(2);
    }
    virtual ~TServiceFunction() = default;

    // Finds the fields in the result's columns; the output field becomes a column
    // of the function's type (the placeholder column of that name, or a new one).
    // Returns the output column.
    int Bind(TTable& t) {
        // An empty input name leaves the input column at -1, and Calculate's null check then never
        // applies.
        inputColumn_ = input_.empty() ? -1 : Column(t, input_);
        // Subclasses resolve their extra fields here, after the input and before the output column
        // exists. A missing field throws before any row is computed.
        BindMore(t);
        outputColumn_ = FindColumn(t.columns, output_);
        // The output is a placeholder only when it is a different column from the input. When
        // output and input are the same column, its values are kept and are what Evaluate
        // receives.
        const bool placeholder = outputColumn_ >= 0 && outputColumn_ != inputColumn_;
        if (outputColumn_ < 0) {
            // A new output column is appended with an empty cell in every row, so every row stays
            // as long as the column list.
            t.columns.push_back({output_, QVNS_TYPE_TEXT, 0});
            for (TRow& row : t.rows) row.emplace_back();
            outputColumn_ = static_cast<int>(t.columns.size()) - 1;
        }
        // Text outputs keep their width as the column size; other types get size 0.
        t.columns[outputColumn_].type = type_;
        t.columns[outputColumn_].size = type_ == QVNS_TYPE_TEXT ? width_ : 0;
        // The constant the runner wrote in the placeholder's place is no value.
        if (placeholder)
            for (TRow& row : t.rows) row[outputColumn_] = TCell{};
        return outputColumn_;
    }

    // Bind must have run first, because both column indexes come from it. The output cell's
    // current value is copied in so that functions like GetSubField can keep a value set earlier.
    void Calculate(TRow& row) {
        TCell value = row[outputColumn_];
        try {
            if (NullInputGivesNull() && inputColumn_ >= 0 && row[inputColumn_].null) value = TCell{};
            else Evaluate(row, value);
        } catch (const std::exception& e) {
            // Prefixes the function's own error text to the message of whatever failed, separated
            // by CR LF.
            Raise(errorText_ + "\r\n" + e.what());
        }
        row[outputColumn_] = std::move(value);
    }

protected:
    // By default a null input yields a null output without calling Evaluate. Overrides that return
    // false see null inputs themselves.
    virtual bool NullInputGivesNull() const { return true; }
    virtual void BindMore(TTable&) {}
    // The row's value into value, which holds the output field's value on entry.
    virtual void Evaluate(TRow& row, TCell& value) = 0;

    // Arguments are numbered from 1 and come back trimmed. A number beyond the list gives an empty
    // string, so optional arguments can be read without a count check.
    std::string Arg(size_t n) const { return n == 0 || n > args_.size() ? std::string() : TrimText(args_[n - 1]); }
    // Drops every single quote, not only the outer ones, so 'a''b' gives ab.
    std::string LiteralArg(size_t n) const {
        std::string out;
        for (char ch : Arg(n))
            if (ch != '\'') out += ch;
        return out;
    }
    size_t ArgCount() const { return args_.size(); }
    // Untrimmed and unchecked, so the caller must first check n against ArgCount.
    const std::string& RawArg(size_t n) const { return args_[n - 1]; }
    [[noreturn]] void Fail(const std::string& what) const { Raise("Function " + name_ + what); }
    // The default name replaces the output only while it is still "OutField", whether it was left
    // out or written that way. An empty default keeps "OutField".
    void SetOutput(int32_t type, int width, const std::string& defaultName) {
        type_ = type;
        width_ = width;
        if (output_ == "OutField" && !defaultName.empty()) output_ = defaultName;
    }
    void SetErrorText(std::string text) { errorText_ = std::move(text); }
    void SetOutputField(std::string name) { output_ = std::move(name); }
    int32_t OutputType() const { return type_; }
    int OutputWidth() const { return width_; }
    const std::string& Text() const { return text_; }

    static int Column(const TTable& t, const std::string& name) {
        const int at = FindColumn(t.columns, name);
        if (at < 0) Raise("Cannot find field : " + name);
        return at;
    }
    TCell& Input(TRow& row) const { return row[inputColumn_]; }
    // A positive width truncates to that many bytes; any non-null result replaces the cell
    // wholesale.
    static void SetText(TCell& value, std::string text, int width = 0) {
        if (width > 0 && text.size() > static_cast<size_t>(width)) text.resize(static_cast<size_t>(width));
        value = TCell{false, std::move(text)};
    }

private:
    // output_ starts as "OutField", the name SetOutput treats as unset.
    std::string text_, name_, input_, output_ = "OutField", errorText_;
    std::vector<std::string> args_;
    int32_t type_ = QVNS_TYPE_TEXT;
    int width_ = 0;
    // Both are -1 until Bind; outputColumn_ is always set by Bind.
    int inputColumn_ = -1, outputColumn_ = -1;
};

namespace {

// The format text may be shorter than its result ("AGEYM" gives "10y 3m").
constexpr int kMinDateFormatWidth = 30;

class TFormatDate : public TServiceFunction {
public:
    // Argument 3 is the format. Names starting with AGE select an age mode, an unknown AGE name
    // gives null values, and a leading NDDD selects a picture format with a numbered weekday.
    explicit TFormatDate(const std::string& text) : TServiceFunction(text) {
        if (ArgCount() < 3) Fail("No date string format specified");
        format_ = Arg(3);
        const std::string upper = Upper(format_);
        if (upper.rfind("AGE", 0) == 0) {
            mode_ = upper == "AGEYEARS" ? TMode::AgeYears
                    : upper == "AGEMONTHS" ? TMode::AgeMonths
                    : upper == "AGEDAYS"   ? TMode::AgeDays
                    : upper == "AGEYM"     ? TMode::AgeYM
                                           : TMode::AgeOther;
        } else if (upper.rfind("NDDD", 0) == 0) {
            mode_ = TMode::NumberedDay;
            // The leading N is dropped, so "Nddd dd/mm" is formatted as "ddd dd/mm".
            format_ = format_.substr(1);
        }
        // The width comes from the format as written, before any N was removed.
        SetOutput(QVNS_TYPE_TEXT, std::max(static_cast<int>(Arg(3).size()), kMinDateFormatWidth), "DateFormat");
        SetErrorText("Error formatting date string");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        const TStamp date = DateInput(Input(row));
        if (mode_ == TMode::Picture || mode_ == TMode::NumberedDay) {
            std::string out = FormatPicture(format_, date);
            if (mode_ == TMode::NumberedDay) {
                // Monday counts as 1 and Sunday as 7. "Tue 05/03" becomes "2 Tue 05/03", and an
                // output that does not start with a short day name is left as it is.
                static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
                for (int i = 0; i < 7; ++i)
                    if (out.compare(0, 3, kDays[i]) == 0) {
                        out = std::to_string(i + 1) + " " + out;
                        break;
                    }
            }
            SetText(value, out);
            return;
        }
        if (mode_ == TMode::AgeOther) {
            value = TCell{};
            return;
        }
        const TStamp now = Now();
        if (mode_ == TMode::AgeDays) {
            // Whole days from the moment to now.
            const long long ms = (now.day - date.day) * 86400000LL + now.ms - date.ms;
            SetText(value, std::to_string(ms / 86400000LL));
            return;
        }
        int years = 0, months = 0, days = 0;
        // AgeMonths totals whole months, so 1 year and 3 months gives 15. AgeYM writes "1y 3m".
        Period(now.day, date.day, years, months, days);
        if (mode_ == TMode::AgeYears) SetText(value, std::to_string(years));
        else if (mode_ == TMode::AgeMonths) SetText(value, std::to_string(years * 12 + months));
        else SetText(value, std::to_string(years) + "y " + std::to_string(months) + "m");
    }

private:
    enum class TMode { Picture, NumberedDay, AgeYears, AgeMonths, AgeDays, AgeYM, AgeOther };
    TMode mode_ = TMode::Picture;
    std::string format_;
};

// "hh:nn..." as minutes of the day: characters 1-2 are the hours, 4-5 the minutes.
long long TimeMinutes(const std::string& text) {
    // Only the first five characters are read. "08:15" gives 495, and anything after the minutes
    // is ignored.
    const auto hours = IntAt(text, 0, 2), minutes = IntAt(text, 3, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) Raise("'" + text + "' is not a valid time");
    return *hours * 60LL + *minutes;
}

class TSubtractTime : public TServiceFunction {
public:
    explicit TSubtractTime(const std::string& text) : TServiceFunction(text) {
        // Argument 3 names the earlier time field; argument 4, when given, names a date field that
        // is only checked for null.
        if (ArgCount() < 3) Fail("No date string format specified");
        SetOutput(QVNS_TYPE_INTEGER, 0, "Time");
        SetErrorText("Error performing time string maths");
    }

protected:
    void BindMore(TTable& t) override {
        earlier_ = Column(t, Arg(3));
        date_ = Arg(4).empty() ? -1 : Column(t, Arg(4));
    }
    void Evaluate(TRow& row, TCell& value) override {
        // The same day added to both times changes nothing but a missing day gives no value.
        if (row[earlier_].null || (date_ >= 0 && row[date_].null)) {
            value = TCell{};
            return;
        }
        // "14:30" minus "08:15" gives 870-495 = 375 minutes. A later time earlier in the day gives
        // a negative result.
        SetText(value, std::to_string(TimeMinutes(Input(row).text) - TimeMinutes(row[earlier_].text)));
    }

private:
    int earlier_ = -1, date_ = -1;
};

// Whole months (span / 30.4375 days) or whole years (span / 365.25 days)
// between two dates, whichever is earlier.
int AgeBetween(long long a, long long b, bool months) {
    // The difference is taken as an absolute value, so the order of a and b does not matter. 400
    // days gives trunc(13.14) = 13 months, or trunc(1.095) = 1 year.
    const double span = static_cast<double>(a > b ? a - b : b - a);
    return static_cast<int>(std::trunc(span / (months ? 30.4375 : 365.25)));
}

class TAgeFromIntDate : public TServiceFunction {
public:
    TAgeFromIntDate(const std::string& text, int32_t databaseType) : TServiceFunction(text) {
        if (ArgCount() < 4) Fail(" needs 4 parameters");
        // An all-digit base must be yyyymmdd. Any other base is read in the layout of the database
        // type.
        const std::string base = LiteralArg(3);
        const auto date = AllDigits(base) ? IntDate(base) : DateByType(base, databaseType);
        if (!date) Fail(" needs an integer date as the base date parameter");
        base_ = *date;
        // Only a capital M in the raw fourth argument selects months; anything else means years.
        months_ = RawArg(4).find('M') != std::string::npos;
        SetOutput(QVNS_TYPE_INTEGER, 0, "Age");
        SetErrorText("Error performing agemonths from integer");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        // The input must be a yyyymmdd text; any other value gives null rather than an error.
        const auto date = IntDate(TrimText(Input(row).text));
        if (!date) value = TCell{};
        else SetText(value, std::to_string(AgeBetween(*date, base_, months_)));
    }

private:
    long long base_ = 0;
    bool months_ = false;
};

class TAgeFromDate : public TServiceFunction {
public:
    TAgeFromDate(const std::string& text, int32_t databaseType) : TServiceFunction(text) {
        if (ArgCount() < 4) Fail("AgeFromDate needs 4 parameters");
        const auto date = DateByType(LiteralArg(3), databaseType);
        if (!date) Fail("AgeFromDate. Second parameter :" + Arg(3) + " is invalid. Should be a valid date");
        base_ = *date;
        months_ = RawArg(4).find('M') != std::string::npos;
        SetOutput(QVNS_TYPE_INTEGER, 0, "Age");
        SetErrorText("Error performing age from date");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        // Unlike the integer-date form, an input that is not a date throws through DateInput.
        SetText(value, std::to_string(AgeBetween(DateInput(Input(row)).day, base_, months_)));
    }

private:
    long long base_ = 0;
    bool months_ = false;
};

class TCalcDate : public TServiceFunction {
public:
    explicit TCalcDate(const std::string& text) : TServiceFunction(text) {
        if (ArgCount() < 3) Fail("DateCalc needs 3 parameters");
        std::string offset;
        for (char ch : Arg(3))
            if (ch != '=' && ch != '>' && ch != '<' && ch != '\'') offset += ch;
        offset = TrimText(offset);
        auto refuse = [&](const std::string& message) { Raise(message + " in " + Text()); };
        if (offset.size() < 3)
            refuse("DateCalc function requires at least three characters [Operator], [Number], [Units]\"" + offset +
                   "\"");
        // A leading non-digit is taken as the operator. The number runs up to the last character,
        // which is the unit: "+3M" gives 3 months and "10D" gives 10 days.
        const size_t from = offset[0] >= '0' && offset[0] <= '9' ? 0 : 1;
        const std::string number = offset.substr(from, offset.size() - 1 - from);
        // Nine digits at most keeps std::stoll, and later month arithmetic, far from overflow.
        if (!AllDigits(number) || number.size() > 9) refuse("Invalid number in DateCalc function \"" + offset + "\"");
        amount_ = std::stoll(number);
        // A '-' anywhere in the offset makes the amount negative.
        if (offset.find('-') != std::string::npos) amount_ = -amount_;
        unit_ = static_cast<char>(std::toupper(static_cast<unsigned char>(offset.back())));
        if (unit_ != 'D' && unit_ != 'M' && unit_ != 'Y')
            refuse("DateCalc function requires the last character to be D,M or Y - \"" + offset + "\"");
        SetOutput(QVNS_TYPE_DATE, 0, "CalcDate");
        SetErrorText("Error performing date calc");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        const long long day = DateInput(Input(row)).day;
        // Days are added directly; years become twelve months each, so day clamping also applies
        // to them (29 February + 1Y gives 28 February).
        const long long result = unit_ == 'D' ? day + amount_ : AddMonths(day, unit_ == 'M' ? amount_ : amount_ * 12);
        SetText(value, DateText(result));
    }

private:
    long long amount_ = 0;
    char unit_ = 'D';
};

class TIntDateToDate : public TServiceFunction {
public:
    explicit TIntDateToDate(const std::string& text) : TServiceFunction(text) {
        SetOutput(QVNS_TYPE_DATE, 0, "TrueDate");
        SetErrorText("Error performing Integer Date to integer");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        std::string text = TrimText(Input(row).text);
        // A four-character year becomes 1 January of that year.
        if (text.size() == 4) text += "0101";
        // In an eight-character text, every non-digit becomes '0': "2024-3-5" becomes "20240305",
        // which is 5 March 2024. "202403xx" becomes day 00, which DayOf refuses, giving null.
        if (text.size() == 8)
            for (char& ch : text)
                if (ch < '0' || ch > '9') ch = '0';
        const auto date = IntDate(text);
        if (date) SetText(value, DateText(*date));
        else value = TCell{};
    }
};

class TAddStrings : public TServiceFunction {
public:
    explicit TAddStrings(const std::string& text) : TServiceFunction(text) {
        // Argument 3 selects the case, argument 4 is the width (1 to 65535), and arguments from 5
        // on are the parts to append.
        if (ArgCount() < 3 || Arg(4).empty()) Fail(" No format type string format specified");
        const auto width = WholeNumber(Arg(4));
        if (!width || *width <= 0 || *width > 65535) Fail(" requires a numeric fourth parameter");
        const std::string mode = Arg(3);
        case_ = mode.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(mode[0])));
        for (size_t i = 5; i <= ArgCount(); ++i) {
            const std::string part = Arg(i);
            if (part.empty()) continue;
            // A part starting with a quote is literal text without its first and last characters;
            // any other part names a field. Empty arguments are skipped.
            if (part[0] == '\'') parts_.push_back({true, part.size() >= 2 ? part.substr(1, part.size() - 2) : ""});
            else parts_.push_back({false, part});
        }
        SetOutput(QVNS_TYPE_TEXT, static_cast<int>(*width), "AddString");
        SetErrorText("Error adding strings");
    }

protected:
    void BindMore(TTable& t) override {
        for (TPart& p : parts_)
            if (!p.literal) p.column = Column(t, p.text);
    }
    void Evaluate(TRow& row, TCell& value) override {
        // The input text is used as it stands, while appended field values are trimmed and null
        // fields add nothing.
        std::string out = Input(row).text;
        for (const TPart& p : parts_) {
            if (p.literal) out += p.text;
            else if (!row[p.column].null) out += TrimText(row[p.column].text);
        }
        // U gives upper case, L lower case and M mixed case; any other letter leaves the text as
        // built before the width cut.
        if (case_ == 'U') out = Upper(out);
        else if (case_ == 'L') out = Lower(out);
        else if (case_ == 'M') out = MixCase(out);
        SetText(value, out, OutputWidth());
    }

private:
    struct TPart {
        bool literal = false;
        std::string text;  // the literal, or the field name
        int column = -1;
    };
    std::vector<TPart> parts_;
    char case_ = ' ';
};

class TRandomInt : public TServiceFunction {
public:
    // The seed combines the steady clock with 32 bits of std::random_device, so two functions
    // built at once still differ.
    explicit TRandomInt(const std::string& text)
        : TServiceFunction(text, false),
          generator_(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(std::random_device{}()) << 32)) {
        SetErrorText("Error Creating Random Integer Function");
        // Argument 1 names the output field and argument 2 the exclusive upper bound; the bound
        // defaults to 100 000 000.
        if (ArgCount() >= 1 && !Arg(1).empty()) SetOutputField(Arg(1));
        long long bound = 100000000;
        if (ArgCount() >= 2) {
            const auto b = WholeNumber(Arg(2));
            if (!b) Raise("Error Creating Random Integer Function\r\n'" + Arg(2) + "' is not a valid integer value");
            if (*b <= 0) Raise("Error Creating Random Integer Function\r\nThe upper bound must be above 0");
            bound = *b;
        }
        // The values are uniform over 0 to bound-1, so a bound of 1 always gives 0.
        distribution_ = std::uniform_int_distribution<long long>(0, bound - 1);
        SetOutput(QVNS_TYPE_INTEGER, 0, "RANDOMINT");
    }

protected:
    // There is no input column, so each row's value is drawn regardless of the row's contents.
    bool NullInputGivesNull() const override { return false; }
    void Evaluate(TRow&, TCell& value) override { SetText(value, std::to_string(distribution_(generator_))); }

private:
    std::mt19937_64 generator_;
    std::uniform_int_distribution<long long> distribution_;
};

class TBase64IdToInt : public TServiceFunction {
public:
    explicit TBase64IdToInt(const std::string& text) : TServiceFunction(text) {
        SetOutput(QVNS_TYPE_INTEGER, 0, "IDINT");
        SetErrorText("Error performing VAMP entity to integer");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        const std::string& in = Input(row).text;
        // Only a four-character identifier is converted, and anything else gives 0. Four digits
        // are below 64^4 = 16 777 216, so the value fits in int32_t.
        SetText(value, std::to_string(in.size() == 4 ? static_cast<int32_t>(Base64Value(in)) : 0));
    }
};

// The value of an eleven-character identifier as a 64-bit number, written as its
// decimal text (the runner's list computes it whatever the case of the name).
class TBase64IdToDmd : public TServiceFunction {
public:
    explicit TBase64IdToDmd(const std::string& text) : TServiceFunction(text) {
        SetOutput(QVNS_TYPE_TEXT, 60, "IDINT64");
        SetErrorText("Error performing VAMP entity to int64");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        const std::string& in = Input(row).text;
        // Eleven digits can carry up to 66 bits. The value is kept modulo 2^64 and written as
        // signed 64-bit, so it may be negative; other lengths give 0.
        SetText(value, std::to_string(in.size() == 11 ? static_cast<int64_t>(Base64Value(in)) : 0));
    }
};

class TGetSubField : public TServiceFunction {
public:
    explicit TGetSubField(const std::string& text) : TServiceFunction(text) {
        // Arguments 3 to 7 are the piece number, separator, output type, text width and an
        // optional Y to clear the input after use.
        if (ArgCount() < 6) Fail(" requires six parameters");
        const auto index = WholeNumber(Arg(3));
        if (!index) Fail(" requires a numeric third parameter");
        index_ = *index;
        separator_ = LiteralArg(4);
        const std::string type = Upper(Arg(5));
        if (type == "STRING") {
            const auto width = WholeNumber(Arg(6));
            if (!width) Fail(" requires a numeric fourth parameter");
            SetOutput(QVNS_TYPE_TEXT, static_cast<int>(*width), "");
        } else if (type == "INTEGER") {
            SetOutput(QVNS_TYPE_INTEGER, 0, "");
        } else if (type == "FLOAT") {
            SetOutput(QVNS_TYPE_FLOAT, 0, "");
        } else if (type == "DATETIME") {
            SetOutput(QVNS_TYPE_DATETIME, 0, "");
        } else if (type == "DATE") {
            SetOutput(QVNS_TYPE_DATE, 0, "");
        } else {
            Fail(". third parameter should be STRING, INTEGER, FLOAT, DATETIME or DATE ");
        }
        const std::string clear = Arg(7);
        clearInput_ = !clear.empty() && (clear[0] == 'Y' || clear[0] == 'y');
        SetErrorText("Error performing Get Sub Field Function");
    }

protected:
    bool NullInputGivesNull() const override { return false; }
    void Evaluate(TRow& row, TCell& value) override {
        // An earlier function of the statement already gave this field its value.
        if (!value.null) return;
        TCell& in = Input(row);
        // A null input leaves the output as it came in, which after Bind is null.
        if (in.null) return;
        std::string piece;
        if (!Piece(in.text, piece)) {
            value = TCell{};
        } else {
            switch (OutputType()) {
                case QVNS_TYPE_TEXT: SetText(value, piece, OutputWidth()); break;
                case QVNS_TYPE_INTEGER: {
                    // A piece that is not a whole number gives null; a non-numeric FLOAT piece, by
                    // contrast, throws.
                    const auto n = WholeNumber(piece);
                    if (n) SetText(value, std::to_string(*n));
                    else value = TCell{};
                    break;
                }
                case QVNS_TYPE_FLOAT: {
                    const auto f = Number(piece);
                    if (!f) Raise("'" + piece + "' is not a valid floating point value");
                    SetText(value, FloatText(*f));
                    break;
                }
                case QVNS_TYPE_DATETIME: {
                    const auto s = ParseStamp(TrimText(piece));
                    if (!s) {
                        value = TCell{};
                        break;
                    }
                    const long long sec = s->ms / 1000;
                    char buf[32];
                    // Milliseconds are dropped: 52 215 500 ms gives " 14:30:15" after the
                    // yyyy-mm-dd date.
                    std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", sec / 3600, sec / 60 % 60, sec % 60);
                    SetText(value, DateText(s->day) + buf);
                    break;
                }
                default: {
                    // The DATE type keeps the day and drops any time. An unparsable piece throws.
                    const auto s = ParseStamp(TrimText(piece));
                    if (!s) Raise("'" + TrimText(piece) + "' is not a valid date");
                    SetText(value, DateText(s->day));
                    break;
                }
            }
        }
        // Clearing the input lets later functions, or the output row, see it as null once its
        // piece has been taken.
        if (clearInput_) in = TCell{};
    }

private:
    // Piece index_ (from 1) of the text split at the one-character separator; a
    // trailing empty piece does not count, and a longer separator never matches.
    bool Piece(const std::string& text, std::string& piece) const {
        if (index_ < 1) return false;
        if (separator_.size() != 1) {
            // Without a one-character separator, only piece 1 exists and it is the whole text;
            // empty text has no piece.
            if (index_ != 1 || text.empty()) return false;
            piece = text;
            return true;
        }
        size_t start = 0;
        // With "a;b;;c" and ';', piece 3 is "" and piece 4 is "c", and piece 5 returns false. With
        // "a;b;", piece 3 starts at the end and returns false.
        for (long long i = 1;; ++i) {
            const size_t end = text.find(separator_[0], start);
            if (i == index_) {
                if (end == std::string::npos) {
                    if (start >= text.size()) return false;
                    piece = text.substr(start);
                } else {
                    piece = text.substr(start, end - start);
                }
                return true;
            }
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    }

    long long index_ = 1;
    std::string separator_;
    bool clearInput_ = false;
};

class TGetSubString : public TServiceFunction {
public:
    explicit TGetSubString(const std::string& text) : TServiceFunction(text) {
        if (ArgCount() < 4) Fail(" requires four parameters");
        const auto start = WholeNumber(Arg(3));
        if (!start) Fail(" requires a numeric third parameter");
        const auto length = WholeNumber(Arg(4));
        if (!length) Fail(" requires a numeric fourth parameter");
        // The start position is 1-based and raised to at least 1; the length is clamped to
        // 0..65535. Arguments 5 and 6 are an optional suffix and an optional Y to clear the input.
        start_ = std::max(*start, 1LL);
        length_ = std::clamp(*length, 0LL, 65535LL);
        suffix_ = LiteralArg(5);
        const std::string clear = Arg(6);
        clearInput_ = !clear.empty() && (clear[0] == 'Y' || clear[0] == 'y');
        SetOutput(QVNS_TYPE_TEXT, static_cast<int>(length_ + static_cast<long long>(suffix_.size())), "");
        SetErrorText("Error performing GetSubString Function");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        TCell& in = Input(row);
        // With "ABCDEF", start 3, length 2 and suffix "...", the result is "CD...". A text shorter
        // than the start gives null, while a longer length simply stops at the end of the text.
        if (in.text.size() < static_cast<size_t>(start_)) value = TCell{};
        else SetText(value, in.text.substr(static_cast<size_t>(start_ - 1), static_cast<size_t>(length_)) + suffix_);
        if (clearInput_) in = TCell{};
    }

private:
    long long start_ = 1, length_ = 0;
    std::string suffix_;
    bool clearInput_ = false;
};

class TGetExponent : public TServiceFunction {
public:
    explicit TGetExponent(const std::string& text) : TServiceFunction(text) {
        if (ArgCount() < 3) Fail(" requires three parameters");
        // The exponent is a fixed floating-point argument, read once when the function is built.
        const auto exponent = Number(Arg(3));
        if (!exponent) Fail(" requires a numeric third parameter");
        exponent_ = *exponent;
        SetOutput(QVNS_TYPE_FLOAT, 0, "");
        SetErrorText("Error performing GetExponent Function");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        const auto base = Number(Input(row).text);
        // An input that is not a number throws; a null input never gets here, because of the
        // default null rule.
        if (!base) Raise("'" + Input(row).text + "' is not a valid floating point value");
        const double result = std::pow(*base, exponent_);
        // No number (a root of a negative value) is no value.
        if (std::isfinite(result)) SetText(value, FloatText(result));
        else value = TCell{};
    }

private:
    double exponent_ = 1;
};

class TStringReplace : public TServiceFunction {
public:
    explicit TStringReplace(const std::string& text) : TServiceFunction(text) {
        if (ArgCount() < 3) Fail(" No find string specified");
        if (ArgCount() < 4) Fail("No replace string specified");
        find_ = LiteralArg(3);
        replace_ = LiteralArg(4);
        SetOutput(QVNS_TYPE_TEXT, 254, "ReplaceString");
        SetErrorText("Error replacing strings");
    }

protected:
    void Evaluate(TRow& row, TCell& value) override {
        std::string out = Input(row).text;
        // Each search resumes after the inserted replacement, so a replacement containing the
        // search text is not matched again: "aaa" with a→aa gives "aaaaaa". An empty search text
        // leaves the input unchanged.
        if (!find_.empty())
            for (size_t at = out.find(find_); at != std::string::npos; at = out.find(find_, at + replace_.size()))
                out.replace(at, find_.size(), replace_);
        SetText(value, out);
    }

private:
    std::string find_, replace_;
};

std::unique_ptr<TServiceFunction> Make(const std::string& text, int32_t databaseType) {
    const std::string upper = Upper(text);
    // The first character (normally "$") is not examined; no name begins another
    // except DATETOMONTHSAGE inside the longer ones, which are tried first.
    auto is = [&](const char* name) {
        const std::string_view n(name);
        // The name must be followed by at least one more character, as in its argument list; an
        // empty or bare-name text matches nothing.
        return upper.size() > n.size() && upper.compare(1, n.size(), n) == 0;
    };
    if (is("FORMATDATE")) return std::make_unique<TFormatDate>(text);
    if (is("SUBTRACTTIME")) return std::make_unique<TSubtractTime>(text);
    if (is("STRDATETOMONTHSAGE") || is("INTDATETOMONTHSAGE")) return std::make_unique<TAgeFromIntDate>(text, databaseType);
    if (is("CALCDATE")) return std::make_unique<TCalcDate>(text);
    if (is("DATETOMONTHSAGE")) return std::make_unique<TAgeFromDate>(text, databaseType);
    if (is("INTDATETODATE")) return std::make_unique<TIntDateToDate>(text);
    if (is("ADDSTRINGS")) return std::make_unique<TAddStrings>(text);
    if (is("RANDOMINT")) return std::make_unique<TRandomInt>(text);
    if (is("BASE64IDTOINT")) return std::make_unique<TBase64IdToInt>(text);
    if (is("BASE64IDTODMD")) return std::make_unique<TBase64IdToDmd>(text);
    if (is("GETSUBFIELD")) return std::make_unique<TGetSubField>(text);
    if (is("GETSUBSTRING")) return std::make_unique<TGetSubString>(text);
    if (is("GETEXPONENT")) return std::make_unique<TGetExponent>(text);
    if (is("STRINGREPLACE")) return std::make_unique<TStringReplace>(text);
    // Returns nullptr for an unknown name; the TServiceFunctions constructor turns this into an
    // error.
    return nullptr;
}

}  // namespace

TServiceFunctions::TServiceFunctions(const qvns_text_list* texts, int32_t databaseType) {
    // A null list gives no functions, and Compute then leaves the table untouched.
    if (!texts) return;
    for (int32_t i = 0; i < texts->count; ++i) {
        // A null item becomes an empty text, which no name matches, so it fails like an unknown
        // function.
        const std::string text = texts->items && texts->items[i] ? texts->items[i] : "";
        auto f = Make(text, databaseType);
        if (!f) Raise("Function not computed by this data service: " + text);
        functions_.push_back(std::move(f));
    }
}

TServiceFunctions::~TServiceFunctions() = default;

void TServiceFunctions::Compute(TTable& table) const {
    if (functions_.empty()) return;
    // Every field is found before any row is computed: a missing one fails the
    // call before a row is delivered or inserted.
    for (const auto& f : functions_) f->Bind(table);
    // Functions run in list order within each row, so a later function sees the outputs, and
    // cleared inputs, of earlier ones.
    for (TRow& row : table.rows)
        for (const auto& f : functions_) f->Calculate(row);
}

}  // namespace qvnspg
