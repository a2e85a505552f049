// SQL help entries on a real SQLite suite database made from the schema and
// real help folders: the help document written and read back, its damaged
// forms, the VKSQLHELP row, the list, the store in VKINPUTFILES, and names
// that must not leave the help folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/HostEngine.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/StratumError.h"
#include "query/QueryStore.h"
#include "query/SQLHelp.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::FixedNow;
using test::TestEnvironment;
using test::TReported;

// These three GUIDs are used across the tests. B is the help list that FixedEntry attaches to its
// second item and also DynamicEntry's own GUID, and the list tests look it up in lower case.
constexpr const char* kGuidA = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
constexpr const char* kGuidB = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
constexpr const char* kGuidC = "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";

// Each test gets a new SQLite suite database in its own temporary folder, an empty help folder,
// and an environment whose Suite and DatabaseStore are backed by that database.
class SQLHelp : public ::testing::Test {
protected:
    void SetUp() override {
        // The database comes first, because the suite and the input-file store are built on *db_.
        db_ = test::SqliteSuiteDatabase(dir_, session_);
        std::filesystem::create_directories(Helps());
        suite_ = std::make_unique<TDatabaseQuerySuite>(*db_, 1);
        inputs_ = std::make_unique<TDatabaseInputFileStore>(*db_);
        // The environment's ShowError appends to reported_, so every error a help entry shows can
        // be counted and checked.
        env_ = TestEnvironment(reported_);
        env_.Suite = suite_.get();
        env_.DatabaseStore = inputs_.get();
    }
    // Objects built on *db_ are released before it, in the reverse order of their construction.
    void TearDown() override {
        suite_.reset();
        inputs_.reset();
        db_.reset();
    }

    std::string Helps() const { return dir_.File("help"); }
    // FirstValue runs sql on the raw connection and returns the first column of the first row.
    TDbValue Value(const std::string& sql) { return FirstValue(*db_->Connection(), sql); }
    // The row count separates an insert from an update after each save.
    long long Rows() { return Value("select count(*) from VKSQLHELP").AsInt64(); }

    // Callers change env_, for example StoreFilesInDB, before calling this, so the entry is built
    // under the settings of the case.
    std::unique_ptr<TSQLHelp> NewHelp() { return std::make_unique<TSQLHelp>(env_, Helps()); }

    // A fixed entry of two items, the second with a help list of its own.
    std::unique_ptr<TSQLHelp> FixedEntry() {
        auto h = NewHelp();
        h->SetHelpName("Ethnic groups");
        h->SetGUID(kGuidA);
        h->SetAuthor("Dr Ada Lovelace");
        // The 0.75 day fraction adds 18 hours and is written as T18:00:00.
        h->SetEditDate(EncodeDate(2024, 3, 5) + 0.75);
        // An ampersand, double quotes and angle brackets exercise escaping in the document and
        // quoting in the table row.
        h->SetDescription("Census groups & \"others\" <coded>");
        h->SetCategory("Demography");
        // The version is written with two decimals as "1.50".
        h->SetVersion(1.5);
        h->SetDBType("999VKSTRATUM");
        h->SetDBVersion("3.0");
        // TextList is written as "Text List", both in the document and in the PARAMTYPE column.
        h->SetParamType(TQueryParamType::TextList);
        TSQLHelpItem& a = h->HelpItems().AddNew();
        a.SetParamName("White British");
        a.SetValue1FromPortable("A1");
        TSQLHelpItem& b = h->HelpItems().AddNew();
        b.SetParamName("Irish");
        // An apostrophe in an item value has to survive both the XML round trip and storage.
        b.SetValue1FromPortable("O'B");
        // Attaches another entry's GUID to this item as its own help list.
        b.AddSQLHelp(kGuidB);
        return h;
    }

