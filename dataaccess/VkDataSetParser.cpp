/*
 * Writes query results as XML files and converts an extract file into one file per data packet.
 * All text goes through TOutput, which deletes "0000-00-00", adds CR LF after a piece ending in
 * ">", and writes to a descriptor in 64 KiB chunks. A single dataset is written through
 * ReplaceFile. A query result is built in steps: ExportVantorQueryToXMLStart writes the header
 * into a TTempFile, each ExportVantorQueryToXMLAppendDataSet adds one StatementResult, and
 * ExportVantorQueryToXMLEnd closes the tags and commits; any failure sets resultFailed_, so End
 * discards the file. TConversion is fed by the XML reader's start and end events and writes each
 * DATAPACKET to <DatasetID>.xml in the input's folder.
 */
#include "dataaccess/VkDataSetParser.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "dataaccess/ExpatReader.h"
#include "dataaccess/VkQuery.h"
#include "functions/FileFuncs.h"
#include "functions/Guid.h"
#include "functions/NumberFormat.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/VantorLog.h"

namespace stratum {

namespace {

// The buffer is written once it holds at least this much; Reset reserves twice as much, so a row
// appended past the mark rarely reallocates.
constexpr std::size_t kFlushAt = 64 * 1024;
constexpr std::string_view kZeroDate = "0000-00-00";
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" standalone=\"yes\"?>";
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The namespace declarations and the schema location, in the order readers of
// these files expect: xmlns:xsi, then (after lineBreak) xmlns and
// xsi:schemaLocation; ends the start tag.
void AppendSchemaAttributes(std::string& out, std::string_view lineBreak, std::string_view schema) {
    out += "xmlns:xsi=\"";
    out += kXsiNamespace;
    out += '"';
    out += lineBreak;
    out += "xmlns=\"";
    out += TVkDataSetParser::kReportingNamespace;
    out += "\" xsi:schemaLocation=\"";
    out += TVkDataSetParser::kReportingNamespace;
    out += ' ';
    out += schema;
    out += "\">";
}

// The text for an errno value, used in every I/O error raised here.
std::string ErrnoMessage(int err) { return std::system_category().message(err); }

// ---- escaping ------------------------------------------------------------------

// Bytes copied as they stand: printable ASCII other than the five markup characters.
constexpr std::array<bool, 256> MakePlainTable() {
    std::array<bool, 256> t{};
    for (int c = 32; c <= 126; ++c) t[c] = true;
    // The five markup characters are cleared after the range is filled so that they reach the
    // entity switch; bytes below 32, 127 and every byte from 128 up stay false.
    t['&'] = t['<'] = t['>'] = t['"'] = t['\''] = false;
    return t;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

// Windows-1252 for the bytes 0x80..0x9F; the five it leaves undefined keep their value.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Length of the valid UTF-8 sequence at p (2..4) with its code point; 0 when the
// bytes there are no valid sequence (overlong forms and surrogates included).
int DecodeUtf8(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
    // The lead byte fixes the length, its payload bits and the smallest code point allowed; 0xC0,
    // 0xC1 and 0xF5 and above are never lead bytes. Example: E2 82 AC gives cp 2, then 0x82, then
    // 0x20AC, which is at least 0x800, so 3 is returned.
    const unsigned char c = *p;
    int len;
    std::uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text counts as invalid, and the lead byte then goes
    // through the single-byte fallback.
    if (end - p < len) return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// "&#" + at least three digits + ";".
void AppendCharRef(std::string& out, std::uint32_t cp) {
    // Ten digits cover any uint32; the loop pads with zeros up to three digits, so 9 gives
    // "&#009;", 233 gives "&#233;" and 8364 gives "&#8364;".
    char digits[12];
    auto r = std::to_chars(digits, digits + sizeof digits, cp);
    out.append("&#");
    for (std::ptrdiff_t n = r.ptr - digits; n < 3; ++n) out.push_back('0');
    out.append(digits, r.ptr);
    out.push_back(';');
}

// Deletes every "0000-00-00" from out[from..], scanning once from the left as
// the texts of the older writers did (what a deletion joins is not looked at again).
void RemoveZeroDates(std::string& out, std::size_t from) {
    // from must not exceed out.size(). Fewer than ten bytes after from, or no '-' at all, means
    // there is nothing to delete, and memchr finds that without a substring search.
    if (out.size() - from < kZeroDate.size()) return;
    const char* base = out.data();
    if (!std::memchr(base + from, '-', out.size() - from)) return;
    const std::string_view all(out);
    std::size_t r = all.find(kZeroDate, from);
    if (r == std::string_view::npos) return;
    // w is the write position and r the read position; the text is compacted in place in one pass.
    // "a0000-00-00b0000-00-00c" becomes "abc". "0000-0" + "0000-00-00" + "0-00" leaves
    // "0000-00-00", because the joined text lies behind the search.
    std::size_t w = r;
    while (r != std::string_view::npos) {
        r += kZeroDate.size();
        const std::size_t next = all.find(kZeroDate, r);
        // stop is the next match or the end, so each gap between matches moves left exactly once.
        const std::size_t stop = next == std::string_view::npos ? all.size() : next;
        // Writing behind r never touches what is still to be searched.
        std::memmove(out.data() + w, out.data() + r, stop - r);
        w += stop - r;
        r = next;
    }
    out.resize(w);
}

// Writes value as width digits with leading zeros at t; returns the end.
char* PutDigits(char* t, int value, int width) {
    // The digits are filled from the right, so a value wider than width keeps only its low digits:
    // 12345 at width 4 gives "2345".
    for (int i = width - 1; i >= 0; --i) {
        t[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return t + width;
}

// Every byte up to 32 counts as blank, so control characters are trimmed as well as spaces.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A name that can stand as an XML attribute name (without a namespace prefix,
// which a namespace-aware reader would reject as undeclared).
bool IsXmlName(std::string_view s) {
    // ASCII letters, '_' and any byte from 0x80 up may start a name; digits, '-' and '.' may only
    // follow. ':' is never accepted, so "a:b" and "1st" are rejected and "Field_1" is accepted.
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!start && !(i > 0 && later)) return false;
    }
    return true;
}

// " name=\"escaped value\"": one attribute piece.
std::string Attr(std::string_view name, std::string_view value, std::size_t* dropped) {
    // Only the value is escaped; the name is appended as it stands. Left-out bytes are added to
    // *dropped.
    std::string s;
    s.reserve(name.size() + value.size() + 4);
    s.push_back(' ');
    s.append(name);
    s.append("=\"");
    AppendEscapedXML(s, value, dropped);
    s.push_back('"');
    return s;
}

// Only '/' separates: "a/b/c.xml" gives "a/b", "/x" gives "/", and a bare name gives "".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The part after the last '/', or the whole path when there is none.
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Runs of plain bytes are appended in one piece. Every other character becomes an entity or a
// numeric reference, so the output is pure ASCII whatever the input encoding. Characters XML
// cannot hold are counted instead of written.
void AppendEscapedXML(std::string& out, std::string_view text, std::size_t* dropped) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::size_t lost = 0;
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && kPlain[*p]) ++p;
        if (p != run) out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p >= end) break;
        const unsigned char c = *p;
        switch (c) {
            case '&': out.append("&amp;"); ++p; continue;
            case '<': out.append("&lt;"); ++p; continue;
            case '>': out.append("&gt;"); ++p; continue;
            case '"': out.append("&quot;"); ++p; continue;
            case '\'': out.append("&apos;"); ++p; continue;
            default: break;
        }
        if (c < 32) {
            // XML 1.0 has no way to carry the other control characters, not even
            // as references: a file holding one would not load anywhere.
            if (c == '\t' || c == '\n' || c == '\r') AppendCharRef(out, c);
            else ++lost;
            ++p;
            continue;
        }
        // Only 127 (DEL) reaches this point; XML allows it, and it is written as "&#127;".
        if (c < 128) {  // 127
            AppendCharRef(out, c);
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        int len = DecodeUtf8(p, end, cp);
        if (len == 0) {
            // A byte that starts no valid UTF-8 sequence is read as Windows-1252: 0x80 gives
            // U+20AC ("&#8364;"), and 0xA0..0xFF keep their value, so 0xE9 gives "&#233;". A stray
            // continuation byte takes this path too.
            cp = c < 0xA0 ? kCp1252High[c - 0x80] : c;
            len = 1;
        }
        // U+FFFE and U+FFFF are not XML characters. Only a valid three-byte sequence can produce
        // them, and they are counted as dropped.
        if (cp == 0xFFFE || cp == 0xFFFF) ++lost;
        else AppendCharRef(out, cp);
        p += len;
    }
    // The count is added to, not set, so one counter such as TOutput::dropped collects a whole
    // file's losses.
    if (dropped) *dropped += lost;
}

// The input size is a lower bound for the output, since escaping never shortens the text.
std::string EscapeXML(std::string_view text, std::size_t* dropped) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedXML(out, text, dropped);
    return out;
}

