// Writers of one connection beside a table lock: SQL statements and a second table component
// writing a table that a TVrkTable holds locked must leave the file sound (the holder's copies
// of the index roots and free-space addresses never go over theirs), and a randomized mix of
// the table API, SQL, table locks, transactions and autocommit on one connection and on two
// keeps the file's structure and a model's rows after every step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "engine/access/vrkTable.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "tests/engine/access/sql/query/QueryFixture.h"

namespace sarnov::querytest {
namespace {

using plat::data::TFieldType;

class TableLockMixTest : public QueryTest {
public:
  std::string File() const { return dir_ + "/q.vrk"; }
  void CreateTables(TVrkDataBase& Db, int Tables) {
    for (int t = 0; t < Tables; ++t) {
      const std::string name(1, static_cast<char>('a' + t));
      TVrkQuery q;
      q.SetDataBase(&Db);
      q.SetSQLText("CREATE TABLE " + name + " (id INTEGER NOT NULL, v INTEGER, pad VARCHAR(200), PRIMARY KEY (id))");
      q.ExecSQL();
      q.SetSQLText("CREATE INDEX " + name + "_v ON " + name + " (v)");
      q.ExecSQL();
    }
  }
  // A new file with Tables tables, connected exclusively or shared (the indexes need the
  // exclusive connection that makes them).
  void Fresh(int Tables, bool Exclusive) {
    Disconnect();
    std::filesystem::remove(File());
    UseFile(true);
    CreateTables(*db, Tables);
    if (Exclusive) return;
    db = std::make_unique<TVrkDataBase>();
    db->SetDataBaseName(File());
    db->SetExclusive(false);
    db->Connect();
  }
  void Disconnect() {
    for (auto* q : queries_) delete q;
    queries_.clear();
    db.reset();
  }
  std::string Verify() {
    std::string report;
    return VerifyDatabaseFile(File(), report) ? std::string() : report;
  }
};

std::string Pad(int Id) { return std::string(150, static_cast<char>('a' + Id % 26)); }

// 300 rows written past the root's first split while a TVrkTable of the same connection holds
// the table locked, by SQL (one prepared statement or a new one each time) or by a second
// table component appending.
TEST_F(TableLockMixTest, WritesBesideTheConnectionsTableLockKeepTheIndexSound) {
  enum class TWriter { Prepared, NewQuery, SecondTable };
  for (bool exclusive : {true, false})
    for (TWriter writer : {TWriter::Prepared, TWriter::NewQuery, TWriter::SecondTable}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + " writer " + std::to_string(static_cast<int>(writer)));
      Fresh(1, exclusive);
      {
        TVrkTable holder;
        holder.SetDataBase(db.get());
        holder.SetTableName("a");
        holder.Open();
        holder.SetTableLock(true);
        TVrkQuery prepared;
        prepared.SetDataBase(db.get());
        prepared.SetSQLText("INSERT INTO a (id, v, pad) VALUES (:id, :v, :p)");
        TVrkTable second;
        second.SetDataBase(db.get());
        second.SetTableName("a");
        if (writer == TWriter::SecondTable) second.Open();
        for (int i = 1; i <= 300; ++i) {
          if (writer == TWriter::SecondTable) {
            second.Append();
            second.FieldByName("id").SetAsInteger(i);
            second.FieldByName("v").SetAsInteger(i * 7 % 101);
            second.FieldByName("pad").SetAsString(Pad(i));
            second.Post();
            continue;
          }
          TVrkQuery fresh;
          fresh.SetDataBase(db.get());
          fresh.SetSQLText("INSERT INTO a (id, v, pad) VALUES (:id, :v, :p)");
          TVrkQuery& q = writer == TWriter::Prepared ? prepared : fresh;
          q.ParamByName("id").SetAsInteger(i);
          q.ParamByName("v").SetAsInteger(i * 7 % 101);
          q.ParamByName("p").SetAsString(Pad(i));
          q.ExecSQL();
        }
        // The holder itself reads and writes the rows the others added.
        EXPECT_EQ(holder.RecordCount(), 300);
        holder.Append();
        holder.FieldByName("id").SetAsInteger(301);
        holder.FieldByName("v").SetAsInteger(5);
        holder.Post();
        holder.SetTableLock(false);
      }
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM a WHERE v >= 0"), "301");
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM a WHERE id > 0"), "301");
      Disconnect();
      EXPECT_EQ(Verify(), "");
    }
}

// A table lock held by one dataset stays the connection's while its other datasets lock and
// give back the same table (a SELECT, an autocommit INSERT, an UPDATE in its own transaction, a
// second table component), so another connection, of this process or its own transaction,
// never writes the table meanwhile; the holder's writes in a transaction it started after
// taking the lock land whole, beside the other connection's.
TEST_F(TableLockMixTest, ATableLockStaysWhileOtherDatasetsOfItsConnectionUnlockTheTable) {
  enum class TOther { Select, Insert, Update, SecondTable };
  for (TOther other : {TOther::Select, TOther::Insert, TOther::Update, TOther::SecondTable}) {
    SCOPED_TRACE("other " + std::to_string(static_cast<int>(other)));
    Fresh(1, false);
    Exec("INSERT INTO a (id, v, pad) VALUES (1, 1, 'x')");
    TVrkDataBase db2;
    db2.SetDataBaseName(File());
    db2.SetExclusive(false);
    db2.SetLockRetryMaximum(2);
    db2.SetLockRetryInterval(1);
    db2.Connect();
    auto insert2 = [&](int Id) {
      return ErrorOf([&] {
        TVrkQuery q;
        q.SetDataBase(&db2);
        q.SetSQLText("INSERT INTO a (id, v, pad) VALUES (" + std::to_string(Id) + ", 2, 'y')");
        q.ExecSQL();
      });
    };
    {
      TVrkTable holder;
      holder.SetDataBase(db.get());
      holder.SetTableName("a");
      holder.Open();
      holder.SetTableLock(true);
      switch (other) {
        case TOther::Select: EXPECT_EQ(Rows("SELECT COUNT(*) FROM a"), "1"); break;
        case TOther::Insert: Exec("INSERT INTO a (id, v, pad) VALUES (2, 1, 'x')"); break;
        case TOther::Update: Exec("UPDATE a SET v = v + 1 WHERE id >= 1"); break;
        case TOther::SecondTable: {
          TVrkTable second;
          second.SetDataBase(db.get());
          second.SetTableName("a");
          second.Open();
          second.Append();
          second.FieldByName("id").SetAsInteger(2);
          second.FieldByName("v").SetAsInteger(1);
          second.Post();
          second.Close();
          break;
        }
      }
      // The other connection is kept out, outside a transaction and in one.
      EXPECT_EQ(insert2(100), err::LockTimeout);
      db2.StartTransaction();
      EXPECT_EQ(insert2(101), err::LockTimeout);
      // The holder writes in a transaction it starts under its lock, while the other one is open.
      db->StartTransaction();
      for (int id = 10; id < 13; ++id) {
        holder.Append();
        holder.FieldByName("id").SetAsInteger(id);
        holder.FieldByName("v").SetAsInteger(3);
        holder.Post();
      }
      EXPECT_EQ(insert2(102), err::LockTimeout);
      db->Commit();
      EXPECT_EQ(insert2(103), err::LockTimeout);  // the holder's lock is taken again after the commit
      db2.Rollback();
      holder.SetTableLock(false);
    }
    const int before = other == TOther::Insert || other == TOther::SecondTable ? 2 : 1;
    EXPECT_EQ(insert2(104), 0u);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM a"), std::to_string(before + 4));
    db2.Disconnect();
    Disconnect();
    EXPECT_EQ(Verify(), "");
  }
}

// ---- the randomized mix ------------------------------------------------------------------------

using TRows = std::map<int, int>;  // id -> v

// One connection of the mix: its kept table components and what its open transaction wrote
// (per table: id -> v, -1 for a row it deleted).
struct TConn {
  std::unique_ptr<TVrkDataBase> Db;
  std::map<std::string, std::unique_ptr<TVrkTable>> Tables;
  std::map<std::string, std::unique_ptr<TVrkQuery>> Inserts;  // prepared, kept
  bool InTransaction = false;
  std::map<std::string, TRows> Pending;
};

// The engine's code of what F raised (0: nothing); any other exception fails the test.
uint32_t CodeOf(const std::function<void()>& F, const std::string& What) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    return e.ErrorCode();
  } catch (const std::exception& e) {
    ADD_FAILURE() << What << ": " << e.what();
    return 1;
  }
  return 0;
}

