// Statement cost beside SQLite on equal terms: the same SQL text with named parameters,
// prepared once on both sides and re-run; every column of every row read; both sides durable
// (SQLite: DELETE journal, synchronous=FULL, cache_size=-4000; ours: syncing as in normal use,
// not exclusive, the transaction cache bounded to the same 4000 KiB). Each side runs in a
// child process of its own on its own file and passes its results back through a pipe.
//
// Data (per size N): orders(id, cust, amount, note) with N rows (the even ids 2 .. 2N) and an
// index on cust; customers(id, name, city, balance) with N/10 rows, so one customer has ~10
// orders. Loaded in 10,000-row transactions in a shuffled key order.
//
// Cases, in this order (reads first, so the writes' differing counts change nothing read):
//   point select      SELECT ... FROM orders WHERE id = :k, re-opened with a parameter
//   selective join    one customer with its ~10 orders, WHERE c.id = :k
//   group by join     orders joined to customers, grouped by city
//   insert autocommit one row per statement, each its own durable commit
//   update autocommit one row by key per statement, each its own durable commit
//   update in tx      updates by key in one 10,000-row transaction
//   append in tx      10,000 inserts of new keys in random order between the loaded ones (odd
//                     ids below 2N: both indexes grow in random places), in one transaction
//   point select, 1/51/201 tables   once, on a database of its own with a 10,000-row table
//                                   and 0, 50, 200 more tables beside it
// Each case runs its operations until its key list ends or the time budget is spent (at least
// one); the write cases also report the kernel (system) time each side spent in them. Every
// operation yields a checksum (a sum of row hashes, so row order does not matter; rows affected
// for writes); the parent compares both sides' checksums over the operations both
// ran. After each write case the side reads back what it wrote and checks it against what it
// expects (count and sum of the written rows).
//
// Probes (--callgrind): per size and side, the database is loaded natively in a child, then
// this program runs the cases on it again (--fair-child) with fixed operation counts under
// valgrind's callgrind, instrumented only around each case's operations (instructions and
// allocator calls per operation); then loaded afresh and run under strace -f, each case's
// system calls counted between two marker calls (write to descriptor -1 naming the case).
// Both sides run the same operations, so their checksums are compared too. The table series
// is not probed. SARNOV_BENCH_CALLGRIND_DIR keeps each case's callgrind dump there.
#include "fair_bench.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/ChildRun.h"
#include "bench_sides.h"
#include "probe.h"

namespace sqlbench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10000;          // rows per load / update transaction
constexpr int kCacheKiB = 4000;        // SQLite cache_size=-4000; ours the same bound
constexpr int kMaxReadOps = 20000;     // keys of a read case
constexpr int kMaxCommitOps = 2000;    // statements of an autocommit case
constexpr int kTableSeriesRows = 10000;

double Ms(Clock::time_point Start) { return std::chrono::duration<double, std::milli>(Clock::now() - Start).count(); }

// Kernel (system) time this process has spent so far, in ms.
double SystemMs() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_stime.tv_sec) * 1000 + static_cast<double>(U.ru_stime.tv_usec) / 1000;
}

// ---- the workload ---------------------------------------------------------------------------

// A case's outcome on one side.
struct TResult {
  std::string Key;
  int64_t Ops = 0;
  double Ms = 0;
  double SysMs = 0;  // kernel time the side's process spent in the case
  bool Verified = true;
  std::string Error;
  std::vector<uint64_t> Sums;
};

std::string SizeLabel(int64_t N) {
  if (N % 1000000 == 0) return std::to_string(N / 1000000) + "M";
  if (N % 1000 == 0) return std::to_string(N / 1000) + "k";
  return std::to_string(N);
}

double Amount(int64_t Id) { return static_cast<double>(Id % 1000) * 0.25; }
std::string Note(int64_t Id) { return "order " + std::to_string(Id) + " of the benchmark"; }
std::string City(int64_t Id) { return "city " + std::to_string(Id % 50); }

// Loaded orders have the even ids 2 .. 2N; the appends take odd ones between them, the
// autocommit inserts those above 2N.
struct TKeys {
  int64_t N = 0, Customers = 0;
  std::vector<int64_t> LoadOrder, PointKeys, JoinKeys, UpdateKeys, TxUpdateKeys, AppendKeys;
  explicit TKeys(int64_t Rows) : N(Rows), Customers(std::max<int64_t>(Rows / 10, 1)) {
    std::mt19937_64 Rng(20261215);
    LoadOrder.resize(static_cast<size_t>(N));
    for (int64_t I = 0; I < N; ++I) LoadOrder[static_cast<size_t>(I)] = 2 * (I + 1);
    std::shuffle(LoadOrder.begin(), LoadOrder.end(), Rng);
    std::uniform_int_distribution<int64_t> Order(1, N), Cust(1, Customers);
    for (int I = 0; I < kMaxReadOps; ++I) PointKeys.push_back(2 * Order(Rng));
    for (int I = 0; I < kMaxReadOps; ++I) JoinKeys.push_back(Cust(Rng));
    for (int I = 0; I < kMaxCommitOps; ++I) UpdateKeys.push_back(2 * Order(Rng));
    for (int I = 0; I < kBatch; ++I) TxUpdateKeys.push_back(2 * Order(Rng));
    // Distinct odd ids in random order (a partial shuffle of all N of them).
    std::vector<int64_t> Odd(static_cast<size_t>(N));
    for (int64_t I = 0; I < N; ++I) Odd[static_cast<size_t>(I)] = 2 * I + 1;
    const size_t Take = std::min<size_t>(Odd.size(), kBatch);
    for (size_t I = 0; I < Take; ++I)
      std::swap(Odd[I], Odd[I + std::uniform_int_distribution<size_t>(0, Odd.size() - 1 - I)(Rng)]);
    AppendKeys.assign(Odd.begin(), Odd.begin() + static_cast<std::ptrdiff_t>(Take));
  }
  // The first id above every loaded one.
  int64_t Above() const { return 2 * N + 1; }
  int64_t CustOf(int64_t Id) const { return 1 + (Id * 7919) % Customers; }
};

