// The driver interface: what the data access layer needs of a database engine's
// client library. One implementation per engine, each on the engine's native C API
// (SqliteDriver.h: sqlite3; OdbcDriver.h: unixODBC). Firebird (libfbclient), MariaDB
// (Connector/C) and the data service library add their own IDbConnection in their
// own files; nothing above this interface changes when they do.
//
// Rules every driver keeps:
// - SQL text is handed to the engine exactly as the caller wrote it. A driver never
//   parses ":" or "?" in it. Where the suite builds a statement with its own
//   placeholders (":Param0" ...), TVkQuery translates them to ParamMarker() first.
//   (The SQLite driver's translation of the ODBC date escapes is the one rewrite,
//   and it is what any ODBC driver does to the same text.)
// - Every failure is raised as EDbError carrying the engine's own message, with the
//   SQLSTATE / native code when the engine gives one and MissingTable() set when
//   the engine says the table does not exist.
// - Handles are owned by RAII objects. Destroying a connection with a transaction
//   open rolls it back. A statement may outlive its connection (a data set still
//   holding a result when the session disconnects): once the connection is closed
//   every call on the statement raises "Database is not connected", and
//   destroying it is safe.
// - A connection is used by one thread at a time (its worker). The one exception
//   is cancelling: Cancel, ResetCancel and Cancelled of a connection, and every
//   member of its TDbCancelSwitch, may be called from any other thread while the
//   worker is inside a call.
//
// Cancelling. Every connection is attached to a cancel switch (one of its own, or
// one shared with the host database that owns it: ShareCancelSwitch). Throwing
// the switch (Cancel, from any thread):
// - stops the statement the connection is executing or fetching at that moment, by
//   the engine's own means: SQLite sqlite3_interrupt (and a progress handler that
//   looks at the switch, for the moment between two statements); ODBC SQLCancel on
//   the statement handle, which psqlODBC turns into a PostgreSQL cancel request;
//   MariaDB a "KILL QUERY" of the connection's thread, sent on a short-lived second
//   connection with the same login (the busy connection itself cannot carry
//   another command); Firebird fb_cancel_operation with fb_cancel_raise;
// - is sticky: until ResetCancel, every later Execute and Fetch on the connection
//   raises EDbCancelled at once, without reaching the engine, so a caller that
//   runs statement after statement stops between two of them too.
// The statement that was stopped raises EDbCancelled as well ("The run was
// cancelled"), never the engine's own wording of it. A transaction open on the
// connection is rolled back when one of its statements is stopped or refused
// (some engines refuse everything else in a transaction whose statement failed,
// and nothing of a cancelled run may be committed by what follows), so after
// ResetCancel the connection is ready for new work. Commit and Rollback are never
// refused.
// Drivers wrap every engine call that may run long in RunCancellable (below), name
// the handle their InterruptRun needs, and leave the switch (LeaveCancelSwitch) in
// Disconnect before they free that handle, so the switch never reaches a freed one.
//
// Typical use:
//   auto st = conn.Prepare("select A, B from T where C = ?");
//   st->BindParam(0, TDbValue::Int(7));
//   if (st->Execute())                       // true: a result set with columns
//       while (st->Fetch(row)) { ... }       // row: one TDbValue per column
//   st->CloseCursor();                       // ready for another Execute
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/DbValue.h"

namespace stratum {

// The text of every failure a cancel causes.
inline constexpr const char* kRunCancelledMessage = "The run was cancelled";

// A statement stopped by a cancel, or refused because the switch of its connection
// is thrown. An EDbError, so callers that report database failures report it too.
class EDbCancelled : public EDbError {
public:
    EDbCancelled() : EDbError(kRunCancelledMessage) {}
};

// Whether a failure is a cancel (see EDbCancelled).
bool IsCancelledError(const std::exception& error);

class IDbConnection;

// A cancel switch, shared by the connections it stops. Every member is safe from
// any thread. A host database keeps one for its whole life and attaches each
// connection it opens to it, so that a cancel never has to reach through a
// connection that may be going away at that moment.
class TDbCancelSwitch {
public:
    TDbCancelSwitch() = default;
    TDbCancelSwitch(const TDbCancelSwitch&) = delete;
    TDbCancelSwitch& operator=(const TDbCancelSwitch&) = delete;

