// Statement shapes whose cost depends on the plan, beside SQLite on equal terms: the same SQL
// text prepared once on both sides, every row read, each side in a process of its own on a file
// of its own (sides as in bench_sides.h). Each case reports its best wall time over repeated
// runs (at least one, more while the budget lasts; a DELETE runs once) and, with --callgrind,
// the instructions of one run of its statement on each side (each side once more under
// valgrind's callgrind, instrumented only around the statements).
//
// Data, loaded in one transaction per table:
//   key: t1(id key, b indexed, c) 5,000 rows, b = id % 400 (b > 3 keeps 99%);
//        t3(id key, k) 2,000 rows, k random in 1..6,000 (five in six name a row of t1)
//   in:  o(id key, k, g), i(id key, k indexed, b, g), j(id key, g, b), 10,000 rows each,
//        k random in 0..19,999, g = id % 100 / id * 3 % 100 / id * 7 % 100
//   del: q(id key, ki) 1,200 rows, ki random in 0..1,499
// Cases: see kCases.
#include "shape_bench.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define SHAPE_HAVE_CALLGRIND 1
#endif

#include "bench/support/ChildRun.h"
#include "bench_sides.h"

namespace sqlbench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCacheKiB = 4000;
constexpr int kMaxRuns = 20;

double Ms(Clock::time_point Start) { return std::chrono::duration<double, std::milli>(Clock::now() - Start).count(); }

struct TTable {
  const char* Name;
  std::vector<const char*> Columns;
  int Rows;
  // The values of row I (0-based), one per column.
  std::function<std::vector<int64_t>(int64_t I, std::mt19937_64& Rng)> Row;
};

struct TGroup {
  const char* Name;
  std::vector<const char*> Schema;  // made with the database to itself
  std::vector<TTable> Tables;
};

struct TCase {
  const char* Name;
  const char* Group;
  const char* Label;
  const char* Sql;
  const char* Kinds;  // the result's column kinds; a statement that changes rows: empty
  const char* Check;  // read back after a change
  const char* CheckKinds;
};

const std::vector<TGroup>& Groups() {
  static const std::vector<TGroup> groups = {
      {"key",
       {"CREATE TABLE t1 (id INTEGER NOT NULL, b INTEGER, c INTEGER, PRIMARY KEY (id))", "CREATE INDEX t1b ON t1 (b)",
        "CREATE TABLE t3 (id INTEGER NOT NULL, k INTEGER, PRIMARY KEY (id))"},
       {{"t1", {"id", "b", "c"}, 5000, [](int64_t I, std::mt19937_64&) { return std::vector<int64_t>{I + 1, (I + 1) % 400, (I + 1) % 7}; }},
        {"t3", {"id", "k"}, 2000,
         [](int64_t I, std::mt19937_64& R) { return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 6000) + 1}; }}}},
      {"in",
       {"CREATE TABLE o (id INTEGER NOT NULL, k INTEGER, g INTEGER, PRIMARY KEY (id))",
        "CREATE TABLE i (id INTEGER NOT NULL, k INTEGER, b INTEGER, g INTEGER, PRIMARY KEY (id))",
        "CREATE INDEX ik ON i (k)", "CREATE TABLE j (id INTEGER NOT NULL, g INTEGER, b INTEGER, PRIMARY KEY (id))"},
       {{"o", {"id", "k", "g"}, 10000,
         [](int64_t I, std::mt19937_64& R) {
           return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 20000), (I + 1) % 100};
         }},
        {"i", {"id", "k", "b", "g"}, 10000,
         [](int64_t I, std::mt19937_64& R) {
           return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 20000), (I + 1) % 50, (I + 1) * 3 % 100};
         }},
        {"j", {"id", "g", "b"}, 10000,
         [](int64_t I, std::mt19937_64&) { return std::vector<int64_t>{I + 1, (I + 1) * 7 % 100, (I + 1) % 50}; }}}},
      {"del",
       {"CREATE TABLE q (id INTEGER NOT NULL, ki INTEGER, PRIMARY KEY (id))"},
       {{"q", {"id", "ki"}, 1200,
         [](int64_t I, std::mt19937_64& R) { return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 1500)}; }}}},
  };
  return groups;
}

