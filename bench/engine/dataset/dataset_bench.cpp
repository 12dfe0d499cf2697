// Engine tables through TVrkTable beside SQLite in one run, on equal terms. N records (sizes on
// the command line or DATASET_BENCH_N; default 10,000, 100,000 and 1,000,000): Integer key
// (the even numbers 0 .. 2N-2), String 20 with a second index, Float. Both sides durable and bounded alike: SQLite DELETE
// journal, synchronous=FULL, cache_size=-4000; ours syncing, opened shared after the table is
// made, the transaction cache bounded to 4000 KiB. Both read every field of every row they
// visit, on the same keys, and their sums and row counts are compared.
//   ours:   Append/Post in one transaction (the journal size before the commit shows the
//           spill); First..Last reading every field with a data link of 32 buffers, with a
//           lock per operation and with SetTableLock(True); 100,000 FindKey seeks on random
//           keys; a range over 10% of the keys iterated; last, 10,000 rows (at most N) with
//           odd keys between the others, in random order, inserted in one transaction.
//   SQLite: the same inserts in one transaction with a prepared statement; a full scan in key
//           order; 100,000 point selects (autocommit); a BETWEEN scan; every column read; the
//           same random inserts.
// Each side runs in its own child process, which reports its times and peak memory. Build in
// Release and run by hand.
//   bench_dataset --callgrind [N ...] adds instructions a row: each side runs once more under
//   valgrind's callgrind, instrumented only around each measured operation (the append with
//   its transaction and commit, the scans, the seeks, the range), one dump per operation.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkJournal.h"
#include "platform/data/DataLink.h"
#include "bench/engine/dataset/append_table.h"
#include "bench/support/ChildRun.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define DATASET_HAVE_CALLGRIND 1
#endif

using Clock = std::chrono::steady_clock;
using plat::data::Variant;

