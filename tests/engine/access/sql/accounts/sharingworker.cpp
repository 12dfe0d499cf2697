// Worker process of the sharing test. Connects to the database shared with the test, prints
// "READY", waits for a line on stdin, then runs its part; no statement is tried again:
//   engine_sql_sharing_worker <database> reader <seed> <reads> <total> [<tries> <pause ms>]
//       alternates SELECT SUM(bal) FROM accounts (every sum must equal <total>) and a point
//       SELECT by key (the row must be there), <reads> statements in all; lock waits of
//       <tries> x <pause ms> (the default 10 x 200 when not given).
//   engine_sql_sharing_worker <database> writer <seed> <transfers>
//       moves a random amount between two random accounts in one transaction per transfer.
// Last line: "OK <done>" (exit 0), "BAD <sum>" (exit 4) or "ERR <text>" (exit 3).
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6 && argc != 8) {
    std::fprintf(stderr, "usage: engine_sql_sharing_worker <database> writer <seed> <n> | reader <seed> <n> <total> [<tries> <pause>]\n");
    return 1;
  }
  plat::file::TSyncOffScope SyncOff;
  const std::string Role = argv[2];
  try {
    TVrkDataBase Db;
    Db.SetDataBaseName(argv[1]);
    if (argc == 8) {
      Db.SetLockRetryMaximum(std::stoi(argv[6]));
      Db.SetLockRetryInterval(std::stoi(argv[7]));
    }
    Db.Connect();
    std::printf("READY\n");
    std::fflush(stdout);
    std::string Go;
    std::getline(std::cin, Go);
    const int Code = Role == "writer"
                         ? Writer(Db, static_cast<unsigned>(std::stoul(argv[3])), std::stoi(argv[4]))
                         : Reader(Db, static_cast<unsigned>(std::stoul(argv[3])), std::stoi(argv[4]),
                                  std::stoll(argc >= 6 ? argv[5] : "0"));
    std::fflush(stdout);
    Db.Disconnect();
    return Code;
  } catch (const std::exception& E) {
    std::printf("ERR %s\n", E.what());
    return 3;
  }
}
