/*
 * Implements the workbook over an OOXML package. The constructor finds the workbook part through
 * the package's root relationships and records one entry per sheet element, with a worksheet
 * object only for worksheets; it also makes sure a styles part exists. Worksheet indexes count
 * only entries that have a worksheet, while positions count every sheet element. PositionOf and
 * IndexOf convert between the two. Sheet-scoped defined names and the active tab are stored by
 * position, so every structural edit remaps them. Save writes dirty sheets through temporary
 * files, saves and reopens the package, then resets the sheets and the change flags.
 */
#include "outputs/workbook/XlsxWorkbook.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "functions/StringFuncs.h"
#include "outputs/workbook/XmlText.h"

namespace stratum {

namespace xlsx {

namespace {

// Child elements of the workbook element in the order they must appear. EnsureChild places a new
// child before the first existing sibling that comes later in this list.
const char* const kWorkbookOrder[] = {
    "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets", "functionGroups",
    "externalReferences", "definedNames", "calcPr", "oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr",
    "smartTagTypes", "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
constexpr int kWorkbookOrderCount = sizeof(kWorkbookOrder) / sizeof(kWorkbookOrder[0]);

// Strips a namespace prefix at the first colon: "x:sheet" gives "sheet", and a name without a
// colon is returned as it is.
const char* LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Matches by local name, so a document that prefixes the main namespace ("x:sheet") and one that
// uses it as the default ("sheet") are read alike. Non-element nodes never match.
bool IsLocal(pugi::xml_node n, const char* local) {
    return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
}

// Returns the first attribute whose local name is "id", whatever its prefix, because the
// relationship namespace may be bound to any prefix. Returns a null attribute when there is none.
pugi::xml_attribute RelIdAttr(pugi::xml_node n) {
    for (auto a : n.attributes()) {
        const char* colon = std::strchr(a.name(), ':');
        if (colon && std::strcmp(colon + 1, "id") == 0) return a;
    }
    return {};
}

// Sheet names compare ignoring case, as the spreadsheet application compares them.
bool SameSheetName(std::string_view a, std::string_view b) { return SameText(a, b); }

// Current UTC time to the second, in the year-month-dayThour:minute:secondZ form that the created
// and modified core properties take.
std::string NowW3c() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Temporary files of one save, removed however the save ends.
struct TTempFiles {
    // The destructor deletes every path pushed here, so the files also go when Save throws
    // partway.
    std::vector<std::string> names;
    ~TTempFiles() {
        for (const auto& n : names) std::remove(n.c_str());
    }
};

}  // namespace

// Validation has three steps, each failing with the same error. The package root needs an
// officeDocument relationship, its target part must exist, and that part's root element must be
// named workbook under any prefix.
TXlsxWorkbook::TXlsxWorkbook(std::unique_ptr<TPackage> package) : package_(std::move(package)) {
    const TRelationship* office = package_->Rels("").FindType(kRelOfficeDocument);
    if (!office) throw EWorkbookError("not an OOXML workbook");
    workbookPart_ = TPackage::ResolveTarget("", office->target);
    if (!package_->Has(workbookPart_)) throw EWorkbookError("not an OOXML workbook");
    pugi::xml_node root = package_->Xml(workbookPart_).doc.document_element();
    if (!IsLocal(root, "workbook")) throw EWorkbookError("not an OOXML workbook");
    std::string rootName = root.name();
    // The prefix is whatever precedes "workbook" in the root's qualified name: "x:" for
    // "x:workbook", empty for "workbook". Every element this class creates gets it, so it lands in
    // the same namespace as its siblings.
    prefix_ = rootName.substr(0, rootName.size() - std::strlen("workbook"));
    TRels& rels = package_->Rels(workbookPart_);
    pugi::xml_node sheets = Child(root, "sheets");
    // Every sheet element gets an entry, in document order, so entry positions match the numbers
    // used by localSheetId and activeTab. Only entries whose relationship is an internal worksheet
    // get a TXlsxWorksheet; the others keep a null pointer.
    for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
        if (!IsLocal(s, "sheet")) continue;
        TEntry e;
        e.node = s;
        const TRelationship* rel = rels.Find(RelIdAttr(s).value());
        if (rel && rel->type == kRelWorksheet && !rel->external)
            e.sheet = std::make_unique<TXlsxWorksheet>(*this, TPackage::ResolveTarget(workbookPart_, rel->target));
        entries_.push_back(std::move(e));
    }
    // SheetCount counts worksheets only, so a workbook holding nothing but chart sheets is
    // rejected as well.
    if (SheetCount() == 0) throw EWorkbookError("The workbook has no worksheet");
    if (const TRelationship* st = rels.FindType(kRelStyles)) {
        stylesPart_ = TPackage::ResolveTarget(workbookPart_, st->target);
    }
    // Reached when there is no styles relationship, or when the relationship points at an absent
    // part. Only the first case picks a part name and adds a relationship; both cases write the
    // default styles and their content type.
    if (stylesPart_.empty() || !package_->Has(stylesPart_)) {
        // A workbook without cell formats gets the minimal set, so that cells can be formatted.
        if (stylesPart_.empty()) {
            stylesPart_ = TPackage::ResolveTarget(workbookPart_, "styles.xml");
            // A styles.xml can exist without being linked. A free name is then taken so that part
            // is not overwritten.
            if (package_->Has(stylesPart_)) stylesPart_ = package_->FreePartName("xl/styles", ".xml");
            rels.Add(kRelStyles, TPackage::RelativeTarget(workbookPart_, stylesPart_));
        }
        package_->Write(stylesPart_, kDefaultStylesXml);
        package_->SetOverride(stylesPart_, "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    }
}

pugi::xml_node TXlsxWorkbook::Root() const { return package_->Xml(workbookPart_).doc.document_element(); }

pugi::xml_node TXlsxWorkbook::Child(pugi::xml_node parent, const char* local) const {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (IsLocal(n, local)) return n;
    return {};
}

// Finds or creates the child. rank is the last index of local in order, or -1 if it is absent. The
// new element goes before the first existing element child whose name appears later in order, and
// is appended otherwise. Example: adding definedNames (rank 8) to bookViews, sheets and calcPr
// inserts it before calcPr (rank 9).
pugi::xml_node TXlsxWorkbook::EnsureChild(pugi::xml_node parent, const char* local, const char* const* order, int count) {
    if (auto n = Child(parent, local)) return n;
    int rank = -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(order[i], local) == 0) rank = i;
    std::string name = prefix_ + local;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        for (int i = rank + 1; i < count; ++i)
            if (std::strcmp(order[i], LocalName(n.name())) == 0) return parent.insert_child_before(name.c_str(), n);
    }
    return parent.append_child(name.c_str());
}

// Parsed on first use from the styles part that the constructor made sure exists.
TStyles& TXlsxWorkbook::Styles() {
    if (!styles_) styles_ = std::make_unique<TStyles>(package_->Xml(stylesPart_));
    return *styles_;
}

// Searches by pointer and returns an empty string for a sheet that is not in this workbook.
std::string TXlsxWorkbook::SheetName(const TXlsxWorksheet* sheet) const {
    for (const auto& e : entries_)
        if (e.sheet.get() == sheet) return e.node.attribute("name").value();
    return {};
}

// The table is loaded once, on the first call, whatever the outcome. A missing relationship, a
// missing part or a failed parse leaves it empty, and every index then yields an empty string.
std::string TXlsxWorkbook::SharedString(uint32_t index) {
    if (!sharedStringsLoaded_) {
        sharedStringsLoaded_ = true;
        if (const TRelationship* rel = package_->Rels(workbookPart_).FindType(kRelSharedStrings)) {
            std::string part = TPackage::ResolveTarget(workbookPart_, rel->target);
            if (package_->Has(part)) {
                // The part is parsed into a local document, and only the extracted text of each si
                // is kept.
                pugi::xml_document doc;
                std::string bytes = package_->Read(part);
                if (doc.load_buffer(bytes.data(), bytes.size(), kParseFlags)) {
                    for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling()) {
                        if (!IsLocal(si, "si")) continue;
                        std::string text;
                        // Concatenates every t element under the si, which covers plain strings
                        // and rich-text runs alike. It skips t inside rPh, which holds phonetic
                        // text. The lambda returns false so that find_node walks the whole
                        // subtree.
                        si.find_node([&](pugi::xml_node n) {
                            if (IsLocal(n, "t") && !IsLocal(n.parent(), "rPh")) text += n.text().get();
                            return false;
                        });
                        sharedStrings_.push_back(std::move(text));
                    }
                }
            }
        }
    }
    return index < sharedStrings_.size() ? sharedStrings_[index] : std::string();
}

// ---- the sheet list -----------------------------------------------------------

int TXlsxWorkbook::SheetCount() const {
    int n = 0;
    for (const auto& e : entries_)
        if (e.sheet) ++n;
    return n;
}

// Maps a worksheet index to its position among all sheets. With worksheet, chart, worksheet, index
// 1 is position 2. A negative or too-large index throws. n++ == index compares before counting, so
// the first worksheet matches index 0.
int TXlsxWorkbook::PositionOf(int index) const {
    if (index < 0) throw EWorkbookError("There is no worksheet " + std::to_string(index));
    int n = 0;
    for (size_t p = 0; p < entries_.size(); ++p)
        if (entries_[p].sheet && n++ == index) return static_cast<int>(p);
    throw EWorkbookError("There is no worksheet " + std::to_string(index));
}

// Inverse of PositionOf: the number of worksheets before the position. Returns -1 when the
// position is out of range or holds a non-worksheet. With worksheet, chart, worksheet, position 2
// gives 1 and position 1 gives -1.
int TXlsxWorkbook::IndexOf(int position) const {
    if (position < 0 || position >= static_cast<int>(entries_.size()) || !entries_[static_cast<size_t>(position)].sheet) return -1;
    int n = 0;
    for (int p = 0; p < position; ++p)
        if (entries_[static_cast<size_t>(p)].sheet) ++n;
    return n;
}

TWorksheet& TXlsxWorkbook::Sheet(int index) { return *entries_[static_cast<size_t>(PositionOf(index))].sheet; }

// Exact, case-sensitive comparison. The result is a worksheet index, and a chart sheet of that
// name is never found.
int TXlsxWorkbook::FindSheet(std::string_view name) const {
    int n = 0;
    for (const auto& e : entries_) {
        if (!e.sheet) continue;
        if (name == e.node.attribute("name").value()) return n;
        ++n;
    }
    return -1;
}

int TXlsxWorkbook::FindSheetNoCase(std::string_view name) const {
    int n = 0;
    for (const auto& e : entries_) {
        if (!e.sheet) continue;
        if (SameSheetName(name, e.node.attribute("name").value())) return n;
        ++n;
    }
    return -1;
}

// Returns the first workbookView. With create set, bookViews is added in schema order and
// workbookView appended; without it, the result may be null.
pugi::xml_node TXlsxWorkbook::WorkbookView(bool create) {
    pugi::xml_node root = Root();
    pugi::xml_node views = Child(root, "bookViews");
    if (!views) {
        if (!create) return {};
        views = EnsureChild(root, "bookViews", kWorkbookOrder, kWorkbookOrderCount);
    }
    pugi::xml_node view = Child(views, "workbookView");
    if (!view && create) view = views.append_child((prefix_ + "workbookView").c_str());
    return view;
}

// Reads activeTab from the first workbookView of the last bookViews element, defaulting to 0. The
// constructor leaves at least one entry, so the upper clamp bound is at least 0 and a stale value
// still names a real position.
int TXlsxWorkbook::ActivePosition() const {
    pugi::xml_node views;
    for (pugi::xml_node n = Root().first_child(); n; n = n.next_sibling())
        if (IsLocal(n, "bookViews")) views = n;
    pugi::xml_node view = Child(views, "workbookView");
    int p = view ? view.attribute("activeTab").as_int(0) : 0;
    return std::clamp(p, 0, static_cast<int>(entries_.size()) - 1);
}

// Sets activeTab and lowers firstSheet when it would be greater than the new position.
// activeChanged_ makes the next Save update every worksheet's tab selection.
void TXlsxWorkbook::SetActivePosition(int position) {
    pugi::xml_node view = WorkbookView(true);
    pugi::xml_attribute a = view.attribute("activeTab");
    if (!a) a = view.append_attribute("activeTab");
    a.set_value(position);
    if (view.attribute("firstSheet").as_int() > position) view.attribute("firstSheet").set_value(position);
    package_->Xml(workbookPart_).dirty = true;
    activeChanged_ = true;
}

// When a chart sheet is active, the nearest worksheet at or before it is returned, and 0 when none
// precedes it.
int TXlsxWorkbook::ActiveSheet() const {
    int p = ActivePosition();
    int i = IndexOf(p);
    if (i >= 0) return i;
    // A chart sheet is active: the nearest worksheet stands for it.
    for (int q = p; q >= 0; --q)
        if ((i = IndexOf(q)) >= 0) return i;
    return 0;
}

void TXlsxWorkbook::SetActiveSheet(int index) { SetActivePosition(PositionOf(index)); }

// newPositionOfOld[i] is the new position of the sheet that was at position i, or -1 if that sheet
// is being deleted. Names scoped to a deleted sheet are removed; ids outside the vector keep their
// value.
void TXlsxWorkbook::RemapLocalNames(const std::vector<int>& newPositionOfOld) {
    pugi::xml_node names = Child(Root(), "definedNames");
    for (pugi::xml_node n = names.first_child(); n;) {
        // next is read before a possible removal, because removal unlinks n from its siblings.
        pugi::xml_node next = n.next_sibling();
        if (IsLocal(n, "definedName") && n.attribute("localSheetId")) {
            int old = n.attribute("localSheetId").as_int();
            int now = old >= 0 && old < static_cast<int>(newPositionOfOld.size()) ? newPositionOfOld[static_cast<size_t>(old)] : old;
            if (now < 0) names.remove_child(n);
            else n.attribute("localSheetId").set_value(now);
        }
        n = next;
    }
    if (names && !names.first_child()) Root().remove_child(names);  // an empty list is not allowed
    package_->Xml(workbookPart_).dirty = true;
}

// Picks the first free name SheetN, starting at N = worksheet count + 1 and compared against every
// sheet, ignoring case. With Sheet1 and Sheet3 the count is 2; Sheet3 is taken, so the new sheet
// is Sheet4.
int TXlsxWorkbook::AddSheet() {
    int count = SheetCount();
    std::string name;
    for (int n = count + 1;; ++n) {
        name = "Sheet" + std::to_string(n);
        bool taken = false;
        for (const auto& e : entries_)
            if (SameSheetName(name, e.node.attribute("name").value())) taken = true;
        if (!taken) break;
    }
    // The part, its content type and the workbook relationship come first, because the sheet
    // element needs the relationship id.
    std::string part = package_->FreePartName("xl/worksheets/sheet", ".xml");
    package_->Write(part, TXlsxWorksheet::EmptySheetXml());
    package_->SetOverride(part, kCtWorksheet);
    std::string rid = package_->Rels(workbookPart_).Add(kRelWorksheet, TPackage::RelativeTarget(workbookPart_, part));

    pugi::xml_node root = Root();
    pugi::xml_node sheets = EnsureChild(root, "sheets", kWorkbookOrder, kWorkbookOrderCount);
    unsigned maxId = 0;
    std::string relAttr;
    // The new sheetId is one above the largest existing one. The relationship attribute copies the
    // qualified name used on an existing sheet, so the new element uses the same prefix.
    for (const auto& e : entries_) {
        maxId = std::max(maxId, e.node.attribute("sheetId").as_uint());
        if (relAttr.empty()) relAttr = RelIdAttr(e.node).name();
    }
    // With no sheet to copy from, a prefix that the root binds to the relationship namespace is
    // used (xmlns:rel gives rel:id). Otherwise r is declared on the root.
    if (relAttr.empty()) {
        for (auto a : root.attributes())
            if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), kRelNs) == 0) relAttr = std::string(a.name() + 6) + ":id";
        if (relAttr.empty()) {
            root.append_attribute("xmlns:r") = kRelNs;
            relAttr = "r:id";
        }
    }
    int activePos = ActivePosition();
    // The new sheet goes right after the active one.
    int pos = std::min(activePos + 1, static_cast<int>(entries_.size()));
    std::string element = prefix_ + "sheet";
    pugi::xml_node node = pos < static_cast<int>(entries_.size())
                              ? sheets.insert_child_before(element.c_str(), entries_[static_cast<size_t>(pos)].node)
                              : sheets.append_child(element.c_str());
    node.append_attribute("name") = name.c_str();
    node.append_attribute("sheetId") = maxId + 1;
    // The prefix may be declared on each sheet element rather than on the
    // workbook element (other writers do that): the new element declares it
    // itself unless the workbook element binds it already.
    const std::string declaration = "xmlns:" + relAttr.substr(0, relAttr.find(':'));
    if (std::strcmp(root.attribute(declaration.c_str()).value(), kRelNs) != 0)
        node.append_attribute(declaration.c_str()) = kRelNs;
    node.append_attribute(relAttr.c_str()) = rid.c_str();

    // Positions from pos on move up by one. Inserting at 1 among three entries gives remap 0, 2,
    // 3.
    std::vector<int> remap(entries_.size());
    for (size_t p = 0; p < entries_.size(); ++p) remap[p] = static_cast<int>(p) + (static_cast<int>(p) >= pos ? 1 : 0);
    TEntry e;
    e.node = node;
    e.sheet = std::make_unique<TXlsxWorksheet>(*this, part);
    entries_.insert(entries_.begin() + pos, std::move(e));
    RemapLocalNames(remap);
    if (activePos >= pos) SetActivePosition(activePos + 1);
    structureChanged_ = true;
    // Returns the worksheet index of the new sheet, not its position.
    return IndexOf(pos);
}

