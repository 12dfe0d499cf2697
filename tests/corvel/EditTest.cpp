// Moves, ranges, bookmarks, edits and record compaction of the table object, each edit
// followed by a consistency check of every index and the free list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "CvlFixture.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "platform/file/FaultFile.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

int32_t IdOf(const uint8_t* Rec) {
  int32_t v;
  std::memcpy(&v, Rec + 2, 4);
  return v;
}

std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& Dir) {
  std::map<std::string, std::vector<uint8_t>> m;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) m[e.path().filename()] = ReadFile(e.path());
  return m;
}

// Every index lists exactly the live records, in strictly ascending order; the free list
// holds only deleted records.
void CheckConsistent(TcvlDBEng& Db) {
  const int32_t n = Db.RecordCount();
  std::set<int32_t> live;
  std::vector<uint8_t> raw(static_cast<size_t>(Db.GetRecordSize()));
  for (int32_t r = 0; r < n; ++r) {
    ASSERT_TRUE(Db.RecFile().ReadExact(uint64_t(r) * raw.size(), raw.data(), raw.size()));
    if (raw[0] != kDeletedMark) live.insert(r);
  }
  for (int32_t f : Db.GetFreeList()) EXPECT_EQ(live.count(f), 0u) << "free list names live record " << f;
  for (int32_t i = 0; i < Db.IndexCount; ++i) {
    TIndex& ix = Db.Indexes.Items(i);
    const int32_t count = ix.EntryCount();
    ASSERT_EQ(count, int32_t(live.size())) << "index " << i;
    std::set<int32_t> seen;
    std::vector<uint8_t> prev, cur(raw.size());
    for (int32_t k = 0; k < count; ++k) {
      int32_t r = k == 0 ? ix.FirstRecNo() : ix.Next();
      ASSERT_TRUE(live.count(r)) << "index " << i << " names " << r;
      seen.insert(r);
      Db.ReadRecord(cur.data(), r);
      if (!prev.empty()) {
        EXPECT_LT(Db.CompareRecords(prev.data(), cur.data(), true, i), 0) << "index " << i;
      }
      prev = cur;
    }
    EXPECT_EQ(seen.size(), live.size());
  }
}

class Edit : public ::testing::Test {
 protected:
  void Make(FxTable T, const std::vector<std::pair<int, std::string>>& Rows) {
    Table = T;
    Dir = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteEmptyTable(Dir + "/t", Table);
    ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
    for (auto& [id, name] : Rows) Add(id, name);
  }
  void Add(int Id, const std::string& Name) {
    auto rec = MakeRecord(Table, {std::to_string(Id), Name});
    std::memcpy(Db.WorkBuffer(0), rec.data(), rec.size());
    Db.Insert();
  }
  // The IDs in the current order from First to the end.
  std::vector<int> Walk() {
    std::vector<int> ids;
    Db.First();
    while (!Db.AtEof) {
      ids.push_back(IdOf(Db.WorkBuffer(0)));
      Db.Next();
    }
    return ids;
  }
  std::vector<int> WalkBack() {
    std::vector<int> ids;
    Db.Last();
    while (!Db.AtBof) {
      ids.push_back(IdOf(Db.WorkBuffer(0)));
      Db.Prior();
    }
    return ids;
  }
  void Reopen() {
    Db.Close();
    ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  }
  FxTable Table;
  std::string Dir;
  TcvlDBEng Db;
};

FxTable Descending() {
  FxTable t = TwoFieldTable();
  t.Indexes[1].Options = kIndexDescending;
  return t;
}

const std::vector<std::pair<int, std::string>> kRows = {{5, "eve"}, {2, "bob"}, {9, "ann"}, {7, "dan"}, {3, "cat"}};

}  // namespace

TEST_F(Edit, OrderInEachIndexBothWaysAndPositions) {
  Make(TwoFieldTable(), kRows);
  CheckConsistent(Db);
  EXPECT_EQ(Walk(), (std::vector<int>{2, 3, 5, 7, 9}));
  EXPECT_EQ(WalkBack(), (std::vector<int>{9, 7, 5, 3, 2}));
  Db.SetIndex(1);
  EXPECT_EQ(Walk(), (std::vector<int>{9, 2, 3, 7, 5}));
  Db.First();
  EXPECT_EQ(Db.MoveTo(4), 3);
  EXPECT_EQ(Db.RangePosition(), 4);
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 7);
  EXPECT_EQ(Db.MoveTo(9), 1) << "stops at the range's end";
  EXPECT_EQ(Db.MoveTo(-1), 0);
  EXPECT_EQ(Db.MoveTo(2), 3);
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 2);
  EXPECT_EQ(Db.LiveRecordCount(), 5);
  EXPECT_EQ(Db.RangeRecordCount(), 5);
}

