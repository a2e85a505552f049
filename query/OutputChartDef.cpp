/*
 * Reads and writes a grid chart's definition and its series as query-file XML. In memory a series
 * points at objects of the same grid; in the file it gives their 0-based positions. ObjectAt turns
 * a position back into a pointer against the objects read so far, and WritePosition turns a
 * pointer into a position. TvkSSChart::WriteXml writes a position only if it is below the chart's
 * own place in the list, so the file can be read back. SheetReference turns an object's cell block
 * into an absolute workbook reference.
 */
#include "query/OutputChartDef.h"

#include <optional>

#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/OutputObject.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

[[noreturn]] void IndexError(int index) {
    throw EStratumError("List index out of bounds (" + std::to_string(index) + ")");
}

// The object at the position an attribute gives. An absent or negative
// position refers to none; so does a text that is no integer, which the
// writer never produces.
TOutputObject* ObjectAt(const pugi::xml_node& e, const char* name, const TOutputObjectList* objects) {
    std::string text;
    if (!AttrText(e, name, text)) return nullptr;
    const std::optional<int> position = TryStrToInt(text);
    if (!position || *position < 0) return nullptr;
    // A non-negative position raises the index error when it is past the list, and also when no
    // list is given at all.
    if (!objects || *position >= objects->Count()) IndexError(*position);
    return &objects->Items(*position);
}

void WritePosition(pugi::xml_node e, const char* name, const TOutputObject* object, const TOutputObjectList* objects,
                   int limit) {
    if (!object || !objects) return;
    const int position = objects->IndexOf(object);
    // A pointer that is not in the list (IndexOf gives -1), or that sits at or after limit, writes
    // no attribute, so reading it back gives a null pointer.
    if (position >= 0 && position < limit) SetAttr(e, name, position);
}

}  // namespace

// ---- TvkSSChartSeries -----------------------------------------------------------------------

void TvkSSChartSeries::ReadXml(const pugi::xml_node& e, const TOutputObjectList* objects) {
    SeriesName = AttrText(e, "SeriesName");
    CategoryLabelsRange = AttrText(e, "CategoryLabelsRange");
    FormulaLocal = AttrText(e, "FormulaLocal");
    NameRange = AttrText(e, "NameRange");
    ValueRange = AttrText(e, "ValueRange");
    ValueObject = ObjectAt(e, "ValueDataset", objects);
    NameObject = ObjectAt(e, "NameDataset", objects);
    CatNamesObject = ObjectAt(e, "CatNamesDataset", objects);
}

void TvkSSChartSeries::WriteXml(pugi::xml_node parent, const TOutputObjectList* objects, int limit) const {
    pugi::xml_node e = parent.append_child("ChartSeries");
    SetAttr(e, "SeriesName", SeriesName);
    SetAttr(e, "Index", Index);
    SetAttr(e, "CategoryLabelsRange", CategoryLabelsRange);
    SetAttr(e, "FormulaLocal", FormulaLocal);
    SetAttr(e, "NameRange", NameRange);
    SetAttr(e, "ValueRange", ValueRange);
    WritePosition(e, "ValueDataset", ValueObject, objects, limit);
    WritePosition(e, "NameDataset", NameObject, objects, limit);
    WritePosition(e, "CatNamesDataset", CatNamesObject, objects, limit);
}

// ---- TvkSSChartSeriesList -------------------------------------------------------------------

TvkSSChartSeries& TvkSSChartSeriesList::Add() {
    // The new series is numbered Count() + 1 so that it matches the 1-based Index attributes that
    // ReadXml looks up.
    items_.push_back(std::make_unique<TvkSSChartSeries>(*this, Count() + 1));
    return *items_.back();
}

TvkSSChartSeries& TvkSSChartSeriesList::Items(int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
    return *items_[static_cast<size_t>(index)];
}

void TvkSSChartSeriesList::Forget(const TOutputObject* object) {
    for (const auto& s : items_) {
        if (s->CatNamesObject == object) s->CatNamesObject = nullptr;
        if (s->NameObject == object) s->NameObject = nullptr;
        if (s->ValueObject == object) s->ValueObject = nullptr;
    }
}

// ---- TvkSSChart ------------------------------------------------------------------------------

TOutputObjectList* TvkSSChart::Objects() const { return owner_ ? &owner_->Objects() : nullptr; }

