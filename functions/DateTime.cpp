/*
 * Stores dates and times as TDateTime: a day count from 1899-12-30 whose fraction is the time of
 * day. Converts these to and from calendar parts, text, SQL literals, XML and yyyymmdd integers.
 * Every reader of a value first goes through Split, which rounds to the millisecond and rejects
 * values outside 0001-01-01 to 9999-12-31; Decode then turns the day into calendar parts. Text is
 * written and read through the shared FormatProfile, so changing it changes every formatted or
 * scanned date. Arithmetic and the period ranges build on the same encode and decode calls and
 * give NullDate when out of range.
 */
#include "functions/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// 1899-12-30 counted from 1970-01-01.
constexpr long long kDay0 = -25569;
// The TDateTime day numbers of 0001-01-01 and 9999-12-31, as the static_asserts below check.
constexpr long long kMinDay = -693593;  // 0001-01-01
constexpr long long kMaxDay = 2958465;  // 9999-12-31

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and a leap
    // day falls at the end; 2024-02-10 is worked as year 2023.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * mp + 2) / 5 gives the days before each month of the March-based year: mp 0 gives 0,
    // and mp 1 (April) gives 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 shifts the count from 0000-03-01 to 1970-01-01; 146097 is the number of days in a
    // 400-year era.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
    // The inverse of DaysFromCivil; the era is floored so that negative day counts work too.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Adding one for January and February undoes the March-based year.
    year = static_cast<int>(y + (month <= 2));
}

// These asserts tie the constants to the algorithm at compile time, so a wrong constant fails the
// build.
static_assert(DaysFromCivil(1899, 12, 30) == kDay0);
static_assert(DaysFromCivil(1, 1, 1) - kDay0 == kMinDay);
static_assert(DaysFromCivil(9999, 12, 31) - kDay0 == kMaxDay);

// A value as its day number and the milliseconds of its time of day, with the
// Windows date-time rule: rounded to the millisecond, the day truncated towards zero,
// the time of day taken from the magnitude.
bool Split(TDateTime value, long long& dayNumber, int& msOfDay) {
    // NaN and infinities fail before any cast.
    if (!std::isfinite(value)) return false;
    const double scaled = std::nearbyint(value * static_cast<double>(MSecsPerDay));
    // One day of slack at each end keeps the cast in range; the final test on dayNumber then
    // decides, since a value such as kMinDay - 0.5 truncates to kMinDay.
    if (scaled < (static_cast<double>(kMinDay) - 1) * MSecsPerDay ||
        scaled > (static_cast<double>(kMaxDay) + 1) * MSecsPerDay)
        return false;
    const auto ms = static_cast<long long>(scaled);
    // Division truncates towards zero: -1.25 gives day -1 and time of day 0.25 (06:00), that is 29
    // December 1899 06:00, and 1.25 gives 31 December 1899 06:00.
    dayNumber = ms / MSecsPerDay;
    msOfDay = static_cast<int>(std::llabs(ms) % MSecsPerDay);
    return dayNumber >= kMinDay && dayNumber <= kMaxDay;
}

TDateTime Compose(long long dayNumber, int msOfDay) {
    const double day = static_cast<double>(dayNumber);
    const double time = static_cast<double>(msOfDay) / static_cast<double>(MSecsPerDay);
    // The inverse of Split: on a negative day the time is subtracted, so Compose(-1, 06:00) gives
    // -1.25 again.
    return day >= 0 ? day + time : day - time;
}

