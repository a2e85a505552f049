// TBespokeDataDLL: the runner's binding to bespoke data providers. A provider
// is an outside component created by its class name (a session bus service,
// see BusClass.h) with the calls of runner/QVNBespokeProvider.xml. The binding
// connects it, logs in, starts a request and polls it; once the provider says
// its output is ready, the binding starts the load-data thread
// (TQVNLoadDataThread), which inserts the output's data sets into the tables the
// request names on a connection of its own, and reports the request complete
// only when that load has ended.
//
// Process-wide: one instance (Instance()), used from the session's thread. The
// load thread shares nothing with it but its finished flag (an atomic, written
// after the thread's error): the thread's end is taken in on the session's
// thread at the next status poll, which joins the thread. A new request waits
// for a load still running; the binding's end joins one at the latest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dataaccess/BespokeData.h"

namespace stratum {

struct TRunnerSettings;
class TQVNLoadDataThread;

enum class TBespokeLoadState { None = 0, Loading = 1, Loaded = 2, Failed = 3 };

class TBespokeDataDLL : public IBespokeDataBinding {
public:
    static TBespokeDataDLL& Instance();

    // The runner's settings decide which classes may be created (not owned;
    // must outlive the calls). Without settings no class is allowed.
    void SetSettings(const TRunnerSettings* settings);

    bool BespokeDLLConnect(const std::string& className) override;
    bool BespokeDLLLogin(const std::string& alias, const std::string& connectionString) override;
    bool BespokeDLLExternalDataInitForADO(const std::string& request, const std::string& dataConnectionString,
                                          const std::string& outputFolder, std::int16_t& handle,
                                          TDataConnectionOpener openConnection) override;
    bool BespokeDLLExternalDataStatus(std::int16_t handle, std::string& statusText, std::int16_t& status) override;
    void BespokeDLLExternalDataCancel(std::int16_t handle) override;
    void BespokeDLLDisconnect() override;

    // Any thread.
    TBespokeLoadState LoadState() const;
    // The failure of the last load (the session's thread).
    const std::string& LoadError() const;

    // Starts the load of the provider's output (the provider has said it is
    // complete); a failure to start makes the state failed with its message.
    void StartDataLoad();
    // The load thread's end, taken in on the session's thread.
    void FinishedLoadingData(TQVNLoadDataThread& thread);

    TBespokeDataDLL();
    ~TBespokeDataDLL() override;  // joins a running load thread

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace stratum
