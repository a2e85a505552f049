// The spreadsheet formatting of output objects: border presets and their
// edges, conditional formats with their formulas and query-file elements,
// chart definitions with their series and the objects those refer to, the
// sheet reference of an object's block, and a whole query file holding them
// read, written and read again.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/OutputChartDef.h"
#include "query/OutputObject.h"
#include "query/OutputStyle.h"
#include "query/PremQuery.h"
#include "query/QueryOutput.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryParameter.h"
#include "query/QueryXml.h"
#include "session/SystemParams.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::TestEnvironment;
using test::TReported;

// A query with one grid output to place objects on.
class OutputStyle : public ::testing::Test {
protected:
    void SetUp() override {
        query_ = std::make_unique<TPremQuery>(TestEnvironment(reported_));
        grid_ = static_cast<TQueryOutputGrid*>(query_->Outputs().AddOutput(TQueryOutputType::OutputGrid));
    }
    // Appends an object of the given kind to the grid's object list, then names and places it. The
    // object's position in that list follows the order of calls, counted from 0. Chart series
    // refer to objects by that position, so the order in which a test adds objects matters. The
    // returned reference belongs to the grid.
    TOutputObject& AddObject(TOutputObjectKind kind, const std::string& name, int row = 1, int col = 1) {
        TOutputObject& o = grid_->Objects().Add(kind);
        o.ObjectName = name;
        o.Row = row;
        o.Col = col;
        return o;
    }
    // The cast relies on the list creating a TOutputChart for the Chart kind. Every chart test
    // reaches its Definition through this cast.
    TOutputChart& AddChart(const std::string& name) {
        return static_cast<TOutputChart&>(AddObject(TOutputObjectKind::Chart, name));
    }
    // The error text of f, or "" when it raises nothing.
    template <typename F>
    static std::string ErrorOf(F&& f) {
        // Only EStratumError is caught and turned into its message. Any other exception escapes
        // and fails the test. The empty string therefore means that f finished without raising.
        try {
            f();
        } catch (const EStratumError& e) {
            return e.what();
        }
        return {};
    }

    // Declared before query_, so it is built first and destroyed last. It outlives the query that
    // reports into it.
    TReported reported_;
    std::unique_ptr<TPremQuery> query_;
    // Not owning: it points into query_'s outputs and is valid only while query_ lives.
    TQueryOutputGrid* grid_ = nullptr;
};

// An element parsed from text, kept with its document.
struct TElement {
    // The document is kept in the struct because pugi nodes point into it. Root() is usable only
    // while the TElement lives.
    pugi::xml_document doc;
    explicit TElement(const std::string& text) {
        std::string error;
        // EXPECT rather than ASSERT: a parse failure is recorded but construction goes on. Root()
        // then gives an empty node.
        EXPECT_TRUE(ParseStoredXml(text, doc, error)) << error;
    }
    pugi::xml_node Root() const { return doc.document_element(); }
};

// The element a writer appended under a fresh root, as text.
template <typename W>
std::string Written(W&& write) {
    pugi::xml_document doc;
    // The writer appends its element under a "Root" wrapper, so the serialized text always starts
    // and ends with Root. The expected text in the conditional-format test shows two-space indents
    // and CRLF line ends.
    write(doc.append_child("Root"));
    return SerializeXml(doc);
}

// ---- borders ---------------------------------------------------------------------------

TEST_F(OutputStyle, EveryBorderPresetSetsItsEdges) {
    struct TCase {
        int borderType;
        // Array position e holds the code expected for edge e. The loop below indexes it by that
        // edge number.
        std::array<int, 6> codes;  // left, top, right, bottom, inside vertical, inside horizontal
    };
    // Presets 13 and -1 match nothing and leave every edge at 0, yet BorderType still stores the
    // number given. Preset 11, for example, gives top code 1 and bottom code 6, which EdgeLine
    // maps to a continuous thin line and a double line.
    const TCase cases[] = {
        {0, {0, 0, 0, 0, 0, 0}},  {1, {0, 1, 0, 0, 0, 0}},  {2, {0, 0, 0, 1, 0, 0}},  {3, {0, 0, 0, 6, 0, 0}},
        {4, {1, 1, 1, 1, 1, 1}},  {5, {1, 0, 0, 0, 0, 0}},  {6, {1, 1, 1, 1, 0, 0}},  {7, {0, 0, 1, 0, 0, 0}},
        {8, {5, 5, 5, 5, 0, 0}},  {9, {0, 0, 0, 5, 0, 0}},  {10, {0, 1, 0, 1, 0, 0}}, {11, {0, 1, 0, 6, 0, 0}},
        {12, {0, 1, 0, 5, 0, 0}}, {13, {0, 0, 0, 0, 0, 0}}, {-1, {0, 0, 0, 0, 0, 0}},
    };
    TOutputObject& o = AddObject(TOutputObjectKind::Text, "T");
    for (const TCase& c : cases) {
        SCOPED_TRACE("BorderType " + std::to_string(c.borderType));
        // Start from every edge set: a preset leaves nothing of what was there.
        o.ApplyBorderType(4);
        // BorderType must equal c.borderType afterwards, including for the unmatched presets 13
        // and -1.
        o.ApplyBorderType(c.borderType);
        EXPECT_EQ(o.BorderType, c.borderType);
        for (int e = 0; e < kEdgeCount; ++e) {
            EXPECT_EQ(o.BorderEdgeCode(e), c.codes[static_cast<size_t>(e)]) << "edge " << e;
            // HasEdge must be true exactly when the code is non-zero. After preset 4 created all
            // six edges, a preset's zero edges must be removed, not merely set to 0.
            EXPECT_EQ(o.BorderStyle().HasEdge(e), c.codes[static_cast<size_t>(e)] != 0) << "edge " << e;
        }
    }
}