void TvkSSChart::ReadXml(const pugi::xml_node& e) {
    const pugi::xml_node c = e.child("ChartObject");
    // Without a ChartObject element the chart keeps every value, including its series; the series
    // are cleared only after the element is found.
    if (!c) return;
    Index = ReadAttrInt("Index", c);
    CategoryTitle = AttrText(c, "CategoryTitle");
    AxisTitle = AttrText(c, "AxisTitle");
    Left = ReadAttrInt("Left", c);
    Top = ReadAttrInt("Top", c);
    Width = ReadAttrInt("Width", c);
    Height = ReadAttrInt("Height", c);
    ChartType = ReadAttrInt("ChartType", c);
    labSeriesName = ReadAttrYesNo("labSeriesName", c);
    labCategoryName = ReadAttrYesNo("labCategoryName", c);
    labValue = ReadAttrYesNo("labValue", c);
    labPercentage = ReadAttrYesNo("labPercentage", c);
    HasLegend = ReadAttrYesNo("HasLegend", c);
    LegendPosition = ReadAttrInt("LegendPosition", c);
    ChartAreaFontName = AttrText(c, "ChartAreaFontName");
    ChartAreaBorder = ReadAttrYesNo("ChartAreaBorder", c);
    ChartAreaShadow = ReadAttrYesNo("ChartAreaShadow", c);
    ChartAreaColour = ReadAttrInt("ChartAreaColour", c);
    PlotAreaBorder = ReadAttrYesNo("PlotAreaBorder", c);
    PlotAreaColour = ReadAttrInt("PlotAreaColour", c);
    Title = ReadChildText("Title", c);

    series_.Clear();
    const pugi::xml_node list = c.child("ChartSeriesList");
    // With no ChartSeriesList element the chart has no series.
    if (!list) return;
    const int count = ReadAttrInt("Count", list);
    const TOutputObjectList* objects = Objects();
    // Series are found by their Index attribute, not by order in the file. Count 3 needs elements
    // with Index "1", "2" and "3" in any order. A Count of 0 or less reads no series.
    for (int n = 1; n <= count; ++n) {
        const pugi::xml_node s = FindChildByAttr(list, "ChartSeries", "Index", std::to_string(n));
        if (!s) throw EStratumError("Missing XML node for Chart Series " + std::to_string(n));
        // The objects are resolved at this moment, so only objects that were already read before
        // this chart can be referred to.
        series_.Add().ReadXml(s, objects);
    }
}

void TvkSSChart::WriteXml(pugi::xml_node e) const {
    pugi::xml_node c = e.append_child("ChartObject");
    SetAttr(c, "Index", Index);
    SetAttr(c, "CategoryTitle", CategoryTitle);
    SetAttr(c, "AxisTitle", AxisTitle);
    SetAttr(c, "Left", Left);
    SetAttr(c, "Top", Top);
    SetAttr(c, "Width", Width);
    SetAttr(c, "Height", Height);
    SetAttr(c, "ChartType", ChartType);
    SetAttr(c, "labSeriesName", YesNoText(labSeriesName));
    SetAttr(c, "labCategoryName", YesNoText(labCategoryName));
    SetAttr(c, "labValue", YesNoText(labValue));
    SetAttr(c, "labPercentage", YesNoText(labPercentage));
    SetAttr(c, "HasLegend", YesNoText(HasLegend));
    SetAttr(c, "LegendPosition", LegendPosition);
    SetAttr(c, "ChartAreaFontName", ChartAreaFontName);
    SetAttr(c, "ChartAreaBorder", YesNoText(ChartAreaBorder));
    SetAttr(c, "ChartAreaShadow", YesNoText(ChartAreaShadow));
    SetAttr(c, "ChartAreaColour", ChartAreaColour);
    SetAttr(c, "PlotAreaBorder", YesNoText(PlotAreaBorder));
    SetAttr(c, "PlotAreaColour", PlotAreaColour);
    AddTextElement(c, "Title", Title);
    pugi::xml_node list = c.append_child("ChartSeriesList");
    SetAttr(list, "Count", series_.Count());
    // Reading resolves a position against the objects read before the chart,
    // and one beyond them fails the whole query file: a reference to the
    // chart itself or to an object after it is left out rather than written
    // into a file that could not be opened again.
    const TOutputObjectList* objects = Objects();
    // If the chart is not found in its grid's list, the limit stays at the full count and every
    // position in the list is written.
    int limit = objects ? objects->Count() : 0;
    if (objects)
        for (int i = 0; i < objects->Count(); ++i) {
            const auto* chart = dynamic_cast<const TOutputChart*>(&objects->Items(i));
            // The chart's place is the TOutputChart whose Definition is this very object. For a
            // chart at position 2, references to objects 0 and 1 are written and a reference to
            // object 3 is left out.
            if (chart && chart->Definition.get() == this) {
                limit = i;
                break;
            }
        }
    for (int i = 0; i < series_.Count(); ++i) series_.Items(i).WriteXml(list, objects, limit);
}

// ---- sheet references ------------------------------------------------------------------------

std::string SheetReference(TOutputObject& object) {
    const int firstRow = object.FirstRow(), firstCol = object.FirstCol();
    const int lastRow = object.LastRow(), lastCol = object.LastCol();
    // An apostrophe inside a quoted sheet name is written twice, or it would
    // end the name there and the rest would read as a broken reference.
    std::string ref = "'" + ReplaceAll(object.Owner().OutputName, "'", "''") + "'!";
    // The reference is absolute: $column$row. Example: a block from row 3 to row 7 in one column
    // gives "$<col>$3:$<col>$7". A single cell gives only the first part.
    ref += "$" + ColumnLetters(firstCol) + "$" + std::to_string(firstRow);
    if (firstRow != lastRow || firstCol != lastCol)
        ref += ":$" + ColumnLetters(lastCol) + "$" + std::to_string(lastRow);
    return ref;
}

}  // namespace stratum
