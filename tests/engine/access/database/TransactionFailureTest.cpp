// A record add, update or delete that fails part-way inside a user transaction: an I/O error
// struck at each successive read, or at each write of the transaction's pages to the journal,
// while the operation runs. Whatever the failure leaves in the transaction, the file after the
// commit (or the rollback the commit turns into) and a reopen must pass the structure verifier,
// every index must read the same rows, and the rows must be one whole state: before the
// transaction, or with the transaction's earlier writes (with the operation when it finished).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkFile.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/data/VectorDataSet.h"

namespace sarnov::accesstest {
// Rows as text in failure messages.
[[maybe_unused]] static void PrintTo(const TFixtureRow& R, std::ostream* Out) {
  *Out << R.ID << " '" << R.Name << "' notes " << R.Notes.size();
}
}  // namespace sarnov::accesstest

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

using TRows = std::map<int32_t, TFixtureRow>;

enum class TOp { Add, Update, Delete };

struct TFaultCase {
  TOp Op;
  bool OnRead;  // EIO on the Nth read, else ENOSPC on the Nth write (journal spills)
  const char* Name;
};

constexpr int kRows = 60;
constexpr int32_t kUpdated = 40, kDeleted = 41, kAdded = 1000;
constexpr size_t kBigNotes = 300 * 1024;  // a chain of many pages: the cache spills mid-operation

TFixtureRow Row(int32_t Id, const std::string& Tag, size_t Notes) {
  return {Id, Tag + std::to_string(Id), std::string(Notes, static_cast<char>('a' + Id % 26))};
}

void Put(TVrkTable& T, const TFixtureRow& R) {
  T.FieldByName("ID").SetAsInteger(R.ID);
  T.FieldByName("Name").SetAsString(R.Name);
  T.FieldByName("Notes").SetAsString(R.Notes);
  T.Post();
}

void Find(TVrkTable& T, int32_t Id) {
  T.SetIndexName("byID");
  if (!T.FindKey({plat::data::Variant(Id)})) throw std::runtime_error("row " + std::to_string(Id) + " not found");
}

// What one run saw: the fault counters around the operation and how it ended.
struct TRunResult {
  uint64_t Before = 0, After = 0;  // counted operations before and after the failing one
  bool OpFailed = false, Committed = false;
  uint32_t LaterWrite = 0;  // error code of a write tried after the failure (0: it worked)
  uint32_t LaterCreate = 0;  // the same for a generator drawn after it
};

class TransactionFailureTest : public ::testing::TestWithParam<TFaultCase> {
protected:
  void SetUp() override {
    savedLimit = EngineSettings().TransactionCacheLimit;
    savedBound = EngineSettings().PageCacheLimit;
    // The cache's least size (50 pages) is the bound: past it, Clean pages are read again and
    // Dirty ones spill to the journal.
    EngineSettings().TransactionCacheLimit = 50 * 4096;
    EngineSettings().PageCacheLimit = 50 * 4096;
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase maker;
    maker.SetDataBaseName(base());
    maker.CreateDatabase();
    TVrkDataBase db;
    db.SetDataBaseName(base());
    db.Connect();
    CreateFixtureTable(db, "a");
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    for (int32_t id = 1; id <= kRows; ++id) {
      baseRows[id] = Row(id, "n", id == kDeleted ? kBigNotes : 100 + static_cast<size_t>(id) * 7);
      t.Append();
      Put(t, baseRows[id]);
    }
    t.Close();
    db.Disconnect();
    // The transaction's earlier writes, then the operation's result.
    earlierRows = baseRows;
    for (int32_t id : {kAdded + 1, kAdded + 2}) earlierRows[id] = Row(id, "e", 900);
    earlierRows[3] = Row(3, "u", 1500);
    earlierRows.erase(5);
    doneRows = earlierRows;
    switch (GetParam().Op) {
      case TOp::Add: doneRows[kAdded] = Row(kAdded, "big", kBigNotes); break;
      case TOp::Update: doneRows[kUpdated] = Row(kUpdated, "big", kBigNotes); break;
      case TOp::Delete: doneRows.erase(kDeleted); break;
    }
  }
  void TearDown() override {
    EngineSettings().TransactionCacheLimit = savedLimit;
    EngineSettings().PageCacheLimit = savedBound;
  }

