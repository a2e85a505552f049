/*
 * Checks FormatFloat, AppendFormatFloat and FormatInteger by formatting values against picture
 * strings and comparing the exact text produced. Most cases are rows of picture, value and
 * expected text that ExpectAll runs one by one. The general-form test holds the empty picture to
 * FloatToStr's output, and holds NaN and the infinities to fixed words whatever the picture. The
 * integer test runs through FormatInteger, so its digits never pass through a double.
 */
#include "functions/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "functions/FormatProfile.h"

namespace stratum {
namespace {

// One row: the picture, the value to format, and the exact text expected.
struct TCase {
    const char* picture;
    double value;
    const char* expected;
};

// Each row is an EXPECT rather than an ASSERT, so one wrong row still lets the later rows run. The
// message names the picture and value, so a failure shows which row it was.
void ExpectAll(std::initializer_list<TCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.picture, c.value), c.expected) << "picture \"" << c.picture << "\" value " << c.value;
}

// The pictures users had on the desktop, with the text the desktop gave.
TEST(NumberFormat, DesktopExamples) {
    // "#" asks for an optional digit only, so zero prints as nothing. "0" rounds half away from
    // zero, so 3.5 gives "4" and -3.5 gives "-4".
    ExpectAll({
        {"#,###,##0.00", 1234567.891, "1,234,567.89"},
        {"#,###,##0", 1234567, "1,234,567"},
        {"#,###,##0", 0, "0"},
        {"#,###,##0.00", -0.5, "-0.50"},
        {"0", 3.5, "4"},
        {"0", -3.5, "-4"},
        {"0.00", 3.14159, "3.14"},
        {"0.", 2.4, "2"},
        {"#.##", 0.5, ".5"},
        {"0.##", 1.5, "1.5"},
        {"0.##", 2, "2"},
        {"0;(0);'zero'", 5, "5"},
        {"0;(0);'zero'", -5, "(5)"},
        {"0;(0);'zero'", 0, "zero"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"", 0.1, "0.1"},
        {"000", 7, "007"},
        {"#", 0, ""},
    });
}

