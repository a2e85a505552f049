// The PostgreSQL connection: the login taken from the settings' connection string,
// connecting with keyword/value pairs, the session set-up (see PgDriver.h),
// transactions with a savepoint per statement, cancelling through a cancel
// request, and the failure reports. The connection also keeps track of the one
// statement whose result is still streaming, because it must be read off the wire
// before any other command.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/ConnectionString.h"
#include "dataaccess/PgInternal.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

constexpr const char* kSavepoint = "stratum_statement";

std::string TrimmedMessage(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

bool HasItem(const std::vector<TConnectionItem>& items, std::string_view key) {
    return std::any_of(items.begin(), items.end(), [&](const TConnectionItem& it) { return SameText(it.key, key); });
}

// The first of several keys that is present.
std::string FirstOf(const std::vector<TConnectionItem>& items, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (HasItem(items, k)) return ConnectionItemValue(items, k);
    return {};
}

}  // namespace

TPgConnectOptions PgConnectOptionsFrom(std::string_view connectionString) {
    std::vector<TConnectionItem> items = ParseConnectionString(connectionString);
    // An ODBC string inside "Extended Properties" (the MSDASQL provider's form).
    const std::string extended = ConnectionItemValue(items, "Extended Properties");
    if (!extended.empty())
        for (auto& it : ParseConnectionString(extended))
            if (!HasItem(items, it.key)) items.push_back(std::move(it));

    TPgConnectOptions o;
    std::string host = Trim(FirstOf(items, {"Data Source", "Server", "Host", "Servername"}));
    std::string port = Trim(FirstOf(items, {"Port"}));
    // "host:port" or "host,port" as ADO writes it. A bare IPv6 address keeps its
    // colons; "[addr]:port" is the bracketed form.
    const size_t comma = host.rfind(',');
    size_t sep = comma;
    if (sep == std::string::npos && std::count(host.begin(), host.end(), ':') == 1) sep = host.find(':');
    if (sep == std::string::npos && !host.empty() && host.front() == '[') {
        const size_t close = host.find("]:");
        if (close != std::string::npos) sep = close + 1;
    }
    if (sep != std::string::npos) {
        const std::string suffix = Trim(host.substr(sep + 1));
        if (!suffix.empty() && AllAsciiDigits(suffix)) {
            if (port.empty()) port = suffix;
            host = Trim(host.substr(0, sep));
        }
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    o.host = host;
    o.port = port;
    o.database = FirstOf(items, {"Initial Catalog", "Database", "dbname"});
    o.user = FirstOf(items, {"User ID", "UID", "User", "Username"});
    o.password = FirstOf(items, {"Password", "PWD"});
    o.sslMode = Trim(FirstOf(items, {"SSLMode"}));
    return o;
}

namespace pgdriver {

EDbError ResultError(const PGresult* result) {
    if (!result) return EDbError("The PostgreSQL server gave no result");
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity) severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string message;
    if (primary) {
        message = std::string(severity ? severity : "ERROR") + ": " + primary;
        if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
            message += std::string("\nDETAIL: ") + detail;
        if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT))
            message += std::string("\nHINT: ") + hint;
    } else {
        message = TrimmedMessage(PQresultErrorMessage(result));
        if (message.empty()) message = "The PostgreSQL statement failed";
    }
    std::string sqlState = state ? state : "";
    const bool missing = sqlState == "42P01";
    return EDbError(message, std::move(sqlState), 0, missing);
}

EDbError ConnectionError(const PGconn* conn, const char* context) {
    std::string message = TrimmedMessage(conn ? PQerrorMessage(conn) : nullptr);
    if (message.empty()) message = std::string(context) + " failed";
    return EDbError(message);
}

TPgConnection::TPgConnection(const TPgConnectOptions& options) {
    std::vector<const char*> keys, values;
    auto add = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        keys.push_back(key);
        values.push_back(value.c_str());
    };
    const std::string timeout =
        options.connectTimeoutSeconds > 0 ? std::to_string(options.connectTimeoutSeconds) : std::string();
    const std::string encoding = "UTF8";
    const std::string application = "qvnrunner";
    add("host", options.host);
    add("port", options.port);
    add("dbname", options.database);
    add("user", options.user);
    add("password", options.password);
    add("sslmode", options.sslMode);
    add("connect_timeout", timeout);
    add("client_encoding", encoding);
    add("fallback_application_name", application);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is a name, never a conninfo text.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn) throw EDbError("Out of memory creating a PostgreSQL connection");
    if (PQstatus(conn) != CONNECTION_OK) {
        EDbError error = ConnectionError(conn, "Connecting to PostgreSQL");
        PQfinish(conn);
        throw error;
    }
    // Notices (a table that did not exist for DROP ... IF EXISTS) are not failures
    // and must not reach standard error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    conn_ = conn;
    try {
        Command("SET standard_conforming_strings = on; SET DateStyle = 'ISO, DMY'");
        cancel_ = PQgetCancel(conn_);
        if (!cancel_) throw EDbError("Out of memory creating a PostgreSQL cancel request");
    } catch (...) {
        PQfinish(conn_);
        conn_ = nullptr;
        throw;
    }
}

