// THostDataBase: one database the suite reads from or writes to (the suite
// database, section "SQLDB", and the host system's clinical databases, sections
// "HostDB", "HostDB1" ...). It reads its settings from a settings file section,
// owns the connection for its interface kind (through a THostEngine), connects at
// login, and offers the table, SQL and file-content operations the rest of the
// program uses. THostDatabaseList is an owning list of them.
//
// Interface kinds (Interface() as TDbInterface, DBInterface() as the stored
// number; key "Interface", default 1):
//   0 the embedded SQLite engine (in place of BDE; "Database" is the file path,
//     "Alias" when Database is empty), 1 Firebird, 2 ODBC (in place of ADO;
//     the ADO connection string of the settings is mapped to ODBC),
//   3 the data service library, 4 MariaDB.
// Database types (DbType() as TDbType, IntDBType() as the stored number; key
// "IntDBType", default 1) select SQL dialect details: 1 Firebird style, 2 and 5
// SQL Server style, 7 PostgreSQL with the suite tables in the quoted "stratum"
// schema (SqlDialect.h). Both keep any number the settings hold (DbKinds.h).
// What differs between the kinds is asked of the kind's engine (HostEngine.h).
//
// The host database reaches the session (login name and password, the other host
// databases, ShowError ...) through IHostSession; the session data module and
// the suite parameters provide it. Without one (tests, the admin tool) a default
// session with empty credentials that logs ShowError is used.
//
// Cancelling (see DbDriver.h): a host database holds a cancel switch for its whole
// life and attaches whatever connection it has to it, so Cancel may be called from
// any thread at any moment, even while the session's thread connects, disconnects
// or re-reads the settings (which may replace the connection). A thrown switch
// stops the statement running and refuses every later statement of the host
// database ("The run was cancelled") until ResetCancel. The databases of a
// THostDatabaseList share the list's switch, so cancelling the list cancels all of
// them, those added later included; holding CancelSwitch() keeps the switch valid
// even when the list or its databases go away first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/DbKinds.h"
#include "dataaccess/HostEngine.h"

namespace stratum {

class TVkQuery;

// Whether a host system (a host database's DBName, "IPS Vision" ...) reads
// through static client-side cursors: its PostgreSQL host databases are then
// never read forward-only.
bool HostSystemUsesStaticCursors(const std::string& systemName);

// What a host database needs of the session around it. Read-only: which login,
// password and connection string a host database connects with is the session's
// decision, made before the host database connects (the host systems' own login
// rules included); a host database and its engine only read the outcome.
class IHostSession {
public:
    virtual ~IHostSession() = default;
    // The session's login name and password (the session data module's).
    virtual std::string SessionLoginName() const = 0;
    // The alias the client logged in with (the host system, "Vision" ...).
    virtual std::string SessionAlias() const = 0;
    virtual std::string SessionPassword() const = 0;
    // DBName of the suite's main host database ("IPS Vision" ...).
    virtual std::string MainHostSystemName() const = 0;
    // StaticCursors() of the suite's main host database. A session that holds
    // that database hands its answer in; by default it follows the name above.
    virtual bool MainHostUsesStaticCursors() const {
        return HostSystemUsesStaticCursors(MainHostSystemName());
    }
    // IntDBType of the suite database.
    virtual int SuiteDatabaseType() const = 0;
    TDbType SuiteDbType() const { return ToDbType(SuiteDatabaseType()); }
    // The login of MySQL / MariaDB host databases (interface kind 4). The session
    // decides it (from its settings); this floor has no defaults of its own.
    virtual std::string MySQLUser() const = 0;
    virtual std::string MySQLPassword() const = 0;
    // Reports a failure that must not stop the caller: always a log entry of
    // severity error with that message number.
    virtual void ShowError(const std::string& message, int number) = 0;
};

// A session of its own for a host database used outside a login (tests, tools):
// credentials as given, no other host databases, ShowError to the log. The
// MySQL / MariaDB login is empty until SetMySQLLogin gives one.
class TStandaloneHostSession : public IHostSession {
public:
    std::string SessionLoginName() const override { return login_; }
    std::string SessionAlias() const override { return alias_; }
    void SetSessionAlias(const std::string& alias) { alias_ = alias; }
    std::string SessionPassword() const override { return password_; }
    void SetSessionLoginName(const std::string& name) { login_ = name; }
    void SetSessionPassword(const std::string& password) { password_ = password; }
    std::string MainHostSystemName() const override { return mainHostSystemName_; }
    int SuiteDatabaseType() const override { return suiteDatabaseType_; }
    void ShowError(const std::string& message, int number) override;

