// Query files that are not what they claim: lists whose Count is far beyond
// the elements present, and query files that are not files at all (a FIFO, a
// folder, a device) where a query document is expected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "query/Statement.h"
#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/QueryFileStore.h"
#include "query/QueryXml.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::Fixture;
using test::TestEnvironment;
using test::TReported;

// What the list reader gave before it followed the elements present: Sequence
// 1 to count, one element per number, numbers nobody has skipped.
std::vector<std::string> ByLoopingToTheCount(const pugi::xml_node& list, int count) {
    std::vector<std::string> out;
    for (int n = 1; n <= count; ++n)
        if (const pugi::xml_node e = ChildBySequence(list, "I", n)) out.push_back(e.attribute("N").value());
    return out;
}

std::vector<std::string> InSequence(const pugi::xml_node& list, int count) {
    std::vector<std::string> out;
    for (const TSequencedChild& c : ChildrenInSequence(list, "I", count)) {
        EXPECT_EQ(XmlInt(c.node.attribute("Sequence").value()), c.sequence);
        out.push_back(c.node.attribute("N").value());
    }
    return out;
}

TEST(QueryLists, ElementsPresentAreTakenInTheOrderTheCountWouldTakeThem) {
    struct Case {
        const char* what;
        const char* xml;
        std::vector<std::pair<int, std::vector<std::string>>> counts;  // count -> names
    };
    const Case cases[] = {
        {"in order", R"(<L><I Sequence="1" N="a"/><I Sequence="2" N="b"/><I Sequence="3" N="c"/></L>)",
         {{3, {"a", "b", "c"}}, {2, {"a", "b"}}, {0, {}}, {-5, {}}, {INT_MAX, {"a", "b", "c"}}}},
        {"shuffled, with gaps", R"(<L><I Sequence="9" N="i"/><I Sequence="2" N="b"/><I Sequence="5" N="e"/></L>)",
         {{9, {"b", "e", "i"}}, {8, {"b", "e"}}, {4, {"b"}}, {2000000000, {"b", "e", "i"}}}},
        {"a number twice: the first in the document wins",
         R"(<L><I Sequence="2" N="first two"/><I Sequence="1" N="one"/><I Sequence="2" N="second two"/></L>)",
         {{2, {"one", "first two"}}, {INT_MAX, {"one", "first two"}}}},
        {"unreadable, zero, negative and too large numbers are never taken",
         R"(<L><I Sequence="x" N="x"/><I Sequence="0" N="zero"/><I Sequence="-1" N="neg"/><I N="none"/>)"
         R"(<I Sequence="99999999999" N="huge"/><I Sequence=" +3" N="three"/><J Sequence="1" N="other name"/></L>)",
         {{3, {"three"}}, {INT_MAX, {"three"}}}},
        {"no elements at all", "<L/>", {{INT_MAX, {}}, {1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pugi::xml_document doc;
        std::string error;
        ASSERT_TRUE(ParseStoredXml(c.xml, doc, error)) << error;
        const pugi::xml_node list = doc.child("L");
        for (const auto& [count, names] : c.counts) {
            SCOPED_TRACE(count);
            EXPECT_EQ(InSequence(list, count), names);
            // The old loop agrees wherever it can be afforded.
            if (count <= 1000) {
                EXPECT_EQ(ByLoopingToTheCount(list, count), names);
            }
        }
    }
}

// A file that claims two thousand million statements holds four: the query
// has the elements present, taken by Sequence up to the Count, and writes
// back the counts of what it holds.
TEST(QueryLists, AFileClaimingHugeCountsGivesTheElementsPresent) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Fixture("overstated-counts.aql"), true)) << q.LastError();
    EXPECT_TRUE(reported.errors.empty());

    std::vector<std::string> statements;
    for (const auto& s : q.Statements()) statements.push_back(s->StatementName());
    // Sequence 2000000001 is beyond the Count; of the two 7s the first stands.
    EXPECT_EQ(statements, (std::vector<std::string>{"First", "Seventh"}));
    std::vector<std::string> parameters;
    for (int i = 0; i < q.Parameters().Count(); ++i)
        parameters.push_back(q.Parameters().Items(static_cast<size_t>(i)).ParamName());
    EXPECT_EQ(parameters, (std::vector<std::string>{"First", "Last"}));
    ASSERT_EQ(q.Outputs().Count(), 1);
    EXPECT_EQ(q.Outputs().Items(0).OutputName, "Only output");
    ASSERT_EQ(q.ImportTemplates().size(), 1u);
    EXPECT_EQ(q.ImportTemplates()[0].SQLName, "Far template");

    std::string text;
    ASSERT_TRUE(q.DefinitionText(text));
    EXPECT_NE(text.find("<Statements Count=\"2\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<Parameters Count=\"2\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<Outputs Count=\"1\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<ImportTemplates Count=\"1\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("2000000000"), std::string::npos) << text;
}

std::string Nested(int depth, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += inner;
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// The writer follows the nesting of a document, so a document nested without
// bound is refused when it is read: a few hundred kilobytes of "<a>" once
// overflowed the stack when such a query was saved.
TEST(QueryLists, DocumentsNestedBeyondAnyQueryAreRefusedOnReading) {
    const std::string deepMessage = "error msg: Elements nested more than 64 deep";
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: read and written back
    };
    const Case cases[] = {
        {"64 levels, with text at the bottom", Nested(64, "text"), ""},
        {"65 levels", Nested(65),
         "Error on line: 1 position: " + std::to_string(64 * 3 + 2) + " abs at: " + std::to_string(64 * 3 + 1) +
             " " + deepMessage},
        {"65 levels on the third line", "<Query>\r\n<b>\n" + Nested(63) + "</b></Query>",
         "Error on line: 3 position: " + std::to_string(62 * 3 + 2) + " abs at: " +
             std::to_string(7 + 2 + 3 + 1 + 62 * 3 + 1) + " " + deepMessage},
        {"two hundred thousand levels", Nested(200000), "Error on line: 1 position: 194 abs at: 193 " + deepMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pugi::xml_document doc;
        std::string error;
        const bool read = ParseStoredXml(c.text, doc, error);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << error;
            const std::string written = SerializeXml(doc);
            pugi::xml_document back;
            ASSERT_TRUE(ParseStoredXml(written, back, error)) << error;
            EXPECT_EQ(SerializeXml(back), written);
            pugi::xml_node bottom = back.first_child();
            for (int i = 1; i < 64; ++i) bottom = bottom.first_child();
            EXPECT_EQ(NodeText(bottom), "text");
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(doc.first_child());
        }
    }
    // A query reports it as any other unreadable document.
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    EXPECT_FALSE(q.ReadXml("<Query SQLName=\"Deep\"><Description>" + Nested(100000) + "</Description></Query>", true));
    ASSERT_EQ(reported.errors.size(), 1u);
    EXPECT_EQ(reported.errors[0].first, "Query XML error\r\nError on line: 1 position: 223 abs at: 222 " + deepMessage);
}

struct NotAFile {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* kind;
};

const NotAFile kNotAFile[] = {
    {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
    {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "a folder"},
    {"a link to /dev/null", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
     "a character device"},
};

// A FIFO where the query file should be used to block the reading thread in
// open() for good; each of these is now a reported error, and the next query
// is read as usual. (A regression hangs this test, which ctest's time limit
// turns into a failure.)
TEST(QueryFiles, AQueryFileThatIsNotARegularFileIsReportedNotWaitedOn) {
    for (const NotAFile& c : kNotAFile) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        TReported reported;
        TQueryEnvironment env = TestEnvironment(reported);
        env.QueryFolder = dir.Path();
        const std::string path = dir.File("Blocked.aql");
        c.make(path);
        const std::string expected = "Cannot read \"" + path + "\": it is " + c.kind + ", not a regular file";

        TPremQuery blocked(env);
        blocked.SetSQLName("Blocked");
        EXPECT_FALSE(blocked.LoadDefinition(true));
        EXPECT_FALSE(blocked.LoadDefinition(false));
        EXPECT_FALSE(blocked.LoadDefinitionFromFile(path, true));
        ASSERT_EQ(reported.errors.size(), 3u);
        for (const auto& [message, number] : reported.errors) {
            EXPECT_EQ(message, expected);
            EXPECT_EQ(number, 9);
        }
        EXPECT_EQ(blocked.LastError(), expected);

        // The store says the same to its other users.
        TFolderFileStore store(dir.Path());
        std::string text = "untouched";
        EXPECT_THROW(store.Read("Blocked.aql", text), EStratumError);
        EXPECT_EQ(text, "untouched");

        // The next query is served.
        reported.errors.clear();
        WriteBytes(dir.File("Diabetes Review.aql"), Fixture("roundtrip.aql"));
        TPremQuery next(env);
        next.SetSQLName("Diabetes Review");
        EXPECT_TRUE(next.LoadDefinition(true)) << next.LastError();
        EXPECT_EQ(next.Statements().Count(), 3);
        EXPECT_TRUE(reported.errors.empty());
    }
}

}  // namespace
}  // namespace stratum
