// Query categories on real suite databases made from the schema: SQLite
// always, PostgreSQL when the test server is there. Saving, the tree reads,
// the lookups of the list, and the catalogue document of a category.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/HostEngine.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/DateTime.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/QueryStore.h"
#include "repository/PremQueryCat.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

// The two kinds of suite database that each parameterized test runs against.
enum class TSuiteKind { SQLite, PostgreSQL };

// Gives each instantiation a readable suffix in place of the parameter index.
std::string KindName(const ::testing::TestParamInfo<TSuiteKind>& info) {
    return info.param == TSuiteKind::SQLite ? "SQLite" : "PostgreSQL";
}

using TReports = std::vector<std::pair<std::string, int>>;

// Fixture that builds a fresh suite database for each test, along with the services a category
// needs. Every error report is captured in reports_ as a message and a number.
class Categories : public ::testing::TestWithParam<TSuiteKind> {
protected:
    void SetUp() override {
        if (GetParam() == TSuiteKind::PostgreSQL) {
            pg_ = TPgServer::FromEnvironment();
            // With no PostgreSQL test server set up, the test is skipped and admin_ stays null, so
            // TearDown has nothing to drop.
            if (!pg_) GTEST_SKIP() << kPgSkipReason;
            // A unique name keeps this database apart from other runs. Any leftover of the same
            // name is dropped WITH (FORCE), which ends its open connections first.
            dbName_ = UniqueName("query_categories");
            admin_ = OpenOdbcConnection(pg_->OdbcString());
            admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
            admin_->ExecuteDirect("CREATE DATABASE " + dbName_);
            db_ = std::make_unique<THostDataBase>(&session_);
            db_->SetDBInterface(2);
            db_->SetIntDBType(7);
            db_->SetDateFormat(4);
            db_->SetConnectionString(pg_->OdbcString(dbName_));
        } else {
            const std::string path = dir_.File("suite.db");
            // The SQLite file is created here, before the host database opens it by its path.
            OpenSqliteConnection(path, {.create = true});
            db_ = std::make_unique<THostDataBase>(&session_);
            db_->SetDBInterface(0);
            db_->SetIntDBType(0);
            db_->SetDatabase(path);
        }
        // Login comes before CreateSuiteDatabase, which works on the host database's open
        // connection.
        db_->Login("", "");
        CreateSuiteDatabase(*db_);
        std::filesystem::create_directories(dir_.File("queries"));
        suite_ = std::make_unique<TDatabaseQuerySuite>(*db_, 1);

        // The query environment and the category services report into the same reports_, so a test
        // sees errors from either one.
        auto show = [this](const std::string& m, int n) { reports_.emplace_back(m, n); };
        TQueryEnvironment env;
        env.ProgramVersion = "2.0.0.0";
        env.MainDatabaseName = "999VKSTRATUM";
        env.MainDatabaseVersion = "3.0";
        env.QueryFolder = dir_.File("queries");
        env.OutputFolder = dir_.File("queries");
        // A fixed clock makes EditDate predictable: the 0.5 day fraction is noon, which is the
        // T12:00:00 the catalogue test expects.
        env.Clock = [] { return EncodeDate(2024, 6, 1) + 0.5; };
        env.ShowError = show;
        env.Suite = suite_.get();
        // Queries write their store row through this hook.
        env.WriteStoreRow = [](TPremQuery& q) { return q.StoreRow().Write(); };
        services_.Suite = suite_.get();
        services_.Queries = env;
        services_.ShowError = show;
        services_.Log = &log_;
    }
    // Releases the suite before the host database it was built on, then drops the PostgreSQL test
    // database. admin_ is set only on PostgreSQL.
    void TearDown() override {
        suite_.reset();
        db_.reset();
        if (admin_) admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
    }

