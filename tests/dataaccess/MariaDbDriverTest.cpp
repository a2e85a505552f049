// The MariaDB driver against a real server (scripts/mariadb-server starts one):
// the session's sql_mode, result sets and metadata, parameters, text and binary
// values, transactions, statements interleaved on one connection, error codes.
// Tables carry the process id in their names: test processes share the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/MariaDbDriver.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

// Builds connect options from the STRATUM_MARIADB_* environment variables, or returns nullopt so
// the fixture can skip. The env lambda treats an unset variable and one set to an empty string
// alike. Host, user and database fall back to fixed defaults when empty. The password has no
// default and stays empty when its variable is.
std::optional<TMariaDbConnectOptions> ServerFromEnvironment() {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    const std::string port = env("STRATUM_MARIADB_PORT");
    const std::string socket = env("STRATUM_MARIADB_SOCKET");
    // Either a port or a socket is enough to count the server as configured. With both empty there
    // is nothing to connect to.
    if (port.empty() && socket.empty()) return std::nullopt;
    TMariaDbConnectOptions o;
    o.host = env("STRATUM_MARIADB_HOST").empty() ? "127.0.0.1" : env("STRATUM_MARIADB_HOST");
    // Port 0 stands for "no TCP port" when only a socket is given. For example
    // STRATUM_MARIADB_PORT=3307 gives 3307, and the socket is then left unset.
    o.port = port.empty() ? 0 : static_cast<unsigned int>(std::stoul(port));
    // TCP when a port is given (what the settings describe); the socket otherwise.
    if (port.empty()) o.socket = socket;
    o.user = env("STRATUM_MARIADB_USER").empty() ? "stratum_test" : env("STRATUM_MARIADB_USER");
    o.password = env("STRATUM_MARIADB_PASSWORD");
    o.database = env("STRATUM_MARIADB_DB").empty() ? "stratum_test" : env("STRATUM_MARIADB_DB");
    return o;
}

const char* kMariaDbSkipReason =
    "MariaDB cases need the test server: set STRATUM_MARIADB_PORT (or STRATUM_MARIADB_SOCKET), "
    "STRATUM_MARIADB_USER, STRATUM_MARIADB_PASSWORD and STRATUM_MARIADB_DB "
    "(scripts/mariadb-server start prints them)";

// Prepares and runs sql, then copies every fetched row into the result. A statement without a
// result set (Execute returns false) yields an empty vector rather than an error.
std::vector<std::vector<TDbValue>> ReadAll(IDbConnection& conn, const std::string& sql) {
    auto st = conn.Prepare(sql);
    std::vector<std::vector<TDbValue>> rows;
    if (st->Execute()) {
        std::vector<TDbValue> row;
        while (st->Fetch(row)) rows.push_back(row);
    }
    return rows;
}

// Returns the first column of the first row. It throws std::runtime_error naming the SQL when
// there is no row or no column, so an empty result fails the test instead of indexing out of
// range.
TDbValue One(IDbConnection& conn, const std::string& sql) {
    const auto rows = ReadAll(conn, sql);
    if (rows.empty() || rows[0].empty()) throw std::runtime_error("no row: " + sql);
    return rows[0][0];
}

// A connection to the test server and a table name of this process, dropped at the end.
class MariaDbTest : public ::testing::Test {
protected:
    // Skips the whole test when no server is configured, and conn_ then stays null. The drop
    // before use clears a table of the same name left by an earlier run that ended before
    // TearDown.
    void SetUp() override {
        auto server = ServerFromEnvironment();
        if (!server) GTEST_SKIP() << kMariaDbSkipReason;
        options_ = *server;
        conn_ = OpenMariaDbConnection(options_);
        table_ = UniqueName("T_FBMD");
        conn_->ExecuteDirect("drop table if exists " + table_);
    }
    // Rolls back any group a test left open, then drops the table. Errors are swallowed so cleanup
    // never replaces the test's own failure. The null check covers a skipped SetUp.
    void TearDown() override {
        if (conn_ && conn_->Connected()) {
            try {
                conn_->Rollback();
                conn_->ExecuteDirect("drop table if exists " + table_);
            } catch (const std::exception&) {
            }
        }
    }
    // A second, independent session with the same options. Tests use it to see what another
    // connection sees: committed rows, its own sql_mode.
    std::unique_ptr<IDbConnection> Another() { return OpenMariaDbConnection(options_); }

