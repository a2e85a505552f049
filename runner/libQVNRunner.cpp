#include "runner/libQVNRunner.h"

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "dataaccess/DbDriver.h"
#include "engine/QueryRun.h"
#include "functions/Guid.h"
#include "functions/JournalChannel.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "query/PremQueryList.h"
#include "query/QueryOutput.h"
#include "query/SQLLock.h"
#include "query/SessionQuery.h"
#include "repository/PremQueryCat.h"
#include "repository/Repository.h"
#include "session/DataModuleSQL.h"
#include "session/SuiteStore.h"
#include "session/QueryFuncServices.h"
#include "session/TableServices.h"
#include "session/RunnerHome.h"
#include "session/RunnerSettings.h"
#include "session/StratumParams.h"
#include "functions/VantorLog.h"
#include "providers/BespokeDataDLL.h"
#include "providers/HelixIntegrationDLL.h"
#include "session/HostInterface.h"

namespace stratum {

namespace {
const char* const kNotLoggedIn = "You have not logged into Stratum";
const char* const kRunCancelled = "The run was cancelled: no client is left to collect it";
const char* const kNotLoaded = "The query could not be loaded";
const char* const kOutputsNotWritten = "outputs not written";

// A progress listener is a display: whatever goes wrong in it is logged and the
// run goes on.
template <typename Fn, typename... A>
void Tell(const Fn& fn, const A&... args) {
    if (!fn) return;
    try {
        fn(args...);
    } catch (const std::exception& e) {
        VantorLog().Log("Unable to report the progress of the run", 1, e.what(), lsWarning);
    }
}

// The session's list entry of a query; nothing when the list has none. A text
// that is no GUID raises "'<text>' is not a valid GUID value".
TPremQuery* FindListEntry(TSessionQueries& queries, const std::string& guid) {
    CheckGUIDText(guid);
    return queries.QueryList().FindByGUID(guid);
}

TPremQuery& RequireListEntry(TSessionQueries& queries, const std::string& guid) {
    TPremQuery* entry = FindListEntry(queries, guid);
    if (!entry) throw EStratumError("Query not found for GUID:" + guid);
    return *entry;
}
}  // namespace

bool KeysMatch(const std::string& given, const std::string& expected) {
    // Every byte of the longer text is visited whatever the content, so the
    // time taken does not tell how much of a guess was right.
    const size_t n = given.size() > expected.size() ? given.size() : expected.size();
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        diff |= static_cast<unsigned>(a ^ b);
    }
    return diff == 0 && !expected.empty();
}

TlibQVNRunner::TlibQVNRunner(TDataModuleSQL& dm, TStratumParams& params, std::string clientKey)
    : dm_(dm),
      params_(params),
      queries_(std::make_unique<TSessionQueries>(dm)),
      clientKey_(std::move(clientKey)),
      hostCancel_(params.HostDatabases().CancelSwitch()) {
    // The runner's settings decide which provider classes may be started.
    TBespokeDataDLL::Instance().SetSettings(&dm_.Settings());
    THelixIntegrationDLL::Instance().SetSettings(&dm_.Settings());
}

TlibQVNRunner::~TlibQVNRunner() {
    TBespokeDataDLL::Instance().SetSettings(nullptr);
    THelixIntegrationDLL::Instance().SetSettings(nullptr);
}

TLoginResult TlibQVNRunner::Login(const std::string& alias, const std::string& key) {
    RequireSessionThread();
    TLoginResult r;
    VantorLog().Log("checking key", 1, "", lsDebug);
    if (!KeysMatch(key, clientKey_)) {
        r.message = "Check key failed";
        return r;
    }
    VantorLog().Log("checking datamodule connection status", 1, "", lsDebug);
    if (dm_.Connected()) {
        r.result = true;
        return r;
    }
    // From here a login either completes or leaves no session behind: a step
    // that fails after the session began (settings that cannot be written,
    // a host interface that is not logged in, any error) must not leave a
    // connected session that answers LoggedIn and runs queries.
    try {
        if (alias.find('~') != std::string::npos) {
            params_.SetAlias("EMIS");
            params_.SetEMISConnectionString(alias);
            VantorLog().Log("EMIS LV alias found", 1, alias, lsDebug);
        } else {
            params_.SetAlias(alias);
            VantorLog().Log("Generic alias found", 1, alias, lsDebug);
        }
        std::string message;
        bool ok = params_.ReadPersistedLogin(message);
        if (ok) ok = dm_.Login(params_.SystemName(), params_.LoginName(), params_.Password(), message, r.errorID);
        // The session login reports its own failures to the log.
        if (!ok) return FailedLogin(std::move(r), message, false);
        if (!(dm_.Connected() && params_.HostInterfaceLoggedIn()))
            return FailedLogin(std::move(r), "Host is disconnected", true);
    } catch (const std::exception& e) {
        return FailedLogin(std::move(r), e.what(), true);
    }
    r.result = true;
    try {
        params_.CleanTempTables(TempTableServicesOf(dm_, params_));
    } catch (...) {
        // Left-over tables are removed again at the next login.
    }
    return r;
}

