/*
 * Holds one statement's state during a run: a TVkQuery made lazily on the current host, a run-only
 * kind override, and the LOAD DATA parts, which RunLoadData turns into one INSERT per row.
 */
#include "engine/StatementRun.h"

#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "query/Statement.h"
#include "query/StatementType.h"

namespace stratum {

TStatementRun::TStatementRun(TStatement& statement, THostDataBase& host) : statement_(statement), host_(&host) {}

TStatementRun::~TStatementRun() = default;

TVkQuery& TStatementRun::Query() {
    // Made on first use against the current host; SetHostDatabase moves it later.
    if (!query_) query_ = std::make_unique<TVkQuery>(*host_);
    return *query_;
}

void TStatementRun::SetHostDatabase(THostDataBase& host) {
    if (&host == host_) return;
    host_ = &host;
    if (query_) query_->SetHostDatabase(host);
}

TStatementType TStatementRun::Kind() const { return kindSet_ ? kind_ : statement_.Kind(); }

void TStatementRun::SetRunKind(TStatementType kind) {
    kind_ = kind;
    kindSet_ = true;
}

void TStatementRun::Reset() {
    if (query_) query_->Close();
    statement_.SetExecuted(false);
    // Dropping the override means the stored kind applies again until the next preparation sets
    // one.
    kindSet_ = false;
    variables.clear();
    loadDataTable.clear();
    loadDataColumns.clear();
    loadDataRows.clear();
    lastSQL_.clear();
}

long long TStatementRun::RunLoadData() {
    std::string columns;
    if (!loadDataColumns.empty()) {
        columns = " (";
        for (size_t i = 0; i + 1 < loadDataColumns.size(); ++i) columns += " " + loadDataColumns[i] + ",";
        columns += " " + loadDataColumns.back() + ") ";
    }
    long long rows = 0;
    TVkQuery& q = Query();
    for (const std::string& row : loadDataRows) {
        // lastSQL_ is set before executing, so after a throw it holds the failing insert.
        lastSQL_ = "INSERT INTO " + loadDataTable + columns + " VALUES ( " + row + ")";
        q.Close();
        q.SetSQLText(lastSQL_);
        q.ExecSQL();
        // A negative row count adds nothing.
        rows += q.RowsAffected() > 0 ? q.RowsAffected() : 0;
    }
    return rows;
}

}  // namespace stratum
