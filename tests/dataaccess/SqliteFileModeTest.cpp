// A database file the SQLite driver creates holds patient data: it and the
// journal SQLite keeps beside it are readable by their owner only, whatever the
// umask; a file that exists keeps its permissions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "dataaccess/DbDriver.h"
#include "dataaccess/SqliteDriver.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

TEST(SqliteFileMode, CreatedFilesAreOwnerOnlyWhateverTheUmask) {
    struct Case {
        mode_t umask;
        mode_t existing;  // 0: the driver creates the file
        mode_t expected;
    } cases[] = {
        {0, 0, 0600},
        {022, 0, 0600},
        {077, 0, 0600},
        {0277, 0, 0600},  // a umask without the owner's write bit still gives a writable database
        {0, 0644, 0644},  // a database that exists is left as the site made it
        {077, 0640, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " existing " << c.existing);
        TTempDir dir;
        const std::string path = dir.File("suite.db");
        if (c.existing) {
            std::ofstream(path).close();
            ::chmod(path.c_str(), c.existing);
        }
        const mode_t old = ::umask(c.umask);
        std::string journalMode = "none";
        {
            auto conn = OpenSqliteConnection(path, {.create = true});
            conn->ExecuteDirect("CREATE TABLE T (A INTEGER)");
            // The rollback journal exists while a write transaction holds changes.
            conn->StartTransaction();
            conn->ExecuteDirect("INSERT INTO T VALUES (1)");
            conn->ExecuteDirect("CREATE TABLE U (B INTEGER)");
            if (std::filesystem::exists(path + "-journal")) journalMode = std::to_string(ModeOf(path + "-journal"));
            conn->Commit();
        }
        ::umask(old);
        EXPECT_EQ(ModeOf(path), c.expected);
        EXPECT_EQ(journalMode, std::to_string(c.expected));
    }
}

}  // namespace
}  // namespace stratum
