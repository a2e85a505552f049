// The Firebird driver against the embedded engine on scratch database files (no
// server): execution, result sets and their metadata, parameters, text and binary
// values, the attachment's transaction, error codes, and the two SQL dialects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dataaccess/DateCodec.h"
#include "dataaccess/FirebirdDriver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

// A scratch database file, created for the test and removed with it.
class TFbDatabase {
public:
    explicit TFbDatabase(int dialect = 3, const std::string& charSet = "UTF8",
                         const std::string& defaultCharSet = "UTF8") {
        // The lock folder is set up before any engine call, as CreateFirebirdFile and the
        // connect-failure test also do.
        UseFirebirdLockFolder();
        // The file sits inside dir_, so it is removed when the temporary folder is.
        options_.database = dir_.File("test.fdb");
        options_.user = "SYSDBA";
        options_.password = "masterkey";
        options_.sqlDialect = dialect;
        options_.charSet = charSet;
        // The file's own default character set is set apart from the attachment's charSet, so a
        // case can store text in one set and talk to the engine in another.
        TFirebirdCreateOptions create;
        create.defaultCharSet = defaultCharSet;
        create.forcedWrites = false;
        // CreateDatabase makes the file and hands back the first attachment to it; forced writes
        // are off because the file is scratch.
        conn_ = TFirebirdConnection::CreateDatabase(options_, create);
    }

    // Valid for the object's whole life: the constructor either sets conn_ or throws.
    TFirebirdConnection& Conn() { return *conn_; }
    // Another attachment to the same file (as another host database would be).
    std::unique_ptr<TFirebirdConnection> Attach(const std::string& charSet = {}) const {
        // Copying options_ keeps the file, user and dialect; an empty charSet keeps the creating
        // attachment's set.
        TFirebirdConnectOptions o = options_;
        if (!charSet.empty()) o.charSet = charSet;
        return std::make_unique<TFirebirdConnection>(o);
    }
    // Lets a test copy the settings and change one of them, as the bad character set case does.
    const TFirebirdConnectOptions& Options() const { return options_; }

private:
    // Members are destroyed in reverse order, so conn_ closes its attachment before dir_ removes
    // the folder with the file in it.
    TTempDir dir_;
    TFirebirdConnectOptions options_;
    std::unique_ptr<TFirebirdConnection> conn_;
};

// Execute returns true only when the statement yields a result set, so a statement without one
// gives an empty vector. Fetch refills the same row, and each filled row is copied into rows. The
// statement is released on return.
std::vector<std::vector<TDbValue>> ReadAll(IDbConnection& conn, const std::string& sql) {
    auto st = conn.Prepare(sql);
    std::vector<std::vector<TDbValue>> rows;
    if (st->Execute()) {
        std::vector<TDbValue> row;
        while (st->Fetch(row)) rows.push_back(row);
    }
    return rows;
}

// count(*) always gives one row of one value. A missing table fails in Prepare or Execute with
// EDbError before at() is reached.
long long CountRows(IDbConnection& conn, const std::string& table) {
    const auto rows = ReadAll(conn, "select count(*) from " + table);
    return rows.at(0).at(0).AsInt64();
}

// The engine's message must name the file but must not carry the password given in the options,
// and the error must have a nonzero native code.
TEST(FirebirdDriver, ConnectFailureCarriesTheEngineMessageAndNoPassword) {
    UseFirebirdLockFolder();
    TTempDir dir;
    TFirebirdConnectOptions o;
    o.database = dir.File("missing.fdb");
    o.user = "SYSDBA";
    o.password = "Secret-Pw-123";
    try {
        TFirebirdConnection conn(o);
        FAIL() << "attached to a file that does not exist";
    } catch (const EDbError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("missing.fdb"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("Secret-Pw-123"), std::string::npos) << msg;
        EXPECT_NE(e.NativeCode(), 0);
    }
    // Only the dialect changes, and the file is still missing; the constructor must still throw
    // EDbError.
    o.sqlDialect = 2;
    EXPECT_THROW(TFirebirdConnection conn(o), EDbError);
}

// size is 0 for types without a length and the declared width otherwise (40, 5 and 8). expected is
// what AsString gives: CHAR(5) given "ab" comes back padded with blanks to five characters.
struct ColumnCase {
    const char* declaration;
    TDbValue value;           // bound as a parameter
    TFieldType type;
    int size;
    const char* declaredType;
    const char* expected;     // AsString of the value read back
};

