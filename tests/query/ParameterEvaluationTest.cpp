// SQL Statement parameters evaluated on a real SQLite host database and
// against a list of suite users.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqliteDriver.h"
#include "functions/StratumError.h"
#include "query/ParameterEvaluation.h"
#include "query/QueryParameter.h"
#include "session/SQLUser.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

// Builds a real SQLite file with three rows in codes, a host database logged into it and three
// users, so each test evaluates parameters against known data.
class SQLParameterOnHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir_.File("host.db");
        {
            // The connection is scoped so it closes before the host database opens the same file;
            // 'O''B' stores O'B, which must come back re-escaped as a literal.
            auto conn = OpenSqliteConnection(path, {.create = true});
            conn->ExecuteDirect("create table codes (code varchar(10), num integer)");
            conn->ExecuteDirect("insert into codes values ('B2', 2), ('O''B', null), ('A1', 1)");
        }
        // Interface and type are both set to 0 as they stand, and login uses an empty name and
        // password.
        db_ = std::make_unique<THostDataBase>(&session_);
        db_->SetDBInterface(0);
        db_->SetIntDBType(0);
        db_->SetDatabase(path);
        db_->Login("", "");
        // Users 11 and 13 have functions that differ only in case, which lets the HostUsers cases
        // check matching without regard to case.
        for (auto [id, function] : {std::pair{11, "GP"}, {12, "Nurse"}, {13, "gp"}}) {
            TSQLUser& u = users_.AddNew();
            u.userID = id;
            u.userFunction = function;
        }
    }

    // Each parameter is an SQL-statement parameter named Sub, evaluated on the fixture's database
    // and users; the default IN comparator makes SQLValue render the results as a list.
    std::unique_ptr<TQueryParameter> Param(const std::string& sql, const std::string& comparator = "IN") {
        auto p = std::make_unique<TQueryParameter>();
        p->SetParamName("Sub");
        p->SetParamType(TQueryParamType::SQLStatement);
        p->SetValue1FromPortable(sql);
        p->SetComparator(comparator);
        p->SetEvaluator(HostDatabaseEvaluator(*db_, &users_));
        return p;
    }

    TTempDir dir_;
    TStandaloneHostSession session_;
    std::unique_ptr<THostDataBase> db_;
    TSQLUserList users_;
};

TEST_F(SQLParameterOnHost, RendersTheFirstColumnAsLiteralsOrNumbers) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    // Text comes back as quoted literals, a null num as NULL, and no rows as "()"; HostUsers lists
    // have no space after the comma, unlike column lists.
    const Case cases[] = {
        {"select code from codes\norder by code", "('A1', 'B2', 'O''B')"},
        {"select num from codes order by code", "(1, 2, NULL)"},
        {"select num, code from codes where num > 5", "()"},
        {"select HostUsers('GP')", "(11,13)"},          // the function without regard to case
        {"select * from\r\nhostusers( ' Nurse ' )", "(12)"},
        {"HOSTUSERS()", "(11,12,13)"},                 // no function: every user
    };
    for (const Case& c : cases) {
        // Labels any failure with the SQL that produced it.
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(Param(c.sql)->SQLValue(false, 0), c.expected);
    }
    // Not "IN": the SQL itself, as a subquery.
    EXPECT_EQ(Param("select code from codes", "=")->SQLValue(true, 0), "= (select code from codes\r\n)");
}

TEST_F(SQLParameterOnHost, AFailureCarriesTheSQLAndTheCause) {
    auto p = Param("select nope\nfrom nowhere");
    try {
        p->SQLValue(false, 0);
        ADD_FAILURE() << "no error";
    } catch (const EStratumError& e) {
        const std::string m = e.what();
        // rfind at position 0 checks that the message starts with this prefix, with the SQL's "\n"
        // turned into "\r\n"; the size check below requires a cause after it.
        EXPECT_EQ(m.rfind("Error running SQL Help Item SQL :\r\nselect nope\r\nfrom nowhere\r\n", 0), 0u) << m;
        EXPECT_GT(m.size(), std::string("Error running SQL Help Item SQL :\r\nselect nope\r\nfrom nowhere\r\n").size());
    }
    auto noUsers = Param("select hostusers('GP')");
    // With no user list, hostusers cannot be evaluated, so SQLValue must throw.
    noUsers->SetEvaluator(HostDatabaseEvaluator(*db_, nullptr));
    EXPECT_THROW(noUsers->SQLValue(false, 0), EStratumError);
}

}  // namespace
}  // namespace stratum
