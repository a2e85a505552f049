// The workbook engine: reads and writes OOXML workbooks (.xlsx) with no office
// suite on the machine. It says only what the grid writers ask of a
// spreadsheet: open or create a workbook, find, add, delete, move and rename
// worksheets, put blocks of typed values into ranges, format ranges, set sizes,
// conditional formats, charts, auto filters, frozen panes and the window and
// page settings, and save.
//
// What it owns: the package of one workbook while it is open. Parts it does not
// change (other worksheets, the shared strings, themes, defined names, a
// user's own formatting, custom parts) are copied to the saved file as they
// were read. The worksheets it writes keep what they held before (values,
// styles, merged cells, the elements it does not know) except the cells and
// settings it is told to change.
//
// Coordinates are 1-based (column 1 is A, row 1 is the first row), as the
// writers count them. Colours are the suite's colour integers: red + 256 *
// green + 65536 * blue (16777215 is white).
//
// Large blocks: AddRowSource hands the engine a block whose rows are read from
// a callback while the worksheet part is written at Save, so a data set of a
// million rows never sits in memory. A block's formats apply as if its values
// had been written before them.
//
// Failures raise EWorkbookError with a message that says what went wrong
// ("not an OOXML workbook", "the workbook is encrypted", the name of a missing
// part ...). A failed Open or Save leaves the file on disk as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/StratumError.h"

