// The project's reference data service library: every entry point of
// dataaccess/qvnservice.h served by a PostgreSQL server. The remote URL given to
// Connect is a libpq connection URI; a data name is the database on that server
// (an empty data name: the URI's own database). One connection is kept per data
// name until Disconnect.
//
// Nothing may leave an entry point as a C++ exception: every entry point catches
// and reports failures through its error text.
#include <libpq-fe.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataaccess/qvnservice.h"
#include "services/qvnservice_pg/ServiceFunctions.h"

namespace {

using qvnspg::FindColumn;
using qvnspg::TCell;
using qvnspg::TColumn;
using qvnspg::TRow;
using qvnspg::TTable;
using qvnspg::TrimText;

// Deleter that makes a TConn close its connection with PQfinish whenever it is reset, replaced in
// the map or erased from it.
struct TPgConnClose {
    void operator()(PGconn* c) const { PQfinish(c); }
};
// Deleter that makes a TResult free its result with PQclear on every path, including when Run
// throws after receiving one.
struct TPgResultClear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using TConn = std::unique_ptr<PGconn, TPgConnClose>;
using TResult = std::unique_ptr<PGresult, TPgResultClear>;

// One external data request made by ExternalDataInit; it lives in TService::requests under its
// handle until Disconnect clears them.
struct TRequest {
    std::string dataName;
    std::vector<std::string> statements;  // run in one transaction when the work is done
    // Counts status polls while the request is running; the statements run when this reaches 2, so
    // the first poll always reports running.
    int polls = 0;
    // Set by ExternalDataCancel and read only while the status is still running.
    bool cancelled = false;
    // Moves once from running to finished, failed or cancelled, and RequestStatus never changes it
    // after that.
    int status = QVNS_STATUS_RUNNING;
    // The failure or cancellation message handed back as the status text; it stays empty while
    // running and after success.
    std::string text;
};

// Process-wide state shared by all entry points through Service(), with no locking around it.
struct TService {
    // The connection URI from Connect; Conn builds every later connection from it, with a data
    // name replacing its database.
    std::string url;
    // Conn refuses all work while this is false; Connect sets it from its own test connection and
    // Disconnect clears it.
    bool connected = false;
    // One open connection per data name; the key "" is the URI's own database and is seeded by
    // Connect.
    std::map<std::string, TConn> conns;
    std::map<int32_t, TRequest> requests;
    // Disconnect does not reset this, so handles keep counting up across connect cycles in one
    // process.
    int32_t nextHandle = 1;
};

// The state is never destroyed at exit: a runner disconnects from its own
// exit-time destructors, which may run after this library's would have. The
// process ending closes the connections.
TService& Service() {
    // The object made by make_unique is released at once, so no destructor is ever registered for
    // it; the static pointer is set on first use only.
    static TService* const service = std::make_unique<TService>().release();
    return *service;
}

// Copies value into malloc'd memory that the caller gives back through QVNSReleaseText, which
// frees it; a null out is ignored.
void SetText(qvns_text* out, const std::string& value) {
    if (!out) return;
    // One extra byte holds a terminating NUL that length leaves out, so "abc" gives length 3 in a
    // 4-byte block.
    out->data = static_cast<char*>(std::malloc(value.size() + 1));
    // Failed allocation leaves the caller a null data and length 0 rather than raising an error.
    if (!out->data) {
        out->length = 0;
        return;
    }
    std::memcpy(out->data, value.data(), value.size());
    out->data[value.size()] = '\0';
    out->length = value.size();
}

// Null C strings become empty strings, so a null data name selects the URI's own database.
std::string Str(const char* s) { return s ? std::string(s) : std::string(); }

// Runs an entry point body, turning any failure into QVNS_FAILED and its text.
template <class F>
int32_t Guard(qvns_text* error, F&& body) {
    // The body reports only through its outputs and exceptions; a normal return gives QVNS_OK and
    // leaves the error text untouched.
    try {
        body();
        return QVNS_OK;
    } catch (const std::exception& e) {
        SetText(error, e.what());
    } catch (...) {
        // Exceptions not derived from std::exception still end as QVNS_FAILED, with a fixed text.
        SetText(error, "Unknown failure in the data service");
    }
    return QVNS_FAILED;
}

// Strips the trailing newlines, carriage returns and spaces of libpq messages, so "x\n" becomes
// "x" in the error text.
std::string TrimPgMessage(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

PGconn& Conn(const std::string& dataName) {
    TService& s = Service();
    // Every data call passes through here, so nothing works before a successful Connect or after
    // Disconnect.
    if (!s.connected) throw std::runtime_error("The data service is not connected");
    auto it = s.conns.find(dataName);
    // A cached connection is reused only while its status is OK; a broken one falls through and is
    // replaced by the map assignment below, which closes the old one.
    if (it != s.conns.end() && PQstatus(it->second.get()) == CONNECTION_OK) return *it->second;
    // The URI is expanded first; a later "dbname" replaces the database it names.
    const char* keys[] = {"dbname", dataName.empty() ? nullptr : "dbname", nullptr};
    const char* values[] = {s.url.c_str(), dataName.empty() ? nullptr : dataName.c_str(), nullptr};
    TConn c(PQconnectdbParams(keys, values, 1));
    // On failure the TConn still closes the half-made connection; a null from PQconnectdbParams is
    // reported as out of memory.
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("Cannot connect to data " + dataName + ": " +
                                 TrimPgMessage(c ? PQerrorMessage(c.get()) : "out of memory"));
    // The encoding and date style results are ignored, so a failure in either does not stop the
    // connection being cached.
    PQsetClientEncoding(c.get(), "UTF8");
    TResult r(PQexec(c.get(), "SET datestyle TO ISO, YMD"));
    // The reference is taken before the move; moving the unique_ptr keeps the same PGconn, so the
    // reference stays valid while the map holds it.
    PGconn& ref = *c;
    s.conns[dataName] = std::move(c);
    return ref;
}

TResult Run(PGconn& c, const std::string& sql, const std::vector<const char*>& params = {},
            const std::vector<int>& lengths = {}, const std::vector<int>& formats = {}) {
    // No parameter types are given, so the server infers them; the last argument 0 asks for
    // text-form results, which ValueText relies on. Empty vectors become null arrays.
    TResult r(PQexecParams(&c, sql.c_str(), static_cast<int>(params.size()), nullptr,
                           params.empty() ? nullptr : params.data(),
                           lengths.empty() ? nullptr : lengths.data(),
                           formats.empty() ? nullptr : formats.data(), 0));
    // A null result counts as a fatal error, and its message is then read from the connection.
    const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    // Only command-ok and tuples-ok pass; any other status, an empty query included, throws with
    // the server's message.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(TrimPgMessage(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(&c)));
    return r;
}

// Table and column names reach SQL text; only plain or double-quoted identifier
// parts separated by dots are taken, so a name can never carry a statement.
void CheckName(const std::string& name) {
    // Traces: public.orders and "Order Items".id pass; an empty name, ".a", "a." and "a..b" all
    // fail, each at the first part that breaks the rule.
    bool ok = !name.empty();
    size_t i = 0;
    while (ok && i < name.size()) {
        // A quoted part runs to the next double quote, so a doubled quote inside fails: the second
        // quote then stands where a dot is required.
        if (name[i] == '"') {
            const size_t end = name.find('"', i + 1);
            // A quoted part must be non-empty and hold no carriage return or newline before its
            // closing quote.
            ok = end != std::string::npos && end > i + 1 &&
                 name.find_first_of("\r\n\0", i + 1) >= end;
            i = ok ? end + 1 : name.size();
        } else {
            const size_t start = i;
            // A plain part takes letters, digits, '_' and '$', tested on unsigned char so bytes
            // above 0x7F do not reach isalnum as negative values.
            while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_' ||
                                       name[i] == '$'))
                ++i;
            // A plain part needs at least one character, so a name starting with a dot or another
            // sign fails here.
            ok = i > start;
        }
        // Between parts there must be exactly one dot, with something after it.
        if (ok && i < name.size()) {
            ok = name[i] == '.' && i + 1 < name.size();
            ++i;
        }
    }
    if (!ok) throw std::runtime_error("Invalid table or column name: " + name);
}

