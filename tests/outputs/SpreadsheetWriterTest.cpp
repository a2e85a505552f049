// Grid outputs written into the query's workbook (COM and SpeedCOM) from real
// statements on a SQLite host database. Every workbook is read back by
// openpyxl, a reader that shares nothing with the runner (read_workbook.py
// prints what it finds, one key and JSON value a line).
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "outputs/QueryOutputWriter.h"
#include "query/OutputChartDef.h"
#include "query/OutputStyle.h"
#include "query/PremQuery.h"
#include "query/QueryOutputGrid.h"
#include "query/Statement.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

// Resolves where read_workbook.py lives from STRATUM_SOURCE_DIR, falling back to the working
// directory when the variable is unset.
std::string SourceDir() {
    const char* dir = std::getenv("STRATUM_SOURCE_DIR");
    return dir ? dir : ".";
}

// Runs a command and returns what it printed; fails the test when it fails.
std::string RunCommand(const std::string& command) {
    // Reads the command's output in 4096-byte chunks until fread returns 0; a failed popen returns
    // an empty string without reaching the status check.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // A nonzero exit status records a test failure with the command and its output, but the output
    // is still returned so the caller's own checks run too.
    const int status = ::pclose(p);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// Single quotes keep a path with spaces, such as "Book test.xlsx", as one shell argument.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// What openpyxl reads of a workbook: key -> JSON text.
std::map<std::string, std::string> ReadBack(const std::string& path) {
    // Each output line is split at its first tab into key and value. Lines without a tab are
    // dropped, and a repeated key keeps its last value. For example,
    // "Register!A1\t[\"text\",\"Patients\"]" gives the key Register!A1 with the value
    // ["text","Patients"].
    std::map<std::string, std::string> keys;
    const std::string text = RunCommand("/usr/bin/python3 " + SourceDir() + "/tests/outputs/read_workbook.py " + Quoted(path));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // Handles a last line that has no trailing newline by taking the rest of the text.
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) keys[line.substr(0, tab)] = line.substr(tab + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return keys;
}

std::string Key(const std::map<std::string, std::string>& keys, const std::string& key) {
    auto it = keys.find(key);
    // Absent keys read as "(none)", which tests compare against to show that a cell or setting was
    // not written.
    return it == keys.end() ? "(none)" : it->second;
}

// Every test gets a fresh temporary folder holding a SQLite host and the query's workbook. Grids,
// statements and objects are added to query_ before WriteAll writes every output at once.
class Spreadsheet : public ::testing::Test {
protected:
    void SetUp() override {
        // The host database file lives in the temporary folder, so each test starts from the same
        // three rows.
        ASSERT_TRUE(test::AddSqliteHost(hosts_, dir_.File("host.db"), "999VKAPPS"));
        Conn().ExecuteDirect("CREATE TABLE PEOPLE (ID INTEGER, NAME VARCHAR(40), AGE INTEGER, SEEN DATE)");
        Conn().ExecuteDirect("INSERT INTO PEOPLE VALUES (1, 'Smith', 42, '2024-03-05')");
        // Row 2 carries a formula-looking name and nulls, so tests can check that database text
        // stays text and that nulls leave cells empty.
        Conn().ExecuteDirect("INSERT INTO PEOPLE VALUES (2, '=1+1', NULL, NULL)");
        Conn().ExecuteDirect("INSERT INTO PEOPLE VALUES (3, 'Jones', 7, '2023-12-31')");

        TQueryEnvironment environment;
        environment.ProgramVersion = "1.0";
        // The workbook is written into the temporary folder, under the query's SQL name, as the
        // first test checks.
        environment.OutputFolder = dir_.Path();
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Book test");
        // The writers reach a statement's records through this lookup. A statement not opened
        // through Statement() yields nullptr.
        context_.sources.statementQuery = [this](const TStatement& s) -> TVkQuery* {
            auto it = queries_.find(&s);
            return it == queries_.end() ? nullptr : it->second.get();
        };
    }

    // Every statement and all setup SQL use the first host, the one added in SetUp.
    IDbConnection& Conn() { return *hosts_.Items(0).Connection(); }
    std::string BookPath() const { return query_->WorkbookPath(); }

    TQueryOutputGrid& Grid(const std::string& name, TExportFormat format) {
        // The output name becomes the worksheet name, and the format picks the writer (COM,
        // SpeedCOM or CSV) used by WriteAll.
        auto* g = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
        g->OutputName = name;
        g->ExportToExcel = format;
        return *g;
    }

    // A statement whose query is open forward-only, as a run leaves it.
    TStatement& Statement(const std::string& name, const std::string& sql) {
        // The query is opened at once, so records are ready when WriteAll runs. Ownership stays in
        // queries_, keyed by the statement's address.
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName(name);
        auto q = std::make_unique<TVkQuery>(hosts_.Items(0));
        q->SetSQLText(sql);
        q->Open();
        queries_[&s] = std::move(q);
        return s;
    }

    // The fields fill adjacent columns in the order given, starting at the anchor. The object name
    // joins statement name, row and column; for example, "People" at row 2, column 1 becomes
    // "People2_1".
    static TOutputObject& Block(TQueryOutputGrid& g, TStatement& s, int row, int col, std::vector<std::string> fields,
                                TOutputDirection direction = TOutputDirection::Down) {
        TOutputObject& o = g.Objects().Add(TOutputObjectKind::DataSet);
        o.Statement = &s;
        o.ObjectName = s.StatementName() + std::to_string(row) + "_" + std::to_string(col);
        o.Row = row;
        o.Col = col;
        o.Direction = direction;
        for (const std::string& f : fields) o.Fields.Add().FieldName = f;
        return o;
    }

    // A text object fills one cell at its anchor. How the text is stored (number, date, formula or
    // text) is left to the writer, as the tests below show.
    static TOutputObject& Text(TQueryOutputGrid& g, const std::string& text, int row, int col) {
        TOutputObject& o = g.Objects().Add(TOutputObjectKind::Text);
        o.Text = text;
        o.Row = row;
        o.Col = col;
        return o;
    }

    void WriteAll() { WriteAllOutputs(query_->Outputs(), context_); }

    // Turns a write failure into its message so tests can check it. A write that succeeds gives
    // "(no error)".
    std::string WriteError() {
        try {
            WriteAll();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // A workbook made by openpyxl in place of the query's: what a user keeps.
    void UserWorkbook(const std::string& python) {
        // Writes a throwaway openpyxl script that builds a workbook, runs the caller's Python and
        // saves it at the query's workbook path. The query's next write then finds this workbook
        // already there. A second call replaces the file.
        const std::string script = dir_.File("make.py");
        WriteBytes(script, "import openpyxl\nfrom openpyxl.styles import Font, PatternFill\n"
                           "from openpyxl.workbook.defined_name import DefinedName\n"
                           "wb = openpyxl.Workbook()\n" + python + "\nwb.save(" + "'" + BookPath() + "')\n");
        RunCommand("/usr/bin/python3 " + Quoted(script));
    }

    // Declared first so it outlives the database file and the workbook used by every other member.
    TTempDir dir_;
    TStandaloneHostSession session_;
    // Must follow session_, since it is built with session_'s address.
    THostDatabaseList hosts_{&session_};
    std::unique_ptr<TPremQuery> query_;
    // Declared after query_, so these queries are destroyed first, while the statements their keys
    // point at and the hosts they use still exist.
    std::map<const TStatement*, std::unique_ptr<TVkQuery>> queries_;
    TOutputContext context_;
};

TEST_F(Spreadsheet, ANewWorkbookTakesOneWorksheetPerGridInOutputOrder) {
    TStatement& s = Statement("People", "SELECT ID, NAME, AGE, SEEN FROM PEOPLE ORDER BY ID");
    TQueryOutputGrid& first = Grid("Register", TExportFormat::COM);
    Text(first, "Patients", 1, 1);
    Block(first, s, 2, 1, {"ID", "NAME", "AGE", "SEEN"});
    TQueryOutputGrid& second = Grid("Fast", TExportFormat::SpeedCOM);
    Block(second, s, 1, 2, {"NAME", "AGE"});
    WriteAll();

    // The path joins the output folder, the query's SQL name and ".xlsx".
    EXPECT_EQ(BookPath(), dir_.File("Book test.xlsx"));
    EXPECT_TRUE(query_->WorkbookWritten());
    const auto book = ReadBack(BookPath());
    // The first output renames the new workbook's only worksheet; the second adds one.
    EXPECT_EQ(Key(book, "sheets"), "[\"Register\",\"Fast\"]");
    // The block anchored at row 2 puts records 1 to 3 on rows 2 to 4. The SpeedCOM block anchored
    // at B1 puts NAME in column B and AGE in column C.
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"Register!A1", "[\"text\",\"Patients\"]"},
        {"Register!A2", "[\"number\",1]"},
        {"Register!B2", "[\"text\",\"Smith\"]"},
        {"Register!C2", "[\"number\",42]"},
        {"Register!D2", "[\"date\",\"2024-03-05\"]"},
        // A text from the database is a text, whatever it begins with.
        {"Register!B3", "[\"text\",\"=1+1\"]"},
        // Nulls leave the cell without a value.
        {"Register!C3", "(none)"},
        {"Register!D4", "[\"date\",\"2023-12-31\"]"},
        {"Fast!B1", "[\"text\",\"Smith\"]"},
        {"Fast!C1", "[\"number\",42]"},
        {"Fast!B3", "[\"text\",\"Jones\"]"},
    };
    // The key is streamed on failure so a failing case names its cell.
    for (const Case& c : cases) EXPECT_EQ(Key(book, c.key), c.expected) << c.key;
    // SpeedCOM sizes its grid to the objects as the file writers do: rows 1 to
    // 3 and columns 2 and 3 reach R = 1 + 3 and C = 2 + 2, and the grid is
    // resized to C + 1 by R + 1.
    EXPECT_EQ(second.Grid().RowCount(), 5);
    EXPECT_EQ(second.Grid().ColCount(), 5);
}

TEST_F(Spreadsheet, AnExistingWorkbookIsReusedByNameAndKeepsWhatTheGridDoesNotWrite) {
    UserWorkbook(
        "ws = wb.active\nws.title = 'Notes'\nws['A1'] = 'keep me'\nws['A1'].font = Font(bold=True, color='FF0000')\n"
        "ws['A1'].fill = PatternFill('solid', fgColor='00FF00')\n"
        "g = wb.create_sheet('Register')\ng['D10'] = 'user cell'\ng['D10'].font = Font(italic=True)\ng['A1'] = 'old'\n"
        "wb.defined_names.append(DefinedName('Budget', attr_text='Notes!$A$1'))\n");
    // The grid has the same name as the user's second worksheet, so it writes into that worksheet
    // rather than adding one.
    TQueryOutputGrid& grid = Grid("Register", TExportFormat::COM);
    Text(grid, "new", 1, 1);
    WriteAll();
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "sheets"), "[\"Notes\",\"Register\"]");
    EXPECT_EQ(Key(book, "Notes!A1"), "[\"text\",\"keep me\"]");
    EXPECT_EQ(Key(book, "Notes!A1.fill"), "\"00FF00\"");
    // The user's fonts as they were made: no name or size of their own.
    EXPECT_EQ(Key(book, "Notes!A1.font"), "[null,null,true,false,false]");
    EXPECT_EQ(Key(book, "Register!D10"), "[\"text\",\"user cell\"]");
    EXPECT_EQ(Key(book, "Register!D10.font"), "[null,null,false,true,false]");
    EXPECT_EQ(Key(book, "Register!A1"), "[\"text\",\"new\"]");
    // The defined name is read by a separate openpyxl call. print ends with a newline, hence the
    // "\n" in the expected text.
    const std::string names = RunCommand("/usr/bin/python3 -c \"import openpyxl; wb = openpyxl.load_workbook(" +
                                  Quoted(BookPath()) + "); print(wb.defined_names['Budget'].attr_text)\"");
    EXPECT_EQ(names, "Notes!$A$1\n");
}

