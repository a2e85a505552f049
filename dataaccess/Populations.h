// Populations: named sets of rows that one query computes and stores in the suite
// database for other queries to use later.
//
// Each population lives in its own table VKPOP<id> of the suite database and is
// registered in VKPOPULATIONS (POPULATIONID, POPULATIONNAME, OWNERGUID,
// DELWITHSESSION, DESCRIPTION, CREATEDATE). The owning query declares it (CREATE
// POPULATION [FOR SESSION] name (columns)) and runs Recreate, which replaces the
// table as a whole on every run and keeps the id; other queries find it with
// TPopulations::FindQualified("{owner GUID}.name"), give it a maximum age with
// SetMaxAge and check it with CheckUsable before they read it.
//
// Type 7 (PostgreSQL) suite databases keep the registry and the population tables
// in the "stratum" schema under quoted upper-case names; every other type writes
// them plain.
//
// Two sessions may create populations at the same moment: a new population's id is
// the one its own insert was given (INSERT ... RETURNING where the suite database
// has it, else the newest row of that name and owner), never the highest id of the
// whole registry, which may belong to the other session's row.
//
// CREATEDATE always carries the time of day (PopulationDateLiteral): maximum ages
// are given in days, hours and minutes, and a date alone would make a population
// built an hour ago look as old as the start of its day.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "functions/DateTime.h"

namespace stratum {

class TDataSet;
class THostDataBase;
class TPopulations;

// What populations take from the session (not owned; it must outlive them).
struct TPopulationServices {
    THostDataBase* suiteDatabase = nullptr;                       // the registry and the VKPOP<n> tables
    std::function<void(const std::string&, int)> showError;      // message, number (37, 40); the log when empty
    std::function<std::string(const std::string& ownerGUID)> ownerName;  // the owner query's SQLName, "" if unknown
    std::function<TDateTime()> now;                              // the machine's clock when empty
};

// The literal CREATEDATE is written with on a suite database of that date-format
// type (DateFormat): DateTimeLiteral where that keeps the time of day; the ODBC
// timestamp escape {ts 'yyyy-mm-dd hh:nn:ss'} for type 0, whose DateTimeLiteral
// is the date alone; and
// 'dd/mm/yyyy hh:nn:ss' for the types above 5, whose DateTimeLiteral is the date
// alone in that order.
std::string PopulationDateLiteral(int dateFormat, TDateTime value);

class TPopulation {
public:
    // services may be nullptr until the population is given some (SetServices);
    // the database operations raise "The suite database is not available" then.
    explicit TPopulation(const TPopulationServices* services = nullptr) : services_(services) {}
    TPopulation(const TPopulation&) = delete;
    TPopulation& operator=(const TPopulation&) = delete;

    const TPopulationServices* Services() const { return services_; }
    void SetServices(const TPopulationServices* services) { services_ = services; }

    // "VKPOP" + id.
    std::string TableName() const;
    // The table as SQL names it: stratum."VKPOP<id>" on a type-7 suite database
    // (where CreateTable puts it), else the suite database's CatalogPrefix and the
    // table name in double quotes.
    std::string QuotedTableName() const;
    // Owner GUID + "." + name.
    std::string Key() const;
    // The owner query's SQLName (empty when unknown) + "." + name.
    std::string DisplayName() const;

    // "dd:hh:mm": exactly three numbers, days, hours and minutes. Anything else
    // gives false and leaves the maximum age as it was.
    bool SetMaxAge(const std::string& text);

    // Copies alias, registered, maximum age, create date, delete with session,
    // description, column definitions, index list, owner GUID, list, id and name.
    // Nothing when other is nullptr. The services stay this population's own.
    void Assign(const TPopulation* other);
    // The current row of a VKPOPULATIONS data set; marks the population registered.
    void LoadFromDataSet(TDataSet& row);

    // Looks the population up by name (stored upper- or lower-cased) and owner
    // GUID; loads the first row found. A failure is shown (number 40) and gives false.
    bool FindInRegistry();
    // Registers a new population and creates its table. Raises "Error creating
    // population " + name + CR LF + cause.
    bool CreateNew();
    // The run of CREATE POPULATION: a registered population keeps its id, gets its
    // table dropped and created again empty, and its registry row gets the
    // declared description and the time of this run; an unregistered one is
    // created (CreateNew). False when the old table could not be dropped or the
    // registry row not updated. Raises "Error resetting population " + name + CR
    // LF + cause when the update fails.
    bool Recreate();
    // The run of USE POPULATION. Raises "Population Table for " + DisplayName +
    // " missing" or "Population " + DisplayName + " needs re-running".
    void CheckUsable();
    // CREATE INDEX on the population: "CREATED INDEX IXP<id>_<i> ON ..." once the
    // index exists (it is created at once, the first time an expression is met;
    // expressions are compared ignoring case), the "CREATE INDEX ..." text when
    // creating it failed.
    std::string AddIndex(const std::string& expression);

