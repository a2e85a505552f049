// The query file: reading, writing back, the values the writer rewrites, and
// the edge cases of the format.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "functions/StratumError.h"
#include "query/PremQuery.h"
#include "query/QueryXml.h"
#include "QueryTestSupport.h"

namespace stratum {
namespace {

using test::Fixture;
using test::TestEnvironment;
using test::TReported;

// The smallest header the reader takes without a problem. The MissingValues cases show that
// dropping EditDate or RunPeriod makes ReadXml return false, and SQLName gives the tests a value
// to check even after a failed read.
const std::string kBaseAttrs =
    "SQLName=\"Q\" EditDate=\"2024-01-01T00:00:00\" RunPeriod=\"1899-12-30T00:00:00\"";
// Each list element carries Count 0. The MissingValues cases show that leaving out any of the
// three, or only its Count, is reported as a missing Count, so every hand-built body starts from
// these.
const std::string kEmptyLists = "<Parameters Count=\"0\"/><Statements Count=\"0\"/><Outputs Count=\"0\"/>";

// The base attributes with some replaced or added.
std::string Attrs(const std::vector<std::pair<std::string, std::string>>& overrides) {
    // The defaults repeat kBaseAttrs pair by pair, so an override of a base name keeps that name's
    // place and anything new goes after RunPeriod. For example, Attrs({{"EditDate","x"}}) keeps
    // SQLName first and RunPeriod last, with EditDate="x" between them.
    std::vector<std::pair<std::string, std::string>> attrs = {
        {"SQLName", "Q"}, {"EditDate", "2024-01-01T00:00:00"}, {"RunPeriod", "1899-12-30T00:00:00"}};
    // Each override walks the whole vector and replaces every pair of the same name, so a name
    // never appears twice; only a name not yet present is appended.
    for (const auto& o : overrides) {
        bool replaced = false;
        for (auto& a : attrs)
            if (a.first == o.first) {
                a.second = o.second;
                replaced = true;
            }
        // An empty value is still appended, so Attrs({{"ApplicationVersion", ""}}) writes
        // ApplicationVersion="" rather than leaving the attribute out; the version cases rely on
        // this to test the empty form.
        if (!replaced) attrs.push_back(o);
    }
    std::string out;
    // Pairs are joined by single spaces with none before the first, and values go in as given, so
    // callers pass texts that need no XML escaping.
    for (const auto& a : attrs) out += (out.empty() ? "" : " ") + a.first + "=\"" + a.second + "\"";
    return out;
}

// The declaration and CRLF match what the writer emits, as TheDeclarationHasNoEncoding checks. The
// body is pasted in unchanged, so a malformed body reaches the parser exactly as the caller wrote
// it.
std::string Doc(const std::string& attrs, const std::string& body) {
    return "<?xml version=\"1.0\"?>\r\n<Query " + attrs + ">" + body + "</Query>\r\n";
}

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions need a void function. A
// failed write is recorded, whatever text was produced is still returned, and the caller's own
// comparison then fails as well.
std::string Written(const TPremQuery& q) {
    std::string text;
    EXPECT_TRUE(q.DefinitionText(text));
    return text;
}

// The returned node points into doc, so doc must outlive every use of it. On a parse failure the
// node is empty, and pugixml then returns empty attributes whose value() is "", so the caller's
// checks fail instead of crashing.
pugi::xml_node QueryOf(pugi::xml_document& doc, const std::string& text) {
    std::string error;
    EXPECT_TRUE(ParseStoredXml(text, doc, error)) << error;
    return doc.child("Query");
}

// Reads the full definition, since true asks for more than the header, and expects the writer to
// reproduce the fixture exactly. A second read-write cycle must then give the same bytes again.
TEST(QueryFile, RoundTripKeepsEveryByte) {
    const std::string original = Fixture("roundtrip.aql");
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    // On failure the problems the reader collected are printed, since they say which value stopped
    // the read.
    ASSERT_TRUE(q.ReadXml(original, true)) << testing::PrintToString(q.ReadProblems());
    // reported gathers what the environment was told; a clean read leaves no errors there,
    // separately from ReadProblems.
    EXPECT_TRUE(reported.errors.empty());
    EXPECT_EQ(Written(q), original);

    // And again from what was written: nothing drifts.
    TPremQuery again(TestEnvironment(reported));
    // Reading the writer's own output again catches values that change on every pass, such as a
    // number rounded on each write or a GUID issued afresh, which a single round trip could hide.
    ASSERT_TRUE(again.ReadXml(Written(q), true));
    EXPECT_EQ(Written(again), original);
}

// Checks every header value, list item and statement detail the fixture carries, as the reader
// exposes them.
TEST(QueryFile, RoundTripReadsEveryValue) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Fixture("roundtrip.aql"), true));

    EXPECT_EQ(q.SQLName(), "Diabetes Review");
    EXPECT_EQ(q.GUID(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(q.Author(), "Dr A. Smith & Partners");
    EXPECT_DOUBLE_EQ(q.Version(), 1.5);
    // EditDate is held as a date-time value, so it is turned back into the file's XML form to
    // compare.
    EXPECT_EQ(DateTimeToXML(q.EditDate()), "2024-03-01T10:15:30");
    EXPECT_EQ(q.DBType(), "999VKSTRATUM");
    EXPECT_EQ(q.DBVersion(), "3.0");
    EXPECT_EQ(q.ApplicationVersion(), "2.0.1.4");
    EXPECT_TRUE(q.QueryPublished());
    EXPECT_EQ(q.LicensedBy(), "North Key Set");
    EXPECT_EQ(q.CertString(), "QUJDRA==");
    // The attribute keeps its CRLFs and its $V...$ placeholders untouched; unlike element text it
    // is not split into lines.
    EXPECT_EQ(q.PrintHeader(), "Practice: $VPractice$\r\nPeriod: $VPeriod$\r\n");
    // The quote, tab and ampersand come back as plain characters, so the reader undoes the
    // attribute's XML escaping.
    EXPECT_EQ(q.PrintFooter(), "Printed \"as is\"\tpage & date");
    // RunPeriod is a fraction of a day: five minutes is 5 of the 1440 minutes in a day, and the
    // tolerance absorbs the rounding of that fraction.
    EXPECT_NEAR(q.RunPeriod(), 5.0 / 1440, 1e-9);
    EXPECT_TRUE(q.CreateExportFile());
    EXPECT_FALSE(q.IsTemplate());
    EXPECT_FALSE(q.EmailBlocked());
    EXPECT_TRUE(q.ClearWorksheets());
    // Element text is split into lines with their line ends removed, one vector entry per line.
    EXPECT_EQ(q.Description(), (std::vector<std::string>{"Patients with diabetes", "and their last HbA1c"}));
    EXPECT_TRUE(q.HeaderLoaded());
    EXPECT_TRUE(q.DefinitionLoaded());

    ASSERT_EQ(q.ImportTemplates().size(), 1u);
    EXPECT_EQ(q.ImportTemplates()[0].SQLName, "Base population");
    EXPECT_EQ(q.ImportTemplates()[0].GUID, "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}");
    EXPECT_EQ(q.ExtractName(), "Monthly");
    EXPECT_EQ(q.ExtractGUID(), "{8C0A7B1E-1D2F-4E3A-9B4C-5D6E7F801234}");

    ASSERT_EQ(q.Parameters().Count(), 2);
    EXPECT_EQ(q.Parameters().Items(0).ParamName(), "Period");
    EXPECT_EQ(ParamTypeText(q.Parameters().Items(0).ParamType()), "Period");
    // A parameter's Description keeps its inner CRLF, like the query's PrintHeader.
    EXPECT_EQ(q.Parameters().Items(0).Description(), "01/01/2024 to\r\n31/12/2024");
    EXPECT_EQ(q.Parameters().Items(1).ParamName(), "Codes");
    EXPECT_EQ(ParamTypeText(q.Parameters().Items(1).ParamType()), "Text List");

    // One row per statement in file order; lines is the number of entries SQL() returns, that is,
    // the statement's line count.
    struct Expected {
        const char* name;
        const char* guid;
        const char* db;
        const char* templateGUID;
        bool formatInEditor;
        TStatementType kind;
        size_t lines;
    } statements[] = {
        {"Population", "{A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}", "999VKSTRATUM", "", true,
         TStatementType::CreateTempTable, 3},
        {"Latest", "{B1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}", "999IPSVISION", "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}",
         false, TStatementType::DataSet, 4},
        {"Tidy", "{C1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF}", "999VKSTRATUM", "", true, TStatementType::Execute, 2},
    };
    ASSERT_EQ(q.Statements().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TStatement& s = *q.Statements().Items(i);
        const Expected& e = statements[i];
        EXPECT_EQ(s.StatementName(), e.name);
        EXPECT_EQ(s.GUID(), e.guid);
        EXPECT_EQ(s.HostDatabaseName(), e.db);
        EXPECT_EQ(s.TemplateGUID(), e.templateGUID);
        EXPECT_EQ(s.FormatInEditor(), e.formatInEditor);
        EXPECT_EQ(s.Kind(), e.kind);
        // The statement name is streamed so that a failing line count says which statement it was.
        EXPECT_EQ(s.SQL().size(), e.lines) << e.name;
    }
    // The description's angle brackets come back as characters and its CRLF is kept.
    EXPECT_EQ(q.Statements().Items(2)->Description(), "Remove <old> rows\r\nbefore 2020");
    // The third SQL line keeps its $VCodes$ placeholder and its quotes as written; reading
    // substitutes nothing.
    EXPECT_EQ(q.Statements().Items(0)->SQL()[2], "WHERE Code IN $VCodes$ AND EventDate >= '2024-01-01'");

    ASSERT_EQ(q.Outputs().Count(), 3);
    EXPECT_EQ(q.Outputs().Items(0).OutputName, "Summary");
    EXPECT_EQ(q.Outputs().Items(0).OutputType(), TQueryOutputType::OutputGrid);
    EXPECT_EQ(q.Outputs().Items(1).OutputName, "Extract");
    EXPECT_EQ(q.Outputs().Items(1).OutputType(), TQueryOutputType::DataExport);
    EXPECT_EQ(q.Outputs().Items(2).OutputName, "Archive");
}

// DBType and DBVersion are written from the environment's main database rather than from the file.
// Each statement's own DBType, and its statement type, follow the statement itself.
TEST(QueryFile, WriterRewritesTheNormalisedValues) {
    TReported reported;
    TQueryEnvironment env = TestEnvironment(reported);
    env.MainDatabaseName = "999OTHERDB";
    env.MainDatabaseVersion = "4.1";
    TPremQuery q(env);
    ASSERT_TRUE(q.ReadXml(Fixture("roundtrip.aql"), true));
    // The second statement reads as a DataSet; giving it a DELETE text makes its written
    // StatementType follow the new text.
    q.Statements().Items(1)->SetSQL("DELETE FROM Results");
    pugi::xml_document doc;
    // Written statements are numbered from 1, so Sequence 2 below is the statement changed above.
    pugi::xml_node query = QueryOf(doc, Written(q));
    EXPECT_STREQ(query.attribute("DBType").value(), "999OTHERDB");
    EXPECT_STREQ(query.attribute("DBVersion").value(), "4.1");
    // The statement type is the kind of the current text, whatever the file said.
    EXPECT_STREQ(query.child("Statements").find_child_by_attribute("Sequence", "2").attribute("StatementType").value(),
                 "Execute");
    // Statements keep their own host database.
    EXPECT_STREQ(query.child("Statements").find_child_by_attribute("Sequence", "2").attribute("DBType").value(),
                 "999IPSVISION");
}

TEST(QueryFile, ApplicationVersionIsKeptOnlyWhenNewer) {
    struct Case {
        const char* inFile;
        const char* program;
        const char* read;
        const char* written;
    } cases[] = {
        {"2.0.1.4", "2.0.0.0", "2.0.1.4", "2.0.1.4"},  // newer: kept
        {"1.9.9.9", "2.0.0.0", "1.9.9.9", "2.0.0.0"},  // older: the program's
        {"2.0.0.9", "2.0.0.1", "2.0.0.9", "2.0.0.1"},  // the fourth number alone counts as equal
        {"10.0.0.0", "9.9.9.9", "10.0.0.0", "10.0.0.0"},  // numbers, not texts
        {"", "2.0.0.0", "1.2.1.0", "2.0.0.0"},         // empty reads as 1.2.1.0
        {"", "1.0.0.0", "1.2.1.0", "1.2.1.0"},
    };
    for (const auto& c : cases) {
        TReported reported;
        TQueryEnvironment env = TestEnvironment(reported);
        env.ProgramVersion = c.program;
        TPremQuery q(env);
        // The lists are empty, so only the header, with the version added to it, affects the
        // result.
        ASSERT_TRUE(q.ReadXml(Doc(Attrs({{"ApplicationVersion", c.inFile}}), kEmptyLists), true));
        // The value read is the file's own, with only the empty one replaced; the comparison with
        // the program's version shows only in what is written.
        EXPECT_EQ(q.ApplicationVersion(), c.read) << c.inFile;
        pugi::xml_document doc;
        EXPECT_STREQ(QueryOf(doc, Written(q)).attribute("ApplicationVersion").value(), c.written)
            << c.inFile << " / " << c.program;
    }
}

// Each case sets one attribute, checks what the reader made of it, then checks the text the writer
// puts back for it.
TEST(QueryFile, ValueForms) {
    struct Case {
        const char* attribute;
        const char* inFile;
        // check runs on the value as read. written is the attribute text expected in the output,
        // which can differ from the file: a date the reader cannot take reads as NullDate and is
        // written as the same text the first EditDate row uses.
        std::function<void(const TPremQuery&)> check;
        const char* written;
    } cases[] = {
        {"LicensedBy", "", [](const TPremQuery& q) { EXPECT_EQ(q.LicensedBy(), "Vantor Zuderid"); }, "Vantor Zuderid"},
        {"EditDate", "1708-05-05T00:00:00", [](const TPremQuery& q) { EXPECT_EQ(q.EditDate(), NullDate); },
         "1708-05-05T00:00:00"},
        {"EditDate", "05/03/2024 14:30:00",  // the profile's form is accepted too
         [](const TPremQuery& q) { EXPECT_EQ(DateTimeToXML(q.EditDate()), "2024-03-05T14:30:00"); },
         "2024-03-05T14:30:00"},
        {"EditDate", "not a date", [](const TPremQuery& q) { EXPECT_EQ(q.EditDate(), NullDate); },
         "1708-05-05T00:00:00"},
        {"Version", "1.5", [](const TPremQuery& q) { EXPECT_DOUBLE_EQ(q.Version(), 1.5); }, "1.50"},
        {"Version", "2.125", [](const TPremQuery& q) { EXPECT_DOUBLE_EQ(q.Version(), 2.125); }, "2.13"},
        {"Version", "abc", [](const TPremQuery& q) { EXPECT_EQ(q.Version(), 0); }, "0.00"},
        {"QueryPublished", "Y", [](const TPremQuery& q) { EXPECT_TRUE(q.QueryPublished()); }, "Yes"},
        {"QueryPublished", "yes", [](const TPremQuery& q) { EXPECT_FALSE(q.QueryPublished()); }, "No"},
        {"IsTemplate", "TRUE", [](const TPremQuery& q) { EXPECT_TRUE(q.IsTemplate()); }, "true"},
        {"IsTemplate", "True", [](const TPremQuery& q) { EXPECT_TRUE(q.IsTemplate()); }, "true"},
        {"IsTemplate", "Yes", [](const TPremQuery& q) { EXPECT_FALSE(q.IsTemplate()); }, "false"},
        {"GUID", "{nonsense}", [](const TPremQuery& q) { EXPECT_FALSE(q.HasGUID()); },
         "{00000000-0000-0000-0000-000000000000}"},
        {"GUID", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}",
         [](const TPremQuery& q) { EXPECT_EQ(q.GUID(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"); },
         "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"},
    };
    // Version is written with two decimals and a tie rounds up, so 2.125 becomes 2.13 and an
    // unreadable text becomes 0.00. QueryPublished takes only an upper-case Y as true ("yes" reads
    // false) and is written Yes or No. IsTemplate accepts TRUE and True but not Yes, and is
    // written in lower case. A lower-case GUID is read and written in upper case, and an invalid
    // one leaves HasGUID false.
    for (const auto& c : cases) {
        // The trace names the attribute and its input so that a failure points at the row.
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.inFile);
        TReported reported;
        TPremQuery q(TestEnvironment(reported));
        // Only the one attribute differs from the base header, so any change in the output comes
        // from that value.
        ASSERT_TRUE(q.ReadXml(Doc(Attrs({{c.attribute, c.inFile}}), kEmptyLists), true));
        c.check(q);
        pugi::xml_document doc;
        // If writing or parsing failed, the empty node yields "" and the comparison fails rather
        // than crashing.
        EXPECT_STREQ(QueryOf(doc, Written(q)).attribute(c.attribute).value(), c.written);
    }
}

// A run period made from a time alone, here five minutes, has no date part, so the writer puts it
// on day zero with the time after it.
TEST(QueryFile, RunPeriodOfFiveMinutesIsWrittenOnDayZero) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    q.SetRunPeriod(EncodeTime(0, 5, 0, 0));
    pugi::xml_document doc;
    EXPECT_STREQ(QueryOf(doc, Written(q)).attribute("RunPeriod").value(), "1899-12-30T00:05:00");
}

// Pins the writer's attribute order with the namespace attributes after all query values, the
// order of child elements, and the shorter form written for the catalogue.
TEST(QueryFile, AttributesInOrderWithTheNamespaceLast) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Fixture("roundtrip.aql"), true));
    pugi::xml_document doc;
    pugi::xml_node query = QueryOf(doc, Written(q));
    std::vector<std::string> names;
    // pugixml yields attributes in document order, so names holds the order the writer used.
    for (const auto& a : query.attributes()) names.push_back(a.name());
    const std::vector<std::string> expected = {
        "SQLName",      "GUID",        "Author",           "Version",   "EditDate",     "DBType",
        "DBVersion",    "ApplicationVersion", "QueryPublished", "LicensedBy", "CertString", "PrintHeader",
        "PrintFooter",  "RunPeriod",   "CreateExportFile", "Password",  "IsTemplate",   "EmailBlocked",
        "ClearWorksheets", "xmlns",    "xmlns:xsi",        "xsi:schemaLocation"};
    EXPECT_EQ(names, expected);
    // The schema location is compared as one whole text.
    EXPECT_STREQ(query.attribute("xsi:schemaLocation").value(),
                 "http://www.vantor.example/stratumquery VkQuery2_3.xsd");
    std::vector<std::string> children;
    for (const auto& c : query.children()) children.push_back(c.name());
    EXPECT_EQ(children,
              (std::vector<std::string>{"Description", "ImportTemplates", "Parameters", "Statements", "Outputs"}));

    // The catalogue form: RunDate after the header attributes, no namespace.
    pugi::xml_document cat;
    // RunDate is set only here, so the catalogue form below has a value to write for it.
    q.SetRunDate(EncodeDate(2024, 5, 4) + EncodeTime(9, 30, 0, 0));
    // With true the header is written in catalogue form: the test expects RunDate as its last
    // attribute and no Statements child.
    pugi::xml_node header = q.WriteHeaderXml(cat, true);
    EXPECT_STREQ(header.last_attribute().name(), "RunDate");
    EXPECT_STREQ(header.last_attribute().value(), "2024-05-04T09:30:00");
    EXPECT_FALSE(header.child("Statements"));
}

