/*
 * Implements the border and conditional-format styles of a grid output. A border style owns up to
 * six edge objects. Edge creates them on first use, while HasEdge and EdgeCode read them without
 * creating any. SetBorderPreset clears a style and fills its edges from a preset number, and
 * EdgeLine maps an edge code to a drawn line. Comparators convert between numbers and texts
 * through one table. A conditional-format list owns its formats, hands each its query, and reads
 * them from XML or writes them back; a format renders its formulas by substituting query
 * parameters first and system parameters second.
 */
#include "query/OutputStyle.h"

#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryParameter.h"
#include "query/QueryXml.h"
#include "session/SystemParams.h"

namespace stratum {

namespace {

// Shared by Edge and Items so both report a bad index with the same text; index 7 gives "List
// index out of bounds (7)".
[[noreturn]] void IndexError(int index) {
    throw EStratumError("List index out of bounds (" + std::to_string(index) + ")");
}

// True only for 0 to 5 (kEdgeCount is 6). It guards every use of edges_ as an index, so a negative
// or large index never reaches the array.
bool ValidEdge(int index) { return index >= 0 && index < kEdgeCount; }

// Ordered so each text's position equals its TvkSSComparator number: "EQUAL" sits at 3, as
// kCompEqual is 3. Reordering the table breaks both conversions and every XML document written
// with it.
constexpr const char* kComparators[] = {"UNDEFINED", "BETWEEN", "NOT_BETWEEN", "EQUAL", "NOT_EQUAL",
                                        "GREATER",   "LESS",    "GREATER_OR_EQUAL", "LESS_OR_EQUAL"};
// Derived from the table, so a text added to it widens the range both conversions accept; here it
// is 9.
constexpr int kComparatorCount = static_cast<int>(sizeof(kComparators) / sizeof(kComparators[0]));

}  // namespace

// ---- borders ------------------------------------------------------------------------------

TvkSSEdgeStyle& TvkSSBorderStyle::Edge(int index) {
    // Checked before indexing, because std::array::operator[] does no bounds check of its own.
    if (!ValidEdge(index)) IndexError(index);
    std::unique_ptr<TvkSSEdgeStyle>& slot = edges_[static_cast<size_t>(index)];
    // Slots stay null until first asked for, which is what lets HasEdge tell set edges from
    // untouched ones. The new edge starts at kEdgeNone through its member initializer.
    if (!slot) slot = std::make_unique<TvkSSEdgeStyle>(index);
    return *slot;
}

// The range test short-circuits first, so an out-of-range index returns false instead of reading
// past the array.
bool TvkSSBorderStyle::HasEdge(int index) const { return ValidEdge(index) && edges_[static_cast<size_t>(index)]; }

std::uint8_t TvkSSBorderStyle::EdgeCode(int index) const {
    // Goes through HasEdge so this const path never creates an edge. EdgeCode(9) and an empty slot
    // both give kEdgeNone.
    return HasEdge(index) ? edges_[static_cast<size_t>(index)]->Style : kEdgeNone;
}

void TvkSSBorderStyle::Clear() {
    // reset frees each edge and leaves its slot null, so HasEdge is false again until Edge
    // recreates the edge.
    for (auto& e : edges_) e.reset();
}

void SetBorderPreset(TvkSSBorderStyle& style, int borderType) {
    // Clearing first makes presets replace rather than add: applying 2 after 4 leaves only the
    // thin bottom edge.
    style.Clear();
    // Each call goes through Edge, which creates a missing slot, so the presets never need to test
    // HasEdge.
    auto set = [&style](int edge, std::uint8_t code) { style.Edge(edge).Style = code; };
    switch (borderType) {
        case 1: set(kEdgeTop, kEdgeThin); break;
        case 2: set(kEdgeBottom, kEdgeThin); break;
        case 3: set(kEdgeBottom, kEdgeDouble); break;
        case 4:
            // Preset 4 sets all six edges, the two inside ones included. Presets 6 and 8 loop only
            // from Left (0) to Bottom (3), the outer box.
            for (int e = 0; e < kEdgeCount; ++e) set(e, kEdgeThin);
            break;
        case 5: set(kEdgeLeft, kEdgeThin); break;
        case 6:
            for (int e = kEdgeLeft; e <= kEdgeBottom; ++e) set(e, kEdgeThin);
            break;
        case 7: set(kEdgeRight, kEdgeThin); break;
        case 8:
            // The same outer box as preset 6, but with kEdgeThick (5) on every side.
            for (int e = kEdgeLeft; e <= kEdgeBottom; ++e) set(e, kEdgeThick);
            break;
        case 9: set(kEdgeBottom, kEdgeThick); break;
        case 10:
            set(kEdgeTop, kEdgeThin);
            set(kEdgeBottom, kEdgeThin);
            break;
        case 11:
            set(kEdgeTop, kEdgeThin);
            set(kEdgeBottom, kEdgeDouble);
            break;
        case 12:
            set(kEdgeTop, kEdgeThin);
            set(kEdgeBottom, kEdgeThick);
            break;
        // An unknown number leaves the style just cleared, so every edge reads as kEdgeNone.
        default: break;
    }
}

TvkSSEdgeLine EdgeLine(int code) {
    using S = TvkSSLineStyle;
    using W = TvkSSLineWeight;
    // For example, code 6 (kEdgeDouble) gives a thin double line and code 5 (kEdgeThick) a thick
    // continuous one.
    switch (code) {
        case 0: return {S::None, W::Thin};
        case 1: return {S::Continuous, W::Thin};
        case 2: return {S::Continuous, W::Medium};
        case 3: return {S::Dash, W::Thin};
        case 4: return {S::Dot, W::Thin};
        case 5: return {S::Continuous, W::Thick};
        case 6: return {S::Double, W::Thin};
        case 7: return {S::Continuous, W::Hairline};
        case 8: return {S::Dash, W::Medium};
        case 9: return {S::DashDot, W::Thin};
        case 10: return {S::DashDot, W::Medium};
        case 11: return {S::DashDotDot, W::Thin};
        case 12: return {S::DashDotDot, W::Medium};
        case 13: return {S::SlantDashDot, W::Thin};
        case 14: return {S::None, W::Thin};
        // Codes past 14 and negative codes fall back to a thin continuous line, not to none.
        default: return {S::Continuous, W::Thin};
    }
}

// ---- comparators ----------------------------------------------------------------------------

const char* ComparatorText(int comparator) {
    // Range-checked because the comparator may be any int read from a document; kComparators[0] is
    // "UNDEFINED".
    return comparator >= 0 && comparator < kComparatorCount ? kComparators[comparator] : kComparators[0];
}

int ComparatorFromText(std::string_view text) {
    // Linear search over the nine texts; the index found is the comparator number, since the table
    // is ordered by number. "greater" gives 5.
    for (int i = 0; i < kComparatorCount; ++i)
        if (SameText(text, kComparators[i])) return i;
    // Equal to the result for the text "UNDEFINED" itself, so an unknown text and the explicit one
    // cannot be told apart after reading.
    return kCompUndefined;
}

// ---- TvkSSConditionalFormat -------------------------------------------------------------------

std::string TvkSSConditionalFormat::RenderFormula(int which, const TSystemParamValues& values) const {
    // Works on a copy, so substitution never alters the stored formula.
    std::string formula = which == 1 ? Formula1 : Formula2;
    // This "$V" test is case-sensitive, unlike the per-parameter test below. A formula without
    // "$V" skips both parameter and system-parameter substitution.
    if (formula.find("$V") == std::string::npos) return formula;
    // With a null query no parameter is substituted, but the system parameters still are.
    if (query_) {
        const TQueryParamList& params = query_->Parameters();
        for (int i = 0; i < params.Count(); ++i) {
            const TQueryParameter& p = params.Items(static_cast<size_t>(i));
            const std::string placeholder = p.Placeholder();
            // Parameters are applied in list order to the text as changed so far. A value that
            // itself holds a later parameter's placeholder is therefore replaced too.
            if (AnsiUpperCase(formula).find(AnsiUpperCase(placeholder)) == std::string::npos) continue;
            formula = ReplaceAll(formula, placeholder, p.PlainValue());
        }
    }
    // System parameters are substituted last, on text that already holds the parameter values.
    return SubstituteExtractParams(formula, values);
}

void TvkSSConditionalFormat::ReadXml(const pugi::xml_node& e) {
    const std::string type = ReadChildText("ConditionType", e);
    // A non-numeric or empty ConditionType leaves the current value, kConditionCellValue unless it
    // was set before.
    if (IsNumeric(type)) ConditionType = XmlInt(type);

    // find_node searches the whole subtree depth first, so the first Font element at any depth
    // below e is used.
    const pugi::xml_node font = e.find_node(
        [](const pugi::xml_node& n) { return n.type() == pugi::node_element && std::string_view(n.name()) == "Font"; });
    if (!font) throw EStratumError("Missing XML node for Conditional Format");
    Font.Size = ReadAttrInt("Size", font);
    Font.Bold = ReadAttrYesNo("Bold", font);
    Font.Italic = ReadAttrYesNo("Italic", font);
    Font.Underline = ReadAttrYesNo("Underline", font);
    Font.StrikeOut = ReadAttrYesNo("Strikethrough", font);
    Font.Colour = ReadAttrInt("Colour", font);

    const std::string colour = ReadChildText("Colour", e);
    // Unlike ConditionType, Colour must convert, and the error quotes the text that was read.
    const std::optional<int> c = TryStrToInt(colour);
    if (!c) throw EStratumError("'" + colour + "' is not a valid integer value");
    Colour = *c;

    // An unknown comparator text gives kCompUndefined without an error.
    Comparator = ComparatorFromText(ReadChildText("Comparator", e));
    Formula1 = ReadChildText("Formula1", e);
    Formula2 = ReadChildText("Formula2", e);
}

void TvkSSConditionalFormat::WriteXml(pugi::xml_node parent) const {
    // Writes ConditionType, Font, Colour, Comparator, Formula1, then Formula2. The Font attributes
    // use the same names ReadXml reads, so a written format reads back unchanged.
    pugi::xml_node e = parent.append_child("ConditionalFormat");
    AddTextElement(e, "ConditionType", std::to_string(ConditionType));
    pugi::xml_node f = e.append_child("Font");
    SetAttr(f, "Size", Font.Size);
    SetAttr(f, "Colour", Font.Colour);
    SetAttr(f, "Bold", YesNoText(Font.Bold));
    SetAttr(f, "Italic", YesNoText(Font.Italic));
    SetAttr(f, "Underline", YesNoText(Font.Underline));
    SetAttr(f, "Strikethrough", YesNoText(Font.StrikeOut));
    AddTextElement(e, "Colour", std::to_string(Colour));
    AddTextElement(e, "Comparator", ComparatorText(Comparator));
    AddTextElement(e, "Formula1", Formula1);
    // Formula2 matters only for the BETWEEN comparators, so it is left out when empty.
    if (!Formula2.empty()) AddTextElement(e, "Formula2", Formula2);
}

// ---- TvkSSConditionalFormats ------------------------------------------------------------------

TvkSSConditionalFormat& TvkSSConditionalFormats::Add() {
    // Each format is kept behind a unique_ptr, so the reference returned stays valid as later Adds
    // grow the vector.
    items_.push_back(std::make_unique<TvkSSConditionalFormat>(query_));
    return *items_.back();
}

TvkSSConditionalFormat& TvkSSConditionalFormats::Items(int index) const {
    // Count returns int, so a negative index fails the same test as one past the end.
    if (index < 0 || index >= Count()) IndexError(index);
    return *items_[static_cast<size_t>(index)];
}

void TvkSSConditionalFormats::ReadXml(const pugi::xml_node& e) {
    // Cleared first, so a read replaces the list rather than appending to it.
    Clear();
    // Every one below the object, in document order (depth first, parents before children).
    std::vector<pugi::xml_node> found;
    std::vector<pugi::xml_node> pending;
    // Children are pushed last to first, so popping from the back visits them first to last. This
    // explicit stack gives a pre-order walk without recursion.
    for (pugi::xml_node c = e.last_child(); c; c = c.previous_sibling()) pending.push_back(c);
    while (!pending.empty()) {
        const pugi::xml_node n = pending.back();
        pending.pop_back();
        if (n.type() != pugi::node_element) continue;
        // A match's own children are still pushed, so a ConditionalFormat nested inside another
        // one is collected too, after its parent.
        if (std::string_view(n.name()) == "ConditionalFormat") found.push_back(n);
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) pending.push_back(c);
    }
    for (const pugi::xml_node& n : found) Add().ReadXml(n);
}

void TvkSSConditionalFormats::WriteXml(pugi::xml_node e) const {
    // Appended directly to e in list order, so reading the element back yields the same order.
    for (const auto& f : items_) f->WriteXml(e);
}

}  // namespace stratum
