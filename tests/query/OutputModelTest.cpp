// The output model of a query: where a grid's objects sit and what their cells
// hold, the cell functions, the field functions that turn a database value into
// the text of a sheet or file, the objects' elements in the query file, and the
// sizes of the grid. The data sets are real SQLite results.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/OutputField.h"
#include "query/OutputObject.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutput.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryParameter.h"
#include "query/Statement.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::TestEnvironment;
using test::TReported;

// A query on a SQLite host database whose statements' data sets are opened
// here, as a run would have left them, and handed to the outputs through the
// list's sources.
class OutputModel : public ::testing::Test {
protected:
    // One SQLite file, created here, is the only host database: interface 0, type 0, empty login.
    // Every data set opened by the fixture runs on its connection.
    void SetUp() override {
        const std::string path = dir_.File("host.db");
        OpenSqliteConnection(path, {.create = true});
        THostDataBase& host = hosts_.AddNew();
        host.SetDBInterface(0);
        host.SetIntDBType(0);
        host.SetDatabase(path);
        ASSERT_TRUE(host.Login("", ""));
        // Three rows for the blocks; T0 none.
        Host().ExecuteDirect("CREATE TABLE T (N INTEGER, S VARCHAR(10))");
        // T holds N 1, 2, 3 with S 'a', 'b', 'c'. The geometry and cell tests count three records
        // from this table.
        Host().ExecuteDirect("INSERT INTO T (N, S) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
        query_ = std::make_unique<TPremQuery>(TestEnvironment(reported_));
        // The scope installs the sources on the query's outputs for the fixture's whole life. The
        // first maps a statement to the data set opened for it here. The second, system parameter
        // substitution, is null, so $ORGNAME$ stays as written unless a test installs another
        // scope.
        scope_ = std::make_unique<TQueryOutputList::TSourcesScope>(
            query_->Outputs(), TOutputSources{[this](const TStatement& s) { return QueryOf(s); }, nullptr});
        // AddOutput returns the base type. The grid is owned by the query's outputs, so grid_ is
        // not deleted here.
        grid_ = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
    }
    // The order reverses the dependencies. The scope refers to the query's outputs, the query's
    // objects refer to statements whose data sets are in opened_, and those data sets run on the
    // host connection cleared last.
    void TearDown() override {
        scope_.reset();
        query_.reset();
        opened_.clear();
        hosts_.Clear();
    }

    IDbConnection& Host() { return *hosts_.Items(0).Connection(); }
    // Gives nullptr for a statement with no data set opened here. A block over such a statement
    // has no records.
    TVkQuery* QueryOf(const TStatement& s) {
        auto it = opened_.find(&s);
        return it == opened_.end() ? nullptr : it->second.get();
    }
    // A statement whose data set in this run is the result of sql.
    TStatement& AddStatement(const std::string& name, const std::string& sql) {
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName(name);
        opened_[&s] = Open(sql);
        return s;
    }
    std::unique_ptr<TVkQuery> Open(const std::string& sql) {
        auto q = std::make_unique<TVkQuery>(hosts_.Items(0));
        q->SetSQLText(sql);
        q->Open();
        return q;
    }
    // A data set block over the statement with the fields N and S.
    TOutputObject& AddBlock(TStatement* statement, TOutputDirection direction, int row, int col) {
        TOutputObject& o = grid_->Objects().Add(TOutputObjectKind::DataSet);
        o.Statement = statement;
        o.Direction = direction;
        o.Row = row;
        o.Col = col;
        o.Fields.Add().FieldName = "N";
        o.Fields.Add().FieldName = "S";
        return o;
    }
    // Takes column before row, the reverse of AddBlock's row, column order.
    TOutputObject& AddText(int col, int row, const std::string& text, const std::string& name = "") {
        TOutputObject& o = grid_->Objects().Add(TOutputObjectKind::Text);
        o.Col = col;
        o.Row = row;
        o.Text = text;
        o.ObjectName = name;
        return o;
    }
    // The anchor is col, row. The range is then given as left, top, right, bottom, in columns and
    // rows; format defaults to "0".
    TOutputCellFunc& AddFunction(const std::string& name, TCellFuncType type, int col, int row, int left, int top,
                                 int right, int bottom, const std::string& format = "0") {
        auto& f = static_cast<TOutputCellFunc&>(grid_->Objects().Add(TOutputObjectKind::Function));
        f.ObjectName = name;
        f.FuncType = type;
        f.Col = col;
        f.Row = row;
        f.RangeLeft = left;
        f.RangeTop = top;
        f.RangeRight = right;
        f.RangeBottom = bottom;
        f.FormatString = format;
        return f;
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    // Built with the session declared above it, which must therefore outlive the host list.
    THostDatabaseList hosts_{&session_};
    // Owns the data sets that QueryOf hands to the outputs. It is keyed by statement address,
    // which stays valid while query_ lives.
    std::map<const TStatement*, std::unique_ptr<TVkQuery>> opened_;
    TReported reported_;
    std::unique_ptr<TPremQuery> query_;
    std::unique_ptr<TQueryOutputList::TSourcesScope> scope_;
    TQueryOutputGrid* grid_ = nullptr;
};

// ---- geometry ---------------------------------------------------------------------------

struct TGeometryCase {
    TOutputDirection direction;
    // With -1 the block gets no statement, and its record count reads as 0.
    int records;  // -1: no statement
    int firstRow, lastRow, firstCol, lastCol, height, width;
};

TEST_F(OutputModel, BlockGeometryFollowsDirectionRecordsAndFields) {
    // Anchor row 5 column 5, two fields.
    using D = TOutputDirection;
    // Each row lists the expected first row, last row, first column, last column, height and
    // width. Up with 3 records, for example, ends at anchor row 5 and starts at 3. With 0 records
    // the last is one before the first (Down: rows 5 to 4). With no statement the height and width
    // are both 1, while the bounds still span the two fields.
    const TGeometryCase cases[] = {
        {D::Down, 0, 5, 4, 5, 6, 0, 2},   {D::Down, 1, 5, 5, 5, 6, 1, 2},   {D::Down, 3, 5, 7, 5, 6, 3, 2},
        {D::Up, 0, 6, 5, 5, 6, 0, 2},     {D::Up, 1, 5, 5, 5, 6, 1, 2},     {D::Up, 3, 3, 5, 5, 6, 3, 2},
        {D::Left, 0, 5, 6, 5, 5, 2, 0},   {D::Left, 1, 5, 6, 5, 5, 2, 1},   {D::Left, 3, 5, 6, 3, 5, 2, 3},
        {D::Right, 0, 5, 6, 5, 4, 2, 0},  {D::Right, 1, 5, 6, 5, 5, 2, 1},  {D::Right, 3, 5, 6, 5, 7, 2, 3},
        {D::Down, -1, 5, 5, 5, 6, 1, 1},  {D::Up, -1, 5, 5, 5, 6, 1, 1},    {D::Left, -1, 5, 6, 5, 5, 1, 1},
        {D::Right, -1, 5, 6, 5, 5, 1, 1},
    };
    TStatement& none = AddStatement("None", "SELECT N, S FROM T WHERE N > 10");
    TStatement& one = AddStatement("One", "SELECT N, S FROM T WHERE N = 1");
    TStatement& three = AddStatement("Three", "SELECT N, S FROM T ORDER BY N");
    for (const TGeometryCase& c : cases) {
        // Picks the statement whose data set has the case's record count, or none for -1.
        TStatement* s = c.records < 0 ? nullptr : c.records == 0 ? &none : c.records == 1 ? &one : &three;
        TOutputObject& o = AddBlock(s, c.direction, 5, 5);
        SCOPED_TRACE(std::string(OutputDirectionText(c.direction)) + " records " + std::to_string(c.records));
        EXPECT_EQ(o.RecordCount(), std::max(c.records, 0));
        EXPECT_EQ(o.FirstRow(), c.firstRow);
        EXPECT_EQ(o.LastRow(), c.lastRow);
        EXPECT_EQ(o.FirstCol(), c.firstCol);
        EXPECT_EQ(o.LastCol(), c.lastCol);
        EXPECT_EQ(o.Height(), c.height);
        EXPECT_EQ(o.Width(), c.width);
        // The cells held are exactly the rectangle of the expected bounds.
        for (int r = 1; r <= 9; ++r)
            for (int col = 1; col <= 9; ++col)
                EXPECT_EQ(o.ContainsCell(r, col),
                          c.firstRow <= r && r <= c.lastRow && c.firstCol <= col && col <= c.lastCol)
                    << "row " << r << " col " << col;
    }
}

TEST_F(OutputModel, EmptyUpAndRightBlocksHoldNoCell) {
    // N > 10 matches no row of T, so both blocks have zero records.
    TStatement& none = AddStatement("None", "SELECT N, S FROM T WHERE N > 10");
    TOutputObject& up = AddBlock(&none, TOutputDirection::Up, 5, 5);
    // An empty Up block starts one row below its anchor (6 to 5). An empty Right block ends one
    // column before it (5 to 4). Both ranges are empty, so no cell is held.
    EXPECT_EQ(up.FirstRow(), 6);
    TOutputObject& right = AddBlock(&none, TOutputDirection::Right, 5, 5);
    EXPECT_EQ(right.LastCol(), 4);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 9; ++c) {
            EXPECT_FALSE(up.ContainsCell(r, c));
            EXPECT_FALSE(right.ContainsCell(r, c));
        }
}

TEST_F(OutputModel, TextAndFunctionObjectsHoldOnlyTheirAnchor) {
    TOutputObject& text = AddText(5, 5, "x");
    // The function's range (1,1)-(2,2) does not widen the cells it occupies. Only its anchor
    // counts.
    TOutputCellFunc& f = AddFunction("F", TCellFuncType::SUM, 5, 5, 1, 1, 2, 2);
    for (TOutputObject* o : {static_cast<TOutputObject*>(&text), static_cast<TOutputObject*>(&f)}) {
        EXPECT_TRUE(o->ContainsCell(5, 5));
        EXPECT_FALSE(o->ContainsCell(5, 6));
        EXPECT_FALSE(o->ContainsCell(6, 5));
        EXPECT_FALSE(o->ContainsCell(4, 4));
    }
}

// ---- cell lookups --------------------------------------------------------------------------

TEST_F(OutputModel, CellTextReadsDownAndRightBlocks) {
    // CellText takes column then row. Each Down record fills a row, with N in the first column and
    // S in the second.
    TStatement& s = AddStatement("Rows", "SELECT N, S FROM T ORDER BY N");
    AddBlock(&s, TOutputDirection::Down, 2, 1);    // rows 2-4, columns 1-2
    // Right puts record k in column k and each field on its own row: N on row 10, S on row 11.
    AddBlock(&s, TOutputDirection::Right, 10, 1);  // columns 1-3, rows 10-11
    TOutputObjectList& cells = grid_->Objects();
    struct TCell {
        int col, row;
        const char* text;
    };
    const TCell expected[] = {
        {1, 2, "1"},  {2, 2, "a"},  {1, 3, "2"},  {2, 4, "c"},  {1, 4, "3"},
        {1, 10, "1"}, {2, 10, "2"}, {3, 10, "3"}, {1, 11, "a"}, {3, 11, "c"},
        // Outside every block.
        {1, 5, ""},   {3, 2, ""},   {1, 1, ""},   {4, 10, ""},  {1, 12, ""},
    };
    // A cell outside every object gives an empty string, not an error.
    for (const TCell& c : expected) EXPECT_EQ(cells.CellText(c.col, c.row), c.text) << c.col << "," << c.row;
    // Read in any order: the block walks its rows freely.
    EXPECT_EQ(cells.CellText(2, 3), "b");
    EXPECT_EQ(cells.CellText(2, 10), "2");
    EXPECT_EQ(cells.CellText(1, 2), "1");
}

// Where objects overlap, the one added earlier wins: the block's "1" hides the later text at
// (1,2), and "first" hides "second".
TEST_F(OutputModel, OverlappingObjectsGiveTheFirstInListOrder) {
    TStatement& s = AddStatement("Rows", "SELECT N, S FROM T ORDER BY N");
    AddBlock(&s, TOutputDirection::Down, 2, 1);
    AddText(1, 2, "later text");
    AddText(5, 5, "first");
    AddText(5, 5, "second");
    EXPECT_EQ(grid_->Objects().CellText(1, 2), "1");
    EXPECT_EQ(grid_->Objects().CellText(5, 5), "first");
}

TEST_F(OutputModel, UpAndLeftBlocksGiveNoCellText) {
    TStatement& s = AddStatement("Rows", "SELECT N, S FROM T ORDER BY N");
    // Both blocks hold their cells, as the asserts show, yet CellText gives empty text for every
    // cell of them.
    TOutputObject& up = AddBlock(&s, TOutputDirection::Up, 5, 1);      // rows 3-5
    TOutputObject& left = AddBlock(&s, TOutputDirection::Left, 5, 7);  // columns 5-7
    ASSERT_TRUE(up.ContainsCell(3, 1));
    ASSERT_TRUE(left.ContainsCell(5, 7));
    for (int r = 3; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) EXPECT_EQ(grid_->Objects().CellText(c, r), "") << c << "," << r;
}

TEST_F(OutputModel, CellValueIsZeroForTextThatIsNoNumber) {
    // Only text that reads wholly as a number gives its value: "12.5" gives 12.5 and "-4" gives
    // -4. "abc", ".", "12-34" and "" give 0.
    const std::pair<const char*, double> cases[] = {{"12.5", 12.5}, {"abc", 0}, {".", 0}, {"12-34", 0}, {"-4", -4}, {"", 0}};
    int row = 1;
    for (const auto& [text, value] : cases) {
        AddText(1, row, text);
        EXPECT_DOUBLE_EQ(grid_->Objects().CellValue(1, row), value) << text;
        ++row;
    }
    // An empty cell, and a number from a data set block.
    EXPECT_DOUBLE_EQ(grid_->Objects().CellValue(9, 9), 0);
    TStatement& s = AddStatement("Rows", "SELECT N, S FROM T ORDER BY N");
    AddBlock(&s, TOutputDirection::Down, 20, 1);
    // The Down block starts at row 20, so row 22 is its third record, whose N is 3.
    EXPECT_DOUBLE_EQ(grid_->Objects().CellValue(1, 22), 3);
}

// ---- cell functions --------------------------------------------------------------------------

TEST_F(OutputModel, CellFunctionsComputeOverTheirRange) {
    // Column 1: 2, 6; column 2: 3, a word, nothing, 5; column 3: 4, -1, 7, 2.5 at (4,1).
    AddText(1, 1, "2");
    AddText(1, 2, "6");
    AddText(2, 1, "3");
    AddText(2, 2, "word");
    AddText(2, 4, "5");
    AddText(3, 1, "4");
    AddText(3, 2, "-1");
    AddText(3, 3, "7");
    // The numbers in the cases below come from these cells.
    AddText(4, 1, "2.5");
    struct TCase {
        const char* what;
        TCellFuncType type;
        int left, top, right, bottom;
        const char* format;
        const char* text;
    };
    // Worked cases. PERCENT takes the input cell (1,1)=2 over the range sum 2+6=8, giving 25. An
    // empty range gives 0 rather than a division fault. MEAN over column 2 divides 3+0+0+5 by all
    // 4 cells, giving 2. A range with left 0 sums to 0. An empty format gives the general form
    // "2.5".
    const TCase cases[] = {
        {"percent", TCellFuncType::PERCENT, 1, 1, 1, 2, "0", "25"},
        {"percent of nothing", TCellFuncType::PERCENT, 6, 1, 7, 3, "0", "0"},
        {"mean counts every cell", TCellFuncType::MEAN, 2, 1, 2, 4, "0", "2"},
        {"sum without a range", TCellFuncType::SUM, 0, 1, 3, 3, "0.00", "0.00"},
        {"sum", TCellFuncType::SUM, 1, 1, 1, 2, "0.00", "8.00"},
        {"min", TCellFuncType::MIN, 3, 1, 3, 3, "0", "-1"},
        {"max", TCellFuncType::MAX, 3, 1, 3, 3, "0", "7"},
        {"general form", TCellFuncType::SUM, 4, 1, 4, 1, "", "2.5"},
    };
    int row = 10;
    for (const TCase& c : cases) {
        // Each function sits in column 9 on its own row from 10, outside every range, so none
        // reads another.
        TOutputCellFunc& f = AddFunction(c.what, c.type, 9, row++, c.left, c.top, c.right, c.bottom, c.format);
        // Only PERCENT uses the input cell. It is set for every case so that the setup stays the
        // same.
        f.InputCellX = 1;
        f.InputCellY = 1;
        EXPECT_EQ(f.GetText(), c.text) << c.what;
    }
}

TEST_F(OutputModel, CellFunctionReferringToItselfRaises) {
    AddText(1, 1, "2");
    // The range column 1, rows 1-3, includes the function's own anchor at (1,3).
    TOutputCellFunc& f = AddFunction("Self", TCellFuncType::SUM, 1, 3, 1, 1, 1, 3);
    try {
        f.GetText();
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "A cell output function cannot refer to itself");
    }
}

