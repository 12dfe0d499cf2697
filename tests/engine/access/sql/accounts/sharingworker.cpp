// Worker process of the sharing test. Connects to the database shared with the test, prints
// "READY", waits for a line on stdin, then runs its part; no statement is tried again:
//   engine_sql_sharing_worker <database> reader <seed> <reads> <total> [<tries> <pause ms>]
//       alternates SELECT SUM(bal) FROM accounts (every sum must equal <total>) and a point
//       SELECT by key (the row must be there), <reads> statements in all; lock waits of
//       <tries> x <pause ms> for its statements (the default 10 x 200 when not given).
//   engine_sql_sharing_worker <database> writer <seed> <transfers>
//       moves a random amount between two random accounts in one transaction per transfer.
// On the two tables acct_a and acct_b, where a statement that times out on a lock (10249) is
// counted and the run goes on:
//   engine_sql_sharing_worker <database> join-reader <seed> <reads> <total>
//       runs SELECT SUM(a.bal + b.bal) FROM acct_a a JOIN acct_b b ON a.id = b.id <reads>
//       times; every sum must equal <total>.
//   engine_sql_sharing_worker <database> pair-writer <seed> <transfers>
//       moves a random amount from a row of acct_a to a row of acct_b (or back) in one
//       transaction per transfer: an UPDATE of acct_a, then one of acct_b.
// Last line: "OK <done>" (exit 0), "BAD <sum>" (exit 4), "ERR <text>" (exit 3); the two-table
// roles end in "OK <done> <time-outs>" (exit 0 when there were none, else 5).
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;

