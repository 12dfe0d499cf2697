// A prepared statement keeps its plan, bridges and filters between runs and puts each run's
// parameter values into them: re-runs give the rows fresh statements give (many, none, a few;
// joins; sub-selects; a parameter bound with another type), UPDATE, DELETE and INSERT re-run
// against a model, a changed or dropped table makes the statement prepare again, the kept
// tables are given back before another component drops, restructures or empties them, and a
// re-run sees another connection's commits (the statement holds no lock between runs).
#include "engine/access/sql/query/QueryFixture.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "engine/access/sql/vrkQueryProvider.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkBlockIO.h"

namespace sarnov::querytest {
namespace {

// Rows as RowsOf gives them, in sorted order (a plan may walk a join from either side).
std::string Sorted(const std::string& Rows) {
  std::vector<std::string> rows;
  std::stringstream in(Rows);
  for (std::string row; std::getline(in, row, ',');) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
  return out;
}

class KeptPlanTest : public QueryTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) UseFile();
    else UseMemory();
    Exec("CREATE TABLE t (id INTEGER, g INTEGER, b VARCHAR(10), PRIMARY KEY (id))");
    if (GetParam()) Exec("CREATE INDEX tg ON t (g)");
    Exec("CREATE TABLE c (g INTEGER, name VARCHAR(10), PRIMARY KEY (g))");
    if (GetParam()) db->StartTransaction();
    TVrkQuery& ins = NewQuery();
    ins.SetSQLText("INSERT INTO t (id, g, b) VALUES (:id, :g, :b)");
    std::mt19937 rng(20261215);
    for (int i = 1; i <= 120; ++i) {
      ins.ParamByName("id").SetAsInteger(i);
      ins.ParamByName("g").SetAsInteger(static_cast<int32_t>(rng() % 12));
      ins.ParamByName("b").SetAsString(i % 5 == 0 ? "few" : "many");
      ins.ExecSQL();
    }
    for (int g = 0; g < 10; ++g) Exec("INSERT INTO c (g, name) VALUES (" + std::to_string(g) + ", 'n" + std::to_string(g % 4) + "')");
    if (GetParam()) db->Commit();
  }
  // The rows of Q run again with Values (by parameter position).
  static std::string Run(TVrkQuery& Q, const std::vector<Variant>& Values) {
    Q.Close();
    for (size_t i = 0; i < Values.size(); ++i) Q.Params().Items(static_cast<int>(i)).SetValue(Values[i]);
    Q.Open();
    return Sorted(RowsOf(Q));
  }
  // The rows of a statement prepared afresh for Values; with Typed, its parameters take the
  // types Typed's parameters have (a parameter keeps the type of its first value).
  std::string Fresh(const std::string& Sql, const std::vector<Variant>& Values, TVrkQuery* Typed = nullptr) {
    TVrkQuery q;
    q.SetDataBase(db.get());
    q.SetSQLText(Sql);
    if (Typed)
      for (size_t i = 0; i < Values.size(); ++i)
        q.Params().Items(static_cast<int>(i)).DataType = Typed->Params().Items(static_cast<int>(i)).DataType;
    return Run(q, Values);
  }
};