// Each case replaces T, stores its value in row 1 and a null in row 2, then checks the column
// metadata and reads both rows back.
TEST(FirebirdDriver, ColumnsDescribeAndRoundTripEveryType) {
    TFbDatabase db(3);
    const ColumnCase cases[] = {
        {"SMALLINT", TDbValue::Int(-12), TFieldType::SmallInt, 0, "SMALLINT", "-12"},
        {"INTEGER", TDbValue::Int(2147483647), TFieldType::Integer, 0, "INTEGER", "2147483647"},
        {"BIGINT", TDbValue::Int(9007199254740993LL), TFieldType::LargeInt, 0, "BIGINT", "9007199254740993"},
        {"NUMERIC(9,2)", TDbValue::Float(1234.56), TFieldType::BCD, 0, "NUMERIC(9,2)", "1234.56"},
        {"NUMERIC(18,4)", TDbValue::Text("-12.5"), TFieldType::BCD, 0, "NUMERIC(18,4)", "-12.5"},
        {"DOUBLE PRECISION", TDbValue::Float(0.125), TFieldType::Float, 0, "DOUBLE PRECISION", "0.125"},
        {"FLOAT", TDbValue::Float(1.5), TFieldType::Float, 0, "FLOAT", "1.5"},
        {"VARCHAR(40)", TDbValue::Text("0930"), TFieldType::String, 40, "VARCHAR(40)", "0930"},
        {"CHAR(5)", TDbValue::Text("ab"), TFieldType::String, 5, "CHAR(5)", "ab   "},
        // The program's short date form is day first; the engine would read month first.
        {"DATE", TDbValue::Text("31/01/2024"), TFieldType::Date, 0, "DATE", "31/01/2024"},
        {"TIMESTAMP", TDbValue::Text("2024-01-31 14:05:09"), TFieldType::DateTime, 0, "TIMESTAMP",
         "31/01/2024 14:05:09"},
        {"TIME", TDbValue::Text("09:30:00"), TFieldType::Time, 0, "TIME", "09:30:00"},
        {"BOOLEAN", TDbValue::Bool(true), TFieldType::Boolean, 0, "BOOLEAN", "True"},
        {"BLOB SUB_TYPE TEXT", TDbValue::Text("memo text"), TFieldType::Memo, 0, "BLOB SUB_TYPE TEXT",
         "memo text"},
        {"BLOB SUB_TYPE 0", TDbValue::Blob("raw"), TFieldType::Blob, 0, "BLOB SUB_TYPE 0", "raw"},
        {"VARCHAR(8) CHARACTER SET OCTETS", TDbValue::Blob("ab"), TFieldType::VarBytes, 8,
         "VARCHAR(8) CHARACTER SET OCTETS", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        // recreate drops the previous case's T first, so each case starts on an empty table of its
        // own column type.
        db.Conn().ExecuteDirect(std::string("recreate table T (K INTEGER NOT NULL, V ") + c.declaration + ")");
        auto ins = db.Conn().Prepare("insert into T (K, V) values (?, ?)");
        ASSERT_EQ(ins->ParamCount(), 2);
        ins->BindParam(0, TDbValue::Int(1));
        ins->BindParam(1, c.value);
        // An insert yields no result set, so Execute returns false; RowsAffected then reports the
        // single row.
        EXPECT_FALSE(ins->Execute());
        EXPECT_EQ(ins->RowsAffected(), 1);
        ins->BindParam(0, TDbValue::Int(2));
        // Row 2 stores a null so that each type also proves it reads back as IsNull.
        ins->BindParam(1, TDbValue::Null());
        ins->Execute();
        ins.reset();

        auto st = db.Conn().Prepare("select K, V from T order by K");
        ASSERT_TRUE(st->Execute());
        const auto& cols = st->Columns();
        ASSERT_EQ(cols.size(), 2u);
        EXPECT_EQ(cols[0].name, "K");
        // K is declared NOT NULL, so it is reported not nullable; V has no constraint.
        EXPECT_FALSE(cols[0].nullable);
        EXPECT_EQ(cols[1].name, "V");
        EXPECT_TRUE(cols[1].nullable);
        EXPECT_EQ(cols[1].type, c.type);
        // Character and octet columns report their declared width; the others report 0.
        EXPECT_EQ(cols[1].size, c.size);
        EXPECT_EQ(cols[1].declaredType, c.declaredType);
        std::vector<TDbValue> row;
        ASSERT_TRUE(st->Fetch(row));
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[1].AsString(), c.expected);
        ASSERT_TRUE(st->Fetch(row));
        EXPECT_TRUE(row[1].IsNull());
        EXPECT_FALSE(st->Fetch(row));
        // After the last row, Fetch keeps returning false instead of failing or starting over.
        EXPECT_FALSE(st->Fetch(row));  // stays at the end
    }
}

