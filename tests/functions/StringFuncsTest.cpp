#include "functions/StringFuncs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <vector>

namespace stratum {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// ---- SQL literals: the text literal is in every statement the suite writes ----

TEST(SQLLiteral, QuotesAndNull) {
    const TextCase cases[] = {
        {"O'Brien", "'O''Brien'"},
        {"", "NULL"},
        {"say \"hi\"", "'say ''hi'''"},          // a double quote becomes two single quotes
        {"plain", "'plain'"},
        {"'", "''''"},
        {" ", "' '"},                            // a blank is a value, not NULL
        {"'; DROP TABLE VKSQLFILES; --", "'''; DROP TABLE VKSQLFILES; --'"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SQLLiteral(c.input), c.expected) << c.input;
        std::string appended = "x = ";
        AppendSQLLiteral(appended, c.input);
        EXPECT_EQ(appended, "x = " + c.expected) << c.input;
    }
}

TEST(SQLLiteral, DoubleQuotedLiteralAndDoubleQuoteChars) {
    EXPECT_EQ(DoubleQuotedLiteral("O'Brien"), "\"O''Brien\"");
    EXPECT_EQ(DoubleQuotedLiteral(""), "NULL");
    EXPECT_EQ(DoubleQuotedLiteral("a\"b"), "\"a''b\"");
    EXPECT_EQ(DoubleQuoteChars("'\"'"), "''''''");
    EXPECT_EQ(DoubleQuoteChars("none"), "none");
}

// ---- text routines ----

TEST(IsNumeric, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"123", true},   {"1.5", true},  {"-7", true},    {".", true},   {"12-34", true},  // kept as callers expect
        {"", false},     {"1.2.3", false}, {"12a", false}, {"-", false}, {"1-", false},
        {" 1", false},   {"--1", false}, {"0", true},      {"-.", true},
    };
    for (const auto& [s, expected] : cases) EXPECT_EQ(IsNumeric(s), expected) << "'" << s << "'";
}

TEST(TextRoutines, CharacterPieces) {
    EXPECT_EQ(ReverseStr("abc"), "cba");
    EXPECT_EQ(ReverseStr(""), "");
    EXPECT_EQ(ReverseStr("a\xC3\xA9z"), "z\xC3\xA9" "a");  // characters, not bytes
    EXPECT_EQ(CutAtLastChar("a.b.c", '.'), "a.b");
    EXPECT_EQ(CutAtLastChar("abc", '.'), "abc");
    EXPECT_EQ(TextBefore("key=value", '='), "key");
    EXPECT_EQ(TextBefore("novalue", '='), "");
    EXPECT_EQ(TextAfterLast("a/b/c.txt", '/'), "c.txt");
    EXPECT_EQ(TextAfterLast("abc", '/'), "");
    EXPECT_EQ(LastPos("ab", "abcab"), 4);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    EXPECT_EQ(LastPos("", "abc"), 0);
}

// ---- masks: pictures of fixed formats and file-name masks ----

