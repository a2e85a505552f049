/*
 * Checks that TRegularFile and the two ReadRegularFile readers open only regular files, or
 * symbolic links to them, and that they sort every other case into a state with a problem message.
 * FIFOs, folders, devices and sockets are refused as NotRegular, and the message names the path
 * and the kind. A path that does not exist is Missing. A path that exists but cannot be opened is
 * Failed. ReadRegularFileIfExists returns false only for Missing and throws EStratumError
 * otherwise. TIniFile is held to the same refusals, while a missing settings file still reads as
 * empty.
 */
#include "functions/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"
#include "functions/IniFile.h"
#include "functions/StratumError.h"

namespace stratum {
namespace {


// A listening socket bound to path, closed with the test.
class BoundSocket {
public:
    // Binding creates the socket's entry at path, so TRegularFile finds a socket there.
    explicit BoundSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zero-filled and at most size-1 bytes are copied, so sun_path always ends in a
        // NUL. A path that would be cut short is caught by the size check below.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // ok_ is false if socket() failed, if the path does not fit, or if bind fails. The test
        // asserts on it, so it never inspects a path that was never bound.
        ok_ = fd_ >= 0 && path.size() < sizeof addr.sun_path &&
              ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Only a descriptor that socket() actually returned is closed.
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// what labels the SCOPED_TRACE, make builds the object inside a fresh temporary folder, and kind
// is the exact phrase expected in the error message.
struct NotRegularCase {
    const char* what;
    // Makes the thing under path; returns the path read.
    std::function<std::string(const TTempDir&)> make;
    const char* kind;
};

// Shared by the TRegularFile test and the TIniFile test. Each entry is made anew in its own
// TTempDir.
const NotRegularCase kNotRegular[] = {
    {"a FIFO",
     [](const TTempDir& d) {
         const std::string p = d.File("query.aql");
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
     },
     "a FIFO"},
    {"a folder",
     [](const TTempDir& d) {
         const std::string p = d.File("folder.aql");
         EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
         return p;
     },
     "a folder"},
    {"/dev/null", [](const TTempDir&) { return std::string("/dev/null"); }, "a character device"},
    {"/dev/zero, which never ends", [](const TTempDir&) { return std::string("/dev/zero"); }, "a character device"},
    {"a symbolic link to a FIFO",
     [](const TTempDir& d) {
         const std::string fifo = d.File("real.fifo"), link = d.File("link.aql");
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         EXPECT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
         return link;
     },
     "a FIFO"},
};

// Nothing here may block: a FIFO with no writer would hang the test run,
// which ctest's time limit reports as a failure.
TEST(RegularFile, AnythingButARegularFileIsRefusedWithItsPathAndKind) {
    for (const NotRegularCase& c : kNotRegular) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string path = c.make(dir);
        const std::string expected = "Cannot read \"" + path + "\": it is " + c.kind + ", not a regular file";

        // A refused path leaves no open descriptor behind: Fd is -1 and IsOpen is false.
        TRegularFile file(path);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.State(), TRegularFile::TState::NotRegular);
        EXPECT_EQ(file.Fd(), -1);
        EXPECT_EQ(file.Problem(), expected);

