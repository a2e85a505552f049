// The PostgreSQL driver on libpq against the test server: column types and values
// the same as the ODBC path gives for the same columns, NULLs, parameters of every
// kind, a large result read with memory flat, cancelling, failures with their
// SQLSTATE, a failed login, transactions whose failed statement undoes only
// itself, another statement while a result streams, a statement that outlives its
// connection, the login read from the settings' strings, and the ADO kind
// choosing this driver for PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dataaccess/ConnectionString.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/PgDriver.h"
#include "functions/DateTime.h"
#include "tests/dataaccess/EngineFixture.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

using namespace std::chrono_literals;

// Only the five server fields are set; the other fields of TPgConnectOptions keep their defaults.
TPgConnectOptions Login(const TPgServer& pg) {
    TPgConnectOptions o;
    o.host = pg.host;
    o.port = pg.port;
    o.database = pg.database;
    o.user = pg.user;
    o.password = pg.password;
    return o;
}

class PgDriver : public ::testing::Test {
protected:
    // When no server is configured the test is skipped before any connection is opened, so conn_
    // stays null.
    void SetUp() override {
        pg_ = TPgServer::FromEnvironment();
        if (!pg_) GTEST_SKIP() << kPgSkipReason;
        conn_ = OpenPgConnection(Login(*pg_));
    }
    // Nothing is dropped when the test was skipped or the test itself disconnected. A failing drop
    // is swallowed so that cleanup of one table does not stop the rest.
    void TearDown() override {
        if (!conn_ || !conn_->Connected()) return;
        for (const auto& t : tables_) {
            try {
                conn_->ExecuteDirect("DROP TABLE IF EXISTS " + t);
            } catch (const std::exception&) {
            }
        }
    }
    // The table gets a unique name, and any leftover with that name is dropped. It is recorded for
    // TearDown but not created; the caller creates it.
    std::string Table(const std::string& base) {
        tables_.push_back(UniqueName(base));
        conn_->ExecuteDirect("DROP TABLE IF EXISTS " + tables_.back());
        return tables_.back();
    }
    // All rows of a statement, every value as text ("<null>" for NULL).
    static std::vector<std::vector<std::string>> Rows(IDbStatement& st) {
        std::vector<std::vector<std::string>> rows;
        std::vector<TDbValue> row;
        // A statement that gives no result set makes Execute return false, and then no rows are
        // read.
        if (!st.Execute()) return rows;
        while (st.Fetch(row)) {
            rows.emplace_back();
            for (const auto& v : row) rows.back().push_back(v.IsNull() ? "<null>" : v.AsString());
        }
        return rows;
    }
    // The statement is destroyed on return, so no cursor is left open on the shared connection.
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        auto st = conn_->Prepare(sql);
        return Rows(*st);
    }
    // EXPECT is used here because ASSERT cannot return from a function with a value. If no row
    // came back, row.at(0) throws rather than reading past the end.
    long long Count(const std::string& table) {
        auto st = conn_->Prepare("select count(*) from " + table);
        std::vector<TDbValue> row;
        EXPECT_TRUE(st->Execute());
        EXPECT_TRUE(st->Fetch(row));
        return row.at(0).AsInt64();
    }

    // This is empty when the environment names no server; every test checks for that through
    // SetUp.
    std::optional<TPgServer> pg_;
    std::unique_ptr<IDbConnection> conn_;
    // These are the names that Table handed out, dropped again in TearDown.
    std::vector<std::string> tables_;
};

// ---------------------------------------------------------------------------
// Types: each column as the ODBC path describes it, and its value read back.

struct TTypeCase {
    const char* type;   // the server's type, as a cast names it
    const char* value;  // a literal of that type
    TFieldType field;
    int size;             // characters of a text field, else 0
    const char* text;     // the value as TDbValue::AsString gives it
    TDbValueKind kind;
};

