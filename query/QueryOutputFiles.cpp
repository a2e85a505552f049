/*
 * Lists the files a query's outputs and runs produce. When the suite keeps files in its database,
 * it brings the stored copies to the local paths before they are read. OutputFileNames rebuilds
 * names_, with a parallel storable_ flag per name, on every call, and FetchOutputFile calls it
 * first so both are in step before it indexes them. FetchStoredFile compares the stored SAVEDATE
 * with the local file's modification time and rewrites the local file only when the stored copy is
 * newer or the file is missing. DeleteOutputFiles removes either the database rows or the local
 * files, ignoring failures.
 */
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
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// The text after the last '/', or the whole path when there is none; "out/Q_Output 1.csv" gives
// "Q_Output 1.csv", the FILENAME key used in VKOUTPUTFILES.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The modification time of a regular file as a local date-time.
bool LocalFileTime(const std::string& path, TDateTime& value) {
    struct stat st{};
    // A missing path or one that is not a regular file gives false, which makes FetchStoredFile
    // take the stored copy.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct tm t{};
    const time_t seconds = st.st_mtim.tv_sec;
    if (!::localtime_r(&seconds, &t)) return false;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, date)) return false;
    // Nanoseconds become milliseconds by truncation: 123456789 ns gives 123 ms.
    const int msec = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    // tm_sec can be 60 during a leap second, which is capped at 59 so the time can be encoded.
    if (!TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, msec, time)) return false;
    value = ComposeDateTime(date, time);
    return true;
}

}  // namespace

TQueryOutputFiles::TQueryOutputFiles(const TPremQuery& query) : q_(query) {}

// Raises when the environment has no suite, so every database step below can fail this way.
IQuerySuite& TQueryOutputFiles::Suite() const {
    if (!q_.Environment().Suite) throw EStratumError("The suite database is not available");
    return *q_.Environment().Suite;
}

bool TQueryOutputFiles::HasSpreadsheetOutput() const { return q_.Outputs().HasSpreadsheetOutput(); }

// A data export's flag is false and every other name's is true. The resize before each push fills
// the earlier names, and the final resize fills the rest. Workbook, CSV grid, export and data set
// give [true, true, false, true].
const std::vector<std::string>& TQueryOutputFiles::OutputFileNames() {
    names_.clear();
    storable_.clear();
    if (HasSpreadsheetOutput()) names_.push_back(q_.WorkbookPath());
    const TQueryOutputList& outputs = q_.Outputs();
    for (int i = 0; i < outputs.Count(); ++i) {
        const TQueryOutput& o = outputs.Items(i);
        if (const auto* g = dynamic_cast<const TQueryOutputGrid*>(&o)) {
            switch (g->ExportToExcel) {
                case TExportFormat::CSV:
                case TExportFormat::MIQUEST:
                    names_.push_back(g->CSVPath());
                    break;
                case TExportFormat::XML:
                    names_.push_back(g->XMLPath());
                    break;
                // COM, SpeedCOM and NotSet grids add no file of their own; the first two write to
                // the workbook listed above.
                default:
                    break;
            }
        } else if (const auto* x = dynamic_cast<const TQueryDatasetExport*>(&o)) {
            names_.push_back(x->FilePath());
            storable_.resize(names_.size() - 1, true);
            storable_.push_back(false);
        }
    }
    if (q_.CreateExportFile()) names_.push_back(q_.DataSetPath());
    storable_.resize(names_.size(), true);
    return names_;
}

std::string TQueryOutputFiles::FetchStoredFile(const std::string& path, const std::string& errorText) {
    // Outside store mode the path comes back unchanged, whether or not the file exists.
    if (!q_.Environment().StoreFilesInDB) return path;
    const std::string name = BaseName(path);
    try {
        THostDataBase& db = Suite().Database();
        const bool quoted = QuotedSuite(db);
        const TDbValue saved = db.SelectValue("SELECT " + SuiteColumn(quoted, "SAVEDATE") + " FROM " +
                                              SuiteTable(quoted, "VKOUTPUTFILES") + " WHERE " +
                                              SuiteColumn(quoted, "FILENAME") + " = " + SQLLiteral(name));
        // A null SAVEDATE means nothing is stored under the name, and the empty path says so.
        if (saved.IsNull()) return {};
        TDateTime local = 0;
        // A local file as new as the stored copy, or newer, is used as it is.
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
    // Data exports are never stored, so in store mode theirs is the local file when it is a
    // regular file, else empty.
    if (q_.Environment().StoreFilesInDB && !storable_[static_cast<size_t>(index)]) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
    }
    return FetchStoredFile(path, "Error copying Query Output file ");
}

std::string TQueryOutputFiles::FetchDataSetFile() { return FetchStoredFile(q_.DataSetPath(), "Error copying Query XML Dataset "); }

void TQueryOutputFiles::DeleteOutputFiles() {
    std::vector<std::string> paths;
    try {
        // OutputFileNames raises when a name cannot be part of a file name; the data set path is
        // then the only one tried.
        paths = OutputFileNames();
    } catch (const std::exception&) {
        // A name that is no file name has no files to delete.
    }
    paths.push_back(q_.DataSetPath());
    for (const std::string& path : paths) {
        try {
            // In store mode only the row is deleted and the local file stays. Each path has its
            // own try, so one failure does not stop the rest.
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
