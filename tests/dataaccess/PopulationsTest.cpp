// Populations on every kind of suite database (SQLite file, Firebird embedded file,
// PostgreSQL test server): the registry rows, the VKPOP<n> tables, their age
// check and indexes, two sessions registering at once; and the list rules.
// What the populations wrote is read back with each engine's own SQL on the raw
// connection.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "dataaccess/OdbcDriver.h"
#include "dataaccess/Populations.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/DateTime.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

// Tests, run once per engine (SQLite file, Firebird embedded file, PostgreSQL server), drive
// TPopulation and TPopulations against a freshly built suite database and check the results with
// each engine's own SQL. The fixture's SetUp builds that database, and ServicesFor wires
// TPopulationServices to it. Those services collect shown errors in a mutex-guarded list, name the
// two known owner GUIDs, and read the test's replaceable clock at every call. A test therefore
// sets clock_ before the Recreate or CheckUsable whose time it controls. Recreate registers or
// reuses a registry row and makes the VKPOP<id> table, while FindQualified and FindInRegistry read
// rows back. The tests after the fixture need no shared database: they cover max age parsing, date
// literals, field copies, list ownership and two registry paths on a single SQLite file.
const std::string kOwner = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
// A second owner that ownerName maps to "OtherQuery", used to show that lookups and ids are kept
// apart per owner.
const std::string kOtherOwner = "{11111111-2222-3333-4444-555555555555}";

// 2026-03-14 23:30:15: late in the day, so a date without its time would make a
// population made at this moment look almost a day old.
TDateTime LateMoment() { return EncodeDate(2026, 3, 14) + EncodeTime(23, 30, 15, 0); }

// Each test gets a new suite database, so registry ids and VKPOP tables start from whatever that
// engine's empty schema gives.
class Populations : public ::testing::TestWithParam<TEngine> {
protected:
    // On PostgreSQL, the test is skipped when the environment names no server. Dropping the
    // database first keeps CREATE DATABASE from failing on a database left under the same process
    // id. Both branches end by building the schema and then the services, which need db_ to exist.
    void SetUp() override {
        if (IsPg()) {
            pg_ = TPgServer::FromEnvironment();
            // GTEST_SKIP returns from SetUp, so none of the remaining PostgreSQL setup runs and
            // admin_ stays empty.
            if (!pg_) GTEST_SKIP() << kPgSkipReason;
            // A database of its own: population ids and VKPOP tables of other tests
            // must not meet these.
            dbName_ = "stratum_pop_" + std::to_string(::getpid());
            admin_ = OpenOdbcConnection(pg_->OdbcString());
            admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
            admin_->ExecuteDirect("CREATE DATABASE " + dbName_);
            // The database object is built by hand on this path. The session's suite type is given
            // the same value as the connection's, just as the file branch copies IntDBType.
            db_ = std::make_unique<THostDataBase>(&hosts_.session);
            db_->SetDBInterface(2);
            db_->SetIntDBType(7);
            db_->SetDateFormat(4);
            db_->SetConnectionString(pg_->AdoString(dbName_));
            hosts_.session.SetSuiteDatabaseType(7);
            db_->Login("", "");
        } else {
            db_ = hosts_.Make(GetParam(), "suite.db");
            // An ASSERT in SetUp ends SetUp and fails the test, with the factory's reason as the
            // message.
            ASSERT_TRUE(db_) << hosts_.skipReason;
            hosts_.session.SetSuiteDatabaseType(db_->IntDBType());
        }
        CreateSuiteDatabase(*db_);
        // services_ holds the address of *db_, so every TPopulation built on it needs db_ to stay
        // alive.
        services_ = ServicesFor(*db_);
    }
    // db_ is released first, so its connection is closed before the drop. admin_ is set only on
    // PostgreSQL, so file engines and skipped runs never drop anything.
    void TearDown() override {
        db_.reset();
        if (admin_) admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
    }

    bool IsPg() const { return GetParam() == TEngine::PostgreSQL; }
    bool IsFirebird() const { return GetParam() == TEngine::Firebird; }

    // showError takes the mutex because the two-session test reports from two threads at once.
    // ownerName returns an empty name for any unknown GUID, which is why such display names begin
    // with ".". now reads clock_ at each call, so a test can move the clock between calls; an
    // empty clock_ falls back to Now().
    TPopulationServices ServicesFor(THostDataBase& db) {
        TPopulationServices s;
        s.suiteDatabase = &db;
        s.showError = [this](const std::string& message, int number) {
            std::lock_guard<std::mutex> lock(errorsMutex_);
            errors_.emplace_back(message, number);
        };
        s.ownerName = [](const std::string& guid) {
            if (guid == kOwner) return std::string("OwnerQuery");
            if (guid == kOtherOwner) return std::string("OtherQuery");
            return std::string();
        };
        s.now = [this]() { return clock_ ? clock_() : Now(); };
        return s;
    }

    // A second connection to the same suite database: another session's.
    std::unique_ptr<THostDataBase> SecondSession() {
        auto db = std::make_unique<THostDataBase>(&hosts_.session);
        db->SetDBInterface(db_->DBInterface());
        db->SetIntDBType(db_->IntDBType());
        db->SetDateFormat(db_->DateFormat());
        db->SetSQLDialect(db_->SQLDialect());
        db->SetCharSet(db_->CharSet());
        db->SetDatabase(db_->Database());
        db->SetLoginName(db_->LoginName());
        if (IsPg()) db->SetConnectionString(pg_->AdoString(dbName_));
        db->Login("", "");
        return db;
    }

