// Commits through the journal: every write and sync of a commit failing or ending the
// process, power cuts, damaged journals, recovery by opening and connected processes,
// spilled transactions and batches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkCrc32c.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/FaultFile.h"
#include "platform/file/OsFile.h"
#include "StorageTestSupport.h"

namespace sarnov::storagetest {
namespace {

namespace pf = plat::file;
constexpr uint32_t P = 4096;

uint32_t CodeOf(const std::function<void()>& F, std::string* Message = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Message) *Message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

std::vector<uint8_t> Random(uint32_t Seed, size_t Size = P) {
  std::mt19937 rng(Seed);
  std::vector<uint8_t> b(Size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, Bytes.data(), Bytes.size(), 0), static_cast<ssize_t>(Bytes.size()));
  ::close(fd);
}

int64_t SizeOf(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0 ? st.st_size : -1;
}

// The database as it was, perhaps followed by zero pages a commit reserved before it died
// (nothing refers to them).
bool UnchangedButReserved(const std::vector<uint8_t>& Now, const std::vector<uint8_t>& Before) {
  return Now.size() >= Before.size() && std::equal(Before.begin(), Before.end(), Now.begin()) &&
         std::all_of(Now.begin() + static_cast<long>(Before.size()), Now.end(), [](uint8_t b) { return b == 0; });
}

// The database as it was after recovery: the open cuts what a dead commit reserved.
bool Unchanged(const std::vector<uint8_t>& Now, const std::vector<uint8_t>& Before) { return Now == Before; }

// Runs F in a forked child and returns its exit code (-1 when it did not exit).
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

// A database with pages of four tables, and a transaction that changes several of them: a
// scrambled page, an enciphered page, a freed page, a three-page append, a two-page region
// rewritten (as a blob would be) and the global header.
class JournalTest : public ::testing::Test {
public:
  void SetUp() override {
    db = dir.File("shop.vrk");
    jnl = dir.File("shop.jnl");
    CreateDatabase(db);
    {
      TDiskMgr d;
      OpenFast(d, db);
      for (uint32_t i = 0; i < 4; ++i)
        pages[i] = d.AllocatePages(i + 1, kEncryptionAccessFlags[i % 3], puRecord, 1, Random(i).data());
      region = d.AllocatePages(5, afCached, puBlob, 2, Random(9, 2 * P).data());
      d.Close();
    }
    before = ReadAll(db);
  }

  void Change(TDiskMgr& D) {
    D.StartTransaction();
    Writes(D);
  }
  void Writes(TDiskMgr& D) {
    D.WritePages(pages[0], 1, Random(11).data(), 1, kEncryptionAccessFlags[0]);
    D.WritePages(pages[1], 1, Random(12).data(), 2, kEncryptionAccessFlags[1]);
    D.ReleasePages(pages[2], 1);
    D.AllocatePages(6, afCached, puRecord, 3, Random(13, 3 * P).data());
    D.WritePages(region, 2, Random(14, 2 * P).data(), 5, afCached);
  }

  void Reset() {
    WriteFile(db, before);
    ::unlink(jnl.c_str());
  }

  // The lock file's journal mark as a committer leaves it.
  void SetJournalMark(bool On) {
    const int fd = ::open(MakeLockFileName(db).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint8_t word[4] = {static_cast<uint8_t>(On ? 1 : 0), 0, 0, 0};
    EXPECT_EQ(pf::WriteAt(fd, word, sizeof word, kJournalMarkAddress), 4);
    ::close(fd);
  }

  // What a power cut's reboot does to the lock file's journal mark: its boot tag is another
  // system's (a mark left before the cut is not trusted).
  void Reboot() {
    const int fd = ::open(MakeLockFileName(db).c_str(), O_RDWR);
    if (fd < 0) return;
    const uint8_t tag[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(pf::WriteAt(fd, tag, sizeof tag, kJournalBootTagAddress), 8u);
    ::close(fd);
  }

  // Opens the file as it is (recovering a journal), checks its structure and returns its bytes.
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

  TTempDir dir;
  std::string db, jnl;
  uint32_t pages[4] = {};
  uint32_t region = 0;
  std::vector<uint8_t> before;
};

// A committed journal whose database was never written: the state after a crash right at
// the commit point. Returns the journal's bytes; the database stays as before.
std::vector<uint8_t> CommittedJournal(JournalTest& T, const std::function<void(TDiskMgr&)>& Change,
                                      uint64_t CommitPointOp) {
  pf::TFaultPlan plan;
  plan.Suffixes = {".vrk", ".jnl"};
  plan.Fault = pf::TFault::Exit;
  plan.Nth = CommitPointOp + 1;
  int code = InChild([&] {
    pf::TFaultFileOps ops(plan);
    pf::TFileOpsScope scope(&ops);
    TDiskMgr d;
    OpenFast(d, T.db);
    Change(d);
    d.Commit();
  });
  EXPECT_EQ(code, plan.ExitCode);
  return ReadAll(T.jnl);
}

struct TCommitTrace {
  std::vector<pf::TFileOpTrace> Ops;  // the commit's changing operations
  uint64_t First = 0;                 // number of the first of them
  uint64_t CommitPoint = 0;           // number of the journal's sync
  uint64_t CommitRecord = 0;          // number of the commit record's write: after it a
                                      // power cut may keep the commit
  uint64_t FirstApply = 0;            // number of the first write into the database after
                                      // the commit point: from it on a process death keeps
                                      // the commit (before it the file is wholly old)
};

// The commit of Change on File (T's database by default).
TCommitTrace TraceCommit(JournalTest& T, const std::function<void(TDiskMgr&)>& Change = {},
                         const std::string& File = {}) {
  pf::TFaultPlan plan;
  plan.Suffixes = {".vrk", ".jnl"};
  plan.Trace = true;
  pf::TFaultFileOps ops(plan);
  pf::TFileOpsScope scope(&ops);
  TDiskMgr d;
  OpenFast(d, File.empty() ? T.db : File);
  if (Change) Change(d);
  else T.Change(d);
  TCommitTrace t;
  t.First = ops.Changes() + 1;
  d.Commit();
  auto all = ops.Trace();
  t.Ops.assign(all.begin() + static_cast<long>(t.First - 1), all.end());
  const std::string jnl = File.empty() ? T.jnl : MakeJournalFileName(File);
  // The commit point: the journal's sync, and its folder's when the journal was just made.
  for (size_t i = 0; i < t.Ops.size() && t.CommitPoint == 0; ++i)
    if (t.Ops[i].Op == pf::TFileOp::Sync && t.Ops[i].Path == jnl) {
      bool folder = i + 1 < t.Ops.size() && t.Ops[i + 1].Op == pf::TFileOp::SyncFolder;
      t.CommitPoint = t.First + i + (folder ? 1 : 0);
      t.CommitRecord = t.First + i - 1;
    }
  for (size_t i = t.CommitPoint - t.First + 1; t.CommitPoint > 0 && i < t.Ops.size() && t.FirstApply == 0; ++i)
    if (t.Ops[i].Op == pf::TFileOp::Write && t.Ops[i].Path == (File.empty() ? T.db : File)) t.FirstApply = t.First + i;
  d.Close();
  return t;
}

TEST_F(JournalTest, EveryFailingWriteOrSyncOfACommitIsAllOrNothing) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  ASSERT_NE(after, before);
  ASSERT_GT(trace.CommitPoint, 0u);
  ASSERT_GE(trace.Ops.size(), 8u);
  const pf::TFault faults[] = {pf::TFault::FailEIO, pf::TFault::FailENOSPC, pf::TFault::Short};
  for (uint64_t n = trace.First; n < trace.First + trace.Ops.size(); ++n) {
    const auto& op = trace.Ops[n - trace.First];
    const bool committed = n > trace.CommitPoint;
    for (pf::TFault fault : faults) {
      SCOPED_TRACE(std::string(pf::FileOpName(op.Op)) + " " + op.Path + " #" + std::to_string(n) + " fault " +
                   std::to_string(static_cast<int>(fault)));
      Reset();
      {
        pf::TFaultPlan plan;
        plan.Suffixes = {".vrk", ".jnl"};
        plan.Fault = fault;
        plan.Nth = n;
        plan.ShortBytes = op.Size / 2;
        pf::TFaultFileOps ops(plan);
        pf::TFileOpsScope scope(&ops);
        TDiskMgr d;
        OpenFast(d, db);
        Change(d);
        // After the commit point the commit is in doubt (it lands at the next open); before
        // it nothing of it lands.
        EXPECT_EQ(CodeOf([&] { d.Commit(); }), committed ? err::CommitInDoubt : err::DiskWriteFailure);
        EXPECT_TRUE(ops.Struck());
        if (committed) {
          EXPECT_TRUE(d.File.Broken());
          uint8_t b[16];
          EXPECT_EQ(CodeOf([&] { d.File.SeekAndRead(b, 0, 16, 0, 0); }), err::CommitInDoubt);
        } else {
          EXPECT_TRUE(d.InTransaction());
          d.Rollback();
        }
        CodeOf([&] { d.Close(); });
      }
      EXPECT_EQ(Recovered() == (committed ? after : before), true);
    }
    // The process ends at that operation, after writing half of a write.
    SCOPED_TRACE("exit at #" + std::to_string(n));
    Reset();
    pf::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.Fault = pf::TFault::Exit;
    plan.Nth = n;
    plan.ShortBytes = op.Size / 2;
    int code = InChild([&] {
      pf::TFaultFileOps ops(plan);
      pf::TFileOpsScope scope(&ops);
      TDiskMgr d;
      OpenFast(d, db);
      Change(d);
      d.Commit();
    });
    EXPECT_EQ(code, plan.ExitCode);
    std::vector<uint8_t> now = Recovered();
    EXPECT_TRUE(n >= trace.FirstApply ? now == after : Unchanged(now, before));
  }
}

// The power goes at each operation of the commit: the changes since each file's last sync
// reach the disk only in part, one write torn at a sector boundary.
TEST_F(JournalTest, PowerCutAtEveryOperationOfACommit) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  for (uint64_t n = trace.First; n <= trace.First + trace.Ops.size(); ++n) {
    for (uint64_t seed : {1, 2, 3, 4}) {
      SCOPED_TRACE("power cut at #" + std::to_string(n) + " seed " + std::to_string(seed));
      Reset();
      pf::TFaultPlan plan;
      plan.Suffixes = {".vrk", ".jnl"};
      plan.PowerCutMode = true;
      plan.SyncOff = true;  // the model decides what is durable
      plan.PowerCutSeed = seed;
      plan.Fault = pf::TFault::PowerCut;
      plan.Nth = n;
      int code = InChild([&] {
        pf::TFaultFileOps ops(plan);
        pf::TFileOpsScope scope(&ops);
        TDiskMgr d;
        OpenFast(d, db);
        Change(d);
        d.Commit();
        d.Close();
        ops.CutPower();  // past the last operation: the power goes after the commit
      });
      EXPECT_EQ(code, plan.ExitCode);
      Reboot();
      std::vector<uint8_t> now = Recovered();
      if (n > trace.CommitPoint || (n > trace.CommitRecord && now == after)) {
        EXPECT_TRUE(now == after);
      } else {
        EXPECT_TRUE(Unchanged(now, before));
      }
    }
  }
}

// A sync after the commit record was written fails (the journal's, or its folder's when the
// commit made the journal): the record may be on the disk all the same. The commit is either
// taken back durably (9218: the caller rolls back, and nothing of it lands after a power cut)
// or in doubt (9223: it may land); never a 9218 that a power cut turns into a commit.
TEST_F(JournalTest, AFailedSyncAfterTheCommitRecordNeverLandsARolledBackCommit) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  ASSERT_GT(trace.CommitPoint, trace.CommitRecord + 1);  // the journal's sync and its folder's
  const std::string doubt = dir.File("in-doubt");
  int landed = 0, doubts = 0, runs = 0;
  for (uint64_t n = trace.CommitRecord + 1; n <= trace.CommitPoint; ++n)
    for (uint64_t seed = 1; seed <= 24; ++seed) {
      SCOPED_TRACE("EIO at #" + std::to_string(n) + " seed " + std::to_string(seed));
      Reset();
      pf::TFaultPlan plan;
      plan.Suffixes = {".vrk", ".jnl"};
      plan.PowerCutMode = true;
      plan.SyncOff = true;
      plan.PowerCutSeed = seed;
      plan.Fault = pf::TFault::FailEIO;
      plan.Nth = n;
      int code = InChild([&] {
        pf::TFaultFileOps ops(plan);
        pf::TFileOpsScope scope(&ops);
        TDiskMgr d;
        OpenFast(d, db);
        Change(d);
        const uint32_t failed = CodeOf([&] { d.Commit(); });
        if (failed == err::DiskWriteFailure) {
          d.Rollback();
        } else {
          if (failed != err::CommitInDoubt) ::_exit(41);
          WriteFile(doubt, {1});
        }
        CodeOf([&] { d.Close(); });
        ops.CutPower();
      });
      ++runs;
      Reboot();
      const std::vector<uint8_t> now = Recovered();
      EXPECT_EQ(code, plan.ExitCode);
      if (SizeOf(doubt) > 0) {
        ::unlink(doubt.c_str());
        ++doubts;
        EXPECT_TRUE(now == after || Unchanged(now, before));
      } else if (!Unchanged(now, before)) {
        ++landed;
      }
    }
  std::printf("failed sync after the commit record: %d runs, %d in doubt, %d rolled back and landed\n", runs, doubts,
              landed);
  EXPECT_EQ(landed, 0);
}

