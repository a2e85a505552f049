/*
 * Builds the service bundles that temporary tables and populations use from a logged-in session:
 * pointers into the session and its parameters, plus lambdas that capture the session by reference
 * to hand out temporary table names and report errors.
 */
#include "session/TableServices.h"

#include "session/DataModuleSQL.h"
#include "session/StratumParams.h"

namespace stratum {

TTempTableServices TempTableServicesOf(TDataModuleSQL& session, TStratumParams& params) {
    TTempTableServices services;
    services.suiteDatabase = &session.SuiteDatabase();
    // The name is fetched from the store at each call, not once here, so every table built from
    // these services gets a fresh one.
    services.newTempTableName = [&session] { return session.Store().NewTempTableName(); };
    services.showError = [&session](const std::string& message, int number) { session.ShowError(message, number); };
    services.hostDatabases = &params.HostDatabases();
    return services;
}

TPopulationServices PopulationServicesOf(TDataModuleSQL& session) {
    TPopulationServices services;
    services.suiteDatabase = &session.SuiteDatabase();
    services.showError = [&session](const std::string& message, int number) { session.ShowError(message, number); };
    return services;
}

}  // namespace stratum
