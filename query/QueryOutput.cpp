/*
 * Maps output kinds to and from their OutputType texts, builds the file path of an output, and
 * keeps the ordered list of outputs a query defines. ReadXml clears the list and rebuilds it from
 * the Output elements in Sequence order, creating each active output through AddOutput. ExcelMerge
 * elements, and hit lists on hosts without them, go into kept_ with the number of active outputs
 * read before them. WriteXml replays that order, putting kept copies between the active outputs
 * and renumbering Sequence from 1 across both. TSourcesScope installs a writer's sources and
 * restores the previous ones when it ends.
 */
#include "query/QueryOutput.h"

#include "functions/FileFuncs.h"
#include "functions/StringFuncs.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryOutputHitlist.h"
#include "query/QueryXml.h"

namespace stratum {

namespace {

// The index of each text is the value of its TQueryOutputType, so this order must match the enum.
constexpr const char* kTypes[] = {"OutputGrid", "ExcelMerge", "DataExport", "Hitlist"};

}  // namespace

// Case-insensitive search over the four texts; a text that matches none, including an empty one,
// gives OutputGrid, while "dataexport" gives DataExport (2).
TQueryOutputType QueryOutputTypeFromText(std::string_view text) {
    for (int i = 0; i < 4; ++i)
        if (SameText(text, kTypes[i])) return static_cast<TQueryOutputType>(i);
    return TQueryOutputType::OutputGrid;
}

// A value outside 0..3 gives "OutputGrid", so a text is always returned.
const char* QueryOutputTypeText(TQueryOutputType type) {
    const int i = static_cast<int>(type);
    return i >= 0 && i < 4 ? kTypes[i] : "OutputGrid";
}

// Both names are checked before anything is joined. With SQLName "Counts", OutputName "Output 1"
// and ".csv" the path is the output folder joined with "Counts_Output 1.csv".
std::string TQueryOutput::OutputPath(std::string_view extension) const {
    CheckFileNameComponent(query_.SQLName(), "Query name");
    CheckFileNameComponent(OutputName, "Output name");
    return JoinPath(query_.Environment().OutputFolder, query_.SQLName() + "_" + OutputName + std::string(extension));
}

// ---- the list ------------------------------------------------------------------------------

TQueryOutputList::~TQueryOutputList() { Clear(); }

// ExcelMerge returns before anything is appended, so neither the list nor the numbering changes.
// The default name uses the new size: a third output becomes "Output 3".
TQueryOutput* TQueryOutputList::AddOutput(TQueryOutputType type) {
    std::unique_ptr<TQueryOutput> output;
    switch (type) {
        case TQueryOutputType::OutputGrid: output = std::make_unique<TQueryOutputGrid>(query_); break;
        case TQueryOutputType::DataExport: output = std::make_unique<TQueryDatasetExport>(query_); break;
        case TQueryOutputType::Hitlist: output = std::make_unique<TQueryOutputHitlist>(query_); break;
        case TQueryOutputType::ExcelMerge: return nullptr;
    }
    items_.push_back(std::move(output));
    items_.back()->OutputName = "Output " + std::to_string(items_.size());
    return items_.back().get();
}

// Compares by identity; -1 when the output is not in this list.
int TQueryOutputList::IndexOf(const TQueryOutput* output) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == output) return static_cast<int>(i);
    return -1;
}

// Popping from the back frees the outputs last first.
void TQueryOutputList::Clear() {
    while (!items_.empty()) items_.pop_back();
    kept_.clear();
}

// Only grid outputs are checked; data exports and hit lists never count.
bool TQueryOutputList::HasSpreadsheetOutput() const {
    for (const auto& o : items_)
        if (const auto* g = dynamic_cast<const TQueryOutputGrid*>(o.get()))
            if (g->ExportToExcel == TExportFormat::COM || g->ExportToExcel == TExportFormat::SpeedCOM) return true;
    return false;
}