namespace stratum {

class EWorkbookError : public EStratumError {
public:
    using EStratumError::EStratumError;
};

// A cell's value. Texts are always written as text cells: a text that begins
// with "=" stays text. Only Formula puts a formula (without its "="). An empty
// Text clears the cell's value (a null from the database) and keeps its
// style; Empty leaves the cell as it is.
struct TXlValue {
    enum class TKind : uint8_t { Empty, Text, Number, Date, Formula };
    TKind kind = TKind::Empty;
    std::string text;     // Text, Formula
    double number = 0.0;  // Number; Date as days since 30 December 1899
    static TXlValue Text(std::string t) { return {TKind::Text, std::move(t), 0.0}; }
    static TXlValue Number(double v) { return {TKind::Number, {}, v}; }
    static TXlValue Date(double days) { return {TKind::Date, {}, days}; }
    static TXlValue Formula(std::string f) { return {TKind::Formula, std::move(f), 0.0}; }
};

// A rectangle of cells, inclusive.
struct TXlRange {
    int firstCol = 1, firstRow = 1, lastCol = 1, lastRow = 1;
    int Width() const { return lastCol - firstCol + 1; }
    int Height() const { return lastRow - firstRow + 1; }
};

// "A1" for (1, 1), "AA10" for (27, 10); absolute adds "$" before both parts.
std::string XlCellAddress(int col, int row, bool absolute = false);
// "A1:C3", or "A1" when the range is one cell.
std::string XlRangeAddress(const TXlRange& range, bool absolute = false);
// A reference to a range of a worksheet for formulas and chart series:
// 'Sheet name'!$A$1:$C$3, the name quoted with its apostrophes doubled.
std::string XlSheetReference(std::string_view sheetName, const TXlRange& range);

// Border line styles as the workbook format names them.
enum class TXlBorderLine : uint8_t {
    None, Thin, Medium, Dashed, Dotted, Thick, Double, Hair, MediumDashed, DashDot,
    MediumDashDot, DashDotDot, MediumDashDotDot, SlantDashDot
};
// Range edges in the order the writers set them.
enum class TXlEdge : uint8_t { Left = 0, Top = 1, Right = 2, Bottom = 3, InsideVertical = 4, InsideHorizontal = 5 };
enum class TXlHAlign : uint8_t { General, Left, Right, Centre };
enum class TXlVAlign : uint8_t { Bottom, Centre, Top };

// What one formatting of a range sets; what is unset is left as the cells have
// it. Font and alignment apply to every cell of the range; an edge applies to
// the cell sides on that edge of the range (inside edges: between the range's
// own cells), and None removes the line there.
struct TXlRangeFormat {
    std::optional<std::string> fontName;
    std::optional<double> fontSize;
    std::optional<bool> bold, italic, underline;
    std::optional<bool> wrapText;
    std::optional<TXlHAlign> horizontal;
    std::optional<TXlVAlign> vertical;
    std::optional<int> fillColour;  // a solid fill
    std::optional<TXlBorderLine> edges[6];
};

// A conditional format of a range: the cell value compared, or an expression.
enum class TXlConditionType : uint8_t { CellValue = 1, Expression = 2 };
// The comparators, numbered as the query files number them.
enum class TXlComparator : uint8_t {
    Undefined = 0, Between = 1, NotBetween = 2, Equal = 3, NotEqual = 4,
    Greater = 5, Less = 6, GreaterOrEqual = 7, LessOrEqual = 8
};
struct TXlConditionalFormat {
    TXlConditionType type = TXlConditionType::CellValue;
    TXlComparator comparator = TXlComparator::Undefined;
    std::string formula1, formula2;  // without a leading "="
    int fillColour = 16777215;
    int fontColour = 0;
    bool bold = false, italic = false, underline = false, strikeout = false;
};

// A chart. Type numbers are the spreadsheet application's chart type numbers
// (51 clustered column, 5 pie, 4 line, 57 clustered bar, -4120 ... ); a type
// the engine cannot draw raises "Chart type <n> is not supported" when the
// chart is set.
struct TXlChartSeries {
    std::string name;            // a literal series name, used when nameRef is empty
    std::string nameRef;         // a sheet reference (XlSheetReference) or empty
    std::string valuesRef;       // a sheet reference
    std::string categoriesRef;   // a sheet reference or empty
};
struct TXlChart {
    int chartType = 51;
    // Position and size in points from the worksheet's top-left corner.
    double left = 0, top = 0, width = 50, height = 50;
    std::vector<TXlChartSeries> series;
    std::string title, categoryAxisTitle, valueAxisTitle;
    bool labelSeriesName = false, labelCategoryName = false, labelValue = false, labelPercentage = false;
    bool hasLegend = false;
    // The spreadsheet application's legend positions: -4107 bottom, 2 corner,
    // -4161 custom, -4131 left, -4152 right, -4160 top; 0 lets the engine choose (right).
    int legendPosition = 0;
    std::string chartAreaFontName;
    std::optional<int> chartAreaColour, plotAreaColour;  // unset: no fill given
    bool chartAreaBorder = false, chartAreaShadow = false, plotAreaBorder = false;
};
// Whether the engine draws a chart type, and the error text when it does not.
bool XlChartTypeSupported(int chartType);

// The longest valid worksheet name made from name: at most 31 characters, none
// of : \ / ? * [ ], not empty, not beginning or ending with an apostrophe.
std::string XlValidSheetName(std::string_view name);

class TWorkbook;

class TWorksheet {
public:
    virtual ~TWorksheet() = default;
    virtual std::string Name() const = 0;

    // Values. A later write to a cell replaces an earlier one (of this run or
    // of the file) and keeps the cell's style.
    virtual void SetValue(int col, int row, const TXlValue& value) = 0;
    // values[r][c] goes to (range.firstCol + c, range.firstRow + r); an Empty
    // value leaves that cell as it is.
    virtual void SetBlock(const TXlRange& range, const std::vector<std::vector<TXlValue>>& values) = 0;
    // A block read at Save: next(row) fills row (range.Width() values) for the
    // next row from range.firstRow down and returns false when there are no
    // more rows (range.lastRow is then an upper bound only). Called in row order,
    // once per row; the callback and what it reads must live until Save returns.
    using TRowSource = std::function<bool(std::vector<TXlValue>& row)>;
    virtual void AddRowSource(const TXlRange& range, TRowSource next) = 0;
    // The same block with a formatting of its own, applied to exactly the rows
    // the source gives (the bottom edge on the last of them, found by reading
    // one row ahead); a source that gives no row formats nothing. This is how
    // a data set block is formatted without counting its records first.
    virtual void AddRowSource(const TXlRange& range, TRowSource next, const TXlRangeFormat& format) = 0;

