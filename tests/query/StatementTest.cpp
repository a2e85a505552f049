/*
 * Checks how statement text is split into lines and joined again, and how TStatement and
 * TStatementList behave. Text is cut at CR, LF or CRLF, and it is joined with a CRLF after every
 * line. A statement tells its owner through StatementChanged only when a setter gets a value that
 * differs, and new SQL text re-derives the kind. GUIDs are kept upper-cased in braces, and a fresh
 * GUID replaces any null or unreadable input. The list names new statements by position and finds
 * them by GUID or by name.
 */
#include <gtest/gtest.h>

#include "query/Statement.h"

namespace stratum {
namespace {

// Owner stub that counts change notices and gives a fixed main host database name, which a new
// statement takes as its host database.
class TCountingOwner : public IStatementOwner {
public:
    void StatementChanged() override { ++changes; }
    std::string MainHostDatabaseName() const override { return "999VKSTRATUM"; }
    int changes = 0;
};

// Each of CR, LF and CRLF ends one line, so "a\r\r\nb" gives an empty line between a and b. A
// final line end adds no empty last line, and blanks and tabs inside lines are kept.
TEST(Lines, SplitAtEveryLineEndAndJoinWithCRLF) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n\n", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"  x  \r\n\ty", {"  x  ", "\ty"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToLines(c.text), c.lines) << c.text;
    EXPECT_EQ(LinesToText({}), "");
    // Joining puts CRLF after every line, the last one included, so an empty list joins to the
    // empty string.
    EXPECT_EQ(LinesToText({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(Statement, NewStatementDefaults) {
    TCountingOwner owner;
    TStatement s(&owner);
    EXPECT_TRUE(s.FormatInEditor());
    EXPECT_EQ(s.HostDatabaseName(), "999VKSTRATUM");
    EXPECT_EQ(s.Kind(), TStatementType::NotSet);
    EXPECT_TRUE(s.SQL().empty());
    EXPECT_EQ(s.SQLText(), "");
}

TEST(Statement, ChangesAreToldOnlyWhenAValueDiffers) {
    TCountingOwner owner;
    TStatement s(&owner);
    s.SetSQL("SELECT 1\r\nFROM T");
    EXPECT_EQ(owner.changes, 1);
    // The stored text is the joined form, which is why a CRLF appears that the input lacked.
    EXPECT_EQ(s.SQLText(), "SELECT 1\r\nFROM T\r\n");
    EXPECT_EQ(s.Kind(), TStatementType::DataSet);
    // The same text again (in its joined form) changes nothing and keeps a kind
    // that was set from outside.
    s.SetKind(TStatementType::CreatePopulationIndex);
    s.SetSQL("SELECT 1\r\nFROM T\r\n");
    EXPECT_EQ(owner.changes, 1);
    EXPECT_EQ(s.Kind(), TStatementType::CreatePopulationIndex);
    // Text that differs re-derives the kind and replaces the one set from outside.
    s.SetSQL("DELETE FROM T");
    EXPECT_EQ(owner.changes, 2);
    EXPECT_EQ(s.Kind(), TStatementType::Execute);

    s.SetDescription("d");
    s.SetDescription("d");
    // The second, equal description sends no notice, so the count rises only once.
    EXPECT_EQ(owner.changes, 3);
    s.SetHostDatabaseByName("999VKSTRATUM");
    EXPECT_EQ(owner.changes, 3);
    s.SetHostDatabaseByName("999IPSVISION");
    EXPECT_EQ(owner.changes, 4);
    EXPECT_EQ(s.HostDatabaseName(), "999IPSVISION");
}

TEST(Statement, GUIDsAreKeptInRegistryFormAndNeverZero) {
    // A statement may have no owner at all.
    TStatement s(nullptr);
    s.SetGUID("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}");
    EXPECT_EQ(s.GUID(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    // Each input here (the null GUID, empty text, unreadable text, and a GUID without braces) is
    // replaced by a fresh, non-null GUID rather than kept.
    for (const char* fresh : {kNullGUIDText, "", "garbage", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}) {
        s.SetGUID(fresh);
        EXPECT_TRUE(IsGUIDText(s.GUID())) << fresh;
        EXPECT_FALSE(SameGUID(s.GUID(), kNullGUIDText)) << fresh;
        EXPECT_NE(s.GUID(), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    }
}

TEST(StatementList, AddNewNamesAndFinds) {
    TCountingOwner owner;
    TStatementList list(&owner);
    TStatement& a = list.AddNew();
    TStatement& b = list.AddNew();
    // New statements are named by their position, counting from 1.
    EXPECT_EQ(a.StatementName(), "Statement 1");
    EXPECT_EQ(b.StatementName(), "Statement 2");
    EXPECT_TRUE(IsGUIDText(a.GUID()));
    EXPECT_NE(a.GUID(), b.GUID());
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0), &a);
    // Items gives nullptr for any index outside 0 to Count()-1 instead of failing.
    EXPECT_EQ(list.Items(2), nullptr);
    EXPECT_EQ(list.Items(-1), nullptr);
    EXPECT_EQ(list.Last(), &b);

    // A later statement with the same GUID is the one found.
    TStatement& c = list.AddNew();
    c.SetGUID(a.GUID());
    c.SetStatementName("Totals");
    EXPECT_EQ(list.FindByGUID(a.GUID()), &c);
    std::string lower = b.GUID();
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // GUID lookup ignores case, so the lower-cased GUID still finds b.
    EXPECT_EQ(list.FindByGUID(lower), &b);
    EXPECT_EQ(list.FindByGUID("not a guid"), nullptr);
    // A freshly made GUID that no statement holds finds nothing.
    EXPECT_EQ(list.FindByGUID(CreateGUIDText()), nullptr);

    // Names: from the first, exact comparison.
    b.SetStatementName("Totals");
    EXPECT_EQ(list.FindByName("Totals"), &b);
    EXPECT_EQ(list.FindByName("totals"), nullptr);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // After Clear, Last gives nullptr on the empty list.
    EXPECT_EQ(list.Last(), nullptr);
}

}  // namespace
}  // namespace stratum