TEST_F(OutputStyle, BorderStyleAndEdgesAreCreatedOnFirstUse) {
    TOutputObject& o = AddObject(TOutputObjectKind::Text, "T");
    // Reading a code creates nothing.
    EXPECT_EQ(o.BorderEdgeCode(kEdgeTop), 0);
    EXPECT_EQ(o.BorderStyleIfAny(), nullptr);
    // BorderStyle() creates the style on its first call. BorderStyleIfAny() then returns that same
    // object instead of nullptr.
    TvkSSBorderStyle& style = o.BorderStyle();
    EXPECT_EQ(o.BorderStyleIfAny(), &style);
    EXPECT_FALSE(style.HasEdge(kEdgeTop));
    // EdgeCode on an edge that does not exist returns 0 and creates nothing, as the next check
    // confirms.
    EXPECT_EQ(style.EdgeCode(kEdgeTop), 0);
    EXPECT_FALSE(style.HasEdge(kEdgeTop));
    // Edge() creates the edge on demand with its own index and Style 0. A second call returns the
    // same object.
    TvkSSEdgeStyle& top = style.Edge(kEdgeTop);
    EXPECT_TRUE(style.HasEdge(kEdgeTop));
    EXPECT_EQ(top.Index(), kEdgeTop);
    EXPECT_EQ(top.Style, 0);
    top.Style = 8;
    EXPECT_EQ(&style.Edge(kEdgeTop), &top);
    // The object's BorderEdgeCode reads the edge's Style field, so the 8 set just above shows
    // through here.
    EXPECT_EQ(o.BorderEdgeCode(kEdgeTop), 8);
    // Clear drops the edges but keeps the style object itself.
    style.Clear();
    EXPECT_FALSE(style.HasEdge(kEdgeTop));
    // Edge() accepts only 0 to 5 and raises with the bad index in the message.
    for (int bad : {-1, 6})
        EXPECT_EQ(ErrorOf([&] { style.Edge(bad); }), "List index out of bounds (" + std::to_string(bad) + ")");
    // The read-only calls tolerate bad indexes: EdgeCode gives 0 and HasEdge gives false instead
    // of raising.
    EXPECT_EQ(style.EdgeCode(6), 0);
    EXPECT_FALSE(style.HasEdge(-1));
}

TEST_F(OutputStyle, AssignResetsTheBorder) {
    TOutputObject& a = AddObject(TOutputObjectKind::Text, "A");
    TOutputObject& b = AddObject(TOutputObjectKind::Text, "B");
    // Preset 8 gives four edges code 5. Assign from b, which has no border, must then clear all of
    // them.
    a.ApplyBorderType(8);
    a.Assign(b);
    EXPECT_EQ(a.BorderType, 0);
    for (int e = 0; e < kEdgeCount; ++e) EXPECT_EQ(a.BorderEdgeCode(e), 0);
}

// EdgeLine turns an edge code into a line style and weight. Codes 0 and 14 give no line. Codes
// outside the table (15, 255, -1) fall back to continuous thin, the same as code 1.
TEST(OutputStyleEdges, EdgeCodesGiveLineStyleAndWeight) {
    using S = TvkSSLineStyle;
    using W = TvkSSLineWeight;
    struct TCase {
        int code;
        TvkSSEdgeLine line;
    };
    const TCase cases[] = {
        {0, {S::None, W::Thin}},          {1, {S::Continuous, W::Thin}},  {2, {S::Continuous, W::Medium}},
        {3, {S::Dash, W::Thin}},          {4, {S::Dot, W::Thin}},         {5, {S::Continuous, W::Thick}},
        {6, {S::Double, W::Thin}},        {7, {S::Continuous, W::Hairline}}, {8, {S::Dash, W::Medium}},
        {9, {S::DashDot, W::Thin}},       {10, {S::DashDot, W::Medium}},  {11, {S::DashDotDot, W::Thin}},
        {12, {S::DashDotDot, W::Medium}}, {13, {S::SlantDashDot, W::Thin}}, {14, {S::None, W::Thin}},
        {15, {S::Continuous, W::Thin}},   {255, {S::Continuous, W::Thin}}, {-1, {S::Continuous, W::Thin}},
    };
    // Comparing the cases needs operator== on TvkSSEdgeLine. The streamed code names the failing
    // case.
    for (const TCase& c : cases) EXPECT_EQ(EdgeLine(c.code), c.line) << "code " << c.code;
}

// ---- conditional formats ------------------------------------------------------------------------

std::string FormatElement(const std::string& comparator, const std::string& font, const std::string& colour = "255",
                          const std::string& type = "1", const std::string& formula2 = "") {
    // The elements come in a fixed order: ConditionType, the raw font text, Colour, Comparator,
    // then Formula1, which is always "10". Formula2 appears only when it is non-empty. Passing ""
    // as font leaves the Font element out entirely.
    return "<ConditionalFormat><ConditionType>" + type + "</ConditionType>" + font + "<Colour>" + colour +
           "</Colour><Comparator>" + comparator + "</Comparator><Formula1>10</Formula1>" +
           (formula2.empty() ? "" : "<Formula2>" + formula2 + "</Formula2>") + "</ConditionalFormat>";
}

// Size 9 with every flag "No". The reading cases that use it expect size 9 and false flags.
const char* const kPlainFont = R"(<Font Size="9" Colour="0" Bold="No" Italic="No" Underline="No" Strikethrough="No"/>)";

