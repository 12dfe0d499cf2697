// Blob chains and fixed-size records beside SQLite, both sides in the same run on the same
// disk: a 1 MB blob in 512-byte blocks beside a SQLite BLOB; 1,000,000 appends of 100-byte
// records through TRecordMgr beside as many SQLite inserts (each side in one transaction)
// and a scan in slot order beside a SQLite full scan. Equal terms: SQLite runs with page_size
// 4096, cache_size -4000, synchronous FULL and a DELETE journal; ours commits through its
// journal with its sync, and its transaction cache is bounded to the same 4000 KiB (the blob
// file opens with a page cache of that size too). Each blob write is one durable transaction on
// both sides. The million records run each side in its own process. Counters give the times
// per operation, the ratio (ours / SQLite) and the file sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/Stream.h"
#include "bench/support/ChildRun.h"

#ifdef SARNOV_BENCH_HAVE_SQLITE
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRecordSize = 100;
constexpr int kRecords = 1000000;
constexpr uint32_t kBlobSize = 1 << 20;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Files beside each other in one folder of the working disk (the current folder, or
// $SARNOV_BENCH_DIR), removed at the end of each benchmark.
struct TBenchFiles {
  TBenchFiles() {
    const char* base = std::getenv("SARNOV_BENCH_DIR");
    dir = std::string(base ? base : ".") + "/sarnov-records-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  double SizeMB(const std::string& Name) const {
    std::error_code ec;
    return static_cast<double>(std::filesystem::file_size(dir + "/" + Name, ec)) / (1 << 20);
  }
  std::string dir;
};

struct TSqlite {
  explicit TSqlite(const std::string& Name) {
    sqlite3_open(Name.c_str(), &db);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=-4000");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA journal_mode=DELETE");
  }
  ~TSqlite() { sqlite3_close(db); }
  bool Exec(const char* Sql) { return sqlite3_exec(db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, Sql, -1, &s, nullptr);
    return s;
  }
  sqlite3* db = nullptr;
};

// A database with the record store and the blob store of table 1, as a table opens them.
// With CacheFile the file first grows to 4000 free pages and opens again, so its page cache
// is the largest (1000 pages, 4 MB), the size of SQLite's.
struct TSarnov {
  explicit TSarnov(const std::string& Name, bool CacheFile = false) {
    sarnov::EngineSettings().TransactionCacheLimit = 4000ull * 1024;  // SQLite's cache_size=-4000
    disk.SetFileName(Name);
    disk.CreateNewFile(true);
    disk.Open();
    if (CacheFile) {
      disk.AllocatePages(2, sarnov::afCached, sarnov::puRecord, 4000, nullptr);
      disk.ReleaseAllPages(2, sarnov::puRecord, true);
      disk.Close();
      disk.Open();
    }
    for (auto* s : {&records, &blobs}) {
      s->SetDiskMgr(&disk);
      s->SetTableID(1);
      s->SetAccessFlags(sarnov::afCached);
      s->SetFirstEmptyValidated(true);
    }
    records.SetBlockSize(kRecordSize);
    records.SetUsage(sarnov::puRecord);
    records.Open();
    blobs.SetBlockSize(512);
    blobs.SetUsage(sarnov::puBlob);
    blobs.Open();
    chains.SetIOInterface(&blobs);
    chains.SetBlockSize(512);
    chains.Open();
    mgr.SetRecordSize(kRecordSize);
    mgr.Open(&records);
  }
  sarnov::TDiskMgr disk;
  sarnov::TDiskIOInterface records, blobs;
  sarnov::TBlobInterface chains;
  sarnov::TRecordMgr mgr;
};

void BM_Blob1MB(benchmark::State& State) {
  TBenchFiles files;
  TSarnov ours(files.dir + "/blob.vrk", true);
  TSqlite peer(files.dir + "/blob.sqlite");
  peer.Exec("CREATE TABLE t(b BLOB)");
  sqlite3_stmt* insert = peer.Prepare("INSERT INTO t(rowid, b) VALUES(1, ?)");
  sqlite3_stmt* select = peer.Prepare("SELECT b FROM t WHERE rowid = 1");
  std::string data(kBlobSize, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 9));
  plat::data::TMemoryStream in;
  in.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  double ourWrite = 0, ourRead = 0, peerWrite = 0, peerRead = 0, n = 0;
  for (auto _ : State) {
    auto t0 = Clock::now();
    ours.disk.StartTransaction();
    const uint32_t a = ours.chains.AddBlob(in);
    ours.disk.Commit();
    auto t1 = Clock::now();
    plat::data::TMemoryStream out;
    ours.chains.ReadBlob(a, kBlobSize, out);
    auto t2 = Clock::now();
    sqlite3_bind_blob(insert, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) State.SkipWithError("sqlite blob insert");
    sqlite3_reset(insert);
    auto t3 = Clock::now();
    sqlite3_step(select);
    benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
    const int got = sqlite3_column_bytes(select, 0);
    const bool same = got == static_cast<int>(kBlobSize) &&
                      std::memcmp(sqlite3_column_blob(select, 0), data.data(), kBlobSize) == 0;
    sqlite3_reset(select);
    auto t4 = Clock::now();
    if (out.Size() != kBlobSize || !same || std::memcmp(out.Memory(), data.data(), kBlobSize) != 0)
      State.SkipWithError("blob differs");
    ourWrite += Ms(t1 - t0);
    ourRead += Ms(t2 - t1);
    peerWrite += Ms(t3 - t2);
    peerRead += Ms(t4 - t3);
    ++n;
    State.PauseTiming();
    ours.disk.StartTransaction();
    ours.chains.DeleteBlob(a, kBlobSize);
    ours.disk.Commit();
    peer.Exec("DELETE FROM t");
    State.ResumeTiming();
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(select);
  State.counters["write_ms"] = ourWrite / n;
  State.counters["sqlite_write_ms"] = peerWrite / n;
  State.counters["write_ratio"] = ourWrite / peerWrite;
  State.counters["read_ms"] = ourRead / n;
  State.counters["sqlite_read_ms"] = peerRead / n;
  State.counters["read_ratio"] = ourRead / peerRead;
  // The chain's blocks (the file holds the 4000 pages made for the cache as well).
  State.counters["chain_mb"] = static_cast<double>((kBlobSize + 503) / 504 * 512) / (1 << 20);
  State.counters["sqlite_file_mb"] = files.SizeMB("blob.sqlite");
}
BENCHMARK(BM_Blob1MB)->Unit(benchmark::kMillisecond)->Iterations(20);

