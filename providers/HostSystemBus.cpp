/*
 * Adapts a host system service on the session bus to IHostInterface: each method is one proxy call
 * through BusCall, with out-parameters copied back from the returned tuples. The constructor
 * validates and activates the class, then opens the main object at the name's path. Searches are
 * separate objects at paths the service returns. Each THostSearchBus shares the bus class, so its
 * connection stays alive while a search is held, even after the THostSystemBus is gone.
 */
#include "providers/HostSystemBus.h"

#include <tuple>
#include <utility>

#include "providers/BusClass.h"
#include "providers/QVNHostSystemProxy.h"
#include "functions/StratumError.h"
#include "session/RunnerSettings.h"

namespace stratum {

namespace {

// One proxy type per interface; registering in the constructor and unregistering in the destructor
// bracket its life on the bus class's connection.
template <class Interface>
class TInterfaceProxy : public sdbus::ProxyInterfaces<Interface> {
public:
    TInterfaceProxy(TBusClass& bus, const std::string& objectPath)
        : sdbus::ProxyInterfaces<Interface>(bus.Connection(), bus.ClassName(), objectPath) {
        this->registerProxy();
    }
    ~TInterfaceProxy() { this->unregisterProxy(); }
};

using TSearchProxy = TInterfaceProxy<QVNRunner::HostSearch_proxy>;

// One search of the host system: the service's object at the path its search
// list gave.
class THostSearchBus : public IHostSearch {
public:
    // bus_ is declared before proxy_, so it is initialised first and *bus_ is valid while the
    // proxy is built, and the proxy is destroyed before the connection.
    THostSearchBus(std::shared_ptr<TBusClass> bus, const std::string& objectPath)
        : bus_(std::move(bus)), proxy_(BusCall([&] { return std::make_unique<TSearchProxy>(*bus_, objectPath); })) {}

    std::string SearchName() override {
        return BusCall([&] { return proxy_->SearchName(); });
    }

    bool ApplyLock(std::string& reason) override {
        // reason goes in, and the service's reply replaces it; the bool says whether the lock was
        // taken.
        const auto [reasonOut, locked] = BusCall([&] { return proxy_->ApplyLock(reason); });
        reason = reasonOut;
        return locked;
    }

    bool ClearHitlist() override {
        return BusCall([&] { return proxy_->ClearHitlist(); });
    }

    void Populate(const std::vector<std::int32_t>* patientIDs) override {
        // The bus has no null array: a flag beside an empty one says "no array".
        static const std::vector<std::int32_t> none;
        // Example: a null pointer sends an empty array with the flag true; an empty vector sends
        // an empty array with the flag false.
        BusCall([&] { proxy_->Populate(patientIDs ? *patientIDs : none, patientIDs == nullptr); });
    }

