// One worksheet of an open workbook. It owns what this run changes on the
// sheet: the cells written (and, once it has been read, the cells the sheet
// part held, kept compactly), the row sources read at Save, the range formats,
// and the parsed sheet part without its cells, whose other elements (merged
// cells, validations, hyperlinks, drawings, tables, extensions ...) are kept in
// the order the format gives them. A sheet nobody changed is never parsed and
// its part is copied as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "outputs/workbook/ChartXml.h"
#include "outputs/workbook/Workbook.h"

namespace stratum::xlsx {

class TXlsxWorkbook;

class TXlsxWorksheet final : public TWorksheet {
public:
    TXlsxWorksheet(TXlsxWorkbook& book, std::string partName);

    std::string Name() const override;
    void SetValue(int col, int row, const TXlValue& value) override;
    void SetBlock(const TXlRange& range, const std::vector<std::vector<TXlValue>>& values) override;
    void AddRowSource(const TXlRange& range, TRowSource next) override;
    void AddRowSource(const TXlRange& range, TRowSource next, const TXlRangeFormat& format) override;
    void FormatRange(const TXlRange& range, const TXlRangeFormat& format) override;
    void SetColumnWidth(int col, double width) override;
    void SetColumnHidden(int col, bool hidden) override;
    void SetRowHeight(int row, double height) override;
    void AutoFitColumn(int col, int firstRow, int lastRow) override;
    int ConditionalFormatCount(const TXlRange& range) const override;
    void SetConditionalFormat(const TXlRange& range, int index, const TXlConditionalFormat& format) override;
    int ChartCount() const override;
    void SetChart(int index, const TXlChart& chart) override;
    void SetAutoFilter(const TXlRange& range) override;
    void FreezePanes(int splitCol, int splitRow) override;
    void SetShowGridlines(bool show) override;
    void SetShowHeadings(bool show) override;
    void SetCentreHeader(const std::string& text) override;
    void SetCentreFooter(const std::string& text) override;

    // For the workbook.
    const std::string& PartName() const { return part_; }
    bool Dirty() const { return dirty_; }
    bool WroteFormulas() const { return wroteFormulas_; }
    // The range of the auto filter set in this run, if any.
    const std::optional<TXlRange>& AutoFilter() const { return autoFilter_; }
    // Selects or deselects the sheet's tab; touches the part only when it changes.
    void SetTabSelected(bool selected);
    // Writes the sheet's rows to a file in folder; the part is head, that
    // file, tail. The caller removes the file after the package is saved.
    struct TWrittenPart {
        std::string head, dataFile, tail;
    };
    TWrittenPart WritePart(const std::string& folder);
    // Forgets what this run held: the saved part now holds it.
    void Reset();
    // The relationship targets of the sheet's drawing, for deleting the sheet.
    std::string DrawingPart() const;

    // Creates the part of a new empty worksheet.
    static std::string EmptySheetXml();

private:
    struct TCell {
        enum TKind : uint8_t { Raw, Text, Number, Date, Formula, Cleared, None };
        uint32_t seq = 0;
        uint32_t style = 0;
        bool hasStyle = false;
        TKind kind = None;
        double number = 0;
        std::string text;   // Text, Formula; Raw: the cell's children as read
        std::string extra;  // Raw: its attributes other than r and s, as read
    };
    struct TRowInfo {
        std::string attrs;  // the row's other attributes as read
        double height = -1;
        bool customHeight = false;
        uint32_t style = 0;
        bool hasStyle = false;
    };
    struct TSource {
        TXlRange range;
        TRowSource next;
        uint32_t seq = 0;
        bool formatted = false;  // has a format of its own over the rows it gives
    };
    struct TFormat {
        TXlRange range;
        TXlRangeFormat format;
        int id = 0;
        int source = -1;  // the source whose rows it covers, -1 for a fixed range
    };
    struct TFit {
        int col, firstRow, lastRow;
        double pixels = 0;
        uint32_t seq = 0;
    };

    void Load() const;
    // The shared formula group a raw cell's formula belongs to (-1 for none),
    // and where its <f> element stands in the cell's children.
    int SharedFormulaGroup(const std::string& inner, bool& master, size_t& begin, size_t& end) const;
    void Touch();
    static uint64_t Key(int row, int col) { return (static_cast<uint64_t>(row) << 20) | static_cast<uint64_t>(col); }
    TCell& CellAt(int col, int row);
    void Put(int col, int row, const TXlValue& value);

    // Elements of the sheet part, by local name, in the format's order.
    pugi::xml_node Root() const;
    pugi::xml_node Find(const char* local) const;
    pugi::xml_node Ensure(const char* local);
    pugi::xml_node InsertInOrder(const char* local);
    pugi::xml_node FirstSheetView();
    std::string Qualified(const char* local) const { return prefix_ + local; }
    void SetColumnAttr(int col, const char* name, const std::string* value);
    double ColumnWidthPoints(int col) const;
    double RowHeightPoints(int row) const;
    TCellPoint Locate(double xPoints, double yPoints) const;
    void SetHeaderFooterCentre(const char* element, const std::string& text);
    std::vector<pugi::xml_node> ChartAnchors() const;
    std::string EnsureDrawing();

    TXlsxWorkbook& book_;
    std::string part_;
    mutable bool loaded_ = false;
    bool dirty_ = false;
    bool wroteFormulas_ = false;
    mutable pugi::xml_document doc_;
    mutable std::string prefix_;  // the main namespace's prefix with its colon, usually empty
    mutable std::map<uint64_t, TCell> cells_;
    mutable std::map<int, TRowInfo> rows_;
    std::vector<TSource> sources_;
    std::vector<TFormat> formats_;
    std::vector<TFit> fits_;
    std::map<int, uint32_t> widthSeq_;  // when each column's width was last set
    std::optional<TXlRange> autoFilter_;
    bool sourcesRead_ = false;  // a save read the row sources (and failed)
    std::vector<int> brokenSharedFormulas_;  // groups whose first cell was overwritten
    uint32_t seq_ = 1;
    int nextFormatId_ = 0;
};

}  // namespace stratum::xlsx
