// Field lists and the record layout, the record manager over disk and memory stores, blob
// buffers and the read-ahead buffer.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "engine/core/storage/vrkReadAhead.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/Stream.h"

using namespace sarnov;
using namespace sarnov::storetest;

namespace {

TInternalFieldItem* AddField(TInternalFields& F, const char* Name, TFieldType Type, int32_t Size = 0) {
  TInternalFieldItem* item = F.Add();
  item->SetFieldName(Name);
  item->SetDataType(Type);
  if (Size) item->SetFieldSize(Size);
  item->SetFieldIndex(F.Count() - 1);
  item->SetFieldNo(F.Count());
  return item;
}

}  // namespace

TEST(InternalFields, TheThirtyFiveByteRecordByteForByte) {
  TTempDir dir;
  TOpenDatabase db(dir.File("rec.vrk"));
  TRecordMgr mgr;
  AddField(*mgr.Fields, "Qty", TFieldType::ftInteger);
  AddField(*mgr.Fields, "Name", TFieldType::ftString, 11);
  AddField(*mgr.Fields, "Done", TFieldType::ftBoolean);
  mgr.Fields->SetDefaultOffsets();
  struct Expect {
    int32_t nullFlag, marker, data, size;
  } expect[] = {{14, 0, 17, 4}, {15, 21, 23, 11}, {16, 0, 34, 1}};
  for (int i = 0; i < 3; ++i) {
    const TInternalFieldItem* f = mgr.Fields->GetItem(i);
    EXPECT_EQ(f->NullFlagOffset, expect[i].nullFlag) << i;
    EXPECT_EQ(f->SizeMarkerOffset, expect[i].marker) << i;
    EXPECT_EQ(f->DataOffset, expect[i].data) << i;
    EXPECT_EQ(f->FieldSize, expect[i].size) << i;
  }
  ASSERT_EQ(mgr.Fields->RecordSize, 35);
  EXPECT_EQ(mgr.Fields->FindField("NAME"), mgr.Fields->GetItem(1));
  EXPECT_EQ(mgr.Fields->GetItem(1)->GetLogicalSize(), 10);

  // In use, owner 1 x 16 + 9, record id 1, update counter 2, three null bytes, 0x11223344,
  // size marker 6 and "hello" with its terminator, True.
  const uint8_t record[35] = {1, 0, 25, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 1, 1, 0x44,
                              0x33, 0x22, 0x11, 6, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 1};
  TDiskIOInterface store;
  ConfigureTableStore(store, db.Disk, 1, puRecord, 35);
  mgr.SetRecordSize(35);
  mgr.Open(&store);
  const uint32_t a = mgr.AddRecord(record);
  auto bytes = ReadAll(db.Name());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + a, bytes.begin() + a + 35), std::vector<uint8_t>(record, record + 35));
  uint8_t back[35] = {};
  mgr.ReadRecord(a, back, true);
  EXPECT_EQ(std::memcmp(back, record, 35), 0);
  mgr.DeleteRecord(a);
  EXPECT_EQ(ReadAll(db.Name())[a], 0);  // a freed record reads as not in use
}

TEST(InternalFields, DataTypesAndLogicalSizes) {
  struct Case {
    TFieldType type;
    bool accepted;
    int32_t size;
  } cases[] = {
      {TFieldType::ftString, true, 0},   {TFieldType::ftSmallint, true, 2}, {TFieldType::ftInteger, true, 4},
      {TFieldType::ftWord, true, 2},     {TFieldType::ftBoolean, true, 1},  {TFieldType::ftFloat, true, 8},
      {TFieldType::ftCurrency, true, 8}, {TFieldType::ftDate, true, 8},     {TFieldType::ftTime, true, 8},
      {TFieldType::ftDateTime, true, 8}, {TFieldType::ftAutoInc, true, 4},  {TFieldType::ftBlob, true, 8},
      {TFieldType::ftMemo, true, 8},     {TFieldType::ftGraphic, true, 8},  {TFieldType::ftFmtMemo, true, 8},
      {TFieldType::ftBCD, false, 0},     {TFieldType::ftWideString, false, 0}, {TFieldType::ftLargeint, false, 0},
      {TFieldType::ftBytes, false, 0},   {TFieldType::ftUnknown, false, 0},
  };
  for (const auto& c : cases) {
    TInternalFieldItem item;
    std::string custom;
    const uint32_t code = CodeOf([&] { item.SetDataType(c.type); }, &custom);
    EXPECT_EQ(code, c.accepted ? 0u : 10000u) << static_cast<int>(c.type);
    if (c.accepted) EXPECT_EQ(item.FieldSize, c.size) << static_cast<int>(c.type);
    else EXPECT_EQ(custom, FieldTypeName(c.type));
  }
  TInternalFieldItem wide;
  wide.DataType = TFieldType::ftWideString;
  wide.FieldSize = 42;
  EXPECT_EQ(wide.GetLogicalSize(), 19);
}

