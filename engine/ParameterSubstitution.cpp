#include "engine/ParameterSubstitution.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryParameter.h"

namespace stratum {

namespace {

bool WordCharacter(char c) { return IsAsciiAlnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// The keywords of the context rule, and the 1-based position of the last
// occurrence of each as a whole word (nothing of a name right before it), 0
// when there is none. ")" is no word and counts anywhere.
enum TKeyword { kSelect, kWhere, kJoin, kSet, kHaving, kInsert, kUpdate, kParen, kKeywords };
constexpr std::string_view kKeywordText[kKeywords] = {"SELECT ", "WHERE ", "JOIN ", "SET ",
                                                      "HAVING ", "INSERT ", "UPDATE ", ")"};

// One pass from the end of the upper-case text finds the last of every
// keyword at once: the rule is asked at every placeholder of a long
// statement, and one search per keyword made that the most of its preparation.
void LastKeywords(std::string_view t, size_t (&last)[kKeywords]) {
    for (size_t& l : last) l = 0;
    int missing = kKeywords;
    const auto found = [&](size_t i, TKeyword k) {
        if (last[k] != 0) return;
        const std::string_view w = kKeywordText[k];
        if (t.size() - i < w.size() || t.compare(i, w.size(), w) != 0) return;
        if (k != kParen && i > 0 && WordCharacter(t[i - 1])) return;
        last[k] = i + 1;
        --missing;
    };
    for (size_t i = t.size(); i-- > 0 && missing > 0;) {
        switch (t[i]) {
            case 'S': found(i, kSelect); found(i, kSet); break;
            case 'W': found(i, kWhere); break;
            case 'J': found(i, kJoin); break;
            case 'H': found(i, kHaving); break;
            case 'I': found(i, kInsert); break;
            case 'U': found(i, kUpdate); break;
            case ')': found(i, kParen); break;
            default: break;
        }
    }
}

// ComparatorWanted on a text already in upper case.
bool ComparatorWantedUpper(std::string_view t) {
    size_t last[kKeywords];
    LastKeywords(t, last);
    const size_t S = last[kSelect], W = last[kWhere], J = last[kJoin], E = last[kSet], H = last[kHaving],
                 I = last[kInsert], U = last[kUpdate], P = last[kParen];
    if (W == 0 && J == 0 && U == 0 && H == 0) return false;
    const size_t C = J > 0 && W < J ? J : W;
    bool bare = C < S;
    if (E > 0) bare = S > E && S >= C;
    if (H > 0) bare = S > H && S >= C;
    if (S < P) bare = false;
    if (I > 0 && S < I) bare = true;
    return !bare;
}

// The upper-case copy of text kept in step after text[at, at + length) was
// replaced by inserted bytes: only the characters around the insertion are
// mapped again. Decoding never runs through an ASCII byte, so the nearest
// ASCII bytes on either side bound what the replacement can change.
void ReplaceInUpper(std::string& upper, const std::string& text, size_t at, size_t length, size_t inserted) {
    upper.replace(at, length, text, at, inserted);
    size_t b = at;
    while (b > 0 && static_cast<unsigned char>(text[b]) >= 0x80) --b;
    size_t e = at + inserted;
    while (e < text.size() && static_cast<unsigned char>(text[e]) >= 0x80) ++e;
    upper.replace(b, e - b, AnsiUpperCase(std::string_view(text).substr(b, e - b)));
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

bool ComparatorWanted(const std::string& upTo) { return ComparatorWantedUpper(AnsiUpperCase(upTo)); }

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
    // The upper-case copy of out, kept in step with every replacement instead
    // of made again for each placeholder. The inserted-value marker and "$"
    // are neither keywords nor word characters, and upper case keeps every
    // byte position, so the rule reads its prefix as it would read the
    // restored, upper-cased text up to the placeholder.
    std::string upper = AnsiUpperCase(out);
    for (int i = 0; i < parameters.Count(); ++i) {
        const TQueryParameter& p = parameters.Items(static_cast<size_t>(i));
        const std::string placeholder = AnsiUpperCase(p.Placeholder());
        size_t from = 0;
        for (;;) {
            const size_t at = upper.find(placeholder, from);
            if (at == std::string::npos) break;
            const size_t after = at + placeholder.size();
            if (upper.compare(after, 12, "(BINARY_JOIN") == 0) {
                out = BinaryJoinAt(out, at, p, from);
                upper = AnsiUpperCase(out);
                continue;
            }
            std::string value;
            size_t length = placeholder.size();
            const std::string_view upTo = std::string_view(upper).substr(0, at + 1);
            if (upper.compare(after, 3, "[5]") == 0) {
                value = p.SQLValue(ComparatorWantedUpper(upTo), 5);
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
                value = p.SQLValue(ComparatorWantedUpper(upTo), 0);
            }
            std::replace(value.begin(), value.end(), '$', kInsertedDollar);
            out.replace(at, length, value);
            ReplaceInUpper(upper, out, at, length, value.size());
            from = at + value.size();
        }
    }
    return out;
}

}  // namespace stratum
