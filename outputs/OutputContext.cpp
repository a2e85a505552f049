#include "outputs/OutputContext.h"

#include "query/PremQuery.h"

namespace stratum {

// A writer run by the run driver reports through the driver's context; one
// used on its own (a test, a tool) still reaches the query's owner.
void ReportOutputError(const TOutputContext& context, const TPremQuery& query, const std::string& message, int number) {
    if (context.showError) {
        context.showError(message, number);
        return;
    }
    const auto& show = query.Environment().ShowError;
    if (show) show(message, number);
}

}  // namespace stratum