// The writer's declaration carries only the version, followed by CRLF and then the Query element.
TEST(QueryFile, TheDeclarationHasNoEncoding) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    const std::string text = Written(q);
    // rfind with start 0 can only match at position 0, so this is a starts-with test; the first 60
    // characters are shown on failure.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\r\n<Query ", 0), 0u) << text.substr(0, 60);
}

// The first two statements carry the same GUID text and the third carries text that is no GUID.
// After the read each must hold a valid GUID other than the null one, and all three must differ.
TEST(QueryFile, StatementGUIDs) {
    const std::string body =
        "<Parameters Count=\"0\"/><Statements Count=\"3\">"
        "<Statement Sequence=\"1\" StatementName=\"A\" GUID=\"{00000000-0000-0000-0000-000000000000}\">SELECT 1</Statement>"
        "<Statement Sequence=\"2\" StatementName=\"B\" GUID=\"{00000000-0000-0000-0000-000000000000}\">SELECT 2</Statement>"
        "<Statement Sequence=\"3\" StatementName=\"C\" GUID=\"garbage\">SELECT 3</Statement>"
        "</Statements><Outputs Count=\"0\"/>";
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Doc(kBaseAttrs, body), true));
    ASSERT_EQ(q.Statements().Count(), 3);
    std::set<std::string> guids;
    for (const auto& s : q.Statements()) {
        // IsGUIDText checks the form, and SameGUID rules out the null GUID text.
        EXPECT_TRUE(IsGUIDText(s->GUID()) && !SameGUID(s->GUID(), kNullGUIDText)) << s->StatementName();
        guids.insert(s->GUID());
    }
    // A set with three entries means the three GUIDs are all different.
    EXPECT_EQ(guids.size(), 3u);
    // The fresh GUIDs are what is written.
    pugi::xml_document doc;
    // The first written statement carries the GUID held in memory, so the replacement is made when
    // reading and kept by the writer.
    pugi::xml_node first = QueryOf(doc, Written(q)).child("Statements").child("Statement");
    EXPECT_EQ(std::string(first.attribute("GUID").value()), q.Statements().Items(0)->GUID());
}

