/*
 * Keeps one worksheet part of a workbook. Load parses it lazily and lifts every row and cell out
 * of sheetData into the rows_ and cells_ maps keyed by position. The rest stays a pugixml tree
 * that the setters edit in place. Value writes, row sources, formats, fits and column widths take
 * numbers from seq_, which order them against each other. Every changing call goes through Touch,
 * which loads the part and marks it dirty; Reset drops all of it. New elements enter through
 * InsertInOrder so the required element order holds. Charts live in a drawing part found through
 * the sheet's relationships.
 */
#include "outputs/workbook/Worksheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "outputs/workbook/Styles.h"
#include "outputs/workbook/XlsxWorkbook.h"
#include "outputs/workbook/XmlText.h"

namespace stratum::xlsx {

namespace {

// These are the worksheet's largest column and row; CheckCell rejects anything beyond them.
constexpr int kMaxCol = 16384;
constexpr int kMaxRow = 1048576;

// The elements of a worksheet part in the order the format requires.
const char* const kSheetOrder[] = {
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr", "sheetProtection",
    "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate", "customSheetViews", "mergeCells",
    "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions", "pageMargins",
    "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties", "cellWatches", "ignoredErrors",
    "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
    "webPublishItems", "tableParts", "extLst"};
constexpr int kSheetOrderCount = sizeof(kSheetOrder) / sizeof(kSheetOrder[0]);
// This is the order used to place a missing header or footer element among its siblings.
const char* const kHeaderFooterOrder[] = {"oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"};

// Strips any prefix, so "x:row" gives "row". The prefix is never checked against its namespace.
const char* LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Text and other non-element nodes never match.
bool IsLocal(pugi::xml_node n, const char* local) {
    return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}

// A name not in the list ranks -1.
int Rank(const char* local, const char* const* order, int count) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(order[i], local) == 0) return i;
    return -1;
}

// The relationship id attribute (r:id, whatever the prefix) of an element.
pugi::xml_attribute RelIdAttr(pugi::xml_node n) {
    // Only a prefixed attribute named id matches, so a bare "id" is skipped.
    for (auto a : n.attributes()) {
        const char* name = a.name();
        const char* colon = std::strchr(name, ':');
        if (colon && std::strcmp(colon + 1, "id") == 0) return a;
    }
    return {};
}

// Searches all descendants depth-first and returns the first match in document order.
pugi::xml_node FindDescendant(pugi::xml_node n, const char* local) {
    return n.find_node([local](pugi::xml_node x) { return IsLocal(x, local); });
}

// Serialises the node with its markup and no indentation, so a cell's children can be kept
// verbatim as text.
std::string NodeText(pugi::xml_node n) {
    struct W : pugi::xml_writer {
        std::string s;
        void write(const void* d, size_t n) override { s.append(static_cast<const char*>(d), n); }
    } w;
    n.print(w, "", pugi::format_raw);
    return w.s;
}

// Column number of the letters at the start of a cell reference, 0 when none.
int ColumnOfRef(const char* ref) {
    // For "AB12" this gives 1 * 26 + 2 = 28. Lower case counts, and reading stops at the first
    // non-letter.
    int col = 0;
    for (; *ref; ++ref) {
        char c = *ref;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
    }
    return col;
}

void CheckCell(int col, int row) {
    if (col < 1 || col > kMaxCol || row < 1 || row > kMaxRow)
        throw EWorkbookError("The cell (" + std::to_string(col) + ", " + std::to_string(row) + ") is outside the worksheet");
}

void CheckRange(const TXlRange& r) {
    // Both corners are checked first, then the order, so a reversed range is rejected as empty.
    CheckCell(r.firstCol, r.firstRow);
    CheckCell(r.lastCol, r.lastRow);
    if (r.lastCol < r.firstCol || r.lastRow < r.firstRow)
        throw EWorkbookError("The range " + XlRangeAddress(r) + " is empty");
}

// Column width in characters to points, as the format defines it for the default font.
double WidthToPoints(double width, int mdw) {
    // For width 8.43 and digit width 7: trunc((2158.08 + 18) / 256 * 7) = 59 px, times 0.75 =
    // 44.25 pt.
    double px = std::trunc((256.0 * width + std::trunc(128.0 / mdw)) / 256.0 * mdw);
    return px * 0.75;
}

}  // namespace

// Nothing is read here; the part is parsed on first use.
TXlsxWorksheet::TXlsxWorksheet(TXlsxWorkbook& book, std::string partName) : book_(book), part_(std::move(partName)) {}

std::string TXlsxWorksheet::EmptySheetXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/>"
           "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
           "</worksheet>";
}

// The name is held by the workbook, not by the sheet.
std::string TXlsxWorksheet::Name() const { return book_.SheetName(this); }