// Builds the type attributes of a FIELDDEF in a fixed order: fieldtype, SUBTYPE, required, WIDTH.
// A String of size 40 that is required gives `fieldtype="string" required="true" WIDTH="40"`.
// Currency gives `fieldtype="r8" SUBTYPE="Money"` with no WIDTH.
std::string FieldTypeText(const TFieldDef& def) {
    const char* type = "string";
    const char* subtype = nullptr;
    int width = -1;  // no WIDTH
    // A text field whose size is zero or negative is declared 255 wide.
    auto textWidth = [&](int size) { return size > 0 ? size : 255; };
    switch (def.type) {
        case TFieldType::String:
        case TFieldType::WideString:
        case TFieldType::FixedChar: width = textWidth(def.size); break;
        case TFieldType::Guid: width = 38; break;
        case TFieldType::SmallInt: type = "i2"; break;
        case TFieldType::Integer:
        case TFieldType::Word: type = "i4"; break;
        case TFieldType::AutoInc: type = "i4"; subtype = "Autoinc"; break;
        case TFieldType::LargeInt: type = "i8"; break;
        case TFieldType::Boolean: type = "boolean"; break;
        case TFieldType::Float:
        case TFieldType::BCD:
        case TFieldType::FMTBcd: type = "r8"; break;
        case TFieldType::Currency: type = "r8"; subtype = "Money"; break;
        case TFieldType::Date: type = "date"; break;
        case TFieldType::Time: type = "time"; break;
        case TFieldType::DateTime:
        case TFieldType::TimeStamp: type = "datetime"; break;
        case TFieldType::Memo: type = "bin.hex"; subtype = "Text"; break;
        case TFieldType::Blob: type = "bin.hex"; subtype = "Binary"; break;
        case TFieldType::Bytes:
        case TFieldType::VarBytes: type = "bin.hex"; break;
        case TFieldType::Unknown: width = 255; break;
    }
    std::string s = "fieldtype=\"";
    s += type;
    s += '"';
    if (subtype) {
        s += " SUBTYPE=\"";
        s += subtype;
        s += '"';
    }
    if (def.required) s += " required=\"true\"";
    if (width >= 0) {
        s += " WIDTH=\"";
        s += std::to_string(width);
        s += '"';
    }
    return s;
}

