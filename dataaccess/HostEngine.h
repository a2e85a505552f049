// One interface kind of a host database: how it connects, the per-engine table
// and SQL routines (create, create temp, drop, execute, read one integer or value,
// table exists, text and binary content to and from a keyed row), and the answers
// TVkQuery and THostDataBase need wherever the kinds differ (command timeout,
// cursors, transactions, connection string, column text ...). Nothing outside an
// engine compares interface kind numbers.
//
// THostDataBase owns one THostEngine, made by CreateHostEngine for its kind, and
// sends every operation to it. Each kind lives in its own file:
//   kind 0  SqliteEngine.cpp   (the embedded default, in place of BDE)
//   kind 1  FirebirdEngine.cpp (libfbclient, in place of IBX)
//   kind 2  OdbcEngine.cpp     (libpq for PostgreSQL, unixODBC otherwise, in place of ADO)
//   kind 3  DataServiceEngine.cpp (the data service library, loaded with dlopen)
//   kind 4  MariaDbEngine.cpp  (MariaDB Connector/C, in place of ZeosLib)
// A kind 3 host database has no database connection of its own: TVkQuery sends
// its statements to the data service library and reads its results into client
// data sets.
//
// Execute and the two selects are one implementation here; a kind supplies the
// texts its failures read (THostEngineMessages) and, where it runs a command
// differently, RunCommand; a kind that reads one value its own way overrides the
// selects. The other routines raise EStratumError / EDbError with
// the texts each kind has always shown; the host database adds its own handling on top
// (DropTable of a missing table, the ShowError reports).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/DbKinds.h"
#include "functions/DateTime.h"

namespace stratum {

class THostDataBase;

// The connection string of a host database whose kind has none.
inline constexpr const char* kNoConnectionString = "Connection string not supported by this interface";

// How one failing statement routine reads: head, the statement, tail. The
// statement is left out, shown as written, or shown as the error texts show
// statement lines (each followed by CR LF, LinesToText).
struct TStatementFailure {
    enum class TShown { None, AsWritten, AsLines };
    const char* head;
    TShown shown;
    const char* tail;
    std::string Text(const std::string& sql) const;
};

// The texts of a kind's failures.
struct THostEngineMessages {
    // "Unable to connect to BDE Host data": a failed login raises it followed by
    // " : \r\n" and the cause; a connection made on first use logs it.
    const char* connectFailed;
    TStatementFailure execSql;
    TStatementFailure selectInt;
    TStatementFailure selectValue;
    // A missing connection fails ExecSQL before the statement is named (bare
    // "Host database is not connected") rather than as a failure of the statement.
    bool execSqlChecksConnectionFirst = false;
};

// How the insert of a calculated-field run (TVkQuery::ExecuteWithFunctions) writes
// its placeholders: one ":ParamN" a line, ")" after the last; or integers in a
// CAST to NUMERIC; or the closing ")" on a line of its own.
enum class TInsertPlaceholders { Plain, CastIntegers, CloseOnOwnLine };

class THostEngine {
public:
    explicit THostEngine(THostDataBase& host) : host_(host) {}
    virtual ~THostEngine() = default;
    THostEngine(const THostEngine&) = delete;
    THostEngine& operator=(const THostEngine&) = delete;

    virtual TDbInterface Kind() const = 0;
    virtual const THostEngineMessages& Messages() const = 0;

    // Connects with the kind's rules; raises with the kind's message
    // ("Unable to connect to ... Host data : \r\n" + cause).
    virtual bool Login(const std::string& loginName, const std::string& password) = 0;
    // The connection object's connected state; may create the connection object.
    virtual bool Connected() = 0;
    virtual void Disconnect() = 0;
    // The open connection, or nullptr when there is none.
    virtual IDbConnection* Connection() = 0;
    // Opens a new connection to the same database with the settings and login
    // the open one was made with, for work that runs on a thread of its own (the
    // load of a bespoke data request) and so may never share the session's
    // connection. The function holds copies of everything it needs, so it may be
    // called on any thread, after the host database has changed or gone. Empty
    // for a kind that has no connection of its own to copy.
    using TConnectionOpener = std::function<std::unique_ptr<IDbConnection>()>;
    virtual TConnectionOpener SeparateConnectionOpener() const { return {}; }
    // The connection string the host database shows (THostDataBase::ConnectionString):
    // kNoConnectionString unless the kind has one.
    virtual std::string ConnectionString() const;
    // The connection string TVkQuery::GetDataConnectionString gives: empty unless
    // the kind connects through one.
    virtual std::string DataConnectionString() const { return {}; }
    // The prefix of temporary and population table names (THostDataBase::CatalogPrefix).
    virtual std::string CatalogPrefix() const { return {}; }

