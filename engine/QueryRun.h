// TQueryRun: the run of one loaded query. It walks the statements in order,
// turns each one's text into the SQL its database runs (the working text),
// executes it by its kind, stops at the first failure with a message naming
// the statement and showing the SQL, and then records the run.
//
// After the statements the outputs are written (outputs/QueryOutputWriter.h)
// from the data sets the DataSet statements left open. MOVEDATA statements
// move rows through the data pump (engine/DataPumpStep.h). Get External Data,
// Bespoke Data and Helix Integration statements hand their request to an
// outside component and wait for it (engine/HelixStep.h for Helix); a
// cancelled run asks that component to stop at its next poll.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/RunContext.h"

namespace stratum {

class TPremQuery;
class TStatement;
class TRunTables;
class TStatementRun;
class TVkQuery;

struct TStatementResult {
    int index = 0;
    std::string name;
    std::string kind;       // the kind's text ("Execute", "DataSet" ...)
    long long rows = -1;    // rows changed; -1 unknown (a DataSet is opened for the outputs, not counted)
    bool skipped = false;   // a duplicate-value error the run passes over
    double seconds = 0;     // preparing and running it, wall clock
};

// What a statement would run, without running it: its kind, its host
// database, the SQL after preparation, and what its run would create.
struct TStatementPreview {
    int index = 0;
    std::string name;
    std::string kind;
    std::string host;
    std::string sql;
    std::vector<std::string> creates;
    std::string error;  // the preparation's failure, when it failed
};

class TQueryRun {
public:
    // Raises std::logic_error when the context lacks one of its parts.
    TQueryRun(TPremQuery& query, TRunContext context);
    ~TQueryRun();

    // Runs the whole query; true when the outputs were written. A failing
    // statement raises "Error Running <name>\r\n<message>\r\nSQL:\r\n<working text>".
    bool Run(bool exportWhenNoSpreadsheet);

    // Prepares every statement as a run would and runs none: nothing is
    // created, numbered or written in any database. A temporary table's
    // generated name shows as VKTTnnn.
    std::vector<TStatementPreview> Preview();

    // Told after each statement (the runner's progress in the log).
    std::function<void(const TStatementResult&)> OnStatementDone;

    const std::string& WorkingText() const { return working_; }
    const std::vector<TStatementResult>& Results() const { return results_; }
    // The run of the statement at that index, made when the run began
    // (nothing before Run, or outside the list).
    TStatementRun* StatementRunOf(int index) const;

private:
    void SetUpRun(bool preview);
    std::string LoadDataPreview(const TStatementRun& run) const;
    void PrepareStatement(TStatementRun& run, int index);
    TStatementResult ExecuteStatement(TStatementRun& run, int index);
    // Raises "You do not have permission to alter metadata" for DROP, ALTER and
    // TRUNCATE, except on the query's own temporary tables and populations.
    void CheckMetadataPermission(const std::string& text) const;
    void ConvertDateLiterals(TStatementRun& run);
    // pending, then the run's cancel passed on to the query's outside request.
    std::function<void()> PassOnCancel(std::function<void()> pending, TVkQuery& query) const;
    // A Helix Integration statement's job, with the working text as its request.
    void RunHelixStatement();
    // The query's XML data set header the Helix component gets, made once.
    const std::string& HelixDataSetText();
    bool WriteOutputs(bool exportWhenNoSpreadsheet);
    // The query result file (CreateExportFile): a header, then one data packet
    // per DataSet statement; stored in the suite database in store mode.
    void ExportDataSets();
    // The query whose rows a statement's outputs read; nullptr when it left none.
    TVkQuery* DataSetOf(const TStatement& statement) const;

    TPremQuery& query_;
    TRunContext context_;
    // The temporary tables and populations of the run (dropped after the statements).
    std::unique_ptr<TRunTables> tables_;
    // One per statement, in the order of the query's statements.
    std::vector<std::unique_ptr<TStatementRun>> runs_;
    // The working text of the statement being run: one text, its lines ended by CR LF.
    std::string working_;
    std::vector<TStatementResult> results_;
    // $QUERYVERSION of this run.
    std::string queryVersion_;
    std::optional<std::string> helixDataSet_;
};

// Comments "/* ... */" removed (not nested, strings not recognised, "--" kept),
// a leading CR LF of the result dropped.
std::string RemoveBlockComments(const std::string& text);
// "--" comments outside '...' and "..." removed up to their line break.
std::string RemoveLineComments(const std::string& text);

}  // namespace stratum
