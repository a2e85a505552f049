// The "$"-functions of a SELECT list, each computed per row on a small SQLite
// data set through TVkQuery with the real function list: the values of the
// function table, the construction messages, the placeholder columns and the
// calculated fields' types. The identifier functions' lookup on the suite
// databases is tested with the session (tests/session).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dataaccess/QueryFuncClasses.h"
#include "dataaccess/QueryFuncList.h"
#include "functions/StringFuncs.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {

namespace {

// A cipher that shows which key it was made with: "<key>:<plain>".
class TMarkingCipher : public IIdCipher {
public:
    // Keeps the key, which is used both as the prefix of every encrypted text and as the test for
    // decryption.
    explicit TMarkingCipher(std::string key) : key_(std::move(key)) {}
    // Encryption only prefixes the key and a colon: key "KEY" and plain "123" give "KEY:123", the
    // value the function table expects from $RJENCRYPTIDTOSTR.
    std::string EncryptString(const std::string& plain) const override { return key_ + ":" + plain; }
    std::string DecryptString(const std::string& text) const override {
        // rfind with position 0 only finds a match at the very start, so anything that does not
        // begin with "<key>:" is refused with EStratumError; the 'garbage' row of
        // AFailingRowNamesTheFunctionAndTheCause relies on this refusal.
        if (text.rfind(key_ + ":", 0) != 0) throw EStratumError("Not encrypted with " + key_);
        // Drops the key and its colon: "KEY:456" has a 3-character key, so the text from index 4
        // gives "456".
        return text.substr(key_.size() + 1);
    }

private:
    // The key set name the cipher was made for.
    std::string key_;
};

// The value as the test tables write it: "NULL", or the text of the value.
std::string Shown(const TField& f) { return f.IsNull() ? "NULL" : f.AsString(); }

// Each test gets a fresh SQLite database and a services object with a fixed clock, the marking
// cipher and a one-entry user function lookup.
class QueryFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        // Make may return no database when the engine cannot be used; the assertion then ends
        // SetUp and reports the factory's skip reason.
        db_ = factory_.Make(TEngine::SQLite);
        ASSERT_TRUE(db_) << factory_.skipReason;
        // The clock is fixed at 15 June 2010 10:00, so the ages in the tables are stable: from 1
        // March 2000 that is 10 years 3 months, 123 months, or 3652 days to 1 March 2010 plus 106
        // days, 3758 in all.
        services_.now = [] { return EncodeDate(2010, 6, 15) + EncodeTime(10, 0, 0, 0); };
        // Each cipher made through the services is a TMarkingCipher holding the key set's name, so
        // an encrypted value shows which key set's cipher produced it, e.g. "KEY:123".
        services_.newIdCipher = [](const std::string& key) { return std::make_unique<TMarkingCipher>(key); };
        // Only identifier 7 has a user function; every other identifier gives an empty string.
        services_.userFunction = [](int id) { return id == 7 ? std::string("Practice Nurse") : std::string(); };
    }

    // Gives a query whose function list is built from services_, so any test that changes
    // services_ must do so before calling this.
    std::unique_ptr<TVkQuery> NewQuery() {
        auto q = db_->NewQuery();
        q->SetFunctionListFactory(QueryFuncListFactory(services_));
        return q;
    }

    // Runs "SELECT <columns>, <placeholders> <from>" with the functions and returns,
    // row by row, the value of the field named output.
    std::vector<std::string> Run(const std::string& columns, const std::vector<std::string>& functions,
                                 const std::string& output, const std::string& from = "",
                                 const std::string& keySet = "KEY") {
        // Each run uses a new query, so the functions of one call never reach another.
        auto q = NewQuery();
        std::string select = "SELECT " + columns;
        for (const std::string& f : functions) {
            // The key set is passed with every function; the identifier functions take their
            // cipher from it.
            q->AddFunction(f, keySet, 1);
            // The placeholder is the "'<value>' <name>" column that reserves the output field in
            // the result, e.g. "'01/01/1900' X" for $CALCDATE(D, X, +2D); without it the output
            // field would be missing.
            select += ", " + q->FunctionList().LastPlaceholderText();
        }
        // With no FROM clause SQLite returns exactly one row, which is what RunOne counts on.
        q->SetSQLText(select + (from.empty() ? "" : " " + from));
        // PrepareCalcFields is called after the SQL text is set and before Open, the order every
        // test here keeps.
        q->PrepareCalcFields();
        q->Open();
        std::vector<std::string> values;
        TDataSet& ds = q->GetDataset();
        // Reads forward only, collecting the output field's value from each row in order.
        while (!ds.Eof()) {
            values.push_back(Shown(ds.FieldByName(output)));
            ds.Next();
        }
        return values;
    }

    // Runs one function on the one-row SELECT; any other row count is returned as "rows: N" so a
    // mismatch shows the count instead of a value.
    std::string RunOne(const std::string& columns, const std::string& function, const std::string& output) {
        const auto values = Run(columns, {function}, output);
        return values.size() == 1 ? values[0] : "rows: " + std::to_string(values.size());
    }

    // Runs SQL straight on the connection, bypassing the query and its functions; used to build
    // the test tables.
    void Exec(const std::string& sql) { db_->Connection()->ExecuteDirect(sql); }

    // Makes the database for the engine each test asks for.
    THostFactory factory_;
    std::unique_ptr<THostDataBase> db_;
    // The clock, cipher maker and user function lookup handed to every function list.
    TQueryFuncServices services_;
};