    bool IsPg() const { return GetParam() == TSuiteKind::PostgreSQL; }
    // Table and column names for the current engine, as SuiteTable and SuiteColumn give them.
    std::string T(const char* name) const { return SuiteTable(IsPg(), name); }
    std::string C(const char* name) const { return SuiteColumn(IsPg(), name); }
    void Exec(const std::string& sql) { db_->Connection()->ExecuteDirect(sql); }
    // Reads one value straight from the database, used to check what Save wrote.
    TDbValue Value(const std::string& sql) { return FirstValue(*db_->Connection(), sql); }

    // A category written by Save; its key.
    int Saved(const std::string& name, int parent = 0, int image = 0) {
        TPremQueryCat c(services_);
        c.SetCategoryName(name);
        c.SetParentCategoryID(parent);
        c.SetImageIndex(image);
        c.Save();
        // A key of 0 or less means Save failed, and the message names the category so the failing
        // one is clear.
        EXPECT_GT(c.CategoryID(), 0) << name;
        return c.CategoryID();
    }
    // A query saved as the editor saves one: its row and its document.
    void SavedQuery(const std::string& name, const char* guid, int category, TDateTime runDate) {
        // Built on the query environment, so the fixed clock and versions end up in the saved
        // document.
        TPremQuery q(services_.Queries);
        q.SetSQLName(name);
        q.SetGUID(guid);
        q.SetAuthor("Dr Ada Lovelace");
        q.SetDescription({"Patients seen in " + name});
        q.SetCategoryID(category);
        q.SetRunDate(runDate);
        // An ASSERT in a void helper leaves only the helper, and the calling test goes on.
        ASSERT_TRUE(q.SaveDefinition()) << q.LastError();
    }
    // Names of one level of a list in list order, without their sub-categories.
    static std::vector<std::string> Names(const TPremQueryCatList& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i)->CategoryName());
        return names;
    }

    // Declared first, so it is destroyed last, after every member that may use files inside it.
    TTempDir dir_;
    TStandaloneHostSession session_;
    std::optional<TPgServer> pg_;
    std::string dbName_;
    std::unique_ptr<IDbConnection> admin_;
    std::unique_ptr<THostDataBase> db_;
    std::unique_ptr<TDatabaseQuerySuite> suite_;
    TVantorLog log_;
    TReports reports_;
    // Filled in SetUp. Tests change MayView or Suite on it to vary permissions and whether a suite
    // is there.
    TCategoryServices services_;
};

// Each Categories test runs once for each engine.
INSTANTIATE_TEST_SUITE_P(Suites, Categories, ::testing::Values(TSuiteKind::SQLite, TSuiteKind::PostgreSQL),
                         KindName);

// The first Save inserts a row and fills CategoryID with the new key. A second Save of the same
// object updates that row, so the key stays the same and the table still holds one row.
TEST_P(Categories, SaveInsertsWithTheNewKeyThenUpdates) {
    TPremQueryCat c(services_);
    c.SetCategoryName("Audits");
    c.SetParentCategoryID(0);
    c.SetImageIndex(3);
    c.Save();
    // The streamed message reads front() only when the assertion fails, and then reports_ is not
    // empty.
    ASSERT_TRUE(reports_.empty()) << reports_.front().first;
    const int key = c.CategoryID();
    ASSERT_GT(key, 0);
    // Shared tail of the row checks, which select one column of the saved row by its key.
    const std::string row = " from " + T("VKSQLCATEGORIES") + " where " + C("CATEGORYID") + " = " + std::to_string(key);
    EXPECT_EQ(Value("select " + C("CATEGORYNAME") + row).AsString(), "Audits");
    EXPECT_EQ(Value("select " + C("IMAGEINDEX") + row).AsInteger(), 3);

    c.SetCategoryName("Annual audits");
    // The parent key is written as given, even though no category has the key 42.
    c.SetParentCategoryID(42);
    c.SetImageIndex(5);
    c.Save();
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(c.CategoryID(), key);
    EXPECT_EQ(Value("select count(*) from " + T("VKSQLCATEGORIES")).AsInteger(), 1);
    EXPECT_EQ(Value("select " + C("CATEGORYNAME") + row).AsString(), "Annual audits");
    EXPECT_EQ(Value("select " + C("PARENTCATEGORYID") + row).AsInteger(), 42);
    EXPECT_EQ(Value("select " + C("IMAGEINDEX") + row).AsInteger(), 5);
}

