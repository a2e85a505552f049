#include "engine/ParameterSubstitution.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryParameter.h"

namespace stratum {

namespace {

bool WordCharacter(char c) { return IsAsciiAlnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// 1-based position of the last occurrence as a whole word (nothing of a name
// right before it), 0 when there is none. ")" is no word and counts anywhere.
size_t LastAt(const std::string& text, const char* what) {
    const bool word = IsAsciiAlpha(what[0]);
    size_t at = text.rfind(what);
    while (at != std::string::npos) {
        if (!word || at == 0 || !WordCharacter(text[at - 1])) return at + 1;
        at = text.rfind(what, at - 1);
    }
    return 0;
}

size_t FirstAt(const std::string& upper, const char* what) {
    return upper.find(what);
}

// The parameters named base + " 01", base + " 02" ... up to the first missing number.
std::vector<const TQueryParameter*> Numbered(const TQueryParamList& parameters, const std::string& base) {
    std::vector<const TQueryParameter*> found;
    for (int n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%2.2d", n);
        const TQueryParameter* p = parameters.FindByName(base + " " + number);
        if (!p) break;
        found.push_back(p);
    }
    return found;
}

// One directive: "$EXPAND_OR{column $Vbase$suffix}" or "$EXPAND_BINARY{column $Vbase$}".
std::string ExpandFirst(const std::string& text, const TQueryParamList& parameters, const char* directive,
                        bool binary) {
    const size_t at = FindText(text, directive);
    const size_t close = text.find('}', at);
    if (close == std::string::npos)
        throw EStratumError(std::string("No closing } for ") + (directive + 1) + " clause");
    const std::string clause = text.substr(at, close - at + 1);
    const size_t brace = clause.find('{');
    const size_t v = FindText(clause, "$V");
    if (brace == std::string::npos || v == std::string::npos || v < brace)
        throw EStratumError(std::string("No parameter in ") + (directive + 1) + " clause");
    const std::string column = Trim(clause.substr(brace + 1, v - brace - 1));
    // Between "$V" and "}", without the last character (the placeholder's "$").
    std::string base = clause.substr(v + 2, clause.size() - 1 - (v + 2));
    if (!base.empty()) base.pop_back();
    std::string suffix;
    if (!binary) {
        const size_t dollar = base.find('$');
        if (dollar != std::string::npos) {
            suffix = base.substr(dollar + 1);
            if (suffix.find(']') == std::string::npos) suffix += "]";
            base.erase(dollar);
        }
    }
    std::string expansion;
    const std::vector<const TQueryParameter*> found = Numbered(parameters, base);
    for (size_t i = 0; i < found.size(); ++i) {
        if (binary) {
            expansion += " $V" + found[i]->ParamName() + "$(BINARY_JOIN " + column + ")";
            expansion += i + 1 < found.size() ? ") OR \r\n" : ")\r\n";
        } else {
            expansion += column + " $V" + found[i]->ParamName() + "$" + suffix;
            expansion += i + 1 < found.size() ? " OR \r\n" : " \r\n";
        }
    }
    return ReplaceAllText(text, clause, expansion);
}

std::string BinaryJoinAt(const std::string& text, size_t at, const TQueryParameter& p, size_t& resumeAt) {
    static const std::string kDirective = "(BINARY_JOIN";
    const std::string prefix = Trim(text.substr(0, at));
    std::string rest = Trim(text.substr(at + p.Placeholder().size() + kDirective.size()));
    size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '(' && rest[end] != '\r' && rest[end] != '\n')
        ++end;
    std::string column = rest.substr(0, end);
    rest = Trim(rest.substr(end));
    if (AnsiUpperCase(column).find("CONVERT") != std::string::npos) {
        for (int i = 0; i < 2; ++i) {
            const size_t closing = rest.find(')');
            if (closing == std::string::npos) break;
            column += rest.substr(0, closing + 1);
            rest.erase(0, closing + 1);
        }
        if (!rest.empty()) rest.erase(0, 1);
    } else if (column.find(')') != std::string::npos) {
        column = ReplaceAll(column, ")", "");
    } else if (!rest.empty() && rest[0] == ')') {
        rest.erase(0, 1);
    }
    std::string join = p.BinaryJoin(column);
    std::replace(join.begin(), join.end(), '$', kInsertedDollar);
    resumeAt = prefix.size() + 1 + join.size();
    return prefix + " " + join + " " + rest;
}

}  // namespace

std::string RestoreInsertedText(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), kInsertedDollar, '$');
    return out;
}

