/*
 * Reads and writes the hit list output's XML element, and keeps its field name in step when a
 * field is renamed. ReadXml finds the statement and then the search by name. It loads the
 * environment's search list first and asks the list to add an external search when the name is
 * missing. WriteXml writes nothing unless the statement, search name and field name are all set,
 * and it reports problems through the environment's ShowError when one is present.
 */
#include "query/QueryOutputHitlist.h"

#include "query/PremQuery.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// Message numbers passed to ShowError with the text: this one for write failures, the next for
// read failures.
constexpr int kMsgHitlistWrite = 25;
constexpr int kMsgHitlistRead = 24;

}  // namespace

// Only the field name is compared; the statement argument is ignored, so a rename of that name in
// any statement renames this field.
void TQueryOutputHitlist::RenameField(const TStatement&, const std::string& oldName, const std::string& newName) {
    if (FieldName == oldName) FieldName = newName;
}

bool TQueryOutputHitlist::ReadXml(const pugi::xml_node& output) {
    const pugi::xml_node own = output.child("OutputHitlist");
    // Attributes come from an OutputHitlist child when there is one, otherwise from the output
    // element itself, so both layouts load.
    const pugi::xml_node e = own ? own : output;
    const TQueryEnvironment& env = Query().Environment();
    Statement = Query().Statements().FindByName(AttrText(e, "StatementName"));
    // Without a matching statement the read fails before the search is looked at.
    if (!Statement) return false;
    const std::string name = AttrText(e, "SearchName");
    // The name is kept even when no search list is available; in that case the read still succeeds
    // with only the name set.
    Search.name = name;
    if (TSearchList* searches = env.Searches) {
        if (!searches->Loaded()) searches->LoadAll();
        if (TSearch* found = searches->FindByName(name)) {
            Search.Assign(*found);
        } else if (searches->AddExternal(name) && searches->Count() > 0) {
            Search.Assign(searches->Items(searches->Count() - 1));
        } else {
            if (env.ShowError) env.ShowError("Unable to create search " + name, kMsgHitlistRead);
            return false;
        }
    }
    FieldName = AttrText(e, "FieldName");
    return true;
}

bool TQueryOutputHitlist::WriteXml(pugi::xml_node output) const {
    const TQueryEnvironment& env = Query().Environment();
    if (!Statement) {
        if (env.ShowError) env.ShowError("Hitlist output definition incomplete : No Statement assigned", kMsgHitlistWrite);
        return false;
    }
    // Any of the three names being empty blocks the write, so a half-defined output never reaches
    // the file.
    if (Statement->StatementName().empty() || Search.name.empty() || FieldName.empty()) {
        if (env.ShowError) env.ShowError("Hitlist output definition incomplete", kMsgHitlistWrite);
        return false;
    }
    pugi::xml_node e = output.append_child("OutputHitlist");
    SetAttr(e, "StatementName", Statement->StatementName());
    SetAttr(e, "SearchName", Search.name);
    SetAttr(e, "FieldName", FieldName);
    return true;
}

}  // namespace stratum