// Some rows are worth noting. char(5) comes back padded to its width, so "ab" becomes "ab   ".
// varchar without a length reports 255. uuid reports 37 and upper case. timetz is not a time type
// and reads as text. bytea has empty text because it is compared as bytes. The timestamp's
// milliseconds do not show in its text. The date literal is day first.
const TTypeCase kTypes[] = {
    {"int2", "-32768", TFieldType::SmallInt, 0, "-32768", TDbValueKind::Integer},
    {"int4", "2147483647", TFieldType::Integer, 0, "2147483647", TDbValueKind::Integer},
    {"int8", "-9223372036854775807", TFieldType::LargeInt, 0, "-9223372036854775807", TDbValueKind::Integer},
    {"numeric(10,2)", "12345.67", TFieldType::BCD, 0, "12345.67", TDbValueKind::Float},
    {"numeric", "-0.125", TFieldType::BCD, 0, "-0.125", TDbValueKind::Float},
    {"float4", "1.5", TFieldType::Float, 0, "1.5", TDbValueKind::Float},
    {"float8", "0.1", TFieldType::Float, 0, "0.1", TDbValueKind::Float},
    {"bool", "true", TFieldType::Boolean, 0, "True", TDbValueKind::Boolean},
    {"text", "'Zoë ☃ O''Brien \\'", TFieldType::Memo, 0, "Zoë ☃ O'Brien \\", TDbValueKind::Text},
    {"varchar(40)", "'abc'", TFieldType::String, 40, "abc", TDbValueKind::Text},
    {"varchar", "'no length'", TFieldType::String, 255, "no length", TDbValueKind::Text},
    {"char(5)", "'ab'", TFieldType::String, 5, "ab   ", TDbValueKind::Text},
    {"date", "'31/01/2024'", TFieldType::Date, 0, "31/01/2024", TDbValueKind::DateTime},
    {"timestamp", "'2024-01-31 12:34:56.789'", TFieldType::DateTime, 0, "31/01/2024 12:34:56",
     TDbValueKind::DateTime},
    {"time", "'23:59:58'", TFieldType::Time, 0, "23:59:58", TDbValueKind::DateTime},
    {"bytea", "'\\x00ff41'", TFieldType::Blob, 0, "", TDbValueKind::Blob},
    {"money", "'-1234.5'", TFieldType::Float, 0, "-1234.5", TDbValueKind::Float},
    {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", TFieldType::Guid, 37, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
     TDbValueKind::Text},
    {"name", "'pg_class'", TFieldType::String, 63, "pg_class", TDbValueKind::Text},
    {"interval", "'1 day'", TFieldType::String, 32, "1 day", TDbValueKind::Text},
    {"timetz", "'12:00+02'", TFieldType::String, 255, "12:00:00+02", TDbValueKind::Text},
    {"oid", "5", TFieldType::Integer, 0, "5", TDbValueKind::Integer},
    {"timestamptz", "'2024-01-31 12:34:56'", TFieldType::DateTime, 0, "31/01/2024 12:34:56", TDbValueKind::DateTime},
};

// Each type is selected once as a value and once as a typed NULL through both drivers. The libpq
// driver must match the expected row and the ODBC driver in name, type, size, nullability and
// value.
TEST_F(PgDriver, EveryTypeReadsAsTheOdbcPathDescribesIt) {
    // The ODBC string the ADO kind itself would connect with.
    auto odbc = OpenOdbcConnection(AdoToOdbcConnectionString(pg_->AdoString(), 7));
    for (const auto& c : kTypes) {
        SCOPED_TRACE(c.type);
        // The NULL column keeps the cast's type, so its description is compared even though it
        // holds no value.
        const std::string sql = std::string("select cast(") + c.value + " as " + c.type + ") as v, cast(null as " +
                                c.type + ") as n";
        auto mine = conn_->Prepare(sql);
        auto theirs = odbc->Prepare(sql);
        ASSERT_TRUE(mine->Execute());
        ASSERT_TRUE(theirs->Execute());
        std::vector<TDbValue> a, b;
        ASSERT_TRUE(mine->Fetch(a));
        ASSERT_TRUE(theirs->Fetch(b));
        for (size_t i = 0; i < 2; ++i) {
            const TDbColumn& x = mine->Columns().at(i);
            const TDbColumn& y = theirs->Columns().at(i);
            EXPECT_EQ(x.name, y.name);
            EXPECT_EQ(x.type, c.field) << FieldTypeName(x.type);
            EXPECT_EQ(x.type, y.type) << FieldTypeName(y.type);
            EXPECT_EQ(x.size, c.size);
            EXPECT_EQ(x.size, y.size);
            EXPECT_EQ(x.nullable, y.nullable);
            // Without a declared precision the ODBC driver takes the scale of the
            // values it holds; a declared one both report alike.
            if (x.type == TFieldType::BCD && std::string(c.type).find('(') != std::string::npos) {
                EXPECT_EQ(x.precision, y.precision);
                EXPECT_EQ(x.scale, y.scale);
            }
        }
        if (std::string(c.type) == "bytea") {
            // The hex literal gives the bytes 0, 0xff and 0x41. The C++ literal is split after
            // "\xff" so that the A is not read as part of that escape.
            EXPECT_EQ(a[0].Bytes(), std::string("\0\xff" "A", 3));
        } else {
            EXPECT_EQ(a[0].AsString(), c.text);
        }
        EXPECT_EQ(a[0].Kind(), c.kind);
        EXPECT_EQ(a[0].AsString(), b[0].AsString());
        EXPECT_EQ(a[0].Kind(), b[0].Kind());
        EXPECT_TRUE(a[1].IsNull());
        EXPECT_TRUE(b[1].IsNull());
        // Each select gives exactly one row.
        EXPECT_FALSE(mine->Fetch(a));
    }
}

