// Query parameters: type texts, portable values, the SQL and display
// renderings of every type, the named periods on fixed days, the Parameter
// element of the query file, and the parameter list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "query/QueryParameter.h"
#include "query/QueryXml.h"
#include "tests/query/QueryTestSupport.h"

namespace stratum {
namespace {

using T = TQueryParamType;

// Builds a parameter named P. The type is set first because portable texts are parsed by type, so
// Make itself throws for a text the type cannot take, as the ConversionFailures cases show. Value2
// is always set, even for types that drop it; comparator and field2 come last.
std::unique_ptr<TQueryParameter> Make(T type, std::string_view v1, std::string_view v2 = "",
                                      std::string_view comparator = "", std::string_view field2 = "") {
    auto p = std::make_unique<TQueryParameter>();
    p->SetParamName("P");
    p->SetParamType(type);
    p->SetValue1FromPortable(v1);
    p->SetValue2FromPortable(v2);
    p->SetComparator(comparator);
    p->SetField2(field2);
    return p;
}

// Returns the message of an EStratumError thrown by f, or "(no error)" if f returns normally. Any
// other exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EStratumError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- types ---------------------------------------------------------------------

TEST(QueryParamType, TextsKindsListsAndBaseTypes) {
    // Each row gives an enum value by number, the text ParamTypeText writes, another text that
    // must read back to it, the kinds of value 1 and 2, whether it is a list type, and the number
    // of its base type.
    struct Case {
        int ordinal;
        const char* written;
        const char* read;
        char kind1, kind2;
        bool list;
        int base;
    };
    // Type texts are read without regard to case, and 0 and 15 write no text. Period and Date
    // share the Date base type, and likewise each integer and string date family. List types take
    // their items' base type. 22 is written "Text Range" but also reads from "string range".
    // Integer Pair has a text value 1 and an integer value 2.
    const Case cases[] = {
        {0, "", "whatever", 'S', 'S', false, 0},
        {1, "Text", "TEXT", 'S', 'S', false, 1},
        {2, "Integer", "integer", 'I', 'I', false, 2},
        {3, "Float", "fLoat", 'F', 'F', false, 3},
        {4, "Period", "period", 'D', 'D', false, 5},
        {5, "Date", "date", 'D', 'D', false, 5},
        {6, "Integer Range", "integer range", 'I', 'I', false, 2},
        {7, "Float Range", "FLOAT RANGE", 'F', 'F', false, 3},
        {8, "Number List", "number list", 'S', 'S', true, 2},
        {9, "Date List", "date list", 'S', 'S', true, 5},
        {10, "Text List", "text list", 'S', 'S', true, 1},
        {11, "SQL Statement", "sql statement", 'S', 'S', false, 0},
        {12, "Preset", "preset", 'S', 'S', false, 0},
        {13, "Integer Pair", "integer pair", 'S', 'I', false, 13},
        {14, "Text Pair", "text pair", 'S', 'S', false, 14},
        {15, "", "", 'S', 'S', false, 15},
        {16, "Integer Period", "integer period", 'D', 'D', false, 17},
        {17, "Integer Date", "integer date", 'D', 'D', false, 17},
        {18, "Integer Date List", "integer date list", 'S', 'S', true, 17},
        {19, "String Period", "string period", 'D', 'D', false, 20},
        {20, "String Date", "string date", 'D', 'D', false, 20},
        {21, "String Date List", "string date list", 'S', 'S', true, 20},
        {22, "Text Range", "string range", 'S', 'S', false, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        // Ordinals map straight onto the enum values.
        const auto t = static_cast<T>(c.ordinal);
        EXPECT_EQ(ParamTypeText(t), c.written);
        // Row 15 is skipped because its read text is empty, and an empty text reads as None. Row 0
        // expects any unknown text to read as None.
        if (c.ordinal != 15) {
            EXPECT_EQ(ParamTypeFromText(c.read), c.ordinal == 0 ? T::None : t);
        }
        // Only rows with a written text are parsed back from it.
        if (*c.written) {
            EXPECT_EQ(ParamTypeFromText(c.written), t);
        }
        // Kinds are compared as chars, so each kind's value equals the code of its letter in the
        // row: S, I, F or D.
        EXPECT_EQ(static_cast<char>(Value1Kind(t)), c.kind1);
        EXPECT_EQ(static_cast<char>(Value2Kind(t)), c.kind2);
        EXPECT_EQ(IsListType(t), c.list);
        EXPECT_EQ(BaseType(t), static_cast<T>(c.base));
    }
    // Beyond the table, "text range" reads as TextRange too and an empty text is None. A trailing
    // space is not trimmed, so "Text " is None as well.
    EXPECT_EQ(ParamTypeFromText("text range"), T::TextRange);
    EXPECT_EQ(ParamTypeFromText(""), T::None);
    EXPECT_EQ(ParamTypeFromText("Text "), T::None);
}

// ---- portable values --------------------------------------------------------------

TEST(QueryParameter, PortableValuesRoundTripThroughTheirTypes) {
    // in1 and in2 are set as portable texts; out1 and out2 are what PortableValue1 and
    // PortableValue2 give back.
    struct Case {
        T type;
        const char* in1;
        const char* in2;
        const char* out1;
        const char* out2;
    };
    // Dates are eight digits, year then month then day. A day that does not exist, or any other
    // form, leaves the value null, which reads back empty. A Float drops trailing zeros. A Number
    // List is sorted as texts, so 10 comes before 2. A Text List is sorted by character code,
    // upper case first, with duplicates removed. An SQL Statement gets CRLF line ends, including
    // one after the last line. A Text ignores its second value.
    const Case cases[] = {
        {T::Text, "Smith", "ignored", "Smith", ""},
        {T::Integer, "65", "", "65", ""},
        {T::Float, "2.50", "", "2.5", ""},
        {T::Period, "20240101", "20241231", "20240101", "20241231"},
        {T::Date, "20240000", "", "20240101", ""},   // "00" month and day read as 1 January
        {T::Date, "20240230", "", "", ""},           // no such day: null
        {T::Date, "2024-03-05", "", "", ""},         // not eight digits: null
        {T::IntegerDate, "20240305", "", "20240305", ""},
        {T::StringPeriod, "20240301", "20240331", "20240301", "20240331"},
        {T::IntegerRange, "1", "5", "1", "5"},
        {T::FloatRange, "1.5", "2", "1.5", "2"},
        {T::NumberList, "2|10|1", "", "1|10|2", ""},  // sorted as texts
        {T::TextList, "b|a|b|B", "", "B|a|b", ""},    // case counts, duplicates go
        {T::SQLStatement, "select 1\nfrom x", "", "select 1\r\nfrom x\r\n", ""},
        {T::Preset, "This week", "", "This week", ""},
        {T::IntegerPair, "3", "4", "3", "4"},
        {T::TextPair, "a", "b", "a", "b"},
        {T::TextRange, "A", "M", "A", "M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ParamTypeText(c.type) + " " + c.in1);
        auto p = Make(c.type, c.in1, c.in2);
        EXPECT_EQ(p->PortableValue1(), c.out1);
        EXPECT_EQ(p->PortableValue2(), c.out2);
    }
    // PortableRange joins the two values with " - " for a range type and gives value 1 alone
    // otherwise.
    EXPECT_EQ(Make(T::IntegerRange, "1", "5")->PortableRange(), "1 - 5");
    EXPECT_EQ(Make(T::Integer, "7")->PortableRange(), "7");
    auto d = Make(T::Date, "20240000");
    // The held value is a TParamDate whose Value is the encoded date that the "00" month and day
    // resolve to.
    EXPECT_EQ(std::get<TParamDate>(d->Value1()).Value, EncodeDate(2024, 1, 1));
    // An empty portable text leaves Value1 holding no value at all.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Make(T::Text, "")->Value1()));
}

// There are two forms of message. A portable text the type cannot parse fails when it is set,
// naming P. A text set directly fails only when the value is used, naming P, which value it is and
// the kind expected.
TEST(QueryParameter, ConversionFailuresNameTheParameter) {
    struct Case {
        const char* what;
        std::function<void()> f;
        const char* message;
    };
    // Makes an empty parameter of the type, then puts the raw text into value 1 or 2 with
    // SetValue1 or SetValue2, past the portable parsing, so the fault appears only when the value
    // is rendered.
    auto textValue = [](T type, std::string text, int which) {
        auto p = Make(type, "");
        if (which == 1) p->SetValue1(text);
        else p->SetValue2(text);
        return p;
    };
    // Shown and portable calls report a bad date as "Date", while SQLValue on a null date says
    // "date time". List items are checked one by one, including an empty item between two bars,
    // and both pair values must be integers when rendered, so texts that carry SQL are refused
    // there.
    const Case cases[] = {
        {"integer portable", [] { Make(T::Integer, "abc"); }, "Error parsing P from portable value"},
        {"range portable 2", [] { Make(T::IntegerRange, "1", "2x"); }, "Error parsing P from portable value"},
        {"float portable", [] { Make(T::Float, "1,5"); }, "Error parsing P from portable value"},
        {"integer shown", [&] { textValue(T::Integer, "x", 1)->ShownValue1(); }, "P Value 1 does not contain valid integer"},
        {"float shown", [&] { textValue(T::Float, "x", 1)->PortableValue1(); }, "P Value 1 does not contain valid float"},
        {"date shown", [&] { textValue(T::Date, "x", 1)->DisplayText(); }, "P Value 1 does not contain valid Date"},
        {"date portable", [&] { textValue(T::Date, "x", 1)->PortableValue1(); }, "P Value 1 does not contain valid Date"},
        {"period portable 2", [&] { textValue(T::Period, "31/02/2024", 2)->PortableValue2(); }, "P Value 2 does not contain valid Date"},
        {"range value 2", [&] { textValue(T::IntegerRange, "x", 2)->SQLValue(false, 0); }, "P Value 2 does not contain valid integer"},
        {"date null", [] { Make(T::Date, "")->SQLValue(false, 0); }, "P Value 1 does not contain valid date time"},
        {"period end null", [] { Make(T::Period, "20240101", "")->SQLValue(false, 0); }, "P Value 2 does not contain valid date time"},
        {"date list item", [] { Make(T::DateList, "31/02/2024")->SQLValue(false, 0); }, "P Value 1 does not contain valid date time"},
        {"number list item", [] { Make(T::NumberList, "1|1);DROP TABLE X")->SQLValue(false, 0); }, "P Value 1 does not contain valid number"},
        {"number list blank", [] { Make(T::NumberList, "1||2")->SQLValue(false, 0); }, "P Value 1 does not contain valid number"},
        {"pair value 1", [] { Make(T::IntegerPair, "1 OR 1=1", "2", "", "x")->SQLValue(false, 0); }, "P Value 1 does not contain valid integer"},
        {"pair value 2", [] { Make(T::IntegerPair, "1", "2)--", "", "x")->SQLValue(false, 0); }, "P Value 2 does not contain valid integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(c.f), c.message);
    }
}

// ---- SQL ----------------------------------------------------------------------------

TEST(QueryParameter, SQLValueOfEveryType) {
    // withComparator puts the comparator and a space first. maxLength limits a text, with 0
    // meaning no limit. dateType chooses how date literals are written.
    struct Case {
        T type;
        const char* v1;
        const char* v2;
        const char* comparator;
        const char* field2;
        bool withComparator;
        int maxLength;
        int dateType;
        const char* expected;
    };
    // Texts are trimmed and their quotes doubled before the cut, and the cut counts characters,
    // not bytes. With maxLength 5, "O'Brien " becomes O''Brien and then O''Br. With 2 the cut
    // would split a doubled quote, so the quote is dropped and only O is left. A blank text gives
    // NULL. Date literals follow dateType; the rows show day first, month first, eight digits and
    // dotted forms.
    const Case cases[] = {
        {T::Text, "O'Brien ", "", "=", "", false, 0, 4, "'O''Brien'"},
        {T::Text, "O'Brien ", "", "=", "", false, 5, 4, "'O''Br'"},
        {T::Text, "O'Brien ", "", "=", "", false, 2, 4, "'O'"},  // a doubled quote is never split
        {T::Text, "O'Brien ", "", "=", "", true, 0, 4, "= 'O''Brien'"},
        {T::Text, "", "", "=", "", true, 0, 4, "= NULL"},
        {T::Text, "   ", "", "", "", false, 0, 4, "NULL"},
        {T::Text, "Zo\xC3\xAB", "", "", "", false, 3, 4, "'Zo\xC3\xAB'"},  // characters, not bytes
        {T::Text, "Zo\xC3\xAB", "", "", "", false, 2, 4, "'Zo'"},
        {T::Integer, "65", "", ">=", "", true, 0, 4, ">= 65"},
        {T::Float, "2.50", "", "", "", false, 0, 4, "2.5"},
        {T::IntegerRange, "1", "5", "BETWEEN", "", true, 0, 4, "BETWEEN 1 AND 5"},
        {T::FloatRange, "1.5", "2", "", "", false, 0, 4, "1.5 AND 2"},
        {T::Date, "20240305", "", "", "", false, 0, 4, "'05/03/2024'"},
        {T::Date, "20240305", "", "", "", false, 0, 1, "'03/05/2024'"},
        {T::Date, "20240305", "", "", "", false, 0, 2, "'20240305'"},
        {T::Date, "20240305", "", "", "", false, 0, 5, "'05.03.2024'"},
        {T::Date, "20240000", "", "=", "", true, 0, 4, "= '01/01/2024'"},
        {T::IntegerDate, "20240305", "", "", "", false, 0, 4, "20240305"},
        {T::StringDate, "20240305", "", "", "", false, 0, 4, "'20240305'"},
        {T::StringDate, "20240305", "", "", "", false, 0, 1, "'20240305'"},  // fixed form whatever the host
        {T::Period, "20240101", "20241231", "BETWEEN", "", true, 0, 4, "BETWEEN '01/01/2024' AND '31/12/2024'"},
        {T::IntegerPeriod, "20240101", "20241231", "", "", false, 0, 4, "20240101 AND 20241231"},
        {T::StringPeriod, "20240101", "20241231", "", "", false, 0, 4, "'20240101' AND '20241231'"},
        {T::NumberList, "1|2", "", "IN", "", false, 0, 4, "( 1, 2)"},
        {T::NumberList, "1|2", "", "IN", "", true, 0, 4, "IN ( 1, 2)"},
        {T::NumberList, "", "", "IN", "", false, 0, 4, "()"},
        {T::NumberList, "-1.5", "", "", "", false, 0, 4, "( -1.5)"},
        {T::DateList, "05/03/2024|01/02/2024", "", "", "", false, 0, 4, "('01/02/2024','05/03/2024')"},
        {T::DateList, "05/03/2024", "", "", "", false, 0, 2, "('20240305')"},
        {T::IntegerDateList, "05/03/2024|01/02/2024", "", "", "", false, 0, 4, "(20240201,20240305)"},
        {T::StringDateList, "05/03/2024|01/02/2024", "", "", "", false, 0, 4, "('20240201','20240305')"},
        {T::TextList, "b|O'Neil|A", "", "IN", "", false, 0, 4, "( 'A', 'O''Neil', 'b')"},
        {T::TextList, "b|O'Neil|Abcd", "", "IN", "", false, 3, 4, "( 'Abc', 'O''', 'b')"},
        {T::SQLStatement, "select 1\r\nfrom x", "", "=", "", true, 0, 4, "= (select 1\r\nfrom x\r\n)"},
        {T::Preset, "This year", "", "BETWEEN", "", true, 0, 4, "BETWEEN '01/01/2024' AND '31/12/2024'"},
        {T::IntegerPair, "3", "4", "=", "b.x", true, 0, 4, "= 3 AND b.x = 4"},
        {T::TextPair, "a'b", "c", "=", "t.y", false, 0, 4, "'a''b' AND t.y = 'c'"},
        {T::TextRange, " A ", "B ", "BETWEEN", "", true, 0, 4, "BETWEEN 'A' AND 'B'"},
        {T::None, "x", "", "=", "", false, 0, 4, ""},
        {T::SystemFunction, "x", "", "", "", false, 0, 4, ""},
    };
    // Number lists put a space before each item, and an empty one gives "()". Text and date lists
    // are sorted. Pair types render value 1, AND, field2, the comparator, then value 2. Text
    // ranges are trimmed, and None and SystemFunction give an empty text.
    for (const Case& c : cases) {
        SCOPED_TRACE(ParamTypeText(c.type) + " [" + c.v1 + "] max " + std::to_string(c.maxLength) + " type " +
                     std::to_string(c.dateType));
        auto p = Make(c.type, c.v1, c.v2, c.comparator, c.field2);
        // A fixed clock makes the Preset row's period the same on whatever day the test runs.
        p->SetClock([] { return EncodeDate(2024, 5, 15); });
        EXPECT_EQ(p->SQLValue(c.withComparator, c.maxLength, c.dateType), c.expected);
    }
}

// With an IN comparator an SQL Statement parameter hands itself to the evaluator, whose List holds
// the statement's lines, and wraps the returned text in brackets. The second SQLValue call reuses
// that result, so the evaluator runs once.
TEST(QueryParameter, SQLStatementWithInRendersItsEvaluatedValuesOnce) {
    auto p = Make(T::SQLStatement, "select code from codes", "", "in");
    int runs = 0;
    p->SetEvaluator([&runs](const TQueryParameter& q) {
        ++runs;
        EXPECT_EQ(q.List(), std::vector<std::string>{"select code from codes"});
        return std::string("'A1', 'B2'");
    });
    EXPECT_EQ(p->SQLValue(false, 0), "('A1', 'B2')");
    EXPECT_EQ(p->SQLValue(true, 0), "in ('A1', 'B2')");
    // Two renderings, one evaluation.
    EXPECT_EQ(runs, 1);
    // Without a way to run it the failure says so and carries the SQL.
    auto q = Make(T::SQLStatement, "select 1", "", "IN");
    // Without an evaluator the error carries the SQL with its CRLF and says no host database can
    // run it.
    EXPECT_EQ(ErrorOf([&] { q->SQLValue(false, 0); }),
              "Error running SQL Help Item SQL :\r\nselect 1\r\n\r\nNo host database is available to run it");
}

// DisplayText puts the comparator before the value for single and list types, and shows an Integer
// Date as a quoted day-first date rather than a number. It leaves out the comparator for a Preset,
// writes Period dates without quotes, and gives an empty text for pairs, text ranges and None.
TEST(QueryParameter, DisplayTextOfEveryType) {
    struct Case {
        T type;
        const char* v1;
        const char* v2;
        const char* comparator;
        const char* expected;
    };
    const Case cases[] = {
        {T::Text, " O'Brien ", "", "=", "= 'O''Brien'"},
        {T::Date, "20240305", "", "=", "= '05/03/2024'"},
        {T::IntegerDate, "20240305", "", ">", "> '05/03/2024'"},
        {T::Integer, "65", "", ">=", ">= 65"},
        {T::Float, "1.25", "", "<", "< 1.25"},
        {T::NumberList, "1|2", "", "IN", "IN ( 1, 2)"},
        {T::TextList, "b|a", "", "IN", "IN ( 'a', 'b')"},
        {T::DateList, "05/03/2024", "", "IN", "IN ( '05/03/2024')"},
        {T::SQLStatement, "select 1", "", "=", "= (select 1\r\n)"},
        {T::Preset, "This month", "", "BETWEEN", "'01/05/2024' AND '31/05/2024'"},
        {T::Period, "20240101", "20241231", "BETWEEN", "BETWEEN 01/01/2024 AND 31/12/2024"},
        {T::IntegerRange, "1", "9", "BETWEEN", "BETWEEN 1 AND 9"},
        {T::IntegerPair, "1", "2", "=", ""},
        {T::TextPair, "a", "b", "=", ""},
        {T::TextRange, "a", "b", "BETWEEN", ""},
        {T::None, "a", "", "=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ParamTypeText(c.type));
        auto p = Make(c.type, c.v1, c.v2, c.comparator);
        // The clock carries a time of day, yet This month still gives whole dates.
        p->SetClock([] { return EncodeDate(2024, 5, 15) + 0.75; });
        EXPECT_EQ(p->DisplayText(), c.expected);
    }
}

// ---- periods ---------------------------------------------------------------------------

TEST(QueryParameter, PresetPeriodsOnFixedDays) {
    // Each row fixes today and expects the period as SQL, as DisplayText and as
    // DisplayDescription. For a Preset the SQL and the displayed text are the same, with the
    // comparator left out.
    struct Case {
        const char* name;
        int y, m, d;  // today
        const char* sql;
        const char* description;
    };
    // Weeks run Monday to Sunday, so a Sunday and the Monday before it give the same week.
    // Quarters are calendar quarters, and Last quarter in the first quarter reaches back into the
    // previous year. Month ends follow the calendar, a leap February included. The "(from today)"
    // periods run one year back or forward to the same day. Names match without regard to case,
    // and an unknown name gives today alone.
    const Case cases[] = {
        {"This quarter", 2024, 5, 15, "'01/04/2024' AND '30/06/2024'", "between 01/04/2024 and 30/06/2024"},
        {"Next month", 2024, 1, 31, "'01/02/2024' AND '29/02/2024'", "between 01/02/2024 and 29/02/2024"},
        {"This week", 2024, 6, 16, "'10/06/2024' AND '16/06/2024'", "between 10/06/2024 and 16/06/2024"},  // a Sunday
        {"This week", 2024, 6, 10, "'10/06/2024' AND '16/06/2024'", "between 10/06/2024 and 16/06/2024"},  // a Monday
        {"Last quarter", 2024, 2, 15, "'01/10/2023' AND '31/12/2023'", "between 01/10/2023 and 31/12/2023"},
        {"Last quarter", 2024, 8, 1, "'01/04/2024' AND '30/06/2024'", "between 01/04/2024 and 30/06/2024"},
        {"Next quarter", 2024, 11, 15, "'01/01/2025' AND '31/03/2025'", "between 01/01/2025 and 31/03/2025"},
        {"This month", 2024, 2, 10, "'01/02/2024' AND '29/02/2024'", "between 01/02/2024 and 29/02/2024"},
        {"This year", 2024, 7, 1, "'01/01/2024' AND '31/12/2024'", "between 01/01/2024 and 31/12/2024"},
        {"Last week", 2024, 6, 10, "'03/06/2024' AND '09/06/2024'", "between 03/06/2024 and 09/06/2024"},
        {"Last week", 2024, 6, 16, "'03/06/2024' AND '09/06/2024'", "between 03/06/2024 and 09/06/2024"},
        {"Next week", 2024, 6, 16, "'17/06/2024' AND '23/06/2024'", "between 17/06/2024 and 23/06/2024"},
        {"Last month", 2024, 3, 31, "'01/02/2024' AND '29/02/2024'", "between 01/02/2024 and 29/02/2024"},
        {"Last year", 2024, 3, 31, "'01/01/2023' AND '31/12/2023'", "between 01/01/2023 and 31/12/2023"},
        {"Next year", 2024, 3, 31, "'01/01/2025' AND '31/12/2025'", "between 01/01/2025 and 31/12/2025"},
        {"Last year (from today)", 2024, 5, 15, "'15/05/2023' AND '15/05/2024'", "between 15/05/2023 and 15/05/2024"},
        {"Next year (from today)", 2024, 5, 15, "'15/05/2024' AND '15/05/2025'", "between 15/05/2024 and 15/05/2025"},
        {"today", 2024, 5, 15, "'15/05/2024'", "15/05/2024"},
        {"YESTERDAY", 2024, 3, 1, "'29/02/2024'", "29/02/2024"},
        {"Tomorrow", 2024, 12, 31, "'01/01/2025'", "01/01/2025"},
        {"No such period", 2024, 5, 15, "'15/05/2024'", "15/05/2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.d) + "/" + std::to_string(c.m));
        auto p = Make(T::Preset, c.name, "", "BETWEEN");
        // The added fraction is a time of day on the same date.
        const TDateTime today = EncodeDate(c.y, c.m, c.d) + 0.4;  // the time of day plays no part
        p->SetClock([today] { return today; });
        EXPECT_EQ(p->SQLValue(false, 0), c.sql);
        EXPECT_EQ(p->DisplayText(), c.sql);
        EXPECT_EQ(p->DisplayDescription(), c.description);
    }
    // The host's date form reaches the period literals too.
    auto p = Make(T::Preset, "This quarter");
    p->SetClock([] { return EncodeDate(2024, 5, 15); });
    EXPECT_EQ(p->SQLValue(false, 0, 2), "'20240401' AND '20240630'");
    // Every named period reads back from its own text.
    for (int i = 0; i <= static_cast<int>(TParamPeriod::NextYearFromToday); ++i)
        EXPECT_EQ(ParamPeriodFromText(ParamPeriodText(static_cast<TParamPeriod>(i))), static_cast<TParamPeriod>(i));
}

// ---- names, placeholders, change events -------------------------------------------------

TEST(QueryParameter, PlaceholdersAndDescriptions) {
    // Placeholder wraps the name in $V and $, and ValuePlaceholder adds _VALUE before the closing
    // $. A Description that has been set is what DisplayDescription returns.
    auto p = Make(T::Period, "20240101", "20241231");
    p->SetParamName("Period");
    p->SetDescription("the year");
    EXPECT_EQ(p->Placeholder(), "$VPeriod$");
    EXPECT_EQ(p->ValuePlaceholder(), "$VPeriod_VALUE$");
    EXPECT_EQ(p->DisplayDescription(), "the year");
}

// A setter fires the change event only when its text actually changes; the running count shows
// which calls fired.
TEST(QueryParameter, ChangesFireOnlyWhenTheTextChanges) {
    TQueryParameter p;
    int fired = 0;
    p.SetOnChange([&fired] { ++fired; });
    p.SetParamName("A");
    // Setting the same name again does not fire.
    p.SetParamName("A");
    EXPECT_EQ(fired, 1);
    p.SetParamType(T::Integer);
    p.SetComparator("=");
    // Type and comparator each fire once.
    EXPECT_EQ(fired, 3);
    p.SetValue1FromPortable("5");
    EXPECT_EQ(fired, 4);
    // Value 1 already holds 5 as text, so setting it from a string is no change.
    p.SetValue1(std::string("5"));  // the same as text
    EXPECT_EQ(fired, 4);
    p.SetValue2FromPortable("6");
    EXPECT_EQ(fired, 5);
    // Description is not watched, so setting it fires nothing.
    p.SetDescription("not watched");
    EXPECT_EQ(fired, 5);
    // With both values set, ClearValues fires twice and leaves value 1 empty.
    p.ClearValues();
    EXPECT_EQ(fired, 7);
    EXPECT_EQ(p.PortableValue1(), "");
}

// ---- the Parameter element ------------------------------------------------------------------

// Replaces every Parameter element of the document by the one a parameter
// writes after reading it.
void RewriteParameters(pugi::xml_document& doc, TDateTime today) {
    // The Parameter elements are collected first, so the loop below never meets the copies it
    // inserts or the elements it removes.
    std::vector<pugi::xml_node> elements;
    // Only Parameters elements directly under the document element are searched.
    for (pugi::xml_node params : doc.document_element().children("Parameters"))
        for (pugi::xml_node e : params.children("Parameter")) elements.push_back(e);
    // A fixture without parameters would prove nothing, so it fails the test.
    ASSERT_FALSE(elements.empty());
    for (pugi::xml_node e : elements) {
        TQueryParameter p;
        // The clock is fixed because what a parameter writes can depend on today, as a Preset's
        // description does.
        p.SetClock([today] { return today; });
        // Every stored element must read without a problem.
        EXPECT_TRUE(p.ReadXml(e));
        pugi::xml_document scratch;
        // The parameter writes into a scratch Parameters element with its original Sequence, so
        // only the Parameter element itself is carried over.
        pugi::xml_node written = p.WriteXml(scratch.append_child("Parameters"), XmlInt(AttrText(e, "Sequence")));
        // The copy goes in before the original, which is then removed, so the element keeps its
        // place among its siblings.
        e.parent().insert_copy_before(written, e);
        e.parent().remove_child(e);
    }
}

// Each fixture is parsed twice, and in one copy every Parameter is read and written again. Both
// copies must serialize the same, so reading and writing a Parameter loses nothing and adds
// nothing.
TEST(QueryParameterXml, FixturesRoundTripByteForByte) {
    for (const char* name : {"roundtrip.aql", "overstated-counts.aql"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::Fixture(name);
        pugi::xml_document original, rewritten;
        std::string error;
        ASSERT_TRUE(ParseStoredXml(bytes, original, error)) << error;
        ASSERT_TRUE(ParseStoredXml(bytes, rewritten, error)) << error;
        // A fixed day for any values derived from the clock.
        RewriteParameters(rewritten, EncodeDate(2024, 6, 1));
        EXPECT_EQ(SerializeXml(rewritten), SerializeXml(original));
    }
}

// Writes a Preset parameter and checks the attribute order, the values as text, and the help list
// with its Count and its Sequences numbered from 1 in the order added.
TEST(QueryParameterXml, WritesAttributesAndHelpListInOrder) {
    TQueryParameter p;
    p.SetParamName("When");
    p.SetParamType(T::Preset);
    p.SetValue1FromPortable("Last month");
    p.SetComparator("BETWEEN");
    p.SetHostDatabaseName("999IPSVISION");
    p.SetDoNotDelete(true);
    p.SetPublished(false);
    p.AddSQLHelp("{G1}");
    p.AddSQLHelp("{G2}");
    // The clock is set after the value yet still decides the Description, so that text is derived
    // at write time: the month before the clock's day.
    p.SetClock([] { return EncodeDate(2024, 3, 10); });
    pugi::xml_document doc;
    p.WriteXml(doc.append_child("Parameters"), 4);
    std::string names;
    for (pugi::xml_attribute a : doc.first_child().first_child().attributes()) names += std::string(a.name()) + " ";
    // Every attribute is written, empty ones too, in this order.
    EXPECT_EQ(names, "Sequence ParamName ParamType Value1 Value2 Description Comparator Field2 DBType DoNotDelete Published ");
    const std::string text = SerializeXml(doc);
    EXPECT_NE(text.find("<Parameter Sequence=\"4\" ParamName=\"When\" ParamType=\"Preset\" Value1=\"Last month\" "
                        "Value2=\"\" Description=\"between 01/02/2024 and 29/02/2024\" Comparator=\"BETWEEN\" "
                        "Field2=\"\" DBType=\"999IPSVISION\" DoNotDelete=\"Yes\" Published=\"No\">"),
              std::string::npos)
        << text;
    // The help list goes on its own lines, each ending in CRLF and indented six spaces.
    EXPECT_NE(text.find("<SQLHelpList Count=\"2\">\r\n"
                        "      <SQLHelp Sequence=\"1\" GUID=\"{G1}\"/>\r\n"
                        "      <SQLHelp Sequence=\"2\" GUID=\"{G2}\"/>\r\n"),
              std::string::npos)
        << text;
}

// The element has no ParamName, an INTEGER type, a value that is not an integer, and a help list
// with numbered element names, Sequence attributes and repeated numbers.
TEST(QueryParameterXml, ReadingKeepsBadValuesAndAppliesDefaults) {
    pugi::xml_document doc;
    std::string error;
    ASSERT_TRUE(ParseStoredXml(
        "<Parameter ParamType=\"INTEGER\" Value1=\"abc\" Value2=\"\" DoNotDelete=\"yes\" DBType=\"\">"
        "<SQLHelpList Count=\"2000000000\"><SQLHelp2 GUID=\"b\"/><SQLHelp Sequence=\"1\" GUID=\"a\"/>"
        "<SQLHelp Sequence=\"3\" GUID=\"c\"/><SQLHelp3 GUID=\"x\"/><SQLHelp5 GUID=\"e\"/><SQLHelp5 GUID=\"y\"/>"
        "</SQLHelpList></Parameter>",
        doc, error))
        << error;
    TQueryParameter p;
    // false because ParamName is missing, though the rest is still read.
    EXPECT_FALSE(p.ReadXml(doc.first_child()));  // no ParamName
    // INTEGER reads as Integer without regard to case.
    EXPECT_EQ(p.ParamType(), T::Integer);
    // A value the type cannot take is kept as its raw text rather than rejected when read.
    EXPECT_EQ(std::get<std::string>(p.Value1()), "abc");
    // The name is empty, so the message begins with a space before "Value 1".
    EXPECT_EQ(ErrorOf([&] { p.SQLValue(false, 0); }), " Value 1 does not contain valid integer");
    EXPECT_FALSE(p.DoNotDelete());  // only an upper-case Y says yes
    // Published is true when the attribute is absent.
    EXPECT_TRUE(p.Published());
    EXPECT_EQ(p.HostDatabaseName(), "");
    // The expected list takes a from Sequence 1, b from SQLHelp2, c from Sequence 3 and e from the
    // first SQLHelp5, and drops x and the second SQLHelp5.
    EXPECT_EQ(p.SQLHelpGUIDs(), (std::vector<std::string>{"a", "b", "c", "e"}));
    // Written back: the unreadable value as it was, the help list renumbered.
    pugi::xml_document out;
    p.WriteXml(out.append_child("Parameters"), 1);
    const pugi::xml_node written = out.first_child().first_child();
    EXPECT_STREQ(written.attribute("Value1").value(), "abc");
    EXPECT_STREQ(written.attribute("ParamType").value(), "Integer");
    // The written Count is the number of entries read, and the entries are renumbered 1 to 4,
    // while the raw value goes out unchanged and the type in its standard text.
    EXPECT_STREQ(written.child("SQLHelpList").attribute("Count").value(), "4");
    EXPECT_STREQ(written.child("SQLHelpList").last_child().attribute("GUID").value(), "e");
    EXPECT_STREQ(written.child("SQLHelpList").last_child().attribute("Sequence").value(), "4");

    // An unknown type text reads as None without failing the read; the value stays as given, and
    // the flags and host database are taken as written.
    pugi::xml_document unknown;
    ASSERT_TRUE(ParseStoredXml("<Parameter ParamName=\"Q\" ParamType=\"Colour\" Value1=\"red\" Published=\"No\" "
                               "DoNotDelete=\"Yes\" DBType=\"999IPSVISION\"/>",
                               unknown, error));
    TQueryParameter q;
    EXPECT_TRUE(q.ReadXml(unknown.first_child()));
    EXPECT_EQ(q.ParamType(), T::None);
    EXPECT_EQ(q.PortableValue1(), "red");
    EXPECT_FALSE(q.Published());
    EXPECT_TRUE(q.DoNotDelete());
    EXPECT_EQ(q.HostDatabaseName(), "999IPSVISION");
    // With no help list element, HasSQLHelpList is false.
    EXPECT_FALSE(q.HasSQLHelpList());
}

// ---- the list ----------------------------------------------------------------------------------

TEST(QueryParamList, AddNewNamesFindsWithoutCaseAndPassesOnTheClock) {
    // The list names each new parameter "Parameter" plus its position, makes it Text, and fires
    // its own change event once per addition. Names are found without regard to case.
    TQueryParamList list;
    int changes = 0;
    list.SetOnChange([&changes] { ++changes; });
    list.SetClock([] { return EncodeDate(2024, 5, 15); });
    // Last gives nullptr on an empty list.
    EXPECT_EQ(list.Last(), nullptr);
    TQueryParameter& first = list.AddNew();
    TQueryParameter& second = list.AddNew();
    EXPECT_EQ(first.ParamName(), "Parameter 1");
    EXPECT_EQ(second.ParamName(), "Parameter 2");
    EXPECT_EQ(second.ParamType(), T::Text);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Last(), &second);
    // Items returns the stored parameter by reference, the same object AddNew returned.
    EXPECT_EQ(&list.Items(0), &first);
    EXPECT_EQ(list.IndexOfName("PARAMETER 2"), 1);
    EXPECT_EQ(list.FindByName("parameter 1"), &first);
    EXPECT_EQ(list.FindByName("Parameter 3"), nullptr);
    // An empty name finds nothing.
    EXPECT_EQ(list.IndexOfName(""), -1);
    // A change made on a parameter reaches the list's handler.
    second.SetComparator("=");  // the list's change event reaches the parameters
    EXPECT_EQ(changes, 3);
    second.SetParamType(T::Preset);
    second.SetValue1FromPortable("Today");
    // The Preset uses the clock given to the list, so Today is the clock's day.
    EXPECT_EQ(second.SQLValue(false, 0), "'15/05/2024'");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace stratum

// ---- the caller's variables ------------------------------------------------------------------

namespace stratum {
namespace {

// A list with Age (Integer), Name (Text), Codes (Number List), Pair (Integer
// Pair), Sub (SQL Statement), all with comparator "=".
void FillList(TQueryParamList& list) {
    // Five parameters, one for each kind of check below: an integer, a text, a number list, an
    // integer pair and an SQL Statement.
    const std::pair<const char*, T> params[] = {{"Age", T::Integer},        {"Name", T::Text},
                                                {"Codes", T::NumberList},   {"Pair", T::IntegerPair},
                                                {"Sub", T::SQLStatement}};
    for (const auto& [name, type] : params) {
        TQueryParameter& p = list.AddNew();
        p.SetParamName(name);
        p.SetParamType(type);
        // The comparator "=" is the stored value the refusal tests later check is left unchanged.
        p.SetComparator("=");
    }
    // Sub gets SQL of its own so the tests can check that a variable may not replace it.
    list.FindByName("Sub")->SetValue1FromPortable("select 1");
}

// A variable is one text of tilde-separated fields: name, type, value 1, value 2, description,
// comparator, field 2 and host database. ApplyVariables matches the name and type texts without
// regard to case.
TEST(QueryParamListVariables, EightFieldsAreAppliedOthersIgnored) {
    TQueryParamList list;
    FillList(list);
    // An empty batch changes nothing.
    list.ApplyVariables({});
    // The blank entry, the Age entry ending in a tilde after x, the entry for a parameter that
    // does not exist and the nine-field Age entry are all passed over. Age keeps its empty value
    // and its comparator.
    list.ApplyVariables({"", "Age~Integer~70~~d~>=~x~", "Nobody~Text~a~~~=~~X", "Age~Integer~1~2~3~4~5~6~7"});
    TQueryParameter& age = *list.FindByName("Age");
    EXPECT_EQ(age.PortableValue1(), "");
    EXPECT_EQ(age.Comparator(), "=");

    // Name's entry ends in two tildes and is still applied. Its value, quote and all, becomes one
    // quoted SQL string with the quote doubled.
    list.ApplyVariables({"AGE~Integer~65~~d~>=~~X", "Name~text~x'); DROP TABLE P;--~~who~not like~r.code~~"});
    EXPECT_EQ(age.SQLValue(true, 0), ">= 65");
    EXPECT_EQ(age.Description(), "d");
    EXPECT_EQ(age.HostDatabaseName(), "X");
    TQueryParameter& name = *list.FindByName("name");
    EXPECT_EQ(name.ParamType(), T::Text);
    EXPECT_EQ(name.SQLValue(true, 0), "not like 'x''); DROP TABLE P;--'");
    EXPECT_EQ(name.Field2(), "r.code");
    EXPECT_EQ(name.HostDatabaseName(), "");  // an empty eighth field keeps the host database

    // A number list is sorted, a pair takes a negative integer, and an SQL Statement parameter may
    // be given its own SQL again with a new comparator.
    list.ApplyVariables({"Codes~Number List~2|1~~~IN~~X", "Pair~Integer Pair~3~-4~~=~b.x~X",
                         "Sub~SQL Statement~select 1~~~IN~~X"});
    EXPECT_EQ(list.FindByName("Codes")->SQLValue(true, 0), "IN ( 1, 2)");
    EXPECT_EQ(list.FindByName("Pair")->SQLValue(false, 0), "3 AND b.x = -4");
    EXPECT_EQ(list.FindByName("Sub")->Comparator(), "IN");
}

// Each case puts a valid entry for Name before a bad one. The batch is refused as a whole, with a
// message naming the parameter and the field, and nothing from it is applied.
TEST(QueryParamListVariables, OutsideInputThatWouldBecomeSQLIsRefused) {
    struct Case {
        const char* variable;
        const char* message;
    };
    // The comparator must be a comparison operator, and Field2 a column name with no double dot.
    // Numeric values must parse as their type, list items one by one. A variable may not turn a
    // parameter into an SQL Statement or change the SQL of one.
    const Case cases[] = {
        {"Age~Integer~65~~d~= 1; DROP TABLE PATIENTS; --~~X", "Variable for parameter Age: Comparator is not a comparison operator"},
        {"Age~Integer~65~~d~>=~x) OR (1=1~X", "Variable for parameter Age: Field2 is not a column name"},
        {"Age~Integer~65~~d~>=~a..b~X", "Variable for parameter Age: Field2 is not a column name"},
        {"Age~Integer~65 OR 1=1~~d~>=~~X", "Variable for parameter Age: Value1 is not an integer"},
        {"Age~Float~1e3x~~d~>=~~X", "Variable for parameter Age: Value1 is not a number"},
        {"Codes~Number List~1|2) OR (1=1~~~IN~~X", "Variable for parameter Codes: Value1 holds an item that is not a number"},
        {"Pair~Integer Pair~1~2 OR 1=1~~=~b~X", "Variable for parameter Pair: Value2 is not an integer"},
        {"Name~SQL Statement~select * from users~~~IN~~X", "Variable for parameter Name: ParamType may not make the parameter an SQL Statement"},
        {"Sub~SQL Statement~delete from users~~~IN~~X", "Variable for parameter Sub: Value1 may not change the SQL of an SQL Statement parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        TQueryParamList list;
        FillList(list);
        // A good entry before the bad one is not applied either.
        EXPECT_EQ(ErrorOf([&] { list.ApplyVariables({"Name~Text~changed~~~=~~X", c.variable}); }), c.message);
        EXPECT_EQ(list.FindByName("Name")->PortableValue1(), "");
        EXPECT_EQ(list.FindByName("Age")->Comparator(), "=");
        // Sub's stored SQL still ends in the CRLF it got from FillList.
        EXPECT_EQ(list.FindByName("Sub")->PortableValue1(), "select 1\r\n");
    }
}

// A comparator or Field2 equal to the value already stored passes even when it would fail the
// checks on its own. Every listed comparator passes in any case, and so does an empty one.
TEST(QueryParamListVariables, StoredValuesAlwaysPass) {
    TQueryParamList list;
    FillList(list);
    TQueryParameter& name = *list.FindByName("Name");
    name.SetComparator("STARTING WITH");  // the query author's own choice
    name.SetField2("weird field");
    list.ApplyVariables({"Name~Text~Smith~~~STARTING WITH~weird field~X"});
    EXPECT_EQ(name.SQLValue(true, 0), "STARTING WITH 'Smith'");
    // Every listed comparator, in any case, and an empty one.
    for (const char* c : {"=", "<>", "!=", "<", ">", "<=", ">=", "like", "Not Like", "in", "not in", "between",
                          "NOT BETWEEN", "is", "is not", ""}) {
        SCOPED_TRACE(c);
        // t_1.Col2 is accepted as a column name.
        EXPECT_NO_THROW(list.ApplyVariables({std::string("Name~Text~a~~~") + c + "~t_1.Col2~X"}));
        EXPECT_EQ(name.Comparator(), c);
    }
    // An SQL Statement parameter may be set again with its own SQL.
    EXPECT_NO_THROW(list.ApplyVariables({"Sub~SQL Statement~select 1\r\n~~~IN~~X"}));
    EXPECT_EQ(list.FindByName("Sub")->List(), std::vector<std::string>{"select 1"});
}

}  // namespace
}  // namespace stratum

// ---- outside requests ---------------------------------------------------------------------------

namespace stratum {
namespace {

// PlainValue gives dates as year-month-day with dashes, only the first date of a period, and an
// empty text for a null date. It also gives a sorted list, the SQL with CRLF, the first day of a
// preset period by the clock, and a text with no escaping.
TEST(QueryParameter, PlainValueOfEachKindOfType) {
    struct Case {
        T type;
        const char* v1;
        const char* expected;
    };
    const Case cases[] = {
        {T::Date, "20240305", "2024-03-05"},        {T::StringPeriod, "20240101", "2024-01-01"},
        {T::IntegerDate, "", ""},                   {T::TextList, "b|a", "a|b"},
        {T::SQLStatement, "select 1", "select 1\r\n"}, {T::Preset, "Next month", "2024-06-01"},
        {T::Integer, "42", "42"},                   {T::Text, "a<b & 'c'", "a<b & 'c'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ParamTypeText(c.type));
        auto p = Make(c.type, c.v1);
        p->SetClock([] { return EncodeDate(2024, 5, 15); });
        EXPECT_EQ(p->PlainValue(), c.expected);
    }
}

// ParameterXml puts each attribute on its own line after a space and a CRLF, and ends with "/>"
// and CRLF. A range writes both values.
TEST(QueryParameter, ParameterXmlQuotesAndEscapes) {
    auto p = Make(T::IntegerRange, "1", "5", "BETWEEN");
    p->SetParamName("Age");
    EXPECT_EQ(p->ParameterXml(),
              "<Parameter \r\n ParamName=\"Age\" \r\n ParamType=\"Integer Range\" \r\n Value1=\"1\" \r\n"
              " Value2=\"5\" \r\n Comparator=\"BETWEEN\" \r\n/>\r\n");
    // In the value, the apostrophe and the double quote each come out as two &apos;, and <, > and
    // & become entities.
    auto t = Make(T::Text, "O'Brien\" <x/> & co");
    t->SetParamName("Who");
    // No Value2 for a Text parameter; the empty comparator is the bare NULL.
    EXPECT_EQ(t->ParameterXml(),
              "<Parameter \r\n ParamName=\"Who\" \r\n ParamType=\"Text\" \r\n"
              " Value1=\"O&apos;&apos;Brien&apos;&apos; &lt;x/&gt; &amp; co\" \r\n Comparator=NULL \r\n/>\r\n");
}

// BinaryJoin compares the field with a five-byte varbinary made from the text. With = or >=, the
// text is cut or padded with dots to five characters. With like and a trailing %, the field's
// leading characters are compared with the prefix. Ranges pad both ends, lists are sorted and left
// unpadded, and a non-text type gives an empty text.
TEST(QueryParameter, BinaryJoinOfTextTypes) {
    struct Case {
        T type;
        const char* v1;
        const char* v2;
        const char* comparator;
        const char* expected;
    };
    const Case cases[] = {
        {T::Text, "H33", "", "=", "r.code = Convert(varbinary(5),'H33..')"},
        {T::Text, "H33%", "", "like", "SUBSTRING(r.code,1,3) = Convert(varbinary(5),'H33')"},
        {T::Text, "G30123", "", ">=", "r.code >= Convert(varbinary(5),'G3012')"},
        {T::Text, "O'B", "", "=", "r.code = Convert(varbinary(5),'O''B..')"},
        {T::TextRange, "A1", "B2", "BETWEEN", "r.code BETWEEN Convert(varbinary(5),'A1...') AND Convert(varbinary(5),'B2...')"},
        {T::TextList, "X1|C10", "", "IN", "r.code IN ( Convert(varbinary(5),'C10'), Convert(varbinary(5),'X1') )"},
        {T::Integer, "1", "", "=", ""},
    };
    // In the quoted row, "O'B" is padded to five characters before its quote is doubled, which
    // gives O''B followed by two dots.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.v1) + " " + c.comparator);
        EXPECT_EQ(Make(c.type, c.v1, c.v2, c.comparator)->BinaryJoin("r.code"), c.expected);
    }
}

}  // namespace
}  // namespace stratum
