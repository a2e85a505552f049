/*
 * Supplies the shared behaviour behind every host database engine: the factory that picks a kind's
 * engine, the statement routines ExecSQL, SelectInt and SelectValue, and the routines that move
 * text and binary content between a keyed row and a string or file. Each routine takes the open
 * connection through Conn(), prepares one statement, applies RoutineTimeout() when it is above
 * zero, and closes the cursor once it has its result. Failures are rethrown through
 * RaiseWithPrefix with a kind's message text or a fixed prefix, so EDbError codes survive. Kinds
 * shape the outcome through virtual hooks such as Messages, RunCommand and RoutineTimeout.
 */
#include "dataaccess/HostEngine.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dataaccess/HostDataBase.h"
#include "dataaccess/SqlDialect.h"
#include "functions/RegularFile.h"
#include "functions/DateTime.h"
#include "functions/StringFuncs.h"
#include "functions/TextEncoding.h"

namespace stratum {

std::unique_ptr<THostEngine> MakeSqliteEngine(THostDataBase& host);
std::unique_ptr<THostEngine> MakeOdbcEngine(THostDataBase& host);
std::unique_ptr<THostEngine> MakeFirebirdEngine(THostDataBase& host);
std::unique_ptr<THostEngine> MakeMariaDbEngine(THostDataBase& host);
std::unique_ptr<THostEngine> MakeDataServiceEngine(THostDataBase& host);

// Maps each of the five interface kinds to its engine's maker; a value outside those cases falls
// through the switch.
std::unique_ptr<THostEngine> CreateHostEngine(TDbInterface kind, THostDataBase& host) {
    switch (kind) {
        case TDbInterface::Sqlite: return MakeSqliteEngine(host);
        case TDbInterface::Firebird: return MakeFirebirdEngine(host);
        case TDbInterface::Odbc: return MakeOdbcEngine(host);
        case TDbInterface::MariaDb: return MakeMariaDbEngine(host);
        case TDbInterface::DataService: return MakeDataServiceEngine(host);
    }
    return nullptr;  // a number without a kind
}

// Default for kinds without a connection string of their own.
std::string THostEngine::ConnectionString() const { return kNoConnectionString; }

// Returns a reference into the host's stored string, so it is valid only while the host lives and
// follows any change to it.
const std::string& THostEngine::FilledConnectionString() const { return host_.connectionString_; }

// The temporary flag is ignored here; only the host's database type decides the adjustment.
std::string THostEngine::ColumnsFor(const std::string& columns, bool) const {
    return THostDataBase::AdjustColumns(columns, host_.DbType());
}

// Joins the kind's connect message, " : ", CR LF and the cause, e.g. "Unable to connect" and
// "timeout" give "Unable to connect : \r\ntimeout".
void THostEngine::RaiseConnectFailure(const std::exception& cause) const {
    throw EStratumError(std::string(Messages().connectFailed) + " : \r\n" + cause.what());
}

// Builds head, then the statement in the chosen form, then tail; head "Error in ", AsWritten,
// empty tail and sql "select 1" give "Error in select 1". AsLines passes the statement to
// LinesToText as a one-line list.
std::string TStatementFailure::Text(const std::string& sql) const {
    std::string text = head;
    switch (shown) {
        case TShown::None: break;
        case TShown::AsWritten: text += sql; break;
        case TShown::AsLines: text += LinesToText({sql}); break;
    }
    return text + tail;
}

// Default command path: one RunStatement with the routine timeout, its affected count dropped.
void THostEngine::RunCommand(IDbConnection& conn, const std::string& sql) {
    RunStatement(conn, sql, RoutineTimeout());
}

// Returns true or throws; there is no false path.
bool THostEngine::ExecSQL(const std::string& sql) {
    const THostEngineMessages& m = Messages();
    // With the kind's flag set, Conn() runs here, outside the try, so a missing connection raises
    // the bare "Host database is not connected" rather than an error prefixed with the statement.
    // Otherwise Conn() runs inside the try and its failure gets the execSql prefix.
    IDbConnection* conn = m.execSqlChecksConnectionFirst ? &Conn() : nullptr;
    try {
        RunCommand(conn ? *conn : Conn(), sql);
    } catch (const std::exception& e) {
        RaiseWithPrefix(m.execSql.Text(sql), e);
    }
    return true;
}

int THostEngine::SelectInt(const std::string& sql) {
    try {
        const TDbValue v = FirstValue(Conn(), sql, RoutineTimeout());
        // A null first value and a query with no row both give 0, since FirstValue returns a null
        // value when nothing is fetched.
        return v.IsNull() ? 0 : v.AsInteger();
    } catch (const std::exception& e) {
        RaiseWithPrefix(Messages().selectInt.Text(sql), e);
    }
}

// A missing row yields a null TDbValue, not an error.
TDbValue THostEngine::SelectValue(const std::string& sql) {
    try {
        return FirstValue(Conn(), sql, RoutineTimeout());
    } catch (const std::exception& e) {
        RaiseWithPrefix(Messages().selectValue.Text(sql), e);
    }
}

// dataMovement chooses the day-month-year literal; otherwise the ordinary date literal for the
// format.
std::string THostEngine::RunDateLiteral(int dateFormat, TDateTime value, bool dataMovement) const {
    return dataMovement ? DateLiteralDMY(dateFormat, value) : DateLiteral(dateFormat, value);
}

// An EDbError is rebuilt with the prefixed text but the same SqlState, NativeCode and
// MissingTable, so callers can still recognise a missing table; any other exception becomes an
// EStratumError and loses its own type.
void RaiseWithPrefix(const std::string& prefix, const std::exception& cause) {
    if (auto db = dynamic_cast<const EDbError*>(&cause))
        throw EDbError(prefix + db->what(), db->SqlState(), db->NativeCode(), db->MissingTable());
    throw EStratumError(prefix + cause.what());
}

long long RunStatement(IDbConnection& conn, const std::string& sql, int timeoutSeconds) {
    auto st = conn.Prepare(sql);
    if (timeoutSeconds > 0) st->SetTimeout(timeoutSeconds);
    // When Execute reports a result set, every row is fetched and dropped before the affected
    // count is read and the cursor closed.
    if (st->Execute()) {
        std::vector<TDbValue> row;
        while (st->Fetch(row)) {
        }
    }
    const long long n = st->RowsAffected();
    st->CloseCursor();
    return n;
}

// Only the first column of the first row is kept; later rows are never fetched. No result set, no
// row, or a row without columns all give a default-constructed TDbValue.
TDbValue FirstValue(IDbConnection& conn, const std::string& sql, int timeoutSeconds) {
    auto st = conn.Prepare(sql);
    if (timeoutSeconds > 0) st->SetTimeout(timeoutSeconds);
    TDbValue result;
    if (st->Execute()) {
        std::vector<TDbValue> row;
        if (st->Fetch(row) && !row.empty()) result = row[0];
    }
    st->CloseCursor();
    return result;
}

// A null Connection() and a connection that reports not connected raise the same EStratumError.
IDbConnection& THostEngine::Conn() {
    IDbConnection* c = Connection();
    if (!c || !c->Connected()) throw EStratumError("Host database is not connected");
    return *c;
}

namespace {

// Throws, naming the path, when the file is not open after construction; otherwise returns its
// whole content.
std::string ReadWholeFile(const std::string& path) {
    TRegularFile file(path);
    if (file.State() == TRegularFile::TState::NotRegular) file.Require();  // never wait on a FIFO
    if (!file.IsOpen()) throw EStratumError("Cannot open file \"" + path + "\"");
    return file.ReadAll();
}

// The select of the readers: the content of the keyed row.
std::string ContentSelect(const std::string& table, const std::string& keyColumn,
                          const std::string& keyValue, const std::string& contentColumn) {
    // Table and column names go into the text as given; only the key value is quoted through
    // SQLLiteral. Table Docs, key Id, value A1 and column Body give "select Body from Docs where
    // Id = " followed by the literal of A1.
    return "select " + contentColumn + " from " + table + " where " + keyColumn + " = " +
           SQLLiteral(keyValue);
}

}  // namespace

std::string THostEngine::ReadTextBlob(const std::string& table, const std::string& keyColumn,
                                      const std::string& keyValue,
                                      const std::string& contentColumn) {
    try {
        const TDbValue v =
            FirstValue(Conn(), ContentSelect(table, keyColumn, keyValue, contentColumn), RoutineTimeout());
        // A null content and a missing row both read as an empty string, so the caller cannot tell
        // them apart.
        return v.IsNull() ? std::string() : v.AsString();
    } catch (const std::exception& e) {
        RaiseWithPrefix("Error reading text blob\r\n", e);
    }
}

// Returns false, leaving the target file untouched, when the statement has no result set or no
// row; true once the file is in place.
bool THostEngine::ReadBinaryBlobToFile(const std::string& table, const std::string& keyColumn,
                                       const std::string& keyValue,
                                       const std::string& contentColumn, const std::string& path) {
    try {
        auto st = Conn().Prepare(ContentSelect(table, keyColumn, keyValue, contentColumn));
        if (RoutineTimeout() > 0) st->SetTimeout(RoutineTimeout());
        std::vector<TDbValue> row;
        if (!st->Execute() || !st->Fetch(row) || row.empty()) return false;
        st->CloseCursor();
        // Written beside the target and renamed, so a reader never sees half a file.
        const std::string temp = path + ".part";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) throw EStratumError("Cannot create file \"" + path + "\"");
            const std::string& bytes = row[0].Bytes();
            // Text and Blob values are written byte for byte; other non-null kinds as their string
            // form; a null writes an empty file.
            if (row[0].Kind() == TDbValueKind::Text || row[0].Kind() == TDbValueKind::Blob)
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            else if (!row[0].IsNull()) {
                const std::string text = row[0].AsString();
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
            }
            out.close();
            if (!out) throw EStratumError("Cannot write file \"" + path + "\"");
        }
        std::error_code ec;
        // On a failed rename the partial file is removed, and the error names the target path, not
        // the temporary one.
        std::filesystem::rename(temp, path, ec);
        if (ec) {
            std::filesystem::remove(temp, ec);
            throw EStratumError("Cannot write file \"" + path + "\"");
        }
        return true;
    } catch (const std::exception& e) {
        RaiseWithPrefix("Error reading binary blob\r\n", e);
    }
}

