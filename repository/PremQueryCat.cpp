#include "repository/PremQueryCat.h"

#include <algorithm>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

constexpr int kMsgLoadAll = 1;
constexpr int kMsgLoadChildren = 10;
constexpr int kMsgLoadByName = 5;
constexpr int kMsgSave = 1;
constexpr int kMsgLog = 1;

THostDataBase& SuiteDatabase(const TCategoryServices& s) {
    if (!s.Suite) throw EStratumError("The suite database is not available");
    return s.Suite->Database();
}

// Names go into the statements with the suite's exact-text literal: the
// general literal turns a double quote into a single one, so a category saved
// as 'The "new" ones' would come back renamed and never be found by its name.
std::string NameLiteral(const std::string& name) { return StoreTextLiteral(name); }

void LogLines(const TCategoryServices& s, const std::string& message, const std::vector<std::string>& lines) {
    if (s.Log) s.Log->LogLines(message, kMsgLog, lines, lsDebug);
}

void LogInt(const TCategoryServices& s, const std::string& message, long long value) {
    if (s.Log) s.Log->LogInt(message, kMsgLog, value, lsDebug);
}

// The statements on the suite tables are run as written: the ODBC kind's
// upper-casing outside quotes would otherwise reach into a name that holds a
// double quote.
std::unique_ptr<TVkQuery> Statement(THostDataBase& db, const std::vector<std::string>& lines) {
    auto q = db.NewQuery();
    q->SetSQLDirect(lines);
    return q;
}

std::vector<std::string> SelectLines(bool quoted, const std::string& where) {
    std::vector<std::string> lines = {"select * from " + SuiteTable(quoted, "VKSQLCATEGORIES")};
    if (!where.empty()) lines.push_back(where);
    lines.push_back("order by " + SuiteColumn(quoted, "CATEGORYNAME"));
    return lines;
}

int IntField(TDataSet& rows, const char* name) {
    TField& f = rows.FieldByName(name);
    return f.IsNull() ? 0 : f.AsInteger();
}

}  // namespace

// ---- the list ---------------------------------------------------------------------------

TPremQueryCatList::TPremQueryCatList(TCategoryServices services) : services_(std::move(services)) {}

TPremQueryCatList::~TPremQueryCatList() = default;

TPremQueryCat& TPremQueryCatList::Add() {
    items_.push_back(std::make_unique<TPremQueryCat>(services_));
    return *items_.back();
}

void TPremQueryCatList::Clear() { items_.clear(); }

TPremQueryCat* TPremQueryCatList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

TPremQueryCat* TPremQueryCatList::FindByID(int categoryID) const {
    for (const auto& c : items_) {
        if (c->CategoryID() == categoryID) return c.get();
        if (TPremQueryCat* found = c->SubCategories().FindByID(categoryID)) return found;
    }
    return nullptr;
}

std::string TPremQueryCatList::NameOfID(int categoryID) const {
    const TPremQueryCat* c = FindByID(categoryID);
    return c ? c->CategoryName() : std::string();
}

int TPremQueryCatList::IDOfName(const std::string& name) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->CategoryName() == name) return (*it)->CategoryID();
    return 0;
}

void TPremQueryCatList::ReadRows(TDataSet& rows, const std::vector<int>& ancestors, bool checkPermission) {
    while (!rows.Eof()) {
        const int key = IntField(rows, "CATEGORYID");
        // A parent key that points back up the tree (a category filed under
        // itself or under one of its own sub-categories) would otherwise be
        // read below itself for ever.
        const bool loop = std::find(ancestors.begin(), ancestors.end(), key) != ancestors.end();
        if (loop) {
            if (services_.Log)
                services_.Log->LogInt("Category filed below itself, left out", kMsgLog, key, lsWarning);
        } else if (!checkPermission || !services_.MayView || services_.MayView(key)) {
            Add().ReadRow(rows);
        }
        rows.Next();
    }
}

void TPremQueryCatList::LoadAll(bool topLevelOnly) {
    Clear();
    try {
        THostDataBase& db = SuiteDatabase(services_);
        const bool quoted = QuotedSuite(db);
        auto q = Statement(db, SelectLines(quoted, topLevelOnly ? "where " + SuiteColumn(quoted, "PARENTCATEGORYID") +
                                                                      " = 0"
                                                                : std::string()));
        q->Open();
        ReadRows(q->GetDataset(), {}, true);
    } catch (const std::exception& e) {
        if (services_.ShowError) services_.ShowError(e.what(), kMsgLoadAll);
    }
    // The sub-categories are read once the list's own result is closed: not
    // every driver keeps two results open on one connection.
    for (const auto& c : items_) c->LoadChildren({});
}

// ---- one category -----------------------------------------------------------------------

TPremQueryCat::TPremQueryCat(TCategoryServices services)
    : services_(std::move(services)), subCategories_(services_), queries_(services_.Queries) {}

void TPremQueryCat::Report(const std::string& message, int number) const {
    if (services_.ShowError) services_.ShowError(message, number);
}

void TPremQueryCat::ReadRow(TDataSet& rows) {
    categoryID_ = IntField(rows, "categoryid");
    TField& name = rows.FieldByName("categoryname");
    categoryName_ = name.IsNull() ? std::string() : Trim(name.AsString());
    imageIndex_ = IntField(rows, "imageindex");
    parentCategoryID_ = IntField(rows, "parentcategoryid");
}

void TPremQueryCat::LoadChildren() { LoadChildren({}); }

