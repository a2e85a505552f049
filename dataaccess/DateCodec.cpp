/*
 * Converts between the ways database engines carry dates and times (text and broken-down parts)
 * and the program's day numbers. Digits and ParseTime are the scanners: ParseText trims the input,
 * picks one of three shapes by where its separators sit, and hands the parts to FromParts, which
 * gives nullopt for dates or times that do not exist. WriteIsoText goes the other way into a
 * caller's buffer without allocating. ToIsoText and ToIsoTime wrap the reverse direction for
 * callers that want a std::string.
 */
#include "dataaccess/DateCodec.h"

#include <cstdio>
#include <cstring>

#include "functions/DateTime.h"

namespace stratum::dbdate {

namespace {

// Reads exactly n digits at pos.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
    // The bounds check comes before any read; on failure out is left unchanged.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Every byte up to and including the blank counts as space, so tabs and line breaks are trimmed
// too.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// "hh:nn[:ss[.fff...]]" starting at pos and running to the end (a trailing zone
// such as "+00" or "Z" is ignored: engines that add one mean the same moment in
// their own zone, and the program has no zones).
bool ParseTime(std::string_view s, size_t pos, TDateParts& p) {
    // Demands exactly "hh:nn"; the size test also rejects a text that ends right after the hour
    // digits.
    if (!Digits(s, pos, 2, p.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
        !Digits(s, pos + 3, 2, p.minute))
        return false;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
        if (!Digits(s, pos + 1, 2, p.second)) return false;
        pos += 3;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            int ms = 0, n = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Only the first three fraction digits count and the rest are skipped: ".12345"
                // gives 123, and ".5" becomes 500 after the padding loop below.
                if (n < 3) ms = ms * 10 + (s[pos] - '0');
                ++n;
                ++pos;
            }
            if (n == 0) return false;
            while (n < 3) { ms *= 10; ++n; }
            p.millisecond = ms;
        }
    }
    // After the time only '+', '-' or 'Z' may follow; what comes after that sign is not checked.
    if (pos < s.size() && s[pos] != '+' && s[pos] != '-' && s[pos] != 'Z') return false;
    return true;
}

}  // namespace

std::optional<double> FromParts(const TDateParts& p) {
    TDateTime value;
    if (!TryEncodeDateTime({p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}, value))
        return std::nullopt;
    return value;
}

TDateParts ToParts(double value) {
    TDateTimeParts d;
    TDateParts p;
    // When decoding fails, the default parts (1899-12-30 at midnight, day 0) are returned.
    if (!TryDecodeDateTime(value, d)) return p;
    return {d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MSec};
}

std::optional<double> ParseText(std::string_view text) {
    const std::string_view s = Trim(text);
    TDateParts p;
    // The shape is chosen by separator positions: "2024-03-05" has '-' at 4 and 7, and
    // "05/03/2024" has '/' at 2 and 5.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!Digits(s, 0, 4, p.year) || !Digits(s, 5, 2, p.month) || !Digits(s, 8, 2, p.day))
            return std::nullopt;
        if (s.size() > 10) {
            if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
            if (!ParseTime(s, 11, p)) return std::nullopt;
        }
        return FromParts(p);
    }
    if (s.size() >= 10 && s[2] == '/' && s[5] == '/') {
        if (!Digits(s, 0, 2, p.day) || !Digits(s, 3, 2, p.month) || !Digits(s, 6, 4, p.year))
            return std::nullopt;
        if (s.size() > 10) {
            // Unlike the ISO form, this form accepts only a blank before the time, not 'T'.
            if (s[10] != ' ' || !ParseTime(s, 11, p)) return std::nullopt;
        }
        return FromParts(p);
    }
    if (s.size() >= 5 && s[2] == ':') {
        if (!ParseTime(s, 0, p)) return std::nullopt;
        TDateTime time;
        // A bare time is encoded without a date, so its value is the fraction of a day alone.
        if (!TryEncodeTime(p.hour, p.minute, p.second, p.millisecond, time)) return std::nullopt;
        return time;
    }
    return std::nullopt;
}

size_t WriteIsoText(double days, char* out, bool withTime) {
    const TDateParts p = ToParts(days);
    // Any time part that is not zero forces the time: noon gives "yyyy-mm-dd 12:00:00", 19
    // characters.
    const bool time = withTime || p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0;
    // The fixed template below only holds four year digits, so years outside 0..9999 go through
    // snprintf instead.
    if (p.year < 0 || p.year > 9999) {
        // Outside four digits (the engines refuse such dates; the text says what was given).
        int len = 0;
        if (!time)
            len = std::snprintf(out, kIsoTextRoom, "%04d-%02d-%02d", p.year, p.month, p.day);
        else if (p.millisecond == 0)
            len = std::snprintf(out, kIsoTextRoom, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                                p.minute, p.second);
        else
            len = std::snprintf(out, kIsoTextRoom, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                                p.hour, p.minute, p.second, p.millisecond);
        return len > 0 ? static_cast<size_t>(len) : 0;
    }
    auto digits = [](char* at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    };
    // The template is laid down first and then overwritten field by field; the returned length
    // cuts off its unused tail, and no terminating NUL is written.
    std::memcpy(out, "0000-00-00 00:00:00.000", 23);
    digits(out, p.year, 4);
    digits(out + 5, p.month, 2);
    digits(out + 8, p.day, 2);
    if (!time) return 10;
    digits(out + 11, p.hour, 2);
    digits(out + 14, p.minute, 2);
    digits(out + 17, p.second, 2);
    if (p.millisecond == 0) return 19;
    digits(out + 20, p.millisecond, 3);
    return 23;
}

std::string ToIsoText(double days) {
    char buf[kIsoTextRoom];
    // The length returned, not a NUL, bounds the text taken from buf.
    return std::string(buf, WriteIsoText(days, buf));
}

std::string ToIsoTime(double days) {
    const TDateParts p = ToParts(days);
    char buf[16];
    // Milliseconds are dropped.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return buf;
}

}  // namespace stratum::dbdate