class TMix {
public:
  TMix(const std::string& File, std::mt19937& Rng, int Connections) : rng_(Rng) {
    for (int c = 0; c < Connections; ++c) {
      TConn conn;
      conn.Db = std::make_unique<TVrkDataBase>();
      conn.Db->SetDataBaseName(File);
      conn.Db->SetExclusive(false);
      // Another connection's lock is met at once: the step is refused and changes nothing.
      conn.Db->SetLockRetryMaximum(2);
      conn.Db->SetLockRetryInterval(1);
      conn.Db->Connect();
      for (const std::string& name : names_) {
        auto t = std::make_unique<TVrkTable>();
        t->SetDataBase(conn.Db.get());
        t->SetTableName(name);
        t->Open();
        conn.Tables[name] = std::move(t);
        auto q = std::make_unique<TVrkQuery>();
        q->SetDataBase(conn.Db.get());
        q->SetSQLText("INSERT INTO " + name + " (id, v, pad) VALUES (:id, :v, :p)");
        conn.Inserts[name] = std::move(q);
      }
      conns_.push_back(std::move(conn));
    }
  }
  ~TMix() {
    for (TConn& c : conns_) {
      for (auto& [name, t] : c.Tables) {
        try {
          t->SetTableLock(false);
          t->Close();
        } catch (...) {
        }
      }
      c.Tables.clear();
      c.Inserts.clear();
      try {
        if (c.Db->InTransaction()) c.Db->Rollback();
        c.Db->Disconnect();
      } catch (...) {
      }
    }
  }

