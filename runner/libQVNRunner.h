// TlibQVNRunner: what the runner's twelve members do, apart from the bus. Every
// runner object of the process shares one session, so this class holds no
// per-object state; the bus binding (RunnerBus) keeps the objects, references
// and advises. Members that touch the session are called on the session worker
// thread only; LoggedIn and LoggingLevel may be called from any thread.
//
// Guarded members raise EStratumError with the text the client receives.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stratum {

class TDataModuleSQL;
class TDbCancelSwitch;
class TSessionQueries;
class TStratumParams;
struct TStatementResult;
struct TCategoryServices;

// What a RunQuery tells while it runs, on the thread that runs it. Any part may
// be left unset. finished is told once per call, after everything else, also
// when the call fails (with the very text it then raises) or returns false
// (with the reason); started only once the query is loaded. A part that throws
// is logged and passed over: showing progress never fails a run.
struct TRunProgress {
    std::function<void(const std::string& guid, const std::string& name, int statements)> started;
    // index counts from 1: the statement the run takes up next.
    std::function<void(int index, const std::string& name)> statementStarted;
    std::function<void(const TStatementResult& result)> statementDone;
    // The output's name, and the file written (the search's name for a hit list).
    std::function<void(const std::string& output, const std::string& written)> outputWritten;
    std::function<void(bool success, const std::string& message, double seconds)> finished;
};

struct TLoginResult {
    std::string message;
    int errorID = 0;
    bool result = false;
    bool terminate = false;  // the process ends once the reply has gone
};

struct TImportResult {
    std::string message;
    int errorID = 0;
    bool value = false;
};

struct TTextResult {
    std::string message;
    bool value = false;
};

struct TCategoryResult {
    std::string errorMsg;
    std::string value;
};

class TlibQVNRunner {
public:
    TlibQVNRunner(TDataModuleSQL& dm, TStratumParams& params, std::string clientKey);
    ~TlibQVNRunner();

    TLoginResult Login(const std::string& alias, const std::string& key);
    bool LoggedIn() const;
    bool RunQuery(const std::string& guid, const std::vector<std::string>& variables,
                  const TRunProgress& progress = {});
    std::string GetDataset(const std::string& guid);
    double GetRunDate(const std::string& guid);
    // advisedCount: clients attached to the events connection point. True when
    // the shared runner reference is to be dropped.
    bool Logout(int advisedCount);
    TImportResult ImportRepository(const std::string& baseURL, const std::string& filename);
    TTextResult SaveRepositoryLink(const std::string& name, const std::string& url, const std::string& hint);
    TCategoryResult GetQueryCategoryXML(const std::string& categoryName);
    std::vector<std::string> GetNonExcelOutputsForQuery(const std::string& guid);
    int LoggingLevel() const;
    void SetLoggingLevel(int level);

    // Called from the bus thread when nobody is left to wait for the session:
    // the statement running now is stopped at its engine and no run starts
    // until ResumeAfterCancel (a new client arrived).
    void CancelRun();
    void ResumeAfterCancel();

    // The session members then check that they run on this thread: a call
    // from anywhere else is a fault of the bus binding, never served.
    void BindSessionThread(std::thread::id id) { sessionThread_ = id; }

private:
    // Tears the session down; report: log the failure (the session login logs its own).
    void RequireSessionThread() const;
    // RunQuery without its finish; failure: why a false result is false.
    bool RunStoredQuery(const std::string& guid, const std::vector<std::string>& variables,
                        const TRunProgress& progress, std::string& failure);
    TLoginResult FailedLogin(TLoginResult r, const std::string& message, bool report);
    // How categories (and a repository import) reach the session now.
    TCategoryServices CategoryServices();

    TDataModuleSQL& dm_;
    TStratumParams& params_;
    // The session's stored queries and their list.
    std::unique_ptr<TSessionQueries> queries_;
    std::string clientKey_;
    std::atomic<bool> cancelled_{false};
    // The host databases' cancel switch, held so that the bus thread can throw
    // it without reaching into the session.
    std::shared_ptr<TDbCancelSwitch> hostCancel_;
    std::thread::id sessionThread_;
};

// Compares in time that does not depend on where the texts differ.
bool KeysMatch(const std::string& given, const std::string& expected);

}  // namespace stratum
