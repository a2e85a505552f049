/*
 * Wraps one configured database. ReadParams fills the fields from a settings section, and the
 * constructor and SetInterface build a THostEngine for the interface kind. Every SQL, table and
 * content operation goes through Cancellable, which gets the engine from ReadyEngine (refused
 * while the cancel switch is thrown) and reports a failure that follows a cancel as EDbCancelled.
 * The switch is reattached to whatever connection the engine holds after Login, when a new switch
 * is handed in, and before each statement. Any change of interface or connection string clears
 * catalogPrefixDone_ so the cached prefix is asked of the engine again. THostDatabaseList gives
 * each database it makes the list's session and the list's switch.
 */
#include "dataaccess/HostDataBase.h"

#include <filesystem>

#include "dataaccess/SqlDialect.h"
#include "dataaccess/VkQuery.h"
#include "functions/IniFile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// Fills "%s" in order with the given values ("%%" is a percent sign). Any other
// "%" is left as written: connection strings may hold one in a password.
std::string FillPlaceholders(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' that is the last character has nothing after it and is copied as written. Example:
        // "User=%s;Pwd=%s;Rate=5%" with {"ann","pw"} gives "User=ann;Pwd=pw;Rate=5%".
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                // More "%s" than values raises; surplus values are simply never used.
                if (next >= values.size())
                    throw EStratumError("Format '%s' invalid or incompatible with argument");
                out += values[next++];
                // Skips the 's' (or, below, the second '%') so it is not copied as well.
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Debug entry with message number 1, used for each setting ReadParams reads.
void LogDebug(const std::string& name, const std::string& value) {
    VantorLog().Log(name, 1, value, lsDebug);
}

}  // namespace

// Keeps the message and number for LastError and LastErrorNumber before logging them at error
// severity with an empty detail.
void TStandaloneHostSession::ShowError(const std::string& message, int number) {
    lastError_ = message;
    lastErrorNumber_ = number;
    VantorLog().Log(message, number, "", lsError);
}

std::string HostSystemDisplayName(const std::string& storageName) {
    static const std::pair<const char*, const char*> kSystems[] = {
        {"999TXPREMINT", "Torex Premiere"},
        {"999TXPREMINF", "Torex Premiere UNIX"},
        {"999TXPCCMAN", "Torex PCC Manager"},
        {"999VKCLINOBJ", "Vantor Clinical Objects"},
        {"999VKAPPS", "999VKAPPS"},
        {"999txs6000", "Torex System 6000"},
        {"999TXSYNERGY", "Torex Synergy"},
        {"999IPSVISION", "IPS Vision"},
        {"999TPPSYSTMONE", "TPP SystmOne"},
    };
    // SameText compares without regard to case, so "999TXS6000" finds the lowercase entry; the
    // first match wins.
    for (const auto& [name, display] : kSystems)
        if (SameText(storageName, name)) return display;
    return "Unknown system";
}

// Compares the display name exactly and case-sensitively, so "ips vision" gives false.
bool HostSystemUsesStaticCursors(const std::string& systemName) { return systemName == "IPS Vision"; }

// ---------------------------------------------------------------------------

THostDataBase::THostDataBase(IHostSession* session) : session_(session) {
    // With no session given, the database owns a standalone one; ownSession_ keeps it alive while
    // session_ points at it, so session_ is never null.
    if (!session_) {
        ownSession_ = std::make_unique<TStandaloneHostSession>();
        session_ = ownSession_.get();
    }
    // The engine exists from the start (it connects only at Login), so the
    // kind's answers are there before any connection is.
    engine_ = CreateHostEngine(dbInterface_, *this);
}

THostDataBase::~THostDataBase() = default;

// A non-null session replaces and frees the owned one. A null session keeps an owned session that
// already exists or makes a new one, so session_ always stays usable.
void THostDataBase::SetSession(IHostSession* session) {
    if (session) {
        session_ = session;
        ownSession_.reset();
    } else if (!ownSession_) {
        ownSession_ = std::make_unique<TStandaloneHostSession>();
        session_ = ownSession_.get();
    }
}

// Nothing happens when the kind is unchanged, so the engine and its connection survive setting the
// same kind twice.
void THostDataBase::SetInterface(TDbInterface kind) {
    if (kind != dbInterface_) {
        // The old engine, and with it any connection, goes before the new one is made; the prefix
        // cache is cleared because the prefix is the engine's answer.
        engine_.reset();
        catalogPrefixDone_ = false;
        dbInterface_ = kind;
        engine_ = CreateHostEngine(kind, *this);
    }
}