void AppendNumber(std::string& out, int n, int digits) {
    char buf[16];
    int len = 0;
    // The sign is written before the zero padding: -5 with 2 digits gives "-05".
    unsigned u = static_cast<unsigned>(n < 0 ? -n : n);
    do {
        buf[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (n < 0) out += '-';
    for (int k = len; k < digits; ++k) out += '0';
    while (len > 0) out += buf[--len];
}

// Append2 and Append4 write fixed digits without checks; the callers pass decoded parts, which
// fall in 0..99 and 1..9999.
inline void Append2(std::string& out, int n) {
    out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
}

inline void Append4(std::string& out, int n) {
    out += static_cast<char>('0' + n / 1000);
    out += static_cast<char>('0' + n / 100 % 10);
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

struct TDecoded {
    TDateTimeParts parts;
    long long dayNumber = 0;
    int msOfDay = 0;
};

bool Decode(TDateTime value, TDecoded& d) {
    if (!Split(value, d.dayNumber, d.msOfDay)) return false;
    // The day number is shifted by kDay0 to the count from 1970 that CivilFromDays expects.
    CivilFromDays(d.dayNumber + kDay0, d.parts.Year, d.parts.Month, d.parts.Day);
    int ms = d.msOfDay;
    d.parts.Hour = ms / 3600000;
    ms %= 3600000;
    d.parts.Minute = ms / 60000;
    ms %= 60000;
    d.parts.Second = ms / 1000;
    d.parts.MSec = ms % 1000;
    return true;
}

// Sunday is 1. Day 2 (1 January 1900) gives 2, a Monday, and day -1 gives 6, a Friday; the inner +
// 7 keeps negative remainders positive.
int DayOfWeekOf(long long dayNumber) {
    // Day 0 was a Saturday (7).
    return static_cast<int>(((dayNumber + 6) % 7 + 7) % 7) + 1;
}

// The Windows date picture formatter. Nested pictures (ddddd, c, t) format the
// profile's own pictures, at most two levels deep as the Windows tools did.
void FormatPicture(std::string& out, std::string_view p, const TDecoded& d, int level) {
    const TDateTimeParts& t = d.parts;
    char lastToken = ' ';
    size_t i = 0;
    // Each pass takes one picture character, and count then takes its repeats.
    while (i < p.size()) {
        const char starter = p[i++];
        char token = AsciiUpper(starter);
        if (IsAsciiUpper(token)) {
            // An "m" right after an hour letter means minutes. In "hh:mm" the lastToken stays H,
            // because ":" is not a letter, so mm prints minutes; in "dd/mm" it prints the month.
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
        }
        auto count = [&]() {
            int c = 1;
            while (i < p.size() && p[i] == starter) {
                ++i;
                ++c;
            }
            return c;
        };
        switch (token) {
            case 'Y': {
                const int c = count();
                // One or two y give the last two digits (2024 gives "24"); three or more give four
                // digits.
                if (c <= 2) AppendNumber(out, t.Year % 100, 2);
                else AppendNumber(out, t.Year, 4);
                break;
            }
            case 'M': {
                const int c = count();
                // m is unpadded, mm has two digits, mmm is the short name and mmmm or more the
                // long name, indexed directly by the month 1 to 12.
                if (c <= 2) AppendNumber(out, t.Month, c);
                else if (c == 3) out += FormatProfile.ShortMonthNames[static_cast<size_t>(t.Month)];
                else out += FormatProfile.LongMonthNames[static_cast<size_t>(t.Month)];
                break;
            }
            case 'D': {
                const int c = count();
                const auto dow = static_cast<size_t>(DayOfWeekOf(d.dayNumber));
                // ddd and dddd are names by DayOfWeekOf; ddddd is the short date picture, six or
                // more the long one; at nesting level 2 nothing is written.
                if (c <= 2) AppendNumber(out, t.Day, c);
                else if (c == 3) out += FormatProfile.ShortDayNames[dow];
                else if (c == 4) out += FormatProfile.LongDayNames[dow];
                else if (level < 2)
                    FormatPicture(out, c == 5 ? FormatProfile.ShortDateFormat : FormatProfile.LongDateFormat, d,
                                  level + 1);
                break;
            }
            case 'H': {
                int c = count();
                // A 12-hour clock when an am/pm picture follows before the next hour.
                bool use12 = false, quoted = false;
                // The look-ahead stops at the next h or at the first unquoted "a". For example,
                // "h:nn am/pm" at 13:05 gives "1:05 pm" with ":" as the time separator, while
                // plain "hh:nn" at 00:30 gives "00:30".
                for (size_t k = i; k < p.size(); ++k) {
                    const char ch = p[k];
                    if ((ch == 'A' || ch == 'a') && !quoted) {
                        const std::string_view rest = p.substr(k);
                        use12 = StartsWithAsciiText(rest, "AM/PM") || StartsWithAsciiText(rest, "A/P") ||
                                StartsWithAsciiText(rest, "AMPM");
                        break;
                    }
                    if (ch == 'H' || ch == 'h') break;
                    if (ch == '\'' || ch == '"') quoted = !quoted;
                }
                int h = t.Hour;
                if (use12) {
                    if (h == 0) h = 12;
                    else if (h > 12) h -= 12;
                }
                // At most two digits are written, however many h letters there are.
                AppendNumber(out, h, std::min(c, 2));
                break;
            }
            // Reached either from an explicit n or from an m that follows an hour.
            case 'N': AppendNumber(out, t.Minute, std::min(count(), 2)); break;
            case 'S': AppendNumber(out, t.Second, std::min(count(), 2)); break;
            case 'Z': AppendNumber(out, t.MSec, std::min(count(), 3)); break;
            case 'T': {
                const int c = count();
                if (level < 2)
                    FormatPicture(out, c == 1 ? FormatProfile.ShortTimeFormat : FormatProfile.LongTimeFormat, d,
                                  level + 1);
                break;
            }
            // The time follows the short date only when the time of day is not midnight, so a pure
            // date prints without a time.
            case 'C': {
                count();
                if (level < 2) {
                    FormatPicture(out, FormatProfile.ShortDateFormat, d, level + 1);
                    if (d.msOfDay != 0) {
                        out += ' ';
                        FormatPicture(out, FormatProfile.LongTimeFormat, d, level + 1);
                    }
                }
                break;
            }
            case 'A': {
                const size_t at = i - 1;
                const bool pm = t.Hour >= 12;
                if (StartsWithAsciiText(p.substr(at), "AM/PM")) {
                    // The picture's own letters are copied, so "am/pm" gives "pm" and "AM/PM"
                    // gives "PM"; "a/p" gives a single letter. Then i moves past the picture.
                    out.append(p.substr(pm ? at + 3 : at, 2));
                    i = at + 5;
                } else if (StartsWithAsciiText(p.substr(at), "A/P")) {
                    out += p[pm ? at + 2 : at];
                    i = at + 3;
                } else if (StartsWithAsciiText(p.substr(at), "AMPM")) {
                    // "AM/PM" is tested before "AMPM" and "AAAA" before "AAA"; any other "a" is
                    // copied as written.
                    out += pm ? FormatProfile.TimePMString : FormatProfile.TimeAMString;
                    i = at + 4;
                } else if (StartsWithAsciiText(p.substr(at), "AAAA")) {
                    out += FormatProfile.LongDayNames[static_cast<size_t>(DayOfWeekOf(d.dayNumber))];
                    i = at + 4;
                } else if (StartsWithAsciiText(p.substr(at), "AAA")) {
                    out += FormatProfile.ShortDayNames[static_cast<size_t>(DayOfWeekOf(d.dayNumber))];
                    i = at + 3;
                } else {
                    out += starter;
                }
                break;
            }
            case '/': out += FormatProfile.DateSeparator; break;
            case ':': out += FormatProfile.TimeSeparator; break;
            case '\'':
            case '"': {
                // Quoted text is copied without its quotes; an unclosed quote copies the rest of
                // the picture.
                const size_t close = p.find(starter, i);
                const size_t end = close == std::string_view::npos ? p.size() : close;
                out.append(p.substr(i, end - i));
                i = end == p.size() ? end : end + 1;
                break;
            }
            // Other characters, including letters that are no token, are copied as written.
            default: out += starter; break;
        }
    }
}

// ---- reading, as the Windows tools scanned dates and times ----

void ScanBlanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

bool ScanNumber(std::string_view s, size_t& pos, int& number, int& digits) {
    ScanBlanks(s, pos);
    size_t i = pos;
    int n = 0;
    // n < 1000 is tested before each digit, so at most four digits are read: "20241" reads 2024
    // and leaves "1".
    while (i < s.size() && IsAsciiDigit(s[i]) && n < 1000) {
        n = n * 10 + (s[i] - '0');
        ++i;
    }
    // Leading blanks are skipped even when no number follows.
    if (i == pos) return false;
    digits = static_cast<int>(i - pos);
    pos = i;
    number = n;
    return true;
}

bool ScanChar(std::string_view s, size_t& pos, char c) {
    ScanBlanks(s, pos);
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool ScanWord(std::string_view s, size_t& pos, std::string_view word) {
    ScanBlanks(s, pos);
    if (StartsWithAsciiText(s.substr(pos), word)) {
        pos += word.size();
        return true;
    }
    return false;
}

int CurrentYear() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

// Day, month and year in the profile's order (d/m/y).
bool ScanDate(std::string_view s, size_t& pos, TDateTime& date) {
    // The first number is taken as the day and the second as the month.
    int n1, n2, n3, l1, l2, l3;
    if (!(ScanNumber(s, pos, n1, l1) && ScanChar(s, pos, FormatProfile.DateSeparator) &&
          ScanNumber(s, pos, n2, l2)))
        return false;
    int y, m, d;
    if (ScanChar(s, pos, FormatProfile.DateSeparator)) {
        if (!ScanNumber(s, pos, n3, l3)) return false;
        d = n1;
        m = n2;
        y = n3;
        // With the current year 2025 and a window of 50, the base is 1975: "05" becomes 1905, is
        // below 1975 and so becomes 2005, while "80" stays 1980. With a window of 0, "05" gives
        // 2005 and "80" gives 2080.
        if (l3 <= 2) {
            const int centuryBase = CurrentYear() - FormatProfile.TwoDigitYearCenturyWindow;
            y += centuryBase / 100 * 100;
            if (FormatProfile.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
        }
    } else {
        // Day and month alone take the current year.
        y = CurrentYear();
        d = n1;
        m = n2;
    }
    // Trailing blanks are consumed, so the callers' end-of-text tests pass.
    ScanBlanks(s, pos);
    return TryEncodeDate(y, m, d, date);
}

bool ScanTime(std::string_view s, size_t& pos, TDateTime& time) {
    int baseHour = -1;
    // AM or PM may come first ("pm 3:15") or last ("3:15 pm").
    if (ScanWord(s, pos, FormatProfile.TimeAMString)) baseHour = 0;
    else if (ScanWord(s, pos, FormatProfile.TimePMString)) baseHour = 12;
    if (baseHour >= 0) ScanBlanks(s, pos);
    int hour, minute = 0, second = 0, msec = 0, len;
    if (!ScanNumber(s, pos, hour, len)) return false;
    if (ScanChar(s, pos, FormatProfile.TimeSeparator)) {
        if (!ScanNumber(s, pos, minute, len)) return false;
        if (ScanChar(s, pos, FormatProfile.TimeSeparator)) {
            if (!ScanNumber(s, pos, second, len)) return false;
            // The digits after the decimal separator are a plain millisecond count: "10:20:30.5"
            // gives 5 ms.
            if (ScanChar(s, pos, FormatProfile.DecimalSeparator))
                if (!ScanNumber(s, pos, msec, len)) return false;
        }
    }
    if (baseHour < 0) {
        if (ScanWord(s, pos, FormatProfile.TimeAMString)) baseHour = 0;
        else if (ScanWord(s, pos, FormatProfile.TimePMString)) baseHour = 12;
    }
    if (baseHour >= 0) {
        // With AM or PM the hour must be 1 to 12: "12 am" gives 0, "12 pm" gives 12, "1 pm" gives
        // 13, and "0 pm" fails.
        if (hour == 0 || hour > 12) return false;
        if (hour == 12) hour = 0;
        hour += baseHour;
    }
    ScanBlanks(s, pos);
    return TryEncodeTime(hour, minute, second, msec, time);
}

int Digits(std::string_view s) {
    int n = 0;
    // No digit check is made here; the callers pass text already matched by MatchesMask or
    // AllAsciiDigits.
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

// ---- calendar ----

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int month, int year) {
    // Month 0 means December of the year before; GetPeriod passes m2 - 1, which is 0 for January.
    // Other months outside 1 to 12 give 0.
    if (month == 0) {
        month = 12;
        --year;
    }
    static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, year);
}

// 1899-12-30 gives 0 and 1900-01-01 gives 2; earlier dates are negative.
bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    if (!IsValidDate(year, month, day)) return false;
    date = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDay0);
    return true;
}

// 12:00:00.000 gives 0.5 and 06:00 gives 0.25.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    time = static_cast<double>(hour * 3600000 + minute * 60000 + second * 1000 + msec) /
           static_cast<double>(MSecsPerDay);
    return true;
}

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& value) {
    TDateTime date, time;
    if (!TryEncodeDate(p.Year, p.Month, p.Day, date) || !TryEncodeTime(p.Hour, p.Minute, p.Second, p.MSec, time))
        return false;
    value = ComposeDateTime(date, time);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) throw EStratumError("Invalid argument to date encode");
    return d;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime t;
    if (!TryEncodeTime(hour, minute, second, msec, t)) throw EStratumError("Invalid argument to time encode");
    return t;
}

