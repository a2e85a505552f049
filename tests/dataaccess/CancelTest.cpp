// Cancelling a statement from another thread, as the runner does when the last
// client goes while a query runs: on SQLite, PostgreSQL through libpq, Firebird
// embedded and MariaDB, a long statement runs on a thread of its own (the
// session's worker in the runner) and is cancelled from this one. The statement
// must end with the cancel error, every later statement of the host database must
// be refused until ResetCancel, and then the same connection must work again.
//
// No case measures time. A cancel that does not stop its statement would hang the
// test; the worker is given a generous limit instead, after which the case fails
// (and the process ends, since a thread stuck inside an engine cannot be stopped).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <thread>

#include "dataaccess/MariaDbDriver.h"
#include "dataaccess/OdbcDriver.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = 60s;

// Runs work on a thread of its own and hands back how it ended.
class TWorker {
public:
    // stop is called when the worker is still running as the case ends (an
    // assertion failed before the cancel): it must make the work end.
    TWorker(std::function<void()> work, std::function<void()> stop)
        : stop_(std::move(stop)), done_(promise_.get_future()) {
        thread_ = std::thread([this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                error_ = std::current_exception();
            }
            promise_.set_value();
        });
    }
    ~TWorker() {
        if (!thread_.joinable()) return;
        stop_();
        if (!Join()) {
            std::fprintf(stderr, "A statement went on running after its cancel; giving up.\n");
            std::_Exit(1);
        }
    }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Waits for the work to end, at most kGuard.
    bool Join() {
        if (!thread_.joinable()) return true;
        if (done_.wait_for(kGuard) != std::future_status::ready) return false;
        thread_.join();
        return true;
    }
    // "cancelled" for EDbCancelled, "finished" when the work ended normally, else
    // the failure's text.
    std::string Outcome() const {
        if (!error_) return "finished";
        try {
            std::rethrow_exception(error_);
        } catch (const EDbCancelled& e) {
            return std::string(e.what()) == kRunCancelledMessage ? "cancelled" : e.what();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

private:
    std::function<void()> stop_;
    std::promise<void> promise_;
    std::future<void> done_;
    std::exception_ptr error_;
    std::thread thread_;
};

// Joins the worker; a worker still running after kGuard fails the case for good.
#define JOIN_OR_DIE(worker)                                                                  \
    do {                                                                                     \
        if (!(worker).Join()) {                                                              \
            ADD_FAILURE() << "the statement was not stopped by the cancel";                  \
            std::fprintf(stderr, "A statement went on running after its cancel.\n");         \
            std::_Exit(1);                                                                   \
        }                                                                                    \
    } while (0)

class CancelCases : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        // The server stops a recursive query after 1,000 rounds unless told otherwise.
        if (IsMariaDb()) Exec("SET SESSION max_recursive_iterations = 4294967295");
    }
    void TearDown() override {
        if (db_) db_->ResetCancel();
        EngineTest::TearDown();
    }

    // A name for this process's long statement, to find it among the server's.
    std::string Marker() const { return "cancel_probe_" + std::to_string(::getpid()); }

    // A statement that runs for hours: one value, counted over a huge row source.
    std::string LongCount() const {
        if (IsFirebird())
            return "select count(*) as " + Marker() +
                   " from rdb$fields a cross join rdb$fields b cross join rdb$fields c"
                   " cross join rdb$fields d cross join rdb$fields e";
        return Counter() + " select count(*) as " + Marker() + " from r";
    }
    // A statement whose first row comes at once and whose second takes hours, so
    // that the engine is stopped while rows are being read where it streams them
    // (SQLite, Firebird), and while executing where it does not.
    std::string LongSecondRow() const {
        if (IsFirebird())
            return "select cast(1 as bigint) as " + Marker() +
                   " from rdb$database union all select count(*) from rdb$fields a"
                   " cross join rdb$fields b cross join rdb$fields c cross join rdb$fields d"
                   " cross join rdb$fields e";
        return Counter() + " select " + One64() + " as " + Marker() + " union all select count(*) from r";
    }
    std::string Counter() const {
        return "with recursive r(n) as (select " + One64() + " union all select n + 1 from r where n < 1000000000000)";
    }
    // A 1 of a 64-bit integer type, in the engine's words.
    std::string One64() const { return IsPg() ? "cast(1 as bigint)" : IsMariaDb() ? "cast(1 as signed)" : "1"; }
    std::string One() const { return IsFirebird() ? "select 1 from rdb$database" : "select 1"; }

    // Waits until the server shows this process's long statement running, looking
    // from a connection of its own. SQLite shows nothing to another connection: the
    // statement has almost always been handed to the engine before the short pause
    // ends (CancelWhileRunning checks it was).
    void WaitUntilRunning() {
        if (!ServerShowsStatements()) {
            std::this_thread::sleep_for(300ms);
            return;
        }
        std::unique_ptr<IDbConnection> watcher;
        std::string probe;
        if (IsPg()) {
            watcher = OpenOdbcConnection(TPgServer::FromEnvironment()->OdbcString());
            probe = "select count(*) from pg_stat_activity where state = 'active' and "
                    "pid <> pg_backend_pid() and upper(query) like upper('%" + Marker() + "%')";
        } else if (IsMariaDb()) {
            const auto md = TMariaDbServer::FromEnvironment();
            TMariaDbConnectOptions o;
            o.host = md->host;
            o.port = static_cast<unsigned>(std::stoul(md->port));
            o.user = md->user;
            o.password = md->password;
            o.database = md->database;
            watcher = OpenMariaDbConnection(o);
            probe = "select count(*) from information_schema.processlist where "
                    "id <> connection_id() and info like '%" + Marker() + "%'";
        } else {
            TFirebirdConnectOptions o;
            o.database = Db().Database();
            o.user = "SYSDBA";
            o.sqlDialect = 3;
            o.charSet = "UTF8";
            watcher = OpenFirebirdConnection(o);
            probe = "select count(*) from mon$statements where mon$state = 1 and "
                    "mon$attachment_id <> current_connection and mon$sql_text containing '" +
                    Marker() + "'";
        }
        for (int i = 0; i < 1500; ++i) {
            if (FirstValue(*watcher, probe).AsInt64() > 0) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the long statement never showed up as running on the server";
    }

    // Opens the statement and reads every row, as a data set consumer does.
    void ReadAll(const std::string& sql) {
        auto q = Db().NewQuery();
        q->SetSQLText(sql);
        q->Open();
        while (!q->Eof()) q->Next();
    }

    // Whether the server shows its running statements to another connection.
    bool ServerShowsStatements() const { return Engine() != TEngine::SQLite && Engine() != TEngine::SQLiteODBC; }

    // The long statement on a worker, stopped from here; the case then checks the
    // host database refuses statements until ResetCancel and works after it.
    void CancelWhileRunning(const std::string& sql) {
        for (int attempt = 1;; ++attempt) {
            const long long executedBefore = Conn().Counters().statementsExecuted;
            {
                TWorker worker([&] { ReadAll(sql); }, [&] { Db().Cancel(); });
                WaitUntilRunning();
                std::string failure;
                EXPECT_TRUE(Db().Cancel(&failure)) << failure;
                JOIN_OR_DIE(worker);
                EXPECT_EQ(worker.Outcome(), "cancelled");
            }
            if (ServerShowsStatements()) break;
            // Seen from here only by its counter: the case means something only when
            // the statement had got past the switch before it was thrown (so the
            // engine stopped it, not the check before it started). A worker that
            // had not got that far yet gets another go.
            if (Conn().Counters().statementsExecuted > executedBefore) break;
            ASSERT_LT(attempt, 5) << "the statement never got to the engine before the cancel";
            Db().ResetCancel();
        }

        ExpectRefused();
        Db().ResetCancel();
        EXPECT_FALSE(Db().Cancelled());
        // The same connection carries on.
        EXPECT_EQ(Db().SelectInt(One()), 1);
        auto q = Db().NewQuery();
        q->SetSQLText(One());
        q->Open();
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->GetDataset().Fields(0).AsInteger(), 1);
    }

    // Every way of running a statement on the host database fails at once.
    void ExpectRefused() {
        EXPECT_TRUE(Db().Cancelled());
        EXPECT_THROW(Db().SelectInt(One()), EDbCancelled);
        EXPECT_THROW(Db().ExecSQL(One()), EDbCancelled);
        EXPECT_THROW(Db().TableExists("NO_SUCH_TABLE"), EDbCancelled);
        EXPECT_THROW(ReadAll(One()), EDbCancelled);
        auto st = Conn().Prepare(One());
        EXPECT_THROW(st->Execute(), EDbCancelled);
        try {
            Db().SelectInt(One());
            ADD_FAILURE() << "a statement ran while the host database was cancelled";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), kRunCancelledMessage);
        }
    }
};