    // Throws the switch and stops what the attached connections are running.
    // False when an engine could not be asked to stop its statement (the reason
    // in *failure when given, one line per connection); the switch is thrown all
    // the same, so nothing further starts. Never raises.
    bool Cancel(std::string* failure = nullptr);
    // Lets statements run again (a new run starts).
    void Reset();
    bool Cancelled() const { return cancelled_.load(); }
    // How often the switch was thrown. A call that fails and finds this changed
    // since it began was cancelled, even when the switch was reset meanwhile.
    unsigned long CancelCount() const { return cancels_.load(); }
    // Thrown now, or thrown at some time since CancelCount() gave `since`.
    bool CancelledSince(unsigned long since) const { return Cancelled() || CancelCount() != since; }

private:
    friend class IDbConnection;
    friend class TDbRun;
    std::mutex mutex_;  // guards connections_ and the run marks of those connections
    std::atomic<bool> cancelled_{false};
    std::atomic<unsigned long> cancels_{0};
    std::vector<IDbConnection*> connections_;
};

class IDbStatement {
public:
    virtual ~IDbStatement() = default;

    // Sets parameter number index (0-based, in the order of the markers in the
    // text). A value stays bound until it is replaced or ClearParams is called.
    virtual void BindParam(int index, const TDbValue& value) = 0;
    virtual void ClearParams() = 0;
    // Number of parameter markers in the text, as the engine counts them.
    virtual int ParamCount() = 0;

    // Runs the statement. A text holding several statements runs them in order;
    // results without columns (row counts) are stepped over until a result set is
    // reached. Returns true when a result set is open (Columns and Fetch apply).
    // Any cursor still open from an earlier Execute is closed first.
    virtual bool Execute() = 0;
    // Columns of the open result set (empty when there is none).
    virtual const std::vector<TDbColumn>& Columns() const = 0;
    // Fills row with the next row's values (row is resized to the column count;
    // its values are reused). False at the end of the result set.
    virtual bool Fetch(std::vector<TDbValue>& row) = 0;
    // Rows changed by the last statement run by Execute; -1 when unknown.
    virtual long long RowsAffected() const = 0;
    // Ends the result set; the statement stays prepared.
    virtual void CloseCursor() = 0;
    // Seconds a statement may run before the engine stops it (0: no limit).
    // Engines without the notion ignore it.
    virtual void SetTimeout(int seconds) = 0;
};

// Where a bulk insert puts its rows: the table and its columns as the caller
// writes them in SQL (no quoting is added), and how many values each row has.
// Without columns the values fill the table's columns in order, as
// "INSERT INTO T VALUES (...)" does.
struct TDbBulkTarget {
    std::string table;
    std::vector<std::string> columns;
    size_t valueCount = 0;
    // The INSERT the row-by-row path runs, with the engine's own markers, when the
    // caller has its own wording of it (dialect adjustments); empty: built from the
    // table and columns.
    std::string insertSql;
    // Seconds one statement of the bulk insert may run (0: no limit), as
    // IDbStatement::SetTimeout; engines without the notion ignore it.
    int timeoutSeconds = 0;
};

// Rows inserted in bulk into one table (IDbConnection::OpenBulkInsert). The
// caller keeps the transactions: it may Flush, commit and go on adding rows.
//
// Rules every implementation keeps:
// - AddRow reads the values while it runs and keeps no reference to them; the
//   caller may refill them for the next row at once (a source cursor's row).
// - A row handed to AddRow is in the table once Flush returns. A failing row
//   raises its own engine failure, from AddRow or from the Flush (or AddRow) that
//   sends it; every row added before it is then in the table, in the open
//   transaction, just as when each row had been inserted by its own statement.
//   Rows added after a failing one are dropped.
// - Values are handed to the engine in its own terms (bound, or written in the
//   engine's bulk format), never pasted into SQL text.
// - Nothing is sent after Flush until the next AddRow, so the caller may commit
//   or roll back between two rows.
class IDbBulkInsert {
public:
    virtual ~IDbBulkInsert() = default;
    // One row of target.valueCount values (n must equal it).
    virtual void AddRow(const TDbValue* values, size_t n) = 0;
    // Sends every row added and waits for the engine to take them.
    virtual void Flush() = 0;
    // Rows taken by the engine so far (failed rows not counted).
    virtual long long RowsInserted() const = 0;
};

// For drivers: the INSERT of the row-by-row path ("INSERT INTO T (A, B) VALUES
// (?, ?)" with the connection's markers), and the check of a row's size.
std::string BulkInsertSql(const IDbConnection& conn, const TDbBulkTarget& target);
void CheckBulkRowSize(size_t given, size_t expected);

// Counters kept by every connection, for the log and for tests that check how
// work was split into transactions.
struct TDbCounters {
    long long transactionsStarted = 0;
    long long commits = 0;
    long long rollbacks = 0;
    long long statementsExecuted = 0;
};

class IDbConnection {
public:
    IDbConnection();
    virtual ~IDbConnection();
    IDbConnection(const IDbConnection&) = delete;
    IDbConnection& operator=(const IDbConnection&) = delete;