// Rounding works on the 15-digit decimal text, half away from zero.
TEST(NumberFormat, Rounding) {
    // 1.005 is held in binary just below 1.005, yet it gives "1.01". Its 15-digit text is
    // 1.00500000000000, and that text is what gets rounded. A negative value that rounds to zero
    // loses its sign, so -0.001 gives "0.00". Places beyond the 15 digits are filled with zeros.
    ExpectAll({
        {"0.00", 1.005, "1.01"},
        {"0.00", 2.675, "2.68"},
        {"0.00", 0.125, "0.13"},
        {"0.00", -2.675, "-2.68"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0", 0.5, "1"},
        {"0.0", 0.05, "0.1"},
        {"0.00", 9.999, "10.00"},
        {"#,##0", 999.5, "1,000"},
        {"0.00", 0.004, "0.00"},
        {"0.00", -0.001, "0.00"},
        {"0", -0.4, "0"},
        {"#", 0.3, ""},
        {"0.00", 1e-300, "0.00"},
        {"0.000", 1.0 / 3, "0.333"},
        {"0.##############", 0.1, "0.1"},
        {"0.00000000000000000000", 0.1, "0.10000000000000000000"},
    });
}

// Any "0" in the integer part forces digits from there to the point, so "0#" shows a leading zero.
// A comma before the point turns on grouping by threes wherever it stands. A comma after the point
// is ignored, and a second "." is plain text. 123456789012345678 keeps 15 significant digits and
// then zeros.
TEST(NumberFormat, DigitPlacesAndGrouping) {
    ExpectAll({
        {"0#", 5, "05"},
        {"#0", 5, "5"},
        {"0.#0", 1.5, "1.50"},
        {"0.0#", 1.5, "1.5"},
        {"0.0#", 1.25, "1.25"},
        {"0,000", 1234567, "1,234,567"},
        {"0,", 1234, "1,234"},
        {"#,##0", 999, "999"},
        {"#,##0", -1234, "-1,234"},
        {"0.0,0", 1234.5, "1234.50"},
        {".00", 12.5, "12.50"},
        {".##", 0.25, ".25"},
        {"#.##", -0.5, "-.5"},
        {"#,##0", 1e20, "100,000,000,000,000,000,000"},
        {"0", 123456789012345678.0, "123456789012346000"},
        {"0.0.0", 1.25, "1.2.5"},
    });
    // The largest double is about 1.797693134862316e308, so it has 309 integer digits. Its 15
    // significant digits round to 179769313486232, and every digit after them is "0".
    const std::string max = FormatFloat("0", std::numeric_limits<double>::max());
    EXPECT_EQ(max.size(), 309u);
    EXPECT_EQ(max.substr(0, 15), "179769313486232");
    EXPECT_EQ(max.find_first_not_of('0', 15), std::string::npos);
}

// The minus sign goes before the first digit, not before leading literal text, so "$" comes first.
// An unclosed quote runs to the end of the picture. A picture with no digit places shows only its
// literal, and for a negative value no sign appears.
TEST(NumberFormat, LiteralText) {
    ExpectAll({
        {"'$'#,##0.00", -1234.5, "$-1,234.50"},
        {"\"Total: \"0", 12, "Total: 12"},
        {"0' kg'", 3, "3 kg"},
        {"0 kg", 3, "3 kg"},
        {"[0]", -3, "[-3]"},
        {"'0.00#,'0", 7, "0.00#,7"},
        {"0'unclosed", 7, "7unclosed"},
        {"'abc'", 5, "abc"},
        {"'abc'", -5, "abc"},
        {"'a;b'0", 1, "a;b1"},
    });
}

TEST(NumberFormat, Sections) {
    ExpectAll({
        // Two sections: the negative one carries its own sign.
        {"0.00;(0.00)", 1.5, "1.50"},
        {"0.00;(0.00)", -1.5, "(1.50)"},
        {"0.00;(0.00)", 0, "0.00"},
        {"0.00;'minus '0.0", -1.25, "minus 1.3"},
        // A value that shows as zero in its section prints as zero.
        {"0;(0)", -0.3, "0"},
        {"0.00;(0)", -0.3, "0.00"},
        {"0;(0);'zero'", 0.001, "zero"},
        {"0;(0);'zero'", -0.001, "zero"},
        {"0.000;(0.000);'zero'", 0.001, "0.001"},
        {"0;(0);'zero'", -0.0, "zero"},
        // Empty sections fall back on the first, and the first then shows the sign.
        {"0.0;", -2.5, "-2.5"},
        {"0.0;;'zero'", -2.5, "-2.5"},
        {"0.0;(0.0);", 0, "0.0"},
        {"0.0;;", 0, "0.0"},
        // An empty first section is the general form.
        {";(0)", 2.5, "2.5"},
        {";(0)", -2.5, "(3)"},
        {";(0)", -0.2, "0"},
        {";", -2.5, "-2.5"},
        // Sections beyond the third are never used; ";" inside quotes splits nothing.
        {"0;(0);'zero';'more'", 0, "zero"},
        {"'x;'0;'y;'0", -4, "y;4"},
    });
}

// "E+" always shows the exponent's sign, while "E-" shows only a minus. The number of "0"s after
// the sign sets the least count of exponent digits. The number of integer digit places sets the
// mantissa's scale, so "00.0E+0" turns 1234 into "12.3E+2". Rounding can carry into the exponent:
// 9.99 becomes 10.0, which becomes "1.0E+1". Grouping commas are ignored in this form.
TEST(NumberFormat, ExponentForm) {
    ExpectAll({
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E-00", 12345, "1.23E04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"0.00E-00", 0.00012345, "1.23E-04"},
        {"0.00e+00", 12345, "1.23e+04"},
        {"0.00E+00", -12345, "-1.23E+04"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.00E+0000", 12345, "1.23E+0004"},
        {"0.0E+", 12345, "1.2E+4"},
        {"0E+0", 1e300, "1E+300"},
        {"0E+00", 5e-324, "5E-324"},
        {"0.0E+0", 9.99, "1.0E+1"},
        {"0.##E+00", 1500, "1.5E+03"},
        {"00.0E+0", 1234, "12.3E+2"},
        {".00E+00", 12345, ".12E+05"},
        {"#,##0.0E+0", 1234567, "1.2E+6"},
        {"#.##E+00", 0.0015, "1.5E-03"},
        {"#.##E+00", 0, "E+00"},
        {"0.0E+00 'units'", 1234, "1.2E+03 units"},
        {"0E+00000", 12345, "1E+00040"},
        {"0E+0;(0E+0)", -500, "(5E+2)"},
        // An "E" before any digit place is plain text.
        {"E+0", 3, "E+3"},
    });
}

// NaN, the infinities and the empty picture give FloatToStr's general form.
TEST(NumberFormat, GeneralForm) {
    // These values cover zero and negative zero, thirds, the edges of 15-digit precision, small
    // and huge magnitudes, the least subnormal, the largest double, NaN and both infinities.
    const double values[] = {0,
                             -0.0,
                             1,
                             -2.25,
                             0.1,
                             1234.5,
                             1.0 / 3,
                             2.0 / 3,
                             123456789012345.0,
                             1e15,
                             1e20,
                             1.5e-7,
                             0.0001,
                             0.00001,
                             -1.25e30,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) EXPECT_EQ(FormatFloat("", v), FloatToStr(v)) << v;
    // Even a picture that is only literal text, such as 'x', still yields these words for NaN and
    // the infinities.
    for (const char* picture : {"0.00", "#,##0", "0;(0);'zero'", "0.00E+00", "'x'"}) {
        EXPECT_EQ(FormatFloat(picture, std::nan("")), "NAN") << picture;
        EXPECT_EQ(FormatFloat(picture, std::numeric_limits<double>::infinity()), "INF") << picture;
        EXPECT_EQ(FormatFloat(picture, -std::numeric_limits<double>::infinity()), "-INF") << picture;
    }
}

// AppendFormatFloat adds to the end of the string and keeps the text already in it. An empty
// picture appends the general form.
TEST(NumberFormat, AppendKeepsWhatIsThere) {
    std::string row = "id=7";
    for (double v : {1.5, -2.0, 0.0}) {
        row += ',';
        AppendFormatFloat(row, "0.00;(0.00);'-'", v);
    }
    row += ',';
    AppendFormatFloat(row, "", 0.25);
    EXPECT_EQ(row, "id=7,1.50,(2.00),-,0.25");
}

// INT64_MIN is included because its magnitude has no positive int64 counterpart. The output must
// still show every digit.
TEST(NumberFormat, IntegersKeepEveryDigit) {
    struct Case {
        const char* picture;
        std::int64_t value;
        const char* expected;
    } cases[] = {
        {"#,###,##0", 1234567, "1,234,567"},
        {"#,###,##0", 1234567890123456789LL, "1,234,567,890,123,456,789"},
        {"#,###,##0", 9876543210987654LL, "9,876,543,210,987,654"},
        {"0", 9007199254740993LL, "9007199254740993"},  // 2^53 + 1: no double holds it
        {"#,##0.00", -9223372036854775807LL - 1, "-9,223,372,036,854,775,808.00"},
        {"#,###,##0", 0, "0"},
        {"0;(0);'zero'", -12, "(12)"},
        {"0;(0);'zero'", 0, "zero"},
        {"", 12345678901234567LL, "12345678901234567"},
        {"000", 7, "007"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatInteger(c.picture, c.value), c.expected) << c.picture << " " << c.value;
}

}  // namespace
}  // namespace stratum
