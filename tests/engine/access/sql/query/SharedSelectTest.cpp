// A SELECT outside a transaction takes shared locks only: it runs beside another connection's
// transaction that read the same table, where a transaction of its own would wait for that
// transaction's end. Statements that change rows still follow each other's transactions.
#include "QueryFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkDisk.h"

namespace sarnov::querytest {
namespace {

TEST_F(QueryTest, ASelectReadsBesideAnotherConnectionsTransaction) {
  UseFile(false);
  Exec("CREATE TABLE t (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO t (id, v) VALUES (1, 10)");
  Exec("INSERT INTO t (id, v) VALUES (2, 32)");
  TVrkDataBase other;
  ConnectOther(other);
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

// A writer in another process: runs Work on its own connection, says so on a pipe and stays
// connected, quiet, until the test lets it go.
class TQuietWriter {
public:
  TQuietWriter(const std::string& File, const std::function<void(TVrkDataBase&)>& Work) {
    int said[2], go[2];
    if (::pipe(said) != 0 || ::pipe(go) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said[0]);
      ::close(go[1]);
      char c = 'k';
      try {
        TVrkDataBase w;
        w.SetDataBaseName(File);
        w.Connect();
        Work(w);
        (void)!::write(said[1], &c, 1);
        while (::read(go[0], &c, 1) == 1) {}
        w.Disconnect();
      } catch (...) {
        c = 'e';
        (void)!::write(said[1], &c, 1);
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(said[1]);
    ::close(go[0]);
    char c = 0;
    ok_ = ::read(said[0], &c, 1) == 1 && c == 'k';
    ::close(said[0]);
    go_ = go[1];
  }
  ~TQuietWriter() {
    ::close(go_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Ok() const { return ok_; }

private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool ok_ = false;
};

// A connection without locks (a file it may not write) has no granted lock to tell it that
// another process changed the file: once the writer is quiet it sees what a new connection
// sees, tables that grew past their roots' splits and tables made meanwhile included.
TEST_F(QueryTest, AConnectionWithoutLocksSeesWhatANewConnectionSees) {
  UseFile(false);
  Exec("CREATE TABLE a (id INTEGER NOT NULL, v INTEGER, pad VARCHAR(120), PRIMARY KEY (id))");
  Exec("INSERT INTO a (id, v, pad) VALUES (1, 1, 'x')");
  const std::string file = dir_ + "/q.vrk";
  TVrkDataBase reader;
  reader.SetDataBaseName(file);
  reader.Connect();
  reader.DiskMgr()->UseLocks = false;  // as opened on a file it may not write
  reader.DiskMgr()->View.TrackLength(false);
  TVrkTable kept;  // open all along
  kept.SetDataBase(&reader);
  kept.SetTableName("a");
  kept.Open();
  auto count = [&](TVrkDataBase& Db, const std::string& Sql) {
    TVrkQuery q;
    q.SetDataBase(&Db);
    q.SetSQLText(Sql);
    q.Open();
    return RowsOf(q);
  };
  auto walk = [&] {
    int n = 0;
    for (kept.First(); !kept.Eof(); kept.Next()) ++n;
    return n;
  };
  EXPECT_EQ(count(reader, "SELECT COUNT(*), SUM(v) FROM a"), "1|1");
  EXPECT_EQ(walk(), 1);
  int next = 2;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string made = "c" + std::to_string(round);
    TQuietWriter writer(file, [&](TVrkDataBase& W) {
      TVrkQuery q;
      q.SetDataBase(&W);
      q.SetSQLText("INSERT INTO a (id, v, pad) VALUES (:id, 1, :p)");
      for (int i = 0; i < 400; ++i) {
        q.ParamByName("id").SetAsInteger(next + i);
        q.ParamByName("p").SetAsString(std::string(100, 'p'));
        q.ExecSQL();
      }
      TVrkQuery c;
      c.SetDataBase(&W);
      c.SetSQLText("CREATE TABLE " + made + " (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
      c.ExecSQL();
      for (int i = 1; i <= 50; ++i) {
        c.SetSQLText("INSERT INTO " + made + " (id, v) VALUES (" + std::to_string(i) + ", 2)");
        c.ExecSQL();
      }
    });
    ASSERT_TRUE(writer.Ok());
    next += 400;
    TVrkDataBase fresh;
    fresh.SetDataBaseName(file);
    fresh.Connect();
    for (const std::string& sql : {std::string("SELECT COUNT(*), SUM(v) FROM a"),
                                   "SELECT COUNT(*), SUM(v) FROM " + made, std::string("SELECT MAX(id) FROM a")}) {
      const std::string expect = count(fresh, sql);
      std::string got;
      EXPECT_EQ(ErrorOf([&] { got = count(reader, sql); }), 0u) << sql;
      EXPECT_EQ(got, expect) << sql;
    }
    EXPECT_EQ(count(fresh, "SELECT COUNT(*) FROM a"), std::to_string(next - 1));
    int walked = 0;
    EXPECT_EQ(ErrorOf([&] { walked = walk(); }), 0u);
    EXPECT_EQ(walked, next - 1);
    fresh.Disconnect();
  }
  kept.Close();
  reader.Disconnect();
}

}  // namespace
}  // namespace sarnov::querytest
