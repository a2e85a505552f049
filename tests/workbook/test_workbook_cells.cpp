// Cell values, range formats, sizes and row sources, each saved and read back
// with an independent reader.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "outputs/workbook/Workbook.h"
#include "tests/support/TempDir.h"
#include "tests/workbook/WorkbookTestSupport.h"

namespace stratum {
namespace {

using test::ReadBack;
using test::Value;
using test::ZipEntry;

TEST(WorkbookCells, ValuesOfEachKind) {
    struct Case {
        const char* cell;
        TXlValue value;
        std::string expected;
    } cases[] = {
        {"A1", TXlValue::Text("=1+2"), "s:=1+2"},  // a text that looks like a formula stays text
        {"A2", TXlValue::Text("  padded  "), "s:  padded  "},
        {"A3", TXlValue::Text("<tag> & \"quotes\" 'apos'"), "s:<tag> & \"quotes\" 'apos'"},
        {"A4", TXlValue::Text("bell\x07" "and\x01" "nul"), "s:bellandnul"},  // XML cannot hold these
        {"A5", TXlValue::Text("Zo\xC3\xAB \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC"), "s:Zo\xC3\xAB \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"A6", TXlValue::Text("two\nlines"), "s:two\nlines"},
        {"A7", TXlValue::Text("bad\xFF" "byte"), "s:bad\xEF\xBF\xBD" "byte"},
        {"A8", TXlValue::Text(std::string(40000, 'x')), "s:" + std::string(32767, 'x')},  // a cell's limit
        {"B1", TXlValue::Number(1.5), "n:1.5"},
        {"B2", TXlValue::Number(0.1 + 0.2), "n:0.30000000000000004"},
        {"B3", TXlValue::Number(-1e20), "n:-1e+20"},
        {"B4", TXlValue::Number(123456789012), "n:123456789012.0"},
        {"B5", TXlValue::Number(std::numeric_limits<double>::quiet_NaN()), "s:#NUM!"},
        {"C1", TXlValue::Date(45000.5), "d:2023-03-15T12:00:00"},
        {"C2", TXlValue::Date(2), "d:1900-01-01T00:00:00"},
        {"C3", TXlValue::Date(60.25), "d:1900-02-28T06:00:00"},
        {"C4", TXlValue::Date(61), "d:1900-03-01T00:00:00"},
        {"D1", TXlValue::Formula("SUM(B1:B2)"), "f:=SUM(B1:B2)"},
        {"D2", TXlValue::Formula("=IF(A1=\"x\",1,2)"), "f:=IF(A1=\"x\",1,2)"},
    };
    TTempDir dir;
    auto wb = TWorkbook::Create();
    TWorksheet& ws = wb->Sheet(0);
    for (const auto& c : cases) {
        std::string ref = c.cell;
        // The column comes from the address's single letter and the row from the rest, so "B3"
        // gives column 2, row 3; every case address must use one letter from A to Z, since for a
        // two-letter column std::stoi would meet a letter.
        ws.SetValue(ref[0] - 'A' + 1, std::stoi(ref.substr(1)), c.value);
    }
    // A later write wins; Empty leaves the cell; an empty text clears it.
    ws.SetValue(5, 1, TXlValue::Text("first"));
    // A number written over a text replaces it outright, so E1 reads back as n:2.0 and the earlier
    // text is gone.
    ws.SetValue(5, 1, TXlValue::Number(2));
    ws.SetValue(5, 2, TXlValue::Text("stays"));
    // TXlValue{} is the Empty value and writes nothing, so E2 still holds "stays".
    ws.SetValue(5, 2, TXlValue{});
    ws.SetValue(5, 3, TXlValue::Text("goes"));
    // An empty text is not Empty: it removes the cell, so E3 reads back as absent.
    ws.SetValue(5, 3, TXlValue::Text(""));
    // A range is {first column, first row, last column, last row}, so {6,1,7,2} is F1:G2 and the
    // inner lists are its rows: F1 gets "f1", G1 gets 1, F2 is left alone by Empty, G2 gets "g2".
    ws.SetBlock({6, 1, 7, 2}, {{TXlValue::Text("f1"), TXlValue::Number(1)}, {TXlValue{}, TXlValue::Text("g2")}});
    // Written after the block, F2 holds "under".
    ws.SetValue(6, 2, TXlValue::Text("under"));
    // A one-cell block holding only Empty follows the same rule as SetValue, so F2 keeps "under".
    ws.SetBlock({6, 2, 6, 2}, {{TXlValue{}}});
    std::string path = dir.File("values.xlsx");
    wb->Save(path);
    auto got = ReadBack(path);
    // Worked examples from the cases: 0.1+0.2 keeps all 17 digits, 123456789012 reads back with a
    // trailing ".0", NaN comes back as the text "#NUM!", and serial 60.25 is 58.25 days after
    // serial 2 (1 January 1900), which lands on 28 February at 06:00, a quarter day being six
    // hours.
    for (const auto& c : cases) EXPECT_EQ(Value(got, std::string("cell/Sheet1/") + c.cell), c.expected) << c.cell;
    // Writing a Date value alone gives C1 the dd/mm/yyyy number format; nothing else formatted
    // that cell.
    EXPECT_EQ(Value(got, "numfmt/Sheet1/C1"), "dd/mm/yyyy");
    EXPECT_EQ(Value(got, "cell/Sheet1/E1"), "n:2.0");
    EXPECT_EQ(Value(got, "cell/Sheet1/E2"), "s:stays");
    EXPECT_EQ(Value(got, "cell/Sheet1/E3"), "<absent>");
    EXPECT_EQ(Value(got, "cell/Sheet1/F1"), "s:f1");
    EXPECT_EQ(Value(got, "cell/Sheet1/G2"), "s:g2");
    EXPECT_EQ(Value(got, "cell/Sheet1/F2"), "s:under");
    // ZipEntry reads one raw part of the saved package, so these checks look at the XML itself
    // rather than through the reader.
    std::string sheet = ZipEntry(path, "xl/worksheets/sheet1.xml");
    // Text is written inline in the sheet, which is why the package carries no shared strings
    // part.
    EXPECT_NE(sheet.find("t=\"inlineStr\""), std::string::npos);
    // The padded text of A2 keeps its leading and trailing spaces only because its text element is
    // marked xml:space="preserve".
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\">  padded  </t>"), std::string::npos);
    EXPECT_EQ(ZipEntry(path, "xl/sharedStrings.xml"), "<absent>");
    // fullCalcOnLoad in workbook.xml asks the opening application to calculate formulas such as D1
    // and D2 when it loads the file.
    EXPECT_NE(ZipEntry(path, "xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);
}

// Each listed line style is paired with the name the reader reports for it.
TEST(WorkbookCells, BorderLinesAndEdges) {
    const std::pair<TXlBorderLine, const char*> lines[] = {
        {TXlBorderLine::Thin, "thin"}, {TXlBorderLine::Medium, "medium"}, {TXlBorderLine::Dashed, "dashed"},
        {TXlBorderLine::Dotted, "dotted"}, {TXlBorderLine::Thick, "thick"}, {TXlBorderLine::Double, "double"},
        {TXlBorderLine::Hair, "hair"}, {TXlBorderLine::MediumDashed, "mediumDashed"}, {TXlBorderLine::DashDot, "dashDot"},
        {TXlBorderLine::MediumDashDot, "mediumDashDot"}, {TXlBorderLine::DashDotDot, "dashDotDot"},
        {TXlBorderLine::MediumDashDotDot, "mediumDashDotDot"}, {TXlBorderLine::SlantDashDot, "slantDashDot"}};
    TTempDir dir;
    auto wb = TWorkbook::Create();
    TWorksheet& ws = wb->Sheet(0);
    // Each line on all six edges of a 1x1 range: the inside edges reach nothing.
    int row = 1;
    // The cells go in column A on rows 1, 3, 5 and so on, so no two formatted cells share an edge.
    for (const auto& [line, name] : lines) {
        TXlRangeFormat f;
        // All six entries of edges are set, inside ones included; a single cell has no inner
        // boundary, so only the four outer sides may show.
        for (auto& e : f.edges) e = line;
        ws.FormatRange({1, row, 1, row}, f);
        row += 2;
    }
    // A 3x3 range with a different line on each edge.
    TXlRangeFormat f;
    f.edges[static_cast<int>(TXlEdge::Left)] = TXlBorderLine::Thin;
    f.edges[static_cast<int>(TXlEdge::Top)] = TXlBorderLine::Medium;
    f.edges[static_cast<int>(TXlEdge::Right)] = TXlBorderLine::Thick;
    f.edges[static_cast<int>(TXlEdge::Bottom)] = TXlBorderLine::Double;
    f.edges[static_cast<int>(TXlEdge::InsideVertical)] = TXlBorderLine::Dashed;
    f.edges[static_cast<int>(TXlEdge::InsideHorizontal)] = TXlBorderLine::Dotted;
    // {3,1,5,3} is C1:E3; each outer line goes only to the cells along that side, and the inside
    // lines go to every edge shared by two cells of the range.
    ws.FormatRange({3, 1, 5, 3}, f);
    // None removes a line: a box, then its left edge taken away.
    TXlRangeFormat box;
    // The first four entries of edges are the outer sides, as G1's result shows; the two inside
    // entries stay unset.
    for (int e = 0; e < 4; ++e) box.edges[e] = TXlBorderLine::Thin;
    ws.FormatRange({7, 1, 7, 1}, box);
    TXlRangeFormat noLeft;
    noLeft.edges[static_cast<int>(TXlEdge::Left)] = TXlBorderLine::None;
    // This second format sets only Left, to None, so G1 loses its left line and keeps the other
    // three thin sides: "-,thin,thin,thin".
    ws.FormatRange({7, 1, 7, 1}, noLeft);
    wb->Save(dir.File("borders.xlsx"));
    auto got = ReadBack(dir.File("borders.xlsx"));

    // row starts again at 1 to visit the same cells in the order they were written.
    row = 1;
    for (const auto& [line, name] : lines) {
        std::string n = name;
        // The name appears four times, for the left, right, top and bottom sides.
        EXPECT_EQ(Value(got, "border/Sheet1/A" + std::to_string(row)), n + "," + n + "," + n + "," + n) << name;
        row += 2;
    }
    // Expected sides for C1:E3; D2 lies wholly inside, so all four of its sides come from the
    // inside lines: dashed, dashed, dotted, dotted.
    struct Cell {
        const char* cell;
        const char* sides;  // left, right, top, bottom
    } grid[] = {{"C1", "thin,dashed,medium,dotted"}, {"D1", "dashed,dashed,medium,dotted"}, {"E1", "dashed,thick,medium,dotted"},
                {"C2", "thin,dashed,dotted,dotted"}, {"D2", "dashed,dashed,dotted,dotted"}, {"E2", "dashed,thick,dotted,dotted"},
                {"C3", "thin,dashed,dotted,double"}, {"D3", "dashed,dashed,dotted,double"}, {"E3", "dashed,thick,dotted,double"}};
    for (const auto& c : grid) EXPECT_EQ(Value(got, std::string("border/Sheet1/") + c.cell), c.sides) << c.cell;
    EXPECT_EQ(Value(got, "border/Sheet1/G1"), "-,thin,thin,thin");
}

TEST(WorkbookCells, FontsFillsAlignmentAndSizes) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    TWorksheet& ws = wb->Sheet(0);
    // A1:B2 gets text on row 1 and a number and a date on row 2; the date gives B2 its number
    // format.
    ws.SetBlock({1, 1, 2, 2}, {{TXlValue::Text("a"), TXlValue::Text("b")}, {TXlValue::Number(1), TXlValue::Date(40000)}});
    TXlRangeFormat font;
    font.fontName = "Arial";
    font.fontSize = 14;
    font.bold = true;
    font.underline = true;
    font.fillColour = 255;  // red
    font.horizontal = TXlHAlign::Centre;
    font.vertical = TXlVAlign::Top;
    font.wrapText = true;
    // The first format covers A1:B1, columns 1 to 2 on row 1.
    ws.FormatRange({1, 1, 2, 1}, font);
    TXlRangeFormat second;  // a later format changes only what it sets
    second.italic = true;
    second.bold = false;
    second.fillColour = 65280;  // green
    // The second covers B1:B2, so B1 carries both: Arial 14 and the underline from the first, bold
    // cleared and italic and green fill from the second; B2 gets only the second over the default
    // font.
    ws.FormatRange({2, 1, 2, 2}, second);
    ws.SetColumnWidth(3, 20);
    ws.SetColumnHidden(4, true);
    ws.SetRowHeight(5, 30.5);
    // Fitting: a long text widens its column, a short one narrows another.
    ws.SetValue(5, 1, TXlValue::Text("A rather long heading text"));
    ws.SetValue(6, 1, TXlValue::Text("ab"));
    // E gets the long heading and F only "ab", so fitting must widen one column and narrow the
    // other.
    ws.AutoFitColumn(5, 1, 10);
    ws.AutoFitColumn(6, 1, 10);
    // The later of a fit and a set width of a column wins.
    ws.SetValue(7, 1, TXlValue::Text("A rather long heading text"));
    ws.SetValue(8, 1, TXlValue::Text("A rather long heading text"));
    ws.AutoFitColumn(7, 1, 1);
    ws.SetColumnWidth(7, 12);
    ws.SetColumnWidth(8, 3);
    ws.AutoFitColumn(8, 1, 1);
    // A negative width and column 0 are both refused with EWorkbookError, since columns and rows
    // count from 1.
    EXPECT_THROW(ws.SetColumnWidth(3, -1), EWorkbookError);
    EXPECT_THROW(ws.SetValue(0, 1, TXlValue::Number(1)), EWorkbookError);
    wb->Save(dir.File("fonts.xlsx"));
    auto got = ReadBack(dir.File("fonts.xlsx"));
    // The font string is name, size, bold, italic and underline, with "-" for no underline.
    EXPECT_EQ(Value(got, "font/Sheet1/A1"), "Arial,14.0,1,0,single");
    EXPECT_EQ(Value(got, "fill/Sheet1/A1"), "FFFF0000");
    // TXlHAlign::Centre is written as "center"; the last field is the wrap flag.
    EXPECT_EQ(Value(got, "align/Sheet1/A1"), "center,top,1");
    EXPECT_EQ(Value(got, "font/Sheet1/B1"), "Arial,14.0,0,1,single");
    EXPECT_EQ(Value(got, "fill/Sheet1/B1"), "FF00FF00");
    EXPECT_EQ(Value(got, "font/Sheet1/B2"), "Calibri,11.0,0,1,-");
    EXPECT_EQ(Value(got, "numfmt/Sheet1/B2"), "dd/mm/yyyy");  // the date keeps its format under the fill
    // A2 lies outside both formatted ranges, so it has no fill.
    EXPECT_EQ(Value(got, "fill/Sheet1/A2"), "<absent>");
    EXPECT_EQ(Value(got, "colwidth/Sheet1/C"), "20.0");
    EXPECT_EQ(Value(got, "colhidden/Sheet1/D"), "1");
    EXPECT_EQ(Value(got, "rowheight/Sheet1/5"), "30.5");
    // Fitted widths are checked within bounds, not exactly: the long heading in E must land
    // between 20 and 35, "ab" in F between 1 and 4.
    double wide = std::stod(Value(got, "colwidth/Sheet1/E")), narrow = std::stod(Value(got, "colwidth/Sheet1/F"));
    EXPECT_GT(wide, 20);
    EXPECT_LT(wide, 35);
    EXPECT_LT(narrow, 4);
    EXPECT_GT(narrow, 1);
    // G was fitted first and then set to 12, so the set width stands.
    EXPECT_EQ(Value(got, "colwidth/Sheet1/G"), "12.0");
    // H was set to 3 and then fitted to the same text as E, so its width must match E's exactly.
    EXPECT_EQ(std::stod(Value(got, "colwidth/Sheet1/H")), wide);
    // Formatting many cells alike adds one cell format, not one per cell.
    std::string styles = ZipEntry(dir.File("fonts.xlsx"), "xl/styles.xml");
    // The search text includes the count, so any other total fails, and the styles XML is printed
    // with the failure.
    EXPECT_NE(styles.find("<cellXfs count=\"5\">"), std::string::npos) << styles;
}

TEST(WorkbookCells, RowSourcesMergeWithHeldCells) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    TWorksheet& ws = wb->Sheet(0);
    ws.SetValue(1, 1, TXlValue::Text("header"));
    // B10 lies in the source's range and the source gives it a value (call 9's text), so the
    // source overwrites this earlier write.
    ws.SetValue(2, 10, TXlValue::Text("written before: the source wins"));
    // C10 is also in range, but the source gives Empty there, so this earlier text stays.
    ws.SetValue(3, 10, TXlValue::Text("kept: the source leaves it"));
    int produced = 0;
    const int rows = 5000;
    TXlRangeFormat block;
    block.fontName = "Verdana";
    for (auto& e : block.edges) e = TXlBorderLine::Thin;
    // The range reaches row 9000 but the source stops after 5000 rows.
    ws.AddRowSource({1, 2, 3, 9000}, [&](std::vector<TXlValue>& row) {
        if (produced == rows) return false;
        ++produced;
        row[0] = TXlValue::Number(produced);
        row[1] = TXlValue::Text("row " + std::to_string(produced));
        // Call 9 gives Empty for C10, call 10 an empty text that clears C11, and every other call
        // a date serial 44000+n, so call 11 puts 44011 in C12.
        row[2] = produced == 9 ? TXlValue{} : produced == 10 ? TXlValue::Text("") : TXlValue::Date(44000 + produced);
        return true;
    }, block);
    // A20 also lies in the range (call 19), but a value written after AddRowSource wins over the
    // source's.
    ws.SetValue(1, 20, TXlValue::Text("written after: it wins"));
    ws.AutoFitColumn(2, 1, 10000);
    wb->Save(dir.File("stream.xlsx"));
    // After Save the counter is exactly 5000: the source was called until it returned false, not
    // until the range's row 9000.
    EXPECT_EQ(produced, rows);
    auto got = ReadBack(dir.File("stream.xlsx"));
    EXPECT_EQ(Value(got, "cell/Sheet1/A1"), "s:header");
    EXPECT_EQ(Value(got, "cell/Sheet1/A2"), "n:1.0");
    EXPECT_EQ(Value(got, "cell/Sheet1/B10"), "s:row 9");
    EXPECT_EQ(Value(got, "cell/Sheet1/C10"), "s:kept: the source leaves it");
    EXPECT_EQ(Value(got, "cell/Sheet1/C11"), "<absent>");  // an empty text clears
    EXPECT_EQ(Value(got, "cell/Sheet1/A20"), "s:written after: it wins");
    EXPECT_EQ(Value(got, "cell/Sheet1/C12"), "d:2020-06-29T00:00:00");
    EXPECT_EQ(Value(got, "cell/Sheet1/A5001"), "n:5000.0");
    EXPECT_EQ(Value(got, "cell/Sheet1/A5002"), "<absent>");
    // The dimension ends at row 5001, the last row the source filled, not at row 9000.
    EXPECT_EQ(Value(got, "dimension/Sheet1"), "A1:C5001");
    // The block's own format covers exactly the rows given, the bottom edge on the last.
    EXPECT_EQ(Value(got, "font/Sheet1/B2").substr(0, 8), "Verdana,");
    EXPECT_EQ(Value(got, "border/Sheet1/A2"), "thin,thin,thin,thin");
    EXPECT_EQ(Value(got, "border/Sheet1/B5001"), "thin,thin,thin,thin");
    // B5002 has no border, so the block's format stops with the source's rows.
    EXPECT_EQ(Value(got, "border/Sheet1/B5002"), "<absent>");
    // A1 lies above the range, so the block's font does not reach the header.
    EXPECT_EQ(Value(got, "font/Sheet1/A1"), "<absent>");
    EXPECT_EQ(Value(got, "numfmt/Sheet1/C12"), "dd/mm/yyyy");
    // Column B was fitted over rows 1 to 10000, which hold the "row n" texts, so it must be wider
    // than 8.
    EXPECT_GT(std::stod(Value(got, "colwidth/Sheet1/B")), 8.0);
    // 15,000 formatted cells: a cell format per position class, not per cell.
    std::string styles = ZipEntry(dir.File("stream.xlsx"), "xl/styles.xml");
    size_t at = styles.find("<cellXfs count=\"");
    ASSERT_NE(at, std::string::npos);
    // 16 is the length of <cellXfs count=", so std::stoi starts on the count's digits and stops at
    // the closing quote; 15,000 is 5000 rows by 3 columns.
    EXPECT_LE(std::stoi(styles.substr(at + 16)), 12);
    // A source that gives no row formats nothing.
    auto wb2 = TWorkbook::Create();
    // This source returns false on its first call, so the block's font and borders apply to no row
    // of the 100.
    wb2->Sheet(0).AddRowSource({1, 1, 2, 100}, [](std::vector<TXlValue>&) { return false; }, block);
    wb2->Save(dir.File("empty.xlsx"));
    // Not one <row element may appear, so the format was not written ahead of any data.
    EXPECT_EQ(ZipEntry(dir.File("empty.xlsx"), "xl/worksheets/sheet1.xml").find("<row"), std::string::npos);
}

TEST(WorkbookCells, OverwritingTheFirstCellOfASharedFormula) {
    // A sheet as the spreadsheet application writes a filled-down formula: the
    // first cell holds it for the group, the others refer to it.
    TTempDir dir;
    std::string path = dir.File("shared.xlsx");
    // status must come back as 0 before the package is opened; otherwise it was not built.
    int status = 0;
    // The script writes a minimal package: content types, relationships, a workbook with one sheet
    // named Calc, and a sheet where B1 holds the shared formula A1*2 for B1:B3 under si 0 while B2
    // and B3 only point at it, each with a cached value.
    test::RunCommand("/usr/bin/python3 -c " + test::ShellQuote(R"PY(
import sys, zipfile
M = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
P = 'http://schemas.openxmlformats.org/'
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('[Content_Types].xml', '<Types xmlns="' + P + 'package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/s.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    z.writestr('_rels/.rels', '<Relationships xmlns="' + P + 'package/2006/relationships"><Relationship Id="a" '
        'Type="' + P + 'officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', '<workbook ' + M + ' ' + R + '><sheets><sheet name="Calc" sheetId="1" r:id="s1"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="' + P + 'package/2006/relationships"><Relationship Id="s1" '
        'Type="' + P + 'officeDocument/2006/relationships/worksheet" Target="worksheets/s.xml"/></Relationships>')
    z.writestr('xl/worksheets/s.xml', '<worksheet ' + M + '><sheetData>'
        '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>'
        '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>'
        '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>6</v></c></row>'
        '</sheetData></worksheet>')
)PY") + " " + path, status);
    ASSERT_EQ(status, 0);
    auto wb = TWorkbook::Open(path);
    ASSERT_EQ(wb->Sheet(0).Name(), "Calc");
    // Column 2, row 1 is B1, the cell holding the group's formula text.
    wb->Sheet(0).SetValue(2, 1, TXlValue::Number(99));
    // A4 is a new cell on a row the sheet did not have.
    wb->Sheet(0).SetValue(1, 4, TXlValue::Text("added"));
    wb->Save(path);
    auto got = ReadBack(path);
    EXPECT_EQ(Value(got, "cell/Calc/B1"), "n:99.0");
    // B2 and B3 must still read 4 and 6 after the first cell of their group was overwritten.
    EXPECT_EQ(Value(got, "cell/Calc/B2"), "n:4.0");
    EXPECT_EQ(Value(got, "cell/Calc/B3"), "n:6.0");
    EXPECT_EQ(Value(got, "cell/Calc/A4"), "s:added");
    // The styles part the file lacked was made, so cells can be formatted.
    EXPECT_NE(ZipEntry(path, "xl/styles.xml"), "<absent>");
}

}  // namespace
}  // namespace stratum
