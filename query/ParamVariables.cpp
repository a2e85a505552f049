// The caller's variables applied to a query's parameters. This is where
// outside input meets the parameters that become SQL, so each field that
// reaches SQL unquoted is held to what its place in a statement allows.
#include <array>

#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/QueryParameter.h"

namespace stratum {

namespace {

using T = TQueryParamType;

// The operators a Comparator field may hold. Each is matched whole and without regard to case:
// "not like" passes, "LIKE x" does not.
constexpr std::array<std::string_view, 15> kComparators = {
    "=", "<>", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "IN", "NOT IN", "BETWEEN", "NOT BETWEEN", "IS", "IS NOT"};

bool AllowedComparator(std::string_view c) {
    // An empty comparator means none and is allowed.
    if (c.empty()) return true;
    for (std::string_view k : kComparators)
        if (SameAsciiText(k, c)) return true;
    return false;
}

bool IsIdentifier(std::string_view s) {
    // A letter or underscore first, then letters, digits or underscores: "col_a1" passes, "1col"
    // and "a b" do not.
    if (s.empty() || !(IsAsciiAlpha(s[0]) || s[0] == '_')) return false;
    for (char c : s)
        if (!(IsAsciiAlnum(c) || c == '_')) return false;
    return true;
}

// Empty, a name, or names joined by single dots (alias.column).
bool AllowedField2(std::string_view s) {
    if (s.empty()) return true;
    // Each dot-separated part must be an identifier, so spaces, quotes or operators anywhere in
    // the text reject it.
    for (const std::string& part : SplitByChar(std::string(s) + ".", "."))
        if (!IsIdentifier(part)) return false;
    return true;
}

bool IsDecimalInteger(std::string_view s) {
    // One leading minus is allowed: "-12" passes, while "+12" and "1e3" do not.
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    // AllAsciiDigits rules out spaces and signs; TryStrToInt64 then rejects digit strings too long
    // for 64 bits.
    return AllAsciiDigits(s) && TryStrToInt64(s).has_value();
}

// Digits with at most one point and an optional leading minus: "-1.5" and ".5" pass, "1.2.3"
// fails.
bool IsNumberItem(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : s) {
        if (IsAsciiDigit(c)) digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
    }
    // At least one digit is required, so "-" or "." alone fails.
    return digit;
}

// Turns a getter that throws EStratumError into empty text, so a stored value that cannot be
// rendered is compared as "".
std::string StoredOr(const std::function<std::string()>& f) {
    try {
        return f();
    } catch (const EStratumError&) {
        return {};
    }
}

// One variable matched to its parameter, with all eight of its fields.
struct TEntry {
    TQueryParameter* parameter;
    std::vector<std::string> fields;
};

// The message reads, for example, "Variable for parameter X: Value1 is not an integer".
[[noreturn]] void Refuse(const TQueryParameter& p, std::string_view field, std::string_view why) {
    throw EStratumError("Variable for parameter " + p.ParamName() + ": " + std::string(field) + " " + std::string(why));
}

// Field positions as used here: 0 name, 1 type, 2 Value1, 3 Value2, 4 description, 5 comparator, 6
// Field2, 7 host database name.
void Check(const TQueryParameter& p, const std::vector<std::string>& f) {
    const T type = ParamTypeFromText(f[1]);
    const std::string stored1 = StoredOr([&] { return p.PortableValue1(); });
    const std::string stored2 = StoredOr([&] { return p.PortableValue2(); });
    // The stored value passes as it stands only under the stored type: read
    // as another type it is new input.
    const bool same1 = type == p.ParamType() && f[2] == stored1;
    const bool same2 = type == p.ParamType() && f[3] == stored2;

    // Only a parameter that already is an SQL Statement may be one afterwards; no variable can
    // turn another parameter into one.
    if (type == T::SQLStatement && p.ParamType() != T::SQLStatement)
        Refuse(p, "ParamType", "may not make the parameter an SQL Statement");
    // The SQL is compared line by line with the stored list, so any change to its text is refused.
    if (p.ParamType() == T::SQLStatement && type == T::SQLStatement && TextToLines(f[2]) != p.List())
        Refuse(p, "Value1", "may not change the SQL of an SQL Statement parameter");
    // An unchanged comparator or Field2 passes without the check, so a stored definition is never
    // refused for its own values.
    if (f[5] != p.Comparator() && !AllowedComparator(f[5])) Refuse(p, "Comparator", "is not a comparison operator");
    if (f[6] != p.Field2() && !AllowedField2(f[6])) Refuse(p, "Field2", "is not a column name");

    switch (type) {
        case T::Integer: case T::IntegerRange:
            // Empty values pass, as does a value equal to the stored one under the stored type.
            if (!same1 && !f[2].empty() && !IsDecimalInteger(f[2])) Refuse(p, "Value1", "is not an integer");
            if (!same2 && !f[3].empty() && !IsDecimalInteger(f[3])) Refuse(p, "Value2", "is not an integer");
            break;
        case T::IntegerPair:
            if (!same1 && !f[2].empty() && !IsDecimalInteger(f[2])) Refuse(p, "Value1", "is not an integer");
            if (!same2 && !f[3].empty() && !IsDecimalInteger(f[3])) Refuse(p, "Value2", "is not an integer");
            break;
        case T::Float: case T::FloatRange:
            if (!same1 && !f[2].empty() && !TryStrToFloat(f[2])) Refuse(p, "Value1", "is not a number");
            if (!same2 && !f[3].empty() && !TryStrToFloat(f[3])) Refuse(p, "Value2", "is not a number");
            break;
        // Items may be separated by "|" as well as by line breaks, and each item must be a number.
        case T::NumberList:
            if (!same1)
                for (const std::string& item : TextToLines(ReplaceAll(f[2], "|", "\r\n")))
                    if (!IsNumberItem(item)) Refuse(p, "Value1", "holds an item that is not a number");
            break;
        // Other types, such as text or dates, get no value check here.
        default:
            break;
    }
}

}  // namespace

// Each variable is split on "~" into exactly eight fields. A variable with another field count, or
// naming no known parameter, is skipped without error.
void TQueryParamList::ApplyVariables(const std::vector<std::string>& variables) {
    std::vector<TEntry> entries;
    for (const std::string& v : variables) {
        if (v.empty()) continue;
        std::vector<std::string> fields = SplitByChar(v, "~");
        if (fields.size() != 8) continue;
        TQueryParameter* p = FindByName(fields[0]);
        if (!p) continue;
        entries.push_back({p, std::move(fields)});
    }
    // Every entry is checked before the first is applied, so a refused
    // variable leaves the query as it was.
    for (const TEntry& e : entries) Check(*e.parameter, e.fields);
    for (TEntry& e : entries) {
        TQueryParameter& p = *e.parameter;
        const auto& f = e.fields;
        // Taken before SetParamType changes the type, so it records what the parameter was.
        const bool keepSQL = p.ParamType() == T::SQLStatement;
        p.SetParamType(ParamTypeFromText(f[1]));
        // A parameter that stays an SQL Statement keeps its SQL. Check has already refused any
        // variable that changes it, so Value1 is simply skipped here.
        if (!keepSQL || p.ParamType() != T::SQLStatement) p.SetValue1FromPortable(f[2]);
        p.SetValue2FromPortable(f[3]);
        p.SetDescription(f[4]);
        p.SetComparator(f[5]);
        p.SetField2(f[6]);
        // An empty host database name keeps the parameter's current one.
        if (!f[7].empty()) p.SetHostDatabaseName(f[7]);
    }
}

}  // namespace stratum