bool TryDecodeDateTime(TDateTime value, TDateTimeParts& parts) {
    TDecoded d;
    if (!Decode(value, d)) return false;
    parts = d.parts;
    return true;
}

bool IsValidDateTime(TDateTime value) {
    long long day;
    int ms;
    return Split(value, day, ms);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    TDateTimeParts p;
    TryDecodeDateTime(value, p);
    year = p.Year;
    month = p.Month;
    day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    TDateTimeParts p;
    TryDecodeDateTime(value, p);
    hour = p.Hour;
    minute = p.Minute;
    second = p.Second;
    msec = p.MSec;
}

TDateTime DateOf(TDateTime value) {
    long long day;
    int ms;
    // Valid values also truncate towards zero: -1.25 gives -1.
    if (!Split(value, day, ms)) return std::trunc(value);
    return static_cast<double>(day);
}

TDateTime TimeOf(TDateTime value) {
    long long day;
    int ms;
    // The time of day comes from the magnitude: TimeOf(-1.25) is 0.25; an invalid value gives 0.
    if (!Split(value, day, ms)) return 0;
    return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

// Matches Split on negative days: date -1 with time 0.25 gives -1.25.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

int DayOfWeek(TDateTime value) {
    long long day;
    int ms;
    if (!Split(value, day, ms)) return 0;
    return DayOfWeekOf(day);
}

int ISODayOfWeek(TDateTime value) {
    const int dow = DayOfWeek(value);
    // Converts to Monday 1 through Sunday 7; 0 stays 0 for an invalid value.
    if (dow == 0) return 0;
    return dow == 1 ? 7 : dow - 1;
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the epoch count, since std::tm holds whole seconds only.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The clock is read as local time through the POSIX localtime_r.
    localtime_r(&secs, &local);
    TDateTimeParts p;
    p.Year = local.tm_year + 1900;
    p.Month = local.tm_mon + 1;
    p.Day = local.tm_mday;
    p.Hour = local.tm_hour;
    p.Minute = local.tm_min;
    p.Second = std::min(local.tm_sec, 59);  // a leap second shows as :59
    p.MSec = static_cast<int>(ms < 0 ? 0 : ms);
    TDateTime v = 0;
    TryEncodeDateTime(p, v);
    return v;
}

TDateTime Today() { return DateOf(Now()); }

// ---- formatting and reading ----

bool AppendFormatDateTime(std::string& out, std::string_view picture, TDateTime value) {
    TDecoded d;
    if (!Decode(value, d)) return false;
    // For an invalid value nothing is appended and false is returned, so FormatDateTime gives "".
    FormatPicture(out, picture, d, 0);
    return true;
}

std::string FormatDateTime(std::string_view picture, TDateTime value) {
    std::string out;
    out.reserve(picture.size() + 16);
    AppendFormatDateTime(out, picture, value);
    return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(FormatProfile.ShortDateFormat, value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime(FormatProfile.LongTimeFormat, value); }
// "c" prints the short date and, unless the time is midnight, the long time.
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

bool TryStrToDate(std::string_view text, TDateTime& value) {
    size_t pos = 0;
    TDateTime d;
    // The whole text must be consumed, so "31/01/2024x" fails.
    if (!ScanDate(text, pos, d) || pos != text.size()) return false;
    value = d;
    return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
    size_t pos = 0;
    TDateTime t;
    if (!ScanTime(text, pos, t) || pos != text.size()) return false;
    value = t;
    return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
    size_t pos = 0;
    TDateTime date, time = 0;
    if (ScanDate(text, pos, date)) {
        // A time is only read after a blank: "31/01/20241" is not 01:00 on 31 January.
        if (pos == text.size() || (text[pos - 1] == ' ' && ScanTime(text, pos, time) && pos == text.size())) {
            // A date alone gives midnight, because time starts at 0.
            value = ComposeDateTime(date, time);
            return true;
        }
    }
    // Text that is not a date, with or without a time, is read as a time alone on day 0.
    return TryStrToTime(text, value);
}

// ---- SQL date literals ----

namespace {

// Both 0 and NullDate print NULL.
bool IsNoDate(TDateTime value) { return value == 0 || value == NullDate; }

void AppendLiteral(std::string& out, int type, TDateTime value, bool withTime, bool dmyForUS) {
    TDecoded d;
    if (IsNoDate(value) || !Decode(value, d)) {
        out += "NULL";
        return;
    }
    const TDateTimeParts& t = d.parts;
    switch (type) {
        case 0:
            // Type 0 gives " {d \"2024-03-07\"}" with its leading blank, and never a time.
            out += " {d \"";
            Append4(out, t.Year);
            out += '-';
            Append2(out, t.Month);
            out += '-';
            Append2(out, t.Day);
            out += "\"}";
            return;
        case 1:
        // Types 1 and 3 give '03/07/2024' (day first when dmyForUS is set); a time adds " hh:nn"
        // without seconds.
        case 3:
            out += '\'';
            if (dmyForUS) {
                Append2(out, t.Day);
                out += '/';
                Append2(out, t.Month);
            } else {
                Append2(out, t.Month);
                out += '/';
                Append2(out, t.Day);
            }
            out += '/';
            Append4(out, t.Year);
            if (withTime) {
                out += ' ';
                Append2(out, t.Hour);
                out += ':';
                Append2(out, t.Minute);
            }
            out += '\'';
            return;
        case 2:
            // Type 2 gives '20240307'; the break leads to the shared tail, which adds the time and
            // the closing quote.
            out += '\'';
            Append4(out, t.Year);
            Append2(out, t.Month);
            Append2(out, t.Day);
            break;
        case 4:
        case 5: {
            // Types 4 and 5 put the day first, with "/" or "." between the parts.
            const char sep = type == 5 ? '.' : '/';
            out += '\'';
            Append2(out, t.Day);
            out += sep;
            Append2(out, t.Month);
            out += sep;
            Append4(out, t.Year);
            break;
        }
        default:
            // Any other type gives 'dd/mm/yyyy' and no time, even when a time is asked for.
            out += '\'';
            Append2(out, t.Day);
            out += '/';
            Append2(out, t.Month);
            out += '/';
            Append4(out, t.Year);
            out += '\'';
            return;
    }
    // Only types 2, 4 and 5 reach this tail: type 2 with a time gives '20240307 14:05:09'.
    if (withTime) {
        out += ' ';
        Append2(out, t.Hour);
        out += ':';
        Append2(out, t.Minute);
        out += ':';
        Append2(out, t.Second);
    }
    out += '\'';
}

}  // namespace

void AppendDateLiteral(std::string& out, int type, TDateTime value) { AppendLiteral(out, type, value, false, false); }

void AppendDateTimeLiteral(std::string& out, int type, TDateTime value) {
    AppendLiteral(out, type, value, true, false);
}

std::string DateLiteral(int type, TDateTime value) {
    std::string out;
    out.reserve(24);
    AppendLiteral(out, type, value, false, false);
    return out;
}

std::string DateLiteralDMY(int type, TDateTime value) {
    std::string out;
    out.reserve(24);
    AppendLiteral(out, type, value, false, true);
    return out;
}

std::string DateTimeLiteral(int type, TDateTime value) {
    std::string out;
    out.reserve(32);
    AppendLiteral(out, type, value, true, false);
    return out;
}

std::string QuotedDMYDate(TDateTime value) {
    std::string out;
    out.reserve(12);
    // An invalid value gives '', two quotes with nothing between.
    out += '\'';
    TDecoded d;
    if (Decode(value, d)) {
        Append2(out, d.parts.Day);
        out += '/';
        Append2(out, d.parts.Month);
        out += '/';
        Append4(out, d.parts.Year);
    }
    out += '\'';
    return out;
}

// ---- XML and integer dates ----

void AppendDateTimeToXML(std::string& out, TDateTime value) {
    // Writes yyyy-mm-ddThh:nn:ss with no fraction and no zone; an invalid value appends nothing.
    TDecoded d;
    if (!Decode(value, d)) return;
    const TDateTimeParts& t = d.parts;
    Append4(out, t.Year);
    out += '-';
    Append2(out, t.Month);
    out += '-';
    Append2(out, t.Day);
    out += 'T';
    Append2(out, t.Hour);
    out += ':';
    Append2(out, t.Minute);
    out += ':';
    Append2(out, t.Second);
}

std::string DateTimeToXML(TDateTime value) {
    std::string out;
    out.reserve(19);
    AppendDateTimeToXML(out, value);
    return out;
}

bool ParseISODate(std::string_view s, TDateTime& value) {
    int year, month, day;
    // Accepts "2024-03-07" or "20240307" and nothing else.
    if (MatchesMask(s, "9999-99-99")) {
        year = Digits(s.substr(0, 4));
        month = Digits(s.substr(5, 2));
        day = Digits(s.substr(8, 2));
    } else if (MatchesMask(s, "99999999")) {
        year = Digits(s.substr(0, 4));
        month = Digits(s.substr(4, 2));
        day = Digits(s.substr(6, 2));
    } else {
        return false;
    }
    TDateTime date;
    if (month == 0 || year == 0 || !TryEncodeDate(year, month, day, date)) return false;
    // The time of day already in value is kept.
    value = ComposeDateTime(date, TimeOf(value));
    return true;
}

bool ParseISOTime(std::string_view s, TDateTime& value) {
    const size_t dot = s.find('.');
    const std::string_view clock = s.substr(0, dot);
    int hour, minute, second = 0, msec = 0;
    bool hasSeconds;
    // Four clock forms are accepted, with or without colons and seconds; a fraction is allowed
    // only after seconds.
    if (MatchesMask(clock, "99:99:99")) {
        hour = Digits(clock.substr(0, 2));
        minute = Digits(clock.substr(3, 2));
        second = Digits(clock.substr(6, 2));
        hasSeconds = true;
    } else if (MatchesMask(clock, "999999")) {
        hour = Digits(clock.substr(0, 2));
        minute = Digits(clock.substr(2, 2));
        second = Digits(clock.substr(4, 2));
        hasSeconds = true;
    } else if (MatchesMask(clock, "99:99")) {
        hour = Digits(clock.substr(0, 2));
        minute = Digits(clock.substr(3, 2));
        hasSeconds = false;
    } else if (MatchesMask(clock, "9999")) {
        hour = Digits(clock.substr(0, 2));
        minute = Digits(clock.substr(2, 2));
        hasSeconds = false;
    } else {
        return false;
    }
    if (dot != std::string_view::npos) {
        // The fraction is a decimal fraction of a second: ".5" is 500 ms and
        // ".1234567" is 123 ms (digits past the millisecond are dropped).
        const std::string_view fraction = s.substr(dot + 1);
        if (!hasSeconds || !AllAsciiDigits(fraction)) return false;
        for (size_t k = 0; k < 3; ++k) msec = msec * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    }
    TDateTime time;
    if (!TryEncodeTime(hour, minute, second, msec, time)) return false;
    // The date already in value is kept.
    value = ComposeDateTime(DateOf(value), time);
    return true;
}

TDateTime XMLToDateTime(std::string_view s) {
    TDateTime result = NullDate;
    const size_t t = s.find('T');
    // Text without a "T", and the one fixed text compared here, give NullDate.
    if (t == std::string_view::npos || s == "1708-05-05T00:00:00") return result;
    // The time is read only after the date has been read; when the date fails, the result stays
    // NullDate.
    if (ParseISODate(s.substr(0, t), result)) ParseISOTime(s.substr(t + 1), result);
    return result;
}

bool IsDateText(std::string_view s) {
    int separators = 0;
    // Only digits, "." and exactly two date separators pass: with "/" as separator, "31/01/2024"
    // goes on to TryStrToDate and "2024-01-31" fails at "-".
    for (char c : s) {
        if (c == FormatProfile.DateSeparator) ++separators;
        else if (!IsAsciiDigit(c) && c != '.') return false;
    }
    if (separators != 2) return false;
    TDateTime d;
    return TryStrToDate(s, d);
}

std::optional<TDateTime> TextToDateValue(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string text(s);
    // With "/" as separator, "31.01.2024" is read as "31/01/2024".
    std::replace(text.begin(), text.end(), '.', FormatProfile.DateSeparator);
    TDateTime v;
    if (!TryStrToDateTime(text, v)) return std::nullopt;
    return v;
}

std::optional<int> TextToIntValue(std::string_view s) { return TryStrToInt(s); }

std::optional<TDateTime> IntDateTextToValue(std::string_view s) {
    // Exactly eight characters laid out as yyyymmdd.
    if (s.size() != 8 || !IsNumeric(s)) return std::nullopt;
    auto part = [](std::string_view p) -> std::optional<int> {
        // A month or day of "00" becomes 1: "20240300" gives 1 March 2024 and "20240000" gives 1
        // January 2024.
        if (p == "00") return 1;
        return TryStrToInt(p);
    };
    const auto year = TryStrToInt(s.substr(0, 4));
    const auto month = part(s.substr(4, 2));
    const auto day = part(s.substr(6, 2));
    TDateTime d;
    if (!year || !month || !day || !TryEncodeDate(*year, *month, *day, d)) return std::nullopt;
    return d;
}

TDateTime IntDateToDate(long long n) {
    // A negative number or one of fewer than eight digits, such as 2024307, fails and gives
    // NullDate.
    const auto v = IntDateTextToValue(std::to_string(n));
    return v ? *v : NullDate;
}

int DateToIntDate(TDateTime value) {
    TDecoded d;
    if (!Decode(value, d)) return 0;
    // 7 March 2024 gives 20240307; an invalid value gives 0.
    return d.parts.Year * 10000 + d.parts.Month * 100 + d.parts.Day;
}

TDateTime DashedDateToDate(std::string_view s) {
    std::string text;
    text.reserve(s.size());
    // "2024-03-07" becomes "20240307" before it is read.
    for (char c : s)
        if (c != '-') text += c;
    return ValueToDate(IntDateTextToValue(text));
}

TDateTime ValueToDate(const std::optional<TDateTime>& value) {
    if (!value || *value == NullDate) return NullDate;
    return *value;
}

TDateTime TextToDateByType(std::string_view s, int type) {
    std::string text;
    text.reserve(s.size());
    for (char c : s)
        if (c != '\'') text += c;
    // Quotes are removed first, so "'07/03/2024'" is read as "07/03/2024".
    if (text.size() < 8) return NullDate;
    const std::string_view t = text;
    std::string_view ys, ms, ds;
    // The parts are cut at fixed positions, and the characters between them are not checked.
    if (type == 1 || type == 3) {
        if (t.size() < 10) return NullDate;
        ms = t.substr(0, 2);
        ds = t.substr(3, 2);
        ys = t.substr(6, 4);
    } else if (type == 2) {
        ys = t.substr(0, 4);
        ms = t.substr(4, 2);
        ds = t.substr(6, 2);
    } else {
        if (t.size() < 10) return NullDate;
        ds = t.substr(0, 2);
        ms = t.substr(3, 2);
        ys = t.substr(6, 4);
    }
    const auto y = TryStrToInt(ys), m = TryStrToInt(ms), d = TryStrToInt(ds);
    TDateTime v;
    if (!y || !m || !d || !TryEncodeDate(*y, *m, *d, v)) return NullDate;
    return v;
}

std::string DateIntegerToText(long long n) {
    const std::string text = std::to_string(n);
    if (text.size() != 8 || !AllAsciiDigits(text)) return {};
    const int month = Digits(std::string_view(text).substr(4, 2));
    // Month names stop at December: a larger month is not a date.
    if (month > 12) return {};
    const std::string_view year = std::string_view(text).substr(0, 4);
    const std::string_view mm = std::string_view(text).substr(4, 2);
    const std::string_view dd = std::string_view(text).substr(6, 2);
    std::string out;
    // "20240300" gives March's short name then " 2024", "20240000" gives "2024", and "20240307"
    // gives "07/03/2024" with the profile's separator.
    if (dd == "00" && mm != "00") {
        out += FormatProfile.ShortMonthNames[static_cast<size_t>(month)];
        out += ' ';
        out += year;
    } else if (dd == "00") {
        out += year;
    } else {
        out += dd;
        out += FormatProfile.DateSeparator;
        out += mm;
        out += FormatProfile.DateSeparator;
        out += year;
    }
    return out;
}

// ---- date arithmetic ----

TDateTime FirstOfMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    TDateTime r;
    return TryEncodeDate(y, m, 1, r) ? r : NullDate;
}

TDateTime LastOfMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    TDateTime r;
    return TryEncodeDate(y, m, DaysInMonth(m, y), r) ? r : NullDate;
}

