#include "query/QueryStoreRow.h"

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// Message numbers of the store failures.
constexpr int kMsgWriteRow = 3;
constexpr int kMsgReadRow = 8;
constexpr int kMsgNameCheck = 12;

const char* YN(bool b) { return b ? "'Y'" : "'N'"; }

// Inserts a VKSQLFILES row and gives its new key, read back by the engine's
// own means: RETURNING on PostgreSQL, the connection's last insert on SQLite,
// else the greatest key of the rows with this name and GUID. A key looked up
// by name alone could belong to another query of the same name.
int InsertRow(THostDataBase& db, std::vector<std::string> lines, const std::string& nameLiteral,
              const std::string& guidLiteral) {
    const bool quoted = QuotedSuite(db);
    IDbConnection* conn = db.Connection();
    const std::string engine = conn ? conn->EngineName() : std::string();
    int id = 0;
    auto q = db.NewQuery();
    if (SameText(engine, "PostgreSQL")) {
        lines.push_back("RETURNING " + SuiteColumn(quoted, "SQLID"));
        q->SetSQLDirect(lines);
        q->Open();
        if (!q->IsEmpty()) id = q->GetDataset().Fields(0).AsInteger();
        q->Close();
    } else {
        q->SetSQLDirect(lines);
        q->ExecSQL();
        if (SameText(engine, "SQLite"))
            id = db.SelectInt("select last_insert_rowid()");
        else
            id = db.SelectInt("select max(" + SuiteColumn(quoted, "SQLID") + ") from " +
                              SuiteTable(quoted, "VKSQLFILES") + " where " + SuiteColumn(quoted, "SQLNAME") + " = " +
                              nameLiteral + " and " + SuiteColumn(quoted, "GUID") + " = " + guidLiteral);
    }
    if (id <= 0) throw EStratumError("The new query row gave no key");
    return id;
}

}  // namespace

TQueryStoreRow::TQueryStoreRow(TPremQuery& query) : q_(query) {}

bool TQueryStoreRow::Read() {
    try {
        THostDataBase& db = q_.Suite().Database();
        const bool quoted = QuotedSuite(db);
        const std::string select = "select * from " + SuiteTable(quoted, "VKSQLFILES") + " where ";
        auto q = db.NewQuery();
        if (q_.sqlID_ > 0)
            q->SetSQLDirect({select + SuiteColumn(quoted, "SQLID") + " = " + std::to_string(q_.sqlID_)});
        else
            q->SetSQLDirect({select + SuiteColumn(quoted, "SQLNAME") + " = " + StoreTextLiteral(q_.sqlName_)});
        q->Open();
        // The select ran: a later Write of a query without a row inserts one.
        q_.stored_ = true;
        if (q->IsEmpty()) return false;
        ReadFields(q->GetDataset());
        q->Close();
        return true;
    } catch (const std::exception& e) {
        q_.Report(e.what(), kMsgReadRow);
        return false;
    }
}

void TQueryStoreRow::ReadFields(TDataSet& row) {
    q_.sqlID_ = row.FieldByName("sqlid").AsInteger();
    q_.SetSQLName(Trim(row.FieldByName("sqlname").AsString()));
    // A row whose GUID is unreadable leaves the query's own, as the document
    // reader does; it must not stop a whole list from loading.
    const std::string guid = Trim(row.FieldByName("guid").AsString());
    if (IsGUIDText(guid)) q_.guid_ = AnsiUpperCase(guid);
    q_.queryPublished_ = YesBool(row.FieldByName("querypublished").AsString());
    q_.categoryID_ = row.FieldByName("categoryid").AsInteger();
    q_.runDate_ = row.FieldByName("rundate").AsDateTime();
    // Only a real time of day replaces the time of the run date; anything else
    // (three digits, a colon, 2460) leaves the date as read.
    TDateTime time = 0;
    if (q_.runDate_ != NullDate && ReadFourDigitTime(Trim(row.FieldByName("runtime").AsString()), time))
        q_.runDate_ = ComposeDateTime(DateOf(q_.runDate_), time);
    q_.version_ = row.FieldByName("queryversion").AsFloat();
    q_.editDate_ = row.FieldByName("editdate").AsDateTime();
    q_.isTemplate_ = YesBool(row.FieldByName("istemplate").AsString());
}