// Comparator text is matched regardless of case. It is written back as the upper-case table entry.
// Unknown text, empty text and a space in place of the underscore all read as 0 and write as
// UNDEFINED.
TEST(OutputStyleComparators, TextsReadWithoutCaseAndWriteInTheTable) {
    struct TCase {
        const char* text;
        int comparator;
        const char* written;
    };
    const TCase cases[] = {
        {"UNDEFINED", 0, "UNDEFINED"},
        {"between", 1, "BETWEEN"},
        {"Not_Between", 2, "NOT_BETWEEN"},
        {"EQUAL", 3, "EQUAL"},
        {"not_equal", 4, "NOT_EQUAL"},
        {"GREATER", 5, "GREATER"},
        {"less", 6, "LESS"},
        {"GREATER_OR_EQUAL", 7, "GREATER_OR_EQUAL"},
        {"Less_Or_Equal", 8, "LESS_OR_EQUAL"},
        {"BIGGER", 0, "UNDEFINED"},
        {"", 0, "UNDEFINED"},
        {"NOT BETWEEN", 0, "UNDEFINED"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TElement e(FormatElement(c.text, kPlainFont));
        // A format with no owning query. Reading and writing work without one.
        TvkSSConditionalFormat f(nullptr);
        f.ReadXml(e.Root());
        EXPECT_EQ(f.Comparator, c.comparator);
        const std::string text = Written([&](pugi::xml_node root) { f.WriteXml(root); });
        // Only the Comparator element is checked here. The full written layout is checked in the
        // next-but-one test.
        EXPECT_NE(text.find(std::string("<Comparator>") + c.written + "</Comparator>"), std::string::npos) << text;
    }
    // Numbers outside the table write as undefined.
    for (int n : {-1, 9, 200}) EXPECT_STREQ(ComparatorText(n), "UNDEFINED");
}

TEST(OutputStyleConditionalFormat, ReadsEveryPartAndRaisesOnWhatItCannotRead) {
    struct TCase {
        const char* name;
        std::string element;
        std::string error;  // "" when it reads
        // The defaults let the error cases list only name, element and error text.
        int type = 0, colour = 0, size = 0, fontColour = 0;
        bool bold = false, italic = false, underline = false, strikeOut = false;
        const char* formula2 = "";
    };
    // The first case expects "Y" to read true and lower-case "yes" to read false. A "cell"
    // condition type reads as 1 without raising. "$FF" reads as hexadecimal 255. The colour is
    // strict: "red", "1.5" and a missing Colour each raise with the text quoted, and a missing
    // Font raises its own message.
    const TCase cases[] = {
        {"every flag", FormatElement("BETWEEN", R"(<Font Size="12" Colour="255" Bold="Yes" Italic="Y" Underline="yes" Strikethrough="Yes"/>)", "65535", "2", "20"),
         "", 2, 65535, 12, 255, true, true, false, true, "20"},
        {"font attributes missing", FormatElement("LESS", "<Font/>", "-1"), "", 1, -1, 0, 0, false, false, false, false, ""},
        {"condition type no number", FormatElement("LESS", kPlainFont, "0", "cell"), "", 1, 0, 9, 0, false, false, false, false, ""},
        {"hexadecimal colour", FormatElement("LESS", kPlainFont, "$FF"), "", 1, 255, 9, 0, false, false, false, false, ""},
        {"no font", FormatElement("LESS", ""), "Missing XML node for Conditional Format"},
        {"colour no integer", FormatElement("LESS", kPlainFont, "red"), "'red' is not a valid integer value"},
        {"colour a fraction", FormatElement("LESS", kPlainFont, "1.5"), "'1.5' is not a valid integer value"},
        {"no colour", "<ConditionalFormat><Font/></ConditionalFormat>", "'' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TElement e(c.element);
        TvkSSConditionalFormat f(nullptr);
        std::string error;
        try {
            // ReadXml reports failure by raising EStratumError. The message is kept so it can be
            // compared against the expected error text, which is empty when reading succeeds.
            f.ReadXml(e.Root());
        } catch (const EStratumError& x) {
            error = x.what();
        }
        EXPECT_EQ(error, c.error);
        // Fields are checked only for cases that read successfully.
        if (!c.error.empty()) continue;
        EXPECT_EQ(f.ConditionType, c.type);
        EXPECT_EQ(f.Colour, c.colour);
        EXPECT_EQ(f.Font.Size, c.size);
        EXPECT_EQ(f.Font.Colour, c.fontColour);
        EXPECT_EQ(f.Font.Bold, c.bold);
        EXPECT_EQ(f.Font.Italic, c.italic);
        EXPECT_EQ(f.Font.Underline, c.underline);
        EXPECT_EQ(f.Font.StrikeOut, c.strikeOut);
        EXPECT_EQ(f.Formula1, "10");
        EXPECT_EQ(f.Formula2, c.formula2);
    }
}

TEST(OutputStyleConditionalFormat, WritesItsElementsInOrderAndStrikethroughRoundTrips) {
    // A format built without a query, to check its defaults and written layout on their own.
    TvkSSConditionalFormat f(nullptr);
    // A new format: white fill, cell value, black font.
    EXPECT_EQ(f.Colour, 16777215);
    EXPECT_EQ(f.ConditionType, 1);
    EXPECT_EQ(f.Font.Colour, 0);
    EXPECT_EQ(f.Comparator, 0);
    f.Font.Size = 11;
    f.Font.StrikeOut = true;
    f.Comparator = kCompNotBetween;
    f.Formula1 = "1";
    // With Formula2 empty, no Formula2 element is written. The Font element carries Strikethrough
    // but no Name attribute. The order matches the one FormatElement builds.
    const std::string without = Written([&](pugi::xml_node root) { f.WriteXml(root); });
    EXPECT_EQ(without,
              "<Root>\r\n  <ConditionalFormat>\r\n    <ConditionType>1</ConditionType>\r\n"
              "    <Font Size=\"11\" Colour=\"0\" Bold=\"No\" Italic=\"No\" Underline=\"No\" Strikethrough=\"Yes\"/>\r\n"
              "    <Colour>16777215</Colour>\r\n    <Comparator>NOT_BETWEEN</Comparator>\r\n    <Formula1>1</Formula1>\r\n"
              "  </ConditionalFormat>\r\n</Root>\r\n");
    f.Formula2 = "5";
    const std::string with = Written([&](pugi::xml_node root) { f.WriteXml(root); });
    // Formula2, once set, is written straight after Formula1.
    EXPECT_NE(with.find("<Formula1>1</Formula1>\r\n    <Formula2>5</Formula2>"), std::string::npos) << with;

    TElement e(with);
    TvkSSConditionalFormat back(nullptr);
    // The child is read because Written wrapped the format in Root.
    back.ReadXml(e.Root().child("ConditionalFormat"));
    EXPECT_TRUE(back.Font.StrikeOut);
    EXPECT_EQ(back.Font.Size, 11);
    EXPECT_EQ(back.Formula2, "5");
    // Writing what was read reproduces the text exactly, so Strikethrough and Formula2 survive a
    // full round trip.
    EXPECT_EQ(Written([&](pugi::xml_node root) { back.WriteXml(root); }), with);
}

TEST_F(OutputStyle, ListReadsEveryFormatBelowTheObjectAfterClearing) {
    TOutputObject& o = AddObject(TOutputObjectKind::Text, "T");
    // A format added to an object's list points back at the object's query.
    TvkSSConditionalFormat& stale = o.ConditionalFormats.Add();
    EXPECT_EQ(stale.Query(), query_.get());
    TElement e("<OutputObject><Font/>" + FormatElement("EQUAL", kPlainFont) + "<Wrapped>" +
               FormatElement("LESS", kPlainFont) + "</Wrapped>" + FormatElement("GREATER", kPlainFont) +
               "</OutputObject>");
    // ReadXml empties the list first, so the stale format is gone. It then collects
    // ConditionalFormat elements at any depth below the object in document order, including the
    // one inside Wrapped. The object's own Font element is not taken for a format.
    o.ConditionalFormats.ReadXml(e.Root());
    ASSERT_EQ(o.ConditionalFormats.Count(), 3);
    EXPECT_EQ(o.ConditionalFormats.Items(0).Comparator, kCompEqual);
    EXPECT_EQ(o.ConditionalFormats.Items(1).Comparator, kCompLess);
    EXPECT_EQ(o.ConditionalFormats.Items(2).Comparator, kCompGreater);
    // Formats created by reading get the same owning query as one added by hand.
    EXPECT_EQ(o.ConditionalFormats.Items(2).Query(), query_.get());
    // Items raises for an index past the end, naming the index.
    EXPECT_EQ(ErrorOf([&] { o.ConditionalFormats.Items(3); }), "List index out of bounds (3)");
    o.ConditionalFormats.Clear();
    EXPECT_EQ(o.ConditionalFormats.Count(), 0);
}

TEST_F(OutputStyle, RenderFormulaSubstitutesParametersThenSystemParameters) {
    TQueryParameter& age = query_->Parameters().AddNew();
    age.SetParamName("Age");
    age.SetParamType(TQueryParamType::Integer);
    // The value is given in portable text form and parsed as an integer, so the rendered formula
    // shows 65.
    age.SetValue1FromPortable("65");
    TQueryParameter& practice = query_->Parameters().AddNew();
    practice.SetParamName("Practice");
    practice.SetParamType(TQueryParamType::Text);
    practice.SetValue1(std::string("Y123"));
    // A placeholder is "$V", the parameter name, and "$". Every case below relies on that form.
    ASSERT_EQ(age.Placeholder(), "$VAge$");

    TSystemParamValues values;
    values.organisationCode = "A81001";
    // The added .5 is a time of day. $TODAY renders as the clock's date only, as the date case
    // below expects.
    values.clock = [] { return EncodeDate(2024, 6, 1) + 0.5; };

    struct TCase {
        const char* formula;
        int which;
        const char* rendered;
    };
    // Replacement is gated on "$V" in exact case. "$vage$ $ORGCODE" therefore comes back whole,
    // system parameter included. When the gate passes, an unknown placeholder such as $VUnknown$
    // stays while $ORGCODE is still replaced.
    const TCase cases[] = {
        {"=A1>$VAge$", 1, "=A1>65"},
        {"=AND(A1>$VAge$,B1=\"$VPractice$\")", 2, "=AND(A1>65,B1=\"Y123\")"},
        // Found in upper case, replaced in exact case only.
        {"$VAge$ or $VAGE$", 1, "65 or $VAGE$"},
        // With a parameter placeholder the system parameters follow.
        {"=A1<DATEVALUE(\"$TODAY\")+$VAge$", 1, "=A1<DATEVALUE(\"2024-06-01\")+65"},
        {"$VUnknown$ at $ORGCODE", 1, "$VUnknown$ at A81001"},
        // Without "$V" the formula stays as it is.
        {"=A1<DATEVALUE(\"$TODAY\")", 1, "=A1<DATEVALUE(\"$TODAY\")"},
        {"$vage$ $ORGCODE", 2, "$vage$ $ORGCODE"},
        {"", 1, ""},
    };
    TOutputObject& o = AddObject(TOutputObjectKind::Text, "T");
    TvkSSConditionalFormat& f = o.ConditionalFormats.Add();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.formula);
        // The formula not under test is given a placeholder of its own. If RenderFormula picked
        // the wrong formula, the result would read "other 65" and the case would fail.
        f.Formula1 = c.which == 1 ? c.formula : "other $VAge$";
        f.Formula2 = c.which == 2 ? c.formula : "other $VAge$";
        EXPECT_EQ(f.RenderFormula(c.which, values), c.rendered);
    }
    // A format without a query substitutes only the system parameters.
    TvkSSConditionalFormat alone(nullptr);
    alone.Formula1 = "$VAge$ $ORGCODE";
    // With no query, $VAge$ cannot be resolved and stays, but $ORGCODE is still replaced.
    EXPECT_EQ(alone.RenderFormula(1, values), "$VAge$ A81001");
}