// Emits each result as soon as its case ends (a crash later loses nothing measured).
using TEmit = std::function<void(const TResult&)>;

// How the cases run: timed (each case's operations until its key list ends or its budget is
// spent, at least one), or for a probe (a fixed number of operations each, marked for the
// tool that counts them; see probe.h).
struct TRunMode {
  double BudgetMs = 1000;
  bool Probe = false;
  std::string Only;  // one case's name (empty: every case)
};

// Operations of a case in a probe's run.
constexpr int64_t kProbeReadOps = 2000;
constexpr int64_t kProbeJoinOps = 1000;
constexpr int64_t kProbeGroupOps = 1;
constexpr int64_t kProbeCommitOps = 100;

// Runs Op(i) for i < MaxOps (a probe: ProbeOps of them) until the budget is spent (at least
// once); Op returns the checksum. Before and After (when given) run inside the measured
// stretch, before the first operation and after the last (a transaction's start and commit).
TResult Timed(const TRunMode& Mode, const std::string& Key, int64_t MaxOps, int64_t ProbeOps, double BudgetMs,
              const std::function<uint64_t(int64_t)>& Op, const std::function<void()>& Before = nullptr,
              const std::function<void()>& After = nullptr) {
  TResult R;
  R.Key = Key;
  const int64_t Limit = Mode.Probe ? std::min(MaxOps, ProbeOps) : MaxOps;
  if (Mode.Probe) ProbeBegin(Key);
  const auto T = Clock::now();
  const double Sys = SystemMs();
  if (Before) Before();
  for (int64_t I = 0; I < Limit; ++I) {
    R.Sums.push_back(Op(I));
    ++R.Ops;
    if (!Mode.Probe && ((R.Ops & 7) == 0 || R.Ops < 8)) {
      if (Ms(T) >= BudgetMs) break;
    }
  }
  if (After) After();
  R.Ms = Ms(T);
  R.SysMs = SystemMs() - Sys;
  if (Mode.Probe) ProbeEnd(Key);
  return R;
}

// A case: its body is timed; a failure is reported and the next case runs.
void Guard(const TRunMode& Mode, const std::string& Key, const TEmit& Emit, const std::function<TResult()>& Body) {
  if (!Mode.Only.empty() && Key.substr(0, Key.find('|')) != Mode.Only) return;
  try {
    Emit(Body());
  } catch (const std::exception& E) {
    TResult R;
    R.Key = Key;
    R.Error = E.what();
    Emit(R);
  }
}

void Load(TSide& S, const TKeys& K, const std::string& Size, double BudgetMs, const TEmit& Emit) {
  S.Exec("CREATE TABLE customers (id INTEGER NOT NULL, name VARCHAR(40), city VARCHAR(20), balance FLOAT, "
         "PRIMARY KEY (id))");
  S.Exec("CREATE TABLE orders (id INTEGER NOT NULL, cust INTEGER, amount FLOAT, note VARCHAR(40), PRIMARY KEY (id))");
  S.Exec("CREATE INDEX orders_cust ON orders (cust)");
  S.SetExclusive(false);
  auto Batched = [&](int64_t Count, const std::function<void(int64_t)>& Op) {
    S.Begin();
    for (int64_t I = 0; I < Count; ++I) {
      Op(I);
      if ((I + 1) % kBatch == 0 && I + 1 < Count) {
        S.Commit();
        S.Begin();
      }
    }
    S.Commit();
  };
  const auto T = Clock::now();
  auto Cust = S.Prepare("INSERT INTO customers (id, name, city, balance) VALUES (:id, :name, :city, :balance)");
  Batched(K.Customers, [&](int64_t I) {
    const int64_t Id = I + 1;
    Cust->Bind("id", Id);
    Cust->Bind("name", "customer " + std::to_string(Id));
    Cust->Bind("city", City(Id));
    Cust->Bind("balance", Amount(Id * 3));
    if (Cust->Exec() != 1) throw std::runtime_error("customer insert affected no row");
  });
  auto Ord = S.Prepare("INSERT INTO orders (id, cust, amount, note) VALUES (:id, :cust, :amount, :note)");
  Batched(K.N, [&](int64_t I) {
    const int64_t Id = K.LoadOrder[static_cast<size_t>(I)];
    Ord->Bind("id", Id);
    Ord->Bind("cust", K.CustOf(Id));
    Ord->Bind("amount", Amount(Id));
    Ord->Bind("note", Note(Id));
    if (Ord->Exec() != 1) throw std::runtime_error("order insert affected no row");
  });
  TResult R;
  R.Key = "load|" + Size;
  R.Ops = K.N + K.Customers;
  R.Ms = Ms(T);
  // The load checked: row counts and sums of both tables.
  auto Count = S.Prepare("SELECT COUNT(*), SUM(amount) FROM orders");
  auto CountC = S.Prepare("SELECT COUNT(*), SUM(balance) FROM customers");
  R.Sums = {Count->Query("nn"), CountC->Query("nn")};
  (void)BudgetMs;
  Emit(R);
  // Opened again, as a user opens an existing database (ours sizes its page cache from the file).
  Count.reset();
  CountC.reset();
  Cust.reset();
  Ord.reset();
  S.SetExclusive(false);
}