TEST_P(CancelCases, StopsAStatementBusyExecuting) { CancelWhileRunning(LongCount()); }

TEST_P(CancelCases, StopsAStatementBetweenItsRows) { CancelWhileRunning(LongSecondRow()); }

TEST_P(CancelCases, ACancelledStatementRollsItsTransactionBack) {
    const std::string t = Table("cancel_tx");
    Exec("create table " + t + " (ID INTEGER)");
    IDbConnection& conn = Conn();
    conn.StartTransaction();
    conn.ExecuteDirect("insert into " + t + " values (1)");
    {
        TWorker worker([&] { ReadAll(LongCount()); }, [&] { Db().Cancel(); });
        WaitUntilRunning();
        Db().Cancel();
        JOIN_OR_DIE(worker);
        EXPECT_EQ(worker.Outcome(), "cancelled");
    }
    // Nothing of the cancelled run stays open or gets committed by what follows.
    EXPECT_FALSE(conn.InTransaction());
    Db().ResetCancel();
    EXPECT_EQ(Count(t), 0);
    conn.ExecuteDirect("insert into " + t + " values (2)");
    EXPECT_EQ(Count(t), 1);
}

TEST_P(CancelCases, ACancelBetweenStatementsStopsTheNextAndTheRowsStillToRead) {
    const std::string t = Table("cancel_rows");
    Exec("create table " + t + " (ID INTEGER)");
    for (int i = 1; i <= 3; ++i) Exec("insert into " + t + " values (" + std::to_string(i) + ")");
    auto q = Db().NewQuery();
    q->SetSQLText("select ID from " + t + " order by ID");
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldByName("ID").AsInteger(), 1);

    // Nothing runs: the engine has nothing to stop, which is no failure.
    std::string failure;
    EXPECT_TRUE(Db().Cancel(&failure)) << failure;
    EXPECT_THROW(q->Next(), EDbCancelled);
    ExpectRefused();
    q->Close();

    Db().ResetCancel();
    EXPECT_EQ(Count(t), 3);
}

