/*
 * Derives a statement's kind from its SQL using ordered substring tests on an upper-cased copy. It
 * also maps kinds to and from the names written in the query file through one table.
 */
#include "query/StatementType.h"
#include "functions/StringFuncs.h"

#include <cctype>

namespace stratum {

namespace {

bool Has(const std::string& upper, std::string_view what) { return upper.find(what) != std::string::npos; }

}  // namespace

TStatementType DeriveStatementType(std::string_view text) {
    const std::string upper = AsciiUpperCase(text);

    // Any text holding "CREATE " is settled here. "CREATE TABLE" beats a later "POPULATION", and
    // any other CREATE, a view for instance, becomes CreateIndex.
    if (Has(upper, "CREATE ")) {
        if (Has(upper, "TABLE ")) return TStatementType::CreateTempTable;
        if (Has(upper, "POPULATION ")) return TStatementType::CreatePopulation;
        return TStatementType::CreateIndex;
    }
    // The order decides mixed texts: "INSERT INTO t SELECT ..." is Execute, because SELECT is only
    // tested last and only at the start.
    if (Has(upper, "USE POPULATION ")) return TStatementType::UsePopulation;
    if (Has(upper, "LOAD DATA ")) return TStatementType::LoadData;
    // This tag is searched in the original text, so "<helix>" in lower case does not match.
    if (text.find("<Helix>") != std::string_view::npos) return TStatementType::HelixIntegration;
    if (Has(upper, "INSERT ")) return TStatementType::Execute;
    if (Has(upper, "DELETE ")) return TStatementType::Execute;
    if (Has(upper, "<EXTERNALDATA")) return TStatementType::GetExternalData;
    if (Has(upper, "<BESPOKEDATA")) return TStatementType::BespokeData;
    if (Has(upper, "MOVEDATA ") || Has(upper, "MOVEDATA(")) return TStatementType::DataPump;
    if (Has(upper, "UPDATE ")) return TStatementType::Execute;

    // Blanks around the text: spaces, tabs and line ends, as the platform's Trim takes them.
    size_t b = 0;
    while (b < upper.size() && static_cast<unsigned char>(upper[b]) <= ' ') ++b;
    // "  select x" gives DataSet, but "select" followed directly by a line end gives NotSet,
    // because a space must follow.
    if (upper.compare(b, 7, "SELECT ") == 0) return TStatementType::DataSet;
    return TStatementType::NotSet;
}

namespace {
struct Name {
    TStatementType type;
    const char* text;
};
// CreatePopulation and UsePopulation have no entry, so they write "Not Set" and read back as
// NotSet.
constexpr Name kNames[] = {
    {TStatementType::Execute, "Execute"},
    {TStatementType::DataSet, "DataSet"},
    {TStatementType::CreateTempTable, "Create Temp Table"},
    {TStatementType::CreateIndex, "Create Index"},
    {TStatementType::GetExternalData, "Get External Data"},
    {TStatementType::DataPump, "Data Pump"},
    {TStatementType::CreatePopulationIndex, "Create Population Index"},
    {TStatementType::BespokeData, "Bespoke Data"},
    {TStatementType::LoadData, "Load Data"},
    {TStatementType::HelixIntegration, "Helix Integration"},
};
}  // namespace

std::string StatementTypeText(TStatementType type) {
    for (const auto& n : kNames)
        if (n.type == type) return n.text;
    return "Not Set";
}

TStatementType StatementTypeFromText(std::string_view text) {
    for (const auto& n : kNames) {
        const std::string_view want(n.text);
        // The first entry whose name matches, ignoring case, decides the kind.
        if (SameAsciiText(want, text)) return n.type;
    }
    return TStatementType::NotSet;
}

}  // namespace stratum
