// What the source files of the PostgreSQL driver share: the connection and
// statement classes (a statement asks its connection to settle a result still
// streaming before it runs), the result owner, the failure reports and the value
// conversions. Private to the driver, so libpq's headers reach no other unit.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/PgDriver.h"

namespace stratum::pgdriver {

struct TResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

// The server's failure in a result as an EDbError: "ERROR: " and its primary
// message (detail and hint on lines of their own), its SQLSTATE, and whether a
// table was missing (42P01). PgConnection.cpp.
EDbError ResultError(const PGresult* result);
// A failure of the connection itself (no result to read it from).
EDbError ConnectionError(const PGconn* conn, const char* context);

// How the values of a column are read from the result's text (PgValues.cpp).
enum class TPgGetAs : unsigned char { Int, Float, Money, Bool, Date, Time, Timestamp, Text, Guid, Bytea };

// The field type of a result column by its type OID and modifier, as the ODBC
// path describes the same column, and how its values are read.
void DescribeColumn(Oid type, int typmod, TDbColumn& column, TPgGetAs& getAs);
// A value of the text format into v (reusing v's buffer).
void SetFromText(TPgGetAs getAs, const char* data, int length, TDbValue& v);

// A parameter as the server receives it: type OID (0 lets the server infer it
// from the statement), text (or, for binary values, the bytes themselves) and
// format. Texts are kept in `text`; `data` points into it or into the value.
struct TPgParam {
    Oid type = 0;
    int format = 0;  // 0 text, 1 binary
    std::string text;
    const char* data = nullptr;  // nullptr: SQL NULL
    int length = 0;
};
void ToParam(const TDbValue& value, TPgParam& param);

class TPgStatement;

class TPgConnection final : public IDbConnection {
public:
    explicit TPgConnection(const TPgConnectOptions& options);
    ~TPgConnection() override;

    std::string EngineName() const override { return "PostgreSQL"; }
    bool SupportsGrant() const override { return true; }
    std::string ParamMarker(int index) const override { return "$" + std::to_string(index + 1); }
    bool Connected() const override { return conn_ != nullptr; }
    void Disconnect() override;
    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override;
    // COPY ... FROM STDIN (PgBulkInsert.cpp).
    std::unique_ptr<IDbBulkInsert> OpenBulkInsert(const TDbBulkTarget& target) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return inTransaction_; }

    PGconn* Handle() const {
        if (!conn_) throw EDbError("Database is not connected");
        return conn_;
    }
    // Takes the rest of a result that is still arriving into memory, so that the
    // connection can carry another command.
    void Settle();
    void SetStreaming(TPgStatement* st) { streaming_ = st; }
    bool IsStreaming(const TPgStatement* st) const { return streaming_ == st; }
    void Register(TPgStatement* st) { statements_.insert(st); }
    // A statement going away: its rest is dropped, its prepared statement freed
    // with the next command. Never raises.
    void Unregister(TPgStatement* st, const std::string& preparedName);
    // A prepared statement no longer wanted, deallocated with the next command.
    void FreePrepared(const std::string& name) {
        if (!name.empty() && conn_) toDeallocate_.push_back(name);
    }
    void CountExecution() { ++counters_.statementsExecuted; }
    std::string NextStatementName() { return "stratum_" + std::to_string(++statementNames_); }

