// TQueryFuncList: the "$"-functions of one statement, in the order they were
// added, and the calculated fields they fill for every row.
//
// Owns: its functions and its own identifier cipher (made for its key set on
// the first identifier function), so that one statement's key set never
// changes another's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataaccess/QueryFunc.h"
#include "dataaccess/QueryFunctions.h"

namespace stratum {

class TQueryFuncList : public IQueryFuncList {
public:
    // keySetName: the query's LicensedBy; dbType: the statement's IntDBType;
    // keySetID: the identifier of that key set, below 0 when no key set of that
    // name is known (the identifier functions are then refused).
    TQueryFuncList(const std::string& keySetName, int dbType, int keySetID, TQueryFuncServices services = {});
    ~TQueryFuncList() override;

    // Makes the function the text names (names compared without regard to
    // case) and adds it; false when no function matches. The function's own
    // argument checks raise.
    bool AddFunction(const std::string& text) override;
    void Clear() override;
    int Count() const override { return static_cast<int>(items_.size()); }
    TQueryFunc& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    // The function added last (the preprocessing takes its PlaceholderText).
    TQueryFunc& Last() const;

    std::vector<std::string> CalculatedFieldNames() const override;
    std::vector<TFieldDef> CalculatedFieldDefs() const override;
    std::vector<std::string> FunctionTexts() const override;
    std::string LastPlaceholderText() const override { return Last().PlaceholderText(); }
    // Every function in list order writes its output field of the current row.
    void Calculate(TDataSet& dataSet) override;
    std::string KeySetName() const override { return context_.KeySetName(); }
    int KeySetID() const override { return context_.KeySetID(); }
    int DBType() const { return context_.DBType(); }

private:
    TQueryFuncContext context_;
    std::vector<std::unique_ptr<TQueryFunc>> items_;
    // The output field of each function for the data set's current field set.
    std::vector<TField*> outputs_;
    std::uint64_t outputsVersion_ = 0;
};

// The factory a statement's TVkQuery uses to make its function list.
TQueryFuncListFactory QueryFuncListFactory(TQueryFuncServices services);

}  // namespace stratum