TEST_F(Spreadsheet, AutoClearCellsGivesAFreshWorksheetInTheSamePlace) {
    UserWorkbook("wb.active.title = 'A'\nr = wb.create_sheet('Register')\nr['D10'] = 'old'\nwb.create_sheet('C')\n");
    TQueryOutputGrid& grid = Grid("Register", TExportFormat::COM);
    // With this set, Register is rebuilt empty, yet keeps its place between A and C and becomes
    // the active worksheet.
    grid.AutoClearCells = true;
    Text(grid, "fresh", 1, 1);
    WriteAll();
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "sheets"), "[\"A\",\"Register\",\"C\"]");
    EXPECT_EQ(Key(book, "Register!D10"), "(none)");
    EXPECT_EQ(Key(book, "Register!A1"), "[\"text\",\"fresh\"]");
    EXPECT_EQ(Key(book, "active"), "\"Register\"");

    // Without it the values go over what the worksheet holds.
    UserWorkbook("wb.active.title = 'A'\nr = wb.create_sheet('Register')\nr['D10'] = 'old'\n");
    grid.AutoClearCells = false;
    WriteAll();
    const auto kept = ReadBack(BookPath());
    EXPECT_EQ(Key(kept, "Register!D10"), "[\"text\",\"old\"]");
    EXPECT_EQ(Key(kept, "Register!A1"), "[\"text\",\"fresh\"]");
}

