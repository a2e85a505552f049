// The bulk insert of every engine (IDbConnection::OpenBulkInsert) and the data pump
// on top of it: values that need escaping or care arrive unchanged, a failing row
// keeps the rows before it, the pump's commit points and row limit hold.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {

namespace {

// One row of the value table: ID, TXT, NUM, BIG, DT, BIN.
struct TBulkRow {
    const char* what;
    TDbValue txt, num, big, dt, bin;
};

std::vector<TBulkRow> ValueCases() {
    const TDateTime day = EncodeDate(2024, 2, 29);
    return {
        {"all null", TDbValue(), TDbValue(), TDbValue(), TDbValue(), TDbValue()},
        {"plain", TDbValue::Text("plain text"), TDbValue::Float(1.5), TDbValue::Int(42),
         TDbValue::DateTime(day), TDbValue::Blob("abc")},
        {"tab newline cr backslash", TDbValue::Text("a\tb\nc\rd\\e\\\\f"), TDbValue::Float(-0.1),
         TDbValue::Int(-9000000000000000000LL), TDbValue::DateTime(day + 0.5), TDbValue::Blob(std::string("\\\t\n\r", 4))},
        {"quotes and a null marker", TDbValue::Text("it's \"quoted\" \\N ; --"), TDbValue::Float(1e300),
         TDbValue::Int(9000000000000000000LL), TDbValue::DateTime(EncodeDate(1899, 12, 30) + 1),
         TDbValue::Blob(std::string("\0\xff\x00\x01", 4))},
        {"unicode", TDbValue::Text("Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"), TDbValue::Float(3.0),
         TDbValue::Int(0), TDbValue::DateTime(EncodeDate(2099, 12, 31) + (23 * 3600 + 59 * 60 + 58) / 86400.0),
         TDbValue::Blob(std::string(300, '\x5c'))},
        {"empty text", TDbValue::Text(""), TDbValue::Float(0.0), TDbValue::Int(1), TDbValue(),
         TDbValue::Blob(std::string(1, '\0'))},
        {"milliseconds", TDbValue::Text("ms"), TDbValue::Float(2.0), TDbValue::Int(2),
         TDbValue::DateTime(EncodeDate(1987, 6, 5) + (10 * 3600 + 11 * 60 + 12.345) / 86400.0), TDbValue()},
    };
}

std::vector<std::vector<TDbValue>> ReadAll(IDbConnection& conn, const std::string& sql) {
    auto st = conn.Prepare(sql);
    std::vector<std::vector<TDbValue>> rows;
    if (st->Execute()) {
        std::vector<TDbValue> row;
        while (st->Fetch(row)) rows.push_back(row);
    }
    st->CloseCursor();
    return rows;
}

}  // namespace

class BulkInsertCases : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!db_) return;
        values_ = Table("bulkv");
        Exec("create table " + values_ + " (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(400), NUM DOUBLE PRECISION, "
             "BIG BIGINT, DT " + (IsMariaDb() ? "DATETIME(3)" : "TIMESTAMP") + ", BIN " + BlobType() + ")");
    }

    TDbBulkTarget Target(bool named) const {
        TDbBulkTarget t;
        t.table = values_;
        if (named) t.columns = {"ID", "TXT", "NUM", "BIG", "DT", "BIN"};
        t.valueCount = 6;
        return t;
    }

    std::string values_;
};

