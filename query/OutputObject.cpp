/*
 * Maps the kind, direction and cell-function texts of the query file to their enums and back, and
 * works out where each output object sits on the sheet. It also answers cell lookups, computes
 * cell functions, and reads and writes each object's element. Down and Up lay records along rows
 * and fields across columns; Left and Right do the reverse. Record counts are asked of the run's
 * statement query again on every geometry call. A cell function reads its range through
 * TOutputObjectList::CellValue, which can reach another function's GetText, so nested evaluations
 * are tracked on the list's evaluating_ stack to catch cycles. Each subclass adds its own child
 * element through WriteKindXml and reads it back in its ReadXml override.
 */
#include "query/OutputObject.h"

#include <algorithm>
#include <map>

#include "dataaccess/DataSet.h"
#include "dataaccess/VkQuery.h"
#include "functions/FormatProfile.h"
#include "functions/NumberFormat.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// One DataType text paired with its kind; kKinds is searched in both directions, so each kind must
// appear once.
struct TNamedKind {
    const char* text;
    TOutputObjectKind kind;
};
constexpr TNamedKind kKinds[] = {
    {"Empty", TOutputObjectKind::Empty},       {"DataSet", TOutputObjectKind::DataSet},
    {"Text", TOutputObjectKind::Text},         {"Function", TOutputObjectKind::Function},
    {"Variable", TOutputObjectKind::Variable}, {"Chart", TOutputObjectKind::Chart},
    {"AutoFilter", TOutputObjectKind::AutoFilter},
};
// Indexed by the TOutputDirection value, so the order must match the enum: Down 0, Up 1, Left 2,
// Right 3.
constexpr const char* kDirections[] = {"Down", "Up", "Left", "Right"};
// Indexed by the TCellFuncType value, so the order must match the enum from SUM 0 to PERCENT 4.
constexpr const char* kCellFuncs[] = {"SUM", "MIN", "MAX", "MEAN", "PERCENT"};


// The raised error of a cell function, which a cell lookup passes on instead
// of reading it as an empty cell.
class ECellFunction : public EStratumError {
public:
    using EStratumError::EStratumError;
};

}  // namespace

// Exact, case-sensitive match, so "dataset" gives Empty, not DataSet.
TOutputObjectKind OutputObjectKindFromText(std::string_view text) {
    for (const TNamedKind& k : kKinds)
        if (text == k.text) return k.kind;
    return TOutputObjectKind::Empty;
}

// A kind missing from kKinds is written as "Empty".
const char* OutputObjectKindText(TOutputObjectKind kind) {
    for (const TNamedKind& k : kKinds)
        if (k.kind == kind) return k.text;
    return "Empty";
}

// The array index is cast straight to the enum, which relies on kDirections following the enum
// order.
TOutputDirection OutputDirectionFromText(std::string_view text) {
    for (int i = 0; i < 4; ++i)
        if (text == kDirections[i]) return static_cast<TOutputDirection>(i);
    return TOutputDirection::Down;
}

// The mask keeps the index within the four entries, so any out-of-range value still names some
// direction, never past the array.
const char* OutputDirectionText(TOutputDirection direction) { return kDirections[static_cast<int>(direction) & 3]; }

// Case-insensitive, so "mean" gives MEAN; an unknown text falls back to SUM.
TCellFuncType CellFuncTypeFromText(std::string_view text) {
    for (int i = 0; i < 5; ++i)
        if (SameText(text, kCellFuncs[i])) return static_cast<TCellFuncType>(i);
    return TCellFuncType::SUM;
}

const char* CellFuncTypeText(TCellFuncType type) {
    const int i = static_cast<int>(type);
    return i >= 0 && i < 5 ? kCellFuncs[i] : "SUM";
}

// ---- TOutputObject -----------------------------------------------------------------------

TOutputObject::TOutputObject(TQueryOutputGrid& owner, TOutputObjectKind kind)
    : ConditionalFormats(&owner.Query()), owner_(owner), kind_(kind) {}

// Created on first call and kept from then on, so a caller that only reads should use
// BorderStyleIfAny to avoid creating one.
TvkSSBorderStyle& TOutputObject::BorderStyle() {
    if (!borderStyle_) borderStyle_ = std::make_unique<TvkSSBorderStyle>();
    return *borderStyle_;
}