// The parameters appear in the file as 3 then 1, so reading goes by Sequence value, not by
// document order. The missing Sequence 2 still lets the read succeed.
TEST(QueryFile, ListsAreReadBySequenceUpToCount) {
    // Count 2 with Sequence 1 and 3: only the first is read, and the list is
    // written back numbered from 1.
    const std::string body =
        "<Parameters Count=\"2\">"
        "<Parameter Sequence=\"3\" ParamName=\"P3\" ParamType=\"Date\"/>"
        "<Parameter Sequence=\"1\" ParamName=\"P1\" ParamType=\"text\"/>"
        "</Parameters>"
        "<Statements Count=\"2\">"
        "<Statement Sequence=\"1\" StatementName=\"S1\">SELECT 1</Statement>"
        "<Statement Sequence=\"3\" StatementName=\"S3\">SELECT 3</Statement>"
        "</Statements>"
        "<Outputs Count=\"2\">"
        "<Output Sequence=\"1\" OutputName=\"O1\" OutputType=\"OutputGrid\"/>"
        "<Output Sequence=\"3\" OutputName=\"O3\" OutputType=\"OutputGrid\"/>"
        "</Outputs>";
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Doc(kBaseAttrs, body), true));
    ASSERT_EQ(q.Statements().Count(), 1);
    EXPECT_EQ(q.Statements().Items(0)->StatementName(), "S1");
    ASSERT_EQ(q.Parameters().Count(), 1);
    EXPECT_EQ(q.Parameters().Items(0).ParamName(), "P1");
    // The type text "text" is matched without regard to case and written back in its standard
    // form.
    EXPECT_EQ(ParamTypeText(q.Parameters().Items(0).ParamType()), "Text");
    ASSERT_EQ(q.Outputs().Count(), 1);
    EXPECT_EQ(q.Outputs().Items(0).OutputName, "O1");

    pugi::xml_document doc;
    pugi::xml_node query = QueryOf(doc, Written(q));
    // For each list the writer puts out the new Count, renumbers from 1, and writes Sequence as
    // the first attribute.
    for (const char* list : {"Parameters", "Statements", "Outputs"}) {
        EXPECT_STREQ(query.child(list).attribute("Count").value(), "1") << list;
        EXPECT_STREQ(query.child(list).first_child().attribute("Sequence").value(), "1") << list;
        EXPECT_STREQ(query.child(list).first_child().first_attribute().name(), "Sequence") << list;
    }
}