TEST_F(OutputModel, CellFunctionsReferringToEachOtherRaiseNamingBoth) {
    AddText(1, 1, "2");
    // A at (2,1) reads (3,1), which is B. B at (3,1) reads columns 1-2 of row 1, which includes A.
    TOutputCellFunc& a = AddFunction("A", TCellFuncType::SUM, 2, 1, 3, 1, 3, 1);  // reads B's cell
    TOutputCellFunc& b = AddFunction("B", TCellFuncType::SUM, 3, 1, 1, 1, 2, 1);  // reads A's cell
    try {
        a.GetText();
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        // The function being evaluated is named first, then the one it reached, so evaluating B
        // names B first.
        EXPECT_STREQ(e.what(), "The cell output functions 'A' and 'B' refer to each other's cells");
    }
    try {
        b.GetText();
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "The cell output functions 'B' and 'A' refer to each other's cells");
    }
    // The failed evaluations leave nothing behind: a sound function still computes.
    a.RangeLeft = a.RangeRight = 1;
    EXPECT_EQ(a.GetText(), "2");
    EXPECT_EQ(b.GetText(), "4");
}

TEST_F(OutputModel, ALongerCycleOfCellFunctionsNamesEveryOne) {
    AddFunction("A", TCellFuncType::SUM, 2, 1, 3, 1, 3, 1);
    AddFunction("B", TCellFuncType::SUM, 3, 1, 4, 1, 4, 1);
    // The cycle runs C reads A at (2,1), A reads B at (3,1), B reads C at (4,1). The message
    // follows that chain from the function evaluated.
    TOutputCellFunc& c = AddFunction("C", TCellFuncType::SUM, 4, 1, 2, 1, 2, 1);
    try {
        c.GetText();
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "The cell output functions 'C', 'A' and 'B' refer to each other's cells");
    }
}

