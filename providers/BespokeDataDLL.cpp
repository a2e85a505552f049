/*
 * Drives one bespoke provider through connect, login, request and poll, and hands the provider's
 * finished output to a load thread. TImpl holds the shared state: the proxy and the bus class
 * whose connection it uses, the current request's parameters, the load state and error, and the
 * load thread. A status poll first takes in a load that has finished, then either asks the
 * provider (state None) or answers from the load state. A provider status of 1 starts the load
 * instead of being passed on, so the caller sees 0 until the load ends. Connect, login and cancel
 * raise failures; init and status log them and return false.
 */
#include "providers/BespokeDataDLL.h"

#include <atomic>
#include <limits>
#include <tuple>

#include "providers/BusClass.h"
#include "providers/QVNBespokeProviderProxy.h"
#include "providers/QVNLoadDataThread.h"
#include "session/RunnerSettings.h"
#include "functions/StratumError.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// The provider's calls over the component's own bus connection.
class TProviderProxy final : public sdbus::ProxyInterfaces<QVNRunner::BespokeDataProvider_proxy> {
public:
    TProviderProxy(sdbus::IConnection& connection, std::string busName, std::string objectPath)
        : ProxyInterfaces(connection, std::move(busName), std::move(objectPath)) {
        registerProxy();
    }
    ~TProviderProxy() { unregisterProxy(); }
};

// Marks a method's entry and its exit, also when it ends by a failure.
class TMethodScope {
public:
    explicit TMethodScope(const char* name) : name_(name) { VantorLog().EnterMethod(name_); }
    ~TMethodScope() { VantorLog().ExitMethod(name_); }
    // Copying is deleted so that one scope cannot log a second exit for a single entry.
    TMethodScope(const TMethodScope&) = delete;
    TMethodScope& operator=(const TMethodScope&) = delete;

private:
    const char* name_;
};

// Login and cancel raise this text when no proxy exists; init logs it instead.
constexpr const char* kNotConnected = "Bespoke Data Class not connected";

// "to log and raise": the text as an error entry (message number 5), then raised.
[[noreturn]] void LogAndRaise(const std::string& text) {
    VantorLog().Log(text, 5, "", lsError);
    throw EStratumError(text);
}

}  // namespace

// The binding's state; init copies the request fields in, and StartDataLoad reads them when the
// provider reports its output ready.
struct TBespokeDataDLL::TImpl {
    const TRunnerSettings* settings = nullptr;

    std::string dataConnectionString;
    TDataConnectionOpener openConnection;
    // The provider: its bus class (and connection) and the proxy on it; the
    // proxy goes first.
    std::unique_ptr<TBusClass> busClass;
    std::unique_ptr<TProviderProxy> provider;
    std::string request;
    // Atomic so that LoadState() can be read from another thread while the session's thread
    // updates it.
    std::atomic<TBespokeLoadState> loadState{TBespokeLoadState::None};
    std::string outputFolder;
    // Empty unless the state is Failed; a poll in that state returns it as the status text.
    std::string loadError;
    std::unique_ptr<TQVNLoadDataThread> thread;

    // The proxy goes first because it is registered on the bus class's connection; dropping the
    // class first would leave the proxy on a destroyed connection.
    void Release() {
        provider.reset();
        busClass.reset();
    }

    // The end of a load that has ended is taken in on the session's thread, at
    // the first poll after it (as its end handler would run between two polls).
    void TakeFinishedLoad(TBespokeDataDLL& owner) {
        // With no thread, or one still running, nothing changes, and the poll answers from
        // loadState, which stays Loading.
        if (!thread || !thread->Finished()) return;
        // Finished() only says that the work is done; WaitFor joins the thread before its object
        // is destroyed below.
        thread->WaitFor();
        // FinishedLoadingData reads the thread's error, so it must run before reset destroys the
        // thread.
        owner.FinishedLoadingData(*thread);
        thread.reset();
    }

    // A new request waits for the previous one's load to end: two loads never
    // write at once, and the end of the old one never reads as the new one's.
    void EndPreviousLoad() {
        if (!thread) return;
        // Blocks until the earlier thread ends; its result is dropped rather than taken in through
        // FinishedLoadingData.
        thread->WaitFor();
        thread.reset();
    }
};