namespace {

constexpr int kSeeks = 100000;
constexpr int kCacheKiB = 4000;
constexpr int kInserts = 10000;
// Targets: engine / SQLite, wall time and callgrind instructions a row (0: none); the random
// inserts' instructions a row may grow from 10k rows to 1M by kInsertGrowthMax at most.
constexpr double kInsertGrowthMax = 1.5;

// The odd keys the random inserts take, in their order: distinct, between the table's even keys.
std::vector<int> InsertKeys(int N) {
  std::vector<int> odd(static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) odd[static_cast<size_t>(i)] = 2 * i + 1;
  std::mt19937 rng(4242);
  const size_t take = std::min<size_t>(odd.size(), kInserts);
  for (size_t i = 0; i < take; ++i)
    std::swap(odd[i], odd[i + std::uniform_int_distribution<size_t>(0, odd.size() - 1 - i)(rng)]);
  odd.resize(take);
  return odd;
}
double Ms(Clock::time_point A) { return std::chrono::duration<double, std::milli>(Clock::now() - A).count(); }
using benchappend::NameFor;
long PeakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

using TResults = std::map<std::string, double>;

// Where each measured operation starts and ends: its wall time, and under callgrind its own
// dump of the instructions between (instrumentation off everywhere else).
class TProbe {
public:
  explicit TProbe(bool Callgrind) : callgrind_(Callgrind) {}
  void Start() {
    start_ = Clock::now();
#ifdef DATASET_HAVE_CALLGRIND
    if (callgrind_) {
      CALLGRIND_START_INSTRUMENTATION;
      CALLGRIND_ZERO_STATS;
    }
#endif
  }
  // The milliseconds since Start.
  double Stop(const char* Name) {
#ifdef DATASET_HAVE_CALLGRIND
    if (callgrind_) {
      CALLGRIND_DUMP_STATS_AT(Name);
      CALLGRIND_STOP_INSTRUMENTATION;
    }
#else
    (void)Name;
#endif
    return Ms(start_);
  }

private:
  bool callgrind_;
  Clock::time_point start_;
};

// A grid's link: 32 rows, nothing drawn.
class TGridLink : public plat::data::TDataLink {};

// The random inserts of RunOurs alone, into the table a run with Stage "made" left in Dir.
void InsertRandomKeys(sarnov::TVrkDataBase& Db, sarnov::TVrkTable& T, int N, TProbe& Probe, TResults& R) {
  plat::data::TField& id = T.FieldByName("ID");
  plat::data::TField& name = T.FieldByName("Name");
  plat::data::TField& amount = T.FieldByName("Amount");
  const std::vector<int> keys = InsertKeys(N);
  Probe.Start();
  Db.StartTransaction();
  for (int k : keys) {
    T.Append();
    id.SetAsInteger(k);
    name.SetAsString(NameFor(k));
    amount.SetAsFloat(k * 0.5);
    T.Post();
  }
  Db.Commit();
  R["insert"] = Probe.Stop("insert");
  R["insert_rows"] = static_cast<double>(T.GetRecordCount());
}

// Stage "all": every operation; "made": the table made and appended, then left in Dir;
// "insert": only the random inserts, into the table "made" left.
TResults RunOurs(const std::string& Dir, int N, TProbe& Probe, const std::string& Stage = "all") {
  TResults r;
  sarnov::EngineSettings().TransactionCacheLimit = static_cast<uint64_t>(kCacheKiB) * 1024;
  sarnov::TVrkDataBase db;
  sarnov::TVrkTable t;
  if (Stage == "insert") {
    db.SetDataBaseName(Dir + "/bench.vrk");
    db.Connect();
    t.SetDataBase(&db);
    t.SetTableName("T");
    t.Open();
    InsertRandomKeys(db, t, N, Probe, r);
    t.Close();
    db.Disconnect();
    return r;
  }
  // Made exclusively; used shared, as in normal use.
  benchappend::CreateAndOpen(db, t, Dir + "/bench.vrk");

  Probe.Start();
  db.StartTransaction();
  benchappend::AppendRows(t, N, 2);
  std::error_code ec;
  const auto journal = std::filesystem::file_size(sarnov::MakeJournalFileName(Dir + "/bench.vrk"), ec);
  r["spill_mib"] = ec ? 0.0 : static_cast<double>(journal) / (1 << 20);
  db.Commit();
  r["append"] = Probe.Stop("append");
  if (Stage == "made") {
    t.Close();
    db.Disconnect();
    return r;
  }
  // Opened again, as a user opens an existing database (the page cache is sized from the file).
  t.Close();
  db.Disconnect();
  db.Connect();
  t.Open();
  plat::data::TField& id = t.FieldByName("ID");
  plat::data::TField& name = t.FieldByName("Name");
  plat::data::TField& amount = t.FieldByName("Amount");

  plat::data::TDataSource source;
  source.SetDataSet(&t);
  TGridLink grid;
  grid.SetBufferCount(32);
  grid.SetDataSource(&source);
  auto scan = [&](const char* Name) {
    Probe.Start();
    double sum = 0;
    long rows = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
      ++rows;
    }
    const double ms = Probe.Stop(Name);
    r["scan_rows"] = static_cast<double>(rows);
    r["scan_sum"] = sum;
    return ms;
  };
  r["scan_oplock"] = scan("scan_oplock");
  t.SetTableLock(true);
  r["scan"] = scan("scan");
  grid.SetDataSource(nullptr);

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, N - 1);
  Probe.Start();
  long found = 0;
  double seekSum = 0;
  for (int k = 0; k < kSeeks; ++k) {
    if (!t.FindKey({Variant(2 * pick(rng))})) continue;
    ++found;
    seekSum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
  }
  r["seek"] = Probe.Stop("seek");
  r["seek_rows"] = static_cast<double>(found);
  r["seek_sum"] = seekSum;

  const int lo = N / 3, hi = lo + N / 10 - 1;
  Probe.Start();
  t.SetRange({Variant(2 * lo)}, {Variant(2 * hi)});
  long rows = 0;
  double sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    sum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
    ++rows;
  }
  r["range"] = Probe.Stop("range");
  r["range_rows"] = static_cast<double>(rows);
  r["range_sum"] = sum;
  t.SetTableLock(false);
  t.CancelRange();
  // The per-operation-lock seek for the record.
  Probe.Start();
  for (int k = 0; k < kSeeks; ++k) {
    if (t.FindKey({Variant(2 * pick(rng))}))
      seekSum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
  }
  r["seek_oplock"] = Probe.Stop("seek_oplock");
  r["seek_oplock_sum"] = seekSum;

  InsertRandomKeys(db, t, N, Probe, r);
  t.Close();
  db.Disconnect();
  return r;
}

