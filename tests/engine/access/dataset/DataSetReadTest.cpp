// Record buffers, field reads, comparison, Locate, index definitions, record lists, the
// blob cache and change detection, on a table written through the record and index managers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/base/vrkCommon.h"
#include "platform/data/Assert.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::TFieldDefs;
using plat::data::TIndexDefs;
using plat::data::TIndexOption;
using plat::data::TLocateOption;
using plat::data::TLocateOptions;
using plat::data::Variant;

namespace {

enum Field { fName, fWide, fSmall, fWord, fInt, fAuto, fBool, fFloat, fCur, fBCD, fDate, fTime, fDT, fNotes };

class DataSetReadTest : public ::testing::Test {
protected:
  DataSetReadTest() : db(dir.File("parts.vrk"), true) {
    TFieldDefs f;
    f.Add("Name", TFieldType::ftString, 20);
    f.Add("Wide", TFieldType::ftWideString, 10);
    f.Add("Small", TFieldType::ftSmallint);
    f.Add("W", TFieldType::ftWord);
    f.Add("I", TFieldType::ftInteger);
    f.Add("Auto", TFieldType::ftAutoInc);
    f.Add("B", TFieldType::ftBoolean);
    f.Add("F", TFieldType::ftFloat);
    f.Add("C", TFieldType::ftCurrency);
    f.Add("Amount", TFieldType::ftBCD, 4);
    f.Add("D", TFieldType::ftDate);
    f.Add("T", TFieldType::ftTime);
    f.Add("DT", TFieldType::ftDateTime);
    f.Add("Notes", TFieldType::ftMemo);
    TIndexDefs i;
    i.Add("byName", "Name");
    i.Add("byI", "I", {TIndexOption::ixPrimary});
    plat::data::TIndexDef& x = i.Add("byWideDesc", "Wide;Small", {TIndexOption::ixUnique});
    x.DescFields = "Small";
    x.CaseInsFields = "Wide";
    ds.SetDataBase(&db);
    ds.SetTableName("Parts");
    ds.SetTableDef(false, f, i);
    ds.DoCreateTable();
    ds.DataSetOpen();
    const char* names[] = {"Alpha", "beta", "Gamma", "delta"};
    for (int n = 0; n < 4; ++n)
      addresses.push_back(AddRecord(
          ds, {names[n], std::u16string(u"w") + char16_t(u'a' + n), -n, 60000 + n, n + 1, 100 + n, n % 2 == 0,
               1.5 * n, 2.25 * n, Variant::FromCurrency(123456 * (n + 1)), Variant::FromDateTime(45000 + n),
               Variant::FromDateTime(0.5), Variant::FromDateTime(45000.25 + n),
               n == 3 ? Variant::Null() : Variant("note " + std::string(names[n]))}));
  }
  std::vector<uint8_t> Read(uint32_t Address) {
    std::vector<uint8_t> rec(ds.RecBufSize, 0);
    ds.ReadRecordAt(Address, rec.data());
    ds.SetRecordTrailer(rec.data(), 0, Address);
    return rec;
  }
  std::vector<uint8_t> KeyRec(std::initializer_list<std::pair<int32_t, Variant>> Values) {
    std::vector<uint8_t> rec(ds.RecBufSize, 0);
    for (const auto& v : Values) PutField(ds, rec.data(), v.first, v.second);
    return rec;
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TTestDatabase db;
  TCoreDataSet ds;
  std::vector<uint32_t> addresses;
};

TEST_F(DataSetReadTest, VariantReadsPerType) {
  std::vector<uint8_t> rec = Read(addresses[2]);
  struct Case {
    int32_t field;
    Variant expected;
  } cases[] = {
      {fName, Variant("Gamma")},
      {fWide, Variant(std::u16string(u"wc"))},
      {fSmall, Variant::FromSmallInt(-2)},
      {fWord, Variant(static_cast<int32_t>(60002))},
      {fInt, Variant(static_cast<int32_t>(3))},
      {fAuto, Variant(static_cast<int32_t>(102))},
      {fBool, Variant(true)},
      {fFloat, Variant(3.0)},
      {fCur, Variant(4.5)},
      {fBCD, Variant::FromCurrency(370368)},
      {fDate, Variant::FromDateTime(45002)},
      {fTime, Variant::FromDateTime(0.5)},
      {fDT, Variant::FromDateTime(45002.25)},
  };
  for (const auto& c : cases) {
    Variant v;
    ds.DataSetGetFieldDataFromRecBufAsVariant(rec.data(), c.field, v);
    EXPECT_EQ(v.DebugText(), c.expected.DebugText()) << "field " << c.field;
  }
  rec[static_cast<size_t>(ds.TableDef->InternalFields->GetField(fInt)->NullFlagOffset)] = 0;
  Variant v;
  ds.DataSetGetFieldDataFromRecBufAsVariant(rec.data(), fInt, v);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(ErrorCodeOf([&] { ds.DataSetGetFieldDataFromRecBufAsVariant(rec.data(), fNotes, v); }),
            err::InternalError);
}

TEST_F(DataSetReadTest, PlainReadsAndLengths) {
  std::vector<uint8_t> rec = Read(addresses[0]);
  // The plain read zero-fills the stored size and copies the value.
  char name[32];
  std::memset(name, 'x', sizeof name);
  bool isNull = true;
  ds.DataSetGetFieldDataFromRecBuf(fName, isNull, name, rec.data());
  EXPECT_FALSE(isNull);
  EXPECT_STREQ(name, "Alpha");
  EXPECT_EQ(ds.InternalGetFieldLength(fName, rec.data()), 5);
  EXPECT_EQ(ds.InternalGetFieldLength(fInt, rec.data()), 4);
  EXPECT_EQ(ds.InternalGetFieldLength(fNotes, rec.data()), 10);
  // A blob through the plain read: 8581 naming the field number.
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { ds.DataSetGetFieldDataFromRecBuf(fNotes, isNull, name, rec.data()); }, &custom),
            err::InternalError);
  EXPECT_EQ(custom, "Unable to use this method to access blob fields. Field : 13");
  // A damaged length marker above the stored size (21) is refused before any copy.
  const TInternalFieldItem& f = *ds.TableDef->InternalFields->GetField(fName);
  bytes::PutU16(rec.data() + f.SizeMarkerOffset, 22);
  EXPECT_EQ(ErrorCodeOf([&] { ds.DataSetGetFieldDataFromRecBuf(fName, isNull, name, rec.data()); }, &custom),
            err::InternalError);
  EXPECT_EQ(custom, "Field data length is out of range");
  bytes::PutU16(rec.data() + f.SizeMarkerOffset, 21);
  EXPECT_EQ(ds.InternalGetFieldLength(fName, rec.data()), 21);
  // Reading the current record buffer needs an open dataset.
  ds.LoadRecordBuffer(Read(addresses[1]).data());
  ds.DataSetGetFieldData(fName, isNull, name);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(ds.RecordState, 2);
}

