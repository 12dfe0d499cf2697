// Engine tables through TVrkTable beside SQLite in one run, on equal terms. N records (sizes on
// the command line or DATASET_BENCH_N; default 10,000, 100,000 and 1,000,000): Integer key,
// String 20 with a second index, Float. Both sides durable and bounded alike: SQLite DELETE
// journal, synchronous=FULL, cache_size=-4000; ours syncing, opened shared after the table is
// made, the transaction cache bounded to 4000 KiB. Both read every field of every row they
// visit, on the same keys, and their sums and row counts are compared.
//   ours:   Append/Post in one transaction (the journal size before the commit shows the
//           spill); First..Last reading every field with a data link of 32 buffers, with a
//           lock per operation and with SetTableLock(True); 100,000 FindKey seeks on random
//           keys; a range over 10% of the keys iterated.
//   SQLite: the same inserts in one transaction with a prepared statement; a full scan in key
//           order; 100,000 point selects (autocommit); a BETWEEN scan; every column read.
// Each side runs in its own child process, which reports its times and peak memory. Build in
// Release and run by hand.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "bench/support/ChildRun.h"

using Clock = std::chrono::steady_clock;
using plat::data::TFieldType;
using plat::data::TIndexOption;
using plat::data::Variant;

namespace {

constexpr int kSeeks = 100000;
constexpr int kCacheKiB = 4000;
double Ms(Clock::time_point A) { return std::chrono::duration<double, std::milli>(Clock::now() - A).count(); }
std::string NameFor(int I) { return "name" + std::to_string((I * 7919) % 1000003); }
long PeakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

using TResults = std::map<std::string, double>;

// A grid's link: 32 rows, nothing drawn.
class TGridLink : public plat::data::TDataLink {};

TResults RunOurs(const std::string& Dir, int N) {
  TResults r;
  sarnov::EngineSettings().TransactionCacheLimit = static_cast<uint64_t>(kCacheKiB) * 1024;
  sarnov::TVrkDataBase db;
  db.SetDataBaseName(Dir + "/bench.vrk");
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Connect();
  sarnov::TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("T");
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("Name", TFieldType::ftString, 20);
  t.FieldDefs().Add("Amount", TFieldType::ftFloat);
  t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
  t.IndexDefs().Add("byName", "Name");
  t.CreateTable();
  // Made exclusively; used shared, as in normal use.
  db.Disconnect();
  db.SetExclusive(false);
  db.Connect();
  t.Open();

  auto t0 = Clock::now();
  db.StartTransaction();
  {
    plat::data::TField& id = t.FieldByName("ID");
    plat::data::TField& name = t.FieldByName("Name");
    plat::data::TField& amount = t.FieldByName("Amount");
    for (int i = 0; i < N; ++i) {
      t.Append();
      id.SetAsInteger(i);
      name.SetAsString(NameFor(i));
      amount.SetAsFloat(i * 0.5);
      t.Post();
    }
  }
  std::error_code ec;
  const auto journal = std::filesystem::file_size(sarnov::MakeJournalFileName(Dir + "/bench.vrk"), ec);
  r["spill_mib"] = ec ? 0.0 : static_cast<double>(journal) / (1 << 20);
  db.Commit();
  r["append"] = Ms(t0);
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
  auto scan = [&] {
    auto s = Clock::now();
    double sum = 0;
    long rows = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
      ++rows;
    }
    const double ms = Ms(s);
    r["scan_rows"] = static_cast<double>(rows);
    r["scan_sum"] = sum;
    return ms;
  };
  r["scan_oplock"] = scan();
  t.SetTableLock(true);
  r["scan"] = scan();
  grid.SetDataSource(nullptr);

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, N - 1);
  t0 = Clock::now();
  long found = 0;
  double seekSum = 0;
  for (int k = 0; k < kSeeks; ++k) {
    if (!t.FindKey({Variant(pick(rng))})) continue;
    ++found;
    seekSum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
  }
  r["seek"] = Ms(t0);
  r["seek_rows"] = static_cast<double>(found);
  r["seek_sum"] = seekSum;

  const int lo = N / 3, hi = lo + N / 10 - 1;
  t0 = Clock::now();
  t.SetRange({Variant(lo)}, {Variant(hi)});
  long rows = 0;
  double sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    sum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
    ++rows;
  }
  r["range"] = Ms(t0);
  r["range_rows"] = static_cast<double>(rows);
  r["range_sum"] = sum;
  t.SetTableLock(false);
  t.CancelRange();
  // The per-operation-lock seek for the record.
  t0 = Clock::now();
  for (int k = 0; k < kSeeks; ++k) {
    if (t.FindKey({Variant(pick(rng))}))
      seekSum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
  }
  r["seek_oplock"] = Ms(t0);
  r["seek_oplock_sum"] = seekSum;
  t.Close();
  db.Disconnect();
  return r;
}

