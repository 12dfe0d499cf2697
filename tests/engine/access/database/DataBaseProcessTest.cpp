// Several processes on one database: generator values and object ids stay distinct.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "engine/access/database/DbFixture.h"
#include "engine/access/database/DbWorker.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/storage/vrkRecordLock.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

// Runs Work in Count child processes (argument: the child's number); true when all exit 0.
bool RunChildren(int Count, const std::function<void(int)>& Work) {
  std::vector<pid_t> pids;
  for (int i = 0; i < Count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        Work(i);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child %d: %s\n", i, e.what());
        code = 1;
      }
      ::_exit(code);
    }
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t p : pids) {
    int status = 0;
    ::waitpid(p, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

void Connect(TVrkDataBase& Db, const std::string& Path) {
  Db.SetDataBaseName(Path);
  Db.SetLockRetryMaximum(5000);
  Db.SetLockRetryInterval(1);
  Db.Connect();
}

TEST(DataBaseProcesses, GeneratorValuesAndObjectIdsStayDistinct) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("shared.vrk");
  {
    TVrkDataBase maker;
    maker.SetDataBaseName(path);
    maker.CreateDatabase();
  }
  ASSERT_TRUE(RunChildren(4, [&](int Child) {
    TVrkDataBase db;
    Connect(db, path);
    std::ofstream out(dir.File("gen" + std::to_string(Child)));
    for (int i = 0; i < 500; ++i) out << db.InternalGetGenerator("orders", true) << '\n';
  }));
  std::set<int> values;
  for (int c = 0; c < 4; ++c) {
    std::ifstream in(dir.File("gen" + std::to_string(c)));
    int v;
    while (in >> v) values.insert(v);
  }
  EXPECT_EQ(values.size(), 2000u);
  EXPECT_EQ(*values.begin(), 1);
  EXPECT_EQ(*values.rbegin(), 2000);

  // Two creators and a reader that must never see a half-written catalog.
  ASSERT_TRUE(RunChildren(3, [&](int Child) {
    TVrkDataBase db;
    Connect(db, path);
    if (Child == 2) {
      size_t last = 0;
      for (int i = 0; i < 300 && last < 100; ++i) {
        std::vector<std::string> names;
        db.GetTableNames(names, false);
        if (names.size() < last) throw std::runtime_error("tables went missing");
        last = names.size();
      }
      return;
    }
    for (int i = 0; i < 50; ++i) {
      TTableDef def;
      def.TableName = "t" + std::to_string(Child) + "_" + std::to_string(i);
      BuildTableDef(def, {{"ID", TFieldType::ftInteger, 0, 0, true}}, {{"pk", "ID", "", "", ixPrimary}}, false, "test");
      db.CreateTable(def, true);
    }
  }));
  TVrkDataBase db;
  Connect(db, path);
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  ASSERT_EQ(names.size(), 100u);
  std::set<int32_t> ids;
  for (const auto& n : names) ids.insert(db.GetObjectID(n));
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.count(0), 0u);
  // Every table's header is its own.
  std::set<uint32_t> tableIDs;
  for (const auto& n : names) {
    TTableDef def;
    db.GetTableDef(n, false, def);
    tableIDs.insert(def.TableID);
  }
  EXPECT_EQ(tableIDs.size(), 100u);
}

// Each connection keeps the catalog by name in memory; what another process creates is read
// at the next lookup, in both directions, with security on (object ids checked on every open).
TEST(DataBaseProcesses, CatalogLookupsSeeOtherProcessesTables) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("cat.vrk"), key = "cat-key";
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.SetUseSecurity(true);
  db.SetMasterKey(key);
  db.CreateDatabase();
  db.SetMasterKey(key);
  db.BeforeLogin = [](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
    U = "administrator";
    P = "vintol";
  };
  Connect(db, path);
  CreateFixtureTable(db, "a");
  TDbWorker other({path, "tables", key, "administrator", "vintol"});
  ASSERT_EQ(other.ReadLine(), "ready");
  auto ask = [&other](const std::string& Line) {
    other.Tell(Line);
    return other.ReadLine();
  };
  auto names = [&db] {
    std::vector<std::string> n;
    db.GetTableNames(n, false);
    std::string joined;
    for (const auto& x : n) joined += (joined.empty() ? "" : ",") + x;
    return joined;
  };
  EXPECT_EQ(names(), "a");
  const int32_t idA = db.GetObjectID("a");
  EXPECT_EQ(ErrorCodeOf([&] {
              TTableDef def;
              db.GetTableDef("b", false, def);
            }),
            10024u);
  EXPECT_EQ(ask("create b"), "ok");
  EXPECT_EQ(names(), "a,b");
  const int32_t idB = db.GetObjectID("b");
  EXPECT_GT(idB, idA);
  EXPECT_EQ(ask("id b"), std::to_string(idB));
  TVrkTable b;
  b.SetDataBase(&db);
  b.SetTableName("b");
  b.Open();
  EXPECT_EQ(b.RecordCount(), 0);
  b.Close();
  CreateFixtureTable(db, "c");
  EXPECT_EQ(ask("names"), "a,b,c");
  EXPECT_EQ(ask("id c"), std::to_string(db.GetObjectID("c")));
  EXPECT_EQ(ask("open c"), "0");
  EXPECT_EQ(ask("open d"), "ERR 10024");
  other.Kill();
}

