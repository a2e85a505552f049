// THostSystemBus: a host clinical system published as a session bus service,
// used wherever the built-in local host system is. The system settings'
// ClassName is the service's bus name; the runner's settings must list it
// ([Automation] AllowedClasses), else nothing is started and creation fails.
//
// The service serves QVNRunner.HostSystem (runner/QVNHostSystem.xml) on the
// object path made of its name, and one QVNRunner.HostSearch object per
// search; SearchListItem gives that object's path. Arguments the host
// interface takes by reference come back from the bus as out arguments and
// are written back into the caller's variables.
//
// Creating the adapter activates the service, so a host system that is not
// installed (or does not start) fails at creation with the bus's message, as
// a missing class fails to be created. Every call after that is a blocking
// call from the session's thread; a bus error becomes EStratumError with the
// service's message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session/HostInterface.h"

namespace stratum {

class TBusClass;
struct TRunnerSettings;

class THostSystemBus : public IHostInterface {
public:
    // Raises EStratumError when the name is not allowed or the service cannot
    // be activated.
    THostSystemBus(const std::string& className, const TRunnerSettings& settings);
    ~THostSystemBus() override;

    // The host interface fallback (SetHostInterfaceFallback): every class name
    // the program does not know itself is taken for a host system on the bus.
    static std::unique_ptr<IHostInterface> Create(const std::string& className, const THostInterfaceContext& context);

    void InitLogging(const std::string& errorLog, const std::string& appLog, const std::string& sqlLog,
                     const std::string& auditLog, int maxSize, int customerID) override;
    void SetInifileName(const std::string& settingsFile) override;
    bool Login(const std::string& connectionOrAlias, const std::string& loginName,
               const std::string& password) override;
    int LoggedUserID() override;
    std::string DBVersion() override;
    std::string OrganisationNationalCode() override;
    std::vector<THostUser> ActiveUsers() override;
    std::string UserNameFromID(int userID) override;
    std::string LicenseString() override;
    bool SupportsHitLists() override;

    void SearchListSQLReadAll() override;
    int SearchListCount() override;
    std::shared_ptr<IHostSearch> SearchListItem(int index) override;
    bool SearchListAddExternalSearch(const std::string& definition) override;

    int ExternalDataInit(std::string& request) override;
    int ExternalDataStatus(int& handle, std::string& statusText) override;
    void ExternalDataCancel(int& handle) override;

    void Logout() override;

private:
    class TProxy;
    // Shared with the search objects, which may outlive this object (a query
    // keeps its hit list's search) and call through the same connection.
    std::shared_ptr<TBusClass> bus_;
    std::unique_ptr<TProxy> proxy_;
};

}  // namespace stratum
