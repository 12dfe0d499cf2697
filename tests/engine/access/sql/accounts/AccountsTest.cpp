// Real processes on one database: two writers move amounts between 100 accounts in
// transactions while two readers sum the balances; every sum sees the constant total.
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

// A worker process of tests/engine/access/sql/accounts/accountsworker.cpp.
class TWorker : public TLineWorker {
public:
  explicit TWorker(const std::vector<std::string>& Args) : TLineWorker(ENGINE_SQL_ACCOUNTS_WORKER, Args) {}
};

double Scalar(TVrkDataBase& Db, const std::string& Sql) {
  TVrkQuery Q;
  Q.SetDataBase(&Db);
  Q.SetSQLText(Sql);
  Q.Open();
  return Q.Fields()[0].AsFloat();
}

TEST(SqlAccounts, ReadersSeeAConstantTotalWhileWritersTransfer) {
  plat::file::TSyncOffScope SyncOff;
  char Tmpl[] = "/tmp/sarnov-accounts-XXXXXX";
  const std::string Dir = ::mkdtemp(Tmpl);
  const std::string Path = Dir + "/bank.vdb";
  constexpr int kAccounts = 100, kBalance = 1000;
  const long long Total = static_cast<long long>(kAccounts) * kBalance;
  {
    CreateBank(Path, kAccounts, kBalance);
    TVrkDataBase Db;
    Db.SetDataBaseName(Path);
    Db.Connect();
    ASSERT_EQ(Scalar(Db, "SELECT SUM(bal) FROM accounts"), Total);
  }
  {
    std::vector<std::unique_ptr<TWorker>> Workers;
    for (int W = 0; W < 2; ++W) Workers.push_back(std::make_unique<TWorker>(
        std::vector<std::string>{Path, "writer", std::to_string(17 + W), "150"}));
    for (int R = 0; R < 2; ++R) Workers.push_back(std::make_unique<TWorker>(
        std::vector<std::string>{Path, "reader", "150", std::to_string(Total)}));
    for (auto& W : Workers) ASSERT_EQ(W->ReadLine(), "READY");
    for (auto& W : Workers) W->Go();
    for (size_t I = 0; I < Workers.size(); ++I) {
      std::string Last;
      EXPECT_EQ(Workers[I]->Finish(Last), 0) << "worker " << I << ": " << Last;
    }
  }
  TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.Connect();
  EXPECT_EQ(Scalar(Db, "SELECT SUM(bal) FROM accounts"), Total);
  EXPECT_EQ(Scalar(Db, "SELECT COUNT(*) FROM accounts"), kAccounts);
  Db.Disconnect();
  std::error_code Ec;
  std::filesystem::remove_all(Dir, Ec);
}

}  // namespace
