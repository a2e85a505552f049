// The interface kind and database type numbers as enumerations: the stored
// integer and the enumeration convert both ways without loss, numbers without a
// name included, from the settings file to the host database and back; each
// named value is the number the settings use; the SQL traits of each type; the
// engine each kind gets; and the cursor rule that the main host system decides.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "dataaccess/DbKinds.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqlDialect.h"
#include "dataaccess/VkQuery.h"
#include "functions/IniFile.h"
#include "functions/StratumError.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

TEST(DbKinds, NamedInterfaceKindsAreTheStoredNumbers) {
    const struct {
        TDbInterface kind;
        int stored;
    } cases[] = {
        {TDbInterface::Sqlite, 0},      {TDbInterface::Firebird, 1}, {TDbInterface::Odbc, 2},
        {TDbInterface::DataService, 3}, {TDbInterface::MariaDb, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ToInt(c.kind), c.stored);
        EXPECT_EQ(ToDbInterface(c.stored), c.kind);
        EXPECT_TRUE(IsKnown(c.kind));
    }
}

TEST(DbKinds, NamedDatabaseTypesAreTheStoredNumbers) {
    const struct {
        TDbType type;
        int stored;
    } cases[] = {
        {TDbType::FileTables, 0},       {TDbType::Firebird, 1}, {TDbType::SqlServer, 2},
        {TDbType::SqlServerBritish, 5}, {TDbType::DbfFiles, 6}, {TDbType::PostgreSql, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ToInt(c.type), c.stored);
        EXPECT_EQ(ToDbType(c.stored), c.type);
    }
}

// Every integer comes back as it went in, whether the program names it or not.
TEST(DbKinds, EveryStoredNumberRoundTrips) {
    const struct {
        int stored;
        bool knownKind;
    } cases[] = {
        {INT_MIN, false}, {-1, false}, {0, true},   {1, true},     {2, true},     {3, true},
        {4, true},        {5, false},  {6, false},  {7, false},    {8, false},    {42, false},
        {1000, false},    {INT_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ToInt(ToDbInterface(c.stored)), c.stored);
        EXPECT_EQ(ToInt(ToDbType(c.stored)), c.stored);
        EXPECT_EQ(IsKnown(ToDbInterface(c.stored)), c.knownKind);
    }
    // Numbers without a name differ from every named value and from each other.
    EXPECT_NE(ToDbType(3), ToDbType(4));
    EXPECT_NE(ToDbType(42), TDbType::PostgreSql);
}

