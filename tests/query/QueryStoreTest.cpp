// The suite tables of the query store on real suite databases made from the
// schema: SQLite always, PostgreSQL when the test server is there. Rows of
// VKSQLFILES, locks, the query list, and the output files a run leaves.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <utime.h>

#include <map>
#include <memory>
#include <optional>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/SuiteSchema.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/PremQueryList.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"
#include "query/SQLLock.h"
#include "tests/support/TestServers.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::Fixture;
using test::FixedNow;
using test::TestEnvironment;
using test::TReported;

// Upper-case braced GUIDs, the form the store writes back. kGuidA equals the lower-case GUID used
// in several tests once that GUID is upper-cased.
constexpr const char* kGuidA = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
constexpr const char* kGuidB = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
constexpr const char* kGuidC = "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";

// Each Store test runs once per backend kind.
enum class TSuiteKind { SQLite, PostgreSQL };

// Gives the suffix of each generated test name.
std::string KindName(const ::testing::TestParamInfo<TSuiteKind>& info) {
    return info.param == TSuiteKind::SQLite ? "SQLite" : "PostgreSQL";
}

// Sets a file's modification time.
void SetFileTime(const std::string& path, TDateTime local) {
    // Splits the TDateTime into calendar and clock parts so it can be rebuilt as a struct tm. The
    // milliseconds are dropped.
    int y, m, d, h, n, s, ms;
    DecodeDate(local, y, m, d);
    DecodeTime(local, h, n, s, ms);
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = n;
    t.tm_sec = s;
    // A value of -1 lets mktime work out daylight saving, so the time is read as local wall-clock
    // time.
    t.tm_isdst = -1;
    struct utimbuf times{};
    // mktime reads the struct as local time. Access time and modification time are both set to the
    // result.
    times.actime = times.modtime = mktime(&t);
    // Inside a void helper, a failed ASSERT returns only from the helper and not from the calling
    // test.
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// A suite database made from the schema, with the query environment over it.
class Store : public ::testing::TestWithParam<TSuiteKind> {
protected:
    // For PostgreSQL the test is skipped when no server is configured. Otherwise a uniquely named
    // database is dropped if left over, created fresh, opened through a THostDataBase, and given
    // the suite schema. For SQLite, the database comes from a helper that works inside the
    // temporary folder.
    void SetUp() override {
        if (GetParam() == TSuiteKind::PostgreSQL) {
            pg_ = TPgServer::FromEnvironment();
            if (!pg_) GTEST_SKIP() << kPgSkipReason;
            dbName_ = UniqueName("query_store");
            admin_ = OpenOdbcConnection(pg_->OdbcString());
            admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
            admin_->ExecuteDirect("CREATE DATABASE " + dbName_);
            db_ = std::make_unique<THostDataBase>(&session_);
            db_->SetDBInterface(2);
            db_->SetIntDBType(7);
            db_->SetDateFormat(4);
            db_->SetConnectionString(pg_->OdbcString(dbName_));
            db_->Login("", "");
            CreateSuiteDatabase(*db_);
        } else {
            db_ = test::SqliteSuiteDatabase(dir_, session_);
        }
        std::filesystem::create_directories(Queries());
        std::filesystem::create_directories(Outputs());
        // The suite acts as user 1. Names are looked up in names_, where std::map::operator[]
        // gives an empty name for an ID it does not hold.
        suite_ = std::make_unique<TDatabaseQuerySuite>(*db_, 1, [this](int id) { return names_[id]; });
        inputs_ = std::make_unique<TDatabaseInputFileStore>(*db_);
        env_ = TestEnvironment(reported_);
        env_.QueryFolder = Queries();
        env_.OutputFolder = Outputs();
        env_.Suite = suite_.get();
        env_.DatabaseStore = inputs_.get();
        // SaveDefinition writes the VKSQLFILES row through the query's own StoreRow, so every save
        // in these tests also writes or updates a row.
        env_.WriteStoreRow = [](TPremQuery& q) { return q.StoreRow().Write(); };
    }
    // The suite and input store are built over *db_, so they are released before it. The admin
    // connection exists only for PostgreSQL, so only there is the database dropped.
    void TearDown() override {
        suite_.reset();
        inputs_.reset();
        db_.reset();
        if (admin_) admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + dbName_ + " WITH (FORCE)");
    }

    bool IsPg() const { return GetParam() == TSuiteKind::PostgreSQL; }
    // T and C give the table and column names in the form each backend uses.
    std::string T(const char* name) const { return SuiteTable(IsPg(), name); }
    std::string C(const char* name) const { return SuiteColumn(IsPg(), name); }
    std::string Queries() const { return dir_.File("queries"); }
    std::string Outputs() const { return dir_.File("output"); }
    void Exec(const std::string& sql) { db_->Connection()->ExecuteDirect(sql); }
    TDbValue Value(const std::string& sql) { return FirstValue(*db_->Connection(), sql); }
    long long Count(const char* table) { return Value("select count(*) from " + T(table)).AsInt64(); }
    // Formats a date literal in the database's date format, for raw SQL.
    std::string DateLit(TDateTime d) const { return DateLiteral(db_->DateFormat(), d); }
    // A VKSQLFILES row written as another tool of the suite would write it.
    void InsertRow(const std::string& name, const std::string& guid, const std::string& runDate,
                   const std::string& runTime, int category = 0) {
        // runDate goes into the SQL unquoted, so callers pass "NULL" or a DateLit result. runTime
        // is quoted as an SQL string. QUERYVERSION is always 1.
        Exec("insert into " + T("VKSQLFILES") + " (" + C("SQLNAME") + ", " + C("GUID") + ", " + C("CATEGORYID") +
             ", " + C("RUNDATE") + ", " + C("RUNTIME") + ", " + C("QUERYVERSION") + ") values (" +
             StoreTextLiteral(name) + ", " + StoreTextLiteral(guid) + ", " + std::to_string(category) + ", " +
             runDate + ", " + SQLLiteral(runTime) + ", 1)");
    }
    // A query over the test environment with the given name and GUID, not yet stored.
    std::unique_ptr<TPremQuery> NewQuery(const std::string& name, const std::string& guid) {
        auto q = std::make_unique<TPremQuery>(env_);
        q->SetSQLName(name);
        q->SetGUID(guid);
        return q;
    }

    // Declared first, so it is destroyed last, after the database whose files may live inside it.
    TTempDir dir_;
    TStandaloneHostSession session_;
    std::optional<TPgServer> pg_;
    std::string dbName_;
    std::unique_ptr<IDbConnection> admin_;
    std::unique_ptr<THostDataBase> db_;
    // The user names the suite reports for user IDs 1 and 2.
    std::map<int, std::string> names_{{1, "Dr Ada Lovelace"}, {2, "Nurse Bea Jones"}};
    // The query suite these tests run against, built in SetUp over db_ and named by names_.
    std::unique_ptr<TDatabaseQuerySuite> suite_;
    // The file store for query documents, built in SetUp over db_ and used when StoreFilesInDB is
    // on.
    std::unique_ptr<TDatabaseInputFileStore> inputs_;
    TReported reported_;
    TQueryEnvironment env_;
};

