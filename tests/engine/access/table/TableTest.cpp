// The table components over the test database: buffers and bookmarks, the edit cycle and its
// locks, Locate/Lookup, keys and ranges, master-detail, blob streams, the create and
// restructure checks, and import.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkBytes.h"
#include "platform/data/DataLink.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/VectorDataSet.h"

namespace sarnov::accesstest {
namespace {

using plat::data::TBlobStreamMode;
using plat::data::TBookmark;
using plat::data::TDataSetState;
using plat::data::TFieldType;
using plat::data::TIndexOption;
using plat::data::Variant;

// A table with its framework internals reachable by the tests.
class TTestTable : public TVrkTable {
public:
  using TVrkBaseTable::InternalDelete;
  uint8_t* Active() { return ActiveBuffer(); }
  void SyncCursor() { InternalSetToRecord(ActiveBuffer()); }
};

TBookmark Mark(uint32_t Address, uint32_t Id) {
  TBookmark b(8, 0);
  bytes::PutU32(b.data(), Address);
  bytes::PutU32(b.data() + 4, Id);
  return b;
}

class TableTest : public ::testing::Test {
protected:
  TableTest() : db(dir.File("t.vrk"), true) {}

  // Parts(ID Integer, Name String 20, Amount Float, Notes Memo) by ID and by Name.
  void Create(TTestTable& T, const std::string& Name, bool WithIndexes = true) {
    T.SetDataBase(&db);
    T.SetTableName(Name);
    T.FieldDefs().Add("ID", TFieldType::ftInteger);
    T.FieldDefs().Add("Name", TFieldType::ftString, 20);
    T.FieldDefs().Add("Amount", TFieldType::ftFloat);
    T.FieldDefs().Add("Notes", TFieldType::ftMemo);
    if (WithIndexes) {
      T.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
      T.IndexDefs().Add("byName", "Name");
    }
    ASSERT_TRUE(T.CreateTable());
  }
  void Fill(TTestTable& T, int Count) {
    for (int i = 1; i <= Count; ++i) {
      T.Append();
      T.FieldByName("ID").SetAsInteger(i * 10);
      T.FieldByName("Name").SetAsString("N" + std::to_string(100 - i));
      T.FieldByName("Amount").SetAsFloat(i * 1.5);
      T.Post();
    }
  }
  std::vector<int> Ids(TTestTable& T) {
    std::vector<int> ids;
    T.First();
    while (!T.Eof()) {
      ids.push_back(T.FieldByName("ID").AsInteger());
      T.Next();
    }
    return ids;
  }

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TTestDatabase db;
  TTestTable t;
};

TEST_F(TableTest, BufferLayoutAndBookmarkOrder) {
  Create(t, "Parts");
  t.Open();
  EXPECT_EQ(t.CalcFieldsOffset(), t.RecBufSize + 1);
  EXPECT_EQ(t.RecordBufferSize(), t.InfoOffset() + 16);
  // -1/0/1 by (address, record id); an empty bookmark sorts first.
  struct Case {
    TBookmark a, b;
    int expected;
  } cases[] = {
      {Mark(100, 1), Mark(200, 1), -1}, {Mark(200, 1), Mark(100, 1), 1}, {Mark(100, 1), Mark(100, 2), -1},
      {Mark(100, 2), Mark(100, 1), 1},  {Mark(100, 7), Mark(100, 7), 0}, {{}, {}, 0},
      {{}, Mark(1, 1), -1},             {Mark(1, 1), {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(t.CompareBookmarks(c.a, c.b), c.expected);
}

TEST_F(TableTest, AppendNavigateLocateLookup) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 5);
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(Ids(t), (std::vector<int>{10, 20, 30, 40, 50}));
  ASSERT_TRUE(t.Locate("Name", Variant("N97"), {}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 30);
  // A Lookup miss gives Null and leaves the cursor where it was.
  EXPECT_TRUE(t.Lookup("ID", Variant(999), "Name").IsNullOrEmpty());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 30);
  EXPECT_EQ(t.Lookup("ID", Variant(40), "Name").AsString(), "N96");
  // Case-insensitive Locate on a case-sensitive index still finds the record.
  ASSERT_TRUE(t.Locate("Name", Variant("n99"), {plat::data::TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 10);
  // Bookmarks come back to their record.
  const TBookmark bm = t.GetBookmark();
  t.Last();
  t.GotoBookmark(bm);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 10);
}

// After Post the posted record is the current one, wherever its key falls in the current
// index (first, between, last), and Next and Prior step to its neighbours in that order.
TEST_F(TableTest, PostLeavesTheCursorOnThePostedRecordInEveryIndexOrder) {
  Create(t, "Parts");
  t.Open();
  // ID and Name sort in opposite orders: a record last by ID is first by Name.
  struct Row {
    int id;
    const char* name;
  } rows[] = {{50, "E"}, {10, "J"}, {30, "G"}, {70, "A"}, {20, "H"}, {60, "B"}, {40, "F"}};
  for (const char* index : {"byID", "byName"}) {
    SCOPED_TRACE(index);
    t.SetIndexName(index);
    t.First();
    while (!t.Eof()) t.Delete();
    std::vector<std::pair<std::string, int>> order;  // (key in this index, id)
    for (const Row& r : rows) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(r.id);
      t.FieldByName("Name").SetAsString(r.name);
      t.Post();
      ASSERT_EQ(t.FieldByName("ID").AsInteger(), r.id);
      char key[16];
      std::snprintf(key, sizeof key, "%08d", r.id);
      order.emplace_back(std::string(index) == "byID" ? std::string(key) : std::string(r.name), r.id);
      std::sort(order.begin(), order.end());
      const size_t at = static_cast<size_t>(
          std::find_if(order.begin(), order.end(), [&](const auto& P) { return P.second == r.id; }) - order.begin());
      if (at + 1 < order.size()) {
        t.Next();
        EXPECT_EQ(t.FieldByName("ID").AsInteger(), order[at + 1].second);
        t.Prior();
        EXPECT_EQ(t.FieldByName("ID").AsInteger(), r.id);
      }
      if (at > 0) {
        t.Prior();
        EXPECT_EQ(t.FieldByName("ID").AsInteger(), order[at - 1].second);
      }
    }
  }
}

// Appends in random order fill several leaves of the primary index; then a duplicate of
// every key, the first and last of each leaf among them, is refused (9729) and changes
// nothing, each refusal between appends of new keys that move the index elsewhere.
TEST_F(TableTest, DuplicateKeysAreRefusedWhereverTheyLieInTheIndex) {
  Create(t, "Parts");
  t.Open();
  std::vector<int> ids(1200);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i) * 2;
  std::mt19937 rng(7);
  std::shuffle(ids.begin(), ids.end(), rng);
  auto append = [&](int Id) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(Id);
    t.FieldByName("Name").SetAsString("N" + std::to_string(Id));
    t.Post();
  };
  for (int id : ids) append(id);
  std::shuffle(ids.begin(), ids.end(), rng);
  int next = 1;  // odd keys are new
  for (int id : ids) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    EXPECT_EQ(ErrorCodeOf([&] { t.Post(); }), err::KeyViolation) << id;
    t.Cancel();
    append(next);
    next += 2;
  }
  EXPECT_EQ(t.RecordCount(), 2400);
  std::vector<int> all = Ids(t);
  std::vector<int> want(2400);
  for (int i = 0; i < 2400; ++i) want[static_cast<size_t>(i)] = i;
  EXPECT_EQ(all, want);
}

