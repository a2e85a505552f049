// TQueryOutputFiles: the files a query's runs leave: which they are (from the
// query's active outputs, its name and the output folder), fetching the stored
// copies of them when the suite database keeps the files, and deleting them.
//
// Owns the list of names it last built; it reads the query that owns it.
#pragma once

#include <string>
#include <vector>

namespace stratum {

class IQuerySuite;
class TPremQuery;

class TQueryOutputFiles {
public:
    explicit TQueryOutputFiles(const TPremQuery& query);
    TQueryOutputFiles(const TQueryOutputFiles&) = delete;
    TQueryOutputFiles& operator=(const TQueryOutputFiles&) = delete;

    // Some grid output writes to the workbook (COM or SpeedCOM).
    bool HasSpreadsheetOutput() const;
    // Rebuilt on every call: WorkbookPath when there are spreadsheet outputs,
    // then the file of each grid (CSV, MIQUEST, XML) and data export in output
    // order, then DataSetPath when CreateExportFile is on.
    const std::vector<std::string>& OutputFileNames();
    // The path of output file number index, ready to read: in store mode the
    // stored copy is written to it first when it is newer than the local file
    // or the local file is missing; empty when nothing is stored under the
    // name or the index is outside the list. Data exports are never stored,
    // so theirs is the local file in either mode (empty when it is missing). The copy goes through a
    // temporary file and a rename, so a failed fetch leaves the last good file.
    // Raises "Error copying Query Output file " + file name + "\r\n" + cause.
    std::string FetchOutputFile(int index);
    // The same for the XML data set file; raises
    // "Error copying Query XML Dataset " + file name + "\r\n" + cause.
    std::string FetchDataSetFile();
    // Deletes the output files of the last run (files, or rows of
    // VKOUTPUTFILES in store mode) and the data set file; errors are ignored.
    void DeleteOutputFiles();

private:
    IQuerySuite& Suite() const;
    std::string FetchStoredFile(const std::string& path, const std::string& errorText);

    const TPremQuery& q_;
    std::vector<std::string> names_;
    // Per name: the file is kept in the suite database in store mode.
    std::vector<bool> storable_;
};

}  // namespace stratum