TEST_P(BulkInsertCases, ValuesArriveUnchangedByNameAndByPosition) {
    const auto cases = ValueCases();
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "columns by name" : "columns by position");
        Exec("delete from " + values_);
        Conn().StartTransaction();
        {
            auto bulk = Conn().OpenBulkInsert(Target(named));
            for (size_t i = 0; i < cases.size(); ++i) {
                const TBulkRow& c = cases[i];
                const TDbValue row[] = {TDbValue::Int(static_cast<long long>(i)), c.txt, c.num, c.big, c.dt, c.bin};
                bulk->AddRow(row, 6);
            }
            bulk->Flush();
            EXPECT_EQ(bulk->RowsInserted(), static_cast<long long>(cases.size()));
        }
        Conn().Commit();
        const auto rows = ReadAll(Conn(), "select ID, TXT, NUM, BIG, DT, BIN from " + values_ + " order by ID");
        ASSERT_EQ(rows.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const TBulkRow& c = cases[i];
            const auto& r = rows[i];
            SCOPED_TRACE(c.what);
            EXPECT_EQ(r[0].AsInt64(), static_cast<long long>(i));
            EXPECT_EQ(r[1].IsNull(), c.txt.IsNull());
            EXPECT_EQ(r[1].AsString(), c.txt.AsString());
            EXPECT_EQ(r[2].IsNull(), c.num.IsNull());
            EXPECT_EQ(r[2].AsFloat(), c.num.AsFloat());
            EXPECT_EQ(r[3].IsNull(), c.big.IsNull());
            EXPECT_EQ(r[3].AsInt64(), c.big.AsInt64());
            EXPECT_EQ(r[4].IsNull(), c.dt.IsNull());
            if (!c.dt.IsNull()) {
                // PostgreSQL keeps the milliseconds; the others may round to the second.
                const double tolerance = Conn().EngineName() == "PostgreSQL" ? 0.5 / 86400000 : 0.5 / 86400;
                EXPECT_NEAR(r[4].AsDateTime(), c.dt.AsDateTime(), tolerance);
            }
            EXPECT_EQ(r[5].IsNull(), c.bin.IsNull());
            if (!c.bin.IsNull()) EXPECT_EQ(r[5].Bytes(), c.bin.Bytes());
        }
    }
}

TEST_P(BulkInsertCases, AFailingRowKeepsTheRowsBeforeItAndTheBulkGoesOn) {
    // The failing row at several places: first, inside, last of what is sent at once.
    struct TCase {
        int rows;
        int failing;
    };
    const TCase cases[] = {{10, 1}, {10, 7}, {10, 10}, {1200, 1100}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.failing) + " of " + std::to_string(c.rows));
        Exec("delete from " + values_);
        Exec("insert into " + values_ + " (ID) values (" + std::to_string(c.failing) + ")");
        Conn().StartTransaction();
        {
            TDbBulkTarget t;
            t.table = values_;
            t.columns = {"ID", "TXT"};
            t.valueCount = 2;
            auto bulk = Conn().OpenBulkInsert(t);
            TDbValue row[2];
            bool failed = false;
            try {
                for (int id = 1; id <= c.rows; ++id) {
                    row[0].SetInt(id);
                    row[1].SetText("row " + std::to_string(id));
                    bulk->AddRow(row, 2);
                }
                bulk->Flush();
            } catch (const EDbError& e) {
                failed = true;
                EXPECT_FALSE(std::string(e.what()).empty());
            }
            EXPECT_TRUE(failed);
            EXPECT_EQ(bulk->RowsInserted(), c.failing - 1);
            // The bulk insert takes rows again after the failure.
            row[0].SetInt(100000);
            row[1].SetText("after");
            bulk->AddRow(row, 2);
            bulk->Flush();
        }
        Conn().Commit();
        EXPECT_EQ(Count(values_), c.failing - 1 + 1 + 1);
        EXPECT_EQ(FirstValue(Conn(), "select max(ID) from " + values_ + " where ID < 100000").AsInt64(),
                  c.failing == 1 ? 1 : c.failing);
        EXPECT_EQ(FirstValue(Conn(), "select TXT from " + values_ + " where ID = 100000").AsString(), "after");
    }
}

