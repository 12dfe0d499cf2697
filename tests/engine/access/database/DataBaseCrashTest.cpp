// A process that dies after any write of a catalog change leaves the old or the new catalog.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTableDefBuild.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

void AddTable(TVrkDataBase& Db, const std::string& Name) {
  TTableDef def;
  def.TableName = Name;
  BuildTableDef(def, {{"ID", TFieldType::ftInteger, 0, 0, true}, {"Memo", TFieldType::ftMemo, 0, 0, false}},
                {{"pk", "ID", "", "", ixPrimary}}, false, "test");
  Db.CreateTable(def, true);
}

TEST(DataBaseCrash, CreateAndDeleteSurviveAnExitAfterAnyWrite) {
  TTempDir dir;
  const std::string base = dir.File("base.vrk"), work = dir.File("work.vrk");
  {
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase db;
    db.SetDataBaseName(base);
    db.CreateDatabase();
    db.Connect();
    AddTable(db, "a");
    AddTable(db, "b");
  }
  int struck = 0;
  for (const bool create : {true, false}) {
    for (uint64_t n = 1;; ++n) {
      std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
      pid_t pid = ::fork();
      if (pid == 0) {
        plat::file::TFaultPlan plan;
        plan.Suffixes = {"work.vrk", "work.jnl", "work.lck"};
        plan.Fault = plat::file::TFault::Exit;
        plan.Nth = n;
        plan.ShortBytes = 100;
        plat::file::TFaultFileOps ops(plan);
        plat::file::TFileOpsScope scope(&ops);
        try {
          TVrkDataBase db;
          db.SetDataBaseName(work);
          db.SetExclusive(true);
          db.Connect();
          if (create) AddTable(db, "c");
          else db.DeleteTable("a", false);
        } catch (...) {
          ::_exit(3);
        }
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == 0 || code == 86) << "write " << n << " exit " << code;
      TVrkDataBase db;
      db.SetDataBaseName(work);
      db.SetExclusive(true);
      ASSERT_EQ(ErrorCodeOf([&] { db.Connect(); }), 0u) << "write " << n;
      std::vector<std::string> names;
      db.GetTableNames(names, false);
      const std::vector<std::string> before{"a", "b"};
      const std::vector<std::string> after = create ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"b"};
      EXPECT_TRUE(names == before || names == after) << "write " << n << ": " << names.size();
      for (const auto& name : names) {
        TTableDef def;
        EXPECT_EQ(ErrorCodeOf([&] { db.OpenTableDef(name, def); }), 0u) << name << " write " << n;
        db.CloseTableDef(def);
      }
      if (code == 0) {
        EXPECT_EQ(names, after);
        break;
      }
      ++struck;
      ASSERT_LT(n, 2000u);
    }
  }
  EXPECT_GT(struck, 2);
  RecordProperty("struck", struck);
}

}  // namespace

namespace {

TEST(DataBaseCrash, AFailedCreateCanBeRetried) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("retry.vrk");
  {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.CreateDatabase();
  }
  int failed = 0;
  for (uint64_t n = 1; n < 400; ++n) {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.SetExclusive(true);
    db.Connect();
    uint32_t code = 0;
    {
      plat::file::TFaultPlan plan;
      plan.Suffixes = {"retry.vrk", "retry.jnl"};
      plan.Fault = plat::file::TFault::FailEIO;
      plan.Nth = n;
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      code = ErrorCodeOf([&] { AddTable(db, "c"); });
      if (!ops.Struck()) {
        EXPECT_EQ(code, 0u);
        break;
      }
    }
    ++failed;
    std::vector<std::string> names;
    db.GetTableNames(names, false);
    if (!names.empty()) {
      // The failure came after the change was complete.
      db.DeleteTable("c", false);
      continue;
    }
    EXPECT_NE(code, 0u) << "write " << n;
    EXPECT_EQ(ErrorCodeOf([&] { AddTable(db, "c"); }), 0u) << "retry after write " << n;
    db.DeleteTable("c", false);
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