// Goes through BorderStyle(), so even preset 0 leaves a created, edgeless style behind.
void TOutputObject::ApplyBorderType(int n) {
    BorderType = n;
    SetBorderPreset(BorderStyle(), n);
}

TOutputObject::~TOutputObject() = default;

// Null when there is no statement, or when the grid's sources give no statementQuery callback.
TVkQuery* TOutputObject::StatementQuery() const {
    if (!Statement) return nullptr;
    const TOutputSources& sources = owner_.Query().Outputs().Sources();
    return sources.statementQuery ? sources.statementQuery(*Statement) : nullptr;
}

int TOutputObject::RecordCount() {
    TVkQuery* q = StatementQuery();
    recordCount_ = q ? q->GetRecordCount() : 0;
    return recordCount_;
}

// Left lays records leftward from the anchor, so the block starts rc - 1 columns earlier: Col 10
// with 4 records gives 7. Below two records Col is kept, since 0 records would otherwise give Col
// + 1.
int TOutputObject::FirstCol() {
    if (Direction == TOutputDirection::Left && Statement) {
        const int rc = RecordCount();
        if (rc >= 2) return Col - rc + 1;
    }
    return Col;
}

// Left ends at the anchor; Right runs one column per record; Down and Up run one column per field:
// Col 2 with 3 fields ends at 4.
int TOutputObject::LastCol() {
    const int fc = Fields.Count();
    switch (Direction) {
        case TOutputDirection::Left: return Col;
        case TOutputDirection::Right: return Statement ? Col + RecordCount() - 1 : Col;
        default: return fc > 0 ? Col + fc - 1 : Col;
    }
}

// Up stacks records above the anchor: Row 20 with 5 records starts at 16.
int TOutputObject::FirstRow() {
    if (Direction == TOutputDirection::Up && Statement) return Row - RecordCount() + 1;
    return Row;
}

// Down runs one row per record; Left and Right run one row per field; otherwise the block is a
// single row.
int TOutputObject::LastRow() {
    const int fc = Fields.Count();
    if (Direction == TOutputDirection::Down && Statement) return Row + RecordCount() - 1;
    if ((Direction == TOutputDirection::Left || Direction == TOutputDirection::Right) && fc > 0) return Row + fc - 1;
    return Row;
}

// Without a statement the object fills one cell; otherwise the side of fields or records that lies
// along rows.
int TOutputObject::Height() {
    if (!Statement) return 1;
    if (Direction == TOutputDirection::Left || Direction == TOutputDirection::Right) return Fields.Count();
    return RecordCount();
}

int TOutputObject::Width() {
    if (!Statement) return 1;
    if (Direction == TOutputDirection::Left || Direction == TOutputDirection::Right) return RecordCount();
    return Fields.Count();
}

// Each bound call asks the query for its record count again.
bool TOutputObject::ContainsCell(int row, int col) {
    // Objects without a block hold exactly their anchor cell.
    if (kind_ != TOutputObjectKind::DataSet) return row == Row && col == Col;
    return FirstRow() <= row && row <= LastRow() && FirstCol() <= col && col <= LastCol();
}

// Only Down and Right blocks are looked up, so a text or cell function object set to Up or Left
// reads as empty to other cell functions.
std::string TOutputObject::CellText(int col, int row) {
    const bool down = Direction == TOutputDirection::Down;
    const bool right = Direction == TOutputDirection::Right;
    if (!down && !right) return {};
    if (!Statement) return GetText();
    try {
        // Example: Down, anchored at col 2, row 5; cell (3, 7) gives record 2, field 1, read at
        // bookmark 3 because bookmarks count from 1.
        const int record = down ? row - Row : col - Col;
        const int field = down ? col - Col : row - Row;
        if (record < 0 || field < 0 || field >= Fields.Count()) return {};
        TVkQuery* q = StatementQuery();
        if (!q) return {};
        // Cell lookups walk the block freely: the rows are kept from here on.
        TDataSet& ds = q->GetGridDataset();
        // Checked first so an out-of-range record gives empty text instead of moving the data set.
        if (!ds.BookmarkValid(record + 1)) return {};
        ds.GotoBookmark(record + 1);
        return FindFieldOrFallback(ds, Fields.Items(field).FieldName, q->Interface()).AsString();
    } catch (const ECellFunction&) {
        throw;
    } catch (const std::exception&) {
        // No such record or field: the cell is empty.
        return {};
    }
}