TEST_F(Edit, DescendingIndexReversesOrderAndRangeEnds) {
  Make(Descending(), kRows);
  Db.SetIndex(1);
  EXPECT_EQ(Walk(), (std::vector<int>{5, 7, 3, 2, 9}));
  // The low bound of a descending index is its high value.
  Db.SetRangeValues({"dan"}, 0, 1);
  Db.SetRangeValues({"bob"}, 0, 2);
  Db.ApplyRange();
  EXPECT_EQ(Walk(), (std::vector<int>{7, 3, 2}));
  CheckConsistent(Db);
}

TEST_F(Edit, RangesAsATable) {
  Make(TwoFieldTable(), kRows);
  struct Case {
    int Index;
    std::vector<std::string> Low, High;
    std::vector<int> Ids;
  };
  const Case cases[] = {
      {0, {"3"}, {"7"}, {3, 5, 7}},
      {0, {"4"}, {"6"}, {5}},
      {0, {"7"}, {"3"}, {}},  // inverted: empty
      {0, {"10"}, {"20"}, {}},
      {0, {"Null"}, {"3"}, {2, 3}},
      {0, {"NIL"}, {"NULL"}, {}},
      {1, {"b"}, {"d"}, {2, 3}},
      {1, {"bob"}, {"dan"}, {2, 3, 7}},
  };
  for (const auto& c : cases) {
    Db.SetIndex(c.Index);
    Db.SetRangeValues(c.Low, 0, 1);
    Db.SetRangeValues(c.High, 0, 2);
    Db.ApplyRange();
    EXPECT_EQ(Walk(), c.Ids) << c.Index << " " << c.Low[0] << ".." << c.High[0];
    if (c.Ids.empty()) {
      EXPECT_TRUE(Db.AtBof && Db.AtEof);
      EXPECT_EQ(Db.Current, -1);
    }
    EXPECT_EQ(Db.RangeRecordCount(), int32_t(c.Ids.size()));
  }
  Db.SetIndex(0);
  EXPECT_ANY_THROW(Db.SetRangeValues({"null"}, 0, 1)) << "only the four spellings mean no value";
  EXPECT_THROW(Db.SetRangeValues({"1"}, 0, 5), ECorvDBError);
}

TEST_F(Edit, GotoRecordInsideAndOutsideTheRange) {
  Make(TwoFieldTable(), kRows);  // records 0..4 hold IDs 5, 2, 9, 7, 3
  Db.SetRangeValues({"3"}, 0, 1);
  Db.SetRangeValues({"7"}, 0, 2);
  Db.ApplyRange();
  struct Case {
    int32_t RecNo;
    bool Found;
  };
  for (auto c : {Case{0, true}, Case{3, true}, Case{4, true}, Case{1, false}, Case{2, false}, Case{99, false},
                 Case{-1, false}}) {
    EXPECT_EQ(Db.GotoRecord(c.RecNo), c.Found) << c.RecNo;
    if (c.Found) {
      EXPECT_EQ(Db.Current, c.RecNo);
    }
  }
  EXPECT_TRUE(Db.GotoRecord(0));
  Db.Next();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 7) << "moves continue from the bookmark";
}

TEST_F(Edit, InsertIntoBelowAndAboveARange) {
  Make(TwoFieldTable(), kRows);
  Db.SetRangeValues({"3"}, 0, 1);
  Db.SetRangeValues({"7"}, 0, 2);
  Db.ApplyRange();
  struct Case {
    int Id;
    int CurrentId;
    int Count;
  };
  for (auto c : {Case{4, 4, 4}, Case{1, 3, 4}, Case{8, 7, 4}, Case{6, 6, 5}}) {
    Add(c.Id, "x" + std::to_string(c.Id));
    EXPECT_EQ(IdOf(Db.WorkBuffer(0)), c.CurrentId) << c.Id;
    EXPECT_EQ(Db.RangeRecordCount(), c.Count) << c.Id;
    EXPECT_EQ(Db.RangePosition() >= 1, true);
  }
  EXPECT_EQ(Walk(), (std::vector<int>{3, 4, 5, 6, 7}));
  CheckConsistent(Db);
}

TEST_F(Edit, DuplicatesOnlyOnEqualKeysAcrossEveryIndex) {
  Make(TwoFieldTable(), kRows);
  Add(11, "bob");  // equal in the secondary key only: not a duplicate
  EXPECT_THROW(Add(5, "zed"), EDuplicateKeyError);
  CheckConsistent(Db);
  // Changing the primary key to an existing one with the secondary index current.
  Db.SetIndex(1);
  Db.First();  // ann, ID 9
  Db.Close();
  auto before = Snapshot(Dir);
  ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  Db.SetIndex(1);
  Db.First();
  auto rec = MakeRecord(Table, {"2", "ann"});
  std::memcpy(Db.WorkBuffer(0), rec.data(), rec.size());
  try {
    Db.Update();
    FAIL() << "no duplicate found";
  } catch (const EDuplicateKeyError& e) {
    EXPECT_STREQ(e.what(), SDuplicateKey);
  }
  EXPECT_EQ(Snapshot(Dir), before) << "nothing written";
  CheckConsistent(Db);
}