// After removing the part, each internal target of its relationships is removed recursively when
// no remaining relationships part points at it. The Has check also stops the recursion at parts
// already removed.
void TXlsxWorkbook::RemovePartTree(const std::string& part) {
    // The parts this one refers to go with it when nothing else refers to them.
    std::vector<std::string> targets;
    if (package_->Has(TPackage::RelsPartOf(part)))
        for (const auto& r : package_->Rels(part).items)
            if (!r.external) targets.push_back(TPackage::ResolveTarget(part, r.target));
    package_->Remove(part);
    for (const auto& t : targets) {
        if (!package_->Has(t)) continue;
        bool used = false;
        for (const auto& name : package_->PartNames()) {
            if (!name.ends_with(".rels")) continue;
            // "folder/_rels/file.rels" is the relationships of "folder/file".
            size_t at = name.rfind("_rels/");
            // Rebuilds the source part from the rels name: "xl/worksheets/_rels/sheet1.xml.rels"
            // gives "xl/worksheets/sheet1.xml", and "_rels/.rels" gives the package root "". 6 is
            // the length of "_rels/", 5 that of ".rels".
            std::string source = name.substr(0, at) + name.substr(at + 6, name.size() - at - 6 - 5);
            for (const auto& r : package_->Rels(source).items)
                if (!r.external && TPackage::ResolveTarget(source, r.target) == t) used = true;
            if (used) break;
        }
        if (!used) RemovePartTree(t);
    }
}

