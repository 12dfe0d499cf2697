// Commit latency through the journal for 1, 16 and 256 changed pages, beside SQLite changing
// as many 4 KB pages in its rollback-journal mode (journal_mode=DELETE) and in WAL mode, both
// with synchronous=FULL, and beside the plain writes plus one data sync that a commit without
// a journal costs. All in the same run, in the same folder. Counters: microseconds per commit
// of each side and the ratios ours / peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "engine/core/storage/vrkDisk.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kTablePages = 2048;  // pages each side may change

std::string JournalBenchDir() {
  const char* base = std::getenv("SARNOV_BENCH_DIR");
  std::string path = std::string(base ? base : ".") + "/sarnov-journal-bench";
  std::filesystem::create_directories(path);
  return path;
}

double Us(Clock::duration D) { return std::chrono::duration<double, std::micro>(D).count(); }

// Distinct random page numbers below kTablePages.
std::vector<uint32_t> PickPages(std::mt19937& Rng, uint32_t Count) {
  std::vector<uint32_t> all(kTablePages);
  for (uint32_t i = 0; i < kTablePages; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), Rng);
  all.resize(Count);
  return all;
}

#ifdef SARNOV_BENCH_HAVE_SQLITE
// A SQLite table whose rows fill one 4 KB page each: updating N rows changes N leaf pages.
struct TLite {
  TLite(const std::string& Name, const char* Mode) {
    std::filesystem::remove(Name);
    std::filesystem::remove(Name + "-journal");
    std::filesystem::remove(Name + "-wal");
    std::filesystem::remove(Name + "-shm");
    sqlite3_open(Name.c_str(), &db);
    std::string pragmas = std::string("PRAGMA page_size=4096; PRAGMA journal_mode=") + Mode +
                          "; PRAGMA synchronous=FULL; CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);";
    sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES (?1, ?2)", -1, &ins, nullptr);
    std::vector<uint8_t> row(3900, 0x33);
    for (uint32_t i = 0; i < kTablePages; ++i) {
      sqlite3_bind_int(ins, 1, static_cast<int>(i));
      sqlite3_bind_blob(ins, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "UPDATE t SET v = ?2 WHERE id = ?1", -1, &update, nullptr);
  }
  ~TLite() {
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  bool Commit(const std::vector<uint32_t>& Rows, std::vector<uint8_t>& Row) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t r : Rows) {
      ++Row[0];
      sqlite3_bind_int(update, 1, static_cast<int>(r));
      sqlite3_bind_blob(update, 2, Row.data(), static_cast<int>(Row.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(update) != SQLITE_DONE) return false;
      sqlite3_reset(update);
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* update = nullptr;
};
#endif

void BM_JournalCommit(benchmark::State& State) {
  const uint32_t changed = static_cast<uint32_t>(State.range(0));
  const std::string dir = JournalBenchDir();
  const std::string dbName = dir + "/journal.vrk";
  sarnov::TDiskMgr d;
  d.SetFileName(dbName);
  d.CreateNewFile(true);
  d.Open();
  const uint32_t first = d.AllocatePages(1, sarnov::afCached, sarnov::puRecord, kTablePages, nullptr);
  // The commit without a journal: the same pages written and one data sync.
  const std::string rawName = dir + "/raw.bin";
  int raw = ::open(rawName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (::ftruncate(raw, static_cast<off_t>(kTablePages) * kPage) != 0) State.SkipWithError("ftruncate");
#ifdef SARNOV_BENCH_HAVE_SQLITE
  TLite rollback(dir + "/rollback.sqlite", "DELETE");
  TLite wal(dir + "/wal.sqlite", "WAL");
  std::vector<uint8_t> row(3900, 0x44);
#endif
  std::vector<uint8_t> page(kPage, 0x11);
  std::mt19937 rng(static_cast<uint32_t>(changed));
  double ours = 0, plain = 0, del = 0, walUs = 0, n = 0;
  for (auto _ : State) {
    std::vector<uint32_t> pages = PickPages(rng, changed);
    auto t0 = Clock::now();
    d.StartTransaction();
    d.LockTable(1, sarnov::kLockWrite);
    for (uint32_t p : pages) {
      ++page[0];
      d.WritePages(first + p * kPage, 1, page.data(), 1, sarnov::afCached);
    }
    d.Commit();
    auto t1 = Clock::now();
    for (uint32_t p : pages)
      if (::pwrite(raw, page.data(), kPage, static_cast<off_t>(p) * kPage) != kPage) State.SkipWithError("pwrite");
    if (::fdatasync(raw) != 0) State.SkipWithError("fdatasync");
    auto t2 = Clock::now();
#ifdef SARNOV_BENCH_HAVE_SQLITE
    if (!rollback.Commit(pages, row)) State.SkipWithError("sqlite rollback-journal commit");
    auto t3 = Clock::now();
    if (!wal.Commit(pages, row)) State.SkipWithError("sqlite WAL commit");
    auto t4 = Clock::now();
    del += Us(t3 - t2);
    walUs += Us(t4 - t3);
#endif
    ours += Us(t1 - t0);
    plain += Us(t2 - t1);
    n += 1;
  }
  ::close(raw);
  d.Close();
  State.counters["sarnov_us"] = ours / n;
  State.counters["no_journal_us"] = plain / n;
#ifdef SARNOV_BENCH_HAVE_SQLITE
  State.counters["sqlite_delete_us"] = del / n;
  State.counters["sqlite_wal_us"] = walUs / n;
  State.counters["ratio_delete"] = del > 0 ? ours / del : 0;
  State.counters["ratio_wal"] = walUs > 0 ? ours / walUs : 0;
#endif
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalCommit)->ArgName("pages")->Arg(1)->Arg(16)->Arg(256)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
