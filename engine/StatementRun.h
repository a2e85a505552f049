// TStatementRun: the running half of one statement during one run: its query
// on its host database, the parts of a LOAD DATA statement and the text last
// handed to the database. The run driver makes one per statement and owns it;
// the statement itself (query/Statement.h) holds only what is stored.
//
// Owns: the statement's TVkQuery, kept open after a DataSet statement so that
// the outputs can read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace stratum {

class THostDataBase;
class TPopulation;
class TQueryParameter;
class TStatement;
class TTempTable;
class TVkQuery;
enum class TStatementType : int;

class TStatementRun {
public:
    TStatementRun(TStatement& statement, THostDataBase& host);
    ~TStatementRun();
    TStatementRun(const TStatementRun&) = delete;
    TStatementRun& operator=(const TStatementRun&) = delete;

    TStatement& Statement() const { return statement_; }
    THostDataBase& HostDatabase() const { return *host_; }
    // Moves the statement to another host database (CREATE POPULATION and its
    // indexes run on the suite database); the query follows it.
    void SetHostDatabase(THostDataBase& host);
    // The kind this run gives the statement: its own, unless the preparation
    // found a CREATE INDEX on a population. The stored statement keeps its kind.
    TStatementType Kind() const;
    void SetRunKind(TStatementType kind);

    // The statement's own query on its host database, made on first use.
    TVkQuery& Query();
    bool HasQuery() const { return query_ != nullptr; }
    // Closes the query, clears the statement's Executed and the LOAD DATA parts.
    void Reset();

    // The temporary table this statement declared, the population it creates
    // and the population it uses (all owned by the run's tables, TRunTables).
    TTempTable* tempTable = nullptr;
    TPopulation* createdPopulation = nullptr;
    TPopulation* usedPopulation = nullptr;
    // INTO VARIABLES: the query parameters the data set fills (not owned).
    std::vector<TQueryParameter*> variables;

    // LOAD DATA statements: target table, column names and value rows.
    std::string loadDataTable;
    std::vector<std::string> loadDataColumns;
    std::vector<std::string> loadDataRows;
    // One INSERT per LOAD DATA row, in order; the text of the failing insert is
    // what the run shows in an error. Returns the rows inserted.
    long long RunLoadData();
    // The text last handed to the database by RunLoadData (the failing one after an error).
    const std::string& LastSQL() const { return lastSQL_; }

private:
    TStatement& statement_;
    THostDataBase* host_;
    bool kindSet_ = false;
    TStatementType kind_{};
    std::unique_ptr<TVkQuery> query_;
    std::string lastSQL_;
};

}  // namespace stratum
