#include "functions/VantorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "functions/JournalChannel.h"

#include "functions/DateTime.h"
#include "functions/FileFuncs.h"
#include "functions/IniFile.h"
#include "functions/StringFuncs.h"

namespace stratum {

namespace fs = std::filesystem;

std::string MaskPasswordItems(const std::string& text) {
    static const char* const kKeys[] = {"password", "pwd"};
    // Same length as text, so positions found in it are positions in text.
    const std::string lower = AsciiLowerCase(text);
    if (lower.find("password") == std::string::npos && lower.find("pwd") == std::string::npos) return text;

    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t valueStart = std::string::npos;
        for (const char* key : kKeys) {
            const size_t len = std::char_traits<char>::length(key);
            if (lower.compare(i, len, key) != 0) continue;
            size_t j = i + len;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && text[j] == '=') {
                valueStart = j + 1;
                out.append(text, i, valueStart - i);
                break;
            }
        }
        if (valueStart == std::string::npos) {
            out += text[i++];
            continue;
        }
        size_t j = valueStart;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j < text.size() && text[j] == '{') {
            // A braced value runs to its closing brace ("}}" is an escaped brace inside it).
            size_t k = j + 1;
            while (k < text.size()) {
                if (text[k] == '}') {
                    if (k + 1 < text.size() && text[k + 1] == '}') { k += 2; continue; }
                    ++k;
                    break;
                }
                ++k;
            }
            j = k;
        } else {
            while (j < text.size() && text[j] != ';' && text[j] != '\r' && text[j] != '\n' &&
                   text[j] != '\'' && text[j] != '"')
                ++j;
        }
        out += "****";
        i = j;
    }
    return out;
}

TVantorLog& VantorLog() {
    static TVantorLog log;
    return log;
}

std::string TVantorLog::NowText() { return DateTimeToStr(Now()); }

std::string TVantorLog::TaggedText(const std::string& message, int number, bool alwaysCustomer) const {
    char prefix[48];
    if (alwaysCustomer || customerID_ > 0)
        std::snprintf(prefix, sizeof prefix, "M.%2.2d CustID.%5.5d ", number, customerID_);
    else
        std::snprintf(prefix, sizeof prefix, "M.%2.2d ", number);
    return prefix + message;
}

namespace {
std::string WithExtension(const std::string& path, const char* ext) {
    if (path.empty()) return path;
    fs::path p(path);
    p.replace_extension(ext);
    return p.string();
}

// Writes all of text; false with errno set when a write fails.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a log file for writing from its start. A file this creates gets
// exactly mode, whatever the umask; a file that was there is emptied and
// keeps the permissions it has. -1 when it cannot be opened.
int OpenFresh(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        // open() applied the umask, which can only have taken bits away.
        ::fchmod(fd, mode);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
}

// Writes a whole file from its start (see OpenFresh); false when it could not.
bool WriteFresh(const std::string& path, mode_t mode, const std::string& text) {
    const int fd = OpenFresh(path, mode);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text);
    return ::close(fd) == 0 && ok;
}
}  // namespace

void TVantorLog::SetGroupRead(bool groupRead) { fileMode_.store(PrivateFileMode(groupRead)); }

bool TVantorLog::Passes(int severity, int level) {
    // An error or an audit entry is never filtered: a client that sets the
    // level to 0 (the value the property reads before any set) must still
    // leave a trace of a failed run or a login.
    if (severity == lsError || severity == lsAudit) return true;
    return severity <= level;
}

void TVantorLog::Init(const std::string& appName, const std::string& errorLogPath,
                      const std::string& appLogPath, const std::string& sqlLogPath,
                      const std::string& auditLogPath, bool forceTCP, const std::string& settingsFile,
                      int maxSize, int customerID, bool reset) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_.load()) return;
    try {
        customerID_ = customerID;
        appName_ = appName;
        appLogPath_ = appLogPath;
        sqlLogPath_ = sqlLogPath;
        maxSize_.store(maxSize);
        // Without the live viewer the text logs are the whole log: the error log
        // takes every message, the audit log the logins and logouts.
        errorLogPath_ = WithExtension(errorLogPath, ".log");
        auditLogPath_ = WithExtension(auditLogPath, ".log");

        // The logging settings live beside the logs, in the runner home.
        std::string settings = settingsFile.empty() ? "VantorLogging.ini" : settingsFile;
        if (fs::path(settings).is_relative() && !errorLogPath_.empty())
            settings = (fs::path(errorLogPath_).parent_path() / settings).string();
        // Owner-only, as every settings file of the runner home.
        TIniFile ini(settings, TIniPrivacy::OwnerOnly);
        if (!ini.Exists()) {
            ini.WriteInteger("Logging", "Level", 2);
            ini.WriteString("Logging", "TCP", "");
            ini.WriteString("Logging", "HTTP", "");
        }
        std::string section = "Logging";
        if (ini.SectionExists(appName) && ini.ReadBool(appName, "AppSpecificLogging", false)) section = appName;
        level_.store(ini.ReadInteger(section, "Level", 2));
        // The live channel: every message written also goes to the systemd journal.
        journal_ = ini.ReadBool(section, "Journal", false);
        (void)forceTCP;  // the TCP and HTTP transports belong to the live viewer, which has no counterpart here

        for (const std::string& path : {errorLogPath_, auditLogPath_}) {
            if (path.empty()) continue;
            std::error_code ec;
            if (reset || !fs::exists(path, ec)) CreateTextLog(path);
        }
    } catch (...) {
        // The log never fails its caller; a half-read settings file leaves the defaults.
    }
    try {
        WriteEarlyMessages();
    } catch (...) {
    }
    initialised_.store(true);
}