TEST(MatchesMask, PicturesAndFileNames) {
    constexpr TMaskRules Picture = TMaskRules::Picture;
    constexpr TMaskRules File = TMaskRules::FileName;
    struct Case {
        const char* text;
        const char* mask;
        TMaskRules rules;
        bool expected;
    };
    const Case cases[] = {
        // Pictures: "9" a digit, every other character itself, case counting, same length.
        {"AB12", "AB99", Picture, true},
        {"AB1", "AB99", Picture, false},
        {"ABC2", "AB99", Picture, false},
        {"Ab12", "AB99", Picture, false},
        {"2024-06-01", "9999-99-99", Picture, true},
        {"2024-6-01", "9999-99-99", Picture, false},
        {"2024/06/01", "9999-99-99", Picture, false},
        {"", "", Picture, true},
        {"1", "", Picture, false},
        {"AB1?", "AB9?", Picture, true},    // "?" and "*" are themselves in a picture
        {"AB1X", "AB9?", Picture, false},
        {"AB123", "AB9*", Picture, false},
        {"\xD9\xA1", "99", Picture, false},  // an Arabic-Indic one is no digit 0-9
        // File-name masks, the Windows rules.
        {"report.xls", "*.xls", File, true},
        {"REPORT.XLS", "*.xls", File, true},  // letters ignore case
        {"report", "*.*", File, true},        // "*.*" also matches a name without a dot
        {"report.xls", "*.*", File, true},
        {"a.b.c", "*.c", File, true},
        {"report.xlsx", "*.xls", File, false},
        {"abc", "a?c", File, true},
        {"ac", "a?c", File, false},
        {"abc", "abc.*", File, true},
        {"abc.txt", "abc.*", File, true},
        {"abcd", "abc.*", File, false},
        {"abc.", "abc.*", File, true},
        {"x", "*", File, true},
        {"", "*", File, true},
        {"", "?", File, false},
        {"q1_2024.csv", "q?_*.CSV", File, true},
        {"q10_2024.csv", "q?_*.csv", File, false},
        {"caf\xC3\xA9.txt", "CAF\xC3\x89.*", File, true},
        {"\xC3\xBF.txt", "\xC5\xB8.TXT", File, true},   // y with diaeresis in both cases
        {"report2019.xls", "report9999.xls", File, false},  // "9" is a 9 in a file name
        {"report9999.xls", "REPORT9999.*", File, true},
        {"caf\xC3\xA9.txt", "caf?.txt", File, true},  // "?" is one character, not one byte
        {"caf\xC3\xA9.txt", "caf??.txt", File, false},
        {"\xC3\xA9t\xC3\xA9.csv", "*?t?.csv", File, true},
        {"\xC3\xA9.csv", "*??.csv", File, false},
        {"*ab", "*b", File, true},  // a "*" in the name is no reason to stop looking
        {"a*b.txt", "a?b.*", File, true},
        {"aXbXc", "a*b*c", File, true},
        {"aXbXd", "a*b*c", File, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesMask(c.text, c.mask, c.rules), c.expected)
            << "\"" << c.text << "\" against \"" << c.mask << "\" as "
            << (c.rules == Picture ? "picture" : "file mask");
    // A picture is what a mask is unless the caller says otherwise.
    EXPECT_TRUE(MatchesMask("AB12", "AB99"));
    EXPECT_FALSE(MatchesMask("ab12", "AB99"));
}

TEST(TextRoutines, UpperFirstAcceptsEmpty) {
    EXPECT_EQ(UpperFirst(""), "");
    EXPECT_EQ(UpperFirst("smith jones"), "Smith jones");
    EXPECT_EQ(UpperFirst("\xC3\xA9mile"), "\xC3\x89mile");  // é -> É
    EXPECT_EQ(UpperFirst("1abc"), "1abc");
}

TEST(TextRoutines, ReplaceAllAndFirst) {
    struct Case {
        std::string s, oldText, newText, all, first;
    };
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c", "a+b-c"},
        {"aaaa", "aa", "b", "bb", "baa"},           // left to right, without overlap
        {"abc", "", "X", "abc", "abc"},             // empty search text: unchanged
        {"AbcABC", "abc", "x", "AbcABC", "AbcABC"}, // case-sensitive
        {"abab", "ab", "abab", "abababab", "ababab"},
        {"", "a", "b", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.s, c.oldText, c.newText), c.all) << c.s << " / " << c.oldText;
        EXPECT_EQ(ReplaceFirst(c.s, c.oldText, c.newText), c.first) << c.s << " / " << c.oldText;
    }
}

