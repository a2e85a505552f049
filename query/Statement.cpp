/*
 * Implements the stored statement and the list that owns statements. Setters for the description,
 * host database and SQL report real changes to the owning query through IStatementOwner. The list
 * appends statements, names new ones by position and finds them by index, GUID or name.
 */
#include "query/Statement.h"

#include "functions/StringFuncs.h"

namespace stratum {

// ---- statements --------------------------------------------------------------------

TStatement::TStatement(IStatementOwner* owner) : owner_(owner) {
    // A statement made without an owner keeps an empty host database name.
    if (owner_) hostDatabase_ = owner_->MainHostDatabaseName();
}

void TStatement::SetDescription(const std::string& description) {
    if (description == description_) return;
    description_ = description;
    if (owner_) owner_->StatementChanged();
}

void TStatement::SetGUID(std::string_view text) {
    guid_ = IsGUIDText(text) && !SameGUID(text, kNullGUIDText) ? AnsiUpperCase(text) : CreateGUIDText();
}

void TStatement::SetHostDatabaseByName(const std::string& name) {
    if (name == hostDatabase_) return;
    hostDatabase_ = name;
    if (owner_) owner_->StatementChanged();
}

void TStatement::SetSQL(std::string_view text) {
    // The comparison is with the stored, normalized text, so an input that differs only in line
    // ends still counts as a change.
    if (text != SQLText()) {
        kind_ = DeriveStatementType(text);
        if (owner_) owner_->StatementChanged();
    }
    sql_ = LinesToText(TextToLines(text));
}

// ---- the list --------------------------------------------------------------------

TStatement& TStatementList::Add(std::unique_ptr<TStatement> statement) {
    items_.push_back(std::move(statement));
    return *items_.back();
}

TStatement& TStatementList::AddNew() {
    TStatement& s = Add(std::make_unique<TStatement>(owner_));
    // The GUID is replaced even though the constructor set the null GUID. With two statements
    // already held, items_.size() is 3 after the append, so the name becomes "Statement 3".
    s.SetGUID(CreateGUIDText());
    if (s.StatementName().empty() || s.StatementName().find("Statement ") != std::string::npos)
        s.SetStatementName("Statement " + std::to_string(items_.size()));
    return s;
}

TStatement* TStatementList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

TStatement* TStatementList::FindByGUID(std::string_view guid) const {
    // Scanning backwards returns the later of two statements that share a GUID.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (SameGUID((*it)->GUID(), guid)) return it->get();
    return nullptr;
}

TStatement* TStatementList::FindByName(std::string_view name) const {
    for (const auto& s : items_)
        if (s->StatementName() == name) return s.get();
    return nullptr;
}

}  // namespace stratum