// Markers are numbered from 0 in the order they appear; a binding lasts across Execute calls until
// it is bound again or ClearParams empties all of them.
TEST(FirebirdDriver, ParametersArePositionalAndStayBound) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (A INTEGER, B VARCHAR(20), C INTEGER)");
    auto ins = db.Conn().Prepare("insert into T (A, B, C) values (?, ?, ?)");
    EXPECT_EQ(ins->ParamCount(), 3);
    // Valid indexes for three markers are 0 to 2, so both 3 and -1 throw.
    EXPECT_THROW(ins->BindParam(3, TDbValue::Int(1)), EDbError);
    EXPECT_THROW(ins->BindParam(-1, TDbValue::Int(1)), EDbError);
    ins->BindParam(0, TDbValue::Int(1));
    ins->BindParam(1, TDbValue::Text("one"));
    ins->BindParam(2, TDbValue::Text("11"));  // converted by the engine
    ins->Execute();
    ins->BindParam(0, TDbValue::Int(2));       // B and C keep their values
    ins->Execute();
    ins->ClearParams();                        // all null
    ins->Execute();
    // nulls last puts the ClearParams row third, after A = 1 and A = 2, which fixes the indexes
    // read below.
    const auto rows = ReadAll(db.Conn(), "select A, B, C from T order by A nulls last");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1].AsString(), "one");
    // The text "11" bound to the integer column C comes back as the number 11.
    EXPECT_EQ(rows[0][2].AsInt64(), 11);
    EXPECT_EQ(rows[1][0].AsInt64(), 2);
    EXPECT_EQ(rows[1][1].AsString(), "one");
    EXPECT_TRUE(rows[2][0].IsNull() && rows[2][1].IsNull() && rows[2][2].IsNull());

    // The SQL text reaches the engine as written: a colon or question mark inside a
    // literal is no marker.
    const auto lit = ReadAll(db.Conn(), "select 'a:b?c' from RDB$DATABASE");
    // Had the driver read the colon or question mark as a marker, the text would have changed or
    // the statement would have needed parameters.
    EXPECT_EQ(lit.at(0).at(0).AsString(), "a:b?c");
    // Two markers, bound by position: B gets the text, A the lower bound. Only the row with A = 2
    // and B = "one" matches, giving 1.
    auto sel = db.Conn().Prepare("select count(*) from T where B = ? and A > ?");
    EXPECT_EQ(sel->ParamCount(), 2);
    sel->BindParam(0, TDbValue::Text("one"));
    sel->BindParam(1, TDbValue::Int(1));
    ASSERT_TRUE(sel->Execute());
    std::vector<TDbValue> row;
    ASSERT_TRUE(sel->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 1);
}

// Each case takes three character sets: the file's default, the writer's and the reader's.
struct CharsetCase {
    const char* databaseCharSet;  // default character set of the file
    const char* writer;           // CharSet of the attachment that writes
    const char* reader;           // CharSet of the attachment that reads
};

