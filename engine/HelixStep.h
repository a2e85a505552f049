// The run driver's side of a Helix Integration statement: the statement's
// text is an XML request that the Helix integration component runs as a job
// while the run waits for it. The component gets the query's XML data set
// header with the request; the run polls the job once a second until the
// component reports it finished or failed.
//
// Cancelling: the run's cancel switch (the one that stops the host databases'
// statements when a run is cancelled) is read at every poll; once it is
// thrown the job is asked to stop (once), and the wait goes on until the
// component reports the job ended, so that nothing of it is left running.
#pragma once

#include <functional>
#include <string>

namespace stratum {

class THelixIntegrationDLL;
class TVantorLog;

struct THelixRequest {
    THelixIntegrationDLL* helix = nullptr;  // not owned; absent: the statement fails by name
    TVantorLog* log = nullptr;              // not owned
    std::string organisationCode;
    // The query's XML data set text, asked for only once a job is to start.
    std::function<std::string()> dataSetText;
    // Runs before every poll (may be empty).
    std::function<void()> processPending;
    // Whether the run was cancelled (may be empty: never).
    std::function<bool()> cancelRequested;
    int pollIntervalMs = 1000;
};

// Runs the request (the statement's working text) as one job. Raises
// "Invalid Helix XML \r\n" + text for a request that is not well-formed XML,
// and "Error calling Helix :\r\n" + message + "\r\n" + text when the job
// cannot start or ends in failure. The component is disconnected at the end,
// also after a failure.
void RunHelixRequest(const std::string& text, const THelixRequest& request);

}  // namespace stratum