std::string TQueryStoreRow::VersionText() {
    if (q_.version_ == 0 && !q_.sqlName_.empty()) {
        // The version the stored document gives, read by a query of its own:
        // a header read here would reset this query's statements, parameters
        // and outputs just before they are saved.
        TQueryEnvironment env = q_.env_;
        env.WriteStoreRow = nullptr;
        TPremQuery header(std::move(env));
        header.SetSQLName(q_.sqlName_);
        if (header.LoadDefinition(false)) q_.version_ = header.Version();
    }
    return FormatTwoDecimals(q_.version_);
}

bool TQueryStoreRow::Write() {
    try {
        THostDataBase& db = q_.Suite().Database();
        const bool quoted = QuotedSuite(db);
        const int dateType = db.DateFormat();
        auto C = [quoted](const char* name) { return SuiteColumn(quoted, name); };
        const std::string table = SuiteTable(quoted, "VKSQLFILES");
        const std::string name = StoreTextLiteral(q_.sqlName_);
        const std::string version = VersionText();
        const std::string runDate = DateLiteral(dateType, q_.runDate_);
        const std::string runTime = SQLLiteral(FormatDateTime("hhnn", q_.runDate_));
        const std::string editDate = DateLiteral(dateType, q_.editDate_);
        if (q_.sqlID_ != 0) {
            auto q = db.NewQuery();
            q->SetSQLDirect({"Update " + table + " set", C("SQLNAME") + " = " + name + ",",
                       C("QUERYPUBLISHED") + " = " + YN(q_.queryPublished_) + ",",
                       C("CATEGORYID") + " = " + std::to_string(q_.categoryID_) + ",",
                       C("RUNDATE") + " = " + runDate + ",", C("RUNTIME") + " = " + runTime + ",",
                       C("QUERYVERSION") + " = " + version + ",", C("EDITDATE") + " = " + editDate + ",",
                       C("ISTEMPLATE") + " = " + YN(q_.isTemplate_),
                       "where " + C("SQLID") + " = " + std::to_string(q_.sqlID_)});
            q->ExecSQL();
        } else {
            const std::string guid = StoreTextLiteral(q_.guid_);
            q_.sqlID_ = InsertRow(db,
                               {"Insert Into " + table + " (" + C("SQLNAME") + ", " + C("GUID") + ", " +
                                    C("QUERYPUBLISHED") + ", " + C("CATEGORYID") + ", " + C("RUNDATE") + ", " +
                                    C("RUNTIME") + ", " + C("QUERYVERSION") + ", " + C("EDITDATE") + ", " +
                                    C("ISTEMPLATE") + ") VALUES(",
                                name + ",", guid + ",", std::string(YN(q_.queryPublished_)) + ",",
                                std::to_string(q_.categoryID_) + ",", runDate + ",", runTime + ",", version + ",",
                                editDate + ",", std::string(YN(q_.isTemplate_)) + ")"},
                               name, guid);
        }
        q_.stored_ = true;
        return true;
    } catch (const std::exception& e) {
        q_.Report(e.what(), kMsgWriteRow);
        return false;
    }
}

bool TQueryStoreRow::NameIsFree(const std::string& name) {
    try {
        THostDataBase& db = q_.Suite().Database();
        auto q = db.NewQuery();
        q->SetSQLDirect({"select * from " + SuiteTable(QuotedSuite(db), "VKSQLFILES")});
        q->Open();
        TDataSet& rows = q->GetDataset();
        while (!rows.Eof()) {
            if (SameText(Trim(rows.FieldByName("sqlname").AsString()), name) &&
                !SameText(Trim(rows.FieldByName("guid").AsString()), q_.guid_))
                return false;
            rows.Next();
        }
        return true;
    } catch (const std::exception& e) {
        // Not knowing is not free: an import must not write over another
        // query's document after a failed check.
        q_.Report(e.what(), kMsgNameCheck);
        return false;
    }
}

}  // namespace stratum
