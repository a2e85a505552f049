// TPremQuery's row of VKSQLFILES and the output files of its runs, as the
// suite tables keep them. The document itself is PremQuery.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dataaccess/DataSet.h"
#include "dataaccess/DbDriver.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/FileFuncs.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryStore.h"
#include "query/QueryXml.h"
#include "query/SQLLock.h"

namespace stratum {

namespace {

// Message numbers of the store failures.
constexpr int kMsgWriteRow = 3;
constexpr int kMsgReadRow = 8;
constexpr int kMsgNameCheck = 12;

const char* YN(bool b) { return b ? "'Y'" : "'N'"; }

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The modification time of a regular file as a local date-time.
bool LocalFileTime(const std::string& path, TDateTime& value) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct tm t{};
    const time_t seconds = st.st_mtim.tv_sec;
    if (!::localtime_r(&seconds, &t)) return false;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, date)) return false;
    const int msec = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    if (!TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, msec, time)) return false;
    value = ComposeDateTime(date, time);
    return true;
}

// The element that holds an output kind's own attributes: its child of that
// name, or the Output element itself when it has none.
pugi::xml_node KindElement(const TKeptElement& output, const char* child) {
    const pugi::xml_node own = output.Node().child(child);
    return own ? own : output.Node();
}

TExportFormat GridFormat(const TKeptElement& output) {
    return ExportFormatFromText(AttrText(KindElement(output, "OutputGrid"), "ExportToExcel"));
}

// Data exports write CSV only when ExportType says so; any other text, or
// none, is XML.
bool DataExportIsCSV(const TKeptElement& output) {
    return SameText(AttrText(KindElement(output, "OutputDataExport"), "ExportType"), "CSV");
}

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

TExportFormat ExportFormatFromText(std::string_view text) {
    if (text == "COM" || text == "Yes") return TExportFormat::COM;
    if (text == "SpeedCOM") return TExportFormat::SpeedCOM;
    if (text == "CSV") return TExportFormat::CSV;
    if (text == "XML") return TExportFormat::XML;
    if (text == "MIQUEST") return TExportFormat::MIQUEST;
    return TExportFormat::NotSet;
}

IQuerySuite& TPremQuery::Suite() const {
    if (!env_.Suite) throw EStratumError("The suite database is not available");
    return *env_.Suite;
}

// ---- the store row -------------------------------------------------------------------

bool TPremQuery::ReadStoreRow() {
    try {
        THostDataBase& db = Suite().Database();
        const bool quoted = QuotedSuite(db);
        const std::string select = "select * from " + SuiteTable(quoted, "VKSQLFILES") + " where ";
        auto q = db.NewQuery();
        if (sqlID_ > 0)
            q->SetSQLDirect({select + SuiteColumn(quoted, "SQLID") + " = " + std::to_string(sqlID_)});
        else
            q->SetSQLDirect({select + SuiteColumn(quoted, "SQLNAME") + " = " + StoreTextLiteral(sqlName_)});
        q->Open();
        // The select ran: a later WriteStoreRow of a query without a row inserts one.
        stored_ = true;
        if (q->IsEmpty()) return false;
        ReadStoreFields(q->GetDataset());
        q->Close();
        return true;
    } catch (const std::exception& e) {
        Report(e.what(), kMsgReadRow);
        return false;
    }
}

void TPremQuery::ReadStoreFields(TDataSet& row) {
    sqlID_ = row.FieldByName("sqlid").AsInteger();
    SetSQLName(Trim(row.FieldByName("sqlname").AsString()));
    // A row whose GUID is unreadable leaves the query's own, as the document
    // reader does; it must not stop a whole list from loading.
    const std::string guid = Trim(row.FieldByName("guid").AsString());
    if (IsGUIDText(guid)) guid_ = AnsiUpperCase(guid);
    queryPublished_ = YesBool(row.FieldByName("querypublished").AsString());
    categoryID_ = row.FieldByName("categoryid").AsInteger();
    runDate_ = row.FieldByName("rundate").AsDateTime();
    // Only a real time of day replaces the time of the run date; anything else
    // (three digits, a colon, 2460) leaves the date as read.
    TDateTime time = 0;
    if (runDate_ != NullDate && ReadFourDigitTime(Trim(row.FieldByName("runtime").AsString()), time))
        runDate_ = ComposeDateTime(DateOf(runDate_), time);
    version_ = row.FieldByName("queryversion").AsFloat();
    editDate_ = row.FieldByName("editdate").AsDateTime();
    isTemplate_ = YesBool(row.FieldByName("istemplate").AsString());
}

