#include "outputs/SpreadsheetWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/VkQuery.h"
#include "functions/DateTime.h"
#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "outputs/DataSetBlock.h"
#include "outputs/QueryWorkbook.h"
#include "outputs/SpreadsheetFormat.h"
#include "outputs/workbook/Workbook.h"
#include "query/OutputObject.h"
#include "query/PremQuery.h"
#include "query/QueryOutputGrid.h"

namespace stratum {

namespace {

// The last row a worksheet has.
constexpr int kSheetRows = 1048576;

bool IsNumberType(TFieldType t) {
    switch (t) {
        case TFieldType::SmallInt:
        case TFieldType::Integer:
        case TFieldType::Word:
        case TFieldType::Float:
        case TFieldType::Currency:
        case TFieldType::BCD:
        case TFieldType::AutoInc:
        case TFieldType::LargeInt:
        case TFieldType::FMTBcd:
            return true;
        default:
            return false;
    }
}

bool IsDateFieldType(TFieldType t) {
    return t == TFieldType::Date || t == TFieldType::DateTime || t == TFieldType::TimeStamp;
}

// "yyyy-mm-dd", the form the spreadsheet texts give every date in.
bool IsoDate(std::string_view text, TDateTime& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int parts[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    }
    return TryEncodeDate(parts[0], parts[1], parts[2], date);
}

// A text cell, or a date cell when the text is a date in the spreadsheet form.
void TextValue(std::string text, TXlValue& out) {
    TDateTime d = 0;
    if (IsoDate(text, d)) {
        out = TXlValue::Date(d);
        return;
    }
    out.kind = TXlValue::TKind::Text;
    out.text = std::move(text);
}

// A data set field's cell: numbers as numbers and dates as dates, whatever
// the text; the rest as the field function's spreadsheet text, a text cell
// even when it begins with "=".
void FieldValue(const TOutputFunc& func, const TField* field, TXlValue& out) {
    if (field && func.IsPlainField()) {
        const TDbValue& v = field->Value();
        if (v.IsNull()) {
            out.kind = TXlValue::TKind::Text;
            out.text.clear();
            return;
        }
        const TFieldType t = field->DataType();
        if (IsNumberType(t)) {
            out.kind = TXlValue::TKind::Number;
            out.number = field->AsFloat();
            return;
        }
        if (IsDateFieldType(t)) {
            out.kind = TXlValue::TKind::Date;
            out.number = std::floor(field->AsDateTime());
            return;
        }
    }
    std::string text = func.SpreadsheetText(field);
    if (field && !field->IsNull() && IsNumberType(field->DataType())) {
        if (const auto n = TryStrToFloat(text)) {
            out.kind = TXlValue::TKind::Number;
            out.number = *n;
            return;
        }
    }
    TextValue(std::move(text), out);
}

// A Text or Function object's cell. In COM the first "$EXCELFUNC" is taken
// out and what follows an "=" then is a formula; a date text becomes a date
// cell, a number a number. SpeedCOM writes the text as it stands, marker and
// all, and never a formula.
TXlValue ObjectValue(std::string text, bool com) {
    bool marker = false;
    if (com) {
        const size_t at = text.find("$EXCELFUNC");
        if (at != std::string::npos) {
            text.erase(at, 10);
            marker = true;
        }
    }
    TDateTime d = 0;
    if (IsDateText(text) && TryStrToDate(Trim(text), d)) return TXlValue::Date(std::floor(d));
    if (marker && !text.empty() && text[0] == '=') return TXlValue::Formula(text.substr(1));
    if (!Trim(text).empty()) {
        if (const auto n = TryStrToFloat(text)) return TXlValue::Number(*n);
    }
    TXlValue v;
    TextValue(std::move(text), v);
    return v;
}

// The print header and footer with the query's parameters shown as their
// display texts, then the system parameters.
std::string RenderedPageText(const TPremQuery& query, std::string text, const TOutputContext& context) {
    const TQueryParamList& params = query.Parameters();
    for (int i = 0; i < params.Count(); ++i) {
        const TQueryParameter& p = params.Items(static_cast<size_t>(i));
        const std::string placeholder = p.Placeholder();
        if (placeholder.empty() || text.find(placeholder) == std::string::npos) continue;
        text = ReplaceAll(text, placeholder, p.DisplayText());
    }
    if (context.sources.systemParams) text = context.sources.systemParams(text);
    return text;
}

class TSheetWriter {
public:
    TSheetWriter(TQueryOutputGrid& grid, TWorksheet& sheet, const TOutputContext& context, bool com)
        : grid_(grid), objects_(grid.Objects()), sheet_(sheet), context_(context), com_(com) {}