// Maps a column type oid to an interface type; any oid not listed here comes back as text.
int32_t TypeOf(Oid oid) {
    switch (oid) {
        case 16: return QVNS_TYPE_BOOLEAN;
        case 20: return QVNS_TYPE_LARGEINT;
        case 21:
        case 23: return QVNS_TYPE_INTEGER;
        case 700:
        case 701:
        case 1700: return QVNS_TYPE_FLOAT;
        case 1082: return QVNS_TYPE_DATE;
        case 1114:
        case 1184: return QVNS_TYPE_DATETIME;
        case 1083: return QVNS_TYPE_TIME;
        case 17: return QVNS_TYPE_BLOB;
        default: return QVNS_TYPE_TEXT;
    }
}

// Only the two oids below report a size, and the type modifier carries 4 extra, so varchar(10)
// arrives as 14 and gives 10; a modifier of 4 or less gives 0.
int32_t SizeOf(const PGresult* r, int col) {
    const Oid oid = PQftype(r, col);
    const int mod = PQfmod(r, col);
    if ((oid == 1043 || oid == 1042) && mod > 4) return mod - 4;  // varchar(n), char(n)
    return 0;
}

// One value of a result in the interface's text form.
std::string ValueText(const PGresult* r, int row, int col) {
    // PQgetvalue gives the text form because Run asks for text results; len is the byte count
    // without the terminator.
    const char* v = PQgetvalue(r, row, col);
    const int len = PQgetlength(r, row, col);
    switch (PQftype(r, col)) {
        // Booleans come as "t" or "f"; only "t" becomes "1".
        case 16: return v[0] == 't' ? "1" : "0";
        case 17: {
            size_t n = 0;
            // The bytea text form is unescaped to raw bytes, so callers get the stored bytes; the
            // buffer is freed with PQfreemem before returning.
            unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
            if (!bytes) throw std::runtime_error("Cannot read a binary value");
            std::string out(reinterpret_cast<char*>(bytes), n);
            PQfreemem(bytes);
            return out;
        }
        case 1184: {
            // A time zone offset is not part of the interface's date-time form.
            std::string s(v, len);
            // The search starts at index 19, past the date and the time of day, so the dashes of
            // the date are not taken for a sign; fractional seconds before the sign are kept.
            const size_t at = s.find_first_of("+-", 19);
            return at == std::string::npos ? s : s.substr(0, at);
        }
        default: return std::string(v, len);
    }
}

