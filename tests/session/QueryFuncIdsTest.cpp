// The identifier functions of a statement's select list against a real suite
// database of each kind the suite runs on (a SQLite file, an embedded Firebird
// file, a PostgreSQL database on the test server): $ENCRYPTID numbers the
// encrypted identifier through the suite's lookup and keeps the number there,
// $RJENCRYPTIDTOSTR and $RJDECRYPTSTR are the cipher's text operations. The
// statement itself reads a small SQLite host table, as a query's statement
// reads its host database, whatever database holds the suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/HostEngine.h"
#include "dataaccess/OdbcDriver.h"
#include "dataaccess/QueryFuncList.h"
#include "dataaccess/SuiteSchema.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "session/Ciphers.h"
#include "tests/dataaccess/EngineFixture.h"

namespace stratum {
namespace {

enum class TSuiteKind { SQLite, Firebird, PostgreSQL };

const char* SuiteKindName(const ::testing::TestParamInfo<TSuiteKind>& info) {
    switch (info.param) {
        case TSuiteKind::SQLite: return "SQLite";
        case TSuiteKind::Firebird: return "Firebird";
        case TSuiteKind::PostgreSQL: return "PostgreSQL";
    }
    return "?";
}

const char* const kPassphrase = "seed passphrase of the test session";

// The cipher a key set's function list should be using, made on its own.
TIdCipher CipherOf(const std::string& keySet) {
    TIdCipher cipher(kPassphrase);
    cipher.SetSeed(keySet);
    return cipher;
}

// A row's cell as text; nullopt for null.
using TCell = std::optional<std::string>;
using TRows = std::vector<std::vector<TCell>>;

class QueryFuncIds : public ::testing::TestWithParam<TSuiteKind> {
protected:
    void SetUp() override {
        host_ = hosts_.Make(TEngine::SQLite, "host.db");
        Host("CREATE TABLE PEOPLE (ROWNO INTEGER, ID INTEGER)");
        Host("INSERT INTO PEOPLE VALUES (1, 101), (2, 102), (3, 101), (4, NULL)");
        switch (GetParam()) {
            case TSuiteKind::SQLite:
                suite_ = hosts_.Make(TEngine::SQLite, "suite.db");
                CreateSuiteDatabase(*suite_);
                break;
            case TSuiteKind::Firebird: {
                UseFirebirdLockFolder();
                const std::string path = hosts_.dir.File("suite.fdb");
                CreateFirebirdSuiteDatabase(path, "SYSDBA");
                suite_ = std::make_unique<THostDataBase>(&hosts_.session);
                suite_->SetDBInterface(1);
                suite_->SetIntDBType(1);
                suite_->SetSQLDialect(3);
                suite_->SetCharSet("UTF8");
                suite_->SetDateFormat(5);
                suite_->SetDatabase(path);
                suite_->SetLoginName("SYSDBA");
                ASSERT_TRUE(suite_->Login("", ""));
                break;
            }
            case TSuiteKind::PostgreSQL: {
                pg_ = TPgServer::FromEnvironment();
                if (!pg_) GTEST_SKIP() << kPgSkipReason;
                // A database of its own: the numbers must start from an empty lookup.
                pgName_ = "stratum_ids_" + std::to_string(::getpid());
                admin_ = OpenOdbcConnection(pg_->OdbcString());
                admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + pgName_);
                admin_->ExecuteDirect("CREATE DATABASE " + pgName_);
                suite_ = std::make_unique<THostDataBase>(&hosts_.session);
                suite_->SetDBInterface(2);
                suite_->SetIntDBType(7);
                suite_->SetDateFormat(4);
                suite_->SetConnectionString(pg_->AdoString(pgName_));
                ASSERT_TRUE(suite_->Login("", ""));
                CreateSuiteDatabase(*suite_);
                break;
            }
        }
    }
    void TearDown() override {
        suite_.reset();
        if (admin_) admin_->ExecuteDirect("DROP DATABASE IF EXISTS " + pgName_ + " WITH (FORCE)");
    }

