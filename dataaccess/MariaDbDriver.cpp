// How the server's failures become the EDbError every part of the MariaDB driver
// raises. The driver's other files: MariaDbConnection.cpp (connecting, session
// set-up, transactions, cancelling), MariaDbStatement.cpp (prepare, execute, fetch),
// MariaDbValues.cpp (column types and values); MariaDbInternal.h holds what they
// share. Text needs no file of its own: the session's character set is utf8mb4,
// the program's own UTF-8.
#include "dataaccess/MariaDbDriver.h"

#include <mariadb/mysqld_error.h>

#include <string>

#include "dataaccess/MariaDbInternal.h"

namespace stratum::mariadbdriver {

namespace {

bool IsMissingTableCode(unsigned int code, const std::string&) {
    // 1051 Unknown table (DROP), 1146 Table doesn't exist, 1109 Unknown table in a
    // multi-table statement. Not SQLSTATE 42S02 on its own: a DROP TABLE of a view
    // (1965) carries it too, and that table is not missing.
    return code == ER_BAD_TABLE_ERROR || code == ER_NO_SUCH_TABLE || code == ER_UNKNOWN_TABLE;
}

}  // namespace

EDbError ConnectionError(MYSQL* mysql) {
    const std::string state = mysql_sqlstate(mysql);
    const unsigned int code = mysql_errno(mysql);
    return EDbError(mysql_error(mysql), state, static_cast<long>(code), IsMissingTableCode(code, state));
}

EDbError StatementError(MYSQL_STMT* stmt) {
    // An error that arrives while rows are read (a statement stopped by its time
    // limit) is recorded on the connection only.
    if (mysql_stmt_errno(stmt) == 0 && stmt->mysql && mysql_errno(stmt->mysql) != 0)
        return ConnectionError(stmt->mysql);
    const std::string state = mysql_stmt_sqlstate(stmt);
    const unsigned int code = mysql_stmt_errno(stmt);
    return EDbError(mysql_stmt_error(stmt), state, static_cast<long>(code),
                    IsMissingTableCode(code, state));
}

}  // namespace stratum::mariadbdriver
