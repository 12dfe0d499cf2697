// Crash campaign with several committers side by side: 5 processes (syncs on) run transactions
// over random subsets of the four tables, each also counting its commits in a table of its own,
// while seeded ones among them, one or two at once, are killed with SIGKILL at seeded moments of
// their work and replaced. After every kill a new connection reads the four tables and the
// victims' counters in a transaction: the sum is exact and each counter is the victim's last
// printed commit or one more (the connection that finds a dead committer's journal completes or
// undoes it). The others go on meanwhile with no torn read and no refusal but for circles and for
// a commit that found a dead committer's journal half applied (it completes the journal and is
// made again). At the end the sum, every counter and the file's structure are checked.
// CAMPAIGN_CYCLES sets the number of kills (12 by default), CAMPAIGN_SEED the seed of the kills
// and of the workers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Bank.h"
#include "LineWorker.h"
#include "Statements.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkLockLayout.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"
#include "platform/file/OsFile.h"

using namespace sarnov;

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kRows = 10, kBalance = 1000, kWorkers = 5;
constexpr long long kTotal = 4LL * kRows * kBalance;

uint64_t Seed() {
  const char* env = std::getenv("CAMPAIGN_SEED");
  return env ? std::strtoull(env, nullptr, 0) : 0x5EEDC4A5u;
}

int Kills() {
  const char* env = std::getenv("CAMPAIGN_CYCLES");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 12;
}

const char* const kOutdated = "A commit of another connection was completed first";

// One worker number's current process and what it printed.
struct TSlot {
  std::unique_ptr<TLineWorker> Proc;
  long long Last = 0;  // the last counter printed
  int Lines = 0;       // commit lines of this process
  TClock::time_point First, Latest;
  std::vector<std::string> LockInfos;  // /proc entries of its descriptors of the lock file
  // The time between its commits so far (4 ms before it has printed two).
  std::chrono::nanoseconds Interval() const {
    if (Lines < 2) return std::chrono::milliseconds(4);
    return (Latest - First) / (Lines - 1);
  }
};

struct TTally {
  int Kills = 0, Deaths = 0, AfterCommitPoint = 0, Lost = 0, Torn = 0, Refusals = 0, Outdated = 0, ReaderCircles = 0;
  int Marks[5] = {0, 0, 0, 0, 0};  // kills after which a dead committer's mark stood at 2, 3 or 4
  int Aimed = 0, Hits = 0;         // kills aimed at a step of the victim's commit, and those that caught it
  long long Commits = 0;
};

