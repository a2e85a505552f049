/*
 * Implements the registry and table handling declared alongside it. A TPopulation reads and writes
 * its row in VKPOPULATIONS and creates, drops and indexes its VKPOP<id> table through the suite
 * database named by its services. TPopulations collects such populations, either owning them or
 * only referring to them. Database access goes through SuiteOf, so a missing services block or
 * suite database raises an EStratumError before any SQL is built. Table, index and registry names
 * are quoted or left plain according to SuiteTablesQuoted, and TableName, QuotedTableName and
 * AddIndex all derive from the id that CreateNew or FindInRegistry sets.
 */
#include "dataaccess/Populations.h"

#include <optional>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqlDialect.h"
#include "dataaccess/VkQuery.h"
#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// Counted in characters, not bytes, so a stored description of 250 multi-byte characters takes
// more than 250 bytes.
constexpr size_t kDescriptionLength = 250;

// Raises instead of returning null, so callers use the reference directly; a null services pointer
// and a services block without a suite database both end here.
THostDataBase& SuiteOf(const TPopulationServices* services) {
    if (!services || !services->suiteDatabase) throw EStratumError("The suite database is not available");
    return *services->suiteDatabase;
}

// Falls back to the log at error level both when there are no services and when showError is
// empty.
void Report(const TPopulationServices* services, const std::string& message, int number) {
    if (services && services->showError) services->showError(message, number);
    else VantorLog().Log(message, number, "", lsError);
}

// The first count characters of a UTF-8 text (a character is never cut in two).
std::string FirstCharacters(const std::string& s, size_t count) {
    size_t characters = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes have the top bits 10; skipping them means the cut point i only ever
        // lands on the first byte of a character.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
        // Example: count 2 on the bytes 'a', 0xC3, 0xA9, 'b' counts 'a' and the two-byte
        // character, skips 0xA9, and at 'b' returns the first three bytes.
        if (characters == count) return s.substr(0, i);
        ++characters;
    }
    // Reached when s has count characters or fewer, so it comes back whole.
    return s;
}

// The registry readers: a column the data set does not have reads as nothing.
int FieldAsInteger(TDataSet& row, const char* name) {
    TField* f = row.FindField(name);
    // Gives 0 for a missing column, the same value CreateNew treats as no id.
    return f ? f->AsInteger() : 0;
}
TDateTime FieldAsDateTime(TDataSet& row, const char* name) {
    TField* f = row.FindField(name);
    // A null field also gives NullDate, so AsDateTime is never called on a null value.
    return f && !f->IsNull() ? f->AsDateTime() : NullDate;
}
std::string FieldAsString(TDataSet& row, const char* name) {
    TField* f = row.FindField(name);
    return f ? f->AsString() : std::string();
}

// Whether the suite database tells an insert's caller the id it gave the row
// (INSERT ... RETURNING): the suite database kinds whose schema the system ships
// (SQLite, Firebird, PostgreSQL). Any other kind reads the id back by name and
// owner instead.
bool InsertReturnsId(const THostDataBase& db) {
    switch (db.Interface()) {
        case TDbInterface::Sqlite:
        case TDbInterface::Firebird: return true;
        // Through ODBC only a PostgreSQL server counts; other ODBC back ends take the read-back
        // path.
        case TDbInterface::Odbc: return db.DbType() == TDbType::PostgreSql;
        default: return false;
    }
}

}  // namespace

std::string PopulationDateLiteral(int dateFormat, TDateTime value) {
    if (dateFormat >= 1 && dateFormat <= 5) return DateTimeLiteral(dateFormat, value);
    // The others give the date alone. Type 0 is the ODBC escape: its timestamp
    // form in the standard single quotes, which the embedded engine and the ODBC
    // drivers all read (the SQLite ODBC driver reads no other).
    if (dateFormat != 0) return DateTimeLiteral(4, value);
    // Format 0's own literal is consulted only to learn whether the value is null, so a null date
    // stays NULL instead of becoming a timestamp escape.
    if (DateTimeLiteral(0, value) == "NULL") return "NULL";
    return " {ts '" + FormatDateTime("yyyy-mm-dd hh:nn:ss", value) + "'}";
}

// ---------------------------------------------------------------------------
// TPopulation

THostDataBase& TPopulation::Suite() const { return SuiteOf(services_); }