    void SetMainHostSystemName(const std::string& s) { mainHostSystemName_ = s; }
    void SetSuiteDatabaseType(int t) { suiteDatabaseType_ = t; }
    std::string MySQLUser() const override { return mySQLUser_; }
    std::string MySQLPassword() const override { return mySQLPassword_; }
    void SetMySQLLogin(const std::string& user, const std::string& password) {
        mySQLUser_ = user;
        mySQLPassword_ = password;
    }
    // The last message shown, for callers that want to report it themselves.
    const std::string& LastError() const { return lastError_; }
    int LastErrorNumber() const { return lastErrorNumber_; }

private:
    std::string login_, password_, alias_, mainHostSystemName_, lastError_;
    std::string mySQLUser_, mySQLPassword_;
    int suiteDatabaseType_ = 1;
    int lastErrorNumber_ = 0;
};

// Display name of a host system's storage name ("999IPSVISION" -> "IPS Vision");
// "Unknown system" for a name not in the table. Case is ignored.
std::string HostSystemDisplayName(const std::string& storageName);

class THostDataBase {
public:
    // session may be nullptr: a TStandaloneHostSession of its own is used.
    explicit THostDataBase(IHostSession* session = nullptr);
    ~THostDataBase();
    THostDataBase(const THostDataBase&) = delete;
    THostDataBase& operator=(const THostDataBase&) = delete;

    IHostSession& Session() const { return *session_; }
    void SetSession(IHostSession* session);

    // Reads the host database's section of the settings file. Errors: 1 "Host DB
    // Parameter file missing"; 13 "Error reading Hostdatabase parameters for " +
    // Alias + "\r\n" + cause.
    bool ReadParams(const std::string& settingsPath, std::string& message, int& errorNumber);

    // The engine of the interface kind; nullptr for an unknown kind. Never raises.
    THostEngine* Engine() const { return engine_.get(); }

    // Connects by interface kind; raises with the kind's message. A kind above 4
    // raises "Host DB Interface unknown".
    bool Login(const std::string& loginName, const std::string& password);
    bool Connected();
    void Disconnect();
    // The open connection of kinds 0, 1, 2 and 4; nullptr when not connected.
    IDbConnection* Connection();

    // Any thread: throws the switch (stops the running statement, refuses the
    // next ones); false when an engine could not be asked to stop (why in
    // *failure). Never raises.
    bool Cancel(std::string* failure = nullptr) { return cancel_->Cancel(failure); }
    // Any thread: statements run again (called when a new run starts).
    void ResetCancel() { cancel_->Reset(); }
    bool Cancelled() const { return cancel_->Cancelled(); }
    const std::shared_ptr<TDbCancelSwitch>& CancelSwitch() const { return cancel_; }
    // The session's thread: the host database (and its connection) follow another
    // switch from now on (the list's, or one the session shares among databases).
    void UseCancelSwitch(std::shared_ptr<TDbCancelSwitch> cancelSwitch);

    std::unique_ptr<TVkQuery> NewQuery();

    // Kind 1: "User=%s;Password=%s;Database=%s;" filled; kind 2: the connection
    // string; other kinds: "Connection string not supported by this interface".
    // Carries the password: never log it unmasked.
    std::string ConnectionString() const;
    // Sets the connection string (all three fields).
    void SetConnectionString(const std::string& connectionString);

    void SetStorageName(const std::string& storageName);
    const std::string& StorageName() const { return storageName_; }
    void Assign(const THostDataBase& other);
    // Table-name prefix for temporary and population tables; computed once.
    std::string CatalogPrefix();
    int MaxValue(const std::string& column, const std::string& table);

    // Per-engine operations, dispatched by kind. A kind above 4 raises "Host DB
    // Interface unknown".
    bool ExecSQL(const std::string& sql);
    int SelectInt(const std::string& sql);
    TDbValue SelectValue(const std::string& sql);
    bool TableExists(const std::string& name);
    // A missing table counts as dropped; other failures are shown (message
    // number 47, "HostDropTable Error\r\n" + cause) and give false.
    bool DropTable(const std::string& name);
    bool CreateTable(const std::string& name, const std::string& columns);
    bool CreateTempTable(const std::string& name, const std::string& columns);

