// TDataModuleSQL: the process's single session object: the owner of the
// session's parts and its state (who is logged in, whether the suite database
// is connected, the logging level). The login's steps are TSessionLogin's, the
// suite tables TSuiteStore's; this class records the outcome of a login, reports
// runs and errors, and gives the paths of the program's own files, the ciphers
// and what the host databases read of the session (IHostSession).
//
// Owns: the suite database (display name "Stratum Database", section "SQLDB")
// and its store, the RSA pair of the persisted logins, the identifier cipher,
// the runner's own settings and the run report handler.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "dataaccess/HostDataBase.h"
#include "functions/StratumError.h"
#include "session/Ciphers.h"
#include "session/RunnerSettings.h"
#include "session/SuiteStore.h"

namespace stratum {

class TStratumParams;
class TPermissions;
class TDataSet;
class TField;

class TVkQuery;
class IVKSClient;

// Told after each completed run: the organisation code, the query's GUID and
// the output folder. Selected by the runner setting [Reports] RunLogFile.
class IReportEventHandler {
public:
    virtual ~IReportEventHandler() = default;
    virtual void ReportRun(const std::string& nationalCode, const std::string& guid, const std::string& outputPath) = 0;
};

// The session is also what every host database asks for the login name and
// password, the other host databases and the error report (IHostSession).
class TDataModuleSQL : public IHostSession {
public:
    // vks: the utility server client (customer number and the two values of
    // the data set header); may be nullptr.
    TDataModuleSQL(TStratumParams& params, IVKSClient* vks);
    ~TDataModuleSQL();
    TDataModuleSQL(const TDataModuleSQL&) = delete;
    TDataModuleSQL& operator=(const TDataModuleSQL&) = delete;

    // The session login (the steps are TSessionLogin's): the audit log hears
    // of every attempt, and a login that succeeds is persisted.
    bool Login(const std::string& systemName, const std::string& loginName, const std::string& password,
               std::string& message, int& errorNumber);
    // Whether the suite database connection is open. Safe to read from any thread.
    bool Connected() const { return connected_.load(); }
    THostDataBase& SuiteDatabase() { return *suiteDatabase_; }

    // The suite parameters this session was made with.
    TStratumParams& Params() const { return params_; }

    // The suite database's tables: PARAMS, stored files, permissions, passwords.
    TSuiteStore& Store() { return store_; }
    std::unique_ptr<TVkQuery> NewQuery();
    void DisconnectAll();

    void ReportRun(const std::string& guid);
    void ShowError(const std::string& message, int number) override;
    void Log(const std::string& message, int number, const std::string& detail, int severity);

    void SetAlias(const std::string& name);
    int LoggingLevel() const { return loggingLevel_.load(); }
    void SetLoggingLevel(int level);
    int CustomerID();
    const std::string& Password() const { return password_; }
    const std::string& LoginName() const { return loginName_; }
    int UtilityNumber();
    std::string UtilityText();

    // IHostSession
    std::string SessionLoginName() const override { return loginName_; }
    std::string SessionAlias() const override;
    bool MainHostUsesStaticCursors() const override;
    std::string SessionPassword() const override { return password_; }
    // The login a host system's rule gave (THostLoginPolicy): the session and
    // the suite parameters take it.
    void TakeHostLogin(const std::string& loginName, const std::string& password);
    std::string MainHostSystemName() const override;
    int SuiteDatabaseType() const override;
    std::string MySQLUser() const override { return settings_.mySQLUser; }
    std::string MySQLPassword() const override { return settings_.mySQLPassword; }
    const TRunnerSettings& Settings() const { return settings_; }

    std::string EncryptConnectionString(const std::string& text);
    std::string DecryptConnectionString(const std::string& text);
    void SetIDEncryptionSeed(const std::string& seed);
    TIdCipher& IdCipher() { return idCipher_; }

    // Paths of the program's own files, all in the runner home.
    std::string ExeDir() const;
    std::string KeyFile1() const { return ExeDir() + "001.cfg"; }
    std::string KeyFile2() const { return ExeDir() + "002.cfg"; }
    std::string ErrorLogPath() const { return ExeDir() + "Errorlog.log"; }
    std::string SuiteLogPath() const { return ExeDir() + "StratumLog.csl"; }
    std::string SQLLogPath() const { return ExeDir() + "StratumSQLLog.csl"; }
    std::string AuditLogPath() const { return ExeDir() + "StratumAuditLog.csl"; }
    std::string MappedSettingsDir() const;
    std::string ProgramVersion() const;

private:
    TStratumParams& params_;
    IVKSClient* vks_;
    TRunnerSettings settings_;
    std::unique_ptr<THostDataBase> suiteDatabase_;
    TSuiteStore store_;
    TRsaStringCipher rsa_;
    TIdCipher idCipher_;
    std::string alias_;
    std::string loginName_;
    std::string password_;
    bool loggedIn_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<int> loggingLevel_{0};
    int customerID_ = 0;
    int utilityNumber_ = 0;
    std::string utilityText_;
    std::unique_ptr<IReportEventHandler> reportHandler_;
    bool reportHandlerCreated_ = false;
};

}  // namespace stratum
