/*
 * Reads, edits and rewrites an xlsx zip package through libzip. The source archive is opened
 * read-only, and entries_ lists its parts. Each part is either untouched, and then copied from the
 * source by index, or replaced with in-memory bytes that may be followed by a file's contents and
 * a tail. Parsed XML parts (xml_) and relationship sets (rels_) are cached by name and reach
 * entries_ only through FlushXml, and only when dirty; Save calls FlushXml first. Save builds a
 * new zip in a temporary file beside the target, fsyncs it and renames it over the target. Reopen
 * then moves the source onto the saved file.
 */
#include "outputs/workbook/XlsxPackage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "functions/StringFuncs.h"
#include "outputs/workbook/Workbook.h"
#include "outputs/workbook/XmlText.h"

namespace stratum::xlsx {

namespace {

// This is the part name that Open requires and that Remove, SetOverride and EnsureDefault edit.
// Save writes it first.
constexpr const char* kContentTypes = "[Content_Types].xml";

// Collects pugixml's output into a string instead of a stream.
struct TStringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The folder of a part, or "" for a part at the package root; "xl/workbook.xml" gives "xl".
std::string FolderOf(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

// Removes "." and ".." steps of a part path.
std::string Normalise(const std::string& path) {
    // Empty steps and "." are dropped, and ".." removes the previous step; at the root it is
    // ignored. "xl/worksheets/../charts/chart1.xml" gives "xl/charts/chart1.xml".
    std::vector<std::string> steps;
    size_t start = 0;
    // The <= lets the text after the last slash be taken as a step; the loop ends when start
    // passes size.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string step = path.substr(start, end - start);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : steps) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// Compares the first four bytes with the OLE compound file signature. A file shorter than four
// bytes, or one that cannot be read, gives false.
bool LooksLikeOle(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char magic[4] = {0, 0, 0, 0};
    in.read(reinterpret_cast<char*>(magic), 4);
    return in.gcount() == 4 && magic[0] == 0xD0 && magic[1] == 0xCF && magic[2] == 0x11 && magic[3] == 0xE0;
}

// A temporary file's name, removed when the holder goes unless released.
class TTempName {
public:
    // The destructor unlinks the file unless Release cleared the name, so an exception anywhere in
    // Save removes the temporary file.
    explicit TTempName(std::string name) : name_(std::move(name)) {}
    ~TTempName() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    const std::string& Name() const { return name_; }
    void Release() { name_.clear(); }

private:
    std::string name_;
};

// A part streamed into the archive from a head, a file and a tail, read as
// libzip compresses it.
struct TStreamSource {
    // Index 0 is the head and index 2 is the tail. Phase 1 reads from fd instead of pieces[1].
    // These are views, so the strings they point at must outlive libzip's reads, which happen in
    // zip_close.
    std::string_view pieces[3];
    std::string file;
    int fd = -1;
    // Phase 0 streams the head, 1 the file, 2 the tail, and 3 means finished. offset is the
    // position within the current head or tail piece.
    int phase = 0;
    size_t offset = 0;
    // The total length that STAT reports, computed once when the source is made.
    zip_uint64_t size = 0;
    zip_error_t error;

    static zip_int64_t Callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<TStreamSource*>(user);
        switch (cmd) {
        // OPEN resets phase and offset, so a second open streams again from the start of the head.
        case ZIP_SOURCE_OPEN:
            self->fd = ::open(self->file.c_str(), O_RDONLY);
            if (self->fd < 0) {
                zip_error_set(&self->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            self->phase = 0;
            self->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            char* to = static_cast<char*>(data);
            zip_uint64_t done = 0;
            // One READ call can span several pieces, filling as much of len as they hold.
            while (done < len && self->phase < 3) {
                if (self->phase == 1) {
                    ssize_t n = ::read(self->fd, to + done, static_cast<size_t>(len - done));
                    // An interrupted read is retried.
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) {
                        zip_error_set(&self->error, ZIP_ER_READ, errno);
                        return -1;
                    }
                    // At end of file the phase moves on to the tail; n is 0, so done is unchanged.
                    if (n == 0) ++self->phase;
                    done += static_cast<zip_uint64_t>(n);
                    continue;
                }
                std::string_view piece = self->pieces[self->phase];
                // An empty head or tail copies 0 bytes and is then skipped because offset already
                // equals its size.
                size_t n = std::min<size_t>(piece.size() - self->offset, static_cast<size_t>(len - done));
                std::memcpy(to + done, piece.data() + self->offset, n);
                done += n;
                self->offset += n;
                if (self->offset == piece.size()) {
                    ++self->phase;
                    self->offset = 0;
                }
            }
            // After phase 3 this returns 0, which tells libzip the data has ended.
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            if (self->fd >= 0) ::close(self->fd);
            self->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = self->size;
            // The entry gets the current time as its modification time.
            st->mtime = std::time(nullptr);
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        // The object frees itself here because libzip owns it from creation on.
        case ZIP_SOURCE_FREE:
            if (self->fd >= 0) ::close(self->fd);
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Lists the commands handled above; any other command is refused by the default case.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

// Returns null when the file cannot be stat'ed, which Save reports as a failed part.
zip_source_t* StreamSource(zip* archive, const std::string& head, const std::string& file, const std::string& tail) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return nullptr;
    auto* s = new TStreamSource;  // owned by libzip from here: freed by ZIP_SOURCE_FREE
    s->pieces[0] = head;
    // The views refer to the caller's head and tail, which in Save are the entry's bytes and tail
    // strings.
    s->pieces[2] = tail;
    s->file = file;
    s->size = head.size() + static_cast<zip_uint64_t>(st.st_size) + tail.size();
    zip_error_init(&s->error);
    zip_source_t* src = zip_source_function(archive, &TStreamSource::Callback, s);
    // When creation fails, libzip has not taken s, so it is freed here.
    if (!src) {
        zip_error_fini(&s->error);
        delete s;
    }
    return src;
}

}  // namespace

// A declaration that was parsed (kParseFlags keeps it as a node) is written back with the
// document. Otherwise a standard declaration with CRLF is placed in front. format_no_declaration
// stops pugixml from adding a second one.
std::string SerializeXml(const pugi::xml_document& doc) {
    TStringWriter w;
    bool hasDecl = doc.first_child().type() == pugi::node_declaration;
    if (!hasDecl) w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    // A declaration the part had is a node of the document and is written with it.
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return w.out;
}

// ---- relationships -------------------------------------------------------

const TRelationship* TRels::Find(std::string_view id) const {
    // Linear search that returns the first relationship with that id, or null.
    for (const auto& r : items)
        if (r.id == id) return &r;
    return nullptr;
}

// The first relationship of that type, in file order.
const TRelationship* TRels::FindType(std::string_view type) const {
    for (const auto& r : items)
        if (r.type == type) return &r;
    return nullptr;
}

// Counting starts at the count plus one and goes up while the id is taken. With rId1 and rId3
// present, it tries rId3 and then returns rId4. dirty makes FlushXml write the .rels part.
std::string TRels::Add(std::string_view type, std::string_view target) {
    int n = static_cast<int>(items.size()) + 1;
    std::string id;
    do {
        id = "rId" + std::to_string(n++);
    } while (Find(id));
    items.push_back({id, std::string(type), std::string(target), false});
    dirty = true;
    return id;
}

// Removes only the first relationship with that id. An unknown id changes nothing and leaves dirty
// as it was.
void TRels::Remove(std::string_view id) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->id == id) {
            items.erase(it);
            dirty = true;
            return;
        }
}

// All attribute values are escaped; TargetMode is written only for external targets.
std::string TRels::Serialize() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& r : items) {
        out += "<Relationship Id=\"" + Escaped(r.id, true) + "\" Type=\"" + Escaped(r.type, true) + "\" Target=\"" +
               Escaped(r.target, true) + "\"";
        if (r.external) out += " TargetMode=\"External\"";
        out += "/>";
    }
    out += "</Relationships>";
    return out;
}

// ---- package -------------------------------------------------------------

TPackage::TPackage() = default;

// zip_discard closes the source without writing anything back to it.
TPackage::~TPackage() {
    if (source_) zip_discard(source_);
}

// The checks run in order. stat reports an unreadable file, the OLE check gives a clearer message
// than a zip failure would, and then libzip must open the file as a zip.
std::unique_ptr<TPackage> TPackage::Open(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw EWorkbookError("The workbook " + path + " cannot be read: " + std::strerror(errno));
    if (LooksLikeOle(path)) throw EWorkbookError("the workbook is encrypted or in the old binary format");
    int err = 0;
    zip* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) throw EWorkbookError("not an OOXML workbook");
    // From here pkg owns za, so the throw for missing content types frees it through the
    // destructor.
    auto pkg = std::make_unique<TPackage>();
    pkg->source_ = za;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!name) continue;
        std::string s = name;
        if (!s.empty() && s.back() == '/') continue;  // folder entries carry nothing
        TEntry e;
        e.name = s;
        // Read and Save locate the part in the source archive by this index.
        e.sourceIndex = i;
        pkg->entries_.push_back(std::move(e));
    }
    if (!pkg->Has(kContentTypes)) throw EWorkbookError("not an OOXML workbook");
    return pkg;
}

