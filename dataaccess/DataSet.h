// TDataSet: the result set the rest of the program walks, and the in-memory
// data set ("client data set") that holds rows nobody queried.
//
// A query-backed data set gets its rows from a statement that an opener function
// executes (TVkQuery sets the opener). Two cursor kinds:
// - forward-only (the default for statements): one row at a time, nothing kept;
//   First is allowed only while still on the first row;
// - scrollable: rows are kept in memory as they are read, so First, Prior, Last,
//   bookmarks and RecordCount re-read the kept rows and never run the statement
//   again. RecordCount reads the remaining rows once.
// A forward-only data set that is still on its first row turns scrollable in
// place (SetUniDirectional(false)) without running the statement again; one that
// has moved on is closed and opened again (the only re-execution).
//
// Calculated fields: fields named in SetCalculatedFields take their values from
// the OnCalcFields callback, called once for each row as it is read (their values
// are kept with the row, so re-reading a row gives the same values). Inside the
// callback, calculated fields are writable through TField::SetValue.
//
// Field lookup by name ignores case. TField pointers stay valid while the data set
// stays open; Close and Open make new fields.
//
// Events: AfterOpen runs once a data set has opened (its first row read), AfterClose
// once an open data set has closed. Statements route them to their owner; a caller
// that closes and opens for its own bookkeeping (a record count) detaches them first.
//
// An in-memory data set is made with CreateDataSet from FieldDefs(); rows are
// added with Append / set values / Post, changed with Edit / Post, removed with
// Delete. It is always scrollable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/DbKinds.h"
#include "dataaccess/DbValue.h"
#include "functions/StratumError.h"

namespace stratum {

class TDataSet;

struct TFieldDef {
    std::string name;
    TFieldType type = TFieldType::String;
    int size = 0;
    bool required = false;
};

class TField {
public:
    TField(TDataSet& owner, int index, int slot, TFieldDef def, bool calculated)
        : owner_(owner), index_(index), slot_(slot), def_(std::move(def)), calculated_(calculated) {}

    const std::string& FieldName() const { return def_.name; }
    TFieldType DataType() const { return def_.type; }
    int Size() const { return def_.size; }
    bool Required() const { return def_.required; }
    bool Calculated() const { return calculated_; }
    int Index() const { return index_; }  // position among the data set's fields (0-based)
    const TFieldDef& Def() const { return def_; }

    // The current row's value (null when there is no current row).
    const TDbValue& Value() const;
    bool IsNull() const { return Value().IsNull(); }
    // Text in the fixed format profile: dates by the field's type (date
    // dd/mm/yyyy, time hh:nn:ss, date-time both, the time left out at midnight).
    std::string AsString() const;
    int AsInteger() const { return Value().AsInteger(); }
    std::int64_t AsLargeInt() const { return Value().AsInt64(); }
    double AsFloat() const { return Value().AsFloat(); }
    TDateTime AsDateTime() const { return Value().AsDateTime(); }
    bool AsBoolean() const { return Value().AsBoolean(); }
    const std::string& AsBytes() const { return Value().Bytes(); }

    // Allowed for calculated fields inside OnCalcFields, and for every field of
    // an in-memory data set between Append/Edit and Post. Otherwise raises
    // "Dataset not in edit or insert mode".
    void SetValue(const TDbValue& value);
    void Clear() { SetValue(TDbValue()); }
    // Inside OnCalcFields, the value of a calculated field in the row being
    // filled, to be written in place (a text keeps its buffer from row to row).
    // Raises "Field '<name>' cannot be modified" for other fields.
    TDbValue& CalcValue();
    // Inside OnCalcFields, empties this field in the row being filled, also a
    // column of the database: a function may consume its input column.
    void ClearInCalc();

private:
    friend class TDataSet;
    TDataSet& owner_;
    int index_;
    int slot_;  // position in the row vector
    TFieldDef def_;
    bool calculated_;
};

class TDataSet {
public:
    // Runs the statement and hands it over open on its result set. Raises on failure.
    using TOpener = std::function<std::unique_ptr<IDbStatement>()>;
    using TCalcHandler = std::function<void(TDataSet&)>;
    using TBookmark = std::int64_t;  // 0 is no bookmark

    enum class TState { Inactive, Browse, Insert, Edit, CalcFields };

    TDataSet() = default;
    ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    void SetOpener(TOpener opener) { opener_ = std::move(opener); }
    bool HasOpener() const { return static_cast<bool>(opener_); }

    // Field definitions. For a query-backed data set they are filled at Open from
    // the result's columns unless set beforehand (then the fields are exactly these,
    // matched to columns by name, ignoring case; a definition without a column is a
    // field of its own, null unless calculated).
    std::vector<TFieldDef>& FieldDefs() { return fieldDefs_; }
    void SetPersistentFieldDefs(bool persistent) { persistentDefs_ = persistent; }
    bool PersistentFieldDefs() const { return persistentDefs_; }
    // Forgets the field definitions and the calculated-field names.
    void ClearFields();

