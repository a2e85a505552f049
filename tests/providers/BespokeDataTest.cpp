// Bespoke data: the request reader, the load of a provider's output into
// SQLite tables (on the load's own connection) with the names it refuses, and
// the binding driven by TVkQuery::RunBespokeData against the sample provider of
// tools/samples/bespoke-provider, activated on a private session bus.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/DateTime.h"
#include "functions/VantorLog.h"
#include "providers/BespokeDataDLL.h"
#include "providers/QVNLoadDataThread.h"
#include "session/RunnerSettings.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Raised.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {

namespace {

// kGuid fills the request's GUID element; the load then reads the provider's extract from the
// output folder as kGuid + ".axr", the name Load writes and the tests list.
const std::string kGuid = "{5E0C2B7A-1111-4A2B-9C3D-000000000001}";
// Each data set id also names the file its packet becomes in the output folder, id + ".xml", which
// the tests expect to be removed or kept.
const std::string kSet1 = "{AAAAAAAA-0000-0000-0000-000000000001}";
const std::string kSet2 = "{BBBBBBBB-0000-0000-0000-000000000002}";

// A request for the class, with these DATASET elements (inner XML) and extra
// elements of the root.
std::string Request(const std::string& className, const std::string& dataSets, const std::string& extra = {}) {
    // extra goes straight after GUID inside the root, so a test can add elements such as SAMPLE;
    // an empty dataSets leaves out the DATASETS element altogether, which is the
    // request-without-data-sets case.
    std::string r = "<BespokeRequest><DLL>" + className + "</DLL><GUID>" + kGuid + "</GUID>" + extra;
    if (!dataSets.empty()) r += "<DATASETS>" + dataSets + "</DATASETS>";
    return r + "</BespokeRequest>";
}

// rows below zero, the default, leaves out ROWS; the provider tests pass a count, and
// DataSet(kSet1, "T1", 2) followed by two rows in T1 shows the sample provider writes that many
// rows.
std::string DataSet(const std::string& name, const std::string& table, int rows = -1) {
    return "<DATASET><DATASETNAME>" + name + "</DATASETNAME><TARGETTABLE>" + table + "</TARGETTABLE>" +
           (rows >= 0 ? "<ROWS>" + std::to_string(rows) + "</ROWS>" : std::string()) + "</DATASET>";
}

// An extract of data packets, each after its DatasetID marker.
struct TPacket {
    // id goes in the DatasetID attribute of the marker before the packet; a request's DATASETNAME
    // finds its packet through it.
    std::string id;
    std::string fieldDefs;
    std::string rows;
};
// Each packet is preceded by a self-closed DataSet marker and all sit under one Extract root;
// nothing is escaped here, so row data must already hold entities such as &apos;.
std::string Extract(const std::vector<TPacket>& packets) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Extract>";
    for (const TPacket& p : packets)
        x += "<DataSet DatasetID=\"" + p.id + "\"/><DATAPACKET Version=\"2.0\"><METADATA><FIELDDEFS>" + p.fieldDefs +
             "</FIELDDEFS><PARAMS/></METADATA><ROWDATA>" + p.rows + "</ROWDATA></DATAPACKET>";
    return x + "</Extract>";
}

// These three fields match the first three columns of T1, T2 and STRICT_T; WEIGHT is absent, so
// rows loaded from them end with an empty fourth column.
const char* const kPatientFields =
    "<FIELDDEF fieldname=\"PATIENT_ID\" fieldtype=\"i4\"/>"
    "<FIELDDEF fieldname=\"SURNAME\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELDDEF fieldname=\"SEEN\" fieldtype=\"date\"/>";

// An empty surname leaves the SURNAME field out of the row, so it loads as NULL, which STRICT_T
// refuses; seen is written as given, so "" and "2024" reach the loader unchanged.
std::string PatientRow(int id, const std::string& surname, const std::string& seen) {
    std::string row = "<ROW><FIELDS><FIELD FieldName=\"PATIENT_ID\" Data=\"" + std::to_string(id) + "\"/>";
    if (!surname.empty()) row += "<FIELD FieldName=\"SURNAME\" Data=\"" + surname + "\"/>";
    return row + "<FIELD FieldName=\"SEEN\" Data=\"" + seen + "\"/></FIELDS></ROW>";
}