TEST_P(Categories, SaveKeepsNamesExactlyAndTakesTheNewestKeyOfAName) {
    // Quotes of both kinds come back as they were written.
    const std::string quoted = "The \"new\" ones' list";
    TPremQueryCat q(services_);
    q.SetCategoryName(quoted);
    q.Save();
    ASSERT_TRUE(reports_.empty()) << reports_.front().first;
    TPremQueryCat back(services_);
    // LoadByName finds the row by the exact quoted name and reads the name back unchanged.
    back.LoadByName(quoted);
    EXPECT_EQ(back.CategoryID(), q.CategoryID());
    EXPECT_EQ(back.CategoryName(), quoted);

    // A second category of an existing name gets its own key, not the first one's.
    const int first = Saved("Shared");
    const int second = Saved("Shared");
    // A duplicate name is allowed and gets a new row, and the key read back is the newer one, so
    // second is greater than first.
    EXPECT_GT(second, first);
}

// Empty and blank-only names are both refused: no key, one report numbered 1, and no row written.
TEST_P(Categories, SaveRefusesACategoryWithoutAName) {
    for (const char* name : {"", "   "}) {
        reports_.clear();
        TPremQueryCat c(services_);
        c.SetCategoryName(name);
        c.Save();
        EXPECT_EQ(c.CategoryID(), 0);
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0], std::make_pair(std::string("A category must have a name"), 1));
    }
    // Neither refused Save reached the table.
    EXPECT_EQ(Value("select count(*) from " + T("VKSQLCATEGORIES")).AsInteger(), 0);
}

// Reports (2), Audit (1) with Child (3) with Grandchild (4), Zeta (5),
// Hidden (6) with Under hidden (7): the user may not see Hidden.
class CategoryTree : public Categories {
protected:
    void SetUp() override {
        Categories::SetUp();
        // A skipped PostgreSQL run stops here, since there is no database to fill.
        if (IsSkipped()) return;
        audit_ = Saved("Audit", 0, 1);
        reportsCat_ = Saved("Reports");
        child_ = Saved("Child", audit_);
        grandchild_ = Saved("Grandchild", child_);
        Saved("Zeta");
        hidden_ = Saved("Hidden");
        underHidden_ = Saved("Under hidden", hidden_);
        // Every category but Hidden may be viewed. The lambda reads hidden_ when it is called,
        // after SetUp has set it.
        services_.MayView = [this](int key) { return key != hidden_; };
        // A name with blanks around it is read trimmed.
        Exec("update " + T("VKSQLCATEGORIES") + " set " + C("CATEGORYNAME") + " = 'Reports  ' where " +
             C("CATEGORYID") + " = " + std::to_string(reportsCat_));
    }
    // Keys of the saved categories, 0 until SetUp fills them.
    int audit_ = 0, reportsCat_ = 0, child_ = 0, grandchild_ = 0, hidden_ = 0, underHidden_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Suites, CategoryTree, ::testing::Values(TSuiteKind::SQLite, TSuiteKind::PostgreSQL),
                         KindName);