// PostgreSQL instances skip themselves in SetUp when no test server is set.
INSTANTIATE_TEST_SUITE_P(Suites, Store, ::testing::Values(TSuiteKind::SQLite, TSuiteKind::PostgreSQL), KindName);

// Writes one row with every column set, checks the raw column values, and reads them back into a
// fresh query. The GUID is stored upper-cased. RUNDATE keeps only the date and RUNTIME holds
// "hhnn", so 9:30 becomes "0930". EDITDATE keeps only the date, so the 0.75 (18:00) is lost.
TEST_P(Store, EveryColumnIsWrittenAndReadBack) {
    const std::string name = "O'Neil's \"list\"";
    auto q = NewQuery(name, "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}");
    q->SetQueryPublished(true);
    q->SetCategoryID(3);
    q->SetRunDate(EncodeDate(2024, 5, 6) + EncodeTime(9, 30, 0, 0));
    q->SetVersion(1.25);
    q->SetEditDate(EncodeDate(2024, 5, 1) + 0.75);
    q->SetIsTemplate(true);
    ASSERT_TRUE(q->StoreRow().Write()) << q->LastError();
    // An insert assigns a positive SQLID and marks the query stored.
    EXPECT_GT(q->SQLID(), 0);
    EXPECT_TRUE(q->Stored());

    // The row as the table holds it: the name exactly (quotes included), time as "hhnn".
    const std::string where = " from " + T("VKSQLFILES") + " where " + C("SQLID") + " = " + std::to_string(q->SQLID());
    EXPECT_EQ(Value("select " + C("SQLNAME") + where).AsString(), name);
    EXPECT_EQ(Value("select " + C("GUID") + where).AsString(), kGuidA);
    EXPECT_EQ(Value("select " + C("QUERYPUBLISHED") + where).AsString(), "Y");
    EXPECT_EQ(Value("select " + C("CATEGORYID") + where).AsInteger(), 3);
    EXPECT_EQ(Value("select " + C("RUNDATE") + where).AsDateTime(), EncodeDate(2024, 5, 6));
    EXPECT_EQ(Value("select " + C("RUNTIME") + where).AsString(), "0930");
    EXPECT_DOUBLE_EQ(Value("select " + C("QUERYVERSION") + where).AsFloat(), 1.25);
    EXPECT_EQ(Value("select " + C("EDITDATE") + where).AsDateTime(), EncodeDate(2024, 5, 1));
    EXPECT_EQ(Value("select " + C("ISTEMPLATE") + where).AsString(), "Y");

    TPremQuery r(env_);
    r.SetSQLID(q->SQLID());
    // Read looks the row up by the SQLID set just before and fills every field, joining RUNDATE
    // and RUNTIME back into one value.
    ASSERT_TRUE(r.StoreRow().Read());
    EXPECT_TRUE(r.Stored());
    EXPECT_EQ(r.SQLName(), name);
    EXPECT_EQ(r.GUID(), kGuidA);
    EXPECT_TRUE(r.QueryPublished());
    EXPECT_EQ(r.CategoryID(), 3);
    EXPECT_EQ(r.RunDate(), EncodeDate(2024, 5, 6) + EncodeTime(9, 30, 0, 0));
    EXPECT_DOUBLE_EQ(r.Version(), 1.25);
    EXPECT_EQ(r.EditDate(), EncodeDate(2024, 5, 1));
    EXPECT_TRUE(r.IsTemplate());

    // An update writes every column but the GUID, on the same row.
    r.SetSQLName("Renamed");
    // The new GUID is set, but the read-back still shows kGuidA, because an update leaves the GUID
    // column alone.
    r.SetGUID(kGuidB);
    r.SetQueryPublished(false);
    r.SetCategoryID(4);
    r.SetRunDate(EncodeDate(2024, 7, 8) + EncodeTime(23, 5, 0, 0));
    r.SetVersion(2);
    r.SetEditDate(EncodeDate(2024, 7, 1));
    r.SetIsTemplate(false);
    ASSERT_TRUE(r.StoreRow().Write());
    // The update reuses the row read earlier, so the table still has exactly one row.
    EXPECT_EQ(r.SQLID(), q->SQLID());
    EXPECT_EQ(Count("VKSQLFILES"), 1);
    TPremQuery back(env_);
    back.SetSQLID(q->SQLID());
    ASSERT_TRUE(back.StoreRow().Read());
    EXPECT_EQ(back.SQLName(), "Renamed");
    EXPECT_EQ(back.GUID(), kGuidA);
    EXPECT_FALSE(back.QueryPublished());
    EXPECT_EQ(back.CategoryID(), 4);
    EXPECT_EQ(back.RunDate(), EncodeDate(2024, 7, 8) + EncodeTime(23, 5, 0, 0));
    EXPECT_DOUBLE_EQ(back.Version(), 2);
    EXPECT_EQ(back.EditDate(), EncodeDate(2024, 7, 1));
    EXPECT_FALSE(back.IsTemplate());
    EXPECT_TRUE(reported_.errors.empty());
}