// For each combination a new file is made, a writer attachment stores the text twice (once bound,
// once as a literal) in a VARCHAR and a text blob, and a reader attachment must get back the same
// text in all four places.
TEST(FirebirdDriver, TextSurvivesEveryAttachmentCharacterSet) {
    const std::string text = "Zoë Brontë – 25 € café";
    const CharsetCase cases[] = {
        {"UTF8", "UTF8", "UTF8"},
        {"UTF8", "WIN1252", "UTF8"},
        {"UTF8", "UTF8", "WIN1252"},
        {"WIN1252", "UTF8", "WIN1252"},
        {"WIN1252", "WIN1252", "None"},  // stored bytes are Windows-1252, decoded as such
        {"NONE", "None", "None"},
        {"ISO8859_1", "UTF8", "UTF8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.databaseCharSet) + " " + c.writer + " -> " + c.reader);
        std::string value = text;
        // The shorter value leaves out the dash as well as the euro sign, since neither is in
        // Latin-1.
        if (std::string(c.databaseCharSet) == "ISO8859_1") value = "Zoë Brontë café";  // no € in Latin-1
        // The creating attachment always uses UTF8; only the file's default set varies here.
        TFbDatabase db(3, "UTF8", c.databaseCharSet);
        db.Conn().ExecuteDirect("create table T (V VARCHAR(40), M BLOB SUB_TYPE TEXT)");
        {
            // The writer lives only inside this block, so it is closed before the reader attaches.
            // Its statements were outside a transaction, so they are already committed.
            auto writer = db.Attach(c.writer);
            auto ins = writer->Prepare("insert into T (V, M) values (?, ?)");
            ins->BindParam(0, TDbValue::Text(value));
            ins->BindParam(1, TDbValue::Text(value));
            ins->Execute();
            // A literal inside the SQL text is converted with the text.
            writer->ExecuteDirect("insert into T (V, M) values ('" + value + "', '" + value + "')");
        }
        auto reader = db.Attach(c.reader);
        const auto rows = ReadAll(*reader, "select V, M from T");
        // One row comes from the bound insert and one from the literal insert.
        ASSERT_EQ(rows.size(), 2u);
        for (const auto& row : rows) {
            EXPECT_EQ(row[0].AsString(), value);
            EXPECT_EQ(row[1].AsString(), value);
        }
    }
}

// A WIN1252 attachment cannot carry the Japanese literal, so the statement is refused. A character
// set name the engine does not know already fails when connecting.
TEST(FirebirdDriver, TextThatTheAttachmentCannotHoldIsRefused) {
    TFbDatabase db(3, "UTF8", "UTF8");
    auto latin = db.Attach("WIN1252");
    EXPECT_THROW(latin->ExecuteDirect("select '日本' from RDB$DATABASE"), EDbError);
    TFirebirdConnectOptions o = db.Options();
    o.charSet = "NO_SUCH_SET";
    EXPECT_THROW(TFirebirdConnection bad(o), EDbError);
}

// Checks that bytes go through unchanged, including zero bytes, a value of several megabytes and
// an empty value.
TEST(FirebirdDriver, BinaryValuesRoundTripByteForByte) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (K INTEGER, B BLOB SUB_TYPE 0, O VARCHAR(256) CHARACTER SET OCTETS)");
    std::string all;
    // Every byte value 0 to 255 once, so a driver that stopped at a zero byte or recoded text
    // would fail.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 3 * 1024 * 1024 + 17 = 3,145,745 bytes, filled with a repeating pattern whose values stay
    // between 0 and 250.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    // The empty string must come back as an empty Blob, not as a null.
    const std::string values[] = {all, big, std::string()};
    auto ins = db.Conn().Prepare("insert into T (K, B, O) values (?, ?, ?)");
    for (int k = 0; k < 3; ++k) {
        ins->BindParam(0, TDbValue::Int(k));
        ins->BindParam(1, TDbValue::Blob(values[k]));
        // The VARCHAR(256) octet column cannot hold the large value, so that row stores a null
        // there and is skipped when checking.
        ins->BindParam(2, k == 1 ? TDbValue::Null() : TDbValue::Blob(values[k]));
        ins->Execute();
    }
    const auto rows = ReadAll(db.Conn(), "select K, B, O from T order by K");
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k][1].Kind(), TDbValueKind::Blob);
        // Bytes() is compared as a whole, so a single changed, lost or added byte fails the case.
        EXPECT_TRUE(rows[k][1].Bytes() == values[k]);
        if (k != 1) {
            EXPECT_EQ(rows[k][2].Kind(), TDbValueKind::Blob);
            EXPECT_TRUE(rows[k][2].Bytes() == values[k]);
        }
    }
    // A text blob longer than one segment and than 64 KB.
    const std::string memo(200000, 'm');
    auto ins2 = db.Conn().Prepare("select cast(? as varchar(10)) from RDB$DATABASE");
    ins2->BindParam(0, TDbValue::Text(memo));
    EXPECT_THROW(ins2->Execute(), EDbError);  // a text parameter of a non-blob is limited to 32 KB
    // The same 200000-character text goes into a text blob column, which has no such limit, and
    // must come back whole.
    db.Conn().ExecuteDirect("create table M (X BLOB SUB_TYPE TEXT)");
    auto ins3 = db.Conn().Prepare("insert into M values (?)");
    ins3->BindParam(0, TDbValue::Text(memo));
    ins3->Execute();
    EXPECT_EQ(ReadAll(db.Conn(), "select X from M").at(0).at(0).AsString(), memo);
}

// With no explicit transaction, each statement is committed as soon as it runs.
TEST(FirebirdDriver, StatementsOutsideATransactionCommitAtOnce) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (A INTEGER)");
    auto other = db.Attach();
    // ExecuteDirect returns the number of rows affected.
    EXPECT_EQ(db.Conn().ExecuteDirect("insert into T values (1)"), 1);
    EXPECT_FALSE(db.Conn().InTransaction());
    EXPECT_EQ(CountRows(*other, "T"), 1);  // visible to another attachment at once

    // While a result set is being read, a change is still committed, and the
    // result set stays readable (commit-retaining).
    db.Conn().ExecuteDirect("insert into T values (2)");
    // The cursor opens on rows 1 and 2; row 3 is inserted after the first fetch.
    auto sel = db.Conn().Prepare("select A from T order by A");
    ASSERT_TRUE(sel->Execute());
    std::vector<TDbValue> row;
    ASSERT_TRUE(sel->Fetch(row));
    db.Conn().ExecuteDirect("insert into T values (3)");
    EXPECT_EQ(CountRows(*other, "T"), 3);
    int more = 0;
    while (sel->Fetch(row)) ++more;
    // Only at least one more row is required: row 2 was there when the cursor opened, while
    // whether row 3 shows up is not checked.
    EXPECT_GE(more, 1);
    // Statements committed on their own do not count as commits.
    EXPECT_EQ(db.Conn().Counters().commits, 0);  // counts only StartTransaction groups
}

