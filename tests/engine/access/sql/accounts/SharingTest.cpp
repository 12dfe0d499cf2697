// Real processes on one database: four readers run SELECTs (sums and point reads), first alone
// with a single try at every lock (readers never wait for each other), then with the default
// lock waits while one writer moves amounts between accounts in transactions. No statement of
// any of them may fail, and every sum sees the constant total (no half commit).
// CAMPAIGN_CYCLES scales the number of statements.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "Bank.h"
#include "LineWorker.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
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

}  // namespace
