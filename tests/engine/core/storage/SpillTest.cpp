// Transactions far larger than their page cache bound, writing the same pages again and again:
// the journal holds one record a page however often a page is spilled, the committed file is
// what a model of the writes says (rolled back: the file as it was), and a process that ends
// or loses power at any operation of such a transaction leaves the file wholly old or new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/FaultFile.h"
#include "StorageTestSupport.h"

namespace sarnov::storagetest {
namespace {

namespace pf = plat::file;
constexpr uint32_t P = 4096;

int64_t SizeOf(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0 ? st.st_size : -1;
}

// A page's bytes for a version of it: cheap and distinct for every (page, version).
std::vector<uint8_t> Image(uint32_t Page, uint32_t Version) {
  std::vector<uint8_t> b(P);
  uint64_t x = (uint64_t(Page) << 32 | Version) * 0x9E3779B97F4A7C15ull + 1;
  for (uint32_t i = 0; i < P; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(b.data() + i, &x, 8);
  }
  return b;
}

// Flips a byte of every record in the journal (Only >= 0: of that record alone); returns the
// number of records.
int FlipAByteOfRecords(const std::string& Journal, int Only = -1) {
  const int fd = ::open(Journal.c_str(), O_RDWR);
  EXPECT_GE(fd, 0);
  const int64_t size = SizeOf(Journal);
  int records = 0;
  for (int64_t at = kJournalHeaderSize; at + 8 <= size; ++records) {
    uint8_t head[8], b = 0;
    EXPECT_EQ(::pread(fd, head, 8, at), 8);
    uint32_t length = 0;
    std::memcpy(&length, head + 4, 4);
    if (length == 0 || at + 8 + length + 4 > size) break;
    if (Only < 0 || Only == records) {
      const int64_t victim = at + 8 + (records * 37) % length;
      EXPECT_EQ(::pread(fd, &b, 1, victim), 1);
      b ^= 0x10;
      EXPECT_EQ(::pwrite(fd, &b, 1, victim), 1);
    }
    at += 8 + length + 4;
  }
  ::close(fd);
  return records;
}

// Flips a byte of every record in the journal (more than 20 of them).
void FlipAByteOfEveryRecord(const std::string& Journal) { ASSERT_GT(FlipAByteOfRecords(Journal), 20); }

int InChild(const std::function<void()>& F) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      F();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A database of kPages pages of one table (each page enciphered one of the three ways) and
// transactions of seeded random page writes under a small cache bound.
class SpillTest : public ::testing::Test {
public:
  static constexpr uint32_t kPages = 120;
  static constexpr uint32_t kCachePages = 50;  // the cache's bound, and the transaction's
  static constexpr uint32_t kTable = 7;
  static uint8_t Flags(uint32_t I) { return kEncryptionAccessFlags[I % 3]; }

  void SetUp() override {
    saved = EngineSettings().TransactionCacheLimit;
    db = dir.File("big.vrk");
    jnl = dir.File("big.jnl");
    CreateDatabase(db);
    TDiskMgr d;
    OpenFast(d, db);
    for (uint32_t i = 0; i < kPages; ++i) {
      pages.push_back(d.AllocatePages(kTable, Flags(i), puRecord, 1, Image(i, 0).data()));
      model[i] = 0;
    }
    d.Close();
    before = ReadAll(db);
  }
  void TearDown() override { EngineSettings().TransactionCacheLimit = saved; }

  void Open(TDiskMgr& D) {
    const uint64_t bound = EngineSettings().PageCacheLimit;
    EngineSettings().TransactionCacheLimit = uint64_t(kCachePages) * P;
    EngineSettings().PageCacheLimit = uint64_t(kCachePages) * P;
    OpenFast(D, db);
    EngineSettings().TransactionCacheLimit = saved;
    EngineSettings().PageCacheLimit = bound;
  }

  // Writes Count seeded random pages (a hot few more often than the rest), checking a
  // seeded sample of reads against the model; returns the distinct pages written.
  size_t Run(TDiskMgr& D, uint64_t Seed, int Count, std::map<uint32_t, uint32_t>& Model) {
    std::mt19937_64 rng(Seed);
    std::map<uint32_t, bool> touched;
    std::vector<uint8_t> page(P);
    for (int k = 0; k < Count; ++k) {
      const uint32_t i = rng() % 4 == 0 ? rng() % 4 : rng() % kPages;
      if (rng() % 5 == 0) {
        D.ReadPages(pages[i], 1, page.data(), kTable, Flags(i));
        EXPECT_EQ(page, Image(i, Model[i])) << "page " << i << " at write " << k;
        continue;
      }
      Model[i] = static_cast<uint32_t>(k + 1);
      D.WritePages(pages[i], 1, Image(i, Model[i]).data(), kTable, Flags(i));
      touched[i] = true;
    }
    return touched.size();
  }

