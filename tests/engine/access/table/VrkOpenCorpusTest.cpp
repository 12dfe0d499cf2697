// Replays the fuzz_vrk_open seed corpus through the fuzz entry (no exception, no abort); the
// seeds are small real databases, some with a committed journal left by a writer that died.
// DISABLED_WriteSeeds writes them anew.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkJournal.h"
#include "fuzz/vrk/FuzzVrkOpen.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(HALVREST_TEST_SOURCE_DIR) / "tests/engine/access/corpus/fuzz_vrk_open";

std::vector<uint8_t> Bytes(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(VrkOpenCorpus, ReplaysEverySeed) {
  int count = 0;
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    if (e.path().extension() == ".options") continue;
    const std::vector<uint8_t> input = Bytes(e.path());
    EXPECT_NO_THROW(FuzzVrkOpen(input.data(), input.size())) << e.path();
    ++count;
  }
  EXPECT_GE(count, 4);
}

// A table of every kind of field the engine keys on, with a descending and a
// case-insensitive index.
void CreateKindsTable(TVrkDataBase& Db) {
  using plat::data::TFieldType;
  using plat::data::TIndexOption;
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName("kinds");
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.FieldDefs().Add("Code", TFieldType::ftString, 12);
  t.FieldDefs().Add("Small", TFieldType::ftSmallint);
  t.FieldDefs().Add("Flag", TFieldType::ftBoolean);
  t.FieldDefs().Add("Price", TFieldType::ftCurrency);
  t.FieldDefs().Add("When", TFieldType::ftDateTime);
  t.FieldDefs().Add("Picture", TFieldType::ftBlob);
  t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
  t.IndexDefs().Add("byCode", "Code", {TIndexOption::ixCaseInsensitive});
  t.IndexDefs().Add("byWhen", "When;Small", {TIndexOption::ixDescending});
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 12; ++i) {
    t.Append();
    t.FieldByName("Code").SetAsString(i % 3 ? "Code" + std::to_string(i) : "code" + std::to_string(i));
    if (i % 4) t.FieldByName("Small").SetAsInteger(i - 6);
    t.FieldByName("Flag").SetAsBoolean(i % 2 == 0);
    t.FieldByName("Price").SetAsFloat(i * 1.25);
    t.FieldByName("When").SetAsDateTime(45000 + i * 0.5);
    if (i % 5 == 0) t.FieldByName("Picture").SetAsString(std::string(static_cast<size_t>(40 + i * 90), 'p'));
    t.Post();
  }
}

// The files of a database Build made, and, when Change is given, the journal it leaves when
// the process ends at its first write to the database file after the commit point.
std::vector<uint8_t> MakeSeed(const std::function<void(TVrkDataBase&)>& Build,
                              const std::function<void(TVrkDataBase&)>& Change) {
  TTempDir dir;
  const std::string file = dir.File("seed.vrk");
  {
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.Connect();
    Build(db);
  }
  std::vector<uint8_t> journal;
  if (Change) {
    // The writes to the database file up to the transaction, counted in a first run; the
    // second run ends at the next one, which follows the commit point.
    const std::vector<uint8_t> before = Bytes(file);
    auto run = [&](uint64_t Nth, int Pipe) {
      plat::file::TFaultPlan plan;
      plan.Suffixes = {"seed.vrk"};
      plan.Fault = Nth ? plat::file::TFault::Exit : plat::file::TFault::None;
      plan.Nth = Nth;
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      TVrkDataBase db;
      db.SetDataBaseName(file);
      db.SetExclusive(true);
      db.Connect();
      const uint64_t changes = ops.Changes();
      if (Pipe >= 0) {
        (void)!::write(Pipe, &changes, sizeof(changes));
        ::_exit(0);
      }
      db.StartTransaction();
      Change(db);
      db.Commit();
      ::_exit(0);
    };
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) run(0, fds[1]);
    ::close(fds[1]);
    uint64_t changes = 0;
    EXPECT_EQ(::read(fds[0], &changes, sizeof(changes)), static_cast<ssize_t>(sizeof(changes)));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
    fs::remove(MakeJournalFileName(file));
    pid = ::fork();
    if (pid == 0) run(changes + 1, -1);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86) << "the writer did not end at the database write";
    journal = Bytes(MakeJournalFileName(file));
    EXPECT_GT(journal.size(), 48u);
  }
  return VrkOpenInput(Bytes(file), journal);
}

void EditFixture(TVrkDataBase& Db, const std::string& Name) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.Open();
  AppendFixtureRows(t, 100, 3);
  t.First();
  t.Edit();
  t.FieldByName("Name").SetAsString("changed");
  t.Post();
  t.Last();
  t.Delete();
}

TEST(VrkOpenCorpus, DISABLED_WriteSeeds) {
  fs::create_directories(kCorpus);
  auto put = [](const std::string& Name, const std::vector<uint8_t>& Input) {
    std::ofstream out(kCorpus / Name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Input.data()), static_cast<std::streamsize>(Input.size()));
  };
  auto fixture = [](TVrkDataBase& Db) {
    CreateFixtureTable(Db, "a");
    TVrkTable t;
    t.SetDataBase(&Db);
    t.SetTableName("a");
    t.Open();
    AppendFixtureRows(t, 1, 20);
  };
  put("fixture", MakeSeed(fixture, nullptr));
  put("fixture-journal", MakeSeed(fixture, [](TVrkDataBase& Db) { EditFixture(Db, "a"); }));
  put("kinds", MakeSeed(CreateKindsTable, nullptr));
  put("kinds-journal", MakeSeed(CreateKindsTable, [](TVrkDataBase& Db) {
        TVrkTable t;
        t.SetDataBase(&Db);
        t.SetTableName("kinds");
        t.Open();
        t.SetIndexName("byCode");
        t.First();
        t.Edit();
        t.FieldByName("Code").SetAsString("AAA");
        t.FieldByName("Picture").SetAsString(std::string(700, 'q'));
        t.Post();
      }));
  put("empty", MakeSeed([](TVrkDataBase&) {}, nullptr));
}

}  // namespace
