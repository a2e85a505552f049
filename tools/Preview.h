// The preview of a stored query for its author: each statement's kind, host
// database and the SQL a run would send after preparation, with what the run
// would create, for an installation opened as the runner opens it (the
// runner home's system settings file, the suite database, the host databases
// and the persisted login of the system). Nothing is written anywhere: no
// login is persisted, no settings file, folder or key is made, no statement
// runs and no temporary table number is taken; the databases are only read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/QueryRun.h"

namespace stratum {

struct TPreviewRequest {
    std::string folder;                  // the installation (its runner home is <folder>/home)
    std::string alias = "Demo";          // the system, as a client names it at login
    std::string guid;                    // the stored query
    std::vector<std::string> variables;  // the caller's variables, as RunQuery takes them
};

struct TQueryPreview {
    std::string sqlName;
    std::string guid;
    // Variables a run passes over without a word, each with the reason (not
    // eight fields, an empty last field not counted; or no parameter of that
    // name): an author wants to know.
    std::vector<std::pair<std::string, std::string>> ignoredVariables;
    std::vector<TStatementPreview> statements;
    // Every statement prepared.
    bool AllPrepared() const;
};

// Raises EStratumError when the installation cannot be opened as the runner
// would open it, the persisted login does not log in, the query is not there,
// or a variable is refused (with the refusal's own message).
TQueryPreview PreviewStoredQuery(const TPreviewRequest& request);

// The report as the admin tool prints it: per statement its number, name,
// kind and host database, then the prepared SQL indented, then a "creates:"
// line for each thing its run would make, or "error:" and the message.
std::string FormatPreview(const TQueryPreview& preview);

}  // namespace stratum