TEST_F(JournalTest, DamagedJournalIsReplayedWhollyOrDiscarded) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  Reset();
  const std::vector<uint8_t> journal =
      CommittedJournal(*this, [&](TDiskMgr& d) { Change(d); }, trace.CommitPoint);
  ASSERT_GT(journal.size(), kJournalHeaderSize + kJournalCommitSize);
  ASSERT_TRUE(UnchangedButReserved(ReadAll(db), before));  // nothing written but the reservation
  const size_t rec = kJournalHeaderSize;  // first record
  const size_t commit = journal.size() - kJournalCommitSize;
  struct Case {
    const char* what;
    long at;      // byte flipped (-1: none)
    size_t keep;  // bytes of the journal kept
    bool replayed;
  } cases[] = {
      {"intact", -1, journal.size(), true},
      {"magic", 0, journal.size(), false},
      {"version", 8, journal.size(), false},
      {"page size", 13, journal.size(), false},
      {"salt", 16, journal.size(), false},
      {"size before", 24, journal.size(), false},
      {"size after", 33, journal.size(), false},
      {"header crc", 41, journal.size(), false},
      {"record address", static_cast<long>(rec + 1), journal.size(), false},
      {"record length", static_cast<long>(rec + 5), journal.size(), false},
      {"record bytes", static_cast<long>(rec + 100), journal.size(), false},
      {"last record's crc", static_cast<long>(commit - 1), journal.size(), false},
      {"commit magic", static_cast<long>(commit), journal.size(), false},
      {"commit count", static_cast<long>(commit + 4), journal.size(), false},
      {"crc of crcs", static_cast<long>(commit + 9), journal.size(), false},
      {"commit salt", static_cast<long>(commit + 12), journal.size(), false},
      {"no commit record", -1, commit, false},
      {"last record cut short", -1, commit - 7, false},
      {"header only", -1, kJournalHeaderSize, false},
      {"half a header", -1, 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    std::vector<uint8_t> j(journal.begin(), journal.begin() + static_cast<long>(c.keep));
    if (c.at >= 0) j[static_cast<size_t>(c.at)] ^= 0x5A;
    WriteFile(jnl, j);
    std::vector<uint8_t> now = Recovered();
    EXPECT_TRUE(c.replayed ? now == after : Unchanged(now, before));
  }
  // A journal of another database (its size differs) is never replayed; the zero pages past
  // the page map are cut.
  Reset();
  auto bigger = before;
  bigger.resize(before.size() + 4 * P, 0);  // larger than the journal's size after
  WriteFile(db, bigger);
  WriteFile(jnl, journal);
  DBLogger().ClearLines();
  EXPECT_TRUE(Recovered() == before);
  bool logged = false;
  for (const auto& line : DBLogger().Lines()) logged |= line.find("does not belong to this database") != std::string::npos;
  EXPECT_TRUE(logged);
}

