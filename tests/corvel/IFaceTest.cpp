// The engine interface: definitions, ranges, bookmarks and its own errors.
#include <gtest/gtest.h>

#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlIFace.h"

using namespace corvel;
using namespace corvel::fixture;

TEST(IFace, ForwardsDefinitionsRangesAndBookmarks) {
  FxTable t = TwoFieldTable();
  std::string dir = TempFolder("iface");
  WriteEmptyTable(dir + "/t", t);
  TcvlIFace f;
  ASSERT_EQ(f.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  EXPECT_EQ(f.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << "already open";
  for (int id : {4, 1, 3, 2}) {
    auto rec = MakeRecord(t, {std::to_string(id), "n" + std::to_string(id)});
    f.SetRecord(rec.data());
    f.Insert();
  }
  std::string name, fields;
  int32_t options = 0;
  f.GetIndexDef(1, name, fields, options);
  EXPECT_EQ(name, "ByName");
  EXPECT_EQ(fields, "NAME");
  EXPECT_THROW(f.GetIndexDef(2, name, fields, options), Exception);
  try {
    f.IndexFieldName(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), SInvalidFieldNo);
  }
  EXPECT_EQ(f.IndexFieldName(0), "ID");
  int32_t offset = 0, size = 0;
  char type = 0;
  EXPECT_EQ(f.FieldInfo(1, offset, type, size), 'S');
  EXPECT_EQ(offset, 6);
  EXPECT_EQ(size, 8);
  EXPECT_THROW(f.FieldInfo(2, offset, type, size), ECorvDBError) << "checked like GetFieldDef";
  std::string text;
  bool present = true;
  f.GetFieldAttribute(0, 7, text, present);
  EXPECT_FALSE(present);

  f.SetRange({"2"}, 0, 0, {"3"});
  EXPECT_EQ(f.RecordCount(), 2);
  EXPECT_EQ(f.RangePosition(), 1);
  const int32_t bookmark = f.CurrentRecNo();
  f.Next();
  EXPECT_EQ(f.RangePosition(), 2);
  EXPECT_TRUE(f.GotoRecord(bookmark));
  EXPECT_EQ(f.RangePosition(), 1);
  f.CancelRange();
  EXPECT_EQ(f.RecordCount(), 4);
  f.Last();
  const int32_t last = f.CurrentRecNo();
  f.DeleteCurrent();
  EXPECT_EQ(f.ReadRecordNo(last), -1) << "a deleted record";
  EXPECT_EQ(f.ReadRecordNo(f.CurrentRecNo()), f.CurrentRecNo());
  EXPECT_EQ(f.RecordCount(), 3);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
}
