// The table of cases every engine runs: SQLite (kind 0), PostgreSQL through
// libpq (kind 2, type 7), the SQLite ODBC driver (kind 2), Firebird embedded
// (kind 1) and MariaDB (kind 4); and the data service library (kind 3) through
// the reference library on the PostgreSQL server, wherever that kind has the
// operation. Where a kind behaves differently by design (its messages, the
// content routines only some kinds have, the Firebird kind's ExecSQL that
// commits, the data service's lack of parameters and transactions) the case
// says so.
#include <fstream>
#include <sstream>

#include "dataaccess/QueryFuncList.h"
#include "functions/DateTime.h"
#include "functions/StringFuncs.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

// Each test runs once for every engine the suite is instantiated with. Db(), Exec, Table and
// Kind() come from EngineTest.
class EngineCases : public EngineTest {
protected:
    // A table T with three rows written through the date literal of the host's
    // date format (on PostgreSQL 'dd/mm/yyyy', which reads right only with DateStyle DMY).
    std::string MakePeople() {
        const std::string t = Table("people");
        Exec("create table " + t + " (ID INTEGER NOT NULL, NAME VARCHAR(40), BORN DATE, SCORE DOUBLE PRECISION)");
        // SQLLiteral doubles the apostrophe in O'Brien. Row 2 holds multi-byte UTF-8 text and a
        // null SCORE; row 3 has null NAME and BORN.
        Exec("insert into " + t + " values (1, " + SQLLiteral("O'Brien") + ", " +
             DateLit(EncodeDate(1970, 1, 31)) + ", 1.5)");
        Exec("insert into " + t + " values (2, " + SQLLiteral("Zoë ☃") + ", " +
             DateLit(EncodeDate(2001, 12, 1)) + ", NULL)");
        Exec("insert into " + t + " values (3, NULL, NULL, -2.25)");
        return t;
    }
};

TEST_P(EngineCases, ExecuteOpenAndReadEveryFieldType) {
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    q->SetSQLText("select ID, NAME, BORN, SCORE from " + t + " order by ID");
    q->Open();
    TDataSet& ds = q->GetDataset();
    ASSERT_EQ(ds.FieldCount(), 4);
    // Engines report different integer widths, so the ID column is checked only as some integer
    // type. NAME must keep its declared size of 40.
    EXPECT_TRUE(IsIntegerType(ds.FieldByName("id").DataType()));
    EXPECT_EQ(ds.FieldByName("Name").DataType(), TFieldType::String);
    EXPECT_EQ(ds.FieldByName("NAME").Size(), 40);
    EXPECT_EQ(ds.FieldByName("born").DataType(), TFieldType::Date);
    EXPECT_EQ(ds.FieldByName("score").DataType(), TFieldType::Float);

    struct Row {
        int id;
        const char* name;
        const char* born;
        const char* score;
    };
    // AsString shows a null as an empty text, and dates show as dd/mm/yyyy.
    const Row expected[] = {{1, "O'Brien", "31/01/1970", "1.5"},
                            {2, "Zoë ☃", "01/12/2001", ""},
                            {3, "", "", "-2.25"}};
    for (const auto& r : expected) {
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->FieldByName("ID").AsInteger(), r.id);
        EXPECT_EQ(q->FieldByName("NAME").AsString(), r.name);
        EXPECT_EQ(q->FieldByName("BORN").AsString(), r.born);
        EXPECT_EQ(q->FieldByName("SCORE").AsString(), r.score);
        q->Next();
    }
    EXPECT_TRUE(q->Eof());
    // Next past the last row sets Eof but leaves row 3's values readable.
    EXPECT_TRUE(q->FieldByName("SCORE").AsString() == "-2.25");  // the last row stays current
    q->Close();
}

TEST_P(EngineCases, ScrollableRereadDoesNotRunTheStatementAgain) {
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    // random() gives new values on every execution: equal values prove one execution.
    q->SetSQLText("select ID, " + std::string(RandomFn()) + " as R from " + t + " order by ID");
    q->Open();
    // The data service delivers the whole result into a client data set at once.
    ASSERT_TRUE(q->IsUniDirectional() || Kind() == 2 || Kind() == 3);
    const std::string first = q->FieldByName("R").AsString();

    // The count of 3 and the grid data set's first row matching `first` show that the grid holds
    // the rows already read rather than a new execution.
    EXPECT_EQ(q->GetRecordCount(), 3);
    TDataSet& grid = q->GetGridDataset();
    EXPECT_FALSE(grid.IsUniDirectional());
    grid.First();
    EXPECT_EQ(grid.FieldByName("R").AsString(), first);

    std::vector<std::string> pass1;
    for (grid.First(); !grid.Eof(); grid.Next()) pass1.push_back(grid.FieldByName("R").AsString());
    ASSERT_EQ(pass1.size(), 3u);

    // Bookmarks: back to the second row from the end.
    grid.First();
    grid.Next();
    const auto mark = grid.GetBookmark();
    grid.Last();
    EXPECT_EQ(grid.FieldByName("ID").AsInteger(), 3);
    grid.GotoBookmark(mark);
    EXPECT_EQ(grid.FieldByName("ID").AsInteger(), 2);
    EXPECT_EQ(grid.FieldByName("R").AsString(), pass1[1]);
    grid.Prior();
    EXPECT_EQ(grid.FieldByName("ID").AsInteger(), 1);

    std::vector<std::string> pass2;
    for (grid.First(); !grid.Eof(); grid.Next()) pass2.push_back(grid.FieldByName("R").AsString());
    // A second full pass yields the same random values, so the grid re-reads held rows; a new
    // execution would have given new values.
    EXPECT_EQ(pass1, pass2);
    EXPECT_EQ(q->GetRecordCount(), 3);  // kept across the re-read
    q->Close();
}

