// Interface kind 1 on the Firebird client library: the routines and messages of
// the InterBase / Firebird kind the suite was written for.
//
// The attachment keeps one transaction (read_committed, rec_version, nowait; see
// FirebirdDriver.h). The routines that change something run in a transaction of
// their own on it: a transaction still pending (a data pump's group) is committed
// first, as the suite has always done, then the routine's statements run and are
// committed together; a failure rolls them back, so nothing half-done is left for
// a later, unrelated statement to commit.
//
// Column definitions: " datetime" (the suite's spelling) is no Firebird type. For
// database type 1 it is written " date", which on a dialect 1 attachment is a date
// with a time of day; on a dialect 3 attachment DATE is the day only, so there it
// is written " timestamp" and the time of day is kept. Both create routines apply
// this, so a column definition means the same on either dialect.
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include "dataaccess/FirebirdDriver.h"
#include "dataaccess/HostDataBase.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

class TFirebirdEngine final : public THostEngine {
public:
    using THostEngine::THostEngine;

    TDbInterface Kind() const override { return TDbInterface::Firebird; }

    const THostEngineMessages& Messages() const override {
        using S = TStatementFailure::TShown;
        static const THostEngineMessages kMessages = {
            "Unable to connect to IB Host data",
            {"Error running SQL\r\n", S::AsLines, "\r\n"},
            {"Error running SQL\r\n", S::AsLines, "\r\n"},
            {"Error running SQL\r\n", S::AsLines, "\r\n"},
            // The routine's own transaction starts on the connection it finds.
            true,
        };
        return kMessages;
    }

    bool Login(const std::string& loginName, const std::string& password) override {
        try {
            conn_.reset();
            // The configured credentials when there are; else the given ones, which
            // then become the configured ones.
            if (host_.LoginName().empty()) {
                host_.SetLoginName(loginName);
                host_.SetPassword(password);
            }
            const TFirebirdConnectOptions o = Options();
            conn_ = OpenFirebirdConnection(o);
            VantorLog().Log("Connected to Firebird database", 1,
                            o.database + " (dialect " + std::to_string(o.sqlDialect) + ")", lsDebug);
            return conn_->Connected();
        } catch (const std::exception& e) {
            conn_.reset();
            RaiseConnectFailure(e);
        }
    }

    bool Connected() override { return conn_ && conn_->Connected(); }
    void Disconnect() override { conn_.reset(); }
    IDbConnection* Connection() override { return conn_.get(); }
    TConnectionOpener SeparateConnectionOpener() const override {
        if (!conn_) return {};  // the credentials are settled at login
        return [o = Options()] { return OpenFirebirdConnection(o); };
    }
    std::string ConnectionString() const override {
        return "User=" + host_.LoginName() + ";Password=" + host_.Password() + ";Database=" +
               host_.Database() + ";";
    }

    // Both create routines receive the text as written: what " datetime" must
    // become depends on the attachment's SQL dialect (FirebirdColumns).
    std::string ColumnsFor(const std::string& columns, bool) const override { return columns; }
    bool HasContentRoutines() const override { return false; }

    // The attachment's one transaction carries every statement (see the top of the file).
    bool StatementsNeedCommit() const override { return true; }
    bool CountKeepsCurrentRow() const override { return true; }

    bool CreateTable(const std::string& name, const std::string& columns) override {
        RunCreate(name, columns, "Error creating table\r\n");
        return true;
    }

    bool CreateTempTable(const std::string& name, const std::string& columns, TDbType) override {
        RunCreate(name, columns, "Unable to create  temp table\r\n");
        return true;
    }

    bool DropTable(const std::string& name) override {
        IDbConnection& c = Conn();
        try {
            InOwnTransaction(c, [&] { RunStatement(c, "drop table " + name); });
            return true;
        } catch (const std::exception& e) {
            const std::string message = e.what();
            // Another attachment still uses the table: Firebird says so at commit,
            // and the drop has been rolled back.
            if (Contains(AnsiLowerCase(message), "is in use")) {
                VantorLog().Log("Table " + name + " is in use and was not dropped", 47, message, lsWarning);
                return false;
            }
            if (IsMissingTableError(e) || Contains(message, "not exist")) {
                // Firebird answers a DROP TABLE of a view with the same "Table ... does
                // not exist": only a name that names nothing is really gone.
                if (!TableExists(name, host_.DBName())) return true;
                host_.Session().ShowError("HostDropTable Error\r\n" + name +
                                              " is not a table and was not dropped\r\n" + message,
                                          47);
                return false;
            }
            throw;
        }
    }