    // The column definitions as the create routines receive them (THostDataBase
    // passes them through here): by default adjusted by the database type
    // (THostDataBase::AdjustColumns).
    virtual std::string ColumnsFor(const std::string& columns, bool temporary) const;
    virtual bool CreateTable(const std::string& name, const std::string& columns) = 0;
    virtual bool CreateTempTable(const std::string& name, const std::string& columns, TDbType type) = 0;
    virtual bool DropTable(const std::string& name) = 0;
    // Runs the statement (RunCommand); failures read as Messages().execSql says.
    bool ExecSQL(const std::string& sql);
    // The first column of the first row (0 / null when there is no row). By
    // default read through Connection(); a kind with its own way to read one
    // value (the data service library) overrides them, keeping the failure texts
    // of Messages().
    virtual int SelectInt(const std::string& sql);
    virtual TDbValue SelectValue(const std::string& sql);
    virtual bool TableExists(const std::string& name, const std::string& systemName) = 0;

    // Whether the content routines below exist for the kind; THostDataBase refuses
    // them with the kind's assertion text otherwise.
    virtual bool HasContentRoutines() const { return true; }
    // Content transfer. The defaults run the generic statements on Connection()
    // with the given error prefixes; a kind whose engine needs something else
    // overrides them.
    virtual std::string ReadTextBlob(const std::string& table, const std::string& keyColumn,
                                     const std::string& keyValue, const std::string& contentColumn);
    virtual bool ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                      const std::string& keyValue, const std::string& contentColumn,
                                      const std::string& path);
    virtual bool WriteTextBlob(const std::string& table, const std::string& keyColumn,
                               const std::string& keyValue, const std::string& contentColumn,
                               const std::string& text);
    virtual bool WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                       const std::string& keyValue, const std::string& contentColumn,
                                       const std::string& path);
    virtual bool WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                         const std::string& keyValue,
                                         const std::string& contentColumn, const std::string& path);

    // --- what TVkQuery asks of the kind ---
    // Seconds one of its statements may run (0: no limit).
    virtual int CommandTimeout() const { return 0; }
    // Whether SetSQL applies the dialect adjustments (AdjustDialect, SqlDialect.h).
    virtual bool AdjustsDialect() const { return false; }
    // The cursor a statement reads through, when the caller asks for a forward-only
    // one (requested) or not: true forward-only, false scrollable. By default
    // always forward-only; outputs that move freely ask for GetGridDataset.
    virtual bool ForwardOnly(bool /*requested*/) const { return true; }
    // Whether every statement runs in the connection's one transaction and nothing
    // commits by itself: ExecSQL then commits what it ran, and a calculated-field
    // run commits or rolls back as a whole, so that no later statement commits
    // half of it.
    virtual bool StatementsNeedCommit() const { return false; }
    // Whether GetRecordCount keeps the current row of a result that moved on (and
    // keeps the reopening from the owner's after-open and after-close events).
    virtual bool CountKeepsCurrentRow() const { return false; }
    // Whether table names are told apart by case: a statement rewritten for
    // calculated fields then keeps the case it was written in.
    virtual bool CaseSensitiveNames() const { return false; }
    virtual TInsertPlaceholders FunctionInsertPlaceholders() const { return TInsertPlaceholders::Plain; }
    // The literal a run writes for a quoted date of a statement: by default the
    // date literal of the host's date-format setting (DateLiteral, the form the
    // suite-table statements use too; DateLiteralDMY for IPS Vision data
    // movement); a kind whose engine reads none of those forms the same way
    // gives its own.
    virtual std::string RunDateLiteral(int dateFormat, TDateTime value, bool dataMovement) const;

protected:
    // The open connection or "Host database is not connected".
    IDbConnection& Conn();
    // Seconds every statement of the routines may run (0: none).
    virtual int RoutineTimeout() const { return 0; }
    // The statement of ExecSQL. By default run on its own (each statement commits
    // unless a transaction is open).
    virtual void RunCommand(IDbConnection& conn, const std::string& sql);
    // A failed login: the kind's connect message followed by the cause.
    [[noreturn]] void RaiseConnectFailure(const std::exception& cause) const;
    // The connection string of the settings with the session's login filled in.
    const std::string& FilledConnectionString() const;
    // Writes the content parameter of an insert or update (":vcontent2").
    bool WriteContent(const std::string& table, const std::string& keyColumn,
                      const std::string& keyValue, const std::string& contentColumn,
                      const TDbValue& content, bool binary, const char* errorPrefix);

    THostDataBase& host_;
};

// The engine of an interface kind, or nullptr for an unknown kind.
std::unique_ptr<THostEngine> CreateHostEngine(TDbInterface kind, THostDataBase& host);

// Helpers for the routines.
// A new failure whose text is prefix + the cause's text; an EDbError keeps its
// codes, so callers can still tell a missing table.
[[noreturn]] void RaiseWithPrefix(const std::string& prefix, const std::exception& cause);
// Runs a statement without rows on the connection (lines joined with CR LF).
long long RunStatement(IDbConnection& conn, const std::string& sql, int timeoutSeconds = 0);
// The first column of the first row, null when there is no row.
TDbValue FirstValue(IDbConnection& conn, const std::string& sql, int timeoutSeconds = 0);

}  // namespace stratum
