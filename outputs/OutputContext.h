// TOutputContext: what the output writers take from the run around them. The
// run driver fills it from its own context; a test fills it itself.
#pragma once

#include <functional>
#include <string>

#include "query/QueryOutput.h"
#include "session/SystemParams.h"

namespace stratum {

class TVantorLog;

struct TOutputContext {
    // The data sets the statements left and the system parameters.
    TOutputSources sources;
    // The system parameters' values, for the formulas of conditional formats
    // (sources.systemParams substitutes the same values in texts).
    TSystemParamValues systemParamValues;
    // The grid CSV delimiter and text qualifier of the suite parameters (a
    // comma and a double quote unless the suite sets them).
    std::string csvDelimiter = ",";
    std::string csvQualifier = "\"";
    // Where the writers log (not owned; may be absent).
    TVantorLog* log = nullptr;
    // Reports a failure that does not stop the writing (message, message
    // number); the query's ShowError when unset.
    std::function<void(const std::string& message, int number)> showError;
};

// The context's showError, else the query's.
void ReportOutputError(const TOutputContext& context, const TPremQuery& query, const std::string& message, int number);

}  // namespace stratum