void TQueryOutputList::RenameField(const TStatement& statement, const std::string& oldName, const std::string& newName) {
    for (const auto& o : items_) o->RenameField(statement, oldName, newName);
}

// The list's current sources are moved into saved_ before the new ones go in; the destructor moves
// them back, so nested scopes unwind in reverse order.
TQueryOutputList::TSourcesScope::TSourcesScope(TQueryOutputList& list, TOutputSources sources)
    : list_(list), saved_(std::move(list.sources_)) {
    list_.sources_ = std::move(sources);
}

TQueryOutputList::TSourcesScope::~TSourcesScope() { list_.sources_ = std::move(saved_); }

void TQueryOutputList::ReadXml(const pugi::xml_node& outputs, bool supportsHitLists, std::vector<std::string>& problems) {
    // Clearing first means a second read replaces the outputs instead of appending to them.
    Clear();
    if (!outputs.attribute("Count")) problems.push_back("Outputs Count missing");
    const int count = XmlInt(AttrText(outputs, "Count"));
    for (const auto& [n, e] : ChildrenInSequence(outputs, "Output", count)) {
        std::string name;
        if (!AttrText(e, "OutputName", name)) problems.push_back("Output " + std::to_string(n) + " OutputName missing");
        const TQueryOutputType type = QueryOutputTypeFromText(AttrText(e, "OutputType"));
        // ExcelMerge makes no output, nor does a hit list on a host without
        // them; both are kept in their place and written back, so that saving
        // the query never drops them.
        if (type == TQueryOutputType::ExcelMerge || (type == TQueryOutputType::Hitlist && !supportsHitLists)) {
            // before records how many active outputs precede the element. An ExcelMerge read after
            // two grids gets 2 and is written between the second and third output.
            kept_.push_back({items_.size(), std::make_unique<TKeptXml>(e)});
            continue;
        }
        // AddOutput cannot return nullptr here because ExcelMerge was diverted above. Name and
        // Description are set after ReadXml, so the stored values replace the default name from
        // AddOutput.
        TQueryOutput* output = AddOutput(type);
        output->ReadXml(e);
        output->OutputName = name;
        output->Description = AttrText(e, "Description");
    }
}

bool TQueryOutputList::WriteXml(pugi::xml_node query) const {
    pugi::xml_node outs = query.append_child("Outputs");
    // Count includes the kept elements, so it matches the number of Output elements written.
    SetAttr(outs, "Count", std::to_string(items_.size() + kept_.size()));
    bool complete = true;
    int sequence = 0;
    size_t k = 0;
    // Writes every kept element whose before equals the given index. k only moves forward because
    // kept_ is filled in reading order, so its before values never decrease. Each copy gets its
    // Sequence attribute, which is added first when missing, set to the next running number.
    auto writeKept = [&](size_t before) {
        for (; k < kept_.size() && kept_[k].before == before; ++k) {
            pugi::xml_node copy = outs.append_copy(kept_[k].element->Node());
            pugi::xml_attribute seq = copy.attribute("Sequence");
            if (!seq) seq = copy.prepend_attribute("Sequence");
            seq.set_value(std::to_string(++sequence).c_str());
        }
    };
    for (size_t i = 0; i < items_.size(); ++i) {
        writeKept(i);
        const TQueryOutput& o = *items_[i];
        pugi::xml_node e = outs.append_child("Output");
        SetAttr(e, "Sequence", std::to_string(++sequence));
        SetAttr(e, "OutputName", o.OutputName);
        SetAttr(e, "Description", o.Description);
        SetAttr(e, "OutputType", QueryOutputTypeText(o.OutputType()));
        // An output whose definition is incomplete still has its element written; only the result
        // turns false.
        if (!o.WriteXml(e)) complete = false;
    }
    // Kept elements read after the last active output are written at the end.
    writeKept(items_.size());
    return complete;
}

}  // namespace stratum