// A text field reads back as its stored bytes with zeros after them to the end of the
// caller's buffer, whatever the buffer held and whatever longer value was read before; a null
// reads as zeros and false. A length marker above the stored size is refused before any copy.
TEST_F(TableTest, TextFieldsReadBackZeroFilledAndADamagedLengthIsRefused) {
  Create(t, "Parts");
  t.Open();
  const std::string full(20, 'z');
  const char* names[] = {nullptr, "", "a", full.c_str(), "bc"};
  for (int i = 0; i < 5; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    if (names[i]) t.FieldByName("Name").SetAsString(names[i]);
    t.Post();
  }
  plat::data::TField& name = t.FieldByName("Name");
  const size_t size = static_cast<size_t>(name.DataSize());
  ASSERT_GE(size, full.size());
  t.First();
  for (int i = 0; i < 5; ++i, t.Next()) {
    SCOPED_TRACE(i);
    ASSERT_EQ(t.FieldByName("ID").AsInteger(), i);
    std::vector<uint8_t> got(size, 0xAA), want(size, 0);
    if (names[i]) std::memcpy(want.data(), names[i], std::strlen(names[i]));
    EXPECT_EQ(name.GetData(got.data()), names[i] != nullptr);
    EXPECT_EQ(got, want);
    EXPECT_EQ(name.AsString(), names[i] ? names[i] : "");
  }
  t.Last();
  const TInternalFieldItem& f = *t.TableDef->InternalFields->FindField("Name");
  uint8_t* marker = t.Active() + f.SizeMarkerOffset;
  const uint16_t kept = bytes::GetU16(marker);
  bytes::PutU16(marker, static_cast<uint16_t>(f.FieldSize + 1));
  std::vector<uint8_t> got(size, 0xAA);
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { name.GetData(got.data()); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Field data length is out of range");
  EXPECT_EQ(got, std::vector<uint8_t>(size, 0xAA));
  bytes::PutU16(marker, kept);
  EXPECT_EQ(name.AsString(), "bc");
}

TEST_F(TableTest, EditPostAndDeleteLeaveNoLockBehind) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 3);
  ASSERT_TRUE(t.Locate("ID", Variant(20), {}));
  t.Edit();
  t.FieldByName("Amount").SetAsFloat(99);
  t.Post();
  EXPECT_FALSE(t.WriteLocked);
  EXPECT_DOUBLE_EQ(t.Lookup("ID", Variant(20), "Amount").AsFloat(), 99);
  t.Delete();
  EXPECT_FALSE(t.WriteLocked);
  EXPECT_EQ(Ids(t), (std::vector<int>{10, 30}));
  // The kept write lock of SetTableLock stays until released.
  t.SetTableLock(true);
  EXPECT_TRUE(t.WriteLocked);
  t.SetTableLock(false);
  EXPECT_FALSE(t.WriteLocked);
  t.EmptyTable();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.IsEmpty());
}