TEST_P(KeptPlanTest, RerunsGiveTheRowsOfFreshStatements) {
  const Variant none(9999), key(17), few(3), many(7);
  const std::vector<std::pair<std::string, std::vector<std::vector<Variant>>>> cases = {
      {"SELECT id, g, b FROM t WHERE id = :v", {{key}, {none}, {Variant(1)}, {key}, {Variant(120)}, {Variant(17.0)}}},
      {"SELECT id FROM t WHERE g = :v", {{many}, {none}, {few}, {Variant(0)}, {many}}},
      {"SELECT id, b FROM t WHERE b = :s AND g < :v", {{Variant("few"), many}, {Variant("none"), many}, {Variant("many"), few}}},
      {"SELECT id FROM t WHERE id > :lo AND id < :hi", {{Variant(10), Variant(20)}, {Variant(50), Variant(40)}, {Variant(0), Variant(200)}}},
      {"SELECT t.id, c.name FROM t JOIN c ON c.g = t.g WHERE t.id = :v", {{key}, {none}, {Variant(5)}, {key}}},
      {"SELECT t.id, c.name FROM t, c WHERE t.g = c.g AND c.g = :v", {{many}, {Variant(11)}, {few}, {none}}},
      {"SELECT c.name, t.id FROM c JOIN t ON t.g = c.g WHERE c.name = :s AND t.id < :v",
       {{Variant("n1"), Variant(60)}, {Variant("n9"), Variant(60)}, {Variant("n2"), Variant(200)}}},
      {"SELECT id FROM t WHERE g = :v AND id IN (SELECT id FROM t WHERE b = 'few')", {{many}, {few}, {none}}},
      {"SELECT id FROM t WHERE EXISTS (SELECT * FROM c WHERE c.g = t.g AND c.name = :s)",
       {{Variant("n3")}, {Variant("none")}, {Variant("n0")}}},
      {"SELECT id FROM t WHERE g IN (SELECT g FROM c WHERE name = :s) AND id < :v",
       {{Variant("n1"), Variant(50)}, {Variant("n2"), Variant(10)}, {Variant("x"), Variant(50)}}},
      {"SELECT g, COUNT(*) FROM t WHERE id > :v GROUP BY g", {{Variant(0)}, {Variant(100)}, {Variant(120)}, {Variant(60)}}},
      {"SELECT id FROM t WHERE :v = 1 AND id < 5", {{Variant(1)}, {Variant(0)}, {Variant(1)}}},
      {"SELECT id FROM t WHERE b = :s OR id = :v", {{Variant("few"), key}, {Variant("zz"), key}, {Variant("zz"), none}}},
      // A correlated EXISTS over a join: the table filter without outer values keeps its rows
      // within a run, the parameter's new value filters again.
      {"SELECT id FROM t WHERE EXISTS (SELECT * FROM t s, c WHERE s.g = t.g AND c.g = s.id AND c.name = :s)",
       {{Variant("n1")}, {Variant("none")}, {Variant("n2")}, {Variant("n1")}}},
      // Outer joins the WHERE makes inner, and one whose Null rows it keeps.
      {"SELECT t.id, c.name FROM t LEFT JOIN c ON c.g = t.g WHERE c.g > :v", {{few}, {none}, {Variant(-1)}}},
      {"SELECT t.id FROM t LEFT JOIN c ON c.g = t.g WHERE c.name IS NULL AND t.id < :v", {{Variant(60)}, {Variant(0)}}},
      {"SELECT t.id, c.name FROM c RIGHT JOIN t ON c.g = t.g WHERE c.g BETWEEN :v AND 5", {{few}, {Variant(0)}, {none}}},
      // MIN, MAX and COUNT(*) over a cross product: one table read (COUNT(*) the row counts),
      // the other one empty in some runs.
      {"SELECT MIN(c.g), MAX(c.name) FROM t, c WHERE t.id > :v", {{Variant(0)}, {Variant(200)}, {Variant(119)}}},
      {"SELECT MAX(t.g) FROM t, c WHERE c.g > :v", {{Variant(0)}, {Variant(9)}, {few}}},
      {"SELECT COUNT(*) FROM t, c WHERE t.id > :v", {{Variant(0)}, {Variant(200)}, {Variant(117)}}},
  };
  for (const auto& [sql, runs] : cases) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText(sql);
    q.Prepare();
    int run = 0;
    for (const std::vector<Variant>& values : runs) {
      const std::string rows = Run(q, values);
      EXPECT_EQ(rows, Fresh(sql, values)) << sql << " run " << run;
      ++run;
    }
  }
}

// Equalities on a whole key seek at once when run again: each run gives what a fresh statement
// gives (or fails as it fails), whatever the parameter's value or type.
TEST_P(KeptPlanTest, KeySeeksGiveTheRowsOfFreshStatements) {
  Exec("CREATE TABLE u (a INTEGER, s VARCHAR(10), v INTEGER, PRIMARY KEY (a, s))");
  Exec("CREATE TABLE w (name VARCHAR(10), n INTEGER, PRIMARY KEY (name))");
  for (int a = 1; a <= 6; ++a)
    for (const char* s : {"x", "y"})
      Exec("INSERT INTO u (a, s, v) VALUES (" + std::to_string(a) + ", '" + s + "', " + std::to_string(a * 10) + ")");
  for (const char* n : {"ab", "abc", "b", "Ab"}) Exec(std::string("INSERT INTO w (name, n) VALUES ('") + n + "', 1)");
  auto outcome = [](const std::function<std::string()>& F) {
    std::string rows;
    try {
      const uint32_t error = ErrorOf([&] { rows = F(); });
      return error != 0 ? "error " + std::to_string(error) : rows;
    } catch (const std::exception& E) {
      return std::string("error ") + E.what();
    }
  };
  const Variant null = Variant::Null();
  const std::vector<std::pair<std::string, std::vector<std::vector<Variant>>>> cases = {
      // An integer key given NULL, a fraction, texts, a float, a value out of its range.
      {"SELECT id, b FROM t WHERE id = :v",
       {{Variant(17)}, {null}, {Variant(17.5)}, {Variant("17")}, {Variant(17)}, {Variant(17.0)},
        {Variant(4294967313.0)}, {Variant(-3)}, {Variant(" 18")}, {Variant(true)}, {Variant("abc")}, {Variant(18)},
        {Variant("")}, {Variant(19)}}},
      {"SELECT id FROM t WHERE :v = id", {{Variant(3)}, {null}, {Variant(4)}}},
      // A text key: an empty text, a trailing '*', other case, too long for the field.
      {"SELECT name FROM w WHERE name = :s",
       {{Variant("ab")}, {Variant("ab*")}, {Variant("")}, {Variant("AB")}, {Variant("abc")}, {null},
        {Variant("abcdefghijklmnop")}, {Variant("b")}, {Variant(12)}, {Variant(1.5)}, {Variant(true)},
        {Variant("ab")}}},
      // A key of two fields given whole and partly.
      {"SELECT a, s, v FROM u WHERE a = :a AND s = :s",
       {{Variant(2), Variant("x")}, {Variant(2), Variant("z")}, {null, Variant("x")}, {Variant(3), null}, {Variant(3), Variant("y")},
        {Variant(3.5), Variant("y")}, {Variant("4"), Variant("x")}, {Variant(4), Variant("x*")}, {Variant(4), Variant("X")},
        {Variant(5), Variant("yyyyyyyyyyyyyyyy")}, {Variant(5), Variant("")}, {Variant(5.0), Variant("y")}, {Variant(6), Variant("x")}}},
      {"SELECT a, s, v FROM u WHERE s = :s AND a = :a",
       {{Variant("y"), Variant(2)}, {Variant("y"), null}, {Variant("q"), Variant(2)}, {Variant("x"), Variant(6)}, {Variant("x"), Variant(6.5)}}},
      {"SELECT a, s, v FROM u WHERE a = :a", {{Variant(4)}, {Variant(9)}, {null}, {Variant(1)}}},
      {"SELECT a, s FROM u WHERE s = :s", {{Variant("y")}, {Variant("q")}, {Variant("x")}}},
      // The inner lookup of a join by the outer row's key.
      {"SELECT c.name, t.id FROM c JOIN t ON t.id = c.g WHERE c.g < :v", {{Variant(5)}, {Variant(0)}, {Variant(11)}}},
      {"SELECT t.id, w.n FROM t JOIN w ON w.name = t.b WHERE t.id = :v", {{Variant(5)}, {Variant(6)}, {null}}},
  };
  for (const auto& [sql, runs] : cases) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText(sql);
    q.Prepare();
    int run = 0;
    for (const std::vector<Variant>& values : runs) {
      const std::string rows = outcome([&] { return Run(q, values); });
      EXPECT_EQ(rows, outcome([&] { return Fresh(sql, values, &q); })) << sql << " run " << run;
      ++run;
    }
  }
}

