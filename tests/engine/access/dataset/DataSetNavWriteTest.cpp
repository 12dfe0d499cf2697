// Navigation, ranges, positioning, read-ahead and record writes of the dataset core, on a
// small table written through AddRecord/UpdateRecord/DeleteRecord.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sys/wait.h>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/base/vrkCommon.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::TFieldDefs;
using plat::data::TIndexDefs;
using plat::data::TIndexOption;
using plat::data::Variant;

namespace {

enum Field { fId, fName, fAmount, fNotes, fAuto };

class DataSetNavWriteTest : public ::testing::Test {
protected:
  // Real: the table lives in a database of the database component; else in the test double.
  explicit DataSetNavWriteTest(bool Real = false) : db(dir.File(Real ? "double.vrk" : "nav.vrk"), true) {
    if (Real) {
      real = std::make_unique<TVrkDataBase>();
      real->SetDataBaseName(dir.File("nav.vrk"));
      real->CreateDatabase();
      real->Connect();
    }
    TFieldDefs f;
    f.Add("Id", TFieldType::ftInteger);
    f.Add("Name", TFieldType::ftString, 10);
    f.Add("Amount", TFieldType::ftInteger);
    f.Add("Notes", TFieldType::ftMemo);
    f.Add("Auto", TFieldType::ftAutoInc);
    TIndexDefs i;
    i.Add("byId", "Id", {TIndexOption::ixPrimary});
    i.Add("byName", "Name");
    ds.SetDataBase(Services());
    ds.SetTableName("T");
    ds.SetTableDef(false, f, i);
    ds.DoCreateTable();
    ds.DataSetOpen();
    for (int n = 1; n <= 10; ++n) Add(ds, n * 10, "n" + std::to_string(11 - n), n);
  }
  static uint32_t Add(TVrkDataSet& D, const Variant& Id, const std::string& Name, int Amount,
                      const std::string& Notes = "") {
    D.InitRecordBuffer(nullptr);
    D.SetFieldAsVariant(fId, Id);
    D.SetFieldAsVariant(fName, Name);
    D.SetFieldAsVariant(fAmount, Amount);
    if (!Notes.empty()) {
      plat::data::TMemoryStream s;
      s.WriteBuffer(Notes.data(), static_cast<int64_t>(Notes.size()));
      D.SetFieldStream(fNotes, false, &s);
    }
    D.AddRecord(true);
    return D.GetCurrentRecordAddress();
  }
  static int32_t Int(TVrkDataSet& D, int32_t Field) {
    Variant v;
    D.DataSetGetFieldDataFromRecBufAsVariant(D.RecBuf(), Field, v);
    return v.IsNullOrEmpty() ? INT_MIN : v.AsInteger();
  }
  static std::vector<int32_t> Walk(TVrkDataSet& D, bool Backwards = false) {
    std::vector<int32_t> ids;
    if (!(Backwards ? D.LastRecord() : D.FirstRecord())) return ids;
    do ids.push_back(Int(D, fId));
    while (Backwards ? D.PriorRecord() : D.NextRecord());
    return ids;
  }
  static std::string Notes(TVrkDataSet& D) {
    plat::data::TMemoryStream s;
    bool isNull = true;
    D.GetFieldStream(D.RecBuf(), fNotes, s, isNull);
    if (isNull) return "<null>";
    std::string text(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(text.data(), s.Size());
    return text;
  }
  void SetRange(const Variant& Start, const Variant& End) {
    ds.ResetRange();
    if (!Start.IsEmpty()) PutField(ds, ds.RangeRec(0), fId, Start);
    if (!End.IsEmpty()) PutField(ds, ds.RangeRec(1), fId, End);
    ds.ApplyRange(true);
  }
  // Every index holds exactly the stored records, each under its own key.
  static void ExpectIndexesAgree(TVrkDataSet& D, int64_t Expected) {
    TVrkDataSet::TLockBracket bracket(D, false);
    std::vector<uint8_t> low(D.RecBufSize), rec(D.RecBufSize);
    for (int32_t x = 0; x < D.IndexMgr->Count(); ++x) {
      TIndexItem& index = *D.IndexMgr->GetItem(x);
      EXPECT_EQ(index.GetRecordCount(true), Expected) << index.IndexName;
      D.InitLowKeyRecord(low.data());
      std::vector<uint32_t> addresses;
      if (D.InternalSearchOnly(low.data(), 3, nullptr, index.IndexName)) {
        do addresses.push_back(index.GetRecordAddress());
        while (index.Next());
      }
      EXPECT_EQ(static_cast<int64_t>(addresses.size()), Expected) << index.IndexName;
      for (uint32_t a : addresses) {
        D.RecordMgr->ReadRecord(a, rec.data(), false);
        EXPECT_TRUE(D.OwnsRecord(rec.data())) << index.IndexName << " " << a;
        index.SetKeyFromRecBuf(rec.data(), nullptr);
        EXPECT_TRUE(index.FindKey(2) == 0 && index.GetRecordAddress() == a) << index.IndexName << " " << a;
      }
    }
  }
  TVrkDatabaseServices* Services() { return real ? static_cast<TVrkDatabaseServices*>(real.get()) : &db; }
  // Another connection to the fixture's database, with its own files and locks.
  std::unique_ptr<TVrkDatabaseServices> SecondConnection(int LockRetries = 10) {
    if (!real) {
      auto d = std::make_unique<TTestDatabase>(dir.File("nav.vrk"), false);
      d->disk.SetLockRetryMaximum(LockRetries);
      d->disk.SetLockRetryInterval(1);
      return d;
    }
    auto d = std::make_unique<TVrkDataBase>();
    d->SetDataBaseName(dir.File("nav.vrk"));
    d->SetLockRetryMaximum(LockRetries);
    d->SetLockRetryInterval(1);
    d->Connect();
    return d;
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TTestDatabase db;
  std::unique_ptr<TVrkDataBase> real;
  TCoreDataSet ds;
};

// The same table in a database of the database component (several connections and processes).
class DataSetOnDataBaseTest : public DataSetNavWriteTest {
protected:
  DataSetOnDataBaseTest() : DataSetNavWriteTest(true) {}
};

TEST_F(DataSetNavWriteTest, FirstNextLastPriorWithAndWithoutReadAheadAndStepping) {
  const std::vector<int32_t> all{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  const std::vector<int32_t> back(all.rbegin(), all.rend());
  uint64_t now = 1000;
  ds.Clock = [&] { return now; };
  struct Case {
    const char* name;
    bool readAhead;
    int32_t count;
    bool stepping;
  } cases[] = {{"plain", false, 10, false},  {"read-ahead 4", true, 4, false}, {"read-ahead 2", true, 2, true},
               {"stepping", false, 10, true}, {"read-ahead 1 (off)", true, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds.ReadAheadEnabled = c.readAhead;
    ds.SetReadAheadCount(c.count);
    ds.ReadAhead.Invalidate();
    if (c.stepping) ds.BeginNavigation(1);
    EXPECT_EQ(Walk(ds), all);
    EXPECT_EQ(Walk(ds, true), back);
    if (c.stepping) ds.EndNavigation();
    EXPECT_EQ(ds.NavigationMode, 0);
  }
  EXPECT_EQ(ds.GetRecordCountInView(), 10);
  // The read-ahead lives 10 000 ms on the dataset's clock.
  ds.ReadAheadEnabled = true;
  ds.SetReadAheadCount(5);
  ASSERT_TRUE(ds.FirstRecord());
  EXPECT_TRUE(ds.ReadAhead.IsValid(now));
  EXPECT_TRUE(ds.ReadAhead.IsValid(now + 10000));
  now += 10001;
  EXPECT_FALSE(ds.ReadAhead.IsValid(now));
  ASSERT_TRUE(ds.NextRecord());
  EXPECT_EQ(Int(ds, fId), 20);
}

TEST_F(DataSetNavWriteTest, RangesAsATable) {
  ds.SetReadAheadCount(4);
  struct Case {
    Variant start, end;
    std::vector<int32_t> ids;
  } cases[] = {
      {30, 60, {30, 40, 50, 60}},
      {35, 65, {40, 50, 60}},
      {60, 30, {}},                 // start above end: nothing, First fails
      {Variant(), 20, {10, 20}},    // open start
      {95, Variant(), {100}},       // open end
      {101, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.AsString() + ".." + c.end.AsString());
    SetRange(c.start, c.end);
    EXPECT_EQ(Walk(ds), c.ids);
    EXPECT_EQ(ds.GetRecordCountInView(), static_cast<int32_t>(c.ids.size()));
    if (c.ids.empty()) {
      EXPECT_FALSE(ds.FirstRecord());
      continue;
    }
    std::vector<int32_t> back(c.ids.rbegin(), c.ids.rend());
    EXPECT_EQ(Walk(ds, true), back);
    ASSERT_TRUE(ds.FirstRecord());
    EXPECT_EQ(ds.GetRelativeRecNo(ds.RecBuf()), 1);
    ASSERT_TRUE(ds.LastRecord());
    EXPECT_FALSE(ds.NextRecord());  // the index has more keys, the range has not
    EXPECT_EQ(ds.GetRelativeRecNo(ds.RecBuf()), static_cast<int32_t>(c.ids.size()));
    // Record numbers of the view round trip.
    for (int32_t n = 1; n <= static_cast<int32_t>(c.ids.size()); ++n) {
      ASSERT_GT(ds.InternalSetRecNo(n), 0);
      EXPECT_EQ(Int(ds, fId), c.ids[static_cast<size_t>(n - 1)]);
      EXPECT_EQ(ds.GetRelativeRecNo(ds.RecBuf()), n);
    }
    EXPECT_EQ(ds.InternalSetRecNo(static_cast<int32_t>(c.ids.size()) + 1), -1);
  }
  ds.ApplyRange(false);
  EXPECT_EQ(Walk(ds).size(), 10u);
  // A record without a key value: the index keeps it before every value, and an open
  // range start takes it in.
  Add(ds, Variant::Null(), "nobody", 0);
  EXPECT_EQ(Walk(ds).front(), INT_MIN);
  SetRange(Variant(), 10);
  EXPECT_EQ(Walk(ds), (std::vector<int32_t>{INT_MIN, 10}));
  SetRange(95, Variant());
  EXPECT_EQ(Walk(ds), (std::vector<int32_t>{100}));
}

TEST_F(DataSetNavWriteTest, LocateMovesWithinTheRange) {
  SetRange(30, 60);
  std::vector<uint8_t> key(ds.RecBufSize, 0), result(ds.RecBufSize, 0);
  struct Case {
    int32_t amount;
    bool found;
  } cases[] = {{2, false}, {3, true}, {6, true}, {7, false}};
  for (const Case& c : cases) {
    std::fill(key.begin(), key.end(), 0);
    PutField(ds, key.data(), fAmount, c.amount);
    EXPECT_EQ(ds.DoLocate("byId", key.data(), true, false, {}, {"Amount"}, result.data()), c.found) << c.amount;
    if (c.found) {
      EXPECT_EQ(Int(ds, fAmount), c.amount);
    }
  }
  // Locate through another index finds by key and lands on the record in the current order.
  ds.ApplyRange(false);
  std::fill(key.begin(), key.end(), 0);
  PutField(ds, key.data(), fName, "n3");
  ASSERT_TRUE(ds.DoLocate("byName", key.data(), true, true, {}, {"Name"}, result.data()));
  EXPECT_EQ(Int(ds, fId), 80);
  EXPECT_EQ(ds.GetRelativeRecNo(ds.RecBuf()), 8);
}

TEST_F(DataSetNavWriteTest, KeyViolationsAndIndexMaintenance) {
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { Add(ds, 30, "dup", 0); }, &custom), 9729u);
  EXPECT_EQ(custom, "Index byId");
  ASSERT_GT(ds.InternalSetRecNo(5), 0);  // Id 50
  ds.SetFieldAsVariant(fId, 60);
  EXPECT_EQ(ErrorCodeOf([&] { ds.UpdateRecord(); }), 9729u);
  EXPECT_FALSE(ds.WriteLocked);
  // A key change moves the entries; a non-key change keeps them.
  ASSERT_GT(ds.InternalSetRecNo(5), 0);
  ds.SetFieldAsVariant(fId, 55);
  ds.SetFieldAsVariant(fName, "renamed");
  ds.UpdateRecord();
  ds.SetFieldAsVariant(fAmount, 500);
  ds.UpdateRecord();
  ExpectIndexesAgree(ds, 10);
  EXPECT_EQ(Walk(ds), (std::vector<int32_t>{10, 20, 30, 40, 55, 60, 70, 80, 90, 100}));
  ASSERT_GT(ds.InternalSetRecNo(5), 0);
  EXPECT_EQ(Int(ds, fAmount), 500);
  EXPECT_EQ(ds.GetUpdateCounter(), 2u);
  // Deleting with another record's buffer deletes nothing.
  std::vector<uint8_t> other(ds.RecBufSize);
  ds.CopyRecordBuffer(other.data());
  ASSERT_GT(ds.InternalSetRecNo(1), 0);
  EXPECT_EQ(ds.DeleteRecord(other.data()), -1);
  EXPECT_EQ(ds.GetRecordCountInView(), 10);
  EXPECT_EQ(ds.DeleteRecord(nullptr), 0);
  EXPECT_EQ(ds.RecordState, 0);
  EXPECT_EQ(ds.GetRecordCountInView(), 9);
  ExpectIndexesAgree(ds, 9);
  // Deleting the same record again: its keys are gone.
  EXPECT_EQ(ErrorCodeOf([&] { ds.DeleteRecord(nullptr); }), 8708u);
  EXPECT_FALSE(ds.WriteLocked);
}

TEST_F(DataSetNavWriteTest, AutoIncrementGivenOrGenerated) {
  struct Case {
    bool generate;
    Variant given;
    int32_t stored, header;
  } cases[] = {{true, Variant(), 11, 11}, {false, 50, 50, 50}, {false, 20, 20, 50}, {true, Variant(), 51, 51}};
  int32_t id = 1000;
  for (const Case& c : cases) {
    ds.InitRecordBuffer(nullptr);
    ds.SetFieldAsVariant(fId, ++id);
    if (!c.generate) ds.SetFieldAsVariant(fAuto, c.given);
    ds.AddRecord(c.generate);
    EXPECT_EQ(Int(ds, fAuto), c.stored);
    EXPECT_EQ(static_cast<int32_t>(ds.GetNextAutoIncValue()) - 1, c.header);
  }
}

TEST_F(DataSetNavWriteTest, FieldWriteLengthsOnEveryPath) {
  ds.InitRecordBuffer(nullptr);
  const std::string ten(10, 'x'), eleven(11, 'x');
  struct Case {
    const char* path;
    std::function<void(const std::string&)> write;
  } cases[] = {
      {"field data", [&](const std::string& s) { ds.DataSetSetFieldData(fName, static_cast<int64_t>(s.size()), s.data(), false); }},
      {"record buffer", [&](const std::string& s) {
         ds.DataSetSetFieldDataToRecBuf(fName, static_cast<int64_t>(s.size()), ds.RecBuf(), s.data(), false);
       }},
      {"variant", [&](const std::string& s) { ds.SetFieldAsVariant(fName, s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { c.write(eleven); }, &custom), 8581u);
    EXPECT_EQ(custom, "Field data length is out of range");
    EXPECT_EQ(ErrorCodeOf([&] { c.write(ten); }), 0u);
    Variant v;
    ds.DataSetGetFieldDataFromRecBufAsVariant(ds.RecBuf(), fName, v);
    EXPECT_EQ(v.AsString(), ten);
  }
  EXPECT_EQ(ErrorCodeOf([&] { ds.DataSetSetFieldData(fNotes, 1, "x", false); }), 8581u);
  plat::data::TMemoryStream s;
  EXPECT_EQ(ErrorCodeOf([&] { ds.SetFieldStream(fName, false, &s); }), 10753u);
}

TEST_F(DataSetNavWriteTest, BlobsWrittenReplacedAndFreed) {
  Add(ds, 500, "blob", 0, std::string(3000, 'b'));
  const uint32_t address = ds.GetCurrentRecordAddress();
  ASSERT_TRUE(ds.SetToRecord(address, nullptr, true, false));
  EXPECT_EQ(Notes(ds), std::string(3000, 'b'));
  plat::data::TMemoryStream s;
  s.WriteBuffer("short", 5);
  ds.SetFieldStream(fNotes, false, &s);
  ds.UpdateRecord();
  ASSERT_TRUE(ds.SetToRecord(address, nullptr, true, false));
  EXPECT_EQ(Notes(ds), "short");
  // An empty stream frees the chain and leaves the field null.
  plat::data::TMemoryStream empty;
  ds.SetFieldStream(fNotes, false, &empty);
  ds.UpdateRecord();
  ASSERT_TRUE(ds.SetToRecord(address, nullptr, true, false));
  EXPECT_EQ(Notes(ds), "<null>");
  const TInternalFieldItem& f = *ds.TableDef->InternalFields->GetField(fNotes);
  EXPECT_EQ(bytes::GetU32(ds.RecBuf() + f.DataOffset), 0u);
  // A freed chain is taken again by the next blob.
  Add(ds, 501, "again", 0, "next");
  ASSERT_TRUE(ds.SetToRecord(ds.GetCurrentRecordAddress(), nullptr, true, false));
  EXPECT_EQ(Notes(ds), "next");
  // Deleting a record releases its chain.
  EXPECT_EQ(ds.DeleteRecord(nullptr), 0);
  ExpectIndexesAgree(ds, 11);
}

TEST_F(DataSetNavWriteTest, BookmarksOfDeletedAndReusedSlots) {
  ASSERT_GT(ds.InternalSetRecNo(1), 0);  // Id 10
  uint8_t mark[8];
  ds.GetBookmarkFromRecBuf(ds.RecBuf(), mark);
  ASSERT_EQ(ds.DeleteRecord(nullptr), 0);
  // Deleted: the nearest record by the key of the record read last.
  ASSERT_GT(ds.InternalSetRecNo(4), 0);  // Id 50
  EXPECT_TRUE(ds.GotoBookmarkAddress(mark));
  EXPECT_EQ(Int(ds, fId), 50);
  // Reused by another record: never taken for the bookmarked one.
  const uint32_t reused = Add(ds, 5, "newcomer", 0);
  ASSERT_EQ(reused, bytes::GetU32(mark));
  ASSERT_TRUE(ds.LastRecord());
  EXPECT_TRUE(ds.GotoBookmarkAddress(mark));
  EXPECT_EQ(Int(ds, fId), 100);
  uint8_t current[8];
  ds.GetBookmarkFromRecBuf(ds.RecBuf(), current);
  ASSERT_TRUE(ds.InternalSetRecNo(1) > 0);
  EXPECT_EQ(Int(ds, fId), 5);
  ds.GetBookmarkFromRecBuf(ds.RecBuf(), current);
  ASSERT_TRUE(ds.LastRecord());
  EXPECT_TRUE(ds.GotoBookmarkAddress(current));
  EXPECT_EQ(Int(ds, fId), 5);
  EXPECT_FALSE(ds.GotoBookmarkAddress(nullptr));
  // An emptied table: 8708.
  while (ds.FirstRecord()) ds.DeleteRecord(nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { ds.GotoBookmarkAddress(current); }), 8708u);
}

TEST_F(DataSetOnDataBaseTest, ASecondConnectionSeesWritesAndTheOptimisticCheck) {
  auto otherDb = SecondConnection();
  TCoreDataSet other;
  other.SetDataBase(otherDb.get());
  other.SetTableName("T");
  other.DataSetOpen();
  ds.SetReadAheadCount(5);
  ASSERT_TRUE(ds.FirstRecord());
  EXPECT_EQ(ds.GetRecordCountInView(), 10);
  // The other connection appends and deletes; this one sees both at its next operation.
  Add(other, 110, "added", 11);
  ASSERT_GT(other.InternalSetRecNo(2), 0);  // Id 20
  ASSERT_EQ(other.DeleteRecord(nullptr), 0);
  EXPECT_EQ(ds.GetRecordCountInView(), 10);
  EXPECT_EQ(Walk(ds), (std::vector<int32_t>{10, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
  // Both read Id 30; the other updates first: this update raises 8708 and writes nothing.
  ASSERT_GT(ds.InternalSetRecNo(2), 0);
  ASSERT_GT(other.InternalSetRecNo(2), 0);
  other.SetFieldAsVariant(fAmount, 333);
  other.UpdateRecord();
  ds.SetFieldAsVariant(fAmount, 999);
  EXPECT_EQ(ErrorCodeOf([&] { ds.UpdateRecord(); }), 8708u);
  EXPECT_FALSE(ds.WriteLocked);
  EXPECT_FALSE(ds.ReadLocked);
  ASSERT_GT(ds.InternalSetRecNo(2), 0);
  EXPECT_EQ(Int(ds, fAmount), 333);
  // The write lock is free again: the other connection writes at once.
  other.SetFieldAsVariant(fAmount, 334);
  other.UpdateRecord();
  ExpectIndexesAgree(ds, 10);
  ExpectIndexesAgree(other, 10);
}

// Walks over many leaves step along the index from the cursor and read further ahead as they
// go; a change by another connection, seen at the next lock, sends the walk back to a key
// search, so the walk sees it either way, in both directions and with the table lock.
TEST_F(DataSetOnDataBaseTest, LongWalksSeeChangesOfAnotherConnection) {
  std::vector<int32_t> model;
  for (int32_t n = 1; n <= 10; ++n) model.push_back(n * 10);
  for (int32_t n = 11; n <= 700; ++n) {
    Add(ds, n * 10, "w" + std::to_string(n), n);
    model.push_back(n * 10);
  }
  auto otherDb = SecondConnection();
  TCoreDataSet other;
  other.SetDataBase(otherDb.get());
  other.SetTableName("T");
  other.DataSetOpen();
  auto change = [&](int32_t AddId, int32_t DeleteId) {
    Add(other, AddId, "c", 0);
    PutField(other, other.RecBuf(), fId, DeleteId);
    ASSERT_TRUE(other.SearchRecord(other.RecBuf(), 2, false, nullptr, "byId"));
    ASSERT_EQ(other.DeleteRecord(nullptr), 0);
    model.insert(std::lower_bound(model.begin(), model.end(), AddId), AddId);
    model.erase(std::find(model.begin(), model.end(), DeleteId));
  };
  for (int32_t count : {2, 10, 33}) {
    for (bool backwards : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (backwards ? " backwards" : " forwards"));
      ds.SetReadAheadCount(count);
      ds.ReadAhead.Invalidate();
      std::vector<int32_t> ids;
      bool more = backwards ? ds.LastRecord() : ds.FirstRecord();
      int32_t steps = 0;
      while (more) {
        ids.push_back(Int(ds, fId));
        // Ahead of the walk: one record comes, one goes.
        if (++steps == 150) {
          const int32_t at = ids.back();
          change(backwards ? at - 205 - count : at + 205 + count,
                 backwards ? at - 1000 - count * 10 : at + 1000 + count * 10);
        }
        more = backwards ? ds.PriorRecord() : ds.NextRecord();
      }
      std::vector<int32_t> expected = model;
      if (backwards) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(ids, expected);
    }
  }
  // Under the table lock nothing changes; both directions see every record.
  ds.LockTableRead();
  ds.CallerTableLock = true;
  ds.SetReadAheadCount(10);
  EXPECT_EQ(Walk(ds), model);
  std::vector<int32_t> back(model.rbegin(), model.rend());
  EXPECT_EQ(Walk(ds, true), back);
  ds.CallerTableLock = false;
  ds.UnlockTable();
  ExpectIndexesAgree(ds, static_cast<int64_t>(model.size()));
}

// Steps across many record pages and index leaves, as a table of cases: under the table lock
// or a lock per step, both ways, with and without read-ahead, with a range or a filter on, and
// with another connection changing, deleting or adding a record two steps ahead between two
// steps. Every walk gives what the model holds, values included.
TEST_F(DataSetOnDataBaseTest, StepsAcrossPagesAsATable) {
  std::map<int32_t, int32_t> model;  // Id -> Amount
  for (int32_t n = 1; n <= 10; ++n) model[n * 10] = n;
  for (int32_t n = 11; n <= 600; ++n) {
    Add(ds, n * 10, "p" + std::to_string(n), n);
    model[n * 10] = n;
  }
  auto otherDb = SecondConnection();
  TCoreDataSet other;
  other.SetDataBase(otherDb.get());
  other.SetTableName("T");
  other.DataSetOpen();
  enum TChange { kNone, kUpdate, kDelete, kInsert };
  enum TView { kAll, kRange, kFilter };
  struct Case {
    const char* name;
    bool tableLock, backwards;
    int32_t readAhead;
    TChange change;
    TView view;
  } cases[] = {
      {"table lock", true, false, 0, kNone, kAll},
      {"table lock backwards", true, true, 0, kNone, kAll},
      {"table lock, read-ahead", true, false, 10, kNone, kAll},
      {"table lock, range", true, true, 0, kNone, kRange},
      {"table lock, filter", true, false, 0, kNone, kFilter},
      {"changed ahead", false, false, 0, kUpdate, kAll},
      {"changed ahead backwards", false, true, 0, kUpdate, kAll},
      {"deleted ahead", false, false, 0, kDelete, kAll},
      {"deleted ahead backwards", false, true, 0, kDelete, kAll},
      {"added ahead", false, false, 0, kInsert, kAll},
      {"added ahead backwards, read-ahead", false, true, 10, kInsert, kAll},
      {"deleted ahead, range", false, false, 0, kDelete, kRange},
      {"changed ahead, filter", false, true, 0, kUpdate, kFilter},
  };
  auto inView = [](TView View, int32_t Id, int32_t Amount) {
    return View == kRange ? Id >= 1000 && Id <= 5000 : View == kFilter ? Amount < 200 || Amount > 400 : true;
  };
  auto expected = [&](TView View, bool Backwards) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (const auto& [id, amount] : model)
      if (inView(View, id, amount)) rows.emplace_back(id, amount);
    if (Backwards) std::reverse(rows.begin(), rows.end());
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds.SetReadAheadCount(c.readAhead);
    ds.ReadAheadEnabled = c.readAhead > 0;
    ds.ReadAhead.Invalidate();
    if (c.view == kRange) SetRange(1000, 5000);
    if (c.view == kFilter) {
      ds.SetFilter("Amount < 200 OR Amount > 400");
      ds.SetFiltered(true);
      ds.InternalSetFilter();
      ASSERT_TRUE(ds.FilterMgr->Active);
    }
    if (c.tableLock) {
      ds.LockTableRead();
      ds.CallerTableLock = true;
    }
    const std::vector<std::pair<int32_t, int32_t>> before = expected(c.view, c.backwards);
    std::vector<std::pair<int32_t, int32_t>> got;
    bool more = c.backwards ? ds.LastRecord() : ds.FirstRecord();
    while (more) {
      got.emplace_back(Int(ds, fId), Int(ds, fAmount));
      if (c.change != kNone && got.size() == 150) {
        // Two steps ahead of the walk, between two of its steps.
        const auto [id, amount] = before[got.size() + 1];
        if (c.change == kInsert) {
          const int32_t at = c.backwards ? id + 5 : id - 5;
          Add(other, at, "new", 1000 + at);
          model[at] = 1000 + at;
        } else {
          PutField(other, other.RecBuf(), fId, id);
          ASSERT_TRUE(other.SearchRecord(other.RecBuf(), 2, false, nullptr, "byId"));
          if (c.change == kDelete) {
            ASSERT_EQ(other.DeleteRecord(nullptr), 0);
            model.erase(id);
          } else {
            other.SetFieldAsVariant(fAmount, amount + 3000);  // stays in the filter
            other.UpdateRecord();
            model[id] = amount + 3000;
          }
        }
      }
      more = c.backwards ? ds.PriorRecord() : ds.NextRecord();
    }
    EXPECT_EQ(got, expected(c.view, c.backwards));
    if (c.tableLock) {
      ds.CallerTableLock = false;
      ds.UnlockTable();
    }
    if (c.view == kRange) ds.ApplyRange(false);
    if (c.view == kFilter) {
      ds.SetFiltered(false);
      ds.ResetFilter();
    }
  }
  ExpectIndexesAgree(ds, static_cast<int64_t>(model.size()));
}

TEST_F(DataSetNavWriteTest, FiltersPrivilegesAndPositioningChecks) {
  // An invalid filter raises 10051 and leaves the dataset unfiltered.
  ds.SetFilter("Amount >");
  ds.SetFiltered(true);
  EXPECT_EQ(ErrorCodeOf([&] { ds.InternalSetFilter(); }), 10051u);
  EXPECT_FALSE(ds.FilterMgr->Active);
  EXPECT_EQ(Walk(ds).size(), 10u);
  // A valid one: walk, count and record numbers over the filtered list.
  ds.SetFilter("Amount > 6");
  ds.InternalSetFilter();
  ASSERT_TRUE(ds.FilterMgr->Active);
  EXPECT_EQ(Walk(ds), (std::vector<int32_t>{70, 80, 90, 100}));
  EXPECT_EQ(Walk(ds, true), (std::vector<int32_t>{100, 90, 80, 70}));
  EXPECT_EQ(ds.GetRecordCountInView(), 4);
  for (int32_t n = 1; n <= 4; ++n) {
    ASSERT_GT(ds.InternalSetRecNo(n), 0);
    EXPECT_EQ(ds.GetRelativeRecNo(ds.RecBuf()), n);  // RecNo := RecNo stays put
    EXPECT_EQ(Int(ds, fId), 60 + 10 * n);
  }
  // Key searches land on the nearest filtered record in their direction.
  struct Search {
    int32_t key, mode;
    int32_t expected;  // INT_MIN: not found
  } searches[] = {{35, 3, 70}, {70, 4, 80}, {75, 1, 70}, {65, 0, INT_MIN}, {90, 2, 90}, {50, 2, INT_MIN}};
  for (const Search& q : searches) {
    std::vector<uint8_t> key(ds.RecBufSize, 0);
    PutField(ds, key.data(), fId, q.key);
    const bool found = ds.SearchRecord(key.data(), q.mode, true, nullptr, "byId");
    EXPECT_EQ(found ? Int(ds, fId) : INT_MIN, q.expected) << q.key << " mode " << q.mode;
  }
  ds.SetFiltered(false);
  ds.ResetFilter();
  EXPECT_EQ(ErrorCodeOf([&] { ds.SetToRecord(0, nullptr, true, false); }), 8581u);
  // Privileges: a field without Update data, a table without Insert or Delete data.
  db.fieldPrivileges = [](const std::string& Name) {
    return Name == "Amount" ? 0x7FFFFFFFu & ~privUpdateData : 0x7FFFFFFFu;
  };
  db.tablePrivileges = 0x7FFFFFFFu & ~(privInsertData | privDeleteData);
  TCoreDataSet limited;
  limited.SetDataBase(&db);
  limited.SetTableName("T");
  limited.DataSetOpen();
  ASSERT_TRUE(limited.FirstRecord());
  int32_t v = 5;
  EXPECT_EQ(ErrorCodeOf([&] { limited.DataSetSetFieldData(fAmount, 4, &v, false); }), 10624u);
  EXPECT_EQ(ErrorCodeOf([&] { limited.DataSetSetFieldData(fId, 4, &v, false); }), 0u);
  EXPECT_EQ(ErrorCodeOf([&] { limited.DeleteRecord(nullptr); }), 10624u);
  EXPECT_EQ(ErrorCodeOf([&] { limited.AddRecord(true); }), 10624u);
}

}  // namespace

namespace {

// A worker process adds, edits (key and blob) and deletes records outside a transaction
// and is ended at the Nth file change; after each end the indexes must agree with the
// record store.
TEST_F(DataSetOnDataBaseTest, WritesOutsideATransactionSurviveAKilledWriter) {
  ds.CloseDataSet();
  int killed = 0;
  for (int cycle = 0; cycle < 30; ++cycle) {
    const uint64_t nth = 3 + static_cast<uint64_t>(cycle) * 37 % 400;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      plat::file::TFaultPlan plan;
      plan.SyncOff = true;
      plan.Fault = plat::file::TFault::Exit;
      plan.Nth = nth;
      plan.ExitCode = 86;
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      try {
        auto wdb = SecondConnection();
        TCoreDataSet w;
        w.SetDataBase(wdb.get());
        w.SetTableName("T");
        w.DataSetOpen();
        for (int n = 0; n < 6; ++n) {
          const int id = 1000 + cycle * 10 + n;
          Add(w, id, "w" + std::to_string(id % 97), n, std::string(600, static_cast<char>('a' + n)));
          w.SetFieldAsVariant(fName, "e" + std::to_string(id % 89));
          plat::data::TMemoryStream s;
          s.WriteBuffer("edited", 6);
          w.SetFieldStream(fNotes, false, &s);
          w.UpdateRecord();
          if (n % 2 == 0) w.DeleteRecord(nullptr);
        }
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 86) << "cycle " << cycle << " exit " << code;
    killed += code == 86 ? 1 : 0;
    // Reopen and compare every index with the records in the store.
    auto rdb = SecondConnection();
    TCoreDataSet r;
    r.SetDataBase(rdb.get());
    r.SetTableName("T");
    r.DataSetOpen();
    int64_t stored = 0;
    {
      TVrkDataSet::TLockBracket bracket(r, false);
      std::vector<uint32_t> slots;
      r.RecordMgr->IOInterface->ListAllocatedFixedBlocks(slots);
      std::vector<uint8_t> rec(r.RecBufSize);
      for (uint32_t a : slots) {
        r.RecordMgr->ReadRecord(a, rec.data(), false);
        stored += r.OwnsRecord(rec.data()) ? 1 : 0;
      }
    }
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ExpectIndexesAgree(r, stored);
    // Every record's blob reads back whole.
    for (bool more = r.FirstRecord(); more; more = r.NextRecord()) {
      const std::string notes = Notes(r);
      EXPECT_TRUE(notes == "<null>" || notes == "edited" || notes.size() == 600u) << notes.size();
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(killed, 10);
}

}  // namespace

namespace {

TEST_F(DataSetNavWriteTest, ReIndexRebuildsAndCountsDuplicatesItLeavesOut) {
  EXPECT_EQ(ds.ReIndex(false), 0);
  ExpectIndexesAgree(ds, 10);
  EXPECT_EQ(Walk(ds).size(), 10u);
  // A second record with Id 30 reaches the store without index entries.
  ASSERT_GT(ds.InternalSetRecNo(3), 0);
  {
    TVrkDataSet::TLockBracket bracket(ds, true);
    std::vector<uint8_t> copy(ds.RecBuf(), ds.RecBuf() + ds.RecBufSize);
    TTableHeader& h = *ds.TableDef->Header;
    h.SetLastRecordID(h.GetLastRecordID() + 1);
    bytes::PutU32(copy.data() + kRecordIDOffset, h.GetLastRecordID());
    ds.RecordMgr->AddRecord(copy.data());
    h.SetModified(true);
  }
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { ds.ReIndex(false); }, &custom), 9729u);
  EXPECT_EQ(custom, "Index byId");
  std::vector<int> progress;
  ds.SetOnUpdateProgress([&](int Percent, bool&) { progress.push_back(Percent); });
  EXPECT_EQ(ds.ReIndex(true), 1);
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  ExpectIndexesAgree(ds, 10);
  EXPECT_EQ(Walk(ds), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(DataSetNavWriteTest, CopyRawTableDataConvertsLogsAndCounts) {
  Add(ds, 200, "42", 0, "memo");
  TFieldDefs f;
  f.Add("Key", TFieldType::ftInteger);
  f.Add("Number", TFieldType::ftInteger);
  f.Add("Text", TFieldType::ftMemo);
  f.Add("Fresh", TFieldType::ftString, 5);
  TIndexDefs i;
  i.Add("byKey", "Key", {TIndexOption::ixPrimary});
  TCoreDataSet dest;
  dest.SetDataBase(&db);
  dest.SetTableName("C");
  dest.SetTableDef(false, f, i);
  dest.DoCreateTable();
  dest.DataSetOpen();
  const char* sources[] = {"Id", "Name", "Notes", ""};
  for (int32_t n = 0; n < 4; ++n) dest.TableDef->InternalFields->GetField(n)->SourceField = sources[n];
  std::vector<int> progress;
  dest.SetOnUpdateProgress([&](int Percent, bool&) { progress.push_back(Percent); });
  // Names "n1".."n10" do not convert to Integer: logged, counted, the field stays null.
  EXPECT_EQ(ds.CopyRawTableData(&dest), 10);
  EXPECT_FALSE(db.InTransaction());
  ExpectIndexesAgree(dest, 11);
  ASSERT_TRUE(dest.LastRecord());
  EXPECT_EQ(Int(dest, 0), 200);
  EXPECT_EQ(Int(dest, 1), 42);
  Variant fresh;
  dest.DataSetGetFieldDataFromRecBufAsVariant(dest.RecBuf(), 3, fresh);
  EXPECT_TRUE(fresh.IsNullOrEmpty());
  plat::data::TMemoryStream s;
  bool isNull = true;
  dest.GetFieldStream(dest.RecBuf(), 2, s, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(s.Size(), 4);
  ASSERT_TRUE(dest.FirstRecord());
  EXPECT_EQ(Int(dest, 1), INT_MIN);
  EXPECT_TRUE(std::filesystem::exists(dir.File("dblog.txt")));
  EXPECT_FALSE(progress.empty());
}

}  // namespace

namespace {

TEST_F(DataSetNavWriteTest, ResyncReleasesAKeptWriteLockAndFlagsCheckTheVersion) {
  ds.LockTableWrite();
  ds.Resync({});  // the framework part needs an open dataset; the release runs in any case
  EXPECT_FALSE(ds.WriteLocked);
  EXPECT_FALSE(ds.ReadLocked);
  EXPECT_EQ(ds.NavigationDepth, 0);
  // Positioning by address and update counter.
  ASSERT_GT(ds.InternalSetRecNo(4), 0);
  const uint32_t address = ds.GetCurrentRecordAddress();
  std::vector<uint8_t> target(ds.RecBufSize, 0);
  ASSERT_TRUE(ds.FirstRecord());
  EXPECT_TRUE(ds.DataSetSetToFlags(address, 0, target.data()));
  EXPECT_EQ(Int(ds, fId), 40);
  EXPECT_EQ(bytes::GetU32(target.data() + ds.TableDef->RecordSize), address);
  EXPECT_EQ(ErrorCodeOf([&] { ds.DataSetSetToFlags(address, 7, nullptr); }), 8708u);
}

}  // namespace

namespace {

// Writes one code to a pipe; reads one back.
void Send(int Fd, uint32_t Code) { ASSERT_EQ(::write(Fd, &Code, sizeof Code), static_cast<ssize_t>(sizeof Code)); }
uint32_t Receive(int Fd) {
  uint32_t code = 0xFFFFFFFFu;
  if (::read(Fd, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) return 0xFFFFFFFEu;
  return code;
}

// A second process: its record lock waits for ours to go with our update; our update is
// then seen by its optimistic check.
TEST_F(DataSetOnDataBaseTest, RecordLocksAcrossProcesses) {
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_GT(ds.InternalSetRecNo(5), 0);  // Id 50
  const uint32_t address = ds.GetCurrentRecordAddress();
  ds.LockRecordAt(address);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint32_t result = 0;
    try {
      auto bdb = SecondConnection(1);
      TCoreDataSet b;
      b.SetDataBase(bdb.get());
      b.SetTableName("T");
      b.DataSetOpen();
      b.InternalSetRecNo(5);
      Send(toParent[1], ErrorCodeOf([&] { b.LockRecordAt(address); }));  // held by the parent
      Receive(toChild[0]);                                                 // the parent updated
      b.SetFieldAsVariant(fAmount, 7);
      const uint32_t stale = ErrorCodeOf([&] { b.UpdateRecord(); });      // read before that update
      b.InternalSetRecNo(5);
      const uint32_t locked = ErrorCodeOf([&] { b.LockRecordAt(address); });
      b.SetFieldAsVariant(fAmount, 8);
      const uint32_t updated = ErrorCodeOf([&] { b.UpdateRecord(); });
      result = stale * 1000000u + locked * 1000u + updated;
    } catch (...) {
      result = 0xFFFFFFFDu;
    }
    Send(toParent[1], result);
    ::_exit(0);
  }
  const uint32_t first = Receive(toParent[0]);
  EXPECT_NE(first, 0u);  // the lock error
  ds.SetFieldAsVariant(fAmount, 6);
  ds.UpdateRecord();  // releases the record lock
  Send(toChild[1], 1);
  EXPECT_EQ(Receive(toParent[0]), 8708u * 1000000u);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(ds.InternalSetRecNo(5), 0);
  EXPECT_EQ(Int(ds, fAmount), 8);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

}  // namespace
