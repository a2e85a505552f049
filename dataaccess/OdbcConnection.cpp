// The ODBC connection: connecting through the driver manager (the completed
// connection string, which holds the password, is wiped at once), what the driver
// says it can do, the session set-up per engine (see OdbcDriver.h), transactions
// and cancelling. Each statement gets a shared TOdbcLink instead of a pointer to
// the connection, so a statement that outlives it knows not to touch its handle.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "dataaccess/OdbcInternal.h"

namespace stratum {

namespace odbcdriver {

namespace {

class TOdbcConnection final : public IDbConnection {
public:
    TOdbcConnection(const std::string& connectionString, const TOdbcOptions& options)
        : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
        link_->counters = &counters_;
        SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        dbc_ = std::make_unique<THandle>(SQL_HANDLE_DBC, env_.get());
        SQLSetConnectAttr(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.loginTimeoutSeconds)), 0);
        std::u16string w = ToUtf16(connectionString);
        SQLWCHAR out[1024];
        SQLSMALLINT outLen = 0;
        const SQLRETURN rc = SQLDriverConnectW(dbc_->get(), nullptr, W(w),
                                               static_cast<SQLSMALLINT>(w.size()), out, 1024,
                                               &outLen, SQL_DRIVER_NOPROMPT);
        // The out string is the completed connection string, password included:
        // it is wiped and never kept.
        std::memset(out, 0, sizeof out);
        std::fill(w.begin(), w.end(), u'\0');
        if (!Ok(rc)) throw Diagnose(SQL_HANDLE_DBC, dbc_->get(), "SQLDriverConnect");
        connected_ = true;

        SQLWCHAR name[256];
        SQLSMALLINT nameLen = 0;
        if (Ok(SQLGetInfoW(dbc_->get(), SQL_DBMS_NAME, name, sizeof name, &nameLen)))
            engine_ = ToUtf8(name, static_cast<size_t>(nameLen) / sizeof(SQLWCHAR));
        SQLUINTEGER getData = 0;
        if (Ok(SQLGetInfoW(dbc_->get(), SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr)))
            link_->getDataAnyColumn = (getData & SQL_GD_ANY_COLUMN) && (getData & SQL_GD_BOUND);
        link_->rawUtf8Text = IsEngine("PostgreSQL");
        link_->narrowUtf8 = IsEngine("SQLite");
        link_->blockFetch = IsEngine("PostgreSQL");
        if (IsEngine("PostgreSQL")) {
            ExecuteDirect("SET standard_conforming_strings = on");
            ExecuteDirect("SET DateStyle = 'ISO, DMY'");
        }
    }

    ~TOdbcConnection() override { Close(); }

    std::string EngineName() const override { return engine_; }
    bool SupportsGrant() const override { return !IsEngine("SQLite"); }
    bool Connected() const override { return connected_; }
    void Disconnect() override { Close(); }

    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override {
        if (!connected_) throw EDbError("Database is not connected");
        return std::make_unique<TOdbcStatement>(link_, dbc_->get(), sql, IsEngine("PostgreSQL"));
    }

    void StartTransaction() override {
        if (!connected_) throw EDbError("Database is not connected");
        if (inTransaction_) throw EDbError("A transaction is already active");
        if (!Ok(SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            throw Diagnose(SQL_HANDLE_DBC, dbc_->get(), "SQLSetConnectAttr");
        inTransaction_ = true;
        ++counters_.transactionsStarted;
    }
    void Commit() override { End(SQL_COMMIT); }
    void Rollback() override { End(SQL_ROLLBACK); }
    bool InTransaction() const override { return inTransaction_; }

protected:
    // running: the statement handle in SQLExecute / SQLExecDirect, kept alive by
    // the switch's lock (its statement ends its run under that lock first).
    std::string InterruptRun(void* running) override {
        if (!running) return {};
        const SQLRETURN rc = SQLCancel(static_cast<SQLHSTMT>(running));
        if (Ok(rc)) return {};
        // Its diagnostics are not read here: they belong to the statement's own
        // thread, which is inside the driver right now.
        return "The ODBC driver refused to cancel the statement (SQLCancel returned " +
               std::to_string(rc) + ")";
    }

private:
    void End(SQLSMALLINT how) {
        if (!inTransaction_) return;
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), how);
        // Back to one transaction per statement whatever the outcome; a failed
        // commit leaves nothing half-open behind.
        if (!Ok(rc)) {
            EDbError error = Diagnose(SQL_HANDLE_DBC, dbc_->get(), "SQLEndTran");
            SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
            SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            inTransaction_ = false;
            ++counters_.rollbacks;
            throw error;
        }
        SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        inTransaction_ = false;
        if (how == SQL_COMMIT) ++counters_.commits;
        else ++counters_.rollbacks;
    }
    void Close() {
        if (!dbc_) return;
        // Off the cancel switch before any statement handle can go.
        LeaveCancelSwitch();
        link_->alive = false;
        if (connected_) {
            if (inTransaction_) {
                SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
                inTransaction_ = false;
                ++counters_.rollbacks;
            }
            SQLDisconnect(dbc_->get());
            connected_ = false;
        }
    }

    THandle env_;
    std::unique_ptr<THandle> dbc_;
    std::string engine_;
    bool connected_ = false;
    bool inTransaction_ = false;
    std::shared_ptr<TOdbcLink> link_ = std::make_shared<TOdbcLink>(TOdbcLink{.conn = this});
};

}  // namespace

}  // namespace odbcdriver

std::unique_ptr<IDbConnection> OpenOdbcConnection(const std::string& connectionString,
                                                  const TOdbcOptions& options) {
    return std::make_unique<odbcdriver::TOdbcConnection>(connectionString, options);
}

}  // namespace stratum