namespace {

constexpr int kAccounts = 100;

int Writer(TVrkDataBase& Db, unsigned Seed, int Transfers) {
  std::mt19937 Rng(Seed);
  std::uniform_int_distribution<int> Account(1, kAccounts), Amount(1, 50);
  TVrkQuery Take, Give;
  Take.SetDataBase(&Db);
  Give.SetDataBase(&Db);
  Take.SetSQLText("UPDATE accounts SET bal = bal - :amt WHERE id = :id");
  Give.SetSQLText("UPDATE accounts SET bal = bal + :amt WHERE id = :id");
  for (int I = 0; I < Transfers; ++I) {
    const int From = Account(Rng);
    int To = Account(Rng);
    if (To == From) To = From % kAccounts + 1;
    const int Amt = Amount(Rng);
    Db.StartTransaction();
    Take.ParamByName("amt").SetAsInteger(Amt);
    Take.ParamByName("id").SetAsInteger(From);
    Take.ExecSQL();
    Give.ParamByName("amt").SetAsInteger(Amt);
    Give.ParamByName("id").SetAsInteger(To);
    Give.ExecSQL();
    Db.Commit();
  }
  std::printf("OK %d\n", Transfers);
  return 0;
}

int Reader(TVrkDataBase& Db, unsigned Seed, int Reads, long long Total) {
  std::mt19937 Rng(Seed);
  std::uniform_int_distribution<int> Account(1, kAccounts);
  TVrkQuery Sum, Point;
  Sum.SetDataBase(&Db);
  Sum.SetSQLText("SELECT SUM(bal) FROM accounts");
  Point.SetDataBase(&Db);
  Point.SetSQLText("SELECT id, bal FROM accounts WHERE id = :k");
  for (int I = 0; I < Reads; ++I) {
    if (I % 2 == 0) {
      Sum.Open();
      const long long Got = static_cast<long long>(Sum.Fields()[0].AsFloat());
      Sum.Close();
      if (Got != Total) {
        std::printf("BAD %lld\n", Got);
        return 4;
      }
    } else {
      const int K = Account(Rng);
      Point.ParamByName("k").SetAsInteger(K);
      Point.Open();
      const bool Found = Point.RecordCount() == 1 && Point.Fields()[0].AsInteger() == K;
      Point.Close();
      if (!Found) {
        std::printf("BAD row %d\n", K);
        return 4;
      }
    }
  }
  std::printf("OK %d\n", Reads);
  return 0;
}

bool IsLockTimeout(const std::exception& E) {
  const auto* D = dynamic_cast<const EVrkDatabaseError*>(&E);
  return D && D->ErrorCode() == err::LockTimeout;
}

int Counted(int Done, int Timeouts) {
  std::printf("OK %d %d\n", Done, Timeouts);
  return Timeouts == 0 ? 0 : 5;
}

int JoinReader(TVrkDataBase& Db, int Reads, long long Total) {
  TVrkQuery Sum;
  Sum.SetDataBase(&Db);
  Sum.SetSQLText("SELECT SUM(a.bal + b.bal) FROM acct_a a JOIN acct_b b ON a.id = b.id");
  int Timeouts = 0;
  for (int I = 0; I < Reads; ++I) {
    try {
      Sum.Open();
    } catch (const std::exception& E) {
      if (!IsLockTimeout(E)) throw;
      ++Timeouts;
      continue;
    }
    const long long Got = static_cast<long long>(Sum.Fields()[0].AsFloat());
    Sum.Close();
    if (Got != Total) {
      std::printf("BAD %lld\n", Got);
      return 4;
    }
  }
  return Counted(Reads, Timeouts);
}

int PairWriter(TVrkDataBase& Db, unsigned Seed, int Transfers) {
  std::mt19937 Rng(Seed);
  std::uniform_int_distribution<int> Account(1, kAccounts), Amount(-50, 50);
  TVrkQuery Take, Give;
  Take.SetDataBase(&Db);
  Give.SetDataBase(&Db);
  Take.SetSQLText("UPDATE acct_a SET bal = bal - :amt WHERE id = :id");
  Give.SetSQLText("UPDATE acct_b SET bal = bal + :amt WHERE id = :id");
  int Timeouts = 0;
  for (int I = 0; I < Transfers; ++I) {
    const int Amt = Amount(Rng);
    try {
      Db.StartTransaction();
      Take.ParamByName("amt").SetAsInteger(Amt);
      Take.ParamByName("id").SetAsInteger(Account(Rng));
      Take.ExecSQL();
      Give.ParamByName("amt").SetAsInteger(Amt);
      Give.ParamByName("id").SetAsInteger(Account(Rng));
      Give.ExecSQL();
      Db.Commit();
    } catch (const std::exception& E) {
      if (Db.InTransaction()) Db.Rollback();
      if (!IsLockTimeout(E)) throw;
      ++Timeouts;
    }
  }
  return Counted(Transfers, Timeouts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6 && argc != 8) {
    std::fprintf(stderr, "usage: engine_sql_sharing_worker <database> writer|pair-writer <seed> <n> | reader|join-reader <seed> <n> <total> [<tries> <pause>]\n");
    return 1;
  }
  plat::file::TSyncOffScope SyncOff;
  const std::string Role = argv[2];
  try {
    TVrkDataBase Db;
    Db.SetDataBaseName(argv[1]);
    // Connecting may wait for another worker's connect: the lock waits given apply to the
    // statements only.
    Db.Connect();
    if (argc == 8) {
      Db.SetLockRetryMaximum(std::stoi(argv[6]));
      Db.SetLockRetryInterval(std::stoi(argv[7]));
    }
    std::printf("READY\n");
    std::fflush(stdout);
    std::string Go;
    std::getline(std::cin, Go);
    const unsigned Seed = static_cast<unsigned>(std::stoul(argv[3]));
    const int N = std::stoi(argv[4]);
    const long long Total = std::stoll(argc >= 6 ? argv[5] : "0");
    int Code;
    if (Role == "writer") Code = Writer(Db, Seed, N);
    else if (Role == "pair-writer") Code = PairWriter(Db, Seed, N);
    else if (Role == "join-reader") Code = JoinReader(Db, N, Total);
    else Code = Reader(Db, Seed, N, Total);
    std::fflush(stdout);
    Db.Disconnect();
    return Code;
  } catch (const std::exception& E) {
    std::printf("ERR %s\n", E.what());
    return 3;
  }
}
