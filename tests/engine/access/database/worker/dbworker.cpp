// Worker process of the database tests (started with fork + exec; output on stdout, one line
// per event). Exit code 0 when done, 3 with "ERR <code> <text>" on an error.
//   dbworker <db> commit <key|-> [<pause>] transactions of 10 rows + the counter row until killed;
//                                         prints each transaction's number once Commit returned;
//                                         waits <pause> microseconds between two transactions
//   dbworker <db> catalog <key> <seed>    creates, fills, copies, rebuilds and deletes tables
//                                         until killed; prints "step <n>" after each step
//   dbworker <db> clerk <key> <user> <password> <rows>
//                                         inserts rows into "orders", one post each; "done"
//   dbworker <db> viewer <key> <user> <password>
//                                         reads "orders" until a line arrives on stdin, then
//                                         prints "<operation> <error code>" for each refused act
//   dbworker <db> tables <key> [<user> <password>]
//                                         connected shared, answers one line per line of stdin:
//                                         "create <t>" -> "ok", "names" -> the table names
//                                         joined by ',', "id <t>" -> the object id, "open <t>"
//                                         -> the number of rows, "add <t>" -> "ok" after one
//                                         row appended; an error -> "ERR <code>"
//   dbworker <db> doubt <key> db|jnl      connected shared, adds rows 5000..5009 to "a" in a
//                                         transaction whose commit fails in doubt (the file's
//                                         sync after the commit point fails, or the journal's
//                                         sync and every cut of it after); prints "commit
//                                         <code>", then answers stdin: "work" -> the code of a
//                                         read of "a", "reopen" -> the rows of "a" after a new
//                                         connection
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "engine/access/database/DbFixture.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

void Say(const std::string& Text) {
  std::string line = Text + "\n";
  if (::write(1, line.data(), line.size()) < 0) std::_Exit(2);
}

uint32_t CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    return e.ErrorCode();
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

void Setup(TVrkDataBase& Db, const std::string& Path, const std::string& Key, bool Exclusive) {
  Db.SetDataBaseName(Path);
  Db.SetExclusive(Exclusive);
  Db.SetLockRetryMaximum(20000);
  Db.SetLockRetryInterval(1);
  if (!Key.empty()) Db.SetMasterKey(Key);
}

void Commits(const std::string& Path, const std::string& Key, useconds_t Pause) {
  TVrkDataBase db;
  Setup(db, Path, Key, false);
  db.Connect();
  TVrkTable rows, counter;
  rows.SetDataBase(&db);
  rows.SetTableName("a");
  counter.SetDataBase(&db);
  counter.SetTableName("counter");
  rows.Open();
  counter.Open();
  for (;;) {
    db.StartTransaction();
    counter.Refresh();
    counter.First();
    const int n = counter.FieldByName("ID").AsInteger() + 1;
    AppendFixtureRows(rows, 1000 + n * 10, 10);
    counter.Edit();
    counter.FieldByName("ID").SetAsInteger(n);
    counter.Post();
    db.Commit();
    Say(std::to_string(n));
    if (Pause) ::usleep(Pause);
  }
}

void CatalogSteps(const std::string& Path, const std::string& Key, uint64_t Seed) {
  std::mt19937_64 rng(Seed);
  const std::string copy = Path + ".copy.vrk";
  for (int step = 1;; ++step) {
    TVrkDataBase db;
    Setup(db, Path, Key, true);
    switch (rng() % 4) {
      case 0: {
        db.Connect();
        const std::string name = "t" + std::to_string(step);
        CreateFixtureTable(db, name);
        TVrkTable t;
        t.SetDataBase(&db);
        t.SetTableName(name);
        t.Open();
        AppendFixtureRows(t, 1, 20);
        t.Close();
        break;
      }
      case 1: {
        db.Connect();
        std::vector<std::string> names;
        db.GetTableNames(names, false);
        for (const auto& n : names)
          if (n[0] == 't') {
            db.DeleteTable(n, false);
            break;
          }
        break;
      }
      case 2:
        db.Connect();
        db.CopyDatabase(copy, true);
        break;
      default:
        db.RebuildDatabase();
        break;
    }
    db.Disconnect();
    Say("step " + std::to_string(step));
  }
}

