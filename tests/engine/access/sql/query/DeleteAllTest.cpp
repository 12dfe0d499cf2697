// DELETE without WHERE empties the table as one atomic change: every record, blob and index
// page goes back to the page map (ten delete-and-refill cycles do not grow the file, and the
// structure verifier passes after each), and a write failing on the way leaves every row.
#include <gtest/gtest.h>

#include "engine/access/sql/query/QueryFixture.h"
#include "engine/access/vrkTable.h"
#include "engine/core/support/VrkVerifier.h"

namespace sarnov::querytest {
namespace {

using plat::data::TFieldType;
using plat::data::TIndexOption;

class DeleteAllTest : public QueryTest {
protected:
  DeleteAllTest() {
    UseFile();
    TVrkTable t;
    t.SetDataBase(db.get());
    t.SetTableName("t");
    t.FieldDefs().Add("id", TFieldType::ftInteger);
    t.FieldDefs().Add("name", TFieldType::ftString, 30);
    t.FieldDefs().Add("notes", TFieldType::ftMemo);
    t.IndexDefs().Add("pk", "id", {TIndexOption::ixPrimary});
    t.IndexDefs().Add("byName", "name");
    t.CreateTable();
  }
  std::string Path() const { return dir_ + "/q.vrk"; }
  void Fill(int Rows) {
    TVrkTable t;
    t.SetDataBase(db.get());
    t.SetTableName("t");
    t.Open();
    for (int i = 1; i <= Rows; ++i) {
      t.Append();
      t.FieldByName("id").SetAsInteger(i);
      t.FieldByName("name").SetAsString("n" + std::to_string(i * 31 % Rows));
      t.FieldByName("notes").SetAsString(std::string(i % 4 ? 10 : 2048, 'm'));
      t.Post();
    }
    t.Close();
  }
  void DropQueries() {
    for (auto* q : queries_) delete q;
    queries_.clear();
  }
};

TEST_F(DeleteAllTest, GivesEveryPageBack) {
  Fill(800);
  std::vector<uintmax_t> sizes;
  for (int cycle = 0; cycle < 10; ++cycle) {
    Exec("DELETE FROM t");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), "0");
    Fill(800);
    DropQueries();
    db->Disconnect();
    std::string report;
    EXPECT_TRUE(VerifyVrkFile(Path(), kDefaultPageSize, report)) << cycle << ": " << report;
    sizes.push_back(std::filesystem::file_size(Path()));
    db->Connect();
  }
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LE(sizes[i], sizes[0] + kDefaultPageSize) << "cycle " << i;
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), "800");
}

TEST_F(DeleteAllTest, AFailedDeleteLeavesEveryRow) {
  Fill(300);
  const std::string before = Rows("SELECT id, name FROM t ORDER BY name");
  DropQueries();
  db->Disconnect();
  for (uint64_t nth : {1, 2}) {  // the journal's write and its sync: before the commit point
    SCOPED_TRACE(nth);
    plat::file::TFaultPlan plan;
    plan.Suffixes = {"/q.vrk", "/q.jnl"};
    plan.SyncOff = true;
    plan.Fault = plat::file::TFault::FailEIO;
    plan.Nth = nth;
    {
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      db->Connect();
      EXPECT_NE(ErrorOf([&] { Exec("DELETE FROM t"); }), 0u);
      EXPECT_EQ(Rows("SELECT id, name FROM t ORDER BY name"), before);
      DropQueries();
      db->Disconnect();
    }
    db->Connect();
    EXPECT_EQ(Rows("SELECT id, name FROM t ORDER BY name"), before);
    DropQueries();
    db->Disconnect();
  }
  db->Connect();
  Exec("DELETE FROM t");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), "0");
}

}  // namespace
}  // namespace sarnov::querytest
