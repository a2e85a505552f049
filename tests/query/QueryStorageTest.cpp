// Where query documents are kept: the query folder and the database store,
// the names that become file names, and the workbook rename.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/QueryXml.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::Fixture;
using test::FixedNow;
using test::TestEnvironment;
using test::TReported;

// The database store as the suite keeps it: file name to text. An empty text
// counts as no document, as an empty VKINPUTFILES row does.
class TMemoryStore : public IQueryFileStore {
public:
    // Each call is counted in reads, even for a name with no entry, so a test can show that a
    // lookup never reached the store. A missing entry and an entry holding empty text both return
    // false and leave text as it was.
    bool Read(const std::string& fileName, std::string& text) override {
        ++reads;
        auto it = files.find(fileName);
        if (it == files.end() || it->second.empty()) return false;
        text = it->second;
        return true;
    }
    // While failStores is set, every call fails with the same two-line message and files is left
    // unchanged. Otherwise the text replaces any earlier entry under the same file name.
    bool Store(const std::string& fileName, const std::string& text, std::string& error) override {
        if (failStores) {
            error = "HostWriteTextBlob Error\r\nconnection lost";
            return false;
        }
        files[fileName] = text;
        return true;
    }
    // Keys are whole file names with their extension, such as "Diabetes Review.aql", which is how
    // the query asks for them.
    std::map<std::string, std::string> files;
    // A test sets this to make every later Store fail without touching files.
    bool failStores = false;
    // Read calls so far. A test compares it before and after an operation to prove the store was
    // never consulted.
    int reads = 0;
};

TEST(FileNames, NamesMustBeSinglePathComponents) {
    struct Case {
        std::string name;
        std::string problem;
    } cases[] = {
        {"Diabetes Review", ""},
        {"Q1..Q2 review", ""},  // dots inside a name are harmless
        {".hidden", ""},
        {"Caf\u00e9", ""},
        {"", "it is empty"},
        {".", "it is \".\""},
        {"..", "it is \"..\""},
        {"a/b", "it contains \"/\""},
        {"../etc/passwd", "it contains \"/\""},
        {"a\\b", "it contains \"\\\""},
        {"tab\tname", "it contains a control character"},
        {"line\r\nbreak", "it contains a control character"},
        {std::string("nul\0x", 5), "it contains a control character"},
        {"del\x7f", "it contains a control character"},
    };
    // The name is streamed after the check so that a failing case shows which input it was.
    for (const auto& c : cases) EXPECT_EQ(FileNameProblem(c.name), c.problem) << c.name;
    try {
        // CheckFileNameComponent throws where FileNameProblem returns a reason. Its message puts
        // the caller's label first, writes the control character as "?", and gives one reason
        // only. Here that reason is the slash, even though the newline would also be refused.
        CheckFileNameComponent("a/b\n", "Query name");
        // This is reached only if no exception was thrown.
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "Query name \"a/b?\" cannot be used as a file name: it contains \"/\"");
    }
}