TEST(TextRoutines, ReplaceAllIgnoringCase) {
    struct Case {
        std::string s, oldText, newText, all;
    } cases[] = {
        {"BIRTH datetime, SEEN DateTime)", " datetime", " date", "BIRTH date, SEEN date)"},
        {"AbcABCabc", "abc", "x", "xxx"},
        {"Élan élan", "élan", "E", "E E"},  // letters beyond ASCII compare by the profile
        {"abc", "", "X", "abc"},
        {"aaaa", "AA", "b", "bb"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAllText(c.s, c.oldText, c.newText), c.all) << c.s;
}

TEST(TextRoutines, ReplaceAllIgnoringCaseOutsideLiterals) {
    struct Case {
        std::string s, oldText, newText, all;
    } cases[] = {
        {"SELECT * FROM tt WHERE N = ' TT ' AND tt.A = 1", " TT ", " VKTT5 ",
         "SELECT * FROM VKTT5 WHERE N = ' TT ' AND tt.A = 1"},
        {"X 'it''s tt ' tt ", " tt ", " Y ", "X 'it''s tt ' Y "},  // a doubled quote stays inside
        {"X 'a' tt 'b tt ' tt ", " tt ", " Y ", "X 'a' Y 'b tt ' Y "},
        {"\"tt\" 'tt' tt", "\"tt\"", "\"VKTT1\"", "\"VKTT1\" 'tt' tt"},
        {"abc", "", "X", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAllTextOutsideLiterals(c.s, c.oldText, c.newText), c.all) << c.s;
}

TEST(SplitByChar, Pieces) {
    struct Case {
        std::string s, sep;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},   // empty pieces stay, a trailing one does not
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"", ",", {}},
        {",", ",", {""}},
        {"a,b", ",,", {"a,b"}},           // a longer separator never matches
        {"a b  c", " ", {"a", "b", "", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitByChar(c.s, c.sep), c.pieces) << "'" << c.s << "'";
    std::vector<std::string> list = {"old"};
    SplitByChar("x;y", ";", list);
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));  // the list is cleared first
}

TEST(Words, CountFirstLastNth) {
    EXPECT_EQ(WordCount(""), 0);
    EXPECT_EQ(WordCount("   "), 0);
    EXPECT_EQ(WordCount("one"), 1);
    EXPECT_EQ(WordCount("  one two  "), 2);
    EXPECT_EQ(WordCount("one  two"), 3);  // a double space counts twice
    EXPECT_EQ(FirstWord("SELECT(x) y"), "SELECT");
    EXPECT_EQ(FirstWord("COUNT x"), "COUNT");
    EXPECT_EQ(FirstWord("word"), "word");
    EXPECT_EQ(LastWord("  single  "), "single");
    EXPECT_EQ(LastWord("jane anne smith "), "smith");
    EXPECT_EQ(LastWord(""), "");
    EXPECT_EQ(NthWord("a  b c", 1), "b");
    EXPECT_EQ(NthWord("a b c", 2), "c");
    EXPECT_EQ(NthWord("a b c", 3), "");
    EXPECT_EQ(NthWord("a b", -1), "");
    EXPECT_EQ(StripSuffix("_DATE", " EVENT_DATE "), "EVENT");
    EXPECT_EQ(StripSuffix("_DATE", " EVENT "), " EVENT ");
}

TEST(Parens, FirstTokenAndReplaceOutside) {
    EXPECT_EQ(FirstTokenOutsideParens("COUNT(a b) AS n"), "COUNT(a b)");
    EXPECT_EQ(FirstTokenOutsideParens("plain"), "plain");
    EXPECT_EQ(ReplaceOutsideParens("a,b(c,d),e", ',', ";"), "a;b(c,d);e");
    EXPECT_EQ(ReplaceOutsideParens("xAy(a)", 'a', "_"), "x_y(a)");  // ignoring case
    // The level changes before the character is looked at: a closing
    // parenthesis at the outer level is itself outside.
    EXPECT_EQ(ReplaceOutsideParens("(a)b", ')', "]"), "(a]b");
    EXPECT_EQ(ReplaceOutsideParens("(a)b", '(', "["), "(a)b");
}

TEST(Quotes, UpperOutsideQuotes) {
    EXPECT_EQ(UpperOutsideQuotes("select 'abc' from t"), "SELECT 'abc' FROM T");
    EXPECT_EQ(UpperOutsideQuotes("a \"b\" c"), "A \"b\" C");
    EXPECT_EQ(UpperOutsideQuotes("a 'b\" c' d"), "A 'b\" C' d");  // one shared state
}

TEST(ValueAfterKey, Table) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Server=host;Database=db;", "database", "db"},
        {"Provider = VisOLEDB ; Data Source=x", "Provider", "VisOLEDB"},
        {"Port: 5432", "port", "5432"},
        {"Server=host", "Database", ""},
        {"Server=", "Server", ""},
        {"Server=host", "", ""},
    };
    for (const auto& [s, key, expected] : cases) EXPECT_EQ(ValueAfterKey(s, key), expected) << s << " / " << key;
}

// ---- connection string passwords ----