std::string TPremQuery::VersionText() {
    if (version_ == 0 && !sqlName_.empty()) {
        // The version the stored document gives, read by a query of its own:
        // a header read here would reset this query's statements, parameters
        // and outputs just before they are saved.
        TQueryEnvironment env = env_;
        env.WriteStoreRow = nullptr;
        TPremQuery header(std::move(env));
        header.SetSQLName(sqlName_);
        if (header.LoadDefinition(false)) version_ = header.Version();
    }
    return FormatTwoDecimals(version_);
}

bool TPremQuery::WriteStoreRow() {
    try {
        THostDataBase& db = Suite().Database();
        const bool quoted = QuotedSuite(db);
        const int dateType = db.DateFormat();
        auto C = [quoted](const char* name) { return SuiteColumn(quoted, name); };
        const std::string table = SuiteTable(quoted, "VKSQLFILES");
        const std::string name = StoreTextLiteral(sqlName_);
        const std::string version = VersionText();
        const std::string runDate = DateLiteral(dateType, runDate_);
        const std::string runTime = SQLLiteral(FormatDateTime("hhnn", runDate_));
        const std::string editDate = DateLiteral(dateType, editDate_);
        if (sqlID_ != 0) {
            auto q = db.NewQuery();
            q->SetSQLDirect({"Update " + table + " set", C("SQLNAME") + " = " + name + ",",
                       C("QUERYPUBLISHED") + " = " + YN(queryPublished_) + ",",
                       C("CATEGORYID") + " = " + std::to_string(categoryID_) + ",",
                       C("RUNDATE") + " = " + runDate + ",", C("RUNTIME") + " = " + runTime + ",",
                       C("QUERYVERSION") + " = " + version + ",", C("EDITDATE") + " = " + editDate + ",",
                       C("ISTEMPLATE") + " = " + YN(isTemplate_),
                       "where " + C("SQLID") + " = " + std::to_string(sqlID_)});
            q->ExecSQL();
        } else {
            const std::string guid = StoreTextLiteral(guid_);
            sqlID_ = InsertRow(db,
                               {"Insert Into " + table + " (" + C("SQLNAME") + ", " + C("GUID") + ", " +
                                    C("QUERYPUBLISHED") + ", " + C("CATEGORYID") + ", " + C("RUNDATE") + ", " +
                                    C("RUNTIME") + ", " + C("QUERYVERSION") + ", " + C("EDITDATE") + ", " +
                                    C("ISTEMPLATE") + ") VALUES(",
                                name + ",", guid + ",", std::string(YN(queryPublished_)) + ",",
                                std::to_string(categoryID_) + ",", runDate + ",", runTime + ",", version + ",",
                                editDate + ",", std::string(YN(isTemplate_)) + ")"},
                               name, guid);
        }
        stored_ = true;
        return true;
    } catch (const std::exception& e) {
        Report(e.what(), kMsgWriteRow);
        return false;
    }
}

bool TPremQuery::NameIsFree(const std::string& name) {
    try {
        THostDataBase& db = Suite().Database();
        auto q = db.NewQuery();
        q->SetSQLDirect({"select * from " + SuiteTable(QuotedSuite(db), "VKSQLFILES")});
        q->Open();
        TDataSet& rows = q->GetDataset();
        while (!rows.Eof()) {
            if (SameText(Trim(rows.FieldByName("sqlname").AsString()), name) &&
                !SameText(Trim(rows.FieldByName("guid").AsString()), guid_))
                return false;
            rows.Next();
        }
        return true;
    } catch (const std::exception& e) {
        // Not knowing is not free: an import must not write over another
        // query's document after a failed check.
        Report(e.what(), kMsgNameCheck);
        return false;
    }
}

// ---- output files ---------------------------------------------------------------------

bool TPremQuery::HasSpreadsheetOutput() const {
    for (const auto& o : outputs_) {
        if (!o->Active() || o->Kind() != "OutputGrid") continue;
        const TExportFormat f = GridFormat(*o);
        if (f == TExportFormat::COM || f == TExportFormat::SpeedCOM) return true;
    }
    return false;
}

std::string TPremQuery::OutputCSVPath(const TKeptElement& output) const {
    CheckFileNameComponent(sqlName_, "Query name");
    CheckFileNameComponent(output.Name(), "Output name");
    return JoinPath(env_.OutputFolder, sqlName_ + "_" + output.Name() + ".csv");
}