// ---- charts -----------------------------------------------------------------------------------

const char* const kChartElement =
    "<OutputChart>"
    "<ChartObject Index=\"2\" CategoryTitle=\"Practice\" AxisTitle=\"Patients &amp; carers\" Left=\"10\" Top=\"20\" "
    "Width=\"300\" Height=\"200\" ChartType=\"51\" labSeriesName=\"Yes\" labCategoryName=\"No\" labValue=\"Yes\" "
    "labPercentage=\"No\" HasLegend=\"Yes\" LegendPosition=\"-4107\" ChartAreaFontName=\"Arial\" "
    "ChartAreaBorder=\"Yes\" ChartAreaShadow=\"No\" ChartAreaColour=\"16777215\" PlotAreaBorder=\"No\" "
    "PlotAreaColour=\"12632256\">"
    "<Title>Smokers by practice</Title>"
    "<ChartSeriesList Count=\"2\">"
    "<ChartSeries SeriesName=\"Men\" Index=\"1\" CategoryLabelsRange=\"'G'!$A$2:$A$4\" FormulaLocal=\"=SERIES()\" "
    "NameRange=\"'G'!$B$1\" ValueRange=\"'G'!$B$2:$B$4\"/>"
    "<ChartSeries SeriesName=\"Women\" Index=\"2\" CategoryLabelsRange=\"\" FormulaLocal=\"\" NameRange=\"\" "
    "ValueRange=\"\"/>"
    "</ChartSeriesList>"
    "</ChartObject>"
    "</OutputChart>";

