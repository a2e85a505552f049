// Date and time values as the database engines hand them over: broken-down parts
// (ODBC timestamps), ISO texts (SQLite) and day numbers (everything inside the
// program). Internal to the data access layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stratum::dbdate {

struct TDateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Day number (TDateTime of functions/DateTime.h) of the parts; nullopt when the
// date or time does not exist. ToParts of a value that is no date gives day 0.
std::optional<double> FromParts(const TDateParts& parts);
TDateParts ToParts(double days);

// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz...]]" ("T" instead of the blank
// allowed), "hh:nn[:ss[.zzz]]" (a pure time, day 0), and the fixed profile's
// "dd/mm/yyyy[ hh:nn[:ss]]". Anything else: nullopt.
std::optional<double> ParseText(std::string_view text);

// "yyyy-mm-dd" when the time of day is midnight, else "yyyy-mm-dd hh:nn:ss"
// (".zzz" added when there are milliseconds). What the SQLite driver stores.
std::string ToIsoText(double days);
// The same text written into out, which has room for kIsoTextRoom characters;
// returns its length. With withTime the time is written at midnight too. Made for
// the bulk paths, which write a date for every row: no allocation, no format
// parsing.
inline constexpr size_t kIsoTextRoom = 48;
size_t WriteIsoText(double days, char* out, bool withTime = false);
// "hh:nn:ss" of the time of day.
std::string ToIsoTime(double days);

}  // namespace stratum::dbdate