// Throws for an invalid index, or when only one worksheet is left; chart sheets do not count. The
// relationship id, part name and active position are read before any change.
void TXlsxWorkbook::DeleteSheet(int index) {
    int pos = PositionOf(index);
    if (SheetCount() <= 1) throw EWorkbookError("A workbook must keep at least one worksheet");
    TEntry& e = entries_[static_cast<size_t>(pos)];
    std::string rid = RelIdAttr(e.node).value();
    std::string part = e.sheet->PartName();
    int activePos = ActivePosition();

    std::vector<int> remap(entries_.size());
    for (size_t p = 0; p < entries_.size(); ++p)
        remap[p] = static_cast<int>(p) == pos ? -1 : static_cast<int>(p) - (static_cast<int>(p) > pos ? 1 : 0);
    RemapLocalNames(remap);
    package_->Rels(workbookPart_).Remove(rid);
    RemovePartTree(part);
    e.node.parent().remove_child(e.node);
    entries_.erase(entries_.begin() + pos);
    // When the active sheet lay after the deleted one, the tab follows it down by one. When the
    // deleted sheet was active, the sheet now at its position, or the last one, becomes active.
    if (activePos > pos) SetActivePosition(activePos - 1);
    else if (activePos == pos) SetActivePosition(std::min(pos, static_cast<int>(entries_.size()) - 1));
    package_->Xml(workbookPart_).dirty = true;
    structureChanged_ = true;
}