TEST_P(CancelCases, TheHostDatabaseStaysCancelledWhenItsConnectionIsReplaced) {
    Db().Cancel();
    Db().Disconnect();
    Db().Login("", "");  // connecting is not refused
    ASSERT_TRUE(Db().Connected());
    ExpectRefused();
    Db().ResetCancel();
    EXPECT_EQ(Db().SelectInt(One()), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, CancelCases,
                         ::testing::Values(TEngine::SQLite, TEngine::PostgreSQL, TEngine::SQLiteODBC,
                                           TEngine::Firebird, TEngine::MariaDB),
                         EngineCaseName);

// ---------------------------------------------------------------------------
// The switch itself, on SQLite.

// Points a host database at a new SQLite file and connects.
void SqliteHost(THostDataBase& db, const std::string& path) {
    OpenSqliteConnection(path, {.create = true});
    db.SetDBInterface(0);
    db.SetDatabase(path);
    db.Login("", "");
}

TEST(CancelSwitch, AListCancelsEveryDatabaseItHoldsAndEveryOneItAddsLater) {
    TTempDir dir;
    std::shared_ptr<TDbCancelSwitch> held;
    {
        THostDatabaseList list;
        SqliteHost(list.AddNew(), dir.File("a.db"));
        SqliteHost(list.AddNew(), dir.File("b.db"));
        held = list.CancelSwitch();

        std::string failure;
        EXPECT_TRUE(list.Cancel(&failure)) << failure;
        EXPECT_TRUE(list.Cancelled());
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_TRUE(list.Items(i).Cancelled());
            EXPECT_THROW(list.Items(i).SelectInt("select 1"), EDbCancelled);
        }
        THostDataBase& later = list.AddNew();
        SqliteHost(later, dir.File("c.db"));
        EXPECT_THROW(later.SelectInt("select 1"), EDbCancelled);

        list.ResetCancel();
        for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Items(i).SelectInt("select 1"), 1);

        // A database outside the list keeps its own switch.
        THostDataBase alone;
        SqliteHost(alone, dir.File("d.db"));
        list.Cancel();
        EXPECT_EQ(alone.SelectInt("select 1"), 1);
        list.ResetCancel();
    }
    // The holder of the switch may still throw it after the list and its
    // databases are gone (the runner's bus thread may do exactly that).
    EXPECT_TRUE(held->Cancel());
    EXPECT_TRUE(held->Cancelled());
    held->Reset();
}

