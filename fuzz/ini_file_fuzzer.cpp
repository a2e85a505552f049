// The settings file reader: each input becomes a settings file, which is read
// the ways the program reads settings.
//
// Beyond crashes, leaks and undefined behaviour a finding is:
// - a section the reader lists that it then says does not exist;
// - a key of a section whose value read by name is not that of the first line
//   with that name (the first match wins, names ignore case);
// - a name or value that is not UTF-8 (files are decoded on reading) or that
//   keeps blanks the reader should have trimmed.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "functions/IniFile.h"
#include "functions/TextEncoding.h"

using namespace stratum;

namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
    std::abort();
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void CheckName(const std::string& s, const char* what) {
    if (!IsValidUtf8(s)) Finding(what, s);
    if (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t'))
        Finding(what, "[" + s + "]");
}

// One settings file for the whole run, in a private folder removed at exit.
class TScratchFile {
public:
    TScratchFile() {
        char dir[] = "/tmp/stratum-fuzz-ini-XXXXXX";
        if (!::mkdtemp(dir)) Finding("no scratch folder");
        dir_ = dir;
        path_ = dir_ + "/settings.ini";
    }
    ~TScratchFile() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& Path() const { return path_; }
    void Write(const uint8_t* data, size_t size) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) Finding("scratch file cannot be written");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) Finding("scratch file cannot be written");
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

private:
    std::string dir_, path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScratchFile file;
    file.Write(data, size);
    const TIniFile ini(file.Path());
    for (const std::string& section : ini.ReadSections()) {
        CheckName(section, "section name not UTF-8 or not trimmed");
        if (!ini.SectionExists(section)) Finding("listed section does not exist", section);
        const auto values = ini.ReadSectionValues(section);
        if (ini.ReadSection(section).size() != values.size()) Finding("key names and lines disagree", section);
        for (const auto& [key, value] : values) {
            CheckName(key, "key not UTF-8 or not trimmed");
            CheckName(value, "value not UTF-8 or not trimmed");
            if (!ini.ValueExists(section, key)) Finding("listed key does not exist", section + "/" + key);
            std::string first;
            for (const auto& [k, v] : values)
                if (SameName(k, key)) {
                    first = v;
                    break;
                }
            if (ini.ReadString(section, key, "\x01") != first) Finding("first match does not win", section + "/" + key);
            (void)ini.ReadInteger(section, key, -1);
            (void)ini.ReadBool(section, key, false);
            (void)ini.ReadFloat(section, key, 0.5);
        }
    }
    return 0;
}