// A table opened and closed stays open for the next open; what another process writes or
// creates meanwhile is seen all the same.
TEST(DataBaseProcesses, KeptTablesSeeOtherProcessesWrites) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("kept.vrk");
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.CreateDatabase();
  Connect(db, path);
  CreateFixtureTable(db, "a");
  auto rows = [&db](const std::string& Name) {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName(Name);
    t.Open();
    return t.RecordCount();
  };
  {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    AppendFixtureRows(t, 1, 5);
  }
  EXPECT_EQ(rows("a"), 5);
  TDbWorker other({path, "tables", "-"});
  ASSERT_EQ(other.ReadLine(), "ready");
  auto ask = [&other](const std::string& Line) {
    other.Tell(Line);
    return other.ReadLine();
  };
  EXPECT_EQ(ask("open a"), "5");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(ask("add a"), "ok");
    EXPECT_EQ(rows("a"), 6 + round);
  }
  EXPECT_EQ(ask("create b"), "ok");
  EXPECT_EQ(rows("b"), 0);
  EXPECT_EQ(ask("add b"), "ok");
  EXPECT_EQ(rows("b"), 1);
  EXPECT_EQ(rows("a"), 8);
  other.Kill();
}

// Tables kept open between opens follow this connection's own catalog changes: a table
// deleted and made again with other fields, a rename, a rollback.
TEST(DataBaseCatalog, KeptTablesFollowTheCatalog) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("k.vrk"));
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Connect();
  CreateFixtureTable(db, "a");
  auto open = [&db](TVrkTable& T, const std::string& Name) {
    T.SetDataBase(&db);
    T.SetTableName(Name);
    T.Open();
  };
  {
    TVrkTable t;
    open(t, "a");
    AppendFixtureRows(t, 1, 5);
  }
  {
    TVrkTable t;
    open(t, "a");
    EXPECT_EQ(t.RecordCount(), 5);
  }
  db.DeleteTable("a", false);
  {
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.FieldDefs().Add("Key", TFieldType::ftInteger);
    t.FieldDefs().Add("Wide", TFieldType::ftString, 200);
    t.IndexDefs().Add("byKey", "Key", {plat::data::TIndexOption::ixPrimary});
    t.CreateTable();
  }
  {
    TVrkTable t;
    open(t, "a");
    EXPECT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.RecordCount(), 0);
    t.Append();
    t.FieldByName("Key").SetAsInteger(7);
    t.FieldByName("Wide").SetAsString(std::string(200, 'w'));
    t.Post();
  }
  db.RenameTable("a", "b");
  {
    TVrkTable t;
    open(t, "b");
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName("Wide").AsString(), std::string(200, 'w'));
  }
  EXPECT_EQ(ErrorCodeOf([&] {
              TVrkTable t;
              open(t, "a");
            }),
            10024u);
  db.StartTransaction();
  {
    TVrkTable t;
    open(t, "b");
    t.Append();
    t.FieldByName("Key").SetAsInteger(8);
    t.Post();
  }
  db.Rollback();
  {
    TVrkTable t;
    open(t, "b");
    EXPECT_EQ(t.RecordCount(), 1);
  }
}

