// Temporary tables on every engine of the table of cases as the HOST database,
// registered in a SQLite suite database; and the quoted registry of a PostgreSQL
// suite database. What the tables did is read back independently: the host's
// own connection for the tables, the suite's connection for the registry rows.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "dataaccess/MariaDbDriver.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "dataaccess/TempTables.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

constexpr const char* kGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
constexpr const char* kStorage = "999TESTHOST";

// The process's log, in a folder of its own, so that what the clean-up logs can
// be read back. Another test of the process may have opened it first: its path
// is then the one to read, in a folder that test may have removed since (made
// again here, and removed when the process ends).
std::string ErrorLogText() {
    static TTempDir logDir;
    if (!VantorLog().Initialised())
        VantorLog().Init("test", logDir.File("Errorlog.log"), "", "", logDir.File("Audit.log"), false, "", 0, 0,
                         true);
    if (VantorLog().Level() < lsWarning) VantorLog().SetLevel(lsWarning);
    const std::filesystem::path path = VantorLog().ErrorLogPath();
    struct TRemadeFolder {
        std::filesystem::path folder;
        ~TRemadeFolder() {
            std::error_code ec;
            if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        }
    };
    static TRemadeFolder remade;
    if (!path.empty() && !std::filesystem::exists(path.parent_path()) && remade.folder.empty()) {
        std::filesystem::create_directories(path.parent_path());
        remade.folder = path.parent_path();
        // The log writes only to a file that is there.
        std::ofstream(path, std::ios::app).flush();
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A registry row as the suite database holds it.
struct TRegistryRow {
    std::string tableName, guid, host;
    TDateTime created = 0;
};

// A database of its own on a shared server: the clean-up lists every VKTT table
// of the database it is given, and must not meet other test processes' tables.
class TScratchServerDatabase {
public:
    // Empty name (and skipReason set) when the engine's server is not there.
    void Make(TEngine engine) {
        name_ = std::to_string(::getpid());
        if (engine == TEngine::PostgreSQL) {
            pg_ = TPgServer::FromEnvironment();
            if (!pg_) return fail(kPgSkipReason);
            name_ = "stratum_tt_" + name_;
            admin_ = OpenOdbcConnection(pg_->OdbcString());
            admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            admin_->ExecuteDirect("CREATE DATABASE " + name_);
        } else if (engine == TEngine::MariaDB) {
            md_ = TMariaDbServer::FromEnvironment();
            if (!md_) return fail(kMariaDbHostSkipReason);
            name_ = md_->database + "_tt" + name_;
            TMariaDbConnectOptions o;
            o.host = md_->host;
            o.port = static_cast<unsigned>(std::stoul(md_->port));
            o.user = md_->user;
            o.password = md_->password;
            o.database = md_->database;
            admin_ = OpenMariaDbConnection(o);
            admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + name_);
            admin_->ExecuteDirect("CREATE DATABASE " + name_);
        } else {
            name_.clear();
        }
    }
    ~TScratchServerDatabase() {
        if (!admin_ || name_.empty()) return;
        try {
            admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + name_ + (pg_ ? " WITH (FORCE)" : ""));
        } catch (const std::exception&) {
        }
    }
    const std::string& Name() const { return name_; }
    const std::optional<TPgServer>& Pg() const { return pg_; }
    std::string skipReason;

private:
    void fail(const char* reason) {
        skipReason = reason;
        name_.clear();
    }
    std::optional<TPgServer> pg_;
    std::optional<TMariaDbServer> md_;
    std::unique_ptr<IDbConnection> admin_;
    std::string name_;
};