// A row named "Audit" with another GUID already exists. Each write of a new query still inserts
// its own row and ends up with a different SQLID whose row holds its own GUID, so a name match
// never picks an existing row.
TEST_P(Store, ANewRowIsFoundByItsOwnKeyNotByItsName) {
    // Another query of the same name is there first.
    InsertRow("Audit", kGuidA, "NULL", "");
    const int first = Value("select max(" + C("SQLID") + ") from " + T("VKSQLFILES")).AsInteger();
    for (const char* guid : {kGuidB, kGuidC}) {
        auto q = NewQuery("Audit", guid);
        ASSERT_TRUE(q->StoreRow().Write()) << q->LastError();
        EXPECT_NE(q->SQLID(), first);
        EXPECT_EQ(Value("select " + C("GUID") + " from " + T("VKSQLFILES") + " where " + C("SQLID") + " = " +
                        std::to_string(q->SQLID()))
                      .AsString(),
                  guid);
    }
    EXPECT_EQ(Count("VKSQLFILES"), 3);
}

// Read with no SQLID and no matching name returns false. It leaves SQLID at 0 and reports nothing,
// but still marks the query stored.
TEST_P(Store, ANameWithoutARowIsStoredButNotFound) {
    auto q = NewQuery("Nowhere", kGuidA);
    EXPECT_FALSE(q->StoreRow().Read());
    EXPECT_TRUE(q->Stored());
    EXPECT_EQ(q->SQLID(), 0);
    EXPECT_TRUE(reported_.errors.empty());
    // So the next write inserts its row, and the name then finds it.
    ASSERT_TRUE(q->StoreRow().Write());
    TPremQuery byName(env_);
    byName.SetSQLName("Nowhere");
    // With no SQLID set, Read matches on SQLNAME and fills in the SQLID and GUID of the row
    // written above.
    ASSERT_TRUE(byName.StoreRow().Read());
    EXPECT_EQ(byName.SQLID(), q->SQLID());
    EXPECT_EQ(byName.GUID(), kGuidA);
}

// A RUNTIME counts only as exactly four digits making hour 00-23 and minute 00-59. Anything else
// leaves just the date, so "930", "9:30", "2400" and "0960" all give midnight. Rows are named Q0
// to Q8, so each one maps back to its case.
TEST_P(Store, RunTimesAreReadOnlyWhenTheyAreATimeOfDay) {
    const TDateTime day = EncodeDate(2024, 3, 1);
    struct Case {
        const char* runTime;
        TDateTime expected;
    } cases[] = {
        {"0930", day + EncodeTime(9, 30, 0, 0)},
        {"2359", day + EncodeTime(23, 59, 0, 0)},
        {"0000", day},
        {"930", day},   // three digits
        {"9:30", day},  // a colon
        {"2400", day},  // no such hour
        {"0960", day},  // no such minute
        {"ab12", day},
        {"", day},
    };
    // Row names are numbered from zero to match the case indexes.
    int n = 0;
    for (const auto& c : cases) InsertRow("Q" + std::to_string(n++), kGuidA, DateLit(day), c.runTime);
    // Neither a time without a date nor an unreadable GUID stops the list.
    InsertRow("No date", kGuidB, "NULL", "0930");
    InsertRow("Bad GUID", "not-a-guid", DateLit(day), "1000");

    TPremQueryList list(env_);
    list.LoadAll();
    EXPECT_TRUE(reported_.errors.empty());
    // Every case row plus the two extra rows: neither bad row was dropped.
    ASSERT_EQ(list.Count(), n + 2);
    for (int i = 0; i < list.Count(); ++i) {
        const TPremQuery* q = list.Items(i);
        EXPECT_TRUE(q->Stored());
        if (q->SQLName() == "No date") {
            EXPECT_EQ(q->RunDate(), NullDate);
        } else if (q->SQLName() == "Bad GUID") {
            EXPECT_FALSE(q->HasGUID());
            EXPECT_EQ(q->RunDate(), day + EncodeTime(10, 0, 0, 0));
        } else {
            // Drops the leading "Q" to get the case index back.
            const auto& c = cases[std::stoi(q->SQLName().substr(1))];
            EXPECT_EQ(q->RunDate(), c.expected) << "RUNTIME '" << c.runTime << "'";
        }
    }
}

