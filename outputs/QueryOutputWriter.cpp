/*
 * Walks a query's output list once, in order, and hands each output to the writer of its kind:
 * grids by export format, then hit lists and data exports. WriteAllOutputs connects the query's
 * workbook first when a spreadsheet output exists, may clear its worksheets, and disconnects it on
 * every exit. WriteFileOutputs passes no workbook, which skips spreadsheet grids and hit lists.
 * Both hold a TSourcesScope on the list with the context's sources while the outputs are written.
 */
#include "outputs/QueryOutputWriter.h"

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "outputs/DataExportWriter.h"
#include "outputs/GridFileWriter.h"
#include "outputs/HitlistWriter.h"
#include "outputs/QueryWorkbook.h"
#include "outputs/SpreadsheetWriter.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryOutputHitlist.h"

namespace stratum {

namespace {

void WriteOutputs(TQueryOutputList& outputs, const TOutputContext& context, TQueryWorkbook* workbook) {
    // A workbook marks a full run; without one, progress messages, spreadsheet grids and hit lists
    // are all skipped.
    const bool all = workbook != nullptr;
    for (int i = 0; i < outputs.Count(); ++i) {
        TQueryOutput& o = outputs.Items(i);
        if (all && outputs.OnOutputProgress) outputs.OnOutputProgress("Writing Output '" + o.OutputName + "'");
        if (auto* grid = dynamic_cast<TQueryOutputGrid*>(&o)) {
            // A grid with no export format writes nothing and never becomes the active output.
            if (grid->ExportToExcel == TExportFormat::NotSet) continue;
            o.Query().SetActiveOutput(i);
            switch (grid->ExportToExcel) {
                case TExportFormat::COM:
                case TExportFormat::SpeedCOM:
                    // COM and SpeedCOM grids need the workbook, so a file-only run passes them
                    // over without calling OnOutputWritten.
                    if (!all) break;
                    WriteSpreadsheet(*grid, *workbook, context);
                    if (outputs.OnOutputWritten) outputs.OnOutputWritten(o, o.Query().WorkbookPath());
                    break;
                case TExportFormat::CSV:
                    WriteCSV(*grid, context);
                    if (outputs.OnOutputWritten) outputs.OnOutputWritten(o, grid->CSVPath());
                    break;
                case TExportFormat::MIQUEST:
                    WriteMiquestCSV(*grid, context);
                    if (outputs.OnOutputWritten) outputs.OnOutputWritten(o, grid->CSVPath());
                    break;
                default:
                    // An XML grid writes no file of its own.
                    break;
            }
        } else if (auto* hitlist = dynamic_cast<TQueryOutputHitlist*>(&o)) {
            if (!all) continue;
            o.Query().SetActiveOutput(i);
            if (WriteHitlist(*hitlist, context) && outputs.OnOutputWritten) outputs.OnOutputWritten(o, hitlist->Search.name);
        } else if (auto* exportOutput = dynamic_cast<TQueryDatasetExport*>(&o)) {
            o.Query().SetActiveOutput(i);
            if (WriteDataExport(*exportOutput, context) && outputs.OnOutputWritten)
                outputs.OnOutputWritten(o, exportOutput->FilePath());
        }
    }
}

}  // namespace

void WriteAllOutputs(TQueryOutputList& outputs, const TOutputContext& context) {
    TQueryOutputList::TSourcesScope scope(outputs, context.sources);
    TPremQuery& query = outputs.Query();
    TQueryWorkbook workbook(query, context.log);
    // The workbook is open while the grids write into it, and closed again
    // after the last output, also after a failed one; the state it is left in
    // is logged as the record of what the outputs left.
    struct TConnectionState {
        TQueryWorkbook& workbook;
        const TOutputContext& context;
        // Runs on a normal return and when a writer raises, so the workbook is disconnected in
        // both cases; Connected is read after Disconnect, so the log records the state the
        // disconnect left.
        ~TConnectionState() {
            workbook.Disconnect();
            if (context.log) context.log->Log("Excel Connection State", 1, BoolToTrueFalse(workbook.Connected()), lsDebug);
        }
    } state{workbook, context};
    if (outputs.HasSpreadsheetOutput()) {
        try {
            workbook.Connect();
            // Worksheets are cleared only when there is at least one output, because the fresh
            // worksheet takes the first output's name.
            if (query.ClearWorksheets() && outputs.Count() > 0) workbook.ClearWorksheets(outputs.Items(0).OutputName);
        } catch (const std::exception& e) {
            // A failed connect or clear is raised with the spreadsheet prefix before any output is
            // written; the state object still disconnects.
            throw EStratumError(std::string("Error saving file to Excel\r\n") + e.what());
        }
    }
    WriteOutputs(outputs, context, &workbook);
}

void WriteFileOutputs(TQueryOutputList& outputs, const TOutputContext& context) {
    TQueryOutputList::TSourcesScope scope(outputs, context.sources);
    WriteOutputs(outputs, context, nullptr);
}

}  // namespace stratum
