// TDataSet on its own: the in-memory data set, the forward-only rules, bookmarks,
// calculated fields, and a statement closed under an open result.
#include <gtest/gtest.h>

#include "dataaccess/DataSet.h"
#include "dataaccess/SqliteDriver.h"
#include "functions/DateTime.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

// A value refilled row after row keeps a small text buffer for the next row but
// gives back one a large document made, whatever the next value's kind.
TEST(DbValue, RefillKeepsSmallBuffersOnly) {
    // Each case fills a value with `before` bytes of text and then refills it with `next`; `kept`
    // is the expected result of the capacity check. A buffer of exactly kKeptBufferBytes is kept
    // and one byte more is given back. A 3 MiB (3u << 20 = 3,145,728 bytes) buffer is given back
    // for a null value but passes the check for a 3 MiB blob, because the blob's own bytes need
    // that capacity.
    struct TCase {
        size_t before;  // bytes of the text held before
        TDbValue next;
        bool kept;      // the buffer's capacity is still at least `before`
    };
    const TCase cases[] = {
        {100, TDbValue::Text("short"), true},
        {TDbValue::kKeptBufferBytes, TDbValue::Int(7), true},
        {TDbValue::kKeptBufferBytes + 1, TDbValue::Text("short"), false},
        {3u << 20, TDbValue(), false},
        {3u << 20, TDbValue::Blob(std::string(3u << 20, 'x')), true},
    };
    for (const TCase& c : cases) {
        // Only the first 10 characters of the next value go into the trace, so the 3 MiB blob case
        // does not flood the failure output.
        SCOPED_TRACE(std::to_string(c.before) + " bytes, then " + c.next.AsString().substr(0, 10));
        TDbValue v = TDbValue::Text(std::string(c.before, 'a'));
        // Refill has to give the same result as assigning `next`: equal value and same kind.
        // Keeping the buffer must not leave the old text or the old kind behind.
        v.Refill(c.next);
        EXPECT_TRUE(v == c.next);
        EXPECT_EQ(v.Kind(), c.next.Kind());
        // The test reads the capacity through Buffer(), so it checks only whether the old
        // allocation survived, not what it now holds.
        EXPECT_EQ(v.Buffer().capacity() >= c.before, c.kept);
    }
}

TEST(DataSet, InMemoryRowsAppendEditDelete) {
    TDataSet ds;
    // The definitions are name, type, size and required, set before CreateDataSet. Their order
    // fixes the index of Fields(i), so Fields(1) is Name with size 20.
    ds.FieldDefs() = {{"ID", TFieldType::Integer, 0, true},
                      {"Name", TFieldType::String, 20, false},
                      {"Born", TFieldType::Date, 0, false},
                      {"Big", TFieldType::LargeInt, 0, false},
                      {"Flag", TFieldType::Boolean, 0, false},
                      {"Memo", TFieldType::Memo, 0, false},
                      {"Cost", TFieldType::Currency, 0, false},
                      {"At", TFieldType::Time, 0, false},
                      {"Small", TFieldType::SmallInt, 0, false}};
    // CreateDataSet builds an empty in-memory table from the definitions, and an empty data set
    // already reports Eof.
    ds.CreateDataSet();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    // The field names are written in other cases ("id", "NAME", "born"), so FieldByName matches
    // names regardless of case.
    for (int i = 1; i <= 3; ++i) {
        ds.Append();
        ds.FieldByName("id").SetValue(TDbValue::Int(i));
        ds.FieldByName("NAME").SetValue(TDbValue::Text("row" + std::to_string(i)));
        ds.FieldByName("born").SetValue(TDbValue::DateTime(EncodeDate(2024, 1, i)));
        // 5000000000 * i does not fit in 32 bits, so the Big field must keep a 64-bit value
        // through Int and AsLargeInt.
        ds.FieldByName("big").SetValue(TDbValue::Int(5000000000LL * i));
        // Flag is true for the odd rows 1 and 3; Memo, Cost and Small are never set, so they stay
        // null after Post.
        ds.FieldByName("flag").SetValue(TDbValue::Bool(i % 2 == 1));
        ds.FieldByName("at").SetValue(TDbValue::DateTime(EncodeTime(9, 30, 0, 0)));
        ds.Post();
    }
    EXPECT_EQ(ds.RecordCount(), 3);
    ds.First();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "row1");
    // Dates show as dd/mm/yyyy: EncodeDate(2024, 1, 1) reads back as "01/01/2024". Booleans show
    // as "True", and times as hh:nn:ss.
    EXPECT_EQ(ds.FieldByName("Born").AsString(), "01/01/2024");
    EXPECT_EQ(ds.FieldByName("Big").AsLargeInt(), 5000000000LL);
    EXPECT_EQ(ds.FieldByName("Flag").AsString(), "True");
    EXPECT_EQ(ds.FieldByName("At").AsString(), "09:30:00");
    EXPECT_TRUE(ds.FieldByName("Memo").IsNull());
    EXPECT_EQ(ds.FieldByName("Small").DataType(), TFieldType::SmallInt);
    EXPECT_TRUE(ds.FieldByName("ID").Required());
    EXPECT_EQ(ds.Fields(1).Size(), 20);

    ds.Next();
    // Edit then Post on row 2 stores the change. A second Edit that ends in Cancel restores the
    // posted "changed" value.
    ds.Edit();
    ds.FieldByName("Name").SetValue(TDbValue::Text("changed"));
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "changed");
    ds.Edit();
    ds.FieldByName("Name").SetValue(TDbValue::Text("dropped"));
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "changed");
    // Deleting row 2 leaves the cursor on the row that followed it (ID 3) and lowers the count to
    // 2.
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);

    // Outside Append/Edit a field is not writable.
    EXPECT_THROW(ds.FieldByName("Name").SetValue(TDbValue::Text("x")), EStratumError);
    // An unknown name makes FieldByName throw with the name in the message, while FindField
    // answers nullptr for the same lookup.
    try {
        ds.FieldByName("NoSuchField");
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_STREQ(e.what(), "Field 'NoSuchField' not found");
    }
    EXPECT_EQ(ds.FindField("nosuchfield"), nullptr);
    // EmptyDataSet removes the rows, and the count goes back to 0.
    ds.EmptyDataSet();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecordCount(), 0);
}

