// TRunTables: the temporary tables and populations of one run of a query, and
// the preparation steps that deal with them: CREATE TEMP TABLE, CREATE
// POPULATION [FOR SESSION], USE POPULATION, CREATE INDEX on either, and the
// replacement of their logical names by the real tables in a statement's SQL.
//
// Owns: the temporary tables the run's statements declared (each dropped, with
// its registry row, when the run ends), the populations the query creates, the
// copies of the populations it uses, and the registry lookup list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/Populations.h"
#include "dataaccess/TempTables.h"

namespace stratum {

class THostDatabaseList;
class TPremQuery;
class TStatementRun;

class TRunTables {
public:
    struct TServices {
        TTempTableServices tempTables;
        TPopulationServices populations;
        // The host databases a statement may be moved to ("999VKSTRATUM").
        THostDatabaseList* hostDatabases = nullptr;
        // The stored query of a GUID: its SQLName and Category, false when none
        // (for the message that names the query to run first).
        std::function<bool(const std::string& guid, std::string& sqlName, std::string& category)> storedQuery;
        // A preview: nothing is created in any database; what would be is noted.
        bool preview = false;
    };

    TRunTables(TPremQuery& query, TServices services);
    // Drops the run's temporary tables; never raises (failures are logged).
    ~TRunTables();
    TRunTables(const TRunTables&) = delete;
    TRunTables& operator=(const TRunTables&) = delete;

    // The steps of the preparation, on the normalised text (line breaks and
    // double blanks as one blank) or the working text as each needs.
    void DeclareTempTable(TStatementRun& run, const std::string& normalised);
    void DeclarePopulation(TStatementRun& run, const std::string& normalised);
    void UsePopulation(TStatementRun& run, const std::string& normalised);
    // CREATE INDEX on a temporary table or a created population: the index
    // statement that replaces the working text (unchanged when the table is neither).
    std::string IndexStatement(TStatementRun& run, const std::string& normalised, const std::string& working);
    // INSERT INTO a temporary table: the normalised text with the real target.
    std::string InsertTarget(const std::string& normalised, const std::string& working);
    // Temporary tables in the FROM list.
    std::string FromListTables(TStatementRun& run, const std::string& working);
    // The logical names of populations and temporary tables between delimiters.
    std::string PopulationNames(const std::string& working);
    std::string TempTableNames(const std::string& working);
    // The target table of LOAD DATA with temporary tables and populations replaced.
    std::string LoadDataTable(const std::string& table);

    // The run of the statements these steps prepared.
    void CreateTempTable(TStatementRun& run);
    void CreatePopulation(TStatementRun& run);
    void CheckPopulation(TStatementRun& run);

    // What the statement last prepared would create (a preview only).
    const std::vector<std::string>& PreviewNotes() const { return notes_; }
    void ClearPreviewNotes() { notes_.clear(); }

    TTempTableList& TempTables() { return tempTables_; }
    TPopulations& CreatedPopulations() { return created_; }
    TPopulations& UsedPopulations() { return used_; }

private:
    THostDataBase& SuiteHost();
    int SuiteType() const;

    TPremQuery& query_;
    TServices services_;
    TTempTableList tempTables_;
    TPopulations created_;
    TPopulations used_;
    TPopulations lookup_;
    std::vector<std::string> notes_;
};

}  // namespace stratum