const TCase kCases[] = {
    {"7", "key", "EXISTS: unique key and a range", "SELECT COUNT(*) FROM t3 WHERE EXISTS (SELECT * FROM t1 s5 WHERE s5.id = t3.k AND s5.b > 3)",
     "n", nullptr, nullptr},
    {"7-key", "key", "EXISTS: unique key alone", "SELECT COUNT(*) FROM t3 WHERE EXISTS (SELECT * FROM t1 s5 WHERE s5.id = t3.k)",
     "n", nullptr, nullptr},
    {"8a", "in", "IN (uncorrelated, 5,000 values) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.k IN (SELECT j.id FROM j "
     "WHERE j.g < 50))",
     "n", nullptr, nullptr},
    {"8a-exists", "in", "the same written with EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND EXISTS (SELECT * FROM j "
     "WHERE j.id = i.k AND j.g < 50))",
     "n", nullptr, nullptr},
    {"8b", "in", "IN (uncorrelated), a computed value",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b + 100 IN (SELECT j.id "
     "FROM j WHERE j.g < 50))",
     "n", nullptr, nullptr},
    {"8c", "in", "IN (correlated by key) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b FROM j "
     "WHERE j.id = i.id))",
     "n", nullptr, nullptr},
    {"8d", "in", "IN (correlated by key), a computed column",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b + 0 "
     "FROM j WHERE j.id = i.id))",
     "n", nullptr, nullptr},
    {"8e", "in", "IN correlated with the outermost row",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b FROM j "
     "WHERE j.id = o.id))",
     "n", nullptr, nullptr},
    {"8f", "in", "IN (correlated by key) at the top",
     "SELECT COUNT(*) FROM o WHERE o.g IN (SELECT i.g FROM i WHERE i.k = o.k)",
     "n", nullptr, nullptr},
    {"8g", "in", "NOT IN (uncorrelated, 5,000 values) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.k NOT IN (SELECT j.id "
     "FROM j WHERE j.g < 50))",
     "n", nullptr, nullptr},
    {"8h", "in", "NOT IN (correlated by key) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b NOT IN (SELECT j.b "
     "FROM j WHERE j.id = i.id))",
     "n", nullptr, nullptr},
    {"9", "del", "correlated DELETE over its own table",
     "DELETE FROM q WHERE q.ki IN (SELECT s.ki + 1 FROM q s WHERE s.id <> q.id)", "", "SELECT COUNT(*), SUM(id), SUM(ki) FROM q",
     "nnn"},
};

// The outcome of one case on one side.
struct TOutcome {
  double BestMs = -1;
  int Runs = 0;
  uint64_t Sum = 0;
  std::string Error;
  double Instructions = -1;
};

std::unique_ptr<TSide> OpenSide(bool Ours, const std::string& Dir, const std::string& Name) {
#ifdef SARNOV_BENCH_HAVE_QUERY
  if (Ours) return std::make_unique<TOurSide>(Dir + "/" + Name + ".vdb", kCacheKiB);
#endif
  if (Ours) throw std::runtime_error("the engine is not built into this program");
  return std::make_unique<TLiteSide>(Dir + "/" + Name + ".sqlite", kCacheKiB);
}

void RemoveSide(const std::string& Dir, const std::string& Name) {
  std::error_code Ec;
  for (const char* Suffix : {".vdb", ".sqlite", ".sqlite-journal"}) fs::remove_all(Dir + "/" + Name + Suffix, Ec);
}

void Load(TSide& S, const TGroup& G) {
  for (const char* Sql : G.Schema) S.Exec(Sql);
  S.SetExclusive(false);
  std::mt19937_64 Rng(20260511);
  for (const TTable& T : G.Tables) {
    std::string Names, Params;
    for (const char* C : T.Columns) {
      Names += std::string(Names.empty() ? "" : ", ") + C;
      Params += std::string(Params.empty() ? ":" : ", :") + C;
    }
    auto Ins = S.Prepare(std::string("INSERT INTO ") + T.Name + " (" + Names + ") VALUES (" + Params + ")");
    S.Begin();
    for (int64_t I = 0; I < T.Rows; ++I) {
      const std::vector<int64_t> V = T.Row(I, Rng);
      for (size_t C = 0; C < V.size(); ++C) Ins->Bind(T.Columns[C], V[C]);
      if (Ins->Exec() != 1) throw std::runtime_error(std::string("insert into ") + T.Name + " affected no row");
    }
    S.Commit();
  }
  // Opened again, as a user opens an existing database (ours sizes its page cache from the file).
  S.SetExclusive(false);
}

bool Selected(const TCase& C, const std::string& Only) { return Only.empty() || Only == C.Name; }
bool GroupSelected(const TGroup& G, const std::string& Only) {
  for (const TCase& C : kCases)
    if (C.Group == std::string(G.Name) && Selected(C, Only)) return true;
  return false;
}

// One run of a case's statement; its checksum (a change: rows affected and the read-back).
uint64_t RunOnce(TSide& S, TStmt& Q, const TCase& C) {
  if (*C.Kinds) return Q.Query(C.Kinds);
  const int64_t Changed = Q.Exec();
  auto Back = S.Prepare(C.Check);
  return Mix(static_cast<uint64_t>(Changed), Back->Query(C.CheckKinds));
}

// Every selected case on one side, each on tables loaded afresh for it; Measure runs it.
using TMeasure = std::function<TOutcome(TSide& S, TStmt& Q, const TCase& C)>;
void RunSide(bool Ours, const std::string& Dir, const std::string& Only, const TMeasure& Measure,
             const std::function<void(const TCase&, const TOutcome&)>& Done) {
  for (const TGroup& G : Groups()) {
    if (!GroupSelected(G, Only)) continue;
    const std::string Name = std::string("shape-") + G.Name;
    for (const TCase& C : kCases) {
      if (C.Group != std::string(G.Name) || !Selected(C, Only)) continue;
      TOutcome R;
      try {
        auto S = OpenSide(Ours, Dir, Name);
        Load(*S, G);
        auto Q = S->Prepare(C.Sql);
        R = Measure(*S, *Q, C);
        Q.reset();
        S->Close();
      } catch (const std::exception& E) {
        R.Error = E.what();
      }
      RemoveSide(Dir, Name);
      Done(C, R);
    }
  }
}

std::string Encode(const TCase& C, const TOutcome& R) {
  std::ostringstream Out;
  Out.precision(17);
  if (!R.Error.empty()) {
    std::string E = R.Error;
    std::replace(E.begin(), E.end(), '\n', ' ');
    Out << "E " << C.Name << ' ' << E << '\n';
  } else {
    Out << "R " << C.Name << ' ' << R.BestMs << ' ' << R.Runs << ' ' << R.Sum << '\n';
  }
  return Out.str();
}

std::map<std::string, TOutcome> Decode(const std::string& Text) {
  std::map<std::string, TOutcome> Out;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream L(Line);
    std::string Tag, Name;
    L >> Tag >> Name;
    TOutcome R;
    if (Tag == "E") {
      std::getline(L, R.Error);
      if (R.Error.empty()) R.Error = "failed";
    } else if (Tag != "R" || !(L >> R.BestMs >> R.Runs >> R.Sum)) {
      continue;
    }
    Out[Name] = R;
  }
  return Out;
}

