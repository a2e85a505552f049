#include "session/DataModuleSQL.h"

#include <filesystem>
#include <fstream>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VKSClient.h"
#include "session/Permissions.h"
#include "session/RunnerHome.h"
#include "session/Session.h"
#include "session/StratumParams.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace fs = std::filesystem;

namespace {

// Appends "nationalCode<TAB>GUID<TAB>output path" per completed run to a file:
// the report event handler of installations that ask for one.
class TFileReportHandler : public IReportEventHandler {
public:
    explicit TFileReportHandler(std::string path) : path_(std::move(path)) {}
    void ReportRun(const std::string& nationalCode, const std::string& guid, const std::string& outputPath) override {
        std::ofstream out(path_, std::ios::app | std::ios::binary);
        if (!out) throw EStratumError("Unable to open " + path_);
        out << nationalCode << '\t' << guid << '\t' << outputPath << '\n';
    }

private:
    std::string path_;
};

void DebugResult(const std::string& what, bool ok) { VantorLog().Log(what, 3, ok ? "True" : "False", lsDebug); }

// Runs one statement with bound values on an open connection; fn sees each row
// with the column names.
template <typename Fn>
void ForEachRow(IDbConnection& c, const std::string& sql, const std::vector<TDbValue>& params, Fn fn) {
    auto st = c.Prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) st->BindParam(static_cast<int>(i), params[i]);
    if (!st->Execute()) return;
    std::vector<TDbValue> row;
    while (st->Fetch(row)) fn(st->Columns(), row);
    st->CloseCursor();
}

