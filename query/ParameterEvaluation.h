// The values of an SQL Statement parameter: the user IDs a HOSTUSERS(...)
// call names, or the first column of its SQL run on a host database, joined
// so that they can stand inside "IN (...)".
#pragma once

#include <string>

#include "query/QueryParameter.h"

namespace stratum {

class THostDataBase;
class TSQLUserList;

// Raises "Error running SQL Help Item SQL :\r\n" + the SQL + "\r\n" + the
// cause when the SQL fails (or names HOSTUSERS and no users are given).
std::string EvaluateSQLParameter(const TQueryParameter& parameter, THostDataBase& host, const TSQLUserList* users);

// The same as an evaluator for TQueryParameter::SetEvaluator; host and users
// must outlive the parameter's use of it.
TQueryParameter::TEvaluator HostDatabaseEvaluator(THostDataBase& host, const TSQLUserList* users);

}  // namespace stratum