  std::string base() const { return dir.File("base.vrk"); }
  std::string work() const { return dir.File("t.vrk"); }

  // Runs the transaction on a fresh copy of the base file with the fault planned at Nth (0:
  // none): earlier writes, the operation, one more write when it failed, then the commit.
  TRunResult Run(uint64_t Nth) {
    std::filesystem::remove(work());
    std::filesystem::remove(dir.File("t.jnl"));
    std::filesystem::copy_file(base(), work());
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.SyncOff = true;
    plan.FaultOnRead = GetParam().OnRead;
    plan.Fault = GetParam().OnRead ? plat::file::TFault::FailEIO : plat::file::TFault::FailENOSPC;
    plan.Nth = Nth;
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOpsScope scope(&ops);
    auto counted = [&] { return GetParam().OnRead ? ops.Reads() : ops.Changes(); };
    TRunResult r;
    TVrkDataBase db;
    db.SetDataBaseName(work());
    db.Connect();
    {
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName("a");
      t.Open();
      db.StartTransaction();
      for (int32_t id : {kAdded + 1, kAdded + 2}) {
        t.Append();
        Put(t, earlierRows[id]);
      }
      Find(t, 3);
      t.Edit();
      Put(t, earlierRows[3]);
      Find(t, 5);
      t.Delete();
      r.Before = counted();
      try {
        switch (GetParam().Op) {
          case TOp::Add:
            t.Append();
            Put(t, doneRows[kAdded]);
            break;
          case TOp::Update:
            Find(t, kUpdated);
            t.Edit();
            Put(t, doneRows[kUpdated]);
            break;
          case TOp::Delete:
            Find(t, kDeleted);
            t.Delete();
            break;
        }
      } catch (const std::exception&) {
        r.OpFailed = true;
        if (t.State() != plat::data::TDataSetState::dsBrowse) t.Cancel();
      }
      r.After = counted();
      if (r.OpFailed) {
        r.LaterWrite = ErrorCodeOf([&] {
          t.Append();
          try {
            Put(t, Row(kAdded + 3, "late", 10));
          } catch (...) {
            t.Cancel();
            throw;
          }
        });
        r.LaterCreate = ErrorCodeOf([&] { db.InternalGetGenerator("g", true); });
      }
      try {
        db.Commit();
        r.Committed = true;
      } catch (const std::exception&) {
        if (db.InTransaction()) db.Rollback();
      }
      // The database goes on: a new transaction commits.
      db.StartTransaction();
      t.Append();
      Put(t, Row(kAdded + 4, "next", 20));
      db.Commit();
      t.Close();
    }
    db.Disconnect();
    return r;
  }

  // The file after a run: sound, its indexes agreeing, and one whole state.
  std::string Check(const TRunResult& R) {
    std::string report;
    verify::TDatabaseVerifyOptions options;
    options.Leaks = true;  // blocks of a dropped write must not stay allocated either
    if (!VerifyDatabaseFile(work(), report, options)) return "structure: " + report;
    TVrkDataBase db;
    db.SetDataBaseName(work());
    db.Connect();
    bool consistent = false;
    TRows rows = ReadFixtureTable(db, "a", consistent);
    db.Disconnect();
    if (!consistent) return "the indexes of the table disagree";
    TRows later = R.OpFailed ? earlierRows : doneRows;
    // A failure that left the transaction usable struck either before the operation's first
    // write or after its last (a read once it was done): the commit holds it without the
    // operation, or with it whole.
    TRows laterDone = doneRows;
    const bool usable = R.OpFailed && R.LaterWrite == 0;
    if (usable) later[kAdded + 3] = laterDone[kAdded + 3] = Row(kAdded + 3, "late", 10);
    TRows before = baseRows;
    before[kAdded + 4] = later[kAdded + 4] = laterDone[kAdded + 4] = Row(kAdded + 4, "next", 20);
    if (R.Committed ? rows == later || (usable && rows == laterDone) : rows == before) return "";
    return std::string("rows are not the state expected after a ") + (R.Committed ? "commit" : "rollback") +
           " (" + std::to_string(rows.size()) + " rows)";
  }

