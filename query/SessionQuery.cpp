#include "query/SessionQuery.h"

#include "functions/StratumError.h"
#include "query/PremQueryList.h"
#include "query/QueryStore.h"
#include "session/DataModuleSQL.h"
#include "session/Session.h"
#include "session/StratumParams.h"

namespace stratum {

namespace {

// Reaches the process's session objects on every call: it holds nothing of
// its own, so one instance serves every query for the life of the process.
class TSessionQueryServices final : public IQuerySuite, public IQueryFileStore {
public:
    THostDataBase& Database() override { return DataModuleSQL().SuiteDatabase(); }
    int CurrentUserID() override { return StratumParams().CurrentUser().userID; }
    std::string UserNameFromID(int userID) override { return StratumParams().UserNameFromID(userID); }
    bool ReadOutputFile(const std::string& fileName, const std::string& localPath) override {
        return DataModuleSQL().ReadOutputFile(fileName, localPath);
    }
    bool StoreOutputFile(const std::string& fileName, const std::string& localPath) override {
        return DataModuleSQL().StoreOutputFile(fileName, localPath);
    }

    // VKINPUTFILES: an empty row is no document.
    bool Read(const std::string& fileName, std::string& text) override {
        DataModuleSQL().ReadInputFile(fileName, text);
        return !text.empty();
    }
    // The data module reports a failed write itself ("HostWriteTextBlob
    // Error", number 47); the kinds without content routines raise.
    bool Store(const std::string& fileName, const std::string& text, std::string& error) override {
        try {
            return DataModuleSQL().StoreInputFile(fileName, text);
        } catch (const std::exception& e) {
            error = std::string("HostWriteTextBlob Error\r\n") + e.what();
            return false;
        }
    }
};

TSessionQueryServices& Services() {
    static TSessionQueryServices services;
    return services;
}

void DeleteQueryList(TPremQueryList* list) { std::default_delete<TPremQueryList>()(list); }

}  // namespace

TQueryEnvironment SessionQueryEnvironment() {
    TDataModuleSQL& dm = DataModuleSQL();
    TStratumParams& params = StratumParams();
    TQueryEnvironment e;
    e.ProgramVersion = dm.ProgramVersion();
    e.MainDatabaseName = params.HostStorageName();
    e.MainDatabaseVersion = params.HostVersion();
    e.QueryFolder = params.SQLScriptPath();
    e.OutputFolder = params.DefaultOutputPath();
    e.GroupRead = dm.Settings().groupRead;
    e.StoreFilesInDB = params.StoreFilesInDB();
    e.DatabaseStore = &Services();
    e.Suite = &Services();
    e.SupportsHitLists = params.SupportsHitLists();
    e.ShowError = [](const std::string& message, int number) { DataModuleSQL().ShowError(message, number); };
    e.WriteStoreRow = [](TPremQuery& q) { return q.WriteStoreRow(); };
    return e;
}

std::unique_ptr<TPremQuery> NewSessionQuery() { return std::make_unique<TPremQuery>(SessionQueryEnvironment()); }

TPremQueryList& TDataModuleSQL::QueryList() {
    if (!queryList_)
        queryList_ = decltype(queryList_)(std::make_unique<TPremQueryList>(SessionQueryEnvironment()).release(),
                                          &DeleteQueryList);
    if (queryList_->Count() == 0) {
        // The settings the entries work with are those of the session now.
        queryList_->SetEnvironment(SessionQueryEnvironment());
        queryList_->LoadAll();
    }
    return *queryList_;
}

}  // namespace stratum
