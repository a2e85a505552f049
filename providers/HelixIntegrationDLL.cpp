/*
 * Binds the runner to one Helix component: connect builds the bus class from the settings' Helix
 * class, activates it and makes the proxy; init, status and cancel each run one call. Creation and
 * bus failures do not leave the public calls: TImpl logs them, keeps the reason in lastFailure and
 * returns false. Whether a proxy exists is the connected state, and disconnect just releases it,
 * so the next connect builds a new object.
 */
#include "providers/HelixIntegrationDLL.h"

#include <tuple>

#include "functions/StratumError.h"
#include "functions/VantorLog.h"
#include "providers/BusClass.h"
#include "providers/QVNHelixIntegrationProxy.h"
#include "session/RunnerSettings.h"

namespace stratum {

namespace {

// Used both as the logged text and as the kept reason.
const char* const kNotConnected = "Helix Integration DLL not connected";

// The component's interface on its object, over the created class's own connection.
class THelixProxy final : public sdbus::ProxyInterfaces<QVNRunner::HelixIntegration_proxy> {
public:
    THelixProxy(sdbus::IConnection& connection, std::string destination, std::string objectPath)
        : ProxyInterfaces(connection, std::move(destination), std::move(objectPath)) {
        registerProxy();
    }
    ~THelixProxy() { unregisterProxy(); }
};

// Marks an operation's entry and exit in the log, also when it leaves by an exception.
class TMethodMark {
public:
    explicit TMethodMark(const char* name) : name_(name) { VantorLog().EnterMethod(name_); }
    ~TMethodMark() { VantorLog().ExitMethod(name_); }
    TMethodMark(const TMethodMark&) = delete;
    TMethodMark& operator=(const TMethodMark&) = delete;

private:
    const char* name_;
};

}  // namespace

struct THelixIntegrationDLL::TImpl {
    const TRunnerSettings* settings = nullptr;
    // The proxy goes before the class whose connection it uses.
    std::unique_ptr<TBusClass> busClass;
    std::unique_ptr<THelixProxy> proxy;
    std::string lastFailure;

    // The proxy goes first because it is registered on the bus class's connection.
    void Release() {
        proxy.reset();
        busClass.reset();
    }

    // Logs the failure as an error and keeps it for the caller.
    bool Fail(const std::string& logged, const std::string& reason) {
        VantorLog().Log(logged, 5, "", lsError);
        lastFailure = reason;
        return false;
    }

    bool RequireConnected() {
        if (proxy) return true;
        return Fail(kNotConnected, kNotConnected);
    }

    // A call whose bus error is logged and kept; the caller gets false.
    template <class Call>
    bool Guarded(const char* what, Call&& call) {
        try {
            BusCall(call);
            return true;
        } catch (const std::exception& e) {
            VantorLog().Log(what, 5, e.what(), lsError);
            lastFailure = e.what();
            return false;
        }
    }
};

THelixIntegrationDLL& THelixIntegrationDLL::Instance() {
    static THelixIntegrationDLL instance;
    return instance;
}

THelixIntegrationDLL::THelixIntegrationDLL() : impl_(std::make_unique<TImpl>()) {}

THelixIntegrationDLL::~THelixIntegrationDLL() = default;

void THelixIntegrationDLL::SetSettings(const TRunnerSettings* settings) { impl_->settings = settings; }

bool THelixIntegrationDLL::HelixConnect() {
    TMethodMark mark("Connect");
    // A second connect keeps the existing proxy and returns true without touching the bus.
    if (impl_->proxy) return true;
    try {
        // Raised inside the try, so missing settings take the same log-and-return-false path as
        // other failures.
        if (!impl_->settings) throw EStratumError("The runner's settings allow no outside classes");
        auto busClass = std::make_unique<TBusClass>(impl_->settings->helixClass, *impl_->settings);
        // A component that is not installed fails here with the bus's message,
        // not at the first call.
        busClass->Activate();
        auto proxy = BusCall([&] {
            return std::make_unique<THelixProxy>(busClass->Connection(), busClass->ClassName(), busClass->ObjectPath());
        });
        impl_->busClass = std::move(busClass);
        impl_->proxy = std::move(proxy);
    } catch (const std::exception& e) {
        // Leaves the binding unconnected after any failure; the new objects are stored only after
        // every step has succeeded.
        impl_->Release();
        return impl_->Fail("\r\n" + std::string(e.what()), e.what());
    }
    return true;
}

bool THelixIntegrationDLL::HelixInit(const std::string& request, const std::string& dataSetText,
                                     const std::string& organisationCode, int& job) {
    TMethodMark mark("Helix Init");
    VantorLog().Log("Processing Helix request", 1, request, lsDebug);
    if (!impl_->RequireConnected()) return false;
    // The log's current level is read before the call and sent to the component along with the
    // job's data.
    const int level = VantorLog().Level();
    return impl_->Guarded("Helix Init failed", [&] {
        // job is written only when Init returns; after a bus error it keeps the caller's value.
        job = impl_->proxy->Init(request, organisationCode, dataSetText, level);
    });
}

bool THelixIntegrationDLL::HelixStatus(int job, std::string& statusText, int& status) {
    if (!impl_->RequireConnected()) return false;
    VantorLog().Log("Helix Status", 1, "", lsDebug);
    // Both outputs are assigned together from the returned pair, so on failure neither changes.
    return impl_->Guarded("Helix Status failed", [&] { std::tie(statusText, status) = impl_->proxy->Status(job); });
}

bool THelixIntegrationDLL::HelixCancel(int job) {
    TMethodMark mark("Cancel");
    if (!impl_->RequireConnected()) return false;
    return impl_->Guarded("Helix Cancel failed", [&] { impl_->proxy->Cancel(job); });
}

void THelixIntegrationDLL::HelixDisconnect() {
    TMethodMark mark("Helix Disconnect");
    // No logout call is made; the proxy and its connection are simply dropped.
    impl_->Release();
}

bool THelixIntegrationDLL::Connected() const { return impl_->proxy != nullptr; }

const std::string& THelixIntegrationDLL::LastFailure() const { return impl_->lastFailure; }

}  // namespace stratum
