// Users, groups and privileges of a secured database: first logon, permission rule, name
// rules, the administrators group, group deletion, stored passwords, field lists, expiry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTableDefBuild.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

constexpr const char* kKey = "secret-key";
double gNow = 46000;
double TestClock() { return gNow; }

class SecurityTest : public ::testing::Test {
protected:
  SecurityTest() {
    TVrkDataBase maker;
    maker.SetDataBaseName(dir.File("sec.vrk"));
    maker.SetUseSecurity(true);
    maker.SetMasterKey(kKey);
    maker.CreateDatabase();
  }
  // Connects Db as User; returns the error code (0 when connected).
  uint32_t Login(TVrkDataBase& Db, const std::string& User, const std::string& Password, std::string* Custom = nullptr) {
    Db.SetDataBaseName(dir.File("sec.vrk"));
    Db.SetExclusive(true);
    Db.SecurityManager().Clock = &TestClock;
    Db.SecurityManager().PasswordAge = passwordAge;
    Db.BeforeLogin = [User, Password](TVrkDataBase&, std::string& U, std::string& P, std::string& K) {
      U = User;
      P = Password;
      K = kKey;
    };
    return ErrorCodeOf([&] { Db.Connect(); }, Custom);
  }
  // As administrator: groups "editors" (View/Edit users, View groups) and "viewers" (none),
  // users "eddie" and "vera", an administrator "root2", and a table "orders".
  void Populate() {
    TVrkDataBase db;
    ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
    TSecurityManager& s = db.SecurityManager();
    s.AddGroup("editors");
    s.AddGroup("viewers");
    s.AddUser("eddie", "pw-eddie", "editors");
    s.AddUser("vera", "pw-vera", "viewers");
    s.AddUser("root2", "pw-root2", "ADMINISTRATORS");
    TPrivileges p;
    p.SetGroupName("editors");
    for (auto sp : {spViewUsers, spEditUsers, spViewGroups}) p.SystemPrivileges().Add()->SetPrivilege(sp);
    s.SetPrivileges(p, true);
    TTableDef def;
    def.TableName = "orders";
    BuildTableDef(def,
                  {{"ID", TFieldType::ftInteger, 0, 0, true},
                   {"Cost", TFieldType::ftFloat, 0, 0, false},
                   {"Note", TFieldType::ftString, 20, 0, false}},
                  {{"pk", "ID", "", "", ixPrimary}}, false, "test");
    db.CreateTable(def, true);
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  int passwordAge = 0;
};

// A security change writes only the rows it changes: a password edits its user's row, a
// renamed group replaces its own row; every other row of the four tables stays as it was.
TEST_F(SecurityTest, AChangeWritesOnlyItsRows) {
  Populate();
  const std::pair<const char*, const char*> tables[] = {{"$SYSTBL_SECGROUPS", "GroupID"},
                                                        {"$SYSTBL_SECUSERS", "UserName"},
                                                        {"$SYSTBL_SECOBJPRIV", "GroupID;ObjectID;PrivilegeID"},
                                                        {"$SYSTBL_SECSYSPRIV", "GroupID;PrivilegeID"}};
  auto snapshot = [&] {
    TVrkDataBase raw;
    raw.SetDataBaseName(dir.File("sec.vrk"));
    raw.SetMasterKey(kKey);
    raw.SetSecurityBypass(true);
    raw.Connect();
    std::vector<std::map<std::string, TRowState>> states;
    for (const auto& [table, key] : tables) states.push_back(RowStates(raw, table, key));
    return states;
  };
  const auto before = snapshot();
  ASSERT_EQ(before[1].size(), 4u);
  int32_t viewers = 0;
  {
    TVrkDataBase db;
    ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
    db.SecurityManager().ChangePassword("vera", "new-vera");
    viewers = db.SecurityManager().RenameGroup("viewers", "lookers");
  }
  auto after = snapshot();
  EXPECT_EQ(after[1]["vera"].Mark, before[1].at("vera").Mark);
  EXPECT_EQ(after[1]["vera"].Updates, before[1].at("vera").Updates + 1);
  EXPECT_NE(after[0][std::to_string(viewers)].Mark, before[0].at(std::to_string(viewers)).Mark);
  auto expected = before;
  after[1].erase("vera");
  expected[1].erase("vera");
  after[0].erase(std::to_string(viewers));
  expected[0].erase(std::to_string(viewers));
  EXPECT_EQ(after, expected);
  TVrkDataBase check;
  EXPECT_EQ(Login(check, "vera", "new-vera"), 0u);
  EXPECT_EQ(check.SecurityManager().CurrentGroupName(), "lookers");
}

TEST_F(SecurityTest, FirstLogonCreatesTheAdministrator) {
  {
    TVrkDataBase db;
    EXPECT_EQ(Login(db, "administrator", "wrong"), 10036u);
    EXPECT_EQ(Login(db, "Administrator", "vintol"), 10036u);  // exact name only
  }
  {
    TVrkDataBase db;
    ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
    EXPECT_TRUE(db.IsSecurityActive());
    EXPECT_EQ(db.SecurityManager().CurrentGroupName(), "administrators");
    EXPECT_EQ(db.SystemPrivilegeMask(), 1u | 2u | 8u | 16u);
    EXPECT_TRUE(db.QueryObjectPrivilegeExists(1, "ALL", 2048));
    TSecurityRows rows = db.SecurityManager().ReadRows();
    ASSERT_EQ(rows.Users.size(), 1u);
    EXPECT_EQ(rows.Groups.size(), 1u);
  }
  TVrkDataBase again;
  EXPECT_EQ(Login(again, "administrator", "wrong"), 10036u);
  EXPECT_EQ(Login(again, "administrator", "vintol"), 0u);
}

TEST_F(SecurityTest, NoFirstLogonOnceUsersExist) {
  Populate();
  {
    // A file whose administrators group is gone (made elsewhere) while other users remain.
    TVrkDataBase db;
    ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
    TSecurityRows rows = db.SecurityManager().ReadRows();
    std::erase_if(rows.Groups, [](const auto& G) { return G.GroupName == "administrators"; });
    std::erase_if(rows.Users, [](const auto& U) { return U.UserName == "administrator" || U.UserName == "root2"; });
    db.WriteSecurityData(rows.Serialize());
  }
  TVrkDataBase db;
  EXPECT_EQ(Login(db, "administrator", "vintol"), 10036u);
  EXPECT_EQ(Login(db, "vera", "pw-vera"), 0u);
}

TEST_F(SecurityTest, PermissionRule) {
  Populate();
  struct Case {
    const char* user;
    const char* password;
    const char* what;
    std::function<void(TSecurityManager&)> call;
    uint32_t code;
  } cases[] = {
      {"vera", "pw-vera", "add group", [](TSecurityManager& S) { S.AddGroup("g1"); }, 10624},
      {"vera", "pw-vera", "add user", [](TSecurityManager& S) { S.AddUser("u1", "x", "viewers"); }, 10624},
      {"vera", "pw-vera", "list groups", [](TSecurityManager& S) { std::vector<std::string> l; S.ListGroupNames(l); }, 10624},
      {"vera", "pw-vera", "list users", [](TSecurityManager& S) { std::vector<std::string> l; S.ListUserNames("viewers", l); }, 10624},
      {"vera", "pw-vera", "own password", [](TSecurityManager& S) { S.ChangePassword("VERA", "pw-vera"); }, 0},
      {"vera", "pw-vera", "other's password", [](TSecurityManager& S) { S.ChangePassword("eddie", "x"); }, 10624},
      {"eddie", "pw-eddie", "add group", [](TSecurityManager& S) { S.AddGroup("g1"); }, 10624},
      {"eddie", "pw-eddie", "add user", [](TSecurityManager& S) { S.AddUser("u1", "x", "viewers"); }, 0},
      {"eddie", "pw-eddie", "other's password", [](TSecurityManager& S) { S.ChangePassword("vera", "pw-vera"); }, 0},
      {"eddie", "pw-eddie", "list groups", [](TSecurityManager& S) { std::vector<std::string> l; S.ListGroupNames(l); }, 0},
      {"eddie", "pw-eddie", "set privileges", [](TSecurityManager& S) { TPrivileges p; p.SetGroupName("viewers"); S.SetPrivileges(p, true); }, 10624},
      // The administrators group: only its members manage its users.
      {"eddie", "pw-eddie", "add admin", [](TSecurityManager& S) { S.AddUser("u2", "x", "Administrators"); }, 10624},
      {"eddie", "pw-eddie", "admin password", [](TSecurityManager& S) { S.ChangePassword("root2", "x"); }, 10624},
      {"eddie", "pw-eddie", "delete admin", [](TSecurityManager& S) { S.DeleteUser("root2"); }, 10624},
      {"root2", "pw-root2", "delete admin group", [](TSecurityManager& S) { S.DeleteGroup("Administrators"); }, 10124},
      {"root2", "pw-root2", "rename admin group", [](TSecurityManager& S) { S.RenameGroup("administrators", "bosses"); }, 10123},
      {"root2", "pw-root2", "rename to admins", [](TSecurityManager& S) { S.RenameGroup("viewers", "ADMINISTRATORS"); }, 8580},
      {"root2", "pw-root2", "admin privileges", [](TSecurityManager& S) { TPrivileges p; p.SetGroupName("Administrators"); S.SetPrivileges(p, true); }, 10123},
      {"root2", "pw-root2", "rename missing", [](TSecurityManager& S) { S.RenameGroup("nobody", "somebody"); }, 8579},
      {"root2", "pw-root2", "group exists", [](TSecurityManager& S) { S.AddGroup("EDITORS"); }, 8580},
      {"root2", "pw-root2", "user of missing group", [](TSecurityManager& S) { S.AddUser("u3", "x", "nobody"); }, 8579},
  };
  for (const auto& c : cases) {
    TVrkDataBase db;
    ASSERT_EQ(Login(db, c.user, c.password), 0u) << c.what;
    EXPECT_EQ(ErrorCodeOf([&] { c.call(db.SecurityManager()); }), c.code) << c.user << ": " << c.what;
  }
  // The last administrator cannot go.
  TVrkDataBase db;
  ASSERT_EQ(Login(db, "root2", "pw-root2"), 0u);
  db.SecurityManager().DeleteUser("administrator");
  EXPECT_EQ(ErrorCodeOf([&] { db.SecurityManager().DeleteUser("root2"); }), 10124u);
}

TEST_F(SecurityTest, NameRules) {
  TVrkDataBase db;
  ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
  struct Case {
    std::string name;
    uint32_t code;
  } cases[] = {{"ab", 0}, {std::string(30, 'g'), 0}, {"a", 9605}, {std::string(31, 'g'), 9605}};
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { db.SecurityManager().AddGroup(c.name); }), c.code) << c.name;
    EXPECT_EQ(ErrorCodeOf([&] { db.SecurityManager().AddUser(c.name, "", "administrators"); }), c.code) << c.name;
  }
  std::string custom;
  ErrorCodeOf([&] { db.SecurityManager().ValidateUserName("a"); }, &custom);
  EXPECT_EQ(custom, "a is not a valid value (min. length 2, max. length 30)");
}