// Columns a and c are NOT NULL, b is not, and d is an expression. The test only requires both
// drivers to report the same nullability for each.
TEST_F(PgDriver, RequiredColumnsAsTheOdbcPathDescribesThem) {
    auto odbc = OpenOdbcConnection(AdoToOdbcConnectionString(pg_->AdoString(), 7));
    const std::string t = Table("pgrequired");
    conn_->ExecuteDirect("create table " + t + " (a int not null, b varchar(10), c text not null)");
    conn_->ExecuteDirect("insert into " + t + " values (1, null, 'x')");
    const std::string sql = "select a, b, c, a + 1 as d from " + t;
    auto mine = conn_->Prepare(sql);
    auto theirs = odbc->Prepare(sql);
    ASSERT_TRUE(mine->Execute());
    ASSERT_TRUE(theirs->Execute());
    ASSERT_EQ(mine->Columns().size(), theirs->Columns().size());
    for (size_t i = 0; i < mine->Columns().size(); ++i)
        EXPECT_EQ(mine->Columns()[i].nullable, theirs->Columns()[i].nullable) << mine->Columns()[i].name;
}

TEST_F(PgDriver, DatesAndTimesKeepTheirParts) {
    // The timestamp's text drops its milliseconds, so the same timestamp is read again below as a
    // number.
    const auto rows = Rows(
        "select cast('2024-02-29 23:59:59.999' as timestamp), cast('1900-01-01' as date), "
        "cast('infinity' as date), cast('0044-03-15 BC' as date)");
    ASSERT_EQ(rows.size(), 1u);
    auto st = conn_->Prepare("select cast('2024-02-29 23:59:59.999' as timestamp)");
    std::vector<TDbValue> row;
    ASSERT_TRUE(st->Execute());
    ASSERT_TRUE(st->Fetch(row));
    // 23:59:59.999 is 86399.999 seconds, added as that part of a day of 86400 seconds.
    EXPECT_DOUBLE_EQ(row[0].AsDateTime(), EncodeDate(2024, 2, 29) + (86399.999 / 86400.0));
    EXPECT_EQ(rows[0][1], "01/01/1900");
    // Dates the program's day numbers do not hold are NULL, never a wrong day.
    EXPECT_EQ(rows[0][2], "<null>");
    EXPECT_EQ(rows[0][3], "<null>");
}

// ---------------------------------------------------------------------------
// Parameters: each kind of value, into a typed column and back, and the same
// statement run again with other kinds.

