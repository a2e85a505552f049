// A SQLite file made and opened as a host database of a list, the way a
// session opens its host databases: the fixture of the tests that run
// statements, write outputs or move rows on real databases.
#pragma once

#include <string>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"

namespace stratum::test {

// Creates the file when missing; false when the login fails.
inline bool AddSqliteHost(THostDatabaseList& hosts, const std::string& path, const std::string& storageName) {
    OpenSqliteConnection(path, {.create = true});
    THostDataBase& host = hosts.AddNew();
    host.SetDBInterface(0);
    host.SetIntDBType(0);
    host.SetDatabase(path);
    host.SetStorageName(storageName);
    return host.Login("", "");
}

}  // namespace stratum::test
