// Crashes around whole-database and catalog operations. With the file seam, a process ends
// after write N of an operation, for every N (or an even sample of a long operation); the file
// then opens with the old or the new content. With real processes, a worker committing
// transactions (10 rows and a counter row) or creating, copying, rebuilding and deleting is
// killed with SIGKILL at seeded moments; afterwards the database opens, every commit it
// reported is there, none is partial, every index of every table reads the same rows, and the
// structure verifier finds the file sound.
// CAMPAIGN_CYCLES sets the number of kills (30 by default) and the most crash points tried
// for one operation (400 by default).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/access/database/DbFixture.h"
#include "engine/access/database/DbWorker.h"
#include "engine/access/database/SeamChild.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

int EnvCycles(int Default) {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : Default;
}

void Connect(TVrkDataBase& Db, const std::string& Path, bool Exclusive = true) {
  Db.SetDataBaseName(Path);
  Db.SetExclusive(Exclusive);
  Db.SetLockRetryMaximum(2000);
  Db.SetLockRetryInterval(1);
  Db.Connect();
}

std::vector<std::string> TableNames(TVrkDataBase& Db) {
  std::vector<std::string> names;
  Db.GetTableNames(names, false);
  return names;
}

// Every table of the database opens and its indexes agree; the fixture tables hold Rows rows
// (plus the worker's batches in "a"). Returns "" or what is wrong.
std::string CheckDatabase(const std::string& Path, int Rows) {
  try {
    TVrkDataBase db;
    Connect(db, Path);
    for (const auto& name : TableNames(db)) {
      if (name == "counter") continue;
      bool consistent = false;
      auto rows = ReadFixtureTable(db, name, consistent);
      if (!consistent) return "indexes of " + name + " disagree";
      // Other tables (new ones, the worker's) may have been cut short between two posts.
      const bool fixture = name == "a" || name == "b" || name == "c";
      const int expected = fixture ? Rows : 0;
      for (int i = 1; i <= expected; ++i)
        if (!rows.count(i)) return name + " lost row " + std::to_string(i);
    }
  } catch (const std::exception& e) {
    return std::string("does not open: ") + e.what();
  }
  // The file as a whole: page map, stores, and every index against the live records.
  std::string report;
  if (!VerifyDatabaseFile(Path, report)) return "structure: " + report;
  return {};
}

// A database with the fixture (3 tables x 50 rows) and a "counter" table of one row (0).
void MakeBase(const std::string& Path) {
  plat::file::TSyncOffScope syncOff;
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.CreateDatabase();
  Connect(db, Path);
  FillFixture(db, 50);
  CreateFixtureTable(db, "counter");
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("counter");
  t.Open();
  AppendFixtureRows(t, 0, 1);
  t.Close();
}

// ---- The file seam: a process ends after write N --------------------------------------------------

struct TSeamCase {
  const char* Name;
  // The operation, run on "work.vrk" in Dir (a copy of the base).
  std::function<void(const TTempDir& Dir)> Run;
  // After a crash: "" when the files hold the old or the new content.
  std::function<std::string(const TTempDir& Dir)> Check;
};

std::string TablesAre(const std::string& Path, const std::vector<std::vector<std::string>>& Allowed) {
  try {
    TVrkDataBase db;
    Connect(db, Path);
    std::vector<std::string> names = TableNames(db);
    for (const auto& a : Allowed)
      if (names == a) return {};
    std::string got;
    for (const auto& n : names) got += n + " ";
    return "tables " + got;
  } catch (const std::exception& e) {
    return std::string("does not open: ") + e.what();
  }
}