// A rowLimit of 0 or less keeps every row; 25 rows with a limit of 10 keep the first 10, though
// the whole result was already received.
TTable Fetch(const PGresult* r, int rowLimit) {
    TTable t;
    const int n = PQnfields(r);
    for (int c = 0; c < n; ++c) t.columns.push_back({PQfname(r, c), TypeOf(PQftype(r, c)), SizeOf(r, c)});
    int rows = PQntuples(r);
    if (rowLimit > 0 && rows > rowLimit) rows = rowLimit;
    for (int i = 0; i < rows; ++i) {
        // Each row starts with n cells as TRow builds them; only non-NULL fields are overwritten,
        // with null false and their text.
        TRow row(n);
        for (int c = 0; c < n; ++c)
            if (!PQgetisnull(r, i, c)) row[c] = {false, ValueText(r, i, c)};
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Sends all column descriptions first, then each row as begin, values, end; a missing callback is
// skipped, and a nonzero return from any callback stops delivery with an error.
void Deliver(const TTable& t, const qvns_result_sink* sink) {
    if (!sink) throw std::runtime_error("No result sink");
    const char* refused = "The result set was refused by the caller";
    for (size_t c = 0; c < t.columns.size(); ++c)
        if (sink->column && sink->column(sink->context, static_cast<int32_t>(c), t.columns[c].name.c_str(),
                                         t.columns[c].name.size(), t.columns[c].type, t.columns[c].size))
            throw std::runtime_error(refused);
    for (const TRow& row : t.rows) {
        if (sink->begin_row && sink->begin_row(sink->context)) throw std::runtime_error(refused);
        // A NULL cell goes out as a null pointer with flag 1; lengths are byte counts, so binary
        // values with NUL bytes pass whole.
        for (size_t c = 0; c < row.size(); ++c)
            if (sink->value && sink->value(sink->context, static_cast<int32_t>(c),
                                           row[c].null ? nullptr : row[c].text.data(), row[c].text.size(),
                                           row[c].null ? 1 : 0))
                throw std::runtime_error(refused);
        if (sink->end_row && sink->end_row(sink->context)) throw std::runtime_error(refused);
    }
}

// Runs head + VALUES once per row as a parameterized statement, all in one transaction, and
// returns the number of rows inserted.
int InsertRows(PGconn& c, const std::string& head, const TTable& t) {
    // With no columns there is nothing to bind: 0 is returned and no transaction starts; zero rows
    // give an empty committed transaction and 0.
    if (t.columns.empty()) return 0;
    std::string sql = head + " VALUES (";
    // Three columns give " VALUES ($1,$2,$3)", one placeholder per column, so head must name a
    // target of that shape.
    for (size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ",$" : "$") + std::to_string(i + 1);
    sql += ")";
    Run(c, "BEGIN");
    try {
        int n = 0;
        for (const TRow& row : t.rows) {
            std::vector<const char*> params;
            std::vector<int> lengths, formats;
            for (size_t i = 0; i < row.size(); ++i) {
                // NULL cells bind as null parameters, which the server stores as NULL.
                params.push_back(row[i].null ? nullptr : row[i].text.c_str());
                // libpq reads lengths only for binary-format parameters; text parameters are read
                // up to their NUL.
                lengths.push_back(static_cast<int>(row[i].text.size()));
                // Blob cells hold the raw bytes ValueText unescaped, so they are sent in binary
                // format rather than escaped again.
                formats.push_back(t.columns[i].type == QVNS_TYPE_BLOB ? 1 : 0);
            }
            Run(c, sql, params, lengths, formats);
            ++n;
        }
        Run(c, "COMMIT");
        return n;
    } catch (...) {
        PQclear(PQexec(&c, "ROLLBACK"));
        throw;
    }
}

// Passes the first column of each result row, in result order, to the sink, and stops with an
// error if the sink returns nonzero.
void ListQuery(const std::string& dataName, const std::string& sql, const qvns_list_sink* sink) {
    if (!sink || !sink->item) throw std::runtime_error("No list sink");
    TResult r = Run(Conn(dataName), sql);
    for (int i = 0; i < PQntuples(r.get()); ++i)
        if (sink->item(sink->context, PQgetvalue(r.get(), i, 0), PQgetlength(r.get(), i, 0)))
            throw std::runtime_error("The list was refused by the caller");
}

// The lead byte sets a length of 1 to 4, and each following byte must exist and be of the form
// 10xxxxxx; an empty string passes.
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // For example 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4; a stray continuation byte or a
        // byte of 0xF8 or above gives 0 and fails.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Leads 0xC0 and 0xC1 could only encode values below 0x80 in two bytes, so they are
        // rejected.
        if (n == 2 && c < 0xC2) return false;  // overlong
        i += n;
    }
    return true;
}

// Text files of the suite's older tools are Windows-1252; the database's text is
// UTF-8. A file that is valid UTF-8 is taken as it is.
std::string TextFileContent(const std::string& bytes) {
    // A file that passes is stored unchanged; only a file that fails is converted byte by byte.
    if (ValidUtf8(bytes)) return bytes;
    // Indexed by the byte minus 0x80, for bytes 0x80 to 0x9F only.
    static const char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // The reserve guesses one extra byte per eight for multi-byte output; it only sizes the
    // buffer.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char c : bytes) {
        // Outside 0x80 to 0x9F a byte is taken as the code point of equal value, so 0xE9 becomes
        // U+00E9 and is written as C3 A9.
        const char32_t cp = c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Three bytes hold any char16_t value, which is all the table can give.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    // Binary mode reads the bytes as stored, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file " + path);
    // Reads to the end of the file; an empty file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // An existing file is truncated, so a shorter content leaves nothing of the old one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create file " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A write error shows in the stream state, which flush returns, so this one check covers the
    // write too.
    if (!out.flush()) throw std::runtime_error("Cannot write file " + path);
}

