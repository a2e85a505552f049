// Data exports written from real statements on a SQLite host database, every
// file read back from the disk.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "outputs/DataExportWriter.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/Statement.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

using TLines = std::vector<std::string>;

// The file's lines, each of which must end with CR LF (and hold no other line break).
TLines CrLfLines(const std::string& bytes) {
    TLines lines;
    size_t from = 0;
    // Each pass takes the bytes up to the next CR LF as one line and moves past it, so empty input
    // gives no lines and a file of only CR LF gives one empty line.
    while (from < bytes.size()) {
        const size_t end = bytes.find("\r\n", from);
        if (end == std::string::npos) {
            // A tail with no CR LF fails the test and is left out of the result, so later checks
            // see only the complete lines.
            ADD_FAILURE() << "the last line has no CR LF: " << bytes.substr(from);
            break;
        }
        lines.push_back(bytes.substr(from, end - from));
        // A lone CR or LF inside a line fails here, because the search above only splits on the CR
        // LF pair.
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << lines.back();
        from = end + 2;
    }
    return lines;
}

// A plain CSV reader: cells between delimiters, a quoted cell may hold the
// delimiter and doubled quotes.
TLines CsvCells(const std::string& line, char delimiter = ',') {
    // Starts with one empty cell, so an empty line reads as one empty cell and a line ending in
    // the delimiter gets an empty last cell.
    TLines cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote and both are consumed: "Smith
            // ""Jr""" reads as Smith "Jr".
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cells.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == delimiter) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    EXPECT_FALSE(quoted) << "unclosed quote in " << line;
    return cells;
}

class DataExport : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp before the table, the rows or the query exist.
        ASSERT_TRUE(test::AddSqliteHost(hosts_, dir_.File("host.db"), "999VKAPPS"));
        Host().ExecuteDirect(
            "CREATE TABLE PEOPLE (ID INTEGER, NAME VARCHAR(40), HEIGHT FLOAT, BORN DATE, SEEN TIMESTAMP, "
            "SMALL SMALLINT, BIG BIGINT, NOTE TEXT)");
        auto insert = Host().Prepare("INSERT INTO PEOPLE VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        // Row 1 is dated 2024-01-31 and seen at 14:05 that day, the values the date picture cases
        // expect as 20240131 and 20240131 14:05.
        const TDateTime born = EncodeDate(2024, 1, 31);
        const TDateTime seen = born + EncodeTime(14, 5, 0, 0);
        // A seven-digit ID shows the default integer picture's grouping, written as 1,234,567.
        insert->BindParam(0, TDbValue::Int(1234567));
        // The padding and inner quotes test trimming and quote doubling: the export writes "Smith
        // ""Jr""".
        insert->BindParam(1, TDbValue::Text("  Smith \"Jr\"  "));
        insert->BindParam(2, TDbValue::Float(1.5));
        insert->BindParam(3, TDbValue::DateTime(born));
        insert->BindParam(4, TDbValue::DateTime(seen));
        insert->BindParam(5, TDbValue::Int(1234));
        insert->BindParam(6, TDbValue::Int(1234567890123LL));
        insert->BindParam(7, TDbValue::Text(" memo, \"quoted\" "));
        insert->Execute();
        // The prepared insert is reused for row 2 with all eight parameters bound again, six of
        // them null, so every null rule has a column to show on.
        insert->BindParam(0, TDbValue::Int(2));
        insert->BindParam(1, TDbValue::Text("Jones"));
        for (int i = 2; i < 8; ++i) insert->BindParam(i, TDbValue::Null());
        insert->Execute();

        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        // The trailing slash lets the writer join the folder and the file name directly.
        environment.OutputFolder = dir_.Path() + "/";
        // Reports reach shown_ as message and number, which the tests check for emptiness or for
        // number 23.
        environment.ShowError = [this](const std::string& message, int number) { shown_.emplace_back(message, number); };
        query_ = std::make_unique<TPremQuery>(environment);
        // The SQL name becomes the first part of the file name, Exports_Data.csv with output name
        // Data.
        query_->SetSQLName("Exports");
    }

    IDbConnection& Host() { return *hosts_.Items(0).Connection(); }

    // A statement with its query opened as a run leaves it.
    TStatement& AddStatement(const std::string& name, const std::string& sql) {
        // The statement goes into the query's own list, while its opened data set is kept apart in
        // queries_, keyed by the statement's address.
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName(name);
        s.SetSQL(sql);
        auto q = std::make_unique<TVkQuery>(hosts_.Items(0));
        q->SetSQLText(sql);
        q->Open();
        queries_[&s] = std::move(q);
        return s;
    }
    // at() throws for a statement with no data set, so this is only for statements still in
    // queries_.
    TVkQuery& QueryOf(const TStatement& s) { return *queries_.at(&s); }

    TQueryDatasetExport& AddExport(TStatement& statement) {
        // Exports live in exports_ so the reference returned stays valid as more are added.
        exports_.push_back(std::make_unique<TQueryDatasetExport>(*query_));
        TQueryDatasetExport& e = *exports_.back();
        e.OutputName = "Data";
        e.Statement = &statement;
        return e;
    }

    TOutputContext Context() {
        TOutputContext c;
        // The writer finds each statement's data set through this lookup; a statement not in
        // queries_ gives nullptr, which the failure tests rely on.
        c.sources.statementQuery = [this](const TStatement& s) -> TVkQuery* {
            auto it = queries_.find(&s);
            return it == queries_.end() ? nullptr : it->second.get();
        };
        return c;
    }

    std::string FilePath() const { return dir_.File("Exports_Data.csv"); }
    TLines WriteAndRead(TQueryDatasetExport& e) {
        WriteDataExport(e, Context());
        // The message after << is built only when the check fails, so front() is read only when
        // shown_ holds a report.
        EXPECT_TRUE(shown_.empty()) << shown_.front().first;
        return CrLfLines(ReadBytes(FilePath()));
    }

    // Members are destroyed in reverse order: the queries and exports go before hosts_ and
    // session_ they use, and dir_ last, after the database file is closed.
    TTempDir dir_;
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
    std::unique_ptr<TPremQuery> query_;
    std::map<const TStatement*, std::unique_ptr<TVkQuery>> queries_;
    std::vector<std::unique_ptr<TQueryDatasetExport>> exports_;
    std::vector<std::pair<std::string, int>> shown_;
};