    // A population as CREATE POPULATION declares it.
    std::unique_ptr<TPopulation> Declare(const std::string& name, const std::string& columns,
                                         const std::string& owner = kOwner, bool forSession = true,
                                         const std::string& description = "people of interest") {
        // The population is only declared here: it has no id and is not registered until Recreate
        // or FindInRegistry runs.
        auto p = std::make_unique<TPopulation>(&services_);
        p->SetName(name);
        p->SetOwnerGUID(owner);
        p->SetDeleteWithSession(forSession);
        p->SetDescription(description);
        p->SetColumnDefinitions(columns);
        return p;
    }

    // On PostgreSQL the schema's names are quoted identifiers in the stratum schema. C, Registry
    // and Table add those quotes and that schema only there. For example, Table(12) gives
    // stratum."VKPOP12" on PostgreSQL and VKPOP12 elsewhere.
    IDbConnection& Conn() { return *db_->Connection(); }
    TDbValue Value(const std::string& sql) { return FirstValue(Conn(), sql); }
    std::string Registry() const { return IsPg() ? "stratum.\"VKPOPULATIONS\"" : "VKPOPULATIONS"; }
    std::string C(const std::string& name) const { return IsPg() ? "\"" + name + "\"" : name; }
    std::string Table(int id) const {
        const std::string t = "VKPOP" + std::to_string(id);
        return IsPg() ? "stratum.\"" + t + "\"" : t;
    }
    std::string RegistryColumn(int id, const std::string& column) {
        return Value("select " + C(column) + " from " + Registry() + " where " + C("POPULATIONID") + " = " +
                     std::to_string(id))
            .AsString();
    }
    // The owner is spliced in as a literal, which holds for the fixed GUID constants used here.
    long long RegistryRows(const std::string& owner) {
        return Value("select count(*) from " + Registry() + " where " + C("OWNERGUID") + " = '" + owner + "'")
            .AsInt64();
    }
    // CREATEDATE as the engine itself writes it out, "yyyy-mm-dd hh:nn:ss".
    std::string StoredCreateDate(int id) {
        // Each engine turns CREATEDATE into text itself, so the driver's own date conversion plays
        // no part. Only the first 19 characters are kept, which drops any fractional seconds an
        // engine adds.
        std::string expr;
        if (IsPg()) expr = "to_char(\"CREATEDATE\", 'YYYY-MM-DD HH24:MI:SS')";
        else if (IsFirebird()) expr = "CAST(CREATEDATE AS VARCHAR(30))";
        else expr = "CREATEDATE || ''";  // the stored text itself, not the driver's reading of it
        return Value("select " + expr + " from " + Registry() + " where " + C("POPULATIONID") + " = " +
                     std::to_string(id))
            .AsString()
            .substr(0, 19);
    }
    // Checks the catalogue, not a select on the table, so a missing table gives false instead of
    // an error.
    bool RelationExists(int id) {
        const std::string t = "VKPOP" + std::to_string(id);
        std::string sql;
        if (IsPg())
            sql = "select count(*) from information_schema.tables where table_schema = 'stratum' and table_name = '" +
                  t + "'";
        else if (IsFirebird())
            sql = "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = '" + t + "'";
        else
            sql = "select count(*) from sqlite_master where type = 'table' and name = '" + t + "'";
        return Value(sql).AsInt64() > 0;
    }
    // PostgreSQL folds an unquoted CREATE INDEX name to lower case, so pg_indexes is searched with
    // the lowered name. The other engines are searched with the name as given.
    bool IndexExists(const std::string& name) {
        std::string sql;
        if (IsPg())
            sql = "select count(*) from pg_indexes where schemaname = 'stratum' and indexname = '" +
                  AnsiLowerCase(name) + "'";
        else if (IsFirebird())
            sql = "select count(*) from RDB$INDICES where RDB$INDEX_NAME = '" + name + "'";
        else
            sql = "select count(*) from sqlite_master where type = 'index' and name = '" + name + "'";
        return Value(sql).AsInt64() > 0;
    }
    // Moves a timestamp column by whole days in each dialect. For example,
    // TimestampShift("CREATEDATE", -3) on SQLite gives datetime(CREATEDATE, '-3 days'), which is
    // three days earlier.
    std::string TimestampShift(const std::string& column, int days) const {
        const std::string n = std::to_string(days);
        if (IsPg()) return column + " + interval '" + n + " days'";
        if (IsFirebird()) return "DATEADD(" + n + " DAY TO " + column + ")";
        return "datetime(" + column + ", '" + n + " days')";
    }
    // Only EStratumError is caught. Any other exception escapes and fails the test, and a call
    // that raises nothing gives "(no error)".
    std::string ErrorText(const std::function<void()>& action) {
        try {
            action();
        } catch (const EStratumError& e) {
            return e.what();
        }
        return "(no error)";
    }

    THostFactory hosts_;
    std::optional<TPgServer> pg_;
    std::string dbName_;
    std::unique_ptr<IDbConnection> admin_;
    std::unique_ptr<THostDataBase> db_;
    TPopulationServices services_;
    // Empty unless a test sets it; services.now then uses the machine clock.
    std::function<TDateTime()> clock_;
    std::mutex errorsMutex_;
    // Each shown error is stored as its message and number, in the order shown.
    std::vector<std::pair<std::string, int>> errors_;
};