void TPackage::Reopen(const std::string& path) {
    // The saved file is opened before anything changes, so a failure here leaves the package on
    // its old source.
    int err = 0;
    zip* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) throw EWorkbookError("The saved workbook " + path + " cannot be read back");
    FlushXml();
    std::vector<TEntry> fresh;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!name || std::string(name).ends_with("/")) continue;
        TEntry e;
        e.name = name;
        e.sourceIndex = i;
        fresh.push_back(std::move(e));
    }
    // The old source is released only once the new listing has been built.
    if (source_) zip_discard(source_);
    source_ = za;
    entries_ = std::move(fresh);
    // The parsed parts stay as they are (they equal what was saved); nothing is dirty.
    for (auto& [name, x] : xml_) x->dirty = false;
    for (auto& [name, r] : rels_) r->dirty = false;
}

// Exact, case-sensitive name match over a vector, which is linear in the part count.
TPackage::TEntry* TPackage::FindEntry(const std::string& part) {
    for (auto& e : entries_)
        if (e.name == part) return &e;
    return nullptr;
}

const TPackage::TEntry* TPackage::FindEntry(const std::string& part) const {
    for (const auto& e : entries_)
        if (e.name == part) return &e;
    return nullptr;
}

bool TPackage::Has(const std::string& part) const { return FindEntry(part) != nullptr; }

