// The run of a query on a real SQLite host database, with the context a run
// gets from its session made here: the host databases, the user and the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <memory>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "engine/FunctionSteps.h"
#include "engine/QueryRun.h"
#include "engine/StatementRun.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/QueryParameter.h"
#include "query/Statement.h"
#include "session/Ciphers.h"
#include "session/LocalHostSystem.h"
#include "session/SQLUser.h"

namespace stratum {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture: a fresh temporary folder, a SQLite host database holding the
// PATIENTS table with forty rows, and an empty query. The helpers add statements, build the run
// context, and read back through the first host's connection.
class QueryRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process id and test name, so test processes running side by side
        // never share one. Removing it first clears anything left by an earlier run of the same
        // test that did not reach TearDown.
        root_ = fs::temp_directory_path() / ("queryrun-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        const std::string path = (root_ / "host.db").string();
        // The database file is opened with create set, so it already exists when the host database
        // below is pointed at that path.
        OpenSqliteConnection(path, {.create = true});
        THostDataBase& host = hosts_.AddNew();
        host.SetDBInterface(0);
        host.SetIntDBType(0);
        host.SetDatabase(path);
        // The storage name matches MainDatabaseName in the query environment below.
        host.SetStorageName("999VKAPPS");
        // A fatal failure in SetUp means gtest never runs the test body, so no test runs against a
        // host database that failed to log in.
        ASSERT_TRUE(host.Login("", ""));
        // Forty made-up patients, born 1930 to 2008.
        Host().ExecuteDirect("CREATE TABLE PATIENTS (PATIENTID INTEGER NOT NULL PRIMARY KEY, SEX CHAR(1), DATEOFBIRTH DATE)");
        // The insert is prepared once, and each of the forty rows binds its three values again.
        // Ids divisible by 3 are men, so there are 13 men, ids 3 to 39. Births fall every second
        // year, for example id 1 on 1930-02-02 and id 40 on 2008-05-13.
        auto insert = Host().Prepare("INSERT INTO PATIENTS (PATIENTID, SEX, DATEOFBIRTH) VALUES (?, ?, ?)");
        for (int id = 1; id <= 40; ++id) {
            insert->BindParam(0, TDbValue::Int(id));
            insert->BindParam(1, TDbValue::Text(id % 3 ? "F" : "M"));
            insert->BindParam(2, TDbValue::DateTime(EncodeDate(1930 + 2 * (id - 1), 1 + id % 12, 1 + id % 28)));
            insert->Execute();
        }
        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.MainDatabaseName = "999VKAPPS";
        // Both folders end in a slash, since they are given as folder prefixes.
        environment.QueryFolder = root_.string() + "/";
        environment.OutputFolder = root_.string() + "/";
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Run test");
    }
    void TearDown() override {
        // The query is released before the host databases it ran on, and both go before the files
        // under root_ are removed.
        query_.reset();
        hosts_.Clear();
        fs::remove_all(root_);
    }

    // The context a session would give the run.
    TRunContext Context() {
        // The context is rebuilt on each call, so every run starts with fresh callbacks pointing
        // at this fixture.
        TRunContext c;
        c.hostDatabases = &hosts_;
        c.user = &user_;
        c.log = &VantorLog();
        // reportRun and showError collect what the run passes out, for the tests to inspect
        // afterwards.
        c.reportRun = [this](const std::string& guid) { reported_.push_back(guid); };
        c.showError = [this](const std::string& message, int) { shown_.push_back(message); };
        // The apostrophe in the organisation name lets the tests check that system parameters are
        // quoted as literals.
        c.systemParams.organisationName = "O'Brien Surgery";
        c.systemParams.organisationCode = "Y99999";
        // A fixed clock, 2024-01-31 09:00, makes $TODAY, $TODAYINT, ages and RunDate-derived
        // values the same on every run.
        c.systemParams.clock = [] { return EncodeDate(2024, 1, 31) + EncodeTime(9, 0, 0, 0); };
        return c;
    }
    void Add(const std::string& name, const std::string& sql) {
        // Statements run in the order they are added.
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName(name);
        s.SetSQL(sql);
    }
    // This needs the login in SetUp to have succeeded, since it dereferences the first host's
    // connection.
    IDbConnection& Host() { return *hosts_.Items(0).Connection(); }
    // Count runs the SQL and returns the first column of the first row as a 64-bit integer. It
    // expects the query to give at least one row.
    long long Count(const std::string& sql) {
        auto st = Host().Prepare(sql);
        std::vector<TDbValue> row;
        st->Execute();
        st->Fetch(row);
        return row[0].AsInt64();
    }
    bool HostTableExists(const std::string& name) { return hosts_.Items(0).TableExists(name); }
    // RunError returns the message of an EStratumError from a full run, or "(no error)".
    // Exceptions of any other type pass through to the test.
    std::string RunError() {
        try {
            TQueryRun(*query_, Context()).Run(true);
        } catch (const EStratumError& e) {
            return e.what();
        }
        return "(no error)";
    }

    fs::path root_;
    // session_ is declared before hosts_ because hosts_ is built with its address, and members are
    // built in declaration order.
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
    TSQLUser user_;
    std::vector<std::string> reported_;
    std::vector<std::string> shown_;
    // Being declared last, query_ is destroyed first, before the host list and session it refers
    // to.
    std::unique_ptr<TPremQuery> query_;
};

