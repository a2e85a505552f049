// MOVEDATA statements: the text read into a pump call, and rows moved between
// two real SQLite host databases by a run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "engine/DataPumpStep.h"
#include "engine/QueryRun.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/Statement.h"
#include "session/SQLUser.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

using TColumns = std::vector<std::string>;

// Checks how MOVEDATA text is read and how rows move between two SQLite host databases.
// ParseMoveData takes the statement text and the main database name and returns a TMoveData. The
// first test compares that result field by field. The second test requires malformed texts to
// raise EStratumError with exact messages. The MoveDataRun fixture gives the two hosts PATIENTS
// tables with different rows, so the moved rows show which host was read. It runs one-statement
// queries through TQueryRun and reads the target table back.
TEST(MoveData, TheTextBecomesAPumpCall) {
    struct Case {
        const char* text;
        // Aggregate order in the table below: host, select, row limit, target columns, source
        // columns, target table. In the third case the second MOVEDATA argument becomes the ORDER
        // BY, and the blanks inside the column list are trimmed.
        TMoveData expected;
    } cases[] = {
        {"MOVEDATA FROM PATIENTS TO OLD", {"999VKAPPS", "select * from PATIENTS", 0, {}, {}, "OLD"}},
        {"MOVEDATA(100) FROM 999OTHER.PATIENTS TO OLD", {"999OTHER", "select * from PATIENTS", 100, {}, {}, "OLD"}},
        {"MOVEDATA(5, PATIENTID) FROM 999OTHER.PATIENTS (PATIENTID,  SEX ) TO OLD (ID, SEX)",
         {"999OTHER", "select PATIENTID, SEX from PATIENTS order by PATIENTID", 5, {"ID", "SEX"}, {"PATIENTID", "SEX"},
          "OLD"}},
        // host.database..table keeps its double full stop in the SELECT.
        {"MOVEDATA FROM SERVER.PRACTICE..PATIENTS TO OLD", {"SERVER", "select * from PRACTICE..PATIENTS", 0, {}, {}, "OLD"}},
        {"MOVEDATA FROM DBFHOST.C:\\DATA\\PATS.DBF TO OLD", {"DBFHOST", "select * from C:\\DATA\\PATS.DBF", 0, {}, {}, "OLD"}},
        // A SELECT source takes the query after "^", with the order added.
        {"MOVEDATA(0,SEX) FROM SELECT TO OLD(SEX)\r\n^SELECT SEX FROM PATIENTS",
         {"999VKAPPS", "SELECT SEX FROM PATIENTS order by SEX", 0, {"SEX"}, {}, "OLD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // "999VKAPPS" is the fallback host: sources with no host prefix, including the bare SELECT
        // source, take it.
        const TMoveData m = ParseMoveData(c.text, "999VKAPPS");
        EXPECT_EQ(m.host, c.expected.host);
        EXPECT_EQ(m.select, c.expected.select);
        EXPECT_EQ(m.rowLimit, c.expected.rowLimit);
        EXPECT_EQ(m.targetColumns, c.expected.targetColumns);
        EXPECT_EQ(m.sourceColumns, c.expected.sourceColumns);
        EXPECT_EQ(m.targetTable, c.expected.targetTable);
    }
}

TEST(MoveData, MalformedTextsAreRefusedByName) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"MOVEDATA FROM A TO", "Expecting five words in MOVEDATA statement got 4"},
        {"MOVEDATA FROM A TO B C", "Expecting five words in MOVEDATA statement got 6"},
        {"MOVEDATA FROM A.B.C.D TO E", "Source table syntax error in MOVEDATA"},
        {"MOVEDATA(X) FROM A TO B", "'' is not a valid integer value"},
    };
    // Every case must throw. Reaching ADD_FAILURE means the text was accepted. The word counts in
    // the messages cover MOVEDATA through the target table, so "FROM A TO" with no target gives 4.
    for (const Case& c : cases) {
        try {
            ParseMoveData(c.text, "999VKAPPS");
            // Only EStratumError is caught, so any other exception type fails the test through
            // gtest itself.
            ADD_FAILURE() << c.text << " was read";
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

// Two host databases: the run's own and another one the rows come from.
class MoveDataRun : public ::testing::Test {
protected:
    // "999VKAPPS" is added first, so Conn(0) is the main host and Conn(1) is 999OTHER.
    void SetUp() override {
        for (const char* name : {"999VKAPPS", "999OTHER"})
            ASSERT_TRUE(test::AddSqliteHost(hosts_, dir_.File(std::string(name) + ".db"), name));
        Conn(1).ExecuteDirect("CREATE TABLE PATIENTS (PATIENTID INTEGER, SEX CHAR(1))");
        for (int id = 1; id <= 10; ++id)
            Conn(1).ExecuteDirect("INSERT INTO PATIENTS VALUES (" + std::to_string(id) + ", '" + (id % 2 ? "F" : "M") + "')");
        Conn(0).ExecuteDirect("CREATE TABLE PATIENTS (PATIENTID INTEGER, SEX CHAR(1))");
        // The main host holds a single row, 99 M, so a move that falls back to the main host can
        // be told apart from one that read 999OTHER.
        Conn(0).ExecuteDirect("INSERT INTO PATIENTS VALUES (99, 'M')");
        // The target table exists only on the main host, which is where the run writes.
        Conn(0).ExecuteDirect("CREATE TABLE MOVED (ID INTEGER, SEX CHAR(1))");
        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.MainDatabaseName = "999VKAPPS";
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Move test");
    }
    IDbConnection& Conn(int i) { return *hosts_.Items(i).Connection(); }
    std::vector<std::string> Moved() {
        std::vector<std::string> rows;
        auto st = Conn(0).Prepare("SELECT ID, SEX FROM MOVED ORDER BY ID");
        st->Execute();
        std::vector<TDbValue> row;
        while (st->Fetch(row)) rows.push_back(row[0].AsString() + row[1].AsString());
        return rows;
    }
    // Clearing first makes each call run exactly one statement, named Move. That name appears in
    // the error texts checked by AFailureNamesTheStatement.
    std::string Run(const std::string& sql) {
        query_->Statements().Clear();
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName("Move");
        s.SetSQL(sql);
        TRunContext c;
        c.hostDatabases = &hosts_;
        c.user = &user_;
        c.log = &VantorLog();
        c.reportRun = [](const std::string&) {};
        c.showError = [](const std::string&, int) {};
        try {
            // A failing run surfaces as EStratumError, and its text is returned. An empty string
            // means the statement completed.
            TQueryRun(*query_, std::move(c)).Run(true);
        } catch (const EStratumError& e) {
            return e.what();
        }
        return {};
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    // Members are built in declaration order, so session_ already exists when hosts_ takes its
    // address.
    THostDatabaseList hosts_{&session_};
    TSQLUser user_;
    std::unique_ptr<TPremQuery> query_;
};

TEST_F(MoveDataRun, RowsMoveFromTheHostTheSourceNames) {
    // The limit 3 with ORDER BY PATIENTID picks ids 1, 2 and 3 from 999OTHER.
    EXPECT_EQ(Run("MOVEDATA(3, PATIENTID) FROM 999OTHER.PATIENTS(PATIENTID, SEX) INTO MOVED(ID, SEX)"), "");
    EXPECT_EQ(Moved(), (std::vector<std::string>{"1F", "2M", "3F"}));
    // A host of no known name is the main host database.
    Conn(0).ExecuteDirect("DELETE FROM MOVED");
    EXPECT_EQ(Run("MOVEDATA FROM NOSUCHHOST.PATIENTS(PATIENTID, SEX) INTO MOVED(ID, SEX)"), "");
    // Only 99M arrives, which is the main host's single row rather than any 999OTHER row.
    EXPECT_EQ(Moved(), (std::vector<std::string>{"99M"}));
    // A SELECT of its own.
    Conn(0).ExecuteDirect("DELETE FROM MOVED");
    EXPECT_EQ(Run("MOVEDATA(0, PATIENTID) FROM 999OTHER.SELECT INTO MOVED(ID, SEX)\r\n"
                  "^SELECT PATIENTID, SEX FROM PATIENTS WHERE SEX = 'M'"),
              "");
    // With limit 0 every row the query returns is moved, here the five even ids.
    EXPECT_EQ(Moved(), (std::vector<std::string>{"2M", "4M", "6M", "8M", "10M"}));
}

TEST_F(MoveDataRun, AFailureNamesTheStatement) {
    const std::string error = Run("MOVEDATA FROM 999OTHER.NOSUCHTABLE INTO MOVED");
    // rfind at position 0 is a prefix test. The text after the two header lines comes from the
    // host database and is not fixed.
    EXPECT_EQ(error.rfind("Error Running Move\r\nError performing data move for Move\r\n", 0), 0u) << error;
    // A parse error carries the same two header lines, then the parser's message, then the
    // statement's SQL.
    EXPECT_EQ(Run("MOVEDATA FROM A TO"),
              "Error Running Move\r\nError performing data move for Move\r\nExpecting five words in MOVEDATA statement got 4"
              "\r\nSQL:\r\nMOVEDATA FROM A TO\r\n");
}

}  // namespace
}  // namespace stratum
