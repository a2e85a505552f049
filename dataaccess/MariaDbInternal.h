// What the source files of the MariaDB driver share: the connection and statement
// classes (a statement asks its connection to settle a result still streaming
// before it runs) and the failure reports every part raises. Private to the
// driver, so the client library's headers reach no other unit.
#pragma once

#include <mariadb/mysql.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dataaccess/MariaDbDriver.h"

namespace stratum::mariadbdriver {

// The server's failure as an EDbError: its message, SQLSTATE and error number, and
// whether a table was missing (MariaDbDriver.cpp).
EDbError ConnectionError(MYSQL* mysql);
EDbError StatementError(MYSQL_STMT* stmt);

// A value of the text protocol, read by the column's type (MariaDbValues.cpp).
void SetFromText(const MYSQL_FIELD& f, const char* data, unsigned long len, TDbValue& v);

class TMariaDbStatement;

class TMariaDbConnection final : public IDbConnection {
public:
    explicit TMariaDbConnection(const TMariaDbConnectOptions& options);
    ~TMariaDbConnection() override;

    std::string EngineName() const override { return engine_; }
    bool SupportsGrant() const override { return true; }
    bool Connected() const override { return mysql_ != nullptr; }
    void Disconnect() override;
    std::unique_ptr<IDbStatement> Prepare(const std::string& sql) override;
    // Multi-row INSERT statements (MariaDbBulkInsert.cpp).
    std::unique_ptr<IDbBulkInsert> OpenBulkInsert(const TDbBulkTarget& target) override;
    // Whether the table's engine undoes a failed statement as a whole.
    bool TransactionalTable(const std::string& table);
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return inTransaction_; }

    MYSQL* Handle() {
        if (!mysql_) throw EDbError("Database not connected");
        return mysql_;
    }
    // Takes the rest of a result set that is still arriving into memory, so that
    // the connection can carry another command.
    void Settle();
    void SetStreaming(TMariaDbStatement* st) { streaming_ = st; }
    bool IsStreaming(const TMariaDbStatement* st) const { return streaming_ == st; }
    void Register(TMariaDbStatement* st) { statements_.insert(st); }
    void Unregister(TMariaDbStatement* st) {
        statements_.erase(st);
        if (streaming_ == st) streaming_ = nullptr;
    }
    void CountExecution() { ++counters_.statementsExecuted; }
    // A statement run as plain text.
    void Query(const std::string& sql);
    // The server's time limit for the statements of this session (max_statement_time
    // holds for the whole session, so it is set whenever the next statement wants
    // another limit than the last one).
    void ApplyTimeout(int seconds) {
        if (seconds < 0) seconds = 0;
        if (seconds == appliedTimeout_) return;
        Query("SET SESSION max_statement_time = " + std::to_string(seconds));
        appliedTimeout_ = seconds;
    }

protected:
    // A "KILL QUERY" of this connection's server thread, sent on a short-lived
    // second connection with the same login: the busy connection itself cannot
    // carry another command, and the server ends only the statement, so the
    // connection stays open.
    std::string InterruptRun(void*) override;
    // A result the server is still computing streams between two Fetch calls, and
    // KILL QUERY does nothing to an idle connection: every cancel sends one.
    TInterruptWhen InterruptWhen() const override { return TInterruptWhen::Always; }
    // The rest of a result that was streaming is dropped, not read: a cancelled
    // run wants none of it, and its statement may have been stopped mid-way.
    void AfterCancel() override;

private:
    void SetUpSession();

    MYSQL* mysql_ = nullptr;
    // What InterruptRun needs, fixed once connected (read from the cancelling thread).
    TMariaDbConnectOptions killLogin_;
    unsigned long threadId_ = 0;
    std::string engine_ = "MariaDB";
    bool inTransaction_ = false;
    TMariaDbStatement* streaming_ = nullptr;
    std::set<TMariaDbStatement*> statements_;
    int appliedTimeout_ = 0;
};

// The statement's lifecycle (prepare, execute, stream, buffer, close) is in
// MariaDbStatement.cpp; how result columns are described and read is in
// MariaDbValues.cpp.
class TMariaDbStatement final : public IDbStatement {
public:
    TMariaDbStatement(TMariaDbConnection& conn, const std::string& sql);
    ~TMariaDbStatement() override;

    void BindParam(int index, const TDbValue& value) override;
    void ClearParams() override;
    int ParamCount() override { return static_cast<int>(params_.size()); }
    bool Execute() override;
    const std::vector<TDbColumn>& Columns() const override { return columns_; }
    bool Fetch(std::vector<TDbValue>& row) override;
    long long RowsAffected() const override { return rowsAffected_; }
    void CloseCursor() override;
    void SetTimeout(int seconds) override { timeout_ = seconds; }

    // Reads the rest of the streaming result into memory (see Settle).
    void BufferRest();
    // Drops the rows still to come (a cancelled run).
    void DropRest();
    // Called by the connection before it closes.
    void Release();

private:
    struct TColumnBuffer {
        MYSQL_TIME time{};
        long long integer = 0;
        double real = 0.0;
        std::vector<char> bytes;
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };

    void SetUpResult(MYSQL_RES* meta);
    bool FetchStreamed(std::vector<TDbValue>& row);
    void ReadRow(std::vector<TDbValue>& row);
    void Finish();
    bool ExecuteNow();
    bool ExecuteText();

    TMariaDbConnection* conn_;
    std::string sql_;
    MYSQL_STMT* stmt_ = nullptr;  // null: the statement runs as text
    std::vector<TDbValue> params_;
    std::vector<TDbColumn> columns_;
    std::vector<MYSQL_FIELD> fields_;
    std::vector<MYSQL_BIND> resultBinds_;
    std::vector<TColumnBuffer> buffers_;
    std::deque<std::vector<TDbValue>> buffered_;
    bool streaming_ = false;
    long long rowsAffected_ = -1;
    int timeout_ = 0;
};

}  // namespace stratum::mariadbdriver
