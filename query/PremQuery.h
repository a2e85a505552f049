// TPremQuery: one stored query -- header data, statements, parameters and
// outputs -- and its query file, the XML document "<SQLName>.aql" kept in the
// query folder or in VKINPUTFILES.
//
// Parameters are TQueryParameter objects, read from and written to their
// Parameter elements; outputs are the TQueryOutputList (query/QueryOutput.h).
// What this build cannot run (a parameter without a type) is named by
// UnbuiltParts, and a run asks RequireBuiltParts first so that it
// fails with that name before anything has run, instead of skipping the part.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/Statement.h"
#include "functions/DateTime.h"
#include "query/QueryFileStore.h"
#include "query/QueryOutput.h"
#include "query/QueryOutputFiles.h"
#include "query/QueryParameter.h"
#include "query/QueryStoreRow.h"

namespace stratum {

class TPremQuery;
class IQuerySuite;
class TSQLLock;
class TDataSet;
class TSearchList;

// What a query needs from the session. The session fills this from the suite
// parameters and its main host database; tests fill it themselves.
struct TQueryEnvironment {
    // The program's own version: the default ApplicationVersion, and what a
    // saved query's ApplicationVersion is compared with.
    std::string ProgramVersion;
    // Storage name and version of the suite's main host database, written as
    // DBType and DBVersion.
    std::string MainDatabaseName;
    std::string MainDatabaseVersion;
    std::string QueryFolder;   // setting SQLScriptPath
    std::string OutputFolder;  // setting DefaultOutputPath
    // Files this query writes (its document, fetched output files) are new
    // with owner read and write only; true lets the owner's group read them
    // too (the runner's setting GroupRead of section Files).
    bool GroupRead = false;
    // Setting StoreFilesInDB: documents live in VKINPUTFILES, reached through
    // DatabaseStore (not owned). A store's Store error text is reported with
    // message number 47, so it should read "HostWriteTextBlob Error\r\n" + cause;
    // a store that reported the failure itself gives no text.
    bool StoreFilesInDB = false;
    IQueryFileStore* DatabaseStore = nullptr;
    // Whether the host system takes hit lists; hit list outputs of a host
    // without them are kept in the file but take no part in a run.
    bool SupportsHitLists = true;
    // The suite's searches, where hit list outputs find theirs (not owned;
    // without it a hit list output keeps the search name only).
    TSearchList* Searches = nullptr;
    // The session data module's ShowError (message, message number).
    std::function<void(const std::string& message, int number)> ShowError;
    // The clock for EditDate; Now() when empty.
    std::function<TDateTime()> Clock;
    // Writes the query's VKSQLFILES row on save; false stops the save (the
    // writer reports its own error). No row is written when empty.
    std::function<bool(TPremQuery&)> WriteStoreRow;
    // The suite tables (store row, lock, stored output files); not owned.
    // Without it the store operations report or raise that there is none.
    IQuerySuite* Suite = nullptr;
};

// A part of a query that this build cannot run yet.
struct TUnbuiltPart {
    std::string What;  // "parameter type"
    std::string Kind;  // the type or format text
    std::string Name;  // the parameter's or output's name
    std::string Text;  // what the run's refusal says of it
};

// A query named in the ImportTemplates of another: only its name and GUID.
struct TImportTemplate {
    std::string SQLName;
    std::string GUID;
};

// The query's workbook is an OOXML workbook, named for what it is: a
// spreadsheet application warns when a file's extension and format differ.
inline constexpr const char* kWorkbookExtension = ".xlsx";

class TPremQuery : public IStatementOwner {
public:
    using TEvent = std::function<void(TPremQuery&)>;

    explicit TPremQuery(TQueryEnvironment environment);
    ~TPremQuery() override;
    TPremQuery(const TPremQuery&) = delete;
    TPremQuery& operator=(const TPremQuery&) = delete;

    const TQueryEnvironment& Environment() const { return env_; }

