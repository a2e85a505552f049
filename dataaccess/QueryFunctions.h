// What TVkQuery needs of a statement's list of calculated-column functions
// ($FORMATDATE(...), $ENCRYPTID(...) ...), and what such a list needs of the
// session around it. The list itself is TQueryFuncList (QueryFuncList.h); TVkQuery
// only holds one, made by the factory its owner hands it, and calls it for every row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSet.h"
#include "functions/DateTime.h"

namespace stratum {

class THostDataBase;

class IQueryFuncList {
public:
    virtual ~IQueryFuncList() = default;
    // Recognises the function text and adds it; false when no function matches.
    virtual bool AddFunction(const std::string& text) = 0;
    virtual void Clear() = 0;
    virtual int Count() const = 0;
    // Output field names of the functions whose result is a calculated field, in list order.
    virtual std::vector<std::string> CalculatedFieldNames() const = 0;
    // The definitions of those fields (name, output type and width), in the same
    // order. Empty: the fields keep the type of the column the database gave.
    virtual std::vector<TFieldDef> CalculatedFieldDefs() const { return {}; }
    // The column that stands in the SELECT list for the function added last:
    // a constant of its output type, a blank and its output field name.
    virtual std::string LastPlaceholderText() const { return {}; }
    // The whole text of each function, in list order (the data service computes them itself).
    virtual std::vector<std::string> FunctionTexts() const = 0;
    // Fills every calculated field of the data set's current row.
    virtual void Calculate(TDataSet& dataSet) = 0;
    virtual std::string KeySetName() const = 0;
    virtual int KeySetID() const = 0;
};

// Makes a function list for a statement: the key-set name (the query's
// LicensedBy), the host database type and the key-set identifier.
using TQueryFuncListFactory = std::function<std::unique_ptr<IQueryFuncList>(
    const std::string& keySetName, int intDBType, int keySetID)>;

// The identifier cipher of one key set: AES-256 keyed from the key-set name.
class IIdCipher {
public:
    virtual ~IIdCipher() = default;
    virtual std::string EncryptString(const std::string& plain) const = 0;
    virtual std::string DecryptString(const std::string& text) const = 0;
};

// What the functions take from the session. Every part may be missing; a
// function that needs a missing part fails when it is created, by name.
struct TQueryFuncServices {
    // A new cipher keyed by a key-set name. Each function list makes its own, so
    // that one statement's key set never changes another's.
    std::function<std::unique_ptr<IIdCipher>(const std::string& keySetName)> newIdCipher;
    // The suite database, which holds the identifier lookup (not owned).
    THostDataBase* suiteDatabase = nullptr;
    // The function text of a suite user, by user id (USERFUNCTIONFROMID).
    std::function<std::string(int userID)> userFunction;
    // The clock of the age formats; the machine's clock when empty.
    std::function<TDateTime()> now;
};

}  // namespace stratum