// The content column of the row with that key; false when there is no such row.
bool ReadContent(const char* dataName, const char* table, const char* keyColumn, const char* keyValue,
                 const char* contentColumn, std::string& content) {
    // The three names are pasted into the SQL text, so each is checked; the key value goes only as
    // parameter $1.
    CheckName(Str(table));
    CheckName(Str(keyColumn));
    CheckName(Str(contentColumn));
    // For table docs, key column id and content column body this gives "SELECT body FROM docs
    // WHERE id = $1".
    const std::string sql = "SELECT " + Str(contentColumn) + " FROM " + Str(table) + " WHERE " + Str(keyColumn) +
                            " = $1";
    const std::string key = Str(keyValue);
    TResult r = Run(Conn(Str(dataName)), sql, {key.c_str()});
    if (PQntuples(r.get()) == 0) return false;
    // Only the first matching row is read; a NULL content gives an empty string yet still counts
    // as found.
    content = PQgetisnull(r.get(), 0, 0) ? std::string() : ValueText(r.get(), 0, 0);
    return true;
}

// Stores the content in the row with that key, adding the row when there is none.
void WriteContent(const char* dataName, const char* table, const char* keyColumn, const char* keyValue,
                  const char* contentColumn, const std::string& content, bool binary) {
    CheckName(Str(table));
    CheckName(Str(keyColumn));
    CheckName(Str(contentColumn));
    PGconn& c = Conn(Str(dataName));
    const std::string key = Str(keyValue);
    // Content is bound by pointer and length, so in binary format bytes after an embedded NUL are
    // kept.
    const std::vector<const char*> params = {key.c_str(), content.data()};
    const std::vector<int> lengths = {static_cast<int>(key.size()), static_cast<int>(content.size())};
    // The key is always text; the content goes in binary format only for file blobs.
    const std::vector<int> formats = {0, binary ? 1 : 0};
    TResult u = Run(c, "UPDATE " + Str(table) + " SET " + Str(contentColumn) + " = $2 WHERE " + Str(keyColumn) + " = $1",
                    params, lengths, formats);
    // PQcmdTuples gives the affected row count as text; "0" means no row had the key, so one is
    // inserted with the same parameters. An update matching several rows changes all of them.
    if (std::strcmp(PQcmdTuples(u.get()), "0") == 0)
        Run(c, "INSERT INTO " + Str(table) + " (" + Str(keyColumn) + ", " + Str(contentColumn) + ") VALUES ($1, $2)",
            params, lengths, formats);
}

// The text of an XML element's content with the five predefined entities and
// character references decoded.
std::string XmlText(const std::string& raw) {
    // Examples: "a &lt; b" gives "a < b", "&#x41;" gives "A" and "&#233;" gives the bytes C3 A9.
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        // An entity runs to the next ';'; an '&' with no ';' after it anywhere is an error.
        const size_t end = raw.find(';', i);
        if (end == std::string::npos) throw std::runtime_error("An external data request has a bare \"&\"");
        const std::string name = raw.substr(i + 1, end - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // "&#x" or "&#X" reads hexadecimal digits, plain "&#" decimal ones.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            // strtoul stops at the first character that is no digit, and no digits at all give 0,
            // which is refused below.
            const unsigned long cp = std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            // Zero and values beyond the Unicode range are refused; the rest are written as UTF-8
            // in one to four bytes below.
            if (cp == 0 || cp > 0x10FFFF) throw std::runtime_error("An external data request has a bad character reference");
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        } else {
            throw std::runtime_error("An external data request has an unknown entity &" + name + ";");
        }
        i = end + 1;
    }
    return out;
}

// The value of the attribute name="..." (or '...') of the element that starts at
// `at` and ends before `end`; empty when it has none.
std::string Attribute(const std::string& text, const std::string& upper, size_t at, size_t end,
                      const std::string& name) {
    // The name is searched in the uppercase copy so case is ignored, while the value is read from
    // text at the same positions and keeps its case. Whitespace must precede the name, and only
    // spaces may surround '='.
    for (size_t p = upper.find(name, at); p != std::string::npos && p < end; p = upper.find(name, p + 1)) {
        const char before = upper[p - 1];
        size_t q = p + name.size();
        while (q < end && upper[q] == ' ') ++q;
        // A match not preceded by whitespace belongs to another word, such as "TO" inside "INTO=",
        // and is skipped.
        if ((before != ' ' && before != '\t' && before != '\r' && before != '\n') || q >= end || upper[q] != '=')
            continue;
        ++q;
        while (q < end && upper[q] == ' ') ++q;
        // An unquoted value is skipped as if the attribute were not there.
        if (q >= end || (text[q] != '"' && text[q] != '\'')) continue;
        // The closing quote must match the opening one, so FROM='a"b' reads a"b.
        const size_t close = text.find(text[q], q + 1);
        if (close == std::string::npos || close > end)
            throw std::runtime_error("An external data request has an attribute " + name + " without its end");
        // Entities in the value are decoded, so FROM="&quot;Order Items&quot;" gives the quoted
        // identifier "Order Items".
        return XmlText(text.substr(q + 1, close - q - 1));
    }
    return {};
}