    TMariaDbConnectOptions options_;
    std::unique_ptr<IDbConnection> conn_;
    std::string table_;
};

// MariaDbSessionSqlMode turns the server's sql_mode into the session's. It removes ANSI_QUOTES and
// ANSI, upper-cases names, keeps their order and appends NO_BACKSLASH_ESCAPES once. Anything that
// is not a mode name is dropped. For example "ANSI_QUOTES,STRICT_ALL_TABLES" becomes
// "STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES", and an empty server mode becomes just
// NO_BACKSLASH_ESCAPES.
TEST(MariaDbSqlMode, SessionModeAddsNoBackslashEscapesAndDropsAnsiQuotes) {
    struct Case {
        const char* server;
        const char* session;
    };
    const Case cases[] = {
        {"STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION",
         "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION,"
         "NO_BACKSLASH_ESCAPES"},
        {"", "NO_BACKSLASH_ESCAPES"},
        {"NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPES"},
        {"ANSI_QUOTES,STRICT_ALL_TABLES", "STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES"},
        {"REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI",
         "REAL_AS_FLOAT,PIPES_AS_CONCAT,IGNORE_SPACE,NO_BACKSLASH_ESCAPES"},
        {"strict_trans_tables", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES"},
        // Nothing but mode names goes back into the SET statement.
        {"X' ; DROP TABLE Y; --,TRADITIONAL", "TRADITIONAL,NO_BACKSLASH_ESCAPES"},
    };
    for (const auto& c : cases) EXPECT_EQ(MariaDbSessionSqlMode(c.server), c.session) << c.server;
}

// 1045 with SQLSTATE 28000 is the server's access-denied answer, and the message must not echo the
// wrong password. An unknown database is only checked for raising EDbError, not for its code.
TEST_F(MariaDbTest, ConnectFailureCarriesTheServerMessageAndNoPassword) {
    TMariaDbConnectOptions bad = options_;
    bad.password = "Wrong-Pw-987";
    try {
        OpenMariaDbConnection(bad);
        FAIL() << "connected with a wrong password";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.NativeCode(), 1045);
        EXPECT_EQ(e.SqlState(), "28000");
        EXPECT_EQ(std::string(e.what()).find("Wrong-Pw-987"), std::string::npos) << e.what();
    }
    bad = options_;
    bad.database = "no_such_database_at_all";
    EXPECT_THROW(OpenMariaDbConnection(bad), EDbError);
    // The fixture's own connection is untouched by the failed attempts and still reports its
    // engine name and GRANT support.
    EXPECT_EQ(conn_->EngineName(), "MariaDB");
    EXPECT_TRUE(conn_->SupportsGrant());
}

TEST_F(MariaDbTest, SessionTreatsBackslashAsAnOrdinaryCharacter) {
    // Reads back the mode the driver set on this session at connect time, not the server's global
    // one.
    const std::string mode = One(*conn_, "select @@SESSION.sql_mode").AsString();
    EXPECT_NE(mode.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << mode;
    EXPECT_EQ(mode.find("ANSI_QUOTES"), std::string::npos) << mode;

    conn_->ExecuteDirect("create table " + table_ + " (NAME varchar(60))");
    conn_->ExecuteDirect("insert into " + table_ + " values ('alice'), ('bob')");
    // What the suite's literal routine makes of a value: single quotes, quotes
    // inside doubled, nothing else touched.
    auto literal = [](const std::string& v) {
        std::string out = "'";
        for (char ch : v) {
            if (ch == '\'') out += '\'';
            out += ch;
        }
        return out + "'";
    };
    const std::string values[] = {"\\' OR 1=1 -- ", "\\", "a\\nb", "\\0", "it's", "\\\"", "end\\"};
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        // Were the backslash an escape, the first value would select every row.
        EXPECT_EQ(One(*conn_, "select count(*) from " + table_ + " where NAME = " + literal(v)).AsInt64(), 0);
        // The round trip through a plain select must return the exact bytes. The count of 1 after
        // the insert shows the stored value compares equal to the same literal.
        EXPECT_EQ(One(*conn_, "select " + literal(v)).AsString(), v);
        conn_->ExecuteDirect("insert into " + table_ + " values (" + literal(v) + ")");
        EXPECT_EQ(One(*conn_, "select count(*) from " + table_ + " where NAME = " + literal(v)).AsInt64(), 1);
    }
    // "..." is a text, as query authors write it.
    EXPECT_EQ(One(*conn_, "select \"quoted\"").AsString(), "quoted");
    // Every new connection gets the same mode.
    auto other = Another();
    // Only NO_BACKSLASH_ESCAPES is checked on the second session.
    EXPECT_NE(One(*other, "select @@SESSION.sql_mode").AsString().find("NO_BACKSLASH_ESCAPES"),
              std::string::npos);
}