TEST_P(Populations, FirstRunRegistersOneRowAndTheNextKeepsTheId) {
    // The clock is set before Recreate because CREATEDATE is taken from services.now when the row
    // is written.
    clock_ = [] { return LateMoment(); };
    auto first = Declare("p", "ID INTEGER", kOwner, true, "first run");
    // SetName upper-cases, so "p" is stored and compared as "P".
    EXPECT_EQ(first->Name(), "P");
    ASSERT_TRUE(first->Recreate());
    const int id = first->Id();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(first->Registered());
    EXPECT_EQ(first->TableName(), "VKPOP" + std::to_string(id));
    EXPECT_EQ(RegistryRows(kOwner), 1);
    EXPECT_EQ(Trim(RegistryColumn(id, "POPULATIONNAME")), "P");
    EXPECT_EQ(Trim(RegistryColumn(id, "DELWITHSESSION")), "Y");
    EXPECT_EQ(RegistryColumn(id, "DESCRIPTION"), "first run");
    EXPECT_EQ(RegistryColumn(id, "OWNERGUID"), kOwner);
    // The stored value keeps hours, minutes and seconds, not just the day.
    EXPECT_EQ(StoredCreateDate(id), "2026-03-14 23:30:15");
    ASSERT_TRUE(RelationExists(id));

    // The query's later statements fill the table through its quoted name.
    Conn().ExecuteDirect("insert into " + first->QuotedTableName() + " (ID) values (1)");
    Conn().ExecuteDirect("insert into " + first->QuotedTableName() + " (ID) values (2)");
    EXPECT_EQ(Value("select count(*) from " + Table(id)).AsInt64(), 2);

    // The next run declares it again: same id, an empty table, the new description and time.
    clock_ = [] { return LateMoment() + EncodeTime(0, 45, 0, 0); };
    auto second = Declare("P", "ID INTEGER, EXTRA INTEGER", kOwner, true, "second run");
    ASSERT_TRUE(second->Recreate());
    EXPECT_EQ(second->Id(), id);
    EXPECT_EQ(RegistryRows(kOwner), 1);
    // A count of zero plus the EXTRA insert below show the table was made again from the new
    // column definitions, not merely emptied.
    EXPECT_EQ(Value("select count(*) from " + Table(id)).AsInt64(), 0);
    EXPECT_EQ(RegistryColumn(id, "DESCRIPTION"), "second run");
    EXPECT_EQ(StoredCreateDate(id), "2026-03-15 00:15:15");
    EXPECT_DOUBLE_EQ(second->CreateDate(), LateMoment() + EncodeTime(0, 45, 0, 0));
    // Made with the current column definitions.
    Conn().ExecuteDirect("insert into " + second->QuotedTableName() + " (ID, EXTRA) values (1, 2)");
    // No error went through showError during either run.
    EXPECT_TRUE(errors_.empty());
}

TEST_P(Populations, NotForSessionIsRegisteredN) {
    auto p = Declare("KEPT", "ID INTEGER", kOwner, false);
    ASSERT_TRUE(p->Recreate());
    EXPECT_EQ(Trim(RegistryColumn(p->Id(), "DELWITHSESSION")), "N");
    // Found again, it reads back as not for the session.
    TPopulations lookup(&services_);
    // FindQualified takes "<owner GUID>.<name>". The lower-case "kept" still finds KEPT.
    TPopulation* found = lookup.FindQualified(kOwner + ".kept");
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->DeleteWithSession());
}

TEST_P(Populations, CreationTimeKeepsItsTimeOfDay) {
    // Made at 23:30:15 and used half an hour later with a maximum age of one hour.
    clock_ = [] { return LateMoment(); };
    auto p = Declare("LATE", "ID INTEGER");
    ASSERT_TRUE(p->Recreate());
    EXPECT_EQ(StoredCreateDate(p->Id()), "2026-03-14 23:30:15");

    clock_ = [] { return LateMoment() + EncodeTime(0, 30, 0, 0); };
    TPopulations lookup(&services_);
    TPopulation* used = lookup.FindQualified(kOwner + ".LATE");
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->Id(), p->Id());
    // The tolerance is a tenth of a second, expressed in days.
    EXPECT_NEAR(used->CreateDate(), LateMoment(), 1.0 / 86400 / 10);
    // "0:01:00" means zero days, one hour and zero minutes, which is 1/24 of a day.
    ASSERT_TRUE(used->SetMaxAge("0:01:00"));
    // Thirty minutes after creation is inside the one-hour limit.
    EXPECT_NO_THROW(used->CheckUsable());
    // And an hour and a minute after, the same age refuses it.
    clock_ = [] { return LateMoment() + EncodeTime(1, 1, 0, 0); };
    // At 1:01 after creation the age exceeds one hour. The message names the owner through
    // ownerName, which gives "OwnerQuery".
    EXPECT_EQ(ErrorText([&] { used->CheckUsable(); }), "Population OwnerQuery.LATE needs re-running");
}

// clock_ stays empty, so both writing and checking use the machine clock. The stored time read
// back must then fall within the one-hour age of the time the services give.
TEST_P(Populations, UsableRightAfterCreationOnTheMachineClock) {
    auto p = Declare("NOW", "ID INTEGER");
    ASSERT_TRUE(p->Recreate());
    TPopulations lookup(&services_);
    TPopulation* used = lookup.FindQualified(kOwner + ".NOW");
    ASSERT_NE(used, nullptr);
    ASSERT_TRUE(used->SetMaxAge("0:01:00"));
    EXPECT_NO_THROW(used->CheckUsable());
}

TEST_P(Populations, BuiltThreeDaysAgoNeedsReRunningForTwoDaysButNotForSeven) {
    auto p = Declare("P", "ID INTEGER");
    ASSERT_TRUE(p->Recreate());
    // The engine's own SQL moves the stored creation time three days back, as if the population
    // had been built then.
    Conn().ExecuteDirect("update " + Registry() + " set " + C("CREATEDATE") + " = " +
                         TimestampShift(C("CREATEDATE"), -3) + " where " + C("POPULATIONID") + " = " +
                         std::to_string(p->Id()));
    TPopulations lookup(&services_);
    TPopulation* used = lookup.FindQualified(kOwner + ".P");
    ASSERT_NE(used, nullptr);
    // 0.01 of a day, about fourteen minutes, covers the time the test takes to run.
    EXPECT_NEAR(Now() - used->CreateDate(), 3.0, 0.01);
    // A limit of two days is shorter than the three-day age, so the population needs re-running;
    // seven days is longer, so it passes.
    ASSERT_TRUE(used->SetMaxAge("2:00:00"));
    EXPECT_EQ(ErrorText([&] { used->CheckUsable(); }), "Population OwnerQuery.P needs re-running");
    ASSERT_TRUE(used->SetMaxAge("7:00:00"));
    EXPECT_NO_THROW(used->CheckUsable());
}