TEST_F(QueryRun, PlainStatementsRunInOrderAndRecordTheRun) {
    Add("Make table", "CREATE TABLE SEXSUMMARY (SEX CHAR(1), PATIENTS INTEGER)");
    Add("Fill", "INSERT INTO SEXSUMMARY (SEX, PATIENTS)\r\nSELECT SEX, COUNT(*) FROM PATIENTS GROUP BY SEX");
    Add("Read", "SELECT * FROM SEXSUMMARY ORDER BY SEX");
    TQueryRun run(*query_, Context());
    std::vector<std::string> done;
    run.OnStatementDone = [&](const TStatementResult& r) { done.push_back(r.name + ":" + r.kind); };
    const TDateTime before = Now();
    EXPECT_TRUE(run.Run(true));
    // A CREATE TABLE is reported under the kind "Create Temp Table".
    EXPECT_EQ(done, (std::vector<std::string>{"Make table:Create Temp Table", "Fill:Execute", "Read:DataSet"}));
    // Each patient is counted once in some SEXSUMMARY row, so the sums add up to all forty.
    EXPECT_EQ(Count("SELECT SUM(PATIENTS) FROM SEXSUMMARY"), 40);
    // The Fill statement reports the rows it inserted, one per sex, which is 2 with this data.
    EXPECT_EQ(run.Results()[1].rows, Count("SELECT COUNT(*) FROM SEXSUMMARY"));
    // RunDate must fall at or after the moment the run began, allowing a tiny slack for rounding.
    EXPECT_GE(query_->RunDate(), before - 1e-6);
    for (const auto& s : query_->Statements()) EXPECT_TRUE(s->Executed()) << s->StatementName();
    // The data set of the last statement stays open for the outputs.
    ASSERT_NE(run.StatementRunOf(2), nullptr);
    // Not being at Eof shows the last statement's data set still holds its rows after the run.
    EXPECT_FALSE(run.StatementRunOf(2)->Query().Eof());
    // The session hears of the completed run.
    EXPECT_EQ(reported_, std::vector<std::string>{query_->GUID()});
}

TEST_F(QueryRun, TheFirstFailureStopsTheRunWithNameMessageAndSQL) {
    Add("S1", "CREATE TABLE RUNORDER (STEP INTEGER)");
    // A statement that opens with a bracket cannot be classified, so the run fails here.
    Add("S2", "(SELECT 1 FROM T)");
    Add("S3", "CREATE TABLE NEVERMADE (A INTEGER)");
    // RunDate is cleared first, so the final check shows that a failed run does not set it.
    query_->SetRunDate(NullDate);
    EXPECT_EQ(RunError(),
              "Error Running S2\r\nInvalid statement syntax. Stratum is unable to derive the statement type\r\n"
              "SQL:\r\n(SELECT 1 FROM T)\r\n");
    // S1 ran before the failure and S3 never started.
    EXPECT_TRUE(HostTableExists("RUNORDER"));
    EXPECT_FALSE(HostTableExists("NEVERMADE"));
    EXPECT_EQ(query_->RunDate(), NullDate);
}

TEST_F(QueryRun, AnEngineErrorShowsTheWorkingTextWithoutComments) {
    // Both kinds of comment go; a "--" comment only up to its line break, and
    // not inside a text literal.
    Add("Broken", "SELECT /* which one */ NOSUCHCOLUMN -- gone\r\nFROM PATIENTS WHERE SEX <> '--' -- gone too");
    const std::string error = RunError();
    EXPECT_EQ(error.rfind("Error Running Broken\r\n", 0), 0u) << error;
    EXPECT_NE(error.find("NOSUCHCOLUMN"), std::string::npos);
    // The block comment leaves its surrounding blanks, so two spaces remain. The line comment goes
    // up to its line break. The '--' inside the quotes is kept.
    EXPECT_NE(error.find("\r\nSQL:\r\nSELECT  NOSUCHCOLUMN \r\nFROM PATIENTS WHERE SEX <> '--'\r\n"),
              std::string::npos)
        << error;
}

TEST_F(QueryRun, DateLiteralsFollowTheHostDatabase) {
    Add("Old", "CREATE TABLE OLDPATIENTS (PATIENTID INTEGER)");
    // The day-first literal '01/01/1960' is rewritten for this host, so it must pick the same rows
    // as an ISO comparison done directly.
    Add("Fill", "INSERT INTO OLDPATIENTS SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH < '01/01/1960'");
    ASSERT_TRUE(TQueryRun(*query_, Context()).Run(true));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM OLDPATIENTS"),
              Count("SELECT COUNT(*) FROM PATIENTS WHERE DATEOFBIRTH < '1960-01-01'"));
    // Without this, both counts being zero would pass. Here 15 patients, born 1930 to 1958, are
    // expected.
    EXPECT_GT(Count("SELECT COUNT(*) FROM OLDPATIENTS"), 0);
}

TEST_F(QueryRun, ADateLiteralTakesTheFormOfTheHostsDateFormat) {
    const struct {
        int dateFormat;
        const char* system;
        const char* statement;
        const char* literal;
    } cases[] = {
        {0, "", "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH = '15/06/2010'", "{d \"2010-06-15\"}"},
        {1, "", "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH = '15/06/2010'", "'06/15/2010'"},
        {2, "", "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH = '15/06/2010'", "'20100615'"},
        {4, "", "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH = '15/06/2010'", "'15/06/2010'"},
        {5, "", "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH = '15/06/2010'", "'15.06.2010'"},
        // Data movement on an IPS Vision system reads dates day first.
        {1, "IPS Vision", "MOVEDATA FROM PATIENTS TO OLD ^ SELECT * FROM PATIENTS WHERE DATEOFBIRTH < '15/06/2010'",
         "'15/06/2010'"},
        {1, "Other", "MOVEDATA FROM PATIENTS TO OLD ^ SELECT * FROM PATIENTS WHERE DATEOFBIRTH < '15/06/2010'",
         "'06/15/2010'"},
        {2, "", "SELECT PATIENTID FROM PATIENTS WHERE NOTE = '15/06/2010 and more'", "'15/06/2010 and more'"},
    };
    // The host's date format, the system name and the statement list persist across iterations, so
    // each case sets all three again.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dateFormat) + " " + c.system);
        hosts_.Items(0).SetDateFormat(c.dateFormat);
        session_.SetMainHostSystemName(c.system);
        query_->Statements().Clear();
        Add("S1", c.statement);
        // Preview builds each statement's working SQL and any error without running it. That is
        // how the literal can be checked.
        const auto previews = TQueryRun(*query_, Context()).Preview();
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(previews[0].error, "");
        EXPECT_NE(previews[0].sql.find(c.literal), std::string::npos) << previews[0].sql;
    }
}