// What this service does for a request. An <EXTERNALDATA ...> request fetches
// the data sets its <COPY FROM="source" TO="target"/> elements name: the rows of
// the source table or view are added to the target table (a request without
// such elements has nothing to fetch here and simply completes). The request
// names tables only, never statements: a statement text that held INSERT or
// CREATE would be taken for another kind of statement before it ever reached
// a data service. Any other request text is run as one statement.
std::vector<std::string> RequestStatements(const std::string& request) {
    // Trimming first keeps leading whitespace from hiding the tag.
    const std::string trimmed = TrimText(request);
    const std::string upper = qvnspg::Upper(trimmed);
    // The test runs on the uppercase copy, so <externaldata ...> matches too; any other text
    // becomes the single statement, trimmed.
    if (upper.rfind("<EXTERNALDATA", 0) != 0) return {trimmed};
    std::vector<std::string> statements;
    // Each <COPY element is read up to its first '>'; the next search starts 5 characters on, past
    // "<COPY".
    for (size_t at = upper.find("<COPY"); at != std::string::npos; at = upper.find("<COPY", at + 5)) {
        const size_t end = upper.find('>', at);
        if (end == std::string::npos) throw std::runtime_error("An external data request has a <COPY element without its end");
        const std::string from = TrimText(Attribute(trimmed, upper, at, end, "FROM"));
        const std::string to = TrimText(Attribute(trimmed, upper, at, end, "TO"));
        if (from.empty() || to.empty())
            throw std::runtime_error("An external data request's <COPY> element needs FROM and TO");
        CheckName(from);
        CheckName(to);
        // <COPY FROM="src" TO="dst"/> gives "INSERT INTO dst SELECT * FROM src"; both names passed
        // CheckName first.
        statements.push_back("INSERT INTO " + to + " SELECT * FROM " + from);
    }
    // A request with no COPY elements gives an empty list, so the second poll commits an empty
    // transaction and reports finished.
    return statements;
}

// Trace: after init the first poll reports running, the second runs the statements and reports
// finished or failed, and later polls repeat that result. A cancel before the second poll makes
// the next poll report cancelled.
int32_t RequestStatus(int32_t handle, int32_t* status, qvns_text* statusText) {
    TService& s = Service();
    auto it = s.requests.find(handle);
    if (it == s.requests.end()) throw std::runtime_error("Unknown request handle " + std::to_string(handle));
    TRequest& q = it->second;
    // Finished, failed and cancelled requests are only reported, never run again.
    if (q.status == QVNS_STATUS_RUNNING) {
        ++q.polls;
        if (q.cancelled) {
            q.status = QVNS_STATUS_CANCELLED;
            q.text = "The request was cancelled";
        } else if (q.polls >= 2) {
            // The request's work is done on the second poll: a request that takes a while.
            PGconn& c = Conn(q.dataName);
            // All statements of a request commit together or none do.
            try {
                Run(c, "BEGIN");
                for (const std::string& sql : q.statements) Run(c, sql);
                Run(c, "COMMIT");
                q.status = QVNS_STATUS_FINISHED;
            } catch (const std::exception& e) {
                // After the rollback the request is failed, with the failing statement's message
                // as its status text.
                PQclear(PQexec(&c, "ROLLBACK"));
                q.status = QVNS_STATUS_FAILED;
                q.text = e.what();
            }
        }
    }
    if (status) *status = q.status;
    // The status text is copied on every poll, even when empty, and the caller releases each copy.
    SetText(statusText, q.text);
    return QVNS_OK;
}

}  // namespace