void TXlsxWorksheet::Load() const {
    if (loaded_) return;
    std::string bytes = book_.Package().Read(part_);
    auto res = doc_.load_buffer(bytes.data(), bytes.size(), kParseFlags);
    if (!res) throw EWorkbookError("The workbook part " + part_ + " is not well-formed XML: " + res.description());
    // After parsing, the tree holds its own copy of the content, so the raw bytes are released.
    bytes.clear();
    bytes.shrink_to_fit();
    pugi::xml_node root = doc_.document_element();
    if (!IsLocal(root, "worksheet")) throw EWorkbookError("The workbook part " + part_ + " is not a worksheet");
    std::string rootName = root.name();
    // "x:worksheet" gives "x:" and an unprefixed root gives "". Qualified uses this for new
    // elements.
    prefix_ = rootName.substr(0, rootName.size() - std::strlen("worksheet"));

    pugi::xml_node data = Find("sheetData");
    int prevRow = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (!IsLocal(row, "row")) continue;
        // A row without r follows the previous one. A repeated row number replaces the earlier
        // info.
        int r = row.attribute("r") ? row.attribute("r").as_int() : prevRow + 1;
        if (r < 1 || r > kMaxRow) throw EWorkbookError("The workbook part " + part_ + " has a row outside the worksheet");
        prevRow = r;
        TRowInfo info;
        bool customFormat = false;
        // ht and customHeight go into fields. Every other attribute, s and customFormat included,
        // is kept escaped in attrs.
        for (auto a : row.attributes()) {
            std::string_view n = a.name();
            if (n == "r" || n == "spans") continue;
            if (n == "ht") { info.height = a.as_double(); continue; }
            if (n == "customHeight") { info.customHeight = a.as_bool(); continue; }
            if (n == "s") { info.style = a.as_uint(); info.hasStyle = true; }
            if (n == "customFormat") customFormat = a.as_bool();
            info.attrs += ' ';
            info.attrs += a.name();
            info.attrs += "=\"";
            AppendEscaped(info.attrs, a.value(), true);
            info.attrs += '"';
        }
        // A row's s counts only with customFormat set.
        if (!customFormat) info.hasStyle = false;
        rows_[r] = std::move(info);
        int prevCol = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (!IsLocal(c, "c")) continue;
            // A cell without r follows the previous cell. An r without letters gives column 0 and
            // is rejected.
            int col = c.attribute("r") ? ColumnOfRef(c.attribute("r").value()) : prevCol + 1;
            if (col < 1 || col > kMaxCol) throw EWorkbookError("The workbook part " + part_ + " has a cell outside the worksheet");
            prevCol = col;
            TCell cell;
            // A cell read from the file stays Raw: its attributes other than s go into extra, and
            // its child elements go into text as XML.
            cell.kind = TCell::Raw;
            cell.seq = 0;
            for (auto a : c.attributes()) {
                std::string_view n = a.name();
                if (n == "r") continue;
                if (n == "s") { cell.style = a.as_uint(); cell.hasStyle = true; continue; }
                cell.extra += ' ';
                cell.extra += a.name();
                cell.extra += "=\"";
                AppendEscaped(cell.extra, a.value(), true);
                cell.extra += '"';
            }
            for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) cell.text += NodeText(k);
            cells_[Key(r, col)] = std::move(cell);
        }
    }
    while (data && data.first_child()) data.remove_child(data.first_child());
    // loaded_ is set only after the whole part parsed, so a failed Load leaves it false.
    loaded_ = true;
}

void TXlsxWorksheet::Touch() {
    Load();
    dirty_ = true;
}

// Unsaved edits, sources, formats and fits are dropped. The next use parses the part again.
void TXlsxWorksheet::Reset() {
    loaded_ = false;
    dirty_ = false;
    wroteFormulas_ = false;
    doc_.reset();
    cells_.clear();
    rows_.clear();
    sources_.clear();
    formats_.clear();
    fits_.clear();
    widthSeq_.clear();
    autoFilter_.reset();
    brokenSharedFormulas_.clear();
    sourcesRead_ = false;
}

pugi::xml_node TXlsxWorksheet::Root() const {
    Load();
    return doc_.document_element();
}

pugi::xml_node TXlsxWorksheet::Find(const char* local) const {
    // Looks only at direct children of the root and does not call Load; callers must have loaded
    // the part.
    for (pugi::xml_node n = doc_.document_element().first_child(); n; n = n.next_sibling())
        if (IsLocal(n, local)) return n;
    return {};
}

// Inserts before the first sibling that ranks later, so unknown elements (rank -1) are passed
// over. Adding conditionalFormatting to dimension, sheetData and pageMargins places it before
// pageMargins.
pugi::xml_node TXlsxWorksheet::InsertInOrder(const char* local) {
    pugi::xml_node root = Root();
    int rank = Rank(local, kSheetOrder, kSheetOrderCount);
    std::string name = Qualified(local);
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        if (Rank(LocalName(n.name()), kSheetOrder, kSheetOrderCount) > rank) return root.insert_child_before(name.c_str(), n);
    }
    return root.append_child(name.c_str());
}