// One row of the function table: a one-row SELECT list, a function and the text expected in its
// output field.
struct TValueCase {
    const char* columns;   // the SELECT list's own columns (one row)
    const char* function;  // the function as written
    const char* output;    // the output field
    const char* expected;  // the value's text, or "NULL"
};

// Every case is evaluated against the fixed date; for example $CALCDATE(D, X, -6M) on 1 June 2010
// gives 1 December 2009, and $ADDSTRINGS with M capitalises each word and trims the spaces around
// ' smith ', giving "Mary Smith".
TEST_F(QueryFunctions, ComputeTheValuesOfTheFunctionTable) {
    // Today is 15 June 2010 (a Tuesday); 14 June 2010 is a Monday.
    const TValueCase cases[] = {
        {"'2000-03-01' D", "$FORMATDATE(D, F, AGEYM)", "F", "10y 3m"},
        {"'2000-03-01' D", "$FORMATDATE(D, F, AGEYEARS)", "F", "10"},
        {"'2000-03-01' D", "$FORMATDATE(D, F, AGEMONTHS)", "F", "123"},
        {"'2000-03-01' D", "$FORMATDATE(D, F, AGEDAYS)", "F", "3758"},
        {"'2000-03-01' D", "$FORMATDATE(D, F, AGEWEEKS)", "F", "NULL"},
        {"'2000-03-01' D", "$FORMATDATE(D, F, dd/mm/yyyy)", "F", "01/03/2000"},
        {"'2010-06-14' D", "$FORMATDATE(D, F, NDDD dd/mm)", "F", "1 Mon 14/06"},
        {"'2010-06-20' D", "$FORMATDATE(D, F, NDDD)", "F", "7 Sun"},
        {"NULL D", "$FORMATDATE(D, F, dd/mm/yyyy)", "F", "NULL"},
        {"'2000-03-01' D", "$formatdate(D, F, yyyy)", "F", "2000"},
        {"'2010-06-01' D", "$CALCDATE(D, X, -6M)", "X", "01/12/2009"},
        {"'2010-06-01' D", "$CALCDATE(D, X, +2D)", "X", "03/06/2010"},
        {"'2010-06-01' D", "$CALCDATE(D, X, >= '-1Y')", "X", "01/06/2009"},
        {"'2010-06-01' D", "$CALCDATE(D, X, 10M)", "X", "01/04/2011"},
        {"'10|20|30' S", "$GETSUBFIELD(S, P, 2, '|', INTEGER, 0)", "P", "20"},
        {"'10' S", "$GETSUBFIELD(S, P, 2, '|', INTEGER, 0)", "P", "NULL"},
        {"'10|20|' S", "$GETSUBFIELD(S, P, 3, '|', INTEGER, 0)", "P", "NULL"},
        {"'a|bcdef' S", "$GETSUBFIELD(S, P, 2, '|', STRING, 3)", "P", "bcd"},
        {"'a|x1' S", "$GETSUBFIELD(S, P, 2, '|', INTEGER, 0)", "P", "NULL"},
        {"'a| -12 ' S", "$GETSUBFIELD(S, P, 2, '|', INTEGER, 0)", "P", "-12"},
        {"'1|2.5' S", "$GETSUBFIELD(S, P, 2, '|', FLOAT, 0)", "P", "2.5"},
        {"'x|15/06/2010' S", "$GETSUBFIELD(S, P, 2, '|', DATE, 0)", "P", "15/06/2010"},
        {"'x|2010-06-15 10:30:00' S", "$GETSUBFIELD(S, P, 2, '|', DATETIME, 0)", "P", "15/06/2010 10:30:00"},
        {"'x|not a time' S", "$GETSUBFIELD(S, P, 2, '|', DATETIME, 0)", "P", "NULL"},
        {"'ABCDEF' S", "$GETSUBSTRING(S, P, 3, 2, '...')", "P", "CD..."},
        {"'AB' S", "$GETSUBSTRING(S, P, 3, 2, '...')", "P", "NULL"},
        {"'ABC' S", "$GETSUBSTRING(S, P, 3, 2)", "P", "C"},
        {"'10:15' T1, '09:00' T2", "$SUBTRACTTIME(T1, M, T2)", "M", "75"},
        {"'10:30' T1, '09:15' T2", "$SUBTRACTTIME(T1, M, T2)", "M", "75"},
        {"'09:00' T1, '10:15' T2", "$SUBTRACTTIME(T1, M, T2)", "M", "-75"},
        {"'10:30' T1, NULL T2", "$SUBTRACTTIME(T1, M, T2)", "M", "NULL"},
        {"'10:30' T1, '09:15' T2, '2010-06-15' D", "$SUBTRACTTIME(T1, M, T2, D)", "M", "75"},
        {"'ab' A, 'cd' B", "$ADDSTRINGS(A, X, U, 20, ' ', B)", "X", "AB CD"},
        {"'AB' A", "$ADDSTRINGS(A, X, U, 20, ' ', 'CD')", "X", "AB CD"},
        {"'mary' A, ' smith ' B", "$ADDSTRINGS(A, X, M, 40, ' ', B)", "X", "Mary Smith"},
        {"'ABCDEF' A", "$ADDSTRINGS(A, X, L, 3)", "X", "abc"},
        {"20000301 I", "$STRDATETOMONTHSAGE(I, AGE, 20100615, M)", "AGE", "123"},
        {"20000301 I", "$INTDATETOMONTHSAGE(I, AGE, 20100615, Y)", "AGE", "10"},
        {"'2000x301' I", "$INTDATETOMONTHSAGE(I, AGE, 20100615, Y)", "AGE", "NULL"},
        {"'2000-03-01' D", "$DATETOMONTHSAGE(D, AGE, '15/06/2010', M)", "AGE", "123"},
        {"'2000-03-01' D", "$DATETOMONTHSAGE(D, AGE, '15/06/2010', Y)", "AGE", "10"},
        {"'2010' I", "$INTDATETODATE(I, D)", "D", "01/01/2010"},
        {"20100615 I", "$INTDATETODATE(I, D)", "D", "15/06/2010"},
        {"'2010/615' I", "$INTDATETODATE(I, D)", "D", "15/06/2010"},
        {"'2010-615' I", "$INTDATETODATE(I, D)", "D", "NULL"},  // numeric after its dash: kept, unreadable
        {"'12345' I", "$INTDATETODATE(I, D)", "D", "NULL"},
        {"'a-b-c' S", "$STRINGREPLACE(S, R, '-', '+')", "R", "a+b+c"},
        {"'a-b' S", "$STRINGREPLACE(S, R, 'x', 'y')", "R", "a-b"},
        {"3 N", "$GETEXPONENT(N, P, 2)", "P", "9"},
        {"-8 N", "$GETEXPONENT(N, P, 0.5)", "P", "NULL"},
        {"'0010' V", "$BASE64IDTOINT(V, I)", "I", "64"},
        {"'abc' V", "$BASE64IDTOINT(V, I)", "I", "0"},
        {"'0000000000z' V", "$BASE64IDTODMD(V, I)", "I", "63"},
        {"'0000000000z' V", "$base64idtodmd(V, I)", "I", "63"},
        {"'zzzzzzzzzzz' V", "$BASE64IDTODMD(V, I)", "I", "-1"},
        {"7 U", "$USERFUNCTIONFROMID(U)", "UserFunction", "Practice Nurse"},
        {"123 ID", "$RJENCRYPTIDTOSTR(ID, E)", "E", "KEY:123"},
        {"'KEY:456' E", "$RJDECRYPTSTR(E, P)", "P", "456"},
        {"1 X", "$RJDECRYPTSTR('KEY:789', P)", "P", "789"},
    };
    // The loop uses EXPECT rather than ASSERT, so one failing case does not hide the rest.
    for (const TValueCase& c : cases) {
        // The function text labels each failure, since all the cases share one loop.
        SCOPED_TRACE(c.function);
        EXPECT_EQ(RunOne(c.columns, c.function, c.output), c.expected);
    }
}