uint32_t Get32(const std::vector<uint8_t>& J, size_t At) {
  return uint32_t(J[At]) | uint32_t(J[At + 1]) << 8 | uint32_t(J[At + 2]) << 16 | uint32_t(J[At + 3]) << 24;
}
void Put32(std::vector<uint8_t>& J, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) J[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

// The journal as version 2 wrote it: the header's CRC-32C over its first 40 bytes and no
// offset of the commit record (the file ends with it: it was cut after each commit).
std::vector<uint8_t> AsVersion2(std::vector<uint8_t> J) {
  EXPECT_EQ(Get32(J, 8), 3u);
  J.resize(Get32(J, 40) + kJournalCommitSize);
  Put32(J, 8, 2);
  Put32(J, 44, 0);
  Put32(J, 40, Crc32cUpdate(0, J.data(), 40));
  return J;
}

// The journal as version 1 wrote it: version 2's layout, every check a CRC-32 (the records,
// the header and the commit record's check of the record checks).
std::vector<uint8_t> AsVersion1(std::vector<uint8_t> J) {
  J = AsVersion2(J);
  Put32(J, 8, 1);
  Put32(J, 40, Crc32Update(0, J.data(), 40));
  uint32_t crcs = 0;
  size_t at = kJournalHeaderSize;
  while (Get32(J, at) != 0xCA11AB1Eu) {
    const uint32_t length = Get32(J, at + 4);
    uint8_t head[16];
    std::memcpy(head, J.data() + 16, 8);  // the salt
    std::memcpy(head + 8, J.data() + at, 8);  // address and length
    const uint32_t crc = Crc32Update(Crc32Update(0, head, 16), J.data() + at + 8, length);
    Put32(J, at + 8 + length, crc);
    uint8_t c[4];
    std::memcpy(c, J.data() + at + 8 + length, 4);
    crcs = Crc32Update(crcs, c, 4);
    at += 8 + length + 4;
  }
  Put32(J, at + 8, crcs);
  return J;
}

// Journals left by the versions before (cut after each commit; version 1 with CRC-32 checks)
// are still replayed after an upgrade, and damaged ones are discarded as before.
TEST_F(JournalTest, JournalOfTheVersionsBeforeIsReplayed) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  Reset();
  const std::vector<uint8_t> journal = CommittedJournal(*this, [&](TDiskMgr& d) { Change(d); }, trace.CommitPoint);
  ASSERT_GT(journal.size(), kJournalHeaderSize + kJournalCommitSize);
  const std::vector<uint8_t> v2 = AsVersion2(journal);
  const std::vector<uint8_t> v1 = AsVersion1(journal);
  ASSERT_NE(v1, v2);
  ASSERT_NE(v2, journal);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool replayed;
  } cases[] = {
      {"version 1", v1, true},
      {"version 2", v2, true},
      {"version 3", journal, true},
      {"version 1 header with version 2 checks", [&] {
         auto j = v2;
         j[8] = 1;
         return j;
       }(), false},
      {"version 2 header read as version 3", [&] {
         auto j = v2;
         j[8] = 3;
         return j;
       }(), false},
      {"version 1, record bytes damaged", [&] {
         auto j = v1;
         j[kJournalHeaderSize + 100] ^= 0x5A;
         return j;
       }(), false},
      {"version 2 without its commit record", [&] {
         auto j = v2;
         j.resize(j.size() - kJournalCommitSize);
         return j;
       }(), false},
      {"version 4", [&] {
         auto j = journal;
         j[8] = 4;
         return j;
       }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    WriteFile(jnl, c.bytes);
    std::vector<uint8_t> now = Recovered();
    EXPECT_TRUE(c.replayed ? now == after : Unchanged(now, before));
  }
}

// A journal kept at its size holds older bytes past its transaction's, and a power cut may
// keep any part of a commit's writes: only a header naming a commit record of its own salt,
// over records of that salt, is replayed. Cases built from two committed journals, a longer
// (A: the fixture's change) and a shorter (B: one page) written over it.
TEST_F(JournalTest, StaleJournalsAndMixturesOfTwoAreNeverReplayed) {
  Reset();
  const TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> afterA = ReadAll(db);
  auto changeB = [&](TDiskMgr& d) {
    d.StartTransaction();
    d.WritePages(pages[3], 1, Random(31).data(), 4, kEncryptionAccessFlags[0]);
  };
  Reset();
  const TCommitTrace traceB = TraceCommit(*this, changeB);
  const std::vector<uint8_t> afterB = ReadAll(db);
  Reset();
  const std::vector<uint8_t> a = CommittedJournal(*this, [&](TDiskMgr& d) { Change(d); }, trace.CommitPoint);
  Reset();
  const std::vector<uint8_t> b = CommittedJournal(*this, changeB, traceB.CommitPoint);
  ASSERT_GT(a.size(), b.size() + P);
  auto over = [](std::vector<uint8_t> Under, const std::vector<uint8_t>& Top, size_t From, size_t To) {
    std::copy(Top.begin() + static_cast<long>(From), Top.begin() + static_cast<long>(To),
              Under.begin() + static_cast<long>(From));
    return Under;
  };
  const std::vector<uint8_t> idle(kJournalHeaderSize, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t>* result;
  } cases[] = {
      {"A made idle", over(a, idle, 0, kJournalHeaderSize), &before},
      {"A made idle, torn: the header's first half", over(a, idle, 0, 24), &before},
      {"A made idle, torn: the header's second half", over(a, idle, 24, kJournalHeaderSize), &before},
      {"B written whole over A", over(a, b, 0, b.size()), &afterB},
      {"B over A made idle", over(over(a, idle, 0, kJournalHeaderSize), b, 0, b.size()), &afterB},
      {"B's header over A", over(a, b, 0, kJournalHeaderSize), &before},
      {"B's header and commit record over A", over(over(a, b, 0, kJournalHeaderSize), b, b.size() - kJournalCommitSize, b.size()), &before},
      {"B without its header over A", over(a, b, kJournalHeaderSize, b.size()), &before},
      {"B's records without its commit record over A", over(a, b, kJournalHeaderSize, b.size() - kJournalCommitSize), &before},
      {"B without its commit record over A", over(a, b, 0, b.size() - kJournalCommitSize), &before},
      {"B made idle over A", over(over(a, b, 0, b.size()), idle, 0, kJournalHeaderSize), &before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    WriteFile(jnl, c.bytes);
    std::vector<uint8_t> now = Recovered();
    if (c.result == &before) {
      EXPECT_TRUE(Unchanged(now, before));
    } else {
      EXPECT_TRUE(now == *c.result);
    }
  }
  // A journal left whole on disk is A's: replayed. One whose header was made idle is not.
  Reset();
  WriteFile(jnl, a);
  EXPECT_TRUE(Recovered() == afterA);
}

// Two commits one after the other, the second writing a page the first wrote and one it did
// not, with the process ending or the power going at each operation of both (the first's idle
// header among them): the file reopens as before both, after the first, or after both - never
// the first's journal replayed over the second's pages. After each commit the journal keeps
// its size and its header is idle.
TEST_F(JournalTest, DeathAtEveryOperationOfTwoCommitsInARow) {
  auto changeB = [&](TDiskMgr& d) {
    d.StartTransaction();
    d.WritePages(pages[0], 1, Random(41).data(), 1, kEncryptionAccessFlags[0]);
    d.WritePages(pages[3], 1, Random(42).data(), 4, kEncryptionAccessFlags[0]);
  };
  auto both = [&](TDiskMgr& d, std::vector<uint8_t>* AfterA) {
    Change(d);
    d.Commit();
    if (AfterA) *AfterA = ReadAll(db);
    changeB(d);
    d.Commit();
  };
  Reset();
  std::vector<uint8_t> afterA, afterB;
  pf::TFaultPlan tracePlan;
  tracePlan.Suffixes = {".vrk", ".jnl"};
  tracePlan.Trace = true;
  std::vector<pf::TFileOpTrace> ops;
  {
    pf::TFaultFileOps traced(tracePlan);
    pf::TFileOpsScope scope(&traced);
    TDiskMgr d;
    OpenFast(d, db);
    both(d, &afterA);
    d.Close();
    ops = traced.Trace();
  }
  afterB = ReadAll(db);
  ASSERT_NE(afterA, before);
  ASSERT_NE(afterB, afterA);
  // The journal syncs (commit points) and the first database write after each.
  std::vector<uint64_t> points, records, applies;
  uint64_t idleWrites = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].Path == jnl && ops[i].Op == pf::TFileOp::Sync && points.size() < 2) {
      points.push_back(i + 1 + (i + 1 < ops.size() && ops[i + 1].Op == pf::TFileOp::SyncFolder ? 1 : 0));
      records.push_back(i);  // the write before the sync
    }
    if (ops[i].Path == db && ops[i].Op == pf::TFileOp::Write && applies.size() < points.size()) applies.push_back(i + 1);
    if (ops[i].Path == jnl && ops[i].Op == pf::TFileOp::Write && ops[i].Offset == 0 && ops[i].Size == kJournalHeaderSize)
      ++idleWrites;
    EXPECT_NE(ops[i].Op, pf::TFileOp::Truncate) << "#" << i + 1 << " " << ops[i].Path;
  }
  ASSERT_EQ(points.size(), 2u);
  ASSERT_EQ(applies.size(), 2u);
  EXPECT_EQ(idleWrites, 2u);  // each commit's journal made idle, not cut
  EXPECT_TRUE(JournalIdle(jnl));
  EXPECT_GT(SizeOf(jnl), static_cast<int64_t>(kJournalHeaderSize));
  const char* cyclesText = std::getenv("CAMPAIGN_CYCLES");
  const uint64_t seeds = cyclesText && std::atoi(cyclesText) > 100 ? 6 : 3;
  for (uint64_t n = 1; n <= ops.size() + 1; ++n) {
    for (uint64_t seed = 0; seed <= seeds; ++seed) {
      const bool power = seed > 0;  // seed 0: the process ends (after half of a write)
      if (!power && n > ops.size()) continue;
      SCOPED_TRACE((power ? "power cut at #" : "exit at #") + std::to_string(n) + " seed " + std::to_string(seed));
      Reset();
      pf::TFaultPlan plan;
      plan.Suffixes = {".vrk", ".jnl"};
      plan.Nth = n;
      if (power) {
        plan.PowerCutMode = true;
        plan.SyncOff = true;
        plan.PowerCutSeed = seed;
        plan.Fault = pf::TFault::PowerCut;
      } else {
        plan.Fault = pf::TFault::Exit;
        plan.ShortBytes = ops[n - 1].Size / 2;
      }
      const int code = InChild([&] {
        pf::TFaultFileOps faults(plan);
        pf::TFileOpsScope scope(&faults);
        TDiskMgr d;
        OpenFast(d, db);
        both(d, nullptr);
        d.Close();
        if (power) faults.CutPower();
      });
      EXPECT_EQ(code, plan.ExitCode);
      if (power) Reboot();
      const std::vector<uint8_t> now = Recovered();
      const bool isBefore = Unchanged(now, before), isA = now == afterA, isB = now == afterB;
      EXPECT_TRUE(isBefore || isA || isB);
      // What must have landed, and what may have.
      const uint64_t doneA = power ? points[0] : applies[0], doneB = power ? points[1] : applies[1];
      const uint64_t mayA = power ? records[0] : applies[0], mayB = power ? records[1] : applies[1];
      if (n > doneB || (!power && n >= doneB)) {
        EXPECT_TRUE(isB);
      } else if (n > doneA || (!power && n >= doneA)) {
        EXPECT_TRUE(isA || (power && n > mayB && isB));
      } else {
        EXPECT_TRUE(isBefore || (power && n > mayA && isA));
      }
    }
  }
}

