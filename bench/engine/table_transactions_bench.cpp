// Transactions of several processes over several tables (syncs on), through the tables worker
// of the tests (tests/engine/access/sql/accounts/tablesworker.cpp):
//   Disjoint/N    N processes (1 = alone), each running transactions (a read, then a write) on
//                 a table of its own: each one's rate against its rate alone (target: at least
//                 half) and the statements refused (target: none).
//   Circle        two processes reading and then updating two tables in opposite orders: the time
//                 from the circle closing (the second update sent) to the answer of the party
//                 that gives way (target: within 100 ms), exactly one giving way each round.
//   Campaign      8 processes, random transactions over random subsets of 4 tables in random
//                 order, run again when they give way in a circle: transactions given way per
//                 1,000 (target: at most 10), refusals other than circles (target: none), the
//                 longest wait of a statement, the most give-ways of one transaction and its
//                 longest time from first start to commit (no party starves), and the
//                 transactions per second of all together.
//   Mixed/0, /1   8 processes, the mixed load of a database's clients: pair inserts, transfers
//                 between tables, range deletes of pairs, sums in a transaction or in autocommit;
//                 each unit takes its tables in a random order (/0) or in the order of their
//                 numbers (/1); a unit that gives way in a circle is run again: units given way per 1,000
//                 (target: at most 10), refusals other than circles (target: none), sums read in
//                 transactions that were not exact and the sums at the end (target: none off),
//                 the verifier on the file, the longest wait of a statement, units per second.
//   SqliteDisjoint/N  the same transactions in SQLite (WAL, synchronous=FULL), as an anchor:
//                 what one sync per commit, one writer at a time, gives on this machine.
//   Spill         point reads of a table alone, then while another process's transaction appends
//                 rows to an unrelated table and spills them to its journal (target: at least
//                 half the reads per second).
// Sizes: BENCH_TABLES_TRANSACTIONS per process (200), BENCH_TABLES_ROUNDS of the circle (20),
// BENCH_TABLES_UNITS per process of the mixed load (500). The load average is printed beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/sql/accounts/Bank.h"
#include "engine/access/sql/accounts/LineWorker.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/support/VrkDatabaseVerifier.h"

#ifdef SARNOV_BENCH_HAVE_SQLITE
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace sarnov;
using TClock = std::chrono::steady_clock;

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : Default;
}

std::vector<std::string> Fields(const std::string& Line) {
  std::istringstream in(Line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

struct TBankDir {
  TBankDir(int Tables) {
    char tmpl[] = "/tmp/sarnov-bench-tables-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/tables.vdb";
    std::vector<std::string> names;
    for (int t = 1; t <= Tables; ++t) names.push_back("t" + std::to_string(t));
    CreateBank(path, 10, 1000, names);
  }
  ~TBankDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir, path;
};

// Starts the workers, lets them go at once and returns their last lines (empty on a failure).
std::vector<std::string> RunWorkers(const std::vector<std::vector<std::string>>& Args) {
  std::vector<std::unique_ptr<TLineWorker>> workers;
  for (const auto& a : Args) workers.push_back(std::make_unique<TLineWorker>(ENGINE_SQL_TABLES_WORKER, a));
  for (auto& w : workers)
    if (w->ReadLine() != "READY") return {};
  for (auto& w : workers) w->Go();
  std::vector<std::string> last(workers.size());
  for (size_t i = 0; i < workers.size(); ++i)
    if (workers[i]->Finish(last[i]) != 0) std::fprintf(stderr, "worker %zu: %s\n", i, last[i].c_str());
  return last;
}

void Verdict(const char* What, double Value, double Target, bool AtLeast) {
  const bool met = AtLeast ? Value >= Target : Value <= Target;
  std::printf("%-58s %10.2f  target %s %-8.2f %s\n", What, Value, AtLeast ? ">=" : "<=", Target, met ? "MET" : "MISSED");
}

// The sum of the balances of tables t1..tN.
long long SumOf(const std::string& Path, int Tables) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.Connect();
  long long sum = 0;
  for (int t = 1; t <= Tables; ++t) {
    TVrkQuery q;
    q.SetDataBase(&db);
    q.SetSQLText("SELECT SUM(bal) FROM t" + std::to_string(t));
    q.Open();
    sum += static_cast<long long>(q.Fields()[0].AsFloat());
  }
  db.Disconnect();
  return sum;
}

std::string LoadAverage() {
  std::string line;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, f)) line = buf;
    std::fclose(f);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

