// Conditional formats, charts, auto filters, frozen panes, the window and page
// settings, and a real spreadsheet application opening what the engine wrote.
#include <unistd.h>

#include <gtest/gtest.h>

#include "outputs/workbook/Workbook.h"
#include "tests/support/TempDir.h"
#include "tests/workbook/WorkbookTestSupport.h"

namespace stratum {
namespace {

using test::ReadBack;
using test::Value;
using test::ZipEntry;

TEST(WorkbookFeatures, ConditionalFormats) {
    struct Case {
        TXlConditionType type;
        TXlComparator comparator;
        const char* f1;
        const char* f2;
        const char* expected;  // type, operator, formulas, fill, font colour, b, i, u, strike, priority
    } cases[] = {
        {TXlConditionType::CellValue, TXlComparator::Between, "1", "10", "cellIs,between,1|10,FFFF0000,FF000000,1,0,0,0,1"},
        {TXlConditionType::CellValue, TXlComparator::NotBetween, "=1", "10", "cellIs,notBetween,1|10,FFFF0000,FF000000,1,0,0,0,2"},
        {TXlConditionType::CellValue, TXlComparator::Equal, "\"yes\"", "", "cellIs,equal,\"yes\",FFFF0000,FF000000,1,0,0,0,3"},
        {TXlConditionType::CellValue, TXlComparator::NotEqual, "0", "9", "cellIs,notEqual,0,FFFF0000,FF000000,1,0,0,0,4"},
        {TXlConditionType::CellValue, TXlComparator::Greater, "5", "", "cellIs,greaterThan,5,FFFF0000,FF000000,1,0,0,0,5"},
        {TXlConditionType::CellValue, TXlComparator::Less, "5", "", "cellIs,lessThan,5,FFFF0000,FF000000,1,0,0,0,6"},
        {TXlConditionType::CellValue, TXlComparator::GreaterOrEqual, "5", "", "cellIs,greaterThanOrEqual,5,FFFF0000,FF000000,1,0,0,0,7"},
        {TXlConditionType::CellValue, TXlComparator::LessOrEqual, "5", "", "cellIs,lessThanOrEqual,5,FFFF0000,FF000000,1,0,0,0,8"},
        {TXlConditionType::Expression, TXlComparator::Undefined, "MOD(ROW(),2)=0", "", "expression,-,MOD(ROW(),2)=0,FFFF0000,FF000000,1,0,0,0,9"},
    };
    TTempDir dir;
    auto wb = TWorkbook::Create();
    TWorksheet& ws = wb->Sheet(0);
    int col = 1;
    // Each case gets its own column, rows 1 to 10, with a red fill and bold, so each range holds a
    // single format.
    for (const auto& c : cases) {
        TXlConditionalFormat f;
        f.type = c.type;
        f.comparator = c.comparator;
        f.formula1 = c.f1;
        f.formula2 = c.f2;
        f.fillColour = 255;
        f.bold = true;
        TXlRange r{col, 1, col, 10};
        // Counts are per exact range: 0 before and 1 after, since each column is new.
        ASSERT_EQ(ws.ConditionalFormatCount(r), 0);
        // Index 0 on a range with no formats adds the first one; priorities follow the order
        // added, so the nine cases get 1 to 9.
        ws.SetConditionalFormat(r, 0, f);
        EXPECT_EQ(ws.ConditionalFormatCount(r), 1);
        ++col;
    }
    // Replacing and appending on one range; the flags and colours of the font.
    TXlRange r{12, 1, 13, 5};
    TXlConditionalFormat f;
    f.comparator = TXlComparator::Greater;
    f.formula1 = "1";
    // The first format on L1:M5 gets priority 10, after the nine above.
    ws.SetConditionalFormat(r, 0, f);
    f.formula1 = "2";
    // Colour integers are written with the low byte as the first pair: 16711680 is 0xFF0000 and
    // reads FF0000FF, 65535 reads FFFFFF00, 255 reads FFFF0000.
    f.fontColour = 16711680;  // blue
    f.fillColour = 65535;     // yellow
    f.italic = f.underline = f.strikeout = true;
    ws.SetConditionalFormat(r, 0, f);  // replaces, keeping its priority
    f.comparator = TXlComparator::Less;
    // Index 1 equals the current count, so this appends with the next priority, 11.
    ws.SetConditionalFormat(r, 1, f);
    EXPECT_EQ(ws.ConditionalFormatCount(r), 2);
    // {12,1,13,4} is L1:M4, which overlaps L1:M5 but is not equal to it, so it counts none.
    EXPECT_EQ(ws.ConditionalFormatCount({12, 1, 13, 4}), 0);  // exactly this range only
    // Index 5 lies past the two formats held and is refused.
    EXPECT_THROW(ws.SetConditionalFormat(r, 5, f), EWorkbookError);
    f.comparator = TXlComparator::Undefined;
    // Index 2 would be a valid append, so this throw comes from the Undefined comparator on a
    // cell-value condition.
    EXPECT_THROW(ws.SetConditionalFormat(r, 2, f), EWorkbookError);
    wb->Save(dir.File("cf.xlsx"));
    auto got = ReadBack(dir.File("cf.xlsx"));
    col = 1;
    for (const auto& c : cases) {
        std::string sqref = XlRangeAddress({col, 1, col, 10});
        // Across the cases a leading "=" is dropped ("=1" reads as 1), a second formula is written
        // only for between and notBetween (notEqual's "9" is not), and the unset font colour comes
        // out as FF000000.
        EXPECT_EQ(Value(got, "cf/Sheet1/" + sqref + "/0"), c.expected) << sqref;
        ++col;
    }
    // Bold reads 0 because this format never set it.
    EXPECT_EQ(Value(got, "cf/Sheet1/L1:M5/0"), "cellIs,greaterThan,2,FFFFFF00,FF0000FF,0,1,1,1,10");
    EXPECT_EQ(Value(got, "cf/Sheet1/L1:M5/1"), "cellIs,lessThan,2,FFFFFF00,FF0000FF,0,1,1,1,11");

    // Reopened, the formats are counted and kept; a new one gets a new priority.
    auto again = TWorkbook::Open(dir.File("cf.xlsx"));
    EXPECT_EQ(again->Sheet(0).ConditionalFormatCount(r), 2);
    f.comparator = TXlComparator::Equal;
    // After reopening, index 2 appends and takes priority 12, one past the highest read back.
    again->Sheet(0).SetConditionalFormat(r, 2, f);
    again->Save(dir.File("cf.xlsx"));
    got = ReadBack(dir.File("cf.xlsx"));
    EXPECT_EQ(Value(got, "cf/Sheet1/L1:M5/2"), "cellIs,equal,2,FFFFFF00,FF0000FF,0,1,1,1,12");
    // The first case's format on A1:A10 comes through the reopen and second save unchanged.
    EXPECT_EQ(Value(got, "cf/Sheet1/A1:A10/0"), cases[0].expected);
}

// Builds a chart 200 pt from the left and 40 pt down, 300 by 200, with one series whose name is
// B1, values B2:B5 and categories A2:A5 of the named sheet.
TXlChart MakeChart(int type, const std::string& sheet) {
    TXlChart c;
    c.chartType = type;
    c.left = 200;
    c.top = 40;
    c.width = 300;
    c.height = 200;
    TXlChartSeries s;
    // XlSheetReference gives an absolute address behind the quoted sheet name, such as 'Chart
    // data'!$B$1.
    s.nameRef = XlSheetReference(sheet, {2, 1, 2, 1});
    s.valuesRef = XlSheetReference(sheet, {2, 2, 2, 5});
    s.categoriesRef = XlSheetReference(sheet, {1, 2, 1, 5});
    c.series.push_back(s);
    return c;
}

TEST(WorkbookFeatures, Charts) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    wb->RenameSheet(0, "Chart data");
    TWorksheet& ws = wb->Sheet(0);
    ws.SetBlock({1, 1, 2, 5}, {{TXlValue::Text("Practice"), TXlValue::Text("Patients")},
                               {TXlValue::Text("North"), TXlValue::Number(10)},
                               {TXlValue::Text("South"), TXlValue::Number(20)},
                               {TXlValue::Text("East"), TXlValue::Number(15)},
                               {TXlValue::Text("West"), TXlValue::Number(5)}});
    // Type 51 reads back as a clustered column BarChart.
    TXlChart column = MakeChart(51, "Chart data");
    column.title = "Patients by practice";
    column.categoryAxisTitle = "Practice";
    column.valueAxisTitle = "Count";
    column.hasLegend = true;
    column.legendPosition = -4107;
    column.labelValue = true;
    column.chartAreaColour = 16777215;
    column.chartAreaBorder = true;
    column.chartAreaShadow = true;
    column.chartAreaFontName = "Arial";
    column.plotAreaColour = 15132390;
    // Type 5 reads back as a PieChart with no direction or grouping, shown as "-,-".
    TXlChart pie = MakeChart(5, "Chart data");
    pie.title = "Share";
    pie.hasLegend = true;
    pie.legendPosition = -4152;
    pie.labelPercentage = true;
    // With nameRef cleared and name set, the series name is a literal, read back behind "v:"
    // instead of as a cell reference.
    pie.series[0].nameRef.clear();
    pie.series[0].name = "Literal name";
    pie.top = 300;
    EXPECT_EQ(ws.ChartCount(), 0);
    ws.SetChart(0, column);
    ws.SetChart(1, pie);
    EXPECT_EQ(ws.ChartCount(), 2);
    // An unsupported type throws EWorkbookError with this exact message; XlChartTypeSupported
    // gives the same verdict without a sheet.
    try {
        ws.SetChart(2, MakeChart(70, "Chart data"));
        ADD_FAILURE() << "a 3-D pie was drawn";
    } catch (const EWorkbookError& e) {
        EXPECT_STREQ(e.what(), "Chart type 70 is not supported");
    }
    EXPECT_FALSE(XlChartTypeSupported(70));
    EXPECT_TRUE(XlChartTypeSupported(-4120));
    // Index 5 lies past the two charts held, while index 2 would append.
    EXPECT_THROW(ws.SetChart(5, column), EWorkbookError);
    TXlChart noValues = column;
    noValues.series[0].valuesRef.clear();
    // A series without values is refused even at the valid index 2.
    EXPECT_THROW(ws.SetChart(2, noValues), EWorkbookError);
    std::string first = dir.File("charts.xlsx");
    wb->Save(first);