    // ---- identity and header -------------------------------------------------
    int SQLID() const { return sqlID_; }
    void SetSQLID(int id) { sqlID_ = id; }
    const std::string& SQLName() const { return sqlName_; }
    // A new name (compared without regard to case) renames the workbook of the
    // old one in the output folder -- never over an existing file, and never
    // while a definition is being loaded or imported.
    void SetSQLName(const std::string& name);
    // Registry form, upper-case digits; the all-zero GUID while the query has none.
    const std::string& GUID() const { return guid_; }
    // Raises EStratumError "'<text>' is not a valid GUID value" for a text that is no GUID.
    void SetGUID(std::string_view text);
    bool HasGUID() const { return !SameGUID(guid_, kNullGUIDText); }
    const std::string& Author() const { return author_; }
    void SetAuthor(const std::string& author);
    double Version() const { return version_; }
    void SetVersion(double version);
    TDateTime EditDate() const { return editDate_; }
    void SetEditDate(TDateTime value) { editDate_ = value; }
    const std::string& ApplicationVersion() const { return applicationVersion_; }
    void SetApplicationVersion(const std::string& v) { applicationVersion_ = v; }
    bool QueryPublished() const { return queryPublished_; }
    void SetQueryPublished(bool v);
    int CategoryID() const { return categoryID_; }
    void SetCategoryID(int id) { categoryID_ = id; }
    // The category name as read from the document's header, when it had one.
    const std::string& Category() const { return category_; }
    void SetCategory(const std::string& name) { category_ = name; }
    const std::vector<std::string>& Description() const { return description_; }
    void SetDescription(std::vector<std::string> lines);
    const std::string& PrintHeader() const { return printHeader_; }
    void SetPrintHeader(const std::string& text);
    const std::string& PrintFooter() const { return printFooter_; }
    void SetPrintFooter(const std::string& text);
    TDateTime RunDate() const { return runDate_; }
    void SetRunDate(TDateTime value) { runDate_ = value; }
    TDateTime RunPeriod() const { return runPeriod_; }
    void SetRunPeriod(TDateTime value) { runPeriod_ = value; }
    bool CreateExportFile() const { return createExportFile_; }
    void SetCreateExportFile(bool v);
    bool IsTemplate() const { return isTemplate_; }
    void SetIsTemplate(bool v);
    bool EmailBlocked() const { return emailBlocked_; }
    void SetEmailBlocked(bool v);
    bool ClearWorksheets() const { return clearWorksheets_; }
    void SetClearWorksheets(bool v);
    // Kept and written back; the runner makes no use of it.
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& v) { password_ = v; }
    // The identifier key set's name. Held in the document as plain text.
    const std::string& LicensedBy() const { return licensedBy_; }
    void SetLicensedBy(const std::string& v) { licensedBy_ = v; }
    const std::string& CertString() const { return certString_; }
    void SetCertString(const std::string& v) { certString_ = v; }
    // The query's database description as the document names it (DBType and
    // DBVersion); reset to the suite's main host database.
    const std::string& DBType() const { return dbType_; }
    const std::string& DBVersion() const { return dbVersion_; }

    // ---- owned lists -------------------------------------------------------------
    TStatementList& Statements() { return statements_; }
    const TStatementList& Statements() const { return statements_; }
    TQueryParamList& Parameters() { return parameters_; }
    const TQueryParamList& Parameters() const { return parameters_; }
    // The outputs that take part in a run, in file order.
    TQueryOutputList& Outputs() { return *outputs_; }
    const TQueryOutputList& Outputs() const { return *outputs_; }
    const std::vector<TImportTemplate>& ImportTemplates() const { return importTemplates_; }
    void AddImportTemplate(TImportTemplate t) { importTemplates_.push_back(std::move(t)); }
    const std::string& ExtractName() const { return extractName_; }
    const std::string& ExtractGUID() const { return extractGUID_; }
    void SetExtract(const std::string& name, const std::string& guid);

    // ---- what this build cannot run ------------------------------------------------
    // Parameters without a type.
    std::vector<TUnbuiltPart> UnbuiltParts() const;
    // Raises EStratumError naming every unbuilt part, when there is one:
    // "The query \"<name>\" cannot run: <text>; <text> ..."
    void RequireBuiltParts() const;

    // ---- state ---------------------------------------------------------------------
    bool Stored() const { return stored_; }
    void SetStored(bool v) { stored_ = v; }
    bool HeaderLoaded() const { return headerLoaded_; }
    bool DefinitionLoaded() const { return definitionLoaded_; }
    bool Loading() const { return loading_; }
    // Set by repository import around its work: names set then rename no files.
    bool Importing() const { return importing_; }
    void SetImporting(bool v) { importing_ = v; }
    int CurrentStatement() const { return currentStatement_; }
    void SetCurrentStatement(int index);
    int ActiveOutput() const { return activeOutput_; }
    void SetActiveOutput(int index);
    bool WorkbookWritten() const { return workbookWritten_; }
    void SetWorkbookWritten(bool v) { workbookWritten_ = v; }

    // ---- the store row (VKSQLFILES) and the output files ----------------------------
    TQueryStoreRow& StoreRow() { return *storeRow_; }
    TQueryOutputFiles& OutputFiles() { return *outputFiles_; }
    const TQueryOutputFiles& OutputFiles() const { return *outputFiles_; }
    // The query's lock (VKSQLLOCKS).
    TSQLLock& SQLLock() { return *lock_; }

    // The store row, the definition, then the outputs of the last run
    // deleted (repository import). The result of SaveDefinition.
    bool StoreDefinitionAndClearOutputs();

