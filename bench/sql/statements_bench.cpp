// Many live prepared statements: a program that prepares its statements once (an editor with
// many windows, a server) keeps each alive between its runs. Each side, in a process of its
// own, prepares Count SELECT statements over five shapes, runs each once and keeps all of
// them; then runs each again. Figures: statements that ran before the first failure (target:
// all, at least 10,000), heap held per live statement (allocator's bytes in use after the
// first pass less before it, over Count; target at most 75 KB), the time of each pass and,
// with --callgrind, instructions per statement of each pass.
#include "statements_bench.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/ChildRun.h"
#include "bench_sides.h"
#include "probe.h"

namespace sqlbench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCacheKiB = 4000;
constexpr int kTargetStatements = 10000;
constexpr double kTargetKBPerStatement = 75;

double Ms(Clock::time_point Start) { return std::chrono::duration<double, std::milli>(Clock::now() - Start).count(); }

double HeapBytes() {
  const struct mallinfo2 M = ::mallinfo2();
  return static_cast<double>(M.uordblks + M.hblkhd);
}

struct TShape {
  const char* Sql;
  const char* Kinds;
};
// Each statement binds :a to its number, so the statements differ in their rows.
const TShape kShapes[] = {
    {"SELECT id, name FROM t1 WHERE id = :a", "nt"},
    {"SELECT t1.name, t2.v FROM t1, t2 WHERE t1.id = t2.ref AND t2.id > :a", "tn"},
    {"SELECT g, COUNT(*), SUM(v) FROM t1, t2 WHERE t1.id = t2.ref AND t2.id <> :a GROUP BY g", "nnn"},
    {"SELECT id FROM t1 WHERE id IN (SELECT ref FROM t2 WHERE v < :a)", "n"},
    {"SELECT id, name, g FROM t1 WHERE g <> :a ORDER BY name", "ntn"},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

std::unique_ptr<TSide> OpenSide(bool Ours, const std::string& Dir) {
#ifdef SARNOV_BENCH_HAVE_QUERY
  if (Ours) return std::make_unique<TOurSide>(Dir + "/statements.vdb", kCacheKiB);
#endif
  if (Ours) throw std::runtime_error("the engine is not built into this program");
  return std::make_unique<TLiteSide>(Dir + "/statements.sqlite", kCacheKiB);
}

void Load(TSide& S) {
  S.Exec("CREATE TABLE t1 (id INTEGER NOT NULL, name VARCHAR(20), g INTEGER, PRIMARY KEY (id))");
  S.Exec("CREATE TABLE t2 (id INTEGER NOT NULL, ref INTEGER, v FLOAT, PRIMARY KEY (id))");
  S.SetExclusive(false);
  auto I1 = S.Prepare("INSERT INTO t1 (id, name, g) VALUES (:id, :name, :g)");
  auto I2 = S.Prepare("INSERT INTO t2 (id, ref, v) VALUES (:id, :ref, :v)");
  S.Begin();
  for (int64_t I = 1; I <= 90; ++I) {
    I1->Bind("id", I);
    I1->Bind("name", "name " + std::to_string((I * 37) % 90));
    I1->Bind("g", I % 7);
    I1->Exec();
  }
  for (int64_t I = 1; I <= 270; ++I) {
    I2->Bind("id", I);
    I2->Bind("ref", (I * 13) % 90 + 1);
    I2->Bind("v", static_cast<double>((I * 29) % 100));
    I2->Exec();
  }
  S.Commit();
}

struct TFigures {
  double Ran = 0;        // statements prepared and run before the first failure
  double HeapBytes = 0;  // heap held by the live statements
  double FirstMs = 0, AgainMs = 0;
  double Check = 0;      // checksum of both passes' rows (low 52 bits)
  std::string Failure;
};

// Prepares and runs Count statements, keeps them, runs each again. Marked for the probe.
TFigures RunSide(bool Ours, const std::string& Dir, int Count) {
  TFigures F;
  std::unique_ptr<TSide> S = OpenSide(Ours, Dir);
  Load(*S);
  std::vector<std::unique_ptr<TStmt>> Live;
  Live.reserve(static_cast<size_t>(Count));
  uint64_t Sum = 0;
  const double Before = HeapBytes();
  auto Start = Clock::now();
  ProbeBegin("first");
  try {
    for (int I = 0; I < Count; ++I) {
      const TShape& Shape = kShapes[I % kShapeCount];
      Live.push_back(S->Prepare(Shape.Sql));
      Live.back()->Bind("a", static_cast<int64_t>(I % 100));
      Sum += Live.back()->Query(Shape.Kinds);
      F.Ran = I + 1;
    }
  } catch (const std::exception& E) {
    F.Failure = E.what();
  }
  ProbeEnd("first");
  F.FirstMs = Ms(Start);
  F.HeapBytes = HeapBytes() - Before;
  if (F.Failure.empty()) {
    Start = Clock::now();
    ProbeBegin("again");
    try {
      for (int I = 0; I < Count; ++I) Sum += Live[static_cast<size_t>(I)]->Query(kShapes[I % kShapeCount].Kinds);
    } catch (const std::exception& E) {
      F.Failure = std::string("again: ") + E.what();
    }
    ProbeEnd("again");
    F.AgainMs = Ms(Start);
  }
  F.Check = static_cast<double>(Sum & ((uint64_t{1} << 52) - 1));
  Live.clear();
  S->Close();
  return F;
}

std::string Encode(const TFigures& F) {
  std::ostringstream Out;
  Out.precision(17);
  Out << F.Ran << ' ' << F.HeapBytes << ' ' << F.FirstMs << ' ' << F.AgainMs << ' ' << F.Check << ' ' << F.Failure;
  return Out.str();
}

TFigures Decode(const std::string& Text) {
  TFigures F;
  std::istringstream In(Text);
  if (!(In >> F.Ran >> F.HeapBytes >> F.FirstMs >> F.AgainMs >> F.Check)) {
    F.Failure = "no figures";
    return F;
  }
  std::getline(In >> std::ws, F.Failure);
  return F;
}

TFigures RunSideInChild(bool Ours, const std::string& Dir, int Count) {
  const std::string Work = Dir + (Ours ? "/ours" : "/sqlite");
  fs::remove_all(Work);
  fs::create_directories(Work);
  const bench::TChildRun Run = bench::RunInChild([&](const bench::TEmitText& Emit) { Emit(Encode(RunSide(Ours, Work, Count))); });
  fs::remove_all(Work);
  TFigures F = Decode(Run.Text);
  if (!Run.Succeeded() && F.Failure.empty()) F.Failure = "child ended with status " + std::to_string(Run.Status);
  return F;
}

}  // namespace