// Parameters are substituted in list order, so a later parameter's placeholders are also replaced
// inside text inserted by an earlier one. System parameters come last.
std::string TOutputObject::GetText() {
    std::string text = Text;
    const TQueryParamList& params = owner_.Query().Parameters();
    for (int i = 0; i < params.Count(); ++i) {
        const TQueryParameter& p = params.Items(static_cast<size_t>(i));
        const std::string placeholder = p.Placeholder();
        if (text.find(placeholder) != std::string::npos) text = ReplaceAll(text, placeholder, p.DisplayDescription());
        const std::string valuePlaceholder = p.ValuePlaceholder();
        if (text.find(valuePlaceholder) != std::string::npos) text = ReplaceAll(text, valuePlaceholder, p.PortableRange());
    }
    const TOutputSources& sources = owner_.Query().Outputs().Sources();
    return sources.systemParams ? sources.systemParams(text) : text;
}

// The border is not copied but reset to preset 0. A Text object takes the other's substituted
// text, not its raw Text.
void TOutputObject::Assign(TOutputObject& other) {
    Font = other.Font;
    Alignment = other.Alignment;
    if (kind_ == TOutputObjectKind::Text) Text = other.GetText();
    ApplyBorderType(0);
}

// Reads the attributes common to all kinds after its kind-specific parts. Subclasses read their
// own element first and then call this.
bool TOutputObject::ReadXml(const pugi::xml_node& e) {
    bool keep = true;
    Direction = OutputDirectionFromText(AttrText(e, "Direction"));
    if (kind_ == TOutputObjectKind::DataSet) {
        const pugi::xml_node ds = e.child("OutputDataSet");
        const TStatementList& statements = owner_.Query().Statements();
        if (ds) {
            const std::string guid = AttrText(ds, "GUID");
            // The GUID is preferred; the statement name is used only when the file gives no GUID.
            Statement = guid.empty() ? statements.FindByName(AttrText(ds, "StatementName")) : statements.FindByGUID(guid);
        }
        if (Statement) {
            const pugi::xml_node list = e.child("FieldList");
            const int count = XmlInt(AttrText(list, "Count"));
            std::map<int, pugi::xml_node> fields;
            // emplace never overwrites, so a sequenced Field element wins over a numbered element
            // of the same number. The map then adds the fields in ascending number order.
            for (const TSequencedChild& c : ChildrenInSequence(list, "Field", count)) fields.emplace(c.sequence, c.node);
            // Older files name each field element by its number.
            for (const pugi::xml_node& c : list.children()) {
                const std::string_view name = c.name();
                if (name.size() <= 5 || name.substr(0, 5) != "Field") continue;
                const int n = XmlInt(name.substr(5));
                // The round-trip check rejects names like "Field03" or "Field3x"; "Field3" is kept
                // only when the Count attribute is at least 3.
                if (n >= 1 && n <= count && name.substr(5) == std::to_string(n)) fields.emplace(n, c);
            }
            for (const auto& [n, f] : fields) {
                TOutputField& field = Fields.Add();
                field.FieldName = AttrText(f, "FieldName");
                field.Function.SetFunctionText(AttrText(f, "OutputFunction"));
            }
        }
        // A data set whose statement is not found is dropped, and its fields are never read.
        keep = Statement != nullptr;
    } else if (kind_ != TOutputObjectKind::Function && kind_ != TOutputObjectKind::Chart &&
               kind_ != TOutputObjectKind::AutoFilter) {
        // Reached by Empty, Text and Variable objects.
        Text = AttrText(e.child("OutputLabel"), "Text");
    }
    Row = ReadAttrInt("Row", e);
    Col = ReadAttrInt("Col", e);
    Alignment = ReadAttrInt("Alignment", e);
    ApplyBorderType(ReadAttrInt("BorderType", e));
    WordWrap = ReadAttrYesNo("WordWrap", e);
    std::string colour;
    // A missing Colour attribute means no fill, not colour 0.
    Colour = AttrText(e, "Colour", colour) ? XmlInt(colour) : kNoFill;
    Autowidth = ReadAttrYesNo("Autowidth", e);
    // Size, Name and Colour change only when present. The three styles are always set from the
    // element once a Font element exists.
    if (const pugi::xml_node f = e.child("Font")) {
        std::string v;
        if (AttrText(f, "Size", v)) Font.Size = XmlInt(v);
        if (AttrText(f, "Name", v)) Font.Name = v;
        Font.Bold = ReadAttrYesNo("Bold", f);
        Font.Italic = ReadAttrYesNo("Italic", f);
        Font.Underline = ReadAttrYesNo("Underline", f);
        if (AttrText(f, "Colour", v)) Font.Colour = XmlInt(v);
    }
    ConditionalFormats.ReadXml(e);
    return keep;
}