// The read cases and the write cases on the loaded database.
void RunCases(TSide& S, const TKeys& K, const std::string& Size, const TRunMode& Mode, const TEmit& Emit) {
  const double BudgetMs = Mode.BudgetMs;
  Guard(Mode, "point|" + Size, Emit, [&] {
    auto Q = S.Prepare("SELECT id, cust, amount, note FROM orders WHERE id = :k");
    return Timed(Mode, "point|" + Size, kMaxReadOps, kProbeReadOps, BudgetMs, [&](int64_t I) {
      Q->Bind("k", K.PointKeys[static_cast<size_t>(I)]);
      return Q->Query("nnnt");
    });
  });
  Guard(Mode, "join|" + Size, Emit, [&] {
    auto Q = S.Prepare(
        "SELECT c.id, c.name, c.city, c.balance, o.id, o.amount, o.note FROM customers c JOIN orders o "
        "ON o.cust = c.id WHERE c.id = :k");
    return Timed(Mode, "join|" + Size, kMaxReadOps, kProbeJoinOps, BudgetMs, [&](int64_t I) {
      Q->Bind("k", K.JoinKeys[static_cast<size_t>(I)]);
      return Q->Query("nttnnnt");
    });
  });
  Guard(Mode, "group|" + Size, Emit, [&] {
    auto Q = S.Prepare(
        "SELECT c.city, COUNT(*), SUM(o.amount) FROM orders o JOIN customers c ON c.id = o.cust GROUP BY c.city");
    return Timed(Mode, "group|" + Size, 100, kProbeGroupOps, BudgetMs, [&](int64_t) { return Q->Query("tnn"); });
  });

  // Autocommit inserts of new keys; read back: their count and sum.
  Guard(Mode, "insert1|" + Size, Emit, [&] {
    auto Q = S.Prepare("INSERT INTO orders (id, cust, amount, note) VALUES (:id, :cust, :amount, :note)");
    TResult R = Timed(Mode, "insert1|" + Size, kMaxCommitOps, kProbeCommitOps, BudgetMs, [&](int64_t I) {
      const int64_t Id = K.Above() + I;
      Q->Bind("id", Id);
      Q->Bind("cust", K.CustOf(Id));
      Q->Bind("amount", Amount(Id));
      Q->Bind("note", Note(Id));
      return static_cast<uint64_t>(Q->Exec());
    });
    double Sum = 0;
    for (int64_t I = 0; I < R.Ops; ++I) Sum += Amount(K.Above() + I);
    auto Back = S.Prepare("SELECT COUNT(*), SUM(amount) FROM orders WHERE id >= :n");
    Back->Bind("n", K.Above());
    R.Verified = Back->Query("nn") == HashNumber(HashNumber(0, static_cast<double>(R.Ops)), Sum);
    return R;
  });

  // Updates by key: each sets the row's amount to base + Bump and its note to Tag; read back:
  // the count and amount sum of the rows carrying Tag.
  auto Updates = [&](const std::string& Key, const std::vector<int64_t>& Keys, int64_t ProbeOps,
                     const std::string& Tag, double Bump, bool InTx, double Budget) {
    auto Q = S.Prepare("UPDATE orders SET amount = :a, note = :t WHERE id = :k");
    TResult R = Timed(
        Mode, Key, static_cast<int64_t>(Keys.size()), ProbeOps, Budget,
        [&](int64_t I) {
          const int64_t Id = Keys[static_cast<size_t>(I)];
          Q->Bind("a", Amount(Id) + Bump);
          Q->Bind("t", Tag);
          Q->Bind("k", Id);
          return static_cast<uint64_t>(Q->Exec());
        },
        [&] {
          if (InTx) S.Begin();
        },
        [&] {
          if (InTx) S.Commit();
        });
    std::set<int64_t> Distinct(Keys.begin(), Keys.begin() + R.Ops);
    double Sum = 0;
    for (int64_t Id : Distinct) Sum += Amount(Id) + Bump;
    auto Back = S.Prepare("SELECT COUNT(*), SUM(amount) FROM orders WHERE note = :t");
    Back->Bind("t", Tag);
    R.Verified = Back->Query("nn") == HashNumber(HashNumber(0, static_cast<double>(Distinct.size())), Sum);
    return R;
  };
  Guard(Mode, "update1|" + Size, Emit, [&] {
    return Updates("update1|" + Size, K.UpdateKeys, kProbeCommitOps, "updated alone", 1000, false, BudgetMs);
  });
  // The transactions' cases get a larger budget: each stands for a whole 10,000-row transaction.
  Guard(Mode, "updatetx|" + Size, Emit, [&] {
    return Updates("updatetx|" + Size, K.TxUpdateKeys, kBatch, "updated in a batch", 2000, true, BudgetMs * 10);
  });

  // Appends in one transaction: new keys between the loaded ones, in random order, each row
  // tagged; read back: the count and amount sum of the rows carrying the tag.
  Guard(Mode, "appendtx|" + Size, Emit, [&] {
    auto Q = S.Prepare("INSERT INTO orders (id, cust, amount, note) VALUES (:id, :cust, :amount, :note)");
    const std::string Tag = "appended in a batch";
    TResult R = Timed(
        Mode, "appendtx|" + Size, static_cast<int64_t>(K.AppendKeys.size()), kBatch, BudgetMs * 10,
        [&](int64_t I) {
          const int64_t Id = K.AppendKeys[static_cast<size_t>(I)];
          Q->Bind("id", Id);
          Q->Bind("cust", K.CustOf(Id));
          Q->Bind("amount", Amount(Id));
          Q->Bind("note", Tag);
          return static_cast<uint64_t>(Q->Exec());
        },
        [&] { S.Begin(); }, [&] { S.Commit(); });
    double Sum = 0;
    for (int64_t I = 0; I < R.Ops; ++I) Sum += Amount(K.AppendKeys[static_cast<size_t>(I)]);
    auto Back = S.Prepare("SELECT COUNT(*), SUM(amount) FROM orders WHERE note = :t");
    Back->Bind("t", Tag);
    R.Verified = Back->Query("nn") == HashNumber(HashNumber(0, static_cast<double>(R.Ops)), Sum);
    return R;
  });
}

