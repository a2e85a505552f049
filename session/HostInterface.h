// IHostInterface: the calls the suite makes on the host clinical system's own
// automation object. The implementation is chosen by the system setting
// "ClassName"; the suite relies only on the calls and results below.
//
// Search objects (IHostSearch) are the host system's hit lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace stratum {

class THostDataBase;
struct TRunnerSettings;

struct THostUser {
    int userID = 0;
    std::string title;
    std::string surname;
    std::string forenames;
    std::string userFunction;
};

class IHostSearch {
public:
    virtual ~IHostSearch() = default;
    virtual std::string SearchName() = 0;
    // Locks the hit list against other writers; reason says who holds it when refused.
    virtual bool ApplyLock(std::string& reason) = 0;
    virtual bool ClearHitlist() = 0;
    // Replaces the hit list's patients; nullptr stands for Null (an empty hit list).
    virtual void Populate(const std::vector<std::int32_t>* patientIDs) = 0;
    virtual bool UnLock() = 0;
};

class IHostInterface {
public:
    virtual ~IHostInterface() = default;

    virtual void InitLogging(const std::string& errorLog, const std::string& appLog, const std::string& sqlLog,
                             const std::string& auditLog, int maxSize, int customerID) = 0;
    virtual void SetInifileName(const std::string& settingsFile) = 0;
    virtual bool Login(const std::string& connectionOrAlias, const std::string& loginName,
                       const std::string& password) = 0;
    virtual int LoggedUserID() = 0;
    virtual std::string DBVersion() = 0;
    virtual std::string OrganisationNationalCode() = 0;
    virtual std::vector<THostUser> ActiveUsers() = 0;
    virtual std::string UserNameFromID(int userID) = 0;
    virtual std::string LicenseString() = 0;
    virtual bool SupportsHitLists() = 0;

    virtual void SearchListSQLReadAll() = 0;
    virtual int SearchListCount() = 0;
    virtual std::shared_ptr<IHostSearch> SearchListItem(int index) = 0;
    virtual bool SearchListAddExternalSearch(const std::string& definition) = 0;

    // External data requests: status 1 finished, 2 or 3 failed (text = message), else running.
    virtual int ExternalDataInit(std::string& request) = 0;
    virtual int ExternalDataStatus(int& handle, std::string& statusText) = 0;
    virtual void ExternalDataCancel(int& handle) = 0;

    virtual void Logout() = 0;
};

// What an implementation may use: the system's main host database, and the
// runner's settings, which say which outside classes may be started (null
// where the caller has none: then no outside class can be created).
struct THostInterfaceContext {
    THostDataBase* mainHostDatabase = nullptr;
    const TRunnerSettings* runnerSettings = nullptr;
};

using THostInterfaceFactory = std::function<std::unique_ptr<IHostInterface>(const THostInterfaceContext&)>;
// Creates the host system of a class name nothing registered: host systems
// that live outside this program and are found by their name. This floor
// cannot reach them itself; the program that can installs the fallback.
using THostInterfaceFallback =
    std::function<std::unique_ptr<IHostInterface>(const std::string& className, const THostInterfaceContext&)>;

// Implementations register under their class name ("Stratum.LocalHost", ...).
void RegisterHostInterfaceClass(const std::string& className, THostInterfaceFactory factory);
// Replaces the fallback (an empty function removes it).
void SetHostInterfaceFallback(THostInterfaceFallback fallback);
// Creates the implementation registered under className (names ignore case),
// else the fallback's for a non-empty name; raises EStratumError for an empty
// name, for an unknown one when there is no fallback, and passes on the
// fallback's own failures.
std::unique_ptr<IHostInterface> CreateHostInterface(const std::string& className, const THostInterfaceContext& context);

}  // namespace stratum