// LoadAll(true) reads the top level only, each category with its sub-tree. LoadAll(false) reads
// every category flat in name order, each still with its own sub-tree.
TEST_P(CategoryTree, LoadAllReadsTheVisibleCategoriesWithTheirTrees) {
    TPremQueryCatList list(services_);
    list.LoadAll(true);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Audit", "Reports", "Zeta"}));
    const TPremQueryCat& audit = *list.Items(0);
    EXPECT_EQ(audit.CategoryID(), audit_);
    EXPECT_EQ(audit.ImageIndex(), 1);
    EXPECT_EQ(audit.ParentCategoryID(), 0);
    ASSERT_EQ(audit.SubCategories().Count(), 1);
    const TPremQueryCat& child = *audit.SubCategories().Items(0);
    EXPECT_EQ(child.CategoryName(), "Child");
    EXPECT_EQ(child.ParentCategoryID(), audit_);
    EXPECT_EQ(Names(child.SubCategories()), std::vector<std::string>{"Grandchild"});
    // The hidden category is left out with everything below it.
    EXPECT_EQ(list.FindByID(hidden_), nullptr);
    EXPECT_EQ(list.FindByID(underHidden_), nullptr);

    // Every category: each one visible, in name order, again with its tree.
    list.LoadAll(false);
    EXPECT_TRUE(reports_.empty());
    // In the flat read, Under hidden is listed because MayView checks each key on its own, while
    // Hidden itself is still left out.
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"Audit", "Child", "Grandchild", "Reports", "Under hidden", "Zeta"}));
    EXPECT_EQ(Names(list.Items(1)->SubCategories()), std::vector<std::string>{"Grandchild"});

    // Without a permission rule every category is there.
    services_.MayView = nullptr;
    TPremQueryCatList all(services_);
    all.LoadAll(true);
    EXPECT_EQ(Names(all), (std::vector<std::string>{"Audit", "Hidden", "Reports", "Zeta"}));
}

// LoadChildren needs only CategoryID and reads the whole tree below it, grandchildren included. A
// second call replaces the children rather than adding more.
TEST_P(CategoryTree, LoadChildrenAndTheListLookups) {
    TPremQueryCat audit(services_);
    audit.SetCategoryID(audit_);
    audit.LoadChildren();
    audit.LoadChildren();  // read again, not appended
    ASSERT_EQ(audit.SubCategories().Count(), 1);
    EXPECT_EQ(audit.SubCategories().Items(0)->SubCategories().Items(0)->CategoryID(), grandchild_);

    TPremQueryCatList list(services_);
    list.LoadAll(true);
    EXPECT_EQ(list.FindByID(grandchild_)->CategoryName(), "Grandchild");
    // NameOfID and FindByID search the whole tree, so Child and Grandchild are found below Audit.
    // An unknown key gives empty text or nullptr.
    EXPECT_EQ(list.NameOfID(child_), "Child");
    EXPECT_EQ(list.NameOfID(9999), "");
    EXPECT_EQ(list.FindByID(9999), nullptr);
    EXPECT_EQ(list.IDOfName("Reports"), reportsCat_);
    EXPECT_EQ(list.IDOfName("reports"), 0);  // names compare exactly
    EXPECT_EQ(list.IDOfName("Child"), 0);    // the top level only
    EXPECT_TRUE(reports_.empty());
}

// Parent links here form loops. Reading stops where a category would appear again below itself, so
// Grandchild gets no Audit under it and Zeta gets no copy of itself. The flat list still holds
// each category once.
TEST_P(CategoryTree, ACategoryFiledBelowItselfIsReadOnce) {
    // Audit filed under its own grandchild, and Zeta under itself.
    Exec("update " + T("VKSQLCATEGORIES") + " set " + C("PARENTCATEGORYID") + " = " + std::to_string(grandchild_) +
         " where " + C("CATEGORYID") + " = " + std::to_string(audit_));
    Exec("update " + T("VKSQLCATEGORIES") + " set " + C("PARENTCATEGORYID") + " = " + C("CATEGORYID") + " where " +
         C("CATEGORYNAME") + " = 'Zeta'");
    TPremQueryCatList list(services_);
    list.LoadAll(false);
    EXPECT_TRUE(reports_.empty());
    ASSERT_EQ(Names(list),
              (std::vector<std::string>{"Audit", "Child", "Grandchild", "Reports", "Under hidden", "Zeta"}));
    const TPremQueryCat& audit = *list.Items(0);
    const TPremQueryCat& grandchild = *audit.SubCategories().Items(0)->SubCategories().Items(0);
    EXPECT_EQ(grandchild.SubCategories().Count(), 0);
    EXPECT_EQ(list.Items(5)->SubCategories().Count(), 0);
}

