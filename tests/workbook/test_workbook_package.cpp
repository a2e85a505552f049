// The workbook's package and sheet list: new workbooks, reopening a user's
// workbook and keeping what it held, sheet operations, files that are not
// workbooks, and saves that fail.
#include <fstream>

#include <gtest/gtest.h>

#include "outputs/workbook/Workbook.h"
#include "tests/support/TempDir.h"
#include "tests/workbook/WorkbookTestSupport.h"

namespace stratum {
namespace {

using test::ReadBack;
using test::Value;
using test::ZipEntry;

TEST(WorkbookAddress, AddressesAndNames) {
    struct Case {
        int col, row;
        bool absolute;
        const char* expected;
    } cells[] = {{1, 1, false, "A1"}, {26, 9, false, "Z9"}, {27, 10, false, "AA10"}, {702, 1, false, "ZZ1"},
                 {703, 1, false, "AAA1"}, {16384, 1048576, true, "$XFD$1048576"}};
    // Columns run A to Z, then AA (27) to ZZ (702), then AAA (703); absolute puts $ before both
    // parts, up to the last cell $XFD$1048576.
    for (const auto& c : cells) EXPECT_EQ(XlCellAddress(c.col, c.row, c.absolute), c.expected);
    EXPECT_EQ(XlRangeAddress({1, 1, 3, 3}), "A1:C3");
    // A one-cell range collapses to a single address.
    EXPECT_EQ(XlRangeAddress({2, 2, 2, 2}), "B2");
    // The apostrophe in the sheet name is doubled and the whole name quoted.
    EXPECT_EQ(XlSheetReference("Tom's data", {1, 1, 1, 5}), "'Tom''s data'!$A$1:$A$5");

    struct NameCase {
        const char* in;
        const char* expected;
    } names[] = {{"Plain", "Plain"},
                 {"a:b\\c/d?e*f[g]h", "abcdefgh"},
                 {"'quoted'", "quoted"},
                 {"", "Sheet"},
                 {"[]", "Sheet"},
                 {"1234567890123456789012345678901234567890", "1234567890123456789012345678901"},
                 {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                  // 33 e-acutes become 31, never half a character
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}};
    for (const auto& n : names) EXPECT_EQ(XlValidSheetName(n.in), n.expected) << n.in;
}

TEST(WorkbookPackage, NewWorkbookHasOneSelectedSheet) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    ASSERT_EQ(wb->SheetCount(), 1);
    EXPECT_EQ(wb->Sheet(0).Name(), "Sheet1");
    EXPECT_EQ(wb->ActiveSheet(), 0);
    wb->Save(dir.File("new.xlsx"));
    auto got = ReadBack(dir.File("new.xlsx"));
    EXPECT_EQ(Value(got, "sheets"), "Sheet1");
    EXPECT_EQ(Value(got, "active"), "Sheet1");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"new.xlsx"});  // no temporary file left behind
    // It opens again and saves again.
    auto again = TWorkbook::Open(dir.File("new.xlsx"));
    EXPECT_EQ(again->SheetCount(), 1);
    again->Sheet(0).SetValue(1, 1, TXlValue::Text("second"));
    again->Save(dir.File("new.xlsx"));
    EXPECT_EQ(Value(ReadBack(dir.File("new.xlsx")), "cell/Sheet1/A1"), "s:second");
}

