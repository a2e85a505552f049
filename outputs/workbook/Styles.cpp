/*
 * Edits a workbook's parsed style sheet and derives new cell formats (xf entries) from existing
 * ones. Apply copies a base xf, layers a range format's font, fill, border and alignment over it,
 * and interns each font, fill, border and the resulting xf, so XML that serializes identically
 * reuses one index. Each interning index is built lazily from a section's existing children on
 * first use, and missing sections are created in schema order. Results are cached by input
 * (applyCache_, dateCache_, fontCache_), and every change marks the part dirty so it is saved.
 */
#include "outputs/workbook/Styles.h"

#include <cmath>
#include <cstring>

#include "outputs/workbook/XmlText.h"

namespace stratum::xlsx {

// A minimal style sheet with one font, two fills, one border and one cell format, each at index 0
// or 1.
const char* const kDefaultStylesXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "<scheme val=\"minor\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "</styleSheet>";

namespace {

// The sections of a style sheet in the order the format requires them.
const char* const kSectionOrder[] = {"numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs",
                                     "cellStyles", "dxfs", "tableStyles", "colors", "extLst"};
// The order of a border's children, used when a missing side has to be inserted.
const char* const kBorderSideOrder[] = {"start", "end", "left", "right", "top", "bottom", "diagonal", "vertical", "horizontal"};

// nullptr means the side is cleared without a line; a value outside the switch is written as thin.
const char* LineName(TXlBorderLine line) {
    switch (line) {
    case TXlBorderLine::None: return nullptr;
    case TXlBorderLine::Thin: return "thin";
    case TXlBorderLine::Medium: return "medium";
    case TXlBorderLine::Dashed: return "dashed";
    case TXlBorderLine::Dotted: return "dotted";
    case TXlBorderLine::Thick: return "thick";
    case TXlBorderLine::Double: return "double";
    case TXlBorderLine::Hair: return "hair";
    case TXlBorderLine::MediumDashed: return "mediumDashed";
    case TXlBorderLine::DashDot: return "dashDot";
    case TXlBorderLine::MediumDashDot: return "mediumDashDot";
    case TXlBorderLine::DashDotDot: return "dashDotDot";
    case TXlBorderLine::MediumDashDotDot: return "mediumDashDotDot";
    case TXlBorderLine::SlantDashDot: return "slantDashDot";
    }
    return "thin";
}

// Unknown names get -1, which places them before the first known section.
int SectionRank(const char* name) {
    for (int i = 0; i < 11; ++i)
        if (std::strcmp(kSectionOrder[i], name) == 0) return i;
    return -1;
}

// The raw serialization serves as the interning key, so nodes that differ only in attribute order
// get different keys and are stored twice.
std::string NodeText(pugi::xml_node n) {
    struct W : pugi::xml_writer {
        std::string s;
        void write(const void* d, size_t n) override { s.append(static_cast<const char*>(d), n); }
    } w;
    n.print(w, "", pugi::format_raw);
    return w.s;
}

// A missing child is inserted before the first existing child that comes later in the order:
// adding right to a border holding left and top puts it before top.
pugi::xml_node ChildInOrder(pugi::xml_node parent, const char* name, const char* const* order, int count) {
    if (auto c = parent.child(name)) return c;
    int rank = -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(order[i], name) == 0) rank = i;
    for (auto c = parent.first_child(); c; c = c.next_sibling()) {
        for (int i = rank + 1; i < count; ++i)
            if (std::strcmp(order[i], c.name()) == 0) return parent.insert_child_before(name, c);
    }
    return parent.append_child(name);
}

// On: the element is created if missing and its val removed, so its presence alone means on;
// underline is written as val="single". Off removes the element.
void SetFlag(pugi::xml_node font, const char* name, bool on) {
    auto n = font.child(name);
    if (on) {
        if (!n) n = font.prepend_child(name);
        n.remove_attribute("val");
        if (std::strcmp(name, "u") == 0) n.append_attribute("val") = "single";
    } else if (n) {
        font.remove_child(n);
    }
}

void SetAttr(pugi::xml_node n, const char* name, const std::string& value) {
    auto a = n.attribute(name);
    if (!a) a = n.append_attribute(name);
    a.set_value(value.c_str());
}

}  // namespace

TStyles::TStyles(TXmlPart& part) : part_(part) {
    root_ = part_.doc.child("styleSheet");
    if (!root_) throw EWorkbookError("The workbook's styles part has no style sheet");
}