// Each test gets a new SQLite file in a temporary directory. Table T holds five rows made by a
// recursive CTE: ID 1 to 5, with R = ID * 10.
class DataSetOnSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = OpenSqliteConnection(dir_.File("d.db"), {.create = true});
        conn_->ExecuteDirect("create table T (ID INTEGER, R INTEGER)");
        conn_->ExecuteDirect(
            "with recursive n(v) as (select 1 union all select v + 1 from n where v < 5) "
            "insert into T select v, v * 10 from n");
        // The data set calls this opener whenever it must run the query. executions_ therefore
        // counts the real executions, which the tests use to tell a re-read from a re-run.
        ds_.SetOpener([this] {
            ++executions_;
            auto st = conn_->Prepare("select ID, R from T order by ID");
            st->Execute();
            return st;
        });
    }
    // Members are destroyed in reverse order, so ds_ and its open statement go before conn_, and
    // conn_ goes before the directory that holds the file.
    TTempDir dir_;
    std::unique_ptr<IDbConnection> conn_;
    TDataSet ds_;
    int executions_ = 0;
};

TEST_F(DataSetOnSqlite, ForwardOnlyRefusesToGoBack) {
    ds_.SetUniDirectional(true);
    ds_.Open();
    // A forward-only data set answers -1 for the record count: it cannot count without reading
    // every row.
    EXPECT_EQ(ds_.RecordCount(), -1);
    // First is accepted only while the cursor has not left the first row.
    ds_.First();  // still on the first row: allowed
    ds_.Next();
    const char* message = "Operation not allowed on a unidirectional dataset";
    // The unary + turns each captureless lambda into a plain function pointer, so the braced list
    // has a single element type. Each call must throw the same message.
    for (auto op : {+[](TDataSet& d) { d.First(); }, +[](TDataSet& d) { d.Prior(); },
                    +[](TDataSet& d) { d.Last(); }, +[](TDataSet& d) { (void)d.GetBookmark(); }}) {
        try {
            op(ds_);
            ADD_FAILURE() << "no error";
        } catch (const EStratumError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    std::vector<int> ids;
    // Reading goes on from row 2, so none of the refused calls moved the cursor, and executions_
    // stays 1 because nothing reopened the statement.
    for (; !ds_.Eof(); ds_.Next()) ids.push_back(ds_.FieldByName("ID").AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(executions_, 1);
}

TEST_F(DataSetOnSqlite, TurnsScrollableInPlaceOnlyOnTheFirstRow) {
    ds_.SetUniDirectional(true);
    ds_.Open();
    // Turning scrollable while still on row 1 keeps the open statement: all 5 rows are counted
    // with one execution.
    ds_.SetUniDirectional(false);  // on the first row: no second execution
    EXPECT_EQ(ds_.RecordCount(), 5);
    EXPECT_EQ(executions_, 1);
    ds_.Close();

    ds_.SetUniDirectional(true);
    ds_.Open();
    ds_.Next();
    // After Next the rows already read are gone. Turning scrollable runs the statement again
    // (execution 3; the Close/Open above made 2), and the cursor starts over on ID 1.
    ds_.SetUniDirectional(false);  // moved on: the rows read are gone, so it runs again
    EXPECT_EQ(executions_, 3);
    EXPECT_EQ(ds_.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(ds_.RecordCount(), 5);
}

TEST_F(DataSetOnSqlite, BookmarksAndNavigation) {
    ds_.Open();
    EXPECT_TRUE(ds_.Bof());
    ds_.Next();
    ds_.Next();
    // After two Next calls the cursor is on row 3, because RecNo counts from 1. The bookmark taken
    // here later brings back R = 30.
    const auto mark = ds_.GetBookmark();
    EXPECT_EQ(ds_.RecNo(), 3);
    // In this data set Last sets Eof while row 5 stays current.
    ds_.Last();
    EXPECT_TRUE(ds_.Eof());
    EXPECT_EQ(ds_.FieldByName("ID").AsInteger(), 5);
    ds_.GotoBookmark(mark);
    EXPECT_EQ(ds_.FieldByName("R").AsInteger(), 30);
    // Bookmark 99 was never handed out, so it is invalid and GotoBookmark on it throws.
    EXPECT_FALSE(ds_.BookmarkValid(99));
    EXPECT_THROW(ds_.GotoBookmark(99), EStratumError);
    ds_.First();
    // Prior on the first row does not move; it only sets Bof, and ID stays 1.
    ds_.Prior();
    EXPECT_TRUE(ds_.Bof());
    EXPECT_EQ(ds_.FieldByName("ID").AsInteger(), 1);
    // Open on an open data set re-reads nothing.
    ds_.Open();
    EXPECT_EQ(executions_, 1);
}

TEST_F(DataSetOnSqlite, CalculatedFieldsAndPersistentDefinitions) {
    // Persistent definitions set the field order (R, ID, HALF) instead of the SELECT's order (ID,
    // R). HALF has no column and exists only as a calculated field.
    ds_.FieldDefs() = {{"R", TFieldType::Integer, 0, false},
                       {"ID", TFieldType::Integer, 0, false},
                       {"HALF", TFieldType::Float, 0, false}};
    ds_.SetPersistentFieldDefs(true);
    // "half" matches the definition HALF, so names of calculated fields are also compared
    // regardless of case.
    ds_.SetCalculatedFields({"half"});
    // The handler runs for each row. Inside it only calculated fields can be written, so writing R
    // throws. HALF is R / 2.0: 10 gives 5.0 on row 1, and 50 gives 25.0 on the last row.
    ds_.SetOnCalcFields([](TDataSet& d) {
        d.FieldByName("HALF").SetValue(TDbValue::Float(d.FieldByName("R").AsInteger() / 2.0));
        EXPECT_THROW(d.FieldByName("R").SetValue(TDbValue::Int(0)), EStratumError);
    });
    ds_.Open();
    ASSERT_EQ(ds_.FieldCount(), 3);
    EXPECT_EQ(ds_.Fields(0).FieldName(), "R");  // the definitions' order, not the columns'
    EXPECT_DOUBLE_EQ(ds_.FieldByName("HALF").AsFloat(), 5.0);
    ds_.Last();
    EXPECT_DOUBLE_EQ(ds_.FieldByName("half").AsFloat(), 25.0);
}

TEST_F(DataSetOnSqlite, AResultOutlivingItsConnectionFailsCleanly) {
    ds_.SetUniDirectional(true);
    ds_.Open();
    // The connection closes under an open forward-only result. The next read must throw EDbError,
    // and Close afterwards must not throw.
    conn_->Disconnect();
    EXPECT_THROW(ds_.Next(), EDbError);
    ds_.Close();  // and closing it is safe
}

// The five fields sit at positions 1 to 5: PATIENTID, COLUMN1, COUNT_OF_X, COLUMN2, SURNAME. On
// kind 0, an exact match is found regardless of case; "COUNT" finds COUNT_OF_X but "count" does
// not; F_n finds COLUMNn only when that field exists. On kinds 1 and 2, COLUMNn finds the nth
// field by position (COLUMN3 gives COUNT_OF_X, COLUMN5 gives SURNAME). Positions 0, 6 and beyond,
// the text "COLUMNX" and kind 4 find nothing.
TEST(FindFieldOrFallback, FallsBackByTheHostDatabaseKind) {
    TDataSet ds;
    for (const char* name : {"PATIENTID", "COLUMN1", "COUNT_OF_X", "COLUMN2", "SURNAME"})
        ds.FieldDefs().push_back(TFieldDef{name, TFieldType::String, 20, false});
    ds.CreateDataSet();
    struct Case {
        int kind;
        const char* name;
        const char* field;  // nullptr: not found
    } cases[] = {
        {0, "surname", "SURNAME"},      {0, "COUNT", "COUNT_OF_X"},  {0, "count", nullptr},
        {0, "F_2", "COLUMN2"},          {0, "F_1", "COLUMN1"},       {0, "F_3", nullptr},
        {0, "COLUMN3", nullptr},        {2, "COLUMN3", "COUNT_OF_X"}, {1, "COLUMN5", "SURNAME"},
        {2, "COLUMN6", nullptr},        {2, "COLUMN0", nullptr},     {4, "COLUMN3", nullptr},
        {2, "COLUMNX", nullptr},
    };
    // A found case checks the field's name; a missing one must throw EVkFindField naming the
    // requested text.
    for (const auto& c : cases) {
        if (c.field) {
            EXPECT_EQ(FindFieldOrFallback(ds, c.name, ToDbInterface(c.kind)).FieldName(), c.field)
                << c.kind << " " << c.name;
        } else {
            try {
                FindFieldOrFallback(ds, c.name, ToDbInterface(c.kind));
                ADD_FAILURE() << "found " << c.name << " on kind " << c.kind;
            } catch (const EVkFindField& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Cannot find field : ") + c.name);
            }
        }
    }
}

}  // namespace
}  // namespace stratum
