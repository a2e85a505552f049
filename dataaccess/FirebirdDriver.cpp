// The parts of the Firebird driver that are neither the attachment nor its
// statements: how the engine's status vector becomes the EDbError every part
// raises, and the script splitter the schema set-up and test fixtures use. The
// driver's other files: FirebirdConnection.cpp (attachment, transaction),
// FirebirdStatement.cpp (prepare, execute, fetch), FirebirdValues.cpp (types and
// values), FirebirdText.cpp (character sets); FirebirdInternal.h holds what they share.
#include "dataaccess/FirebirdDriver.h"
#include "functions/StringFuncs.h"

#include <cstring>
#include <string>
#include <vector>

#include "dataaccess/FirebirdInternal.h"
#include "functions/TextEncoding.h"

namespace stratum {

namespace fbdriver {

EDbError StatusError(const ISC_STATUS* status, const std::string& prefix) {
    std::string message = prefix;
    char line[1024];
    const ISC_STATUS* pv = status;
    while (fb_interpret(line, sizeof line, &pv) > 0) {
        if (!message.empty()) message += "\r\n";
        message += line;
    }
    // Names inside the message come in the attachment's character set; the
    // program's texts are UTF-8.
    if (!IsValidUtf8(message)) message = Windows1252ToUtf8(message);
    char state[6] = {0};
    fb_sqlstate(state, status);
    std::string sqlState(state, strnlen(state, 5));

    // The vector is a run of (kind, value) pairs; the generic wrappers "Dynamic
    // SQL Error" and "SQL error code" say nothing about the cause, the code after
    // them does.
    long code = 0;
    bool missing = sqlState == "42S02";
    for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        const ISC_STATUS value = *p++;
        if (kind == isc_arg_cstring) ++p;  // length, then the pointer
        if (kind != isc_arg_gds) continue;
        if (value == isc_dsql_relation_err || value == isc_dsql_table_not_found ||
            value == isc_dyn_table_not_found)
            missing = true;
        if (code == 0 && value != isc_dsql_error && value != isc_sqlerr) code = value;
    }
    if (code == 0) code = status[1];
    return EDbError(message, sqlState, code, missing);
}

}  // namespace fbdriver


std::vector<std::string> SplitFirebirdScript(const std::string& s) {
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string cur;
    auto flush = [&] {
        const std::string statement = Trim(cur);
        cur.clear();
        if (statement.empty()) return;
        // SET TERM <new>: the rest of the script ends its statements with <new>.
        const std::string upper = AsciiUpperCase(statement);
        if (upper.rfind("SET", 0) == 0) {
            size_t p = 3;
            const size_t afterSet = p;
            while (p < upper.size() && static_cast<unsigned char>(upper[p]) <= ' ') ++p;
            if (p > afterSet && upper.compare(p, 4, "TERM") == 0) {
                size_t q = p + 4;
                const size_t afterTerm = q;
                while (q < statement.size() && static_cast<unsigned char>(statement[q]) <= ' ') ++q;
                if (q > afterTerm && q < statement.size()) {
                    size_t e = q;
                    while (e < statement.size() && static_cast<unsigned char>(statement[e]) > ' ') ++e;
                    terminator = statement.substr(q, e - q);
                    return;
                }
            }
        }
        out.push_back(statement);
    };
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            size_t e = s.find(c, i + 1);
            e = e == std::string::npos ? n : e + 1;  // '' inside a text closes and reopens: same result
            cur.append(s, i, e - i);
            i = e;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const size_t e = s.find('\n', i);
            i = e == std::string::npos ? n : e + 1;
            cur += '\n';
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
            cur += ' ';
        } else if (s.compare(i, terminator.size(), terminator) == 0) {
            i += terminator.size();
            flush();
        } else {
            cur += c;
            ++i;
        }
    }
    flush();
    return out;
}

}  // namespace stratum