class TempTables : public ::testing::TestWithParam<TEngine> {
protected:
    void SetUp() override {
        suite_ = hosts_.Make(TEngine::SQLite, "suite.db");
        CreateSuiteDatabase(*suite_);
        scratch_.Make(GetParam());
        if ((IsPg() || IsMariaDb()) && scratch_.Name().empty()) GTEST_SKIP() << scratch_.skipReason;
        host_ = &hostList_.AddNew();
        if (!hosts_.Configure(*host_, GetParam(), "host.db")) GTEST_SKIP() << hosts_.skipReason;
        if (IsPg()) host_->SetConnectionString(scratch_.Pg()->AdoString(scratch_.Name()));
        if (IsMariaDb()) host_->SetMYSQLDatabaseName(scratch_.Name());
        // The SQLite ODBC driver stands in for a file-table source of type 6, whose
        // "VKTT<n>.DBF" SQLite reads as schema.table: its tables go to a folder.
        if (GetParam() == TEngine::SQLiteODBC) host_->SetTempFilesDir(hosts_.dir.Path() + "/");
        host_->SetStorageName(kStorage);
        // The registry is the SQLite suite's, whatever the host.
        hosts_.session.SetSuiteDatabaseType(0);
        host_->Login("", "");

        services_.suiteDatabase = suite_.get();
        services_.hostDatabases = &hostList_;
        // Numbers as the suite hands them out: one after the other, unique to
        // this process (test processes share the servers).
        services_.newTempTableName = [this] { return "VKTT" + std::to_string(::getpid() * 100 + ++numbers_); };
        services_.showError = [this](const std::string& m, int n) { errors_.push_back({m, n}); };
    }

    bool IsPg() const { return GetParam() == TEngine::PostgreSQL; }
    bool IsMariaDb() const { return GetParam() == TEngine::MariaDB; }
    bool IsSqlite() const { return GetParam() == TEngine::SQLite; }
    THostDataBase& Host() { return *host_; }
    IDbConnection& HostConn() { return *host_->Connection(); }

    std::unique_ptr<TTempTable> Declare(const std::string& logical = "TT",
                                        const std::string& columns = "ID INTEGER, NAME VARCHAR(20)") {
        return TTempTable::Create(logical, host_, kGuid, columns, services_);
    }

    // Whether the host can read from the table (its own connection, no routine of ours).
    bool HostHas(const std::string& name) {
        try {
            FirstValue(HostConn(), "select count(*) from " + name);
            if (HostConn().InTransaction()) HostConn().Commit();
            return true;
        } catch (const std::exception&) {
            if (HostConn().InTransaction()) HostConn().Rollback();
            return false;
        }
    }
    long long HostCount(const std::string& name) { return FirstValue(HostConn(), "select count(*) from " + name).AsInt64(); }
    // A table made behind the back of the temporary-table code (another session).
    void HostCreate(const std::string& name) { Host().ExecSQL("CREATE TABLE " + name + " (ID INTEGER)"); }

    std::vector<TRegistryRow> Registry() {
        std::vector<TRegistryRow> rows;
        auto st = suite_->Connection()->Prepare(
            "select TABLENAME, GUID, HOSTDATABASE, CREATEDATE from VKSQLTEMPTABLES order by TABLENAME");
        std::vector<TDbValue> row;
        st->Execute();
        while (st->Fetch(row))
            rows.push_back({row[0].AsString(), row[1].AsString(), row[2].AsString(),
                            row[3].IsNull() ? 0 : row[3].AsDateTime()});
        st->CloseCursor();
        return rows;
    }
    std::set<std::string> RegisteredNames() {
        std::set<std::string> names;
        for (const auto& r : Registry()) names.insert(r.tableName);
        return names;
    }
    void Register(const std::string& name, TDateTime created, const std::string& storage = kStorage) {
        suite_->ExecSQL("insert into VKSQLTEMPTABLES values ('" + ReplaceAll(name, "'", "''") + "'," + SQLLiteral(kGuid) + "," +
                        DateLiteral(suite_->DateFormat(), created) + "," + SQLLiteral(storage) + ")");
    }
    // The name a table declared now would get (the declaration itself creates nothing).
    std::string NextGeneratedName() { return Declare("X")->PhysicalName(); }

    THostFactory hosts_;
    TScratchServerDatabase scratch_;
    std::unique_ptr<THostDataBase> suite_;
    THostDatabaseList hostList_{&hosts_.session};
    THostDataBase* host_ = nullptr;
    TTempTableServices services_;
    int numbers_ = 0;
    std::vector<std::pair<std::string, int>> errors_;
};