// Adding a function only builds its placeholder; nothing is run against a database here.
TEST_F(QueryFunctions, DefaultOutputNamesAndPlaceholderColumns) {
    // A string placeholder reserves its width with a run of 'D's, so these strings stand for
    // widths of 60, 254 and 255.
    const std::string d60(60, 'D'), d254(254, 'D'), d255(255, 'D');
    const struct {
        std::string function;
        std::string placeholder;
    } cases[] = {
        {"$FORMATDATE(D, F, dd/mm/yyyy)", "'" + std::string(30, 'D') + "' F"},  // never narrower than 30
        {"$FORMATDATE(D, OutField, dddd dd mmmm yyyy hh:nn:ss.zzz am/pm)", "'" + std::string(36, 'D') + "' DateFormat"},
        {"$CALCDATE(D, X, +1D)", "'01/01/1900' X"},
        {"$CALCDATE(D, OutField, +1D)", "'01/01/1900' CalcDate"},
        {"$SUBTRACTTIME(A, M, B)", "0 M"},
        {"$GETEXPONENT(N, P, 2)", "0.0 P"},
        {"$GETSUBFIELD(S, P, 1, '|', DATETIME, 0)", "'01/01/1900 00:00:00' P"},
        {"$GETSUBSTRING(S, P, 1, 2, '..')", "'DDDD' P"},
        {"$RJENCRYPTIDTOSTR(I)", "'" + d60 + "' ENCRYPTID"},
        {"$RJDECRYPTSTR(I)", "'" + d60 + "' DECRYPTID"},
        {"$RANDOMINT()", "0 RANDOMINT"},
        {"$RANDOMINT(R, 10)", "0 R"},
        {"$DATETOMONTHSAGE(D, OutField, '01/01/2000', Y)", "0 Age"},
        {"$INTDATETODATE(I)", "'01/01/1900' TrueDate"},
        {"$STRINGREPLACE(S, OutField, a, b)", "'" + d254 + "' ReplaceString"},
        {"$BASE64IDTOINT(V)", "0 IDINT"},
        {"$BASE64IDTODMD(V)", "'" + d60 + "' IDINT64"},
        {"$ADDSTRINGS(A, OutField, U, 12)", "'DDDDDDDDDDDD' AddString"},
        {"$USERFUNCTIONFROMID(U)", "'" + d255 + "' UserFunction"},
    };
    // The list is built directly rather than through a query, so the placeholders can be read one
    // by one.
    TQueryFuncList list("KEY", 0, 1, services_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // ASSERT because the placeholder check below depends on the function having been added; an
        // output of OutField makes the function use its default name, such as DateFormat or
        // CalcDate.
        ASSERT_TRUE(list.AddFunction(c.function));
        // FORMATDATE widths follow the format: "dd/mm/yyyy" is raised to the minimum of 30, while
        // the long format has 36 characters and reserves 36; $GETSUBSTRING's width is its length
        // plus its suffix, 2 + 2 = 4.
        EXPECT_EQ(list.LastPlaceholderText(), c.placeholder);
    }
    // Last is the most recently added function.
    EXPECT_EQ(list.Last().Name(), "$USERFUNCTIONFROMID");
    // One calculated field name is expected for each of the 19 functions added above.
    EXPECT_EQ(list.CalculatedFieldNames().size(), std::size(cases));
    // The list reports an unknown name by returning false; the query's own AddFunction throws
    // instead, as the test below shows.
    EXPECT_FALSE(list.AddFunction("$NOSUCHFUNCTION(A, B)"));
    EXPECT_FALSE(list.AddFunction("FORMATDATE(A, B, C)")) << "the first character is never part of the name";
    // Names match regardless of case, as $formatdate in the value table also shows.
    ASSERT_TRUE(list.AddFunction("$Calcdate(D, X, +1D)"));
    EXPECT_EQ(list.Last().Name(), "$Calcdate") << "the name is kept as written";
    // When a call has two bracketed groups, only the last one's arguments are read, so Q rather
    // than P becomes the output field.
    ASSERT_TRUE(list.AddFunction("$GETEXPONENT(N, P, 2) (N, Q, 3)"));
    EXPECT_EQ(list.Last().OutputField(), "Q") << "the arguments of the last bracket only";
    EXPECT_EQ(list.Last().Name(), "$GETEXPONENT");
}

