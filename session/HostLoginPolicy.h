// THostLoginPolicy: which login name, password and connection string a host
// database of the ODBC kind connects with, decided by the session before the
// host database connects. Some host systems have rules of their own:
//
//   - IPS Vision ("Vision" in the alias): the administrator login "STRATUMADMIN"
//     becomes a login of its own, "VANTOR_" + the time (yyyymmddhhnnss), also in
//     the connection string; a login holding "VANTOR" connects with the password
//     derived from it and the host system supplier key (HMAC-SHA-256, lower-case
//     hex). The session then takes that login and password, and every host
//     database the connection string.
//   - Microtest (alias exactly "Microtest"): a login holding "vantor" is shared
//     the same way, with the session's password.
//
// The session password goes into the connection string when the string does
// not already carry it.
#pragma once

#include <string>

#include "functions/DateTime.h"

namespace stratum {

struct THostLogin {
    std::string loginName;
    std::string password;
    std::string connectionString;
    // The session's login name and password are to become these, and so the
    // suite parameters' (a host system rule applied).
    bool sessionLoginChanged = false;
    // Every host database of the session is to connect with connectionString.
    bool shareWithAllHosts = false;
};

THostLogin DecideOdbcHostLogin(const std::string& alias, const std::string& loginName, const std::string& password,
                               const std::string& connectionString, const std::string& supplierKey, TDateTime now);

}  // namespace stratum
