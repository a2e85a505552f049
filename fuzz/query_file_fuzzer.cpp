// The query document reader, from the bytes of a file: the parse, every list
// read by Sequence up to the Count it claims, the values a query takes from
// its elements, and the writer that puts a document back.
//
// Beyond crashes, leaks and undefined behaviour a finding is:
// - a parser error not in the documented form;
// - a list read that is not in Sequence order, or holds a number outside 1 to
//   Count, or more elements than the list has;
// - text the reader gives that is not UTF-8 (files are decoded on reading);
// - a written document that its own reader cannot read, or that changes when
//   it is read and written again (stored documents must survive any number of
//   saves unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "functions/TextEncoding.h"
#include "query/QueryXml.h"

using namespace stratum;

namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
    std::abort();
}

void CheckText(const std::string& text, const char* what) {
    if (!IsValidUtf8(text)) Finding(what, text);
}

// A list: an element with a Count, read for each name its children have, as
// the query reads its Parameters, Statements, Outputs, ImportTemplates and the
// lists inside outputs.
void ReadList(const pugi::xml_node& node) {
    if (const pugi::xml_attribute countAttr = node.attribute("Count")) {
        const int count = XmlInt(countAttr.value());
        size_t children = 0;
        for (const pugi::xml_node& c : node.children()) children += c.type() == pugi::node_element;
        for (const pugi::xml_node& c : node.children()) {
            // Each name once.
            if (c.type() != pugi::node_element || c.previous_sibling(c.name())) continue;
            const auto list = ChildrenInSequence(node, c.name(), count);
            if (list.size() > children) Finding("more list entries than elements");
            int last = 0;
            for (const TSequencedChild& e : list) {
                if (e.sequence < 1 || e.sequence > count) Finding("sequence outside 1 to Count");
                if (e.sequence <= last) Finding("list not in Sequence order");
                if (XmlInt(e.node.attribute("Sequence").value()) != e.sequence) Finding("sequence misread");
                if (ChildBySequence(node, c.name(), e.sequence) != e.node) Finding("not the first of its number");
                last = e.sequence;
            }
        }
    }
}

// The values a query takes from an element, whichever attributes it has.
void ReadValues(const pugi::xml_node& node) {
    for (const pugi::xml_attribute& a : node.attributes()) {
        std::string v;
        if (!AttrText(node, a.name(), v)) Finding("attribute not found by its own name");
        CheckText(v, "attribute value is not UTF-8");
        (void)XmlInt(v);
        (void)XmlFloat(v);
        (void)FormatTwoDecimals(XmlFloat(v));
        (void)YesBool(v);
        (void)TrueBool(v);
        (void)XmlDateTimeText(XmlDateTime(v));
    }
    CheckText(NodeText(node), "element text is not UTF-8");
    CheckText(NodeTextPieces(node), "element text pieces are not UTF-8");
    (void)TextIsCData(node);
}

// Visits every element without recursion of its own, so a deeply nested file
// tests the reader, not this harness.
struct TEveryElement : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element) {
            ReadList(node);
            ReadValues(node);
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pugi::xml_document doc;
    std::string error;
    if (!ParseStoredXml(bytes, doc, error)) {
        if (error.rfind("Error on line: ", 0) != 0) Finding("parser error not in the documented form", error);
        return 0;
    }
    TEveryElement walker;
    doc.traverse(walker);

    const std::string written = SerializeXml(doc);
    CheckText(written, "written document is not UTF-8");
    pugi::xml_document back;
    if (!ParseStoredXml(written, back, error)) Finding("written document cannot be read back", error + "\n" + written);
    const std::string again = SerializeXml(back);
    if (again != written) Finding("document changes when read and written again", written + "\n----\n" + again);
    return 0;
}
