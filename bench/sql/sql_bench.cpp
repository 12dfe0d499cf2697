// SQL workloads beside SQLite, on the same rows and disk in one run.
//
//   bench_sql                   sub-selects, short run (seconds): random queries over small
//                               tables and a correlated EXISTS (subselect_bench.cpp)
//   bench_sql --long            the same with many more queries and a larger EXISTS
//   bench_sql --queries N --seed S --exists ROWS   sizes of the sub-select run
//   bench_sql --seed S --only N  just query N of that run (to look at one query)
//   bench_sql --fair [rows ...] statement cost beside SQLite on equal terms (fair_bench.cpp):
//                               point select, selective join, GROUP BY over a join, autocommit
//                               insert/update, updates and appends in a 10,000-row transaction, point select
//                               with 1/51/201 tables; at 10k and 100k rows (--long: and 1M)
//   bench_sql --fair --budget S seconds each side spends at most on one case (default 1)
//   bench_sql --fair --callgrind  also instructions, allocator calls (callgrind) and system
//                               calls (strace) per operation of each case on both sides
//   bench_sql --fair --case NAME  just that case (point, join, group, insert1, update1,
//                               updatetx, appendtx, tables1/51/201 for the table series)
//   bench_sql --shapes [--case NAME] [--budget S] [--callgrind]
//                               statement shapes whose plan decides their cost (shape_bench.cpp):
//                               a correlated EXISTS with a unique key and a range, IN over
//                               sub-selects inside correlated ones, a correlated DELETE over its
//                               own table; --callgrind adds instructions per statement
//   bench_sql --statements [N] [--callgrind]
//                               N live prepared statements (default 10000) beside SQLite:
//                               statements run, heap per statement, both passes' times
//                               (statements_bench.cpp)
//   bench_sql --speed [rows ...], bench_sql rows ...
//                               the speedtest1-style workload below, rows per run (default 10000)
//   SARNOV_BENCH_DIR            folder for the database files (default: the current folder)
//   SARNOV_BENCH_AUTOCOMMIT     speed: ours runs every statement in its own transaction
//   SARNOV_BENCH_SYNC_OFF       speed: ours skips fsync (profiles only; figures not comparable)
//
// The speed workload: the same schema, indexes, rows and disk on both sides; SQLite through its
// C API with prepared statements (WAL, synchronous=FULL, cache_size=-4000), ours through
// prepared TVrkQuery objects re-run with new parameters (syncing, opened shared once the tables
// are made, the transaction cache bounded to the same 4000 KiB). Both commit every 10,000 rows.
// Every phase is checked on both sides: rows affected by the writes plus a read-back (sums,
// counts, the rows carrying the updated text), the rows read by the queries. Prints one table
// per size: operations, milliseconds of each side and ours / SQLite.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fair_bench.h"
#include "shape_bench.h"
#include "statements_bench.h"
#include "subselect_bench.h"

#ifdef SARNOV_BENCH_HAVE_QUERY
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/storage/vrkFile.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"
#include "bench/support/ChildRun.h"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kCommitEvery = 10000;

// The rows and keys both sides use: t1 (n rows), t2 (n/10 rows pointing into t1), the keys
// of the point selects, range starts, updates and deletes. Fixed seed.
struct TWorkload {
  int64_t N = 0;
  std::vector<int32_t> InsertOrder;  // t1 ids in insert order (a permutation of 1..N)
  std::vector<int32_t> Val;          // Val[id]: a permutation of 0..N-1 (non-unique index)
  std::vector<int32_t> PointKeys, RangeStarts, UpdateKeys, DeleteKeys;
  int32_t RangeWidth = 100;

