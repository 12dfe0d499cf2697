#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ParadoxFixture.h"
#include "platform/data/DateTime.h"
#include "platform/paradox/CodePage.h"
#include "platform/paradox/ParadoxTable.h"

using namespace paradox_test;
using plat::data::EncodeDate;
using plat::data::EncodeTime;
using plat::data::TFieldType;
using plat::data::Variant;
using plat::data::VarType;
using plat::paradox::EParadoxError;
using plat::paradox::TParadoxTable;

namespace {

plat::data::TBytes Bytes(const std::string& s) { return plat::data::TBytes(s.begin(), s.end()); }

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 256);
    return s;
}

Variant Date(int y, int m, int d) { return Variant::FromDateTime(EncodeDate(y, m, d)); }

void ExpectSame(const Variant& expected, const Variant& actual, const std::string& where)
{
    if (expected.Type() == VarType::DateTime && actual.Type() == VarType::DateTime) {
        EXPECT_NEAR(expected.AsDateTime(), actual.AsDateTime(), 1e-9) << where;
        return;
    }
    EXPECT_TRUE(expected == actual) << where << ": expected " << expected.DebugText() << ", got "
                                    << actual.DebugText();
}

class ParadoxTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = dir_.File("People.DB");
        mb_ = dir_.File("People.MB");
        ASSERT_EQ("", WriteTable(db_, mb_, AllTypeFields(), AllTypeRecords(), 1));
    }
    TempDir dir_;
    std::string db_, mb_;
};

TEST_F(ParadoxTableTest, FieldAndIndexDefinitions)
{
    TParadoxTable t(db_);
    EXPECT_EQ(4, t.RecordCount());
    EXPECT_EQ(mb_, t.MemoPath());
    EXPECT_EQ(1252, t.CodePage());
    struct Def { const char* name; TFieldType type; int size; };
    const Def defs[] = {
        {"ID", TFieldType::ftInteger, 0},       {"Name", TFieldType::ftString, 20},
        {"Born", TFieldType::ftDate, 0},        {"Small", TFieldType::ftSmallint, 0},
        {"Price", TFieldType::ftCurrency, 0},   {"Ratio", TFieldType::ftFloat, 0},
        {"Flag", TFieldType::ftBoolean, 0},     {"Notes", TFieldType::ftMemo, 10},
        {"Data", TFieldType::ftBlob, 5},        {"Styled", TFieldType::ftFmtMemo, 4},
        {"Obj", TFieldType::ftParadoxOle, 4},   {"Pic", TFieldType::ftGraphic, 4},
        {"At", TFieldType::ftTime, 0},          {"Stamp", TFieldType::ftDateTime, 0},
        {"Counter", TFieldType::ftAutoInc, 0},  {"Amount", TFieldType::ftBCD, 2},
        {"Raw", TFieldType::ftBytes, 6},        {"Gr\xC3\xB6\xC3\x9F" "e", TFieldType::ftSmallint, 0},
    };
    ASSERT_EQ(std::size(defs), t.FieldDefs().size());
    for (size_t i = 0; i < std::size(defs); ++i) {
        EXPECT_EQ(defs[i].name, t.FieldDefs()[i].Name) << i;
        EXPECT_EQ(defs[i].type, t.FieldDefs()[i].DataType) << defs[i].name;
        EXPECT_EQ(defs[i].size, t.FieldDefs()[i].Size) << defs[i].name;
        EXPECT_FALSE(t.FieldDefs()[i].Required);
    }
    ASSERT_EQ(1u, t.IndexDefs().size());
    EXPECT_EQ("", t.IndexDefs()[0].Name);
    EXPECT_EQ("ID", t.IndexDefs()[0].Fields);
    EXPECT_TRUE(t.IndexDefs()[0].Primary);
    EXPECT_TRUE(t.IndexDefs()[0].Unique);
    EXPECT_EQ(2, t.FindField("born"));
    EXPECT_EQ(-1, t.FindField("nope"));
}

