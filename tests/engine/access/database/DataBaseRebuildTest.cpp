// Rebuilding a whole database: rows, object ids, generators and users carried over, the
// backup and the log, and a failed table copy that leaves the original as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DataBaseRebuildTest : public ::testing::Test {
protected:
  void SetUp() override { DBLogger().ClearLines(); }
  void Make(const std::string& Key = "", bool Security = false) {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    if (Security) db.SetUseSecurity(true);
    else if (!Key.empty()) db.SetUseEncryption(true);
    db.SetMasterKey(Key);
    db.CreateDatabase();
  }
  void Open(TVrkDataBase& Db) {
    Db.SetDataBaseName(path);
    Db.SetExclusive(true);
    Db.Connect();
  }
  void ExpectFixture(TVrkDataBase& Db, int Rows) {
    for (const auto& name : FixtureTables()) {
      bool consistent = false;
      auto rows = ReadFixtureTable(Db, name, consistent);
      EXPECT_TRUE(consistent) << name;
      ASSERT_EQ(rows.size(), static_cast<size_t>(Rows)) << name;
      EXPECT_EQ(rows.at(Rows).Notes.size(), static_cast<size_t>(100 + Rows % 300));
    }
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  std::string path = dir.File("shop.vrk");
};

TEST_F(DataBaseRebuildTest, RowsIdsAndGeneratorsSurvive) {
  Make();
  std::map<std::string, int32_t> ids;
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 50);
    db.DeleteTable("a", false);  // the next object ids are no longer dense
    CreateFixtureTable(db, "a");
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    AppendFixtureRows(t, 1, 50);
    t.Close();
    for (const auto& n : FixtureTables()) ids[n] = db.GetObjectID(n);
    EXPECT_EQ(db.InternalGetGenerator("orders", true), 1);
  }
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.RebuildDatabase();
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.Exclusive());
  EXPECT_TRUE(std::filesystem::exists(dir.File("shop.vrx")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.vrk")));
  const std::string log = ReadAll(dir.File("dblog.txt"));
  for (const char* line : {"Rebuild database start", "Backup database created -", "Opening Source database",
                           "Creating tables...", "Creating table b", "Copying data from source table c",
                           "Rebuild database complete"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  Open(db);
  ExpectFixture(db, 50);
  for (const auto& n : FixtureTables()) EXPECT_EQ(db.GetObjectID(n), ids[n]) << n;
  EXPECT_EQ(db.InternalGetGenerator("orders", true), 2);
  CreateFixtureTable(db, "d");
  for (const auto& n : FixtureTables()) EXPECT_NE(db.GetObjectID("d"), ids[n]);
  // Connected, or without a folder: refused, or nothing at all.
  EXPECT_EQ(ErrorCodeOf([&] { db.RebuildDatabase(); }), 10120u);
  TVrkDataBase bare;
  bare.SetDataBaseName("shop.vrk");
  EXPECT_EQ(ErrorCodeOf([&] { bare.RebuildDatabase(); }), 0u);
}

TEST_F(DataBaseRebuildTest, AFailedTableLeavesTheOriginalAndCanBeRetried) {
  Make("sesame");
  {
    TVrkDataBase db;
    db.SetMasterKey("sesame");
    Open(db);
    FillFixture(db, 50);
  }
  const std::string before = ReadAll(path);
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.BeforeLogin = [](TVrkDataBase&, std::string&, std::string&, std::string& Key) { Key = "sesame"; };
  // The first table copied ("a") stops half-way.
  int calls = 0;
  db.OnUpdateProgress = [&](int Percent, bool& Cancel) { Cancel = Percent >= 50 && ++calls == 1; };
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { db.RebuildDatabase(); }, &custom), 8581u);
  EXPECT_NE(custom.find(": a"), std::string::npos) << custom;
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_TRUE(std::filesystem::exists(dir.File("shop-rebuilt.vrk")));
  const std::string log = ReadAll(dir.File("dblog.txt"));
  EXPECT_NE(log.find("Attempting to empty this table"), std::string::npos);
  EXPECT_EQ(log.rfind("Rebuild database failed"), log.find_last_not_of("\r\n") + 1 - std::string("Rebuild database failed").size());
  EXPECT_EQ(log.find("sesame"), std::string::npos);
  db.OnUpdateProgress = nullptr;
  db.RebuildDatabase();
  Open(db);
  ExpectFixture(db, 50);
}

TEST_F(DataBaseRebuildTest, SecuredDatabaseWithAnOrdinaryUser) {
  Make("sec-key-1", true);
  auto as = [](const std::string& User, const std::string& Password) {
    return [User, Password](TVrkDataBase&, std::string& U, std::string& P, std::string& K) {
      U = User;
      P = Password;
      K = "sec-key-1";
    };
  };
  {
    TVrkDataBase db;
    db.BeforeLogin = as("administrator", "vintol");
    Open(db);
    FillFixture(db, 20);
    db.SecurityManager().AddGroup("clerks");
    db.SecurityManager().AddUser("carl", "pw-carl", "clerks");
    TPrivileges p;
    p.SetGroupName("clerks");
    for (auto priv : {opOpenObject, opReadData}) {
      TObjectPrivilege* o = p.ObjectPrivileges().Add();
      o->SetObjectType(1);
      o->SetObjectName("b");
      o->SetPrivilege(priv);
      o->SetFields("ALL");
    }
    db.SecurityManager().SetPrivileges(p, true);
  }
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.BeforeLogin = as("carl", "pw-carl");
  db.RebuildDatabase();
  Open(db);
  bool consistent = false;
  EXPECT_EQ(ReadFixtureTable(db, "b", consistent).size(), 20u);
  EXPECT_TRUE(consistent);
  EXPECT_EQ(ErrorCodeOf([&] { ReadFixtureTable(db, "a", consistent); }), 10624u);
  db.Disconnect();
  db.BeforeLogin = as("carl", "wrong");
  EXPECT_EQ(ErrorCodeOf([&] { db.Connect(); }), 10036u);
}

}  // namespace
