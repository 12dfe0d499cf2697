// Record compaction at a writable open, cut short at each of its writes in a child process,
// killed from outside at random points, and on a large table at a sample of its writes:
// afterwards a read-only open and then a writable open show every record with its blob in
// every index's order, and the file ends at the live records plus ten.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CrashTable.h"
#include "WorkerProcess.h"
#include "corvel/cvlDBEng.h"
#include "platform/file/FaultFile.h"

using namespace corvel;
using namespace corvel::fixture;

TEST(CompactCrash, EveryWriteOfTheOpensCompactionCutShort) {
  const std::string tpl = TempFolder("crash-template");
  MakeCrashTemplate(tpl, 200);
  const std::string dir = TempFolder("crash-run");
  // How many writes the compacting open makes.
  uint64_t total = 0;
  {
    CopyTable(tpl, dir);
    plat::file::TFaultFileOps ops(plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::None});
    plat::file::TFileOpsScope scope(&ops);
    TcvlDBEng db;
    ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << db.LastError;
    total = ops.Changes();
    db.Close();
  }
  ASSERT_GT(total, 50u);
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << "cut at write " << n << " of " << total);
    CopyTable(tpl, dir);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A process that dies keeps what it wrote: syncs do not matter here.
      plat::file::TFaultFileOps ops(
          plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::Exit, .Nth = n, .SyncOff = true});
      plat::file::TFileOpsScope scope(&ops);
      TcvlDBEng db;
      db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 86) << "the cut struck";
    CheckCrashTable(dir, 200, fmOpenRead | fmShareDenyNone);
    CheckCrashTable(dir, 200, fmOpenReadWrite | fmShareExclusive);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  RecordProperty("writes", std::to_string(total));
}

namespace {

// Cycles of the long campaigns: CAMPAIGN_CYCLES, else the small count CI runs.
uint64_t CampaignCycles(uint64_t Default) {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  const long long n = v ? std::atoll(v) : 0;
  return n > 0 ? uint64_t(n) : Default;
}

uint64_t CountOpenWrites(const std::string& Dir) {
  plat::file::TFaultFileOps ops(plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::None});
  plat::file::TFileOpsScope scope(&ops);
  TcvlDBEng db;
  EXPECT_EQ(db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << db.LastError;
  const uint64_t total = ops.Changes();
  db.Close();
  return total;
}

}  // namespace

// kill -9 from outside while the worker compacts, after a seeded number of its writes (ten
// runs, or CAMPAIGN_CYCLES).
TEST(CompactCrash, KilledAtRandomTimes) {
  const std::string tpl = TempFolder("kill-template");
  MakeCrashTemplate(tpl, 200);
  const std::string dir = TempFolder("kill-run");
  CopyTable(tpl, dir);
  const uint64_t total = CountOpenWrites(dir);
  ASSERT_GT(total, 50u);
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<uint64_t> pick(1, total);
  int killed = 0;
  const uint64_t runs = CampaignCycles(10);
  for (uint64_t k = 0; k < runs; ++k) {
    const uint64_t ticks = pick(rng);
    SCOPED_TRACE(testing::Message() << "kill after write " << ticks << " of " << total);
    CopyTable(tpl, dir);
    Worker w({"ticker", dir + "/t.cvi"});
    ASSERT_GT(w.pid, 0);
    for (uint64_t seen = 0; seen < ticks;) {
      const int c = w.Byte();
      ASSERT_NE(c, -1) << "the worker ended early";
      if (c == '.') ++seen;
    }
    kill(w.pid, SIGKILL);
    const int status = w.Finish();
    killed += WIFSIGNALED(status) ? 1 : 0;
    CheckCrashTable(dir, 200, fmOpenRead | fmShareDenyNone);
    CheckCrashTable(dir, 200, fmOpenReadWrite | fmShareExclusive);
    if (HasFailure()) break;
  }
  RecordProperty("killed", std::to_string(killed));
}

