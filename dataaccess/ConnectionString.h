// Connection strings of the settings files. The settings carry ADO connection
// strings ("Provider=...;Data Source=...;Initial Catalog=...;User ID=...;
// Password=..."); here they are turned into ODBC connection strings for unixODBC.
// A plain ODBC string (one with a DSN=, FILEDSN= or Driver= item) passes through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DbKinds.h"

namespace stratum {

struct TConnectionItem {
    std::string key;
    std::string value;
};

// Splits "key=value;key=value". Values may be enclosed in double or single quotes
// (ADO, a doubled quote inside stands for one) or in braces (ODBC, "}}" inside
// stands for "}"); enclosed values may hold ";". Keys are trimmed; unenclosed
// values too. Items without "=" are skipped.
std::vector<TConnectionItem> ParseConnectionString(std::string_view text);
// The value of the first item with that key (ignoring case); empty when absent.
std::string ConnectionItemValue(const std::vector<TConnectionItem>& items, std::string_view key);
// Whether the text already is an ODBC connection string (DSN=, FILEDSN= or Driver=).
bool IsOdbcConnectionString(std::string_view text);

// The ODBC form of an ADO connection string, for a host database of the given
// IntDBType:
// - DSN= / FILEDSN= / Driver= strings keep their items; only the ADO-only items
//   (Provider, Persist Security Info ...) are dropped, and an ODBC string inside
//   "Extended Properties" (the MSDASQL provider's form) is taken in.
// - Otherwise the driver comes from the database type (7: "PostgreSQL Unicode",
//   2 and 5: "FreeTDS"; another type raises "No ODBC driver is known for database
//   type <n>"); Data Source becomes Server (a ",port" or ":port" suffix becomes
//   Port), Initial Catalog becomes Database, User ID becomes UID, Password stays
//   Password (psqlODBC and FreeTDS both read it); other items pass through.
// - For type 7, ByteaAsLongVarBinary=1 (bytea as binary values) and BoolsAsChar=0
//   (booleans as booleans) are added unless the string sets them.
// Values are re-enclosed in braces when they need it.
std::string AdoToOdbcConnectionString(std::string_view ado, TDbType type);
// The same for the type as the settings store it.
inline std::string AdoToOdbcConnectionString(std::string_view ado, int intDBType) {
    return AdoToOdbcConnectionString(ado, ToDbType(intDBType));
}

}  // namespace stratum