TEST_F(DataSetReadTest, BlobStreams) {
  std::vector<uint8_t> rec = Read(addresses[1]);
  ds.RecordMgr->ReadRecord(addresses[1], rec.data(), true);  // blob buffers belong to this record
  plat::data::TMemoryStream s;
  bool isNull = true;
  ds.GetFieldStream(rec.data(), fNotes, s, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(s.ToString(), "note beta");
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { ds.GetFieldStream(rec.data(), fName, s, isNull); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Unable to use this method to access non-blob fields");
  // A damaged blob length never sizes the stream: the chain walk refuses it.
  const TInternalFieldItem& f = *ds.TableDef->InternalFields->GetField(fNotes);
  bytes::PutU32(rec.data() + f.DataOffset + 4, 0xFFFFFFF0u);
  plat::data::TMemoryStream big;
  EXPECT_ANY_THROW(ds.GetFieldStream(rec.data(), fNotes, big, isNull));
  EXPECT_LT(big.Size(), 1 << 20);
  EXPECT_FALSE(ds.ReadLocked);
  // A value without a chain comes from the file: a damaged blob, not an internal error.
  bytes::PutU32(rec.data() + f.DataOffset, 0);
  bytes::PutU32(rec.data() + f.DataOffset + 4, 9);
  EXPECT_EQ(ErrorCodeOf([&] { ds.GetFieldStream(rec.data(), fNotes, big, isNull); }), 8963u);
}

// A blob length from a damaged record must not size any memory: read under an address-space
// limit far below it, the read ends with 8963.
TEST_F(DataSetReadTest, DamagedBlobLengthAllocatesNothingOfItsSize) {
  std::vector<uint8_t> rec = Read(addresses[1]);
  ds.RecordMgr->ReadRecord(addresses[1], rec.data(), true);
  const TInternalFieldItem& f = *ds.TableDef->InternalFields->GetField(fNotes);
  bytes::PutU32(rec.data() + f.DataOffset + 4, 0xFFFFFFF0u);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t vmKb = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) vmKb = std::strtoull(line.c_str() + 7, nullptr, 10);
    const rlim_t limit = static_cast<rlim_t>((vmKb + 512 * 1024) * 1024);
    const struct rlimit rl = {limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
    int code = 1;
    try {
      plat::data::TMemoryStream s;
      bool isNull = true;
      ds.GetFieldStream(rec.data(), fNotes, s, isNull);
    } catch (const EVrkDatabaseError& e) {
      code = e.ErrorCode() == 8963 ? 0 : 2;
    } catch (const std::bad_alloc&) {
      code = 3;
    } catch (...) {
      code = 4;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the length sized an allocation";
}

TEST_F(DataSetReadTest, CompareTable) {
  const TInternalFields& all = *ds.TableDef->InternalFields;
  struct Case {
    const char* what;
    int32_t field;
    Variant a, b;
    int expected;  // sign
    bool caseIns = false;
    bool partial = false;
  } cases[] = {
      {"string", fName, "abc", "abd", -1},
      {"string prefix, whole", fName, "ab", "abc", -1},
      {"string prefix, partial", fName, "ab", "abc", 0, false, true},
      {"string case", fName, "ABC", "abc", -1},
      {"string case-insensitive", fName, "ABC", "abc", 0, true},
      {"wide", fWide, std::u16string(u"b"), std::u16string(u"a"), 1},
      {"smallint signed", fSmall, -5, 3, -1},
      {"word unsigned", fWord, 65535, 1, 1},
      {"integer", fInt, -1, 1, -1},
      {"autoinc", fAuto, 7, 7, 0},
      {"boolean", fBool, true, false, 1},
      {"float", fFloat, 1.5, 2.5, -1},
      {"currency", fCur, 3.0, 2.0, 1},
      {"bcd above 1e12", fBCD, Variant::FromCurrency(9000000000000000001), Variant::FromCurrency(9000000000000000000),
       1},
      {"date", fDate, Variant::FromDateTime(2), Variant::FromDateTime(1), 1},
      {"time", fTime, Variant::FromDateTime(0.25), Variant::FromDateTime(0.5), -1},
      {"datetime", fDT, Variant::FromDateTime(1.5), Variant::FromDateTime(1.5), 0},
      {"memo compares equal", fNotes, Variant(), Variant(), 0},
      {"null before a value", fInt, Variant::Null(), 5, -1},
      {"value after null", fInt, 5, Variant::Null(), 1},
      {"two nulls", fInt, Variant::Null(), Variant::Null(), 0},
  };
  for (const auto& c : cases) {
    TInternalFields one;
    one.Add()->Assign(*all.GetField(c.field));
    std::vector<uint8_t> a(ds.RecBufSize, 0), b(ds.RecBufSize, 0);
    if (c.field == fNotes) {
      a[static_cast<size_t>(one.GetItem(0)->NullFlagOffset)] = 1;
      b[static_cast<size_t>(one.GetItem(0)->NullFlagOffset)] = 1;
      bytes::PutU32(a.data() + one.GetItem(0)->DataOffset + 4, 3);
    } else {
      PutField(ds, a.data(), c.field, c.a);
      PutField(ds, b.data(), c.field, c.b);
    }
    int32_t at = 99;
    int32_t r = ds.InternalCompareRecords(a.data(), b.data(), at, c.caseIns, c.partial, one);
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.what;
    EXPECT_EQ(at, c.expected == 0 ? -1 : 0) << c.what;
  }
  // Open-low and open-high key states, and a descending search field.
  std::vector<uint8_t> a(ds.RecBufSize, 0), b(ds.RecBufSize, 0);
  PutField(ds, b.data(), fInt, 5);
  const int32_t nullAt = all.GetField(fInt)->NullFlagOffset;
  TSearchFields s;
  s.Add()->Assign(*all.GetField(fInt));
  int32_t at = 0;
  a[static_cast<size_t>(nullAt)] = kNullLow;
  EXPECT_LT(ds.InternalCompareRecords(a.data(), b.data(), at, false, false, s), 0);
  a[static_cast<size_t>(nullAt)] = kNullHigh;
  EXPECT_GT(ds.InternalCompareRecords(a.data(), b.data(), at, false, false, s), 0);
  s.GetItem(0)->SetDescending(true);
  EXPECT_LT(ds.InternalCompareRecords(a.data(), b.data(), at, false, false, s), 0);
  // Types a record does not hold: 10000 with the type name.
  for (TFieldType t : {TFieldType::ftFixedChar, TFieldType::ftLargeint}) {
    TInternalFields bad;
    bad.Add()->Assign(*all.GetField(fInt));
    bad.GetItem(0)->DataType = t;
    PutField(ds, a.data(), fInt, 1);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { ds.InternalCompareRecords(a.data(), b.data(), at, false, false, bad); }, &custom),
              10000u);
    EXPECT_EQ(custom, FieldTypeName(t));
  }
}

TEST_F(DataSetReadTest, LocateWithoutMoving) {
  struct Case {
    const char* what;
    std::string index;
    std::vector<std::string> names;
    std::initializer_list<std::pair<int32_t, Variant>> values;
    TLocateOptions options;
    int expectedI;  // 0: no match
  } cases[] = {
      {"key prefix", "byName", {"Name"}, {{fName, "Gamma"}}, {}, 3},
      {"partial key", "byName", {"Name"}, {{fName, "Gam"}}, {TLocateOption::loPartialKey}, 3},
      {"case differs", "byName", {"Name"}, {{fName, "GAMMA"}}, {}, 0},
      {"case-insensitive on a case-sensitive index", "byName", {"Name"}, {{fName, "GAMMA"}},
       {TLocateOption::loCaseInsensitive}, 3},
      {"first name not a key field", "byName", {"I"}, {{fInt, 2}}, {}, 2},
      {"key field given second", "byName", {"I", "Name"}, {{fInt, 4}, {fName, "delta"}}, {}, 4},
      {"key matches, other field not", "byName", {"Name", "I"}, {{fName, "delta"}, {fInt, 1}}, {}, 0},
      {"no match", "byI", {"I"}, {{fInt, 9}}, {}, 0},
      {"descending key field", "byWideDesc", {"Wide", "Small"}, {{fWide, std::u16string(u"WB")}, {fSmall, -1}},
       {TLocateOption::loCaseInsensitive}, 2},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key = KeyRec(c.values);
    std::vector<uint8_t> result(ds.RecBufSize, 0);
    bool found = ds.DoLocate(c.index, key.data(), false, true, c.options, c.names, result.data());
    EXPECT_EQ(found, c.expectedI != 0) << c.what;
    if (found) {
      Variant v;
      ds.DataSetGetFieldDataFromRecBufAsVariant(result.data(), fInt, v);
      EXPECT_EQ(v.AsInteger(), c.expectedI) << c.what;
    }
    EXPECT_FALSE(ds.ReadLocked) << c.what;
  }
  std::vector<uint8_t> key = KeyRec({{fName, "Gamma"}});
  // A range whose start lies above its end finds nothing on the current index.
  ds.RangeActive = true;
  ds.RangeValid = false;
  EXPECT_FALSE(ds.DoLocate("byName", key.data(), false, true, {}, {"Name"}, nullptr));
  key = KeyRec({{fInt, 3}});
  EXPECT_TRUE(ds.DoLocate("byI", key.data(), false, true, {}, {"I"}, nullptr));
  ds.RangeActive = false;
  key = KeyRec({{fName, "Gamma"}});
  EXPECT_EQ(ErrorCodeOf([&] { ds.DoLocate("byName", key.data(), false, true, {}, {"Nope"}, nullptr); }), 10116u);
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { ds.DoLocate("byX", key.data(), false, true, {}, {"Name"}, nullptr); }, &custom), 9997u);
  EXPECT_EQ(custom, "Index byX");
}