// Chooses update or insert by counting the key's rows first, then binds content as the one
// parameter. A binary insert into Docs keyed Id = A1 with column Body gives the lines "insert into
// Docs", "(Id,Body)", "values (<literal of A1>," and ":vcontent2 )"; a text insert puts the last
// two on one line.
bool THostEngine::WriteContent(const std::string& table, const std::string& keyColumn,
                               const std::string& keyValue, const std::string& contentColumn,
                               const TDbValue& content, bool binary, const char* errorPrefix) {
    try {
        IDbConnection& conn = Conn();
        const std::string key = SQLLiteral(keyValue);
        bool exists = false;
        try {
            const TDbValue count = FirstValue(
                conn, "select count(*) from " + table + " where " + keyColumn + " = " + key,
                RoutineTimeout());
            exists = !count.IsNull() && count.AsInt64() > 0;
        } catch (const std::exception&) {
            // A count that cannot be read is taken as no row: the insert then
            // makes the row, or fails with the database's own error when the
            // row is there after all, so nothing is written over unseen.
            exists = false;
        }
        std::vector<std::string> lines;
        if (!exists) {
            lines = {"insert into " + table, "(" + keyColumn + "," + contentColumn + ")"};
            if (binary) {
                lines.push_back("values (" + key + ",");
                lines.push_back(":vcontent2 )");
            } else {
                lines.push_back("values (" + key + "," + ":vcontent2 )");
            }
        } else {
            lines = {"update " + table, "set " + contentColumn + " = :vcontent2",
                     "where " + keyColumn + " = " + key};
        }
        // The lines are joined, then :vcontent2 is replaced with the connection's own parameter
        // marker.
        const std::string sql = TranslatePlaceholders(
            LinesToText(lines), [&](int i) { return conn.ParamMarker(i); });
        auto st = conn.Prepare(sql);
        if (RoutineTimeout() > 0) st->SetTimeout(RoutineTimeout());
        st->BindParam(0, content);
        st->Execute();
        const long long n = st->RowsAffected();
        st->CloseCursor();
        // True when the insert or update touched at least one row; an update that matches no row
        // gives false.
        return n >= 1;
    } catch (const std::exception& e) {
        RaiseWithPrefix(errorPrefix, e);
    }
}