// A SQLite host database with the target tables, and the rows they hold.
class TTargetDatabase {
public:
    // Registers the file as a SQLite host named HOST and creates the targets; STRICT_T differs
    // only by its NOT NULL SURNAME and lacks WEIGHT, which lets an insert fail part way through a
    // packet.
    explicit TTargetDatabase(const std::string& path) : path_(path) {
        EXPECT_TRUE(test::AddSqliteHost(hosts_, path, "HOST"));
        Exec("CREATE TABLE T1 (PATIENT_ID INTEGER, SURNAME VARCHAR(40), SEEN DATE, WEIGHT DOUBLE PRECISION)");
        Exec("CREATE TABLE T2 (PATIENT_ID INTEGER, SURNAME VARCHAR(40), SEEN DATE, WEIGHT DOUBLE PRECISION)");
        Exec("CREATE TABLE STRICT_T (PATIENT_ID INTEGER, SURNAME VARCHAR(40) NOT NULL, SEEN DATE)");
    }
    // The constructor adds exactly one host, hence index 0.
    THostDataBase& Host() { return hosts_.Items(0); }
    void Exec(const std::string& sql) { Host().Connection()->ExecuteDirect(sql); }
    // The rows as texts "id|surname|seen|weight", in insertion order, read on a
    // connection of their own.
    std::vector<std::string> Rows(const std::string& table) {
        // A fresh connection reads the file as any other connection would, not through the host's
        // connection the tables were created on.
        auto conn = OpenSqliteConnection(path_);
        auto st = conn->Prepare("select * from " + table + " order by rowid");
        std::vector<std::string> rows;
        std::vector<TDbValue> row;
        if (st->Execute()) {
            while (st->Fetch(row)) {
                std::string text;
                // Values are joined with "|" and NULL reads as empty, so a row 7, NULL, NULL, 70.5
                // becomes "7|||70.5"; dates come back as dd/mm/yyyy, as the expectations show.
                for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i].AsString();
                rows.push_back(text);
            }
        }
        return rows;
    }
    TDataConnectionOpener Opener() {
        const std::string path = path_;
        // The lambda captures the path by value, so each call opens a new connection to the same
        // file, whatever happens to this object's member.
        return [path] { return OpenSqliteConnection(path); };
    }

private:
    std::string path_;
    THostDatabaseList hosts_;
};

}  // namespace

// ---- the request ---------------------------------------------------------------------------

