// A host database's separate connection (THostEngine::SeparateConnectionOpener):
// opened on another thread, it reaches the same database as the session's own
// connection, takes the suite's placeholders translated to its markers, and
// still opens once the host database has gone.
#include <gtest/gtest.h>

#include <thread>

#include "dataaccess/SqlDialect.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {

namespace {

class SeparateConnection : public EngineTest {};

// Runs the insert on a thread of its own; the failure's text, or empty.
std::string InsertOnAnotherThread(const THostEngine::TConnectionOpener& open, const std::string& table, int id,
                                  const std::string& name) {
    std::string failure;
    std::thread worker([&] {
        try {
            std::unique_ptr<IDbConnection> conn = open();
            const std::string sql = "INSERT INTO " + table + " (ID,NAME) VALUES ( :param0, :param1) ";
            auto st = conn->Prepare(TranslatePlaceholders(sql, [&](int i) { return conn->ParamMarker(i); }));
            st->BindParam(0, TDbValue::Int(id));
            st->BindParam(1, TDbValue::Text(name));
            st->Execute();
            st.reset();
            if (conn->InTransaction()) conn->Commit();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    return failure;
}

}  // namespace

TEST_P(SeparateConnection, ReachesTheSameDatabaseFromAnotherThread) {
    const THostEngine::TConnectionOpener open = Db().Engine()->SeparateConnectionOpener();
    if (IsDataService()) {
        // The data service kind has no connection of its own to copy.
        EXPECT_FALSE(open);
        return;
    }
    ASSERT_TRUE(open);
    const std::string table = Table("SEPCONN");
    if (IsPg()) Exec("CREATE TABLE " + table + " (ID integer, NAME varchar(20))");
    else Exec("CREATE TABLE " + table + " (ID INTEGER, NAME VARCHAR(20))");
    if (Conn().InTransaction()) Conn().Commit();

    EXPECT_EQ(InsertOnAnotherThread(open, table, 1, "first"), "");
    EXPECT_EQ(Count(table), 1);
    EXPECT_EQ(FirstValue(Conn(), "select NAME from " + table + " where ID = 1").AsString(), "first");
    if (Conn().InTransaction()) Conn().Commit();

    // The opener keeps what it needs: the host database may disconnect meanwhile.
    Db().Disconnect();
    EXPECT_EQ(InsertOnAnotherThread(open, table, 2, "second"), "");
    Db().Login("", "");
    EXPECT_EQ(Count(table), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, SeparateConnection,
                         ::testing::Values(TEngine::SQLite, TEngine::PostgreSQL, TEngine::SQLiteODBC, TEngine::Firebird,
                                           TEngine::MariaDB, TEngine::DataService),
                         EngineCaseName);

}  // namespace stratum