double aloneRate = 0;

// The counters of N processes on tables of their own; with one process its rate becomes Alone,
// with more the slowest one's rate against it is printed, with the targets or as an anchor.
void ReportDisjoint(benchmark::State& State, int N, double Lowest, double Longest, long long Refused, double& Alone,
                    bool Targets) {
  if (N == 1) Alone = Lowest;
  State.counters["lowest_per_s"] = Lowest;
  State.counters["refused"] = static_cast<double>(Refused);
  State.counters["longest_ms"] = Longest;
  if (N == 1 || Alone <= 0) return;
  State.counters["ratio"] = Lowest / Alone;
  const std::string what =
      (Targets ? "" : "sqlite wal, ") + std::string("disjoint tables, ") + std::to_string(N) + " processes: ";
  if (!Targets) {
    std::printf("%-58s %10.2f  (anchor, no target)\n", (what + "lowest rate / alone").c_str(), Lowest / Alone);
    return;
  }
  Verdict((what + "lowest rate / alone").c_str(), Lowest / Alone, 0.5, true);
  Verdict((what + "statements refused").c_str(), static_cast<double>(Refused), 0, false);
}

void BM_TablesDisjoint(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  const int count = EnvInt("BENCH_TABLES_TRANSACTIONS", 200);
  for (auto _ : State) {
    TBankDir bank(8);
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < n; ++i)
      args.push_back({bank.path, "own", "1", "t" + std::to_string(i + 1), std::to_string(count)});
    const auto last = RunWorkers(args);
    double lowest = 1e18, longest = 0;
    long long refused = 0;
    for (const auto& l : last) {
      const auto f = Fields(l);
      if (f.size() != 5) {
        State.SkipWithError("a worker failed");
        return;
      }
      refused += std::stoll(f[2]);
      lowest = std::min(lowest, std::stod(f[3]));
      longest = std::max(longest, std::stod(f[4]));
    }
    ReportDisjoint(State, n, lowest, longest, refused, aloneRate, true);
  }
}
BENCHMARK(BM_TablesDisjoint)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef SARNOV_BENCH_HAVE_SQLITE
// SQLite beside it, as the anchor of what one sync per commit allows: N processes, each in
// transactions (BEGIN IMMEDIATE, a read, then a write) on a table of its own in one WAL file,
// synchronous=FULL. A transaction refused after the busy wait (2 s) counts as refused.
double sqliteAloneRate = 0;