TEST_F(TableTest, DeleteWithAnotherRecordsBufferRaisesAndUnlocks) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 2);
  t.First();
  t.Next();
  const std::vector<uint8_t> second(t.Active(), t.Active() + t.RecBufSize);
  t.First();
  t.SyncCursor();
  // The core is on the first record; the buffer holds the second.
  std::memcpy(t.Active(), second.data(), second.size());
  EXPECT_EQ(ErrorCodeOf([&] { t.InternalDelete(); }), 8708u);
  EXPECT_FALSE(t.WriteLocked);
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST_F(TableTest, KeysAndRanges) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 6);  // IDs 10..60
  EXPECT_TRUE(t.FindKey({Variant(40)}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 40);
  EXPECT_FALSE(t.FindKey({Variant(41)}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 40);
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  // Nearest past the last key: the last record.
  t.SetKey();
  t.FieldByName("ID").SetAsInteger(1000);
  t.GotoNearest();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 60);

  struct Case {
    std::vector<Variant> start, end;
    std::vector<int> ids;
  } cases[] = {
      {{Variant(20)}, {Variant(40)}, {20, 30, 40}},
      {{Variant(50)}, {Variant(20)}, {}},  // start above end
      {{Variant(60)}, {Variant(60)}, {60}},
  };
  for (const Case& c : cases) {
    t.SetRange(c.start, c.end);
    EXPECT_EQ(Ids(t), c.ids);
    EXPECT_EQ(t.RecordCount(), static_cast<int>(c.ids.size()));
    if (!c.ids.empty()) {
      t.First();
      EXPECT_EQ(t.RecNo(), 1);
    }
  }
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 6);
  // The range dialog's way: edit the range records, then apply.
  t.SetRangeStart();
  t.FieldByName("ID").SetAsInteger(20);
  t.SetRangeEnd();
  t.FieldByName("ID").SetAsInteger(30);
  t.ApplyRange();
  EXPECT_EQ(Ids(t), (std::vector<int>{20, 30}));
  t.EditRangeEnd();
  t.FieldByName("ID").SetAsInteger(40);
  t.ApplyRange();
  EXPECT_EQ(Ids(t), (std::vector<int>{20, 30, 40}));
  EXPECT_EQ(t.KeyMode(), 0);
  t.CancelRange();

  // A bad index name raises 9997 and changes nothing.
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { t.SetIndexName("nope"); }, &custom), 9997u);
  EXPECT_EQ(custom, "Index nope");
  EXPECT_EQ(t.GetIndexName(), "byID");
  t.SetIndexName("byName");
  EXPECT_EQ(t.GetIndexFieldNames(), "Name");
  EXPECT_EQ(Ids(t), (std::vector<int>{60, 50, 40, 30, 20, 10}));
  // Prefix range on a String key from fewer characters is a plain range here.
  t.SetRange({Variant("N95")}, {Variant("N97")});
  EXPECT_EQ(Ids(t), (std::vector<int>{50, 40, 30}));
}

TEST_F(TableTest, TableWithoutIndexesReportsNoIndexName) {
  Create(t, "Plain", false);
  t.Open();
  Fill(t, 3);
  EXPECT_EQ(t.IndexName(), kLogicalRecNoIndex);
  EXPECT_EQ(t.GetIndexName(), "");
  EXPECT_EQ(Ids(t), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(ErrorCodeOf([&] { t.SetRange({Variant(1)}, {Variant(2)}); }), 9997u);
}

TEST_F(TableTest, MasterDetailFollowsMasterAndPrefillsKeys) {
  Create(t, "Master");
  t.Open();
  Fill(t, 3);
  TTestTable detail;
  detail.SetDataBase(&db);
  detail.SetTableName("Lines");
  detail.FieldDefs().Add("MasterID", TFieldType::ftInteger);
  detail.FieldDefs().Add("Line", TFieldType::ftInteger);
  detail.IndexDefs().Add("byMaster", "MasterID;Line", {TIndexOption::ixPrimary});
  ASSERT_TRUE(detail.CreateTable());
  detail.Open();
  for (auto [m, l] : {std::pair{10, 1}, {20, 1}, {20, 2}, {30, 1}}) {
    detail.Append();
    detail.FieldByName("MasterID").SetAsInteger(m);
    detail.FieldByName("Line").SetAsInteger(l);
    detail.Post();
  }
  plat::data::TDataSource source;
  source.SetDataSet(&t);
  detail.SetMasterSource(&source);
  detail.SetMasterFields("ID");
  t.First();
  t.Next();  // master 20
  EXPECT_EQ(detail.RecordCount(), 2);
  t.Next();  // master 30
  EXPECT_EQ(detail.RecordCount(), 1);
  detail.Insert();
  EXPECT_EQ(detail.FieldByName("MasterID").AsInteger(), 30);
  detail.Cancel();
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(detail.RecordCount(), 4);
  // Linked before opening: the first read applies the master range.
  detail.Close();
  detail.SetMasterSource(&source);
  t.First();
  t.Next();
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 2);
  EXPECT_EQ(detail.FieldByName("MasterID").AsInteger(), 20);
  detail.SetMasterSource(nullptr);
}