// Source archive order first, followed by parts added in this run.
std::vector<std::string> TPackage::PartNames() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
}

// Precedence is a dirty cached parse, then a replaced entry (head, file, tail), then the source
// archive. A clean cached parse falls through to the entry it was loaded from.
std::string TPackage::Read(const std::string& part) const {
    auto x = xml_.find(part);
    if (x != xml_.end() && x->second->dirty) return SerializeXml(x->second->doc);
    const TEntry* e = FindEntry(part);
    if (!e) throw EWorkbookError("The workbook part " + part + " is missing");
    if (e->replaced) {
        if (e->filePath.empty()) return e->bytes;
        std::ifstream in(e->filePath, std::ios::binary);
        // Here the file is read in full, unlike Save, which streams it.
        return e->bytes + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) + e->tail;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(source_, static_cast<zip_uint64_t>(e->sourceIndex), 0, &st) != 0)
        throw EWorkbookError("The workbook part " + part + " cannot be read");
    zip_file_t* f = zip_fopen_index(source_, static_cast<zip_uint64_t>(e->sourceIndex), 0);
    if (!f) throw EWorkbookError("The workbook part " + part + " cannot be read");
    std::string out;
    // The buffer is sized from the entry's stat, and a read that returns any other count is an
    // error.
    out.resize(static_cast<size_t>(st.size));
    // An empty part skips zip_fread entirely.
    zip_int64_t got = out.empty() ? 0 : zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) throw EWorkbookError("The workbook part " + part + " cannot be read");
    return out;
}

