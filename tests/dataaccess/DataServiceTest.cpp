// The data service binding (interface kind 3) against the project's reference
// data service library, which serves the test PostgreSQL server; the loading
// rules against copies of the built libraries in folders of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "dataaccess/DataServiceLibrary.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/QueryFuncList.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

namespace fs = std::filesystem;

// A URL that reaches no server at all.
constexpr const char* kDeadUrl = "postgresql://nobody@127.0.0.1:1/none?connect_timeout=2";

// A private copy of a built library: each copy is its own module with its own
// state, so the cases never disturb the process-wide binding.
std::string CopyLibrary(const char* built, const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    const std::string target = folder + "/" + name;
    fs::copy_file(built, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

std::string Message(const std::function<void()>& call) {
    try {
        call();
    } catch (const EStratumError& e) {
        return e.what();
    }
    return "(no failure)";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- loading -------------------------------------------------------------------

TEST(DataServiceLoad, LoadRulesAndMessages) {
    TTempDir dir;
    // The configured copy is named service.so while the default folder's copy carries
    // kDataServiceLibraryFile, so LoadedPath shows which of the two attempts produced the loaded
    // module.
    const std::string good = CopyLibrary(STRATUM_QVNSERVICE_PG, dir.File("configured"), "service.so");
    const std::string defaultFolder = dir.File("default");
    CopyLibrary(STRATUM_QVNSERVICE_PG, defaultFolder, kDataServiceLibraryFile);
    // Built from STRATUM_QVNSERVICE_NOCONNECT, this copy loads but lacks the entry point the
    // loader asks for, which the "library without Connect" case expects to see named in the
    // message.
    const std::string noConnect = CopyLibrary(STRATUM_QVNSERVICE_NOCONNECT, dir.File("broken"), "broken.so");
    const std::string shared = CopyLibrary(STRATUM_QVNSERVICE_PG, dir.File("shared"), "service.so");
    ::chmod(shared.c_str(), 0666);
    // Never created, so as a default folder it offers nothing to load and a failed configured path
    // has nowhere to fall back to.
    const std::string missingFolder = dir.File("nowhere");

    // An empty messageStart means the case must raise nothing at all, and an empty loadedFrom
    // means the library must end up unloaded.
    struct TCase {
        const char* name;
        std::string configured, defaultFolder;
        std::string loadedFrom;  // empty: the load fails
        std::string messageStart;
        std::string messageHas;
    };
    // Trace of the second case: missing.so does not exist, so the loader tries the default folder
    // and loads defaultFolder/kDataServiceLibraryFile without raising. In the "without Connect"
    // case the module stays loaded from noConnect even though the call raises.
    const TCase cases[] = {
        {"configured path", good, missingFolder, good, "", ""},
        {"default folder on the second attempt", dir.File("missing.so"), defaultFolder,
         defaultFolder + "/" + kDataServiceLibraryFile, "", ""},
        {"no configured path, default folder", "", defaultFolder, defaultFolder + "/" + kDataServiceLibraryFile,
         "", ""},
        {"found nowhere", dir.File("missing.so"), missingFolder, "",
         "QVNServiceIF.dll library can not be loaded or not found. ", kDataServiceLibraryFile},
        {"library without Connect", noConnect, missingFolder, noConnect,
         "Error loading QVN Data Service\r\nQVNServiceIF.dll QVNIF function not found. ", "Connect"},
        {"file others can write", shared, missingFolder, "",
         "QVNServiceIF.dll library can not be loaded or not found. ", "can be written by other users"},
        {"relative path", "service.so", missingFolder, "",
         "QVNServiceIF.dll library can not be loaded or not found. ", "not an absolute path"},
    };
    // Each case builds its own TDataServiceLibrary rather than using Instance(), so no load or
    // configuration carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDataServiceLibrary lib;
        lib.Configure(c.configured, c.defaultFolder);
        // Nothing listens at kDeadUrl, so even a successful load cannot connect; the success cases
        // still expect "(no failure)" because a failed Connect is reported through the return
        // value, not by throwing.
        const std::string message = Message([&] { lib.LoadAndConnect(kDeadUrl); });
        if (c.messageStart.empty()) {
            EXPECT_EQ(message, "(no failure)");
        } else {
            // rfind with position 0 matches only at the start, so this checks that the message
            // begins with messageStart; messageHas may appear anywhere after it.
            EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
            EXPECT_NE(message.find(c.messageHas), std::string::npos) << message;
        }
        EXPECT_EQ(lib.Loaded(), !c.loadedFrom.empty());
        // On a failed load LoadedPath must be empty, not the path that was tried.
        EXPECT_EQ(lib.LoadedPath(), c.loadedFrom);
        EXPECT_FALSE(lib.Connected());  // nothing listens at the dead URL
    }
}

// Every data call needs a successful Connect; GetDataset says so in its own words.
TEST(DataServiceLoad, CallsBeforeConnectFail) {
    TTempDir dir;
    const std::string path = CopyLibrary(STRATUM_QVNSERVICE_PG, dir.File("lib"), "service.so");
    TDataSet ds;
    std::string text;
    // ds and text are captured by reference because GetDatasetEx and ExternalDataStatus write
    // their results into them; each call's arguments are otherwise arbitrary, since none must
    // reach a server.
    const std::vector<std::pair<const char*, std::function<void(TDataServiceLibrary&)>>> calls = {
        {"GetDatasetEx", [&](TDataServiceLibrary& l) { l.GetDatasetEx("d", "select 1", "k", 1, 7, {}, ds); }},
        {"ExecSQL", [](TDataServiceLibrary& l) { l.ExecSQL("d", "select 1"); }},
        {"ExecSQLEx", [](TDataServiceLibrary& l) { l.ExecSQLEx("d", "select 1", "INSERT INTO t ", "k", 1, 7, {}); }},
        {"TableExists", [](TDataServiceLibrary& l) { l.TableExists("d", "t"); }},
        {"MakeTable", [](TDataServiceLibrary& l) { l.MakeTable("d", "t", "a integer"); }},
        {"ReadTextBlob", [](TDataServiceLibrary& l) { l.ReadTextBlob("d", "t", "k", "1", "c"); }},
        {"WriteTextBlob", [](TDataServiceLibrary& l) { l.WriteTextBlob("d", "t", "k", "1", "c", "x"); }},
        {"GetIntegerFromSQL", [](TDataServiceLibrary& l) { l.GetIntegerFromSQL("d", "select 1"); }},
        {"GetValueFromSQL", [](TDataServiceLibrary& l) { l.GetValueFromSQL("d", "select 1"); }},
        {"GetMSCatalogName", [](TDataServiceLibrary& l) { l.GetMSCatalogName("d"); }},
        {"PumpData", [](TDataServiceLibrary& l) { l.PumpData("a", "b", "select 1", "t", {}, {}, 0); }},
        {"ExternalDataInit", [](TDataServiceLibrary& l) { l.ExternalDataInit("d", "", "", "", "select 1"); }},
        {"ExternalDataStatus", [&](TDataServiceLibrary& l) { l.ExternalDataStatus(1, text); }},
        {"BespokeDataInit", [](TDataServiceLibrary& l) { l.BespokeDataInit("c", "a", "d", "", "<r/>"); }},
    };
    // Not loaded at all, and loaded with a Connect that failed.
    for (const bool loaded : {false, true}) {
        // Configure alone loads nothing: in the first pass the library is never loaded, which is
        // the "not loaded" half of the check.
        TDataServiceLibrary lib;
        lib.Configure(path, dir.File("nowhere"));
        // The second pass loads the library; Connect to the dead URL fails and LoadAndConnect
        // returns false without throwing, leaving it loaded but unconnected.
        if (loaded) EXPECT_FALSE(lib.LoadAndConnect(kDeadUrl));
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + (loaded ? " (loaded)" : " (not loaded)"));
            // Every entry point gives the same text in both states, so a maintainer cannot tell
            // from this message whether the load or the Connect is what is missing.
            EXPECT_EQ(Message([&] { call(lib); }), "Remote function uninitialised: ;");
        }
        // GetDataset is the one call with its own wording, distinct from the shared uninitialised
        // message above.
        EXPECT_EQ(Message([&] { lib.GetDataset("d", "select 1", ds); }), "QVN Data Service not loaded");
    }
}