// Two rows have been passed on a possibly forward-only result, yet the count is still 3 and the
// grid still starts at ID 1.
TEST_P(EngineCases, RecordCountOfAForwardOnlyResultThatMovedOn) {
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    q->SetSQLText("select ID from " + t + " order by ID");
    q->Open();
    q->Next();
    q->Next();
    EXPECT_EQ(q->GetRecordCount(), 3);
    TDataSet& grid = q->GetGridDataset();
    grid.First();
    EXPECT_EQ(grid.FieldByName("ID").AsInteger(), 1);
}

TEST_P(EngineCases, AResultLeftUnreadLeavesTheConnectionUsable) {
    // A data set read only in part (a run that stopped, an output that needed
    // one row) is closed with rows still to come; the next statement on the
    // connection must still get its own answer.
    const std::string t = Table("unread");
    Exec("create table " + t + " (ID INTEGER, NAME VARCHAR(40))");
    for (int i = 1; i <= 300; ++i)
        Exec("insert into " + t + " values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
    // Four runs: the query is either closed or destroyed, and either 2 of 300 rows or all 300 are
    // selected but only the first is read.
    for (const bool destroy : {false, true})
    for (const int last : {2, 300}) {
        SCOPED_TRACE(std::string(destroy ? "query freed" : "query closed") + ", rows: " + std::to_string(last));
        auto q = Db().NewQuery();
        q->SetSQLText("select ID, NAME from " + t + " where ID <= " + std::to_string(last) + " order by ID");
        q->Open();
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->FieldByName("ID").AsInteger(), 1);
        // Resetting the unique_ptr destroys the query while its result still has rows pending.
        if (destroy) q.reset();
        else q->Close();
        // A DDL pair, a count and an update then run on the same connection; each must get its own
        // answer, not rows left over from the unread result.
        const std::string scratch = Table("scratch");
        Exec("create table " + scratch + " (A INTEGER)");
        EXPECT_TRUE(Db().DropTable(scratch));
        EXPECT_FALSE(Db().TableExists(scratch));
        EXPECT_EQ(Db().SelectInt("select count(*) from " + t), 300);
        Exec("update " + t + " set NAME = 'changed' where ID = 300");
        EXPECT_EQ(Db().SelectInt("select count(*) from " + t + " where NAME = 'changed'"), 1);
    }
}

TEST_P(EngineCases, EmptyResultCountsZero) {
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    q->SetSQLText("select ID from " + t + " where ID < 0");
    q->Open();
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_TRUE(q->Eof());
    // The count is asked twice to check that a second call on an empty result still gives 0. A
    // field of an empty result reads as null.
    EXPECT_EQ(q->GetRecordCount(), 0);
    EXPECT_EQ(q->GetRecordCount(), 0);
    EXPECT_TRUE(q->FieldByName("ID").IsNull());
}

TEST_P(EngineCases, ParametersByPositionAndTextPassedAsWritten) {
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    // Kind 3 refuses to take parameters, with its own message, and then the test is skipped.
    if (Kind() == 3) {
        // The data service takes statements as texts only.
        try {
            q->Params().SetParamValue(0, TDbValue::Int(10));
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "DBInterface not defined for SetParamValue");
        }
        GTEST_SKIP() << "the data service library takes no statement parameters";
    }
    // The parameters are given by position 0 to 3 and are named :Param0 to :Param3 in the text.
    q->SetParamSQL({"insert into " + t + " (ID, NAME, BORN, SCORE)",
                    "values (:Param0, :Param1, :Param2, :Param3)"});
    q->Params().SetParamValue(0, TDbValue::Int(10));
    // This value holds "?", ":x" and quotes. It is bound as a value, so none of these is read as a
    // parameter marker or a literal end.
    q->Params().SetParamValue(1, TDbValue::Text("what? :x 'q'"));
    q->Params().SetParamValue(2, TDbValue::DateTime(EncodeDate(2024, 2, 29)));
    q->Params().SetParamValue(3, TDbValue::Float(0.125));
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
    // The same query runs again with new values: ID 11 with three nulls makes a second row.
    q->Params().SetParamValue(0, TDbValue::Int(11));
    q->Params().SetParamValue(1, TDbValue::Null());
    q->Params().SetParamValue(2, TDbValue::Null());
    q->Params().SetParamValue(3, TDbValue::Null());
    q->ExecSQL();

    // "?" and ":" inside a literal of the query's own SQL reach the engine untouched.
    auto r = Db().NewQuery();
    // The doubled quote in the literal is standard SQL escaping. The "?" and ":x" inside it must
    // reach the engine as written, not be taken as parameters.
    r->SetSQLText("select ID, NAME, BORN, SCORE from " + t + " where NAME = 'what? :x ''q''' or ID = 11 order by ID");
    r->Open();
    ASSERT_FALSE(r->Eof());
    EXPECT_EQ(r->FieldByName("ID").AsInteger(), 10);
    EXPECT_EQ(r->FieldByName("NAME").AsString(), "what? :x 'q'");
    // 29 February 2024 must come back as the same date, with no day lost or added.
    EXPECT_EQ(r->FieldByName("BORN").AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(r->FieldByName("SCORE").AsFloat(), 0.125);
    r->Next();
    ASSERT_FALSE(r->Eof());
    EXPECT_EQ(r->FieldByName("ID").AsInteger(), 11);
    EXPECT_TRUE(r->FieldByName("NAME").IsNull());
    EXPECT_TRUE(r->FieldByName("BORN").IsNull());
    r->Next();
    EXPECT_TRUE(r->Eof());
}