// The name comparison ignores case. A row whose GUID matches the query counts as its own, so its
// name is free. Another query's row takes the name. If the table cannot be read, the answer is
// false with one report, number 12.
TEST_P(Store, NameIsFreeUnlessAnotherQueryHasIt) {
    InsertRow("Audit", kGuidA, "NULL", "");
    InsertRow("Review", kGuidB, "NULL", "");
    auto q = NewQuery("Audit", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}");
    EXPECT_TRUE(q->StoreRow().NameIsFree("AUDIT"));  // its own row
    EXPECT_FALSE(q->StoreRow().NameIsFree("review"));
    EXPECT_TRUE(q->StoreRow().NameIsFree("Other"));
    EXPECT_TRUE(reported_.errors.empty());
    // Not knowing counts as taken.
    Exec("drop table " + T("VKSQLFILES"));
    EXPECT_FALSE(q->StoreRow().NameIsFree("Other"));
    ASSERT_EQ(reported_.errors.size(), 1u);
    EXPECT_EQ(reported_.errors[0].second, 12);
}

// With VKSQLFILES dropped, each operation fails and reports exactly one error with its own number.
// The LoadAll case first adds an entry, and the list is still empty afterwards, so a failed load
// leaves no entries behind.
TEST_P(Store, ReadingAndWritingFailuresAreReportedWithTheirNumbers) {
    Exec("drop table " + T("VKSQLFILES"));
    auto q = NewQuery("Audit", kGuidA);
    struct Case {
        const char* what;
        std::function<bool()> op;
        int number;
    } cases[] = {
        {"ReadStoreRow", [&] { return q->StoreRow().Read(); }, 8},
        {"WriteStoreRow", [&] { return q->StoreRow().Write(); }, 3},
        {"LoadAll",
         [&] {
             TPremQueryList list(env_);
             list.AddNew();
             list.LoadAll();
             return list.Count() > 0;
         },
         30},
        {"LoadCategory",
         [&] {
             TPremQueryList list(env_);
             list.LoadCategory(1);
             return list.Count() > 0;
         },
         5},
    };
    for (const auto& c : cases) {
        reported_.errors.clear();
        EXPECT_FALSE(c.op()) << c.what;
        ASSERT_EQ(reported_.errors.size(), 1u) << c.what;
        EXPECT_EQ(reported_.errors[0].second, c.number) << c.what;
    }
    // The failed write did not mark the query stored.
    EXPECT_FALSE(q->Stored());  // a failed write leaves it as it was

    // Without a suite database at all.
    TQueryEnvironment none = TestEnvironment(reported_);
    TPremQuery lone(none);
    reported_.errors.clear();
    EXPECT_FALSE(lone.StoreRow().Write());
    ASSERT_EQ(reported_.errors.size(), 1u);
    EXPECT_EQ(reported_.errors[0].first, "The suite database is not available");
    // Taking a lock with no suite throws instead of returning a failure.
    EXPECT_THROW(lone.SQLLock().Lock(1), EStratumError);
}

// Lock writes a row holding the user, the date and an "hhnn" time from the given clock, so the
// fixed 12:00 is stored as "1200". A second Lock on the same SQLID throws, even for the same user.
// The message names the holder and gives the time and the date as dd/mm/yyyy.
TEST_P(Store, ASecondLockNamesTheHolderAndTheTime) {
    TSQLLock first(suite_.get(), FixedNow);
    first.Lock(7);
    EXPECT_TRUE(first.Locked());
    EXPECT_TRUE(first.Taken());
    EXPECT_EQ(first.SQLID(), 7);
    EXPECT_EQ(first.UserID(), 1);
    EXPECT_EQ(first.LockDate(), FixedNow());
    const std::string row = " from " + T("VKSQLLOCKS") + " where " + C("SQLID") + " = 7";
    EXPECT_EQ(Value("select " + C("USERID") + row).AsInteger(), 1);
    EXPECT_EQ(Value("select " + C("LOCKDATE") + row).AsDateTime(), EncodeDate(2024, 6, 1));
    EXPECT_EQ(Value("select " + C("LOCKTIME") + row).AsString(), "1200");

    // Whoever asks, the same user included, a lock row stops the lock.
    for (int user : {2, 1}) {
        suite_->SetCurrentUserID(user);
        TSQLLock second(suite_.get(), FixedNow);
        try {
            second.Lock(7);
            FAIL() << "locked twice";
        } catch (const EStratumError& e) {
            EXPECT_STREQ(e.what(), "Query locked by User :Dr Ada Lovelace\r\n Since :12:00\r\n on :01/06/2024");
        }
        // After the refusal, the object reports the query as locked but not taken by itself, and
        // UserID names the holder.
        EXPECT_TRUE(second.Locked());
        EXPECT_FALSE(second.Taken());
        EXPECT_EQ(second.UserID(), 1);  // the holder
    }
    EXPECT_EQ(Count("VKSQLLOCKS"), 1);

    suite_->SetCurrentUserID(2);
    TSQLLock other(suite_.get(), FixedNow);
    // A lock on another query adds its own row. Unlock then removes only this object's row and
    // sets its fields back to zero, which leaves one row.
    other.Lock(8);  // another query's lock is its own
    first.Unlock();
    EXPECT_FALSE(first.Locked());
    EXPECT_FALSE(first.Taken());
    EXPECT_EQ(first.SQLID(), 0);
    EXPECT_EQ(first.UserID(), 0);
    EXPECT_EQ(first.LockDate(), 0);
    EXPECT_EQ(Count("VKSQLLOCKS"), 1);
    TSQLLock again(suite_.get(), FixedNow);
    // With the row gone, user 2 can take query 7, and the table holds two rows.
    again.Lock(7);
    EXPECT_EQ(again.UserID(), 2);
    EXPECT_EQ(Count("VKSQLLOCKS"), 2);
}

