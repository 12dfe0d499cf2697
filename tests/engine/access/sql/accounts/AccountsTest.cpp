// Real processes on one database: two writers move amounts between 100 accounts in
// transactions while two readers sum the balances; every sum sees the constant total.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;

namespace {

// A worker process with a line handshake on its stdin and stdout.
class TWorker {
public:
  explicit TWorker(const std::vector<std::string>& Args) {
    int In[2], Out[2];
    if (::pipe(In) != 0 || ::pipe(Out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(In[0], 0);
      ::dup2(Out[1], 1);
      ::close(In[0]);
      ::close(In[1]);
      ::close(Out[0]);
      ::close(Out[1]);
      std::string Prog = ENGINE_SQL_ACCOUNTS_WORKER;
      std::vector<std::string> Copy = Args;
      std::vector<char*> Argv{Prog.data()};
      for (auto& A : Copy) Argv.push_back(A.data());
      Argv.push_back(nullptr);
      ::execv(Prog.c_str(), Argv.data());
      ::_exit(127);
    }
    ::close(In[0]);
    ::close(Out[1]);
    toChild_ = In[1];
    fromChild_ = Out[0];
  }
  ~TWorker() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  std::string ReadLine() {
    std::string Line;
    char C;
    while (::read(fromChild_, &C, 1) == 1 && C != '\n') Line += C;
    return Line;
  }
  void Go() {
    const char Nl = '\n';
    (void)!::write(toChild_, &Nl, 1);
  }
  // Exit code; Last gets the last line printed.
  int Finish(std::string& Last) {
    for (std::string L; !(L = ReadLine()).empty();) Last = L;
    int Status = 0;
    ::waitpid(pid_, &Status, 0);
    reaped_ = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool reaped_ = false;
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
    TVrkDataBase Db;
    Db.SetDataBaseName(Path);
    Db.CreateDatabase();
    Db.Connect();
    TVrkQuery Q;
    Q.SetDataBase(&Db);
    Q.SetSQLText("CREATE TABLE accounts (id INTEGER NOT NULL, bal INTEGER, PRIMARY KEY (id))");
    Q.ExecSQL();
    Q.SetSQLText("INSERT INTO accounts (id, bal) VALUES (:id, :bal)");
    for (int I = 1; I <= kAccounts; ++I) {
      Q.ParamByName("id").SetAsInteger(I);
      Q.ParamByName("bal").SetAsInteger(kBalance);
      Q.ExecSQL();
    }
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