// An explicit group holds changes back from other attachments until Commit, and Rollback discards
// them.
TEST(FirebirdDriver, ExplicitTransactionsCommitAndRollBack) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (A INTEGER)");
    auto other = db.Attach();
    auto& c = db.Conn();

    c.StartTransaction();
    EXPECT_TRUE(c.InTransaction());
    // Groups do not nest: starting one while one is open throws and leaves the open one in place.
    EXPECT_THROW(c.StartTransaction(), EDbError);
    c.ExecuteDirect("insert into T values (1)");
    // The attachment sees its own uncommitted insert, while the other attachment's count ignores
    // it without waiting.
    EXPECT_EQ(CountRows(c, "T"), 1);
    EXPECT_EQ(CountRows(*other, "T"), 0);  // rec_version: the other reader is not blocked
    c.Rollback();
    EXPECT_FALSE(c.InTransaction());
    EXPECT_EQ(CountRows(c, "T"), 0);

    c.StartTransaction();
    c.ExecuteDirect("insert into T values (2)");
    c.Commit();
    EXPECT_EQ(CountRows(*other, "T"), 1);

    // Commit while a result set of the attachment is open keeps it open.
    for (int i = 0; i < 5; ++i) c.ExecuteDirect("insert into T values (" + std::to_string(10 + i) + ")");
    auto sel = c.Prepare("select A from T order by A");
    ASSERT_TRUE(sel->Execute());
    std::vector<TDbValue> row;
    ASSERT_TRUE(sel->Fetch(row));
    c.StartTransaction();
    c.ExecuteDirect("insert into T values (99)");
    c.Commit();
    // n starts at 1 for the row already fetched. The six rows that existed when the cursor opened
    // must all come through; the later row 99 may or may not appear.
    int n = 1;
    while (sel->Fetch(row)) ++n;
    EXPECT_GE(n, 6);
    // Six rows plus the committed 99 make seven.
    EXPECT_EQ(CountRows(*other, "T"), 7);

    // A COMMIT written as SQL ends the group like Commit.
    c.StartTransaction();
    c.ExecuteDirect("insert into T values (100)");
    // The SQL commit must also clear InTransaction, or the next StartTransaction would throw.
    c.ExecuteDirect("commit");
    EXPECT_FALSE(c.InTransaction());
    EXPECT_EQ(CountRows(*other, "T"), 8);

    // Commit and Rollback without a group do nothing.
    c.Commit();
    c.Rollback();
    // Four groups were started, three ended by commit (Commit twice and the SQL commit once) and
    // one by Rollback; the bare Commit and Rollback after them add nothing.
    EXPECT_EQ(c.Counters().transactionsStarted, 4);
    EXPECT_EQ(c.Counters().commits, 3);
    EXPECT_EQ(c.Counters().rollbacks, 1);
}

// Disconnect with a group still open and a statement still executed: the open statement and new
// Prepare calls must fail, and the insert must not survive.
TEST(FirebirdDriver, AnUnfinishedTransactionIsRolledBackWhenTheConnectionEnds) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (A INTEGER)");
    {
        auto c = db.Attach();
        c->StartTransaction();
        c->ExecuteDirect("insert into T values (1)");
        auto open = c->Prepare("select A from T");  // a statement still alive at the end
        ASSERT_TRUE(open->Execute());
        c->Disconnect();
        EXPECT_FALSE(c->Connected());
        EXPECT_THROW(open->Execute(), EDbError);
        EXPECT_THROW(c->Prepare("select 1 from RDB$DATABASE"), EDbError);
    }
    // Read through the first attachment after the other one is gone: the row was never committed.
    EXPECT_EQ(CountRows(db.Conn(), "T"), 0);
}

// Each case gives the expected MissingTable flag, SQLSTATE and a piece of the engine's message.
struct ErrorCase {
    const char* sql;
    bool missingTable;
    const char* sqlState;
    const char* messagePart;
};

TEST(FirebirdDriver, ErrorsCarryStateCodeAndMissingTable) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (A INTEGER)");
    const ErrorCase cases[] = {
        {"drop table NO_SUCH", true, "42S02", "Table NO_SUCH does not exist"},
        {"select * from NO_SUCH", true, "42S02", "Table unknown"},
        {"insert into NO_SUCH values (1)", true, "42S02", "NO_SUCH"},
        {"select NO_COLUMN from T", false, "42S22", "Column unknown"},
        {"selec 1 from T", false, "42000", "Token unknown"},
        {"insert into T values ('abc')", false, "22018", "conversion error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            db.Conn().ExecuteDirect(c.sql);
            ADD_FAILURE() << "no error";
        } catch (const EDbError& e) {
            // The error's own flag and IsMissingTableError must agree: only the three statements
            // on NO_SUCH count as a missing table.
            EXPECT_EQ(e.MissingTable(), c.missingTable);
            EXPECT_EQ(IsMissingTableError(e), c.missingTable);
            EXPECT_EQ(e.SqlState(), c.sqlState);
            EXPECT_NE(e.NativeCode(), 0);
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        // A failed statement outside a group must not leave a group open behind it.
        EXPECT_FALSE(db.Conn().InTransaction());
    }
}