TEST(ReplacePasswordItem, PlainPasswordsUnchanged) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"Driver=PostgreSQL;Password=old;UID=u", "new", "Driver=PostgreSQL;Password=new;UID=u"},
        {"UID=u;Password = old ;Server=s", "n3w!", "UID=u;Password=n3w!;Server=s"},
        {"Password=old", "x", "Password=x"},
        {"UID=u;password=old", "x", "UID=u;password=x"},  // keys ignore case
        {"UID=u;PWD=old;", "x", "UID=u;PWD=x;"},
        {"Password=a;X=1;Password=a", "b", "Password=b;X=1;Password=b"},
        {"Server=s;UID=u", "x", "Server=s;UID=u"},        // no password item: unchanged
        {"MyPassword=keep;Password=old", "x", "MyPassword=keep;Password=x"},
    };
    for (const auto& [conn, pw, expected] : cases) EXPECT_EQ(ReplacePasswordItem(conn, pw), expected) << conn;
}

TEST(ReplacePasswordItem, PasswordNeverAddsAttributes) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"UID=u;Password=old;Server=s", "a;Server=evil", "UID=u;Password={a;Server=evil};Server=s"},
        {"Password=old", "a}b", "Password={a}}b}"},
        {"Password=old", "{x", "Password={{x}"},
        {"Password=old", " padded ", "Password={ padded }"},
        // An existing braced value is one item, however many ";" it holds.
        {"Password={o;ld};UID=u", "new", "Password=new;UID=u"},
        {"Password={a}}b;c};UID=u", "new", "Password=new;UID=u"},
    };
    for (const auto& [conn, pw, expected] : cases) EXPECT_EQ(ReplacePasswordItem(conn, pw), expected) << pw;
}

// ---- booleans ----

TEST(Booleans, YesNo) {
    EXPECT_EQ(BoolToYesNo(true), "Yes");
    EXPECT_EQ(BoolToYesNo(false), "No");
    EXPECT_EQ(BoolToTrueFalse(true), "True");
    EXPECT_EQ(BoolToTrueFalse(false), "False");
    EXPECT_EQ(BoolToYN(true), "Y");
    EXPECT_EQ(BoolToYN(false), "N");
    const std::pair<std::string, bool> cases[] = {
        {"Yes", true}, {"Y", true}, {"Yellow", true}, {"yes", false}, {"No", false}, {"", false}, {" Yes", false}};
    for (const auto& [s, expected] : cases) EXPECT_EQ(YesNoToBool(s), expected) << s;
}

// ---- person names ----

