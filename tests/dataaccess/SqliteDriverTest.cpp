// The SQLite driver's own additions: escape translation, date columns, GET_TTNO.
#include <gtest/gtest.h>

#include "dataaccess/DateCodec.h"
#include "dataaccess/SqliteDriver.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

// Input SQL and the text TranslateOdbcEscapes should return for it.
struct EscapeCase {
    const char* in;
    const char* out;
};

// The d, ts and t escapes, in any letter case, with either quote and extra blanks, reduce to a
// single-quoted literal. Other brace forms, an unquoted value or an unclosed brace are left for
// the engine.
TEST(SqliteEscapes, TranslatesOdbcDateEscapesOutsideQuotes) {
    const EscapeCase cases[] = {
        {"select * from T where D = {d '2024-01-31'}", "select * from T where D = '2024-01-31'"},
        // The date literal of date-format type 0: a blank and double quotes.
        {"insert into T values ( {d \"2024-01-31\"})", "insert into T values ( '2024-01-31')"},
        {"x = {ts '2024-01-31 14:05:09'}", "x = '2024-01-31 14:05:09'"},
        {"x = {TS \"2024-01-31 14:05:09\"}", "x = '2024-01-31 14:05:09'"},
        {"x = {t '09:30:00'}", "x = '09:30:00'"},
        {"x = { d  '2024-01-31'  }", "x = '2024-01-31'"},
        // Inside quotes, identifiers and comments nothing changes.
        {"select '{d ''2024-01-31''}' from T", "select '{d ''2024-01-31''}' from T"},
        {"select \"{d '2024-01-31'}\" from T", "select \"{d '2024-01-31'}\" from T"},
        {"select 1 -- {d '2024-01-31'}\n, {d '2024-02-01'}", "select 1 -- {d '2024-01-31'}\n, '2024-02-01'"},
        {"select 1 /* {d '2024-01-31'} */", "select 1 /* {d '2024-01-31'} */"},
        // Not an escape: left as written, and the engine reports it.
        {"x = {fn ucase('a')}", "x = {fn ucase('a')}"},
        {"x = {d 2024}", "x = {d 2024}"},
        {"x = {d '2024-01-31'", "x = {d '2024-01-31'"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranslateOdbcEscapes(c.in), c.out) << c.in;
}

// The ISO text dates are stored as (and COPY is given): date alone at midnight
// unless the time is asked for, milliseconds only when there are any, and years
// outside four digits still written.
TEST(DateCodec, IsoTextOfDateTimes) {
    // value counts days, with the time as a fraction of 86400 seconds; withTime asks for 00:00:00
    // even at midnight.
    struct TCase {
        TDateTime value;
        bool withTime;
        const char* text;
    };
    // Worked example: 10:11:12 is 36672 seconds, and 36672 / 86400 is the fraction added to the
    // day.
    const TCase cases[] = {
        {EncodeDate(2024, 2, 29), false, "2024-02-29"},
        {EncodeDate(2024, 2, 29), true, "2024-02-29 00:00:00"},
        {EncodeDate(1987, 6, 5) + (10 * 3600 + 11 * 60 + 12) / 86400.0, false, "1987-06-05 10:11:12"},
        {EncodeDate(1987, 6, 5) + (10 * 3600 + 11 * 60 + 12.345) / 86400.0, true, "1987-06-05 10:11:12.345"},
        {EncodeDate(1, 1, 1), false, "0001-01-01"},
        {EncodeDate(9999, 12, 31) + (23 * 3600 + 59 * 60 + 59) / 86400.0, false, "9999-12-31 23:59:59"},
        {0.0, false, "1899-12-30"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is not terminated, so the string is cut from out at what WriteIsoText returns.
        char out[dbdate::kIsoTextRoom];
        EXPECT_EQ(std::string(out, dbdate::WriteIsoText(c.value, out, c.withTime)), c.text);
        // ToIsoText takes no time flag, so it is checked only on rows that do not ask for the
        // time.
        if (!c.withTime) EXPECT_EQ(dbdate::ToIsoText(c.value), c.text);
    }
}

// Column types follow the declared names: DATE gives Date, DATETIME and TIMESTAMP give DateTime,
// TIME gives Time, VARCHAR(10) gives String of size 10, and NUMERIC gives Float.
TEST(SqliteDriver, ReadsDeclaredDateColumnsAsDates) {
    TTempDir dir;
    auto conn = OpenSqliteConnection(dir.File("d.db"), {.create = true});
    conn->ExecuteDirect(
        "create table T (D DATE, DT DATETIME, TS TIMESTAMP, TM TIME, TX VARCHAR(10), N NUMERIC(6,2))");
    // The first row mixes a double-quoted {d} escape, a {ts} escape, an ISO text with T and
    // milliseconds (read as 7 ms), a time text, and a time-like text in a varchar column.
    conn->ExecuteDirect(
        "insert into T values ({d \"2024-01-31\"}, {ts '2024-01-31 14:05:09'}, "
        "'2024-01-31T14:05:09.007', '09:30:00', '0930', 12.5)");
    // The second row puts unreadable and empty text into date columns.
    conn->ExecuteDirect("insert into T values ('not a date', NULL, '', NULL, NULL, NULL)");
    auto st = conn->Prepare("select * from T");
    ASSERT_TRUE(st->Execute());
    const auto& cols = st->Columns();
    ASSERT_EQ(cols.size(), 6u);
    EXPECT_EQ(cols[0].type, TFieldType::Date);
    EXPECT_EQ(cols[1].type, TFieldType::DateTime);
    EXPECT_EQ(cols[2].type, TFieldType::DateTime);
    EXPECT_EQ(cols[3].type, TFieldType::Time);
    EXPECT_EQ(cols[4].type, TFieldType::String);
    EXPECT_EQ(cols[4].size, 10);
    EXPECT_EQ(cols[5].type, TFieldType::Float);
    std::vector<TDbValue> row;
    ASSERT_TRUE(st->Fetch(row));
    EXPECT_EQ(row[0].Kind(), TDbValueKind::DateTime);
    // AsString formats dates as day/month/year.
    EXPECT_EQ(row[0].AsString(), "31/01/2024");
    EXPECT_EQ(row[1].AsString(), "31/01/2024 14:05:09");
    const auto ts = dbdate::ToParts(row[2].AsDateTime());
    EXPECT_EQ(ts.millisecond, 7);
    EXPECT_EQ(row[3].AsString(), "09:30:00");
    EXPECT_EQ(row[4].AsString(), "0930");  // a time text stays text
    EXPECT_DOUBLE_EQ(row[5].AsFloat(), 12.5);
    ASSERT_TRUE(st->Fetch(row));
    // A text the driver cannot read as a date is handed on, not lost.
    EXPECT_EQ(row[0].Kind(), TDbValueKind::Text);
    EXPECT_EQ(row[0].AsString(), "not a date");
    EXPECT_TRUE(row[2].IsNull());  // an empty text in a date column is no date
    EXPECT_FALSE(st->Fetch(row));
}

// GET_TTNO reads as a one-row table whose TTNO is one more than the last, counting from the 0
// stored in TTNUMBER_GEN. The counter lives in the file, so a second connection continues it.
TEST(SqliteDriver, GetTtnoHandsOutTheNextNumberOnEveryScan) {
    TTempDir dir;
    const std::string path = dir.File("t.db");
    auto conn = OpenSqliteConnection(path, {.create = true});
    // ExecuteDirect runs both statements of the text.
    conn->ExecuteDirect("create table TTNUMBER_GEN (LASTNO INTEGER); insert into TTNUMBER_GEN values (0)");
    auto other = OpenSqliteConnection(path);
    auto next = [](IDbConnection& c) {
        auto st = c.Prepare("select TTNO from GET_TTNO");
        std::vector<TDbValue> row;
        EXPECT_TRUE(st->Execute());
        EXPECT_TRUE(st->Fetch(row));
        const auto n = row[0].AsInt64();
        EXPECT_FALSE(st->Fetch(row));
        return n;
    };
    EXPECT_EQ(next(*conn), 1);
    EXPECT_EQ(next(*conn), 2);
    EXPECT_EQ(next(*other), 3);  // a second session shares the counter
    EXPECT_EQ(next(*conn), 4);
}

TEST(SqliteDriver, GetTtnoWithoutItsCounterTableFailsWithTheEnginesMessage) {
    TTempDir dir;
    auto conn = OpenSqliteConnection(dir.File("t.db"), {.create = true});
    try {
        conn->ExecuteDirect("select TTNO from GET_TTNO");
        FAIL() << "no error";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("no such table: TTNUMBER_GEN"), std::string::npos)
            << e.what();
    }
}

// Without create the driver refuses a missing file; with it, the file is made.
TEST(SqliteDriver, OpeningAMissingFileFailsUnlessAskedToCreate) {
    TTempDir dir;
    EXPECT_THROW(OpenSqliteConnection(dir.File("missing.db")), EDbError);
    EXPECT_NO_THROW(OpenSqliteConnection(dir.File("missing.db"), {.create = true}));
}

TEST(SqliteDriver, RunsEveryStatementOfAText) {
    TTempDir dir;
    auto conn = OpenSqliteConnection(dir.File("m.db"), {.create = true});
    conn->ExecuteDirect("create table A (X INTEGER); insert into A values (1); insert into A values (2);");
    // Two rows exist before this, so the insert runs first and the select, whose rows are fetched,
    // counts 3.
    auto st = conn->Prepare("insert into A values (3); select count(*) from A");
    ASSERT_TRUE(st->Execute());
    std::vector<TDbValue> row;
    ASSERT_TRUE(st->Fetch(row));
    EXPECT_EQ(row[0].AsInteger(), 3);
}

}  // namespace
}  // namespace stratum