TEST_F(JournalTest, ConnectedProcessReplaysAtItsNextLockAndReadOnlyRefuses) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  Reset();
  const std::vector<uint8_t> journal =
      CommittedJournal(*this, [&](TDiskMgr& d) { Change(d); }, trace.CommitPoint);
  Reset();
  {
    TDiskMgr d;
    OpenFast(d, db);
    std::vector<uint8_t> page(P);
    d.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
    EXPECT_EQ(page, Random(0));
    // A journal on disk without the lock file's mark is no dead committer's: the lock
    // leaves it alone (a live committer marks before it writes its journal).
    WriteFile(jnl, journal);
    d.LockTable(1, kLockRead);
    EXPECT_EQ(SizeOf(jnl), static_cast<int64_t>(journal.size()));
    d.UnlockTable(1);
    // A committer dies right after its commit point: its mark stays in the lock file.
    SetJournalMark(true);
    d.LockTable(1, kLockRead);
    d.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
    EXPECT_EQ(page, Random(11));  // its cached page was dropped
    EXPECT_FALSE(d.File.Journal().MayNeedRecovery());  // the recovery cleared the mark
    d.UnlockTable(1);
    // A mark a committer left after cutting its journal goes at the next lock.
    SetJournalMark(true);
    d.LockTable(1, kLockRead);
    EXPECT_FALSE(d.File.Journal().MayNeedRecovery());
    d.UnlockTable(1);
    d.Close();
  }
  EXPECT_TRUE(JournalIdle(jnl));
  EXPECT_TRUE(ReadAll(db) == after);

  // A read-only connection cannot replay it.
  Reset();
  WriteFile(jnl, journal);
  TDiskMgr r;
  r.SetFileName(db);
  r.SetOpenMode(fmOpenRead | fmShareDenyNone);
  std::string message;
  EXPECT_EQ(CodeOf([&] { r.Open(); }, &message), err::FileAccessFailed);
  EXPECT_NE(message.find("The file could not be accessed: the database needs recovery by a writable connection"),
            std::string::npos)
      << message;
  EXPECT_TRUE(ReadAll(db) == before);
  EXPECT_TRUE(Recovered() == after);
}

// A committed journal whose committer's mark in the lock file was missed (a process of an
// older build, another machine, a mark cleared by hand; here the committer ends right after
// its commit point and the mark is cleared): the next connection to commit finds and replays
// it at its journal's start. Its own transaction was made on the file as it was before (it
// would write its pages over the replayed row): it is refused with 10249 and can only be
// rolled back; run again, it commits beside the replayed row. Both at the commit and at a
// spill of a transaction that outgrew the cache.
TEST_F(JournalTest, CommitThatReplaysAMissedJournalIsRefusedAndRunsAgain) {
  const uint64_t saved = EngineSettings().TransactionCacheLimit;
  uint32_t replayed = 0;
  auto addReplayedRow = [&](TDiskMgr& d) {
    d.StartTransaction();
    replayed = d.AllocatePages(7, afCached, puRecord, 1, Random(71).data());
  };
  Reset();
  const std::string copy = dir.File("copy.vrk");
  WriteFile(copy, before);
  const TCommitTrace trace = TraceCommit(*this, addReplayedRow, copy);
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "refused at a spill" : "refused at the commit");
    Reset();
    if (spill) EngineSettings().TransactionCacheLimit = 16 * P;
    TDiskMgr a;
    OpenFast(a, db);
    EngineSettings().TransactionCacheLimit = saved;
    std::vector<uint8_t> page(P);
    a.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);

    CommittedJournal(*this, addReplayedRow, trace.CommitPoint);
    ASSERT_FALSE(JournalIdle(jnl));
    SetJournalMark(false);

    // The row of this transaction, and with a spill a transaction larger than the cache.
    bool committing = false;
    auto addRow = [&]() -> uint32_t {
      a.StartTransaction();
      const uint32_t row = a.AllocatePages(8, afCached, puRecord, 1, Random(81).data());
      if (spill) {
        const uint32_t more = a.AllocatePages(8, afCached, puRecord, 80, nullptr);
        for (uint32_t i = 0; i < 80; ++i) a.WritePages(more + i * P, 1, Random(900 + i).data(), 8, afCached);
      }
      committing = true;
      a.Commit();
      return row;
    };
    std::string message;
    EXPECT_EQ(CodeOf([&] { addRow(); }, &message), err::LockTimeout);
    EXPECT_EQ(committing, !spill);
    EXPECT_NE(message.find("A commit of another connection was completed first"), std::string::npos) << message;
    EXPECT_TRUE(a.InTransaction());
    EXPECT_TRUE(a.File.Outdated());
    EXPECT_EQ(CodeOf([&] { a.Commit(); }), err::LockTimeout);  // only a rollback ends it
    EXPECT_TRUE(JournalIdle(jnl));
    a.Rollback();
    EXPECT_FALSE(a.File.Outdated());
    const uint32_t row = addRow();
    EXPECT_NE(row, replayed);
    a.ReadPages(replayed, 1, page.data(), 7, afCached);
    EXPECT_EQ(page, Random(71));
    a.Close();

    TDiskMgr c;
    OpenFast(c, db);
    c.ReadPages(replayed, 1, page.data(), 7, afCached);
    EXPECT_EQ(page, Random(71));
    c.ReadPages(row, 1, page.data(), 8, afCached);
    EXPECT_EQ(page, Random(81));
    c.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
    EXPECT_EQ(page, Random(0));
    c.Close();
    std::string report;
    EXPECT_TRUE(VerifyVrkFile(db, P, report)) << report;
    EXPECT_TRUE(JournalIdle(jnl));
  }
  EngineSettings().TransactionCacheLimit = saved;
}

// Another program cuts the lock file short under a live connection: its next table lock
// raises 8966 (the journal mark cannot be read), never ends the process. Each case runs in a
// child, so a signal fails the test, not the test binary.
TEST_F(JournalTest, LockFileCutShortUnderAConnectionRaisesAnError) {
  Reset();
  for (off_t size : {0, 10}) {
    SCOPED_TRACE("lock file cut to " + std::to_string(size) + " bytes");
    const int code = InChild([&] {
      TDiskMgr d;
      OpenFast(d, db);
      if (!d.File.Journal().TrustsMark()) ::_exit(5);
      d.LockTable(1, kLockRead);
      d.UnlockTable(1);
      if (::truncate(MakeLockFileName(db).c_str(), size) != 0) ::_exit(6);
      std::string message;
      if (CodeOf([&] { d.LockTable(1, kLockRead); }, &message) != err::CorruptLockFile) ::_exit(4);
      if (message.find("The lock file was cut short while the database was open") == std::string::npos) ::_exit(7);
    });
    EXPECT_EQ(code, 0) << "4: no error, -1: a signal";
  }
}

