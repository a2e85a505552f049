// TSessionQueries: the stored queries of a logged-in session. It gives each
// query the environment it works in (suite parameters, main host database,
// suite database and file store), makes fresh queries, and owns the session's
// query list. The runner makes one for its session; a test makes one for the
// session it logged in.
//
// Owns: the query list, the SQL help list and the suite services the queries
// reach the session by.
#pragma once

#include <memory>

#include "query/PremQuery.h"

namespace stratum {

class TDataModuleSQL;
class TPremQueryList;
class TSQLHelpList;
class TStratumParams;

class TSessionQueries {
public:
    // The data module and its parameters must outlive this object.
    explicit TSessionQueries(TDataModuleSQL& dm);
    ~TSessionQueries();
    TSessionQueries(const TSessionQueries&) = delete;
    TSessionQueries& operator=(const TSessionQueries&) = delete;

    // The environment of the session now (the settings may change at a login).
    TQueryEnvironment Environment();
    // A fresh query of the session (what a run or a member of the runner reads
    // a stored query into).
    std::unique_ptr<TPremQuery> NewQuery();
    // Every row of VKSQLFILES, loaded when the list is empty (a store without
    // queries is read again on every call).
    TPremQueryList& QueryList();
    // Every row of VKSQLHELP (the help entries parameters refer to by GUID),
    // loaded when the list is empty, like the query list.
    TSQLHelpList& HelpList();

private:
    class TServices;
    TDataModuleSQL& dm_;
    TStratumParams& params_;
    std::unique_ptr<TServices> services_;
    std::unique_ptr<TPremQueryList> list_;
    std::unique_ptr<TSQLHelpList> helpList_;
};

}  // namespace stratum