TEST_F(PgDriver, ParametersOfEveryKind) {
    // Each case inserts its own row, keyed by k, into one column and reads it back by k. Only the
    // column under test is set, so the others stay NULL.
    const std::string t = Table("pgparams");
    conn_->ExecuteDirect("create table " + t +
                         " (k int, i bigint, f float8, s text, b bytea, y boolean, d timestamp, n int)");
    struct Case {
        const char* column;
        TDbValue value;
        const char* text;
    };
    // The blob holds a zero byte, a quote and a backslash, which are the bytes a value spliced
    // into the SQL text would break on.
    const std::string blob("\0\x01\xff'\\", 5);
    const Case cases[] = {
        {"i", TDbValue::Int(-9000000000LL), "-9000000000"},
        {"f", TDbValue::Float(0.1), "0.1"},
        {"s", TDbValue::Text("Zoë ☃ ' \\ $1"), "Zoë ☃ ' \\ $1"},
        {"s", TDbValue::Text(""), ""},
        {"b", TDbValue::Blob(blob), ""},
        {"y", TDbValue::Bool(true), "True"},
        {"d", TDbValue::DateTime(EncodeDate(2024, 1, 31) + 0.5), "31/01/2024 12:00:00"},
        {"n", TDbValue::Null(), "<null>"},
        // A text into an integer column: the server reads it as the column's type.
        {"n", TDbValue::Text("42"), "42"},
    };
    // k is increased before use, so the keys run from 1 to 9 and never repeat within the table.
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        ++k;
        auto ins = conn_->Prepare("insert into " + t + " (k, " + c.column + ") values ($1, $2)");
        ins->BindParam(0, TDbValue::Int(k));
        ins->BindParam(1, c.value);
        // An insert gives no result set, so Execute returns false; RowsAffected still reports the
        // one row.
        EXPECT_FALSE(ins->Execute());
        EXPECT_EQ(ins->RowsAffected(), 1);
        auto sel = conn_->Prepare("select " + std::string(c.column) + " from " + t + " where k = $1");
        sel->BindParam(0, TDbValue::Int(k));
        std::vector<TDbValue> row;
        ASSERT_TRUE(sel->Execute());
        ASSERT_TRUE(sel->Fetch(row));
        if (c.value.Kind() == TDbValueKind::Blob) {
            EXPECT_EQ(row[0].Bytes(), blob);
        } else {
            EXPECT_EQ(row[0].IsNull() ? "<null>" : row[0].AsString(), c.text);
        }
    }
    // One statement, run with a value of each kind in turn (prepared again when the
    // kind changes, kept when a NULL comes).
    auto echo = conn_->Prepare("select cast($1 as text)");
    for (const auto& c : cases) {
        if (c.value.Kind() == TDbValueKind::Blob) continue;
        echo->BindParam(0, c.value);
        std::vector<TDbValue> row;
        ASSERT_TRUE(echo->Execute());
        ASSERT_TRUE(echo->Fetch(row));
        // Only nullness is compared, because the cast to text gives each kind its server text
        // form, not the program's.
        EXPECT_EQ(row[0].IsNull(), c.value.IsNull()) << c.column;
        // The cursor is closed before the next BindParam, so every Execute starts from a statement
        // without an open result.
        echo->CloseCursor();
    }
}

// ---------------------------------------------------------------------------
// A large result: read row by row, so memory stays flat.

long ResidentKb() {
    // The VmRSS line of /proc/self/status gives resident memory in kB. stol skips the spaces after
    // the label and stops at " kB". If the line is missing the result is -1, which the test's
    // ASSERT_GT rejects.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(PgDriver, LargeResultIsReadWithMemoryFlat) {
    // 1,000,000 rows of about 130 bytes: well over 100 MB held whole, nothing like it
    // read row by row.
    auto st = conn_->Prepare("select g, repeat('x', 100), g * 0.5, date '2000-01-01' + (g % 1000) "
                             "from generate_series(1, 1000000) as g");
    const long before = ResidentKb();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(st->Execute());
    std::vector<TDbValue> row;
    long long n = 0, sum = 0;
    long peak = before;
    while (st->Fetch(row)) {
        ++n;
        sum += row[0].AsInt64();
        // Sampling every 50,000 rows reads /proc 20 times over the million rows.
        if (n % 50000 == 0) peak = std::max(peak, ResidentKb());
    }
    EXPECT_EQ(n, 1000000);
    // The sum of 1 to 1,000,000 is 500,000,500,000, so a skipped or repeated row changes it.
    EXPECT_EQ(sum, 1000000LL * 1000001 / 2);
    // The limit is 32 MB of growth, written as 32 × 1024 kB, against more than 100 MB that holding
    // the whole result would need.
    EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew by " << (peak - before) << " kB";
}