// Wall time: the best of repeated runs within the budget (a change runs once).
std::map<std::string, TOutcome> TimeSide(bool Ours, const std::string& Dir, const std::string& Only, double BudgetMs,
                                         std::string& Died) {
  const bench::TChildRun Run = bench::RunInChild([&](const bench::TEmitText& Emit) {
    RunSide(
        Ours, Dir, Only,
        [&](TSide& S, TStmt& Q, const TCase& C) {
          TOutcome R;
          double Total = 0;
          do {
            const auto T = Clock::now();
            const uint64_t Sum = RunOnce(S, Q, C);
            const double Took = Ms(T);
            if (R.Runs > 0 && Sum != R.Sum) throw std::runtime_error("the answer changed between runs");
            R.Sum = Sum;
            R.BestMs = R.Runs == 0 ? Took : std::min(R.BestMs, Took);
            Total += Took;
            ++R.Runs;
          } while (*C.Kinds && R.Runs < kMaxRuns && Total < BudgetMs);
          return R;
        },
        [&](const TCase& C, const TOutcome& R) { Emit(Encode(C, R)); });
  });
  if (Run.Status < 0) throw std::runtime_error("fork");
  if (WIFSIGNALED(Run.Status)) Died = "died with signal " + std::to_string(WTERMSIG(Run.Status));
  return Decode(Run.Text);
}

