#include "tools/Installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/DateTime.h"
#include "functions/FileFuncs.h"
#include "functions/Guid.h"
#include "functions/IniFile.h"
#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/PremQueryList.h"
#include "query/QueryStore.h"
#include "session/Ciphers.h"
#include "session/LocalHostSystem.h"
#include "session/Permissions.h"
#include "session/RunnerHome.h"
#include "session/RunnerSettings.h"

namespace stratum {

namespace fs = std::filesystem;

namespace {

// The folder, ending with "/". One this creates gets exactly mode, whatever the
// umask; missing folders above it are made as any program would make them (they
// are not the installation's); a folder that exists keeps its permissions.
std::string Folder(const fs::path& given, mode_t mode) {
    fs::path p = fs::absolute(given).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();  // "x/" names the folder x
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
        fs::create_directories(p.parent_path(), ec);
        if (ec) throw EStratumError("Unable to create " + p.parent_path().string() + ": " + ec.message());
        if (::mkdir(p.c_str(), mode) == 0) {
            // mkdir applied the umask, which can have taken bits away or left them.
            if (::chmod(p.c_str(), mode) != 0)
                throw EStratumError("Unable to set the permissions of " + p.string() + ": " + std::strerror(errno));
        } else if (errno != EEXIST) {
            throw EStratumError("Unable to create " + p.string() + ": " + std::strerror(errno));
        }
    }
    std::string s = p.string();
    if (s.back() != '/') s += '/';
    return s;
}

// Letters and digits from the system's random generator, each of the 62
// equally likely: printable, and nothing a settings file would trim or split.
std::string RandomText(size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < length)
        for (char byte : RandomBytes(length)) {
            const auto b = static_cast<unsigned char>(byte);
            if (b < 248 && out.size() < length) out += kAlphabet[b % 62];  // 248 = 4 * 62: no bias
        }
    return out;
}

// Creates the SQLite database file when it is missing: owner-only from the
// driver, opened to the owner's group afterwards when the site grants that.
// True when this created it.
bool CreateDatabaseFile(const std::string& path, bool groupRead) {
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    OpenSqliteConnection(path, TSqliteOptions{true, false, 30000});
    if (existed) return false;
    if (groupRead && ::chmod(path.c_str(), PrivateFileMode(true)) != 0)
        throw EStratumError("Unable to set the permissions of " + path + ": " + std::strerror(errno));
    return true;
}

// The runner's settings of the installation whose system settings file is
// given: the settings files live in the runner home.
std::string RunnerSettingsBeside(const std::string& settingsFile) {
    return (fs::path(settingsFile).parent_path() / "RunnerSettings.ini").string();
}

const char* const kSurnames[] = {"Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies",
                                  "Robinson", "Wright", "Thompson", "Evans", "Walker", "White", "Roberts", "Green"};
const char* const kForenames[] = {"Amelia", "Oliver", "Isla", "George", "Ava", "Harry", "Mia", "Jack",
                                  "Grace", "Noah", "Lily", "Leo", "Freya", "Arthur", "Ella", "Oscar"};

void CreateDemoPatients(IDbConnection& c, int count) {
    c.ExecuteDirect(
        "CREATE TABLE IF NOT EXISTS PATIENTS (PATIENTID INTEGER NOT NULL PRIMARY KEY, SURNAME VARCHAR(60), "
        "FORENAMES VARCHAR(60), SEX CHAR(1), DATEOFBIRTH DATE, REGISTERED DATE, DIABETIC CHAR(1), "
        "LASTHBA1C NUMERIC(5,1))");
    auto st = c.Prepare(
        "INSERT OR IGNORE INTO PATIENTS (PATIENTID, SURNAME, FORENAMES, SEX, DATEOFBIRTH, REGISTERED, DIABETIC, "
        "LASTHBA1C) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    c.StartTransaction();
    // Made-up people, the same every time: a register and an audit have
    // something to count.
    unsigned seed = 20240131;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int id = 1; id <= count; ++id) {
        const TDateTime born = EncodeDate(1930 + static_cast<int>(next(90)), 1 + static_cast<int>(next(12)),
                                          1 + static_cast<int>(next(28)));
        const TDateTime registered = EncodeDate(1990 + static_cast<int>(next(34)), 1 + static_cast<int>(next(12)),
                                                1 + static_cast<int>(next(28)));
        const bool diabetic = next(100) < 9;
        st->BindParam(0, TDbValue::Int(id));
        st->BindParam(1, TDbValue::Text(kSurnames[next(16)]));
        st->BindParam(2, TDbValue::Text(kForenames[next(16)]));
        st->BindParam(3, TDbValue::Text(next(2) ? "F" : "M"));
        st->BindParam(4, TDbValue::DateTime(born));
        st->BindParam(5, TDbValue::DateTime(registered));
        st->BindParam(6, TDbValue::Text(diabetic ? "Y" : "N"));
        st->BindParam(7, diabetic ? TDbValue::Float(42 + static_cast<int>(next(60))) : TDbValue::Null());
        st->Execute();
    }
    c.Commit();
    // What the demo's sample query fills: counts of the patients above.
    c.ExecuteDirect("CREATE TABLE IF NOT EXISTS PATIENT_SUMMARY (MEASURE VARCHAR(40), SEX CHAR(1), PATIENTS INTEGER)");
}

}  // namespace

