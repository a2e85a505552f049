// Connecting a host database of the ODBC kind: the session password replaces the
// connection string's, and the Vision / Microtest login rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

// Records what the host database asks of the session.
class TRecordingSession : public TStandaloneHostSession {
public:
    void CopySessionLoginToSuiteParams() override { ++copies; }
    void SetConnectionStringForAllHosts(const std::string& cs) override { forAll.push_back(cs); }
    int copies = 0;
    std::vector<std::string> forAll;
};

std::string HmacHex(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", out[i]);
        hex += b;
    }
    return hex;
}

TEST(OdbcLogin, SessionPasswordReplacesTheConnectionStringsOwn) {
    const auto pg = TPgServer::FromEnvironment();
    if (!pg) GTEST_SKIP() << kPgSkipReason;
    TRecordingSession session;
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

TEST(OdbcLogin, VisionAdministratorGetsADerivedLoginAndPassword) {
    TTempDir dir;
    const std::string path = dir.File("v.db");
    OpenSqliteConnection(path, {.create = true});
    TRecordingSession session;
    session.SetSessionAlias("IPS Vision");
    session.SetSessionLoginName("STRATUMADMIN");
    session.SetSessionPassword("typed");
    session.SetHostSupplierKey("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    THostDataBase db(&session);
    db.SetDBInterface(2);
    db.SetIntDBType(6);
    db.SetConnectionString("Driver=SQLite3;Database=" + path + ";UID=STRATUMADMIN;Password=old");
    ASSERT_TRUE(db.Login("", ""));

    const std::string login = session.SessionLoginName();
    ASSERT_EQ(login.rfind("VANTOR_", 0), 0u) << login;
    EXPECT_EQ(login.size(), std::string("VANTOR_yyyymmddhhnnss").size());
    const std::string derived = HmacHex("1B4E28BA-2FA1-11D2-883F-0016D3CCA427", login);
    EXPECT_EQ(session.SessionPassword(), derived);
    EXPECT_EQ(session.copies, 1);
    ASSERT_EQ(session.forAll.size(), 1u);
    EXPECT_EQ(session.forAll[0], "Driver=SQLite3;Database=" + path + ";UID=" + login + ";Password=" + derived);
}

TEST(OdbcLogin, MicrotestVantorLoginIsSharedWithEveryHost) {
    TTempDir dir;
    const std::string path = dir.File("m.db");
    OpenSqliteConnection(path, {.create = true});
    TRecordingSession session;
    session.SetSessionAlias("Microtest");
    session.SetSessionLoginName("vantor2");
    session.SetSessionPassword("pw");
    THostDataBase db(&session);
    db.SetDBInterface(2);
    db.SetIntDBType(6);
    db.SetConnectionString("Driver=SQLite3;Database=" + path + ";Password=pw");
    ASSERT_TRUE(db.Connected());  // the first use makes the connection
    EXPECT_EQ(session.copies, 1);
    ASSERT_EQ(session.forAll.size(), 1u);
    EXPECT_EQ(session.SessionPassword(), "pw");
}

}  // namespace
}  // namespace stratum