// A kind-3 login goes through the process-wide binding: without a library to
// load it ends with the load message and leaves the host database unconnected.
TEST(DataServiceLoad, KindThreeLoginNeedsTheLibrary) {
    // Instance() is shared with the DataServiceServer fixture; once a case has loaded it, it stays
    // loaded and this check cannot fail the load, so the case skips instead.
    TDataServiceLibrary& lib = TDataServiceLibrary::Instance();
    if (lib.Loaded()) GTEST_SKIP() << "the process-wide library was loaded by an earlier case";
    TTempDir dir;
    // Both the configured file and the default folder are missing, so the login's load attempt
    // must fail.
    lib.Configure(dir.File("missing.so"), dir.File("nowhere"));
    THostDataBase db;
    // Interface kind 3 routes the host database through the data service binding rather than a
    // direct connection.
    db.SetDBInterface(3);
    db.SetRemoteURL(kDeadUrl);
    // Login throws the loader's message rather than returning false, so Message captures the load
    // failure text.
    const std::string message = Message([&] { db.Login("", ""); });
    EXPECT_EQ(message.rfind("QVNServiceIF.dll library can not be loaded or not found. ", 0), 0u) << message;
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Connection(), nullptr);
    EXPECT_EQ(db.CatalogPrefix(), "");
    TVkQuery q(db);
    q.SetSQL({"select 1"});
    // On the unconnected kind-3 host, Open reports GetDataset's own message while ExecSQL reports
    // the generic uninitialised one, matching the two wordings checked in the case before.
    EXPECT_EQ(Message([&] { q.Open(); }), "QVN Data Service not loaded");
    EXPECT_EQ(Message([&] { q.ExecSQL(); }), "Remote function uninitialised: ;");
    // Restores the singleton to an empty path and the standard default folder, so cases that
    // follow in this process see the usual configuration.
    lib.Configure("", kDataServiceDefaultFolder);
}

// --- against the server ------------------------------------------------------

class DataServiceServer : public ::testing::Test {
protected:
    void SetUp() override {
        // FromEnvironment gives an empty optional when no test server is configured; GTEST_SKIP
        // then skips the body but TearDown still runs, which is why TearDown checks pg_.
        pg_ = TPgServer::FromEnvironment();
        if (!pg_) GTEST_SKIP() << kPgSkipReason;
        TDataServiceLibrary& lib = TDataServiceLibrary::Instance();
        // Points the process-wide library straight at the built module with a default folder that
        // does not exist, so no fallback copy can be picked up.
        lib.Configure(STRATUM_QVNSERVICE_PG, dir_.File("nowhere"));
        // A zero poll interval keeps the external data status loop from sleeping between polls, so
        // ExternalDataRequests runs quickly.
        lib.SetPollIntervalMs(0);
        host_.SetDBInterface(3);
        host_.SetIntDBType(7);
        host_.SetRemoteURL(pg_->Uri());
        host_.SetDataName(pg_->database);
        // Login loads the library into the singleton and connects it to the server URI; ASSERT
        // ends the setup here if that fails.
        ASSERT_TRUE(host_.Login("", ""));
        table_ = UniqueName("dsl_items");
        // Dropping first clears any table of the same name left behind, and a missing table counts
        // as dropped, so this never fails setup.
        host_.DropTable(table_);
        ASSERT_TRUE(host_.CreateTable(table_, "ID integer, NAME varchar(20), BORN date, CONTENT text, DATA bytea"));
    }
    void TearDown() override {
        // Without a server, host_ never logged in and table_ is empty, so there is nothing to
        // drop.
        if (pg_) host_.DropTable(table_);
    }
    std::optional<TPgServer> pg_;
    TTempDir dir_;
    THostDataBase host_;
    std::string table_;
};

