// Worker process of the table-transaction tests and benchmark: transactions over several tables
// ("t1".."t4", rows id 1..N with a balance) of a database shared with the test. Connects,
// prints "READY", waits for a line on stdin, then runs its part:
//   engine_sql_tables_worker <database> script <syncs 0|1>
//       one command a line, one answer a line: "begin", "commit", "rollback", "sql <statement>"
//       -> "ok[ <rows>]" (a SELECT's values joined by ',') or "err <code> <text>"; "locktable
//       <table>" / "unlocktable" write-lock a table outside any transaction (a table dataset's
//       table lock); "quit" ends.
//   engine_sql_tables_worker <database> own <syncs> <table> <transactions>
//       transactions on one table: read a row, then add 1 to it. Last line:
//       "OK <done> <refused> <per second> <longest ms>" (refused: statements that raised 10249).
//   engine_sql_tables_worker <database> campaign <syncs> <seed> <transactions>
//       each transaction takes a random subset of 2 to 4 tables in random order, reads a row of
//       each and moves amounts between them, to a row or as a new row (the sum of all balances
//       stays); one that gives way
//       in a circle of lock waits is rolled back and run again. Last line:
//       "OK <done> <circles> <per second> <longest ms> <other refusals> <most give-ways of one
//       transaction> <longest ms of one transaction, from its first start to its commit>".
//   engine_sql_tables_worker <database> mixed <syncs> <seed> <units> [ordered]
//       units of work chosen at random, as clients of such a database run them: pair inserts (a
//       row into each of two tables, amounts +x and -x, in one transaction), transfers (an amount
//       taken from a row of one table and added to a row of another, in one transaction), range
//       deletes (of pairs this process inserted, both tables in one transaction) and reads (the
//       sum of all four tables in a transaction, which must be exact, or one table's sum in
//       autocommit); a unit that gives way in a circle is rolled back and run again. Each unit
//       takes its tables in a random order, or with "ordered" in the order of their numbers.
//       Last line:
//       "OK <done> <circles> <per second> <longest ms> <other refusals> <most give-ways of one
//       unit> <inexact sums> <circles of pair inserts> <of transfers> <of range deletes> <of reads>
//       <units that gave way at least once>".
//   engine_sql_tables_worker <database> spill <syncs> <table> <cache KiB>
//       one transaction appending rows to the table with a transaction cache of that size, so
//       it spills to the journal; prints "SPILLING" once its journal holds 20 times the cache and
//       goes on appending until a line arrives on stdin, then rolls back. Last line: "OK <rows>".
//   engine_sql_tables_worker <database> reads <syncs> <table> <ms>
//       point SELECTs on the table for that long. Last line: "OK <reads> <per second>".
//   engine_sql_tables_worker <database> crash <syncs> <seed> <worker> <total>
//       the crash campaign's worker: transactions that move amounts between rows of a random
//       subset of 2 to 4 of the tables t1..t4 in random order (the sum stays) and add 1 to the
//       worker's own counter (the row of table "c<worker>", which only this worker writes);
//       after each commit it prints "C <counter>". One in 8 units instead reads the sums of all
//       four tables in a transaction, which must be <total>. It first prints "FROM <counter>",
//       the counter it finds, and carries on from there; a unit that gives way in a circle is
//       rolled back and run again, another refusal prints "R <code> <text>" and is run again. A
//       line on stdin stops it between units. Last line: "OK <commits> <circles> <inexact sums>".
// An error that is not expected ends it with "ERR <code> <text>" (exit 3).
#include <algorithm>
#include <chrono>
#include <poll.h>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <random>
#include <string>

#include "Statements.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkFile.h"
#include "engine/core/storage/vrkJournal.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kRows = 10;

double MsSince(TClock::time_point T) {
  return std::chrono::duration<double, std::milli>(TClock::now() - T).count();
}

