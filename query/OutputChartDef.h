// The chart definition of a grid's Chart object: where the chart sits on the
// sheet, its titles, legend, data labels and areas, and its series, whose
// ranges either are given as text or come from objects of the same grid. The
// workbook writer draws it; here it is only the model and its query-file XML.
//
// A series refers to objects by pointer while the query is in memory and by
// their 0-based position in the grid's object list in the file. Reading
// resolves a position against the objects read so far, so a series can refer
// only to objects placed before the chart.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace stratum {

class TOutputObject;
class TOutputObjectList;
class TQueryOutputGrid;
class TvkSSChart;
class TvkSSChartSeriesList;

class TvkSSChartSeries {
public:
    TvkSSChartSeries(TvkSSChartSeriesList& list, int index) : list_(list), Index(index) {}
    TvkSSChartSeries(const TvkSSChartSeries&) = delete;
    TvkSSChartSeries& operator=(const TvkSSChartSeries&) = delete;

    TvkSSChartSeriesList& List() const { return list_; }

private:
    TvkSSChartSeriesList& list_;

public:
    std::string CategoryLabelsRange;
    std::string FormulaLocal;  // kept in the file; not used for drawing
    int Index;                 // its 1-based number in the list
    // Objects of the same grid the ranges come from when drawing; not owned.
    TOutputObject* CatNamesObject = nullptr;
    TOutputObject* NameObject = nullptr;
    TOutputObject* ValueObject = nullptr;
    std::string NameRange;
    std::string SeriesName;
    std::string ValueRange;

    // Reads the attributes of a ChartSeries element; positions resolve in
    // objects (may be null: then no object is referred to). Raises "List
    // index out of bounds (<n>)" for a position beyond the objects.
    void ReadXml(const pugi::xml_node& e, const TOutputObjectList* objects);
    // Appends its ChartSeries element; an object's position is written only
    // when it is in objects at a position below limit (the chart's own).
    void WriteXml(pugi::xml_node parent, const TOutputObjectList* objects, int limit) const;
};

class TvkSSChartSeriesList {
public:
    explicit TvkSSChartSeriesList(TvkSSChart& chart) : chart_(chart) {}
    TvkSSChartSeriesList(const TvkSSChartSeriesList&) = delete;
    TvkSSChartSeriesList& operator=(const TvkSSChartSeriesList&) = delete;

    // A new series numbered Count() + 1.
    TvkSSChartSeries& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises "List index out of bounds (<index>)".
    TvkSSChartSeries& Items(int index) const;
    void Clear() { items_.clear(); }
    TvkSSChart& Chart() const { return chart_; }
    // Every series stops referring to object (it is leaving the grid).
    void Forget(const TOutputObject* object);

private:
    TvkSSChart& chart_;
    std::vector<std::unique_ptr<TvkSSChartSeries>> items_;
};

class TvkSSChart {
public:
    // owner: the grid whose objects the series refer to (may be null for a
    // chart outside a grid: its series then refer to no object).
    explicit TvkSSChart(TQueryOutputGrid* owner) : owner_(owner), series_(*this) {}
    TvkSSChart(const TvkSSChart&) = delete;
    TvkSSChart& operator=(const TvkSSChart&) = delete;

    std::string AxisTitle;      // value axis
    std::string CategoryTitle;  // category axis
    bool ChartAreaBorder = false;
    int ChartAreaColour = 0;
    std::string ChartAreaFontName;
    bool ChartAreaShadow = false;
    int ChartType = 0;  // the workbook's chart type number
    bool HasLegend = false;
    int Height = 50;
    int Index = -1;  // 0-based position among the sheet's charts; negative: not drawn
    bool labCategoryName = false, labPercentage = false, labSeriesName = false, labValue = false;
    int Left = 0;
    int LegendPosition = 0;  // the workbook's legend position number
    bool PlotAreaBorder = false;
    int PlotAreaColour = 0;
    std::string Title;
    int Top = 0;
    int Width = 50;

    TQueryOutputGrid* Owner() const { return owner_; }
    // The owner grid's object list; null without an owner.
    TOutputObjectList* Objects() const;
    TvkSSChartSeriesList& Series() { return series_; }
    const TvkSSChartSeriesList& Series() const { return series_; }

    // Reads the ChartObject child of the OutputChart element e; without one
    // the chart keeps what it holds. Raises "Missing XML node for Chart
    // Series <n>" when the series list lacks series n, and the list's index
    // error for a series position beyond the objects read so far.
    void ReadXml(const pugi::xml_node& e);
    // Appends the ChartObject element to the OutputChart element e. A series'
    // object that is not placed before the chart is not written (the file
    // could not be read back with it).
    void WriteXml(pugi::xml_node e) const;

private:
    TQueryOutputGrid* owner_;
    TvkSSChartSeriesList series_;
};

// The object's block as an absolute sheet reference: the grid's OutputName in
// apostrophes (an apostrophe in it doubled) + "!" + "$A$1", or "$A$1:$B$3"
// when the block has more than one cell.
std::string SheetReference(TOutputObject& object);

}  // namespace stratum
