// TQueryOutputHitlist: an output that hands one integer column of a
// statement's rows to a named search of the host clinical system, which keeps
// them as the search's hit list. The writer is in outputs/HitlistWriter.h.
//
// Owns its search (the host's object for it is shared with the suite's search list).
#pragma once

#include <string>

#include "query/QueryOutput.h"
#include "session/SQLUser.h"

namespace stratum {

class TQueryOutputHitlist : public TQueryOutput {
public:
    explicit TQueryOutputHitlist(TPremQuery& query) : TQueryOutput(query, TQueryOutputType::Hitlist) {}

    std::string FieldName;
    TSearch Search;
    TStatement* Statement = nullptr;  // not owned

    void RenameField(const TStatement& statement, const std::string& oldName, const std::string& newName) override;
    // Finds the statement by StatementName and the search by SearchName in the
    // suite's search list, asking the list to create a search it lacks
    // ("Unable to create search <name>", message 24, when it cannot).
    bool ReadXml(const pugi::xml_node& output) override;
    bool WriteXml(pugi::xml_node output) const override;
};

}  // namespace stratum