void TOutputObject::WriteKindXml(pugi::xml_node e) const {
    if (kind_ == TOutputObjectKind::DataSet) {
        // Nothing is written without a statement, and ReadXml then drops such an object on the
        // next load.
        if (!Statement) return;
        pugi::xml_node ds = e.append_child("OutputDataSet");
        SetAttr(ds, "StatementName", Statement->StatementName());
        SetAttr(ds, "GUID", Statement->GUID());
        pugi::xml_node list = e.append_child("FieldList");
        SetAttr(list, "Count", Fields.Count());
        for (int i = 0; i < Fields.Count(); ++i) {
            pugi::xml_node f = list.append_child("Field");
            // Sequences count from 1, matching the numbering ReadXml accepts.
            SetAttr(f, "Sequence", i + 1);
            SetAttr(f, "FieldName", Fields.Items(i).FieldName);
            SetAttr(f, "OutputFunction", Fields.Items(i).Function.FunctionText());
        }
        return;
    }
    // No OutputLabel for an empty text.
    if (!Text.empty()) SetAttr(e.append_child("OutputLabel"), "Text", Text);
}

void TOutputObject::WriteXml(pugi::xml_node parent, int sequence) const {
    pugi::xml_node e = parent.append_child("OutputObject");
    SetAttr(e, "Sequence", sequence);
    SetAttr(e, "ObjectName", ObjectName);
    SetAttr(e, "DataType", OutputObjectKindText(kind_));
    SetAttr(e, "Direction", OutputDirectionText(Direction));
    WriteKindXml(e);
    SetAttr(e, "Row", Row);
    SetAttr(e, "Col", Col);
    SetAttr(e, "Alignment", Alignment);
    // Omitted when no preset is applied.
    if (BorderType > 0) SetAttr(e, "BorderType", BorderType);
    SetAttr(e, "WordWrap", YesNoText(WordWrap));
    SetAttr(e, "Colour", Colour);
    SetAttr(e, "Autowidth", YesNoText(Autowidth));
    pugi::xml_node f = e.append_child("Font");
    SetAttr(f, "Size", Font.Size);
    SetAttr(f, "Name", Font.Name);
    SetAttr(f, "Bold", YesNoText(Font.Bold));
    SetAttr(f, "Italic", YesNoText(Font.Italic));
    SetAttr(f, "Colour", Font.Colour);
    SetAttr(f, "Underline", YesNoText(Font.Underline));
    ConditionalFormats.WriteXml(e);
}

// ---- TOutputCellFunc ---------------------------------------------------------------------

TOutputCellFunc::TOutputCellFunc(TQueryOutputGrid& owner) : TOutputObject(owner, TOutputObjectKind::Function) {}

// A RangeLeft of 0 or below means no range, giving 0.
double TOutputCellFunc::Value() {
    if (RangeLeft <= 0) return 0;
    TOutputObjectList& cells = Owner().Objects();
    double sum = 0;
    double extreme = 0;
    long long visited = 0;
    // MIN and MAX start from the top-left cell rather than 0, so a range of all positive values is
    // not reported with a minimum of 0.
    if (FuncType == TCellFuncType::MIN || FuncType == TCellFuncType::MAX) extreme = cells.CellValue(RangeLeft, RangeTop);
    for (int c = RangeLeft; c <= RangeRight; ++c)
        for (int r = RangeTop; r <= RangeBottom; ++r) {
            // Text that is not a number counts as 0 and still counts toward MEAN: cells 4, "x" and
            // 8 give 4.
            const double v = cells.CellValue(c, r);
            sum += v;
            ++visited;
            if (FuncType == TCellFuncType::MIN && v < extreme) extreme = v;
            if (FuncType == TCellFuncType::MAX && v > extreme) extreme = v;
        }
    switch (FuncType) {
        case TCellFuncType::SUM: return sum;
        case TCellFuncType::MIN:
        case TCellFuncType::MAX: return extreme;
        case TCellFuncType::MEAN: return visited > 0 ? sum / static_cast<double>(visited) : 0;
        // Example: input cell 25 over a range summing to 200 gives 12.5. A sum of 0 or less gives
        // 0.
        case TCellFuncType::PERCENT: return sum > 0 ? cells.CellValue(InputCellX, InputCellY) / sum * 100 : 0;
    }
    // Reached only for a FuncType outside the five enumerators.
    return sum;
}