TEST(FirebirdDriver, DroppingATableInUseFailsAtCommitAndLeavesNothingPending) {
    TFbDatabase db;
    db.Conn().ExecuteDirect("create table T (A INTEGER)");
    db.Conn().ExecuteDirect("insert into T values (1)");
    auto user = db.Attach();
    // The open cursor on another attachment is what makes T in use.
    auto reading = user->Prepare("select A from T");
    ASSERT_TRUE(reading->Execute());

    // Inside a transaction: the drop itself runs, the commit reports the conflict,
    // and the caller rolls back.
    auto& c = db.Conn();
    c.StartTransaction();
    // Inside a group the drop itself is accepted; the conflict only shows at Commit.
    c.ExecuteDirect("drop table T");
    try {
        c.Commit();
        FAIL() << "the drop of a table in use was committed";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("is in use"), std::string::npos) << e.what();
        EXPECT_FALSE(e.MissingTable());
    }
    // A failed Commit leaves the group open, so the caller must roll it back; afterwards T and its
    // row are still there.
    EXPECT_TRUE(c.InTransaction());
    c.Rollback();
    EXPECT_EQ(CountRows(c, "T"), 1);

    // Outside one: the statement fails and its drop is rolled back, so that no
    // later statement commits it.
    try {
        // Outside a group the drop fails at once, because its own commit fails.
        c.ExecuteDirect("drop table T");
        FAIL() << "the drop of a table in use succeeded";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("is in use"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.InTransaction());
    // If the failed drop were still pending, this unrelated statement's commit would carry it out
    // and T would be gone below.
    c.ExecuteDirect("create table U (B INTEGER)");  // an unrelated statement commits
    reading.reset();
    // Closing the cursor and then its attachment releases T, so the next drop succeeds and reading
    // T then throws EDbError.
    user.reset();
    EXPECT_EQ(CountRows(c, "T"), 1);
    c.ExecuteDirect("drop table T");  // nobody uses it now
    EXPECT_THROW(CountRows(c, "T"), EDbError);
}

// Each case gives a dialect, the type a DATE column reports, the text it reads back after a date
// with a time was stored, and how double quotes are read.
struct DialectCase {
    int dialect;
    TFieldType dateType;
    const char* dateRead;          // a DATE column given a date and a time
    bool doubleQuotesAreText;
};

TEST(FirebirdDriver, DialectsDifferInDatesAndDoubleQuotes) {
    const DialectCase cases[] = {
        // Dialect 1: DATE holds a time ("now called TIMESTAMP"), "..." is a text.
        {1, TFieldType::DateTime, "31/01/2024 14:05:09", true},
        // Dialect 3: DATE is the day only, "..." names an identifier.
        {3, TFieldType::Date, "31/01/2024", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        TFbDatabase db(c.dialect);
        // Both the file's dialect and the attachment's dialect must match the one the file was
        // created with.
        EXPECT_EQ(db.Conn().DatabaseDialect(), c.dialect);
        EXPECT_EQ(db.Conn().SqlDialect(), c.dialect);
        db.Conn().ExecuteDirect("create table T (D DATE)");
        auto ins = db.Conn().Prepare("insert into T values (?)");
        // The same date-and-time text is bound in both dialects; only dialect 1 keeps the time
        // part.
        ins->BindParam(0, TDbValue::Text("31/01/2024 14:05:09"));
        ins->Execute();
        auto st = db.Conn().Prepare("select D from T");
        ASSERT_TRUE(st->Execute());
        EXPECT_EQ(st->Columns().at(0).type, c.dateType);
        std::vector<TDbValue> row;
        ASSERT_TRUE(st->Fetch(row));
        EXPECT_EQ(row[0].AsString(), c.dateRead);
        st.reset();

        if (c.doubleQuotesAreText) {
            EXPECT_EQ(ReadAll(db.Conn(), "select \"abc\" from RDB$DATABASE").at(0).at(0).AsString(), "abc");
        } else {
            // In dialect 3, "abc" names a column that does not exist, so the query fails.
            EXPECT_THROW(ReadAll(db.Conn(), "select \"abc\" from RDB$DATABASE"), EDbError);
        }
    }
}

TEST(FirebirdDriver, ProceduresGeneratorsAndReturningRows) {
    TFbDatabase db;
    auto& c = db.Conn();
    // The suite's ticket numbers: a selectable procedure over a generator.
    c.ExecuteDirect("create generator TTNO_GEN");
    c.ExecuteDirect(
        "create procedure GET_TTNO returns (TTNO integer) as begin TTNO = gen_id(TTNO_GEN, 1); suspend; end");
    // Prepared once and executed three times: each run gives exactly one row, and the generator
    // moves by one each time, giving 1, 2, 3.
    auto ttno = c.Prepare("select TTNO from GET_TTNO");
    std::vector<TDbValue> row;
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(ttno->Execute());
        ASSERT_TRUE(ttno->Fetch(row));
        EXPECT_EQ(row[0].AsInt64(), expected);
        EXPECT_FALSE(ttno->Fetch(row));
    }
    // EXECUTE PROCEDURE and INSERT ... RETURNING hand back one row.
    c.ExecuteDirect("create procedure ADD_ONE (X integer) returns (Y integer) as begin Y = X + 1; end");
    auto exec = c.Prepare("execute procedure ADD_ONE(?)");
    exec->BindParam(0, TDbValue::Int(41));
    // EXECUTE PROCEDURE counts as a result set: Execute returns true and the output parameter Y
    // becomes the only column, 41 + 1 = 42.
    ASSERT_TRUE(exec->Execute());
    ASSERT_EQ(exec->Columns().size(), 1u);
    EXPECT_EQ(exec->Columns()[0].name, "Y");
    ASSERT_TRUE(exec->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 42);
    EXPECT_FALSE(exec->Fetch(row));

    c.ExecuteDirect("create table T (ID integer, NAME varchar(10))");
    // The loop above already took 1 to 3 from the generator, so this insert gets 4.
    auto ret = c.Prepare("insert into T values (gen_id(TTNO_GEN, 1), ?) returning ID, NAME");
    ret->BindParam(0, TDbValue::Text("x"));
    ASSERT_TRUE(ret->Execute());
    ASSERT_TRUE(ret->Fetch(row));
    EXPECT_EQ(row[0].AsInt64(), 4);
    EXPECT_EQ(row[1].AsString(), "x");
    auto other = db.Attach();
    // A RETURNING insert outside a group is committed like any other change.
    EXPECT_EQ(CountRows(*other, "T"), 1);  // committed like any other change
}

