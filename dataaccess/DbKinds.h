// The two numbers of a host database's settings that decide how it is reached
// and which SQL it speaks, as enumerations:
//   TDbInterface  the interface kind, key "Interface" (THostDataBase::Interface)
//   TDbType       the database type, key "IntDBType" (THostDataBase::DbType)
//
// Both keep exactly the number the settings hold. A number without a name here (a
// type of a newer suite, a slip of the pen in a settings file) is still a valid
// value of the enumeration and converts back to the same integer, so it is logged,
// compared and written back unchanged; code that asks for a named value simply
// does not find it. What each kind does lives in its engine (HostEngine.h); what
// each type means for the SQL text lives in SqlDialect.h.
#pragma once

namespace stratum {

enum class TDbInterface : int {
    Sqlite = 0,       // the embedded SQLite engine (in place of BDE)
    Firebird = 1,     // the Firebird client library (in place of IBX)
    Odbc = 2,         // unixODBC (in place of ADO)
    DataService = 3,  // the data service library
    MariaDb = 4,      // MariaDB Connector/C (in place of ZeosLib)
};

enum class TDbType : int {
    FileTables = 0,        // file tables; a temporary table keeps its plain name
    Firebird = 1,          // InterBase / Firebird style
    SqlServer = 2,         // SQL Server style
    SqlServerBritish = 5,  // SQL Server style, British language set on connecting
    DbfFiles = 6,          // file tables, temporary ones named as .DBF files
    PostgreSql = 7,        // PostgreSQL; the suite tables in the quoted "stratum" schema
};

// Any stored integer, named or not (an enumeration with a fixed underlying type
// holds every value of that type).
constexpr TDbInterface ToDbInterface(int stored) { return static_cast<TDbInterface>(stored); }
constexpr TDbType ToDbType(int stored) { return static_cast<TDbType>(stored); }
// The integer as the settings hold it.
constexpr int ToInt(TDbInterface kind) { return static_cast<int>(kind); }
constexpr int ToInt(TDbType type) { return static_cast<int>(type); }

// Kinds 0 to 4. Every other number is an interface this program does not know:
// the host database answers it with "Host DB Interface unknown", TVkQuery with
// "DBInterface not defined for ...".
constexpr bool IsKnown(TDbInterface kind) { return ToInt(kind) >= 0 && ToInt(kind) <= 4; }

}  // namespace stratum