// Each case leaves out one required value. ReadXml returns false and ReadProblems holds that one
// message, yet the rest is read, DefinitionLoaded is set, and nothing goes to the environment's
// errors.
TEST(QueryFile, MissingValuesReportFailureButKeepWhatWasRead) {
    // A complete statement, so that in its case only the Outputs element is missing.
    const std::string stmt = "<Statement Sequence=\"1\" StatementName=\"S1\">SELECT 1</Statement>";
    struct Case {
        std::string attrs, body, problem;
    } cases[] = {
        {"SQLName=\"Q\" RunPeriod=\"1899-12-30T00:00:00\"", kEmptyLists, "EditDate missing"},
        {"SQLName=\"Q\" EditDate=\"2024-01-01T00:00:00\"", kEmptyLists, "RunPeriod missing"},
        {kBaseAttrs, "<Parameters/><Statements Count=\"0\"/><Outputs Count=\"0\"/>", "Parameters Count missing"},
        {kBaseAttrs, "<Parameters Count=\"0\"/><Outputs Count=\"0\"/>", "Statements Count missing"},
        {kBaseAttrs, "<Parameters Count=\"0\"/><Statements Count=\"1\">" + stmt + "</Statements>",
         "Outputs Count missing"},
        {kBaseAttrs,
         "<Parameters Count=\"0\"/><Statements Count=\"1\"><Statement Sequence=\"1\">SELECT 1</Statement>"
         "</Statements><Outputs Count=\"0\"/>",
         "Statement 1 StatementName missing"},
        {kBaseAttrs,
         "<Parameters Count=\"0\"/><Statements Count=\"0\"/><Outputs Count=\"1\">"
         "<Output Sequence=\"1\" OutputType=\"OutputGrid\"/></Outputs>",
         "Output 1 OutputName missing"},
        {kBaseAttrs,
         "<Parameters Count=\"1\"><Parameter Sequence=\"1\" ParamType=\"Text\"/></Parameters>"
         "<Statements Count=\"0\"/><Outputs Count=\"0\"/>",
         "Parameter 1 ParamName missing"},
    };
    // Problems name the list item and its Sequence, and a list element missing altogether is
    // reported as its Count missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        TReported reported;
        TPremQuery q(TestEnvironment(reported));
        EXPECT_FALSE(q.ReadXml(Doc(c.attrs, c.body), true));
        // The vector must hold only the expected message, so nothing else in the case may add a
        // problem.
        EXPECT_EQ(q.ReadProblems(), std::vector<std::string>{c.problem});
        EXPECT_EQ(q.SQLName(), "Q");
        EXPECT_TRUE(q.DefinitionLoaded());
        // Unlike the parser failures further down, missing values are not passed to the
        // environment's error report.
        EXPECT_TRUE(reported.errors.empty());
    }
    // A statement without a name is still read, under its default name.
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    // The result is false here, as in the case above; only what was read is checked.
    q.ReadXml(Doc(kBaseAttrs,
                  "<Parameters Count=\"0\"/><Statements Count=\"1\"><Statement Sequence=\"1\">SELECT 1</Statement>"
                  "</Statements><Outputs Count=\"0\"/>"),
              true);
    ASSERT_EQ(q.Statements().Count(), 1);
    // A statement without a name gets "Statement " followed by its Sequence.
    EXPECT_EQ(q.Statements().Items(0)->StatementName(), "Statement 1");
    // SQLText joins the lines and ends each with CRLF, the last one too.
    EXPECT_EQ(q.Statements().Items(0)->SQLText(), "SELECT 1\r\n");
}