TEST(FirebirdDriver, ReExecutingClosesTheEarlierResultSet) {
    TFbDatabase db;
    auto& c = db.Conn();
    c.ExecuteDirect("create table T (A INTEGER)");
    for (int i = 0; i < 3; ++i) c.ExecuteDirect("insert into T values (" + std::to_string(i) + ")");
    auto st = c.Prepare("select A from T order by A");
    std::vector<TDbValue> row;
    // Executing again while the previous result set is open restarts at the first row instead of
    // failing.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(st->Execute());
        ASSERT_TRUE(st->Fetch(row));
        EXPECT_EQ(row[0].AsInt64(), 0);
    }
    st->CloseCursor();
    // After CloseCursor, Fetch returns false rather than throwing.
    EXPECT_FALSE(st->Fetch(row));
    st->CloseCursor();  // twice is harmless
    // All three rows 0, 1, 2 become 1, 2, 3, and the delete then removes 2 and 3.
    EXPECT_EQ(c.ExecuteDirect("update T set A = A + 1"), 3);
    EXPECT_EQ(c.ExecuteDirect("delete from T where A > 1"), 2);
}

TEST(FirebirdScript, SplitsAtTheTerminatorThatSetTermChooses) {
    struct Case {
        const char* script;
        std::vector<std::string> statements;
    };
    // Cases cover: blank and repeated terminators; terminators and comment marks inside quotes,
    // doubled quotes, block comments and quoted names; SET TERM in either case and with extra
    // spaces, ended by the current terminator; a script of only a comment; and a look-alike that
    // is not SET TERM.
    const Case cases[] = {
        {"create table A (X integer);\n  insert into A values (1) ;;", {"create table A (X integer)", "insert into A values (1)"}},
        {"insert into A values (';'); -- a comment; with ;\ninsert into A values ('--')",
         {"insert into A values (';')", "insert into A values ('--')"}},
        {"insert into A values ('it''s;');/* x; */insert into \"B;\" values (2);",
         {"insert into A values ('it''s;')", "insert into \"B;\" values (2)"}},
        {"SET TERM ^ ;\ncreate procedure P as begin X = 1; suspend; end^\nset term ; ^\nselect 1 from RDB$DATABASE;",
         {"create procedure P as begin X = 1; suspend; end", "select 1 from RDB$DATABASE"}},
        {"set term !! ;\nexecute block as begin end!!\nSET  TERM ;!!", {"execute block as begin end"}},
        {"  \n-- only a comment\n", {}},
        // Not a SET TERM: left as a statement.
        {"SET TERMINAL x;", {"SET TERMINAL x"}},
    };
    // SplitFirebirdScript returns statements without their terminators and without surrounding
    // blanks, leaving out empty ones and the SET TERM lines themselves.
    for (const auto& c : cases) EXPECT_EQ(SplitFirebirdScript(c.script), c.statements) << c.script;
}

