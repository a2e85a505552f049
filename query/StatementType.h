// The kinds of statement of the suite's SQL dialect, derived from the text by
// keyword tests whenever the text changes. The run dispatches on the kind.
#pragma once

#include <string>
#include <string_view>

namespace stratum {

enum class TStatementType : int {
    NotSet = 0,
    Execute = 1,
    DataSet = 2,
    CreateTempTable = 3,
    CreateIndex = 4,
    GetExternalData = 5,
    DataPump = 6,
    CreatePopulation = 7,
    UsePopulation = 8,
    CreatePopulationIndex = 9,
    BespokeData = 10,
    LoadData = 11,
    HelixIntegration = 12,
};

// The first matching keyword rule decides. The tests look at the whole text,
// string literals and comments included, in upper case; only the "<Helix>" tag
// is matched as written.
TStatementType DeriveStatementType(std::string_view text);

// The text written as StatementType in the query file; kinds without a text of
// their own (populations) and unknown ordinals write "Not Set".
std::string StatementTypeText(TStatementType type);
// Reads the text back (ignoring case); unknown texts give NotSet.
TStatementType StatementTypeFromText(std::string_view text);

}  // namespace stratum