// Where the lock file's mark cannot be trusted (what another machine writes may be seen late),
// the journal is looked at on every table lock: network and user-space file systems by their
// statfs type. A database on a local file system trusts its mark.
TEST(JournalMark, NetworkAndUserSpaceFileSystemsAreNotTrusted) {
  const struct {
    uint64_t Type;
    bool Remote;
    const char* Name;
  } cases[] = {
      {0x6969, true, "NFS"},
      {0x517B, true, "SMB"},
      {0xFF534D42, true, "CIFS"},
      {0xFE534D42, true, "SMB2"},
      {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0xFF534D42u))), true, "CIFS, a signed 32-bit f_type"},
      {0x65735546, true, "FUSE"},
      {0x01021997, true, "9p"},
      {0x00C36400, true, "Ceph"},
      {0x5346414F, true, "AFS"},
      {0xEF53, false, "ext4"},
      {0x58465342, false, "XFS"},
      {0x9123683E, false, "Btrfs"},
      {0x01021994, false, "tmpfs"},
      {0x794C7630, false, "overlayfs"},
      {0x2FC12FC1, false, "ZFS"},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemoteFileSystem(c.Type), c.Remote) << c.Name;

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string db = dir.File("local.vrk");
  CreateDatabase(db);
  TDiskMgr d;
  OpenFast(d, db);
  struct statfs fs;
  ASSERT_EQ(::statfs(db.c_str(), &fs), 0);
  EXPECT_EQ(d.File.Journal().TrustsMark(), !IsRemoteFileSystem(static_cast<uint64_t>(fs.f_type)));
  d.Close();
}

// A transaction four times the cache bound spills into the journal and reads its spilled
// pages back; commit writes them all, rollback leaves the file byte for byte.
TEST_F(JournalTest, SpilledTransactionCommitsAndRollsBack) {
  const uint64_t saved = EngineSettings().TransactionCacheLimit;
  const uint32_t count = 256;
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Reset();
    EngineSettings().TransactionCacheLimit = 64 * P;
    TDiskMgr d;
    OpenFast(d, db);
    EngineSettings().TransactionCacheLimit = saved;
    d.StartTransaction();
    d.WritePages(pages[0], 1, Random(77).data(), 1, kEncryptionAccessFlags[0]);
    uint32_t first = d.AllocatePages(7, afCached, puRecord, count, nullptr);
    for (uint32_t i = 0; i < count; ++i)
      d.WritePages(first + i * P, 1, Random(1000 + i).data(), 7, kEncryptionAccessFlags[i % 3]);
    EXPECT_LE(d.File.PageCache().PageCount(), 64);
    std::vector<uint8_t> page(P);
    for (uint32_t i = 0; i < count; i += 37) {  // spilled pages come back from the journal
      d.ReadPages(first + i * P, 1, page.data(), 7, kEncryptionAccessFlags[i % 3]);
      EXPECT_EQ(page, Random(1000 + i)) << i;
    }
    d.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
    EXPECT_EQ(page, Random(77));
    d.WritePages(first, 1, Random(5).data(), 7, kEncryptionAccessFlags[0]);  // the last image wins
    EXPECT_GT(SizeOf(jnl), static_cast<int64_t>(count / 2 * P));
    if (commit) {
      d.Commit();
    } else {
      d.Rollback();
      // A page read back from the journal holds the transaction's image: the rollback drops it.
      d.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
      EXPECT_EQ(page, Random(0));
    }
    d.Close();
    EXPECT_TRUE(JournalIdle(jnl));
    if (!commit) {
      EXPECT_TRUE(ReadAll(db) == before);
      continue;
    }
    TDiskMgr c;
    OpenFast(c, db);
    c.ReadPages(first, 1, page.data(), 7, kEncryptionAccessFlags[0]);
    EXPECT_EQ(page, Random(5));
    for (uint32_t i = 1; i < count; ++i) {
      c.ReadPages(first + i * P, 1, page.data(), 7, kEncryptionAccessFlags[i % 3]);
      ASSERT_EQ(page, Random(1000 + i)) << i;
    }
    c.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
    EXPECT_EQ(page, Random(77));
    c.Close();
    std::string report;
    EXPECT_TRUE(VerifyVrkFile(db, P, report)) << report;
  }
  EngineSettings().TransactionCacheLimit = saved;
}

// A second committer waits for the journal byte, then fails with 10249 and keeps its
// transaction; a batch commits like a transaction without taking transaction locks.
TEST_F(JournalTest, SecondCommitterWaitsAndBatchesCommitAtomically) {
  Reset();
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  b.File.SetJournalLock(b.UserMonitor->Handle, 2, 1);
  ASSERT_TRUE(pf::LockRange(a.UserMonitor->Handle, kJournalLockAddress, 1, true));  // a is committing
  b.File.StartTransaction();
  b.File.SeekAndWrite(Random(3).data(), pages[3], P, 4, afCached);
  EXPECT_EQ(CodeOf([&] { b.File.Commit(); }), err::LockTimeout);
  EXPECT_TRUE(b.File.InTransaction());
  pf::UnlockRange(a.UserMonitor->Handle, kJournalLockAddress, 1);
  b.File.Commit();
  a.Close();

  // A batch: held until EndBatch, no transaction (so no transaction locks), all or nothing.
  b.File.BeginBatch();
  EXPECT_FALSE(b.InTransaction());
  b.File.SeekAndWrite(Random(21).data(), pages[0], P, 1, kEncryptionAccessFlags[0]);
  b.File.BeginBatch();  // nested: joins
  b.File.RawWrite("abcd", pages[3] + 16, 4);
  b.File.EndBatch();
  EXPECT_TRUE(b.File.InBatch());
  EXPECT_EQ(ReadAll(db).at(pages[3] + 16), Random(3)[16]);
  b.File.EndBatch();
  EXPECT_FALSE(b.File.InBatch());
  auto bytes = ReadAll(db);
  EXPECT_EQ(std::string(bytes.begin() + pages[3] + 16, bytes.begin() + pages[3] + 20), "abcd");
  const auto committed = bytes;
  // The journal's one write (header, records, commit record) fails, or its sync: either way the
  // batch stays, and nothing of it lands.
  for (uint64_t nth : {1, 2}) {
    SCOPED_TRACE("journal operation #" + std::to_string(nth) + " fails");
    pf::TFaultPlan plan;
    plan.Suffixes = {".jnl"};
    plan.Fault = pf::TFault::FailEIO;
    plan.Nth = nth;
    pf::TFaultFileOps ops(plan);
    pf::TFileOpsScope scope(&ops);
    b.Close();  // opened again so the seam watches its files
    OpenFast(b, db);
    b.File.BeginBatch();
    b.File.SeekAndWrite(Random(22).data(), pages[0], P, 1, kEncryptionAccessFlags[0]);
    EXPECT_EQ(CodeOf([&] { b.File.EndBatch(); }), err::DiskWriteFailure);
    EXPECT_TRUE(b.File.InBatch());
    b.File.CancelBatch();
    EXPECT_FALSE(b.File.InBatch());
    b.Close();
  }
  EXPECT_TRUE(ReadAll(db) == committed);
}