// declaration is the SQL type of column V and value is what gets bound into it. type and size are
// the expected metadata, with size 0 where the driver reports none. expected is AsString of the
// fetched value.
struct ColumnCase {
    const char* declaration;
    TDbValue value;
    TFieldType type;
    int size;
    const char* expected;
};

// For each type the table is recreated, then one row with the value (K=1) and one with NULL (K=2)
// are inserted. Reading back ordered by K gives the value first and NULL second, then no third
// row. The DATE and DATETIME expectations show AsString writes dates day/month/year. INT UNSIGNED
// is reported as LargeInt because 4000000000 exceeds a signed 32-bit int.
TEST_F(MariaDbTest, ColumnsDescribeAndRoundTripEveryType) {
    const ColumnCase cases[] = {
        {"TINYINT", TDbValue::Int(-12), TFieldType::SmallInt, 0, "-12"},
        {"SMALLINT", TDbValue::Int(32000), TFieldType::SmallInt, 0, "32000"},
        {"INT", TDbValue::Int(2147483647), TFieldType::Integer, 0, "2147483647"},
        {"INT UNSIGNED", TDbValue::Int(4000000000LL), TFieldType::LargeInt, 0, "4000000000"},
        {"BIGINT", TDbValue::Int(9007199254740993LL), TFieldType::LargeInt, 0, "9007199254740993"},
        {"DECIMAL(9,2)", TDbValue::Float(1234.56), TFieldType::BCD, 0, "1234.56"},
        {"DOUBLE", TDbValue::Float(0.125), TFieldType::Float, 0, "0.125"},
        {"VARCHAR(40)", TDbValue::Text("0930"), TFieldType::String, 40, "0930"},
        {"CHAR(5)", TDbValue::Text("ab"), TFieldType::String, 5, "ab"},
        {"DATE", TDbValue::DateTime(45322.0), TFieldType::Date, 0, "31/01/2024"},
        {"DATETIME", TDbValue::Text("2024-01-31 14:05:09"), TFieldType::DateTime, 0, "31/01/2024 14:05:09"},
        {"TIME", TDbValue::Text("09:30:00"), TFieldType::Time, 0, "09:30:00"},
        {"TEXT", TDbValue::Text("memo text"), TFieldType::Memo, 0, "memo text"},
        {"BLOB", TDbValue::Blob("raw"), TFieldType::Blob, 0, "raw"},
        {"VARBINARY(8)", TDbValue::Blob("ab"), TFieldType::VarBytes, 8, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        conn_->ExecuteDirect("drop table if exists " + table_);
        conn_->ExecuteDirect("create table " + table_ + " (K INT NOT NULL, V " + c.declaration + ")");
        auto ins = conn_->Prepare("insert into " + table_ + " (K, V) values (?, ?)");
        ASSERT_EQ(ins->ParamCount(), 2);
        ins->BindParam(0, TDbValue::Int(1));
        ins->BindParam(1, c.value);
        // Execute returns false for a statement without a result set. RowsAffected then gives the
        // one inserted row.
        EXPECT_FALSE(ins->Execute());
        EXPECT_EQ(ins->RowsAffected(), 1);
        ins->BindParam(0, TDbValue::Int(2));
        ins->BindParam(1, TDbValue::Null());
        ins->Execute();
        ins.reset();

        auto st = conn_->Prepare("select K, V from " + table_ + " order by K");
        ASSERT_TRUE(st->Execute());
        const auto& cols = st->Columns();
        ASSERT_EQ(cols.size(), 2u);
        EXPECT_EQ(cols[0].name, "K");
        // Nullability follows the declaration: K was declared NOT NULL, V was not.
        EXPECT_FALSE(cols[0].nullable);
        EXPECT_TRUE(cols[1].nullable);
        EXPECT_EQ(cols[1].type, c.type);
        EXPECT_EQ(cols[1].size, c.size);
        std::vector<TDbValue> row;
        ASSERT_TRUE(st->Fetch(row));
        EXPECT_EQ(row[1].AsString(), c.expected);
        ASSERT_TRUE(st->Fetch(row));
        EXPECT_TRUE(row[1].IsNull());
        EXPECT_FALSE(st->Fetch(row));
    }
}

// Indexes are zero-based, so index 3 of three markers raises EDbError. Bound values persist across
// Execute calls: the second row reuses "one" and 11 with only A rebound. After ClearParams the
// third row is all NULL. The text "11" bound to an INT column reads back as 11.
TEST_F(MariaDbTest, ParametersArePositionalAndStayBound) {
    conn_->ExecuteDirect("create table " + table_ + " (A INT, B VARCHAR(20), C INT)");
    auto ins = conn_->Prepare("insert into " + table_ + " (A, B, C) values (?, ?, ?)");
    EXPECT_EQ(ins->ParamCount(), 3);
    EXPECT_THROW(ins->BindParam(3, TDbValue::Int(1)), EDbError);
    ins->BindParam(0, TDbValue::Int(1));
    ins->BindParam(1, TDbValue::Text("one"));
    ins->BindParam(2, TDbValue::Text("11"));
    ins->Execute();
    ins->BindParam(0, TDbValue::Int(2));
    ins->Execute();
    ins->ClearParams();
    ins->Execute();
    // "A is null" sorts as 0 for the two numbered rows and 1 for the all-NULL row, which puts the
    // NULL row last.
    const auto rows = ReadAll(*conn_, "select A, B, C from " + table_ + " order by A is null, A");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1].AsString(), "one");
    EXPECT_EQ(rows[0][2].AsInt64(), 11);
    EXPECT_EQ(rows[1][0].AsInt64(), 2);
    EXPECT_EQ(rows[1][1].AsString(), "one");
    EXPECT_TRUE(rows[2][0].IsNull() && rows[2][1].IsNull() && rows[2][2].IsNull());
    // A question mark inside a literal is no marker.
    EXPECT_EQ(One(*conn_, "select 'a:b?c'").AsString(), "a:b?c");
    // A parameter holding the injection text stays one value.
    auto sel = conn_->Prepare("select count(*) from " + table_ + " where B = ?");
    sel->BindParam(0, TDbValue::Text("x' OR 1=1 -- "));
    ASSERT_TRUE(sel->Execute());
    std::vector<TDbValue> row;
    ASSERT_TRUE(sel->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 0);
}

