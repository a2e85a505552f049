// Host database settings, connection strings and the SQL text rewrites: no
// database needed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dataaccess/ConnectionString.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqlDialect.h"
#include "dataaccess/VkQuery.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

struct MapCase {
    const char* ado;
    int type;
    const char* odbc;
};

// Each row's second argument is the IntDBType. With 7, ByteaAsLongVarBinary=1 and BoolsAsChar=0
// are appended unless already given, and the last row keeps its own ByteaAsLongVarBinary=0. A Data
// Source of host:port or host,port splits into Server and Port. An unquoted semicolon ends the
// password, so "cret" is dropped as an unknown item, while a quoted password holding one is
// wrapped in braces. MSDASQL's Extended Properties are unpacked after the outer items.
TEST(ConnectionStrings, AdoFormIsMappedToOdbc) {
    const MapCase cases[] = {
        {"Provider=PostgreSQL OLE DB Provider;Data Source=db.local:5433;Initial Catalog=suite;"
         "User ID=stratum;Password=se;cret",
         7,
         "Driver=PostgreSQL Unicode;Server=db.local;Port=5433;Database=suite;UID=stratum;"
         "Password=se;ByteaAsLongVarBinary=1;BoolsAsChar=0;"},
        {"Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=sql1,1433;Initial Catalog=EMIS;"
         "User ID=sa;Password=\"a;b\"",
         5, "Driver=FreeTDS;Server=sql1;Port=1433;Database=EMIS;UID=sa;Password={a;b};"},
        // A plain ODBC string passes through (ADO-only items dropped).
        {"DSN=suite;UID=u;Password=p", 7,
         "DSN=suite;UID=u;Password=p;ByteaAsLongVarBinary=1;BoolsAsChar=0;"},
        {"DSN=sqlserver;UID=u;Password=p", 5, "DSN=sqlserver;UID=u;Password=p;"},
        {"Provider=MSDASQL;Extended Properties=\"DSN=vision;UID=x\";Password=p", 2,
         "Password=p;DSN=vision;UID=x;"},
        {"Provider=MSDASQL.1;Data Source=vision;User ID=x", 2, "DSN=vision;UID=x;"},
        {"Driver={PostgreSQL Unicode};Server=h;Database=d;ByteaAsLongVarBinary=0", 7,
         "Driver=PostgreSQL Unicode;Server=h;Database=d;ByteaAsLongVarBinary=0;BoolsAsChar=0;"},
    };
    for (const auto& c : cases) EXPECT_EQ(AdoToOdbcConnectionString(c.ado, c.type), c.odbc) << c.ado;
    // With type 1 this input throws EStratumError instead of yielding a string.
    EXPECT_THROW(AdoToOdbcConnectionString("Data Source=x", 1), EStratumError);
    // A lowercase driver= key is enough to count as the ODBC form, while Provider and Data Source
    // items mark the ADO form.
    EXPECT_TRUE(IsOdbcConnectionString("driver={x};a=b"));
    EXPECT_FALSE(IsOdbcConnectionString("Provider=x;Data Source=y"));
}

// The first two fields go to SetDBInterface and SetIntDBType, and prefix is what CatalogPrefix
// should return.
struct PrefixCase {
    int kind, type;
    const char* connection;
    const char* prefix;
};

// In these rows only kind 2 with type 2 or 5 yields a prefix. The Initial Catalog value is trimmed
// and bracketed, an already bracketed one is not doubled, and with no catalog the prefix is just
// "..". Type 7 and kinds 0 and 1 give an empty prefix even when a catalog is named.
TEST(HostDataBase, CatalogPrefixByKindAndType) {
    const PrefixCase cases[] = {
        {2, 7, "Provider=P;Initial Catalog=suite;User ID=u", ""},
        {2, 7, "Provider=P;User ID=u", ""},
        {2, 2, "Provider=P;Initial Catalog= emis ;User ID=u", "[emis].."},
        {2, 5, "Provider=P;Initial Catalog=[emis];User ID=u", "[emis].."},
        {2, 5, "Provider=P;User ID=u", ".."},
        {0, 7, "Initial Catalog=suite", ""},
        {1, 1, "Initial Catalog=suite", ""},
    };
    for (const auto& c : cases) {
        // A fresh object per row, so no setting carries over from the previous case.
        THostDataBase db;
        db.SetDBInterface(c.kind);
        db.SetIntDBType(c.type);
        db.SetConnectionString(c.connection);
        EXPECT_EQ(db.CatalogPrefix(), c.prefix) << c.connection;
    }
}

