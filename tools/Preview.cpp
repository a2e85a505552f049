#include "tools/Preview.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "dataaccess/HostDataBase.h"
#include "functions/DateTime.h"
#include "functions/Guid.h"
#include "functions/IniFile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/PremQueryList.h"
#include "query/QueryFileStore.h"
#include "query/QueryStore.h"
#include "query/Statement.h"
#include "query/StatementType.h"
#include "session/Ciphers.h"
#include "providers/HostSystemBus.h"
#include "session/HostInterface.h"
#include "session/HostLoginPolicy.h"
#include "session/RunnerHome.h"
#include "session/RunnerSettings.h"
#include "session/SQLUser.h"
#include "session/SessionLogin.h"
#include "session/StratumParams.h"
#include "session/SuiteStore.h"

namespace stratum {

namespace fs = std::filesystem;

namespace {

// The document store of a preview: it reads as the session's does and refuses
// every write, so that nothing a query does while it loads can change a file
// or a row behind the author's back.
class TReadOnlyFileStore final : public IQueryFileStore {
public:
    explicit TReadOnlyFileStore(std::unique_ptr<IQueryFileStore> inner) : inner_(std::move(inner)) {}
    bool Read(const std::string& fileName, std::string& text) override { return inner_->Read(fileName, text); }
    bool Store(const std::string& fileName, const std::string&, std::string& error) override {
        error = "A preview stores nothing (" + fileName + ")";
        return false;
    }

private:
    std::unique_ptr<IQueryFileStore> inner_;
};

// The suite tables of a preview: read as the session reads them; the stored
// output files are never written.
class TReadOnlySuite final : public IQuerySuite {
public:
    TReadOnlySuite(THostDataBase& db, int userID) : inner_(db, userID) {}
    THostDataBase& Database() override { return inner_.Database(); }
    int CurrentUserID() override { return inner_.CurrentUserID(); }
    std::string UserNameFromID(int userID) override { return inner_.UserNameFromID(userID); }
    bool ReadOutputFile(const std::string&, const std::string&) override {
        throw EStratumError("A preview writes no output file");
    }
    bool StoreOutputFile(const std::string&, const std::string&) override {
        throw EStratumError("A preview stores no output file");
    }

private:
    TDatabaseQuerySuite inner_;
};

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// Everything the preview holds open while the statements are prepared.
struct TPreviewSession {
    std::string home;
    std::string systemName;
    std::string settingsFile;
    TRunnerSettings settings;
    TStandaloneHostSession hostSession;
    THostDatabaseList hosts{&hostSession};
    std::unique_ptr<THostDataBase> suite;
    std::unique_ptr<TSuiteStore> store;
    std::unique_ptr<IHostInterface> hostInterface;
    TSQLUser user;
    TSQLUserList users;
    std::string loginName, password, emisConnectionString;
    std::vector<std::string> errors;  // what the session's error report would have logged
};

// The settings file of the system, found as the runner finds it: the mapped
// settings folder of the runner home (or the home itself), the system name
// the alias gives (which also names the section of the persisted login).
void FindSettingsFile(TPreviewSession& s, const std::string& alias) {
    TStratumParams names;
    names.SetAlias(alias);
    if (std::string problem = names.SystemNameProblem(); !problem.empty()) throw EStratumError(problem);
    s.systemName = names.SystemName();
    const TIniFile mapping(s.home + "Inifilepath.INI");
    std::string dir = mapping.ReadString("MappedINIFile", "Path", s.home);
    if (dir.empty()) dir = s.home;
    s.settingsFile = WithSlash(dir) + s.systemName + ".INI";
    std::error_code ec;
    if (!fs::is_regular_file(s.settingsFile, ec))
        throw EStratumError("INI file missing for " + s.systemName + ": " + s.settingsFile);
}

// The persisted login of the system, decrypted with the runner home's key
// pair. The pair is only read: one that is missing or broken is an
// installation the runner would not log in to either (it would make a new
// pair, and every persisted value would then read as empty), and making one
// here would be a write.
void ReadPersistedLogin(TPreviewSession& s) {
    TRsaStringCipher rsa;
    if (!rsa.Load(s.home + "001.cfg", s.home + "002.cfg"))
        throw EStratumError("The runner home " + s.home + " has no usable key pair: no persisted login can be read");
    const TIniFile ini(s.settingsFile);
    s.loginName = rsa.Decrypt(ini.ReadString(s.systemName, "Param1", ""));
    s.password = rsa.Decrypt(ini.ReadString(s.systemName, "Param2", ""));
    s.emisConnectionString = rsa.Decrypt(ini.ReadString(s.systemName, "Param3", ""));
    if (s.loginName.empty()) throw EStratumError("No persisted login for " + s.systemName + " in " + s.settingsFile);
}

// The host databases and the suite database, logged in as a session logs in
// (the same credentials, the host system's rules for ODBC host databases),
// without the steps of a login that write.
void OpenDatabases(TPreviewSession& s, const std::string& alias) {
    const TIniFile ini(s.settingsFile);
    std::string message;
    int number = 0;
    const int count = ini.ReadInteger("HostDB", "DBCount", 1);
    s.hosts.AddNew().SetSection("HostDB");
    for (const int i : ini.NumberedSections("HostDB", 1, std::max(count, 1) - 1))
        s.hosts.AddNew().SetSection("HostDB" + std::to_string(i));
    for (int i = 0; i < s.hosts.Count(); ++i)
        if (!s.hosts.Items(i).ReadParams(s.settingsFile, message, number)) throw EStratumError(message);

    s.hostSession.SetSessionAlias(alias);
    s.hostSession.SetMainHostSystemName(s.hosts.Items(0).DBName());
    s.hostSession.SetSuiteDatabaseType(ini.ReadInteger("SQLDB", "IntDBType", 1));
    s.hostSession.SetMySQLLogin(s.settings.mySQLUser, s.settings.mySQLPassword);

    s.suite = std::make_unique<THostDataBase>(&s.hostSession);
    s.suite->SetDBName("Stratum Database");
    s.suite->SetSection("SQLDB");
    if (!s.suite->ReadParams(s.settingsFile, message, number)) throw EStratumError(message);
    const auto [suiteLogin, suitePassword] = TSessionLogin::SuiteCredentials(
        ini.ReadBool("Security", "VantorISC4", false), ini.ReadBool("Security", "VisOLEDb", false), s.loginName,
        s.password, ini.ReadString("Security", "IBLogin", "stratum"), ini.ReadString("Security", "IBPassword", "mrdolvex"));
    try {
        if (!s.suite->Login(suiteLogin, suitePassword)) throw EStratumError("");
    } catch (const std::exception& e) {
        throw EStratumError(std::string("Stratum database login failed\r\n") + e.what());
    }

    s.hostSession.SetSessionLoginName(s.loginName);
    s.hostSession.SetSessionPassword(s.password);
    for (int i = 0; i < s.hosts.Count(); ++i) {
        THostDataBase& db = s.hosts.Items(i);
        std::string cause;
        bool ok = false;
        try {
            if (db.Interface() == TDbInterface::Odbc) {
                const THostLogin login = DecideOdbcHostLogin(s.hostSession.SessionAlias(), s.loginName, s.password,
                                                             db.ConnectionString(), s.settings.hostSupplierKey, Now());
                if (login.sessionLoginChanged) {
                    s.loginName = login.loginName;
                    s.password = login.password;
                    s.hostSession.SetSessionLoginName(s.loginName);
                    s.hostSession.SetSessionPassword(s.password);
                }
                if (login.shareWithAllHosts)
                    for (int j = 0; j < s.hosts.Count(); ++j) s.hosts.Items(j).SetConnectionString(login.connectionString);
            }
            ok = db.Login(s.loginName, s.password);
        } catch (const std::exception& e) {
            cause = e.what();
        }
        if (!ok) throw EStratumError("Host database login failed for " + db.DBName() + "[" + cause + "]");
    }
}

bool SpecialLogin(const std::string& loginName) {
    const std::string upper = AnsiUpperCase(loginName);
    return upper == "STRATUMADMIN" || upper == "STRATUM" || upper.rfind("VANTOR", 0) == 0;
}

// The user the runner would run the query as: the persisted login checked by
// the host system and the suite's stored password, with the suite's
// permissions of that host user (the metadata permission decides whether a
// statement may change a database's structure).
void LoginUser(TPreviewSession& s, const std::string& alias) {
    const TIniFile ini(s.settingsFile);
    const std::string className = ini.ReadString("Interface", "ClassName", "");
    THostInterfaceContext context;
    context.mainHostDatabase = &s.hosts.Items(0);
    context.runnerSettings = &s.settings;
    // Host systems on the bus are found as the runner finds them.
    SetHostInterfaceFallback(&THostSystemBus::Create);
    try {
        s.hostInterface = CreateHostInterface(className, context);
    } catch (const std::exception&) {
        throw EStratumError("Unable to find host class");
    }
    s.hostInterface->SetInifileName(s.settingsFile);
    const bool internalPasswords = ini.ReadBool("Security", "UseInternalPasswords", false);
    // A Microtest host takes the runner's own host password, as at a login.
    const bool microtest = s.hosts.Items(0).DataName() == "Microtest";
    if (!s.hostInterface->Login(alias, s.loginName, microtest ? s.settings.microtestHostPassword : s.password))
        throw EStratumError("Host IF login failed");
    s.user.administrator = true;
    s.user.SetDetails(1, "The", "", "Administrator", "Stratum");
    if (!internalPasswords && !SpecialLogin(s.loginName)) {
        std::string message;
        if (!s.store->LoadPermissions(s.user.permissions, s.hostInterface->LoggedUserID(), message))
            throw EStratumError(message);
    }
    if (!s.store->CheckStoredPassword(s.user.userID, s.password)) throw EStratumError("Incorrect password");
    s.hosts.Items(0).SetVersion(s.hostInterface->DBVersion());

    if (internalPasswords || SpecialLogin(s.loginName)) {
        TSQLUser& admin = s.users.AddNew();
        admin.SetDetails(1, "The", "stratumadmin", "Administrator", "Stratum");
        admin.userFunction = "Administrator";
    }
    for (const THostUser& h : s.hostInterface->ActiveUsers()) {
        TSQLUser& u = s.users.AddNew();
        u.userID = h.userID;
        u.title = h.title;
        u.surname = h.surname;
        u.forenames = h.forenames;
        u.userFunction = h.userFunction;
    }
    s.users.Sort();
    s.users.filled = true;
}

void AddIndented(std::string& out, const std::string& text, const std::string& indent) {
    for (const std::string& line : TextToLines(text)) out += indent + line + "\n";
}

}  // namespace

bool TQueryPreview::AllPrepared() const {
    for (const TStatementPreview& s : statements)
        if (!s.error.empty()) return false;
    return true;
}

TQueryPreview PreviewStoredQuery(const TPreviewRequest& request) {
    if (request.folder.empty()) throw EStratumError("No installation folder given");
    CheckGUIDText(request.guid);
    TPreviewSession s;
    std::error_code ec;
    s.home = WithSlash(fs::absolute(fs::path(request.folder) / "home", ec).lexically_normal().string());
    if (!fs::is_directory(s.home, ec)) throw EStratumError("No runner home " + s.home);
    FindSettingsFile(s, request.alias);
    // Read only: Load writes nothing, and a missing file gives the built-in values.
    s.settings = TRunnerSettings::Load(s.home + "RunnerSettings.ini");
    ReadPersistedLogin(s);
    OpenDatabases(s, request.alias);
    auto showError = [&s](const std::string& message, int) { s.errors.push_back(message); };
    s.store = std::make_unique<TSuiteStore>(*s.suite, s.settings.storedPasswordPassphrase, showError);
    LoginUser(s, request.alias);

    // The stored query, read as a run reads it: its row of the list, then the
    // row and the whole document into a fresh query.
    const TIniFile ini(s.settingsFile);
    TReadOnlySuite suiteTables(*s.suite, s.user.userID);
    const bool storeFilesInDB = ini.ReadBool("SQLDB", "StoreFilesInDB", false);
    TQueryEnvironment env;
    env.ProgramVersion = kProgramVersion;
    env.MainDatabaseName = s.hosts.Items(0).StorageName();
    env.MainDatabaseVersion = s.hosts.Items(0).Version();
    env.QueryFolder = ini.ReadString("Paths", "SQLScriptPath", "");
    env.OutputFolder = ini.ReadString("Paths", "DefaultOutputPath", "");
    env.GroupRead = s.settings.groupRead;
    env.StoreFilesInDB = storeFilesInDB;
    TReadOnlyFileStore documents(storeFilesInDB ? std::unique_ptr<IQueryFileStore>(
                                                      std::make_unique<TDatabaseInputFileStore>(*s.suite))
                                                : std::make_unique<TFolderFileStore>(env.QueryFolder, env.GroupRead));
    env.DatabaseStore = &documents;
    env.Suite = &suiteTables;
    env.SupportsHitLists = s.hostInterface->SupportsHitLists();
    env.ShowError = showError;
    // No row is written: a save stops before it starts.
    env.WriteStoreRow = [](TPremQuery&) { return false; };
    if (!storeFilesInDB && env.QueryFolder.empty()) throw EStratumError("Unable to read SQL Script Path");
    auto lastError = [&s](const std::string& fallback) { return s.errors.empty() ? fallback : s.errors.back(); };

    TPremQueryList list(env);
    list.LoadAll();
    if (!s.errors.empty()) throw EStratumError("Unable to read the stored queries\r\n" + s.errors.back());
    const TPremQuery* entry = list.FindByGUID(request.guid);
    if (!entry) throw EStratumError("Query not found for GUID:" + request.guid);
    TPremQuery query(env);
    query.SetSQLID(entry->SQLID());
    if (!query.StoreRow().Read() || !query.LoadDefinition(true))
        throw EStratumError("The query cannot be read\r\n" + lastError(query.LastError()));

    TQueryPreview preview;
    preview.sqlName = query.SQLName();
    preview.guid = query.GUID();
    for (const std::string& v : request.variables) {
        if (v.empty()) continue;
        // Split as ApplyVariables splits: an empty last field is not counted.
        const std::vector<std::string> fields = SplitByChar(v, "~");
        if (fields.size() != 8)
            preview.ignoredVariables.emplace_back(
                v, "has " + std::to_string(fields.size()) + " fields, not 8 (an empty last field is not counted)");
        else if (!query.Parameters().FindByName(fields[0]))
            preview.ignoredVariables.emplace_back(v, "names no parameter of the query");
    }
    // A refused variable raises its own message; nothing has been prepared.
    if (!request.variables.empty()) query.Parameters().ApplyVariables(request.variables);

    TRunContext context;
    context.hostDatabases = &s.hosts;
    context.user = &s.user;
    context.users = &s.users;
    context.log = &VantorLog();
    context.reportRun = [](const std::string&) {};
    context.showError = showError;
    context.systemParams.organisationName = Trim(s.hostInterface->LicenseString());
    context.systemParams.organisationCode = s.hostInterface->OrganisationNationalCode();
    context.systemParams.settingsFilePath = s.settingsFile;
    context.systemParams.emisConnectionString = s.emisConnectionString;
    const std::string passphrase = s.settings.idSeedPassphrase;
    context.functionServices.newIdCipher = [passphrase](const std::string& keySetName) -> std::unique_ptr<IIdCipher> {
        auto cipher = std::make_unique<TIdCipher>(passphrase);
        cipher->SetSeed(keySetName);
        return cipher;
    };
    context.functionServices.suiteDatabase = s.suite.get();
    context.functionServices.userFunction = [&s](int userID) { return s.users.UserFunctionOfID(userID); };
    const TRunnerSettings& settings = s.settings;
    context.keySetID = [&settings](const std::string& name) { return settings.KeySetID(name); };
    context.tempTableServices.suiteDatabase = s.suite.get();
    // The preview names a new table VKTTnnn itself; a number taken here would
    // be a write to the suite database.
    context.tempTableServices.newTempTableName = []() -> std::string {
        throw EStratumError("A preview takes no temporary table number");
    };
    context.tempTableServices.showError = showError;
    context.tempTableServices.hostDatabases = &s.hosts;
    context.populationServices.suiteDatabase = s.suite.get();
    context.populationServices.showError = showError;
    context.populationServices.ownerName = [&list](const std::string& guid) {
        const TPremQuery* owner = list.FindByGUID(guid);
        return owner ? owner->SQLName() : std::string();
    };
    context.storedQuery = [&list](const std::string& guid, std::string& sqlName, std::string& category) {
        const TPremQuery* owner = list.FindByGUID(guid);
        if (!owner) return false;
        sqlName = owner->SQLName();
        category = owner->Category();
        return true;
    };
    TQueryRun run(query, std::move(context));
    preview.statements = run.Preview();
    for (TStatementPreview& p : preview.statements) {
        const TStatement* statement = query.Statements().Items(p.index);
        if (!statement) continue;
        // The query file has no text for the population kinds: they read "Not
        // Set", as a text of no kind does, which a run refuses. The author
        // has to tell the two apart.
        if (p.kind == StatementTypeText(TStatementType::NotSet)) {
            if (statement->Kind() == TStatementType::CreatePopulation) p.kind = "Create Population";
            if (statement->Kind() == TStatementType::UsePopulation) p.kind = "Use Population";
        }
        // A statement whose preparation failed is shown on the host database
        // it would have run on, as the others are.
        if (!p.error.empty() && p.host.empty())
            if (THostDataBase* host = s.hosts.FindByStorageName(statement->HostDatabaseName()))
                p.host = host->StorageName();
    }
    return preview;
}

std::string FormatPreview(const TQueryPreview& p) {
    std::string out = "Query \"" + p.sqlName + "\" " + p.guid + "\n";
    for (const auto& [variable, why] : p.ignoredVariables)
        out += "note: the variable \"" + variable + "\" " + why + "; a run passes over it\n";
    for (const TStatementPreview& s : p.statements) {
        out += "\n" + std::to_string(s.index + 1) + ". " + s.name + " (" + s.kind + ")";
        if (!s.host.empty()) out += " on " + s.host;
        out += "\n";
        if (!s.error.empty()) {
            const std::vector<std::string> lines = TextToLines(s.error);
            out += "  error: " + (lines.empty() ? std::string() : lines.front()) + "\n";
            for (size_t i = 1; i < lines.size(); ++i) out += "         " + lines[i] + "\n";
            continue;
        }
        AddIndented(out, s.sql, "      ");
        for (const std::string& c : s.creates) out += "  creates: " + c + "\n";
    }
    return out;
}

}  // namespace stratum
