// The runner's own settings: "RunnerSettings.ini" in the runner home, an
// owner-only file because it holds secrets. Every secret the suite's programs
// used to carry built in is a setting here, with the value the installations
// already rely on as its default, so that a site can change it.
//
//   [Client]   Key                       the client key Login requires (no default: none accepted)
//   [Secrets]  IDSeedPassphrase          triple-DES passphrase of the identifier cipher
//              StoredPasswordPassphrase  passphrase of the stored user passwords
//              HostSupplierKey           key of the derived host-system passwords
//              MicrotestHostPassword     fixed host-interface password of Microtest systems
//              MySQLUser, MySQLPassword  login of MySQL/MariaDB host databases
//   [KeySets]  <key-set name>=<number>   the identifier key sets: a query's LicensedBy
//                                        names one (compared without regard to case);
//                                        the name keys the identifier cipher, the number
//                                        is the key set's identifier in the suite
//                                        database's identifier lookup. Without the
//                                        section: "Vantor Zuderid=1".
//   [Reports]  RunLogFile                where the report event handler appends each run
//   [Files]    GroupRead                 1: databases, logs, query and output files the
//                                        runner and the admin tool create are readable by
//                                        the owner's group (0640, folders 0750); default 0:
//                                        owner-only (0600, 0700). Settings and key files
//                                        are owner-only either way.
//   [Repository] CAFile                  a CA bundle trusted for web repositories instead
//                                        of the system's store (a private repository
//                                        server with its own certificate authority)
//   [DataService] Library                the data service library of interface-kind-3 host
//                                        databases: an absolute path, tried first
//                 DefaultFolder          the suite's install folder, tried second
//                                        (default /opt/vantorsoft/stratum)
//                 PollMilliseconds       wait between two status polls of an external
//                                        data request (default 5000)
//   [Automation] AllowedClasses          the outside components (session bus names) the
//                                        runner may activate: bespoke data providers,
//                                        the Helix component, host systems; separated by
//                                        commas. Activating a bus name runs that
//                                        service's program, so a name from a request or
//                                        a settings file is used only when listed here
//                                        (compared exactly). Default: none.
//                HelixClass              the bus name of the Helix integration component
//                                        (default Vantor_Stratum_HelixIntegration.CoHelixIntegration)
//
// The admin tool writes a value of its own for every secret the runner alone
// uses (StoredPasswordPassphrase); the others have to match something outside
// the installation (see the README) and keep their defaults until a site sets them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stratum {

struct TRunnerSettings {
    std::string clientKey;
    std::string idSeedPassphrase = "Qv8-mWz3;pL0x~Rt6nYb!Hc2uKj9oEe4sGa7dFi1wTq5yUo/Zr0kXn3vMb8hJl6cP;Zu";
    std::string storedPasswordPassphrase = "quorum-bend=4, vellum-twist=kb77198";
    std::string hostSupplierKey = "5D1C7E2A-8F43-4B6A-9E21-3C7D0A9B6F14";
    std::string microtestHostPassword = "*pvne4jam8k@";
    std::string mySQLUser = "vantor";
    std::string mySQLPassword = "*pvne4jam8k@";
    std::string runLogFile;
    bool groupRead = false;
    std::string repositoryCAFile;
    std::string dataServiceLibrary;
    std::string dataServiceFolder = "/opt/vantorsoft/stratum";
    int dataServicePollMs = 5000;
    std::vector<std::string> allowedClasses;
    std::string helixClass = "Vantor_Stratum_HelixIntegration.CoHelixIntegration";
    std::vector<std::pair<std::string, int>> keySets = {{"Vantor Zuderid", 1}};

    // The identifier of the key set of that name (ignoring case); -1 when none.
    int KeySetID(const std::string& name) const;
    // Whether the bus name is one of AllowedClasses.
    bool AllowsClass(const std::string& busName) const;

    // Reads the file at path (missing keys keep their defaults); warns in the
    // log when other users can read it.
    static TRunnerSettings Load(const std::string& path);
};

}  // namespace stratum