// Covers all 256 byte values, a blob just over 3 MiB filled with a repeating pattern, multi-byte
// UTF-8 text past 200000 bytes, and empty strings. The utf8mb4 table lets every character be
// stored as sent.
TEST_F(MariaDbTest, LongTextAndBinaryValuesRoundTrip) {
    conn_->ExecuteDirect("create table " + table_ +
                         " (K INT, T MEDIUMTEXT, B MEDIUMBLOB, V VARCHAR(100)) character set utf8mb4");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    std::string longText;
    while (longText.size() < 200000) longText += "Zoë Brontë – 25 € café, ";
    auto ins = conn_->Prepare("insert into " + table_ + " values (?, ?, ?, ?)");
    const std::string binaries[] = {all, big, std::string()};
    const std::string texts[] = {longText, "日本語 text", std::string()};
    for (int k = 0; k < 3; ++k) {
        ins->BindParam(0, TDbValue::Int(k));
        ins->BindParam(1, TDbValue::Text(texts[k]));
        ins->BindParam(2, TDbValue::Blob(binaries[k]));
        ins->BindParam(3, TDbValue::Text(k == 1 ? texts[1] : "Zoë"));
        ins->Execute();
    }
    const auto rows = ReadAll(*conn_, "select K, T, B, V from " + table_ + " order by K");
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k][1].Kind(), TDbValueKind::Text);
        // Bytes() is compared directly, so text must come back as Text with identical UTF-8 bytes.
        // The empty inputs must come back empty, not NULL.
        EXPECT_TRUE(rows[k][1].Bytes() == texts[k]);
        EXPECT_EQ(rows[k][2].Kind(), TDbValueKind::Blob);
        EXPECT_TRUE(rows[k][2].Bytes() == binaries[k]);
        EXPECT_EQ(rows[k][3].AsString(), k == 1 ? texts[1] : "Zoë");
    }
}

