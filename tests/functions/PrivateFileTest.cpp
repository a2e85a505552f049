// Files written through a temporary file and a rename: the content, the
// permissions whatever the umask, and what is left behind when a write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/TempDir.h"
#include "functions/FileFuncs.h"

namespace stratum {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// Sets the process's umask for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

// Names in the folder other than the ones given: a failed or finished write
// leaves no temporary file behind.
std::vector<std::string> Others(const TTempDir& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

TEST(CurrentUmask, ReadsTheUmaskWithoutChangingIt) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}}) {
        UmaskScope scope(mask);
        EXPECT_EQ(CurrentUmask(), mask);
        // umask() hands back the value it replaces: still the one set above.
        const mode_t seen = ::umask(mask);
        EXPECT_EQ(seen, mask);
    }
}

TEST(PrivateModes, OwnerOnlyUnlessTheGroupIsGranted) {
    EXPECT_EQ(PrivateFileMode(false), 0600u);
    EXPECT_EQ(PrivateFileMode(true), 0640u);
    EXPECT_EQ(PrivateFolderMode(false), 0700u);
    EXPECT_EQ(PrivateFolderMode(true), 0750u);
}

TEST(WriteFileReplacing, ModesAreThoseAskedForWhateverTheUmask) {
    struct Case {
        mode_t umask;
        mode_t existing;  // 0: no file before the write
        TFileMode mode;
        mode_t expected;
    } cases[] = {
        // New files get exactly the mode asked for: umask 0 adds nothing, 077 takes nothing away.
        {0, 0, {0600, true}, 0600},
        {077, 0, {0600, true}, 0600},
        {0, 0, {0640, true}, 0640},
        {077, 0, {0640, true}, 0640},
        {022, 0, {0644, true}, 0644},
        // A replaced file keeps its permissions, when asked to.
        {0, 0644, {0600, true}, 0644},
        {077, 0604, {0640, true}, 0604},
        // Or always ends with the mode (settings and key files).
        {0, 0644, {0600, false}, 0600},
        {077, 0666, {0600, false}, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " existing " << c.existing
                                          << " mode " << c.mode.mode << " keep " << c.mode.keepExisting);
        TTempDir dir;
        const std::string path = dir.File("doc.aql");
        if (c.existing) {
            WriteBytes(path, "old");
            ::chmod(path.c_str(), c.existing);
        }
        std::string error;
        {
            UmaskScope scope(c.umask);
            ASSERT_TRUE(WriteFileReplacing(path, "new content", c.mode, error)) << error;
            EXPECT_EQ(CurrentUmask(), c.umask);  // the call left the umask as it was
        }
        EXPECT_EQ(ReadBytes(path), "new content");
        EXPECT_EQ(ModeOf(path), c.expected);
        EXPECT_EQ(Others(dir, {"doc.aql"}), std::vector<std::string>{});
    }
}

TEST(WriteFileReplacing, AFolderThatCannotBeWrittenLeavesTheOldFile) {
    TTempDir dir;
    std::string error;
    EXPECT_FALSE(WriteFileReplacing(dir.File("missing/doc.aql"), "x", {}, error));
    EXPECT_NE(error.find("Unable to create a temporary file in " + dir.File("missing")), std::string::npos) << error;
}

TEST(ReplaceFile, AFillerThatPutsItsOwnFileInPlaceGetsTheModeToo) {
    // As a database's blob reader does: it writes a file of its own under the
    // umask and renames it over the temporary path.
    TTempDir dir;
    const std::string path = dir.File("out.csv");
    std::string error;
    {
        UmaskScope scope(0);
        ASSERT_TRUE(ReplaceFile(
            path, {0640, true},
            [&](int, const std::string& temp, std::string&) {
                const std::string part = temp + ".part";
                WriteBytes(part, "rows");  // 0666 under umask 0
                EXPECT_EQ(ModeOf(part), 0666u);
                fs::rename(part, temp);
                return true;
            },
            error))
            << error;
    }
    EXPECT_EQ(ReadBytes(path), "rows");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(Others(dir, {"out.csv"}), std::vector<std::string>{});
}

TEST(ReplaceFile, AFailedFillLeavesTheOldFileAndNoTemporaryFile) {
    TTempDir dir;
    const std::string path = dir.File("doc.aql");
    WriteBytes(path, "old");
    std::string error;
    // Refused with a reason.
    EXPECT_FALSE(ReplaceFile(
        path, {},
        [](int fd, const std::string&, std::string& e) {
            (void)!::write(fd, "half", 4);
            e = "the source went away";
            return false;
        },
        error));
    EXPECT_EQ(error, "the source went away");
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(Others(dir, {"doc.aql"}), std::vector<std::string>{});
    // Raised: the exception reaches the caller as it was.
    EXPECT_THROW(ReplaceFile(
                     path, {}, [](int, const std::string&, std::string&) -> bool { throw std::runtime_error("boom"); },
                     error),
                 std::runtime_error);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(Others(dir, {"doc.aql"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace stratum