TPgConnection::~TPgConnection() {
    try {
        Disconnect();
    } catch (const std::exception&) {
    }
}

void TPgConnection::Disconnect() {
    if (!conn_) return;
    // Off the cancel switch before the cancel object goes.
    LeaveCancelSwitch();
    const auto statements = statements_;
    for (TPgStatement* st : statements) st->Release();
    statements_.clear();
    streaming_ = nullptr;
    if (cancel_) PQfreeCancel(cancel_);
    cancel_ = nullptr;
    // The server rolls back an open transaction when the session ends.
    if (inTransaction_) ++counters_.rollbacks;
    inTransaction_ = false;
    savepoint_ = false;
    PQfinish(conn_);
    conn_ = nullptr;
}

std::unique_ptr<IDbStatement> TPgConnection::Prepare(const std::string& sql) {
    Handle();
    return std::make_unique<TPgStatement>(*this, sql);
}

void TPgConnection::Unregister(TPgStatement* st, const std::string& preparedName) {
    statements_.erase(st);
    if (streaming_ == st) streaming_ = nullptr;
    FreePrepared(preparedName);
}

void TPgConnection::Settle() {
    if (streaming_) {
        TPgStatement* st = streaming_;
        streaming_ = nullptr;
        st->BufferRest();
    }
}

PGresult* TPgConnection::NextResult() {
    PGconn* pg = Handle();
    if (!PQisBusy(pg)) return PQgetResult(pg);  // a row already arrived: the common case
    const int socket = PQsocket(pg);
    bool resent = false;
    while (PQisBusy(pg)) {
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, resent ? -1 : 250);
        if (ready > 0) {
            if (!PQconsumeInput(pg)) break;  // the connection failed: PQgetResult says how
        } else if (ready == 0) {
            if (Cancelled()) {
                InterruptRun(nullptr);
                resent = true;
            }
        } else if (errno != EINTR) {
            break;
        }
    }
    return PQgetResult(pg);
}

std::optional<EDbError> TPgConnection::Drain() {
    std::optional<EDbError> first;
    if (!conn_) return first;
    while (TResult r{PQgetResult(conn_)}) {
        switch (PQresultStatus(r.get())) {
            case PGRES_FATAL_ERROR:
                if (!first) first = ResultError(r.get());
                break;
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH: {
                // A COPY TO STDOUT in a text of statements: nothing here reads it.
                char* buffer = nullptr;
                while (PQgetCopyData(conn_, &buffer, 0) > 0) PQfreemem(buffer);
                break;
            }
            case PGRES_COPY_IN:
                PQputCopyEnd(conn_, "COPY FROM STDIN is not supported");
                break;
            default: break;
        }
        if (PQstatus(conn_) == CONNECTION_BAD) {
            if (!first) first = ConnectionError(conn_, "Reading a result");
            break;
        }
    }
    return first;
}

void TPgConnection::Command(const char* sql) {
    PGconn* pg = Handle();
    Settle();
    TResult r(PQexec(pg, sql));
    if (!r) throw ConnectionError(pg, "Running a command");
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw ResultError(r.get());
}