TEST_F(ParadoxTableTest, ValuesReadBackAsWritten)
{
    // The memo as written in code page 1252, and in UTF-8.
    std::string memoCp = "Stra\xDF" "e ";
    while (memoCp.size() < 300) memoCp += "long memo text \xE9 ";
    std::string memo;
    for (unsigned char c : memoCp) {
        if (c == 0xDF) memo += "\xC3\x9F";
        else if (c == 0xE9) memo += "\xC3\xA9";
        else memo += static_cast<char>(c);
    }
    const Variant null = Variant::Null();
    const std::vector<std::vector<Variant>> expected = {
        {Variant(1), Variant("Gr\xC3\xBC\xC3\x9F" "e \xC3\xA9t\xC3\xA9"), Date(1850, 3, 1), Variant(int16_t(1234)),
         Variant(19.99), Variant(3.25), Variant(true), Variant(memo), Variant(Bytes(Pattern(3000, 1))),
         Variant(Bytes(Pattern(40, 2))), Variant(Bytes(Pattern(50, 3))), Variant(Bytes(Pattern(60, 4))),
         Variant::FromDateTime(EncodeTime(13, 45, 30, 250)),
         Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(8, 15, 0, 0)), Variant(7), Variant(12.34),
         Variant(Bytes(std::string("ab\x00\xFF" "c\x00", 6))), Variant(int16_t(5))},
        {Variant(2), Variant("Zoe"), Date(2031, 12, 31), Variant(int16_t(-5)), Variant(-0.75), Variant(-2.5),
         Variant(false), Variant("short"), Variant(Bytes("xyz")), Variant(Bytes("f")), Variant(Bytes("o")),
         Variant(Bytes("PQ")), Variant::FromDateTime(0.0),
         Variant::FromDateTime(EncodeDate(1, 1, 1) + EncodeTime(0, 0, 1, 0)), Variant(8), Variant(-7.05),
         Variant(Bytes(std::string("\x01\x00\x00\x00\x00\x00", 6))), Variant(int16_t(-1))},
        {Variant(3), null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
         null},
        {Variant(4), Variant("0"), Date(1, 1, 1), Variant(int16_t(0)), Variant(0.0), Variant(0.0), Variant(false),
         null, null, null, null, null, Variant::FromDateTime(0.0), null, Variant(0), Variant(0.0), null,
         Variant(int16_t(0))},
    };
    TParadoxTable t(db_);
    ASSERT_EQ(static_cast<int>(expected.size()), t.RecordCount());
    for (size_t r = 0; r < expected.size(); ++r) {
        const std::vector<Variant> values = t.ReadRecord(static_cast<int>(r));
        ASSERT_EQ(expected[r].size(), values.size());
        for (size_t f = 0; f < values.size(); ++f)
            ExpectSame(expected[r][f], values[f], "record " + std::to_string(r + 1) + " field " + t.FieldDefs()[f].Name);
    }
    // Records by number, in any order.
    t.LoadRecord(1);
    EXPECT_EQ(1, t.CurrentRecord());
    EXPECT_TRUE(t.FieldValue(0) == Variant(2));
    EXPECT_THROW(t.LoadRecord(4), EParadoxError);
    EXPECT_THROW(t.LoadRecord(-1), EParadoxError);
}

TEST_F(ParadoxTableTest, MemoFileFoundExactFirstThenWithoutCase)
{
    // Exact name first, even with a case variant beside it.
    std::filesystem::copy_file(mb_, dir_.File("people.mb"));
    EXPECT_EQ(mb_, TParadoxTable(db_).MemoPath());
    // Only the other case left.
    std::filesystem::remove(mb_);
    TParadoxTable t(db_);
    EXPECT_EQ(dir_.File("people.mb"), t.MemoPath());
    EXPECT_TRUE(t.ReadRecord(0)[8] == Variant(Bytes(Pattern(3000, 1))));
    // None at all: the table cannot be opened.
    std::filesystem::remove(dir_.File("people.mb"));
    try {
        TParadoxTable missing(db_);
        FAIL() << "opened without its memo file";
    } catch (const EParadoxError& e) {
        EXPECT_EQ("Cannot open Paradox table " + db_ + ": its memo file (.MB) is missing", std::string(e.what()));
    }
}

