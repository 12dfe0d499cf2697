// Indexed tables beside SQLite, both sides in the same run on the same disk, each in a child
// process of its own: a table of an integer key, a 40-byte string, a float and a date time.
// SQLite: INTEGER PRIMARY KEY, WAL, synchronous=FULL, page_size 4096, cache_size -4000,
// prepared statements. Ours: unencrypted, journal on and synced, the transaction cache bounded
// to the same 4000 KiB and the page cache opened at 1000 pages (the file holds 4000 free pages
// for that, 15.6 MB of file_mb), records through TRecordMgr and keys through TIndexItem as the
// datasets call them. Lookups and the scan read every column on both sides; their sums are
// compared.
// For N = 10,000, 100,000 and 1,000,000: bulk insert of N records in random key order in one
// transaction; 100,000 random point lookups reading the record; a range scan of N/10
// consecutive keys reading each record; deleting a random N/10 in one transaction. Counters:
// milliseconds and microseconds per operation of each side, the ratios (ours / SQLite), file
// sizes and the peak resident memory of each side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "engine/core/index/vrkIndexUnit.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkRecord.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Variant.h"
#include "bench/support/ChildRun.h"

#ifdef SARNOV_BENCH_HAVE_SQLITE
namespace {

using Clock = std::chrono::steady_clock;
using namespace sarnov;
constexpr int kLookups = 100000;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// Peak resident memory since the last reset, in MB (Linux).
void ResetPeakMemory() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}
double PeakMemoryMB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

struct TBenchFiles {
  TBenchFiles() {
    const char* base = std::getenv("SARNOV_BENCH_DIR");
    dir = std::string(base ? base : ".") + "/sarnov-index-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  double SizeMB(const std::string& Name) const {
    std::error_code ec;
    double s = static_cast<double>(std::filesystem::file_size(dir + "/" + Name, ec));
    return ec ? 0 : s / (1 << 20);
  }
  std::string dir;
};

// The table: ID Integer (primary index "pk"), Name String(41), Value Float, Stamp DateTime.
struct TOurs {
  explicit TOurs(const std::string& Name) {
    EngineSettings().TransactionCacheLimit = 4000ull * 1024;  // SQLite's cache_size=-4000
    disk.SetFileName(Name);
    disk.CreateNewFile(true);
    disk.Open();
    // The page cache's size is set at open from the file's size: the file first grows to 4000
    // free pages and opens again, so the cache holds 1000 pages (4 MB), SQLite's bound.
    disk.AllocatePages(2, afCached, puRecord, 4000, nullptr);
    disk.ReleaseAllPages(2, puRecord, true);
    disk.Close();
    disk.Open();
    headers.SetDiskMgr(&disk);
    headers.SetBlockSize(kTableHeaderBlockSize);
    headers.SetUsage(puHeader);
    headers.SetGlobalHdrItem(ghUserHeaderFirstEmpty);
    headers.Open();
    mgr.SetMapAddress(kUserHeaderMapAddress);
    mgr.SetHeaderInterface(&headers);
    mgr.SetDiskMgr(&disk);
    mgr.Open();
    TTableDef def;
    const struct {
      const char* name;
      TFieldType type;
      int32_t size;
    } fields[] = {{"ID", TFieldType::ftInteger, 4}, {"Name", TFieldType::ftString, 41},
                  {"Value", TFieldType::ftFloat, 8}, {"Stamp", TFieldType::ftDateTime, 8}};
    int32_t n = 0;
    for (const auto& f : fields) {
      TInternalFieldItem* item = def.InternalFields->Add();
      item->FieldName = f.name;
      item->SetDataType(f.type);
      item->FieldSize = f.size;
      item->FieldIndex = n++;
    }
    def.InternalFields->SetDefaultOffsets();
    def.InternalFields->BuildFieldIndexes();
    def.RecordSize = def.InternalFields->RecordSize;
    def.SortOrder = TSortOrder::soASCII;
    const TInternalFieldItem* id = def.InternalFields->GetItem(0);
    TKeyFieldItem* k = def.KeyFields.Add();
    k->FieldName = "ID";
    k->DataType = TFieldType::ftInteger;
    k->FieldSize = 4;
    k->RecBufOffset = id->DataOffset;
    k->NullFlagOffset = id->NullFlagOffset;
    k->IndexName = "pk";
    TInternalIndexDef* pk = def.InternalIndexDefs.Add();
    pk->IndexName = "pk";
    pk->Primary = pk->Unique = true;
    pk->KeyDataOffset = 1;
    pk->MaximumKeySize = 15;
    mgr.CreateTableDef("Bench", def);
    conn.Assign(def);
    mgr.OpenTableDefConnection("Bench", conn);
    indexes.Assign(conn.InternalIndexDefs);
    indexes.AssignKeyFields(conn.KeyFields);
    indexes.SetIOInterface(conn.IndexStore);
    indexes.SetTableHeader(conn.Header);
    indexes.SetSortFunction(CompareTextFunc(conn.SortOrder));
    indexes.Open();
    records.Fields->Assign(*conn.InternalFields);
    records.Fields->SetDefaultOffsets();
    records.SetRecordSize(static_cast<uint32_t>(records.Fields->RecordSize));
    records.Open(conn.RecordStore);
    layout = conn.InternalFields.get();
    buffer.assign(records.RecordSize, 0);
  }
  ~TOurs() {
    indexes.Close();
    records.Close();
    mgr.CloseTableDefConnection(conn.TableID);
    mgr.Close();
  }
  void SaveHeader() {
    conn.Header->SetRecordFirstEmpty(conn.RecordStore->GetFirstEmpty());
    indexes.WriteIndexRoots();
    conn.Header->WriteHeader();
  }
  const uint8_t* Record(int32_t ID) {
    uint8_t* b = buffer.data();
    std::memset(b, 0, buffer.size());
    b[0] = 1;
    PutU32(b + 2, conn.TableID * 16 + 9);
    PutU32(b + 6, static_cast<uint32_t>(ID));
    for (int32_t i = 0; i < 4; ++i) b[14 + i] = 1;
    const TInternalFieldItem& idf = *layout->GetItem(0);
    const TInternalFieldItem& name = *layout->GetItem(1);
    const TInternalFieldItem& value = *layout->GetItem(2);
    const TInternalFieldItem& stamp = *layout->GetItem(3);
    std::memcpy(b + idf.DataOffset, &ID, 4);
    std::string text = "name-" + std::to_string(ID) + "-abcdefghijklmnopqrstuvwxyz0123";
    text.resize(40, 'x');
    PutU16(b + name.SizeMarkerOffset, 40);
    std::memcpy(b + name.DataOffset, text.data(), 40);
    double v = ID * 0.5, s = 45000.0 + ID / 86400.0;
    std::memcpy(b + value.DataOffset, &v, 8);
    std::memcpy(b + stamp.DataOffset, &s, 8);
    return b;
  }