    bool IsPg() const { return GetParam() == TSuiteKind::PostgreSQL; }
    void Host(const std::string& sql) { host_->Connection()->ExecuteDirect(sql); }
    // The lookup table and its columns as the suite database's own statements name them.
    std::string Ids() const { return IsPg() ? "stratum.\"VKENCRYPTIDS\"" : "VKENCRYPTIDS"; }
    std::string C(const std::string& name) const { return IsPg() ? "\"" + name + "\"" : name; }
    // Read straight from the suite database's connection, not through the functions.
    TDbValue SuiteValue(const std::string& sql) { return FirstValue(*suite_->Connection(), sql); }
    long long StoredCount(int keySetID) {
        return SuiteValue("select count(*) from " + Ids() + " where " + C("LICENSEID") + " = " +
                          std::to_string(keySetID))
            .AsInt64();
    }
    std::string StoredText(long long number) {
        return SuiteValue("select " + C("ENCRYPTSTR") + " from " + Ids() + " where " + C("ENCRYPTID") + " = " +
                          std::to_string(number))
            .AsString();
    }
    int StoredKeySet(long long number) {
        return SuiteValue("select " + C("LICENSEID") + " from " + Ids() + " where " + C("ENCRYPTID") + " = " +
                          std::to_string(number))
            .AsInteger();
    }

    // What a logged-in session hands the functions: a cipher per list keyed by
    // the list's key set, and the suite database under test.
    TQueryFuncServices Services() {
        TQueryFuncServices services;
        services.newIdCipher = [](const std::string& keySet) -> std::unique_ptr<IIdCipher> {
            auto cipher = std::make_unique<TIdCipher>(kPassphrase);
            cipher->SetSeed(keySet);
            return cipher;
        };
        services.suiteDatabase = suite_.get();
        return services;
    }

    // A statement with functions, as a query run makes it: each function is
    // added and its placeholder column follows the plain columns of the select
    // list; the calculated fields are set up before the data set opens.
    std::unique_ptr<TVkQuery> Statement(THostDataBase& db, const std::string& columns, const std::string& from,
                                        const std::vector<std::string>& functions, const std::string& keySet,
                                        int keySetID, const TQueryFuncServices& services) {
        auto q = std::make_unique<TVkQuery>(db);
        q->SetFunctionListFactory(QueryFuncListFactory(services));
        std::string sql = "SELECT " + columns;
        for (const auto& f : functions) {
            q->AddFunction(f, keySet, keySetID);
            sql += ", " + q->FunctionList().LastPlaceholderText();
        }
        q->SetSQLText(sql + " " + from);
        q->PrepareCalcFields();
        return q;
    }
    // Every row of the statement: the named fields, in order.
    static TRows ReadAll(TVkQuery& q, const std::vector<std::string>& fields) {
        TRows rows;
        q.Open();
        for (; !q.Eof(); q.Next()) {
            std::vector<TCell> row;
            for (const auto& name : fields) {
                TField& f = q.FieldByName(name);
                row.push_back(f.IsNull() ? TCell() : TCell(f.AsString()));
            }
            rows.push_back(std::move(row));
        }
        q.Close();
        return rows;
    }
    // $ENCRYPTID of the people's ids under a key set: ROWNO, ID, ENCID per row.
    TRows EncryptIds(const std::string& keySet, int keySetID) {
        auto q = Statement(*host_, "ROWNO, ID", "FROM PEOPLE ORDER BY ROWNO", {"$ENCRYPTID(ID, ENCID)"}, keySet,
                           keySetID, Services());
        return ReadAll(*q, {"ROWNO", "ID", "ENCID"});
    }