  explicit TWorkload(int64_t Rows) : N(Rows) {
    std::mt19937 Rng(20261214);
    InsertOrder.resize(static_cast<size_t>(N));
    for (int32_t I = 0; I < N; ++I) InsertOrder[static_cast<size_t>(I)] = I + 1;
    std::shuffle(InsertOrder.begin(), InsertOrder.end(), Rng);
    Val.resize(static_cast<size_t>(N) + 1);
    std::vector<int32_t> P(static_cast<size_t>(N));
    for (int32_t I = 0; I < N; ++I) P[static_cast<size_t>(I)] = I;
    std::shuffle(P.begin(), P.end(), Rng);
    for (int32_t I = 1; I <= N; ++I) Val[static_cast<size_t>(I)] = P[static_cast<size_t>(I - 1)];
    std::uniform_int_distribution<int32_t> Key(1, static_cast<int32_t>(N));
    std::uniform_int_distribution<int32_t> Start(0, static_cast<int32_t>(std::max<int64_t>(N - RangeWidth, 1)));
    for (int I = 0; I < 10000; ++I) PointKeys.push_back(Key(Rng));
    for (int I = 0; I < 1000; ++I) RangeStarts.push_back(Start(Rng));
    for (int I = 0; I < 10000; ++I) UpdateKeys.push_back(Key(Rng));
    // Distinct keys, at most half the table.
    std::vector<int32_t> D = InsertOrder;
    std::shuffle(D.begin(), D.end(), Rng);
    D.resize(static_cast<size_t>(std::min<int64_t>(10000, N / 2)));
    DeleteKeys = D;
  }
  int32_t Grp(int32_t Id) const { return Id % 1000; }
  std::string Txt(int32_t Id) const {
    return "row " + std::to_string(Id) + " of the benchmark table, padded to forty";
  }
};

// One phase of the run: a label, its operation count and the time of each side.
struct TPhase {
  std::string Name;
  int64_t Ops = 0;
  double SqliteMs = -1, OursMs = -1;
  int64_t SqliteCheck = 0, OursCheck = 0;  // a row count or sum both sides must agree on
};