class CrashCampaign : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sarnov-crash-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/tables.vdb";
    plat::file::TSyncOffScope syncOff;
    CreateBank(path, kRows, kBalance, {"t1", "t2", "t3", "t4"});
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.Connect();
    TVrkQuery q;
    q.SetDataBase(&db);
    for (int w = 1; w <= kWorkers; ++w) {
      q.SetSQLText("CREATE TABLE c" + std::to_string(w) + " (id INTEGER NOT NULL, bal INTEGER, PRIMARY KEY (id))");
      q.ExecSQL();
      q.SetSQLText("INSERT INTO c" + std::to_string(w) + " (id, bal) VALUES (1, 0)");
      q.ExecSQL();
    }
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("database kept in %s\n", dir.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Starts worker Number (1-based) in Slot; returns the counter it found.
  long long Start(TSlot& Slot, int Number, unsigned Seed) {
    Slot.Proc = std::make_unique<TLineWorker>(
        ENGINE_SQL_TABLES_WORKER, std::vector<std::string>{path, "crash", "1", std::to_string(Seed),
                                                           std::to_string(Number), std::to_string(kTotal)});
    Slot.Lines = 0;
    EXPECT_EQ(Slot.Proc->ReadLine(), "READY");
    Slot.LockInfos.clear();
    const std::string proc = "/proc/" + std::to_string(Slot.Proc->Pid());
    const auto lockFile = std::filesystem::canonical(MakeLockFileName(path));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec))
      if (std::filesystem::read_symlink(e.path(), ec) == lockFile)
        Slot.LockInfos.push_back(proc + "/fdinfo/" + e.path().filename().string());
    EXPECT_FALSE(Slot.LockInfos.empty()) << "worker " << Number << " has no lock file open";
    Slot.Proc->Go();
    const std::string from = Slot.Proc->ReadLine();
    EXPECT_EQ(from.rfind("FROM ", 0), 0u) << from;
    return from.rfind("FROM ", 0) == 0 ? std::stoll(from.substr(5)) : -1;
  }

  // Takes a line of worker Index: a commit moves its counter on by one; a torn sum or another
  // refusal is counted; anything else (an error, the end of its output) fails the test.
  void Take(std::vector<TSlot>& Slots, size_t Index, const std::string& Line, TTally& Tally) {
    TSlot& s = Slots[Index];
    if (Line.rfind("C ", 0) == 0) {
      const long long n = std::stoll(Line.substr(2));
      EXPECT_EQ(n, s.Last + 1) << "worker " << Index + 1 << " skipped a commit";
      s.Last = n;
      s.Latest = TClock::now();
      if (s.Lines++ == 0) s.First = s.Latest;
    } else if (Line.rfind("T ", 0) == 0) {
      ++Tally.Torn;
      ADD_FAILURE() << "worker " << Index + 1 << " read a sum of " << Line.substr(2) << " in a transaction";
    } else if (Line.rfind("R ", 0) == 0) {
      // A commit that finds a dead committer's journal half applied (no lock granted since the
      // death looked at it) completes it and is refused, to be made again on the file as it is.
      if (Line.find(kOutdated) != std::string::npos) {
        ++Tally.Outdated;
        return;
      }
      ++Tally.Refusals;
      ADD_FAILURE() << "worker " << Index + 1 << " was refused other than in a circle: " << Line;
    } else {
      ADD_FAILURE() << "worker " << Index + 1 << ": " << (Line.empty() ? "ended" : Line);
    }
  }

  // Reads the next line of whichever worker has one; without Waiting, only when one has one now.
  void TakeAny(std::vector<TSlot>& Slots, TTally& Tally, bool Waiting = true) {
    std::vector<TLineWorker*> procs;
    for (TSlot& s : Slots) procs.push_back(s.Proc.get());
    const size_t i = TLineWorker::FirstToAnswer(procs, Waiting);
    if (i < Slots.size()) Take(Slots, i, Slots[i].Proc->ReadLine(), Tally);
  }

  static uint32_t MarkOf(int LockFd) {
    unsigned char word[4] = {0, 0, 0, 0};
    if (plat::file::ReadAt(LockFd, word, sizeof word, kJournalMarkAddress) != sizeof word) return 0;
    return word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
  }

  // Whether the worker holds the journal byte (the kernel lists a descriptor's own locks).
  static bool HoldsJournalByte(const TSlot& Slot) {
    const std::string range = " " + std::to_string(kJournalLockAddress) + " " + std::to_string(kJournalLockAddress);
    for (const std::string& info : Slot.LockInfos) {
      std::ifstream in(info);
      for (std::string line; std::getline(in, line);)
        if (line.rfind("lock:", 0) == 0 && line.size() >= range.size() &&
            line.compare(line.size() - range.size(), range.size(), range) == 0)
          return true;
    }
    return false;
  }

  // Watches the journal mark until it stands at Mark (2 to 4) in the worker's commit (true), or the
  // worker has printed Lines more commits (false); other workers' lines are taken meanwhile. Once
  // the worker is seen writing its journal (holding the journal byte), only the mark is watched,
  // so the short step of its pages going into the file is caught too.
  bool AimAt(std::vector<TSlot>& Slots, size_t Victim, uint32_t Mark, int Lines, TTally& Tally) {
    const int fd = ::open(MakeLockFileName(path).c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool hit = false;
    const int until = Slots[Victim].Lines + Lines;
    for (unsigned polls = 1; !hit && Slots[Victim].Lines < until && !HasFailure(); ++polls) {
      if (MarkOf(fd) == kJournalMarkWriting && HoldsJournalByte(Slots[Victim])) {
        uint32_t m = kJournalMarkWriting;
        while (m >= kJournalMarkWriting && m < Mark) m = MarkOf(fd);
        hit = m == Mark;
      }
      if (polls % 64 == 0) TakeAny(Slots, Tally, false);
    }
    ::close(fd);
    return hit;
  }

  // A dead committer's journal mark as it stands just after a kill: 2 (writing its journal),
  // 3 (its pages going into the file) or 4 (all in, not yet synced); 0 when there is none to see
  // (no victim was committing, a live process holds the journal byte, or one recovered it first).
  uint32_t DeadCommittersMark() {
    const int fd = ::open(MakeLockFileName(path).c_str(), O_RDWR);
    if (fd < 0) return 0;
    uint64_t found = 0;
    uint32_t mark = 0;
    if (!plat::file::FindOthersLock(fd, kJournalLockAddress, 1, found)) {
      mark = MarkOf(fd);
      if (plat::file::FindOthersLock(fd, kJournalLockAddress, 1, found)) mark = 0;
    }
    ::close(fd);
    return mark >= kJournalMarkWriting && mark <= kJournalMarkApplied ? mark : 0;
  }

  // A new connection reads, in one transaction, the sum of the four tables and the counters of
  // the given workers (1-based); run again when it gives way in a circle.
  long long ReadState(const std::vector<int>& Numbers, std::vector<long long>& Counters, TTally& Tally) {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.SetLockRetryMaximum(600000);
    db.SetLockRetryInterval(1);
    db.Connect();
    TVrkQuery q;
    q.SetDataBase(&db);
    for (int attempt = 0; attempt < 10000; ++attempt) {
      try {
        db.StartTransaction();
        long long sum = 0;
        Counters.clear();
        for (int t = 1; t <= 4; ++t) sum += RunStatement(q, "SELECT SUM(bal) FROM t" + std::to_string(t));
        for (int n : Numbers) Counters.push_back(RunStatement(q, "SELECT bal FROM c" + std::to_string(n) + " WHERE id = 1"));
        db.Commit();
        return sum;
      } catch (const EVrkDatabaseError& e) {
        if (!IsCircle(e)) throw;
        ++Tally.ReaderCircles;
        if (db.InTransaction()) db.Rollback();
      }
    }
    ADD_FAILURE() << "the reading connection gave way 10000 times";
    return -1;
  }

  std::string dir, path;
};

