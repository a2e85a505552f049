/*
 * Turns one log message into systemd journal fields and sends them as a single entry. The calling
 * thread's current query GUID lives in a thread-local that TLogQueryScope sets for its lifetime
 * and then restores, and JournalFields adds it to the entry when it is non-empty.
 */
#include "functions/JournalChannel.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace stratum {

namespace {

// Each thread's own: the session worker runs one query at a time, and other
// threads log nothing of it.
thread_local std::string t_queryGUID;

const char* LevelName(int severity) {
    switch (severity) {
        case 1: return "Error";
        case 2: return "Warning";
        case 3: return "Information";
        case 4: return "Debug";
        case 5: return "Audit";
        default: return "Information";
    }
}

// Severity 3 and any unknown value fall to 6 (info), matching LevelName's "Information".
int Priority(int severity) {
    switch (severity) {
        case 1: return 3;
        case 2: return 4;
        case 4: return 7;
        case 5: return 5;
        default: return 6;
    }
}

}  // namespace

std::vector<std::string> JournalFields(const std::string& identifier, const std::string& text, int number,
                                       int severity, const std::string& queryGUID) {
    std::vector<std::string> fields;
    fields.push_back("MESSAGE=" + text);
    fields.push_back("PRIORITY=" + std::to_string(Priority(severity)));
    // An empty identifier falls back to "qvnrunner".
    fields.push_back("SYSLOG_IDENTIFIER=" + (identifier.empty() ? std::string("qvnrunner") : identifier));
    fields.push_back(std::string("STRATUM_LEVEL=") + LevelName(severity));
    fields.push_back("STRATUM_MESSAGE_NUMBER=" + std::to_string(number));
    if (!queryGUID.empty()) fields.push_back("STRATUM_QUERY_GUID=" + queryGUID);
    return fields;
}

bool SendToJournal(const std::vector<std::string>& fields) {
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    // The iovecs point into the strings of fields, which outlive the send.
    for (const std::string& f : fields) parts.push_back({const_cast<char*>(f.data()), f.size()});
    // sd_journal_sendv returns 0 on success and a negative errno on failure.
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) == 0;
}

const std::string& CurrentLogQueryGUID() { return t_queryGUID; }

// Saving the outer GUID lets nested scopes restore it when they end.
TLogQueryScope::TLogQueryScope(const std::string& guid) : saved_(t_queryGUID) { t_queryGUID = guid; }

TLogQueryScope::~TLogQueryScope() { t_queryGUID = saved_; }

}  // namespace stratum
