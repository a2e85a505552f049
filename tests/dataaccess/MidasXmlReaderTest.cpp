// The data packet reader: single values of every packet type, whole packets
// made by the extract conversion (so the reader reads what the writer writes),
// and the packets it refuses with the row and field named.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dataaccess/MidasXmlReader.h"
#include "dataaccess/VkDataSetParser.h"
#include "functions/DateTime.h"
#include "tests/support/Raised.h"
#include "tests/support/TempDir.h"

namespace stratum {

namespace {

const std::string kId = "{AAAAAAAA-0000-0000-0000-000000000001}";

// An extract of one data set with these field definitions and rows, split by
// the converter; the path of the packet it made.
std::string ConvertedPacket(const TTempDir& dir, const std::string& fieldDefs, const std::string& rows) {
    const std::string extract = dir.File("extract.axr");
    // The extract wraps one DataSet element and one DATAPACKET whose FIELDDEFS and ROWDATA are the
    // caller's text pasted in as is, so callers must pass well-formed XML with entities already
    // escaped.
    WriteBytes(extract, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Extract><DataSet DatasetID=\"" + kId +
                            "\"/><DATAPACKET Version=\"2.0\"><METADATA><FIELDDEFS>" + fieldDefs +
                            "</FIELDDEFS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET></Extract>");
    TVkDataSetParser parser;
    parser.VantorExtractXMLToMIDASXMLCollection(extract);
    // The returned path is where the tests expect the conversion to have put the packet: beside
    // the extract, named after the data set id in kId.
    return dir.File(kId + ".xml");
}

}  // namespace

// The fieldtype attribute alone does not fix the field type: the subtype picks among types that
// share one, so i4 is Integer but i4 with Autoinc is AutoInc, r8 with Money is Currency, and
// bin.hex splits three ways by Text, Binary or no subtype.
TEST(MidasXmlReaderTest, FieldTypesOfThePacket) {
    struct TCase {
        const char* type;
        const char* subType;
        TFieldType expected;
    };
    const TCase cases[] = {
        {"string", "", TFieldType::String},       {"i2", "", TFieldType::SmallInt},
        {"i4", "", TFieldType::Integer},          {"i4", "Autoinc", TFieldType::AutoInc},
        {"i8", "", TFieldType::LargeInt},         {"boolean", "", TFieldType::Boolean},
        {"r8", "", TFieldType::Float},            {"r8", "Money", TFieldType::Currency},
        {"fixed", "", TFieldType::FMTBcd},        {"date", "", TFieldType::Date},
        {"time", "", TFieldType::Time},           {"datetime", "", TFieldType::DateTime},
        {"dateTime", "", TFieldType::DateTime},   {"bin.hex", "Text", TFieldType::Memo},
        {"bin.hex", "Binary", TFieldType::Blob},  {"bin.hex", "", TFieldType::VarBytes},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.subType);
        // The type is reset to Unknown in every case, so a call that returned true without writing
        // it would fail the comparison instead of passing on the previous case's value.
        TFieldType t = TFieldType::Unknown;
        ASSERT_TRUE(MidasFieldType(c.type, c.subType, t));
        EXPECT_EQ(t, c.expected);
    }
    TFieldType t = TFieldType::Unknown;
    // An unknown type name and an empty one both return false rather than picking a fallback type.
    EXPECT_FALSE(MidasFieldType("nested", "", t));
    EXPECT_FALSE(MidasFieldType("", "", t));
}

