// Repository import into a real suite: a SQLite suite database made from the
// schema, query and help documents written to folders, folder repositories
// written by the tests, web repositories served zipped over https on
// loopback, and (when the test server is there) a PostgreSQL suite for the
// script files kept in the database. What the import wrote is read back from
// the tables and, for files, parsed with pugixml on its own.
#include "repository/Repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/DateTime.h"
#include "functions/FileFuncs.h"
#include "functions/VantorLog.h"
#include "query/QueryStore.h"
#include "session/SuiteStore.h"
#include "tests/repository/TestWebServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

// Fixed GUIDs give each imported item a stable identity, so rows, files and later imports can be
// matched on them; the first three serve queries and the last serves the help item.
constexpr const char* kGuid1 = "{11111111-2222-4333-8444-000000000001}";
constexpr const char* kGuid2 = "{11111111-2222-4333-8444-000000000002}";
constexpr const char* kGuid3 = "{11111111-2222-4333-8444-000000000003}";
constexpr const char* kHelpGuid = "{11111111-2222-4333-8444-0000000000A1}";

// One query as both the index and its own document describe it. The defaults agree with the
// fixture's environment: the same host type, and an application version below the program's. So a
// query built from a name and GUID alone passes every import check.
struct TIndexQuery {
    TIndexQuery(std::string n, std::string g) : name(std::move(n)), guid(std::move(g)) {}
    std::string name;
    std::string guid;
    std::string category = "Audits";
    std::string dbType = "999VKAPPS";
    std::string appVersion = "1.2.1.0";
    std::string version = "1.00";
    std::string statements;  // extra Statement elements of the document (sequence 2 on)
};

// A help item needs only a name and a GUID; every other attribute is fixed in both its index entry
// and its document.
struct TIndexHelp {
    std::string name;
    std::string guid;
};

// Builds the query document the repository serves: one fixed DataSet statement, then whatever
// extra statements the caller adds, with CRLF line ends throughout.
std::string QueryDocument(const TIndexQuery& q) {
    // The Statements Count must cover the fixed statement plus each extra one. Every extra
    // statement ends in one newline, so two extra statements give 1 + 2 = 3.
    const int count = 1 + static_cast<int>(std::count(q.statements.begin(), q.statements.end(), '\n'));
    return "<?xml version=\"1.0\"?>\r\n<Query SQLName=\"" + q.name + "\" GUID=\"" + q.guid +
           "\" Author=\"Tests\" Version=\"" + q.version + "\" EditDate=\"2024-06-01T09:00:00\" DBType=\"" + q.dbType +
           "\" DBVersion=\"1.0\" ApplicationVersion=\"" + q.appVersion +
           "\" QueryPublished=\"Yes\" RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"false\" "
           "IsTemplate=\"false\">\r\n  <Description>Imported query</Description>\r\n  <Parameters Count=\"0\"/>\r\n"
           "  <Statements Count=\"" +
           std::to_string(count) +
           "\">\r\n    <Statement Sequence=\"1\" StatementName=\"Count\" StatementType=\"DataSet\" DBType=\"" +
           q.dbType + "\">SELECT 1 AS N</Statement>\r\n" + q.statements + "  </Statements>\r\n  <Outputs Count=\"0\"/>\r\n</Query>\r\n";
}

// A fixed-type help document holding a single help item, so any name and GUID can be imported and
// then found again by HELPNAME or GUID.
std::string HelpDocument(const TIndexHelp& h) {
    return "<?xml version=\"1.0\"?>\r\n<SQLHelp HelpName=\"" + h.name + "\" GUID=\"" + h.guid +
           "\" Author=\"Tests\" Version=\"1.00\" EditDate=\"2024-01-02T00:00:00\" SQLHelpType=\"Fixed\" "
           "ParamType=\"Text\" Category=\"Codes\">\r\n<Description>d</Description>\r\n<FixedHelp><HelpItems "
           "Count=\"1\"><HelpItem1 ParamName=\"One\" ParamType=\"Text\" Value1=\"1\"/></HelpItems></FixedHelp>\r\n"
           "</SQLHelp>\r\n";
}