TResults RunSqlite(const std::string& Dir, int N, TProbe& Probe) {
  TResults r;
  sqlite3* db = nullptr;
  sqlite3_open((Dir + "/bench.sqlite").c_str(), &db);
  const std::string pragmas = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-" +
                              std::to_string(kCacheKiB) + ";";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), amount REAL);"
                   "CREATE INDEX t_name ON t(name);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
  Probe.Start();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < N; ++i) {
    const std::string name = NameFor(i);
    sqlite3_bind_int(ins, 1, 2 * i);
    sqlite3_bind_text(ins, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, i * 0.5);
    if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  r["append"] = Probe.Stop("append");
  sqlite3_finalize(ins);

  // Every column of every row; the sum and the row count go into the results.
  auto read = [&](sqlite3_stmt* S, const std::string& Key) {
    double sum = 0;
    long rows = 0;
    while (sqlite3_step(S) == SQLITE_ROW) {
      (void)sqlite3_column_text(S, 1);
      sum += sqlite3_column_int(S, 0) + sqlite3_column_double(S, 2) + sqlite3_column_bytes(S, 1);
      ++rows;
    }
    r[Key + "_rows"] += static_cast<double>(rows);
    r[Key + "_sum"] += sum;
    return rows;
  };
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t ORDER BY id", -1, &all, nullptr);
  Probe.Start();
  read(all, "scan");
  r["scan"] = Probe.Stop("scan");
  sqlite3_finalize(all);

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, N - 1);
  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t WHERE id = ?", -1, &one, nullptr);
  Probe.Start();
  for (int k = 0; k < kSeeks; ++k) {
    sqlite3_bind_int(one, 1, 2 * pick(rng));
    read(one, "seek");
    sqlite3_reset(one);
  }
  r["seek"] = Probe.Stop("seek");
  sqlite3_finalize(one);

  const int lo = N / 3, hi = lo + N / 10 - 1;
  sqlite3_stmt* range = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t WHERE id BETWEEN ? AND ? ORDER BY id", -1, &range, nullptr);
  Probe.Start();
  sqlite3_bind_int(range, 1, 2 * lo);
  sqlite3_bind_int(range, 2, 2 * hi);
  read(range, "range");
  r["range"] = Probe.Stop("range");
  sqlite3_finalize(range);

  // The random inserts, prepared beforehand as the engine's table is open beforehand.
  const std::vector<int> keys = InsertKeys(N);
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
  Probe.Start();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int k : keys) {
    const std::string name = NameFor(k);
    sqlite3_bind_int(ins, 1, k);
    sqlite3_bind_text(ins, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, k * 0.5);
    if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  r["insert"] = Probe.Stop("insert");
  sqlite3_finalize(ins);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &count, nullptr);
  if (sqlite3_step(count) == SQLITE_ROW) r["insert_rows"] = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return r;
}

// Runs Work in a child process; its results and peak memory come back through a pipe (empty
// when the child failed).
TResults InChild(const std::function<TResults()>& Work) {
  const bench::TChildRun run = bench::RunInChild([&](const bench::TEmitText& Emit) {
    TResults r = Work();
    r["peak_mib"] = static_cast<double>(PeakKiB()) / 1024.0;
    std::ostringstream out;
    for (const auto& [k, v] : r) out << k << ' ' << v << '\n';
    Emit(out.str());
  });
  TResults r;
  if (!run.Succeeded()) return r;
  std::istringstream in(run.Text);
  std::string key;
  double value;
  while (in >> key >> value) r[key] = value;
  return r;
}

// Instructions of each operation of one side: this program runs that side under callgrind and
// the dumps (one per operation, named after it) are read back. Empty when valgrind did not run;
// Note then says why.
TResults CountSide(const std::string& Side, const std::string& Dir, int N, const std::string& Self, std::string& Note) {
  TResults counts;
  const std::string work = Dir + "/cg-" + Side;
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const std::string out = work + "/cg.out", log = work + "/valgrind.log";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    std::vector<std::string> args = {"valgrind",        "--tool=callgrind", "--instr-atstart=no",
                                     "--callgrind-out-file=" + out, "--log-file=" + log, Self,
                                     "--callgrind-child", Side, work, std::to_string(N)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
    ::execvp("valgrind", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Note = Side + " under callgrind: " +
           (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? std::string("valgrind not found")
                                                             : "ended with status " + std::to_string(status) + " (see " + log + ")");
    return counts;
  }
  // Each dump: "desc: Trigger: Client Request: <operation>" and "totals: <instructions>".
  const std::string trigger = "desc: Trigger: Client Request: ";
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    if (entry.path().filename().string().rfind("cg.out", 0) != 0) continue;
    std::ifstream in(entry.path());
    std::string line, name;
    double total = -1;
    while (std::getline(in, line)) {
      if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
      else if (line.rfind("totals: ", 0) == 0) total = std::stod(line.substr(8));
      else if (line.rfind("summary: ", 0) == 0 && total < 0) total = std::stod(line.substr(9));
    }
    if (!name.empty() && total >= 0) counts[name] = total;
  }
  if (std::getenv("DATASET_BENCH_KEEP_CALLGRIND") == nullptr) std::filesystem::remove_all(work);
  return counts;
}