TEST_F(DataSetReadTest, IndexDefinitions) {
  EXPECT_EQ(ds.IndexName(), "byName");
  EXPECT_EQ(ds.GetVisibleIndexCount(), 3);
  EXPECT_EQ(ds.GetKeyFieldCount(), 1);
  plat::data::TIndexDef def;
  ds.GetIndexDef(2, def);
  EXPECT_EQ(def.Name, "byWideDesc");
  EXPECT_EQ(def.Fields, "Wide;Small");
  EXPECT_EQ(def.CaseInsFields, "Wide");
  EXPECT_EQ(def.DescFields, "Small");
  EXPECT_EQ(def.Options.Bits(), (plat::data::TIndexOptions{TIndexOption::ixUnique, TIndexOption::ixDescending,
                                                            TIndexOption::ixCaseInsensitive}
                                     .Bits()));
  ds.GetIndexDef(0, def);
  EXPECT_EQ(def.Fields, "Name");  // the record-id key field is left out
  EXPECT_TRUE(def.Options.Empty());
  ds.GetIndexDef(1, def);
  EXPECT_EQ(def.Options.Bits(), 1u);
  EXPECT_THROW(ds.GetIndexDef(3, def), plat::data::EAssertionFailed);
  EXPECT_EQ(ds.FindIndexForFields("I"), "byI");
  EXPECT_EQ(ds.FindIndexForFields("wide;SMALL"), "byWideDesc");
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { ds.FindIndexForFields("Small"); }, &custom), 9997u);
  EXPECT_EQ(custom, "Small");
  EXPECT_EQ(ds.FieldIndexOf("amount"), fBCD);
  EXPECT_EQ(ds.FieldIndexOf("nope"), -1);
  plat::data::TFieldDef fd;
  ds.AssignFieldDef(fWide, fd);
  EXPECT_EQ(fd.Size, 10);
  EXPECT_EQ(fd.DataType, TFieldType::ftWideString);
}