TEST_P(Populations, MissingTableIsReportedByDisplayName) {
    auto p = Declare("GONE", "ID INTEGER");
    ASSERT_TRUE(p->Recreate());
    // STRAY belongs to an owner that ownerName does not know.
    auto p2 = Declare("STRAY", "ID INTEGER", "{99999999-0000-0000-0000-000000000000}");
    ASSERT_TRUE(p2->Recreate());
    // Both tables are dropped directly, leaving their registry rows in place.
    Conn().ExecuteDirect("drop table " + Table(p->Id()));
    Conn().ExecuteDirect("drop table " + Table(p2->Id()));
    ASSERT_FALSE(RelationExists(p->Id()));

    TPopulations lookup(&services_);
    TPopulation* used = lookup.FindQualified(kOwner + ".GONE");
    ASSERT_NE(used, nullptr);
    // Seven days keeps age out of the way, so the only failure left is the missing table.
    ASSERT_TRUE(used->SetMaxAge("7:00:00"));
    EXPECT_EQ(ErrorText([&] { used->CheckUsable(); }), "Population Table for OwnerQuery.GONE missing");
    // An owner the runner does not know has an empty name.
    used = lookup.FindQualified("{99999999-0000-0000-0000-000000000000}.STRAY");
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(ErrorText([&] { used->CheckUsable(); }), "Population Table for .STRAY missing");

    // Running the owner again makes the table again under the same id.
    const int id = p->Id();
    // Declaring again reuses the registry row, and Recreate builds the dropped table back under
    // that id.
    auto again = Declare("GONE", "ID INTEGER");
    ASSERT_TRUE(again->Recreate());
    EXPECT_EQ(again->Id(), id);
    EXPECT_TRUE(RelationExists(id));
}