TEST_F(OutputModel, CellFunctionUsesTheValueOfAFunctionInItsRange) {
    AddText(1, 1, "2");
    AddText(1, 2, "3");
    AddFunction("Inner", TCellFuncType::SUM, 1, 3, 1, 1, 1, 2);  // 5
    TOutputCellFunc& outer = AddFunction("Outer", TCellFuncType::SUM, 2, 1, 1, 1, 1, 3);
    // Outer sums (1,1)-(1,3), which is 2, 3 and Inner's value of 5, giving 10. The function's cell
    // counts as its computed value.
    EXPECT_EQ(outer.GetText(), "10");
    EXPECT_DOUBLE_EQ(grid_->Objects().CellValue(1, 3), 5);
}

TEST_F(OutputModel, AddingAndRemovingObjectsSignalAChange) {
    int changes = 0;
    // OnChange fires once for each Add or Remove on the object list.
    query_->OnChange = [&changes](TPremQuery&) { ++changes; };
    TOutputObject& block = AddBlock(nullptr, TOutputDirection::Down, 1, 1);
    auto& filter = static_cast<TOutputAutoFilter&>(grid_->Objects().Add(TOutputObjectKind::AutoFilter));
    // Setting the filter's pointers directly fires nothing, so only the two Adds have counted by
    // the check below.
    filter.LeftObject = filter.RightObject = &block;
    EXPECT_EQ(changes, 2);
    // Removing the block counts as one change and clears every filter pointer to it. The filter
    // itself stays in the list.
    grid_->Objects().Remove(&block);
    EXPECT_EQ(changes, 3);
    // The filter never points at an object that is gone.
    EXPECT_EQ(filter.LeftObject, nullptr);
    EXPECT_EQ(filter.RightObject, nullptr);
    EXPECT_EQ(grid_->Objects().Count(), 1);
}