extern "C" {

QVNS_EXPORT int32_t QVNSInterfaceVersion(void) { return QVNS_INTERFACE_VERSION; }

// Pairs with SetText's malloc; resetting the fields makes a second release of the same text do
// nothing, since free of null is a no-op.
QVNS_EXPORT void QVNSReleaseText(qvns_text* text) {
    if (!text) return;
    std::free(text->data);
    text->data = nullptr;
    text->length = 0;
}

QVNS_EXPORT int32_t Connect(const char* remote_url, int32_t* connected, qvns_text* error) {
    return Guard(error, [&] {
        TService& s = Service();
        // Connections from an earlier Connect are closed before the new URL is used; pending
        // requests are kept.
        s.conns.clear();
        s.url = Str(remote_url);
        s.connected = false;
        TConn c(PQconnectdb(s.url.c_str()));
        // A failed connection is no error: the call returns QVNS_OK with *connected 0 and no error
        // text, and the service stays disconnected.
        s.connected = c && PQstatus(c.get()) == CONNECTION_OK;
        // The test connection is kept as the "" connection, so Conn("") and GetDBNames reuse it.
        if (s.connected) s.conns[""] = std::move(c);
        if (connected) *connected = s.connected ? 1 : 0;
    });
}

// Closes every connection and forgets every request; the URL and handle counter stay, and it
// succeeds even when not connected.
QVNS_EXPORT int32_t Disconnect(qvns_text* error) {
    return Guard(error, [&] {
        TService& s = Service();
        s.conns.clear();
        s.requests.clear();
        s.connected = false;
    });
}

QVNS_EXPORT int32_t GetDataset(const char* data_name, const char* sql, const qvns_result_sink* rows,
                               int32_t* result, qvns_text* error) {
    return Guard(error, [&] {
        TResult r = Run(Conn(Str(data_name)), Str(sql));
        // The whole result is fetched before delivery starts, so *result is set only after every
        // row was accepted.
        const TTable t = Fetch(r.get(), 0);
        Deliver(t, rows);
        if (result) *result = static_cast<int32_t>(t.rows.size());
    });
}

QVNS_EXPORT int32_t GetDatasetEx(const char* data_name, const char* sql, const char*, int32_t,
                                 int32_t database_type, const qvns_text_list* functions,
                                 const qvns_result_sink* rows, int32_t* result, qvns_text* error) {
    return Guard(error, [&] {
        // fs.Compute runs over the fetched table before delivery; the unnamed text and integer
        // arguments are not used.
        const qvnspg::TServiceFunctions fs(functions, database_type);
        TResult r = Run(Conn(Str(data_name)), Str(sql));
        TTable t = Fetch(r.get(), 0);
        fs.Compute(t);
        Deliver(t, rows);
        if (result) *result = static_cast<int32_t>(t.rows.size());
    });
}

QVNS_EXPORT int32_t GetLimitedDataset(const char* data_name, const char* sql, int32_t row_limit,
                                      const qvns_result_sink* rows, int32_t* result, qvns_text* error) {
    return Guard(error, [&] {
        TResult r = Run(Conn(Str(data_name)), Str(sql));
        // row_limit trims rows after the server sends them all; 0 or less keeps every row.
        const TTable t = Fetch(r.get(), row_limit);
        Deliver(t, rows);
        if (result) *result = static_cast<int32_t>(t.rows.size());
    });
}

QVNS_EXPORT int32_t ExecSQL(const char* data_name, const char* sql, int32_t* succeeded, qvns_text* error) {
    return Guard(error, [&] {
        Run(Conn(Str(data_name)), Str(sql));
        // *succeeded is only ever set to 1; on failure it keeps the caller's value and the return
        // is QVNS_FAILED.
        if (succeeded) *succeeded = 1;
    });
}

QVNS_EXPORT int32_t ExecSQLEx(const char* data_name, const char* select_sql, const char* insert_head, const char*,
                              int32_t, int32_t database_type, const qvns_text_list* functions, int32_t* result,
                              qvns_text* error) {
    return Guard(error, [&] {
        const qvnspg::TServiceFunctions fs(functions, database_type);
        PGconn& c = Conn(Str(data_name));
        TResult r = Run(c, Str(select_sql));
        TTable t = Fetch(r.get(), 0);
        fs.Compute(t);
        // Rows read by select_sql, after fs.Compute, are inserted on the same connection; *result
        // is the number inserted.
        const int n = InsertRows(c, Str(insert_head), t);
        if (result) *result = n;
    });
}

QVNS_EXPORT int32_t TableExists(const char* data_name, const char* table, int32_t, int32_t* exists,
                                qvns_text* error) {
    return Guard(error, [&] {
        const std::string name = Str(table);
        // The connection comes first, so being disconnected is an error even for an invalid name.
        PGconn& c = Conn(Str(data_name));
        // A name that is no valid relation name simply does not exist.
        try {
            // An invalid name is an answer of 0, not an error.
            CheckName(name);
        } catch (const std::exception&) {
            if (exists) *exists = 0;
            return;
        }
        // to_regclass gives NULL for an unknown name instead of raising an error, so the query
        // succeeds either way; it matches any relation kind, views and indexes included.
        TResult r = Run(c, "SELECT to_regclass($1) IS NOT NULL", {name.c_str()});
        if (exists) *exists = PQgetvalue(r.get(), 0, 0)[0] == 't' ? 1 : 0;
    });
}

QVNS_EXPORT int32_t TestSQL(const char* data_name, const char* sql, int32_t* valid, qvns_text* error) {
    return Guard(error, [&] {
        PGconn& c = Conn(Str(data_name));
        // The server parses sql as the unnamed prepared statement without running it, replacing
        // any earlier unnamed one on that connection.
        TResult r(PQprepare(&c, "", Str(sql).c_str(), 0, nullptr));
        // A statement that does not prepare is no error: valid is 0 and no error text is set.
        if (valid) *valid = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK ? 1 : 0;
    });
}

QVNS_EXPORT int32_t GetTableNames(const char* data_name, const qvns_list_sink* names, qvns_text* error) {
    return Guard(error, [&] {
        // Names come without their schema, so a table name used in two schemas is listed twice.
        ListQuery(Str(data_name),
                  "SELECT table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' AND "
                  "table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY 1",
                  names);
    });
}

QVNS_EXPORT int32_t GetProcedureNames(const char* data_name, const qvns_list_sink* names, qvns_text* error) {
    return Guard(error, [&] {
        // Overloaded routines share a name, so such a name is listed once per routine.
        ListQuery(Str(data_name),
                  "SELECT routine_name FROM information_schema.routines WHERE routine_schema NOT IN "
                  "('pg_catalog', 'information_schema') ORDER BY 1",
                  names);
    });
}

QVNS_EXPORT int32_t GetViewNames(const char* data_name, const qvns_list_sink* names, qvns_text* error) {
    return Guard(error, [&] {
        ListQuery(Str(data_name),
                  "SELECT table_name FROM information_schema.views WHERE table_schema NOT IN "
                  "('pg_catalog', 'information_schema') ORDER BY 1",
                  names);
    });
}

QVNS_EXPORT int32_t MakeTable(const char* data_name, const char* table, const char* columns, int32_t* succeeded,
                              qvns_text* error) {
    return Guard(error, [&] {
        CheckName(Str(table));
        // Only the table name is checked; columns is the definition list placed between the
        // parentheses as given, such as "id int, body text".
        Run(Conn(Str(data_name)), "CREATE TABLE " + Str(table) + " (" + Str(columns) + ")");
        if (succeeded) *succeeded = 1;
    });
}

QVNS_EXPORT int32_t PrepareTable(const char* data_name, const char* table, int32_t* succeeded, qvns_text* error) {
    return Guard(error, [&] {
        CheckName(Str(table));
        // Empties the table row by row with DELETE; the table itself stays.
        Run(Conn(Str(data_name)), "DELETE FROM " + Str(table));
        if (succeeded) *succeeded = 1;
    });
}

QVNS_EXPORT int32_t ReadBinaryBlobToFile(const char* data_name, const char* table, const char* key_column,
                                         const char* key_value, const char* content_column, const char* path,
                                         int32_t* found, qvns_text* error) {
    return Guard(error, [&] {
        std::string content;
        const bool ok = ReadContent(data_name, table, key_column, key_value, content_column, content);
        // No file is written when the row is missing; found tells the caller which case happened.
        if (ok) WriteFile(Str(path), content);
        if (found) *found = ok ? 1 : 0;
    });
}

QVNS_EXPORT int32_t ReadTextBlob(const char* data_name, const char* table, const char* key_column,
                                 const char* key_value, const char* content_column, qvns_text* text,
                                 qvns_text* error) {
    return Guard(error, [&] {
        std::string content;
        // A missing row and a NULL content both give empty text, with no flag to tell them apart.
        ReadContent(data_name, table, key_column, key_value, content_column, content);
        SetText(text, content);
    });
}

QVNS_EXPORT int32_t ReadTextBlobToFile(const char* data_name, const char* table, const char* key_column,
                                       const char* key_value, const char* content_column, const char* path,
                                       int32_t* found, qvns_text* error) {
    // Text content goes to the file as stored, as UTF-8, with no conversion back to the form
    // WriteTextBlobFromFile accepts.
    return ReadBinaryBlobToFile(data_name, table, key_column, key_value, content_column, path, found, error);
}

QVNS_EXPORT int32_t GetIntegerFromSQL(const char* data_name, const char* sql, int64_t* value, qvns_text* error) {
    return Guard(error, [&] {
        TResult r = Run(Conn(Str(data_name)), Str(sql));
        int64_t v = 0;
        // No rows, no columns or a NULL first value all give 0.
        if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0)) {
            const char* text = PQgetvalue(r.get(), 0, 0);
            char* end = nullptr;
            errno = 0;
            v = std::strtoll(text, &end, 10);
            // Empty text, trailing characters or an out-of-range value fail the integer read; then
            // "12.7" gives 13 and "1e3" gives 1000.
            if (end == text || *end != '\0' || errno == ERANGE) {
                // A number with a fraction reads as its value rounded to the
                // nearest, as every other kind of host database reads it.
                const double d = std::strtod(text, &end);
                // The bounds keep the double inside the int64_t range before the cast, and NaN
                // fails the comparison.
                if (end == text || *end != '\0' || !(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
                    throw std::runtime_error(std::string("'") + text + "' is not a valid integer value");
                v = static_cast<int64_t>(std::nearbyint(d));
            }
        }
        if (value) *value = v;
    });
}

QVNS_EXPORT int32_t GetValueFromSQL(const char* data_name, const char* sql, qvns_value* value, qvns_text* error) {
    return Guard(error, [&] {
        TResult r = Run(Conn(Str(data_name)), Str(sql));
        // Without an output the statement still runs, and this return counts as success.
        if (!value) return;
        value->is_null = 1;
        value->type = QVNS_TYPE_TEXT;
        // No row gives NULL with type text; a NULL in a present column keeps that column's type.
        if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0) {
            value->type = TypeOf(PQftype(r.get(), 0));
            if (!PQgetisnull(r.get(), 0, 0)) {
                value->is_null = 0;
                SetText(&value->text, ValueText(r.get(), 0, 0));
            }
        }
    });
}

