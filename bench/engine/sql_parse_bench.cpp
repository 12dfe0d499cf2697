// Tokenising, parsing and analysing five statements typical of the SQL window through the
// statement driver (each kind's clause order, tables resolved from a catalog), beside
// sqlite3_prepare_v2 of the same statements on the same schema.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/access/sql/support/SqlDriver.h"

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using sarnov::TFieldType;
using sarnov::sqltest::TSqlCatalog;
using sarnov::sqltest::TSqlDriver;

std::string WideColumns() {
  std::string S;
  for (int I = 1; I <= 50; ++I) S += (I > 1 ? ", c" : "c") + std::to_string(I);
  return S;
}

std::string WideValues() {
  std::string S;
  for (int I = 1; I <= 50; ++I) {
    if (I > 1) S += ", ";
    S += I % 3 == 0 ? "'text " + std::to_string(I) + "'" : I % 3 == 1 ? std::to_string(I * 7) : "1.5";
  }
  return S;
}

const std::vector<std::string>& Statements() {
  static const std::vector<std::string> S = {
      // 0: join with grouping and HAVING
      "SELECT c.region, COUNT(*) AS n, SUM(o.amount) AS total FROM customers c "
      "INNER JOIN orders o ON c.id = o.cust_id WHERE o.amount > 10 AND o.qty < 100 "
      "GROUP BY c.region HAVING SUM(o.amount) > 1000 ORDER BY c.region",
      // 1: correlated sub-select
      "SELECT c.id, c.name FROM customers c WHERE EXISTS (SELECT * FROM orders o "
      "WHERE o.cust_id = c.id AND o.amount > 100) AND c.region = 'north'",
      // 2: 50-column INSERT
      "INSERT INTO wide (" + WideColumns() + ") VALUES (" + WideValues() + ")",
      // 3: UPDATE with expressions
      "UPDATE orders SET amount = amount * 1.1 + 5, qty = qty - 1, note = UPPER(note) "
      "WHERE cust_id = 7 AND amount < 500",
      // 4: schema statement
      "CREATE TABLE audit (id INTEGER, name VARCHAR(40), amount DECIMAL(10,2), "
      "created TIMESTAMP, flag BOOLEAN)",
  };
  return S;
}

const TSqlCatalog& BenchCatalog() {
  static const TSqlCatalog C = [] {
    using FT = TFieldType;
    TSqlCatalog Cat;
    Cat.AddTable("customers", {{"id", FT::ftInteger, 4}, {"name", FT::ftString, 41},
                               {"region", FT::ftString, 21}});
    Cat.AddTable("orders", {{"id", FT::ftInteger, 4}, {"cust_id", FT::ftInteger, 4},
                            {"amount", FT::ftFloat, 8}, {"qty", FT::ftInteger, 4},
                            {"note", FT::ftString, 81}});
    std::vector<std::tuple<std::string, TFieldType, int32_t>> Wide;
    for (int I = 1; I <= 50; ++I) {
      if (I % 3 == 0) Wide.emplace_back("c" + std::to_string(I), FT::ftString, 21);
      else if (I % 3 == 1) Wide.emplace_back("c" + std::to_string(I), FT::ftInteger, 4);
      else Wide.emplace_back("c" + std::to_string(I), FT::ftFloat, 8);
    }
    Cat.AddTable("wide", Wide);
    return Cat;
  }();
  return C;
}

void BM_SarnovParse(benchmark::State& State) {
  const std::string& Text = Statements()[static_cast<size_t>(State.range(0))];
  TSqlDriver D(BenchCatalog());
  if (!D.Run(Text).Ok) {
    State.SkipWithError(("statement fails: " + D.Run(Text).Error).c_str());
    return;
  }
  for (auto _ : State) {
    auto R = D.Run(Text);
    benchmark::DoNotOptimize(R.Ok);
  }
}
BENCHMARK(BM_SarnovParse)->DenseRange(0, 4);

#ifdef SARNOV_BENCH_HAVE_SQLITE
void BM_SqlitePrepare(benchmark::State& State) {
  const std::string& Text = Statements()[static_cast<size_t>(State.range(0))];
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  std::string Wide = "CREATE TABLE wide (";
  for (int I = 1; I <= 50; ++I)
    Wide += (I > 1 ? ", c" : "c") + std::to_string(I) +
            (I % 3 == 0 ? " VARCHAR(20)" : I % 3 == 1 ? " INTEGER" : " REAL");
  Wide += ");";
  const std::string Schema =
      "CREATE TABLE customers (id INTEGER, name VARCHAR(40), region VARCHAR(20));"
      "CREATE TABLE orders (id INTEGER, cust_id INTEGER, amount REAL, qty INTEGER, "
      "note VARCHAR(80));" + Wide;
  if (sqlite3_exec(Db, Schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    State.SkipWithError("schema fails");
    sqlite3_close(Db);
    return;
  }
  for (auto _ : State) {
    sqlite3_stmt* Stmt = nullptr;
    int Rc = sqlite3_prepare_v2(Db, Text.c_str(), static_cast<int>(Text.size()), &Stmt, nullptr);
    if (Rc != SQLITE_OK) {
      State.SkipWithError(sqlite3_errmsg(Db));
      break;
    }
    sqlite3_finalize(Stmt);
  }
  sqlite3_close(Db);
}
BENCHMARK(BM_SqlitePrepare)->DenseRange(0, 4);
#endif

}  // namespace