// The sample documents, generated from tools/samples by tools/CMakeLists.txt.
extern const char* const kSampleQueryTexts[];
extern const int kSampleQueryCount;

TInstallation CreateInstallation(const TInstallationOptions& o) {
    if (o.folder.empty()) throw EStratumError("No installation folder given");
    CheckFileNameComponent(o.alias, "The alias");
    TInstallation inst;
    const fs::path root(o.folder);

    // The runner home first: the runner's own settings say whether the group
    // may read what is made here.
    Folder(root, PrivateFolderMode(o.groupRead));
    inst.home = Folder(root / "home", PrivateFolderMode(o.groupRead));
    TIniFile runner(inst.home + "RunnerSettings.ini", TIniPrivacy::OwnerOnly);
    if (o.groupRead) runner.WriteBool("Files", "GroupRead", true);
    inst.groupRead = runner.ReadBool("Files", "GroupRead", false);
    const mode_t folderMode = PrivateFolderMode(inst.groupRead);
    inst.queryFolder = Folder(root / "queries", folderMode);
    inst.outputFolder = Folder(root / "output", folderMode);
    inst.helpFolder = Folder(root / "help", folderMode);
    inst.paramFolder = Folder(root / "params", folderMode);
    inst.keyFolder = Folder(root / "keys", folderMode);
    const std::string data = Folder(root / "data", folderMode);
    inst.settingsFile = inst.home + o.alias + ".INI";
    inst.hostDatabase = data + "practice.db";
    inst.loginName = o.loginName;

    // The client key.
    inst.clientKey = runner.ReadString("Client", "Key", "");
    if (!o.clientKey.empty() || inst.clientKey.empty()) {
        inst.clientKey = o.clientKey.empty() ? RandomText(32) : o.clientKey;
        runner.WriteString("Client", "Key", inst.clientKey);
    }
    inst.password = o.password.empty() ? RandomText(16) : o.password;

    // The suite database.
    const bool postgres = !o.postgresConnection.empty();
    inst.suiteDatabase = postgres ? o.postgresConnection : data + "suite.db";
    THostDataBase suite;
    bool newSuite = false;
    if (postgres) {
        suite.SetDBInterface(2);
        suite.SetIntDBType(7);
        suite.SetConnectionString(o.postgresConnection);
        suite.Login("", "");
    } else {
        // Made with the driver directly: a host database never creates a missing file.
        newSuite = CreateDatabaseFile(inst.suiteDatabase, inst.groupRead);
        suite.SetDBInterface(0);
        suite.SetIntDBType(0);
        suite.SetDatabase(inst.suiteDatabase);
        suite.Login("", "");
    }
    if (!suite.TableExists("VKSQLFILES")) {
        CreateSuiteDatabase(suite);
        newSuite = true;
    }

    // The passphrase of the stored passwords: the runner and this tool are the
    // only ones that use it, so a new suite database gets one of its own. A
    // suite database that was there keeps the one its stored passwords were
    // written with (the setting, or the built-in value when there is none):
    // another would make them unreadable.
    if (newSuite && !runner.ValueExists("Secrets", "StoredPasswordPassphrase")) {
        runner.WriteString("Secrets", "StoredPasswordPassphrase", RandomText(48));
        inst.generatedSecrets.push_back("StoredPasswordPassphrase");
    }
    const TRunnerSettings settings = TRunnerSettings::Load(inst.home + "RunnerSettings.ini");
    // The suite password of the administrator record the host login becomes.
    StoreUserPassword(*suite.Connection(), postgres, 1, inst.password, settings.storedPasswordPassphrase);

    // The host database with the local host system.
    CreateDatabaseFile(inst.hostDatabase, inst.groupRead);
    THostDataBase host;
    host.SetDBInterface(0);
    host.SetIntDBType(0);
    host.SetDatabase(inst.hostDatabase);
    host.Login("", "");
    TLocalHostSystem::CreateTables(host);
    TLocalHostSystem::AddUser(host, 2, o.loginName, inst.password, "Dr", "Demo", "Dana", "GP");
    if (o.demoPatients) CreateDemoPatients(*host.Connection(), o.demoPatientCount);

    // The system settings file: it holds the persisted login and the
    // connection strings, so it is owner-only as the runner's own settings are.
    TIniFile ini(inst.settingsFile, TIniPrivacy::OwnerOnly);
    ini.WriteInteger("HostDB", "DBCount", 2);
    ini.WriteInteger("HostDB", "Interface", 0);
    ini.WriteInteger("HostDB", "IntDBType", 0);
    ini.WriteString("HostDB", "DBName", o.organisationName + " practice database");
    ini.WriteString("HostDB", "DBStorageName", "999VKAPPS");
    ini.WriteString("HostDB", "Database", inst.hostDatabase);
    if (postgres) {
        ini.WriteInteger("SQLDB", "Interface", 2);
        ini.WriteInteger("SQLDB", "IntDBType", 7);
        // Dates as 'dd/mm/yyyy': the connection reads them day first, and
        // PostgreSQL does not take the ODBC date escape of the default form.
        ini.WriteInteger("SQLDB", "DateFormat", 4);
        ini.WriteString("SQLDB", "ConnectionString", o.postgresConnection);
    } else {
        ini.WriteInteger("SQLDB", "Interface", 0);
        ini.WriteInteger("SQLDB", "IntDBType", 0);
        ini.WriteString("SQLDB", "Database", inst.suiteDatabase);
    }
    ini.WriteString("SQLDB", "DBName", "Stratum Database");
    // The suite database is a host database as well ("999VKSTRATUM"): the
    // statements that fill and read populations run there.
    for (const char* key : {"Interface", "IntDBType", "DateFormat"})
        if (ini.ValueExists("SQLDB", key)) ini.WriteInteger("HostDB1", key, ini.ReadInteger("SQLDB", key, 0));
    for (const char* key : {"ConnectionString", "Database"})
        if (ini.ValueExists("SQLDB", key)) ini.WriteString("HostDB1", key, ini.ReadString("SQLDB", key, ""));
    ini.WriteString("HostDB1", "DBName", "Stratum Database");
    ini.WriteString("HostDB1", "DBStorageName", "999VKSTRATUM");
    ini.WriteBool("SQLDB", "StoreFilesInDB", o.storeFilesInDB);
    ini.WriteString("Paths", "SQLScriptPath", inst.queryFolder);
    ini.WriteString("Paths", "DefaultOutputPath", inst.outputFolder);
    ini.WriteString("Paths", "SQLHelpPath", inst.helpFolder);
    ini.WriteString("Paths", "ParamPath", inst.paramFolder);
    ini.WriteString("Paths", "KeyPath", inst.keyFolder);
    ini.WriteString("Interface", "ClassName", kLocalHostClassName);
    ini.WriteString("LocalHost", "NationalCode", o.nationalCode);
    ini.WriteString("LocalHost", "LicenseString", o.organisationName);
    ini.WriteString("LocalHost", "DBVersion", "1.0");

    TIniFile params(inst.paramFolder + "params.ini", TIniPrivacy::OwnerOnly);
    if (params.ReadString("Organisation", "GUID", "").empty()) params.WriteString("Organisation", "GUID", CreateGUIDText());
    if (!params.ValueExists("Repositories", "Count")) params.WriteInteger("Repositories", "Count", 0);

    WritePersistedLogin(inst, o.alias, o.loginName, inst.password);

    // Sample queries already there (by GUID) are kept as they are.
    if (o.sampleQueries)
        for (const std::string& text : SampleQueryDocuments()) AddQueryToInstallation(inst.settingsFile, text, false);
    return inst;
}

