/*
 * Reworks SQL text for the target database. AdjustDialect joins the lines and can upper-case
 * everything outside quotes. For SQL Server style it turns "||" into "+" and rewrites SUBSTRING(x
 * FROM a FOR b) as SUBSTRING(x , a , b). TranslatePlaceholders swaps each :name parameter for the
 * text marker(k) returns, numbering from 0. It copies quoted runs, bracketed names, comments and
 * "::" casts through untouched.
 */
#include "dataaccess/SqlDialect.h"

#include <cctype>

#include "functions/StringFuncs.h"

namespace stratum {

// Each piece runs from "SUBSTRING(" to the first ")" after it, and only its first " FROM " and "
// FOR " are replaced. The rest is trimmed and joined with one space, so "SUBSTRING(a FROM 2 FOR 3)
// X" becomes "SUBSTRING(a , 2 , 3) X".
std::string RewriteSubstring(const std::string& text) {
    static const std::string kKey = "SUBSTRING(";
    std::string result;
    std::string rest = text;
    while (!rest.empty()) {
        const size_t at = rest.find(kKey);
        if (at == std::string::npos) {
            result += " ";
            result += rest;
            break;
        }
        result += rest.substr(0, at);
        const size_t close = rest.find(')', at + kKey.size());
        const size_t end = close == std::string::npos ? rest.size() : close + 1;
        std::string piece = rest.substr(at, end - at);
        piece = ReplaceFirst(piece, " FROM ", " , ");
        piece = ReplaceFirst(piece, " FOR ", " , ");
        result += piece;
        rest = Trim(rest.substr(end));
    }
    return result;
}

std::string AdjustDialect(const std::vector<std::string>& lines, bool upperCase, TDbType type) {
    std::string text = LinesToText(lines);
    if (upperCase) text = UpperOutsideQuotes(text);
    if (SqlServerStyle(type)) {
        text = ReplaceAll(text, "||", "+");
        // The match is case-sensitive, so the rewrite sees only "SUBSTRING(" in upper case.
        if (text.find("SUBSTRING(") != std::string::npos) text = RewriteSubstring(text);
    }
    return text;
}

std::string TranslatePlaceholders(const std::string& s,
                                  const std::function<std::string(int)>& marker, int* count) {
    std::string out;
    out.reserve(s.size());
    int k = 0;
    const size_t n = s.size();
    size_t i = 0;
    auto isIdentStart = [](char c) {
        return IsAsciiAlpha(c) || c == '_';
    };
    auto isIdent = [](char c) { return IsAsciiAlnum(c) || c == '_'; };
    while (i < n) {
        const char c = s[i];
        // A quoted or bracketed run is copied through to its closing character. An unclosed run
        // copies to the end of the text.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            size_t e = s.find(close, i + 1);
            e = e == std::string::npos ? n : e + 1;
            out.append(s, i, e - i);
            i = e;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            size_t e = s.find('\n', i);
            e = e == std::string::npos ? n : e;
            out.append(s, i, e - i);
            i = e;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            e = e == std::string::npos ? n : e + 2;
            out.append(s, i, e - i);
            i = e;
        } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
            out += "::";
            i += 2;
        } else if (c == ':' && i + 1 < n && isIdentStart(s[i + 1]) && (i == 0 || !isIdent(s[i - 1]))) {
            size_t e = i + 1;
            while (e < n && isIdent(s[e])) ++e;
            out += marker(k++);
            i = e;
        } else {
            out += c;
            ++i;
        }
    }
    // count receives the number of markers made, when the caller asks for it.
    if (count) *count = k;
    return out;
}

}  // namespace stratum