TEST(DbKinds, WhatEachDatabaseTypeMeansForTheSql) {
    const struct {
        int stored;
        bool sqlServer, british, quotedSuite;
    } cases[] = {
        {0, false, false, false}, {1, false, false, false}, {2, true, false, false},
        {3, false, false, false}, {4, false, false, false}, {5, true, true, false},
        {6, false, false, false}, {7, false, false, true},  {42, false, false, false},
        {-7, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const TDbType type = ToDbType(c.stored);
        EXPECT_EQ(SqlServerStyle(type), c.sqlServer);
        EXPECT_EQ(BritishLanguage(type), c.british);
        EXPECT_EQ(SuiteTablesQuoted(type), c.quotedSuite);
        // The "||" rewrite is what SQL Server style means for a statement's text.
        EXPECT_EQ(AdjustDialect({"SELECT A||B FROM T"}, false, type),
                  c.sqlServer ? "SELECT A+B FROM T\r\n" : "SELECT A||B FROM T\r\n");
    }
}

// The settings file's numbers reach the host database unchanged, named or not,
// and a copy of the host database keeps the type.
TEST(DbKinds, HostDatabaseKeepsTheNumbersOfItsSettings) {
    TTempDir dir;
    const std::string ini = dir.File("HOSTS.INI");
    WriteBytes(ini,
               "[Named]\nInterface=2\nIntDBType=7\n"
               "[UnknownType]\nInterface=0\nIntDBType=42\n"
               "[NegativeType]\nInterface=1\nIntDBType=-3\n"
               "[UnnamedType]\nInterface=4\nIntDBType=3\n"
               "[UnknownKind]\nInterface=9\nIntDBType=5\n"
               "[Defaults]\nDBName=x\n");
    const struct {
        const char* section;
        int kind, type;
    } cases[] = {
        {"Named", 2, 7},     {"UnknownType", 0, 42}, {"NegativeType", 1, -3},
        {"UnnamedType", 4, 3}, {"UnknownKind", 9, 5},  {"Defaults", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        THostDataBase db;
        db.SetSection(c.section);
        std::string message;
        int error = 0;
        ASSERT_TRUE(db.ReadParams(ini, message, error)) << message;
        EXPECT_EQ(db.DBInterface(), c.kind);
        EXPECT_EQ(db.Interface(), ToDbInterface(c.kind));
        EXPECT_EQ(db.IntDBType(), c.type);
        EXPECT_EQ(db.DbType(), ToDbType(c.type));

        THostDataBase copy;
        copy.Assign(db);
        EXPECT_EQ(copy.IntDBType(), c.type);

        // Written back through the settings writer, the file holds the same numbers.
        const std::string out = dir.File(std::string(c.section) + ".INI");
        TIniFile w(out);
        w.WriteInteger("HostDB", "Interface", db.DBInterface());
        w.WriteInteger("HostDB", "IntDBType", ToInt(db.DbType()));
        EXPECT_EQ(ReadBytes(out), "[HostDB]\nInterface=" + std::to_string(c.kind) +
                                      "\nIntDBType=" + std::to_string(c.type) + "\n");
    }
}

TEST(DbKinds, EnumAndIntegerSettersAgree) {
    THostDataBase db;
    db.SetInterface(TDbInterface::MariaDb);
    db.SetDbType(ToDbType(12));
    EXPECT_EQ(db.DBInterface(), 4);
    EXPECT_EQ(db.IntDBType(), 12);
    db.SetDBInterface(2);
    db.SetIntDBType(5);
    EXPECT_EQ(db.Interface(), TDbInterface::Odbc);
    EXPECT_EQ(db.DbType(), TDbType::SqlServerBritish);
}

// Each kind gets its own engine (kind 3 the data service library's); unknown
// kinds get none and answer with their messages.
TEST(DbKinds, EachKindHasItsEngine) {
    const struct {
        int kind;
        bool engine;
        const char* loginFailure;  // without an engine
    } cases[] = {
        {0, true, ""},
        {1, true, ""},
        {2, true, ""},
        {3, true, ""},
        {4, true, ""},
        {5, false, "Host DB Interface unknown"},
        {-1, false, "Host DB Interface unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        THostDataBase db;
        db.SetDBInterface(c.kind);
        ASSERT_EQ(db.Engine() != nullptr, c.engine);
        if (c.engine) {
            EXPECT_EQ(db.Engine()->Kind(), db.Interface());
            continue;
        }
        EXPECT_FALSE(db.Connected());
        EXPECT_EQ(db.Connection(), nullptr);
        EXPECT_EQ(db.ConnectionString(), "Connection string not supported by this interface");
        try {
            db.Login("u", "p");
            ADD_FAILURE() << "no error";
        } catch (const EStratumError& e) {
            EXPECT_STREQ(e.what(), c.loginFailure);
        }
    }
    // Changing the kind changes the engine.
    THostDataBase db;
    db.SetDBInterface(1);
    db.SetDBInterface(4);
    ASSERT_NE(db.Engine(), nullptr);
    EXPECT_EQ(db.Engine()->Kind(), TDbInterface::MariaDb);
}

// ODBC statements read forward-only on PostgreSQL only, and not when the main host
// system reads through static cursors; the other kinds always read forward-only.
// No connection is needed: the cursor is chosen when the query is made.
TEST(DbKinds, MainHostSystemDecidesTheOdbcCursor) {
    const struct {
        int kind, type;
        const char* mainHost;
        bool forwardOnly;
    } cases[] = {
        {2, 7, "TPP SystmOne", true},
        {2, 7, "IPS Vision", false},
        {2, 7, "ips vision", true},  // the system name is compared exactly
        {2, 5, "TPP SystmOne", false},
        {2, 42, "", false},
        {0, 0, "IPS Vision", true},
        {1, 1, "IPS Vision", true},
        {4, 7, "IPS Vision", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.type) + "/" + c.mainHost);
        TStandaloneHostSession session;
        session.SetMainHostSystemName(c.mainHost);
        EXPECT_EQ(session.MainHostUsesStaticCursors(), std::string(c.mainHost) == "IPS Vision");
        THostDataBase db(&session);
        db.SetDBInterface(c.kind);
        db.SetIntDBType(c.type);
        auto query = db.NewQuery();
        EXPECT_EQ(query->IsUniDirectional(), c.forwardOnly);
    }
    // The host database decides it from its own system name.
    THostDataBase vision;
    vision.SetStorageName("999IPSVISION");
    EXPECT_TRUE(vision.StaticCursors());
    vision.SetDBName("TPP SystmOne");
    EXPECT_FALSE(vision.StaticCursors());
}

}  // namespace
}  // namespace stratum