// A new section starts with count 0 at its ranked position and marks the part dirty.
pugi::xml_node TStyles::Section(const char* name) {
    if (auto s = root_.child(name)) return s;
    int rank = SectionRank(name);
    pugi::xml_node made;
    for (auto c = root_.first_child(); c && !made; c = c.next_sibling()) {
        int r = SectionRank(c.name());
        if (r > rank) made = root_.insert_child_before(name, c);
    }
    if (!made) made = root_.append_child(name);
    made.append_attribute("count") = 0;
    part_.dirty = true;
    return made;
}

// Only element children count, so comments or whitespace nodes do not inflate the count.
void TStyles::SetCount(pugi::xml_node section) {
    unsigned n = 0;
    for (auto c = section.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    SetAttr(section, "count", std::to_string(n));
}

// The first call for a section indexes its existing items by position; duplicate items keep the
// first position, since emplace does not overwrite. A new candidate is appended, and its index is
// the number of items before it.
uint32_t TStyles::Intern(const char* section, const char* item, pugi::xml_node candidate,
                         std::unordered_map<std::string, uint32_t>& index, bool& built) {
    pugi::xml_node sec = Section(section);
    if (!built) {
        uint32_t i = 0;
        for (auto c : sec.children(item)) index.emplace(NodeText(c), i++);
        built = true;
    }
    std::string key = NodeText(candidate);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    uint32_t n = 0;
    for (auto c : sec.children(item)) { (void)c; ++n; }
    sec.append_copy(candidate);
    SetCount(sec);
    index.emplace(std::move(key), n);
    part_.dirty = true;
    return n;
}

// Returns a null node when the parent has n or fewer such children.
static pugi::xml_node NthChild(pugi::xml_node parent, const char* name, uint32_t n) {
    for (auto c : parent.children(name)) {
        if (n == 0) return c;
        --n;
    }
    return {};
}

uint32_t TStyles::Apply(uint32_t xf, int formatId, const TXlRangeFormat& f, uint8_t pos) {
    // The key packs the base xf into the high 32 bits, the format id above bit 4, and the position
    // flags into the low four bits.
    uint64_t key = (static_cast<uint64_t>(xf) << 32) | (static_cast<uint64_t>(formatId) << 4) | pos;
    auto cached = applyCache_.find(key);
    if (cached != applyCache_.end()) return cached->second;

    pugi::xml_node xfs = Section("cellXfs");
    pugi::xml_node baseXf = NthChild(xfs, "xf", xf);
    // An xf index that does not exist falls back to xf 0; if there is none at all, a fresh xf with
    // all ids 0 is used.
    if (!baseXf) baseXf = NthChild(xfs, "xf", 0);
    scratch_.reset();
    pugi::xml_node nx = baseXf ? scratch_.append_copy(baseXf) : scratch_.append_child("xf");
    if (!baseXf) {
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) nx.append_attribute(a) = 0;
    }

    // Font
    if (f.fontName || f.fontSize || f.bold || f.italic || f.underline) {
        // The font of the base xf is copied, changed and interned; the base font in the sheet is
        // never modified.
        pugi::xml_node base = NthChild(Section("fonts"), "font", nx.attribute("fontId").as_uint());
        pugi::xml_document fd;
        pugi::xml_node font = base ? fd.append_copy(base) : fd.append_child("font");
        if (f.bold) SetFlag(font, "b", *f.bold);
        if (f.italic) SetFlag(font, "i", *f.italic);
        if (f.underline) SetFlag(font, "u", *f.underline);
        if (f.fontSize) {
            auto sz = font.child("sz");
            if (!sz) sz = font.append_child("sz");
            std::string v;
            AppendNumber(v, *f.fontSize);
            SetAttr(sz, "val", v);
        }
        if (f.fontName) {
            auto name = font.child("name");
            if (!name) name = font.append_child("name");
            SetAttr(name, "val", *f.fontName);
            // A theme scheme would make readers show the theme's font instead.
            font.remove_child("scheme");
        }
        uint32_t id = Intern("fonts", "font", font, fontIndex_, fontsBuilt_);
        SetAttr(nx, "fontId", std::to_string(id));
        SetAttr(nx, "applyFont", "1");
    }
    // Fill
    if (f.fillColour) {
        pugi::xml_document fd;
        auto fill = fd.append_child("fill");
        auto pf = fill.append_child("patternFill");
        pf.append_attribute("patternType") = "solid";
        pf.append_child("fgColor").append_attribute("rgb") = ArgbColour(*f.fillColour).c_str();
        // The pattern's background colour uses indexed 64.
        pf.append_child("bgColor").append_attribute("indexed") = 64;
        uint32_t id = Intern("fills", "fill", fill, fillIndex_, fillsBuilt_);
        SetAttr(nx, "fillId", std::to_string(id));
        SetAttr(nx, "applyFill", "1");
    }
    // Borders: which edge of the range reaches each side of this cell.
    const std::optional<TXlBorderLine>* sides[4] = {
        &f.edges[(pos & kFirstCol) ? 0 : 4], &f.edges[(pos & kLastCol) ? 2 : 4],
        &f.edges[(pos & kFirstRow) ? 1 : 5], &f.edges[(pos & kLastRow) ? 3 : 5]};
    // The edges of the range reach a cell's sides by position: left uses edges[0] in the first
    // column, else edges[4]; right uses edges[2] in the last column, else edges[4]; top and bottom
    // use edges[1] and edges[3] on the range's first and last rows, else edges[5]. So the middle
    // cell of a 3×3 range gets edges[4] and edges[5] only.
    const char* sideNames[4] = {"left", "right", "top", "bottom"};
    if (sides[0]->has_value() || sides[1]->has_value() || sides[2]->has_value() || sides[3]->has_value()) {
        pugi::xml_node base = NthChild(Section("borders"), "border", nx.attribute("borderId").as_uint());
        pugi::xml_document bd;
        pugi::xml_node border = base ? bd.append_copy(base) : bd.append_child("border");
        for (int s = 0; s < 4; ++s) {
            if (!sides[s]->has_value()) continue;
            auto side = ChildInOrder(border, sideNames[s], kBorderSideOrder, 9);
            // Style and colour are cleared before the new line is set; a None line leaves an empty
            // side element.
            side.remove_attribute("style");
            while (side.first_child()) side.remove_child(side.first_child());
            if (const char* line = LineName(**sides[s])) {
                side.append_attribute("style") = line;
                side.append_child("color").append_attribute("indexed") = 64;
            }
        }
        uint32_t id = Intern("borders", "border", border, borderIndex_, bordersBuilt_);
        SetAttr(nx, "borderId", std::to_string(id));
        SetAttr(nx, "applyBorder", "1");
    }
    // Alignment
    if (f.horizontal || f.vertical || f.wrapText) {
        auto al = nx.child("alignment");
        if (!al) al = nx.prepend_child("alignment");
        if (f.horizontal) {
            const char* h[] = {"general", "left", "right", "center"};
            // The enum's value indexes the table of attribute names.
            SetAttr(al, "horizontal", h[static_cast<int>(*f.horizontal)]);
        }
        if (f.vertical) {
            const char* v[] = {"bottom", "center", "top"};
            SetAttr(al, "vertical", v[static_cast<int>(*f.vertical)]);
        }
        if (f.wrapText) {
            if (*f.wrapText) SetAttr(al, "wrapText", "1");
            else al.remove_attribute("wrapText");
        }
        SetAttr(nx, "applyAlignment", "1");
    }
    // Interning the finished xf means equal derived formats share one index; the result is cached
    // under the full key.
    uint32_t id = Intern("cellXfs", "xf", nx, xfIndex_, xfsBuilt_);
    applyCache_.emplace(key, id);
    return id;
}