TEST_F(OutputStyle, ChartReadsEveryAttributeAndWritesThemBackInOrder) {
    TOutputChart& chart = AddChart("C");
    // The chart object holds its definition through Definition. Every chart test reads and writes
    // through it.
    TvkSSChart& c = *chart.Definition;
    TElement e(kChartElement);
    c.ReadXml(e.Root());
    EXPECT_EQ(c.Index, 2);
    EXPECT_EQ(c.CategoryTitle, "Practice");
    // The XML entity is decoded on reading and encoded again on writing, as the round trip at the
    // end shows.
    EXPECT_EQ(c.AxisTitle, "Patients & carers");
    EXPECT_EQ(c.Left, 10);
    EXPECT_EQ(c.Top, 20);
    EXPECT_EQ(c.Width, 300);
    EXPECT_EQ(c.Height, 200);
    EXPECT_EQ(c.ChartType, 51);
    EXPECT_TRUE(c.labSeriesName);
    EXPECT_FALSE(c.labCategoryName);
    EXPECT_TRUE(c.labValue);
    EXPECT_FALSE(c.labPercentage);
    EXPECT_TRUE(c.HasLegend);
    EXPECT_EQ(c.LegendPosition, -4107);
    EXPECT_EQ(c.ChartAreaFontName, "Arial");
    EXPECT_TRUE(c.ChartAreaBorder);
    EXPECT_FALSE(c.ChartAreaShadow);
    EXPECT_EQ(c.ChartAreaColour, 16777215);
    EXPECT_FALSE(c.PlotAreaBorder);
    EXPECT_EQ(c.PlotAreaColour, 12632256);
    EXPECT_EQ(c.Title, "Smokers by practice");
    ASSERT_EQ(c.Series().Count(), 2);
    const TvkSSChartSeries& men = c.Series().Items(0);
    EXPECT_EQ(men.SeriesName, "Men");
    EXPECT_EQ(men.Index, 1);
    EXPECT_EQ(men.CategoryLabelsRange, "'G'!$A$2:$A$4");
    EXPECT_EQ(men.FormulaLocal, "=SERIES()");
    EXPECT_EQ(men.NameRange, "'G'!$B$1");
    EXPECT_EQ(men.ValueRange, "'G'!$B$2:$B$4");
    // The element has no ValueDataset attribute, so no object is linked.
    EXPECT_EQ(men.ValueObject, nullptr);
    // Series and list point back at their list and chart.
    EXPECT_EQ(&men.List(), &c.Series());
    EXPECT_EQ(&c.Series().Chart(), &c);
    EXPECT_EQ(c.Series().Items(1).Index, 2);

    pugi::xml_document again;
    c.WriteXml(again.append_child("OutputChart"));
    // Writing back gives identical text. The attribute order matches the input, and series with no
    // linked objects write no Dataset attributes.
    EXPECT_EQ(SerializeXml(again), SerializeXml(e.doc));
}