void TXlsxWorkbook::MoveSheet(int from, int to) {
    // to is a worksheet index, like from; the sheet goes to the position that worksheet holds now.
    int posFrom = PositionOf(from), posTo = PositionOf(to);
    if (posFrom == posTo) return;
    // order lists the old positions in their new sequence, and remap is its inverse. Moving
    // position 0 to 2 of four gives order 1, 2, 0, 3 and remap 2, 0, 1, 3.
    std::vector<int> order(entries_.size());
    for (size_t p = 0; p < order.size(); ++p) order[p] = static_cast<int>(p);
    order.erase(order.begin() + posFrom);
    order.insert(order.begin() + posTo, posFrom);
    std::vector<int> remap(entries_.size());
    for (size_t k = 0; k < order.size(); ++k) remap[static_cast<size_t>(order[k])] = static_cast<int>(k);
    int activePos = ActivePosition();

    // Appending each sheet element in the new order rebuilds the children of sheets in that order,
    // while the entries move in step.
    pugi::xml_node sheets = entries_.front().node.parent();
    std::vector<TEntry> moved;
    for (int old : order) {
        sheets.append_move(entries_[static_cast<size_t>(old)].node);
        moved.push_back(std::move(entries_[static_cast<size_t>(old)]));
    }
    entries_ = std::move(moved);
    RemapLocalNames(remap);
    // Called even when the active sheet did not move, which also marks the workbook part dirty and
    // sets activeChanged_.
    SetActivePosition(remap[static_cast<size_t>(activePos)]);
    structureChanged_ = true;
}