// Point selects on one 10,000-row table while 0, 50 and 200 more tables stand beside it.
void RunTableSeries(TSide& S, double BudgetMs, const TEmit& Emit) {
  S.Exec("CREATE TABLE t0 (id INTEGER NOT NULL, a VARCHAR(20), b FLOAT, PRIMARY KEY (id))");
  S.SetExclusive(false);
  {
    auto Ins = S.Prepare("INSERT INTO t0 (id, a, b) VALUES (:id, :a, :b)");
    S.Begin();
    for (int64_t Id = 1; Id <= kTableSeriesRows; ++Id) {
      Ins->Bind("id", Id);
      Ins->Bind("a", "value " + std::to_string(Id));
      Ins->Bind("b", Amount(Id));
      Ins->Exec();
    }
    S.Commit();
  }
  std::mt19937_64 Rng(77);
  std::uniform_int_distribution<int64_t> Pick(1, kTableSeriesRows);
  std::vector<int64_t> Keys;
  for (int I = 0; I < kMaxReadOps; ++I) Keys.push_back(Pick(Rng));
  int Tables = 1;
  for (int Want : {1, 51, 201}) {
    if (Tables < Want) {
      S.SetExclusive(true);
      for (; Tables < Want; ++Tables)
        S.Exec("CREATE TABLE t" + std::to_string(Tables) +
               " (id INTEGER NOT NULL, a VARCHAR(20), b FLOAT, PRIMARY KEY (id))");
      S.SetExclusive(false);
    }
    const std::string Key = "tables" + std::to_string(Want) + "|10k";
    Guard(TRunMode{BudgetMs, false, {}}, Key, Emit, [&] {
      auto Q = S.Prepare("SELECT id, a, b FROM t0 WHERE id = :k");
      return Timed(TRunMode{BudgetMs, false, {}}, Key, kMaxReadOps, kMaxReadOps, BudgetMs, [&](int64_t I) {
        Q->Bind("k", Keys[static_cast<size_t>(I)]);
        return Q->Query("ntn");
      });
    });
  }
}

// ---- processes ------------------------------------------------------------------------------

std::string Encode(const TResult& R) {
  std::ostringstream Out;
  if (!R.Error.empty()) {
    std::string E = R.Error;
    std::replace(E.begin(), E.end(), '\n', ' ');
    Out << "E " << R.Key << ' ' << E << '\n';
    return Out.str();
  }
  Out << "R " << R.Key << ' ' << R.Ops << ' ' << R.Ms << ' ' << R.SysMs << ' ' << (R.Verified ? 1 : 0) << ' ' << R.Sums.size();
  for (uint64_t V : R.Sums) Out << ' ' << V;
  Out << '\n';
  return Out.str();
}

std::map<std::string, TResult> Decode(const std::string& Text) {
  std::map<std::string, TResult> Out;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream L(Line);
    std::string Tag;
    TResult R;
    L >> Tag >> R.Key;
    if (Tag == "E") {
      std::getline(L, R.Error);
      if (R.Error.empty()) R.Error = "failed";
    } else if (Tag == "R") {
      int V = 0;
      size_t N = 0;
      L >> R.Ops >> R.Ms >> R.SysMs >> V >> N;
      R.Verified = V != 0;
      R.Sums.resize(N);
      for (auto& S : R.Sums) L >> S;
      if (!L) continue;
    } else {
      continue;
    }
    Out[R.Key] = R;
  }
  return Out;
}

// Runs Work in a child; what it emits comes back through a pipe. A child that dies keeps what
// it emitted before; Died tells how it ended.
std::map<std::string, TResult> InChild(const std::function<void(const TEmit&)>& Work, std::string& Died) {
  const bench::TChildRun Run = bench::RunInChild([&](const bench::TEmitText& EmitText) {
    const TEmit Emit = [&](const TResult& R) { EmitText(Encode(R)); };
    try {
      Work(Emit);
    } catch (const std::exception& E) {
      TResult R;
      R.Key = "setup";
      R.Error = E.what();
      Emit(R);
      throw;
    }
  });
  if (Run.Status < 0) throw std::runtime_error("fork");
  if (WIFSIGNALED(Run.Status)) Died = "died with signal " + std::to_string(WTERMSIG(Run.Status));
  return Decode(Run.Text);
}

// A target: a ratio to SQLite's figure at most, at the sizes named (empty: at every size).
struct TTarget {
  double Max = 0;  // 0: no target
  std::vector<std::string> Sizes;
  bool AppliesAt(const std::string& Size) const {
    return Max > 0 && (Sizes.empty() || std::find(Sizes.begin(), Sizes.end(), Size) != Sizes.end());
  }
  std::string Text() const {
    if (Max <= 0) return "-";
    char B[64];
    std::snprintf(B, sizeof B, "<= %gx", Max);
    std::string T = B;
    for (size_t I = 0; I < Sizes.size(); ++I) T += (I ? "," : " at ") + Sizes[I];
    return T;
  }
};

// "MET" or "MISSED" for a figure against its target at Size; "-" when none applies or no
// figure was taken.
std::string Verdict(double Ratio, const TTarget& Target, const std::string& Size) {
  if (!Target.AppliesAt(Size) || Ratio < 0) return "-";
  return Ratio <= Target.Max ? "MET" : "MISSED";
}

