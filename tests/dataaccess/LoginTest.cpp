// Connecting a host database of the ODBC kind: the session password replaces the
// connection string's. (The host systems' login rules are the session's: tests/session.)
#include <gtest/gtest.h>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

TEST(OdbcLogin, SessionPasswordReplacesTheConnectionStringsOwn) {
    const auto pg = TPgServer::FromEnvironment();
    if (!pg) GTEST_SKIP() << kPgSkipReason;
    TStandaloneHostSession session;
    session.SetSessionPassword(pg->password);
    THostDataBase db(&session);
    db.SetDBInterface(2);
    db.SetIntDBType(7);
    TPgServer wrong = *pg;
    wrong.password = "not-the-password";
    db.SetConnectionString(wrong.AdoString());
    EXPECT_TRUE(db.Login("", ""));
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.SelectInt("select 1"), 1);

    // A failed login carries the kind's message and the driver's, never the password.
    THostDataBase bad(&session);
    bad.SetDBInterface(2);
    bad.SetIntDBType(7);
    session.SetSessionPassword("Wr0ng-Secret");
    bad.SetConnectionString(wrong.AdoString());
    try {
        bad.Login("", "");
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("Unable to connect to ADO Host data : \r\n", 0), 0u) << msg;
        EXPECT_EQ(msg.find("Wr0ng-Secret"), std::string::npos) << msg;
    }
    EXPECT_FALSE(bad.Connected());
}

TEST(OdbcLogin, TheFirstUseMakesTheConnection) {
    TTempDir dir;
    const std::string path = dir.File("m.db");
    OpenSqliteConnection(path, {.create = true});
    TStandaloneHostSession session;
    session.SetSessionPassword("pw");
    THostDataBase db(&session);
    db.SetDBInterface(2);
    db.SetIntDBType(6);
    db.SetConnectionString("Driver=SQLite3;Database=" + path + ";Password=pw");
    ASSERT_TRUE(db.Connected());
    EXPECT_EQ(db.SelectInt("select 1"), 1);
}

}  // namespace
}  // namespace stratum