TEST_F(DataSetReadTest, HashListsFromAnIndexAndFromTheRecords) {
  struct Case {
    const char* field;
    Variant value;
    int32_t record;
  } cases[] = {
      {"Name", "beta", 1},   // key of the current index
      {"I", 3, 2},           // key of another index
      {"Small", -3, 3},      // no index: the records are read
  };
  for (const auto& c : cases) {
    TVrkBaseHash hash(64, 24, 64);
    ds.LoadHashListOfRecords(hash, c.field);
    EXPECT_EQ(hash.Count(), 4) << c.field;
    std::vector<uint8_t> rec(ds.RecBufSize, 0);
    const int32_t index = ds.FieldIndexOf(c.field);
    PutField(ds, rec.data(), index, c.value);
    int64_t length = 0;
    const uint8_t* p = nullptr;
    bool isNull = true;
    ds.GetFieldPointerFromRecBuf(rec.data(), index, length, p, isNull);
    const THashEntry* e = hash.Find(p, static_cast<int32_t>(length));
    ASSERT_NE(e, nullptr) << c.field;
    EXPECT_EQ(e->Data, addresses[static_cast<size_t>(c.record)]) << c.field;
  }
  TVrkBaseHash hash(8, 8, 8);
  EXPECT_THROW(ds.LoadHashListOfRecords(hash, "Nope"), plat::data::EAssertionFailed);

  // Unfiltered, the record list is left alone; filtered, it receives the records that pass,
  // while the hash still holds every record.
  std::vector<uint32_t> records{7};
  TVrkBaseHash all(64, 24, 64);
  ds.LoadHashListOfRecords(all, "I", &records);
  EXPECT_EQ(records, std::vector<uint32_t>{7});
  ds.SetFilter("I > 2");
  ds.SetFiltered(true);
  ds.InternalSetFilter();
  ASSERT_TRUE(ds.FilterMgr->Active);
  TVrkBaseHash filtered(64, 24, 64);
  ds.LoadHashListOfRecords(filtered, "Small", &records);
  EXPECT_EQ(filtered.Count(), 4);
  std::sort(records.begin(), records.end());
  std::vector<uint32_t> passing{addresses[2], addresses[3]};
  std::sort(passing.begin(), passing.end());
  EXPECT_EQ(records, passing);
  ds.SetFiltered(false);
  ds.ResetFilter();
}