TDateTime AddToDate(int n, char unit, TDateTime value) {
    switch (unit) {
        case 'W':
        case 'D': {
            long long day;
            int ms;
            if (!Split(value, day, ms)) return NullDate;
            // Day and time of day are kept apart so that crossing day 0 keeps
            // the time (a plain addition would not, with the negative days).
            const long long target = day + static_cast<long long>(n) * (unit == 'W' ? 7 : 1);
            // -1.25 (29 December 1899 06:00) plus 2 days gives 1.25 (31 December 1899 06:00),
            // where plain addition gives 0.75 (18:00); a result out of range gives NullDate.
            if (target < kMinDay || target > kMaxDay) return NullDate;
            return Compose(target, ms);
        }
        case 'M': {
            TDecoded d;
            if (!Decode(value, d)) return NullDate;
            long long year = d.parts.Year;
            long long month = d.parts.Month;
            long long count = n;
            // From March 2024, n = -14 borrows 2 years (2022, count 10); month 3 + 10 = 13 then
            // rolls over to January 2023.
            if (count < 0) {
                // Whole years are borrowed until the count is not negative.
                const long long borrow = (-count + 11) / 12;
                year -= borrow;
                count += 12 * borrow;
            }
            year += count / 12;
            month += count % 12;
            if (month > 12) {
                month -= 12;
                ++year;
            }
            if (year < 1 || year > 9999) return NullDate;
            int day = d.parts.Day;
            const int y = static_cast<int>(year), m = static_cast<int>(month);
            // A day missing from the target month becomes 28 in February and 30 otherwise: 31
            // January 2024 plus one month gives 28 February 2024. Months and years drop the time
            // of day.
            if (!IsValidDate(y, m, day)) day = m == 2 ? 28 : 30;
            TDateTime r;
            return TryEncodeDate(y, m, day, r) ? r : NullDate;
        }
        case 'Y': {
            TDecoded d;
            if (!Decode(value, d)) return NullDate;
            const long long year = static_cast<long long>(d.parts.Year) + n;
            if (year < 1 || year > 9999) return NullDate;
            int day = d.parts.Day;
            // 29 February 2024 plus one year gives 28 February 2025.
            if (d.parts.Month == 2 && day == 29 && !IsLeapYear(static_cast<int>(year))) day = 28;
            TDateTime r;
            return TryEncodeDate(static_cast<int>(year), d.parts.Month, day, r) ? r : NullDate;
        }
        default:
            // An unknown unit returns the value unchanged.
            return value;
    }
}

