// Worker process of the accounts test. Connects to the database shared with the test, prints
// "READY", waits for a line on stdin, then runs its part:
//   engine_sql_accounts_worker <database> writer <seed> <transfers>
//       moves a random amount between two random accounts of 100 in one transaction per
//       transfer (two UPDATEs); a transfer that fails (a lock not obtained) is rolled back and
//       tried again.
//   engine_sql_accounts_worker <database> reader <reads> <total>
//       runs SELECT SUM(bal) FROM accounts <reads> times; every sum must equal <total>.
// Last line: "OK <done> <retries>" (exit 0), "BAD <sum>" (exit 4) or "ERR <text>" (exit 3).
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
constexpr int kMaxRetries = 10000;

int Writer(TVrkDataBase& Db, unsigned Seed, int Transfers) {
  std::mt19937 Rng(Seed);
  std::uniform_int_distribution<int> Account(1, kAccounts), Amount(1, 50);
  TVrkQuery Take, Give;
  Take.SetDataBase(&Db);
  Give.SetDataBase(&Db);
  Take.SetSQLText("UPDATE accounts SET bal = bal - :amt WHERE id = :id");
  Give.SetSQLText("UPDATE accounts SET bal = bal + :amt WHERE id = :id");
  int Retries = 0;
  for (int I = 0; I < Transfers; ++I) {
    const int From = Account(Rng);
    int To = Account(Rng);
    if (To == From) To = From % kAccounts + 1;
    const int Amt = Amount(Rng);
    for (;;) {
      try {
        Db.StartTransaction();
        Take.ParamByName("amt").SetAsInteger(Amt);
        Take.ParamByName("id").SetAsInteger(From);
        Take.ExecSQL();
        Give.ParamByName("amt").SetAsInteger(Amt);
        Give.ParamByName("id").SetAsInteger(To);
        Give.ExecSQL();
        Db.Commit();
        break;
      } catch (const std::exception&) {
        if (Db.InTransaction()) Db.Rollback();
        if (++Retries > kMaxRetries) throw;
      }
    }
  }
  std::printf("OK %d %d\n", Transfers, Retries);
  return 0;
}

int Reader(TVrkDataBase& Db, int Reads, long long Total) {
  TVrkQuery Sum;
  Sum.SetDataBase(&Db);
  Sum.SetSQLText("SELECT SUM(bal) FROM accounts");
  int Retries = 0;
  for (int I = 0; I < Reads; ++I) {
    for (;;) {
      try {
        Sum.Close();
        Sum.Open();
        const long long Got = static_cast<long long>(Sum.Fields()[0].AsFloat());
        Sum.Close();
        if (Got != Total) {
          std::printf("BAD %lld\n", Got);
          return 4;
        }
        break;
      } catch (const std::exception&) {
        if (++Retries > kMaxRetries) throw;
      }
    }
  }
  std::printf("OK %d %d\n", Reads, Retries);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: engine_sql_accounts_worker <database> writer|reader <n1> <n2>\n");
    return 1;
  }
  plat::file::TSyncOffScope SyncOff;
  const std::string Role = argv[2];
  try {
    TVrkDataBase Db;
    Db.SetDataBaseName(argv[1]);
    Db.SetLockRetryMaximum(2000);
    Db.SetLockRetryInterval(1);
    Db.Connect();
    std::printf("READY\n");
    std::fflush(stdout);
    std::string Go;
    std::getline(std::cin, Go);
    int Code = Role == "writer" ? Writer(Db, static_cast<unsigned>(std::stoul(argv[3])), std::stoi(argv[4]))
                                : Reader(Db, std::stoi(argv[3]), std::stoll(argv[4]));
    std::fflush(stdout);
    Db.Disconnect();
    return Code;
  } catch (const std::exception& E) {
    std::printf("ERR %s\n", E.what());
    return 3;
  }
}