TBespokeDataDLL& TBespokeDataDLL::Instance() {
    // Built on first use and destroyed at program exit, when its destructor joins any running
    // load.
    static TBespokeDataDLL instance;
    return instance;
}

TBespokeDataDLL::TBespokeDataDLL() : impl_(std::make_unique<TImpl>()) {}

TBespokeDataDLL::~TBespokeDataDLL() {
    impl_->EndPreviousLoad();
    impl_->Release();
}

void TBespokeDataDLL::SetSettings(const TRunnerSettings* settings) { impl_->settings = settings; }

TBespokeLoadState TBespokeDataDLL::LoadState() const { return impl_->loadState.load(); }
const std::string& TBespokeDataDLL::LoadError() const { return impl_->loadError; }

// Drops any earlier provider first, so a failed connect leaves the binding unconnected; every
// failure is logged and raised, so true is the only value returned.
bool TBespokeDataDLL::BespokeDLLConnect(const std::string& className) {
    TMethodScope scope("BespokeDLLConnect");
    impl_->Release();
    try {
        // With no settings set, a default-constructed TRunnerSettings is passed, which per the
        // header allows no class, so TBusClass raises.
        static const TRunnerSettings kNoSettings;
        auto busClass = std::make_unique<TBusClass>(className, impl_->settings ? *impl_->settings : kNoSettings);
        // Activated now, so that a provider that is not installed fails here.
        busClass->Activate();
        auto provider = BusCall([&] {
            return std::make_unique<TProviderProxy>(busClass->Connection(), busClass->ClassName(),
                                                    busClass->ObjectPath());
        });
        // Stored only after activation and proxy creation have both succeeded, so a failure leaves
        // impl_ without a half-built provider.
        impl_->busClass = std::move(busClass);
        impl_->provider = std::move(provider);
    } catch (const std::exception& e) {
        LogAndRaise(std::string("Unable to find Bespoke Data class\r\n") + e.what());
    }
    return true;
}

bool TBespokeDataDLL::BespokeDLLLogin(const std::string& alias, const std::string& connectionString) {
    if (!impl_->provider) throw EStratumError(kNotConnected);
    bool accepted = false;
    try {
        accepted = BusCall([&] { return impl_->provider->Login(alias, connectionString); });
    } catch (...) {
        // A provider that failed its login is not used again.
        impl_->Release();
        throw;
    }
    // A refused login is handled like a failed one: the provider is released, so the caller must
    // connect again before another login.
    if (!accepted) {
        impl_->Release();
        throw EStratumError("Bespoke Data Class Login Failed");
    }
    return true;
}

bool TBespokeDataDLL::BespokeDLLExternalDataInitForADO(const std::string& request,
                                                       const std::string& dataConnectionString,
                                                       const std::string& outputFolder, std::int16_t& handle,
                                                       TDataConnectionOpener openConnection) {
    TMethodScope scope("BespokeDLLExternalDataInitForADO");
    VantorLog().Log("Processing request", 1, request, lsDebug);
    impl_->EndPreviousLoad();
    impl_->dataConnectionString = dataConnectionString;
    impl_->openConnection = std::move(openConnection);
    impl_->outputFolder = outputFolder;
    impl_->request = request;
    // Parameters and state are reset before the connection check, so even a false return leaves no
    // earlier load's result for the next poll.
    impl_->loadState = TBespokeLoadState::None;
    impl_->loadError.clear();
    if (!impl_->provider) {
        VantorLog().Log(kNotConnected, 5, "", lsError);
        return false;
    }
    try {
        const std::int32_t result = BusCall([&] { return impl_->provider->ExternalDataInit(request); });
        // The handle is 16-bit: a wider one cut short would name another request.
        if (result < std::numeric_limits<std::int16_t>::min() || result > std::numeric_limits<std::int16_t>::max())
            throw EStratumError("The provider's request handle " + std::to_string(result) + " is out of range");
        // Reached only for results from -32768 to 32767; 40000, for example, goes to the catch,
        // and the call returns false with the handle unchanged.
        handle = static_cast<std::int16_t>(result);
        return true;
    } catch (const std::exception& e) {
        VantorLog().Log("ExternalDataInit failed", 5, e.what(), lsError);
        return false;
    }
}

