// Queries with sub-selects beside SQLite, in one run on the same rows and disk:
//  (a) random queries of query_gen.h over tables of 1..100 rows (a fresh data set every 25
//      queries): each is run on both engines, the answers are compared as sorted rows, and the
//      time ratio ours / SQLite (parse, plan, run, read every row) is reported as median, 90th
//      percentile and worst, with the slowest queries and every disagreement;
//  (b) a correlated EXISTS (and its NOT EXISTS and IN forms) of an outer table over an inner
//      table with an index on the correlated column.
#include "subselect_bench.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "query_gen.h"

#ifdef SARNOV_BENCH_HAVE_QUERY
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"
#endif

namespace sqlbench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using TRows = std::vector<std::string>;

double Ms(Clock::time_point Start) { return std::chrono::duration<double, std::milli>(Clock::now() - Start).count(); }

// Numbers compare by value (3 and 3.0 alike), to six significant digits.
std::string NumberText(double V) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", V == 0 ? 0.0 : V);
  return buf;
}

class TLite {
public:
  explicit TLite(const std::string& Path) {
    if (sqlite3_open(Path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open " + Path);
  }
  ~TLite() { sqlite3_close(db_); }
  void Exec(const std::string& Sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string m = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + Sql + ": " + m);
    }
  }
  // The rows of Sql as text; false with Error on failure.
  bool Query(const std::string& Sql, TRows* Rows, std::string& Error) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      Error = sqlite3_errmsg(db_);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        if (c) row += "|";
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT: row += NumberText(sqlite3_column_double(s, c)); break;
          default: row += reinterpret_cast<const char*>(sqlite3_column_text(s, c)); break;
        }
      }
      if (Rows) Rows->push_back(row);
    }
    if (rc != SQLITE_DONE) Error = sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return rc == SQLITE_DONE;
  }

private:
  sqlite3* db_ = nullptr;
};

#ifdef SARNOV_BENCH_HAVE_QUERY
class TOurs {
public:
  explicit TOurs(const std::string& Path) {
    db_.SetDataBaseName(Path);
    db_.CreateDatabase();
    db_.SetExclusive(true);
    db_.Connect();
  }
  ~TOurs() {
    try {
      db_.Disconnect();
    } catch (...) {
    }
  }
  void Exec(const std::string& Sql) {
    sarnov::TVrkQuery q;
    q.SetDataBase(&db_);
    q.SetSQLText(Sql);
    q.ExecSQL();
  }
  sarnov::TVrkDataBase& Db() { return db_; }
  bool Query(const std::string& Sql, TRows* Rows, std::string& Error) {
    try {
      sarnov::TVrkQuery q;
      q.SetDataBase(&db_);
      q.SetSQLText(Sql);
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (int c = 0; c < q.FieldCount(); ++c) {
          const plat::data::TField& f = q.Fields()[c];
          if (c) row += "|";
          if (f.IsNull()) {
            row += "NULL";
            continue;
          }
          switch (f.DataType()) {
            case plat::data::TFieldType::ftString:
            case plat::data::TFieldType::ftWideString:
            case plat::data::TFieldType::ftFixedChar:
            case plat::data::TFieldType::ftMemo: row += f.AsString(); break;
            case plat::data::TFieldType::ftBoolean: row += f.AsBoolean() ? "1" : "0"; break;
            default: row += NumberText(f.AsFloat()); break;
          }
        }
        if (Rows) Rows->push_back(row);
      }
      q.Close();
      return true;
    } catch (const std::exception& e) {
      Error = e.what();
      return false;
    }
  }

private:
  sarnov::TVrkDataBase db_;
};
#endif

struct TResult {
  int Number = 0;  // the query's number in the run (--only)
  std::string Sql;
  double LiteMs = 0, OursMs = 0;
  double Ratio() const { return OursMs / std::max(LiteMs, 1e-3); }
};

double Percentile(std::vector<double> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const size_t i = std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size() - 1) + 0.5));
  return V[i];
}

// The least time of Runs runs of F (one run at least; further runs while the total stays
// under Budget milliseconds).
template <typename F>
double BestOf(int Runs, double Budget, F&& Run) {
  double best = 1e300, total = 0;
  for (int i = 0; i < Runs && (i == 0 || total < Budget); ++i) {
    const auto t = Clock::now();
    Run();
    const double ms = Ms(t);
    best = std::min(best, ms);
    total += ms;
  }
  return best;
}

void PrintRows(const char* Label, const TRows& Rows) {
  std::printf("    %s (%zu rows):", Label, Rows.size());
  for (size_t i = 0; i < Rows.size() && i < 12; ++i) std::printf(" [%s]", Rows[i].c_str());
  if (Rows.size() > 12) std::printf(" ...");
  std::printf("\n");
}

}  // namespace

