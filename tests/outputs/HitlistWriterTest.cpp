// Hit lists handed to the built-in local host system, kept in tables of a real
// SQLite host database and read back from there.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "outputs/HitlistWriter.h"
#include "query/PremQuery.h"
#include "query/QueryOutputHitlist.h"
#include "query/Statement.h"
#include "session/HostInterface.h"
#include "session/LocalHostSystem.h"
#include "tests/support/SqliteHost.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

using TReports = std::vector<std::pair<std::string, int>>;

class Hitlist : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::AddSqliteHost(hosts_, dir_.File("host.db"), "999VKAPPS"));
        // The host that both the search tables and the patients live in.
        THostDataBase& host = hosts_.Items(0);
        Host().ExecuteDirect("CREATE TABLE PATIENTS (PATIENTID INTEGER, AGE INTEGER)");
        // Ages 70, 40 and 81, so AGE > 65 selects patients 11 and 13.
        Host().ExecuteDirect("INSERT INTO PATIENTS VALUES (11, 70), (12, 40), (13, 81)");

        // CreateTables adds the tables that HitlistIDs and LockedBy read below.
        TLocalHostSystem::CreateTables(host);
        TLocalHostSystem::AddUser(host, 1, "ALICE", "secret", "Dr", "Able", "Alice", "GP");
        system_ = std::make_unique<TLocalHostSystem>(&host);
        ASSERT_TRUE(system_->Login("", "ALICE", "secret"));
        // The name and the criterion are given as one string split by CR LF; the helpers below
        // read this search as SEARCHID 1.
        ASSERT_TRUE(system_->SearchListAddExternalSearch("Over 65s\r\nAGE > 65"));
        // The list of the last run, which a new run replaces.
        Host().ExecuteDirect("INSERT INTO HOSTHITLISTS (SEARCHID, PATIENTID) VALUES (1, 99)");

        TQueryEnvironment environment;
        environment.OutputFolder = dir_.Path() + "/";
        environment.ShowError = [this](const std::string& message, int number) { shown_.emplace_back(message, number); };
        query_ = std::make_unique<TPremQuery>(environment);
        query_->SetSQLName("Hits");
    }

    IDbConnection& Host() { return *hosts_.Items(0).Connection(); }

    // One output over a statement whose query is open as a run leaves it.
    TQueryOutputHitlist& AddHitlist(const std::string& sql, const std::string& fieldName = "PATIENTID") {
        TStatement& s = query_->Statements().AddNew();
        s.SetStatementName("Patients");
        s.SetSQL(sql);
        auto q = std::make_unique<TVkQuery>(hosts_.Items(0));
        q->SetSQLText(sql);
        q->Open();
        queries_[&s] = std::move(q);
        output_ = std::make_unique<TQueryOutputHitlist>(*query_);
        output_->OutputName = "Hits";
        output_->FieldName = fieldName;
        output_->Statement = &s;
        // The search object comes from the logged-in local host system.
        output_->Search.search = system_->SearchListItem(0);
        output_->Search.name = "Over 65s";
        return *output_;
    }

    TOutputContext Context() {
        TOutputContext c;
        c.sources.statementQuery = [this](const TStatement& s) -> TVkQuery* {
            auto it = queries_.find(&s);
            return it == queries_.end() ? nullptr : it->second.get();
        };
        return c;
    }

    // The hit list of search 1 in ascending order, read straight from the table.
    std::vector<long long> HitlistIDs() {
        auto st = Host().Prepare("SELECT PATIENTID FROM HOSTHITLISTS WHERE SEARCHID = 1 ORDER BY PATIENTID");
        std::vector<long long> ids;
        std::vector<TDbValue> row;
        st->Execute();
        while (st->Fetch(row)) ids.push_back(row[0].AsInt64());
        return ids;
    }
    std::string LockedBy() {
        auto st = Host().Prepare("SELECT LOCKEDBY FROM HOSTSEARCHES WHERE SEARCHID = 1");
        std::vector<TDbValue> row;
        st->Execute();
        EXPECT_TRUE(st->Fetch(row));
        // A null LOCKEDBY is shown as "(free)" so tests can check the lock was released.
        return row[0].IsNull() ? "(free)" : row[0].AsString();
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    THostDatabaseList hosts_{&session_};
    // system_ holds a pointer to the host, and being declared after hosts_ it is destroyed first.
    std::unique_ptr<TLocalHostSystem> system_;
    std::unique_ptr<TPremQuery> query_;
    std::map<const TStatement*, std::unique_ptr<TVkQuery>> queries_;
    std::unique_ptr<TQueryOutputHitlist> output_;
    TReports shown_;
};

