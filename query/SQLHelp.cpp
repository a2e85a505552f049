/*
 * Holds one SQL help entry and the list of them. An entry's document (its name plus ".aqh") is
 * read from the folder or database store that ChooseFileStore picks. It is parsed into either a
 * Dynamic part (a select with its format) or a Fixed part (numbered items), and written back as
 * XML; its catalogue fields also live in a VKSQLHELP row of the suite database. SaveDefinition
 * keeps an order: it checks the file name, writes the row so a new entry gets its key, then stores
 * the document. Failures go through Report into lastError_ and the environment's ShowError, and
 * the list loads every row and compares entries by GUID and version.
 */
#include "query/SQLHelp.h"

#include <algorithm>
#include <map>

#include "dataaccess/DataSet.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/FileFuncs.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// Message numbers of the help entries' failures.
constexpr int kMsgGeneral = 9;
constexpr int kMsgLoadList = 15;
constexpr int kMsgWriteRow = 16;
constexpr int kMsgDocument = 17;
constexpr int kMsgStoreText = 47;

constexpr const char* kItemPrefix = "HelpItem";

// n when the element is called "HelpItem" + n (decimal, no sign), else 0.
long long ItemNumber(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const std::string_view prefix = kItemPrefix;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 10 || digits.front() == '0') return 0;
    long long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

TSQLHelpType SQLHelpTypeFromText(std::string_view text) {
    // Any text but "Dynamic", in any case, reads as Fixed; a missing attribute does too.
    return SameText(text, "Dynamic") ? TSQLHelpType::Dynamic : TSQLHelpType::Fixed;
}

const char* SQLHelpTypeText(TSQLHelpType type) { return type == TSQLHelpType::Dynamic ? "Dynamic" : "Fixed"; }

// ---- the entry ---------------------------------------------------------------------------

TSQLHelp::TSQLHelp(TQueryEnvironment environment, std::string helpFolder)
    : env_(std::move(environment)), helpFolder_(std::move(helpFolder)) {
    Reset();
}

void TSQLHelp::Reset() {
    helpName_.clear();
    sqlHelpID_ = 0;
    ResetContent();
}

// Everything but the name and the key: a read keeps what names the document
// and its row.
void TSQLHelp::ResetContent() {
    guid_.clear();
    author_.clear();
    editDate_ = 0;
    description_.clear();
    category_.clear();
    version_ = 1.0;
    applicationVersion_.clear();
    helpType_ = TSQLHelpType::Fixed;
    paramType_ = TQueryParamType::Text;
    dbType_.clear();
    dbVersion_.clear();
    // A Dynamic part whose DBType is empty or missing leaves this main database in place. Version
    // starts at 1.0 and SQLParameter at 1, so a document without them keeps these values.
    selectDatabase_ = env_.MainDatabaseName;
    formatString_.clear();
    sqlParameter_ = 1;
    selectString_.clear();
    selectAllString_.clear();
    items_.Clear();
}

// lastError_ is kept even when no ShowError callback is set, so a silent caller can still read the
// failure.
void TSQLHelp::Report(const std::string& message, int number) {
    lastError_ = message;
    if (env_.ShowError) env_.ShowError(message, number);
}

// CheckFileNameComponent runs on the name first. SaveDefinition calls this inside a try, so a
// refused name is reported before anything is written.
std::string TSQLHelp::DocumentFileName() const {
    CheckFileNameComponent(helpName_, "Help name");
    return helpName_ + ".aqh";
}

std::string TSQLHelp::DocumentPath() const { return JoinPath(helpFolder_, DocumentFileName()); }

// ---- reading -------------------------------------------------------------------------------

bool TSQLHelp::LoadDefinition() {
    lastError_.clear();
    loaded_ = false;
    std::string text;
    bool present = false;
    // Exceptions from the store become a report with kMsgDocument. folder keeps alive any folder
    // store that ChooseFileStore creates for this call.
    try {
        const std::string fileName = DocumentFileName();
        std::unique_ptr<IQueryFileStore> folder;
        // A database row with no content holds no document.
        present = ChooseFileStore(env_.StoreFilesInDB, env_.DatabaseStore, helpFolder_, env_.GroupRead, folder)
                      .Read(fileName, text) &&
                  !(env_.StoreFilesInDB && text.empty());
    } catch (const std::exception& e) {
        Report(e.what(), kMsgDocument);
        return false;
    }
    // Both a failed read and an empty database row end here, named by the entry's help name.
    if (!present) {
        Report("File missing for \r\n" + helpName_, kMsgDocument);
        return false;
    }
    return ReadText(text, kMsgDocument);
}

