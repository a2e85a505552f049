// The workbook's cell formats (styles.xml). It owns the parsed styles part and
// appends fonts, fills, borders, number formats, cell formats and differential
// formats as the worksheets ask, finding an equal one first so that formatting
// a million cells adds a handful of entries. Everything the part held is kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "outputs/workbook/Workbook.h"
#include "outputs/workbook/XlsxPackage.h"

namespace stratum::xlsx {

// Where a cell stands in a formatted range: these decide which edges reach it.
enum TPosFlag : uint8_t { kFirstCol = 1, kLastCol = 2, kFirstRow = 4, kLastRow = 8 };

struct TFontMetrics {
    double size = 11.0;
    bool bold = false;
};

// The minimal styles part of a new workbook.
extern const char* const kDefaultStylesXml;

class TStyles {
public:
    explicit TStyles(TXmlPart& part);

    // The cell format that results from applying format number formatId (the
    // caller's own numbering, stable for the life of this object) to a cell at
    // the position flags with format xf.
    uint32_t Apply(uint32_t xf, int formatId, const TXlRangeFormat& format, uint8_t posFlags);
    // xf itself when it shows dates, else the same format with "dd/mm/yyyy".
    uint32_t WithDateFormat(uint32_t xf);
    // A differential format for a conditional format: its index in <dxfs>.
    uint32_t AddDxf(const TXlConditionalFormat& format);
    // The font of a cell format, for estimating text widths.
    TFontMetrics FontOf(uint32_t xf);
    // The width of "0" in pixels in the workbook's default font, the unit of column widths.
    int MaxDigitWidth();

private:
    pugi::xml_node Section(const char* name);
    uint32_t Intern(const char* section, const char* item, pugi::xml_node candidate,
                    std::unordered_map<std::string, uint32_t>& index, bool& built);
    bool IsDateNumFmt(uint32_t numFmtId);
    uint32_t DateNumFmtId();
    void SetCount(pugi::xml_node section);

    TXmlPart& part_;
    pugi::xml_node root_;
    pugi::xml_document scratch_;
    std::unordered_map<std::string, uint32_t> fontIndex_, fillIndex_, borderIndex_, xfIndex_, dxfIndex_;
    bool fontsBuilt_ = false, fillsBuilt_ = false, bordersBuilt_ = false, xfsBuilt_ = false, dxfsBuilt_ = false;
    std::unordered_map<uint64_t, uint32_t> applyCache_;
    std::unordered_map<uint32_t, uint32_t> dateCache_;
    std::unordered_map<uint32_t, TFontMetrics> fontCache_;
    int dateNumFmt_ = -1;
};

}  // namespace stratum::xlsx