TEST_P(EngineCases, UpperCasingKeepsQuotedTextAsWritten) {
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    q->SetSQLText("select id from " + t + " where name = 'O''Brien'");
    // On kinds 2 and 3, SQLText returns the text upper-cased with CRLF appended. The quoted
    // 'O''Brien' keeps its case, so the row is still found.
    if (Kind() == 2 || Kind() == 3) {
        EXPECT_EQ(q->SQLText(), "SELECT ID FROM " + AnsiUpperCase(t) + " WHERE NAME = 'O''Brien'\r\n");
    }
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldByName("ID").AsInteger(), 1);
}

TEST_P(EngineCases, TextAndBinaryContentRoundTrips) {
    const std::string t = Table("content");
    Exec("create table " + t + " (KEYNAME VARCHAR(50) NOT NULL, CONTENT " + TextType() + ", BIN " + BlobType() + ")");
    // Kinds 1 and 4 have no content routines. Each routine must throw its own exact message, and
    // the table must stay empty.
    if (Kind() == 1 || Kind() == 4) {
        // The content routines belong to the ODBC and data service kinds (and the
        // embedded SQLite kind); the others refuse with their assertions.
        const std::string file = hosts_.dir.File("x.txt");
        // The file exists, so each refusal cannot be caused by a missing input file.
        std::ofstream(file) << "x";
        const std::pair<std::function<void()>, const char*> refused[] = {
            {[&] { Db().ReadTextBlob(t, "KEYNAME", "k", "CONTENT"); }, "Host DB Interface is not ADOor remote"},
            {[&] { Db().ReadBinaryBlobToFile(t, "KEYNAME", "k", "BIN", file); }, "Host DB Interface is not ADO or remote"},
            {[&] { Db().WriteTextBlob(t, "KEYNAME", "k", "CONTENT", "x"); }, "Host DB Interface is not ADO or Remote"},
            {[&] { Db().WriteTextBlobFromFile(t, "KEYNAME", "k", "CONTENT", file); },
             "Host DB Interface is not ADO or Remote"},
            {[&] { Db().WriteBinaryBlobFromFile(t, "KEYNAME", "k", "BIN", file); },
             "Host DB Interface is not ADO or remote"},
        };
        for (const auto& [run, message] : refused) {
            try {
                run();
                ADD_FAILURE() << "no error: " << message;
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), message);
            }
        }
        EXPECT_EQ(Count(t), 0);
        return;
    }
    // The text mixes multi-byte characters, both quote kinds, a backslash, "?:x" and CRLF,
    // followed by 300,000 more bytes, so it cannot fit a short column buffer.
    std::string text = "Zoë ☃ 𝄞 'single' \"double\" back\\slash ?:x\r\n";
    text += std::string(300000, 'x');
    const std::string text2 = "second " + text;

    // The key itself holds an apostrophe. The first write inserts and the second updates, so the
    // table holds one row with text2.
    EXPECT_TRUE(Db().WriteTextBlob(t, "KEYNAME", "k'1", "CONTENT", text));   // insert
    EXPECT_TRUE(Db().WriteTextBlob(t, "KEYNAME", "k'1", "CONTENT", text2));  // update
    EXPECT_EQ(Db().SelectInt("select count(*) from " + t), 1);
    EXPECT_EQ(Db().ReadTextBlob(t, "KEYNAME", "k'1", "CONTENT"), text2);
    // Reading a key that does not exist gives an empty text, not an error.
    EXPECT_EQ(Db().ReadTextBlob(t, "KEYNAME", "missing", "CONTENT"), "");

    // A file of the older tools, in Windows-1252, is stored as UTF-8 text.
    const std::string legacy = hosts_.dir.File("legacy.txt");
    // The file holds single-byte text with no UTF-8 encoding. Reading it back must give the UTF-8
    // text "café".
    std::ofstream(legacy, std::ios::binary) << "caf\xe9";
    EXPECT_TRUE(Db().WriteTextBlobFromFile(t, "KEYNAME", "legacy", "CONTENT", legacy));
    EXPECT_EQ(Db().ReadTextBlob(t, "KEYNAME", "legacy", "CONTENT"), "café");

    std::string bytes;
    // i * 7 % 256 runs through every byte value, zero included, over 200,000 bytes.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
    const std::string in = hosts_.dir.File("in.bin"), out = hosts_.dir.File("out.bin");
    std::ofstream(in, std::ios::binary) << bytes;
    EXPECT_TRUE(Db().WriteBinaryBlobFromFile(t, "KEYNAME", "bin", "BIN", in));
    // The second write to key "bin" replaces the first, so the table ends with 3 rows: k'1, legacy
    // and bin.
    EXPECT_TRUE(Db().WriteBinaryBlobFromFile(t, "KEYNAME", "bin", "BIN", in));
    ASSERT_TRUE(Db().ReadBinaryBlobToFile(t, "KEYNAME", "bin", "BIN", out));
    std::stringstream back;
    back << std::ifstream(out, std::ios::binary).rdbuf();
    EXPECT_EQ(back.str(), bytes);
    // Reading the binary content of a missing key answers false instead of throwing.
    EXPECT_FALSE(Db().ReadBinaryBlobToFile(t, "KEYNAME", "none", "BIN", out));
    EXPECT_EQ(Db().SelectInt("select count(*) from " + t), 3);
}

