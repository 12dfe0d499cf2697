// The power cut under several processes at once: 3 or 4 bank workers commit ledger transactions
// (LedgerWorkload.h) side by side on one database, with syncs on, under the shared power-cut
// model (SharedPowerCut.h). The power goes at a seeded operation of a seeded process; the other
// processes end at their next operation (or are killed). Then the model takes back a seeded part
// of what no sync made durable, the database is opened (recovering the journal) and checked:
// every balance sum exact and every page whole (no torn commit), each process's counter the
// last number it printed or one more (no lost commit: a printed commit returned before the cut,
// since a process stops at its first operation after it), and the structure sound. The lock
// file is kept as it is, or its journal mark made one of another boot, or removed (a restart).
// CAMPAIGN_CYCLES sets the number of cycles (60 by default); CAMPAIGN_KEEP=<folder> keeps the
// files of the first cycle that fails (before.vrk, before.jnl, undo.log, failed.vrk, and cut.vrk,
// cut.jnl, cut.lck as the cut left them).
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <random>

#include "BankWorkerProcess.h"
#include "StorageTestSupport.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkLockLayout.h"
#include "engine/core/support/LedgerWorkload.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/SharedPowerCut.h"

namespace sarnov::storagetest {
namespace {

namespace fs = std::filesystem;
namespace platfile = plat::file;

int Cycles() {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 60;
}

// The part of a commit a cut hit, from the operation the flag names.
std::string PhaseOf(const std::string& Where) {
  char op[32] = {}, path[4096] = {};
  unsigned long long offset = 0, size = 0;
  std::string kind = Where.substr(0, Where.find(' '));
  if (Where.rfind("folder sync", 0) == 0) return "folder sync";
  if (std::sscanf(Where.c_str(), "%31s %4095s %llu %llu", op, path, &offset, &size) != 4) return "? " + Where;
  const std::string file(path);
  const bool journal = file.size() > 4 && file.compare(file.size() - 4, 4, ".jnl") == 0;
  if (journal && kind == "write" && offset == 0 && size == kJournalHeaderSize) return "journal header write (idle)";
  if (journal && kind == "write" && offset == 0) return "journal commit write";
  return std::string(journal ? "journal " : "database ") + kind;
}

class SharedPowerCutCampaignTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = dir.File("ledger.vrk");
    cut = dir.File("cut");
    CreateDatabase(db);
    TDiskMgr d;
    OpenFast(d, db);
    ledger::TLedgers(d).Create();
    d.Close();
  }

  TTempDir dir;
  std::string db, cut;
};