// The system's file operations, knowing the path of each descriptor: the seams below change one
// operation each.
class TPathsKnown : public pf::TFileOps {
public:
  int Open(const char* Path, int Flags, unsigned Mode) override {
    const int fd = os_.Open(Path, Flags, Mode);
    if (fd >= 0) paths_[fd] = Path;
    return fd;
  }
  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override { return os_.Read(Fd, Buffer, Size, Offset); }
  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override {
    return os_.Write(Fd, Buffer, Size, Offset);
  }
  bool Truncate(int Fd, uint64_t Size) override { return os_.Truncate(Fd, Size); }
  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override { return os_.Reserve(Fd, Offset, Length); }
  bool Sync(int Fd) override { return os_.Sync(Fd); }
  bool SyncFolder(const char* Path) override { return os_.SyncFolder(Path); }
  int Close(int Fd) override {
    paths_.erase(Fd);
    return os_.Close(Fd);
  }
  int64_t Size(int Fd) override { return os_.Size(Fd); }

protected:
  bool EndsWith(int Fd, const std::string& Suffix) {
    const std::string& path = paths_[Fd];
    return path.size() >= Suffix.size() && path.compare(path.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
  }
  pf::TFileOps& os_ = pf::OsFileOps();

private:
  std::map<int, std::string> paths_;
};

// Pauses once after the Nth sync of a file whose name ends with Suffix: a byte goes to Signal,
// and the sync returns once a byte comes on Resume.
class TPauseAfterSync final : public TPathsKnown {
public:
  TPauseAfterSync(std::string Suffix, int Nth, int Signal, int Resume)
      : suffix_(std::move(Suffix)), nth_(Nth), signal_(Signal), resume_(Resume) {}
  bool Sync(int Fd) override {
    const bool ok = os_.Sync(Fd);
    if (EndsWith(Fd, suffix_) && ++seen_ == nth_) {
      char b = 'P';
      if (::write(signal_, &b, 1) != 1 || ::read(resume_, &b, 1) != 1) ::_exit(5);
    }
    return ok;
  }

private:
  std::string suffix_;
  int nth_, seen_ = 0;
  int signal_, resume_;
};

uint32_t MarkOf(const std::string& Db) {
  const int fd = ::open(MakeLockFileName(Db).c_str(), O_RDONLY);
  uint8_t word[4] = {};
  if (fd >= 0) {
    EXPECT_EQ(pf::ReadAt(fd, word, 4, kJournalMarkAddress), 4u);
    ::close(fd);
  }
  return uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
}

// Runs Then once, right after the size of a journal (a file whose name ends with ".jnl") was
// looked at: another connection's work landing between two system calls of this one.
class TAfterJournalSize final : public TPathsKnown {
public:
  explicit TAfterJournalSize(std::function<void()> Then) : then_(std::move(Then)) {}
  int64_t Size(int Fd) override {
    const int64_t size = os_.Size(Fd);
    if (!ran_ && EndsWith(Fd, ".jnl")) {
      ran_ = true;
      then_();
    }
    return size;
  }
  bool Ran() const { return ran_; }

private:
  std::function<void()> then_;
  bool ran_ = false;
};

// A connection granted a lock looks at a dead committer's journal without the journal byte; a
// connection holding the byte replays it and cuts it to 0 bytes between this one's look at the
// journal's size and its read of the header. The journal is then idle (the replay is done), not
// a failing read (9217), and the connection reads the replayed pages.
TEST_F(JournalTest, AJournalCutBetweenTheLooksOfAConnectionIsIdle) {
  Reset();
  TCommitTrace trace = TraceCommit(*this);
  const std::vector<uint8_t> after = ReadAll(db);
  Reset();
  const std::vector<uint8_t> journal = CommittedJournal(*this, [&](TDiskMgr& d) { Change(d); }, trace.CommitPoint);
  Reset();
  TDiskMgr d;
  OpenFast(d, db);
  WriteFile(jnl, journal);
  SetJournalMark(true);
  // The other connection's replay: the committed pages in the file, then the journal cut.
  TAfterJournalSize ops([&] {
    WriteFile(db, after);
    EXPECT_EQ(::truncate(jnl.c_str(), 0), 0);
  });
  {
    pf::TFileOpsScope scope(&ops);
    EXPECT_EQ(CodeOf([&] { d.LockTable(1, kLockRead); }), 0u);
  }
  EXPECT_TRUE(ops.Ran());
  std::vector<uint8_t> page(P);
  d.ReadPages(pages[0], 1, page.data(), 1, kEncryptionAccessFlags[0]);
  EXPECT_EQ(page, Random(11));
  EXPECT_FALSE(d.File.Journal().MayNeedRecovery());
  d.UnlockTable(1);
  d.Close();
  EXPECT_TRUE(ReadAll(db) == after);
  EXPECT_TRUE(Recovered() == after);
}

// The fixture's change with the tables it writes locked in the transaction, as statements
// lock them: the commit takes their write locks only once its journal is committed.
void LockedChange(JournalTest& T, TDiskMgr& D) {
  D.StartTransaction();
  for (uint32_t id : {1u, 2u, 5u, 6u}) D.LockTable(id, kLockWrite);
  T.Writes(D);
}

// A commit that finds a missed committed journal and fails part way through replaying it (a
// write into the file fails): the half-replayed file keeps its journal, marked for recovery,
// and the next open replays it whole.
TEST_F(JournalTest, AReplayFailingPartWayAtACommitsStartIsLeftToRecovery) {
  uint32_t replayed = 0;
  auto addReplayedRow = [&](TDiskMgr& d) {
    d.StartTransaction();
    d.WritePages(pages[0], 1, Random(61).data(), 1, kEncryptionAccessFlags[0]);
    replayed = d.AllocatePages(7, afCached, puRecord, 1, Random(71).data());
  };
  Reset();
  const std::string copy = dir.File("copy.vrk");
  WriteFile(copy, before);
  const TCommitTrace trace = TraceCommit(*this, addReplayedRow, copy);
  Reset();
  TraceCommit(*this, addReplayedRow);
  const std::vector<uint8_t> after = ReadAll(db);
  for (uint64_t nth : {1, 2}) {  // the replay's first and second change of the file
    SCOPED_TRACE("replay fails at its file change #" + std::to_string(nth));
    Reset();
    {
      pf::TFaultPlan plan;
      plan.Suffixes = {".vrk"};
      plan.Fault = pf::TFault::FailEIO;
      plan.Nth = nth;
      pf::TFaultFileOps ops(plan);
      pf::TFileOpsScope scope(&ops);
      TDiskMgr a;
      OpenFast(a, db);
      CommittedJournal(*this, addReplayedRow, trace.CommitPoint);
      ASSERT_FALSE(JournalIdle(jnl));
      SetJournalMark(false);
      a.StartTransaction();
      a.WritePages(pages[1], 1, Random(81).data(), 2, kEncryptionAccessFlags[1]);
      EXPECT_EQ(CodeOf([&] { a.Commit(); }), err::DiskWriteFailure);
      EXPECT_TRUE(ops.Struck());
      EXPECT_FALSE(JournalIdle(jnl));  // not cut: the file is half replayed
      EXPECT_EQ(MarkOf(db), kJournalMarkApplying);
      CodeOf([&] { a.Rollback(); });  // its next lock may recover it already
      CodeOf([&] { a.Close(); });
    }
    EXPECT_TRUE(Recovered() == after);
  }
}

// A committer in another process stops right after its journal's sync (its commit point), then
// right after the database's sync (every page in the file, its write locks given back, the
// journal not cut yet). A reader granted a lock on the written table at the first stop reads
// the file as it was, at the second the new pages, both without waiting for the committer
// (whose journal is still on disk). The reader's copies of the page map, kept from before the
// commit, follow: the page the commit allocated is its table's at the second stop.
TEST_F(JournalTest, AReaderWaitsNeitherForTheJournalNorForItsCut) {
  for (const char* stop : {".jnl", ".vrk"}) {
    SCOPED_TRACE(stop);
    Reset();
    const bool applied = std::string(stop) == ".vrk";
    TDiskMgr r;
    OpenFast(r, db);
    std::vector<uint8_t> page(P);
    auto readPage = [&](TDiskMgr& D) {
      D.LockTable(1, kLockRead);
      D.ReadPages(pages[0], 1, page.data(), 1, 0);  // from the file: the page cache is the table layer's
      D.UnlockTable(1);
    };
    auto owner = [&](TDiskMgr& D, uint32_t Address) {
      uint16_t entry = 0;
      D.ReadLockHeader();
      const bool known = D.PageMapEntry(Address, entry);
      D.UnlockHeader();
      return known ? entry : uint16_t{0};
    };
    readPage(r);
    ASSERT_EQ(page, Random(0));
    owner(r, pages[0]);  // the map page is kept
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        TPauseAfterSync ops(stop, 1, toParent[1], toChild[0]);
        pf::TFileOpsScope scope(&ops);
        TDiskMgr d;
        OpenFast(d, db);
        d.StartTransaction();
        d.LockTable(1, kLockWrite);
        d.LockTable(7, kLockWrite);
        d.WritePages(pages[0], 1, Random(11).data(), 1, kEncryptionAccessFlags[0]);
        const uint32_t added = d.AllocatePages(7, afCached, puRecord, 1, Random(71).data());
        if (::write(toParent[1], &added, sizeof added) != sizeof added) ::_exit(4);
        d.Commit();
        d.Close();
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    uint32_t added = 0;
    ASSERT_EQ(::read(toParent[0], &added, sizeof added), static_cast<ssize_t>(sizeof added));
    char b = 0;
    ASSERT_EQ(::read(toParent[0], &b, 1), 1);  // the committer stopped
    EXPECT_EQ(MarkOf(db), applied ? kJournalMarkApplied : kJournalMarkWriting);
    EXPECT_FALSE(JournalIdle(jnl));
    const uint16_t ownerOfAdded = 7 * 16 + puRecord;
    EXPECT_EQ(CodeOf([&] { readPage(r); }), 0u);
    EXPECT_EQ(page, applied ? Random(11) : Random(0));
    uint16_t seen = 0;
    EXPECT_EQ(CodeOf([&] { seen = owner(r, added); }), 0u);
    EXPECT_EQ(seen == ownerOfAdded, applied);
    // A connection opened now reads the same, without waiting either.
    EXPECT_EQ(CodeOf([&] {
                TDiskMgr n;
                OpenFast(n, db);
                readPage(n);
                seen = owner(n, added);
                n.Close();
              }),
              0u);
    EXPECT_EQ(page, applied ? Random(11) : Random(0));
    EXPECT_EQ(seen == ownerOfAdded, applied);
    EXPECT_FALSE(JournalIdle(jnl));  // still not cut: nothing waited for it
    ASSERT_EQ(::write(toChild[1], "c", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    readPage(r);
    EXPECT_EQ(page, Random(11));
    EXPECT_EQ(owner(r, added), ownerOfAdded);
    EXPECT_TRUE(JournalIdle(jnl));
    EXPECT_EQ(MarkOf(db), kJournalMarkNone);
    r.Close();
  }
}

// A reader holds the written table past the commit's short try for its write lock: the commit
// takes its commit record back (the journal's second sync, where the committer stops) with not
// one page in the file, and once the reader lets go commits again with its locks taken first.
TEST_F(JournalTest, ACommitNotGrantedItsLocksSoonTakesItsRecordBackAndCommitsLocksFirst) {
  Reset();
  TDiskMgr r;
  OpenFast(r, db);
  r.LockTable(1, kLockRead);
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      TPauseAfterSync ops(".jnl", 2, toParent[1], toChild[0]);
      pf::TFileOpsScope scope(&ops);
      TDiskMgr d;
      OpenFast(d, db);
      d.SetLockRetryMaximum(2000);  // the commit made again waits for the reader
      d.StartTransaction();
      d.LockTable(1, kLockWrite);
      d.WritePages(pages[0], 1, Random(11).data(), 1, kEncryptionAccessFlags[0]);
      d.Commit();
      const int retries = static_cast<int>(d.CommitLockRetries);
      d.Close();
      ::_exit(10 + retries);
    } catch (...) {
      ::_exit(3);
    }
  }
  char b = 0;
  ASSERT_EQ(::read(toParent[0], &b, 1), 1);  // the commit record was taken back
  std::vector<uint8_t> page(P);
  r.ReadPages(pages[0], 1, page.data(), 1, 0);
  EXPECT_EQ(page, Random(0));
  EXPECT_EQ(MarkOf(db), kJournalMarkWriting);
  r.UnlockTable(1);
  ASSERT_EQ(::write(toChild[1], "c", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11);  // committed, made again once
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
  r.LockTable(1, kLockRead);
  r.ReadPages(pages[0], 1, page.data(), 1, 0);
  r.UnlockTable(1);
  EXPECT_EQ(page, Random(11));
  EXPECT_TRUE(JournalIdle(jnl));
  r.Close();
}

// A committer that takes its write locks after its commit point ends at each operation of its
// commit (after writing half of a write): the file opens wholly old when it ended before its
// first write into the file (its journal, committed or not, is discarded: the commit was never
// acknowledged), wholly new from there on (replayed). A reader connected throughout reads the
// same at its next lock, and never waits for a journal of a committer that is gone.
TEST_F(JournalTest, ACommitterEndingInAnyPhaseLeavesTheFileWhollyOldOrNew) {
  Reset();
  TCommitTrace trace = TraceCommit(*this, [&](TDiskMgr& d) { LockedChange(*this, d); });
  const std::vector<uint8_t> after = ReadAll(db);
  ASSERT_GT(trace.FirstApply, trace.CommitPoint);
  for (uint64_t n = trace.First; n < trace.First + trace.Ops.size(); ++n) {
    const auto& op = trace.Ops[n - trace.First];
    SCOPED_TRACE("exit at #" + std::to_string(n) + " " + pf::FileOpName(op.Op) + " " + op.Path);
    Reset();
    TDiskMgr r;
    OpenFast(r, db);
    pf::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.Fault = pf::TFault::Exit;
    plan.Nth = n;
    plan.ShortBytes = op.Size / 2;
    const int code = InChild([&] {
      pf::TFaultFileOps ops(plan);
      pf::TFileOpsScope scope(&ops);
      TDiskMgr d;
      OpenFast(d, db);
      LockedChange(*this, d);
      d.Commit();
    });
    EXPECT_EQ(code, plan.ExitCode);
    const bool landed = n >= trace.FirstApply;
    std::vector<uint8_t> page(P);
    EXPECT_EQ(CodeOf([&] {
                r.LockTable(1, kLockRead);
                r.ReadPages(pages[0], 1, page.data(), 1, 0);
                r.UnlockTable(1);
              }),
              0u);
    EXPECT_EQ(page, landed ? Random(11) : Random(0));
    // Opened while the reader still is (the lock file and its mark stay).
    std::vector<uint8_t> now = Recovered();
    EXPECT_TRUE(landed ? now == after : Unchanged(now, before));
    r.Close();
  }
}

// A committer dies while its committed pages go into the file; the next committer, which took
// its table lock before that (so no lock granted since made it recover the journal), dies in
// turn while its commit looks at the journal left. The journal must still be replayed whole,
// never discarded as one whose pages never went in: the file holds some of them.
TEST_F(JournalTest, ACommitterDyingAtAHalfAppliedJournalLeavesItToBeReplayed) {
  Reset();
  const TCommitTrace trace = TraceCommit(*this, [&](TDiskMgr& d) { LockedChange(*this, d); });
  const std::vector<uint8_t> after = ReadAll(db);
  // The commit's last write into the database: the first commit dies there, the others landed.
  uint64_t last = 0;
  for (uint64_t n = trace.FirstApply; n < trace.First + trace.Ops.size(); ++n)
    if (trace.Ops[n - trace.First].Op == pf::TFileOp::Write && trace.Ops[n - trace.First].Path == db) last = n;
  ASSERT_GT(last, trace.FirstApply);
  const std::string readsFile = dir.File("reads");

  // The second committer in a child: a change of table 4 (its lock taken first), committed once
  // the first committer is dead. With ReadsFile it notes the number of its read of the journal's
  // header at its commit's start.
  auto run = [&](const pf::TFaultPlan& Plan, bool Note) -> int {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return -2;
    const pid_t child = ::fork();
    if (child == 0) {
      int code = 0;
      try {
        pf::TFaultFileOps ops(Plan);
        pf::TFileOpsScope scope(&ops);
        TDiskMgr d;
        OpenFast(d, db);
        d.StartTransaction();
        d.LockTable(4, kLockWrite);
        d.WritePages(pages[3], 1, Random(44).data(), 4, kEncryptionAccessFlags[0]);
        const uint64_t reads = ops.Reads();
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(5);
        try {
          d.Commit();
        } catch (...) {
          code = 3;
        }
        if (Note) {
          uint64_t n = 0, header = 0;
          for (const pf::TFileOpTrace& t : ops.Trace()) {
            if (t.Op != pf::TFileOp::Read) continue;
            if (++n > reads && header == 0 && t.Path == jnl && t.Offset == 0 && t.Size == kJournalHeaderSize) header = n;
          }
          WriteFile(readsFile, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&header),
                                                    reinterpret_cast<uint8_t*>(&header) + 8));
        }
      } catch (...) {
        code = 4;
      }
      ::_exit(code);
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    pf::TFaultPlan first;
    first.Suffixes = {".vrk", ".jnl"};
    first.Fault = pf::TFault::Exit;
    first.Nth = last;
    first.ShortBytes = 0;
    EXPECT_EQ(InChild([&] {
                pf::TFaultFileOps ops(first);
                pf::TFileOpsScope scope(&ops);
                TDiskMgr d;
                OpenFast(d, db);
                LockedChange(*this, d);
                d.Commit();
              }),
              first.ExitCode);
    EXPECT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  pf::TFaultPlan plan;
  plan.Suffixes = {".vrk", ".jnl"};
  plan.FaultOnRead = true;
  plan.Trace = true;
  uint64_t header = 0;
  {
    Reset();
    TDiskMgr r;  // keeps the lock file and its mark
    OpenFast(r, db);
    run(plan, true);
    const std::vector<uint8_t> noted = ReadAll(readsFile);
    ASSERT_EQ(noted.size(), 8u);
    std::memcpy(&header, noted.data(), 8);
    ASSERT_GT(header, 0u);
    EXPECT_TRUE(Recovered() == after);
    r.Close();
  }
  Reset();
  TDiskMgr r;
  OpenFast(r, db);
  plan.Fault = pf::TFault::Exit;
  plan.Nth = header;
  plan.Trace = false;
  EXPECT_EQ(run(plan, false), plan.ExitCode);
  EXPECT_TRUE(Recovered() == after);
  r.Close();
}

// The seam's power-cut model on its own: held-back writes, a torn write, synced data kept.
TEST(FaultFile, PowerCutKeepsSyncedDataAndTearsAtSectors) {
  TTempDir dir;
  const std::string name = dir.File("data.bin");
  WriteFile(name, std::vector<uint8_t>(4096, 1));
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    WriteFile(name, std::vector<uint8_t>(4096, 1));
    int code = InChild([&] {
      pf::TFaultPlan plan;
      plan.PowerCutMode = true;
      plan.SyncOff = true;  // the model decides what is durable
      plan.PowerCutSeed = seed;
      pf::TFaultFileOps ops(plan);
      pf::TFileOpsScope scope(&ops);
      int fd = pf::OpenFile(name, O_RDWR);
      std::vector<uint8_t> two(4096, 2), three(4096, 3);
      pf::WriteAt(fd, two.data(), 2048, 0);
      pf::SyncData(fd);
      pf::WriteAt(fd, three.data(), 4096, 0);
      ops.CutPower();
    });
    ASSERT_EQ(code, 86);
    auto now = ReadAll(name);
    ASSERT_EQ(now.size(), 4096u);
    // Synced: the first half is 2 or (where the later write arrived) 3, a prefix of whole
    // sectors when torn; the second half 1 or 3.
    size_t threes = 0;
    while (threes < now.size() && now[threes] == 3) ++threes;
    EXPECT_EQ(threes % 512, 0u);
    for (size_t i = threes; i < 2048; ++i) ASSERT_EQ(now[i], 2) << i;
    for (size_t i = std::max<size_t>(threes, 2048); i < 4096; ++i) ASSERT_EQ(now[i], 1) << i;
  }
}

// A gathered write lands as the pieces one after another, empty ones and more than one
// system call's worth of pieces included; through a watching table it is one write of the
// same bytes, so a fault there strikes it as it strikes any write.
TEST(FaultFile, GatheredWriteLandsAsOnePieceAfterAnother) {
  TTempDir dir;
  const std::string name = dir.File("gather.bin");
  const std::vector<uint8_t> bytes = Random(11, 300 * 37);
  std::vector<pf::TWritePiece> pieces;
  for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const size_t n = std::min<size_t>(bytes.size() - at, i % 5 == 0 ? 0 : (i * 7) % 41 + 1);
    pieces.push_back({bytes.data() + at, n});
    at += n;
  }
  ASSERT_GT(pieces.size(), 300u);
  WriteFile(name, std::vector<uint8_t>(10, 9));
  int fd = pf::OpenFile(name, O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pf::WriteGatherAt(fd, pieces.data(), pieces.size(), 5), bytes.size());
  pf::CloseFd(fd);
  std::vector<uint8_t> want(5, 9);
  want.insert(want.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(ReadAll(name), want);

  WriteFile(name, std::vector<uint8_t>(10, 9));
  pf::TFaultPlan plan;
  plan.Fault = pf::TFault::Short;
  plan.Nth = 1;
  plan.ShortBytes = 1000;
  plan.Trace = true;
  pf::TFaultFileOps ops(plan);
  {
    pf::TFileOpsScope scope(&ops);
    fd = pf::OpenFile(name, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf::WriteGatherAt(fd, pieces.data(), pieces.size(), 0), 1000u);
    pf::CloseFd(fd);
  }
  ASSERT_EQ(ops.Trace().size(), 1u);
  EXPECT_EQ(ops.Trace()[0].Size, bytes.size());
  auto now = ReadAll(name);
  ASSERT_EQ(now.size(), 1000u);
  EXPECT_TRUE(std::equal(now.begin(), now.end(), bytes.begin()));
}

// Records appended in place (written from where their bytes lie) and copied ones mix in one
// journal; going back to a mark drops exactly the records after it, and what is replayed is
// the bytes as they were when the commit wrote them.
TEST(JournalInPlace, RecordsInPlaceAndCopiedReplayAsCommittedAfterAGoingBack) {
  TTempDir dir;
  const std::string db = dir.File("inplace.vrk");
  WriteFile(db, std::vector<uint8_t>(8 * P, 0));
  const std::vector<uint8_t> a = Random(21), b = Random(22), c = Random(23), d = Random(24), e = Random(25);
  {
    int fd = pf::OpenFile(db, O_RDWR);
    ASSERT_GE(fd, 0);
    TJournal j;
    j.Attach(db, fd, P, true);
    ASSERT_TRUE(j.Begin(8 * P, "test"));
    j.Append(1 * P, a.data(), P);
    j.AppendInPlace(2 * P, b.data(), P);
    const TJournal::TMark mark = j.Mark();  // after a record in place
    j.AppendInPlace(3 * P, c.data(), P);
    j.Append(4 * P, c.data(), P);
    j.AppendInPlace(5 * P, c.data(), P);
    j.RollbackTo(mark);
    EXPECT_EQ(j.Records(), 2u);
    std::vector<uint8_t> late = d;
    j.AppendInPlace(6 * P, late.data(), P);
    j.Append(7 * P, e.data(), P);
    j.Commit(8 * P, "test");
    late.assign(P, 0);  // changed after the commit wrote it: the journal holds d
    j.LeaveToRecovery();
    pf::CloseFd(fd);
  }
  {
    int fd = pf::OpenFile(db, O_RDWR);
    ASSERT_GE(fd, 0);
    TJournal j;
    j.Attach(db, fd, P, true);
    EXPECT_EQ(j.Recover("test"), TJournal::TRecovery::Replayed);
    j.Detach();
    pf::CloseFd(fd);
  }
  const auto now = ReadAll(db);
  ASSERT_EQ(now.size(), 8u * P);
  auto page = [&](uint32_t N) { return std::vector<uint8_t>(now.begin() + N * P, now.begin() + (N + 1) * P); };
  EXPECT_EQ(page(1), a);
  EXPECT_EQ(page(2), b);
  EXPECT_EQ(page(3), std::vector<uint8_t>(P, 0));
  EXPECT_EQ(page(4), std::vector<uint8_t>(P, 0));
  EXPECT_EQ(page(5), std::vector<uint8_t>(P, 0));
  EXPECT_EQ(page(6), d);
  EXPECT_EQ(page(7), e);
}

// The check of version 1 journals is the standard reflected CRC-32 (journals on disk depend
// on it), the same whether the bytes come at once or in pieces of any size.
TEST(JournalCrc, StandardCrc32ContinuedAcrossPieces) {
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, "", 0), 0u);
  const std::vector<uint8_t> bytes = Random(5, 1000);
  uint32_t bitwise = ~0u;  // one bit at a time, as the polynomial defines it
  for (uint8_t b : bytes) {
    bitwise ^= b;
    for (int k = 0; k < 8; ++k) bitwise = (bitwise & 1) ? 0xEDB88320u ^ (bitwise >> 1) : bitwise >> 1;
  }
  bitwise = ~bitwise;
  for (size_t split : {0, 1, 3, 7, 8, 9, 64, 999, 1000}) {
    uint32_t c = Crc32Update(0, bytes.data(), split);
    EXPECT_EQ(Crc32Update(c, bytes.data() + split, bytes.size() - split), bitwise) << split;
  }
}

