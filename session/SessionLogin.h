// TSessionLogin: the steps of a session login, in their order: the system's
// settings file, the suite parameters, the suite database's settings and
// login, the settings kept in the suite database, every host database's login,
// and the suite user's login name and password. The first step that fails
// stops the login with its message and number; nothing after it is tried.
//
// It decides nothing about the session's state: the session data module sets
// the login name and password before, and records the outcome after.
#pragma once

#include <string>
#include <utility>

namespace stratum {

class IHostSession;
class THostDataBase;
class TStratumParams;

class TSessionLogin {
public:
    // session: the credentials the host databases log in with, as they are at
    // each step (a host system's rules may change them while connecting).
    TSessionLogin(TStratumParams& params, THostDataBase& suite, IHostSession& session);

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
    TStratumParams& params_;
    THostDataBase& suite_;
    IHostSession& session_;
    bool suiteLoginTried_ = false;
    bool suiteConnected_ = false;
};

}  // namespace stratum