#ifdef SARNOV_BENCH_HAVE_QUERY

int RunRandomQueries(const std::string& Dir, int Queries, uint32_t Seed, int MaxRows, int Only) {
  plat::file::TSyncOffScope syncOff;  // the data sets are made fresh for each group of queries
  std::mt19937 dataRng(Seed);
  TQueryGenerator gen(Seed * 7919u + 1);
  std::vector<TResult> results;
  int disagreements = 0, oursErrors = 0, liteErrors = 0, shownDiffs = 0, shownFailures = 0;
  std::map<std::string, int> failures;  // by message
  constexpr int kPerDataSet = 25;
  if (Only > 0) Queries = std::max(Queries, Only);
  std::printf("random queries: %d, seed %u, tables of 1..%d rows, a new data set every %d queries\n", Queries, Seed,
              MaxRows, kPerDataSet);
  std::fflush(stdout);
  const auto start = Clock::now();
  for (int done = 0; done < Queries;) {
    const std::string litePath = Dir + "/gen.sqlite", oursPath = Dir + "/gen.vdb";
    fs::remove(litePath);
    fs::remove_all(oursPath);
    const TDataSet data = MakeDataSet(dataRng, MaxRows);
    if (Only > 0 && (Only <= done || Only > done + kPerDataSet)) {
      // Another group's queries: only drawn, so that query Only comes out as in a full run.
      for (int q = 0; q < kPerDataSet && done < Queries; ++q, ++done) gen.Next();
      continue;
    }
    {
      TLite lite(litePath);
      TOurs ours(oursPath);
      lite.Exec("BEGIN");
      for (const std::string& s : data.Schema) lite.Exec(s), ours.Exec(s);
      ours.Db().StartTransaction();
      for (const std::string& s : data.Inserts) lite.Exec(s), ours.Exec(s);
      ours.Db().Commit();
      lite.Exec("COMMIT");
      for (int q = 0; q < kPerDataSet && done < Queries; ++q, ++done) {
        const std::string sql = gen.Next();
        if (Only > 0 && done + 1 != Only) continue;
        TRows a, b;
        std::string errA, errB;
        if (!lite.Query(sql, &a, errA)) {
          ++liteErrors;  // outside the common dialect: not counted
          continue;
        }
        TResult r;
        r.Number = done + 1;
        r.Sql = sql;
        r.LiteMs = BestOf(5, 5.0, [&] {
          std::string e;
          lite.Query(sql, nullptr, e);
        });
        const auto t = Clock::now();
        const bool ok = ours.Query(sql, &b, errB);
        r.OursMs = Ms(t);
        if (!ok) {
          ++oursErrors;
          const size_t cut = errB.find(" - ");
          ++failures[cut == std::string::npos ? errB : errB.substr(cut + 3)];
          if (shownFailures++ < 5)
            std::printf("  #%d ours failed (%d, %d, %d rows): %s\n    %s\n", r.Number, data.Rows[0], data.Rows[1],
                        data.Rows[2], sql.c_str(), errB.c_str());
          continue;
        }
        // The best of three runs, as for SQLite (one more while they stay short).
        if (r.OursMs < 250) r.OursMs = std::min(r.OursMs, BestOf(2, 250.0, [&] {
                                                  std::string e;
                                                  ours.Query(sql, nullptr, e);
                                                }));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a != b) {
          ++disagreements;
          if (shownDiffs++ < 20) {
            std::printf("  #%d answers differ (%d, %d, %d rows): %s\n", r.Number, data.Rows[0], data.Rows[1],
                        data.Rows[2], sql.c_str());
            PrintRows("sqlite", a);
            PrintRows("ours", b);
          }
        }
        results.push_back(r);
      }
    }
    fs::remove(litePath);
    fs::remove_all(oursPath);
  }
  std::vector<double> ratios;
  for (const TResult& r : results) ratios.push_back(r.Ratio());
  std::sort(results.begin(), results.end(), [](const TResult& x, const TResult& y) { return x.Ratio() > y.Ratio(); });
  std::printf("\n%zu queries compared in %.1f s; %d answers differ; ours failed on %d; sqlite refused %d\n",
              results.size(), Ms(start) / 1000, disagreements, oursErrors, liteErrors);
  for (const auto& [text, count] : failures) std::printf("  ours failed %d times: %s\n", count, text.c_str());
  std::printf("time ratio ours / sqlite: median %.1fx, 90th percentile %.1fx, worst %.1fx\n", Percentile(ratios, 0.5),
              Percentile(ratios, 0.9), ratios.empty() ? 0.0 : results.front().Ratio());
  std::printf("slowest against sqlite:\n");
  for (size_t i = 0; i < results.size() && i < 5; ++i)
    std::printf("  %7.1fx  ours %8.3f ms  sqlite %7.3f ms  #%d %s\n", results[i].Ratio(), results[i].OursMs,
                results[i].LiteMs, results[i].Number, results[i].Sql.c_str());
  std::fflush(stdout);
  return disagreements == 0 ? 0 : 3;
}