TEST_F(Hitlist, TheStatementsRowsBecomeTheSearchsHitlist) {
    struct TCase {
        const char* name;
        const char* sql;
        std::vector<long long> ids;
    };
    const TCase cases[] = {
        {"three rows", "SELECT PATIENTID, AGE FROM PATIENTS ORDER BY PATIENTID", {11, 12, 13}},
        {"a field found without regard to case", "SELECT PATIENTID AS PatientId FROM PATIENTS WHERE AGE > 65", {11, 13}},
        {"no rows: an empty hit list", "SELECT PATIENTID FROM PATIENTS WHERE AGE > 100", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stale hit is put back for every case, so even the empty case shows the old list was
        // cleared.
        Host().ExecuteDirect("INSERT INTO HOSTHITLISTS (SEARCHID, PATIENTID) VALUES (1, 99)");
        TQueryOutputHitlist& output = AddHitlist(c.sql);
        WriteHitlist(output, Context());
        // front() is reached only when the check fails and a report exists.
        EXPECT_TRUE(shown_.empty()) << shown_.front().first;
        EXPECT_EQ(HitlistIDs(), c.ids);
        // Each write releases its lock on the search.
        EXPECT_EQ(LockedBy(), "(free)");
    }
}

TEST_F(Hitlist, ASearchLockedByAnotherUserIsLeftAlone) {
    // A lock held by another user makes the write refuse the search.
    Host().ExecuteDirect("UPDATE HOSTSEARCHES SET LOCKEDBY = 'BOB' WHERE SEARCHID = 1");
    TQueryOutputHitlist& output = AddHitlist("SELECT PATIENTID FROM PATIENTS");
    EXPECT_NO_THROW(WriteHitlist(output, Context()));
    // The report is "Hitlist", the search name, then the lock reason, with number 23.
    EXPECT_EQ(shown_, (TReports{{"Hitlist Over 65s Locked by BOB", 23}}));
    EXPECT_EQ(HitlistIDs(), (std::vector<long long>{99}));
    EXPECT_EQ(LockedBy(), "BOB");
}

// The rows are read before the search is locked: a statement that cannot be
// read leaves the search's hit list and lock as they were.
TEST_F(Hitlist, AFieldThatIsNotAColumnIsReportedAndTheSearchUntouched) {
    // PATIENTNO is not a column of the statement, so the rows cannot be read.
    TQueryOutputHitlist& output = AddHitlist("SELECT PATIENTID FROM PATIENTS", "PATIENTNO");
    // The run driver's own report wins over the query's.
    TReports driver;
    TOutputContext context = Context();
    // Setting the context's showError sends the report there rather than to the environment's
    // ShowError.
    context.showError = [&](const std::string& message, int number) { driver.emplace_back(message, number); };
    EXPECT_NO_THROW(WriteHitlist(output, context));
    EXPECT_EQ(driver, (TReports{{"Cannot find field : PATIENTNO", 23}}));
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(HitlistIDs(), (std::vector<long long>{99}));
    EXPECT_EQ(LockedBy(), "(free)");
}

TEST_F(Hitlist, AStatementThatCannotBeReadLeavesTheSearchUntouched) {
    struct TCase {
        const char* name;
        std::function<void(TQueryOutputHitlist&)> spoil;
        std::string message;
    };
    const TCase cases[] = {
        {"no data set in this run", [&](TQueryOutputHitlist&) { queries_.clear(); },
         "Hitlist Over 65s: the statement Patients has no data set in this run"},
        {"no statement", [&](TQueryOutputHitlist& o) { o.Statement = nullptr; },
         "Hitlist Over 65s: the output has no statement"},
        {"a value that is no integer", [&](TQueryOutputHitlist& o) { o.FieldName = "NAME"; }, "is not a valid integer"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        // The second column holds text, so pointing FieldName at NAME gives a value that is no
        // integer.
        TQueryOutputHitlist& output = AddHitlist("SELECT PATIENTID, 'Smith' AS NAME FROM PATIENTS");
        c.spoil(output);
        EXPECT_NO_THROW(WriteHitlist(output, Context()));
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_NE(shown_[0].first.find(c.message), std::string::npos) << shown_[0].first;
        EXPECT_EQ(shown_[0].second, 23);
        EXPECT_EQ(HitlistIDs(), (std::vector<long long>{99}));
        EXPECT_EQ(LockedBy(), "(free)");
    }
}

// A host search whose calls fail as told, to reach the failures the local
// host system cannot be made to give; it records what it was asked.
class TFailingSearch : public IHostSearch {
public:
    // Switches that choose which call fails; calls records each call in order.
    bool lockRaises = false, clearRefuses = false;
    std::vector<std::string> calls;
    std::vector<std::int32_t> populated;

    std::string SearchName() override { return "Scripted"; }
    bool ApplyLock(std::string&) override {
        calls.push_back("lock");
        // Throws rather than returning false, so the writer has to turn the exception into a
        // refused lock.
        if (lockRaises) throw EStratumError("connection lost");
        return true;
    }
    bool ClearHitlist() override {
        calls.push_back("clear");
        return !clearRefuses;
    }
    void Populate(const std::vector<std::int32_t>* ids) override {
        // A null ID list is recorded apart from a real one, so the tests can tell which the writer
        // passed.
        calls.push_back(ids ? "populate" : "populate null");
        if (ids) populated = *ids;
    }
    bool UnLock() override {
        calls.push_back("unlock");
        // Throws on every call, so each write that reaches the unlock meets an exception.
        throw EStratumError("unlock failed");
    }
};

TEST_F(Hitlist, HostSearchFailures) {
    TQueryOutputHitlist& output = AddHitlist("SELECT PATIENTID FROM PATIENTS ORDER BY PATIENTID");
    auto search = std::make_shared<TFailingSearch>();
    output.Search.search = search;
    output.Search.name = "Scripted";

    // A lock that raises is a lock refused, with the error as the reason.
    search->lockRaises = true;
    // The exception text becomes the refusal reason, and no call follows the lock.
    EXPECT_NO_THROW(WriteHitlist(output, Context()));
    EXPECT_EQ(shown_, (TReports{{"Hitlist Scripted connection lost", 23}}));
    EXPECT_EQ(search->calls, (std::vector<std::string>{"lock"}));

    // A list that will not clear is told of and still populated; an unlock
    // that raises is ignored.
    search->lockRaises = false;
    search->clearRefuses = true;
    search->calls.clear();
    shown_.clear();
    // A refused clear is reported with number 22, yet the rows are still passed on in order and
    // the unlock is still called; its exception adds no report and does not escape.
    EXPECT_NO_THROW(WriteHitlist(output, Context()));
    EXPECT_EQ(shown_, (TReports{{"Unable to clear hitlist", 22}}));
    EXPECT_EQ(search->calls, (std::vector<std::string>{"lock", "clear", "populate", "unlock"}));
    EXPECT_EQ(search->populated, (std::vector<std::int32_t>{11, 12, 13}));
}

}  // namespace
}  // namespace stratum