std::string TOutputCellFunc::GetText() {
    // Only the function's own anchor cell is checked here; a range that holds another function is
    // handled by the cycle check.
    if (RangeLeft <= Col && Col <= RangeRight && RangeTop <= Row && Row <= RangeBottom)
        throw ECellFunction("A cell output function cannot refer to itself");
    std::vector<const TOutputCellFunc*>& evaluating = Owner().Objects().evaluating_;
    const auto seen = std::find(evaluating.begin(), evaluating.end(), this);
    if (seen != evaluating.end()) {
        // Functions whose ranges hold each other's cells would ask each other
        // for ever: the cycle is named, from this function round to itself.
        std::vector<std::string> names;
        // Example: A is being evaluated, asks B, and B's range asks A. That gives the names 'A'
        // and 'B'; three functions read "'A', 'B' and 'C'".
        for (auto it = seen; it != evaluating.end(); ++it) names.push_back("'" + (*it)->ObjectName + "'");
        std::string list;
        for (size_t i = 0; i < names.size(); ++i)
            list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        throw ECellFunction("The cell output functions " + list + " refer to each other's cells");
    }
    evaluating.push_back(this);
    // Pops in a destructor so the stack is unwound even when Value or FormatFloat raises;
    // otherwise a later evaluation would report a false cycle.
    struct TPop {
        std::vector<const TOutputCellFunc*>& v;
        ~TPop() { v.pop_back(); }
    } pop{evaluating};
    return FormatFloat(FormatString, Value());
}

void TOutputCellFunc::Assign(TOutputObject& other) {
    TOutputObject::Assign(other);
    // Range and function settings are copied only from another cell function; from any other kind
    // only the base settings are taken.
    if (auto* f = dynamic_cast<TOutputCellFunc*>(&other)) {
        FormatString = f->FormatString;
        InputCellX = f->InputCellX;
        InputCellY = f->InputCellY;
        RangeLeft = f->RangeLeft;
        RangeTop = f->RangeTop;
        RangeRight = f->RangeRight;
        RangeBottom = f->RangeBottom;
        FuncType = f->FuncType;
    }
}

// The base ReadXml's result alone decides whether the object is kept.
bool TOutputCellFunc::ReadXml(const pugi::xml_node& e) {
    const pugi::xml_node f = e.child("OutputCellFunction");
    FuncType = CellFuncTypeFromText(AttrText(f, "FuncType"));
    RangeLeft = ReadAttrInt("RangeLeft", f);
    RangeTop = ReadAttrInt("RangeTop", f);
    RangeRight = ReadAttrInt("RangeRight", f);
    RangeBottom = ReadAttrInt("RangeBottom", f);
    InputCellX = ReadAttrInt("InputCellX", f);
    InputCellY = ReadAttrInt("InputCellY", f);
    FormatString = AttrText(f, "FormatString");
    return TOutputObject::ReadXml(e);
}

void TOutputCellFunc::WriteKindXml(pugi::xml_node e) const {
    pugi::xml_node f = e.append_child("OutputCellFunction");
    SetAttr(f, "FuncType", CellFuncTypeText(FuncType));
    SetAttr(f, "RangeLeft", RangeLeft);
    SetAttr(f, "RangeTop", RangeTop);
    SetAttr(f, "RangeRight", RangeRight);
    SetAttr(f, "RangeBottom", RangeBottom);
    SetAttr(f, "InputCellX", InputCellX);
    SetAttr(f, "InputCellY", InputCellY);
    SetAttr(f, "FormatString", FormatString);
}

// ---- auto filters and charts ---------------------------------------------------------------

TOutputAutoFilter::TOutputAutoFilter(TQueryOutputGrid& owner) : TOutputObject(owner, TOutputObjectKind::AutoFilter) {}

bool TOutputAutoFilter::ReadXml(const pugi::xml_node& e) {
    const pugi::xml_node f = e.child("OutputAutoFilter");
    // A bitwise & so that both names are read even when the first is missing; && would skip the
    // second read.
    const bool both = AttrText(f, "LeftObject", LeftObjectName) & AttrText(f, "RightObject", RightObjectName);
    return TOutputObject::ReadXml(e) && both;
}

