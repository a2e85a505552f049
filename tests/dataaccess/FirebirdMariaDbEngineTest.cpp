// What the Firebird kind (1) and the MariaDB kind (4) do beyond the table of cases
// every engine runs: the record count of a forward-only Firebird query, a DROP of
// a table another attachment uses, the two SQL dialects, the all-or-nothing insert
// with functions; the MariaDB login from the runner settings, table names and the
// refused GRANT.
#include <fstream>

#include "dataaccess/MariaDbDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "session/RunnerSettings.h"
#include "functions/DateTime.h"
#include "functions/StringFuncs.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

// A Firebird host database on a scratch file of the given dialect.
std::unique_ptr<THostDataBase> FirebirdHost(TStandaloneHostSession& session, const std::string& path,
                                            int dialect, bool create = true) {
    if (create) CreateFirebirdFile(path, dialect);
    auto db = std::make_unique<THostDataBase>(&session);
    db->SetDBInterface(1);
    db->SetIntDBType(1);
    db->SetSQLDialect(dialect);
    db->SetCharSet("UTF8");
    db->SetDateFormat(5);
    db->SetDatabase(path);
    db->SetLoginName("SYSDBA");
    db->Login("", "");
    return db;
}

class FirebirdKind : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("kind1.fdb");
        db_ = FirebirdHost(session_, path_, 3);
        db_->ExecSQL("create table T (ID integer not null primary key, NAME varchar(10))");
        for (int i = 1; i <= 5; ++i)
            db_->ExecSQL("insert into T values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    }
    IDbConnection& Conn() { return *db_->Connection(); }

    TTempDir dir_;
    TStandaloneHostSession session_;
    std::string path_;
    std::unique_ptr<THostDataBase> db_;
};

struct TCountCase {
    int moves;        // Next calls before the count
    int currentID;    // the row current before and after
    bool eof;
};

TEST_F(FirebirdKind, RecordCountMakesTheQueryScrollableKeepsItsRowAndItsEvents) {
    const TCountCase cases[] = {{0, 1, false}, {2, 3, false}, {5, 5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moves);
        auto q = db_->NewQuery();
        int opened = 0, closed = 0;
        q->SetAfterOpen([&](TVkQuery&) { ++opened; });
        q->SetAfterClose([&](TVkQuery&) { ++closed; });
        q->SetSQLText("select ID, NAME from T order by ID");
        q->Open();
        EXPECT_TRUE(q->IsUniDirectional());
        EXPECT_EQ(opened, 1);
        for (int i = 0; i < c.moves; ++i) q->Next();
        EXPECT_EQ(q->Eof(), c.eof);

        EXPECT_EQ(q->GetRecordCount(), 5);
        EXPECT_FALSE(q->IsUniDirectional());
        EXPECT_EQ(q->FieldByName("ID").AsInteger(), c.currentID);
        EXPECT_EQ(q->Eof(), c.eof);
        EXPECT_EQ(opened, 1);  // the switch itself is no news to the owner
        EXPECT_EQ(closed, 0);
        if (!c.eof) {
            q->Next();
            EXPECT_EQ(q->FieldByName("ID").AsInteger(), c.currentID + 1);
        }
        EXPECT_EQ(q->GetRecordCount(), 5);  // kept

        // The events still reach the owner afterwards.
        q->Close();
        EXPECT_EQ(closed, 1);
        q->Open();
        EXPECT_EQ(opened, 2);
        q->SetAfterOpen(nullptr);
        q->Close();
        q->Open();
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(closed, 2);
        // Freeing the query is no news to its owner.
        q.reset();
        EXPECT_EQ(closed, 2);
    }
}

TEST_F(FirebirdKind, RecordCountOfAnEmptyResultIsZeroAndAFailureRestoresTheEvents) {
    auto q = db_->NewQuery();
    int opened = 0;
    q->SetAfterOpen([&](TVkQuery&) { ++opened; });
    q->SetSQLText("select ID from T where ID < 0");
    q->Open();
    EXPECT_EQ(q->GetRecordCount(), 0);
    EXPECT_EQ(q->GetRecordCount(), 0);
    q->Close();

    // A statement that fails when the count opens it: the events are back afterwards.
    q->SetSQLText("select ID from NO_SUCH_TABLE");
    EXPECT_THROW(q->GetRecordCount(), EStratumError);
    q->SetSQLText("select ID from T");
    q->Open();
    EXPECT_EQ(opened, 2);
}