// A statement without FormatInEditor reads as true, and "No" turns it off.
TEST(QueryFile, FormatInEditorDefaultsToTrue) {
    const std::string body =
        "<Parameters Count=\"0\"/><Statements Count=\"2\">"
        "<Statement Sequence=\"1\" StatementName=\"S1\">SELECT 1</Statement>"
        "<Statement Sequence=\"2\" StatementName=\"S2\" FormatInEditor=\"No\">SELECT 2</Statement>"
        "</Statements><Outputs Count=\"0\"/>";
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Doc(kBaseAttrs, body), true));
    EXPECT_TRUE(q.Statements().Items(0)->FormatInEditor());
    EXPECT_FALSE(q.Statements().Items(1)->FormatInEditor());
}

// Parse failures and a document without a Query element are each reported to the environment
// exactly once, with the case's message pattern and number, and LastError holds the same message.
TEST(QueryFile, ParserAndStructureErrorsAreReported) {
    struct Case {
        std::string text;
        std::string messagePattern;
        // Compared with the number the environment receives alongside the message.
        int number;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<Query SQLName=\"Q\">\r\n  <Description></Desc>\r\n</Query>",
         "Query XML error\r\nError on line: 3 position: [0-9]+ abs at: [0-9]+ error msg: .+", 66},
        {"", "Query XML error\r\nError on line: 1 position: 1 abs at: 0 error msg: .+", 66},
        {"<?xml version=\"1.0\"?>\r\n<Catalogue/>", "Unable to find query node", 9},
    };
    for (const auto& c : cases) {
        TReported reported;
        TPremQuery q(TestEnvironment(reported));
        EXPECT_FALSE(q.ReadXml(c.text, true));
        ASSERT_EQ(reported.errors.size(), 1u) << c.text;
        // regex_match must cover the whole message, so the fixed parts and the line number must
        // appear exactly as in the pattern, while [0-9]+ leaves position and offset free.
        EXPECT_TRUE(std::regex_match(reported.errors[0].first, std::regex(c.messagePattern)))
            << reported.errors[0].first;
        EXPECT_EQ(reported.errors[0].second, c.number);
        EXPECT_EQ(q.LastError(), reported.errors[0].first);
    }
}

