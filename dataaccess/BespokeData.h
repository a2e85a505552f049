// What RunBespokeData of a host database that is not served by the data
// service library needs: the binding to bespoke data providers and the values
// it hands them. The binding lives with the providers, above this floor; the
// runner wires the process's one binding in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/DbDriver.h"

namespace stratum {

// Opens the load's own connection to the database the request's rows go to.
// It holds copies of what it needs and is called on the load's thread.
using TDataConnectionOpener = std::function<std::unique_ptr<IDbConnection>()>;

// What a bespoke data request says, read from its XML (element names ignoring
// case, texts trimmed): the provider class ("DLL"), the request's GUID, and one
// (DATASETNAME, TARGETTABLE) pair per DATASET of DATASETS, in document order.
struct TBespokeRequest {
    std::string dll;
    std::string guid;
    std::vector<std::pair<std::string, std::string>> dataSets;
};

// False when the text has no root element (it is no well-formed XML).
bool ParseBespokeRequest(const std::string& xml, TBespokeRequest& request);

// The calls RunBespokeData makes on the bespoke data binding, in the order it
// makes them: connect the provider class the request names, log in, start the
// request, poll its status (which also loads the provider's output into the
// request's tables), cancel on request, and disconnect at the end.
class IBespokeDataBinding {
public:
    virtual ~IBespokeDataBinding() = default;
    // Raises "Unable to find Bespoke Data class\r\n" + the reason.
    virtual bool BespokeDLLConnect(const std::string& className) = 0;
    // Raises "Bespoke Data Class not connected" or "Bespoke Data Class Login Failed".
    virtual bool BespokeDLLLogin(const std::string& alias, const std::string& connectionString) = 0;
    // False on failure (the failure carries no text of its own). The output is
    // loaded on a connection openConnection makes (the data connection string is
    // what the log shows of it; kinds without one have an empty string).
    virtual bool BespokeDLLExternalDataInitForADO(const std::string& request, const std::string& dataConnectionString,
                                                  const std::string& outputFolder, std::int16_t& handle,
                                                  TDataConnectionOpener openConnection) = 0;
    // False on failure; else status 1 finished, 2 or 3 failed (statusText says
    // why), anything else still working.
    virtual bool BespokeDLLExternalDataStatus(std::int16_t handle, std::string& statusText, std::int16_t& status) = 0;
    virtual void BespokeDLLExternalDataCancel(std::int16_t handle) = 0;
    virtual void BespokeDLLDisconnect() = 0;
};

struct TBespokeDataSource {
    IBespokeDataBinding* binding = nullptr;  // not owned; absent: the statement fails by name
    std::string suiteAlias;
    std::string suiteConnectionString;
    std::string outputFolder;  // the suite's default output path
    int pollIntervalMs = 1000;
    std::function<void()> processPending;
};

}  // namespace stratum
