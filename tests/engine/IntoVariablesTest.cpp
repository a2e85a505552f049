// INTO VARIABLES: taking the variables off a statement's text, and filling them
// from the statement's result on a real SQLite host database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "engine/IntoVariables.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/QueryParameter.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

using T = TQueryParamType;

// Tests two steps. TakeIntoVariables finds the INTO VARIABLES clause in a statement's normalised
// text, resolves each $V...$ placeholder to the query's own parameter, and returns the text before
// the clause. FillVariables copies a result's columns into those parameters in order. The fixture
// fills VISITS with three rows, one holding null AMOUNT and NOTE, each with a yyyymmdd integer
// copy of its date. StaleVariables gives parameters an old value and list, so tests see what the
// fill cleared. After filling, the data set must still read from its first row, which FirstColumn
// checks with a separate query.
class IntoVariables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::AddSqliteHost(hosts_, dir_.File("host.db"), "999VKAPPS"));
        Host().ExecuteDirect(
            "CREATE TABLE VISITS (N INTEGER, AMOUNT REAL, NOTE VARCHAR(20), SEEN DATE, INTSEEN INTEGER)");
        auto insert = Host().Prepare("INSERT INTO VISITS (N, AMOUNT, NOTE, SEEN, INTSEEN) VALUES (?, ?, ?, ?, ?)");
        struct Row {
            int n;
            double amount;  // 0: null
            const char* note;
            int y, m, d;
        } rows[] = {{3, 1.5, "third", 2010, 6, 15}, {1, 2.25, "first", 2009, 1, 31}, {2, 0, nullptr, 2011, 12, 1}};
        for (const Row& r : rows) {
            insert->BindParam(0, TDbValue::Int(r.n));
            // A zero amount is bound as NULL, as is a missing note, so the N = 2 row has both
            // null.
            insert->BindParam(1, r.amount ? TDbValue::Float(r.amount) : TDbValue::Null());
            insert->BindParam(2, r.note ? TDbValue::Text(r.note) : TDbValue::Null());
            insert->BindParam(3, TDbValue::DateTime(EncodeDate(r.y, r.m, r.d)));
            // For example 2010, 6, 15 gives 20100615.
            insert->BindParam(4, TDbValue::Int(r.y * 10000 + r.m * 100 + r.d));
            insert->Execute();
        }
        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.MainDatabaseName = "999VKAPPS";
        environment.QueryFolder = dir_.Path() + "/";
        environment.OutputFolder = dir_.Path() + "/";
        query_ = std::make_unique<TPremQuery>(environment);
    }
    void TearDown() override {
        query_.reset();
        hosts_.Clear();
    }

    IDbConnection& Host() { return *hosts_.Items(0).Connection(); }

    TQueryParameter& AddParameter(const std::string& name, T type) {
        TQueryParameter& p = query_->Parameters().AddNew();
        p.SetParamName(name);
        p.SetParamType(type);
        return p;
    }

    // Parameters V0, V1 ... of the given types, each holding a stale value
    // and a stale list item that the fill must clear.
    std::vector<TQueryParameter*> StaleVariables(const std::vector<T>& types) {
        // Clearing first makes V0, V1 and onward line up with the positions in types.
        query_->Parameters().Clear();
        std::vector<TQueryParameter*> variables;
        for (size_t i = 0; i < types.size(); ++i) {
            TQueryParameter& p = AddParameter("V" + std::to_string(i), types[i]);
            p.SetValue1(std::string("stale"));
            p.SetList({"stale"});
            variables.push_back(&p);
        }
        return variables;
    }

    // The first column of every row, read by a query of its own.
    std::vector<std::string> FirstColumn(const std::string& sql) {
        // A query of its own starts from the first row, which makes it the baseline the filled
        // data set is compared with.
        TVkQuery q(hosts_.Items(0));
        q.SetSQLText(sql);
        q.Open();
        std::vector<std::string> out;
        for (TDataSet& ds = q.GetDataset(); !ds.Eof(); ds.Next()) out.push_back(ds.Fields(0).AsString());
        return out;
    }

    // The first column of every row the data set gives from where it stands.
    static std::vector<std::string> ReadOn(TDataSet& ds) {
        std::vector<std::string> out;
        for (; !ds.Eof(); ds.Next()) out.push_back(ds.Fields(0).AsString());
        return out;
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
    std::unique_ptr<TPremQuery> query_;
};

