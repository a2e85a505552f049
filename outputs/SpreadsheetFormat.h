// How an output object's formatting, conditional formats and charts go into
// the workbook engine's terms: the object's font, alignment, fill and border
// edges as one range format, its conditional formats with their formulas
// rendered, and its chart definition with the sheet references of the objects
// its series name.
#pragma once

#include <vector>

#include "outputs/workbook/Workbook.h"

namespace stratum {

class TOutputObject;
class TQueryOutputGrid;
class TVantorLog;
struct TSystemParamValues;

// The format of an object's block of height rows and width columns: font name
// and size, bold, italic, underline (not the colour or strike-out), wrap with
// centred text, else bottom; the alignment; the fill unless it is white; and
// the six edges from the border style, every edge without a style removed --
// except the inside horizontal edge of a one-row block and the inside
// vertical edge of a one-column block, which are left alone.
TXlRangeFormat SpreadsheetRangeFormat(const TOutputObject& object, int height, int width);
// The engine's line for a border edge code.
TXlBorderLine BorderLineOf(int code);

bool HasConditionalFormats(const TOutputObject& object);
// The object's conditional formats on range, in order: the k-th replaces the
// range's k-th condition when there is one and is added otherwise. The first
// that cannot be set stops the rest (logged).
void ApplyConditionalFormats(TWorksheet& sheet, const TXlRange& range, const TOutputObject& object,
                             const TSystemParamValues& values, TVantorLog* log);

// A chart of the grid as it will be drawn: its place among the worksheet's
// charts and the engine's definition.
struct TPlannedChart {
    int index = 0;
    TXlChart chart;
};
// The grid's charts that are drawn (Index 0 or more), in list order, with the
// series ranges taken from the objects they refer to.
std::vector<TPlannedChart> PlanCharts(TQueryOutputGrid& grid);
// Draws them; a chart that cannot be drawn is logged and left out, and a
// chart type the engine does not draw is drawn as a clustered column (logged).
void DrawCharts(TWorksheet& sheet, const std::vector<TPlannedChart>& charts, TVantorLog* log);

}  // namespace stratum
