// The MariaDB connection: connecting and setting the session up so that the
// suite's SQL literals mean what they say (see MariaDbDriver.h), transactions, and
// cancelling through KILL QUERY on a second, short-lived connection. The
// connection also keeps track of the one statement whose result is still
// streaming, because it must be read off the wire before any other command.
#include <mariadb/mysqld_error.h>

#include <memory>
#include <string>

#include "dataaccess/MariaDbInternal.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

}  // namespace

namespace mariadbdriver {

TMariaDbConnection::TMariaDbConnection(const TMariaDbConnectOptions& options) {
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw EDbError("Out of memory creating a MariaDB connection");
    const unsigned int timeout = options.connectTimeoutSeconds;
    const my_bool no = 0;
    const unsigned int noInfile = 0;
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql_, MYSQL_OPT_RECONNECT, &no);
    mysql_optionsv(mysql_, MYSQL_OPT_LOCAL_INFILE, &noInfile);
    const char* host = options.host.empty() ? nullptr : options.host.c_str();
    const char* socket = options.socket.empty() ? nullptr : options.socket.c_str();
    if (socket) host = "localhost";  // the client library takes the socket only for localhost
    // Row counts of UPDATE are rows matched, as the other engines count them.
    const unsigned long flags = CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS;
    if (!mysql_real_connect(mysql_, host, options.user.c_str(), options.password.c_str(),
                            options.database.empty() ? nullptr : options.database.c_str(),
                            options.port, socket, flags)) {
        EDbError error = ConnectionError(mysql_);
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw error;
    }
    const std::string server = mysql_get_server_info(mysql_);
    engine_ = AsciiUpperCase(server).find("MARIADB") != std::string::npos ? "MariaDB" : "MySQL";
    killLogin_ = options;
    killLogin_.database.clear();
    threadId_ = mysql_thread_id(mysql_);
    try {
        SetUpSession();
    } catch (...) {
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw;
    }
}

TMariaDbConnection::~TMariaDbConnection() {
    try {
        Disconnect();
    } catch (const std::exception&) {
    }
}

void TMariaDbConnection::Query(const std::string& sql) {
    MYSQL* mysql = Handle();
    Settle();
    if (mysql_real_query(mysql, sql.data(), sql.size())) throw ConnectionError(mysql);
    if (MYSQL_RES* res = mysql_store_result(mysql)) mysql_free_result(res);
}

void TMariaDbConnection::SetUpSession() {
    auto readMode = [this]() {
        const std::string q = "SELECT @@SESSION.sql_mode";
        if (mysql_real_query(mysql_, q.data(), q.size())) throw ConnectionError(mysql_);
        MYSQL_RES* res = mysql_store_result(mysql_);
        if (!res) throw ConnectionError(mysql_);
        std::string mode;
        if (MYSQL_ROW r = mysql_fetch_row(res)) {
            if (r[0]) mode = r[0];
        }
        mysql_free_result(res);
        return mode;
    };
    const std::string mode = MariaDbSessionSqlMode(readMode());
    const std::string set = "SET SESSION sql_mode = '" + mode + "'";
    if (mysql_real_query(mysql_, set.data(), set.size())) throw ConnectionError(mysql_);
    // The mode is what makes the suite's literals safe; a server that would not
    // take it must not be used.
    const std::string now = "," + AsciiUpperCase(readMode()) + ",";
    if (now.find(",NO_BACKSLASH_ESCAPES,") == std::string::npos || now.find(",ANSI_QUOTES,") != std::string::npos)
        throw EDbError("The server did not accept the session sql_mode " + mode);
}

void TMariaDbConnection::Settle() {
    if (streaming_) {
        TMariaDbStatement* st = streaming_;
        streaming_ = nullptr;
        st->BufferRest();
    }
}