// The definition goes in QueryFolder, and the workbook and data set go in OutputFolder. A trailing
// slash on the folder gives a single separator, not two. The data set is named after the GUID and
// not the name: the lower-case GUID comes back upper-cased with its braces kept. The zip name is
// the query name plus "_q.zip".
TEST(FileNames, QueryFileNames) {
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.QueryFolder = "/srv/stratum/queries";
    env.OutputFolder = "/srv/stratum/output/";
    TPremQuery q(env);
    q.SetSQLName("Diabetes Review");
    q.SetGUID("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}");
    EXPECT_EQ(q.DefinitionFileName(), "Diabetes Review.aql");
    EXPECT_EQ(q.DefinitionPath(), "/srv/stratum/queries/Diabetes Review.aql");
    EXPECT_EQ(q.WorkbookFileName(), "Diabetes Review.xlsx");
    EXPECT_EQ(q.WorkbookPath(), "/srv/stratum/output/Diabetes Review.xlsx");
    EXPECT_EQ(q.ZipFileName(), "Diabetes Review_q.zip");
    EXPECT_EQ(q.DataSetFileName(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}.aqd");
    EXPECT_EQ(q.DataSetPath(), "/srv/stratum/output/{3F2504E0-4F89-11D3-9A0C-0305E82C3301}.aqd");

    // A name that walks out of the folder makes every name-based path throw, so none of them can
    // resolve outside the configured folders.
    q.SetSQLName("../../etc/cron.d/x");
    EXPECT_THROW(q.DefinitionPath(), EStratumError);
    EXPECT_THROW(q.WorkbookPath(), EStratumError);
    EXPECT_THROW(q.ZipFileName(), EStratumError);
}

// A save followed by two loads. The full load must reproduce the saved text byte for byte, and the
// header-only load fills in just the header fields.
TEST(FolderStore, SaveWritesTheDocumentAndLoadReadsItBack) {
    TTempDir dir;
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.QueryFolder = dir.Path();

    TPremQuery source(env);
    ASSERT_TRUE(source.ReadXml(Fixture("roundtrip.aql"), true));
    ASSERT_TRUE(source.SaveDefinition()) << source.LastError();
    EXPECT_EQ(source.EditDate(), FixedNow());
    // The folder holds only the final file, so anything written along the way has been renamed or
    // removed by the time SaveDefinition returns.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Diabetes Review.aql"});  // no temporary file left
    std::string expected;
    ASSERT_TRUE(source.DefinitionText(expected));
    EXPECT_EQ(ReadBytes(dir.File("Diabetes Review.aql")), expected);
    // The saved text carries the test clock's time, so the edit date is stamped before the text is
    // produced.
    EXPECT_NE(expected.find("EditDate=\"2024-06-01T12:00:00\""), std::string::npos);

    TPremQuery loaded(env);
    loaded.SetSQLName("Diabetes Review");
    // The load finds the file from SQLName alone. Passing true reads the whole definition,
    // including its three statements.
    ASSERT_TRUE(loaded.LoadDefinition(true)) << loaded.LastError();
    std::string again;
    ASSERT_TRUE(loaded.DefinitionText(again));
    EXPECT_EQ(again, expected);
    EXPECT_EQ(loaded.Statements().Count(), 3);

    TPremQuery header(env);
    header.SetSQLName("Diabetes Review");
    // Passing false reads only the header: HeaderLoaded is true and DefinitionLoaded is false, yet
    // header attributes such as Author are already filled in.
    ASSERT_TRUE(header.LoadDefinition(false));
    EXPECT_TRUE(header.HeaderLoaded());
    EXPECT_FALSE(header.DefinitionLoaded());
    EXPECT_EQ(header.Author(), "Dr A. Smith & Partners");
    EXPECT_TRUE(reported.errors.empty());
}

// The existing file is given mode 0640 first. After the save its content is the new document and
// its permission bits are still 0640, and no second file remains beside it.
TEST(FolderStore, SavingReplacesTheFileAndKeepsItsPermissions) {
    TTempDir dir;
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.QueryFolder = dir.Path();
    TPremQuery q(env);
    q.SetSQLName("Perms");
    WriteBytes(dir.File("Perms.aql"), "old content");
    ASSERT_EQ(::chmod(dir.File("Perms.aql").c_str(), 0640), 0);
    ASSERT_TRUE(q.SaveDefinition()) << q.LastError();
    struct stat st{};
    ASSERT_EQ(::stat(dir.File("Perms.aql").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits from st_mode and leaves only the permission bits
    // to compare.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(ReadBytes(dir.File("Perms.aql")).find("SQLName=\"Perms\""), std::string::npos);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Perms.aql"});
}

// A query without a GUID receives one during its first save, in valid GUID text. Later saves keep
// that same GUID.
TEST(FolderStore, ANewQueryGetsAGUIDOnItsFirstSave) {
    TTempDir dir;
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.QueryFolder = dir.Path();
    TPremQuery q(env);
    q.SetSQLName("New query");
    ASSERT_FALSE(q.HasGUID());
    ASSERT_TRUE(q.SaveDefinition());
    const std::string first = q.GUID();
    EXPECT_TRUE(q.HasGUID());
    EXPECT_TRUE(IsGUIDText(first));
    // A GUID the query already has is kept on later saves.
    ASSERT_TRUE(q.SaveDefinition());
    EXPECT_EQ(q.GUID(), first);
}

// The WriteStoreRow callback runs inside SaveDefinition and already sees the fresh GUID. When the
// callback returns false, the save fails before any document is written, so "Rowless.aql" never
// appears.
TEST(FolderStore, TheStoreRowIsWrittenBeforeTheDocument) {
    TTempDir dir;
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.QueryFolder = dir.Path();
    std::vector<std::string> rows;
    bool rowResult = true;
    env.WriteStoreRow = [&](TPremQuery& q) {
        rows.push_back(q.SQLName() + " " + q.GUID());
        return rowResult;
    };
    TPremQuery q(env);
    q.SetSQLName("Rowed");
    ASSERT_TRUE(q.SaveDefinition());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Rowed " + q.GUID());  // the row carries the fresh GUID
    rowResult = false;
    q.SetSQLName("Rowless");
    EXPECT_FALSE(q.SaveDefinition());
    // Only the first document exists, which shows that the row callback is consulted before the
    // file is written.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Rowed.aql"});
}

// Each case fails exactly once. The test checks the start of the reported message, its number, and
// that LastError equals the reported text. A missing folder shows up as a failure to create a
// temporary file in it. A bad name is refused with number 9 on both load and save.
TEST(FolderStore, FailuresAreReported) {
    TTempDir dir;
    struct Case {
        std::string folder;
        std::string name;
        bool load;
        std::string message;  // the start of the reported message
        int number;
    } cases[] = {
        {dir.Path(), "Nope", true, "Query XML error\r\nReport definition missing for \r\nNope", 66},
        {dir.Path() + "/missing-folder", "Q", false, "Unable to create a temporary file in " + dir.Path(), 9},
        {dir.Path(), "../escape", false, "Query name \"../escape\" cannot be used as a file name: it contains \"/\"", 9},
        {dir.Path(), "../escape", true, "Query name \"../escape\" cannot be used as a file name: it contains \"/\"", 9},
        {dir.Path(), "", false, "Query name \"\" cannot be used as a file name: it is empty", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TReported reported;
        TQueryEnvironment env = TestEnvironment(reported);
        env.QueryFolder = c.folder;
        TPremQuery q(env);
        q.SetSQLName(c.name);
        // The edit date is moved back one day so that a save which went on to stamp the time would
        // visibly change it.
        const TDateTime editBefore = q.EditDate() - 1;
        q.SetEditDate(editBefore);
        EXPECT_FALSE(c.load ? q.LoadDefinition(true) : q.SaveDefinition());
        ASSERT_EQ(reported.errors.size(), 1u);
        EXPECT_EQ(reported.errors[0].first.substr(0, c.message.size()), c.message) << reported.errors[0].first;
        EXPECT_EQ(reported.errors[0].second, c.number);
        EXPECT_EQ(q.LastError(), reported.errors[0].first);
        // Name-check refusals must leave the edit date alone. The "Q" case is left out because it
        // fails later, at the temporary file, so its edit date is not checked here.
        if (!c.load && c.number == 9 && c.name != "Q") {
            EXPECT_EQ(q.EditDate(), editBefore);  // refused untouched
        }
    }
    // Nothing was written anywhere near the folder.
    EXPECT_TRUE(dir.Names().empty());
    // If "../escape" had been honoured, a file would appear in the parent of the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()).parent_path() / "escape.aql"));
}

// LoadDefinitionFromFile takes an explicit path and does not use SQLName. A missing file returns
// false without a report. A parser error is reported as the parser wrote it. On success, SQLName
// is taken from the document.
TEST(FolderStore, LoadDefinitionFromFile) {
    TTempDir dir;
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    // A missing file: false, nothing reported.
    EXPECT_FALSE(q.LoadDefinitionFromFile(dir.File("absent.aql"), true));
    EXPECT_TRUE(reported.errors.empty());
    // A parser error is reported as it stands, with number 9.
    WriteBytes(dir.File("broken.aql"), "<Query SQLName=\"x\">");
    EXPECT_FALSE(q.LoadDefinitionFromFile(dir.File("broken.aql"), true));
    ASSERT_EQ(reported.errors.size(), 1u);
    // Calling rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(reported.errors[0].first.rfind("Error on line: 1 position: ", 0), 0u) << reported.errors[0].first;
    EXPECT_EQ(reported.errors[0].second, 9);
    WriteBytes(dir.File("good.aql"), Fixture("roundtrip.aql"));
    EXPECT_TRUE(q.LoadDefinitionFromFile(dir.File("good.aql"), true));
    EXPECT_EQ(q.SQLName(), "Diabetes Review");
}

// Store mode needs both StoreFilesInDB and a DatabaseStore. The document then lives in the store
// under "<name>.aql", and the query folder is not used.
TEST(DatabaseStore, SaveAndLoadThroughTheStore) {
    TMemoryStore store;
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.StoreFilesInDB = true;
    env.DatabaseStore = &store;
    env.QueryFolder = "/nonexistent";  // never touched in store mode

    TPremQuery source(env);
    ASSERT_TRUE(source.ReadXml(Fixture("roundtrip.aql"), true));
    ASSERT_TRUE(source.SaveDefinition()) << source.LastError();
    ASSERT_EQ(store.files.count("Diabetes Review.aql"), 1u);
    std::string expected;
    source.DefinitionText(expected);
    EXPECT_EQ(store.files["Diabetes Review.aql"], expected);

    TPremQuery loaded(env);
    loaded.SetSQLName("Diabetes Review");
    ASSERT_TRUE(loaded.LoadDefinition(true)) << loaded.LastError();
    EXPECT_EQ(loaded.Statements().Count(), 3);
    EXPECT_EQ(loaded.Outputs().Count(), 3);

    // An empty row is no document.
    store.files["Empty.aql"] = "";
    TPremQuery empty(env);
    empty.SetSQLName("Empty");
    // A row holding empty text is treated like a missing document: the same message and number 66
    // as a missing file in folder mode.
    EXPECT_FALSE(empty.LoadDefinition(true));
    ASSERT_EQ(reported.errors.size(), 1u);
    EXPECT_EQ(reported.errors[0].first, "Query XML error\r\nReport definition missing for \r\nEmpty");
    EXPECT_EQ(reported.errors[0].second, 66);

    // A failed store is reported with the store's text and number 47.
    store.failStores = true;
    // The store's own error text is passed through unchanged as the report, with number 47.
    EXPECT_FALSE(loaded.SaveDefinition());
    ASSERT_EQ(reported.errors.size(), 2u);
    EXPECT_EQ(reported.errors[1].first, "HostWriteTextBlob Error\r\nconnection lost");
    EXPECT_EQ(reported.errors[1].second, 47);

    // A name that is no file name never reaches the store.
    const int reads = store.reads;
    TPremQuery bad(env);
    bad.SetSQLName("a\\b");
    EXPECT_FALSE(bad.LoadDefinition(true));
    EXPECT_EQ(store.reads, reads);
}

// With store mode on and no DatabaseStore, both save and load fail, and each reports once, the
// save with the message checked here.
TEST(DatabaseStore, StoreModeWithoutAStoreFails) {
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.StoreFilesInDB = true;
    TPremQuery q(env);
    q.SetSQLName("Q");
    EXPECT_FALSE(q.SaveDefinition());
    EXPECT_FALSE(q.LoadDefinition(true));
    ASSERT_EQ(reported.errors.size(), 2u);
    EXPECT_EQ(reported.errors[0].first, "The suite database file store is not available");
}

// Each test starts with a query named "Old" and its workbook "Old.xlsx" already in OutputFolder.
// The rename tests then change the name and check which workbook file exists afterwards.
class WorkbookRename : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = TestEnvironment(reported_);
        env_.OutputFolder = dir_.Path();
        query_ = std::make_unique<TPremQuery>(env_);
        query_->SetSQLName("Old");  // from an empty name: nothing to rename
        WriteBytes(dir_.File("Old.xlsx"), "old workbook");
    }
    TTempDir dir_;
    TReported reported_;
    TQueryEnvironment env_;
    std::unique_ptr<TPremQuery> query_;
};

// A plain name change moves the workbook to the new name, keeps its bytes, and reports nothing.
TEST_F(WorkbookRename, ANewNameMovesTheWorkbook) {
    query_->SetSQLName("New");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"New.xlsx"});
    EXPECT_EQ(ReadBytes(dir_.File("New.xlsx")), "old workbook");
    EXPECT_TRUE(reported_.errors.empty());
}

