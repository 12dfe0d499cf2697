// Two processes insert into the indexes of one table, each key under the table write lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "IndexTestSupport.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::indextest;

namespace {

pid_t Spawn(const std::vector<std::string>& Args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    std::string prog = ENGINE_INDEX_WORKER;
    argv.push_back(prog.data());
    std::vector<std::string> copy = Args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t Pid) {
  int status = 0;
  ::waitpid(Pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(MultiProcess, TwoWritersUnderTheTableLockKeepEveryKey) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  std::string file = dir.File("shared.vrk");
  {
    TDatabaseFixture db(file);
    TTableDef def;
    def.DebugSetDefs();
    ASSERT_EQ(db.mgr.CreateTableDef("Orders", def), 0);
  }
  pid_t a = Spawn({file, "1", "2000"});
  pid_t b = Spawn({file, "2001", "4000"});
  EXPECT_EQ(Wait(a), 0);
  EXPECT_EQ(Wait(b), 0);
  TDatabaseFixture db(file, false);
  TTableDef conn;
  conn.DebugSetDefs();
  conn.TableID = 1;
  conn.TableName = "Orders";
  db.mgr.OpenTableDefConnection("Orders", conn);
  TIndexManager m;
  OpenIndexes(m, conn);
  for (int32_t x = 0; x < m.Count(); ++x) {
    TIndexItem& item = *m.GetItem(x);
    int64_t count = 0;
    EXPECT_EQ(VerifyTree(item.Tree(), *conn.IndexStore, item.Root, item.Depth, &count), "") << item.IndexName;
    EXPECT_EQ(count, 4000) << item.IndexName;
  }
  m.Close();
  db.mgr.CloseTableDefConnection(1);
}

}  // namespace
