// TRunContext: everything a run takes from the session around it, handed to
// the run driver when the run is made. The runner fills it from its logged-in
// session; a test fills it from the host databases it made itself. Nothing in
// engine/ reaches the session any other way, so a run without a context cannot
// exist, and a context without one of its parts is refused when the run is made
// (a programming error, never a silent pass).
#pragma once

#include <functional>
#include <string>

#include "dataaccess/BespokeData.h"
#include "dataaccess/Populations.h"
#include "dataaccess/QueryFunctions.h"
#include "dataaccess/TempTables.h"
#include "dataaccess/VkQuery.h"
#include "session/SystemParams.h"

namespace stratum {

class THelixIntegrationDLL;
class THostDatabaseList;
class TSQLUser;
class TSQLUserList;
class TVantorLog;

// What the query result file's header says of its source besides the query.
struct TDataSetFileSource {
    int utilityNumber = 0;
    int customerID = 0;
    std::string utilityText;
    std::string organisationName;
    std::string organisationGUID;
    std::string programVersion;
    // New files may be read by the owner's group too (setting GroupRead).
    bool groupRead = false;
};

struct TRunContext {
    // The host databases a statement may run on (not owned). A statement runs
    // on the one its storage name gives, else on the first.
    THostDatabaseList* hostDatabases = nullptr;
    // The user running the query (not owned): only one with the metadata
    // permission may change the structure of a database.
    const TSQLUser* user = nullptr;
    // The suite's users, for SQL Statement parameters that name HOSTUSERS(...)
    // (not owned; may be absent, and such a parameter then fails by name).
    const TSQLUserList* users = nullptr;
    // Told with the query's GUID after every completed run (the run report).
    std::function<void(const std::string& guid)> reportRun;
    // Reports a failure that must not stop the run (message, message number).
    std::function<void(const std::string& message, int number)> showError;
    // Where the run logs its progress and its errors (not owned).
    TVantorLog* log = nullptr;
    // The suite's values of the system parameters and the clock of $TODAY and
    // the date functions; the run adds the query's version and the statement's
    // connection string.
    TSystemParamValues systemParams;
    // What the $-functions of the statements take from the session (the
    // identifier cipher, the suite database, the users); parts may be missing,
    // and a function that needs one is then refused by name.
    TQueryFuncServices functionServices;
    // The identifier of the key set a query's LicensedBy names; -1 when there is
    // none of that name. Missing: no key set is known.
    std::function<int(const std::string& keySetName)> keySetID;
    // The suite database's registry of temporary tables and their names, and
    // the populations' registry and tables (the run adds the host databases).
    TTempTableServices tempTableServices;
    TPopulationServices populationServices;
    // The header values of the query result file (CreateExportFile).
    TDataSetFileSource dataSetFileSource;
    // The stored query of a GUID (its SQLName and Category), for the message
    // that names the query whose population must be built first.
    std::function<bool(const std::string& guid, std::string& sqlName, std::string& category)> storedQuery;
    // Get External Data statements on host databases that the data service
    // library does not serve: the host interface's calls and the suite's login.
    TExternalDataSource externalData;
    // Bespoke Data statements: the provider binding and what it is given.
    TBespokeDataSource bespokeData;
    // The Helix integration component's binding (not owned); absent: Helix
    // statements fail by name.
    THelixIntegrationDLL* helix = nullptr;
};

}  // namespace stratum