// HostDB1 fills every setting checked below, while HostDB2 only sets Interface to 5, to see how an
// unusable interface behaves.
TEST(HostDataBase, ReadParamsFromASettingsSection) {
    TTempDir dir;
    const std::string ini = dir.File("EMIS.INI");
    std::ofstream(ini) << "[HostDB1]\n"
                          "DBName=Clinical\n"
                          "Interface=2\n"
                          "DBStorageName=999ipsvision\n"
                          "Database=/data/x.db\n"
                          "Server=10.0.0.1\n"
                          "IntDBType=7\n"
                          "DateFormat=4\n"
                          "IncludeRCTermCode=1\n"
                          "ConnectionString=Provider=P;Initial Catalog=c;User ID=%s;Password=%s\n"
                          "TempFilesDir=%temp%\n"
                          "UpperCaseADOSQL=0\n"
                          "[HostDB2]\n"
                          "Interface=5\n";
    // The connection string is logged with its password masked.
    TVantorLog& log = VantorLog();
    // The error log goes to the temp dir at level 4 so the test can read back what ReadParams
    // logged.
    log.Init("test", dir.File("Errorlog.log"), "", "", dir.File("Audit.log"), false, "", 0, 0, true);
    log.SetLevel(4);

    // The session's login name and password replace the two %s markers of the connection string,
    // and RawConnectionString keeps the markers.
    TStandaloneHostSession session;
    session.SetSessionLoginName("jsmith");
    session.SetSessionPassword("Secr3t-pw");
    THostDataBase db(&session);
    db.SetSection("HostDB1");
    std::string message;
    int error = 0;
    // message and error are out-parameters; message is printed only if the read fails.
    ASSERT_TRUE(db.ReadParams(ini, message, error)) << message;
    EXPECT_EQ(db.DBInterface(), 2);
    EXPECT_EQ(db.StorageName(), "999ipsvision");
    EXPECT_EQ(db.DBName(), "Clinical");  // DBName read last wins over the storage name's
    EXPECT_EQ(db.IntDBType(), 7);
    EXPECT_EQ(db.DateFormat(), 4);
    EXPECT_TRUE(db.IncludeRCTermCode());
    EXPECT_FALSE(db.UpperCaseADOSQL());
    // CharSet and SQLDialect are not in the section, so these are the values ReadParams leaves
    // when they are absent.
    EXPECT_EQ(db.CharSet(), "None");
    EXPECT_EQ(db.SQLDialect(), 1);
    // %temp% in TempFilesDir is expanded to the system temp path.
    EXPECT_EQ(db.TempFilesDir(), std::filesystem::temp_directory_path().string());
    EXPECT_EQ(db.RawConnectionString(), "Provider=P;Initial Catalog=c;User ID=%s;Password=%s");
    EXPECT_EQ(db.ConnectionString(), "Provider=P;Initial Catalog=c;User ID=jsmith;Password=Secr3t-pw");
    std::stringstream logged;
    logged << std::ifstream(dir.File("Errorlog.log")).rdbuf();
    // The log must name the connection string yet not contain the password that the substitution
    // put into it.
    EXPECT_NE(logged.str().find("ConnectionString"), std::string::npos);
    EXPECT_EQ(logged.str().find("Secr3t-pw"), std::string::npos) << logged.str();

    // Interface 5 reads; logging in is refused, Connected just says no.
    THostDataBase odd(&session);
    odd.SetSection("HostDB2");
    ASSERT_TRUE(odd.ReadParams(ini, message, error));
    // An interface of 5 is read without complaint: Connected returns false and Disconnect does not
    // throw, but Login and ExecSQL do.
    EXPECT_FALSE(odd.Connected());
    odd.Disconnect();
    try {
        odd.Login("a", "b");
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "Host DB Interface unknown");
    }
    EXPECT_THROW(odd.ExecSQL("select 1"), EStratumError);

    // A missing file makes ReadParams return false, with that message and error code 1.
    EXPECT_FALSE(db.ReadParams(dir.File("missing.ini"), message, error));
    EXPECT_EQ(message, "Host DB Parameter file missing");
    EXPECT_EQ(error, 1);
}

