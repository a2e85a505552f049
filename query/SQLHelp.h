// TSQLHelp: an SQL help entry -- how the values of a parameter type are
// offered to a query author, either as a fixed list of values (help items) or
// as an SQL SELECT that lists them -- and TSQLHelpList, the entries of the
// suite. Parameters refer to entries by GUID.
//
// An entry is stored like a query: a row of VKSQLHELP and the document
// "<HelpName>.aqh", a file in the help folder or, with StoreFilesInDB, a row
// of VKINPUTFILES reached through the environment's DatabaseStore.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "functions/DateTime.h"
#include "query/PremQuery.h"
#include "query/QueryParameter.h"

namespace stratum {

class TDataSet;
class TSQLHelpList;

inline constexpr std::string_view SQLHelpNamespaceURI = "http://www.vantor.example/stratumhelp";
inline constexpr std::string_view SQLHelpSchemaURL = "http://www.vantor.example/XML/schemas/VkSQLHelp.xsd";

// A help item is a parameter written under the name "HelpItem" + its position.
using TSQLHelpItem = TQueryParameter;
using TSQLHelpItemList = TQueryParamList;

enum class TSQLHelpType : int { Fixed = 0, Dynamic = 1 };
// "Dynamic" without regard to case is Dynamic; anything else is Fixed.
TSQLHelpType SQLHelpTypeFromText(std::string_view text);
const char* SQLHelpTypeText(TSQLHelpType type);

class TSQLHelp {
public:
    // environment gives the program version, the suite's main host database,
    // the store mode and its store, the suite (for the row), ShowError;
    // helpFolder is the folder of the documents in file mode (setting SQLHelpPath).
    TSQLHelp(TQueryEnvironment environment, std::string helpFolder);
    TSQLHelp(const TSQLHelp&) = delete;
    TSQLHelp& operator=(const TSQLHelp&) = delete;

    // Empties all texts and the items; Version 1.0, SQLHELPID 0, SQLParameter
    // 1, the SELECT's host database the suite's main one.
    void Reset();

    const std::string& HelpName() const { return helpName_; }
    void SetHelpName(std::string_view name) { helpName_ = name; }
    const std::string& GUID() const { return guid_; }
    void SetGUID(std::string_view guid) { guid_ = guid; }
    const std::string& Author() const { return author_; }
    void SetAuthor(std::string_view text) { author_ = text; }
    TDateTime EditDate() const { return editDate_; }
    void SetEditDate(TDateTime date) { editDate_ = date; }
    const std::string& Description() const { return description_; }
    void SetDescription(std::string_view text) { description_ = text; }
    const std::string& Category() const { return category_; }
    void SetCategory(std::string_view text) { category_ = text; }
    double Version() const { return version_; }
    void SetVersion(double version) { version_ = version; }
    const std::string& ApplicationVersion() const { return applicationVersion_; }
    void SetApplicationVersion(std::string_view text) { applicationVersion_ = text; }
    TSQLHelpType SQLHelpType() const { return helpType_; }
    void SetSQLHelpType(TSQLHelpType type) { helpType_ = type; }
    TQueryParamType ParamType() const { return paramType_; }
    void SetParamType(TQueryParamType type) { paramType_ = type; }
    // The database description: storage name and version.
    const std::string& DBType() const { return dbType_; }
    void SetDBType(std::string_view text) { dbType_ = text; }
    const std::string& DBVersion() const { return dbVersion_; }
    void SetDBVersion(std::string_view text) { dbVersion_ = text; }
    int SQLHelpID() const { return sqlHelpID_; }
    void SetSQLHelpID(int id) { sqlHelpID_ = id; }

    // Dynamic part: the storage name of the SELECT's host database.
    const std::string& SelectDatabaseName() const { return selectDatabase_; }
    void SetSelectDatabaseName(std::string_view name) { selectDatabase_ = name; }
    const std::string& FormatString() const { return formatString_; }
    void SetFormatString(std::string_view text) { formatString_ = text; }
    int SQLParameter() const { return sqlParameter_; }
    void SetSQLParameter(int n) { sqlParameter_ = n; }
    const std::string& SQLSelectString() const { return selectString_; }
    void SetSQLSelectString(std::string_view text) { selectString_ = text; }
    const std::string& SQLSelectAllString() const { return selectAllString_; }
    void SetSQLSelectAllString(std::string_view text) { selectAllString_ = text; }

    // Fixed part.
    TSQLHelpItemList& HelpItems() { return items_; }
    const TSQLHelpItemList& HelpItems() const { return items_; }