// Each side in its own process: append (one transaction), then a scan; figures: append ms,
// commit ms, scan ms, records seen, their byte sum.
void BM_Records1M(benchmark::State& State) {
  for (auto _ : State) {
    TBenchFiles files;
    std::vector<uint8_t> rec(kRecordSize);
    for (uint32_t i = 0; i < kRecordSize; ++i) rec[i] = static_cast<uint8_t>(i * 7);
    rec[0] = 1;  // in use

    const std::vector<double> ours = bench::FiguresInChild([&]() -> std::vector<double> {
      TSarnov ours(files.dir + "/records.vrk");
      auto t0 = Clock::now();
      ours.disk.StartTransaction();
      for (int i = 0; i < kRecords; ++i) {
        rec[6] = static_cast<uint8_t>(i);
        ours.mgr.AddRecord(rec.data());
      }
      auto tc = Clock::now();
      ours.disk.Commit();
      auto t1 = Clock::now();
      // Every block position of the store in slot order; records mark themselves in use.
      uint64_t sum = 0, count = 0;
      std::vector<uint32_t> slots;
      ours.records.ListAllocatedFixedBlocks(slots);
      for (uint32_t a : slots) {
        const sarnov::TBlockRef held = ours.mgr.ReadRecordByRef(a);
        const uint8_t* r = held.Data();
        if (r[0] != 1) continue;
        sum += r[6];
        ++count;
      }
      auto t2 = Clock::now();
      return {Ms(t1 - t0), Ms(t1 - tc), Ms(t2 - t1), double(count), double(sum)};
    });
    const std::vector<double> peer = bench::FiguresInChild([&]() -> std::vector<double> {
      TSqlite peer(files.dir + "/records.sqlite");
      peer.Exec("CREATE TABLE t(r BLOB)");
      auto t0 = Clock::now();
      peer.Exec("BEGIN");
      sqlite3_stmt* insert = peer.Prepare("INSERT INTO t(r) VALUES(?)");
      for (int i = 0; i < kRecords; ++i) {
        rec[6] = static_cast<uint8_t>(i);
        sqlite3_bind_blob(insert, 1, rec.data(), kRecordSize, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) return {};
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      if (!peer.Exec("COMMIT")) return {};
      auto t1 = Clock::now();
      uint64_t sum = 0, count = 0;
      sqlite3_stmt* scan = peer.Prepare("SELECT r FROM t");
      while (sqlite3_step(scan) == SQLITE_ROW) {
        const auto* r = static_cast<const uint8_t*>(sqlite3_column_blob(scan, 0));
        sum += r[6];
        ++count;
      }
      sqlite3_finalize(scan);
      auto t2 = Clock::now();
      return {Ms(t1 - t0), 0.0, Ms(t2 - t1), double(count), double(sum)};
    });
    if (ours.size() != 5 || peer.size() != 5) {
      State.SkipWithError("a side failed");
      continue;
    }
    if (ours[3] != kRecords || peer[3] != kRecords || ours[4] != peer[4]) State.SkipWithError("scan mismatch");

    State.counters["append_ms"] = ours[0];
    State.counters["sqlite_insert_ms"] = peer[0];
    State.counters["append_ratio"] = ours[0] / peer[0];
    State.counters["commit_ms"] = ours[1];
    State.counters["scan_ms"] = ours[2];
    State.counters["sqlite_scan_ms"] = peer[2];
    State.counters["scan_ratio"] = ours[2] / peer[2];
    State.counters["file_mb"] = files.SizeMB("records.vrk");
    State.counters["sqlite_file_mb"] = files.SizeMB("records.sqlite");
  }
}
BENCHMARK(BM_Records1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
#endif