TEST_F(FirebirdKind, DropTableOfATableAnotherAttachmentUsesRollsBackAndGivesFalse) {
    TStandaloneHostSession otherSession;
    auto other = FirebirdHost(otherSession, path_, 3, false);
    auto reading = other->NewQuery();
    reading->SetSQLText("select ID from T");
    reading->Open();
    ASSERT_FALSE(reading->Eof());

    EXPECT_FALSE(db_->DropTable("T"));
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_TRUE(db_->TableExists("T"));
    EXPECT_TRUE(session_.LastError().empty()) << "in use is an answer, not an error";
    // Nothing of the drop is left for the next statement to commit.
    EXPECT_TRUE(db_->ExecSQL("insert into T values (6, 'n6')"));
    EXPECT_EQ(db_->SelectInt("select count(*) from T"), 6);

    reading->Close();
    reading.reset();
    other.reset();
    EXPECT_TRUE(db_->DropTable("T"));
    EXPECT_FALSE(db_->TableExists("T"));
    EXPECT_TRUE(db_->DropTable("T"));  // missing: dropped already
}

TEST_F(FirebirdKind, RoutinesCommitAPendingTransactionFirstAndTheirOwnWork) {
    auto pump = db_->NewQuery();
    pump->SetSQLText("insert into T values (10, 'pending')");
    pump->StartTransaction();
    pump->ExecNoCommit();
    ASSERT_TRUE(Conn().InTransaction());
    // CommitIB of the pending group, then the routine's own transaction.
    EXPECT_TRUE(db_->ExecSQL("insert into T values (11, 'own')"));
    EXPECT_FALSE(Conn().InTransaction());
    pump->Rollback();
    EXPECT_EQ(db_->SelectInt("select count(*) from T where ID >= 10"), 2);

    // A failing routine leaves no transaction behind.
    EXPECT_THROW(db_->ExecSQL("insert into T values (1, 'duplicate')"), EStratumError);
    EXPECT_FALSE(Conn().InTransaction());
    // TableExists and SelectValue never leave one either.
    EXPECT_TRUE(db_->TableExists("t"));
    EXPECT_FALSE(db_->TableExists("NOSUCH"));
    EXPECT_EQ(db_->SelectValue("select NAME from T where ID = 11").AsString(), "own");
    EXPECT_FALSE(Conn().InTransaction());
}

TEST_F(FirebirdKind, TableExistsNeverRaises) {
    THostDataBase closed(&session_);
    closed.SetDBInterface(1);
    EXPECT_FALSE(closed.TableExists("T"));
    EXPECT_TRUE(db_->TableExists(" T "));
    EXPECT_FALSE(db_->TableExists("\"t\""));  // a quoted name is exact
}

// $DOUBLE(IN, OUT): twice the input field.
class TDoubling : public IQueryFuncList {
public:
    bool AddFunction(const std::string& text) override {
        text_ = text;
        return AnsiUpperCase(text).rfind("$DOUBLE(", 0) == 0;
    }
    void Clear() override { text_.clear(); }
    int Count() const override { return text_.empty() ? 0 : 1; }
    std::vector<std::string> CalculatedFieldNames() const override { return {"Y"}; }
    std::vector<std::string> FunctionTexts() const override { return {text_}; }
    void Calculate(TDataSet& ds) override {
        ds.FieldByName("Y").SetValue(TDbValue::Int(ds.FieldByName("X").AsLargeInt() * 2));
    }
    std::string KeySetName() const override { return "TEST"; }
    int KeySetID() const override { return 0; }

private:
    std::string text_;
};