int ColumnIndex(const std::vector<TDbColumn>& columns, const char* name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (SameText(columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

}  // namespace

TDataModuleSQL::TDataModuleSQL(TStratumParams& params, IVKSClient* vks)
    : params_(params),
      vks_(vks),
      settings_(TRunnerSettings::Load(RunnerSettingsPath())),
      suiteDatabase_(std::make_unique<THostDataBase>(this)),
      idCipher_(settings_.idSeedPassphrase) {
    // Before the log creates its files: they follow the site's file permissions.
    VantorLog().SetGroupRead(settings_.groupRead);
    suiteDatabase_->SetDBName("Stratum Database");
    suiteDatabase_->SetSection("SQLDB");
    params_.HostDatabases().SetSession(this);
    // A key pair that cannot be read is replaced; values kept with the old one then read as empty.
    try {
        rsa_.LoadOrCreate(KeyFile1(), KeyFile2());
    } catch (const std::exception& e) {
        VantorLog().Log("Unable to prepare the login key pair", 1, e.what(), lsError);
    }
    RegisterDataModuleSQL(this);
}

TDataModuleSQL::~TDataModuleSQL() {
    reportHandler_.reset();
    if (loggedIn_)
        VantorLog().Log("User logged out: " + loginName_, 1, "", lsAudit);
    else
        VantorLog().Log("User cancelled login attempt: " + loginName_, 1, "", lsAudit);
    try {
        DisconnectAll();
    } catch (...) {
    }
    params_.HostDatabases().SetSession(nullptr);
    RegisterDataModuleSQL(nullptr);
}

std::string TDataModuleSQL::ExeDir() const { return RunnerHome(); }
std::string TDataModuleSQL::MappedSettingsDir() const { return stratum::MappedSettingsDir(); }
std::string TDataModuleSQL::ProgramVersion() const { return kProgramVersion; }

void TDataModuleSQL::SetAlias(const std::string& name) {
    if (name == alias_) return;
    alias_ = name;
    params_.SetAlias(name);
}

void TDataModuleSQL::SetLoggingLevel(int level) {
    if (level == loggingLevel_.load()) return;
    loggingLevel_.store(level);
    VantorLog().SetLevel(level);
}

void TDataModuleSQL::ShowError(const std::string& message, int number) {
    // The runner is always started for automation: the error is only logged.
    VantorLog().Log(message, number, "", lsError);
}

void TDataModuleSQL::Log(const std::string& message, int number, const std::string& detail, int severity) {
    VantorLog().Log(message, number, detail, severity);
}

int TDataModuleSQL::CustomerID() {
    if (customerID_ == 0) {
        try {
            customerID_ = vks_ ? vks_->CustomerNumber() : -1;
        } catch (const std::exception&) {
            customerID_ = -1;
        }
        if (customerID_ == 0) customerID_ = -1;
    }
    return customerID_;
}

int TDataModuleSQL::UtilityNumber() {
    if (utilityNumber_ == 0 && vks_) utilityNumber_ = vks_->UtilityNumber();
    return utilityNumber_;
}

std::string TDataModuleSQL::UtilityText() {
    if (utilityText_.empty() && vks_) utilityText_ = vks_->UtilityText();
    return utilityText_;
}

void TDataModuleSQL::CopySessionLoginToSuiteParams() {
    params_.SetLoginName(loginName_);
    params_.SetPassword(password_);
}

void TDataModuleSQL::SetConnectionStringForAllHosts(const std::string& connectionString) {
    THostDatabaseList& list = params_.HostDatabases();
    for (int i = 0; i < list.Count(); ++i) list.Items(i).SetConnectionString(connectionString);
}

std::string TDataModuleSQL::SessionAlias() const { return params_.Alias(); }

std::string TDataModuleSQL::MainHostSystemName() const { return params_.MainHostDatabase().DBName(); }

int TDataModuleSQL::SuiteDatabaseType() const { return suiteDatabase_->IntDBType(); }

bool TDataModuleSQL::Quoted() const { return suiteDatabase_->IntDBType() == 7; }

std::string TDataModuleSQL::EncryptConnectionString(const std::string& text) { return rsa_.Encrypt(text); }
std::string TDataModuleSQL::DecryptConnectionString(const std::string& text) { return rsa_.Decrypt(text); }

void TDataModuleSQL::SetIDEncryptionSeed(const std::string& seed) { idCipher_.SetSeed(seed); }

// --- login -----------------------------------------------------------------------

std::pair<std::string, std::string> TDataModuleSQL::SuiteCredentials(bool vantorISC4, bool visOLEDb,
                                                                    const std::string& loginName,
                                                                    const std::string& password,
                                                                    const std::string& ibLogin,
                                                                    const std::string& ibPassword) {
    if (!vantorISC4) return {loginName, password};
    if (visOLEDb && loginName == "STRATUMADMIN") return {loginName, password};
    return {ibLogin, ibPassword};
}

bool TDataModuleSQL::Login(const std::string& systemName, const std::string& loginName,
                           const std::string& password, std::string& message, int& errorNumber) {
    SetAlias(systemName);
    loginName_ = loginName;
    password_ = password;
    loggedIn_ = false;
    const std::string settings = params_.SettingsFilePath();
    VantorLog().Log("Checking for inifile", 3, settings, lsDebug);

    bool ok = false;
    std::error_code ec;
    if (std::string problem = params_.SystemNameProblem(); !problem.empty()) {
        message = problem;
        errorNumber = 1;
    } else if (!fs::is_regular_file(settings, ec)) {
        message = "INI file missing for " + systemName;
        errorNumber = 1;
    } else {
        ok = params_.ReadLocalParams(message, errorNumber);
        DebugResult("Result of ReadLocal Params", ok);
        if (ok) {
            ok = suiteDatabase_->ReadParams(settings, message, errorNumber);
            DebugResult("Result of DB Read Params", ok);
        }
        if (ok) {
            const auto [user, pass] = SuiteCredentials(params_.VantorISC4(), params_.VisOLEDb(), loginName_, password_,
                                                       params_.IBLogin(), params_.IBPassword());
            try {
                ok = suiteDatabase_->Login(user, pass);
                if (!ok) throw EStratumError("");
            } catch (const std::exception& e) {
                message = std::string("Stratum database login failed\r\n") + e.what();
                errorNumber = 15;
                ok = false;
            }
            connected_.store(ok && suiteDatabase_->Connected());
            DebugResult("Result of SQLDB Login", ok);
        }
        if (ok && params_.StoreFilesInDB()) {
            ok = params_.ReadFromDB(message, errorNumber);
            DebugResult("Result StratumParams.ReadFromDB", ok);
        }
        if (ok) {
            THostDatabaseList& hosts = params_.HostDatabases();
            for (int i = 0; ok && i < hosts.Count(); ++i) {
                THostDataBase& db = hosts.Items(i);
                std::string cause;
                try {
                    ok = db.Login(loginName_, password_);
                } catch (const std::exception& e) {
                    cause = e.what();
                    ok = false;
                }
                if (!ok) {
                    message = "Host database login failed for " + db.DBName() + "[" + cause + "]";
                    errorNumber = 16;
                }
            }
            DebugResult("Result of Host DB Login", ok);
        }
        if (ok) {
            ok = params_.CheckLoginAndPassword(loginName_, password_, errorNumber, message);
            DebugResult("Result of Stratum CheckLoginAndPassword", ok);
        }
    }

    if (ok) {
        password_ = password;
        params_.SavePersistedLogin();
        loggedIn_ = true;
        VantorLog().Log("User successfully logged in: " + loginName, 1, "", lsAudit);
    } else {
        VantorLog().Log(message, errorNumber, "", lsError);
        VantorLog().Log("User unsuccessful attempt to log in: " + loginName, 1, "", lsAudit);
    }
    return ok;
}

void TDataModuleSQL::DisconnectAll() {
    suiteDatabase_->Disconnect();
    THostDatabaseList& hosts = params_.HostDatabases();
    for (int i = 0; i < hosts.Count(); ++i) hosts.Items(i).Disconnect();
    connected_.store(false);
}

// --- one-line SQL helpers ----------------------------------------------------------

// NewQuery lives beside the query class (DataModuleQuery.cpp).
bool TDataModuleSQL::ExecSQL(const std::string& sql) { return suiteDatabase_->ExecSQL(sql); }
bool TDataModuleSQL::TableExists(const std::string& name) { return suiteDatabase_->TableExists(name); }
long long TDataModuleSQL::SelectInt(const std::string& sql) { return suiteDatabase_->SelectInt(sql); }
TDbValue TDataModuleSQL::SelectValue(const std::string& sql) { return suiteDatabase_->SelectValue(sql); }

std::string TDataModuleSQL::NewTempTableName() {
    std::string sql;
    const int type = suiteDatabase_->IntDBType();
    if (type == 2 || type == 5)
        sql = "DECLARE @ttno INT\r\nEXECUTE GET_TTNO @ttno OUTPUT\r\nselect TTNO = @ttno";
    else if (type == 7)
        sql = "select nextval('stratum.\"TTNUMBER_GEN\"')";
    else
        sql = "select TTNO from GET_TTNO";
    const long long n = suiteDatabase_->SelectInt(sql);
    if (n == 0) throw EStratumError("GET_TTNO procedure failed to return a new table id");
    return "VKTT" + std::to_string(n);
}

TField& TDataModuleSQL::FindField(const std::string& name, TDataSet& dataSet) {
    if (TField* f = dataSet.FindField(name)) return *f;
    // A number with an optional minus sign.
    auto number = [](const std::string& text, int& n) {
        if (text.empty() || text == "-" || !IsNumeric(text) || text.find_first_of(".", 0) != std::string::npos ||
            text.find('-', 1) != std::string::npos)
            return false;
        try {
            n = std::stoi(text);
            return true;
        } catch (...) {
            return false;
        }
    };
    const int kind = params_.MainHostDatabase().DBInterface();
    TField* found = nullptr;
    int n = 0;
    if (kind == 1 || kind == 2) {
        const std::string rest = ReplaceFirst(name, "COLUMN", "");
        if (number(rest, n)) {
            if (n >= 1 && n <= dataSet.FieldCount()) found = &dataSet.Fields(n - 1);
        }
    } else if (kind == 0) {
        if (name == "COUNT") {
            for (int i = 0; i < dataSet.FieldCount() && !found; ++i)
                if (dataSet.Fields(i).FieldName().find("COUNT_") != std::string::npos) found = &dataSet.Fields(i);
        } else if (number(ReplaceFirst(name, "F_", ""), n)) {
            // The n-th (1-based) of the fields named "COLUMN...".
            int seen = 0;
            for (int i = 0; i < dataSet.FieldCount() && !found; ++i)
                if (dataSet.Fields(i).FieldName().rfind("COLUMN", 0) == 0 && ++seen == n) found = &dataSet.Fields(i);
        }
    }
    if (!found) throw EVkFindField("Cannot find field : " + name);
    return *found;
}

// --- PARAMS ------------------------------------------------------------------------

namespace {

// The PARAMS column VALUE as the suite database's statements write it. VALUE is a
// reserved word in Firebird 3, so the Firebird suite schema has the quoted
// identifier "VALUE"; only SQL dialect 3 has quoted identifiers. On a dialect 1
// attachment "VALUE" is a text literal and every read would give the word VALUE
// itself, so that is refused rather than answered wrongly.
std::string ParamsValue(const THostDataBase& suite, bool quoted) {
    if (quoted) return "\"VALUE\"";
    if (suite.DBInterface() == 1) {
        if (suite.SQLDialect() != 3)
            throw EStratumError(
                "The PARAMS table of a Firebird suite database needs SQL dialect 3 (SQLDialect=3 in "
                "section SQLDB)");
        return "\"VALUE\"";
    }
    return "VALUE";
}

}  // namespace

std::string TDataModuleSQL::ParamsWhere(const std::string& section, const std::string& name) const {
    if (Quoted())
        return " WHERE \"SECTIONNAME\" = " + SQLLiteral(section) + " AND \"VALUENAME\" = " + SQLLiteral(name);
    return " WHERE SECTIONNAME = " + SQLLiteral(section) + " AND VALUENAME = " + SQLLiteral(name);
}

TDbValue TDataModuleSQL::ParamValue(const std::string& section, const std::string& name) {
    return suiteDatabase_->SelectValue("SELECT " + ParamsValue(*suiteDatabase_, Quoted()) +
                                       (Quoted() ? " FROM stratum.\"PARAMS\"" : " FROM PARAMS") +
                                       ParamsWhere(section, name));
}

std::string TDataModuleSQL::GetParam(const std::string& section, const std::string& name, const std::string& def) {
    const TDbValue v = ParamValue(section, name);
    return v.IsNull() ? def : v.AsString();
}

int TDataModuleSQL::GetParamInt(const std::string& section, const std::string& name, int def) {
    const TDbValue v = ParamValue(section, name);
    if (v.IsNull()) return def;
    const std::string text = Trim(v.AsString());
    if (text.empty()) return def;
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        throw EStratumError("'" + text + "' is not a valid integer value");
    }
}

void TDataModuleSQL::SetParam(const std::string& section, const std::string& name, const std::string& value) {
    const std::string where = ParamsWhere(section, name);
    const std::string column = ParamsValue(*suiteDatabase_, Quoted());
    const long long count = suiteDatabase_->SelectInt(
        (Quoted() ? "SELECT COUNT(*) FROM stratum.\"PARAMS\"" : "SELECT COUNT(*) FROM PARAMS") + where);
    if (count != 0) {
        suiteDatabase_->ExecSQL((Quoted() ? "UPDATE stratum.\"PARAMS\" SET " : "UPDATE PARAMS SET ") + column + " = " +
                                SQLLiteral(value) + where);
    } else if (Quoted()) {
        suiteDatabase_->ExecSQL("INSERT INTO stratum.\"PARAMS\" (\"SECTIONNAME\", \"VALUENAME\", \"VALUE\") VALUES (" +
                                SQLLiteral(section) + ", " + SQLLiteral(name) + "," + SQLLiteral(value) + ")");
    } else {
        suiteDatabase_->ExecSQL("INSERT INTO PARAMS (SECTIONNAME, VALUENAME, " + column + ") VALUES (" +
                                SQLLiteral(section) + ", " + SQLLiteral(name) + "," + SQLLiteral(value) + ")");
    }
}

void TDataModuleSQL::SetParamInt(const std::string& section, const std::string& name, int value) {
    SetParam(section, name, std::to_string(value));
}

// --- file storage -------------------------------------------------------------------

std::string TDataModuleSQL::SuiteName(const char* name, bool withSchema) const {
    if (!Quoted()) return name;
    return std::string(withSchema ? "stratum." : "") + "\"" + name + "\"";
}

bool TDataModuleSQL::StoreInputFile(const std::string& fileName, const std::string& text) {
    return suiteDatabase_->WriteTextBlob(SuiteName("VKINPUTFILES"), SuiteName("FILENAME", false), fileName,
                                         SuiteName("FILECONTENT", false), text);
}

bool TDataModuleSQL::ReadInputFile(const std::string& fileName, std::string& text) {
    text = suiteDatabase_->ReadTextBlob(SuiteName("VKINPUTFILES"), SuiteName("FILENAME", false), fileName,
                                        SuiteName("FILECONTENT", false));
    return true;
}

bool TDataModuleSQL::StoreOutputFile(const std::string& fileName, const std::string& localPath) {
    return suiteDatabase_->WriteBinaryBlobFromFile(SuiteName("VKOUTPUTFILES"), SuiteName("FILENAME", false), fileName,
                                                   SuiteName("FILECONTENT", false), localPath);
}

bool TDataModuleSQL::ReadOutputFile(const std::string& fileName, const std::string& localPath) {
    return suiteDatabase_->ReadBinaryBlobToFile(SuiteName("VKOUTPUTFILES"), SuiteName("FILENAME", false), fileName,
                                                SuiteName("FILECONTENT", false), localPath);
}

bool TDataModuleSQL::StoreScriptFile(const std::string& fileName, const std::string& localPath) {
    // Script files keep the table name quoted without the schema, as the import tools wrote them.
    return suiteDatabase_->WriteTextBlobFromFile(SuiteName("VKINPUTFILES", false), SuiteName("FILENAME", false),
                                                 fileName, SuiteName("FILECONTENT", false), localPath);
}

// --- permissions and stored passwords ---------------------------------------------

bool TDataModuleSQL::LoadPermissions(TPermissions& permissions, int userID, std::string& message) {
    permissions.Clear();
    try {
        IDbConnection* c = suiteDatabase_->Connection();
        if (!c) throw EStratumError("The suite database is not connected");
        const std::string sql = std::string(Quoted() ? "select * from stratum.vksqlpermissions" : "select * from VKSQLPERMISSIONS") +
                                "\r\nwhere userid = " + std::to_string(userID);
        ForEachRow(*c, sql, {}, [&](const std::vector<TDbColumn>& cols, const std::vector<TDbValue>& row) {
            auto field = [&](const char* name) {
                const int i = ColumnIndex(cols, name);
                return i < 0 || row[static_cast<size_t>(i)].IsNull() ? 0 : row[static_cast<size_t>(i)].AsInteger();
            };
            permissions.Add(field("objectid"), field("userid"), field("flag"));
        });
        return true;
    } catch (const std::exception& e) {
        message = std::string("User permission read failed \r\n") + e.what();
        return false;
    }
}

bool TDataModuleSQL::CheckStoredPassword(int userID, const std::string& password) {
    try {
        IDbConnection* c = suiteDatabase_->Connection();
        if (!c) throw EStratumError("The suite database is not connected");
        return stratum::CheckStoredPassword(*c, Quoted(), userID, password, settings_.storedPasswordPassphrase);
    } catch (const std::exception& e) {
        ShowError(std::string("Error getting password\r\n") + e.what(), 56);
        return false;
    }
}

void TDataModuleSQL::StorePassword(int userID, const std::string& password) {
    IDbConnection* c = suiteDatabase_->Connection();
    if (!c) throw EStratumError("The suite database is not connected");
    StoreUserPassword(*c, Quoted(), userID, password, settings_.storedPasswordPassphrase);
}

// --- report event handler ----------------------------------------------------------

void TDataModuleSQL::ReportRun(const std::string& guid) {
    if (!reportHandlerCreated_) {
        reportHandlerCreated_ = true;
        if (!settings_.runLogFile.empty()) reportHandler_ = std::make_unique<TFileReportHandler>(settings_.runLogFile);
    }
    if (!reportHandler_) return;
    try {
        reportHandler_->ReportRun(params_.OrganisationCode(), guid, params_.DefaultOutputPath());
    } catch (const std::exception& e) {
        ShowError(std::string("Error instantiating report event handler\r\n") + e.what(), 67);
    }
}

}  // namespace stratum