// Empty text is an empty string only for String; for Integer and Date it is NULL. The LargeInt
// value is 2^53 + 1, which a double cannot hold, so the case fails if integers pass through
// floating point. In "20240201T09:30:15250" the digits after the last colon are seconds then
// milliseconds, giving 15 s and 250 ms. Blob and Memo text is hex pairs, so "4361" becomes the two
// characters "Ca".
TEST(MidasXmlReaderTest, ValuesAsTheWriterWritesThem) {
    struct TCase {
        const char* text;
        TFieldType type;
        TDbValue expected;
    };
    const TCase cases[] = {
        {"Smith", TFieldType::String, TDbValue::Text("Smith")},
        {"", TFieldType::String, TDbValue::Text("")},
        {"42", TFieldType::Integer, TDbValue::Int(42)},
        {"-7", TFieldType::SmallInt, TDbValue::Int(-7)},
        {"9007199254740993", TFieldType::LargeInt, TDbValue::Int(9007199254740993LL)},
        {"", TFieldType::Integer, TDbValue::Null()},
        {"TRUE", TFieldType::Boolean, TDbValue::Bool(true)},
        {"false", TFieldType::Boolean, TDbValue::Bool(false)},
        {"2.5", TFieldType::Float, TDbValue::Float(2.5)},
        {"1E+20", TFieldType::Float, TDbValue::Float(1e20)},
        {"19.99", TFieldType::Currency, TDbValue::Float(19.99)},
        {"20240229", TFieldType::Date, TDbValue::DateTime(EncodeDate(2024, 2, 29))},
        {"103000", TFieldType::Time, TDbValue::DateTime(EncodeTime(10, 30, 0, 0))},
        {"10:30:05", TFieldType::Time, TDbValue::DateTime(EncodeTime(10, 30, 5, 0))},
        {"20240201", TFieldType::DateTime, TDbValue::DateTime(EncodeDate(2024, 2, 1))},
        {"20240201T09:30:15250", TFieldType::DateTime,
         TDbValue::DateTime(EncodeDate(2024, 2, 1) + EncodeTime(9, 30, 15, 250))},
        {"00FF41", TFieldType::Blob, TDbValue::Blob(std::string("\x00\xFF\x41", 3))},
        {"4361", TFieldType::Memo, TDbValue::Text("Ca")},
        {"", TFieldType::Date, TDbValue::Null()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as " + FieldTypeName(c.type));
        const TDbValue v = MidasValue(c.text, c.type);
        ASSERT_EQ(v.Kind(), c.expected.Kind());
        // Date and time values are fractions of a day built from sums, so they are compared within
        // 1e-9 rather than exactly; every other kind is compared with == and printed as text when
        // it differs.
        if (v.Kind() == TDbValueKind::DateTime) EXPECT_NEAR(v.AsDateTime(), c.expected.AsDateTime(), 1e-9);
        else EXPECT_TRUE(v == c.expected) << v.AsString();
    }
}

// Each message quotes the text and names the wanted type. 70000 is outside the small integer range
// of -32768 to 32767. A comma is not taken as a decimal point. February 2024 has no 30th. A Date
// refuses a time part. DateTime refuses dashes. Hour 25 is not a time. "ABC" has an odd number of
// hex digits.
TEST(MidasXmlReaderTest, ValuesThatDoNotReadAsTheirType) {
    struct TCase {
        const char* text;
        TFieldType type;
        const char* message;
    };
    const TCase cases[] = {
        {"abc", TFieldType::Integer, "'abc' is not a valid integer value"},
        {"4.5", TFieldType::Integer, "'4.5' is not a valid integer value"},
        {"70000", TFieldType::SmallInt, "'70000' is not a valid small integer value"},
        {"yes", TFieldType::Boolean, "'yes' is not a valid boolean value"},
        {"1,5", TFieldType::Float, "'1,5' is not a valid floating point value"},
        {"20240230", TFieldType::Date, "'20240230' is not a valid date"},
        {"20240201T10:00:00", TFieldType::Date, "'20240201T10:00:00' is not a valid date"},
        {"2024-02-01", TFieldType::DateTime, "'2024-02-01' is not a valid date and time"},
        {"256100", TFieldType::Time, "'256100' is not a valid time"},
        {"0G", TFieldType::Blob, "'0G' is not a valid hexadecimal value"},
        {"ABC", TFieldType::VarBytes, "'ABC' is not a valid hexadecimal value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Raised([&] { MidasValue(c.text, c.type); }), c.message);
    }
}

// The rows use the converter's FIELD elements with FieldName and Data, so the reader is checked on
// exactly what the conversion writes.
TEST(MidasXmlReaderTest, ConvertedPacketReadsBackTyped) {
    TTempDir dir;
    // The first NAME holds a numeric character reference and an escaped ampersand; both must come
    // back decoded.
    const std::string packet = ConvertedPacket(
        dir,
        "<FIELDDEF fieldname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
        "<FIELDDEF fieldname=\"AGE\" fieldtype=\"i4\"/>"
        "<FIELDDEF fieldname=\"SEEN\" fieldtype=\"date\"/>"
        "<FIELDDEF fieldname=\"WEIGHT\" fieldtype=\"r8\"/>",
        "<ROW><FIELDS><FIELD FieldName=\"NAME\" Data=\"Caf&#233; &amp; Co\"/><FIELD FieldName=\"AGE\" Data=\"42\"/>"
        "<FIELD FieldName=\"SEEN\" Data=\"20240131\"/><FIELD FieldName=\"WEIGHT\" Data=\"70.25\"/></FIELDS></ROW>"
        "<ROW><FIELDS><FIELD FieldName=\"NAME\" Data=\"Jones\"/></FIELDS></ROW>");
    TDataSet ds;
    LoadMidasXmlDataSet(packet, ds);
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldNames(), (std::vector<std::string>{"NAME", "AGE", "SEEN", "WEIGHT"}));
    EXPECT_EQ(ds.Fields(0).DataType(), TFieldType::String);
    // The WIDTH attribute of the definition becomes the field's size.
    EXPECT_EQ(ds.Fields(0).Size(), 20);
    EXPECT_EQ(ds.Fields(1).DataType(), TFieldType::Integer);
    EXPECT_EQ(ds.Fields(2).DataType(), TFieldType::Date);
    EXPECT_EQ(ds.Fields(3).DataType(), TFieldType::Float);
    EXPECT_EQ(ds.RecordCount(), 2);

    // The character reference arrives as the UTF-8 bytes of é, and "&amp;" as a plain ampersand.
    EXPECT_EQ(ds.Fields(0).AsString(), "Caf\xC3\xA9 & Co");
    // The kind is checked as well as AsInteger, so a number stored as text or as a float would
    // fail here.
    EXPECT_EQ(ds.Fields(1).Value().Kind(), TDbValueKind::Integer);
    EXPECT_EQ(ds.Fields(1).AsInteger(), 42);
    EXPECT_DOUBLE_EQ(ds.Fields(2).AsDateTime(), EncodeDate(2024, 1, 31));
    EXPECT_DOUBLE_EQ(ds.Fields(3).AsFloat(), 70.25);
    ds.Next();
    EXPECT_EQ(ds.Fields(0).AsString(), "Jones");
    // Fields a row leaves out are null there.
    EXPECT_TRUE(ds.Fields(1).IsNull());
    EXPECT_TRUE(ds.Fields(2).IsNull());
    ds.Next();
    // Eof becomes true only after Next has moved past the second and last row.
    EXPECT_TRUE(ds.Eof());
}

TEST(MidasXmlReaderTest, PacketWithoutRowsIsAnEmptyDataSet) {
    TTempDir dir;
    // An empty ROWDATA still gives the column from the definitions, with no records.
    const std::string packet =
        ConvertedPacket(dir, "<FIELDDEF fieldname=\"CODE\" fieldtype=\"string\" WIDTH=\"5\"/>", "");
    TDataSet ds;
    LoadMidasXmlDataSet(packet, ds);
    EXPECT_EQ(ds.FieldNames(), std::vector<std::string>{"CODE"});
    EXPECT_TRUE(ds.IsEmpty());
}

// Every failure comes back as "Error loading data packet <path>", a CRLF, then the cause, and
// leaves the data set inactive. The XML error points at column 22 because "<DATAPACKET>" is 12
// characters and "<METADATA>" is 10, so the text ends there with both elements still open. "X" and
// "x" count as the same field, and the message quotes the second spelling. Row numbers start at 1.
TEST(MidasXmlReaderTest, BrokenPacketsNameWhatIsWrong) {
    struct TCase {
        const char* what;
        std::string text;
        std::string cause;  // the message after the file's context line
    };
    const TCase cases[] = {
        {"no XML", "<DATAPACKET><METADATA>", "no element found at line 1, column 22"},
        {"another root", "<Extract/>", "The file is not a data packet (its root is Extract)"},
        {"no field definitions", "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>",
         "The data packet has no field definitions"},
        {"unknown type",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"nested\"/></FIELDS></METADATA>"
         "<ROWDATA/></DATAPACKET>",
         "The field \"X\" has a type this program cannot read (nested)"},
        {"field twice",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"i4\"/><FIELD attrname=\"x\" "
         "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>",
         "The field \"x\" is defined twice"},
        {"bad value",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"9\"/>"
         "<FIELD attrname=\"AGE\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW NAME=\"A\" AGE=\"1\"/>"
         "<ROW NAME=\"B\" AGE=\"two\"/></ROWDATA></DATAPACKET>",
         "Row 2, field AGE: 'two' is not a valid integer value"},
        {"undefined field",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"NAME\" fieldtype=\"string\"/></FIELDS></METADATA>"
         "<ROWDATA><ROW NAME=\"A\" OTHER=\"1\"/></ROWDATA></DATAPACKET>",
         "Row 1: no field \"OTHER\" is defined"},
    };
    TTempDir dir;
    const std::string path = dir.File("packet.xml");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One path is overwritten for each case, so each load reads only that case's text.
        WriteBytes(path, c.text);
        TDataSet ds;
        EXPECT_EQ(Raised([&] { LoadMidasXmlDataSet(path, ds); }),
                  "Error loading data packet " + path + "\r\n" + c.cause);
        // A failed load must not leave a half-filled data set open.
        EXPECT_FALSE(ds.Active());
    }
    // A file that does not exist gets the same context line, followed by the system's error text.
    const std::string missing = dir.File("none.xml");
    TDataSet ds;
    EXPECT_EQ(Raised([&] { LoadMidasXmlDataSet(missing, ds); }),
              "Error loading data packet " + missing + "\r\nUnable to open the file: No such file or directory");
}

}  // namespace stratum
