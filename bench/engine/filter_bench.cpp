// Filters over 1,000,000 rows beside SQLite with the same rows and indexes, both in memory:
// ID, Qty Integer (non-unique index, about 10 rows a value), Price Float (no index), Name
// String(20) (index). SQLite runs prepared statements and collects rowids into a vector.
// Ours: TVrkBaseFilterEvaluator over a TVrkMemoryTable; "address order" is the SQL engine's
// path, "master order" the dataset's (results in primary-key order). Counters: microseconds
// per query of each side and the ratio ours / SQLite; for Qty = c the speed-up of its index.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "engine/core/expr/vrkBaseFilter.h"
#include "engine/core/expr/vrkTableRowSource.h"

namespace {

using namespace sarnov;
using plat::data::Variant;

constexpr int kRows = 1000000;
constexpr int kQtyValues = 100000;

struct TData {
  TVrkMemoryTable Table{TSortOrder::soASCII};
  TTableList Tables;
#ifdef SARNOV_BENCH_HAVE_SQLITE
  sqlite3* Db = nullptr;
#endif
  TData() {
    Table.AddField("ID", TFieldType::ftInteger);
    Table.AddField("Qty", TFieldType::ftInteger);
    Table.AddField("Price", TFieldType::ftFloat);
    Table.AddField("Name", TFieldType::ftString, 20);
    Table.AddIndex("pk", {{"ID"}}, true);
    Table.AddIndex("byqty", {{"Qty"}}, false);
    Table.AddIndex("byname", {{"Name"}}, false);
    Table.Open();
    TTableNameItem* Item = Tables.Add();
    Item->TableName = "T";
    Item->SetFields(&Table.Fields());
    std::mt19937 Rng(42);
    std::vector<std::tuple<int32_t, int32_t, double, std::string>> Rows;
    Rows.reserve(kRows);
    for (int i = 1; i <= kRows; ++i)
      Rows.emplace_back(i, static_cast<int32_t>(Rng() % kQtyValues), (Rng() % 1000000) / 1000.0,
                        "name" + std::to_string(Rng() % 200000));
#ifdef SARNOV_BENCH_HAVE_SQLITE
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Qty INTEGER, Price REAL, Name TEXT);"
                     "CREATE INDEX byqty ON t(Qty); CREATE INDEX byname ON t(Name); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* Ins = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &Ins, nullptr);
#endif
    for (const auto& [Id, Qty, Price, Name] : Rows) {
      Table.Insert({Variant(Id), Variant(Qty), Variant(Price), Variant(Name)});
#ifdef SARNOV_BENCH_HAVE_SQLITE
      sqlite3_bind_int(Ins, 1, Id);
      sqlite3_bind_int(Ins, 2, Qty);
      sqlite3_bind_double(Ins, 3, Price);
      sqlite3_bind_text(Ins, 4, Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(Ins);
      sqlite3_reset(Ins);
#endif
    }
#ifdef SARNOV_BENCH_HAVE_SQLITE
    sqlite3_finalize(Ins);
    sqlite3_exec(Db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
#endif
  }
};

TData& Data() {
  static TData* D = new TData();  // built once per run, kept to the end
  return *D;
}

double Micros(const std::function<void()>& F, int Repeat) {
  auto T0 = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeat; ++i) F();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - T0).count() / Repeat;
}

// A filter of ours kept between runs, as a dataset keeps its filter evaluator.
struct TOurFilter {
  TOurFilter(const std::string& Text, bool AddressOrder, bool UseIndexes, const std::string& Master)
      : Source(Data().Table, Master) {
    TData& D = Data();
    if (UseIndexes) D.Table.AddIndexQueries(F.IndexQueries());
    F.SetDataProvider(&Source);
    F.SetTableList(&D.Tables);
    F.SetFilterText(Text);
    F.SetAddressOrder(AddressOrder);
    F.SetNullIsUnknown(true);
  }
  // Parse, optimize and evaluate.
  size_t Execute() {
    F.Execute();
    return F.ResultList.size();
  }
  // Evaluate the filter parsed before (index searches and candidates again).
  size_t Evaluate() {
    F.Evaluate();
    return F.ResultList.size();
  }
  TVrkTableDataProvider Source;
  TVrkBaseFilterEvaluator F;
};