TEST_P(TempTables, CreateRegisterUseDropUnregister) {
    auto tt = Declare();
    const std::string n = std::to_string(::getpid() * 100 + 1);
    // The physical name by the host's type: 0 the logical name, 6 a ".DBF" name in
    // the TempFilesDir, others the generated name without a catalogue prefix.
    const std::string expected = IsSqlite() ? "TT"
                                 : GetParam() == TEngine::SQLiteODBC
                                     ? "\"" + hosts_.dir.Path() + "/VKTT" + n + ".DBF\""
                                     : "VKTT" + n;
    EXPECT_EQ(tt->PhysicalName(), expected);
    EXPECT_EQ(tt->QualifiedName(), expected);
    EXPECT_EQ(tt->LogicalName(), "TT");
    EXPECT_EQ(tt->QualifiedColumns(), (std::vector<std::string>{"TT.ID ", "TT.NAME "}));
    EXPECT_FALSE(tt->Created());
    EXPECT_TRUE(Registry().empty());

    tt->CreateTable();
    EXPECT_TRUE(tt->Created());
    const auto rows = Registry();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tableName, expected);
    EXPECT_EQ(rows[0].guid, kGuid);
    EXPECT_EQ(rows[0].host, kStorage);
    EXPECT_EQ(rows[0].created, Today());

    Host().ExecSQL("insert into " + tt->QualifiedName() + " (ID, NAME) values (7, 'seven')");
    Host().ExecSQL("insert into " + tt->QualifiedName() + " (ID, NAME) values (8, 'eight')");
    EXPECT_EQ(HostCount(tt->QualifiedName()), 2);
    EXPECT_EQ(FirstValue(HostConn(), "select NAME from " + tt->QualifiedName() + " where ID = 8").AsString(), "eight");

    EXPECT_TRUE(tt->Drop());
    EXPECT_FALSE(tt->Created());
    EXPECT_FALSE(HostHas(expected));
    EXPECT_TRUE(Registry().empty());
    EXPECT_FALSE(tt->Drop());  // nothing left to drop
    EXPECT_TRUE(errors_.empty());
}

TEST_P(TempTables, GoneBeforeDropOrFreeStillUnregisters) {
    // Dropped by someone else first: the drop still counts, the row still goes.
    auto tt = Declare();
    tt->CreateTable();
    HostConn().ExecuteDirect("drop table " + tt->QualifiedName());
    if (HostConn().InTransaction()) HostConn().Commit();
    EXPECT_TRUE(tt->Drop());
    EXPECT_TRUE(Registry().empty());

    // Freeing a created table drops it and its row.
    std::string name;
    {
        auto other = Declare("TT2");
        other->CreateTable();
        name = other->QualifiedName();
        EXPECT_TRUE(HostHas(name));
        EXPECT_EQ(Registry().size(), 1u);
    }
    EXPECT_FALSE(HostHas(name));
    EXPECT_TRUE(Registry().empty());
}

TEST_P(TempTables, IndexTextsNameEachIndexOnce) {
    auto tt = Declare();
    tt->CreateTable();
    const std::string n = std::to_string(::getpid() * 100 + 1);
    const std::string table = tt->QualifiedName();
    // Type 0 keeps the logical name, which has no VKTT to become AX.
    const std::string ax = IsSqlite() ? "TT" : "AX" + n;
    const std::string first = tt->AddIndex("id");
    EXPECT_EQ(first, "CREATE INDEX " + ax + "_0 ON " + table + "( ID)");
    EXPECT_EQ(tt->AddIndex("Id"), "CREATED INDEX " + ax + "_0 ON " + table + "( ID)");
    EXPECT_EQ(tt->AddIndex("name"), "CREATE INDEX " + ax + "_1 ON " + table + "( NAME)");
    EXPECT_EQ(tt->Indexes(), (std::vector<std::string>{"id", "name"}));
    // The text is one the host runs.
    Host().ExecSQL(first);
    Host().ExecSQL("insert into " + table + " (ID) values (1)");
    EXPECT_EQ(HostCount(table), 1);
    EXPECT_TRUE(tt->Drop());
    EXPECT_TRUE(tt->Indexes().empty());
}

