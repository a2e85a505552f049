#include "outputs/QueryOutputWriter.h"

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "outputs/DataExportWriter.h"
#include "outputs/GridFileWriter.h"
#include "outputs/HitlistWriter.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryOutputHitlist.h"

namespace stratum {

namespace {

const char* const kNoWorkbookEngine = "The workbook engine is not available in this version of the runner";

void WriteOutputs(TQueryOutputList& outputs, const TOutputContext& context, bool all) {
    for (int i = 0; i < outputs.Count(); ++i) {
        TQueryOutput& o = outputs.Items(i);
        if (all && outputs.OnOutputProgress) outputs.OnOutputProgress("Writing Output '" + o.OutputName + "'");
        if (auto* grid = dynamic_cast<TQueryOutputGrid*>(&o)) {
            if (grid->ExportToExcel == TExportFormat::NotSet) continue;
            o.Query().SetActiveOutput(i);
            switch (grid->ExportToExcel) {
                case TExportFormat::COM:
                case TExportFormat::SpeedCOM:
                    if (all) throw EStratumError(std::string("Error saving file to Excel\r\n") + kNoWorkbookEngine);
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
    // No workbook is open here; the state is logged after every write, also
    // after a failed one, as the record of what the outputs left.
    struct TConnectionState {
        const TOutputContext& context;
        ~TConnectionState() {
            if (context.log) context.log->Log("Excel Connection State", 1, BoolToTrueFalse(false), lsDebug);
        }
    } state{context};
    WriteOutputs(outputs, context, true);
}

void WriteFileOutputs(TQueryOutputList& outputs, const TOutputContext& context) {
    TQueryOutputList::TSourcesScope scope(outputs, context.sources);
    WriteOutputs(outputs, context, false);
}

}  // namespace stratum
