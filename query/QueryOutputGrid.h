// TQueryOutputGrid: a grid output -- a sheet layout of placed objects written
// to the workbook, a CSV file or a MIQUEST CSV file -- and TOutputGrid, its
// column widths and row heights.
//
// The grid owns its objects and its TOutputGrid. The writers fill no cells of
// their own into the grid (every written value comes from the objects), so
// TOutputGrid keeps only the sizes: rows and columns that a resize adds take
// the default size and are counted, not stored, and a large data set block
// costs no memory here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/QueryOutput.h"

namespace stratum {

// ExportToExcel texts, compared exactly: "COM" or "Yes", "SpeedCOM", "CSV",
// "XML", "MIQUEST"; anything else, or no attribute, is NotSet.
enum class TExportFormat : int { NotSet = 0, COM = 1, SpeedCOM = 2, CSV = 3, XML = 4, MIQUEST = 5 };
TExportFormat ExportFormatFromText(std::string_view text);
const char* ExportFormatText(TExportFormat format);

class TOutputGrid {
public:
    TOutputGrid() { SetSize(1, 1); }
    int ColCount() const { return cols_; }
    int RowCount() const { return rows_; }
    // Every column "30" wide and every row "20" high.
    void SetSize(int cols, int rows);
    // Keeps the sizes of the columns and rows that stay; new columns are
    // "64" wide and new rows "20" high.
    void Resize(int cols, int rows);
    // Entry c or r of the lists as an integer; 64 and 20 without an entry.
    int ColWidth(int c) const;
    int RowHeight(int r) const;
    // The lists as the query file holds them, one entry per line.
    std::vector<std::string> ColWidths() const { return Entries(widths_, "64"); }
    std::vector<std::string> RowHeights() const { return Entries(heights_, "20"); }
    void SetColWidths(std::vector<std::string> lines) { widths_ = {std::move(lines), 0}; }
    void SetRowHeights(std::vector<std::string> lines) { heights_ = {std::move(lines), 0}; }

private:
    // A list of size entries: those stored, then `added` default entries.
    struct TSizes {
        std::vector<std::string> stored;
        size_t added = 0;
        size_t Count() const { return stored.size() + added; }
        void Truncate(size_t count);
    };
    static std::vector<std::string> Entries(const TSizes& sizes, const char* added);
    static int Entry(const TSizes& sizes, int index, int missing, int added);

    int cols_ = 0, rows_ = 0;
    TSizes widths_, heights_;
};

class TQueryOutputGrid : public TQueryOutput {
public:
    explicit TQueryOutputGrid(TPremQuery& query);

    bool AutoClearCells = false;
    TExportFormat ExportToExcel = TExportFormat::NotSet;
    bool ShowGrid = true;
    bool ShowHeaders = true;
    int SplitAtCol = 0, SplitAtRow = 0;

    TOutputGrid& Grid() { return grid_; }
    const TOutputGrid& Grid() const { return grid_; }
    TOutputObjectList& Objects() { return objects_; }
    const TOutputObjectList& Objects() const { return objects_; }

    // Output folder + SQLName + "_" + OutputName + ".csv" (also the MIQUEST
    // file) and ".xml".
    std::string CSVPath() const { return OutputPath(".csv"); }
    std::string XMLPath() const { return OutputPath(".xml"); }

    // The grid's extent from its objects: Down data sets reach Row + records
    // rows and Col + fields columns, other directions the other way round,
    // texts and functions their anchor cell; then Resize(C + 1, R + 1).
    void SizeToObjects();

    void RenameField(const TStatement& statement, const std::string& oldName, const std::string& newName) override;
    bool ReadXml(const pugi::xml_node& output) override;
    bool WriteXml(pugi::xml_node output) const override;

private:
    TOutputGrid grid_;
    TOutputObjectList objects_;
};

}  // namespace stratum
