// Interface kind 4 on MariaDB Connector/C: the routines and messages of the MySQL
// kind the suite was written for.
//
// The login is the runner settings' MySQLUser / MySQLPassword (the session hands
// them over), never a built-in one. The host database's Server is the host name,
// optionally followed by ":" and a port ("db1:3307"), or the path of the server's
// socket; MYSQLDatabaseName is the database.
//
// What differs from the statements the suite was written with, and why:
// - Table names are not put in double quotes: without ANSI_QUOTES (which the
//   driver keeps off so that "..." stays a text literal for query authors) MariaDB
//   reads them as a syntax error.
// - "GRANT ALL ON <table> TO PUBLIC" needs the grant option, which an ordinary
//   owner of a database does not have; a refused grant leaves the table usable by
//   its owner, so it does not fail the creation (it is logged).
// - Table names are case-sensitive on Linux servers, so TableExists compares them
//   ignoring case, and only within the connected database (information_schema
//   lists every database the login can see).
// - "SET LANGUAGE 'British'" (database type 5) is SQL Server's and a syntax error
//   here; its meaning for MariaDB, English (UK) names of months and days, is
//   set with lc_time_names instead. MariaDB reads date literals the same way
//   whatever the language.
#include "dataaccess/HostDataBase.h"
#include "dataaccess/MariaDbDriver.h"
#include "dataaccess/SqlDialect.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// Server codes of a refused GRANT: 1044 / 1142 access denied for the database or
// table, 1227 a privilege missing, 1410 a server that takes PUBLIC for a user it
// may not create.
bool IsRefusedGrant(const std::exception& e) {
    const auto* db = dynamic_cast<const EDbError*>(&e);
    if (!db) return false;
    const long code = db->NativeCode();
    return code == 1044 || code == 1142 || code == 1227 || code == 1410;
}

// 1051 unknown table (DROP), 1146 no such table, 1109 unknown table in a
// multi-table statement. Not SQLSTATE 42S02 alone: a DROP TABLE of a view answers
// 1965 "is a view" with that state too, and the view is still there.
bool IsMissingTable(const std::exception& e) {
    if (const auto* db = dynamic_cast<const EDbError*>(&e)) {
        const long code = db->NativeCode();
        if (code == 1051 || code == 1146 || code == 1109) return true;
        if (code != 0) return false;
    }
    return std::string(e.what()).find("exist") != std::string::npos;
}

class TMariaDbEngine final : public THostEngine {
public:
    using THostEngine::THostEngine;

    TDbInterface Kind() const override { return TDbInterface::MariaDb; }

    // MariaDB reads a date text only year first ('05/03/2024' is refused or
    // misread whatever the database type says), so a run's dates go in as
    // 'yyyy-mm-dd', which it always reads the same way.
    std::string RunDateLiteral(int, TDateTime value, bool) const override {
        const std::string iso = FormatDateTime("yyyy-mm-dd", value);
        return value == 0 || value == NullDate || iso.empty() ? "NULL" : "'" + iso + "'";
    }

    const THostEngineMessages& Messages() const override {
        using S = TStatementFailure::TShown;
        static const THostEngineMessages kMessages = {
            "Unable to connect to MySQL Host data",
            {"Error running SQL\r\n", S::AsWritten, "\r\n"},
            {"Error getting Integer\r\n", S::AsLines, "\r\n"},
            {"Error running SQL\r\n\r\n", S::None, ""},
        };
        return kMessages;
    }

    bool Login(const std::string&, const std::string&) override {
        try {
            conn_.reset();
            created_ = true;
            Connect();
            return true;
        } catch (const std::exception& e) {
            conn_.reset();
            RaiseConnectFailure(e);
        }
    }

    // The connection made on first use gets the same settings and connects at once.
    bool Connected() override {
        if (!created_) {
            created_ = true;
            try {
                Connect();
            } catch (const std::exception& e) {
                conn_.reset();
                VantorLog().Log(Messages().connectFailed, 1, e.what(), lsDebug);
                return false;
            }
        }
        return conn_ && conn_->Connected();
    }

    void Disconnect() override { conn_.reset(); }
    IDbConnection* Connection() override { return conn_.get(); }
    TConnectionOpener SeparateConnectionOpener() const override {
        if (!conn_) return {};
        return [o = Options(), type = host_.DbType()] { return Open(o, type); };
    }