    std::unique_ptr<TSQLHelp> DynamicEntry() {
        auto h = NewHelp();
        h->SetHelpName("Practices");
        h->SetGUID(kGuidB);
        h->SetAuthor("Nurse Bea Jones");
        h->SetEditDate(EncodeDate(2023, 12, 31));
        h->SetDescription("Practices of the area");
        h->SetCategory("Organisation");
        h->SetVersion(2);
        // Dynamic type makes the document carry a DynamicHelp section instead of FixedHelp.
        h->SetSQLHelpType(TSQLHelpType::Dynamic);
        h->SetParamType(TQueryParamType::Integer);
        // The select database name is written as the DBType attribute of DynamicHelp.
        h->SetSelectDatabaseName("HOSTDB2");
        h->SetFormatString("%s (%d)");
        h->SetSQLParameter(2);
        // The CR LF, < and <> in the SELECT check that element text keeps line breaks and escapes
        // markup characters.
        h->SetSQLSelectString("select NAME, ID from PRACTICES\r\nwhere ID < 10 and NAME <> 'x'");
        h->SetSQLSelectAllString("select NAME, ID from PRACTICES");
        return h;
    }

    // Members are destroyed in reverse order, so db_ goes before session_, which it was given by
    // pointer, and before dir_.
    TTempDir dir_;
    TStandaloneHostSession session_;
    std::unique_ptr<THostDataBase> db_;
    std::unique_ptr<TDatabaseQuerySuite> suite_;
    std::unique_ptr<TDatabaseInputFileStore> inputs_;
    TReported reported_;
    // env_ holds a callback capturing reported_ by reference.
    TQueryEnvironment env_;
};