void TlibQVNRunner::RequireSessionThread() const {
    if (sessionThread_ != std::thread::id() && std::this_thread::get_id() != sessionThread_)
        throw std::logic_error("A session member was called outside the session worker");
}

TLoginResult TlibQVNRunner::FailedLogin(TLoginResult r, const std::string& message, bool report) {
    r.result = false;
    r.message = message;
    r.terminate = true;
    if (report) {
        // The session had begun: the user is not logged in after all.
        VantorLog().Log(message, r.errorID, "", lsError);
        VantorLog().Log("User unsuccessful attempt to log in: " + params_.LoginName(), 1, "", lsAudit);
    }
    try {
        dm_.DisconnectAll();
    } catch (const std::exception& e) {
        VantorLog().Log("Unable to close the session after a failed login", 1, e.what(), lsWarning);
    }
    return r;
}

bool TlibQVNRunner::LoggedIn() const { return dm_.Connected(); }

bool TlibQVNRunner::RunQuery(const std::string& guid, const std::vector<std::string>& variables,
                             const TRunProgress& progress) {
    const auto began = std::chrono::steady_clock::now();
    const auto seconds = [&began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    std::string failure;
    bool value = false;
    try {
        value = RunStoredQuery(guid, variables, progress, failure);
    } catch (const std::exception& e) {
        // The same text the caller's error carries, so that a listener can
        // show the failure without waiting for the reply.
        Tell(progress.finished, false, std::string(e.what()), seconds());
        throw;
    }
    Tell(progress.finished, value, value ? std::string() : failure, seconds());
    return value;
}

bool TlibQVNRunner::RunStoredQuery(const std::string& guid, const std::vector<std::string>& variables,
                                   const TRunProgress& progress, std::string& failure) {
    RequireSessionThread();
    if (!dm_.Connected()) {
        failure = kNotLoggedIn;
        return false;
    }
    // A run queued by a client that has gone does not start.
    if (cancelled_.load()) throw EStratumError(kRunCancelled);
    hostCancel_->Reset();
    TPremQuery& entry = RequireListEntry(*queries_, guid);

    // A fresh query: the list entry stays as loaded until the run is over.
    std::unique_ptr<TPremQuery> query = queries_->NewQuery();
    query->SetSQLID(entry.SQLID());
    if (!query->StoreRow().Read() || !query->LoadDefinition(true)) {
        failure = kNotLoaded;
        return false;
    }
    // Everything logged until the run ends names the query in the journal.
    TLogQueryScope logQuery(query->GUID());
    VantorLog().Log("Running query", 1, query->SQLName() + " " + query->GUID(), lsInfo);
    Tell(progress.started, query->GUID(), query->SQLName(), query->Statements().Count());

    // Whatever happens now, the list entry learns the run date (GetRunDate reads it there).
    struct CopyRunDate {
        TPremQuery& from;
        TPremQuery& to;
        ~CopyRunDate() { to.SetRunDate(from.RunDate()); }
    } copyRunDate{*query, entry};

    // The runner always takes a lock over, whoever holds it.
    try {
        query->SQLLock().Lock(query->SQLID());
    } catch (const std::exception& e) {
        VantorLog().Log("Taking over the lock of the query", 1, e.what(), lsInfo);
        query->SQLLock().Unlock();
        query->SQLLock().Lock(query->SQLID());
    }

    bool value = false;
    try {
        // The caller's values for the query's parameters; a variable that
        // breaks a rule fails the run here, before anything has run.
        if (!variables.empty()) query->Parameters().ApplyVariables(variables);
        TRunContext context;
        context.hostDatabases = &params_.HostDatabases();
        context.user = &params_.CurrentUser();
        context.users = &params_.Users();
        context.log = &VantorLog();
        context.reportRun = [this](const std::string& queryGUID) { dm_.ReportRun(queryGUID); };
        context.showError = [this](const std::string& message, int number) { dm_.ShowError(message, number); };
        context.systemParams = params_.SystemParamValues();
        context.functionServices = QueryFuncServicesOf(dm_, &params_.Users());
        context.keySetID = [this](const std::string& name) { return dm_.Settings().KeySetID(name); };
        context.tempTableServices = TempTableServicesOf(dm_, params_);
        context.populationServices = PopulationServicesOf(dm_);
        context.populationServices.ownerName = [this](const std::string& guid) {
            const TPremQuery* owner = FindListEntry(*queries_, guid);
            return owner ? owner->SQLName() : std::string();
        };
        context.dataSetFileSource.utilityNumber = dm_.UtilityNumber();
        context.dataSetFileSource.customerID = dm_.CustomerID();
        context.dataSetFileSource.utilityText = dm_.UtilityText();
        context.dataSetFileSource.organisationName = params_.OrganisationName();
        context.dataSetFileSource.organisationGUID = params_.OrganisationGUID();
        context.dataSetFileSource.programVersion = dm_.ProgramVersion();
        context.dataSetFileSource.groupRead = dm_.Settings().groupRead;
        // Bespoke data providers log in with the suite's alias and connection
        // string and write into the suite's default output folder. Nothing is
        // pending on this thread between two polls: bus requests are served on
        // the main thread, and a load's end is taken in at the next poll.
        context.bespokeData.binding = &TBespokeDataDLL::Instance();
        context.bespokeData.suiteAlias = params_.Alias();
        context.bespokeData.suiteConnectionString = params_.EMISConnectionString();
        context.bespokeData.outputFolder = params_.DefaultOutputPath();
        context.bespokeData.pollIntervalMs = 1000;
        // Get External Data goes to the host system's calls (the data service
        // library serves kind 3 itself, with the suite's login); without a host
        // system the statement fails by name. A cancelled run reaches the
        // request through the host databases' cancel switch, which the run
        // polls, so nothing more is pending here between two polls.
        if (IHostInterface* host = params_.HostInterface()) {
            context.externalData.init = [host](const std::string& request) {
                std::string text = request;
                return host->ExternalDataInit(text);
            };
            context.externalData.status = [host](int handle, std::string& statusText) {
                return host->ExternalDataStatus(handle, statusText);
            };
            context.externalData.cancel = [host](int handle) { host->ExternalDataCancel(handle); };
        }
        context.externalData.connectionString = params_.EMISConnectionString();
        // The session's login, as the host databases were logged in with it.
        context.externalData.login = dm_.SessionLoginName();
        context.externalData.password = dm_.SessionPassword();
        context.externalData.pollIntervalMs = 1000;
        context.helix = &THelixIntegrationDLL::Instance();
        context.storedQuery = [this](const std::string& guid, std::string& sqlName, std::string& category) {
            const TPremQuery* owner = FindListEntry(*queries_, guid);
            if (!owner) return false;
            sqlName = owner->SQLName();
            category = owner->Category();
            return true;
        };
        TQueryRun run(*query, std::move(context));
        // The run makes each statement the query's current one just before
        // preparing it: that is the moment it starts.
        query->OnStatementChange = [&progress](TPremQuery& q) {
            const int index = q.CurrentStatement();
            if (index >= 0 && index < q.Statements().Count())
                Tell(progress.statementStarted, index + 1, q.Statements().Items(index)->StatementName());
        };
        run.OnStatementDone = [&progress](const TStatementResult& r) {
            std::string detail = r.name + " (" + r.kind + ")";
            if (r.skipped) detail += ": duplicate value passed over";
            else if (r.rows >= 0) detail += ": " + std::to_string(r.rows) + " rows";
            VantorLog().Log("Statement run", 1, detail, lsInfo);
            Tell(progress.statementDone, r);
        };
        // The query is this run's own: the listener goes with it.
        query->Outputs().OnOutputWritten = [&progress](const TQueryOutput& o, const std::string& written) {
            Tell(progress.outputWritten, o.OutputName, written);
        };
        value = run.Run(true);
        query->SaveDefinition();
    } catch (...) {
        try {
            query->SQLLock().Unlock();
        } catch (const std::exception& e) {
            // The run's own error is the one the client needs.
            VantorLog().Log("Unable to unlock the query", 1, e.what(), lsWarning);
        }
        throw;
    }
    query->SQLLock().Unlock();
    VantorLog().Log("Query run", 1, query->SQLName() + (value ? "" : " (outputs not written)"), lsInfo);
    if (!value) failure = kOutputsNotWritten;
    return value;
}

std::string TlibQVNRunner::GetDataset(const std::string& guid) {
    RequireSessionThread();
    if (!dm_.Connected()) throw EStratumError(kNotLoggedIn);
    // The entry as the list loaded it: its GUID names the data set file.
    return RequireListEntry(*queries_, guid).OutputFiles().FetchDataSetFile();
}

double TlibQVNRunner::GetRunDate(const std::string& guid) {
    RequireSessionThread();
    if (!dm_.Connected()) throw EStratumError(kNotLoggedIn);
    // The run date read with the list, or copied back by a run in this process.
    return RequireListEntry(*queries_, guid).RunDate();
}

bool TlibQVNRunner::Logout(int advisedCount) {
    VantorLog().LogInt("LibQVNRunner.Logout, iRefCount", 3, advisedCount, lsDebug);
    return advisedCount <= 1;
}

TImportResult TlibQVNRunner::ImportRepository(const std::string& baseURL, const std::string& filename) {
    RequireSessionThread();
    TImportResult r;
    VantorLog().Log("Import Repository ", 1, baseURL + "," + filename, lsInfo);
    if (!dm_.Connected()) return r;
    const std::string url = filename.empty() ? baseURL : baseURL + "/" + params_.SystemFolder() + "/" + filename;

    TRepositoryServices services;
    services.Categories = CategoryServices();
    services.HelpFolder = params_.SQLHelpPath();
    services.SessionQueries = &queries_->QueryList();
    services.SessionHelp = &queries_->HelpList();
    services.UsesVKXFiles = params_.UsesVKXFiles();
    services.UsesEQDFiles = params_.UsesEQDFiles();
    services.StoreScriptFile = [this](const std::string& fileName, const std::string& localPath) {
        return dm_.Store().StoreScriptFile(fileName, localPath);
    };
    // A repository server with a certificate authority of its own is trusted
    // only when the site names that authority.
    services.Zip.caFile = dm_.Settings().repositoryCAFile;
    const TRepositoryResult x = stratum::ImportRepository(std::move(services), url);
    r.message = x.message;
    r.errorID = x.errorID;
    r.value = x.value;

    // The lists are otherwise read again only when empty: without this a query
    // the import has just added could not be run until the runner restarts.
    try {
        queries_->QueryList().LoadAll();
        queries_->HelpList().LoadAll();
    } catch (const std::exception& e) {
        VantorLog().Log("Unable to reload the stored queries after the import", 1, e.what(), lsWarning);
    }
    return r;
}

TTextResult TlibQVNRunner::SaveRepositoryLink(const std::string& name, const std::string& url,
                                              const std::string& hint) {
    RequireSessionThread();
    TTextResult r;
    try {
        std::string replaced = url;
        const size_t at = FindText(replaced, "%SYSTEM%");
        if (at != std::string::npos) replaced.replace(at, 8, params_.SystemFolder());
        VantorLog().Log("Saving link for ", 1, name + ": " + replaced, lsInfo);
        params_.SaveRepositoryLink(name, replaced, hint);
        r.value = true;
    } catch (const std::exception& e) {
        r.value = false;
        r.message = e.what();
    }
    return r;
}

TCategoryServices TlibQVNRunner::CategoryServices() {
    TCategoryServices services;
    services.Queries = queries_->Environment();
    services.Suite = services.Queries.Suite;
    services.ShowError = [this](const std::string& message, int number) { dm_.ShowError(message, number); };
    services.Log = &VantorLog();
    const TSQLUser* user = &params_.CurrentUser();
    services.MayView = [user](int categoryID) { return user->HasPermission(categoryID); };
    return services;
}

TCategoryResult TlibQVNRunner::GetQueryCategoryXML(const std::string& categoryName) {
    RequireSessionThread();
    TCategoryResult r;
    try {
        if (!dm_.Connected()) throw EStratumError(kNotLoggedIn);
        const TCategoryXmlResult x = QueryCategoryXml(CategoryServices(), categoryName);
        r.value = x.xml;
        r.errorMsg = x.errorMsg;
    } catch (const std::exception& e) {
        r.errorMsg = e.what();
    }
    return r;
}

std::vector<std::string> TlibQVNRunner::GetNonExcelOutputsForQuery(const std::string& guid) {
    RequireSessionThread();
    // Not connected, or no entry: no outputs and no error (an empty array is null on the bus).
    if (!dm_.Connected()) return {};
    const TPremQuery* entry = FindListEntry(*queries_, guid);
    if (!entry) return {};
    // A fresh query read from its row and its whole document: the outputs are
    // in the document, not in the list entry.
    std::unique_ptr<TPremQuery> query = queries_->NewQuery();
    query->SetSQLID(entry->SQLID());
    if (!query->StoreRow().Read() || !query->LoadDefinition(true)) return {};
    const int count = static_cast<int>(query->OutputFiles().OutputFileNames().size());
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) paths.push_back(query->OutputFiles().FetchOutputFile(i));
    return paths;
}

int TlibQVNRunner::LoggingLevel() const { return dm_.LoggingLevel(); }

void TlibQVNRunner::SetLoggingLevel(int level) { dm_.SetLoggingLevel(level); }

void TlibQVNRunner::CancelRun() {
    cancelled_.store(true);
    std::string failure;
    if (!hostCancel_->Cancel(&failure))
        VantorLog().Log("The running statement could not be stopped at its engine", 1, failure, lsWarning);
}

void TlibQVNRunner::ResumeAfterCancel() { cancelled_.store(false); }

}  // namespace stratum
