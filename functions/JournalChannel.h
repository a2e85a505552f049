// The log's live channel: each message the log writes also goes to the systemd
// journal as an entry with fields of its own, so that an administrator can
// follow a run with journalctl and filter it by level, message number or query
// (journalctl STRATUM_QUERY_GUID=...). The text files stay the record; the
// journal is switched on by the logging setting Journal=Yes and is never a
// reason for the log to fail: an entry that cannot be sent is dropped.
//
// Owns nothing but the calling thread's current query, set for the length of
// a run by TLogQueryScope.
#pragma once

#include <string>
#include <vector>

namespace stratum {

// The fields of one entry, each "NAME=value": MESSAGE, PRIORITY (err 3,
// warning 4, notice 5 for audit entries, info 6, debug 7), SYSLOG_IDENTIFIER,
// STRATUM_LEVEL (the log's name of the severity), STRATUM_MESSAGE_NUMBER and,
// while the thread runs a query, STRATUM_QUERY_GUID.
std::vector<std::string> JournalFields(const std::string& identifier, const std::string& text, int number,
                                       int severity, const std::string& queryGUID);

// Sends one entry; false when the journal cannot be reached (no journald).
bool SendToJournal(const std::vector<std::string>& fields);

// The query the calling thread runs, for the entries it logs meanwhile.
const std::string& CurrentLogQueryGUID();
class TLogQueryScope {
public:
    explicit TLogQueryScope(const std::string& guid);
    ~TLogQueryScope();
    TLogQueryScope(const TLogQueryScope&) = delete;
    TLogQueryScope& operator=(const TLogQueryScope&) = delete;

private:
    std::string saved_;
};

}  // namespace stratum
