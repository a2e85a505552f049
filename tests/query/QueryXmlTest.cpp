// The XML helpers every stored document goes through.
#include <gtest/gtest.h>

#include "query/QueryXml.h"

namespace stratum {
namespace {

// Each case pairs stored text with the integer XmlInt should give. Leading spaces and a plus sign
// are accepted. Trailing spaces or letters, empty text, and a value beyond the range of int all
// read as 0.
TEST(QueryXml, NumbersAsTheFileHoldsThem) {
    struct IntCase {
        const char* text;
        int value;
    } ints[] = {{"3", 3}, {"  12", 12}, {"-4", -4}, {"+5", 5}, {"", 0}, {"1x", 0}, {"12 ", 0}, {"99999999999", 0}};
    // The case text is streamed into the failure message, so a failure names the input that broke.
    for (const auto& c : ints) EXPECT_EQ(XmlInt(c.text), c.value) << c.text;

    // For XmlFloat, spaces on both sides, a leading dot and exponent form are accepted, so "1e2"
    // gives 100. A comma separator, "inf", "nan", letters and empty text all read as 0.
    struct FloatCase {
        const char* text;
        double value;
    } floats[] = {{"1.5", 1.5}, {" 2 ", 2}, {"-0.25", -0.25}, {".5", 0.5}, {"1e2", 100},
                  {"1,5", 0},   {"", 0},    {"inf", 0},      {"nan", 0},  {"abc", 0}};
    for (const auto& c : floats) EXPECT_DOUBLE_EQ(XmlFloat(c.text), c.value) << c.text;

    // FormatTwoDecimals always writes two places. The exact tie 0.125 rounds up to "0.13" and
    // 12.345678 becomes "12.35". The double nearest 1.005 lies just below it, so it gives "1.00",
    // and -0.001 gives "0.00" with no minus sign.
    struct FormatCase {
        double value;
        const char* text;
    } formats[] = {{1, "1.00"}, {1.5, "1.50"}, {0.125, "0.13"}, {1.005, "1.00"}, {-0.001, "0.00"}, {12.345678, "12.35"}};
    for (const auto& c : formats) EXPECT_EQ(FormatTwoDecimals(c.value), c.text) << c.value;
}

// The document holds one of each kind of content the serialiser must handle: escaped and control
// characters in attributes, a comment, plain text, CDATA, an empty element and mixed content.
TEST(QueryXml, SerialiserKeepsContentAsItStands) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    pugi::xml_node root = doc.append_child("Root");
    // The expected output keeps CR LF and tab raw inside the attribute, escapes <, & and > and the
    // double quote, and leaves the apostrophe as it is.
    root.append_attribute("A") = "line 1\r\nline 2\t<&>\"'";
    // The control character is expected as the numeric reference &#7;, so it survives the parse.
    root.append_attribute("Ctl") = "bell\x07";
    root.append_child(pugi::node_comment).set_value(" kept ");
    pugi::xml_node text = root.append_child("Text");
    // Passing false asks for escaped text; the CR LF inside it is written unchanged.
    SetNodeText(text, "x < y && z > w\r\n", false);
    pugi::xml_node cdata = root.append_child("Code");
    // Passing true asks for CDATA. Content holding "]]>" is expected split over two CDATA
    // sections, so the terminator never appears inside one.
    SetNodeText(cdata, "a ]]> b", true);
    root.append_child("Empty");
    // Mixed content is expected on one line with no indent between text and child, so the text's
    // own spaces are not altered.
    pugi::xml_node mixed = root.append_child("Mixed");
    mixed.append_child(pugi::node_pcdata).set_value("before ");
    mixed.append_child("B").append_child(pugi::node_pcdata).set_value("bold");
    mixed.append_child(pugi::node_pcdata).set_value(" after");

    // Every line ends in CR LF and each nesting level is indented by two spaces.
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<Root A=\"line 1\r\nline 2\t&lt;&amp;&gt;&quot;'\" Ctl=\"bell&#7;\">\r\n"
        "  <!-- kept -->\r\n"
        "  <Text>x &lt; y &amp;&amp; z &gt; w\r\n</Text>\r\n"
        "  <Code><![CDATA[a ]]]]><![CDATA[> b]]></Code>\r\n"
        "  <Empty/>\r\n"
        "  <Mixed>before <B>bold</B> after</Mixed>\r\n"
        "</Root>\r\n";
    const std::string out = SerializeXml(doc);
    EXPECT_EQ(out, expected);

