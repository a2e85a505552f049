#include "outputs/QueryWorkbook.h"

#include <filesystem>
#include <system_error>

#include "functions/FileFuncs.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"
#include "outputs/workbook/Workbook.h"
#include "query/PremQuery.h"

namespace stratum {

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void Debug(TVantorLog* log, const std::string& message, const std::string& detail = {}) {
    if (log) log->Log(message, 1, detail, lsDebug);
}

}  // namespace

TQueryWorkbook::TQueryWorkbook(TPremQuery& query, TVantorLog* log) : query_(query), log_(log) {}
TQueryWorkbook::~TQueryWorkbook() = default;

void TQueryWorkbook::Connect() {
    if (book_) {
        Debug(log_, "Already connected to Excel");
        return;
    }
    Debug(log_, "Connecting to Excel");
    Debug(log_, "Connected to Excel");
    const std::string path = query_.WorkbookPath();
    if (FileExists(path)) {
        Debug(log_, "Connecting to spreadsheet", path);
        book_ = TWorkbook::Open(path);
    } else {
        book_ = TWorkbook::Create();
        Debug(log_, "Spreadsheet doesn't exist", path);
    }
}

void TQueryWorkbook::Disconnect() { book_.reset(); }

TWorkbook& TQueryWorkbook::Book() {
    if (!book_) throw EStratumError("The workbook is not open");
    return *book_;
}

void TQueryWorkbook::Save() {
    const std::string path = query_.WorkbookPath();
    // A new workbook is private to the runner's user, as its other output
    // files are (the group may read them when the site says so).
    Book().Save(path, PrivateFileMode(query_.Environment().GroupRead));
    // The saved file is the workbook from here on: the next grid's worksheet
    // is written into it, and the blocks the last save read from their data
    // sets are in the file, not in memory.
    book_ = TWorkbook::Open(path);
}

void TQueryWorkbook::ClearWorksheets(const std::string& firstOutputName) {
    TWorkbook& book = Book();
    while (book.SheetCount() > 1) book.DeleteSheet(book.SheetCount() - 1);
    const int fresh = book.AddSheet();
    book.DeleteSheet(0);
    const int first = fresh - 1;
    book.SetActiveSheet(first);
    book.RenameSheet(first, WorksheetNameFor(firstOutputName, log_));
}

std::string WorksheetNameFor(const std::string& outputName, TVantorLog* log) {
    std::string name = XlValidSheetName(outputName);
    if (name != outputName && log)
        log->Log("Worksheet name changed", 1, "\"" + outputName + "\" is written as \"" + name + "\"", lsWarning);
    return name;
}

}  // namespace stratum
