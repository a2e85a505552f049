/*
 * Converts export formats to and from their texts, tracks a grid's column widths and row heights,
 * and reads and writes a grid output with its output objects. TOutputGrid keeps the sizes read
 * from the file as text entries and only counts the ones added later, so growing a grid by many
 * rows adds no entry per row. ReadXml accepts both the nested OutputGrid element and older files
 * that put the attributes and numbered object elements on the Output element itself; it then links
 * each auto filter to the objects it names. SizeToObjects grows or shrinks the grid to cover every
 * object.
 */
#include "query/QueryOutputGrid.h"

#include <algorithm>
#include <map>

#include "dataaccess/VkQuery.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// The inverse of SizeEntries: each entry is followed by CRLF, so ["30", "40"] gives
// "30\r\n40\r\n".
std::string SizeLines(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) text += e + "\r\n";
    return text;
}

// Only the final empty line is dropped; blank lines inside the text stay as entries.
std::vector<std::string> SizeEntries(const std::string& text) {
    std::vector<std::string> lines = TextToLines(text);
    // The text ends with a line break, which makes no entry.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

// The comparison is case-sensitive. "Yes" is read as COM and written back as "COM"; any other
// unknown text is NotSet.
TExportFormat ExportFormatFromText(std::string_view text) {
    if (text == "COM" || text == "Yes") return TExportFormat::COM;
    if (text == "SpeedCOM") return TExportFormat::SpeedCOM;
    if (text == "CSV") return TExportFormat::CSV;
    if (text == "XML") return TExportFormat::XML;
    if (text == "MIQUEST") return TExportFormat::MIQUEST;
    return TExportFormat::NotSet;
}

const char* ExportFormatText(TExportFormat format) {
    switch (format) {
        case TExportFormat::COM: return "COM";
        case TExportFormat::SpeedCOM: return "SpeedCOM";
        case TExportFormat::CSV: return "CSV";
        case TExportFormat::XML: return "XML";
        case TExportFormat::MIQUEST: return "MIQUEST";
        // NotSet is written as "Not Set", which ExportFormatFromText reads back as NotSet because
        // it matches no other text.
        default: return "Not Set";
    }
}

// ---- TOutputGrid ---------------------------------------------------------------------------

void TOutputGrid::TSizes::Truncate(size_t count) {
    // Keeps the first count entries, the stored ones first and then the added ones. With 5 stored
    // and 10 added, Truncate(8) leaves 5 stored and 3 added, and Truncate(3) leaves 3 stored and 0
    // added; a count at or beyond the total changes nothing.
    if (count >= Count()) return;
    if (count >= stored.size()) {
        added = count - stored.size();
    } else {
        stored.resize(count);
        added = 0;
    }
}

// The added entries are filled with the given text after the stored ones.
std::vector<std::string> TOutputGrid::Entries(const TSizes& sizes, const char* added) {
    std::vector<std::string> entries = sizes.stored;
    entries.insert(entries.end(), sizes.added, added);
    return entries;
}

// An index outside the grid gives missing, one past the stored entries gives added, and any other
// index gives its stored text read as a number.
int TOutputGrid::Entry(const TSizes& sizes, int index, int missing, int added) {
    if (index < 0 || static_cast<size_t>(index) >= sizes.Count()) return missing;
    if (static_cast<size_t>(index) >= sizes.stored.size()) return added;
    return XmlInt(sizes.stored[static_cast<size_t>(index)]);
}

// Every stored width starts as "30" and every height as "20". With no columns the row count
// becomes 0.
void TOutputGrid::SetSize(int cols, int rows) {
    cols_ = std::max(cols, 0);
    rows_ = cols_ > 0 ? std::max(rows, 0) : 0;
    widths_ = {std::vector<std::string>(static_cast<size_t>(cols_), "30"), 0};
    heights_ = {std::vector<std::string>(static_cast<size_t>(std::max(rows, 0)), "20"), 0};
}

void TOutputGrid::Resize(int cols, int rows) {
    cols = std::max(cols, 0);
    rows = std::max(rows, 0);
    // Columns beyond cols go with their widths; rows beyond rows with their heights.
    if (cols < cols_) widths_.Truncate(widths_.Count() - std::min(widths_.Count(), static_cast<size_t>(cols_ - cols)));
    if (rows < rows_) heights_.Truncate(heights_.Count() - std::min(heights_.Count(), static_cast<size_t>(rows_ - rows)));
    // New ones are counted, not stored: a block of a million rows adds a number.
    if (cols > cols_) widths_.added += static_cast<size_t>(cols - cols_);
    if (rows > rows_) heights_.added += static_cast<size_t>(rows - rows_);
    cols_ = cols;
    // A grid without columns has no rows, as in SetSize.
    rows_ = cols > 0 ? rows : 0;
}

// Widths default to 64 both outside the grid and for added columns, and heights default to 20.
int TOutputGrid::ColWidth(int c) const { return Entry(widths_, c, 64, 64); }

int TOutputGrid::RowHeight(int r) const { return Entry(heights_, r, 20, 20); }

// ---- TQueryOutputGrid --------------------------------------------------------------------------

TQueryOutputGrid::TQueryOutputGrid(TPremQuery& query)
    : TQueryOutput(query, TQueryOutputType::OutputGrid), objects_(*this) {}

// A Down data set covers RecordCount rows and field-count columns from its cell, and Across swaps
// the two. Row 2, Col 1, Down, 10 records and 3 fields give rows 12 and cols 4; text and function
// objects cover only their own cell. Resize then gets one more of each, 5 and 13, and can also
// shrink the grid.
void TQueryOutputGrid::SizeToObjects() {
    int rows = 0, cols = 0;
    for (int i = 0; i < objects_.Count(); ++i) {
        TOutputObject& o = objects_.Items(i);
        switch (o.Kind()) {
            case TOutputObjectKind::DataSet: {
                const int rc = o.RecordCount();
                const int fc = o.Fields.Count();
                if (o.Direction == TOutputDirection::Down) {
                    rows = std::max(rows, o.Row + rc);
                    cols = std::max(cols, o.Col + fc);
                } else {
                    rows = std::max(rows, o.Row + fc);
                    cols = std::max(cols, o.Col + rc);
                }
                break;
            }
            case TOutputObjectKind::Text:
            case TOutputObjectKind::Function:
                rows = std::max(rows, o.Row);
                cols = std::max(cols, o.Col);
                break;
            default:
                break;
        }
    }
    grid_.Resize(cols + 1, rows + 1);
}

void TQueryOutputGrid::RenameField(const TStatement& statement, const std::string& oldName, const std::string& newName) {
    for (int i = 0; i < objects_.Count(); ++i) {
        TOutputObject& o = objects_.Items(i);
        // Only data set objects bound to this very statement are renamed.
        if (o.Kind() == TOutputObjectKind::DataSet && o.Statement == &statement) o.Fields.Rename(oldName, newName);
    }
}

bool TQueryOutputGrid::ReadXml(const pugi::xml_node& output) {
    const pugi::xml_node own = output.child("OutputGrid");
    // Without a nested OutputGrid element, the attributes are read from the Output element itself.
    const pugi::xml_node g = own ? own : output;
    std::string v;
    const int rowCount = XmlInt(AttrText(g, "RowCount"));
    const int colCount = XmlInt(AttrText(g, "ColCount"));
    // ShowGrid and ShowHeaders default to true when the attribute is absent; AutoClearCells gets
    // whatever YesBool makes of an empty text.
    ShowGrid = AttrText(g, "ShowGrid", v) ? YesBool(v) : true;
    ShowHeaders = AttrText(g, "ShowHeaders", v) ? YesBool(v) : true;
    SplitAtCol = XmlInt(AttrText(g, "SplitAtCol"));
    SplitAtRow = XmlInt(AttrText(g, "SplitAtRow"));
    ExportToExcel = ExportFormatFromText(AttrText(g, "ExportToExcel"));
    AutoClearCells = YesBool(AttrText(g, "AutoClearCells"));
    // The counts and sizes are applied only when a Colwidths element exists; otherwise the grid
    // keeps its current size. Row heights are read only together with widths.
    if (const pugi::xml_node widths = g.child("Colwidths")) {
        grid_.SetSize(colCount, rowCount);
        grid_.SetColWidths(SizeEntries(NodeText(widths)));
        if (const pugi::xml_node heights = g.child("RowHeights")) grid_.SetRowHeights(SizeEntries(NodeText(heights)));
    }

    objects_.Clear();
    const pugi::xml_node list = g.child("OutputObjects");
    if (!list) return true;
    const int count = XmlInt(AttrText(list, "Count"));
    std::map<int, pugi::xml_node> elements;
    // The map orders the objects by number. emplace keeps the first entry under a number, so an
    // OutputObjects child wins over an older numbered element of the same number.
    for (const TSequencedChild& c : ChildrenInSequence(list, "OutputObject", count)) elements.emplace(c.sequence, c.node);
    // Older files name each object element by its number, under the grid element.
    for (const pugi::xml_node& c : g.children()) {
        const std::string_view name = c.name();
        // The name must start with "OutputObject" and have a suffix that is exactly the decimal
        // form of a number from 1 to count. "OutputObject3" is read, while "OutputObject03" and
        // "OutputObjects" are skipped.
        if (name.size() <= 12 || name.substr(0, 12) != "OutputObject") continue;
        const int n = XmlInt(name.substr(12));
        if (n >= 1 && n <= count && name.substr(12) == std::to_string(n)) elements.emplace(n, c);
    }
    for (const auto& [n, e] : elements) {
        TOutputObject& o = objects_.Add(OutputObjectKindFromText(AttrText(e, "DataType")));
        o.ObjectName = AttrText(e, "ObjectName");
        // An object whose ReadXml fails is removed, so the list holds only usable objects.
        if (!o.ReadXml(e)) objects_.Remove(&o);
    }
    // Filters are linked only after every object exists, so a filter can name an object read after
    // it.
    for (int i = 0; i < objects_.Count(); ++i)
        if (auto* f = dynamic_cast<TOutputAutoFilter*>(&objects_.Items(i))) {
            f->LeftObject = objects_.FindObject(f->LeftObjectName);
            f->RightObject = objects_.FindObject(f->RightObjectName);
        }
    return true;
}

bool TQueryOutputGrid::WriteXml(pugi::xml_node output) const {
    // Always writes the nested form and both size lists, whatever form was read.
    pugi::xml_node g = output.append_child("OutputGrid");
    SetAttr(g, "RowCount", grid_.RowCount());
    SetAttr(g, "ColCount", grid_.ColCount());
    SetAttr(g, "ShowGrid", YesNoText(ShowGrid));
    SetAttr(g, "ShowHeaders", YesNoText(ShowHeaders));
    SetAttr(g, "SplitAtRow", SplitAtRow);
    SetAttr(g, "SplitAtCol", SplitAtCol);
    SetAttr(g, "ExportToExcel", ExportFormatText(ExportToExcel));
    SetAttr(g, "AutoClearCells", YesNoText(AutoClearCells));
    SetNodeText(g.append_child("Colwidths"), SizeLines(grid_.ColWidths()), false);
    SetNodeText(g.append_child("RowHeights"), SizeLines(grid_.RowHeights()), false);
    pugi::xml_node list = g.append_child("OutputObjects");
    SetAttr(list, "Count", objects_.Count());
    // Objects are renumbered from 1 in list order.
    for (int i = 0; i < objects_.Count(); ++i) objects_.Items(i).WriteXml(list, i + 1);
    return true;
}

}  // namespace stratum
