// Temporary tables: the work tables a query makes with CREATE TEMP TABLE. Each is
// a real table of a host database under a generated name ("VKTT<n>"), registered
// in the suite table VKSQLTEMPTABLES while it exists so that a table left behind
// by a crashed or aborted run can be found and dropped by a later login.
//
// TTempTable is one such table; TTempTableList a list of them, used as the list
// of tables a query has declared and as the loader of the registry for the
// clean-up after a login (CleanTempTables).
//
// Registry rows are written by other programs too, so nothing read from it is
// trusted: a registered name is dropped only when it has a shape this system
// generates for the host database's type (IsGeneratedTempTableName), and the
// clean-up of unregistered tables drops only tables named VKTT and digits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace stratum {

class THostDataBase;
class THostDatabaseList;

// What temporary tables take from the session (all not owned).
struct TTempTableServices {
    THostDataBase* suiteDatabase = nullptr;                  // holds VKSQLTEMPTABLES
    std::function<std::string()> newTempTableName;           // "VKTT<n>"; raises on failure
    std::function<void(const std::string&, int)> showError;  // message, number (37 ...)
    THostDatabaseList* hostDatabases = nullptr;              // registry rows name their host by storage name
};

class TTempTableList;

class TTempTable {
public:
    // Declares the table (nothing is created yet): the physical name by the host
    // database's type (0: the logical name; 6: a new name + ".DBF"; others: a new
    // name, and the host's catalogue prefix), between double quotes after the
    // host's TempFilesDir when it has one (types other than 0). Raises what
    // newTempTableName raises ("GET_TTNO procedure failed to return a new table id").
    TTempTable(const std::string& logicalName, THostDataBase* host, const std::string& guid,
               const std::string& columnDefinitions, const TTempTableServices& services);
    static std::unique_ptr<TTempTable> Create(const std::string& logicalName, THostDataBase* host,
                                              const std::string& guid, const std::string& columnDefinitions,
                                              const TTempTableServices& services);
    // Drops the table when it was created; never raises (a failure is logged).
    ~TTempTable();
    TTempTable(const TTempTable&) = delete;
    TTempTable& operator=(const TTempTable&) = delete;

    // Creates the table in the host database and registers it in the suite
    // database. Raises "Error creating temporary table " + logical name + "\r\n" +
    // cause. A table made whose registration failed stays created (Drop drops it).
    void CreateTable();
    // When created: drops the table (one already gone counts as dropped) and, once
    // dropped, deletes the registry row it was registered under. True when the
    // table was dropped; false when it was not created, or the host database
    // refused the drop (reported there), or - for an entry read from the registry -
    // its name is not one this system makes (logged, left alone). Raises "Error
    // dropping temporary table " + logical name + "\r\n" + cause.
    bool Drop();
    // The CREATE INDEX text for the expression: "CREATE INDEX AX<n>_<i> ON <table>( E)"
    // the first time, "CREATED INDEX ..." (which a run does not execute) when the
    // expression (ignoring case) is already indexed.
    std::string AddIndex(const std::string& expression);

    // Catalogue prefix + physical name.
    std::string QualifiedName() const;
    const std::string& PhysicalName() const { return physicalName_; }
    const std::string& LogicalName() const { return logicalName_; }
    const std::string& GUID() const { return guid_; }
    const std::string& CatalogPrefix() const { return catalogPrefix_; }
    THostDataBase* HostDatabase() const { return host_; }
    const std::string& Columns() const { return columns_; }
    // Replaces the column definitions (a redeclaration); the qualified columns follow.
    void SetColumns(const std::string& columnDefinitions);
    // One entry per column definition: logical name + "." + the definition's first
    // word upper-cased with the blank after it ("TT.ID ").
    const std::vector<std::string>& QualifiedColumns() const { return qualifiedColumns_; }
    // The indexed expressions, in the order they were indexed.
    const std::vector<std::string>& Indexes() const { return indexes_; }
    bool Created() const { return created_; }
    // The name of the n-th index (from 0): VKTT123 gives AX123_<n>.
    std::string IndexName(int n) const;
    // The name the registry row carries (as written, or as read for a loaded entry).
    const std::string& RegistryName() const { return registryName_; }
    // Whether the entry was read from the registry rather than declared.
    bool FromRegistry() const { return fromRegistry_; }

