/*
 * Translates an output object's formatting into the workbook engine's terms: font, alignment, fill
 * and border edges for a block's range, conditional formats, and charts. Border codes go through
 * EdgeLine into a style and a weight, which BorderLineOf maps to a spreadsheet line kind.
 * PlanCharts reads each chart object's definition and rewrites its series references from where
 * the run placed the referenced objects; DrawCharts places the planned charts on a worksheet.
 * Failures in conditional formats and charts are logged as warnings and do not stop the worksheet.
 */
#include "outputs/SpreadsheetFormat.h"

#include <string>

#include "functions/StratumError.h"
#include "functions/VantorLog.h"
#include "query/OutputChartDef.h"
#include "query/OutputObject.h"
#include "query/OutputStyle.h"
#include "query/QueryOutputGrid.h"
#include "session/SystemParams.h"

namespace stratum {

TXlBorderLine BorderLineOf(int code) {
    const TvkSSEdgeLine line = EdgeLine(code);
    // Medium and thick weights choose the medium variant of the dashed styles, which come in only
    // two widths; a thick dash-dot, for example, becomes MediumDashDot.
    const bool medium = line.weight == TvkSSLineWeight::Medium || line.weight == TvkSSLineWeight::Thick;
    switch (line.style) {
        case TvkSSLineStyle::None: return TXlBorderLine::None;
        case TvkSSLineStyle::Continuous:
            switch (line.weight) {
                case TvkSSLineWeight::Hairline: return TXlBorderLine::Hair;
                case TvkSSLineWeight::Thin: return TXlBorderLine::Thin;
                case TvkSSLineWeight::Medium: return TXlBorderLine::Medium;
                case TvkSSLineWeight::Thick: return TXlBorderLine::Thick;
            }
            break;
        case TvkSSLineStyle::Dash: return medium ? TXlBorderLine::MediumDashed : TXlBorderLine::Dashed;
        case TvkSSLineStyle::Dot: return TXlBorderLine::Dotted;
        case TvkSSLineStyle::Double: return TXlBorderLine::Double;
        case TvkSSLineStyle::DashDot: return medium ? TXlBorderLine::MediumDashDot : TXlBorderLine::DashDot;
        case TvkSSLineStyle::DashDotDot: return medium ? TXlBorderLine::MediumDashDotDot : TXlBorderLine::DashDotDot;
        case TvkSSLineStyle::SlantDashDot: return TXlBorderLine::SlantDashDot;
    }
    // A continuous line whose weight is none of the four listed, or a style outside the list,
    // falls through to a thin line.
    return TXlBorderLine::Thin;
}

TXlRangeFormat SpreadsheetRangeFormat(const TOutputObject& o, int height, int width) {
    TXlRangeFormat f;
    f.fontName = o.Font.Name;
    f.fontSize = o.Font.Size;
    f.bold = o.Font.Bold;
    f.italic = o.Font.Italic;
    f.underline = o.Font.Underline;
    f.wrapText = o.WordWrap;
    f.vertical = o.WordWrap ? TXlVAlign::Centre : TXlVAlign::Bottom;
    f.horizontal = o.Alignment == 1 ? TXlHAlign::Right : o.Alignment == 2 ? TXlHAlign::Centre : TXlHAlign::Left;
    // With kNoFill, fillColour keeps its default in TXlRangeFormat.
    if (o.Colour != TOutputObject::kNoFill) f.fillColour = o.Colour;
    for (int e = 0; e < 6; ++e) {
        // Inside edges lie only between rows or between columns. A one-row range therefore gets no
        // inside-horizontal border, and a one-column range no inside-vertical one. Those edges
        // keep TXlRangeFormat's default.
        if (e == static_cast<int>(TXlEdge::InsideHorizontal) && height <= 1) continue;
        if (e == static_cast<int>(TXlEdge::InsideVertical) && width <= 1) continue;
        f.edges[e] = BorderLineOf(o.BorderEdgeCode(e));
    }
    return f;
}

bool HasConditionalFormats(const TOutputObject& o) { return o.ConditionalFormats.Count() > 0; }

namespace {

// A formula as the workbook holds it: without the "=" the spreadsheet's own
// dialogs put before it.
std::string FormulaText(std::string text) {
    // For example, "=A1>5" becomes "A1>5"; an empty text stays empty.
    if (!text.empty() && text[0] == '=') text.erase(0, 1);
    return text;
}

TXlConditionalFormat EngineFormat(const TvkSSConditionalFormat& c, const TSystemParamValues& values) {
    TXlConditionalFormat f;
    if (c.ConditionType == kConditionCellValue) {
        f.type = TXlConditionType::CellValue;
        // Only comparators from kCompBetween to kCompLessOrEqual are accepted. The integer is cast
        // straight to TXlComparator, so both enums must number the comparators alike.
        if (c.Comparator < kCompBetween || c.Comparator > kCompLessOrEqual)
            throw EStratumError("The conditional format has no comparator");
        f.comparator = static_cast<TXlComparator>(c.Comparator);
    } else if (c.ConditionType == kConditionExpression) {
        f.type = TXlConditionType::Expression;
    } else {
        // Any condition type other than cell value or expression raises here, and
        // ApplyConditionalFormats logs it.
        throw EStratumError("Conditional format type " + std::to_string(c.ConditionType) + " is not supported");
    }
    // Both formulas are rendered with the system parameter values substituted, then lose any
    // leading "=".
    f.formula1 = FormulaText(c.RenderFormula(1, values));
    f.formula2 = FormulaText(c.RenderFormula(2, values));
    f.fillColour = c.Colour;
    f.fontColour = c.Font.Colour;
    f.bold = c.Font.Bold;
    f.italic = c.Font.Italic;
    f.underline = c.Font.Underline;
    f.strikeout = c.Font.StrikeOut;
    return f;
}

}  // namespace

void ApplyConditionalFormats(TWorksheet& sheet, const TXlRange& range, const TOutputObject& object,
                             const TSystemParamValues& values, TVantorLog* log) {
    const TvkSSConditionalFormats& formats = object.ConditionalFormats;
    try {
        for (int k = 0; k < formats.Count(); ++k) {
            // Format k goes to slot k, or to the current count when the range holds fewer formats.
            // The count is read afresh on each pass, since the set before it may have changed it.
            const int count = sheet.ConditionalFormatCount(range);
            sheet.SetConditionalFormat(range, k < count ? k : count, EngineFormat(formats.Items(k), values));
        }
    } catch (const std::exception& e) {
        if (log) log->Log("Conditional format not set", 1, object.ObjectName + ": " + e.what(), lsWarning);
    }
}

std::vector<TPlannedChart> PlanCharts(TQueryOutputGrid& grid) {
    std::vector<TPlannedChart> planned;
    TOutputObjectList& objects = grid.Objects();
    for (int i = 0; i < objects.Count(); ++i) {
        auto* chartObject = dynamic_cast<TOutputChart*>(&objects.Items(i));
        // A chart object without a definition, or with a negative Index, is neither planned nor
        // drawn.
        if (!chartObject || !chartObject->Definition) continue;
        TvkSSChart& def = *chartObject->Definition;
        if (def.Index < 0) continue;
        TPlannedChart p;
        p.index = def.Index;
        TXlChart& c = p.chart;
        c.chartType = def.ChartType;
        c.left = def.Left;
        c.top = def.Top;
        c.width = def.Width;
        c.height = def.Height;
        c.title = def.Title;
        c.categoryAxisTitle = def.CategoryTitle;
        c.valueAxisTitle = def.AxisTitle;
        c.labelSeriesName = def.labSeriesName;
        c.labelCategoryName = def.labCategoryName;
        c.labelValue = def.labValue;
        c.labelPercentage = def.labPercentage;
        c.hasLegend = def.HasLegend;
        c.legendPosition = def.LegendPosition;
        c.chartAreaFontName = def.ChartAreaFontName;
        c.chartAreaColour = def.ChartAreaColour;
        c.chartAreaBorder = def.ChartAreaBorder;
        c.chartAreaShadow = def.ChartAreaShadow;
        c.plotAreaBorder = def.PlotAreaBorder;
        c.plotAreaColour = def.PlotAreaColour;
        for (int s = 0; s < def.Series().Count(); ++s) {
            TvkSSChartSeries& series = def.Series().Items(s);
            // The objects' blocks as this run placed them.
            if (series.ValueObject) series.ValueRange = SheetReference(*series.ValueObject);
            if (series.NameObject) series.NameRange = SheetReference(*series.NameObject);
            if (series.CatNamesObject) series.CategoryLabelsRange = SheetReference(*series.CatNamesObject);
            // The series ranges are written back into the definition itself. A series without a
            // linked object keeps the range text it already had, and every reference loses its
            // leading "=".
            TXlChartSeries xs;
            xs.name = series.SeriesName;
            xs.nameRef = FormulaText(series.NameRange);
            xs.valuesRef = FormulaText(series.ValueRange);
            xs.categoriesRef = FormulaText(series.CategoryLabelsRange);
            c.series.push_back(std::move(xs));
        }
        planned.push_back(std::move(p));
    }
    return planned;
}

void DrawCharts(TWorksheet& sheet, const std::vector<TPlannedChart>& charts, TVantorLog* log) {
    for (const TPlannedChart& planned : charts) {
        // A copy, so an unsupported type can be replaced without changing the plan.
        TXlChart chart = planned.chart;
        if (!XlChartTypeSupported(chart.chartType)) {
            if (log)
                log->Log("Chart type not supported", 1,
                         "Chart type " + std::to_string(chart.chartType) + " is drawn as a clustered column chart",
                         lsWarning);
            chart.chartType = 51;
        }
        // A chart that cannot be drawn is left out; the worksheet is still written.
        try {
            const int count = sheet.ChartCount();
            // The same slot rule as for conditional formats: the planned index when that many
            // charts exist, else the next position. For example, index 3 on a sheet with one chart
            // goes to position 1.
            sheet.SetChart(planned.index < count ? planned.index : count, chart);
        } catch (const std::exception& e) {
            if (log) log->Log("Chart not drawn", 1, chart.title + ": " + e.what(), lsWarning);
        }
    }
}

}  // namespace stratum