// The name must come back unchanged from XlValidSheetName, and no other sheet, chart sheets
// included, may use it ignoring case. Changing only the case of a sheet's own name is allowed.
void TXlsxWorkbook::RenameSheet(int index, const std::string& name) {
    int pos = PositionOf(index);
    if (name.empty() || XlValidSheetName(name) != name)
        throw EWorkbookError("The worksheet name \"" + name + "\" is not valid");
    for (size_t p = 0; p < entries_.size(); ++p)
        if (static_cast<int>(p) != pos && SameSheetName(name, entries_[p].node.attribute("name").value()))
            throw EWorkbookError("The worksheet name \"" + name + "\" is already used");
    entries_[static_cast<size_t>(pos)].node.attribute("name").set_value(name.c_str());
    package_->Xml(workbookPart_).dirty = true;
    structureChanged_ = true;
}

// ---- save -------------------------------------------------------------------------

void TXlsxWorkbook::SetFilterDatabaseName(int position, const std::string& reference) {
    pugi::xml_node names = EnsureChild(Root(), "definedNames", kWorkbookOrder, kWorkbookOrderCount);
    pugi::xml_node hit;
    for (pugi::xml_node n = names.first_child(); n; n = n.next_sibling())
        if (IsLocal(n, "definedName") && std::strcmp(n.attribute("name").value(), "_xlnm._FilterDatabase") == 0 &&
            n.attribute("localSheetId") && n.attribute("localSheetId").as_int() == position)
            hit = n;
    if (!hit) {
        hit = names.append_child((prefix_ + "definedName").c_str());
        hit.append_attribute("name") = "_xlnm._FilterDatabase";
        hit.append_attribute("localSheetId") = position;
        hit.append_attribute("hidden") = "1";
    }
    hit.text().set(reference.c_str());
    package_->Xml(workbookPart_).dirty = true;
}

