/*
 * Reads semicolon-separated key=value connection strings into items and writes them back out as
 * ODBC strings. ParseConnectionString is the one reader everything else uses, and item lookups
 * ignore case and take the first match. AdoToOdbcConnectionString parses the string and merges in
 * any "Extended Properties". When no DSN, FILEDSN or Driver item is present it picks one, then
 * renames or drops each item and writes it through Append, which wraps values in braces when they
 * need it.
 */
#include "dataaccess/ConnectionString.h"

#include "dataaccess/SqlDialect.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

std::vector<TConnectionItem> ParseConnectionString(std::string_view s) {
    std::vector<TConnectionItem> items;
    size_t i = 0;
    const size_t n = s.size();
    // Each pass reads one item, which ends at its ';' or at the end of the text.
    while (i < n) {
        const size_t eq = s.find('=', i);
        const size_t semi = s.find(';', i);
        // A segment whose ';' comes before any '=' is skipped whole, so "x;A=1" yields only A=1.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            // An item without "=": skipped.
            if (semi == std::string_view::npos) break;
            i = semi + 1;
            continue;
        }
        TConnectionItem item;
        item.key = Trim(s.substr(i, eq - i));
        size_t j = eq + 1;
        while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
        // Inside an enclosed value a doubled closer stands for one, so "{a}}b}" reads as a}b.
        // Without a closer the value runs to the end of the text.
        if (j < n && (s[j] == '"' || s[j] == '\'' || s[j] == '{')) {
            const char open = s[j];
            const char close = open == '{' ? '}' : open;
            ++j;
            std::string value;
            while (j < n) {
                if (s[j] == close) {
                    if (j + 1 < n && s[j + 1] == close) {
                        value += close;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += s[j++];
            }
            item.value = value;
            // Any text between the closer and the next ';' is dropped.
            const size_t next = s.find(';', j);
            i = next == std::string_view::npos ? n : next + 1;
        } else {
            const size_t next = s.find(';', j);
            const size_t end = next == std::string_view::npos ? n : next;
            item.value = Trim(s.substr(j, end - j));
            i = next == std::string_view::npos ? n : next + 1;
        }
        // A segment like "=5" has an empty key and is not kept.
        if (!item.key.empty()) items.push_back(std::move(item));
    }
    return items;
}

std::string ConnectionItemValue(const std::vector<TConnectionItem>& items, std::string_view key) {
    for (const auto& it : items)
        if (SameText(it.key, key)) return it.value;
    return {};
}

namespace {

bool HasKey(const std::vector<TConnectionItem>& items, std::string_view key) {
    for (const auto& it : items)
        if (SameText(it.key, key)) return true;
    return false;
}

bool IsOdbcKey(std::string_view key) {
    return SameText(key, "DSN") || SameText(key, "FILEDSN") || SameText(key, "Driver");
}

// Items that only mean something to ADO or its providers.
bool IsAdoOnlyKey(std::string_view key) {
    static const char* const kKeys[] = {"Provider",         "Persist Security Info",
                                        "Extended Properties", "Mode",
                                        "Auto Translate",   "Packet Size",
                                        "Use Procedure for Prepare", "Use Encryption for Data",
                                        "Tag with column collation when possible",
                                        "Workstation ID",   "Prompt",
                                        "OLE DB Services",  "Connect Timeout"};
    for (const char* k : kKeys)
        if (SameText(key, k)) return true;
    return false;
}

void Append(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    // Values holding ';', '{' or '}', or with a leading or trailing space, are braced, and '}' is
    // doubled; "x}y" becomes {x}}y}, which the reader above turns back into x}y.
    const bool brace = value.find_first_of(";{}") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (brace) {
        out += '{';
        for (char c : value) {
            out += c;
            if (c == '}') out += '}';
        }
        out += '}';
    } else {
        out += value;
    }
    out += ';';
}

}  // namespace

bool IsOdbcConnectionString(std::string_view text) {
    for (const auto& it : ParseConnectionString(text))
        if (IsOdbcKey(it.key)) return true;
    return false;
}

std::string AdoToOdbcConnectionString(std::string_view ado, TDbType type) {
    std::vector<TConnectionItem> items = ParseConnectionString(ado);
    // The MSDASQL provider carries the ODBC string in "Extended Properties".
    const std::string extended = ConnectionItemValue(items, "Extended Properties");
    // Items from Extended Properties are only added when the outer string lacks that key, so the
    // outer items win.
    if (!extended.empty()) {
        for (auto& it : ParseConnectionString(extended))
            if (!HasKey(items, it.key)) items.push_back(std::move(it));
    }
    // This check runs after the merge, so a DSN inside Extended Properties makes the string count
    // as ODBC.
    const bool odbc = HasKey(items, "DSN") || HasKey(items, "FILEDSN") || HasKey(items, "Driver");
    // Only the first seven characters are compared, so a provider such as "MSDASQL.1" also
    // matches.
    const bool msdasql = SameText(ConnectionItemValue(items, "Provider").substr(0, 7), "MSDASQL");

    std::string out;
    if (!odbc) {
        if (msdasql && HasKey(items, "Data Source")) {
            // With the ODBC provider, Data Source names the DSN.
            Append(out, "DSN", ConnectionItemValue(items, "Data Source"));
        } else if (type == TDbType::PostgreSql) {
            Append(out, "Driver", "PostgreSQL Unicode");
        } else if (SqlServerStyle(type)) {
            Append(out, "Driver", "FreeTDS");
        } else {
            throw EStratumError("No ODBC driver is known for database type " +
                                std::to_string(ToInt(type)));
        }
    }
    for (const auto& it : items) {
        if (IsAdoOnlyKey(it.key)) continue;
        if (SameText(it.key, "Data Source")) {
            // With an ODBC string, Data Source becomes Server. With MSDASQL but no ODBC item it
            // was already written as DSN above, so it is dropped here.
            if (odbc || msdasql) {
                if (odbc) Append(out, "Server", it.value);
                continue;
            }
            std::string host = it.value, port;
            // The last ',' or ':' splits off a port only when the digits after it are all that
            // follows: "db1,1433" gives Server=db1 and Port=1433, while "db1:x" stays whole. A
            // Port item already in the string wins.
            const size_t sep = host.find_last_of(",:");
            if (sep != std::string::npos && AllAsciiDigits(Trim(host.substr(sep + 1)))) {
                port = Trim(host.substr(sep + 1));
                host = Trim(host.substr(0, sep));
            }
            Append(out, "Server", host);
            if (!port.empty() && !HasKey(items, "Port")) Append(out, "Port", port);
        } else if (SameText(it.key, "Initial Catalog")) {
            Append(out, "Database", it.value);
        } else if (SameText(it.key, "User ID") || SameText(it.key, "User")) {
            Append(out, "UID", it.value);
        } else {
            // Password and any unknown items keep their key as written.
            Append(out, it.key, it.value);
        }
    }
    // These defaults are appended after all copied items.
    if (type == TDbType::PostgreSql) {
        if (!HasKey(items, "ByteaAsLongVarBinary")) Append(out, "ByteaAsLongVarBinary", "1");
        if (!HasKey(items, "BoolsAsChar")) Append(out, "BoolsAsChar", "0");
    }
    return out;
}

}  // namespace stratum