std::string RowsOf(TVrkQuery& Q) {
  std::string out;
  for (Q.First(); !Q.Eof(); Q.Next())
    for (int i = 0; i < Q.FieldCount(); ++i) out += (out.empty() ? "" : ",") + Q.Fields()[i].AsString();
  return out;
}

int Script(TVrkDataBase& Db) {
  TVrkTable locked;
  locked.SetDataBase(&Db);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    try {
      std::string rows;
      if (line == "begin") {
        Db.StartTransaction();
      } else if (line == "commit") {
        Db.Commit();
      } else if (line == "rollback") {
        Db.Rollback();
      } else if (line.rfind("locktable ", 0) == 0) {
        locked.SetTableName(line.substr(10));
        locked.Open();
        locked.SetTableLock(true);
      } else if (line == "unlocktable") {
        locked.SetTableLock(false);
        locked.Close();
      } else if (line.rfind("sql ", 0) == 0) {
        TVrkQuery q;
        q.SetDataBase(&Db);
        q.SetSQLText(line.substr(4));
        if (line.rfind("sql SELECT", 0) == 0) {
          q.Open();
          rows = " " + RowsOf(q);
          q.Close();
        } else {
          q.ExecSQL();
        }
      } else {
        std::printf("err 0 unknown command\n");
        std::fflush(stdout);
        continue;
      }
      std::printf("ok%s\n", rows.c_str());
    } catch (const EVrkDatabaseError& e) {
      std::printf("err %u %s\n", e.ErrorCode(), e.CustomMsg().c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}

int Own(TVrkDataBase& Db, const std::string& Table, int Count) {
  TVrkQuery read, write;
  read.SetDataBase(&Db);
  write.SetDataBase(&Db);
  read.SetSQLText("SELECT bal FROM " + Table + " WHERE id = :id");
  write.SetSQLText("UPDATE " + Table + " SET bal = bal + 1 WHERE id = :id");
  int refused = 0;
  double longest = 0;
  const auto start = TClock::now();
  for (int i = 0; i < Count; ++i) {
    const int id = 1 + i % kRows;
    const auto t0 = TClock::now();
    try {
      Db.StartTransaction();
      read.ParamByName("id").SetAsInteger(id);
      read.Open();
      read.Close();
      write.ParamByName("id").SetAsInteger(id);
      write.ExecSQL();
      Db.Commit();
    } catch (const EVrkDatabaseError& e) {
      if (e.ErrorCode() != err::LockTimeout) throw;
      ++refused;
      if (Db.InTransaction()) Db.Rollback();
    }
    longest = std::max(longest, MsSince(t0));
  }
  std::printf("OK %d %d %.1f %.1f\n", Count, refused, Count / (MsSince(start) / 1000), longest);
  return 0;
}

// A unit of the campaigns: a random 2 to 4 of the tables t1..t4 in random order, a row of each,
// amounts between -10 and 10 that sum to 0, and for each whether it goes in as a new row.
struct TMoves {
  std::vector<int> Tables, Ids, Amounts;
  std::vector<bool> Inserts;
};

TMoves DrawMoves(std::mt19937& Rng) {
  TMoves m;
  m.Tables = {1, 2, 3, 4};
  std::shuffle(m.Tables.begin(), m.Tables.end(), Rng);
  m.Tables.resize(2 + Rng() % 3);
  for (size_t k = 0; k < m.Tables.size(); ++k) {
    m.Ids.push_back(1 + static_cast<int>(Rng() % kRows));
    m.Amounts.push_back(static_cast<int>(Rng() % 21) - 10);
    m.Inserts.push_back(Rng() % 4 == 0);
  }
  m.Amounts.back() -= std::accumulate(m.Amounts.begin(), m.Amounts.end(), 0);  // the moves sum to 0
  return m;
}

int Campaign(TVrkDataBase& Db, unsigned Seed, int Count) {
  std::mt19937 rng(Seed);
  TVrkQuery read, write;
  read.SetDataBase(&Db);
  write.SetDataBase(&Db);
  int circles = 0, others = 0, mostGiveWays = 0;
  double longest = 0, longestTransaction = 0;
  int nextID = 1000 + static_cast<int>(Seed % 10000) * 100000;  // rows this process adds
  const auto start = TClock::now();
  for (int i = 0; i < Count; ++i) {
    const auto [tables, ids, amounts, inserts] = DrawMoves(rng);
    const auto first = TClock::now();
    for (int attempt = 0, gaveWay = 0;; ++attempt) {
      if (attempt > 10000) throw std::runtime_error("a transaction gave way 10000 times");
      try {
        Db.StartTransaction();
        for (size_t k = 0; k < tables.size(); ++k) {
          const std::string t = "t" + std::to_string(tables[k]);
          auto t0 = TClock::now();
          read.SetSQLText("SELECT bal FROM " + t + " WHERE id = :id");
          read.ParamByName("id").SetAsInteger(ids[k]);
          read.Open();
          read.Close();
          longest = std::max(longest, MsSince(t0));
          t0 = TClock::now();
          if (inserts[k]) {
            // The amount as a new row (pages of the table and the page map may grow).
            write.SetSQLText("INSERT INTO " + t + " (id, bal) VALUES (:id, :amt)");
            write.ParamByName("id").SetAsInteger(nextID + static_cast<int>(k));
          } else {
            write.SetSQLText("UPDATE " + t + " SET bal = bal + :amt WHERE id = :id");
            write.ParamByName("id").SetAsInteger(ids[k]);
          }
          write.ParamByName("amt").SetAsInteger(amounts[k]);
          write.ExecSQL();
          longest = std::max(longest, MsSince(t0));
        }
        const auto t0 = TClock::now();
        Db.Commit();
        longest = std::max(longest, MsSince(t0));
        nextID += 4;
        mostGiveWays = std::max(mostGiveWays, gaveWay);
        longestTransaction = std::max(longestTransaction, MsSince(first));
        break;
      } catch (const EVrkDatabaseError& e) {
        if (e.ErrorCode() != err::LockTimeout) throw;
        if (IsCircle(e)) ++circles, ++gaveWay;
        else ++others;
        if (Db.InTransaction()) Db.Rollback();
      }
    }
  }
  std::printf("OK %d %d %.1f %.1f %d %d %.1f\n", Count, circles, Count / (MsSince(start) / 1000), longest, others,
              mostGiveWays, longestTransaction);
  return 0;
}

// Rows of pair inserts: id = kPairBase + process * kPairSpan * 12 + ordered pair of tables *
// kPairSpan + sequence, so a range of one process and one pair of tables holds both rows of each
// of its pairs and nothing else.
constexpr int kPairBase = 1000000, kPairSpan = 100000;

int Mixed(TVrkDataBase& Db, unsigned Seed, int Count, bool Ordered) {
  std::mt19937 rng(Seed);
  const int process = static_cast<int>(Seed % 16);
  TVrkQuery q;
  q.SetDataBase(&Db);
  enum { kPair, kTransfer, kDelete, kRead };
  int circles = 0, others = 0, mostGiveWays = 0, inexact = 0, unitsGivenWay = 0;
  int byKind[4] = {0, 0, 0, 0};
  double longest = 0;
  std::vector<std::vector<int>> pending(12);  // committed pairs of this process, per ordered pair of tables
  std::vector<int> nextSeq(12, 0);
  auto name = [](int T) { return "t" + std::to_string(T); };
  auto pairIndex = [](int A, int B) { return (A - 1) * 3 + (B < A ? B - 1 : B - 2); };
  auto run = [&](const std::string& Sql, std::initializer_list<std::pair<const char*, long long>> Params) {
    const auto t0 = TClock::now();
    const long long value = RunStatement(q, Sql, Params);
    longest = std::max(longest, MsSince(t0));
    return value;
  };
  const auto start = TClock::now();
  for (int i = 0; i < Count; ++i) {
    int kind = static_cast<int>(rng() % 20);
    kind = kind < 6 ? kPair : kind < 12 ? kTransfer : kind < 15 ? kDelete : kRead;
    std::vector<int> tables{1, 2, 3, 4};
    std::shuffle(tables.begin(), tables.end(), rng);
    const int a = tables[0], b = tables[1];
    if (Ordered) std::sort(tables.begin(), tables.end());
    const int amount = 1 + static_cast<int>(rng() % 50);
    const int rowA = 1 + static_cast<int>(rng() % kRows), rowB = 1 + static_cast<int>(rng() % kRows);
    const bool inTransaction = rng() % 2 == 0;
    // A range delete takes the oldest 1 to 3 pairs of one pair of tables (none: a pair insert).
    int pi = pairIndex(a, b), lo = 0, hi = -1;
    if (kind == kDelete) {
      std::vector<int> candidates;
      for (int p = 0; p < 12; ++p)
        if (!pending[p].empty()) candidates.push_back(p);
      if (candidates.empty()) {
        kind = kPair;
      } else {
        pi = candidates[rng() % candidates.size()];
        const int n = std::min<int>(1 + static_cast<int>(rng() % 3), static_cast<int>(pending[pi].size()));
        lo = pending[pi].front();
        hi = pending[pi][n - 1];
      }
    }
    int da = pi / 3 + 1, db = pi % 3 + 1;  // the delete's tables, from the pair's index
    if (db >= da) ++db;
    const int base = kPairBase + (process * 12 + pi) * kPairSpan;
    const bool deleteFirstA = Ordered ? da < db : rng() % 2 == 0;
    for (int attempt = 0, gaveWay = 0;; ++attempt) {
      if (attempt > 10000) throw std::runtime_error("a unit gave way 10000 times");
      try {
        if (kind == kPair) {
          const int id = base + nextSeq[pi];
          const bool aFirst = !Ordered || a < b;
          Db.StartTransaction();
          if (aFirst) run("INSERT INTO " + name(a) + " (id, bal) VALUES (:id, :amt)", {{"id", id}, {"amt", amount}});
          run("INSERT INTO " + name(b) + " (id, bal) VALUES (:id, :amt)", {{"id", id}, {"amt", -amount}});
          if (!aFirst) run("INSERT INTO " + name(a) + " (id, bal) VALUES (:id, :amt)", {{"id", id}, {"amt", amount}});
          Db.Commit();
          pending[pi].push_back(nextSeq[pi]++ + base);
        } else if (kind == kTransfer) {
          const bool aFirst = !Ordered || a < b;
          Db.StartTransaction();
          if (aFirst) run("UPDATE " + name(a) + " SET bal = bal - :amt WHERE id = :id", {{"id", rowA}, {"amt", amount}});
          run("UPDATE " + name(b) + " SET bal = bal + :amt WHERE id = :id", {{"id", rowB}, {"amt", amount}});
          if (!aFirst) run("UPDATE " + name(a) + " SET bal = bal - :amt WHERE id = :id", {{"id", rowA}, {"amt", amount}});
          Db.Commit();
        } else if (kind == kDelete) {
          Db.StartTransaction();
          for (int t : deleteFirstA ? std::vector<int>{da, db} : std::vector<int>{db, da})
            run("DELETE FROM " + name(t) + " WHERE id >= :lo AND id <= :hi", {{"lo", lo}, {"hi", hi}});
          Db.Commit();
          pending[pi].erase(pending[pi].begin(), std::find(pending[pi].begin(), pending[pi].end(), hi) + 1);
        } else if (inTransaction) {
          Db.StartTransaction();
          long long sum = 0;
          for (int t : tables) sum += run("SELECT SUM(bal) FROM " + name(t), {});
          Db.Commit();
          if (sum != static_cast<long long>(4) * kRows * 1000) ++inexact;
        } else {
          run("SELECT SUM(bal) FROM " + name(a), {});
        }
        mostGiveWays = std::max(mostGiveWays, gaveWay);
        if (gaveWay > 0) ++unitsGivenWay;
        break;
      } catch (const EVrkDatabaseError& e) {
        if (e.ErrorCode() != err::LockTimeout) throw;
        if (IsCircle(e)) ++circles, ++gaveWay, ++byKind[kind];
        else ++others;
        if (Db.InTransaction()) Db.Rollback();
      }
    }
  }
  std::printf("OK %d %d %.1f %.1f %d %d %d %d %d %d %d %d\n", Count, circles, Count / (MsSince(start) / 1000), longest,
              others, mostGiveWays, inexact, byKind[kPair], byKind[kTransfer], byKind[kDelete], byKind[kRead],
              unitsGivenWay);
  return 0;
}

bool LineWaiting() {
  pollfd in{0, POLLIN, 0};
  return ::poll(&in, 1, 0) > 0;
}

int Crash(TVrkDataBase& Db, unsigned Seed, int Worker, long long Total) {
  std::mt19937 rng(Seed);
  TVrkQuery q;
  q.SetDataBase(&Db);
  const std::string own = "c" + std::to_string(Worker);
  auto run = [&](const std::string& Sql, std::initializer_list<std::pair<const char*, long long>> Params) {
    return RunStatement(q, Sql, Params);
  };
  long long counter = run("SELECT bal FROM " + own + " WHERE id = 1", {});
  std::printf("FROM %lld\n", counter);
  std::fflush(stdout);
  int circles = 0, inexact = 0, commits = 0;
  while (!LineWaiting()) {
    const bool sums = rng() % 8 == 0;
    const auto [tables, ids, amounts, inserts] = DrawMoves(rng);
    for (int attempt = 0;; ++attempt) {
      if (attempt > 10000) throw std::runtime_error("a unit gave way 10000 times");
      try {
        Db.StartTransaction();
        if (sums) {
          long long sum = 0;
          for (int t : tables) sum += run("SELECT SUM(bal) FROM t" + std::to_string(t), {});
          for (int t = 1; t <= 4; ++t)
            if (std::find(tables.begin(), tables.end(), t) == tables.end())
              sum += run("SELECT SUM(bal) FROM t" + std::to_string(t), {});
          Db.Commit();
          if (sum != Total) {
            ++inexact;
            std::printf("T %lld\n", sum);
            std::fflush(stdout);
          }
          break;
        }
        for (size_t k = 0; k < tables.size(); ++k) {
          const std::string t = "t" + std::to_string(tables[k]);
          run("SELECT bal FROM " + t + " WHERE id = :id", {{"id", ids[k]}});
          if (inserts[k])  // the amount as a new row, of an id no other commit uses
            run("INSERT INTO " + t + " (id, bal) VALUES (:id, :amt)",
                {{"id", 1000 + Worker * 10000000LL + (counter + 1) * 4 + static_cast<long long>(k)}, {"amt", amounts[k]}});
          else
            run("UPDATE " + t + " SET bal = bal + :amt WHERE id = :id", {{"id", ids[k]}, {"amt", amounts[k]}});
        }
        run("UPDATE " + own + " SET bal = :n WHERE id = 1", {{"n", counter + 1}});
        Db.Commit();
        ++counter;
        ++commits;
        std::printf("C %lld\n", counter);
        std::fflush(stdout);
        break;
      } catch (const EVrkDatabaseError& e) {
        if (e.ErrorCode() != err::LockTimeout) throw;
        if (IsCircle(e)) {
          ++circles;
        } else {
          std::printf("R %u %s\n", e.ErrorCode(), e.CustomMsg().c_str());
          std::fflush(stdout);
        }
        if (Db.InTransaction()) Db.Rollback();
      }
    }
  }
  std::printf("OK %d %d %d\n", commits, circles, inexact);
  return 0;
}

int Spill(TVrkDataBase& Db, const std::string& Path, const std::string& Table, uint64_t CacheKiB) {
  EngineSettings().TransactionCacheLimit = CacheKiB << 10;
  TVrkQuery add;
  add.SetDataBase(&Db);
  add.SetSQLText("INSERT INTO " + Table + " (id, bal) VALUES (:id, :bal)");
  add.Prepare();
  Db.StartTransaction();
  const std::string journal = MakeJournalFileName(Path);
  bool spilling = false;
  int id = 1000000;
  for (uint64_t n = 1;; ++n) {
    if (n % 256 == 0) {
      std::error_code ec;
      if (!spilling && std::filesystem::file_size(journal, ec) >= 20 * (CacheKiB << 10) && !ec) {
        spilling = true;
        std::printf("SPILLING\n");
        std::fflush(stdout);
      }
      if (spilling && LineWaiting()) break;
    }
    add.ParamByName("id").SetAsInteger(id++);
    add.ParamByName("bal").SetAsInteger(0);
    add.ExecSQL();
  }
  Db.Rollback();
  std::printf("OK %d\n", id - 1000000);
  return 0;
}

int Reads(TVrkDataBase& Db, const std::string& Table, int Ms) {
  TVrkQuery read;
  read.SetDataBase(&Db);
  read.SetSQLText("SELECT bal FROM " + Table + " WHERE id = :id");
  long long n = 0;
  const auto start = TClock::now();
  while (MsSince(start) < Ms) {
    read.ParamByName("id").SetAsInteger(1 + static_cast<int>(n % kRows));
    read.Open();
    read.Close();
    ++n;
  }
  std::printf("OK %lld %.1f\n", n, n / (MsSince(start) / 1000));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine_sql_tables_worker <database> script|own|campaign|mixed|spill|reads|crash <syncs> ...\n");
    return 1;
  }
  std::unique_ptr<plat::file::TSyncOffScope> syncOff;
  if (std::string(argv[3]) == "0") syncOff = std::make_unique<plat::file::TSyncOffScope>();
  const std::string role = argv[2];
  try {
    TVrkDataBase Db;
    Db.SetDataBaseName(argv[1]);
    // Waits long enough that only a circle can end one early (10 minutes).
    Db.SetLockRetryMaximum(600000);
    Db.SetLockRetryInterval(1);
    Db.Connect();
    std::printf("READY\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    int code = 1;
    if (role == "script") code = Script(Db);
    else if (role == "own" && argc == 6) code = Own(Db, argv[4], std::stoi(argv[5]));
    else if (role == "spill" && argc == 6) code = Spill(Db, argv[1], argv[4], std::stoull(argv[5]));
    else if (role == "reads" && argc == 6) code = Reads(Db, argv[4], std::stoi(argv[5]));
    else if (role == "mixed" && (argc == 6 || argc == 7))
      code = Mixed(Db, static_cast<unsigned>(std::stoul(argv[4])), std::stoi(argv[5]), argc == 7 && std::string(argv[6]) == "ordered");
    else if (role == "crash" && argc == 7)
      code = Crash(Db, static_cast<unsigned>(std::stoul(argv[4])), std::stoi(argv[5]), std::stoll(argv[6]));
    else if (role == "campaign" && argc == 6) code = Campaign(Db, static_cast<unsigned>(std::stoul(argv[4])), std::stoi(argv[5]));
    std::fflush(stdout);
    Db.Disconnect();
    return code;
  } catch (const EVrkDatabaseError& E) {
    std::printf("ERR %u %s\n", E.ErrorCode(), E.CustomMsg().c_str());
    return 3;
  } catch (const std::exception& E) {
    std::printf("ERR 0 %s\n", E.what());
    return 3;
  }
}