pugi::xml_node TXlsxWorksheet::Ensure(const char* local) {
    Load();
    if (auto n = Find(local)) return n;
    return InsertInOrder(local);
}

pugi::xml_node TXlsxWorksheet::FirstSheetView() {
    // When no sheetView exists, one is made with workbookViewId 0.
    pugi::xml_node views = Ensure("sheetViews");
    for (pugi::xml_node v = views.first_child(); v; v = v.next_sibling())
        if (IsLocal(v, "sheetView")) return v;
    pugi::xml_node v = views.append_child(Qualified("sheetView").c_str());
    v.append_attribute("workbookViewId") = 0;
    return v;
}

// ---- values ---------------------------------------------------------------

TXlsxWorksheet::TCell& TXlsxWorksheet::CellAt(int col, int row) { return cells_[Key(row, col)]; }

// Looks in a Raw cell's XML for an f tag with t="shared" and an si. begin and end bound that
// element, and master means the tag has a ref. For <f t="shared" ref="B2:B9" si="3">A2*2</f> the
// result is 3 with master set. The search needs a space after "f", so a plain <f> formula returns
// -1.
int TXlsxWorksheet::SharedFormulaGroup(const std::string& inner, bool& master, size_t& begin, size_t& end) const {
    master = false;
    std::string open = "<" + prefix_ + "f ";
    begin = inner.find(open);
    if (begin == std::string::npos) return -1;
    size_t tagEnd = inner.find('>', begin);
    if (tagEnd == std::string::npos) return -1;
    std::string_view tag(inner.data() + begin, tagEnd - begin);
    if (tag.find("t=\"shared\"") == std::string_view::npos) return -1;
    size_t si = tag.find("si=\"");
    if (si == std::string_view::npos) return -1;
    master = tag.find("ref=\"") != std::string_view::npos;
    // A self-closing tag such as <f t="shared" si="3"/> ends right after its ">".
    if (inner[tagEnd - 1] == '/') {
        end = tagEnd + 1;
    } else {
        std::string close = "</" + prefix_ + "f>";
        size_t c = inner.find(close, tagEnd);
        // Without a closing tag, the element runs to the end of the text.
        end = c == std::string::npos ? inner.size() : c + close.size();
    }
    return std::atoi(std::string(tag.substr(si + 4)).c_str());
}

// Empty returns before CellAt, so no map entry is made. Any other value creates the cell when it
// is missing.
void TXlsxWorksheet::Put(int col, int row, const TXlValue& v) {
    if (v.kind == TXlValue::TKind::Empty) return;
    TCell& cell = CellAt(col, row);
    if (cell.kind == TCell::Raw) {
        // The first cell of a shared formula holds the formula of the whole
        // group; once it is overwritten the other cells keep their values
        // but lose a formula that no longer has a source.
        bool master = false;
        size_t b = 0, e = 0;
        int group = SharedFormulaGroup(cell.text, master, b, e);
        if (group >= 0 && master) brokenSharedFormulas_.push_back(group);
    }
    cell.seq = seq_++;
    // The attributes kept from the file, such as t, go, but hasStyle and style stay.
    cell.extra.clear();
    cell.number = v.number;
    switch (v.kind) {
    case TXlValue::TKind::Empty: break;  // not reached: Empty leaves the cell
    case TXlValue::TKind::Text:
        // An empty text is a null: the value goes, the style stays.
        cell.kind = v.text.empty() ? TCell::Cleared : TCell::Text;
        cell.text = v.text;
        break;
    case TXlValue::TKind::Number: cell.kind = TCell::Number; cell.text.clear(); break;
    case TXlValue::TKind::Date: cell.kind = TCell::Date; cell.text.clear(); break;
    case TXlValue::TKind::Formula: cell.kind = TCell::Formula; cell.text = v.text; break;
    }
}

void TXlsxWorksheet::SetValue(int col, int row, const TXlValue& value) {
    CheckCell(col, row);
    Touch();
    Put(col, row, value);
}

void TXlsxWorksheet::SetBlock(const TXlRange& range, const std::vector<std::vector<TXlValue>>& values) {
    CheckRange(range);
    Touch();
    // Rows and values beyond the range are ignored. A short row leaves the cells to its right
    // unchanged.
    for (size_t r = 0; r < values.size() && static_cast<int>(r) < range.Height(); ++r)
        for (size_t c = 0; c < values[r].size() && static_cast<int>(c) < range.Width(); ++c)
            if (values[r][c].kind != TXlValue::TKind::Empty)
                Put(range.firstCol + static_cast<int>(c), range.firstRow + static_cast<int>(r), values[r][c]);
}