bool TSQLHelp::LoadDefinitionFromFile(const std::string& path) {
    lastError_.clear();
    loaded_ = false;
    std::string text;
    try {
        if (!ReadWholeFile(path, text)) {
            Report("File missing for \r\n" + path, kMsgDocument);
            return false;
        }
    } catch (const std::exception& e) {
        Report(e.what(), kMsgDocument);
        return false;
    }
    return ReadText(text, kMsgDocument);
}

bool TSQLHelp::ReadXml(std::string_view text) {
    lastError_.clear();
    loaded_ = false;
    return ReadText(text, kMsgDocument);
}

// The three loaders share this method. A parse failure leaves the entry's content as it was, but a
// missing SQLHelp element leaves it emptied after ResetContent. A missing HelpName, EditDate,
// FormatString, SQLParameter or Count, or an item that fails, only clears ok. Everything else is
// still read, and loaded_ tells the caller the document was incomplete.
bool TSQLHelp::ReadText(std::string_view text, int parseNumber) {
    pugi::xml_document doc;
    std::string error;
    if (!ParseStoredXml(text, doc, error)) {
        Report(error, parseNumber);
        return false;
    }
    ResetContent();
    bool ok = true;
    const pugi::xml_node h = doc.child("SQLHelp");
    if (!h) {
        Report("SQL help missing from File", parseNumber);
        return false;
    }
    std::string v;
    if (AttrText(h, "HelpName", v)) helpName_ = v;
    else ok = false;
    guid_ = AttrText(h, "GUID");
    author_ = AttrText(h, "Author");
    bool hasDate = false;
    editDate_ = AttrDateTime(h, "EditDate", &hasDate);
    if (!hasDate) ok = false;
    description_ = NodeText(h.child("Description"));
    dbVersion_ = AttrText(h, "DBVersion");
    dbType_ = AttrText(h, "DBType");
    if (AttrText(h, "Version", v)) version_ = XmlFloat(v);
    helpType_ = SQLHelpTypeFromText(AttrText(h, "SQLHelpType"));
    paramType_ = ParamTypeFromText(AttrText(h, "ParamType"));
    category_ = AttrText(h, "Category");

    if (helpType_ == TSQLHelpType::Dynamic) {
        const pugi::xml_node d = h.child("DynamicHelp");
        // A missing DynamicHelp, SQLSelectString, FixedHelp or HelpItems throws out of ReadText
        // and its loaders rather than giving false; VersionText catches these.
        if (!d) throw EStratumError("Dynamic help missing from File");
        if (AttrText(d, "DBType", v) && !v.empty()) selectDatabase_ = v;
        if (AttrText(d, "FormatString", v)) formatString_ = v;
        else ok = false;
        if (AttrText(d, "SQLParameter", v)) sqlParameter_ = XmlInt(v);
        else ok = false;
        const pugi::xml_node s = d.child("SQLSelectString");
        if (!s) throw EStratumError("SQL Select string missing from File");
        selectString_ = NodeText(s);
        if (const pugi::xml_node all = d.child("SQLSelectAllString")) selectAllString_ = NodeText(all);
    } else {
        const pugi::xml_node f = h.child("FixedHelp");
        if (!f) throw EStratumError("Fixed help missing from File");
        const pugi::xml_node list = f.child("HelpItems");
        if (!list) throw EStratumError("Help Items missing from File");
        // Take Count 3 with elements HelpItem2, HelpItem1, HelpItem7, HelpItem2: this gives two
        // items, read from HelpItem1 and then the first HelpItem2. The map orders by number, and
        // emplace keeps the first of each.
        long long count = 0;
        if (AttrText(list, "Count", v)) count = XmlInt(v);
        else ok = false;
        // The items present with a number from 1 to Count, the first of each
        // number, in number order: the work follows the elements there, not
        // the Count the file claims.
        std::map<long long, pugi::xml_node> present;
        for (const pugi::xml_node& e : list.children()) {
            const long long n = ItemNumber(e);
            if (n >= 1 && n <= count) present.emplace(n, e);
        }
        for (const auto& [n, e] : present) {
            TSQLHelpItem& item = items_.Add(std::make_unique<TSQLHelpItem>());
            if (!item.ReadXml(e)) ok = false;
        }
    }
    loaded_ = ok;
    return ok;
}