// ReadLock reads LOCKTIME by the same four-digit rule as RUNTIME. "0915" adds 9:15, while "2460"
// and "915" keep the date alone. A missing row returns false and leaves the lock unlocked.
TEST_P(Store, LockTimesAndLockFailures) {
    const TDateTime day = EncodeDate(2024, 2, 29);
    for (auto [id, time] : {std::pair{9, "2460"}, std::pair{10, "0915"}, std::pair{11, "915"}})
        Exec("insert into " + T("VKSQLLOCKS") + " values (" + std::to_string(id) + ", 2, " + DateLit(day) + ", " +
             SQLLiteral(time) + ")");
    // No clock is passed; these checks only read existing rows.
    TSQLLock lock(suite_.get());
    EXPECT_TRUE(lock.ReadLock(9));
    EXPECT_EQ(lock.LockDate(), day);
    EXPECT_TRUE(lock.ReadLock(10));
    EXPECT_EQ(lock.LockDate(), day + EncodeTime(9, 15, 0, 0));
    EXPECT_TRUE(lock.ReadLock(11));
    EXPECT_EQ(lock.LockDate(), day);
    EXPECT_FALSE(lock.ReadLock(12));
    EXPECT_FALSE(lock.Locked());

    Exec("drop table " + T("VKSQLLOCKS"));
    TSQLLock broken(suite_.get());
    try {
        // The failed Lock still records SQLID 7, which is why the later Unlock message names
        // Query7.
        broken.Lock(7);
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error locking Query7\r\n", 0), 0u) << e.what();
    }
    try {
        broken.Unlock();
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error unlocking Query7\r\n", 0), 0u) << e.what();
    }
}

// FindByGUID ignores case, and when two entries share a GUID it returns the later one, here
// "Copy", which is also Last.
TEST_P(Store, TheListFindsTheLastEntryOfAGUID) {
    for (auto [name, guid] : {std::pair{"First", kGuidA}, std::pair{"Second", kGuidB}, std::pair{"Copy", kGuidA}}) {
        auto q = NewQuery(name, guid);
        q->SetVersion(1.5);
        ASSERT_TRUE(q->StoreRow().Write());
    }
    TPremQueryList list(env_);
    list.LoadAll();
    ASSERT_EQ(list.Count(), 3);
    TPremQuery* found = list.FindByGUID("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->SQLName(), "Copy");
    EXPECT_EQ(list.FindByGUID(kGuidC), nullptr);
    EXPECT_EQ(list.Last(), found);

    // CompareWithList: the entry's key and category, and which version is newer.
    auto incoming = NewQuery("Second", kGuidB);
    // Against the stored version 1.5, version 2.0 gives 3, 1.0 gives 1 and 1.5 gives 2. A GUID
    // absent from the list gives 0. A match also copies the entry's SQLID onto the incoming query.
    for (auto [version, expected] : {std::pair{2.0, 3}, std::pair{1.0, 1}, std::pair{1.5, 2}}) {
        incoming->SetVersion(version);
        EXPECT_EQ(list.CompareWithList(*incoming), expected) << version;
    }
    EXPECT_EQ(incoming->SQLID(), list.FindByGUID(kGuidB)->SQLID());
    EXPECT_EQ(list.CompareWithList(*NewQuery("New", kGuidC)), 0);

    // Indexes outside 0 to Count-1 are refused, and Items returns nullptr for them.
    EXPECT_FALSE(list.Delete(-1));
    EXPECT_FALSE(list.Delete(3));
    EXPECT_EQ(list.Items(3), nullptr);
    // Deleting "Copy" leaves "First" as the only entry with kGuidA.
    EXPECT_TRUE(list.Delete(2));
    EXPECT_EQ(list.FindByGUID(kGuidA)->SQLName(), "First");

    // A non-owning list holds queries kept elsewhere and makes none.
    TPremQueryList view(env_, false);
    view.Add(*list.Items(0));
    EXPECT_EQ(view.FindByGUID(kGuidA), list.Items(0));
    EXPECT_THROW(view.AddNew(), EStratumError);
    view.Clear();
    EXPECT_EQ(list.Count(), 2);
}

// LoadCategory returns only rows of the requested category, ordered by name, so "Alpha" comes
// before "Zeta" although "Zeta" was inserted first. Each entry's lock is read with it, and "1405"
// becomes 14:05.
TEST_P(Store, ACategoryIsReadWithItsLocks) {
    const TDateTime day = EncodeDate(2024, 6, 3);
    InsertRow("Zeta", kGuidA, "NULL", "", 3);
    InsertRow("Alpha", kGuidB, "NULL", "", 3);
    InsertRow("Elsewhere", kGuidC, "NULL", "", 4);
    auto zeta = NewQuery("Zeta", kGuidA);
    // Read by name fills in Zeta's SQLID, which the lock row needs.
    ASSERT_TRUE(zeta->StoreRow().Read());
    Exec("insert into " + T("VKSQLLOCKS") + " values (" + std::to_string(zeta->SQLID()) + ", 2, " + DateLit(day) +
         ", '1405')");

    TPremQueryList list(env_);
    list.LoadCategory(3);
    EXPECT_TRUE(reported_.errors.empty());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->SQLName(), "Alpha");
    EXPECT_FALSE(list.Items(0)->SQLLock().Locked());
    EXPECT_EQ(list.Items(0)->SQLLock().UserID(), 0);
    EXPECT_EQ(list.Items(1)->SQLName(), "Zeta");
    EXPECT_TRUE(list.Items(1)->SQLLock().Locked());
    EXPECT_EQ(list.Items(1)->SQLLock().UserID(), 2);
    EXPECT_EQ(list.Items(1)->SQLLock().LockDate(), day + EncodeTime(14, 5, 0, 0));
}