TResults RunSqlite(const std::string& Dir, int N) {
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
  auto t0 = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < N; ++i) {
    const std::string name = NameFor(i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_text(ins, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, i * 0.5);
    if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  r["append"] = Ms(t0);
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
  t0 = Clock::now();
  read(all, "scan");
  r["scan"] = Ms(t0);
  sqlite3_finalize(all);

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, N - 1);
  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t WHERE id = ?", -1, &one, nullptr);
  t0 = Clock::now();
  for (int k = 0; k < kSeeks; ++k) {
    sqlite3_bind_int(one, 1, pick(rng));
    read(one, "seek");
    sqlite3_reset(one);
  }
  r["seek"] = Ms(t0);
  sqlite3_finalize(one);

  const int lo = N / 3, hi = lo + N / 10 - 1;
  sqlite3_stmt* range = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t WHERE id BETWEEN ? AND ? ORDER BY id", -1, &range, nullptr);
  t0 = Clock::now();
  sqlite3_bind_int(range, 1, lo);
  sqlite3_bind_int(range, 2, hi);
  read(range, "range");
  r["range"] = Ms(t0);
  sqlite3_finalize(range);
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

// One size: both sides in their own processes, the table and the checks.
int RunSize(int n) {
  const std::string dir = std::filesystem::temp_directory_path() / ("dataset-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const TResults ours = InChild([&] { return RunOurs(dir, n); });
  const TResults lite = InChild([&] { return RunSqlite(dir, n); });
  std::filesystem::remove_all(dir);
  if (ours.empty() || lite.empty()) return 1;
  auto at = [](const TResults& R, const std::string& K) {
    auto it = R.find(K);
    return it == R.end() ? 0.0 : it->second;
  };
  std::printf("\n%d records\n", n);
  std::printf("%-34s %12s %12s %8s %8s  %s\n", "operation", "engine ms", "sqlite ms", "ratio", "target", "check");
  struct Row {
    const char* label;
    const char* ours;
    const char* lite;
    const char* target;
  } rows[] = {
      {"append (one transaction)", "append", "append", "-"},
      {"scan First..Last, table lock", "scan", "scan", "<= 2x"},
      {"scan First..Last, lock per op", "scan_oplock", "scan", "-"},
      {"100,000 seeks, table lock", "seek", "seek", "-"},
      {"100,000 seeks, lock per op", "seek_oplock", "seek", "-"},
      {"range over 10% of the keys", "range", "range", "-"},
  };
  int status = 0;
  for (const Row& row : rows) {
    const double a = at(ours, row.ours), b = at(lite, row.lite);
    // Rows and sums of both sides: the seeks with a lock per op repeat the table-lock seeks' count.
    std::string check = "ok";
    const std::string base = row.lite;
    if (base != "append") {
      const double wantRows = base == "scan" ? n : base == "seek" ? kSeeks : n / 10;
      const bool oplockSeek = std::string(row.ours) == "seek_oplock";
      const double ourRows = at(ours, base + "_rows"), liteRows = at(lite, base + "_rows");
      if (ourRows != wantRows || liteRows != wantRows)
        check = "ROWS " + std::to_string(static_cast<long>(ourRows)) + "/" + std::to_string(static_cast<long>(liteRows));
      else if (!oplockSeek && at(ours, base + "_sum") != at(lite, base + "_sum"))
        check = "SUMS DIFFER";
    }
    if (check != "ok") status = 3;
    std::printf("%-34s %12.1f %12.1f %8.2f %8s  %s\n", row.label, a, b, b > 0 ? a / b : 0.0, row.target, check.c_str());
  }
  std::printf("journal before the commit (spill): %.1f MiB\n", at(ours, "spill_mib"));
  std::printf("peak memory: engine %.1f MiB, sqlite %.1f MiB\n", at(ours, "peak_mib"), at(lite, "peak_mib"));
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const int v = std::atoi(argv[i]);
    if (v < 100) {
      std::fprintf(stderr, "usage: %s [records ...]   (default 10000 100000 1000000, or DATASET_BENCH_N)\n", argv[0]);
      return 2;
    }
    sizes.push_back(v);
  }
  if (sizes.empty() && std::getenv("DATASET_BENCH_N")) sizes.push_back(std::atoi(std::getenv("DATASET_BENCH_N")));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  int status = 0;
  for (int n : sizes) status = std::max(status, RunSize(n));
  return status;
}
