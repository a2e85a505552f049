// The functions of the query function table, made by name (QueryFunc.cpp). Each
// maker checks the function's own arguments and raises the table's message.
// Dates and times: QueryFuncDates.cpp; texts and numbers: QueryFuncTexts.cpp;
// identifiers: QueryFuncIds.cpp.
#pragma once

#include <memory>
#include <string>

namespace stratum {

class TQueryFunc;
class TQueryFuncContext;

using TQueryFuncMaker = std::unique_ptr<TQueryFunc> (*)(TQueryFuncContext&, const std::string&);

std::unique_ptr<TQueryFunc> NewDateFormatFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewTimeStringSubtractFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewAgeFromIntDateFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewDateCalcFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewAgeFromDateFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewIntDateToDateFunc(TQueryFuncContext& c, const std::string& text);

std::unique_ptr<TQueryFunc> NewCryptVAMPIDFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewCryptIDFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewRijndaelDecryptFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewRijndaelIDFunc(TQueryFuncContext& c, const std::string& text);

std::unique_ptr<TQueryFunc> NewBASE64IDToIntFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewBASE64IDToDMDFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewAddStringsFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewRandomIntFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewUserfuncFromID(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewGetSubFieldFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewGetSubStringFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewGetExponentFunc(TQueryFuncContext& c, const std::string& text);
std::unique_ptr<TQueryFunc> NewStringReplaceFunc(TQueryFuncContext& c, const std::string& text);

}  // namespace stratum