// Writing a row with version 0 takes the version from the stored document instead, 1.5 here. The
// same value goes into the row. The statements, parameters and outputs the query holds stay as
// they were, and the save's row is updated, not duplicated.
TEST_P(Store, AVersionOfZeroIsTakenFromTheStoredDocument) {
    TPremQuery q(env_);
    ASSERT_TRUE(q.ReadXml(Fixture("roundtrip.aql"), true));
    ASSERT_TRUE(q.SaveDefinition()) << q.LastError();
    q.SetVersion(0);
    ASSERT_TRUE(q.StoreRow().Write());
    EXPECT_DOUBLE_EQ(q.Version(), 1.5);
    EXPECT_DOUBLE_EQ(Value("select " + C("QUERYVERSION") + " from " + T("VKSQLFILES")).AsFloat(), 1.5);
    // The query keeps what it holds: reading the version reset nothing.
    EXPECT_EQ(q.Statements().Count(), 3);
    EXPECT_EQ(q.Parameters().Count(), 2);
    EXPECT_EQ(q.Outputs().Count(), 3);
    EXPECT_EQ(Count("VKSQLFILES"), 1);
}

// Both modes write a row and the document. File mode names the file after the fixture's name.
// Store mode renames the query so its row is separate, and no file appears in the query folder. A
// second query with only the SQLID set recovers the name by Read and can then load the document.
TEST_P(Store, SavingWritesTheRowAndTheDocumentInEitherMode) {
    for (bool inDatabase : {false, true}) {
        SCOPED_TRACE(inDatabase ? "store mode" : "file mode");
        env_.StoreFilesInDB = inDatabase;
        TPremQuery q(env_);
        ASSERT_TRUE(q.ReadXml(Fixture("spreadsheet.aql"), true));
        if (inDatabase) q.SetSQLName("Stored audit");
        ASSERT_TRUE(q.SaveDefinition()) << q.LastError();
        EXPECT_GT(q.SQLID(), 0);
        std::string text;
        ASSERT_TRUE(q.DefinitionText(text));
        std::string stored;
        if (inDatabase) {
            EXPECT_TRUE(inputs_->Read("Stored audit.aql", stored));
            EXPECT_FALSE(std::filesystem::exists(Queries() + "/Stored audit.aql"));
        } else {
            stored = ReadBytes(Queries() + "/Spreadsheet audit.aql");
        }
        EXPECT_EQ(stored, text);
        TPremQuery loaded(env_);
        loaded.SetSQLID(q.SQLID());
        ASSERT_TRUE(loaded.StoreRow().Read());
        ASSERT_TRUE(loaded.LoadDefinition(true)) << loaded.LastError();
        EXPECT_EQ(loaded.Outputs().Count(), 2);
    }
    EXPECT_EQ(Count("VKSQLFILES"), 2);
}

// The suite as it is, except that reading a stored output file writes part of
// it and then fails.
class TFailingFetch : public IQuerySuite {
public:
    // Delegates every call to the real suite except ReadOutputFile.
    explicit TFailingFetch(IQuerySuite& inner) : inner_(inner) {}
    THostDataBase& Database() override { return inner_.Database(); }
    int CurrentUserID() override { return inner_.CurrentUserID(); }
    std::string UserNameFromID(int id) override { return inner_.UserNameFromID(id); }
    // Writes part of the file to the given path and then throws. Since the test expects the
    // earlier local file to survive, the fetch must not hand its final path here.
    bool ReadOutputFile(const std::string&, const std::string& localPath) override {
        WriteBytes(localPath, "part");
        throw EStratumError("disk full");
    }
    // Storing still reaches the real suite.
    bool StoreOutputFile(const std::string& f, const std::string& p) override { return inner_.StoreOutputFile(f, p); }

private:
    IQuerySuite& inner_;
};

