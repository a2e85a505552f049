/*
 * Gives the session its own suite database tables: PARAMS, the input and output file tables, user
 * permissions, stored passwords and temporary table numbers. Every method builds SQL text in one
 * of two forms, chosen on each call by Quoted(): schema-qualified quoted names, or plain names.
 * PARAMS access goes through ParamsWhere and ParamsValue. File access maps names through SuiteName
 * into the blob helpers of THostDataBase. Permission and password work needs the open connection
 * from suite_.Connection(). Failures reach the caller as a false result with a message, through
 * showError_, or as a thrown EStratumError, depending on the method.
 */
#include "session/SuiteStore.h"

#include "dataaccess/DbDriver.h"
#include "dataaccess/SqlDialect.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "session/Permissions.h"

namespace stratum {

namespace {

// Runs one statement with bound values on an open connection; fn sees each row
// with the column names.
template <typename Fn>
void ForEachRow(IDbConnection& c, const std::string& sql, const std::vector<TDbValue>& params, Fn fn) {
    // A statement is prepared on every call, and each value is bound at its zero-based position in
    // the vector.
    auto st = c.Prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) st->BindParam(static_cast<int>(i), params[i]);
    // When Execute reports failure the function returns without calling fn, so the caller sees the
    // same thing as an empty result.
    if (!st->Execute()) return;
    std::vector<TDbValue> row;
    while (st->Fetch(row)) fn(st->Columns(), row);
    st->CloseCursor();
}

// Matches with SameText and returns -1 when no column matches, so callers must check for -1 before
// indexing a row.
int ColumnIndex(const std::vector<TDbColumn>& columns, const char* name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (SameText(columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

}  // namespace

TSuiteStore::TSuiteStore(THostDataBase& suite, std::string passphrase,
                         std::function<void(const std::string& message, int number)> showError)
    : suite_(suite), passphrase_(std::move(passphrase)), showError_(std::move(showError)) {}

// Worked out from DbType on every call rather than cached, so each SQL builder below asks again.
bool TSuiteStore::Quoted() const { return SuiteTablesQuoted(suite_.DbType()); }

bool TSuiteStore::ExecSQL(const std::string& sql) { return suite_.ExecSQL(sql); }
bool TSuiteStore::TableExists(const std::string& name) { return suite_.TableExists(name); }
long long TSuiteStore::SelectInt(const std::string& sql) { return suite_.SelectInt(sql); }
TDbValue TSuiteStore::SelectValue(const std::string& sql) { return suite_.SelectValue(sql); }

// Each suite database form hands out the number its own way: an output-parameter procedure, a
// sequence in the stratum schema, or a selectable procedure.
std::string TSuiteStore::NewTempTableName() {
    std::string sql;
    const TDbType type = suite_.DbType();
    if (SqlServerStyle(type))
        sql = "DECLARE @ttno INT\r\nEXECUTE GET_TTNO @ttno OUTPUT\r\nselect TTNO = @ttno";
    else if (SuiteTablesQuoted(type))
        sql = "select nextval('stratum.\"TTNUMBER_GEN\"')";
    else
        sql = "select TTNO from GET_TTNO";
    const long long n = suite_.SelectInt(sql);
    // A result of 0 is taken as failure and never becomes a table name.
    if (n == 0) throw EStratumError("GET_TTNO procedure failed to return a new table id");
    // A returned number of 42, for example, gives "VKTT42".
    return "VKTT" + std::to_string(n);
}

// --- PARAMS ------------------------------------------------------------------------

namespace {

// The PARAMS column VALUE as the suite database's statements write it. VALUE is a
// reserved word in Firebird 3, so the Firebird suite schema has the quoted
// identifier "VALUE"; only SQL dialect 3 has quoted identifiers. On a dialect 1
// attachment "VALUE" is a text literal and every read would give the word VALUE
// itself, so that is refused rather than answered wrongly.
std::string ParamsValue(const THostDataBase& suite, bool quoted) {
    // In the quoted schema the column is always the quoted identifier, whatever the interface.
    if (quoted) return "\"VALUE\"";
    if (suite.Interface() == TDbInterface::Firebird) {
        if (suite.SQLDialect() != 3)
            throw EStratumError(
                "The PARAMS table of a Firebird suite database needs SQL dialect 3 (SQLDialect=3 in "
                "section SQLDB)");
        return "\"VALUE\"";
    }
    return "VALUE";
}

}  // namespace

// Both values go through SQLLiteral, and only the identifier quoting changes with Quoted().
// Section Suite and name Org give " WHERE SECTIONNAME = 'Suite' AND VALUENAME = 'Org'".
std::string TSuiteStore::ParamsWhere(const std::string& section, const std::string& name) const {
    if (Quoted())
        return " WHERE \"SECTIONNAME\" = " + SQLLiteral(section) + " AND \"VALUENAME\" = " + SQLLiteral(name);
    return " WHERE SECTIONNAME = " + SQLLiteral(section) + " AND VALUENAME = " + SQLLiteral(name);
}

// ParamsValue can throw for a Firebird dialect 1 attachment before any query runs.
TDbValue TSuiteStore::ParamValue(const std::string& section, const std::string& name) {
    return suite_.SelectValue("SELECT " + ParamsValue(suite_, Quoted()) +
                                       (Quoted() ? " FROM stratum.\"PARAMS\"" : " FROM PARAMS") +
                                       ParamsWhere(section, name));
}

std::string TSuiteStore::GetParam(const std::string& section, const std::string& name, const std::string& def) {
    const TDbValue v = ParamValue(section, name);
    // Only a null value falls back to def; a stored empty string is returned as it is.
    return v.IsNull() ? def : v.AsString();
}

int TSuiteStore::GetParamInt(const std::string& section, const std::string& name, int def) {
    const TDbValue v = ParamValue(section, name);
    if (v.IsNull()) return def;
    // Trimmed first, so a value of spaces counts as missing and gives def.
    const std::string text = Trim(v.AsString());
    if (text.empty()) return def;
    try {
        // std::stoi reads a leading number and ignores the rest, so "12abc" gives 12. Both a
        // non-number and an out-of-range value throw std::exception subclasses and are caught
        // below.
        return std::stoi(text);
    } catch (const std::exception&) {
        throw EStratumError("'" + text + "' is not a valid integer value");
    }
}

void TSuiteStore::SetParam(const std::string& section, const std::string& name, const std::string& value) {
    const std::string where = ParamsWhere(section, name);
    const std::string column = ParamsValue(suite_, Quoted());
    // Counting first decides between an update of the existing row and an insert of a new one.
    const long long count = suite_.SelectInt(
        (Quoted() ? "SELECT COUNT(*) FROM stratum.\"PARAMS\"" : "SELECT COUNT(*) FROM PARAMS") + where);
    if (count != 0) {
        suite_.ExecSQL((Quoted() ? "UPDATE stratum.\"PARAMS\" SET " : "UPDATE PARAMS SET ") + column + " = " +
                                SQLLiteral(value) + where);
    } else if (Quoted()) {
        // The quoted form writes the literal "VALUE" column, which is the same name ParamsValue
        // gives when Quoted() is true.
        suite_.ExecSQL("INSERT INTO stratum.\"PARAMS\" (\"SECTIONNAME\", \"VALUENAME\", \"VALUE\") VALUES (" +
                                SQLLiteral(section) + ", " + SQLLiteral(name) + "," + SQLLiteral(value) + ")");
    } else {
        suite_.ExecSQL("INSERT INTO PARAMS (SECTIONNAME, VALUENAME, " + column + ") VALUES (" +
                                SQLLiteral(section) + ", " + SQLLiteral(name) + "," + SQLLiteral(value) + ")");
    }
}

void TSuiteStore::SetParamInt(const std::string& section, const std::string& name, int value) {
    SetParam(section, name, std::to_string(value));
}

// --- file storage -------------------------------------------------------------------

std::string TSuiteStore::SuiteName(const char* name, bool withSchema) const {
    // Plain databases get the bare name back; withSchema matters only in the quoted form. For
    // example, "VKINPUTFILES" becomes stratum."VKINPUTFILES", and "FILENAME" with false becomes
    // "FILENAME" in quotes.
    if (!Quoted()) return name;
    return std::string(withSchema ? "stratum." : "") + "\"" + name + "\"";
}

bool TSuiteStore::StoreInputFile(const std::string& fileName, const std::string& text) {
    // fileName is the key value matched in the FILENAME column, and text is the content stored in
    // FILECONTENT.
    return suite_.WriteTextBlob(SuiteName("VKINPUTFILES"), SuiteName("FILENAME", false), fileName,
                                         SuiteName("FILECONTENT", false), text);
}

bool TSuiteStore::ReadInputFile(const std::string& fileName, std::string& text) {
    // text is replaced by what ReadTextBlob returns, and the result is true whenever that call
    // returns.
    text = suite_.ReadTextBlob(SuiteName("VKINPUTFILES"), SuiteName("FILENAME", false), fileName,
                                        SuiteName("FILECONTENT", false));
    return true;
}

bool TSuiteStore::StoreOutputFile(const std::string& fileName, const std::string& localPath) {
    // localPath names the file on disk whose bytes are written into the FILECONTENT column.
    return suite_.WriteBinaryBlobFromFile(SuiteName("VKOUTPUTFILES"), SuiteName("FILENAME", false), fileName,
                                                   SuiteName("FILECONTENT", false), localPath);
}

bool TSuiteStore::ReadOutputFile(const std::string& fileName, const std::string& localPath) {
    // The FILECONTENT column of the row keyed by fileName is written out to the file at localPath.
    return suite_.ReadBinaryBlobToFile(SuiteName("VKOUTPUTFILES"), SuiteName("FILENAME", false), fileName,
                                                SuiteName("FILECONTENT", false), localPath);
}

bool TSuiteStore::StoreScriptFile(const std::string& fileName, const std::string& localPath) {
    // The same table as every other input file: the quoted form names the
    // schema, or the write would look for the table in the connection's
    // default schema.
    return suite_.WriteTextBlobFromFile(SuiteName("VKINPUTFILES"), SuiteName("FILENAME", false),
                                                 fileName, SuiteName("FILECONTENT", false), localPath);
}

// --- permissions and stored passwords ---------------------------------------------

bool TSuiteStore::LoadPermissions(TPermissions& permissions, int userID, std::string& message) {
    // Cleared before the query, so after a failure it holds only the rows added before the error.
    permissions.Clear();
    try {
        IDbConnection* c = suite_.Connection();
        if (!c) throw EStratumError("The suite database is not connected");
        // The quoted form names the table in the stratum schema without quotes. userID goes into
        // the text as a number rather than as a bound value.
        const std::string sql = std::string(Quoted() ? "select * from stratum.vksqlpermissions" : "select * from VKSQLPERMISSIONS") +
                                "\r\nwhere userid = " + std::to_string(userID);
        ForEachRow(*c, sql, {}, [&](const std::vector<TDbColumn>& cols, const std::vector<TDbValue>& row) {
            auto field = [&](const char* name) {
                const int i = ColumnIndex(cols, name);
                // A column that is absent from the result, or null in this row, reads as 0.
                return i < 0 || row[static_cast<size_t>(i)].IsNull() ? 0 : row[static_cast<size_t>(i)].AsInteger();
            };
            permissions.Add(field("objectid"), field("userid"), field("flag"));
        });
        return true;
    } catch (const std::exception& e) {
        // Only the message is filled on failure; nothing is shown to the user from here.
        message = std::string("User permission read failed \r\n") + e.what();
        return false;
    }
}

bool TSuiteStore::CheckStoredPassword(int userID, const std::string& password) {
    try {
        IDbConnection* c = suite_.Connection();
        if (!c) throw EStratumError("The suite database is not connected");
        // The check itself is done by the free function of the same name, which is handed the
        // passphrase.
        return stratum::CheckStoredPassword(*c, Quoted(), userID, password, passphrase_);
    } catch (const std::exception& e) {
        // Any exception is shown through the callback with number 56 and turns into a false
        // answer.
        showError_(std::string("Error getting password\r\n") + e.what(), 56);
        return false;
    }
}

void TSuiteStore::StorePassword(int userID, const std::string& password) {
    // Unlike CheckStoredPassword, nothing is caught here, so a missing connection or a write error
    // reaches the caller as an exception.
    IDbConnection* c = suite_.Connection();
    if (!c) throw EStratumError("The suite database is not connected");
    StoreUserPassword(*c, Quoted(), userID, password, passphrase_);
}

}  // namespace stratum