int RunLiveStatementsChild(const std::string& Dir, const std::string& Side, int Count) {
  const TFigures F = RunSide(Side == "engine", Dir, Count);
  if (!F.Failure.empty()) std::fprintf(stderr, "%s\n", F.Failure.c_str());
  return F.Failure.empty() ? 0 : 1;
}

int RunLiveStatements(const std::string& Dir, int Count, bool Probe, const std::string& Self) {
  std::printf("Live prepared statements: %d SELECTs over %d shapes (t1 90 rows, t2 270), each run once and kept,\n"
              "then each run again; each side in a process of its own\n",
              Count, kShapeCount);
  const TFigures Lite = RunSideInChild(false, Dir, Count);
  const TFigures Ours = RunSideInChild(true, Dir, Count);
  std::map<std::string, TCallgrindCounts> LiteCg, OursCg;
  std::string Note;
  if (Probe) {
    for (bool O : {false, true}) {
      const std::string Side = O ? "engine" : "sqlite";
      const std::string Work = Dir + "/cg-" + Side;
      fs::remove_all(Work);
      fs::create_directories(Work);
      std::string N;
      (O ? OursCg : LiteCg) =
          RunUnderCallgrind({Self, "--statements-child", Work, Side, std::to_string(Count)}, Work, "", "", N);
      if (!N.empty()) Note += (Note.empty() ? "" : "; ") + N;
      fs::remove_all(Work);
    }
  }
  // Heap per statement that ran (all of them unless a side failed part way).
  auto PerStatementKB = [](const TFigures& F) { return F.HeapBytes / 1024 / std::max(F.Ran, 1.0); };
  auto Instr = [&](const std::map<std::string, TCallgrindCounts>& Cg, const char* Stretch) {
    const auto It = Cg.find(Stretch);
    return It == Cg.end() || It->second.Instructions < 0 ? -1.0 : It->second.Instructions / Count;
  };
  std::printf("%-30s %14s %14s\n", "", "SQLite", "ours");
  std::printf("%-30s %14.0f %14.0f\n", "statements run", Lite.Ran, Ours.Ran);
  std::printf("%-30s %14.1f %14.1f\n", "heap KB per live statement", PerStatementKB(Lite), PerStatementKB(Ours));
  std::printf("%-30s %14.1f %14.1f\n", "first run ms (all)", Lite.FirstMs, Ours.FirstMs);
  std::printf("%-30s %14.1f %14.1f\n", "again ms (all)", Lite.AgainMs, Ours.AgainMs);
  if (Probe) {
    std::printf("%-30s %14.0f %14.0f\n", "first run instr/statement", Instr(LiteCg, "first"), Instr(OursCg, "first"));
    std::printf("%-30s %14.0f %14.0f\n", "again instr/statement", Instr(LiteCg, "again"), Instr(OursCg, "again"));
    if (!Note.empty()) std::printf("note: %s\n", Note.c_str());
  }
  for (const TFigures* F : {&Lite, &Ours})
    if (!F->Failure.empty()) std::printf("%s failed: %s\n", F == &Lite ? "SQLite" : "ours", F->Failure.c_str());
  const bool Same = Lite.Failure.empty() && Ours.Failure.empty() && Lite.Check == Ours.Check;
  if (!Same && Lite.Failure.empty() && Ours.Failure.empty()) std::printf("RESULTS DIFFER\n");
  const bool CountMet = Ours.Ran >= Count && Ours.Failure.empty() && Count >= kTargetStatements;
  const double KB = PerStatementKB(Ours);
  const bool KBMet = Ours.Failure.empty() && KB <= kTargetKBPerStatement;
  std::printf("live statements: %.0f of %d (target %d): %s\n", Ours.Ran, Count, kTargetStatements,
              CountMet ? "MET" : "MISSED");
  std::printf("KB per statement: %.1f (target %.0f, SQLite %.1f): %s\n", KB, kTargetKBPerStatement,
              PerStatementKB(Lite), KBMet ? "MET" : "MISSED");
  std::printf("ratio first run: %.2fx, again: %.2fx\n", Ours.FirstMs / std::max(Lite.FirstMs, 1e-3),
              Ours.AgainMs / std::max(Lite.AgainMs, 1e-3));
  std::fflush(stdout);
  return Same && CountMet && KBMet ? 0 : 3;
}

}  // namespace sqlbench
