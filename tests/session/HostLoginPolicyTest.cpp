// The host systems' login rules for host databases of the ODBC kind, decided by
// the session before a host database connects.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "functions/DateTime.h"
#include "session/HostLoginPolicy.h"

namespace stratum {
namespace {

// An independent HMAC-SHA-256 in lower-case hex, to check the derived password.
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

constexpr const char* kKey = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

TEST(HostLoginPolicy, VisionAdministratorGetsADerivedLoginAndPassword) {
    const TDateTime now = EncodeDate(2026, 12, 16) + EncodeTime(18, 5, 9, 0);
    const THostLogin r = DecideOdbcHostLogin("IPS Vision", "STRATUMADMIN", "typed",
                                             "Driver=SQLite3;Database=v.db;UID=STRATUMADMIN;Password=old", kKey, now);
    EXPECT_EQ(r.loginName, "VANTOR_20261216180509");
    const std::string derived = HmacHex(kKey, r.loginName);
    EXPECT_EQ(r.password, derived);
    EXPECT_TRUE(r.sessionLoginChanged);
    EXPECT_TRUE(r.shareWithAllHosts);
    EXPECT_EQ(r.connectionString, "Driver=SQLite3;Database=v.db;UID=" + r.loginName + ";Password=" + derived);
}

TEST(HostLoginPolicy, EachHostSystemsRule) {
    const TDateTime now = EncodeDate(2025, 1, 2) + EncodeTime(3, 4, 5, 0);
    const std::string derived = HmacHex(kKey, "VANTOR_7");
    struct Case {
        const char* alias;
        const char* login;
        const char* connection;
        std::string expectLogin, expectPassword, expectConnection;
        bool changed, shared;
    } cases[] = {
        // A Vision login that already is a derived one keeps its name, takes the derived password.
        {"Vision", "VANTOR_7", "DSN=v;Password=pw", "VANTOR_7", derived, "DSN=v;Password=" + derived, true, true},
        // Microtest shares a "vantor" login with the session's password.
        {"Microtest", "vantor2", "DSN=m;Password=pw", "vantor2", "pw", "DSN=m;Password=pw", true, true},
        // The rules are the host systems' own: the same logins elsewhere change nothing.
        {"EMIS", "STRATUMADMIN", "DSN=e;Password=pw", "STRATUMADMIN", "pw", "DSN=e;Password=pw", false, false},
        {"Microtest", "VANTOR_7", "DSN=m;Password=pw", "VANTOR_7", "pw", "DSN=m;Password=pw", false, false},
        {"microtest", "vantor2", "DSN=m;Password=pw", "vantor2", "pw", "DSN=m;Password=pw", false, false},
        // The session's password goes into a string that does not carry it.
        {"EMIS", "user", "DSN=e;Password=old", "user", "pw", "DSN=e;Password=pw", false, false},
    };
    for (const auto& c : cases) {
        const THostLogin r = DecideOdbcHostLogin(c.alias, c.login, "pw", c.connection, kKey, now);
        SCOPED_TRACE(std::string(c.alias) + " " + c.login);
        EXPECT_EQ(r.loginName, c.expectLogin);
        EXPECT_EQ(r.password, c.expectPassword);
        EXPECT_EQ(r.connectionString, c.expectConnection);
        EXPECT_EQ(r.sessionLoginChanged, c.changed);
        EXPECT_EQ(r.shareWithAllHosts, c.shared);
    }
}

}  // namespace
}  // namespace stratum