TEST_P(Populations, RegistryLookupFindsNamesStoredInLowerAndUpperCase) {
    // The rows are written directly, as another tool would write them, with one name in lower case
    // and one in upper case.
    const std::string values = "'" + kOwner + "', 'N', 'stored by another tool', ";
    const std::string cols = " (" + C("POPULATIONNAME") + ", " + C("OWNERGUID") + ", " + C("DELWITHSESSION") +
                             ", " + C("DESCRIPTION") + ", " + C("CREATEDATE") + ") values (";
    // PostgreSQL and Firebird need a typed timestamp literal here; SQLite stores the plain text.
    const std::string stamp = IsPg() || IsFirebird() ? "timestamp '2025-01-02 03:04:05'" : "'2025-01-02 03:04:05'";
    Conn().ExecuteDirect("insert into " + Registry() + cols + "'lowpop', " + values + stamp + ")");
    Conn().ExecuteDirect("insert into " + Registry() + cols + "'UPPOP', " + values + stamp + ")");
    const int lowId = Value("select " + C("POPULATIONID") + " from " + Registry() + " where " +
                            C("POPULATIONNAME") + " = 'lowpop'")
                          .AsInteger();
    const int upId = Value("select " + C("POPULATIONID") + " from " + Registry() + " where " +
                           C("POPULATIONNAME") + " = 'UPPOP'")
                         .AsInteger();

    // Any spelling of a stored name finds its row for the same owner. The lower-case name under
    // the other owner, and an unknown name, both give id 0.
    struct TCase {
        const char* declared;
        int expectedId;
        const char* owner;
    } cases[] = {{"LowPop", lowId, kOwner.c_str()}, {"uppop", upId, kOwner.c_str()},
                 {"LOWPOP", lowId, kOwner.c_str()}, {"lowpop", 0, kOtherOwner.c_str()},
                 {"nopop", 0, kOwner.c_str()}};
    for (const auto& c : cases) {
        auto p = Declare(c.declared, "ID INTEGER", c.owner);
        // On a match, FindInRegistry fills the id, registered flag, description, session flag ('N'
        // reads as false) and creation time from the row. On a miss it leaves Id at 0.
        EXPECT_EQ(p->FindInRegistry(), c.expectedId != 0) << c.declared;
        EXPECT_EQ(p->Id(), c.expectedId) << c.declared;
        EXPECT_EQ(p->Registered(), c.expectedId != 0) << c.declared;
        if (c.expectedId) {
            EXPECT_EQ(p->Name(), AnsiUpperCase(c.declared));
            EXPECT_EQ(p->Description(), "stored by another tool");
            EXPECT_FALSE(p->DeleteWithSession());
            EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", p->CreateDate()), "2025-01-02 03:04:05");
        }
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_P(Populations, IndexIsCreatedOnceAndReportedCreatedBothTimes) {
    auto p = Declare("IX", "ID INTEGER, NAME VARCHAR(20)");
    ASSERT_TRUE(p->Recreate());
    const std::string id = std::to_string(p->Id());
    // The expected text keeps the exact spacing after the open parenthesis that AddIndex writes.
    const std::string on = IsPg() ? " ON stratum.\"VKPOP" + id + "\"( " : " ON VKPOP" + id + "( ";
    // The first index of a table is numbered _0; later ones take the next number.
    const std::string first = "CREATED INDEX IXP" + id + "_0" + on + "ID)";
    EXPECT_EQ(p->AddIndex("ID"), first);
    EXPECT_TRUE(IndexExists("IXP" + id + "_0"));
    // The second time it is not executed: executing it would fail (the index
    // exists), and a failure gives the "CREATE INDEX" text.
    EXPECT_EQ(p->AddIndex("ID"), first);
    // A different spelling of ID maps to the same slot _0, but the returned text repeats the
    // spelling that was given.
    EXPECT_EQ(p->AddIndex("id"), "CREATED INDEX IXP" + id + "_0" + on + "id)");
    EXPECT_EQ(p->AddIndex("NAME"), "CREATED INDEX IXP" + id + "_1" + on + "NAME)");
    EXPECT_TRUE(IndexExists("IXP" + id + "_1"));
    // A failing creation is swallowed and leaves the statement to be run.
    EXPECT_EQ(p->AddIndex("NOSUCHCOLUMN"), "CREATE INDEX IXP" + id + "_2" + on + "NOSUCHCOLUMN)");
    EXPECT_FALSE(IndexExists("IXP" + id + "_2"));
    // The three entries are ID, NAME and NOSUCHCOLUMN; the repeated ID and id added none.
    EXPECT_EQ(p->IndexList().size(), 3u);

    // A new run starts a new index list on the new table.
    auto again = Declare("IX", "ID INTEGER, NAME VARCHAR(20)");
    ASSERT_TRUE(again->Recreate());
    EXPECT_TRUE(again->IndexList().empty());
    EXPECT_EQ(again->AddIndex("NAME"), "CREATED INDEX IXP" + id + "_0" + on + "NAME)");
    EXPECT_TRUE(IndexExists("IXP" + id + "_0"));
}

TEST_P(Populations, FindQualifiedLoadsTheOwnersPopulations) {
    auto a = Declare("A", "ID INTEGER");
    auto b = Declare("B", "ID INTEGER");
    auto otherA = Declare("A", "ID INTEGER", kOtherOwner);
    ASSERT_TRUE(a->Recreate());
    ASSERT_TRUE(b->Recreate());
    ASSERT_TRUE(otherA->Recreate());
    EXPECT_NE(a->Id(), otherA->Id());

    TPopulations lookup(&services_);
    // FindQualified loads every population of the owner into the list and then picks the named
    // one, so the count is 2 (A and B).
    TPopulation* found = lookup.FindQualified(kOwner + ".b");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Id(), b->Id());
    EXPECT_EQ(found->OwnerGUID(), kOwner);
    // The key is the owner GUID, a full stop and the upper-cased name.
    EXPECT_EQ(found->Key(), kOwner + ".B");
    EXPECT_EQ(found->DisplayName(), "OwnerQuery.B");
    EXPECT_EQ(found->List(), &lookup);
    EXPECT_EQ(lookup.Count(), 2);

    // A different owner's lookup replaces the loaded entries instead of adding to them, so only A
    // of that owner remains.
    found = lookup.FindQualified(kOtherOwner + ".A");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Id(), otherA->Id());
    EXPECT_EQ(lookup.Count(), 1);

    struct TMiss {
        std::string text;
        int countAfter;
    } misses[] = {{kOwner + ".NONE", 2}, {"no full stop", 0}, {"{00000000-0000-0000-0000-000000000000}.A", 0}};
    for (const auto& m : misses) {
        EXPECT_EQ(lookup.FindQualified(m.text), nullptr) << m.text;
        EXPECT_EQ(lookup.Count(), m.countAfter) << m.text;
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_P(Populations, QuotedTableNameIsWhereTheTableWasMade) {
    auto p = Declare("Q", "ID INTEGER");
    ASSERT_TRUE(p->Recreate());
    const std::string t = "VKPOP" + std::to_string(p->Id());
    // PostgreSQL: the stratum schema, whatever catalogue the connection string names.
    EXPECT_EQ(p->QuotedTableName(), IsPg() ? "stratum.\"" + t + "\"" : db_->CatalogPrefix() + "\"" + t + "\"");
    if (!IsPg()) {
        EXPECT_EQ(db_->CatalogPrefix(), "");
    }
    Conn().ExecuteDirect("insert into " + p->QuotedTableName() + " (ID) values (7)");
    // The unquoted VKPOP<id> reaches the same table, because the table name is already upper case.
    EXPECT_EQ(Value("select ID from " + Table(p->Id())).AsInteger(), 7);
}

TEST_P(Populations, TwoSessionsCreatingAtOnceGetTheirOwnIds) {
    constexpr int kEach = 6;
    auto other = SecondSession();
    TPopulationServices otherServices = ServicesFor(*other);
    struct TMade {
        std::string name;
        int id = 0;
    };
    std::vector<TMade> made[2];
    std::string failure[2];
    // Each thread adds one and waits until both have, so their Recreate calls overlap instead of
    // running one after the other.
    std::atomic<int> ready{0};
    auto session = [&](int which, const TPopulationServices* services) {
        try {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "S" + std::to_string(which) + "_" + std::to_string(i);
                // Each session builds its populations on its own services and therefore on its own
                // connection.
                TPopulation p(services);
                p.SetName(name);
                p.SetOwnerGUID(kOwner);
                p.SetColumnDefinitions("C_" + name + " INTEGER");
                // A false result is turned into an exception, so it ends up in failure[] like any
                // other error.
                if (!p.Recreate()) throw EStratumError("Recreate gave false for " + name);
                made[which].push_back({name, p.Id()});
            }
        } catch (const std::exception& e) {
            failure[which] = e.what();
        }
    };
    std::thread first(session, 0, &services_);
    std::thread second(session, 1, &otherServices);
    first.join();
    second.join();
    ASSERT_EQ(failure[0], "");
    ASSERT_EQ(failure[1], "");

    std::map<int, std::string> byId;
    for (const auto& list : made)
        for (const auto& m : list) EXPECT_TRUE(byId.emplace(m.id, m.name).second) << "id " << m.id << " twice";
    EXPECT_EQ(byId.size(), 2u * kEach);
    // Six from each session give twelve registry rows, one per population.
    EXPECT_EQ(RegistryRows(kOwner), 2 * kEach);
    for (const auto& [id, name] : byId) {
        // The registry row and the table of each id are those of the population given it.
        EXPECT_EQ(Trim(RegistryColumn(id, "POPULATIONNAME")), name);
        // The count only runs if the table has that population's own C_<name> column, which ties
        // each id's table to the name registered under it.
        EXPECT_EQ(Value("select count(C_" + name + ") from " + Table(id)).AsInt64(), 0) << name;
    }
    EXPECT_TRUE(errors_.empty());
}

// Another session registers a population between this insert and the reading
// of its id (a trigger stands in for it, so the moment is certain): the new
// population keeps the id of its own row.
TEST_P(Populations, AnotherSessionsRowRightAfterOursDoesNotTakeItsId) {
    if (IsPg()) {
        // Each engine's trigger inserts an INTRUDER row, owned by the other owner, whenever MINE
        // is inserted. The intruder's row therefore takes the next id inside the same insert
        // statement.
        Conn().ExecuteDirect(
            "CREATE FUNCTION stratum.intrude() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.\"POPULATIONNAME\" = 'MINE' THEN INSERT INTO stratum.\"VKPOPULATIONS\" "
            "(\"POPULATIONNAME\", \"OWNERGUID\") VALUES ('INTRUDER', '" + kOtherOwner + "'); END IF; "
            "RETURN NULL; END $$");
        Conn().ExecuteDirect("CREATE TRIGGER intrude AFTER INSERT ON stratum.\"VKPOPULATIONS\" "
                             "FOR EACH ROW EXECUTE FUNCTION stratum.intrude()");
    } else if (IsFirebird()) {
        Conn().ExecuteDirect("CREATE TRIGGER INTRUDE FOR VKPOPULATIONS ACTIVE AFTER INSERT POSITION 0 AS BEGIN "
                             "IF (NEW.POPULATIONNAME = 'MINE') THEN INSERT INTO VKPOPULATIONS "
                             "(POPULATIONNAME, OWNERGUID) VALUES ('INTRUDER', '" + kOtherOwner + "'); END");
    } else {
        Conn().ExecuteDirect("CREATE TRIGGER INTRUDE AFTER INSERT ON VKPOPULATIONS WHEN NEW.POPULATIONNAME = 'MINE' "
                             "BEGIN INSERT INTO VKPOPULATIONS (POPULATIONNAME, OWNERGUID) VALUES ('INTRUDER', '" +
                             kOtherOwner + "'); END");
    }
    auto p = Declare("MINE", "ID INTEGER");
    ASSERT_TRUE(p->Recreate());
    const int intruder = Value("select " + C("POPULATIONID") + " from " + Registry() + " where " +
                               C("POPULATIONNAME") + " = 'INTRUDER'")
                             .AsInteger();
    // The intruder's higher id shows that MINE kept the id of its own row.
    ASSERT_GT(intruder, p->Id());
    EXPECT_EQ(Trim(RegistryColumn(p->Id(), "POPULATIONNAME")), "MINE");
    EXPECT_TRUE(RelationExists(p->Id()));
    // No table was made under the intruder's id.
    EXPECT_FALSE(RelationExists(intruder));
}

TEST_P(Populations, RegistryFailuresAreShownOrRaised) {
    // With the registry gone, every registry statement fails.
    Conn().ExecuteDirect("drop table " + Registry());
    auto p = Declare("P", "ID INTEGER");
    // FindInRegistry returns false and reports through showError, with the number the code gives
    // that failure.
    EXPECT_FALSE(p->FindInRegistry());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].second, 40);

    TPopulations lookup(&services_);
    // LoadByOwner reports its failure with a different number from FindInRegistry's.
    EXPECT_FALSE(lookup.LoadByOwner(kOwner));
    ASSERT_EQ(errors_.size(), 2u);
    EXPECT_EQ(errors_[1].second, 37);
    EXPECT_EQ(lookup.FindQualified(kOwner + ".P"), nullptr);

    // Recreate raises instead of showing. The message starts with the population name and a CRLF,
    // followed by the cause.
    const std::string raised = ErrorText([&] { p->Recreate(); });
    EXPECT_EQ(raised.rfind("Error creating population P\r\n", 0), 0u) << raised;
    // The failed creation leaves no id behind.
    EXPECT_EQ(p->Id(), 0);
}