bool THostEngine::WriteTextBlob(const std::string& table, const std::string& keyColumn,
                                const std::string& keyValue, const std::string& contentColumn,
                                const std::string& text) {
    return WriteContent(table, keyColumn, keyValue, contentColumn, TDbValue::Text(text), false,
                        "Error writing text blob\r\n");
}

// Reading and decoding fail with the same prefix as the write, so callers see one message for both
// steps.
bool THostEngine::WriteTextBlobFromFile(const std::string& table, const std::string& keyColumn,
                                        const std::string& keyValue,
                                        const std::string& contentColumn, const std::string& path) {
    std::string text;
    try {
        // Files of the suite's older tools may be Windows-1252; the database gets UTF-8.
        text = DecodeLegacyText(ReadWholeFile(path));
    } catch (const std::exception& e) {
        RaiseWithPrefix("Error writing text blob\r\n", e);
    }
    return WriteContent(table, keyColumn, keyValue, contentColumn, TDbValue::Text(text), false,
                        "Error writing text blob\r\n");
}

// Raw bytes go unchanged into a Blob value and use the binary insert layout.
bool THostEngine::WriteBinaryBlobFromFile(const std::string& table, const std::string& keyColumn,
                                          const std::string& keyValue,
                                          const std::string& contentColumn,
                                          const std::string& path) {
    std::string bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const std::exception& e) {
        RaiseWithPrefix("Error writing binary blob\r\n", e);
    }
    return WriteContent(table, keyColumn, keyValue, contentColumn, TDbValue::Blob(bytes), true,
                        "Error writing binary blob\r\n");
}

}  // namespace stratum