  uint64_t savedLimit = 0, savedBound = 0;
  TTempDir dir;
  TRows baseRows, earlierRows, doneRows;
};

// Every read or write the operation does fails once in its own run.
TEST_P(TransactionFailureTest, FailedOperationNeverReachesTheFile) {
  const TRunResult dry = Run(0);
  ASSERT_FALSE(dry.OpFailed);
  ASSERT_TRUE(dry.Committed);
  ASSERT_EQ(Check(dry), "");
  ASSERT_GT(dry.After, dry.Before) << "the operation does no counted I/O";
  const uint64_t window = dry.After - dry.Before;
  const uint64_t step = std::max<uint64_t>(1, window / 40);
  int failed = 0, damaged = 0, usable = 0, refused = 0;
  std::string first;
  for (uint64_t k = 1; k <= window; k += step) {
    const TRunResult r = Run(dry.Before + k);
    SCOPED_TRACE("fault at " + std::to_string(k) + " of " + std::to_string(window));
    failed += r.OpFailed ? 1 : 0;
    const std::string problem = Check(r);
    if (!problem.empty()) {
      ++damaged;
      if (first.empty()) first = "fault " + std::to_string(k) + ": " + problem;
    }
    // A failure before the operation's first write leaves the transaction as it was; after
    // it, later writes are refused and the commit rolls the transaction back.
    if (r.OpFailed && r.LaterWrite == 0) {
      ++usable;
      EXPECT_TRUE(r.Committed);
    } else if (r.OpFailed) {
      ++refused;
      EXPECT_EQ(r.LaterWrite, 9222u);
      EXPECT_EQ(r.LaterCreate, 9222u);
      EXPECT_FALSE(r.Committed);
    }
  }
  std::cout << "[ stats    ] " << failed << " operations failed of " << (window + step - 1) / step << " runs: "
            << usable << " left the transaction usable, " << refused << " failed it\n";
  EXPECT_GT(refused, 0) << "no fault struck after the operation's first write";
  EXPECT_EQ(damaged, 0) << damaged << " of " << (window + step - 1) / step << " runs damaged the file; first "
                        << first;
}

