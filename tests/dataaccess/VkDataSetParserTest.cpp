// The XML data set writer on SQLite data sets: the escaping and the field texts,
// the data packet file and its row limits, the query result file against a file
// written by hand, the header text, the extract conversion, and what stays on
// disk when writing fails. Every file written is read back with pugixml: a
// client data set will only load a well-formed file.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>

#include "dataaccess/VkDataSetParser.h"
#include "tests/dataaccess/EngineFixture.h"
#include "tests/support/Raised.h"

namespace stratum {

namespace {

// Resolves the fixtures folder. A non-empty STRATUM_SOURCE_DIR wins; otherwise it uses the folder
// beside this source file, taken from the path that __FILE__ held at compile time, so the tests
// find query-result.aqd from any working directory.
std::string FixtureDir() {
    // A variable that is set but empty counts as unset, so a blank export falls back to the
    // __FILE__ path instead of producing "/tests/dataaccess/fixtures".
    if (const char* dir = std::getenv("STRATUM_SOURCE_DIR"); dir && *dir)
        return std::string(dir) + "/tests/dataaccess/fixtures";
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures").string();
}

::testing::AssertionResult LoadsAsXml(const std::string& path, pugi::xml_document& doc) {
    // Any parse status other than status_ok fails the check. The failure names the path, pugixml's
    // description and the byte offset, so an unescaped ampersand or a mismatched tag can be found
    // in the written file.
    const pugi::xml_parse_result r = doc.load_file(path.c_str());
    if (r.status != pugi::status_ok)
        return ::testing::AssertionFailure() << path << ": " << r.description() << " at offset " << r.offset;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LoadsAsXml(const std::string& path) {
    // Overload for callers that only need to know the file is well-formed; the parsed tree is
    // thrown away on return.
    pugi::xml_document doc;
    return LoadsAsXml(path, doc);
}

// Counts non-overlapping matches, because each search resumes at the end of the previous match:
// "aaaa" with "aa" gives 2, not 3.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The message of the failure f raises; empty when it raises none.
const char* const kDataPacketOpening =
    "<?xml version=\"1.0\" standalone=\"yes\"?> \r\n"
    "<DATAPACKET Version=\"2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
    " xmlns=\"http://www.vantor.example/reporting\" "
    "xsi:schemaLocation=\"http://www.vantor.example/reporting vkDataset1_3.xsd\">\r\n";

}  // namespace

// Each test gets a fresh SQLite database, an empty temporary output folder and a parser with a
// fixed clock and a notice collector. Nothing carries over between tests.
class VkDataSetParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the factory cannot make an SQLite engine, the ASSERT ends SetUp and the test, and
        // skipReason is printed with the failure.
        db_ = factory_.Make(TEngine::SQLite);
        ASSERT_TRUE(db_) << factory_.skipReason;
        // The clock always returns the same moment, so the RunDate attribute in header text is the
        // exact literal HeaderTextExactly expects.
        parser_.SetClock([] { return EncodeDate(2024, 2, 1) + EncodeTime(9, 30, 0, 0); });
        // Each dropped-character notice is stored in order, so tests can count notices per file
        // and read their text.
        parser_.SetOnDropped([this](const std::string& m) { notices_.push_back(m); });
    }

    // Runs a statement that returns no rows; used for DDL and inserts.
    void Exec(const std::string& sql) { db_->Connection()->ExecuteDirect(sql); }

    // The query comes back with its SQL set but not opened; the writers open it themselves.
    std::unique_ptr<TVkQuery> Query(const std::string& sql) {
        auto q = db_->NewQuery();
        q->SetSQLText(sql);
        return q;
    }

    // The data packet file of a SELECT, as text.
    std::string Packet(const std::string& sql, int limit = -1, const std::string& name = "out.xml") {
        // Every call with the same name overwrites the same file, so a loop of Packet calls leaves
        // one file. Success and well-formedness are checked here with EXPECT, so a case keeps
        // going and reports both failures.
        auto q = Query(sql);
        EXPECT_TRUE(parser_.VantorDatasetToXML(*q, out_.File(name), limit));
        EXPECT_TRUE(LoadsAsXml(out_.File(name)));
        // Returns raw bytes, not parsed text, so callers can compare CRLF line ends and spacing
        // exactly.
        return ReadBytes(out_.File(name));
    }

    THostFactory factory_;
    // Members are destroyed in reverse order, so db_ goes before the factory_ that made it.
    std::unique_ptr<THostDataBase> db_;
    // File(name) gives a path inside the temporary folder and Names() lists what is in it. Tests
    // use Names() to show that no temporary or partial files remain.
    TTempDir out_;
    TVkDataSetParser parser_;
    std::vector<std::string> notices_;
};

// ---- text ------------------------------------------------------------------------

