// Crashes inside the operations that replace a table's records, indexes or definition: a
// restructure (data rebuild, index rebuild, fields moved with an index renamed, a key field
// renamed), a table rebuilt from another file, emptying and re-indexing a table; each is one
// atomic change of the database file. With the file seam a child process ends at its N-th file
// change (every change, or an even sample); with real processes a child is killed with
// SIGKILL at a seeded moment. After every crash the database opens, each table equals its
// state before or after an undisturbed run (definition, rows along every index, record count),
// the structure verifier passes, and from the former state the operation runs again to the
// new one and leaves no temporary file behind.
// CAMPAIGN_CYCLES sets the crash points tried per operation and the kills per operation
// (100 by default).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "engine/access/database/DbFixture.h"
#include "engine/access/database/SeamChild.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

namespace fs = std::filesystem;
using plat::data::TFieldType;

constexpr int kRows = 30;

int EnvCycles(int Default) {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : Default;
}

void Connect(TVrkDataBase& Db, const std::string& Path) {
  Db.SetDataBaseName(Path);
  Db.SetExclusive(true);
  Db.SetLockRetryMaximum(2000);
  Db.SetLockRetryInterval(1);
  Db.Connect();
}

// ---- The operations, each on "work.vrk" in a folder (and "src.vrk" to rebuild from) ----------

struct TAtomicOp {
  const char* Name;
  std::function<void(const std::string& Dir)> Run;
  // On the base whose table b outgrows the page cache (its batches spill to the journal).
  bool Big = false;
};

// A page cache bound of a few pages for a scope: a batch outgrows it and spills to the journal.
class TSmallCacheScope {
public:
  TSmallCacheScope() : saved_(EngineSettings().TransactionCacheLimit) {
    EngineSettings().TransactionCacheLimit = 12 * kDefaultPageSize;
  }
  ~TSmallCacheScope() { EngineSettings().TransactionCacheLimit = saved_; }

private:
  uint64_t saved_;
};

void Restructure(const std::string& Dir, const std::function<void(TVrkTable&)>& Edit) {
  TVrkDataBase db;
  Connect(db, Dir + "/work.vrk");
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("b");
  Edit(t);
  t.RestructureTable({});
}

void OnOpenTable(const std::string& Dir, const std::function<void(TVrkTable&)>& Work) {
  TVrkDataBase db;
  Connect(db, Dir + "/work.vrk");
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("b");
  t.Open();
  Work(t);
  t.Close();
}

std::vector<TAtomicOp> Operations() {
  return {
      {"restructure: field added (data rebuild)",
       [](const std::string& D) {
         Restructure(D, [](TVrkTable& T) { T.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0); });
       }},
      {"restructure: field added, spilling to the journal",
       [](const std::string& D) {
         TSmallCacheScope small;
         Restructure(D, [](TVrkTable& T) { T.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0); });
       },
       true},
      {"restructure: index added (index rebuild)",
       [](const std::string& D) {
         Restructure(D, [](TVrkTable& T) { T.GetRestructureIndexDefs().AddIndexDef("byNameID", "Name;ID", 0); });
       }},
      {"restructure: fields moved, index renamed",
       [](const std::string& D) {
         Restructure(D, [](TVrkTable& T) {
           TRestructureFieldDefs& f = T.GetRestructureFieldDefs();
           TRestructureFieldDefs moved;
           for (int i : {2, 0, 1}) moved.Add()->Assign(*f.GetItem(i));
           f.Assign(moved);
           T.GetRestructureIndexDefs().GetItem(1)->SetName("names");
         });
       }},
      {"restructure: key field renamed",
       [](const std::string& D) {
         Restructure(D, [](TVrkTable& T) { T.GetRestructureFieldDefs().GetItem(1)->SetName("Title"); });
       }},
      {"table rebuilt from another file",
       [](const std::string& D) {
         TVrkDataBase db;
         Connect(db, D + "/work.vrk");
         db.RebuildTable("b", D + "/src.vrk", nullptr);
       }},
      {"table rebuilt from another file, spilling to the journal",
       [](const std::string& D) {
         TSmallCacheScope small;
         TVrkDataBase db;
         Connect(db, D + "/work.vrk");
         db.RebuildTable("b", D + "/src.vrk", nullptr);
       },
       true},
      {"table emptied", [](const std::string& D) { OnOpenTable(D, [](TVrkTable& T) { T.EmptyTable(); }); }},
      {"table re-indexed", [](const std::string& D) { OnOpenTable(D, [](TVrkTable& T) { T.ReIndex(false); }); }},
  };
}