double Ms(Clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// ---- SQLite -----------------------------------------------------------------------------------

class TSqlite {
public:
  explicit TSqlite(const std::string& Path) {
    if (sqlite3_open(Path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA cache_size=-4000");
  }
  ~TSqlite() { sqlite3_close(db_); }
  void Exec(const char* Sql) {
    char* Err = nullptr;
    if (sqlite3_exec(db_, Sql, nullptr, nullptr, &Err) != SQLITE_OK) {
      std::string M = Err ? Err : "?";
      sqlite3_free(Err);
      throw std::runtime_error(std::string(Sql) + ": " + M);
    }
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(db_, Sql, -1, &S, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(Sql) + ": " + sqlite3_errmsg(db_));
    return S;
  }
  // Steps S to its end; the sum of its first column's integers plus the row count.
  int64_t Drain(sqlite3_stmt* S) {
    int64_t Sum = 0;
    int Rc;
    while ((Rc = sqlite3_step(S)) == SQLITE_ROW) {
      for (int C = 0; C < sqlite3_column_count(S); ++C) (void)sqlite3_column_text(S, C);
      Sum += sqlite3_column_int64(S, 0) + 1;
    }
    if (Rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(S);
    return Sum;
  }
  // Steps a statement that changes rows; the rows it changed.
  int64_t Change(sqlite3_stmt* S) {
    if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(S);
    return sqlite3_changes(db_);
  }
  int64_t Scalar(const char* Sql) {
    sqlite3_stmt* S = Prepare(Sql);
    const int64_t V = Drain(S) - 1;
    sqlite3_finalize(S);
    return V;
  }

private:
  sqlite3* db_ = nullptr;
};

void RunSqlite(const TWorkload& W, const std::string& Dir, std::vector<TPhase>& P) {
  const std::string Path = Dir + "/speed.sqlite";
  for (const char* Suffix : {"", "-wal", "-shm"}) fs::remove(Path + Suffix);
  TSqlite Db(Path);
  Db.Exec("CREATE TABLE t1 (id INTEGER NOT NULL, grp INTEGER, val INTEGER, txt VARCHAR(60), PRIMARY KEY (id))");
  Db.Exec("CREATE INDEX t1val ON t1 (val)");
  Db.Exec("CREATE TABLE t2 (id INTEGER NOT NULL, t1id INTEGER, w INTEGER, PRIMARY KEY (id))");

  auto Batched = [&](int64_t Count, const std::function<void(int64_t)>& Op) {
    Db.Exec("BEGIN");
    for (int64_t I = 0; I < Count; ++I) {
      Op(I);
      if ((I + 1) % kCommitEvery == 0 && I + 1 < Count) {
        Db.Exec("COMMIT");
        Db.Exec("BEGIN");
      }
    }
    Db.Exec("COMMIT");
  };

  sqlite3_stmt* Ins = Db.Prepare("INSERT INTO t1 (id, grp, val, txt) VALUES (?1, ?2, ?3, ?4)");
  auto T = Clock::now();
  Batched(W.N, [&](int64_t I) {
    const int32_t Id = W.InsertOrder[static_cast<size_t>(I)];
    const std::string Txt = W.Txt(Id);
    sqlite3_bind_int(Ins, 1, Id);
    sqlite3_bind_int(Ins, 2, W.Grp(Id));
    sqlite3_bind_int(Ins, 3, W.Val[static_cast<size_t>(Id)]);
    sqlite3_bind_text(Ins, 4, Txt.c_str(), static_cast<int>(Txt.size()), SQLITE_TRANSIENT);
    P[0].SqliteCheck += Db.Change(Ins);
  });
  P[0].SqliteMs = Ms(T);
  P[0].SqliteCheck += Db.Scalar("SELECT SUM(val) FROM t1");
  sqlite3_finalize(Ins);

  sqlite3_stmt* Ins2 = Db.Prepare("INSERT INTO t2 (id, t1id, w) VALUES (?1, ?2, ?3)");
  T = Clock::now();
  Batched(W.N / 10, [&](int64_t I) {
    sqlite3_bind_int(Ins2, 1, static_cast<int>(I + 1));
    sqlite3_bind_int(Ins2, 2, W.InsertOrder[static_cast<size_t>(I * 7 % W.N)]);
    sqlite3_bind_int(Ins2, 3, static_cast<int>(I % 97));
    P[1].SqliteCheck += Db.Change(Ins2);
  });
  P[1].SqliteMs = Ms(T);
  P[1].SqliteCheck += Db.Scalar("SELECT SUM(t1id) FROM t2");
  sqlite3_finalize(Ins2);

  sqlite3_stmt* Pt = Db.Prepare("SELECT val, txt FROM t1 WHERE id = ?1");
  T = Clock::now();
  for (int32_t K : W.PointKeys) {
    sqlite3_bind_int(Pt, 1, K);
    P[2].SqliteCheck += Db.Drain(Pt);
  }
  P[2].SqliteMs = Ms(T);
  sqlite3_finalize(Pt);

  sqlite3_stmt* Rg = Db.Prepare("SELECT val, id, txt FROM t1 WHERE val BETWEEN ?1 AND ?2");
  T = Clock::now();
  for (int32_t S : W.RangeStarts) {
    sqlite3_bind_int(Rg, 1, S);
    sqlite3_bind_int(Rg, 2, S + W.RangeWidth - 1);
    P[3].SqliteCheck += Db.Drain(Rg);
  }
  P[3].SqliteMs = Ms(T);
  sqlite3_finalize(Rg);

  sqlite3_stmt* Jn = Db.Prepare("SELECT SUM(t1.val), COUNT(*) FROM t2 JOIN t1 ON t1.id = t2.t1id");
  T = Clock::now();
  P[4].SqliteCheck = Db.Drain(Jn);
  P[4].SqliteMs = Ms(T);
  sqlite3_finalize(Jn);

  sqlite3_stmt* Gb = Db.Prepare("SELECT grp, COUNT(*), SUM(val) FROM t1 GROUP BY grp");
  T = Clock::now();
  P[5].SqliteCheck = Db.Drain(Gb);
  P[5].SqliteMs = Ms(T);
  sqlite3_finalize(Gb);

  sqlite3_stmt* Up = Db.Prepare("UPDATE t1 SET txt = ?2 WHERE id = ?1");
  T = Clock::now();
  Batched(static_cast<int64_t>(W.UpdateKeys.size()), [&](int64_t I) {
    const std::string Txt = "updated " + std::to_string(I);
    sqlite3_bind_int(Up, 1, W.UpdateKeys[static_cast<size_t>(I)]);
    sqlite3_bind_text(Up, 2, Txt.c_str(), static_cast<int>(Txt.size()), SQLITE_TRANSIENT);
    P[6].SqliteCheck += Db.Change(Up);
  });
  P[6].SqliteMs = Ms(T);
  P[6].SqliteCheck += Db.Scalar("SELECT COUNT(*) FROM t1 WHERE txt LIKE 'updated %'");
  sqlite3_finalize(Up);

  sqlite3_stmt* Dl = Db.Prepare("DELETE FROM t1 WHERE id = ?1");
  T = Clock::now();
  Batched(static_cast<int64_t>(W.DeleteKeys.size()), [&](int64_t I) {
    sqlite3_bind_int(Dl, 1, W.DeleteKeys[static_cast<size_t>(I)]);
    P[7].SqliteCheck += Db.Change(Dl);
  });
  P[7].SqliteMs = Ms(T);
  sqlite3_finalize(Dl);
  P[7].SqliteCheck += Db.Scalar("SELECT COUNT(*) FROM t1");
}

// ---- Ours -------------------------------------------------------------------------------------

#ifdef SARNOV_BENCH_HAVE_QUERY
using sarnov::TVrkDataBase;
using sarnov::TVrkQuery;

// Reads every field of every row; the sum of the first column plus the row count.
int64_t Drain(TVrkQuery& Q) {
  int64_t Sum = 0;
  Q.Close();
  Q.Open();
  for (Q.First(); !Q.Eof(); Q.Next()) {
    for (int C = 0; C < Q.FieldCount(); ++C) (void)Q.Fields()[C].AsString();
    Sum += (Q.Fields()[0].IsNull() ? 0 : static_cast<int64_t>(Q.Fields()[0].AsFloat())) + 1;
  }
  return Sum;
}

void RunOurs(const TWorkload& W, const std::string& Dir, std::vector<TPhase>& P) {
  std::unique_ptr<plat::file::TSyncOffScope> SyncOff;
  if (std::getenv("SARNOV_BENCH_SYNC_OFF")) SyncOff = std::make_unique<plat::file::TSyncOffScope>();
  const std::string Path = Dir + "/speed.vdb";
  fs::remove_all(Path);
  sarnov::EngineSettings().TransactionCacheLimit = 4000ull * 1024;  // SQLite's cache_size=-4000
  TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.SetExclusive(true);
  Db.Connect();
  auto Exec = [&](const std::string& Sql) {
    TVrkQuery Q;
    Q.SetDataBase(&Db);
    Q.SetSQLText(Sql);
    Q.ExecSQL();
  };
  Exec("CREATE TABLE t1 (id INTEGER NOT NULL, grp INTEGER, val INTEGER, txt VARCHAR(60), PRIMARY KEY (id))");
  Exec("CREATE INDEX t1val ON t1 (val)");
  Exec("CREATE TABLE t2 (id INTEGER NOT NULL, t1id INTEGER, w INTEGER, PRIMARY KEY (id))");
  // Tables are made exclusively; the workload runs shared, as in normal use.
  Db.Disconnect();
  Db.SetExclusive(false);
  Db.Connect();

  // SARNOV_BENCH_AUTOCOMMIT=1: every statement in its own transaction (no batches).
  const bool AutoCommit = std::getenv("SARNOV_BENCH_AUTOCOMMIT") != nullptr;
  auto Batched = [&](int64_t Count, const std::function<void(int64_t)>& Op) {
    if (AutoCommit) {
      for (int64_t I = 0; I < Count; ++I) Op(I);
      return;
    }
    Db.StartTransaction();
    try {
      for (int64_t I = 0; I < Count; ++I) {
        Op(I);
        if ((I + 1) % kCommitEvery == 0 && I + 1 < Count) {
          Db.Commit();
          Db.StartTransaction();
        }
      }
    } catch (...) {
      if (Db.InTransaction()) Db.Rollback();
      throw;
    }
    Db.Commit();
  };
  // A failing phase is reported and leaves its time unset; the next phase runs.
  auto Guard = [&](TPhase& Ph, const std::function<void()>& Body) {
    try {
      Body();
    } catch (const std::exception& E) {
      Ph.OursMs = -1;
      std::printf("ours, %s: %s\n", Ph.Name.c_str(), E.what());
    }
  };
  auto Prepared = [&](const std::string& Sql) {
    auto Q = std::make_unique<TVrkQuery>();
    Q->SetDataBase(&Db);
    Q->SetSQLText(Sql);
    Q->Prepare();
    return Q;
  };

  Guard(P[0], [&] {
    auto Ins = Prepared("INSERT INTO t1 (id, grp, val, txt) VALUES (:id, :grp, :val, :txt)");
    auto T = Clock::now();
    Batched(W.N, [&](int64_t I) {
      const int32_t Id = W.InsertOrder[static_cast<size_t>(I)];
      Ins->ParamByName("id").SetAsInteger(Id);
      Ins->ParamByName("grp").SetAsInteger(W.Grp(Id));
      Ins->ParamByName("val").SetAsInteger(W.Val[static_cast<size_t>(Id)]);
      Ins->ParamByName("txt").SetAsString(W.Txt(Id));
      Ins->ExecSQL();
      P[0].OursCheck += Ins->RowsAffected();
    });
    P[0].OursMs = Ms(T);
    P[0].OursCheck += Drain(*Prepared("SELECT SUM(val) FROM t1")) - 1;
  });

  Guard(P[1], [&] {
    auto Ins2 = Prepared("INSERT INTO t2 (id, t1id, w) VALUES (:id, :t1id, :w)");
    auto T = Clock::now();
    Batched(W.N / 10, [&](int64_t I) {
      Ins2->ParamByName("id").SetAsInteger(static_cast<int32_t>(I + 1));
      Ins2->ParamByName("t1id").SetAsInteger(W.InsertOrder[static_cast<size_t>(I * 7 % W.N)]);
      Ins2->ParamByName("w").SetAsInteger(static_cast<int32_t>(I % 97));
      Ins2->ExecSQL();
      P[1].OursCheck += Ins2->RowsAffected();
    });
    P[1].OursMs = Ms(T);
    P[1].OursCheck += Drain(*Prepared("SELECT SUM(t1id) FROM t2")) - 1;
  });

  Guard(P[2], [&] {
    auto Pt = Prepared("SELECT val, txt FROM t1 WHERE id = :k");
    auto T = Clock::now();
    for (int32_t K : W.PointKeys) {
      Pt->ParamByName("k").SetAsInteger(K);
      P[2].OursCheck += Drain(*Pt);
    }
    P[2].OursMs = Ms(T);
  });

  Guard(P[3], [&] {
    auto Rg = Prepared("SELECT val, id, txt FROM t1 WHERE val BETWEEN :lo AND :hi");
    auto T = Clock::now();
    for (int32_t S : W.RangeStarts) {
      Rg->ParamByName("lo").SetAsInteger(S);
      Rg->ParamByName("hi").SetAsInteger(S + W.RangeWidth - 1);
      P[3].OursCheck += Drain(*Rg);
    }
    P[3].OursMs = Ms(T);
  });

  Guard(P[4], [&] {
    auto Jn = Prepared("SELECT SUM(t1.val), COUNT(*) FROM t2 JOIN t1 ON t1.id = t2.t1id");
    auto T = Clock::now();
    P[4].OursCheck = Drain(*Jn);
    P[4].OursMs = Ms(T);
  });

  Guard(P[5], [&] {
    auto Gb = Prepared("SELECT grp, COUNT(*), SUM(val) FROM t1 GROUP BY grp");
    auto T = Clock::now();
    P[5].OursCheck = Drain(*Gb);
    P[5].OursMs = Ms(T);
  });

  Guard(P[6], [&] {
    auto Up = Prepared("UPDATE t1 SET txt = :t WHERE id = :k");
    auto T = Clock::now();
    Batched(static_cast<int64_t>(W.UpdateKeys.size()), [&](int64_t I) {
      Up->ParamByName("k").SetAsInteger(W.UpdateKeys[static_cast<size_t>(I)]);
      Up->ParamByName("t").SetAsString("updated " + std::to_string(I));
      Up->ExecSQL();
      P[6].OursCheck += Up->RowsAffected();
    });
    P[6].OursMs = Ms(T);
    P[6].OursCheck += Drain(*Prepared("SELECT COUNT(*) FROM t1 WHERE txt LIKE 'updated %'")) - 1;
  });

  Guard(P[7], [&] {
    auto Dl = Prepared("DELETE FROM t1 WHERE id = :k");
    auto T = Clock::now();
    Batched(static_cast<int64_t>(W.DeleteKeys.size()), [&](int64_t I) {
      Dl->ParamByName("k").SetAsInteger(W.DeleteKeys[static_cast<size_t>(I)]);
      Dl->ExecSQL();
      P[7].OursCheck += Dl->RowsAffected();
    });
    P[7].OursMs = Ms(T);
  });
  Guard(P[7], [&] { P[7].OursCheck += Drain(*Prepared("SELECT COUNT(*) FROM t1")) - 1; });
  Db.Disconnect();
  fs::remove_all(Path);
}
#endif

// Runs one side in a child process; its phases' times and checks come back through a pipe.
void InChild(const std::function<void(std::vector<TPhase>&)>& Side, std::vector<TPhase>& P) {
  const bench::TChildRun Run = bench::RunInChild([&](const bench::TEmitText& Emit) {
    try {
      Side(P);
    } catch (const std::exception& E) {
      std::printf("failed: %s\n", E.what());
      std::fflush(stdout);
    }
    std::string Text;
    for (const TPhase& X : P)
      Text += std::to_string(X.SqliteMs) + ' ' + std::to_string(X.OursMs) + ' ' + std::to_string(X.SqliteCheck) + ' ' +
              std::to_string(X.OursCheck) + '\n';
    Emit(Text);
  });
  if (Run.Status < 0) throw std::runtime_error("fork");
  std::istringstream In(Run.Text);
  std::vector<TPhase> Back = P;
  for (TPhase& X : Back) {
    long long A = 0, B = 0;
    if (!(In >> X.SqliteMs >> X.OursMs >> A >> B)) return;  // the child died: nothing from it
    X.SqliteCheck = A;
    X.OursCheck = B;
  }
  P = Back;
}

void RunSize(int64_t N, const std::string& Dir) {
  TWorkload W(N);
  std::vector<TPhase> P = {
      {"insert t1", N},
      {"insert t2", N / 10},
      {"point select", static_cast<int64_t>(W.PointKeys.size())},
      {"range select ~100 rows", static_cast<int64_t>(W.RangeStarts.size())},
      {"join t2 x t1 on key", 1},
      {"group by 1,000 groups", 1},
      {"update by key", static_cast<int64_t>(W.UpdateKeys.size())},
      {"delete by key", static_cast<int64_t>(W.DeleteKeys.size())},
  };
  // Each side in its own process.
  InChild([&](std::vector<TPhase>& Q) { RunSqlite(W, Dir, Q); }, P);
#ifdef SARNOV_BENCH_HAVE_QUERY
  InChild([&](std::vector<TPhase>& Q) { RunOurs(W, Dir, Q); }, P);
#endif
  std::printf("\n%lld rows (t2: %lld)%s\n", static_cast<long long>(N), static_cast<long long>(N / 10),
              std::getenv("SARNOV_BENCH_AUTOCOMMIT") ? ", ours without batches (autocommit)" : "");
  std::printf("%-24s %9s %12s %12s %8s %s\n", "phase", "ops", "sqlite ms", "ours ms", "ratio", "");
  for (const TPhase& X : P) {
    char Ours[32] = "-", Ratio[32] = "-";
    if (X.OursMs >= 0) {
      std::snprintf(Ours, sizeof Ours, "%.1f", X.OursMs);
      std::snprintf(Ratio, sizeof Ratio, "%.2fx", X.OursMs / std::max(X.SqliteMs, 1e-3));
    }
    const bool Mismatch = X.OursMs >= 0 && X.OursCheck != X.SqliteCheck;
    std::printf("%-24s %9lld %12.1f %12s %8s %s\n", X.Name.c_str(), static_cast<long long>(X.Ops), X.SqliteMs,
                Ours, Ratio, Mismatch ? "RESULTS DIFFER" : "");
  }
  std::fflush(stdout);
  for (const char* Suffix : {"", "-wal", "-shm"}) fs::remove(Dir + "/speed.sqlite" + Suffix);
}

}  // namespace

int main(int argc, char** argv) {
  // The shapes' run of one side under callgrind: --shapes-child DIR SIDE [CASE].
  if (argc >= 4 && std::string(argv[1]) == "--shapes-child")
    return sqlbench::RunShapeChild(argv[2], argv[3], argc >= 5 ? argv[4] : "");
  // The fair cases' probed run of one side: --fair-child PATH SIDE ROWS RESULTFILE [CASE].
  if ((argc == 6 || argc == 7) && std::string(argv[1]) == "--fair-child")
    return sqlbench::RunFairChild(argv[2], argv[3], std::strtoll(argv[4], nullptr, 10), argv[5], argc == 7 ? argv[6] : "");
  // The live statements' run of one side under callgrind: --statements-child DIR SIDE COUNT.
  if (argc == 5 && std::string(argv[1]) == "--statements-child")
    return sqlbench::RunLiveStatementsChild(argv[2], argv[3], static_cast<int>(std::strtol(argv[4], nullptr, 10)));
  std::vector<int64_t> Sizes;
  bool Speed = false, Long = false, Fair = false, Shapes = false, Callgrind = false, Statements = false;
  std::string OnlyCase;
  double Budget = 1.0;
  long long Queries = -1, Seed = 1, ExistsRows = -1, Only = 0;
  auto Usage = [&] {
    std::fprintf(stderr,
                 "usage: %s [--long] [--queries N] [--seed S] [--exists ROWS] [--only N]\n"
                 "       %s --speed [rows ...]   (rows 100 .. 100000000)\n"
                 "       %s --fair [--long] [--budget SECONDS] [--callgrind] [--case NAME] [rows ...]\n"
                 "       %s --shapes [--case NAME] [--budget SECONDS] [--callgrind]\n"
                 "       %s --statements [COUNT] [--callgrind]\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
  };
  auto Number = [](const char* Text, long long Min, long long Max, long long& Out) {
    char* End = nullptr;
    Out = std::strtoll(Text, &End, 10);
    return End && End != Text && !*End && Out >= Min && Out <= Max;
  };
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    long long V = 0;
    if (A == "--speed") {
      Speed = true;
    } else if (A == "--fair") {
      Fair = true;
    } else if (A == "--shapes") {
      Shapes = true;
    } else if (A == "--statements") {
      Statements = true;
    } else if (A == "--callgrind") {
      Callgrind = true;
    } else if (A == "--case" && I + 1 < argc) {
      OnlyCase = argv[++I];
    } else if (A == "--budget" && I + 1 < argc) {
      long long Ms = 0;
      if (!Number(argv[++I], 1, 3600, Ms)) return Usage();
      Budget = static_cast<double>(Ms);
    } else if (A == "--long") {
      Long = true;
    } else if ((A == "--queries" || A == "--seed" || A == "--exists" || A == "--only") && I + 1 < argc) {
      long long& Target = A == "--seed" ? Seed : A == "--queries" ? Queries : A == "--only" ? Only : ExistsRows;
      const bool Ok = Number(argv[++I], 0, A == "--seed" ? 4294967295LL : 10000000, Target);
      if (!Ok) return Usage();
    } else if (Number(argv[I], 100, 100000000, V)) {
      Speed = !Fair;
      Sizes.push_back(V);
    } else {
      return Usage();
    }
  }
  const char* Base = std::getenv("SARNOV_BENCH_DIR");
  const std::string Dir = fs::absolute(std::string(Base ? Base : ".") + "/sarnov-sql-bench").lexically_normal().string();
  fs::create_directories(Dir);
  int Status = 0;
  try {
    if (Statements) {
      const int Count = Sizes.empty() ? 10000 : static_cast<int>(Sizes.front());
      Status = sqlbench::RunLiveStatements(Dir, Count, Callgrind, fs::read_symlink("/proc/self/exe").string());
    } else if (Shapes) {
      Status = sqlbench::RunShapeCases(Dir, OnlyCase, Budget, Callgrind, fs::read_symlink("/proc/self/exe").string());
    } else if (Fair) {
      if (Sizes.empty()) Sizes = Long ? std::vector<int64_t>{10000, 100000, 1000000} : std::vector<int64_t>{10000, 100000};
      Status = sqlbench::RunFairCases(Dir, Sizes, Budget, Callgrind, fs::read_symlink("/proc/self/exe").string(), OnlyCase);
    } else if (Speed) {
      if (Sizes.empty()) Sizes.push_back(10000);
      for (int64_t N : Sizes) RunSize(N, Dir);
    } else {
      if (Queries < 0) Queries = Long ? 5000 : 300;
      if (ExistsRows < 0) ExistsRows = Only > 0 ? 0 : 10000;
      if (Queries > 0 || Only > 0)
        Status = sqlbench::RunRandomQueries(Dir, static_cast<int>(Queries), static_cast<uint32_t>(Seed), 100,
                                            static_cast<int>(Only));
      if (ExistsRows > 0) Status = std::max(Status, sqlbench::RunCorrelatedExists(Dir, static_cast<int>(ExistsRows)));
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "failed: %s\n", E.what());
    fs::remove_all(Dir);
    return 1;
  }
  fs::remove_all(Dir);
  return Status;
}
