// The functions of the query function table, by file: dates and times
// (QueryFuncDates.cpp), texts and numbers (QueryFuncTexts.cpp), identifiers
// (QueryFuncIds.cpp). Each file lists its functions by name with their makers;
// a maker checks the function's own arguments and raises the table's message.
#pragma once

#include <memory>
#include <span>
#include <string>

namespace stratum {

class TQueryFunc;
class TQueryFuncContext;

using TQueryFuncMaker = std::unique_ptr<TQueryFunc> (*)(TQueryFuncContext&, const std::string&);

struct TQueryFuncEntry {
    const char* name;  // upper case, without the "$"
    TQueryFuncMaker make;
};

template <class T>
std::unique_ptr<TQueryFunc> MakeQueryFunc(TQueryFuncContext& context, const std::string& text) {
    return std::make_unique<T>(context, text);
}

std::span<const TQueryFuncEntry> DateQueryFuncs();
std::span<const TQueryFuncEntry> TextQueryFuncs();
std::span<const TQueryFuncEntry> IdQueryFuncs();

}  // namespace stratum