        // The output is seeded beforehand, so the check shows that a refusal never overwrites the
        // caller's string.
        std::string text = "untouched";
        try {
            ReadRegularFileIfExists(path, text);
            ADD_FAILURE() << "read " << path;
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_EQ(text, "untouched");
        EXPECT_THROW(ReadRegularFile(path), EStratumError);
    }
}

TEST(RegularFile, ASocketIsRefused) {
    TTempDir dir;
    const std::string path = dir.File("s");
    BoundSocket socket(path);
    ASSERT_TRUE(socket.Ok());
    TRegularFile file(path);
    EXPECT_EQ(file.State(), TRegularFile::TState::NotRegular);
    EXPECT_EQ(file.Problem(), "Cannot read \"" + path + "\": it is a socket, not a regular file");
}

TEST(RegularFile, RegularFilesAreReadWholeAndBlocking) {
    TTempDir dir;
    // Empty, small, and larger than one read buffer, with every byte value.
    std::string big;
    // 7 shares no factor with 256, so every block of 256 bytes holds every byte value. At 200000
    // bytes the file is also longer than one read buffer.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7 % 256);
    // The embedded NUL and CR LF check that content comes back byte for byte, with no stop at NUL
    // and no line-end translation.
    for (const std::string& content : {std::string(), std::string("a\0b\r\n", 5), big}) {
        const std::string path = dir.File("f.bin");
        WriteBytes(path, content);
        TRegularFile file(path);
        ASSERT_TRUE(file.IsOpen()) << file.Problem();
        EXPECT_TRUE(file.Problem().empty());
        // The descriptor is handed on blocking and is not inherited by children.
        EXPECT_EQ(::fcntl(file.Fd(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(file.Fd(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(file.ReadAll(), content);
        EXPECT_EQ(ReadRegularFile(path), content);
        std::string text;
        EXPECT_TRUE(ReadRegularFileIfExists(path, text));
        EXPECT_EQ(text, content);
    }
    // A symbolic link to a regular file is read as the file.
    WriteBytes(dir.File("target"), "through the link");
    ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
    EXPECT_EQ(ReadRegularFile(dir.File("link")), "through the link");
}

TEST(RegularFile, MissingIsNotAnErrorForTheIfExistsReader) {
    TTempDir dir;
    WriteBytes(dir.File("plain"), "x");
    // The three paths cover a plain absent name, a name under an absent folder, and a name under a
    // regular file, where the open fails with ENOTDIR. All three count as Missing, not Failed.
    for (const std::string& path : {dir.File("absent"), dir.File("absent/below"), dir.File("plain/below")}) {
        SCOPED_TRACE(path);
        TRegularFile file(path);
        EXPECT_EQ(file.State(), TRegularFile::TState::Missing);
        EXPECT_NE(file.Problem().find("\"" + path + "\""), std::string::npos) << file.Problem();
        std::string text = "untouched";
        EXPECT_FALSE(ReadRegularFileIfExists(path, text));
        EXPECT_EQ(text, "untouched");
        try {
            ReadRegularFile(path);
            ADD_FAILURE() << "read " << path;
        } catch (const EStratumError& e) {
            // ReadRegularFile throws with exactly the text the constructor stored as Problem.
            EXPECT_EQ(std::string(e.what()), file.Problem());
        }
    }
}

TEST(RegularFile, AFileThatCannotBeOpenedIsAnErrorNotAbsence) {
    TTempDir dir;
    // A loop of links: something is there, but it cannot be opened.
    const std::string loop = dir.File("loop");
    // A link that names itself fails to open with ELOOP. So something exists at the path, yet it
    // cannot be read.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    std::vector<std::pair<std::string, std::string>> cases = {
        {loop, "Cannot open \"" + loop + "\": " + std::strerror(ELOOP)}};
    // Permissions do not stop root, so that case is only tried without it.
    const std::string locked = dir.File("locked");
    WriteBytes(locked, "secret");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // The permission case is added only when the effective user is not root.
    if (::geteuid() != 0) cases.push_back({locked, "Cannot open \"" + locked + "\": " + std::strerror(EACCES)});
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        TRegularFile file(path);
        EXPECT_EQ(file.State(), TRegularFile::TState::Failed);
        EXPECT_EQ(file.Problem(), expected);
        std::string text = "untouched";
        try {
            ReadRegularFileIfExists(path, text);
            ADD_FAILURE() << "read " << path;
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_EQ(text, "untouched");
    }
}

// The settings reader keeps its rule that a missing file reads as empty, and
// refuses what is not a file instead of waiting on it.
TEST(RegularFile, SettingsFilesThatAreNotFilesAreRefused) {
    for (const NotRegularCase& c : kNotRegular) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string path = c.make(dir);
        try {
            // Constructing TIniFile reads the file at once, so a refused kind throws here, before
            // any lookup.
            TIniFile ini(path);
            ADD_FAILURE() << "read " << path;
        } catch (const EStratumError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read \"" + path + "\": it is " + c.kind + ", not a regular file");
        }
    }
    TTempDir dir;
    // A missing settings file is not an error: it reads as having no sections.
    const TIniFile missing(dir.File("none.ini"));
    EXPECT_TRUE(missing.ReadSections().empty());
    WriteBytes(dir.File("real.ini"), "[A]\nB=c\n");
    EXPECT_EQ(TIniFile(dir.File("real.ini")).ReadString("A", "B", ""), "c");
}

}  // namespace
}  // namespace stratum
