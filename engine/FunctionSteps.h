// The two preparation steps that deal with "$"-functions in a statement's text:
// the functions of the SELECT list become calculated fields of the statement's
// query, and $RJDECRYPTSTR(...) elsewhere becomes the identifier it decrypts.
#pragma once

#include <string>
#include <vector>

#include "dataaccess/QueryFunctions.h"

namespace stratum {

class TVkQuery;

// The items of a SELECT list (or any text): commas outside parentheses removed,
// then split at blanks outside parentheses. Items beginning with "$" must carry
// both brackets: "Function <item> has no opening bracket" / "... closing bracket".
std::vector<std::string> TopLevelItems(const std::string& text);

// Each "$" item of the SELECT list (the text after the first " SELECT " up to the
// first " FROM ") is added to the query's functions with the key set, and every
// occurrence of it in the working text is replaced, without regard to case, by
// the function's placeholder column. The query's function list is emptied first.
// Returns the new working text.
std::string RegisterSelectListFunctions(const std::string& working, TVkQuery& query, const std::string& keySetName,
                                        int keySetID);

// Every "$RJDECRYPTSTR(<text>)" item is replaced by the identifier the text
// decrypts to with the key set's cipher, as an SQL literal: a whole number as
// it stands, anything else quoted, so that what is decrypted can never change
// the statement. Only letters, digits, "_" and "-" are accepted in an
// identifier. keySetID below 0 raises "Missing license authority for " + sqlName.
std::string DecryptIdentifierCalls(const std::string& working, const std::string& sqlName,
                                   const std::string& keySetName, int keySetID, const TQueryFuncServices& services);

}  // namespace stratum