void TPackage::Write(const std::string& part, std::string bytes) {
    // Drops any cached parse, so a dirty copy cannot overwrite these bytes at FlushXml, and the
    // next Xml() parses the new bytes.
    xml_.erase(part);
    TEntry* e = FindEntry(part);
    if (!e) {
        entries_.push_back(NewEntry(part));
        // The pointer is taken after push_back because growing entries_ can move its elements.
        e = &entries_.back();
    }
    e->replaced = true;
    e->bytes = std::move(bytes);
    e->filePath.clear();
    e->tail.clear();
}

void TPackage::WriteFromFile(const std::string& part, std::string head, const std::string& filePath, std::string tail) {
    // The file is only recorded here; it is read when Save streams the part, or in full if Read
    // asks for it.
    xml_.erase(part);
    TEntry* e = FindEntry(part);
    if (!e) {
        entries_.push_back(NewEntry(part));
        e = &entries_.back();
    }
    e->replaced = true;
    e->bytes = std::move(head);
    e->filePath = filePath;
    e->tail = std::move(tail);
}

// Also drops the part's cached parse and relationships, its .rels entry and its content-type
// Override. Relationships in other parts that point at it are left as they are.
void TPackage::Remove(const std::string& part) {
    xml_.erase(part);
    rels_.erase(part);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->name == part) {
            entries_.erase(it);
            break;
        }
    std::string relsPart = RelsPartOf(part);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->name == relsPart) {
            entries_.erase(it);
            break;
        }
    // Loading the content types goes through Xml, which throws if that part is missing.
    TXmlPart& ct = Xml(kContentTypes);
    auto types = ct.doc.child("Types");
    std::string slashed = "/" + part;
    for (auto o = types.child("Override"); o;) {
        // The next sibling is fetched before o can be removed, so the walk continues past a
        // deleted node.
        auto next = o.next_sibling("Override");
        if (o.attribute("PartName").value() == slashed) {
            types.remove_child(o);
            ct.dirty = true;
        }
        o = next;
    }
}

// Parses the part on its first request, with kParseFlags. A parse error throws and caches nothing.
// The unique_ptr keeps the returned reference valid as the map grows, until Write, WriteFromFile
// or Remove erases the entry.
TXmlPart& TPackage::Xml(const std::string& part) {
    auto it = xml_.find(part);
    if (it != xml_.end()) return *it->second;
    auto x = std::make_unique<TXmlPart>();
    std::string bytes = Read(part);
    auto res = x->doc.load_buffer(bytes.data(), bytes.size(), kParseFlags);
    if (!res) throw EWorkbookError("The workbook part " + part + " is not well-formed XML: " + res.description());
    auto& ref = *x;
    xml_[part] = std::move(x);
    return ref;
}

void TPackage::SetOverride(const std::string& part, const std::string& contentType) {
    TXmlPart& ct = Xml(kContentTypes);
    auto types = ct.doc.child("Types");
    // Override PartName values carry a leading slash, unlike the part names used here.
    std::string slashed = "/" + part;
    for (auto o : types.children("Override"))
        if (o.attribute("PartName").value() == slashed) {
            // An existing override is changed, and dirty set, only when the type really differs.
            if (contentType != o.attribute("ContentType").value()) {
                o.attribute("ContentType").set_value(contentType.c_str());
                ct.dirty = true;
            }
            return;
        }
    auto o = types.append_child("Override");
    o.append_attribute("PartName") = slashed.c_str();
    o.append_attribute("ContentType") = contentType.c_str();
    ct.dirty = true;
}