TEST_F(OutputStyle, ChartDefaultsAndMissingValues) {
    struct TCase {
        const char* name;
        const char* element;
        int index, width, height, series;
        const char* title;
    };
    // With no ChartObject element, the defaults stay: Index -1, width and height 50. With an
    // element present, each missing attribute reads as 0, Index included. A Count of 0 reads no
    // series even when one is present. Series are matched by their Index attribute, not by
    // document order.
    const TCase cases[] = {
        {"no chart object keeps the defaults", "<OutputChart/>", -1, 50, 50, 0, ""},
        {"missing attributes read as 0", "<OutputChart><ChartObject/></OutputChart>", 0, 0, 0, 0, ""},
        {"no series list", "<OutputChart><ChartObject Index=\"-1\" Width=\"7\"><Title>T</Title></ChartObject></OutputChart>", -1, 7, 0, 0, "T"},
        {"a count of none", "<OutputChart><ChartObject><ChartSeriesList Count=\"0\"><ChartSeries Index=\"1\"/></ChartSeriesList></ChartObject></OutputChart>", 0, 0, 0, 0, ""},
        {"series found by number, not order", "<OutputChart><ChartObject><ChartSeriesList Count=\"2\"><ChartSeries Index=\"2\" SeriesName=\"B\"/><ChartSeries Index=\"1\" SeriesName=\"A\"/></ChartSeriesList></ChartObject></OutputChart>", 0, 0, 0, 2, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a new chart, so the fifth case's chart sits at position 4 of the grid
        // list.
        TOutputChart& chart = AddChart(c.name);
        TElement e(c.element);
        chart.Definition->ReadXml(e.Root());
        EXPECT_EQ(chart.Definition->Index, c.index);
        EXPECT_EQ(chart.Definition->Width, c.width);
        EXPECT_EQ(chart.Definition->Height, c.height);
        EXPECT_EQ(chart.Definition->Series().Count(), c.series);
        EXPECT_EQ(chart.Definition->Title, c.title);
    }
    // Position 4 is the chart of the "series found by number" case. Its series are ordered by
    // Index, not by the order they appear in the file.
    TvkSSChartSeriesList& ordered = static_cast<TOutputChart&>(grid_->Objects().Items(4)).Definition->Series();
    EXPECT_EQ(ordered.Items(0).SeriesName, "A");
    EXPECT_EQ(ordered.Items(1).SeriesName, "B");
}

TEST_F(OutputStyle, AMissingSeriesRaisesWithItsNumber) {
    TOutputChart& chart = AddChart("C");
    TElement e(
        "<OutputChart><ChartObject><ChartSeriesList Count=\"3\"><ChartSeries Index=\"1\"/><ChartSeries Index=\"3\"/>"
        "</ChartSeriesList></ChartObject></OutputChart>");
    // Series are sought by number from 1 to Count. Number 2 is absent here, so the read raises
    // naming 2.
    EXPECT_EQ(ErrorOf([&] { chart.Definition->ReadXml(e.Root()); }), "Missing XML node for Chart Series 2");
}

TEST_F(OutputStyle, SeriesReferToObjectsReadBeforeTheChartByPosition) {
    AddObject(TOutputObjectKind::Text, "Names");
    AddObject(TOutputObjectKind::Text, "Values");
    // Positions are counted from 0: Names 0, Values 1, the chart 2.
    TOutputChart& chart = AddChart("C");  // position 2
    struct TCase {
        const char* attributes;
        const char* value;  // object names; "-" none
        const char* name;
        const char* categories;
        std::string error;
    };
    // Dataset attributes are positions in the grid list as it stands while reading. Negative or
    // non-numeric values link nothing. Position 2 is the chart itself and is accepted. Positions 3
    // and 40 lie past the three-object list and raise with the index.
    const TCase cases[] = {
        {R"(ValueDataset="1" NameDataset="0" CatNamesDataset="0")", "Values", "Names", "Names", ""},
        {R"(ValueDataset="1")", "Values", "-", "-", ""},
        {R"(ValueDataset="-1" NameDataset="-5")", "-", "-", "-", ""},
        {R"(ValueDataset="" NameDataset="x")", "-", "-", "-", ""},
        {R"(CatNamesDataset="2")", "-", "-", "C", ""},
        {R"(ValueDataset="3")", "", "", "", "List index out of bounds (3)"},
        {R"(NameDataset="0" CatNamesDataset="40")", "", "", "", "List index out of bounds (40)"},
    };
    // A missing link prints as "-", matching the case table.
    auto nameOf = [](const TOutputObject* o) { return o ? o->ObjectName : std::string("-"); };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.attributes);
        TElement e(std::string("<OutputChart><ChartObject><ChartSeriesList Count=\"1\"><ChartSeries Index=\"1\" ") +
                   c.attributes + "/></ChartSeriesList></ChartObject></OutputChart>");
        // The same chart is read again for each case. Its series list is replaced each time, so
        // Items(0) is always the series of the current case.
        EXPECT_EQ(ErrorOf([&] { chart.Definition->ReadXml(e.Root()); }), c.error);
        if (!c.error.empty()) continue;
        const TvkSSChartSeries& s = chart.Definition->Series().Items(0);
        EXPECT_EQ(nameOf(s.ValueObject), c.value);
        EXPECT_EQ(nameOf(s.NameObject), c.name);
        EXPECT_EQ(nameOf(s.CatNamesObject), c.categories);
    }
}

TEST_F(OutputStyle, SeriesWritePositionsOnlyForObjectsOfTheGrid) {
    TOutputObject& names = AddObject(TOutputObjectKind::Text, "Names");
    TOutputObject& values = AddObject(TOutputObjectKind::Text, "Values");
    TOutputChart& chart = AddChart("C");
    TvkSSChartSeries& s = chart.Definition->Series().Add();
    // The first series added gets number 1.
    EXPECT_EQ(s.Index, 1);
    s.SeriesName = "S";
    s.ValueObject = &values;
    s.NameObject = &names;
    const std::string text = Written([&](pugi::xml_node root) { chart.Definition->WriteXml(root); });
    // Dataset attributes follow the range attributes, ValueDataset before NameDataset. A link that
    // is null writes no attribute.
    EXPECT_NE(text.find(R"(<ChartSeries SeriesName="S" Index="1" CategoryLabelsRange="" FormulaLocal="" NameRange="" ValueRange="" ValueDataset="1" NameDataset="0"/>)"),
              std::string::npos)
        << text;

    // An object placed after the chart, or the chart itself, cannot be read
    // back by position: the reference stays in memory but is not written.
    TOutputObject& later = AddObject(TOutputObjectKind::Text, "Later");
    // "Later" sits at position 3, after the chart.
    s.CatNamesObject = &later;
    TvkSSChartSeries& self = chart.Definition->Series().Add();
    // The chart is at position 2, its own position. The writer omits this link even though reading
    // accepts position 2, as the previous test shows.
    self.ValueObject = &chart;
    const std::string withLater = Written([&](pugi::xml_node root) { chart.Definition->WriteXml(root); });
    EXPECT_NE(withLater.find(R"(ValueDataset="1" NameDataset="0"/>)"), std::string::npos) << withLater;
    EXPECT_EQ(withLater.find("CatNamesDataset"), std::string::npos) << withLater;
    EXPECT_NE(withLater.find(R"(Index="2" CategoryLabelsRange="" FormulaLocal="" NameRange="" ValueRange=""/>)"),
              std::string::npos)
        << withLater;
    // What was written reads back (the series read anew, the others' references dropped).
    TElement written(withLater);
    // Reading the written text rebuilds both series. Only links whose Dataset attributes were
    // written come back.
    chart.Definition->ReadXml(written.Root());
    ASSERT_EQ(chart.Definition->Series().Count(), 2);
    TvkSSChartSeries& back = chart.Definition->Series().Items(0);
    EXPECT_EQ(back.ValueObject, &values);
    EXPECT_EQ(back.NameObject, &names);
    EXPECT_EQ(back.CatNamesObject, nullptr);
    EXPECT_EQ(chart.Definition->Series().Items(1).ValueObject, nullptr);

    // An object leaving the grid leaves no series pointing at it.
    grid_->Objects().Remove(&names);
    EXPECT_EQ(back.NameObject, nullptr);
    EXPECT_EQ(back.ValueObject, &values);
    const std::string after = Written([&](pugi::xml_node root) { chart.Definition->WriteXml(root); });
    EXPECT_NE(after.find(R"(ValueRange="" ValueDataset="0"/>)"), std::string::npos) << after;
}

