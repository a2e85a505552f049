// Interface kind 2: the routines and messages of the ADO kind the suite was
// written for. PostgreSQL (type 7) is reached through libpq (PgDriver.h), with the
// login read from the settings' connection string; every other source, and a
// PostgreSQL database named by an ODBC data source, through ODBC, the settings'
// ADO connection string mapped to ODBC when the connection is made
// (ConnectionString.h). Whichever driver serves, the kind answers the same.

#include "dataaccess/ConnectionString.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/PgDriver.h"
#include "dataaccess/SqlDialect.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// Whether a PostgreSQL connection string is served by libpq: everything it needs
// is in the string. A data source name (DSN=, FILEDSN=, or the ODBC provider's
// Data Source) keeps its settings in the ODBC configuration, which only the
// driver manager reads, and a Driver= naming something other than a PostgreSQL
// driver asks for that driver: those stay on ODBC.
bool UsesLibpq(const std::string& cs, TDbType type) {
    if (type != TDbType::PostgreSql) return false;
    std::vector<TConnectionItem> items = ParseConnectionString(cs);
    const std::string extended = ConnectionItemValue(items, "Extended Properties");
    if (!extended.empty())
        for (auto& it : ParseConnectionString(extended)) items.push_back(std::move(it));
    for (const auto& it : items) {
        if (SameText(it.key, "DSN") || SameText(it.key, "FILEDSN")) return false;
        if (SameText(it.key, "Driver") && AnsiUpperCase(it.value).find("POSTGRES") == std::string::npos)
            return false;
        if (SameText(it.key, "Provider") && SameText(Trim(it.value).substr(0, 7), "MSDASQL") &&
            !ConnectionItemValue(items, "Data Source").empty() && ConnectionItemValue(items, "Driver").empty())
            return false;
    }
    return true;
}

// What the log shows of a libpq login: never the password.
std::string DescribeLogin(const TPgConnectOptions& o) {
    return "host=" + o.host + " port=" + o.port + " dbname=" + o.database + " user=" + o.user +
           (o.password.empty() ? "" : " password=*****");
}

// Every statement of this kind's routines may run this long.
constexpr int kRoutineTimeout = 3000;
// Seconds a statement of TVkQuery may run.
constexpr int kCommandTimeout = 600;

class TOdbcEngine final : public THostEngine {
public:
    using THostEngine::THostEngine;

    TDbInterface Kind() const override { return TDbInterface::Odbc; }

    const THostEngineMessages& Messages() const override {
        using S = TStatementFailure::TShown;
        static const THostEngineMessages kMessages = {
            "Unable to connect to ADO Host data",
            {"Error running SQL\r\n", S::AsWritten, "\r\n"},
            {"Error getting Integer\r\n", S::AsLines, "\r\n"},
            {"Error running SQL\r\n\r\n", S::None, ""},
        };
        return kMessages;
    }

    bool Login(const std::string&, const std::string&) override {
        try {
            const bool createdNow = !created_;
            if (createdNow) Create();
            IHostSession& session = host_.Session();
            std::string cs = host_.ConnectionString();
            const std::string password = session.SessionPassword();
            if (cs.find(password) == std::string::npos) cs = ReplacePasswordItem(cs, password);
            // The connection made on first use already runs on this very string:
            // no need to close it and connect again.
            if (!(createdNow && conn_ && conn_->Connected() && cs == connectedWith_)) {
                conn_.reset();
                Connect(cs);
            }
            if (BritishLanguage(host_.DbType())) RunStatement(*conn_, "SET LANGUAGE 'British'");
            return true;
        } catch (const std::exception& e) {
            conn_.reset();
            RaiseConnectFailure(e);
        }
    }

    bool Connected() override {
        if (!created_) {
            try {
                Create();
            } catch (const std::exception& e) {
                VantorLog().Log(Messages().connectFailed, 1, e.what(), lsDebug);
                return false;
            }
        }
        return conn_ && conn_->Connected();
    }

    void Disconnect() override { conn_.reset(); }
    IDbConnection* Connection() override { return conn_.get(); }
    TConnectionOpener SeparateConnectionOpener() const override {
        if (!conn_ || connectedWith_.empty()) return {};
        return [cs = connectedWith_, type = host_.DbType()] {
            std::unique_ptr<IDbConnection> conn;
            if (UsesLibpq(cs, type))
                conn = OpenPgConnection(PgConnectOptionsFrom(cs));
            else
                conn = OpenOdbcConnection(IsOdbcConnectionString(cs) ? cs : AdoToOdbcConnectionString(cs, type));
            if (BritishLanguage(type)) RunStatement(*conn, "SET LANGUAGE 'British'");
            return conn;
        };
    }
    std::string ConnectionString() const override { return FilledConnectionString(); }

    // The session's password goes in when the string does not already carry it.
    std::string DataConnectionString() const override {
        std::string value = FilledConnectionString();
        const std::string password = host_.Session().SessionPassword();
        if (value.find(password) == std::string::npos) value = ReplacePasswordItem(value, password);
        return value;
    }

    // SQL Server names a table [catalog]..table. PostgreSQL reads "catalog.table"
    // as schema.table, and no schema carries the database's name: its tables
    // take no prefix and land in the connection's search path.
    std::string CatalogPrefix() const override {
        if (host_.DbType() == TDbType::PostgreSql) return {};
        std::string catalog = ValueAfterKey(FilledConnectionString(), "Initial Catalog");
        if (!catalog.empty() && catalog.find('[') == std::string::npos)
            catalog = "[" + Trim(catalog) + "]";
        return catalog + "..";
    }

    int CommandTimeout() const override { return kCommandTimeout; }
    bool AdjustsDialect() const override { return true; }