TEST_F(DataExport, PrependRowsThenHeaderThenDataAndTheQueryIsClosedAfterwards) {
    TStatement& data = AddStatement("Data", "SELECT ID, NAME, HEIGHT FROM PEOPLE ORDER BY ID DESC");
    TStatement& head = AddStatement("Head", "SELECT 'Practice' AS A, 'Y99999' AS B UNION ALL SELECT 'Run', 'Monthly'");
    // The run already read a row: the export still starts from the first.
    QueryOf(data).Next();
    TQueryDatasetExport& e = AddExport(data);
    e.PrependStatement = &head;

    const TLines lines = WriteAndRead(e);
    // Prepend rows come first with no header of their own, then the data header, then rows in DESC
    // order; the null HEIGHT of row 2 is written as "" and 1.5 as "1.50".
    EXPECT_EQ(lines, (TLines{
                         R"("Practice","Y99999")",
                         R"("Run","Monthly")",
                         R"("ID","NAME","HEIGHT")",
                         R"("1,234,567","Smith ""Jr""","1.50")",
                         R"("2","Jones","")",
                     }));
    // Any CSV reader gets the cells back.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(CsvCells(lines[2]), (TLines{"ID", "NAME", "HEIGHT"}));
    EXPECT_EQ(CsvCells(lines[3]), (TLines{"1,234,567", "Smith \"Jr\"", "1.50"}));
    EXPECT_EQ(CsvCells(lines[4]), (TLines{"2", "Jones", ""}));
    // Both data sets are closed once the export is written.
    EXPECT_FALSE(QueryOf(data).Fields().Active());
    EXPECT_FALSE(QueryOf(head).Fields().Active());
    // Only the finished file and the host database remain, so no temporary file is left beside the
    // export.
    EXPECT_EQ(dir_.Names(), (TLines{"Exports_Data.csv", "host.db"}));
}

TEST_F(DataExport, AStatementPrependedToItselfStillWritesItsDataLines) {
    TStatement& data = AddStatement("Data", "SELECT ID, NAME FROM PEOPLE ORDER BY ID");
    TQueryDatasetExport& e = AddExport(data);
    // The same statement serves as prepend and data, so its rows appear twice, once before the
    // header and once after it.
    e.PrependStatement = &data;
    EXPECT_EQ(WriteAndRead(e), (TLines{
                                   R"("2","Jones")",
                                   R"("1,234,567","Smith ""Jr""")",
                                   R"("ID","NAME")",
                                   R"("2","Jones")",
                                   R"("1,234,567","Smith ""Jr""")",
                               }));
}

TEST_F(DataExport, AttributesShapeTheLines) {
    struct TCase {
        const char* name;
        const char* sql;
        std::function<void(TQueryDatasetExport&)> set;
        TLines expected;
    };
    // IDs below 2 come first in ID order; "WHERE ID > 2" picks only row 1, whose ID is 1234567.
    // SMALL and BIG stay ungrouped while ID is grouped, and a null HEIGHT with no quotes is an
    // empty line, which is dropped.
    const TCase cases[] = {
        {"tab delimiter", "SELECT ID, NAME FROM PEOPLE ORDER BY ID",
         [](TQueryDatasetExport& e) { e.Delimiter = "\t"; },
         {"\"ID\"\t\"NAME\"", "\"2\"\t\"Jones\"", "\"1,234,567\"\t\"Smith \"\"Jr\"\"\""}},
        {"no quotes: nothing enclosed or doubled", "SELECT ID, NAME FROM PEOPLE ORDER BY ID",
         [](TQueryDatasetExport& e) { e.Quotes = ""; }, {"ID,NAME", "2,Jones", "1,234,567,Smith \"Jr\""}},
        {"null string inside the quotes", "SELECT NAME, BIG FROM PEOPLE ORDER BY ID",
         [](TQueryDatasetExport& e) { e.NullString = "NULL"; }, {R"("NAME","BIG")", R"("Jones","NULL")",
                                                                  R"("Smith ""Jr""","1234567890123")"}},
        {"small and large integers plain", "SELECT SMALL, BIG FROM PEOPLE WHERE ID > 2",
         [](TQueryDatasetExport&) {}, {R"("SMALL","BIG")", R"("1234","1234567890123")"}},
        {"string prepend on data lines only", "SELECT ID FROM PEOPLE ORDER BY ID",
         [](TQueryDatasetExport& e) { e.StringPrepend = "EXP"; }, {R"("ID")", R"(EXP,"2")", R"(EXP,"1,234,567")"}},
        {"default date pictures", "SELECT BORN, SEEN FROM PEOPLE WHERE ID > 2",
         [](TQueryDatasetExport&) {}, {R"("BORN","SEEN")", R"("20240131","20240131 14:05")"}},
        {"date pictures in any case", "SELECT BORN, SEEN FROM PEOPLE WHERE ID > 2",
         [](TQueryDatasetExport& e) {
             e.DateFormat = "dd/MM/yyyy";
             e.DateTimeFormat = "yyyyMMdd hh:mm";
         },
         {R"("BORN","SEEN")", R"("31/01/2024","20240131 14:05")"}},
        {"own number pictures", "SELECT ID, HEIGHT FROM PEOPLE WHERE ID > 2",
         [](TQueryDatasetExport& e) {
             e.IntegerFormat = "0";
             e.FloatFormat = "0.000";
         },
         {R"("ID","HEIGHT")", R"("1234567","1.500")"}},
        {"memo text doubled and trimmed", "SELECT NOTE FROM PEOPLE WHERE ID > 2",
         [](TQueryDatasetExport&) {}, {R"("NOTE")", R"("memo, ""quoted""")"}},
        {"no header; blank lines dropped", "SELECT HEIGHT FROM PEOPLE ORDER BY ID",
         [](TQueryDatasetExport& e) {
             e.FieldNames = false;
             e.Quotes = "";
         },
         {"1.50"}},
        {"a blank header line is still written", "SELECT NAME AS \" \" FROM PEOPLE WHERE ID = 2",
         [](TQueryDatasetExport& e) { e.Quotes = ""; }, {" ", "Jones"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no statements and no data sets, so its single statement S is the
        // only one the writer can find.
        query_->Statements().Clear();
        queries_.clear();
        TQueryDatasetExport& e = AddExport(AddStatement("S", c.sql));
        c.set(e);
        const TLines lines = WriteAndRead(e);
        EXPECT_EQ(lines, c.expected);
        // Read as CSV, each data line has a cell per name, and one more for the prepended string.
        if (e.Quotes == "\"" && e.Delimiter == "," && e.FieldNames) {
            // For the string prepend case the header "ID" has one cell, so each data line such as
            // EXP,"2" must read as two.
            const size_t cells = CsvCells(lines.at(0)).size() + (e.StringPrepend.empty() ? 0 : 1);
            for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(CsvCells(lines[i]).size(), cells) << lines[i];
        }
    }
}

TEST_F(DataExport, ANullInEmptyQuotesIsTwoQuotes) {
    TQueryDatasetExport& e = AddExport(AddStatement("S", "SELECT HEIGHT FROM PEOPLE WHERE ID = 2"));
    // A null is written as an empty value inside the quotes, which appears as two quote
    // characters.
    EXPECT_EQ(WriteAndRead(e), (TLines{R"("HEIGHT")", R"("")"}));
}

TEST_F(DataExport, ALargeExportIsWrittenWhole) {
    Host().ExecuteDirect(
        "CREATE TABLE MANY AS WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 20000) "
        "SELECT I AS N, 'row ' || I AS LABEL FROM N");
    TQueryDatasetExport& e = AddExport(AddStatement("Many", "SELECT CAST(N AS INTEGER) AS N, CAST(LABEL AS VARCHAR(20)) AS LABEL FROM MANY ORDER BY N"));
    const TLines lines = WriteAndRead(e);
    // One header line plus 20000 data lines.
    ASSERT_EQ(lines.size(), 20001u);
    EXPECT_EQ(lines[1], R"("1","row 1")");
    EXPECT_EQ(lines[12345], R"("12,345","row 12345")");
    EXPECT_EQ(lines.back(), R"("20,000","row 20000")");
}

TEST_F(DataExport, AnIntegerColumnKeepsEveryDigitOfALargeValue) {
    // A value beyond 15 digits in an INTEGER column: the picture applies to the
    // exact integer, never to a rounded floating copy of it.
    Host().ExecuteDirect("CREATE TABLE BIGS (N INTEGER)");
    Host().ExecuteDirect("INSERT INTO BIGS VALUES (1234567890123456789)");
    Host().ExecuteDirect("INSERT INTO BIGS VALUES (-9007199254740993)");
    TQueryDatasetExport& e = AddExport(AddStatement("S", "SELECT N FROM BIGS ORDER BY N"));
    // Ascending order puts the negative value first; each value is written with every digit and
    // its thousands groups.
    EXPECT_EQ(WriteAndRead(e), (TLines{R"("N")", R"("-9,007,199,254,740,993")", R"("1,234,567,890,123,456,789")"}));
}

TEST_F(DataExport, XmlWritesOneDataPacketOfEveryRow) {
    TQueryDatasetExport& e = AddExport(AddStatement("S", "SELECT ID, NAME FROM PEOPLE ORDER BY ID"));
    // The same export written as XML goes to a file of its own instead of the CSV file.
    e.ExportType = TQueryDatasetExport::TExportType::XML;
    WriteDataExport(e, Context());
    EXPECT_TRUE(shown_.empty());
    // Read back with a standard XML parser.
    pugi::xml_document doc;
    // A file that does not parse fails the test and prints its bytes.
    ASSERT_TRUE(doc.load_file(e.XMLPath().c_str())) << ReadBytes(e.XMLPath());
    const pugi::xml_node packet = doc.child("DATAPACKET");
    std::vector<std::string> fields;
    for (const pugi::xml_node& f : packet.child("METADATA").child("FIELDDEFS").children("FIELDDEF"))
        fields.push_back(f.attribute("fieldname").value());
    EXPECT_EQ(fields, (TLines{"ID", "NAME"}));
    std::vector<std::string> rows;
    for (const pugi::xml_node& r : packet.child("ROWDATA").children("ROW")) {
        std::string row;
        for (const pugi::xml_node& f : r.child("FIELDS").children("FIELD"))
            row += std::string(f.attribute("FieldName").value()) + "=" + f.attribute("Data").value() + ";";
        rows.push_back(row);
    }
    // XML values carry no number grouping and, once parsed, no doubled quotes: ID 1234567 and
    // Smith "Jr".
    EXPECT_EQ(rows, (TLines{"ID=2;NAME=Jones;", "ID=1234567;NAME=Smith \"Jr\";"}));
    // An XML export writes only the .xml file, with no CSV beside it.
    EXPECT_EQ(dir_.Names(), (TLines{"Exports_Data.xml", "host.db"}));
}

TEST_F(DataExport, WithoutAStatementNothingIsWrittenOrReported) {
    TQueryDatasetExport& e = AddExport(AddStatement("S", "SELECT ID FROM PEOPLE"));
    // An export with no statement is passed over without a report or a file.
    e.Statement = nullptr;
    WriteDataExport(e, Context());
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(dir_.Names(), (TLines{"host.db"}));
}

// A failed export is reported once, with number 23, and leaves the file of
// the last good run as it was, with no temporary file beside it.
class DataExportFailure : public DataExport {
protected:
    void SetUp() override {
        DataExport::SetUp();
        // Each failure test starts with an older export already on disk, so a failed run can be
        // seen to keep it.
        WriteBytes(FilePath(), kOld);
    }
    void ExpectReportedAndOldFileKept(TQueryDatasetExport& e, const std::string& part) {
        // Failures must come back as a report, not as an exception.
        EXPECT_NO_THROW(WriteDataExport(e, Context()));
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_NE(shown_[0].first.find(part), std::string::npos) << shown_[0].first;
        EXPECT_EQ(shown_[0].second, 23);
        EXPECT_EQ(ReadBytes(FilePath()), kOld);
        EXPECT_EQ(dir_.Names(), (TLines{"Exports_Data.csv", "host.db"}));
        // Every data set is closed even after a failure.
        for (const auto& [statement, q] : queries_) EXPECT_FALSE(q->Fields().Active()) << statement->StatementName();
    }
    static constexpr const char* kOld = "\"ID\"\r\n\"1\"\r\n";
};

TEST_F(DataExportFailure, TheStatementFailingOnItsRerun) {
    TStatement& s = AddStatement("S", "SELECT ID FROM PEOPLE");
    TQueryDatasetExport& e = AddExport(s);
    // Closing the data set makes the writer run the statement again, and dropping the table makes
    // that run fail with a message naming PEOPLE.
    QueryOf(s).Close();
    Host().ExecuteDirect("DROP TABLE PEOPLE");
    ExpectReportedAndOldFileKept(e, "PEOPLE");
}

TEST_F(DataExportFailure, ThePrependStatementFailingAfterTheFileWasBegun) {
    TStatement& s = AddStatement("S", "SELECT ID FROM PEOPLE");
    TStatement& head = AddStatement("Head", "SELECT 'x' AS X");
    // The prepend data set is closed and given SQL over a missing table, so it fails only when the
    // writer opens it.
    QueryOf(head).Close();
    QueryOf(head).SetSQLText("SELECT X FROM NOWHERE");
    TQueryDatasetExport& e = AddExport(s);
    e.PrependStatement = &head;
    ExpectReportedAndOldFileKept(e, "NOWHERE");
}

TEST_F(DataExportFailure, AStatementWithoutADataSetInThisRun) {
    TStatement& s = AddStatement("S", "SELECT ID FROM PEOPLE");
    TQueryDatasetExport& e = AddExport(s);
    // With its data set removed the lookup returns nullptr for this statement.
    queries_.erase(&s);
    ExpectReportedAndOldFileKept(e, "Dataset export: the statement S has no data set in this run");
}

TEST_F(DataExportFailure, AMissingOutputFolderGoesToTheContextsReport) {
    TStatement& s = AddStatement("S", "SELECT ID FROM PEOPLE");
    // A copy of the fixture's environment, so shown_ still receives the query's reports, but the
    // output folder points to a folder that does not exist.
    TQueryEnvironment environment = query_->Environment();
    environment.OutputFolder = dir_.File("missing") + "/";
    TPremQuery elsewhere(environment);
    elsewhere.SetSQLName("Exports");
    // The export lives on the stack, tied to the second query, while the statement belongs to the
    // fixture's query.
    TQueryDatasetExport e(elsewhere);
    e.OutputName = "Data";
    e.Statement = &s;
    // The run driver's own report wins over the query's.
    std::vector<std::pair<std::string, int>> driver;
    TOutputContext context = Context();
    // Setting the context's showError sends the report there rather than to the environment's
    // ShowError.
    context.showError = [&](const std::string& message, int number) { driver.emplace_back(message, number); };
    EXPECT_NO_THROW(WriteDataExport(e, context));
    EXPECT_TRUE(shown_.empty());
    ASSERT_EQ(driver.size(), 1u);
    EXPECT_NE(driver[0].first.find("missing"), std::string::npos) << driver[0].first;
    EXPECT_EQ(driver[0].second, 23);
    // The writer does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
    // The export in the fixture's folder was never the target, so its old bytes are untouched.
    EXPECT_EQ(ReadBytes(FilePath()), kOld);
    EXPECT_FALSE(QueryOf(s).Fields().Active());
}

}  // namespace
}  // namespace stratum