bool THostDataBase::ReadParams(const std::string& settingsPath, std::string& message,
                               int& errorNumber) {
    // A missing file is error 1 and changes no field.
    if (!std::filesystem::exists(settingsPath)) {
        message = "Host DB Parameter file missing";
        errorNumber = 1;
        return false;
    }
    try {
        TIniFile ini(settingsPath);
        const std::string& s = section_;
        // This first read only names the log step, with the current dbName_ as default.
        // SetStorageName below overwrites dbName_ with a display name, and DBName is read again
        // later with an empty default, so the final dbName_ is the file's DBName or empty.
        dbName_ = ini.ReadString(s, "DBName", dbName_);
        const std::string step = "Reading values for DB: " + dbName_;
        VantorLog().EnterMethod(step);

        // Setting the interface here may destroy and rebuild the engine, so every later step sees
        // the new kind.
        SetDBInterface(ini.ReadInteger(s, "Interface", 1));
        LogDebug("DBInterface", std::to_string(DBInterface()));
        SetStorageName(ini.ReadString(s, "DBStorageName", ""));
        LogDebug("DBStorageName", storageName_);
        alias_ = ini.ReadString(s, "Alias", "");
        LogDebug("Alias", alias_);
        database_ = ini.ReadString(s, "Database", "");
        LogDebug("DBPath", database_);
        server_ = ini.ReadString(s, "Server", "");
        LogDebug("ServerAddress", server_);
        mysqlDatabaseName_ = ini.ReadString(s, "MYSQLDatabaseName", "");
        LogDebug("MYSQLDBName", mysqlDatabaseName_);
        charSet_ = ini.ReadString(s, "CharSet", "None");
        LogDebug("Charset", charSet_);
        machineName_ = ini.ReadString(s, "MachineName", "");
        LogDebug("HostMachineName", machineName_);
        sqlDialect_ = ini.ReadInteger(s, "SQLDialect", 1);
        dbName_ = ini.ReadString(s, "DBName", "");
        dataName_ = ini.ReadString(s, "DataName", "");
        LogDebug("Dataname", dataName_);
        remoteURL_ = ini.ReadString(s, "RemoteURL", "");
        LogDebug("RemoteURL", remoteURL_);
        SetIntDBType(ini.ReadInteger(s, "IntDBType", 1));
        LogDebug("IntDBType", std::to_string(IntDBType()));
        dateFormat_ = ini.ReadInteger(s, "DateFormat", 0);
        LogDebug("DateFormat", std::to_string(dateFormat_));
        includeRCTermCode_ = ini.ReadBool(s, "IncludeRCTermCode", false);
        LogDebug("IncludeRCTermCode", includeRCTermCode_ ? "True" : "False");

        rawConnectionString_ = ini.ReadString(s, "ConnectionString", "");
        effectiveConnectionString_ = rawConnectionString_;
        // Fills the first two "%s" with the session's login name and password. Example:
        // "User=%s;Password=%s" with "ann" and "pw" gives "User=ann;Password=pw". A third "%s"
        // raises, which lands in the catch as error 13 with effectiveConnectionString_ still the
        // raw text.
        connectionString_ = FillPlaceholders(
            rawConnectionString_, {session_->SessionLoginName(), session_->SessionPassword()});
        effectiveConnectionString_ = connectionString_;
        catalogPrefixDone_ = false;
        // The connection string may carry the password (filled in just above).
        LogDebug("ConnectionString", MaskPasswordItems(connectionString_));

        login_ = ini.ReadString(s, "Login", "");
        password_ = ini.ReadString(s, "Password", "");
        tempFilesDir_ = ini.ReadString(s, "TempFilesDir", "");
        // "%TEMP%" in any case stands for the system's temporary directory.
        if (SameText(tempFilesDir_, "%TEMP%"))
            tempFilesDir_ = std::filesystem::temp_directory_path().string();
        upperCaseADOSQL_ = ini.ReadBool(s, "UpperCaseADOSQL", true);
        LogDebug("UpperCaseADOSQL", upperCaseADOSQL_ ? "True" : "False");
        VantorLog().ExitMethod(step);
        return true;
    } catch (const std::exception& e) {
        // alias_ is whatever had been read when the failure came, possibly the value from before
        // this call.
        message = "Error reading Hostdatabase parameters for " + alias_ + "\r\n" + e.what();
        errorNumber = 13;
        return false;
    }
}