    // Before a statement: the connection settled, freed prepared statements
    // deallocated, the session's statement time limit set to the statement's own
    // (seconds, 0 none), and inside a transaction the savepoint that lets a
    // failure undo just this statement. One round trip at most.
    void BeforeStatement(int timeoutSeconds);
    // After a failed statement (its results all read): back to the savepoint, so
    // the transaction goes on. Never raises.
    void AfterFailure();
    // The next result of the statement running, as PQgetResult, waiting for the
    // server in steps: a cancel thrown while the server has not yet begun the
    // statement is dropped by the server, so one that has not taken effect after
    // a while is sent again.
    PGresult* NextResult();
    // Reads every result still due on the connection; the first failure among
    // them, if any.
    std::optional<EDbError> Drain();
    // A command without rows (session set-up, transaction control), run at once.
    void Command(const char* sql);
    // Which columns of a described statement are table columns declared NOT NULL,
    // as the ODBC driver reports them (the catalogue is asked once per table and
    // session). The connection must be free.
    std::vector<bool> NotNullColumns(const PGresult* described);
    // Bulk inserts open on the connection (TPgBulkInsert counts itself in and out).
    // A commit made while one is open is one of a copy's intermediate commit
    // points and does not wait for the server's disk: PostgreSQL's asynchronous
    // commit, which never risks corruption, only the last moment's transactions
    // if the server itself crashes. The commit after the copy, made once the bulk
    // insert is closed, waits as every other commit does, and the server's log
    // is sequential, so it makes every earlier one durable too.
    int openBulkInserts = 0;

protected:
    // A cancel request for whatever the server runs for this session. It is
    // harmless on an idle session (the server ignores it between commands), and a
    // statement may go on working between two Fetch calls while its rows stream:
    // every cancel sends one.
    std::string InterruptRun(void*) override;
    TInterruptWhen InterruptWhen() const override { return TInterruptWhen::Always; }
    // The rest of a streaming result is dropped, not read into memory, then the
    // transaction is rolled back.
    void AfterCancel() override;

private:
    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;  // valid until LeaveCancelSwitch in Disconnect
    bool inTransaction_ = false;
    bool savepoint_ = false;  // the statement savepoint exists in the open transaction
    TPgStatement* streaming_ = nullptr;
    std::set<TPgStatement*> statements_;
    std::vector<std::string> toDeallocate_;
    unsigned long statementNames_ = 0;
    // NOT NULL of the columns of tables already looked up, by table OID and column number.
    std::map<std::pair<Oid, int>, bool> notNull_;
    std::set<Oid> tablesKnown_;
    bool lookupPrepared_ = false;  // the catalogue lookup's own prepared statement exists
    // The statement_timeout the session has, in seconds; -1 unknown (a rolled
    // back transaction takes back a SET made inside it).
    int appliedTimeout_ = 0;
};

// The statement's lifecycle (prepare, execute, stream, buffer, close) is in
// PgStatement.cpp.
class TPgStatement final : public IDbStatement {
public:
    TPgStatement(TPgConnection& conn, std::string sql);
    ~TPgStatement() override;

    void BindParam(int index, const TDbValue& value) override;
    void ClearParams() override { params_.clear(); }
    int ParamCount() override;
    bool Execute() override;
    const std::vector<TDbColumn>& Columns() const override { return columns_; }
    bool Fetch(std::vector<TDbValue>& row) override;
    long long RowsAffected() const override { return rowsAffected_; }
    void CloseCursor() override;
    void SetTimeout(int seconds) override { timeout_ = seconds < 0 ? 0 : seconds; }

    // Reads the rest of the streaming result into memory (see Settle).
    void BufferRest();
    // Drops the rows still to come (a cancelled run, a cursor closed early).
    void DropRest();
    // Called by the connection before it closes.
    void Release() {
        conn_ = nullptr;
        first_.reset();
        streaming_ = false;
    }

private:
    TPgConnection& Conn() const {
        if (!conn_ || !conn_->Connected()) throw EDbError("Database is not connected");
        return *conn_;
    }
    bool Run();
    void Send(PGconn* pg);
    // Prepares the text as the unnamed statement and learns its columns' NOT NULL;
    // false when the text holds several statements (it then runs as plain text).
    bool PrepareUnnamed(PGconn* pg);
    bool Advance(PGconn* pg);
    void Describe(const PGresult* r);
    void ReadRow(const PGresult* r, int index, std::vector<TDbValue>& row);
    bool FetchStreamed(std::vector<TDbValue>& row);
    // The result set is over: what follows it on the connection is read and its
    // first failure raised.
    void Finish();
    [[noreturn]] void Fail(EDbError error);

    TPgConnection* conn_;
    std::string sql_;
    std::vector<TDbValue> params_;
    std::vector<TPgParam> wire_;
    // The server-side prepared statement and the parameter types it was prepared with.
    std::string preparedName_;
    std::vector<Oid> preparedTypes_;
    // NOT NULL of each result column, from the description of the prepared statement.
    std::vector<bool> notNull_;
    bool severalStatements_ = false;  // the text cannot be prepared: it holds several statements
    std::vector<TDbColumn> columns_;
    std::vector<TPgGetAs> getAs_;
    TResult first_;  // the first row, read by Execute to learn the columns
    std::deque<std::vector<TDbValue>> buffered_;
    std::optional<EDbError> deferred_;  // a failure met while buffering, raised after the rows
    bool open_ = false;       // a result set is open (Columns and Fetch apply)
    bool streaming_ = false;  // its rows are still arriving on the connection
    long long rowsAffected_ = -1;
    int timeout_ = 0;
};

}  // namespace stratum::pgdriver