std::string TPremQuery::OutputXMLPath(const TKeptElement& output) const {
    CheckFileNameComponent(sqlName_, "Query name");
    CheckFileNameComponent(output.Name(), "Output name");
    return JoinPath(env_.OutputFolder, sqlName_ + "_" + output.Name() + ".xml");
}

const std::vector<std::string>& TPremQuery::OutputFileNames() {
    outputFileNames_.clear();
    if (HasSpreadsheetOutput()) outputFileNames_.push_back(WorkbookPath());
    for (const auto& o : outputs_) {
        if (!o->Active()) continue;
        if (o->Kind() == "OutputGrid") {
            switch (GridFormat(*o)) {
                case TExportFormat::CSV:
                case TExportFormat::MIQUEST:
                    outputFileNames_.push_back(OutputCSVPath(*o));
                    break;
                case TExportFormat::XML:
                    outputFileNames_.push_back(OutputXMLPath(*o));
                    break;
                default:
                    break;
            }
        } else if (o->Kind() == "DataExport") {
            outputFileNames_.push_back(DataExportIsCSV(*o) ? OutputCSVPath(*o) : OutputXMLPath(*o));
        }
    }
    if (createExportFile_) outputFileNames_.push_back(DataSetPath());
    return outputFileNames_;
}

std::string TPremQuery::FetchStoredFile(const std::string& path, const std::string& errorText) {
    if (!env_.StoreFilesInDB) return path;
    const std::string name = BaseName(path);
    try {
        THostDataBase& db = Suite().Database();
        const bool quoted = QuotedSuite(db);
        const TDbValue saved = db.SelectValue("SELECT " + SuiteColumn(quoted, "SAVEDATE") + " FROM " +
                                              SuiteTable(quoted, "VKOUTPUTFILES") + " WHERE " +
                                              SuiteColumn(quoted, "FILENAME") + " = " + SQLLiteral(name));
        if (saved.IsNull()) return {};
        TDateTime local = 0;
        if (LocalFileTime(path, local) && local >= saved.AsDateTime()) return path;
        // The stored copy is written beside the file and renamed over it; a new
        // file is private to its owner (it holds the run's results), one that
        // is replaced keeps its permissions.
        std::string error;
        const bool replaced = ReplaceFile(
            path, TFileMode{PrivateFileMode(env_.GroupRead), true},
            [&](int, const std::string& temp, std::string&) {
                if (!Suite().ReadOutputFile(name, temp)) throw EStratumError("There is no stored copy of " + name);
                return true;
            },
            error);
        if (!replaced) throw EStratumError(error);
        return path;
    } catch (const std::exception& e) {
        throw EStratumError(errorText + name + "\r\n" + e.what());
    }
}

std::string TPremQuery::FetchOutputFile(int index) {
    const std::vector<std::string>& names = OutputFileNames();
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    const std::string path = names[static_cast<size_t>(index)];
    return FetchStoredFile(path, "Error copying Query Output file ");
}

std::string TPremQuery::FetchDataSetFile() { return FetchStoredFile(DataSetPath(), "Error copying Query XML Dataset "); }

void TPremQuery::DeleteOutputFiles() {
    std::vector<std::string> paths;
    try {
        paths = OutputFileNames();
    } catch (const std::exception&) {
        // A name that is no file name has no files to delete.
    }
    paths.push_back(DataSetPath());
    for (const std::string& path : paths) {
        try {
            if (env_.StoreFilesInDB) {
                THostDataBase& db = Suite().Database();
                const bool quoted = QuotedSuite(db);
                auto q = db.NewQuery();
                q->SetSQLDirect({"Delete from " + SuiteTable(quoted, "VKOUTPUTFILES") + " where " +
                           SuiteColumn(quoted, "FILENAME") + " = " + SQLLiteral(BaseName(path))});
                q->ExecSQL();
            } else {
                ::unlink(path.c_str());
            }
        } catch (const std::exception&) {
            // What cannot be deleted now is replaced by the next run.
        }
    }
}

bool TPremQuery::StoreDefinitionAndClearOutputs() {
    // SaveDefinition writes the row itself when the environment asks it to;
    // otherwise it is written here first, with the GUID a new query gets.
    if (!env_.WriteStoreRow) {
        if (sqlID_ == 0 && !HasGUID()) guid_ = CreateGUIDText();
        WriteStoreRow();
    }
    const bool saved = SaveDefinition();
    DeleteOutputFiles();
    return saved;
}

}  // namespace stratum