const std::vector<std::string>& SampleQueryDocuments() {
    static const std::vector<std::string> documents(kSampleQueryTexts, kSampleQueryTexts + kSampleQueryCount);
    return documents;
}

TAddedQuery AddQueryToInstallation(const std::string& settingsFile, const std::string& documentText, bool replace) {
    if (!fs::is_regular_file(settingsFile)) throw EStratumError("No system settings file " + settingsFile);
    TIniFile ini(settingsFile);

    // The suite database as the session would open it.
    THostDataBase suite;
    suite.SetSection("SQLDB");
    std::string message;
    int number = 0;
    if (!suite.ReadParams(settingsFile, message, number)) throw EStratumError(message);
    suite.Login("", "");
    TDatabaseQuerySuite suiteTables(suite);
    TDatabaseInputFileStore inputFiles(suite);

    std::vector<std::string> errors;
    TQueryEnvironment env;
    env.ProgramVersion = kProgramVersion;
    env.MainDatabaseName = ini.ReadString("HostDB", "DBStorageName", "");
    env.MainDatabaseVersion = ini.ReadString("LocalHost", "DBVersion", "1.0");
    env.QueryFolder = ini.ReadString("Paths", "SQLScriptPath", "");
    env.OutputFolder = ini.ReadString("Paths", "DefaultOutputPath", "");
    env.StoreFilesInDB = ini.ReadBool("SQLDB", "StoreFilesInDB", false);
    env.GroupRead = TRunnerSettings::Load(RunnerSettingsBeside(settingsFile)).groupRead;
    env.DatabaseStore = &inputFiles;
    env.Suite = &suiteTables;
    env.ShowError = [&errors](const std::string& m, int) { errors.push_back(m); };
    env.WriteStoreRow = [](TPremQuery& q) { return q.StoreRow().Write(); };
    if (!env.StoreFilesInDB && env.QueryFolder.empty()) throw EStratumError("The settings name no query folder");
    auto lastError = [&errors](const std::string& fallback) { return errors.empty() ? fallback : errors.back(); };

    TPremQuery query(env);
    if (!query.ReadXml(documentText, true)) {
        std::string problems;
        for (const std::string& p : query.ReadProblems()) problems += (problems.empty() ? "" : ", ") + p;
        throw EStratumError("The query document cannot be added: " + (problems.empty() ? lastError("unreadable") : problems));
    }
    query.DefinitionFileName();  // raises for a name that cannot be a file name

    TAddedQuery added;
    TPremQueryList list(env);
    list.LoadAll();
    if (!errors.empty()) throw EStratumError("Unable to read the stored queries\r\n" + errors.back());
    if (const TPremQuery* existing = query.HasGUID() ? list.FindByGUID(query.GUID()) : nullptr) {
        if (!replace) {
            added = {existing->SQLID(), existing->SQLName(), existing->GUID(), false, true};
            return added;
        }
        query.SetSQLID(existing->SQLID());
        query.SetRunDate(existing->RunDate());
        added.replaced = true;
    }
    if (!query.StoreRow().NameIsFree(query.SQLName()))
        throw EStratumError(errors.empty() ? "Another query is already called \"" + query.SQLName() + "\""
                                           : "Unable to check the query name\r\n" + errors.back());
    if (!query.SaveDefinition()) throw EStratumError("The query was not stored\r\n" + lastError(query.LastError()));
    added.sqlID = query.SQLID();
    added.sqlName = query.SQLName();
    added.guid = query.GUID();
    return added;
}

void WritePersistedLogin(const TInstallation& inst, const std::string& alias, const std::string& loginName,
                         const std::string& password) {
    TRsaStringCipher rsa;
    rsa.LoadOrCreate(inst.home + "001.cfg", inst.home + "002.cfg");
    TIniFile ini(inst.settingsFile, TIniPrivacy::OwnerOnly);
    ini.WriteString(alias, "Param1", rsa.Encrypt(loginName));
    ini.WriteString(alias, "Param2", rsa.Encrypt(password));
    ini.WriteString(alias, "Param3", rsa.Encrypt(""));
}

}  // namespace stratum
