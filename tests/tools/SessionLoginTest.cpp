// The session login against real installations made by the admin tool's code:
// an SQLite suite database always, a PostgreSQL one when the test server is there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "functions/IniFile.h"
#include "session/Ciphers.h"
#include "session/DataModuleSQL.h"
#include "session/SessionLogin.h"
#include "session/Permissions.h"
#include "session/StratumParams.h"
#include "tests/support/TestServers.h"
#include "tools/Installation.h"

namespace stratum {
namespace {

namespace fs = std::filesystem;

TEST(SuiteCredentials, ChosenByTheTwoSecuritySwitches) {
    struct Case {
        bool isc4, visOle;
        const char* login;
        const char* expectLogin;
        const char* expectPassword;
    } cases[] = {
        {false, false, "jo", "jo", "given"},
        {false, true, "jo", "jo", "given"},
        {true, false, "jo", "stratum", "mrdolvex"},
        {true, false, "STRATUMADMIN", "stratum", "mrdolvex"},
        {true, true, "STRATUMADMIN", "STRATUMADMIN", "given"},
        {true, true, "stratumadmin", "stratum", "mrdolvex"},  // case-sensitive
        {true, true, "jo", "stratum", "mrdolvex"},
    };
    for (const auto& c : cases) {
        const auto [login, password] =
            TSessionLogin::SuiteCredentials(c.isc4, c.visOle, c.login, "given", "stratum", "mrdolvex");
        EXPECT_EQ(login, c.expectLogin) << c.isc4 << c.visOle << c.login;
        EXPECT_EQ(password, c.expectPassword) << c.isc4 << c.visOle << c.login;
    }
}

class Session : public ::testing::Test {
protected:
    // An ODBC suite database is opened with the session password (it replaces the
    // connection string's password item), so there the user's password is the
    // database's.
    void Make(const std::string& postgres = {}, const std::string& password = "Sunny-Day-42") {
        root_ = fs::temp_directory_path() / ("session-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        TInstallationOptions o;
        o.folder = root_.string();
        o.password = password;
        password_ = password;
        o.demoPatientCount = 5;
        o.postgresConnection = postgres;
        inst_ = CreateInstallation(o);
        ::setenv("QVNRUNNER_HOME", inst_.home.c_str(), 1);
        params_ = std::make_unique<TStratumParams>();
        dm_ = std::make_unique<TDataModuleSQL>(*params_, nullptr);
        params_->SetAlias("Demo");
    }
    bool Login(std::string& message, int& error) {
        std::string m;
        if (!params_->ReadPersistedLogin(m)) {
            message = m;
            return false;
        }
        return dm_->Login(params_->SystemName(), params_->LoginName(), params_->Password(), message, error);
    }
    void TearDown() override {
        dm_.reset();
        params_.reset();
        ::unsetenv("QVNRUNNER_HOME");
        fs::remove_all(root_);
    }

    fs::path root_;
    std::string password_;
    TInstallation inst_;
    std::unique_ptr<TStratumParams> params_;
    std::unique_ptr<TDataModuleSQL> dm_;
};

void CheckSuiteServices(TDataModuleSQL& dm) {
    // Temporary table names come from the database's own counter.
    const std::string first = dm.Store().NewTempTableName();
    const std::string second = dm.Store().NewTempTableName();
    ASSERT_EQ(first.substr(0, 4), "VKTT");
    EXPECT_EQ(std::stoi(second.substr(4)), std::stoi(first.substr(4)) + 1);

    EXPECT_EQ(dm.Store().GetParam("Organisation", "Missing", "fallback"), "fallback");
    EXPECT_EQ(dm.Store().GetParamInt("Repositories", "Missing", 7), 7);
    dm.Store().SetParam("Repository1", "Name", "O'Brien's queries");  // inserted
    EXPECT_EQ(dm.Store().GetParam("Repository1", "Name", ""), "O'Brien's queries");
    dm.Store().SetParam("Repository1", "Name", "Main");  // updated, not a second row
    EXPECT_EQ(dm.Store().GetParam("Repository1", "Name", ""), "Main");
    dm.Store().SetParamInt("Repositories", "Count", 3);
    EXPECT_EQ(dm.Store().GetParamInt("Repositories", "Count", 0), 3);
    // An empty value is stored as NULL, so it reads as the default.
    dm.Store().SetParam("Repository1", "Hint", "");
    EXPECT_EQ(dm.Store().GetParam("Repository1", "Hint", "none"), "none");
}

TEST_F(Session, AVisionLoginConnectsOdbcHostDatabasesWithTheDerivedPassword) {
    // A Vision site whose host database is reached through ODBC, logged in to
    // as a derived login: the session decides the host login before the host
    // database connects, and the host database connects with it.
    root_ = fs::temp_directory_path() / ("session-" + std::to_string(::getpid()) + "-vision");
    fs::remove_all(root_);
    TInstallationOptions o;
    o.folder = root_.string();
    o.alias = "VisionDemo";
    o.loginName = "VANTOR_1";
    o.password = "Typed-Pass-1";
    o.demoPatientCount = 5;
    inst_ = CreateInstallation(o);
    {
        TIniFile ini(inst_.settingsFile);
        ini.WriteInteger("HostDB", "Interface", 2);
        ini.WriteInteger("HostDB", "IntDBType", 6);
        ini.WriteString("HostDB", "ConnectionString",
                        "Driver=SQLite3;Database=" + inst_.hostDatabase + ";UID=VANTOR_1;Password=old");
    }
    ::setenv("QVNRUNNER_HOME", inst_.home.c_str(), 1);
    params_ = std::make_unique<TStratumParams>();
    dm_ = std::make_unique<TDataModuleSQL>(*params_, nullptr);
    params_->SetAlias("VisionDemo");
    std::string message;
    int error = 0;
    ASSERT_TRUE(params_->ReadPersistedLogin(message)) << message;
    ASSERT_EQ(params_->Password(), "Typed-Pass-1");
    const bool ok = dm_->Login(params_->SystemName(), params_->LoginName(), params_->Password(), message, error);

    const std::string derived = HmacSha256Hex(dm_->Settings().hostSupplierKey, "VANTOR_1");
    // The host database connected (a refused host login is error 16) ...
    EXPECT_NE(error, 16) << message;
    EXPECT_TRUE(params_->MainHostDatabase().Connected());
    EXPECT_EQ(params_->MainHostDatabase().SelectInt("select count(*) from PATIENTS"), 5);
    // ... with the derived password, which the suite parameters took too.
    EXPECT_EQ(params_->MainHostDatabase().ConnectionString(),
              "Driver=SQLite3;Database=" + inst_.hostDatabase + ";UID=VANTOR_1;Password=" + derived);
    EXPECT_EQ(params_->LoginName(), "VANTOR_1");
    EXPECT_EQ(params_->Password(), derived);
    // The suite user's own password is the typed one, so the last step refuses.
    EXPECT_FALSE(ok);
}

TEST_F(Session, LoginOnAnSQLiteInstallation) {
    Make();
    std::string message;
    int error = 0;
    ASSERT_TRUE(Login(message, error)) << message;
    EXPECT_TRUE(dm_->Connected());
    EXPECT_TRUE(params_->HostInterfaceLoggedIn());
    EXPECT_EQ(params_->OrganisationCode(), "Y99999");
    EXPECT_EQ(params_->OrganisationName(), "Demo Surgery");
    EXPECT_EQ(params_->CurrentUser().userID, 1);
    EXPECT_TRUE(params_->CurrentUser().administrator);
    EXPECT_FALSE(params_->OrganisationGUID().empty());
    CheckSuiteServices(*dm_);

    // The users of the host system, and a name by ID.
    TSQLUserList& users = params_->Users();
    ASSERT_EQ(users.Count(), 1);
    EXPECT_EQ(users.Items(0).userFunction, "GP");
    EXPECT_EQ(params_->UserNameFromID(2), "Dr Dana Demo");
}

TEST_F(Session, PersistedLoginDecryptsAndNewKeysReadEmpty) {
    Make();
    std::string message;
    int error = 0;
    ASSERT_TRUE(Login(message, error)) << message;
    TIniFile ini(inst_.settingsFile);
    TRsaStringCipher rsa;
    rsa.LoadOrCreate(inst_.home + "001.cfg", inst_.home + "002.cfg");
    EXPECT_EQ(rsa.Decrypt(ini.ReadString("Demo", "Param1", "")), "demo");
    EXPECT_EQ(rsa.Decrypt(ini.ReadString("Demo", "Param2", "")), "Sunny-Day-42");
    EXPECT_EQ(rsa.Decrypt(ini.ReadString("Demo", "Param3", "")), "");
    EXPECT_FALSE(ini.ReadString("Demo", "Param3", "").empty());

    // New key files: the stored values no longer decrypt and read as empty.
    dm_.reset();
    params_.reset();
    fs::remove(inst_.home + "001.cfg");
    fs::remove(inst_.home + "002.cfg");
    params_ = std::make_unique<TStratumParams>();
    dm_ = std::make_unique<TDataModuleSQL>(*params_, nullptr);
    params_->SetAlias("Demo");
    ASSERT_TRUE(params_->ReadPersistedLogin(message));
    EXPECT_EQ(params_->LoginName(), "");
    EXPECT_EQ(params_->Password(), "");
}

TEST_F(Session, SettingsFileMissingIsErrorOne) {
    Make();
    std::string message;
    int error = 0;
    EXPECT_FALSE(dm_->Login("Nowhere", "demo", "x", message, error));
    EXPECT_EQ(message, "INI file missing for Nowhere");
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(dm_->Connected());
}

TEST_F(Session, SystemNamesThatAreNoFileNameAreRefused) {
    Make();
    std::string message;
    int error = 0;
    for (const char* alias : {"../home/Demo", "a\\b", ".."}) {
        params_->SetAlias(alias);
        EXPECT_FALSE(params_->ReadPersistedLogin(message)) << alias;
        EXPECT_NE(message.find("cannot be used as a file name"), std::string::npos) << message;
        EXPECT_FALSE(dm_->Login(alias, "demo", "x", message, error)) << alias;
        EXPECT_EQ(error, 1);
        EXPECT_NE(message.find("cannot be used as a file name"), std::string::npos) << message;
    }
}

TEST_F(Session, StoredPasswordGivesAVerdict) {
    Make();
    std::string message;
    int error = 0;
    ASSERT_TRUE(Login(message, error)) << message;
    EXPECT_TRUE(dm_->Store().CheckStoredPassword(1, "Sunny-Day-42"));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(1, "sunny-day-42"));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(1, ""));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(99, "Sunny-Day-42"));  // no row
}