// ---- sheet references -----------------------------------------------------------------------------

TEST_F(OutputStyle, SheetReferenceQuotesTheOutputNameAndGivesTheAbsoluteBlock) {
    struct TCase {
        const char* outputName;
        TOutputObjectKind kind;
        TOutputDirection direction;
        int fields, row, col;
        const char* reference;
    };
    using K = TOutputObjectKind;
    using D = TOutputDirection;
    const TCase cases[] = {
        {"Grid", K::Text, D::Down, 0, 1, 1, "'Grid'!$A$1"},
        {"Dr's list", K::Text, D::Down, 0, 3, 28, "'Dr''s list'!$AB$3"},
        {"''", K::Text, D::Down, 0, 2, 26, "''''''!$Z$2"},
        {"Sheet 1", K::DataSet, D::Down, 3, 2, 1, "'Sheet 1'!$A$2:$C$2"},
        {"Sheet 1", K::DataSet, D::Right, 3, 5, 2, "'Sheet 1'!$B$5:$B$7"},
        {"Sheet 1", K::DataSet, D::Down, 1, 4, 703, "'Sheet 1'!$AAA$4"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reference);
        grid_->OutputName = c.outputName;
        TOutputObject& o = AddObject(c.kind, "O", c.row, c.col);
        o.Direction = c.direction;
        for (int i = 0; i < c.fields; ++i) o.Fields.Add().FieldName = "F" + std::to_string(i);
        // The output name is quoted and each apostrophe doubled: "''" becomes six apostrophes.
        // Columns use letters, so 26 is Z, 28 is AB, and 703 = 26·26 + 26 + 1 is AAA. A data set
        // going down with 3 fields spans A to C on its row. Going right, it spans rows 5 to 7 in
        // one column. One field, or a text object, gives a single cell.
        EXPECT_EQ(SheetReference(o), c.reference);
        // Removing the object keeps each case alone on the grid. Only the output name and one
        // object vary between cases.
        grid_->Objects().Remove(&o);
    }
}

// ---- the query file ------------------------------------------------------------------------------

const char* const kStyledDocument = R"(<?xml version="1.0"?>
<Query SQLName="Styled" EditDate="2024-01-01T00:00:00" RunPeriod="1899-12-30T00:00:00">
  <Parameters Count="0"/>
  <Statements Count="0"/>
  <Outputs Count="1">
    <Output Sequence="1" OutputName="Chart's sheet" Description="" OutputType="OutputGrid">
      <OutputGrid RowCount="10" ColCount="4" ShowGrid="Yes" ShowHeaders="Yes" SplitAtRow="0" SplitAtCol="0" ExportToExcel="COM" AutoClearCells="No">
        <OutputObjects Count="4">
          <OutputObject Sequence="1" ObjectName="Names" DataType="Text" Direction="Down" Row="1" Col="1" Alignment="0" BorderType="11" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputLabel Text="Men"/>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
            <ConditionalFormat>
              <ConditionType>1</ConditionType>
              <Font Size="10" Colour="255" Bold="Yes" Italic="No" Underline="Yes" Strikethrough="Yes"/>
              <Colour>65535</Colour>
              <Comparator>between</Comparator>
              <Formula1>$VLow$</Formula1>
              <Formula2>100</Formula2>
            </ConditionalFormat>
            <ConditionalFormat>
              <ConditionType>2</ConditionType>
              <Font Size="8" Colour="0" Bold="No" Italic="Yes" Underline="No" Strikethrough="No"/>
              <Colour>12632256</Colour>
              <Comparator>SOMETIMES</Comparator>
              <Formula1>=A1&gt;2</Formula1>
            </ConditionalFormat>
          </OutputObject>
          <OutputObject Sequence="2" ObjectName="Values" DataType="Text" Direction="Down" Row="1" Col="2" Alignment="1" BorderType="4" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputLabel Text="12"/>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="3" ObjectName="Pie" DataType="Chart" Direction="Down" Row="3" Col="1" Alignment="0" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputChart>
              <ChartObject Index="-1" CategoryTitle="Sex" AxisTitle="Count" Left="5" Top="6" Width="250" Height="150" ChartType="5" labSeriesName="No" labCategoryName="Yes" labValue="No" labPercentage="Yes" HasLegend="Yes" LegendPosition="-4152" ChartAreaFontName="Arial" ChartAreaBorder="No" ChartAreaShadow="Yes" ChartAreaColour="16777215" PlotAreaBorder="Yes" PlotAreaColour="0">
                <Title>By sex</Title>
                <ChartSeriesList Count="1">
                  <ChartSeries SeriesName="Patients" Index="1" CategoryLabelsRange="" FormulaLocal="" NameRange="" ValueRange="" ValueDataset="1" CatNamesDataset="0"/>
                </ChartSeriesList>
              </ChartObject>
            </OutputChart>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="4" ObjectName="Bare" DataType="Chart" Direction="Down" Row="20" Col="1">
            <OutputChart/>
          </OutputObject>
        </OutputObjects>
      </OutputGrid>
    </Output>
  </Outputs>
</Query>
)";

