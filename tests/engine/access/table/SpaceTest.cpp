// Space given back: operations that replace a table's records or indexes return the pages
// they no longer use to the page map, so repeating them does not grow the file. Ten cycles
// of each keep the file within one allocation step of its size after the first cycle, and the
// structure verifier passes after every cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/FaultFile.h"

namespace sarnov::accesstest {
namespace {

using plat::data::TFieldType;
using plat::data::TIndexOption;

constexpr int kRows = 1000;
constexpr int kMemos = 200;  // rows with a 2 KB memo; the others carry a short one

class SpaceTest : public ::testing::Test {
protected:
  SpaceTest() {
    db.SetDataBaseName(path);
    db.CreateDatabase();
    Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("Name", TFieldType::ftString, 40);
    t.FieldDefs().Add("Notes", TFieldType::ftMemo);
    t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
    t.IndexDefs().Add("byName", "Name");
    t.CreateTable();
    Fill();
  }
  void Connect() {
    db.SetExclusive(true);
    db.SetLockRetryMaximum(50);
    db.SetLockRetryInterval(2);
    db.Connect();
  }
  void Fill() {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.Open();
    for (int i = 1; i <= kRows; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i);
      t.FieldByName("Name").SetAsString("name " + std::to_string(i * 7919 % kRows));
      t.FieldByName("Notes").SetAsString(i <= kMemos ? std::string(2048, static_cast<char>('a' + i % 26)) : "n");
      t.Post();
    }
    t.Close();
  }
  int RecordCount() {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.Open();
    const int n = t.RecordCount();
    t.Close();
    return n;
  }
  // The file size after Cycle ten times (the database closed for the verifier after each);
  // the first entry is the size before.
  std::vector<uint64_t> Cycles(const std::function<void()>& Cycle) {
    std::vector<uint64_t> sizes{std::filesystem::file_size(path)};
    for (int i = 0; i < 10; ++i) {
      Cycle();
      EXPECT_EQ(RecordCount(), kRows) << "cycle " << i;
      db.Disconnect();
      std::string report;
      EXPECT_TRUE(VerifyVrkFile(path, kDefaultPageSize, report)) << "cycle " << i << ": " << report;
      sizes.push_back(std::filesystem::file_size(path));
      Connect();
    }
    return sizes;
  }
  // Every size after the first cycle stays within one allocation step of it: the largest
  // request of the table's stores (records, 512-byte blob blocks, index nodes).
  void ExpectNoGrowth(const std::vector<uint64_t>& Sizes, const char* What) {
    TTableDef def;
    db.GetTableDef("Parts", false, def);
    const uint64_t step = std::max({GetBestPageRequestSize(static_cast<uint32_t>(def.RecordSize), kDefaultPageSize),
                                    GetBestPageRequestSize(512, kDefaultPageSize), kDefaultPageSize});
    std::string line;
    for (uint64_t s : Sizes) line += " " + std::to_string(s / 1024);
    std::printf("%s: file size per cycle (KiB):%s\n", What, line.c_str());
    for (size_t i = 2; i < Sizes.size(); ++i)
      EXPECT_LE(Sizes[i], Sizes[1] + step) << What << " cycle " << i << " of" << line << " KiB";
  }

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  std::string path = dir.File("s.vrk");
  TVrkDataBase db;
};

TEST_F(SpaceTest, AddingAndDroppingAnIndex) {
  ExpectNoGrowth(Cycles([&] {
                   TVrkTable t;
                   t.SetDataBase(&db);
                   t.SetTableName("Parts");
                   t.GetRestructureIndexDefs().AddIndexDef("byNameID", "Name;ID", 0);
                   EXPECT_EQ(t.RestructureTable({}), 0);
                   TVrkTable u;
                   u.SetDataBase(&db);
                   u.SetTableName("Parts");
                   TRestructureIndexDefs& x = u.GetRestructureIndexDefs();
                   for (int32_t i = x.Count() - 1; i >= 0; --i)
                     if (x.GetItem(i)->Name() == "byNameID") x.Delete(i);
                   EXPECT_EQ(u.RestructureTable({}), 0);
                 }),
                 "add and drop an index");
}

TEST_F(SpaceTest, EmptyingAndRefilling) {
  ExpectNoGrowth(Cycles([&] {
                   TVrkTable t;
                   t.SetDataBase(&db);
                   t.SetTableName("Parts");
                   t.Open();
                   t.EmptyTable();
                   EXPECT_EQ(t.RecordCount(), 0);
                   t.Close();
                   Fill();
                 }),
                 "empty and refill");
}

TEST_F(SpaceTest, ReIndexing) {
  ExpectNoGrowth(Cycles([&] {
                   TVrkTable t;
                   t.SetDataBase(&db);
                   t.SetTableName("Parts");
                   t.Open();
                   EXPECT_EQ(t.ReIndex(false), 0);
                   t.Close();
                 }),
                 "re-index");
}

TEST_F(SpaceTest, ForcedDataRebuild) {
  ExpectNoGrowth(Cycles([&] {
                   TVrkTable t;
                   t.SetDataBase(&db);
                   t.SetTableName("Parts");
                   TVrkTable::TRestructureOptions o;
                   o.ForceRebuild = true;
                   EXPECT_EQ(t.RestructureTable(o), 0);
                 }),
                 "forced data rebuild");
}

}  // namespace
}  // namespace sarnov::accesstest