void Clerk(const std::string& Path, const std::string& Key, const std::string& User, const std::string& Password,
           int Rows) {
  TVrkDataBase db;
  Setup(db, Path, Key, false);
  db.BeforeLogin = [&](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
    U = User;
    P = Password;
  };
  db.Connect();
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("orders");
  t.Open();
  for (int i = 1; i <= Rows; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("Cost").SetAsFloat(i * 2.5);
    t.FieldByName("Note").SetAsString("n" + std::to_string(i));
    t.Post();
  }
  Say("done");
}

void Viewer(const std::string& Path, const std::string& Key, const std::string& User, const std::string& Password) {
  TVrkDataBase db;
  Setup(db, Path, Key, false);
  db.BeforeLogin = [&](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
    U = User;
    P = Password;
  };
  db.Connect();
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("orders");
  t.Open();
  Say("ready");
  // Reads while the clerk inserts; the counts seen never go down.
  int last = 0, reads = 0;
  char c;
  fd_set set;
  for (;;) {
    FD_ZERO(&set);
    FD_SET(0, &set);
    timeval none{0, 0};
    if (::select(1, &set, nullptr, nullptr, &none) > 0 && ::read(0, &c, 1) >= 0) break;
    t.Refresh();
    int count = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      t.FieldByName("Note").AsString();
      ++count;
    }
    if (count < last) Say("went back");
    last = count;
    ++reads;
  }
  t.Refresh();
  Say("reads " + std::to_string(reads > 0 ? 1 : 0));
  Say("insert " + std::to_string(CodeOf([&] {
        t.Append();
        t.FieldByName("ID").SetAsInteger(9999);
        t.Post();
      })));
  if (t.State() != plat::data::TDataSetState::dsBrowse) CodeOf([&] { t.Cancel(); });
  t.First();
  Say("delete " + std::to_string(CodeOf([&] { t.Delete(); })));
  Say("empty " + std::to_string(CodeOf([&] { t.EmptyTable(); })));
  Say("cost " + std::to_string(CodeOf([&] { t.FieldByName("Cost").AsFloat(); })));
  t.Close();
  TVrkTable users;
  users.SetDataBase(&db);
  users.SetTableName("$SYSTBL_SECUSERS");
  Say("users " + std::to_string(CodeOf([&] { users.Open(); })));
  Say("count " + std::to_string(CodeOf([&] {
        t.Open();
        Say("rows " + std::to_string(t.RecordCount()));
      })));
}

void Tables(const std::string& Path, const std::string& Key, const std::string& User, const std::string& Password) {
  TVrkDataBase db;
  Setup(db, Path, Key, false);
  db.BeforeLogin = [&](TVrkDataBase&, std::string& U, std::string& P, std::string&) {
    U = User;
    P = Password;
  };
  db.Connect();
  Say("ready");
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    const std::string command = line.substr(0, line.find(' '));
    const std::string name = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    line.clear();
    std::string answer;
    const uint32_t code = CodeOf([&] {
      if (command == "create") {
        CreateFixtureTable(db, name);
        answer = "ok";
      } else if (command == "names") {
        std::vector<std::string> names;
        db.GetTableNames(names, false);
        for (const auto& n : names) answer += (answer.empty() ? "" : ",") + n;
      } else if (command == "id") {
        answer = std::to_string(db.GetObjectID(name));
      } else if (command == "open") {
        TVrkTable t;
        t.SetDataBase(&db);
        t.SetTableName(name);
        t.Open();
        answer = std::to_string(t.RecordCount());
      } else if (command == "add") {
        TVrkTable t;
        t.SetDataBase(&db);
        t.SetTableName(name);
        t.Open();
        AppendFixtureRows(t, 1000 + t.RecordCount(), 1);
        answer = "ok";
      }
    });
    Say(code ? "ERR " + std::to_string(code) : answer);
  }
}