TEST(VkDataSetParserEscape, CharactersNotBytes) {
    // One escaping case: the input bytes, the expected escaped text, and how many characters
    // EscapeXML reports as dropped.
    struct TCase {
        std::string text, escaped;
        size_t dropped;
    };
    // Valid UTF-8 is read as characters; bytes that do not form valid UTF-8 are read one by one as
    // Windows-1252. For example, "\xE0\x80\x80" is rejected as overlong, so 0xE0 becomes &#224;
    // and each 0x80 becomes the euro sign, &#8364;. Characters outside ASCII come out as decimal
    // references.
    const TCase cases[] = {
        {"plain text 123", "plain text 123", 0},
        {"a&b", "a&amp;b", 0},
        {"<x y=\"1\" z='2'>", "&lt;x y=&quot;1&quot; z=&apos;2&apos;&gt;", 0},
        {"a\tb\nc\rd", "a&#009;b&#010;c&#013;d", 0},
        {"caf\xC3\xA9", "caf&#233;", 0},               // UTF-8 e acute: one character
        {"caf\xE9", "caf&#233;", 0},                   // a lone byte 233: Windows-1252
        {"\xE2\x82\xAC 5", "&#8364; 5", 0},            // the euro sign in UTF-8
        {"\x80", "&#8364;", 0},                        // and in Windows-1252
        {"\xF0\x9F\x98\x80", "&#128512;", 0},          // beyond the basic plane
        {"\xC3", "&#195;", 0},                         // a sequence cut short
        {"\xE0\x80\x80", "&#224;&#8364;&#8364;", 0},   // an overlong form is no character
        {"\x7F", "&#127;", 0},
        {std::string("a\x01" "b\x1F" "c\0", 6), "abc", 3},  // controls XML cannot carry
        {"x\xEF\xBF\xBFy", "xy", 1},                   // U+FFFF
        {"", "", 0},
    };
    for (const TCase& c : cases) {
        // Starts at zero for each case, so the count checked below belongs to this case alone.
        size_t dropped = 0;
        EXPECT_EQ(EscapeXML(c.text, &dropped), c.escaped) << c.text;
        EXPECT_EQ(dropped, c.dropped) << c.text;
        // Every escaped text is a valid attribute value.
        pugi::xml_document doc;
        // Wraps the result in a double-quoted attribute. pugixml then rejects any raw <, & or "
        // left over, as well as references to characters that XML cannot carry.
        const std::string xml = "<a v=\"" + c.escaped + "\"/>";
        EXPECT_EQ(doc.load_string(xml.c_str()).status, pugi::status_ok) << xml;
    }
}

// Maps a field definition to its FIELDDEF attribute text. Strings report WIDTH from the size, but
// a size of 0 gives 255, Guid gives 38 whatever its size, and Unknown falls back to an unsized
// string. required="true" comes between fieldtype and WIDTH, and AutoInc, Currency, Memo and Blob
// add a SUBTYPE.
TEST(VkDataSetParserTypes, TypeAttributesOfEveryFieldType) {
    struct TCase {
        TFieldType type;
        int size;
        bool required;
        const char* text;
    };
    const TCase cases[] = {
        {TFieldType::String, 20, false, "fieldtype=\"string\" WIDTH=\"20\""},
        {TFieldType::String, 20, true, "fieldtype=\"string\" required=\"true\" WIDTH=\"20\""},
        {TFieldType::String, 0, false, "fieldtype=\"string\" WIDTH=\"255\""},
        {TFieldType::WideString, 30, false, "fieldtype=\"string\" WIDTH=\"30\""},
        {TFieldType::FixedChar, 4, false, "fieldtype=\"string\" WIDTH=\"4\""},
        {TFieldType::Guid, 0, false, "fieldtype=\"string\" WIDTH=\"38\""},
        {TFieldType::SmallInt, 0, false, "fieldtype=\"i2\""},
        {TFieldType::Integer, 0, true, "fieldtype=\"i4\" required=\"true\""},
        {TFieldType::Word, 0, false, "fieldtype=\"i4\""},
        {TFieldType::AutoInc, 0, false, "fieldtype=\"i4\" SUBTYPE=\"Autoinc\""},
        {TFieldType::LargeInt, 0, false, "fieldtype=\"i8\""},
        {TFieldType::Boolean, 0, false, "fieldtype=\"boolean\""},
        {TFieldType::Float, 0, false, "fieldtype=\"r8\""},
        {TFieldType::BCD, 0, false, "fieldtype=\"r8\""},
        {TFieldType::FMTBcd, 0, false, "fieldtype=\"r8\""},
        {TFieldType::Currency, 0, false, "fieldtype=\"r8\" SUBTYPE=\"Money\""},
        {TFieldType::Date, 0, false, "fieldtype=\"date\""},
        {TFieldType::Time, 0, false, "fieldtype=\"time\""},
        {TFieldType::DateTime, 0, false, "fieldtype=\"datetime\""},
        {TFieldType::TimeStamp, 0, false, "fieldtype=\"datetime\""},
        {TFieldType::Memo, 0, false, "fieldtype=\"bin.hex\" SUBTYPE=\"Text\""},
        {TFieldType::Blob, 0, false, "fieldtype=\"bin.hex\" SUBTYPE=\"Binary\""},
        {TFieldType::Bytes, 8, false, "fieldtype=\"bin.hex\""},
        {TFieldType::VarBytes, 8, false, "fieldtype=\"bin.hex\""},
        {TFieldType::Unknown, 0, false, "fieldtype=\"string\" WIDTH=\"255\""},
    };
    for (const TCase& c : cases) {
        // Aggregate order is name, type, size, required. The name "F" does not appear in the
        // expected text, which starts at fieldtype.
        const TFieldDef def{"F", c.type, c.size, c.required};
        // FieldTypeName is only used to label a failing case.
        EXPECT_EQ(FieldTypeText(def), c.text) << FieldTypeName(c.type);
    }
}