    // An opaque tag of whoever declared the table (the statement); not owned.
    const void* DeclaredBy() const { return declaredBy_; }
    void SetDeclaredBy(const void* tag) { declaredBy_ = tag; }

private:
    friend class TTempTableList;
    struct TFromRegistryTag {};

public:
    // An entry of a registry row (TTempTableList's loaders alone can name the
    // tag): physical name and registry name from TABLENAME.
    TTempTable(TFromRegistryTag, const std::string& tableName, const std::string& guid, THostDataBase* host,
               const TTempTableServices& services);

private:

    THostDataBase& Host() const;
    THostDataBase& Suite() const;
    bool PostgresType() const;
    // The name the host database's CREATE, DROP and CREATE INDEX statements use.
    std::string StatementName() const;
    std::string DropName() const;
    void Register();
    void Unregister();
    void BuildQualifiedColumns();

    TTempTableServices services_;
    bool created_ = false;
    bool fromRegistry_ = false;
    const void* declaredBy_ = nullptr;
    std::string columns_;
    std::string guid_;
    THostDataBase* host_ = nullptr;
    std::vector<std::string> indexes_;
    std::string physicalName_;
    std::string catalogPrefix_;
    std::vector<std::string> qualifiedColumns_;
    std::string logicalName_;
    std::string registryName_;
};

// Whether a table name (as VKSQLTEMPTABLES holds it) has a shape this system
// generates for the host database: for type 0 a plain identifier, optionally in
// double quotes; otherwise VKTT and digits (+ ".DBF" for type 6), optionally
// between double quotes after the host's TempFilesDir, and for type 7 after the
// host's catalogue prefix or a plain "catalogue." prefix of older rows.
bool IsGeneratedTempTableName(const std::string& name, THostDataBase& host);

// A table name reduced to the table itself for comparing (ignoring case): quotes
// and brackets removed, a ".DBF" ending removed, and only what follows the last
// ".", "/" or "\" kept ("db.stratum.vktt5" and "\"/tmp/VKTT5.DBF\"" give VKTT5).
std::string BareTempTableName(const std::string& name);

class TTempTableList {
public:
    // The services are needed by the registry loaders and the clean-up only.
    explicit TTempTableList(TTempTableServices services = {}) : services_(std::move(services)) {}
    ~TTempTableList() { Clear(); }
    TTempTableList(const TTempTableList&) = delete;
    TTempTableList& operator=(const TTempTableList&) = delete;

    TTempTable& Add(std::unique_ptr<TTempTable> entry);
    // Frees the entries from the last to the first (each drops its table when created).
    void Clear();
    // Takes the last entry whose logical name is equal (case-sensitive) out of the
    // list without dropping it; nullptr when there is none.
    std::unique_ptr<TTempTable> Remove(const std::string& logicalName);
    // The first entry whose name matches ignoring case; nullptr when none does.
    TTempTable* FindByLogical(const std::string& name) const;
    TTempTable* FindByPhysical(const std::string& name) const;
    // The entry's physical / qualified name, or the logical name itself when there is none.
    std::string PhysicalName(const std::string& logicalName) const;
    std::string QualifiedName(const std::string& logicalName) const;

    // Clear, then one entry per registry row (all rows, or those created before
    // yesterday). A failure is shown (number 37) and gives false; a row whose host
    // database is not one of the session's ("Unable to find temporary table host
    // database") still gives an entry, without a host, so that its name counts as
    // registered, but never a drop.
    bool LoadAll();
    bool LoadStale();
    // LoadStale, then Drop of every entry; a failing entry does not stop the others.
    void DropStale();
    // LoadAll, then on each host database that can list its tables: every table
    // named VKTT and digits whose name is not registered (bare names, ignoring
    // case) is dropped. Nothing is dropped when the registry could not be read.
    void DropOrphans();

    int Count() const { return static_cast<int>(items_.size()); }
    TTempTable& Items(int index) const;

private:
    enum class TLoad { Loaded, HostMissing, Failed };
    TLoad Load(bool staleOnly);
    void ShowError(const std::string& message, int number) const;

    TTempTableServices services_;
    std::vector<std::unique_ptr<TTempTable>> items_;
};

// The clean-up after a login: DropStale then DropOrphans on a list of its own.
// Every failure is swallowed (logged).
void CleanTempTables(const TTempTableServices& services);

}  // namespace stratum
