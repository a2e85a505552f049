// TVantorLog: the program's single log. Every subsystem reports through Log()
// (message, message number, detail, severity). Lines go to the plain text error
// log in the runner home, with size-based rotation; logins and logouts also go
// to the audit log. Messages logged before Init() are kept (the first
// kMaxEarlyMessages of them) and written by Init(), in order, once the files
// exist: the settings are read before the log can be opened, and what they
// report must not be lost.
//
// Errors and audit entries are written at every level; the level filters
// warnings (2), information (3) and debug messages (4) only.
//
// The log files are created readable by their owner only (or also by the
// owner's group, SetGroupRead), whatever the process's umask: they name
// patients, users and queries. The logging settings file is always owner-only.
//
// Owns: the log paths and settings, the messages kept before Init(), and the
// lock that serialises appends and rotation (the session worker, the bus
// thread and the load-data thread all log).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace stratum {

enum TLogSeverity : int {
    lsError = 1,
    lsWarning = 2,
    lsInfo = 3,
    lsDebug = 4,
    lsAudit = 5,
};

// Replaces the value of every Password= / PWD= item (any case, braced or not)
// by "****", so that no connection string or SQL text carries a password into a log.
std::string MaskPasswordItems(const std::string& text);

class TVantorLog {
public:
    TVantorLog() = default;
    TVantorLog(const TVantorLog&) = delete;
    TVantorLog& operator=(const TVantorLog&) = delete;

    // How many messages logged before Init() are kept for it; later ones are
    // counted, and Init() writes the count after the kept ones.
    static constexpr size_t kMaxEarlyMessages = 1000;

    // Runs once; later calls do nothing. settingsFile empty = "VantorLogging.ini"
    // in the folder of the error log (the runner home). Writes the messages
    // logged before it, filtered by the level it reads.
    void Init(const std::string& appName, const std::string& errorLogPath,
              const std::string& appLogPath, const std::string& sqlLogPath,
              const std::string& auditLogPath, bool forceTCP, const std::string& settingsFile,
              int maxSize, int customerID, bool reset);

    void Log(const std::string& message, int number, const std::string& detail, int severity);
    void LogLines(const std::string& message, int number, const std::vector<std::string>& lines,
                  int severity);
    void LogInt(const std::string& message, int number, long long value, int severity);
    // The processed SQL of a statement: written at debug level only, password items masked.
    void LogSQL(const std::string& title, const std::vector<std::string>& lines);
    void EnterMethod(const std::string& name);
    void ExitMethod(const std::string& name);

    int Level() const { return level_.load(); }
    void SetLevel(int level) { level_.store(level); }
    // True: log files created from now on are readable by the owner's group as
    // well (0640 instead of 0600). Files that exist keep their permissions.
    void SetGroupRead(bool groupRead);
    // Whether a message of this severity is written at this level.
    static bool Passes(int severity, int level);
    bool Initialised() const { return initialised_.load(); }
    int MaxSize() const { return maxSize_.load(); }
    const std::string& ErrorLogPath() const { return errorLogPath_; }
    const std::string& AuditLogPath() const { return auditLogPath_; }
    // "M.07 " or "M.07 CustID.00042 " followed by the message: the tagged text
    // of a message as the live channel shows it.
    std::string TaggedText(const std::string& message, int number, bool alwaysCustomer) const;
    // Date and time as text in the fixed format profile: dd/mm/yyyy hh:nn:ss,
    // the time left out at exactly midnight.
    static std::string NowText();

private:
    // A message logged before Init(): its line as it will be written, with
    // the time it was logged.
    struct TEarlyMessage {
        std::string time;
        std::string line;
        int severity;
    };

    // Appends "time: line" (now, when time is empty). Called with mutex_ held.
    void Append(const std::string& path, const std::string& line, const std::string& time = {});
    void CreateTextLog(const std::string& path);
    void WriteFailureNote(const std::string& path, const std::string& error);
    // Writes the messages kept before Init(). Called with mutex_ held.
    void WriteEarlyMessages();

    std::mutex mutex_;
    std::atomic<bool> initialised_{false};
    std::atomic<int> level_{2};
    std::atomic<int> maxSize_{0};
    std::atomic<mode_t> fileMode_{0600};
    std::vector<TEarlyMessage> early_;  // guarded by mutex_
    size_t earlyDropped_ = 0;           // guarded by mutex_
    int customerID_ = 0;
    bool datePrefix_ = true;
    bool journal_ = false;
    std::string appName_, errorLogPath_, appLogPath_, sqlLogPath_, auditLogPath_, version_;
};

// The process's log, created on first use (before anything else that logs).
TVantorLog& VantorLog();

}  // namespace stratum
