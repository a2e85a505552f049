#include "outputs/HitlistWriter.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/QueryOutputHitlist.h"
#include "query/Statement.h"
#include "session/HostInterface.h"

namespace stratum {

namespace {

// The column's values from the first row to the last; nullopt for a statement
// without rows (the host takes a Null list as "no patients"). Read before the
// search is touched: a statement or field that cannot be read must not cost
// the search the hit list it has.
std::optional<std::vector<std::int32_t>> ReadIDs(TQueryOutputHitlist& output, const TOutputContext& context) {
    if (!output.Statement) throw EStratumError("Hitlist " + output.Search.name + ": the output has no statement");
    TVkQuery* query = context.sources.statementQuery ? context.sources.statementQuery(*output.Statement) : nullptr;
    if (!query)
        throw EStratumError("Hitlist " + output.Search.name + ": the statement " + output.Statement->StatementName() +
                            " has no data set in this run");
    const int count = query->GetRecordCount();
    if (count <= 0) return std::nullopt;
    // The grid data set keeps its rows, so going back to the first one never
    // runs the statement again, whatever other outputs have read of it.
    TDataSet& dataSet = query->GetGridDataset();
    const TField& field = FindFieldOrFallback(dataSet, output.FieldName, query->Interface());
    std::vector<std::int32_t> ids;
    ids.reserve(static_cast<size_t>(count));
    dataSet.First();
    while (!dataSet.Eof()) {
        ids.push_back(field.AsInteger());
        dataSet.Next();
    }
    return ids;
}

}  // namespace

bool WriteHitlist(TQueryOutputHitlist& output, const TOutputContext& context) {
    const TPremQuery& owner = output.Query();
    auto report = [&](const std::string& message, int number) { ReportOutputError(context, owner, message, number); };

    std::optional<std::vector<std::int32_t>> ids;
    try {
        ids = ReadIDs(output, context);
    } catch (const std::exception& e) {
        report(e.what(), 23);
        return false;
    } catch (...) {
        report("Hitlist " + output.Search.name + " could not be read", 23);
        return false;
    }

    IHostSearch* search = output.Search.search.get();
    std::string reason;
    bool locked = false;
    if (search) {
        // A lock that fails by raising is as much refused as one the host
        // declines; its message then says why.
        try {
            locked = search->ApplyLock(reason);
        } catch (const std::exception& e) {
            if (reason.empty()) reason = e.what();
        } catch (...) {
        }
    } else {
        reason = "is not a search of the host system";
    }
    if (!locked) {
        // Another user's list is never touched: nothing is handed over.
        report("Hitlist " + output.Search.name + " " + reason, 23);
        return false;
    }

    // A list that cannot be cleared is still replaced by Populate, so the
    // failure is told and the writing goes on.
    bool cleared = false;
    try {
        cleared = search->ClearHitlist();
    } catch (...) {
    }
    if (!cleared) report("Unable to clear hitlist", 22);

    bool populated = false;
    try {
        search->Populate(ids ? &*ids : nullptr);
        populated = true;
    } catch (const std::exception& e) {
        report(e.what(), 23);
    } catch (...) {
        report("Hitlist " + output.Search.name + " could not be written", 23);
    }

    // The lock is ours: it goes whatever happened above, or the search would
    // stay locked against every other user.
    try {
        search->UnLock();
    } catch (...) {
    }
    return populated;
}

}  // namespace stratum
