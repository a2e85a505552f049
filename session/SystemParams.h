// The system parameters: the values and functions query authors write into SQL,
// print headers and footers and spreadsheet formulas without declaring them as
// query parameters ($TODAY, $ORGNAME, $AGEDATEYRS(5) ...), the catalogue of them
// shown to authors, and the two substitutions that replace their "$"
// placeholders: SubstituteSystemParams for SQL and texts, SubstituteExtractParams
// for spreadsheet formulas. The query functions of the catalogue (type 15) are
// evaluated per row elsewhere and are not replaced here.
//
// Placeholders are found without regard to case. A date function whose call
// cannot be read ("$AGEDATEYRS (5)", a missing ")", an unreadable count or base
// date) raises "<name> not formatted correctly \r\n<cause>" rather than being
// left in the text or read as the null date.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "functions/DateTime.h"

namespace stratum {

struct TSystemParameter {
    std::string name;
    int type;  // the query parameter type number (1 text, 5 date, 15 query function)
    std::string caption;
};

// The catalogue, in the order authors see it.
const std::vector<TSystemParameter>& SystemParameters();

// What the placeholders stand for. The suite's values come from the suite
// parameters (TStratumParams::SystemParamValues), the query's from the query
// being prepared.
struct TSystemParamValues {
    std::string organisationName;
    std::string organisationCode;
    std::string settingsFilePath;      // $INIFILEPATH
    std::string emisConnectionString;  // $EMISCONNSTR
    std::string queryVersion;          // $QUERYVERSION: two decimals
    // $STATEMENTCONNSTR: the data connection string of the statement being
    // prepared, asked only when the text holds the placeholder. Carries a
    // password: never log it unmasked.
    std::function<std::string()> statementConnectionString;
    // Now; Now() when empty.
    std::function<TDateTime()> clock;
};

// quote: values go in as SQL literals (single quotes, quotes doubled, an empty
// value as NULL) and the date forms as 'DD/MM/YYYY'; without it as plain text.
std::string SubstituteSystemParams(const std::string& text, bool quote, const TSystemParamValues& values);
// Spreadsheet formulas: dates as YYYY-MM-DD, base dates given as YYYY-MM-DD.
std::string SubstituteExtractParams(const std::string& text, const TSystemParamValues& values);

}  // namespace stratum