std::string TMariaDbConnection::InterruptRun(void*) {
    if (threadId_ == 0) return {};
    MYSQL* killer = mysql_init(nullptr);
    if (!killer) return "Out of memory creating a MariaDB connection to cancel the statement";
    // Short limits: the cancelling thread must not hang on a server that does not answer.
    const unsigned int timeout = 5;
    const my_bool no = 0;
    const unsigned int noInfile = 0;
    mysql_optionsv(killer, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(killer, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(killer, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    mysql_optionsv(killer, MYSQL_OPT_RECONNECT, &no);
    mysql_optionsv(killer, MYSQL_OPT_LOCAL_INFILE, &noInfile);
    const TMariaDbConnectOptions& o = killLogin_;
    const char* host = o.host.empty() ? nullptr : o.host.c_str();
    const char* socket = o.socket.empty() ? nullptr : o.socket.c_str();
    if (socket) host = "localhost";
    std::string failure;
    if (!mysql_real_connect(killer, host, o.user.c_str(), o.password.c_str(), nullptr, o.port, socket, 0)) {
        failure = std::string("Could not connect to cancel the statement: ") + mysql_error(killer);
    } else {
        const std::string kill = "KILL QUERY " + std::to_string(threadId_);
        // 1094 Unknown thread: the connection is gone, nothing is left to stop.
        if (mysql_real_query(killer, kill.data(), kill.size()) && mysql_errno(killer) != ER_NO_SUCH_THREAD)
            failure = std::string("Could not cancel the statement: ") + mysql_error(killer);
    }
    mysql_close(killer);
    return failure;
}

void TMariaDbConnection::AfterCancel() {
    if (streaming_) {
        TMariaDbStatement* st = streaming_;
        streaming_ = nullptr;
        st->DropRest();
    }
    IDbConnection::AfterCancel();
}

void TMariaDbConnection::Disconnect() {
    if (!mysql_) return;
    // Off the cancel switch first: the thread id means nothing once the session ends.
    LeaveCancelSwitch();
    const auto statements = statements_;
    for (TMariaDbStatement* st : statements) st->Release();
    statements_.clear();
    streaming_ = nullptr;
    // Work of an unfinished StartTransaction is dropped by the server when the
    // session ends.
    inTransaction_ = false;
    mysql_close(mysql_);
    mysql_ = nullptr;
}

std::unique_ptr<IDbStatement> TMariaDbConnection::Prepare(const std::string& sql) {
    Handle();
    Settle();
    return std::make_unique<TMariaDbStatement>(*this, sql);
}

void TMariaDbConnection::StartTransaction() {
    Handle();
    if (inTransaction_) throw EDbError("A transaction is already active");
    Query("START TRANSACTION");
    inTransaction_ = true;
    ++counters_.transactionsStarted;
}

void TMariaDbConnection::Commit() {
    if (!inTransaction_ || !mysql_) return;
    Settle();
    if (mysql_commit(mysql_)) throw ConnectionError(mysql_);
    inTransaction_ = false;
    ++counters_.commits;
}

void TMariaDbConnection::Rollback() {
    if (!inTransaction_ || !mysql_) return;
    Settle();
    if (mysql_rollback(mysql_)) throw ConnectionError(mysql_);
    inTransaction_ = false;
    ++counters_.rollbacks;
}

}  // namespace mariadbdriver

std::unique_ptr<IDbConnection> OpenMariaDbConnection(const TMariaDbConnectOptions& options) {
    return std::make_unique<mariadbdriver::TMariaDbConnection>(options);
}

std::string MariaDbSessionSqlMode(const std::string& serverMode) {
    std::string result;
    bool haveNoBackslash = false;
    size_t pos = 0;
    while (pos <= serverMode.size()) {
        size_t comma = serverMode.find(',', pos);
        if (comma == std::string::npos) comma = serverMode.size();
        const std::string item = AsciiUpperCase(serverMode.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty() || item == "ANSI_QUOTES" || item == "ANSI") continue;
        // Mode names are words of capitals and underscores; anything else is not
        // put back into SQL.
        if (item.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) continue;
        if (item == "NO_BACKSLASH_ESCAPES") haveNoBackslash = true;
        if (!result.empty()) result += ',';
        result += item;
    }
    if (!haveNoBackslash) {
        if (!result.empty()) result += ',';
        result += "NO_BACKSLASH_ESCAPES";
    }
    return result;
}

}  // namespace stratum