// SetStorageName sets DBName from a known storage code, and any other code gives "Unknown system".
TEST(HostDataBase, StorageNamesAssignAndTheList) {
    THostDataBase a;
    a.SetStorageName("999TPPSYSTMONE");
    EXPECT_EQ(a.DBName(), "TPP SystmOne");
    a.SetStorageName("999XYZ");
    EXPECT_EQ(a.DBName(), "Unknown system");
    a.SetDBInterface(2);
    a.SetIntDBType(5);
    a.SetDataName("dn");
    a.SetConnectionString("Provider=P;Password=x");

    THostDataBase b;
    b.SetDBInterface(2);
    // Assign copies the name, type, data name and connection string from a onto b.
    b.Assign(a);
    EXPECT_EQ(b.DBName(), "Unknown system");
    EXPECT_EQ(b.IntDBType(), 5);
    EXPECT_EQ(b.DataName(), "dn");
    EXPECT_EQ(b.ConnectionString(), "Provider=P;Password=x");

    // FindByStorageName gives nullptr on an empty list. In a non-empty list a miss returns the
    // first item, and the lowercase lookup shows the match is case-sensitive.
    THostDatabaseList list;
    EXPECT_EQ(list.FindByStorageName("X"), nullptr);
    THostDataBase& first = list.AddNew();
    first.SetStorageName("999IPSVISION");
    list.AddNew().SetStorageName("999TXSYNERGY");
    EXPECT_EQ(list.FindByStorageName("999TXSYNERGY"), &list.Items(1));
    EXPECT_EQ(list.FindByStorageName("999txsynergy"), &first);  // exact match only, else the first
    EXPECT_EQ(list.Last(), &list.Items(1));

    THostDataBase kind1;
    kind1.SetDBInterface(1);
    kind1.SetLoginName("u");
    kind1.SetPassword("p");
    kind1.SetDatabase("/db.fdb");
    // Kind 1 builds its string from login, password and database, each item ended by a semicolon.
    // Kind 0 returns an explanatory text rather than throwing.
    EXPECT_EQ(kind1.ConnectionString(), "User=u;Password=p;Database=/db.fdb;");
    THostDataBase kind0;
    EXPECT_EQ(kind0.ConnectionString(), "Connection string not supported by this interface");
}

// Kind 1 is not accepted by these blob calls, so each throws, and its message is compared word for
// word.
TEST(HostDataBase, ContentOperationsOfOtherKindsRaiseTheirAssertions) {
    THostDataBase db;
    db.SetDBInterface(1);
    // Returns what() of any std::exception thrown by f, or "no error" when f returns, so a missing
    // throw shows up as a mismatch.
    auto message = [](auto f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { db.ReadTextBlob("T", "K", "v", "C"); }), "Host DB Interface is not ADOor remote");
    EXPECT_EQ(message([&] { db.ReadBinaryBlobToFile("T", "K", "v", "C", "/tmp/x"); }),
              "Host DB Interface is not ADO or remote");
    EXPECT_EQ(message([&] { db.WriteTextBlob("T", "K", "v", "C", "x"); }), "Host DB Interface is not ADO or Remote");
    EXPECT_EQ(message([&] { db.WriteTextBlobFromFile("T", "K", "v", "C", "/x"); }),
              "Host DB Interface is not ADO or Remote");
    EXPECT_EQ(message([&] { db.WriteBinaryBlobFromFile("T", "K", "v", "C", "/x"); }),
              "Host DB Interface is not ADO or remote");
}

struct ColumnsCase {
    int type;
    const char* in;
    const char* out;
};

// Type 1 turns datetime in any case into date. Types 2 and 5 uppercase the definitions and turn
// DATE into DATETIME. Type 7 leaves the text as written.
TEST(HostDataBase, ColumnDefinitionsAdjustedByType) {
    const ColumnsCase cases[] = {
        {1, "ID INTEGER, SEEN datetime, AT DateTime)", "ID INTEGER, SEEN date, AT date)"},
        {2, "ID integer, BIRTH DATE, SEEN date)", "ID INTEGER, BIRTH DATETIME, SEEN DATETIME)"},
        {5, "BIRTH Date , X int", "BIRTH DATETIME , X INT"},
        {7, "BIRTH DATE, SEEN datetime", "BIRTH DATE, SEEN datetime"},
    };
    for (const auto& c : cases) EXPECT_EQ(THostDataBase::AdjustColumns(c.in, c.type), c.out) << c.in;
}