// Two separate errors: a kind number the program does not know, and a known kind whose engine this
// build could not create.
THostEngine& THostDataBase::RequireEngine() {
    if (!IsKnown(dbInterface_)) throw EStratumError("Host DB Interface unknown");
    if (!engine_)
        throw EStratumError("Host DB Interface " + std::to_string(DBInterface()) +
                            " is not available in this build");
    return *engine_;
}

// AttachConnection runs only when the engine's Login returns; if it raises, the switch is attached
// later by ReadyEngine or Connection.
bool THostDataBase::Login(const std::string& loginName, const std::string& password) {
    // Connecting is not refused while the switch is thrown: only statements are.
    const bool ok = RequireEngine().Login(loginName, password);
    AttachConnection();
    return ok;
}

void THostDataBase::UseCancelSwitch(std::shared_ptr<TDbCancelSwitch> cancelSwitch) {
    // A null switch is ignored, so cancel_ is never null; every cancel_-> in this class relies on
    // that.
    if (!cancelSwitch) return;
    cancel_ = std::move(cancelSwitch);
    AttachConnection();
}

void THostDataBase::AttachConnection() {
    // With no engine or no connection yet there is nothing to attach; later calls attach it.
    if (!engine_) return;
    if (IDbConnection* c = engine_->Connection()) c->ShareCancelSwitch(cancel_);
}

THostEngine& THostDataBase::ReadyEngine() {
    // The engine check comes first, so an unknown kind raises its own message even while the
    // switch is thrown.
    THostEngine& engine = RequireEngine();
    // The engine may have made a new connection since the last call.
    AttachConnection();
    if (cancel_->Cancelled()) {
        // Refused as the driver refuses a statement: its open transaction goes too.
        if (IDbConnection* c = engine.Connection()) c->CheckCancel();
        throw EDbCancelled();
    }
    return engine;
}

template <class F>
decltype(auto) THostDataBase::Cancellable(unsigned long cancels, F&& routine) {
    // ReadyEngine raises EDbCancelled before the routine runs when the switch is already thrown.
    THostEngine& engine = ReadyEngine();
    try {
        return std::forward<F>(routine)(engine);
    } catch (const EDbCancelled&) {
        throw;
    } catch (const std::exception&) {
        // The routines wrap the driver's failure in texts of their own; a cancel
        // stays a cancel.
        if (cancel_->CancelledSince(cancels)) throw EDbCancelled();
        throw;
    }
}

// An unknown kind has no engine: not connected, nothing to disconnect.
bool THostDataBase::Connected() { return engine_ && engine_->Connected(); }

void THostDataBase::Disconnect() {
    // An unknown kind has no engine, so there is nothing to close.
    if (engine_) engine_->Disconnect();
}

IDbConnection* THostDataBase::Connection() {
    if (!engine_) return nullptr;
    // The switch is shared on every call because the engine may have replaced its connection since
    // the last one.
    IDbConnection* c = engine_->Connection();
    // Whoever reaches the connection (TVkQuery, the routines) finds it on the switch.
    if (c) c->ShareCancelSwitch(cancel_);
    return c;
}

std::unique_ptr<TVkQuery> THostDataBase::NewQuery() { return std::make_unique<TVkQuery>(*this); }

// With no engine the text is kNoConnectionString; otherwise the engine's form, which can carry the
// password.
std::string THostDataBase::ConnectionString() const {
    return engine_ ? engine_->ConnectionString() : std::string(kNoConnectionString);
}

void THostDataBase::SetConnectionString(const std::string& connectionString) {
    // All three fields get the same text; unlike ReadParams, no "%s" is filled in.
    connectionString_ = rawConnectionString_ = effectiveConnectionString_ = connectionString;
    catalogPrefixDone_ = false;
}


void THostDataBase::SetStorageName(const std::string& storageName) {
    storageName_ = storageName;
    // dbName_ follows the storage name's display name, "Unknown system" for a name not in the
    // table.
    dbName_ = HostSystemDisplayName(storageName);
}

std::string THostDataBase::RunDateLiteral(TDateTime value, bool dataMovement) const {
    if (engine_) return engine_->RunDateLiteral(dateFormat_, value, dataMovement);
    // Without an engine the date form is chosen here from the date-format setting alone.
    return dataMovement ? DateLiteralDMY(dateFormat_, value) : DateLiteral(dateFormat_, value);
}