namespace {
// -n without overflow; the most negative count is out of every date range anyway.
int Negated(int n) { return n == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -n; }
}  // namespace

TDateTime YearsBefore(int n, TDateTime value) { return AddToDate(Negated(n), 'Y', value); }
TDateTime MonthsBefore(int n, TDateTime value) { return AddToDate(Negated(n), 'M', value); }
TDateTime WeeksBefore(int n, TDateTime value) { return AddToDate(Negated(n), 'W', value); }
TDateTime DaysBefore(int n, TDateTime value) { return AddToDate(Negated(n), 'D', value); }

TDateTime SubtractYMD(int years, int months, int days, TDateTime value) {
    // Applied as years, then months, then days: 31 March 2024 minus 0, 1 and 1 gives 28 February,
    // then 27 February 2024.
    return DaysBefore(days, MonthsBefore(months, YearsBefore(years, value)));
}

// Only the calendar parts count; the times of day are ignored. error is set only for an invalid
// date.
bool GetPeriod(TDateTime later, TDateTime earlier, int& years, int& months, int& days, std::string* error) {
    years = months = days = 0;
    TDecoded a, b;
    if (!Decode(earlier, a) || !Decode(later, b)) {
        if (error) *error = "Error: [Get Period ] Invalid date";
        return false;
    }
    // A later date before the earlier one is no period at all.
    if (b.dayNumber < a.dayNumber) return true;
    // A later date before the earlier one returns true with all three parts at zero.
    int y1 = a.parts.Year, m1 = a.parts.Month;
    const int d1 = a.parts.Day;
    const int y2 = b.parts.Year, m2 = b.parts.Month, d2 = b.parts.Day;
    if (d2 < d1) {
        // Borrow the month before the later date. When the earlier day does not
        // exist in that month (31 January to 1 March), the borrowed month ends
        // on its last day, so the days never go negative.
        const int borrowed = DaysInMonth(m2 - 1, y2);
        // From 15 January to 10 March 2024: February has 29 days, giving 14 + 10 = 24 days, and m1
        // becomes 2, so the period is 1 month and 24 days.
        days = std::max(borrowed - d1, 0) + d2;
        if (++m1 == 13) {
            m1 = 1;
            ++y1;
        }
    } else {
        days = d2 - d1;
    }
    // From 5 November 2023 to 7 February 2024: 2 days, y1 becomes 2024, and 2 - 11 + 12 = 3
    // months.
    if (m2 < m1) {
        ++y1;
        months = m2 - m1 + 12;
    } else {
        months = m2 - m1;
    }
    // Years never go negative.
    years = y2 >= y1 ? y2 - y1 : 0;
    return true;
}

