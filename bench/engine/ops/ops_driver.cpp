// One workload of one side, for counting what it costs from outside: system calls (strace -c -f)
// and instructions (valgrind --tool=callgrind). Run a case twice, with OPS = 0 and OPS = n, and
// divide the difference by n: what opening, preparing and setting up cost drops out.
//
//   bench_ops SIDE setup DIR ROWS        makes DIR/<side> with orders(id, cust, amount, note) of
//                                        ROWS rows (10,000-row transactions, shuffled keys)
//   bench_ops SIDE append DIR OPS        a new table, OPS rows appended in one transaction
//                                        (ours through the table component, as bench_dataset)
//   bench_ops SIDE updatetx DIR OPS      OPS updates by key in one transaction (DIR from setup)
//   bench_ops SIDE update1 DIR OPS       OPS updates by key, each its own durable commit
//   bench_ops SIDE insert1 DIR OPS       OPS inserts of new keys, each its own durable commit
//   bench_ops SIDE point DIR OPS         OPS point selects by key, re-opened with a parameter
//   bench_ops SIDE scan DIR OPS          OPS scans of the whole table in key order (table lock)
//
// SIDE is ours or sqlite. Both sides durable and bounded alike, as in bench_sql --fair: SQLite
// DELETE journal, synchronous=FULL, cache_size=-4000; ours syncing, opened shared, the
// transaction cache bounded to 4000 KiB. Prints the case's checksum, so both sides can be
// compared.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_sides.h"
#include "bench/engine/dataset/append_table.h"
#include "engine/access/vrkTable.h"
#include "platform/data/Field.h"

