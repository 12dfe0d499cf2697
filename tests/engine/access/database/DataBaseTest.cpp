// The database component: properties, connecting (memory, files, keys, logins), the
// header checks, the catalog of table definitions, transactions and copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTableDefBuild.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

// A prompt that answers from a script and records what it was asked.
class TScriptedPrompt : public TVrkLoginPrompt {
public:
  struct TAnswer {
    bool ok;
    std::string user, password, key;
  };
  std::vector<TAnswer> answers;
  std::vector<int> modes;
  std::vector<std::string> errors;
  bool ShowLoginDialog(const std::string&, int Mode, std::string& User, std::string& Password,
                       std::string& Key) override {
    modes.push_back(Mode);
    if (answers.empty()) return false;
    TAnswer a = answers.front();
    answers.erase(answers.begin());
    User = a.user;
    Password = a.password;
    Key = a.key;
    return a.ok;
  }
  void ShowError(const std::string& Message) override { errors.push_back(Message); }
};

class DataBaseTest : public ::testing::Test {
protected:
  std::string Path(const std::string& Name = "shop.vrk") { return dir.File(Name); }
  // A new database file at Path(Name), the component left disconnected.
  void Create(TVrkDataBase& Db, const std::string& Name = "shop.vrk", const std::string& Key = "") {
    Db.SetDataBaseName(Path(Name));
    Db.SetMasterKey(Key);
    if (!Key.empty()) Db.SetUseEncryption(true);
    Db.CreateDatabase();
  }
  void Open(TVrkDataBase& Db, const std::string& Name = "shop.vrk", bool Exclusive = true) {
    Db.SetDataBaseName(Path(Name));
    Db.SetExclusive(Exclusive);
    Db.SetLockRetryMaximum(50);
    Db.SetLockRetryInterval(2);
    Db.Connect();
  }
  static void AddTable(TVrkDataBase& Db, const std::string& Name, bool Memory = false) {
    TTableDef def;
    def.TableName = Name;
    def.Memory = Memory;
    BuildTableDef(def, {{"ID", TFieldType::ftInteger, 0, 0, true}, {"Name", TFieldType::ftString, 20, 0, false}},
                  {{"pk", "ID", "", "", ixPrimary}}, false, "test");
    Db.CreateTable(def, true);
  }
  static std::vector<std::string> Names(TVrkDataBase& Db) {
    std::vector<std::string> n;
    Db.GetTableNames(n, false);
    return n;
  }
  void PatchHeader(const std::function<void(TDatabaseInfo&)>& Change, bool FixCRC) {
    std::fstream f(Path(), std::ios::in | std::ios::out | std::ios::binary);
    TDbInfoBytes b{};
    f.read(reinterpret_cast<char*>(b.data()), kDbInfoSize);
    TDatabaseInfo info = DecodeDatabaseInfo(b);
    Change(info);
    TDbInfoBytes n = EncodeDatabaseInfo(info);
    if (!FixCRC) std::copy(b.begin() + 250, b.end(), n.begin() + 250);
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(n.data()), kDbInfoSize);
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
};

TEST_F(DataBaseTest, PropertiesRefuseChangesWhileConnected) {
  TVrkDataBase db;
  db.SetDirectory("/tmp/x");
  EXPECT_EQ(db.Directory(), "/tmp/x/");
  db.SetDataBaseName("/var/data/shop.vrk");
  EXPECT_EQ(db.Directory(), "/var/data/");
  EXPECT_EQ(db.DataBaseName(), "shop.vrk");
  db.SetDataBaseName("MEMORY");
  db.Connect();
  const std::function<void()> setters[] = {
      [&] { db.SetExclusive(true); },         [&] { db.SetReadOnly(true); },
      [&] { db.SetDirectory("/a"); },         [&] { db.SetDataBaseName("b"); },
      [&] { db.SetDefaultSortOrder(TSortOrder::soASCII); }, [&] { db.SetUseSecurity(true); },
      [&] { db.SetUseEncryption(true); },     [&] { db.SetMasterKey("abcd"); },
      [&] { db.SetOwnerName("o"); },
  };
  for (const auto& s : setters) EXPECT_EQ(ErrorCodeOf(s), 10120u);
  db.SetLockRetryMaximum(3);  // allowed while connected
  EXPECT_EQ(db.LockRetryMaximum(), 3);
}

