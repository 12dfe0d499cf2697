// Readers and a writer in separate processes on one database, the engine beside SQLite (its
// rollback journal and WAL): 1 and 4 reader processes doing point SELECTs by key (every column
// read), the writer alone (transactions of two UPDATEs by key, synced as in normal use; SQLite
// synchronous=FULL), and 4 readers with the writer. Each process is forked before any database
// is opened, starts at one go signal and reports its operations, errors and own elapsed time;
// reads/s sums the readers' operations over the longest reader's time. Counters: reads_per_s,
// reads_per_cpu_s (over the readers' CPU time), commits_per_s, errors, load (1-minute load
// average), and where the writer's time goes per commit: w_cpu_ms on a core, w_queued_ms ready
// but waiting for a core, w_asleep_ms the rest (its syncs and lock waits).
// Targets (printed as MET or MISSED with the load average): 4 readers beside the writer keep at
// least half their rate alone while the writer keeps at least half of its rate alone.
// Writer fairness (the engine, and SQLite in WAL as an anchor): the writer alone and beside 8 reader processes that sum
// the whole table without a pause for as long as the writer runs, once in transactions and once
// as autocommit UPDATEs (of a column the sum leaves out); its commits/s beside them should stay
// at least half its rate alone, with no lock time-out (writer_errors) and every sum the table's
// constant total (reader_errors counts time-outs and wrong sums).
// The files lie under $TMPDIR (else /tmp): on a disk, where each commit costs its syncs.
// Sizes: BENCH_CONCURRENCY_ROWS (10000), BENCH_CONCURRENCY_READS per reader (2000),
// BENCH_CONCURRENCY_COMMITS (200), BENCH_CONCURRENCY_SUM_ROWS for the summed table (1000).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/Field.h"

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace sarnov;

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : Default;
}

int Rows() { return EnvInt("BENCH_CONCURRENCY_ROWS", 10000); }
int ReadsPerReader() { return EnvInt("BENCH_CONCURRENCY_READS", 2000); }
int Commits() { return EnvInt("BENCH_CONCURRENCY_COMMITS", 200); }
int SumRows() { return EnvInt("BENCH_CONCURRENCY_SUM_ROWS", 1000); }

struct TResult {
  long long Ops = 0;
  long long Errors = 0;
  long long Nanos = 0;
  long long CpuNanos = 0;  // the process's CPU time over the same span
  long long QueuedNanos = 0;  // time it was ready to run but waited for a core (schedstat)
};

// Nanoseconds this process has waited on a run queue (ready, no core free), from
// /proc/self/schedstat (0 where it cannot be read).
long long QueuedNow() {
  FILE* f = std::fopen("/proc/self/schedstat", "r");
  if (!f) return 0;
  unsigned long long run = 0, wait = 0;
  const int n = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  return n == 2 ? static_cast<long long>(wait) : 0;
}

// Figures of the cases run so far, by name: a case's target compares it with an earlier one.
std::map<std::string, double>& Figures() {
  static std::map<std::string, double> figures;
  return figures;
}

// Prints Value against At least Ratio x the figure Base (run earlier), MET or MISSED, with the
// load average beside it; counters <Key>_ratio and <Key>_met.
void Target(benchmark::State& State, const std::string& What, const std::string& Key, double Value,
            const std::string& Base, double Ratio) {
  const double base = Figures().count(Base) ? Figures()[Base] : 0.0;
  double load[1] = {0};
  if (::getloadavg(load, 1) < 1) load[0] = -1;
  const double ratio = base > 0 ? Value / base : 0.0;
  const bool met = base > 0 && ratio >= Ratio;
  std::printf("TARGET %-58s %10.0f of %10.0f alone = %.2f (>= %.2f) %s  load %.1f\n", What.c_str(), Value, base, ratio,
              Ratio, met ? "MET" : "MISSED", load[0]);
  std::fflush(stdout);
  State.counters[Key + "_ratio"] = ratio;
  State.counters[Key + "_met"] = met ? 1 : 0;
}

double ReadsPerSecond(const TResult& R) {
  return R.Nanos > 0 ? static_cast<double>(R.Ops) * 1e9 / static_cast<double>(R.Nanos) : 0.0;
}

long long CpuNow() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// One child's work: Work(ops, errors) after the go signal; the child reports through a pipe.
struct TChild {
  pid_t Pid = -1;
  int Go = -1, Report = -1;
};