TEST_F(FirebirdKind, AFailedInsertWithFunctionsLeavesNothingForALaterStatementToCommit) {
    db_->ExecSQL("create table SRC (X integer)");
    db_->ExecSQL("create table DST (X integer not null primary key, Y integer)");
    for (int x = 1; x <= 4; ++x) db_->ExecSQL("insert into SRC values (" + std::to_string(x) + ")");
    db_->ExecSQL("insert into DST values (3, 0)");  // the third row collides

    auto q = db_->NewQuery();
    q->SetFunctionListFactory([](const std::string&, int, int) { return std::make_unique<TDoubling>(); });
    q->SetSQL({"insert into DST (X, Y)", "select X, 0 Y from SRC order by X"});
    q->AddFunction("$DOUBLE(X, Y)", "TEST", 0);
    EXPECT_THROW(q->ExecuteWithFunctions(), EDbError);
    EXPECT_FALSE(Conn().InTransaction());
    db_->ExecSQL("insert into T values (20, 'later')");  // an unrelated statement
    EXPECT_EQ(db_->SelectInt("select count(*) from DST"), 1);

    // The same run without the collision inserts every row once.
    db_->ExecSQL("delete from DST");
    q->SetSQL({"insert into DST (X, Y)", "select X, 0 Y from SRC order by X"});
    q->ExecuteWithFunctions();
    EXPECT_EQ(db_->SelectInt("select count(*) from DST"), 4);
    EXPECT_EQ(db_->SelectInt("select sum(Y) from DST"), 20);
}

TEST(FirebirdLogin, FailureCarriesTheKindsMessage) {
    TTempDir dir;
    TStandaloneHostSession session;
    THostDataBase db(&session);
    db.SetDBInterface(1);
    db.SetDatabase(dir.File("missing.fdb"));
    UseFirebirdLockFolder();
    try {
        db.Login("SYSDBA", "Secret-Pw-1");
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("Unable to connect to IB Host data : \r\n", 0), 0u) << msg;
        EXPECT_NE(msg.find("missing.fdb"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("Secret-Pw-1"), std::string::npos) << msg;
    }
    EXPECT_FALSE(db.Connected());
    // The given login became the configured one.
    EXPECT_EQ(db.LoginName(), "SYSDBA");
    EXPECT_EQ(db.ConnectionString(), "User=SYSDBA;Password=Secret-Pw-1;Database=" + dir.File("missing.fdb") + ";");
}

// " datetime" is no Firebird type: on dialect 1 it is written " date" (a date with
// a time there), on dialect 3 " timestamp"; either way the time of day is kept.
struct TDialectCase {
    int dialect;
    const char* declaredType;
};

TEST(FirebirdDialects, DateTimeColumnsKeepTheTimeOfDayOnBothDialects) {
    const TDialectCase cases[] = {{1, "DATE"}, {3, "TIMESTAMP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        TTempDir dir;
        TStandaloneHostSession session;
        auto db = FirebirdHost(session, dir.File("d.fdb"), c.dialect);
        const TDateTime moment = EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 9, 0);
        const std::pair<bool, const char*> routines[] = {{false, "CREATED"}, {true, "TEMPT"}};
        for (const auto& [temp, name] : routines) {
            SCOPED_TRACE(name);
            const std::string columns = "ID INTEGER, SEEN datetime, BORN DATE";
            EXPECT_TRUE(temp ? db->CreateTempTable(name, columns) : db->CreateTable(name, columns));
            auto ins = db->NewQuery();
            ins->SetParamSQL({std::string("insert into ") + name + " values (:Param0, :Param1, :Param2)"});
            ins->Params().SetParamValue(0, TDbValue::Int(1));
            ins->Params().SetParamValue(1, TDbValue::DateTime(moment));
            ins->Params().SetParamValue(2, TDbValue::DateTime(EncodeDate(1970, 1, 31)));
            ins->ExecSQL();
            auto q = db->NewQuery();
            q->SetSQLText(std::string("select SEEN, BORN from ") + name);
            q->Open();
            EXPECT_EQ(q->FieldByName("SEEN").DataType(), TFieldType::DateTime);
            EXPECT_EQ(q->FieldByName("SEEN").AsDateTime(), moment);
            EXPECT_EQ(q->FieldByName("BORN").AsDateTime(), EncodeDate(1970, 1, 31));
            q->Close();
            EXPECT_EQ(db->SelectValue(std::string("select trim(T.RDB$TYPE_NAME) from RDB$RELATION_FIELDS F "
                                                  "join RDB$FIELDS D on D.RDB$FIELD_NAME = F.RDB$FIELD_SOURCE "
                                                  "join RDB$TYPES T on T.RDB$TYPE = D.RDB$FIELD_TYPE and "
                                                  "T.RDB$FIELD_NAME = 'RDB$FIELD_TYPE' "
                                                  "where F.RDB$RELATION_NAME = '") +
                                      name + "' and F.RDB$FIELD_NAME = 'SEEN'")
                          .AsString(),
                      "TIMESTAMP");
        }
        // The declared type as the engine describes it to a client of this dialect.
        auto st = db->Connection()->Prepare("select SEEN from CREATED");
        ASSERT_TRUE(st->Execute());
        EXPECT_EQ(st->Columns().at(0).declaredType, c.declaredType);
    }
}