// The index a repository publishes; helps == nullptr: no SQLHelpList at all.
std::string IndexDocument(const std::vector<TIndexQuery>& queries, const std::vector<TIndexHelp>* helps) {
    // The QueryPath attribute holds a dot and a backslash, placing the documents in the index's
    // own folder, which is how WriteRepository lays them out.
    std::string x = "<?xml version=\"1.0\"?>\r\n<Repository>\r\n  <Queries Count=\"" + std::to_string(queries.size()) +
                    "\" QueryPath=\".\\\">\r\n";
    for (size_t i = 0; i < queries.size(); ++i) {
        const TIndexQuery& q = queries[i];
        // Sequence numbers run from 1 in vector order. The entry repeats the document's attributes
        // and adds the Category, which only the index carries.
        x += "    <Query Sequence=\"" + std::to_string(i + 1) + "\" SQLName=\"" + q.name + "\" GUID=\"" + q.guid +
             "\" Author=\"Tests\" Version=\"" + q.version + "\" EditDate=\"2024-06-01T09:00:00\" DBType=\"" +
             q.dbType + "\" DBVersion=\"1.0\" ApplicationVersion=\"" + q.appVersion + "\" Category=\"" +
             q.category + "\"><Description>Imported query</Description></Query>\r\n";
    }
    x += "  </Queries>\r\n";
    // A null pointer leaves the SQLHelpList element out entirely, while an empty vector still
    // writes it with Count 0; the first test depends on that difference.
    if (helps) {
        x += "  <SQLHelpList Count=\"" + std::to_string(helps->size()) + "\" SQLHelpPath=\".\\\">\r\n";
        for (size_t i = 0; i < helps->size(); ++i)
            x += "    <SQLHelp Sequence=\"" + std::to_string(i + 1) + "\" HelpName=\"" + (*helps)[i].name +
                 "\" GUID=\"" + (*helps)[i].guid +
                 "\" Author=\"Tests\" Version=\"1.00\" EditDate=\"2024-01-02T00:00:00\" Category=\"Codes\"/>\r\n";
        x += "  </SQLHelpList>\r\n";
    }
    return x + "</Repository>\r\n";
}

// An attribute of the document element of a file, read on its own.
std::string FileAttribute(const std::string& path, const char* name) {
    // Loaded with pugixml apart from the import, so the check sees the bytes on disk rather than
    // anything the import keeps in memory.
    pugi::xml_document doc;
    // A file that is missing or not well-formed yields a marker text that no expected attribute
    // equals, so the comparison fails and shows why.
    if (!doc.load_file(path.c_str())) return "<unreadable>";
    return doc.document_element().attribute(name).value();
}

// True when some report carries exactly that number and has the text anywhere in its message; the
// order of the reports does not matter.
bool Contains(const std::vector<std::pair<std::string, int>>& reports, const std::string& text, int number) {
    for (const auto& [m, n] : reports)
        if (n == number && m.find(text) != std::string::npos) return true;
    return false;
}

// Each test gets a fresh temporary folder, a new SQLite suite, fresh session lists and an empty
// report list, so no state carries over between tests.
class RepositoryImport : public ::testing::Test {
protected:
    void SetUp() override {
        // The import writes into queries, output and help, downloads into tmp and reads the folder
        // repository from repo, so all of these must exist beforehand.
        for (const char* f : {"queries", "output", "help", "repo", "tmp"}) std::filesystem::create_directories(dir_.File(f));
        const std::string path = dir_.File("suite.db");
        OpenSqliteConnection(path, {.create = true});
        db_ = std::make_unique<THostDataBase>(&session_);
        db_->SetDBInterface(0);
        db_->SetIntDBType(0);
        db_->SetDatabase(path);
        // Login and CreateSuiteDatabase follow the setting of the database path, and the suite
        // object is built only once the tables exist.
        db_->Login("", "");
        CreateSuiteDatabase(*db_);
        suite_ = std::make_unique<TDatabaseQuerySuite>(*db_, 1);

        env_.ProgramVersion = "2.0.0.0";
        env_.MainDatabaseName = "999VKAPPS";
        env_.MainDatabaseVersion = "1.0";
        env_.QueryFolder = dir_.File("queries");
        env_.OutputFolder = dir_.File("output");
        // A fixed clock keeps any date the import stamps on rows the same from run to run.
        env_.Clock = [] { return EncodeDate(2024, 6, 1) + 0.5; };
        // Every error the code reports goes into reports_ instead of to a user, so tests can
        // assert on both its text and its number.
        env_.ShowError = [this](const std::string& m, int n) { reports_.emplace_back(m, n); };
        env_.Suite = suite_.get();
        env_.WriteStoreRow = [](TPremQuery& q) { return q.StoreRow().Write(); };
        // The session lists are made last because they take env_ as it stands at that point.
        ResetSessionLists();
    }

    // Replaces the in-memory session lists, so a following import knows only what the database and
    // folders hold, as a new session would.
    void ResetSessionLists() {
        sessionQueries_ = std::make_unique<TPremQueryList>(env_);
        sessionHelp_ = std::make_unique<TSQLHelpList>(env_, dir_.File("help"));
    }

    // Assembles the services an import needs from the fixture's members. Each call makes a new
    // value, so a test can change flags on its own copy without touching the fixture.
    TRepositoryServices Services() {
        TRepositoryServices s;
        s.Categories.Suite = suite_.get();
        s.Categories.Queries = env_;
        s.Categories.ShowError = env_.ShowError;
        s.Categories.Log = &log_;
        s.HelpFolder = dir_.File("help");
        s.SessionQueries = sessionQueries_.get();
        s.SessionHelp = sessionHelp_.get();
        s.TempFolder = dir_.File("tmp");
        return s;
    }