TEST_F(DataSetReadTest, BookmarksOfReusedSlotsAreInvalid) {
  std::vector<uint8_t> rec = Read(addresses[3]);
  uint8_t mark[8];
  ds.GetBookmarkFromRecBuf(rec.data(), mark);
  EXPECT_EQ(bytes::GetU32(mark), addresses[3]);
  EXPECT_TRUE(ds.IsBookmarkValid(mark));
  // Delete the record and its keys, then add another: it takes the freed slot.
  ds.LockTableWrite();
  for (int32_t x = 0; x < ds.IndexMgr->Count(); ++x) {
    TIndexItem& index = *ds.IndexMgr->GetItem(x);
    index.SetKeyFromRecBuf(rec.data(), nullptr);
    ASSERT_EQ(index.FindKey(2), 0);
    index.DeleteKey();
  }
  ds.RecordMgr->DeleteRecord(addresses[3]);
  ds.UnlockTable();
  EXPECT_FALSE(ds.IsBookmarkValid(mark));
  uint32_t again = AddRecord(ds, {"epsilon", std::u16string(u"we"), 5, 5, 5, 5, true, 5.0, 5.0,
                                  Variant::FromCurrency(5), Variant::FromDateTime(5), Variant::FromDateTime(0.1),
                                  Variant::FromDateTime(5), Variant::Null()});
  EXPECT_EQ(again, addresses[3]);
  EXPECT_FALSE(ds.IsBookmarkValid(mark));
  std::vector<uint8_t> now = Read(again);
  ds.GetBookmarkFromRecBuf(now.data(), mark);
  EXPECT_TRUE(ds.IsBookmarkValid(mark));
  EXPECT_TRUE(ds.SameRecord(now.data(), now.data(), true, true));
  EXPECT_FALSE(ds.SameRecord(now.data(), rec.data(), true, false));
  EXPECT_TRUE(ds.OwnsRecord(now.data()));
  bytes::PutU32(mark, 0);
  EXPECT_FALSE(ds.IsBookmarkValid(mark));
}

