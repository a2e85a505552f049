/*
 * Parses stored documents with pugixml, keeping text and attribute values as they stand and
 * refusing trees nested too deep. It writes a document back through the mutually recursive
 * WriteNode and WriteElement, as CR LF lines with two blanks of indentation per level. Around them
 * sit small readers and writers of attribute values, numbers, dates and text children, shared by
 * the query and help readers. The readers turn a missing or unreadable value into empty text, 0,
 * false, a default or the null date instead of failing. A document is parsed before its values are
 * read, and is complete before SerializeXml.
 */
#include "query/QueryXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "functions/TextEncoding.h"

namespace stratum {

namespace {

// Keep every character of attribute values and text: attribute values of
// stored files span lines and must not be folded to blanks, and CR LF pairs
// stay as they are. Whitespace between elements is layout and is dropped,
// except where it is the whole content of an element (a blank description).
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single | pugi::parse_comments;

bool IsTextNode(const pugi::xml_node& n) {
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// The double quote is escaped only in attributes, which are written inside double quotes, and the
// apostrophe is never escaped. Bytes from 0x80 up pass unchanged because c is unsigned, so UTF-8
// sequences survive. A control byte such as 0x01 becomes "&#1;".
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += ch;
                break;
            default:
                // Line breaks and tabs are written as they stand: that is how
                // the stored files carry multi-line values. Other control
                // characters cannot appear raw in XML and go as references.
                if (c < 0x20 && ch != '\r' && ch != '\n' && ch != '\t') {
                    out += "&#";
                    out += std::to_string(c);
                    out += ';';
                } else {
                    out += ch;
                }
        }
    }
}

// For "a]]>b" the loop copies "a]]", then closes and reopens the section, and the tail gives
// "<![CDATA[a]]]]><![CDATA[>b]]>": two sections whose contents join back to the text.
void AppendCData(std::string& out, std::string_view text) {
    out += "<![CDATA[";
    size_t pos = 0;
    for (;;) {
        size_t end = text.find("]]>", pos);
        if (end == std::string_view::npos) break;
        // "]]>" cannot stand inside one section: close it after "]]" and
        // open a new one for the ">".
        out.append(text.substr(pos, end + 2 - pos));
        out += "]]><![CDATA[";
        pos = end + 2;
    }
    out.append(text.substr(pos));
    out += "]]>";
}

void AppendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void WriteNode(std::string& out, const pugi::xml_node& node, int depth, bool inlined);

void WriteAttributes(std::string& out, const pugi::xml_node& node) {
    for (const pugi::xml_attribute& a : node.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        AppendEscaped(out, a.value(), true);
        out += '"';
    }
}

// An element with no children is written self-closing. Once a child is text, or the parent was
// itself inline, every descendant is written inline, so no blank or line break enters text
// content. Otherwise each child gets its own indented line: <a><b>x</b></a> gives "<a>", CR LF,
// two blanks, "<b>x</b>", CR LF, "</a>".
void WriteElement(std::string& out, const pugi::xml_node& node, int depth, bool inlined) {
    out += '<';
    out += node.name();
    WriteAttributes(out, node);
    if (!node.first_child()) {
        out += "/>";
        return;
    }
    out += '>';
    bool mixed = inlined;
    for (const pugi::xml_node& c : node.children())
        if (IsTextNode(c)) mixed = true;
    if (mixed) {
        // Text content is written exactly; no layout may be added inside it.
        for (const pugi::xml_node& c : node.children()) WriteNode(out, c, 0, true);
    } else {
        out += "\r\n";
        for (const pugi::xml_node& c : node.children()) {
            AppendIndent(out, depth + 1);
            WriteNode(out, c, depth + 1, false);
            out += "\r\n";
        }
        AppendIndent(out, depth);
    }
    out += "</";
    out += node.name();
    out += '>';
}