TEST_F(SecurityTest, DeleteGroupTakesItsRows) {
  Populate();
  TVrkDataBase db;
  ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
  db.StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { db.SecurityManager().DeleteGroup("editors"); }), 10122u);
  db.Rollback();
  db.SecurityManager().DeleteGroup("EDITORS");
  TSecurityRows rows = db.SecurityManager().ReadRows();
  for (const auto& u : rows.Users) EXPECT_NE(u.UserName, "eddie");
  EXPECT_TRUE(rows.SysPrivs.empty());
  EXPECT_EQ(rows.Groups.size(), 2u);
  db.Disconnect();
  TVrkDataBase gone;
  EXPECT_EQ(Login(gone, "eddie", "pw-eddie"), 10036u);
}

TEST_F(SecurityTest, StoredPasswords) {
  Populate();
  TVrkDataBase db;
  ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
  TSecurityManager& s = db.SecurityManager();
  s.AddUser("ann", "same \xC3\xA4 pw", "viewers");
  s.AddUser("bob", "same \xC3\xA4 pw", "viewers");
  s.AddUser("nopw", "", "viewers");
  TSecurityRows rows = s.ReadRows();
  const TSecurityRows::TUser *ann = nullptr, *bob = nullptr;
  for (const auto& u : rows.Users) {
    if (u.UserName == "ann") ann = &u;
    if (u.UserName == "bob") bob = &u;
  }
  ASSERT_TRUE(ann && bob);
  EXPECT_EQ(ann->Pwd, PasswordWords("same \xC3\xA4 pw", "ann", ann->DateLastPWordChange));
  EXPECT_NE(ann->Pwd, bob->Pwd);
  // A legacy row (SHA-1 of the Windows-1252 bytes) logs on once and is rewritten.
  for (auto& u : rows.Users)
    if (u.UserName == "bob") u.Pwd = LegacyPasswordWords("same \xE4 pw");
  db.WriteSecurityData(rows.Serialize());
  db.Disconnect();
  TVrkDataBase asBob;
  ASSERT_EQ(Login(asBob, "bob", "same \xC3\xA4 pw"), 0u);
  for (const auto& u : asBob.SecurityManager().ReadRows().Users)
    if (u.UserName == "bob") {
      EXPECT_EQ(u.Pwd, PasswordWords("same \xC3\xA4 pw", "bob", u.DateLastPWordChange));
    }
  asBob.Disconnect();
  TVrkDataBase empty;
  EXPECT_EQ(Login(empty, "nopw", ""), 0u);
  empty.Disconnect();
  TVrkDataBase wrong;
  EXPECT_EQ(Login(wrong, "nopw", "x"), 10036u);
  // No password in the clear in the database file, as UTF-8 or UTF-16LE.
  std::ifstream in(dir.File("sec.vrk"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  for (const std::string pw : {"pw-eddie", "pw-vera", "vintol"}) {
    EXPECT_EQ(bytes.find(pw), std::string::npos) << pw;
    std::string wide;
    for (char c : pw) wide += std::string{c, '\0'};
    EXPECT_EQ(bytes.find(wide), std::string::npos) << pw;
  }
}

TEST_F(SecurityTest, FieldListsAndTablePrivileges) {
  Populate();
  {
    TVrkDataBase db;
    ASSERT_EQ(Login(db, "administrator", "vintol"), 0u);
    TPrivileges p;
    p.SetGroupName("viewers");
    auto add = [&p](const char* Object, TObjectPrivilegeType Priv, const std::string& Fields) {
      TObjectPrivilege* o = p.ObjectPrivileges().Add();
      o->SetObjectType(1);
      o->SetObjectName(Object);
      o->SetPrivilege(Priv);
      o->SetFields(Fields);
    };
    add("orders", opOpenObject, "");
    add("orders", opReadData, "ID,Note,nothing");
    add("orders", opUpdateData, "id,cost,note");
    db.SecurityManager().SetPrivileges(p, true);
    TPrivileges back;
    back.SetGroupName("viewers");
    db.SecurityManager().GetPrivileges(1, "orders", back);
    ASSERT_EQ(back.ObjectPrivileges().Count(), 3);
    EXPECT_EQ(back.ObjectPrivileges().GetItem(1)->Fields(), "ID,NOTE");
    EXPECT_EQ(back.ObjectPrivileges().GetItem(2)->Fields(), "ALL");
    TPrivileges admin;
    admin.SetGroupName("Administrators");
    db.SecurityManager().GetPrivileges(1, "", admin);
    EXPECT_EQ(admin.ObjectPrivileges().Count(), 8);
    EXPECT_EQ(admin.SystemPrivileges().Count(), 4);
  }
  TVrkDataBase db;
  ASSERT_EQ(Login(db, "vera", "pw-vera"), 0u);
  TTableDef def;
  db.OpenTableDef("orders", def);
  EXPECT_EQ(def.Privileges, 8u | 2048u | 4096u);
  EXPECT_EQ(static_cast<uint32_t>(def.InternalFields->FindField("Cost")->Tag), 8u | 4096u);  // no Read data
  db.CloseTableDef(def);
  EXPECT_FALSE(db.QueryObjectPrivilegeExists(1, "orders", 256));
  db.Disconnect();
  TVrkDataBase eddie;
  ASSERT_EQ(Login(eddie, "eddie", "pw-eddie"), 0u);
  TTableDef def2;
  EXPECT_EQ(ErrorCodeOf([&] { eddie.OpenTableDef("orders", def2); }), 10624u);
}

TEST_F(SecurityTest, PromptLoopsUntilLogonOrCancel) {
  Populate();
  struct TPrompt : TVrkLoginPrompt {
    std::vector<int> modes;
    int errors = 0;
    std::vector<std::pair<std::string, std::string>> answers;
    bool ShowLoginDialog(const std::string&, int Mode, std::string& U, std::string& P, std::string& K) override {
      modes.push_back(Mode);
      if (Mode & 1) K = kKey;
      if (answers.empty()) return false;
      U = answers.front().first;
      P = answers.front().second;
      answers.erase(answers.begin());
      return true;
    }
    void ShowError(const std::string&) override { ++errors; }
  };
  for (bool succeeds : {true, false}) {
    TPrompt prompt;
    prompt.answers = {{"vera", "bad"}, {"vera", "worse"}};
    if (succeeds) prompt.answers.push_back({"vera", "pw-vera"});
    TVrkDataBase db;
    db.SetDataBaseName(dir.File("sec.vrk"));
    db.SetLoginPrompt(&prompt);
    EXPECT_EQ(ErrorCodeOf([&] { db.Connect(); }), succeeds ? 0u : 10015u);
    EXPECT_EQ(prompt.modes.front(), kLoginAll);  // no key given: key, user and password
    EXPECT_EQ(prompt.modes.back(), kLoginUserPassword);
    EXPECT_EQ(prompt.errors, 2);
    EXPECT_EQ(db.Connected(), succeeds);
    if (succeeds) {
      TTableDef def;
      EXPECT_EQ(ErrorCodeOf([&] { db.OpenTableDef("$MSTRTBLUSER", def); }), 10624u);
    }
  }
}

TEST_F(SecurityTest, PasswordExpiry) {
  Populate();
  passwordAge = 30;
  gNow += 31;
  TVrkDataBase db;
  std::string custom;
  EXPECT_EQ(Login(db, "vera", "pw-vera", &custom), 10036u);
  EXPECT_EQ(custom, "The password has expired");
  EXPECT_EQ(Login(db, "administrator", "vintol"), 0u);
  gNow -= 31;
}

}  // namespace
