// Numeric format pictures, as the suite's Windows desktop tools applied them to
// floating values (the FormatFloat picture language). Queries and stored
// outputs carry these pictures, so the text they give has to be the text users
// saw on the desktop. Numbers always come out in the runner's format profile
// (functions/FormatProfile.h), never the process locale.
//
// The picture language:
//   0      digit place: always a digit. Integer places from the first "0" on and
//          fraction places up to the last "0" are always filled.
//   #      digit place: a digit only when it is significant.
//   .      the first one is the decimal point. It is printed only when at least
//          one fraction digit is, so "0." of 2.4 gives "2". Any later "." is
//          literal text between fraction places.
//   ,      before the decimal point it turns on thousands grouping (a separator
//          every three integer digits); it is never printed itself.
//   E+ E- e+ e-
//          after at least one digit place: exponent form. Up to four "0" after
//          the sign give the least number of exponent digits (at least one is
//          printed). "+" prints the exponent's sign always, "-" only when it is
//          negative. The mantissa gets one integer digit per integer "0"
//          place, at least one when there is any integer place ("00.0E+0" of
//          1234 gives "12.3E+2", "#,##0.0E+0" of 1234567 "1.2E+6", ".00E+00"
//          of 12345 ".12E+05"); grouping does not apply to it. Whatever
//          follows the exponent is literal text.
//   '...' "..."
//          text copied as it stands (an unclosed quote runs to the section end).
//   other  characters copied as they stand.
//
// Sections, separated by ";" outside quotes:
//   one    for every value; a negative value gets "-" just before the number's
//          first character (after any leading literal text).
//   two    positive-and-zero ; negative. The negative section prints the
//          absolute value with no automatic sign: its own text shows the sign.
//   three  positive ; negative ; zero.
// An empty section means the first one; a negative value printed with the first
// section (because its own section is missing or empty) still gets its "-".
//
// Rounding is half away from zero on the value's 15-significant-digit decimal
// text (the digits FloatToStr shows), not on the raw binary: 2.675 with "0.00"
// gives "2.68", as a user reading "2.675" expects. A value that rounds to zero
// in the section its sign picks counts as zero: it prints with the zero section
// (or the first one) and never with a minus sign, so -0.001 with "0.00" gives
// "0.00" and 0.001 with "0;(0);'zero'" gives "zero" rather than a "(0)" or "0"
// that would disagree with how exact zero shows.
//
// Values with more integer digits than the picture has places print all of
// them (15 significant, then zeros). A section without any digit place prints
// its text alone. NaN and the infinities, an empty picture and an empty first
// section give the general form of FloatToStr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stratum {

// value formatted with picture; an empty picture gives the general form (FloatToStr of FormatProfile.h).
std::string FormatFloat(std::string_view picture, double value);
// Appends to out, for row paths that build one line per row without a new allocation per value:
// nothing is allocated besides the growth of out.
void AppendFormatFloat(std::string& out, std::string_view picture, double value);

// An integer with the same pictures, every digit exact (a float keeps only 15
// significant digits, which would round a 64-bit identifier); an empty picture
// gives the plain decimal digits.
std::string FormatInteger(std::string_view picture, std::int64_t value);
void AppendFormatInteger(std::string& out, std::string_view picture, std::int64_t value);

}  // namespace stratum