// ---- text substitution ---------------------------------------------------------------------

TEST_F(OutputModel, TextSubstitutesParametersAndSystemParameters) {
    TQueryParameter& p = query_->Parameters().AddNew();
    p.SetParamName("Practice");
    p.SetParamType(TQueryParamType::Text);
    p.SetDescription("the practice");
    p.SetValue1(std::string("Y123"));
    // The placeholder gives the description and the _VALUE placeholder gives the value, both as
    // $V<name>$ forms.
    ASSERT_EQ(p.Placeholder(), "$VPractice$");
    ASSERT_EQ(p.ValuePlaceholder(), "$VPractice_VALUE$");
    TOutputObject& t = AddText(1, 1, "For $VPractice$ ($VPractice_VALUE$), not $vpractice$, at $ORGNAME$; $VPractice$");
    // Every occurrence is replaced, and matching is case sensitive: $vpractice$ is left alone.
    // $ORGNAME$ stays because the fixture's scope has no system parameter function.
    EXPECT_EQ(t.GetText(), "For the practice (Y123), not $vpractice$, at $ORGNAME$; the practice");
    {
        // This inner scope brings a system parameter function for its own life. It is applied
        // after the query's parameters.
        TQueryOutputList::TSourcesScope system(
            query_->Outputs(), TOutputSources{nullptr, [](const std::string& s) { return ReplaceAll(s, "$ORGNAME$", "O'Brien Surgery"); }});
        EXPECT_EQ(t.GetText(), "For the practice (Y123), not $vpractice$, at O'Brien Surgery; the practice");
        // Cell lookups give the same substituted text as the object itself.
        EXPECT_EQ(grid_->Objects().CellText(1, 1), t.GetText());
    }
    // The scope gone, the system parameters are no longer substituted.
    EXPECT_EQ(t.GetText(), "For the practice (Y123), not $vpractice$, at $ORGNAME$; the practice");
}

// ---- field functions ---------------------------------------------------------------------------

class OutputFieldFunctions : public OutputModel {
protected:
    void SetUp() override {
        OutputModel::SetUp();
        // Table V gives each test row one shape of value. Row 1 fills every column, row 2 is all
        // null, and rows 3 to 13 vary S.
        Host().ExecuteDirect(
            "CREATE TABLE V (ID INTEGER, S VARCHAR(40), N INTEGER, R DOUBLE PRECISION, D DATE, DT TIMESTAMP)");
        // Parameters are bound by zero-based position in the order of the column list.
        auto insert = Host().Prepare("INSERT INTO V (ID, S, N, R, D, DT) VALUES (?, ?, ?, ?, ?, ?)");
        auto row = [&](int id, TDbValue s, TDbValue n, TDbValue r, TDbValue d, TDbValue dt) {
            insert->BindParam(0, TDbValue::Int(id));
            insert->BindParam(1, s);
            insert->BindParam(2, n);
            insert->BindParam(3, r);
            insert->BindParam(4, d);
            insert->BindParam(5, dt);
            insert->Execute();
        };
        const TDbValue null = TDbValue::Null();
        row(1, TDbValue::Text("  abcdef  "), TDbValue::Int(20240131), TDbValue::Float(3.14159),
            TDbValue::DateTime(EncodeDate(2024, 1, 31)), TDbValue::DateTime(EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 0, 0)));
        row(2, null, null, null, null, null);
        row(3, TDbValue::Text("abcdef"), TDbValue::Int(0), null, null, null);
        row(4, TDbValue::Text("a    b"), null, null, null, null);
        row(5, TDbValue::Text("\xC3\xA9\xC3\xA8x"), null, null, null, null);  // éèx
        row(6, TDbValue::Text("a,b"), null, null, null, null);
        row(7, TDbValue::Text("say \"hi\""), null, null, null, null);
        row(8, TDbValue::Text("$1"), null, null, null, null);
        row(9, TDbValue::Text("31/01/2024"), null, null, null, null);
        row(10, TDbValue::Text("abc"), null, null, null, null);
        row(11, TDbValue::Text("0010"), null, null, null, null);
        row(12, TDbValue::Text("mcdonald o'brien"), null, null, null, null);
        row(13, TDbValue::Text("a      b   "), null, null, null, null);
    }
    // The field of V's row id, from a data set of its own.
    const TField& Field(int id, const std::string& column) {
        queries_.push_back(Open("SELECT " + column + " FROM V WHERE ID = " + std::to_string(id)));
        return queries_.back()->FieldByName(column);
    }
    void TearDown() override {
        // The data sets are dropped before the base TearDown clears the host database they run on.
        queries_.clear();
        OutputModel::TearDown();
    }
    static TOutputFunc Func(const std::string& text) {
        TOutputFunc f;
        f.SetFunctionText(text);
        return f;
    }
    std::vector<std::unique_ptr<TVkQuery>> queries_;
};