// Each test runs once per engine, with EngineCaseName naming each case.
INSTANTIATE_TEST_SUITE_P(SuiteKinds, Populations,
                         ::testing::Values(TEngine::SQLite, TEngine::Firebird, TEngine::PostgreSQL),
                         EngineCaseName);

// ---------------------------------------------------------------------------
// Without a database.

TEST(PopulationMaxAge, ThreeNumbersOfDaysHoursAndMinutes) {
    // The text is days:hours:minutes, and only the days may be fractional. For example, "1:12:30"
    // is 1 + 12/24 + 30/1440 = 1.5 + 30/1440 days. A rejected text leaves the earlier value of 9.0
    // untouched.
    struct TCase {
        const char* text;
        bool ok;
        double days;
    } cases[] = {
        {"2:00:00", true, 2.0},          {"7:00:00", true, 7.0},
        {"0:01:00", true, 1.0 / 24},     {"0:00:30", true, 30.0 / 1440},
        {"1:12:30", true, 1.5 + 30.0 / 1440}, {"1.5:0:0", true, 1.5},
        {"2:00", false, 0},              {"a:b:c", false, 0},
        {"1:2:3:4", false, 0},           {"", false, 0},
        {"::", false, 0},                {"1-2:0:0", false, 0},
        {"1:x:0", false, 0},             {" 1:0:0", false, 0},
    };
    for (const auto& c : cases) {
        TPopulation p;
        p.SetMaxAgeValue(9.0);
        EXPECT_EQ(p.SetMaxAge(c.text), c.ok) << c.text;
        EXPECT_NEAR(p.MaxAge(), c.ok ? c.days : 9.0, 1e-12) << c.text;
    }
}