    // Content of a keyed row. Kinds 0, 2 and 3; kinds 1 and 4 raise the
    // assertions "Host DB Interface is not ADO or remote" (binary),
    // "Host DB Interface is not ADOor remote" (ReadTextBlob) and
    // "Host DB Interface is not ADO or Remote" (the text writers).
    std::string ReadTextBlob(const std::string& table, const std::string& keyColumn,
                             const std::string& keyValue, const std::string& contentColumn);
    bool ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                              const std::string& keyValue, const std::string& contentColumn,
                              const std::string& path);
    // Failures are shown ("HostWriteTextBlob Error\r\n" + cause, number 47) and give false.
    bool WriteTextBlob(const std::string& table, const std::string& keyColumn,
                       const std::string& keyValue, const std::string& contentColumn,
                       const std::string& text);
    bool WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                               const std::string& keyValue, const std::string& contentColumn,
                               const std::string& path);
    bool WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                 const std::string& keyValue, const std::string& contentColumn,
                                 const std::string& path);

    // The column definitions as CreateTable and CreateTempTable pass them on:
    // type 1 " datetime" -> " date"; types 2 and 5 " DATE " / " DATE," / " DATE)"
    // -> " DATETIME ..." (ignoring case) and the whole text upper-cased. Where it
    // applies is the engine's (THostEngine::ColumnsFor): not on Firebird (its
    // engine adjusts by dialect), not to type 1 on MariaDB (which has DATETIME, and
    // DATE would drop the time of day), not to CreateTable on SQLite.
    static std::string AdjustColumns(const std::string& columns, TDbType type);
    static std::string AdjustColumns(const std::string& columns, int intDBType) {
        return AdjustColumns(columns, ToDbType(intDBType));
    }

    // --- fields ---
    const std::string& Alias() const { return alias_; }
    void SetAlias(const std::string& v) { alias_ = v; }
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(const std::string& v) { charSet_ = v; }
    const std::string& RawConnectionString() const { return rawConnectionString_; }
    const std::string& EffectiveConnectionString() const { return effectiveConnectionString_; }
    const std::string& DataName() const { return dataName_; }
    void SetDataName(const std::string& v) { dataName_ = v; }
    int DateFormat() const { return dateFormat_; }
    // The literal a run writes for a quoted date of a statement (the engine's
    // RunDateLiteral; DateLiteral of the date-format setting for a kind without
    // one). dataMovement: the form of IPS Vision data movement (DateLiteralDMY).
    std::string RunDateLiteral(TDateTime value, bool dataMovement = false) const;
    void SetDateFormat(int v) { dateFormat_ = v; }
    TDbInterface Interface() const { return dbInterface_; }
    void SetInterface(TDbInterface kind);
    int DBInterface() const { return ToInt(dbInterface_); }
    void SetDBInterface(int v) { SetInterface(ToDbInterface(v)); }
    const std::string& DBName() const { return dbName_; }
    void SetDBName(const std::string& v) { dbName_ = v; }
    // Whether this host system reads through static cursors (decided by its
    // DBName, HostSystemUsesStaticCursors).
    bool StaticCursors() const { return HostSystemUsesStaticCursors(dbName_); }
    const std::string& Database() const { return database_; }
    void SetDatabase(const std::string& v) { database_ = v; }
    const std::string& Server() const { return server_; }
    void SetServer(const std::string& v) { server_ = v; }
    const std::string& MYSQLDatabaseName() const { return mysqlDatabaseName_; }
    void SetMYSQLDatabaseName(const std::string& v) { mysqlDatabaseName_ = v; }
    const std::string& Version() const { return version_; }
    void SetVersion(const std::string& v) { version_ = v; }
    const std::string& MachineName() const { return machineName_; }
    void SetMachineName(const std::string& v) { machineName_ = v; }
    bool IncludeRCTermCode() const { return includeRCTermCode_; }
    void SetIncludeRCTermCode(bool v) { includeRCTermCode_ = v; }
    const std::string& Section() const { return section_; }
    void SetSection(const std::string& v) { section_ = v; }
    TDbType DbType() const { return intDBType_; }
    void SetDbType(TDbType type) { intDBType_ = type; }
    int IntDBType() const { return ToInt(intDBType_); }
    void SetIntDBType(int v) { intDBType_ = ToDbType(v); }
    const std::string& LoginName() const { return login_; }  // the configured "Login"
    void SetLoginName(const std::string& v) { login_ = v; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& v) { password_ = v; }
    const std::string& RemoteURL() const { return remoteURL_; }
    void SetRemoteURL(const std::string& v) { remoteURL_ = v; }
    int SQLDialect() const { return sqlDialect_; }
    void SetSQLDialect(int v) { sqlDialect_ = v; }
    const std::string& TempFilesDir() const { return tempFilesDir_; }
    void SetTempFilesDir(const std::string& v) { tempFilesDir_ = v; }
    bool UpperCaseADOSQL() const { return upperCaseADOSQL_; }
    void SetUpperCaseADOSQL(bool v) { upperCaseADOSQL_ = v; }