TEST_P(TempTables, CleanUpDropsWhatWasLeftBehindAndNothingElse) {
    const TDateTime today = Today();
    // A live table of this session, registered today.
    auto live = Declare("LIVE");
    live->CreateTable();
    // Left by a crashed session: a table of the generated shape that never got
    // registered, one registered three days ago, one registered yesterday.
    std::string orphan, stale, yesterday;
    if (IsSqlite()) {
        // Type 0 names are the query's own names; its tables are the
        // connection's temporary ones.
        orphan = "VKTT" + std::to_string(::getpid() * 100 + 90);
        stale = "OLDTT";
        yesterday = "YESTERDAYTT";
        HostConn().ExecuteDirect("CREATE TEMP TABLE " + stale + " (ID INTEGER)");
        HostConn().ExecuteDirect("CREATE TEMP TABLE " + yesterday + " (ID INTEGER)");
    } else {
        orphan = "VKTT" + std::to_string(::getpid() * 100 + 90);
        stale = NextGeneratedName();
        yesterday = NextGeneratedName();
        HostCreate(stale);
        HostCreate(yesterday);
    }
    HostCreate(orphan);
    Register(stale, today - 3);
    Register(yesterday, today - 1);
    // Registered names of another shape, stale: left alone (and logged). The
    // table a name like that reaches is a real one of the host.
    const std::string keep = "KEEP" + std::to_string(::getpid());
    HostCreate(keep);
    const std::string otherShape = IsSqlite() ? "main." + keep : keep;
    Register(otherShape, today - 3);
    const std::string injection = "VKTT1; DROP TABLE " + keep;
    Register(injection, today - 3);
    // A stale row of a host database this session does not have.
    const std::string elsewhere = NextGeneratedName();
    if (!IsSqlite()) HostCreate(elsewhere);
    Register(elsewhere, today - 3, "999ELSEWHERE");
    // On type 0 a registered stale name that only a host table carries: the
    // clean-up drops the temporary table of that name, never the host's own.
    const std::string hostTable = "HOSTTABLE" + std::to_string(::getpid());
    if (IsSqlite()) {
        HostCreate(hostTable);
        Register(hostTable, today - 3);
    }
    const std::string logBefore = ErrorLogText();

    CleanTempTables(services_);

    const auto registered = RegisteredNames();
    EXPECT_TRUE(HostHas(live->QualifiedName()));
    EXPECT_TRUE(registered.count(live->RegistryName()));
    EXPECT_TRUE(HostHas(yesterday));
    EXPECT_TRUE(registered.count(yesterday));
    EXPECT_FALSE(HostHas(stale));
    EXPECT_FALSE(registered.count(stale));
    // The SQLite kind lists nothing: its temporary tables go with their session.
    EXPECT_EQ(HostHas(orphan), IsSqlite());
    EXPECT_TRUE(HostHas(keep));
    EXPECT_TRUE(registered.count(otherShape));
    EXPECT_TRUE(registered.count(injection));
    if (!IsSqlite()) {
        EXPECT_TRUE(HostHas(elsewhere));
    }
    EXPECT_TRUE(registered.count(elsewhere));
    if (IsSqlite()) {
        EXPECT_TRUE(HostHas(hostTable));
        EXPECT_FALSE(registered.count(hostTable));  // its temporary table was gone
    }
    const std::string logged = ErrorLogText().substr(logBefore.size());
    EXPECT_NE(logged.find(otherShape + " on " + kStorage), std::string::npos) << logged;
    EXPECT_NE(logged.find(injection + " on " + kStorage), std::string::npos) << logged;
    ASSERT_FALSE(errors_.empty());
    for (const auto& [message, number] : errors_) {
        EXPECT_EQ(message, "Unable to find temporary table host database");
        EXPECT_EQ(number, 37);
    }

    EXPECT_TRUE(live->Drop());
    if (!IsSqlite()) Host().DropTable(elsewhere);
    Host().DropTable(yesterday);
    Host().DropTable(keep);
    if (IsSqlite()) Host().DropTable(hostTable);
    if (IsSqlite()) Host().DropTable(orphan);
}

TEST_P(TempTables, FailuresCarryTheTableName) {
    // No suite database: the table is made, its registration fails, and it stays
    // created so that dropping it still removes it.
    TTempTableServices noSuite = services_;
    noSuite.suiteDatabase = nullptr;
    auto tt = TTempTable::Create("TT", host_, kGuid, "ID INTEGER", noSuite);
    try {
        tt->CreateTable();
        FAIL() << "registration without a suite database succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error creating temporary table TT\r\nThe suite database is not available");
    }
    EXPECT_TRUE(tt->Created());
    EXPECT_TRUE(HostHas(tt->QualifiedName()));
    try {
        tt->Drop();
        FAIL() << "unregistering without a suite database succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error dropping temporary table TT\r\nThe suite database is not available");
    }
    EXPECT_FALSE(HostHas(tt->QualifiedName()));

    // A column text the host refuses.
    auto bad = Declare("BADTT", "ID NOSUCHTYPE (((");
    try {
        bad->CreateTable();
        FAIL() << "a bad column text was accepted";
    } catch (const std::exception& e) {
        EXPECT_TRUE(StartsWithAsciiText(e.what(), "Error creating temporary table BADTT\r\n")) << e.what();
    }
    EXPECT_FALSE(bad->Created());
    EXPECT_TRUE(Registry().empty());

    // The suite's numbers run out.
    TTempTableServices noNumbers = services_;
    noNumbers.newTempTableName = [] () -> std::string {
        throw EStratumError("GET_TTNO procedure failed to return a new table id");
    };
    if (!IsSqlite()) {
        try {
            TTempTable::Create("TT", host_, kGuid, "ID INTEGER", noNumbers);
            FAIL() << "a table was named without a number";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "GET_TTNO procedure failed to return a new table id");
        }
    }
}