// ---------------------------------------------------------------------------
// Failures: the server's message and SQLSTATE.

TEST_F(PgDriver, FailuresCarryTheServersCode) {
    // Rows both executes and fetches, so a failure is caught whether it comes from Execute or from
    // Fetch. missingTable is true only for the two cases on a table that does not exist.
    struct Case {
        std::string sql;
        const char* state;
        bool missingTable;
        const char* words;
    };
    const std::string missing = UniqueName("nosuch");
    const Case cases[] = {
        {"select * from " + missing, "42P01", true, "does not exist"},
        {"drop table " + missing, "42P01", true, "does not exist"},
        {"selec 1", "42601", false, "syntax error"},
        // Fails after rows were already sent: the failure comes from Fetch.
        {"select 10 / (3 - g) from generate_series(1, 5) as g", "22012", false, "division by zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            Rows(c.sql);
            ADD_FAILURE() << "no error";
        } catch (const EDbError& e) {
            EXPECT_EQ(e.SqlState(), c.state);
            EXPECT_EQ(e.MissingTable(), c.missingTable);
            EXPECT_EQ(IsMissingTableError(e), c.missingTable);
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
            // Every message starts with the server's "ERROR: " severity word.
            EXPECT_EQ(std::string(e.what()).rfind("ERROR: ", 0), 0u) << e.what();
        }
        // The connection goes on.
        EXPECT_EQ(Rows("select 1").at(0).at(0), "1");
    }
}

TEST_F(PgDriver, FailedLoginSaysWhyWithoutThePassword) {
    TPgConnectOptions o = Login(*pg_);
    // The password is a distinctive string, so finding it anywhere in the message would show.
    o.password = "Wrong-Secret-7781";
    try {
        OpenPgConnection(o);
        FAIL() << "connected with a wrong password";
    } catch (const EDbError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("password authentication failed"), std::string::npos) << m;
        EXPECT_EQ(m.find(o.password), std::string::npos) << m;
    }
    o = Login(*pg_);
    // The process id makes the database name one that no earlier run created.
    o.database = "no_such_db_" + std::to_string(::getpid());
    try {
        OpenPgConnection(o);
        FAIL() << "connected to a missing database";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(pg_->password), std::string::npos);
    }
}

TEST_F(PgDriver, SessionIsSetUpAsTheOdbcPathSetsIt) {
    // With standard_conforming_strings on, the SQL text 'a\b' keeps its backslash. With DMY, the
    // date '02/03/2024' is read day first and comes back as the same text.
    const auto rows = Rows("select current_setting('standard_conforming_strings'), current_setting('DateStyle'), "
                           "current_setting('client_encoding'), 'a\\b', cast('02/03/2024' as date)");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"on", "ISO, DMY", "UTF8", "a\\b", "02/03/2024"}));
}

// ---------------------------------------------------------------------------
// Transactions and a second statement on a connection whose result streams.

TEST_F(PgDriver, FailedStatementInATransactionUndoesOnlyItself) {
    // The duplicate key fails inside the transaction, yet the commit keeps rows 1 and 2, so only
    // the failed insert was undone. A second StartTransaction is refused, and the rollback drops
    // row 3. The counters show one commit and one rollback, so the failed statement counts as
    // neither.
    const std::string t = Table("pgtx");
    conn_->ExecuteDirect("create table " + t + " (id int primary key)");
    conn_->StartTransaction();
    conn_->ExecuteDirect("insert into " + t + " values (1)");
    EXPECT_THROW(conn_->ExecuteDirect("insert into " + t + " values (1)"), EDbError);
    conn_->ExecuteDirect("insert into " + t + " values (2)");
    conn_->Commit();
    EXPECT_EQ(Count(t), 2);
    conn_->StartTransaction();
    EXPECT_THROW(conn_->StartTransaction(), EDbError);
    conn_->ExecuteDirect("insert into " + t + " values (3)");
    conn_->Rollback();
    EXPECT_EQ(Count(t), 2);
    EXPECT_FALSE(conn_->InTransaction());
    EXPECT_EQ(conn_->Counters().commits, 1);
    EXPECT_EQ(conn_->Counters().rollbacks, 1);
}