TEST_F(Spreadsheet, ClearWorksheetsLeavesOnlyTheOutputsWorksheets) {
    UserWorkbook("wb.active.title = 'A'\nwb.create_sheet('B')\nwb['B']['A1'] = 'x'\n");
    // Worksheets A and B, including B's data, are dropped, so only the grids' own worksheets
    // remain.
    query_->SetClearWorksheets(true);
    TQueryOutputGrid& grid = Grid("Only", TExportFormat::COM);
    Text(grid, "1", 1, 1);
    WriteAll();
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "sheets"), "[\"Only\"]");
    // The text "1" is stored as a number in COM.
    EXPECT_EQ(Key(book, "Only!A1"), "[\"number\",1]");
}

TEST_F(Spreadsheet, ColumnWidthsAndRowHeightsFollowTheGrid) {
    TQueryOutputGrid& grid = Grid("Sizes", TExportFormat::COM);
    // Size entries count from grid column and row 0, which have no worksheet cell. So entry 1 sets
    // column A or row 1, and entry 0 is never seen in the workbook.
    grid.Grid().SetSize(4, 4);
    // Column 1: 0 hides it; column 2: 68 pixels -> 10; column 3 has no entry -> 64 -> 9.
    grid.Grid().SetColWidths({"30", "0", "68"});
    // Row 1: 26 -> 20 points; row 2: 20 is left alone.
    grid.Grid().SetRowHeights({"20", "26", "20"});
    Text(grid, "x", 1, 2);
    WriteAll();
    const auto book = ReadBack(BookPath());
    // Only the part from the first comma, the hidden flag, is compared, because a hidden column's
    // stored width is not checked.
    EXPECT_EQ(Key(book, "Sizes.width.A").substr(Key(book, "Sizes.width.A").find(',')), ",true]");
    // The workbook holds the width with the cell padding a spreadsheet adds
    // to the characters it asks for; what a reader shows rounds down to them.
    for (const auto& [col, chars] : std::vector<std::pair<std::string, int>>{{"B", 10}, {"C", 9}}) {
        const std::string v = Key(book, "Sizes.width." + col);
        ASSERT_EQ(v.front(), '[') << col << " " << v;
        const double width = std::stod(v.substr(1));
        EXPECT_GE(width, chars) << col;
        EXPECT_LT(width, chars + 1) << col;
        EXPECT_EQ(v.substr(v.find(',')), ",false]") << col;
    }
    EXPECT_EQ(Key(book, "Sizes.height.1"), "20.0");
    // A row whose entry equals the 20-pixel height of row index 0 keeps no height of its own.
    EXPECT_EQ(Key(book, "Sizes.height.2"), "(none)");
}