// A kept seek after its row changed: another statement of the connection changes the key
// itself, a delete inside a transaction is rolled back, the row is put back with the old key.
TEST_P(KeptPlanTest, KeySeeksFollowChangedKeysAndRolledBackDeletes) {
  TVrkQuery& byKey = NewQuery();
  byKey.SetSQLText("SELECT id, g, b FROM t WHERE id = :v");
  TVrkQuery& move = NewQuery();
  move.SetSQLText("UPDATE t SET id = id + 1000, b = 'moved' WHERE id = :k");
  TVrkQuery& remove = NewQuery();
  remove.SetSQLText("DELETE FROM t WHERE id = :k");
  const std::string row = Run(byKey, {Variant(33)});
  ASSERT_NE(row, "");
  move.ParamByName("k").SetAsInteger(33);
  move.ExecSQL();
  EXPECT_EQ(move.RowsAffected(), 1);
  EXPECT_EQ(Run(byKey, {Variant(33)}), "");
  EXPECT_EQ(Run(byKey, {Variant(1033)}), Fresh("SELECT id, g, b FROM t WHERE id = :v", {Variant(1033)}));
  EXPECT_NE(Run(byKey, {Variant(1033)}).find("moved"), std::string::npos);
  move.ExecSQL();
  EXPECT_EQ(move.RowsAffected(), 0);
  // The moved row moves once: its new key is not found again by the same statement.
  move.ParamByName("k").SetAsInteger(1033);
  move.ExecSQL();
  EXPECT_EQ(move.RowsAffected(), 1);
  EXPECT_EQ(Run(byKey, {Variant(2033)}).substr(0, 5), "2033|");
  if (GetParam()) {
    db->StartTransaction();
    remove.ParamByName("k").SetAsInteger(2033);
    remove.ExecSQL();
    EXPECT_EQ(remove.RowsAffected(), 1);
    EXPECT_EQ(Run(byKey, {Variant(2033)}), "");
    remove.ExecSQL();
    EXPECT_EQ(remove.RowsAffected(), 0);
    db->Rollback();
    EXPECT_EQ(Run(byKey, {Variant(2033)}).substr(0, 5), "2033|");
    db->StartTransaction();
    remove.ExecSQL();
    EXPECT_EQ(remove.RowsAffected(), 1);
    db->Commit();
  } else {
    remove.ParamByName("k").SetAsInteger(2033);
    remove.ExecSQL();
    EXPECT_EQ(remove.RowsAffected(), 1);
  }
  EXPECT_EQ(Run(byKey, {Variant(2033)}), "");
  Exec("INSERT INTO t (id, g, b) VALUES (33, 1, 'back')");
  EXPECT_EQ(Run(byKey, {Variant(33)}), "33|1|back");
  EXPECT_EQ(Run(byKey, {Variant(33.0)}), "33|1|back");
}

TEST_P(KeptPlanTest, ASubselectsKeptFilterRowsFollowChangesBetweenRuns) {
  const std::string sql =
      "SELECT id FROM t WHERE EXISTS (SELECT * FROM t s, c WHERE s.g = t.g AND c.g = s.id AND c.name <> :s)";
  TVrkQuery& q = NewQuery();
  q.SetSQLText(sql);
  q.Prepare();
  const std::string before = Run(q, {Variant("n1")});
  EXPECT_EQ(before, Fresh(sql, {Variant("n1")}));
  Exec("INSERT INTO c (g, name) VALUES (11, 'n5')");
  Exec("UPDATE c SET name = 'n1' WHERE g = 2");
  const std::string after = Run(q, {Variant("n1")});
  EXPECT_EQ(after, Fresh(sql, {Variant("n1")}));
  EXPECT_NE(after, before);
}