// The kills: a seeded worker (one time in five a second one with it) is killed a seeded fraction
// of its time between commits after one of its next 1 to 3 commit lines, so kills land in every
// step of its work: reading and writing rows under its tables' transaction bytes, waiting for a
// table or in a circle, writing and syncing its journal, its pages going into the file, after its
// commit point before its line, and between units. A kill after the commit point shows as a
// counter one past the last line; the journal mark left behind tells where a commit was cut.
TEST_F(CrashCampaign, KillsAmongSideBySideCommitters) {
  const int kills = Kills();
  const uint64_t seed = Seed();
  std::mt19937_64 rng(seed);
  unsigned nextSeed = 9001 + static_cast<unsigned>(seed % 100000);
  TTally tally;
  std::vector<TSlot> slots(kWorkers);
  for (int i = 0; i < kWorkers; ++i) ASSERT_EQ(Start(slots[i], i + 1, nextSeed++), 0);
  for (int cycle = 0; cycle < kills && !HasFailure(); ++cycle) {
    const int v = static_cast<int>(rng() % kWorkers);
    std::vector<int> victims{v};
    if (rng() % 5 == 0) victims.push_back((v + 1 + static_cast<int>(rng() % (kWorkers - 1))) % kWorkers);
    const int lines = 1 + static_cast<int>(rng() % 3);
    const double fraction = static_cast<double>(rng() % 1000) / 1000;
    const uint32_t aim = static_cast<uint32_t>(rng() % 6);  // 2..4: at that mark of its commit
    for (const int target = slots[v].Lines + lines; slots[v].Lines < target && !HasFailure();) TakeAny(slots, tally);
    if (HasFailure()) break;
    if (aim >= kJournalMarkWriting && aim <= kJournalMarkApplied) {
      ++tally.Aimed;
      if (AimAt(slots, v, aim, 20, tally)) ++tally.Hits;
    } else {
      const auto until = slots[v].Latest + std::chrono::duration_cast<std::chrono::nanoseconds>(slots[v].Interval() * fraction);
      while (TClock::now() < until) {
      }
    }
    for (int x : victims) slots[x].Proc->Kill();
    const uint32_t mark = DeadCommittersMark();
    ++tally.Marks[mark];
    ++tally.Kills;
    for (int x : victims) {
      for (std::string line; !(line = slots[x].Proc->ReadLine()).empty();) Take(slots, x, line, tally);
      ++tally.Deaths;
    }
    std::vector<int> numbers;
    for (int x : victims) numbers.push_back(x + 1);
    std::vector<long long> counters;
    const long long sum = ReadState(numbers, counters, tally);
    EXPECT_EQ(sum, kTotal) << "kill " << cycle;
    for (size_t k = 0; k < victims.size(); ++k) {
      TSlot& s = slots[victims[k]];
      EXPECT_TRUE(counters[k] == s.Last || counters[k] == s.Last + 1)
          << "kill " << cycle << ", worker " << victims[k] + 1 << ": counter " << counters[k] << ", last printed "
          << s.Last;
      if (counters[k] < s.Last) ++tally.Lost;
      // A lone victim cut while writing its journal leaves the file wholly old; one cut once its
      // pages began to go in, wholly new.
      if (victims.size() == 1 && mark == kJournalMarkWriting) {
        EXPECT_EQ(counters[k], s.Last) << "kill " << cycle << ": cut while writing its journal";
      }
      if (victims.size() == 1 && (mark == kJournalMarkApplying || mark == kJournalMarkApplied)) {
        EXPECT_EQ(counters[k], s.Last + 1) << "kill " << cycle << ": cut at mark " << mark;
      }
      if (counters[k] == s.Last + 1) ++tally.AfterCommitPoint;
      s.Last = counters[k];
      EXPECT_EQ(Start(s, victims[k] + 1, nextSeed++), counters[k]) << "kill " << cycle;
    }
  }
  // Stop every worker between units: each has printed its every commit.
  for (TSlot& s : slots) s.Proc->Send("stop\n");
  int circles = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    std::string line;
    while ((line = slots[i].Proc->ReadLine()).rfind("OK ", 0) != 0 && !line.empty()) Take(slots, i, line, tally);
    ASSERT_EQ(line.rfind("OK ", 0), 0u) << "worker " << i + 1 << " ended without its last line";
    circles += std::stoi(line.substr(line.find(' ', 3) + 1));
    std::string rest;
    EXPECT_EQ(slots[i].Proc->Finish(rest), 0) << rest;
  }
  std::vector<int> all;
  for (int n = 1; n <= kWorkers; ++n) all.push_back(n);
  std::vector<long long> counters;
  EXPECT_EQ(ReadState(all, counters, tally), kTotal);
  for (int i = 0; i < kWorkers; ++i) {
    EXPECT_EQ(counters[i], slots[i].Last) << "worker " << i + 1;
    tally.Commits += counters[i];
  }
  std::string report;
  EXPECT_TRUE(VerifyDatabaseFile(path, report)) << report;
  std::printf("crash campaign (seed %llu): %d kills (%d processes), %lld commits, %d kills after the commit point "
              "before the line, %d of %d aimed at a step of a commit caught it, marks left writing %d / applying %d / "
              "applied %d, %d lost, %d torn reads, %d refusals (and %d of commits that completed a dead committer's "
              "journal), %d circles of the last processes, %d of the reader\n",
              static_cast<unsigned long long>(seed), tally.Kills, tally.Deaths, tally.Commits, tally.AfterCommitPoint,
              tally.Hits, tally.Aimed, tally.Marks[kJournalMarkWriting], tally.Marks[kJournalMarkApplying],
              tally.Marks[kJournalMarkApplied], tally.Lost, tally.Torn, tally.Refusals, tally.Outdated, circles,
              tally.ReaderCircles);
  RecordProperty("kills", tally.Kills);
  RecordProperty("commits", static_cast<int>(tally.Commits));
  RecordProperty("after_commit_point", tally.AfterCommitPoint);
  RecordProperty("marks_left", tally.Marks[kJournalMarkWriting] + tally.Marks[kJournalMarkApplying] +
                                   tally.Marks[kJournalMarkApplied]);
  EXPECT_EQ(tally.Lost, 0);
}

}  // namespace