// Uses a list built by hand, with no database. FindByID searches depth first, so key 7 below the
// first item is found before the top-level item with key 7. IDOfName keeps the later of two equal
// top-level names, giving 7 rather than 1.
TEST(CategoryList, FindByIDIsDepthFirstAndIDOfNameTakesTheLaterOne) {
    TPremQueryCatList list{TCategoryServices{}};
    TPremQueryCat& first = list.Add();
    first.SetCategoryID(1);
    first.SetCategoryName("Same");
    TPremQueryCat& below = first.SubCategories().Add();
    below.SetCategoryID(7);
    below.SetCategoryName("Below first");
    TPremQueryCat& second = list.Add();
    second.SetCategoryID(7);
    second.SetCategoryName("Same");
    EXPECT_EQ(list.FindByID(7), &below);
    EXPECT_EQ(list.NameOfID(7), "Below first");
    EXPECT_EQ(list.IDOfName("Same"), 7);
    EXPECT_EQ(list.Items(2), nullptr);
    EXPECT_EQ(list.Items(-1), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // After Clear, the name lookup falls back to 0.
    EXPECT_EQ(list.IDOfName("Same"), 0);
}

// QueryCategoryXml builds the catalogue of one category, looked up by name. It lists only that
// category's queries, sorted by SQLName, each with the header fields of its saved document, and
// QueryCount gives how many are listed.
TEST_P(Categories, TheCatalogueListsTheQueriesWithTheirHeaders) {
    const int key = Saved("Audits");
    // Run times are day fractions: 0.75 becomes 18:00:00, and a whole day value becomes midnight.
    SavedQuery("Zeta audit", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", key, EncodeDate(2024, 5, 2) + 0.75);
    SavedQuery("Alpha audit", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", key, EncodeDate(2024, 4, 30));
    // Filed under no category, so it must not appear in the catalogue.
    SavedQuery("Elsewhere", "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}", 0, EncodeDate(2024, 4, 30));

    const TCategoryXmlResult r = QueryCategoryXml(services_, "Audits");
    EXPECT_TRUE(reports_.empty()) << reports_.front().first;
    EXPECT_EQ(r.errorMsg, "");
    // The expected element of one query. The fixed values come from the environment and from what
    // a fresh query holds, and EditDate is the fixed clock's noon.
    auto query = [](const std::string& name, const std::string& guid, const std::string& runDate) {
        return "  <Query SQLName=\"" + name + "\" GUID=\"" + guid +
               "\" Author=\"Dr Ada Lovelace\" Version=\"1.00\" EditDate=\"2024-06-01T12:00:00\" "
               "DBType=\"999VKSTRATUM\" DBVersion=\"3.0\" ApplicationVersion=\"2.0.0.0\" QueryPublished=\"No\" "
               "LicensedBy=\"\" CertString=\"\" PrintHeader=\"\" PrintFooter=\"\" "
               "RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" Password=\"\" IsTemplate=\"false\" "
               "EmailBlocked=\"false\" ClearWorksheets=\"false\" RunDate=\"" +
               runDate +
               "\">\r\n"
               "    <Description>Patients seen in " +
               name +
               "\r\n</Description>\r\n"
               "    <Parameters Count=\"0\"/>\r\n"
               "  </Query>\r\n";
    };
    // The whole document is compared byte for byte, CRLF line ends and two-space indents included.
    // It is then parsed to show that it is well-formed XML.
    const std::string expected = "<?xml version=\"1.0\"?>\r\n"
                                 "<ReportCategory CategoryName=\"Audits\" QueryCount=\"2\">\r\n" +
                                 query("Alpha audit", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "2024-04-30T00:00:00") +
                                 query("Zeta audit", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "2024-05-02T18:00:00") +
                                 "</ReportCategory>\r\n";
    EXPECT_EQ(r.xml, expected);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.xml.c_str()));
    const pugi::xml_node root = doc.child("ReportCategory");
    EXPECT_STREQ(root.attribute("CategoryName").value(), "Audits");
    EXPECT_STREQ(root.attribute("QueryCount").value(), "2");
    std::vector<std::string> names;
    for (const pugi::xml_node& q : root.children("Query")) names.push_back(q.attribute("SQLName").value());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha audit", "Zeta audit"}));
}

// A category with no queries gives a self-closed root with QueryCount 0. An unknown name gives no
// XML and an error text naming it, and sends no report.
TEST_P(Categories, AnEmptyCategoryAndAnUnknownName) {
    Saved("Nothing yet");
    // A query outside any category must not turn up under an empty one.
    SavedQuery("Loose", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", 0, EncodeDate(2024, 4, 30));

    const TCategoryXmlResult r = QueryCategoryXml(services_, "Nothing yet");
    EXPECT_EQ(r.errorMsg, "");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.xml.c_str()));
    const pugi::xml_node root = doc.child("ReportCategory");
    EXPECT_STREQ(root.attribute("QueryCount").value(), "0");
    EXPECT_FALSE(root.first_child());
    EXPECT_EQ(r.xml, "<?xml version=\"1.0\"?>\r\n<ReportCategory CategoryName=\"Nothing yet\" QueryCount=\"0\"/>\r\n");

    const TCategoryXmlResult unknown = QueryCategoryXml(services_, "No such category");
    EXPECT_EQ(unknown.xml, "");
    EXPECT_EQ(unknown.errorMsg, "Unable to find a category named No such category");

    // A category reused for a name that is not there forgets the last one.
    TPremQueryCat c(services_);
    c.LoadByName("Nothing yet");
    EXPECT_GT(c.CategoryID(), 0);
    c.LoadByName("No such category");
    EXPECT_EQ(c.CategoryID(), 0);
    EXPECT_TRUE(reports_.empty());
}