void BM_SqliteTablesDisjoint(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  const int count = EnvInt("BENCH_TABLES_TRANSACTIONS", 200);
  for (auto _ : State) {
    char tmpl[] = "/tmp/sarnov-bench-sqlite-tables-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/tables.db";
    auto open = [&] {
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
      sqlite3_exec(db, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
      sqlite3_busy_timeout(db, 2000);
      return db;
    };
    {
      sqlite3* db = open();
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN;", nullptr, nullptr, nullptr);
      for (int t = 1; t <= 8; ++t) {
        const std::string name = "t" + std::to_string(t);
        sqlite3_exec(db, ("CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, bal INTEGER)").c_str(), nullptr, nullptr,
                     nullptr);
        for (int i = 1; i <= 10; ++i)
          sqlite3_exec(db, ("INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", 1000)").c_str(), nullptr,
                       nullptr, nullptr);
      }
      sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    // Each child reports {done, refused, per second, longest ms} through a pipe after a go byte.
    struct TOut {
      long long Done = 0, Refused = 0;
      double PerSecond = 0, LongestMs = 0;
    };
    std::vector<std::pair<pid_t, std::pair<int, int>>> kids;
    for (int k = 0; k < n; ++k) {
      int go[2], out[2];
      if (::pipe(go) != 0 || ::pipe(out) != 0) std::abort();
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::close(out[0]);
        sqlite3* db = open();
        const std::string name = "t" + std::to_string(k + 1);
        sqlite3_stmt *read = nullptr, *write = nullptr;
        sqlite3_prepare_v2(db, ("SELECT bal FROM " + name + " WHERE id = ?").c_str(), -1, &read, nullptr);
        sqlite3_prepare_v2(db, ("UPDATE " + name + " SET bal = bal + 1 WHERE id = ?").c_str(), -1, &write, nullptr);
        char b = 'r';
        if (::write(out[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1) ::_exit(2);
        TOut o;
        const auto start = TClock::now();
        for (int i = 0; i < count; ++i) {
          const auto t0 = TClock::now();
          const int id = 1 + i % 10;
          bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
          sqlite3_bind_int(read, 1, id);
          ok = ok && sqlite3_step(read) == SQLITE_ROW;
          sqlite3_reset(read);
          sqlite3_bind_int(write, 1, id);
          ok = ok && sqlite3_step(write) == SQLITE_DONE;
          sqlite3_reset(write);
          ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
          if (ok) ++o.Done;
          else {
            ++o.Refused;
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
          }
          o.LongestMs = std::max(o.LongestMs, std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
        }
        o.PerSecond = o.Done / std::chrono::duration<double>(TClock::now() - start).count();
        sqlite3_finalize(read);
        sqlite3_finalize(write);
        sqlite3_close(db);
        if (::write(out[1], &o, sizeof o) != sizeof o) ::_exit(3);
        ::_exit(0);
      }
      ::close(go[0]);
      ::close(out[1]);
      kids.push_back({pid, {go[1], out[0]}});
    }
    for (auto& k : kids) {
      char b;
      if (::read(k.second.second, &b, 1) != 1) std::abort();
    }
    for (auto& k : kids) (void)!::write(k.second.first, "g", 1);
    double lowest = 1e18, longest = 0;
    long long refused = 0;
    for (auto& k : kids) {
      TOut o;
      if (::read(k.second.second, &o, sizeof o) != sizeof o) o.Refused = count;
      ::waitpid(k.first, nullptr, 0);
      ::close(k.second.first);
      ::close(k.second.second);
      lowest = std::min(lowest, o.PerSecond);
      longest = std::max(longest, o.LongestMs);
      refused += o.Refused;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ReportDisjoint(State, n, lowest, longest, refused, sqliteAloneRate, false);
  }
}
BENCHMARK(BM_SqliteTablesDisjoint)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_TablesCircle(benchmark::State& State) {
  const int rounds = EnvInt("BENCH_TABLES_ROUNDS", 20);
  for (auto _ : State) {
    TBankDir bank(2);
    double longest = 0, total = 0;
    int bad = 0;
    for (int r = 0; r < rounds; ++r) {
      TLineWorker a(ENGINE_SQL_TABLES_WORKER, {bank.path, "script", "1"}), b(ENGINE_SQL_TABLES_WORKER, {bank.path, "script", "1"});
      if (a.ReadLine() != "READY" || b.ReadLine() != "READY") {
        State.SkipWithError("a worker failed");
        return;
      }
      a.Go();
      b.Go();
      auto ask = [](TLineWorker& W, const std::string& C) {
        W.Send(C + "\n");
        return W.ReadLine();
      };
      ask(a, "begin");
      ask(b, "begin");
      ask(a, "sql SELECT bal FROM t1 WHERE id = 1");
      ask(b, "sql SELECT bal FROM t2 WHERE id = 1");
      a.Send("sql UPDATE t2 SET bal = bal + 1 WHERE id = 1\n");
      // Let a's update wait first (it cannot be granted: b holds t2), then close the circle.
      const auto t0 = TClock::now();
      b.Send("sql UPDATE t1 SET bal = bal - 1 WHERE id = 1\n");
      // The one of the two that gives way answers first; the other goes on once it rolls back.
      const size_t first = TLineWorker::FirstToAnswer({&a, &b});
      const double ms = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
      TLineWorker& loser = first == 0 ? a : b;
      TLineWorker& winner = first == 0 ? b : a;
      if (loser.ReadLine().find("circle") == std::string::npos) ++bad;
      longest = std::max(longest, ms);
      total += ms;
      ask(loser, "rollback");
      if (winner.ReadLine() != "ok") ++bad;
      ask(winner, "commit");
      a.Send("quit\n");
      b.Send("quit\n");
      std::string last;
      a.Finish(last);
      b.Finish(last);
    }
    State.counters["longest_ms"] = longest;
    State.counters["mean_ms"] = total / rounds;
    State.counters["rounds_without_one_loser"] = bad;
    Verdict("circle of two: longest time to the one that gives way (ms)", longest, 100, false);
    Verdict("circle of two: rounds without exactly one giving way", bad, 0, false);
  }
}
BENCHMARK(BM_TablesCircle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TablesCampaign(benchmark::State& State) {
  const int count = EnvInt("BENCH_TABLES_TRANSACTIONS", 200);
  for (auto _ : State) {
    TBankDir bank(4);
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < 8; ++i) args.push_back({bank.path, "campaign", "1", std::to_string(9001 + i), std::to_string(count)});
    const auto t0 = TClock::now();
    const auto last = RunWorkers(args);
    const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
    long long circles = 0, others = 0, done = 0, mostGiveWays = 0;
    double longest = 0, longestTransaction = 0;
    for (const auto& l : last) {
      const auto f = Fields(l);
      if (f.size() != 8) {
        State.SkipWithError("a worker failed");
        return;
      }
      done += std::stoll(f[1]);
      circles += std::stoll(f[2]);
      longest = std::max(longest, std::stod(f[4]));
      others += std::stoll(f[5]);
      mostGiveWays = std::max(mostGiveWays, std::stoll(f[6]));
      longestTransaction = std::max(longestTransaction, std::stod(f[7]));
    }
    const long long sum = SumOf(bank.path, 4);
    const double perThousand = 1000.0 * static_cast<double>(circles) / static_cast<double>(done);
    State.counters["transactions_per_s"] = static_cast<double>(done) / seconds;
    State.counters["gave_way_per_1000"] = perThousand;
    State.counters["other_refusals"] = static_cast<double>(others);
    State.counters["longest_wait_ms"] = longest;
    State.counters["most_give_ways_of_one"] = static_cast<double>(mostGiveWays);
    State.counters["longest_transaction_ms"] = longestTransaction;
    State.counters["sum_off_by"] = static_cast<double>(sum - 4 * 10 * 1000);
    Verdict("campaign: transactions given way per 1,000", perThousand, 10, false);
    Verdict("campaign: refusals other than circles", static_cast<double>(others), 0, false);
    Verdict("campaign: sum of balances off by", static_cast<double>(std::llabs(sum - 40000)), 0, false);
    std::printf("campaign: longest wait of a statement %.1f ms, %.1f transactions/s over all 8\n", longest,
                static_cast<double>(done) / seconds);
    std::printf("campaign: most give-ways of one transaction %lld, longest transaction %.1f ms (first start to "
                "commit); load average %s\n",
                mostGiveWays, longestTransaction, LoadAverage().c_str());
  }
}
BENCHMARK(BM_TablesCampaign)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TablesMixed(benchmark::State& State) {
  const int count = EnvInt("BENCH_TABLES_UNITS", 500);
  const bool ordered = State.range(0) != 0;
  const std::string label = ordered ? "mixed load in order" : "mixed load";
  for (auto _ : State) {
    TBankDir bank(4);
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < 8; ++i) {
      args.push_back({bank.path, "mixed", "1", std::to_string(9101 + i), std::to_string(count)});
      if (ordered) args.back().push_back("ordered");
    }
    const auto t0 = TClock::now();
    const auto last = RunWorkers(args);
    const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
    const std::string load = LoadAverage();
    long long circles = 0, others = 0, done = 0, mostGiveWays = 0, inexact = 0, byKind[4] = {0, 0, 0, 0}, units = 0;
    double longest = 0;
    for (const auto& l : last) {
      const auto f = Fields(l);
      if (f.size() != 13) {
        State.SkipWithError("a worker failed");
        return;
      }
      done += std::stoll(f[1]);
      circles += std::stoll(f[2]);
      longest = std::max(longest, std::stod(f[4]));
      others += std::stoll(f[5]);
      mostGiveWays = std::max(mostGiveWays, std::stoll(f[6]));
      inexact += std::stoll(f[7]);
      for (int k = 0; k < 4; ++k) byKind[k] += std::stoll(f[8 + k]);
      units += std::stoll(f[12]);
    }
    const long long sum = SumOf(bank.path, 4);
    std::string report;
    const bool sound = VerifyDatabaseFile(bank.path, report);
    const double perThousand = 1000.0 * static_cast<double>(circles) / static_cast<double>(done);
    State.counters["units_per_s"] = static_cast<double>(done) / seconds;
    State.counters["gave_way_per_1000"] = perThousand;
    State.counters["other_refusals"] = static_cast<double>(others);
    State.counters["longest_wait_ms"] = longest;
    Verdict((label + ": units given way per 1,000").c_str(), perThousand, 10, false);
    Verdict((label + ": refusals other than circles").c_str(), static_cast<double>(others), 0, false);
    Verdict((label + ": sums read in transactions not exact").c_str(), static_cast<double>(inexact), 0, false);
    Verdict((label + ": sum of balances off by").c_str(), static_cast<double>(std::llabs(sum - 40000)), 0, false);
    Verdict((label + ": verifier findings (0 = clean)").c_str(), sound ? 0 : 1, 0, false);
    if (!sound) std::printf("%s\n", report.c_str());
    std::printf("%s: %lld units, %lld given way (pair inserts %lld, transfers %lld, range deletes %lld, "
                "reads %lld), units that gave way %lld, most of one unit %lld\n",
                label.c_str(), done, circles, byKind[0], byKind[1], byKind[2], byKind[3], units, mostGiveWays);
    std::printf("%s: longest wait of a statement %.1f ms, %.1f units/s over all 8; load average %s\n", label.c_str(), longest,
                static_cast<double>(done) / seconds, load.c_str());
  }
}
BENCHMARK(BM_TablesMixed)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReaderBesideSpillingTransaction(benchmark::State& State) {
  const std::string window = std::to_string(EnvInt("BENCH_TABLES_READ_MS", 2000));
  for (auto _ : State) {
    TBankDir bank(2);
    auto rate = [&](const std::string& Line) {
      const auto f = Fields(Line);
      return f.size() == 3 ? std::stod(f[2]) : 0.0;
    };
    const double alone = rate(RunWorkers({{bank.path, "reads", "1", "t2", window}})[0]);
    TLineWorker spill(ENGINE_SQL_TABLES_WORKER, {bank.path, "spill", "1", "t1", "64"});
    TLineWorker reader(ENGINE_SQL_TABLES_WORKER, {bank.path, "reads", "1", "t2", window});
    if (spill.ReadLine() != "READY" || reader.ReadLine() != "READY") {
      State.SkipWithError("a worker failed");
      return;
    }
    spill.Go();
    if (spill.ReadLine() != "SPILLING") {
      State.SkipWithError("the spilling transaction failed");
      return;
    }
    reader.Go();
    std::string last;
    reader.Finish(last);
    const double beside = rate(last);
    spill.Send("stop\n");
    std::string spillLast;
    spill.Finish(spillLast);
    State.counters["reads_per_s_alone"] = alone;
    State.counters["reads_per_s_beside"] = beside;
    Verdict("reader beside a spilling transaction: reads/s beside / alone", alone > 0 ? beside / alone : 0, 0.5, true);
    std::printf("reader: %.0f reads/s alone, %.0f beside the spilling transaction (%s)\n", alone, beside,
                spillLast.c_str());
  }
}
BENCHMARK(BM_ReaderBesideSpillingTransaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