// Comments, processing instructions and the doctype are copied from their stored value without
// escaping; node types not listed here write nothing.
void WriteNode(std::string& out, const pugi::xml_node& node, int depth, bool inlined) {
    switch (node.type()) {
        case pugi::node_element: WriteElement(out, node, depth, inlined); break;
        case pugi::node_pcdata: AppendEscaped(out, node.value(), false); break;
        case pugi::node_cdata: AppendCData(out, node.value()); break;
        case pugi::node_comment:
            out += "<!--";
            out += node.value();
            out += "-->";
            break;
        case pugi::node_pi:
            out += "<?";
            out += node.name();
            if (*node.value()) {
                out += ' ';
                out += node.value();
            }
            out += "?>";
            break;
        case pugi::node_declaration:
            out += "<?";
            out += node.name();
            WriteAttributes(out, node);
            out += "?>";
            break;
        case pugi::node_doctype:
            out += "<!DOCTYPE ";
            out += node.value();
            out += '>';
            break;
        default: break;
    }
}

// Only blanks and tabs count as blanks. XmlInt trims the left side alone, so "5 " is unreadable
// there, while XmlFloat trims both sides.
std::string_view TrimLeftBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::string_view TrimBlanks(std::string_view s) {
    s = TrimLeftBlanks(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// ---- parse and serialise ---------------------------------------------------------

namespace {

// Stored documents nest a few levels deep (a field of an object of an output
// of a query is the deepest, at eight). A document nested far deeper is none
// of the suite's, and the writer, which follows the nesting, would need stack
// for every level and indentation for every line: a file of a few hundred
// kilobytes of "<a>" overflowed the stack when it was saved.
constexpr unsigned kMaxDepth = 64;

// The first element nested deeper than kMaxDepth, or an empty node.
pugi::xml_node TooDeep(pugi::xml_document& doc) {
    // depth() is 0 for the document's own children. The first element at depth kMaxDepth or more
    // is kept, and returning false ends the walk there.
    struct TWalker : pugi::xml_tree_walker {
        pugi::xml_node found;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element || depth() < static_cast<int>(kMaxDepth)) return true;
            found = node;
            return false;
        }
    } walker;
    doc.traverse(walker);
    return walker.found;
}

std::string ParseErrorText(const std::string& text, std::ptrdiff_t at, const char* description) {
    const size_t offset = at < 0 ? 0 : std::min(static_cast<size_t>(at), text.size());
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "Error on line: " + std::to_string(line) + " position: " + std::to_string(offset - lineStart + 1) +
           " abs at: " + std::to_string(offset) + " error msg: " + description;
}

}  // namespace

bool ParseStoredXml(std::string_view bytes, pugi::xml_document& doc, std::string& error) {
    // DecodeLegacyText always hands the parser UTF-8, and the parser is told so rather than
    // guessing the encoding from the content.
    const std::string text = DecodeLegacyText(bytes);
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!r) {
        error = ParseErrorText(text, r.offset, r.description());
        return false;
    }
    if (const pugi::xml_node deep = TooDeep(doc)) {
        error = ParseErrorText(text, deep.offset_debug(),
                               ("Elements nested more than " + std::to_string(kMaxDepth) + " deep").c_str());
        // The document is reset so the caller is not handed the refused tree.
        doc.reset();
        return false;
    }
    return true;
}

std::string SerializeXml(const pugi::xml_document& doc) {
    std::string out;
    for (const pugi::xml_node& n : doc.children()) {
        WriteNode(out, n, 0, false);
        out += "\r\n";
    }
    return out;
}

// ---- values ------------------------------------------------------------------------

bool AttrText(const pugi::xml_node& node, const char* name, std::string& out) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) {
        out.clear();
        return false;
    }
    out = a.value();
    return true;
}

std::string AttrText(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

bool YesBool(std::string_view text) { return YesNoToBool(text); }

bool TrueBool(std::string_view text) { return SameText(text, "TRUE"); }

// The sign comes off before from_chars so the limit can allow one more for negatives:
// "-2147483648" gives INT_MIN, while "2147483648" gives 0. Any character after the digits makes
// the whole text 0.
int XmlInt(std::string_view text) {
    text = TrimLeftBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v > 2147483647LL + (negative ? 1 : 0)) return 0;
    return static_cast<int>(negative ? -v : v);
}

