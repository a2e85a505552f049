/*
 * Tests DeriveStatementType, which picks a statement kind from SQL text by keyword search, and the
 * round trip between kinds and the texts written to the query file. The cases show several rules.
 * The search ignores case for SQL words but not for the Helix tag. A keyword may match anywhere in
 * the text, inside literals and comments too. The checks run in a fixed order, so the first
 * keyword tested that matches decides the kind.
 */
#include <gtest/gtest.h>

#include "query/StatementType.h"

namespace stratum {
namespace {

TEST(StatementType, DerivedByTheFirstMatchingKeyword) {
    using T = TStatementType;
    struct Case {
        const char* sql;
        T type;
    } cases[] = {
        {"SELECT * FROM PATIENTS", T::DataSet},
        {"select id from patients", T::DataSet},
        {"   \r\n\tSELECT ID FROM T", T::DataSet},                 // leading blanks
        {"(SELECT 1 FROM T)", T::NotSet},                           // opening parenthesis
        {"SELECT LASTUPDATE FROM T", T::Execute},                   // "UPDATE " inside a column name
        {"SELECT * FROM T WHERE NOTE = 'DELETE ME'", T::Execute},   // literal counts too
        {"SELECT * FROM T -- INSERT later", T::Execute},            // and comments
        {"SELECT*FROM T", T::NotSet},                               // "SELECT " needs its blank
        {"INSERT INTO T VALUES (1)", T::Execute},
        {"delete from T", T::Execute},
        {"UPDATE T SET A = 1", T::Execute},
        {"CREATE TEMP TABLE #X (A INTEGER)", T::CreateTempTable},
        {"create table X (A integer)", T::CreateTempTable},
        {"CREATE POPULATION DIABETICS AS SELECT 1", T::CreatePopulation},
        {"CREATE POPULATION FOR SESSION P AS SELECT 1", T::CreatePopulation},
        {"CREATE INDEX I1 ON #X (A)", T::CreateIndex},
        {"CREATE UNIQUE INDEX I1 ON #X (A)", T::CreateIndex},
        {"USE POPULATION DIABETICS", T::UsePopulation},
        {"LOAD DATA INTO T (A) VALUES (1)", T::LoadData},
        {"<Helix><Job/></Helix>", T::HelixIntegration},
        {"<helix><Job/></helix> UPDATE T SET A=1", T::Execute},    // the tag is case-sensitive
        {"<helix><Job/></helix>", T::NotSet},
        {"<EXTERNALDATA Request=\"1\"/>", T::GetExternalData},
        {"<externaldata request='1'/>", T::GetExternalData},
        {"<BESPOKEDATA Class=\"X\"/>", T::BespokeData},
        {"MOVEDATA FROM A TO B", T::DataPump},
        {"movedata(A, B)", T::DataPump},
        {"", T::NotSet},
        {"EXEC SOMETHING", T::NotSet},
        // CREATE wins over everything after it.
        {"CREATE TABLE T AS SELECT * FROM X WHERE A = 'USE POPULATION '", T::CreateTempTable},
        // A column named CREATED_BY does not make a CREATE statement.
        {"SELECT CREATED_BY FROM T", T::DataSet},
    };
    // Execute keywords such as "UPDATE " are tested before "SELECT ", as the LASTUPDATE and
    // 'DELETE ME' cases show. An opening parenthesis is not skipped the way leading blanks are, so
    // "(SELECT" matches nothing and gives NotSet.
    for (const auto& c : cases) EXPECT_EQ(DeriveStatementType(c.sql), c.type) << c.sql;
}

// Some kinds have no text of their own: CreatePopulation, UsePopulation and any value outside the
// enum all come out as "Not Set".
TEST(StatementType, TextsOfTheQueryFile) {
    using T = TStatementType;
    EXPECT_EQ(StatementTypeText(T::NotSet), "Not Set");
    EXPECT_EQ(StatementTypeText(T::Execute), "Execute");
    EXPECT_EQ(StatementTypeText(T::DataSet), "DataSet");
    EXPECT_EQ(StatementTypeText(T::CreateTempTable), "Create Temp Table");
    EXPECT_EQ(StatementTypeText(T::CreatePopulation), "Not Set");
    EXPECT_EQ(StatementTypeText(T::UsePopulation), "Not Set");
    EXPECT_EQ(StatementTypeText(T::CreatePopulationIndex), "Create Population Index");
    EXPECT_EQ(StatementTypeText(static_cast<T>(42)), "Not Set");
    // For each value from 0 through 12 that has a text of its own, reading that text back must
    // give the same kind.
    for (int i = 0; i <= 12; ++i) {
        const T t = static_cast<T>(i);
        const std::string text = StatementTypeText(t);
        if (text != "Not Set") {
            EXPECT_EQ(StatementTypeFromText(text), t) << text;
        }
    }
    // Reading a text ignores case, and an unknown text gives NotSet.
    EXPECT_EQ(StatementTypeFromText("dataset"), T::DataSet);
    EXPECT_EQ(StatementTypeFromText("whatever"), T::NotSet);
}

}  // namespace
}  // namespace stratum