    // Reopened: the charts are counted, one replaced, one added, a bar and a line.
    auto again = TWorkbook::Open(first);
    TWorksheet& ws2 = again->Sheet(0);
    EXPECT_EQ(ws2.ChartCount(), 2);
    TXlChart line = MakeChart(4, "Chart data");
    line.title = "Trend";
    // With top and left at 0 the anchor reads back as column 0, row 0.
    line.top = 0;
    line.left = 0;
    // Index 0 replaces the column chart read back from the file; the pie at index 1 stays.
    ws2.SetChart(0, line);
    TXlChart bar = MakeChart(58, "Chart data");
    bar.title = "Stacked bars";
    // Index 2 equals the count, so the stacked bar is appended.
    ws2.SetChart(2, bar);
    EXPECT_EQ(ws2.ChartCount(), 3);
    std::string second = dir.File("charts2.xlsx");
    again->Save(second);

    // got[0] is read from the first save and got[1] from the second.
    auto got = test::ReadBackAll({first, second});
    const auto& a = got[0];
    EXPECT_EQ(Value(a, "chart/Chart data/0"), "BarChart,col,clustered,Patients by practice");
    EXPECT_EQ(Value(a, "chartlegend/Chart data/0"), "b");
    EXPECT_EQ(Value(a, "chartaxes/Chart data/0"), "Practice|Count");
    EXPECT_EQ(Value(a, "chartseries/Chart data/0/0"),
              "'Chart data'!$B$1|'Chart data'!$A$2:$A$5|'Chart data'!$B$2:$B$5");
    EXPECT_EQ(Value(a, "chartfrom/Chart data/0"), "4,2");  // 200 pt across 48 pt columns, 40 pt down 15 pt rows
    EXPECT_EQ(Value(a, "chart/Chart data/1"), "PieChart,-,-,Share");
    EXPECT_EQ(Value(a, "chartlegend/Chart data/1"), "r");
    EXPECT_EQ(Value(a, "chartseries/Chart data/1/0"), "v:Literal name|'Chart data'!$A$2:$A$5|'Chart data'!$B$2:$B$5");
    const auto& b = got[1];
    EXPECT_EQ(Value(b, "chart/Chart data/0"), "LineChart,-,standard,Trend");
    EXPECT_EQ(Value(b, "chartfrom/Chart data/0"), "0,0");
    EXPECT_EQ(Value(b, "chart/Chart data/1"), "PieChart,-,-,Share");
    EXPECT_EQ(Value(b, "chart/Chart data/2"), "BarChart,bar,stacked,Stacked bars");
    // The sheet's cells come through the reopen and second save too.
    EXPECT_EQ(Value(b, "cell/Chart data/B3"), "n:20.0");
}

TEST(WorkbookFeatures, DeletingASheetTakesItsChartsAlong) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    // AddSheet returns the new sheet's index; the sheet is named Sheet2, the name MakeChart refers
    // to.
    int index = wb->AddSheet();
    wb->Sheet(index).SetValue(1, 1, TXlValue::Number(1));
    wb->Sheet(index).SetChart(0, MakeChart(51, "Sheet2"));
    wb->Sheet(0).SetChart(0, MakeChart(5, "Sheet1"));
    std::string path = dir.File("drawings.xlsx");
    wb->Save(path);
    std::string types = ZipEntry(path, "[Content_Types].xml");
    EXPECT_NE(types.find("/xl/charts/chart2.xml"), std::string::npos) << types;
    // Deleting Sheet2 must take its drawing, chart and relationship parts out of the package.
    wb->DeleteSheet(index);
    std::string after = dir.File("after.xlsx");
    wb->Save(after);
    auto got = test::ReadBackAll({path, after});
    EXPECT_EQ(Value(got[0], "parts").find("xl/drawings/drawing2.xml") != std::string::npos, true) << Value(got[0], "parts");
    // The chart left on Sheet1 keeps the part names chart2.xml and drawing2.xml, and no chart1,
    // sheet2 or shared strings part remains.
    EXPECT_EQ(Value(got[1], "parts"),
              "[Content_Types].xml,_rels/.rels,docProps/app.xml,docProps/core.xml,xl/_rels/workbook.xml.rels,"
              "xl/charts/chart2.xml,xl/drawings/_rels/drawing2.xml.rels,xl/drawings/drawing2.xml,xl/styles.xml,"
              "xl/workbook.xml,xl/worksheets/_rels/sheet1.xml.rels,xl/worksheets/sheet1.xml");
    // The pie was given no title, hence the empty last field.
    EXPECT_EQ(Value(got[1], "chart/Sheet1/0"), "PieChart,-,-,");
    types = ZipEntry(after, "[Content_Types].xml");
    EXPECT_EQ(types.find("/xl/charts/chart1.xml"), std::string::npos) << types;
    EXPECT_EQ(types.find("/xl/worksheets/sheet2.xml"), std::string::npos) << types;
}