TEST(CancelSwitch, AConnectionOfItsOwnCanBeCancelledWhileWaitingForALock) {
    TTempDir dir;
    const std::string path = dir.File("locked.db");
    auto holder = OpenSqliteConnection(path, {.create = true});
    holder->ExecuteDirect("create table T (ID INTEGER)");
    holder->StartTransaction();
    holder->ExecuteDirect("insert into T values (1)");  // holds the write lock

    // Far longer than the worker's limit: only the cancel can end the wait.
    auto waiter = OpenSqliteConnection(path, {.busyTimeoutMs = 3600 * 1000});
    for (int attempt = 1;; ++attempt) {
        const long long executedBefore = waiter->Counters().statementsExecuted;
        {
            TWorker worker([&] { waiter->ExecuteDirect("insert into T values (2)"); }, [&] { waiter->Cancel(); });
            std::this_thread::sleep_for(300ms);
            waiter->Cancel();
            JOIN_OR_DIE(worker);
            EXPECT_EQ(worker.Outcome(), "cancelled");
        }
        // Only a statement that got to the engine was waiting for the lock.
        if (waiter->Counters().statementsExecuted > executedBefore) break;
        ASSERT_LT(attempt, 5) << "the statement never got to the engine before the cancel";
        waiter->ResetCancel();
    }
    EXPECT_TRUE(waiter->Cancelled());
    EXPECT_THROW(waiter->ExecuteDirect("select 1"), EDbCancelled);

    holder->Rollback();
    waiter->ResetCancel();
    waiter->ExecuteDirect("insert into T values (3)");
    EXPECT_EQ(FirstValue(*holder, "select count(*) from T").AsInt64(), 1);
}

TEST(CancelSwitch, CancelsRaceSafelyWithConnectingAndDisconnecting) {
    // The worker makes, uses and drops connections (and engines) while another
    // thread throws and resets the switch as fast as it can: every statement
    // either works or is refused as cancelled, and nothing else happens.
    TTempDir dir;
    THostDataBase db;
    SqliteHost(db, dir.File("race.db"));
    std::atomic<bool> done{false};
    std::string unexpected;
    long long refused = 0;
    long long worked = 0;
    std::thread worker([&] {
        for (int i = 0; i < 300 && unexpected.empty(); ++i) {
            try {
                if (i % 3 == 0) db.SetDBInterface(i % 2 ? 0 : 1);  // drops the engine
                db.SetDBInterface(0);
                if (!db.Connected()) db.Login("", "");
                db.SelectInt("select 1");
                ++worked;
                if (i % 2) db.Disconnect();
            } catch (const EDbCancelled&) {
                ++refused;
            } catch (const std::exception& e) {
                unexpected = e.what();
            }
        }
        done = true;
    });
    while (!done) {
        db.Cancel();
        std::this_thread::yield();
        db.ResetCancel();
    }
    worker.join();
    EXPECT_EQ(unexpected, "");
    EXPECT_EQ(worked + refused, 300);
    db.ResetCancel();
    db.SetDBInterface(0);
    if (!db.Connected()) db.Login("", "");
    EXPECT_EQ(db.SelectInt("select 1"), 1);
}

}  // namespace
}  // namespace stratum