TEST_F(Session, PostgreSQLSuiteDatabase) {
    const auto pg = TPgServer::FromEnvironment();
    if (!pg) GTEST_SKIP() << kPgSkipReason;
    // A scratch database of our own: the quoted stratum schema and its sequence.
    const std::string db = UniqueName("session_suite");
    {
        THostDataBase admin;
        admin.SetDBInterface(2);
        admin.SetIntDBType(7);
        admin.SetConnectionString(pg->OdbcString());
        admin.Login("", "");
        admin.ExecSQL("DROP DATABASE IF EXISTS " + db);
        admin.ExecSQL("CREATE DATABASE " + db);
    }
    Make(pg->OdbcString(db), pg->password);
    std::string message;
    int error = 0;
    ASSERT_TRUE(Login(message, error)) << message;
    CheckSuiteServices(*dm_);

    // The stored password: md5 and pgp_sym_decrypt in the database. Typing the
    // stored digest itself does not log in.
    EXPECT_TRUE(dm_->Store().CheckStoredPassword(1, pg->password));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(1, "wrong"));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(1, Md5Hex(pg->password)));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(1, "x' OR '1'='1"));
    EXPECT_FALSE(dm_->Store().CheckStoredPassword(42, pg->password));

    dm_.reset();
    params_.reset();
    THostDataBase admin;
    admin.SetDBInterface(2);
    admin.SetIntDBType(7);
    admin.SetConnectionString(pg->OdbcString());
    admin.Login("", "");
    admin.ExecSQL("DROP DATABASE IF EXISTS " + db);
}

}  // namespace
}  // namespace stratum