    // A folder repository: the index and every document.
    std::string WriteRepository(const std::vector<TIndexQuery>& queries, const std::vector<TIndexHelp>* helps) {
        // A name that FileNameProblem objects to gets no document written, so the test itself
        // never creates files outside repo; the index still lists that name for the import to
        // meet.
        for (const TIndexQuery& q : queries)
            if (FileNameProblem(q.name).empty()) WriteBytes(dir_.File("repo/" + q.name + ".aql"), QueryDocument(q));
        if (helps)
            for (const TIndexHelp& h : *helps)
                if (FileNameProblem(h.name).empty()) WriteBytes(dir_.File("repo/" + h.name + ".aqh"), HelpDocument(h));
        // The index is written last, and its path is the address the import is given for the
        // repository.
        WriteBytes(dir_.File("repo/Queries.xml"), IndexDocument(queries, helps));
        return dir_.File("repo/Queries.xml");
    }

    // Saves a category the way the editor does and returns its new ID; the check fails the test
    // when the save gave no positive ID.
    int Category(const std::string& name, int image = 0) {
        TPremQueryCat c(Services().Categories);
        c.SetCategoryName(name);
        c.SetImageIndex(image);
        c.Save();
        EXPECT_GT(c.CategoryID(), 0);
        return c.CategoryID();
    }
    // A query the suite holds already, saved as the editor saves one.
    int LocalQuery(const std::string& name, const char* guid, int category) {
        // The document comes from the same builder the repository documents use, so the local
        // query differs from an imported one only in name and GUID.
        TPremQuery q(env_);
        EXPECT_TRUE(q.ReadXml(QueryDocument({name, guid}), true));
        q.SetCategoryID(category);
        EXPECT_TRUE(q.SaveDefinition()) << q.LastError();
        return q.SQLID();
    }

    // Both helpers read the first column of the first row, so each SQL text passed must return a
    // single value.
    long long Int(const std::string& sql) { return FirstValue(*db_->Connection(), sql).AsInteger(); }
    std::string Text(const std::string& sql) { return FirstValue(*db_->Connection(), sql).AsString(); }
    // Where an imported query's file is expected to land.
    std::string Queries(const std::string& name) const { return dir_.File("queries/" + name); }

    TTempDir dir_;
    TStandaloneHostSession session_;
    std::unique_ptr<THostDataBase> db_;
    std::unique_ptr<TDatabaseQuerySuite> suite_;
    TQueryEnvironment env_;
    std::unique_ptr<TPremQueryList> sessionQueries_;
    std::unique_ptr<TSQLHelpList> sessionHelp_;
    TVantorLog log_;
    std::vector<std::pair<std::string, int>> reports_;
};

// With no help list in the index, the result carries the load message and error 9 while value
// stays true, and both queries are stored under the existing category.
TEST_F(RepositoryImport, IndexWithoutHelpListStillImportsItsQueries) {
    const int audits = Category("Audits");
    const std::string url = WriteRepository({{"First", kGuid1}, {"Second", kGuid2}}, nullptr);

    const TRepositoryResult r = ImportRepository(Services(), url);
    EXPECT_EQ(r.message, "Unable to load repository file");
    EXPECT_EQ(r.errorID, 9);
    EXPECT_TRUE(r.value);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), 2);
    EXPECT_EQ(Int("SELECT CATEGORYID FROM VKSQLFILES WHERE SQLNAME = 'Second'"), audits);
    EXPECT_EQ(Text("SELECT GUID FROM VKSQLFILES WHERE SQLNAME = 'First'"), kGuid1);
    EXPECT_EQ(FileAttribute(Queries("First.aql"), "GUID"), kGuid1);
    EXPECT_EQ(FileAttribute(Queries("Second.aql"), "SQLName"), "Second");
    // The private download folder is gone with the repository.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("tmp")));
    // The message after << is built only when the check fails, that is when reports_ is not empty,
    // so front() always has an element to return.
    EXPECT_TRUE(reports_.empty()) << reports_.front().first;
}

// With a help list present, the import ends with no message and error 0, and the help document
// lands in the help folder.
TEST_F(RepositoryImport, HelpItemsGoInAfterTheQueries) {
    Category("Audits");
    const std::vector<TIndexHelp> helps = {{"Codes", kHelpGuid}};
    const std::string url = WriteRepository({{"First", kGuid1}}, &helps);

    const TRepositoryResult r = ImportRepository(Services(), url);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.errorID, 0);
    EXPECT_TRUE(r.value);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLHELP WHERE HELPNAME = 'Codes'"), 1);
    EXPECT_EQ(FileAttribute(dir_.File("help/Codes.aqh"), "GUID"), kHelpGuid);

    // Imported again, the item is found by GUID and updated in place.
    ResetSessionLists();
    // Fresh session lists make the repeated import depend on the stored rows alone. One row in
    // each table afterwards shows that neither the help item nor the query was added a second
    // time.
    EXPECT_TRUE(ImportRepository(Services(), url).value);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLHELP"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), 1);
}