void TXlsxWorksheet::AddRowSource(const TXlRange& range, TRowSource next) {
    CheckRange(range);
    if (!next) throw EWorkbookError("A row source needs a function that reads its rows");
    Touch();
    // The source is not read now; its sequence number places it among the other writes.
    sources_.push_back({range, std::move(next), seq_++, false});
}

void TXlsxWorksheet::AddRowSource(const TXlRange& range, TRowSource next, const TXlRangeFormat& format) {
    AddRowSource(range, std::move(next));
    sources_.back().formatted = true;
    // The format is tied to the source just pushed, through its index.
    formats_.push_back({range, format, nextFormatId_++, static_cast<int>(sources_.size()) - 1});
}

void TXlsxWorksheet::FormatRange(const TXlRange& range, const TXlRangeFormat& format) {
    CheckRange(range);
    Touch();
    // Only recorded; -1 means the format is not tied to a row source.
    formats_.push_back({range, format, nextFormatId_++, -1});
}

// ---- sizes ----------------------------------------------------------------

void TXlsxWorksheet::SetColumnAttr(int col, const char* name, const std::string* value) {
    // A col entry covers columns min to max. An entry for 2 to 6, changed at column 4, becomes 2
    // to 3, 4 to 4 and 5 to 6, so only column 4 changes. A column with no entry gets one before
    // the first entry that starts after it, which keeps the entries ascending. A null value
    // removes the attribute.
    pugi::xml_node cols = Ensure("cols");
    std::string colName = Qualified("col");
    pugi::xml_node hit;
    for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling()) {
        if (!IsLocal(c, "col")) continue;
        int lo = c.attribute("min").as_int(), hi = c.attribute("max").as_int();
        if (col < lo || col > hi) continue;
        // Split a span so that only this column changes.
        if (lo < col) {
            pugi::xml_node before = cols.insert_copy_before(c, c);
            before.attribute("max").set_value(col - 1);
            c.attribute("min").set_value(col);
        }
        if (hi > col) {
            pugi::xml_node after = cols.insert_copy_after(c, c);
            after.attribute("min").set_value(col + 1);
            c.attribute("max").set_value(col);
        }
        hit = c;
        break;
    }
    if (!hit) {
        pugi::xml_node before;
        for (pugi::xml_node c = cols.first_child(); c; c = c.next_sibling())
            if (IsLocal(c, "col") && c.attribute("min").as_int() > col) {
                before = c;
                break;
            }
        hit = before ? cols.insert_child_before(colName.c_str(), before) : cols.append_child(colName.c_str());
        hit.append_attribute("min") = col;
        hit.append_attribute("max") = col;
        // Readers want a width on every column entry: the sheet's default.
        pugi::xml_node fmt = Find("sheetFormatPr");
        double w = fmt && fmt.attribute("defaultColWidth") ? fmt.attribute("defaultColWidth").as_double() : 9.140625;
        std::string ws;
        AppendNumber(ws, w);
        hit.append_attribute("width") = ws.c_str();
    }
    if (value) {
        auto a = hit.attribute(name);
        if (!a) a = hit.append_attribute(name);
        a.set_value(value->c_str());
    } else {
        hit.remove_attribute(name);
    }
}

void TXlsxWorksheet::SetColumnWidth(int col, double width) {
    CheckCell(col, 1);
    // A NaN fails this test as well.
    if (!(width >= 0 && width <= 255)) throw EWorkbookError("The column width " + std::to_string(width) + " is not valid");
    Touch();
    std::string w, one = "1";
    AppendNumber(w, width);
    SetColumnAttr(col, "width", &w);
    SetColumnAttr(col, "customWidth", &one);
    // Because the number is taken later than any earlier fit's, it lets the two be ordered.
    widthSeq_[col] = seq_++;  // an earlier fit of the column gives way to this width
}

void TXlsxWorksheet::SetColumnHidden(int col, bool hidden) {
    CheckCell(col, 1);
    Touch();
    std::string one = "1";
    SetColumnAttr(col, "hidden", hidden ? &one : nullptr);
}

void TXlsxWorksheet::SetRowHeight(int row, double height) {
    CheckCell(1, row);
    if (!(height >= 0 && height <= 409)) throw EWorkbookError("The row height " + std::to_string(height) + " is not valid");
    Touch();
    // Kept in rows_, not the tree, because sheetData was lifted out at Load.
    TRowInfo& info = rows_[row];
    info.height = height;
    info.customHeight = true;
}

void TXlsxWorksheet::AutoFitColumn(int col, int firstRow, int lastRow) {
    CheckCell(col, firstRow);
    CheckCell(col, lastRow);
    Touch();
    // Only recorded, with its own sequence number; the width comes later.
    fits_.push_back({col, firstRow, lastRow, 0, seq_++});
}