    // Events; none is required. OnChange is not fired while Loading.
    TEvent OnChange, OnStatementChange, OnActiveOutputChange;

    // ---- file names ----------------------------------------------------------------
    // The names built from SQLName raise EStratumError when SQLName cannot be
    // used as a single path component.
    std::string WorkbookFileName() const;
    std::string WorkbookPath() const;
    std::string DefinitionFileName() const;
    std::string DefinitionPath() const;
    std::string ZipFileName() const;
    std::string DataSetFileName() const;
    std::string DataSetPath() const;

    // ---- reading and writing ----------------------------------------------------------
    // Without keepIdentity SQLID, SQLName and CategoryID are cleared too.
    void Reset(bool keepIdentity);
    // Reads the document from the store or the query folder; full false reads
    // the header only. Failures are reported through ShowError and give false.
    bool LoadDefinition(bool full);
    // The same from a named file; a missing file gives false without a report,
    // one that is not a regular file or cannot be read is reported.
    bool LoadDefinitionFromFile(const std::string& path, bool full);
    // The same from a document text already in hand, reported as LoadDefinition does.
    bool ReadXml(std::string_view text, bool full);
    // The Query element with the header attributes, Description,
    // ImportTemplates and Parameters, appended to parent.
    pugi::xml_node WriteHeaderXml(pugi::xml_node parent, bool withRunDate) const;
    // The whole document, replacing what doc held.
    bool WriteXml(pugi::xml_document& doc) const;
    // The document as the text that is stored.
    bool DefinitionText(std::string& text) const;
    // Sets EditDate to now, gives a query without a row and without a GUID a
    // fresh GUID, writes the store row and stores the document. A name that
    // cannot be a file name is refused before anything is written.
    bool SaveDefinition();
    // The message of the last failure reported by a load or save.
    const std::string& LastError() const { return lastError_; }
    // What made the last read report failure (missing EditDate, RunPeriod,
    // Count, StatementName, OutputName, ParamName).
    const std::vector<std::string>& ReadProblems() const { return readProblems_; }

    // IStatementOwner
    void StatementChanged() override { Changed(); }
    std::string MainHostDatabaseName() const override { return env_.MainDatabaseName; }

private:
    friend class TQueryStoreRow;
    class TLoadingScope;
    struct THeaderAttribute;
    // The Query element's attributes: one table for the header read, the full
    // read and the writer, so that the three never disagree.
    static const std::vector<THeaderAttribute>& HeaderAttributes();

    void Changed();
    void Report(const std::string& message, int number);
    TDateTime Clock() const;
    void RenameWorkbook(const std::string& oldName, const std::string& newName);
    IQueryFileStore* Store(std::unique_ptr<IQueryFileStore>& folderStore) const;
    bool ReadText(std::string_view text, bool full, const std::string& parserPrefix, int parserNumber);
    void ReadHeader(const pugi::xml_node& query);
    bool ReadFull(const pugi::xml_node& query);
    std::string WrittenApplicationVersion() const;
    IQuerySuite& Suite() const;

    TQueryEnvironment env_;

    int sqlID_ = 0;
    std::string sqlName_;
    std::string guid_ = kNullGUIDText;
    std::string author_;
    double version_ = 1.0;
    TDateTime editDate_ = 0;
    std::string applicationVersion_;
    bool queryPublished_ = false;
    int categoryID_ = 0;
    std::string category_;
    std::vector<std::string> description_;
    bool descriptionCData_ = false;
    std::string printHeader_, printFooter_;
    TDateTime runDate_ = 0;
    TDateTime runPeriod_ = 0;
    bool createExportFile_ = false;
    bool isTemplate_ = false;
    bool emailBlocked_ = false;
    bool clearWorksheets_ = false;
    std::string password_;
    std::string licensedBy_;
    std::string certString_;
    std::string dbType_, dbVersion_;

    TStatementList statements_;
    TQueryParamList parameters_;
    std::unique_ptr<TQueryOutputList> outputs_;
    std::vector<TImportTemplate> importTemplates_;
    std::string extractName_, extractGUID_;

    bool stored_ = false;
    bool headerLoaded_ = false;
    bool definitionLoaded_ = false;
    bool loading_ = false;
    bool importing_ = false;
    int currentStatement_ = 0;
    int activeOutput_ = -1;
    bool workbookWritten_ = false;

    std::string lastError_;
    std::vector<std::string> readProblems_;

    std::unique_ptr<TSQLLock> lock_;
    std::unique_ptr<TQueryStoreRow> storeRow_;
    std::unique_ptr<TQueryOutputFiles> outputFiles_;
};

// The query file's namespace.
inline constexpr std::string_view QueryNamespaceURI = "http://www.vantor.example/stratumquery";
inline constexpr std::string_view XmlSchemaInstanceURI = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace stratum