TEST_F(QueryRun, LoadDataInsertsEachRowAndAFailureShowsItsOwnInsert) {
    Add("Table", "CREATE TABLE CODES (CODE VARCHAR(10) NOT NULL, LABEL VARCHAR(40))");
    // Rows are separated by semicolons, and each row becomes its own INSERT into the listed
    // columns.
    Add("Load", "LOAD DATA CODES (CODE, LABEL) 'C10', 'Diabetes'; 'H33', 'Asthma';");
    ASSERT_TRUE(TQueryRun(*query_, Context()).Run(true));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CODES"), 2);

    query_->Statements().Clear();
    Add("Before", "UPDATE CODES SET LABEL = LABEL");
    // The NULL row breaks the NOT NULL on CODE, while 'G30' before it goes in. That leaves 2 + 1
    // rows.
    Add("Load", "LOAD DATA CODES (CODE, LABEL) 'G30', 'Stroke'; NULL, 'No code'");
    const std::string error = RunError();
    EXPECT_EQ(error.rfind("Error Running Load\r\n", 0), 0u) << error;
    // The error shows the INSERT generated for the failing row, not the LOAD DATA text.
    EXPECT_NE(error.find("SQL:\r\nINSERT INTO CODES ( CODE, LABEL)  VALUES ( NULL, 'No code')\r\n"), std::string::npos)
        << error;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CODES"), 3);  // the first row went in
}

TEST_F(QueryRun, DuplicateValueErrorsArePassedOver) {
    Add("Table", "CREATE TABLE UNIQUECODES (CODE VARCHAR(10))");
    Add("Guard",
        "CREATE TRIGGER UNIQUECODES_GUARD BEFORE INSERT ON UNIQUECODES WHEN EXISTS (SELECT 1 FROM UNIQUECODES WHERE CODE = "
        "NEW.CODE) BEGIN SELECT RAISE(ABORT, 'attempt to store duplicate value in unique index'); END");
    Add("First", "INSERT INTO UNIQUECODES VALUES ('A')");
    Add("Again", "INSERT INTO UNIQUECODES VALUES ('A')");
    Add("After", "INSERT INTO UNIQUECODES VALUES ('B')");
    TQueryRun run(*query_, Context());
    ASSERT_TRUE(run.Run(true));
    // The second insert of 'A' is marked skipped and left unexecuted. The run goes on, so 'B'
    // still goes in, for 2 rows.
    EXPECT_TRUE(run.Results()[3].skipped);
    EXPECT_FALSE(query_->Statements().Items(3)->Executed());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM UNIQUECODES"), 2);
}