TEST_F(Edit, UpdateAndDeleteKeepPositionAndIndexes) {
  Make(TwoFieldTable(), kRows);
  Db.SetIndex(1);
  Db.First();
  Db.Next();  // bob (2)
  auto rec = MakeRecord(Table, {"2", "zoe"});
  std::memcpy(Db.WorkBuffer(0), rec.data(), rec.size());
  Db.Update();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 2);
  EXPECT_EQ(Db.RangePosition(), 5);
  EXPECT_EQ(Walk(), (std::vector<int>{9, 3, 7, 5, 2}));
  CheckConsistent(Db);
  Db.First();
  Db.Next();  // cat (3)
  Db.Delete();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 7) << "the next record becomes current";
  Db.Last();
  Db.Delete();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 5) << "deleting the last moves back";
  EXPECT_EQ(Walk(), (std::vector<int>{9, 7, 5}));
  CheckConsistent(Db);
  Reopen();
  CheckConsistent(Db);
  EXPECT_EQ(Walk(), (std::vector<int>{5, 7, 9}));
  EXPECT_THROW(
      {
        for (;;) {
          Db.First();
          Db.Delete();
        }
      },
      ECorvDBError);
  EXPECT_EQ(Db.LastError, SRangeEmpty);
}

TEST_F(Edit, DeletingTheOnlyRecordEmptiesTheFilesAndTheNextInsertGrowsByTen) {
  Make(TwoFieldTable(), {{1, "one"}});
  Db.Delete();
  EXPECT_TRUE(Db.IsEmpty());
  EXPECT_EQ(std::filesystem::file_size(Dir + "/t.CVD"), 0u);
  EXPECT_EQ(Db.Indexes.Items(0).EntryCount(), 0);
  EXPECT_EQ(Db.Indexes.Items(1).EntryCount(), 0);
  Add(2, "two");
  EXPECT_EQ(Db.RecordCount(), 10);
  EXPECT_EQ(Walk(), (std::vector<int>{2}));
  CheckConsistent(Db);
}

TEST_F(Edit, CompactionKeepsLivePlusTen) {
  Make(TwoFieldTable(), {});
  for (int i = 0; i < 30; ++i) Add(i, "n" + std::to_string(i));
  // Keep 5 live records spread over the file, the highest ones among them.
  for (int id : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28}) {
    Db.SetRangeValues({std::to_string(id)}, 0, 1);
    Db.SetRangeValues({std::to_string(id)}, 0, 2);
    Db.ApplyRange();
    Db.Delete();
  }
  Db.SetIndex(0);
  EXPECT_EQ(Db.LiveRecordCount(), 5);
  Reopen();  // 25 free: compacted at open
  EXPECT_EQ(Db.RecordCount(), 15);
  EXPECT_EQ(Db.GetFreeList().size(), 10u);
  EXPECT_EQ(Walk(), (std::vector<int>{7, 11, 17, 27, 29}));
  CheckConsistent(Db);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/t.cvj"));
}

TEST_F(Edit, RefusedCompactionWritesNothingAndOpenGivesMinusSix) {
  Make(TwoFieldTable(), {});
  for (int i = 0; i < 30; ++i) Add(i, "n" + std::to_string(i));
  for (int id = 0; id < 25; ++id) {
    Db.SetRangeValues({std::to_string(id)}, 0, 1);
    Db.SetRangeValues({std::to_string(id)}, 0, 2);
    Db.ApplyRange();
    Db.Delete();
  }
  Db.Close();
  {
    TcvlDBEng reader;  // read-only opens never compact
    ASSERT_EQ(reader.Open(Dir + "/t.cvi", fmOpenRead | fmShareDenyNone, 0), 0);
    reader.Close();
  }
  // A live record freed behind the indexes' back: index 0 counts 5 entries, the file 4.
  std::vector<uint8_t> cvd = ReadFile(Dir + "/t.CVD");
  cvd[29 * size_t(TwoFieldTable().RecordSize)] = kDeletedMark;
  WriteFile(Dir + "/t.CVD", cvd);
  auto before = Snapshot(Dir);
  EXPECT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), -6);
  EXPECT_EQ(Snapshot(Dir), before);
}