  void ExpectFileIs(const std::map<uint32_t, uint32_t>& Model) {
    TDiskMgr c;
    OpenFast(c, db);
    std::vector<uint8_t> page(P);
    for (auto& [i, version] : Model) {
      c.ReadPages(pages[i], 1, page.data(), kTable, Flags(i));
      ASSERT_EQ(page, Image(i, version)) << "page " << i;
    }
    c.Close();
    std::string report;
    EXPECT_TRUE(VerifyVrkFile(db, P, report)) << report;
  }

  void Reset() {
    std::ofstream(db, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
    ::unlink(jnl.c_str());
  }

  // Opens the file as it is (recovering a journal) and returns its bytes.
  std::vector<uint8_t> Recovered() {
    {
      TDiskMgr d;
      OpenFast(d, db);
      d.Close();
    }
    std::string report;
    EXPECT_TRUE(VerifyVrkFile(db, P, report)) << report;
    EXPECT_TRUE(JournalIdle(jnl));
    return ReadAll(db);
  }

  uint64_t saved = 0;
  TTempDir dir;
  std::string db, jnl;
  std::vector<uint32_t> pages;
  std::map<uint32_t, uint32_t> model;
  std::vector<uint8_t> before;
};

// Thousands of writes over 120 pages through a cache of 50: the journal stays within
// the pages touched, and commit and rollback give the model's file.
TEST_F(SpillTest, JournalStaysWithinThePagesTouchedAndTheFileFollowsTheModel) {
  for (uint64_t seed : {1, 2, 3, 4, 5, 6}) {
    const bool commit = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + (commit ? " commit" : " rollback"));
    Reset();
    TDiskMgr d;
    Open(d);
    d.StartTransaction();
    std::map<uint32_t, uint32_t> next = model;
    const size_t distinct = Run(d, seed, 3000, next);
    EXPECT_LE(d.File.PageCache().PageCount(), kCachePages);  // the cache did not grow
    // One record a page (the header, a map page or two besides), however often it spilled.
    const int64_t journal = SizeOf(jnl);
    EXPECT_GT(journal, 0);
    EXPECT_LE(journal, static_cast<int64_t>(kJournalHeaderSize + (distinct + 4) * (P + kJournalRecordOverhead)))
        << distinct << " pages touched";
    if (commit) {
      d.Commit();
    } else {
      d.Rollback();
      std::vector<uint8_t> page(P);
      for (uint32_t i : {0u, 1u, 2u, 50u}) {  // nothing of the transaction is served after it
        d.ReadPages(pages[i], 1, page.data(), kTable, Flags(i));
        EXPECT_EQ(page, Image(i, 0)) << i;
      }
    }
    d.Close();
    EXPECT_TRUE(JournalIdle(jnl));
    if (commit) {
      ExpectFileIs(next);
    } else {
      EXPECT_TRUE(ReadAll(db) == before);
    }
  }
}

// A page read back from the journal is checked against its record's CRC: with a byte of every
// spilled record flipped on disk, each read of a page either gives the model's bytes (it was
// still cached) or is refused with 9217, never the damaged bytes; the rollback leaves the file.
TEST_F(SpillTest, APageDamagedInTheJournalIsRefusedWhenReadBack) {
  TDiskMgr d;
  Open(d);
  d.StartTransaction();
  std::map<uint32_t, uint32_t> next = model;
  Run(d, 7, 3000, next);
  FlipAByteOfEveryRecord(jnl);
  int refused = 0;
  std::vector<uint8_t> page(P);
  for (uint32_t i = 0; i < kPages; ++i) {
    try {
      d.ReadPages(pages[i], 1, page.data(), kTable, Flags(i));
      EXPECT_EQ(page, Image(i, next[i])) << "page " << i;
    } catch (const EVrkDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 9217u) << "page " << i;
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  d.Rollback();
  d.Close();
  EXPECT_TRUE(ReadAll(db) == before);
}

// A commit takes the spilled pages the cache no longer holds from the journal: with a byte of
// every spilled record flipped on disk, the commit is refused before any of them reaches the
// file, and the file opened again is the file before the transaction.
TEST_F(SpillTest, APageDamagedInTheJournalFailsTheCommitAndLeavesTheFile) {
  {
    TDiskMgr d;
    Open(d);
    d.StartTransaction();
    std::map<uint32_t, uint32_t> next = model;
    Run(d, 8, 3000, next);
    FlipAByteOfEveryRecord(jnl);
    try {
      d.Commit();
      ADD_FAILURE() << "a commit over damaged journal records succeeded";
    } catch (const EVrkDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 9223u);  // in doubt: the commit record was written
    }
    EXPECT_TRUE(ReadAll(db) == before);
  }
  EXPECT_TRUE(Recovered() == before);
}

// The commit checks the spilled pages it takes from the journal a run of records at a time:
// a byte flipped in any one record (first, inside or last of the journal) that the commit
// needs refuses it before anything reaches the file; one it does not need (its page still in
// the cache) leaves a commit of the model's file.
TEST_F(SpillTest, OneDamagedRecordAnywhereFailsTheCommitThatNeedsIt) {
  Reset();
  int records = 0;
  {
    TDiskMgr d;
    Open(d);
    d.StartTransaction();
    std::map<uint32_t, uint32_t> next = model;
    Run(d, 8, 3000, next);
    records = FlipAByteOfRecords(jnl, 1 << 30);  // counts, flips nothing
    d.Rollback();
  }
  ASSERT_GT(records, 20);
  int refused = 0;
  for (int which : {0, 1, records / 3, records / 2, records - 2, records - 1}) {
    SCOPED_TRACE("record " + std::to_string(which));
    Reset();
    std::map<uint32_t, uint32_t> next = model;
    bool failed = false;
    {
      TDiskMgr d;
      Open(d);
      d.StartTransaction();
      Run(d, 8, 3000, next);
      FlipAByteOfRecords(jnl, which);
      try {
        d.Commit();
      } catch (const EVrkDatabaseError& e) {
        EXPECT_EQ(e.ErrorCode(), 9223u);
        failed = true;
      }
      if (failed) {
        EXPECT_TRUE(ReadAll(db) == before);
      }
    }
    if (failed) {
      ++refused;
      EXPECT_TRUE(Recovered() == before);
    } else {
      ExpectFileIs(next);
    }
  }
  EXPECT_GT(refused, 2);
}

// The transaction of the campaigns below: 400 seeded writes through a cache of 50 pages.
void SpilledChange(SpillTest& T, TDiskMgr& D, std::map<uint32_t, uint32_t>& Model) {
  T.Open(D);
  D.StartTransaction();
  T.Run(D, 11, 400, Model);
}

// The watched operations of the transaction and its commit (numbered from 1 from the open),
// the number of the commit's first operation, of its journal sync and of the commit point
// (that sync, or the sync of the folder of a journal just made).
struct TTraced {
  std::vector<pf::TFileOpTrace> Ops;
  uint64_t CommitStart = 0;
  uint64_t JournalSync = 0;
  uint64_t CommitPoint = 0;
};

TTraced TraceSpilledCommit(SpillTest& T) {
  pf::TFaultPlan plan;
  plan.Suffixes = {".vrk", ".jnl"};
  plan.Trace = true;
  pf::TFaultFileOps ops(plan);
  pf::TFileOpsScope scope(&ops);
  std::map<uint32_t, uint32_t> next = T.model;
  TDiskMgr d;
  SpilledChange(T, d, next);
  TTraced t;
  t.CommitStart = ops.Trace().size() + 1;
  d.Commit();
  d.Close();
  t.Ops = ops.Trace();
  for (size_t i = 0; i < t.Ops.size() && t.CommitPoint == 0; ++i)
    if (t.Ops[i].Op == pf::TFileOp::Sync && t.Ops[i].Path == T.jnl) {
      t.JournalSync = i + 1;
      bool folder = i + 1 < t.Ops.size() && t.Ops[i + 1].Op == pf::TFileOp::SyncFolder;
      t.CommitPoint = i + 1 + (folder ? 1 : 0);
    }
  return t;
}

// A commit that fails at its journal sync, or while it rewrites the records of spilled pages
// changed since (the first such write, a later one, and the first and last that rewrite a run
// of records at once), keeps the transaction, whose spilled pages the attempt rewrote in the
// journal; more writes follow and it commits or rolls back whole.
TEST_F(SpillTest, FailedCommitOfASpilledTransactionKeepsIt) {
  Reset();
  const TTraced trace = TraceSpilledCommit(*this);
  ASSERT_GT(trace.CommitPoint, 0u);
  std::vector<uint64_t> rewrites;  // the commit's journal writes inside what was written before
  std::vector<uint64_t> runs;      // those of more than one record
  uint64_t end = 0;
  for (size_t i = 0; i < trace.Ops.size(); ++i) {
    const auto& op = trace.Ops[i];
    if (op.Op != pf::TFileOp::Write || op.Path != jnl) continue;
    if (i + 1 >= trace.CommitStart && i + 1 < trace.JournalSync && op.Offset >= kJournalHeaderSize &&
        op.Offset + op.Size <= end) {
      rewrites.push_back(i + 1);
      if (op.Size > P + 4) runs.push_back(i + 1);
    }
    end = std::max(end, op.Offset + op.Size);
  }
  ASSERT_GT(rewrites.size(), 1u);
  ASSERT_FALSE(runs.empty());
  for (auto [at, commit] : {std::pair{trace.JournalSync, true}, std::pair{trace.JournalSync, false},
                            std::pair{rewrites.front(), true}, std::pair{rewrites[rewrites.size() / 2], false},
                            std::pair{runs.front(), true}, std::pair{runs.back(), false}}) {
    SCOPED_TRACE(std::string(commit ? "commit" : "rollback") + " after a failure at #" + std::to_string(at));
    Reset();
    std::map<uint32_t, uint32_t> next = model;
    {
      pf::TFaultPlan plan;
      plan.Suffixes = {".vrk", ".jnl"};
      plan.Fault = pf::TFault::FailEIO;
      plan.Nth = at;
      pf::TFaultFileOps ops(plan);
      pf::TFileOpsScope scope(&ops);
      TDiskMgr d;
      SpilledChange(*this, d, next);
      EXPECT_THROW(d.Commit(), EVrkDatabaseError);
      EXPECT_TRUE(ops.Struck());
      EXPECT_TRUE(d.InTransaction());
      Run(d, 12, 400, next);
      if (commit) {
        d.Commit();
      } else {
        d.Rollback();
      }
      d.Close();
    }
    EXPECT_TRUE(JournalIdle(jnl));
    if (commit) {
      ExpectFileIs(next);
    } else {
      EXPECT_TRUE(ReadAll(db) == before);
    }
  }
}

// The process ends (after writing half of a write), or the power goes, at every operation of
// a spilled transaction and its commit: reopened, the file is wholly the old one or the new.
TEST_F(SpillTest, DeathAtEveryOperationLeavesTheFileOldOrNew) {
  Reset();
  const TTraced trace = TraceSpilledCommit(*this);
  ASSERT_GT(trace.CommitPoint, 0u);
  const std::vector<uint8_t> after = ReadAll(db);
  ASSERT_NE(after, before);
  size_t rewrites = 0;  // journal writes inside what was written before
  uint64_t end = 0;
  for (const auto& op : trace.Ops) {
    if (op.Op != pf::TFileOp::Write || op.Path != jnl) continue;
    if (op.Offset >= kJournalHeaderSize && op.Offset + op.Size <= end) ++rewrites;
    end = std::max(end, op.Offset + op.Size);
  }
  EXPECT_GT(rewrites, 30u) << "the transaction rewrites spilled pages in place";
  RecordProperty("operations", static_cast<int>(trace.Ops.size()));
  // By default each operation gets one death, an exit or a power cut by turns; a long run
  // (CAMPAIGN_CYCLES above 100) gives every operation an exit and CAMPAIGN_CYCLES / 100
  // seeded power cuts.
  const char* cyclesText = std::getenv("CAMPAIGN_CYCLES");
  const int cycles = cyclesText ? std::atoi(cyclesText) : 0;
  const uint64_t cuts = cycles > 100 ? static_cast<uint64_t>(cycles / 100) : 0;
  int old = 0, renewed = 0;
  for (uint64_t run = 0; run < (trace.Ops.size() + 1) * (cuts ? cuts + 1 : 1); ++run) {
    const uint64_t n = cuts ? 1 + run / (cuts + 1) : 1 + run;
    const bool powerCut = cuts ? run % (cuts + 1) != 0 : n % 2 == 0;
    SCOPED_TRACE((powerCut ? "power cut at #" : "exit at #") + std::to_string(n) + " seed " + std::to_string(run));
    Reset();
    pf::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.Nth = n;
    if (powerCut) {
      plan.PowerCutMode = true;
      plan.SyncOff = true;  // the model decides what is durable
      plan.PowerCutSeed = run + 1;
      plan.Fault = pf::TFault::PowerCut;
    } else {
      plan.Fault = pf::TFault::Exit;
      plan.ShortBytes = n <= trace.Ops.size() ? trace.Ops[n - 1].Size / 2 : 0;
    }
    int code = InChild([&] {
      pf::TFaultFileOps ops(plan);
      pf::TFileOpsScope scope(&ops);
      std::map<uint32_t, uint32_t> next = model;
      TDiskMgr d;
      SpilledChange(*this, d, next);
      d.Commit();
      d.Close();
      if (powerCut) ops.CutPower();  // past the last operation: the power goes after the commit
      ::_exit(plan.ExitCode);
    });
    EXPECT_EQ(code, plan.ExitCode);
    std::vector<uint8_t> now = Recovered();
    const bool isOld = now == before, isNew = now == after;
    EXPECT_TRUE(isOld || isNew);
    if (n > trace.CommitPoint) {
      EXPECT_TRUE(isNew);
    }
    old += isOld;
    renewed += isNew;
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(renewed, 0);
}

}  // namespace
}  // namespace sarnov::storagetest
