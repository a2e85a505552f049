#include "functions/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "functions/StratumError.h"

namespace stratum {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

std::string NotRegularText(const std::string& path, mode_t mode) {
    return "Cannot read \"" + path + "\": it is " + KindOf(mode) + ", not a regular file";
}

std::string ErrnoText(const char* what, const std::string& path, int err) {
    return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

}  // namespace

TRegularFile::TRegularFile(const std::string& path) : path_(path) {
    if (path_.empty()) {
        state_ = TState::Missing;
        problem_ = "Cannot open a file without a name";
        return;
    }
    // A look before opening keeps devices closed: opening a device node is an
    // act in itself (a tape rewinds, a terminal may become ours). The open
    // below is checked again, since the path may change in between.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        const int err = errno;
        state_ = (err == ENOENT || err == ENOTDIR) ? TState::Missing : TState::Failed;
        problem_ = ErrnoText("Cannot open", path_, err);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        state_ = TState::NotRegular;
        problem_ = NotRegularText(path_, st.st_mode);
        return;
    }
    // O_NONBLOCK: a FIFO put in place since the look above opens at once
    // instead of waiting for a writer; it is refused by the fstat.
    int fd;
    do {
        fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        state_ = (err == ENOENT || err == ENOTDIR) ? TState::Missing : TState::Failed;
        problem_ = ErrnoText("Cannot open", path_, err);
        return;
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        state_ = TState::Failed;
        problem_ = ErrnoText("Cannot open", path_, err);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        state_ = TState::NotRegular;
        problem_ = NotRegularText(path_, st.st_mode);
        return;
    }
    // Reads of a regular file block as usual (a file on a slow or network
    // file system must not give a short read as EAGAIN).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        state_ = TState::Failed;
        problem_ = ErrnoText("Cannot open", path_, err);
        return;
    }
    fd_ = fd;
    state_ = TState::Open;
}

TRegularFile::~TRegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TRegularFile::Require() const {
    if (!IsOpen()) throw EStratumError(problem_);
}

std::string TRegularFile::ReadAll() {
    Require();
    std::string out;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EStratumError(ErrnoText("Cannot read", path_, errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string ReadRegularFile(const std::string& path) {
    TRegularFile file(path);
    return file.ReadAll();
}

bool ReadRegularFileIfExists(const std::string& path, std::string& text) {
    TRegularFile file(path);
    if (file.State() == TRegularFile::TState::Missing) return false;
    text = file.ReadAll();
    return true;
}

}  // namespace stratum