TEST(PersonNames, MixCase) {
    const TextCase cases[] = {
        {"mcdonald", "McDonald"},
        {"o'neil-smith", "O'Neil-Smith"},
        {"  SMITH  ", "Smith"},
        {"macdonald", "MacDonald"},
        {"mace", "MacE"},  // the Mac rule as callers have always had it
        {"mac", "Mac"},
        {"mc", "Mc"},
        {"john mcdonald", "John McDonald"},  // also at the start of a later word
        {"\xC3\x89MILE ZOLA", "\xC3\x89mile Zola"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MixCase(c.input), c.expected) << c.input;
}

TEST(PersonNames, SplitAndInitials) {
    const TPersonName n = SplitPersonName("mrs jane anne smith");
    EXPECT_EQ(n.Title, "Mrs");
    EXPECT_EQ(n.Forenames, "Jane Anne");
    EXPECT_EQ(n.Surname, "Smith");
    const TextCase cases[] = {
        {"mrs jane anne smith", "Mrs JA Smith"},
        {"professor alan turing", "Prof. A Turing"},
        {"jane smith", " J Smith"},  // without a title the name starts with a space
        {"MR JOHN MCDONALD", "Mr J McDonald"},
        {"smith", "  Smith"},
    };
    for (const auto& c : cases) EXPECT_EQ(InitialledName(c.input), c.expected) << c.input;
    EXPECT_EQ(Initials(""), "");
    EXPECT_EQ(Initials("Jane  Anne"), "JA");
    EXPECT_EQ(Initials("\xC3\x89mile Zola"), "\xC3\x89Z");
}

// ---- host identifiers and columns ----

TEST(HostIdentifiers, Base64) {
    EXPECT_EQ(Base64ToInteger("0000"), 0);
    EXPECT_EQ(Base64ToInteger("0001"), 1);
    EXPECT_EQ(Base64ToInteger("000?"), 10);
    EXPECT_EQ(Base64ToInteger("000@"), 11);
    EXPECT_EQ(Base64ToInteger("000A"), 12);
    EXPECT_EQ(Base64ToInteger("000z"), 63);
    EXPECT_EQ(Base64ToInteger("0010"), 64);
    EXPECT_EQ(Base64ToInteger("zzzz"), 16777215);
    EXPECT_EQ(Base64ToInteger("00#1"), 1);  // any other character counts 0
    EXPECT_EQ(Base64ToInteger("abc"), 0);   // a three-character text is 0
    EXPECT_EQ(Base64ToInteger("00001"), 0);
    EXPECT_EQ(Base64ToInt64("00000000001"), 1);
    EXPECT_EQ(Base64ToInt64("0000000000z"), 63);
    EXPECT_EQ(Base64ToInt64("zzzzzzzzzzz"), -1);  // 2^66 - 1 modulo 2^64
    EXPECT_EQ(Base64ToInt64("1234"), 0);
}

TEST(ColumnLetters, Table) {
    const std::pair<int, std::string> cases[] = {
        {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}, {-5, ""}};
    for (const auto& [n, expected] : cases) EXPECT_EQ(ColumnLetters(n), expected) << n;
    EXPECT_EQ(ColumnLetters(0, true), "A");
    EXPECT_EQ(ColumnLetters(26, true), "AA");
}

// ---- ASCII characters ----

// Every byte against the C library in the C locale, which is the definition
// these helpers follow for ASCII; above 127 no byte is anything and keeps its case.
TEST(AsciiCharacters, EveryByteAsTheCLocaleHasIt) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    struct Class {
        const char* name;
        bool (*ours)(char);
        int (*c)(int);
    };
    // Lambdas: the address of a standard library function is not to be taken.
    const Class classes[] = {
        {"digit", IsAsciiDigit, [](int b) { return std::isdigit(b); }},
        {"alpha", IsAsciiAlpha, [](int b) { return std::isalpha(b); }},
        {"alnum", IsAsciiAlnum, [](int b) { return std::isalnum(b); }},
        {"upper", IsAsciiUpper, [](int b) { return std::isupper(b); }},
        {"lower", IsAsciiLower, [](int b) { return std::islower(b); }},
        {"space", IsAsciiSpace, [](int b) { return std::isspace(b); }},
        {"hex digit", IsAsciiHexDigit, [](int b) { return std::isxdigit(b); }},
    };
    for (int b = 0; b < 256; ++b) {
        const char ch = static_cast<char>(b);
        for (const auto& k : classes)
            EXPECT_EQ(k.ours(ch), b < 128 && k.c(b) != 0) << k.name << " of byte " << b;
        EXPECT_EQ(AsciiUpper(ch), b < 128 ? static_cast<char>(std::toupper(b)) : ch) << "upper of byte " << b;
        EXPECT_EQ(AsciiLower(ch), b < 128 ? static_cast<char>(std::tolower(b)) : ch) << "lower of byte " << b;
    }
}

TEST(AsciiCharacters, ClassesByTable) {
    struct Case {
        char c;
        bool digit, alpha, space, hex;
    };
    const Case cases[] = {
        {'0', true, false, false, true},    {'9', true, false, false, true},   {'a', false, true, false, true},
        {'F', false, true, false, true},    {'g', false, true, false, false},  {'Z', false, true, false, false},
        {' ', false, false, true, false},   {'\t', false, false, true, false}, {'\r', false, false, true, false},
        {'\v', false, false, true, false},  {'\0', false, false, false, false}, {'_', false, false, false, false},
        {'\xA0', false, false, false, false},  // the no-break space of the old code page: not ASCII
        {'\xC3', false, false, false, false},  // the first byte of a UTF-8 letter
        {'\xB9', false, false, false, false},  // superscript one in the old code page
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAsciiDigit(c.c), c.digit) << int(static_cast<unsigned char>(c.c));
        EXPECT_EQ(IsAsciiAlpha(c.c), c.alpha) << int(static_cast<unsigned char>(c.c));
        EXPECT_EQ(IsAsciiSpace(c.c), c.space) << int(static_cast<unsigned char>(c.c));
        EXPECT_EQ(IsAsciiHexDigit(c.c), c.hex) << int(static_cast<unsigned char>(c.c));
        EXPECT_EQ(IsAsciiAlnum(c.c), c.digit || c.alpha) << int(static_cast<unsigned char>(c.c));
    }
    static_assert(AsciiUpper('q') == 'Q' && AsciiLower('Q') == 'q' && IsAsciiDigit('7'), "usable in constants");
}