TEST(WorkbookFeatures, FilterPanesWindowAndPage) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    wb->AddSheet();
    TWorksheet& ws = wb->Sheet(0);
    ws.SetBlock({1, 1, 2, 3}, {{TXlValue::Text("a"), TXlValue::Text("b")},
                               {TXlValue::Number(1), TXlValue::Number(2)},
                               {TXlValue::Number(3), TXlValue::Number(4)}});
    ws.SetAutoFilter({1, 1, 2, 3});
    // FreezePanes takes columns, then rows: (1,1) freezes at B2 here, and (0,2) on the second
    // sheet at A3.
    ws.FreezePanes(1, 1);
    ws.SetShowGridlines(false);
    ws.SetShowHeadings(false);
    // The raw XML shows the header stored with &C for the centre section and its "&" doubled.
    ws.SetCentreHeader("R&D report");
    ws.SetCentreFooter("Confidential");
    TWorksheet& other = wb->Sheet(1);
    other.FreezePanes(0, 2);
    other.SetCentreHeader("first");
    other.SetCentreHeader("");  // leaves it
    std::string path = dir.File("window.xlsx");
    wb->Save(path);
    auto wb2 = TWorkbook::Open(path);
    // (0,0) removes the freeze, which reads back as an empty string.
    wb2->Sheet(1).FreezePanes(0, 0);
    wb2->Sheet(1).SetShowGridlines(true);
    std::string path2 = dir.File("window2.xlsx");
    wb2->Save(path2);
    auto got = test::ReadBackAll({path, path2});
    EXPECT_EQ(Value(got[0], "filter/Sheet1"), "A1:B3");
    EXPECT_EQ(Value(got[0], "name/_xlnm._FilterDatabase/0"), "'Sheet1'!$A$1:$B$3");
    EXPECT_EQ(Value(got[0], "freeze/Sheet1"), "B2");
    EXPECT_EQ(Value(got[0], "grid/Sheet1"), "0");
    EXPECT_EQ(Value(got[0], "headings/Sheet1"), "0");
    // The reader shows the header's own text, where "&&" is one ampersand.
    EXPECT_EQ(Value(got[0], "header/Sheet1"), "R&&D report");
    EXPECT_EQ(Value(got[0], "footer/Sheet1"), "Confidential");
    EXPECT_EQ(Value(got[0], "freeze/Sheet2"), "A3");
    EXPECT_EQ(Value(got[0], "header/Sheet2"), "first");
    // Sheet2 had no SetShowGridlines call before the first save, so it reads "1".
    EXPECT_EQ(Value(got[0], "grid/Sheet2"), "1");
    EXPECT_NE(ZipEntry(path, "xl/worksheets/sheet1.xml").find("<oddHeader>&amp;CR&amp;&amp;D report</oddHeader>"),
              std::string::npos);
    EXPECT_EQ(Value(got[1], "freeze/Sheet2"), "");
    // Sheet1's freeze and filter name come through the reopen and save though only Sheet2 was
    // changed.
    EXPECT_EQ(Value(got[1], "freeze/Sheet1"), "B2");
    EXPECT_EQ(Value(got[1], "name/_xlnm._FilterDatabase/0"), "'Sheet1'!$A$1:$B$3");
}