TEST_P(BulkInsertCases, ATableThatKeepsAFailedStatementsRowsGetsNoneTwice) {
    // A MariaDB table whose engine keeps the rows a failed statement inserted
    // before its bad row: a batch replayed row by row would insert them twice.
    if (!IsMariaDb()) GTEST_SKIP() << "only MariaDB has non-transactional tables here";
    const std::string table = Table("bulkmyisam");
    Exec("create table " + table + " (ID INTEGER NOT NULL, TXT VARCHAR(40) NOT NULL) ENGINE=MyISAM");
    TDbBulkTarget t;
    t.table = table;
    t.columns = {"ID", "TXT"};
    t.valueCount = 2;
    auto bulk = Conn().OpenBulkInsert(t);
    TDbValue row[2];
    bool failed = false;
    try {
        for (int id = 1; id <= 10; ++id) {
            row[0].SetInt(id);
            if (id == 7) row[1] = TDbValue();  // a null the table refuses
            else row[1].SetText("row " + std::to_string(id));
            bulk->AddRow(row, 2);
        }
        bulk->Flush();
    } catch (const EDbError&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(bulk->RowsInserted(), 6);
    EXPECT_EQ(Count(table), 6);
}

// A source column's type need not be the target's: a pump from a float column
// into an integer one, say. The bulk path must store what the engine's own INSERT
// with the same parameter stores (or fail where it fails), so each value goes
// both ways into one column and the two rows are compared.
TEST_P(BulkInsertCases, ValuesOfAnotherTypeArriveAsTheRowByRowInsertStoresThem) {
    struct TCase {
        const char* column;
        TDbValue value;
    };
    const TCase cases[] = {
        {"BIG", TDbValue::Float(2.7)},  {"BIG", TDbValue::Float(2.5)},  {"BIG", TDbValue::Float(-2.5)},
        {"BIG", TDbValue::Float(3.5)},  {"BIG", TDbValue::Float(-0.4)}, {"BIG", TDbValue::Float(1e6)},
        {"BIG", TDbValue::Text("12")},  {"NUM", TDbValue::Int(7)},      {"NUM", TDbValue::Text("1.25")},
        {"TXT", TDbValue::Int(42)},     {"TXT", TDbValue::Float(1.5)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " <- " + c.value.AsString());
        Exec("delete from " + values_);
        std::string rowByRow, bulkFailure;
        try {
            auto ins = Conn().Prepare("insert into " + values_ + " (ID, " + c.column + ") values (" +
                                      Conn().ParamMarker(0) + ", " + Conn().ParamMarker(1) + ")");
            ins->BindParam(0, TDbValue::Int(1));
            ins->BindParam(1, c.value);
            ins->Execute();
        } catch (const EDbError& e) {
            rowByRow = e.what();
        }
        try {
            TDbBulkTarget t;
            t.table = values_;
            t.columns = {"ID", c.column};
            t.valueCount = 2;
            auto bulk = Conn().OpenBulkInsert(t);
            const TDbValue row[] = {TDbValue::Int(2), c.value};
            bulk->AddRow(row, 2);
            bulk->Flush();
        } catch (const EDbError& e) {
            bulkFailure = e.what();
        }
        // Both fail or neither does.
        ASSERT_EQ(bulkFailure.empty(), rowByRow.empty()) << "row by row: " << rowByRow << "; bulk: " << bulkFailure;
        if (!rowByRow.empty()) continue;
        const auto rows = ReadAll(Conn(), std::string("select ") + c.column + " from " + values_ + " order by ID");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][0].AsString(), rows[0][0].AsString());
    }
}

TEST_P(BulkInsertCases, WrongRowSizesAndColumnCountsAreRefused) {
    TDbBulkTarget t = Target(true);
    t.valueCount = 5;
    EXPECT_THROW(Conn().OpenBulkInsert(t), EDbError);
    t.valueCount = 0;
    t.columns.clear();
    EXPECT_THROW(Conn().OpenBulkInsert(t), EDbError);
    auto bulk = Conn().OpenBulkInsert(Target(true));
    const TDbValue row[] = {TDbValue::Int(1), TDbValue()};
    try {
        bulk->AddRow(row, 2);
        FAIL() << "no error";
    } catch (const EDbError& e) {
        EXPECT_STREQ(e.what(), "A bulk insert row has 2 values, the target takes 6");
    }
    bulk->Flush();
    EXPECT_EQ(Count(values_), 0);
}

STRATUM_ALL_ENGINES(BulkInsertCases);