TEST(InternalFields, IndexesAssignAndSearchFields) {
  TInternalFields f;
  AddField(f, "A", TFieldType::ftAutoInc);
  AddField(f, "B", TFieldType::ftMemo);
  f.GetItem(0)->SetFieldIndex(1);
  f.GetItem(1)->SetFieldIndex(0);
  f.BuildFieldIndexes();
  EXPECT_TRUE(f.HasBlobs);
  EXPECT_EQ(f.AutoIncFieldIndex, 1);
  EXPECT_EQ(f.GetField(0)->FieldName, "B");
  EXPECT_EQ(AssertionOf([&] { f.GetField(2); }), "Invalid field index in GetField");
  f.GetItem(0)->SetFieldIndex(0);
  EXPECT_EQ(AssertionOf([&] { f.BuildFieldIndexes(); }), "Field indexes degenerate");
  f.GetItem(0)->SetFieldIndex(5);
  EXPECT_EQ(AssertionOf([&] { f.BuildFieldIndexes(); }), "Invalid field index");
  EXPECT_GE(f.GetItem(0)->FieldGeneratorID, 0);

  TSearchFields s, copy;
  TSearchFieldItem* k = s.Add();
  k->SetFieldName("Key");
  k->SetIsKeyField(true);
  k->Tag = 0x7FFFFFFF;
  k->SourceField = "-1";
  copy.Assign(s);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_TRUE(copy.GetItem(0)->IsKeyField);
  EXPECT_EQ(copy.GetItem(0)->Tag, 0x7FFFFFFF);
  EXPECT_EQ(copy.GetItem(0)->SourceField, "-1");
  EXPECT_EQ(copy.GetItem(0)->FieldGeneratorID, k->FieldGeneratorID);
  EXPECT_EQ(copy.FindField("KEY"), copy.GetItem(0));
  EXPECT_EQ(copy.AutoIncFieldIndex, -1);
}

// Records across a page boundary, or in a memory store, come back by reference as a copy.
TEST(RecordMgr, ByRefReadsAcrossPagesAndInMemory) {
  TTempDir dir;
  TOpenDatabase db(dir.File("byref.vrk"));
  TDiskIOInterface disk;
  ConfigureTableStore(disk, db.Disk, 1, puRecord, 1500);
  TMemoryIOInterface memory;
  memory.SetBlockSize(1500);
  for (TBaseIOInterface* store : {static_cast<TBaseIOInterface*>(&disk), static_cast<TBaseIOInterface*>(&memory)}) {
    TRecordMgr mgr;
    AddField(*mgr.Fields, "Text", TFieldType::ftString, 1480);
    AddField(*mgr.Fields, "Doc", TFieldType::ftBlob);
    mgr.SetRecordSize(1500);
    mgr.Open(store);
    ASSERT_EQ(mgr.BlobMgr->Count(), 1);
    EXPECT_EQ(mgr.BlobMgr->FindBlob(0, 1), mgr.BlobMgr->GetItem(0));
    EXPECT_EQ(AssertionOf([&] { mgr.SetRecordSize(10); }), "Setting record size when buffers set");
    std::vector<uint32_t> addresses;
    for (uint8_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> rec(1500, i);
      rec[0] = 1;
      addresses.push_back(mgr.AddRecord(rec.data()));
    }
    for (uint8_t i = 0; i < 3; ++i) {
      const TBlockRef held = mgr.ReadRecordByRef(addresses[i]);
      const uint8_t* p = held.Data();
      EXPECT_EQ(p[1], i);
      EXPECT_EQ(p[1499], i);
    }
    std::vector<uint8_t> changed(1500, 9);
    mgr.WriteRecord(addresses[2], changed.data());  // 3000..4499 lies across the first page end
    EXPECT_EQ(mgr.ReadRecordByRef(addresses[2]).Data()[4000 - 3000], 9);
    std::vector<uint8_t> last(1500);
    mgr.CopyLastRecord(last.data());
    EXPECT_EQ(last, changed);
    mgr.Close();
  }
}

TEST(ReadAheadBuffer, LifetimeNeighboursAndPooledBuffers) {
  TReadAheadBuffer r;
  r.Initialize(64, 16, 10000);
  for (uint32_t a : {100u, 200u, 300u}) r.Add()->RecordAddress = a;
  r.SetFillTime(5000);
  EXPECT_EQ(r.NextItem(100)->RecordAddress, 200u);
  EXPECT_EQ(r.PriorItem(300)->RecordAddress, 200u);
  EXPECT_EQ(r.PriorItem(100), nullptr);
  EXPECT_EQ(r.NextItem(300), nullptr);
  EXPECT_EQ(r.NextItem(999), nullptr);
  EXPECT_EQ(r.FindRecord(200), r.GetItem(1));
  EXPECT_EQ(r.Last()->RecordAddress, 300u);
  uint8_t* firstBuffer = r.GetItem(0)->RecBuf;
  EXPECT_TRUE(r.IsValid(15000));
  EXPECT_FALSE(r.IsValid(15001));
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.RecordPool.size(), 3u);  // kept for reuse
  EXPECT_EQ(r.Add()->RecBuf, firstBuffer);
  // Milliseconds past 2^32 neither wrap nor end the lifetime early.
  const uint64_t late = (uint64_t{1} << 32) + 5;
  r.SetFillTime(late);
  EXPECT_TRUE(r.IsValid(late + 10000));
  EXPECT_FALSE(r.IsValid(late + 10001));
  r.ClearBuffers();
  EXPECT_TRUE(r.RecordPool.empty());
  EXPECT_FALSE(r.IsValid(0));
}
