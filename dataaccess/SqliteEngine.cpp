// Interface kind 0 on SQLite: the routines and messages of the file-table kind
// the suite was written for, on the embedded engine.
#include <cctype>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

bool IsPlainIdentifier(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsAsciiAlnum(c) && c != '_') return false;
    return true;
}

// A name as written in SQL without its quotes ("X", [X], `X`).
std::string Unquoted(std::string name) {
    name = Trim(name);
    if (name.size() >= 2) {
        const char a = name.front(), b = name.back();
        if ((a == '"' && b == '"') || (a == '[' && b == ']') || (a == '`' && b == '`'))
            return name.substr(1, name.size() - 2);
    }
    return name;
}

class TSqliteEngine final : public THostEngine {
public:
    using THostEngine::THostEngine;

    TDbInterface Kind() const override { return TDbInterface::Sqlite; }

    const THostEngineMessages& Messages() const override {
        using S = TStatementFailure::TShown;
        static const THostEngineMessages kMessages = {
            "Unable to connect to BDE Host data",
            // (sic) The message the suite has always shown for this kind.
            {"Eror running SQL\r\n", S::AsLines, ""},
            {"Error running SQL\r\n", S::AsLines, "\r\n"},
            // The file-table kind once answered SelectValue through SelectInt, which
            // turned every date or text into a number; the value itself is given now.
            {"Error running SQL\r\n", S::AsLines, "\r\n"},
        };
        return kMessages;
    }

    bool Login(const std::string& loginName, const std::string& password) override {
        try {
            conn_.reset();
            // The credentials follow the file-table rule: the configured ones when
            // there are, else the given ones, which then become the configured ones.
            // SQLite itself has no logins.
            if (host_.LoginName().empty()) {
                host_.SetLoginName(loginName);
                host_.SetPassword(password);
            }
            const std::string path = host_.Database().empty() ? host_.Alias() : host_.Database();
            if (path.empty()) throw EStratumError("No database file is set");
            conn_ = OpenSqliteConnection(path);
            VantorLog().Log("Connected to SQLite database", 1, path, lsDebug);
            return true;
        } catch (const std::exception& e) {
            conn_.reset();
            RaiseConnectFailure(e);
        }
    }

    bool Connected() override { return conn_ && conn_->Connected(); }
    void Disconnect() override { conn_.reset(); }
    IDbConnection* Connection() override { return conn_.get(); }
    TConnectionOpener SeparateConnectionOpener() const override {
        const std::string path = host_.Database().empty() ? host_.Alias() : host_.Database();
        if (path.empty()) return {};
        return [path] { return OpenSqliteConnection(path); };
    }

    bool CreateTable(const std::string& name, const std::string& columns) override {
        if (TableExists(name, host_.DBName())) return false;
        const std::vector<std::string> lines = {"CREATE TABLE " + name, "(" + columns + ")"};
        try {
            RunStatement(Conn(), LinesToText(lines));
            // SQLite has no GRANT: every connection to the file may use the table.
            if (Conn().SupportsGrant()) RunStatement(Conn(), "GRANT ALL ON " + name + " TO PUBLIC");
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error creating table " + name + "\r\n" + LinesToText(lines), e);
        }
        return true;
    }

    // CreateTable receives the column text as written; CreateTempTable the text
    // adjusted by the database type.
    std::string ColumnsFor(const std::string& columns, bool temporary) const override {
        return temporary ? THostEngine::ColumnsFor(columns, temporary) : columns;
    }

    bool CreateTempTable(const std::string& name, const std::string& columns, TDbType type) override {
        // A type 0 database keeps temporary tables per connection under their plain name.
        const std::vector<std::string> lines = {
            (type == TDbType::FileTables ? "CREATE TEMP TABLE " : "CREATE TABLE ") + name,
            "(" + columns + ")"};
        try {
            RunStatement(Conn(), LinesToText(lines));
        } catch (const std::exception& e) {
            RaiseWithPrefix("Error making table\r\n" + LinesToText(lines), e);
        }
        if (Conn().SupportsGrant()) {
            try {
                RunStatement(Conn(), "GRANT ALL ON " + name + " TO PUBLIC");
            } catch (const std::exception&) {
                // A failing grant is ignored, as it always was for this kind.
            }
        }
        return true;
    }

    bool DropTable(const std::string& name) override { return host_.ExecSQL("drop table " + name); }

    // Whether a table (or view) of that name can be opened: the main and temporary
    // schemas, or the schema named before a "." (an attached database). Never raises.
    bool TableExists(const std::string& name, const std::string&) override {
        try {
            IDbConnection& conn = Conn();
            std::string table = Unquoted(name);
            std::vector<std::string> schemas = {"main", "temp"};
            const size_t dot = table.find('.');
            if (dot != std::string::npos) {
                const std::string schema = Unquoted(table.substr(0, dot));
                const std::string rest = Unquoted(table.substr(dot + 1));
                // A schema that is a plain identifier is looked up there; anything
                // else is taken as the whole table name (a quoted file-like name).
                if (IsPlainIdentifier(schema) && !rest.empty()) {
                    try {
                        if (FindIn(conn, schema, rest)) return true;
                    } catch (const std::exception&) {
                        // no such schema: try the name as a whole below
                    }
                }
            }
            for (const auto& schema : schemas)
                if (FindIn(conn, schema, table)) return true;
            return false;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    static bool FindIn(IDbConnection& conn, const std::string& schema, const std::string& table) {
        auto st = conn.Prepare("select count(*) from \"" + schema +
                               "\".sqlite_master where type in ('table','view') and name = ? "
                               "collate nocase");
        st->BindParam(0, TDbValue::Text(table));
        std::vector<TDbValue> row;
        const bool found = st->Execute() && st->Fetch(row) && row[0].AsInt64() > 0;
        st->CloseCursor();
        return found;
    }

    std::unique_ptr<IDbConnection> conn_;
};

}  // namespace

std::unique_ptr<THostEngine> MakeSqliteEngine(THostDataBase& host) {
    return std::make_unique<TSqliteEngine>(host);
}

}  // namespace stratum
