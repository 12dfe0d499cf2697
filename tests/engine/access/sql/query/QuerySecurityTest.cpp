// SQL under a group that may only read: what it may not read is left out of "*" or refused,
// and every write is refused.
#include "engine/access/sql/query/QueryFixture.h"

#include "engine/access/vrkSecurity.h"

namespace sarnov::querytest {
namespace {

constexpr const char* kKey = "secret-key";

class QuerySecurityTest : public QueryTest {
protected:
  void Login(const std::string& User, const std::string& Password) {
    db = std::make_unique<TVrkDataBase>();
    db->SetDataBaseName(dir_ + "/sec.vrk");
    db->SetExclusive(true);
    db->BeforeLogin = [User, Password](TVrkDataBase&, std::string& U, std::string& P, std::string& K) {
      U = User;
      P = Password;
      K = kKey;
    };
    db->Connect();
  }
  void SetUp() override {
    {
      TVrkDataBase maker;
      maker.SetDataBaseName(dir_ + "/sec.vrk");
      maker.SetUseSecurity(true);
      maker.SetMasterKey(kKey);
      maker.CreateDatabase();
    }
    Login("administrator", "vintol");
    Exec("CREATE TABLE orders (ID INTEGER, Cost FLOAT, Note VARCHAR(20), PRIMARY KEY (ID))");
    Exec("INSERT INTO orders (ID, Cost, Note) VALUES (1, 2.5, 'a')");
    Exec("INSERT INTO orders (ID, Cost, Note) VALUES (2, 7.5, 'b')");
    TSecurityManager& s = db->SecurityManager();
    s.AddGroup("viewers");
    s.AddUser("vera", "pw-vera", "viewers");
    TPrivileges p;
    p.SetGroupName("viewers");
    for (auto [priv, fields] : {std::pair{opOpenObject, ""}, std::pair{opReadData, "ID,Note"}}) {
      TObjectPrivilege* o = p.ObjectPrivileges().Add();
      o->SetObjectType(1);
      o->SetObjectName("orders");
      o->SetPrivilege(priv);
      o->SetFields(fields);
    }
    s.SetPrivileges(p, true);
    for (auto* q : queries_) delete q;
    queries_.clear();
    db->Disconnect();
    Login("vera", "pw-vera");
  }
};

TEST_F(QuerySecurityTest, ReadOnlyGroup) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT * FROM orders");
  q.Open();
  EXPECT_EQ(Columns(q), "ID,Note");  // Cost may not be read
  EXPECT_EQ(RowsOf(q), "1|a,2|b");
  EXPECT_EQ(Rows("SELECT Note FROM orders WHERE ID = 2"), "b");
  for (const char* sql : {"SELECT Cost FROM orders", "SELECT ID FROM orders WHERE Cost > 1",
                          "SELECT SUM(Cost) FROM orders"})
    EXPECT_EQ(ErrorOf([&] { Rows(sql); }), 10624u) << sql;
  for (const char* sql : {"INSERT INTO orders (ID, Note) VALUES (3, 'c')", "DELETE FROM orders",
                          "UPDATE orders SET Note = 'x'"})
    EXPECT_EQ(ErrorOf([&] { Exec(sql); }), 10624u) << sql;
  EXPECT_EQ(Rows("SELECT ID, Note FROM orders"), "1|a,2|b");
}

}  // namespace
}  // namespace sarnov::querytest
