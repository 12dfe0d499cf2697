// Engine tables through TVrkTable beside SQLite in one run. N records (DATASET_BENCH_N,
// default 1,000,000): Integer key, String 20 with a second index, Float.
//   ours:   Append/Post in one transaction (the journal size before the commit shows the
//           spill); First..Last reading every field with a data link of 32 buffers, with a
//           lock per operation and with SetTableLock(True); 100,000 FindKey seeks on random
//           keys; a range over 10% of the keys iterated.
//   SQLite: the same inserts in one transaction with a prepared statement; a full scan in key
//           order; 100,000 point selects (autocommit); a BETWEEN scan.
// Each side runs in its own child process, which reports its times and peak memory. Build in
// Release and run by hand.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkJournal.h"
#include "platform/data/DataLink.h"

using Clock = std::chrono::steady_clock;
using plat::data::TFieldType;
using plat::data::TIndexOption;
using plat::data::Variant;

namespace {

constexpr int kSeeks = 100000;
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
  t.Open();
  plat::data::TField& id = t.FieldByName("ID");
  plat::data::TField& name = t.FieldByName("Name");
  plat::data::TField& amount = t.FieldByName("Amount");

  auto t0 = Clock::now();
  db.StartTransaction();
  for (int i = 0; i < N; ++i) {
    t.Append();
    id.SetAsInteger(i);
    name.SetAsString(NameFor(i));
    amount.SetAsFloat(i * 0.5);
    t.Post();
  }
  std::error_code ec;
  const auto journal = std::filesystem::file_size(sarnov::MakeJournalFileName(Dir + "/bench.vrk"), ec);
  r["spill_mib"] = ec ? 0.0 : static_cast<double>(journal) / (1 << 20);
  db.Commit();
  r["append"] = Ms(t0);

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
    if (rows != N) std::fprintf(stderr, "scan saw %ld rows\n", rows);
    (void)sum;
    return Ms(s);
  };
  r["scan_oplock"] = scan();
  t.SetTableLock(true);
  r["scan"] = scan();
  grid.SetDataSource(nullptr);

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, N - 1);
  t0 = Clock::now();
  long found = 0;
  for (int k = 0; k < kSeeks; ++k) found += t.FindKey({Variant(pick(rng))}) ? 1 : 0;
  r["seek"] = Ms(t0);
  if (found != kSeeks) std::fprintf(stderr, "found %ld of %d\n", found, kSeeks);

  const int lo = N / 3, hi = lo + N / 10 - 1;
  t0 = Clock::now();
  t.SetRange({Variant(lo)}, {Variant(hi)});
  long rows = 0;
  double sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    sum += id.AsInteger() + amount.AsFloat() + static_cast<double>(name.AsString().size());
    ++rows;
  }
  (void)sum;
  r["range"] = Ms(t0);
  if (rows != hi - lo + 1) std::fprintf(stderr, "range saw %ld rows\n", rows);
  t.SetTableLock(false);
  t.CancelRange();
  // The per-operation-lock seek for the record.
  t0 = Clock::now();
  for (int k = 0; k < kSeeks; ++k) t.FindKey({Variant(pick(rng))});
  r["seek_oplock"] = Ms(t0);
  t.Close();
  db.Disconnect();
  return r;
}

TResults RunSqlite(const std::string& Dir, int N) {
  TResults r;
  sqlite3* db = nullptr;
  sqlite3_open((Dir + "/bench.sqlite").c_str(), &db);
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
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  r["append"] = Ms(t0);
  sqlite3_finalize(ins);

  auto read = [&](sqlite3_stmt* S) {
    double sum = 0;
    long rows = 0;
    while (sqlite3_step(S) == SQLITE_ROW) {
      sum += sqlite3_column_int(S, 0) + sqlite3_column_double(S, 2) + sqlite3_column_bytes(S, 1);
      ++rows;
    }
    (void)sum;
    return rows;
  };
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t ORDER BY id", -1, &all, nullptr);
  t0 = Clock::now();
  read(all);
  r["scan"] = Ms(t0);
  sqlite3_finalize(all);

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, N - 1);
  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t WHERE id = ?", -1, &one, nullptr);
  t0 = Clock::now();
  for (int k = 0; k < kSeeks; ++k) {
    sqlite3_bind_int(one, 1, pick(rng));
    read(one);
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
  read(range);
  r["range"] = Ms(t0);
  sqlite3_finalize(range);
  sqlite3_close(db);
  return r;
}

// Runs Work in a child process; its results and peak memory come back through a pipe.
TResults InChild(const std::function<TResults()>& Work) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    TResults r;
    try {
      r = Work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      ::_exit(2);
    }
    r["peak_mib"] = static_cast<double>(PeakKiB()) / 1024.0;
    std::ostringstream out;
    for (const auto& [k, v] : r) out << k << ' ' << v << '\n';
    const std::string text = out.str();
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  TResults r;
  std::istringstream in(text);
  std::string key;
  double value;
  while (in >> key >> value) r[key] = value;
  return r;
}

}  // namespace

int main() {
  const int n = std::getenv("DATASET_BENCH_N") ? std::atoi(std::getenv("DATASET_BENCH_N")) : 1000000;
  const std::string dir = std::filesystem::temp_directory_path() / ("dataset-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const TResults ours = InChild([&] { return RunOurs(dir, n); });
  const TResults lite = InChild([&] { return RunSqlite(dir, n); });
  std::filesystem::remove_all(dir);
  if (ours.empty() || lite.empty()) return 1;
  auto at = [](const TResults& R, const char* K) {
    auto it = R.find(K);
    return it == R.end() ? 0.0 : it->second;
  };
  std::printf("%d records\n", n);
  std::printf("%-34s %12s %12s %8s\n", "operation", "engine ms", "sqlite ms", "ratio");
  struct Row {
    const char* label;
    const char* ours;
    const char* lite;
  } rows[] = {
      {"append (one transaction)", "append", "append"},
      {"scan First..Last, table lock", "scan", "scan"},
      {"scan First..Last, lock per op", "scan_oplock", "scan"},
      {"100,000 seeks, table lock", "seek", "seek"},
      {"100,000 seeks, lock per op", "seek_oplock", "seek"},
      {"range over 10% of the keys", "range", "range"},
  };
  for (const Row& row : rows) {
    const double a = at(ours, row.ours), b = at(lite, row.lite);
    std::printf("%-34s %12.1f %12.1f %8.2f\n", row.label, a, b, b > 0 ? a / b : 0.0);
  }
  std::printf("journal before the commit (spill): %.1f MiB\n", at(ours, "spill_mib"));
  std::printf("peak memory: engine %.1f MiB, sqlite %.1f MiB\n", at(ours, "peak_mib"), at(lite, "peak_mib"));
  return 0;
}
