// Grid outputs written to CSV and MIQUEST CSV files from real statements on a
// SQLite host database, every file read back from the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "outputs/GridFileWriter.h"
#include "outputs/QueryOutputWriter.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryOutputHitlist.h"
#include "query/Statement.h"
#include "query/QueryStore.h"
#include "dataaccess/SuiteSchema.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

class GridFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::AddSqliteHost(hosts_, dir_.File("host.db"), "999VKAPPS"));
        Conn().ExecuteDirect("CREATE TABLE PEOPLE (ID INTEGER, NAME VARCHAR(40), AGE INTEGER)");
        Conn().ExecuteDirect("INSERT INTO PEOPLE VALUES (1, 'Smith, J', 42)");
        Conn().ExecuteDirect("INSERT INTO PEOPLE VALUES (2, NULL, NULL)");
        Conn().ExecuteDirect("INSERT INTO PEOPLE VALUES (3, 'O\"Neil', 7)");

        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        environment.OutputFolder = dir_.Path();
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Grid test");
        grid_ = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
        grid_->OutputName = "Sheet";
        context_.sources.statementQuery = [this](const TStatement& s) -> TVkQuery* {
            auto it = queries_.find(&s);
            return it == queries_.end() ? nullptr : it->second.get();
        };
    }

    IDbConnection& Conn() { return *hosts_.Items(0).Connection(); }

    // A statement whose query is open forward-only, as a run leaves it.
    TStatement& Statement(const std::string& name, const std::string& sql) {
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName(name);
        auto q = std::make_unique<TVkQuery>(hosts_.Items(0));
        q->SetSQLText(sql);
        q->Open();
        queries_[&s] = std::move(q);
        return s;
    }

    TOutputObject& Block(TStatement& s, int row, int col, std::vector<std::string> fields,
                         TOutputDirection direction = TOutputDirection::Down) {
        TOutputObject& o = grid_->Objects().Add(TOutputObjectKind::DataSet);
        o.Statement = &s;
        o.Row = row;
        o.Col = col;
        o.Direction = direction;
        for (const std::string& f : fields) o.Fields.Add().FieldName = f;
        return o;
    }

    TOutputObject& Text(const std::string& text, int row, int col) {
        TOutputObject& o = grid_->Objects().Add(TOutputObjectKind::Text);
        o.Text = text;
        o.Row = row;
        o.Col = col;
        return o;
    }

    std::string Write(TExportFormat format) {
        grid_->ExportToExcel = format;
        TQueryOutputList::TSourcesScope scope(query_->Outputs(), context_.sources);
        if (format == TExportFormat::MIQUEST) WriteMiquestCSV(*grid_, context_);
        else WriteCSV(*grid_, context_);
        return ReadBytes(grid_->CSVPath());
    }

    std::string Error(TExportFormat format) {
        try {
            Write(format);
        } catch (const EStratumError& e) {
            return e.what();
        }
        return "(no error)";
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
    std::unique_ptr<TPremQuery> query_;
    TQueryOutputGrid* grid_ = nullptr;
    std::map<const TStatement*, std::unique_ptr<TVkQuery>> queries_;
    TOutputContext context_;
};

TEST_F(GridFile, CellsAreLaidOutByTheRules) {
    // A text "Report" at R1C3 and a Down block at R2C1 of NAME and AGE over the
    // rows ("Smith, J", 42) and (null, null). Every assigned cell of a row is
    // followed by the delimiter, then the line is cut at its last delimiter:
    //   row 1: Report,            -> Report
    //   row 2: "Smith, J",42,     -> "Smith, J",42   (a text is enclosed, a number is not)
    //   row 3: "",,               -> "",             (a null text is two qualifiers, a null number nothing)
    // MIQUEST leaves an empty value out, delimiter and all: row 3 is "".
    TStatement& s = Statement("People", "SELECT NAME, AGE FROM PEOPLE WHERE ID < 3 ORDER BY ID");
    Text("Report", 1, 3);
    Block(s, 2, 1, {"NAME", "AGE"});
    EXPECT_EQ(Write(TExportFormat::CSV), "Report\r\n\"Smith, J\",42\r\n\"\",\r\n");
    EXPECT_EQ(Write(TExportFormat::MIQUEST), "Report\r\n\"Smith, J\",42\r\n\"\"\r\n");
    // The grid takes the extent its objects reached: R = 2 + 2 records, C = max(1 + 2, 3).
    EXPECT_EQ(grid_->Grid().RowCount(), 5);
    EXPECT_EQ(grid_->Grid().ColCount(), 4);
}

TEST_F(GridFile, RowsAndColumnsWithoutCellsLeaveNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> cells;  // row, col of texts "a", "b", ...
        std::string expected;
    } cases[] = {
        {"columns 2 and 5 of one row: one delimiter", {{1, 2}, {1, 5}}, "a,b\r\n"},
        {"objects from row 3: no blank lines before", {{3, 1}, {5, 1}}, "a\r\nb\r\n"},
        {"a later object in the same cell stands", {{2, 2}, {2, 2}}, "b\r\n"},
        {"nothing at all", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid_->Objects().Clear();
        char name = 'a';
        for (const auto& [row, col] : c.cells) Text(std::string(1, name++), row, col);
        EXPECT_EQ(Write(TExportFormat::CSV), c.expected);
    }
}