// Store-mode fetches compare the stored copy with the local file. With nothing stored, the result
// is "" whatever is on disk. An older or missing local file is replaced by the stored bytes. A
// newer local file is returned as it is. A failed fetch keeps the last good file and leaves no
// temporary file in the folder.
TEST_P(Store, ANewerStoredCopyReplacesAnOlderLocalFile) {
    env_.StoreFilesInDB = true;
    TPremQuery q(env_);
    ASSERT_TRUE(q.ReadXml(Fixture("spreadsheet.aql"), true));
    q.SetCreateExportFile(true);
    const std::string dataSet = q.DataSetPath();
    const std::string workbook = q.WorkbookPath();
    // The data set file is named after the fixture's GUID.
    EXPECT_EQ(dataSet, Outputs() + "/{7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071}.aqd");

    // Nothing stored: nothing to read, whatever is on disk.
    WriteBytes(dataSet, "old local");
    EXPECT_EQ(q.OutputFiles().FetchDataSetFile(), "");
    EXPECT_EQ(q.OutputFiles().FetchOutputFile(0), "");

    const std::string source = dir_.File("source.aqd");
    // The explicit length of 14 keeps the embedded NUL, so a byte-exact binary copy is checked.
    WriteBytes(source, std::string("new \x00\xff content", 14));
    ASSERT_TRUE(suite_->StoreOutputFile(q.DataSetFileName(), source));
    ASSERT_TRUE(suite_->StoreOutputFile(q.WorkbookFileName(), source));

    // An older local copy is replaced; a workbook missing locally is written.
    SetFileTime(dataSet, EncodeDate(2000, 1, 1));
    EXPECT_EQ(q.OutputFiles().FetchDataSetFile(), dataSet);
    EXPECT_EQ(ReadBytes(dataSet), std::string("new \x00\xff content", 14));
    EXPECT_EQ(q.OutputFiles().FetchOutputFile(0), workbook);
    EXPECT_EQ(ReadBytes(workbook), std::string("new \x00\xff content", 14));
    // A local file newer than the stored copy is the one given.
    WriteBytes(dataSet, "edited here");
    // Two days ahead of now, so the local copy is newer than the stored one.
    SetFileTime(dataSet, Now() + 2);
    EXPECT_EQ(q.OutputFiles().FetchDataSetFile(), dataSet);
    EXPECT_EQ(ReadBytes(dataSet), "edited here");

    // A fetch that fails leaves the last good file, and no temporary file.
    SetFileTime(dataSet, EncodeDate(2000, 1, 1));
    SetFileTime(workbook, EncodeDate(2000, 1, 1));
    TFailingFetch failing(*suite_);
    TQueryEnvironment env = env_;
    env.Suite = &failing;
    TPremQuery f(env);
    ASSERT_TRUE(f.ReadXml(Fixture("spreadsheet.aql"), true));
    try {
        f.OutputFiles().FetchDataSetFile();
        FAIL();
    } catch (const EStratumError& e) {
        // The error names the file and adds the suite's message on a second line.
        EXPECT_STREQ(e.what(), "Error copying Query XML Dataset {7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071}.aqd\r\ndisk full");
    }
    try {
        f.OutputFiles().FetchOutputFile(0);
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "Error copying Query Output file Spreadsheet audit.xlsx\r\ndisk full");
    }
    EXPECT_EQ(ReadBytes(dataSet), "edited here");
    EXPECT_EQ(ReadBytes(workbook), std::string("new \x00\xff content", 14));
    std::vector<std::string> names;
    // The directory is listed directly to prove that no partial or temporary file remains.
    for (const auto& e : std::filesystem::directory_iterator(Outputs())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Spreadsheet audit.xlsx", "{7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071}.aqd"}));
}

// StoreDefinitionAndClearOutputs writes the row, then clears this query's three outputs. In file
// mode it deletes the local files. In store mode it deletes the stored VKOUTPUTFILES rows. Another
// query's workbook survives in both modes.
TEST_P(Store, ClearingOutputsDeletesFilesOrStoredRows) {
    for (bool inDatabase : {false, true}) {
        SCOPED_TRACE(inDatabase ? "store mode" : "file mode");
        env_.StoreFilesInDB = inDatabase;
        TPremQuery q(env_);
        ASSERT_TRUE(q.ReadXml(Fixture("spreadsheet.aql"), true));
        q.SetCreateExportFile(true);
        const std::vector<std::string> paths = q.OutputFiles().OutputFileNames();
        ASSERT_EQ(paths.size(), 3u);  // workbook, extract, data set
        const std::string keep = Outputs() + "/Other query.xlsx";
        for (const std::string& p : paths) WriteBytes(p, "x");
        WriteBytes(keep, "x");
        if (inDatabase) {
            for (const std::string& p : paths)
                ASSERT_TRUE(suite_->StoreOutputFile(std::filesystem::path(p).filename(), p));
            ASSERT_TRUE(suite_->StoreOutputFile("Other query.xlsx", keep));
        }
        ASSERT_TRUE(q.StoreDefinitionAndClearOutputs()) << q.LastError();
        EXPECT_GT(q.SQLID(), 0);
        if (inDatabase) {
            EXPECT_EQ(Count("VKOUTPUTFILES"), 1);
            EXPECT_EQ(Value("select " + C("FILENAME") + " from " + T("VKOUTPUTFILES")).AsString(), "Other query.xlsx");
            // Clears the remaining stored row after its check.
            Exec("delete from " + T("VKOUTPUTFILES"));
        } else {
            for (const std::string& p : paths) EXPECT_FALSE(std::filesystem::exists(p)) << p;
            EXPECT_TRUE(std::filesystem::exists(keep));
        }
    }
    EXPECT_EQ(Count("VKSQLFILES"), 2);  // each new query got its row
}

// ---- output file names (no database) ------------------------------------------------

