/*
 * Builds the XML of a workbook chart part, and of the drawing anchor that places a chart on a
 * sheet. ChartPartXml looks the chart type up in a table of supported kinds and throws
 * EWorkbookError for any type not listed. It then writes the title, one plot element for the
 * kind's family with its series, data labels and axes, and finally the legend and the chart-area
 * shape. Pie and doughnut charts get a colour for each slice and no axes; every other family gets
 * two axes that point at each other through a fixed pair of ids. XlChartTypeSupported lets a
 * caller check a type before ChartPartXml would throw.
 */
#include "outputs/workbook/ChartXml.h"

#include "outputs/workbook/XmlText.h"

namespace stratum {

namespace {

// The family decides the plot element's name and which series, label and axis elements are
// written.
enum class TFamily { Bar, Line, Pie, Doughnut, Area, Scatter };

// One row of kKinds; type is the key FindKind matches, and the other fields are read only for the
// families named beside them.
struct TChartKind {
    int type;
    TFamily family;
    const char* barDir;    // bar family: "col" or "bar"
    const char* grouping;  // bar: clustered/stacked/percentStacked; line, area: standard/stacked/percentStacked
    bool markers;          // line and scatter
    bool lines;            // scatter
};

// The chart types drawn, by the spreadsheet application's numbers. Anything
// else (3-D, surface, radar, stock, bubble, cone and pyramid types ...) is
// refused rather than drawn as something it is not.
constexpr TChartKind kKinds[] = {
    {51, TFamily::Bar, "col", "clustered", false, false},      // clustered column
    {52, TFamily::Bar, "col", "stacked", false, false},        // stacked column
    {53, TFamily::Bar, "col", "percentStacked", false, false}, // 100% stacked column
    {57, TFamily::Bar, "bar", "clustered", false, false},      // clustered bar
    {58, TFamily::Bar, "bar", "stacked", false, false},        // stacked bar
    {59, TFamily::Bar, "bar", "percentStacked", false, false}, // 100% stacked bar
    {4, TFamily::Line, nullptr, "standard", false, false},     // line
    {63, TFamily::Line, nullptr, "stacked", false, false},     // stacked line
    {64, TFamily::Line, nullptr, "percentStacked", false, false},
    {65, TFamily::Line, nullptr, "standard", true, false},     // line with markers
    {66, TFamily::Line, nullptr, "stacked", true, false},
    {67, TFamily::Line, nullptr, "percentStacked", true, false},
    {5, TFamily::Pie, nullptr, nullptr, false, false},         // pie
    {-4120, TFamily::Doughnut, nullptr, nullptr, false, false},// doughnut
    {1, TFamily::Area, nullptr, "standard", false, false},     // area
    {-4098, TFamily::Area, nullptr, "standard", false, false}, // area (drawn flat)
    {76, TFamily::Area, nullptr, "stacked", false, false},
    {77, TFamily::Area, nullptr, "percentStacked", false, false},
    {-4169, TFamily::Scatter, nullptr, nullptr, true, false},  // xy scatter, markers only
    {74, TFamily::Scatter, nullptr, nullptr, true, true},      // scatter with lines and markers
    {75, TFamily::Scatter, nullptr, nullptr, false, true},     // scatter with lines only
};

// Linear search with the first match winning; nullptr for a type not in kKinds, which ChartPartXml
// turns into an error and XlChartTypeSupported into false.
const TChartKind* FindKind(int type) {
    for (const auto& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// Writes an empty element carrying only a val attribute, e.g. Val(o, "idx", "2") gives <c:idx
// val="2"/>; the value is escaped with the flag true, the same form the font typeface attribute
// gets further down.
void Val(std::string& o, const char* element, const std::string& v) {
    o += "<c:";
    o += element;
    o += " val=\"";
    xlsx::AppendEscaped(o, v, true);
    o += "\"/>";
}

void RichText(std::string& o, const std::string& text) {
    o += "<c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>";
    xlsx::AppendEscaped(o, text);
    o += "</a:t></a:r></a:p></c:rich></c:tx>";
}

// An overlay of 0 keeps the title from being drawn over the plot area.
void Title(std::string& o, const std::string& text) {
    o += "<c:title>";
    RichText(o, text);
    o += "<c:overlay val=\"0\"/></c:title>";
}

// Wraps a formula reference in two elements, e.g. Ref(o, "val", "numRef", "'S'!$B$2:$B$5") gives
// <c:val><c:numRef><c:f>'S'!$B$2:$B$5</c:f></c:numRef></c:val>.
void Ref(std::string& o, const char* wrapper, const char* refKind, const std::string& ref) {
    o += "<c:";
    o += wrapper;
    o += "><c:";
    o += refKind;
    o += "><c:f>";
    xlsx::AppendEscaped(o, ref);
    o += "</c:f></c:";
    o += refKind;
    o += "></c:";
    o += wrapper;
    o += ">";
}

void ShapeProps(std::string& o, const std::optional<int>& fill, bool border, bool shadow) {
    o += "<c:spPr>";
    if (fill) o += "<a:solidFill><a:srgbClr val=\"" + xlsx::RgbColour(*fill) + "\"/></a:solidFill>";
    if (border)
        o += "<a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:ln>";
    else
        o += "<a:ln><a:noFill/></a:ln>";
    if (shadow)
        o += "<a:effectLst><a:outerShdw blurRad=\"50800\" dist=\"38100\" dir=\"2700000\" algn=\"tl\" rotWithShape=\"0\">"
             "<a:prstClr val=\"black\"><a:alpha val=\"40000\"/></a:prstClr></a:outerShdw></a:effectLst>";
    o += "</c:spPr>";
}

// Maps a legend position code to the chart schema's position letters; every code not matched here,
// including those named beside the default, puts the legend on the right.
const char* LegendPos(int position) {
    switch (position) {
    case -4107: return "b";
    case 2: return "tr";
    case -4131: return "l";
    case -4160: return "t";
    default: return "r";  // -4152 right, -4161 custom, 0 the engine's choice
    }
}

// Series colours given outright: a workbook this engine makes has no theme
// part, and a reader that takes a series' colour from the theme then draws
// the series in none (bars and slices vanish).
const char* const kPalette[] = {"4472C4", "ED7D31", "A5A5A5", "FFC000", "5B9BD5", "70AD47",
                                "264478", "9E480E", "636363", "997300"};
// Cycles through the ten colours, so index 10 gets the first entry again and index 12 the third.
const char* PaletteColour(size_t i) { return kPalette[i % (sizeof kPalette / sizeof kPalette[0])]; }

void SolidFill(std::string& o, const char* rgb) {
    o += "<a:solidFill><a:srgbClr val=\"";
    o += rgb;
    o += "\"/></a:solidFill>";
}

// The width is in EMUs, passed as text.
void LineOf(std::string& o, const char* width, const char* rgb) {
    o += "<a:ln w=\"";
    o += width;
    o += "\">";
    SolidFill(o, rgb);
    o += "</a:ln>";
}

// The number of cells a sheet reference ('Name'!$A$1:$B$3) spans; 0 when it
// does not read as one.
size_t ReferenceCells(const std::string& ref) {
    // Only the part after the last '!' is read, so a sheet name that itself holds '!' does not
    // confuse it; the '$' signs are then dropped. Example: "'Name'!$A$1:$B$3" becomes "A1:B3",
    // which gives columns 1 to 2 and rows 1 to 3, so 2 × 3 = 6 cells.
    const size_t bang = ref.rfind('!');
    std::string cells = bang == std::string::npos ? ref : ref.substr(bang + 1);
    std::string clean;
    for (char c : cells)
        if (c != '$') clean += c;
    // Reads upper-case column letters in base 26 ("AB" is 1 × 26 + 2 = 28) and then a row number
    // made only of digits; lower-case letters or any other character make it fail.
    auto parse = [](const std::string& a, long& col, long& row) {
        size_t i = 0;
        col = 0;
        while (i < a.size() && a[i] >= 'A' && a[i] <= 'Z') col = col * 26 + (a[i++] - 'A' + 1);
        // Fails when there are no column letters (i == 0) or no row digits (i at the end).
        if (i == 0 || i == a.size()) return false;
        row = 0;
        for (; i < a.size(); ++i) {
            if (a[i] < '0' || a[i] > '9') return false;
            row = row * 10 + (a[i] - '0');
        }
        return true;
    };
    const size_t colon = clean.find(':');
    long c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    // With no colon, substr(0, npos) takes the whole text, which is read as one cell.
    if (!parse(clean.substr(0, colon), c1, r1)) return 0;
    if (colon == std::string::npos) return 1;
    // A range given backwards, such as B3:A1, counts as unreadable rather than being swapped.
    if (!parse(clean.substr(colon + 1), c2, r2) || c2 < c1 || r2 < r1) return 0;
    const long n = (c2 - c1 + 1) * (r2 - r1 + 1);
    // A span of more than 1000 cells gives 0 as well, so the caller writes no per-point entries
    // for it.
    return n > 0 && n <= 1000 ? static_cast<size_t>(n) : 0;
}

// Writes one axis. id names this axis and crossId the axis it crosses; gridlines adds light grey
// major gridlines. A category axis gets the label placement elements, and a value axis
// crossBetween instead.
void Axis(std::string& o, const char* element, int id, int crossId, const char* pos, const std::string& title,
          bool gridlines, bool category) {
    o += "<c:";
    o += element;
    o += ">";
    Val(o, "axId", std::to_string(id));
    o += "<c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>";
    Val(o, "axPos", pos);
    if (gridlines) {
        o += "<c:majorGridlines><c:spPr>";
        LineOf(o, "9525", "D9D9D9");
        o += "</c:spPr></c:majorGridlines>";
    }
    if (!title.empty()) Title(o, title);
    o += "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/>"
         "<c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:spPr>";
    LineOf(o, "9525", "868686");
    o += "</c:spPr>";
    Val(o, "crossAx", std::to_string(crossId));
    o += "<c:crosses val=\"autoZero\"/>";
    if (category)
        o += "<c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/><c:noMultiLvlLbl val=\"0\"/>";
    else
        o += "<c:crossBetween val=\"between\"/>";
    o += "</c:";
    o += element;
    o += ">";
}

}  // namespace

bool XlChartTypeSupported(int chartType) { return FindKind(chartType) != nullptr; }

namespace xlsx {

std::string ChartPartXml(const TXlChart& chart) {
    const TChartKind* kind = FindKind(chart.chartType);
    // Thrown before anything is built, so an unsupported type never yields half a part.
    if (!kind) throw EWorkbookError("Chart type " + std::to_string(chart.chartType) + " is not supported");
    // Round charts vary their colours by point, get per-slice entries and leader lines, may show
    // percentages, and have no axes.
    const bool round = kind->family == TFamily::Pie || kind->family == TFamily::Doughnut;
    std::string o =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<c:roundedCorners val=\"0\"/><c:chart>";
    // With no title text the automatic title is marked deleted, so the reader does not make up a
    // title of its own.
    if (!chart.title.empty()) {
        Title(o, chart.title);
        o += "<c:autoTitleDeleted val=\"0\"/>";
    } else {
        o += "<c:autoTitleDeleted val=\"1\"/>";
    }
    o += "<c:plotArea><c:layout/>";
    // Scatter is the only family left at the end of the chain, so it takes the last branch.
    const char* element = kind->family == TFamily::Bar      ? "barChart"
                          : kind->family == TFamily::Line   ? "lineChart"
                          : kind->family == TFamily::Pie    ? "pieChart"
                          : kind->family == TFamily::Doughnut ? "doughnutChart"
                          : kind->family == TFamily::Area   ? "areaChart"
                                                             : "scatterChart";
    o += "<c:";
    o += element;
    o += ">";
    if (kind->family == TFamily::Bar) {
        Val(o, "barDir", kind->barDir);
        Val(o, "grouping", kind->grouping);
    } else if (kind->family == TFamily::Line || kind->family == TFamily::Area) {
        Val(o, "grouping", kind->grouping);
    } else if (kind->family == TFamily::Scatter) {
        Val(o, "scatterStyle", "lineMarker");
    }
    Val(o, "varyColors", round ? "1" : "0");
    for (size_t i = 0; i < chart.series.size(); ++i) {
        const TXlChartSeries& s = chart.series[i];
        o += "<c:ser>";
        Val(o, "idx", std::to_string(i));
        Val(o, "order", std::to_string(i));
        // A name reference wins over a literal name; with neither, the series is written without a
        // tx element.
        if (!s.nameRef.empty()) {
            Ref(o, "tx", "strRef", s.nameRef);
        } else if (!s.name.empty()) {
            o += "<c:tx><c:v>";
            AppendEscaped(o, s.name);
            o += "</c:v></c:tx>";
        }
        // Markers-only scatter gets an unfilled line, so its points are not joined. Bar and area
        // series are filled with the palette colour, and line and scatter-with-lines series get a
        // 28575 EMU line in it. Round series get no shape here; their slices are coloured below.
        if (kind->family == TFamily::Scatter && !kind->lines) {
            o += "<c:spPr><a:ln w=\"19050\"><a:noFill/></a:ln></c:spPr>";
        } else if (kind->family == TFamily::Bar || kind->family == TFamily::Area) {
            o += "<c:spPr>";
            SolidFill(o, PaletteColour(i));
            o += "</c:spPr>";
        } else if (kind->family == TFamily::Line || kind->family == TFamily::Scatter) {
            o += "<c:spPr>";
            LineOf(o, "28575", PaletteColour(i));
            o += "</c:spPr>";
        }
        if (kind->family == TFamily::Bar) o += "<c:invertIfNegative val=\"0\"/>";
        if (round) {
            // Each slice its own colour, as the series varies its colours.
            const size_t points = ReferenceCells(s.valuesRef);
            for (size_t k = 0; k < points; ++k) {
                o += "<c:dPt>";
                Val(o, "idx", std::to_string(k));
                o += "<c:bubble3D val=\"0\"/><c:spPr>";
                SolidFill(o, PaletteColour(k));
                LineOf(o, "9525", "FFFFFF");
                o += "</c:spPr></c:dPt>";
            }
        }
        if (kind->family == TFamily::Line || kind->family == TFamily::Scatter) {
            if (kind->markers) o += "<c:marker><c:symbol val=\"auto\"/></c:marker>";
            else o += "<c:marker><c:symbol val=\"none\"/></c:marker>";
        }
        // Scatter series take numeric x and y references; the other families take a text category
        // reference and numeric values.
        if (kind->family == TFamily::Scatter) {
            if (!s.categoriesRef.empty()) Ref(o, "xVal", "numRef", s.categoriesRef);
            Ref(o, "yVal", "numRef", s.valuesRef);
            o += "<c:smooth val=\"0\"/>";
        } else {
            if (!s.categoriesRef.empty()) Ref(o, "cat", "strRef", s.categoriesRef);
            Ref(o, "val", "numRef", s.valuesRef);
            if (kind->family == TFamily::Line) o += "<c:smooth val=\"0\"/>";
        }
        o += "</c:ser>";
    }
    // The label block is written only when at least one label flag is set, and percentages are
    // shown only on round charts even if asked for elsewhere.
    if (chart.labelSeriesName || chart.labelCategoryName || chart.labelValue || chart.labelPercentage) {
        auto flag = [&](const char* e, bool on) { Val(o, e, on ? "1" : "0"); };
        o += "<c:dLbls>";
        flag("showLegendKey", false);
        flag("showVal", chart.labelValue);
        flag("showCatName", chart.labelCategoryName);
        flag("showSerName", chart.labelSeriesName);
        flag("showPercent", chart.labelPercentage && round);
        flag("showBubbleSize", false);
        if (round) flag("showLeaderLines", true);
        o += "</c:dLbls>";
    }
    // The same two ids are written in the plot element and in both axes, which is how the axes and
    // the series find each other.
    constexpr int kCatAxis = 500000001, kValAxis = 500000002;
    if (kind->family == TFamily::Bar) {
        o += "<c:gapWidth val=\"150\"/>";
        // Stacked and percent-stacked bars overlap fully, so the segments sit on one another;
        // clustered bars keep the reader's default overlap.
        if (std::string(kind->grouping) != "clustered") o += "<c:overlap val=\"100\"/>";
    }
    // Only line kinds with markers add the chart-level marker flag; other line kinds add nothing.
    if (kind->family == TFamily::Line) o += kind->markers ? "<c:marker val=\"1\"/>" : "";
    if (kind->family == TFamily::Pie || kind->family == TFamily::Doughnut) o += "<c:firstSliceAng val=\"0\"/>";
    if (kind->family == TFamily::Doughnut) o += "<c:holeSize val=\"50\"/>";
    if (!round) {
        Val(o, "axId", std::to_string(kCatAxis));
        Val(o, "axId", std::to_string(kValAxis));
    }
    o += "</c:";
    o += element;
    o += ">";
    // A horizontal bar chart puts its category axis on the left and its value axis at the bottom.
    // Scatter uses a second value axis in place of the category axis, under the same id and
    // without gridlines.
    if (!round) {
        const bool horizontal = kind->family == TFamily::Bar && std::string(kind->barDir) == "bar";
        if (kind->family == TFamily::Scatter) {
            Axis(o, "valAx", kCatAxis, kValAxis, "b", chart.categoryAxisTitle, false, false);
        } else {
            Axis(o, "catAx", kCatAxis, kValAxis, horizontal ? "l" : "b", chart.categoryAxisTitle, false, true);
        }
        Axis(o, "valAx", kValAxis, kCatAxis, horizontal ? "b" : "l", chart.valueAxisTitle, true, false);
    }
    // The plot-area shape is written only when a colour or a border is set, while the chart-area
    // shape below is always written.
    if (chart.plotAreaColour || chart.plotAreaBorder) ShapeProps(o, chart.plotAreaColour, chart.plotAreaBorder, false);
    o += "</c:plotArea>";
    if (chart.hasLegend) {
        o += "<c:legend>";
        Val(o, "legendPos", LegendPos(chart.legendPosition));
        o += "<c:overlay val=\"0\"/></c:legend>";
    }
    o += "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart>";
    ShapeProps(o, chart.chartAreaColour, chart.chartAreaBorder, chart.chartAreaShadow);
    // The typeface becomes the default run properties for every text in the chart.
    if (!chart.chartAreaFontName.empty()) {
        o += "<c:txPr><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr><a:latin typeface=\"";
        AppendEscaped(o, chart.chartAreaFontName, true);
        o += "\"/></a:defRPr></a:pPr><a:endParaRPr lang=\"en-GB\"/></a:p></c:txPr>";
    }
    o += "</c:chartSpace>";
    return o;
}

// Returns the from and to cell points with their offsets, followed by the graphic frame, without
// an enclosing anchor element. The zero xfrm leaves placement to the points; shapeId is both the
// frame's id and the number in its name, and relId is the relationship id the frame points to.
std::string ChartAnchorXml(const TCellPoint& from, const TCellPoint& to, int shapeId, const std::string& relId) {
    auto point = [](std::string& o, const char* tag, const TCellPoint& p) {
        o += std::string("<xdr:") + tag + "><xdr:col>" + std::to_string(p.col) + "</xdr:col><xdr:colOff>" +
             std::to_string(p.colOff) + "</xdr:colOff><xdr:row>" + std::to_string(p.row) + "</xdr:row><xdr:rowOff>" +
             std::to_string(p.rowOff) + "</xdr:rowOff></xdr:" + tag + ">";
    };
    std::string o;
    point(o, "from", from);
    point(o, "to", to);
    o += "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"" + std::to_string(shapeId) +
         "\" name=\"Chart " + std::to_string(shapeId) +
         "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>"
         "<xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm>"
         "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
         "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" r:id=\"" +
         relId + "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/>";
    return o;
}

// A drawing root with its namespaces declared and no anchors in it.
std::string EmptyDrawingXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"></xdr:wsDr>";
}

}  // namespace xlsx
}  // namespace stratum