// Runs the same two-query index with category creation allowed and then refused; both queries name
// a category the suite does not have.
TEST_F(RepositoryImport, UnknownCategoryIsCreatedOnlyWhenAllowed) {
    struct TCase {
        bool create;
        bool value;
        int errorID;
        const char* message;
        long long queries;
    };
    const TCase cases[] = {
        {true, true, 0, "", 2},
        {false, false, 5, "The query : First\r\n has an unknown category New things", 0},
    };
    // Each case must start from an empty query table, which the creating case restores by deleting
    // its rows at the end.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.create);
        ASSERT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), 0);
        TIndexQuery first{"First", kGuid1}, second{"Second", kGuid2};
        first.category = second.category = "New things";
        const std::string url = WriteRepository({first, second}, nullptr);

        // Read parses the index; message and errorID are then reset, so the checks see only what
        // ImportQueries reports.
        TRepository repository(Services(), url);
        std::string message;
        int errorID = 0;
        ASSERT_TRUE(repository.Read(message, errorID));
        message.clear();
        errorID = 0;
        // The flags are ignore database mismatch, ignore newer version and create categories, as
        // the next test names them; only the third varies here.
        EXPECT_EQ(repository.ImportQueries(false, true, c.create, message, errorID), c.value);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(errorID, c.errorID);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), c.queries);
        if (c.create) {
            // One new category for both queries, with image index 8.
            EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLCATEGORIES WHERE CATEGORYNAME = 'New things'"), 1);
            EXPECT_EQ(Int("SELECT IMAGEINDEX FROM VKSQLCATEGORIES WHERE CATEGORYNAME = 'New things'"), 8);
            EXPECT_EQ(Int("SELECT COUNT(DISTINCT CATEGORYID) FROM VKSQLFILES"), 1);
            EXPECT_EQ(Int("SELECT CATEGORYID FROM VKSQLFILES WHERE SQLNAME = 'First'"),
                      Int("SELECT CATEGORYID FROM VKSQLCATEGORIES WHERE CATEGORYNAME = 'New things'"));
            // Clearing both tables returns the suite to the empty state the next case asserts on.
            db_->Connection()->ExecuteDirect("DELETE FROM VKSQLFILES");
            db_->Connection()->ExecuteDirect("DELETE FROM VKSQLCATEGORIES");
        } else {
            // A refused import leaves no trace: no category is made when the import stops.
            EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLCATEGORIES"), 0);
        }
    }
}

// Each case imports First and then Second; whether Second is stored shows whether the import
// stopped at First.
TEST_F(RepositoryImport, RefusedQueriesStopTheImport) {
    struct TCase {
        const char* what;
        TIndexQuery query;
        bool ignoreMismatch, ignoreNewer;
        bool namesake;  // the suite has another query of that name
        bool value;
        int errorID;
        std::string message;
    };
    // Builds First with the host type and application version a case needs, to be compared with
    // the environment's 999VKAPPS and program version 2.0.0.0.
    auto q = [](std::string db, std::string version) {
        TIndexQuery x{"First", kGuid1};
        x.dbType = std::move(db);
        x.appVersion = std::move(version);
        return x;
    };
    const std::string other = "The query : First\r\nis designed for a different database\r\nThis system is: "
                              "999VKAPPS\r\nImported query for DB: IPS Vision";
    const std::string newer = "The query : First\r\nwas written with a newer version of Stratum and may not work "
                              "until you upgrade your version\r\nDo you wish to continue?";
    const TCase cases[] = {
        {"other host system", q("999IPSVISION", "1.2.1.0"), false, true, false, false, 1, other},
        {"host check ignored", q("999IPSVISION", "1.2.1.0"), true, true, false, true, 0, ""},
        {"host name ignores case", q("999vkapps", "1.2.1.0"), false, true, false, true, 0, ""},
        {"newer version", q("999VKAPPS", "2.1.0.0"), false, false, false, false, 2, newer},
        {"fourth number only", q("999VKAPPS", "2.0.0.9"), false, false, false, true, 0, ""},
        {"newer let through", q("999VKAPPS", "2.1.0.0"), false, true, false, true, 0, ""},
        {"name taken", q("999VKAPPS", "1.2.1.0"), false, true, true, false, 6,
         "The query : First\r\n already exists with a different ID "},
    };
    const int audits = Category("Audits");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no query rows; the namesake is then saved under a third GUID, so
        // only its name clashes with the import.
        db_->Connection()->ExecuteDirect("DELETE FROM VKSQLFILES");
        if (c.namesake) LocalQuery("First", kGuid3, audits);
        // The second query is never reached when the first is refused.
        const std::string url = WriteRepository({c.query, {"Second", kGuid2}}, nullptr);
        TRepository repository(Services(), url);
        std::string message;
        int errorID = 0;
        ASSERT_TRUE(repository.Read(message, errorID));
        message.clear();
        errorID = 0;
        EXPECT_EQ(repository.ImportQueries(c.ignoreMismatch, c.ignoreNewer, true, message, errorID), c.value);
        EXPECT_EQ(errorID, c.errorID);
        EXPECT_EQ(message, c.message);
        // Second is stored exactly when the import was not refused, and QueryImported reports the
        // same for First.
        EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES WHERE GUID = '" + std::string(kGuid2) + "'"), c.value ? 1 : 0);
        EXPECT_EQ(repository.QueryImported(kGuid1), c.value);
    }
}