TEST_F(TableTest, BlobStreams) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 1);
  plat::data::TField& notes = t.FieldByName("Notes");
  // Writing outside edit mode is refused.
  EXPECT_THROW(t.CreateBlobStream(&notes, TBlobStreamMode::bmWrite), plat::data::EDatabaseError);
  t.Edit();
  {
    auto s = t.CreateBlobStream(&notes, TBlobStreamMode::bmWrite);
    s->WriteBuffer("hello", 5);
    static_cast<TBlobStream&>(*s).Close();
  }
  t.Post();
  EXPECT_EQ(notes.AsString(), "hello");
  // bmReadWrite starts from the stored value and stores what was appended.
  t.Edit();
  {
    auto s = t.CreateBlobStream(&notes, TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(s->Size(), 5);
    s->Seek(0, plat::data::TSeekOrigin::soEnd);
    s->WriteBuffer(" world", 6);
    // No Close(): the destructor stores it.
  }
  t.Post();
  EXPECT_EQ(notes.AsString(), "hello world");
  // Only read through bmReadWrite: nothing to store.
  t.Edit();
  {
    auto s = t.CreateBlobStream(&notes, TBlobStreamMode::bmReadWrite);
    EXPECT_FALSE(static_cast<TBlobStream&>(*s).Modified());
  }
  EXPECT_FALSE(t.Modified());
  t.Cancel();
  // An emptied stream stores null.
  t.Edit();
  {
    auto s = t.CreateBlobStream(&notes, TBlobStreamMode::bmWrite);
    static_cast<TBlobStream&>(*s).Close();
  }
  t.Post();
  EXPECT_TRUE(notes.IsNull());
}

TEST_F(TableTest, CreateAndRestructureChecks) {
  // Creating without a database, inside a transaction, or encrypted on a plain database.
  TTestTable a;
  a.SetTableName("A");
  a.FieldDefs().Add("X", TFieldType::ftInteger);
  EXPECT_EQ(ErrorCodeOf([&] { a.CreateTable(); }), 10112u);
  a.SetDataBase(&db);
  db.StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { a.CreateTable(); }), 10122u);
  db.Commit();
  a.SetEncryptionLevel(TEncryptionLevel::encStrong);
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { a.CreateTable(); }, &custom), 10766u);
  EXPECT_EQ(custom, "This database does not use/support encryption");
  // A BCD field is no stored field type; nothing is created.
  TTestTable b;
  b.SetDataBase(&db);
  b.SetTableName("B");
  b.FieldDefs().Add("X", TFieldType::ftInteger);
  b.FieldDefs().Add("Amount", TFieldType::ftBCD, 4);
  EXPECT_EQ(ErrorCodeOf([&] { b.CreateTable(); }, &custom), 10000u);
  EXPECT_EQ(custom, "BCD");
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  EXPECT_EQ(std::count(names.begin(), names.end(), "B"), 0);

  Create(t, "Parts");
  struct Case {
    int32_t blobSize;
    uint32_t code;
  } cases[] = {{63, 10029}, {65537, 10029}};
  for (const Case& c : cases) {
    TVrkTable::TRestructureOptions o;
    o.ChangeBlobSize = true;
    o.BlobSize = c.blobSize;
    EXPECT_EQ(ErrorCodeOf([&] { t.RestructureTable(o); }, &custom), c.code);
  }
  EXPECT_EQ(custom, "65537 is not a valid value (min. length 64, max. length 65536) bytes");
  db.StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { t.RestructureTable({}); }), 10122u);
  db.Commit();
  t.Open();
  EXPECT_THROW(t.RestructureTable({}), plat::data::EDatabaseError);  // open
  t.Close();
  TVrkTable m;
  m.SetDataBase(&db);
  m.SetMemory(true);
  EXPECT_EQ(ErrorCodeOf([&] { m.RestructureTable({}); }), 10766u);
}