// Each case stores one value in an otherwise empty table and renders it with FieldDataText.
// Strings are trimmed and escaped, and NULL gives empty text. A DATETIME at exact midnight
// collapses to the date alone; otherwise T and the time follow, with milliseconds as three digits
// and no separator (007). Booleans read TRUE/FALSE and blobs become uppercase hex.
TEST_F(VkDataSetParserTest, DataTextOfEachKindOfValue) {
    Exec("CREATE TABLE T (S VARCHAR(40), D DATE, TM TIME, DT DATETIME, B BOOLEAN, I INTEGER, BIG BIGINT, "
         "F REAL, M TEXT, BL BLOB)");
    struct TCase {
        const char* column;
        const char* literal;
        const char* text;
    };
    const TCase cases[] = {
        {"S", "'Fish & Chips' || char(9) || 'now'", "Fish &amp; Chips&#009;now"},
        {"S", "'  padded  '", "padded"},
        {"S", "'caf' || char(233)", "caf&#233;"},
        {"S", "CAST(X'636166E9' AS TEXT)", "caf&#233;"},
        {"S", "NULL", ""},
        {"D", "'2024-01-31'", "20240131"},
        {"TM", "'14:05:09'", "140509"},
        {"DT", "'2024-01-31 00:00:00'", "20240131"},
        {"DT", "'2024-01-31 14:05:09.007'", "20240131T14:05:09007"},
        {"DT", "'2024-01-31 00:00:00.001'", "20240131T00:00:00001"},
        {"B", "1", "TRUE"},
        {"B", "0", "FALSE"},
        {"I", "-42", "-42"},
        {"BIG", "9000000000", "9000000000"},
        {"F", "72.5", "72.5"},
        {"F", "0.1", "0.1"},
        {"M", "'memo <b>'", "memo &lt;b&gt;"},
        {"BL", "X'00FF10'", "00FF10"},
    };
    for (const TCase& c : cases) {
        // Emptying the table first means the SELECT returns exactly one row, so field 0 holds this
        // case's value.
        Exec("DELETE FROM T");
        Exec(std::string("INSERT INTO T (") + c.column + ") VALUES (" + c.literal + ")");
        auto q = Query(std::string("SELECT ") + c.column + " FROM T");
        // FieldDataText reads the current record, so the query must be open and on its first row.
        q->Open();
        EXPECT_EQ(FieldDataText(q->Fields().Fields(0)), c.text) << c.column << " " << c.literal;
        // Closed before the next case deletes and reinserts.
        q->Close();
    }
}

// ---- the data packet file ------------------------------------------------------------

TEST_F(VkDataSetParserTest, DataPacketWritesEveryRowAsTheOlderToolsDid) {
    // The whole file is compared byte for byte: a space before the first CRLF, CRLF after every
    // element, and field definitions taken from the result columns.
    Exec("CREATE TABLE E (A VARCHAR(10), B INTEGER, C VARCHAR(12))");
    // The C value contains the 0000-00-00 pattern. The expected Data "xy" shows that the writer
    // removes it from data, just as the alias "N0000-00-00" becomes fieldname "N".
    Exec("INSERT INTO E VALUES (NULL, NULL, 'x0000-00-00y')");
    // char(1) cannot be carried in XML, so "a\x01b" is written as "ab" and counts as one dropped
    // character.
    Exec("INSERT INTO E VALUES ('a' || char(1) || 'b', 5, NULL)");
    // ORDER BY B puts the row with the NULL B first, because SQLite sorts NULL before numbers. The
    // expected row order depends on this.
    const std::string text = Packet("SELECT A, B, C AS \"N0000-00-00\" FROM E ORDER BY B");
    EXPECT_EQ(text, std::string(kDataPacketOpening) +
                        "<METADATA><FIELDDEFS>\r\n"
                        "<FIELDDEF fieldname=\"A\" fieldtype=\"string\" WIDTH=\"10\"/>\r\n"
                        "<FIELDDEF fieldname=\"B\" fieldtype=\"i4\"/>\r\n"
                        "<FIELDDEF fieldname=\"N\" fieldtype=\"string\" WIDTH=\"12\"/>\r\n"
                        "</FIELDDEFS>\r\n"
                        "<PARAMS/>\r\n"
                        "</METADATA>\r\n"
                        "<ROWDATA>\r\n"
                        // A first field that is null keeps its FIELD; the other null does not.
                        "<ROW>\r\n<FIELDS>\r\n"
                        "<FIELD FieldName=\"A\" Data=\"\"/>\r\n"
                        "<FIELD FieldName=\"N\" Data=\"xy\"/>\r\n"
                        "</FIELDS>\r\n</ROW>\r\n"
                        "<ROW>\r\n<FIELDS>\r\n"
                        "<FIELD FieldName=\"A\" Data=\"ab\"/>\r\n"
                        "<FIELD FieldName=\"B\" Data=\"5\"/>\r\n"
                        "</FIELDS>\r\n</ROW>\r\n"
                        "</ROWDATA>\r\n"
                        "</DATAPACKET>\r\n");
    // The control character left out is told once for the file.
    ASSERT_EQ(notices_.size(), 1u);
    // The notice names the output file, so a reader can tell which file lost characters.
    EXPECT_NE(notices_[0].find(out_.File("out.xml")), std::string::npos) << notices_[0];
    // The total of dropped characters across the write: here the single char(1).
    EXPECT_EQ(parser_.DroppedCharacters(), 1u);
}