  TDiskMgr disk;
  TDiskIOInterface headers;
  TDiskTableDefMgr mgr;
  TTableDef conn;
  TIndexManager indexes;
  TRecordMgr records;
  const TInternalFields* layout = nullptr;
  std::vector<uint8_t> buffer;
};

struct TSqlite {
  explicit TSqlite(const std::string& Name) {
    sqlite3_open(Name.c_str(), &db);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA cache_size=-4000");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value REAL, stamp REAL)");
  }
  ~TSqlite() { sqlite3_close(db); }
  void Exec(const char* Sql) { sqlite3_exec(db, Sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, Sql, -1, &s, nullptr);
    return s;
  }
  sqlite3* db = nullptr;
};

struct TTimes {
  double insert = 0, lookup = 0, scan = 0, erase = 0, peak = 0;
  double lookupSum = 0, scanSum = 0;  // every column of the rows read
  std::string error;
};

// Every column of a row in one number: the key, the name's bytes, the value and the stamp.
double RowSum(int32_t ID, const char* Name, size_t Length, double Value, double Stamp) {
  double s = ID + Value + Stamp + static_cast<double>(Length);
  for (size_t i = 0; i < Length; ++i) s += static_cast<unsigned char>(Name[i]);
  return s;
}

TTimes RunOurs(const std::string& File, const std::vector<int32_t>& Keys, const std::vector<int32_t>& Probes,
               int32_t ScanStart, const std::vector<int32_t>& Victims) {
  TTimes t;
  auto Fail = [&](const char* Message) {
    if (t.error.empty()) t.error = Message;
  };
  ResetPeakMemory();
  TOurs ours(File);
  TIndexItem& pk = *ours.indexes.GetItem(0);
  auto t0 = Clock::now();
  ours.disk.StartTransaction();
  for (int32_t id : Keys) {
    const uint8_t* rec = ours.Record(id);
    pk.SetKeyFromRecBuf(rec, nullptr);
    if (pk.FindKey(2) == 0) Fail("duplicate key");
    uint32_t a = ours.records.AddRecord(rec);
    pk.SetKeyFromRecBuf(rec, nullptr);
    pk.AddKey(a);
  }
  ours.SaveHeader();
  ours.disk.Commit();
  auto t1 = Clock::now();
  std::vector<uint8_t> rec(ours.records.RecordSize);
  const TInternalFieldItem& idf = *ours.layout->GetItem(0);
  const TInternalFieldItem& namef = *ours.layout->GetItem(1);
  const TInternalFieldItem& valuef = *ours.layout->GetItem(2);
  const TInternalFieldItem& stampf = *ours.layout->GetItem(3);
  auto rowSum = [&](const uint8_t* b) {
    int32_t id = 0;
    double value = 0, stamp = 0;
    std::memcpy(&id, b + idf.DataOffset, 4);
    std::memcpy(&value, b + valuef.DataOffset, 8);
    std::memcpy(&stamp, b + stampf.DataOffset, 8);
    const size_t length = GetU16(b + namef.SizeMarkerOffset);
    return RowSum(id, reinterpret_cast<const char*>(b + namef.DataOffset), length, value, stamp);
  };
  for (int32_t id : Probes) {
    pk.SetKeyFromVariants(plat::data::Variant(id), nullptr);
    if (pk.FindKey(2) != 0) Fail("lookup missed");
    ours.records.ReadRecord(pk.GetRecordAddress(), rec.data(), false);
    t.lookupSum += rowSum(rec.data());
  }
  auto t2 = Clock::now();
  pk.SetKeyFromVariants(plat::data::Variant(ScanStart), nullptr);
  pk.FindKey(3);
  size_t scanned = 0;
  for (size_t i = 0; i < Keys.size() / 10; ++i) {
    ours.records.ReadRecord(pk.GetRecordAddress(), rec.data(), false);
    t.scanSum += rowSum(rec.data());
    ++scanned;
    if (!pk.Next()) break;
  }
  auto t3 = Clock::now();
  ours.disk.StartTransaction();
  for (int32_t id : Victims) {
    pk.SetKeyFromVariants(plat::data::Variant(id), nullptr);
    if (pk.FindKey(2) != 0) Fail("delete missed");
    uint32_t a = pk.GetRecordAddress();
    pk.DeleteKey();
    ours.records.DeleteRecord(a);
  }
  ours.SaveHeader();
  ours.disk.Commit();
  auto t4 = Clock::now();
  if (scanned != Keys.size() / 10) Fail("short scan");
  t.insert = Ms(t1 - t0);
  t.lookup = Ms(t2 - t1);
  t.scan = Ms(t3 - t2);
  t.erase = Ms(t4 - t3);
  t.peak = PeakMemoryMB();
  return t;
}