STRATUM_ALL_ENGINES(TempTables);

// ---------------------------------------------------------------------------
// Names, without a database.

struct TShapeCase {
    int type;
    std::string tempFilesDir;
    std::string name;
    bool generated;
};

TEST(TempTableNames, OnlyGeneratedShapesAreDroppedFromTheRegistry) {
    const std::vector<TShapeCase> cases = {
        {0, "", "TT", true},
        {0, "", "\"TT\"", true},
        {0, "", "main.TT", false},
        {0, "", "TT; DROP TABLE X", false},
        {0, "", "\"TT\" x", false},
        {1, "", "VKTT12", true},
        {1, "", "vktt12", true},
        {1, "", " VKTT12 ", true},
        {1, "", "VKTT", false},
        {1, "", "VKTT12X", false},
        {1, "", "VKTT1; DROP TABLE X", false},
        {1, "", "PATIENTS", false},
        {1, "/tmp/tt/", "\"/tmp/tt/VKTT5\"", true},
        {1, "/tmp/tt/", "\"/etc/VKTT5\"", false},
        {1, "", "\"/tmp/tt/VKTT5\"", false},
        {6, "", "VKTT5.DBF", true},
        {6, "", "VKTT5", false},
        {6, "C:\\Temp\\", "\"C:\\Temp\\VKTT5.DBF\"", true},
        {6, "C:\\Temp\\", "\"C:\\Temp\\VKTT5.DBF\"; X", false},
        {7, "", "VKTT9", true},
        {7, "", "suite.VKTT9", true},  // rows of older sessions
        {7, "", "a.b.VKTT9", false},
        {7, "", "x;y.VKTT9", false},
        {2, "", "VKTT3", true},
        {2, "", "[db]..VKTT3", false},
    };
    for (const auto& c : cases) {
        THostDataBase db;
        db.SetDBInterface(2);
        db.SetIntDBType(c.type);
        db.SetConnectionString("Provider=P;Initial Catalog=suite;User ID=u");
        db.SetTempFilesDir(c.tempFilesDir);
        EXPECT_EQ(IsGeneratedTempTableName(c.name, db), c.generated) << c.type << " " << c.name;
    }
}

TEST(TempTableNames, BareNamesForComparing) {
    const std::pair<const char*, const char*> cases[] = {
        {"stratum_test.public.vktt5", "vktt5"}, {"VKTT5", "VKTT5"},         {"\"/tmp/x/VKTT5.DBF\"", "VKTT5"},
        {"VKTT5.DBF", "VKTT5"},                 {"[db]..VKTT5", "VKTT5"},   {"\"C:\\Temp\\VKTT5\"", "VKTT5"},
        {" VKTT5  ", "VKTT5"},
    };
    for (const auto& [name, bare] : cases) EXPECT_EQ(BareTempTableName(name), bare) << name;
}

