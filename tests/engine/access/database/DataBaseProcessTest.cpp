// Several processes on one database: generator values and object ids stay distinct.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTableDefBuild.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

// Runs Work in Count child processes (argument: the child's number); true when all exit 0.
bool RunChildren(int Count, const std::function<void(int)>& Work) {
  std::vector<pid_t> pids;
  for (int i = 0; i < Count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        Work(i);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child %d: %s\n", i, e.what());
        code = 1;
      }
      ::_exit(code);
    }
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t p : pids) {
    int status = 0;
    ::waitpid(p, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

void Connect(TVrkDataBase& Db, const std::string& Path) {
  Db.SetDataBaseName(Path);
  Db.SetLockRetryMaximum(5000);
  Db.SetLockRetryInterval(1);
  Db.Connect();
}

TEST(DataBaseProcesses, GeneratorValuesAndObjectIdsStayDistinct) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("shared.vrk");
  {
    TVrkDataBase maker;
    maker.SetDataBaseName(path);
    maker.CreateDatabase();
  }
  ASSERT_TRUE(RunChildren(4, [&](int Child) {
    TVrkDataBase db;
    Connect(db, path);
    std::ofstream out(dir.File("gen" + std::to_string(Child)));
    for (int i = 0; i < 500; ++i) out << db.InternalGetGenerator("orders", true) << '\n';
  }));
  std::set<int> values;
  for (int c = 0; c < 4; ++c) {
    std::ifstream in(dir.File("gen" + std::to_string(c)));
    int v;
    while (in >> v) values.insert(v);
  }
  EXPECT_EQ(values.size(), 2000u);
  EXPECT_EQ(*values.begin(), 1);
  EXPECT_EQ(*values.rbegin(), 2000);

  // Two creators and a reader that must never see a half-written catalog.
  ASSERT_TRUE(RunChildren(3, [&](int Child) {
    TVrkDataBase db;
    Connect(db, path);
    if (Child == 2) {
      size_t last = 0;
      for (int i = 0; i < 300 && last < 100; ++i) {
        std::vector<std::string> names;
        db.GetTableNames(names, false);
        if (names.size() < last) throw std::runtime_error("tables went missing");
        last = names.size();
      }
      return;
    }
    for (int i = 0; i < 50; ++i) {
      TTableDef def;
      def.TableName = "t" + std::to_string(Child) + "_" + std::to_string(i);
      BuildTableDef(def, {{"ID", TFieldType::ftInteger, 0, 0, true}}, {{"pk", "ID", "", "", ixPrimary}}, false, "test");
      db.CreateTable(def, true);
    }
  }));
  TVrkDataBase db;
  Connect(db, path);
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  ASSERT_EQ(names.size(), 100u);
  std::set<int32_t> ids;
  for (const auto& n : names) ids.insert(db.GetObjectID(n));
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.count(0), 0u);
  // Every table's header is its own.
  std::set<uint32_t> tableIDs;
  for (const auto& n : names) {
    TTableDef def;
    db.GetTableDef(n, false, def);
    tableIDs.insert(def.TableID);
  }
  EXPECT_EQ(tableIDs.size(), 100u);
}

TEST(DataBaseGenerators, ValuesStepsAndLimits) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("g.vrk"));
  db.CreateDatabase();
  db.Connect();
  EXPECT_EQ(ErrorCodeOf([&] { db.InternalGetGenerator("nothing", false); }), 8579u);
  EXPECT_EQ(db.InternalGetGenerator("a", true), 1);
  EXPECT_EQ(db.InternalGetGenerator("A", true), 2);
  EXPECT_EQ(db.InternalGetGenerator("a", false), 3);
  db.CreateGenerator("big", INT32_MAX - 1, 1);
  EXPECT_EQ(ErrorCodeOf([&] { db.CreateGenerator("BIG", 1, 1); }), 8580u);
  EXPECT_EQ(db.InternalGetGenerator("big", false), INT32_MAX - 1);
  // The next step would leave the Integer range: refused, and the value stays.
  EXPECT_EQ(ErrorCodeOf([&] { db.InternalGetGenerator("big", false); }), 8581u);
  db.Disconnect();
  db.Connect();
  EXPECT_EQ(db.InternalGetGenerator("a", false), 4);
  EXPECT_EQ(ErrorCodeOf([&] { db.InternalGetGenerator("big", false); }), 8581u);
}

}  // namespace
