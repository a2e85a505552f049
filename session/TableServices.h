// What temporary tables and populations take from the logged-in session: the
// suite database (their registries, the population tables and the numbers of
// new temporary tables) and the error report.
#pragma once

#include "dataaccess/Populations.h"
#include "dataaccess/TempTables.h"

namespace stratum {

class TDataModuleSQL;
class TStratumParams;

// The session and its parameters must outlive every table made with the result.
TTempTableServices TempTableServicesOf(TDataModuleSQL& session, TStratumParams& params);
TPopulationServices PopulationServicesOf(TDataModuleSQL& session);

}  // namespace stratum
