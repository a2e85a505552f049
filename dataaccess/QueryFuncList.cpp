/*
 * Holds one statement's query functions in the order they were added, each made by CreateQueryFunc
 * against the list's shared context, and runs them on the current row of a data set. AddFunction
 * and Clear set outputsVersion_ to 0, which marks the cached output fields as stale. Calculate
 * rebuilds that cache only when the data set's FieldsVersion differs from the one it was built
 * for, so field lookup by name happens once per field set rather than once per row. Only functions
 * whose Kind() is 2 get an output field, and those are the ones CalculatedFieldNames and
 * CalculatedFieldDefs report, in list order.
 */
#include "dataaccess/QueryFuncList.h"

#include "functions/StratumError.h"

namespace stratum {

TQueryFuncList::TQueryFuncList(const std::string& keySetName, int dbType, int keySetID, TQueryFuncServices services)
    : context_(keySetName, dbType, keySetID, std::move(services)) {}

TQueryFuncList::~TQueryFuncList() = default;

bool TQueryFuncList::AddFunction(const std::string& text) {
    std::unique_ptr<TQueryFunc> f = CreateQueryFunc(context_, text);
    if (!f) return false;
    items_.push_back(std::move(f));
    // The list now has a different size from outputs_, so the cache is marked stale for the next
    // Calculate.
    outputsVersion_ = 0;
    return true;
}

void TQueryFuncList::Clear() {
    items_.clear();
    outputs_.clear();
    outputsVersion_ = 0;
}

TQueryFunc& TQueryFuncList::Last() const {
    // Throws rather than dereferencing the end of an empty vector.
    if (items_.empty()) throw EStratumError("The function list is empty");
    return *items_.back();
}

std::vector<std::string> TQueryFuncList::CalculatedFieldNames() const {
    std::vector<std::string> names;
    for (const auto& f : items_)
        if (f->Kind() == 2) names.push_back(f->OutputField());
    return names;
}

std::vector<TFieldDef> TQueryFuncList::CalculatedFieldDefs() const {
    std::vector<TFieldDef> defs;
    for (const auto& f : items_)
        if (f->Kind() == 2) defs.push_back(f->OutputDef());
    return defs;
}

std::vector<std::string> TQueryFuncList::FunctionTexts() const {
    std::vector<std::string> texts;
    for (const auto& f : items_) texts.push_back(f->Text());
    return texts;
}

void TQueryFuncList::Calculate(TDataSet& dataSet) {
    // The output fields are found once per field set, not once per row.
    if (outputsVersion_ != dataSet.FieldsVersion()) {
        // Entries for functions of any other kind stay null, and the loop below skips them.
        outputs_.assign(items_.size(), nullptr);
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i]->Kind() == 2)
                outputs_[i] = &TQueryFunc::FieldByNameLoose(items_[i]->OutputField(), dataSet);
        outputsVersion_ = dataSet.FieldsVersion();
    }
    // Functions run in list order. A later function can therefore see a value an earlier one
    // already wrote into the same field; GETSUBFIELD relies on this.
    for (size_t i = 0; i < items_.size(); ++i)
        if (outputs_[i]) items_[i]->Calculate(dataSet, outputs_[i]->CalcValue());
}

TQueryFuncListFactory QueryFuncListFactory(TQueryFuncServices services) {
    // services is captured by value, so every list the factory makes gets its own copy.
    return [services](const std::string& keySetName, int dbType, int keySetID) -> std::unique_ptr<IQueryFuncList> {
        return std::make_unique<TQueryFuncList>(keySetName, dbType, keySetID, services);
    };
}

}  // namespace stratum