// The Query element is looked for below the root, here inside a wrapper and after a sibling, not
// only as the document element.
TEST(QueryFile, TheQueryElementIsFoundAnywhere) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml("<Wrapper><Other/><Query " + kBaseAttrs + ">" + kEmptyLists + "</Query></Wrapper>", true));
    EXPECT_EQ(q.SQLName(), "Q");
}

TEST(QueryFile, HeaderOnlyRead) {
    // Inserts a Category attribute just before Author so a header-only read has one more value to
    // show. replace with length 0 inserts, and it throws std::out_of_range if the fixture has no
    // "Author=".
    const std::string withCategory = [] {
        std::string t = Fixture("roundtrip.aql");
        t.replace(t.find("Author="), 0, "Category=\"Chronic disease\" ");
        return t;
    }();
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    // false reads the header only: HeaderLoaded is set but DefinitionLoaded is not.
    ASSERT_TRUE(q.ReadXml(withCategory, false));
    EXPECT_TRUE(q.HeaderLoaded());
    EXPECT_FALSE(q.DefinitionLoaded());
    EXPECT_EQ(q.SQLName(), "Diabetes Review");
    EXPECT_EQ(q.Category(), "Chronic disease");
    EXPECT_EQ(q.Author(), "Dr A. Smith & Partners");
    EXPECT_EQ(q.GUID(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_DOUBLE_EQ(q.Version(), 1.5);
    EXPECT_NEAR(q.RunPeriod(), 5.0 / 1440, 1e-9);
    EXPECT_TRUE(q.ClearWorksheets());
    EXPECT_EQ(q.ExtractName(), "Monthly");
    // The description and the extract name come from child elements, yet they are still part of
    // the header read.
    EXPECT_EQ(q.Description().size(), 2u);
    // The header read stops at the header: no lists, and attributes of later
    // elements (statement GUIDs) never reach the query.
    EXPECT_EQ(q.Statements().Count(), 0);
    EXPECT_EQ(q.Parameters().Count(), 0);
    EXPECT_EQ(q.Outputs().Count(), 0);
    // PrintHeader is set in the fixture but stays empty here, so the header read does not take
    // every Query attribute.
    EXPECT_TRUE(q.PrintHeader().empty());
}

// One body holds a grid, an ExcelMerge output with a child of its own, an output of an unknown
// type and a hit list. The read runs once with hit lists supported and once without.
TEST(QueryFile, OutputsThatTakeNoPartInARunAreKept) {
    const std::string body =
        "<Parameters Count=\"0\"/><Statements Count=\"1\"><Statement Sequence=\"1\" StatementName=\"S\">"
        "SELECT 1</Statement></Statements><Outputs Count=\"4\">"
        "<Output Sequence=\"1\" OutputName=\"First\" Description=\"\" OutputType=\"OutputGrid\"/>"
        "<Output Sequence=\"2\" OutputName=\"Merge\" Description=\"\" OutputType=\"ExcelMerge\"><MergeDef A=\"1\"/></Output>"
        "<Output Sequence=\"3\" OutputName=\"Second\" Description=\"\" OutputType=\"SomethingNew\"/>"
        "<Output Sequence=\"4\" OutputName=\"Hits\" Description=\"\" OutputType=\"Hitlist\">"
        "<OutputHitlist StatementName=\"S\" SearchName=\"Diabetics\" FieldName=\"PATIENTID\"/></Output>"
        "</Outputs>";
    for (bool hitLists : {true, false}) {
        TReported reported;
        TQueryEnvironment env = TestEnvironment(reported);
        env.SupportsHitLists = hitLists;
        TPremQuery q(env);
        ASSERT_TRUE(q.ReadXml(Doc(kBaseAttrs, body), true));
        std::vector<std::string> active;
        // Outputs() counts and yields only the outputs that take part in a run. The unknown type
        // reads as OutputGrid, ExcelMerge is left out, and the hit list is included only when the
        // environment supports hit lists.
        for (int i = 0; i < q.Outputs().Count(); ++i)
            active.push_back(q.Outputs().Items(i).OutputName + "/" + QueryOutputTypeText(q.Outputs().Items(i).OutputType()));
        std::vector<std::string> expected = {"First/OutputGrid", "Second/OutputGrid"};
        if (hitLists) expected.push_back("Hits/Hitlist");
        EXPECT_EQ(active, expected);

        pugi::xml_document doc;
        pugi::xml_node outs = QueryOf(doc, Written(q)).child("Outputs");
        // The written list still has all four outputs with their original Sequence numbers, so
        // outputs left out of a run are kept for writing.
        EXPECT_STREQ(outs.attribute("Count").value(), "4");
        std::vector<std::string> written;
        for (const auto& o : outs.children("Output"))
            written.push_back(std::string(o.attribute("Sequence").value()) + ":" + o.attribute("OutputName").value());
        EXPECT_EQ(written, (std::vector<std::string>{"1:First", "2:Merge", "3:Second", "4:Hits"}));
        // The merge output's child element comes back with its attribute.
        EXPECT_STREQ(outs.find_child_by_attribute("OutputName", "Merge").child("MergeDef").attribute("A").value(), "1");
    }
}

// UnbuiltParts lists what a run would need but is not available, and RequireBuiltParts throws when
// that list is not empty.
TEST(QueryFile, UnbuiltPartsAreNamedForTheRun) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Fixture("roundtrip.aql"), true));
    std::vector<std::string> parts;
    // Each part is shown as What, Kind and Name joined by bars, so a failure prints the whole
    // list.
    for (const auto& p : q.UnbuiltParts()) parts.push_back(p.What + "|" + p.Kind + "|" + p.Name);
    // Every output kind is built, the workbook's grids too: a query with a
    // typed parameter and a COM grid has nothing missing.
    EXPECT_TRUE(parts.empty());
    EXPECT_NO_THROW(q.RequireBuiltParts());

    // Plain statements only: nothing is missing.
    TPremQuery plain(TestEnvironment(reported));
    ASSERT_TRUE(plain.ReadXml(Doc(kBaseAttrs, kEmptyLists), true));
    EXPECT_TRUE(plain.UnbuiltParts().empty());
    EXPECT_NO_THROW(plain.RequireBuiltParts());

    // An unknown type text is named as no type; ExcelMerge never counts.
    TPremQuery odd(TestEnvironment(reported));
    // This query has a parameter of an unknown type and an ExcelMerge output.
    ASSERT_TRUE(odd.ReadXml(
        Doc(kBaseAttrs,
            "<Parameters Count=\"1\"><Parameter Sequence=\"1\" ParamName=\"X\" ParamType=\"Colour\"/></Parameters>"
            "<Statements Count=\"0\"/><Outputs Count=\"1\"><Output Sequence=\"1\" OutputName=\"M\" "
            "OutputType=\"ExcelMerge\"/></Outputs>"),
        true));
    try {
        // FAIL is reached only if nothing is thrown. The message names the query, shows the
        // unknown type as "(none)" and gives the parameter's name in brackets; the merge output is
        // not mentioned.
        odd.RequireBuiltParts();
        FAIL();
    } catch (const EStratumError& e) {
        EXPECT_EQ(std::string(e.what()), "The query \"Q\" cannot run: parameter type (none) (X) is not available yet");
    }
}