TEST_P(KeptPlanTest, UpdatesDeletesAndInsertsByKeyRerun) {
  std::map<int, std::pair<int, std::string>> model;
  {
    TVrkQuery& all = NewQuery();
    all.SetSQLText("SELECT id, g, b FROM t");
    all.Open();
    for (all.First(); !all.Eof(); all.Next())
      model[all.FieldByName("id").AsInteger()] = {all.FieldByName("g").AsInteger(), all.FieldByName("b").AsString()};
  }
  TVrkQuery& update = NewQuery();
  update.SetSQLText("UPDATE t SET b = :b, g = g + 1 WHERE id = :k");
  TVrkQuery& remove = NewQuery();
  remove.SetSQLText("DELETE FROM t WHERE id = :k");
  TVrkQuery& insert = NewQuery();
  insert.SetSQLText("INSERT INTO t (id, g, b) VALUES (:k, :g, :b)");
  TVrkQuery& byGroup = NewQuery();
  byGroup.SetSQLText("UPDATE t SET b = :b WHERE g = :g AND id IN (SELECT id FROM t WHERE id < :k)");
  std::mt19937 rng(7);
  for (int op = 0; op < 400; ++op) {
    const int k = static_cast<int>(rng() % 160) + 1;
    const std::string text = "v" + std::to_string(op % 97);
    switch (rng() % 4) {
      case 0: {
        update.ParamByName("b").SetAsString(text);
        update.ParamByName("k").SetAsInteger(k);
        update.ExecSQL();
        auto it = model.find(k);
        EXPECT_EQ(update.RowsAffected(), it == model.end() ? 0 : 1) << op;
        if (it != model.end()) it->second = {it->second.first + 1, text};
        break;
      }
      case 1:
        remove.ParamByName("k").SetAsInteger(k);
        remove.ExecSQL();
        EXPECT_EQ(remove.RowsAffected(), model.erase(k) ? 1 : 0) << op;
        break;
      case 2:
        if (model.count(k)) break;
        insert.ParamByName("k").SetAsInteger(k);
        insert.ParamByName("g").SetAsInteger(k % 7);
        insert.ParamByName("b").SetAsString(text);
        insert.ExecSQL();
        model[k] = {k % 7, text};
        break;
      default: {
        const int g = static_cast<int>(rng() % 12);
        byGroup.ParamByName("b").SetAsString(text);
        byGroup.ParamByName("g").SetAsInteger(g);
        byGroup.ParamByName("k").SetAsInteger(k);
        byGroup.ExecSQL();
        int changed = 0;
        for (auto& [id, row] : model)
          if (row.first == g && id < k) row.second = text, ++changed;
        EXPECT_EQ(byGroup.RowsAffected(), changed) << op;
      }
    }
  }
  std::string expected;
  for (const auto& [id, row] : model)
    expected += (expected.empty() ? "" : ",") + std::to_string(id) + "|" + std::to_string(row.first) + "|" + row.second;
  EXPECT_EQ(Rows("SELECT id, g, b FROM t ORDER BY id"), expected);
}

// A re-run's result table is emptied in one step and holds the rows of its own run only; an
// emptied memory table keeps no block of its old rows.
TEST_P(KeptPlanTest, ARerunsResultHoldsItsOwnRowsOnly) {
  auto blocks = [](TVrkDataSet& D) {
    auto* store = dynamic_cast<TMemoryIOInterface*>(D.TableDef->RecordStore);
    return store ? static_cast<int>(store->BlockCount()) : -1;
  };
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id, b FROM t WHERE id > :v");
  for (int run = 0; run < 30; ++run) {
    const int from = run % 3 == 0 ? 100 : run % 3 == 1 ? 0 : 200;  // 20 rows, 120, none
    const std::string rows = Run(q, {Variant(from)});
    const int expected = std::max(0, 120 - from);
    EXPECT_EQ(q.RecordCount(), expected) << run;
    EXPECT_EQ(q.RowsAffected(), expected) << run;
    EXPECT_EQ(blocks(*q.Provider().ResultDataset()), expected) << run;
  }
  Exec("CREATE TABLE m (id INTEGER, PRIMARY KEY (id))");
  TVrkQuery& fill = NewQuery();
  fill.SetSQLText("INSERT INTO m (id) SELECT id FROM t");
  TVrkTable m;
  m.SetDataBase(db.get());
  m.SetTableName("m");
  m.SetMemory(!GetParam());
  for (int round = 0; round < 5; ++round) {
    fill.ExecSQL();
    Exec("DELETE FROM m");
  }
  fill.ExecSQL();
  m.Open();
  EXPECT_EQ(m.RecordCount(), 120);
  if (!GetParam()) {
    EXPECT_EQ(blocks(m), 120);
  }
}

// Each kind of statement that keeps tables open between runs, run once.
struct TKeepers {
  TVrkQuery *Select, *Join, *Update, *Delete, *Insert;
};