TEST_P(EngineCases, TransactionsCommitAndRollBack) {
    if (Kind() == 3) GTEST_SKIP() << "the data service library runs every statement on its own: it has no transactions";
    const std::string t = MakePeople();
    auto q = Db().NewQuery();
    // Inside a group the Firebird kind executes with ExecNoCommit (its ExecSQL
    // commits); on the other kinds both leave the group open.
    auto run = [&] { Kind() == 1 ? q->ExecNoCommit() : q->ExecSQL(); };
    q->SetSQLText("delete from " + t);
    q->StartTransaction();
    run();
    // The delete shows inside the transaction, and Rollback brings the 3 rows back. Commit then
    // keeps the delete and closes the transaction.
    EXPECT_EQ(Count(t), 0);
    q->Rollback();
    EXPECT_EQ(Count(t), 3);
    q->StartTransaction();
    run();
    q->Commit();
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_EQ(Count(t), 0);

    // For kind 1: ExecNoCommit inserts 7, then ExecSQL inserts 8 and commits both. The following
    // Rollback finds no open group, so both rows stay and the count is 2.
    if (Kind() == 1) {
        // ExecSQL makes the transaction active, executes and commits: the group ends.
        q->SetSQLText("insert into " + t + " (ID) values (7)");
        q->StartTransaction();
        q->ExecNoCommit();
        q->SetSQLText("insert into " + t + " (ID) values (8)");
        q->ExecSQL();
        EXPECT_FALSE(Conn().InTransaction());
        q->Rollback();  // nothing left to roll back
        EXPECT_EQ(Count(t), 2);
    }
}

TEST_P(EngineCases, SelectIntAndSelectValue) {
    const std::string t = MakePeople();
    EXPECT_EQ(Db().SelectInt("select count(*) from " + t), 3);
    // SelectInt on an empty result answers 0 instead of throwing.
    EXPECT_EQ(Db().SelectInt("select ID from " + t + " where ID < 0"), 0);
    const TDbValue born = Db().SelectValue("select BORN from " + t + " where ID = 1");
    // SelectValue of a DATE column must give a DateTime value, not the engine's day number.
    ASSERT_EQ(born.Kind(), TDbValueKind::DateTime);  // a date, not a number
    EXPECT_EQ(born.AsDateTime(), EncodeDate(1970, 1, 31));
    EXPECT_EQ(Db().SelectValue("select NAME from " + t + " where ID = 2").AsString(), "Zoë ☃");
    EXPECT_TRUE(Db().SelectValue("select NAME from " + t + " where ID < 0").IsNull());
}

TEST_P(EngineCases, TableRoutines) {
    // A population-style name: on PostgreSQL both create and drop use the quoted stratum form.
    const std::string t = "VKPOP" + std::to_string(::getpid());
    // On PostgreSQL the table lives in the stratum schema under a quoted name, so it is tracked in
    // that form. Elsewhere the plain name goes on the cleanup list.
    if (IsPg()) {
        TrackQuoted(t);
    } else {
        created_.push_back(t);
    }
    EXPECT_FALSE(Db().TableExists(t));
    EXPECT_TRUE(Db().CreateTable(t, Col("A") + " INTEGER, " + Col("B") + " DATE"));
    EXPECT_TRUE(Db().TableExists(t));
    if (Kind() == 0) {
        // On kind 0, CreateTable on an existing table answers false and changes nothing.
        EXPECT_FALSE(Db().CreateTable(t, "\"A\" INTEGER"));  // exists: nothing done
    }
    // The PostgreSQL insert must name the quoted stratum-schema table, because that is where
    // CreateTable put it.
    EXPECT_TRUE(Db().ExecSQL("insert into " + std::string(IsPg() ? "stratum.\"" + t + "\"" : t) +
                             " (" + Col("A") + ") values (5)"));
    EXPECT_TRUE(Db().ExecSQL("insert into " + std::string(IsPg() ? "stratum.\"" + t + "\"" : t) +
                             " (" + Col("A") + ") values (9)"));
    // MaxValue returns the largest A of the two rows, 5 and 9.
    EXPECT_EQ(Db().MaxValue("A", t), 9);
    EXPECT_TRUE(Db().DropTable(t));
    EXPECT_FALSE(Db().TableExists(t));
    // Dropping a table that is already gone, or that never existed, still answers true.
    EXPECT_TRUE(Db().DropTable(t));  // a missing table counts as dropped
    EXPECT_TRUE(Db().DropTable("NOSUCHTABLE" + std::to_string(::getpid())));

    const std::string temp = Table("VKTT");
    // A temporary table takes rows and can be removed through DropTable like any other.
    EXPECT_TRUE(Db().CreateTempTable(temp, "ID INTEGER, BIRTH DATE"));
    Exec("insert into " + temp + " (ID) values (1)");
    EXPECT_EQ(Count(temp), 1);
    EXPECT_TRUE(Db().DropTable(temp));
}

struct TFailure {
    const char* name;
    std::function<void()> run;
    // Only the start of the message is fixed: the routine's own text, usually the statement and
    // CRLF. The engine's text follows.
    std::string expected;  // the start of the message; the engine's own text follows
};