// A failing write at each write of an edit: the error is raised, and the table is
// consistent after reopening.
TEST_F(Edit, AFailingWriteAtEachWriteIsUndone) {
  using plat::file::TFault;
  using plat::file::TFaultFileOps;
  using plat::file::TFaultPlan;
  using plat::file::TFileOpsScope;
  enum Op { kInsert, kUpdate, kUpdateKey, kDelete };
  for (Op op : {kInsert, kUpdate, kUpdateKey, kDelete}) {
    uint64_t strikes = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "op " << op << " write " << nth);
      Make(TwoFieldTable(), kRows);
      Db.Close();
      bool struck = false;
      {
        TFaultFileOps ops(TFaultPlan{.Suffixes = {}, .Fault = TFault::FailEIO, .Nth = nth, .SyncOff = true});
        TFileOpsScope scope(&ops);
        ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
        Db.SetIndex(1);
        Db.First();
        Db.Next();
        try {
          switch (op) {
            case kInsert: Add(4, "new"); break;
            case kUpdate: {
              auto rec = MakeRecord(Table, {"2", "bobby"});
              std::memcpy(Db.WorkBuffer(0), rec.data(), rec.size());
              Db.Update();
              break;
            }
            case kUpdateKey: {
              auto rec = MakeRecord(Table, {"1", "aaa"});
              std::memcpy(Db.WorkBuffer(0), rec.data(), rec.size());
              Db.Update();
              break;
            }
            case kDelete: Db.Delete(); break;
          }
          EXPECT_FALSE(ops.Struck());
        } catch (const Exception&) {
          EXPECT_TRUE(ops.Struck());
        }
        struck = ops.Struck();
        if (struck) CheckConsistent(Db);
      }
      try {
        Db.Close();
      } catch (...) {
      }
      ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
      CheckConsistent(Db);
      Db.Close();
      if (!struck) break;
      ++strikes;
    }
    EXPECT_GE(strikes, 3u) << "op " << op;
    RecordProperty("strikes" + std::to_string(op), std::to_string(strikes));
  }
}

// Blob changes ride with their edit: a failing write at any point leaves each live record
// with its old blob (or, once the edit went through, its new one) and no chain of a record
// that does not exist.
TEST(EditBlobs, AFailingWriteLeavesEveryBlobWhole) {
  using plat::file::TFault;
  using plat::file::TFaultFileOps;
  using plat::file::TFaultPlan;
  using plat::file::TFileOpsScope;
  FxTable t = BlobTable(64);
  auto blobOf = [](TcvlDBEng& Db, int32_t RecNo) {
    TBlob* b = nullptr;
    Db.ReadRecord(Db.WorkBuffer(0), RecNo);
    Db.ForgetBlobs();
    Db.BlobOp(0, 1, nullptr, b, 0, RecNo);
    return std::string(b->Data.begin(), b->Data.end());
  };
  for (int op = 0; op < 3; ++op) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "op " << op << " write " << nth);
      std::string dir = TempFolder("blobedit");
      WriteEmptyTable(dir + "/m", t);
      TcvlDBEng db;
      ASSERT_EQ(db.Open(dir + "/m.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
      for (int id : {1, 2, 3}) Insert(db, MakeRecord(t, {std::to_string(id)}), {std::string(100, char('a' + id))});
      db.Close();
      bool struck = false;
      {
        TFaultFileOps ops(TFaultPlan{.Suffixes = {}, .Fault = TFault::FailEIO, .Nth = nth, .SyncOff = true});
        TFileOpsScope scope(&ops);
        ASSERT_EQ(db.Open(dir + "/m.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
        db.Next();  // ID 2
        try {
          if (op == 0) {
            auto rec = MakeRecord(t, {"4"});
            std::memcpy(db.WorkBuffer(0), rec.data(), rec.size());
            db.BlobHolders[0].Data.assign(200, 'n');
            db.BlobHolders[0].State = 2;
            db.Insert();
          } else if (op == 1) {
            TBlob* b = nullptr;
            db.BlobOp(0, 1, nullptr, b, 0, db.Current);
            b->Data.assign(150, 'u');
            b->State = 2;
            db.Update();
          } else {
            db.Delete();
          }
        } catch (const Exception&) {
        }
        struck = ops.Struck();
      }
      try {
        db.Close();
      } catch (...) {
      }
      ASSERT_EQ(db.Open(dir + "/m.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
      CheckConsistent(db);
      for (db.First(); !db.AtEof && db.Current != -1; db.Next()) {
        const int32_t rec = db.Current;
        int32_t id;
        std::memcpy(&id, db.WorkBuffer(0) + t.Fields[0].Offset, 4);
        std::string got = blobOf(db, rec);
        db.GotoRecord(rec);
        if (id == 4) {
          EXPECT_EQ(got, std::string(200, 'n'));
        } else if (id == 2 && op == 1) {
          EXPECT_TRUE(got == std::string(100, 'c') || got == std::string(150, 'u')) << got.size();
        } else {
          EXPECT_EQ(got, std::string(100, char('a' + id)));
        }
      }
      db.Close();
      if (!struck) break;
    }
  }
}
