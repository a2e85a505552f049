#include "query/QueryOutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/FileFuncs.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The modification time of a regular file as a local date-time.
bool LocalFileTime(const std::string& path, TDateTime& value) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct tm t{};
    const time_t seconds = st.st_mtim.tv_sec;
    if (!::localtime_r(&seconds, &t)) return false;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, date)) return false;
    const int msec = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    if (!TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, msec, time)) return false;
    value = ComposeDateTime(date, time);
    return true;
}

// The element that holds an output kind's own attributes: its child of that
// name, or the Output element itself when it has none.
pugi::xml_node KindElement(const TKeptElement& output, const char* child) {
    const pugi::xml_node own = output.Node().child(child);
    return own ? own : output.Node();
}

TExportFormat GridFormat(const TKeptElement& output) {
    return ExportFormatFromText(AttrText(KindElement(output, "OutputGrid"), "ExportToExcel"));
}

// Data exports write CSV only when ExportType says so; any other text, or
// none, is XML.
bool DataExportIsCSV(const TKeptElement& output) {
    return SameText(AttrText(KindElement(output, "OutputDataExport"), "ExportType"), "CSV");
}

}  // namespace

TExportFormat ExportFormatFromText(std::string_view text) {
    if (text == "COM" || text == "Yes") return TExportFormat::COM;
    if (text == "SpeedCOM") return TExportFormat::SpeedCOM;
    if (text == "CSV") return TExportFormat::CSV;
    if (text == "XML") return TExportFormat::XML;
    if (text == "MIQUEST") return TExportFormat::MIQUEST;
    return TExportFormat::NotSet;
}

TQueryOutputFiles::TQueryOutputFiles(const TPremQuery& query) : q_(query) {}

IQuerySuite& TQueryOutputFiles::Suite() const {
    if (!q_.Environment().Suite) throw EStratumError("The suite database is not available");
    return *q_.Environment().Suite;
}

bool TQueryOutputFiles::HasSpreadsheetOutput() const {
    for (const auto& o : q_.Outputs()) {
        if (!o->Active() || o->Kind() != "OutputGrid") continue;
        const TExportFormat f = GridFormat(*o);
        if (f == TExportFormat::COM || f == TExportFormat::SpeedCOM) return true;
    }
    return false;
}

std::string TQueryOutputFiles::OutputCSVPath(const TKeptElement& output) const {
    CheckFileNameComponent(q_.SQLName(), "Query name");
    CheckFileNameComponent(output.Name(), "Output name");
    return JoinPath(q_.Environment().OutputFolder, q_.SQLName() + "_" + output.Name() + ".csv");
}

std::string TQueryOutputFiles::OutputXMLPath(const TKeptElement& output) const {
    CheckFileNameComponent(q_.SQLName(), "Query name");
    CheckFileNameComponent(output.Name(), "Output name");
    return JoinPath(q_.Environment().OutputFolder, q_.SQLName() + "_" + output.Name() + ".xml");
}

const std::vector<std::string>& TQueryOutputFiles::OutputFileNames() {
    names_.clear();
    if (HasSpreadsheetOutput()) names_.push_back(q_.WorkbookPath());
    for (const auto& o : q_.Outputs()) {
        if (!o->Active()) continue;
        if (o->Kind() == "OutputGrid") {
            switch (GridFormat(*o)) {
                case TExportFormat::CSV:
                case TExportFormat::MIQUEST:
                    names_.push_back(OutputCSVPath(*o));
                    break;
                case TExportFormat::XML:
                    names_.push_back(OutputXMLPath(*o));
                    break;
                default:
                    break;
            }
        } else if (o->Kind() == "DataExport") {
            names_.push_back(DataExportIsCSV(*o) ? OutputCSVPath(*o) : OutputXMLPath(*o));
        }
    }
    if (q_.CreateExportFile()) names_.push_back(q_.DataSetPath());
    return names_;
}

std::string TQueryOutputFiles::FetchStoredFile(const std::string& path, const std::string& errorText) {
    if (!q_.Environment().StoreFilesInDB) return path;
    const std::string name = BaseName(path);
    try {
        THostDataBase& db = Suite().Database();
        const bool quoted = QuotedSuite(db);
        const TDbValue saved = db.SelectValue("SELECT " + SuiteColumn(quoted, "SAVEDATE") + " FROM " +
                                              SuiteTable(quoted, "VKOUTPUTFILES") + " WHERE " +
                                              SuiteColumn(quoted, "FILENAME") + " = " + SQLLiteral(name));
        if (saved.IsNull()) return {};
        TDateTime local = 0;
        if (LocalFileTime(path, local) && local >= saved.AsDateTime()) return path;
        // The stored copy is written beside the file and renamed over it; a new
        // file is private to its owner (it holds the run's results), one that
        // is replaced keeps its permissions.
        std::string error;
        const bool replaced = ReplaceFile(
            path, TFileMode{PrivateFileMode(q_.Environment().GroupRead), true},
            [&](int, const std::string& temp, std::string&) {
                if (!Suite().ReadOutputFile(name, temp)) throw EStratumError("There is no stored copy of " + name);
                return true;
            },
            error);
        if (!replaced) throw EStratumError(error);
        return path;
    } catch (const std::exception& e) {
        throw EStratumError(errorText + name + "\r\n" + e.what());
    }
}

std::string TQueryOutputFiles::FetchOutputFile(int index) {
    const std::vector<std::string>& names = OutputFileNames();
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    const std::string path = names[static_cast<size_t>(index)];
    return FetchStoredFile(path, "Error copying Query Output file ");
}

std::string TQueryOutputFiles::FetchDataSetFile() { return FetchStoredFile(q_.DataSetPath(), "Error copying Query XML Dataset "); }

void TQueryOutputFiles::DeleteOutputFiles() {
    std::vector<std::string> paths;
    try {
        paths = OutputFileNames();
    } catch (const std::exception&) {
        // A name that is no file name has no files to delete.
    }
    paths.push_back(q_.DataSetPath());
    for (const std::string& path : paths) {
        try {
            if (q_.Environment().StoreFilesInDB) {
                THostDataBase& db = Suite().Database();
                const bool quoted = QuotedSuite(db);
                auto q = db.NewQuery();
                q->SetSQLDirect({"Delete from " + SuiteTable(quoted, "VKOUTPUTFILES") + " where " +
                           SuiteColumn(quoted, "FILENAME") + " = " + SQLLiteral(BaseName(path))});
                q->ExecSQL();
            } else {
                ::unlink(path.c_str());
            }
        } catch (const std::exception&) {
            // What cannot be deleted now is replaced by the next run.
        }
    }
}

}  // namespace stratum