namespace {

namespace fs = std::filesystem;
using sqlbench::TStmt;
constexpr int kCacheKiB = 4000;
constexpr int64_t kBatch = 10000;

double Amount(int64_t Id) { return static_cast<double>(Id % 1000) * 0.25; }
std::string Note(int64_t Id) { return "order " + std::to_string(Id) + " of the benchmark"; }

// A side on an existing file (the bench_sides classes make a new one).
class TOpen {
public:
  virtual ~TOpen() = default;
  virtual std::unique_ptr<TStmt> Prepare(const std::string& Sql) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
};

class TLiteOpen : public TOpen {
public:
  explicit TLiteOpen(const std::string& Path) {
    if (sqlite3_open(Path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheKiB));
  }
  ~TLiteOpen() override { sqlite3_close(db_); }
  void Exec(const std::string& Sql) {
    if (sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(Sql + ": " + sqlite3_errmsg(db_));
  }
  std::unique_ptr<TStmt> Prepare(const std::string& Sql) override {
    return std::make_unique<sqlbench::TLiteStmt>(db_, Sql);
  }
  void Begin() override { Exec("BEGIN"); }
  void Commit() override { Exec("COMMIT"); }

private:
  sqlite3* db_ = nullptr;
};

class TOurOpen : public TOpen {
public:
  explicit TOurOpen(const std::string& Path) {
    sarnov::EngineSettings().TransactionCacheLimit = static_cast<uint64_t>(kCacheKiB) * 1024;
    db_.SetDataBaseName(Path);
    db_.SetExclusive(false);
    db_.Connect();
  }
  ~TOurOpen() override { db_.Disconnect(); }
  std::unique_ptr<TStmt> Prepare(const std::string& Sql) override {
    return std::make_unique<sqlbench::TOurStmt>(db_, Sql);
  }
  void Begin() override { db_.StartTransaction(); }
  void Commit() override { db_.Commit(); }

private:
  sarnov::TVrkDataBase db_;
};

std::string PathOf(const std::string& Dir, bool Ours) { return Dir + (Ours ? "/ops.vrk" : "/ops.sqlite"); }

std::unique_ptr<TOpen> OpenSide(const std::string& Dir, bool Ours) {
  if (Ours) return std::make_unique<TOurOpen>(PathOf(Dir, true));
  return std::make_unique<TLiteOpen>(PathOf(Dir, false));
}

void Setup(const std::string& Dir, bool Ours, int64_t Rows) {
  fs::create_directories(Dir);
  std::unique_ptr<sqlbench::TSide> s;
  if (Ours) s = std::make_unique<sqlbench::TOurSide>(PathOf(Dir, true), kCacheKiB);
  else s = std::make_unique<sqlbench::TLiteSide>(PathOf(Dir, false), kCacheKiB);
  s->Exec("CREATE TABLE orders (id INTEGER NOT NULL, cust INTEGER, amount FLOAT, note VARCHAR(40), PRIMARY KEY (id))");
  s->Exec("CREATE INDEX orders_cust ON orders (cust)");
  s->SetExclusive(false);
  std::vector<int64_t> order(static_cast<size_t>(Rows));
  for (int64_t i = 0; i < Rows; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::mt19937_64 rng(20261215);
  std::shuffle(order.begin(), order.end(), rng);
  auto ins = s->Prepare("INSERT INTO orders (id, cust, amount, note) VALUES (:id, :cust, :amount, :note)");
  s->Begin();
  for (int64_t i = 0; i < Rows; ++i) {
    const int64_t id = order[static_cast<size_t>(i)];
    ins->Bind("id", id);
    ins->Bind("cust", 1 + (id * 7919) % std::max<int64_t>(Rows / 10, 1));
    ins->Bind("amount", Amount(id));
    ins->Bind("note", Note(id));
    ins->Exec();
    if ((i + 1) % kBatch == 0 && i + 1 < Rows) {
      s->Commit();
      s->Begin();
    }
  }
  s->Commit();
  ins.reset();
  s->Close();
  std::FILE* f = std::fopen((PathOf(Dir, Ours) + ".rows").c_str(), "w");
  std::fprintf(f, "%lld\n", static_cast<long long>(Rows));
  std::fclose(f);
}

// Rows in the table made by setup (kept beside the file).
int64_t RowsOf(const std::string& Dir, bool Ours) {
  std::FILE* f = std::fopen((PathOf(Dir, Ours) + ".rows").c_str(), "r");
  long long n = 0;
  if (!f || std::fscanf(f, "%lld", &n) != 1 || n <= 0) throw std::runtime_error("run setup first");
  std::fclose(f);
  return n;
}

uint64_t Append(const std::string& Dir, bool Ours, int64_t Ops) {
  fs::create_directories(Dir);
  if (!Ours) {
    sqlbench::TLiteSide s(PathOf(Dir, false), kCacheKiB);
    s.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), amount REAL)");
    s.Exec("CREATE INDEX t_name ON t(name)");
    auto ins = s.Prepare("INSERT INTO t VALUES(:i, :n, :a)");
    s.Begin();
    for (int64_t i = 0; i < Ops; ++i) {
      ins->Bind("i", i);
      ins->Bind("n", benchappend::NameFor(i));
      ins->Bind("a", static_cast<double>(i) * 0.5);
      ins->Exec();
    }
    s.Commit();
    return static_cast<uint64_t>(Ops);
  }
  sarnov::EngineSettings().TransactionCacheLimit = static_cast<uint64_t>(kCacheKiB) * 1024;
  fs::remove_all(PathOf(Dir, true));
  sarnov::TVrkDataBase db;
  sarnov::TVrkTable t;
  benchappend::CreateAndOpen(db, t, PathOf(Dir, true));
  db.StartTransaction();
  benchappend::AppendRows(t, Ops);
  db.Commit();
  t.Close();
  db.Disconnect();
  return static_cast<uint64_t>(Ops);
}

uint64_t Run(const std::string& Case, const std::string& Dir, bool Ours, int64_t Ops) {
  const int64_t rows = RowsOf(Dir, Ours);
  std::unique_ptr<TOpen> s = OpenSide(Dir, Ours);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> key(1, rows);
  uint64_t sum = 0;
  if (Case == "updatetx" || Case == "update1") {
    auto q = s->Prepare("UPDATE orders SET amount = :a, note = :t WHERE id = :k");
    const bool tx = Case == "updatetx";
    if (tx) s->Begin();
    for (int64_t i = 0; i < Ops; ++i) {
      const int64_t id = key(rng);
      q->Bind("a", Amount(id) + 1000);
      q->Bind("t", std::string("updated"));
      q->Bind("k", id);
      sum += static_cast<uint64_t>(q->Exec());
    }
    if (tx) s->Commit();
  } else if (Case == "insert1") {
    auto q = s->Prepare("INSERT INTO orders (id, cust, amount, note) VALUES (:id, :cust, :amount, :note)");
    for (int64_t i = 0; i < Ops; ++i) {
      const int64_t id = rows + 1 + i;
      q->Bind("id", id);
      q->Bind("cust", id % 97);
      q->Bind("amount", Amount(id));
      q->Bind("note", Note(id));
      sum += static_cast<uint64_t>(q->Exec());
    }
  } else if (Case == "point") {
    auto q = s->Prepare("SELECT id, cust, amount, note FROM orders WHERE id = :k");
    for (int64_t i = 0; i < Ops; ++i) {
      q->Bind("k", key(rng));
      sum += q->Query("nnnt");
    }
  } else if (Case == "scan") {
    auto q = s->Prepare("SELECT id, cust, amount, note FROM orders ORDER BY id");
    for (int64_t i = 0; i < Ops; ++i) sum += q->Query("nnnt");
  } else {
    throw std::runtime_error("unknown case " + Case);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ours|sqlite setup|append|updatetx|update1|insert1|point|scan DIR N\n", argv[0]);
    return 2;
  }
  const std::string side = argv[1], kase = argv[2], dir = argv[3];
  const int64_t n = std::atoll(argv[4]);
  if ((side != "ours" && side != "sqlite") || n < 0) return 2;
  const bool ours = side == "ours";
  try {
    uint64_t sum = 0;
    if (kase == "setup") Setup(dir, ours, n);
    else if (kase == "append") sum = Append(dir, ours, n);
    else sum = Run(kase, dir, ours, n);
    std::printf("%s %s %lld: %llu\n", side.c_str(), kase.c_str(), static_cast<long long>(n),
                static_cast<unsigned long long>(sum));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