struct TRow {
  const char* Prefix;
  const char* Label;
  TTarget Wall;         // wall time a operation, engine / SQLite
  TTarget Instructions;  // callgrind instructions a operation, engine / SQLite
};
const TRow kRows[] = {
    {"load", "load, 10,000-row transactions", {}, {}},
    {"point", "point select by key", {3, {}}, {3, {}}},
    {"join", "selective join (1 customer)", {3, {}}, {2, {}}},
    {"group", "group by over a join", {}, {}},
    {"insert1", "insert, autocommit", {1.5, {}}, {4, {}}},
    {"update1", "update by key, autocommit", {1.5, {}}, {4, {}}},
    {"updatetx", "update by key, 10k-row tx", {3, {"10k", "100k"}}, {3, {}}},
    {"appendtx", "append random keys, 10k-row tx", {2.5, {"1M"}}, {2, {}}},
    {"tables1", "point select, 1 table", {3, {}}, {}},
    {"tables51", "point select, 51 tables", {3, {}}, {}},
    {"tables201", "point select, 201 tables", {3, {}}, {}},
};
// Growth of the engine's append cost a row from 10k rows to 1M, and of a point select from 1
// table to 201 beside it.
constexpr double kAppendGrowthMax = 1.5;
constexpr double kTablesGrowthMax = 1.2;

std::string PerOp(double Us) {
  char B[32];
  if (Us >= 10000)
    std::snprintf(B, sizeof B, "%.1f ms", Us / 1000);
  else if (Us >= 100)
    std::snprintf(B, sizeof B, "%.0f us", Us);
  else
    std::snprintf(B, sizeof B, "%.2f us", Us);
  return B;
}

std::string Count(double N) {
  char B[32];
  if (N < 0) return "-";
  if (N >= 1e7) std::snprintf(B, sizeof B, "%.1f M", N / 1e6);
  else if (N >= 1e4) std::snprintf(B, sizeof B, "%.1f k", N / 1e3);
  else if (N >= 100) std::snprintf(B, sizeof B, "%.0f", N);
  else std::snprintf(B, sizeof B, "%.1f", N);
  return B;
}

std::unique_ptr<TSide> OpenSide(bool Ours, const std::string& Path, bool Create) {
#ifdef SARNOV_BENCH_HAVE_QUERY
  if (Ours) return std::make_unique<TOurSide>(Path + ".vdb", kCacheKiB, Create);
#endif
  if (Ours) throw std::runtime_error("the engine is not built into this program");
  return std::make_unique<TLiteSide>(Path + ".sqlite", kCacheKiB, Create);
}

void RemoveSide(const std::string& Path) {
  std::error_code Ec;
  for (const char* Suffix : {".vdb", "_vdb.lck", "_vdb.jnl", ".vrx", ".sqlite", ".sqlite-journal"})
    fs::remove_all(Path + Suffix, Ec);
}

// ---- probes: one side's cases counted under callgrind and under strace ------------------------

// A side's counts for one case, per operation.
struct TProbe {
  int64_t Ops = 0;
  double Instructions = -1, Allocs = -1, Frees = -1, Calls = -1;
  std::map<std::string, int64_t> CallsByName;
  std::vector<uint64_t> Sums;
  std::string Error;
};

using TProbes = std::map<std::string, TProbe>;  // by case key

// Runs the side's cases on a database loaded for it (natively, in a child) under each tool;
// Notes: what went wrong.
TProbes ProbeSide(bool Ours, const std::string& Dir, int64_t N, const std::string& Self, const std::string& KeepIn,
                  const std::string& Only, std::vector<std::string>& Notes) {
  const std::string Side = Ours ? "engine" : "sqlite";
  const std::string Path = Dir + "/probe-" + Side;
  const std::string Size = SizeLabel(N);
  TProbes Out;
  auto LoadFresh = [&] {
    RemoveSide(Path);
    std::string Died;
    const auto Loaded = InChild(
        [&](const TEmit& Emit) {
          auto S = OpenSide(Ours, Path, true);
          Load(*S, TKeys(N), Size, 0, Emit);
          S->Close();
        },
        Died);
    auto It = Loaded.find("setup");
    if (!Died.empty() || It != Loaded.end())
      throw std::runtime_error(Side + " load for the probe failed" + (It != Loaded.end() ? ": " + It->second.Error : ""));
  };
  const std::string ResultFile = Dir + "/probe-" + Side + ".results";
  const std::vector<std::string> Argv = {Self, "--fair-child", Path, Side, std::to_string(N), ResultFile, Only};
  auto ReadResults = [&] {
    std::ifstream In(ResultFile);
    std::stringstream Text;
    Text << In.rdbuf();
    for (const auto& [Key, R] : Decode(Text.str())) {
      TProbe& P = Out[Key];
      P.Ops = R.Ops;
      P.Sums = R.Sums;
      P.Error = R.Error;
      if (P.Error.empty() && !R.Verified) P.Error = "read-back differs";
    }
  };
  std::string Note;
  try {
    LoadFresh();
    fs::remove(ResultFile);
    const auto Cg = RunUnderCallgrind(Argv, Dir + "/cg-" + Side, KeepIn, Side + "-", Note);
    if (!Note.empty()) Notes.push_back(Side + ": " + Note);
    ReadResults();
    for (const auto& [Key, C] : Cg) {
      TProbe& P = Out[Key];
      if (P.Ops <= 0) continue;
      P.Instructions = C.Instructions / static_cast<double>(P.Ops);
      P.Allocs = C.Allocs / static_cast<double>(P.Ops);
      P.Frees = C.Frees / static_cast<double>(P.Ops);
    }
    fs::remove_all(Dir + "/cg-" + Side);
    Note.clear();
    LoadFresh();
    fs::remove(ResultFile);
    const auto St = RunUnderStrace(Argv, Dir + "/st-" + Side, Note);
    if (!Note.empty()) Notes.push_back(Side + ": " + Note);
    for (const auto& [Key, ByName] : St) {
      auto It = Out.find(Key);
      if (It == Out.end() || It->second.Ops <= 0) continue;
      int64_t Total = 0;
      for (const auto& [Name, Count] : ByName) Total += Count;
      It->second.Calls = static_cast<double>(Total) / static_cast<double>(It->second.Ops);
      It->second.CallsByName = ByName;
    }
    fs::remove_all(Dir + "/st-" + Side);
  } catch (const std::exception& E) {
    Notes.push_back(Side + " probe at " + Size + ": " + E.what());
  }
  RemoveSide(Path);
  fs::remove(ResultFile);
  return Out;
}