// An injected clock fixes the time used both for CREATEDATE and for the age check; without one the
// machine clock is read.
TDateTime TPopulation::Now() const {
    return services_ && services_->now ? services_->now() : stratum::Now();
}

void TPopulation::ShowError(const std::string& message, int number) const {
    Report(services_, message, number);
}

// Asked on every call, so each statement follows the suite database's current DbType.
bool TPopulation::SuiteQuoted() const { return SuiteTablesQuoted(Suite().DbType()); }

std::string TPopulation::RegistryTable() const {
    return SuiteQuoted() ? "stratum.\"VKPOPULATIONS\"" : "VKPOPULATIONS";
}

// Example: Column("OWNERGUID") gives "OWNERGUID" in double quotes on a quoted suite database and
// bare OWNERGUID elsewhere.
std::string TPopulation::Column(const char* name) const {
    return SuiteQuoted() ? "\"" + std::string(name) + "\"" : std::string(name);
}

// Example: id 12 gives VKPOP12; id 0, the value before registration, gives VKPOP0.
std::string TPopulation::TableName() const { return "VKPOP" + std::to_string(id_); }

std::string TPopulation::QuotedTableName() const {
    // Type 7 keeps the table where CreateTable made it, whatever catalogue the
    // connection names.
    if (SuiteQuoted()) return "stratum.\"" + TableName() + "\"";
    return Suite().CatalogPrefix() + "\"" + TableName() + "\"";
}

std::string TPopulation::Key() const { return ownerGUID_ + "." + name_; }

// With no ownerName callback the owner part is empty, giving ".NAME".
std::string TPopulation::DisplayName() const {
    const std::string owner =
        services_ && services_->ownerName ? services_->ownerName(ownerGUID_) : std::string();
    return owner + "." + name_;
}

// Upper-casing matches the POPULATIONNAME that InsertRegistryRow writes and LoadFromDataSet reads
// back upper-cased.
void TPopulation::SetName(const std::string& v) { name_ = AnsiUpperCase(v); }

void TPopulation::SetDescription(const std::string& v) { description_ = FirstCharacters(v, kDescriptionLength); }

bool TPopulation::SetMaxAge(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits on every colon and keeps empty parts, so "1::2" gives three parts (the empty one then
    // fails) and "1:2" only two.
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 3) return false;
    double value[3];
    for (int i = 0; i < 3; ++i) {
        // IsNumeric lets "12-34" through; a part must also read as a number.
        const auto number = IsNumeric(parts[i]) ? TryStrToFloat(parts[i]) : std::nullopt;
        if (!number) return false;
        value[i] = *number;
    }
    // Days plus fractions of a day: "1:12:30" gives 1 + 12/24 + 30/1440 = 1.5208 days, the units
    // CheckUsable subtracts from Now.
    maxAge_ = value[0] + value[1] / 24.0 + value[2] / (24.0 * 60.0);
    return true;
}

void TPopulation::Assign(const TPopulation* other) {
    // Null and self-assignment are ignored.
    if (!other || other == this) return;
    alias_ = other->alias_;
    registered_ = other->registered_;
    maxAge_ = other->maxAge_;
    createDate_ = other->createDate_;
    deleteWithSession_ = other->deleteWithSession_;
    description_ = other->description_;
    columnDefinitions_ = other->columnDefinitions_;
    indexList_ = other->indexList_;
    ownerGUID_ = other->ownerGUID_;
    // list_ is copied too, which is why AddOrUpdate resets it afterwards to the list holding the
    // copy.
    list_ = other->list_;
    id_ = other->id_;
    name_ = other->name_;
}

// Every column goes through the lenient readers, so a row lacking a column leaves 0, empty or
// NullDate instead of raising.
void TPopulation::LoadFromDataSet(TDataSet& row) {
    id_ = FieldAsInteger(row, "POPULATIONID");
    name_ = AnsiUpperCase(Trim(FieldAsString(row, "POPULATIONNAME")));
    ownerGUID_ = Trim(FieldAsString(row, "OWNERGUID"));
    createDate_ = FieldAsDateTime(row, "CREATEDATE");
    const std::string del = FieldAsString(row, "DELWITHSESSION");
    // Only a value starting with 'Y' marks delete-with-session; empty or anything else gives
    // false.
    deleteWithSession_ = !del.empty() && del[0] == 'Y';
    // Goes through SetDescription so a loaded description is cut like a set one.
    SetDescription(FieldAsString(row, "DESCRIPTION"));
    registered_ = true;
}

