// Reading a file whose path came from data or settings. Only regular files are
// read: a FIFO would block the reading thread in open() until some writer
// appears (the session worker, and with it every later call, waits forever), a
// device may never end (/dev/zero) or have effects of its own when opened, and
// a folder reads as nothing at all. Each of these is refused with a message
// naming the path, without blocking.
#pragma once

#include <string>

namespace stratum {

class TRegularFile {
public:
    enum class TState {
        Open,        // a regular file, open for reading
        Missing,     // nothing exists under the path (or a folder on it is missing)
        NotRegular,  // a folder, FIFO, device or socket
        Failed,      // exists but cannot be opened (permissions, too many files ...)
    };

    // Opens path for reading when it is a regular file; never blocks and
    // never throws. State() and Problem() tell what was found otherwise.
    explicit TRegularFile(const std::string& path);
    ~TRegularFile();
    TRegularFile(const TRegularFile&) = delete;
    TRegularFile& operator=(const TRegularFile&) = delete;

    const std::string& Path() const { return path_; }
    TState State() const { return state_; }
    bool IsOpen() const { return state_ == TState::Open; }
    // Why the file is not open, naming the path; empty when it is.
    const std::string& Problem() const { return problem_; }
    // The descriptor (blocking, close-on-exec); -1 unless open.
    int Fd() const { return fd_; }

    // Raises EStratumError with Problem() unless the file is open.
    void Require() const;
    // The rest of the file. Raises EStratumError naming the path when the file
    // is not open or a read fails.
    std::string ReadAll();

private:
    std::string path_;
    int fd_ = -1;
    TState state_ = TState::Failed;
    std::string problem_;
};

// The whole file. Raises EStratumError naming the path unless it is a regular
// file that can be read (a missing file included).
std::string ReadRegularFile(const std::string& path);
// The whole file into text. False (text untouched) when nothing exists under
// the path; raises EStratumError naming the path when something does but is not
// a regular file, or cannot be read.
bool ReadRegularFileIfExists(const std::string& path, std::string& text);

}  // namespace stratum