// A missing index and one that is not well-formed both fail the import with error 9, and are told
// apart by the start of the message.
TEST_F(RepositoryImport, UnreadableIndex) {
    struct TCase {
        const char* what;
        const char* content;  // nullptr: no file
        const char* starts;
    };
    const TCase cases[] = {
        {"missing", nullptr, "Unable to open repository file\r\n"},
        {"not XML", "<Repository><Queries Count=\"1\"></Repository>", "Error on line: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = dir_.File("repo/Index.xml");
        // Removing first stops the missing-file case from reading an earlier case's file; removing
        // a file that is not there is no error.
        std::filesystem::remove(url);
        if (c.content) WriteBytes(url, c.content);
        const TRepositoryResult r = ImportRepository(Services(), url);
        EXPECT_FALSE(r.value);
        EXPECT_EQ(r.errorID, 9);
        // rfind with start position 0 can match only at the beginning, so this checks that the
        // message starts with the expected text.
        EXPECT_EQ(r.message.rfind(c.starts, 0), 0u) << r.message;
    }
}

// An update of a query the suite holds: stored under the local name, under
// the import's own lock, and never through a lock someone else holds.
TEST_F(RepositoryImport, ExistingQueryIsUpdatedUnderItsLock) {
    // Free lock: the update is stored, the lock is released and nothing is reported. Lock held by
    // user 99: the stored version stays 1.00, that lock stays, and error 35 is reported.
    struct TCase {
        const char* what;
        bool heldByOther;
        const char* storedVersion;
        long long locksAfter;
    };
    const TCase cases[] = {
        {"free", false, "2.00", 0},
        {"locked by another user", true, "1.00", 1},
    };
    const int audits = Category("Audits");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        db_->Connection()->ExecuteDirect("DELETE FROM VKSQLFILES");
        db_->Connection()->ExecuteDirect("DELETE FROM VKSQLLOCKS");
        reports_.clear();
        const int id = LocalQuery("Audit", kGuid1, audits);
        // The foreign lock is written straight into the lock table under user ID 99.
        if (c.heldByOther)
            db_->Connection()->ExecuteDirect("INSERT INTO VKSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (" +
                                             std::to_string(id) + ", 99, '2024-06-01', '0900')");
        // Same GUID, new name and new version: the import must match by GUID and keep the local
        // name, so no file appears under the new name.
        TIndexQuery update{"Audit renamed", kGuid1};
        update.version = "2.00";
        const std::string url = WriteRepository({update}, nullptr);

        const TRepositoryResult r = ImportRepository(Services(), url);
        // A query that could not be stored is reported and the import goes on.
        EXPECT_TRUE(r.value);
        EXPECT_EQ(FileAttribute(Queries("Audit.aql"), "Version"), c.storedVersion);
        EXPECT_FALSE(std::filesystem::exists(Queries("Audit renamed.aql")));
        EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), 1);
        EXPECT_EQ(Text("SELECT SQLNAME FROM VKSQLFILES"), "Audit");
        // In the free case no lock row may remain afterwards; in the locked case only user 99's
        // row remains.
        EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLLOCKS"), c.locksAfter);
        if (c.heldByOther) {
            EXPECT_EQ(Int("SELECT USERID FROM VKSQLLOCKS"), 99);
            EXPECT_TRUE(Contains(reports_, "Import query from repository Error\r\nQuery locked by User", 35));
        } else {
            EXPECT_TRUE(reports_.empty()) << reports_.front().first;
        }
    }
}

// For each script kind, the repository folder holds a file that is overwritten between imports,
// which shows when a copy really happened.
TEST_F(RepositoryImport, ScriptFilesAreCopiedOncePerImport) {
    struct TCase {
        const char* file;
        bool vkx;
    };
    const TCase cases[] = {{"extract.vkx", true}, {"search.eqd", false}};
    Category("Audits");
    const std::string url = WriteRepository({{"First", kGuid1}, {"Second", kGuid2}}, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TRepositoryServices services = Services();
        // Exactly one of the two kinds is enabled per case, so the copy flag of the other kind
        // must stay false.
        services.UsesVKXFiles = c.vkx;
        services.UsesEQDFiles = !c.vkx;
        WriteBytes(dir_.File(std::string("repo/") + c.file), "first copy");

        TRepository repository(services, url);
        std::string message;
        int errorID = 0;
        ASSERT_TRUE(repository.Read(message, errorID));
        // Importing the first query triggers the copy of the enabled kind.
        repository.ImportQuery(kGuid1, false, true, true);
        EXPECT_EQ(ReadBytes(Queries(c.file)), "first copy");
        EXPECT_TRUE(c.vkx ? repository.CopiedVKX() : repository.CopiedEQD());
        EXPECT_FALSE(c.vkx ? repository.CopiedEQD() : repository.CopiedVKX());

        // The second query of the same import copies nothing again.
        WriteBytes(dir_.File(std::string("repo/") + c.file), "second copy");
        // The repository remembers that it has copied, so neither the second query nor the
        // explicit copy calls pick up the changed file.
        repository.ImportQuery(kGuid2, false, true, true);
        repository.CopyVKXFiles();
        repository.CopyEQDFiles();
        EXPECT_EQ(ReadBytes(Queries(c.file)), "first copy");

        // A new import copies them afresh.
        TRepository again(services, url);
        ASSERT_TRUE(again.Read(message, errorID));
        again.CopyVKXFiles();
        again.CopyEQDFiles();
        EXPECT_EQ(ReadBytes(Queries(c.file)), "second copy");
    }
}