bool ComparatorWanted(const std::string& upTo) {
    const std::string t = AnsiUpperCase(upTo);
    if (LastAt(t, "WHERE ") == 0 && LastAt(t, "JOIN ") == 0 && LastAt(t, "UPDATE ") == 0 &&
        LastAt(t, "HAVING ") == 0)
        return false;
    const size_t S = LastAt(t, "SELECT "), W = LastAt(t, "WHERE "), J = LastAt(t, "JOIN "), E = LastAt(t, "SET "),
                 H = LastAt(t, "HAVING "), I = LastAt(t, "INSERT "), P = LastAt(t, ")");
    const size_t C = J > 0 && W < J ? J : W;
    bool bare = C < S;
    if (E > 0) bare = S > E && S >= C;
    if (H > 0) bare = S > H && S >= C;
    if (S < P) bare = false;
    if (I > 0 && S < I) bare = true;
    return !bare;
}

std::string ExpandDirectives(const std::string& text, const TQueryParamList& parameters) {
    std::string out = text;
    int counter = 0;
    while (FindText(out, "$EXPAND_OR") != std::string::npos && counter <= 30) {
        out = ExpandFirst(out, parameters, "$EXPAND_OR", false);
        ++counter;
    }
    while (FindText(out, "$EXPAND_BINARY") != std::string::npos) {
        out = ExpandFirst(out, parameters, "$EXPAND_BINARY", true);
        if (++counter > 30) break;
    }
    return out;
}

std::string SubstituteParameters(const std::string& text, const TQueryParamList& parameters) {
    std::string out = text;
    for (int i = 0; i < parameters.Count(); ++i) {
        const TQueryParameter& p = parameters.Items(static_cast<size_t>(i));
        const std::string placeholder = AnsiUpperCase(p.Placeholder());
        size_t from = 0;
        for (;;) {
            const std::string upper = AnsiUpperCase(out);
            const size_t at = upper.find(placeholder, from);
            if (at == std::string::npos) break;
            const size_t after = at + placeholder.size();
            if (upper.compare(after, 12, "(BINARY_JOIN") == 0) {
                out = BinaryJoinAt(out, at, p, from);
                continue;
            }
            std::string value;
            size_t length = placeholder.size();
            if (upper.compare(after, 3, "[5]") == 0) {
                value = p.SQLValue(ComparatorWanted(RestoreInsertedText(out.substr(0, at + 1))), 5);
                length += 3;
            } else if (const size_t params = FirstAt(upper, "<PARAMETERS");
                       params != std::string::npos && upper.find("<EXTERNALDATA") != std::string::npos && params < at) {
                value = p.ParameterXml();
            } else if (const size_t param = FirstAt(upper, "<PARAMETER");
                       param != std::string::npos && upper.find("<BESPOKEDATA") != std::string::npos && param < at) {
                value = p.PlainValue();
            } else if (const size_t flow = FirstAt(upper, "<FLOW");
                       flow != std::string::npos && upper.find("<HELIX>") != std::string::npos && flow < at) {
                value = p.PlainValue();
            } else {
                value = p.SQLValue(ComparatorWanted(RestoreInsertedText(out.substr(0, at + 1))), 0);
            }
            std::replace(value.begin(), value.end(), '$', kInsertedDollar);
            out.replace(at, length, value);
            from = at + value.size();
        }
    }
    return out;
}

}  // namespace stratum