struct TFuncCase {
    const char* function;
    int id;
    const char* column;
    const char* expected;
};

TEST_F(OutputFieldFunctions, ApplyFunctionGivesTheFunctionsText) {
    // Worked cases. Row 1's S has surrounding spaces, yet LEFTSTR,3 gives "abc", so the text is
    // trimmed first. MIDSTR starts at 1: "abcdef" at 2 for 3 gives "bcd". A missing count or
    // length gives "". A quoted literal appears even for null. Function names ignore case, and an
    // unknown name acts as FieldAsText. On "éèx" the counts are in characters, not bytes.
    const TFuncCase cases[] = {
        {"LEFTSTR", 1, "S", ""},
        {"LEFTSTR,3", 1, "S", "abc"},
        {"leftstr,3", 1, "S", "abc"},
        {"MIDSTR,2,3", 3, "S", "bcd"},
        {"MIDSTR,2", 3, "S", ""},
        {"RIGHTSTR,2", 3, "S", "ef"},
        {"RIGHTSTR,20", 3, "S", "abcdef"},
        {"'N/A'", 1, "S", "N/A"},
        {"'N/A'", 2, "S", "N/A"},
        {"FORMATFLOAT,2", 1, "R", "3.14"},
        {"FORMATFLOAT,2", 2, "R", ""},
        {"FORMATFLOAT", 1, "R", ""},
        {"CLEANSTRING", 4, "S", "a  b"},
        {"CLEANSTRING", 13, "S", "a   b"},
        {"UPPERCASE", 10, "S", "ABC"},
        {"LOWERCASE", 12, "S", "mcdonald o'brien"},
        {"MIXCASE", 12, "S", "McDonald O'Brien"},
        {"RGDATEINTEGERTODATE", 1, "N", "31/01/2024"},
        {"RGDATEINTEGERTODATE", 3, "N", ""},
        {"RGDATEINTEGERTODATE", 10, "S", ""},
        {"RGDATEINTEGERTODATE", 2, "N", ""},
        {"BASE64INTEGER", 11, "S", "64"},
        {"FieldAsText", 1, "S", "abcdef"},
        {"Whatever", 1, "S", "abcdef"},
        {"FieldAsText", 2, "S", ""},
        {"LEFTSTR,2", 5, "S", "\xC3\xA9\xC3\xA8"},
        {"RIGHTSTR,2", 5, "S", "\xC3\xA8x"},
        {"MIDSTR,2,1", 5, "S", "\xC3\xA8"},
    };
    for (const TFuncCase& c : cases)
        EXPECT_EQ(Func(c.function).ApplyFunction(&Field(c.id, c.column)), c.expected)
            << c.function << " on row " << c.id << " " << c.column;
}

TEST_F(OutputFieldFunctions, WithoutAFieldOnlyALiteralGivesText) {
    // With no field, only a quoted literal yields text. Field functions give "".
    EXPECT_EQ(Func("'N/A'").ApplyFunction(nullptr), "N/A");
    EXPECT_EQ(Func("LEFTSTR,3").ApplyFunction(nullptr), "");
    EXPECT_EQ(Func("FieldAsText").ApplyFunction(nullptr), "");
}

TEST_F(OutputFieldFunctions, CSVTextEnclosesTextsAndDoublesTheQualifier) {
    // Texts are enclosed in the qualifier, with an inner qualifier doubled. This happens after the
    // function has run: LEFTSTR,5 of say "hi" gives say ", which is then enclosed. A null text
    // gives an empty pair. Numbers are left bare, and a null number is empty.
    const TFuncCase cases[] = {
        {"FieldAsText", 2, "S", "\"\""},
        {"FieldAsText", 6, "S", "\"a,b\""},
        {"FieldAsText", 7, "S", "\"say \"\"hi\"\"\""},
        {"LEFTSTR,5", 7, "S", "\"say \"\"\""},
        {"FieldAsText", 1, "N", "20240131"},
        {"FieldAsText", 2, "N", ""},
        {"FieldAsText", 1, "S", "\"abcdef\""},
    };
    for (const TFuncCase& c : cases)
        EXPECT_EQ(Func(c.function).CSVText(&Field(c.id, c.column), "\""), c.expected)
            << c.function << " on row " << c.id << " " << c.column;
    // No qualifier: nothing is enclosed.
    EXPECT_EQ(Func("FieldAsText").CSVText(&Field(6, "S"), ""), "a,b");
}

TEST_F(OutputFieldFunctions, MiquestTextQuotesTextsAndDates) {
    // Dates come out as year, month, day digits in double quotes, and a null date as an empty
    // pair. Numbers are left bare, and a null number is empty.
    const TFuncCase cases[] = {
        {"FieldAsText", 8, "S", "$1"},
        {"FieldAsText", 2, "D", "\"\""},
        {"FieldAsText", 1, "D", "\"20240131\""},
        {"FieldAsText", 2, "N", ""},
        {"FieldAsText", 1, "N", "20240131"},
        {"FieldAsText", 7, "S", "\"say \"\"hi\"\"\""},
    };
    for (const TFuncCase& c : cases)
        EXPECT_EQ(Func(c.function).MiquestText(&Field(c.id, c.column)), c.expected)
            << c.function << " on row " << c.id << " " << c.column;
}

