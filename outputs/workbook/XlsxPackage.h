// The zip container of one workbook: its parts, their content types and their
// relationships. It owns the source archive while the workbook is open, the
// parts written in this run, and the atomic save: a temporary file in the
// target's folder, untouched parts copied as they were, a rename at the end.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

struct zip;

namespace stratum::xlsx {

inline constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kRelWorksheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr const char* kRelDrawing = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr const char* kRelChart = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
inline constexpr const char* kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* kRelSharedStrings = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr const char* kRelCalcChain = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
inline constexpr const char* kRelOfficeDocument = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* kCtWorksheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr const char* kCtDrawing = "application/vnd.openxmlformats-officedocument.drawing+xml";
inline constexpr const char* kCtChart = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";

struct TRelationship {
    std::string id, type, target;
    bool external = false;
};

// The relationships of one source part (or of the package when the source is "").
class TRels {
public:
    std::vector<TRelationship> items;
    bool dirty = false;
    const TRelationship* Find(std::string_view id) const;
    const TRelationship* FindType(std::string_view type) const;
    // A new relationship with an id not yet used; returns the id.
    std::string Add(std::string_view type, std::string_view target);
    void Remove(std::string_view id);
    std::string Serialize() const;
};

// One parsed XML part kept for changing; written back only when dirty.
struct TXmlPart {
    pugi::xml_document doc;
    bool dirty = false;
};

// Parse flags that keep a part's text exactly (white space of xml:space texts).
inline constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;
// The document as text with its own declaration (or a standard one).
std::string SerializeXml(const pugi::xml_document& doc);

class TPackage {
public:
    TPackage();
    ~TPackage();
    TPackage(const TPackage&) = delete;
    TPackage& operator=(const TPackage&) = delete;

    // Raises EWorkbookError for a file that is not a zip, an OLE compound file,
    // or a zip without content types.
    static std::unique_ptr<TPackage> Open(const std::string& path);

    bool Has(const std::string& part) const;
    // The part's bytes; raises naming the part when it is missing.
    std::string Read(const std::string& part) const;
    // Replaces or adds a part with the given bytes.
    void Write(const std::string& part, std::string bytes);
    // Replaces or adds a part made of head, the bytes of a file, and tail,
    // streamed into the package at Save so that a large part is never held.
    void WriteFromFile(const std::string& part, std::string head, const std::string& filePath, std::string tail);
    void Remove(const std::string& part);
    std::vector<std::string> PartNames() const;

    // A parsed XML part, loaded on first use; mark it dirty to have it written.
    TXmlPart& Xml(const std::string& part);

    // Content types of parts.
    void SetOverride(const std::string& part, const std::string& contentType);
    void EnsureDefault(const std::string& extension, const std::string& contentType);

    // The relationships of a part ("" for the package), loaded on first use.
    TRels& Rels(const std::string& sourcePart);
    static std::string RelsPartOf(const std::string& sourcePart);
    // The part a relationship target of sourcePart points at (no leading "/").
    static std::string ResolveTarget(const std::string& sourcePart, const std::string& target);
    // The relative target from sourcePart to part.
    static std::string RelativeTarget(const std::string& sourcePart, const std::string& part);
    // A part name not taken: prefix + n + suffix with the smallest n >= 1.
    std::string FreePartName(const std::string& prefix, const std::string& suffix) const;

    // Writes the whole package to path through a temporary file and a rename.
    // deflateLevel applies to parts written in this run.
    void Save(const std::string& path, int deflateLevel, unsigned newFileMode);
    // After a successful save, reads from the saved file: every part is then
    // "untouched" again.
    void Reopen(const std::string& path);

private:
    struct TEntry {
        std::string name;
        long long sourceIndex = -1;  // in the source archive, -1 when new
        bool replaced = false;
        std::string bytes;           // replaced with these bytes
        std::string filePath;        // and then this file's bytes
        std::string tail;            // and then these
    };
    static TEntry NewEntry(const std::string& part) {
        TEntry e;
        e.name = part;
        return e;
    }
    TEntry* FindEntry(const std::string& part);
    const TEntry* FindEntry(const std::string& part) const;
    void FlushXml();

    zip* source_ = nullptr;
    std::vector<TEntry> entries_;
    std::map<std::string, std::unique_ptr<TXmlPart>> xml_;
    std::map<std::string, std::unique_ptr<TRels>> rels_;
};

}  // namespace stratum::xlsx