    // The result of the last read.
    bool Loaded() const { return loaded_; }
    // The result of the last comparison with a help list (see CompareWithList).
    int CompareResult() const { return compareResult_; }
    // The last error reported.
    const std::string& LastError() const { return lastError_; }

    // HelpName + ".aqh"; raises EStratumError when the name is no single
    // path component, since it becomes a file name.
    std::string DocumentFileName() const;
    std::string DocumentPath() const;

    // Reads the document from the store or the help folder. Absent: "File
    // missing for \r\n" + HelpName is reported (17) and gives false; a parse
    // error is reported with 17 and gives false. A document whose dynamic or
    // fixed part is missing raises EStratumError with the text naming it.
    // Gives the loaded flag: false when a required attribute is missing or an
    // item failed to read.
    bool LoadDefinition();
    bool LoadDefinitionFromFile(const std::string& path);
    // The same from a document text in hand.
    bool ReadXml(std::string_view text);

    // Reads the header a repository catalogue gives an entry (HelpName,
    // Author, EditDate, GUID, DBVersion, DBType, Version, ApplicationVersion
    // -- "1.2.1.0" when empty --, Category and the Description child) and,
    // when a list is given, compares the entry with it.
    void LoadFromCatalogueNode(const pugi::xml_node& node, const TSQLHelpList* list);

    // The document as stored.
    std::string DocumentText();

    // Inserts the VKSQLHELP row (reading its key back) when SQLHELPID is 0,
    // otherwise updates it; in a transaction. A failure is reported with 16.
    bool WriteStoreRow();
    // Row, then document. A name that is no single path component is refused
    // before anything is written.
    bool SaveDefinition();
    // Version with two decimals. An entry whose Version is 0 first takes the
    // Version of its stored document, asked at most once.
    std::string VersionText();

    // Reads the current row of a VKSQLHELP select.
    void ReadRow(TDataSet& row);

private:
    friend class TSQLHelpList;
    void Report(const std::string& message, int number);
    bool ReadText(std::string_view text, int parseNumber);
    void ResetContent();

    TQueryEnvironment env_;
    std::string helpFolder_;

    std::string helpName_;
    std::string guid_;
    std::string author_;
    TDateTime editDate_ = 0;
    std::string description_;
    std::string category_;
    double version_ = 1.0;
    std::string applicationVersion_;
    TSQLHelpType helpType_ = TSQLHelpType::Fixed;
    TQueryParamType paramType_ = TQueryParamType::Text;
    std::string dbType_;
    std::string dbVersion_;
    int sqlHelpID_ = 0;
    std::string selectDatabase_;
    std::string formatString_;
    int sqlParameter_ = 1;
    std::string selectString_;
    std::string selectAllString_;
    TSQLHelpItemList items_;
    bool loaded_ = false;
    int compareResult_ = 0;
    bool versionAsked_ = false;
    std::string lastError_;
};

class TSQLHelpList {
public:
    TSQLHelpList(TQueryEnvironment environment, std::string helpFolder);
    TSQLHelpList(const TSQLHelpList&) = delete;
    TSQLHelpList& operator=(const TSQLHelpList&) = delete;

    TSQLHelp& Add(std::unique_ptr<TSQLHelp> help);
    // A new empty entry with this list's environment.
    TSQLHelp& AddNew();
    void Clear() { items_.clear(); }
    // False for an index outside the list.
    bool Delete(int index);
    TSQLHelp* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
    // Nothing for an index outside the list.
    TSQLHelp* Items(int index) const;
    int Count() const { return static_cast<int>(items_.size()); }

    // First to last, without regard to case; nothing when absent.
    TSQLHelp* FindByGUID(std::string_view guid) const;
    TSQLHelp* FindByName(std::string_view name) const;

    // Compares an entry with the list's entry of the same GUID: 0 when there
    // is none; otherwise that entry's SQLHELPID is copied into it and the
    // result is 3 when its Version is greater, 1 when smaller, 2 when equal.
    // The result is also kept as the entry's CompareResult.
    int CompareWithList(TSQLHelp& help) const;

    // Clears the list and reads every row of VKSQLHELP ordered by category
    // and name. A failure is reported with 15; the rows read so far stay.
    bool LoadAll();

private:
    TQueryEnvironment env_;
    std::string helpFolder_;
    std::vector<std::unique_ptr<TSQLHelp>> items_;
};

}  // namespace stratum
