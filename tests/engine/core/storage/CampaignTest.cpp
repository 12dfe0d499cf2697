// Crash campaigns with real processes: a worker runs bank transactions and is killed with
// SIGKILL at seeded moments, or loses power at a seeded operation of the file seam. After
// each death the database is opened again (recovering the journal) and checked: the balance
// sum unchanged (no torn state), the counter the last number printed or one more (no lost
// commit), the blob matching the counter, the records intact and the structure sound.
// CAMPAIGN_CYCLES sets the number of cycles of each campaign (100 by default);
// CAMPAIGN_KEEP=<folder> keeps the files as they were before each power-cut cycle (and the
// database that failed its check) and stops at the first failure, to replay it by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "BankWorkerProcess.h"
#include "StorageTestSupport.h"
#include "engine/core/support/BankWorkload.h"
#include "engine/core/support/VrkVerifier.h"

namespace sarnov::storagetest {
namespace {

constexpr uint64_t kSeedTable[] = {0x5EED0001, 0x5EED0002, 0x5EED0003, 0x5EED0004, 0xC0FFEE, 0xBADC0DE, 0x1234567, 0x7654321};

int Cycles() {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 100;
}

struct TTally {
  int Cycles = 0;
  int Torn = 0;
  int Lost = 0;
  int Commits = 0;
};

class CampaignTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = dir.File("bank.vrk");
    CreateDatabase(db);
    TDiskMgr d;
    OpenFast(d, db);
    bank::TBank(d).Create();
    d.Close();
  }

  // Opens the database (recovering it), checks the bank and the structure and returns the
  // counter; counts a torn state or a lost commit.
  uint32_t CheckAfterDeath(uint32_t LastPrinted, TTally& Tally, const std::string& Where) {
    uint32_t counter = 0;
    std::string problem;
    try {
      TDiskMgr d;
      OpenFast(d, db);
      problem = bank::TBank(d).Check(counter);
      d.Close();
    } catch (const std::exception& e) {
      problem = e.what();
      if (std::getenv("CAMPAIGN_KEEP")) std::filesystem::copy_file(db, std::string(std::getenv("CAMPAIGN_KEEP")) + "/failed.vrk");
    }
    std::string report;
    if (!VerifyVrkFile(db, bank::kPage, report)) problem += " structure: " + report;
    if (!problem.empty()) ++Tally.Torn;
    if (counter < LastPrinted) ++Tally.Lost;
    EXPECT_EQ(problem, "") << Where;
    EXPECT_TRUE(counter == LastPrinted || counter == LastPrinted + 1)
        << Where << ": counter " << counter << ", last printed " << LastPrinted;
    return counter;
  }

  TTempDir dir;
  std::string db;
};

TEST_F(CampaignTest, KillNineAtSeededMoments) {
  TTally tally;
  uint32_t counter = 0;
  const int cycles = Cycles();
  for (int i = 0; i < cycles; ++i) {
    const uint64_t seed = kSeedTable[i % std::size(kSeedTable)] + static_cast<uint64_t>(i);
    std::mt19937_64 rng(seed);
    TBankWorker w({db, "run", std::to_string(seed)});
    uint32_t last = counter;
    // Let it print a few numbers, then kill it a seeded number of microseconds later.
    const int lines = static_cast<int>(rng() % 4);
    for (int k = 0; k < lines; ++k) {
      std::string line = w.ReadLine();
      ASSERT_EQ(line.rfind("ERR", 0), std::string::npos) << line;
      if (!line.empty()) last = static_cast<uint32_t>(std::stoul(line));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 4000);
    while (std::chrono::steady_clock::now() < until) {
    }
    w.Kill();
    for (std::string line; !(line = w.ReadLine()).empty();) {
      ASSERT_EQ(line.rfind("ERR", 0), std::string::npos) << line;
      last = static_cast<uint32_t>(std::stoul(line));
    }
    tally.Commits += static_cast<int>(last - counter);
    counter = CheckAfterDeath(last, tally, "kill -9 cycle " + std::to_string(i));
    ++tally.Cycles;
    if (HasFatalFailure()) break;
  }
  std::printf("kill -9 campaign: %d cycles, %d commits printed, %d torn states, %d lost commits\n", tally.Cycles,
              tally.Commits, tally.Torn, tally.Lost);
  RecordProperty("cycles", tally.Cycles);
  EXPECT_EQ(tally.Torn, 0);
  EXPECT_EQ(tally.Lost, 0);
}

TEST_F(CampaignTest, PowerCutAtSeededOperations) {
  TTally tally;
  uint32_t counter = 0;
  const int cycles = Cycles();
  for (int i = 0; i < cycles; ++i) {
    const uint64_t seed = kSeedTable[i % std::size(kSeedTable)] + static_cast<uint64_t>(i);
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    const uint64_t op = 1 + rng() % 150;
    const uint64_t cutSeed = rng();
    if (const char* keep = std::getenv("CAMPAIGN_KEEP")) {
      std::filesystem::copy_file(db, std::string(keep) + "/before.vrk", std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(dir.File("bank.jnl"), std::string(keep) + "/before.jnl", std::filesystem::copy_options::overwrite_existing);
      std::printf("cycle %d: %s powercut %llu %llu %llu\n", i, db.c_str(), (unsigned long long)seed, (unsigned long long)op, (unsigned long long)cutSeed);
    }
    TBankWorker w({db, "powercut", std::to_string(seed), std::to_string(op), std::to_string(cutSeed)});
    uint32_t last = counter;
    for (std::string line; !(line = w.ReadLine()).empty();) {
      ASSERT_EQ(line.rfind("ERR", 0), std::string::npos) << line;
      last = static_cast<uint32_t>(std::stoul(line));
    }
    EXPECT_EQ(w.Wait(), 86);
    tally.Commits += static_cast<int>(last - counter);
    counter = CheckAfterDeath(last, tally, "power cut cycle " + std::to_string(i) + " at operation " + std::to_string(op));
    if (std::getenv("CAMPAIGN_KEEP") && tally.Torn > 0) break;
    ++tally.Cycles;
    if (HasFatalFailure()) break;
  }
  std::printf("power-cut campaign: %d cycles, %d commits printed, %d torn states, %d lost commits\n", tally.Cycles,
              tally.Commits, tally.Torn, tally.Lost);
  RecordProperty("cycles", tally.Cycles);
  EXPECT_EQ(tally.Torn, 0);
  EXPECT_EQ(tally.Lost, 0);
}

}  // namespace
}  // namespace sarnov::storagetest