// Fills only the catalogue fields and leaves the dynamic or fixed content alone; a missing or
// empty ApplicationVersion takes a fixed text. When a list is given, CompareWithList also copies
// the matching entry's key into this one.
void TSQLHelp::LoadFromCatalogueNode(const pugi::xml_node& node, const TSQLHelpList* list) {
    helpName_ = AttrText(node, "HelpName");
    author_ = AttrText(node, "Author");
    editDate_ = XmlDateTime(AttrText(node, "EditDate"));
    guid_ = AttrText(node, "GUID");
    dbVersion_ = AttrText(node, "DBVersion");
    dbType_ = AttrText(node, "DBType");
    version_ = XmlFloat(AttrText(node, "Version"));
    applicationVersion_ = AttrText(node, "ApplicationVersion");
    if (applicationVersion_.empty()) applicationVersion_ = "1.2.1.0";
    category_ = AttrText(node, "Category");
    description_ = NodeText(node.child("Description"));
    compareResult_ = list ? list->CompareWithList(*this) : 0;
}

// ---- writing -------------------------------------------------------------------------------

std::string TSQLHelp::VersionText() {
    // versionAsked_ makes the lookup happen once per entry, so a document that also says 0 is not
    // read again on every save. The stored document is read into a separate entry with ShowError
    // removed, so its failures stay silent. A stored Version of 2.5 gives "2.50", and a stored 0
    // leaves "0.00".
    if (version_ == 0 && !helpName_.empty() && !versionAsked_) {
        // Asked once: an entry whose document also says 0 must not read it on
        // every save. The document is read by an entry of its own, so this
        // one's items stay as they are.
        versionAsked_ = true;
        TQueryEnvironment env = env_;
        env.ShowError = nullptr;
        TSQLHelp stored(std::move(env), helpFolder_);
        stored.SetHelpName(helpName_);
        try {
            stored.LoadDefinition();
            if (stored.Version() != 0) version_ = stored.Version();
        } catch (const std::exception&) {
            // A document without its dynamic or fixed part gives no version.
        }
    }
    return FormatTwoDecimals(version_);
}

// Builds the whole document from the fields: the declaration, the doctype and the SQLHelp root
// with its namespace and schema attributes. Then comes the dynamic or the fixed part, as helpType_
// says, and in the dynamic part both select strings are written even when empty.
std::string TSQLHelp::DocumentText() {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    SetAttr(decl, "version", "1.0");
    doc.append_child(pugi::node_doctype).set_value("xmlvantorsqlhelp");
    pugi::xml_node h = doc.append_child("SQLHelp");
    SetAttr(h, "xmlns", SQLHelpNamespaceURI);
    SetAttr(h, "xmlns:xsi", XmlSchemaInstanceURI);
    SetAttr(h, "xsi:schemaLocation", std::string(SQLHelpNamespaceURI) + " " + std::string(SQLHelpSchemaURL));
    SetAttr(h, "HelpName", helpName_);
    SetAttr(h, "Author", author_);
    SetAttr(h, "GUID", guid_);
    // When the version is 0, this may load the stored document once, through VersionText.
    SetAttr(h, "Version", VersionText());
    SetAttr(h, "EditDate", XmlDateTimeText(editDate_));
    SetAttr(h, "DBType", dbType_);
    SetAttr(h, "DBVersion", dbVersion_);
    SetAttr(h, "SQLHelpType", SQLHelpTypeText(helpType_));
    // The running program's version is written here, not the applicationVersion_ read from a
    // catalogue.
    SetAttr(h, "ApplicationVersion", env_.ProgramVersion);
    SetAttr(h, "ParamType", ParamTypeText(paramType_));
    SetAttr(h, "Category", category_);
    SetNodeText(h.append_child("Description"), description_, false);
    if (helpType_ == TSQLHelpType::Dynamic) {
        pugi::xml_node d = h.append_child("DynamicHelp");
        SetAttr(d, "DBType", selectDatabase_);
        SetAttr(d, "FormatString", formatString_);
        SetAttr(d, "SQLParameter", std::to_string(sqlParameter_));
        SetNodeText(d.append_child("SQLSelectString"), selectString_, false);
        SetNodeText(d.append_child("SQLSelectAllString"), selectAllString_, false);
    } else {
        pugi::xml_node list = h.append_child("FixedHelp").append_child("HelpItems");
        SetAttr(list, "Count", std::to_string(items_.Count()));
        // Items are renumbered HelpItem1 to HelpItemN in list order, whatever numbers they were
        // read with, and Count is the list's size. A read followed by a write therefore closes
        // gaps in the numbering.
        for (int i = 0; i < items_.Count(); ++i)
            items_.Items(static_cast<size_t>(i)).WriteXml(list, (kItemPrefix + std::to_string(i + 1)).c_str());
    }
    return SerializeXml(doc);
}