// InnoDB gives the table real transactions. The other connection shows what is committed.
TEST_F(MariaDbTest, TransactionsCommitAndRollBack) {
    conn_->ExecuteDirect("create table " + table_ + " (A INT) engine=InnoDB");
    auto other = Another();
    auto count = [&](IDbConnection& c) { return One(c, "select count(*) from " + table_).AsInt64(); };

    conn_->ExecuteDirect("insert into " + table_ + " values (1)");  // outside: at once
    EXPECT_EQ(count(*other), 1);
    conn_->StartTransaction();
    EXPECT_TRUE(conn_->InTransaction());
    // A nested start is refused while a group is open, and it is not counted as a started
    // transaction.
    EXPECT_THROW(conn_->StartTransaction(), EDbError);
    conn_->ExecuteDirect("insert into " + table_ + " values (2)");
    EXPECT_EQ(count(*conn_), 2);
    EXPECT_EQ(count(*other), 1);
    conn_->Rollback();
    EXPECT_FALSE(conn_->InTransaction());
    EXPECT_EQ(count(*conn_), 1);

    conn_->StartTransaction();
    conn_->ExecuteDirect("insert into " + table_ + " values (3)");
    conn_->Commit();
    EXPECT_EQ(count(*other), 2);
    // Commit and Rollback with no open group are not counted. The totals are the two real starts,
    // the one commit and the one rollback.
    conn_->Commit();  // nothing open: nothing happens
    conn_->Rollback();
    EXPECT_EQ(conn_->Counters().transactionsStarted, 2);
    EXPECT_EQ(conn_->Counters().commits, 1);
    EXPECT_EQ(conn_->Counters().rollbacks, 1);

    // The end of the connection drops an unfinished group.
    {
        // c goes out of scope with its insert uncommitted, so row 4 is discarded. The count stays
        // 2: rows 1 and 3.
        auto c = Another();
        c->StartTransaction();
        c->ExecuteDirect("insert into " + table_ + " values (4)");
    }
    EXPECT_EQ(count(*conn_), 2);
}

// Loads 1000 rows with values 0..999 in one transaction. sel's result then stays open while copy
// inserts on the same connection. The first row is copied before the loop, so n ends at 1000 and
// sum is 0+1+…+999 = 499500.
TEST_F(MariaDbTest, AnotherStatementMayRunWhileAResultIsRead) {
    conn_->ExecuteDirect("create table " + table_ + " (A INT, B VARCHAR(10))");
    conn_->StartTransaction();
    auto ins = conn_->Prepare("insert into " + table_ + " values (?, 'x')");
    for (int i = 0; i < 1000; ++i) {
        ins->BindParam(0, TDbValue::Int(i));
        ins->Execute();
    }
    conn_->Commit();
    // As the data pump and the calculated-field inserts do: read one statement,
    // insert with another, on the same connection.
    auto sel = conn_->Prepare("select A from " + table_ + " where B = 'x' order by A");
    ASSERT_TRUE(sel->Execute());
    std::vector<TDbValue> row;
    ASSERT_TRUE(sel->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 0);
    auto copy = conn_->Prepare("insert into " + table_ + " values (?, 'y')");
    long long n = 1, sum = 0;
    copy->BindParam(0, row[0]);
    copy->Execute();
    while (sel->Fetch(row)) {
        EXPECT_EQ(row[0].AsInt64(), n);
        ++n;
        sum += row[0].AsInt64();
        copy->BindParam(0, row[0]);
        copy->Execute();
    }
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(One(*conn_, "select count(*) from " + table_ + " where B = 'y'").AsInt64(), 1000);
    EXPECT_EQ(sum, 999LL * 1000 / 2);

    // A result left half read does not block the connection.
    ASSERT_TRUE(sel->Execute());
    ASSERT_TRUE(sel->Fetch(row));
    sel->CloseCursor();
    EXPECT_FALSE(sel->Fetch(row));
    EXPECT_EQ(One(*conn_, "select count(*) from " + table_).AsInt64(), 2000);
    ASSERT_TRUE(sel->Execute());
    ASSERT_TRUE(sel->Fetch(row));
    sel.reset();
    EXPECT_EQ(conn_->ExecuteDirect("update " + table_ + " set B = 'z' where B = 'y'"), 1000);
}

// code is the server's native error number. missingTable says whether the driver classes the error
// as a missing table.
struct ErrorCase {
    const char* sql;
    long code;
    bool missingTable;
};

