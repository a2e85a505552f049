#include "query/SessionQuery.h"

#include "functions/StratumError.h"
#include "query/PremQueryList.h"
#include "query/QueryStore.h"
#include "query/SQLHelp.h"
#include "session/DataModuleSQL.h"
#include "session/StratumParams.h"

namespace stratum {

// The session's suite tables and file store as the queries see them. It holds
// nothing but the session's objects, so one instance serves every query of
// the session.
class TSessionQueries::TServices final : public IQuerySuite, public IQueryFileStore {
public:
    TServices(TDataModuleSQL& dm, TStratumParams& params) : dm_(dm), params_(params) {}

    THostDataBase& Database() override { return dm_.SuiteDatabase(); }
    int CurrentUserID() override { return params_.CurrentUser().userID; }
    std::string UserNameFromID(int userID) override { return params_.UserNameFromID(userID); }
    bool ReadOutputFile(const std::string& fileName, const std::string& localPath) override {
        return dm_.Store().ReadOutputFile(fileName, localPath);
    }
    bool StoreOutputFile(const std::string& fileName, const std::string& localPath) override {
        return dm_.Store().StoreOutputFile(fileName, localPath);
    }

    // VKINPUTFILES: an empty row is no document.
    bool Read(const std::string& fileName, std::string& text) override {
        dm_.Store().ReadInputFile(fileName, text);
        return !text.empty();
    }
    // The data module reports a failed write itself ("HostWriteTextBlob
    // Error", number 47); the kinds without content routines raise.
    bool Store(const std::string& fileName, const std::string& text, std::string& error) override {
        try {
            return dm_.Store().StoreInputFile(fileName, text);
        } catch (const std::exception& e) {
            error = std::string("HostWriteTextBlob Error\r\n") + e.what();
            return false;
        }
    }

private:
    TDataModuleSQL& dm_;
    TStratumParams& params_;
};

TSessionQueries::TSessionQueries(TDataModuleSQL& dm)
    : dm_(dm), params_(dm.Params()), services_(std::make_unique<TServices>(dm, dm.Params())) {}

TSessionQueries::~TSessionQueries() = default;

TQueryEnvironment TSessionQueries::Environment() {
    TQueryEnvironment e;
    e.ProgramVersion = dm_.ProgramVersion();
    e.MainDatabaseName = params_.HostStorageName();
    e.MainDatabaseVersion = params_.HostVersion();
    e.QueryFolder = params_.SQLScriptPath();
    e.OutputFolder = params_.DefaultOutputPath();
    e.GroupRead = dm_.Settings().groupRead;
    e.StoreFilesInDB = params_.StoreFilesInDB();
    e.DatabaseStore = services_.get();
    e.Suite = services_.get();
    e.SupportsHitLists = params_.SupportsHitLists();
    e.Searches = &params_.Searches();
    TDataModuleSQL* dm = &dm_;
    e.ShowError = [dm](const std::string& message, int number) { dm->ShowError(message, number); };
    e.WriteStoreRow = [](TPremQuery& q) { return q.StoreRow().Write(); };
    return e;
}

std::unique_ptr<TPremQuery> TSessionQueries::NewQuery() { return std::make_unique<TPremQuery>(Environment()); }

TPremQueryList& TSessionQueries::QueryList() {
    if (!list_) list_ = std::make_unique<TPremQueryList>(Environment());
    if (list_->Count() == 0) {
        // The settings the entries work with are those of the session now.
        list_->SetEnvironment(Environment());
        list_->LoadAll();
    }
    return *list_;
}

TSQLHelpList& TSessionQueries::HelpList() {
    if (!helpList_ || helpList_->Count() == 0) {
        // The settings the entries work with are those of the session now.
        helpList_ = std::make_unique<TSQLHelpList>(Environment(), params_.SQLHelpPath());
        helpList_->LoadAll();
    }
    return *helpList_;
}

}  // namespace stratum