TEST_F(DataBaseTest, MasterKeyLengthsAndEncryptionRule) {
  struct Case {
    size_t length;
    uint32_t code;
  } cases[] = {{0, 0}, {3, 9602}, {4, 0}, {56, 0}, {57, 9602}, {101, 9602}};
  for (const auto& c : cases) {
    TVrkDataBase db;
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { db.SetMasterKey(std::string(c.length, 'k')); }, &custom), c.code) << c.length;
    if (c.code) {
      EXPECT_EQ(custom, " is not a valid value (min. length 4, max. length 56)");
    }
  }
  TVrkDataBase db;
  db.SetUseSecurity(true);
  EXPECT_TRUE(db.UseEncryption());
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { db.SetUseEncryption(false); }, &custom), 10766u);
  EXPECT_EQ(custom, "This operation can not be performed on this database/table");
}

// Creating an encrypted file without a key fails with 10015 before any file is touched: an
// existing file at the name stays as it was and nothing else appears beside it.
TEST_F(DataBaseTest, CreatingAnEncryptedDatabaseNeedsAKey) {
  {
    std::ofstream old(Path());
    old << "old contents";
  }
  for (const bool security : {false, true}) {
    TVrkDataBase db;
    db.SetDataBaseName(Path());
    if (security) db.SetUseSecurity(true);
    else db.SetUseEncryption(true);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { db.CreateDatabase(); }, &custom), 10015u) << security;
    EXPECT_EQ(custom, " is not a valid value (min. length 4, max. length 56)");
    EXPECT_FALSE(db.Connected());
  }
  std::ifstream in(Path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old contents");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(Path()).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DataBaseTest, MemoryDatabase) {
  TVrkDataBase db;
  db.SetDataBaseName("MEMORY");
  db.Connect();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.SystemPrivilegeMask(), 0x7FFFFFFFu);
  EXPECT_EQ(ErrorCodeOf([&] { db.CheckConnected(false); }), 10880u);
  EXPECT_EQ(ErrorCodeOf([&] { db.CheckConnected(true); }), 0u);
  AddTable(db, "scratch", true);
  std::vector<std::string> names;
  db.GetTableNames(names, true);
  EXPECT_EQ(names, std::vector<std::string>{"scratch"});
  db.DeleteTable("scratch", true);
  names.clear();
  db.GetTableNames(names, true);
  EXPECT_TRUE(names.empty());
  db.Disconnect();
  EXPECT_EQ(ErrorCodeOf([&] { db.CheckConnected(true); }), 10113u);
}

TEST_F(DataBaseTest, ConnectFailures) {
  TVrkDataBase empty;
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { empty.Connect(); }), 10118u);
  TVrkDataBase missing;
  missing.SetDataBaseName(Path("none.vrk"));
  EXPECT_EQ(ErrorCodeOf([&] { missing.Connect(); }, &custom), 9988u);
  EXPECT_EQ(custom, Path("none.vrk"));
  EXPECT_FALSE(missing.Connected());
}

TEST_F(DataBaseTest, NewFileHeaderAndCRC) {
  TVrkDataBase maker;
  maker.SetDefaultSortOrder(TSortOrder::soASCII);
  maker.SetOwnerName("ownerX");
  Create(maker, "shop.vrk");
  TVrkDataBase db;
  Open(db);
  EXPECT_EQ(db.Header().DatabaseName, "shop.vrk");
  EXPECT_EQ(db.Header().Owner, "ownerX");
  EXPECT_EQ(db.Header().Version, "1.41.02");
  EXPECT_EQ(db.DefaultSortOrder(), TSortOrder::soASCII);
  EXPECT_FALSE(db.UseEncryption());
  db.Disconnect();
  // A changed byte anywhere (here the owner) is refused after the key check.
  PatchHeader([](TDatabaseInfo& I) { I.Owner = "intruder"; }, false);
  EXPECT_EQ(ErrorCodeOf([&] { Open(db); }), 8961u);
  EXPECT_FALSE(db.Connected());
}