int RunCorrelatedExists(const std::string& Dir, int Rows) {
  const std::string litePath = Dir + "/exists.sqlite", oursPath = Dir + "/exists.vdb";
  fs::remove(litePath);
  fs::remove_all(oursPath);
  int status = 0;
  {
    TLite lite(litePath);
    TOurs ours(oursPath);
    {
      plat::file::TSyncOffScope syncOff;
      for (const char* s : {"CREATE TABLE o (id INTEGER, k INTEGER, pad VARCHAR(20))",
                            "CREATE TABLE i (id INTEGER, k INTEGER, pad VARCHAR(20))", "CREATE INDEX ik ON i (k)"}) {
        lite.Exec(s);
        ours.Exec(s);
      }
      std::mt19937 rng(4242);
      std::uniform_int_distribution<int> key(0, 2 * Rows - 1);
      lite.Exec("BEGIN");
      ours.Db().StartTransaction();
      sarnov::TVrkQuery ins;
      ins.SetDataBase(&ours.Db());
      ins.SetSQLText("INSERT INTO o (id, k, pad) VALUES (:id, :k, 'outer row')");
      ins.Prepare();
      sarnov::TVrkQuery ins2;
      ins2.SetDataBase(&ours.Db());
      ins2.SetSQLText("INSERT INTO i (id, k, pad) VALUES (:id, :k, 'inner row')");
      ins2.Prepare();
      for (int t = 0; t < 2; ++t) {
        sarnov::TVrkQuery& q = t == 0 ? ins : ins2;
        for (int r = 1; r <= Rows; ++r) {
          const int k = key(rng);
          lite.Exec(std::string("INSERT INTO ") + (t == 0 ? "o" : "i") + " (id, k, pad) VALUES (" + std::to_string(r) +
                    ", " + std::to_string(k) + ", '" + (t == 0 ? "outer row" : "inner row") + "')");
          q.ParamByName("id").SetAsInteger(r);
          q.ParamByName("k").SetAsInteger(k);
          q.ExecSQL();
        }
      }
      ours.Db().Commit();
      lite.Exec("COMMIT");
    }
    std::printf("\ncorrelated sub-selects, %d outer x %d inner rows, index on the inner column\n", Rows, Rows);
    std::printf("%-78s %10s %10s %8s\n", "query", "sqlite ms", "ours ms", "ratio");
    const char* queries[] = {
        "SELECT o.id FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k)",
        "SELECT COUNT(*) FROM o WHERE NOT EXISTS (SELECT * FROM i WHERE i.k = o.k)",
        "SELECT o.id FROM o WHERE o.id < 100 AND EXISTS (SELECT * FROM i WHERE i.k = o.k)",
        "SELECT o.id FROM o WHERE 0 < (SELECT COUNT(*) FROM i WHERE i.k = o.k)",
        "SELECT o.id FROM o WHERE o.k IN (SELECT i.k FROM i WHERE i.k = o.k)",
    };
    for (const char* sql : queries) {
      TRows a, b;
      std::string errA, errB;
      const auto t0 = Clock::now();
      lite.Query(sql, &a, errA);
      const double liteMs = std::min(Ms(t0), BestOf(3, 200.0, [&] {
                                       std::string e;
                                       lite.Query(sql, nullptr, e);
                                     }));
      const auto t1 = Clock::now();
      const bool ok = ours.Query(sql, &b, errB);
      double oursMs = Ms(t1);
      if (ok) oursMs = std::min(oursMs, BestOf(2, 1000.0, [&] {
                                  std::string e;
                                  ours.Query(sql, nullptr, e);
                                }));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      char ratio[32] = "-";
      if (ok) std::snprintf(ratio, sizeof ratio, "%.1fx", oursMs / std::max(liteMs, 1e-3));
      std::printf("%-78s %10.2f %10.2f %8s %s\n", sql, liteMs, oursMs, ratio,
                  !ok ? errB.c_str() : a != b ? "ANSWERS DIFFER" : "");
      if (!ok || a != b) status = 3;
      std::fflush(stdout);
    }
  }
  fs::remove(litePath);
  fs::remove_all(oursPath);
  return status;
}

#else

int RunRandomQueries(const std::string&, int, uint32_t, int, int) {
  std::printf("built without the query component\n");
  return 0;
}
int RunCorrelatedExists(const std::string&, int) { return 0; }

#endif

}  // namespace sqlbench
