// The PostgreSQL driver on libpq, the server's own client library: the ADO kind
// (interface kind 2) reaches a host or suite database of type 7 through it rather
// than through ODBC, which would copy every value of a large result once more.
//
// - Login settings go to the library as keyword/value pairs, never pasted into a
//   conninfo text, so no setting can smuggle in another keyword. The password is
//   never logged and never appears in a failure.
// - Session set-up after connecting, the same as the ODBC path gives a PostgreSQL
//   session: client_encoding UTF8 (the program's text), standard_conforming_strings
//   on (a backslash in a literal is just a backslash, as the suite's literal
//   routine assumes) and DateStyle 'ISO, DMY' (a date text such as '31/01/2024'
//   reads day first, as the suite writes it; ISO output is what the driver reads).
// - Statements are prepared on the server, so their columns are described before
//   they run (a table column declared NOT NULL is a required field, as the ODBC
//   driver reports it). Parameter values travel apart from the text ($1, $2 ...
//   markers); a statement keeps its prepared form while the parameters' types
//   stay the same. A text of several statements (no parameters) runs as plain
//   text.
// - Results are read row by row as the server sends them (single-row mode), so a
//   large result never sits whole in memory. Another statement on the same
//   connection (the data pump's inserts while its SELECT is read) first takes the
//   rest of the open result into memory.
// - Inside a transaction a failed statement undoes only itself (a savepoint is
//   taken before each statement), as the ODBC driver does, so a caller may still
//   commit what went before it.
// - Cancelling sends the server a cancel request (PQcancel) for the statement the
//   connection is running or streaming.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dataaccess/DbDriver.h"

namespace stratum {

struct TPgConnectOptions {
    std::string host;       // a host name, an address or a Unix socket folder; empty: the library's default
    std::string port;       // empty: 5432
    std::string database;   // empty: the user's name
    std::string user;
    std::string password;   // never logged
    std::string sslMode;    // libpq's sslmode ("disable", "prefer", "require" ...); empty: the default
    int connectTimeoutSeconds = 30;
};

// The login of a connection string of the settings, in either form the suite
// keeps: ADO ("Data Source=host:port;Initial Catalog=db;User ID=u;Password=p",
// "Extended Properties" included) or ODBC with a driver ("Driver={PostgreSQL
// Unicode};Server=host;Port=p;Database=db;UID=u;PWD=p").
TPgConnectOptions PgConnectOptionsFrom(std::string_view connectionString);

// Connects and sets the session up as above; raises EDbError with the server's
// or library's message (the password never appears in it).
std::unique_ptr<IDbConnection> OpenPgConnection(const TPgConnectOptions& options);

}  // namespace stratum