TEST(WorkbookFeatures, SpreadsheetApplicationOpensTheWorkbook) {
    const char* soffice = "/usr/bin/soffice";
    // Without an executable application the test is skipped, not failed.
    if (::access(soffice, X_OK) != 0) GTEST_SKIP() << "no spreadsheet application on this machine";
    TTempDir dir;
    std::string path = dir.File("office.xlsx");
    auto wb = TWorkbook::Create();
    TWorksheet& ws = wb->Sheet(0);
    ws.SetBlock({1, 1, 3, 3}, {{TXlValue::Text("Name"), TXlValue::Text("Count"), TXlValue::Text("When")},
                               {TXlValue::Text("North & co"), TXlValue::Number(12.5), TXlValue::Date(45000)},
                               {TXlValue::Text("South"), TXlValue::Formula("B2*2"), TXlValue::Date(45001)}});
    TXlRangeFormat f;
    f.bold = true;
    for (auto& e : f.edges) e = TXlBorderLine::Thin;
    ws.FormatRange({1, 1, 3, 3}, f);
    TXlConditionalFormat cf;
    cf.comparator = TXlComparator::Greater;
    cf.formula1 = "10";
    ws.SetConditionalFormat({2, 2, 2, 3}, 0, cf);
    ws.SetChart(0, MakeChart(51, "Sheet1"));
    ws.SetAutoFilter({1, 1, 3, 3});
    ws.FreezePanes(0, 1);
    ws.AutoFitColumn(1, 1, 3);
    wb->Save(path);
    int status = 0;
    // -env:UserInstallation points the application's user profile into the temporary folder.
    std::string profile = "-env:UserInstallation=file://" + dir.File("profile");
    std::string base = std::string(soffice) + " " + profile + " --headless --convert-to ";
    // The headless conversion writes office.csv into the temporary folder; its output is discarded
    // and only the status is checked.
    test::RunCommand(base + "csv --outdir " + dir.Path() + " " + path + " >/dev/null 2>&1", status);
    ASSERT_EQ(status, 0);
    std::string csv = ReadBytes(dir.File("office.csv"));
    EXPECT_NE(csv.find("Name,Count,When"), std::string::npos) << csv;
    // The formula is computed on opening; dates show in the application's locale.
    EXPECT_NE(csv.find("North & co,12.5,"), std::string::npos) << csv;
    // "South,25," shows B3's formula B2*2 was calculated from 12.5.
    EXPECT_NE(csv.find("South,25,"), std::string::npos) << csv;
    // Serials 45000 and 45001 fall in 2023, so "/2023" appears whatever the order of day and
    // month.
    EXPECT_NE(csv.find("/2023"), std::string::npos) << csv;
    test::RunCommand(base + "pdf --outdir " + dir.Path() + " " + path + " >/dev/null 2>&1", status);
    ASSERT_EQ(status, 0);
    // The converted file must begin with the "%PDF-" signature.
    EXPECT_EQ(ReadBytes(dir.File("office.pdf")).substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace stratum