void TXlsxWorkbook::RemoveCalcChain() {
    // The calculation chain lists formula cells; once cells are rewritten a
    // stale chain makes readers repair the file, and they rebuild it anyway.
    TRels& rels = package_->Rels(workbookPart_);
    // A workbook without a calculation chain is left unchanged. The part and id are copied so
    // nothing is read from rel after Remove.
    const TRelationship* rel = rels.FindType(kRelCalcChain);
    if (!rel) return;
    std::string part = TPackage::ResolveTarget(workbookPart_, rel->target);
    std::string id = rel->id;
    rels.Remove(id);
    if (package_->Has(part)) package_->Remove(part);
}

// The active tab is pushed into each worksheet and the filter names are updated before the sheets
// are written. Dirty sheets stream their data to temporary files that the package reads from.
// After saving, the package is reopened on the saved file, and the sheets and flags are reset so
// the next Save starts clean.
void TXlsxWorkbook::Save(const std::string& path, unsigned newFileMode) {
    std::filesystem::path target(path);
    // Temporary files go in the target's folder, or "." for a bare file name.
    std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    TTempFiles temps;

    if (activeChanged_) {
        int active = ActivePosition();
        for (size_t p = 0; p < entries_.size(); ++p)
            if (entries_[p].sheet) entries_[p].sheet->SetTabSelected(static_cast<int>(p) == active);
    }
    bool changed = structureChanged_, formulas = false;
    for (size_t p = 0; p < entries_.size(); ++p) {
        TXlsxWorksheet* sheet = entries_[p].sheet.get();
        if (!sheet || !sheet->Dirty()) continue;
        if (const auto& filter = sheet->AutoFilter())
            SetFilterDatabaseName(static_cast<int>(p), XlSheetReference(entries_[p].node.attribute("name").value(), *filter));
        TXlsxWorksheet::TWrittenPart written = sheet->WritePart(folder);
        temps.names.push_back(written.dataFile);
        package_->WriteFromFile(sheet->PartName(), std::move(written.head), written.dataFile, std::move(written.tail));
        changed = true;
        formulas = formulas || sheet->WroteFormulas();
    }
    if (formulas) {
        // Formulas are written without results: readers compute them on opening.
        pugi::xml_node calc = EnsureChild(Root(), "calcPr", kWorkbookOrder, kWorkbookOrderCount);
        if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad") = "1";
        else calc.attribute("fullCalcOnLoad").set_value("1");
        package_->Xml(workbookPart_).dirty = true;
    }
    // Any structural change or rewritten sheet drops the calculation chain.
    if (changed) RemoveCalcChain();
    package_->Save(path, kDeflateLevel, newFileMode);
    // Reopening points the package at the saved file; temps then deletes the temporary files when
    // Save returns.
    package_->Reopen(path);
    for (auto& e : entries_)
        if (e.sheet) e.sheet->Reset();
    structureChanged_ = false;
    activeChanged_ = false;
}

