// Real processes on one database: four readers run SELECTs (sums and point reads), first alone
// with a single try at every lock (readers never wait for each other), then with the default
// lock waits while one writer moves amounts between accounts in transactions. No statement of
// any of them may fail, and every sum sees the constant total (no half commit).
// CAMPAIGN_CYCLES scales the number of statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "Bank.h"
#include "LineWorker.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;

namespace {

// A worker process of tests/engine/access/sql/accounts/sharingworker.cpp.
class TSharingWorker : public TLineWorker {
public:
  explicit TSharingWorker(const std::vector<std::string>& Args) : TLineWorker(ENGINE_SQL_SHARING_WORKER, Args) {}
};

int Cycles() {
  const char* Env = std::getenv("CAMPAIGN_CYCLES");
  const int N = Env ? std::atoi(Env) : 0;
  return N > 0 ? N : 1;
}

TEST(SqlSharing, FourReadersAndAWriterRunWithoutAnErrorAndReadOnlyCommittedStates) {
  plat::file::TSyncOffScope SyncOff;
  char Tmpl[] = "/tmp/sarnov-sharing-XXXXXX";
  const std::string Dir = ::mkdtemp(Tmpl);
  const std::string Path = Dir + "/bank.vdb";
  constexpr int kAccounts = 100, kBalance = 1000;
  const long long Total = static_cast<long long>(kAccounts) * kBalance;
  CreateBank(Path, kAccounts, kBalance);
  const int Reads = 300 * Cycles(), Transfers = 100 * Cycles();
  // Runs the workers to their end; every one must finish without an error.
  auto Run = [&](std::vector<std::vector<std::string>> Args) {
    std::vector<std::unique_ptr<TSharingWorker>> Workers;
    for (auto& A : Args) Workers.push_back(std::make_unique<TSharingWorker>(A));
    for (auto& W : Workers) ASSERT_EQ(W->ReadLine(), "READY");
    for (auto& W : Workers) W->Go();
    for (size_t I = 0; I < Workers.size(); ++I) {
      std::string Last;
      EXPECT_EQ(Workers[I]->Finish(Last), 0) << "worker " << I << ": " << Last;
    }
  };
  auto Reader = [&](int Seed, std::vector<std::string> Retries) {
    std::vector<std::string> A{Path, "reader", std::to_string(Seed), std::to_string(Reads), std::to_string(Total)};
    A.insert(A.end(), Retries.begin(), Retries.end());
    return A;
  };
  // Readers alone never wait for each other: one try at every lock is enough.
  Run({Reader(31, {"0", "0"}), Reader(32, {"0", "0"}), Reader(33, {"0", "0"}), Reader(34, {"0", "0"})});
  // With a writer, under the default lock waits.
  Run({{Path, "writer", "23", std::to_string(Transfers)}, Reader(35, {}), Reader(36, {}), Reader(37, {}),
       Reader(38, {})});
  TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Connect();
  TVrkQuery Q;
  Q.SetDataBase(&Db);
  Q.SetSQLText("SELECT SUM(bal), COUNT(*) FROM accounts");
  Q.Open();
  EXPECT_EQ(Q.Fields()[0].AsFloat(), Total);
  EXPECT_EQ(Q.Fields()[1].AsInteger(), kAccounts);
  Q.Close();
  Db.Disconnect();
  std::error_code Ec;
  std::filesystem::remove_all(Dir, Ec);
}

// A SELECT's read scope locks its tables, those of its sub-selects included, in the order a
// commit write-locks tables (internal tables, then user tables by id), whatever order its plan
// reads them in.
TEST(SqlSharing, AStatementLocksItsTablesInTheOrderOfCommits) {
  plat::file::TSyncOffScope SyncOff;
  char Tmpl[] = "/tmp/sarnov-sharing-XXXXXX";
  const std::string Dir = ::mkdtemp(Tmpl);
  const std::string Path = Dir + "/bank.vdb";
  CreateBank(Path, 5, 10, {"acct_a", "acct_b", "acct_c"});
  TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Connect();
  std::map<uint32_t, std::string> Names;
  for (const char* T : {"acct_a", "acct_b", "acct_c"}) {
    TTableDef Def;
    Db.GetTableDef(T, false, Def);
    Names[Def.TableID] = T;
  }
  const struct {
    const char* Sql;
    std::set<std::string> Tables;
  } Cases[] = {
      {"SELECT SUM(a.bal + b.bal) FROM acct_a a JOIN acct_b b ON a.id = b.id", {"acct_a", "acct_b"}},
      {"SELECT SUM(a.bal + b.bal) FROM acct_b b JOIN acct_a a ON a.id = b.id", {"acct_a", "acct_b"}},
      {"SELECT SUM(bal) FROM acct_b WHERE id IN (SELECT id FROM acct_a)", {"acct_a", "acct_b"}},
      {"SELECT SUM(c.bal) FROM acct_c c WHERE EXISTS (SELECT * FROM acct_b b WHERE b.id = c.id AND "
       "b.bal >= (SELECT MIN(bal) FROM acct_a))",
       {"acct_a", "acct_b", "acct_c"}},
  };
  for (const auto& C : Cases) {
    TVrkQuery Q;
    Q.SetDataBase(&Db);
    Q.SetSQLText(C.Sql);
    Q.Prepare();
    // An enclosing scope keeps the statement's locks for a look after the run.
    Db.BeginReadScope();
    Q.Open();
    std::vector<uint32_t> Order;
    for (const TLockItem& L : Db.DiskMgr()->TableLockMgr->Locks.Items)
      if (L.ID != 0 && std::find(Order.begin(), Order.end(), L.ID) == Order.end()) Order.push_back(L.ID);
    Q.Close();
    Db.EndReadScope();
    std::set<std::string> Locked;
    std::string Text;
    for (uint32_t Id : Order) {
      Text += " " + (Names.count(Id) ? Names[Id] : std::to_string(Id));
      if (Names.count(Id)) Locked.insert(Names[Id]);
    }
    EXPECT_TRUE(std::is_sorted(Order.begin(), Order.end(), TDiskMgr::TableLockOrder)) << C.Sql << ":" << Text;
    EXPECT_EQ(Locked, C.Tables) << C.Sql << ":" << Text;
  }
  Db.Disconnect();
  std::error_code Ec;
  std::filesystem::remove_all(Dir, Ec);
}

// Joins read acct_b before acct_a while commits write-lock acct_a first: the read scope must
// take its tables in the commits' order, or a join and a commit wait for each other until one
// times out. Four readers join the two tables while two writers move amounts from one to the
// other in transactions; no statement may time out on a lock, every sum sees the total.
TEST(SqlSharing, JoinsBesideTwoTableTransfersNeverTimeOutAndSeeTheTotal) {
  plat::file::TSyncOffScope SyncOff;
  char Tmpl[] = "/tmp/sarnov-sharing-XXXXXX";
  const std::string Dir = ::mkdtemp(Tmpl);
  const std::string Path = Dir + "/bank.vdb";
  constexpr int kAccounts = 100, kBalance = 1000;
  const long long Total = 2LL * kAccounts * kBalance;
  CreateTwoTableBank(Path, kAccounts, kBalance);
  const int Joins = 150 * Cycles(), Transfers = 150 * Cycles();
  std::vector<std::unique_ptr<TSharingWorker>> Workers;
  for (int W = 0; W < 2; ++W)
    Workers.push_back(std::make_unique<TSharingWorker>(
        std::vector<std::string>{Path, "pair-writer", std::to_string(41 + W), std::to_string(Transfers)}));
  for (int R = 0; R < 4; ++R)
    Workers.push_back(std::make_unique<TSharingWorker>(std::vector<std::string>{
        Path, "join-reader", std::to_string(51 + R), std::to_string(Joins), std::to_string(Total)}));
  for (auto& W : Workers) ASSERT_EQ(W->ReadLine(), "READY");
  for (auto& W : Workers) W->Go();
  for (size_t I = 0; I < Workers.size(); ++I) {
    std::string Last;
    EXPECT_EQ(Workers[I]->Finish(Last), 0) << (I < 2 ? "writer " : "reader ") << I << ": " << Last;
    // "OK <statements> <lock time-outs>", shown for runs by hand.
    std::printf("%s %zu: %s\n", I < 2 ? "writer" : "reader", I, Last.c_str());
  }
  TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Connect();
  TVrkQuery Q;
  Q.SetDataBase(&Db);
  Q.SetSQLText("SELECT SUM(a.bal + b.bal), COUNT(*) FROM acct_a a JOIN acct_b b ON a.id = b.id");
  Q.Open();
  EXPECT_EQ(Q.Fields()[0].AsFloat(), Total);
  EXPECT_EQ(Q.Fields()[1].AsInteger(), kAccounts);
  Q.Close();
  Db.Disconnect();
  std::error_code Ec;
  std::filesystem::remove_all(Dir, Ec);
}

}  // namespace