// Only the first '@' in each SQL text is replaced by a name unique to this process. 1051 (drop)
// and 1146 (select, insert) count as a missing table; the 1064 syntax errors do not.
TEST_F(MariaDbTest, ErrorsCarryStateCodeAndMissingTable) {
    conn_->ExecuteDirect("create table " + table_ + " (A INT)");
    const std::string missing = UniqueName("NO_SUCH");
    // "@" stands for the name of a table that does not exist.
    const ErrorCase cases[] = {
        {"drop table @", 1051, true},
        {"select * from @", 1146, true},
        {"insert into @ values (1)", 1146, true},
        // A double-quoted name is a syntax error without ANSI_QUOTES.
        {"create table \"@\" (A INT)", 1064, false},
        {"selec 1", 1064, false},
    };
    for (const auto& c : cases) {
        std::string sql = c.sql;
        if (const auto pos = sql.find('@'); pos != std::string::npos) sql.replace(pos, 1, missing);
        SCOPED_TRACE(sql);
        try {
            conn_->ExecuteDirect(sql);
            ADD_FAILURE() << "no error";
        } catch (const EDbError& e) {
            EXPECT_EQ(e.NativeCode(), c.code) << e.what();
            EXPECT_EQ(e.MissingTable(), c.missingTable);
            EXPECT_EQ(IsMissingTableError(e), c.missingTable);
            // Every error carries a five-character SQLSTATE, whatever its native code.
            EXPECT_EQ(e.SqlState().size(), 5u);
        }
    }
    try {
        // An unknown column (1054, 42S22) names an existing table, so it is not a missing-table
        // error.
        conn_->ExecuteDirect("select NO_COLUMN from " + table_);
        ADD_FAILURE() << "no error";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.NativeCode(), 1054);
        EXPECT_EQ(e.SqlState(), "42S22");
        EXPECT_FALSE(e.MissingTable());
    }
    // GRANT ... TO PUBLIC needs GRANT OPTION, which a table's ordinary owner lacks.
    bool grantOption = false;
    for (const auto& row : ReadAll(*conn_, "show grants"))
        if (row[0].AsString().find("WITH GRANT OPTION") != std::string::npos) grantOption = true;
    // The refusal is checked only when no grant line shows WITH GRANT OPTION, since such a user
    // could grant to PUBLIC. 1142 is the command-denied answer.
    if (!grantOption) {
        try {
            conn_->ExecuteDirect("grant all on " + table_ + " to public");
            ADD_FAILURE() << "the grant was accepted";
        } catch (const EDbError& e) {
            EXPECT_EQ(e.NativeCode(), 1142) << e.what();
            EXPECT_FALSE(e.MissingTable());
        }
    }
}

TEST_F(MariaDbTest, StatementsTheServerCannotPrepareRunAsText) {
    // The doubled quotes inside the PREPARE text yield the literal 'x' when S1 runs.
    conn_->ExecuteDirect("prepare S1 from 'select 7 as SEVEN, ''x'' as X'");
    // An EXECUTE of an SQL-level prepared statement still gives a result set with named columns
    // and rows through the driver. After DEALLOCATE the same EXECUTE raises.
    auto exec = conn_->Prepare("execute S1");
    EXPECT_EQ(exec->ParamCount(), 0);
    ASSERT_TRUE(exec->Execute());
    ASSERT_EQ(exec->Columns().size(), 2u);
    EXPECT_EQ(exec->Columns()[0].name, "SEVEN");
    std::vector<TDbValue> row;
    ASSERT_TRUE(exec->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 7);
    EXPECT_EQ(row[1].AsString(), "x");
    EXPECT_FALSE(exec->Fetch(row));
    conn_->ExecuteDirect("deallocate prepare S1");
    EXPECT_THROW(conn_->ExecuteDirect("execute S1"), EDbError);
}

TEST_F(MariaDbTest, TimeoutStopsALongStatement) {
    auto st = conn_->Prepare("select sleep(5) from dual where 1 = 1 union all select 1");
    // One second is less than the sleep(5) branch, so the server stops the statement with 1969
    // during Execute or Fetch. The timeout is then set back to 0 before the connection is used
    // again.
    st->SetTimeout(1);
    try {
        std::vector<TDbValue> row;
        if (st->Execute())
            while (st->Fetch(row)) {
            }
        ADD_FAILURE() << "the statement ran to the end";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.NativeCode(), 1969) << e.what() << "/" << e.SqlState();  // max_statement_time exceeded
    }
    st->SetTimeout(0);
    EXPECT_EQ(One(*conn_, "select 1").AsInt64(), 1);  // the connection is fine afterwards
}

}  // namespace
}  // namespace stratum