#ifdef SARNOV_BENCH_HAVE_SQLITE
size_t RunSqlite(const std::string& Sql) {
  static std::map<std::string, sqlite3_stmt*> Prepared;
  sqlite3_stmt*& S = Prepared[Sql];
  if (!S) sqlite3_prepare_v2(Data().Db, Sql.c_str(), -1, &S, nullptr);
  std::vector<int64_t> Ids;
  while (sqlite3_step(S) == SQLITE_ROW) Ids.push_back(sqlite3_column_int64(S, 0));
  sqlite3_reset(S);
  return Ids.size();
}
#endif

void Compare(benchmark::State& St, const std::string& Ours, const std::string& Theirs, int Repeat,
             bool AddressOrder, const std::string& Master) {
  Data();
  size_t N = 0;
  double ExecUs = 0, EvalUs = 0, TheirsUs = 0;
  TOurFilter Filter(Ours, AddressOrder, true, Master);
  Filter.Execute();
  for (auto _ : St) {
    ExecUs = Micros([&] { N = Filter.Execute(); }, Repeat);
    EvalUs = Micros([&] { N = Filter.Evaluate(); }, Repeat);
#ifdef SARNOV_BENCH_HAVE_SQLITE
    size_t M = 0;
    RunSqlite(Theirs);
    TheirsUs = Micros([&] { M = RunSqlite(Theirs); }, Repeat);
    if (M != N) St.SkipWithError("result counts differ");
#endif
  }
  St.counters["rows"] = static_cast<double>(N);
  St.counters["ours_execute_us"] = ExecUs;
  St.counters["ours_prepared_us"] = EvalUs;
  St.counters["sqlite_us"] = TheirsUs;
  St.counters["ratio_prepared"] = TheirsUs > 0 ? EvalUs / TheirsUs : 0;
  St.counters["ratio_execute"] = TheirsUs > 0 ? ExecUs / TheirsUs : 0;
}

void BM_QtyEqual_AddressOrder(benchmark::State& St) {
  Compare(St, "Qty = 4242", "SELECT ID FROM t WHERE Qty = 4242", 20000, true, "");
}
void BM_QtyEqual_MasterOrder(benchmark::State& St) {
  Compare(St, "Qty = 4242", "SELECT ID FROM t WHERE Qty = 4242", 3, false, "pk");
}
void BM_QtyBetween_AddressOrder(benchmark::State& St) {
  Compare(St, "Qty BETWEEN 5000 AND 5999", "SELECT ID FROM t WHERE Qty BETWEEN 5000 AND 5999", 200, true, "");
}
void BM_QtyBetween_MasterOrder(benchmark::State& St) {
  Compare(St, "Qty BETWEEN 5000 AND 5999", "SELECT ID FROM t WHERE Qty BETWEEN 5000 AND 5999", 3, false, "pk");
}
void BM_PriceScan(benchmark::State& St) {
  Compare(St, "Price > 990", "SELECT ID FROM t WHERE Price > 990", 3, true, "");
}
void BM_QtyEqual_IndexSpeedUp(benchmark::State& St) {
  Data();
  double With = 0, Without = 0;
  for (auto _ : St) {
    TOurFilter Indexed("Qty = 4242", true, true, ""), Plain("Qty = 4242", true, false, "");
    With = Micros([&] { Indexed.Execute(); }, 2000);
    Without = Micros([&] { Plain.Execute(); }, 3);
  }
  St.counters["with_index_us"] = With;
  St.counters["without_index_us"] = Without;
  St.counters["speed_up"] = With > 0 ? Without / With : 0;
}

BENCHMARK(BM_QtyEqual_AddressOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtyEqual_MasterOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtyBetween_AddressOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtyBetween_MasterOrder)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PriceScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtyEqual_IndexSpeedUp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