    void WriteValues() {
        // Texts first: a cell function reads the cells of other objects, and a
        // block's cursor must not move under it once the block is read.
        const int n = objects_.Count();
        std::vector<std::string> texts(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            TOutputObject& o = objects_.Items(i);
            if (o.Kind() == TOutputObjectKind::Text || o.Kind() == TOutputObjectKind::Function)
                texts[static_cast<size_t>(i)] = o.GetText();
        }
        // Two blocks on one statement cannot share one forward-only cursor.
        std::map<const TStatement*, int> users;
        for (int i = 0; i < n; ++i) {
            TOutputObject& o = objects_.Items(i);
            if (o.Kind() == TOutputObjectKind::DataSet && o.Statement) ++users[o.Statement];
        }
        // In list order, so that of two objects writing one cell the later stands.
        for (int i = 0; i < n; ++i) {
            TOutputObject& o = objects_.Items(i);
            switch (o.Kind()) {
                case TOutputObjectKind::DataSet:
                    WriteDataSet(o, i, users[o.Statement] > 1);
                    break;
                case TOutputObjectKind::Text:
                case TOutputObjectKind::Function:
                    RequireInsideGrid(o.Row, o.Col);
                    sheet_.SetValue(o.Col, o.Row, ObjectValue(std::move(texts[static_cast<size_t>(i)]), com_));
                    if (com_) sheet_.FormatRange({o.Col, o.Row, o.Col, o.Row}, RangeFormatOf(o, 1, 1));
                    extentRows_ = std::max(extentRows_, o.Row);
                    extentCols_ = std::max(extentCols_, o.Col);
                    break;
                default:
                    break;
            }
        }
    }

    // SpeedCOM sizes the grid to its objects as the file writers do; the row
    // count of a block is known once the worksheet is saved.
    void ResizeGrid() {
        int rows = extentRows_, cols = extentCols_;
        for (const auto& b : blocks_) {
            rows = std::max(rows, b->FirstRow() + b->Records());
            cols = std::max(cols, b->Col() + b->FieldCount());
        }
        grid_.Grid().Resize(cols + 1, rows + 1);
    }

private:
    void WriteDataSet(TOutputObject& o, int order, bool shared) {
        TVkQuery* q = o.StatementQuery();
        if (!q) return;
        const int fc = o.Fields.Count();
        if (o.Direction == TOutputDirection::Down || (com_ && o.Direction == TOutputDirection::Up)) {
            if (o.Direction == TOutputDirection::Up) {
                WriteHeldBlock(o, *q);
                return;
            }
            auto block = std::make_unique<TDataSetBlock>(o, order, *q);
            block->Start(shared);
            if (block->Empty() || fc == 0) {
                if (!com_) blocks_.push_back(std::move(block));
                return;
            }
            TDataSetBlock* b = block.get();
            blocks_.push_back(std::move(block));
            const TXlRange range{o.Col, o.Row, o.Col + fc - 1, kSheetRows};
            auto next = [b, row = o.Row](std::vector<TXlValue>& values) mutable {
                if (!b->MoveTo(row)) return false;
                if (row > kSheetRows) throw EStratumError("The data set does not fit in the worksheet's rows");
                ++row;
                for (int j = 0; j < b->FieldCount(); ++j)
                    FieldValue(b->Object().Fields.Items(j).Function, b->Field(j), values[static_cast<size_t>(j)]);
                return true;
            };
            if (com_) sheet_.AddRowSource(range, std::move(next), RangeFormatOf(o, 2, fc));
            else sheet_.AddRowSource(range, std::move(next));
            return;
        }
        WriteHeldBlock(o, *q);
    }

    // A block whose records run across (or up): held, it is a few rows high.
    void WriteHeldBlock(TOutputObject& o, TVkQuery& q) {
        TDataSet& ds = q.GetGridDataset();
        const int fc = o.Fields.Count();
        std::vector<const TField*> fields;
        for (int j = 0; j < fc; ++j) fields.push_back(&FindFieldOrFallback(ds, o.Fields.Items(j).FieldName, q.Interface()));
        std::vector<std::vector<TXlValue>> records;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::vector<TXlValue> r(static_cast<size_t>(fc));
            for (int j = 0; j < fc; ++j) FieldValue(o.Fields.Items(j).Function, fields[static_cast<size_t>(j)], r[static_cast<size_t>(j)]);
            records.push_back(std::move(r));
        }
        const int rc = static_cast<int>(records.size());
        if (rc == 0 || fc == 0) return;
        const bool down = o.Direction == TOutputDirection::Down || (com_ && o.Direction == TOutputDirection::Up);
        std::vector<std::vector<TXlValue>> block;
        if (down) {
            block = std::move(records);
        } else {
            block.assign(static_cast<size_t>(fc), std::vector<TXlValue>(static_cast<size_t>(rc)));
            for (int k = 0; k < rc; ++k)
                for (int j = 0; j < fc; ++j)
                    block[static_cast<size_t>(j)][static_cast<size_t>(k)] = std::move(records[static_cast<size_t>(k)][static_cast<size_t>(j)]);
        }
        // COM places the block where the object's geometry says (an Up block
        // ends at its anchor, a Left block too); SpeedCOM from the anchor on.
        TXlRange range;
        if (com_) range = {o.FirstCol(), o.FirstRow(), o.LastCol(), o.LastRow()};
        else range = {o.Col, o.Row, o.Col + (down ? fc : rc) - 1, o.Row + (down ? rc : fc) - 1};
        RequireInsideGrid(range.firstRow, range.firstCol);
        sheet_.SetBlock(range, block);
        if (com_) sheet_.FormatRange(range, RangeFormatOf(o, range.Height(), range.Width()));
        extentRows_ = std::max(extentRows_, range.lastRow);
        extentCols_ = std::max(extentCols_, range.lastCol);
    }