// A limit of -1 writes every row, 0 writes none, and a limit above the row count writes what
// exists (5 gives 3). An empty result still carries its FIELDDEF and an empty ROWDATA. After all
// five writes to the same name, the folder must hold only out.xml, with no leftover temporary
// files.
TEST_F(VkDataSetParserTest, RowLimitsAndEmptyResults) {
    Exec("CREATE TABLE R (N INTEGER)");
    Exec("INSERT INTO R VALUES (1), (2), (3)");
    struct TCase {
        const char* sql;
        int limit;
        int rows;
    };
    const TCase cases[] = {
        {"SELECT N FROM R", -1, 3},
        {"SELECT N FROM R", 0, 0},
        {"SELECT N FROM R", 2, 2},
        {"SELECT N FROM R", 5, 3},
        {"SELECT N FROM R WHERE N > 9", -1, 0},
    };
    for (const TCase& c : cases) {
        const std::string text = Packet(c.sql, c.limit);
        // Declared after Packet, so it labels only the checks below, not failures inside Packet.
        SCOPED_TRACE(std::string(c.sql) + " limit " + std::to_string(c.limit));
        // The raw text count and the parsed ROW count below must agree, so a ROW that pugixml does
        // not see as an element would show up.
        EXPECT_EQ(Count(text, "<ROW>"), c.rows);
        pugi::xml_document doc;
        ASSERT_TRUE(LoadsAsXml(out_.File("out.xml"), doc));
        const pugi::xml_node packet = doc.child("DATAPACKET");
        // Field definitions come from the query's columns, so they appear even when no row is
        // written.
        EXPECT_STREQ(packet.child("METADATA").child("FIELDDEFS").child("FIELDDEF").attribute("fieldname").value(),
                     "N");
        const pugi::xml_node rowData = packet.child("ROWDATA");
        ASSERT_TRUE(rowData);
        EXPECT_EQ(std::distance(rowData.children("ROW").begin(), rowData.children("ROW").end()), c.rows);
        if (c.rows == 0) {
            // With no rows, ROWDATA is written as an open tag and a close tag on consecutive
            // lines, not as a self-closing element.
            EXPECT_NE(text.find("<ROWDATA>\r\n</ROWDATA>\r\n</DATAPACKET>\r\n"), std::string::npos);
        }
    }
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(out_.Names(), std::vector<std::string>{"out.xml"});
}

TEST_F(VkDataSetParserTest, QueryIsLeftClosedWithItsCursorKind) {
    Exec("CREATE TABLE R (N INTEGER)");
    Exec("INSERT INTO R VALUES (1), (2)");
    auto q = Query("SELECT N FROM R");
    q->Open();
    // After one Next the cursor is on the second row. Two ROWs in the output show that the writer
    // starts from the first row again.
    q->Next();  // moved on: the writer must start from the first row again
    ASSERT_TRUE(parser_.VantorDatasetToXML(*q, out_.File("a.xml"), -1));
    EXPECT_EQ(Count(ReadBytes(out_.File("a.xml")), "<ROW>"), 2);
    // The writer closes the query, and afterwards the query reports itself unidirectional.
    EXPECT_FALSE(q->Fields().Active());
    EXPECT_TRUE(q->IsUniDirectional());
}

// ---- the header and the query result file ------------------------------------------------------

TEST_F(VkDataSetParserTest, HeaderTextExactly) {
    // Argument order, as the output shows: query GUID, query name, system ID (3 → SystemID),
    // customer ID (1234 → ID), system name, organisation name, organisation GUID, app version,
    // version. The name loses its 0000-00-00 pattern, which leaves a trailing space, and is
    // escaped.
    const std::string header =
        parser_.GetHeaderXML("{11111111-2222-3333-4444-555555555555}", "List & <more> 0000-00-00", 3, 1234,
                             "Clinic System", "North \"Practice\"", "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
                             "4.2.1", "0.00");
    EXPECT_EQ(header,
              "<?xml version=\"1.0\" standalone=\"yes\"?> \r\n"
              "<QueryResult Version=\"1.0\" RunDate=\"2024-02-01T09:30:00\" \r\n"
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \r\n"
              " xmlns=\"http://www.vantor.example/reporting\" "
              "xsi:schemaLocation=\"http://www.vantor.example/reporting vkQueryResult1_1.xsd\">\r\n"
              "<SourceQuery GUID=\"{11111111-2222-3333-4444-555555555555}\" Name=\"List &amp; &lt;more&gt; \" "
              "Version=\"0.00\" AppVersion=\"4.2.1\" >\r\n"
              "<SourceOrganisation GUID=\"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\" Name=\"North &quot;Practice&quot;\" "
              "ID=\"1234\" SystemID=\"3\" SystemName=\"Clinic System\"/>\r\n"
              "</SourceQuery>\r\n");
    // Closed, the fragment is a document.
    pugi::xml_document doc;
    // The header ends inside an open QueryResult; adding the closing tag makes it a complete
    // document.
    EXPECT_EQ(doc.load_string((header + "</QueryResult>").c_str()).status, pugi::status_ok);
}