void TOutputAutoFilter::WriteKindXml(pugi::xml_node e) const {
    pugi::xml_node f = e.append_child("OutputAutoFilter");
    // A resolved object's current name is written, so renaming the object carries into the file.
    // Otherwise the name as read is written back.
    SetAttr(f, "LeftObject", LeftObject ? LeftObject->ObjectName : LeftObjectName);
    SetAttr(f, "RightObject", RightObject ? RightObject->ObjectName : RightObjectName);
}

TOutputChart::TOutputChart(TQueryOutputGrid& owner)
    : TOutputObject(owner, TOutputObjectKind::Chart), Definition(std::make_unique<TvkSSChart>(&owner)) {}

// The chart element is read before the common attributes.
bool TOutputChart::ReadXml(const pugi::xml_node& e) {
    Definition->ReadXml(e.child("OutputChart"));
    return TOutputObject::ReadXml(e);
}

void TOutputChart::WriteKindXml(pugi::xml_node e) const { Definition->WriteXml(e.append_child("OutputChart")); }

// ---- TOutputObjectList ---------------------------------------------------------------------

TOutputObject& TOutputObjectList::Add(TOutputObjectKind kind) {
    // Empty, DataSet, Text and Variable share the base class; the other three kinds get their own
    // subclass.
    switch (kind) {
        case TOutputObjectKind::Function: items_.push_back(std::make_unique<TOutputCellFunc>(owner_)); break;
        case TOutputObjectKind::Chart: items_.push_back(std::make_unique<TOutputChart>(owner_)); break;
        case TOutputObjectKind::AutoFilter: items_.push_back(std::make_unique<TOutputAutoFilter>(owner_)); break;
        default: items_.push_back(std::make_unique<TOutputObject>(owner_, kind)); break;
    }
    owner_.Query().StatementChanged();
    return *items_.back();
}

int TOutputObjectList::IndexOf(const TOutputObject* object) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == object) return static_cast<int>(i);
    return -1;
}

// A pointer that is not in the list is ignored.
void TOutputObjectList::Remove(TOutputObject* object) {
    const int i = IndexOf(object);
    if (i < 0) return;
    // Neither an auto filter nor a chart's series keeps a pointer to an object that is gone.
    for (const auto& o : items_) {
        if (auto* f = dynamic_cast<TOutputAutoFilter*>(o.get())) {
            if (f->LeftObject == object) f->LeftObject = nullptr;
            if (f->RightObject == object) f->RightObject = nullptr;
        }
        if (auto* c = dynamic_cast<TOutputChart*>(o.get())) c->Definition->Series().Forget(object);
    }
    // The list owns the object, so erasing it destroys it.
    items_.erase(items_.begin() + i);
    owner_.Query().StatementChanged();
}

TOutputObject* TOutputObjectList::FindObject(std::string_view name) const {
    for (const auto& o : items_)
        if (SameText(o->ObjectName, name)) return o.get();
    return nullptr;
}

// Objects are tried in list order and the first whose block holds the cell answers. Note that
// ContainsCell takes the row first but CellText takes the column first.
std::string TOutputObjectList::CellText(int col, int row) {
    for (const auto& o : items_)
        if (o->ContainsCell(row, col)) return o->CellText(col, row);
    return {};
}

double TOutputObjectList::CellValue(int col, int row) {
    const std::string text = CellText(col, row);
    // Empty text counts as 0.
    if (!IsNumeric(text)) return 0;
    // Numeric by the suite's test but no number ("." or "12-34") counts as 0.
    const std::optional<double> value = TryStrToFloat(text);
    return value ? *value : 0;
}

// Each call rechecks the record counts of every Autowidth object through its geometry.
int TOutputObjectList::FirstAutowidthRow(int col) {
    int first = -1;
    for (const auto& o : items_) {
        if (!o->Autowidth || col < o->FirstCol() || col > o->LastCol()) continue;
        const int r = o->FirstRow();
        if (first < 0 || r < first) first = r;
    }
    return first;
}

int TOutputObjectList::LastAutowidthRow(int col) {
    int last = -1;
    for (const auto& o : items_) {
        if (!o->Autowidth || col < o->FirstCol() || col > o->LastCol()) continue;
        // Starting from -1 leaves -1 when no Autowidth object holds the column.
        last = std::max(last, o->LastRow());
    }
    return last;
}

}  // namespace stratum