TEST_F(Spreadsheet, FormulasOnlyFromMarkedTextsAndOnlyInCom) {
    TQueryOutputGrid& com = Grid("Com", TExportFormat::COM);
    // The $EXCELFUNC prefix is removed and the rest stored as a formula, but only in COM. The
    // plain "=1+1" below stays text.
    Text(com, "$EXCELFUNC=SUM(1,2)", 1, 1);
    Text(com, "=1+1", 2, 1);
    // Read day first, this text becomes the date 2024-03-05.
    Text(com, "05/03/2024", 3, 1);
    TQueryOutputGrid& speed = Grid("Speed", TExportFormat::SpeedCOM);
    Text(speed, "$EXCELFUNC=SUM(1,2)", 1, 1);
    TQueryOutputGrid& csv = Grid("File", TExportFormat::CSV);
    Text(csv, "$EXCELFUNC=SUM(1,2)", 1, 1);
    WriteAll();
    // The marker stays in the file (enclosed: the text holds the delimiter).
    EXPECT_EQ(ReadBytes(csv.CSVPath()), "\"$EXCELFUNC=SUM(1,2)\"\r\n");
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "Com!A1"), "[\"formula\",\"=SUM(1,2)\"]");
    EXPECT_EQ(Key(book, "Com!A2"), "[\"text\",\"=1+1\"]");
    EXPECT_EQ(Key(book, "Com!A3"), "[\"date\",\"2024-03-05\"]");
    // SpeedCOM stores the marked text as plain text, marker included.
    EXPECT_EQ(Key(book, "Speed!A1"), "[\"text\",\"$EXCELFUNC=SUM(1,2)\"]");
}