class KeptTablesTest : public KeptPlanTest {
protected:
  TKeepers RunKeepers() {
    TKeepers k{&NewQuery(), &NewQuery(), &NewQuery(), &NewQuery(), &NewQuery()};
    k.Select->SetSQLText("SELECT id, b FROM t WHERE id = :k");
    k.Join->SetSQLText("SELECT t.id, c.name FROM t JOIN c ON c.g = t.g WHERE t.id = :k");
    k.Update->SetSQLText("UPDATE t SET b = 'upd' WHERE id = :k");
    k.Delete->SetSQLText("DELETE FROM t WHERE id = :k");
    k.Insert->SetSQLText("INSERT INTO t (id, g, b) VALUES (:k, 1, 'ins')");
    for (TVrkQuery* q : {k.Select, k.Join}) {
      q->ParamByName("k").SetAsInteger(10);
      q->Open();
      q->Close();
    }
    for (TVrkQuery* q : {k.Update, k.Delete, k.Insert}) {
      q->ParamByName("k").SetAsInteger(q == k.Insert ? 500 : 20);
      q->ExecSQL();
    }
    return k;
  }
};

TEST_P(KeptTablesTest, TablesAreGivenBackBeforeTheyAreEmptiedRestructuredOrDropped) {
  TKeepers k = RunKeepers();
  // Emptied through another component: the statements read the empty table.
  if (!GetParam()) {
    Exec("DELETE FROM t");
  } else {
    TVrkTable other;
    other.SetDataBase(db.get());
    other.SetTableName("t");
    other.SetMemory(!GetParam());
    other.Open();
    other.EmptyTable();
  }
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), "");
  k.Insert->ParamByName("k").SetAsInteger(10);
  k.Insert->ExecSQL();
  k.Update->ParamByName("k").SetAsInteger(10);
  k.Update->ExecSQL();
  EXPECT_EQ(k.Update->RowsAffected(), 1);
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), "10|upd");
  EXPECT_EQ(Run(*k.Join, {Variant(10)}), "10|n1");
  if (GetParam()) {
    // Restructured (a stored table): no "in use"; the statements are prepared again.
    EXPECT_EQ(ErrorOf([&] { Exec("ALTER TABLE t ADD COLUMN x INTEGER"); }), 0u);
    EXPECT_EQ(Run(*k.Select, {Variant(10)}), "10|upd");
    TVrkQuery& star = NewQuery();
    star.SetSQLText("SELECT * FROM t WHERE id = :k");
    EXPECT_EQ(Run(star, {Variant(10)}), "10|1|upd|NULL");
    EXPECT_EQ(Columns(star), "id,g,b,x");
    k.Delete->ParamByName("k").SetAsInteger(10);
    k.Delete->ExecSQL();
    EXPECT_EQ(k.Delete->RowsAffected(), 1);
  }
  // Dropped: no "in use"; a re-run tells the table is not found.
  RunKeepers();
  EXPECT_EQ(ErrorOf([&] { db->DeleteTable("t", !GetParam()); }), 0u);
  for (TVrkQuery* q : {k.Select, k.Join}) {
    std::string text;
    q->Close();
    EXPECT_EQ(ErrorOf([&] { q->Open(); }, &text), 9645u);
    EXPECT_NE(text.find("Table not found"), std::string::npos) << text;
  }
  for (TVrkQuery* q : {k.Update, k.Delete, k.Insert}) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { q->ExecSQL(); }, &text), 9645u);
    EXPECT_NE(text.find("Table not found"), std::string::npos) << text;
  }
  // Made again with another layout: the same statements run on it.
  Exec("CREATE TABLE t (id INTEGER, b VARCHAR(10), g INTEGER, z INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO t (id, b, g, z) VALUES (10, 'new', 2, 5)");
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), "10|new");
  EXPECT_EQ(Run(*k.Join, {Variant(10)}), "10|n2");
  k.Update->ExecSQL();
  EXPECT_EQ(k.Update->RowsAffected(), 1);
  EXPECT_EQ(Rows("SELECT id, b, g, z FROM t"), "10|upd|2|5");
}

// A statement prepared and never run holds its plan's tables too; a renamed table is given
// back as well, and the statement then finds its table gone.
TEST_P(KeptTablesTest, PreparedStatementsGiveTablesBackBeforeARename) {
  TVrkQuery& prepared = NewQuery();
  prepared.SetSQLText("SELECT t.id, c.name FROM t JOIN c ON c.g = t.g WHERE t.id = :k");
  prepared.Prepare();
  TKeepers k = RunKeepers();
  if (GetParam()) {
    EXPECT_EQ(ErrorOf([&] { db->RenameTable("t", "t2"); }), 0u);
    for (TVrkQuery* q : {&prepared, k.Select}) {
      std::string text;
      q->Close();
      q->ParamByName("k").SetAsInteger(10);
      EXPECT_EQ(ErrorOf([&] { q->Open(); }, &text), 9645u);
      EXPECT_NE(text.find("Table not found"), std::string::npos) << text;
    }
    db->RenameTable("t2", "t");
  }
  EXPECT_EQ(ErrorOf([&] { db->DeleteTable("c", !GetParam()); }), 0u);
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), "10|few");
}