// A failed Connect keeps the library loaded; the next login connects without
// reloading it. Unloading disconnects and forgets the entry points.
TEST_F(DataServiceServer, ConnectRetriedWithoutReloadingAndUnload) {
    // A private copy gives this case its own module, so unloading it below leaves the process-wide
    // binding used by host_ untouched.
    const std::string path = CopyLibrary(STRATUM_QVNSERVICE_PG, dir_.File("own"), "service.so");
    TDataServiceLibrary lib;
    lib.Configure(path, dir_.File("nowhere"));
    // The first attempt fails to connect but keeps the module loaded, which is what lets the next
    // call connect without loading it again.
    EXPECT_FALSE(lib.LoadAndConnect(kDeadUrl));
    EXPECT_TRUE(lib.Loaded());
    EXPECT_TRUE(lib.LoadAndConnect(pg_->Uri()));
    EXPECT_EQ(lib.LoadedPath(), path);
    // For this library the catalog name of a data name is the database name itself, which is also
    // why CatalogPrefix is that name plus "..".
    EXPECT_EQ(lib.GetMSCatalogName(pg_->database), pg_->database);
    lib.Unload();
    EXPECT_FALSE(lib.Loaded());
    EXPECT_FALSE(lib.Connected());
    // After Unload the entry points are forgotten, so calls fail exactly as they do before any
    // load.
    EXPECT_EQ(Message([&] { lib.GetMSCatalogName(pg_->database); }), "Remote function uninitialised: ;");
    // The process-wide binding, on its own module, is still connected.
    EXPECT_TRUE(host_.Connected());
    EXPECT_EQ(host_.SelectInt("select 1"), 1);
}

TEST_F(DataServiceServer, HostDatabaseRoutines) {
    EXPECT_TRUE(host_.Connected());
    EXPECT_TRUE(host_.TableExists(table_));
    EXPECT_FALSE(host_.TableExists(table_ + "_none"));
    // A name with a semicolon and a space yields false rather than an error or a statement run on
    // the server.
    EXPECT_FALSE(host_.TableExists("no such; table"));
    EXPECT_EQ(host_.CatalogPrefix(), pg_->database + "..");
    ASSERT_TRUE(host_.ExecSQL("insert into " + table_ + " (ID, NAME, BORN) values (1, 'Ann', '2001-02-03')"));
    ASSERT_TRUE(host_.ExecSQL("insert into " + table_ + " (ID, NAME) values (2, 'Bob')"));

    struct TSelect {
        std::string sql;
        bool isNull;
        std::string text;
    };
    // The date '2001-02-03' comes back as a DateTime and formats with dd/mm/yyyy to "03/02/2001";
    // both a missing row (ID 9) and a null column (Bob's BORN) read as null.
    const TSelect selects[] = {
        {"select count(*) from " + table_, false, "2"},
        {"select NAME from " + table_ + " where ID = 2", false, "Bob"},
        {"select BORN from " + table_ + " where ID = 1", false, "03/02/2001"},
        {"select NAME from " + table_ + " where ID = 9", true, ""},
        {"select BORN from " + table_ + " where ID = 2", true, ""},
    };
    for (const auto& s : selects) {
        SCOPED_TRACE(s.sql);
        const TDbValue v = host_.SelectValue(s.sql);
        EXPECT_EQ(v.IsNull(), s.isNull);
        // Only DateTime values go through FormatDateTime; every other kind is compared through its
        // string form.
        if (!s.isNull && v.Kind() == TDbValueKind::DateTime) EXPECT_EQ(FormatDateTime("dd/mm/yyyy", v.AsDateTime()), s.text);
        else if (!s.isNull) EXPECT_EQ(v.AsString(), s.text);
    }
    EXPECT_EQ(host_.SelectInt("select max(ID) from " + table_), 2);
    // A query that returns no row reads as 0 rather than failing.
    EXPECT_EQ(host_.SelectInt("select ID from " + table_ + " where ID = 9"), 0);
    // One value through the library's own entry points reads as on every other kind:
    // a fraction rounded to the nearest, a null as 0, a text that is no number refused.
    EXPECT_EQ(host_.SelectInt("select avg(ID) + 0.2 from " + table_), 2);  // 1.7
    // 2.5 + 0.1 is 2.6, which rounds to 3; the case before is avg(1, 2) = 1.5, plus 0.2 gives 1.7,
    // which rounds to 2.
    EXPECT_EQ(host_.SelectInt("select 2.5::numeric + 0.1"), 3);
    EXPECT_EQ(host_.SelectInt("select null::int"), 0);
    // A text value that parses as a number is accepted, so '12' reads as 12.
    EXPECT_EQ(host_.SelectInt("select '12'"), 12);
    const std::string notNumber = Message([&] { host_.SelectInt("select NAME from " + table_ + " where ID = 1"); });
    // The failure text is a fixed head, CR LF, the SQL, a blank line, then the reason naming the
    // value, which is why the whole message is compared exactly.
    EXPECT_EQ(notNumber, "Error getting Integer\r\nselect NAME from " + table_ + " where ID = 1\r\n\r\n'Ann' is "
                         "not a valid integer value");
    const std::string tooBig = Message([&] { host_.SelectInt("select 5000000000::bigint"); });
    // 5000000000 does not fit a 32-bit integer, so SelectInt refuses it, while the library's own
    // GetIntegerFromSQL below returns the full 64-bit value.
    EXPECT_NE(tooBig.find("'5000000000' is not a valid integer value"), std::string::npos) << tooBig;
    EXPECT_EQ(TDataServiceLibrary::Instance().GetIntegerFromSQL(pg_->database, "select 5000000000::bigint"),
              5000000000LL);
    const std::string valueFailure = Message([&] { host_.SelectValue("select * from " + table_ + "_none"); });
    // SelectValue failures start with their own head followed by two CR LF pairs, and then carry
    // the server's text.
    EXPECT_EQ(valueFailure.rfind("Error running SQL\r\n\r\n", 0), 0u) << valueFailure;
    EXPECT_NE(valueFailure.find("does not exist"), std::string::npos) << valueFailure;
    EXPECT_EQ(TDataServiceLibrary::Instance().GetIntegerFromSQL(pg_->database, "select 7 * 6"), 42);
    EXPECT_TRUE(TDataServiceLibrary::Instance().GetValueFromSQL(pg_->database, "select null::int").IsNull());

    // A failing statement comes back with the server's message.
    const std::string failure = Message([&] { host_.ExecSQL("insert into " + table_ + "_none values (1)"); });
    EXPECT_NE(failure.find("does not exist"), std::string::npos) << failure;

    EXPECT_TRUE(host_.DropTable(table_ + "_none"));  // a missing table counts as dropped
}

