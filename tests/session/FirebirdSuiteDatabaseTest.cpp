// The session's services on a Firebird suite database (interface kind 1, made by
// the admin operation): temporary table names from GET_TTNO, and the PARAMS
// statements, whose VALUE column is a reserved word in Firebird 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SuiteSchema.h"
#include "session/DataModuleSQL.h"
#include "session/StratumParams.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

class FirebirdSuiteDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        UseFirebirdLockFolder();
        ::setenv("QVNRUNNER_HOME", (dir_.Path() + "/").c_str(), 1);
        path_ = dir_.File("suite.fdb");
        CreateFirebirdSuiteDatabase(path_, "SYSDBA");
        params_ = std::make_unique<TStratumParams>();
        dm_ = std::make_unique<TDataModuleSQL>(*params_, nullptr);
    }
    void TearDown() override {
        dm_.reset();
        params_.reset();
        ::unsetenv("QVNRUNNER_HOME");
    }
    // The suite database as the settings section SQLDB would describe it.
    void Connect(int dialect) {
        THostDataBase& suite = dm_->SuiteDatabase();
        suite.Disconnect();
        suite.SetDBInterface(1);
        suite.SetIntDBType(1);
        suite.SetSQLDialect(dialect);
        suite.SetCharSet("UTF8");
        suite.SetDatabase(path_);
        suite.SetLoginName("SYSDBA");
        ASSERT_TRUE(suite.Login("", ""));
    }

    TTempDir dir_;
    std::string path_;
    std::unique_ptr<TStratumParams> params_;
    std::unique_ptr<TDataModuleSQL> dm_;
};

TEST_F(FirebirdSuiteDatabase, TemporaryTableNamesAndParamsWork) {
    Connect(3);
    EXPECT_EQ(dm_->Store().NewTempTableName(), "VKTT1");
    EXPECT_EQ(dm_->Store().NewTempTableName(), "VKTT2");

    EXPECT_EQ(dm_->Store().GetParam("Organisation", "GUID", "fallback"), "fallback");
    dm_->Store().SetParam("Organisation", "GUID", "{O'Brien}");  // inserted
    EXPECT_EQ(dm_->Store().GetParam("Organisation", "GUID", ""), "{O'Brien}");
    dm_->Store().SetParam("Organisation", "GUID", "{G2}");  // updated, not a second row
    EXPECT_EQ(dm_->Store().GetParam("Organisation", "GUID", ""), "{G2}");
    EXPECT_EQ(dm_->Store().SelectInt("select count(*) from PARAMS"), 1);
    dm_->Store().SetParamInt("Repositories", "Count", 3);
    EXPECT_EQ(dm_->Store().GetParamInt("Repositories", "Count", 0), 3);
    EXPECT_EQ(dm_->Store().GetParamInt("Repositories", "Missing", 7), 7);
}

TEST_F(FirebirdSuiteDatabase, ParamsOnADialectOneAttachmentAreRefusedNotMisread) {
    Connect(3);
    dm_->Store().SetParam("Organisation", "GUID", "{G}");
    // On dialect 1 "VALUE" would be the text VALUE itself: refused instead.
    Connect(1);
    for (int i = 0; i < 3; ++i) {
        try {
            if (i == 0) dm_->Store().GetParam("Organisation", "GUID", "");
            if (i == 1) dm_->Store().GetParamInt("Repositories", "Count", 0);
            if (i == 2) dm_->Store().SetParam("Organisation", "GUID", "{X}");
            ADD_FAILURE() << "no error " << i;
        } catch (const EStratumError& e) {
            EXPECT_NE(std::string(e.what()).find("SQL dialect 3"), std::string::npos) << e.what();
        }
    }
    Connect(3);
    EXPECT_EQ(dm_->Store().GetParam("Organisation", "GUID", ""), "{G}");
}

}  // namespace
}  // namespace stratum