TEST_F(TableTest, ImportReportsProgressByHalfEvenSteps) {
  Create(t, "Parts");
  t.Open();
  EXPECT_EQ(ErrorCodeOf([&] {
              plat::data::TVectorDataSet none;
              t.ImportData(none);
            }),
            8576u);
  t.GetRestructureFieldDefs().GetItem(0)->SetSourceName("ID");
  t.GetRestructureFieldDefs().GetItem(1)->SetSourceName("Title");
  t.GetRestructureFieldDefs().GetItem(2)->SetSourceName("Price");
  struct Case {
    int rows;
    std::vector<int> progress;  // first calls and the count
    size_t calls;
  } cases[] = {{40, {5, 10, 15}, 20}, {50, {4, 8, 12}, 25}, {10, {}, 0}};
  int idBase = 0;
  for (const Case& c : cases) {
    plat::data::TVectorDataSet src;
    src.FieldDefs().Add("ID", TFieldType::ftInteger);
    src.FieldDefs().Add("Title", TFieldType::ftString, 20);
    src.FieldDefs().Add("Price", TFieldType::ftString, 20);
    for (int i = 0; i < c.rows; ++i)
      src.AddRow({Variant(idBase + i), Variant("T" + std::to_string(i)), Variant(i == 3 ? "abc" : std::to_string(i))});
    src.Open();
    std::vector<int> seen;
    t.SetOnUpdateProgress([&](int Percent, bool&) { seen.push_back(Percent); });
    DBLogger().ClearLines();
    t.ImportData(src);
    EXPECT_EQ(seen.size(), c.calls) << c.rows;
    for (size_t i = 0; i < c.progress.size() && i < seen.size(); ++i) EXPECT_EQ(seen[i], c.progress[i]);
    int starting = 0, converted = 0;
    for (const std::string& l : DBLogger().Lines()) {
      if (l.find("Starting import") != std::string::npos) ++starting;
      if (l.find("could not be converted") != std::string::npos) ++converted;
    }
    EXPECT_EQ(starting, 1);
    EXPECT_EQ(converted, 1);
    idBase += c.rows;
  }
  EXPECT_EQ(t.RecordCount(), 100);
}

TEST_F(TableTest, NullBlobsCopyAndClearWithoutError) {
  TTestTable src;
  Create(src, "Src");
  src.Open();
  Fill(src, 3);
  ASSERT_TRUE(src.Locate("ID", Variant(20), {}));
  src.Edit();
  src.FieldByName("Notes").SetAsString("kept");
  src.Post();
  Create(t, "Parts");
  t.Open();
  const char* names[] = {"ID", "Name", "Amount", "Notes"};
  for (int i = 0; i < 4; ++i) t.GetRestructureFieldDefs().GetItem(i)->SetSourceName(names[i]);
  DBLogger().ClearLines();
  t.ImportData(src);
  int errorsLogged = -1;
  for (const std::string& l : DBLogger().Lines())
    if (l.find("Errors detected = ") != std::string::npos) errorsLogged = std::stoi(l.substr(l.find("= ") + 2));
  EXPECT_EQ(errorsLogged, 0);
  std::vector<std::string> notes;
  for (t.First(); !t.Eof(); t.Next()) notes.push_back(t.FieldByName("Notes").IsNull() ? "NULL" : t.FieldByName("Notes").AsString());
  EXPECT_EQ(notes, (std::vector<std::string>{"NULL", "kept", "NULL"}));
  // Clearing a stored blob leaves it null.
  ASSERT_TRUE(t.Locate("ID", Variant(20), {}));
  t.Edit();
  t.FieldByName("Notes").Clear();
  t.Post();
  ASSERT_TRUE(t.Locate("ID", Variant(20), {}));
  EXPECT_TRUE(t.FieldByName("Notes").IsNull());
}

TEST_F(TableTest, DefaultsFiltersAndPrivileges) {
  Create(t, "Parts");
  // Amount unreadable (hidden), Notes without Update data (read-only).
  db.fieldPrivileges = [](const std::string& Name) {
    if (Name == "Amount") return 0x7FFFFFFFu & ~privReadData;
    return Name == "Notes" ? 0x7FFFFFFFu & ~privUpdateData : 0x7FFFFFFFu;
  };
  t.Open();
  EXPECT_FALSE(t.FieldByName("Amount").Visible());
  EXPECT_TRUE(t.FieldByName("Notes").ReadOnly());
  // Made writable by hand, the engine still refuses the blob when the stream is closed, and
  // the error reaches the caller.
  t.FieldByName("Notes").SetReadOnly(false);
  EXPECT_TRUE(t.CanModify());
  t.FieldByName("Name").SetDefaultExpression("dflt");
  t.Insert();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "dflt");
  t.FieldByName("ID").SetAsInteger(1);
  t.Post();
  t.Edit();
  EXPECT_EQ(ErrorCodeOf([&] { t.FieldByName("Notes").SetAsString("x"); }), 10624u);
  // Left to its destructor, the same refusal is logged, not thrown.
  DBLogger().ClearLines();
  EXPECT_NO_THROW({
    auto s = t.CreateBlobStream(&t.FieldByName("Notes"), TBlobStreamMode::bmWrite);
    s->WriteBuffer("y", 1);
  });
  bool logged = false;
  for (const std::string& l : DBLogger().Lines()) logged |= l.find("TBlobStream.Close") != std::string::npos;
  EXPECT_TRUE(logged);
  t.Cancel();
  // An invalid filter raises and leaves the table unfiltered.
  t.SetFilter("ID >");
  EXPECT_EQ(ErrorCodeOf([&] { t.SetFiltered(true); }), 10051u);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(TableTest, PostOverAnotherWritersUpdateFailsAndFreesTheLock) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 2);
  TTestDatabase otherDb(dir.File("t.vrk"), false);
  TTestTable other;
  other.SetDataBase(&otherDb);
  other.SetTableName("Parts");
  other.Open();
  ASSERT_TRUE(t.Locate("ID", Variant(20), {}));
  t.Edit();
  t.FieldByName("Amount").SetAsFloat(1);
  // The other connection updates the record through the core (no record lock taken).
  ASSERT_TRUE(other.Locate("ID", Variant(20), {}));
  other.LoadRecordBuffer(other.Active());
  other.DataSetSetFieldData(2, 8, &other, true);
  other.LockTableWrite();
  other.TVrkDataSet::UpdateRecord();
  other.UnlockTable();
  EXPECT_EQ(ErrorCodeOf([&] { t.Post(); }), 8708u);
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  EXPECT_FALSE(t.WriteLocked);
  other.SetTableLock(true);  // free for the other writer at once
  other.SetTableLock(false);
  t.Cancel();
}