    // The cursor choices of the ADO kind: forward-only only on PostgreSQL (type 7)
    // and not when the main host system reads through static cursors; the other
    // types read through a scrollable (keyset) cursor.
    bool ForwardOnly(bool requested) const override {
        return requested && host_.DbType() == TDbType::PostgreSql &&
               !host_.Session().MainHostUsesStaticCursors();
    }

    // PostgreSQL is given the integer parameters' types; elsewhere the closing
    // bracket stands on a line of its own.
    TInsertPlaceholders FunctionInsertPlaceholders() const override {
        return host_.DbType() == TDbType::PostgreSql ? TInsertPlaceholders::CastIntegers
                                                     : TInsertPlaceholders::CloseOnOwnLine;
    }

    bool CreateTable(const std::string& name, const std::string& columns) override {
        // The quoted stratum form belongs to the PostgreSQL suite database only,
        // as in every other suite statement; other types use the name as written.
        const bool quoted = SuiteTablesQuoted(host_.DbType());
        const std::string target = quoted ? "stratum.\"" + name + "\"" : name;
        const std::vector<std::string> lines = {"CREATE TABLE " + target, "(" + columns + ")"};
        try {
            RunStatement(Conn(), LinesToText(lines), kRoutineTimeout);
            if (Conn().SupportsGrant())
                RunStatement(Conn(), "GRANT ALL ON " + target + " TO PUBLIC", kRoutineTimeout);
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error creating table\r\n" + LinesToText(lines) + "\r\n", e);
        }
        return true;
    }

    bool CreateTempTable(const std::string& name, const std::string& columns, TDbType) override {
        const std::vector<std::string> lines = {"CREATE TABLE " + name, "(" + columns + ")"};
        try {
            RunStatement(Conn(), LinesToText(lines), kRoutineTimeout);
            if (Conn().SupportsGrant())
                RunStatement(Conn(), "GRANT ALL ON " + name + " TO PUBLIC", kRoutineTimeout);
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error making temp table\r\n", e);
        }
        return true;
    }

    bool DropTable(const std::string& name) override {
        std::string sql = "drop table " + name;
        if (SuiteTablesQuoted(host_.Session().SuiteDbType()) && name.find("VKPOP") != std::string::npos)
            sql = "drop table stratum.\"" + name + "\"";
        try {
            RunStatement(Conn(), sql, kRoutineTimeout);
            return true;
        } catch (const std::exception& e) {
            // A missing table is recognised by the engine's own code (42P01, 42S02,
            // "no such table") as well as by the wording.
            if (IsMissingTableError(e) || std::string(e.what()).find("exist") != std::string::npos)
                return true;
            VantorLog().Log("drop table failed", 47, e.what(), lsWarning);
            return false;
        }
    }

    bool TableExists(const std::string& name, const std::string& systemName) override {
        std::string table = name;
        if (auto p = table.find('['); p != std::string::npos) table.erase(p, 1);
        if (auto p = table.find(']'); p != std::string::npos) table.erase(p, 1);
        table = Trim(table);
        std::vector<std::string> lines;
        IDbConnection& conn = Conn();
        if (conn.IsEngine("SQLite")) {
            // The SQLite ODBC driver (light tests): its own catalogue.
            lines = {"select count(*) from sqlite_master",
                     "where type in ('table','view') and name = " + SQLLiteral(table) +
                         " collate nocase"};
        } else if (systemName != "TPP SystmOne" && systemName != "Leto PostgreSQL" &&
                   systemName != "IM1 Vision") {
            lines = {"select count(*) from sysobjects",
                     "where sysobjects.xtype = " + SQLLiteral("U"), "AND name = " + SQLLiteral(table)};
        } else {
            lines = {"select count(*)", "from information_schema.tables ",
                     "where table_schema = 'stratum'", "AND table_name = " + SQLLiteral(table)};
        }
        try {
            const TDbValue v = FirstValue(conn, LinesToText(lines), kRoutineTimeout);
            return !v.IsNull() && v.AsInt64() > 0;
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error running SQL\r\n" + LinesToText(lines) + "\r\n", e);
        }
    }

protected:
    int RoutineTimeout() const override { return kRoutineTimeout; }

private:
    // The connection made on first use, with the connection string the session
    // decided (the host systems' login rules are applied before this) and the
    // session's password in it.
    void Create() {
        created_ = true;
        std::string cs = host_.ConnectionString();
        const std::string password = host_.Session().SessionPassword();
        if (cs.find(password) == std::string::npos) cs = ReplacePasswordItem(cs, password);
        Connect(cs);
    }

    void Connect(const std::string& cs) {
        if (UsesLibpq(cs, host_.DbType())) {
            const TPgConnectOptions login = PgConnectOptionsFrom(cs);
            VantorLog().Log("Connecting to PostgreSQL", 1, DescribeLogin(login), lsDebug);
            conn_ = OpenPgConnection(login);
            connectedWith_ = cs;
            return;
        }
        const std::string odbc =
            IsOdbcConnectionString(cs) ? cs : AdoToOdbcConnectionString(cs, host_.DbType());
        VantorLog().Log("Connecting to ODBC data source", 1, MaskPasswordItems(odbc), lsDebug);
        conn_ = OpenOdbcConnection(odbc);
        connectedWith_ = cs;
    }

    bool created_ = false;
    std::unique_ptr<IDbConnection> conn_;
    std::string connectedWith_;
};

}  // namespace

std::unique_ptr<THostEngine> MakeOdbcEngine(THostDataBase& host) {
    return std::make_unique<TOdbcEngine>(host);
}

}  // namespace stratum
