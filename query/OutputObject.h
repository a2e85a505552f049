// The objects placed on an output grid: data set blocks, texts, cell functions,
// charts and auto filters, with their geometry on the sheet, the cell lookups
// the cell functions use, and their elements in the query file.
//
// TOutputObjectList owns its objects in file order (which decides the object a
// cell belongs to when blocks overlap: the first wins); each object owns its
// fields, its font and the definitions of its chart and conditional formats.
// An object reaches its query, statements, parameters and the data sets of the
// run through its owner grid.
//
// Each object also owns its border style (set from a border preset), its
// conditional formats and, for a chart, the chart definition
// (query/OutputStyle.h, query/OutputChartDef.h); the workbook writer applies
// them, the query file keeps them.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/OutputChartDef.h"
#include "query/OutputField.h"
#include "query/OutputStyle.h"

namespace stratum {

class TQueryOutputGrid;
class TStatement;
class TVkQuery;

// DataType texts, compared exactly; any other text is Empty.
enum class TOutputObjectKind : int { Empty = 0, DataSet = 1, Text = 2, Function = 3, Variable = 4, Chart = 5, AutoFilter = 6 };
// Direction texts, compared exactly; any other text is Down.
enum class TOutputDirection : int { Down = 0, Up = 1, Left = 2, Right = 3 };
// FuncType texts, compared without regard to case; any other text is SUM.
enum class TCellFuncType : int { SUM = 0, MIN = 1, MAX = 2, MEAN = 3, PERCENT = 4 };

TOutputObjectKind OutputObjectKindFromText(std::string_view text);
const char* OutputObjectKindText(TOutputObjectKind kind);
TOutputDirection OutputDirectionFromText(std::string_view text);
const char* OutputDirectionText(TOutputDirection direction);
TCellFuncType CellFuncTypeFromText(std::string_view text);
const char* CellFuncTypeText(TCellFuncType type);

struct TOutputFont {
    std::string Name = "Arial";
    int Size = 10;
    int Colour = 0;
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
};

// An element kept as read, with everything below it.
class TKeptXml {
public:
    explicit TKeptXml(const pugi::xml_node& source) { doc_.append_copy(source); }
    pugi::xml_node Node() const { return doc_.first_child(); }
    void AppendTo(pugi::xml_node parent) const { parent.append_copy(Node()); }

private:
    pugi::xml_document doc_;
};

class TOutputObject {
public:
    static constexpr int kNoFill = 16777215;

    TOutputObject(TQueryOutputGrid& owner, TOutputObjectKind kind);
    virtual ~TOutputObject();
    TOutputObject(const TOutputObject&) = delete;
    TOutputObject& operator=(const TOutputObject&) = delete;

    TQueryOutputGrid& Owner() const { return owner_; }
    TOutputObjectKind Kind() const { return kind_; }

    int Alignment = 0;  // 0 left, 1 right, 2 centre
    bool Autowidth = false;
    int BorderType = 0;  // the border preset last applied; 0 none (set it through ApplyBorderType)
    int Col = 0;         // anchor column, 1 = the first
    int Colour = kNoFill;
    TOutputDirection Direction = TOutputDirection::Down;
    TOutputFieldList Fields;
    TOutputFont Font;
    std::string ObjectName;
    int Row = 0;  // anchor row, 1 = the first
    TStatement* Statement = nullptr;  // data set objects only; not owned
    std::string Text;
    bool WordWrap = false;
    TvkSSConditionalFormats ConditionalFormats;

    // ---- borders ---------------------------------------------------------------------
    // The border style, created (without edges) on first use.
    TvkSSBorderStyle& BorderStyle();
    // The border style when one was created; null otherwise.
    const TvkSSBorderStyle* BorderStyleIfAny() const { return borderStyle_.get(); }
    // The code of an edge (0 to 5) without creating the style or the edge; 0 when unset.
    int BorderEdgeCode(int edge) const { return borderStyle_ ? borderStyle_->EdgeCode(edge) : 0; }
    // Stores n as BorderType and sets the border style to preset n (any
    // number outside 1 to 12 leaves no edge).
    void ApplyBorderType(int n);

    // ---- geometry ------------------------------------------------------------------
    // The record count of the statement's data set in this run (0 without a
    // statement or a data set); refreshed on every call.
    int RecordCount();
    int FirstRow();
    int LastRow();
    int FirstCol();
    int LastCol();
    int Height();
    int Width();
    bool ContainsCell(int row, int col);