// ---- a new workbook -------------------------------------------------------------------

std::unique_ptr<TWorkbook> CreateWorkbook() {
    // Writes every part of a workbook with one empty worksheet, Sheet1, and the default styles.
    // The package then goes through the same constructor as an opened file.
    auto pkg = std::make_unique<TPackage>();
    pkg->Write("[Content_Types].xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
               "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
               "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
               "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
               "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
               "</Types>");
    pkg->Write("_rels/.rels",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
               "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
               "</Relationships>");
    std::string now = NowW3c();
    pkg->Write("docProps/core.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
               "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
               "<dc:creator>Stratum</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">" + now +
               "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
               "</dcterms:modified></cp:coreProperties>");
    pkg->Write("docProps/app.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
               "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
               "<Application>Stratum</Application></Properties>");
    pkg->Write("xl/workbook.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
               "<bookViews><workbookView activeTab=\"0\"/></bookViews>"
               "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    pkg->Write("xl/_rels/workbook.xml.rels",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
               "</Relationships>");
    pkg->Write("xl/styles.xml", kDefaultStylesXml);
    std::string sheet = TXlsxWorksheet::EmptySheetXml();
    // The one sheet of a new workbook is the selected one.
    sheet.replace(sheet.find("<sheetView "), std::strlen("<sheetView "), "<sheetView tabSelected=\"1\" ");
    pkg->Write("xl/worksheets/sheet1.xml", sheet);
    return std::make_unique<TXlsxWorkbook>(std::move(pkg));
}

}  // namespace xlsx

std::unique_ptr<TWorkbook> TWorkbook::Create() { return xlsx::CreateWorkbook(); }

// A file that is not a workbook throws EWorkbookError from the constructor.
std::unique_ptr<TWorkbook> TWorkbook::Open(const std::string& path) {
    return std::make_unique<xlsx::TXlsxWorkbook>(xlsx::TPackage::Open(path));
}

}  // namespace stratum