// The calls one side made most in a case, per operation: "pread 7.0, fstat 3.4, ...".
std::string TopCalls(const TProbe& P, size_t Most) {
  std::vector<std::pair<int64_t, std::string>> ByCount;
  for (const auto& [Name, Count] : P.CallsByName) ByCount.emplace_back(Count, Name);
  std::sort(ByCount.rbegin(), ByCount.rend());
  std::string Text;
  for (size_t I = 0; I < ByCount.size() && I < Most; ++I) {
    char B[64];
    std::snprintf(B, sizeof B, "%s%s %.2f", I ? ", " : "", ByCount[I].second.c_str(),
                  static_cast<double>(ByCount[I].first) / static_cast<double>(P.Ops));
    Text += B;
  }
  return Text.empty() ? "none" : Text;
}

void PrintProbes(const std::vector<std::string>& SizeLabels, const std::map<std::string, TProbes>& Ours,
                 const std::map<std::string, TProbes>& Lite, int& Status) {
  std::printf("\nPer operation under callgrind (instructions, allocator calls: malloc/calloc/realloc + free) and\n"
              "strace -f (system calls between the case's markers); each side in its own process on a database\n"
              "loaded for it; fixed counts: point %lld, join %lld, group %lld, autocommit %lld, transactions %d.\n\n",
              static_cast<long long>(kProbeReadOps), static_cast<long long>(kProbeJoinOps),
              static_cast<long long>(kProbeGroupOps), static_cast<long long>(kProbeCommitOps), kBatch);
  std::printf("%-31s %5s %10s %10s %7s %9s %9s %13s %13s  %-12s %-7s %s\n", "case", "size", "engine Ir", "sqlite Ir",
              "ratio", "eng sys", "sq sys", "eng alloc/fr", "sq alloc/fr", "target (Ir)", "verdict", "results");
  for (const TRow& Row : kRows) {
    if (std::strncmp(Row.Prefix, "tables", 6) == 0 || std::strcmp(Row.Prefix, "load") == 0) continue;
    for (const std::string& Size : SizeLabels) {
      const std::string Key = std::string(Row.Prefix) + "|" + Size;
      const TProbe* A = nullptr;
      const TProbe* B = nullptr;
      if (auto S = Ours.find(Size); S != Ours.end())
        if (auto It = S->second.find(Key); It != S->second.end()) A = &It->second;
      if (auto S = Lite.find(Size); S != Lite.end())
        if (auto It = S->second.find(Key); It != S->second.end()) B = &It->second;
      if (!A && !B) continue;
      std::string Check = "agree";
      if (!A) Check = "engine: no result";
      else if (!A->Error.empty()) Check = "engine: " + A->Error;
      if (!B) Check = "sqlite: no result";
      else if (!B->Error.empty()) Check = "sqlite: " + B->Error;
      if (A && B && A->Sums != B->Sums) Check = "RESULTS DIFFER";
      if (Check != "agree") Status = 3;
      char Ratio[32] = "-", AF[48] = "-", BF[48] = "-";
      double Figure = -1;
      if (A && B && A->Instructions >= 0 && B->Instructions > 0) {
        Figure = A->Instructions / B->Instructions;
        std::snprintf(Ratio, sizeof Ratio, "%.1fx", Figure);
      }
      if (A && A->Instructions >= 0) std::snprintf(AF, sizeof AF, "%s/%s", Count(A->Allocs).c_str(), Count(A->Frees).c_str());
      if (B && B->Instructions >= 0) std::snprintf(BF, sizeof BF, "%s/%s", Count(B->Allocs).c_str(), Count(B->Frees).c_str());
      std::printf("%-31s %5s %10s %10s %7s %9s %9s %13s %13s  %-12s %-7s %s\n", Row.Label, Size.c_str(),
                  Count(A ? A->Instructions : -1).c_str(), Count(B ? B->Instructions : -1).c_str(), Ratio,
                  Count(A ? A->Calls : -1).c_str(), Count(B ? B->Calls : -1).c_str(), AF, BF,
                  Row.Instructions.Text().c_str(), Verdict(Figure, Row.Instructions, Size).c_str(), Check.c_str());
    }
  }
  std::printf("\nSystem calls per operation, the most frequent first:\n");
  for (const TRow& Row : kRows)
    for (const std::string& Size : SizeLabels) {
      const std::string Key = std::string(Row.Prefix) + "|" + Size;
      for (const auto* Side : {&Ours, &Lite}) {
        auto S = Side->find(Size);
        if (S == Side->end()) continue;
        auto It = S->second.find(Key);
        if (It == S->second.end() || It->second.Calls < 0) continue;
        std::printf("  %-12s %-7s %s: %s\n", Key.c_str(), Side == &Ours ? "engine" : "sqlite", Count(It->second.Calls).c_str(),
                    TopCalls(It->second, 6).c_str());
      }
    }
}

}  // namespace