TEST(BespokeRequestTest, ReadsNamesIgnoringCaseInDocumentOrder) {
    // r is reused below; the second parse shows that fields absent from a later request come back
    // empty instead of keeping earlier values.
    TBespokeRequest r;
    // Element names vary in case, values carry spaces and newlines that get trimmed, the unknown
    // Other element is skipped and the second data set gives its children in the other order.
    ASSERT_TRUE(ParseBespokeRequest(
        "<?xml version=\"1.0\"?><request><dll> Acme.Extracts </dll><Guid>\n{G}\n</Guid><DataSets>"
        "<DataSet><DataSetName>B</DataSetName><TargetTable>TB</TargetTable></DataSet>"
        "<Other/><dataset><TARGETTABLE>TA</TARGETTABLE><DATASETNAME>A</DATASETNAME></dataset>"
        "</DataSets></request>",
        r));
    EXPECT_EQ(r.dll, "Acme.Extracts");
    EXPECT_EQ(r.guid, "{G}");
    // Pairs are (name, target table) in document order, so B comes before A.
    EXPECT_EQ(r.dataSets, (std::vector<std::pair<std::string, std::string>>{{"B", "TB"}, {"A", "TA"}}));

    ASSERT_TRUE(ParseBespokeRequest("<R><GUID>x</GUID></R>", r));
    EXPECT_TRUE(r.dll.empty());
    EXPECT_TRUE(r.dataSets.empty());
    // Empty text, text that is not XML and an unclosed element all make the parse fail.
    for (const char* broken : {"", "not xml", "<R><DLL>x</R>"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(ParseBespokeRequest(broken, r));
    }
}

// ---- the load ----------------------------------------------------------------------------

TEST(BespokeLoadTest, InsertTextAndIdentifiers) {
    // Column names are joined with commas and numbered placeholders follow in the same order,
    // spacing as shown; a schema-qualified table name passes through as given.
    EXPECT_EQ(BespokeInsertSQL("T", {"A", "B", "C"}), "INSERT INTO T (A,B,C) VALUES ( :param0, :param1, :param2) ");
    EXPECT_EQ(BespokeInsertSQL("S.T", {"X"}), "INSERT INTO S.T (X) VALUES ( :param0) ");

    struct TCase {
        const char* text;
        bool plain, qualified;
    };
    // Plain names start with a letter or underscore, then letters, digits, _ or $; qualified mode
    // adds up to three dot-separated parts ("a.b.c" passes, "a.b.c.d" does not), while empty
    // parts, spaces, quotes, hyphens, semicolons and a leading digit fail in both modes.
    const TCase cases[] = {
        {"T1", true, true},          {"_x$2", true, true},        {"main.T1", false, true},
        {"a.b.c", false, true},      {"a.b.c.d", false, false},   {"1T", false, false},
        {"", false, false},          {"T 1", false, false},       {"T1;DROP TABLE T2", false, false},
        {"a..b", false, false},      {"\"T\"", false, false},     {"T-1", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsBespokeIdentifier(c.text, false), c.plain);
        EXPECT_EQ(IsBespokeIdentifier(c.text, true), c.qualified);
    }
}

// Members initialise in declaration order, so dir_ must come first: db_ creates host.db inside it
// and out_ takes its path, which is also where Load writes the extract.
class BespokeLoadThreadTest : public ::testing::Test {
protected:
    TTempDir dir_;
    TTargetDatabase db_{dir_.File("host.db")};
    std::string out_ = dir_.Path();

    // Writes the extract when one is given, runs the load thread to its end on the target
    // database's opener and returns the thread's error text, "" on success.
    std::string Load(const std::string& request, const std::string& extract) {
        if (!extract.empty()) WriteBytes(dir_.File(kGuid + ".axr"), extract);
        TQVNLoadDataThread thread(request, out_, "", db_.Opener());
        thread.Start();
        // WaitFor blocks until the thread has run, so Finished must be true and Error is read only
        // once the load is over.
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
        return thread.Error();
    }
};

TEST_F(BespokeLoadThreadTest, DataSetsGoToTheirTablesAndTheirFilesGo) {
    // The data sets are listed in the reverse of the packets' order, so each must find its packet
    // by id, not by position.
    const std::string request = Request("X.Y", DataSet(kSet2, "T2") + DataSet(kSet1, "T1"));
    const std::string extract = Extract({
        {kSet1, kPatientFields, PatientRow(1, "Smith", "20240131") + PatientRow(2, "O&apos;Neil", "")},
        {kSet2,
         "<FIELDDEF fieldname=\"WEIGHT\" fieldtype=\"r8\"/><FIELDDEF fieldname=\"PATIENT_ID\" fieldtype=\"i4\"/>",
         "<ROW><FIELDS><FIELD FieldName=\"WEIGHT\" Data=\"70.5\"/><FIELD FieldName=\"PATIENT_ID\" Data=\"7\"/>"
         "</FIELDS></ROW>"},
    });
    EXPECT_EQ(Load(request, extract), "");
    EXPECT_EQ(db_.Rows("T1"), (std::vector<std::string>{"1|Smith|31/01/2024|", "2|O'Neil||"}));
    EXPECT_EQ(db_.Rows("T2"), (std::vector<std::string>{"7|||70.5"}));
    // The packets are gone once loaded; the provider's extract stays.
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"host.db", kGuid + ".axr"}));
}

TEST_F(BespokeLoadThreadTest, DataSetNameFindsItsPacketWhateverTheCaseOfTheGuid) {
    // Request and extract both use the lowercased id, so the packet marker, the DATASETNAME and
    // the converted file name all carry lowercase hex digits.
    std::string lower = kSet1;
    // The cast to unsigned char keeps tolower away from negative char values, which it does not
    // accept.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string extract = Extract({{lower, kPatientFields, PatientRow(1, "Smith", "20240131")}});
    EXPECT_EQ(Load(Request("X.Y", DataSet(lower, "T1")), extract), "");
    EXPECT_EQ(db_.Rows("T1"), std::vector<std::string>{"1|Smith|31/01/2024|"});
}