TEST(TempTableNames, PhysicalAndIndexNamesByType) {
    struct TCase {
        int kind, type;
        std::string dir;
        std::string physical, qualified, index;
    };
    const std::vector<TCase> cases = {
        {1, 1, "", "VKTT5", "VKTT5", "AX5_0"},
        {2, 2, "", "VKTT5", "[emis]..VKTT5", "AX5_0"},
        {2, 7, "", "VKTT5", "VKTT5", "AX5_0"},
        {2, 6, "", "VKTT5.DBF", "VKTT5.DBF", "AX5.DBF_0"},
        {1, 1, "C:\\Temp\\", "\"C:\\Temp\\VKTT5\"", "\"C:\\Temp\\VKTT5\"", "AX5_0"},
        {2, 6, "/tmp/x/", "\"/tmp/x/VKTT5.DBF\"", "\"/tmp/x/VKTT5.DBF\"", "AX5_0"},
        {0, 0, "", "TT", "TT", "TT_0"},
    };
    for (const auto& c : cases) {
        THostDataBase db;
        db.SetDBInterface(c.kind);
        db.SetIntDBType(c.type);
        db.SetConnectionString("Provider=P;Initial Catalog=emis;User ID=u");
        db.SetTempFilesDir(c.dir);
        TTempTableServices services;
        services.newTempTableName = [] { return std::string("VKTT5"); };
        TTempTable tt("TT", &db, kGuid, "id integer, Birth Date,x", services);
        EXPECT_EQ(tt.PhysicalName(), c.physical) << c.type << c.dir;
        EXPECT_EQ(tt.QualifiedName(), c.qualified) << c.type << c.dir;
        EXPECT_EQ(tt.IndexName(0), c.index) << c.type << c.dir;
        // A line without a blank gives its logical name and a full stop alone.
        EXPECT_EQ(tt.QualifiedColumns(), (std::vector<std::string>{"TT.ID ", "TT.BIRTH ", "TT."}));
        tt.SetColumns("A INTEGER");
        EXPECT_EQ(tt.QualifiedColumns(), (std::vector<std::string>{"TT.A "}));
    }
}

TEST(TempTableList, FindsRemovesAndNamesByLogicalName) {
    THostDataBase db;
    db.SetDBInterface(1);
    db.SetIntDBType(1);
    int n = 0;
    TTempTableServices services;
    services.newTempTableName = [&] { return "VKTT" + std::to_string(++n); };
    TTempTableList list;
    const int tag = 0;
    list.Add(TTempTable::Create("Alpha", &db, kGuid, "ID INTEGER", services)).SetDeclaredBy(&tag);
    list.Add(TTempTable::Create("BETA", &db, kGuid, "ID INTEGER", services));
    list.Add(TTempTable::Create("Alpha", &db, kGuid, "ID INTEGER", services));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FindByLogical("alpha"), &list.Items(0));  // the first, ignoring case
    EXPECT_EQ(list.FindByPhysical("vktt2"), &list.Items(1));
    EXPECT_EQ(list.FindByLogical("GAMMA"), nullptr);
    EXPECT_EQ(list.PhysicalName("beta"), "VKTT2");
    EXPECT_EQ(list.QualifiedName("beta"), "VKTT2");
    EXPECT_EQ(list.PhysicalName("GAMMA"), "GAMMA");
    EXPECT_EQ(list.QualifiedName("GAMMA"), "GAMMA");
    EXPECT_EQ(list.Items(0).DeclaredBy(), &tag);
    // Remove is case-sensitive and takes the last match.
    EXPECT_EQ(list.Remove("alpha"), nullptr);
    auto removed = list.Remove("Alpha");
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->PhysicalName(), "VKTT3");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Items(2), EStratumError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TempTableList, ARegistryThatCannotBeReadDropsNothing) {
    // The suite database has no registry table: every listed VKTT table would
    // look unregistered, so none is dropped and the failure is shown.
    THostFactory hosts;
    auto suite = hosts.Make(TEngine::SQLite, "suite.db");  // no suite tables
    THostDatabaseList list(&hosts.session);
    THostDataBase& host = list.AddNew();
    hosts.Configure(host, TEngine::Firebird, "host");
    host.SetStorageName(kStorage);
    host.Login("", "");
    host.ExecSQL("CREATE TABLE VKTT77 (ID INTEGER)");
    std::vector<std::pair<std::string, int>> errors;
    TTempTableServices services;
    services.suiteDatabase = suite.get();
    services.hostDatabases = &list;
    services.showError = [&](const std::string& m, int n) { errors.push_back({m, n}); };
    TTempTableList loader(services);
    EXPECT_FALSE(loader.LoadAll());
    loader.DropOrphans();
    CleanTempTables(services);
    EXPECT_TRUE(host.TableExists("VKTT77"));
    ASSERT_FALSE(errors.empty());
    for (const auto& [m, n] : errors) {
        EXPECT_NE(m.find("VKSQLTEMPTABLES"), std::string::npos) << m;
        EXPECT_EQ(n, 37);
    }
}