TEST_F(DataBaseTest, VersionRuleOnConnect) {
  struct Case {
    const char* version;
    uint32_t code;
  } cases[] = {{"1.41.02", 0}, {"1.41.03", 12041}, {"1.42.02", 0}, {"garbage", 0}};
  for (const auto& c : cases) {
    TVrkDataBase maker;
    Create(maker);
    PatchHeader([&](TDatabaseInfo& I) { I.Version = c.version; }, true);
    TVrkDataBase db;
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { Open(db); }, &custom), c.code) << c.version;
    if (c.code) {
      EXPECT_EQ(custom, std::string("Current database disk format is ") + c.version);
    }
  }
}

TEST_F(DataBaseTest, EncryptedLogins) {
  TVrkDataBase maker;
  Create(maker, "shop.vrk", "secret-key");
  // No BeforeLogin and no prompt: the login cannot be asked for.
  {
    TVrkDataBase db;
    EXPECT_EQ(ErrorCodeOf([&] { Open(db); }), 10015u);
  }
  struct Case {
    const char* what;
    std::vector<TScriptedPrompt::TAnswer> answers;
    uint32_t code;
  } cases[] = {
      {"right key", {{true, "", "", "secret-key"}}, 0},
      {"cancel", {{false, "", "", ""}}, 10015},
      {"wrong key", {{true, "", "", "wrong-key"}}, 8451},
      {"empty key", {{true, "", "", ""}}, 8451},
  };
  for (const auto& c : cases) {
    TScriptedPrompt prompt;
    prompt.answers = c.answers;
    TVrkDataBase db;
    db.SetLoginPrompt(&prompt);
    EXPECT_EQ(ErrorCodeOf([&] { Open(db); }), c.code) << c.what;
    EXPECT_EQ(prompt.modes, std::vector<int>{kLoginKeyOnly}) << c.what;
    EXPECT_EQ(db.Connected(), c.code == 0) << c.what;
    if (c.code) {
      EXPECT_EQ(db.MasterKey(), "") << c.what;
    }
  }
  // BeforeLogin replaces the prompt; a key given beforehand needs no login at all.
  TVrkDataBase viaEvent;
  int calls = 0;
  viaEvent.BeforeLogin = [&](TVrkDataBase&, std::string&, std::string&, std::string& Key) {
    ++calls;
    Key = "secret-key";
  };
  Open(viaEvent);
  EXPECT_EQ(calls, 1);
  viaEvent.Disconnect();
  TVrkDataBase withKey;
  withKey.SetMasterKey("secret-key");
  Open(withKey);
  EXPECT_TRUE(withKey.Connected());
}

// A new file keeps its catalog in internal tables: the two master tables, the object-id and
// generator tables, and with security the four security tables (empty until the first logon).
TEST_F(DataBaseTest, NewFilesHaveTheirInternalTables) {
  const std::vector<std::string> system{"$SYSTBL_INTGENERATOR", "$SYSTBL_OBJECTIDREF"};
  const std::vector<std::string> secured{"$SYSTBL_INTGENERATOR", "$SYSTBL_OBJECTIDREF", "$SYSTBL_SECGROUPS",
                                         "$SYSTBL_SECOBJPRIV", "$SYSTBL_SECSYSPRIV", "$SYSTBL_SECUSERS"};
  for (const bool security : {false, true}) {
    TVrkDataBase db;
    db.SetDataBaseName(Path(security ? "s.vrk" : "p.vrk"));
    if (security) db.SetUseSecurity(true);
    db.SetMasterKey(security ? "internal-key" : "");
    db.CreateDatabase();
    db.SetMasterKey(security ? "internal-key" : "");
    db.SetSecurityBypass(true);
    db.Connect();
    std::vector<std::string> names;
    db.GetSystemTableNames(names);
    EXPECT_EQ(names, security ? secured : system);
    for (const char* master : {"$MSTRTBLUSER", "$MSTRTBLSYSTEM"}) {
      TTableDef def;
      db.GetTableDef(master, false, def);
      EXPECT_EQ(def.TableID, std::string(master) == "$MSTRTBLUSER" ? 1024u : 1025u);
      EXPECT_TRUE(def.InternalTable);
    }
    AddTable(db, "t");
    EXPECT_EQ(Names(db), std::vector<std::string>{"t"});
    if (security) {
      TCoreDataSet users;
      users.SetDataBase(&db);
      users.SetTableName("$SYSTBL_SECUSERS");
      users.DataSetOpen();  // the bypass lets the engine's own tables open
      EXPECT_EQ(users.GetRecordCountInView(), 0);
    }
  }
}