namespace stratum {
namespace {

TEST_F(Session, RepositoryLinksAndRunReportsAreKept) {
    Make();
    // The report event handler appends each completed run to the file the runner settings name.
    const std::string runLog = (root_ / "runs.txt").string();
    TIniFile(inst_.home + "RunnerSettings.ini").WriteString("Reports", "RunLogFile", runLog);
    dm_.reset();
    params_.reset();
    params_ = std::make_unique<TStratumParams>();
    dm_ = std::make_unique<TDataModuleSQL>(*params_, nullptr);
    params_->SetAlias("Demo");
    std::string message;
    int error = 0;
    ASSERT_TRUE(Login(message, error)) << message;

    params_->SaveRepositoryLink("Main", "https://example.invalid/999demo", "hint one");
    params_->SaveRepositoryLink("Second", "file:///srv/repo", "");
    params_->SaveRepositoryLink("main", "https://example.invalid/changed", "hint two");  // same link, any case
    TIniFile file(inst_.paramFolder + "params.ini");
    EXPECT_EQ(file.ReadInteger("Repositories", "Count", 0), 2);
    EXPECT_EQ(file.ReadString("Repository1", "URL", ""), "https://example.invalid/changed");
    EXPECT_EQ(file.ReadString("Repository1", "Hint", ""), "hint two");
    EXPECT_EQ(file.ReadString("Repository2", "Name", ""), "Second");

    dm_->ReportRun("{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}");
    std::ifstream in(runLog);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Y99999\t{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}\t" + inst_.outputFolder);
}

}  // namespace
}  // namespace stratum