// ---------------------------------------------------------------------------
// A PostgreSQL suite database (type 7): the registry in stratum."VKSQLTEMPTABLES",
// the host in the same database.

class TempTablesPgSuite : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.Make(TEngine::PostgreSQL);
        if (scratch_.Name().empty()) GTEST_SKIP() << scratch_.skipReason;
        for (THostDataBase* db : {&suite_, &hostList_.AddNew()}) {
            db->SetSession(&session_);
            db->SetDBInterface(2);
            db->SetIntDBType(7);
            db->SetDateFormat(4);
            db->SetConnectionString(scratch_.Pg()->AdoString(scratch_.Name()));
            db->SetStorageName("999TPPSYSTMONE");
            db->Login("", "");
        }
        session_.SetSuiteDatabaseType(7);
        CreateSuiteDatabase(suite_);
        host_ = &hostList_.Items(0);
        services_.suiteDatabase = &suite_;
        services_.hostDatabases = &hostList_;
        services_.newTempTableName = [this] { return "VKTT" + std::to_string(++numbers_); };
        services_.showError = [this](const std::string& m, int n) { errors_.push_back({m, n}); };
    }
    std::set<std::string> Registered() {
        std::set<std::string> names;
        auto st = suite_.Connection()->Prepare("select \"TABLENAME\" from stratum.\"VKSQLTEMPTABLES\"");
        std::vector<TDbValue> row;
        st->Execute();
        while (st->Fetch(row)) names.insert(row[0].AsString());
        st->CloseCursor();
        return names;
    }
    bool Has(const std::string& table) {
        return FirstValue(*suite_.Connection(),
                          "select count(*) from information_schema.tables where table_name = " +
                              SQLLiteral(AnsiLowerCase(table)))
                   .AsInt64() > 0;
    }

    TScratchServerDatabase scratch_;
    TStandaloneHostSession session_;
    THostDataBase suite_{&session_};
    THostDatabaseList hostList_{&session_};
    THostDataBase* host_ = nullptr;
    TTempTableServices services_;
    int numbers_ = 0;
    std::vector<std::pair<std::string, int>> errors_;
};

TEST_F(TempTablesPgSuite, QuotedRegistryRoundTripAndCleanUp) {
    auto tt = TTempTable::Create("TT", host_, kGuid, "ID INTEGER", services_);
    EXPECT_EQ(tt->QualifiedName(), "VKTT1");  // no database name before it
    tt->CreateTable();
    EXPECT_TRUE(Has("VKTT1"));
    EXPECT_EQ(Registered(), (std::set<std::string>{"VKTT1"}));
    host_->ExecSQL("insert into " + tt->QualifiedName() + " (ID) values (1)");

    TTempTableList loader(services_);
    ASSERT_TRUE(loader.LoadAll());
    ASSERT_EQ(loader.Count(), 1);
    EXPECT_EQ(loader.Items(0).PhysicalName(), "VKTT1");
    EXPECT_EQ(loader.Items(0).GUID(), kGuid);
    EXPECT_EQ(loader.Items(0).HostDatabase(), host_);
    loader.Clear();  // a loaded entry is never dropped by being let go
    EXPECT_TRUE(Has("VKTT1"));

    // Left behind: one unregistered, one registered long ago with an older
    // session's "database." prefix.
    host_->ExecSQL("CREATE TABLE VKTT50 (ID INTEGER)");
    host_->ExecSQL("CREATE TABLE VKTT51 (ID INTEGER)");
    suite_.ExecSQL("insert into stratum.\"VKSQLTEMPTABLES\" values ('" + scratch_.Name() + ".VKTT51', " +
                   SQLLiteral(kGuid) + ", " + DateLiteral(4, Today() - 5) + ", '999TPPSYSTMONE')");
    CleanTempTables(services_);
    EXPECT_TRUE(Has("VKTT1"));  // live and registered
    EXPECT_FALSE(Has("VKTT50"));
    // The old row's name no longer reaches a table (no schema has the database's
    // name): its row goes, and the table - now unregistered - with the orphans.
    EXPECT_FALSE(Has("VKTT51"));
    EXPECT_EQ(Registered(), (std::set<std::string>{"VKTT1"}));

    EXPECT_TRUE(tt->Drop());
    EXPECT_FALSE(Has("VKTT1"));
    EXPECT_TRUE(Registered().empty());
    EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace stratum