// A definition this connection knows is found without reading the file; a table another
// connection adds meanwhile is found all the same (a name not known is looked up in the file).
TEST(DataBaseCatalog, KnownDefinitionsAreFoundWithoutReadingTheFile) {
  TTempDir dir;
  const std::string path = dir.File("known.vrk");
  plat::file::TFaultPlan plan;
  plan.Suffixes = {".vrk"};
  plan.SyncOff = true;
  plan.FaultOnRead = true;  // reads counted (no fault planned)
  plat::file::TFaultFileOps ops(plan);
  plat::file::TFileOpsScope scope(&ops);
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.CreateDatabase();
  Connect(db, path);
  CreateFixtureTable(db, "a");
  auto lookUp = [&db](const std::string& Name) {
    TTableDef def;
    db.GetTableDef(Name, false, def);
    return def.TableName + "/" + std::to_string(def.InternalFields->Count());
  };
  EXPECT_EQ(lookUp("a"), "a/3");
  const uint64_t reads = ops.Reads();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lookUp(i % 2 ? "A" : "a"), "a/3");
  EXPECT_EQ(ops.Reads(), reads);
  TVrkDataBase other;
  Connect(other, path);
  CreateFixtureTable(other, "b");
  EXPECT_EQ(lookUp("b"), "b/3");
  EXPECT_GT(ops.Reads(), reads);
  EXPECT_EQ(ErrorCodeOf([&] { lookUp("c"); }), 10024u);
  other.Disconnect();
}

// A table created inside a transaction that is rolled back is gone from the catalog too.
TEST(DataBaseCatalog, RollbackForgetsTablesMadeInTheTransaction) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("r.vrk"));
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Connect();
  CreateFixtureTable(db, "kept");
  const int32_t kept = db.GetObjectID("kept");
  db.StartTransaction();
  TTableDef def;
  def.TableName = "gone";
  BuildTableDef(def, {{"ID", TFieldType::ftInteger, 0, 0, true}}, {{"pk", "ID", "", "", ixPrimary}}, false, "test");
  db.CreateTable(def, true);
  db.RenameTable("kept", "renamed");
  EXPECT_GT(db.GetObjectID("gone"), 0);
  EXPECT_EQ(db.GetObjectID("renamed"), kept);
  db.Rollback();
  EXPECT_EQ(db.GetObjectID("gone"), 0);
  EXPECT_EQ(db.GetObjectID("renamed"), 0);
  EXPECT_EQ(db.GetObjectID("kept"), kept);
  EXPECT_EQ(ErrorCodeOf([&] {
              TTableDef d;
              db.GetTableDef("gone", false, d);
            }),
            10024u);
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  CreateFixtureTable(db, "gone");  // its name is free again
  EXPECT_GT(db.GetObjectID("gone"), kept);
}

// A draw edits the one row of its generator; creating one adds one row; the others stay put.
TEST(DataBaseGenerators, ADrawEditsOneRow) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("g.vrk"));
  db.CreateDatabase();
  db.Connect();
  for (const char* name : {"alpha", "beta", "gamma", "delta"}) db.CreateGenerator(name, 10, 5);
  const auto before = RowStates(db, "$SYSTBL_INTGENERATOR", "GeneratorName");
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(db.InternalGetGenerator("GAMMA", false), 10);
  EXPECT_EQ(db.InternalGetGenerator("new", true), 1);
  auto after = RowStates(db, "$SYSTBL_INTGENERATOR", "GeneratorName");
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after["gamma"].Mark, before.at("gamma").Mark);
  EXPECT_EQ(after["gamma"].Updates, before.at("gamma").Updates + 1);
  after.erase("gamma");
  after.erase("new");
  auto others = before;
  others.erase("gamma");
  EXPECT_EQ(after, others);
  EXPECT_EQ(db.InternalGetGenerator("gamma", false), 15);
}

TEST(DataBaseGenerators, ValuesStepsAndLimits) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("g.vrk"));
  db.CreateDatabase();
  db.Connect();
  EXPECT_EQ(ErrorCodeOf([&] { db.InternalGetGenerator("nothing", false); }), 8579u);
  EXPECT_EQ(db.InternalGetGenerator("a", true), 1);
  EXPECT_EQ(db.InternalGetGenerator("A", true), 2);
  EXPECT_EQ(db.InternalGetGenerator("a", false), 3);
  db.CreateGenerator("big", INT32_MAX - 1, 1);
  EXPECT_EQ(ErrorCodeOf([&] { db.CreateGenerator("BIG", 1, 1); }), 8580u);
  EXPECT_EQ(db.InternalGetGenerator("big", false), INT32_MAX - 1);
  // The next step would leave the Integer range: refused, and the value stays.
  EXPECT_EQ(ErrorCodeOf([&] { db.InternalGetGenerator("big", false); }), 8581u);
  db.Disconnect();
  db.Connect();
  EXPECT_EQ(db.InternalGetGenerator("a", false), 4);
  EXPECT_EQ(ErrorCodeOf([&] { db.InternalGetGenerator("big", false); }), 8581u);
}