TEST(ParadoxTable, UnkeyedTableHasNoIndexAndNeedsNoMemoFile)
{
    TempDir dir;
    const std::string db = dir.File("plain.db");
    ASSERT_EQ("", WriteTable(db, "", {{"A", 0x01, 5}, {"B", 0x04, 4}},
                             {{std::string("x"), 1L}, {std::string("y"), {}}}, 0));
    TParadoxTable t(db);
    EXPECT_TRUE(t.IndexDefs().empty());
    EXPECT_EQ("", t.MemoPath());
    EXPECT_TRUE(t.ReadRecord(1)[1].IsNull());
}

TEST(ParadoxTable, MissingFileIsRefused)
{
    try {
        TParadoxTable t("/nonexistent/x.db");
        FAIL();
    } catch (const EParadoxError& e) {
        EXPECT_EQ(0, std::string(e.what()).rfind("Cannot open Paradox table /nonexistent/x.db: cannot open the file", 0))
            << e.what();
    }
}

}  // namespace

namespace {

TEST(ParadoxCodePage, ConvertsToUtf8AndMarksUndefinedBytes)
{
    using plat::paradox::TCodePageDecoder;
    const TCodePageDecoder cp1252(1252);
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC", cp1252.ToUtf8(std::string("a\xE9\x80")));
    // 0x81 is not defined in 1252: marked, and the text after it kept.
    EXPECT_EQ("x\xEF\xBF\xBDy", cp1252.ToUtf8(std::string("x\x81y")));
    EXPECT_EQ("\xC3\xA9", TCodePageDecoder(850).ToUtf8(std::string("\x82")));
    EXPECT_EQ(437, TCodePageDecoder(0, 437).CodePage());
    EXPECT_THROW(TCodePageDecoder(12345), plat::paradox::EParadoxFormat);
}

}  // namespace

namespace {

// The DOS versions have no data header (fields follow the common header at 0x58), a 79-byte
// table name and no code page: text is read as code page 437.
TEST(ParadoxTable, DosVersionTable)
{
    TempDir dir;
    const std::string db = dir.File("dos.db");
    ASSERT_EQ("", WriteTable(db, "", {{"K", 0x03, 2}, {"T", 0x01, 6}},
                             {{1L, std::string("caf\x82")}, {2L, {}}}, 1));
    std::vector<uint8_t> b = ReadBytes(db);
    const size_t n = 2, headerSize = b[2] | (b[3] << 8);
    std::vector<uint8_t> head(b.begin(), b.begin() + 0x58);
    head[0x39] = 4;
    std::fill(head.begin() + 0x25, head.begin() + 0x29, 0);      // no encryption
    head.insert(head.end(), b.begin() + 0x78, b.begin() + 0x78 + 6 * n + 4);
    const size_t name = 0x78 + 6 * n + 4;
    head.insert(head.end(), b.begin() + name, b.begin() + name + 79);
    head.back() = 0;
    head.insert(head.end(), b.begin() + name + 261, b.begin() + name + 261 + 4);   // "K\0T\0"
    head.resize(headerSize, 0);
    std::copy(head.begin(), head.end(), b.begin());
    WriteBytes(db, b);

    TParadoxTable t(db);
    EXPECT_EQ(437, t.CodePage());
    ASSERT_EQ(2u, t.FieldDefs().size());
    EXPECT_EQ("T", t.FieldDefs()[1].Name);
    EXPECT_TRUE(t.ReadRecord(0)[1] == Variant("caf\xC3\xA9"));
    EXPECT_TRUE(t.ReadRecord(1)[1].IsNull());
}

}  // namespace