TEST_F(PgDriver, AnotherStatementWhileRowsStream) {
    const std::string t = Table("pgpump");
    conn_->ExecuteDirect("create table " + t + " (id int)");
    // The select is read row by row while the insert runs on the same connection between fetches.
    auto sel = conn_->Prepare("select g from generate_series(1, 2000) as g order by g");
    auto ins = conn_->Prepare("insert into " + t + " values ($1)");
    ASSERT_TRUE(sel->Execute());
    std::vector<TDbValue> row;
    long long n = 0;
    conn_->StartTransaction();
    while (sel->Fetch(row)) {
        ++n;
        EXPECT_EQ(row[0].AsInt64(), n);
        ins->BindParam(0, row[0]);
        ins->Execute();
        // Committing every 500 rows ends and starts transactions while the select's result is
        // still open. The loop commits four times, and the last transaction left open is then
        // committed empty.
        if (n % 500 == 0) {
            conn_->Commit();
            conn_->StartTransaction();
        }
    }
    conn_->Commit();
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(Count(t), 2000);
}

TEST_F(PgDriver, TextOfSeveralStatementsStepsToItsResultSet) {
    const std::string t = Table("pgmulti");
    // The text holds three statements. Execute steps past the create and the insert to the
    // select's result, whose count of 2 shows both inserted rows.
    auto st = conn_->Prepare("create table " + t + " (id int); insert into " + t +
                             " values (1), (2); select count(*) from " + t);
    std::vector<TDbValue> row;
    ASSERT_TRUE(st->Execute());
    ASSERT_TRUE(st->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 2);
    EXPECT_FALSE(st->Fetch(row));
    auto upd = conn_->Prepare("update " + t + " set id = id + 1");
    // The update gives no result set, so Execute returns false while RowsAffected counts both
    // rows.
    EXPECT_FALSE(upd->Execute());
    EXPECT_EQ(upd->RowsAffected(), 2);
}

// ---------------------------------------------------------------------------
// Cancelling from another thread.

class PgCancel : public PgDriver {
protected:
    // Waits until the server shows a statement of this session's text running.
    void WaitUntilRunning(const std::string& marker) {
        // A second connection watches, because conn_ is busy running the statement. The search is
        // by the marker text. pid <> pg_backend_pid() leaves out the watcher's own query, which
        // contains the marker too. At most 600 polls of 50 ms give about 30 seconds.
        auto watcher = OpenPgConnection(Login(*pg_));
        for (int i = 0; i < 600; ++i) {
            auto st = watcher->Prepare("select count(*) from pg_stat_activity where state = 'active' and "
                                       "pid <> pg_backend_pid() and query like $1");
            st->BindParam(0, TDbValue::Text("%" + marker + "%"));
            std::vector<TDbValue> row;
            if (st->Execute() && st->Fetch(row) && row[0].AsInt64() > 0) return;
            std::this_thread::sleep_for(50ms);
        }
        // FAIL only ends this helper, so the test still goes on to cancel.
        FAIL() << "the statement never showed as running";
    }
};