TEST_F(Spreadsheet, BlocksWithoutRecordsAndBlocksToTheLeft) {
    UserWorkbook("r = wb.active\nr.title = 'Grid'\nr['B2'] = 'old'\n");
    TStatement& none = Statement("None", "SELECT NAME FROM PEOPLE WHERE ID > 99");
    TStatement& ids = Statement("Ids", "SELECT ID FROM PEOPLE ORDER BY ID");
    TQueryOutputGrid& grid = Grid("Grid", TExportFormat::COM);
    // A statement with no records writes nothing, not even the border of preset 4, so the user's
    // B2 keeps its value and has no border.
    TOutputObject& empty = Block(grid, none, 2, 2, {"NAME"});
    empty.ApplyBorderType(4);
    // Records run across, ending at the anchor column in COM.
    Block(grid, ids, 5, 5, {"ID"}, TOutputDirection::Left);
    TQueryOutputGrid& speed = Grid("Speed", TExportFormat::SpeedCOM);
    Block(speed, ids, 1, 5, {"ID"}, TOutputDirection::Left);
    WriteAll();
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "Grid!B2"), "[\"text\",\"old\"]");
    EXPECT_EQ(Key(book, "Grid!B2.border"), "(none)");
    // In COM the last record sits at the anchor: three records anchored at E5 fill C5=1, D5=2,
    // E5=3.
    EXPECT_EQ(Key(book, "Grid!C5"), "[\"number\",1]");
    EXPECT_EQ(Key(book, "Grid!E5"), "[\"number\",3]");
    // In SpeedCOM the first record sits at the anchor and the rest run right: E1=1, F1=2, G1=3.
    EXPECT_EQ(Key(book, "Speed!E1"), "[\"number\",1]");
    EXPECT_EQ(Key(book, "Speed!G1"), "[\"number\",3]");
}