TChild Spawn(const std::function<void(long long&, long long&, const std::function<void()>&)>& Work) {
  int go[2], report[2];
  if (::pipe(go) != 0 || ::pipe(report) != 0) std::abort();
  TChild c;
  c.Pid = ::fork();
  if (c.Pid == 0) {
    ::close(go[1]);
    ::close(report[0]);
    TResult r;
    std::chrono::steady_clock::time_point start;
    long long cpuStart = 0, queuedStart = 0;
    // The child connects first, says so, then waits for the go byte and starts its clock.
    auto waitGo = [&] {
      char b = 'r';
      if (::write(report[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1) ::_exit(2);
      start = std::chrono::steady_clock::now();
      cpuStart = CpuNow();
      queuedStart = QueuedNow();
    };
    try {
      Work(r.Ops, r.Errors, waitGo);
    } catch (...) {
      ++r.Errors;
    }
    r.Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    r.CpuNanos = CpuNow() - cpuStart;
    r.QueuedNanos = QueuedNow() - queuedStart;
    if (::write(report[1], &r, sizeof r) != sizeof r) ::_exit(3);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(report[1]);
  c.Go = go[1];
  c.Report = report[0];
  return c;
}

struct TRun {
  TResult Readers;  // ops and errors summed, Nanos the longest
  TResult Writer;
};

// Starts every child (readers first), gives the go signal once every child said it is
// connected, collects the reports.
TRun RunChildren(int ReaderCount, bool WithWriter,
                 const std::function<void(long long&, long long&, const std::function<void()>&)>& Reader,
                 const std::function<void(long long&, long long&, const std::function<void()>&)>& Writer) {
  std::vector<TChild> readers;
  for (int i = 0; i < ReaderCount; ++i) readers.push_back(Spawn(Reader));
  TChild writer;
  if (WithWriter) writer = Spawn(Writer);
  std::vector<TChild*> all;
  for (auto& r : readers) all.push_back(&r);
  if (WithWriter) all.push_back(&writer);
  for (TChild* c : all) {
    char ready;
    if (::read(c->Report, &ready, 1) != 1) std::abort();
  }
  for (TChild* c : all) (void)!::write(c->Go, "g", 1);
  TRun run;
  for (TChild* c : all) {
    TResult r;
    if (::read(c->Report, &r, sizeof r) != sizeof r) r.Errors = 1;
    ::waitpid(c->Pid, nullptr, 0);
    ::close(c->Go);
    ::close(c->Report);
    if (c == &writer) {
      run.Writer = r;
    } else {
      run.Readers.Ops += r.Ops;
      run.Readers.Errors += r.Errors;
      run.Readers.Nanos = std::max(run.Readers.Nanos, r.Nanos);
      run.Readers.CpuNanos += r.CpuNanos;
    }
  }
  return run;
}

void Report(benchmark::State& State, const TRun& Run, bool Readers, bool Writer) {
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) State.counters["load"] = load[0];
  if (Readers && Run.Readers.Nanos > 0)
    State.counters["reads_per_s"] = static_cast<double>(Run.Readers.Ops) * 1e9 / static_cast<double>(Run.Readers.Nanos);
  // Reads per second of reader CPU: flat from 1 to 4 readers when nothing waits on a lock (the
  // wall-clock figure also depends on how many cores are free).
  if (Readers && Run.Readers.CpuNanos > 0)
    State.counters["reads_per_cpu_s"] = static_cast<double>(Run.Readers.Ops) * 1e9 / static_cast<double>(Run.Readers.CpuNanos);
  if (Writer && Run.Writer.Nanos > 0)
    State.counters["commits_per_s"] = static_cast<double>(Run.Writer.Ops) * 1e9 / static_cast<double>(Run.Writer.Nanos);
  // Where the writer's time goes, per commit: on a core, waiting for one, and the rest (asleep:
  // in its syncs and lock waits).
  if (Writer && Run.Writer.Ops > 0) {
    const double ops = static_cast<double>(Run.Writer.Ops);
    State.counters["w_cpu_ms"] = static_cast<double>(Run.Writer.CpuNanos) / 1e6 / ops;
    State.counters["w_queued_ms"] = static_cast<double>(Run.Writer.QueuedNanos) / 1e6 / ops;
    State.counters["w_asleep_ms"] =
        static_cast<double>(Run.Writer.Nanos - Run.Writer.CpuNanos - Run.Writer.QueuedNanos) / 1e6 / ops;
  }
  State.counters["errors"] = static_cast<double>(Run.Readers.Errors + Run.Writer.Errors);
}

// The counters of a writer beside summing readers, and its rate against the same writer alone
// (run before it under the same figure name).
void ReportBesideSummers(benchmark::State& State, const TRun& Run, int Readers, bool Autocommit,
                         const std::string& FigurePrefix, const std::string& Label) {
  Report(State, Run, Readers > 0, true);
  State.counters["writer_errors"] = static_cast<double>(Run.Writer.Errors);
  State.counters["reader_errors"] = static_cast<double>(Run.Readers.Errors);
  const std::string kind = Autocommit ? "autocommit" : "transaction";
  Figures()[FigurePrefix + kind + " " + std::to_string(Readers)] = ReadsPerSecond(Run.Writer);
  if (Readers > 0)
    Target(State, Label + kind + " writer beside " + std::to_string(Readers) + " summing readers, commits/s", "writer",
           ReadsPerSecond(Run.Writer), FigurePrefix + kind + " 0", 0.5);
}

// The first error of a child, on one line of stderr.
void Tell(const char* Who, const std::exception& E) {
  std::string text = E.what();
  for (char& c : text)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "%s: %s\n", Who, text.c_str());
}

// Under $TMPDIR when set (a memory file system there takes the disk's sync times out of the
// figures), else /tmp.
std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sarnov-concurrency-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// ---- the engine -----------------------------------------------------------------------------

void EngineCreate(const std::string& Path, int RowCount = Rows()) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.CreateDatabase();
  db.Connect();
  TVrkQuery q;
  q.SetDataBase(&db);
  q.SetSQLText("CREATE TABLE accounts (id INTEGER NOT NULL, bal INTEGER, note VARCHAR(20), PRIMARY KEY (id))");
  q.ExecSQL();
  q.SetSQLText("INSERT INTO accounts (id, bal, note) VALUES (:id, :bal, :note)");
  db.StartTransaction();
  for (int i = 1; i <= RowCount; ++i) {
    q.ParamByName("id").SetAsInteger(i);
    q.ParamByName("bal").SetAsInteger(1000);
    q.ParamByName("note").SetAsString("account " + std::to_string(i));
    q.ExecSQL();
  }
  db.Commit();
  db.Disconnect();
}