    virtual void FormatRange(const TXlRange& range, const TXlRangeFormat& format) = 0;

    // Sizes. Width in characters of the default font, height in points.
    virtual void SetColumnWidth(int col, double width) = 0;
    virtual void SetColumnHidden(int col, bool hidden) = 0;
    virtual void SetRowHeight(int row, double height) = 0;
    // Fits the column's width to the widest text of the rows given, as written
    // by Save (values of row sources included), estimated from the cells' fonts.
    virtual void AutoFitColumn(int col, int firstRow, int lastRow) = 0;

    // Conditional formats of exactly this range, in order.
    virtual int ConditionalFormatCount(const TXlRange& range) const = 0;
    // index < count replaces that format; index == count appends one.
    virtual void SetConditionalFormat(const TXlRange& range, int index, const TXlConditionalFormat& format) = 0;

    // Charts on the worksheet, in their drawing's order.
    virtual int ChartCount() const = 0;
    // index < count replaces that chart's definition (its position too);
    // index == count adds one. Raises for a chart type it cannot draw.
    virtual void SetChart(int index, const TXlChart& chart) = 0;

    virtual void SetAutoFilter(const TXlRange& range) = 0;
    // Frozen panes left of splitCol columns and above splitRow rows; 0, 0 none.
    virtual void FreezePanes(int splitCol, int splitRow) = 0;
    virtual void SetShowGridlines(bool show) = 0;
    virtual void SetShowHeadings(bool show) = 0;
    // The centre sections of the printed page header and footer; an empty
    // text leaves the section as it is.
    virtual void SetCentreHeader(const std::string& text) = 0;
    virtual void SetCentreFooter(const std::string& text) = 0;
};

class TWorkbook {
public:
    virtual ~TWorkbook() = default;

    // A new workbook with one empty worksheet named "Sheet1".
    static std::unique_ptr<TWorkbook> Create();
    // The workbook of an .xlsx file. Raises when the file cannot be read or is
    // not an OOXML workbook (an encrypted or legacy binary file says so).
    static std::unique_ptr<TWorkbook> Open(const std::string& path);

    virtual int SheetCount() const = 0;
    virtual TWorksheet& Sheet(int index) = 0;  // 0-based
    // The first worksheet whose name equals name exactly; -1 when none.
    virtual int FindSheet(std::string_view name) const = 0;
    // The same ignoring case, as formulas and chart references resolve names.
    virtual int FindSheetNoCase(std::string_view name) const = 0;
    // A new empty worksheet with a generated name ("Sheet<n>"), placed after
    // the active worksheet; returns its index.
    virtual int AddSheet() = 0;
    virtual void DeleteSheet(int index) = 0;
    // Moves the worksheet at from so that it stands at position to.
    virtual void MoveSheet(int from, int to) = 0;
    // Raises for a name that is not valid or already taken by another sheet.
    virtual void RenameSheet(int index, const std::string& name) = 0;
    virtual void SetActiveSheet(int index) = 0;
    virtual int ActiveSheet() const = 0;

    // Writes the workbook to a temporary file in the folder of path and renames
    // it over path, so a reader never sees half a file and a failed save
    // leaves the old file. The workbook stays open and may be saved again.
    // A file that is replaced keeps its permissions; a new file gets
    // newFileMode (the caller's policy for what it writes: owner only unless
    // told otherwise).
    virtual void Save(const std::string& path, unsigned newFileMode) = 0;
    void Save(const std::string& path) { Save(path, 0600); }
};

}  // namespace stratum