// ---- States ----------------------------------------------------------------------------------

// A table as text: its fields, then each index with the rows read along it, then the count.
std::string TableState(TVrkDataBase& Db, const std::string& Name) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.Open();
  std::string s;
  for (int i = 0; i < t.FieldDefs().Count(); ++i) {
    const plat::data::TFieldDef& f = t.FieldDefs()[i];
    s += f.Name + ":" + std::to_string(static_cast<int>(f.DataType)) + ":" + std::to_string(f.Size) + " ";
  }
  s += "\n";
  std::vector<plat::data::TIndexDef> indexes;
  for (int i = 0; i < t.IndexDefs().Count(); ++i) indexes.push_back(t.IndexDefs()[i]);
  for (const auto& x : indexes) {
    s += x.Name + "(" + x.Fields + "," + std::to_string(x.Options.Bits()) + "):";
    t.SetIndexName(x.Name);
    for (t.First(); !t.Eof(); t.Next()) {
      for (int f = 0; f < t.FieldCount(); ++f) s += (f ? "|" : "") + t.Fields()[f].AsString();
      s += ";";
    }
    s += "\n";
  }
  s += "count " + std::to_string(t.RecordCount());
  t.Close();
  return s;
}

using TSnapshot = std::map<std::string, std::string>;

TSnapshot Snapshot(const std::string& Path) {
  plat::file::TSyncOffScope syncOff;
  TVrkDataBase db;
  Connect(db, Path);
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  TSnapshot s;
  for (const auto& n : names) s[n] = TableState(db, n);
  return s;
}

// Temporary files of copies, restores and database rebuilds left in Dir.
std::string LeftOver(const std::string& Dir) {
  std::string found;
  for (const auto& e : fs::directory_iterator(Dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(".copying-") != std::string::npos || n.find(".restoring-") != std::string::npos ||
        n.find("-rebuilt.") != std::string::npos)
      found += n + " ";
  }
  return found;
}

struct TTally {
  int Old = 0, New = 0, Neither = 0;
};

// After a crash in Dir: each table before or after, the file sound, and from the former state
// the operation again. Returns "" or what is wrong; counts the state seen.
std::string CheckAfterCrash(const TAtomicOp& Op, const std::string& Dir, const TSnapshot& Before,
                            const TSnapshot& After, TTally& Tally) {
  const std::string work = Dir + "/work.vrk";
  TSnapshot now;
  try {
    now = Snapshot(work);
  } catch (const std::exception& e) {
    ++Tally.Neither;
    return std::string("does not open: ") + e.what();
  }
  if (now.size() != Before.size()) {
    ++Tally.Neither;
    return "tables: " + std::to_string(now.size());
  }
  for (const auto& [name, state] : now) {
    if (state == Before.at(name) || state == After.at(name)) continue;
    ++Tally.Neither;
    return "table " + name + " is neither as before nor as after:\n" + state.substr(0, 600);
  }
  std::string report;
  if (!VerifyVrkFile(work, kDefaultPageSize, report)) return "structure: " + report;
  const bool old = now == Before;
  if (old) ++Tally.Old;
  else ++Tally.New;
  if (old) {
    plat::file::TSyncOffScope syncOff;
    try {
      Op.Run(Dir);
    } catch (const std::exception& e) {
      return std::string("the operation fails again: ") + e.what();
    }
    if (Snapshot(work) != After) return "the operation run again gives another state";
    if (!VerifyVrkFile(work, kDefaultPageSize, report)) return "structure after the second run: " + report;
  }
  const std::string left = LeftOver(Dir);
  return left.empty() ? std::string() : "left behind: " + left;
}

// ---- Fixture files -------------------------------------------------------------------------------

// base.vrk: tables a, b, c of kRows rows (Big: b holds kBigRows rows with 3,000-byte notes);
// src.vrk: the same with b's notes changed and ten rows more.
constexpr int kBigRows = 150;