double TXlsxWorksheet::ColumnWidthPoints(int col) const {
    // Uses the first col entry that covers the column. Hidden gives 0, and an entry without a
    // width falls to the sheet default. With no defaultColWidth, base 8 and digit width 7 give 8 +
    // 182/256 characters, which is 61 px or 45.75 pt.
    int mdw = book_.Styles().MaxDigitWidth();
    for (pugi::xml_node c = Find("cols").first_child(); c; c = c.next_sibling()) {
        if (!IsLocal(c, "col")) continue;
        if (col < c.attribute("min").as_int() || col > c.attribute("max").as_int()) continue;
        if (c.attribute("hidden").as_bool()) return 0;
        if (c.attribute("width")) return WidthToPoints(c.attribute("width").as_double(), mdw);
        break;
    }
    pugi::xml_node fmt = Find("sheetFormatPr");
    if (fmt && fmt.attribute("defaultColWidth")) return WidthToPoints(fmt.attribute("defaultColWidth").as_double(), mdw);
    double base = fmt && fmt.attribute("baseColWidth") ? fmt.attribute("baseColWidth").as_double() : 8;
    // The default width is the base width in digits plus the margins and the grid line.
    return WidthToPoints(base + std::trunc(5.0 / mdw * 256) / 256, mdw);
}

double TXlsxWorksheet::RowHeightPoints(int row) const {
    auto it = rows_.find(row);
    // Only a non-negative height counts as the row's own; otherwise the sheet default applies,
    // else 15.
    if (it != rows_.end() && it->second.height >= 0) return it->second.height;
    pugi::xml_node fmt = Find("sheetFormatPr");
    return fmt && fmt.attribute("defaultRowHeight") ? fmt.attribute("defaultRowHeight").as_double() : 15.0;
}

// Walks columns and then rows, summing sizes until the one that holds the point. It returns
// 0-based indexes and an EMU offset inside the cell. With 48 pt columns and x = 100, columns 1 and
// 2 fit (96 pt), so col is 2 and the offset is 4 pt. Hidden columns add 0 and are passed over.
TCellPoint TXlsxWorksheet::Locate(double x, double y) const {
    TCellPoint p;
    double acc = 0;
    int col = 1;
    for (; col < kMaxCol; ++col) {
        double w = ColumnWidthPoints(col);
        if (acc + w > x) break;
        acc += w;
    }
    p.col = col - 1;
    p.colOff = std::llround((x - acc) * kEmuPerPoint);
    acc = 0;
    int row = 1;
    for (; row < kMaxRow; ++row) {
        double h = RowHeightPoints(row);
        if (acc + h > y) break;
        acc += h;
    }
    p.row = row - 1;
    p.rowOff = std::llround((y - acc) * kEmuPerPoint);
    return p;
}

// ---- conditional formats ----------------------------------------------------

int TXlsxWorksheet::ConditionalFormatCount(const TXlRange& range) const {
    // Only holders whose sqref equals this range's address exactly are counted, summed over every
    // such holder.
    std::string sqref = XlRangeAddress(range);
    int n = 0;
    for (pugi::xml_node cf = Root().first_child(); cf; cf = cf.next_sibling()) {
        if (!IsLocal(cf, "conditionalFormatting") || sqref != cf.attribute("sqref").value()) continue;
        for (pugi::xml_node r = cf.first_child(); r; r = r.next_sibling())
            if (IsLocal(r, "cfRule")) ++n;
    }
    return n;
}

