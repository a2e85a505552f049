/*
 * Drains a writer's buffered text to the descriptor of a file being replaced, and runs the
 * writer's fill inside ReplaceFile, so that only a fully written file takes the place of the old
 * one.
 */
#include "outputs/OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "functions/FileFuncs.h"
#include "functions/StratumError.h"

namespace stratum {

void TOutputFile::Flush() {
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves past what was written and tries
        // again; an interrupted call is simply retried.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EStratumError(std::string("Unable to write the output file: ") + std::strerror(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    buffer_.clear();
}

void TOutputFile::Write(const std::string& path, bool groupRead, const std::function<void(TOutputFile&)>& fill) {
    std::string error;
    const bool written = ReplaceFile(
        path, TFileMode{PrivateFileMode(groupRead), true},
        [&](int fd, const std::string&, std::string&) {
            TOutputFile file(fd);
            fill(file);
            // The text still in the buffer is below the flush size; without this call it would
            // never reach the file before the replacement completes.
            file.Flush();
            return true;
        },
        error);
    if (!written) throw EStratumError(error);
}

}  // namespace stratum