QVNS_EXPORT int32_t GetDBNames(const qvns_list_sink* names, qvns_text* error) {
    return Guard(error, [&] {
        // Uses the "" connection, the URI's own database, and leaves out template databases.
        ListQuery("", "SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY 1", names);
    });
}

QVNS_EXPORT int32_t WriteBinaryBlobFromFile(const char* data_name, const char* table, const char* key_column,
                                            const char* key_value, const char* content_column, const char* path,
                                            int32_t* succeeded, qvns_text* error) {
    return Guard(error, [&] {
        // The whole file is read into memory and stored in binary format, so a bytea column
        // receives the exact bytes.
        WriteContent(data_name, table, key_column, key_value, content_column, ReadFile(Str(path)), true);
        if (succeeded) *succeeded = 1;
    });
}

QVNS_EXPORT int32_t WriteTextBlob(const char* data_name, const char* table, const char* key_column,
                                  const char* key_value, const char* content_column, const char* text,
                                  int32_t* succeeded, qvns_text* error) {
    return Guard(error, [&] {
        // A null text stores an empty string, not NULL.
        WriteContent(data_name, table, key_column, key_value, content_column, Str(text), false);
        if (succeeded) *succeeded = 1;
    });
}

QVNS_EXPORT int32_t WriteTextBlobFromFile(const char* data_name, const char* table, const char* key_column,
                                          const char* key_value, const char* content_column, const char* path,
                                          int32_t* succeeded, qvns_text* error) {
    return Guard(error, [&] {
        // The file is converted to UTF-8 only when it is not valid UTF-8 already, then stored as
        // text.
        WriteContent(data_name, table, key_column, key_value, content_column, TextFileContent(ReadFile(Str(path))),
                     false);
        if (succeeded) *succeeded = 1;
    });
}