TEST_F(Spreadsheet, BorderPresetsDrawTheirEdges) {
    // Three columns by three records fill A3:C5, so B4 is the middle cell and A3 the top-left
    // corner.
    TStatement& s = Statement("Three", "SELECT ID, ID AS B, ID AS C FROM PEOPLE ORDER BY ID");
    struct Case {
        int preset;
        const char* single;  // the one cell of a text: left, top, right, bottom
        const char* middle;  // the middle cell of a 3 x 3 block
        const char* corner;  // its top-left cell
    } cases[] = {
        {0, "[null,null,null,null]", "[null,null,null,null]", "[null,null,null,null]"},
        {1, "[null,\"thin\",null,null]", "[null,null,null,null]", "[null,\"thin\",null,null]"},
        {2, "[null,null,null,\"thin\"]", "[null,null,null,null]", "[null,null,null,null]"},
        {3, "[null,null,null,\"double\"]", "[null,null,null,null]", "[null,null,null,null]"},
        {4, "[\"thin\",\"thin\",\"thin\",\"thin\"]", "[\"thin\",\"thin\",\"thin\",\"thin\"]",
         "[\"thin\",\"thin\",\"thin\",\"thin\"]"},
        {5, "[\"thin\",null,null,null]", "[null,null,null,null]", "[\"thin\",null,null,null]"},
        {6, "[\"thin\",\"thin\",\"thin\",\"thin\"]", "[null,null,null,null]", "[\"thin\",\"thin\",null,null]"},
        {7, "[null,null,\"thin\",null]", "[null,null,null,null]", "[null,null,null,null]"},
        {8, "[\"thick\",\"thick\",\"thick\",\"thick\"]", "[null,null,null,null]", "[\"thick\",\"thick\",null,null]"},
        {9, "[null,null,null,\"thick\"]", "[null,null,null,null]", "[null,null,null,null]"},
        {10, "[null,\"thin\",null,\"thin\"]", "[null,null,null,null]", "[null,\"thin\",null,null]"},
        {11, "[null,\"thin\",null,\"double\"]", "[null,null,null,null]", "[null,\"thin\",null,null]"},
        {12, "[null,\"thin\",null,\"thick\"]", "[null,null,null,null]", "[null,\"thin\",null,null]"},
    };
    // Each preset gets its own worksheet, P0 to P12, with the same text at A1 and the same block
    // at A3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        const std::string name = "P" + std::to_string(c.preset);
        TQueryOutputGrid& grid = Grid(name, TExportFormat::COM);
        // The one-cell text shows every edge a preset draws on the outline. The block shows
        // whether the preset also rules inner cells: only preset 4 does.
        Text(grid, "t", 1, 1).ApplyBorderType(c.preset);
        Block(grid, s, 3, 1, {"ID", "B", "C"}).ApplyBorderType(c.preset);
    }
    WriteAll();
    const auto book = ReadBack(BookPath());
    for (const Case& c : cases) {
        const std::string name = "P" + std::to_string(c.preset);
        EXPECT_EQ(Key(book, name + "!A1.border"), c.single) << name;
        EXPECT_EQ(Key(book, name + "!B4.border"), c.middle) << name;
        EXPECT_EQ(Key(book, name + "!A3.border"), c.corner) << name;
    }
}

TEST_F(Spreadsheet, FontFillAndAlignmentOfAnObject) {
    TQueryOutputGrid& grid = Grid("Look", TExportFormat::COM);
    TOutputObject& t = Text(grid, "Title", 1, 1);
    t.Font.Name = "Arial";
    t.Font.Size = 14;
    t.Font.Bold = true;
    t.Font.Underline = true;
    // Alignment 2 centres horizontally, and the cell is centred vertically as well.
    t.Alignment = 2;
    t.WordWrap = true;
    t.Colour = 255;  // red, as the suite's colours count: red + 256 green + 65536 blue
    WriteAll();
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "Look!A1.font"), "[\"Arial\",14.0,true,false,true]");
    // 255 is red 255 with no green or blue, written as FF0000.
    EXPECT_EQ(Key(book, "Look!A1.fill"), "\"FF0000\"");
    EXPECT_EQ(Key(book, "Look!A1.halign"), "\"center\"");
    EXPECT_EQ(Key(book, "Look!A1.valign"), "\"center\"");
    EXPECT_EQ(Key(book, "Look!A1.wrap"), "true");
}