TEST(PopulationDateLiteral, KeepsTheTimeOfDayOnEveryDateFormat) {
    const TDateTime moment = EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 9, 0);
    // Types 1 and 3 carry hours and minutes only; the others carry seconds too. Type 0 is an ODBC
    // {ts} escape with a leading space, and type 2 is written year, month and day with no
    // separators.
    struct TCase {
        int type;
        const char* literal;
    } cases[] = {
        {0, " {ts '2024-01-31 14:05:09'}"}, {1, "'01/31/2024 14:05'"}, {2, "'20240131 14:05:09'"},
        {3, "'01/31/2024 14:05'"},            {4, "'31/01/2024 14:05:09'"}, {5, "'31.01.2024 14:05:09'"},
        {6, "'31/01/2024 14:05:09'"},         {7, "'31/01/2024 14:05:09'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PopulationDateLiteral(c.type, moment), c.literal) << c.type;
        // An empty date gives NULL for every format type.
        EXPECT_EQ(PopulationDateLiteral(c.type, NullDate), "NULL") << c.type;
    }
}

TEST(PopulationFields, NamesDescriptionsKeysAndCopies) {
    TPopulation p;
    p.SetName("mixed Case");
    // Spaces are kept; only the case changes.
    EXPECT_EQ(p.Name(), "MIXED CASE");
    p.SetOwnerGUID(kOwner);
    EXPECT_EQ(p.Key(), kOwner + ".MIXED CASE");
    // No owner query known: an empty SQL name.
    EXPECT_EQ(p.DisplayName(), ".MIXED CASE");
    p.SetId(42);
    EXPECT_EQ(p.TableName(), "VKPOP42");

    // 250 characters at most, counted as characters.
    std::string accented;
    // 300 two-byte characters make 600 bytes. Cutting to 250 characters keeps 500 bytes, so the
    // limit counts UTF-8 characters, not bytes.
    for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";  // é
    p.SetDescription(accented);
    EXPECT_EQ(p.Description(), accented.substr(0, 500));
    p.SetDescription(std::string(250, 'x'));
    EXPECT_EQ(p.Description().size(), 250u);

    p.SetAlias("al");
    p.SetMaxAgeValue(2.5);
    p.SetRegistered(true);
    p.SetCreateDate(45000.25);
    p.SetDeleteWithSession(true);
    p.SetColumnDefinitions("ID INTEGER");
    TPopulations list;
    TPopulation copy;
    p.SetList(&list);
    // Assign copies every field, including the list link and the id.
    copy.Assign(&p);
    EXPECT_EQ(copy.Alias(), "al");
    EXPECT_EQ(copy.MaxAge(), 2.5);
    EXPECT_TRUE(copy.Registered());
    EXPECT_EQ(copy.CreateDate(), 45000.25);
    EXPECT_TRUE(copy.DeleteWithSession());
    EXPECT_EQ(copy.Description(), p.Description());
    EXPECT_EQ(copy.ColumnDefinitions(), "ID INTEGER");
    EXPECT_EQ(copy.OwnerGUID(), kOwner);
    EXPECT_EQ(copy.List(), &list);
    EXPECT_EQ(copy.Id(), 42);
    EXPECT_EQ(copy.Name(), "MIXED CASE");
    // Assigning from nothing leaves the copy as it was.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Id(), 42);
    // p is declared before list and so is destroyed after it. Clearing the link leaves p pointing
    // at no list.
    p.SetList(nullptr);

    // Without a suite database the database operations say so.
    EXPECT_THROW(p.QuotedTableName(), EStratumError);
    EXPECT_THROW(p.CheckUsable(), EStratumError);
}

TEST(PopulationList, OwningAndNonOwningEntries) {
    TPopulations owning;
    // A list built with no arguments owns its entries.
    EXPECT_TRUE(owning.OwnsItems());
    auto make = [](const std::string& name, const std::string& alias, const std::string& owner) {
        auto p = std::make_unique<TPopulation>();
        p->SetName(name);
        p->SetAlias(alias);
        p->SetOwnerGUID(owner);
        return p;
    };
    // Add takes ownership, links the entry to the list, and returns a reference to the entry it
    // now holds.
    TPopulation& a = owning.Add(make("A", "first", kOwner));
    TPopulation& b = owning.Add(make("B", "second", kOwner));
    EXPECT_EQ(a.List(), &owning);
    EXPECT_EQ(owning.Count(), 2);
    EXPECT_EQ(&owning.Items(1), &b);
    // An index past the last entry raises instead of returning anything.
    EXPECT_THROW(owning.Items(2), EStratumError);
    EXPECT_EQ(owning.FindByName("b"), &b);
    EXPECT_EQ(owning.FindByAlias("FIRST"), &a);
    // Finding by name, alias or key ignores case, including the case of the GUID inside the key.
    EXPECT_EQ(owning.FindByKey(AnsiLowerCase(kOwner) + ".a"), &a);
    EXPECT_EQ(owning.FindByName("C"), nullptr);

    // AddOrUpdate: same key updates the entry, another key adds a copy.
    auto update = make("a", "renamed", kOwner);
    update->SetId(5);
    // The key (owner plus upper-cased name) matches A's, so A itself takes the new alias and id.
    TPopulation& updated = owning.AddOrUpdate(*update);
    EXPECT_EQ(&updated, &a);
    EXPECT_EQ(a.Alias(), "renamed");
    EXPECT_EQ(a.Id(), 5);
    auto fresh = make("A", "other owner", kOtherOwner);
    // A new key adds a copy that the list owns, so the returned entry is not the argument.
    TPopulation& added = owning.AddOrUpdate(*fresh);
    EXPECT_NE(&added, fresh.get());
    EXPECT_EQ(added.List(), &owning);
    EXPECT_EQ(owning.Count(), 3);

    // Remove hands an owned entry back, unfreed.
    std::unique_ptr<TPopulation> removed = owning.Remove(b);
    ASSERT_EQ(removed.get(), &b);
    EXPECT_EQ(b.List(), nullptr);
    EXPECT_EQ(owning.Count(), 2);
    EXPECT_EQ(owning.Remove(b), nullptr);
    owning.Clear();
    EXPECT_EQ(owning.Count(), 0);
    // Clear did not touch the removed entry, which the caller now holds.
    EXPECT_EQ(removed->Name(), "B");

    // A non-owning list refers to populations that live elsewhere.
    TPopulations created(nullptr, false);
    TPopulation kept;
    kept.SetName("K");
    created.Add(kept);
    EXPECT_EQ(kept.List(), &created);
    // A non-owning list has nothing to hand back, but it still clears the entry's link.
    EXPECT_EQ(created.Remove(kept), nullptr);
    EXPECT_EQ(kept.List(), nullptr);
    created.Add(kept);
    // Clear unlinks the entry without destroying it.
    created.Clear();
    EXPECT_EQ(kept.List(), nullptr);
    EXPECT_EQ(kept.Name(), "K");
    // A non-owning list refuses every call that would make it hold an entry of its own. An owning
    // list refuses an entry passed by reference.
    EXPECT_THROW(created.Add(make("X", "", kOwner)), EStratumError);
    EXPECT_THROW(created.AddOrUpdate(kept), EStratumError);
    EXPECT_THROW(created.LoadBySQL("select 1"), EStratumError);
    EXPECT_THROW(owning.Add(kept), EStratumError);
}