// A figure against its target: "MET", "MISSED", or "-" (no target, no figure).
const char* Verdict(double Ratio, double Max) {
  if (Max <= 0 || Ratio < 0) return "-";
  return Ratio <= Max ? "MET" : "MISSED";
}

std::string TargetText(double Max) {
  if (Max <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "<= %gx", Max);
  return b;
}

// One size: both sides in their own processes, the table and the checks; with Callgrind the
// instructions a row (an operation's rows: the records appended or visited, the seeks made).
// InsertIr: the engine's instructions a row of the random inserts (-1: not counted).
int RunSize(int n, bool Callgrind, const std::string& Self, double& InsertIr) {
  const std::string dir = std::filesystem::temp_directory_path() / ("dataset-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const TResults ours = InChild([&] {
    TProbe probe(false);
    return RunOurs(dir, n, probe);
  });
  const TResults lite = InChild([&] {
    TProbe probe(false);
    return RunSqlite(dir, n, probe);
  });
  TResults oursIr, liteIr;
  std::vector<std::string> notes;
  if (Callgrind) {
#ifndef DATASET_HAVE_CALLGRIND
    notes.push_back("built without valgrind/callgrind.h: no instruction counts");
#else
    std::string note;
    liteIr = CountSide("sqlite", dir, n, Self, note);
    if (!note.empty()) notes.push_back(note);
    note.clear();
    oursIr = CountSide("engine", dir, n, Self, note);
    if (!note.empty()) notes.push_back(note);
#endif
  }
  std::filesystem::remove_all(dir);
  if (ours.empty() || lite.empty()) return 1;
  auto at = [](const TResults& R, const std::string& K) {
    auto it = R.find(K);
    return it == R.end() ? 0.0 : it->second;
  };
  std::printf("\n%d records\n", n);
  std::printf("%-34s %10s %10s %7s %8s %-7s", "operation", "engine ms", "sqlite ms", "ratio", "target", "verdict");
  if (Callgrind) std::printf(" %10s %10s %8s %8s %-7s", "engine Ir", "sqlite Ir", "Ir ratio", "target", "verdict");
  std::printf("  results\n");
  struct Row {
    const char* label;
    const char* ours;
    const char* lite;
    double wallMax;  // engine / SQLite at most (0: no target)
    double irMax;
  } rows[] = {
      {"append (one transaction)", "append", "append", 2.5, 2},
      {"scan First..Last, table lock", "scan", "scan", 1.5, 1.5},
      {"scan First..Last, lock per op", "scan_oplock", "scan", 0, 0},
      {"100,000 seeks, table lock", "seek", "seek", 0, 0},
      {"100,000 seeks, lock per op", "seek_oplock", "seek", 0, 0},
      {"range over 10% of the keys", "range", "range", 0, 0},
      {"insert random keys (one tx)", "insert", "insert", 0, 2},
  };
  const int inserts = std::min(n, kInserts);
  int status = 0;
  InsertIr = -1;
  for (const Row& row : rows) {
    const double a = at(ours, row.ours), b = at(lite, row.lite);
    // Rows and sums of both sides: the seeks with a lock per op repeat the table-lock seeks' count.
    std::string check = "agree";
    const std::string base = row.lite;
    const double wantRows = base == "append" || base == "scan" ? n
                            : base == "seek"                   ? kSeeks
                            : base == "insert"                 ? inserts
                                                               : n / 10;
    if (base == "insert") {
      const double ourRows = at(ours, "insert_rows"), liteRows = at(lite, "insert_rows");
      if (ourRows != n + inserts || liteRows != n + inserts)
        check = "ROWS AFTER " + std::to_string(static_cast<long>(ourRows)) + "/" + std::to_string(static_cast<long>(liteRows));
    } else if (base != "append") {
      const bool oplockSeek = std::string(row.ours) == "seek_oplock";
      const double ourRows = at(ours, base + "_rows"), liteRows = at(lite, base + "_rows");
      if (ourRows != wantRows || liteRows != wantRows)
        check = "ROWS " + std::to_string(static_cast<long>(ourRows)) + "/" + std::to_string(static_cast<long>(liteRows));
      else if (!oplockSeek && at(ours, base + "_sum") != at(lite, base + "_sum"))
        check = "SUMS DIFFER";
    }
    if (check != "agree") status = 3;
    const double ratio = b > 0 ? a / b : -1;
    std::printf("%-34s %10.1f %10.1f %7.2f %8s %-7s", row.label, a, b, ratio, TargetText(row.wallMax).c_str(),
                Verdict(ratio, row.wallMax));
    if (Callgrind) {
      // Instructions per row of the operation.
      const auto x = oursIr.find(row.ours), y = liteIr.find(row.lite);
      const double ia = x == oursIr.end() ? -1 : x->second / wantRows, ib = y == liteIr.end() ? -1 : y->second / wantRows;
      char text[32] = "-";
      const double irRatio = ia >= 0 && ib > 0 ? ia / ib : -1;
      if (irRatio >= 0) std::snprintf(text, sizeof text, "%.2f", irRatio);
      std::printf(" %10.0f %10.0f %8s %8s %-7s", ia, ib, text, TargetText(row.irMax).c_str(), Verdict(irRatio, row.irMax));
      if (base == "insert") InsertIr = ia;
    }
    std::printf("  %s\n", check.c_str());
  }
  std::printf("journal before the commit (spill): %.1f MiB\n", at(ours, "spill_mib"));
  std::printf("peak memory: engine %.1f MiB, sqlite %.1f MiB\n", at(ours, "peak_mib"), at(lite, "peak_mib"));
  if (Callgrind) std::printf("Ir: instructions a row under callgrind (append and inserts: with their transaction and commit)\n");
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // One side under callgrind: --callgrind-child SIDE DIR N.
  if (argc == 5 && std::string(argv[1]) == "--callgrind-child") {
    const std::string side = argv[2], dir = argv[3];
    const int n = std::atoi(argv[4]);
    TProbe probe(true);
    try {
      if (side == "engine") RunOurs(dir, n, probe);
      else if (side == "engine-insert") RunOurs(dir, n, probe, "insert");
      else RunSqlite(dir, n, probe);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      return 2;
    }
    return 0;
  }
  // The engine's table made in DIR without instrumentation (--make DIR N), for a profile of the
  // random inserts alone: valgrind --tool=callgrind --instr-atstart=no bench_dataset
  // --callgrind-child engine-insert DIR N (on a copy: the inserts change it).
  if (argc == 4 && std::string(argv[1]) == "--make") {
    TProbe probe(false);
    RunOurs(argv[2], std::atoi(argv[3]), probe, "made");
    return 0;
  }
  std::vector<int> sizes;
  bool callgrind = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--callgrind") {
      callgrind = true;
      continue;
    }
    const int v = std::atoi(argv[i]);
    if (v < 100) {
      std::fprintf(stderr, "usage: %s [--callgrind] [records ...]   (default 10000 100000 1000000, or DATASET_BENCH_N)\n",
                   argv[0]);
      return 2;
    }
    sizes.push_back(v);
  }
  if (sizes.empty() && std::getenv("DATASET_BENCH_N")) sizes.push_back(std::atoi(std::getenv("DATASET_BENCH_N")));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = 0;
  std::map<int, double> insertIr;
  for (int n : sizes) status = std::max(status, RunSize(n, callgrind, self, insertIr[n]));
  // The random inserts' growth, judged from 10k rows to 1M.
  if (insertIr.count(10000) && insertIr.count(1000000) && insertIr[10000] > 0 && insertIr[1000000] > 0) {
    const double growth = insertIr[1000000] / insertIr[10000];
    std::printf("\nengine random inserts, instructions a row 1M / 10k: %.2fx (target <= %gx) %s\n", growth,
                kInsertGrowthMax, growth <= kInsertGrowthMax ? "MET" : "MISSED");
  }
  return status;
}
