// The database servers the test script starts (scripts/pg-server,
// scripts/mariadb-server) as the tests of every folder reach them, and the
// embedded Firebird engine's lock folder.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace stratum {

// The test PostgreSQL server, from STRATUM_PG_HOST (default 127.0.0.1),
// STRATUM_PG_PORT, STRATUM_PG_USER, STRATUM_PG_PASSWORD and STRATUM_PG_DB.
// Empty when STRATUM_PG_PORT is not set: the PostgreSQL cases are then skipped.
struct TPgServer {
    std::string host, port, user, password, database;

    static std::optional<TPgServer> FromEnvironment() {
        auto env = [](const char* name, const char* def) {
            const char* v = std::getenv(name);
            return std::string(v && *v ? v : def);
        };
        if (env("STRATUM_PG_PORT", "").empty()) return std::nullopt;
        return TPgServer{env("STRATUM_PG_HOST", "127.0.0.1"), env("STRATUM_PG_PORT", ""),
                         env("STRATUM_PG_USER", "stratum_test"), env("STRATUM_PG_PASSWORD", ""),
                         env("STRATUM_PG_DB", "stratum_test")};
    }
    // A plain ODBC connection string for psqlODBC.
    std::string OdbcString(const std::string& db = {}) const {
        return "Driver={PostgreSQL Unicode};Server=" + host + ";Port=" + port + ";Database=" +
               (db.empty() ? database : db) + ";Uid=" + user + ";Password=" + password +
               ";ByteaAsLongVarBinary=1";
    }
    // The settings' ADO form of the same connection.
    std::string AdoString(const std::string& db = {}) const {
        return "Provider=PostgreSQL OLE DB Provider;Data Source=" + host + ":" + port +
               ";Initial Catalog=" + (db.empty() ? database : db) + ";User ID=" + user +
               ";Password=" + password;
    }
    // A libpq connection URI (the reference data service library's remote URL),
    // its parts percent-encoded.
    std::string Uri() const {
        auto part = [](const std::string& s) {
            std::string out;
            for (unsigned char ch : s) {
                if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
                    out += static_cast<char>(ch);
                } else {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    out += '%';
                    out += kHex[ch >> 4];
                    out += kHex[ch & 15];
                }
            }
            return out;
        };
        return "postgresql://" + part(user) + ":" + part(password) + "@" + host + ":" + port + "/" + part(database);
    }
};

inline const char* kPgSkipReason =
    "PostgreSQL cases need the test server: set STRATUM_PG_PORT, STRATUM_PG_USER, "
    "STRATUM_PG_PASSWORD and STRATUM_PG_DB (scripts/pg-server start prints them)";

// A name no other test process uses at the same time (tests share one server).
inline std::string UniqueName(const std::string& base) {
    return base + "_" + std::to_string(::getpid());
}

// The embedded Firebird engine keeps its lock files in /tmp/firebird, which only
// root may create on this system; other users get a folder of their own.
inline void UseFirebirdLockFolder() {
    if (::getuid() == 0 || std::getenv("FIREBIRD_LOCK")) return;
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("stratum-fblock-" + std::to_string(::getuid())))
                                .string();
    std::filesystem::create_directories(dir);
    ::setenv("FIREBIRD_LOCK", dir.c_str(), 0);
}

// The test MariaDB server, from STRATUM_MARIADB_HOST (default 127.0.0.1),
// STRATUM_MARIADB_PORT, STRATUM_MARIADB_USER, STRATUM_MARIADB_PASSWORD and
// STRATUM_MARIADB_DB. Empty when STRATUM_MARIADB_PORT is not set: the MariaDB
// cases are then skipped.
struct TMariaDbServer {
    std::string host, port, user, password, database;

    static std::optional<TMariaDbServer> FromEnvironment() {
        auto env = [](const char* name, const char* def) {
            const char* v = std::getenv(name);
            return std::string(v && *v ? v : def);
        };
        if (env("STRATUM_MARIADB_PORT", "").empty()) return std::nullopt;
        return TMariaDbServer{env("STRATUM_MARIADB_HOST", "127.0.0.1"), env("STRATUM_MARIADB_PORT", ""),
                              env("STRATUM_MARIADB_USER", "stratum_test"),
                              env("STRATUM_MARIADB_PASSWORD", ""), env("STRATUM_MARIADB_DB", "stratum_test")};
    }
    // The host database's Server setting: host name and port.
    std::string Server() const { return host + ":" + port; }
};

inline const char* kMariaDbHostSkipReason =
    "MariaDB cases need the test server: set STRATUM_MARIADB_PORT, STRATUM_MARIADB_USER, "
    "STRATUM_MARIADB_PASSWORD and STRATUM_MARIADB_DB (scripts/mariadb-server start prints them)";

}  // namespace stratum