TEST_F(OutputFieldFunctions, SpreadsheetTextGivesDatesAsIso) {
    // Dates and timestamps give only the ISO date, with the time of day dropped. LEFTSTR is not
    // applied to them. Text in day/month/year form is turned into an ISO date, other text is
    // unchanged, and a null date is empty.
    const TFuncCase cases[] = {
        {"FieldAsText", 1, "DT", "2024-01-31"},
        {"LEFTSTR,2", 1, "DT", "2024-01-31"},
        {"FieldAsText", 1, "D", "2024-01-31"},
        {"FieldAsText", 9, "S", "2024-01-31"},
        {"FieldAsText", 10, "S", "abc"},
        {"FieldAsText", 2, "DT", ""},
    };
    for (const TFuncCase& c : cases)
        EXPECT_EQ(Func(c.function).SpreadsheetText(&Field(c.id, c.column)), c.expected)
            << c.function << " on row " << c.id << " " << c.column;
}

// ---- the query file ----------------------------------------------------------------------------

const char* const kGridDocument = R"(<?xml version="1.0"?>
<Query SQLName="Q" EditDate="2024-01-01T00:00:00" RunPeriod="1899-12-30T00:00:00">
  <Parameters Count="0"/>
  <Statements Count="1">
    <Statement Sequence="1" StatementName="Rows" Description="" StatementType="DataSet" DBType="999VKSTRATUM" GUID="{A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}" FormatInEditor="No">SELECT N, S FROM T</Statement>
  </Statements>
  <Outputs Count="4">
    <Output Sequence="1" OutputName="Grid" Description="The grid" OutputType="OutputGrid">
      <OutputGrid RowCount="3" ColCount="2" ShowGrid="No" ShowHeaders="Yes" SplitAtRow="0" SplitAtCol="0" ExportToExcel="CSV" AutoClearCells="No">
        <Colwidths>30
70
</Colwidths>
        <RowHeights>20
25
20
</RowHeights>
        <OutputObjects Count="8">
          <OutputObject Sequence="1" ObjectName="Block" DataType="DataSet" Direction="Right" Row="2" Col="1" Alignment="0" WordWrap="No" Colour="16777215" Autowidth="Yes">
            <OutputDataSet StatementName="Rows" GUID="{A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}"/>
            <FieldList Count="2">
              <Field Sequence="1" FieldName="N" OutputFunction="FieldAsText"/>
              <Field Sequence="2" FieldName="S" OutputFunction="LEFTSTR,2"/>
            </FieldList>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="2" ObjectName="Title" DataType="Text" Direction="up" Row="1" Col="3" Alignment="2" WordWrap="Yes" Colour="65535" Autowidth="No">
            <OutputLabel Text="Hello there"/>
            <Font Size="14" Name="Arial" Bold="Yes" Italic="No" Colour="255" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="4" ObjectName="Pie" DataType="Chart" Direction="Down" Row="6" Col="1" Alignment="0" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputChart><ChartObject Index="0" ChartType="5"><Title>Ages</Title></ChartObject></OutputChart>
          </OutputObject>
          <OutputObject Sequence="5" ObjectName="Filter" DataType="AutoFilter" Direction="Down" Row="2" Col="1" Alignment="0" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputAutoFilter LeftObject="block" RightObject="Title"/>
          </OutputObject>
          <OutputObject Sequence="6" ObjectName="Lost" DataType="DataSet" Direction="Down" Row="8" Col="1">
            <OutputDataSet StatementName="Nowhere"/>
            <FieldList Count="1"><Field Sequence="1" FieldName="N" OutputFunction="FieldAsText"/></FieldList>
          </OutputObject>
          <OutputObject Sequence="7" ObjectName="Half" DataType="AutoFilter" Direction="Down" Row="2" Col="1">
            <OutputAutoFilter LeftObject="Block"/>
          </OutputObject>
          <OutputObject Sequence="8" ObjectName="Lower" DataType="dataset" Direction="Down" Row="9" Col="2">
            <OutputLabel Text="plain"/>
          </OutputObject>
        </OutputObjects>
        <OutputObject3 Sequence="3" ObjectName="Total" DataType="Function" Direction="Down" Row="1" Col="5" Alignment="1" WordWrap="No" Colour="16777215" Autowidth="No">
          <OutputCellFunction FuncType="max" RangeLeft="1" RangeTop="2" RangeRight="3" RangeBottom="2" InputCellX="0" InputCellY="0" FormatString="0.0"/>
        </OutputObject3>
      </OutputGrid>
    </Output>
    <Output Sequence="2" OutputName="Merge" Description="" OutputType="ExcelMerge">
      <ExcelMerge Template="letters.xls"/>
    </Output>
    <Output Sequence="3" OutputName="Export" Description="" OutputType="dataexport">
      <OutputDataExport StatementName="Rows" Delimiter="tab" FieldNames="No"/>
    </Output>
    <Output Sequence="4" OutputName="Other" Description="" OutputType="Unknown">
      <OutputGrid RowCount="1" ColCount="1"/>
    </Output>
  </Outputs>
</Query>
)";

