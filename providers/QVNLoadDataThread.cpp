/*
 * Loads a bespoke provider's output into database tables. Load runs in order: it parses the
 * request, checks the GUID and finds <GUID>.axr, splits that extract into per-data-set packet
 * files, opens one connection, then calls LoadDataSet for each requested data set. LoadDataSet
 * checks the names, reads the packet, builds an INSERT with BespokeInsertSQL and runs it once per
 * row. Execute catches every failure into error_ before it sets finished_, so a thread started by
 * Start and a caller polling Finished agree on the outcome.
 */
#include "providers/QVNLoadDataThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dataaccess/DataSet.h"
#include "dataaccess/MidasXmlReader.h"
#include "dataaccess/SqlDialect.h"
#include "dataaccess/VkDataSetParser.h"
#include "functions/FileFuncs.h"
#include "functions/Guid.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// Identifier rules shared by table and column checks: "_x" and "a1$" pass, "1a" and "a-b" fail.
bool IsIdentifierStart(char c) { return IsAsciiAlpha(c) || c == '_'; }
bool IsIdentifierPart(char c) { return IsAsciiAlnum(c) || c == '_' || c == '$'; }

bool FileExists(const std::string& path) {
    struct stat st {};
    // Only a regular file counts, so a directory named <GUID>.axr is reported as not found.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Example: table "T" with fields {"A","B"} gives "INSERT INTO T (A,B) VALUES ( :param0, :param1)
// ". LoadDataSet rejects an empty field list before it calls this.
std::string BespokeInsertSQL(const std::string& table, const std::vector<std::string>& fields) {
    std::string sql = "INSERT INTO " + table + " (";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) sql += ',';
        sql += fields[i];
    }
    sql += ") VALUES ( ";
    for (size_t i = 0; i < fields.size(); ++i) {
        sql += ":param" + std::to_string(i);
        sql += i + 1 < fields.size() ? ", " : ") ";
    }
    return sql;
}

// The text is split at each "." and every part is checked. Examples: "dbo.T" passes only when
// qualified is true; "a.b.c.d" has 4 parts and fails; "a..b" and "T." fail because a part is
// empty.
bool IsBespokeIdentifier(const std::string& text, bool qualified) {
    int parts = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string_view part =
            std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || !IsIdentifierStart(part.front())) return false;
        for (char c : part)
            if (!IsIdentifierPart(c)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 1 || (qualified && parts <= 3);
}

TQVNLoadDataThread::TQVNLoadDataThread(std::string request, std::string outputFolder, std::string connectionString,
                                       TDataConnectionOpener openConnection)
    : request_(std::move(request)),
      outputFolder_(std::move(outputFolder)),
      connectionString_(std::move(connectionString)),
      openConnection_(std::move(openConnection)) {}

// Joining here keeps the std::thread from being destroyed while it is still joinable, which would
// terminate the program.
TQVNLoadDataThread::~TQVNLoadDataThread() { WaitFor(); }

void TQVNLoadDataThread::Start() {
    // Start works once only. After Execute has run on the caller's thread, Finished is true and
    // Start raises too.
    if (thread_.joinable() || Finished()) throw EStratumError("The load of bespoke data has been started already");
    thread_ = std::thread([this] { Execute(); });
}

void TQVNLoadDataThread::WaitFor() {
    // A thread cannot join itself (std::thread::join raises then), so a call from the load's own
    // thread returns without waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TQVNLoadDataThread::Execute() {
    try {
        Load();
    } catch (const std::exception& e) {
        error_ = e.what();
        // An exception with an empty message still gets a text, so an empty Error() after Finished
        // always means success.
        if (error_.empty()) error_ = "The load of bespoke data failed";
    } catch (...) {
        error_ = "The load of bespoke data failed";
    }
    // The error is written before the flag: whoever sees the flag sees the error.
    finished_.store(true, std::memory_order_release);
}