TEST_F(DataSetReadTest, LockBracketsPutBackTheLevelTheyFound) {
  db.lockLog.clear();
  {
    TVrkDataSet::TLockBracket read(ds, false);
    EXPECT_TRUE(ds.ReadLocked);
    {
      TVrkDataSet::TLockBracket inner(ds, false);  // takes nothing
      TVrkDataSet::TLockBracket write(ds, true);
      EXPECT_TRUE(ds.WriteLocked);
    }
    EXPECT_TRUE(ds.ReadLocked);
    EXPECT_FALSE(ds.WriteLocked);
  }
  EXPECT_FALSE(ds.ReadLocked);
  EXPECT_EQ(db.lockLog, (std::vector<std::string>{"L1", "U", "L4", "U", "L1", "U"}));
  // A failing header write still releases the lock and clears the flags.
  ds.LockTableWrite();
  TTableHeader& h = *ds.TableDef->Header;
  std::vector<uint8_t> saved = h.Buffer;
  h.Buffer.resize(8);
  db.lockLog.clear();
  EXPECT_ANY_THROW(ds.UnlockTable());
  EXPECT_EQ(db.lockLog, std::vector<std::string>{"U"});
  EXPECT_FALSE(ds.ReadLocked);
  EXPECT_FALSE(ds.WriteLocked);
  h.Buffer = saved;
}