// Names an index gives that would reach outside the folders they are files of.
TEST_F(RepositoryImport, NamesThatCannotBeFileNamesStopTheImport) {
    // The names cover a parent-relative path, a separator of each kind, a bare parent reference
    // and an empty name.
    const char* names[] = {"../escape", "sub/dir", "back\\slash", "..", ""};
    Category("Audits");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        {
            // WriteRepository leaves out the document for the bad name, so the check depends only
            // on the import refusing that name; Second, listed after it, must not be stored
            // either.
            const std::string url = WriteRepository({{name, kGuid1}, {"Second", kGuid2}}, nullptr);
            TRepository repository(Services(), url);
            std::string message;
            int errorID = 0;
            ASSERT_TRUE(repository.Read(message, errorID));
            EXPECT_FALSE(repository.ImportQueries(false, true, true, message, errorID));
            // Query names fail with error 35 and help names with error 36, and each message names
            // the kind of update that failed.
            EXPECT_EQ(errorID, 35);
            EXPECT_EQ(message.rfind("Error importing Query Update : \"The query name \"", 0), 0u) << message;
            EXPECT_NE(message.find("cannot be used as a file name"), std::string::npos) << message;
            EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), 0);
        }
        {
            const std::vector<TIndexHelp> helps = {{name, kHelpGuid}};
            const std::string url = WriteRepository({}, &helps);
            TRepository repository(Services(), url);
            std::string message;
            int errorID = 0;
            ASSERT_TRUE(repository.Read(message, errorID));
            EXPECT_FALSE(repository.ImportHelpItems(message, errorID));
            EXPECT_EQ(errorID, 36);
            EXPECT_EQ(message.rfind("Error importing SQL Help Update : \"The help name \"", 0), 0u) << message;
            EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLHELP"), 0);
        }
        // Nothing was written beside the folders.
        EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.aql")));
        EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.aqh")));
    }
    // Empty folders after every name show that neither the bad names nor the Second query
    // following them left any file.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("queries")));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("help")));
}

// ---- web repositories ----------------------------------------------------------------------------

class WebRepository : public RepositoryImport {
protected:
    static void SetUpTestSuite() {
        web_ = new TTempDir();
        const std::string cert = web_->File("cert.pem"), key = web_->File("key.pem");
        fs::create_directory(web_->File("www"));
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -days 1 -keyout '" + key + "' -out '" +
                                cert + "' >/dev/null 2>&1";
        // A failure is kept here rather than asserted, so each test reports it from SetUp.
        setupError_ = std::system(cmd.c_str()) == 0 ? "" : "openssl could not make the test certificate";
        server_ = new TTestServer();
        // The server is started only when the certificate exists; the tests treat an empty text
        // from Start as success.
        if (setupError_.empty()) setupError_ = server_->Start({web_->File("www"), "--cert", cert, "--key", key});
    }
    // The server is deleted before the folder it serves from, and both pointers are cleared
    // afterwards.
    static void TearDownTestSuite() {
        delete server_;
        delete web_;
        server_ = nullptr;
        web_ = nullptr;
    }
    void SetUp() override {
        // Every web test fails at once, with the recorded reason, when the certificate or the
        // server could not be set up.
        ASSERT_EQ(setupError_, "");
        RepositoryImport::SetUp();
    }
    // Trusts the test certificate. Services() alone has no CA file, which the untrusted case in
    // DownloadFailures relies on.
    TRepositoryServices WebServices() {
        TRepositoryServices s = Services();
        s.Zip.caFile = web_->File("cert.pem");
        return s;
    }
    // URLs name the loopback address the certificate was made for and the port the server reports.
    static std::string Url(const std::string& name) {
        return "https://127.0.0.1:" + std::to_string(server_->Port()) + "/" + name;
    }
    static std::string Www(const std::string& name) { return web_->File("www/" + name); }

    static inline TTempDir* web_ = nullptr;
    static inline TTestServer* server_ = nullptr;
    static inline std::string setupError_;
};

// The server holds only zip archives: the index as Queries.zip, each query as <name>_q.zip, the
// help item as <name>_h.zip and the extract file in vantorextract.zip. The import is given the
// index's .xml address.
TEST_F(WebRepository, IndexAndDocumentsComeZipped) {
    Category("Audits");
    // Names with blanks and a per cent sign travel as URL path segments.
    const std::vector<TIndexQuery> queries = {{"First", kGuid1}, {"Second 100%", kGuid2}};
    const std::vector<TIndexHelp> helps = {{"Codes list", kHelpGuid}};
    MakeZip(Www("Queries.zip"), {{"Queries.xml", IndexDocument(queries, &helps)}});
    for (const TIndexQuery& q : queries) MakeZip(Www(q.name + "_q.zip"), {{q.name + ".aql", QueryDocument(q)}});
    MakeZip(Www("Codes list_h.zip"), {{"Codes list.aqh", HelpDocument(helps[0])}});
    MakeZip(Www("vantorextract.zip"), {{"extract.vkx", "from the web"}});
    TRepositoryServices services = WebServices();
    services.UsesVKXFiles = true;

    const TRepositoryResult r = ImportRepository(services, Url("Queries.xml"));
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.errorID, 0);
    EXPECT_TRUE(r.value);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLFILES"), 2);
    // The query file lands under the plain name, blank and per cent sign included.
    EXPECT_EQ(FileAttribute(Queries("Second 100%.aql"), "GUID"), kGuid2);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM VKSQLHELP WHERE HELPNAME = 'Codes list'"), 1);
    EXPECT_EQ(ReadBytes(Queries("extract.vkx")), "from the web");
    // Downloads pass through tmp, which must be empty once the import has finished.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("tmp")));
}