// An ExtractDef inside ImportTemplates with Count 0 is read, and written back with its attributes
// and the Count still 0.
TEST(QueryFile, ExtractDefinitionWithoutTemplatesIsKept) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Doc(kBaseAttrs,
                              "<ImportTemplates Count=\"0\"><ExtractDef ExtractName=\"E\" ExtractGUID=\"G\"/>"
                              "</ImportTemplates>" +
                                  kEmptyLists),
                          true));
    EXPECT_EQ(q.ExtractName(), "E");
    pugi::xml_document doc;
    pugi::xml_node t = QueryOf(doc, Written(q)).child("ImportTemplates");
    ASSERT_TRUE(t);
    EXPECT_STREQ(t.attribute("Count").value(), "0");
    EXPECT_STREQ(t.child("ExtractDef").attribute("ExtractGUID").value(), "G");

    // Neither templates nor extract: no element.
    TPremQuery bare(TestEnvironment(reported));
    pugi::xml_document doc2;
    // With no templates and no extract, the writer leaves the whole ImportTemplates element out.
    EXPECT_FALSE(QueryOf(doc2, Written(bare)).child("ImportTemplates"));
}

TEST(QueryFile, Windows1252FilesAreReadAsSuch) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Fixture("legacy-1252.aql"), true));
    EXPECT_EQ(q.SQLName(), "Caf\u00e9 audit");
    EXPECT_EQ(q.Author(), "Zo\u00eb Br\u00f6nte");
    EXPECT_EQ(q.Description(), std::vector<std::string>{"Cost \u00a3 per item \u2013 summary"});
    ASSERT_EQ(q.Statements().Count(), 1);
    EXPECT_EQ(q.Statements().Items(0)->StatementName(), "Na\u00efve");
    // The SQL line is converted like the attributes, and a CRLF follows it as in every SQLText.
    EXPECT_EQ(q.Statements().Items(0)->SQLText(), "SELECT '\u00a3' AS Currency FROM Dual\r\n");
    // Written back as UTF-8 under a declaration without an encoding.
    const std::string out = Written(q);
    EXPECT_NE(out.find("Author=\"Zo\u00eb Br\u00f6nte\""), std::string::npos);
    EXPECT_EQ(out.find("encoding"), std::string::npos);
}