long long TotalMinutes(TDateTime value) {
    long long day;
    int ms;
    if (!Split(value, day, ms)) return 0;
    // Seconds are dropped. For -1.25 the result is -1440 - 360 = -1800 minutes.
    const long long clock = ms / 60000;  // hours x 60 + minutes
    const bool negative = value < 0;
    return day * 1440 + (negative ? -clock : clock);
}

// ---- period ranges ----

namespace {

TDateTime DateOrNull(int y, int m, int d) {
    TDateTime r;
    return TryEncodeDate(y, m, d, r) ? r : NullDate;
}

TDateRange MonthRange(int y, int m) {
    // Months outside 1 to 12 roll into the next or previous years: month 0 is December of the year
    // before.
    while (m < 1) {
        m += 12;
        --y;
    }
    while (m > 12) {
        m -= 12;
        ++y;
    }
    return {DateOrNull(y, m, 1), DateOrNull(y, m, DaysInMonth(m, y))};
}

// Quarter q (0-based, may run past the year) of year y.
TDateRange QuarterRange(int y, int q) {
    // q = -1 becomes the fourth quarter (October to December) of the year before.
    while (q < 0) {
        q += 4;
        --y;
    }
    while (q > 3) {
        q -= 4;
        ++y;
    }
    const int first = q * 3 + 1, last = q * 3 + 3;
    return {DateOrNull(y, first, 1), DateOrNull(y, last, DaysInMonth(last, y))};
}

}  // namespace

