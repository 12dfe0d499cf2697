// Table definitions as form text: round trip, a hand-written text, damaged texts.
#include <gtest/gtest.h>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/access/vrkTableDefText.h"
#include "engine/core/storage/vrkRecord.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

void BuildSample(TTableDef& Def) {
  Def.TableName = "Kunden 'A'\x01\xC3\xA4";
  Def.AltName = "alt";
  Def.Version = "1.41.02";
  Def.OS = "Linux";
  Def.CreationDate = 46001.25;
  Def.LastModDate = 46002.125;
  Def.CreatedBy = "anna";
  Def.Password = "p";
  Def.Encrypted = true;
  Def.EncryptionLevel = TEncryptionLevel::encStrong;
  Def.SortOrder = TSortOrder::soASCII;
  Def.DefaultBlobSize = 1024;
  TFieldDefInfos f = {{"ID", TFieldType::ftInteger, 0, 0, true},
                      {"Name", TFieldType::ftString, 30, 0, false},
                      {"Note", TFieldType::ftMemo, 0, 0, false}};
  TIndexDefInfos x = {{"pk", "ID", "", "", ixPrimary}, {"byName", "Name", "Name", "Name", 0}};
  BuildTableDef(Def, f, x, false, "test");
}

TEST(TableDefText, RoundTripKeepsEveryProperty) {
  TTableDef a;
  BuildSample(a);
  a.TableID = 17;
  std::string text = TableDefToText(a);
  TTableDef b;
  TableDefFromText(text, b);
  EXPECT_EQ(b.TableID, 17u);
  EXPECT_EQ(b.TableName, a.TableName);
  EXPECT_EQ(b.AltName, "alt");
  EXPECT_EQ(b.Version, "1.41.02");
  EXPECT_EQ(b.OS, "Linux");
  EXPECT_EQ(b.CreationDate, 46001.25);
  EXPECT_EQ(b.LastModDate, 46002.125);
  EXPECT_EQ(b.CreatedBy, "anna");
  EXPECT_EQ(b.Password, "p");
  EXPECT_TRUE(b.Encrypted);
  EXPECT_EQ(b.EncryptionLevel, TEncryptionLevel::encStrong);
  EXPECT_EQ(b.SortOrder, TSortOrder::soASCII);
  EXPECT_EQ(b.DefaultBlobSize, 1024);
  EXPECT_EQ(b.RecordSize, a.RecordSize);
  EXPECT_TRUE(b.UsesBlobs);
  for (int32_t i = 0; i < a.InternalFields->Count(); ++i)
    EXPECT_EQ(b.InternalFields->GetItem(i)->FieldGeneratorID, a.InternalFields->GetItem(i)->FieldGeneratorID);
  TFieldDefInfos fa, fb;
  TIndexDefInfos xa, xb;
  TableDefToInfos(a, fa, xa);
  TableDefToInfos(b, fb, xb);
  ASSERT_EQ(fa.size(), fb.size());
  for (size_t i = 0; i < fa.size(); ++i) {
    EXPECT_EQ(fa[i].Name, fb[i].Name);
    EXPECT_EQ(fa[i].DataType, fb[i].DataType);
    EXPECT_EQ(fa[i].Size, fb[i].Size);
    EXPECT_EQ(fa[i].Required, fb[i].Required);
  }
  ASSERT_EQ(xa.size(), xb.size());
  for (size_t i = 0; i < xa.size(); ++i) {
    EXPECT_EQ(xa[i].Fields, xb[i].Fields);
    EXPECT_EQ(xa[i].CaseInsFields, xb[i].CaseInsFields);
    EXPECT_EQ(xa[i].DescFields, xb[i].DescFields);
    EXPECT_EQ(xa[i].Options, xb[i].Options);
  }
  // Control and non-ASCII units are written as #nnn, quotes doubled.
  EXPECT_NE(text.find("TableName = 'Kunden ''A'''#1#228"), std::string::npos) << text;
}

TEST(TableDefText, HandWrittenText) {
  const std::string text =
      "object T: TTableDef\r\n"
      "  TableName = 'Orders' +\n   ' 2024'#33\n"
      "  SortOrder = soANSI\n"
      "  FieldDefs = <\n"
      "    item\n      Name = 'No'\n      DataType = ftAutoInc\n    end\n"
      "    item\n      Name = 'Amount'\n      DataType = ftFloat\n      Required = True\n    end>\n"
      "  IndexDefs = <\n    item\n      Name = 'pk'\n      Fields = 'No'\n      Options = 1\n    end>\n"
      "  Tag = {0aFF}\n"
      "end\n";
  TTableDef d;
  TableDefFromText(text, d);
  EXPECT_EQ(d.TableName, "Orders 2024!");
  ASSERT_EQ(d.InternalFields->Count(), 2);
  EXPECT_EQ(d.InternalFields->GetItem(1)->FieldName, "Amount");
  EXPECT_TRUE(d.InternalFields->GetItem(1)->Required);
}

TEST(TableDefText, DamagedTextsGive8581) {
  TTableDef a;
  BuildSample(a);
  const std::string good = TableDefToText(a);
  const std::string cases[] = {
      "",
      "object TTableDef\n",
      "object TForm\nend\n",
      "object TTableDef\n  TableName = 'open\nend\n",
      "object TTableDef\n  TableName = #999999\nend\n",
      "object TTableDef\n  SortOrder = soNothing\nend\n",
      "object TTableDef\n  FieldDefs = <item Name = 'a' DataType = ftNope end>\nend\n",
      "object TTableDef\n  DefaultBlobSize = 12x\nend\n",
      "object TTableDef\n  Tag = {0}\nend\n",
      good.substr(0, good.size() / 2),
      good + "trailing",
  };
  for (const auto& c : cases) {
    std::string custom;
    TTableDef d;
    EXPECT_EQ(ErrorCodeOf([&] { TableDefFromText(c, d); }, &custom), 8581u) << c;
    EXPECT_EQ(custom, "Internal error - the table definition could not be read") << c;
  }
}

}  // namespace