// schema/ of the source tree: from the test environment, else beside this file.
std::string SourceDir() {
    // A non-empty STRATUM_SOURCE_DIR wins. Otherwise three parent_path steps go from this file,
    // through dataaccess and tests, up to the tree's root; callers append schema/ to it.
    if (const char* dir = std::getenv("STRATUM_SOURCE_DIR"); dir && *dir) return dir;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

TEST(FirebirdSchema, SuiteDatabaseScriptBuildsAWorkingSuiteDatabase) {
    const std::string path = SourceDir() + "/schema/firebird/suite.sql";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    TFbDatabase db(3);
    auto& c = db.Conn();
    // In one transaction, as the admin tool creates it: nothing half-made on failure.
    c.StartTransaction();
    for (const auto& statement : SplitFirebirdScript(script)) c.ExecuteDirect(statement);
    c.Commit();

    // Keys come from the database.
    for (int i = 0; i < 2; ++i)
        c.ExecuteDirect(
            "Insert Into VKSQLFILES (SQLNAME, GUID, QUERYPUBLISHED, CATEGORYID, RUNDATE, RUNTIME, "
            "QUERYVERSION, EDITDATE, ISTEMPLATE) VALUES('Q" + std::to_string(i) +
            "', '{G}', 'N', 0, '2024-01-31 09:30:00', '0930', 1.25, NULL, 'N')");
    // The inserts give no SQLID, so 1 and 2 come from the database.
    auto rows = ReadAll(c, "select SQLID, RUNTIME, RUNDATE, QUERYVERSION from VKSQLFILES order by SQLID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].AsInt64(), 1);
    EXPECT_EQ(rows[1][0].AsInt64(), 2);
    EXPECT_EQ(rows[0][1].AsString(), "0930");                 // a time text stays text
    // RUNDATE reads back with the time it was given.
    EXPECT_EQ(rows[0][2].AsString(), "31/01/2024 09:30:00");  // dates keep their time
    EXPECT_DOUBLE_EQ(rows[0][3].AsFloat(), 1.25);
    c.ExecuteDirect("insert into VKPOPULATIONS (POPULATIONNAME, OWNERGUID, DELWITHSESSION, DESCRIPTION, "
                    "CREATEDATE) values ('P', '{G}', 'N', 'd', '2024-01-31 10:00:00')");
    // POPULATIONID is also filled in by the database, starting at 1.
    EXPECT_EQ(ReadAll(c, "select MAX(POPULATIONID) from VKPOPULATIONS").at(0).at(0).AsInt64(), 1);

    // GET_TTNO hands out consecutive numbers, also across attachments.
    auto other = db.Attach();
    const long long first = ReadAll(c, "select TTNO from GET_TTNO").at(0).at(0).AsInt64();
    // A call through another attachment takes the next number, and the first attachment then gets
    // the one after that.
    EXPECT_EQ(ReadAll(*other, "select TTNO from GET_TTNO").at(0).at(0).AsInt64(), first + 1);
    EXPECT_EQ(ReadAll(c, "select TTNO from GET_TTNO").at(0).at(0).AsInt64(), first + 2);

    // SAVEDATE is set on insert and on update, to whole seconds.
    c.ExecuteDirect("insert into VKOUTPUTFILES (FILENAME, FILECONTENT, SAVEDATE) values ('a.xls', NULL, "
                    "'2000-01-01')");
    rows = ReadAll(c, "select SAVEDATE from VKOUTPUTFILES");
    // AsDateTime gives a double that dbdate::ToParts breaks into fields; only the millisecond
    // field is checked here.
    const double saved = rows.at(0).at(0).AsDateTime();
    EXPECT_GT(saved, 40000.0);
    EXPECT_EQ(dbdate::ToParts(saved).millisecond, 0);
    c.ExecuteDirect("update VKOUTPUTFILES set SAVEDATE = '2000-01-01' where FILENAME = 'a.xls'");
    EXPECT_GT(ReadAll(c, "select SAVEDATE from VKOUTPUTFILES").at(0).at(0).AsDateTime(), 40000.0);

    // PARAMS.VALUE exists only as a quoted name on Firebird 3.
    c.ExecuteDirect("INSERT INTO PARAMS (SECTIONNAME, VALUENAME, \"VALUE\") VALUES ('S', 'V', 'x')");
    EXPECT_EQ(ReadAll(c, "SELECT \"VALUE\" FROM PARAMS WHERE SECTIONNAME = 'S' AND VALUENAME = 'V'")
                  .at(0).at(0).AsString(),
              "x");
    // Unquoted, VALUE is not read as the column's name, so the query fails.
    EXPECT_THROW(ReadAll(c, "SELECT VALUE FROM PARAMS"), EDbError);

    // The script creates these tables empty.
    const char* tables[] = {"VKSQLLOCKS", "VKINPUTFILES", "VKSQLHELP", "VKSQLCATEGORIES", "VKSQLTEMPTABLES",
                            "VKSQLPERMISSIONS", "VKPASSWORDS"};
    for (const char* t : tables) EXPECT_EQ(CountRows(c, t), 0) << t;
}

}  // namespace
}  // namespace stratum