// The outside requests reach the component their kind names; one that is not
// there, or that refuses, fails the statement with its own message.
TEST_F(QueryRun, OutsideRequestsFailByNameWithoutTheirComponent) {
    // This wraps the first host database; it is used only by cases that route external data to it.
    TLocalHostSystem localHost(&hosts_.Items(0));
    struct Case {
        const char* sql;
        bool localHostSystem;  // Get External Data goes to the local host system's calls
        const char* message;
    } cases[] = {
        {"<EXTERNALDATA Request=\"x\"/>", false, "ExternalDataInit Error: no external data provider"},
        {"<EXTERNALDATA Request=\"x\"/>", true, "\r\nThe local host system does not provide external data\r\n"},
        {"<BESPOKEDATA><DLL>Acme.Extracts</DLL></BESPOKEDATA>", false, "No bespoke data provider binding"},
        {"<BESPOKEDATA><DLL>Acme.Extracts</BESPOKEDATA>", false, "Invalid BespokeData XML \r\n"},
        {"<Helix><Flow/></Helix>", false, "The Helix integration component is not available to this run"},
        {"<Helix><Flow></Helix>", false, "Invalid Helix XML \r\n<Helix><Flow></Helix>"},
    };
    for (const auto& c : cases) {
        query_->Statements().Clear();
        Add("S1", c.sql);
        TRunContext context = Context();
        if (c.localHostSystem) {
            // ExternalDataInit is handed a copy, so whatever it does to its argument leaves the
            // request unchanged.
            context.externalData.init = [&](const std::string& request) {
                std::string text = request;
                return localHost.ExternalDataInit(text);
            };
            context.externalData.status = [&](int handle, std::string& text) {
                return localHost.ExternalDataStatus(handle, text);
            };
            context.externalData.cancel = [&](int handle) { localHost.ExternalDataCancel(handle); };
            // A zero interval keeps the status loop from waiting between polls.
            context.externalData.pollIntervalMs = 0;
        }
        std::string error = "(no error)";
        try {
            TQueryRun(*query_, std::move(context)).Run(true);
        } catch (const EStratumError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Error Running S1\r\n", 0), 0u) << c.sql << " -> " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.sql << " -> " << error;
        // A failed request leaves the statement unexecuted, whichever component refused it.
        EXPECT_FALSE(query_->Statements().Items(0)->Executed()) << c.sql;
    }
}

// A provider that finishes on its third poll, or fails with its text, or ends
// the job once asked to cancel it.
struct TScriptedProvider {
    // request holds the text last given to init; polls counts status calls, starting from 1.
    std::string request;
    int polls = 0;
    int cancelledHandle = 0;
    int cancels = 0;
    // answer decides each poll's return code and may set the text. In these tests 0 and 4 keep the
    // wait going, 1 completes, and 2 and 3 end it with the text as the error.
    std::function<int(int poll, std::string& text)> answer;
    // The lambdas capture this, so the provider must outlive any run using the returned source.
    TExternalDataSource Source() {
        TExternalDataSource source;
        source.pollIntervalMs = 0;
        source.init = [this](const std::string& r) {
            request = r;
            // Every request gets handle 42; status and cancel are checked against it.
            return 42;
        };
        source.status = [this](int handle, std::string& text) {
            EXPECT_EQ(handle, 42);
            return answer(++polls, text);
        };
        source.cancel = [this](int handle) {
            cancelledHandle = handle;
            ++cancels;
        };
        return source;
    }
};

TEST_F(QueryRun, GetExternalDataWaitsForItsProvider) {
    struct Case {
        const char* name;
        bool cancelRun;  // the run is cancelled while the provider works
        std::function<int(int, std::string&)> answer;
        const char* error;  // nullptr: the statement completes
        int polls, cancels;
    } cases[] = {
        {"finishes", false, [](int poll, std::string&) { return poll < 3 ? 0 : 1; }, nullptr, 3, 0},
        {"fails", false,
         [](int poll, std::string& text) {
             text = "Extract rejected";
             // The first poll returns 4, which keeps waiting, and the second returns 2. The run
             // fails with the provider's text after 2 polls.
             return poll < 2 ? 4 : 2;
         },
         "Error Getting external data :\r\nExtract rejected\r\n<EXTERNALDATA", 2, 0},
        {"status call raises", false,
         [](int, std::string&) -> int { throw EStratumError("provider gone"); },
         "ExternalDataStatus Error: provider gone", 1, 0},
        {"cancelled", true,
         [](int poll, std::string& text) {
             text = "Cancelled on request";
             // The cancel arrives during poll 1. The provider keeps reporting 0 until poll 4
             // returns 3, so there are 4 polls and 1 cancel.
             return poll < 4 ? 0 : 3;
         },
         "Error Getting external data :\r\nCancelled on request\r\n<EXTERNALDATA", 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        query_->Statements().Clear();
        // $ORGCODE is a system parameter and becomes Y99999 before the request leaves.
        Add("Fetch", "<EXTERNALDATA Practice=\"$ORGCODE\"/>");
        TScriptedProvider provider;
        // The wrapper captures the current case by reference, so its answer runs with that case's
        // cancel flag.
        provider.answer = [&](int poll, std::string& text) {
            // Another thread cancels the run while the first poll waits.
            if (c.cancelRun && poll == 1) hosts_.Cancel();
            return c.answer(poll, text);
        };
        TRunContext context = Context();
        context.externalData = provider.Source();
        std::string error;
        try {
            TQueryRun(*query_, std::move(context)).Run(true);
        } catch (const EStratumError& e) {
            error = e.what();
        }
        // The cancel flag is cleared after each case, so it cannot stop the next run.
        hosts_.ResetCancel();
        if (c.error) EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else EXPECT_EQ(error, "");
        // The statement counts as executed exactly when no error is expected.
        EXPECT_EQ(query_->Statements().Items(0)->Executed(), c.error == nullptr);
        // The request is the working text, system parameters in place.
        EXPECT_NE(provider.request.find("Y99999"), std::string::npos) << provider.request;
        EXPECT_EQ(provider.polls, c.polls);
        // A cancel is passed on once, with the request's handle, and the wait
        // goes on until the provider ends the job.
        EXPECT_EQ(provider.cancels, c.cancels);
        if (c.cancels) EXPECT_EQ(provider.cancelledHandle, 42);
    }
}

// ---------------------------------------------------------------------------
// $-functions

// The identifier cipher of a key set, as the session makes it.
std::unique_ptr<IIdCipher> TestCipher(const std::string& keySet) {
    // The cipher depends only on the fixed passphrase and the key-set seed. Text encrypted by
    // Encrypted can be decrypted by a run that builds its cipher through the same function.
    auto cipher = std::make_unique<TIdCipher>("test passphrase");
    cipher->SetSeed(keySet);
    return cipher;
}

std::string Encrypted(const std::string& keySet, const std::string& plain) {
    return TestCipher(keySet)->EncryptString(plain);
}

// These tests add what $-functions need: the cipher factory and a lookup of key-set ids by licence
// name.
class QueryRunFunctions : public QueryRun {
protected:
    TRunContext FunctionContext() {
        TRunContext c = Context();
        c.functionServices.newIdCipher = TestCipher;
        // SameText makes the lookup ignore case. Any other name gives -1, which the "Nobody" cases
        // hit.
        c.keySetID = [](const std::string& name) { return SameText(name, "North Authority") ? 3 : -1; };
        return c;
    }
    std::string FunctionRunError() {
        try {
            TQueryRun(*query_, FunctionContext()).Run(true);
        } catch (const EStratumError& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(QueryRunFunctions, SelectListFunctionsBecomeCalculatedFields) {
    // The licence name chooses the key set; it must match a name known to keySetID.
    query_->SetLicensedBy("North Authority");
    // The input columns are selected too: a function reads its row's fields.
    Add("Read", "SELECT PATIENTID, DATEOFBIRTH, $FORMATDATE(DATEOFBIRTH, BORN, dd/mm/yyyy),\r\n"
                "$Calcdate(DATEOFBIRTH, LATER, -1Y), $FORMATDATE(DATEOFBIRTH, AGE, AGEYEARS)\r\n"
                "FROM PATIENTS WHERE PATIENTID <= 3 ORDER BY PATIENTID");
    TQueryRun run(*query_, FunctionContext());
    ASSERT_TRUE(run.Run(true));
    // The calls are gone from the SQL; their placeholder columns stand in their place.
    EXPECT_EQ(run.WorkingText().find('$'), std::string::npos) << run.WorkingText();
    // The $FORMATDATE call became a 30-character placeholder literal named BORN, which sizes a
    // text column for the formatted value.
    EXPECT_NE(run.WorkingText().find("'" + std::string(30, 'D') + "' BORN"), std::string::npos);
    // A date placeholder stands for $Calcdate, which makes LATER a date column, as checked below.
    EXPECT_NE(run.WorkingText().find("'01/01/1900' LATER"), std::string::npos);
    TDataSet& ds = run.StatementRunOf(0)->Query().GetDataset();
    for (int id = 1; id <= 3; ++id) {
        ASSERT_FALSE(ds.Eof());
        // The same formula as in SetUp, so each expected value is derived from the row's own birth
        // date.
        const TDateTime born = EncodeDate(1930 + 2 * (id - 1), 1 + id % 12, 1 + id % 28);
        EXPECT_EQ(ds.FieldByName("PATIENTID").AsInteger(), id);
        EXPECT_EQ(ds.FieldByName("BORN").AsString(), FormatDateTime("dd/mm/yyyy", born));
        EXPECT_EQ(ds.FieldByName("LATER").DataType(), TFieldType::Date);
        EXPECT_EQ(ds.FieldByName("LATER").AsDateTime(), AddToDate(-1, 'Y', born));
        // The run's clock (31 January 2024) gives the ages, as it gives $TODAY.
        int years = 0, months = 0, days = 0;
        // Ages come from the run's clock date, not the real date, so they stay fixed.
        GetPeriod(EncodeDate(2024, 1, 31), born, years, months, days);
        EXPECT_EQ(ds.FieldByName("AGE").AsString(), std::to_string(years));
        ds.Next();
    }
    EXPECT_TRUE(ds.Eof());
}

TEST_F(QueryRunFunctions, InsertSelectWithFunctionsInsertsEveryRowOnce) {
    Add("Make", "CREATE TABLE DECADES (PATIENTID INTEGER, Y VARCHAR(4), DECADE INTEGER, BORN DATE)");
    Add("Fill", "INSERT INTO DECADES (PATIENTID, Y, DECADE, BORN)\r\n"
                "SELECT PATIENTID, Y, $GETSUBSTRING(Y, D, 3, 1), $INTDATETODATE(Y, B) FROM\r\n"
                "(SELECT PATIENTID, strftime('%Y', DATEOFBIRTH) Y FROM PATIENTS)");
    TQueryRun run(*query_, FunctionContext());
    ASSERT_TRUE(run.Run(true));
    // The insert with calculated fields reports all 40 rows, and the counts below show none is
    // doubled.
    EXPECT_EQ(run.Results()[1].rows, 40);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DECADES"), 40);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT PATIENTID) FROM DECADES"), 40);
    // Patient 1 was born in 1930, patient 40 in 2008.
    EXPECT_EQ(Count("SELECT DECADE FROM DECADES WHERE PATIENTID = 1"), 3);
    EXPECT_EQ(Count("SELECT DECADE FROM DECADES WHERE PATIENTID = 40"), 0);
    // The year '2008' becomes 2008-01-01, and only patient 40 was born in 2008.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DECADES WHERE BORN = '2008-01-01'"), 1);
}

TEST_F(QueryRunFunctions, DecryptedIdentifiersReachTheSqlOnlyAsLiterals) {
    // The licence is given in lower case; the lookup ignores case, and Encrypted below is seeded
    // with the same text.
    query_->SetLicensedBy("north authority");
    const std::string seven = Encrypted("north authority", "7");
    Add("Find", "SELECT PATIENTID FROM PATIENTS WHERE PATIENTID = $RJDECRYPTSTR('" + seven + "')");
    {
        TQueryRun run(*query_, FunctionContext());
        ASSERT_TRUE(run.Run(true));
        // A decrypted number goes in bare, as the value 7.
        EXPECT_NE(run.WorkingText().find("WHERE PATIENTID = 7"), std::string::npos) << run.WorkingText();
        TDataSet& ds = run.StatementRunOf(0)->Query().GetDataset();
        ASSERT_FALSE(ds.Eof());
        EXPECT_EQ(ds.Fields(0).AsInteger(), 7);
    }
    // An identifier that is no number is quoted, so it cannot change the statement.
    const std::string code = Encrypted("north authority", "AB-12_c");
    // The function name is accepted in lower case. The test expects the result as a quoted
    // literal.
    query_->Statements().Items(0)->SetSQL("SELECT PATIENTID FROM PATIENTS WHERE SEX = $rjdecryptstr(= '" + code +
                                          "')");
    {
        TQueryRun run(*query_, FunctionContext());
        ASSERT_TRUE(run.Run(true));
        EXPECT_NE(run.WorkingText().find("WHERE SEX = 'AB-12_c'"), std::string::npos) << run.WorkingText();
        // No patient has that text as SEX, so the data set is empty.
        EXPECT_TRUE(run.StatementRunOf(0)->Query().GetDataset().Eof());
    }
    // Anything else is refused before it reaches the statement.
    for (const char* sly : {"0 OR 1=1", "7'--", "7;DROP TABLE PATIENTS"}) {
        SCOPED_TRACE(sly);
        query_->Statements().Items(0)->SetSQL("SELECT PATIENTID FROM PATIENTS WHERE PATIENTID = $RJDECRYPTSTR('" +
                                              Encrypted("north authority", sly) + "')");
        // Each of these decrypts to text with blanks, quotes or semicolons, and the run refuses it
        // before building the statement.
        EXPECT_NE(FunctionRunError().find("RJDECRYPTSTR decrypted a value that is not an identifier"),
                  std::string::npos);
    }
    // After the refused values, the PATIENTS table is still there.
    EXPECT_TRUE(HostTableExists("PATIENTS"));
}

TEST_F(QueryRunFunctions, FunctionErrorsNameTheStatement) {
    const struct {
        const char* licensedBy;
        std::string sql;
        const char* message;
    } cases[] = {
        {"Nobody", "SELECT PATIENTID FROM PATIENTS WHERE PATIENTID = $RJDECRYPTSTR('abc')",
         "Missing license authority for Run test"},
        {"Nobody", "SELECT $RJENCRYPTIDTOSTR(PATIENTID, E) FROM PATIENTS",
         "no key set named \"Nobody\" is in the runner settings"},
        {"North Authority", "SELECT $NOSUCH(PATIENTID, E) FROM PATIENTS", "Function : $NOSUCH(PATIENTID, E) not found"},
        {"North Authority", "SELECT PATIENTID, $FORMATDATE FROM PATIENTS", "Function $FORMATDATE has no opening bracket"},
        {"North Authority", "SELECT PATIENTID FROM PATIENTS WHERE PATIENTID = $RJDECRYPTSTR()",
         "RJDECRYPTSTR parameter missing"},
        {"North Authority", "SELECT $CALCDATE(DATEOFBIRTH, X, +2W) FROM PATIENTS",
         "DateCalc function requires the last character to be D,M or Y - \"+2W\""},
        {"North Authority", "SELECT SEX, $GETSUBFIELD(SEX, X, 1, '|', FLOAT, 0) FROM PATIENTS",
         "Error performing Get Sub Field Function\r\n'F' is not a valid floating point value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        query_->Statements().Clear();
        // The licence is set per case, since the first two cases depend on a name with no key set.
        query_->SetLicensedBy(c.licensedBy);
        Add("S1", c.sql);
        const std::string error = FunctionRunError();
        EXPECT_EQ(error.rfind("Error Running S1\r\n", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(SelectListItems, CommasAndBlanksOutsideBrackets) {
    // Commas and blanks split items only outside brackets, so "COUNT(*) N" gives two items while
    // the function's inner arguments stay together.
    EXPECT_EQ(TopLevelItems("A.X, $F(D, E, dd mm), COUNT(*) N"),
              (std::vector<std::string>{"A.X", "$F(D, E, dd mm)", "COUNT(*)", "N"}));
    EXPECT_EQ(TopLevelItems("  "), std::vector<std::string>{});
}

TEST_F(QueryRun, DroppingNeedsTheMetadataPermission) {
    Add("Make", "CREATE TABLE SCRATCH (A INTEGER)");
    Add("Drop", "drop table SCRATCH");
    EXPECT_NE(RunError().find("Error Running Drop\r\nYou do not have permission to alter metadata\r\n"), std::string::npos);
    // Make ran, so the refusal happened at Drop and the table is still in place.
    EXPECT_TRUE(HostTableExists("SCRATCH"));
    // With the permission (key -9) the check passes; a DROP is no statement kind
    // of the dialect, so the run then stops at the kind instead.
    user_.permissions.Add(-9, 2, 1);
    // The table from the first run is still in the host file. IF NOT EXISTS lets Make succeed
    // again, so the run reaches Drop.
    query_->Statements().Items(0)->SetSQL("CREATE TABLE IF NOT EXISTS SCRATCH (A INTEGER)");
    EXPECT_NE(RunError().find("Error Running Drop\r\nInvalid statement syntax."), std::string::npos);
}

TEST_F(QueryRun, StructureChangesNeedTheMetadataPermissionHoweverWritten) {
    const char* refused[] = {
        "  DROP TABLE PATIENTS",
        "/* tidy up */ DROP TABLE PATIENTS",
        "-- tidy up\r\ndrop table PATIENTS",
        "ALTER TABLE PATIENTS ADD NOTE VARCHAR(10)",
        "TRUNCATE TABLE PATIENTS",
        "truncate PATIENTS",
    };
    // Leading blanks, comments, lower case, ALTER and both TRUNCATE forms must all be recognised
    // as structure changes.
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        query_->Statements().Clear();
        Add("Change", sql);
        EXPECT_NE(RunError().find("Error Running Change\r\nYou do not have permission to alter metadata\r\n"),
                  std::string::npos);
    }
    // None of the refused statements touched PATIENTS, which still holds its 40 rows.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM PATIENTS"), 40);
}

TEST_F(QueryRun, AnInsertedValueIsNeverReadAsDialect) {
    // A value holding another placeholder, a system parameter and a decryption
    // call stays the text it is, through every later step.
    auto& a = query_->Parameters().AddNew();
    a.SetParamName("A");
    a.SetValue1FromPortable("$VB$ $TODAY $RJDECRYPTSTR('abc') $ORGNAME");
    auto& b = query_->Parameters().AddNew();
    b.SetParamName("B");
    // B exists only so that $VB$ inside A's value would have something to resolve to if it were
    // searched again.
    b.SetValue1FromPortable("never");
    Add("Table", "CREATE TABLE NOTES (NOTE VARCHAR(80), MADE VARCHAR(20))");
    Add("Fill", "INSERT INTO NOTES (NOTE, MADE) SELECT $VA$, $TODAY FROM PATIENTS WHERE PATIENTID = 1");
    TQueryRun run(*query_, Context());
    ASSERT_TRUE(run.Run(true));
    // A's value appears once, quoted, with its inner quotes doubled, and none of its $ forms
    // expanded.
    EXPECT_NE(run.WorkingText().find("'$VB$ $TODAY $RJDECRYPTSTR(''abc'') $ORGNAME'"), std::string::npos)
        << run.WorkingText();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM NOTES WHERE NOTE = '$VB$ $TODAY $RJDECRYPTSTR(''abc'') $ORGNAME'"), 1);
    // The statement's own $TODAY is still the run's date.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM NOTES WHERE MADE LIKE '%2024%'"), 1);
}

TEST_F(QueryRun, IntoVariablesFillsParametersThatLaterStatementsUse) {
    auto& oldest = query_->Parameters().AddNew();
    oldest.SetParamName("Oldest");
    oldest.SetParamType(TQueryParamType::Integer);
    oldest.SetComparator("=");
    auto& men = query_->Parameters().AddNew();
    men.SetParamName("Men");
    men.SetParamType(TQueryParamType::Integer);
    men.SetComparator("=");
    // The selected columns fill the named parameters in order. With the SetUp data, Oldest becomes
    // 3, the first man's id, and Men becomes 13.
    Add("Find", "SELECT MIN(PATIENTID), COUNT(*) FROM PATIENTS WHERE SEX = 'M'\r\ninto variables $VOldest$,  $VMen$");
    Add("Table", "CREATE TABLE FOUND (FIRSTID INTEGER, MEN INTEGER)");
    Add("Keep", "INSERT INTO FOUND (FIRSTID, MEN) SELECT $VOldest$, $VMen$ FROM PATIENTS WHERE PATIENTID = 1");
    TQueryRun run(*query_, Context());
    ASSERT_TRUE(run.Run(true));
    EXPECT_EQ(Count("SELECT FIRSTID FROM FOUND"), Count("SELECT MIN(PATIENTID) FROM PATIENTS WHERE SEX = 'M'"));
    EXPECT_EQ(Count("SELECT MEN FROM FOUND"), Count("SELECT COUNT(*) FROM PATIENTS WHERE SEX = 'M'"));
    // The data set itself is still there for the outputs, from its first row.
    TDataSet& rows = run.StatementRunOf(0)->Query().GetGridDataset();
    rows.First();
    EXPECT_FALSE(rows.Eof());
    // A parameter named in the INTO clause that the query lacks stops the run, and the error names
    // it.
    query_->Statements().Items(0)->SetSQL("SELECT 1 FROM PATIENTS INTO VARIABLES $VNobody$");
    EXPECT_NE(RunError().find("Error Running Find\r\nParameter Nobody not found"), std::string::npos);
}

TEST_F(QueryRun, AnIndexOnACreatedByColumnIsBuilt) {
    Add("Table", "CREATE TABLE AUDITTRAIL (ID INTEGER, CREATED_BY VARCHAR(20))");
    Add("Index", "CREATE INDEX AUDITTRAIL_CREATED ON AUDITTRAIL (CREATED_BY)");
    ASSERT_TRUE(TQueryRun(*query_, Context()).Run(true));
    // The column name starts with CREATE, yet the statement is still classified as an index
    // creation.
    EXPECT_EQ(query_->Statements().Items(1)->Kind(), TStatementType::CreateIndex);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'AUDITTRAIL_CREATED'"), 1);
}

TEST_F(QueryRun, SystemParametersBecomeLiterals) {
    Add("Table", "CREATE TABLE SYSVALUES (D INTEGER, O VARCHAR(40), C VARCHAR(10), B VARCHAR(20))");
    // $TODAYINT, $ORGNAME, $ORGCODE and $AGEDATEYRS(1) are each replaced by a literal taken from
    // the context's clock and organisation settings.
    Add("Fill", "INSERT INTO SYSVALUES VALUES ($TODAYINT, $orgname, $ORGCODE, $AGEDATEYRS(1))");
    ASSERT_TRUE(TQueryRun(*query_, Context()).Run(true));
    auto st = Host().Prepare("SELECT D, O, C, B FROM SYSVALUES");
    std::vector<TDbValue> row;
    st->Execute();
    ASSERT_TRUE(st->Fetch(row));
    // This is the clock date 2024-01-31 written as a number.
    EXPECT_EQ(row[0].AsInt64(), 20240131);
    EXPECT_EQ(row[1].AsString(), "O'Brien Surgery");
    EXPECT_EQ(row[2].AsString(), "Y99999");
    // The quoted date then became the date literal of the host's type (0: ISO).
    EXPECT_EQ(row[3].AsString(), "2023-01-31");

    // A call that cannot be read stops the run at its statement.
    query_->Statements().Clear();
    // With a blank before the bracket, the call is not read, and the run stops here.
    Add("Bad", "DELETE FROM SYSVALUES WHERE B < $AGEDATEYRS (1)");
    Add("After", "DELETE FROM SYSVALUES");
    const std::string error = RunError();
    EXPECT_EQ(error.rfind("Error Running Bad\r\n$AGEDATEYRS not formatted correctly \r\n", 0), 0u) << error;
    // The run stopped at Bad, so After never ran and the row from the first run remains.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYSVALUES"), 1);
}

TEST_F(QueryRun, AConnectionStringPutIntoTheSqlIsMaskedInTheError) {
    // A second host database, reached through ODBC with a password in its
    // connection string; the statement runs there.
    const std::string path = (root_ / "odbc.db").string();
    OpenSqliteConnection(path, {.create = true});
    THostDataBase& odbc = hosts_.AddNew();
    // The interface and type values are chosen as they stand for an ODBC-reached host; the second
    // database sits in root_ beside the first.
    odbc.SetDBInterface(2);
    odbc.SetIntDBType(6);
    odbc.SetStorageName("999ODBC");
    odbc.SetConnectionString("Driver=SQLite3;Database=" + path + ";PWD=Sec-ret-42");
    // $STATEMENTCONNSTR puts the statement's host connection string into the SQL. The missing
    // table then forces an error that shows that SQL.
    Add("Reveal", "SELECT $STATEMENTCONNSTR FROM NOSUCHTABLE");
    // The statement is routed to the second host by its storage name.
    query_->Statements().Items(0)->SetHostDatabaseByName("999ODBC");
    const std::string error = RunError();
    EXPECT_EQ(error.rfind("Error Running Reveal\r\n", 0), 0u) << error;
    EXPECT_NE(error.find("PWD=****"), std::string::npos) << error;
    // The password's value must not appear anywhere in the message.
    EXPECT_EQ(error.find("Sec-ret-42"), std::string::npos) << error;
}

TEST_F(QueryRun, ParametersAreSubstitutedAsValues) {
    auto& sex = query_->Parameters().AddNew();
    sex.SetParamName("Sex");
    sex.SetComparator("=");
    // No type is set, so the parameter keeps the list's default type.
    sex.SetValue1FromPortable("M");
    auto& born = query_->Parameters().AddNew();
    born.SetParamName("Born");
    born.SetParamType(TQueryParamType::Period);
    born.SetComparator("BETWEEN");
    // Portable dates as yyyymmdd, compared BETWEEN as literal dates.
    born.SetValue1FromPortable("19300101");
    born.SetValue2FromPortable("19591231");
    // A value that would end its literal stays a value.
    auto& odd = query_->Parameters().AddNew();
    odd.SetParamName("Odd");
    odd.SetValue1FromPortable("x' OR '1'='1");
    Add("Table", "CREATE TABLE CHOSEN (PATIENTID INTEGER, NOTE VARCHAR(40))");
    // Parameter names match regardless of case, as $vborn$ shows.
    Add("Fill", "INSERT INTO CHOSEN SELECT PATIENTID, $VOdd$ FROM PATIENTS WHERE SEX $VSex$ AND DATEOFBIRTH $vborn$");
    ASSERT_TRUE(TQueryRun(*query_, Context()).Run(true));
    // Men born 1930 to 1959 are ids 3, 6, 9, 12 and 15, so 5 rows are expected.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHOSEN"),
              Count("SELECT COUNT(*) FROM PATIENTS WHERE SEX = 'M' AND DATEOFBIRTH BETWEEN '1930-01-01' AND "
                    "'1959-12-31'"));
    EXPECT_GT(Count("SELECT COUNT(*) FROM CHOSEN"), 0);
    // Every NOTE holds the whole value with its quotes, so the value never changed the statement's
    // condition.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHOSEN WHERE NOTE <> 'x'' OR ''1''=''1'"), 0);
}

TEST_F(QueryRun, AnSQLStatementParameterRunsOnItsHostDatabase) {
    auto& men = query_->Parameters().AddNew();
    men.SetParamName("Men");
    men.SetParamType(TQueryParamType::SQLStatement);
    men.SetComparator("IN");
    // The list holds a SELECT; with IN it becomes a subquery run on the statement's host.
    men.SetList({"SELECT PATIENTID FROM PATIENTS WHERE SEX = 'M'"});
    Add("Table", "CREATE TABLE MEN (PATIENTID INTEGER)");
    Add("Fill", "INSERT INTO MEN SELECT PATIENTID FROM PATIENTS WHERE PATIENTID $VMen$");
    ASSERT_TRUE(TQueryRun(*query_, Context()).Run(true));
    // The subquery selects the 13 men.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM MEN"), Count("SELECT COUNT(*) FROM PATIENTS WHERE SEX = 'M'"));
    EXPECT_GT(Count("SELECT COUNT(*) FROM MEN"), 0);
}

TEST_F(QueryRun, ARunIsNeverMadeWithoutItsContext) {
    // Each part missing in turn: the run refuses to exist instead of skipping
    // what the part would have checked (the metadata permission, the report).
    const std::vector<std::function<void(TRunContext&)>> losses = {
        [](TRunContext& c) { c.hostDatabases = nullptr; }, [](TRunContext& c) { c.user = nullptr; },
        [](TRunContext& c) { c.log = nullptr; },           [](TRunContext& c) { c.reportRun = nullptr; },
        [](TRunContext& c) { c.showError = nullptr; },
    };
    // Each copy of the context loses one part, and construction must throw std::logic_error.
    for (size_t i = 0; i < losses.size(); ++i) {
        TRunContext c = Context();
        losses[i](c);
        EXPECT_THROW(TQueryRun(*query_, std::move(c)), std::logic_error) << "part " << i;
    }
    // No host database at all: the run stops before any statement starts.
    Add("Make", "CREATE TABLE NEVERMADE (A INTEGER)");
    // An empty list with no host database at all.
    THostDatabaseList none;
    TRunContext c = Context();
    c.hostDatabases = &none;
    try {
        TQueryRun(*query_, std::move(c)).Run(true);
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        // The run fails before any statement starts, so nothing is created and no run is reported.
        EXPECT_STREQ(e.what(), "No host database for statement Make");
    }
    EXPECT_FALSE(HostTableExists("NEVERMADE"));
    EXPECT_TRUE(reported_.empty());
}

TEST(BlockComments, RemovedWithoutTouchingLineComments) {
    EXPECT_EQ(RemoveBlockComments("SELECT /* a */1"), "SELECT 1");
    // The comment goes together with the line break after it, while the "--" comment stays.
    EXPECT_EQ(RemoveBlockComments("/* x */\r\nSELECT 1 -- y"), "SELECT 1 -- y");
    EXPECT_EQ(RemoveBlockComments("SELECT '/* in a string */'"), "SELECT ''");  // strings are not recognised
    // An unclosed comment removes everything from its opening to the end of the text.
    EXPECT_EQ(RemoveBlockComments("A /* unclosed"), "A ");
}

}  // namespace
}  // namespace stratum