// from_chars ignores the locale, so "1,5" stops at the comma and reads as 0. An out-of-range or
// infinite value also reads as 0.
double XmlFloat(std::string_view text) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only digits or the decimal point may start a number ("inf" and "nan" are not numbers here).
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return 0;
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return 0;
    return negative ? -v : v;
}

// Rounding to whole hundredths first sends halves away from zero: 0.125 gives 12.5, then 13, then
// "0.13". Zero is caught here so that -0.004, which rounds to negative zero, prints "0.00" and not
// "-0.00".
std::string FormatTwoDecimals(double value) {
    const double hundredths = std::round(value * 100.0);
    if (hundredths == 0) return "0.00";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", hundredths / 100.0);
    return buf;
}

// A null-date result of XMLToDateTime is accepted only when the text is exactly kNull. Any other
// text that gave it is tried again by TryStrToDateTime before the null date is returned.
TDateTime XmlDateTime(std::string_view text) {
    static constexpr std::string_view kNull = "1708-05-05T00:00:00";
    const TDateTime v = XMLToDateTime(text);
    if (v != NullDate || text == kNull) return v;
    TDateTime local;
    if (TryStrToDateTime(text, local)) return local;
    return NullDate;
}

// present reports the attribute itself, so an attribute with unreadable text sets it true and
// still yields the null date.
TDateTime AttrDateTime(const pugi::xml_node& node, const char* name, bool* present) {
    const pugi::xml_attribute a = node.attribute(name);
    if (present) *present = static_cast<bool>(a);
    return a ? XmlDateTime(a.value()) : NullDate;
}

std::string XmlDateTimeText(TDateTime value) {
    std::string s = DateTimeToXML(value);
    return s.empty() ? DateTimeToXML(NullDate) : s;
}

// ---- content ------------------------------------------------------------------------

std::string NodeText(const pugi::xml_node& node) {
    std::string out;
    for (const pugi::xml_node& c : node.children())
        if (IsTextNode(c)) out += c.value();
    return out;
}

// Plain text "a" followed by a CDATA "b" gives "a b" here and "ab" from NodeText; child elements
// are skipped by both.
std::string NodeTextPieces(const pugi::xml_node& node) {
    std::string out;
    bool first = true;
    for (const pugi::xml_node& c : node.children()) {
        if (!IsTextNode(c)) continue;
        if (!first) out += ' ';
        out += c.value();
        first = false;
    }
    return out;
}

// A node with no text children gives false, so an empty description is not taken for CDATA. One
// plain text child among CDATA ones also gives false.
bool TextIsCData(const pugi::xml_node& node) {
    bool any = false;
    for (const pugi::xml_node& c : node.children()) {
        if (c.type() == pugi::node_pcdata) return false;
        if (c.type() == pugi::node_cdata) any = true;
    }
    return any;
}

// Only text children are removed; child elements stay. The sibling is fetched before each removal,
// since a removed node no longer leads on. New text goes after the remaining elements. Empty text
// leaves no text child, and a node with nothing else inside is then written as <x/>.
void SetNodeText(pugi::xml_node node, std::string_view text, bool asCData) {
    for (pugi::xml_node c = node.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        if (IsTextNode(c)) node.remove_child(c);
        c = next;
    }
    if (text.empty()) return;
    pugi::xml_node t = node.append_child(asCData ? pugi::node_cdata : pugi::node_pcdata);
    t.set_value(std::string(text).c_str());
}

// The first match in document order wins. A missing or unreadable Sequence reads as 0, so n = 0
// finds the first child without a usable number.
pugi::xml_node ChildBySequence(const pugi::xml_node& parent, const char* name, int n) {
    for (const pugi::xml_node& c : parent.children(name))
        if (XmlInt(c.attribute("Sequence").value()) == n) return c;
    return {};
}