    // Read back, every value is what was put in.
    pugi::xml_document back;
    std::string error;
    // ASSERT stops the test on failure, since every later check reads the parsed tree; error
    // carries the parser's message.
    ASSERT_TRUE(ParseStoredXml(out, back, error)) << error;
    pugi::xml_node r = back.child("Root");
    EXPECT_STREQ(r.attribute("A").value(), "line 1\r\nline 2\t<&>\"'");
    EXPECT_STREQ(r.attribute("Ctl").value(), "bell\x07");
    EXPECT_EQ(NodeText(r.child("Text")), "x < y && z > w\r\n");
    EXPECT_EQ(NodeText(r.child("Code")), "a ]]> b");
    // The CDATA flag survives the round trip even though the text was split over two sections.
    EXPECT_TRUE(TextIsCData(r.child("Code")));
    EXPECT_FALSE(TextIsCData(r.child("Text")));
    // The declaration is not part of the parsed model: writers add their own.
    EXPECT_EQ(SerializeXml(back), expected.substr(expected.find("<Root")));
}

TEST(QueryXml, TextPiecesAndSequences) {
    pugi::xml_document doc;
    std::string error;
    ASSERT_TRUE(ParseStoredXml("<L><D>one<![CDATA[two]]>three</D><I Sequence=\"2\" N=\"b\"/><I Sequence=\"x\" N=\"c\"/>"
                               "<I Sequence=\"1\" N=\"a\"/></L>",
                               doc, error));
    pugi::xml_node l = doc.child("L");
    // NodeText joins the pieces directly, while NodeTextPieces puts one space between them.
    EXPECT_EQ(NodeText(l.child("D")), "onetwothree");
    EXPECT_EQ(NodeTextPieces(l.child("D")), "one two three");
    EXPECT_STREQ(ChildBySequence(l, "I", 1).attribute("N").value(), "a");
    EXPECT_STREQ(ChildBySequence(l, "I", 2).attribute("N").value(), "b");
    EXPECT_STREQ(ChildBySequence(l, "I", 0).attribute("N").value(), "c");  // unreadable reads as 0
    EXPECT_FALSE(ChildBySequence(l, "I", 3));
}

// A slash is added only when the folder does not already end in one; an empty folder gives the
// bare name.
TEST(QueryXml, PathsJoinWithOneSlash) {
    EXPECT_EQ(JoinPath("/a/b", "c.aql"), "/a/b/c.aql");
    EXPECT_EQ(JoinPath("/a/b/", "c.aql"), "/a/b/c.aql");
    EXPECT_EQ(JoinPath("", "c.aql"), "c.aql");
}

}  // namespace
}  // namespace stratum

namespace stratum {
namespace {

// Root has one attribute per reader type. Item sits at two depths, and Label and Empty put their
// text before and after a child element.
TEST(XmlAttributeRoutines, ReadWhatIsThereAndDefaultWhatIsNot) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<Root A=\"12\" B=\"x\" F=\"2.5\" T=\"true\" Y=\"Yes\" N=\"no\" D=\"2024-01-31T14:05:00\">"
        "<Outer><Item Key=\"1\"/><Deep><Item Key=\"2\" Name=\"second\"/></Deep></Outer>"
        "<Label>text<b/></Label><Empty><b/>after</Empty></Root>"));
    const pugi::xml_node root = doc.child("Root");
    bool found = true;
    // found starts true, so the false after the missing lookup shows the call itself sets it.
    EXPECT_EQ(ReadAttrText("B", root, &found), "x");
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadAttrText("Missing", root, &found), "");
    EXPECT_FALSE(found);
    // A missing attribute gives the default, except Quotes, which gives nothing.
    EXPECT_EQ(ReadAttrTextDefault("Delimiter", root, ","), ",");
    EXPECT_EQ(ReadAttrTextDefault("Quotes", root, "\""), "");
    // A present attribute wins over the default.
    EXPECT_EQ(ReadAttrTextDefault("B", root, "default"), "x");
    EXPECT_EQ(ReadAttrInt("A", root), 12);
    // "x" is no number and reads as 0, yet found stays true: found reports presence, not whether
    // the text parsed.
    EXPECT_EQ(ReadAttrInt("B", root, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadAttrInt("Missing", root, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_DOUBLE_EQ(ReadAttrFloat("F", root), 2.5);
    EXPECT_DOUBLE_EQ(ReadAttrFloat("B", root), 0);
    // The ISO text is read as the sum of its date part and its time part.
    EXPECT_DOUBLE_EQ(ReadAttrDateTime("D", root), EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 0, 0));
    // A missing date gives -70000 and clears found.
    EXPECT_DOUBLE_EQ(ReadAttrDateTime("Missing", root, &found), -70000);
    EXPECT_FALSE(found);
    EXPECT_TRUE(ReadAttrTRUE("T", root));
    // ReadAttrTRUE does not accept "Yes", while ReadAttrYesNo does.
    EXPECT_FALSE(ReadAttrTRUE("Y", root));
    EXPECT_TRUE(ReadAttrYesNo("Y", root));
    EXPECT_FALSE(ReadAttrYesNo("N", root));
    // The default applies only when the attribute is absent; a present "no" overrides a default of
    // true.
    EXPECT_TRUE(ReadAttrYesNoDefault("Missing", root, true));
    EXPECT_FALSE(ReadAttrYesNoDefault("N", root, true));

    // Elements are looked for in the whole subtree, in document order.
    EXPECT_STREQ(FindChildByAttr(root, "Item", "Key", "2").attribute("Name").value(), "second");
    // No Item carries Key 3 anywhere in the subtree, so the result is a null node.
    EXPECT_FALSE(FindChildByAttr(root, "Item", "Key", "3"));
    // Only text standing before any child element is read: Label gives "text", while Empty, whose
    // text follows its child, gives "".
    EXPECT_EQ(ReadChildText("Label", root), "text");
    EXPECT_EQ(ReadChildText("Empty", root), "");
    EXPECT_EQ(ReadChildText("Missing", root), "");
    // The new element is appended to the given parent and returned, and its text reads back
    // unchanged.
    pugi::xml_node added = AddTextElement(root, "New", "a < b");
    EXPECT_EQ(ReadChildText("New", root), "a < b");
    EXPECT_EQ(added.parent(), root);
}

}  // namespace
}  // namespace stratum