TEST_F(BespokeLoadThreadTest, RequestWithoutDataSetsLoadsNothing) {
    // With no DATASETS no table gets rows, yet the packet file stays, because only packets that
    // were loaded are removed.
    EXPECT_EQ(Load(Request("X.Y", ""), Extract({{kSet1, kPatientFields, PatientRow(1, "Smith", "20240131")}})), "");
    EXPECT_TRUE(db_.Rows("T1").empty());
    // The extract was converted all the same.
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"host.db", kGuid + ".axr", kSet1 + ".xml"}));
}

TEST_F(BespokeLoadThreadTest, FailuresEndTheLoadWithTheirMessage) {
    const std::string good = Extract({{kSet1, kPatientFields, PatientRow(1, "Smith", "20240131")}});
    // The path a failing packet's message names when the kSet1 packet cannot be read.
    const std::string packet1 = dir_.File(kSet1 + ".xml");
    struct TCase {
        const char* what;
        std::string request;
        std::string extract;  // empty: none is written
        std::string error;
    };
    // Expected messages are compared exactly; in the date case row 1 is valid, yet T1 stays empty,
    // so a packet whose value fails its type inserts none of its rows.
    const TCase cases[] = {
        {"no root", "no xml at all", good, "Invalid BespokeData RequestXML \r\nno xml at all"},
        {"missing output",
         Request("X.Y", DataSet(kSet1, "T1")), "",
         "Bespoke output file " + dir_.File(kGuid + ".axr") + "not found"},
        {"GUID leaving the folder",
         "<R><GUID>../evil</GUID></R>", good,
         "The bespoke data GUID \"../evil.axr\" cannot be used as a file name: it contains \"/\""},
        {"data set name leaving the folder",
         Request("X.Y", DataSet("../" + kSet1, "T1")), good,
         "Error loading data set : The data set name \"../" + kSet1 +
             ".xml\" cannot be used as a file name: it contains \"/\""},
        {"target table that is no name",
         Request("X.Y", DataSet(kSet1, "T1 (PATIENT_ID) SELECT 1; --")), good,
         "Error loading data set : The target table \"T1 (PATIENT_ID) SELECT 1; --\" of the data set " + kSet1 +
             " is not a table name"},
        {"field name that is no column name",
         Request("X.Y", DataSet(kSet1, "T1")),
         Extract({{kSet1, "<FIELDDEF fieldname=\"PATIENT_ID) VALUES (1); --\" fieldtype=\"i4\"/>", ""}}),
         "Error loading data set : The field name \"PATIENT_ID) VALUES (1); --\" of the data set " + kSet1 +
             " is not a column name"},
        {"value that does not read as its type (the packet's own failure)",
         Request("X.Y", DataSet(kSet1, "T1")),
         Extract({{kSet1, kPatientFields, PatientRow(1, "Smith", "20240131") + PatientRow(2, "Jones", "2024")}}),
         "Error loading data packet " + packet1 + "\r\nRow 2, field SEEN: '2024' is not a valid date"},
        {"missing packet",
         Request("X.Y", DataSet(kSet2, "T1")), good,
         "Error loading data packet " + dir_.File(kSet2 + ".xml") +
             "\r\nUnable to open the file: No such file or directory"},
        {"missing table",
         Request("X.Y", DataSet(kSet1, "NO_SUCH_TABLE")), good,
         "Error loading data set : no such table: NO_SUCH_TABLE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the extract first makes the missing-output case find no file, since Load writes
        // one only when the case gives an extract.
        std::filesystem::remove(dir_.File(kGuid + ".axr"));
        EXPECT_EQ(Load(c.request, c.extract), c.error);
        // Whatever the failure, T1 must be left without rows.
        EXPECT_TRUE(db_.Rows("T1").empty());
    }
}

TEST_F(BespokeLoadThreadTest, RowThatCannotBeInsertedKeepsTheRowsBeforeItAndItsPacket) {
    // STRICT_T comes first and its second row has no SURNAME, so the insert fails on row 2 after
    // row 1 went in.
    const std::string request = Request("X.Y", DataSet(kSet1, "STRICT_T") + DataSet(kSet2, "T2"));
    const std::string extract = Extract({
        {kSet1, kPatientFields, PatientRow(1, "Smith", "20240131") + PatientRow(2, "", "20240201")},
        {kSet2, kPatientFields, PatientRow(3, "Jones", "20240202")},
    });
    // The row number counts within the packet, so the failure reads "Row 2".
    EXPECT_EQ(Load(request, extract), "Error loading data set : Row 2: NOT NULL constraint failed: STRICT_T.SURNAME");
    // Unlike a value that fails its type, a refused insert keeps the rows before it: Smith stays.
    EXPECT_EQ(db_.Rows("STRICT_T"), (std::vector<std::string>{"1|Smith|31/01/2024"}));
    // The failed data set's packet stays; the data set after it was not loaded.
    EXPECT_TRUE(db_.Rows("T2").empty());
    // Both packet files stay: kSet1 failed and kSet2 was never reached, so the load stops at the
    // first failing data set.
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"host.db", kGuid + ".axr", kSet1 + ".xml", kSet2 + ".xml"}));
}