// Reads the three function tables directly, without a database.
TEST(QueryFunctionTable, TwentyNamesNoneBeginningAnother) {
    // A call is recognised by the name that begins it, so no name may begin another.
    std::vector<std::string> names;
    // Collects the names from all three tables into one list.
    for (const auto& list : {DateQueryFuncs(), TextQueryFuncs(), IdQueryFuncs()})
        for (const auto& entry : list) names.push_back(entry.name);
    // The three tables hold twenty names in all.
    EXPECT_EQ(names.size(), 20u);
    for (const std::string& a : names)
        for (const std::string& b : names)
            if (a != b) {
                // rfind at position 0 is true only when b starts with a, so this fails for any
                // pair where one name begins the other.
                EXPECT_NE(b.rfind(a, 0), 0u) << a << " begins " << b;
            }
}

// Each message is compared exactly, spacing included, so a change to any message's text breaks its
// case.
TEST_F(QueryFunctions, EachFunctionRefusesTooFewArgumentsWithItsMessage) {
    const struct {
        const char* function;
        const char* message;
    } cases[] = {
        {"$FORMATDATE()", "Function $FORMATDATE parameter count less than two"},
        {"$FORMATDATE(D, F)", "Function $FORMATDATENo date string format specified"},
        {"$SUBTRACTTIME(A, M)", "Function $SUBTRACTTIMENo date string format specified"},
        {"$STRDATETOMONTHSAGE(I, A, 20100101)", "Function $STRDATETOMONTHSAGE needs 4 parameters"},
        {"$INTDATETOMONTHSAGE(I, A, X)", "Function $INTDATETOMONTHSAGE needs 4 parameters"},
        {"$INTDATETOMONTHSAGE(I, A, notadate, M)",
         "Function $INTDATETOMONTHSAGE needs an integer date as the base date parameter"},
        {"$CALCDATE(D, X)", "Function $CALCDATEDateCalc needs 3 parameters"},
        {"$DATETOMONTHSAGE(D, A, '01/01/2000')", "Function $DATETOMONTHSAGEAgeFromDate needs 4 parameters"},
        {"$DATETOMONTHSAGE(D, A, '31/02/2000', M)",
         "Function $DATETOMONTHSAGEAgeFromDate. Second parameter :'31/02/2000' is invalid. Should be a valid date"},
        {"$ADDSTRINGS(A, X)", "Function $ADDSTRINGS No format type string format specified"},
        {"$ADDSTRINGS(A, X, U)", "Function $ADDSTRINGS No format type string format specified"},
        {"$ADDSTRINGS(A, X, U, )", "Function $ADDSTRINGS No format type string format specified"},
        {"$ADDSTRINGS(A, X, U, wide)", "Function $ADDSTRINGS requires a numeric fourth parameter"},
        {"$USERFUNCTIONFROMID(U, X)", "Function $USERFUNCTIONFROMID only expects one argument"},
        {"$GETSUBFIELD(S, P, 2, '|', INTEGER)", "Function $GETSUBFIELD requires six parameters"},
        {"$GETSUBFIELD(S, P, two, '|', INTEGER, 0)", "Function $GETSUBFIELD requires a numeric third parameter"},
        {"$GETSUBFIELD(S, P, 2, '|', STRING, wide)", "Function $GETSUBFIELD requires a numeric fourth parameter"},
        {"$GETSUBFIELD(S, P, 2, '|', MONEY, 0)",
         "Function $GETSUBFIELD. third parameter should be STRING, INTEGER, FLOAT, DATETIME or DATE "},
        {"$GETSUBSTRING(S, P, 1)", "Function $GETSUBSTRING requires four parameters"},
        {"$GETSUBSTRING(S, P, x, 1)", "Function $GETSUBSTRING requires a numeric third parameter"},
        {"$GETSUBSTRING(S, P, 1, y)", "Function $GETSUBSTRING requires a numeric fourth parameter"},
        {"$GETEXPONENT(N, P)", "Function $GETEXPONENT requires three parameters"},
        {"$GETEXPONENT(N, P, e)", "Function $GETEXPONENT requires a numeric third parameter"},
        {"$STRINGREPLACE(S, R)", "Function $STRINGREPLACE No find string specified"},
        {"$STRINGREPLACE(S, R, a)", "Function $STRINGREPLACENo replace string specified"},
        {"$RANDOMINT(R, ten)", "Error Creating Random Integer Function\r\n'ten' is not a valid integer value"},
        {"$RANDOMINT(R, 0)", "Error Creating Random Integer Function\r\nThe upper bound must be above 0"},
        {"$CALCDATE(D, X, 6)",
         "DateCalc function requires at least three characters [Operator], [Number], [Units]\"6\" in $CALCDATE(D, X, 6)"},
        {"$CALCDATE(D, X, +xM)", "Invalid number in DateCalc function \"+xM\" in $CALCDATE(D, X, +xM)"},
        {"$CALCDATE(D, X, +2W)",
         "DateCalc function requires the last character to be D,M or Y - \"+2W\" in $CALCDATE(D, X, +2W)"},
        {"$calcdate(D, X, +2Q)",
         "DateCalc function requires the last character to be D,M or Y - \"+2Q\" in $calcdate(D, X, +2Q)"},
        {"$ENCRYPTID(I, E)", "Function $ENCRYPTID needs the suite database for its identifier lookup"},
    };
    // One list receives every case, which lets the final count show whether a refused function was
    // kept.
    TQueryFuncList list("KEY", 0, 1, services_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        try {
            // Each case is expected to throw from AddFunction; returning normally is a failure.
            list.AddFunction(c.function);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // With every case refused, the count stays 0, so a throwing AddFunction leaves the list
    // unchanged.
    EXPECT_EQ(list.Count(), 0) << "a refused function is not added";
}

// At the query level an unknown function is an exception naming the whole call as written,
// arguments included.
TEST_F(QueryFunctions, AnUnknownFunctionIsNamedByTheQuery) {
    auto q = NewQuery();
    try {
        q->AddFunction("$NOTAFUNCTION(A, B)", "KEY", 1);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Function : $NOTAFUNCTION(A, B) not found");
    }
}

// Errors raised while rows are computed carry a prefix naming the function's kind, then a line
// break, then the cause.
TEST_F(QueryFunctions, AFailingRowNamesTheFunctionAndTheCause) {
    const struct {
        const char* columns;
        const char* function;
        const char* prefix;
    } cases[] = {
        {"'not a date' D", "$FORMATDATE(D, F, dd/mm/yyyy)", "Error formatting date string\r\n"},
        {"'1|x' S", "$GETSUBFIELD(S, P, 2, '|', FLOAT, 0)", "Error performing Get Sub Field Function\r\n"},
        {"'25:99' T1, '09:00' T2", "$SUBTRACTTIME(T1, M, T2)", "Error performing time string maths\r\n"},
        {"'garbage' E", "$RJDECRYPTSTR(E, P)", "Error performing ID Rijndael Decryption\r\n"},
        {"1 X", "$FORMATDATE(NOSUCHFIELD, F, dd/mm/yyyy)",
         "Error formatting date string\r\nCannot find field : NOSUCHFIELD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        try {
            // The output name is never reached: each case expects the function's own error while
            // its value is computed.
            RunOne(c.columns, c.function, "X");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // Only the start of the message is checked, since the causes after the prefix come
            // from the lower-level conversions.
            EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
        }
    }
}

// Uses 10,000 rows so that both the range and the spread of the draws can be checked.
TEST_F(QueryFunctions, RandomIntegersStayBelowTheirBound) {
    // The recursive CTE yields n = 1 to 10000, one row each, and every row draws its own value.
    const auto values = Run("n", {"$RANDOMINT(R, 10)"}, "R",
                            "FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10000) "
                            "SELECT n FROM c)");
    // A wrong row count would make the checks below meaningless, so it is asserted first.
    ASSERT_EQ(values.size(), 10000u);
    // Only the distinct values are checked against the bound.
    std::set<std::string> seen(values.begin(), values.end());
    for (const std::string& v : seen) {
        const int n = std::stoi(v);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 9);
    }
    // If draws were uniform, the chance of any of the 10 values never appearing is about 10 ×
    // 0.9^10000, far too small to matter.
    EXPECT_EQ(seen.size(), 10u) << "10,000 draws reach every value of 0..9";
}

// The same three functions are checked on a forward-only cursor and on a scrollable one.
TEST_F(QueryFunctions, CalculatedFieldsHaveTheFunctionsTypesOnBothCursorKinds) {
    Exec("CREATE TABLE p (ID INTEGER, DOB VARCHAR(10), CODES VARCHAR(20))");
    Exec("INSERT INTO p VALUES (1, '2000-03-01', '1|2|3')");
    Exec("INSERT INTO p VALUES (2, '1990-12-31', '4|5')");
    Exec("INSERT INTO p VALUES (3, NULL, NULL)");
    // When scrollable is false the query is made unidirectional; true reads through the grid
    // dataset instead.
    for (const bool scrollable : {false, true}) {
        SCOPED_TRACE(scrollable ? "scrollable" : "forward-only");
        auto q = NewQuery();
        q->AddFunction("$CALCDATE(DOB, LATER, +1Y)", "KEY", 1);
        q->AddFunction("$GETSUBFIELD(CODES, SECOND, 2, '|', INTEGER, 0)", "KEY", 1);
        q->AddFunction("$FORMATDATE(DOB, AGE, AGEYEARS)", "KEY", 1);
        // LATER and SECOND have placeholder columns in the SELECT, while AGE has none.
        q->SetSQLText("SELECT ID, '01/01/1900' LATER, DOB, 0 SECOND, CODES FROM p ORDER BY ID");
        q->PrepareCalcFields();
        q->SetUniDirectional(!scrollable);
        q->Open();
        // The scrollable case reads through the grid dataset, the forward-only case through the
        // plain dataset.
        TDataSet& ds = scrollable ? q->GetGridDataset() : q->GetDataset();
        // The placeholder columns keep their places; a function without one follows.
        EXPECT_EQ(ds.FieldNames(), (std::vector<std::string>{"ID", "LATER", "DOB", "SECOND", "CODES", "AGE"}));
        EXPECT_EQ(ds.FieldByName("LATER").DataType(), TFieldType::Date);
        EXPECT_EQ(ds.FieldByName("SECOND").DataType(), TFieldType::Integer);
        EXPECT_EQ(ds.FieldByName("AGE").DataType(), TFieldType::String);
        // A FORMATDATE output without a placeholder is a string of width 30, the same minimum its
        // placeholders use.
        EXPECT_EQ(ds.FieldByName("AGE").Size(), 30);
        EXPECT_FALSE(ds.FieldByName("DOB").Calculated());
        // 2000-03-01 plus one year gives 01/03/2001, the second subfield of '1|2|3' is 2, and the
        // age on 15 June 2010 is 10; the NULL row gives NULL from all three functions.
        const std::vector<std::vector<std::string>> expected = {
            {"01/03/2001", "2", "10"}, {"31/12/1991", "5", "19"}, {"NULL", "NULL", "NULL"}};
        // The scrollable cursor is read twice, rewinding with First, so the calculated values must
        // come back the same on the second pass.
        for (int pass = 0; pass < (scrollable ? 2 : 1); ++pass) {
            if (scrollable) ds.First();
            std::vector<std::vector<std::string>> rows;
            while (!ds.Eof()) {
                rows.push_back({Shown(ds.FieldByName("LATER")), Shown(ds.FieldByName("SECOND")),
                                Shown(ds.FieldByName("AGE"))});
                ds.Next();
            }
            EXPECT_EQ(rows, expected);
        }
        // All six fields are saved, the calculated ones included, and LATER at index 1 keeps its
        // Date type.
        const auto saved = q->SavedFields();
        ASSERT_EQ(saved.size(), 6u);
        // Checks that the placeholder column keeps the function's Date type after saving.
        EXPECT_EQ(saved[1].dataType, TFieldType::Date);
    }
}

// Two functions write the same output field, and two of the calls take an extra final argument.
TEST_F(QueryFunctions, AnEarlierSubFieldWinsAndTheInputMayBeConsumed) {
    Exec("CREATE TABLE s (A VARCHAR(20), B VARCHAR(20))");
    Exec("INSERT INTO s VALUES ('x|first', 'y|second')");
    auto q = NewQuery();
    // The seventh argument Y goes with the consumed input: A reads NULL afterwards.
    q->AddFunction("$GETSUBFIELD(A, P, 2, '|', STRING, 10, Y)", "KEY", 1);
    // This second writer of P reads "second" from B, but P keeps "first" from the earlier
    // function.
    q->AddFunction("$GETSUBFIELD(B, P, 2, '|', STRING, 10)", "KEY", 1);
    // The first character of 'y|second' is "y"; the extra 'Yes' argument goes with B reading NULL
    // afterwards.
    q->AddFunction("$GETSUBSTRING(B, Q, 1, 1, '', Yes)", "KEY", 1);
    q->SetSQLText("SELECT A, B, 'DDDDDDDDDD' P, 'D' Q FROM s");
    q->PrepareCalcFields();
    q->Open();
    TDataSet& ds = q->GetDataset();
    // The earlier $GETSUBFIELD's value is kept in the shared output field.
    EXPECT_EQ(Shown(ds.FieldByName("P")), "first");
    EXPECT_EQ(Shown(ds.FieldByName("Q")), "y");
    EXPECT_EQ(Shown(ds.FieldByName("A")), "NULL") << "the input was consumed";
    EXPECT_EQ(Shown(ds.FieldByName("B")), "NULL");
}

// Counts how many ciphers the services make while functions are added to two separate lists.
TEST_F(QueryFunctions, EachListHasItsOwnCipher) {
    int made = 0;
    // Replaced before either query is made, so both lists use the counting maker.
    services_.newIdCipher = [&made](const std::string& key) {
        ++made;
        return std::make_unique<TMarkingCipher>(key);
    };
    auto first = NewQuery();
    auto second = NewQuery();
    // The key set passed here becomes the cipher's key, which the marking cipher shows in the
    // output, e.g. "North:5".
    first->AddFunction("$RJENCRYPTIDTOSTR(ID, E)", "North", 1);
    first->SetSQLText("SELECT 5 ID, 'DDDD' E");
    second->AddFunction("$RJENCRYPTIDTOSTR(ID, E)", "South", 2);
    // The second list has two identifier functions on one key set, and the decryption uses its key
    // "South".
    second->AddFunction("$RJDECRYPTSTR('South:9', P)", "South", 2);
    second->SetSQLText("SELECT 5 ID, 'DDDD' E, 'DDDD' P");
    // Checked before PrepareCalcFields and Open, so the ciphers are made while functions are
    // added: two lists give 2, although three identifier functions were added.
    EXPECT_EQ(made, 2) << "one cipher for each list, not one for each function";
    for (auto* q : {first.get(), second.get()}) {
        q->PrepareCalcFields();
        q->Open();
    }
    // Each list encrypted with its own key, so the same identifier 5 gives different text in each
    // query.
    EXPECT_EQ(Shown(first->FieldByName("E")), "North:5");
    EXPECT_EQ(Shown(second->FieldByName("E")), "South:5");
    EXPECT_EQ(Shown(second->FieldByName("P")), "9");
}

// Each identifier function must be refused when the key set is unknown.
TEST_F(QueryFunctions, IdentifierFunctionsNeedAKnownKeySet) {
    for (const char* function : {"$RJENCRYPTIDTOSTR(ID, E)", "$RJDECRYPTSTR(ID, E)", "$ENCRYPTID(ID, E)"}) {
        SCOPED_TRACE(function);
        // A fresh list for each function, so one refusal cannot affect the next case.
        TQueryFuncList list("Unknown Authority", 0, -1, services_);
        try {
            list.AddFunction(function);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // The message must name the unknown key set.
            EXPECT_NE(std::string(e.what()).find("no key set named \"Unknown Authority\""), std::string::npos)
                << e.what();
            // It must also name the function, taken as the text before its opening bracket.
            EXPECT_NE(std::string(e.what()).find(TextBefore(function, '(')), std::string::npos);
        }
    }
    // A default-constructed services object; its cipher maker is never set here.
    TQueryFuncServices none;
    TQueryFuncList withoutCipher("KEY", 0, 1, none);
    // Without a cipher maker the encrypting function is refused with EStratumError even on the
    // known key set "KEY".
    EXPECT_THROW(withoutCipher.AddFunction("$RJENCRYPTIDTOSTR(ID, E)"), EStratumError);
}

}  // namespace

}  // namespace stratum