// A key of 0 means the entry has no row yet, so one is inserted; any other key updates that row.
// Text values go in through StoreTextLiteral and the date through the database's date format.
// Table and column names are quoted or not as QuotedSuite decides.
bool TSQLHelp::WriteStoreRow() {
    std::unique_ptr<TVkQuery> q;
    try {
        if (!env_.Suite) throw EStratumError("There is no suite database for the help entries");
        THostDataBase& db = env_.Suite->Database();
        const bool quoted = QuotedSuite(db);
        auto C = [quoted](const char* name) { return SuiteColumn(quoted, name); };
        const std::string table = SuiteTable(quoted, "VKSQLHELP");
        const std::string name = StoreTextLiteral(helpName_);
        // HELPVERSION is a text column: the version goes in as its text, so
        // it reads back as "1.00" on every engine.
        const std::string version = StoreTextLiteral(VersionText());
        const std::string editDate = DateLiteral(db.DateFormat(), editDate_);
        const std::string type = StoreTextLiteral(ParamTypeText(paramType_));
        std::vector<std::string> lines;
        if (sqlHelpID_ != 0) {
            lines = {"Update " + table + " set",
                     C("HELPNAME") + " = " + name + ",",
                     C("DESCRIPTION") + " = " + StoreTextLiteral(description_) + ",",
                     C("GUID") + " = " + StoreTextLiteral(guid_) + ",",
                     C("CATEGORY") + " = " + StoreTextLiteral(category_) + ",",
                     C("PARAMTYPE") + " = " + type + ",",
                     C("HELPVERSION") + " = " + version + ",",
                     C("EDITDATE") + " = " + editDate,
                     "where " + C("SQLHELPID") + " = " + std::to_string(sqlHelpID_)};
        } else {
            lines = {"Insert Into " + table + " (" + C("HELPNAME") + ", " + C("GUID") + ", " + C("DESCRIPTION") +
                         ", " + C("PARAMTYPE") + ", " + C("CATEGORY") + ", " + C("HELPVERSION") + ", " +
                         C("EDITDATE") + ") values (",
                     name + ",", StoreTextLiteral(guid_) + ",", StoreTextLiteral(description_) + ",", type + ",",
                     StoreTextLiteral(category_) + ",", version + ",", editDate + ")"};
        }
        q = db.NewQuery();
        q->StartTransaction();
        q->SetSQLDirect(lines);
        q->ExecSQL();
        q->Commit();
        if (sqlHelpID_ == 0) {
            // The newest row of the name: another entry's older row of the
            // same name must not lend this one its key.
            const int id = db.SelectInt("select max(" + C("SQLHELPID") + ") from " + table + " where " +
                                        C("HELPNAME") + " = " + name);
            if (id <= 0) throw EStratumError("The new help row gave no key");
            sqlHelpID_ = id;
        }
        return true;
    } catch (const std::exception& e) {
        // A rollback is tried only when the query was created; a failure before that, such as a
        // missing suite database, is simply reported.
        if (q) {
            try {
                q->Rollback();
            } catch (const std::exception&) {
                // The failure reported is the one that stopped the write.
            }
        }
        Report(e.what(), kMsgWriteRow);
        return false;
    }
}