// Clerks insert while viewers read; what a group may not do is refused in its own process.
// A commit in doubt (the file's sync after the commit point fails, or the journal's sync and
// every cut of it): the connection says so with its own code, gives the journal byte and its
// table locks back at once and refuses work until opened again, while a connection of another
// process opens meanwhile and completes the journal as after a crash (the file's sync failed:
// the pages are in the file) or undoes it (the journal's failed: not one page went in).
TEST(DataBaseProcesses, ACommitInDoubtBlocksNoOtherProcess) {
  for (const char* which : {"db", "jnl"}) {
    SCOPED_TRACE(which);
    TTempDir dir;
    const std::string path = dir.File("shared.vrk");
    {
      TVrkDataBase db;
      db.SetDataBaseName(path);
      db.CreateDatabase();
      db.Connect();
      FillFixture(db, 20);
    }
    TDbWorker w({path, "doubt", "-", which});
    ASSERT_EQ(w.ReadLine(), "commit 9223");
    TVrkDataBase other;
    other.SetDataBaseName(path);
    other.SetLockRetryMaximum(100);
    other.SetLockRetryInterval(1);
    ASSERT_EQ(ErrorCodeOf([&] { other.Connect(); }), 0u);
    bool consistent = false;
    const bool completed = std::string(which) == "db";
    EXPECT_EQ(ReadFixtureTable(other, "a", consistent).size(), completed ? 30u : 20u);
    EXPECT_TRUE(consistent);
    {
      TVrkTable t;
      t.SetDataBase(&other);
      t.SetTableName("a");
      t.Open();
      EXPECT_EQ(ErrorCodeOf([&] { AppendFixtureRows(t, 7000, 1); }), 0u);
    }
    w.Tell("work");
    EXPECT_EQ(w.ReadLine(), "9223");
    other.Disconnect();
    w.Tell("reopen");
    EXPECT_EQ(w.ReadLine(), completed ? "31" : "21");
    w.Kill();
    std::string report;
    EXPECT_TRUE(VerifyDatabaseFile(path, report)) << report;
  }
}