// At design time a disconnected component connects to list its tables and disconnects again;
// at run time it refuses (10113).
TEST_F(DataBaseTest, DesignTimeTableNamesConnectForTheCall) {
  {
    TVrkDataBase maker;
    Create(maker);
    Open(maker);
    AddTable(maker, "orders");
  }
  TVrkDataBase db;
  db.SetDataBaseName(Path());
  std::vector<std::string> names;
  EXPECT_EQ(ErrorCodeOf([&] { db.GetTableNames(names, false); }), 10113u);
  db.SetDesigning(true);
  db.GetTableNames(names, false);
  EXPECT_EQ(names, std::vector<std::string>{"orders"});
  EXPECT_FALSE(db.Connected());
  db.SetDataBaseName(Path("missing.vrk"));
  EXPECT_EQ(ErrorCodeOf([&] { db.GetTableNames(names, false); }), 9988u);
  EXPECT_FALSE(db.Connected());
}

TEST_F(DataBaseTest, CatalogCreateRenameDelete) {
  TVrkDataBase maker;
  Create(maker);
  TVrkDataBase db;
  Open(db);
  AddTable(db, "orders");
  AddTable(db, "Customers");
  EXPECT_EQ(Names(db), (std::vector<std::string>{"Customers", "orders"}));
  EXPECT_EQ(ErrorCodeOf([&] { AddTable(db, "ORDERS"); }), 13060u);
  EXPECT_EQ(ErrorCodeOf([&] { AddTable(db, "$mine"); }), 10039u);
  EXPECT_EQ(ErrorCodeOf([&] { AddTable(db, std::string(41, 't')); }), 10039u);
  int32_t ordersID = db.GetObjectID("orders"), customersID = db.GetObjectID("customers");
  EXPECT_GT(ordersID, 0);
  EXPECT_GT(customersID, 0);
  EXPECT_NE(ordersID, customersID);
  EXPECT_EQ(db.GetObjectID("ALL"), 0);

  struct Case {
    const char* what;
    std::string from, to;
    uint32_t code;
  } cases[] = {
      {"41 characters", "orders", std::string(41, 'x'), 10039},
      {"other table in other case", "orders", "CUSTOMERS", 13060},
      {"missing", "nothing", "n2", 10024},
      {"to internal name", "orders", "$orders", 10039},
      {"case only", "orders", "Orders", 0},
      {"new name", "Orders", "sales", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { db.RenameTable(c.from, c.to); }), c.code) << c.what;
  }
  EXPECT_EQ(Names(db), (std::vector<std::string>{"Customers", "sales"}));
  EXPECT_EQ(db.GetObjectID("sales"), ordersID);

  // Reconnected, the definitions read back from their text.
  db.Disconnect();
  Open(db);
  TTableDef def;
  db.GetTableDef("SALES", false, def);
  EXPECT_EQ(def.TableName, "sales");
  EXPECT_EQ(def.InternalFields->Count(), 2);
  EXPECT_EQ(def.Version, "1.41.02");

  // A table open in a dataset can be neither renamed nor deleted.
  {
    TCoreDataSet d;
    d.SetDataBase(&db);
    d.SetTableName("sales");
    d.DataSetOpen();
    EXPECT_EQ(ErrorCodeOf([&] { db.RenameTable("sales", "s2"); }), 10119u);
    EXPECT_EQ(ErrorCodeOf([&] { db.DeleteTable("sales", false); }), 10053u);
  }
  db.DeleteTable("sales", false);
  EXPECT_EQ(ErrorCodeOf([&] { db.DeleteTable("sales", false); }), 10024u);
  EXPECT_EQ(Names(db), std::vector<std::string>{"Customers"});
  AddTable(db, "later");
  EXPECT_GT(db.GetObjectID("later"), std::max(ordersID, customersID));  // ids are not reused

  // Without exclusive access no rename or delete.
  db.Disconnect();
  Open(db, "shop.vrk", false);
  EXPECT_EQ(ErrorCodeOf([&] { db.RenameTable("later", "x"); }), 10121u);
  EXPECT_EQ(ErrorCodeOf([&] { db.DeleteTable("later", false); }), 10121u);
}