// Passes every operation through until armed; then fails the database file's syncs ("db") or
// the journal's syncs and cuts ("jnl").
class TDoubtOps final : public plat::file::TFileOps {
public:
  explicit TDoubtOps(std::string Which) : inner_(plat::file::TFaultPlan{}), which_(std::move(Which)) {}
  int Open(const char* Path, int Flags, unsigned Mode) override {
    const int fd = inner_.Open(Path, Flags, Mode);
    if (fd >= 0) paths_[fd] = Path;
    return fd;
  }
  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override { return inner_.Read(Fd, Buffer, Size, Offset); }
  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override {
    return inner_.Write(Fd, Buffer, Size, Offset);
  }
  bool Truncate(int Fd, uint64_t Size) override {
    if (Failing(Fd, ".jnl") && which_ == "jnl") return errno = EIO, false;
    return inner_.Truncate(Fd, Size);
  }
  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override { return inner_.Reserve(Fd, Offset, Length); }
  bool Sync(int Fd) override {
    if (Failing(Fd, which_ == "jnl" ? ".jnl" : ".vrk")) return errno = EIO, false;
    return inner_.Sync(Fd);
  }
  bool SyncFolder(const char* Path) override { return inner_.SyncFolder(Path); }
  int Close(int Fd) override {
    paths_.erase(Fd);
    return inner_.Close(Fd);
  }
  int64_t Size(int Fd) override { return inner_.Size(Fd); }
  bool Armed = false;

private:
  bool Failing(int Fd, const char* Suffix) const {
    auto it = paths_.find(Fd);
    const std::string s = Suffix;
    return Armed && it != paths_.end() && it->second.size() >= s.size() &&
           it->second.compare(it->second.size() - s.size(), s.size(), s) == 0;
  }
  plat::file::TFaultFileOps inner_;
  std::string which_;
  std::map<int, std::string> paths_;
};

void Doubt(const std::string& Path, const std::string& Key, const std::string& Which) {
  TDoubtOps ops(Which);
  plat::file::TFileOpsScope scope(&ops);
  TVrkDataBase db;
  Setup(db, Path, Key, false);
  db.SetLockRetryMaximum(200);
  db.Connect();
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("a");
  t.Open();
  db.StartTransaction();
  AppendFixtureRows(t, 5000, 10);
  ops.Armed = true;
  Say("commit " + std::to_string(CodeOf([&] { db.Commit(); })));
  ops.Armed = false;
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == "work") {
      Say(std::to_string(CodeOf([&] {
        TVrkTable r;
        r.SetDataBase(&db);
        r.SetTableName("a");
        r.Open();
        r.First();
      })));
    } else if (line == "reopen") {
      CodeOf([&] { t.Close(); });
      CodeOf([&] { db.Disconnect(); });
      db.Connect();
      TVrkTable r;
      r.SetDataBase(&db);
      r.SetTableName("a");
      r.Open();
      Say(std::to_string(r.RecordCount()));
    }
    line.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dbworker <db> commit|catalog|clerk|viewer <key> ...\n");
    return 1;
  }
  const std::string path = argv[1], mode = argv[2], key = std::string(argv[3]) == "-" ? "" : argv[3];
  try {
    if (mode == "commit") Commits(path, key, argc >= 5 ? static_cast<useconds_t>(std::atoi(argv[4])) : 0);
    else if (mode == "catalog" && argc >= 5) CatalogSteps(path, key, std::strtoull(argv[4], nullptr, 10));
    else if (mode == "clerk" && argc >= 7) Clerk(path, key, argv[4], argv[5], std::atoi(argv[6]));
    else if (mode == "viewer" && argc >= 6) Viewer(path, key, argv[4], argv[5]);
    else if (mode == "tables") Tables(path, key, argc >= 6 ? argv[4] : "", argc >= 6 ? argv[5] : "");
    else if (mode == "doubt" && argc >= 5) Doubt(path, key, argv[4]);
    else return 1;
  } catch (const EVrkDatabaseError& e) {
    Say("ERR " + std::to_string(e.ErrorCode()) + " " + e.what());
    return 3;
  } catch (const std::exception& e) {
    Say(std::string("ERR 0 ") + e.what());
    return 3;
  }
  return 0;
}
