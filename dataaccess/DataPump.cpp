// TVkQuery::DataPump: rows of a SELECT on one host database inserted into a
// table of this query's host database, in its own file because the pump's row
// path is where the engines' bulk paths come in.
#include "dataaccess/DbDriver.h"
#include "dataaccess/DataServiceLibrary.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/PumpReader.h"
#include "dataaccess/SqlDialect.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// The data pump commits after this many rows.
constexpr int kPumpCommitRows = 500;

}  // namespace

void TVkQuery::DataPump(THostDataBase& source, const std::string& selectText, int rowLimit,
                        const std::vector<std::string>& targetColumns,
                        const std::vector<std::string>& sourceColumns,
                        const std::string& targetTable) {
    // On a data service host database the library does the whole copy, between
    // two of its own databases. A source of another kind is no database the
    // library can reach: its SELECT would run on the data service instead.
    if (DataService()) {
        if (source.Interface() != TDbInterface::DataService)
            throw EStratumError("A data pump into a data service host database needs a data service source");
        TDataServiceLibrary::Instance().PumpData(source.DataName(), host_->DataName(), selectText, targetTable,
                                                 sourceColumns, targetColumns, rowLimit);
        return;
    }
    if (!clientDataSet_) {
        clientDataSet_ = std::make_unique<TDataSet>();
        clientDataSet_->CreateDataSet();
    }
    int remaining = rowLimit;
    const bool limited = rowLimit > 0;
    auto src = std::make_unique<TVkQuery>(source);
    VantorLog().Log("Starting datapump", 1, "", lsDebug);
    std::unique_ptr<IDbBulkInsert> bulk;
    StartTransaction();
    try {
        src->SetSQLText(selectText);
        src->Open();
        TDataSet& in = src->GetDataset();
        const size_t n = !targetColumns.empty() ? targetColumns.size()
                                                : static_cast<size_t>(in.FieldCount());
        const bool byPosition = static_cast<size_t>(in.FieldCount()) == n;
        if (!byPosition && sourceColumns.size() != n)
            throw EStratumError("Destination field count " + std::to_string(n) +
                                " must match source count " + std::to_string(sourceColumns.size()));
        std::vector<TField*> fields(n);
        for (size_t i = 0; i < n; ++i)
            fields[i] = byPosition ? &in.Fields(static_cast<int>(i)) : &in.FieldByName(sourceColumns[i]);

        std::vector<std::string> lines = {"INSERT INTO " + targetTable};
        if (!targetColumns.empty()) {
            lines.push_back("( ");
            for (size_t i = 0; i < targetColumns.size(); ++i)
                lines.push_back(targetColumns[i] + (i + 1 < targetColumns.size() ? "," : " ) "));
        }
        lines.push_back("Values (");
        for (size_t i = 0; i < n; ++i)
            lines.push_back(":Params" + std::to_string(i) + (i + 1 < n ? "," : " )"));
        SetParamSQL(lines);

        // The rows go through the target engine's bulk path; the INSERT above is
        // the text of its row-by-row form, in this kind's dialect, and what the
        // log shows.
        IDbConnection& conn = Connection();
        TDbBulkTarget target;
        target.table = targetTable;
        target.columns = targetColumns;
        target.valueCount = n;
        target.insertSql = TranslatePlaceholders(engineText_, [&](int i) { return conn.ParamMarker(i); });
        target.timeoutSeconds = CommandTimeout();
        bulk = conn.OpenBulkInsert(target);

        long long count = 0;
        // One row to the target; false once the row limit is reached.
        auto insert = [&](const TDbValue* values) {
            --remaining;
            ++count;
            bulk->AddRow(values, n);
            if (limited && remaining <= 0) return false;
            if (count % kPumpCommitRows == 0) {
                bulk->Flush();
                Commit();
                StartTransaction();
            }
            return true;
        };
        if (&src->Connection() != &conn) {
            // The source is read ahead on a thread of its own, so that reading it
            // overlaps with the inserts and with the waits for the commits.
            TPumpReader reader(in, fields, limited ? rowLimit : 0);
            bool more = true;
            while (more) {
                const TPumpReader::TBatch batch = reader.Take();
                if (batch.rows == 0) break;
                for (size_t r = 0; r < batch.rows && more; ++r) more = insert(batch.values + r * n);
            }
        } else {
            // Source and target share one connection, which serves one call at a
            // time: row by row, each row read after the one before is inserted.
            // Where the fields sit side by side in the data set's row (all columns
            // in order), the row itself is handed over; otherwise they are gathered
            // into one row buffer refilled in place (its texts keep their buffers).
            std::vector<TDbValue> row;
            while (!in.Eof()) {
                const TDbValue* first = &fields[0]->Value();
                bool adjacent = true;
                for (size_t i = 1; i < n && adjacent; ++i) adjacent = &fields[i]->Value() == first + i;
                if (!adjacent) {
                    row.resize(n);
                    for (size_t i = 0; i < n; ++i) row[i] = fields[i]->Value();
                    first = row.data();
                }
                if (!insert(first)) break;
                in.Next();
            }
        }
        bulk->Flush();
    } catch (...) {
        // Rows inserted before the failure stay committed: those still waiting in
        // the bulk path (a failure of the source) are sent first.
        if (bulk) {
            try {
                bulk->Flush();
            } catch (const std::exception& e) {
                VantorLog().Log("Sending the last rows of a failed datapump failed", 1, e.what(), lsWarning);
            }
            // Closed before the last commit: an engine may make the commits
            // inside a copy cheaper, never the one that ends it.
            bulk.reset();
        }
        try {
            Commit();
        } catch (const std::exception& e) {
            VantorLog().Log("Commit after a failed datapump failed", 1, e.what(), lsWarning);
        }
        VantorLog().Log("Ended datapump", 1, "", lsDebug);
        throw;
    }
    // Closed before the last commit: an engine may make the commits inside a
    // copy cheaper, never the one that ends it.
    bulk.reset();
    Commit();
    VantorLog().Log("Ended datapump", 1, "", lsDebug);
}

}  // namespace stratum