INSTANTIATE_TEST_SUITE_P(Faults, TransactionFailureTest,
                         ::testing::Values(TFaultCase{TOp::Add, true, "AddRead"},
                                           TFaultCase{TOp::Add, false, "AddWrite"},
                                           TFaultCase{TOp::Update, true, "UpdateRead"},
                                           TFaultCase{TOp::Update, false, "UpdateWrite"},
                                           TFaultCase{TOp::Delete, true, "DeleteRead"},
                                           TFaultCase{TOp::Delete, false, "DeleteWrite"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

namespace {

// Refusals found before anything is written leave the transaction as it was: it takes later
// writes and commits them.
TEST(TransactionRefusal, RefusedWritesKeepTheTransactionUsable) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  {
    TVrkDataBase maker;
    maker.SetDataBaseName(dir.File("t.vrk"));
    maker.CreateDatabase();
  }
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("t.vrk"));
  db.Connect();
  CreateFixtureTable(db, "a");
  TRows rows;
  {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    for (int32_t id = 1; id <= 5; ++id) {
      t.Append();
      Put(t, rows[id] = Row(id, "n", 700));
    }
    db.StartTransaction();
    t.Append();
    Put(t, rows[6] = Row(6, "n", 300));
    const struct {
      const char* What;
      std::function<void()> Write;
      uint32_t Code;
    } refusals[] = {
        {"add with a taken key", [&] { t.Append(); Put(t, Row(2, "dup", 900)); }, 9729},
        {"update to a taken key", [&] { Find(t, 3); t.Edit(); Put(t, Row(4, "dup", 900)); }, 9729},
        {"update of a record deleted meanwhile", [&] {
           TVrkTable u;
           u.SetDataBase(&db);
           u.SetTableName("a");
           u.Open();
           Find(u, 2);
           u.Edit();
           Find(t, 2);
           t.Delete();
           rows.erase(2);
           u.FieldByName("Name").SetAsString("late");
           u.Post();
         }, 8708},
    };
    for (const auto& r : refusals) {
      EXPECT_EQ(ErrorCodeOf(r.Write), r.Code) << r.What;
      if (t.State() != plat::data::TDataSetState::dsBrowse) t.Cancel();
    }
    Find(t, 1);
    t.Edit();
    Put(t, rows[1] = Row(1, "u", 2000));
    Find(t, 5);
    t.Delete();
    rows.erase(5);
    db.Commit();
  }
  db.Disconnect();
  std::string report;
  ASSERT_TRUE(VerifyDatabaseFile(dir.File("t.vrk"), report)) << report;
  db.Connect();
  bool consistent = false;
  EXPECT_EQ(ReadFixtureTable(db, "a", consistent), rows);
  EXPECT_TRUE(consistent);
}

}  // namespace

namespace {

// A table change inside a transaction on a copy of File with EIO on the Nth read of the
// database or its journal (0: none): the reads before and after the change, its error, the
// commit's error, and the "could not be added" lines of the log.
struct TChangeRun {
  uint64_t Start = 0, End = 0;
  uint32_t Error = 0, Commit = 0;
  int NotAdded = 0;
};

TChangeRun RunChange(const std::string& File, const std::string& Work, uint64_t Nth,
                     const std::function<void(TVrkTable&)>& Change) {
  std::filesystem::remove(Work);
  std::filesystem::remove(MakeJournalFileName(Work));  // the last run's (idle, kept) journal
  std::filesystem::copy_file(File, Work);
  plat::file::TFaultPlan plan;
  plan.Suffixes = {".vrk", ".jnl"};
  plan.SyncOff = true;
  plan.FaultOnRead = true;
  plan.Fault = plat::file::TFault::FailEIO;
  plan.Nth = Nth;
  plat::file::TFaultFileOps ops(plan);
  plat::file::TFileOpsScope scope(&ops);
  TChangeRun r;
  TVrkDataBase db;
  db.SetDataBaseName(Work);
  db.Connect();
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("a");
  t.Open();
  db.StartTransaction();
  DBLogger().ClearLines();
  r.Start = ops.Reads();
  r.Error = ErrorCodeOf([&] { Change(t); });
  r.End = ops.Reads();
  for (const std::string& l : DBLogger().Lines()) r.NotAdded += l.find("could not be added") != std::string::npos;
  r.Commit = ErrorCodeOf([&] { db.Commit(); });
  t.Close();
  db.Disconnect();
  return r;
}

// A dry run, then runs with the fault at reads spread over the change. Each leaves a sound
// file whose indexes agree; CheckRun judges its rows. Some fault must fail the transaction.
void FailEachRead(const std::string& File, const std::string& Work, const std::function<void(TVrkTable&)>& Change,
                  const std::function<void(const TChangeRun&, const TRows&)>& CheckRun) {
  const TChangeRun dry = RunChange(File, Work, 0, Change);
  ASSERT_EQ(dry.Error, 0u);
  ASSERT_EQ(dry.Commit, 0u);
  ASSERT_GT(dry.End, dry.Start);
  const uint64_t window = dry.End - dry.Start, step = std::max<uint64_t>(1, window / 20);
  int refused = 0;
  for (uint64_t k = 1; k <= window; k += step) {
    SCOPED_TRACE("fault at read " + std::to_string(k) + " of " + std::to_string(window));
    const TChangeRun r = RunChange(File, Work, dry.Start + k, Change);
    refused += r.Commit == 9222u ? 1 : 0;
    EXPECT_TRUE(r.Commit == 0u || r.Commit == 9222u) << r.Commit;
    std::string report;
    EXPECT_TRUE(VerifyDatabaseFile(Work, report)) << report;
    TVrkDataBase db;
    db.SetDataBaseName(Work);
    db.Connect();
    bool consistent = false;
    const TRows rows = ReadFixtureTable(db, "a", consistent);
    db.Disconnect();
    EXPECT_TRUE(consistent);
    CheckRun(r, rows);
  }
  EXPECT_GT(refused, 0) << "no fault struck after the change's first write";
}

class TransactionChangeTest : public ::testing::Test {
protected:
  void SetUp() override {
    savedLimit = EngineSettings().TransactionCacheLimit;
    savedBound = EngineSettings().PageCacheLimit;
    EngineSettings().TransactionCacheLimit = 50 * 4096;
    EngineSettings().PageCacheLimit = 50 * 4096;  // pages are read again past it
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase maker;
    maker.SetDataBaseName(file());
    maker.CreateDatabase();
    TVrkDataBase db;
    db.SetDataBaseName(file());
    db.Connect();
    CreateFixtureTable(db, "a");
  }
  void TearDown() override {
    EngineSettings().TransactionCacheLimit = savedLimit;
    EngineSettings().PageCacheLimit = savedBound;
  }
  std::string file() const { return dir.File("t.vrk"); }
  std::string work() const { return dir.File("w.vrk"); }
  uint64_t savedLimit = 0, savedBound = 0;
  TTempDir dir;
};

// An import inside the caller's transaction whose post fails part-way stops there with the
// error instead of going on with posts the transaction refuses.
TEST_F(TransactionChangeTest, ImportStopsAtAPostFailingPartWay) {
  plat::data::TVectorDataSet source;
  source.FieldDefs().Add("ID", plat::data::TFieldType::ftInteger);
  source.FieldDefs().Add("Name", plat::data::TFieldType::ftString, 20);
  source.FieldDefs().Add("Notes", plat::data::TFieldType::ftMemo);
  for (int32_t id = 1; id <= 40; ++id)
    source.AddRow({plat::data::Variant(id), plat::data::Variant("s" + std::to_string(id)),
                   plat::data::Variant(std::string(30000, static_cast<char>('a' + id % 26)))});
  source.Open();
  auto import = [&](TVrkTable& T) {
    for (int32_t k = 0; k < 3; ++k)
      T.GetRestructureFieldDefs().GetItem(k)->SetSourceName(source.Fields()[k].FieldName());
    T.ImportData(source);
  };
  FailEachRead(file(), work(), import, [](const TChangeRun& R, const TRows& Rows) {
    EXPECT_EQ(R.NotAdded, 1);
    if (R.Commit == 0) {  // the post failed before writing: the rest went in
      EXPECT_EQ(R.Error, 0u);
      EXPECT_EQ(Rows.size(), 39u);
    } else {
      EXPECT_EQ(R.Error, err::DiskReadFailure);
      EXPECT_TRUE(Rows.empty());
    }
  });
}

// A re-index inside a transaction (one atomic change joining it) cancelled from its progress
// callback half-way: the indexes are half rebuilt, so the transaction commits nothing.
TEST_F(TransactionChangeTest, ReIndexCancelledHalfWayFailsTheTransaction) {
  plat::file::TSyncOffScope syncOff;
  TRows rows;
  TVrkDataBase db;
  db.SetDataBaseName(file());
  db.Connect();
  {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    for (int32_t id = 1; id <= 60; ++id) {
      t.Append();
      Put(t, rows[id] = Row(id, "n", 50));
    }
    db.StartTransaction();
    Find(t, 7);
    t.Edit();
    Put(t, Row(7, "edited", 50));
    t.SetOnUpdateProgress([](int Percent, bool& Cancel) { Cancel = Percent >= 50; });
    EXPECT_EQ(ErrorCodeOf([&] { t.ReIndex(false); }), 13062u);
    t.SetOnUpdateProgress(nullptr);
    // The page file itself refuses to write the transaction out and keeps it for the rollback.
    TVrkFile& file = t.RecordMgr->IOInterface->DiskMgr->File;
    EXPECT_TRUE(file.BatchFailed());
    EXPECT_EQ(ErrorCodeOf([&] { file.Commit(); }), 9222u);
    EXPECT_TRUE(db.InTransaction());
    EXPECT_EQ(ErrorCodeOf([&] { db.Commit(); }), 9222u);
    EXPECT_FALSE(db.InTransaction());
  }
  bool consistent = false;
  EXPECT_EQ(ReadFixtureTable(db, "a", consistent), rows);
  EXPECT_TRUE(consistent);
  db.Disconnect();
  std::string report;
  EXPECT_TRUE(VerifyDatabaseFile(file(), report)) << report;
}

}  // namespace