private:
    // The engine; raises "Host DB Interface unknown" for an unknown kind and a
    // plain message for a kind this build lacks.
    THostEngine& RequireEngine();
    void RequireContentKind(const char* assertion) const;
    // The engine, its connection attached to the switch; raises EDbCancelled
    // while the switch is thrown.
    THostEngine& ReadyEngine();
    void AttachConnection();
    // Runs an engine routine; a failure that comes after the switch was thrown
    // (since `cancels`, the switch's CancelCount when the caller began) is reported
    // as the cancel, not as whatever the routine made of it.
    template <class F>
    decltype(auto) Cancellable(unsigned long cancels, F&& routine);
    template <class F>
    decltype(auto) Cancellable(F&& routine) { return Cancellable(cancel_->CancelCount(), std::forward<F>(routine)); }

    std::unique_ptr<TStandaloneHostSession> ownSession_;
    IHostSession* session_;
    std::unique_ptr<THostEngine> engine_;
    std::shared_ptr<TDbCancelSwitch> cancel_ = std::make_shared<TDbCancelSwitch>();

    std::string alias_;
    std::string charSet_ = "None";
    std::string connectionString_, rawConnectionString_, effectiveConnectionString_;
    std::string dataName_;
    int dateFormat_ = 0;
    TDbInterface dbInterface_ = TDbInterface::Sqlite;
    std::string dbName_;
    std::string database_;
    std::string server_;
    std::string mysqlDatabaseName_;
    std::string storageName_;
    std::string version_ = "1.0";
    std::string machineName_;
    bool includeRCTermCode_ = false;
    std::string section_;
    TDbType intDBType_ = TDbType::Firebird;
    std::string login_, password_;
    std::string remoteURL_;
    int sqlDialect_ = 1;
    std::string tempFilesDir_;
    bool catalogPrefixDone_ = false;
    std::string catalogPrefix_;
    bool upperCaseADOSQL_ = true;

    friend class THostEngine;
};

class THostDatabaseList {
public:
    // session is handed to every database the list makes (may be nullptr).
    explicit THostDatabaseList(IHostSession* session = nullptr) : session_(session) {}
    THostDataBase& AddNew();
    int Count() const { return static_cast<int>(items_.size()); }
    THostDataBase& Items(int index);
    THostDataBase* Last();
    void Clear() { items_.clear(); }
    // Exact, case-sensitive match of the storage name; when none matches, the
    // first entry (nullptr only for an empty list).
    THostDataBase* FindByStorageName(const std::string& storageName);
    void SetSession(IHostSession* session);

    // Any thread: cancels every host database of the list (they share this switch).
    bool Cancel(std::string* failure = nullptr) { return cancel_->Cancel(failure); }
    void ResetCancel() { cancel_->Reset(); }
    bool Cancelled() const { return cancel_->Cancelled(); }
    const std::shared_ptr<TDbCancelSwitch>& CancelSwitch() const { return cancel_; }

private:
    IHostSession* session_;
    std::vector<std::unique_ptr<THostDataBase>> items_;
    std::shared_ptr<TDbCancelSwitch> cancel_ = std::make_shared<TDbCancelSwitch>();
};

}  // namespace stratum