void TQVNLoadDataThread::Load() {
    VantorLog().Log("Reading data in", 1, request_, lsDebug);
    TBespokeRequest request;
    if (!ParseBespokeRequest(request_, request)) throw EStratumError("Invalid BespokeData RequestXML \r\n" + request_);
    VantorLog().Log("GUID to read data", 1, request.guid, lsDebug);

    // The GUID names a file in the output folder, and nothing outside it.
    CheckFileNameComponent(request.guid + ".axr", "The bespoke data GUID");
    const std::string path = JoinPath(outputFolder_, request.guid + ".axr");
    if (!FileExists(path)) throw EStratumError("Bespoke output file " + path + "not found");

    TVkDataSetParser parser;
    parser.VantorExtractXMLToMIDASXMLCollection(path);
    // With no data sets the extract is still split into packets, but no connection is opened.
    if (request.dataSets.empty()) return;

    if (!openConnection_) throw EStratumError("No database connection can be opened for loading bespoke data");
    std::unique_ptr<IDbConnection> conn = openConnection_();
    if (!conn || !conn->Connected()) throw EStratumError("The database connection for loading bespoke data failed");
    // Data sets load in request order; the first exception stops the rest, and rows already
    // inserted stay.
    for (const auto& [dataSetName, targetTable] : request.dataSets) LoadDataSet(*conn, dataSetName, targetTable);
}

void TQVNLoadDataThread::LoadDataSet(IDbConnection& conn, const std::string& dataSetName,
                                     const std::string& targetTable) {
    const std::string prefix = "Error loading data set : ";
    // The extract conversion names each packet by its data set's GUID in upper
    // case; a request may write the GUID in either case, as file names ignore
    // case where providers were first written.
    const std::string fileName = (IsGUIDText(dataSetName) ? AsciiUpperCase(dataSetName) : dataSetName) + ".xml";
    try {
        CheckFileNameComponent(fileName, "The data set name");
        if (!IsBespokeIdentifier(targetTable, true))
            throw EStratumError("The target table \"" + targetTable + "\" of the data set " + dataSetName +
                                " is not a table name");
    } catch (const std::exception& e) {
        // Name failures get the prefix, e.g. "Error loading data set : The data set name ...".
        throw EStratumError(prefix + e.what());
    }
    const std::string path = JoinPath(outputFolder_, fileName);
    TDataSet dataSet;
    // This call is outside both try blocks, so a packet that cannot be read raises without the
    // prefix.
    LoadMidasXmlDataSet(path, dataSet);  // its failures are passed on as they are
    try {
        const std::vector<std::string> fields = dataSet.FieldNames();
        if (fields.empty()) throw EStratumError("The data set " + dataSetName + " has no fields");
        for (const std::string& field : fields)
            if (!IsBespokeIdentifier(field, false))
                throw EStratumError("The field name \"" + field + "\" of the data set " + dataSetName +
                                    " is not a column name");
        const std::string text = BespokeInsertSQL(targetTable, fields);
        VantorLog().Log("Loading data set", 1, text, lsDebug);
        std::unique_ptr<IDbStatement> command =
            conn.Prepare(TranslatePlaceholders(text, [&conn](int i) { return conn.ParamMarker(i); }));
        command->SetTimeout(kCommandTimeout);
        const int count = dataSet.FieldCount();
        // Rows are counted from 1 for the messages. With the outer wrap, a failure on row 3 reads
        // "Error loading data set : Row 3: <driver message>".
        long long row = 0;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            ++row;
            // Parameters are cleared for each row, so no value from the previous row stays bound.
            command->ClearParams();
            for (int i = 0; i < count; ++i) {
                const TField& field = dataSet.Fields(i);
                try {
                    command->BindParam(i, field.Value());
                } catch (const std::exception& e) {
                    throw EStratumError("Row " + std::to_string(row) + ", field " + field.FieldName() + ": " +
                                        e.what());
                }
            }
            try {
                command->Execute();
            } catch (const std::exception& e) {
                throw EStratumError("Row " + std::to_string(row) + ": " + e.what());
            }
        }
        // The statement and the data set are released before the packet file is deleted.
        command.reset();
        dataSet.Close();
        // A file that is already gone counts as deleted. Any other unlink failure only logs a
        // warning; the load still succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            VantorLog().Log("Unable to delete the data set file", 1, path + ": " + std::strerror(errno), lsWarning);
    } catch (const std::exception& e) {
        throw EStratumError(prefix + e.what());
    }
}

}  // namespace stratum