TEST_P(EngineCases, EveryRoutineFailsWithItsOwnMessage) {
    const std::string bad = "select * from nosuch_table_x";
    const std::string temp = Table("VKTTX");
    const bool k0 = Kind() == 0;
    const bool k1 = Kind() == 1;
    const std::string badTable = IsPg() ? "stratum.\"VKBAD\"" : "VKBAD";
    // The data service's table routines are the library's MakeTable, which
    // answers with the server's own text.
    const bool k3 = Kind() == 3;
    // Each engine kind has its own fixed prefix. For kind 3 the table routines answer with the
    // server's text, so only its start is checked.
    const std::vector<TFailure> cases = {
        {"ExecSQL", [&] { Db().ExecSQL(bad); },
         (k0 ? "Eror running SQL\r\n" : "Error running SQL\r\n") + bad + "\r\n"},
        {"SelectInt", [&] { Db().SelectInt(bad); },
         (k0 || k1 ? "Error running SQL\r\n" : "Error getting Integer\r\n") + bad + "\r\n\r\n"},
        {"SelectValue", [&] { Db().SelectValue(bad); },
         k0 || k1 ? "Error running SQL\r\n" + bad + "\r\n\r\n" : std::string("Error running SQL\r\n\r\n")},
        {"CreateTable", [&] { Db().CreateTable("VKBAD", "A NOSUCH TYPE ("); },
         k0   ? std::string("Error creating table VKBAD\r\nCREATE TABLE VKBAD\r\n(A NOSUCH TYPE ()\r\n")
         : k3 ? std::string("ERROR:  syntax error")
              : "Error creating table\r\nCREATE TABLE " + badTable + "\r\n(A NOSUCH TYPE ()\r\n\r\n"},
        {"CreateTempTable",
         [&] {
             Db().CreateTempTable(temp, "ID INTEGER");
             // The first call succeeds. The second fails because the temporary table already
             // exists.
             Db().CreateTempTable(temp, "ID INTEGER");  // already there
         },
         k0   ? "Error making table\r\nCREATE TEMP TABLE " + temp + "\r\n(ID INTEGER)\r\n"
         : k1 ? "Unable to create  temp table\r\nCREATE TABLE " + temp + "\r\n(ID INTEGER)\r\n\r\n"
         : k3 ? std::string("ERROR:  relation \"") + AnsiLowerCase(temp) + "\""
              : std::string("Error making temp table\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            const std::string msg = e.what();
            // The message must start with the expected prefix and also be longer than it, so the
            // engine's own text cannot be missing.
            EXPECT_EQ(msg.substr(0, c.expected.size()), c.expected) << msg;
            EXPECT_GT(msg.size(), c.expected.size()) << "the engine's own message must follow";
        }
    }
}

TEST_P(EngineCases, DropTableOfSomethingElseIsReportedAndFalse) {
    const std::string t = MakePeople();
    const std::string v = Table("VIEWX");
    // The view's name is taken back off the cleanup list, and the view is dropped by hand at the
    // end of the test.
    created_.pop_back();
    Exec("create view " + v + " as select ID from " + t);
    // DropTable on a view answers false. On kinds 0 and 1 the session must also record error
    // number 47 and a message starting "HostDropTable Error".
    EXPECT_FALSE(Db().DropTable(v));
    if (Kind() == 0 || Kind() == 1) {
        EXPECT_EQ(hosts_.session.LastErrorNumber(), 47);
        EXPECT_EQ(hosts_.session.LastError().rfind("HostDropTable Error\r\n", 0), 0u) << hosts_.session.LastError();
    }
    Exec("drop view " + v);
}

TEST_P(EngineCases, SessionSetUpMakesLiteralsMeanWhatTheySay) {
    if (Engine() == TEngine::SQLiteODBC)
        GTEST_SKIP() << "the SQLite ODBC driver has no session set-up of ours and does not read the "
                        "double-quoted date escape of date format 0";
    if (IsPg()) {
        // On PostgreSQL the session must turn on standard_conforming_strings and DateStyle "ISO,
        // DMY". A backslash in a literal then stays a plain character.
        EXPECT_EQ(Db().SelectValue("select current_setting('standard_conforming_strings')").AsString(), "on");
        EXPECT_EQ(Db().SelectValue("select current_setting('DateStyle')").AsString(), "ISO, DMY");
        EXPECT_EQ(Db().SelectValue("select 'a\\b'").AsString(), "a\\b");
    }
    if (IsMariaDb()) {
        // A backslash is an ordinary character, so a literal of the suite's literal
        // routine cannot be ended early by one.
        EXPECT_NE(Db().SelectValue("select @@SESSION.sql_mode").AsString().find("NO_BACKSLASH_ESCAPES"),
                  std::string::npos);
        // With NO_BACKSLASH_ESCAPES, the backslash inside SQLLiteral's output cannot end the
        // literal early. The whole crafted text stays one string, it never equals 'x', and the
        // count is 0.
        EXPECT_EQ(Db().SelectValue("select " + SQLLiteral("a\\b")).AsString(), "a\\b");
        EXPECT_EQ(Db().SelectInt("select count(*) from (select 1 as X) T where 'x' = " +
                                 SQLLiteral("\\' OR 1=1 -- ")),
                  0);
    }
    // The date and date-time literals of the host's date format read back as written
    // (type 0: the ODBC escape; PostgreSQL: day first).
    const std::string t = Table("dates");
    Exec("create table " + t + " (D DATE, TS TIMESTAMP)");
    const TDateTime day = EncodeDate(2024, 1, 31);
    const TDateTime moment = day + EncodeTime(14, 5, 9, 0);
    // The literals follow the host's date format: format 0 uses the ODBC escape, and PostgreSQL
    // reads the day first.
    const int df = Db().DateFormat();
    // None of the date formats has a date-time literal MariaDB reads ('yyyymmdd
    // hh:nn:ss' is refused there, not misread); it gets the date literal twice.
    const std::string tsLiteral = IsMariaDb() ? DateLiteral(df, day) : DateTimeLiteral(df, moment);
    Db().ExecSQL("insert into " + t + " values (" + DateLiteral(df, day) + ", " + tsLiteral + ")");
    auto q = Db().NewQuery();
    q->SetSQLText("select D, TS from " + t);
    q->Open();
    EXPECT_EQ(q->FieldByName("D").AsDateTime(), day);
    EXPECT_EQ(q->FieldByName("TS").DataType(), TFieldType::DateTime);
    // Type 0 writes dates only, even for a date-time literal.
    EXPECT_EQ(q->FieldByName("TS").AsDateTime(), df == 0 || IsMariaDb() ? day : moment);
}

// ---------------------------------------------------------------------------
// Data pump: from a SQLite host database into the engine under test.

class PumpCases : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // If the base set-up left no database, nothing more is prepared here.
        if (!db_) return;
        if (IsDataService())
            GTEST_SKIP() << "the data service library pumps only between its own databases, not from a SQLite one "
                            "(DataServiceServer.PumpBetweenDataNames covers its pump and the refusal)";
        // 1,200 source rows are inserted inside one transaction: ID i, name "n" + i, BORN 1
        // January 2000 plus i days, SCORE i / 4.
        source_ = hosts_.Make(TEngine::SQLite, "source.db");
        IDbConnection& src = *source_->Connection();
        src.ExecuteDirect("create table S (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), BORN DATE, SCORE DOUBLE)");
        auto ins = src.Prepare("insert into S values (?, ?, ?, ?)");
        src.StartTransaction();
        for (int i = 1; i <= 1200; ++i) {
            ins->BindParam(0, TDbValue::Int(i));
            ins->BindParam(1, TDbValue::Text("n" + std::to_string(i)));
            ins->BindParam(2, TDbValue::DateTime(EncodeDate(2000, 1, 1) + i));
            ins->BindParam(3, TDbValue::Float(i / 4.0));
            ins->Execute();
        }
        src.Commit();
        target_ = Table("pump");
        // ID is the target's primary key, so a duplicate ID fails the pump.
        Exec("create table " + target_ +
             " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), BORN DATE, SCORE DOUBLE PRECISION)");
    }

    void Pump(const std::string& select, int limit, const std::vector<std::string>& targetColumns = {},
              const std::vector<std::string>& sourceColumns = {}) {
        auto q = Db().NewQuery();
        // The pump reads `select` from the SQLite source and inserts into target_. A limit of 0
        // means no limit, as the 1,200-row count shows. The column lists pair target and source
        // names.
        q->DataPump(*source_, select, limit, targetColumns, sourceColumns, target_);
        // After a pump the query's current data set is an empty client data set.
        EXPECT_TRUE(q->GetDataset().Active());
        EXPECT_TRUE(q->GetDataset().IsEmpty());
    }

    std::unique_ptr<THostDataBase> source_;
    std::string target_;
};

