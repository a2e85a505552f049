// The log's live channel to the systemd journal: the fields of an entry, the
// query a thread runs, and an entry read back from the journal when a journal
// is there to read (a build machine or container without journald has none:
// then the fields are what is checked, and the log still writes its files).
#include <gtest/gtest.h>

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "functions/IniFile.h"
#include "functions/JournalChannel.h"
#include "functions/VantorLog.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

TEST(JournalChannel, EntriesCarryLevelNumberAndQuery) {
    struct Case {
        int severity;
        const char* priority;
        const char* level;
    } cases[] = {{lsError, "3", "Error"},   {lsWarning, "4", "Warning"}, {lsInfo, "6", "Information"},
                 {lsDebug, "7", "Debug"},   {lsAudit, "5", "Audit"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(JournalFields("qvnrunner", "Statement run: S1", 43, c.severity, "{A1B2}"),
                  (std::vector<std::string>{"MESSAGE=Statement run: S1", std::string("PRIORITY=") + c.priority,
                                            "SYSLOG_IDENTIFIER=qvnrunner", std::string("STRATUM_LEVEL=") + c.level,
                                            "STRATUM_MESSAGE_NUMBER=43", "STRATUM_QUERY_GUID={A1B2}"}));
    }
    // Outside a run there is no query field; a program without a name is the runner.
    EXPECT_EQ(JournalFields("", "x", 1, lsInfo, ""),
              (std::vector<std::string>{"MESSAGE=x", "PRIORITY=6", "SYSLOG_IDENTIFIER=qvnrunner",
                                        "STRATUM_LEVEL=Information", "STRATUM_MESSAGE_NUMBER=1"}));
}

TEST(JournalChannel, TheQueryBelongsToTheThreadThatRunsIt) {
    EXPECT_EQ(CurrentLogQueryGUID(), "");
    {
        TLogQueryScope outer("{OUTER}");
        EXPECT_EQ(CurrentLogQueryGUID(), "{OUTER}");
        {
            TLogQueryScope inner("{INNER}");
            EXPECT_EQ(CurrentLogQueryGUID(), "{INNER}");
        }
        EXPECT_EQ(CurrentLogQueryGUID(), "{OUTER}");
        std::string other = "unset";
        std::thread([&] { other = CurrentLogQueryGUID(); }).join();
        EXPECT_EQ(other, "");
    }
    EXPECT_EQ(CurrentLogQueryGUID(), "");
}

TEST(JournalChannel, TheLogWritesItsFilesWithTheJournalOnAndShowsTheRunInTheJournal) {
    TTempDir dir;
    {
        TIniFile ini(dir.File("VantorLogging.ini"));
        ini.WriteInteger("Logging", "Level", 3);
        ini.WriteString("Logging", "Journal", "1");
    }
    TVantorLog log;
    log.Init("qvnrunner-test", dir.File("Errorlog.log"), dir.File("a.csl"), dir.File("s.csl"), dir.File("audit.csl"),
             false, "", 1000000, -1, false);
    const std::string token = "journal test " + std::to_string(::getpid()) + " " +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    {
        TLogQueryScope run("{7C2E4A9D-3B15-4E8F-A6C1-5D0B9E2F7A13}");
        log.Log(token, 43, "Password=secret;User=x", lsInfo);
    }
    // The text file is the record, journal or not; the password never reaches either.
    std::ifstream in(dir.File("Errorlog.log"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(token), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);

    if (!std::filesystem::exists("/run/systemd/journal/socket"))
        GTEST_SKIP() << "no journald on this machine: the entry's fields are checked above, the reading back is not";
    sd_journal* j = nullptr;
    ASSERT_GE(sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY), 0);
    const std::string match = "STRATUM_QUERY_GUID={7C2E4A9D-3B15-4E8F-A6C1-5D0B9E2F7A13}";
    sd_journal_add_match(j, match.data(), match.size());
    bool seen = false;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        sd_journal_seek_head(j);
        while (!seen && sd_journal_next(j) > 0) {
            const void* data = nullptr;
            size_t length = 0;
            if (sd_journal_get_data(j, "MESSAGE", &data, &length) < 0) continue;
            const std::string message(static_cast<const char*>(data), length);
            seen = message.find(token) != std::string::npos;
            if (seen) EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sd_journal_close(j);
    EXPECT_TRUE(seen) << "the entry did not reach the journal";
}

}  // namespace
}  // namespace stratum