void THostDataBase::Assign(const THostDataBase& other) {
    dbName_ = other.dbName_;
    intDBType_ = other.intDBType_;
    version_ = other.version_;
    // This overwrites the dbName_ just copied with the display name of other's storage name.
    SetStorageName(other.storageName_);
    dataName_ = other.dataName_;
    remoteURL_ = other.remoteURL_;
    // Taken from other's engine, not other's stored fields, so it is the engine's filled form or
    // kNoConnectionString. Interface, session and switch are not copied.
    const std::string cs = other.ConnectionString();
    connectionString_ = rawConnectionString_ = effectiveConnectionString_ = cs;
    catalogPrefixDone_ = false;
}

std::string THostDataBase::CatalogPrefix() {
    // An empty prefix is cached too; only SetInterface, ReadParams, SetConnectionString and Assign
    // clear the flag.
    if (catalogPrefixDone_) return catalogPrefix_;
    // Kind 3 asks the data service library for the catalogue name; without the
    // library there is none.
    catalogPrefix_ = engine_ ? engine_->CatalogPrefix() : std::string();
    catalogPrefixDone_ = true;
    return catalogPrefix_;
}

int THostDataBase::MaxValue(const std::string& column, const std::string& table) {
    // Example: column "id", table "PAT" gives select MAX("id") from stratum."PAT" for type 7, and
    // select MAX(id) from PAT otherwise.
    if (SuiteTablesQuoted(intDBType_))
        return SelectInt("select MAX(\"" + column + "\") from stratum.\"" + table + "\"");
    return SelectInt("select MAX(" + column + ") from " + table);
}

bool THostDataBase::ExecSQL(const std::string& sql) {
    return Cancellable([&](THostEngine& e) { return e.ExecSQL(sql); });
}
int THostDataBase::SelectInt(const std::string& sql) {
    return Cancellable([&](THostEngine& e) { return e.SelectInt(sql); });
}
TDbValue THostDataBase::SelectValue(const std::string& sql) {
    return Cancellable([&](THostEngine& e) { return e.SelectValue(sql); });
}

bool THostDataBase::TableExists(const std::string& name) {
    // The table-exists form of type 7 is the PostgreSQL one whatever the display name.
    const std::string system = SuiteTablesQuoted(intDBType_) ? std::string("TPP SystmOne") : dbName_;
    // Counted before the call, so Cancellable and the check after it both measure from the same
    // start.
    const unsigned long cancels = cancel_->CancelCount();
    const bool exists = Cancellable(cancels, [&](THostEngine& e) { return e.TableExists(name, system); });
    // The routines answer "no" to any failure, a cancel included: that "no" is no answer.
    if (cancel_->CancelledSince(cancels)) throw EDbCancelled();
    return exists;
}

bool THostDataBase::DropTable(const std::string& name) {
    // The count is captured by the inner lambda, so its catch can tell a drop failed by a cancel
    // from one that failed on its own.
    const unsigned long cancels = cancel_->CancelCount();
    return Cancellable(cancels, [&](THostEngine& engine) {
        try {
            return engine.DropTable(name);
        } catch (const std::exception& e) {
            // A cancelled drop is the run's end, not a failure to report and pass over.
            if (IsCancelledError(e) || cancel_->CancelledSince(cancels)) throw;
            // A table that is already gone counts as dropped.
            if (IsMissingTableError(e)) return true;
            session_->ShowError(std::string("HostDropTable Error\r\n") + e.what(), 47);
            return false;
        }
    });
}

std::string THostDataBase::AdjustColumns(const std::string& columns, TDbType type) {
    // Example (Firebird): "b datetime)" becomes "b date)".
    if (type == TDbType::Firebird) return ReplaceAllText(columns, " datetime", " date");
    if (SqlServerStyle(type)) {
        // Example: "(a int, b DATE)" becomes "(A INT, B DATETIME)". Each pattern needs a space
        // before and a space, comma or ')' after, so a name such as "dated" is untouched.
        std::string c = ReplaceAllText(columns, " DATE ", " DATETIME ");
        c = ReplaceAllText(c, " DATE,", " DATETIME,");
        c = ReplaceAllText(c, " DATE)", " DATETIME)");
        return AnsiUpperCase(c);
    }
    return columns;
}

bool THostDataBase::CreateTable(const std::string& name, const std::string& columns) {
    return Cancellable(
        [&](THostEngine& engine) { return engine.CreateTable(name, engine.ColumnsFor(columns, false)); });
}