TEST_F(GridFile, EveryFileReadsBackIntoTheCellsWritten) {
    // A qualifier inside a value is doubled, and a label holding the delimiter
    // is enclosed: a standard CSV reader gets the values back whole.
    TStatement& s = Statement("People", "SELECT ID, NAME FROM PEOPLE ORDER BY ID");
    Text("Names, with \"quotes\"", 1, 1);
    Block(s, 2, 1, {"ID", "NAME"});
    EXPECT_EQ(Write(TExportFormat::CSV),
              "\"Names, with \"\"quotes\"\"\"\r\n1,\"Smith, J\"\r\n2,\"\"\r\n3,\"O\"\"Neil\"\r\n");
    EXPECT_EQ(Write(TExportFormat::MIQUEST),
              "\"Names, with \"\"quotes\"\"\"\r\n1,\"Smith, J\"\r\n2,\"\"\r\n3,\"O\"\"Neil\"\r\n");
}

TEST_F(GridFile, OtherDirectionsAreLaidOutLikeRight) {
    TStatement& s = Statement("People", "SELECT ID, AGE FROM PEOPLE ORDER BY ID");
    // Records across from the anchor column, fields down from the anchor row.
    Block(s, 1, 2, {"ID", "AGE"}, TOutputDirection::Left);
    EXPECT_EQ(Write(TExportFormat::CSV), "1,2,3\r\n42,,7\r\n");
    EXPECT_EQ(Write(TExportFormat::MIQUEST), "1,2,3\r\n42,7\r\n");
}

TEST_F(GridFile, TwoBlocksOnOneStatementAndBlocksSideBySide) {
    TStatement& s = Statement("People", "SELECT ID, AGE FROM PEOPLE ORDER BY ID");
    TStatement& t = Statement("Names", "SELECT NAME FROM PEOPLE WHERE NAME IS NOT NULL ORDER BY ID");
    Block(s, 1, 1, {"ID"});
    Block(s, 2, 3, {"AGE"});  // the same rows, one row lower
    Block(t, 1, 2, {"NAME"});
    EXPECT_EQ(Write(TExportFormat::CSV), "1,\"Smith, J\"\r\n2,\"O\"\"Neil\",42\r\n3,\r\n7\r\n");
}

TEST_F(GridFile, TheRunsDataSetIsReadFromItsFirstRowEachTime) {
    TStatement& s = Statement("People", "SELECT ID FROM PEOPLE ORDER BY ID");
    Block(s, 1, 1, {"ID"});
    const std::string first = Write(TExportFormat::CSV);
    EXPECT_EQ(first, "1\r\n2\r\n3\r\n");
    EXPECT_EQ(Write(TExportFormat::CSV), first);
}