    // Whether a table or view of that name exists. An unquoted name is stored in
    // upper case; a name in double quotes is exact. Never raises.
    bool TableExists(const std::string& name, const std::string&) override {
        try {
            std::string relation = Trim(name);
            if (relation.size() >= 2 && relation.front() == '"' && relation.back() == '"')
                relation = relation.substr(1, relation.size() - 2);
            else
                relation = AnsiUpperCase(relation);
            auto st = Conn().Prepare(
                "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = ?");
            st->BindParam(0, TDbValue::Text(relation));
            std::vector<TDbValue> row;
            const bool found = st->Execute() && st->Fetch(row) && !row.empty() && row[0].AsInt64() > 0;
            st->CloseCursor();
            return found;
        } catch (const std::exception&) {
            return false;
        }
    }

protected:
    // ExecSQL: a pending transaction is committed first, the statement is
    // committed on its own.
    void RunCommand(IDbConnection& c, const std::string& sql) override {
        InOwnTransaction(c, [&] { RunStatement(c, sql); });
    }

private:
    // A transaction of the routine's own: one still pending is committed first
    // (CommitIB); the routine's work is committed at the end, or rolled back when
    // any part of it (the commit included) fails.
    template <typename Fn>
    static void InOwnTransaction(IDbConnection& c, Fn&& fn) {
        if (c.InTransaction()) c.Commit();
        c.StartTransaction();
        try {
            fn();
            c.Commit();
        } catch (...) {
            if (c.InTransaction()) {
                try {
                    c.Rollback();
                } catch (const std::exception& e) {
                    VantorLog().Log("Rollback failed", 1, e.what(), lsWarning);
                }
            }
            throw;
        }
    }

    // The column text as this attachment reads it (see the top of the file).
    std::string FirebirdColumns(const std::string& columns) {
        const TDbType type = host_.DbType();
        if (type != TDbType::Firebird) return THostDataBase::AdjustColumns(columns, type);
        auto* fb = dynamic_cast<TFirebirdConnection*>(conn_.get());
        const bool dialect3 = fb && fb->SqlDialect() == 3;
        return ReplaceAllText(columns, " datetime", dialect3 ? " timestamp" : " date");
    }

    // CREATE TABLE and its GRANT, committed together. The error text shows the
    // statement that failed.
    //
    // When two attachments create tables at the same moment (two sessions making
    // populations or temporary tables), Firebird fails one of the two metadata
    // transactions with "deadlock / update conflicts with concurrent update"
    // (SQLSTATE 40001) although neither table is in the other's way, and the
    // other attachments may then not read the tables made meanwhile ("table id
    // N is not defined") until they attach again. The attachments of this
    // process therefore make their tables one at a time (a lock, no state); a
    // conflict with another process has rolled the transaction back whole, so
    // it is run again after a short pause, a few times, before the failure is
    // given up to the caller.
    void RunCreate(const std::string& name, const std::string& columns, const std::string& errorPrefix) {
        IDbConnection& c = Conn();
        const std::vector<std::string> create = {"CREATE TABLE " + name, "(" + FirebirdColumns(columns) + ")"};
        const std::vector<std::string> grant = {"GRANT ALL ON " + name + " TO PUBLIC"};
        const std::vector<std::string>* running = &create;
        static std::mutex creating;
        for (int attempt = 1;; ++attempt) {
            running = &create;
            try {
                const std::lock_guard<std::mutex> oneAtATime(creating);
                InOwnTransaction(c, [&] {
                    RunStatement(c, LinesToText(create));
                    running = &grant;
                    RunStatement(c, LinesToText(grant));
                });
                return;
            } catch (const std::exception& e) {
                const auto* db = dynamic_cast<const EDbError*>(&e);
                if (db && db->SqlState() == "40001" && attempt < kCreateAttempts && !IsCancelledError(e)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
                    continue;
                }
                RaiseWithPrefix(errorPrefix + LinesToText(*running) + "\r\n", e);
            }
        }
    }
    static constexpr int kCreateAttempts = 8;  // pauses of 2 to 128 ms, a quarter of a second in all

    TFirebirdConnectOptions Options() const {
        TFirebirdConnectOptions o;
        o.database = host_.Database();
        o.user = host_.LoginName();
        o.password = host_.Password();
        o.sqlDialect = host_.SQLDialect();
        o.charSet = Trim(host_.CharSet());
        if (o.charSet.empty()) o.charSet = "None";
        return o;
    }

    std::unique_ptr<IDbConnection> conn_;
};

}  // namespace

std::unique_ptr<THostEngine> MakeFirebirdEngine(THostDataBase& host) {
    return std::make_unique<TFirebirdEngine>(host);
}

}  // namespace stratum
