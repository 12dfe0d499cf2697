// A field without Read data may not be read, filtered, located or searched on by a caller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkSecurity.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefBuild.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::TFieldType;
using plat::data::Variant;

namespace {

void LoginAs(TVrkDataBase& Db, const std::string& Path, const std::string& User, const std::string& Password) {
  Db.SetDataBaseName(Path);
  Db.SetMasterKey("read-data-key");
  Db.BeforeLogin = [User, Password](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
    U = User;
    P = Password;
  };
  Db.Connect();
}

// "orders" (ID, Cost, Note, Secret memo, Info memo; indexes on ID, Cost and Note) with rows 1..5;
// group "viewers" may open it and read ID, Note and Info only.
void MakeSecuredOrders(const std::string& Path) {
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.SetUseSecurity(true);
  db.SetMasterKey("read-data-key");
  db.CreateDatabase();
  LoginAs(db, Path, "administrator", "vintol");
  TTableDef def;
  def.TableName = "orders";
  BuildTableDef(def,
                {{"ID", TFieldType::ftInteger, 0, 0, true},
                 {"Cost", TFieldType::ftFloat, 0, 0, false},
                 {"Note", TFieldType::ftString, 20, 0, false},
                 {"Secret", TFieldType::ftMemo, 0, 0, false},
                 {"Info", TFieldType::ftMemo, 0, 0, false}},
                {{"pk", "ID", "", "", ixPrimary}, {"byCost", "Cost", "", "", 0}, {"byNote", "Note", "", "", 0}}, false,
                "test");
  db.CreateTable(def, true);
  {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("orders");
    t.Open();
    for (int i = 1; i <= 5; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i);
      t.FieldByName("Cost").SetAsFloat(i);
      t.FieldByName("Note").SetAsString("n" + std::to_string(i));
      t.FieldByName("Secret").SetAsString("s" + std::to_string(i));
      t.FieldByName("Info").SetAsString("i" + std::to_string(i));
      t.Post();
    }
  }
  TSecurityManager& s = db.SecurityManager();
  s.AddGroup("viewers");
  s.AddUser("vic", "pw-vic", "viewers");
  TPrivileges p;
  p.SetGroupName("viewers");
  for (auto [priv, fields] : {std::pair{opOpenObject, "ALL"}, std::pair{opReadData, "ID,Note,Info"}}) {
    TObjectPrivilege* o = p.ObjectPrivileges().Add();
    o->SetObjectType(1);
    o->SetObjectName("orders");
    o->SetPrivilege(priv);
    o->SetFields(fields);
  }
  s.SetPrivileges(p, true);
}

// The field, its index, a value held by row 2, a filter naming it and a memo of the same kind.
struct TTarget {
  std::string Field, Index, Filter, Memo;
  Variant Value;
};

}  // namespace

TEST(ReadDataPrivilege, SearchingAFieldNeedsReadData) {
  TTempDir dir;
  const std::string path = dir.File("secured.vrk");
  MakeSecuredOrders(path);
  TVrkDataBase db;
  LoginAs(db, path, "vic", "pw-vic");

  const TTarget hidden{"Cost", "byCost", "Cost = 2", "Secret", Variant(2.0)};
  const TTarget readable{"Note", "byNote", "Note = 'n2'", "Info", Variant("n2")};
  struct TCase {
    const char* Name;
    std::function<void(TVrkTable&, const TTarget&)> Run;
  };
  const std::vector<TCase> cases = {
      {"value", [](TVrkTable& T, const TTarget& X) { T.FieldByName(X.Field).AsString(); }},
      {"filter",
       [](TVrkTable& T, const TTarget& X) {
         T.SetFilter(X.Filter);
         T.SetFiltered(true);
         EXPECT_EQ(T.RecordCount(), 1);
       }},
      {"find record",
       [](TVrkTable& T, const TTarget& X) {
         T.SetFilter(X.Filter);
         EXPECT_TRUE(T.FindFirst());
       }},
      {"locate", [](TVrkTable& T, const TTarget& X) { EXPECT_TRUE(T.Locate(X.Field, X.Value, {})); }},
      {"lookup", [](TVrkTable& T, const TTarget& X) { EXPECT_EQ(T.Lookup(X.Field, X.Value, "ID").AsInteger(), 2); }},
      {"find key",
       [](TVrkTable& T, const TTarget& X) {
         T.SetIndexName(X.Index);
         EXPECT_TRUE(T.FindKey({X.Value}));
       }},
      {"goto key",
       [](TVrkTable& T, const TTarget& X) {
         T.SetIndexName(X.Index);
         T.SetKey();
         T.FieldByName(X.Field).SetValue(X.Value);
         EXPECT_TRUE(T.GotoKey());
       }},
      {"range",
       [](TVrkTable& T, const TTarget& X) {
         T.SetIndexName(X.Index);
         T.SetRange({X.Value}, {X.Value});
         EXPECT_EQ(T.RecordCount(), 1);
       }},
      {"blob read",
       [](TVrkTable& T, const TTarget& X) {
         T.CreateBlobStream(&T.FieldByName(X.Memo), plat::data::TBlobStreamMode::bmRead);
       }},
  };
  for (const TCase& c : cases) {
    for (const TTarget* target : {&hidden, &readable}) {
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName("orders");
      t.Open();
      EXPECT_EQ(ErrorCodeOf([&] { c.Run(t, *target); }), target == &hidden ? 10624u : 0u)
          << c.Name << " on " << target->Field;
    }
  }
}