// Take Sequences 2, 1, 2, 9 with count 3. The 9 is dropped, the stable sort gives 1, 2 (first), 2
// (third), and unique removes the later 2.
std::vector<TSequencedChild> ChildrenInSequence(const pugi::xml_node& parent, const char* name, int count) {
    std::vector<TSequencedChild> out;
    for (const pugi::xml_node& c : parent.children(name)) {
        const int n = XmlInt(c.attribute("Sequence").value());
        if (n >= 1 && n <= count) out.push_back({n, c});
    }
    // Stable: of children sharing a number the first in the document stays first.
    std::stable_sort(out.begin(), out.end(),
                     [](const TSequencedChild& a, const TSequencedChild& b) { return a.sequence < b.sequence; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const TSequencedChild& a, const TSequencedChild& b) { return a.sequence == b.sequence; }),
              out.end());
    return out;
}

void SetAttr(pugi::xml_node node, const char* name, std::string_view value) {
    node.append_attribute(name).set_value(std::string(value).c_str());
}

void SetAttr(pugi::xml_node node, const char* name, int value) { SetAttr(node, name, std::to_string(value)); }

std::string ReadAttrText(const char* name, const pugi::xml_node& node, bool* found) {
    std::string text;
    const bool present = AttrText(node, name, text);
    if (found) *found = present;
    return text;
}

std::string ReadAttrTextDefault(const char* name, const pugi::xml_node& node, std::string_view defaultText) {
    std::string text;
    if (AttrText(node, name, text)) return text;
    // Only the name "Quotes" is special: when that attribute is missing it reads as empty text,
    // whatever default the caller passes.
    return std::string_view(name) == "Quotes" ? std::string() : std::string(defaultText);
}

int ReadAttrInt(const char* name, const pugi::xml_node& node, bool* found) {
    return XmlInt(ReadAttrText(name, node, found));
}

double ReadAttrFloat(const char* name, const pugi::xml_node& node, bool* found) {
    return XmlFloat(ReadAttrText(name, node, found));
}

TDateTime ReadAttrDateTime(const char* name, const pugi::xml_node& node, bool* found) {
    return AttrDateTime(node, name, found);
}

bool ReadAttrTRUE(const char* name, const pugi::xml_node& node, bool* found) {
    return TrueBool(ReadAttrText(name, node, found));
}

bool ReadAttrYesNo(const char* name, const pugi::xml_node& node, bool* found) {
    return YesBool(ReadAttrText(name, node, found));
}

bool ReadAttrYesNoDefault(const char* name, const pugi::xml_node& node, bool defaultValue) {
    bool found = false;
    const bool value = ReadAttrYesNo(name, node, &found);
    return found ? value : defaultValue;
}

pugi::xml_node FindChildByAttr(const pugi::xml_node& node, const char* element, const char* attribute,
                               std::string_view value) {
    // find_node searches the whole subtree below node depth first, not just its direct children,
    // and the value must match exactly, case included.
    return node.find_node([&](const pugi::xml_node& n) {
        if (n.type() != pugi::node_element || std::string_view(n.name()) != element) return false;
        const pugi::xml_attribute a = n.attribute(attribute);
        return a && std::string_view(a.value()) == value;
    });
}

// Only the first child of the first matching element counts, so text after a comment or child
// element reads as empty. When no element matches, the empty node's child also gives empty text.
std::string ReadChildText(const char* name, const pugi::xml_node& node) {
    const pugi::xml_node e = node.find_node(
        [&](const pugi::xml_node& n) { return n.type() == pugi::node_element && std::string_view(n.name()) == name; });
    const pugi::xml_node first = e.first_child();
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return {};
    return first.value();
}

// Unlike SetNodeText, a text child is added even for empty text, so the writer gives
// "<name></name>" rather than "<name/>".
pugi::xml_node AddTextElement(pugi::xml_node parent, const char* name, std::string_view text) {
    pugi::xml_node e = parent.append_child(name);
    e.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
    return e;
}

}  // namespace stratum