TEST_F(Spreadsheet, ConditionalFormatsOfEachComparator) {
    TQueryOutputGrid& grid = Grid("Flags", TExportFormat::COM);
    const char* operators[] = {"between", "notBetween", "equal", "notEqual",
                               "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
    // Comparators 1 to 8 map, in order, to the operators listed above.
    for (int k = 1; k <= 8; ++k) {
        TOutputObject& t = Text(grid, std::to_string(k), k, 1);
        TvkSSConditionalFormat& f = t.ConditionalFormats.Add();
        f.Comparator = k;
        // The leading "=" of a formula is dropped in the rule. Formula2 appears only for between
        // and notBetween, comparators 1 and 2.
        f.Formula1 = "=2";
        f.Formula2 = "5";
        // 65535 is 255 + 256 x 255, so red and green are full, written as FFFF00.
        f.Colour = 65535;  // yellow
        f.Font.Bold = true;
    }
    TOutputObject& e = Text(grid, "9", 9, 1);
    TvkSSConditionalFormat& x = e.ConditionalFormats.Add();
    // An expression rule takes its formula as written and has no operator.
    x.ConditionType = kConditionExpression;
    x.Formula1 = "=A9>3";
    WriteAll();
    const auto book = ReadBack(BookPath());
    const std::string all = Key(book, "Flags.conditional");
    for (int k = 1; k <= 8; ++k) {
        const std::string range = "\"range\":\"A" + std::to_string(k) + "\"";
        const size_t at = all.find(range);
        ASSERT_NE(at, std::string::npos) << k << " " << all;
        // The rule is cut from its range up to the next closing brace, so its checks cannot match
        // a neighbouring rule.
        const std::string rule = all.substr(at, all.find('}', at) - at);
        EXPECT_NE(rule.find(std::string("\"operator\":\"") + operators[k - 1] + "\""), std::string::npos) << rule;
        EXPECT_NE(rule.find(k <= 2 ? "\"formula\":[\"2\",\"5\"]" : "\"formula\":[\"2\"]"), std::string::npos) << rule;
        EXPECT_NE(rule.find("\"fill\":\"FFFF00\""), std::string::npos) << rule;
        EXPECT_NE(rule.find("\"bold\":true"), std::string::npos) << rule;
    }
    EXPECT_NE(all.find("\"range\":\"A9\",\"type\":\"expression\",\"operator\":null,\"formula\":[\"A9>3\"]"),
              std::string::npos)
        << all;
}

TEST_F(Spreadsheet, ColumnAndPieChartsFromTheGridsBlocks) {
    // Two people have an age, so each block covers rows 2 and 3.
    TStatement& s = Statement("Ages", "SELECT NAME, AGE FROM PEOPLE WHERE AGE IS NOT NULL ORDER BY ID");
    // The single quotes in the name test the quoting of worksheet references, where the name is
    // enclosed and each quote doubled.
    TQueryOutputGrid& grid = Grid("Ages 'by' name", TExportFormat::COM);
    TOutputObject& names = Block(grid, s, 2, 1, {"NAME"});
    TOutputObject& ages = Block(grid, s, 2, 2, {"AGE"});
    const struct {
        int type;
        const char* title;
        int index;
    } charts[] = {{51, "Ages", 0}, {5, "Share", 1}, {-4100, "Not drawn", -1}};
    for (const auto& c : charts) {
        auto& chart = static_cast<TOutputChart&>(grid.Objects().Add(TOutputObjectKind::Chart));
        TvkSSChart& d = *chart.Definition;
        d.Index = c.index;
        d.ChartType = c.type;
        d.Title = c.title;
        d.HasLegend = true;
        d.LegendPosition = -4107;  // bottom
        d.CategoryTitle = "Patient";
        d.AxisTitle = "Years";
        d.Left = 200;
        d.Top = 20;
        d.Width = 300;
        d.Height = 200;
        d.ChartAreaColour = 16777215;
        d.PlotAreaColour = 16777215;
        TvkSSChartSeries& series = d.Series().Add();
        series.SeriesName = "Age";
        // Both series point at blocks, and their ranges come from where those blocks were written.
        series.ValueObject = &ages;
        series.CatNamesObject = &names;
    }
    WriteAll();
    const auto book = ReadBack(BookPath());
    const std::string all = Key(book, "Ages 'by' name.charts");
    // Two charts: the one with Index -1 is not drawn.
    EXPECT_NE(all.find("\"kind\":\"BarChart\",\"series\":[{\"values\":\"'Ages ''by'' name'!$B$2:$B$3\","
                       "\"categories\":\"'Ages ''by'' name'!$A$2:$A$3\""),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\"barDir\":\"col\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"kind\":\"PieChart\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"title\":\"Ages\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"title\":\"Share\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"legend\":\"b\""), std::string::npos) << all;
    EXPECT_EQ(all.find("Not drawn"), std::string::npos) << all;
    // The series ranges are kept as drawn.
    auto& first = static_cast<TOutputChart&>(grid.Objects().Items(2));
    EXPECT_EQ(first.Definition->Series().Items(0).ValueRange, "'Ages ''by'' name'!$B$2:$B$3");
}

