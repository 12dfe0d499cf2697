// The catalogs of a database with users and groups: opening and closing one table of N user
// tables while logged on as an administrator (each open looks the table up in the catalog of
// definitions and its object id twice), a generator draw among G generators, and a change of
// the security rows (a group renamed) with U users. The database is a file in the current
// folder (or $SARNOV_BENCH_DIR), written with the file seam's sync off; counters give the time
// per operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkSecurity.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefBuild.h"
#include "platform/file/FaultFile.h"

namespace {

using plat::data::TFieldType;

// A secured database with Tables user tables, Generators generators and Users users, connected
// and logged on as the administrator.
struct TCatalogBench {
  TCatalogBench(int Tables, int Generators, int Users) {
    const char* base = std::getenv("SARNOV_BENCH_DIR");
    dir = std::string(base ? base : ".") + "/sarnov-catalog-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    db.SetDataBaseName(dir + "/catalog.vrk");
    db.SetUseSecurity(true);
    db.SetMasterKey("bench-key");
    db.CreateDatabase();
    db.SetMasterKey("bench-key");
    db.SetExclusive(true);
    db.BeforeLogin = [](sarnov::TVrkDataBase&, std::string& User, std::string& Password, std::string&) {
      User = "administrator";
      Password = "vintol";
    };
    db.Connect();
    for (int i = 0; i < Tables; ++i) {
      sarnov::TTableDef def;
      def.TableName = "table" + std::to_string(i);
      sarnov::BuildTableDef(def,
                            {{"ID", TFieldType::ftInteger, 0, 0, true},
                             {"Name", TFieldType::ftString, 30, 0, false},
                             {"Amount", TFieldType::ftFloat, 0, 0, false}},
                            {{"pk", "ID", "", "", sarnov::ixPrimary}}, false, "bench");
      db.CreateTable(def, true);
    }
    for (int i = 0; i < Generators; ++i) db.CreateGenerator("gen" + std::to_string(i), 1, 1);
    sarnov::TSecurityRows rows = db.SecurityManager().ReadRows();
    rows.Groups.push_back({rows.NextGroupID++, "staff"});
    for (int i = 0; i < Users; ++i) {
      sarnov::TSecurityRows::TUser u;
      u.UserID = rows.NextUserID++;
      u.UserName = "user" + std::to_string(i);
      u.GroupID = rows.Groups.back().GroupID;
      rows.Users.push_back(u);
    }
    db.WriteSecurityData(rows.Serialize());
  }
  ~TCatalogBench() {
    db.Disconnect();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  plat::file::TSyncOffScope syncOff;
  std::string dir;
  sarnov::TVrkDataBase db;
};

void BM_OpenTableWithSecurity(benchmark::State& State) {
  const int tables = static_cast<int>(State.range(0));
  TCatalogBench bench(tables, 0, 0);
  sarnov::TVrkTable t;
  t.SetDataBase(&bench.db);
  t.SetTableName("table" + std::to_string(tables / 2));
  for (auto _ : State) {
    t.Open();
    t.Close();
  }
  State.counters["tables"] = tables;
}
BENCHMARK(BM_OpenTableWithSecurity)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_GeneratorDraw(benchmark::State& State) {
  const int generators = static_cast<int>(State.range(0));
  TCatalogBench bench(0, generators, 0);
  const std::string name = "gen" + std::to_string(generators / 2);
  for (auto _ : State) benchmark::DoNotOptimize(bench.db.InternalGetGenerator(name, false));
  State.counters["generators"] = generators;
}
BENCHMARK(BM_GeneratorDraw)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SecurityChange(benchmark::State& State) {
  const int users = static_cast<int>(State.range(0));
  TCatalogBench bench(0, 0, users);
  bool renamed = false;
  for (auto _ : State) {
    bench.db.SecurityManager().RenameGroup(renamed ? "crew" : "staff", renamed ? "staff" : "crew");
    renamed = !renamed;
  }
  State.counters["users"] = users;
}
BENCHMARK(BM_SecurityChange)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
