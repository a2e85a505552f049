// TQueryOutput and TQueryOutputList: the things a run of a query produces from
// the data sets its statements left open -- grid outputs, data exports and hit
// lists -- as the query file defines them.
//
// The list owns its outputs in file order, which is the order of writing. It
// also keeps, in their places, the Output elements that take no part in a run
// (ExcelMerge, and hit lists on a host system without them), so that saving a
// query never drops them. The writers live above the query document
// (outputs/); what they need of a run reaches the objects through the list's
// TOutputSources, set by the writer for the length of a write.
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/OutputObject.h"

namespace stratum {

class TPremQuery;
class TStatement;
class TVkQuery;

// OutputType texts, compared without regard to case; any other text is OutputGrid.
enum class TQueryOutputType : int { OutputGrid = 0, ExcelMerge = 1, DataExport = 2, Hitlist = 3 };
TQueryOutputType QueryOutputTypeFromText(std::string_view text);
const char* QueryOutputTypeText(TQueryOutputType type);

class TQueryOutput {
public:
    TQueryOutput(TPremQuery& query, TQueryOutputType type) : query_(query), type_(type) {}
    virtual ~TQueryOutput() = default;
    TQueryOutput(const TQueryOutput&) = delete;
    TQueryOutput& operator=(const TQueryOutput&) = delete;

    std::string Description;
    std::string OutputName;
    TPremQuery& Query() const { return query_; }
    TQueryOutputType OutputType() const { return type_; }

    // A statement's column changed its name.
    virtual void RenameField(const TStatement& statement, const std::string& oldName, const std::string& newName) {}
    // The kind's element (or the Output element itself when it has none).
    // False when the output cannot be used (the reasons are reported through
    // the query's ShowError where the kind says so).
    virtual bool ReadXml(const pugi::xml_node& output) = 0;
    // Appends the kind's element; false when the definition is incomplete
    // (reported through ShowError).
    virtual bool WriteXml(pugi::xml_node output) const = 0;

    // Output folder + SQLName + "_" + OutputName + extension; raises
    // EStratumError when either name cannot be part of a file name.
    std::string OutputPath(std::string_view extension) const;

private:
    TPremQuery& query_;
    TQueryOutputType type_;
};

// What the outputs read during a write, set by the writer.
struct TOutputSources {
    // The query a statement's run left (nullptr when the statement has none in
    // this run). The data set is not opened by this call.
    std::function<TVkQuery*(const TStatement&)> statementQuery;
    // The suite's system parameters substituted in a text, quoting off
    // (texts stay as they are when unset).
    std::function<std::string(const std::string&)> systemParams;
};

class TQueryOutputList {
public:
    explicit TQueryOutputList(TPremQuery& query) : query_(query) {}
    ~TQueryOutputList();
    TPremQuery& Query() const { return query_; }
    TQueryOutputList(const TQueryOutputList&) = delete;
    TQueryOutputList& operator=(const TQueryOutputList&) = delete;

    // Creates an output of the kind, appends it and names it "Output " + the
    // new count. ExcelMerge creates nothing (nullptr).
    TQueryOutput* AddOutput(TQueryOutputType type);
    int Count() const { return static_cast<int>(items_.size()); }
    TQueryOutput& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    TQueryOutput* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
    int IndexOf(const TQueryOutput* output) const;
    // Frees every output, last first, and the kept elements.
    void Clear();

    // Some grid output writes to the workbook (COM or SpeedCOM).
    bool HasSpreadsheetOutput() const;
    // Every output's RenameField.
    void RenameField(const TStatement& statement, const std::string& oldName, const std::string& newName);

    // Told "Writing Output '<name>'" before each output is written; unset here.
    std::function<void(const std::string&)> OnOutputProgress;
    // Told after each output that wrote something: the output and the file it
    // wrote (the search's name for a hit list).
    std::function<void(const TQueryOutput& output, const std::string& written)> OnOutputWritten;

    const TOutputSources& Sources() const { return sources_; }
    // Sets the sources for the life of the returned guard.
    class TSourcesScope {
    public:
        TSourcesScope(TQueryOutputList& list, TOutputSources sources);
        ~TSourcesScope();
        TSourcesScope(const TSourcesScope&) = delete;
        TSourcesScope& operator=(const TSourcesScope&) = delete;

    private:
        TQueryOutputList& list_;
        TOutputSources saved_;
    };

    // ---- the query file -------------------------------------------------------------
    // Reads the Outputs element; problems (a missing Count or OutputName) are
    // added to problems.
    void ReadXml(const pugi::xml_node& outputs, bool supportsHitLists, std::vector<std::string>& problems);
    // Appends the Outputs element; false when an output's definition is incomplete.
    bool WriteXml(pugi::xml_node query) const;
    // Output elements kept for writing back only.
    int KeptCount() const { return static_cast<int>(kept_.size()); }

private:
    struct TKept {
        size_t before;  // written before the active output of this index
        std::unique_ptr<TKeptXml> element;
    };
    TPremQuery& query_;
    std::vector<std::unique_ptr<TQueryOutput>> items_;
    std::vector<TKept> kept_;
    TOutputSources sources_;
};

}  // namespace stratum
