// One host database per engine the data access layer serves, for the table of
// cases that runs against each of them:
//   SQLite      interface kind 0 on a scratch file
//   PostgreSQL  interface kind 2, database type 7, through libpq, on the test
//               server (skipped when STRATUM_PG_PORT is not set)
//   SQLiteODBC  interface kind 2 through the SQLite ODBC driver, on a scratch file
//   Firebird    interface kind 1, database type 1, on a scratch database file of
//               SQL dialect 3 opened by the embedded engine
//   MariaDB     interface kind 4 on the test server (skipped when
//               STRATUM_MARIADB_PORT is not set)
//   DataService interface kind 3 through the project's reference data service
//               library on the PostgreSQL test server (only in the test
//               programs built with that library's path; skipped when
//               STRATUM_PG_PORT is not set). Not one of STRATUM_ALL_ENGINES:
//               a table of cases adds it where the kind has the operations.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataServiceLibrary.h"
#include "dataaccess/FirebirdDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/DateTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {

enum class TEngine { SQLite, PostgreSQL, SQLiteODBC, Firebird, MariaDB, DataService };

inline const char* EngineName(TEngine e) {
    switch (e) {
        case TEngine::SQLite: return "SQLite";
        case TEngine::PostgreSQL: return "PostgreSQL";
        case TEngine::SQLiteODBC: return "SQLiteODBC";
        case TEngine::Firebird: return "Firebird";
        case TEngine::MariaDB: return "MariaDB";
        case TEngine::DataService: return "DataService";
    }
    return "?";
}

// A new, empty Firebird database file (dialect 3 unless asked otherwise, UTF8).
// Forced writes are off: a scratch file need not survive a crash.
inline void CreateFirebirdFile(const std::string& path, int dialect = 3) {
    UseFirebirdLockFolder();
    TFirebirdConnectOptions o;
    o.database = path;
    o.user = "SYSDBA";
    o.sqlDialect = dialect;
    o.charSet = "UTF8";
    TFirebirdCreateOptions create;
    create.defaultCharSet = "UTF8";
    create.forcedWrites = false;
    TFirebirdConnection::CreateDatabase(o, create);
}

// Makes a host database for an engine; empty (with reason) when it cannot run here.
struct THostFactory {
    TTempDir dir;
    TStandaloneHostSession session;
    std::string skipReason;

    std::unique_ptr<THostDataBase> Make(TEngine engine, const std::string& fileName = "engine.db") {
        auto db = std::make_unique<THostDataBase>(&session);
        if (!Configure(*db, engine, fileName)) return nullptr;
        db->Login("", "");
        return db;
    }

    // Sets up a host database made elsewhere (one of a THostDatabaseList) for the
    // engine, without connecting it; false (with skipReason) when the engine
    // cannot run here.
    bool Configure(THostDataBase& target, TEngine engine, const std::string& fileName = "engine.db") {
        THostDataBase* db = &target;
        switch (engine) {
            case TEngine::SQLite: {
                const std::string path = dir.File(fileName);
                OpenSqliteConnection(path, {.create = true});
                db->SetDBInterface(0);
                db->SetIntDBType(0);
                db->SetDateFormat(0);
                db->SetDatabase(path);
                break;
            }
            case TEngine::PostgreSQL: {
                const auto pg = TPgServer::FromEnvironment();
                if (!pg) {
                    skipReason = kPgSkipReason;
                    return false;
                }
                db->SetDBInterface(2);
                db->SetIntDBType(7);
                db->SetDateFormat(4);
                db->SetConnectionString(pg->AdoString());
                session.SetSuiteDatabaseType(7);
                break;
            }
            case TEngine::SQLiteODBC: {
                const std::string path = dir.File(fileName);
                OpenSqliteConnection(path, {.create = true});
                db->SetDBInterface(2);
                db->SetIntDBType(6);
                db->SetDateFormat(0);
                db->SetConnectionString("Driver=SQLite3;Database=" + path);
                break;
            }
            case TEngine::Firebird: {
                const std::string path = dir.File(fileName + ".fdb");
                CreateFirebirdFile(path);
                db->SetDBInterface(1);
                db->SetIntDBType(1);
                db->SetSQLDialect(3);
                db->SetCharSet("UTF8");
                db->SetDateFormat(5);  // 'dd.mm.yyyy hh:nn:ss', which Firebird reads day first
                db->SetDatabase(path);
                db->SetLoginName("SYSDBA");  // the embedded engine checks no password
                break;
            }
            case TEngine::MariaDB: {
                const auto md = TMariaDbServer::FromEnvironment();
                if (!md) {
                    skipReason = kMariaDbHostSkipReason;
                    return false;
                }
                db->SetDBInterface(4);
                db->SetIntDBType(4);
                db->SetDateFormat(2);  // 'yyyymmdd'
                db->SetServer(md->Server());
                db->SetMYSQLDatabaseName(md->database);
                session.SetMySQLLogin(md->user, md->password);
                break;
            }
            case TEngine::DataService: {
#ifdef STRATUM_QVNSERVICE_PG
                const auto pg = TPgServer::FromEnvironment();
                if (!pg) {
                    skipReason = kPgSkipReason;
                    return false;
                }
                // The process-wide binding loads the built library; the default
                // folder is one that holds nothing.
                TDataServiceLibrary::Instance().Configure(STRATUM_QVNSERVICE_PG, dir.File("no-default-folder"));
                db->SetDBInterface(3);
                // A type without dialect rewrites or quoted suite tables: the
                // library's tables are plain names in the server's default schema.
                db->SetIntDBType(0);
                db->SetDateFormat(2);  // 'yyyymmdd', which the server reads whatever its date style
                db->SetRemoteURL(pg->Uri());
                db->SetDataName(pg->database);
                break;
#else
                skipReason = "this test program is built without the reference data service library";
                return false;
#endif
            }
        }
        return true;
    }
};

