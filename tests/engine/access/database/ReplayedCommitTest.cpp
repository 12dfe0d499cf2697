// A committed journal another connection left without its mark in the lock file (an older
// build, another machine, a mark cleared by hand) is found by the next commit, which replays
// it first. The transaction was made on the file as it was before: its commit is refused with
// 10249 and rolled back, the replayed row stays, and the same change made again commits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

std::vector<uint8_t> ReadAll(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Append(TVrkTable& T, int32_t Id) {
  T.Append();
  T.FieldByName("ID").SetAsInteger(Id);
  T.FieldByName("Name").SetAsString("row" + std::to_string(Id));
  T.FieldByName("Notes").SetAsString(std::string(300, static_cast<char>('a' + Id % 26)));
  T.Post();
}

// Adds row Id to table "a" of a copy of Database and leaves the commit's page images as a
// committed journal beside Database, never applied and with no mark in the lock file.
void LeaveCommittedJournal(const std::string& Database, const std::string& Copy, int32_t Id) {
  std::filesystem::copy_file(Database, Copy, std::filesystem::copy_options::overwrite_existing);
  const std::vector<uint8_t> before = ReadAll(Copy);
  uint32_t pageSize = 0;
  {
    TVrkDataBase db;
    db.SetDataBaseName(Copy);
    db.Connect();
    pageSize = db.DiskMgr()->PageSize;
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    Append(t, Id);
    t.Close();
    db.Disconnect();
  }
  const std::vector<uint8_t> after = ReadAll(Copy);
  const int fd = ::open(Database.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TJournal j;
  j.Attach(Database, fd, pageSize, true);
  j.Begin(before.size(), "test");
  for (size_t at = 0; at < after.size(); at += pageSize)
    if (at >= before.size() || !std::equal(after.begin() + static_cast<long>(at),
                                           after.begin() + static_cast<long>(at + pageSize),
                                           before.begin() + static_cast<long>(at)))
      j.Append(static_cast<uint32_t>(at), after.data() + at, pageSize);
  j.Commit(after.size(), "test");
  j.Detach();
  ::close(fd);
}

TEST(ReplayedCommit, TransactionAfterAMissedJournalIsRolledBackAndRunsAgain) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("t.vrk");
  {
    TVrkDataBase maker;
    maker.SetDataBaseName(file);
    maker.CreateDatabase();
    maker.Connect();
    CreateFixtureTable(maker, "a");
    TVrkTable t;
    t.SetDataBase(&maker);
    t.SetTableName("a");
    t.Open();
    AppendFixtureRows(t, 1, 20);
    t.Close();
    maker.Disconnect();
  }
  TVrkDataBase db;
  db.SetDataBaseName(file);
  db.Connect();
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("a");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 20);  // what this connection read before the other's commit

  LeaveCommittedJournal(file, dir.File("copy.vrk"), 100);
  ASSERT_GT(std::filesystem::file_size(dir.File("t.jnl")), 0u);

  db.StartTransaction();
  Append(t, 200);
  EXPECT_EQ(ErrorCodeOf([&] { db.Commit(); }), err::LockTimeout);
  EXPECT_FALSE(db.InTransaction());  // rolled back
  EXPECT_EQ(t.RecordCount(), 21);    // the replayed row, not the refused one
  db.StartTransaction();
  Append(t, 200);
  db.Commit();
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 22);
  t.Close();
  db.Disconnect();

  std::string report;
  EXPECT_TRUE(VerifyDatabaseFile(file, report)) << report;
  db.Connect();
  bool consistent = false;
  const auto rows = ReadFixtureTable(db, "a", consistent);
  EXPECT_TRUE(consistent);
  EXPECT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows.count(100), 1u);
  EXPECT_EQ(rows.count(200), 1u);
  db.Disconnect();
}

}  // namespace