TEST_F(WebRepository, DownloadFailures) {
    Category("Audits");
    // The index names a query whose archive the server does not have.
    MakeZip(Www("Partial.zip"), {{"Partial.xml", IndexDocument({{"Absent", kGuid3}}, nullptr)}});

    // No archive exists for Missing.xml, so Read fails with error 8 and some message.
    TRepository missing(WebServices(), Url("Missing.xml"));
    std::string message;
    int errorID = 0;
    EXPECT_FALSE(missing.Read(message, errorID));
    EXPECT_EQ(errorID, 8);
    EXPECT_FALSE(message.empty());

    // Partial's index downloads and reads, but importing Absent fails with error 3 because the
    // server has no archive for that query.
    TRepository partial(WebServices(), Url("Partial.xml"));
    message.clear();
    errorID = 0;
    ASSERT_TRUE(partial.Read(message, errorID)) << message;
    EXPECT_FALSE(partial.ImportQueries(false, true, true, message, errorID));
    EXPECT_EQ(errorID, 3);
    EXPECT_EQ(message, "The query : Absent\r\n. Error retrieving file from web");

    // An unverified server is no repository.
    TRepository untrusted(Services(), Url("Partial.xml"));
    errorID = 0;
    EXPECT_FALSE(untrusted.Read(message, errorID));
    EXPECT_EQ(errorID, 8);
}

// ---- script files in a PostgreSQL suite --------------------------------------------------------------