// ---------------------------------------------------------------------------
// The pump from a SQLite host database into each engine, through the bulk path.

class PumpBulkCases : public BulkInsertCases {
protected:
    void SetUp() override {
        BulkInsertCases::SetUp();
        if (!db_) return;
        source_ = hosts_.Make(TEngine::SQLite, "pumpsource.db");
        IDbConnection& src = *source_->Connection();
        src.ExecuteDirect("create table S (ID INTEGER PRIMARY KEY, TXT TEXT, NUM DOUBLE, BIG INTEGER, DT TIMESTAMP, BIN BLOB)");
        auto ins = src.Prepare("insert into S values (?, ?, ?, ?, ?, ?)");
        src.StartTransaction();
        const auto cases = ValueCases();
        for (int i = 1; i <= kRows; ++i) {
            const TBulkRow& c = cases[static_cast<size_t>(i) % cases.size()];
            ins->BindParam(0, TDbValue::Int(i));
            ins->BindParam(1, c.txt);
            ins->BindParam(2, c.num);
            ins->BindParam(3, c.big);
            ins->BindParam(4, c.dt);
            ins->BindParam(5, c.bin);
            ins->Execute();
        }
        src.Commit();
    }

    void Pump(int limit, const std::vector<std::string>& targetColumns = {},
              const std::vector<std::string>& sourceColumns = {}) {
        auto q = Db().NewQuery();
        q->DataPump(*source_, "select * from S order by ID", limit, targetColumns, sourceColumns, values_);
    }

    static constexpr int kRows = 1234;
    std::unique_ptr<THostDataBase> source_;
};

TEST_P(PumpBulkCases, RowLimitsAndCommitPoints) {
    struct TCase {
        int limit;
        long long rows, commits;
    };
    // Commits after every 500 rows and one at the end; a limit ends the pump at
    // its row, before that row's commit point.
    const TCase cases[] = {{0, kRows, 3}, {1, 1, 1}, {500, 500, 1}, {501, 501, 2}, {1000, 1000, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        Exec("delete from " + values_);
        const TDbCounters before = Conn().Counters();
        const bool pg = Conn().EngineName() == "PostgreSQL";
        const std::string synchronous = pg ? FirstValue(Conn(), "show synchronous_commit").AsString() : "";
        Pump(c.limit);
        EXPECT_EQ(Conn().Counters().commits - before.commits, c.commits);
        EXPECT_FALSE(Conn().InTransaction());
        EXPECT_EQ(Count(values_), c.rows);
        EXPECT_EQ(FirstValue(Conn(), "select max(ID) from " + values_).AsInt64(), c.rows);
        // The commits inside a copy may skip waiting for the disk; that must
        // not outlive them and make the session's later commits lax too.
        if (pg) EXPECT_EQ(FirstValue(Conn(), "show synchronous_commit").AsString(), synchronous);
    }
}

TEST_P(PumpBulkCases, PumpedValuesMatchTheSource) {
    Pump(0);
    const auto in = ReadAll(*source_->Connection(), "select ID, TXT, NUM, BIG, DT, BIN from S order by ID");
    const auto out = ReadAll(Conn(), "select ID, TXT, NUM, BIG, DT, BIN from " + values_ + " order by ID");
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        for (size_t k = 0; k < 6; ++k) {
            ASSERT_EQ(out[i][k].IsNull(), in[i][k].IsNull()) << "column " << k;
            if (k == 4 && !in[i][k].IsNull()) {
                ASSERT_NEAR(out[i][k].AsDateTime(), in[i][k].AsDateTime(), 0.5 / 86400);
            } else if (k == 2) {
                ASSERT_EQ(out[i][k].AsFloat(), in[i][k].AsFloat());
            } else {
                ASSERT_EQ(out[i][k].AsString(), in[i][k].AsString()) << "column " << k;
            }
        }
    }
}