std::vector<TSeamCase> SeamCases() {
  const std::vector<std::string> base{"a", "b", "c", "counter"};
  auto work = [](const TTempDir& D) { return D.File("work.vrk"); };
  return {
      {"create over a database",
       [work](const TTempDir& D) {
         TVrkDataBase db;
         db.SetDataBaseName(work(D));
         db.CreateDatabase();
       },
       [work, base](const TTempDir& D) {
         std::string why = TablesAre(work(D), {base, {}});
         return why.empty() ? CheckDatabase(work(D), 50) : why;
       }},
      {"copy over an older copy",
       [work](const TTempDir& D) {
         TVrkDataBase db;
         db.SetDataBaseName(work(D));
         db.CopyDatabase(D.File("target.vrk"), true);
       },
       [work, base](const TTempDir& D) {
         std::string why = TablesAre(D.File("target.vrk"), {base, {}});
         if (why.empty()) why = CheckDatabase(D.File("target.vrk"), 50);
         return why.empty() ? CheckDatabase(work(D), 50) : why;
       }},
      {"rebuild",
       [work](const TTempDir& D) {
         TVrkDataBase db;
         db.SetDataBaseName(work(D));
         db.RebuildDatabase();
       },
       [work, base](const TTempDir& D) {
         std::string why = TablesAre(work(D), {base});
         return why.empty() ? CheckDatabase(work(D), 50) : why;
       }},
      {"table create",
       [work](const TTempDir& D) {
         TVrkDataBase db;
         Connect(db, work(D));
         CreateFixtureTable(db, "d");
       },
       [work, base](const TTempDir& D) {
         std::string why = TablesAre(work(D), {base, {"a", "b", "c", "counter", "d"}});
         return why.empty() ? CheckDatabase(work(D), 50) : why;
       }},
      {"table delete",
       [work](const TTempDir& D) {
         TVrkDataBase db;
         Connect(db, work(D));
         db.DeleteTable("b", false);
       },
       [work, base](const TTempDir& D) {
         std::string why = TablesAre(work(D), {base, {"a", "c", "counter"}});
         return why.empty() ? CheckDatabase(work(D), 50) : why;
       }},
  };
}

// Runs Case in a child process under the seam, ending it at write Nth (0: no fault); returns
// the child's exit code, and the number of watched writes through Changes when it finished.
int RunUnderSeam(const TSeamCase& Case, const TTempDir& Dir, uint64_t Nth, uint64_t* Changes) {
  return RunInChildUnderSeam([&] { Case.Run(Dir); }, Nth, Changes);
}

TEST(DataBaseCampaign, EveryOperationSurvivesAnExitAfterAnyWrite) {
  TTempDir dir;
  const std::string base = dir.File("base.vrk");
  MakeBase(base);
  // An older, empty copy for the copy case.
  TTempDir older;
  {
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase db;
    db.SetDataBaseName(older.File("empty.vrk"));
    db.CreateDatabase();
  }
  const uint64_t budget = static_cast<uint64_t>(EnvCycles(400));
  for (const TSeamCase& c : SeamCases()) {
    auto reset = [&](const TTempDir& D) {
      namespace fs = std::filesystem;
      for (const auto& e : fs::directory_iterator(D.File(""))) fs::remove(e.path());
      fs::copy_file(base, D.File("work.vrk"));
      fs::copy_file(older.File("empty.vrk"), D.File("target.vrk"));
    };
    TTempDir d;
    reset(d);
    uint64_t writes = 0;
    ASSERT_EQ(RunUnderSeam(c, d, 0, &writes), 0) << c.Name;
    ASSERT_GT(writes, 0u) << c.Name;
    // Every write, or an even sample with the last writes (the switch to the new file) in full.
    std::vector<uint64_t> points;
    const uint64_t tail = std::min<uint64_t>(writes, budget / 4);
    const uint64_t stride = writes <= budget ? 1 : (writes - tail) / (budget - tail) + 1;
    for (uint64_t n = 1; n <= writes - tail; n += stride) points.push_back(n);
    for (uint64_t n = writes - tail + 1; n <= writes; ++n) points.push_back(n);
    int struck = 0;
    for (uint64_t n : points) {
      reset(d);
      const int code = RunUnderSeam(c, d, n, nullptr);
      ASSERT_TRUE(code == 86 || code == 0) << c.Name << " write " << n << " exit " << code;
      struck += code == 86;
      const std::string why = c.Check(d);
      ASSERT_EQ(why, "") << c.Name << " after write " << n << " of " << writes;
    }
    EXPECT_GT(struck, 0) << c.Name;
    std::printf("%s: %llu writes, %d crash points\n", c.Name, static_cast<unsigned long long>(writes), struck);
  }
}

// ---- Real processes: kill -9 --------------------------------------------------------------------