std::string QueryWithOutputs(const std::string& outputs, int count, bool exportFile) {
    // A minimal query document. The Outputs Count attribute is passed separately from the elements
    // inside it.
    return std::string("<?xml version=\"1.0\"?>\n<Query SQLName=\"Audit\" GUID=\"") + kGuidA +
           "\" EditDate=\"2024-01-01T00:00:00\" RunPeriod=\"1899-12-30T00:00:00\" CreateExportFile=\"" +
           (exportFile ? "true" : "false") + "\"><Parameters Count=\"0\"/><Statements Count=\"0\"/><Outputs Count=\"" +
           std::to_string(count) + "\">" + outputs + "</Outputs></Query>";
}

// The format goes on the nested OutputGrid element.
std::string Grid(int seq, const std::string& name, const std::string& format) {
    return "<Output Sequence=\"" + std::to_string(seq) + "\" OutputName=\"" + name +
           "\" OutputType=\"OutputGrid\"><OutputGrid ExportToExcel=\"" + format + "\"/></Output>";
}

// An empty type leaves the ExportType attribute out entirely.
std::string Export(int seq, const std::string& name, const std::string& type) {
    return "<Output Sequence=\"" + std::to_string(seq) + "\" OutputName=\"" + name +
           "\" OutputType=\"DataExport\"><OutputDataExport" + (type.empty() ? "" : " ExportType=\"" + type + "\"") +
           "/></Output>";
}

// Every grid whose format is "COM" or "SpeedCOM", in any case, shares one "<name>.xlsx", and that
// workbook is listed first whatever its sequence. "CSV" and "MIQUEST" give .csv, "XML" gives .xml,
// and "Not Set" gives no file. Exports with an empty or "Excel" type give .xml, and "csv" gives
// .csv. The data set comes last when CreateExportFile is set. Per-output files are
// "<query>_<output>".
TEST(OutputFiles, NamesInTheirOrder) {
    const std::string out = "/srv/out";
    const std::string dataSet = out + "/" + kGuidA + ".aqd";
    struct Case {
        const char* what;
        std::string outputs;
        int count;
        bool exportFile;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing", "", 0, false, {}},
        {"data set file only", "", 0, true, {dataSet}},
        {"workbook first",
         Export(1, "Extract", "CSV") + Grid(2, "Sheet", "COM"), 2, false,
         {out + "/Audit.xlsx", out + "/Audit_Extract.csv"}},
        {"every grid format",
         Grid(1, "A", "SpeedCOM") + Grid(2, "B", "CSV") + Grid(3, "C", "MIQUEST") + Grid(4, "D", "XML") +
             Grid(5, "E", "com") + Grid(6, "F", "Not Set"),
         6, true,
         {out + "/Audit.xlsx", out + "/Audit_B.csv", out + "/Audit_C.csv", out + "/Audit_D.xml", dataSet}},
        {"export types", Export(1, "X", "") + Export(2, "Y", "csv") + Export(3, "Z", "Excel"), 3, false,
         {out + "/Audit_X.xml", out + "/Audit_Y.csv", out + "/Audit_Z.xml"}},
        {"the format on the Output element itself, and outputs without files",
         "<Output Sequence=\"1\" OutputName=\"Old\" OutputType=\"OutputGrid\" ExportToExcel=\"Yes\"/>"
         "<Output Sequence=\"2\" OutputName=\"Merge\" OutputType=\"ExcelMerge\" ExportToExcel=\"CSV\"/>"
         "<Output Sequence=\"3\" OutputName=\"Search\" OutputType=\"Hitlist\"><OutputHitlist/></Output>",
         3, false, {out + "/Audit.xlsx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TReported reported;
        TQueryEnvironment env = TestEnvironment(reported);
        env.OutputFolder = out;
        TPremQuery q(env);
        ASSERT_TRUE(q.ReadXml(QueryWithOutputs(c.outputs, c.count, c.exportFile), true)) << q.LastError();
        EXPECT_EQ(q.OutputFiles().OutputFileNames(), c.expected);
        // HasSpreadsheetOutput is true exactly when the first name is the workbook.
        EXPECT_EQ(q.OutputFiles().HasSpreadsheetOutput(), !c.expected.empty() && c.expected[0] == out + "/Audit.xlsx");
        // In file mode each file is its own path; past the end there is none.
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(q.OutputFiles().FetchOutputFile(static_cast<int>(i)), c.expected[i]);
        // An index one past the end, like -1 below, gives "".
        EXPECT_EQ(q.OutputFiles().FetchOutputFile(static_cast<int>(c.expected.size())), "");
        EXPECT_EQ(q.OutputFiles().FetchOutputFile(-1), "");
        // In file mode the data set path is returned even when CreateExportFile is false.
        EXPECT_EQ(q.OutputFiles().FetchDataSetFile(), dataSet);
    }
}

// An output name holding a slash makes both OutputFileNames and FetchOutputFile throw, with the
// label "Output name".
TEST(OutputFiles, AnOutputNameMustBeAFileName) {
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.OutputFolder = "/srv/out";
    TPremQuery q(env);
    ASSERT_TRUE(q.ReadXml(QueryWithOutputs(Export(1, "../../etc/x", "CSV"), 1, false), true));
    try {
        q.OutputFiles().OutputFileNames();
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "Output name \"../../etc/x\" cannot be used as a file name: it contains \"/\"");
    }
    EXPECT_THROW(q.OutputFiles().FetchOutputFile(0), EStratumError);
}

}  // namespace
}  // namespace stratum
