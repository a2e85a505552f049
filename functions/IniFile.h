// Settings files with the Windows rules every settings file of the suite was
// written for: section and key names ignore case, the first match wins, values
// are trimmed, a line starting with ";" is a comment. Writes change only the
// line they touch and keep the rest of the file (comments, order, line ends).
//
// TIniFile owns nothing but the path and the lines read from it; every write
// goes to disk at once (through a temporary file and a rename), so another
// reader never sees half a file.
#pragma once

#include <string>
#include <vector>

namespace stratum {

enum class TIniPrivacy {
    Shared,     // created with the process's umask
    OwnerOnly,  // holds secrets: created (and kept) readable by the owner only
};

class TIniFile {
public:
    explicit TIniFile(std::string path, TIniPrivacy privacy = TIniPrivacy::Shared);

    const std::string& FileName() const { return path_; }
    bool Exists() const;
    // Reads the file again (another process or object may have written it).
    void Reload();

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Decimal, or hexadecimal with "$" or "0x"; anything else gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // "1"/"0" as the platform wrote them, and also "true"/"false" (any case);
    // other numbers are true when not 0; anything else gives the default.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    double ReadFloat(const std::string& section, const std::string& key, double def) const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSections() const;
    // The numbers n from first to last for which a section named prefix + n
    // exists (n written as a plain decimal, as the writers put it), in
    // ascending order. The same as asking SectionExists for each n, but the
    // work follows the sections present: a count a file claims is never
    // looped to.
    std::vector<int> NumberedSections(const std::string& prefix, int first, int last) const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // key names
    // "key=value" lines of a section, in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    // Writes raise EStratumError "Unable to write to <path>" when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"
    void DeleteKey(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);

private:
    // Index of the section header line, or -1.
    long FindSection(const std::string& section) const;
    // Index of the key line inside the section starting at header, or -1.
    long FindKey(long header, const std::string& key) const;
    long SectionEnd(long header) const;
    void Save() const;

    std::string path_;
    TIniPrivacy privacy_;
    std::vector<std::string> lines_;
    std::string eol_ = "\n";
    bool finalEol_ = true;
};

}  // namespace stratum