TEST_F(SharedPowerCutCampaignTest, ProcessesCommittingSideBySide) {
  const int cycles = Cycles();
  std::vector<uint32_t> counters(ledger::kLedgerProcs, 0);
  std::map<std::string, int> phases;
  int commits = 0, inFlightKept = 0, done = 0;
  const std::string journal = MakeJournalFileName(db), lockFile = MakeLockFileName(db);
  int restarts[3] = {};
  for (int i = 0; i < cycles; ++i) {
    const uint64_t seed = 0x5A4ED00ull + static_cast<uint64_t>(i) * 7919u;
    std::mt19937_64 rng(seed);
    const uint32_t procs = 3 + static_cast<uint32_t>(rng() % 2);
    const uint32_t cutter = static_cast<uint32_t>(rng() % procs);
    const uint64_t op = 1 + rng() % 160;
    const uint64_t cutSeed = rng();
    fs::remove_all(cut);
    fs::create_directory(cut);
    fs::copy_file(db, dir.File("before.vrk"), fs::copy_options::overwrite_existing);
    if (fs::exists(journal)) fs::copy_file(journal, dir.File("before.jnl"), fs::copy_options::overwrite_existing);
    const std::string where = "cycle " + std::to_string(i) + " (" + std::to_string(procs) + " processes, the cut at operation " +
                              std::to_string(op) + " of process " + std::to_string(cutter) + ", cut seed " +
                              std::to_string(cutSeed) + ")";

    std::vector<std::unique_ptr<TBankWorker>> workers;
    for (uint32_t p = 0; p < procs; ++p)
      workers.push_back(std::make_unique<TBankWorker>(std::vector<std::string>{
          db, "ledger", std::to_string(seed + p), std::to_string(p), cut, std::to_string(p == cutter ? op : 0)}));
    std::vector<uint32_t> last = counters;
    std::vector<bool> open(procs, true);
    std::string errors;
    auto take = [&](uint32_t P, const std::vector<std::string>& Lines) {
      for (const std::string& line : Lines) {
        if (line.rfind("ERR", 0) == 0) {
          errors += "process " + std::to_string(P) + ": " + line + "; ";
          continue;
        }
        const uint32_t t = static_cast<uint32_t>(std::stoul(line));
        if (t != last[P] + 1) errors += "process " + std::to_string(P) + " printed " + line + " after " + std::to_string(last[P]) + "; ";
        last[P] = t;
      }
    };
    // Until the cut: every process's lines, as they come.
    while (!platfile::TSharedCutLog::CutCame(cut) && errors.empty()) {
      std::vector<pollfd> fds;
      std::vector<uint32_t> of;
      for (uint32_t p = 0; p < procs; ++p)
        if (open[p]) fds.push_back({workers[p]->Fd(), POLLIN, 0}), of.push_back(p);
      if (fds.empty()) break;
      if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
      for (size_t k = 0; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        std::vector<std::string> lines;
        if (!workers[of[k]]->ReadSome(lines)) open[of[k]] = false;
        take(of[k], lines);
      }
    }
    // The rest is killed; what it printed before stays in its pipe.
    for (uint32_t p = 0; p < procs; ++p) {
      if (p != cutter) workers[p]->Kill();
      std::vector<std::string> lines;
      while (workers[p]->ReadSome(lines)) {
      }
      take(p, lines);
    }
    EXPECT_EQ(workers[cutter]->Wait(), 86) << where;
    workers.clear();
    ASSERT_EQ(errors, "") << where;
    const std::string cutAt = platfile::TSharedCutLog::CutWhere(cut);
    ASSERT_NE(cutAt, "") << where << ": no cut";
    ++phases[PhaseOf(cutAt)];

    std::string report;
    ASSERT_TRUE(platfile::ApplySharedCut(cut, cutSeed, report)) << where << ": " << report;
    // The lock file, which the model leaves as it is: kept, as after the death of every process
    // (its journal mark trusted); or as after a restart of the machine, its mark of another boot
    // (not trusted), or the file gone.
    const int restart = static_cast<int>(cutSeed % 3);
    ++restarts[restart];
    if (restart == 1) {
      int fd = ::open(lockFile.c_str(), O_RDWR);
      uint64_t tag = 0;
      ASSERT_GE(fd, 0) << where;
      ASSERT_EQ(::pread(fd, &tag, 8, kJournalBootTagAddress), 8) << where;
      tag ^= 0x5A5A5A5A5A5A5A5Aull;
      ASSERT_EQ(::pwrite(fd, &tag, 8, kJournalBootTagAddress), 8) << where;
      ::close(fd);
    } else if (restart == 2) {
      fs::remove(lockFile);
    }

    // The files as the power cut left them, kept for a failure's replay.
    for (const auto& [from, to] : {std::pair{db, "cut.vrk"}, {journal, "cut.jnl"}, {lockFile, "cut.lck"}})
      if (fs::exists(from)) fs::copy_file(from, dir.File(to), fs::copy_options::overwrite_existing);
      else fs::remove(dir.File(to));

    std::vector<uint32_t> found;
    std::string problem;
    try {
      TDiskMgr d;
      OpenFast(d, db);
      problem = ledger::TLedgers(d).Check(found);
      d.Close();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    std::string structure;
    if (!VerifyVrkFile(db, ledger::kPage, structure)) problem += " structure: " + structure;
    for (uint32_t p = 0; p < ledger::kLedgerProcs && problem.empty(); ++p) {
      commits += static_cast<int>(last[p] - counters[p]);
      if (found[p] < last[p])
        problem = "process " + std::to_string(p) + " lost commits: counter " + std::to_string(found[p]) + ", printed " +
                  std::to_string(last[p]);
      else if (found[p] > last[p] + 1)
        problem = "process " + std::to_string(p) + " counter " + std::to_string(found[p]) + " past its commit in flight " +
                  std::to_string(last[p] + 1);
      else if (found[p] == last[p] + 1)
        ++inFlightKept;
    }
    if (!problem.empty()) {
      if (const char* keep = std::getenv("CAMPAIGN_KEEP")) {
        const std::string k(keep);
        fs::copy_file(dir.File("before.vrk"), k + "/before.vrk", fs::copy_options::overwrite_existing);
        if (fs::exists(dir.File("before.jnl")))
          fs::copy_file(dir.File("before.jnl"), k + "/before.jnl", fs::copy_options::overwrite_existing);
        fs::copy_file(platfile::TSharedCutLog::LogPath(cut), k + "/undo.log", fs::copy_options::overwrite_existing);
        fs::copy_file(db, k + "/failed.vrk", fs::copy_options::overwrite_existing);
        for (const char* name : {"cut.vrk", "cut.jnl", "cut.lck"})
          if (fs::exists(dir.File(name))) fs::copy_file(dir.File(name), k + "/" + name, fs::copy_options::overwrite_existing);
      }
      ADD_FAILURE() << where << ", cut at " << cutAt << ", " << report << ": " << problem;
      break;
    }
    counters = found;
    ++done;
  }
  std::string hit;
  for (const auto& [phase, n] : phases) hit += " " + phase + ": " + std::to_string(n) + ";";
  std::printf(
      "shared power-cut campaign: %d cycles, %d commits printed, %d commits in flight kept; lock file kept %d, of "
      "another boot %d, gone %d; cuts at%s\n",
      done, commits, inFlightKept, restarts[0], restarts[1], restarts[2], hit.c_str());
  RecordProperty("cycles", done);
}

}  // namespace
}  // namespace sarnov::storagetest
