/*
 * Produces XML text: it escapes element content and attribute values, writes numbers in shortest
 * round-trip form, tests for edge whitespace and formats colours. AppendEscaped relies on
 * Utf8Length to accept only well-formed multibyte UTF-8.
 */
#include "outputs/workbook/XmlText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace stratum::xlsx {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i, unsigned& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) { cp = c; return 1; }
    // The ranges exclude lead bytes 0x80 to 0xC1 and above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, values above 0x10FFFF and surrogates. Together
    // with the lead-byte ranges, only well-formed scalar values pass.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

}  // namespace

// Unchanged bytes are appended a run at a time. An invalid byte is replaced by a fixed sequence
// and scanning resumes at the next byte. U+FFFE, U+FFFF and control bytes other than tab, LF and
// CR are dropped. Quote, LF and tab are escaped only in attributes; CR always is.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    size_t run = 0;  // start of the pending run of bytes copied as they are
    auto flush = [&](size_t end) {
        if (end > run) out.append(text.data() + run, end - run);
    };
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            unsigned cp = 0;
            size_t n = Utf8Length(text, i, cp);
            if (n == 0) {
                flush(i);
                out.append("\xEF\xBF\xBD");
                ++i;
                run = i;
            } else if (cp == 0xFFFE || cp == 0xFFFF) {
                flush(i);
                i += n;
                run = i;
            } else {
                i += n;
            }
            continue;
        }
        const char* rep = nullptr;
        switch (c) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = attribute ? "&quot;" : nullptr; break;
        case '\n': rep = attribute ? "&#10;" : nullptr; break;
        case '\t': rep = attribute ? "&#9;" : nullptr; break;
        case '\r': rep = "&#13;"; break;
        default:
            if (c < 0x20) rep = "";  // forbidden in XML 1.0: dropped
            break;
        }
        if (rep) {
            flush(i);
            out.append(rep);
            run = i + 1;
        }
        ++i;
    }
    flush(text.size());
}

std::string Escaped(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text, attribute);
    return out;
}

// to_chars without a format gives the shortest text that reads back as the same double.
void AppendNumber(std::string& out, double value) {
    if (value == 0) {  // also -0, which a spreadsheet shows as 0 anyway
        out.push_back('0');
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void AppendInt(std::string& out, long long value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// True for a leading or trailing space, tab, LF or CR; empty text gives false.
bool NeedsSpacePreserve(std::string_view text) {
    if (text.empty()) return false;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return ws(text.front()) || ws(text.back());
}

// The low byte is red: 0x0000FF gives "FF0000", and 0xFF0000 gives "0000FF".
std::string RgbColour(int colour) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return buf;
}

std::string ArgbColour(int colour) { return "FF" + RgbColour(colour); }

}  // namespace stratum::xlsx
