// Text between the program (UTF-8) and a Firebird attachment's character set.
// With no character set the engine hands over stored bytes as they are; the
// suite's older tools wrote Windows-1252, so bytes that are not valid UTF-8 are
// read as that. Other sets go through iconv; Windows-1252 is read by the
// program's shared decoder, which also maps the bytes iconv leaves undefined.
#include <cerrno>
#include <string>
#include <string_view>

#include "dataaccess/FirebirdInternal.h"
#include "functions/StringFuncs.h"
#include "functions/TextEncoding.h"

namespace stratum::fbdriver {

TTextCodec::TTextCodec(const std::string& charSet) {
    const std::string cs = AsciiUpperCase(Trim(charSet));
    if (cs.empty() || cs == "NONE" || cs == "OCTETS") {
        mode_ = Mode::Legacy;
        return;
    }
    if (cs == "UTF8" || cs == "UTF-8" || cs == "UNICODE_FSS" || cs == "ASCII") {
        mode_ = Mode::Identity;
        return;
    }
    if (cs == "WIN1252") win1252_ = true;
    std::string name = cs;
    if (cs.rfind("WIN", 0) == 0) name = "CP" + cs.substr(3);
    else if (cs.rfind("DOS", 0) == 0) name = "CP" + cs.substr(3);
    else if (cs.rfind("ISO8859_", 0) == 0) name = "ISO-8859-" + cs.substr(8);
    else if (cs == "KOI8R") name = "KOI8-R";
    else if (cs == "KOI8U") name = "KOI8-U";
    toWire_ = iconv_open(name.c_str(), "UTF-8");
    fromWire_ = iconv_open("UTF-8", name.c_str());
    if (toWire_ == reinterpret_cast<iconv_t>(-1) || fromWire_ == reinterpret_cast<iconv_t>(-1)) {
        Close();
        throw EDbError("Character set " + charSet + " is not supported by this client");
    }
    mode_ = Mode::Iconv;
}

TTextCodec::~TTextCodec() { Close(); }

std::string TTextCodec::ToWire(std::string_view utf8) const {
    if (mode_ != Mode::Iconv) return std::string(utf8);
    std::string out;
    if (!Convert(toWire_, utf8, out, false))
        throw EDbError("Cannot transliterate character between character sets");
    return out;
}

void TTextCodec::FromWire(const char* data, size_t size, std::string& out) const {
    const std::string_view in(data, size);
    switch (mode_) {
        case Mode::Identity:
            out.assign(data, size);
            return;
        case Mode::Legacy:
            if (IsValidUtf8(in)) out.assign(data, size);
            else out = Windows1252ToUtf8(in);
            return;
        case Mode::Iconv:
            if (win1252_) {  // the shared decoder also maps the bytes iconv leaves undefined
                out = Windows1252ToUtf8(in);
                return;
            }
            Convert(fromWire_, in, out, true);
            return;
    }
}

void TTextCodec::Close() {
    if (toWire_ != reinterpret_cast<iconv_t>(-1)) iconv_close(toWire_);
    if (fromWire_ != reinterpret_cast<iconv_t>(-1)) iconv_close(fromWire_);
    toWire_ = fromWire_ = reinterpret_cast<iconv_t>(-1);
}

bool TTextCodec::Convert(iconv_t cd, std::string_view in, std::string& out, bool lenient) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (!lenient) return false;
            out += "\xEF\xBF\xBD";
            ++src;
            --srcLeft;
        }
    }
    return true;
}

}  // namespace stratum::fbdriver