TTimes RunSqlite(const std::string& File, const std::vector<int32_t>& Keys, const std::vector<int32_t>& Probes,
                 int32_t ScanStart, const std::vector<int32_t>& Victims) {
  TTimes t;
  auto Fail = [&](const char* Message) {
    if (t.error.empty()) t.error = Message;
  };
  ResetPeakMemory();
  TSqlite peer(File);
  sqlite3_stmt* insert = peer.Prepare("INSERT INTO t(id, name, value, stamp) VALUES(?, ?, ?, ?)");
  sqlite3_stmt* select = peer.Prepare("SELECT id, name, value, stamp FROM t WHERE id = ?");
  sqlite3_stmt* scan = peer.Prepare("SELECT id, name, value, stamp FROM t WHERE id >= ? ORDER BY id LIMIT ?");
  sqlite3_stmt* erase = peer.Prepare("DELETE FROM t WHERE id = ?");
  auto t0 = Clock::now();
  peer.Exec("BEGIN");
  for (int32_t id : Keys) {
    std::string text = "name-" + std::to_string(id) + "-abcdefghijklmnopqrstuvwxyz0123";
    text.resize(40, 'x');
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, text.data(), 40, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, id * 0.5);
    sqlite3_bind_double(insert, 4, 45000.0 + id / 86400.0);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  peer.Exec("COMMIT");
  auto t1 = Clock::now();
  auto rowSum = [](sqlite3_stmt* s) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    return RowSum(sqlite3_column_int(s, 0), name, static_cast<size_t>(sqlite3_column_bytes(s, 1)),
                  sqlite3_column_double(s, 2), sqlite3_column_double(s, 3));
  };
  for (int32_t id : Probes) {
    sqlite3_bind_int(select, 1, id);
    if (sqlite3_step(select) != SQLITE_ROW) Fail("sqlite lookup");
    t.lookupSum += rowSum(select);
    sqlite3_reset(select);
  }
  auto t2 = Clock::now();
  sqlite3_bind_int(scan, 1, ScanStart);
  sqlite3_bind_int(scan, 2, static_cast<int>(Keys.size() / 10));
  size_t scanned = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    t.scanSum += rowSum(scan);
    ++scanned;
  }
  sqlite3_reset(scan);
  auto t3 = Clock::now();
  peer.Exec("BEGIN");
  for (int32_t id : Victims) {
    sqlite3_bind_int(erase, 1, id);
    if (sqlite3_step(erase) != SQLITE_DONE || sqlite3_changes(peer.db) != 1) Fail("sqlite delete");
    sqlite3_reset(erase);
  }
  peer.Exec("COMMIT");
  auto t4 = Clock::now();
  if (scanned != Keys.size() / 10) Fail("sqlite short scan");
  for (auto* s : {insert, select, scan, erase}) sqlite3_finalize(s);
  t.insert = Ms(t1 - t0);
  t.lookup = Ms(t2 - t1);
  t.scan = Ms(t3 - t2);
  t.erase = Ms(t4 - t3);
  t.peak = PeakMemoryMB();
  return t;
}