TEST_P(PumpCases, RowLimitInsertsExactlyThatManyRows) {
    // A limit of 3 inserts rows 1 to 3 and nothing more.
    Pump("select * from S order by ID", 3);
    EXPECT_EQ(Count(target_), 3);
    EXPECT_EQ(Db().SelectInt("select max(ID) from " + target_), 3);
}

TEST_P(PumpCases, CommitsEveryFiveHundredRowsAndAtTheEnd) {
    const TDbCounters before = Conn().Counters();
    Pump("select * from S order by ID", 0);
    const TDbCounters& after = Conn().Counters();
    // For 1,200 rows in batches of 500: commits after 500, after 1,000 and at the end make 3. Each
    // commit matches one started transaction.
    EXPECT_EQ(after.commits - before.commits, 3);  // after rows 500 and 1,000, and at the end
    EXPECT_EQ(after.transactionsStarted - before.transactionsStarted, 3);
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_EQ(Count(target_), 1200);
    auto q = Db().NewQuery();
    q->SetSQLText("select ID, NAME, BORN, SCORE from " + target_ + " where ID = 1200");
    q->Open();
    EXPECT_EQ(q->FieldByName("NAME").AsString(), "n1200");
    // Row 1200 arrives with BORN 1 January 2000 plus 1200 days and SCORE 1200 / 4 = 300.
    EXPECT_EQ(q->FieldByName("BORN").AsDateTime(), EncodeDate(2000, 1, 1) + 1200);
    EXPECT_DOUBLE_EQ(q->FieldByName("SCORE").AsFloat(), 300.0);
}