// Written, read back from the file by another entry, written again: the same
// text, and the entry read holds what was written.
TEST_F(SQLHelp, DocumentsRoundTripThroughTheirFiles) {
    // Each case writes the entry's document to a file, loads it into a new entry and compares
    // every field and item.
    struct TCase {
        const char* what;
        bool dynamic;
    };
    const TCase cases[] = {{"fixed", false}, {"dynamic", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = c.dynamic ? DynamicEntry() : FixedEntry();
        const std::string text = h->DocumentText();
        const std::string path = dir_.File(std::string(c.what) + ".aqh");
        WriteBytes(path, text);

        auto back = NewHelp();
        // LastError explains why a load failed.
        ASSERT_TRUE(back->LoadDefinitionFromFile(path)) << back->LastError();
        EXPECT_TRUE(back->Loaded());
        // Byte-for-byte equality of the rewritten text shows that reading keeps everything the
        // writer puts out.
        EXPECT_EQ(back->DocumentText(), text);
        EXPECT_EQ(back->HelpName(), h->HelpName());
        EXPECT_EQ(back->GUID(), h->GUID());
        EXPECT_EQ(back->Author(), h->Author());
        // Dates and versions are doubles, hence DOUBLE_EQ.
        EXPECT_DOUBLE_EQ(back->EditDate(), h->EditDate());
        EXPECT_EQ(back->Description(), h->Description());
        EXPECT_EQ(back->Category(), h->Category());
        EXPECT_DOUBLE_EQ(back->Version(), h->Version());
        EXPECT_EQ(back->SQLHelpType(), h->SQLHelpType());
        EXPECT_EQ(back->ParamType(), h->ParamType());
        EXPECT_EQ(back->DBType(), h->DBType());
        EXPECT_EQ(back->DBVersion(), h->DBVersion());
        EXPECT_EQ(back->SelectDatabaseName(), h->SelectDatabaseName());
        EXPECT_EQ(back->FormatString(), h->FormatString());
        EXPECT_EQ(back->SQLParameter(), h->SQLParameter());
        EXPECT_EQ(back->SQLSelectString(), h->SQLSelectString());
        EXPECT_EQ(back->SQLSelectAllString(), h->SQLSelectAllString());
        ASSERT_EQ(back->HelpItems().Count(), h->HelpItems().Count());
        for (int i = 0; i < h->HelpItems().Count(); ++i) {
            // Items takes a size_t while Count returns int, hence the casts.
            const TSQLHelpItem& want = h->HelpItems().Items(static_cast<size_t>(i));
            const TSQLHelpItem& got = back->HelpItems().Items(static_cast<size_t>(i));
            EXPECT_EQ(got.ParamName(), want.ParamName());
            // The portable form is compared, the same form SetValue1FromPortable was given.
            EXPECT_EQ(got.PortableValue1(), want.PortableValue1());
            EXPECT_EQ(got.SQLHelpGUIDs(), want.SQLHelpGUIDs());
        }
    }
}

// The header in the order the help document gives it, the document type, and
// items named by position without Sequence.
TEST_F(SQLHelp, DocumentIsWrittenInItsOrder) {
    // Everything before Description is compared exactly: the declaration, the DOCTYPE and the root
    // attributes in their fixed order. ApplicationVersion comes from the environment's
    // ProgramVersion.
    const std::string fixed = FixedEntry()->DocumentText();
    EXPECT_EQ(fixed.substr(0, fixed.find("<Description>")),
              "<?xml version=\"1.0\"?>\r\n"
              "<!DOCTYPE xmlvantorsqlhelp>\r\n"
              "<SQLHelp xmlns=\"http://www.vantor.example/stratumhelp\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:schemaLocation=\"http://www.vantor.example/stratumhelp "
              "http://www.vantor.example/XML/schemas/VkSQLHelp.xsd\" HelpName=\"Ethnic groups\" "
              "Author=\"Dr Ada Lovelace\" GUID=\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\" Version=\"1.50\" "
              "EditDate=\"2024-03-05T18:00:00\" DBType=\"999VKSTRATUM\" DBVersion=\"3.0\" SQLHelpType=\"Fixed\" "
              "ApplicationVersion=\"2.0.0.0\" ParamType=\"Text List\" Category=\"Demography\">\r\n  ");
    // Items are written as numbered elements HelpItem1, HelpItem2 inside HelpItems, which carries
    // Count, and are indented six spaces.
    EXPECT_NE(fixed.find("<HelpItems Count=\"2\">\r\n      <HelpItem1 ParamName=\"White British\""), std::string::npos)
        << fixed;
    EXPECT_NE(fixed.find("<HelpItem2 ParamName=\"Irish\""), std::string::npos);
    // Position alone names the item, so no Sequence attribute is written.
    EXPECT_EQ(fixed.find("Sequence=\"1\" ParamName"), std::string::npos);
    // A fixed entry writes no DynamicHelp section, and a dynamic one writes no FixedHelp.
    EXPECT_EQ(fixed.find("DynamicHelp"), std::string::npos);

    const std::string dynamic = DynamicEntry()->DocumentText();
    // DynamicHelp carries the select database, format and parameter. The SELECT keeps CR LF and
    // has < written as &lt; and <> as &lt;&gt;.
    EXPECT_NE(dynamic.find("<DynamicHelp DBType=\"HOSTDB2\" FormatString=\"%s (%d)\" SQLParameter=\"2\">\r\n"
                           "    <SQLSelectString>select NAME, ID from PRACTICES\r\nwhere ID &lt; 10 and NAME "
                           "&lt;&gt; 'x'</SQLSelectString>"),
              std::string::npos)
        << dynamic;
    EXPECT_EQ(dynamic.find("FixedHelp"), std::string::npos);
}

// Builds a minimal help document: HelpName, EditDate, SQLHelpType and ParamType on the root, then
// a Description, then body. extra is appended to the root attributes.
std::string Document(const std::string& type, const std::string& body, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\r\n<!DOCTYPE xmlvantorsqlhelp>\r\n<SQLHelp HelpName=\"Edge\" "
           "EditDate=\"2024-01-02T00:00:00\" SQLHelpType=\"" +
           type + "\" ParamType=\"Text\"" + extra + ">\r\n<Description>d</Description>\r\n" + body + "</SQLHelp>\r\n";
}

// This is the smallest dynamic section that reads as loaded; its empty DBType keeps the main
// database.
constexpr const char* kDynamicBody =
    "<DynamicHelp DBType=\"\" FormatString=\"%s\" SQLParameter=\"1\"><SQLSelectString>select 1</SQLSelectString>"
    "</DynamicHelp>";
// One complete item, reused by the fixed-help cases.
constexpr const char* kOneItem = "<HelpItem1 ParamName=\"One\" ParamType=\"Text\" Value1=\"1\"/>";

// The type is matched regardless of case and unknown text falls back to Fixed. At most Count items
// are read and never more than are present, so Count 2000000000 with two items gives 2. A missing
// ParamName or FormatString reads without a throw but not loaded. A missing section throws with
// the exact message.
TEST_F(SQLHelp, DamagedAndUnusualDocuments) {
    struct TCase {
        const char* what;
        std::string xml;
        const char* raises;  // nullptr: reads without raising
        // ReadXml returns this flag, and Loaded() reports the same value afterwards.
        bool loaded;
        TSQLHelpType type;
        int items;
    };
    const TCase cases[] = {
        {"lower-case dynamic", Document("dynamic", kDynamicBody), nullptr, true, TSQLHelpType::Dynamic, 0},
        {"unknown type is fixed", Document("Other", std::string("<FixedHelp><HelpItems Count=\"1\">") + kOneItem +
                                                        "</HelpItems></FixedHelp>"),
         nullptr, true, TSQLHelpType::Fixed, 1},
        {"second item missing",
         Document("Fixed", std::string("<FixedHelp><HelpItems Count=\"2\">") + kOneItem + "</HelpItems></FixedHelp>"),
         nullptr, true, TSQLHelpType::Fixed, 1},
        {"count beyond the items",
         Document("Fixed", std::string("<FixedHelp><HelpItems Count=\"2000000000\">") + kOneItem +
                               "<HelpItem3 ParamName=\"Three\"/></HelpItems></FixedHelp>"),
         nullptr, true, TSQLHelpType::Fixed, 2},
        {"item beyond the count",
         Document("Fixed", std::string("<FixedHelp><HelpItems Count=\"1\">") + kOneItem +
                               "<HelpItem2 ParamName=\"Two\"/></HelpItems></FixedHelp>"),
         nullptr, true, TSQLHelpType::Fixed, 1},
        {"item without a name",
         Document("Fixed", "<FixedHelp><HelpItems Count=\"1\"><HelpItem1 Value1=\"x\"/></HelpItems></FixedHelp>"),
         nullptr, false, TSQLHelpType::Fixed, 1},
        {"no FormatString", Document("Dynamic", "<DynamicHelp SQLParameter=\"1\"><SQLSelectString>s</SQLSelectString></DynamicHelp>"),
         nullptr, false, TSQLHelpType::Dynamic, 0},
        {"no SQLSelectString",
         Document("Dynamic", "<DynamicHelp FormatString=\"%s\" SQLParameter=\"1\"></DynamicHelp>"),
         "SQL Select string missing from File", false, TSQLHelpType::Dynamic, 0},
        {"no DynamicHelp", Document("Dynamic", ""), "Dynamic help missing from File", false, TSQLHelpType::Dynamic, 0},
        {"no FixedHelp", Document("Fixed", ""), "Fixed help missing from File", false, TSQLHelpType::Fixed, 0},
        {"no HelpItems", Document("Fixed", "<FixedHelp/>"), "Help Items missing from File", false,
         TSQLHelpType::Fixed, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = NewHelp();
        // When ReadXml throws, Loaded() must still be false afterwards.
        if (c.raises) {
            try {
                h->ReadXml(c.xml);
                // This line runs only if ReadXml returned instead of throwing.
                ADD_FAILURE() << "read without raising";
            } catch (const EStratumError& e) {
                EXPECT_STREQ(e.what(), c.raises);
            }
            EXPECT_FALSE(h->Loaded());
            continue;
        }
        EXPECT_EQ(h->ReadXml(c.xml), c.loaded);
        EXPECT_EQ(h->Loaded(), c.loaded);
        EXPECT_EQ(h->SQLHelpType(), c.type);
        EXPECT_EQ(h->HelpItems().Count(), c.items);
    }

    // A missing HelpName or EditDate leaves the entry read but not loaded.
    auto h = NewHelp();
    const std::string noDate = "<SQLHelp HelpName=\"E\" SQLHelpType=\"Dynamic\">" + std::string(kDynamicBody) +
                               "</SQLHelp>";
    EXPECT_FALSE(h->ReadXml(noDate));
    // The rest of the document is still read even though ReadXml returns false.
    EXPECT_EQ(h->SQLSelectString(), "select 1");
    // An empty DBType keeps the suite's main host database for the SELECT.
    EXPECT_EQ(h->SelectDatabaseName(), "999VKSTRATUM");
}

// In both storage modes, a name with nothing stored gives exactly one report: CR LF before the
// name, code 17.
TEST_F(SQLHelp, MissingAndUnreadableDocumentsAreReported) {
    for (bool inDatabase : {false, true}) {
        SCOPED_TRACE(inDatabase ? "store mode" : "file mode");
        // StoreFilesInDB is set before NewHelp, so the entry is built in this mode.
        env_.StoreFilesInDB = inDatabase;
        // Clearing the errors on each pass makes the count check apply to this pass alone.
        reported_.errors.clear();
        auto h = NewHelp();
        h->SetHelpName("Nowhere");
        EXPECT_FALSE(h->LoadDefinition());
        ASSERT_EQ(reported_.errors.size(), 1u);
        EXPECT_EQ(reported_.errors[0].first, "File missing for \r\nNowhere");
        EXPECT_EQ(reported_.errors[0].second, 17);
    }
    reported_.errors.clear();
    // The unclosed Description makes the XML unparsable. The report starts with the parser's line
    // message and uses the same code 17 as a missing file.
    WriteBytes(Helps() + "/Broken.aqh", "<SQLHelp HelpName=\"x\"><Description></SQLHelp>");
    env_.StoreFilesInDB = false;
    auto h = NewHelp();
    h->SetHelpName("Broken");
    EXPECT_FALSE(h->LoadDefinition());
    ASSERT_EQ(reported_.errors.size(), 1u);
    EXPECT_EQ(reported_.errors[0].first.rfind("Error on line: ", 0), 0u) << reported_.errors[0].first;
    EXPECT_EQ(reported_.errors[0].second, 17);
}

// The row is inserted with its key read back, then updated under that key;
// the document lands in the help folder.
TEST_F(SQLHelp, SavingInsertsThenUpdatesTheRow) {
    // The first save inserts a row, and SQLHelpID takes the key read back after the insert.
    auto h = FixedEntry();
    ASSERT_TRUE(h->SaveDefinition()) << h->LastError();
    const int id = h->SQLHelpID();
    EXPECT_GT(id, 0);
    EXPECT_EQ(Rows(), 1);
    const std::string where = " from VKSQLHELP where SQLHELPID = " + std::to_string(id);
    EXPECT_EQ(Value("select HELPNAME" + where).AsString(), "Ethnic groups");
    EXPECT_EQ(Value("select GUID" + where).AsString(), kGuidA);
    EXPECT_EQ(Value("select DESCRIPTION" + where).AsString(), "Census groups & \"others\" <coded>");
    EXPECT_EQ(Value("select PARAMTYPE" + where).AsString(), "Text List");
    EXPECT_EQ(Value("select CATEGORY" + where).AsString(), "Demography");
    // HELPVERSION holds text with two decimals, not a number.
    EXPECT_EQ(Value("select HELPVERSION" + where).AsString(), "1.50");
    // In file mode the document goes to HelpName plus ".aqh" in the help folder and matches
    // DocumentText byte for byte.
    EXPECT_EQ(ReadBytes(Helps() + "/Ethnic groups.aqh"), h->DocumentText());

    // An apostrophe in the updated text has to be stored exactly as given.
    h->SetDescription("Groups of O'Neill");
    h->SetVersion(1.75);
    ASSERT_TRUE(h->SaveDefinition()) << h->LastError();
    // The same key and a row count still at 1 show that the second save updated the row instead of
    // inserting one.
    EXPECT_EQ(h->SQLHelpID(), id);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Value("select DESCRIPTION" + where).AsString(), "Groups of O'Neill");
    EXPECT_EQ(Value("select HELPVERSION" + where).AsString(), "1.75");

    // A second entry of another name gets a key of its own.
    auto d = DynamicEntry();
    ASSERT_TRUE(d->SaveDefinition()) << d->LastError();
    EXPECT_GT(d->SQLHelpID(), id);
    EXPECT_EQ(Rows(), 2);
    // None of the three saves reported an error.
    EXPECT_TRUE(reported_.errors.empty());
}

TEST_F(SQLHelp, StoreModeKeepsDocumentsInTheSuiteDatabase) {
    // In store mode the document goes to VKINPUTFILES under HelpName plus ".aqh".
    env_.StoreFilesInDB = true;
    auto h = DynamicEntry();
    ASSERT_TRUE(h->SaveDefinition()) << h->LastError();
    std::string stored;
    ASSERT_TRUE(inputs_->Read("Practices.aqh", stored));
    EXPECT_EQ(stored, h->DocumentText());
    // No file is written to the help folder in this mode.
    EXPECT_FALSE(std::filesystem::exists(Helps() + "/Practices.aqh"));

    auto back = NewHelp();
    back->SetHelpName("Practices");
    // A name alone is enough to load the document back from the store.
    ASSERT_TRUE(back->LoadDefinition()) << back->LastError();
    EXPECT_EQ(back->SQLSelectString(), h->SQLSelectString());
    EXPECT_EQ(back->DocumentText(), stored);
}

TEST_F(SQLHelp, VersionZeroTakesTheStoredDocumentsVersion) {
    auto h = FixedEntry();
    ASSERT_TRUE(h->SaveDefinition()) << h->LastError();
    auto other = NewHelp();
    other->SetHelpName("Ethnic groups");
    // Version 0 makes VersionText take the version of the stored document, "1.50", instead of
    // giving "0.00".
    other->SetVersion(0);
    EXPECT_EQ(other->VersionText(), "1.50");
    // Only the version is taken from the stored document; no items are loaded.
    EXPECT_EQ(other->HelpItems().Count(), 0);
}

// A name that is no single path component is refused before the row or any
// file is written, and is never read from outside the help folder.
TEST_F(SQLHelp, NamesThatLeaveTheHelpFolderAreRefused) {
    // A valid document sits one level above the help folder, where "../outside" would reach it if
    // the name were used as a path.
    WriteBytes(dir_.File("outside.aqh"), FixedEntry()->DocumentText());
    // The names are a step out of the folder, a sub-path, the parent itself, and an empty name.
    const char* names[] = {"../outside", "sub/inner", "..", ""};
    for (bool inDatabase : {false, true}) {
        env_.StoreFilesInDB = inDatabase;
        for (const char* name : names) {
            SCOPED_TRACE(std::string(inDatabase ? "store mode: " : "file mode: ") + name);
            reported_.errors.clear();
            auto h = FixedEntry();
            h->SetHelpName(name);
            // The save is refused before any key is assigned, with a single report naming the
            // problem.
            EXPECT_FALSE(h->SaveDefinition());
            EXPECT_EQ(h->SQLHelpID(), 0);
            ASSERT_EQ(reported_.errors.size(), 1u);
            EXPECT_NE(reported_.errors[0].first.find("cannot be used as a file name"), std::string::npos)
                << reported_.errors[0].first;

            reported_.errors.clear();
            auto r = NewHelp();
            r->SetHelpName(name);
            // The load is refused as well, so the document outside the folder is never read.
            EXPECT_FALSE(r->LoadDefinition());
            EXPECT_FALSE(r->Loaded());
            ASSERT_EQ(reported_.errors.size(), 1u);
            EXPECT_NE(reported_.errors[0].first.find("cannot be used as a file name"), std::string::npos);
        }
    }
    // After every attempt there is no VKSQLHELP row, no stored input file, and nothing in the help
    // folder.
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Value("select count(*) from VKINPUTFILES").AsInt64(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(Helps()));
}

// Only table rows are written here, no documents. The list orders by category, then name: Zeta
// under Alpha comes first, then Alpha and Beta under Omega.
TEST_F(SQLHelp, ListLoadsTheRowsByCategoryAndName) {
    struct TRow {
        const char* name;
        const char* guid;
        const char* category;
    };
    const TRow rows[] = {{"Zeta", kGuidA, "Alpha"}, {"Beta", kGuidB, "Omega"}, {"Alpha", kGuidC, "Omega"}};
    for (const TRow& r : rows) {
        auto h = NewHelp();
        h->SetHelpName(r.name);
        h->SetGUID(r.guid);
        h->SetCategory(r.category);
        h->SetDescription(std::string("About ") + r.name);
        h->SetEditDate(EncodeDate(2024, 2, 29));
        h->SetParamType(TQueryParamType::Date);
        h->SetVersion(3.25);
        ASSERT_TRUE(h->WriteStoreRow()) << h->LastError();
    }
    TSQLHelpList list(env_, Helps());
    ASSERT_TRUE(list.LoadAll());
    ASSERT_EQ(list.Count(), 3);
    const char* order[] = {"Zeta", "Alpha", "Beta"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.Items(i)->HelpName(), order[i]);
    const TSQLHelp& first = *list.Items(0);
    EXPECT_GT(first.SQLHelpID(), 0);
    EXPECT_EQ(first.GUID(), kGuidA);
    EXPECT_EQ(first.Description(), "About Zeta");
    EXPECT_EQ(first.Category(), "Alpha");
    EXPECT_EQ(first.ParamType(), TQueryParamType::Date);
    EXPECT_DOUBLE_EQ(first.Version(), 3.25);
    // DateOf drops the time part, so the stored date is compared by day only.
    EXPECT_DOUBLE_EQ(DateOf(first.EditDate()), EncodeDate(2024, 2, 29));

    // The lookup by GUID ignores case: the lower-case text finds Beta at index 2.
    EXPECT_EQ(list.FindByGUID("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), list.Items(2));
    // The lookup by name ignores case too, and an unknown name gives nullptr.
    EXPECT_EQ(list.FindByName("alpha"), list.Items(1));
    EXPECT_EQ(list.FindByName("Gamma"), nullptr);
    EXPECT_EQ(list.FindByGUID(kNullGUIDText), nullptr);

    // AddNew appends an entry with defaults: SQLParameter 1, version 1.0, and the environment's
    // main database for the SELECT.
    TSQLHelp& added = list.AddNew();
    EXPECT_EQ(list.Last(), &added);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(added.SQLParameter(), 1);
    EXPECT_DOUBLE_EQ(added.Version(), 1.0);
    EXPECT_EQ(added.SelectDatabaseName(), "999VKSTRATUM");
    // Deleting index 0 shifts the rest down, so only indexes 0 to 2 remain and index 3 is refused.
    EXPECT_TRUE(list.Delete(0));
    EXPECT_FALSE(list.Delete(3));
    EXPECT_EQ(list.Items(0)->HelpName(), "Alpha");
    // An index out of range gives nullptr instead of throwing.
    EXPECT_EQ(list.Items(3), nullptr);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Last(), nullptr);
}

// A catalogue's entry against the list: new, older, the same or newer by
// Version, taking the stored entry's key.
TEST_F(SQLHelp, CatalogueEntriesAreComparedWithTheList) {
    // The list holds one entry in memory only: GUID B, version 2.0, key 41.
    TSQLHelpList list(env_, Helps());
    TSQLHelp& stored = list.AddNew();
    stored.SetHelpName("Practices");
    stored.SetGUID(kGuidB);
    stored.SetVersion(2.0);
    stored.SetSQLHelpID(41);
    struct TCase {
        const char* guid;
        const char* version;
        int result;
        int id;
    };
    // The result is 0 when the GUID is not in the list, and 1, 2 or 3 when the catalogue version
    // is older, the same or newer. The stored key is taken on a match and is 0 otherwise. The GUID
    // match ignores case.
    const TCase cases[] = {{kGuidA, "9.00", 0, 0},
                           {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "1.50", 1, 41},
                           {kGuidB, "2.00", 2, 41},
                           {kGuidB, "2.50", 3, 41}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.guid) + " " + c.version);
        pugi::xml_document doc;
        const std::string xml = std::string("<SQLHelp HelpName=\"Practices\" Author=\"A\" EditDate=\"2024-05-06T07:08:09\" GUID=\"") +
                                c.guid + "\" DBVersion=\"3.0\" DBType=\"999VKSTRATUM\" Version=\"" + c.version +
                                "\" Category=\"Organisation\"><Description>Listed</Description></SQLHelp>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        auto h = NewHelp();
        // Reads the root attributes and Description from the catalogue node, then compares the
        // result with the list.
        h->LoadFromCatalogueNode(doc.first_child(), &list);
        EXPECT_EQ(h->CompareResult(), c.result);
        EXPECT_EQ(h->SQLHelpID(), c.id);
        EXPECT_EQ(h->HelpName(), "Practices");
        EXPECT_EQ(h->Description(), "Listed");
        EXPECT_EQ(h->Category(), "Organisation");
        EXPECT_EQ(h->DBType(), "999VKSTRATUM");
        // The node has no ApplicationVersion, and the value read is not the environment's
        // ProgramVersion.
        EXPECT_EQ(h->ApplicationVersion(), "1.2.1.0");
        EXPECT_DOUBLE_EQ(h->EditDate(), EncodeDate(2024, 5, 6) + EncodeTime(7, 8, 9, 0));
    }
}

// With VKSQLHELP dropped, LoadAll fails and makes exactly one report, with code 15.
TEST_F(SQLHelp, ListReportsAMissingTable) {
    db_->Connection()->ExecuteDirect("drop table VKSQLHELP");
    TSQLHelpList list(env_, Helps());
    EXPECT_FALSE(list.LoadAll());
    ASSERT_EQ(reported_.errors.size(), 1u);
    EXPECT_EQ(reported_.errors[0].second, 15);
}

}  // namespace
}  // namespace stratum