    // The text of the cell at (col, row) of this object's block, as the data
    // set gives it; empty when the cell has none.
    std::string CellText(int col, int row);
    // The object's text with the query's parameters and the system
    // parameters substituted (cell functions: their computed value).
    virtual std::string GetText();
    // Copies font and alignment; a Text object takes the other's GetText.
    virtual void Assign(TOutputObject& other);

    // The query of the statement in this run (nullptr when there is none).
    TVkQuery* StatementQuery() const;

    // ---- the query file -------------------------------------------------------------
    // Reads the attributes after DataType (which chose the class). False when
    // the object is to be dropped (a data set without its statement, an auto
    // filter without both names).
    virtual bool ReadXml(const pugi::xml_node& e);
    void WriteXml(pugi::xml_node parent, int sequence) const;

protected:
    // The kind's own child element.
    virtual void WriteKindXml(pugi::xml_node e) const;

private:
    TQueryOutputGrid& owner_;
    TOutputObjectKind kind_;
    int recordCount_ = 0;
    std::unique_ptr<TvkSSBorderStyle> borderStyle_;
};

class TOutputCellFunc : public TOutputObject {
public:
    explicit TOutputCellFunc(TQueryOutputGrid& owner);

    std::string FormatString;
    int InputCellX = 0, InputCellY = 0;
    int RangeLeft = 0, RangeTop = 0, RangeRight = 0, RangeBottom = 0;
    TCellFuncType FuncType = TCellFuncType::SUM;

    // The value over the range, formatted with FormatString. Raises "A cell
    // output function cannot refer to itself" when the range holds its own
    // cell, and names both objects when two functions' ranges hold each other.
    std::string GetText() override;
    void Assign(TOutputObject& other) override;
    bool ReadXml(const pugi::xml_node& e) override;

protected:
    void WriteKindXml(pugi::xml_node e) const override;

private:
    double Value();
};

class TOutputAutoFilter : public TOutputObject {
public:
    explicit TOutputAutoFilter(TQueryOutputGrid& owner);
    std::string LeftObjectName, RightObjectName;
    TOutputObject* LeftObject = nullptr;  // resolved after the grid's objects are read
    TOutputObject* RightObject = nullptr;
    bool ReadXml(const pugi::xml_node& e) override;

protected:
    void WriteKindXml(pugi::xml_node e) const override;
};

class TOutputChart : public TOutputObject {
public:
    explicit TOutputChart(TQueryOutputGrid& owner);
    // The chart definition; never null.
    std::unique_ptr<TvkSSChart> Definition;
    bool ReadXml(const pugi::xml_node& e) override;

protected:
    void WriteKindXml(pugi::xml_node e) const override;
};

class TOutputObjectList {
public:
    explicit TOutputObjectList(TQueryOutputGrid& owner) : owner_(owner) {}
    TOutputObjectList(const TOutputObjectList&) = delete;
    TOutputObjectList& operator=(const TOutputObjectList&) = delete;

    // A new object of the kind's class, appended; signals a change of the query.
    TOutputObject& Add(TOutputObjectKind kind);
    int Count() const { return static_cast<int>(items_.size()); }
    TOutputObject& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    TOutputObject* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
    int IndexOf(const TOutputObject* object) const;
    void Remove(TOutputObject* object);
    void Clear() { items_.clear(); }
    // The first object of that name, ignoring case.
    TOutputObject* FindObject(std::string_view name) const;

    // The text of the first object whose block holds the cell; empty when none.
    std::string CellText(int col, int row);
    // That text as a number when it is numeric and reads as one, else 0.
    double CellValue(int col, int row);
    // Over the objects with Autowidth whose block holds column col: the
    // smallest FirstRow and the largest LastRow; -1 when there is none.
    int FirstAutowidthRow(int col);
    int LastAutowidthRow(int col);

private:
    friend class TOutputCellFunc;
    TQueryOutputGrid& owner_;
    std::vector<std::unique_ptr<TOutputObject>> items_;
    // The cell functions being evaluated, outermost first: one met again is a cycle.
    std::vector<const TOutputCellFunc*> evaluating_;
};

}  // namespace stratum