  // One random step; returns what it did.
  std::string Step() {
    const size_t which = rng_() % conns_.size();
    TConn& c = conns_[which];
    const std::string name = names_[rng_() % names_.size()];
    const TRows rows = View(c, name);
    const int id = 1 + static_cast<int>(rng_() % 400);
    const int v = static_cast<int>(rng_() % 1000);
    const int kind = static_cast<int>(rng_() % 100);
    if (std::getenv("MIX_TRACE")) std::printf("  conn %zu kind %d id %d table %s\n", which, kind, id, name.c_str());
    TVrkTable& t = *c.Tables[name];
    std::string what;
    uint32_t code = 0;
    auto run = [&](const std::string& What, const std::function<void()>& F) {
      what = What;
      code = CodeOf(F, What);
      if (code == 0) return true;
      if (t.State() != plat::data::TDataSetState::dsBrowse) CodeOf([&] { t.Cancel(); }, "cancel");
      // A lock of another connection refuses the step (10249) before it wrote anything; a
      // transaction that failed part-way (9222) can only be rolled back.
      if (code == 9222 && c.InTransaction) EndTransaction(c, false);
      EXPECT_TRUE(code == err::LockTimeout || code == 9222) << what << ": " << code;
      return false;
    };
    if (kind < 20) {  // SQL insert, prepared or new, of an id not there
      if (rows.count(id)) return "skip";
      const bool prepared = rng_() % 2;
      if (run("sql insert " + name + " " + std::to_string(id), [&] {
            TVrkQuery fresh;
            fresh.SetDataBase(c.Db.get());
            fresh.SetSQLText("INSERT INTO " + name + " (id, v, pad) VALUES (:id, :v, :p)");
            TVrkQuery& q = prepared ? *c.Inserts[name] : fresh;
            q.ParamByName("id").SetAsInteger(id);
            q.ParamByName("v").SetAsInteger(v);
            q.ParamByName("p").SetAsString(Pad(id));
            q.ExecSQL();
          }))
        Write(c, name, id, v);
    } else if (kind < 35) {  // table API append
      if (rows.count(id)) return "skip";
      if (run("table append " + name + " " + std::to_string(id), [&] {
            t.Append();
            t.FieldByName("id").SetAsInteger(id);
            t.FieldByName("v").SetAsInteger(v);
            t.FieldByName("pad").SetAsString(Pad(id));
            t.Post();
          }))
        Write(c, name, id, v);
    } else if (kind < 43) {  // SQL update of a range
      const int last = id + static_cast<int>(rng_() % 40);
      if (run("sql update " + name, [&] {
            TVrkQuery q;
            q.SetDataBase(c.Db.get());
            q.SetSQLText("UPDATE " + name + " SET v = v + 1 WHERE id BETWEEN " + std::to_string(id) + " AND " +
                         std::to_string(last));
            q.ExecSQL();
          }))
        for (auto it = rows.lower_bound(id); it != rows.end() && it->first <= last; ++it)
          Write(c, name, it->first, it->second + 1);
    } else if (kind < 50) {  // SQL delete of a range
      const int last = id + static_cast<int>(rng_() % 15);
      if (run("sql delete " + name, [&] {
            TVrkQuery q;
            q.SetDataBase(c.Db.get());
            q.SetSQLText("DELETE FROM " + name + " WHERE id BETWEEN " + std::to_string(id) + " AND " + std::to_string(last));
            q.ExecSQL();
          }))
        for (auto it = rows.lower_bound(id); it != rows.end() && it->first <= last; ++it) Write(c, name, it->first, -1);
    } else if (kind < 58) {  // table API edit or delete of a row found by its key
      if (!rows.count(id)) return "skip";
      const bool del = rng_() % 2;
      bool found = true;
      if (run(std::string("table ") + (del ? "delete " : "edit ") + name + " " + std::to_string(id), [&] {
            t.SetIndexName("");
            found = t.FindKey({plat::data::Variant(id)});
            if (!found) return;
            if (del) {
              t.Delete();
            } else {
              t.Edit();
              t.FieldByName("v").SetAsInteger(v);
              t.Post();
            }
          })) {
        EXPECT_TRUE(found) << what;
        if (found) Write(c, name, id, del ? -1 : v);
      }
    } else if (kind < 68) {  // a table lock taken or given back
      const bool lock = rng_() % 2;
      run(std::string(lock ? "lock " : "unlock ") + name, [&] { t.SetTableLock(lock); });
    } else if (kind < 76) {  // a transaction begun
      if (c.InTransaction) return "skip";
      if (run("start transaction", [&] { c.Db->StartTransaction(); })) c.InTransaction = true;
    } else if (kind < 84) {  // ended
      if (!c.InTransaction) return "skip";
      const bool commit = rng_() % 3 != 0;
      what = commit ? "commit" : "rollback";
      EndTransaction(c, commit);
    } else {  // a read through SQL and through the table, checked against the model
      what = "read " + name;
      Check(c, name);
    }
    return "conn " + std::to_string(which) + (c.InTransaction ? " (tx) " : " ") + what + " v " + std::to_string(v) +
           (code ? " -> " + std::to_string(code) : "");
  }