class EngineTest : public ::testing::TestWithParam<TEngine> {
protected:
    void SetUp() override {
        db_ = hosts_.Make(GetParam());
        if (!db_) GTEST_SKIP() << hosts_.skipReason;
        if (GetParam() == TEngine::PostgreSQL) Exec("CREATE SCHEMA IF NOT EXISTS stratum");
    }
    void TearDown() override {
        if (!db_) return;
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            try {
                db_->Connection()->ExecuteDirect("drop table " + *it);
            } catch (const std::exception&) {
            }
        }
    }

    TEngine Engine() const { return GetParam(); }
    bool IsPg() const { return GetParam() == TEngine::PostgreSQL; }
    bool IsFirebird() const { return GetParam() == TEngine::Firebird; }
    bool IsMariaDb() const { return GetParam() == TEngine::MariaDB; }
    bool IsDataService() const { return GetParam() == TEngine::DataService; }
    // A function giving a new random number on every call, in the engine's SQL.
    const char* RandomFn() const { return IsFirebird() || IsMariaDb() ? "rand()" : "random()"; }
    // A column name as the suite writes it in table definitions: quoted upper case,
    // except on MariaDB, which reads double quotes as a text, and on the data
    // service, whose server folds the unquoted names that MaxValue reads.
    std::string Col(const std::string& name) const {
        return IsMariaDb() || IsDataService() ? name : "\"" + name + "\"";
    }
    // The type of a long text column.
    const char* TextType() const { return IsFirebird() ? "BLOB SUB_TYPE TEXT" : "TEXT"; }
    int Kind() const { return db_->DBInterface(); }
    THostDataBase& Db() { return *db_; }
    IDbConnection& Conn() { return *db_->Connection(); }

    // A table name of this test process (several test processes share one server).
    std::string Table(const std::string& base) {
        const std::string name = base + std::to_string(::getpid());
        created_.push_back(name);
        return name;
    }
    // The table's name as a DROP statement reaches it (the quoted stratum form on PostgreSQL).
    void TrackQuoted(const std::string& name) { created_.push_back("stratum.\"" + name + "\""); }

    void Exec(const std::string& sql) { db_->Connection()->ExecuteDirect(sql); }
    long long Count(const std::string& table) {
        return FirstValue(Conn(), "select count(*) from " + table).AsInt64();
    }
    // A binary column that takes documents of megabytes (MariaDB's BLOB stops at 64 KB).
    const char* BlobType() const {
        return IsPg() || IsDataService() ? "BYTEA" : IsMariaDb() ? "LONGBLOB" : "BLOB";
    }
    // The date literal of the host's date format. The SQLite ODBC driver reads only
    // the single-quoted form of the ODBC escape, so it gets that one.
    std::string DateLit(TDateTime day) const {
        if (GetParam() == TEngine::SQLiteODBC) return "{d '" + FormatDateTime("yyyy-mm-dd", day) + "'}";
        return DateLiteral(db_->DateFormat(), day);
    }

    THostFactory hosts_;
    std::unique_ptr<THostDataBase> db_;
    std::vector<std::string> created_;
};

inline std::string EngineCaseName(const ::testing::TestParamInfo<TEngine>& info) {
    return EngineName(info.param);
}

#define STRATUM_ALL_ENGINES(Fixture)                                                      \
    INSTANTIATE_TEST_SUITE_P(Engines, Fixture,                                            \
                             ::testing::Values(TEngine::SQLite, TEngine::PostgreSQL,      \
                                               TEngine::SQLiteODBC, TEngine::Firebird,    \
                                               TEngine::MariaDB),                         \
                             EngineCaseName)

}  // namespace stratum
