// The XML of charts and of their anchors in a worksheet's drawing. It owns no
// state: a chart definition goes in, the chart part's text comes out.
#pragma once

#include <string>

#include "outputs/workbook/Workbook.h"

namespace stratum::xlsx {

// A point of the sheet as a cell and an offset into it (0-based, EMU).
struct TCellPoint {
    int col = 0, row = 0;
    long long colOff = 0, rowOff = 0;
};

// The chart part (c:chartSpace) of a chart; raises "Chart type <n> is not
// supported" for a type the engine does not draw.
std::string ChartPartXml(const TXlChart& chart);
// The inside of a drawing's twoCellAnchor: from, to, the graphic frame that
// shows the chart of relationship relId, clientData.
std::string ChartAnchorXml(const TCellPoint& from, const TCellPoint& to, int shapeId, const std::string& relId);
// An empty drawing part.
std::string EmptyDrawingXml();

inline constexpr long long kEmuPerPoint = 12700;

}  // namespace stratum::xlsx
