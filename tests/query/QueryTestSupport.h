// Shared pieces of the query tests: the fixtures, an environment with a fixed
// clock that records what the query reports. The scratch folder and the file
// reads and writes are those of every test folder (tests/support/TempDir.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/DateTime.h"
#include "query/PremQuery.h"
#include "tests/support/TempDir.h"

namespace stratum::test {

inline std::string Fixture(const std::string& name) {
    std::string path = std::string(STRATUM_QUERY_FIXTURES) + "/" + name;
    std::string bytes = ReadBytes(path);
    if (bytes.empty()) ADD_FAILURE() << "fixture missing: " << path;
    return bytes;
}

// 2024-06-01 12:00:00, the moment every test query saves at.
// A suite database on a new SQLite file of dir, logged in, its tables made.
inline std::unique_ptr<THostDataBase> SqliteSuiteDatabase(TTempDir& dir, IHostSession& session) {
    const std::string path = dir.File("suite.db");
    OpenSqliteConnection(path, {.create = true});
    auto db = std::make_unique<THostDataBase>(&session);
    db->SetDBInterface(0);
    db->SetIntDBType(0);
    db->SetDatabase(path);
    db->Login("", "");
    CreateSuiteDatabase(*db);
    return db;
}

inline TDateTime FixedNow() { return EncodeDate(2024, 6, 1) + 0.5; }

struct TReported {
    std::vector<std::pair<std::string, int>> errors;
};

// The environment of the fixtures: main host database "999VKSTRATUM" 3.0,
// program version 2.0.0.0, fixed clock; errors land in reported.
inline TQueryEnvironment TestEnvironment(TReported& reported) {
    TQueryEnvironment e;
    e.ProgramVersion = "2.0.0.0";
    e.MainDatabaseName = "999VKSTRATUM";
    e.MainDatabaseVersion = "3.0";
    e.Clock = FixedNow;
    e.ShowError = [&reported](const std::string& m, int n) { reported.errors.emplace_back(m, n); };
    return e;
}

}  // namespace stratum::test