TDateRange ThisWeek(TDateTime value) {
    const TDateTime day = DateOf(value);
    // Wednesday 6 March 2024 gives Monday 4 to Sunday 10 March, both at midnight.
    const TDateTime monday = day - (ISODayOfWeek(value) - 1);
    return {monday, monday + 6};
}

TDateRange ThisMonth(TDateTime value) { return {FirstOfMonth(value), LastOfMonth(value)}; }

TDateRange ThisQuarter(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    // May gives quarter 1 (0-based), that is April to June.
    return QuarterRange(y, (m - 1) / 3);
}

TDateRange ThisYear(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return {DateOrNull(y, 1, 1), DateOrNull(y, 12, 31)};
}

TDateRange NextMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return MonthRange(y, m + 1);
}

TDateRange NextQuarter(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    // From the fourth quarter, q = 4 rolls over to January to March of the next year.
    return QuarterRange(y, (m - 1) / 3 + 1);
}

TDateRange NextYear(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return {DateOrNull(y + 1, 1, 1), DateOrNull(y + 1, 12, 31)};
}

TDateRange LastMonth(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return MonthRange(y, m - 1);
}

TDateRange LastQuarter(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return QuarterRange(y, (m - 1) / 3 - 1);
}

TDateRange LastYear(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    return {DateOrNull(y - 1, 1, 1), DateOrNull(y - 1, 12, 31)};
}

// The end comes from AddToDate, so 29 February 2024 runs to 28 February 2025.
TDateRange NextYearFromToday(TDateTime value) { return {value, AddToDate(1, 'Y', value)}; }

TDateRange LastYearFromToday(TDateTime value) { return {AddToDate(-1, 'Y', value), value}; }

}  // namespace stratum