bool TPopulation::FindInRegistry() {
    try {
        THostDataBase& db = Suite();
        const std::string select = "SELECT * FROM " + RegistryTable() + " ";
        const std::string nameIs = "WHERE " + Column("POPULATIONNAME") + " = ";
        const std::string ownerIs = "AND " + Column("OWNERGUID") + " = " + SQLLiteral(ownerGUID_);
        auto q = db.NewQuery();
        // When the name has no letters, both selects match the same rows and UNION returns them
        // once.
        q->SetSQL({select, nameIs + SQLLiteral(AnsiUpperCase(name_)), ownerIs, "UNION ", select,
                   nameIs + SQLLiteral(AnsiLowerCase(name_)), ownerIs});
        q->Open();
        const bool found = !q->Eof();
        // Only the first row is loaded; with several matches, which row comes first is up to the
        // database.
        if (found) LoadFromDataSet(q->GetDataset());
        q->Close();
        return found;
    } catch (const std::exception& e) {
        // Cancellation passes through unreported; any other failure becomes error 40 and false,
        // which Recreate treats as not registered and answers with CreateNew.
        if (IsCancelledError(e)) throw;
        ShowError(e.what(), 40);
        return false;
    }
}

int TPopulation::InsertRegistryRow(TDateTime created) {
    THostDataBase& db = Suite();
    const bool quoted = SuiteQuoted();
    // The column list must match how RegistryTable is quoted, hence the two literal forms.
    std::string sql =
        quoted ? "Insert into stratum.\"VKPOPULATIONS\"  (\"POPULATIONNAME\", \"OWNERGUID\", \"DELWITHSESSION\", "
                 "\"DESCRIPTION\", \"CREATEDATE\") "
               : "Insert into VKPOPULATIONS  (POPULATIONNAME, OWNERGUID, DELWITHSESSION, DESCRIPTION, CREATEDATE) ";
    // Values follow the column order: upper-cased name, owner, Y or N, description, then the
    // creation time in this database's DateFormat.
    sql += " Values( " + SQLLiteral(AnsiUpperCase(name_)) + "," + SQLLiteral(ownerGUID_) + "," +
           SQLLiteral(deleteWithSession_ ? "Y" : "N") + "," + SQLLiteral(description_) + "," +
           PopulationDateLiteral(db.DateFormat(), created) + " )";
    // The id this insert was given, not the registry's highest: another session may
    // have registered a population between the insert and the read.
    if (InsertReturnsId(db)) return db.SelectInt(sql + " RETURNING " + Column("POPULATIONID"));
    // A failed insert gives 0, which CreateNew takes as no population.
    if (!db.ExecSQL(sql)) return 0;
    // Name and owner narrow the read to this population's rows, and MAX takes the newest of them.
    return db.SelectInt("select MAX(" + Column("POPULATIONID") + ") from " + RegistryTable() + " where " +
                        Column("POPULATIONNAME") + " = " + SQLLiteral(AnsiUpperCase(name_)) + " and " +
                        Column("OWNERGUID") + " = " + SQLLiteral(ownerGUID_));
}

bool TPopulation::CreateNew() {
    try {
        // Cleared first, so a raise inside InsertRegistryRow leaves id_ at 0 rather than at a
        // previous id.
        id_ = 0;
        // One timestamp is written to the registry and kept as createDate_, so CheckUsable
        // compares against what was stored.
        const TDateTime created = Now();
        id_ = InsertRegistryRow(created);
        if (id_ > 0) {
            // Created only once an id came back, because the table name is derived from it.
            Suite().CreateTable(TableName(), columnDefinitions_);
            registered_ = true;
            createDate_ = created;
        }
        return id_ > 0;
    } catch (const std::exception& e) {
        if (IsCancelledError(e)) throw;
        // Other errors are rethrown wrapped with the name, so failures here are raised rather than
        // shown through ShowError.
        throw EStratumError("Error creating population " + name_ + "\r\n" + e.what());
    }
}