TEST_F(Spreadsheet, WindowFilterAndPageSettings) {
    TStatement& s = Statement("People", "SELECT ID, NAME FROM PEOPLE ORDER BY ID");
    TQueryOutputGrid& grid = Grid("Window", TExportFormat::COM);
    TOutputObject& head = Text(grid, "Id", 1, 1);
    head.ObjectName = "Head";
    TOutputObject& block = Block(grid, s, 2, 1, {"ID", "NAME"});
    block.ObjectName = "Body";
    auto& filter = static_cast<TOutputAutoFilter&>(grid.Objects().Add(TOutputObjectKind::AutoFilter));
    // The filter runs from the head cell, A1, to the block's last cell: two fields and three
    // records from A2 end at B4, so the range is A1:B4.
    filter.LeftObject = &head;
    filter.RightObject = &block;
    grid.SplitAtRow = 1;
    // A split after row 1 and column 1 freezes panes at B2.
    grid.SplitAtCol = 1;
    grid.ShowGrid = false;
    grid.ShowHeaders = false;
    // Header and footer are set on the query and show on the grid's worksheet.
    query_->SetPrintHeader("Practice register");
    query_->SetPrintFooter("Page footer");
    WriteAll();
    const auto book = ReadBack(BookPath());
    EXPECT_EQ(Key(book, "Window.autofilter"), "\"A1:B4\"");
    EXPECT_EQ(Key(book, "Window.freeze"), "\"B2\"");
    EXPECT_EQ(Key(book, "Window.gridlines"), "false");
    EXPECT_EQ(Key(book, "Window.headings"), "false");
    EXPECT_EQ(Key(book, "Window.header"), "\"Practice register\"");
    EXPECT_EQ(Key(book, "Window.footer"), "\"Page footer\"");
}

TEST_F(Spreadsheet, AWorkbookThatCannotBeReadFailsTheGridAndStays) {
    TQueryOutputGrid& grid = Grid("Register", TExportFormat::COM);
    Text(grid, "x", 1, 1);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a zip", "this is no workbook"},
        {"an encrypted or old binary file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0')},
        {"a zip without a workbook", std::string("PK\x05\x06", 4) + std::string(18, '\0')},
    };
    // Each case writes its bytes over the workbook path before the grid is written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(BookPath(), c.bytes);
        const std::string error = WriteError();
        // rfind at position 0 checks a prefix: the message must begin with the fixed heading and
        // carry more detail after it.
        EXPECT_EQ(error.rfind("Error saving file to Excel\r\n", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("Error saving file to Excel\r\n").size());
        // The unreadable file must be left exactly as it was.
        EXPECT_EQ(ReadBytes(BookPath()), c.bytes);
    }
}

TEST_F(Spreadsheet, OutputNamesThatAreNoWorksheetNamesAreMadeValid) {
    TQueryOutputGrid& grid = Grid("Q1/Q2: [draft]* a name far longer than a worksheet allows", TExportFormat::COM);
    Text(grid, "x", 1, 1);
    WriteAll();
    const auto book = ReadBack(BookPath());
    const std::string sheets = Key(book, "sheets");
    ASSERT_GE(sheets.size(), 4u);
    // sheets reads ["name"], so dropping two characters at each end leaves the one worksheet name.
    const std::string name = sheets.substr(2, sheets.size() - 4);
    EXPECT_LE(name.size(), 31u) << name;
    // The name must hold none of the characters tested for, and its single cell must still be
    // found under it.
    EXPECT_EQ(name.find_first_of(":\\/?*[]"), std::string::npos) << name;
    EXPECT_EQ(Key(book, name + "!A1"), "[\"text\",\"x\"]");
}

}  // namespace
}  // namespace stratum