void TPremQueryCat::LoadChildren(const std::vector<int>& ancestors) {
    subCategories_.Clear();
    std::vector<int> above = ancestors;
    above.push_back(categoryID_);
    try {
        THostDataBase& db = SuiteDatabase(services_);
        const bool quoted = QuotedSuite(db);
        auto q = Statement(db, SelectLines(quoted, "where " + SuiteColumn(quoted, "PARENTCATEGORYID") + " = " +
                                                       std::to_string(categoryID_)));
        q->Open();
        subCategories_.ReadRows(q->GetDataset(), above, false);
    } catch (const std::exception& e) {
        Report(e.what(), kMsgLoadChildren);
    }
    for (int i = 0; i < subCategories_.Count(); ++i) subCategories_.Items(i)->LoadChildren(above);
}

void TPremQueryCat::LoadByName(const std::string& name) {
    // A category used before starts again: a name that is not there must not
    // come back with the key (and the queries) of the last one read.
    categoryID_ = 0;
    categoryName_.clear();
    imageIndex_ = 0;
    parentCategoryID_ = 0;
    queries_.Clear();
    try {
        THostDataBase& db = SuiteDatabase(services_);
        const bool quoted = QuotedSuite(db);
        const auto col = [quoted](const char* c) { return SuiteColumn(quoted, c); };
        const std::vector<std::string> lines = {
            "select " + col("CATEGORYID") + "," + col("PARENTCATEGORYID") + "," + col("CATEGORYNAME") + "," +
                col("IMAGEINDEX"),
            "from " + SuiteTable(quoted, "VKSQLCATEGORIES") + " ",
            "where " + col("CATEGORYNAME") + " = " + NameLiteral(name)};
        LogLines(services_, "About to open category SQL", lines);
        {
            auto q = Statement(db, lines);
            q->Open();
            TDataSet& rows = q->GetDataset();
            if (!rows.Eof()) ReadRow(rows);
        }
        LogInt(services_, "Read SQL CategoryID is", categoryID_);
        LogInt(services_, "Reading Queries", categoryID_);
        queries_.LoadCategory(categoryID_);
        LogInt(services_, "Reading Headers", categoryID_);
        queries_.LoadHeaders();
    } catch (const std::exception& e) {
        Report(e.what(), kMsgLoadByName);
    }
}

void TPremQueryCat::Save() {
    try {
        // A category without a name can never be found again by name, and
        // its key could not be read back after the insert.
        if (Trim(categoryName_).empty()) throw EStratumError("A category must have a name");
        THostDataBase& db = SuiteDatabase(services_);
        const bool quoted = QuotedSuite(db);
        const auto col = [quoted](const char* c) { return SuiteColumn(quoted, c); };
        const std::string table = SuiteTable(quoted, "VKSQLCATEGORIES");
        const bool inserting = categoryID_ == 0;
        std::vector<std::string> lines;
        if (inserting)
            lines = {"Insert Into " + table + "(" + col("PARENTCATEGORYID") + ", " + col("CATEGORYNAME") + ", " +
                         col("IMAGEINDEX") + ") values (",
                     std::to_string(parentCategoryID_) + ",", NameLiteral(categoryName_) + ",",
                     std::to_string(imageIndex_) + ")"};
        else
            lines = {"Update " + table + " set", col("PARENTCATEGORYID") + " = " + std::to_string(parentCategoryID_) + ",",
                     col("CATEGORYNAME") + " = " + NameLiteral(categoryName_) + ",",
                     col("IMAGEINDEX") + " = " + std::to_string(imageIndex_),
                     "where " + col("CATEGORYID") + " = " + std::to_string(categoryID_)};
        {
            auto q = Statement(db, lines);
            q->StartTransaction();
            try {
                q->ExecSQL();
                q->Commit();
            } catch (...) {
                // The failure is what gets reported; a rollback that fails
                // as well has nothing to add.
                try {
                    q->Rollback();
                } catch (...) {
                }
                throw;
            }
        }
        if (inserting) {
            // Names need not be unique: of the rows with this name the newest
            // key is the one just inserted, not whichever the engine gives first.
            auto q = Statement(db, {"select " + col("CATEGORYID") + " from " + table + " where " +
                                    col("CATEGORYNAME") + " = " + NameLiteral(categoryName_) + " order by " +
                                    col("CATEGORYID") + " desc"});
            q->Open();
            TDataSet& rows = q->GetDataset();
            if (rows.Eof() || rows.Fields(0).IsNull())
                throw EStratumError("The key of the new category " + categoryName_ + " could not be read");
            categoryID_ = rows.Fields(0).AsInteger();
        }
    } catch (const std::exception& e) {
        Report(e.what(), kMsgSave);
    }
}

std::string TPremQueryCat::CatalogueXml() const {
    LogInt(services_, "Creating XML Model", categoryID_);
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    SetAttr(decl, "version", "1.0");
    pugi::xml_node root = doc.append_child("ReportCategory");
    SetAttr(root, "CategoryName", categoryName_);
    SetAttr(root, "QueryCount", queries_.Count());
    LogInt(services_, "Adding text for queries", queries_.Count());
    for (int i = 0; i < queries_.Count(); ++i) queries_.Items(i)->WriteHeaderXml(root, true);
    return SerializeXml(doc);
}

// ---- the runner's catalogue call ------------------------------------------------------------

TCategoryXmlResult QueryCategoryXml(const TCategoryServices& services, const std::string& name) {
    TCategoryXmlResult result;
    try {
        TPremQueryCat category(services);
        category.LoadByName(name);
        if (category.CategoryID() != 0)
            result.xml = category.CatalogueXml();
        else
            result.errorMsg = "Unable to find a category named " + name;
    } catch (const std::exception& e) {
        result.errorMsg = e.what();
    }
    return result;
}

}  // namespace stratum
