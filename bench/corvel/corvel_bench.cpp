// Corvel tables beside SQLite in one run, each side in its own process, on equal terms: N
// records appended (ascending integer primary key, an 8-byte string with a secondary index, a
// float) through TcvlIFace, then the record, index and blob files synced (Corvel has no
// transactions: the sync is its durable point); 100,000 random seeks (Locate through index 0,
// the record read, every field summed); range scans over 10,000-record spans reading every
// field. SQLite: the same columns and index, prepared statements, the appends in one
// transaction (DELETE journal, synchronous=FULL, cache_size=-4000), every column of every row
// read. Both sides use the same seek keys and span starts and their sums are compared. N from
// CORVEL_BENCH_N (default 1,000,000). Prints times and ratios.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CvlFixture.h"
#include "corvel/cvlIFace.h"
#include "bench/support/ChildRun.h"

using namespace corvel;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::time_point A) { return std::chrono::duration<double, std::milli>(Clock::now() - A).count(); }
std::string NameFor(int I) { return "n" + std::to_string((I * 7919) % 1000000); }
constexpr int kSeeks = 100000;
constexpr int kSpan = 10000;
constexpr int kScans = 20;

}  // namespace

int main() {
  const int n = std::getenv("CORVEL_BENCH_N") ? std::atoi(std::getenv("CORVEL_BENCH_N")) : 1000000;
  const std::string dir = std::filesystem::temp_directory_path() / ("corvel-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  fixture::FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, ""}, {"NAME", 'S', 9, -1, ""}, {"AMOUNT", 'F', 8, -1, ""}};
  t.Indexes = {{"Primary", {0}, 0}, {"ByName", {1}, 0}};
  fixture::LayOut(t);
  fixture::WriteEmptyTable(dir + "/t", t);
  // The same seek keys and span starts for both sides.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::vector<int> seekKeys(kSeeks), spanStarts(kScans);
  for (int& k : seekKeys) k = pick(rng);
  for (int& lo : spanStarts) lo = pick(rng) % std::max(1, n - kSpan);
  // Every field of a record: the key, the name's bytes, the amount.
  auto sumOf = [](int id, const char* name, size_t nameLen, double amount) {
    double s = id + amount;
    for (size_t i = 0; i < nameLen; ++i) s += static_cast<unsigned char>(name[i]);
    return s;
  };

  // Each side in its own process.
  const std::vector<double> ours = bench::FiguresInChild([&]() -> std::vector<double> {
    TcvlIFace f;
    if (f.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0) != 0) return {};
    TcvlDBEng& db = f.Table();
    std::vector<uint8_t> rec(size_t(f.RecordSize()));
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      std::memset(rec.data(), 0, rec.size());
      rec[0] = rec[1] = rec[2] = 1;
      std::memcpy(&rec[size_t(t.Fields[0].Offset)], &i, 4);
      std::string name = NameFor(i);
      std::memcpy(&rec[size_t(t.Fields[1].Offset)], name.data(), name.size());
      double amount = i * 0.5;
      std::memcpy(&rec[size_t(t.Fields[2].Offset)], &amount, 8);
      f.SetRecord(rec.data());
      f.Insert();
    }
    // The durable point: records, indexes and blobs on disk.
    bool synced = db.SyncRecords();
    for (int32_t i = 0; i < db.IndexCount; ++i) synced = db.Indexes.Items(i).Sync() && synced;
    if (db.BlobFile) synced = db.BlobFile->Sync() && synced;
    if (!synced) std::fprintf(stderr, "corvel: sync failed\n");
    const double ourAppend = Ms(t0);
    auto fieldsOf = [&](const uint8_t* r) {
      int id = 0;
      double amount = 0;
      std::memcpy(&id, &r[size_t(t.Fields[0].Offset)], 4);
      std::memcpy(&amount, &r[size_t(t.Fields[2].Offset)], 8);
      const char* name = reinterpret_cast<const char*>(&r[size_t(t.Fields[1].Offset)]);
      return sumOf(id, name, strnlen(name, 9), amount);
    };
    t0 = Clock::now();
    long found = 0;
    double ourSeekSum = 0, ourScanSum = 0;
    for (int id : seekKeys) {
      std::memset(rec.data(), 0, rec.size());
      rec[0] = 1;
      std::memcpy(&rec[size_t(t.Fields[0].Offset)], &id, 4);
      if (f.Locate({0}, rec.data(), true, false, 0, 0)) {
        ++found;
        f.GetRecord(rec.data());
        ourSeekSum += fieldsOf(rec.data());
      }
    }
    const double ourSeek = Ms(t0);
    t0 = Clock::now();
    long read = 0;
    for (int lo : spanStarts) {
      f.SetRange({std::to_string(lo)}, 0, 0, {std::to_string(lo + kSpan - 1)});
      for (f.First(); !f.Eof(); f.Next()) {
        f.GetRecord(rec.data());
        ourScanSum += fieldsOf(rec.data());
        ++read;
      }
    }
    const double ourScan = Ms(t0);
    (void)db;
    f.Close();
    return {ourAppend, ourSeek, ourScan, double(found), double(read), ourSeekSum, ourScanSum};
  });

  const std::vector<double> lite = bench::FiguresInChild([&]() -> std::vector<double> {
    sqlite3* sq = nullptr;
    sqlite3_open((dir + "/t.sqlite").c_str(), &sq);
    sqlite3_exec(sq, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-4000;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(sq, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL); CREATE INDEX byname ON t(name);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sq, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
    auto t0 = Clock::now();
    sqlite3_exec(sq, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      std::string name = NameFor(i);
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, i * 0.5);
      if (sqlite3_step(ins) != SQLITE_DONE) std::fprintf(stderr, "sqlite insert: %s\n", sqlite3_errmsg(sq));
      sqlite3_reset(ins);
    }
    if (sqlite3_exec(sq, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "sqlite commit\n");
    const double sqAppend = Ms(t0);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(sq, "SELECT id, name, amount FROM t WHERE id = ?", -1, &sel, nullptr);
    t0 = Clock::now();
    long sqFound = 0;
    double sqSeekSum = 0, sqScanSum = 0;
    auto columnsOf = [&](sqlite3_stmt* st) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      return sumOf(sqlite3_column_int(st, 0), name, static_cast<size_t>(sqlite3_column_bytes(st, 1)),
                   sqlite3_column_double(st, 2));
    };
    for (int id : seekKeys) {
      sqlite3_bind_int(sel, 1, id);
      if (sqlite3_step(sel) == SQLITE_ROW) {
        ++sqFound;
        sqSeekSum += columnsOf(sel);
      }
      sqlite3_reset(sel);
    }
    const double sqSeek = Ms(t0);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(sq, "SELECT id, name, amount FROM t WHERE id BETWEEN ? AND ? ORDER BY id", -1, &scan, nullptr);
    t0 = Clock::now();
    long sqRead = 0;
    for (int lo : spanStarts) {
      sqlite3_bind_int(scan, 1, lo);
      sqlite3_bind_int(scan, 2, lo + kSpan - 1);
      while (sqlite3_step(scan) == SQLITE_ROW) {
        sqScanSum += columnsOf(scan);
        ++sqRead;
      }
      sqlite3_reset(scan);
    }
    const double sqScan = Ms(t0);
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_finalize(scan);
    sqlite3_close(sq);
    return {sqAppend, sqSeek, sqScan, double(sqFound), double(sqRead), sqSeekSum, sqScanSum};
  });
  std::filesystem::remove_all(dir);
  if (ours.size() != 7 || lite.size() != 7) {
    std::fprintf(stderr, "a side failed (corvel %zu figures, sqlite %zu)\n", ours.size(), lite.size());
    return 1;
  }
  const double ourAppend = ours[0], ourSeek = ours[1], ourScan = ours[2], ourSeekSum = ours[5], ourScanSum = ours[6];
  const long found = long(ours[3]), read = long(ours[4]);
  const double sqAppend = lite[0], sqSeek = lite[1], sqScan = lite[2], sqSeekSum = lite[5], sqScanSum = lite[6];
  const long sqFound = long(lite[3]), sqRead = long(lite[4]);

  const bool same = found == sqFound && read == sqRead && ourSeekSum == sqSeekSum && ourScanSum == sqScanSum;
  std::printf("records %d (corvel synced once after the appends; sqlite one durable transaction)\n", n);
  std::printf("append  corvel %10.1f ms  sqlite %10.1f ms  ratio %.2f (target <= 5)\n", ourAppend, sqAppend,
              ourAppend / sqAppend);
  std::printf("seek    corvel %10.1f ms  sqlite %10.1f ms  ratio %.2f (target <= 3)  found %ld/%ld\n", ourSeek,
              sqSeek, ourSeek / sqSeek, found, sqFound);
  std::printf("scan    corvel %10.1f ms  sqlite %10.1f ms  ratio %.2f (target <= 3)  read %ld/%ld\n", ourScan, sqScan,
              ourScan / sqScan, read, sqRead);
  std::printf("results %s (seek sums %.1f / %.1f, scan sums %.1f / %.1f)\n", same ? "agree" : "DIFFER", ourSeekSum,
              sqSeekSum, ourScanSum, sqScanSum);
  return same ? 0 : 3;
}
