/*
 * Rewrites a statement's text before it runs. RegisterSelectListFunctions registers each "$" item
 * of the select list with the query's function list and puts that list's placeholder column in its
 * place. DecryptIdentifierCalls replaces each $RJDECRYPTSTR item with its decrypted value as a SQL
 * literal. Both find items with TopLevelItems on a copy whose CR LF are flattened to spaces.
 */
#include "engine/FunctionSteps.h"

#include "dataaccess/VkQuery.h"
#include "engine/ParameterSubstitution.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace {

void RequireBrackets(const std::string& item) {
    if (item.find('(') == std::string::npos) throw EStratumError("Function " + item + " has no opening bracket");
    if (item.find(')') == std::string::npos) throw EStratumError("Function " + item + " has no closing bracket");
}

std::string Flattened(const std::string& text) { return ReplaceAll(text, "\r\n", " "); }

// A decrypted identifier as SQL: a whole number as it stands, anything else as
// a quoted text literal.
std::string IdentifierLiteral(const std::string& value) {
    // Up to 18 digits, with an optional leading minus, stay bare, since any such number fits a
    // signed 64-bit integer. So "-42" stays -42, while "AB-1" or a lone "-" is quoted.
    const std::string_view digits = !value.empty() && value[0] == '-' ? std::string_view(value).substr(1) : value;
    if (!digits.empty() && digits.size() <= 18 && AllAsciiDigits(digits)) return value;
    return SQLLiteral(value);
}

}  // namespace

// Splits at spaces outside parentheses and drops commas outside them, keeping both inside: "A,
// $F(x, y) B" gives "A", "$F(x, y)" and "B". A stray ")" at depth zero leaves the depth at zero.
std::vector<std::string> TopLevelItems(const std::string& text) {
    std::vector<std::string> items;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        if (depth == 0 && c == ',') continue;
        if (depth == 0 && c == ' ') {
            if (!current.empty()) items.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

std::string RegisterSelectListFunctions(const std::string& working, TVkQuery& query, const std::string& keySetName,
                                        int keySetID) {
    // Cleared first so that a statement rewritten again does not register its functions twice.
    query.ClearFunctions();
    // The padding lets " SELECT " match at the very start and " FROM " at the very end. Positions
    // found in the upper-case copy cut the original-case one.
    const std::string flat = " " + Flattened(working) + " ";
    const std::string upper = AnsiUpperCase(flat);
    const size_t select = upper.find(" SELECT ");
    if (select == std::string::npos) return working;
    // 8 is the length of " SELECT ". The list runs to the first " FROM " after it, or to the end.
    const size_t start = select + 8;
    const size_t from = upper.find(" FROM ", start);
    const std::string list = Trim(flat.substr(start, from == std::string::npos ? std::string::npos : from - start));
    std::string out = working;
    for (const std::string& item : TopLevelItems(list)) {
        if (item[0] != '$') continue;
        RequireBrackets(item);
        // A parameter's value among the arguments is the function's argument as written.
        query.AddFunction(RestoreInsertedText(item), keySetName, keySetID);
        const std::string placeholder = query.FunctionList().LastPlaceholderText();
        if (placeholder.empty()) throw EStratumError("Function " + item + " has no placeholder column");
        out = ReplaceAllText(out, item, placeholder);
    }
    return out;
}

std::string DecryptIdentifierCalls(const std::string& working, const std::string& sqlName,
                                   const std::string& keySetName, int keySetID, const TQueryFuncServices& services) {
    // Most statements have none: no need to take them apart.
    if (FindText(working, "RJDECRYPTSTR") == std::string::npos) return working;
    std::string out = working;
    std::unique_ptr<IIdCipher> cipher;
    for (const std::string& item : TopLevelItems(Trim(Flattened(working)))) {
        if (item.size() < 13 || item[0] != '$' || AsciiUpperCase(item.substr(1, 12)) != "RJDECRYPTSTR") continue;
        RequireBrackets(item);
        if (keySetID < 0) throw EStratumError("Missing license authority for " + sqlName);
        // The cipher is made once, on the first matching item, from the key set's name, and reused
        // for the rest.
        if (!cipher) {
            if (!services.newIdCipher)
                throw EStratumError("$RJDECRYPTSTR needs the identifier cipher, which this session does not have");
            cipher = services.newIdCipher(keySetName);
        }
        // The argument runs from the last "(" to the next ")". Only its first comma-separated part
        // is used, with its first "= '" and every quote removed.
        const size_t open = item.rfind('(');
        const size_t close = item.find(')', open + 1);
        const std::string argument =
            item.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        const std::vector<std::string> parts = SplitByChar(argument, ",");
        if (parts.empty()) throw EStratumError("RJDECRYPTSTR parameter missing");
        const std::string encrypted = ReplaceAll(ReplaceFirst(Trim(parts[0]), "= '", ""), "'", "");
        const std::string plain = cipher->DecryptString(encrypted);
        // An identifier is letters, digits, "_" and "-"; anything else (a wrong
        // key, a forged text) stops here rather than reach the statement.
        for (char c : plain)
            if (!IsAsciiAlnum(c) && c != '_' && c != '-')
                throw EStratumError("RJDECRYPTSTR decrypted a value that is not an identifier "
                                    "(letters, digits, \"_\" and \"-\" only)");
        // An empty decrypted value leaves the item in the text.
        if (!plain.empty()) out = ReplaceAllText(out, item, IdentifierLiteral(plain));
    }
    return out;
}

}  // namespace stratum
