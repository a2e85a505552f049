// PostgreSQL results are fetched through ODBC in blocks of rows when every
// column can be bound: the values must be exactly those of a row-by-row read,
// across block edges, with NULLs, booleans the driver describes as text, dates
// and long values that force the row-by-row path.
#include <gtest/gtest.h>

#include "dataaccess/DbDriver.h"
#include "dataaccess/OdbcDriver.h"
#include "tests/support/TestServers.h"

namespace stratum {
namespace {

TEST(OdbcBlockFetch, ValuesAcrossBlockEdgesMatchTheTable) {
    const auto pg = TPgServer::FromEnvironment();
    if (!pg) GTEST_SKIP() << kPgSkipReason;
    auto c = OpenOdbcConnection(pg->OdbcString());
    const std::string table = UniqueName("blockfetch");
    c->ExecuteDirect("DROP TABLE IF EXISTS " + table);
    c->ExecuteDirect("CREATE TABLE " + table +
                     " (id integer, name varchar(20), flag boolean, made date, note text)");
    // 600 rows: more than two blocks, and a last block that is not full.
    c->ExecuteDirect("INSERT INTO " + table +
                     " SELECT i, CASE WHEN i % 7 = 0 THEN NULL ELSE 'n' || i || 'é' END, i % 2 = 0, "
                     "DATE '2024-01-01' + i, repeat('x', i * 10) FROM generate_series(1, 600) AS g(i)");
    for (const bool withLongColumn : {false, true}) {
        auto st = c->Prepare("SELECT id, name, flag, made" + std::string(withLongColumn ? ", note" : "") + " FROM " +
                             table + " ORDER BY id");
        ASSERT_TRUE(st->Execute());
        std::vector<TDbValue> row;
        int n = 0;
        while (st->Fetch(row)) {
            ++n;
            ASSERT_EQ(row[0].AsInteger(), n);
            if (n % 7 == 0) EXPECT_TRUE(row[1].IsNull()) << n;
            else EXPECT_EQ(row[1].AsString(), "n" + std::to_string(n) + "é") << n;
            EXPECT_EQ(row[2].AsBoolean(), n % 2 == 0) << n;
            EXPECT_NEAR(row[3].AsDateTime(), 45292.0 + n, 1e-9) << n;  // 1 January 2024 + n days
            if (withLongColumn) EXPECT_EQ(row[4].AsString().size(), static_cast<size_t>(n * 10)) << n;
        }
        EXPECT_EQ(n, 600) << withLongColumn;
        st->CloseCursor();
        // The same statement runs again after its cursor was closed part-way or fully.
        ASSERT_TRUE(st->Execute());
        ASSERT_TRUE(st->Fetch(row));
        EXPECT_EQ(row[0].AsInteger(), 1);
        st->CloseCursor();
    }
    c->ExecuteDirect("DROP TABLE " + table);
}

}  // namespace
}  // namespace stratum
