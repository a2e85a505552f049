// THelixIntegrationDLL: the runner's binding to the Helix integration
// component, an outside component created by its class name (a session bus
// service, see BusClass.h) with the calls of runner/QVNHelixIntegration.xml.
// The class name is the runner's setting [Automation] HelixClass, and it is
// created only when [Automation] AllowedClasses lists it as well.
//
// A Helix statement connects, starts one job, polls it and disconnects; the
// component's object is made anew for every statement. The wait loop and the
// texts the statement fails with belong to the run driver; the binding logs
// why a call failed and answers the caller with a failed result only, so that
// one caller decides what the client is told. LastFailure() keeps the reason
// of the last failed call for the caller that wants to pass it on.
//
// Process-wide: one instance (Instance()), used from the session's thread only
// (the bus connection of a created class belongs to the thread that made it).
#pragma once

#include <memory>
#include <string>

namespace stratum {

struct TRunnerSettings;

class THelixIntegrationDLL {
public:
    static THelixIntegrationDLL& Instance();

    THelixIntegrationDLL();
    ~THelixIntegrationDLL();
    THelixIntegrationDLL(const THelixIntegrationDLL&) = delete;
    THelixIntegrationDLL& operator=(const THelixIntegrationDLL&) = delete;

    // The runner's settings name the class and decide whether it may be
    // created (not owned; must outlive the calls). Without settings no class
    // is allowed.
    void SetSettings(const TRunnerSettings* settings);

    // Creates the component's object unless one exists; false when it cannot
    // be created (the reason is logged as an error after a line break).
    bool HelixConnect();
    // Starts a job with the request, the organisation's code, the query's XML
    // data set text and the log's current level; false when not connected or
    // the component refused.
    bool HelixInit(const std::string& request, const std::string& dataSetText, const std::string& organisationCode,
                   int& job);
    // The job's status: 1 finished; 2 or 3 failed (statusText says why);
    // anything else still running. False when not connected or the call failed.
    bool HelixStatus(int job, std::string& statusText, int& status);
    // Asks the component to stop the job; false when not connected or the call failed.
    bool HelixCancel(int job);
    // Releases the component's object, if there is one.
    void HelixDisconnect();

    bool Connected() const;
    // Why the last call that gave a failed result failed (empty before any).
    const std::string& LastFailure() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace stratum