QVNS_EXPORT int32_t PumpData(const char* source_data_name, const char* target_data_name, const char* select_sql,
                             const char* target_table, const qvns_text_list* source_columns,
                             const qvns_text_list* target_columns, int32_t row_limit, int32_t* result,
                             qvns_text* error) {
    return Guard(error, [&] {
        // The target table is checked before any query runs.
        CheckName(Str(target_table));
        TResult r = Run(Conn(Str(source_data_name)), Str(select_sql));
        // Every wanted row is held in memory before inserting; row_limit applies here, 0 or less
        // keeping all.
        TTable all = Fetch(r.get(), row_limit);
        // The named source columns, in the order given; else every column.
        TTable t;
        std::vector<int> pick;
        if (source_columns && source_columns->count > 0) {
            for (int32_t i = 0; i < source_columns->count; ++i) {
                // Names are trimmed before the lookup, and a negative index means no such column.
                const int at = FindColumn(all.columns, TrimText(Str(source_columns->items[i])));
                if (at < 0) throw std::runtime_error("Cannot find field : " + Str(source_columns->items[i]));
                // pick holds indexes into all.columns in list order, so a list naming the third
                // column and then the first gives {2, 0}.
                pick.push_back(at);
            }
        } else {
            for (size_t i = 0; i < all.columns.size(); ++i) pick.push_back(static_cast<int>(i));
        }
        for (int at : pick) t.columns.push_back(all.columns[at]);
        for (const TRow& row : all.rows) {
            TRow out;
            for (int at : pick) out.push_back(row[at]);
            t.rows.push_back(std::move(out));
        }
        std::string head = "INSERT INTO " + Str(target_table);
        if (target_columns && target_columns->count > 0) {
            // Target names map by position onto the picked columns, so the two counts must match.
            if (target_columns->count != static_cast<int32_t>(t.columns.size()))
                throw std::runtime_error("The source and target column lists differ in length");
            head += " (";
            for (int32_t i = 0; i < target_columns->count; ++i) {
                const std::string name = TrimText(Str(target_columns->items[i]));
                // Each target column name is pasted into the head, so each is checked.
                CheckName(name);
                // Two names give "INSERT INTO dst (x, y)".
                head += (i ? ", " : "") + name;
            }
            head += ")";
        }
        // Inserts run on the target connection in one transaction; source and target may be the
        // same data name.
        const int n = InsertRows(Conn(Str(target_data_name)), head, t);
        if (result) *result = n;
    });
}

QVNS_EXPORT int32_t ExternalDataInit(const char* data_name, const char*, const char*, const char*,
                                     const char* request, int32_t* handle, qvns_text* error) {
    return Guard(error, [&] {
        TService& s = Service();
        Conn(Str(data_name));  // the data must be reachable before the request starts
        TRequest q;
        q.dataName = Str(data_name);
        // A malformed request throws here, before a handle is taken, so it never gets one; the
        // statements are only stored, not run.
        q.statements = RequestStatements(Str(request));
        // Handles count up from 1.
        const int32_t h = s.nextHandle++;
        s.requests[h] = std::move(q);
        if (handle) *handle = h;
    });
}

QVNS_EXPORT int32_t ExternalDataStatus(int32_t handle, int32_t* status, qvns_text* status_text, qvns_text* error) {
    return Guard(error, [&] { RequestStatus(handle, status, status_text); });
}

QVNS_EXPORT int32_t ExternalDataCancel(int32_t handle, qvns_text* error) {
    return Guard(error, [&] {
        auto it = Service().requests.find(handle);
        if (it == Service().requests.end()) throw std::runtime_error("Unknown request handle " + std::to_string(handle));
        // Only marks the request: the next poll ends it as cancelled if it has not run yet, and a
        // request already finished or failed is unaffected.
        it->second.cancelled = true;
    });
}

QVNS_EXPORT int32_t GetMSCatalogName(const char* data_name, qvns_text* catalog, qvns_text* error) {
    return Guard(error, [&] {
        // Reports the database that this data name's connection is open on.
        TResult r = Run(Conn(Str(data_name)), "SELECT current_database()");
        SetText(catalog, PQgetvalue(r.get(), 0, 0));
    });
}

QVNS_EXPORT int32_t GetStoredProcText(const char* data_name, const char* procedure, qvns_text* text,
                                      qvns_text* error) {
    return Guard(error, [&] {
        const std::string name = Str(procedure);
        // Matches the name alone across all schemas; with several matches LIMIT 1 without ORDER BY
        // returns any one of them, and no match gives empty text.
        TResult r = Run(Conn(Str(data_name)),
                        "SELECT pg_get_functiondef(p.oid) FROM pg_proc p WHERE p.proname = $1 LIMIT 1",
                        {name.c_str()});
        SetText(text, PQntuples(r.get()) > 0 ? std::string(PQgetvalue(r.get(), 0, 0)) : std::string());
    });
}

// This data service has no bespoke data providers.
QVNS_EXPORT int32_t BespokeDataInit(const char* class_name, const char*, const char*, const char*, const char*,
                                    int32_t*, qvns_text* error) {
    return Guard(error, [&] {
        // This entry point always fails, with the class name in the message, and never sets a
        // handle.
        throw std::runtime_error("No bespoke data provider " + Str(class_name) + " in this data service");
    });
}

QVNS_EXPORT int32_t BespokeDataStatus(int32_t handle, int32_t*, qvns_text*, qvns_text* error) {
    // No bespoke handle is ever issued, so every status query fails as unknown.
    return Guard(error, [&] { throw std::runtime_error("Unknown request handle " + std::to_string(handle)); });
}

QVNS_EXPORT int32_t BespokeDataCancel(int32_t handle, qvns_text* error) {
    // Every cancel fails the same way, since no bespoke request exists.
    return Guard(error, [&] { throw std::runtime_error("Unknown request handle " + std::to_string(handle)); });
}

}  // extern "C"