void TPackage::EnsureDefault(const std::string& extension, const std::string& contentType) {
    TXmlPart& ct = Xml(kContentTypes);
    auto types = ct.doc.child("Types");
    for (auto d : types.children("Default"))
        if (SameAsciiText(d.attribute("Extension").value(), extension)) return;
    auto first = types.first_child();
    // The new Default goes before the first child, so it precedes any existing Override.
    auto d = first ? types.insert_child_before("Default", first) : types.append_child("Default");
    d.append_attribute("Extension") = extension.c_str();
    d.append_attribute("ContentType") = contentType.c_str();
    ct.dirty = true;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the package source "" gives
// "_rels/.rels".
std::string TPackage::RelsPartOf(const std::string& sourcePart) {
    std::string folder = FolderOf(sourcePart);
    std::string file = sourcePart.substr(folder.empty() ? 0 : folder.size() + 1);
    return (folder.empty() ? std::string() : folder + "/") + "_rels/" + file + ".rels";
}

TRels& TPackage::Rels(const std::string& sourcePart) {
    auto it = rels_.find(sourcePart);
    if (it != rels_.end()) return *it->second;
    auto r = std::make_unique<TRels>();
    std::string relsPart = RelsPartOf(sourcePart);
    // With no .rels part, the set starts empty and clean; it is written only after Add or Remove
    // makes it dirty.
    if (Has(relsPart)) {
        pugi::xml_document doc;
        std::string bytes = Read(relsPart);
        if (!doc.load_buffer(bytes.data(), bytes.size(), kParseFlags))
            throw EWorkbookError("The workbook part " + relsPart + " is not well-formed XML");
        for (auto n : doc.child("Relationships").children("Relationship")) {
            TRelationship rel;
            rel.id = n.attribute("Id").value();
            rel.type = n.attribute("Type").value();
            rel.target = n.attribute("Target").value();
            // A relationship is external only when TargetMode is exactly "External".
            rel.external = std::strcmp(n.attribute("TargetMode").value(), "External") == 0;
            r->items.push_back(std::move(rel));
        }
    }
    auto& ref = *r;
    rels_[sourcePart] = std::move(r);
    return ref;
}

std::string TPackage::ResolveTarget(const std::string& sourcePart, const std::string& target) {
    // A leading "/" makes the target package-absolute; anything else is relative to the source's
    // folder. From "xl/drawings/drawing1.xml", "../media/a.png" gives "xl/media/a.png".
    if (!target.empty() && target[0] == '/') return Normalise(target.substr(1));
    std::string folder = FolderOf(sourcePart);
    return Normalise(folder.empty() ? target : folder + "/" + target);
}

// The inverse of ResolveTarget for parts inside the package.
std::string TPackage::RelativeTarget(const std::string& sourcePart, const std::string& part) {
    std::string folder = FolderOf(sourcePart);
    if (folder.empty()) return part;
    std::vector<std::string> from, to;
    for (const auto& s : std::filesystem::path(folder)) from.push_back(s.string());
    for (const auto& s : std::filesystem::path(part)) to.push_back(s.string());
    size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
    std::string out;
    for (size_t i = common; i < from.size(); ++i) out += "../";
    for (size_t i = common; i < to.size(); ++i) {
        out += to[i];
        if (i + 1 < to.size()) out += '/';
    }
    return out;
}

std::string TPackage::FreePartName(const std::string& prefix, const std::string& suffix) const {
    // Tries 1, 2 and upward; with sheet1 and sheet2 taken, "xl/worksheets/sheet" plus ".xml" gives
    // sheet3.
    for (int n = 1;; ++n) {
        std::string name = prefix + std::to_string(n) + suffix;
        if (!Has(name)) return name;
    }
}

void TPackage::FlushXml() {
    // Each dirty parse is stored as replaced bytes and then marked clean; the parsed document
    // stays cached for later edits.
    for (auto& [part, x] : xml_) {
        if (!x->dirty) continue;
        TEntry* e = FindEntry(part);
        if (!e) {
            entries_.push_back(NewEntry(part));
            e = &entries_.back();
        }
        e->replaced = true;
        e->bytes = SerializeXml(x->doc);
        e->filePath.clear();
        e->tail.clear();
        x->dirty = false;
    }
    for (auto& [source, r] : rels_) {
        if (!r->dirty) continue;
        // Relationship sets are keyed by their source part, so the entry written is that source's
        // .rels part.
        std::string relsPart = RelsPartOf(source);
        TEntry* e = FindEntry(relsPart);
        if (!e) {
            entries_.push_back(NewEntry(relsPart));
            e = &entries_.back();
        }
        e->replaced = true;
        e->bytes = r->Serialize();
        e->filePath.clear();
        e->tail.clear();
        r->dirty = false;
    }
}

void TPackage::Save(const std::string& path, int deflateLevel, unsigned newFileMode) {
    // Dirty caches must reach entries_ before the entries are written out.
    FlushXml();
    std::filesystem::path target(path);
    std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // The temporary file sits in the target's folder so the final rename stays on one filesystem.
    // mkstemp fills in the XXXXXX.
    std::string pattern = folder + "/." + target.filename().string() + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw EWorkbookError("The workbook " + path + " cannot be written: " + std::strerror(errno));
    ::close(fd);
    // Only the name is kept; libzip reopens it with ZIP_TRUNCATE.
    TTempName temp(pattern);

    int err = 0;
    zip* out = zip_open(temp.Name().c_str(), ZIP_TRUNCATE, &err);
    if (!out) throw EWorkbookError("The workbook " + path + " cannot be written");
    // Discards the partial archive and throws; the temporary file is then removed by temp's
    // destructor.
    auto fail = [&](const std::string& what) {
        std::string msg = "The workbook " + path + " cannot be written: " + what;
        if (const char* z = zip_strerror(out)) msg += std::string(" (") + z + ")";
        zip_discard(out);
        throw EWorkbookError(msg);
    };
    // The content types first, as readers that stream the package expect.
    std::vector<const TEntry*> order;
    for (const auto& e : entries_)
        if (e.name == kContentTypes) order.push_back(&e);
    for (const auto& e : entries_)
        if (e.name != kContentTypes) order.push_back(&e);
    for (const TEntry* e : order) {
        zip_source_t* src = nullptr;
        // Only parts written in this run get the requested deflate level; copied entries keep
        // their stored compression.
        bool fresh = e->replaced;
        if (!e->replaced) {
            // The whole entry: libzip copies its compressed bytes as they are.
            src = zip_source_zip(out, source_, static_cast<zip_uint64_t>(e->sourceIndex), 0, 0, -1);
        } else if (!e->filePath.empty()) {
            // A part given by WriteFromFile is streamed at zip_close rather than loaded into
            // memory.
            src = StreamSource(out, e->bytes, e->filePath, e->tail);
        } else {
            // The buffer is not copied (flags 0), so e->bytes must stay unchanged until zip_close.
            src = zip_source_buffer(out, e->bytes.data(), e->bytes.size(), 0);
        }
        if (!src) fail("part " + e->name);
        zip_int64_t idx = zip_file_add(out, e->name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // After a failed add the source still belongs to this code and must be freed here.
            zip_source_free(src);
            fail("part " + e->name);
        }
        if (fresh && zip_set_file_compression(out, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE,
                                              static_cast<zip_uint32_t>(deflateLevel)) != 0)
            fail("part " + e->name);
    }
    // The sources are read and the archive is written during zip_close.
    if (zip_close(out) != 0) fail("closing the package");

    int sfd = ::open(temp.Name().c_str(), O_RDONLY);
    // The data is synced to disk before the rename, so the target name never refers to a file
    // whose contents are still unwritten.
    if (sfd < 0 || ::fsync(sfd) != 0) {
        if (sfd >= 0) ::close(sfd);
        throw EWorkbookError("The workbook " + path + " cannot be written: " + std::strerror(errno));
    }
    ::close(sfd);
    // A replaced file keeps its permissions (the site may have set them); a
    // new one gets the caller's mode.
    struct stat st {};
    // The permission bits of an existing target are kept; otherwise newFileMode applies, masked to
    // 07777.
    if (::stat(path.c_str(), &st) == 0) ::chmod(temp.Name().c_str(), st.st_mode & 07777);
    else ::chmod(temp.Name().c_str(), static_cast<mode_t>(newFileMode & 07777));
    if (::rename(temp.Name().c_str(), path.c_str()) != 0)
        throw EWorkbookError("The workbook " + path + " cannot be written: " + std::strerror(errno));
    // After the rename, the temporary name is the target itself, so it must not be unlinked.
    temp.Release();
    // Syncing the folder makes the rename durable; a failure here is ignored.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace stratum::xlsx