// ---- the binding, against the sample provider on a private session bus --------------------

namespace {

// The sample provider, activated as busName with these arguments.
void InstallProvider(TPrivateSessionBus& bus, const std::string& busName, std::vector<std::string> args) {
    // The bus name is put first in the arguments, so the sample answers on the name it is
    // installed under.
    args.insert(args.begin(), {"--bus-name", busName});
    bus.InstallSample(busName, "bespoke-provider/bespoke_provider.py", args);
}

// Used both as the bus name and as the class named in a request's DLL element.
const std::string kProvider = "Stratum.Test.BespokeProvider";

}  // namespace

class BespokeProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // out_ is a subfolder of dir_ that has to exist before the provider writes its extract
        // there.
        std::filesystem::create_directories(out_);
        // NotInstalled is allowed yet has no service file, so its failure comes from activation,
        // while Elsewhere fails the allow-list check.
        settings_.allowedClasses = {kProvider, "Stratum.Test.NotInstalled"};
        binding_.SetSettings(&settings_);
        source_.binding = &binding_;
        source_.suiteAlias = "Demo";
        source_.suiteConnectionString = "Provider=Suite;Password=secret";
        source_.outputFolder = out_;
        source_.pollIntervalMs = 20;
    }

    // The sample provider under kProvider, accepting the alias "Demo" unless
    // the arguments name the aliases it accepts.
    void Install(std::vector<std::string> args = {}) {
        bool aliasGiven = false;
        // Any "--alias" among the arguments means the caller chose the accepted aliases, so "Demo"
        // is not added.
        for (const std::string& a : args) aliasGiven |= a == "--alias";
        args.insert(args.begin(), {"--output", out_, "--polls", "2"});
        if (!aliasGiven) args.insert(args.end(), {"--alias", "Demo"});
        InstallProvider(bus_, kProvider, args);
    }

    // Runs the statement on the host through a query and returns what Raised reports: the raised
    // message, or "" when the call returns normally.
    std::string Run(const std::string& request) {
        TVkQuery query(db_.Host());
        return Raised([&] { query.RunBespokeData(request, source_); });
    }

    TTempDir dir_;
    // The private bus lives in dir_, so it must be declared after it.
    TPrivateSessionBus bus_{dir_.Path()};
    std::string out_ = dir_.File("output");
    TTargetDatabase db_{dir_.File("host.db")};
    TRunnerSettings settings_;
    TBespokeDataDLL binding_;
    TBespokeDataSource source_;
};

TEST_F(BespokeProviderTest, TwoDataSetsArriveInTheirTables) {
    Install();
    const std::string request = Request(kProvider, DataSet(kSet1, "T1", 2) + DataSet(kSet2, "T2", 3));
    EXPECT_EQ(Run(request), "");
    // The expected rows are what the sample provider writes for two rows in T1 and three in T2.
    EXPECT_EQ(db_.Rows("T1"), (std::vector<std::string>{"1001|Smith|01/01/2024|60.5", "1002|Jones|02/02/2024|61.5"}));
    EXPECT_EQ(db_.Rows("T2"), (std::vector<std::string>{"2001|Smith|01/01/2024|60.5", "2002|Jones|02/02/2024|61.5",
                                                         "2003|Taylor|03/03/2024|62.5"}));
    // Loaded shows the load thread ended, not only that the provider reported completion.
    EXPECT_EQ(binding_.LoadState(), TBespokeLoadState::Loaded);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out_)) names.push_back(e.path().filename());
    // Only the extract is left in out_: both packet files were removed once loaded.
    EXPECT_EQ(names, std::vector<std::string>{kGuid + ".axr"});
}