    // Unique in the process for the life of the process (unlike the object's
    // address), so a prepared statement can tell whether it belongs to this
    // connection.
    std::uint64_t ConnectionId() const { return id_; }

    // Engine name as the engine reports it: "SQLite", "PostgreSQL",
    // "Microsoft SQL Server", "Firebird", "MariaDB" ...
    virtual std::string EngineName() const = 0;
    bool IsEngine(const char* name) const;  // EngineName() equal, ignoring case

    // What the engine's SQL accepts; the per-engine routines ask before issuing
    // statements some engines do not have.
    virtual bool SupportsGrant() const = 0;

    // The marker the engine uses for parameter number index (0-based).
    virtual std::string ParamMarker(int index) const { return "?"; }

    virtual bool Connected() const = 0;
    // Closes the connection; a later Prepare raises. Open statements must have
    // been destroyed before.
    virtual void Disconnect() = 0;

    virtual std::unique_ptr<IDbStatement> Prepare(const std::string& sql) = 0;
    // Runs a statement that returns no rows (or whose rows are not wanted);
    // returns the number of rows changed, or -1 when unknown.
    virtual long long ExecuteDirect(const std::string& sql);

    // A bulk insert into target.table (IDbBulkInsert). The base form prepares the
    // INSERT once and binds and runs it for each row; engines with a faster path of
    // their own override it (PostgreSQL COPY, MariaDB multi-row INSERT, SQLite a
    // statement bound straight from the values). Open only one per connection at a
    // time, and run no other statement on the connection until it is flushed.
    virtual std::unique_ptr<IDbBulkInsert> OpenBulkInsert(const TDbBulkTarget& target);

    // Transactions. Outside a transaction every statement commits on its own.
    // StartTransaction when one is already open raises; Commit and Rollback
    // when none is open do nothing.
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;

    const TDbCounters& Counters() const { return counters_; }

    // --- cancelling (see the top of this file) ---
    // Any thread, while the connection exists: throw, reset, read the switch the
    // connection is attached to.
    bool Cancel(std::string* failure = nullptr);
    void ResetCancel();
    bool Cancelled() const;
    // The connection's own thread: attaches the connection to another switch
    // (a host database's), leaving the one it was on. Not done from inside an
    // engine call of the connection (an engine callback): the owner hands the
    // switch over again before the next statement.
    void ShareCancelSwitch(const std::shared_ptr<TDbCancelSwitch>& cancelSwitch);
    // The switch the connection is attached to (its own thread).
    const std::shared_ptr<TDbCancelSwitch>& CancelSwitch() const { return cancel_; }
    // While the switch is thrown: rolls back an open transaction and raises
    // EDbCancelled, as a refused statement does (the connection's own thread).
    void CheckCancel();

    // For drivers: runs work (an engine call that may take long) so that a cancel
    // stops it. `running` is what InterruptRun needs to stop it (the statement
    // handle of ODBC; nullptr where the connection handle is enough). Refuses to
    // run work when the switch is thrown, and turns a failure of work after the
    // switch was thrown into EDbCancelled; either way an open transaction is
    // rolled back first (AfterCancel).
    template <class F>
    decltype(auto) RunCancellable(F&& work, void* running = nullptr);

protected:
    // How the engine's call in progress is stopped from another thread. Called by
    // TDbCancelSwitch::Cancel with the switch's lock held (when: InterruptWhen);
    // it must not wait for the connection's own thread. Returns an empty text, or
    // why the engine could not be asked.
    virtual std::string InterruptRun(void* running) { return {}; }
    // When the switch calls InterruptRun:
    // - Marked (the default): only while a call of RunCancellable is in progress,
    //   marked under the switch's lock, so the handle it names stays alive and busy
    //   meanwhile (ODBC: the statement handle may be freed once its call is over,
    //   and the driver manager treats SQLCancel on an idle statement as a close).
    // - Counted: while a call is in progress, counted with an atomic instead of a
    //   lock; for a driver whose InterruptRun only touches the connection handle
    //   (valid until LeaveCancelSwitch) and is harmless when the call has just
    //   ended (SQLite, Firebird). It keeps a row fetch as cheap as it was.
    // - Always: at every cancel, whatever the connection does, for an engine where
    //   a statement goes on working between two calls (MariaDB streams a result the
    //   server is still computing) and whose interrupt does nothing to an idle
    //   connection.
    // `running` is nullptr unless Marked.
    enum class TInterruptWhen { Marked, Counted, Always };
    virtual TInterruptWhen InterruptWhen() const { return TInterruptWhen::Marked; }
    // True while an engine call of RunCancellable is in progress (the connection's
    // own thread; for an engine callback that must act only inside such a call).
    bool InCancellableCall() const { return callDepth_.load() > 0; }
    // Called on the connection's own thread after a statement was cancelled: rolls
    // back an open transaction. A driver whose engine needs more overrides it.
    virtual void AfterCancel();
    // Leaves the switch; from then on InterruptRun is never called again. Every
    // driver calls it in Disconnect, before the handles InterruptRun uses are freed.
    void LeaveCancelSwitch();

