// A SELECT outside a transaction takes shared locks only: it runs beside another connection's
// transaction that read the same table, where a transaction of its own would wait for that
// transaction's end. Statements that change rows still follow each other's transactions.
#include "QueryFixture.h"

namespace sarnov::querytest {
namespace {

TEST_F(QueryTest, ASelectReadsBesideAnotherConnectionsTransaction) {
  UseFile(false);
  Exec("CREATE TABLE t (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO t (id, v) VALUES (1, 10)");
  Exec("INSERT INTO t (id, v) VALUES (2, 32)");
  db->SetLockRetryMaximum(2);
  db->SetLockRetryInterval(1);
  TVrkDataBase other;
  other.SetDataBaseName(dir_ + "/q.vrk");
  other.SetLockRetryMaximum(2);
  other.SetLockRetryInterval(1);
  other.Connect();
  other.StartTransaction();
  TVrkQuery inside;
  inside.SetDataBase(&other);
  inside.SetSQLText("SELECT v FROM t WHERE id = 2");
  inside.Open();
  EXPECT_EQ(RowsOf(inside), "32");
  inside.Close();
  // The other connection's transaction keeps its locks on t and the catalog to its end.
  EXPECT_EQ(Rows("SELECT SUM(v) FROM t"), "42");
  EXPECT_EQ(Rows("SELECT v FROM t WHERE id = 1"), "10");
  EXPECT_EQ(ErrorOf([&] { Exec("UPDATE t SET v = 11 WHERE id = 1"); }), err::LockTimeout);
  other.Commit();
  Exec("UPDATE t SET v = 11 WHERE id = 1");
  EXPECT_EQ(Rows("SELECT SUM(v) FROM t"), "43");
  other.Disconnect();
}

}  // namespace
}  // namespace sarnov::querytest
