// What the query functions of a run take from the logged-in session: a new
// identifier cipher for each function list (keyed by the list's key-set name
// with the session's triple-DES passphrase), the suite database for the
// identifier lookup, and the suite users' function texts.
#pragma once

#include "dataaccess/QueryFunctions.h"

namespace stratum {

class TDataModuleSQL;
class TSQLUserList;

// users may be nullptr (USERFUNCTIONFROMID is then refused by name). The
// session and the users must outlive every function list made with the result.
TQueryFuncServices QueryFuncServicesOf(TDataModuleSQL& session, const TSQLUserList* users);

}  // namespace stratum
