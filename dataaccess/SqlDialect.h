// Text changes TVkQuery makes to SQL before an engine sees it. Nothing else in
// the data access layer touches SQL text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dataaccess/DbKinds.h"

namespace stratum {

// What a database type means for the SQL text.
// SQL Server style (types 2 and 5): "+" joins texts, SUBSTRING takes commas, and
// DATE columns are written DATETIME.
constexpr bool SqlServerStyle(TDbType type) {
    return type == TDbType::SqlServer || type == TDbType::SqlServerBritish;
}
// Type 5 also sets British date names when connecting.
constexpr bool BritishLanguage(TDbType type) { return type == TDbType::SqlServerBritish; }
// Type 7 keeps the suite tables in the schema "stratum" under quoted upper-case
// names (stratum."VKSQLFILES"); every other type writes them plain.
constexpr bool SuiteTablesQuoted(TDbType type) { return type == TDbType::PostgreSql; }

// The dialect adjustments of SetSQL for interface kinds 2 and 3: the lines are
// joined (each followed by CR LF); with upperCase every character outside quotes
// is upper-cased (a single or a double quote toggles one inside-quotes state);
// for database types 2 and 5 every "||" becomes "+" and SUBSTRING(X FROM a FOR b)
// becomes SUBSTRING(X , a , b) (cut at the first ")" after "SUBSTRING(").
std::string AdjustDialect(const std::vector<std::string>& lines, bool upperCase, TDbType type);
// The SUBSTRING rewrite alone, exactly as AdjustDialect applies it.
std::string RewriteSubstring(const std::string& text);

// The suite's own placeholders (":Param0", ":Params3", ":vcontent2" ...) in a
// statement the suite itself built, replaced in order by the engine's markers:
// marker(0) for the first, marker(1) for the second ... A ":" inside quotes or
// comments, a "::" cast and a ":" not followed by a letter or "_" are left alone.
// The number of placeholders replaced is stored in count when given.
std::string TranslatePlaceholders(const std::string& text,
                                  const std::function<std::string(int)>& marker,
                                  int* count = nullptr);

}  // namespace stratum
