/*
 * Streams an XML file through the Expat parser in 64 KiB chunks, handing each element start and
 * end to the reader's Start and End members. The static callbacks recover the reader from Expat's
 * user data and run those members inside Guard, so an exception never unwinds through the C
 * library. Guard stores the exception's text in error_ and stops the parser, and ParseFile then
 * throws that text once XML_ParseBuffer fails. ParseFile sets parser_ and clears error_ before any
 * parsing.
 */
#include "dataaccess/ExpatReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <type_traits>

#include "functions/StratumError.h"

namespace stratum {

namespace {

std::string ErrnoMessage(int err) { return std::system_category().message(err); }

// Closes the descriptor on every exit from ParseFile, including throws. A negative fd means the
// open failed and there is nothing to close.
struct TFd {
    int fd;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

template <class F>
void TExpatReader::Guard(F&& f) {
    // Once a failure is recorded, later callbacks do nothing, so only the first failure's message
    // is kept.
    if (!error_.empty()) return;
    try {
        f();
    } catch (const std::exception& e) {
        error_ = e.what();
        // An empty what() would look like no error at all to ParseFile, so it is replaced.
        if (error_.empty()) error_ = "Unknown failure";
        XML_StopParser(parser_, XML_FALSE);
    }
}

void XMLCALL TExpatReader::OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<TExpatReader*>(data);
    self->Guard([&] { self->Start(name, atts); });
}

void XMLCALL TExpatReader::OnEnd(void* data, const XML_Char* name) {
    auto* self = static_cast<TExpatReader*>(data);
    self->Guard([&] { self->End(name); });
}

void TExpatReader::ParseFile(const std::string& path) {
    TFd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw EStratumError("Unable to open the file: " + ErrnoMessage(errno));
    // Frees the parser on every exit, including throws. parser_ is only a raw copy and is valid
    // just during this call.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                                      XML_ParserFree);
    if (!parser) throw EStratumError("Out of memory");
    parser_ = parser.get();
    error_.clear();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &TExpatReader::OnStart, &TExpatReader::OnEnd);
    constexpr int kChunk = 64 * 1024;
    for (;;) {
        void* chunk = XML_GetBuffer(parser_, kChunk);
        if (!chunk) throw EStratumError("Out of memory");
        // Reads straight into Expat's own buffer, so the data is not copied a second time.
        const ssize_t n = ::read(in.fd, chunk, kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EStratumError("Unable to read the file: " + ErrnoMessage(errno));
        }
        // A read of 0 bytes is end of file. Passing it as the final chunk lets Expat report a
        // document that was never closed.
        const bool last = n == 0;
        if (XML_ParseBuffer(parser_, static_cast<int>(n), last) != XML_STATUS_OK) {
            // A stored handler failure takes precedence, since Expat's own code would only report
            // that parsing was stopped.
            if (!error_.empty()) throw EStratumError(error_);
            throw EStratumError(std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                                std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                                std::to_string(XML_GetCurrentColumnNumber(parser_)));
        }
        if (last) break;
    }
}

}  // namespace stratum