TEST_F(PgCancel, LongStatementStopsAndTheConnectionWorksAfterReset) {
    const std::string t = Table("pgcancel");
    conn_->ExecuteDirect("create table " + t + " (id int)");
    struct Case {
        const char* name;
        bool inTransaction;
        bool whileStreaming;
        // Thrown at once, not after the server shows the statement: as the
        // statement starts, or before it (it is refused then).
        bool atOnce;
    };
    const Case cases[] = {{"sleep", false, false, false},
                          {"sleep in a transaction", true, false, false},
                          {"streaming rows", false, true, false},
                          {"as it starts", false, false, true},
                          {"as it starts in a transaction", true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The process id in the marker keeps runs sharing one server from finding each other's
        // statements.
        const std::string marker = "cancel_marker_" + std::to_string(::getpid());
        if (c.inTransaction) {
            conn_->StartTransaction();
            conn_->ExecuteDirect("insert into " + t + " values (1)");
        }
        std::unique_ptr<IDbStatement> st;
        std::vector<TDbValue> row;
        if (c.whileStreaming) {
            // Rows are read, then the server keeps producing while the caller waits.
            // A set-returning function in the select list hands its rows on as it
            // makes them (in FROM it would make them all first).
            st = conn_->Prepare("select generate_series(1, 1000000000) as g, '" + marker + "'");
            ASSERT_TRUE(st->Execute());
            ASSERT_TRUE(st->Fetch(row));
        } else {
            // pg_sleep(30) runs for well under the 60 seconds waited below, but a statement that
            // finished by itself would report "finished without a cancel".
            st = conn_->Prepare("select pg_sleep(30), '" + marker + "'");
        }
        // The blocking call runs on its own thread and returns a word for the main thread to
        // compare. Only EDbCancelled counts as a cancel.
        auto done = std::async(std::launch::async, [&]() -> std::string {
            try {
                if (c.whileStreaming) {
                    while (st->Fetch(row)) {
                    }
                } else {
                    st->Execute();
                }
                return "finished without a cancel";
            } catch (const EDbCancelled&) {
                return "cancelled";
            } catch (const std::exception& e) {
                return std::string("other failure: ") + e.what();
            }
        });
        // A streaming statement is already running, since a row has been fetched, and the atOnce
        // cases cancel without waiting. Only the remaining cases wait for the server to show the
        // statement.
        if (!c.whileStreaming && !c.atOnce) WaitUntilRunning(marker);
        std::string failure;
        EXPECT_TRUE(conn_->Cancel(&failure)) << failure;
        if (done.wait_for(60s) != std::future_status::ready) {
            // A thread stuck inside the client library cannot be stopped: give up
            // rather than hang in the future's destructor.
            std::fprintf(stderr, "The cancel did not stop the statement (%s); giving up.\n", c.name);
            // _Exit ends the process without running destructors, because the future's destructor
            // would otherwise wait for the stuck thread.
            std::_Exit(1);
        }
        EXPECT_EQ(done.get(), "cancelled");
        // Refused while the switch is thrown; a transaction is gone.
        EXPECT_THROW(conn_->ExecuteDirect("select 1"), EDbCancelled);
        EXPECT_FALSE(conn_->InTransaction());
        // Statements run again only after ResetCancel. A count of 0 then shows that the insert
        // made inside the transaction was rolled back.
        conn_->ResetCancel();
        st.reset();
        EXPECT_EQ(Rows("select 7").at(0).at(0), "7");
        EXPECT_EQ(Count(t), 0);
    }
}

// ---------------------------------------------------------------------------
// A statement may outlive its connection.

TEST_F(PgDriver, StatementOutlivesItsConnection) {
    // One statement is part-way through its rows and the other has never run when the connection
    // is closed.
    auto streaming = conn_->Prepare("select g from generate_series(1, 100000) as g");
    auto idle = conn_->Prepare("select 1");
    std::vector<TDbValue> row;
    ASSERT_TRUE(streaming->Execute());
    ASSERT_TRUE(streaming->Fetch(row));
    conn_->Disconnect();
    EXPECT_FALSE(conn_->Connected());
    for (IDbStatement* st : {streaming.get(), idle.get()}) {
        try {
            st->Execute();
            ADD_FAILURE() << "ran on a closed connection";
        } catch (const EDbError& e) {
            // Both fail with the same message, whether or not they had an open result.
            EXPECT_STREQ(e.what(), "Database is not connected");
        }
    }
    EXPECT_THROW(conn_->Prepare("select 1"), EDbError);
    // The connection object is destroyed while both statements live. Closing the streaming cursor
    // afterwards must not throw, and the idle one still refuses to run.
    conn_.reset();
    streaming->CloseCursor();
    EXPECT_THROW(idle->Execute(), EDbError);
    streaming.reset();
    idle.reset();
}

// ---------------------------------------------------------------------------
// The login from the settings' connection strings.

TEST(PgLogin, FromConnectionStrings) {
    // PgConnectOptionsFrom reads the ADO form, the ODBC form and an ODBC string inside MSDASQL's
    // Extended Properties. A port comes after a colon in Data Source, or after brackets for an
    // IPv6 address. A bare "::1" has no port. Quotes keep a ';' inside a value. Only the first '='
    // splits a pair, so the catalog is "a=b". In ODBC braces "}}" stands for one '}'. The stray
    // "w" after "Password=p;" is an item without '=' and is ignored.
    struct Case {
        const char* text;
        TPgConnectOptions expected;
    };
    const Case cases[] = {
        {"Provider=PostgreSQL OLE DB Provider;Data Source=db.example:5433;Initial Catalog=emis;User ID=u;"
         "Password=p;w",
         {"db.example", "5433", "emis", "u", "p", "", 30}},
        {"Provider=PostgreSQL OLE DB Provider;Data Source=\"db;x:6000\";Initial Catalog=a=b;User ID=u; Password='x;y'",
         {"db;x", "6000", "a=b", "u", "x;y", "", 30}},
        {"Driver={PostgreSQL Unicode};Server=10.0.0.5;Port=5432;Database=d;UID=me;PWD={p}}w};SSLMode=require",
         {"10.0.0.5", "5432", "d", "me", "p}w", "require", 30}},
        {"Provider=MSDASQL;Extended Properties=\"Driver={PostgreSQL};Server=h;Database=d;UID=u\";Password=s",
         {"h", "", "d", "u", "s", "", 30}},
        {"Data Source=::1;Initial Catalog=d", {"::1", "", "d", "", "", "", 30}},
        {"Data Source=[::1]:7000;Initial Catalog=d", {"::1", "7000", "d", "", "", "", 30}},
        {"Data Source=/var/run/postgresql;Port=5999;Initial Catalog=d", {"/var/run/postgresql", "5999", "d", "", "", "", 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TPgConnectOptions o = PgConnectOptionsFrom(c.text);
        // The last member of each expected value is not compared.
        EXPECT_EQ(o.host, c.expected.host);
        EXPECT_EQ(o.port, c.expected.port);
        EXPECT_EQ(o.database, c.expected.database);
        EXPECT_EQ(o.user, c.expected.user);
        EXPECT_EQ(o.password, c.expected.password);
        EXPECT_EQ(o.sslMode, c.expected.sslMode);
    }
}

// The ADO kind takes libpq for PostgreSQL connection strings (its marker is "$1";
// ODBC's is "?"), and ODBC where the string names another ODBC driver.
TEST(PgLogin, AdoKindChoosesTheDriverByTheSettings) {
    const auto pg = TPgServer::FromEnvironment();
    if (!pg) GTEST_SKIP() << kPgSkipReason;
    struct Case {
        std::string connectionString;
        const char* marker;
        const char* engine;
    };
    TTempDir dir;
    // The SQLite file is created first, so the third case has a database to log in to.
    OpenSqliteConnection(dir.File("other.db"), {.create = true});
    const Case cases[] = {
        {pg->AdoString(), "$1", "PostgreSQL"},
        {pg->OdbcString(), "$1", "PostgreSQL"},
        {"Driver=SQLite3;Database=" + dir.File("other.db"), "?", "SQLite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connectionString.substr(0, 30));
        TStandaloneHostSession session;
        THostDataBase db(&session);
        // The type is the same 7 that the type tests pass to AdoToOdbcConnectionString.
        db.SetDBInterface(2);
        db.SetIntDBType(7);
        db.SetConnectionString(c.connectionString);
        db.Login("", "");
        ASSERT_NE(db.Connection(), nullptr);
        // The parameter marker shows which driver took the connection. "$1" means libpq for both
        // the ADO and the ODBC PostgreSQL strings, and "?" means ODBC for the SQLite one.
        EXPECT_EQ(db.Connection()->ParamMarker(0), c.marker);
        EXPECT_EQ(db.Connection()->EngineName(), c.engine);
        if (db.Connection()->IsEngine("PostgreSQL")) {
            // Through the host database too, the session gets the same day-first DateStyle as the
            // ODBC path.
            EXPECT_EQ(db.SelectValue("select current_setting('DateStyle')").AsString(), "ISO, DMY");
        }
    }
}

}  // namespace
}  // namespace stratum
