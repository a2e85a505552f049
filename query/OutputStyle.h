// The spreadsheet formatting of a grid's output objects beyond font and fill:
// the border style with its six edges, set from a border preset, and the
// conditional formats with their operands and the formula text the workbook
// writer puts into the sheet. The writer reads these; it adds nothing to them.
//
// Edge style codes are the border line-style codes of the BIFF8 workbook
// format; EdgeLine turns one into the line style and weight a workbook draws.
// Comparator and condition type numbers are those of the workbook's format
// conditions, so they pass to it unchanged.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stratum {

class TPremQuery;
struct TSystemParamValues;

// The common base of the style classes.
class TvkSSStyle {
public:
    virtual ~TvkSSStyle() = default;
};

// ---- borders --------------------------------------------------------------------------

// Edge indexes of a border style.
enum TvkSSEdgeIndex : int {
    kEdgeLeft = 0,
    kEdgeTop = 1,
    kEdgeRight = 2,
    kEdgeBottom = 3,
    kEdgeInsideVertical = 4,
    kEdgeInsideHorizontal = 5,
};
constexpr int kEdgeCount = 6;

// Edge style codes the presets use.
constexpr std::uint8_t kEdgeNone = 0;
constexpr std::uint8_t kEdgeThin = 1;
constexpr std::uint8_t kEdgeThick = 5;
constexpr std::uint8_t kEdgeDouble = 6;

class TvkSSEdgeStyle : public TvkSSStyle {
public:
    explicit TvkSSEdgeStyle(int index) : index_(index) {}
    int Index() const { return index_; }
    std::uint8_t Style = kEdgeNone;  // the edge's style code; 0 none

private:
    int index_;
};

class TvkSSBorderStyle : public TvkSSStyle {
public:
    // The edge at index (0 to 5), created with code 0 when its slot is empty.
    // Raises "List index out of bounds (<index>)" for any other index.
    TvkSSEdgeStyle& Edge(int index);
    // Whether the slot holds an edge; false for an index outside 0 to 5.
    bool HasEdge(int index) const;
    // The code of the edge at index without creating it: 0 for an empty slot
    // or an index outside 0 to 5 (an edge never set draws as none).
    std::uint8_t EdgeCode(int index) const;
    // Frees every edge.
    void Clear();

private:
    std::array<std::unique_ptr<TvkSSEdgeStyle>, kEdgeCount> edges_;
};

// Clears the style, then sets the edges of border preset borderType (1 to 12;
// any other number sets none).
void SetBorderPreset(TvkSSBorderStyle& style, int borderType);

// How a workbook draws an edge code.
enum class TvkSSLineStyle : int { None, Continuous, Dash, Dot, Double, DashDot, DashDotDot, SlantDashDot };
enum class TvkSSLineWeight : int { Hairline, Thin, Medium, Thick };
struct TvkSSEdgeLine {
    TvkSSLineStyle style;
    TvkSSLineWeight weight;
    bool operator==(const TvkSSEdgeLine&) const = default;
};
// 0 and 14 none; 1 to 13 the BIFF8 line styles; any other code a thin continuous line.
TvkSSEdgeLine EdgeLine(int code);

// ---- conditional formats ------------------------------------------------------------------

// Comparator numbers and their texts.
enum TvkSSComparator : int {
    kCompUndefined = 0,
    kCompBetween = 1,
    kCompNotBetween = 2,
    kCompEqual = 3,
    kCompNotEqual = 4,
    kCompGreater = 5,
    kCompLess = 6,
    kCompGreaterOrEqual = 7,
    kCompLessOrEqual = 8,
};
// The text of a comparator; "UNDEFINED" for 0 and any number outside the table.
const char* ComparatorText(int comparator);
// The comparator of a text, compared without regard to case; 0 for any other text.
int ComparatorFromText(std::string_view text);

// Condition types.
constexpr int kConditionCellValue = 1;   // the cell value is compared with the operands
constexpr int kConditionExpression = 2;  // Formula1 is an expression

struct TvkSSFont {
    int Size = 10;
    int Colour = 0;  // black
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
};

class TvkSSConditionalFormat {
public:
    static constexpr int kNoFill = 16777215;

    // query: the owning query whose parameters formulas may name (may be null:
    // then no parameter is substituted).
    explicit TvkSSConditionalFormat(TPremQuery* query) : query_(query) {}

    int Colour = kNoFill;  // interior colour when the condition holds
    int Comparator = kCompUndefined;
    int ConditionType = kConditionCellValue;
    TvkSSFont Font;
    std::string Formula1, Formula2;  // Formula2 is the upper bound of (NOT_)BETWEEN

    TPremQuery* Query() const { return query_; }

    // Formula1 (which = 1) or Formula2 (any other) as it goes into the sheet.
    // A formula without "$V" is returned unchanged. Otherwise each parameter
    // of the query whose placeholder the formula holds (compared in upper
    // case) has every exact-case occurrence of its placeholder replaced by its
    // plain value, and the system parameters are then substituted in their
    // spreadsheet form (dates as YYYY-MM-DD) with values.
    std::string RenderFormula(int which, const TSystemParamValues& values) const;

    // Reads one ConditionalFormat element. Raises "Missing XML node for
    // Conditional Format" without a Font element, and the conversion error
    // "'<text>' is not a valid integer value" when the Colour text is not an
    // integer.
    void ReadXml(const pugi::xml_node& e);
    // Appends its ConditionalFormat element to parent.
    void WriteXml(pugi::xml_node parent) const;

private:
    TPremQuery* query_;
};

class TvkSSConditionalFormats {
public:
    explicit TvkSSConditionalFormats(TPremQuery* query = nullptr) : query_(query) {}
    TvkSSConditionalFormats(const TvkSSConditionalFormats&) = delete;
    TvkSSConditionalFormats& operator=(const TvkSSConditionalFormats&) = delete;

    // A new format with the list's query, owned by the list.
    TvkSSConditionalFormat& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises "List index out of bounds (<index>)".
    TvkSSConditionalFormat& Items(int index) const;
    void Clear() { items_.clear(); }
    TPremQuery* Query() const { return query_; }

    // Clears the list, then reads every ConditionalFormat element below the
    // OutputObject element e, in document order. A failing format raises (see
    // TvkSSConditionalFormat::ReadXml); the formats read before it stay.
    void ReadXml(const pugi::xml_node& e);
    // Appends one ConditionalFormat element per format to the OutputObject element e.
    void WriteXml(pugi::xml_node e) const;

private:
    TPremQuery* query_;
    std::vector<std::unique_ptr<TvkSSConditionalFormat>> items_;
};

}  // namespace stratum