// With the categories table dropped, each operation sends one report that names the table, carries
// the number given for its case, and throws nothing.
TEST_P(Categories, FailuresAreReportedWithTheirNumbersAndRaiseNothing) {
    Exec("drop table " + T("VKSQLCATEGORIES"));
    struct TCase {
        const char* what;
        std::function<void(TCategoryServices&)> run;
        int number;
    };
    const std::vector<TCase> cases = {
        {"LoadAll", [](TCategoryServices& s) { TPremQueryCatList(s).LoadAll(false); }, 1},
        {"LoadChildren",
         [](TCategoryServices& s) {
             TPremQueryCat c(s);
             // Keys 3 and 4 need no row, since the table is gone either way.
             c.SetCategoryID(3);
             c.LoadChildren();
         },
         10},
        {"LoadByName", [](TCategoryServices& s) { TPremQueryCat(s).LoadByName("Audits"); }, 5},
        {"Save insert",
         [](TCategoryServices& s) {
             TPremQueryCat c(s);
             c.SetCategoryName("Audits");
             c.Save();
             // A failed insert leaves the key at 0.
             EXPECT_EQ(c.CategoryID(), 0);
         },
         1},
        {"Save update",
         [](TCategoryServices& s) {
             TPremQueryCat c(s);
             c.SetCategoryID(4);
             c.SetCategoryName("Audits");
             c.Save();
         },
         1},
    };
    // SCOPED_TRACE tags any failure with the case name. reports_ is cleared for each case, so each
    // count covers one call only.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        reports_.clear();
        EXPECT_NO_THROW(c.run(services_));
        ASSERT_EQ(reports_.size(), 1u);
        EXPECT_EQ(reports_[0].second, c.number);
        EXPECT_NE(reports_[0].first.find("VKSQLCATEGORIES"), std::string::npos) << reports_[0].first;
    }

    // The runner's call reports the load and answers that there is no such category.
    reports_.clear();
    // The report carries 5, the same number as LoadByName's failure, and the caller still gets the
    // unknown-category message.
    const TCategoryXmlResult r = QueryCategoryXml(services_, "Audits");
    EXPECT_EQ(r.errorMsg, "Unable to find a category named Audits");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].second, 5);

    // Without a suite database the same way.
    TCategoryServices none = services_;
    none.Suite = nullptr;
    reports_.clear();
    TPremQueryCatList(none).LoadAll(true);
    EXPECT_EQ(reports_, (TReports{{"The suite database is not available", 1}}));
}

}  // namespace
}  // namespace stratum
