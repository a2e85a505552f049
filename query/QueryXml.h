// Reading and writing the XML of the suite's stored documents (query files and
// the documents that follow their rules) without changing what they hold.
//
// Stored files carry line breaks inside attribute values (SQL lines, print
// headers and footers) and were read and written by a parser that kept them,
// so the parse here keeps every character of attribute values and text as it
// stands: no attribute value normalisation, no line-end folding. Files written
// by the suite's older tools may be Windows-1252; they are read as such when
// they are not valid UTF-8. The writer puts attribute values back unchanged
// apart from the escaping of markup characters, so a document that is read
// and written back comes out as it went in.
#pragma once

#include "functions/FileFuncs.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "functions/DateTime.h"

namespace stratum {

// ---- parse and serialise ---------------------------------------------------------

// Parses a stored document (bytes as read from a file or the database). On a
// parser error returns false and sets error to
// "Error on line: L position: P abs at: A error msg: M". A document nested
// more than 64 elements deep is refused the same way (none of the suite's
// documents comes near; the writer could not write it back).
bool ParseStoredXml(std::string_view bytes, pugi::xml_document& doc, std::string& error);

// The document as text: declaration first, one element per line with CR LF
// line ends and two blanks of indentation per level; an element holding text
// is written on one line with its content as it stands. Attribute values and
// text keep their line breaks.
std::string SerializeXml(const pugi::xml_document& doc);

// ---- values ------------------------------------------------------------------------

// Appends an attribute with its value (the writer's one way of setting them).
void SetAttr(pugi::xml_node node, const char* name, std::string_view value);
void SetAttr(pugi::xml_node node, const char* name, int value);

// The text of an attribute; false (and out emptied) when the attribute is missing.
bool AttrText(const pugi::xml_node& node, const char* name, std::string& out);
std::string AttrText(const pugi::xml_node& node, const char* name);

// The attribute routines of every reader of query files and output
// definitions. found (when given) tells whether the attribute was there.
std::string ReadAttrText(const char* name, const pugi::xml_node& node, bool* found = nullptr);
// The default when the attribute is missing -- except for "Quotes", whose
// missing attribute reads as empty text (an export without it encloses nothing).
std::string ReadAttrTextDefault(const char* name, const pugi::xml_node& node, std::string_view defaultText);
// 0 when missing or not an integer.
int ReadAttrInt(const char* name, const pugi::xml_node& node, bool* found = nullptr);
// 0 when missing or not a number ("." as decimal point).
double ReadAttrFloat(const char* name, const pugi::xml_node& node, bool* found = nullptr);
// XmlDateTime of the text; the null date when missing or unreadable.
TDateTime ReadAttrDateTime(const char* name, const pugi::xml_node& node, bool* found = nullptr);
// True when the text equals "TRUE" without regard to case; false when missing.
bool ReadAttrTRUE(const char* name, const pugi::xml_node& node, bool* found = nullptr);
// True when the text begins with "Y"; false when missing.
bool ReadAttrYesNo(const char* name, const pugi::xml_node& node, bool* found = nullptr);
// As ReadAttrYesNo, the default when missing.
bool ReadAttrYesNoDefault(const char* name, const pugi::xml_node& node, bool defaultValue);
// The first element of that name below node (the whole subtree, document
// order) whose attribute has exactly that value; an empty node when none.
pugi::xml_node FindChildByAttr(const pugi::xml_node& node, const char* element, const char* attribute,
                               std::string_view value);
// The text of the first element of that name below node when its first child
// is text; empty otherwise.
std::string ReadChildText(const char* name, const pugi::xml_node& node);
// A new element of that name holding text, appended to parent.
pugi::xml_node AddTextElement(pugi::xml_node parent, const char* name, std::string_view text);

// Yes-boolean: true when the text begins with "Y".
bool YesBool(std::string_view text);
// True-boolean: true when the text equals "TRUE" without regard to case.
bool TrueBool(std::string_view text);
inline const char* YesNoText(bool b) { return b ? "Yes" : "No"; }
inline const char* TrueFalseText(bool b) { return b ? "true" : "false"; }

// Decimal integer (leading blanks and a sign allowed); 0 when unreadable.
int XmlInt(std::string_view text);
// A floating-point number in the format profile ("." decimal point); 0 when unreadable.
double XmlFloat(std::string_view text);
// "0.00", rounded half away from zero.
std::string FormatTwoDecimals(double value);

// "YYYY-MM-DDThh:mm:ss"; a text that does not read that way is tried as a date
// and time in the format profile; anything else is the null date.
TDateTime XmlDateTime(std::string_view text);
// The null date when the attribute is missing; present tells whether it was there.
TDateTime AttrDateTime(const pugi::xml_node& node, const char* name, bool* present = nullptr);
std::string XmlDateTimeText(TDateTime value);

// ---- content ------------------------------------------------------------------------

// The text children (plain and CDATA) of a node, concatenated.
std::string NodeText(const pugi::xml_node& node);
// The text children joined with single blanks.
std::string NodeTextPieces(const pugi::xml_node& node);
// True when the node has text and every text child is a CDATA section.
bool TextIsCData(const pugi::xml_node& node);
// Sets the node's content to one text child (a CDATA section when asked and
// when the text is not empty).
void SetNodeText(pugi::xml_node node, std::string_view text, bool asCData);

// The child called name whose Sequence attribute reads as n, or an empty node.
pugi::xml_node ChildBySequence(const pugi::xml_node& parent, const char* name, int n);

struct TSequencedChild {
    int sequence;
    pugi::xml_node node;
};
// The children called name whose Sequence reads as a number from 1 to count,
// in the order of those numbers; where two share a number the first is taken.
// The same as ChildBySequence for n = 1 to count, skipping the numbers no child
// has, but the work follows the children present: a count the file claims
// (two thousand million, say) costs nothing when the elements are not there.
std::vector<TSequencedChild> ChildrenInSequence(const pugi::xml_node& parent, const char* name, int count);

// ---- file names ---------------------------------------------------------------------



}  // namespace stratum
