// The statements of a query: what each one holds and how the list finds them.
//
// This is the stored half of a statement: name, GUID, host database name, SQL
// text, flags and its kind. Running a statement (its TVkQuery, LOAD DATA parts,
// the text last sent) belongs to the run driver's statement run in engine/.
//
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/StatementType.h"
#include "functions/Guid.h"
#include "functions/StringFuncs.h"

namespace stratum {

// ---- statements --------------------------------------------------------------------

// What a statement tells the query that owns it. The query implements this so
// that a statement need not know the query class.
class IStatementOwner {
public:
    virtual ~IStatementOwner() = default;
    // A stored property of the statement changed (the query's OnChange).
    virtual void StatementChanged() = 0;
    // The storage name of the suite's main host database: a new statement runs there.
    virtual std::string MainHostDatabaseName() const = 0;
};

class TStatement {
public:
    explicit TStatement(IStatementOwner* owner);
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    IStatementOwner* Owner() const { return owner_; }

    const std::string& StatementName() const { return name_; }
    void SetStatementName(const std::string& name) { name_ = name; }

    const std::string& Description() const { return description_; }
    // Tells the owner only when the value really changes.
    void SetDescription(const std::string& description);

    bool FormatInEditor() const { return formatInEditor_; }
    void SetFormatInEditor(bool value) { formatInEditor_ = value; }

    // Registry form, upper-case digits.
    const std::string& GUID() const { return guid_; }
    // A text that is no GUID, and the all-zero GUID, give a fresh GUID: two
    // statements must never share one, and outputs find their statement by it.
    void SetGUID(std::string_view text);

    const std::string& TemplateGUID() const { return templateGUID_; }
    void SetTemplateGUID(const std::string& text) { templateGUID_ = text; }

    // The storage name of the host database the statement runs on; the run
    // finds the host database of that name.
    const std::string& HostDatabaseName() const { return hostDatabase_; }
    void SetHostDatabaseByName(const std::string& name);

    // The SQL, kept as one text whose every line ends with CR LF. When the
    // text differs from the current one, SetSQL derives the kind from it and
    // tells the owner; setting the same text again changes nothing, so a kind
    // set by the preprocessor stays.
    const std::string& SQLText() const { return sql_; }
    void SetSQL(std::string_view text);
    // The SQL as lines, for the edges that keep lines (the query file, the log).
    std::vector<std::string> SQL() const { return TextToLines(sql_); }

    // The kind of the statement, derived from the SQL; the preprocessor may change it.
    TStatementType Kind() const { return kind_; }
    void SetKind(TStatementType kind) { kind_ = kind; }

    // The query file held the SQL as a CDATA section; it is written back so.
    bool SQLInCData() const { return sqlInCData_; }
    void SetSQLInCData(bool v) { sqlInCData_ = v; }

    bool Executed() const { return executed_; }
    void SetExecuted(bool value) { executed_ = value; }

private:
    IStatementOwner* owner_;
    std::string name_;
    std::string description_;
    bool formatInEditor_ = true;
    std::string guid_ = kNullGUIDText;
    std::string templateGUID_;
    std::string hostDatabase_;
    std::string sql_;
    TStatementType kind_ = TStatementType::NotSet;
    bool sqlInCData_ = false;
    bool executed_ = false;
};

// The ordered statements of one query; owns them.
class TStatementList {
public:
    explicit TStatementList(IStatementOwner* owner) : owner_(owner) {}
    TStatementList(const TStatementList&) = delete;
    TStatementList& operator=(const TStatementList&) = delete;

    TStatement& Add(std::unique_ptr<TStatement> statement);
    // Appends a new statement with a fresh GUID and, when its name is empty or
    // contains "Statement ", the name "Statement " + its 1-based position.
    TStatement& AddNew();
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    // Nothing when the index is outside the list.
    TStatement* Items(int index) const;
    TStatement* Last() const { return items_.empty() ? nullptr : items_.back().get(); }

    // From the last statement to the first, so a later copy of a GUID wins;
    // GUIDs compared in registry form without regard to case.
    TStatement* FindByGUID(std::string_view guid) const;
    // From the first statement, exact comparison.
    TStatement* FindByName(std::string_view name) const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    IStatementOwner* owner_;
    std::vector<std::unique_ptr<TStatement>> items_;
};

}  // namespace stratum