TEST(OutputStyleFile, AQueryWithChartsAndFormatsReadsWritesAndReadsAgainUnchanged) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    // On failure the problems collected while reading are printed.
    ASSERT_TRUE(q.ReadXml(kStyledDocument, true)) << testing::PrintToString(q.ReadProblems());
    EXPECT_TRUE(reported.errors.empty());
    std::string first;
    // DefinitionText writes the whole query file into first and reports success.
    ASSERT_TRUE(q.DefinitionText(first));

    TPremQuery again(TestEnvironment(reported));
    ASSERT_TRUE(again.ReadXml(first, true)) << testing::PrintToString(again.ReadProblems());
    std::string second;
    ASSERT_TRUE(again.DefinitionText(second));
    // The first write normalizes the source: comparator texts are rewritten and the bare chart
    // gains its attributes. From then on, reading and writing must be stable.
    EXPECT_EQ(second, first);
    EXPECT_TRUE(reported.errors.empty());

    // What the second read holds is what the file said.
    ASSERT_EQ(again.Outputs().Count(), 1);
    auto& g = static_cast<TQueryOutputGrid&>(again.Outputs().Items(0));
    ASSERT_EQ(g.Objects().Count(), 4);
    TOutputObject& names = g.Objects().Items(0);
    TOutputObject& values = g.Objects().Items(1);
    // Preset 11 gives top code 1 and bottom code 6. Values has preset 4, which sets the
    // inside-horizontal edge to 1.
    EXPECT_EQ(names.BorderType, 11);
    EXPECT_EQ(names.BorderEdgeCode(kEdgeTop), 1);
    EXPECT_EQ(names.BorderEdgeCode(kEdgeBottom), 6);
    EXPECT_EQ(values.BorderEdgeCode(kEdgeInsideHorizontal), 1);
    ASSERT_EQ(names.ConditionalFormats.Count(), 2);
    const TvkSSConditionalFormat& f1 = names.ConditionalFormats.Items(0);
    EXPECT_EQ(f1.Comparator, kCompBetween);
    EXPECT_TRUE(f1.Font.StrikeOut);
    EXPECT_TRUE(f1.Font.Underline);
    EXPECT_EQ(f1.Formula1, "$VLow$");
    EXPECT_EQ(f1.Formula2, "100");
    // Formats point at the query that read them, not at the first query.
    EXPECT_EQ(f1.Query(), &again);
    const TvkSSConditionalFormat& f2 = names.ConditionalFormats.Items(1);
    // "SOMETIMES" is not in the table, so it reads as undefined.
    EXPECT_EQ(f2.Comparator, kCompUndefined);
    EXPECT_EQ(f2.ConditionType, 2);
    // The escaped ">" is read back as a plain character.
    EXPECT_EQ(f2.Formula1, "=A1>2");
    EXPECT_EQ(f2.Formula2, "");

    auto& pie = static_cast<TOutputChart&>(g.Objects().Items(2));
    EXPECT_EQ(pie.Definition->Index, -1);
    EXPECT_EQ(pie.Definition->Title, "By sex");
    EXPECT_EQ(pie.Definition->LegendPosition, -4152);
    ASSERT_EQ(pie.Definition->Series().Count(), 1);
    const TvkSSChartSeries& s = pie.Definition->Series().Items(0);
    // ValueDataset 1 links Values and CatNamesDataset 0 links Names. With no NameDataset
    // attribute, no name object is linked.
    EXPECT_EQ(s.ValueObject, &values);
    EXPECT_EQ(s.CatNamesObject, &names);
    EXPECT_EQ(s.NameObject, nullptr);
    // Values sits at row 1, column 2, so its reference is $B$1. The apostrophe in the output name
    // is doubled.
    EXPECT_EQ(SheetReference(*s.ValueObject), "'Chart''s sheet'!$B$1");
    auto& bare = static_cast<TOutputChart&>(g.Objects().Items(3));
    // The bare <OutputChart/> keeps the defaults -1 and 50.
    EXPECT_EQ(bare.Definition->Index, -1);
    EXPECT_EQ(bare.Definition->Width, 50);

    // The written file: the lower-case comparator and the unknown one as the table writes them.
    EXPECT_NE(first.find("<Comparator>BETWEEN</Comparator>"), std::string::npos);
    EXPECT_NE(first.find("<Comparator>UNDEFINED</Comparator>"), std::string::npos);
    EXPECT_NE(first.find("Strikethrough=\"Yes\""), std::string::npos);
    // The bare chart is written with all its attributes: empty titles, zero position, and the
    // default size.
    EXPECT_NE(first.find("<ChartObject Index=\"-1\" CategoryTitle=\"\" AxisTitle=\"\" Left=\"0\" Top=\"0\" Width=\"50\" Height=\"50\""),
              std::string::npos);
}

TEST(OutputStyleFile, AFormatOrSeriesThatCannotBeReadFailsTheQueryFile) {
    struct TCase {
        const char* name;
        std::string from, to;
        std::string message;
    };
    // Each case replaces the first occurrence only, which falls in the first format or in the Pie
    // series. Objects are read in file order, so when the Pie series is read the list holds just
    // the three objects up to the chart, and position 3 raises.
    const TCase cases[] = {
        {"colour no integer", "<Colour>65535</Colour>", "<Colour>yellow</Colour>", "'yellow' is not a valid integer value"},
        {"format without font",
         R"(<Font Size="10" Colour="255" Bold="Yes" Italic="No" Underline="Yes" Strikethrough="Yes"/>)", "",
         "Missing XML node for Conditional Format"},
        {"series missing", R"(ChartSeriesList Count="1")", R"(ChartSeriesList Count="2")", "Missing XML node for Chart Series 2"},
        {"series to an object after the chart", R"(ValueDataset="1")", R"(ValueDataset="3")", "List index out of bounds (3)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kStyledDocument;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        // Only the first match is replaced. The cases rely on which element comes first in the
        // file.
        text.replace(at, c.from.size(), c.to);
        TReported reported;
        TPremQuery q(TestEnvironment(reported));
        EXPECT_FALSE(q.ReadXml(text, true));
        // Exactly one error must be reported, and its text must be the message raised by the
        // format or series reader.
        ASSERT_EQ(reported.errors.size(), 1u);
        EXPECT_EQ(reported.errors[0].first, c.message);
    }
}

}  // namespace
}  // namespace stratum