int RunFairChild(const std::string& Path, const std::string& Side, int64_t Rows, const std::string& ResultFile,
                 const std::string& Only) {
  std::ofstream Out(ResultFile);
  const TEmit Emit = [&](const TResult& R) { Out << Encode(R) << std::flush; };
  try {
    auto S = OpenSide(Side == "engine", Path, false);
    RunCases(*S, TKeys(Rows), SizeLabel(Rows), TRunMode{0, true, Only}, Emit);
    S->Close();
  } catch (const std::exception& E) {
    TResult R;
    R.Key = "setup";
    R.Error = E.what();
    Emit(R);
    return 3;
  }
  return 0;
}

int RunFairCases(const std::string& Dir, const std::vector<int64_t>& Sizes, double BudgetSeconds, bool Probe,
                 const std::string& Self, const std::string& Only) {
  const double BudgetMs = BudgetSeconds * 1000;
  std::map<std::string, TResult> Lite, Ours;
  std::string LiteDied, OursDied;
  std::vector<std::string> SizeLabels;
  for (int64_t N : Sizes) SizeLabels.push_back(SizeLabel(N));

  auto Work = [&](bool OurSide) {
    return [&, OurSide](const TEmit& Emit) {
      for (int64_t N : Sizes) {
        const TKeys K(N);
        const std::string Size = SizeLabel(N);
        {
          auto S = OpenSide(OurSide, Dir + "/fair", true);
          Load(*S, K, Size, BudgetMs, Emit);
          RunCases(*S, K, Size, TRunMode{BudgetMs, false, Only}, Emit);
          S->Close();
        }
        RemoveSide(Dir + "/fair");
      }
      if (Only.empty() || Only.rfind("tables", 0) == 0) {
        {
          auto S = OpenSide(OurSide, Dir + "/tables", true);
          RunTableSeries(*S, BudgetMs, Emit);
          S->Close();
        }
        RemoveSide(Dir + "/tables");
      }
    };
  };
  Lite = InChild(Work(false), LiteDied);
  Ours = InChild(Work(true), OursDied);

  std::map<std::string, TProbes> LiteProbes, OurProbes;
  std::vector<std::string> ProbeNotes;
  if (Probe) {
    if (!ProbeHasCallgrind()) ProbeNotes.push_back("built without valgrind/callgrind.h: no instruction counts");
    const char* Keep = std::getenv("SARNOV_BENCH_CALLGRIND_DIR");
    for (int64_t N : Sizes) {
      LiteProbes[SizeLabel(N)] = ProbeSide(false, Dir, N, Self, Keep ? Keep : "", Only, ProbeNotes);
      OurProbes[SizeLabel(N)] = ProbeSide(true, Dir, N, Self, Keep ? Keep : "", Only, ProbeNotes);
    }
  }

  int Status = 0;
  std::printf("\nEqual terms: same SQL and parameters, prepared once; every column read; SQLite DELETE journal,\n"
              "synchronous=FULL, cache_size=-%d; ours syncing, shared open, transaction cache %d KiB. Each side\n"
              "in its own process; up to %.1f s a case (the 10k-row transactions %.0f s).\n\n",
              kCacheKiB, kCacheKiB, BudgetSeconds, BudgetSeconds * 10);
  std::printf("%-32s %5s %13s %13s %13s %9s  %-14s %-7s %s\n", "case", "size", "ops (ours/sq)", "engine/op",
              "sqlite/op", "ratio", "target (wall)", "verdict", "results");
  std::vector<std::string> Keys;
  for (const TRow& Row : kRows) {
    const bool Series = std::strncmp(Row.Prefix, "tables", 6) == 0;
    for (const std::string& Size : Series ? std::vector<std::string>{"10k"} : SizeLabels) {
      const std::string Key = std::string(Row.Prefix) + "|" + Size;
      auto A = Ours.find(Key), B = Lite.find(Key);
      if (A == Ours.end() && B == Lite.end()) continue;
      std::string Check = "agree";
      double Figure = -1;
      char OpsText[40] = "-", OurText[32] = "-", LiteText[32] = "-", RatioText[32] = "-";
      const bool HaveA = A != Ours.end() && A->second.Error.empty();
      const bool HaveB = B != Lite.end() && B->second.Error.empty();
      if (A == Ours.end()) Check = "engine: no result" + (OursDied.empty() ? "" : " (" + OursDied + ")");
      else if (!A->second.Error.empty()) Check = "engine: " + A->second.Error;
      if (B == Lite.end()) Check = "sqlite: no result";
      else if (!B->second.Error.empty()) Check = "sqlite: " + B->second.Error;
      if (HaveA) std::snprintf(OurText, sizeof OurText, "%s", PerOp(A->second.Ms * 1000 / A->second.Ops).c_str());
      if (HaveB) std::snprintf(LiteText, sizeof LiteText, "%s", PerOp(B->second.Ms * 1000 / B->second.Ops).c_str());
      if (HaveA || HaveB)
        std::snprintf(OpsText, sizeof OpsText, "%lld/%lld", HaveA ? static_cast<long long>(A->second.Ops) : 0LL,
                      HaveB ? static_cast<long long>(B->second.Ops) : 0LL);
      if (HaveA && HaveB) {
        Figure = (A->second.Ms / A->second.Ops) / std::max(B->second.Ms / B->second.Ops, 1e-9);
        std::snprintf(RatioText, sizeof RatioText, "%.2fx", Figure);
        const size_t Common = std::min(A->second.Sums.size(), B->second.Sums.size());
        for (size_t I = 0; I < Common; ++I)
          if (A->second.Sums[I] != B->second.Sums[I]) {
            Check = "RESULTS DIFFER at op " + std::to_string(I + 1);
            break;
          }
        if (!A->second.Verified) Check = "engine: read-back differs";
        if (!B->second.Verified) Check = "sqlite: read-back differs";
      }
      if (Check != "agree") Status = 3;
      std::printf("%-32s %5s %13s %13s %13s %9s  %-14s %-7s %s\n", Row.Label, Size.c_str(), OpsText, OurText,
                  LiteText, RatioText, Row.Wall.Text().c_str(), Verdict(Figure, Row.Wall, Size).c_str(), Check.c_str());
    }
  }
  if (!OursDied.empty()) std::printf("engine process %s\n", OursDied.c_str());
  if (!LiteDied.empty()) std::printf("sqlite process %s\n", LiteDied.c_str());
  for (const auto* Side : {&Ours, &Lite}) {
    auto It = Side->find("setup");
    if (It != Side->end())
      std::printf("%s setup failed: %s\n", Side == &Ours ? "engine" : "sqlite", It->second.Error.c_str());
  }
  // Kernel time of the write cases (getrusage system time around each case, commit included).
  std::printf("\nKernel (system) time of the write cases, each side's whole case and per operation:\n");
  for (const char* Prefix : {"insert1", "update1", "updatetx", "appendtx"})
    for (const std::string& Size : SizeLabels) {
      const std::string Key = std::string(Prefix) + "|" + Size;
      auto A = Ours.find(Key), B = Lite.find(Key);
      if (A == Ours.end() || B == Lite.end() || !A->second.Error.empty() || !B->second.Error.empty() ||
          A->second.Ops == 0 || B->second.Ops == 0)
        continue;
      std::printf("  %-14s engine %9.1f ms (%s/op)   sqlite %9.1f ms (%s/op)\n", Key.c_str(), A->second.SysMs,
                  PerOp(A->second.SysMs * 1000 / A->second.Ops).c_str(), B->second.SysMs,
                  PerOp(B->second.SysMs * 1000 / B->second.Ops).c_str());
    }

  // Flatness of the engine's cost: 201 tables against 1; the largest size against the smallest.
  auto PerOpIn = [](const std::map<std::string, TResult>& Side, const std::string& Key) {
    auto It = Side.find(Key);
    return It == Side.end() || !It->second.Error.empty() || It->second.Ops == 0 ? -1.0
                                                                                : It->second.Ms / It->second.Ops;
  };
  auto PerOpOf = [&](const std::string& Key) { return PerOpIn(Ours, Key); };
  auto GrowthVerdict = [](double Growth, double Max) { return Growth <= Max ? "MET" : "MISSED"; };
  const double T1 = PerOpOf("tables1|10k"), T201 = PerOpOf("tables201|10k");
  if (T1 > 0 && T201 > 0)
    std::printf("engine point select, 201 tables / 1 table: %.2fx (target <= %gx) %s\n", T201 / T1, kTablesGrowthMax,
                GrowthVerdict(T201 / T1, kTablesGrowthMax));
  // The append's growth is judged from 10k rows to 1M; between other sizes it is shown only.
  const bool GrowthSizes = SizeLabels.size() > 1 && SizeLabels.front() == "10k" && SizeLabels.back() == "1M";
  auto PrintGrowth = [&](const char* What, double Small, double Large) {
    if (Small <= 0 || Large <= 0) return;
    std::printf("engine %s, %s / %s rows: %.2fx per operation", What, SizeLabels.back().c_str(),
                SizeLabels.front().c_str(), Large / Small);
    if (GrowthSizes) std::printf(" (target <= %gx) %s", kAppendGrowthMax, GrowthVerdict(Large / Small, kAppendGrowthMax));
    std::printf("\n");
  };
  if (SizeLabels.size() > 1) {
    PrintGrowth("append wall", PerOpOf("appendtx|" + SizeLabels.front()), PerOpOf("appendtx|" + SizeLabels.back()));
    // The peer's own growth beside it: most of the wall time at the largest size is reading
    // pages that miss the cache, on both sides.
    const double Small = PerOpIn(Lite, "appendtx|" + SizeLabels.front()), Large = PerOpIn(Lite, "appendtx|" + SizeLabels.back());
    if (Small > 0 && Large > 0)
      std::printf("sqlite append wall, %s / %s rows: %.2fx per operation\n", SizeLabels.back().c_str(),
                  SizeLabels.front().c_str(), Large / Small);
  }
  if (SizeLabels.size() > 1)
    for (const char* Prefix : {"point", "join"}) {
      const double Small = PerOpOf(std::string(Prefix) + "|" + SizeLabels.front());
      const double Large = PerOpOf(std::string(Prefix) + "|" + SizeLabels.back());
      if (Small > 0 && Large > 0)
        std::printf("engine %s, %s / %s rows: %.2fx per operation\n", Prefix, SizeLabels.back().c_str(),
                    SizeLabels.front().c_str(), Large / Small);
    }
  if (Probe) {
    PrintProbes(SizeLabels, OurProbes, LiteProbes, Status);
    for (const std::string& N : ProbeNotes) std::printf("%s\n", N.c_str());
    if (SizeLabels.size() > 1)
      for (const char* Prefix : {"point", "join", "append"}) {
        auto Of = [&](const std::string& Size) {
          auto S = OurProbes.find(Size);
          if (S == OurProbes.end()) return -1.0;
          const std::string Case = std::strcmp(Prefix, "append") == 0 ? "appendtx" : Prefix;
          auto It = S->second.find(Case + "|" + Size);
          return It == S->second.end() ? -1.0 : It->second.Instructions;
        };
        const double Small = Of(SizeLabels.front()), Large = Of(SizeLabels.back());
        if (std::strcmp(Prefix, "append") == 0) {
          PrintGrowth("append instructions", Small, Large);
        } else if (Small > 0 && Large > 0) {
          std::printf("engine %s instructions, %s / %s rows: %.2fx per operation\n", Prefix, SizeLabels.back().c_str(),
                      SizeLabels.front().c_str(), Large / Small);
        }
      }
  }
  std::fflush(stdout);
  return Status;
}

}  // namespace sqlbench