    // --- fields ---
    const std::string& Alias() const { return alias_; }
    void SetAlias(const std::string& v) { alias_ = v; }
    TDateTime MaxAge() const { return maxAge_; }
    void SetMaxAgeValue(TDateTime v) { maxAge_ = v; }
    bool Registered() const { return registered_; }
    void SetRegistered(bool v) { registered_ = v; }
    TDateTime CreateDate() const { return createDate_; }
    void SetCreateDate(TDateTime v) { createDate_ = v; }
    bool DeleteWithSession() const { return deleteWithSession_; }
    void SetDeleteWithSession(bool v) { deleteWithSession_ = v; }
    const std::string& Description() const { return description_; }
    // Kept to its first 250 characters (UTF-8 characters, not bytes).
    void SetDescription(const std::string& v);
    const std::string& ColumnDefinitions() const { return columnDefinitions_; }
    void SetColumnDefinitions(const std::string& v) { columnDefinitions_ = v; }
    const std::vector<std::string>& IndexList() const { return indexList_; }
    const std::string& OwnerGUID() const { return ownerGUID_; }
    void SetOwnerGUID(const std::string& v) { ownerGUID_ = v; }
    // The list the population was added to (nullptr when none).
    TPopulations* List() const { return list_; }
    void SetList(TPopulations* list) { list_ = list; }
    int Id() const { return id_; }
    void SetId(int v) { id_ = v; }
    const std::string& Name() const { return name_; }
    // Held upper-cased.
    void SetName(const std::string& v);

private:
    THostDataBase& Suite() const;
    TDateTime Now() const;
    void ShowError(const std::string& message, int number) const;
    bool SuiteQuoted() const;
    // The registry table and a column of it as the suite database's statements write them.
    std::string RegistryTable() const;
    std::string Column(const char* name) const;
    // Inserts the registry row; the id it was given (0 when none came back).
    int InsertRegistryRow(TDateTime created);

    const TPopulationServices* services_;
    std::string alias_;
    TDateTime maxAge_ = 0;
    bool registered_ = false;
    TDateTime createDate_ = 0;
    bool deleteWithSession_ = false;
    std::string description_;
    std::string columnDefinitions_;
    std::vector<std::string> indexList_;
    std::string ownerGUID_;
    TPopulations* list_ = nullptr;
    int id_ = 0;
    std::string name_;
};

// A list of populations. An owning list (the default) holds its entries through
// std::unique_ptr and frees them in Clear and with the list; it takes populations
// by Add(std::unique_ptr) and makes its own (AddOrUpdate, LoadBySQL). A list that
// does not own its entries refers to populations that live elsewhere (a query's
// created populations belong to its statements): it takes them by Add(TPopulation&),
// and the operations that would make new entries raise; such a population must
// stay alive while it is in the list (or be removed first). Either way an entry's
// back reference to the list is cleared when it leaves the list.
class TPopulations {
public:
    explicit TPopulations(const TPopulationServices* services = nullptr, bool ownsItems = true)
        : services_(services), ownsItems_(ownsItems) {}
    TPopulations(const TPopulations&) = delete;
    TPopulations& operator=(const TPopulations&) = delete;
    ~TPopulations();

    bool OwnsItems() const { return ownsItems_; }
    const TPopulationServices* Services() const { return services_; }

    // Appends and sets the back reference. An owning list only.
    TPopulation& Add(std::unique_ptr<TPopulation> population);
    // Appends a population owned elsewhere. A non-owning list only.
    TPopulation& Add(TPopulation& population);
    // The entry with the same Key (a new one when none), given a copy of population.
    // An owning list only.
    TPopulation& AddOrUpdate(const TPopulation& population);
    // Takes the population out of the list without freeing it: an owned entry is
    // handed back, nullptr otherwise (also when it is not in the list).
    std::unique_ptr<TPopulation> Remove(TPopulation& population);
    // Removes every entry, last to first, freeing the owned ones.
    void Clear();

    // Clear, then one population for each row the text selects from the suite
    // database. A failure is shown (number 37) and gives false. An owning list only.
    bool LoadBySQL(const std::string& sql);
    // The populations of an owner query (LoadBySQL).
    bool LoadByOwner(const std::string& ownerGUID);
    // "{owner GUID}.name": Clear, the owner's populations, the one of that name;
    // nullptr when the text has no "." or there is none.
    TPopulation* FindQualified(const std::string& text);

    // The first entry whose Key, alias or name matches, ignoring case; nullptr when none.
    TPopulation* FindByKey(const std::string& key) const;
    TPopulation* FindByAlias(const std::string& alias) const;
    TPopulation* FindByName(const std::string& name) const;

    int Count() const { return static_cast<int>(items_.size()); }
    // Raises "List index out of bounds (<index>)".
    TPopulation& Items(int index) const;

private:
    struct TEntry {
        TPopulation* population;
        std::unique_ptr<TPopulation> owned;  // empty for a population owned elsewhere
    };
    void RequireOwning(const char* operation) const;
    TPopulation& Append(TEntry entry);

    const TPopulationServices* services_;
    bool ownsItems_;
    std::vector<TEntry> items_;
};

}  // namespace stratum