  // Every connection out of its transaction (committed) and its locks given back.
  void Settle() {
    for (TConn& c : conns_) {
      for (auto& [name, t] : c.Tables) EXPECT_EQ(CodeOf([&] { t->SetTableLock(false); }, "unlock"), 0u);
      if (c.InTransaction) EndTransaction(c, true);
    }
  }
  void CheckAll() {
    for (TConn& c : conns_)
      for (const std::string& name : names_) Check(c, name);
  }

private:
  // The table as the connection sees it: the committed rows and what its transaction wrote.
  TRows View(const TConn& C, const std::string& Name) const {
    TRows rows = committed_.count(Name) ? committed_.at(Name) : TRows{};
    if (C.InTransaction && C.Pending.count(Name))
      for (const auto& [id, v] : C.Pending.at(Name)) {
        if (v < 0) rows.erase(id);
        else rows[id] = v;
      }
    return rows;
  }
  void Write(TConn& C, const std::string& Name, int Id, int V) {
    if (C.InTransaction) {
      C.Pending[Name][Id] = V;
    } else if (V < 0) {
      committed_[Name].erase(Id);
    } else {
      committed_[Name][Id] = V;
    }
  }
  void EndTransaction(TConn& C, bool Commit) {
    const uint32_t code = Commit ? CodeOf([&] { C.Db->Commit(); }, "commit") : 0;
    if (Commit && code == 0) {
      for (const auto& [name, changes] : C.Pending)
        for (const auto& [id, v] : changes) {
          if (v < 0) committed_[name].erase(id);
          else committed_[name][id] = v;
        }
    } else {
      EXPECT_TRUE(!Commit || code == err::LockTimeout || code == 9222) << "commit: " << code;
      if (C.Db->InTransaction()) {
        EXPECT_EQ(CodeOf([&] { C.Db->Rollback(); }, "rollback"), 0u);
      }
    }
    C.InTransaction = false;
    C.Pending.clear();
  }
  void Check(TConn& C, const std::string& Name) {
    const TRows rows = View(C, Name);
    int64_t sum = 0;
    for (const auto& [id, v] : rows) sum += v;
    const std::string expect = rows.empty() ? "0|NULL" : std::to_string(rows.size()) + "|" + std::to_string(sum);
    std::string got;
    uint32_t code = CodeOf(
        [&] {
          TVrkQuery q;
          q.SetDataBase(C.Db.get());
          q.SetSQLText("SELECT COUNT(*), SUM(v) FROM " + Name + " WHERE v >= 0");
          q.Open();
          for (q.First(); !q.Eof(); q.Next()) got = q.Fields()[0].AsString() + "|" + (q.Fields()[1].IsNull() ? std::string("NULL") : q.Fields()[1].AsString());
        },
        "select");
    if (code == err::LockTimeout) return;
    EXPECT_EQ(code, 0u);
    if (code == 0) {
      EXPECT_EQ(got, expect) << Name;
    }
    TVrkTable& t = *C.Tables[Name];
    code = CodeOf(
        [&] {
          int n = 0;
          t.SetIndexName("");
          for (t.First(); !t.Eof(); t.Next()) ++n;
          got = std::to_string(n);
        },
        "walk");
    if (code == err::LockTimeout) return;
    EXPECT_EQ(code, 0u);
    if (code == 0) {
      EXPECT_EQ(got, std::to_string(rows.size())) << Name;
    }
  }

  std::mt19937& rng_;
  std::vector<std::string> names_{"a", "b"};
  std::vector<TConn> conns_;
  std::map<std::string, TRows> committed_;
};

TEST_F(TableLockMixTest, RandomMixOfTableApiSqlLocksAndTransactionsKeepsTheFileSound) {
  for (int connections : {1, 2})
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("connections " + std::to_string(connections) + " seed " + std::to_string(seed));
      Fresh(2, true);
      Disconnect();
      std::mt19937 rng(seed);
      TMix mix(File(), rng, connections);
      for (int step = 0; step < 250 && !HasFailure(); ++step) {
        const std::string what = mix.Step();
        if (std::getenv("MIX_TRACE")) std::printf("%d: %s\n", step, what.c_str());  // for a failing seed
        const std::string report = Verify();
        EXPECT_EQ(report, "") << "step " << step << ": " << what;
      }
      mix.Settle();
      mix.CheckAll();
      EXPECT_EQ(Verify(), "");
    }
}

}  // namespace
}  // namespace sarnov::querytest
