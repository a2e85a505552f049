// TStratumParams: what the session knows about the installation and the host
// system: the system name derived from the alias, the paths and switches of the
// system settings file, the host databases, the host interface, the
// organisation, the configured repositories, the current suite user and the
// user list. One instance per process.
//
// The session data module made with these parameters attaches itself for its
// life (it holds the suite database the settings are read from); the
// parameters reach the suite database only through it.
//
// Owns: the host database list (the main host database first), the host
// interface object, the repository links, the current user, the user list and
// the search list.
#pragma once

#include "dataaccess/TempTables.h"

#include <memory>
#include <string>

#include "session/RepositoryLinks.h"
#include "session/SQLUser.h"
#include "session/SystemParams.h"

namespace stratum {

class IHostInterface;
class TDataModuleSQL;
class THostDataBase;
class THostDatabaseList;

class TStratumParams {
public:
    TStratumParams();
    ~TStratumParams();
    TStratumParams(const TStratumParams&) = delete;
    TStratumParams& operator=(const TStratumParams&) = delete;

    // Called by the data module's constructor and destructor only.
    void AttachDataModule(TDataModuleSQL* dm) { dataModule_ = dm; }
    // Raises std::logic_error before a data module is attached: a programming error.
    TDataModuleSQL& DataModule() const;

    // --- identity of the system ---
    const std::string& Alias() const { return alias_; }
    void SetAlias(const std::string& alias);
    const std::string& EMISConnectionString() const { return emisConnectionString_; }
    void SetEMISConnectionString(const std::string& s) { emisConnectionString_ = s; }
    std::string SystemName() const;
    std::string DefaultSystemFolder() const;
    // Why the system name cannot name a settings file (it holds "/", "\\", ".."
    // or control characters, or is empty); empty when it can.
    std::string SystemNameProblem() const;
    // The mapped settings directory + SystemName + ".INI".
    std::string SettingsFilePath() const;
    std::string KeyDir() const;

    // --- reading and writing the settings ---
    bool ReadPersistedLogin(std::string& message);
    bool SavePersistedLogin();
    bool ReadLocalParams(std::string& message, int& errorNumber);
    bool ReadParamsFile(std::string& message, int& errorNumber);
    bool ReadFromDB(std::string& message, int& errorNumber);
    bool HostInterfaceLogin(std::string& message);
    bool CheckLoginAndPassword(const std::string& loginName, const std::string& password, int& errorNumber,
                               std::string& message);
    // Raises on failure (the caller reports the message).
    void SaveRepositoryLink(const std::string& name, const std::string& url, const std::string& hint);
    void PopulateUsers(TSQLUserList& list);
    TSQLUserList& Users();
    std::string UserNameFromID(int userID);
    std::string OrganisationName();
    // The suite's values of the system parameters ($ORGNAME, $ORGCODE,
    // $INIFILEPATH, $EMISCONNSTR); the clock is Now().
    TSystemParamValues SystemParamValues();
    const std::string& OrganisationGUID() const { return organisationGUID_; }
    const std::string& OrganisationCode() const { return organisationCode_; }
    bool SupportsHitLists();
    bool UsesScriptFiles() const { return usesVKXFiles_ || usesEQDFiles_; }
    std::string HostStorageName() const;
    std::string HostVersion() const;
    std::string ListSeparator() const { return ","; }
    std::string QuoteChar() const { return "\""; }
    // Removes temporary tables left by earlier sessions (stale registry entries,
    // then unregistered tables of the generated shape on the host databases);
    // every error is ignored.
    void CleanTempTables(TTempTableServices services);

    // --- values read ---
    bool VantorISC4() const { return vantorISC4_; }
    bool VisOLEDb() const { return visOLEDb_; }
    int IntDBType() const { return intDBType_; }
    bool StoreFilesInDB() const { return storeFilesInDB_; }
    const std::string& IBLogin() const { return ibLogin_; }
    const std::string& IBPassword() const { return ibPassword_; }
    const std::string& VisOleLogin() const { return visOleLogin_; }
    const std::string& VisOlePassword() const { return visOlePassword_; }
    const std::string& SQLScriptPath() const { return sqlScriptPath_; }
    const std::string& DefaultOutputPath() const { return defaultOutputPath_; }
    const std::string& SQLHelpPath() const { return sqlHelpPath_; }
    const std::string& ParamPath() const { return paramPath_; }
    const std::string& KeyPath() const { return keyPath_; }
    const std::string& SystemFolder() const { return systemFolder_; }
    const std::string& HostClassName() const { return hostClassName_; }
    bool UseInternalPasswords() const { return useInternalPasswords_; }
    bool UsesVKXFiles() const { return usesVKXFiles_; }
    bool UsesEQDFiles() const { return usesEQDFiles_; }
    const std::string& MorbidityCodeType() const { return morbidity_; }
    const std::string& PrescriptionCodeType() const { return prescription_; }
    const std::string& TestCodeType() const { return test_; }
    int DBCount() const { return dbCount_; }

    const std::string& LoginName() const { return loginName_; }
    const std::string& Password() const { return password_; }
    void SetLoginName(const std::string& s) { loginName_ = s; }
    void SetPassword(const std::string& s) { password_ = s; }

    bool HostInterfaceLoggedIn() const { return hostInterfaceLoggedIn_; }
    IHostInterface* HostInterface() const { return hostInterface_.get(); }
    THostDataBase& MainHostDatabase();
    THostDatabaseList& HostDatabases() { return *hostDatabases_; }
    TRepositoryList& Repositories() { return repositories_; }
    TSQLUser& CurrentUser() { return currentUser_; }
    TSearchList& Searches() { return searches_; }

private:
    void MakeAdministrator();
    void PersistRepositories();

    TDataModuleSQL* dataModule_ = nullptr;
    std::string alias_;
    bool vantorISC4_ = false, visOLEDb_ = false;
    bool readCode_ = false, s6ReadCode_ = false, icpc_ = false, pathology_ = false, immunisations_ = false;
    std::string emisConnectionString_;
    std::string morbidity_ = "READ2", prescription_ = "READ2", test_ = "READ2";
    std::string defaultOutputPath_;
    int intDBType_ = 1;
    bool hostInterfaceLoggedIn_ = false;
    std::unique_ptr<THostDatabaseList> hostDatabases_;
    int dbCount_ = 1;
    std::string hostClassName_;
    std::string organisationCode_;
    std::string ibLogin_ = "stratum", ibPassword_ = "mrdolvex";
    std::string visOleLogin_ = "stratum", visOlePassword_ = "R7vox#q&";
    std::string keyPath_;
    std::string loginName_, password_;
    std::string organisationGUID_;
    std::string paramPath_, sqlHelpPath_, sqlScriptPath_;
    bool storeFilesInDB_ = false;
    std::string systemFolder_;
    TRepositoryList repositories_;
    TSearchList searches_;
    bool useInternalPasswords_ = false;
    TSQLUser currentUser_;
    TSQLUserList users_;
    bool usesVKXFiles_ = false, usesEQDFiles_ = false;
    std::unique_ptr<IHostInterface> hostInterface_;
};

}  // namespace stratum