// Instructions: runs this program under callgrind for one side and reads each case's dump
// (the dump named after the case). Empty when valgrind did not run.
std::map<std::string, double> CountSide(const std::string& Side, const std::string& Dir, const std::string& Only,
                                        const std::string& Self, std::string& Note) {
  std::map<std::string, double> Counts;
  const std::string Work = Dir + "/cg-" + Side;
  fs::remove_all(Work);
  fs::create_directories(Work);
  const std::string Out = Work + "/cg.out", Log = Work + "/valgrind.log";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork");
  if (Pid == 0) {
    std::vector<std::string> Args = {"valgrind",   "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + Out,
                                     "--log-file=" + Log, Self, "--shapes-child", Work, Side};
    if (!Only.empty()) Args.push_back(Only);
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (std::FILE* Null = std::freopen("/dev/null", "w", stdout)) (void)Null;
    ::execvp("valgrind", Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Note = Side + " under callgrind: " +
           (WIFEXITED(Status) && WEXITSTATUS(Status) == 127 ? std::string("valgrind not found")
                                                             : "ended with status " + std::to_string(Status) + " (see " + Log + ")");
    return Counts;
  }
  // Each dump: "desc: Trigger: Client Request: <case>" and "totals: <instructions>".
  for (const auto& Entry : fs::directory_iterator(Work)) {
    if (Entry.path().filename().string().rfind("cg.out", 0) != 0) continue;
    std::ifstream In(Entry.path());
    std::string Line, Name;
    double Total = -1;
    const std::string Trigger = "desc: Trigger: Client Request: ";
    while (std::getline(In, Line)) {
      if (Line.rfind(Trigger, 0) == 0) Name = Line.substr(Trigger.size());
      else if (Line.rfind("totals: ", 0) == 0) Total = std::stod(Line.substr(8));
      else if (Line.rfind("summary: ", 0) == 0 && Total < 0) Total = std::stod(Line.substr(9));
    }
    if (!Name.empty() && Total >= 0) Counts[Name] = Total;
  }
  fs::remove_all(Work);
  return Counts;
}

std::string Duration(double Ms) {
  char B[32];
  if (Ms < 0) return "-";
  if (Ms >= 10000) std::snprintf(B, sizeof B, "%.1f s", Ms / 1000);
  else if (Ms >= 10) std::snprintf(B, sizeof B, "%.0f ms", Ms);
  else std::snprintf(B, sizeof B, "%.2f ms", Ms);
  return B;
}

std::string Count(double N) {
  char B[32];
  if (N < 0) return "-";
  if (N >= 1e9) std::snprintf(B, sizeof B, "%.2f G", N / 1e9);
  else if (N >= 1e6) std::snprintf(B, sizeof B, "%.1f M", N / 1e6);
  else std::snprintf(B, sizeof B, "%.0f k", N / 1e3);
  return B;
}

}  // namespace

int RunShapeChild(const std::string& Dir, const std::string& Side, const std::string& Only) {
  const bool Ours = Side == "engine";
  int Status = 0;
  RunSide(
      Ours, Dir, Only,
      [&](TSide& S, TStmt& Q, const TCase& C) {
        TOutcome R;
#ifdef SHAPE_HAVE_CALLGRIND
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
#endif
        R.Sum = RunOnce(S, Q, C);
#ifdef SHAPE_HAVE_CALLGRIND
        CALLGRIND_DUMP_STATS_AT(C.Name);
        CALLGRIND_STOP_INSTRUMENTATION;
#endif
        R.Runs = 1;
        return R;
      },
      [&](const TCase& C, const TOutcome& R) {
        if (!R.Error.empty()) {
          std::fprintf(stderr, "%s: %s\n", C.Name, R.Error.c_str());
          Status = 3;
        }
      });
  return Status;
}