struct DialectCase {
    int type;
    bool upper;
    const char* in;
    const char* out;
};

// For kind 2 the rewrite depends on the type. Type 5 turns || into +. Types 2 and 5 turn
// SUBSTRING(x FROM a FOR b) into comma form. Types 1 and 7 only uppercase. With the upper flag,
// quoted literals and quoted identifiers keep their case.
TEST(SqlDialect, SetSqlRewritesForTheOdbcKind) {
    const DialectCase cases[] = {
        {5, true, "select a || b from t", "SELECT A + B FROM T\r\n"},
        {2, true, "select SUBSTRING(x FROM 2 FOR 4) from t", "SELECT SUBSTRING(X , 2 , 4) FROM T"},
        {5, true, "SELECT SUBSTRING(NAME FROM 1 FOR 3) AS X FROM T",
         "SELECT SUBSTRING(NAME , 1 , 3) AS X FROM T"},
        // The first argument's own parentheses cut the piece short, as they always did.
        {5, true, "select substring(upper(x) from 2 for 4) from t",
         "SELECT SUBSTRING(UPPER(X) FROM 2 FOR 4) FROM T"},
        {5, true, "select 'it''s ''Mixed''', \"Quoted Id\" from t where a = 'x||y'",
         "SELECT 'it''s ''Mixed''', \"Quoted Id\" FROM T WHERE A = 'x+y'\r\n"},
        {1, true, "select a || b, substring(x from 2 for 4) from t",
         "SELECT A || B, SUBSTRING(X FROM 2 FOR 4) FROM T\r\n"},
        {7, true, "select * from stratum.\"VKSQLFILES\" where \"SQLNAME\" = 'Abc'",
         "SELECT * FROM STRATUM.\"VKSQLFILES\" WHERE \"SQLNAME\" = 'Abc'\r\n"},
        {5, false, "select a || b from t", "select a + b from t\r\n"},
    };
    for (const auto& c : cases) {
        THostDataBase db;
        db.SetDBInterface(2);
        db.SetIntDBType(c.type);
        db.SetUpperCaseADOSQL(c.upper);
        // The query is bound to db, whose kind, type and upper flag decide how its text is
        // rewritten.
        TVkQuery q(db);
        q.SetSQLText(c.in);
        EXPECT_EQ(q.GetSQL(), TextToLines(c.out)) << c.in;
    }
    // Other kinds keep the text as written.
    THostDataBase sqlite;
    // Kind 0 keeps the lines as written even with type 5, where kind 2 would rewrite ||.
    sqlite.SetDBInterface(0);
    sqlite.SetIntDBType(5);
    TVkQuery q(sqlite);
    q.SetSQL({"select a || b", "from t"});
    EXPECT_EQ(q.GetSQL(), (std::vector<std::string>{"select a || b", "from t"}));

    THostDataBase unknown;
    // Kind 7 is unknown, so both reading the SQL and getting a dataset throw.
    unknown.SetDBInterface(7);
    TVkQuery u(unknown);
    EXPECT_THROW(u.GetSQL(), EStratumError);
    EXPECT_THROW(u.GetDataset(), EStratumError);
}

// Each :name placeholder is replaced by the callback's marker for its 0-based position, and the
// optional third argument receives the count. Here two placeholders become ? and n is 2.
TEST(SqlDialect, SuitePlaceholdersBecomeEngineMarkers) {
    const auto q = [](int) { return std::string("?"); };
    const auto dollar = [](int i) { return "$" + std::to_string(i + 1); };
    int n = 0;
    EXPECT_EQ(TranslatePlaceholders("insert into t values (:Params0,:Params1 )", q, &n),
              "insert into t values (?,? )");
    EXPECT_EQ(n, 2);
    // Placeholders inside quoted literals and -- comments are skipped, so only :vcontent2 is
    // numbered: index 0 gives $1.
    EXPECT_EQ(TranslatePlaceholders("update t set c = :vcontent2 where k = ':not' -- :no\n", dollar),
              "update t set c = $1 where k = ':not' -- :no\n");
    // x::int, a:b and ":id" in double quotes are left alone; only :p becomes $1.
    EXPECT_EQ(TranslatePlaceholders("select x::int, a:b, \":id\" from t where y = :p", dollar),
              "select x::int, a:b, \":id\" from t where y = $1");
}

}  // namespace
}  // namespace stratum