TEST(WorkbookPackage, SheetOperations) {
    TTempDir dir;
    auto wb = TWorkbook::Create();
    // AddSheet inserts after the active sheet and returns the new index.
    EXPECT_EQ(wb->AddSheet(), 1);  // after the active sheet 0
    EXPECT_EQ(wb->Sheet(1).Name(), "Sheet2");
    wb->SetActiveSheet(0);
    // After SetActiveSheet(0) the new sheet goes in at index 1 and takes the next unused number,
    // Sheet3.
    EXPECT_EQ(wb->AddSheet(), 1);  // again after the active sheet: before Sheet2
    EXPECT_EQ(wb->Sheet(1).Name(), "Sheet3");
    wb->RenameSheet(1, "Totals");
    EXPECT_EQ(wb->FindSheet("Totals"), 1);
    // FindSheet matches case exactly and returns -1 on no match; FindSheetNoCase ignores case.
    EXPECT_EQ(wb->FindSheet("totals"), -1);
    EXPECT_EQ(wb->FindSheetNoCase("TOTALS"), 1);

    struct BadName {
        const char* name;
        const char* message;
    } bad[] = {{"a/b", "The worksheet name \"a/b\" is not valid"},
               {"", "The worksheet name \"\" is not valid"},
               {"'x", "The worksheet name \"'x\" is not valid"},
               {"SHEET2", "The worksheet name \"SHEET2\" is already used"}};
    // "SHEET2" clashes with Sheet2 though the case differs, so names are compared without case.
    for (const auto& b : bad) {
        try {
            wb->RenameSheet(1, b.name);
            ADD_FAILURE() << "renamed to " << b.name;
        } catch (const EWorkbookError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    wb->RenameSheet(1, "totals");  // its own name in another case is fine
    wb->Sheet(0).SetValue(1, 1, TXlValue::Text("first"));
    // MoveSheet(0, 2) takes Sheet1 from the front to index 2, leaving totals, Sheet2, Sheet1.
    wb->MoveSheet(0, 2);  // Sheet1 to the end
    EXPECT_EQ(wb->Sheet(2).Name(), "Sheet1");
    EXPECT_EQ(wb->ActiveSheet(), 2);  // the active sheet moved with it
    wb->SetActiveSheet(1);
    wb->Save(dir.File("ops.xlsx"));
    auto got = ReadBack(dir.File("ops.xlsx"));
    EXPECT_EQ(Value(got, "sheets"), "totals,Sheet2,Sheet1");
    EXPECT_EQ(Value(got, "active"), "Sheet2");
    EXPECT_EQ(Value(got, "cell/Sheet1/A1"), "s:first");

    wb->DeleteSheet(1);  // the active one: the next takes its place
    EXPECT_EQ(wb->SheetCount(), 2);
    // Once Sheet2 is gone, index 1 is Sheet1, which becomes active.
    EXPECT_EQ(wb->ActiveSheet(), 1);
    wb->DeleteSheet(0);
    // The last remaining sheet cannot be deleted.
    EXPECT_THROW(wb->DeleteSheet(0), EWorkbookError);
    EXPECT_THROW(wb->Sheet(5), EWorkbookError);
    wb->Save(dir.File("ops.xlsx"));
    got = ReadBack(dir.File("ops.xlsx"));
    EXPECT_EQ(Value(got, "sheets"), "Sheet1");
    EXPECT_EQ(Value(got, "active"), "Sheet1");
    EXPECT_EQ(Value(got, "cell/Sheet1/A1"), "s:first");
    // Once one sheet is left, no part named sheet2.xml remains.
    EXPECT_EQ(got["parts"].find("sheet2.xml"), std::string::npos) << got["parts"];
}

TEST(WorkbookPackage, ReopenedUserWorkbookKeepsWhatItHeld) {
    TTempDir dir;
    std::string user = dir.File("user.xlsx");
    test::MakeUserWorkbook(user);

    auto wb = TWorkbook::Open(user);
    ASSERT_EQ(wb->SheetCount(), 2);
    EXPECT_EQ(wb->FindSheet("Notes"), 1);
    TWorksheet& data = wb->Sheet(0);
    data.SetValue(1, 1, TXlValue::Text("new title"));
    TXlRangeFormat f;
    f.italic = true;
    // Only C3, column 3 and row 3, is formatted.
    data.FormatRange({3, 3, 3, 3}, f);
    wb->Save(user);

    auto got = ReadBack(user);
    EXPECT_EQ(Value(got, "cell/Data/A1"), "s:new title");
    EXPECT_EQ(Value(got, "cell/Data/B2"), "s:user styled");  // a shared string, left as it was
    // B2's own font and fill come back as they were.
    EXPECT_EQ(Value(got, "font/Data/B2"), "Arial,None,1,0,-");
    EXPECT_EQ(Value(got, "fill/Data/B2"), "FF00FF00");
    EXPECT_EQ(Value(got, "cell/Data/C3"), "n:42.0");
    // C3 gets italic over the default Calibri 11.
    EXPECT_EQ(Value(got, "font/Data/C3"), "Calibri,11.0,0,1,-");
    EXPECT_EQ(Value(got, "merged/Data"), "D5:E6");
    EXPECT_EQ(Value(got, "cell/Notes/A1"), "s:keep me");
    // MyTotal is a global name ("-") and LocalName belongs to sheet index 1; both survive, with
    // the merged cells and data validation.
    EXPECT_EQ(Value(got, "name/MyTotal/-"), "Notes!$A$2");
    EXPECT_EQ(Value(got, "name/LocalName/1"), "Notes!$A$1");
    EXPECT_NE(ZipEntry(user, "xl/worksheets/sheet1.xml").find("dataValidation"), std::string::npos);

    // Deleting the first sheet renumbers the name local to the second.
    wb->DeleteSheet(0);
    wb->Save(user);
    got = ReadBack(user);
    EXPECT_EQ(Value(got, "sheets"), "Notes");
    // LocalName's sheet index drops from 1 to 0 with the first sheet gone.
    EXPECT_EQ(Value(got, "name/LocalName/0"), "Notes!$A$1");
    EXPECT_EQ(Value(got, "cell/Notes/A2"), "n:3.25");
}

TEST(WorkbookPackage, UntouchedPartsAreCopiedByteForByte) {
    TTempDir dir;
    std::string user = dir.File("user.xlsx");
    test::MakeUserWorkbook(user);
    std::string original = dir.File("original.xlsx");
    // The original bytes are copied aside before the edit, so each part can be compared
    // afterwards.
    WriteBytes(original, ReadBytes(user));
    auto wb = TWorkbook::Open(user);
    // Only one cell of the first sheet is written: column 2, row 9.
    wb->Sheet(0).SetValue(2, 9, TXlValue::Number(7));
    wb->Save(user);
    for (const char* part : {"xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/theme/theme1.xml",
                             "docProps/app.xml", "docProps/core.xml", "xl/styles.xml", "customXml/item1.xml", "_rels/.rels"}) {
        std::string was = ZipEntry(original, part);
        ASSERT_NE(was, "<absent>") << part;
        EXPECT_EQ(ZipEntry(user, part), was) << part;
    }
    // The edited sheet part is rewritten and so differs.
    EXPECT_NE(ZipEntry(user, "xl/worksheets/sheet1.xml"), ZipEntry(original, "xl/worksheets/sheet1.xml"));
}

TEST(WorkbookPackage, FilesThatAreNotWorkbooksAreRefused) {
    TTempDir dir;
    int status = 0;
    std::string noTypes = dir.File("notypes.xlsx"), noWorkbook = dir.File("noworkbook.xlsx");
    // The script writes two zips: notypes.xlsx holding only hello.txt, and noworkbook.xlsx holding
    // an empty content-types list and no workbook.
    test::RunCommand("/usr/bin/python3 -c " +
                         test::ShellQuote("import zipfile,sys\n"
                                          "z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('hello.txt','hi'); z.close()\n"
                                          "z=zipfile.ZipFile(sys.argv[2],'w'); z.writestr('[Content_Types].xml','<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>'); z.close()\n") +
                         " " + noTypes + " " + noWorkbook,
                     status);
    ASSERT_EQ(status, 0);
    // Eight fixed leading bytes padded with zeros to 512; this file must get the
    // encrypted-or-old-binary message.
    std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    WriteBytes(dir.File("legacy.xls"), ole);
    WriteBytes(dir.File("text.xlsx"), "just some text, not a zip");
    // The first 20 bytes of a zip, cut short.
    WriteBytes(dir.File("truncated.xlsx"), ReadBytes(noTypes).substr(0, 20));
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {{dir.File("text.xlsx"), "not an OOXML workbook"},
                 {dir.File("truncated.xlsx"), "not an OOXML workbook"},
                 {noTypes, "not an OOXML workbook"},
                 {noWorkbook, "not an OOXML workbook"},
                 {dir.File("legacy.xls"), "the workbook is encrypted or in the old binary format"}};
    for (const auto& c : cases) {
        std::string before = ReadBytes(c.file);
        try {
            TWorkbook::Open(c.file);
            ADD_FAILURE() << c.file << " opened";
        } catch (const EWorkbookError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.file;
        }
        // A refused open leaves the file's bytes untouched.
        EXPECT_EQ(ReadBytes(c.file), before) << c.file;
    }
    // A missing file throws as well; its message is not checked.
    EXPECT_THROW(TWorkbook::Open(dir.File("missing.xlsx")), EWorkbookError);
}

TEST(WorkbookPackage, FailedSaveLeavesTheOldFile) {
    TTempDir dir;
    std::string path = dir.File("keep.xlsx");
    {
        auto wb = TWorkbook::Create();
        wb->Sheet(0).SetValue(1, 1, TXlValue::Text("original"));
        wb->Save(path);
    }
    std::string before = ReadBytes(path);
    auto wb = TWorkbook::Open(path);
    int rows = 0;
    // The source throws on its 50th call, partway through the save.
    wb->Sheet(0).AddRowSource({1, 2, 2, 100}, [&](std::vector<TXlValue>& row) -> bool {
        if (++rows == 50) throw EStratumError("the data set went away");
        row[0] = TXlValue::Number(rows);
        row[1] = TXlValue::Text("x");
        return true;
    });
    // The source's own exception type comes out of Save, the old file keeps its bytes and no other
    // file is left in the folder.
    EXPECT_THROW(wb->Save(path), EStratumError);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.xlsx"});
    // The rows read are gone: saving again says so rather than write a short sheet.
    try {
        wb->Save(path);
        ADD_FAILURE() << "saved without the block's rows";
    } catch (const EWorkbookError& e) {
        EXPECT_STREQ(e.what(), "The rows of a data block on Sheet1 were read by a save that failed");
    }
    EXPECT_EQ(ReadBytes(path), before);
    // A folder that does not exist: nothing is written anywhere.
    auto other = TWorkbook::Create();
    // A path under a missing folder throws EWorkbookError.
    EXPECT_THROW(other->Save(dir.File("no/such/folder.xlsx")), EWorkbookError);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.xlsx"});
}

}  // namespace
}  // namespace stratum