// Built-in ids in the listed ranges are dates, and other ids below 164 are not. A custom code's
// first section is scanned with quoted text and escaped characters skipped; inside brackets only h
// or s count, so "[h]:mm" is a date while "0.00;[Red]-0.00" is not. An unknown id is not a date.
bool TStyles::IsDateNumFmt(uint32_t id) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58)) return true;
    if (id < 164) return false;
    for (auto n : root_.child("numFmts").children("numFmt")) {
        if (n.attribute("numFmtId").as_uint() != id) continue;
        std::string code = n.attribute("formatCode").value();
        bool quoted = false, bracket = false;
        for (size_t i = 0; i < code.size(); ++i) {
            char c = code[i];
            if (quoted) { quoted = c != '"'; continue; }
            if (bracket) { bracket = c != ']'; if (c == 'h' || c == 'H' || c == 's' || c == 'S') return true; continue; }
            if (c == '"') quoted = true;
            else if (c == '[') bracket = true;
            else if (c == '\\' || c == '_' || c == '*') ++i;
            else if (c == ';') break;  // the first section decides
            else if (std::strchr("dDmMyYhHsS", c)) return true;
        }
        return false;
    }
    return false;
}

// An existing dd/mm/yyyy format is reused; otherwise a new one gets the id after the highest
// existing one, and never below 164. The id is remembered for later calls.
uint32_t TStyles::DateNumFmtId() {
    if (dateNumFmt_ >= 0) return static_cast<uint32_t>(dateNumFmt_);
    pugi::xml_node sec = root_.child("numFmts");
    uint32_t maxId = 163;
    for (auto n : sec.children("numFmt")) {
        uint32_t id = n.attribute("numFmtId").as_uint();
        if (std::strcmp(n.attribute("formatCode").value(), "dd/mm/yyyy") == 0) {
            dateNumFmt_ = static_cast<int>(id);
            return id;
        }
        if (id > maxId) maxId = id;
    }
    sec = Section("numFmts");
    auto n = sec.append_child("numFmt");
    n.append_attribute("numFmtId") = maxId + 1;
    n.append_attribute("formatCode") = "dd/mm/yyyy";
    SetCount(sec);
    part_.dirty = true;
    dateNumFmt_ = static_cast<int>(maxId + 1);
    return maxId + 1;
}