    bool UnLock() override {
        return BusCall([&] { return proxy_->UnLock(); });
    }

private:
    std::shared_ptr<TBusClass> bus_;
    std::unique_ptr<TSearchProxy> proxy_;
};

}  // namespace

// Defined here, so the header needs only a forward declaration; it inherits the shared
// constructor.
class THostSystemBus::TProxy : public TInterfaceProxy<QVNRunner::HostSystem_proxy> {
public:
    using TInterfaceProxy::TInterfaceProxy;
};

// The TBusClass constructor raises on an invalid or disallowed name before opening a connection,
// and activation raises here if the service cannot start.
THostSystemBus::THostSystemBus(const std::string& className, const TRunnerSettings& settings)
    : bus_(std::make_shared<TBusClass>(className, settings)) {
    bus_->Activate();
    proxy_ = BusCall([&] { return std::make_unique<TProxy>(*bus_, bus_->ObjectPath()); });
}

THostSystemBus::~THostSystemBus() = default;

std::unique_ptr<IHostInterface> THostSystemBus::Create(const std::string& className,
                                                       const THostInterfaceContext& context) {
    // Without the runner's settings nothing says the name may be started.
    if (!context.runnerSettings)
        throw EStratumError("The class \"" + className + "\" is not one the runner may start (no runner settings)");
    return std::make_unique<THostSystemBus>(className, *context.runnerSettings);
}

void THostSystemBus::InitLogging(const std::string& errorLog, const std::string& appLog, const std::string& sqlLog,
                                 const std::string& auditLog, int maxSize, int customerID) {
    BusCall([&] { proxy_->InitLogging(errorLog, appLog, sqlLog, auditLog, maxSize, customerID); });
}

void THostSystemBus::SetInifileName(const std::string& settingsFile) {
    BusCall([&] { proxy_->SetInifileName(settingsFile); });
}

bool THostSystemBus::Login(const std::string& connectionOrAlias, const std::string& loginName,
                           const std::string& password) {
    return BusCall([&] { return proxy_->Login(connectionOrAlias, loginName, password); });
}

int THostSystemBus::LoggedUserID() {
    return BusCall([&] { return proxy_->LoggedUserID(); });
}

std::string THostSystemBus::DBVersion() {
    return BusCall([&] { return proxy_->DBVersion(); });
}

std::string THostSystemBus::OrganisationNationalCode() {
    return BusCall([&] { return proxy_->OrganisationNationalCode(); });
}

std::vector<THostUser> THostSystemBus::ActiveUsers() {
    // Each user arrives as a tuple in the order ID, title, surname, forenames, function, and is
    // unpacked into a THostUser.
    const auto users = BusCall([&] { return proxy_->ActiveUsers(); });
    std::vector<THostUser> result;
    result.reserve(users.size());
    for (const auto& u : users) {
        THostUser& h = result.emplace_back();
        std::tie(h.userID, h.title, h.surname, h.forenames, h.userFunction) = u;
    }
    return result;
}

std::string THostSystemBus::UserNameFromID(int userID) {
    return BusCall([&] { return proxy_->UserNameFromID(userID); });
}

std::string THostSystemBus::LicenseString() {
    return BusCall([&] { return proxy_->LicenseString(); });
}

bool THostSystemBus::SupportsHitLists() {
    return BusCall([&] { return proxy_->SupportsHitLists(); });
}

void THostSystemBus::SearchListSQLReadAll() {
    BusCall([&] { proxy_->SearchListSQLReadAll(); });
}

int THostSystemBus::SearchListCount() {
    return BusCall([&] { return proxy_->SearchListCount(); });
}

std::shared_ptr<IHostSearch> THostSystemBus::SearchListItem(int index) {
    // The service names each search by object path; the proxy is built at that path on this
    // class's connection.
    const sdbus::ObjectPath path = BusCall([&] { return proxy_->SearchListItem(index); });
    // Sharing bus_ keeps the connection alive for as long as the returned search is held.
    return std::make_shared<THostSearchBus>(bus_, path);
}

bool THostSystemBus::SearchListAddExternalSearch(const std::string& definition) {
    return BusCall([&] { return proxy_->SearchListAddExternalSearch(definition); });
}

int THostSystemBus::ExternalDataInit(std::string& request) {
    // request is in-out: the service's version replaces the caller's, and the handle is the return
    // value.
    const auto [requestOut, handle] = BusCall([&] { return proxy_->ExternalDataInit(request); });
    request = requestOut;
    return handle;
}

int THostSystemBus::ExternalDataStatus(int& handle, std::string& statusText) {
    // The handle is in-out as well; the status code is the return value.
    const auto [handleOut, text, status] = BusCall([&] { return proxy_->ExternalDataStatus(handle); });
    handle = handleOut;
    statusText = text;
    return status;
}

void THostSystemBus::ExternalDataCancel(int& handle) {
    // The service's returned handle replaces the caller's.
    handle = BusCall([&] { return proxy_->ExternalDataCancel(handle); });
}

void THostSystemBus::Logout() {
    BusCall([&] { proxy_->Logout(); });
}

}  // namespace stratum