TEST_F(TableTest, FilteredRecNoFindRecordAndFieldWrites) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 5);
  // While filtered RecNo is the position in the filtered list both ways.
  t.SetFilter("ID > 20");
  t.SetFiltered(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{30, 40, 50}));
  ASSERT_TRUE(t.Locate("ID", Variant(40), {}));
  EXPECT_EQ(t.RecNo(), 2);
  t.SetRecNo(t.RecNo());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 40);
  t.SetFiltered(false);
  // FindFirst/FindNext filter for the search only.
  t.SetFilter("Amount > 4");
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 30);
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 40);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 5);
  // A String of Size 20 takes 20 characters, never 21: the field cuts a longer text, and a
  // raw buffer of 21 characters is refused.
  t.Edit();
  t.FieldByName("Name").SetAsString(std::string(21, 'x'));
  std::string raw(21, 'y');
  raw.resize(24, '\0');
  EXPECT_EQ(ErrorCodeOf([&] { t.FieldByName("Name").SetData(raw.data()); }), 8581u);
  t.Post();
  EXPECT_EQ(t.FieldByName("Name").AsString(), std::string(20, 'x'));
}

TEST_F(TableTest, DateWritesKeepTheirRounding) {
  TTestTable d;
  d.SetDataBase(&db);
  d.SetTableName("Dates");
  d.FieldDefs().Add("D", TFieldType::ftDate);
  d.FieldDefs().Add("T", TFieldType::ftTime);
  d.FieldDefs().Add("DT", TFieldType::ftDateTime);
  ASSERT_TRUE(d.CreateTable());
  d.Open();
  const double ms = 1.0 / 86400000.0;
  struct Case {
    const char* field;
    double given, stored;
  } cases[] = {
      {"D", 45000.75, 45000}, {"T", 45000.25, 0.25}, {"DT", 45000.5 + 0.4 * ms, 45000.5},
      {"DT", 45000.5 + 0.6 * ms, 45000.5 + ms},
  };
  d.Append();
  for (const Case& c : cases) {
    d.FieldByName(c.field).SetAsDateTime(c.given);
    EXPECT_NEAR(d.FieldByName(c.field).AsDateTime(), c.stored, 1e-12) << c.field << " " << c.given;
  }
  d.Post();
}

TEST_F(TableTest, VersionIsTheEngineVersionBeforeATableIsOpened) {
  EXPECT_EQ(t.Version(), "1.41.02");
  Create(t, "Parts");
  t.Open();
  EXPECT_EQ(t.Version(), t.TableDef->Version);  // the table's own once open
}

TEST_F(TableTest, FieldDefsOfAClosedTableOpenItOnlyForAMoment) {
  Create(t, "Parts");
  TTestTable c;
  c.SetDataBase(&db);
  c.SetTableName("Parts");
  c.FieldDefs().Update();
  ASSERT_EQ(c.FieldDefs().Count(), 4);
  EXPECT_EQ(c.FieldDefs().Items(1).Name, "Name");
  EXPECT_EQ(c.FieldDefs().Items(1).Size, 20);
  EXPECT_FALSE(c.CursorOpen());
  EXPECT_FALSE(c.ReadOnly());
  // A table that does not exist leaves the settings as they were too.
  c.SetTableName("Missing");
  EXPECT_ANY_THROW(c.FieldDefs().Update());
  EXPECT_FALSE(c.CursorOpen());
  EXPECT_FALSE(c.ReadOnly());
}

}  // namespace
}  // namespace sarnov::accesstest

