// Page I/O of the database file beside the physical limit, and the latency of a one-page
// commit beside SQLite's commit of one row. Each benchmark measures both sides in the same
// run on the same disk and reports the ratio as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkFile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = 8192;  // 32 MB: eight times the largest page cache
constexpr int kBatch = 256;

// Benchmark files live beside each other in one folder of the working disk (the current
// folder, or $SARNOV_BENCH_DIR), removed again at exit.
struct TBenchDir {
  TBenchDir() {
    const char* base = std::getenv("SARNOV_BENCH_DIR");
    path = std::string(base ? base : ".") + "/sarnov-storage-bench";
    std::filesystem::create_directories(path);
  }
  ~TBenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& BenchDir() {
  static TBenchDir dir;
  return dir.path;
}

// A file of kPages pages of varied bytes.
const std::string& DataFile() {
  static std::string name = [] {
    std::string n = BenchDir() + "/pages.vrk";
    int fd = ::open(n.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::vector<uint8_t> chunk(kPage * 256);
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < kPages / 256; ++i) {
      for (auto& b : chunk) b = static_cast<uint8_t>(rng());
      if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(i) * chunk.size()) < 0) std::abort();
    }
    ::fsync(fd);
    ::close(fd);
    return n;
  }();
  return name;
}

void OpenPageFile(sarnov::TVrkFile& F) {
  const std::string& key = sarnov::EngineSettings().ScrambleKey;
  F.SetXORKeyBuf(key.data(), key.size());
  const std::string& master = sarnov::EngineSettings().DefaultMasterKey;
  F.SetBlowKeyBuf(master.data(), master.size());
  F.OpenVrkFile(DataFile());
  F.SetCacheEnabled(true);
}

double Ns(Clock::duration D) { return std::chrono::duration<double, std::nano>(D).count(); }

void Report(benchmark::State& State, double Ours, double Peer, double Ops, const char* PeerName) {
  State.counters["sarnov_us"] = Ours / Ops / 1000.0;
  State.counters[std::string(PeerName) + "_us"] = Peer / Ops / 1000.0;
  State.counters["ratio"] = Peer > 0 ? Ours / Peer : 0;
}

// Random page reads through the page file (cache on) beside raw pread of the same pages.
void BM_RandomPageRead(benchmark::State& State) {
  const uint8_t flags = sarnov::kEncryptionAccessFlags[State.range(0)];
  sarnov::TVrkFile f;
  OpenPageFile(f);
  int raw = ::open(DataFile().c_str(), O_RDONLY);
  std::vector<uint8_t> buf(kPage);
  std::mt19937 rng(1);
  std::vector<uint32_t> addr(kBatch);
  double ours = 0, peer = 0, ops = 0;
  for (auto _ : State) {
    for (auto& a : addr) a = (rng() % kPages) * kPage;
    auto t0 = Clock::now();
    for (uint32_t a : addr) f.SeekAndRead(buf.data(), a, kPage, 1, flags);
    auto t1 = Clock::now();
    for (uint32_t a : addr)
      if (::pread(raw, buf.data(), kPage, a) != kPage) State.SkipWithError("pread");
    auto t2 = Clock::now();
    ours += Ns(t1 - t0);
    peer += Ns(t2 - t1);
    ops += kBatch;
    benchmark::DoNotOptimize(buf.data());
  }
  ::close(raw);
  Report(State, ours, peer, ops, "pread");
  State.counters["cache_hit_pct"] =
      100.0 * static_cast<double>(f.PageCache().Hits) / static_cast<double>(f.PageCache().Hits + f.PageCache().Misses);
}
BENCHMARK(BM_RandomPageRead)->ArgName("encryption")->Arg(0)->Arg(1)->Arg(2);

// Random whole-page writes (write-through) beside raw pwrite of the same pages.
void BM_RandomPageWrite(benchmark::State& State) {
  const uint8_t flags = sarnov::kEncryptionAccessFlags[State.range(0)];
  sarnov::TVrkFile f;
  OpenPageFile(f);
  int raw = ::open(DataFile().c_str(), O_RDWR);
  std::vector<uint8_t> buf(kPage, 0x5A);
  std::mt19937 rng(2);
  std::vector<uint32_t> addr(kBatch);
  double ours = 0, peer = 0, ops = 0;
  for (auto _ : State) {
    for (auto& a : addr) a = (rng() % kPages) * kPage;
    auto t0 = Clock::now();
    for (uint32_t a : addr) f.SeekAndWrite(buf.data(), a, kPage, 1, flags);
    auto t1 = Clock::now();
    for (uint32_t a : addr)
      if (::pwrite(raw, buf.data(), kPage, a) != kPage) State.SkipWithError("pwrite");
    auto t2 = Clock::now();
    ours += Ns(t1 - t0);
    peer += Ns(t2 - t1);
    ops += kBatch;
  }
  ::close(raw);
  Report(State, ours, peer, ops, "pwrite");
}
BENCHMARK(BM_RandomPageWrite)->ArgName("encryption")->Arg(0)->Arg(1)->Arg(2);

#ifdef SARNOV_BENCH_HAVE_SQLITE
// The calling thread's voluntary context switches so far: each is a sleep in the kernel (a
// sync, a wait for a lock, a disk read).
long Sleeps() {
  struct rusage u;
  return ::getrusage(RUSAGE_THREAD, &u) == 0 ? u.ru_nvcsw : 0;
}

// One page written and committed (table lock, commit, fdatasync) beside SQLite committing
// one row in WAL mode with synchronous=FULL, in the same folder. sarnov_sleeps: the engine's
// sleeps in the kernel per commit.
void BM_OnePageCommit(benchmark::State& State) {
  const std::string dbName = BenchDir() + "/commit.vrk";
  const std::string liteName = BenchDir() + "/commit.sqlite";
  std::filesystem::remove(liteName);
  std::filesystem::remove(liteName + "-wal");
  std::filesystem::remove(liteName + "-shm");
  sarnov::TDiskMgr d;
  d.SetFileName(dbName);
  d.CreateNewFile(true);
  d.Open();
  std::vector<uint8_t> page(kPage, 0x11);
  const uint32_t addr = d.AllocatePages(1, sarnov::afCached, sarnov::puRecord, 1, page.data());

  sqlite3* lite = nullptr;
  sqlite3_open(liteName.c_str(), &lite);
  sqlite3_exec(lite, "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(lite, "INSERT INTO t(v) VALUES (?1)", -1, &insert, nullptr);
  std::vector<uint8_t> row(100, 0x22);

  double ours = 0, peer = 0, ops = 0;
  long sleeps = 0;
  uint32_t n = 0;
  for (auto _ : State) {
    const long s0 = Sleeps();
    auto t0 = Clock::now();
    d.StartTransaction();
    d.LockTable(1, sarnov::kLockWrite);
    page[0] = static_cast<uint8_t>(++n);
    d.WritePages(addr, 1, page.data(), 1, sarnov::afCached);
    d.Commit();
    auto t1 = Clock::now();
    sleeps += Sleeps() - s0;
    sqlite3_bind_blob(insert, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError("sqlite insert");
    sqlite3_reset(insert);
    auto t2 = Clock::now();
    ours += Ns(t1 - t0);
    peer += Ns(t2 - t1);
    ops += 1;
  }
  sqlite3_finalize(insert);
  sqlite3_close(lite);
  d.Close();
  Report(State, ours, peer, ops, "sqlite_wal_full");
  State.counters["sarnov_sleeps"] = static_cast<double>(sleeps) / ops;
}
BENCHMARK(BM_OnePageCommit)->Iterations(300);
#endif

}  // namespace