// CDATA sections read as plain text, and the fixture is written back byte for byte, so the writer
// uses CDATA again where the file did.
TEST(QueryFile, CDataIsReadAsTextAndWrittenBackAsCData) {
    const std::string original = Fixture("cdata.aql");
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(original, true));
    EXPECT_EQ(q.Description(), std::vector<std::string>{"Uses <EXTERNALDATA> & friends"});
    ASSERT_EQ(q.Statements().Count(), 1);
    EXPECT_EQ(q.Statements().Items(0)->SQLText(),
              "<EXTERNALDATA GUID=\"$X$\">\r\n  <A>1 & 2 < 3</A>\r\n</EXTERNALDATA>\r\n");
    EXPECT_EQ(Written(q), original);

    // A text that holds "]]>" still comes back whole.
    q.Statements().Items(0)->SetSQL("SELECT ']]>' FROM T");
    TPremQuery back(TestEnvironment(reported));
    ASSERT_TRUE(back.ReadXml(Written(q), true));
    EXPECT_EQ(back.Statements().Items(0)->SQLText(), "SELECT ']]>' FROM T\r\n");
}

// The fixture uses bare LF line ends. Element texts are split on them and written back with CRLF
// after every line, the last too, while attribute values keep their LF.
TEST(QueryFile, LineEndsOfSplitTextsComeBackAsCRLF) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    ASSERT_TRUE(q.ReadXml(Fixture("lf-lines.aql"), true));
    EXPECT_EQ(q.Description(), (std::vector<std::string>{"First", "Second"}));
    ASSERT_EQ(q.Statements().Count(), 1);
    EXPECT_EQ(q.Statements().Items(0)->SQL(), (std::vector<std::string>{"SELECT 1", "FROM T"}));
    // The statement ends up with a GUID other than the null one.
    EXPECT_FALSE(SameGUID(q.Statements().Items(0)->GUID(), kNullGUIDText));
    // Attribute values are not split into lines and keep their own line ends.
    EXPECT_EQ(q.PrintHeader(), "Line one\nLine two");

    const std::string out = Written(q);
    // Each search shows the whole output on failure.
    EXPECT_NE(out.find("<Description>First\r\nSecond\r\n</Description>"), std::string::npos) << out;
    EXPECT_NE(out.find(">SELECT 1\r\nFROM T\r\n</Statement>"), std::string::npos) << out;
    EXPECT_NE(out.find("PrintHeader=\"Line one\nLine two\""), std::string::npos) << out;
}

// OnChange must stay silent while ReadXml fills the query, fire for each real change afterwards,
// and stay silent when a value is set to what it already holds.
TEST(QueryFile, ChangesAreSignalledOnlyOutsideLoading) {
    TReported reported;
    TPremQuery q(TestEnvironment(reported));
    int changes = 0;
    // The handler receives the query but only counts calls.
    q.OnChange = [&changes](TPremQuery&) { ++changes; };
    ASSERT_TRUE(q.ReadXml(Fixture("roundtrip.aql"), true));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(q.Loading());
    q.SetAuthor("Dr A. Smith & Partners");  // the same value
    EXPECT_EQ(changes, 0);
    q.SetAuthor("Someone else");
    // A change made on a statement also reaches the query's OnChange, which together with the
    // author gives the count of 2.
    q.Statements().Items(0)->SetDescription("changed");
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace stratum
