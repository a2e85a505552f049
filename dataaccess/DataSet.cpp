/*
 * Implements a data set that reads rows from a statement obtained through opener_. It either keeps
 * every row read, so it can scroll, bookmark and be edited in memory, or, when unidirectional,
 * keeps only the current row. Open builds the field list from the statement's columns plus the
 * calculated field definitions, mapping each slot to a column by name. FetchOne copies each
 * fetched row into slots and runs the OnCalc callback with the data set in CalcFields state. Rows
 * are read lazily: navigation, counting and posting fetch only as far as they need, and the
 * statement is released once exhausted. TField reads and writes go through the data set, whose
 * state picks the row: the row under calculation, the edit buffer, or the current row.
 */
#include "dataaccess/DataSet.h"

#include <strings.h>

#include <atomic>

#include "functions/StringFuncs.h"

namespace stratum {

namespace {

// A shared null value that CurrentValue returns by reference when there is no row or the slot lies
// outside it, so a reference can still be returned.
const TDbValue kNull;

bool SameName(const std::string& a, const std::string& b) {
    return SameAsciiText(a, b);
}

[[noreturn]] void UniDirectionalError() {
    throw EStratumError("Operation not allowed on a unidirectional dataset");
}

}  // namespace

// ---------------------------------------------------------------------------
// TField

const TDbValue& TField::Value() const { return owner_.CurrentValue(slot_); }

// Date, time and timestamp values are formatted by the field's declared type rather than by the
// value's own text form; a non-null Boolean field that does not hold text gives "True" or "False".
std::string TField::AsString() const {
    const TDbValue& v = Value();
    if (v.Kind() == TDbValueKind::DateTime) {
        switch (def_.type) {
            case TFieldType::Date: return DateToStr(v.AsDateTime());
            case TFieldType::Time: return TimeToStr(v.AsDateTime());
            case TFieldType::DateTime:
            case TFieldType::TimeStamp: return DateTimeToStr(v.AsDateTime());
            default: break;
        }
    }
    if (def_.type == TFieldType::Boolean && !v.IsNull() && v.Kind() != TDbValueKind::Text)
        return v.AsBoolean() ? "True" : "False";
    return v.AsString();
}

// Only a calculated field can be written this way, and only while OnCalc runs; the returned
// reference points into the row being calculated.
TDbValue& TField::CalcValue() {
    if (owner_.State() != TDataSet::TState::CalcFields || !calculated_)
        throw EStratumError("Field '" + def_.name + "' cannot be modified");
    return owner_.EditableValue(slot_);
}

// Unlike CalcValue, this does not check that the field is calculated: any slot of the row under
// calculation may be nulled.
void TField::ClearInCalc() {
    if (owner_.State() != TDataSet::TState::CalcFields)
        throw EStratumError("Dataset not in edit or insert mode");
    owner_.EditableValue(slot_).SetNull();
}

// During calculation only calculated fields may be set; otherwise the write goes to the edit
// buffer, and EditableValue raises when the data set is neither inserting nor editing.
void TField::SetValue(const TDbValue& value) {
    const auto state = owner_.State();
    if (state == TDataSet::TState::CalcFields && !calculated_)
        throw EStratumError("Field '" + def_.name + "' cannot be modified");
    owner_.EditableValue(slot_) = value;
}

// ---------------------------------------------------------------------------
// TDataSet

TDataSet::~TDataSet() { ReleaseStatement(); }

// Closes an active data set first, then drops the field and calculated definitions, so the next
// Open rebuilds them from the statement's columns.
void TDataSet::ClearFields() {
    if (Active()) Close();
    fieldDefs_.clear();
    persistentDefs_ = false;
    calcNames_.clear();
    calcDefs_.clear();
    fields_.clear();
    NewFieldsVersion();
}

void TDataSet::SetCalculatedFieldDefs(std::vector<TFieldDef> defs) {
    calcDefs_ = std::move(defs);
    calcNames_.clear();
    for (const auto& d : calcDefs_) calcNames_.push_back(d.name);
}

// The counter is shared by every data set in the process, so each rebuilt field list gets a number
// no earlier list had; comparing a stored number shows whether the fields were rebuilt since.
void TDataSet::NewFieldsVersion() {
    static std::atomic<std::uint64_t> counter{0};
    fieldsVersion_ = ++counter;
}

void TDataSet::ReleaseStatement() {
    if (!statement_) return;
    statement_->CloseCursor();
    statement_.reset();
}

// With no columns (an in-memory data set) the existing definitions are kept and only the fields
// are rebuilt; persistent definitions are also kept unless empty.
void TDataSet::BuildFields(const std::vector<TDbColumn>* columns) {
    fields_.clear();
    NewFieldsVersion();
    columnOfSlot_.clear();
    if (columns && (!persistentDefs_ || fieldDefs_.empty())) {
        fieldDefs_.clear();
        for (const auto& c : *columns) fieldDefs_.push_back({c.name, c.type, c.size, !c.nullable});
        // Each calculated definition replaces every same-named column definition, or is appended
        // after the columns. Example: columns A, B, C with calculated B and D give slots A, B, C,
        // D, mapped to columns 0, 1, 2 and -1.
        for (const auto& calc : calcDefs_) {
            bool placed = false;
            for (auto& def : fieldDefs_)
                if (SameName(def.name, calc.name)) {
                    def = calc;
                    def.name = calc.name;
                    placed = true;
                }
            if (!placed) fieldDefs_.push_back(calc);
        }
    }
    slots_ = fieldDefs_.size();
    columnOfSlot_.assign(slots_, -1);
    // Each slot maps to the first column with the same name; a slot with no column keeps -1 and is
    // fetched as null.
    if (columns) {
        for (size_t s = 0; s < slots_; ++s)
            for (size_t c = 0; c < columns->size(); ++c)
                if (SameName(fieldDefs_[s].name, (*columns)[c].name)) {
                    columnOfSlot_[s] = static_cast<int>(c);
                    break;
                }
    }
    hasCalc_ = false;
    // A field is calculated when its name matches any calculated name; hasCalc_ lets FetchOne skip
    // CalcRow when none is.
    for (size_t s = 0; s < slots_; ++s) {
        bool calc = false;
        for (const auto& n : calcNames_)
            if (SameName(n, fieldDefs_[s].name)) calc = true;
        hasCalc_ = hasCalc_ || calc;
        fields_.push_back(std::make_unique<TField>(*this, static_cast<int>(s), static_cast<int>(s),
                                                   fieldDefs_[s], calc));
    }
}

// Calculated slots are nulled first, so OnCalc starts from empty values even where a same-named
// column was fetched. The state and calcRow_ redirect TField reads and writes to this row, and
// both are restored whether or not the callback raises.
void TDataSet::CalcRow(std::vector<TDbValue>& row) {
    if (!onCalc_) return;
    for (const auto& f : fields_)
        if (f->calculated_) row[f->slot_].SetNull();
    const TState saved = state_;
    calcRow_ = &row;
    state_ = TState::CalcFields;
    try {
        onCalc_(*this);
    } catch (...) {
        state_ = saved;
        calcRow_ = nullptr;
        throw;
    }
    state_ = saved;
    calcRow_ = nullptr;
}

// Reads one row into row_ (unidirectional) or appends it to the kept rows. Reaching the end marks
// the data set fully read and releases the statement, so later calls return false at once.
bool TDataSet::FetchOne() {
    if (allFetched_ || !statement_) return false;
    if (!statement_->Fetch(fetchBuffer_)) {
        allFetched_ = true;
        ReleaseStatement();
        return false;
    }
    ++rowsRead_;
    std::vector<TDbValue>& target = uniDirectional_ ? row_ : rows_.emplace_back();
    // The swap is used only when the counts match and slot s maps to column s for every slot.
    // Slots A, B, C, D over three columns copy instead, leaving D null before calculation.
    bool identity = slots_ == fetchBuffer_.size();
    for (size_t s = 0; identity && s < slots_; ++s) identity = columnOfSlot_[s] == static_cast<int>(s);
    if (identity) {
        // The buffers change hands; the old row's buffers are reused for the next fetch.
        target.swap(fetchBuffer_);
    } else {
        target.resize(slots_);
        for (size_t s = 0; s < slots_; ++s) {
            const int c = columnOfSlot_[s];
            if (c >= 0 && static_cast<size_t>(c) < fetchBuffer_.size()) target[s] = fetchBuffer_[c];
            else target[s].SetNull();
        }
    }
    if (hasCalc_) CalcRow(target);
    return true;
}

void TDataSet::FetchAll() {
    while (FetchOne()) {
    }
}

// Does nothing on an active data set. The first row is read at once so that hasRow_, EOF and the
// cursor are known; a buffered data set reads later rows only on demand.
void TDataSet::Open() {
    if (Active()) return;
    if (!opener_) throw EStratumError("Dataset has no query to open");
    statement_ = opener_();
    if (!statement_) throw EStratumError("Dataset has no query to open");
    BuildFields(&statement_->Columns());
    rows_.clear();
    row_.clear();
    rowsRead_ = 0;
    allFetched_ = false;
    state_ = TState::Browse;
    try {
        if (uniDirectional_) {
            hasRow_ = FetchOne();
        } else {
            FetchOne();
            hasRow_ = !rows_.empty();
        }
    } catch (...) {
        // It never opened, so no AfterClose either.
        TNotify afterClose = std::move(afterClose_);
        afterClose_ = nullptr;
        Close();
        afterClose_ = std::move(afterClose);
        throw;
    }
    // Index 0 is the first kept row and -1 means none; a unidirectional data set always uses -1,
    // since its current row lives in row_.
    cur_ = !uniDirectional_ && hasRow_ ? 0 : -1;
    eof_ = !hasRow_;
    bof_ = true;
    if (afterOpen_) afterOpen_(*this);
}

// Clears rows, fields and buffers but keeps the definitions and settings; AfterClose fires only
// when the data set was open.
void TDataSet::Close() {
    const bool wasActive = Active();
    ReleaseStatement();
    rows_.clear();
    row_.clear();
    fetchBuffer_.clear();
    editRow_.clear();
    fields_.clear();
    NewFieldsVersion();
    hasRow_ = false;
    rowsRead_ = 0;
    cur_ = -1;
    eof_ = bof_ = true;
    allFetched_ = true;
    state_ = TState::Inactive;
    if (wasActive && afterClose_) afterClose_(*this);
}

// While inactive, only the flag changes.
void TDataSet::SetUniDirectional(bool value) {
    if (value == uniDirectional_) return;
    if (!Active()) {
        uniDirectional_ = value;
        return;
    }
    // Switching to buffered after more than one row was read, or without an opener_, closes and
    // reopens, which runs the query again from its start.
    if (!value) {
        if (rowsRead_ <= 1 && opener_) {
            // Still on the first row: keep it as the first kept row and go on
            // reading from the same statement.
            rows_.clear();
            if (hasRow_) rows_.push_back(std::move(row_));
            row_.clear();
            uniDirectional_ = false;
            cur_ = rows_.empty() ? -1 : 0;
            return;
        }
        Close();
        uniDirectional_ = false;
        Open();
        return;
    }
    // Switching an open data set to unidirectional closes it and leaves it closed.
    Close();
    uniDirectional_ = true;
}

void TDataSet::RequireScrollable() const {
    if (uniDirectional_) UniDirectionalError();
}

// A unidirectional data set can return to the start only while it has read at most one row, and
// then only the flags are reset.
void TDataSet::First() {
    if (!Active()) return;
    if (uniDirectional_) {
        if (rowsRead_ > 1) UniDirectionalError();
        bof_ = true;
        eof_ = !hasRow_;
        return;
    }
    cur_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
}

void TDataSet::Next() {
    if (!Active() || eof_) return;
    if (uniDirectional_) {
        if (FetchOne()) bof_ = false;
        else eof_ = true;
        return;
    }
    // Moves within the kept rows and fetches one more row only when the cursor is on the last one
    // read. With one row kept and the cursor at 0, Next fetches a second row and moves to index 1.
    if (cur_ + 1 < static_cast<long long>(rows_.size()) || FetchOne()) {
        ++cur_;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

// Stepping back from the first row leaves the cursor there and sets BOF.
void TDataSet::Prior() {
    if (!Active()) return;
    RequireScrollable();
    if (bof_) return;
    if (cur_ > 0) {
        --cur_;
        eof_ = false;
    } else {
        bof_ = true;
    }
}

// Reads every remaining row; on an empty result the cursor stays -1 and both BOF and EOF are set.
void TDataSet::Last() {
    if (!Active()) return;
    RequireScrollable();
    FetchAll();
    cur_ = static_cast<long long>(rows_.size()) - 1;
    eof_ = true;
    bof_ = rows_.empty();
}

bool TDataSet::IsEmpty() const {
    if (!Active()) return true;
    if (uniDirectional_) return rowsRead_ == 0;
    return rows_.empty();
}

// Counting forces the whole result to be read; a unidirectional data set reports -1 instead.
int TDataSet::RecordCount() {
    if (!Active()) return 0;
    if (uniDirectional_) return -1;
    FetchAll();
    return static_cast<int>(rows_.size());
}

// 1-based; a unidirectional data set returns how many rows it has read so far.
int TDataSet::RecNo() const {
    if (!Active()) return 0;
    if (uniDirectional_) return hasRow_ ? static_cast<int>(rowsRead_) : 0;
    return static_cast<int>(cur_ + 1);
}

// A bookmark is the 1-based row index, and 0 when there is no current row.
TDataSet::TBookmark TDataSet::GetBookmark() const {
    RequireScrollable();
    return cur_ >= 0 ? cur_ + 1 : 0;
}

// Fetches until the bookmarked row is kept or the result ends, so a bookmark beyond the rows read
// so far can still be valid.
bool TDataSet::BookmarkValid(TBookmark bookmark) {
    if (!Active() || uniDirectional_ || bookmark <= 0) return false;
    while (static_cast<long long>(rows_.size()) < bookmark && FetchOne()) {
    }
    return bookmark <= static_cast<long long>(rows_.size());
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
    RequireScrollable();
    if (!BookmarkValid(bookmark)) throw EStratumError("Record not found");
    cur_ = bookmark - 1;
    eof_ = bof_ = false;
}

TField& TDataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount())
        throw EStratumError("List index out of bounds (" + std::to_string(index) + ")");
    return *fields_[index];
}

TField* TDataSet::FindField(const std::string& name) {
    for (auto& f : fields_)
        if (SameName(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) {
    if (TField* f = FindField(name)) return *f;
    throw EStratumError("Field '" + name + "' not found");
}

std::vector<std::string> TDataSet::FieldNames() const {
    std::vector<std::string> names;
    for (const auto& f : fields_) names.push_back(f->FieldName());
    return names;
}

const std::vector<TDbValue>* TDataSet::CurrentRow() const {
    if (uniDirectional_) return hasRow_ ? &row_ : nullptr;
    if (cur_ >= 0 && cur_ < static_cast<long long>(rows_.size())) return &rows_[cur_];
    return nullptr;
}

std::vector<TDbValue>* TDataSet::CurrentRow() {
    return const_cast<std::vector<TDbValue>*>(static_cast<const TDataSet*>(this)->CurrentRow());
}

// The state picks the row: the row under calculation, the edit buffer while inserting or editing,
// otherwise the current row. A missing row or a slot outside it gives the shared null.
const TDbValue& TDataSet::CurrentValue(int slot) const {
    const std::vector<TDbValue>* row = nullptr;
    if (state_ == TState::CalcFields) row = calcRow_;
    else if (state_ == TState::Insert || state_ == TState::Edit) row = &editRow_;
    else row = CurrentRow();
    if (!row || slot < 0 || static_cast<size_t>(slot) >= row->size()) return kNull;
    return (*row)[slot];
}

// In Browse state nothing is editable. Writing a slot past the end of the edit buffer extends it.
TDbValue& TDataSet::EditableValue(int slot) {
    std::vector<TDbValue>* row = nullptr;
    if (state_ == TState::CalcFields) row = calcRow_;
    else if (state_ == TState::Insert || state_ == TState::Edit) row = &editRow_;
    if (!row) throw EStratumError("Dataset not in edit or insert mode");
    if (static_cast<size_t>(slot) >= row->size()) row->resize(slot + 1);
    return (*row)[slot];
}

// ---------------------------------------------------------------------------
// In-memory use

void TDataSet::CreateDataSet() {
    // Builds an empty buffered data set from the existing field definitions. With allFetched_ set
    // and no statement, FetchOne returns false, so rows come only from Append.
    Close();
    uniDirectional_ = false;
    BuildFields(nullptr);
    state_ = TState::Browse;
    allFetched_ = true;
    cur_ = -1;
    eof_ = bof_ = true;
}

void TDataSet::Append() {
    if (!Active()) throw EStratumError("Cannot perform this operation on a closed dataset");
    RequireScrollable();
    // A pending insert or edit is posted before the new row starts.
    if (state_ == TState::Insert || state_ == TState::Edit) Post();
    // The new row holds one default value per slot; it joins the rows only at Post.
    editRow_.assign(slots_, TDbValue());
    state_ = TState::Insert;
}

void TDataSet::Edit() {
    if (!Active()) throw EStratumError("Cannot perform this operation on a closed dataset");
    RequireScrollable();
    // Calling Edit while already inserting or editing keeps the pending buffer.
    if (state_ == TState::Insert || state_ == TState::Edit) return;
    const auto* row = CurrentRow();
    if (!row) throw EStratumError("Cannot perform this operation on an empty dataset");
    editRow_ = *row;
    state_ = TState::Edit;
}

void TDataSet::Post() {
    // Outside Insert and Edit, Post does nothing.
    if (state_ == TState::Insert) {
        FetchAll();  // a query-backed data set keeps its order: new rows go after the read ones
        rows_.push_back(std::move(editRow_));
        cur_ = static_cast<long long>(rows_.size()) - 1;
    } else if (state_ == TState::Edit) {
        rows_[cur_] = std::move(editRow_);
    } else {
        return;
    }
    editRow_.clear();
    state_ = TState::Browse;
    eof_ = bof_ = false;
}

void TDataSet::Cancel() {
    if (state_ != TState::Insert && state_ != TState::Edit) return;
    editRow_.clear();
    state_ = TState::Browse;
}

// Discards a pending edit and removes the current row. The cursor stays on the row that took its
// place, or moves to the new last row when the last one was removed: three rows with cursor 2
// leave cursor 1, and an emptied data set ends at -1.
void TDataSet::Delete() {
    if (!Active()) throw EStratumError("Cannot perform this operation on a closed dataset");
    RequireScrollable();
    Cancel();
    if (cur_ < 0 || cur_ >= static_cast<long long>(rows_.size()))
        throw EStratumError("Cannot perform this operation on an empty dataset");
    rows_.erase(rows_.begin() + cur_);
    if (cur_ >= static_cast<long long>(rows_.size())) cur_ = static_cast<long long>(rows_.size()) - 1;
    eof_ = rows_.empty();
    bof_ = rows_.empty() || cur_ == 0;
}

// Unlike Close, this keeps the data set open with its fields; releasing the statement drops the
// unread rows too.
void TDataSet::EmptyDataSet() {
    if (!Active()) return;
    Cancel();
    ReleaseStatement();
    allFetched_ = true;
    rows_.clear();
    row_.clear();
    hasRow_ = false;
    cur_ = -1;
    eof_ = bof_ = true;
}

// Looks up a field by name first, then by a positional name whose form depends on the interface
// kind.
TField& FindFieldOrFallback(TDataSet& dataSet, const std::string& name, TDbInterface kind) {
    if (TField* f = dataSet.FindField(name)) return *f;
    // A number with an optional minus sign.
    auto number = [](const std::string& text, int& n) {
        // Accepts only whole numbers: empty text, a lone minus sign, any dot, or a minus anywhere
        // but first is refused. A value stoi cannot hold also gives false.
        if (text.empty() || text == "-" || !IsNumeric(text) || text.find_first_of(".", 0) != std::string::npos ||
            text.find('-', 1) != std::string::npos)
            return false;
        try {
            n = std::stoi(text);
            return true;
        } catch (...) {
            return false;
        }
    };
    TField* found = nullptr;
    int n = 0;
    // Firebird and ODBC: "COLUMN3" names the third field; a number outside 1..FieldCount finds
    // nothing.
    if (kind == TDbInterface::Firebird || kind == TDbInterface::Odbc) {
        const std::string rest = ReplaceFirst(name, "COLUMN", "");
        if (number(rest, n)) {
            if (n >= 1 && n <= dataSet.FieldCount()) found = &dataSet.Fields(n - 1);
        }
    } else if (kind == TDbInterface::Sqlite) {
        // SQLite: "COUNT" finds the first field whose name contains "COUNT_", and "F_2" finds the
        // second field whose name starts with "COLUMN".
        if (name == "COUNT") {
            for (int i = 0; i < dataSet.FieldCount() && !found; ++i)
                if (dataSet.Fields(i).FieldName().find("COUNT_") != std::string::npos) found = &dataSet.Fields(i);
        } else if (number(ReplaceFirst(name, "F_", ""), n)) {
            // The n-th (1-based) of the fields named "COLUMN...".
            int seen = 0;
            for (int i = 0; i < dataSet.FieldCount() && !found; ++i)
                if (dataSet.Fields(i).FieldName().rfind("COLUMN", 0) == 0 && ++seen == n) found = &dataSet.Fields(i);
        }
    }
    // Any other interface kind has no fallback and raises here.
    if (!found) throw EVkFindField("Cannot find field : " + name);
    return *found;
}

}  // namespace stratum