namespace sarnov::accesstest {
namespace {

// Null key values sort before every value, in the index and in the dataset's own record
// comparison alike (a scan along the index relies on both agreeing).
TEST_F(TableTest, NullKeysSortFirstInIndexAndComparison) {
  t.SetDataBase(&db);
  t.SetTableName("Q");
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("Qty", TFieldType::ftFloat);
  t.IndexDefs().Add("byQty", "Qty;ID");
  ASSERT_TRUE(t.CreateTable());
  t.Open();
  const std::vector<Variant> qty{5.0, Variant::Null(), -3.0, Variant::Null(), 9.0};
  for (size_t i = 0; i < qty.size(); ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(static_cast<int>(i) + 1);
    t.FieldByName("Qty").SetValue(qty[i]);
    t.Post();
  }
  t.SetIndexName("byQty");
  std::vector<int> order;
  std::vector<std::vector<uint8_t>> recs;
  for (t.First(); !t.Eof(); t.Next()) {
    order.push_back(t.FieldByName("ID").AsInteger());
    recs.emplace_back(t.RecBuf(), t.RecBuf() + t.RecBufSize);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1, 5}));
  TSearchFields key;
  for (const char* name : {"Qty", "ID"}) key.Add()->Assign(*t.TableDef->InternalFields->FindField(name));
  for (size_t i = 1; i < recs.size(); ++i) {
    int32_t at = 0;
    EXPECT_LT(t.InternalCompareRecords(recs[i - 1].data(), recs[i].data(), at, false, false, key), 0) << i;
  }
  // A Locate by the index finds a null key and a value.
  ASSERT_TRUE(t.Locate("Qty;ID", Variant(plat::data::VariantArray{Variant::Null(), Variant(4)}), {}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
  ASSERT_TRUE(t.Locate("Qty", Variant(9.0), {}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 5);
  // A range open at its start takes the nulls, one from -3 on does not.
  t.SetRange({}, {Variant(0.0)});
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetRange({Variant(-3.0)}, {Variant(100.0)});
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
}

}  // namespace
}  // namespace sarnov::accesstest

namespace sarnov::accesstest {
namespace {

// The restructure through the database interface of the test database: the privilege check,
// and a data rebuild that copies the rows back from the backup the database made.
TEST_F(TableTest, RestructureThroughTheDatabaseInterface) {
  Create(t, "Parts");
  t.Open();
  Fill(t, 3);
  t.Close();
  db.disk.Exclusive = true;  // the test database opens shared; the restructure asks for exclusive
  db.securityActive = true;
  db.privileges = [](uint8_t, const std::string&, uint32_t Privilege) { return Privilege != 16; };
  TVrkTable r;
  r.SetDataBase(&db);
  r.SetTableName("Parts");
  r.GetRestructureFieldDefs().AddFieldDef("Extra", TFieldType::ftInteger, 0);
  EXPECT_EQ(ErrorCodeOf([&] { r.RestructureTable({}); }), 10624u);
  db.securityActive = false;
  EXPECT_EQ(r.RestructureTable({}), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("t.vrx")));
  TTestTable u;
  u.SetDataBase(&db);
  u.SetTableName("Parts");
  u.Open();
  EXPECT_EQ(Ids(u), (std::vector<int>{10, 20, 30}));
  u.First();
  EXPECT_TRUE(u.FieldByName("Extra").IsNull());
  EXPECT_EQ(u.FieldByName("Name").AsString(), "N99");
  u.Close();
  db.disk.Exclusive = false;
}

}  // namespace
}  // namespace sarnov::accesstest

