#include "session/RunnerSettings.h"

#include <sys/stat.h>

#include "functions/IniFile.h"
#include "functions/VantorLog.h"

namespace stratum {

TRunnerSettings TRunnerSettings::Load(const std::string& path) {
    TRunnerSettings s;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        VantorLog().Log("Runner settings file is readable by other users", 1, path, lsWarning);
    TIniFile ini(path, TIniPrivacy::OwnerOnly);
    s.clientKey = ini.ReadString("Client", "Key", "");
    s.idSeedPassphrase = ini.ReadString("Secrets", "IDSeedPassphrase", s.idSeedPassphrase);
    s.storedPasswordPassphrase = ini.ReadString("Secrets", "StoredPasswordPassphrase", s.storedPasswordPassphrase);
    s.hostSupplierKey = ini.ReadString("Secrets", "HostSupplierKey", s.hostSupplierKey);
    s.microtestHostPassword = ini.ReadString("Secrets", "MicrotestHostPassword", s.microtestHostPassword);
    s.mySQLUser = ini.ReadString("Secrets", "MySQLUser", s.mySQLUser);
    s.mySQLPassword = ini.ReadString("Secrets", "MySQLPassword", s.mySQLPassword);
    s.runLogFile = ini.ReadString("Reports", "RunLogFile", "");
    s.groupRead = ini.ReadBool("Files", "GroupRead", false);
    return s;
}

}  // namespace stratum