    THostFactory hosts_;
    std::unique_ptr<THostDataBase> host_;
    std::unique_ptr<THostDataBase> suite_;
    std::optional<TPgServer> pg_;
    std::string pgName_;
    std::unique_ptr<IDbConnection> admin_;
};

TEST_P(QueryFuncIds, EncryptIdNumbersEachIdentifierOnceAndKeepsTheNumber) {
    const TRows first = EncryptIds("NORTH", 1);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_TRUE(first[0][2] && first[1][2] && first[2][2]);
    EXPECT_EQ(*first[0][2], *first[2][2]);  // 101 twice
    EXPECT_NE(*first[0][2], *first[1][2]);  // 101 and 102
    EXPECT_FALSE(first[3][2]) << "a null id gives a null number";
    const long long n101 = std::stoll(*first[0][2]), n102 = std::stoll(*first[1][2]);
    EXPECT_GT(n101, 0);
    EXPECT_GT(n102, 0);

    // The suite holds one row per identifier: the key set and the cipher's text.
    EXPECT_EQ(StoredCount(1), 2);
    const TIdCipher north = CipherOf("NORTH");
    EXPECT_EQ(StoredText(n101), north.EncryptString("101"));
    EXPECT_EQ(StoredText(n102), north.EncryptString("102"));
    EXPECT_EQ(StoredKeySet(n101), 1);

    // A new statement asks the suite again (nothing is remembered between
    // statements) and is given the same numbers, adding none.
    EXPECT_EQ(EncryptIds("NORTH", 1), first);
    EXPECT_EQ(StoredCount(1), 2);

    // Another key set has its own cipher and its own numbers.
    const TRows other = EncryptIds("SOUTH", 2);
    ASSERT_EQ(other.size(), 4u);
    ASSERT_TRUE(other[0][2] && other[1][2] && other[2][2]);
    EXPECT_EQ(*other[0][2], *other[2][2]);
    EXPECT_NE(*other[0][2], *other[1][2]);
    EXPECT_FALSE(other[3][2]);
    const std::set<std::string> numbers = {*first[0][2], *first[1][2], *other[0][2], *other[1][2]};
    EXPECT_EQ(numbers.size(), 4u) << "each key set numbers its identifiers apart";
    EXPECT_EQ(StoredCount(2), 2);
    const long long s101 = std::stoll(*other[0][2]);
    EXPECT_EQ(StoredText(s101), CipherOf("SOUTH").EncryptString("101"));
    EXPECT_NE(StoredText(s101), StoredText(n101));
    EXPECT_EQ(StoredKeySet(s101), 2);
    // ... and leaves the first key set's numbers as they were.
    EXPECT_EQ(EncryptIds("NORTH", 1), first);
    EXPECT_EQ(StoredCount(1) + StoredCount(2), 4);

    // Asking again for known identifiers takes no numbers: a run over the same
    // population every night must not use up the number range. The next new
    // identifier gets the number after the highest one handed out.
    const long long highest = SuiteValue("select max(" + C("ENCRYPTID") + ") from " + Ids()).AsInt64();
    Host("INSERT INTO PEOPLE VALUES (5, 103)");
    const TRows grown = EncryptIds("NORTH", 1);
    ASSERT_EQ(grown.size(), 5u);
    ASSERT_TRUE(grown[4][2]);
    EXPECT_EQ(std::stoll(*grown[4][2]), highest + 1);
    EXPECT_EQ(StoredText(highest + 1), north.EncryptString("103"));
    EXPECT_EQ(StoredCount(1), 3);
}

TEST_P(QueryFuncIds, NumbersKeptInTheSuiteDecryptBackToTheIdentifiers) {
    const TRows numbered = EncryptIds("NORTH", 1);
    ASSERT_EQ(numbered.size(), 4u);
    // The suite's own table read through a statement on the suite database,
    // whatever its kind: each kept text decrypts to the identifier it numbers.
    auto q = Statement(*suite_, C("ENCRYPTID") + ", " + C("ENCRYPTSTR"),
                       "FROM " + Ids() + " ORDER BY " + C("ENCRYPTID"), {"$RJDECRYPTSTR(ENCRYPTSTR, PLAIN)"},
                       "NORTH", 1, Services());
    const TRows back = ReadAll(*q, {"ENCRYPTID", "PLAIN"});
    ASSERT_EQ(back.size(), 2u);
    for (const auto& row : numbered) {
        if (!row[2]) continue;
        bool found = false;
        for (const auto& kept : back)
            if (kept[0] == row[2]) {
                found = true;
                EXPECT_EQ(kept[1], row[1]) << "number " << *row[2];
            }
        EXPECT_TRUE(found) << "number " << *row[2] << " is not kept";
    }
}

TEST_P(QueryFuncIds, IdentifierTextsRoundTrip) {
    // The texts, stored in a second table by an INSERT ... SELECT with functions.
    // The input column is in the select list: an argument that names no field
    // of the data set is taken as the text itself.
    Host("CREATE TABLE CODES (ROWNO INTEGER, ID INTEGER, ENC VARCHAR(60))");
    auto insert = std::make_unique<TVkQuery>(*host_);
    insert->SetFunctionListFactory(QueryFuncListFactory(Services()));
    insert->AddFunction("$RJENCRYPTIDTOSTR(ID, ENC)", "NORTH", 1);
    insert->SetSQLText("INSERT INTO CODES (ROWNO, ID, ENC) SELECT ROWNO, ID, " +
                       insert->FunctionList().LastPlaceholderText() + " FROM PEOPLE");
    insert->ExecuteWithFunctions();
    EXPECT_EQ(insert->RowsAffected(), 4);

    const TIdCipher north = CipherOf("NORTH");
    const TDbValue stored101 = FirstValue(*host_->Connection(), "SELECT ENC FROM CODES WHERE ROWNO = 1");
    EXPECT_EQ(stored101.AsString().size(), 24u);
    EXPECT_EQ(stored101.AsString(), north.EncryptString("101"));
    EXPECT_TRUE(FirstValue(*host_->Connection(), "SELECT ENC FROM CODES WHERE ROWNO = 4").IsNull());

    // The same texts as calculated fields of a select.
    auto encrypt = Statement(*host_, "ROWNO, ID", "FROM PEOPLE ORDER BY ROWNO", {"$RJENCRYPTIDTOSTR(ID, ENC)"},
                             "NORTH", 1, Services());
    const TRows texts = ReadAll(*encrypt, {"ENC"});
    ASSERT_EQ(texts.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(texts[i][0]) << i;
        EXPECT_EQ(texts[i][0]->size(), 24u) << *texts[i][0];
    }
    EXPECT_EQ(texts[0][0], texts[2][0]);
    EXPECT_NE(texts[0][0], texts[1][0]);
    EXPECT_FALSE(texts[3][0]);
    EXPECT_EQ(*texts[1][0], north.EncryptString("102"));

    // Decrypted from the second table: the ids again, null stays null.
    auto decrypt = Statement(*host_, "ROWNO, ENC", "FROM CODES ORDER BY ROWNO", {"$RJDECRYPTSTR(ENC, PLAIN)"},
                             "NORTH", 1, Services());
    EXPECT_EQ(ReadAll(*decrypt, {"ROWNO", "PLAIN"}),
              (TRows{{"1", "101"}, {"2", "102"}, {"3", "101"}, {"4", std::nullopt}}));

    // A literal first argument: the same identifier on every row.
    auto literal = Statement(*host_, "ROWNO", "FROM PEOPLE ORDER BY ROWNO",
                             {"$RJDECRYPTSTR('" + *texts[1][0] + "', P)"}, "NORTH", 1, Services());
    EXPECT_EQ(ReadAll(*literal, {"P"}), (TRows{{"102"}, {"102"}, {"102"}, {"102"}}));
}

TEST_P(QueryFuncIds, EachListKeepsItsOwnKeySet) {
    // Two statements open side by side, rows read in turn: neither list's
    // cipher is changed by the other's key set.
    auto north = Statement(*host_, "ROWNO, ID", "FROM PEOPLE ORDER BY ROWNO", {"$RJENCRYPTIDTOSTR(ID, ENC)"},
                           "NORTH", 1, Services());
    auto south = Statement(*host_, "ROWNO, ID", "FROM PEOPLE ORDER BY ROWNO", {"$RJENCRYPTIDTOSTR(ID, ENC)"},
                           "SOUTH", 2, Services());
    north->Open();
    south->Open();
    const TIdCipher northCipher = CipherOf("NORTH"), southCipher = CipherOf("SOUTH");
    int rows = 0;
    for (; !north->Eof() && !south->Eof(); north->Next(), south->Next(), ++rows) {
        TField& id = north->FieldByName("ID");
        if (id.IsNull()) {
            EXPECT_TRUE(north->FieldByName("ENC").IsNull());
            EXPECT_TRUE(south->FieldByName("ENC").IsNull());
            continue;
        }
        const std::string plain = id.AsString();
        EXPECT_EQ(north->FieldByName("ENC").AsString(), northCipher.EncryptString(plain)) << plain;
        EXPECT_EQ(south->FieldByName("ENC").AsString(), southCipher.EncryptString(plain)) << plain;
        EXPECT_NE(north->FieldByName("ENC").AsString(), south->FieldByName("ENC").AsString());
    }
    EXPECT_EQ(rows, 4);
    EXPECT_TRUE(north->Eof() && south->Eof());

    // Decrypting and numbering in two lists of different key sets at once.
    auto southBack = Statement(*host_, "ROWNO", "FROM PEOPLE ORDER BY ROWNO",
                               {"$RJDECRYPTSTR('" + southCipher.EncryptString("102") + "', P)"}, "SOUTH", 2,
                               Services());
    auto northIds = Statement(*host_, "ROWNO", "FROM PEOPLE ORDER BY ROWNO",
                              {"$RJENCRYPTIDTOSTR('102', E)", "$ENCRYPTID(ROWNO, N)"}, "NORTH", 1, Services());
    southBack->Open();
    northIds->Open();
    EXPECT_EQ(southBack->FieldByName("P").AsString(), "102");
    EXPECT_EQ(northIds->FieldByName("E").AsString(), northCipher.EncryptString("102"));
    const long long n1 = northIds->FieldByName("N").AsLargeInt();
    EXPECT_EQ(StoredText(n1), northCipher.EncryptString("1"));
    EXPECT_EQ(StoredKeySet(n1), 1);
}

// The identifier functions that a list of an unknown key set refuses, by name.
TEST_P(QueryFuncIds, UnknownKeySetRefusesTheIdentifierFunctions) {
    const char* calls[] = {"$ENCRYPTID(ID, ENCID)", "$ENCRYPTVAMPID(ID, ENCID)", "$RJDECRYPTSTR(ID, PLAIN)",
                           "$RJENCRYPTIDTOSTR(ID, ENC)"};
    for (const std::string call : calls) {
        const std::string name = call.substr(0, call.find('('));
        TVkQuery q(*host_);
        q.SetFunctionListFactory(QueryFuncListFactory(Services()));
        try {
            q.AddFunction(call, "NOSUCH", -1);
            ADD_FAILURE() << call << " was accepted";
        } catch (const EStratumError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Function " + name + ":", 0), 0u) << message;
            EXPECT_NE(message.find("NOSUCH"), std::string::npos) << message;
        }
    }
    // Nothing was numbered for it.
    EXPECT_EQ(SuiteValue("select count(*) from " + Ids()).AsInt64(), 0);
}

TEST_P(QueryFuncIds, MissingSessionPartsRefuseTheFunctionsThatNeedThem) {
    struct TCase {
        const char* call;
        bool withSuite;
        bool withCipher;
        const char* says;
    };
    const TCase cases[] = {
        {"$ENCRYPTID(ID, ENCID)", false, true, "suite database"},
        {"$ENCRYPTVAMPID(ID, ENCID)", false, true, "suite database"},
        {"$ENCRYPTID(ID, ENCID)", true, false, "identifier cipher"},
        {"$RJDECRYPTSTR(ID, PLAIN)", true, false, "identifier cipher"},
    };
    for (const auto& c : cases) {
        const std::string call = c.call;
        TQueryFuncServices services = Services();
        if (!c.withSuite) services.suiteDatabase = nullptr;
        if (!c.withCipher) services.newIdCipher = nullptr;
        TVkQuery q(*host_);
        q.SetFunctionListFactory(QueryFuncListFactory(services));
        try {
            q.AddFunction(call, "NORTH", 1);
            ADD_FAILURE() << call << " was accepted";
        } catch (const EStratumError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Function " + call.substr(0, call.find('(')), 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
    // The same statement with a suite database is accepted.
    TVkQuery q(*host_);
    q.SetFunctionListFactory(QueryFuncListFactory(Services()));
    EXPECT_NO_THROW(q.AddFunction("$ENCRYPTID(ID, ENCID)", "NORTH", 1));
}

TEST_P(QueryFuncIds, TextThatIsNoIdentifierFailsTheRow) {
    struct TCase {
        std::string text;
        std::string cause;  // the start of the cause after the function's error text
    };
    const TCase cases[] = {
        {"not an identifier!", "Not an encrypted identifier: not an identifier!"},
        {"QUJD", "Decryption failed"},  // three bytes: no whole block
        // Another key set's text of the same identifier: its padding does not
        // come out right under this key set's key.
        {CipherOf("SOUTH").EncryptString("101"), "Decryption failed"},
    };
    Host("CREATE TABLE CODES (ROWNO INTEGER, ENC VARCHAR(60))");
    for (const auto& c : cases) {
        Host("DELETE FROM CODES");
        Host("INSERT INTO CODES VALUES (1, '" + c.text + "')");
        auto q = Statement(*host_, "ROWNO, ENC", "FROM CODES", {"$RJDECRYPTSTR(ENC, PLAIN)"}, "NORTH", 1, Services());
        try {
            ReadAll(*q, {"PLAIN"});
            ADD_FAILURE() << c.text << " was decrypted";
        } catch (const EStratumError& e) {
            const std::string message = e.what();
            const std::string head = "Error performing ID Rijndael Decryption\r\n";
            EXPECT_EQ(message.rfind(head, 0), 0u) << message;
            EXPECT_EQ(message.substr(head.size()).rfind(c.cause, 0), 0u) << message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SuiteKinds, QueryFuncIds,
                         ::testing::Values(TSuiteKind::SQLite, TSuiteKind::Firebird, TSuiteKind::PostgreSQL),
                         SuiteKindName);

}  // namespace
}  // namespace stratum