// What identifies an object in the file, for comparing a read with a read-back.
std::string Describe(TOutputObject& o) {
    // Holds every attribute the file sets on an object, so two objects compare equal only if
    // reading kept all of them.
    std::string d = std::string(OutputObjectKindText(o.Kind())) + " " + o.ObjectName + " " +
                    OutputDirectionText(o.Direction) + " r" + std::to_string(o.Row) + " c" + std::to_string(o.Col) +
                    " text[" + o.Text + "] align" + std::to_string(o.Alignment) + " colour" + std::to_string(o.Colour) +
                    " font" + std::to_string(o.Font.Size) + (o.Font.Bold ? "B" : "") + (o.Autowidth ? " auto" : "") +
                    (o.WordWrap ? " wrap" : "");
    if (o.Statement) d += " statement " + o.Statement->StatementName();
    for (int i = 0; i < o.Fields.Count(); ++i)
        d += " field " + o.Fields.Items(i).FieldName + ":" + o.Fields.Items(i).Function.FunctionText();
    // The kind-specific parts are added only for the matching derived type: cell function, auto
    // filter, chart.
    if (auto* f = dynamic_cast<TOutputCellFunc*>(&o))
        d += std::string(" func ") + CellFuncTypeText(f->FuncType) + " " + std::to_string(f->RangeLeft) + "," +
             std::to_string(f->RangeTop) + "," + std::to_string(f->RangeRight) + "," + std::to_string(f->RangeBottom) +
             " [" + f->FormatString + "]";
    if (auto* a = dynamic_cast<TOutputAutoFilter*>(&o))
        d += " filter " + (a->LeftObject ? a->LeftObject->ObjectName : "-") + ".." +
             (a->RightObject ? a->RightObject->ObjectName : "-");
    // A chart object read from the file is expected to carry a definition, since it is used here
    // without a check.
    if (auto* c = dynamic_cast<TOutputChart*>(&o))
        d += " chart " + c->Definition->Title + " type" + std::to_string(c->Definition->ChartType);
    return d;
}

std::vector<std::string> DescribeAll(TQueryOutputGrid& g) {
    std::vector<std::string> out;
    for (int i = 0; i < g.Objects().Count(); ++i) out.push_back(Describe(g.Objects().Items(i)));
    return out;
}

TEST(OutputModelFile, GridObjectsReadAsTheFileDefinesThem) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    int changes = 0;
    q.OnChange = [&changes](TPremQuery&) { ++changes; };
    // The read's problems are printed only when the read fails.
    ASSERT_TRUE(q.ReadXml(kGridDocument, true)) << testing::PrintToString(q.ReadProblems());
    // Reading is no change of the query, though every object read is added.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(reported.errors.empty());

    // ExcelMerge makes no output; the others keep their names and order.
    ASSERT_EQ(q.Outputs().Count(), 3);
    EXPECT_EQ(q.Outputs().KeptCount(), 1);
    EXPECT_EQ(q.Outputs().Items(0).OutputName, "Grid");
    EXPECT_EQ(q.Outputs().Items(1).OutputName, "Export");
    EXPECT_EQ(q.Outputs().Items(2).OutputName, "Other");
    EXPECT_EQ(q.Outputs().Items(1).OutputType(), TQueryOutputType::DataExport);
    EXPECT_EQ(q.Outputs().Items(2).OutputType(), TQueryOutputType::OutputGrid);

    auto& g = static_cast<TQueryOutputGrid&>(q.Outputs().Items(0));
    EXPECT_EQ(g.ExportToExcel, TExportFormat::CSV);
    EXPECT_FALSE(g.ShowGrid);
    EXPECT_EQ(g.Grid().RowCount(), 3);
    EXPECT_EQ(g.Grid().ColCount(), 2);
    EXPECT_EQ(g.Grid().ColWidths(), (std::vector<std::string>{"30", "70"}));
    EXPECT_EQ(g.Grid().RowHeights(), (std::vector<std::string>{"20", "25", "20"}));

    // The unknown statement's block and the half auto filter are dropped; the
    // older element takes its place by number; "dataset" is no kind; "up" no direction.
    const std::vector<std::string> expected = {
        "DataSet Block Right r2 c1 text[] align0 colour16777215 font10 auto statement Rows field N:FieldAsText field S:LEFTSTR,2",
        "Text Title Down r1 c3 text[Hello there] align2 colour65535 font14B wrap",
        "Function Total Down r1 c5 text[] align1 colour16777215 font10 func MAX 1,2,3,2 [0.0]",
        "Chart Pie Down r6 c1 text[] align0 colour16777215 font10 chart Ages type5",
        "AutoFilter Filter Down r2 c1 text[] align0 colour16777215 font10 filter Block..Title",
        "Empty Lower Down r9 c2 text[plain] align0 colour16777215 font10",
    };
    EXPECT_EQ(DescribeAll(g), expected);
    // The filter's names resolve to the objects themselves. "block" found Block despite its case.
    auto& filter = static_cast<TOutputAutoFilter&>(g.Objects().Items(4));
    EXPECT_EQ(filter.LeftObject, &g.Objects().Items(0));
    EXPECT_EQ(filter.RightObject, &g.Objects().Items(1));

    auto& e = static_cast<TQueryDatasetExport&>(q.Outputs().Items(1));
    EXPECT_EQ(e.Statement, q.Statements().FindByName("Rows"));
    // "tab" in the file becomes a tab character. A missing ExportType reads as XML, and missing
    // Quotes as empty.
    EXPECT_EQ(e.Delimiter, "\t");
    EXPECT_EQ(e.ExportType, TQueryDatasetExport::TExportType::XML);
    EXPECT_EQ(e.Quotes, "");
    EXPECT_FALSE(e.FieldNames);
}

