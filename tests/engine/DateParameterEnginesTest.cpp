// A Date parameter of 05/03/2024 on every engine the runner serves: the run
// turns it into the date literal the host database reads, and the statement
// selects the 5th of March, never the 3rd of May.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "engine/QueryRun.h"
#include "functions/DateTime.h"
#include "functions/VantorLog.h"
#include "query/PremQuery.h"
#include "query/QueryParameter.h"
#include "query/Statement.h"
#include "session/SQLUser.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

// Runs one parameterised test per engine to check that a Date parameter reaches the host as the
// intended day. SetUp configures a host for the engine through THostFactory and skips when the
// engine cannot be set up. It then creates a table holding 5 March and 3 May 2024, two days whose
// day and month swap into each other. The test builds a query with a Date parameter and two
// statements, runs it, and reads back the rows the WHERE clause copied. Drop runs before creating
// tables and again on teardown, so leftovers from an earlier failed run do not block the next.
class DateParameter : public ::testing::TestWithParam<TEngine> {
protected:
    void SetUp() override {
        if (GetParam() == TEngine::SQLiteODBC)
            GTEST_SKIP() << "the SQLite ODBC driver keeps dates as the text it is given";
        // The host is added before Configure. A skip can therefore leave an entry with no
        // connection, which is why TearDown checks Connection before dropping.
        THostDataBase& host = hosts_.AddNew();
        if (!factory_.Configure(host, GetParam())) GTEST_SKIP() << factory_.skipReason;
        host.SetStorageName("999VKAPPS");
        host.Login("", "");
        // The process id suffix keeps table names apart when several test processes share one
        // server database.
        days_ = "DAYS" + std::to_string(::getpid());
        picked_ = "PICKED" + std::to_string(::getpid());
        Drop();
        Conn().ExecuteDirect("create table " + days_ + " (D DATE)");
        for (const TDateTime d : {EncodeDate(2024, 3, 5), EncodeDate(2024, 5, 3)}) {
            // ParamMarker(0) gives the engine's own placeholder, so the same insert text serves
            // every engine.
            auto st = Conn().Prepare("insert into " + days_ + " (D) values (" + Conn().ParamMarker(0) + ")");
            st->BindParam(0, TDbValue::DateTime(d));
            st->Execute();
        }
        // Committed so the inserted days are in place before the query run starts.
        Conn().Commit();
    }
    void TearDown() override {
        if (hosts_.Count() > 0 && hosts_.Items(0).Connection()) Drop();
    }
    void Drop() {
        for (const std::string& t : {days_, picked_}) {
            // Each drop failure is swallowed, because on a fresh database the tables do not exist
            // yet.
            try {
                Conn().ExecuteDirect("drop table " + t);
                Conn().Commit();
            } catch (const std::exception&) {
            }
        }
    }
    IDbConnection& Conn() { return *hosts_.Items(0).Connection(); }

    THostFactory factory_;
    THostDatabaseList hosts_{&factory_.session};
    TSQLUser user_;
    std::string days_, picked_;
};

TEST_P(DateParameter, SelectsTheDayItNames) {
    TQueryEnvironment environment;
    environment.MainDatabaseName = "999VKAPPS";
    TPremQuery query(environment);
    query.SetSQLName("Dates");
    TQueryParameter& day = query.Parameters().AddNew();
    day.SetParamName("Day");
    day.SetParamType(TQueryParamType::Date);
    day.SetComparator("=");
    // The portable form is yyyymmdd, so 20240305 is 5 March 2024.
    day.SetValue1FromPortable("20240305");
    TStatement& make = query.Statements().AddNew();
    make.SetSQL("CREATE TABLE " + picked_ + " (D DATE)");
    TStatement& pick = query.Statements().AddNew();
    // $VDay$ is replaced by the comparator and the date literal. The table it inserts into is
    // created by the first statement of the same run.
    pick.SetSQL("INSERT INTO " + picked_ + " SELECT D FROM " + days_ + " WHERE D $VDay$");
    TRunContext c;
    c.hostDatabases = &hosts_;
    c.user = &user_;
    c.log = &VantorLog();
    c.reportRun = [](const std::string&) {};
    c.showError = [](const std::string&, int) {};
    ASSERT_TRUE(TQueryRun(query, std::move(c)).Run(true));

    auto st = Conn().Prepare("select D from " + picked_);
    std::vector<TDbValue> row;
    st->Execute();
    ASSERT_TRUE(st->Fetch(row)) << "no day picked";
    // DateOf drops any time part an engine returns for a DATE column.
    EXPECT_EQ(DateOf(row[0].AsDateTime()), EncodeDate(2024, 3, 5));
    // A second row would mean the literal also matched 3 May.
    EXPECT_FALSE(st->Fetch(row)) << "more than one day picked";
}

// The name generator labels each instance with EngineName, so a skip or failure shows which engine
// it came from.
INSTANTIATE_TEST_SUITE_P(Engines, DateParameter,
                         ::testing::Values(TEngine::SQLite, TEngine::PostgreSQL, TEngine::SQLiteODBC, TEngine::Firebird,
                                           TEngine::MariaDB),
                         [](const ::testing::TestParamInfo<TEngine>& info) { return EngineName(info.param); });

}  // namespace
}  // namespace stratum