void EngineReader(const std::string& Path, unsigned Seed, long long& Ops, long long& Errors,
                  const std::function<void()>& WaitGo) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.Connect();
  TVrkQuery q;
  q.SetDataBase(&db);
  q.SetSQLText("SELECT id, bal, note FROM accounts WHERE id = :k");
  std::mt19937 rng(Seed);
  std::uniform_int_distribution<int> key(1, Rows());
  WaitGo();
  for (int i = 0; i < ReadsPerReader(); ++i) {
    try {
      const int k = key(rng);
      q.ParamByName("k").SetAsInteger(k);
      q.Open();
      if (q.Fields()[0].AsInteger() != k || q.Fields()[1].AsInteger() <= -1000000 || q.Fields()[2].AsString().empty())
        ++Errors;
      q.Close();
      ++Ops;
    } catch (const std::exception& e) {
      if (Errors++ == 0) Tell("reader", e);
      try {
        q.Close();
      } catch (...) {
      }
    }
  }
}

// Autocommit: one UPDATE of a row's note (the sums stay) a commit.
void EngineAutocommitWriter(const std::string& Path, long long& Ops, long long& Errors,
                            const std::function<void()>& WaitGo, int RowCount) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.Connect();
  TVrkQuery q;
  q.SetDataBase(&db);
  q.SetSQLText("UPDATE accounts SET note = :note WHERE id = :id");
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> key(1, RowCount);
  WaitGo();
  for (int i = 0; i < Commits(); ++i) {
    try {
      q.ParamByName("note").SetAsString("note " + std::to_string(i));
      q.ParamByName("id").SetAsInteger(key(rng));
      q.ExecSQL();
      ++Ops;
    } catch (const std::exception& e) {
      if (Errors++ == 0) Tell("autocommit writer", e);
    }
  }
}