// The batches in "a" (rows 1000 + 10n .. +9) and the counter after a killed commit worker
// (LastPrinted < 0: any counter).
std::string CheckCommits(const std::string& Path, int LastPrinted) {
  std::string why = CheckDatabase(Path, 50);
  if (!why.empty()) return why;
  TVrkDataBase db;
  Connect(db, Path);
  bool consistent = false;
  auto counter = ReadFixtureTable(db, "counter", consistent);
  if (counter.size() != 1) return "counter rows " + std::to_string(counter.size());
  const int c = counter.begin()->first;
  if (LastPrinted >= 0 && (c < LastPrinted || c > LastPrinted + 1))
    return "counter " + std::to_string(c) + " after " + std::to_string(LastPrinted) + " printed";
  auto rows = ReadFixtureTable(db, "a", consistent);
  if (rows.size() != static_cast<size_t>(50 + 10 * c))
    return "rows " + std::to_string(rows.size()) + " with counter " + std::to_string(c);
  for (int n = 1; n <= c; ++n)
    for (int k = 0; k < 10; ++k)
      if (!rows.count(1000 + n * 10 + k)) return "batch " + std::to_string(n) + " partial";
  return {};
}

TEST(DataBaseCampaign, KilledWorkersLeaveEveryReportedCommit) {
  TTempDir dir;
  const std::string base = dir.File("base.vrk"), work = dir.File("work.vrk");
  MakeBase(base);
  const int cycles = EnvCycles(30);
  std::mt19937_64 rng(0x5EED18);
  int commits = 0, steps = 0, failures = 0;
  for (int i = 0; i < cycles; ++i) {
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(dir.File("")))
      if (e.path().filename() != "base.vrk") fs::remove(e.path());
    fs::copy_file(base, work);
    const bool commitCycle = i % 2 == 0;
    int last = 0;
    {
      TDbWorker w(commitCycle ? std::vector<std::string>{work, "commit", "-"}
                              : std::vector<std::string>{work, "catalog", "-", std::to_string(rng())});
      std::string first = w.ReadLine();
      ASSERT_EQ(first.rfind("ERR", 0), std::string::npos) << first;
      ::usleep(static_cast<useconds_t>(rng() % (commitCycle ? 20000 : 60000)));
      w.Kill();
      // What it printed before dying.
      for (std::string line = first; !line.empty(); line = w.ReadLine()) {
        ASSERT_EQ(line.rfind("ERR", 0), std::string::npos) << line;
        if (commitCycle) last = std::stoi(line);
        else ++steps;
      }
    }
    commits += commitCycle ? last : 0;
    const std::string why = commitCycle ? CheckCommits(work, last) : CheckDatabase(work, 50);
    if (!why.empty()) ++failures;
    EXPECT_EQ(why, "") << "kill " << i << (commitCycle ? " (commits)" : " (catalog)");
    // A copy the catalog worker made opens too.
    if (!commitCycle && fs::exists(work + ".copy.vrk")) {
      EXPECT_EQ(CheckDatabase(work + ".copy.vrk", 50), "") << i;
    }
  }
  std::printf("kill -9 campaign: %d kills, %d commits reported, %d catalog steps, %d failures\n", cycles, commits, steps,
              failures);
}

// Copies taken while another process commits open in a committed state. (The committer
// pauses between transactions: one committing back to back can keep the copier from the
// journal lock past its fixed number of tries.)
TEST(DataBaseCampaign, CopiesTakenDuringCommitsAreCommittedStates) {
  TTempDir dir;
  const std::string work = dir.File("work.vrk");
  MakeBase(work);
  TDbWorker w({work, "commit", "-", "2000"});
  ASSERT_EQ(w.ReadLine().rfind("ERR", 0), std::string::npos);
  {
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase db;
    db.SetLockRetryMaximum(20000);
    db.SetDataBaseName(work);
    db.SetLockRetryInterval(1);
    db.Connect();
    for (int i = 0; i < 5; ++i) {
      db.CopyDatabase(dir.File("copy" + std::to_string(i) + ".vrk"), true);
      w.ReadLine();  // at least one more commit between two copies
    }
  }
  w.Kill();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CheckCommits(dir.File("copy" + std::to_string(i) + ".vrk"), -1), "") << i;
}

}  // namespace