TEST_F(VkDataSetParserTest, OrganisationWithOnlyItsGUID) {
    // Customer IDs 0 and -1 both reduce SourceOrganisation to its GUID alone, together with the
    // empty system and organisation names.
    for (int customerID : {0, -1}) {
        const std::string header =
            parser_.GetHeaderXML("{11111111-2222-3333-4444-555555555555}", "Q", 0, customerID, "", "",
                                 "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "4.2.1", "0.00");
        EXPECT_NE(header.find("<SourceOrganisation GUID=\"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\"/>\r\n"),
                  std::string::npos)
            << header;
    }
}

// The result file is built in three steps: Start, one Append per data set, and End. The output is
// compared byte for byte with a file kept in the fixtures folder.
TEST_F(VkDataSetParserTest, QueryResultFileMatchesTheFileWrittenByHand) {
    Exec("CREATE TABLE P (NAME VARCHAR(20), AGE INTEGER, BIG BIGINT, SMALL SMALLINT, WEIGHT REAL, FEE MONEY, "
         "BORN DATE, SEEN TIME, VISIT DATETIME, ACTIVE BOOLEAN, NOTES TEXT)");
    // One row fills every type with a value, including characters that need escaping and a
    // character outside ASCII.
    Exec("INSERT INTO P VALUES ('Smith & Sons', 42, 9000000000, 7, 72.5, 12.34, '2024-01-31', '14:05:09', "
         "'2024-01-31 14:05:09.007', 1, 'Caf' || char(233) || ' <list>')");
    // The second row is mostly NULL, with a DATETIME given only a date part and a false boolean,
    // so the fixture covers the omitted and collapsed forms.
    Exec("INSERT INTO P VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '2024-01-31', 0, 'Only notes')");
    Exec("CREATE TABLE C (CODE VARCHAR(5) NOT NULL, N INTEGER)");
    Exec("INSERT INTO C VALUES ('A1', 1)");

    const std::string path = out_.File("result.aqd");
    // Argument order: path, query GUID, system ID, customer ID, system name, organisation name,
    // organisation GUID, app version, version, and finally the query name.
    parser_.ExportVantorQueryToXMLStart(path, "{11111111-2222-3333-4444-555555555555}", 3, 1234, "Clinic System",
                                        "North Practice", "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "4.2.1",
                                        "0.00", "Weekly & monthly");
    // Until End the file is not there: a reader never sees half of it.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Ordering by rowid fixes the row order, so the bytes can match the fixture.
    auto patients = Query("SELECT * FROM P ORDER BY rowid");
    auto codes = Query("SELECT * FROM C");
    EXPECT_TRUE(parser_.ExportVantorQueryToXMLAppendDataSet(*patients, "Patients",
                                                            "{00000000-0000-0000-0000-000000000001}"));
    // The header text and a data packet file made while the result file is open leave it alone.
    EXPECT_FALSE(parser_.GetHeaderXML("{11111111-2222-3333-4444-555555555555}", "Other", 0, 0, "", "",
                                      "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "1", "0.00")
                     .empty());
    // A separate packet written between two appends must not go into the open result file.
    EXPECT_TRUE(parser_.VantorDatasetToXML(*codes, out_.File("between.xml"), -1));
    // Removed so that the folder check at the end lists only the result file.
    std::filesystem::remove(out_.File("between.xml"));
    EXPECT_TRUE(
        parser_.ExportVantorQueryToXMLAppendDataSet(*codes, "Codes", "{00000000-0000-0000-0000-000000000002}"));
    // Only End makes the file appear at the given path.
    parser_.ExportVantorQueryToXMLEnd();

    const std::string expected = ReadBytes(FixtureDir() + "/query-result.aqd");
    // An empty read means the fixtures folder was not found; stopping here avoids comparing
    // against nothing.
    ASSERT_FALSE(expected.empty()) << FixtureDir();
    EXPECT_EQ(ReadBytes(path), expected);
    pugi::xml_document doc;
    ASSERT_TRUE(LoadsAsXml(path, doc));
    // One StatementResult child per append: two.
    EXPECT_EQ(std::distance(doc.child("QueryResult").child("StatementResults").children().begin(),
                            doc.child("QueryResult").child("StatementResults").children().end()),
              2);
    EXPECT_EQ(out_.Names(), std::vector<std::string>{"result.aqd"});
    // Masking with perms::all keeps only the permission bits. The file must be readable and
    // writable by its owner and give group and others nothing.
    EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// pugixml decodes entities when it reads, so getting the raw text back shows it was escaped, not
// stripped.
TEST_F(VkDataSetParserTest, StatementNamesAreEscaped) {
    Exec("CREATE TABLE C (N INTEGER)");
    const std::string path = out_.File("r.aqd");
    parser_.ExportVantorQueryToXMLStart(path, "{11111111-2222-3333-4444-555555555555}", 0, 0, "", "",
                                        "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "1", "0.00", "Q");
    auto q = Query("SELECT N AS \"a<b\" FROM C");
    // The return value is not checked here; the parse and attribute checks below fail if nothing
    // was appended.
    parser_.ExportVantorQueryToXMLAppendDataSet(*q, "Rock & \"Roll\"", "{00000000-0000-0000-0000-000000000001}");
    parser_.ExportVantorQueryToXMLEnd();
    pugi::xml_document doc;
    ASSERT_TRUE(LoadsAsXml(path, doc));
    const pugi::xml_node result = doc.child("QueryResult").child("StatementResults").child("StatementResult");
    EXPECT_STREQ(result.attribute("StatementName").value(), "Rock & \"Roll\"");
    EXPECT_STREQ(result.child("DATAPACKET").child("METADATA").child("FIELDDEFS").child("FIELDDEF")
                     .attribute("fieldname").value(),
                 "a<b");
}

// ---- failures ------------------------------------------------------------------------

TEST_F(VkDataSetParserTest, FolderThatDoesNotExist) {
    Exec("CREATE TABLE R (N INTEGER)");
    // The subfolder "missing" is never created, so the file cannot be opened.
    const std::string path = out_.File("missing/x.xml");
    auto q = Query("SELECT N FROM R");
    // Raised returns the message of the exception the call throws. rfind(prefix, 0) == 0 means the
    // message starts with the prefix: the method context, "Error creating file", the path and
    // CRLF, with the cause following.
    const std::string packet = Raised([&] { parser_.VantorDatasetToXML(*q, path, -1); });
    EXPECT_EQ(packet.rfind("TVkDatasetParser.VantorDatasetToXML, Error creating file " + path + "\r\n", 0), 0u)
        << packet;
    const std::string start = Raised([&] {
        parser_.ExportVantorQueryToXMLStart(path, "{11111111-2222-3333-4444-555555555555}", 0, 0, "", "",
                                            "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", "1", "0.00", "Q");
    });
    EXPECT_EQ(start.rfind("TVkDatasetParser.ExportVantorQueryToXMLStart, Error creating file " + path + "\r\n", 0),
              0u)
        << start;
    // End after a failed Start must not throw.
    EXPECT_NO_THROW(parser_.ExportVantorQueryToXMLEnd());
    // With no open result file, Append raises with the statement name in the message.
    const std::string append = Raised([&] { parser_.ExportVantorQueryToXMLAppendDataSet(*q, "S", "{G}"); });
    EXPECT_EQ(append.rfind("TVkDatasetParser.ExportVantorQueryToXMLAppendDataSet, Error appending dataset S\r\n", 0),
              0u)
        << append;
}

TEST_F(VkDataSetParserTest, FailedWritesLeaveTheLastGoodFile) {
    Exec("CREATE TABLE R (N INTEGER)");
    Exec("INSERT INTO R VALUES (1)");
    auto good = Query("SELECT N FROM R");
    // Only created here; the missing table makes the writer fail when it opens the query.
    auto bad = Query("SELECT N FROM NO_SUCH_TABLE");

    // The query result file: a failed append abandons the new file at End.
    const std::string result = out_.File("r.aqd");
    auto start = [&] {
        parser_.ExportVantorQueryToXMLStart(result, "{11111111-2222-3333-4444-555555555555}", 0, 0, "", "",
                                            "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEE0}", "1", "0.00", "Q");
    };
    start();
    parser_.ExportVantorQueryToXMLAppendDataSet(*good, "Good", "{00000000-0000-0000-0000-000000000001}");
    parser_.ExportVantorQueryToXMLEnd();
    // Kept so the failed second export can be shown to leave these exact bytes.
    const std::string first = ReadBytes(result);
    ASSERT_TRUE(LoadsAsXml(result));

    start();
    parser_.ExportVantorQueryToXMLAppendDataSet(*good, "Good", "{00000000-0000-0000-0000-000000000001}");
    // The second export has already appended a good data set when this one fails.
    const std::string message = Raised(
        [&] { parser_.ExportVantorQueryToXMLAppendDataSet(*bad, "Bad", "{00000000-0000-0000-0000-000000000002}"); });
    EXPECT_EQ(message.rfind("TVkDatasetParser.ExportVantorQueryToXMLAppendDataSet, Error appending dataset Bad\r\n", 0),
              0u)
        << message;
    // The SQLite error text follows the context line.
    EXPECT_NE(message.find("no such table"), std::string::npos) << message;
    // Nothing more goes into the failed file.
    EXPECT_FALSE(Raised([&] {
                     // After a failure, every later append to the same export raises.
                     parser_.ExportVantorQueryToXMLAppendDataSet(*good, "Good", "{00000000-0000-0000-0000-000000000003}");
                 }).empty());
    EXPECT_NO_THROW(parser_.ExportVantorQueryToXMLEnd());
    // The failed export is abandoned at End, and the file from the first export stays unchanged.
    EXPECT_EQ(ReadBytes(result), first);

    // The data packet file likewise.
    const std::string packet = out_.File("p.xml");
    ASSERT_TRUE(parser_.VantorDatasetToXML(*good, packet, -1));
    const std::string firstPacket = ReadBytes(packet);
    // A failing query gives the same "Error creating file" message as a folder that does not
    // exist, and the earlier packet survives unchanged.
    const std::string packetMessage = Raised([&] { parser_.VantorDatasetToXML(*bad, packet, -1); });
    EXPECT_EQ(packetMessage.rfind("TVkDatasetParser.VantorDatasetToXML, Error creating file " + packet + "\r\n", 0),
              0u)
        << packetMessage;
    EXPECT_EQ(ReadBytes(packet), firstPacket);

    // Only the two finished files remain; neither failure left a partial or temporary file.
    EXPECT_EQ(out_.Names(), (std::vector<std::string>{"p.xml", "r.aqd"}));
}

// ---- extract conversion --------------------------------------------------------------------

TEST_F(VkDataSetParserTest, ExtractBecomesOneMidasPacketPerDataSet) {
    // Each DatasetID pairs with the DATAPACKET that follows it, even inside a Group. Each pair
    // becomes one file in the extract's folder, named by the uppercased DatasetID plus ".xml":
    // "{aaaaaaaa-…}" becomes "{AAAAAAAA-…}.xml".
    const std::string extract = out_.File("extract.xml");
    WriteBytes(extract,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Extract>\n"
               " <DataSet DatasetID=\"{aaaaaaaa-0000-0000-0000-000000000001}\" Name=\"First\"/>\n"
               " <DATAPACKET Version=\"2.0\">\n"
               "  <METADATA><FIELDDEFS>\n"
               "   <FIELDDEF fieldname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>\n"
               "   <FIELDDEF FIELDNAME=\"AGE\" fieldtype=\"i4\"></FIELDDEF>\n"
               "  </FIELDDEFS><PARAMS/></METADATA>\n"
               "  <ROWDATA>\n"
               "   <ROW><FIELDS><FIELD FieldName=\"NAME\" Data=\"Smith &amp; &quot;Jones&quot;\"/>"
               "<FIELD FieldName=\"AGE\" Data=\"42\"/></FIELDS></ROW>\n"
               "   <ROW><FIELDS><FIELD FieldName=\"NAME\" Data=\"Caf&#233;\"/></FIELDS></ROW>\n"
               "  </ROWDATA>\n"
               " </DATAPACKET>\n"
               " <Group><DataSet DatasetID=\"{BBBBBBBB-0000-0000-0000-000000000002}\"/>\n"
               " <DATAPACKET Version=\"2.0\"><METADATA><FIELDDEFS>"
               "<FIELDDEF fieldname=\"CODE\" fieldtype=\"string\" WIDTH=\"5\"/></FIELDDEFS><PARAMS/></METADATA>"
               "<ROWDATA><ROW><FIELDS><FIELD FieldName=\"CODE\" Data=\"X&lt;1\"/></FIELDS></ROW></ROWDATA>"
               "</DATAPACKET></Group>\n"
               "</Extract>\n");
    ASSERT_TRUE(parser_.VantorExtractXMLToMIDASXMLCollection(extract));
    const std::string first = "{AAAAAAAA-0000-0000-0000-000000000001}.xml";
    const std::string second = "{BBBBBBBB-0000-0000-0000-000000000002}.xml";
    EXPECT_EQ(out_.Names(), (std::vector<std::string>{"extract.xml", first, second}));

    struct TExpected {
        std::string file;
        std::vector<std::string> fields;
        std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    };
    // A row lists only the fields it carried: the second row has no AGE attribute at all. Data is
    // entity-decoded on input and escaped again on output; pugixml returns é as UTF-8.
    const TExpected expected[] = {
        {first, {"NAME", "AGE"}, {{{"NAME", "Smith & \"Jones\""}, {"AGE", "42"}}, {{"NAME", "Caf\xC3\xA9"}}}},
        {second, {"CODE"}, {{{"CODE", "X<1"}}}},
    };
    for (const TExpected& e : expected) {
        SCOPED_TRACE(e.file);
        const std::string text = ReadBytes(out_.File(e.file));
        // Each output starts with a declaration, a space, DATAPACKET with a space before ">", and
        // CRLF, with no namespace attributes.
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" standalone=\"yes\"?> <DATAPACKET Version=\"2.0\" >\r\n", 0), 0u)
            << text;
        pugi::xml_document doc;
        ASSERT_TRUE(LoadsAsXml(out_.File(e.file), doc));
        const pugi::xml_node packet = doc.child("DATAPACKET");
        std::vector<std::string> fields;
        for (pugi::xml_node f : packet.child("METADATA").child("FIELDS").children("FIELD")) {
            // Fields and rows are carried only as attributes, so FIELD and ROW must have no
            // children.
            EXPECT_FALSE(f.first_child()) << "a FIELD is empty";
            // Each FIELDDEF becomes a FIELD whose attrname is the field name, in the input's
            // order.
            fields.push_back(f.attribute("attrname").value());
        }
        EXPECT_EQ(fields, e.fields);
        EXPECT_TRUE(packet.child("METADATA").child("PARAMS"));
        std::vector<std::vector<std::pair<std::string, std::string>>> rows;
        for (pugi::xml_node row : packet.child("ROWDATA").children("ROW")) {
            EXPECT_FALSE(row.first_child()) << "a ROW is empty";
            auto& r = rows.emplace_back();
            for (pugi::xml_attribute a : row.attributes()) r.emplace_back(a.name(), a.value());
        }
        EXPECT_EQ(rows, e.rows);
    }
}

// Here the DatasetID is on the element that encloses the DATAPACKET rather than on a DataSet
// element before it, there is no PARAMS, and the declared ISO-8859-1 decides how byte 0xE9 is
// read.
TEST_F(VkDataSetParserTest, ExtractInItsDeclaredEncoding) {
    const std::string extract = out_.File("latin.xml");
    WriteBytes(extract,
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
               "<X DatasetID=\"{CCCCCCCC-0000-0000-0000-000000000003}\"><DATAPACKET><METADATA><FIELDDEFS>"
               "<FIELDDEF fieldname=\"NAME\" fieldtype=\"string\" WIDTH=\"9\"/></FIELDDEFS></METADATA><ROWDATA>"
               "<ROW><FIELDS><FIELD FieldName=\"NAME\" Data=\"Caf\xE9\"/></FIELDS></ROW></ROWDATA></DATAPACKET></X>");
    ASSERT_TRUE(parser_.VantorExtractXMLToMIDASXMLCollection(extract));
    const std::string file = out_.File("{CCCCCCCC-0000-0000-0000-000000000003}.xml");
    // The byte read as Latin-1 é is written as &#233; on a self-closing ROW ending in CRLF.
    EXPECT_NE(ReadBytes(file).find("<ROW NAME=\"Caf&#233;\"/>\r\n"), std::string::npos) << ReadBytes(file);
    pugi::xml_document doc;
    ASSERT_TRUE(LoadsAsXml(file, doc));
    EXPECT_STREQ(doc.child("DATAPACKET").child("ROWDATA").child("ROW").attribute("NAME").value(), "Caf\xC3\xA9");
}

// Three broken inputs: one cut off mid-document, one DATAPACKET with no DatasetID, and one field
// name that cannot be an XML attribute name. Each case must raise, and no output file may remain,
// not even for the cut-off case, where a DatasetID was already read.
TEST_F(VkDataSetParserTest, BrokenExtractsRaiseAndLeaveNoPartFile) {
    struct TCase {
        const char* what;
        const char* text;
        const char* cause;  // part of the message after the context
    };
    const TCase cases[] = {
        {"cut short",
         "<Extract><DataSet DatasetID=\"{AAAAAAAA-0000-0000-0000-000000000001}\"/><DATAPACKET><ROWDATA>",
         "line 1"},
        {"no DatasetID", "<Extract><DATAPACKET><ROWDATA/></DATAPACKET></Extract>", "without a DatasetID"},
        {"field name that is no XML name",
         "<Extract><DataSet DatasetID=\"{AAAAAAAA-0000-0000-0000-000000000001}\"/><DATAPACKET><ROWDATA>"
         "<ROW><FIELDS><FIELD FieldName=\"COUNT(*)\" Data=\"1\"/></FIELDS></ROW></ROWDATA></DATAPACKET></Extract>",
         "COUNT(*)"},
    };
    const std::string extract = out_.File("extract.xml");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(extract, c.text);
        const std::string message = Raised([&] { parser_.VantorExtractXMLToMIDASXMLCollection(extract); });
        // The input path follows "InFilename" directly, then CRLF, then the cause.
        EXPECT_EQ(message.rfind(
                      "TVkDatasetParser.VantorExtractXMLToMIDASXMLCollection, Error for InFilename" + extract + "\r\n",
                      0),
                  0u)
            << message;
        // The cause text differs per case: the parser's line position, the missing ID, or the
        // rejected field name.
        EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        EXPECT_EQ(out_.Names(), std::vector<std::string>{"extract.xml"});
    }
    // A missing input file raises with the same context. Only the prefix is checked, because the
    // cause text for a missing file is not fixed here.
    const std::string missing = Raised([&] { parser_.VantorExtractXMLToMIDASXMLCollection(out_.File("none.xml")); });
    EXPECT_EQ(missing.rfind("TVkDatasetParser.VantorExtractXMLToMIDASXMLCollection, Error for InFilename", 0), 0u);
}

}  // namespace stratum