TEST(FirebirdSuiteDatabase, CreatedByTheAdminOperationWithConsecutiveTableNumbers) {
    UseFirebirdLockFolder();
    TTempDir dir;
    const std::string path = dir.File("suite.fdb");
    CreateFirebirdSuiteDatabase(path, "SYSDBA");
    // A second time: the file is there, and is left as it was.
    try {
        CreateFirebirdSuiteDatabase(path, "SYSDBA");
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error creating suite database\r\n", 0), 0u) << e.what();
    }
    TStandaloneHostSession session;
    auto db = FirebirdHost(session, path, 3, false);
    EXPECT_TRUE(db->TableExists("VKSQLFILES"));
    EXPECT_TRUE(db->TableExists("params"));
    TStandaloneHostSession otherSession;
    auto other = FirebirdHost(otherSession, path, 3, false);
    EXPECT_EQ(db->SelectInt("select TTNO from GET_TTNO"), 1);
    EXPECT_EQ(other->SelectInt("select TTNO from GET_TTNO"), 2);
    EXPECT_EQ(db->SelectInt("select TTNO from GET_TTNO"), 3);

    // The schema needs dialect 3 (PARAMS."VALUE"): a dialect 1 file is refused.
    const std::string d1 = dir.File("d1.fdb");
    auto old = FirebirdHost(session, d1, 1);
    try {
        CreateSuiteDatabase(*old);
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        EXPECT_NE(std::string(e.what()).find("dialect 3"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(old->TableExists("VKSQLFILES"));
}

// ---------------------------------------------------------------------------
// MariaDB

class MariaDbKind : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = TMariaDbServer::FromEnvironment();
        if (!server_) GTEST_SKIP() << kMariaDbHostSkipReason;
        session_.SetMySQLLogin(server_->user, server_->password);
        db_ = Host(session_);
        db_->Login("", "");
    }
    void TearDown() override {
        if (!db_) return;
        for (const auto& t : created_) {
            try {
                db_->Connection()->ExecuteDirect("drop table if exists " + t);
            } catch (const std::exception&) {
            }
        }
        if (!otherDb_.empty()) db_->Connection()->ExecuteDirect("drop database if exists " + otherDb_);
    }
    std::unique_ptr<THostDataBase> Host(TStandaloneHostSession& session, int type = 4) {
        auto db = std::make_unique<THostDataBase>(&session);
        db->SetDBInterface(4);
        db->SetIntDBType(type);
        db->SetServer(server_->Server());
        db->SetMYSQLDatabaseName(server_->database);
        return db;
    }
    std::string Table(const std::string& base) {
        created_.push_back(UniqueName(base));
        return created_.back();
    }

    std::optional<TMariaDbServer> server_;
    TStandaloneHostSession session_;
    std::unique_ptr<THostDataBase> db_;
    std::vector<std::string> created_;
    std::string otherDb_;
};

TEST_F(MariaDbKind, LoginIsTheRunnerSettingsMySQLLogin) {
    // The settings' defaults are "vantor" and the example password; this server has
    // no such user, so a session without its own settings is refused.
    TStandaloneHostSession defaults;
    defaults.SetMySQLLogin(TRunnerSettings{}.mySQLUser, TRunnerSettings{}.mySQLPassword);
    EXPECT_EQ(defaults.MySQLUser(), "vantor");
    EXPECT_EQ(defaults.MySQLPassword(), TRunnerSettings{}.mySQLPassword);
    auto refused = Host(defaults);
    try {
        refused->Login("someone", "given-password");
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("Unable to connect to MySQL Host data : \r\n", 0), 0u) << msg;
        EXPECT_NE(msg.find("vantor"), std::string::npos) << msg;
        EXPECT_EQ(msg.find(TRunnerSettings{}.mySQLPassword), std::string::npos) << msg;
    }
    EXPECT_FALSE(refused->Connected());

    // Connected() makes the connection on first use, with the same settings.
    auto lazy = Host(session_);
    EXPECT_TRUE(lazy->Connected());
    EXPECT_EQ(lazy->SelectValue("select current_user()").AsString().rfind(server_->user + "@", 0), 0u);
    EXPECT_EQ(lazy->SelectValue("select database()").AsString(), server_->database);
    EXPECT_EQ(lazy->ConnectionString(), "Connection string not supported by this interface");

    // A server address with a port that is none.
    auto bad = Host(session_);
    bad->SetServer("127.0.0.1:http");
    EXPECT_THROW(bad->Login("", ""), EStratumError);
}

