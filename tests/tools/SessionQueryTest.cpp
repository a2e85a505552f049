// Stored queries through a logged-in session on installations made by the
// admin tool's code: SQLite and PostgreSQL suite databases, documents and
// output files in folders or in the suite database. The runner's members that
// read the store are called as the bus calls them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dataaccess/HostDataBase.h"
#include "functions/IniFile.h"
#include "functions/StratumError.h"
#include "query/PremQueryList.h"
#include "query/SQLLock.h"
#include "query/SQLHelp.h"
#include "query/SessionQuery.h"
#include "runner/libQVNRunner.h"
#include "session/DataModuleSQL.h"
#include "session/StratumParams.h"
#include "tests/support/TestServers.h"
#include "tools/Installation.h"
#include "tests/query/QueryTestSupport.h"

namespace stratum {
namespace {

namespace fs = std::filesystem;
using test::Fixture;

constexpr const char* kSampleGUID = "{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}";
constexpr const char* kAuditGUID = "{7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071}";

struct TSetup {
    bool postgres;
    bool storeFilesInDB;
};

std::string SetupName(const ::testing::TestParamInfo<TSetup>& info) {
    return std::string(info.param.postgres ? "PostgreSQL" : "SQLite") + (info.param.storeFilesInDB ? "Store" : "Files");
}

class SessionStore : public ::testing::TestWithParam<TSetup> {
protected:
    void SetUp() override {
        // The folder name carries the process ID but not the test's name, so every parameterised
        // test in one run reuses the same path; clearing it first removes whatever the previous
        // test left behind.
        root_ = fs::temp_directory_path() / ("session-query-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        TInstallationOptions o;
        o.folder = root_.string();
        o.demoPatientCount = 5;
        o.storeFilesInDB = GetParam().storeFilesInDB;
        o.password = "Sunny-Day-42";
        // With no PostgreSQL server, GTEST_SKIP leaves SetUp early with pg_ and dbName_ empty.
        // TearDown still runs, and its dbName_ check keeps it from calling AdminExec without a
        // server.
        if (GetParam().postgres) {
            pg_ = TPgServer::FromEnvironment();
            if (!pg_) GTEST_SKIP() << kPgSkipReason;
            dbName_ = UniqueName("session_query");
            // The leftover database of the same name is dropped first. WITH (FORCE) lets the drop
            // succeed even while other connections to it remain open.
            AdminExec("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
            AdminExec("CREATE DATABASE " + dbName_);
            // The ODBC suite database is opened with the session password.
            o.postgresConnection = pg_->OdbcString(dbName_);
            o.password = pg_->password;
        }
        inst_ = CreateInstallation(o);
        ::setenv("QVNRUNNER_HOME", inst_.home.c_str(), 1);
        // Creation order matters: the data module holds *params_ and the query set holds *dm_.
        // TearDown releases them in reverse. No login happens here, and
        // WithoutALoginTheMembersSaySo depends on that.
        params_ = std::make_unique<TStratumParams>();
        dm_ = std::make_unique<TDataModuleSQL>(*params_, nullptr);
        params_->SetAlias("Demo");
        queries_ = std::make_unique<TSessionQueries>(*dm_);
    }
    void TearDown() override {
        queries_.reset();
        dm_.reset();
        params_.reset();
        ::unsetenv("QVNRUNNER_HOME");
        fs::remove_all(root_);
        if (!dbName_.empty()) AdminExec("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
    }
    // Each call opens a fresh connection with the server's connection string alone and an empty
    // login. It needs pg_, so it is only reached in PostgreSQL setups.
    void AdminExec(const std::string& sql) {
        THostDataBase admin;
        admin.SetDBInterface(2);
        admin.SetIntDBType(7);
        admin.SetConnectionString(pg_->OdbcString());
        admin.Login("", "");
        admin.ExecSQL(sql);
    }
    void Login() {
        std::string message;
        int error = 0;
        ASSERT_TRUE(params_->ReadPersistedLogin(message)) << message;
        ASSERT_TRUE(dm_->Login(params_->SystemName(), params_->LoginName(), params_->Password(), message, error))
            << message;
    }
    // True when the installation keeps query documents and output files in the suite database
    // rather than in folders.
    bool Store() const { return GetParam().storeFilesInDB; }
    // The audit query of the fixture saved through the session, with a run date.
    std::unique_ptr<TPremQuery> SaveAudit() {
        auto q = queries_->NewQuery();
        // EXPECT rather than ASSERT, so the query is still returned when reading or saving fails.
        // The run date is set before SaveDefinition so the saved row carries it for later reads.
        EXPECT_TRUE(q->ReadXml(Fixture("spreadsheet.aql"), true)) << q->LastError();
        q->SetRunDate(RunDate());
        EXPECT_TRUE(q->SaveDefinition()) << q->LastError();
        return q;
    }
    // A fixed day plus a time of day, added together as one TDateTime value.
    static TDateTime RunDate() { return EncodeDate(2024, 5, 6) + EncodeTime(9, 30, 0, 0); }

    fs::path root_;
    std::optional<TPgServer> pg_;
    std::string dbName_;
    TInstallation inst_;
    std::unique_ptr<TStratumParams> params_;
    std::unique_ptr<TDataModuleSQL> dm_;
    std::unique_ptr<TSessionQueries> queries_;
};

// Four runs of each test, named by SetupName, for example SQLiteFiles or PostgreSQLStore.
INSTANTIATE_TEST_SUITE_P(Installations, SessionStore,
                         ::testing::Values(TSetup{false, false}, TSetup{false, true}, TSetup{true, false},
                                           TSetup{true, true}),
                         SetupName);

TEST_P(SessionStore, SaveListFindLockAndUnlock) {
    Login();
    auto saved = SaveAudit();
    ASSERT_GT(saved->SQLID(), 0);
    std::string document;
    // In store mode the document must come from the suite database, and no copy may appear in the
    // query folder.
    if (Store()) {
        dm_->Store().ReadInputFile("Spreadsheet audit.aql", document);
        EXPECT_FALSE(fs::exists(inst_.queryFolder + "Spreadsheet audit.aql"));
    } else {
        document = ReadBytes(inst_.queryFolder + "Spreadsheet audit.aql");
    }
    std::string expected;
    ASSERT_TRUE(saved->DefinitionText(expected));
    EXPECT_EQ(document, expected);

    // The session's list: the demo's two sample queries and the saved one.
    TPremQueryList& list = queries_->QueryList();
    // Three entries: the demo's two sample queries plus the one just saved.
    ASSERT_EQ(list.Count(), 3);
    // The GUID is given in lower case while the fixture's is upper case, so the lookup must ignore
    // case.
    TPremQuery* entry = list.FindByGUID("{7e57ab1e-0c0d-4e0f-8a1b-2c3d4e5f6071}");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->SQLName(), "Spreadsheet audit");
    EXPECT_EQ(entry->SQLID(), saved->SQLID());
    EXPECT_EQ(entry->RunDate(), RunDate());
    ASSERT_NE(list.FindByGUID(kSampleGUID), nullptr);
    EXPECT_EQ(list.FindByGUID(kSampleGUID)->SQLName(), "Demo patient summary");

    // A fresh query reads its row and its whole document.
    auto fresh = queries_->NewQuery();
    // Only the SQLID is set. Reading the row and then loading the definition fills in the rest,
    // including the statements and outputs.
    fresh->SetSQLID(entry->SQLID());
    ASSERT_TRUE(fresh->StoreRow().Read());
    ASSERT_TRUE(fresh->LoadDefinition(true)) << fresh->LastError();
    EXPECT_EQ(fresh->Statements().Count(), 1);
    EXPECT_TRUE(fresh->OutputFiles().HasSpreadsheetOutput());

    // Locks: a second lock names the holder, the time and the date.
    fresh->SQLLock().Lock(fresh->SQLID());
    // The lock time is kept so the expected refusal message can be built from it.
    const TDateTime at = fresh->SQLLock().LockDate();
    auto other = queries_->NewQuery();
    try {
        // Both queries belong to the same session, so the holder named in the error is the current
        // user.
        other->SQLLock().Lock(fresh->SQLID());
        FAIL() << "locked twice";
    } catch (const EStratumError& e) {
        EXPECT_EQ(std::string(e.what()), "Query locked by User :" + params_->UserNameFromID(params_->CurrentUser().userID) +
                                             "\r\n Since :" + FormatDateTime("hh:nn", at) + "\r\n on :" +
                                             FormatDateTime("dd/mm/yyyy", at));
    }
    fresh->SQLLock().Unlock();
    EXPECT_FALSE(fresh->SQLLock().Locked());
    // After Unlock the same ID can be taken by another query.
    other->SQLLock().Lock(fresh->SQLID());
    EXPECT_TRUE(other->SQLLock().Taken());
    other->SQLLock().Unlock();
}

TEST_P(SessionStore, TheSessionsHelpListHoldsTheStoredEntries) {
    Login();
    // The help list starts empty, so the first read after the save already sees the new entry.
    EXPECT_EQ(queries_->HelpList().Count(), 0);
    TSQLHelp help(queries_->Environment(), params_->SQLHelpPath());
    help.SetHelpName("Sexes");
    help.SetGUID("{5E7E5E7E-0000-4000-8000-000000000001}");
    help.SetParamType(TQueryParamType::Text);
    help.SetSQLHelpType(TSQLHelpType::Fixed);
    ASSERT_TRUE(help.SaveDefinition()) << help.LastError();
    // The list is read again while it is empty, so the new entry is there.
    TSQLHelpList& list = queries_->HelpList();
    ASSERT_EQ(list.Count(), 1);
    // As with queries, help entries are found by GUID regardless of case.
    const TSQLHelp* found = list.FindByGUID("{5e7e5e7e-0000-4000-8000-000000000001}");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->HelpName(), "Sexes");
    // Its document is where the session keeps documents.
    std::string document;
    if (Store()) {
        dm_->Store().ReadInputFile("Sexes.aqh", document);
    } else {
        document = ReadBytes(inst_.helpFolder + "Sexes.aqh");
    }
    EXPECT_NE(document.find("HelpName=\"Sexes\""), std::string::npos) << document;
}

TEST_P(SessionStore, TheRunnersMembersReadTheStore) {
    Login();
    auto saved = SaveAudit();
    TlibQVNRunner runner(*dm_, *params_, "key");

    // The run date of the list: the stored one, and "no date" for a query never run.
    EXPECT_EQ(runner.GetRunDate("{7e57ab1e-0c0d-4e0f-8a1b-2c3d4e5f6071}"), RunDate());
    // A sample query that was never run reports NullDate rather than throwing.
    EXPECT_EQ(runner.GetRunDate(kSampleGUID), NullDate);
    // Three GUIDs: a well-formed but unknown one gives "not found", one without braces and an
    // empty one are invalid. GetRunDate and GetDataset must give the same message for each.
    struct Case {
        std::string guid;
        std::string message;
    } errors[] = {
        {"{00000000-1111-2222-3333-444444444444}", "Query not found for GUID:{00000000-1111-2222-3333-444444444444}"},
        {"7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071", "'7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071' is not a valid GUID value"},
        {"", "'' is not a valid GUID value"},
    };
    for (const auto& c : errors) {
        for (int member = 0; member < 2; ++member) {
            try {
                if (member == 0) runner.GetRunDate(c.guid);
                else runner.GetDataset(c.guid);
                FAIL() << c.guid;
            } catch (const EStratumError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // An unknown GUID gives no outputs and no error; a malformed one is an error.
    EXPECT_TRUE(runner.GetNonExcelOutputsForQuery("{00000000-1111-2222-3333-444444444444}").empty());
    EXPECT_THROW(runner.GetNonExcelOutputsForQuery("nonsense"), EStratumError);
    EXPECT_TRUE(runner.GetNonExcelOutputsForQuery(kSampleGUID).empty());

    // Outputs are named after the query in the output folder; the data set file is named after the
    // query's GUID with .aqd.
    const std::string workbook = inst_.outputFolder + "Spreadsheet audit.xlsx";
    const std::string extract = inst_.outputFolder + "Spreadsheet audit_Extract.csv";
    const std::string dataSet = inst_.outputFolder + std::string(kAuditGUID) + ".aqd";
    if (!Store()) {
        // The test creates none of these files, so in folder mode the paths are returned whether
        // or not the files exist.
        EXPECT_EQ(runner.GetNonExcelOutputsForQuery(kAuditGUID), (std::vector<std::string>{workbook, extract}));
        EXPECT_EQ(runner.GetDataset(kAuditGUID), dataSet);
        return;
    }
    // Store mode: what the database holds is fetched; what it does not hold
    // (data exports are never stored) gives an empty path.
    EXPECT_EQ(runner.GetNonExcelOutputsForQuery(kAuditGUID), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(runner.GetDataset(kAuditGUID), "");
    // One source file is stored under two output names: the workbook and the data set.
    const std::string source = inst_.home + "source.bin";
    WriteBytes(source, "from the database");
    ASSERT_TRUE(dm_->Store().StoreOutputFile("Spreadsheet audit.xlsx", source));
    ASSERT_TRUE(dm_->Store().StoreOutputFile(std::string(kAuditGUID) + ".aqd", source));
    // An older local copy of the data set file is replaced by the newer stored one.
    WriteBytes(dataSet, "older local copy");
    // The local copy's modification time is set far back so the stored copy counts as newer.
    struct utimbuf old{};
    old.actime = old.modtime = 946684800;  // 2000-01-01
    ASSERT_EQ(::utime(dataSet.c_str(), &old), 0);
    EXPECT_EQ(runner.GetDataset(kAuditGUID), dataSet);
    // GetDataset overwrote the older local file with the stored contents and returned its path.
    EXPECT_EQ(ReadBytes(dataSet), "from the database");
    // The workbook is fetched from the store; the extract was never stored, so its path stays
    // empty.
    EXPECT_EQ(runner.GetNonExcelOutputsForQuery(kAuditGUID), (std::vector<std::string>{workbook, ""}));
    EXPECT_EQ(ReadBytes(workbook), "from the database");
}

TEST_P(SessionStore, WithoutALoginTheMembersSaySo) {
    TlibQVNRunner runner(*dm_, *params_, "key");
    for (int member = 0; member < 2; ++member) {
        try {
            if (member == 0) runner.GetRunDate(kSampleGUID);
            else runner.GetDataset(kSampleGUID);
            FAIL();
        } catch (const EStratumError& e) {
            EXPECT_STREQ(e.what(), "You have not logged into Stratum");
        }
    }
    // Without a login even a malformed GUID gives an empty list, whereas after login it throws.
    EXPECT_TRUE(runner.GetNonExcelOutputsForQuery("not even a GUID").empty());
}

TEST_P(SessionStore, AddingAQueryToAnInstallation) {
    // The sample is there once, however often the installation is made.
    TInstallationOptions again;
    again.folder = root_.string();
    again.storeFilesInDB = Store();
    if (pg_) {
        again.postgresConnection = pg_->OdbcString(dbName_);
        again.password = pg_->password;
    }
    // Making the installation again over the same folder must not add the sample queries a second
    // time. The final count of three checks this.
    CreateInstallation(again);
    const std::string text = Fixture("spreadsheet.aql");
    // Works on the installation's settings file alone, with no logged-in session.
    const TAddedQuery added = AddQueryToInstallation(inst_.settingsFile, text);
    EXPECT_FALSE(added.replaced);
    EXPECT_EQ(added.guid, kAuditGUID);
    // The same GUID again: written over in place, or kept.
    const TAddedQuery replaced = AddQueryToInstallation(inst_.settingsFile, text);
    EXPECT_TRUE(replaced.replaced);
    // Replacing keeps the query's SQLID. Passing false as the third argument leaves the existing
    // query and reports it as skipped.
    EXPECT_EQ(replaced.sqlID, added.sqlID);
    EXPECT_TRUE(AddQueryToInstallation(inst_.settingsFile, text, false).skipped);

    // Refused before anything is written: another query of the same name, a
    // name that is no file name, an incomplete document.
    std::string sameName = text;
    // 38 is the length of a braced GUID: 36 characters plus two braces.
    sameName.replace(sameName.find(kAuditGUID), 38, "{11111111-2222-3333-4444-555555555555}");
    // Each variant is built from the previous one, so each carries the new GUID and one fault of
    // its own. badName swaps the 17-character query name, and incomplete swaps the 9-character
    // "../escape".
    std::string badName = sameName;
    badName.replace(badName.find("Spreadsheet audit"), 17, "../escape");
    std::string incomplete = badName;
    incomplete.replace(incomplete.find("../escape"), 9, "Incomplete");
    const size_t from = incomplete.find(" RunPeriod=\"");
    // Erases from the space before RunPeriod through its closing quote. The search starts at from
    // + 12, just past the 12 characters of ` RunPeriod="`, and the + 1 includes the closing quote.
    incomplete.erase(from, incomplete.find('"', from + 12) + 1 - from);
    struct Case {
        std::string text;
        std::string message;
    } refused[] = {
        {sameName, "Another query is already called \"Spreadsheet audit\""},
        {badName, "Query name \"../escape\" cannot be used as a file name: it contains \"/\""},
        {incomplete, "The query document cannot be added: RunPeriod missing"},
    };
    for (const auto& c : refused) {
        try {
            AddQueryToInstallation(inst_.settingsFile, c.text);
            FAIL() << c.message;
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }

    Login();
    TPremQueryList& list = queries_->QueryList();
    // Still three: the added query was counted once despite being replaced and skipped, and none
    // of the refused documents was written.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_FALSE(fs::exists(root_ / "escape.aql"));
    auto q = queries_->NewQuery();
    q->SetSQLID(list.FindByGUID(kAuditGUID)->SQLID());
    ASSERT_TRUE(q->StoreRow().Read());
    ASSERT_TRUE(q->LoadDefinition(true)) << q->LastError();
    // The fixture defines two outputs, the workbook and the extract seen in folder mode.
    EXPECT_EQ(q->Outputs().Count(), 2);
}

}  // namespace
}  // namespace stratum