TEST_F(DataServiceServer, ContentTransfer) {
    // The length 16 is passed explicitly because the literal holds NUL bytes; building the string
    // from the pointer alone would stop at the first one.
    std::string bytes("\x00\x01\xff binary\r\n\x00end", 16);
    const std::string in = dir_.File("in.bin"), out = dir_.File("out.bin"), textFile = dir_.File("text.txt");
    std::ofstream(in, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The text file ends in non-ASCII bytes, so the read-back below also checks that the content
    // is not re-encoded on the way through.
    std::ofstream(textFile, std::ios::binary) << "from a file \xc3\xa9";

    // The writers add the keyed row when it is missing and replace its content after.
    EXPECT_TRUE(host_.WriteTextBlob(table_, "ID", "5", "CONTENT", "first"));
    EXPECT_EQ(host_.ReadTextBlob(table_, "ID", "5", "CONTENT"), "first");
    EXPECT_TRUE(host_.WriteTextBlob(table_, "ID", "5", "CONTENT", "line 1\r\nline 2 \xc3\xa9"));
    EXPECT_EQ(host_.ReadTextBlob(table_, "ID", "5", "CONTENT"), "line 1\r\nline 2 \xc3\xa9");
    EXPECT_TRUE(host_.WriteTextBlobFromFile(table_, "ID", "6", "CONTENT", textFile));
    EXPECT_EQ(host_.ReadTextBlob(table_, "ID", "6", "CONTENT"), "from a file \xc3\xa9");
    // Two rows, IDs 5 and 6, confirm that the repeated writes to key 5 did not duplicate it.
    EXPECT_EQ(host_.SelectInt("select count(*) from " + table_), 2);

    EXPECT_TRUE(host_.WriteBinaryBlobFromFile(table_, "ID", "5", "DATA", in));
    EXPECT_TRUE(host_.ReadBinaryBlobToFile(table_, "ID", "5", "DATA", out));
    // The round trip must match byte for byte, including the NULs and the CR LF pair.
    EXPECT_EQ(ReadAll(out), bytes);
    EXPECT_FALSE(host_.ReadBinaryBlobToFile(table_, "ID", "99", "DATA", dir_.File("none.bin")));
    // A key with no row makes the read return false without creating the output file.
    EXPECT_FALSE(fs::exists(dir_.File("none.bin")));

    // Names reach SQL text: anything but identifiers is refused by the library.
    const std::string refused = Message([&] {
        // Called on the library itself, because the check on table and column names is the
        // library's own, not the host database's.
        TDataServiceLibrary::Instance().ReadTextBlob(pg_->database, table_ + "; drop table x", "ID", "5", "CONTENT");
    });
    EXPECT_NE(refused.find("Invalid table or column name"), std::string::npos) << refused;
    // Key values are values, never SQL.
    const std::string keyFailure = Message([&] { host_.ReadTextBlob(table_, "ID", "5 or 1=1", "CONTENT"); });
    // The key reaches the server as a value for the integer column, so the cast fails with the
    // server's syntax error instead of matching every row.
    EXPECT_NE(keyFailure.find("invalid input syntax"), std::string::npos) << keyFailure;
}

TEST_F(DataServiceServer, QueriesThroughTheClientDataSet) {
    ASSERT_TRUE(host_.ExecSQL("insert into " + table_ + " (ID, NAME, BORN) values (1, 'Ann', '2001-02-03'), "
                              "(2, 'Bob', null), (3, 'Cy', '1999-12-31')"));
    TVkQuery q(host_);
    int opened = 0;
    // The counter shows that one Open fires the AfterOpen handler exactly once.
    q.SetAfterOpen([&](TVkQuery&) { ++opened; });

    q.SetSQL({"select ID, NAME, BORN from " + table_, "order by ID"});
    q.Open();
    EXPECT_EQ(opened, 1);
    TDataSet& ds = q.GetDataset();
    ASSERT_EQ(ds.FieldCount(), 3);
    // Column types come from the server's: integer becomes Integer, varchar(20) a String of size
    // 20, and date a Date.
    EXPECT_EQ(ds.Fields(0).DataType(), TFieldType::Integer);
    EXPECT_EQ(ds.Fields(1).DataType(), TFieldType::String);
    EXPECT_EQ(ds.Fields(1).Size(), 20);
    EXPECT_EQ(ds.Fields(2).DataType(), TFieldType::Date);
    std::vector<std::string> seen;
    for (; !q.Eof(); q.Next())
        seen.push_back(q.FieldByName("id").AsString() + "|" + q.FieldByName("NAME").AsString() + "|" +
                       q.FieldByName("BORN").AsString());
    // FieldByName found "id" though the field reads as ID, so lookup ignores case; dates show as
    // dd/mm/yyyy and a null date shows as an empty string.
    EXPECT_EQ(seen, (std::vector<std::string>{"1|Ann|03/02/2001", "2|Bob|", "3|Cy|31/12/1999"}));
    EXPECT_EQ(q.GetRecordCount(), 3);

    // Statements run through the library's ExecSQL; its failures keep the server's text.
    q.SetSQL({"update " + table_ + " set NAME = 'Bea' where ID = 2"});
    q.ExecSQL();
    EXPECT_EQ(host_.SelectValue("select NAME from " + table_ + " where ID = 2").AsString(), "Bea");
    q.SetSQL({"select * from " + table_ + "_none"});
    EXPECT_NE(Message([&] { q.Open(); }).find("does not exist"), std::string::npos);
    // Parameters cannot be set on a kind-3 query, and the query says so rather than ignoring the
    // value.
    EXPECT_EQ(Message([&] { q.Params().SetParamValue(0, TDbValue::Int(1)); }),
              "DBInterface not defined for SetParamValue");
}

TEST_F(DataServiceServer, FunctionsComputedByTheLibrary) {
    ASSERT_TRUE(host_.ExecSQL("insert into " + table_ + " (ID, NAME, BORN) values (1, 'Ann', '2001-02-03'), "
                              "(2, 'Bob', null)"));
    const std::string target = UniqueName("dsl_target");
    host_.DropTable(target);
    ASSERT_TRUE(host_.CreateTable(target, "ID integer, BORNTEXT varchar(10)"));

    TVkQuery q(host_);
    q.SetFunctionListFactory(QueryFuncListFactory({}));
    // The arguments read input column, output column, then format, so BORN is formatted into
    // BORNTEXT.
    q.AddFunction("$FORMATDATE(BORN, BORNTEXT, dd/mm/yyyy)", "Vantor Zuderid", 1);
    // The placeholder column the statement carries is replaced by the computed one.
    q.SetSQL({"select ID, BORN, 'DDDDDDDDDD' BORNTEXT from " + table_ + " order by ID"});
    q.Open();
    std::vector<std::string> seen;
    for (; !q.Eof(); q.Next()) seen.push_back(q.FieldByName("BORNTEXT").AsString());
    // Ann's date becomes "03/02/2001", and Bob's null date gives an empty string rather than a
    // failure.
    EXPECT_EQ(seen, (std::vector<std::string>{"03/02/2001", ""}));

    // The library inserts each row of the SELECT, its function output in place of the input column.
    q.SetSQL({"INSERT INTO " + target + " (ID, BORNTEXT) SELECT ID, BORN AS BORNTEXT from " + table_});
    q.ClearFunctions();
    q.AddFunction("$FORMATDATE(BORNTEXT, BORNTEXT, yyyy-mm)", "Vantor Zuderid", 1);
    q.ExecuteWithFunctions();
    EXPECT_EQ(q.RowsAffected(), 2);
    // 2001-02-03 formatted with yyyy-mm is "2001-02"; Bob's null date stays null in the target
    // instead of becoming an empty string.
    EXPECT_EQ(host_.SelectValue("select BORNTEXT from " + target + " where ID = 1").AsString(), "2001-02");
    EXPECT_TRUE(host_.SelectValue("select BORNTEXT from " + target + " where ID = 2").IsNull());

    // A function the library cannot compute for a row fails the open with the caller's head.
    q.ClearFunctions();
    q.AddFunction("$FORMATDATE(NAME, NAMEDATE, dd/mm/yyyy)", "Vantor Zuderid", 1);
    q.SetSQL({"select ID, NAME from " + table_});
    const std::string failure = Message([&] { q.Open(); });
    // The message stacks the caller's head, the function's own error and the offending value, each
    // on its own CR LF line.
    EXPECT_EQ(failure, "Error Getting remote dataset with functions\r\nError formatting date string\r\n'Ann' is not "
                       "a valid date")
        << failure;
    host_.DropTable(target);
}

// The functions the library computes from the row alone give what the runner's
// own function list gives for the same statement on the same table (read through
// the libpq kind), and the values the function table defines.
TEST_F(DataServiceServer, TheLibraryComputesTheRowFunctionsAsTheRunnerDoes) {
    const std::string t = UniqueName("dsl_fn");
    host_.DropTable(t);
    ASSERT_TRUE(host_.CreateTable(t, "ID integer, BORN date, CODES varchar(30), T1 varchar(5), T2 varchar(5), "
                                     "INTD varchar(8), NUM double precision, VID varchar(11), A varchar(10), "
                                     "B varchar(10)"));
    ASSERT_TRUE(host_.ExecSQL("insert into " + t + " values "
                              "(1, '2000-03-01', '10|20|30', '10:30', '09:15', '20000301', 4, 'ABCD', 'ab', 'cd'), "
                              "(2, '2024-01-29', '10', '08:00', null, '1999', -2.25, 'ABCDEFGHIJK', 'x', null), "
                              "(3, null, null, null, null, null, null, null, null, null)"));
    THostDataBase runner;  // the same table through the runner's own functions
    // Kind 2 reads the same table over its own connection string, so the runner's function list
    // does the computing that the library does for host_.
    runner.SetDBInterface(2);
    runner.SetIntDBType(7);
    runner.SetDateFormat(4);
    runner.SetConnectionString(pg_->AdoString());
    ASSERT_TRUE(runner.Login("", ""));

    // Rows marked kAny are checked only for agreement between the two routes, not against a fixed
    // value.
    constexpr const char* kAny = "*";  // only compared with the runner's value
    struct TCase {
        const char* function;
        std::vector<std::string> expected;  // per row, "NULL" for no value
    };
    // Worked values: 2000-03-01 minus 6 months is 01/09/1999; 10:30 minus 09:15 is 75 minutes; 4
    // squared is 16 and -2.25 squared is 5.0625; "10" has no second '|' field, so it gives NULL.
    const TCase cases[] = {
        {"$FORMATDATE(BORN, F, dd/mm/yyyy)", {"01/03/2000", "29/01/2024", "NULL"}},
        {"$formatdate(BORN, F, NDDD dd mmm)", {"3 Wed 01 Mar", "1 Mon 29 Jan", "NULL"}},
        {"$FORMATDATE(BORN, F, AGEYM)", {kAny, kAny, "NULL"}},
        {"$FORMATDATE(BORN, F, AGEDAYS)", {kAny, kAny, "NULL"}},
        {"$CALCDATE(BORN, D2, -6M)", {"01/09/1999", "29/07/2023", "NULL"}},
        {"$CALCDATE(BORN, D2, +1Y)", {"01/03/2001", "29/01/2025", "NULL"}},
        {"$CALCDATE(BORN, D2, >+10D)", {"11/03/2000", "08/02/2024", "NULL"}},
        {"$INTDATETODATE(INTD, TD)", {"01/03/2000", "01/01/1999", "NULL"}},
        {"$GETSUBFIELD(CODES, P, 2, '|', INTEGER, 0)", {"20", "NULL", "NULL"}},
        {"$GETSUBFIELD(CODES, P, 1, '|', STRING, 5)", {"10", "10", "NULL"}},
        {"$GETSUBSTRING(CODES, S, 3, 2, '...')", {"|2...", "NULL", "NULL"}},
        {"$SUBTRACTTIME(T1, M, T2)", {"75", "NULL", "NULL"}},
        {"$ADDSTRINGS(A, X, U, 20, ' ', B)", {"AB CD", "X ", "NULL"}},
        {"$ADDSTRINGS(A, X, M, 20, '-', B)", {"Ab-Cd", "X-", "NULL"}},
        {"$STRINGREPLACE(CODES, R, '|', '-')", {"10-20-30", "10", "NULL"}},
        {"$GETEXPONENT(NUM, E, 2)", {"16", "5.0625", "NULL"}},
        {"$BASE64IDTOINT(VID, I)", {"3199887", "0", "NULL"}},
        {"$BASE64IDTODMD(VID, I64)", {"0", kAny, "NULL"}},
        {"$base64idtodmd(VID, I64)", {"0", kAny, "NULL"}},
        {"$INTDATETOMONTHSAGE(INTD, AG, 20010301, M)", {"11", "NULL", "NULL"}},
        {"$DATETOMONTHSAGE(BORN, AG, 01/03/2001, Y)", {"0", "22", "NULL"}},
    };
    // Nulls show as "NULL" so that a null result and an empty string stay distinguishable in the
    // comparisons.
    auto shown = [](const TField& f) { return f.IsNull() ? std::string("NULL") : f.AsString(); };
    // Both sides run through this one routine: the output name comes from the function list, its
    // placeholder joins the select list, and PrepareCalcFields must run before Open so the
    // computed field exists.
    auto run = [&](THostDataBase& db, const std::string& function, std::string& output) {
        TVkQuery q(db);
        q.SetFunctionListFactory(QueryFuncListFactory({}));
        q.AddFunction(function, "Vantor Zuderid", 1);
        // output is reassigned on each run; both runs of a case get the same name, since they add
        // the same function.
        output = q.FunctionList().CalculatedFieldNames().back();
        q.SetSQL({"select ID, BORN, CODES, T1, T2, INTD, NUM, VID, A, B, " + q.FunctionList().LastPlaceholderText(),
                  "from " + t + " order by ID"});
        q.PrepareCalcFields();
        q.Open();
        std::vector<std::string> values;
        for (TDataSet& ds = q.GetDataset(); !ds.Eof(); ds.Next()) values.push_back(shown(ds.FieldByName(output)));
        return values;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        std::string output;
        const std::vector<std::string> library = run(host_, c.function, output);
        const std::vector<std::string> own = run(runner, c.function, output);
        // The two routes must agree on every row, including the kAny rows left unchecked below.
        EXPECT_EQ(library, own);
        // ASSERT stops the case before indexing expected when the row count differs from three.
        ASSERT_EQ(library.size(), c.expected.size());
        for (size_t i = 0; i < library.size(); ++i) {
            if (c.expected[i] != kAny) {
                EXPECT_EQ(library[i], c.expected[i]) << "row " << i + 1;
            }
        }
    }

    // Random numbers: every row gets one below the bound.
    {
        TVkQuery q(host_);
        q.SetFunctionListFactory(QueryFuncListFactory({}));
        q.AddFunction("$RANDOMINT(R, 10)", "Vantor Zuderid", 1);
        q.SetSQL({"select ID, " + q.FunctionList().LastPlaceholderText() + " from " + t});
        q.Open();
        int rows = 0;
        for (TDataSet& ds = q.GetDataset(); !ds.Eof(); ds.Next(), ++rows) {
            ASSERT_FALSE(ds.FieldByName("R").IsNull());
            EXPECT_GE(ds.FieldByName("R").AsInteger(), 0);
            // The bound is exclusive, so each of the three rows must get 0 to 9.
            EXPECT_LT(ds.FieldByName("R").AsInteger(), 10);
        }
        EXPECT_EQ(rows, 3);
    }

    // Functions with their secrets or their data elsewhere are refused by name,
    // as are fields the result does not have.
    TDataServiceLibrary& lib = TDataServiceLibrary::Instance();
    TDataSet ds;
    const std::pair<std::string, std::string> refused[] = {
        {"$ENCRYPTID(ID, E)", "Function not computed by this data service: $ENCRYPTID(ID, E)"},
        {"$RJDECRYPTSTR(A, D)", "Function not computed by this data service: $RJDECRYPTSTR(A, D)"},
        {"$USERFUNCTIONFROMID(ID)", "Function not computed by this data service: $USERFUNCTIONFROMID(ID)"},
        {"$FORMATDATE(NOPE, F, dd/mm/yyyy)", "Cannot find field : NOPE"},
        {"$SUBTRACTTIME(T1, M, NOPE)", "Cannot find field : NOPE"},
        {"$CALCDATE(BORN, X, +2W)", "DateCalc function requires the last character to be D,M or Y - \"+2W\" in "
                                    "$CALCDATE(BORN, X, +2W)"},
    };
    for (const auto& [function, message] : refused) {
        SCOPED_TRACE(function);
        // GetDatasetEx is called on the library directly so the refusal text arrives without a
        // host database head; a W unit is refused because only D, M or Y may end a date offset.
        EXPECT_EQ(Message([&] { lib.GetDatasetEx(pg_->database, "select * from " + t, "Vantor Zuderid", 1, 7,
                                                 {function}, ds); }),
                  message);
    }
    host_.DropTable(t);
}

TEST_F(DataServiceServer, PumpBetweenDataNames) {
    ASSERT_TRUE(host_.ExecSQL("insert into " + table_ + " (ID, NAME) values (1, 'Ann'), (2, 'Bob'), (3, 'Cy')"));
    const std::string target = UniqueName("dsl_pumped");
    host_.DropTable(target);
    ASSERT_TRUE(host_.CreateTable(target, "NUM integer, LABEL varchar(20)"));
    TDataServiceLibrary& lib = TDataServiceLibrary::Instance();
    struct TCase {
        std::vector<std::string> source, target;
        int limit;
        int rows;
        std::string firstLabel;
    };
    // With empty name lists, columns map by position (ID to NUM, NAME to LABEL); a limit of 2
    // copies the first two rows by ID, and 0 copies all three; the third case pairs names in a
    // different order.
    const TCase cases[] = {
        {{}, {}, 0, 3, "Ann"},
        {{"ID", "NAME"}, {"NUM", "LABEL"}, 2, 2, "Ann"},
        {{"NAME", "ID"}, {"LABEL", "NUM"}, 0, 3, "Ann"},
    };
    for (const auto& c : cases) {
        // Emptying the target before each case keeps the row count tied to that case alone.
        ASSERT_TRUE(host_.ExecSQL("delete from " + target));
        EXPECT_EQ(lib.PumpData(pg_->database, pg_->database, "select ID, NAME from " + table_ + " order by ID",
                               target, c.source, c.target, c.limit),
                  c.rows);
        EXPECT_EQ(host_.SelectInt("select count(*) from " + target), c.rows);
        EXPECT_EQ(host_.SelectValue("select LABEL from " + target + " where NUM = 1").AsString(), c.firstLabel);
    }
    // A MOVEDATA into a data service host database hands the whole copy to the library.
    ASSERT_TRUE(host_.ExecSQL("delete from " + target));
    {
        TVkQuery q(host_);
        // DataPump takes the target names before the source names, the reverse of PumpData's
        // order, with a limit of 2, so rows 1 and 2 arrive.
        q.DataPump(host_, "select ID, NAME from " + table_ + " order by ID", 2, {"NUM", "LABEL"}, {"ID", "NAME"},
                   target);
    }
    EXPECT_EQ(host_.SelectInt("select count(*) from " + target), 2);
    EXPECT_EQ(host_.SelectValue("select LABEL from " + target + " where NUM = 2").AsString(), "Bob");
    // A source list of one name against a target list of two is refused before any row is copied.
    EXPECT_NE(Message([&] { lib.PumpData(pg_->database, pg_->database, "select ID from " + table_, target,
                                         {"ID"}, {"NUM", "LABEL"}, 0); })
                  .find("differ in length"),
              std::string::npos);
    // The library copies only between its own databases: a MOVEDATA from a
    // database of another kind is refused rather than run on the data service.
    {
        TTempDir files;
        THostDataBase sqlite;
        sqlite.SetDBInterface(0);
        sqlite.SetIntDBType(0);
        sqlite.SetDatabase(files.File("source.db"));
        // The file is opened with create set, so the SQLite source exists before the host logs in
        // to it.
        OpenSqliteConnection(files.File("source.db"), {.create = true});
        ASSERT_TRUE(sqlite.Login("", ""));
        TVkQuery q(host_);
        EXPECT_EQ(Message([&] { q.DataPump(sqlite, "select 1 as NUM", 0, {}, {}, target); }),
                  "A data pump into a data service host database needs a data service source");
    }
    // The refused pump left the target as the earlier pump did, with two rows.
    EXPECT_EQ(host_.SelectInt("select count(*) from " + target), 2);
    host_.DropTable(target);
}

TEST_F(DataServiceServer, ExternalDataRequests) {
    TVkQuery q(host_);
    int polls = 0;
    TExternalDataSource source;
    source.connectionString = "suite";
    // processPending runs once per status poll, which lets the case count the polls.
    source.processPending = [&] { ++polls; };

    q.RunExternalData("insert into " + table_ + " (ID, NAME) values (10, 'external')", source);
    // The status poll that finishes the request is the second one, so exactly two polls run.
    EXPECT_EQ(polls, 2);  // the reference library finishes on its second status poll
    EXPECT_EQ(host_.SelectInt("select count(*) from " + table_ + " where ID = 10"), 1);

    const std::string failed =
        Message([&] { q.RunExternalData("insert into " + table_ + "_none values (1)", source); });
    EXPECT_NE(failed.find("does not exist"), std::string::npos) << failed;

    // A request element: the reference service adds the rows of the tables its
    // COPY elements name to their targets, all or none, on the second poll; one
    // without them has nothing to fetch.
    const std::string src1 = UniqueName("dsl_ext1"), src2 = UniqueName("dsl_ext2");
    for (const std::string& src : {src1, src2}) {
        host_.DropTable(src);
        ASSERT_TRUE(host_.CreateTable(src, "ID integer, NAME varchar(20), BORN date, CONTENT text, DATA bytea"));
    }
    ASSERT_TRUE(host_.ExecSQL("insert into " + src1 + " (ID, NAME) values (20, 'a < b & c'), (21, null)"));
    ASSERT_TRUE(host_.ExecSQL("insert into " + src2 + " (ID) values (22)"));
    // The underscore in the name is written as the character reference &#95;, so this copy also
    // checks that attribute values are decoded before use as table names.
    auto encoded = [](std::string name) { return ReplaceAll(name, "_", "&#95;"); };
    struct TRequestCase {
        std::string request;
        std::string failure;  // empty: finishes
        std::vector<int> ids;  // the rows 20 to 29 there afterwards
    };
    // The cases build on one another: the first adds rows 20 to 22; the second has no COPY and
    // changes nothing; the third fails on its missing second source, and since copies are all or
    // none, row 22 is not added a second time.
    const TRequestCase requests[] = {
        {"<EXTERNALDATA GUID=\"{E1}\" ID=\"one\"><COPY FROM=\"" + src1 + "\" TO=\"" + table_ + "\"/>\r\n<copy to='" +
             table_ + "' from='" + encoded(src2) + "'/><PARAMETERS><PARAMETER NAME=\"X\"/></PARAMETERS></EXTERNALDATA>",
         "", {20, 21, 22}},
        {"  <ExternalData GUID=\"{E2}\"><PARAMETERS/></ExternalData>", "", {20, 21, 22}},
        {"<EXTERNALDATA><COPY FROM=\"" + src2 + "\" TO=\"" + table_ + "\"/><COPY FROM=\"" + src2 + "_none\" TO=\"" +
             table_ + "\"/></EXTERNALDATA>",
         "does not exist", {20, 21, 22}},
        {"<EXTERNALDATA><COPY FROM=\"" + src2 + "\"/></EXTERNALDATA>",
         "ExternalDataInit Error: An external data request's <COPY> element needs FROM and TO", {20, 21, 22}},
        {"<EXTERNALDATA><COPY FROM=\"" + src2 + "; drop table " + src1 + "\" TO=\"" + table_ + "\"/></EXTERNALDATA>",
         "ExternalDataInit Error: Invalid table or column name: " + src2 + "; drop table " + src1, {20, 21, 22}},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.request);
        polls = 0;
        const std::string message = Message([&] { q.RunExternalData(r.request, source); });
        // Only a finished request checks the poll count; a failure may end before the second poll.
        if (r.failure.empty()) {
            EXPECT_EQ(message, "(no failure)");
            EXPECT_EQ(polls, 2);
        } else {
            EXPECT_NE(message.find(r.failure), std::string::npos) << message;
        }
        std::vector<int> ids;
        TVkQuery rows(host_);
        rows.SetSQL({"select ID from " + table_ + " where ID between 20 and 29 order by ID"});
        rows.Open();
        for (; !rows.Eof(); rows.Next()) ids.push_back(rows.FieldByName("ID").AsInteger());
        EXPECT_EQ(ids, r.ids);
    }
    // The source table is still there, so the name holding "drop table" was refused and never run.
    EXPECT_TRUE(host_.TableExists(src1));
    host_.DropTable(src1);
    host_.DropTable(src2);
    // The value with < and & came through the copy unchanged.
    EXPECT_EQ(host_.SelectValue("select NAME from " + table_ + " where ID = 20").AsString(), "a < b & c");

    // With cancellation requested, the run fails with the cancelled message followed by the
    // request, and the insert of ID 11 never happens.
    q.SetCancelRequested(true);
    EXPECT_EQ(Message([&] { q.RunExternalData("insert into " + table_ + " (ID) values (11)", source); }),
              "Error Getting external data :\r\nThe request was cancelled\r\ninsert into " + table_ +
                  " (ID) values (11)");
    // Clearing the flag keeps it from affecting anything else this query runs.
    q.SetCancelRequested(false);
    EXPECT_EQ(host_.SelectInt("select count(*) from " + table_ + " where ID = 11"), 0);

    // Other kinds go through the host interface's calls; without them nothing can start.
    THostDataBase other;
    TVkQuery plain(other);
    // A host of no configured kind with an empty source has nothing to start the request with, so
    // it fails at the init step.
    EXPECT_EQ(Message([&] { plain.RunExternalData("x", TExternalDataSource{}); })
                  .rfind("Error Getting external data :\r\nExternalDataInit Error: ", 0),
              0u);
    TExternalDataSource host;
    host.pollIntervalMs = 0;
    int statusCalls = 0;
    // Init gives handle 7 for "go" and throws for anything else, which is what the "stop" request
    // below exercises.
    host.init = [](const std::string& r) { return r == "go" ? 7 : throw EStratumError("refused"); };
    host.status = [&](int h, std::string& text) {
        text = "handle " + std::to_string(h);
        // The first two polls return 0 and the third returns 2; a 2 ends the run as a failure
        // whose message carries the status text, so there are three status calls.
        return ++statusCalls < 3 ? 0 : 2;
    };
    host.cancel = [](int) {};
    EXPECT_EQ(Message([&] { plain.RunExternalData("go", host); }), "Error Getting external data :\r\nhandle 7\r\ngo");
    EXPECT_EQ(statusCalls, 3);
    // An exception from init is reported under the ExternalDataInit head, followed by the request
    // text.
    EXPECT_EQ(Message([&] { plain.RunExternalData("stop", host); }),
              "Error Getting external data :\r\nExternalDataInit Error: refused\r\nstop");
}

}  // namespace
}  // namespace stratum
