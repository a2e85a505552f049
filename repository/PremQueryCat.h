// Query categories: the tree of VKSQLCATEGORIES that stored queries are filed
// in. TPremQueryCat is one category with its sub-categories and, once loaded
// by name, its queries; TPremQueryCatList is an owned list of categories (the
// session's list, a repository's list, a category's sub-categories).
//
// A category reaches the session only through TCategoryServices, so the same
// code serves the runner, the repository import and the tests. Failures of the
// loads and of Save are reported through ShowError with their message numbers
// and never raise; what was read before the failure stays.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "query/PremQuery.h"
#include "query/PremQueryList.h"

namespace stratum {

class IQuerySuite;
class TVantorLog;
class TPremQueryCat;

// Everything a category needs of the session.
struct TCategoryServices {
    // The suite tables; not owned. Without it every statement fails with
    // "The suite database is not available", reported like any other failure.
    IQuerySuite* Suite = nullptr;
    // The environment the category's query list makes its queries with.
    TQueryEnvironment Queries;
    // The session data module's ShowError (message, message number).
    std::function<void(const std::string& message, int number)> ShowError;
    // The log; nothing is logged without it. Not owned.
    TVantorLog* Log = nullptr;
    // Whether the current user may see the category of that key (LoadAll).
    // The session always sets it; left empty (the admin tool, a caller with
    // no user) every category is visible.
    std::function<bool(int categoryID)> MayView;
};

class TPremQueryCatList {
public:
    explicit TPremQueryCatList(TCategoryServices services);
    ~TPremQueryCatList();
    TPremQueryCatList(const TPremQueryCatList&) = delete;
    TPremQueryCatList& operator=(const TPremQueryCatList&) = delete;

    const TCategoryServices& Services() const { return services_; }

    // Clears the list, then reads every category (or those with parent 0),
    // ordered by name, keeping the ones the user may see, each with its
    // sub-categories. Failures are reported with number 1.
    void LoadAll(bool topLevelOnly);
    // Appends a new empty category and returns it.
    TPremQueryCat& Add();
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    // Nothing when the index is outside the list.
    TPremQueryCat* Items(int index) const;

    // Depth first: each entry, then that entry's sub-categories, in list order.
    TPremQueryCat* FindByID(int categoryID) const;
    // The name of FindByID, or empty.
    std::string NameOfID(int categoryID) const;
    // The top level only, from the last entry to the first, names compared
    // exactly: of two categories with one name the later one wins. 0 when none.
    int IDOfName(const std::string& name) const;

private:
    friend class TPremQueryCat;
    // Reads the rows of an open category statement into new entries, each
    // with its sub-categories. ancestors: the keys above the entries, which
    // are never read again below them.
    void ReadRows(TDataSet& rows, const std::vector<int>& ancestors, bool checkPermission);

    TCategoryServices services_;
    std::vector<std::unique_ptr<TPremQueryCat>> items_;
};

class TPremQueryCat {
public:
    explicit TPremQueryCat(TCategoryServices services);
    TPremQueryCat(const TPremQueryCat&) = delete;
    TPremQueryCat& operator=(const TPremQueryCat&) = delete;

    int CategoryID() const { return categoryID_; }
    void SetCategoryID(int id) { categoryID_ = id; }
    const std::string& CategoryName() const { return categoryName_; }
    void SetCategoryName(const std::string& name) { categoryName_ = name; }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index) { imageIndex_ = index; }
    int ParentCategoryID() const { return parentCategoryID_; }
    void SetParentCategoryID(int id) { parentCategoryID_ = id; }
    TPremQueryCatList& SubCategories() { return subCategories_; }
    const TPremQueryCatList& SubCategories() const { return subCategories_; }
    // Empty until LoadByName.
    TPremQueryList& Queries() { return queries_; }
    const TPremQueryList& Queries() const { return queries_; }

    // The fields of the current row of a VKSQLCATEGORIES result (column
    // names matched without regard to case); the name trimmed.
    void ReadRow(TDataSet& rows);
    // Clears the sub-categories and reads those whose parent this is, ordered
    // by name, each with its own. Failures are reported with number 10.
    void LoadChildren();
    // Reads the category of that name and its queries with their headers.
    // An unknown name leaves CategoryID 0 (and loads the queries of key 0).
    // Failures are reported with number 5.
    void LoadByName(const std::string& name);
    // Inserts the row (CategoryID 0, the new key read back) or updates it.
    // Failures are reported with number 1.
    void Save();
    // The catalogue document of the category: a ReportCategory element with
    // the header of every query, run dates included.
    std::string CatalogueXml() const;

private:
    friend class TPremQueryCatList;
    void LoadChildren(const std::vector<int>& ancestors);
    void Report(const std::string& message, int number) const;

    TCategoryServices services_;
    int categoryID_ = 0;
    std::string categoryName_;
    TPremQueryCatList subCategories_;
    int imageIndex_ = 0;
    int parentCategoryID_ = 0;
    TPremQueryList queries_;
};

// What the runner's GetQueryCategoryXML hands back: the catalogue document of
// the named category, or why there is none.
struct TCategoryXmlResult {
    std::string xml;
    std::string errorMsg;
};
// Loads the category of that name with its queries and gives its catalogue
// document; an unknown name gives "Unable to find a category named " + name,
// and anything raised on the way gives its message. Never raises.
TCategoryXmlResult QueryCategoryXml(const TCategoryServices& services, const std::string& name);

}  // namespace stratum