TEST_F(BespokeProviderTest, RequestWithoutDataSetsCompletes) {
    Install();
    EXPECT_EQ(Run(Request(kProvider, "")), "");
    EXPECT_EQ(binding_.LoadState(), TBespokeLoadState::Loaded);
    EXPECT_TRUE(db_.Rows("T1").empty());
    EXPECT_TRUE(std::filesystem::exists(out_ + "/" + kGuid + ".axr"));
}

TEST_F(BespokeProviderTest, FailuresAfterTheStartAreWrapped) {
    const std::string missing = out_ + "/" + kGuid + ".axr";
    struct TCase {
        const char* what;
        std::vector<std::string> args;
        std::string extra;  // request content
        std::string message;
    };
    // Every case fails after the request has started: a missing extract, via flag or SAMPLE
    // element, the provider's own error, and a handle or a status that does not fit 16 bits; 65537
    // taken modulo 65536 would be 1, read as finished.
    const TCase cases[] = {
        {"1 without the output file (flag)", {"--no-file"}, "", "Bespoke output file " + missing + "not found"},
        {"1 without the output file (request)", {}, "<SAMPLE>no-file</SAMPLE>",
         "Bespoke output file " + missing + "not found"},
        {"the provider's own failure", {}, "<SAMPLE>fail</SAMPLE>", "The sample provider was asked to fail"},
        {"a handle beyond 16 bits", {}, "<SAMPLE>big-handle</SAMPLE>",
         "The bespoke data provider could not start the request (the log says why)"},
        {"a status beyond 16 bits (65537 is no 1)", {}, "<SAMPLE>big-status</SAMPLE>",
         "ExternalDataStatus Error: The bespoke data provider could not report the request's status (the log says "
         "why)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case installs the provider with its own arguments before running.
        Install(c.args);
        const std::string request = Request(kProvider, DataSet(kSet1, "T1"), c.extra);
        // Failures after the start are wrapped as "Error Getting external data :\r\n" + message +
        // "\r\n" + request.
        EXPECT_EQ(Run(request), "Error Getting external data :\r\n" + c.message + "\r\n" + request);
        EXPECT_TRUE(db_.Rows("T1").empty());
        // The provider was logged out and released after the failure.
        std::string text;
        std::int16_t status = 0;
        // Handle 1 no longer answers, so the binding dropped the provider after the failure.
        EXPECT_FALSE(binding_.BespokeDLLExternalDataStatus(1, text, status));
    }
}

TEST_F(BespokeProviderTest, ConnectAndLoginFailuresAreNotWrapped) {
    struct TCase {
        const char* what;
        std::vector<std::string> args;
        std::string className;
        std::string message;  // the start of it
        bool exact;
    };
    // exact is false where only the start of the message is fixed and other text may follow it.
    const TCase cases[] = {
        {"login refused", {"--refuse-login"}, kProvider, "Bespoke Data Class Login Failed", true},
        {"alias not accepted", {"--alias", "Other"}, kProvider, "Bespoke Data Class Login Failed", true},
        {"class not allowed", {}, "Stratum.Test.Elsewhere",
         "Unable to find Bespoke Data class\r\nThe class \"Stratum.Test.Elsewhere\" is not one the runner may start",
         false},
        {"class not installed", {}, "Stratum.Test.NotInstalled",
         "Unable to find Bespoke Data class\r\nThe name Stratum.Test.NotInstalled was not provided by any .service "
         "files",
         true},
        {"no class name", {}, "", "Unable to find Bespoke Data class\r\n\"\" is not a class name", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.args);
        // The class not allowed is installed: refusing it must not start it.
        InstallProvider(bus_, "Stratum.Test.Elsewhere", {"--output", out_});
        const std::string message = Run(Request(c.className, DataSet(kSet1, "T1")));
        if (c.exact) EXPECT_EQ(message, c.message);
        else EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        // No owner means the refused class was never activated on the bus.
        EXPECT_FALSE(bus_.NameHasOwner("Stratum.Test.Elsewhere"));
        std::string text;
        std::int16_t status = 0;
        EXPECT_FALSE(binding_.BespokeDLLExternalDataStatus(1, text, status));
    }
}

TEST_F(BespokeProviderTest, CallsWithoutAProvider) {
    std::int16_t handle = 0;
    // handle stays 0 after the failed init and is then passed to Status and Cancel.
    EXPECT_FALSE(binding_.BespokeDLLExternalDataInitForADO(Request(kProvider, ""), "", out_, handle, db_.Opener()));
    std::string text;
    std::int16_t status = 0;
    EXPECT_FALSE(binding_.BespokeDLLExternalDataStatus(handle, text, status));
    // Login and Cancel raise "not connected", Init and Status only return false, and Disconnect
    // raises nothing.
    EXPECT_EQ(Raised([&] { binding_.BespokeDLLLogin("Demo", ""); }), "Bespoke Data Class not connected");
    EXPECT_EQ(Raised([&] { binding_.BespokeDLLExternalDataCancel(handle); }), "Bespoke Data Class not connected");
    EXPECT_EQ(Raised([&] { binding_.BespokeDLLDisconnect(); }), "");
    // A statement on a host database with no binding wired in fails by name.
    source_.binding = nullptr;
    const std::string request = Request(kProvider, "");
    EXPECT_EQ(Run(request), "Error Getting external data :\r\nNo bespoke data provider binding is available to this "
                            "runner\r\n" + request);
    // A statement that is not XML fails with its own message and is not wrapped as external data.
    EXPECT_EQ(Run("<unclosed>"), "Invalid BespokeData XML \r\n<unclosed>");
}

TEST_F(BespokeProviderTest, CancelIsPassedOnAndTheProviderEndsTheRequest) {
    // Fifty polls keep the provider working long enough for the cancel to arrive first.
    Install({"--polls", "50"});
    TVkQuery query(db_.Host());
    int cancels = 0;
    // The run's cancel arrives while the provider is still working.
    source_.processPending = [&] {
        query.SetCancelRequested(true);
        ++cancels;
    };
    const std::string request = Request(kProvider, DataSet(kSet1, "T1"));
    EXPECT_EQ(Raised([&] { query.RunBespokeData(request, source_); }),
              "Error Getting external data :\r\nThe request was cancelled\r\n" + request);
    EXPECT_GE(cancels, 1);
    EXPECT_TRUE(db_.Rows("T1").empty());
    // No extract is written, so the provider ended the request before producing output.
    EXPECT_FALSE(std::filesystem::exists(out_ + "/" + kGuid + ".axr"));
}

TEST_F(BespokeProviderTest, StatusReportsTheLoadOnlyOnceItHasEnded) {
    Install();
    // The binding's calls are made directly here: connect, log in, start the request, then poll.
    ASSERT_TRUE(binding_.BespokeDLLConnect(kProvider));
    ASSERT_TRUE(binding_.BespokeDLLLogin("Demo", "x"));
    std::int16_t handle = 0;
    ASSERT_TRUE(binding_.BespokeDLLExternalDataInitForADO(Request(kProvider, DataSet(kSet1, "T1", 4)), "", out_,
                                                          handle, db_.Opener()));
    // Two polls of the provider working, then its 1 starts the load and is
    // reported as 0; the first 1 comes from the ended load.
    std::vector<std::int16_t> seen;
    std::string text;
    std::int16_t status = 0;
    // Polls until 1, with a cap of 100000 polls; repeated statuses are recorded only when they
    // change, so seen lists the sequence of distinct states.
    while (status != 1 && seen.size() < 100000) {
        ASSERT_TRUE(binding_.BespokeDLLExternalDataStatus(handle, text, status));
        ::usleep(1000);
        if (seen.empty() || seen.back() != status) seen.push_back(status);
    }
    // The sample's own 1 starts the load and is reported as 0, so the first 1 means the load ended
    // and T1 already holds all four rows.
    EXPECT_EQ(seen, (std::vector<std::int16_t>{0, 1}));
    EXPECT_EQ(db_.Rows("T1").size(), 4u);
    binding_.BespokeDLLDisconnect();
    // After Disconnect the handle no longer answers.
    EXPECT_FALSE(binding_.BespokeDLLExternalDataStatus(handle, text, status));
}

}  // namespace stratum