TEST_F(DataSetReadTest, ASecondConnectionsWriteIsSeenAtTheNextLock) {
  TTestDatabase other(dir.File("parts.vrk"), false);
  TCoreDataSet second;
  second.SetDataBase(&other);
  second.SetTableName("Parts");
  second.DataSetOpen();
  for (int i = 0; i < 2; ++i) {  // the fixture's own writes count as changes once
    ds.LockTableRead();
    ds.UnlockTable();
  }
  EXPECT_FALSE(ds.TableChanged());
  ds.CacheBlobs = true;
  ds.SetStateForTest(plat::data::TDataSetState::dsBrowse);
  std::vector<uint8_t> rec = Read(addresses[0]);
  plat::data::TMemoryStream s;
  s.WriteBuffer("cached", 6);
  ds.CacheBlob(rec.data(), fNotes, s);
  EXPECT_EQ(ds.BlobCache.Count(), 1u);
  uint32_t added = AddRecord(second, {"zeta", std::u16string(u"wz"), 9, 9, 9, 9, false, 9.0, 9.0,
                                      Variant::FromCurrency(9), Variant::FromDateTime(9), Variant::FromDateTime(0.9),
                                      Variant::FromDateTime(9), "from the second"});
  ds.LockTableRead();
  EXPECT_TRUE(ds.TableChanged());
  EXPECT_EQ(ds.BlobCache.Count(), 0u);
  ds.UnlockTable();
  TCompoundList list;
  ds.GetRecordAddresses(list);
  EXPECT_EQ(list.GetCount(), 5);
  std::vector<uint8_t> key = KeyRec({{fName, "zeta"}});
  std::vector<uint8_t> result(ds.RecBufSize, 0);
  EXPECT_TRUE(ds.DoLocate("byName", key.data(), false, true, {}, {"Name"}, result.data()));
  EXPECT_EQ(bytes::GetU32(result.data() + ds.TableDef->RecordSize), added);
  ds.SetStateForTest(plat::data::TDataSetState::dsInactive);
}

TEST_F(DataSetReadTest, TheBlobCacheKeepsItsLimit) {
  ds.CacheBlobs = true;
  ds.BlobCache.SetMaxBytes(100);
  ds.SetStateForTest(plat::data::TDataSetState::dsBrowse);
  std::vector<uint8_t> rec = Read(addresses[0]);
  auto put = [&](uint32_t Address, char Fill) {
    ds.SetRecordTrailer(rec.data(), 0, Address);
    plat::data::TMemoryStream s;
    std::string data(40, Fill);
    s.WriteBuffer(data.data(), 40);
    ds.CacheBlob(rec.data(), fNotes, s);
  };
  auto cached = [&](uint32_t Address) {
    ds.SetRecordTrailer(rec.data(), 0, Address);
    plat::data::TMemoryStream s;
    return ds.ReadCachedBlob(rec.data(), fNotes, s) ? s.ToString() : std::string("-");
  };
  put(1, 'a');
  put(2, 'b');
  EXPECT_EQ(cached(1), std::string(40, 'a'));  // 1 is now the most recent
  put(3, 'c');                                 // 120 bytes: the least recent (2) leaves
  EXPECT_EQ(cached(2), "-");
  EXPECT_EQ(cached(1), std::string(40, 'a'));
  EXPECT_EQ(cached(3), std::string(40, 'c'));
  EXPECT_LE(ds.BlobCache.Bytes(), 100u);
  put(4, 'd');
  ds.BlobCache.SetMaxBytes(30);  // a value above the limit is not kept
  EXPECT_EQ(ds.BlobCache.Count(), 0u);
  put(5, 'e');
  EXPECT_EQ(cached(5), "-");
  EXPECT_EQ(TVrkBlobCache::kDefaultMaxBytes, size_t{16} << 20);
  // Outside browse state nothing is cached.
  ds.SetStateForTest(plat::data::TDataSetState::dsEdit);
  EXPECT_EQ(cached(1), "-");
  ds.SetStateForTest(plat::data::TDataSetState::dsInactive);
}

}  // namespace