// Writes one code to a pipe; reads one back.
void SendCode(int Fd, uint32_t Code) {
  if (::write(Fd, &Code, sizeof Code) != static_cast<ssize_t>(sizeof Code)) std::abort();
}
uint32_t ReceiveCode(int Fd) {
  uint32_t code = 0xFFFFFFFFu;
  if (::read(Fd, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) return 0xFFFFFFFEu;
  return code;
}

// Puts an open fixture table on the row with that ID.
void GoToID(TVrkTable& T, int ID) {
  for (T.First(); !T.Eof(); T.Next())
    if (T.FieldByName("ID").AsInteger() == ID) return;
  FAIL() << "no row " << ID;
}

// A transaction that edits more records of a table than the escalation threshold holds that
// table's records as a whole: another process's Edit of any of them fails with the record-lock
// code and text until the commit. A table it edited less stays locked record by record.
TEST(DataBaseProcesses, AnEscalatedTransactionLocksItsTablesRecordsUntilItEnds) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("escalate.vrk");
  const int rows = static_cast<int>(kRecordEscalationThreshold) + 20;
  {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.CreateDatabase();
    db.Connect();
    FillFixture(db, rows);
  }
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      TVrkDataBase db;
      Connect(db, path);
      TVrkTable a, b;
      for (auto [t, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        t->SetDataBase(&db);
        t->SetTableName(name);
        t->Open();
      }
      db.StartTransaction();
      int edited = 0;
      for (a.First(); !a.Eof() && edited < static_cast<int>(kRecordEscalationThreshold); a.Next(), ++edited) {
        a.Edit();
        a.FieldByName("Name").SetAsString("in the batch");
        a.Post();
      }
      GoToID(b, 1);
      b.Edit();
      b.FieldByName("Name").SetAsString("in the batch");
      b.Post();
      SendCode(toParent[1], 1);
      ReceiveCode(toChild[0]);
      db.Commit();
      SendCode(toParent[1], 2);
      ReceiveCode(toChild[0]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 1;
    }
    ::_exit(code);
  }
  TVrkDataBase other;
  other.SetDataBaseName(path);
  other.SetLockRetryMaximum(3);
  other.SetLockRetryInterval(1);
  other.Connect();
  TVrkTable a, b;
  for (auto [t, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
    t->SetDataBase(&other);
    t->SetTableName(name);
    t->Open();
  }
  ASSERT_EQ(ReceiveCode(toParent[0]), 1u);
  GoToID(a, rows);  // a row the transaction never touched
  std::string text;
  EXPECT_EQ(ErrorCodeOf([&] { a.Edit(); }, &text), err::LockTimeout);
  EXPECT_EQ(text, ResText(rs::RecordLock));
  GoToID(b, 1);
  EXPECT_EQ(ErrorCodeOf([&] { b.Edit(); }), err::LockTimeout);
  GoToID(b, 2);
  EXPECT_EQ(ErrorCodeOf([&] { b.Edit(); }), 0u);
  b.Cancel();
  SendCode(toChild[1], 1);
  ASSERT_EQ(ReceiveCode(toParent[0]), 2u);  // committed
  GoToID(a, rows);
  EXPECT_EQ(ErrorCodeOf([&] {
              a.Edit();
              a.FieldByName("Name").SetAsString("after the batch");
              a.Post();
            }),
            0u);
  SendCode(toChild[1], 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  int batch = 0;
  for (a.First(); !a.Eof(); a.Next()) batch += a.FieldByName("Name").AsString() == "in the batch";
  EXPECT_EQ(batch, static_cast<int>(kRecordEscalationThreshold));
}

TEST(DataBaseProcesses, ClerksInsertWhileViewersRead) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string path = dir.File("users.vrk"), key = "users-key";
  {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.SetUseSecurity(true);
    db.SetMasterKey(key);
    db.CreateDatabase();
    db.SetMasterKey(key);
    db.BeforeLogin = [](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
      U = "administrator";
      P = "vintol";
    };
    Connect(db, path);
    TTableDef def;
    def.TableName = "orders";
    BuildTableDef(def,
                  {{"ID", TFieldType::ftInteger, 0, 0, true},
                   {"Cost", TFieldType::ftFloat, 0, 0, false},
                   {"Note", TFieldType::ftString, 20, 0, false}},
                  {{"pk", "ID", "", "", ixPrimary}}, false, "test");
    db.CreateTable(def, true);
    TSecurityManager& s = db.SecurityManager();
    s.AddGroup("clerks");
    s.AddGroup("viewers");
    s.AddUser("cleo", "pw-cleo", "clerks");
    s.AddUser("vic", "pw-vic", "viewers");
    for (const char* group : {"clerks", "viewers"}) {
      TPrivileges p;
      p.SetGroupName(group);
      auto add = [&p](TObjectPrivilegeType Priv, const std::string& Fields) {
        TObjectPrivilege* o = p.ObjectPrivileges().Add();
        o->SetObjectType(1);
        o->SetObjectName("orders");
        o->SetPrivilege(Priv);
        o->SetFields(Fields);
      };
      add(opOpenObject, "ALL");
      add(opReadData, "ID,Note");
      if (std::string(group) == "clerks") {
        add(opInsertData, "ALL");
        add(opUpdateData, "ALL");
      }
      s.SetPrivileges(p, true);
    }
  }
  TDbWorker viewer({path, "viewer", key, "vic", "pw-vic"});
  ASSERT_EQ(viewer.ReadLine(), "ready");
  TDbWorker clerk({path, "clerk", key, "cleo", "pw-cleo", "200"});
  EXPECT_EQ(clerk.ReadLine(), "done");
  EXPECT_EQ(clerk.Wait(), 0);
  viewer.Tell("stop");
  std::map<std::string, std::string> seen;
  for (std::string line = viewer.ReadLine(); !line.empty(); line = viewer.ReadLine())
    seen[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  EXPECT_EQ(seen["reads"], "1");
  // Without Insert, Update or Delete data the table opens read-only: the dataset refuses
  // inserts and deletes before the engine is asked.
  EXPECT_NE(seen["insert"], "0");
  EXPECT_NE(seen["delete"], "0");
  for (const char* refused : {"empty", "cost", "users"}) EXPECT_EQ(seen[refused], "10624") << refused;
  EXPECT_EQ(seen["rows"], "200");
  EXPECT_EQ(seen["count"], "0");
  EXPECT_EQ(seen.count("went"), 0u);
  EXPECT_EQ(viewer.Wait(), 0);
  TVrkDataBase db;
  db.SetMasterKey(key);
  db.BeforeLogin = [](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
    U = "vic";
    P = "pw-cleo";
  };
  db.SetDataBaseName(path);
  EXPECT_EQ(ErrorCodeOf([&] { db.Connect(); }), 10036u);
}

}  // namespace
