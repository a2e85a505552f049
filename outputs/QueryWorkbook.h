// TQueryWorkbook: the query's workbook while its outputs are written. It
// stands where a spreadsheet application would be connected: the grid writers
// connect it (which opens the workbook file of the query, or makes a new
// workbook when there is none), write their worksheets into it and save it;
// the output list disconnects it again after the last output.
//
// It owns the open workbook, nothing else; the query and the log are the
// caller's.
#pragma once

#include <memory>
#include <string>

namespace stratum {

class TPremQuery;
class TVantorLog;
class TWorkbook;

class TQueryWorkbook {
public:
    TQueryWorkbook(TPremQuery& query, TVantorLog* log);
    ~TQueryWorkbook();
    TQueryWorkbook(const TQueryWorkbook&) = delete;
    TQueryWorkbook& operator=(const TQueryWorkbook&) = delete;

    bool Connected() const { return book_ != nullptr; }
    // Opens the file WorkbookPath when it exists, else a new workbook with one
    // worksheet; nothing when connected already. A file the engine cannot read
    // raises and stays as it was.
    void Connect();
    void Disconnect();
    // The open workbook; raises when not connected.
    TWorkbook& Book();
    // Saves the workbook as WorkbookPath (through a temporary file and a
    // rename) and goes on with the saved file as the open workbook.
    void Save();
    // The query's ClearWorksheets rule: every worksheet goes, and one fresh
    // worksheet named after the first output stands in their place.
    void ClearWorksheets(const std::string& firstOutputName);

private:
    TPremQuery& query_;
    TVantorLog* log_;
    std::unique_ptr<TWorkbook> book_;
};

// The worksheet name of an output: the name itself when it is a valid
// worksheet name, else the nearest valid one (logged as a warning).
std::string WorksheetNameFor(const std::string& outputName, TVantorLog* log);

}  // namespace stratum