// The row comes before the document so that a new entry has its key. If storing the document then
// fails, the method returns false with the row already written.
bool TSQLHelp::SaveDefinition() {
    lastError_.clear();
    std::string fileName;
    try {
        // Refused before the row or the document is written.
        fileName = DocumentFileName();
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
    if (!WriteStoreRow()) return false;
    const std::string text = DocumentText();
    try {
        std::unique_ptr<IQueryFileStore> folder;
        IQueryFileStore& store =
            ChooseFileStore(env_.StoreFilesInDB, env_.DatabaseStore, helpFolder_, env_.GroupRead, folder);
        std::string error;
        if (!store.Store(fileName, text, error)) {
            // A store that gives no text has reported the failure itself.
            if (error.empty()) lastError_ = "The help document " + fileName + " was not stored";
            else Report(error, env_.StoreFilesInDB ? kMsgStoreText : kMsgGeneral);
            return false;
        }
    } catch (const std::exception& e) {
        Report(e.what(), kMsgGeneral);
        return false;
    }
    return true;
}

// Column names are asked for in lower case, and text values are trimmed. HELPVERSION is a text
// column, so the version comes back through XmlFloat, and unreadable text gives 0.
void TSQLHelp::ReadRow(TDataSet& row) {
    sqlHelpID_ = row.FieldByName("sqlhelpid").AsInteger();
    helpName_ = Trim(row.FieldByName("helpname").AsString());
    guid_ = Trim(row.FieldByName("guid").AsString());
    description_ = Trim(row.FieldByName("description").AsString());
    paramType_ = ParamTypeFromText(Trim(row.FieldByName("paramtype").AsString()));
    category_ = Trim(row.FieldByName("category").AsString());
    version_ = XmlFloat(Trim(row.FieldByName("helpversion").AsString()));
    editDate_ = row.FieldByName("editdate").AsDateTime();
}

// ---- the list -------------------------------------------------------------------------------

TSQLHelpList::TSQLHelpList(TQueryEnvironment environment, std::string helpFolder)
    : env_(std::move(environment)), helpFolder_(std::move(helpFolder)) {}

// A null entry is refused with an exception; the list owns what it is given.
TSQLHelp& TSQLHelpList::Add(std::unique_ptr<TSQLHelp> help) {
    if (!help) throw EStratumError("No help entry to add");
    items_.push_back(std::move(help));
    return *items_.back();
}

TSQLHelp& TSQLHelpList::AddNew() { return Add(std::make_unique<TSQLHelp>(env_, helpFolder_)); }

// An index out of range gives false here and nullptr from Items, rather than an exception.
bool TSQLHelpList::Delete(int index) {
    if (index < 0 || index >= Count()) return false;
    items_.erase(items_.begin() + index);
    return true;
}

TSQLHelp* TSQLHelpList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

// Both searches ignore case and return the first match in list order.
TSQLHelp* TSQLHelpList::FindByGUID(std::string_view guid) const {
    for (const auto& h : items_)
        if (SameText(h->GUID(), guid)) return h.get();
    return nullptr;
}

TSQLHelp* TSQLHelpList::FindByName(std::string_view name) const {
    for (const auto& h : items_)
        if (SameText(h->HelpName(), name)) return h.get();
    return nullptr;
}

// Gives 0 when no entry in the list has the GUID; otherwise 3 when help is newer, 1 when older and
// 2 when equal, so help 1.10 against a listed 1.00 gives 3. A match also hands its key to help, so
// a later save updates that row instead of inserting one.
int TSQLHelpList::CompareWithList(TSQLHelp& help) const {
    const TSQLHelp* entry = FindByGUID(help.GUID());
    int result = 0;
    if (entry) {
        help.SetSQLHelpID(entry->SQLHelpID());
        result = help.Version() > entry->Version() ? 3 : help.Version() < entry->Version() ? 1 : 2;
    }
    help.compareResult_ = result;
    return result;
}

// Rows come ordered by category, then name, and each becomes a new entry. A failure is shown with
// kMsgLoadList and leaves the entries read before it in the list.
bool TSQLHelpList::LoadAll() {
    Clear();
    try {
        if (!env_.Suite) throw EStratumError("There is no suite database for the help entries");
        THostDataBase& db = env_.Suite->Database();
        const bool quoted = QuotedSuite(db);
        auto q = db.NewQuery();
        q->SetSQLDirect({"select * from " + SuiteTable(quoted, "VKSQLHELP"),
                         "order by " + SuiteColumn(quoted, "CATEGORY") + ", " + SuiteColumn(quoted, "HELPNAME")});
        q->Open();
        TDataSet& rows = q->GetDataset();
        while (!rows.Eof()) {
            AddNew().ReadRow(rows);
            rows.Next();
        }
        q->Close();
        return true;
    } catch (const std::exception& e) {
        if (env_.ShowError) env_.ShowError(e.what(), kMsgLoadList);
        return false;
    }
}

}  // namespace stratum