class ScriptFilesInDatabase : public ::testing::Test {
protected:
    // Skips when no PostgreSQL test server is configured. Otherwise the test creates its own
    // database under a unique name, so its tables are never shared with another run.
    void SetUp() override {
        pg_ = TPgServer::FromEnvironment();
        if (!pg_) GTEST_SKIP() << kPgSkipReason;
        dbName_ = UniqueName("repository_scripts");
        admin_ = OpenOdbcConnection(pg_->OdbcString());
        // A database left over from an earlier run is dropped first; WITH (FORCE) also ends any
        // connection still open to it.
        admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
        admin_->ExecuteDirect("CREATE DATABASE " + dbName_);
        db_ = std::make_unique<THostDataBase>(&session_);
        // Interface, database type and date format are set before the connection string and Login;
        // the suite tables are then created in the new database.
        db_->SetDBInterface(2);
        db_->SetIntDBType(7);
        db_->SetDateFormat(4);
        db_->SetConnectionString(pg_->OdbcString(dbName_));
        db_->Login("", "");
        CreateSuiteDatabase(*db_);
        suite_ = std::make_unique<TDatabaseQuerySuite>(*db_, 1);
        inputs_ = std::make_unique<TDatabaseInputFileStore>(*db_);
        // The suite store reads and writes input files through the database and sends its errors
        // to reports_.
        store_ = std::make_unique<TSuiteStore>(*db_, "passphrase",
                                               [this](const std::string& m, int n) { reports_.emplace_back(m, n); });
        for (const char* f : {"queries", "output", "repo"}) std::filesystem::create_directories(dir_.File(f));
    }
    // Objects that use the suite connection are released, newest first, before the database is
    // dropped through the admin connection.
    void TearDown() override {
        store_.reset();
        inputs_.reset();
        suite_.reset();
        db_.reset();
        // admin_ is null when SetUp skipped before opening it, and then nothing is dropped.
        if (admin_) admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    std::optional<TPgServer> pg_;
    std::string dbName_;
    std::unique_ptr<IDbConnection> admin_;
    std::unique_ptr<THostDataBase> db_;
    std::unique_ptr<TDatabaseQuerySuite> suite_;
    std::unique_ptr<TDatabaseInputFileStore> inputs_;
    std::unique_ptr<TSuiteStore> store_;
    TVantorLog log_;
    std::vector<std::pair<std::string, int>> reports_;
};

// A query's external data names its script files: they are copied beside the
// suite's queries and stored in the suite's input-file table, where the
// session reads every other input file. A name that would leave the folder
// is refused.
TEST_F(ScriptFilesInDatabase, ExternalDataFilesAreStoredBesideTheQuery) {
    // The external data document named by this GUID; it must be stored under that GUID plus .eqd.
    const std::string good = "{AAAAAAAA-0000-4000-8000-000000000001}";
    TIndexQuery q{"Extract", kGuid1};
    // The statement text is escaped XML in which dollar signs delimit the GUID values; the third
    // statement names a path one folder up. With two extra statements, the Statements Count comes
    // to 3.
    q.statements =
        "    <Statement Sequence=\"2\" StatementName=\"Data\" DBType=\"999VKAPPS\">&lt;EXTERNALDATA GUID=$" + good +
        "$&gt;&lt;PARAMETERS&gt;&lt;P/&gt;&lt;/PARAMETERS&gt;&lt;/EXTERNALDATA&gt;</Statement>\r\n"
        "    <Statement Sequence=\"3\" StatementName=\"Bad\" DBType=\"999VKAPPS\">&lt;EXTERNALDATA "
        "GUID=$../escape$&gt;&lt;/EXTERNALDATA&gt;</Statement>\r\n";
    WriteBytes(dir_.File("repo/Extract.aql"), QueryDocument(q));
    WriteBytes(dir_.File("repo/" + good + ".eqd"), "<Search/>");
    // A real file one level above repo, so an import that followed ../ would find something to
    // store.
    WriteBytes(dir_.File("escape.eqd"), "outside");
    WriteBytes(dir_.File("repo/Queries.xml"), IndexDocument({q}, nullptr));

    // A separate environment with StoreFilesInDB set, so imported files go to the suite's
    // input-file table through inputs_.
    TQueryEnvironment env;
    env.ProgramVersion = "2.0.0.0";
    env.MainDatabaseName = "999VKAPPS";
    env.QueryFolder = dir_.File("queries");
    env.OutputFolder = dir_.File("output");
    env.StoreFilesInDB = true;
    env.DatabaseStore = inputs_.get();
    env.Suite = suite_.get();
    env.ShowError = [this](const std::string& m, int n) { reports_.emplace_back(m, n); };
    env.WriteStoreRow = [](TPremQuery& x) { return x.StoreRow().Write(); };
    TPremQueryList sessionQueries(env);
    TRepositoryServices s;
    s.Categories.Suite = suite_.get();
    s.Categories.Queries = env;
    s.Categories.ShowError = env.ShowError;
    s.Categories.Log = &log_;
    s.SessionQueries = &sessionQueries;
    s.UsesEQDFiles = true;
    // Script files are handed to the suite store, which keeps them in the database.
    s.StoreScriptFile = [this](const std::string& f, const std::string& p) { return store_->StoreScriptFile(f, p); };
    s.TempFolder = dir_.Path();

    const TRepositoryResult r = ImportRepository(s, dir_.File("repo/Queries.xml"));
    EXPECT_TRUE(r.value) << r.message;
    std::string text;
    // The good script file is in the database under its GUID name, with the bytes from repo.
    ASSERT_TRUE(store_->ReadInputFile(good + ".eqd", text));
    EXPECT_EQ(text, "<Search/>");
    // The query document itself is also stored as an input file.
    EXPECT_TRUE(store_->ReadInputFile("Extract.aql", text));
    EXPECT_NE(text.find(kGuid1), std::string::npos);
    // Pre-filling the text shows that ReadInputFile replaced it with an empty result rather than
    // leaving it alone.
    text = "unchanged";
    store_->ReadInputFile("../escape.eqd", text);
    EXPECT_EQ(text, "");
    // The refused name is reported with error 35, while the import as a whole still succeeds.
    EXPECT_TRUE(Contains(reports_, "The script file \"../escape.eqd\" cannot be used as a file name", 35));
}

// Checks the names of the script files that a query's statements refer to.
TEST(ExternalDataNamesOf, AQuery) {
    TQueryEnvironment env;
    env.MainDatabaseName = "999VKAPPS";
    struct TCase {
        const char* what;
        std::string sql;
        std::vector<std::string> names;
        const char* raises;
    };
    // Dollar delimiters and plain quotes both give GUID plus .eqd, and what follows inside the
    // element is not part of the name. Unclosed XML raises EStratumError.
    const TCase cases[] = {
        {"dollar quotes and parameters cut", "<EXTERNALDATA GUID=$B$>\r\n\t<Parameters><P/></Parameters></EXTERNALDATA>",
         {"B.eqd"}, nullptr},
        {"plain quotes", "<EXTERNALDATA GUID=\"A\"></EXTERNALDATA>", {"A.eqd"}, nullptr},
        {"broken", "<EXTERNALDATA GUID=$A$>", {}, "Error parsing Ext Dataset XML\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TPremQuery q(env);
        q.Statements().AddNew().SetSQL(c.sql);
        q.Statements().AddNew().SetSQL(c.sql);  // the same file twice is named once
        if (c.raises) {
            try {
                // Reaching the next line means nothing was thrown, which counts as a failure for
                // this case.
                ExternalDataNames(q, true);
                ADD_FAILURE() << "no error";
            } catch (const EStratumError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.raises, 0), 0u) << e.what();
            }
        } else {
            EXPECT_EQ(ExternalDataNames(q, true), c.names);
            // With the second argument false, the same query yields no names.
            EXPECT_TRUE(ExternalDataNames(q, false).empty());
        }
    }
}

}  // namespace
}  // namespace stratum