// ---------------------------------------------------------------------------
// Taking the variables off the text

TEST_F(IntoVariables, TheStepTakesTheNamedParametersAndCutsTheText) {
    AddParameter("First", T::Integer);
    AddParameter("Second", T::Text);
    AddParameter("Code 01", T::Date);
    // The working text differs from the normalised one, with CRLF line breaks. When the clause
    // applies, the returned text is the normalised text cut before it, trimmed, for example
    // "SELECT A, B FROM T". When the clause is absent, the working text comes back unchanged.
    const std::string working = "SELECT A,\r\nB FROM T\r\n";
    struct Case {
        const char* label;
        const char* normalised;
        const char* expectedText;  // nullptr: the working text unchanged
        std::vector<std::string> expectedNames;
        const char* error;  // nullptr: none
    } cases[] = {
        {"no blanks after commas", "SELECT A, B FROM T INTO VARIABLES $VFirst$,$VSecond$", "SELECT A, B FROM T",
         {"First", "Second"}, nullptr},
        {"blanks after commas", "SELECT A, B FROM T INTO VARIABLES $VFirst$,   $VSecond$ ", "SELECT A, B FROM T",
         {"First", "Second"}, nullptr},
        {"the order written", "SELECT A, B FROM T INTO VARIABLES $VSecond$, $VFirst$", "SELECT A, B FROM T",
         {"Second", "First"}, nullptr},
        {"lower-case keyword and placeholders", "select a from t into variables $vfirst$", "select a from t",
         {"First"}, nullptr},
        {"a name with a blank, blanks inside the placeholder", " SELECT A FROM T INTO VARIABLES $V Code 01 $",
         "SELECT A FROM T", {"Code 01"}, nullptr},
        {"the keyword at the start", "INTO VARIABLES $VFirst$", "", {"First"}, nullptr},
        {"a missing parameter", "SELECT A, B FROM T INTO VARIABLES $VFirst$, $VNowhere$", nullptr, {},
         "Parameter Nowhere not found"},
        {"an item that is no placeholder", "SELECT A FROM T INTO VARIABLES P", nullptr, {}, "Parameter P not found"},
        {"no INTO VARIABLES", "SELECT A, B FROM T", nullptr, {"Second"}, nullptr},
        {"INTO without VARIABLES", "INSERT INTO VARIABLESTABLE SELECT A FROM T", nullptr, {"Second"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A variable left from before: emptied when the step applies, kept when it does not.
        std::vector<TQueryParameter*> variables{query_->Parameters().FindByName("Second")};
        if (c.error) {
            try {
                TakeIntoVariables(c.normalised, working, query_->Parameters(), variables);
                ADD_FAILURE() << "no error";
            } catch (const EStratumError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            // On an error the list is left empty, not partly filled.
            EXPECT_TRUE(variables.empty());
            continue;
        }
        const std::string result = TakeIntoVariables(c.normalised, working, query_->Parameters(), variables);
        EXPECT_EQ(result, c.expectedText ? std::string(c.expectedText) : working);
        std::vector<std::string> names;
        for (const TQueryParameter* v : variables) names.push_back(v->ParamName());
        EXPECT_EQ(names, c.expectedNames);
    }
}

TEST_F(IntoVariables, TheVariablesAreTheQuerysOwnParameters) {
    TQueryParameter& first = AddParameter("First", T::Integer);
    std::vector<TQueryParameter*> variables;
    // $VFIRST$ resolves to First, so the lookup ignores case. Comparing pointers shows the list
    // holds the parameter object itself.
    TakeIntoVariables("SELECT 1 INTO VARIABLES $VFIRST$", "", query_->Parameters(), variables);
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(variables[0], &first);
}

// ---------------------------------------------------------------------------
// Filling them from the result

TEST_F(IntoVariables, FillingTakesTheResultAndLeavesTheDataSetOnItsFirstRow) {
    struct Case {
        const char* label;
        const char* sql;
        std::vector<T> types;
        // For example, "several rows" orders by N, so the last row N = 3 gives 3, 1.5 and third.
        // Expected lists are in ascending text order: the dates come out 01/..., 15/..., 31/...
        // whatever the row order.
        std::vector<std::string> expected;  // PortableValue1 of each variable
    } cases[] = {
        {"no rows: numbers 0, the rest empty", "SELECT N, AMOUNT, NOTE, SEEN, N, AMOUNT FROM VISITS WHERE N > 99",
         {T::Integer, T::Float, T::Text, T::Date, T::NumberList, T::IntegerRange},
         {"0", "0", "", "", "", ""}},
        {"several rows: the last wins", "SELECT N, AMOUNT, NOTE FROM VISITS ORDER BY N",
         {T::Integer, T::Float, T::Text}, {"3", "1.5", "third"}},
        {"a null in the last row empties", "SELECT NOTE, AMOUNT FROM VISITS WHERE N < 3 ORDER BY N",
         {T::Text, T::Float}, {"", ""}},
        {"list types collect every row, nulls left out", "SELECT N, NOTE, SEEN FROM VISITS ORDER BY N",
         {T::NumberList, T::TextList, T::DateList},
         {"1|2|3", "first|third", "01/12/2011|15/06/2010|31/01/2009"}},
        {"a Date from a DATE column", "SELECT SEEN FROM VISITS ORDER BY N", {T::Date}, {"20100615"}},
        {"a Date from ISO text", "SELECT MAX(SEEN) FROM VISITS", {T::Date}, {"20111201"}},
        {"dates with a time, or in the profile's form",
         "SELECT '2010-06-15 13:45:00', '28/02/2012', '2012-02-29T08:00'",
         {T::Date, T::StringDate, T::IntegerDate}, {"20100615", "20120228", "20120229"}},
        {"yyyymmdd integers into integer and string dates", "SELECT INTSEEN, INTSEEN FROM VISITS ORDER BY N",
         {T::IntegerDate, T::StringDate}, {"20100615", "20100615"}},
        {"yyyymmdd integers into a date list", "SELECT INTSEEN FROM VISITS", {T::IntegerDateList},
         {"01/12/2011|15/06/2010|31/01/2009"}},
        {"a Period takes its start", "SELECT SEEN FROM VISITS WHERE N = 1", {T::Period}, {"20090131"}},
        {"fewer variables than columns", "SELECT NOTE, N FROM VISITS WHERE N = 1", {T::Text}, {"first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh stale parameters for each case, so one case's values cannot leak into the next.
        std::vector<TQueryParameter*> variables = StaleVariables(c.types);
        TVkQuery q(hosts_.Items(0));
        q.SetSQLText(c.sql);
        q.Open();
        TDataSet& ds = q.GetGridDataset();
        // The variables take their values in column order. Columns beyond the last variable are
        // ignored, as the "fewer variables" case shows.
        FillVariables(ds, variables);
        std::vector<std::string> got;
        for (const TQueryParameter* v : variables) got.push_back(v->PortableValue1());
        EXPECT_EQ(got, c.expected);
        // The outputs read every row afterwards, from the first.
        EXPECT_EQ(ReadOn(ds), FirstColumn(c.sql));
        ds.First();
        EXPECT_EQ(ReadOn(ds), FirstColumn(c.sql));
    }
}

TEST_F(IntoVariables, NoRowsLeavesTextEmptyNotZero) {
    std::vector<TQueryParameter*> variables = StaleVariables({T::Text, T::Integer, T::TextList, T::Period});
    // A stale end date is set as well, so the clear is seen to reach both ends of the period.
    variables[3]->SetValue2FromPortable("20200101");
    TVkQuery q(hosts_.Items(0));
    q.SetSQLText("SELECT NOTE, N, NOTE, SEEN FROM VISITS WHERE 1 = 0");
    q.Open();
    FillVariables(q.GetGridDataset(), variables);
    // With no rows, Text becomes an empty string while Integer becomes 0, not empty.
    EXPECT_EQ(variables[0]->Value1(), TParamValue(std::string()));
    EXPECT_EQ(variables[1]->Value1(), TParamValue(0LL));
    EXPECT_TRUE(variables[2]->List().empty());
    // A cleared period has no dates, and can still be written out.
    EXPECT_EQ(variables[3]->PortableValue1(), "");
    EXPECT_EQ(variables[3]->PortableValue2(), "");
}

TEST_F(IntoVariables, FilledDatesRenderAsTheRightDateInSQL) {
    std::vector<TQueryParameter*> variables = StaleVariables({T::Date, T::StringDate, T::IntegerDateList});
    TVkQuery q(hosts_.Items(0));
    q.SetSQLText("SELECT SEEN, MAX(SEEN), INTSEEN FROM VISITS WHERE N = 3");
    q.Open();
    FillVariables(q.GetGridDataset(), variables);
    // The same day of 15 June 2010 is written differently by type: quoted dd/mm/yyyy for Date,
    // quoted yyyymmdd for StringDate, and a bracketed yyyymmdd list for IntegerDateList.
    EXPECT_EQ(variables[0]->SQLValue(false, 0), "'15/06/2010'");
    EXPECT_EQ(variables[1]->SQLValue(false, 0), "'20100615'");
    EXPECT_EQ(variables[2]->SQLValue(false, 0), "(20100615)");
}

TEST_F(IntoVariables, AForwardOnlyDataSetIsKeptReadableFromItsFirstRow) {
    std::vector<TQueryParameter*> variables = StaleVariables({T::Integer});
    TVkQuery q(hosts_.Items(0));
    q.SetSQLText("SELECT N FROM VISITS ORDER BY N");
    q.Open();
    TDataSet& ds = q.GetDataset();
    // GetDataset gives a forward-only data set here, unlike GetGridDataset in the other tests.
    ASSERT_TRUE(ds.IsUniDirectional());
    FillVariables(ds, variables);
    EXPECT_EQ(variables[0]->PortableValue1(), "3");
    // After the fill it is no longer forward-only, which lets it return to row one after reaching
    // the last row, N = 3.
    EXPECT_FALSE(ds.IsUniDirectional());
    EXPECT_EQ(ReadOn(ds), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(IntoVariables, WhatCannotFillRaises) {
    struct Case {
        const char* label;
        const char* sql;
        std::vector<T> types;
        const char* message;
    } cases[] = {
        {"more variables than columns", "SELECT N FROM VISITS", {T::Integer, T::Text},
         "INTO VARIABLES names 2 variables but the statement returns 1 columns"},
        {"more variables than columns, no rows", "SELECT N FROM VISITS WHERE 1 = 0", {T::Integer, T::Text},
         "INTO VARIABLES names 2 variables but the statement returns 1 columns"},
        {"text into an Integer", "SELECT NOTE FROM VISITS WHERE N = 3", {T::Integer},
         "Error parsing V0 from portable value"},
        {"text into a Float", "SELECT NOTE FROM VISITS WHERE N = 3", {T::Float},
         "Error parsing V0 from portable value"},
    };
    // The column count is checked even when no rows come back. Parse failures name the variable,
    // here V0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<TQueryParameter*> variables = StaleVariables(c.types);
        TVkQuery q(hosts_.Items(0));
        q.SetSQLText(c.sql);
        q.Open();
        try {
            FillVariables(q.GetGridDataset(), variables);
            ADD_FAILURE() << "no error";
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(IntoVariables, NoVariablesLeaveTheDataSetAlone) {
    TVkQuery q(hosts_.Items(0));
    q.SetSQLText("SELECT N FROM VISITS ORDER BY N");
    q.Open();
    TDataSet& ds = q.GetDataset();
    // With an empty list the data set is neither read nor converted, so it stays forward-only and
    // unread.
    FillVariables(ds, {});
    EXPECT_TRUE(ds.IsUniDirectional());
    EXPECT_EQ(ReadOn(ds), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace stratum