TEST_P(PumpBulkCases, AFailureMidwayKeepsEveryRowBeforeIt) {
    Exec("insert into " + values_ + " (ID) values (777)");
    EXPECT_THROW(Pump(0, {"ID", "TXT"}, {"ID", "TXT"}), EStratumError);
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_EQ(Count(values_), 776 + 1);
    EXPECT_EQ(FirstValue(Conn(), "select max(ID) from " + values_).AsInt64(), 777);
}

// The source's own failure midway (row 777 raises an integer overflow in SQLite)
// reaches the caller, and every row before it is kept.
TEST_P(PumpBulkCases, ASourceFailingMidwayKeepsEveryRowBeforeIt) {
    auto q = Db().NewQuery();
    try {
        q->DataPump(*source_,
                    "select ID, case when ID = 777 then abs(ID - 777 - 9223372036854775807 - 1) else TXT end "
                    "from S order by ID",
                    0, {"ID", "TXT"}, {}, values_);
        FAIL() << "no error";
    } catch (const EStratumError& e) {
        EXPECT_NE(std::string(e.what()).find("integer overflow"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_EQ(Count(values_), 776);
    EXPECT_EQ(FirstValue(Conn(), "select max(ID) from " + values_).AsInt64(), 776);
}

// Documents of a few megabytes among small values, more of them than any one
// batch of the read-ahead or one statement of a bulk path should hold, arrive
// whole and in their rows.
TEST_P(PumpBulkCases, LargeValuesAmongSmallOnesArriveWhole) {
    IDbConnection& src = *source_->Connection();
    src.ExecuteDirect("create table L (ID INTEGER PRIMARY KEY, BIN BLOB)");
    auto ins = src.Prepare("insert into L values (?, ?)");
    src.StartTransaction();
    std::vector<std::string> sent;
    for (int i = 1; i <= 40; ++i) {
        std::string bytes = i % 4 == 0 ? std::string(3u << 20, static_cast<char>(i)) : std::string(10, 'a' + i % 26);
        bytes[0] = static_cast<char>(i);  // each value its own
        ins->BindParam(0, TDbValue::Int(i));
        ins->BindParam(1, TDbValue::Blob(bytes));
        ins->Execute();
        sent.push_back(std::move(bytes));
    }
    src.Commit();
    auto q = Db().NewQuery();
    q->DataPump(*source_, "select ID, BIN from L order by ID", 0, {"ID", "BIN"}, {}, values_);
    const auto rows = ReadAll(Conn(), "select ID, BIN from " + values_ + " order by ID");
    ASSERT_EQ(rows.size(), sent.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i][0].AsInt64(), static_cast<long long>(i + 1));
        EXPECT_TRUE(rows[i][1].Bytes() == sent[i]) << rows[i][1].Bytes().size() << " bytes";
    }
}

// A pump whose source is its own host database: one connection reads and inserts,
// row by row, with the same commit points.
TEST_P(PumpBulkCases, ASourceOnTheTargetsOwnConnection) {
    Pump(0);
    const std::string copy = Table("bulkw");
    Exec("create table " + copy + " (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(400))");
    const TDbCounters before = Conn().Counters();
    auto q = Db().NewQuery();
    q->DataPump(Db(), "select ID, TXT from " + values_ + " order by ID", 0, {}, {}, copy);
    EXPECT_EQ(Conn().Counters().commits - before.commits, 3);
    EXPECT_EQ(Count(copy), kRows);
    EXPECT_EQ(FirstValue(Conn(), "select count(*) from " + copy + " c join " + values_ +
                                     " v on v.ID = c.ID where coalesce(v.TXT, '-') = coalesce(c.TXT, '-')")
                  .AsInt64(),
              kRows);
}

// A cancel of either side stops a pump from an endless source: the source's read
// (on a thread of its own) or the target's inserts raise it, and the other side
// stops too.
TEST_P(PumpBulkCases, ACancelOfEitherSideStopsThePump) {
    for (const bool sourceSide : {true, false}) {
        SCOPED_TRACE(sourceSide ? "source cancelled" : "target cancelled");
        Exec("delete from " + values_);
        THostDataBase& cancelled = sourceSide ? *source_ : Db();
        std::atomic<bool> ended{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancelled.Cancel();
            for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended) {
                std::fprintf(stderr, "The pump went on after its cancel; giving up.\n");
                std::_Exit(1);
            }
        });
        auto q = Db().NewQuery();
        EXPECT_THROW(q->DataPump(*source_,
                                 "with recursive r(i) as (select 1 union all select i + 1 from r) select i, 'x' from r",
                                 0, {"ID", "TXT"}, {}, values_),
                     EDbCancelled);
        ended = true;
        canceller.join();
        cancelled.ResetCancel();
        EXPECT_FALSE(Conn().InTransaction());
        // What was committed before the cancel is whole: rows 1 to n, none twice.
        const long long rows = Count(values_);
        EXPECT_EQ(FirstValue(Conn(), "select coalesce(max(ID), 0) from " + values_).AsInt64(), rows);
    }
}