TEST_F(DataBaseTest, RollbackDropsCatalogChanges) {
  TVrkDataBase maker;
  Create(maker);
  TVrkDataBase db;
  Open(db);
  AddTable(db, "kept");
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  AddTable(db, "dropped");
  EXPECT_EQ(Names(db).size(), 2u);
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(Names(db), std::vector<std::string>{"kept"});
  db.StartTransaction();
  AddTable(db, "committed");
  db.Commit();
  db.Disconnect();
  Open(db);
  EXPECT_EQ(Names(db), (std::vector<std::string>{"committed", "kept"}));
}

TEST_F(DataBaseTest, CopyDatabase) {
  TVrkDataBase maker;
  Create(maker);
  TVrkDataBase db;
  db.SetDataBaseName(Path());
  std::ofstream(Path("taken.vrk")) << "x";
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { db.CopyDatabase(Path("taken.vrk"), false); }, &custom), 1u);
  EXPECT_EQ(custom, Path("taken.vrk"));
  // The same file under another path text.
  std::string self = std::filesystem::path(Path()).parent_path().string() + "/./shop.vrk";
  EXPECT_EQ(ErrorCodeOf([&] { db.CopyDatabase(self, true); }), 9344u);
  TVrkDataBase none;
  none.SetDataBaseName(Path("none.vrk"));
  EXPECT_EQ(ErrorCodeOf([&] { none.CopyDatabase(Path("c.vrk"), true); }), 9988u);

  Open(db);
  AddTable(db, "orders");
  {
    // A database open elsewhere is neither copied exclusively nor replaced by a new one.
    TVrkDataBase other;
    other.SetDataBaseName(Path());
    other.SetLockRetryMaximum(2);
    other.SetLockRetryInterval(1);
    EXPECT_EQ(ErrorCodeOf([&] { other.CopyDatabase(Path("c2.vrk"), true); }), 8449u);
    EXPECT_EQ(ErrorCodeOf([&] { other.CreateDatabase(); }), 8449u);
    EXPECT_FALSE(std::filesystem::exists(Path("c2.vrk")));
  }
  db.CopyDatabase(Path("copy.vrk"), false);  // connected: copied under the header lock
  db.Disconnect();
  db.CopyDatabase(Path("taken.vrk"), true);  // disconnected: a file copy
  for (const char* name : {"copy.vrk", "taken.vrk"}) {
    TVrkDataBase c;
    Open(c, name);
    EXPECT_EQ(Names(c), std::vector<std::string>{"orders"}) << name;
  }
}

TEST_F(DataBaseTest, DisconnectClosesDataSetsAndClearsState) {
  TVrkDataBase maker;
  Create(maker);
  TVrkDataBase db;
  Open(db);
  AddTable(db, "orders");
  TCoreDataSet d;
  d.SetDataBase(&db);
  d.SetTableName("orders");
  d.DataSetOpen();
  db.SetHeaderLock(true);
  EXPECT_TRUE(db.HeaderLocked());
  db.Disconnect();
  EXPECT_FALSE(db.HeaderLocked());
  EXPECT_FALSE(d.CursorOpen());
  EXPECT_EQ(db.SystemPrivilegeMask(), 0u);
}

}  // namespace