bool THostDataBase::CreateTempTable(const std::string& name, const std::string& columns) {
    return Cancellable([&](THostEngine& engine) {
        return engine.CreateTempTable(name, engine.ColumnsFor(columns, true), intDBType_);
    });
}

void THostDataBase::RequireContentKind(const char* assertion) const {
    // A known kind with no engine passes here and then fails in RequireEngine, inside Cancellable.
    if (!IsKnown(dbInterface_)) throw EStratumError("Host DB Interface unknown");
    // SQLite (kind 0) keeps the suite's files like the ODBC kind; Firebird and
    // MariaDB have no content routines.
    if (engine_ && !engine_->HasContentRoutines()) throw EStratumError(assertion);
}

std::string THostDataBase::ReadTextBlob(const std::string& table, const std::string& keyColumn,
                                        const std::string& keyValue,
                                        const std::string& contentColumn) {
    // Each content method passes its own assertion text, which is raised when the engine has no
    // content routines.
    RequireContentKind("Host DB Interface is not ADOor remote");
    return Cancellable([&](THostEngine& e) { return e.ReadTextBlob(table, keyColumn, keyValue, contentColumn); });
}

bool THostDataBase::ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                         const std::string& keyValue,
                                         const std::string& contentColumn, const std::string& path) {
    RequireContentKind("Host DB Interface is not ADO or remote");
    return Cancellable(
        [&](THostEngine& e) { return e.ReadBinaryBlobToFile(table, keyColumn, keyValue, contentColumn, path); });
}

bool THostDataBase::WriteTextBlob(const std::string& table, const std::string& keyColumn,
                                  const std::string& keyValue, const std::string& contentColumn,
                                  const std::string& text) {
    RequireContentKind("Host DB Interface is not ADO or Remote");
    const unsigned long cancels = cancel_->CancelCount();
    return Cancellable(cancels, [&](THostEngine& engine) {
        try {
            return engine.WriteTextBlob(table, keyColumn, keyValue, contentColumn, text);
        } catch (const std::exception& e) {
            // Cancel is checked first, so a cancelled write ends the run instead of being shown as
            // error 47 and returning false.
            if (IsCancelledError(e) || cancel_->CancelledSince(cancels)) throw;
            session_->ShowError(std::string("HostWriteTextBlob Error\r\n") + e.what(), 47);
            return false;
        }
    });
}

bool THostDataBase::WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                          const std::string& keyValue,
                                          const std::string& contentColumn,
                                          const std::string& path) {
    RequireContentKind("Host DB Interface is not ADO or Remote");
    return Cancellable(
        [&](THostEngine& e) { return e.WriteTextBlobFromFile(table, keyColumn, keyValue, contentColumn, path); });
}

bool THostDataBase::WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                            const std::string& keyValue,
                                            const std::string& contentColumn,
                                            const std::string& path) {
    RequireContentKind("Host DB Interface is not ADO or remote");
    return Cancellable(
        [&](THostEngine& e) { return e.WriteBinaryBlobFromFile(table, keyColumn, keyValue, contentColumn, path); });
}

// ---------------------------------------------------------------------------

THostDataBase& THostDatabaseList::AddNew() {
    // Each new database gets the list's session and then the list's switch in place of its own, so
    // cancelling the list reaches it.
    items_.push_back(std::make_unique<THostDataBase>(session_));
    items_.back()->UseCancelSwitch(cancel_);
    return *items_.back();
}

THostDataBase& THostDatabaseList::Items(int index) {
    // Indexes run from 0 to Count()-1; anything else raises with the index in the text.
    if (index < 0 || index >= Count())
        throw EStratumError("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[index];
}

THostDataBase* THostDatabaseList::Last() { return items_.empty() ? nullptr : items_.back().get(); }

THostDataBase* THostDatabaseList::FindByStorageName(const std::string& storageName) {
    // Exact, case-sensitive comparison; the first match wins when storage names repeat.
    for (auto& db : items_)
        if (db->StorageName() == storageName) return db.get();
    // When nothing matches, the first database stands in; nullptr only for an empty list.
    return items_.empty() ? nullptr : items_.front().get();
}

void THostDatabaseList::SetSession(IHostSession* session) {
    session_ = session;
    // A null session makes each database fall back on a standalone session of its own.
    for (auto& db : items_) db->SetSession(session);
}

}  // namespace stratum
