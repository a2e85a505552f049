/*
 * Holds one query definition: its header attributes, parameters, statements, outputs and file
 * names, read and written as the Query XML document. LoadDefinition, LoadDefinitionFromFile and
 * ReadXml each reset the query, keeping its identity and stored flag. ReadText then parses the
 * text and chooses a header-only or a full read, while a TLoadingScope holds back change notices.
 * One attribute table drives both reads and the writer. Saving stamps the edit date, may assign a
 * GUID and write the store row, then hands the document to the file store the environment picks.
 * Failures go to Report, which keeps lastError_ and calls the environment's error callback.
 */
#include "query/PremQuery.h"

#include <unistd.h>

#include <array>

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryXml.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryStore.h"
#include "query/SQLLock.h"

namespace stratum {

namespace {

// The value a document gives when it leaves these empty.
constexpr const char* kEmptyApplicationVersion = "1.2.1.0";
constexpr const char* kDefaultLicensedBy = "Vantor Zuderid";

// Message numbers of the reading and saving failures.
constexpr int kMsgQueryXml = 66;
constexpr int kMsgGeneral = 9;
constexpr int kMsgStoreText = 47;

// The first three dot-separated numbers of a version text; a missing or
// unreadable part counts as 0.
std::array<int, 3> VersionNumbers(std::string_view v) {
    std::array<int, 3> n{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        size_t dot = v.find('.');
        n[static_cast<size_t>(i)] = XmlInt(v.substr(0, dot));
        // With no further dot, the remaining parts stay 0.
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return n;
}

pugi::xml_node FindQueryElement(const pugi::xml_document& doc) {
    // The first Query element in document order, at any depth, not necessarily the root.
    return doc.find_node([](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == "Query";
    });
}

}  // namespace

// ---- loading scope ----------------------------------------------------------------

// Marks a read in progress for its whole length, whatever way it ends.
class TPremQuery::TLoadingScope {
public:
    // Saves the previous flag so nested scopes restore it correctly. The destructor restores it
    // even when a read throws.
    explicit TLoadingScope(TPremQuery& q) : q_(q), was_(q.loading_) { q_.loading_ = true; }
    ~TLoadingScope() { q_.loading_ = was_; }
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

private:
    TPremQuery& q_;
    bool was_;
};

// ---- construction ------------------------------------------------------------------

TPremQuery::TPremQuery(TQueryEnvironment environment)
    : env_(std::move(environment)),
      statements_(this),
      outputs_(std::make_unique<TQueryOutputList>(*this)),
      lock_(std::make_unique<TSQLLock>(env_.Suite, env_.Clock)),
      storeRow_(std::make_unique<TQueryStoreRow>(*this)),
      outputFiles_(std::make_unique<TQueryOutputFiles>(*this)) {
    // A parameter's change is the query's; today's date for its periods is the query's clock.
    parameters_.SetOnChange([this] { Changed(); });
    if (env_.Clock) parameters_.SetClock(env_.Clock);
    // Reset(false) also clears identity, so a new query starts with ID 0, an empty name and the
    // environment's program and database versions.
    Reset(false);
}

TPremQuery::~TPremQuery() {
    // In store mode the workbook a run wrote goes into the suite database when
    // the query is done with, as the other output files do after each write.
    if (!workbookWritten_ || !env_.StoreFilesInDB || !env_.Suite || !outputs_ || !outputs_->HasSpreadsheetOutput()) return;
    try {
        // A false result and any exception are both reported rather than thrown, so the destructor
        // never throws.
        if (!env_.Suite->StoreOutputFile(WorkbookFileName(), WorkbookPath()))
            Report("Unable to store " + WorkbookFileName(), kMsgGeneral);
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
    }
}

void TPremQuery::Reset(bool keepIdentity) {
    // Loads pass true so that sqlID_, sqlName_ and categoryID_ survive. The name must survive
    // because it gives the definition file name the load reads.
    if (!keepIdentity) {
        sqlID_ = 0;
        sqlName_.clear();
        categoryID_ = 0;
    }
    author_.clear();
    description_.clear();
    descriptionCData_ = false;
    // A reset query takes the current clock time as its edit date.
    editDate_ = Clock();
    // Outputs first: their objects point at statements.
    outputs_->Clear();
    parameters_.Clear();
    statements_.Clear();
    currentStatement_ = 0;
    activeOutput_ = -1;
    stored_ = false;
    version_ = 1.0;
    applicationVersion_ = env_.ProgramVersion;
    queryPublished_ = false;
    createExportFile_ = false;
    headerLoaded_ = false;
    definitionLoaded_ = false;
    dbType_ = env_.MainDatabaseName;
    dbVersion_ = env_.MainDatabaseVersion;
    printHeader_.clear();
    certString_.clear();
    extractName_.clear();
    extractGUID_.clear();
    importTemplates_.clear();
}

TDateTime TPremQuery::Clock() const { return env_.Clock ? env_.Clock() : Now(); }

void TPremQuery::Changed() {
    // While loading_ is set, reads and the resets inside them raise no OnChange.
    if (!loading_ && OnChange) OnChange(*this);
}

void TPremQuery::Report(const std::string& message, int number) {
    // Kept even when no ShowError callback is set, so callers can still read the message.
    lastError_ = message;
    if (env_.ShowError) env_.ShowError(message, number);
}

// ---- setters ------------------------------------------------------------------------

void TPremQuery::SetSQLName(const std::string& name) {
    // An equal name causes neither a notice nor a rename.
    if (name == sqlName_) return;
    const std::string old = sqlName_;
    sqlName_ = name;
    // Renames only on a real edit: not while loading or importing, not when a name is first given,
    // and not when only the case differs.
    if (!loading_ && !importing_ && !old.empty() && !SameText(old, name)) RenameWorkbook(old, name);
    Changed();
}

void TPremQuery::RenameWorkbook(const std::string& oldName, const std::string& newName) {
    // Without an output folder there is no workbook of this query to move;
    // names that are no single file name must not steer a rename.
    if (env_.OutputFolder.empty() || !FileNameProblem(oldName).empty() || !FileNameProblem(newName).empty())
        return;
    const std::string from = JoinPath(env_.OutputFolder, oldName + kWorkbookExtension);
    const std::string to = JoinPath(env_.OutputFolder, newName + kWorkbookExtension);
    // If no workbook exists under the old name, there is nothing to move.
    if (::access(from.c_str(), F_OK) != 0) return;
    std::string error;
    // A failed rename is reported, but the name change itself stands.
    if (!RenameNoReplace(from, to, error)) Report("Workbook not renamed\r\n" + error, kMsgGeneral);
}

void TPremQuery::SetGUID(std::string_view text) {
    // The text is checked before anything changes. It is stored in upper case, so a GUID that
    // differs only in case causes no change.
    CheckGUIDText(text);
    const std::string guid = AnsiUpperCase(text);
    if (guid == guid_) return;
    guid_ = guid;
    Changed();
}

void TPremQuery::SetAuthor(const std::string& author) {
    if (author == author_) return;
    author_ = author;
    Changed();
}

void TPremQuery::SetVersion(double version) {
    // Exact comparison; any different value, however small the difference, notifies.
    if (version == version_) return;
    version_ = version;
    Changed();
}

void TPremQuery::SetQueryPublished(bool v) {
    // This setter and several below notify even when the value is unchanged.
    queryPublished_ = v;
    Changed();
}

void TPremQuery::SetDescription(std::vector<std::string> lines) {
    description_ = std::move(lines);
    Changed();
}

void TPremQuery::SetPrintHeader(const std::string& text) {
    printHeader_ = text;
    Changed();
}

void TPremQuery::SetPrintFooter(const std::string& text) {
    printFooter_ = text;
    Changed();
}

void TPremQuery::SetCreateExportFile(bool v) {
    createExportFile_ = v;
    Changed();
}

void TPremQuery::SetIsTemplate(bool v) {
    isTemplate_ = v;
    Changed();
}

void TPremQuery::SetEmailBlocked(bool v) {
    if (v == emailBlocked_) return;
    emailBlocked_ = v;
    Changed();
}

void TPremQuery::SetClearWorksheets(bool v) {
    clearWorksheets_ = v;
    Changed();
}

void TPremQuery::SetExtract(const std::string& name, const std::string& guid) {
    extractName_ = name;
    // Sets the extract without calling Changed, so no change notice is sent.
    extractGUID_ = guid;
}

void TPremQuery::SetCurrentStatement(int index) {
    currentStatement_ = index;
    // Notifies on every call, even for the same index, unlike SetActiveOutput.
    if (OnStatementChange) OnStatementChange(*this);
}

void TPremQuery::SetActiveOutput(int index) {
    if (index == activeOutput_) return;
    // After Reset, -1 means no active output.
    activeOutput_ = index;
    if (OnActiveOutputChange) OnActiveOutputChange(*this);
}

// ---- unbuilt parts --------------------------------------------------------------------

std::vector<TUnbuiltPart> TPremQuery::UnbuiltParts() const {
    std::vector<TUnbuiltPart> parts;
    // A parameter whose type the file does not name (or names with an
    // unknown text) has no rendering: the run refuses it by name.
    for (int i = 0; i < parameters_.Count(); ++i) {
        const TQueryParameter& p = parameters_.Items(static_cast<size_t>(i));
        // A parameter type of None marks an unbuilt part.
        if (p.ParamType() == TQueryParamType::None)
            parts.push_back({"parameter type", "", p.ParamName(),
                             "parameter type (none) (" + p.ParamName() + ") is not available yet"});
    }
    return parts;
}

void TPremQuery::RequireBuiltParts() const {
    const std::vector<TUnbuiltPart> parts = UnbuiltParts();
    if (parts.empty()) return;
    std::string message = "The query \"" + sqlName_ + "\" cannot run: ";
    // For example: The query "Sales" cannot run: parameter type (none) (P1) is not available yet;
    // a second part would follow after "; ".
    for (size_t i = 0; i < parts.size(); ++i) message += (i > 0 ? "; " : "") + parts[i].Text;
    throw EStratumError(message);
}

// ---- file names ------------------------------------------------------------------------

std::string TPremQuery::WorkbookFileName() const {
    // Throws for a query name that cannot serve as a file name component; the definition and zip
    // names use the same check.
    CheckFileNameComponent(sqlName_, "Query name");
    return sqlName_ + kWorkbookExtension;
}

std::string TPremQuery::WorkbookPath() const { return JoinPath(env_.OutputFolder, WorkbookFileName()); }

std::string TPremQuery::DefinitionFileName() const {
    CheckFileNameComponent(sqlName_, "Query name");
    return sqlName_ + ".aql";
}

std::string TPremQuery::DefinitionPath() const { return JoinPath(env_.QueryFolder, DefinitionFileName()); }

std::string TPremQuery::ZipFileName() const {
    CheckFileNameComponent(sqlName_, "Query name");
    return sqlName_ + "_q.zip";
}

// Named from guid_, not from the query name, so renaming the query leaves the data set file's name
// unchanged.
std::string TPremQuery::DataSetFileName() const { return guid_ + ".aqd"; }

std::string TPremQuery::DataSetPath() const { return JoinPath(env_.OutputFolder, DataSetFileName()); }

// ---- reading ------------------------------------------------------------------------------

IQueryFileStore* TPremQuery::Store(std::unique_ptr<IQueryFileStore>& folderStore) const {
    // The store is chosen from the environment on each call; callers declare folderStore in the
    // same block that uses the returned pointer.
    return &ChooseFileStore(env_.StoreFilesInDB, env_.DatabaseStore, env_.QueryFolder, env_.GroupRead, folderStore);
}

bool TPremQuery::LoadDefinition(bool full) {
    // The scope comes first, so the Reset below raises no change notice.
    TLoadingScope loading(*this);
    lastError_.clear();
    // stored_ is saved around Reset(true), which clears it, so the stored flag survives a reload.
    const bool stored = stored_;
    Reset(true);
    stored_ = stored;
    std::string text;
    bool present = false;
    try {
        std::unique_ptr<IQueryFileStore> folder;
        IQueryFileStore* store = Store(folder);
        present = store->Read(DefinitionFileName(), text);
        // A database row with no content holds no document.
        if (env_.StoreFilesInDB && text.empty()) present = false;
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
    if (!present) {
        // A missing definition is reported with the query name after the prefix.
        Report("Query XML error\r\nReport definition missing for \r\n" + sqlName_, kMsgQueryXml);
        return false;
    }
    return ReadText(text, full, "Query XML error\r\n", kMsgQueryXml);
}

bool TPremQuery::LoadDefinitionFromFile(const std::string& path, bool full) {
    TLoadingScope loading(*this);
    lastError_.clear();
    const bool stored = stored_;
    Reset(true);
    stored_ = stored;
    std::string text;
    try {
        // An unreadable file returns false without a report.
        if (!ReadWholeFile(path, text)) return false;
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
    // The empty prefix reports parser errors from a plain file as the parser gives them.
    return ReadText(text, full, "", kMsgGeneral);
}

bool TPremQuery::ReadXml(std::string_view text, bool full) {
    TLoadingScope loading(*this);
    lastError_.clear();
    const bool stored = stored_;
    Reset(true);
    stored_ = stored;
    return ReadText(text, full, "Query XML error\r\n", kMsgQueryXml);
}

bool TPremQuery::ReadText(std::string_view text, bool full, const std::string& parserPrefix, int parserNumber) {
    // Cleared on each parse, so the problems always belong to the last read.
    readProblems_.clear();
    pugi::xml_document doc;
    std::string error;
    if (!ParseStoredXml(text, doc, error)) {
        Report(parserPrefix + error, parserNumber);
        return false;
    }
    try {
        const pugi::xml_node query = FindQueryElement(doc);
        if (!query) throw EStratumError("Unable to find query node");
        if (!full) {
            // A header-only read succeeds even when attributes are missing; only a full read
            // records problems.
            ReadHeader(query);
            return true;
        }
        return ReadFull(query);
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
}

// The attributes of the Query element, in the order they are written: how each
// is read from its text and written from the query. A header read takes only
// those the document has; a full read takes every one it reads (an absent one
// reads as empty text) and names a required one that is missing.
struct TPremQuery::THeaderAttribute {
    const char* name;
    bool inHeaderRead;  // read by a header-only read too
    bool inFullRead;
    bool required;      // a full read reports it missing
    void (*read)(TPremQuery& q, const std::string& text);
    std::string (*write)(const TPremQuery& q);  // nullptr: never written
};

// The row order is the order WriteHeaderXml writes the attributes in.
const std::vector<TPremQuery::THeaderAttribute>& TPremQuery::HeaderAttributes() {
    using Q = TPremQuery;
    // Built once, on first use. Most readers set fields directly, but SQLName goes through
    // SetSQLName, which renames nothing while loading_ is set. An empty ApplicationVersion or
    // LicensedBy reads as a fixed default.
    static const std::vector<THeaderAttribute> table = {
        {"SQLName", true, true, false, [](Q& q, const std::string& v) { q.SetSQLName(v); },
         [](const Q& q) -> std::string { return q.sqlName_; }},
        {"GUID", true, true, false,
         // An unreadable GUID never fails the read; the query keeps its own.
         [](Q& q, const std::string& v) {
             if (IsGUIDText(v)) q.guid_ = AnsiUpperCase(v);
         },
         [](const Q& q) -> std::string { return q.guid_; }},
        {"Author", true, true, false, [](Q& q, const std::string& v) { q.author_ = v; },
         [](const Q& q) -> std::string { return q.author_; }},
        {"Version", true, true, false, [](Q& q, const std::string& v) { q.version_ = XmlFloat(v); },
         [](const Q& q) -> std::string { return FormatTwoDecimals(q.version_); }},
        {"EditDate", true, true, true, [](Q& q, const std::string& v) { q.editDate_ = XmlDateTime(v); },
         [](const Q& q) -> std::string { return XmlDateTimeText(q.editDate_); }},
        // Read as the document names them; written as the suite's main host database.
        {"DBType", true, true, false, [](Q& q, const std::string& v) { q.dbType_ = v; },
         [](const Q& q) -> std::string { return q.env_.MainDatabaseName; }},
        {"DBVersion", true, true, false, [](Q& q, const std::string& v) { q.dbVersion_ = v; },
         [](const Q& q) -> std::string { return q.env_.MainDatabaseVersion; }},
        {"ApplicationVersion", true, true, false,
         [](Q& q, const std::string& v) { q.applicationVersion_ = v.empty() ? kEmptyApplicationVersion : v; },
         [](const Q& q) -> std::string { return q.WrittenApplicationVersion(); }},
        {"QueryPublished", true, true, false, [](Q& q, const std::string& v) { q.queryPublished_ = YesBool(v); },
         [](const Q& q) -> std::string { return YesNoText(q.queryPublished_); }},
        {"LicensedBy", false, true, false,
         [](Q& q, const std::string& v) { q.licensedBy_ = v.empty() ? kDefaultLicensedBy : v; },
         [](const Q& q) -> std::string { return q.licensedBy_; }},
        {"CertString", true, true, false, [](Q& q, const std::string& v) { q.certString_ = v; },
         [](const Q& q) -> std::string { return q.certString_; }},
        {"PrintHeader", false, true, false, [](Q& q, const std::string& v) { q.printHeader_ = v; },
         [](const Q& q) -> std::string { return q.printHeader_; }},
        {"PrintFooter", false, true, false, [](Q& q, const std::string& v) { q.printFooter_ = v; },
         [](const Q& q) -> std::string { return q.printFooter_; }},
        {"RunPeriod", true, true, true, [](Q& q, const std::string& v) { q.runPeriod_ = XmlDateTime(v); },
         [](const Q& q) -> std::string { return XmlDateTimeText(q.runPeriod_); }},
        {"CreateExportFile", false, true, false, [](Q& q, const std::string& v) { q.createExportFile_ = TrueBool(v); },
         [](const Q& q) -> std::string { return TrueFalseText(q.createExportFile_); }},
        {"Password", false, true, false, [](Q& q, const std::string& v) { q.password_ = v; },
         [](const Q& q) -> std::string { return q.password_; }},
        {"IsTemplate", true, true, false, [](Q& q, const std::string& v) { q.isTemplate_ = TrueBool(v); },
         [](const Q& q) -> std::string { return TrueFalseText(q.isTemplate_); }},
        {"EmailBlocked", true, true, false, [](Q& q, const std::string& v) { q.emailBlocked_ = TrueBool(v); },
         [](const Q& q) -> std::string { return TrueFalseText(q.emailBlocked_); }},
        {"ClearWorksheets", true, true, false, [](Q& q, const std::string& v) { q.clearWorksheets_ = TrueBool(v); },
         [](const Q& q) -> std::string { return TrueFalseText(q.clearWorksheets_); }},
        // The category name a header may carry; the store row keeps the category.
        {"Category", true, false, false, [](Q& q, const std::string& v) { q.category_ = v; }, nullptr},
    };
    return table;
}

void TPremQuery::ReadHeader(const pugi::xml_node& query) {
    // Only attributes the document has are taken; the rest keep their reset values.
    std::string v;
    for (const THeaderAttribute& a : HeaderAttributes())
        if (a.inHeaderRead && AttrText(query, a.name, v)) a.read(*this, v);
    if (const pugi::xml_node d = query.child("Description")) {
        // The description is replaced only when the element is present.
        description_ = TextToLines(NodeTextPieces(d));
        descriptionCData_ = TextIsCData(d);
    }
    // pugixml's child() returns an empty node from an empty node, so this chain is safe when
    // ImportTemplates is missing.
    if (const pugi::xml_node x = query.child("ImportTemplates").child("ExtractDef")) {
        if (AttrText(x, "ExtractName", v)) extractName_ = v;
        if (AttrText(x, "ExtractGUID", v)) extractGUID_ = v;
    }
    headerLoaded_ = true;
}

bool TPremQuery::ReadFull(const pugi::xml_node& query) {
    auto problem = [this](std::string what) { readProblems_.push_back(std::move(what)); };
    std::string v;

    for (const THeaderAttribute& a : HeaderAttributes()) {
        if (!a.inFullRead) continue;
        const bool present = AttrText(query, a.name, v);
        if (a.required && !present) problem(std::string(a.name) + " missing");
        // Read even when absent, so an attribute the document lacks resets to what empty text
        // gives.
        a.read(*this, v);
    }
    if (const pugi::xml_node d = query.child("Description")) {
        description_ = TextToLines(NodeTextPieces(d));
        descriptionCData_ = TextIsCData(d);
    }
    headerLoaded_ = true;

    if (const pugi::xml_node t = query.child("ImportTemplates")) {
        if (const pugi::xml_node x = t.child("ExtractDef")) {
            // Here an absent attribute sets the value to empty text, unlike the header read, which
            // keeps the old value.
            extractName_ = AttrText(x, "ExtractName");
            extractGUID_ = AttrText(x, "ExtractGUID");
        }
        // A missing Count is recorded as a problem, but reading goes on with the number read from
        // empty text.
        if (!t.attribute("Count")) problem("ImportTemplates Count missing");
        const int count = XmlInt(AttrText(t, "Count"));
        for (const TSequencedChild& c : ChildrenInSequence(t, "Template", count)) {
            const pugi::xml_node& e = c.node;
            // Each stub gets a fresh GUID, which a readable GUID in the document then replaces.
            TImportTemplate stub{AttrText(e, "SQLName"), CreateGUIDText()};
            v = AttrText(e, "GUID");
            if (IsGUIDText(v)) stub.GUID = AnsiUpperCase(v);
            importTemplates_.push_back(std::move(stub));
        }
    }

    // Each list is read by Sequence 1 to Count: a number that is missing is
    // skipped, elements beyond Count are ignored. Only the elements present are
    // visited, so a Count the file overstates costs nothing.
    auto listCount = [&](const pugi::xml_node& list, const char* name) {
        if (!list.attribute("Count")) problem(std::string(name) + " Count missing");
        return XmlInt(AttrText(list, "Count"));
    };

    const pugi::xml_node params = query.child("Parameters");
    const int paramCount = listCount(params, "Parameters");
    for (const auto& [n, e] : ChildrenInSequence(params, "Parameter", paramCount)) {
        // The parameter is added before it is read, so one missing its name still stays in the
        // list.
        TQueryParameter& p = parameters_.Add(std::make_unique<TQueryParameter>());
        if (!p.ReadXml(e)) problem("Parameter " + std::to_string(n) + " ParamName missing");
    }

    const pugi::xml_node stmts = query.child("Statements");
    const int stmtCount = listCount(stmts, "Statements");
    // Cleared only when the document lists statements; otherwise the statements Reset left stay.
    if (stmtCount > 0) statements_.Clear();
    for (const auto& [n, e] : ChildrenInSequence(stmts, "Statement", stmtCount)) {
        TStatement& s = statements_.AddNew();
        if (AttrText(e, "StatementName", v)) s.SetStatementName(v);
        else problem("Statement " + std::to_string(n) + " StatementName missing");
        if (AttrText(e, "GUID", v)) s.SetGUID(v);  // an unreadable or zero GUID becomes a fresh one
        s.SetDescription(AttrText(e, "Description"));
        s.SetTemplateGUID(AttrText(e, "TemplateGUID"));
        if (AttrText(e, "DBType", v) && !v.empty()) s.SetHostDatabaseByName(v);
        // An absent FormatInEditor defaults to true.
        s.SetFormatInEditor(AttrText(e, "FormatInEditor", v) ? YesBool(v) : true);
        s.SetSQL(NodeText(e));
        s.SetSQLInCData(TextIsCData(e));
    }

    // The outputs add their own problems to readProblems_.
    outputs_->ReadXml(query.child("Outputs"), env_.SupportsHitLists, readProblems_);

    definitionLoaded_ = true;
    // Returns true only when no problems were recorded, but the definition counts as loaded either
    // way.
    return readProblems_.empty();
}

// ---- writing --------------------------------------------------------------------------------

std::string TPremQuery::WrittenApplicationVersion() const {
    return VersionNumbers(applicationVersion_) > VersionNumbers(env_.ProgramVersion) ? applicationVersion_
                                                                                    : env_.ProgramVersion;
}

pugi::xml_node TPremQuery::WriteHeaderXml(pugi::xml_node parent, bool withRunDate) const {
    pugi::xml_node q = parent.append_child("Query");
    for (const THeaderAttribute& a : HeaderAttributes())
        if (a.write) SetAttr(q, a.name, a.write(*this));
    // RunDate is not in the table; it is written only when the caller asks for it.
    if (withRunDate) SetAttr(q, "RunDate", XmlDateTimeText(runDate_));

    SetNodeText(q.append_child("Description"), LinesToText(description_), descriptionCData_);

    // Written with templates, and also with an extract definition alone, so
    // that saving never drops the extract.
    if (!importTemplates_.empty() || !extractName_.empty()) {
        pugi::xml_node t = q.append_child("ImportTemplates");
        // Count is the number of templates, which may be 0 when only an extract definition is
        // present.
        SetAttr(t, "Count", std::to_string(importTemplates_.size()));
        if (!extractName_.empty()) {
            pugi::xml_node x = t.append_child("ExtractDef");
            SetAttr(x, "ExtractName", extractName_);
            SetAttr(x, "ExtractGUID", extractGUID_);
        }
        int n = 0;
        for (const TImportTemplate& tt : importTemplates_) {
            pugi::xml_node e = t.append_child("Template");
            SetAttr(e, "Sequence", std::to_string(++n));
            SetAttr(e, "SQLName", tt.SQLName);
            SetAttr(e, "GUID", tt.GUID);
        }
    }

    pugi::xml_node params = q.append_child("Parameters");
    SetAttr(params, "Count", std::to_string(parameters_.Count()));
    // Parameters are written with Sequence numbers from 1, which a full read follows.
    for (int i = 0; i < parameters_.Count(); ++i) parameters_.Items(static_cast<size_t>(i)).WriteXml(params, i + 1);
    return q;
}

bool TPremQuery::WriteXml(pugi::xml_document& doc) const {
    // Reset first, so the document holds only this query.
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    SetAttr(decl, "version", "1.0");
    pugi::xml_node q = WriteHeaderXml(doc, false);
    // The namespace attributes come after the table attributes on the Query element.
    SetAttr(q, "xmlns", QueryNamespaceURI);
    SetAttr(q, "xmlns:xsi", XmlSchemaInstanceURI);
    SetAttr(q, "xsi:schemaLocation", std::string(QueryNamespaceURI) + " VkQuery2_3.xsd");

    pugi::xml_node stmts = q.append_child("Statements");
    SetAttr(stmts, "Count", std::to_string(statements_.Count()));
    int n = 0;
    for (const auto& s : statements_) {
        pugi::xml_node e = stmts.append_child("Statement");
        SetAttr(e, "Sequence", std::to_string(++n));
        SetAttr(e, "StatementName", s->StatementName());
        SetAttr(e, "Description", s->Description());
        SetAttr(e, "StatementType", StatementTypeText(s->Kind()));
        SetAttr(e, "DBType", s->HostDatabaseName());
        SetAttr(e, "GUID", s->GUID());
        if (!s->TemplateGUID().empty()) SetAttr(e, "TemplateGUID", s->TemplateGUID());
        SetAttr(e, "FormatInEditor", YesNoText(s->FormatInEditor()));
        SetNodeText(e, s->SQLText(), s->SQLInCData());
    }

    // An output whose definition is incomplete has reported it: the document is not written.
    return outputs_->WriteXml(q);
}

bool TPremQuery::DefinitionText(std::string& text) const {
    pugi::xml_document doc;
    // text is left untouched when building fails.
    if (!WriteXml(doc)) return false;
    text = SerializeXml(doc);
    return true;
}

bool TPremQuery::SaveDefinition() {
    lastError_.clear();
    std::string fileName;
    try {
        // Refused before anything changes or is written.
        fileName = DefinitionFileName();
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
    // The edit date and GUID are set before the store row and the document, so both carry the same
    // values.
    editDate_ = Clock();
    // A new query (ID 0) without a GUID gets one here.
    if (sqlID_ == 0 && !HasGUID()) guid_ = CreateGUIDText();
    // If the environment's row writer refuses, nothing is written and nothing more is reported
    // here.
    if (env_.WriteStoreRow && !env_.WriteStoreRow(*this)) return false;
    std::string text;
    if (!DefinitionText(text)) {
        Report("Unable to build the query document of " + sqlName_, kMsgGeneral);
        return false;
    }
    try {
        std::unique_ptr<IQueryFileStore> folder;
        IQueryFileStore* store = Store(folder);
        std::string error;
        if (!store->Store(fileName, text, error)) {
            // A store that gives no text has reported the failure itself.
            if (error.empty()) lastError_ = "The query document " + fileName + " was not stored";
            else Report(error, env_.StoreFilesInDB ? kMsgStoreText : kMsgGeneral);
            return false;
        }
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
    return true;
}

// ---- the store ---------------------------------------------------------------------------

IQuerySuite& TPremQuery::Suite() const {
    // Throws instead of returning a null reference when no suite is available.
    if (!env_.Suite) throw EStratumError("The suite database is not available");
    return *env_.Suite;
}

bool TPremQuery::StoreDefinitionAndClearOutputs() {
    // SaveDefinition writes the row itself when the environment asks it to;
    // otherwise it is written here first, with the GUID a new query gets.
    if (!env_.WriteStoreRow) {
        // The same GUID rule as SaveDefinition, applied before the row is written so the row and
        // the document agree.
        if (sqlID_ == 0 && !HasGUID()) guid_ = CreateGUIDText();
        StoreRow().Write();
    }
    const bool saved = SaveDefinition();
    // Output files are deleted even when the save failed.
    OutputFiles().DeleteOutputFiles();
    return saved;
}

}  // namespace stratum