    void SetCalculatedFields(std::vector<std::string> names) { calcNames_ = std::move(names); }
    // Calculated fields with their own type and width: each takes the place of
    // the result column of its name (whatever type the database gave that
    // column), or follows the database's columns when there is none. Their
    // names become the calculated-field names.
    void SetCalculatedFieldDefs(std::vector<TFieldDef> defs);
    const std::vector<std::string>& CalculatedFieldNames() const { return calcNames_; }
    void SetOnCalcFields(TCalcHandler handler) { onCalc_ = std::move(handler); }

    using TNotify = std::function<void(TDataSet&)>;
    void SetAfterOpen(TNotify handler) { afterOpen_ = std::move(handler); }
    void SetAfterClose(TNotify handler) { afterClose_ = std::move(handler); }
    const TNotify& AfterOpen() const { return afterOpen_; }
    const TNotify& AfterClose() const { return afterClose_; }

    void SetUniDirectional(bool value);
    bool IsUniDirectional() const { return uniDirectional_; }

    void Open();   // runs the opener; does nothing when already open
    void Close();  // ends the result and drops kept rows
    bool Active() const { return state_ != TState::Inactive; }
    TState State() const { return state_; }

    // Navigation. On a forward-only data set, First after the first row, Prior,
    // Last and bookmarks raise "Operation not allowed on a unidirectional dataset".
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    // Scrollable: the number of rows (read to the end once). Forward-only: -1.
    int RecordCount();
    // 1-based number of the current row; 0 when there is none.
    int RecNo() const;

    TBookmark GetBookmark() const;
    void GotoBookmark(TBookmark bookmark);
    bool BookmarkValid(TBookmark bookmark);

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index);
    TField* FindField(const std::string& name);
    // Raises "Field '<name>' not found".
    TField& FieldByName(const std::string& name);
    std::vector<std::string> FieldNames() const;
    // Changes whenever the fields are made again (Open, Close, ClearFields), and
    // is never the same for two field sets of any two data sets: a caller that
    // keeps TField pointers knows when they are stale.
    std::uint64_t FieldsVersion() const { return fieldsVersion_; }

    // In-memory use.
    void CreateDataSet();  // active, empty, from FieldDefs()
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void EmptyDataSet();

private:
    friend class TField;
    const TDbValue& CurrentValue(int slot) const;
    TDbValue& EditableValue(int slot);
    void BuildFields(const std::vector<TDbColumn>* columns);
    bool FetchOne();  // reads one row from the statement into the buffer; false at the end
    void CalcRow(std::vector<TDbValue>& row);
    void FetchAll();
    void RequireScrollable() const;
    void ReleaseStatement();
    std::vector<TDbValue>* CurrentRow();
    const std::vector<TDbValue>* CurrentRow() const;

    TOpener opener_;
    std::unique_ptr<IDbStatement> statement_;
    std::vector<TFieldDef> fieldDefs_;
    bool persistentDefs_ = false;
    std::vector<std::string> calcNames_;
    std::vector<TFieldDef> calcDefs_;
    TCalcHandler onCalc_;
    TNotify afterOpen_, afterClose_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<int> columnOfSlot_;  // result column feeding each slot, -1 for none
    size_t slots_ = 0;
    bool hasCalc_ = false;
    std::uint64_t fieldsVersion_ = 0;
    void NewFieldsVersion();

    bool uniDirectional_ = false;
    TState state_ = TState::Inactive;
    bool eof_ = true, bof_ = true;
    bool allFetched_ = true;

    // Forward-only: the current row and how many rows have been read.
    std::vector<TDbValue> row_;
    std::vector<TDbValue> fetchBuffer_;
    bool hasRow_ = false;
    long long rowsRead_ = 0;

    // Scrollable: every row read so far, and the current index (-1: none).
    std::vector<std::vector<TDbValue>> rows_;
    long long cur_ = -1;

    // The row whose calculated fields are being filled.
    std::vector<TDbValue>* calcRow_ = nullptr;

    // Edit / insert of an in-memory data set.
    std::vector<TDbValue> editRow_;
    TState editFrom_ = TState::Browse;
};

// A field a grid or an output object names is not in its data set.
class EVkFindField : public EStratumError {
public:
    using EStratumError::EStratumError;
};

// The data set's field of that name (ignoring case), else the fallbacks of the
// interface kind of the host database the data came from: "COLUMN<n>" as the
// n-th field (Firebird and ODBC); "COUNT" as the first "COUNT_" field and
// "F_<n>" as the n-th "COLUMN" field (SQLite). Raises EVkFindField
// "Cannot find field : " + name.
TField& FindFieldOrFallback(TDataSet& dataSet, const std::string& name, TDbInterface kind);

}  // namespace stratum
