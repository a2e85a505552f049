// TRepository: a published set of stored queries and SQL help items -- an XML
// index plus one document per query ("<SQLName>.aql") and per help item
// ("<HelpName>.aqh"), in a folder or on a web server -- and its import into
// the suite's own store: missing categories are created, queries made for
// another host system are refused, and the script files (VKX and EQD files)
// some host systems need are copied beside the suite's queries.
//
// On a web server every file comes zipped: the index "X.xml" as "X.zip", a
// query as "<SQLName>_q.zip", a help item as "<HelpName>_h.zip". They are
// fetched through TZipRetrieve (https only, certificates checked) into a
// private folder this object makes and removes.
//
// Everything an index or an archive names that becomes a file name (query
// names, help names, script file names, the index's own name) is checked as
// a single path component before any file is opened or written under it.
//
// The configured repository links (name, URL, hint) are TRepositoryList of
// session/RepositoryLinks.h: the suite parameters keep them.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/PremQueryList.h"
#include "query/SQLHelp.h"
#include "repository/PremQueryCat.h"
#include "repository/ZipRetrieve.h"
#include "session/RepositoryLinks.h"

namespace stratum {

// A repository error: the import stops and the caller gets the message and
// the code.
class EReposException : public EStratumError {
public:
    enum TCode : int {
        DifferentHostSystem = 1,
        NewerProgramVersion = 2,
        DownloadFailed = 3,
        QueryNotFound = 4,
        UnknownCategory = 5,
        NameTaken = 6,
        LocalHelpNotFound = 7,
    };
    EReposException(const std::string& message, int code) : EStratumError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// Everything an import needs of the session.
struct TRepositoryServices {
    // The suite tables, the environment queries are made with (program
    // version, main host database, query folder = setting SQLScriptPath,
    // StoreFilesInDB), ShowError, the log and the user's category rights.
    TCategoryServices Categories;
    // Setting SQLHelpPath: where help items imported in file mode are written.
    std::string HelpFolder;
    // The session's query list and SQL help list: reloaded by Read, compared
    // with the index, and where existing entries are found by GUID. Not owned;
    // without them every index entry counts as new.
    TPremQueryList* SessionQueries = nullptr;
    TSQLHelpList* SessionHelp = nullptr;
    // Settings UsesVKXFiles and UsesEQDFiles of the host system.
    bool UsesVKXFiles = false;
    bool UsesEQDFiles = false;
    // Stores a script file of the query folder in the suite database (the
    // session's StoreScriptFile); used only with StoreFilesInDB.
    std::function<bool(const std::string& fileName, const std::string& localPath)> StoreScriptFile;
    // How web repositories are reached.
    TZipRetrieveSettings Zip;
    // Where the private download folder is made; empty: the system's
    // temporary folder.
    std::string TempFolder;
};

// What the runner's ImportRepository hands back.
struct TRepositoryResult {
    std::string message;
    int errorID = 0;
    bool value = false;
};

class TRepository {
public:
    // url: the index file, a web URL or a local path.
    TRepository(TRepositoryServices services, std::string url);
    ~TRepository();
    TRepository(const TRepository&) = delete;
    TRepository& operator=(const TRepository&) = delete;

    const std::string& URL() const { return url_; }
    // The URL or the index's help path contains "http".
    bool IsWebRepository() const;
    // The URL without its folder part.
    std::string FileName() const;
    // The URL up to the file name (with its trailing separator).
    std::string BaseURL() const;
    // Where the query documents and the help documents of a folder repository
    // are: the index's path, or the index's own folder for ".\" (a relative
    // path is taken from the index's folder too).
    std::string QueryFolder() const;
    std::string HelpFolder() const;
    const std::string& QueryPath() const { return queryPath_; }
    const std::string& HelpPath() const { return helpPath_; }

    // The index's queries (headers until imported) and help items.
    TPremQueryList& Queries() { return *queries_; }
    TSQLHelpList& HelpItems() { return *helpItems_; }

    // Loads the index. False with the message and number (8 download, 9
    // unreadable index); an index without help items gives true with
    // "Unable to load repository file" and 9.
    bool Read(std::string& message, int& errorNumber);
    // Imports every query of the index in order. An EReposException stops
    // with its message and code; any other failure that escapes a query stops
    // with "Error importing Query Update : \"" + cause and 35. Either way the
    // result is false.
    bool ImportQueries(bool ignoreMismatch, bool ignoreNewer, bool createCategories, std::string& message,
                       int& errorNumber);
    // Imports one query of the index. Repository errors raise
    // EReposException; other failures of the query are shown (35) and do not raise.
    void ImportQuery(const std::string& guid, bool ignoreMismatch, bool ignoreNewer, bool createCategories);
    // As ImportQueries for the help items ("Error importing SQL Help Update :
    // \"" + cause, 36).
    bool ImportHelpItems(std::string& message, int& errorNumber);
    void ImportHelpItem(const std::string& guid);
    // Copy the host system's script files beside the suite's queries, each
    // at most once for this object.
    void CopyVKXFiles();
    void CopyEQDFiles();

    // Whether the query or help item of that GUID was stored by this import.
    bool QueryImported(const std::string& guid) const;
    bool HelpImported(const std::string& guid) const;
    bool CopiedVKX() const { return copiedVKX_; }
    bool CopiedEQD() const { return copiedEQD_; }

private:
    // The private download folder, made on first use.
    const std::string& DownloadFolder();
    // TZipRetrieve with the session's reporting: false with message on failure.
    bool RetrieveZipFile(const std::string& url, const std::string& folder, std::string& message);
    bool ReadIndex(const std::string& path, std::string& message, int& errorNumber);
    TPremQueryCatList& Categories();
    void StoreQuery(TPremQuery& query);
    void StoreScriptFiles(TPremQuery& query);
    void CopyScriptFiles(bool uses, bool& copied, const char* switchName, const char* flagName, const char* mask,
                         const char* zipName, bool logLocalPath);
    // Severity 4 is debug.
    void Log(const std::string& message, const std::string& detail, int number = 1, int severity = 4) const;
    void ShowError(const std::string& message, int number) const;

    TRepositoryServices services_;
    std::string url_;
    std::string helpPath_;
    std::unique_ptr<TSQLHelpList> helpItems_;
    std::unique_ptr<TPremQueryCatList> categories_;
    std::unique_ptr<TPremQueryList> queries_;
    std::string queryPath_;
    bool copiedVKX_ = false;
    bool copiedEQD_ = false;
    std::string downloadFolder_;
    std::set<std::string> importedQueries_;
    std::set<std::string> importedHelp_;
};

// The names of the script files a query's "Get External Data" statements
// use: with usesEQDFiles the GUID attribute of each statement's XML + ".eqd".
// Sorted, no duplicates. Raises EStratumError for a statement whose XML is
// empty or cannot be read.
std::vector<std::string> ExternalDataNames(const TPremQuery& query, bool usesEQDFiles);

// The runner's import: reads the repository at url, then imports its queries
// (host-system check on, newer versions let through, missing categories
// created) and, when they all went in, its help items; the script files are
// copied whatever happened. Never raises.
TRepositoryResult ImportRepository(TRepositoryServices services, const std::string& url);

}  // namespace stratum