    TDbCounters counters_;

private:
    friend class TDbCancelSwitch;
    friend class TDbRun;
    [[noreturn]] void RaiseCancelled();
    void Detach();  // off the switch's list (the flag is still read)

    static std::uint64_t NextId() {
        static std::atomic<std::uint64_t> next{1};
        return next++;
    }
    std::uint64_t id_;

    // Written only on the connection's own thread; the lock is for the readers of
    // other threads (Cancel, ResetCancel, Cancelled).
    mutable std::mutex cancelMutex_;
    std::shared_ptr<TDbCancelSwitch> cancel_;
    bool attached_ = false;  // on cancel_'s list
    bool left_ = false;      // the driver left for good (Disconnect)
    // The run in progress, guarded by the switch's lock.
    int runDepth_ = 0;
    void* running_ = nullptr;
    // Calls in progress of a driver whose calls are counted, not marked.
    std::atomic<int> callDepth_{0};

    // Counts a call of such a driver, then checks the switch. Counting before the
    // check (and the switch setting its flag before it reads the count) means a
    // cancel either finds the call counted and interrupts it, or is seen by the
    // check: never neither.
    class TCallCount {
    public:
        explicit TCallCount(IDbConnection& conn) : conn_(conn) {
            conn_.callDepth_.fetch_add(1);
            if (conn_.cancel_->Cancelled()) End();
        }
        ~TCallCount() { End(); }
        // The switch was thrown before the call: it must not start.
        bool Refused() const { return !counted_; }
        void End() {
            if (counted_) conn_.callDepth_.fetch_sub(1);
            counted_ = false;
        }

    private:
        IDbConnection& conn_;
        bool counted_ = true;
    };
};

// A marked run of a connection (see RunCancellable): while it exists the switch may
// call the connection's InterruptRun with its `running`. Nothing is marked when the
// switch is thrown already (Refused). Runs nest (the outer one's handle comes back
// when the inner one ends).
class TDbRun {
public:
    TDbRun(IDbConnection& conn, void* running);
    ~TDbRun();
    TDbRun(const TDbRun&) = delete;
    TDbRun& operator=(const TDbRun&) = delete;
    bool Refused() const { return !marked_; }
    // Ends the mark early (before the run's failure is handled).
    void End();

private:
    IDbConnection& conn_;
    // The connection keeps its switch while a run is marked (ShareCancelSwitch
    // refuses to change it then).
    TDbCancelSwitch* switch_;
    void* previous_ = nullptr;
    bool marked_ = false;
};

template <class F>
decltype(auto) IDbConnection::RunCancellable(F&& work, void* running) {
    const unsigned long cancels = cancel_->CancelCount();
    if (InterruptWhen() != TInterruptWhen::Marked) {
        TCallCount count(*this);  // counted first, checked second: see TCallCount
        if (count.Refused()) RaiseCancelled();
        try {
            return std::forward<F>(work)();
        } catch (const EDbCancelled&) {
            throw;
        } catch (const EStratumError&) {
            if (cancel_->CancelledSince(cancels)) {
                count.End();
                RaiseCancelled();
            }
            throw;
        }
    }
    TDbRun run(*this, running);
    if (run.Refused()) RaiseCancelled();
    try {
        return std::forward<F>(work)();
    } catch (const EDbCancelled&) {
        throw;
    } catch (const EStratumError&) {
        if (cancel_->CancelledSince(cancels)) {
            run.End();
            RaiseCancelled();
        }
        throw;
    }
}

}  // namespace stratum
