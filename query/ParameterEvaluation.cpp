/*
 * Turns an SQL Statement parameter into the text of its values. SQL naming HOSTUSERS( is answered
 * from the suite's user list without a query. Any other SQL runs on the host database, and the
 * first column of each row is joined with ", ". Number columns stay bare, and every other value
 * becomes a literal. HostDatabaseEvaluator wraps this in a callable that holds the host by
 * reference.
 */
#include "query/ParameterEvaluation.h"

#include <exception>

#include "dataaccess/DbValue.h"
#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "session/SQLUser.h"

namespace stratum {

namespace {

// Joins with CRLF and no trailing break; the result is both the detection text and the SQL quoted
// in errors.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i];
    }
    return out;
}

// The column types whose values may go into the result without quotes.
bool IsNumberField(TFieldType t) {
    return IsIntegerType(t) || t == TFieldType::Float || t == TFieldType::Currency || t == TFieldType::BCD ||
           t == TFieldType::FMTBcd;
}

// Takes the text after the first "(" and drops the first ")". It then strips CR, LF, spaces and
// quotes to get a name, so "HOSTUSERS('Manager')" gives Manager. It lists, comma separated, the
// IDs of users whose userFunction matches that name without regard to case; an empty name lists
// every user.
std::string HostUserIDs(const std::string& sql, const TSQLUserList& users) {
    const size_t open = sql.find('(');
    std::string arg = ReplaceFirst(sql.substr(open + 1), ")", "");
    std::string function;
    for (char c : arg)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\'') function += c;
    std::string out;
    for (int i = 0; i < users.Count(); ++i) {
        const TSQLUser& u = users.Items(i);
        if (!function.empty() && !SameText(u.userFunction, function)) continue;
        if (!out.empty()) out += ",";
        out += std::to_string(u.userID);
    }
    return out;
}

}  // namespace

std::string EvaluateSQLParameter(const TQueryParameter& parameter, THostDataBase& host, const TSQLUserList* users) {
    const std::string sql = JoinLines(parameter.List());
    const auto failure = [&sql](const std::string& cause) {
        return EStratumError("Error running SQL Help Item SQL :\r\n" + sql + "\r\n" + cause);
    };
    // Detected without regard to case, and before the type is looked at, so this path applies to
    // any parameter type.
    if (AnsiUpperCase(sql).find("HOSTUSERS(") != std::string::npos) {
        if (!users) throw failure("The suite's users are not available");
        return HostUserIDs(sql, *users);
    }
    const TQueryParamType base = BaseType(parameter.ParamType());
    // Text and Date parameters quote every value, even one taken from a number column.
    const bool quoteAll = base == TQueryParamType::Text || base == TQueryParamType::Date;
    std::string out;
    try {
        TVkQuery q(host);
        q.SetSQL(parameter.List());
        q.Open();
        // A result with no columns gives empty text.
        if (q.Fields().FieldCount() == 0) return out;
        while (!q.Eof()) {
            TField& f = q.Fields().Fields(0);
            if (!out.empty()) out += ", ";
            // Only a number column goes in unquoted: whatever else the
            // result holds is data and becomes a literal.
            if (!quoteAll && IsNumberField(f.DataType()))
                out += f.IsNull() ? std::string("NULL") : f.AsString();
            else
                out += SQLLiteral(f.AsString());
            q.Next();
        }
    } catch (const std::exception& e) {
        // Any std::exception from opening or fetching is rethrown with the SQL text attached.
        throw failure(e.what());
    }
    return out;
}

TQueryParameter::TEvaluator HostDatabaseEvaluator(THostDataBase& host, const TSQLUserList* users) {
    // Host is captured by reference and users by pointer, so both must outlive the evaluator.
    return [&host, users](const TQueryParameter& p) { return EvaluateSQLParameter(p, host, users); };
}

}  // namespace stratum