bool TBespokeDataDLL::BespokeDLLExternalDataStatus(std::int16_t handle, std::string& statusText,
                                                   std::int16_t& status) {
    // Returns false without logging when no provider is connected.
    if (!impl_->provider) return false;
    try {
        VantorLog().Log("Ext Data Status", 1, "", lsDebug);
        // Taking in a finished load first lets this poll report Loaded or Failed rather than
        // Loading.
        impl_->TakeFinishedLoad(*this);
        switch (impl_->loadState.load()) {
            case TBespokeLoadState::None: {
                std::string text;
                std::int32_t result = 0;
                std::tie(text, result) = BusCall([&] { return impl_->provider->ExternalDataStatus(handle); });
                statusText = text;
                // Provider status 1 (output ready) is reported as 0 and starts the load; the
                // caller sees 1 only from the Loaded state on a later poll.
                if (result == 1) {
                    status = 0;
                    StartDataLoad();
                } else {
                    // A status cut to 16 bits could read as another one (65537 as 1).
                    if (result < std::numeric_limits<std::int16_t>::min() ||
                        result > std::numeric_limits<std::int16_t>::max())
                        throw EStratumError("The provider's status " + std::to_string(result) + " is out of range");
                    status = static_cast<std::int16_t>(result);
                }
                break;
            }
            // Once a load exists the provider is no longer asked: 0 while loading, 1 when loaded,
            // 2 when failed, with the load's error as text.
            case TBespokeLoadState::Loading: status = 0; break;
            case TBespokeLoadState::Loaded: status = 1; break;
            case TBespokeLoadState::Failed:
                status = 2;
                statusText = impl_->loadError;
                break;
        }
        return true;
    } catch (const std::exception& e) {
        VantorLog().Log("ExternalDataStatus failed", 5, e.what(), lsError);
        return false;
    }
}

void TBespokeDataDLL::BespokeDLLExternalDataCancel(std::int16_t handle) {
    TMethodScope scope("BespokeDLLExternalDataCancel");
    // Unlike status, cancel raises when not connected, and any bus error from BusCall reaches the
    // caller.
    if (!impl_->provider) throw EStratumError(kNotConnected);
    BusCall([&] { impl_->provider->ExternalDataCancel(handle); });
}

void TBespokeDataDLL::BespokeDLLDisconnect() {
    TMethodScope scope("BespokeDLLDisconnect");
    // Disconnecting with no provider does nothing.
    if (!impl_->provider) return;
    // Released whatever the provider makes of its logout.
    struct TReleaseAtEnd {
        TImpl& impl;
        // Because Release runs in a destructor, it also runs when Logout raises, and that error
        // still reaches the caller.
        ~TReleaseAtEnd() { impl.Release(); }
    } release{*impl_};
    BusCall([&] { impl_->provider->Logout(); });
}

void TBespokeDataDLL::StartDataLoad() {
    TMethodScope scope("TBespokeDataDLL.StartDataLoad");
    // Loading is set first; the catch turns any std::exception from creating or starting the
    // thread into Failed with its message, so the status poll that called this is not interrupted.
    impl_->loadState = TBespokeLoadState::Loading;
    impl_->loadError.clear();
    try {
        // Joins any earlier thread before the new one is stored in the same field.
        impl_->EndPreviousLoad();
        impl_->thread = std::make_unique<TQVNLoadDataThread>(impl_->request, impl_->outputFolder,
                                                             impl_->dataConnectionString, impl_->openConnection);
        // Both connection strings pass through MaskPasswordItems before they are logged.
        VantorLog().Log("Data name is", 1, MaskPasswordItems(impl_->dataConnectionString), lsDebug);
        VantorLog().Log("ADO Connection String", 1, MaskPasswordItems(impl_->thread->ConnectionString()), lsDebug);
        impl_->thread->Start();
    } catch (const std::exception& e) {
        // A thread that was built but failed to start is destroyed here, so no later poll waits on
        // it.
        impl_->thread.reset();
        impl_->loadState = TBespokeLoadState::Failed;
        impl_->loadError = e.what();
    }
}

void TBespokeDataDLL::FinishedLoadingData(TQVNLoadDataThread& thread) {
    TMethodScope scope("TBespokeDataDLL.FinishedLoadingData");
    // An empty error from the thread means Loaded; any text makes the state Failed, and the next
    // poll reports that text.
    impl_->loadError = thread.Error();
    impl_->loadState = impl_->loadError.empty() ? TBespokeLoadState::Loaded : TBespokeLoadState::Failed;
}

}  // namespace stratum