TEST_F(MariaDbKind, SqlServerStyleTypeGetsBritishNamesNotAnInvalidStatement) {
    auto db = Host(session_, 5);
    EXPECT_TRUE(db->Login("", ""));
    EXPECT_EQ(db->SelectValue("select @@lc_time_names").AsString(), "en_GB");
    EXPECT_EQ(db_->SelectValue("select @@lc_time_names").AsString(), "en_US");
}

TEST_F(MariaDbKind, TableNamesIgnoreCaseWithinTheConnectedDatabaseOnly) {
    const std::string t = Table("VkPop_Case");
    EXPECT_TRUE(db_->CreateTable(t, "ID INTEGER, SEEN datetime"));  // no quotes, the GRANT refused
    EXPECT_TRUE(db_->TableExists(t));
    EXPECT_TRUE(db_->TableExists(AnsiUpperCase(t)));
    EXPECT_TRUE(db_->TableExists(AnsiLowerCase(t)));
    EXPECT_FALSE(db_->TableExists(t + "X"));
    // The same name in another database of the server is not this database's.
    otherDb_ = server_->database + "_other" + std::to_string(::getpid());
    db_->Connection()->ExecuteDirect("create database " + otherDb_);
    const std::string elsewhere = UniqueName("ELSEWHERE");
    db_->Connection()->ExecuteDirect("create table " + otherDb_ + "." + elsewhere + " (A integer)");
    EXPECT_FALSE(db_->TableExists(elsewhere));
    // A name that would break a literal is only a name.
    EXPECT_FALSE(db_->TableExists("x' or '1'='1"));
}

TEST_F(MariaDbKind, DateTimeColumnsOfTheDefaultTypeKeepTheTimeOfDay) {
    // Type 1 is the default of every host database; its " datetime" -> " date"
    // is Firebird's spelling and would drop the time of day on MariaDB.
    auto db = Host(session_, 1);
    db->Login("", "");
    const TDateTime moment = EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 9, 0);
    for (bool temp : {false, true}) {
        SCOPED_TRACE(temp);
        const std::string t = Table(temp ? "DTTEMP" : "DTTABLE");
        EXPECT_TRUE(temp ? db->CreateTempTable(t, "ID INTEGER, SEEN datetime")
                         : db->CreateTable(t, "ID INTEGER, SEEN datetime"));
        auto ins = db->NewQuery();
        ins->SetParamSQL({"insert into " + t + " values (:Param0, :Param1)"});
        ins->Params().SetParamValue(0, TDbValue::Int(1));
        ins->Params().SetParamValue(1, TDbValue::DateTime(moment));
        ins->ExecSQL();
        EXPECT_EQ(db->SelectValue("select SEEN from " + t).AsDateTime(), moment);
    }
}

TEST_F(MariaDbKind, DropTableNeverRaises) {
    const std::string t = Table("DROPME");
    EXPECT_TRUE(db_->CreateTempTable(t, "ID INTEGER"));
    EXPECT_TRUE(db_->DropTable(t));
    EXPECT_TRUE(db_->DropTable(t));  // 1051: missing counts as dropped
    // A view answers 1965 (with SQLSTATE 42S02) and is still there: not dropped.
    const std::string base = Table("VIEWBASE");
    const std::string v = Table("AVIEW");
    db_->ExecSQL("create table " + base + " (A integer)");
    db_->ExecSQL("create view " + v + " as select A from " + base);
    EXPECT_FALSE(db_->DropTable(v));
    EXPECT_TRUE(db_->TableExists(v));
    db_->ExecSQL("drop view " + v);
    // Not connected: false, no exception.
    THostDataBase closed(&session_);
    closed.SetDBInterface(4);
    EXPECT_FALSE(closed.DropTable("X"));
}

}  // namespace
}  // namespace stratum