TEST_P(PumpCases, RowsCommittedBeforeAFailureStayCommitted) {
    // ID 1100 already exists, so the pump's insert of row 1100 breaks the primary key and fails.
    Exec("insert into " + target_ + " (ID) values (1100)");
    try {
        Pump("select * from S order by ID", 0);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(Conn().InTransaction());
    // Rows 1 to 1,099 stay: those of the batches committed after rows 500 and 1,000,
    // and those of the open batch, committed when the failure ended the pump (only
    // the failing insert itself is undone; a failed statement is rolled back on its
    // own, not the whole transaction). Plus the row that was there before.
    EXPECT_EQ(Count(target_), 1099 + 1);
}

TEST_P(PumpCases, ColumnsByNameAndTheCountMismatchMessage) {
    // Source columns are taken by name, not by position, so the SELECT's order SCORE, NAME, ID
    // does not matter. The second pump pairs 3 target names with 2 source names and must be
    // refused.
    Pump("select SCORE, NAME, ID from S where ID <= 2", 0, {"ID", "NAME"}, {"ID", "NAME"});
    EXPECT_EQ(Db().SelectValue("select NAME from " + target_ + " where ID = 2").AsString(), "n2");
    try {
        Pump("select * from S", 0, {"ID", "NAME", "SCORE"}, {"ID", "NAME"});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Destination field count 3 must match source count 2");
    }
}

// ---------------------------------------------------------------------------
// Calculated fields with a function list of the test's own: $DOUBLE(IN, OUT)
// writes twice the input field into the output field.

class TDoubleFunctions : public IQueryFuncList {
public:
    // The text is upper-cased and must start with "$DOUBLE(". The arguments lie between that
    // 8-character prefix and the first ')', split at the comma and trimmed: "$DOUBLE(X, OUTV)"
    // gives in X and out OUTV. The upper-cased names are stored; the text is kept as given.
    bool AddFunction(const std::string& text) override {
        const std::string upper = AnsiUpperCase(text);
        // Any other function answers false, which the query reports as "Function : ... not found".
        if (upper.rfind("$DOUBLE(", 0) != 0) return false;
        const std::string args = upper.substr(8, upper.find(')') - 8);
        const auto comma = args.find(',');
        functions_.push_back({text, Trim(args.substr(0, comma)), Trim(args.substr(comma + 1))});
        return true;
    }
    void Clear() override { functions_.clear(); }
    int Count() const override { return static_cast<int>(functions_.size()); }
    std::vector<std::string> CalculatedFieldNames() const override {
        std::vector<std::string> names;
        for (const auto& f : functions_) names.push_back(f.out);
        return names;
    }
    std::vector<std::string> FunctionTexts() const override {
        std::vector<std::string> texts;
        for (const auto& f : functions_) texts.push_back(f.text);
        return texts;
    }
    // Each call counts one calculation and fills every output field: twice the input, or null when
    // the input is null.
    void Calculate(TDataSet& ds) override {
        ++calls;
        for (const auto& f : functions_) {
            const TField& in = ds.FieldByName(f.in);
            ds.FieldByName(f.out).SetValue(in.IsNull() ? TDbValue() : TDbValue::Int(in.AsLargeInt() * 2));
        }
    }
    std::string KeySetName() const override { return "TEST"; }
    int KeySetID() const override { return 0; }

    // A static counter shared by every instance, so the test can read it without reaching the list
    // the query built.
    static inline int calls = 0;

private:
    struct F {
        std::string text, in, out;
    };
    std::vector<F> functions_;
};

class FunctionCases : public EngineTest {
protected:
    std::unique_ptr<TVkQuery> NewQuery() {
        auto q = Db().NewQuery();
        // Every function list this query asks for is a TDoubleFunctions; the key-set name and
        // numbers are ignored.
        q->SetFunctionListFactory([](const std::string&, int, int) { return std::make_unique<TDoubleFunctions>(); });
        return q;
    }
};

TEST_P(FunctionCases, CalculatedFieldsAreFilledPerRowOnce) {
    if (Kind() == 3) GTEST_SKIP() << "the data service computes the suite's functions itself, not a list of the test's own";
    const std::string src = Table("src");
    Exec("create table " + src + " (X INTEGER)");
    Exec("insert into " + src + " values (1)");
    Exec("insert into " + src + " values (2)");
    Exec("insert into " + src + " values (3)");
    auto q = NewQuery();
    q->SetSQLText("select X, 0 OUTV from " + src + " order by X");
    q->AddFunction("$DOUBLE(X, OUTV)", "TEST", 0);
    EXPECT_TRUE(q->HasFunctions());
    q->PrepareCalcFields();
    // The statement runs once: its fields are known when it opens.
    EXPECT_TRUE(q->SavedFields().empty());
    q->Open();
    ASSERT_EQ(q->SavedFields().size(), 2u);
    TDataSet& grid = q->GetGridDataset();
    EXPECT_TRUE(grid.FieldByName("OUTV").Calculated());
    // The counter is reset after Open has already calculated the first row.
    TDoubleFunctions::calls = 0;
    std::vector<long long> values;
    for (grid.First(); !grid.Eof(); grid.Next()) values.push_back(grid.FieldByName("OUTV").AsLargeInt());
    // Inputs 1, 2 and 3 double to 2, 4 and 6.
    EXPECT_EQ(values, (std::vector<long long>{2, 4, 6}));
    for (grid.First(); !grid.Eof(); grid.Next()) {
    }
    // The first walk calculates rows 2 and 3; the second walk uses held rows and calculates
    // nothing, so the count is 2.
    EXPECT_EQ(TDoubleFunctions::calls, 2);  // the two rows read after the first: kept rows are not recomputed

    try {
        q->AddFunction("$NOPE(X)", "TEST", 0);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Function : $NOPE(X) not found");
    }
}

TEST_P(FunctionCases, ExecuteWithFunctionsInsertsEachRowOnce) {
    if (Kind() == 3) GTEST_SKIP() << "the data service computes the suite's functions itself, not a list of the test's own";
    const std::string src = Table("src");
    const std::string dst = Table("dst");
    Exec("create table " + src + " (X INTEGER)");
    Exec("create table " + dst + " (X INTEGER, Y INTEGER)");
    for (int i = 1; i <= 3; ++i) Exec("insert into " + src + " values (" + std::to_string(i) + ")");
    auto q = NewQuery();
    q->SetSQL({"insert into " + dst + " (X, Y)", "select X, 0 Y from " + src});
    q->AddFunction("$DOUBLE(X, Y)", "TEST", 0);
    // Each selected row gets Y = 2X before the insert. The sum 2 + 4 + 6 = 12 and 3 distinct X
    // values show each row went in once, and no transaction is left open.
    q->ExecuteWithFunctions();
    EXPECT_EQ(Count(dst), 3);
    EXPECT_EQ(Db().SelectInt("select sum(Y) from " + dst), 12);
    EXPECT_EQ(Db().SelectInt("select count(distinct X) from " + dst), 3);
    EXPECT_FALSE(Conn().InTransaction());
}

// The runner's own function list on every kind: placeholder columns of the
// engine's making become typed calculated fields, and an INSERT ... SELECT
// with functions binds those types to the target's columns.
TEST_P(FunctionCases, TheRunnersFunctionsFillEveryKind) {
    const std::string src = Table("fsrc");
    const std::string dst = Table("fdst");
    Exec("create table " + src + " (ID INTEGER, BORN DATE, CODES VARCHAR(20))");
    Exec("insert into " + src + " values (1, '2000-03-01', '10|20')");
    Exec("insert into " + src + " values (2, '1999-12-31', '7')");
    Exec("insert into " + src + " values (3, NULL, NULL)");
    Exec("create table " + dst +
         " (ID INTEGER, BORN DATE, CODES VARCHAR(20), LATERDATE DATE, PART2 INTEGER, BORNTEXT VARCHAR(30))");
    // The literals '01/01/1900', 0 and 'DDDDDDDDDD' only give each calculated column its type and
    // width; the functions overwrite them per row.
    const std::string select = "select ID, BORN, CODES, '01/01/1900' LATERDATE, 0 PART2, 'DDDDDDDDDD' BORNTEXT from " +
                               src;
    auto withFunctions = [&](TVkQuery& q) {
        // An empty list of extra definitions gives the runner's real function list.
        q.SetFunctionListFactory(QueryFuncListFactory({}));
        // One month on: 1 March 2000 gives 01/04/2000, 31 December 1999 gives 31/01/2000, and a
        // null date stays null.
        q.AddFunction("$CALCDATE(BORN, LATERDATE, +1M)", "KEY", 1);
        // The second '|'-separated part of CODES is taken as an integer: "10|20" gives 20; "7" has
        // no second part and null stays null, so both give null.
        q.AddFunction("$GETSUBFIELD(CODES, PART2, 2, '|', INTEGER, 0)", "KEY", 1);
        q.AddFunction("$FORMATDATE(BORN, BORNTEXT, yyyy-mm-dd)", "KEY", 1);
    };
    auto q = Db().NewQuery();
    withFunctions(*q);
    q->SetSQLText(select + " order by ID");
    q->PrepareCalcFields();
    q->Open();
    TDataSet& ds = q->GetDataset();
    const std::vector<std::vector<std::string>> expected = {
        {"1", "01/04/2000", "20", "2000-03-01"}, {"2", "31/01/2000", "NULL", "1999-12-31"}, {"3", "NULL", "NULL", "NULL"}};
    std::vector<std::vector<std::string>> rows;
    auto shown = [](const TField& f) { return f.IsNull() ? std::string("NULL") : f.AsString(); };
    while (!ds.Eof()) {
        rows.push_back({shown(ds.FieldByName("ID")), shown(ds.FieldByName("LATERDATE")),
                        shown(ds.FieldByName("PART2")), shown(ds.FieldByName("BORNTEXT"))});
        ds.Next();
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(ds.FieldByName("LATERDATE").DataType(), TFieldType::Date);
    q->Close();

    auto insert = Db().NewQuery();
    withFunctions(*insert);
    insert->SetSQL({"insert into " + dst + " (ID, BORN, CODES, LATERDATE, PART2, BORNTEXT)", select});
    insert->ExecuteWithFunctions();
    EXPECT_EQ(insert->RowsAffected(), 3);
    EXPECT_EQ(Count(dst), 3);
    // Only rows 1 and 2 have LATERDATE after BORN, because row 3's dates are null. PART2 sums to
    // 20 from the single value, and one row holds the text 1999-12-31.
    EXPECT_EQ(Db().SelectInt("select count(*) from " + dst + " where LATERDATE > BORN"), 2);
    EXPECT_EQ(Db().SelectInt("select sum(PART2) from " + dst), 20);
    EXPECT_EQ(Db().SelectInt("select count(*) from " + dst + " where BORNTEXT = '1999-12-31'"), 1);
    EXPECT_FALSE(Conn().InTransaction());
}

struct TWithFunctionsFailure {
    const char* sql;
    const char* message;
};

TEST_P(FunctionCases, ExecuteWithFunctionsRefusesOtherStatements) {
    // T is never created: each refusal must come with the query's own message, not an engine
    // error. SELECT and UPDATE are refused outright; an INSERT with no SELECT part has an invalid
    // insert clause.
    const TWithFunctionsFailure cases[] = {
        {"select 1", "Unable to run this query with calculated fields"},
        {"update T set X = 1", "Unable to run this query with calculated fields"},
        {"insert into T values (1)", "Invalid insert into clause"},
    };
    for (const auto& c : cases) {
        auto q = NewQuery();
        q->SetSQLText(c.sql);
        try {
            q->ExecuteWithFunctions();
            ADD_FAILURE() << c.sql;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.sql;
        }
    }
}

}  // namespace

// The macro builds each suite for its engines. The DataService lines add the data service engine,
// named by EngineCaseName.
STRATUM_ALL_ENGINES(EngineCases);
STRATUM_ALL_ENGINES(PumpCases);
STRATUM_ALL_ENGINES(FunctionCases);
INSTANTIATE_TEST_SUITE_P(DataService, EngineCases, ::testing::Values(TEngine::DataService), EngineCaseName);
INSTANTIATE_TEST_SUITE_P(DataService, PumpCases, ::testing::Values(TEngine::DataService), EngineCaseName);
INSTANTIATE_TEST_SUITE_P(DataService, FunctionCases, ::testing::Values(TEngine::DataService), EngineCaseName);

}  // namespace stratum