int RunShapeCases(const std::string& Dir, const std::string& Only, double BudgetSeconds, bool Callgrind,
                  const std::string& Self) {
  bool Known = Only.empty();
  for (const TCase& C : kCases) Known = Known || Only == C.Name;
  if (!Known) {
    std::fprintf(stderr, "no case named %s\n", Only.c_str());
    return 2;
  }
  std::string LiteDied, OursDied;
  const auto Lite = TimeSide(false, Dir, Only, BudgetSeconds * 1000, LiteDied);
  const auto Ours = TimeSide(true, Dir, Only, BudgetSeconds * 1000, OursDied);
  std::map<std::string, double> LiteIr, OursIr;
  std::vector<std::string> Notes;
  if (Callgrind) {
#ifndef SHAPE_HAVE_CALLGRIND
    Notes.push_back("built without valgrind/callgrind.h: no instruction counts");
#else
    std::string Note;
    LiteIr = CountSide("sqlite", Dir, Only, Self, Note);
    if (!Note.empty()) Notes.push_back(Note);
    Note.clear();
    OursIr = CountSide("engine", Dir, Only, Self, Note);
    if (!Note.empty()) Notes.push_back(Note);
#endif
  }
  int Status = 0;
  std::printf("\nStatement shapes: same SQL prepared once on both sides, every row read, each side in its own\n"
              "process; best of up to %d runs within %.0f s (a DELETE once)%s.\n\n",
              kMaxRuns, BudgetSeconds, Callgrind ? "; instructions of one run under callgrind" : "");
  std::printf("%-10s %-42s %10s %10s %8s", "case", "shape", "engine", "sqlite", "ratio");
  if (Callgrind) std::printf(" %10s %10s %8s", "engine Ir", "sqlite Ir", "Ir ratio");
  std::printf("  check\n");
  for (const TCase& C : kCases) {
    if (!Selected(C, Only)) continue;
    auto A = Ours.find(C.Name), B = Lite.find(C.Name);
    const bool HaveA = A != Ours.end() && A->second.Error.empty();
    const bool HaveB = B != Lite.end() && B->second.Error.empty();
    std::string Check = "ok";
    if (A == Ours.end()) Check = "engine: no result" + (OursDied.empty() ? "" : " (" + OursDied + ")");
    else if (!HaveA) Check = "engine: " + A->second.Error;
    if (B == Lite.end()) Check = "sqlite: no result" + (LiteDied.empty() ? "" : " (" + LiteDied + ")");
    else if (!HaveB) Check = "sqlite: " + B->second.Error;
    if (HaveA && HaveB && A->second.Sum != B->second.Sum) Check = "ANSWERS DIFFER";
    if (Check != "ok") Status = 3;
    char Ratio[32] = "-";
    if (HaveA && HaveB) std::snprintf(Ratio, sizeof Ratio, "%.1fx", A->second.BestMs / std::max(B->second.BestMs, 1e-6));
    std::printf("%-10s %-42s %10s %10s %8s", C.Name, C.Label, Duration(HaveA ? A->second.BestMs : -1).c_str(),
                Duration(HaveB ? B->second.BestMs : -1).c_str(), Ratio);
    if (Callgrind) {
      const auto X = OursIr.find(C.Name), Y = LiteIr.find(C.Name);
      const double IA = X == OursIr.end() ? -1 : X->second, IB = Y == LiteIr.end() ? -1 : Y->second;
      char IrRatio[32] = "-";
      if (IA >= 0 && IB > 0) std::snprintf(IrRatio, sizeof IrRatio, "%.1fx", IA / IB);
      std::printf(" %10s %10s %8s", Count(IA).c_str(), Count(IB).c_str(), IrRatio);
    }
    std::printf("  %s\n", Check.c_str());
  }
  for (const std::string& N : Notes) std::printf("%s\n", N.c_str());
  std::printf("target: each case within 10x of SQLite\n");
  std::fflush(stdout);
  return Status;
}

}  // namespace sqlbench