TEST(OutputModelFile, WrittenBackReadsAgainToTheSameOutputs) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(kGridDocument, true));
    std::string text;
    // DefinitionText fills text and reports success. The text is parsed here with pugixml to check
    // what was written.
    ASSERT_TRUE(q.DefinitionText(text));

    // The ExcelMerge element is written in its place, with what it held.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    std::vector<std::string> outputs;
    for (const pugi::xml_node& o : doc.child("Query").child("Outputs").children("Output"))
        outputs.push_back(std::string(o.attribute("Sequence").value()) + " " + o.attribute("OutputName").value() + " " +
                          o.attribute("OutputType").value());
    // The kept ExcelMerge output goes back at its own sequence, between the grid and the export.
    // The Count attribute therefore counts 4, not the 3 outputs.
    EXPECT_EQ(outputs, (std::vector<std::string>{"1 Grid OutputGrid", "2 Merge ExcelMerge", "3 Export DataExport",
                                                 "4 Other OutputGrid"}));
    EXPECT_STREQ(doc.child("Query").child("Outputs").attribute("Count").value(), "4");
    const pugi::xml_node merge = doc.child("Query").child("Outputs").find_child_by_attribute("Output", "OutputName", "Merge");
    EXPECT_STREQ(merge.child("ExcelMerge").attribute("Template").value(), "letters.xls");
    const pugi::xml_node exportElement = doc.child("Query").child("Outputs")
                                             .find_child_by_attribute("Output", "OutputName", "Export")
                                             .child("OutputDataExport");
    // The tab delimiter is written as "TAB", and the ExportType that was missing from the file is
    // now written explicitly.
    EXPECT_STREQ(exportElement.attribute("Delimiter").value(), "TAB");
    EXPECT_STREQ(exportElement.attribute("ExportType").value(), "XML");
    EXPECT_STREQ(exportElement.attribute("Quotes").value(), "");

    TPremQuery again(TestEnvironment(reported));
    ASSERT_TRUE(again.ReadXml(text, true)) << testing::PrintToString(again.ReadProblems());
    ASSERT_EQ(again.Outputs().Count(), 3);
    EXPECT_EQ(again.Outputs().KeptCount(), 1);
    auto& g1 = static_cast<TQueryOutputGrid&>(q.Outputs().Items(0));
    auto& g2 = static_cast<TQueryOutputGrid&>(again.Outputs().Items(0));
    EXPECT_EQ(DescribeAll(g2), DescribeAll(g1));
    EXPECT_EQ(g2.Grid().RowCount(), 3);
    EXPECT_EQ(g2.Grid().ColCount(), 2);
    EXPECT_EQ(g2.Grid().ColWidths(), g1.Grid().ColWidths());
    EXPECT_EQ(g2.Grid().RowHeights(), g1.Grid().RowHeights());
    auto& e2 = static_cast<TQueryDatasetExport&>(again.Outputs().Items(1));
    EXPECT_EQ(e2.Delimiter, "\t");
    EXPECT_EQ(e2.ExportType, TQueryDatasetExport::TExportType::XML);
    EXPECT_EQ(e2.Quotes, "");
    EXPECT_EQ(again.Outputs().Items(2).OutputName, "Other");

    // And a third time nothing drifts.
    std::string third;
    ASSERT_TRUE(again.DefinitionText(third));
    // After one write the form is settled: writing the re-read query gives the same text.
    EXPECT_EQ(third, text);
}

// ---- the grid's sizes ------------------------------------------------------------------------

TEST(OutputGridSizes, SetSizeAndResizeKeepWhatStays) {
    TOutputGrid g;
    // SetSize takes columns before rows. It fills widths with 30 and heights with 20.
    g.SetSize(3, 2);
    EXPECT_EQ(g.ColCount(), 3);
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.ColWidths(), (std::vector<std::string>{"30", "30", "30"}));
    EXPECT_EQ(g.RowHeights(), (std::vector<std::string>{"20", "20"}));

    g.SetColWidths({"30", "70", "12"});
    // Resize keeps the stored sizes and fills new columns with 64 and new rows with 20. Asking for
    // a column past the grid also gives 64, and a row past it gives 20.
    g.Resize(5, 3);
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.ColWidths(), (std::vector<std::string>{"30", "70", "12", "64", "64"}));
    EXPECT_EQ(g.RowHeights(), (std::vector<std::string>{"20", "20", "20"}));
    EXPECT_EQ(g.ColWidth(1), 70);
    EXPECT_EQ(g.ColWidth(4), 64);
    EXPECT_EQ(g.ColWidth(40), 64);
    EXPECT_EQ(g.RowHeight(40), 20);

    // Shrinking drops the sizes beyond the new bounds. Column 2's width of "12" is gone, so
    // ColWidth(2) falls back to 64.
    g.Resize(2, 1);
    EXPECT_EQ(g.ColWidths(), (std::vector<std::string>{"30", "70"}));
    EXPECT_EQ(g.RowHeights(), (std::vector<std::string>{"20"}));
    EXPECT_EQ(g.ColWidth(2), 64);

    // Growing again after shrinking: the dropped sizes do not come back.
    g.Resize(3, 1);
    EXPECT_EQ(g.ColWidths(), (std::vector<std::string>{"30", "70", "64"}));
}

TEST(OutputGridSizes, AMillionRowsAreCountedNotStored) {
    TOutputGrid g;
    g.SetSize(2, 2);
    g.SetRowHeights({"20", "33"});
    // The test name holds that the added heights are counted, not stored. Only RowHeights builds
    // the full list of 1000001.
    g.Resize(2, 1000001);
    EXPECT_EQ(g.RowCount(), 1000001);
    const std::vector<std::string> heights = g.RowHeights();
    ASSERT_EQ(heights.size(), 1000001u);
    EXPECT_EQ(heights[1], "33");
    EXPECT_EQ(heights.back(), "20");
    EXPECT_EQ(g.RowHeight(1), 33);
    EXPECT_EQ(g.RowHeight(999999), 20);
    // Shrinking to 3 rows keeps the two heights that were set and gives the third the default 20.
    g.Resize(2, 3);
    EXPECT_EQ(g.RowHeights(), (std::vector<std::string>{"20", "33", "20"}));
}

TEST_F(OutputModel, SizeToObjectsReachesPastTheLastObject) {
    TStatement& s = AddStatement("Rows", "SELECT N, S FROM T ORDER BY N");
    AddBlock(&s, TOutputDirection::Down, 2, 1);  // reaches row 2 + 3, column 1 + 2
    AddText(3, 1, "title");
    // Each count is one past the furthest reach. The rows end at 2+3=5, so RowCount is 6. The
    // columns end at max(1+2, 3)=3, so ColCount is 4.
    grid_->SizeToObjects();
    EXPECT_EQ(grid_->Grid().RowCount(), 6);
    EXPECT_EQ(grid_->Grid().ColCount(), 4);

    // A Right block reaches Col + records columns and Row + fields rows.
    AddBlock(&s, TOutputDirection::Right, 7, 2);
    AddFunction("F", TCellFuncType::SUM, 9, 1, 1, 1, 1, 1);
    grid_->SizeToObjects();
    EXPECT_EQ(grid_->Grid().RowCount(), 10);  // 7 + 2, + 1
    EXPECT_EQ(grid_->Grid().ColCount(), 10);  // max(2 + 3, 9), + 1
}

}  // namespace
}  // namespace stratum
