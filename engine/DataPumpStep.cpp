/*
 * Turns a MOVEDATA text into a TMoveData and hands it to the statement query's DataPump.
 * ParseMoveData normalises the spacing, requires five words, and reads three things: the row limit
 * and order from the keyword's parentheses, the source host and columns from the third word, and
 * the target table and columns from the fifth. It then builds the SELECT. RunDataPump finds the
 * source host by its storage name.
 */
#include "engine/DataPumpStep.h"

#include "dataaccess/HostDataBase.h"
#include "dataaccess/VkQuery.h"
#include "engine/StatementRun.h"
#include "functions/FormatProfile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/Statement.h"

namespace stratum {

namespace {

// The columns of "name(a,b)": the text from the first "(" without its
// parentheses, split at ","; name is what stands before the "(".
std::vector<std::string> TakeColumns(std::string& name) {
    // Only the first "(" counts, and every parenthesis after it is dropped, so "T(X,Y)" leaves
    // name "T" and columns X and Y. A name with no "(" gives no columns and stays as it is.
    const size_t open = name.find('(');
    if (open == std::string::npos) return {};
    const std::string list = ReplaceAll(ReplaceAll(name.substr(open), "(", ""), ")", "");
    name = name.substr(0, open);
    return SplitByChar(list, ",");
}

}  // namespace

TMoveData ParseMoveData(const std::string& text, const std::string& statementHost) {
    // One pass each, in this order, as the texts were always normalised.
    std::string t = ReplaceAll(ReplaceAll(text, "\r\n", " "), "\n", " ");
    // Spaces after commas and before parentheses go so that "T (X, Y)" becomes the single word
    // "T(X,Y)" and the text splits into exactly five words.
    t = ReplaceAll(t, ",  ", ",");
    t = ReplaceAll(t, ", ", ",");
    t = ReplaceAll(t, " )", ")");
    t = ReplaceAll(t, " (", "(");
    t = ReplaceAll(t, "  ", " ");
    // Only the part before "^" is split into words. The SELECT after it is cut later from the
    // original, unnormalised text.
    const size_t caret = t.find('^');
    const std::string parsed = Trim(caret == std::string::npos ? t : t.substr(0, caret));

    std::vector<std::string> words;
    for (std::string& w : SplitByChar(parsed, " "))
        if (!w.empty()) words.push_back(std::move(w));
    if (words.size() != 5)
        throw EStratumError("Expecting five words in MOVEDATA statement got " + std::to_string(words.size()));

    TMoveData m;
    std::string order;
    const std::string& first = words[0];
    // Example: "MOVEDATA(100,ID)" gives inner "100,ID)" and body "100,ID". Its leading digits
    // "100" become the row limit, and "ID", between the comma and ")", becomes the order, appended
    // as "order by ID".
    if (const size_t open = first.find('('); open != std::string::npos) {
        const std::string inner = Trim(first.substr(open + 1));
        // The last character (the closing parenthesis) is never part of a value.
        const std::string body = inner.empty() ? inner : inner.substr(0, inner.size() - 1);
        size_t digits = 0;
        while (digits < body.size() && IsAsciiDigit(body[digits])) ++digits;
        const std::string limit = body.substr(0, digits);
        const std::optional<int> value = TryStrToInt(limit);
        if (!value) throw EStratumError("'" + limit + "' is not a valid integer value");
        m.rowLimit = *value;
        if (const size_t comma = inner.find(','); comma != std::string::npos) {
            const size_t close = inner.find(')', comma);
            order = inner.substr(comma + 1, (close == std::string::npos ? inner.size() - 1 : close) - comma - 1);
        }
    }

    m.targetTable = words[4];
    m.targetColumns = TakeColumns(m.targetTable);

    std::string source = words[2];
    // Only the first ".." is folded, so "H.DB..TBL" splits into three parts and is rebuilt as host
    // "H", source "DB..TBL". A name containing ".DBF" keeps everything after its first dot as the
    // source.
    if (const size_t dots = source.find(".."); dots != std::string::npos) source.replace(dots, 2, ".");
    const std::vector<std::string> parts = SplitByChar(source, ".");
    if (source.find(".DBF") != std::string::npos) {
        m.host = parts[0];
        source = source.substr(parts[0].size() + 1);
    } else if (parts.size() == 1) {
        m.host = statementHost;
        source = parts[0];
    } else if (parts.size() == 2) {
        m.host = parts[0];
        source = parts[1];
    } else if (parts.size() == 3) {
        m.host = parts[0];
        source = parts[1] + ".." + parts[2];
    } else {
        throw EStratumError("Source table syntax error in MOVEDATA");
    }
    m.sourceColumns = TakeColumns(source);

    if (source == "SELECT") {
        const size_t whole = text.find('^');
        m.select = whole == std::string::npos ? std::string() : text.substr(whole + 1);
    } else if (m.sourceColumns.empty()) {
        m.select = "select * from " + source;
    } else {
        // Columns A and B of TBL give "select A, B from TBL".
        m.select = "select";
        for (size_t i = 0; i < m.sourceColumns.size(); ++i) m.select += (i ? ", " : " ") + m.sourceColumns[i];
        m.select += " from " + source;
    }
    if (!order.empty()) m.select += " order by " + order;
    return m;
}

void RunDataPump(TStatementRun& run, const std::string& text, THostDatabaseList& hosts) {
    // A parse or pump failure is rethrown with the statement's name before its message.
    try {
        const TMoveData m = ParseMoveData(text, run.HostDatabase().StorageName());
        THostDataBase* source = hosts.FindByStorageName(m.host);
        if (!source) throw EStratumError("There is no host database to read from");
        run.Query().DataPump(*source, m.select, m.rowLimit, m.targetColumns, m.sourceColumns, m.targetTable);
    } catch (const std::exception& e) {
        throw EStratumError("Error performing data move for " + run.Statement().StatementName() + "\r\n" + e.what());
    }
}

}  // namespace stratum