// Appends nothing for a null value; WriteBody relies on this empty result to leave the field out.
// Date types are handled first, then binary types, then the value's kind.
void AppendFieldDataText(std::string& out, const TField& field, std::size_t* dropped) {
    const TDbValue& v = field.Value();
    if (v.IsNull()) return;
    const TFieldType type = field.DataType();
    const TDbValueKind kind = v.Kind();

    // A date-type field whose value comes as text skips this branch and is copied as trimmed,
    // escaped text.
    if (IsDateType(type) && kind != TDbValueKind::Text) {
        TDateTimeParts p;
        // A value TryDecodeDateTime rejects gives no text, the same as null.
        if (!TryDecodeDateTime(v.AsDateTime(), p)) return;
        // The longest form is 8 date digits, 'T', "hh:nn:ss" and 3 millisecond digits, 20 bytes.
        // It is appended by length, so no terminator is needed.
        char text[20];  // yyyymmddThh:nn:sszzz, built whole and appended once
        char* t = text;
        if (type == TFieldType::Time) {
            // A Time field gives hhnnss with no separators, e.g. "140509".
            t = PutDigits(t, p.Hour, 2);
            t = PutDigits(t, p.Minute, 2);
            t = PutDigits(t, p.Second, 2);
        } else {
            t = PutDigits(t, p.Year, 4);
            t = PutDigits(t, p.Month, 2);
            t = PutDigits(t, p.Day, 2);
            // Date fields, and values falling exactly on midnight, carry only yyyymmdd. Otherwise
            // "T14:05:09" follows, with the milliseconds appended directly: "T14:05:09007".
            if (type != TFieldType::Date && (p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MSec != 0)) {
                *t++ = 'T';
                t = PutDigits(t, p.Hour, 2);
                *t++ = ':';
                t = PutDigits(t, p.Minute, 2);
                *t++ = ':';
                t = PutDigits(t, p.Second, 2);
                t = PutDigits(t, p.MSec, 3);
            }
        }
        out.append(text, static_cast<std::size_t>(t - text));
        return;
    }
    // Blob or text values of binary fields are written as upper-case hex, two digits per byte: 0A
    // FF gives "0AFF". Other value kinds in binary fields fall through to the switch.
    if (IsBinaryType(type) && (kind == TDbValueKind::Blob || kind == TDbValueKind::Text)) {
        // bin.hex: the bytes as they are, in hexadecimal; escaping them as
        // characters would lose every byte that is no character.
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned char b : v.Bytes()) {
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
        return;
    }
    switch (kind) {
        case TDbValueKind::Boolean: out.append(v.AsBoolean() ? "TRUE" : "FALSE"); return;
        case TDbValueKind::Integer: {
            // An integer stored in a Boolean field is written as TRUE or FALSE rather than as a
            // number.
            if (type == TFieldType::Boolean) {
                out.append(v.AsBoolean() ? "TRUE" : "FALSE");
                return;
            }
            char d[24];
            // 24 bytes hold any int64 in decimal, including the sign.
            auto r = std::to_chars(d, d + sizeof d, v.AsInt64());
            out.append(d, r.ptr);
            return;
        }
        case TDbValueKind::Float: AppendFormatFloat(out, "", v.AsFloat()); return;
        case TDbValueKind::DateTime: {
            // A date-time value in a field of another type: the text the field shows.
            AppendEscapedXML(out, Trimmed(field.AsString()), dropped);
            return;
        }
        case TDbValueKind::Text:
        case TDbValueKind::Blob: {
            // Text is trimmed of bytes up to 32 at both ends before escaping; in a Boolean field
            // it is also upper-cased, so " true " gives "TRUE".
            const std::string_view text = Trimmed(v.Bytes());
            if (type == TFieldType::Boolean) {
                AppendEscapedXML(out, AsciiUpperCase(text), dropped);
                return;
            }
            AppendEscapedXML(out, text, dropped);
            return;
        }
        case TDbValueKind::Null: return;
    }
}

std::string FieldDataText(const TField& field, std::size_t* dropped) {
    std::string s;
    AppendFieldDataText(s, field, dropped);
    return s;
}

// ---- output ----------------------------------------------------------------------