void TXlsxWorksheet::SetConditionalFormat(const TXlRange& range, int index, const TXlConditionalFormat& f) {
    // All checks come before Touch, so bad input changes nothing. The comparator is checked only
    // for CellValue.
    CheckRange(range);
    static const char* const kOperators[] = {nullptr, "between", "notBetween", "equal", "notEqual",
                                             "greaterThan", "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
    const bool cellValue = f.type == TXlConditionType::CellValue;
    int op = static_cast<int>(f.comparator);
    if (cellValue && (op < 1 || op > 8))
        throw EWorkbookError("The conditional format comparator " + std::to_string(op) + " is not valid");
    if (!cellValue && f.type != TXlConditionType::Expression)
        throw EWorkbookError("The conditional format type " + std::to_string(static_cast<int>(f.type)) + " is not valid");
    int count = ConditionalFormatCount(range);
    if (index < 0 || index > count)
        throw EWorkbookError("There is no conditional format " + std::to_string(index) + " on " + XlRangeAddress(range));
    Touch();
    std::string sqref = XlRangeAddress(range);

    pugi::xml_node rule;
    int seen = 0;
    // index counts rules over all matching holders in document order.
    for (pugi::xml_node cf = Root().first_child(); cf && !rule; cf = cf.next_sibling()) {
        if (!IsLocal(cf, "conditionalFormatting") || sqref != cf.attribute("sqref").value()) continue;
        for (pugi::xml_node r = cf.first_child(); r; r = r.next_sibling())
            if (IsLocal(r, "cfRule") && seen++ == index) {
                rule = r;
                break;
            }
    }
    if (!rule) {
        // Priorities are unique over the sheet, extensions included.
        int maxPriority = 0;
        Root().find_node([&](pugi::xml_node n) {
            if (IsLocal(n, "cfRule")) maxPriority = std::max(maxPriority, n.attribute("priority").as_int());
            return false;
        });
        pugi::xml_node holder;
        for (pugi::xml_node cf = Root().first_child(); cf; cf = cf.next_sibling())
            if (IsLocal(cf, "conditionalFormatting") && sqref == cf.attribute("sqref").value()) holder = cf;
        if (!holder) {
            holder = InsertInOrder("conditionalFormatting");
            holder.append_attribute("sqref") = sqref.c_str();
        }
        rule = holder.append_child(Qualified("cfRule").c_str());
        rule.append_attribute("priority") = maxPriority + 1;
    }
    // Only the rule's priority survives; its other attributes and formulas are rebuilt.
    std::string priority = rule.attribute("priority").value();
    rule.remove_attributes();
    while (rule.first_child()) rule.remove_child(rule.first_child());
    rule.append_attribute("type") = cellValue ? "cellIs" : "expression";
    rule.append_attribute("dxfId") = book_.Styles().AddDxf(f);
    rule.append_attribute("priority") = priority.c_str();
    if (cellValue) rule.append_attribute("operator") = kOperators[op];
    auto formula = [&](const std::string& text) {
        // One leading "=" is dropped, so "=A1>5" and "A1>5" give the same rule.
        std::string t = (!text.empty() && text[0] == '=') ? text.substr(1) : text;
        rule.append_child(Qualified("formula").c_str()).text().set(t.c_str());
    };
    formula(f.formula1);
    if (cellValue && (f.comparator == TXlComparator::Between || f.comparator == TXlComparator::NotBetween))
        formula(f.formula2);
}

// ---- charts -------------------------------------------------------------------

std::string TXlsxWorksheet::DrawingPart() const {
    // The last drawing element is used. A missing or external relationship gives "", meaning no
    // drawing.
    pugi::xml_node d = Root();
    pugi::xml_node drawing;
    for (pugi::xml_node n = d.first_child(); n; n = n.next_sibling())
        if (IsLocal(n, "drawing")) drawing = n;
    if (!drawing) return {};
    const TRelationship* rel = book_.Package().Rels(part_).Find(RelIdAttr(drawing).value());
    if (!rel || rel->external) return {};
    return TPackage::ResolveTarget(part_, rel->target);
}

std::vector<pugi::xml_node> TXlsxWorksheet::ChartAnchors() const {
    // Only anchors whose graphic frame holds a chart count, so chart indexes skip pictures and
    // shapes.
    std::vector<pugi::xml_node> out;
    std::string part = DrawingPart();
    if (part.empty() || !book_.Package().Has(part)) return out;
    pugi::xml_node root = book_.Package().Xml(part).doc.document_element();
    for (pugi::xml_node a = root.first_child(); a; a = a.next_sibling()) {
        if (!(IsLocal(a, "twoCellAnchor") || IsLocal(a, "oneCellAnchor") || IsLocal(a, "absoluteAnchor"))) continue;
        pugi::xml_node frame = FindDescendant(a, "graphicFrame");
        if (frame && FindDescendant(frame, "chart")) out.push_back(a);
    }
    return out;
}

int TXlsxWorksheet::ChartCount() const { return static_cast<int>(ChartAnchors().size()); }

std::string TXlsxWorksheet::EnsureDrawing() {
    // Makes the drawing part, its content type and the sheet's relationship to it, then the
    // drawing element.
    std::string part = DrawingPart();
    if (!part.empty()) return part;
    TPackage& pkg = book_.Package();
    part = pkg.FreePartName("xl/drawings/drawing", ".xml");
    pkg.Write(part, EmptyDrawingXml());
    pkg.SetOverride(part, kCtDrawing);
    std::string rid = pkg.Rels(part_).Add(kRelDrawing, TPackage::RelativeTarget(part_, part));
    Touch();
    pugi::xml_node root = Root();
    // The r prefix may be missing from a part that had no relationships.
    std::string relPrefix;
    for (auto a : root.attributes()) {
        std::string n = a.name();
        if (n.rfind("xmlns:", 0) == 0 && std::strcmp(a.value(), kRelNs) == 0) relPrefix = n.substr(6);
    }
    // xmlns:r may already be bound to another namespace; then "rel" is used instead.
    if (relPrefix.empty()) {
        relPrefix = "r";
        if (root.attribute("xmlns:r")) relPrefix = "rel";
        root.append_attribute(("xmlns:" + relPrefix).c_str()) = kRelNs;
    }
    pugi::xml_node drawing = InsertInOrder("drawing");
    drawing.append_attribute((relPrefix + ":id").c_str()) = rid.c_str();
    return part;
}

void TXlsxWorksheet::SetChart(int index, const TXlChart& chart) {
    // The chart XML is made and the input checked before the package changes.
    std::string xml = ChartPartXml(chart);
    if (chart.width <= 0 || chart.height <= 0 || chart.left < 0 || chart.top < 0)
        throw EWorkbookError("The chart's position or size is not valid");
    for (const auto& s : chart.series)
        if (s.valuesRef.empty()) throw EWorkbookError("A chart series has no range of values");
    std::vector<pugi::xml_node> anchors = ChartAnchors();
    int count = static_cast<int>(anchors.size());
    if (index < 0 || index > count) throw EWorkbookError("There is no chart " + std::to_string(index) + " on the worksheet");
    TPackage& pkg = book_.Package();
    // The chart's point position becomes cell anchors.
    TCellPoint from = Locate(chart.left, chart.top);
    TCellPoint to = Locate(chart.left + chart.width, chart.top + chart.height);

    std::string drawingPart = index < count ? DrawingPart() : EnsureDrawing();
    TXmlPart& drawing = pkg.Xml(drawingPart);
    pugi::xml_node root = drawing.doc.document_element();
    std::string rid;
    int shapeId = 0;
    pugi::xml_node old;
    // Replacing rewrites the chart part the old anchor refers to, keeping its relationship id and
    // shape id.
    if (index < count) {
        old = anchors[static_cast<size_t>(index)];
        pugi::xml_node ref = FindDescendant(FindDescendant(old, "graphicFrame"), "chart");
        rid = RelIdAttr(ref).value();
        const TRelationship* rel = pkg.Rels(drawingPart).Find(rid);
        if (!rel) throw EWorkbookError("The workbook part " + drawingPart + " refers to a chart that is missing");
        std::string chartPart = TPackage::ResolveTarget(drawingPart, rel->target);
        pkg.Write(chartPart, xml);
        pkg.SetOverride(chartPart, kCtChart);
        shapeId = FindDescendant(old, "cNvPr").attribute("id").as_int();
    } else {
        std::string chartPart = pkg.FreePartName("xl/charts/chart", ".xml");
        pkg.Write(chartPart, xml);
        pkg.SetOverride(chartPart, kCtChart);
        rid = pkg.Rels(drawingPart).Add(kRelChart, TPackage::RelativeTarget(drawingPart, chartPart));
    }
    if (shapeId <= 0) {
        // A new shape gets an id one above the largest cNvPr id in the drawing, 2 at least.
        int maxId = 1;
        root.find_node([&](pugi::xml_node n) {
            if (IsLocal(n, "cNvPr")) maxId = std::max(maxId, n.attribute("id").as_int());
            return false;
        });
        shapeId = maxId + 1;
    }
    // The namespaces are declared on the fragment so it parses on its own.
    std::string anchorXml =
        "<xdr:twoCellAnchor xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
        ChartAnchorXml(from, to, shapeId, rid) + "</xdr:twoCellAnchor>";
    pugi::xml_document frag;
    frag.load_buffer(anchorXml.data(), anchorXml.size(), kParseFlags);
    // The new anchor takes the old one's place, so chart indexes stay as they were.
    pugi::xml_node made = old ? root.insert_copy_before(frag.document_element(), old) : root.append_copy(frag.document_element());
    (void)made;
    if (old) root.remove_child(old);
    // The drawing part is marked dirty so that its edits are kept.
    drawing.dirty = true;
}

// ---- window, filter, page ------------------------------------------------------

void TXlsxWorksheet::SetAutoFilter(const TXlRange& range) {
    CheckRange(range);
    Touch();
    pugi::xml_node f = Ensure("autoFilter");
    // Any filter columns or sort state of an earlier filter are dropped.
    f.remove_attributes();
    while (f.first_child()) f.remove_child(f.first_child());
    f.append_attribute("ref") = XlRangeAddress(range).c_str();
    autoFilter_ = range;
}

void TXlsxWorksheet::FreezePanes(int splitCol, int splitRow) {
    if (splitCol < 0 || splitRow < 0 || splitCol >= kMaxCol || splitRow >= kMaxRow)
        throw EWorkbookError("The frozen panes (" + std::to_string(splitCol) + ", " + std::to_string(splitRow) + ") are not valid");
    Touch();
    pugi::xml_node view = FirstSheetView();
    // next is taken before removal so the walk goes on past removed nodes.
    for (pugi::xml_node n = view.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (IsLocal(n, "pane") || IsLocal(n, "selection")) view.remove_child(n);
        n = next;
    }
    if (splitCol == 0 && splitRow == 0) return;
    // Both splits give bottomRight, columns only topRight, rows only bottomLeft. Splits of (1, 2)
    // give topLeftCell "B3".
    const char* active = splitCol && splitRow ? "bottomRight" : splitCol ? "topRight" : "bottomLeft";
    // The pane goes first in the view, with its selection right after it.
    pugi::xml_node pane = view.prepend_child(Qualified("pane").c_str());
    if (splitCol) pane.append_attribute("xSplit") = splitCol;
    if (splitRow) pane.append_attribute("ySplit") = splitRow;
    pane.append_attribute("topLeftCell") = XlCellAddress(splitCol + 1, splitRow + 1).c_str();
    pane.append_attribute("activePane") = active;
    pane.append_attribute("state") = "frozen";
    pugi::xml_node sel = view.insert_child_after(Qualified("selection").c_str(), pane);
    sel.append_attribute("pane") = active;
}

void TXlsxWorksheet::SetShowGridlines(bool show) {
    Touch();
    pugi::xml_node view = FirstSheetView();
    // Shown is the default, so the attribute is written only when hiding.
    view.remove_attribute("showGridLines");
    if (!show) view.append_attribute("showGridLines") = "0";
}

void TXlsxWorksheet::SetShowHeadings(bool show) {
    Touch();
    pugi::xml_node view = FirstSheetView();
    view.remove_attribute("showRowColHeaders");
    if (!show) view.append_attribute("showRowColHeaders") = "0";
}

void TXlsxWorksheet::SetTabSelected(bool selected) {
    // sheetView comes before sheetData, so the text up to sheetData shows whether the tab is
    // selected. A sheet that already matches is never parsed or marked dirty.
    if (!loaded_) {
        // Look at the part's text first: most sheets need no change and stay untouched.
        std::string bytes = book_.Package().Read(part_);
        size_t end = bytes.find("sheetData");
        std::string_view head(bytes.data(), end == std::string::npos ? bytes.size() : end);
        bool now = head.find("tabSelected=\"1\"") != std::string_view::npos ||
                   head.find("tabSelected=\"true\"") != std::string_view::npos;
        if (now == selected) return;
    }
    pugi::xml_node view = FirstSheetView();
    bool now = view.attribute("tabSelected").as_bool();
    if (now == selected) return;
    Touch();
    view.remove_attribute("tabSelected");
    if (selected) view.prepend_attribute("tabSelected") = "1";
}

void TXlsxWorksheet::SetHeaderFooterCentre(const char* element, const std::string& text) {
    // Empty text returns before Touch, so the sheet is left unchanged.
    if (text.empty()) return;
    Touch();
    pugi::xml_node hf = Ensure("headerFooter");
    pugi::xml_node node;
    for (pugi::xml_node n = hf.first_child(); n; n = n.next_sibling())
        if (IsLocal(n, element)) node = n;
    if (!node) {
        // A missing element goes before the first sibling that ranks later in kHeaderFooterOrder.
        int rank = Rank(element, kHeaderFooterOrder, 6);
        for (pugi::xml_node n = hf.first_child(); n && !node; n = n.next_sibling())
            if (n.type() == pugi::node_element && Rank(LocalName(n.name()), kHeaderFooterOrder, 6) > rank)
                node = hf.insert_child_before(Qualified(element).c_str(), n);
        if (!node) node = hf.append_child(Qualified(element).c_str());
    }
    // The header text is split into its left, centre and right sections; the
    // others and their codes are kept. Text before any section code is centred.
    std::string sections[3];
    int current = 1;
    std::string old = node.text().get();
    for (size_t i = 0; i < old.size(); ++i) {
        // A code other than &L, &C or &R is kept with its character in the current section, so
        // "&&" stays a pair.
        if (old[i] == '&' && i + 1 < old.size()) {
            char c = old[i + 1];
            if (c == 'L' || c == 'C' || c == 'R') {
                current = c == 'L' ? 0 : c == 'C' ? 1 : 2;
                ++i;
                continue;
            }
            sections[current] += old[i];
            sections[current] += c;
            ++i;
            continue;
        }
        sections[current] += old[i];
    }
    // Old "&LPage &P&CTitle" with text "A & B" gives "&LPage &P&CA && B".
    sections[1].clear();
    for (char c : text) {
        sections[1] += c;
        // Doubling "&" keeps the caller's text literal.
        if (c == '&') sections[1] += '&';
    }
    std::string result;
    const char* codes[3] = {"&L", "&C", "&R"};
    for (int s = 0; s < 3; ++s)
        if (!sections[s].empty()) result += codes[s] + sections[s];
    node.text().set(result.c_str());
}

void TXlsxWorksheet::SetCentreHeader(const std::string& text) { SetHeaderFooterCentre("oddHeader", text); }
void TXlsxWorksheet::SetCentreFooter(const std::string& text) { SetHeaderFooterCentre("oddFooter", text); }

}  // namespace stratum::xlsx