// Runs Work in a child process; its times come back through a pipe.
TTimes InChild(const std::function<TTimes()>& Work) {
  const bench::TChildRun run = bench::RunInChild([&](const bench::TEmitText& Emit) {
    TTimes r;
    try {
      r = Work();
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    std::ostringstream out;
    out.precision(17);
    out << r.insert << ' ' << r.lookup << ' ' << r.scan << ' ' << r.erase << ' ' << r.peak << ' ' << r.lookupSum << ' '
        << r.scanSum << ' ' << r.error;
    Emit(out.str());
  });
  TTimes t;
  std::istringstream in(run.Text);
  if (!(in >> t.insert >> t.lookup >> t.scan >> t.erase >> t.peak >> t.lookupSum >> t.scanSum)) {
    t.error = "the child process failed";
    return t;
  }
  std::getline(in, t.error);
  if (!t.error.empty() && t.error[0] == ' ') t.error.erase(0, 1);
  return t;
}

void BM_IndexedTable(benchmark::State& State) {
  const int32_t n = static_cast<int32_t>(State.range(0));
  std::mt19937 rng(2024);
  std::vector<int32_t> keys(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i + 1;
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<int32_t> probes(kLookups);
  for (auto& p : probes) p = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
  int32_t scanStart = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(n - n / 10));
  std::vector<int32_t> victims(keys.begin(), keys.begin() + n / 10);
  std::shuffle(victims.begin(), victims.end(), rng);
  for (auto _ : State) {
    TBenchFiles files;
    TTimes ours = InChild([&] { return RunOurs(files.dir + "/t.vrk", keys, probes, scanStart, victims); });
    double ourSize = files.SizeMB("t.vrk");
    TTimes peer = InChild([&] { return RunSqlite(files.dir + "/t.sqlite", keys, probes, scanStart, victims); });
    if (!ours.error.empty()) State.SkipWithError(("ours: " + ours.error).c_str());
    if (!peer.error.empty()) State.SkipWithError(("sqlite: " + peer.error).c_str());
    if (ours.lookupSum != peer.lookupSum || ours.scanSum != peer.scanSum) State.SkipWithError("results differ");
    double peerSize = files.SizeMB("t.sqlite") + files.SizeMB("t.sqlite-wal");
    auto& c = State.counters;
    c["insert_ms"] = ours.insert;
    c["sqlite_insert_ms"] = peer.insert;
    c["insert_ratio"] = ours.insert / peer.insert;
    c["insert_us_op"] = ours.insert * 1000 / n;
    c["sqlite_insert_us_op"] = peer.insert * 1000 / n;
    c["lookup_ratio"] = ours.lookup / peer.lookup;
    c["lookup_us_op"] = ours.lookup * 1000 / kLookups;
    c["sqlite_lookup_us_op"] = peer.lookup * 1000 / kLookups;
    c["scan_ratio"] = ours.scan / peer.scan;
    c["scan_us_op"] = ours.scan * 1000 / (n / 10);
    c["sqlite_scan_us_op"] = peer.scan * 1000 / (n / 10);
    c["delete_ratio"] = ours.erase / peer.erase;
    c["delete_us_op"] = ours.erase * 1000 / (n / 10);
    c["sqlite_delete_us_op"] = peer.erase * 1000 / (n / 10);
    c["file_mb"] = ourSize;
    c["sqlite_file_mb"] = peerSize;
    c["peak_mb"] = ours.peak;
    c["sqlite_peak_mb"] = peer.peak;
  }
}
BENCHMARK(BM_IndexedTable)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
#endif