namespace {

// The part of a long campaign this process runs: CAMPAIGN_SHARD=i/n takes every n-th cut
// starting at the i-th (0 <= i < n); all of them when unset.
struct TShard {
  uint64_t Index = 0, Count = 1;
};
TShard CampaignShard() {
  TShard s;
  const char* v = std::getenv("CAMPAIGN_SHARD");
  if (!v || !*v) return s;
  unsigned long long i = 0, n = 0;
  char tail = 0;
  if (std::sscanf(v, "%llu/%llu%c", &i, &n, &tail) != 2 || n == 0 || i >= n) {
    ADD_FAILURE() << "CAMPAIGN_SHARD must read i/n with 0 <= i < n: " << v;
    return s;
  }
  return TShard{i, n};
}

// Counts the failures reported while it is installed.
class TFailureCounter final : public ::testing::EmptyTestEventListener {
 public:
  TFailureCounter() { ::testing::UnitTest::GetInstance()->listeners().Append(this); }
  ~TFailureCounter() override { ::testing::UnitTest::GetInstance()->listeners().Release(this); }
  void OnTestPartResult(const ::testing::TestPartResult& R) override { Count += R.failed() ? 1 : 0; }
  int Count = 0;
};

}  // namespace

// The table of 20,000 records (12,000 free): a seeded sample of the writes to cut at, or
// every write when CAMPAIGN_CYCLES reaches their count, optionally split over processes by
// CAMPAIGN_SHARD (and resumed by CAMPAIGN_FIRST). Cuts are independent, so the run goes on past a failing one (up to ten).
TEST(CompactCrash, LargeTableCutShort) {
  constexpr int kRecords = 20000;
  const std::string tpl = TempFolder("large-template");
  MakeCrashTemplate(tpl, kRecords);
  const std::string dir = TempFolder("large-run");
  CopyTable(tpl, dir);
  const uint64_t total = CountOpenWrites(dir);
  ASSERT_GT(total, 1000u);
  const uint64_t cycles = CampaignCycles(20);
  const TShard shard = CampaignShard();
  ASSERT_FALSE(HasFailure());
  std::vector<uint64_t> cuts;
  if (cycles >= total) {
    for (uint64_t n = 1; n <= total; ++n) cuts.push_back(n);
  } else {
    std::mt19937_64 rng(4242);
    std::uniform_int_distribution<uint64_t> pick(1, total);
    std::set<uint64_t> chosen;
    while (chosen.size() < cycles) chosen.insert(pick(rng));
    cuts.assign(chosen.begin(), chosen.end());
  }
  // CAMPAIGN_FIRST resumes a sweep at that write.
  const char* firstVar = std::getenv("CAMPAIGN_FIRST");
  const uint64_t first = firstVar ? std::strtoull(firstVar, nullptr, 10) : 0;
  std::erase_if(cuts, [&](uint64_t n) { return n < first; });
  std::vector<uint64_t> mine;
  for (size_t k = shard.Index; k < cuts.size(); k += shard.Count) mine.push_back(cuts[k]);
  const bool report = std::getenv("CAMPAIGN_CYCLES") != nullptr;
  std::vector<uint64_t> failed;
  uint64_t done = 0;
  TFailureCounter failures;
  for (uint64_t n : mine) {
    SCOPED_TRACE(testing::Message() << "cut at write " << n << " of " << total);
    const int failuresBefore = failures.Count;
    CopyTable(tpl, dir);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      plat::file::TFaultFileOps ops(
          plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::Exit, .Nth = n, .SyncOff = true});
      plat::file::TFileOpsScope scope(&ops);
      TcvlDBEng db;
      db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86) << "the cut struck (status " << status << ")";
    CheckCrashTable(dir, kRecords, fmOpenRead | fmShareDenyNone);
    CheckCrashTable(dir, kRecords, fmOpenReadWrite | fmShareExclusive);
    ++done;
    if (failures.Count != failuresBefore) {
      failed.push_back(n);
      if (failed.size() >= 10) break;
    }
    if (report && done % 100 == 0)
      std::fprintf(stderr, "[shard %llu/%llu] %llu of %zu cuts, last at write %llu, %zu failed\n",
                   (unsigned long long)shard.Index, (unsigned long long)shard.Count, (unsigned long long)done,
                   mine.size(), (unsigned long long)n, failed.size());
  }
  std::string failedList;
  for (uint64_t n : failed) failedList += (failedList.empty() ? "" : " ") + std::to_string(n);
  if (report)
    std::fprintf(stderr, "[shard %llu/%llu] done: %llu of %zu cuts (of %llu writes), failed at: %s\n",
                 (unsigned long long)shard.Index, (unsigned long long)shard.Count, (unsigned long long)done,
                 mine.size(), (unsigned long long)total, failedList.empty() ? "none" : failedList.c_str());
  RecordProperty("writes", std::to_string(total));
  RecordProperty("cuts", std::to_string(done));
  RecordProperty("failed", failedList);
}