bool TPopulation::Recreate() {
    // The registry row lends the id; the description is the declaring statement's,
    // which this run stores.
    const std::string declared = description_;
    // FindInRegistry overwrites description_ from the stored row, hence the copy taken before it
    // and restored after.
    if (!FindInRegistry()) return CreateNew();
    description_ = declared;
    THostDataBase& db = Suite();
    // A failed drop returns before anything is recreated or updated; the index list is emptied
    // only once the old table, and its indexes with it, is gone.
    if (!db.DropTable(TableName())) return false;
    indexList_.clear();
    db.CreateTable(TableName(), columnDefinitions_);
    const TDateTime created = Now();
    bool updated = false;
    try {
        updated = db.ExecSQL("UPDATE " + RegistryTable() + "  SET " + Column("DESCRIPTION") + " = " +
                             SQLLiteral(description_) + "," + " " + Column("CREATEDATE") + " = " +
                             PopulationDateLiteral(db.DateFormat(), created) + " WHERE " +
                             Column("POPULATIONID") + " = " + std::to_string(id_));
    } catch (const std::exception& e) {
        if (IsCancelledError(e)) throw;
        throw EStratumError("Error resetting population " + name_ + "\r\n" + e.what());
    }
    // createDate_ advances only when the UPDATE reports success, so otherwise the old age stays.
    if (updated) createDate_ = created;
    return updated;
}

void TPopulation::CheckUsable() {
    if (!Suite().TableExists(TableName()))
        throw EStratumError("Population Table for " + DisplayName() + " missing");
    // Stale when createDate_ + maxAge_ lies before now: maxAge_ 1.5 and a build 2 days ago raises.
    // With the default maxAge_ of 0, any population built before this moment raises.
    if (Now() - maxAge_ > createDate_) throw EStratumError("Population " + DisplayName() + " needs re-running");
}

std::string TPopulation::AddIndex(const std::string& expression) {
    // The table is named where CreateTable put it: schema-qualified and quoted on a quoted suite
    // database, else bare.
    const std::string on = SuiteQuoted() ? " ON stratum.\"" + TableName() + "\"( " + expression + ")"
                                         : " ON " + TableName() + "( " + expression + ")";
    // Names are IXP<id>_<position in indexList_>; e.g. the third expression on population 12 gives
    // IXP12_2.
    const std::string prefix = "IXP" + std::to_string(id_) + "_";
    for (size_t i = 0; i < indexList_.size(); ++i)
        if (SameText(indexList_[i], expression)) return "CREATED INDEX " + prefix + std::to_string(i) + on;
    // Listed before the attempt, so a later call with the same expression returns the CREATED text
    // without trying again, even after a failed creation.
    indexList_.push_back(expression);
    const std::string index = prefix + std::to_string(indexList_.size() - 1) + on;
    try {
        // Made now, so that the statement itself is not run again (texts holding
        // "CREATED" are skipped).
        if (Suite().ExecSQL("CREATE INDEX " + index)) return "CREATED INDEX " + index;
    } catch (const std::exception& e) {
        if (IsCancelledError(e)) throw;
        VantorLog().Log("Population index not created", 1, e.what(), lsWarning);
    }
    // Also reached when ExecSQL returns false without raising.
    return "CREATE INDEX " + index;
}

// ---------------------------------------------------------------------------
// TPopulations

TPopulations::~TPopulations() { Clear(); }

void TPopulations::RequireOwning(const char* operation) const {
    // The operation completes the message, e.g. "... cannot take one over".
    if (!ownsItems_)
        throw EStratumError(std::string("A population list that does not own its populations cannot ") +
                            operation);
}

TPopulation& TPopulations::Append(TEntry entry) {
    TPopulation& p = *entry.population;
    p.SetList(this);
    // Services already set on the population are kept; only a population without any gets the
    // list's.
    if (!p.Services()) p.SetServices(services_);
    items_.push_back(std::move(entry));
    return p;
}

TPopulation& TPopulations::Add(std::unique_ptr<TPopulation> population) {
    RequireOwning("take one over");
    if (!population) throw EStratumError("No population to add");
    TPopulation* p = population.get();
    // The raw pointer is taken before the unique_ptr moves into the entry, so both fields point at
    // the same object.
    return Append({p, std::move(population)});
}