TEST(AsciiCharacters, TextsByTable) {
    struct Case {
        std::string text, upper, lower;
    };
    const Case cases[] = {
        {"Data Source", "DATA SOURCE", "data source"},
        {"", "", ""},
        // Latin letters beyond ASCII keep their case.
        {"caf\xC3\xA9 \xC3\x89t\xC3\xA9", "CAF\xC3\xA9 \xC3\x89T\xC3\xA9", "caf\xC3\xA9 \xC3\x89t\xC3\xA9"},
        {"[@`{]_^~", "[@`{]_^~", "[@`{]_^~"},  // the neighbours of the letters are no letters
        {std::string("a\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiUpperCase(c.text), c.upper) << c.text;
        EXPECT_EQ(AsciiLowerCase(c.text), c.lower) << c.text;
    }
}

TEST(AsciiCharacters, ComparingIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same, aStartsWithB;
        int order;  // the sign of CompareAsciiText(a, b)
    };
    const Case cases[] = {
        {"Password", "PASSWORD", true, true, 0},
        {"pwd", "PwD", true, true, 0},
        {"", "", true, true, 0},
        {"AM/PM", "am/p", false, true, 1},
        {"A/", "A/P", false, false, -1},  // shorter than the prefix
        {"abc", "", false, true, 1},
        {"[", "{", false, false, -1},  // 32 apart, yet no pair of cases
        {"@", "`", false, false, -1},
        {"^_", "~\x7F", false, false, -1},
        {"\xC3\xA9", "\xC3\x89", false, false, 1},  // e acute is no ASCII letter
        {"key\xC3\xA9", "KEY\xC3\xA9", true, true, 0},
        {"GUID", "guid ", false, false, -1},
        {"a_", "AZ", false, false, 1},   // letters compare as upper case: "_" comes after "Z"
        {"\xE9", "z", false, false, 1},  // bytes compare unsigned
    };
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(SameAsciiText(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameAsciiText(c.b, c.a), c.same) << c.b << " / " << c.a;
        EXPECT_EQ(StartsWithAsciiText(c.a, c.b), c.aStartsWithB) << c.a << " / " << c.b;
        EXPECT_EQ(sign(CompareAsciiText(c.a, c.b)), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(sign(CompareAsciiText(c.b, c.a)), -c.order) << c.b << " / " << c.a;
    }
}

TEST(AsciiCharacters, AllDigits) {
    const std::pair<std::string, bool> cases[] = {
        {"0123456789", true}, {"7", true},     {"", false},          {"12a", false},
        {" 1", false},        {"-1", false},   {"1.5", false},       {"\xD9\xA1\xD9\xA2", false},  // Arabic-Indic
        {"\xB2", false},      // superscript two of the old code page
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AllAsciiDigits(text), expected) << "'" << text << "'";
}

// ---- helpers other units use ----

TEST(Helpers, TrimAndCase) {
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(AnsiUpperCase("abc \xC3\xA9\xC3\xBF \xC5\xA1"), "ABC \xC3\x89\xC5\xB8 \xC5\xA0");  // é ÿ š
    EXPECT_EQ(AnsiLowerCase("ABC \xC3\x89\xC5\xB8 \xC5\xA0"), "abc \xC3\xA9\xC3\xBF \xC5\xA1");
    EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F" "e"), "STRA\xC3\x9F" "E");  // ß has no single capital
    EXPECT_EQ(AnsiUpperCase("\xFF\xE9"), "\xFF\xE9");  // bytes that are not UTF-8 are kept
    EXPECT_TRUE(SameText("VKSQLFiles", "vksqlfiles"));
    EXPECT_FALSE(SameText("abc", "abd"));
    EXPECT_EQ(FindText("Data Source=x", "SOURCE"), 5u);
}

}  // namespace
}  // namespace stratum