// The journal's check from version 2 on is the standard CRC-32C, the same from the processor's
// instruction and from the table, whether the bytes come at once or in pieces of any size.
TEST(JournalCrc, StandardCrc32cContinuedAcrossPieces) {
  EXPECT_EQ(Crc32cUpdate(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32cUpdateTable(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32cUpdate(0, "", 0), 0u);
  const std::vector<uint8_t> bytes = Random(6, 4133);
  uint32_t bitwise = ~0u;  // one bit at a time, as the polynomial defines it
  for (uint8_t b : bytes) {
    bitwise ^= b;
    for (int k = 0; k < 8; ++k) bitwise = (bitwise & 1) ? 0x82F63B78u ^ (bitwise >> 1) : bitwise >> 1;
  }
  bitwise = ~bitwise;
  for (size_t split : {0, 1, 3, 7, 8, 9, 64, 511, 512, 513, 4095, 4132, 4133}) {
    // Unaligned starts too: the fast path reads whole words from any address.
    uint32_t c = Crc32cUpdate(0, bytes.data(), split);
    EXPECT_EQ(Crc32cUpdate(c, bytes.data() + split, bytes.size() - split), bitwise) << split;
    c = Crc32cUpdateTable(0, bytes.data(), split);
    EXPECT_EQ(Crc32cUpdateTable(c, bytes.data() + split, bytes.size() - split), bitwise) << split;
  }
  // A record's head given as two words: their little-endian bytes come first.
  uint64_t words[2] = {0, 0};
  for (int i = 0; i < 16; ++i) words[i / 8] |= uint64_t{bytes[static_cast<size_t>(i)]} << (8 * (i % 8));
  EXPECT_EQ(Crc32cOfWordsAnd(words[0], words[1], bytes.data() + 16, bytes.size() - 16), bitwise);
  for (size_t length : {0, 1, 8, 511, 4096})
    EXPECT_EQ(Crc32cOfWordsAnd(words[0], words[1], bytes.data() + 16, length), Crc32cUpdateTable(0, bytes.data(), 16 + length))
        << length;
}

}  // namespace
}  // namespace sarnov::storagetest