TEST_P(KeptTablesTest, AStatementRunsAgainAfterADisconnectAndARollback) {
  TKeepers k = RunKeepers();
  db->Disconnect();
  db->Connect();
  if (!GetParam()) return;  // a memory database's tables go with the connection
  const std::string row = Fresh("SELECT id, b FROM t WHERE id = :k", {Variant(10)});
  const std::string joined = Fresh("SELECT t.id, c.name FROM t JOIN c ON c.g = t.g WHERE t.id = :k", {Variant(10)});
  EXPECT_EQ(row, "10|few");
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), row);
  db->StartTransaction();
  k.Update->ParamByName("k").SetAsInteger(10);
  k.Update->ExecSQL();
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), "10|upd");
  db->Rollback();
  EXPECT_EQ(Run(*k.Select, {Variant(10)}), row);
  EXPECT_EQ(Run(*k.Join, {Variant(10)}), joined);
}

INSTANTIATE_TEST_SUITE_P(Databases, KeptPlanTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "File" : "Memory"; });
INSTANTIATE_TEST_SUITE_P(Databases, KeptTablesTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "File" : "Memory"; });

// A customer's orders through the index on the join column (the index loop: one search of the
// inner table per outer row, its matches read together, their stored bytes copied into the
// result): kept statements, fresh ones and Refresh give the rows of a model of the tables, in
// inner, LEFT and RIGHT forms, for duplicate inner keys, no match, Null join keys, texts at
// their full length and Null values, while rows change between runs (on a shared file: by
// another connection).
class IndexLoopJoinTest : public QueryTest, public ::testing::WithParamInterface<bool> {
protected:
  struct TOrder {
    std::optional<int> Cust;
    int Amount = 0;
    std::optional<std::string> Note;
  };
  void SetUp() override {
    if (GetParam()) UseFile();
    else UseMemory();
    Exec("CREATE TABLE cu (id INTEGER NOT NULL, name VARCHAR(12), PRIMARY KEY (id))");
    Exec("CREATE TABLE o (id INTEGER NOT NULL, cust INTEGER, amount INTEGER, note VARCHAR(20), PRIMARY KEY (id))");
    // A memory table takes no further index: its joins are hashed.
    if (GetParam()) Exec("CREATE INDEX o_cust ON o (cust)");
    for (int c = 1; c <= 40; ++c) {
      names_[c] = c % 7 == 0 ? std::nullopt : std::optional<std::string>("c" + std::to_string(c));
      Exec("INSERT INTO cu (id, name) VALUES (" + std::to_string(c) + ", " + Literal(names_[c]) + ")");
    }
    // Customers 31 to 40 have no orders; every 23rd order has none.
    for (int id = 1; id <= 600; ++id) {
      TOrder o;
      if (id % 23 != 0) o.Cust = 1 + (id * 7919) % 30;
      o.Amount = id * 3 % 97;
      if (id % 5 != 0) o.Note = id % 11 == 0 ? std::string(20, 'x') : "order " + std::to_string(id);
      Put([this](const std::string& Sql) { Exec(Sql); }, id, o);
    }
    if (GetParam()) {
      // Shared from here on, as a second connection needs it.
      db->Disconnect();
      db->SetExclusive(false);
      db->Connect();
    }
  }
  static std::string Literal(const std::optional<std::string>& S) { return S ? "'" + *S + "'" : "NULL"; }
  static std::string Text(const std::optional<std::string>& S) { return S ? *S : "NULL"; }
  static std::string Text(const std::optional<int>& V) { return V ? std::to_string(*V) : "NULL"; }
  // Writes order Id through Run (INSERT, or UPDATE of a row there) and into the model.
  void Put(const std::function<void(const std::string&)>& Run, int Id, const TOrder& O) {
    const std::string values = Text(O.Cust) + ", " + std::to_string(O.Amount) + ", " + Literal(O.Note);
    if (orders_.count(Id))
      Run("UPDATE o SET cust = " + Text(O.Cust) + ", amount = " + std::to_string(O.Amount) + ", note = " + Literal(O.Note) +
          " WHERE id = " + std::to_string(Id));
    else
      Run("INSERT INTO o (id, cust, amount, note) VALUES (" + std::to_string(Id) + ", " + values + ")");
    orders_[Id] = O;
  }
  // The model's rows of each statement for key K.
  std::string Expected(int Form, int K) const {
    std::vector<std::string> rows;
    const auto name = names_.find(K);
    switch (Form) {
      case 0:  // customer K with its orders
      case 1:  // the same, LEFT: a customer without orders once with Nulls
      case 2:  // RIGHT, written the other way round
        if (name == names_.end()) break;
        for (const auto& [id, o] : orders_) {
          if (o.Cust != K) continue;
          if (Form == 0) rows.push_back(std::to_string(K) + "|" + Text(name->second) + "|" + std::to_string(id) + "|" +
                                        std::to_string(o.Amount) + "|" + Text(o.Note));
          else if (Form == 1) rows.push_back(std::to_string(K) + "|" + std::to_string(id) + "|" + Text(o.Note));
          else rows.push_back(std::to_string(K) + "|" + std::to_string(id));
        }
        if (rows.empty() && Form == 1) rows.push_back(std::to_string(K) + "|NULL|NULL");
        if (rows.empty() && Form == 2) rows.push_back(std::to_string(K) + "|NULL");
        break;
      case 3: {  // order K with its customer's name, LEFT
        const auto o = orders_.find(K);
        if (o == orders_.end()) break;
        const auto c = o->second.Cust ? names_.find(*o->second.Cust) : names_.end();
        rows.push_back(std::to_string(K) + "|" + (c == names_.end() ? "NULL" : Text(c->second)));
        break;
      }
      case 4: {  // order K with its customer, inner
        const auto o = orders_.find(K);
        if (o == orders_.end() || !o->second.Cust || !names_.count(*o->second.Cust)) break;
        rows.push_back(std::to_string(K) + "|" + std::to_string(*o->second.Cust));
        break;
      }
      case 5:  // customer K's orders with an amount above 40, in the join's condition
      case 6:  // those below 50, in the WHERE
        if (!names_.count(K)) break;
        for (const auto& [id, o] : orders_)
          if (o.Cust == K && (Form == 5 ? o.Amount > 40 : o.Amount < 50))
            rows.push_back(std::to_string(K) + "|" + std::to_string(id));
        break;
      default: {  // the orders of order K's customer (none for a Null customer)
        const auto o = orders_.find(K);
        if (o == orders_.end() || !o->second.Cust) break;
        for (const auto& [id, other] : orders_)
          if (other.Cust == o->second.Cust) rows.push_back(std::to_string(K) + "|" + std::to_string(id));
      }
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  }
  std::map<int, std::optional<std::string>> names_;
  std::map<int, TOrder> orders_;
};

TEST_P(IndexLoopJoinTest, KeptFreshAndRefreshedJoinsGiveTheModelsRows) {
  const std::vector<std::string> sql = {
      "SELECT c.id, c.name, o.id, o.amount, o.note FROM cu c JOIN o ON o.cust = c.id WHERE c.id = :k",
      "SELECT c.id, o.id, o.note FROM cu c LEFT JOIN o ON o.cust = c.id WHERE c.id = :k",
      "SELECT c.id, o.id FROM o RIGHT JOIN cu c ON o.cust = c.id WHERE c.id = :k",
      "SELECT o.id, c.name FROM o LEFT JOIN cu c ON c.id = o.cust WHERE o.id = :k",
      "SELECT o.id, c.id FROM o JOIN cu c ON c.id = o.cust WHERE o.id = :k",
      // More than the one equality: the inner rows filtered, not only searched.
      "SELECT c.id, o.id FROM cu c JOIN o ON o.cust = c.id AND o.amount > 40 WHERE c.id = :k",
      "SELECT c.id, o.id FROM cu c JOIN o ON o.cust = c.id WHERE c.id = :k AND o.amount < 50",
      // The outer row's key Null for every 23rd order.
      "SELECT o2.id, o.id FROM o o2 JOIN o ON o.cust = o2.cust WHERE o2.id = :k",
  };
  // Customers with many orders, one with a Null name, ones without orders, none at all; orders
  // with a customer, without one (Null key), none at all.
  const std::vector<int> customerKeys = {1, 2, 3, 5, 7, 14, 29, 30, 31, 35, 40, 0, 41, -3};
  const std::vector<int> orderKeys = {1, 11, 23, 46, 100, 599, 600, 0, 601};
  TVrkDataBase other;
  std::unique_ptr<TVrkQuery> change;
  if (GetParam()) {
    ConnectOther(other);
    change = std::make_unique<TVrkQuery>();
    change->SetDataBase(&other);
  }
  // Changes between runs: through the other connection on a file, else through this one.
  auto run = [&](const std::string& Sql) {
    if (!change) return Exec(Sql);
    change->Close();
    change->SetSQLText(Sql);
    change->ExecSQL();
  };
  std::vector<TVrkQuery*> kept;
  for (const std::string& s : sql) {
    kept.push_back(&NewQuery());
    kept.back()->SetSQLText(s);
    kept.back()->Prepare();
  }
  auto check = [&](int Round) {
    for (size_t f = 0; f < sql.size(); ++f) {
      for (int k : f < 3 || f == 5 || f == 6 ? customerKeys : orderKeys) {
        const std::string want = Expected(static_cast<int>(f), k);
        TVrkQuery& q = *kept[f];
        q.Close();
        q.ParamByName("k").SetAsInteger(k);
        q.Open();
        EXPECT_EQ(Sorted(RowsOf(q)), want) << sql[f] << " k=" << k << " round " << Round;
        TVrkQuery fresh;
        fresh.SetDataBase(db.get());
        fresh.SetSQLText(sql[f]);
        fresh.ParamByName("k").SetAsInteger(k);
        fresh.Open();
        EXPECT_EQ(Sorted(RowsOf(fresh)), want) << "fresh " << sql[f] << " k=" << k << " round " << Round;
      }
    }
  };
  check(0);
  // Customer 35 gets orders, customer 3 loses some, an order moves to a Null customer and a
  // Null one to customer 2, a note grows to its full length, a name becomes Null.
  for (int id : {601, 602, 603}) Put(run, id, {35, id % 97, "new " + std::to_string(id)});
  for (const auto& [id, o] : std::map<int, TOrder>(orders_))
    if (o.Cust == 3 && id % 2 == 0) {
      run("DELETE FROM o WHERE id = " + std::to_string(id));
      orders_.erase(id);
    }
  Put(run, 11, {std::nullopt, 4, std::nullopt});
  Put(run, 46, {2, 5, std::string(20, 'y')});
  run("UPDATE cu SET name = NULL WHERE id = 2");
  names_[2] = std::nullopt;
  check(1);
  // Refresh runs the open statement again and shows the change.
  TVrkQuery& q = *kept[0];
  q.Close();
  q.ParamByName("k").SetAsInteger(35);
  q.Open();
  Put(run, 604, {35, 1, std::nullopt});
  q.Refresh();
  EXPECT_EQ(Sorted(RowsOf(q)), Expected(0, 35));
  q.Close();
  for (TVrkQuery* k : kept) k->Close();
  if (change) change->Close();
  change.reset();
  if (GetParam()) other.Disconnect();
}

// A run that fails once its tables are locked for it (a kept integer parameter given a text
// that does not convert, found when the plan searches) gives those locks back: another
// connection writes at once, and the statement runs again.
TEST_P(IndexLoopJoinTest, AFailedRunLeavesNoLockHeld) {
  if (!GetParam()) GTEST_SKIP() << "one connection to a memory database";
  TVrkDataBase other;
  ConnectOther(other);
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT o.id, o.amount FROM cu c JOIN o ON o.cust = c.id WHERE c.id = :k");
  auto rowsOf1 = [&](int Amount) {
    std::vector<std::string> rows;
    for (const auto& [id, o] : orders_)
      if (o.Cust == 1) rows.push_back(std::to_string(id) + "|" + std::to_string(Amount < 0 ? o.Amount : Amount));
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  };
  q.ParamByName("k").SetAsInteger(1);
  q.Open();
  EXPECT_EQ(Sorted(RowsOf(q)), rowsOf1(-1));
  q.Close();
  q.ParamByName("k").SetAsString("abc");
  EXPECT_NE(ErrorOf([&] { q.Open(); }), 0u);
  TVrkQuery theirs;
  theirs.SetDataBase(&other);
  theirs.SetSQLText("UPDATE o SET amount = 1 WHERE cust = 1");
  EXPECT_EQ(ErrorOf([&] { theirs.ExecSQL(); }), 0u);
  q.Close();
  q.ParamByName("k").SetAsInteger(1);
  q.Open();
  EXPECT_EQ(Sorted(RowsOf(q)), rowsOf1(1));
  q.Close();
  other.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Databases, IndexLoopJoinTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "SharedFile" : "Memory"; });