namespace sarnov::accesstest {
namespace {

// A rebuild that fails: the error reaches the caller, the change is dropped whole (the stored
// definition and the rows stay), and the backup stays where the user finds it.
class TFailingRebuildDatabase : public TTestDatabase {
public:
  using TTestDatabase::TTestDatabase;
  int32_t RebuildTable(const std::string&, const std::string&, TVrkDataSet*) override {
    RaiseDatabaseError(err::DiskWriteFailure, "test.RebuildTable");
  }
  void RestoreDatabase(const std::string&) override { ADD_FAILURE() << "no restore is needed"; }
};

TEST_F(TableTest, AFailedRebuildLeavesTheTableAsItWas) {
  TFailingRebuildDatabase fdb(dir.File("f.vrk"), true);
  fdb.disk.Exclusive = true;
  TTestTable a;
  a.SetDataBase(&fdb);
  a.SetTableName("A");
  a.FieldDefs().Add("X", TFieldType::ftInteger);
  ASSERT_TRUE(a.CreateTable());
  a.Open();
  for (int i = 1; i <= 3; ++i) {
    a.Append();
    a.FieldByName("X").SetAsInteger(i);
    a.Post();
  }
  a.Close();
  a.GetRestructureFieldDefs().AddFieldDef("Y", TFieldType::ftInteger, 0);
  EXPECT_EQ(ErrorCodeOf([&] { a.RestructureTable({}); }), static_cast<uint32_t>(err::DiskWriteFailure));
  EXPECT_TRUE(std::filesystem::exists(dir.File("f.vrx")));
  EXPECT_EQ(a.FieldDefs().Count(), 1);
  a.Open();
  EXPECT_EQ(a.FieldCount(), 1);
  EXPECT_EQ(a.RecordCount(), 3);
  a.Close();
  fdb.disk.Exclusive = false;
}


// Definitions changed from outside mark the component to store them; the table's own fills
// (opening, reading the definitions of a closed table) do not.
TEST_F(TableTest, DefinitionChangesSetStoreDefs) {
  Create(t, "Parts");
  EXPECT_TRUE(t.StoreDefs());
  TTestTable c;
  c.SetDataBase(&db);
  c.SetTableName("Parts");
  c.FieldDefs().Update();
  c.IndexDefs().Update();
  c.Open();
  c.Close();
  EXPECT_FALSE(c.StoreDefs());
  c.IndexDefs().Add("byAmount", "Amount");
  EXPECT_TRUE(c.StoreDefs());
  c.SetStoreDefs(false);
  c.FieldDefs().Clear();
  EXPECT_TRUE(c.StoreDefs());
}

// The stored properties go through their form text and back; the definitions only with
// StoreDefs, and a component read as Active opens on its stored index and master range.
TEST_F(TableTest, ComponentTextRoundTripAndLoaded) {
  Create(t, "Master");
  t.Open();
  Fill(t, 3);
  TTestTable d;
  d.Name = "Lines";
  d.SetDataBase(&db);
  d.SetTableName("Lines");
  d.FieldDefs().Add("MasterID", TFieldType::ftInteger, 0, true);
  d.FieldDefs().Add("Line", TFieldType::ftInteger);
  d.FieldDefs().Add("Text", TFieldType::ftString, 12);
  d.IndexDefs().Add("byLine", "Line", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  plat::data::TIndexDef& x = d.IndexDefs().Add("byMaster", "MasterID;Text");
  x.DescFields = "Text";
  x.CaseInsFields = "Text";
  ASSERT_TRUE(d.CreateTable());
  d.Open();
  for (auto [m, l] : {std::pair{10, 1}, {20, 2}, {20, 3}, {30, 4}}) {
    d.Append();
    d.FieldByName("MasterID").SetAsInteger(m);
    d.FieldByName("Line").SetAsInteger(l);
    d.FieldByName("Text").SetAsString("t" + std::to_string(l));
    d.Post();
  }
  d.Close();
  d.SetIndexFieldNames("MasterID");
  d.SetMasterFields("ID");
  d.SetFilterText("Line > 0");
  const std::string text = d.WriteComponentText();
  EXPECT_NE(text.find("object Lines: TVrkTable"), std::string::npos) << text;
  EXPECT_NE(text.find("FieldDefs = <"), std::string::npos) << text;

  TTestTable r;
  r.SetDataBase(&db);
  plat::data::TDataSource source;
  source.SetDataSet(&t);
  r.SetMasterSource(&source);
  r.ReadComponentText(text);
  EXPECT_EQ(r.Name, "Lines");
  EXPECT_EQ(r.TableName(), "Lines");
  EXPECT_TRUE(r.StoreDefs());
  EXPECT_EQ(r.Filter(), "Line > 0");
  EXPECT_FALSE(r.Active());
  ASSERT_EQ(r.FieldDefs().Count(), 3);
  EXPECT_TRUE(r.FieldDefs().Items(0).Required);
  EXPECT_EQ(r.FieldDefs().Items(2).Size, 12);
  ASSERT_EQ(r.IndexDefs().Count(), 2);
  EXPECT_TRUE(r.IndexDefs().Items(0).Options == (plat::data::TIndexOptions{TIndexOption::ixPrimary, TIndexOption::ixUnique}));
  EXPECT_EQ(r.IndexDefs().Items(1).DescFields, "Text");
  EXPECT_EQ(r.GetIndexFieldNames(), "MasterID");
  // The same text again, but for the version a table shows before it was opened.
  auto withoutVersion = [](std::string T) {
    const size_t at = T.find("  Version = ");
    return at == std::string::npos ? T : T.erase(at, T.find('\n', at) + 1 - at);
  };
  EXPECT_EQ(withoutVersion(r.WriteComponentText()), withoutVersion(text));

  // Without StoreDefs the definitions stay out; an Active text opens the table when loaded.
  d.SetStoreDefs(false);
  d.SetFilterText("");
  std::string activeText = d.WriteComponentText();
  EXPECT_EQ(activeText.find("FieldDefs"), std::string::npos) << activeText;
  activeText.insert(activeText.find('\n') + 1, "  Active = True\n");
  TTestTable a;
  a.SetDataBase(&db);
  a.SetMasterSource(&source);
  t.First();
  t.Next();  // master 20
  a.ReadComponentText(activeText);
  ASSERT_TRUE(a.Active());
  EXPECT_EQ(a.GetIndexName(), "byMaster");
  EXPECT_EQ(a.RecordCount(), 2);
  std::vector<plat::data::TField*> masters, details;
  a.GetDetailLinkFields(masters, details);
  ASSERT_EQ(masters.size(), 1u);
  EXPECT_EQ(masters[0], t.FindField("ID"));
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0], a.FindField("MasterID"));
  EXPECT_EQ(details[1], a.FindField("Text"));
  a.SetMasterSource(nullptr);
  r.SetMasterSource(nullptr);

  // A malformed text raises and changes nothing.
  TTestTable b;
  b.SetTableName("Keep");
  const std::string broken[] = {"object X: TVrkTable\n  TableName = 5\nend\n",
                                "object X: TVrkQuery\nend\n",
                                "object X: TVrkTable\n  FieldDefs = <\n    item\n      DataType = ftNope\n    end>\nend\n",
                                "object X: TVrkTable\n  TableName = 'x'\n"};
  for (const std::string& bad : broken) {
    EXPECT_EQ(ErrorCodeOf([&] { b.ReadComponentText(bad); }), 8581u) << bad;
    EXPECT_EQ(b.TableName(), "Keep");
    EXPECT_FALSE(b.Loading());
  }
}

}  // namespace
}  // namespace sarnov::accesstest