uint32_t TStyles::WithDateFormat(uint32_t xf) {
    auto cached = dateCache_.find(xf);
    if (cached != dateCache_.end()) return cached->second;
    pugi::xml_node base = NthChild(Section("cellXfs"), "xf", xf);
    uint32_t result = xf;
    // An xf that already shows a date keeps its index; otherwise a copy with the date number
    // format is interned.
    if (!base || !IsDateNumFmt(base.attribute("numFmtId").as_uint())) {
        scratch_.reset();
        pugi::xml_node nx = base ? scratch_.append_copy(base) : scratch_.append_child("xf");
        if (!base)
            for (const char* a : {"fontId", "fillId", "borderId", "xfId"}) nx.append_attribute(a) = 0;
        SetAttr(nx, "numFmtId", std::to_string(DateNumFmtId()));
        SetAttr(nx, "applyNumberFormat", "1");
        result = Intern("cellXfs", "xf", nx, xfIndex_, xfsBuilt_);
    }
    dateCache_.emplace(xf, result);
    return result;
}

// The differential format always sets a font colour and a solid fill, along with the flags that
// are on, and is interned among the dxfs.
uint32_t TStyles::AddDxf(const TXlConditionalFormat& cf) {
    pugi::xml_document d;
    auto dxf = d.append_child("dxf");
    auto font = dxf.append_child("font");
    if (cf.bold) font.append_child("b");
    if (cf.italic) font.append_child("i");
    if (cf.strikeout) font.append_child("strike");
    if (cf.underline) font.append_child("u").append_attribute("val") = "single";
    font.append_child("color").append_attribute("rgb") = ArgbColour(cf.fontColour).c_str();
    auto pf = dxf.append_child("fill").append_child("patternFill");
    pf.append_attribute("patternType") = "solid";
    // In a differential format the solid colour is the background colour.
    pf.append_child("bgColor").append_attribute("rgb") = ArgbColour(cf.fillColour).c_str();
    return Intern("dxfs", "dxf", dxf, dxfIndex_, dxfsBuilt_);
}

// Reads sections without creating them, so measuring never changes the part. A <b> without val
// means bold.
TFontMetrics TStyles::FontOf(uint32_t xf) {
    auto cached = fontCache_.find(xf);
    if (cached != fontCache_.end()) return cached->second;
    TFontMetrics m;
    pugi::xml_node x = NthChild(root_.child("cellXfs"), "xf", xf);
    pugi::xml_node font = NthChild(root_.child("fonts"), "font", x ? x.attribute("fontId").as_uint() : 0);
    if (font) {
        if (auto sz = font.child("sz")) m.size = sz.attribute("val").as_double(11.0);
        auto b = font.child("b");
        m.bold = b && (b.attribute("val").empty() || b.attribute("val").as_bool());
    }
    fontCache_.emplace(xf, m);
    return m;
}

int TStyles::MaxDigitWidth() {
    // Proportional sans fonts draw digits at 7 px at 11 pt; larger default fonts widen the unit.
    double size = FontOf(0).size;
    // 11 pt gives 7 px, 14 pt gives lround(8.91) = 9, and 8 pt gives 5; smaller fonts are clamped
    // to 5.
    int w = static_cast<int>(std::lround(7.0 * size / 11.0));
    return w < 5 ? 5 : w;
}

}  // namespace stratum::xlsx