    // MariaDB has DATETIME: the Firebird-style " date" of type 1 (the default
    // type) would silently drop the time of day, so that type's text goes as written.
    std::string ColumnsFor(const std::string& columns, bool temporary) const override {
        if (host_.DbType() == TDbType::Firebird) return columns;
        return THostEngine::ColumnsFor(columns, temporary);
    }
    bool HasContentRoutines() const override { return false; }
    // Table names are case-sensitive on Linux servers.
    bool CaseSensitiveNames() const override { return true; }

    bool CreateTable(const std::string& name, const std::string& columns) override {
        const std::vector<std::string> lines = {"CREATE TABLE " + name, "(" + columns + ")"};
        try {
            RunStatement(Conn(), LinesToText(lines));
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error creating table\r\n" + LinesToText(lines) + "\r\n", e);
        }
        const std::vector<std::string> grant = {"GRANT ALL ON " + name + " TO PUBLIC"};
        try {
            Grant(name);
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error creating table\r\n" + LinesToText(grant) + "\r\n", e);
        }
        return true;
    }

    bool CreateTempTable(const std::string& name, const std::string& columns, TDbType) override {
        try {
            RunStatement(Conn(), LinesToText({"CREATE TABLE " + name, "(" + columns + ")"}));
            Grant(name);
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error making temp table\r\n", e);
        }
        return true;
    }

    // A missing table counts as dropped; any other failure gives false. Never raises.
    bool DropTable(const std::string& name) override {
        try {
            RunStatement(Conn(), "drop table " + name);
            return true;
        } catch (const std::exception& e) {
            if (IsMissingTable(e)) return true;
            VantorLog().Log("drop table failed", 47, e.what(), lsWarning);
            return false;
        }
    }

    // Never raises.
    bool TableExists(const std::string& name, const std::string&) override {
        try {
            std::string table = Trim(name);
            if (table.size() >= 2 && table.front() == '`' && table.back() == '`')
                table = table.substr(1, table.size() - 2);
            auto st = Conn().Prepare(
                "select count(*)\r\nfrom information_schema.tables\r\n"
                "where table_schema = database() and upper(table_name) = upper(?)");
            st->BindParam(0, TDbValue::Text(table));
            std::vector<TDbValue> row;
            const bool found = st->Execute() && st->Fetch(row) && !row.empty() && row[0].AsInt64() > 0;
            st->CloseCursor();
            return found;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    void Connect() {
        const TMariaDbConnectOptions o = Options();
        VantorLog().Log("Connecting to MySQL database", 1,
                        o.user + "@" + (o.socket.empty() ? o.host : o.socket) + "/" + o.database, lsDebug);
        conn_ = Open(o, host_.DbType());
    }

    // A connection with the kind's session settings (the British date names).
    static std::unique_ptr<IDbConnection> Open(const TMariaDbConnectOptions& o, TDbType type) {
        std::unique_ptr<IDbConnection> conn = OpenMariaDbConnection(o);
        if (BritishLanguage(type)) {
            VantorLog().Log("Setting MySQL date names to British", 1, "lc_time_names = 'en_GB'", lsDebug);
            RunStatement(*conn, "SET lc_time_names = 'en_GB'");
        }
        return conn;
    }

    TMariaDbConnectOptions Options() const {
        IHostSession& session = host_.Session();
        TMariaDbConnectOptions o;
        const std::string server = Trim(host_.Server());
        if (!server.empty() && server.front() == '/') {
            o.socket = server;
        } else {
            const size_t colon = server.rfind(':');
            if (colon != std::string::npos && server.find(':') == colon) {
                o.host = server.substr(0, colon);
                const std::string port = server.substr(colon + 1);
                if (port.empty() || port.size() > 5 ||
                    port.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoul(port) == 0 || std::stoul(port) > 65535)
                    throw EStratumError("Invalid port in server address \"" + server + "\"");
                o.port = static_cast<unsigned int>(std::stoul(port));
            } else {
                o.host = server;
            }
        }
        o.user = session.MySQLUser();
        o.password = session.MySQLPassword();
        o.database = host_.MYSQLDatabaseName();
        return o;
    }

    void Grant(const std::string& name) {
        try {
            RunStatement(Conn(), "GRANT ALL ON " + name + " TO PUBLIC");
        } catch (const std::exception& e) {
            if (!IsRefusedGrant(e)) throw;
            VantorLog().Log("GRANT ALL ON " + name + " TO PUBLIC refused; the table is its owner's only", 1,
                            e.what(), lsDebug);
        }
    }

    bool created_ = false;
    std::unique_ptr<IDbConnection> conn_;
};

}  // namespace

std::unique_ptr<THostEngine> MakeMariaDbEngine(THostDataBase& host) {
    return std::make_unique<TMariaDbEngine>(host);
}

}  // namespace stratum