TEST_F(GridFile, FailuresNameTheFormatAndKeepTheLastFile) {
    TStatement& s = Statement("People", "SELECT ID FROM PEOPLE ORDER BY ID");
    Block(s, 1, 1, {"ID"});
    ASSERT_EQ(Write(TExportFormat::CSV), "1\r\n2\r\n3\r\n");

    grid_->Objects().Items(0).Fields.Items(0).FieldName = "NOSUCH";
    EXPECT_EQ(Error(TExportFormat::CSV), "Error saving file as CSV\r\nCannot find field : NOSUCH");
    EXPECT_EQ(ReadBytes(grid_->CSVPath()), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(Error(TExportFormat::MIQUEST), "Error saving file as MIQUEST CSV\r\nCannot find field : NOSUCH");

    grid_->Objects().Clear();
    Text("above the sheet", 0, 1);
    EXPECT_EQ(Error(TExportFormat::CSV), "Error saving file as CSV\r\nVariant or safe array index out of bounds");
    // A block anchored above the sheet: its first record has no row, and is never passed over.
    grid_->Objects().Clear();
    Block(s, 0, 1, {"ID"});
    EXPECT_EQ(Error(TExportFormat::CSV), "Error saving file as CSV\r\nVariant or safe array index out of bounds");

    grid_->Objects().Clear();
    TOutputCellFunc& f = static_cast<TOutputCellFunc&>(grid_->Objects().Add(TOutputObjectKind::Function));
    f.Row = 1;
    f.Col = 1;
    f.RangeLeft = f.RangeTop = 1;
    f.RangeRight = f.RangeBottom = 2;
    EXPECT_EQ(Error(TExportFormat::CSV), "Error saving file as CSV\r\nA cell output function cannot refer to itself");
    EXPECT_EQ(ReadBytes(grid_->CSVPath()), "1\r\n2\r\n3\r\n");
    // Nothing was left behind but the file itself.
    for (const std::string& name : dir_.Names()) EXPECT_TRUE(name == "host.db" || name == "Grid test_Sheet.csv") << name;
}

TEST_F(GridFile, AnOutputNameThatIsNoFileNameIsRefused) {
    Text("x", 1, 1);
    grid_->OutputName = "../escape";
    EXPECT_NE(Error(TExportFormat::CSV).find("Error saving file as CSV\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/../escape.csv"));
}

TEST_F(GridFile, TheListWritesFilesInOrderAndStopsAtAFailedGrid) {
    TStatement& s = Statement("People", "SELECT ID FROM PEOPLE ORDER BY ID");
    Block(s, 1, 1, {"ID"});
    grid_->ExportToExcel = TExportFormat::CSV;
    auto* miquest = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
    miquest->OutputName = "Miquest";
    miquest->ExportToExcel = TExportFormat::MIQUEST;
    TOutputObject& t = miquest->Objects().Add(TOutputObjectKind::Text);
    t.Text = "M";
    t.Row = t.Col = 1;
    std::vector<std::string> progress;
    query_->Outputs().OnOutputProgress = [&](const std::string& m) { progress.push_back(m); };
    std::vector<std::string> written;
    query_->Outputs().OnOutputWritten = [&](const TQueryOutput& o, const std::string& path) {
        written.push_back(o.OutputName + ":" + path);
    };

    WriteAllOutputs(query_->Outputs(), context_);
    EXPECT_EQ(written, (std::vector<std::string>{"Sheet:" + grid_->CSVPath(), "Miquest:" + miquest->CSVPath()}));
    EXPECT_EQ(ReadBytes(grid_->CSVPath()), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(ReadBytes(miquest->CSVPath()), "M\r\n");
    EXPECT_EQ(progress, (std::vector<std::string>{"Writing Output 'Sheet'", "Writing Output 'Miquest'"}));
    EXPECT_EQ(query_->ActiveOutput(), 1);

    // A workbook grid that fails stops the writing: its workbook file cannot
    // be read, and the outputs after it are not written.
    std::filesystem::remove(miquest->CSVPath());
    grid_->ExportToExcel = TExportFormat::COM;
    WriteBytes(query_->WorkbookPath(), "no workbook");
    try {
        WriteAllOutputs(query_->Outputs(), context_);
        FAIL() << "a failed workbook grid must not pass silently";
    } catch (const EStratumError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error saving file to Excel\r\n", 0), 0u) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(miquest->CSVPath()));
    EXPECT_EQ(ReadBytes(query_->WorkbookPath()), "no workbook");
    // Without the workbook, the file outputs are written and the workbook grid is passed over.
    WriteFileOutputs(query_->Outputs(), context_);
    EXPECT_EQ(ReadBytes(miquest->CSVPath()), "M\r\n");
}

TEST_F(GridFile, InStoreModeTheFileIsKeptInTheSuiteDatabaseAndTheExportIsNot) {
    // A real suite database; the query is read again in store mode over it.
    const std::string suitePath = dir_.File("suite.db");
    OpenSqliteConnection(suitePath, {.create = true});
    THostDataBase suiteDb(&session_);
    suiteDb.SetDBInterface(0);
    suiteDb.SetIntDBType(0);
    suiteDb.SetDatabase(suitePath);
    ASSERT_TRUE(suiteDb.Login("", ""));
    CreateSuiteDatabase(suiteDb);
    TDatabaseQuerySuite suite(suiteDb, 1);
    TQueryEnvironment env = query_->Environment();
    env.StoreFilesInDB = true;
    env.Suite = &suite;
    TPremQuery stored(env);
    stored.SetSQLName("Grid test");
    auto* grid = static_cast<TQueryOutputGrid*>(stored.Outputs().AddOutput(TQueryOutputType::OutputGrid));
    grid->OutputName = "Sheet";
    grid->ExportToExcel = TExportFormat::CSV;
    TOutputObject& t = grid->Objects().Add(TOutputObjectKind::Text);
    t.Text = "stored";
    t.Row = t.Col = 1;
    auto* extract = static_cast<TQueryDatasetExport*>(stored.Outputs().AddOutput(TQueryOutputType::DataExport));
    extract->OutputName = "Extract";
    extract->ExportType = TQueryDatasetExport::TExportType::CSV;

    WriteCSV(*grid, context_);
    std::filesystem::remove(grid->CSVPath());
    // The stored copy comes back to the output folder when the file is asked for.
    const std::vector<std::string> names = stored.OutputFiles().OutputFileNames();
    ASSERT_EQ(names, (std::vector<std::string>{grid->CSVPath(), extract->CSVPath()}));
    EXPECT_EQ(stored.OutputFiles().FetchOutputFile(0), grid->CSVPath());
    EXPECT_EQ(ReadBytes(grid->CSVPath()), "stored\r\n");
    // A data export is never stored: its own file is the one given, when there is one.
    EXPECT_EQ(stored.OutputFiles().FetchOutputFile(1), "");
    WriteBytes(extract->CSVPath(), "a\r\n");
    EXPECT_EQ(stored.OutputFiles().FetchOutputFile(1), extract->CSVPath());
}

}  // namespace
}  // namespace stratum