// A suite database of a kind that does not hand back an insert's id (here the
// SQLite ODBC driver, interface kind 2) reads it back by name and owner, so a row
// another session registers meanwhile does not take its place.
TEST(PopulationRegistry, IdReadBackByNameAndOwnerWhereTheInsertGivesNone) {
    THostFactory hosts;
    auto db = hosts.Make(TEngine::SQLiteODBC, "suite.db");
    ASSERT_TRUE(db);
    // The registry as the SQLite suite schema makes it (the driver takes one
    // statement at a time, and the schema's triggers hold inner ";").
    for (const std::string& statement : SplitSqlScript(SuiteSchemaScript(TSuiteEngine::SQLite)))
        if (statement.find("CREATE TABLE VKPOPULATIONS") != std::string::npos)
            db->Connection()->ExecuteDirect(statement);
    // The same intruder trigger as in the fixture test, so a row of another owner follows MINE's
    // insert.
    db->Connection()->ExecuteDirect(
        "CREATE TRIGGER INTRUDE AFTER INSERT ON VKPOPULATIONS WHEN NEW.POPULATIONNAME = 'MINE' "
        "BEGIN INSERT INTO VKPOPULATIONS (POPULATIONNAME, OWNERGUID) VALUES ('INTRUDER', '" + kOtherOwner +
        "'); END");
    // These services set no showError and no ownerName, and the clock is fixed.
    TPopulationServices services;
    services.suiteDatabase = db.get();
    services.now = [] { return LateMoment(); };
    TPopulation p(&services);
    p.SetName("mine");
    p.SetOwnerGUID(kOwner);
    p.SetColumnDefinitions("ID INTEGER");
    ASSERT_TRUE(p.Recreate());
    IDbConnection& conn = *db->Connection();
    EXPECT_EQ(FirstValue(conn, "select POPULATIONNAME from VKPOPULATIONS where POPULATIONID = " +
                                   std::to_string(p.Id()))
                  .AsString(),
              "MINE");
    // The intruder took the later id, and MINE was given its own.
    EXPECT_GT(FirstValue(conn, "select POPULATIONID from VKPOPULATIONS where POPULATIONNAME = 'INTRUDER'").AsInteger(),
              p.Id());
    EXPECT_EQ(FirstValue(conn, "select count(*) from sqlite_master where name = 'VKPOP" + std::to_string(p.Id()) + "'")
                  .AsInt64(),
              1);
    // Date format 0 on this driver too keeps the time of day.
    EXPECT_EQ(FirstValue(conn, "select CREATEDATE || '' from VKPOPULATIONS where POPULATIONID = " +
                                   std::to_string(p.Id()))
                  .AsString(),
              "2026-03-14 23:30:15");
    // A second run finds it again.
    TPopulation again(&services);
    again.SetName("MINE");
    again.SetOwnerGUID(kOwner);
    again.SetColumnDefinitions("ID INTEGER");
    // The second run reuses the registry row, so the id is the same.
    ASSERT_TRUE(again.Recreate());
    EXPECT_EQ(again.Id(), p.Id());
}

// The registry row cannot be updated: the second run raises with the cause.
TEST(PopulationRegistry, FailedUpdateRaisesResetting) {
    THostFactory hosts;
    auto db = hosts.Make(TEngine::SQLite, "suite.db");
    ASSERT_TRUE(db);
    CreateSuiteDatabase(*db);
    TPopulationServices services;
    services.suiteDatabase = db.get();
    TPopulation p(&services);
    p.SetName("P");
    p.SetOwnerGUID(kOwner);
    p.SetColumnDefinitions("ID INTEGER");
    ASSERT_TRUE(p.Recreate());
    // The trigger aborts any update of the registry. The second Recreate finds the existing row
    // and must update it, so that update fails.
    db->Connection()->ExecuteDirect(
        "CREATE TRIGGER NOUPDATE BEFORE UPDATE ON VKPOPULATIONS BEGIN SELECT RAISE(ABORT, 'registry is read-only'); END");
    try {
        p.Recreate();
        ADD_FAILURE() << "no error";
    } catch (const EStratumError& e) {
        const std::string text = e.what();
        // The message starts with the population name and a CRLF, and it carries the engine's
        // abort text as the cause.
        EXPECT_EQ(text.rfind("Error resetting population P\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("registry is read-only"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace stratum
