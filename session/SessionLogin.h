// TSessionLogin: the steps of a session login, in their order: the system's
// settings file, the suite parameters, the suite database's settings and
// login, the settings kept in the suite database, every host database's login,
// and the suite user's login name and password. The first step that fails
// stops the login with its message and number; nothing after it is tried.
//
// The session data module sets the login name and password before, and records
// the outcome after. Before a host database of the ODBC kind connects, the host
// system's login rules (THostLoginPolicy) decide its login, password and
// connection string, which the session then takes.
#pragma once

#include <string>
#include <utility>

namespace stratum {

class TDataModuleSQL;
class THostDataBase;
class TStratumParams;

class TSessionLogin {
public:
    // The data module's suite database, parameters and credentials.
    explicit TSessionLogin(TDataModuleSQL& dm);

    bool Run(const std::string& systemName, std::string& message, int& errorNumber);

    // Whether the suite database login was reached, and whether it left the
    // suite database connected.
    bool SuiteLoginTried() const { return suiteLoginTried_; }
    bool SuiteConnected() const { return suiteConnected_; }

    // The credentials the suite database login uses: the given ones, or the
    // configured suite login (IBLogin / IBPassword) when VantorISC4 is on; with
    // VisOLEDb also on, a login as "STRATUMADMIN" (exactly) keeps the given ones.
    static std::pair<std::string, std::string> SuiteCredentials(bool vantorISC4, bool visOLEDb,
                                                                const std::string& loginName,
                                                                const std::string& password,
                                                                const std::string& ibLogin,
                                                                const std::string& ibPassword);

private:
    // The host system's login rules for a host database of the ODBC kind,
    // applied at every login, before the host database connects.
    void ApplyHostLoginPolicy(THostDataBase& db);

    TDataModuleSQL& dm_;
    TStratumParams& params_;
    THostDataBase& suite_;
    bool suiteLoginTried_ = false;
    bool suiteConnected_ = false;
};

}  // namespace stratum