std::vector<bool> TPgConnection::NotNullColumns(const PGresult* described) {
    const int n = PQnfields(described);
    std::vector<bool> result(static_cast<size_t>(n), false);
    std::string unknown;
    for (int i = 0; i < n; ++i) {
        const Oid table = PQftable(described, i);
        if (table != InvalidOid && PQftablecol(described, i) > 0 && !tablesKnown_.count(table)) {
            if (!unknown.empty()) unknown += ',';
            unknown += std::to_string(table);
            tablesKnown_.insert(table);
        }
    }
    if (!unknown.empty()) {
        // A named statement of its own: plain text, or a statement run unnamed,
        // would take the place of the unnamed statement the caller has just
        // prepared and is about to run.
        constexpr const char* kLookup = "stratum_attnotnull";
        if (!lookupPrepared_) {
            TResult p(PQprepare(Handle(), kLookup,
                                "select attrelid, attnum, attnotnull from pg_catalog.pg_attribute "
                                "where attrelid = any($1::oid[]) and attnum > 0",
                                0, nullptr));
            if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK)
                throw p ? ResultError(p.get()) : ConnectionError(conn_, "Preparing a catalogue lookup");
            lookupPrepared_ = true;
        }
        const std::string list = "{" + unknown + "}";
        const char* values[1] = {list.c_str()};
        TResult r(PQexecPrepared(Handle(), kLookup, 1, values, nullptr, nullptr, 0));
        if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            throw r ? ResultError(r.get()) : ConnectionError(conn_, "Reading column descriptions");
        for (int row = 0, rows = PQntuples(r.get()); row < rows; ++row) {
            const Oid table = static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), row, 0), nullptr, 10));
            const int column = std::atoi(PQgetvalue(r.get(), row, 1));
            notNull_[{table, column}] = PQgetvalue(r.get(), row, 2)[0] == 't';
        }
    }
    for (int i = 0; i < n; ++i) {
        const Oid table = PQftable(described, i);
        if (table == InvalidOid) continue;
        const auto it = notNull_.find({table, PQftablecol(described, i)});
        result[static_cast<size_t>(i)] = it != notNull_.end() && it->second;
    }
    return result;
}

void TPgConnection::BeforeStatement(int timeoutSeconds) {
    Handle();
    Settle();
    std::string sql;
    for (const std::string& name : toDeallocate_) sql += "DEALLOCATE " + name + "; ";
    if (timeoutSeconds != appliedTimeout_)
        sql += "SET statement_timeout = " + std::to_string(static_cast<long long>(timeoutSeconds) * 1000) + "; ";
    if (inTransaction_) {
        if (savepoint_) sql += std::string("RELEASE SAVEPOINT ") + kSavepoint + "; ";
        sql += std::string("SAVEPOINT ") + kSavepoint;
    }
    if (sql.empty()) return;
    toDeallocate_.clear();
    Command(sql.c_str());
    appliedTimeout_ = timeoutSeconds;
    if (inTransaction_) savepoint_ = true;
}

void TPgConnection::AfterFailure() {
    if (!conn_ || !inTransaction_ || !savepoint_) return;
    TResult r(PQexec(conn_, (std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint).c_str()));
    // A statement_timeout set after the savepoint would be taken back with it; it
    // never is (BeforeStatement sets it first), so appliedTimeout_ stays right.
}

void TPgConnection::StartTransaction() {
    Handle();
    if (inTransaction_) throw EDbError("A transaction is already active");
    Command("BEGIN");
    inTransaction_ = true;
    savepoint_ = false;
    ++counters_.transactionsStarted;
}

void TPgConnection::Commit() {
    if (!inTransaction_ || !conn_) return;
    Settle();
    TResult r(PQexec(conn_, openBulkInserts > 0 ? "SET LOCAL synchronous_commit TO off; COMMIT" : "COMMIT"));
    inTransaction_ = false;
    savepoint_ = false;
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        EDbError error = r ? ResultError(r.get()) : ConnectionError(conn_, "COMMIT");
        appliedTimeout_ = -1;
        ++counters_.rollbacks;
        // Back to one transaction per statement whatever the outcome.
        TResult back(PQexec(conn_, "ROLLBACK"));
        throw error;
    }
    // The server answers COMMIT of a transaction that had failed with ROLLBACK, and
    // no error: nothing was committed, which the caller must hear.
    if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) {
        appliedTimeout_ = -1;
        ++counters_.rollbacks;
        throw EDbError("The transaction was rolled back by the server: a statement in it had failed");
    }
    ++counters_.commits;
}

void TPgConnection::Rollback() {
    if (!inTransaction_ || !conn_) return;
    Settle();
    TResult r(PQexec(conn_, "ROLLBACK"));
    inTransaction_ = false;
    savepoint_ = false;
    appliedTimeout_ = -1;  // a SET inside the transaction is taken back with it
    ++counters_.rollbacks;
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw r ? ResultError(r.get()) : ConnectionError(conn_, "ROLLBACK");
}

std::string TPgConnection::InterruptRun(void*) {
    if (!cancel_) return {};
    char error[256] = {};
    if (PQcancel(cancel_, error, sizeof error)) return {};
    return "Could not cancel the statement: " + TrimmedMessage(error);
}

void TPgConnection::AfterCancel() {
    if (streaming_) {
        TPgStatement* st = streaming_;
        streaming_ = nullptr;
        st->DropRest();
    }
    // Whatever else was still due (a statement stopped before its rows began).
    Drain();
    IDbConnection::AfterCancel();
}

}  // namespace pgdriver

std::unique_ptr<IDbConnection> OpenPgConnection(const TPgConnectOptions& options) {
    return std::make_unique<pgdriver::TPgConnection>(options);
}

}  // namespace stratum