// The write buffer. Every piece of text passes through Text (the rule of the
// older writers: "0000-00-00" deleted, CR LF after a piece ending in ">"); the
// row path appends to buf itself and calls MaybeFlush.
class TVkDataSetParser::TOutput {
public:
    // Text not yet written. With fd -1 it holds everything written, which is how the header is
    // returned as a string.
    std::string buf;
    int fd = -1;  // -1: the text stays in buf (the header)
    // Bytes left out by escaping since the last Reset; FinishFile reports the total.
    std::size_t dropped = 0;

    // Called before each file. It also clears the write-back counters, so sync_file_range offsets
    // count from the start of the new descriptor.
    void Reset(int target) {
        buf.clear();
        fd = target;
        dropped = 0;
        written_ = started_ = 0;
        if (buf.capacity() < 2 * kFlushAt) buf.reserve(2 * kFlushAt);
    }

    // Only the new piece is scanned for zero dates, starting at start, so buffered text is not
    // scanned twice. A "0000-00-00" split across two pieces is not deleted.
    void Text(std::string_view piece) {
        const std::size_t start = buf.size();
        buf.append(piece);
        RemoveZeroDates(buf, start);
        // CR LF is added only when the piece, after deletion, is non-empty and ends in '>'.
        // "<PARAMS/>" gets a line break; an Attr piece ends in '"' and does not, so a tag built
        // from several pieces stays on one line.
        if (buf.size() > start && buf.back() == '>') buf.append("\r\n");
        MaybeFlush();
    }

    void MaybeFlush() {
        // With fd -1 nothing is ever written, so a header built in memory stays whole.
        if (fd >= 0 && buf.size() >= kFlushAt) Flush();
    }

    // Loops until the whole buffer is written, because write may take fewer bytes than asked;
    // EINTR is retried. On another error the buffer is cleared before raising, so a later Flush
    // does not write the same text again.
    void Flush() {
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                buf.clear();
                throw EStratumError("Unable to write: " + ErrnoMessage(err));
            }
            done += static_cast<std::size_t>(n);
        }
        buf.clear();
        written_ += done;
        // The file is synced before it is renamed into place; starting the
        // write-back as the file grows lets the disk work while the rows are
        // formatted, instead of all of it waiting for that sync. Only a hint:
        // its failure changes nothing.
        if (written_ - started_ >= kWriteBackStep) {
            ::sync_file_range(fd, static_cast<off64_t>(started_), static_cast<off64_t>(written_ - started_),
                              SYNC_FILE_RANGE_WRITE);
            // With a step of 8 MiB, write-back is started every 8 MiB, covering the range written
            // since the last start.
            started_ = written_;
        }
    }

private:
    static constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;
    std::uint64_t written_ = 0;  // bytes written to fd
    std::uint64_t started_ = 0;  // bytes whose write-back has been started
};

