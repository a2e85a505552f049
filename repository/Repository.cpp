/*
 * Reads a repository index, from a local path or fetched zipped from a web server, into
 * header-only lists of queries and help items, then imports each entry into the suite's store.
 * Read must come first: it finds or downloads the index, reloads the session's lists and lets
 * ReadIndex fill queries_, helpItems_, queryPath_ and helpPath_. ImportQuery and ImportHelpItem
 * then find an entry by GUID, fetch its document, load it, decide between a new and an existing
 * entry by its ID, save it and record its GUID. Script files are copied at most once per object
 * through the copied flags, and the download folder is made on first use and removed by the
 * destructor. ImportRepository runs that sequence for the runner.
 */
#include "repository/Repository.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <system_error>

#include <pugixml.hpp>

#include "dataaccess/HostDataBase.h"
#include "functions/FileFuncs.h"
#include "functions/RegularFile.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "query/QueryXml.h"
#include "query/SQLLock.h"
#include "query/Statement.h"
#include "query/StatementType.h"

namespace stratum {

namespace {

// Numbers handed to ShowError and back to callers as errorNumber: 35 and 36 are the query and help
// import failures the header names, 8 and 9 are Read's download and unreadable-index failures.
constexpr int kMsgImport = 35;
constexpr int kMsgHelpUpdate = 36;
constexpr int kMsgRetrieve = 53;
constexpr int kErrDownload = 8;
constexpr int kErrIndex = 9;
// Image index given to every category this import creates.
constexpr int kCategoryImage = 8;

// The first three dot-separated numbers of a version text; a missing or
// unreadable part counts as 0. A difference in the fourth number alone does
// not make a query newer.
std::array<int, 3> VersionNumbers(std::string_view v) {
    std::array<int, 3> n{0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = v.find('.');
        n[i] = XmlInt(v.substr(0, dot));
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return n;
}

// The first element of that name anywhere below the document.
pugi::xml_node FindElement(const pugi::xml_node& root, const char* name) {
    // find_node searches depth-first, so the first match in document order wins, however deep it
    // sits.
    return root.find_node([name](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == name;
    });
}

// The entries of an index list: the element called name whose Sequence is n,
// or else the element called name + n, for n from 1 to count. Walks the
// children present, so a count the index claims costs nothing beyond them.
std::vector<pugi::xml_node> IndexEntries(const pugi::xml_node& list, const char* name, int count) {
    // Keyed maps, so the entries come back in ascending sequence order, not in document order.
    std::map<int, pugi::xml_node> bySequence, byName;
    const std::string_view prefix(name);
    for (const pugi::xml_node& c : list.children()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view n(c.name());
        if (n == prefix) {
            const int seq = XmlInt(AttrText(c, "Sequence"));
            // emplace keeps the first element for a sequence, so a repeated Sequence value drops
            // the later one; a Count of 0 or less accepts nothing.
            if (seq >= 1 && seq <= count) bySequence.emplace(seq, c);
        } else if (n.size() > prefix.size() && n.substr(0, prefix.size()) == prefix &&
                   AllAsciiDigits(n.substr(prefix.size()))) {
            const int seq = XmlInt(n.substr(prefix.size()));
            if (seq >= 1 && seq <= count) byName.emplace(seq, c);
        }
    }
    // Example with Count 3: <Query Sequence="2">, <Query1>, <Query2> and <Query5> give Query1 for
    // 1 and the Sequence element for 2; <Query2> loses to it and <Query5> is beyond the count.
    for (const auto& [seq, node] : byName) bySequence.emplace(seq, node);  // only where no Sequence match
    std::vector<pugi::xml_node> entries;
    entries.reserve(bySequence.size());
    for (const auto& [seq, node] : bySequence) entries.push_back(node);
    return entries;
}

// A file name as one segment of a URL path: a query name may hold blanks and
// other characters a URL cannot carry as they are.
std::string UrlSegment(std::string_view name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        // Unsigned, so a byte above 127, such as part of a UTF-8 letter, gives two valid hex
        // digits when shifted and masked.
        const unsigned char c = static_cast<unsigned char>(ch);
        // Only these unreserved characters stay as they are; example: "My Query_q.zip" becomes
        // "My%20Query_q.zip".
        if (IsAsciiAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A path the index gives (written on Windows or here) in this system's form.
std::string IndexPath(const std::string& path) { return ReplaceAll(path, "\\", "/"); }

// The local file's name with its extension replaced.
std::string WithExtension(const std::string& name, const std::string& ext) {
    // Only the last dot counts: "a.b.xml" with ".zip" gives "a.b.zip"; "index" without a dot gives
    // "index.zip".
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

void RemoveQuietly(const std::string& path) {
    // The error_code overload: a missing or locked file is left without raising.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

// ---- names and folders ------------------------------------------------------------------------

TRepository::TRepository(TRepositoryServices services, std::string url)
    : services_(std::move(services)),
      url_(std::move(url)),
      helpItems_(std::make_unique<TSQLHelpList>(services_.Categories.Queries, services_.HelpFolder)),
      queries_(std::make_unique<TPremQueryList>(services_.Categories.Queries)) {}

TRepository::~TRepository() {
    // The error_code overload keeps the destructor from raising when removal fails; everything
    // still unpacked there goes with the folder.
    if (!downloadFolder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(downloadFolder_, ec);
    }
}

bool TRepository::IsWebRepository() const {
    // Any occurrence counts, so "https" matches; before Read helpPath_ is empty and only the URL
    // decides, but afterwards an SQLHelpPath holding "http" puts a local index into web mode too.
    return url_.find("http") != std::string::npos || helpPath_.find("http") != std::string::npos;
}

std::string TRepository::FileName() const {
    std::string name = url_;
    const size_t slash = name.rfind('/');
    // Both separators are stripped in turn: "C:\a/b\c.xml" loses "C:\a/" here and "b\" below,
    // leaving "c.xml".
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t back = name.rfind('\\');
    if (back != std::string::npos) name.erase(0, back + 1);
    return name;
}

std::string TRepository::BaseURL() const { return url_.substr(0, url_.size() - FileName().size()); }

namespace {
// A folder the index names, as this system finds it: ".\" (and an empty path)
// is the index's own folder; a relative path is taken from there too, since
// the runner's working folder means nothing to an index.
std::string IndexFolder(const std::string& path, const std::string& base) {
    const std::string p = IndexPath(path);
    // ".\" has already become "./" through IndexPath, so both spellings reach this test.
    if (p.empty() || p == "." || p == "./") return base;
    // With an empty base, when the URL is a bare file name, a relative path is returned unchanged
    // and so resolves against the working folder.
    if (p.front() == '/' || base.empty()) return p;
    return JoinPath(base, p);
}
}  // namespace

// The base goes through IndexPath as well, so a Windows-style URL yields a folder with "/"
// separators.
std::string TRepository::QueryFolder() const { return IndexFolder(queryPath_, IndexPath(BaseURL())); }

std::string TRepository::HelpFolder() const { return IndexFolder(helpPath_, IndexPath(BaseURL())); }

const std::string& TRepository::DownloadFolder() {
    // Made once and reused by the index, every query and every help archive; after a failed
    // attempt the field stays empty, so the next call tries again.
    if (downloadFolder_.empty()) {
        const std::filesystem::path parent = services_.TempFolder.empty() ? std::filesystem::temp_directory_path()
                                                                           : std::filesystem::path(services_.TempFolder);
        std::string pattern = (parent / "stratum-repository-XXXXXX").string();
        // Owner-only and a name nobody can guess: what is unpacked here is
        // read back as a query before anyone could swap it.
        if (!::mkdtemp(pattern.data())) throw EStratumError("Unable to create a download folder in " + parent.string());
        downloadFolder_ = pattern;
    }
    return downloadFolder_;
}

bool TRepository::RetrieveZipFile(const std::string& url, const std::string& folder, std::string& message) {
    try {
        // A fresh TZipRetrieve for each download, built from the session's settings.
        TZipRetrieve zip(services_.Zip);
        return zip.RetrieveZipFile(url, folder, message);
    } catch (const std::exception& e) {
        // Only a raised failure is shown here (53); a plain false return leaves reporting to the
        // caller through message.
        message = std::string("Error adding file to zip\r\n") + e.what();
        ShowError(message, kMsgRetrieve);
        return false;
    }
}

void TRepository::Log(const std::string& message, const std::string& detail, int number, int severity) const {
    // Without a log in the services, logging does nothing.
    if (services_.Categories.Log) services_.Categories.Log->Log(message, number, detail, severity);
}

void TRepository::ShowError(const std::string& message, int number) const {
    // Without a ShowError callback, errors are not shown anywhere.
    if (services_.Categories.ShowError) services_.Categories.ShowError(message, number);
}

TPremQueryCatList& TRepository::Categories() {
    // Loaded only when a query without an SQLID needs a category; categories added later stay in
    // this list for the rest of the import.
    if (!categories_) {
        categories_ = std::make_unique<TPremQueryCatList>(services_.Categories);
        categories_->LoadAll(false);
    }
    return *categories_;
}

bool TRepository::QueryImported(const std::string& guid) const {
    // A linear scan with SameText rather than a set lookup, so matching follows SameText's rules
    // and not the set's exact ordering.
    for (const std::string& g : importedQueries_)
        if (SameText(g, guid)) return true;
    return false;
}

bool TRepository::HelpImported(const std::string& guid) const {
    for (const std::string& g : importedHelp_)
        if (SameText(g, guid)) return true;
    return false;
}

// ---- reading the index --------------------------------------------------------------------------

bool TRepository::Read(std::string& message, int& errorNumber) {
    // A folder repository reads the index straight from the URL.
    std::string indexPath = url_;
    bool downloaded = false;
    if (IsWebRepository()) {
        const std::string fileName = FileName();
        // The index name becomes a file in the download folder, so it is checked before anything
        // is fetched.
        std::string problem = FileNameProblem(fileName);
        if (!problem.empty()) {
            message = "The repository file \"" + fileName + "\" cannot be used as a file name: " + problem;
            errorNumber = kErrDownload;
            return false;
        }
        try {
            const std::string& folder = DownloadFolder();
            std::string serverMessage;
            if (!RetrieveZipFile(BaseURL() + WithExtension(fileName, ".zip"), folder, serverMessage)) {
                message = serverMessage;
                errorNumber = kErrDownload;
                return false;
            }
            indexPath = JoinPath(folder, fileName);
            downloaded = true;
        } catch (const std::exception& e) {
            message = e.what();
            errorNumber = kErrDownload;
            return false;
        }
    }

    // The index is compared with what the suite holds now.
    if (services_.SessionQueries) services_.SessionQueries->LoadAll();
    if (services_.SessionHelp) services_.SessionHelp->LoadAll();

    bool ok = true;
    try {
        ok = ReadIndex(indexPath, message, errorNumber);
    } catch (const std::exception& e) {
        message = std::string("Unable to open repository file\r\n") + e.what();
        errorNumber = kErrIndex;
        ok = false;
    }
    // The unpacked index is deleted whether it was read or not; the folder itself stays for the
    // documents still to come.
    if (downloaded) RemoveQuietly(indexPath);
    return ok;
}

bool TRepository::ReadIndex(const std::string& path, std::string& message, int& errorNumber) {
    // A failure to read the file raises; Read turns that into number 9.
    const std::string text = ReadRegularFile(path);
    pugi::xml_document doc;
    std::string parseError;
    if (!ParseStoredXml(text, doc, parseError)) {
        message = parseError;
        errorNumber = kErrIndex;
        return false;
    }

    // Cleared first, so a second Read replaces the lists instead of adding to them.
    queries_->Clear();
    queryPath_.clear();
    if (const pugi::xml_node list = FindElement(doc, "Queries")) {
        queryPath_ = AttrText(list, "QueryPath");
        // Count bounds the accepted sequence numbers, so an index without a Count yields no
        // queries at all.
        for (const pugi::xml_node& entry : IndexEntries(list, "Query", XmlInt(AttrText(list, "Count")))) {
            TPremQuery& q = queries_->AddNew();
            // Headers only: nothing of an index entry may rename local files.
            q.SetImporting(true);
            // The catalogue element is read as the header of a query document.
            pugi::xml_document header;
            // The copy is renamed, so an entry spelled "Query3" reads like an ordinary <Query>
            // header.
            header.append_copy(entry).set_name("Query");
            q.ReadXml(SerializeXml(header), false);
            if (services_.SessionQueries) services_.SessionQueries->CompareWithList(q);
        }
    }

    helpItems_->Clear();
    helpPath_.clear();
    const pugi::xml_node helpList = FindElement(doc, "SQLHelpList");
    if (!helpList) {
        // The queries are read; an index without help items is still imported.
        message = "Unable to load repository file";
        errorNumber = kErrIndex;
        return true;
    }
    helpPath_ = AttrText(helpList, "SQLHelpPath");
    for (const pugi::xml_node& entry : IndexEntries(helpList, "SQLHelp", XmlInt(AttrText(helpList, "Count"))))
        helpItems_->AddNew().LoadFromCatalogueNode(entry, services_.SessionHelp);
    return true;
}

// ---- queries ----------------------------------------------------------------------------------------

bool TRepository::ImportQueries(bool ignoreMismatch, bool ignoreNewer, bool createCategories, std::string& message,
                                 int& errorNumber) {
    try {
        // In list order; the first query that raises stops the loop, and queries already stored
        // stay stored.
        for (int i = 0; i < queries_->Count(); ++i)
            ImportQuery(queries_->Items(i)->GUID(), ignoreMismatch, ignoreNewer, createCategories);
    } catch (const EReposException& e) {
        message = e.what();
        errorNumber = e.Code();
        return false;
    } catch (const std::exception& e) {
        // The queries after this one were not imported: the caller must not
        // read this as success.
        message = std::string("Error importing Query Update : \"") + e.what();
        errorNumber = kMsgImport;
        return false;
    }
    return true;
}

void TRepository::ImportQuery(const std::string& guid, bool ignoreMismatch, bool ignoreNewer, bool createCategories) {
    // Found in the index's list, not the session's; the session's list is consulted only for
    // updates further down.
    TPremQuery* found = queries_->FindByGUID(guid);
    if (!found) throw EReposException(". Unable to find query for GUID : " + guid, EReposException::QueryNotFound);
    TPremQuery& q = *found;
    const std::string head = "The query : " + q.SQLName() + "\r\n";
    const TQueryEnvironment& env = services_.Categories.Queries;

    // An index entry without DBType was written for the suite's own host system.
    const std::string queryDB = q.DBType().empty() ? env.MainDatabaseName : q.DBType();
    if (!ignoreMismatch && !SameText(queryDB, env.MainDatabaseName))
        throw EReposException(head + "is designed for a different database" + "\r\n" + "This system is: " +
                                  env.MainDatabaseName + "\r\n" + "Imported query for DB: " +
                                  HostSystemDisplayName(queryDB),
                              EReposException::DifferentHostSystem);
    // std::array compares element by element: "5.2" as {5,2,0} is newer than "5.1.9" as {5,1,9};
    // ImportRepository passes ignoreNewer, so there this never raises.
    if (!ignoreNewer && VersionNumbers(q.ApplicationVersion()) > VersionNumbers(env.ProgramVersion))
        throw EReposException(head +
                                  "was written with a newer version of Stratum and may not work until you upgrade "
                                  "your version\r\nDo you wish to continue?",
                              EReposException::NewerProgramVersion);

    // The name becomes the archive's and the document's file name. An index
    // that names a query so is not imported any further: the caller hears of
    // it instead of finding it in the log only.
    CheckFileNameComponent(q.SQLName(), "The query name");

    try {
        // Folder mode reads documents from the index's query folder; web mode replaces this with
        // the download folder.
        std::string folder = QueryFolder();
        bool downloaded = false;
        if (IsWebRepository()) {
            std::string serverMessage;
            // The archive name comes from the index, so it is encoded as one path segment and
            // unpacked into the private folder.
            if (!RetrieveZipFile(BaseURL() + UrlSegment(q.ZipFileName()), DownloadFolder(), serverMessage)) {
                Log("Query download failed", serverMessage, 1, lsError);
                throw EReposException(head + ". Error retrieving file from web", EReposException::DownloadFailed);
            }
            folder = DownloadFolder();
            downloaded = true;
        }
        // A header from the index is not a definition; a definition already loaded is not read
        // again.
        if (!q.DefinitionLoaded()) {
            const std::string path = JoinPath(folder, q.DefinitionFileName());
            q.LoadDefinitionFromFile(path, true);
            // The unpacked document is deleted right after reading, whether the load worked or
            // not.
            if (downloaded) RemoveQuietly(path);
            if (!q.DefinitionLoaded()) throw EStratumError("Unable to read file from repository");
        }
        // An SQLID above zero is treated as a query the suite holds and updated in place; zero or
        // less as a new one.
        if (q.SQLID() <= 0) {
            // IDOfName gives 0 or less for a name the suite does not know, which the test below
            // relies on.
            const int categoryID = Categories().IDOfName(q.Category());
            // A negative ID is stored as 0, so the query is written as new.
            q.SetSQLID(0);
            int useID = categoryID;
            if (categoryID <= 0) {
                if (!createCategories)
                    throw EReposException(head + " has an unknown category " + q.Category(),
                                          EReposException::UnknownCategory);
                // Kept in the list: the next query of the same new category finds it.
                TPremQueryCat& cat = Categories().Add();
                cat.SetCategoryName(q.Category());
                cat.SetImageIndex(kCategoryImage);
                cat.Save();
                useID = cat.CategoryID();
                // Save has reported why; the query is not filed under no category.
                if (useID <= 0) throw EStratumError("Unable to create the category " + q.Category());
            }
            q.SetCategoryID(useID);
            // Only a new query can collide with a name held by another query; an update keeps the
            // local name anyway.
            if (!q.StoreRow().NameIsFree(q.SQLName()))
                throw EReposException(head + " already exists with a different ID ", EReposException::NameTaken);
            StoreQuery(q);
        } else {
            const TPremQuery* local = services_.SessionQueries ? services_.SessionQueries->FindByGUID(q.GUID()) : nullptr;
            if (!local) throw EReposException(head + ". Error finding local query", EReposException::QueryNotFound);
            // The suite's own name is kept, so an index that renamed the query does not rename the
            // stored one.
            q.SetSQLName(local->SQLName());
            // A lock someone else holds raises here: the query is left as it
            // is, and so is their lock.
            q.SQLLock().Lock(q.SQLID());
            try {
                StoreQuery(q);
            } catch (...) {
                // Unlocked on the failure path too, so a store that raises does not leave this
                // session's lock behind.
                q.SQLLock().Unlock();
                throw;
            }
            q.SQLLock().Unlock();
        }
        // Called after every query, but the copied flags make only the first call do any work.
        CopyEQDFiles();
        CopyVKXFiles();
        // Scripts go into the suite database only when the environment stores files there and the
        // host system uses at least one script kind.
        if (env.StoreFilesInDB && (services_.UsesVKXFiles || services_.UsesEQDFiles)) StoreScriptFiles(q);
    } catch (const EReposException&) {
        // Repository errors leave this method, so ImportQueries stops at them.
        throw;
    } catch (const std::exception& e) {
        // Any other failure is shown and swallowed, and ImportQueries goes on with the next query.
        ShowError(std::string("Import query from repository Error\r\n") + e.what(), kMsgImport);
    }
}

void TRepository::StoreQuery(TPremQuery& q) {
    // A store that failed has been reported by the store itself; the query
    // does not count as imported then.
    if (q.StoreDefinitionAndClearOutputs()) importedQueries_.insert(q.GUID());
}

void TRepository::StoreScriptFiles(TPremQuery& q) {
    // Without the session's callback, no script file is stored.
    if (!services_.StoreScriptFile) return;
    // The query folder, which is where CopyScriptFiles put the files.
    const std::string& scriptPath = services_.Categories.Queries.QueryFolder;
    for (const std::string& name : ExternalDataNames(q, services_.UsesEQDFiles)) {
        // Matched on a lower-cased copy, so "ABC.EQD" counts as an EQD file.
        const std::string lower = AsciiLowerCase(name);
        const bool wanted = (services_.UsesVKXFiles && lower.find(".vkx") != std::string::npos) ||
                            (services_.UsesEQDFiles && lower.find(".eqd") != std::string::npos);
        if (!wanted) continue;
        // The name comes from the query's text: it must name a file of the
        // script folder and nothing else.
        const std::string problem = FileNameProblem(name);
        if (!problem.empty()) {
            ShowError("Import query from repository Error\r\nThe script file \"" + name +
                          "\" cannot be used as a file name: " + problem,
                      kMsgImport);
            continue;
        }
        services_.StoreScriptFile(name, JoinPath(scriptPath, name));
    }
}

std::vector<std::string> ExternalDataNames(const TPremQuery& query, bool usesEQDFiles) {
    std::vector<std::string> names;
    for (int i = 0; i < query.Statements().Count(); ++i) {
        const TStatement* s = query.Statements().Items(i);
        // Null items and every other statement kind contribute nothing.
        if (!s || s->Kind() != TStatementType::GetExternalData) continue;
        std::string text = s->SQLText();
        if (Trim(text).empty()) throw EStratumError("There is no Ext Dataset XML text to parse");
        // Tabs and line breaks go and each "$" becomes a double quote: GUID=$abc$ ends up as
        // GUID="abc".
        text = ReplaceAll(ReplaceAll(ReplaceAll(ReplaceAll(text, "\t", ""), "\r", ""), "\n", ""), "$", "\"");
        const size_t cut = AsciiUpperCase(text).find("<PARAMETERS>");
        // The search runs on an upper-cased copy of the same length, so <Parameters> in any letter
        // case cuts at the right place; the appended closing tag matches only a root named
        // EXTERNALDATA.
        if (cut != std::string::npos) text = text.substr(0, cut) + " </EXTERNALDATA>";
        pugi::xml_document doc;
        std::string error;
        if (!ParseStoredXml(text, doc, error)) {
            // The full text goes to the log before the raise, so the unreadable XML can be seen
            // there.
            VantorLog().Log("Error parsing Ext Dataset XML", 1, text + "\r\n" + error, lsError);
            throw EStratumError("Error parsing Ext Dataset XML\r\n" + error);
        }
        const pugi::xml_node root = doc.document_element();
        if (usesEQDFiles) {
            const std::string guid = AttrText(root, "GUID");
            // A root without a GUID attribute adds no name.
            if (!guid.empty()) names.push_back(guid + ".eqd");
        }
    }
    std::sort(names.begin(), names.end());
    // A GUID used by several statements is stored only once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// ---- help items -------------------------------------------------------------------------------------

bool TRepository::ImportHelpItems(std::string& message, int& errorNumber) {
    try {
        // Like ImportQueries: the first help item that raises stops the rest.
        for (int i = 0; i < helpItems_->Count(); ++i) ImportHelpItem(helpItems_->Items(i)->GUID());
    } catch (const EReposException& e) {
        message = e.what();
        errorNumber = e.Code();
        return false;
    } catch (const std::exception& e) {
        message = std::string("Error importing SQL Help Update : \"") + e.what();
        errorNumber = kMsgHelpUpdate;
        return false;
    }
    return true;
}

void TRepository::ImportHelpItem(const std::string& guid) {
    TSQLHelp* found = helpItems_->FindByGUID(guid);
    if (!found) throw EReposException(". Unable to find help item for GUID : " + guid, EReposException::QueryNotFound);
    TSQLHelp& h = *found;
    // Checked outside the try below, so a rejected name stops ImportHelpItems instead of being
    // shown and skipped.
    CheckFileNameComponent(h.HelpName(), "The help name");
    try {
        std::string folder = HelpFolder();
        bool downloaded = false;
        if (IsWebRepository()) {
            std::string serverMessage;
            // Help archives are named "<HelpName>_h.zip", encoded as one URL segment.
            if (!RetrieveZipFile(BaseURL() + UrlSegment(h.HelpName() + "_h.zip"), DownloadFolder(), serverMessage)) {
                Log("Help download failed", serverMessage, 1, lsError);
                throw EReposException(h.HelpName() + ". Error retrieving help file from web",
                                      EReposException::DownloadFailed);
            }
            folder = DownloadFolder();
            downloaded = true;
        }
        if (!h.Loaded()) {
            const std::string path = JoinPath(folder, h.HelpName() + ".aqh");
            h.LoadDefinitionFromFile(path);
            if (downloaded) RemoveQuietly(path);
            if (!h.Loaded()) throw EStratumError("Unable to read help file from repository");
        }
        // A new item whose name the session already holds takes that entry's SQLHelpID, so it is
        // saved under the existing ID.
        if (h.SQLHelpID() <= 0) {
            if (const TSQLHelp* same = services_.SessionHelp ? services_.SessionHelp->FindByName(h.HelpName()) : nullptr)
                h.SetSQLHelpID(same->SQLHelpID());
        } else {
            const TSQLHelp* local = services_.SessionHelp ? services_.SessionHelp->FindByGUID(h.GUID()) : nullptr;
            if (!local)
                throw EReposException(h.HelpName() + ". Error finding local help file",
                                      EReposException::LocalHelpNotFound);
            // The suite's local name is kept, as for queries.
            h.SetHelpName(local->HelpName());
        }
        // Only an item whose save reports success is recorded as imported.
        if (h.SaveDefinition()) importedHelp_.insert(h.GUID());
    } catch (const EReposException&) {
        throw;
    } catch (const std::exception& e) {
        ShowError(std::string("Import help from repository Error\r\n") + e.what(), kMsgImport);
    }
}

// ---- script files -----------------------------------------------------------------------------------

void TRepository::CopyVKXFiles() {
    // Unlike CopyEQDFiles there is no catch here, so a failure reaches the caller.
    CopyScriptFiles(services_.UsesVKXFiles, copiedVKX_, "Uses VKXFiles", "FCopiedVKX", "*.vkx", "vantorextract.zip",
                    false);
}

void TRepository::CopyEQDFiles() {
    try {
        CopyScriptFiles(services_.UsesEQDFiles, copiedEQD_, "Uses EQDFiles", "FCopiedEQD", "*.eqd", "emis.zip", true);
    } catch (const std::exception& e) {
        // EQD failures are only logged; the import carries on.
        Log("Error getting *.eqd files", e.what(), 5, lsError);
    }
}

void TRepository::CopyScriptFiles(bool uses, bool& copied, const char* switchName, const char* flagName,
                                  const char* mask, const char* zipName, bool logLocalPath) {
    // The switch and the flag are logged before either one can end the call.
    Log(switchName, BoolToYesNo(uses));
    if (!uses) return;
    Log(flagName, BoolToYesNo(copied));
    if (copied) return;
    // One attempt per import, whatever comes of it.
    struct TDone {
        bool& flag;
        // Sets the flag on every exit below, raising included, so a failed attempt is not
        // repeated.
        ~TDone() { flag = true; }
    } done{copied};
    const std::string& scriptPath = services_.Categories.Queries.QueryFolder;
    // Attributes of matching files are cleared before, and in web mode again after, the unpacking.
    ClearFileAttributes(scriptPath, mask);
    const bool web = IsWebRepository();
    Log("IsWebRepository", BoolToYesNo(web));
    if (web) {
        // One fixed archive beside the index, unpacked straight into the query folder.
        const std::string url = BaseURL() + zipName;
        if (logLocalPath) Log("Local Path", scriptPath);
        Log("Retrieving Zip File" + url, "");
        std::string message;
        if (RetrieveZipFile(url, scriptPath, message))
            ClearFileAttributes(scriptPath, mask);
        else
            Log("Script files not retrieved", message, 1, lsError);
    } else {
        // Folder mode copies the matching files from the index's query folder.
        CopyFiles(QueryFolder(), scriptPath, mask);
    }
}

// ---- the runner's import -----------------------------------------------------------------------------

TRepositoryResult ImportRepository(TRepositoryServices services, const std::string& url) {
    TRepositoryResult r;
    // Taken before services is moved into the repository, so the lambda can still log.
    TVantorLog* log = services.Categories.Log;
    auto logLine = [log](const std::string& message, const std::string& detail) {
        if (log) log->Log(message, 1, detail, lsDebug);
    };
    try {
        // The repository lives inside the try, so its destructor removes the download folder
        // before this function returns on any path.
        TRepository repository(std::move(services), url);
        logLine("Repository URL is", url);
        if (!repository.Read(r.message, r.errorID)) {
            logLine("Repository Read Failed ", "Error: " + r.message);
            return r;
        }
        logLine("Repository Read OK ", "");
        // Host-system mismatch not ignored, newer versions let through, missing categories
        // created.
        r.value = repository.ImportQueries(false, true, true, r.message, r.errorID);
        if (r.value) r.value = repository.ImportHelpItems(r.message, r.errorID);
        // Mostly no-ops by now: these do work only when no query reached its own copy step, for
        // example when the index holds no queries.
        repository.CopyVKXFiles();
        repository.CopyEQDFiles();
        logLine("Import Additional files", "");
    } catch (const std::exception& e) {
        // errorID keeps whatever was set before the raise; only value and message are replaced.
        r.value = false;
        r.message = e.what();
    }
    return r;
}

}  // namespace stratum
