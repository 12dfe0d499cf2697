// Operations that replace a table's records or indexes are one atomic change: a cancel from
// the progress callback or a failed write leaves the table as it was (13062 for the cancel),
// the objects involved stay usable, and the same operation runs again on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/FaultFile.h"

namespace sarnov::accesstest {
namespace {

using plat::data::TFieldType;
using plat::data::TIndexOption;

constexpr int kRows = 200;

class AtomicTableTest : public ::testing::Test {
protected:
  AtomicTableTest() {
    db.SetDataBaseName(path);
    db.CreateDatabase();
    Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("Name", TFieldType::ftString, 20);
    t.FieldDefs().Add("Notes", TFieldType::ftMemo);
    t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
    t.IndexDefs().Add("byName", "Name");
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= kRows; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i);
      t.FieldByName("Name").SetAsString("n" + std::to_string(i * 37 % kRows));
      t.FieldByName("Notes").SetAsString(std::string(static_cast<size_t>(50 + i * 13 % 900), 'x'));
      t.Post();
    }
    t.Close();
  }
  void Connect() {
    db.SetExclusive(true);
    db.SetLockRetryMaximum(50);
    db.SetLockRetryInterval(2);
    db.Connect();
  }
  // The table along both indexes, with its definition and count.
  std::string State() {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.Open();
    std::string s;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) s += t.FieldDefs()[i].Name + " ";
    for (const char* index : {"byID", "byName"}) {
      t.SetIndexName(index);
      for (t.First(); !t.Eof(); t.Next())
        for (int f = 0; f < t.FieldCount(); ++f) s += t.Fields()[f].AsString() + (f + 1 < t.FieldCount() ? "|" : ";");
    }
    s += std::to_string(t.RecordCount());
    t.Close();
    return s;
  }
  void ExpectSoundFile() {
    db.Disconnect();
    std::string report;
    EXPECT_TRUE(VerifyVrkFile(path, kDefaultPageSize, report)) << report;
    Connect();
  }

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  std::string path = dir.File("a.vrk");
  TVrkDataBase db;
};

// A progress callback that cancels once half is done, counting its calls.
struct TCanceller {
  bool Armed = true;
  int Calls = 0;
  TVrkDataSet::TUpdateProgressProc Proc() {
    return [this](int Percent, bool& Cancel) {
      ++Calls;
      Cancel = Armed && Percent >= 50;
    };
  }
};

TEST_F(AtomicTableTest, ACancelLeavesTheTableAsItWas) {
  std::filesystem::copy_file(path, dir.File("source.vrk"));
  struct TCase {
    const char* What;
    // Runs the operation with Progress as its callback, on the same objects every time.
    std::function<void(const TVrkDataSet::TUpdateProgressProc& Progress)> Run;
  };
  TVrkTable restructured, reindexed, indexed;
  restructured.SetDataBase(&db);
  restructured.SetTableName("Parts");
  restructured.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0);
  indexed.SetDataBase(&db);
  indexed.SetTableName("Parts");
  indexed.GetRestructureIndexDefs().AddIndexDef("byNotes", "Name;ID", 0);
  reindexed.SetDataBase(&db);
  reindexed.SetTableName("Parts");
  const TCase cases[] = {
      {"table rebuilt from a file",
       [&](const TVrkDataSet::TUpdateProgressProc& P) {
         db.OnUpdateProgress = P;
         db.RebuildTable("Parts", dir.File("source.vrk"), nullptr);
         db.OnUpdateProgress = nullptr;
       }},
      {"re-index",
       [&](const TVrkDataSet::TUpdateProgressProc& P) {
         reindexed.SetOnUpdateProgress(P);
         reindexed.Open();
         try {
           reindexed.ReIndex(false);
         } catch (...) {
           reindexed.Close();
           throw;
         }
         reindexed.Close();
       }},
      {"index rebuild",
       [&](const TVrkTable::TUpdateProgressProc& P) {
         indexed.SetOnUpdateProgress(P);
         indexed.RestructureTable({});
       }},
      {"data rebuild",
       [&](const TVrkTable::TUpdateProgressProc& P) {
         restructured.SetOnUpdateProgress(P);
         restructured.RestructureTable({});
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string before = State();
    TCanceller cancel;
    std::string why;
    EXPECT_EQ(ErrorCodeOf([&] { c.Run(cancel.Proc()); }, &why), 13062u) << why;
    EXPECT_GT(cancel.Calls, 0);
    EXPECT_EQ(State(), before);
    ExpectSoundFile();
    cancel.Armed = false;
    EXPECT_EQ(ErrorCodeOf([&] { c.Run(cancel.Proc()); }, &why), 0u) << why;
    ExpectSoundFile();
  }
  EXPECT_NE(State().find("Qty"), std::string::npos);
}

// A write failing while emptying or re-indexing an open table (its commit's first journal
// write): the table stays as it was, and the open table object reads, writes and runs the
// operation again.
TEST_F(AtomicTableTest, AFailedWriteLeavesTheOpenTableUsable) {
  const struct {
    const char* What;
    std::function<void(TVrkTable&)> Run;
    bool Empties;
  } cases[] = {
      {"re-index", [](TVrkTable& T) { T.ReIndex(false); }, false},
      {"empty", [](TVrkTable& T) { T.EmptyTable(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string before = State();
    db.Disconnect();
    {
      plat::file::TFaultPlan plan;
      plan.Suffixes = {"/a.jnl"};
      plan.SyncOff = true;
      plan.Fault = plat::file::TFault::FailEIO;
      plan.Nth = 1;
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      Connect();
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName("Parts");
      t.Open();
      const int count = t.RecordCount();
      EXPECT_EQ(ErrorCodeOf([&] { c.Run(t); }), static_cast<uint32_t>(err::DiskWriteFailure));
      EXPECT_TRUE(ops.Struck());
      EXPECT_EQ(State(), before);
      EXPECT_EQ(t.RecordCount(), count);
      t.SetIndexName("byName");
      int seen = 0;
      for (t.First(); !t.Eof(); t.Next()) ++seen;
      EXPECT_EQ(seen, count);
      t.Append();
      t.FieldByName("ID").SetAsInteger(9000 + count);
      t.FieldByName("Name").SetAsString("added");
      t.Post();
      c.Run(t);
      EXPECT_EQ(t.RecordCount(), c.Empties ? 0 : count + 1);
      t.Close();
      db.Disconnect();
    }
    Connect();
    ExpectSoundFile();
    EXPECT_NE(State(), before);
  }
}

}  // namespace
}  // namespace sarnov::accesstest
