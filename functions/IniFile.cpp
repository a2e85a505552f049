#include "functions/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "functions/FileFuncs.h"
#include "functions/FormatProfile.h"
#include "functions/RegularFile.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/TextEncoding.h"

namespace stratum {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// "[name]" gives name; anything else is not a header.
bool SectionName(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// "key = value" gives key and value; comments and lines without "=" are not entries.
bool KeyValue(const std::string& line, std::string& key, std::string& value) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

}  // namespace

TIniFile::TIniFile(std::string path, TIniPrivacy privacy) : path_(std::move(path)), privacy_(privacy) {
    Reload();
}

bool TIniFile::Exists() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TIniFile::Reload() {
    lines_.clear();
    // A missing file reads as empty, and so does one that cannot be opened, as
    // the profile routines the settings were written for do. Anything that is
    // not a regular file is refused: a FIFO would block the reader for good.
    TRegularFile file(path_);
    if (file.State() == TRegularFile::TState::NotRegular) file.Require();
    if (!file.IsOpen()) return;
    const std::string text = DecodeLegacyText(file.ReadAll());
    eol_ = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    finalEol_ = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(std::move(line));
        start = nl + 1;
    }
}

long TIniFile::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (SectionName(lines_[i], name) && SameAsciiText(name, section)) return static_cast<long>(i);
    return -1;
}

long TIniFile::SectionEnd(long header) const {
    std::string name;
    size_t i = static_cast<size_t>(header) + 1;
    while (i < lines_.size() && !SectionName(lines_[i], name)) ++i;
    return static_cast<long>(i);
}

long TIniFile::FindKey(long header, const std::string& key) const {
    if (header < 0) return -1;
    const long end = SectionEnd(header);
    std::string k, v;
    for (long i = header + 1; i < end; ++i)
        if (KeyValue(lines_[i], k, v) && SameAsciiText(k, key)) return i;
    return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const long i = FindKey(FindSection(section), key);
    if (i < 0) return def;
    std::string k, v;
    KeyValue(lines_[i], k, v);
    return v;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    // The profile's integer reader: one sign at most ("--5" is not a number),
    // decimal or hexadecimal, 32 bits.
    return TryStrToInt(ReadString(section, key, "")).value_or(def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    const std::string v = ReadString(section, key, "");
    if (SameAsciiText(v, "true")) return true;
    if (SameAsciiText(v, "false")) return false;
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
    // Not strtod: that follows the process locale, and a settings file always has "." as decimal point.
    return TryStrToFloat(ReadString(section, key, "")).value_or(def);
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) >= 0; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return FindKey(FindSection(section), key) >= 0;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> out;
    std::string name;
    for (const auto& l : lines_) {
        if (!SectionName(l, name)) continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || SameAsciiText(o, name);
        if (!seen) out.push_back(name);
    }
    return out;
}

std::vector<int> TIniFile::NumberedSections(const std::string& prefix, int first, int last) const {
    std::vector<int> out;
    for (const std::string& name : ReadSections()) {
        if (name.size() <= prefix.size() || !SameAsciiText(name.substr(0, prefix.size()), prefix)) continue;
        const std::string digits = name.substr(prefix.size());
        // Only the form std::to_string gives: "Repository01" is not section 1.
        if (digits.size() > 10 || digits[0] == '0' ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long long n = std::stoll(digits);
        if (n >= first && n <= last) out.push_back(static_cast<int>(n));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const long h = FindSection(section);
    if (h < 0) return out;
    const long end = SectionEnd(h);
    std::string k, v;
    for (long i = h + 1; i < end; ++i)
        if (KeyValue(lines_[i], k, v)) out.emplace_back(k, v);
    return out;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> out;
    for (auto& kv : ReadSectionValues(section)) out.push_back(kv.first);
    return out;
}

namespace {
// A line break written into a name or value would start a new line of the
// file, and so could add keys or whole sections (a hint text from a client
// becoming "[Section]" and "Key=..." lines). Each CR and LF is written as a blank.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}
}  // namespace

void TIniFile::WriteString(const std::string& rawSection, const std::string& rawKey, const std::string& rawValue) {
    const std::string section = OneLine(rawSection), key = OneLine(rawKey), value = OneLine(rawValue);
    Reload();  // keep what another writer put there since we read it
    const std::string line = key + "=" + value;
    long h = FindSection(section);
    if (h < 0) {
        if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.push_back("");
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
    } else {
        const long i = FindKey(h, key);
        if (i >= 0) {
            lines_[static_cast<size_t>(i)] = line;
        } else {
            // After the section's last non-blank line, so blank separators stay between sections.
            long at = SectionEnd(h);
            while (at - 1 > h && Trim(lines_[static_cast<size_t>(at - 1)]).empty()) --at;
            lines_.insert(lines_.begin() + at, line);
        }
    }
    Save();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    Reload();
    const long i = FindKey(FindSection(section), key);
    if (i < 0) return;
    lines_.erase(lines_.begin() + i);
    Save();
}

void TIniFile::EraseSection(const std::string& section) {
    Reload();
    const long h = FindSection(section);
    if (h < 0) return;
    lines_.erase(lines_.begin() + h, lines_.begin() + SectionEnd(h));
    Save();
}

void TIniFile::Save() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i];
        if (i + 1 < lines_.size() || finalEol_) text += eol_;
    }
    // An owner-only file always ends readable by its owner alone, whatever it
    // was; a shared file keeps the permissions it has, and a new one gets what
    // the umask allows, as any program's new file would.
    const TFileMode mode = privacy_ == TIniPrivacy::OwnerOnly ? TFileMode{0600, false}
                                                             : TFileMode{0666 & ~CurrentUmask(), true};
    std::string error;
    if (!WriteFileReplacing(path_, text, mode, error)) throw EStratumError("Unable to write to " + path_);
}

}  // namespace stratum