// When the target workbook already exists, the name still changes but neither file is touched. One
// report is made, and it mentions "already exists".
TEST_F(WorkbookRename, AnExistingFileIsNeverReplaced) {
    WriteBytes(dir_.File("New.xlsx"), "another query's workbook");
    query_->SetSQLName("New");
    EXPECT_EQ(query_->SQLName(), "New");
    EXPECT_EQ(ReadBytes(dir_.File("New.xlsx")), "another query's workbook");
    EXPECT_EQ(ReadBytes(dir_.File("Old.xlsx")), "old workbook");
    ASSERT_EQ(reported_.errors.size(), 1u);
    EXPECT_NE(reported_.errors[0].first.find("already exists"), std::string::npos) << reported_.errors[0].first;
}

// Names are compared without regard to case, so "OLD" counts as the same name and the file keeps
// its old spelling.
TEST_F(WorkbookRename, NoRenameForACaseChangeALoadOrAnImport) {
    query_->SetSQLName("OLD");  // the same name without regard to case
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Old.xlsx"});

    // A definition being read sets its name without touching files.
    query_->SetSQLName("Old");
    std::string text = Fixture("roundtrip.aql");
    // ReadXml sets the name from the document without renaming anything in the output folder.
    ASSERT_TRUE(query_->ReadXml(text, true));
    EXPECT_EQ(query_->SQLName(), "Diabetes Review");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Old.xlsx"});

    // While the importing flag is set, name changes leave the files alone. It is cleared again so
    // that later steps behave normally.
    query_->SetImporting(true);
    query_->SetSQLName("Old");
    query_->SetSQLName("Imported");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Old.xlsx"});
    query_->SetImporting(false);

    // A new name that is no file name moves nothing.
    query_->SetSQLName("Old");
    // A new name that cannot be a file name is skipped silently: no file moves and nothing is
    // reported.
    query_->SetSQLName("../Old");
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Old.xlsx"});
    EXPECT_TRUE(reported_.errors.empty());
}

}  // namespace
}  // namespace stratum
