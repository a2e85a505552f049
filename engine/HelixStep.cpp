#include "engine/HelixStep.h"

#include <chrono>
#include <thread>

#include <pugixml.hpp>

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"
#include "providers/HelixIntegrationDLL.h"

namespace stratum {

namespace {

// The binding reports a failed call without a text of its own (the reason is
// in the log); the client is told which call failed, and why when it is known.
std::string CallFailure(const char* call, const THelixIntegrationDLL& helix) {
    std::string text = std::string("The Helix integration component's ") + call + " call failed";
    if (!helix.LastFailure().empty()) text += ": " + helix.LastFailure();
    return text;
}

// Releases the component's object whichever way the statement ends.
class TDisconnectAtEnd {
public:
    explicit TDisconnectAtEnd(THelixIntegrationDLL& helix) : helix_(helix) {}
    ~TDisconnectAtEnd() { helix_.HelixDisconnect(); }
    TDisconnectAtEnd(const TDisconnectAtEnd&) = delete;
    TDisconnectAtEnd& operator=(const TDisconnectAtEnd&) = delete;

private:
    THelixIntegrationDLL& helix_;
};

void WaitForJob(THelixIntegrationDLL& helix, int job, const THelixRequest& request) {
    bool cancelAsked = false;
    for (;;) {
        if (request.processPending) request.processPending();
        if (!cancelAsked && request.cancelRequested && request.cancelRequested()) {
            cancelAsked = true;
            if (!helix.HelixCancel(job)) throw EStratumError(CallFailure("Cancel", helix));
        }
        if (request.pollIntervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(request.pollIntervalMs));
        std::string statusText;
        int status = 0;
        try {
            if (!helix.HelixStatus(job, statusText, status)) throw EStratumError(CallFailure("Status", helix));
        } catch (const std::exception& e) {
            throw EStratumError(std::string("Helix Status Error: ") + e.what());
        }
        if (status == 1) return;
        if (status == 2 || status == 3) throw EStratumError(statusText);
    }
}

}  // namespace

void RunHelixRequest(const std::string& text, const THelixRequest& request) {
    if (request.log) request.log->LogLines("Running Helix Integration Statement", 1, TextToLines(text), lsDebug);
    pugi::xml_document document;
    if (!document.load_string(text.c_str()) || !document.document_element())
        throw EStratumError("Invalid Helix XML \r\n" + text);
    if (!request.helix) throw EStratumError("The Helix integration component is not available to this run");
    THelixIntegrationDLL& helix = *request.helix;
    TDisconnectAtEnd disconnect(helix);
    // A component that cannot be created fails the statement: the request was
    // not run, and reporting the statement as done would hide that.
    if (!helix.HelixConnect()) throw EStratumError(CallFailure("Connect", helix));
    try {
        const std::string dataSet = request.dataSetText ? request.dataSetText() : std::string();
        int job = 0;
        if (!helix.HelixInit(text, dataSet, request.organisationCode, job))
            throw EStratumError(CallFailure("Init", helix));
        WaitForJob(helix, job, request);
    } catch (const std::exception& e) {
        throw EStratumError("Error calling Helix :\r\n" + std::string(e.what()) + "\r\n" + text);
    }
}

}  // namespace stratum