    TXlRangeFormat RangeFormatOf(TOutputObject& o, int height, int width) {
        return SpreadsheetRangeFormat(o, height, width);
    }

    TQueryOutputGrid& grid_;
    TOutputObjectList& objects_;
    TWorksheet& sheet_;
    const TOutputContext& context_;
    bool com_;
    // The blocks the worksheet reads while it is saved.
    std::vector<std::unique_ptr<TDataSetBlock>> blocks_;
    int extentRows_ = 0, extentCols_ = 0;
};

// What is set on the worksheet after its values: conditional formats of the
// objects (COM), charts, fitted columns and auto filters, each with its range.
struct TPlannedFormats {
    TXlRange range;
    TOutputObject* object = nullptr;
};
struct TSheetExtras {
    std::vector<TPlannedFormats> conditionalFormats;
    std::vector<TPlannedChart> charts;
    std::vector<TXlRange> autoFits;  // one column each
    std::vector<TXlRange> filters;
};

TSheetExtras PlanExtras(TQueryOutputGrid& grid, bool com) {
    TSheetExtras extras;
    TOutputObjectList& objects = grid.Objects();
    if (com) {
        for (int i = 0; i < objects.Count(); ++i) {
            TOutputObject& o = objects.Items(i);
            if (!HasConditionalFormats(o)) continue;
            if (o.Kind() == TOutputObjectKind::DataSet) {
                // A block without records formats nothing.
                if (!o.StatementQuery() || o.RecordCount() == 0 || o.Fields.Count() == 0) continue;
            } else if (o.Kind() != TOutputObjectKind::Text && o.Kind() != TOutputObjectKind::Function) {
                continue;
            }
            extras.conditionalFormats.push_back({{o.FirstCol(), o.FirstRow(), o.LastCol(), o.LastRow()}, &o});
        }
        extras.charts = PlanCharts(grid);
    }
    // SpeedCOM sizes the grid to its objects before it fits the columns; the
    // columns its blocks reach are known without counting their records.
    int lastCol = grid.Grid().ColCount() - 1;
    if (!com) {
        for (int i = 0; i < objects.Count(); ++i) {
            TOutputObject& o = objects.Items(i);
            if (o.Kind() == TOutputObjectKind::DataSet && o.Direction == TOutputDirection::Down)
                lastCol = std::max(lastCol, o.Col + o.Fields.Count() - 1);
            else if (o.Kind() == TOutputObjectKind::Text || o.Kind() == TOutputObjectKind::Function)
                lastCol = std::max(lastCol, o.Col);
        }
    }
    for (int c = 1; c <= lastCol; ++c) {
        const int first = objects.FirstAutowidthRow(c);
        const int last = objects.LastAutowidthRow(c);
        if (first >= 1 && last >= first) extras.autoFits.push_back({c, first, c, last});
    }
    for (int i = 0; i < objects.Count(); ++i) {
        auto* filter = dynamic_cast<TOutputAutoFilter*>(&objects.Items(i));
        if (!filter || !filter->LeftObject || !filter->RightObject) continue;
        try {
            const TXlRange range{filter->LeftObject->FirstCol(), filter->LeftObject->FirstRow(),
                                 filter->RightObject->LastCol(), filter->RightObject->LastRow()};
            if (range.firstCol >= 1 && range.firstRow >= 1 && range.lastCol >= range.firstCol &&
                range.lastRow >= range.firstRow)
                extras.filters.push_back(range);
        } catch (const std::exception&) {
            // As when the filter is set: one that cannot be placed is left out.
        }
    }
    return extras;
}

// The grid's worksheet, found, replaced or added as the output's place in the
// query says; it is the active worksheet afterwards.
int PlaceWorksheet(TQueryOutputGrid& grid, TWorkbook& book, const TOutputContext& context) {
    const std::string name = WorksheetNameFor(grid.OutputName, context.log);
    int index = book.FindSheet(name);
    if (index >= 0 && grid.AutoClearCells) {
        const bool wasLast = index == book.SheetCount() - 1;
        book.SetActiveSheet(index);
        int fresh = book.AddSheet();
        book.DeleteSheet(index);
        if (fresh > index) --fresh;
        book.SetActiveSheet(fresh);
        book.RenameSheet(fresh, name);
        if (!wasLast && fresh != index) book.MoveSheet(fresh, index);
        fresh = index <= book.SheetCount() - 1 && !wasLast ? index : fresh;
        book.SetActiveSheet(fresh);
        return fresh;
    }
    if (index < 0) {
        index = grid.Query().ActiveOutput() > 0 ? book.AddSheet() : 0;
        book.SetActiveSheet(index);
        book.RenameSheet(index, name);
        return index;
    }
    // The worksheet found is the one the window settings below are for.
    book.SetActiveSheet(index);
    return index;
}

void WriteGridSheet(TQueryOutputGrid& grid, TQueryWorkbook& workbook, const TOutputContext& context) {
    TWorkbook& book = workbook.Book();
    const int index = PlaceWorksheet(grid, book, context);
    TWorksheet& sheet = book.Sheet(index);
    TPremQuery& query = grid.Query();
    const bool com = grid.ExportToExcel == TExportFormat::COM;

    const std::string header = RenderedPageText(query, query.PrintHeader(), context);
    if (!header.empty()) sheet.SetCentreHeader(header);
    const std::string footer = RenderedPageText(query, query.PrintFooter(), context);
    if (!footer.empty()) sheet.SetCentreFooter(footer);

    // Grid pixels to the worksheet's units: 6.8 pixels a character of width,
    // 1.3 pixels a point of height, both truncated.
    const TOutputGrid& sizes = grid.Grid();
    for (int c = 1; c < sizes.ColCount(); ++c) {
        const int width = sizes.ColWidth(c);
        if (width < 1) {
            sheet.SetColumnHidden(c, true);
        } else {
            sheet.SetColumnHidden(c, false);
            sheet.SetColumnWidth(c, static_cast<int>(width / 6.8));
        }
    }
    for (int r = 1; r < sizes.RowCount(); ++r) {
        const int height = sizes.RowHeight(r);
        if (height != 20) sheet.SetRowHeight(r, static_cast<int>(height / 1.3));
    }

    // Everything that needs a block's extent is worked out before any block is
    // read: counting the records of a data set turns its cursor into one that
    // holds its rows, and a block being streamed must not be reopened under it.
    // Blocks that nothing measures are never counted.
    TSheetExtras extras = PlanExtras(grid, com);

    TSheetWriter writer(grid, sheet, context, com);
    writer.WriteValues();

    if (com) {
        for (const TPlannedFormats& f : extras.conditionalFormats) ApplyConditionalFormats(sheet, f.range, *f.object, context.systemParamValues, context.log);
        DrawCharts(sheet, extras.charts, context.log);
    }
    for (const TXlRange& fit : extras.autoFits) sheet.AutoFitColumn(fit.firstCol, fit.firstRow, fit.lastRow);
    for (const TXlRange& range : extras.filters) {
        // A filter that cannot be set is left out; the grid is written without it.
        try {
            sheet.SetAutoFilter(range);
            for (int c = range.firstCol; c <= range.lastCol; ++c) sheet.AutoFitColumn(c, range.firstRow, range.lastRow);
        } catch (const std::exception& e) {
            if (context.log) context.log->Log("Auto filter not set", 1, e.what(), lsDebug);
        }
    }
    if (grid.SplitAtCol > 0 || grid.SplitAtRow > 0) sheet.FreezePanes(grid.SplitAtCol, grid.SplitAtRow);
    sheet.SetShowGridlines(grid.ShowGrid);
    sheet.SetShowHeadings(grid.ShowHeaders);

    // The blocks are read while the worksheet is written.
    workbook.Save();
    if (!com) writer.ResizeGrid();
}

}  // namespace

void WriteSpreadsheet(TQueryOutputGrid& grid, TQueryWorkbook& workbook, const TOutputContext& context) {
    try {
        const bool wasConnected = workbook.Connected();
        workbook.Connect();
        WriteGridSheet(grid, workbook, context);
        if (!wasConnected) workbook.Disconnect();
        grid.Query().SetWorkbookWritten(true);
    } catch (const std::exception& e) {
        throw EStratumError(std::string("Error saving file to Excel\r\n") + e.what());
    }
}

}  // namespace stratum
