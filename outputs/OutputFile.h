// TOutputFile: an output file written the safe way. The content goes to a
// temporary file in the output folder, and only a complete file is renamed
// over the one of the last run: a run that fails halfway leaves the last good
// file where it was, never a part of a new one. Text is buffered and written
// in large pieces, so a writer may append value by value.
//
// Owns the buffer; the descriptor belongs to the replacement in progress.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace stratum {

class TOutputFile {
public:
    // The text to append to; Flush writes it out when it has grown large.
    std::string& Text() { return buffer_; }
    void Append(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushSize) Flush();
    }
    // Writes the buffered text; raises EStratumError on a write failure.
    void Flush();
    // Flush when the buffer holds more than a write's worth.
    void MaybeFlush() {
        if (buffer_.size() >= kFlushSize) Flush();
    }

    // Writes the file at path through fill; a new file gets the private mode
    // of the suite's files (owner only, or owner and group when groupRead), a
    // replaced one keeps its permissions. Raises EStratumError with the cause
    // when the file cannot be written; fill's exceptions pass through, and in
    // both cases the old file stays.
    static void Write(const std::string& path, bool groupRead, const std::function<void(TOutputFile&)>& fill);

private:
    static constexpr size_t kFlushSize = 1 << 16;
    explicit TOutputFile(int fd) : fd_(fd) { buffer_.reserve(kFlushSize * 2); }
    int fd_;
    std::string buffer_;
};

}  // namespace stratum
