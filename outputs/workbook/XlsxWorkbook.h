// The workbook of one package: its sheet list (workbook.xml), the active sheet,
// defined names, the styles and the save. It owns the package and the sheets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "outputs/workbook/Styles.h"
#include "outputs/workbook/Workbook.h"
#include "outputs/workbook/Worksheet.h"
#include "outputs/workbook/XlsxPackage.h"

namespace stratum::xlsx {

// Measured on a million rows of ten cells: level 3 takes about two thirds of
// the time of zlib's default 6 for a file 16% larger; level 1 is faster still
// but its files grow by half.
inline constexpr int kDeflateLevel = 3;

class TXlsxWorkbook final : public TWorkbook {
public:
    explicit TXlsxWorkbook(std::unique_ptr<TPackage> package);

    int SheetCount() const override;
    TWorksheet& Sheet(int index) override;
    int FindSheet(std::string_view name) const override;
    int FindSheetNoCase(std::string_view name) const override;
    int AddSheet() override;
    void DeleteSheet(int index) override;
    void MoveSheet(int from, int to) override;
    void RenameSheet(int index, const std::string& name) override;
    void SetActiveSheet(int index) override;
    int ActiveSheet() const override;
    using TWorkbook::Save;
    void Save(const std::string& path, unsigned newFileMode) override;

    // For the worksheets.
    TPackage& Package() { return *package_; }
    TStyles& Styles();
    std::string SheetName(const TXlsxWorksheet* sheet) const;
    // The shared string of index i as plain text (for width estimates).
    std::string SharedString(uint32_t index);

private:
    struct TEntry {
        pugi::xml_node node;  // the <sheet> element
        std::unique_ptr<TXlsxWorksheet> sheet;  // null for chart and dialog sheets
    };
    pugi::xml_node Root() const;
    pugi::xml_node Child(pugi::xml_node parent, const char* local) const;
    pugi::xml_node EnsureChild(pugi::xml_node parent, const char* local, const char* const* order, int count);
    int PositionOf(int index) const;  // worksheet index -> position among all sheets
    int IndexOf(int position) const;  // -1 for a sheet that is not a worksheet
    int ActivePosition() const;
    void SetActivePosition(int position);
    pugi::xml_node WorkbookView(bool create);
    std::string RelIdOf(pugi::xml_node sheet) const;
    void RemapLocalNames(const std::vector<int>& newPositionOfOld);
    void SetFilterDatabaseName(int position, const std::string& reference);
    void RemoveCalcChain();
    void RemovePartTree(const std::string& part);

    std::unique_ptr<TPackage> package_;
    std::string workbookPart_;
    std::string prefix_;
    std::vector<TEntry> entries_;
    std::unique_ptr<TStyles> styles_;
    std::string stylesPart_;
    bool structureChanged_ = false;
    bool activeChanged_ = false;
    std::vector<std::string> sharedStrings_;
    bool sharedStringsLoaded_ = false;
};

}  // namespace stratum::xlsx