void EngineWriter(const std::string& Path, long long& Ops, long long& Errors, const std::function<void()>& WaitGo,
                  int RowCount = Rows()) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.Connect();
  TVrkQuery take, give;
  take.SetDataBase(&db);
  give.SetDataBase(&db);
  take.SetSQLText("UPDATE accounts SET bal = bal - 1 WHERE id = :id");
  give.SetSQLText("UPDATE accounts SET bal = bal + 1 WHERE id = :id");
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> key(1, RowCount);
  WaitGo();
  for (int i = 0; i < Commits(); ++i) {
    try {
      db.StartTransaction();
      take.ParamByName("id").SetAsInteger(key(rng));
      take.ExecSQL();
      give.ParamByName("id").SetAsInteger(key(rng));
      give.ExecSQL();
      db.Commit();
      ++Ops;
    } catch (const std::exception& e) {
      if (Errors++ == 0) Tell("writer", e);
      try {
        if (db.InTransaction()) db.Rollback();
      } catch (...) {
      }
    }
  }
  if (std::getenv("BENCH_CONCURRENCY_TELL"))
    std::fprintf(stderr, "writer: %llu commits taken back and made again with the locks first\n",
                 static_cast<unsigned long long>(db.DiskMgr()->CommitLockRetries));
}

void BM_EngineConcurrency(benchmark::State& State) {
  const int readers = static_cast<int>(State.range(0));
  const bool writer = State.range(1) != 0;
  const std::string dir = TempDir();
  const std::string path = dir + "/bank.vrk";
  EngineCreate(path);
  TRun run;
  for (auto _ : State) {
    run = RunChildren(
        readers, writer,
        [&](long long& o, long long& e, const std::function<void()>& g) {
          EngineReader(path, static_cast<unsigned>(::getpid()), o, e, g);
        },
        [&](long long& o, long long& e, const std::function<void()>& g) { EngineWriter(path, o, e, g); });
  }
  Report(State, run, readers > 0, writer);
  const std::string key = "engine " + std::to_string(readers) + (writer ? "+w" : "");
  Figures()[key + " reads"] = ReadsPerSecond(run.Readers);
  Figures()[key + " commits"] = ReadsPerSecond(run.Writer);
  if (readers == 4 && writer) {
    Target(State, "engine: 4 readers beside a transaction writer, reads/s", "readers", ReadsPerSecond(run.Readers),
           "engine 4 reads", 0.5);
    Target(State, "engine: the transaction writer beside 4 readers, commits/s", "writer",
           ReadsPerSecond(run.Writer), "engine 0+w commits", 0.5);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
// {readers, writer}: 1 reader, 4 readers, the writer alone, 4 readers with the writer.
BENCHMARK(BM_EngineConcurrency)->Args({1, 0})->Args({4, 0})->Args({0, 1})->Args({4, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// A reader summing the table until *Stop is set; a sum other than the constant total counts
// as an error, as does a statement that fails.
void EngineSummer(const std::string& Path, const std::atomic<int>& Stop, long long& Ops, long long& Errors,
                  const std::function<void()>& WaitGo) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.Connect();
  TVrkQuery q;
  q.SetDataBase(&db);
  q.SetSQLText("SELECT SUM(bal) FROM accounts");
  const double total = 1000.0 * SumRows();
  WaitGo();
  while (Stop.load() == 0) {
    try {
      q.Open();
      if (q.Fields()[0].AsFloat() != total) ++Errors;
      q.Close();
      ++Ops;
    } catch (const std::exception& e) {
      if (Errors++ == 0) Tell("summing reader", e);
      try {
        q.Close();
      } catch (...) {
      }
    }
  }
}

using TWork = std::function<void(long long&, long long&, const std::function<void()>&)>;
using TSummerWork =
    std::function<void(const std::atomic<int>&, long long&, long long&, const std::function<void()>&)>;

// Readers summers beside one writer, for each iteration of State: a flag shared with the
// children, set when the writer is done (or fails), ends the summers.
TRun RunBesideSummers(benchmark::State& State, int Readers, const TSummerWork& Summer, const TWork& Writer) {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  auto* stop = new (shared) std::atomic<int>(0);
  TRun run;
  for (auto _ : State) {
    stop->store(0);
    run = RunChildren(
        Readers, true,
        [&](long long& o, long long& e, const std::function<void()>& g) { Summer(*stop, o, e, g); },
        [&](long long& o, long long& e, const std::function<void()>& g) {
          try {
            Writer(o, e, g);
          } catch (...) {
            stop->store(1);
            throw;
          }
          stop->store(1);
        });
  }
  ::munmap(shared, sizeof(std::atomic<int>));
  return run;
}

void BM_EngineWriterBesideSummingReaders(benchmark::State& State) {
  const int readers = static_cast<int>(State.range(0));
  const bool autocommit = State.range(1) != 0;
  const std::string dir = TempDir();
  const std::string path = dir + "/bank.vrk";
  EngineCreate(path, SumRows());
  const TRun run = RunBesideSummers(
      State, readers,
      [&](const std::atomic<int>& Stop, long long& o, long long& e, const std::function<void()>& g) {
        EngineSummer(path, Stop, o, e, g);
      },
      [&](long long& o, long long& e, const std::function<void()>& g) {
        if (autocommit) EngineAutocommitWriter(path, o, e, g, SumRows());
        else EngineWriter(path, o, e, g, SumRows());
      });
  ReportBesideSummers(State, run, readers, autocommit, "summers ", "engine: ");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
// {readers, autocommit}: the transaction writer alone, then beside 8 summing readers; the same
// for the autocommit writer.
BENCHMARK(BM_EngineWriterBesideSummingReaders)
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({0, 1})
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#ifdef SARNOV_BENCH_HAVE_SQLITE
// ---- SQLite, WAL or its rollback journal ----------------------------------------------------

sqlite3* SqliteOpen(const std::string& Path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) std::abort();
  // The journal mode is the file's (set when it was made): DELETE unless it was made WAL.
  sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA cache_size=-4096;", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, 2000);  // the engine's default lock wait: 10 x 200 ms
  return db;
}

void SqliteCreate(const std::string& Path, bool Wal, int RowCount = Rows()) {
  sqlite3* db = SqliteOpen(Path);
  sqlite3_exec(db, Wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE accounts (id INTEGER PRIMARY KEY, bal INTEGER, note VARCHAR(20)); BEGIN;", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO accounts (id, bal, note) VALUES (?, ?, ?)", -1, &ins, nullptr);
  for (int i = 1; i <= RowCount; ++i) {
    const std::string note = "account " + std::to_string(i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_int(ins, 2, 1000);
    sqlite3_bind_text(ins, 3, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void SqliteReader(const std::string& Path, unsigned Seed, long long& Ops, long long& Errors,
                  const std::function<void()>& WaitGo) {
  sqlite3* db = SqliteOpen(Path);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, bal, note FROM accounts WHERE id = ?", -1, &q, nullptr);
  std::mt19937 rng(Seed);
  std::uniform_int_distribution<int> key(1, Rows());
  WaitGo();
  for (int i = 0; i < ReadsPerReader(); ++i) {
    const int k = key(rng);
    sqlite3_bind_int(q, 1, k);
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) == k && sqlite3_column_int(q, 1) > -1000000 &&
        sqlite3_column_text(q, 2) != nullptr)
      ++Ops;
    else
      ++Errors;
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

void SqliteWriter(const std::string& Path, long long& Ops, long long& Errors, const std::function<void()>& WaitGo,
                  int RowCount = Rows()) {
  sqlite3* db = SqliteOpen(Path);
  sqlite3_stmt *take = nullptr, *give = nullptr;
  sqlite3_prepare_v2(db, "UPDATE accounts SET bal = bal - 1 WHERE id = ?", -1, &take, nullptr);
  sqlite3_prepare_v2(db, "UPDATE accounts SET bal = bal + 1 WHERE id = ?", -1, &give, nullptr);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> key(1, RowCount);
  WaitGo();
  for (int i = 0; i < Commits(); ++i) {
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (sqlite3_stmt* s : {take, give}) {
      sqlite3_bind_int(s, 1, key(rng));
      ok = ok && sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db) == 1;
      sqlite3_reset(s);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
      ++Ops;
    } else {
      ++Errors;
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_finalize(take);
  sqlite3_finalize(give);
  sqlite3_close(db);
}

void BM_SqliteConcurrency(benchmark::State& State) {
  const int readers = static_cast<int>(State.range(0));
  const bool writer = State.range(1) != 0;
  const bool wal = State.range(2) != 0;
  const std::string dir = TempDir();
  const std::string path = dir + "/bank.db";
  SqliteCreate(path, wal);
  TRun run;
  for (auto _ : State) {
    run = RunChildren(
        readers, writer,
        [&](long long& o, long long& e, const std::function<void()>& g) {
          SqliteReader(path, static_cast<unsigned>(::getpid()), o, e, g);
        },
        [&](long long& o, long long& e, const std::function<void()>& g) { SqliteWriter(path, o, e, g); });
  }
  Report(State, run, readers > 0, writer);
  const std::string key = std::string(wal ? "sqlite wal " : "sqlite delete ") + std::to_string(readers) + (writer ? "+w" : "");
  Figures()[key + " reads"] = ReadsPerSecond(run.Readers);
  Figures()[key + " commits"] = ReadsPerSecond(run.Writer);
  if (readers == 4 && writer) {
    const std::string mode = wal ? "sqlite wal " : "sqlite delete ";
    Target(State, mode + "(anchor): 4 readers beside the writer, reads/s", "readers", ReadsPerSecond(run.Readers),
           mode + "4 reads", 0.5);
    Target(State, mode + "(anchor): the writer beside 4 readers, commits/s", "writer", ReadsPerSecond(run.Writer),
           mode + "0+w commits", 0.5);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
// {readers, writer, wal}: as the engine's cases, with the rollback journal, then WAL.
BENCHMARK(BM_SqliteConcurrency)
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({0, 1, 0})
    ->Args({4, 1, 0})
    ->Args({1, 0, 1})
    ->Args({4, 0, 1})
    ->Args({0, 1, 1})
    ->Args({4, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// SQLite's summer: the sum of the table without a pause until Stop, each one checked.
void SqliteSummer(const std::string& Path, const std::atomic<int>& Stop, long long& Ops, long long& Errors,
                  const std::function<void()>& WaitGo) {
  sqlite3* db = SqliteOpen(Path);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT SUM(bal) FROM accounts", -1, &q, nullptr);
  const long long total = 1000LL * SumRows();
  WaitGo();
  while (Stop.load() == 0) {
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int64(q, 0) == total) ++Ops;
    else ++Errors;
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

// SQLite's autocommit writer: one UPDATE of a row's note (the sums stay) a commit.
void SqliteAutocommitWriter(const std::string& Path, long long& Ops, long long& Errors,
                            const std::function<void()>& WaitGo, int RowCount) {
  sqlite3* db = SqliteOpen(Path);
  sqlite3_stmt* note = nullptr;
  sqlite3_prepare_v2(db, "UPDATE accounts SET note = ? WHERE id = ?", -1, &note, nullptr);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> key(1, RowCount);
  WaitGo();
  for (int i = 0; i < Commits(); ++i) {
    const std::string text = "note " + std::to_string(i);
    sqlite3_bind_text(note, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(note, 2, key(rng));
    if (sqlite3_step(note) == SQLITE_DONE) ++Ops;
    else ++Errors;
    sqlite3_reset(note);
  }
  sqlite3_finalize(note);
  sqlite3_close(db);
}

// The engine's writer-fairness cases in SQLite (WAL, synchronous=FULL), as an anchor for them:
// 8 processes summing the table without a pause beside a writer of transactions (two UPDATEs)
// or of autocommit UPDATEs of the note, against that writer alone.
void BM_SqliteWriterBesideSummingReaders(benchmark::State& State) {
  const int readers = static_cast<int>(State.range(0));
  const bool autocommit = State.range(1) != 0;
  const std::string dir = TempDir();
  const std::string path = dir + "/bank.db";
  SqliteCreate(path, true, SumRows());
  const TRun run = RunBesideSummers(
      State, readers,
      [&](const std::atomic<int>& Stop, long long& o, long long& e, const std::function<void()>& g) {
        SqliteSummer(path, Stop, o, e, g);
      },
      [&](long long& o, long long& e, const std::function<void()>& g) {
        if (autocommit) SqliteAutocommitWriter(path, o, e, g, SumRows());
        else SqliteWriter(path, o, e, g, SumRows());
      });
  ReportBesideSummers(State, run, readers, autocommit, "sqlite summers ", "sqlite wal (anchor): ");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SqliteWriterBesideSummingReaders)
    ->Args({0, 0})
    ->Args({8, 0})
    ->Args({0, 1})
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