struct TBaseFiles {
  TTempDir Dir;
  explicit TBaseFiles(bool Big) {
    plat::file::TSyncOffScope syncOff;
    {
      TVrkDataBase db;
      db.SetDataBaseName(Dir.File("base.vrk"));
      db.CreateDatabase();
      Connect(db, Dir.File("base.vrk"));
      for (const auto& name : FixtureTables()) {
        CreateFixtureTable(db, name);
        TVrkTable t;
        t.SetDataBase(&db);
        t.SetTableName(name);
        t.Open();
        AppendFixtureRows(t, 1, Big && name == "b" ? kBigRows : kRows);
        if (Big && name == "b")
          for (t.First(); !t.Eof(); t.Next()) {
            t.Edit();
            t.FieldByName("Notes").SetAsString(std::string(3000, static_cast<char>('a' + t.FieldByName("ID").AsInteger() % 26)));
            t.Post();
          }
        t.Close();
      }
    }
    fs::copy_file(Dir.File("base.vrk"), Dir.File("src.vrk"));
    TVrkDataBase db;
    Connect(db, Dir.File("src.vrk"));
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("b");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      t.Edit();
      t.FieldByName("Notes").SetAsString("changed " + t.FieldByName("ID").AsString());
      t.Post();
    }
    AppendFixtureRows(t, (Big ? kBigRows : kRows) + 1, 10);
    t.Close();
  }
  // Work emptied, then the work files copied in.
  void Reset(const std::string& Work) const {
    for (const auto& e : fs::directory_iterator(Work)) fs::remove_all(e.path());
    fs::copy_file(Dir.File("base.vrk"), Work + "/work.vrk");
    fs::copy_file(Dir.File("src.vrk"), Work + "/src.vrk");
  }
};

// The state after an undisturbed run of Op.
TSnapshot AfterState(const TBaseFiles& Base, const TAtomicOp& Op, const std::string& Work) {
  Base.Reset(Work);
  {
    plat::file::TSyncOffScope syncOff;
    Op.Run(Work);
  }
  return Snapshot(Work + "/work.vrk");
}

// ---- The file seam: a process ends at file change N ------------------------------------------------

// Runs Op in a child process under the seam (every file watched), ending it at change Nth (0:
// no fault); returns the child's exit code, and the number of changes through Changes.
int RunUnderSeam(const TAtomicOp& Op, const std::string& Work, uint64_t Nth, uint64_t* Changes) {
  return RunInChildUnderSeam([&] { Op.Run(Work); }, Nth, Changes);
}

TEST(AtomicCampaign, EveryOperationSurvivesAnExitAtAnyFileChange) {
  const TBaseFiles small(false), big(true);
  TTempDir work;
  const std::string w = work.File("");
  const TSnapshot smallBefore = Snapshot(small.Dir.File("base.vrk")), bigBefore = Snapshot(big.Dir.File("base.vrk"));
  const uint64_t budget = static_cast<uint64_t>(EnvCycles(100));
  for (const TAtomicOp& op : Operations()) {
    const TBaseFiles& base = op.Big ? big : small;
    const TSnapshot& before = op.Big ? bigBefore : smallBefore;
    const TSnapshot after = AfterState(base, op, w);
    base.Reset(w);
    uint64_t changes = 0;
    ASSERT_EQ(RunUnderSeam(op, w, 0, &changes), 0) << op.Name;
    ASSERT_GT(changes, 0u) << op.Name;
    // Every change, or an even sample that keeps the last ones (the commit) in full.
    std::vector<uint64_t> points;
    if (changes <= budget) {
      for (uint64_t n = 1; n <= changes; ++n) points.push_back(n);
    } else {
      const uint64_t tail = std::min<uint64_t>(changes, budget / 4);
      for (uint64_t k = 0; k < budget - tail; ++k) points.push_back(1 + k * (changes - tail) / (budget - tail));
      for (uint64_t n = changes - tail + 1; n <= changes; ++n) points.push_back(n);
    }
    TTally tally;
    int struck = 0;
    for (uint64_t n : points) {
      base.Reset(w);
      const int code = RunUnderSeam(op, w, n, nullptr);
      ASSERT_TRUE(code == 86 || code == 0) << op.Name << " change " << n << " exit " << code;
      struck += code == 86;
      const std::string why = CheckAfterCrash(op, w, before, after, tally);
      ASSERT_EQ(why, "") << op.Name << " after change " << n << " of " << changes;
    }
    EXPECT_GT(struck, 0) << op.Name;
    std::printf("%s: %llu file changes, %zu crash points: old %d, new %d, neither %d\n", op.Name,
                static_cast<unsigned long long>(changes), points.size(), tally.Old, tally.New, tally.Neither);
  }
}