void TVantorLog::WriteEarlyMessages() {
    // The level they pass is the one just read: it was not known when they were logged.
    const int level = level_.load();
    for (const TEarlyMessage& m : early_) {
        if (!Passes(m.severity, level)) continue;
        Append(errorLogPath_, m.line, m.time);
        if (m.severity == lsAudit) Append(auditLogPath_, m.line, m.time);
    }
    if (earlyDropped_ > 0)
        Append(errorLogPath_, std::to_string(earlyDropped_) + " more messages logged before the log was opened were not kept");
    early_.clear();
    early_.shrink_to_fit();
    earlyDropped_ = 0;
}

void TVantorLog::CreateTextLog(const std::string& path) {
    // Writes the header line only: the level and the maximum size stay as read,
    // so a fresh file neither changes what is filtered nor stops rotation.
    version_ = "1.0";
    datePrefix_ = true;
    WriteFresh(path, fileMode_.load(), NowText() + ":Log Started\n");
}

void TVantorLog::WriteFailureNote(const std::string& path, const std::string& error) {
    // The note goes to a private place: the session's runtime folder, or the
    // runner home; never a fixed name in a shared temporary folder.
    std::string folder;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) folder = rt;
    else if (!errorLogPath_.empty()) folder = fs::path(errorLogPath_).parent_path().string();
    if (folder.empty()) return;
    WriteFresh((fs::path(folder) / "VantorLogging.log").string(), fileMode_.load(),
               NowText() + ":Error with file: " + path + " " + error + "\n");
}

void TVantorLog::Append(const std::string& path, const std::string& line, const std::string& time) {
    // Called with mutex_ held. Only a log that exists is written: Init made
    // it, and one removed since stays removed.
    if (path.empty()) return;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) WriteFailureNote(path, "cannot open for appending");
            return;
        }
        std::string text;
        if (datePrefix_) text = (time.empty() ? NowText() : time) + ": ";
        text += line;
        text += '\n';
        const bool written = WriteAll(fd, text);
        if (::close(fd) != 0 || !written) {
            WriteFailureNote(path, "write failed");
            return;
        }
    }
    std::error_code ec;
    const int max = maxSize_.load();
    if (max < 1) return;
    const auto size = fs::file_size(path, ec);
    if (ec || size <= static_cast<uintmax_t>(max)) return;
    const fs::path p(path);
    const fs::path stem = p.parent_path() / p.stem();
    for (int n = 0;; ++n) {
        const fs::path target = stem.string() + "." + std::to_string(n);
        if (fs::exists(target, ec)) continue;
        fs::rename(p, target, ec);
        if (ec) {
            WriteFailureNote(path, ec.message());
            return;
        }
        break;
    }
    WriteFresh(path, fileMode_.load(), NowText() + ":Log Started\n");
}

void TVantorLog::Log(const std::string& message, int number, const std::string& detail, int severity) {
    try {
        if (initialised_.load() && !Passes(severity, level_.load())) return;
        std::string line = MaskPasswordItems(message);
        if (!detail.empty()) line += ": " + MaskPasswordItems(detail);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialised_.load()) {
            // Kept for Init(), which filters it by the level it reads.
            if (early_.size() < kMaxEarlyMessages)
                early_.push_back({NowText(), std::move(line), severity});
            else
                ++earlyDropped_;
            return;
        }
        if (!Passes(severity, level_.load())) return;
        Append(errorLogPath_, line);
        if (severity == lsAudit) Append(auditLogPath_, line);
        // The program's own name (qvnrunner) identifies its entries, whatever
        // section of the settings it reads.
        if (journal_)
            SendToJournal(JournalFields(program_invocation_short_name, line, number, severity, CurrentLogQueryGUID()));
    } catch (...) {
    }
}

void TVantorLog::LogLines(const std::string& message, int number, const std::vector<std::string>& lines,
                          int severity) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += "\r\n";
        joined += lines[i];
    }
    Log(message, number, joined, severity);
}

void TVantorLog::LogInt(const std::string& message, int number, long long value, int severity) {
    Log(message, number, std::to_string(value), severity);
}

void TVantorLog::LogSQL(const std::string& title, const std::vector<std::string>& lines) {
    if (level_.load() < lsDebug) return;
    LogLines(title, 1, lines, lsDebug);
}

void TVantorLog::EnterMethod(const std::string& name) {
    if (initialised_.load() && level_.load() > 3) Log("Enter " + name, 1, "", lsDebug);
}

void TVantorLog::ExitMethod(const std::string& name) {
    if (initialised_.load() && level_.load() > 3) Log("Exit " + name, 1, "", lsDebug);
}

}  // namespace stratum