TPopulation& TPopulations::Add(TPopulation& population) {
    if (ownsItems_)
        throw EStratumError("A population list that owns its populations takes them over, not by reference");
    // owned stays empty, so Clear and Remove never free this population.
    return Append({&population, nullptr});
}

TPopulation& TPopulations::AddOrUpdate(const TPopulation& population) {
    RequireOwning("make entries");
    TPopulation* entry = FindByKey(population.Key());
    // A new entry starts with the list's services, which Assign leaves in place.
    if (!entry) entry = &Add(std::make_unique<TPopulation>(services_));
    entry->Assign(&population);
    // The copy lives in this list, whichever list the original is in.
    entry->SetList(this);
    return *entry;
}

std::unique_ptr<TPopulation> TPopulations::Remove(TPopulation& population) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->population != &population) continue;
        // Moved out before erase, since erasing the entry would otherwise free an owned
        // population.
        std::unique_ptr<TPopulation> owned = std::move(it->owned);
        items_.erase(it);
        // Cleared only if the back reference still names this list, so one set by another list is
        // kept.
        if (population.List() == this) population.SetList(nullptr);
        return owned;
    }
    return nullptr;
}

void TPopulations::Clear() {
    while (!items_.empty()) {
        // Moved out and popped before the back reference is cleared; an owned population is freed
        // when entry goes out of scope at the end of each pass.
        TEntry entry = std::move(items_.back());
        items_.pop_back();
        if (entry.population->List() == this) entry.population->SetList(nullptr);
    }
}

bool TPopulations::LoadBySQL(const std::string& sql) {
    RequireOwning("make entries");
    // Clear comes first, so a failure part way through leaves only the rows read so far.
    Clear();
    try {
        auto q = SuiteOf(services_).NewQuery();
        q->SetSQLText(sql);
        q->Open();
        while (!q->Eof()) {
            auto p = std::make_unique<TPopulation>(services_);
            p->LoadFromDataSet(q->GetDataset());
            // Ownership was already checked above, so Add does not raise for that reason.
            Add(std::move(p));
            q->Next();
        }
        q->Close();
        return true;
    } catch (const std::exception& e) {
        if (IsCancelledError(e)) throw;
        // Cancellation propagates; any other failure is reported as number 37 and gives false.
        Report(services_, e.what(), 37);
        return false;
    }
}

bool TPopulations::LoadByOwner(const std::string& ownerGUID) {
    // Decided from the services directly; with no suite database the plain form is chosen and the
    // missing database is met inside LoadBySQL.
    const bool quoted =
        services_ && services_->suiteDatabase && SuiteTablesQuoted(services_->suiteDatabase->DbType());
    if (quoted)
        return LoadBySQL("select * FROM stratum.\"VKPOPULATIONS\" where \"OWNERGUID\" = " + SQLLiteral(ownerGUID));
    return LoadBySQL("select * FROM VKPOPULATIONS where OWNERGUID = " + SQLLiteral(ownerGUID));
}

TPopulation* TPopulations::FindQualified(const std::string& text) {
    // The list is emptied even when the text then proves to have no dot.
    Clear();
    // Splits at the first dot: "G.A.B" looks up owner G and name "A.B".
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return nullptr;
    if (!LoadByOwner(text.substr(0, dot))) return nullptr;
    // Compared ignoring case, so a lower-case name finds the stored upper-case one.
    return FindByName(text.substr(dot + 1));
}

TPopulation* TPopulations::FindByKey(const std::string& key) const {
    // Linear scan in list order; with duplicate keys the earlier entry wins, as in FindByAlias and
    // FindByName.
    for (const auto& e : items_)
        if (SameText(e.population->Key(), key)) return e.population;
    return nullptr;
}

TPopulation* TPopulations::FindByAlias(const std::string& alias) const {
    for (const auto& e : items_)
        if (SameText(e.population->Alias(), alias)) return e.population;
    return nullptr;
}

TPopulation* TPopulations::FindByName(const std::string& name) const {
    for (const auto& e : items_)
        if (SameText(e.population->Name(), name)) return e.population;
    return nullptr;
}

TPopulation& TPopulations::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EStratumError("List index out of bounds (" + std::to_string(index) + ")");
    // The index was checked against Count first, so the cast never sees a negative value.
    return *items_[static_cast<size_t>(index)].population;
}

}  // namespace stratum