STRATUM_ALL_ENGINES(PumpBulkCases);

// ---------------------------------------------------------------------------
// SQLite: the bulk insert's commit setting, and that the file's journal is left alone.

TEST(SqliteBulkInsert, CheaperCommitsWhileOpenAndTheSettingsPutBack) {
    // SQLite changes these settings only outside a transaction: a bulk insert
    // opened inside one gets them from the first commit on, and one closed inside
    // one gives them back at the next commit.
    struct TCase {
        const char* journal;
        int during;                 // synchronous while the bulk insert is open
        const char* journalDuring;  // journal mode meanwhile
    };
    const TCase cases[] = {{"delete", 2, "truncate"}, {"truncate", 2, "truncate"}, {"persist", 2, "persist"},
                           {"wal", 1, "wal"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.journal);
        TTempDir dir;
        auto conn = OpenSqliteConnection(dir.File("j.db"), {.create = true});
        FirstValue(*conn, std::string("PRAGMA journal_mode=") + c.journal);
        conn->ExecuteDirect("PRAGMA synchronous=FULL");
        conn->ExecuteDirect("create table T (A INTEGER, B TEXT)");
        auto synchronous = [&] { return FirstValue(*conn, "PRAGMA synchronous").AsInt64(); };
        auto journal = [&] { return FirstValue(*conn, "PRAGMA journal_mode").AsString(); };
        const TDbValue row[] = {TDbValue::Int(1), TDbValue::Text("x")};
        conn->StartTransaction();
        {
            TDbBulkTarget t{"T", {"A", "B"}, 2, {}};
            auto bulk = conn->OpenBulkInsert(t);
            EXPECT_EQ(synchronous(), 2);  // inside the transaction: not yet
            EXPECT_EQ(journal(), c.journal);
            bulk->AddRow(row, 2);
            conn->Commit();
            EXPECT_EQ(synchronous(), c.during);
            EXPECT_EQ(journal(), c.journalDuring);
            conn->StartTransaction();
            bulk->AddRow(row, 2);
            bulk->Flush();
        }
        EXPECT_EQ(synchronous(), c.during);  // closed inside a transaction
        conn->Commit();
        EXPECT_EQ(synchronous(), 2);
        EXPECT_EQ(journal(), c.journal);
        EXPECT_EQ(FirstValue(*conn, "select count(*) from T").AsInt64(), 2);
        // Outside a transaction the setting follows the bulk insert at once.
        {
            auto bulk = conn->OpenBulkInsert(TDbBulkTarget{"T", {"A", "B"}, 2, {}});
            EXPECT_EQ(synchronous(), c.during);
            EXPECT_EQ(journal(), c.journalDuring);
            bulk->AddRow(row, 2);
        }
        EXPECT_EQ(synchronous(), 2);
        EXPECT_EQ(journal(), c.journal);
        // A rollback journal is gone again once the file is back in DELETE mode.
        if (std::string(c.journal) == "delete") {
            EXPECT_FALSE(std::filesystem::exists(dir.File("j.db") + "-journal"));
        }
        EXPECT_EQ(FirstValue(*conn, "select count(*) from T").AsInt64(), 3);
    }
}

}  // namespace stratum