// Two connections to one file: the prepared statements of one hold no lock between runs (the
// other's writes go through at once) and each re-run reads what the other committed.
TEST_F(QueryTest, ARerunSeesAnotherConnectionsCommits) {
  UseFile(false);
  Exec("CREATE TABLE t (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO t (id, v) VALUES (1, 10)");
  Exec("INSERT INTO t (id, v) VALUES (2, 32)");
  TVrkDataBase other;
  ConnectOther(other);
  TVrkQuery read, bump, sum;
  read.SetDataBase(db.get());
  read.SetSQLText("SELECT v FROM t WHERE id = :k");
  bump.SetDataBase(db.get());
  bump.SetSQLText("UPDATE t SET v = v + 1 WHERE id = :k");
  sum.SetDataBase(db.get());
  sum.SetSQLText("SELECT COUNT(*), SUM(v) FROM t WHERE id > :k");
  TVrkQuery theirs;
  theirs.SetDataBase(&other);
  theirs.SetSQLText("UPDATE t SET v = v + 100 WHERE id = :k");
  auto readV = [&](int K) {
    read.Close();
    read.ParamByName("k").SetAsInteger(K);
    read.Open();
    return RowsOf(read);
  };
  EXPECT_EQ(readV(1), "10");
  bump.ParamByName("k").SetAsInteger(1);
  bump.ExecSQL();
  sum.ParamByName("k").SetAsInteger(0);
  sum.Open();
  EXPECT_EQ(RowsOf(sum), "2|43");
  sum.Close();
  for (int round = 0; round < 3; ++round) {
    // Their update needs the write lock of t: nothing of ours holds a lock now.
    theirs.ParamByName("k").SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { theirs.ExecSQL(); }), 0u) << round;
    EXPECT_EQ(readV(1), std::to_string(111 + 101 * round)) << round;
    bump.ExecSQL();
    EXPECT_EQ(readV(1), std::to_string(112 + 101 * round)) << round;
  }
  TVrkQuery add;
  add.SetDataBase(&other);
  add.SetSQLText("INSERT INTO t (id, v) VALUES (3, 5)");
  add.ExecSQL();
  sum.Open();
  EXPECT_EQ(RowsOf(sum), "3|" + std::to_string(32 + 5 + 112 + 202));
  sum.Close();
  EXPECT_EQ(readV(1), "314");
  read.Close();
  other.Disconnect();
}

}  // namespace
}  // namespace sarnov::querytest