namespace stratum {

// A host database of the data service kind hands the request to the library;
// one that cannot take it fails with the library's message, wrapped as the
// library's bespoke failures are.
TEST(BespokeDataServiceTest, LibraryFailuresAreWrapped) {
    THostDatabaseList hosts;
    THostDataBase& host = hosts.AddNew();
    host.SetDBInterface(3);
    TVkQuery query(host);
    // With no binding the request goes to the library, which fails uninitialised; the wrapper here
    // reads "bespoke data", not "external data".
    TBespokeDataSource source;  // no binding: the library is used instead
    const std::string request = "<BespokeData><DLL>Acme.Extracts</DLL><GUID>{G}</GUID></BespokeData>";
    EXPECT_EQ(Raised([&] { query.RunBespokeData(request, source); }),
              "Error Getting bespoke data :\r\nRemote function uninitialised: ;\r\n" + request);
}

}  // namespace stratum

namespace stratum {

// What the binding and the load write to the program's log at debug level, in
// order, with the passwords of the data connection string masked.
TEST_F(BespokeProviderTest, LogTellsEveryStepWithPasswordsMasked) {
    // The process's log, in a folder that lives as long as the process: another
    // test of the process may have opened it first, and its file is then the one read.
    static TTempDir logs;
    // Initialises the log only if no earlier test did; otherwise that log's file is the one read.
    if (!VantorLog().Initialised())
        VantorLog().Init("test", logs.File("errors.log"), "", "", logs.File("audit.log"), false, "", 0, 0, true);
    const int level = VantorLog().Level();
    // Raising the level to 4 lets the debug lines in; the TRestore object puts the previous level
    // back when the test ends, also on an ASSERT return.
    VantorLog().SetLevel(4);
    struct TRestore {
        int level;
        ~TRestore() { VantorLog().SetLevel(level); }
    } restore{level};
    const std::string path = VantorLog().ErrorLogPath();
    // Only text written after this offset counts, since earlier tests may have written to the same
    // file.
    const size_t before = ReadBytes(path).size();

    Install();
    const std::string request = Request(kProvider, DataSet(kSet1, "T1", 1));
    ASSERT_TRUE(binding_.BespokeDLLConnect(kProvider));
    ASSERT_TRUE(binding_.BespokeDLLLogin("Demo", "x"));
    std::int16_t handle = 0;
    // The connection string holds two password forms; both must show only as **** in the log.
    ASSERT_TRUE(binding_.BespokeDLLExternalDataInitForADO(request, "Driver=X;Password=secret;PWD={other}", out_,
                                                          handle, db_.Opener()));
    std::string text;
    std::int16_t status = 0;
    while (status != 1) {
        ASSERT_TRUE(binding_.BespokeDLLExternalDataStatus(handle, text, status));
        ::usleep(1000);
    }
    binding_.BespokeDLLDisconnect();
    // A refused class adds the Running, DLL Class and Unable to find lines at the end.
    const std::string refused = Request("Stratum.Test.Elsewhere", "");
    EXPECT_NE(Run(refused), "");

    const std::string log = ReadBytes(path).substr(before);
    const std::vector<std::string> expected = {
        "Enter BespokeDLLConnect",
        "Exit BespokeDLLConnect",
        "Enter BespokeDLLExternalDataInitForADO",
        "Processing request: " + request,
        "Exit BespokeDLLExternalDataInitForADO",
        "Ext Data Status",
        "Enter TBespokeDataDLL.StartDataLoad",
        "Data name is: Driver=X;Password=****;PWD=****",
        "ADO Connection String: Driver=X;Password=****;PWD=****",
        "Exit TBespokeDataDLL.StartDataLoad",
        "Enter TBespokeDataDLL.FinishedLoadingData",
        "Exit TBespokeDataDLL.FinishedLoadingData",
        "Enter BespokeDLLDisconnect",
        "Exit BespokeDLLDisconnect",
        "Running Bespoke Data: " + refused,
        "DLL Class To Call: Stratum.Test.Elsewhere",
        "Unable to find Bespoke Data class",
    };
    // Each line is searched from the end of the previous match, so order is enforced while other
    // lines may sit between.
    size_t at = 0;
    for (const std::string& line : expected) {
        SCOPED_TRACE(line);
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << log.substr(at);
        at = found + line.size();
    }
    // The load thread's own entries (their order against the session's polls is the threads').
    const std::vector<std::string> loadLines = {
        "Reading data in: " + request, "GUID to read data: " + kGuid,
        "Loading data set: INSERT INTO T1 (PATIENT_ID,SURNAME,SEEN,WEIGHT) VALUES ( :param0, :param1, :param2, "
        ":param3) "};
    // These are checked only for presence, since the load thread's lines interleave with the polls
    // in any order.
    for (const std::string& line : loadLines) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // Neither password value may appear anywhere in what was logged.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("other"), std::string::npos);
}

}  // namespace stratum