// A file written under a temporary name in its own folder and renamed into place
// by Commit; dropped without Commit, the temporary file goes and whatever was at
// the path stays.
class TVkDataSetParser::TTempFile {
public:
    // The temporary file sits in the target's own folder so that the rename in Commit replaces the
    // target in a single step; "dir/out.xml" gets "dir/.out.xml.tmp-" plus six characters filled
    // in by mkostemp.
    TTempFile(const std::string& path, mode_t mode) : path_(path) {
        const std::string folder = FolderOf(path);
        temp_ = JoinPath(folder, "." + NameOf(path) + ".tmp-XXXXXX");
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw EStratumError("Unable to create a temporary file in " + (folder.empty() ? "." : folder) + ": " +
                                ErrnoMessage(errno));
        // A file the site has given its own permissions keeps them.
        struct stat st{};
        // When a regular file already stands at the path, its permission bits, including the
        // special bits in 07777, replace the mode given.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
        // On failure the temporary file is closed and unlinked before raising, so nothing is left
        // behind.
        if (::fchmod(fd_, mode) != 0) {
            const int err = errno;
            Abandon();
            throw EStratumError("Unable to set the permissions of " + path + ": " + ErrnoMessage(err));
        }
    }
    // Without a Commit, the temporary file is removed and the target path is untouched.
    ~TTempFile() { Abandon(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int Fd() const { return fd_; }

    // The order matters: fsync so the data is on disk before the rename makes it visible, then
    // close, then rename. fd_ is cleared before close so that Abandon in fail does not close it
    // again, and temp_ is cleared only after a successful rename, so a failed rename still unlinks
    // the temporary file.
    void Commit() {
        auto fail = [&](const char* what) {
            // errno is read first because Abandon's close and unlink may change it.
            const int err = errno;
            Abandon();
            throw EStratumError(std::string(what) + " " + path_ + ": " + ErrnoMessage(err));
        };
        if (::fsync(fd_) != 0) fail("Unable to write");
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("Unable to write");
        if (::rename(temp_.c_str(), path_.c_str()) != 0) fail("Unable to replace");
        temp_.clear();
    }

    // It can be called repeatedly; after the first call there is nothing to close or unlink.
    void Abandon() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

namespace {

// Closes the query and opens it again forward-only for the time of one write,
// then closes it and gives it back its cursor kind.
class TForwardOnlyRun {
public:
    // The query is closed before its cursor kind is recorded and changed, then opened again, so
    // the body reads every row from the first once.
    explicit TForwardOnlyRun(TVkQuery& query) : query_(query) {
        query_.Close();
        wasUniDirectional_ = query_.IsUniDirectional();
        query_.SetUniDirectional(true);
        query_.Open();
    }
    // The cursor kind is set back only when it was not forward-only before; nothing raised here
    // escapes the destructor.
    ~TForwardOnlyRun() {
        try {
            query_.Close();
            if (!wasUniDirectional_) query_.SetUniDirectional(false);
        } catch (...) {
            // Closing is cleanup; the failure that matters was raised already.
        }
    }
    TForwardOnlyRun(const TForwardOnlyRun&) = delete;
    TForwardOnlyRun& operator=(const TForwardOnlyRun&) = delete;

private:
    TVkQuery& query_;
    bool wasUniDirectional_ = true;
};

}  // namespace

// ---- the parser ----------------------------------------------------------------------

TVkDataSetParser::TVkDataSetParser(bool groupRead)
    : groupRead_(groupRead), clock_([] { return Now(); }), out_(std::make_unique<TOutput>()) {
    // By default, left-out characters are logged as a warning; onDropped_ can be replaced or
    // cleared.
    onDropped_ = [](const std::string& message) { VantorLog().Log(message, 0, "", lsWarning); };
}

TVkDataSetParser::~TVkDataSetParser() = default;

// lastDropped_ is set on every finished file, even to zero. A message such as "3 control
// character(s) ... left out of <path>" is sent only when something was left out.
void TVkDataSetParser::FinishFile(const TOutput& out, const std::string& path) {
    lastDropped_ = out.dropped;
    if (lastDropped_ > 0 && onDropped_)
        onDropped_(std::to_string(lastDropped_) + " control character(s) that XML cannot hold were left out of " +
                   path);
}

// The field list and each field's FIELD start text are built once per dataset, so the row loop
// does not escape the names again. Rows bypass Text and are appended straight to buf, with their
// line breaks written explicitly.
void TVkDataSetParser::WriteBody(TOutput& out, TDataSet& ds, long long rowLimit) {
    out.Text("<METADATA><FIELDDEFS>");
    const int count = ds.FieldCount();
    std::vector<TField*> fields;
    std::vector<std::string> prefixes;  // "<FIELD FieldName=\"<name>\" Data=\"" per field
    fields.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TField& f = ds.Fields(i);
        fields.push_back(&f);
        out.Text("<FIELDDEF");
        out.Text(Attr("fieldname", f.FieldName(), &out.dropped));
        out.Text(" " + FieldTypeText(f.Def()));
        out.Text("/>");
        std::string prefix = "<FIELD FieldName=\"";
        const std::size_t at = prefix.size();
        AppendEscapedXML(prefix, f.FieldName(), &out.dropped);
        // The escaped name gets the same zero-date deletion Text would apply, since prefixes never
        // pass through Text.
        RemoveZeroDates(prefix, at);
        prefix += "\" Data=\"";
        prefixes.push_back(std::move(prefix));
    }
    out.Text("</FIELDDEFS>");
    out.Text("<PARAMS/>");
    out.Text("</METADATA>");
    out.Text("<ROWDATA>");

    std::string& buf = out.buf;
    long long rows = 0;
    // A negative rowLimit means every row; 0 writes the metadata and no rows.
    while (!ds.Eof() && (rowLimit < 0 || rows < rowLimit)) {
        buf.append("<ROW>\r\n<FIELDS>\r\n");
        for (int i = 0; i < count; ++i) {
            const std::size_t mark = buf.size();
            buf.append(prefixes[static_cast<std::size_t>(i)]);
            const std::size_t data = buf.size();
            AppendFieldDataText(buf, *fields[static_cast<std::size_t>(i)], &out.dropped);
            // A field that gives no text (null, an undecodable date or empty text) is left out of
            // the row. The first field is always written, e.g. `<FIELD FieldName="ID" Data=""/>`,
            // so FIELDS is never empty.
            if (buf.size() == data && i > 0) {
                buf.resize(mark);
                continue;
            }
            // Only a text can hold "0000-00-00": numbers and dates never do.
            const TDbValueKind kind = fields[static_cast<std::size_t>(i)]->Value().Kind();
            // The scan starts at data, so only this value is searched, not the prefix.
            if (kind == TDbValueKind::Text || kind == TDbValueKind::Blob) RemoveZeroDates(buf, data);
            buf.append("\"/>\r\n");
        }
        buf.append("</FIELDS>\r\n</ROW>\r\n");
        // The check runs once per row, so the buffer can pass 64 KiB by up to one row before it is
        // written.
        out.MaybeFlush();
        ++rows;
        ds.Next();
    }
}

// The whole file is produced inside the callback given to ReplaceFile, which receives the
// descriptor. A false result with error text and an exception both end as an error carrying
// context. Dropped characters are reported only after success.
bool TVkDataSetParser::VantorDatasetToXML(TVkQuery& query, const std::string& path, int rowLimit) {
    const std::string context = "TVkDatasetParser.VantorDatasetToXML, Error creating file " + path;
    std::string error;
    bool written = false;
    TOutput out;
    try {
        written = ReplaceFile(
            path, TFileMode{PrivateFileMode(groupRead_), true},
            [&](int fd, const std::string&, std::string&) {
                out.Reset(fd);
                std::string opening(kXmlDeclaration);
                opening += " \r\n<DATAPACKET Version=\"2.0\" ";
                AppendSchemaAttributes(opening, "\r\n ", kDataSetSchema);
                out.Text(opening);
                {
                    // The scope closes the query and restores its cursor kind before the closing
                    // tags are written, and also when WriteBody raises.
                    TForwardOnlyRun run(query);
                    WriteBody(out, query.GetDataset(), rowLimit);
                }
                out.Text("</ROWDATA>\r\n</DATAPACKET>");
                // Everything must reach the descriptor before the callback returns, since
                // MaybeFlush leaves up to 64 KiB in buf.
                out.Flush();
                return true;
            },
            error);
    } catch (const std::exception& e) {
        throw WithContext(context, e);
    }
    if (!written) throw EStratumError(context + "\r\n" + error);
    FinishFile(out, path);
    return true;
}

// RunDate comes from clock_, which is Now by default. SourceOrganisation always carries GUID, even
// an empty one; Name and SystemName appear only when non-empty, and ID and SystemID only when
// positive.
void TVkDataSetParser::WriteHeader(TOutput& out, const std::string& queryGUID, const std::string& queryName, int utilityNumber,
                                   int customerID, const std::string& utilityText,
                                   const std::string& organisationName, const std::string& organisationGUID,
                                   const std::string& programVersion, const std::string& queryVersion) {
    std::size_t* dropped = &out.dropped;
    std::string opening(kXmlDeclaration);
    opening += " \r\n<QueryResult Version=\"1.0\" RunDate=\"";
    AppendDateTimeToXML(opening, clock_());
    opening += "\" \r\n ";
    AppendSchemaAttributes(opening, " \r\n ", kQueryResultSchema);
    out.Text(opening);

    out.Text("<SourceQuery" + Attr("GUID", queryGUID, dropped));
    out.Text(Attr("Name", queryName, dropped));
    out.Text(Attr("Version", queryVersion, dropped));
    // " >" ends the SourceQuery start tag, and Text adds a line break after it; SourceOrganisation
    // is nested inside it.
    out.Text(Attr("AppVersion", programVersion, dropped) + " >");

    out.Text("<SourceOrganisation");
    out.Text(Attr("GUID", organisationGUID, dropped));
    if (!organisationName.empty()) out.Text(Attr("Name", organisationName, dropped));
    if (customerID > 0) out.Text(Attr("ID", std::to_string(customerID), dropped));
    if (utilityNumber > 0) out.Text(Attr("SystemID", std::to_string(utilityNumber), dropped));
    if (!utilityText.empty()) out.Text(Attr("SystemName", utilityText, dropped));
    out.Text("/>");
    out.Text("</SourceQuery>");
}

void TVkDataSetParser::ExportVantorQueryToXMLStart(const std::string& path, const std::string& queryGUID,
                                                   int utilityNumber, int customerID, const std::string& utilityText,
                                                   const std::string& organisationName,
                                                   const std::string& organisationGUID,
                                                   const std::string& programVersion,
                                                   const std::string& queryVersion, const std::string& queryName) {
    // A file left open by a run that never ended is abandoned, not finished.
    result_.reset();
    resultPath_ = path;
    // Stays true until the header is written, so a failure part-way leaves no usable file open.
    resultFailed_ = true;  // until the opening is written
    try {
        result_ = std::make_unique<TTempFile>(path, PrivateFileMode(groupRead_));
        out_->Reset(result_->Fd());
        WriteHeader(*out_, queryGUID, queryName, utilityNumber, customerID, utilityText, organisationName,
                    organisationGUID, programVersion, queryVersion);
        out_->Text("<StatementResults>");
        // The header is written at once, so a later failure loses only statement text.
        out_->Flush();
    } catch (const std::exception& e) {
        // Without a file, Append raises "No query result file is open"; out_ goes back to
        // memory-only.
        result_.reset();
        out_->Reset(-1);
        throw WithContext("TVkDatasetParser.ExportVantorQueryToXMLStart, Error creating file " + path, e);
    }
    resultFailed_ = false;
}

// Each call adds one StatementResult that wraps a full DATAPACKET of the query's rows. It refuses
// to write once the file has failed or when none is open, and marks the file failed so that End
// discards it.
bool TVkDataSetParser::ExportVantorQueryToXMLAppendDataSet(TVkQuery& query, const std::string& statementName,
                                                           const std::string& statementGUID) {
    const std::string context = "TVkDatasetParser.ExportVantorQueryToXMLAppendDataSet, Error appending dataset " +
                                statementName;
    if (!result_ || resultFailed_) {
        // Nothing more goes into a file that has already failed: it is dropped at End.
        resultFailed_ = true;
        throw EStratumError(context + "\r\n" +
                            (result_ ? "The query result file failed earlier" : "No query result file is open"));
    }
    try {
        TOutput& out = *out_;
        {
            // The query stays forward-only only while the StatementResult and its packet are
            // written; the closing tag follows after it is closed.
            TForwardOnlyRun run(query);
            out.Text("<StatementResult" + Attr("StatementName", statementName, &out.dropped));
            out.Text(Attr("StatementGUID", statementGUID, &out.dropped) + ">");
            out.Text("<DATAPACKET Version=\"2.0\" >");
            WriteBody(out, query.GetDataset(), -1);
            out.Text("</ROWDATA>\r\n</DATAPACKET>");
        }
        out.Text("</StatementResult>");
        // Each statement is flushed whole, so the file never holds an unwritten tail between
        // calls.
        out.Flush();
    } catch (const std::exception& e) {
        // Whatever text reached the file stays in the temporary file, which End then discards.
        resultFailed_ = true;
        throw WithContext(context, e);
    }
    return true;
}

void TVkDataSetParser::ExportVantorQueryToXMLEnd() {
    if (!result_) return;
    // Moving the file into a local clears result_ on every path; the local's destructor removes
    // the temporary file unless Commit succeeds.
    std::unique_ptr<TTempFile> file = std::move(result_);
    if (resultFailed_) {
        // The last good file stays; the unfinished one goes with file.
        out_->Reset(-1);
        return;
    }
    try {
        out_->Text("</StatementResults>");
        out_->Text("</QueryResult>");
        out_->Flush();
        // Commit fsyncs, closes and renames only after the closing tags have been flushed.
        file->Commit();
    } catch (const std::exception& e) {
        out_->Reset(-1);
        throw WithContext("TVkDatasetParser.ExportVantorQueryToXMLEnd, Error writing file " + resultPath_, e);
    }
    // Dropped characters are reported only for a file that was committed.
    FinishFile(*out_, resultPath_);
    out_->Reset(-1);
}

std::string TVkDataSetParser::GetHeaderXML(const std::string& queryGUID, const std::string& queryName,
                                           int utilityNumber, int customerID, const std::string& utilityText,
                                           const std::string& organisationName,
                                           const std::string& organisationGUID, const std::string& programVersion,
                                           const std::string& queryVersion) {
    // With fd -1 nothing is written, and the header with its line breaks and zero-date deletion is
    // returned as a string.
    TOutput out;
    try {
        out.Reset(-1);
        WriteHeader(out, queryGUID, queryName, utilityNumber, customerID, utilityText, organisationName,
                    organisationGUID, programVersion, queryVersion);
    } catch (const std::exception& e) {
        throw EStratumError(std::string("TVkDatasetParser.GetHeaderXML ") + e.what());
    }
    FinishFile(out, "the query header");
    return std::move(out.buf);
}

// ---- extract conversion ------------------------------------------------------------------

// The state of one conversion, fed by the parser's events.
class TVkDataSetParser::TConversion final : public TExpatReader {
public:
    // Output goes to the path of the input file's folder; one TOutput is reused for every packet,
    // reset when each packet's file is opened and after it is committed.
    TConversion(TVkDataSetParser& owner, std::string folder) : owner_(owner), folder_(std::move(folder)) {}

private:
    TOutput& Out() { return out_; }

    // A start tag waits in pending_ until its first child appears (then it gets ">") or its end
    // (then it gets "/>").
    void FlushPending() {
        if (pending_.empty()) return;
        Out().Text(pending_ + ">");
        pending_.clear();
    }

    void Start(std::string_view name, const XML_Char** atts) override {
        for (const XML_Char** a = atts; *a; a += 2) {
            // A DatasetID in GUID form on any element, inside a packet or not, replaces guid_ in
            // upper case; each packet uses the last one seen before its start, its own included.
            if (std::string_view(a[0]) == "DatasetID" && IsGUIDText(a[1])) guid_ = AsciiUpperCase(a[1]);
        }
        if (depth_ == 0) {
            // Outside a packet, elements other than DATAPACKET are ignored and their depth is not
            // counted.
            if (name != "DATAPACKET") return;
            OpenPacket();
            depth_ = 1;
            return;
        }
        ++depth_;
        // Inside a skipped element only the depth is tracked.
        if (skipFrom_) return;
        if (name == "DATAPACKET") throw EStratumError("A data packet inside a data packet");
        // Within a ROW, only FIELDS directly under it and FIELD directly under that FIELDS matter;
        // everything else is passed over.
        if (rowDepth_) {
            if (name == "FIELDS" && depth_ == rowDepth_ + 1) rowFieldsDepth_ = depth_;
            else if (name == "FIELD" && rowFieldsDepth_ && depth_ == rowFieldsDepth_ + 1) RowField(atts);
            return;
        }
        FlushPending();
        // A row is gathered into a single "<ROW name=\"value\" .../>" element, written when the
        // ROW ends.
        if (name == "ROW") {
            rowDepth_ = depth_;
            rowText_.assign("<ROW");
            rowNames_.clear();
            return;
        }
        if (name == "FIELDDEF") {
            // An empty FIELD whatever the definition holds.
            std::string tag = "<FIELD";
            // `<FIELDDEF fieldname="ID" fieldtype="i4"/>` becomes `<FIELD attrname="ID"
            // fieldtype="i4"/>`; the FIELDNAME match uses SameText.
            CopyAttributes(tag, atts, true);
            tag += "/>";
            Out().Text(tag);
            skipFrom_ = depth_;
            return;
        }
        pending_ = "<";
        // FIELDDEFS is renamed FIELDS; every other element keeps its name.
        pending_ += name == "FIELDDEFS" ? std::string_view("FIELDS") : name;
        CopyAttributes(pending_, atts, false);
    }

    void End(std::string_view name) override {
        if (depth_ == 0) return;
        if (skipFrom_) {
            // Skipping ends when the skipped element itself closes.
            if (depth_ == skipFrom_) skipFrom_ = 0;
            --depth_;
            return;
        }
        // End of the packet: flush and commit its file, report dropped characters, and reset depth
        // to 0, so the next DATAPACKET opens a new file.
        if (depth_ == 1) {
            FlushPending();
            Out().Text("</DATAPACKET>");
            Out().Flush();
            file_->Commit();
            file_.reset();
            owner_.FinishFile(Out(), filePath_);
            Out().Reset(-1);
            depth_ = 0;
            return;
        }
        if (rowDepth_) {
            // A ROW never gets ">"; it is always written as an empty element carrying its fields
            // as attributes.
            if (depth_ == rowDepth_) {
                rowText_ += "/>";
                Out().Text(rowText_);
                rowDepth_ = rowFieldsDepth_ = 0;
            } else if (depth_ == rowFieldsDepth_) {
                rowFieldsDepth_ = 0;
            }
            --depth_;
            return;
        }
        // An element with no children is written as "<X .../>"; otherwise its end tag is written,
        // with FIELDDEFS renamed FIELDS.
        if (!pending_.empty()) {
            pending_ += "/>";
            Out().Text(pending_);
            pending_.clear();
        } else {
            std::string tag = "</";
            tag += name == "FIELDDEFS" ? std::string_view("FIELDS") : name;
            tag += '>';
            Out().Text(tag);
        }
        --depth_;
    }

    void OpenPacket() {
        // A packet needs a DatasetID seen before or on it. Two packets with the same ID write the
        // same path, so the later commit replaces the earlier file.
        if (guid_.empty()) throw EStratumError("A data packet without a DatasetID before it");
        filePath_ = JoinPath(folder_, guid_ + ".xml");
        try {
            file_ = std::make_unique<TTempFile>(filePath_, PrivateFileMode(owner_.groupRead_));
        } catch (const std::exception& e) {
            throw WithContext("TVkDatasetParser.VkExtractCollectionToMIDASStartElement, Error creating filestream",
                              e);
        }
        Out().Reset(file_->Fd());
        std::string opening(kXmlDeclaration);
        // Text adds CR LF after this opening piece.
        opening += " <DATAPACKET Version=\"2.0\" >";
        Out().Text(opening);
    }

    void CopyAttributes(std::string& tag, const XML_Char** atts, bool fieldDef) {
        for (const XML_Char** a = atts; *a; a += 2) {
            const std::string_view attr(a[0]);
            // DatasetID only names the output file and is not copied; the other attribute names
            // are copied as they stand and their values are escaped.
            if (attr == "DatasetID") continue;
            tag += Attr(fieldDef && SameText(attr, "FIELDNAME") ? std::string_view("attrname") : attr, a[1],
                        &Out().dropped);
        }
    }

    // One FIELD of a row: an attribute of the ROW named by its field name. A name
    // that is no XML name, or a field given twice, would make a file no client
    // can load: the conversion stops instead.
    void RowField(const XML_Char** atts) {
        const char* fieldName = nullptr;
        // A missing Data gives an empty attribute value.
        const char* data = "";
        for (const XML_Char** a = atts; *a; a += 2) {
            const std::string_view attr(a[0]);
            if (attr == "FieldName") fieldName = a[1];
            else if (attr == "Data") data = a[1];
        }
        if (!fieldName) throw EStratumError("A row field without a FieldName");
        const std::string_view n(fieldName);
        if (!IsXmlName(n)) throw EStratumError("The field name \"" + std::string(n) + "\" cannot be an XML attribute");
        // Names are compared case-sensitively against those already given in this row.
        for (const std::string& seen : rowNames_)
            if (seen == n) throw EStratumError("The field \"" + std::string(n) + "\" is given twice in a row");
        rowNames_.emplace_back(n);
        rowText_ += ' ';
        rowText_ += n;
        rowText_ += "=\"";
        AppendEscapedXML(rowText_, data, &Out().dropped);
        rowText_ += '"';
    }

    TVkDataSetParser& owner_;
    XML_Parser parser_;
    TOutput out_;
    std::string folder_;
    std::string guid_;
    std::unique_ptr<TTempFile> file_;
    std::string filePath_;
    int depth_ = 0;           // inside a data packet: its depth (1 = DATAPACKET)
    int skipFrom_ = 0;        // depth of an element whose content is not copied
    int rowDepth_ = 0;        // depth of the ROW being gathered
    int rowFieldsDepth_ = 0;  // depth of that row's FIELDS
    std::string pending_;     // a start tag waiting to learn whether it is empty
    std::string rowText_;
    std::vector<std::string> rowNames_;
};

// A failure leaves the packets already committed in place; the packet in progress has its
// temporary file removed when conversion is destroyed during unwinding.
bool TVkDataSetParser::VantorExtractXMLToMIDASXMLCollection(const std::string& path) {
    const std::string context = "TVkDatasetParser.VantorExtractXMLToMIDASXMLCollection, Error for InFilename" + path;
    TConversion conversion(*this, FolderOf(path));
    try {
        conversion.ParseFile(path);
    } catch (const std::exception& e) {
        throw WithContext(context, e);
    }
    return true;
}

}  // namespace stratum