// Every write of the database file an operation makes is covered by the journal: made after
// the journal holding it was synced and before the journal is written anew or cut. A write
// outside (the global header written once more after a batch ended) is not part of any batch:
// a crash there leaves the file neither old nor new.
TEST(AtomicCampaign, EveryWriteOfTheDatabaseFileIsCoveredByTheJournal) {
  const TBaseFiles small(false), big(true);
  TTempDir work;
  const std::string w = work.File("");
  for (const TAtomicOp& op : Operations()) {
    (op.Big ? big : small).Reset(w);
    plat::file::TFaultPlan plan;
    plan.SyncOff = true;
    plan.Trace = true;
    plan.Suffixes = {"/work.vrk", "/work.jnl"};
    plat::file::TFaultFileOps ops(plan);
    {
      plat::file::TFileOpsScope scope(&ops);
      op.Run(w);
    }
    bool covered = false;
    int writes = 0;
    std::string outside;
    for (const plat::file::TFileOpTrace& t : ops.Trace()) {
      const bool journal = t.Path.size() >= 4 && t.Path.compare(t.Path.size() - 4, 4, ".jnl") == 0;
      if (journal && t.Op == plat::file::TFileOp::Sync) covered = true;
      if (journal && (t.Op == plat::file::TFileOp::Write || t.Op == plat::file::TFileOp::Truncate)) covered = false;
      if (journal || t.Op != plat::file::TFileOp::Write) continue;
      ++writes;
      if (!covered) outside += " " + std::to_string(t.Size) + " bytes at " + std::to_string(t.Offset) + ";";
    }
    EXPECT_GT(writes, 0) << op.Name;
    EXPECT_EQ(outside, "") << op.Name << ": writes outside the journal's cover";
  }
}

// ---- Real processes: kill -9 ------------------------------------------------------------------------

// Forks a child that runs Op on Work, tells the parent when it starts and is killed after
// DelayUs (a negative delay: left to finish). Returns the microseconds the child ran.
int64_t RunAndKill(const TAtomicOp& Op, const std::string& Work, int64_t DelayUs) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    plat::file::TSyncOffScope syncOff;
    const char go = 'g';
    if (::write(pipeFd[1], &go, 1) != 1) ::_exit(4);
    int code = 0;
    try {
      Op.Run(Work);
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  ::close(pipeFd[1]);
  char c = 0;
  const bool started = ::read(pipeFd[0], &c, 1) == 1;
  ::close(pipeFd[0]);
  const auto start = std::chrono::steady_clock::now();
  if (started && DelayUs >= 0) {
    ::usleep(static_cast<useconds_t>(DelayUs));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(AtomicCampaign, KilledProcessesLeaveEachTableWhole) {
  const TBaseFiles small(false), big(true);
  TTempDir work;
  const std::string w = work.File("");
  const TSnapshot smallBefore = Snapshot(small.Dir.File("base.vrk")), bigBefore = Snapshot(big.Dir.File("base.vrk"));
  const int cycles = EnvCycles(100);
  std::mt19937_64 rng(0xA70C1C);
  for (const TAtomicOp& op : Operations()) {
    const TBaseFiles& base = op.Big ? big : small;
    const TSnapshot& before = op.Big ? bigBefore : smallBefore;
    const TSnapshot after = AfterState(base, op, w);
    // The time an undisturbed run takes: kills fall evenly across it and a little past it.
    base.Reset(w);
    const int64_t duration = std::max<int64_t>(RunAndKill(op, w, -1), 1000);
    TTally tally;
    for (int i = 0; i < cycles; ++i) {
      base.Reset(w);
      RunAndKill(op, w, static_cast<int64_t>(rng() % static_cast<uint64_t>(duration * 6 / 5)));
      const std::string why = CheckAfterCrash(op, w, before, after, tally);
      ASSERT_EQ(why, "") << op.Name << " kill " << i;
    }
    std::printf("%s: %d kills over %lld us: old %d, new %d, neither %d\n", op.Name, cycles,
                static_cast<long long>(duration), tally.Old, tally.New, tally.Neither);
  }
}

}  // namespace
