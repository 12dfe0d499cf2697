// Moving about in a SELECT's result (no ORDER BY, GROUP BY or DISTINCT: rows in the order the
// statement made them): First/Last/Next/Prior, record numbers, bookmarks and Locate over an
// empty result, one row and many, read-only and live; Refresh after the source changed; and a
// prepared statement run again after its table grew or shrank between its runs (what a run
// kept of the table is read afresh); a kept statement whose runs give one row, none or several
// answers every move as a fresh statement does, also when another connection changed the row.
#include "engine/access/sql/query/QueryFixture.h"
#include "engine/access/vrkTable.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace sarnov::querytest {
namespace {

class ResultNavigationTest : public QueryTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) UseFile();
    else UseMemory();
    Exec("CREATE TABLE t (id INTEGER, g INTEGER, b VARCHAR(10), PRIMARY KEY (id))");
    for (int i = 1; i <= 7; ++i) Insert(i);
  }
  void Insert(int Id) {
    Exec("INSERT INTO t (id, g, b) VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 3) + ", 'b" +
         std::to_string(Id) + "')");
  }
  // The ids from the current row to the end (Next) or to the start (Prior).
  static std::string Walk(TVrkQuery& Q, bool Forward) {
    std::string out;
    while (Forward ? !Q.Eof() : !Q.Bof()) {
      out += (out.empty() ? "" : ",") + Q.FieldByName("id").AsString();
      if (Forward) Q.Next();
      else Q.Prior();
    }
    return out;
  }
};

struct TNavCase {
  const char* Where;
  const char* Ids;  // in result order
};

TEST_P(ResultNavigationTest, MovesNumbersBookmarksAndLocatesOverPlainResults) {
  const TNavCase cases[] = {
      {"id > 100", ""},
      {"id = 4", "4"},
      {"g = 1", "1,4,7"},
      {"id > 0", "1,2,3,4,5,6,7"},
  };
  for (bool live : {false, true}) {
    for (const TNavCase& c : cases) {
      SCOPED_TRACE(std::string(c.Where) + (live ? " live" : ""));
      TVrkQuery& q = NewQuery();
      q.SetRequestLive(live);
      q.SetSQLText(std::string("SELECT id, b FROM t WHERE ") + c.Where);
      q.Open();
      EXPECT_EQ(q.IsLive(), live);
      const std::string ids = c.Ids;
      const int n = ids.empty() ? 0 : static_cast<int>(std::count(ids.begin(), ids.end(), ',')) + 1;
      EXPECT_EQ(q.RecordCount(), n);
      q.First();
      EXPECT_EQ(Walk(q, true), ids);
      q.Last();
      std::string back = Walk(q, false), reversed;
      for (size_t end = back.size(); end != std::string::npos && !back.empty();) {
        const size_t comma = back.rfind(',', end - 1);
        const size_t from = comma == std::string::npos ? 0 : comma + 1;
        reversed += (reversed.empty() ? "" : ",") + back.substr(from, end - from);
        if (comma == std::string::npos) break;
        end = comma;
      }
      EXPECT_EQ(reversed, ids);
      if (n == 0) {
        EXPECT_TRUE(q.Eof());
        EXPECT_TRUE(q.Bof());
        EXPECT_FALSE(q.Locate("id", Variant(4), {}));
        continue;
      }
      // Record numbers count from 1 in result order, read and set.
      q.First();
      for (int i = 1; i <= n; ++i, q.Next()) EXPECT_EQ(q.RecNo(), i);
      q.SetRecNo(n);
      EXPECT_EQ(q.RecNo(), n);
      q.Last();
      const std::string lastId = q.FieldByName("id").AsString();
      EXPECT_EQ(q.RecNo(), n);
      // A bookmark leads back to its row from anywhere.
      const plat::data::TBookmark mark = q.GetBookmark();
      q.First();
      q.GotoBookmark(mark);
      EXPECT_EQ(q.FieldByName("id").AsString(), lastId);
      EXPECT_EQ(q.RecNo(), n);
      // Locate finds the first row of a value, and a value not there leaves the row as it was.
      q.First();
      const std::string firstId = q.FieldByName("id").AsString();
      EXPECT_TRUE(q.Locate("b", Variant("b" + lastId), {}));
      EXPECT_EQ(q.FieldByName("id").AsString(), lastId);
      EXPECT_FALSE(q.Locate("id", Variant(999), {}));
      EXPECT_EQ(q.FieldByName("id").AsString(), lastId);
      EXPECT_TRUE(q.Locate("id", Variant(std::stoi(firstId)), {}));
      EXPECT_EQ(q.RecNo(), 1);
    }
  }
}

TEST_P(ResultNavigationTest, RefreshShowsTheSourceAsItStandsNow) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id, b FROM t WHERE g = 1");
  q.Open();
  EXPECT_EQ(RowsOf(q), "1|b1,4|b4,7|b7");
  Insert(10);
  Exec("UPDATE t SET b = 'x' WHERE id = 4");
  Exec("DELETE FROM t WHERE id = 1");
  q.Refresh();
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_EQ(RowsOf(q), "4|x,7|b7,10|b10");
  q.Last();
  EXPECT_EQ(q.RecNo(), 3);
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 10);
  Exec("DELETE FROM t WHERE g = 1");
  q.Refresh();
  EXPECT_EQ(q.RecordCount(), 0);
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(RowsOf(q), "");
}

// Between runs a prepared statement gives back the rows and index paths its run read; a table
// that grew by several index levels (or shrank) meanwhile is read afresh by the next run.
TEST_P(ResultNavigationTest, APreparedStatementRunsAgainAfterItsTableGrewAndShrank) {
  TVrkQuery& point = NewQuery();
  point.SetSQLText("SELECT id, b FROM t WHERE id = :a");
  point.Prepare();
  TVrkQuery& range = NewQuery();
  range.SetSQLText("SELECT COUNT(*), SUM(id) FROM t WHERE id > :a");
  range.Prepare();
  TVrkQuery& join = NewQuery();
  join.SetSQLText("SELECT t.id, u.id FROM t, t u WHERE u.id = t.id + 1 AND t.g = :a");
  join.Prepare();
  auto run = [](TVrkQuery& Q, int A) {
    Q.Close();
    Q.ParamByName("a").SetValue(Variant(A));
    Q.Open();
    const std::string rows = RowsOf(Q);
    Q.Close();
    return rows;
  };
  EXPECT_EQ(run(point, 5), "5|b5");
  EXPECT_EQ(run(range, 5), "2|13");
  EXPECT_EQ(run(join, 0), "3|4,6|7");
  for (int i = 8; i <= 3000; ++i) Insert(i);
  EXPECT_EQ(run(point, 2999), "2999|b2999");
  EXPECT_EQ(run(range, 2990), "10|29955");
  EXPECT_EQ(run(point, 5), "5|b5");
  std::string ids;
  for (int i = 3; i < 3000; i += 3) ids += (ids.empty() ? "" : ",") + std::to_string(i) + "|" + std::to_string(i + 1);
  EXPECT_EQ(run(join, 0), ids);
  Exec("DELETE FROM t WHERE id > 6");
  EXPECT_EQ(run(point, 2999), "");
  EXPECT_EQ(run(point, 6), "6|b6");
  EXPECT_EQ(run(range, 0), "6|21");
  EXPECT_EQ(run(join, 0), "3|4");
}

// A closed statement may keep its result table for its next run; the table goes when the
// statement's text changes, when it is unprepared and when the query goes.
TEST_P(ResultNavigationTest, AKeptResultTableGoesWithItsStatement) {
  std::vector<std::string> before;
  db->GetTableNames(before, true);
  auto tables = [&] {
    std::vector<std::string> now;
    db->GetTableNames(now, true);
    return now.size() - before.size();
  };
  {
    TVrkQuery q;
    q.SetDataBase(db.get());
    q.SetSQLText("SELECT id FROM t WHERE g = 1");
    q.Open();
    q.Close();
    EXPECT_LE(tables(), 1u);
    q.Open();
    EXPECT_EQ(RowsOf(q), "1,4,7");
    q.Close();
    q.SetSQLText("SELECT b FROM t WHERE id = 2");
    EXPECT_EQ(tables(), 0u);
    q.Open();
    EXPECT_EQ(RowsOf(q), "b2");
    q.Close();
    q.Unprepare();
    EXPECT_EQ(tables(), 0u);
    q.Open();
    EXPECT_EQ(RowsOf(q), "b2");
    q.Close();
  }
  EXPECT_EQ(tables(), 0u);
  // A statement keeping its table across a disconnect of its database runs again after it
  // (a "MEMORY" database loses its tables when disconnected).
  if (!GetParam()) return;
  TVrkQuery& kept = NewQuery();
  kept.SetSQLText("SELECT id FROM t WHERE id < 3");
  kept.Open();
  kept.Close();
  db->Disconnect();
  db->Connect();
  kept.Open();
  EXPECT_EQ(RowsOf(kept), "1,2");
  kept.Close();
}

// A plain result is written without index upkeep per row, its record-id index built once when
// the fill ends; inside a transaction its rows still go in one by one through that index. Both
// ways answer every move alike, at sizes of one leaf, a full leaf and several leaves, read-only
// and live (rows added, changed and deleted afterwards), filtered and refreshed.
TEST_P(ResultNavigationTest, ResultsMadeInOnePassMoveAsResultsMadeRowByRow) {
  if (!GetParam()) GTEST_SKIP() << "a memory database runs no transaction";
  for (const char* table : {"a", "c"})
    Exec(std::string("CREATE TABLE ") + table + " (id INTEGER, b VARCHAR(10), PRIMARY KEY (id))");
  db->StartTransaction();
  for (const char* table : {"a", "c"}) {
    for (int i = 1; i <= 1500; ++i)
      Exec(std::string("INSERT INTO ") + table + " (id, b) VALUES (" + std::to_string(i) + ", 'b" +
           std::to_string(i) + "')");
  }
  db->Commit();
  auto id = [](TVrkQuery& Q) { return Q.FieldByName("id").AsString(); };
  auto describe = [&](TVrkQuery& Q, int N) {
    std::string out = "count " + std::to_string(Q.RecordCount());
    Q.First();
    out += " fwd " + Walk(Q, true);
    Q.Last();
    out += " back " + Walk(Q, false);
    for (int k : {1, 2, 269, 270, 271, 541, N - 1, N}) {
      if (k < 1 || k > N) continue;
      Q.SetRecNo(k);
      out += " @" + std::to_string(k) + "=" + id(Q) + "/" + std::to_string(Q.RecNo());
    }
    Q.SetRecNo((N + 1) / 2);
    const plat::data::TBookmark mark = Q.GetBookmark();
    Q.First();
    Q.GotoBookmark(mark);
    out += " mark " + id(Q) + "/" + std::to_string(Q.RecNo());
    out += Q.Locate("b", Variant("b" + std::to_string(N)), {}) ? " locate " + std::to_string(Q.RecNo()) : " -";
    Q.SetFilter("id > " + std::to_string(N - 5));
    Q.SetFiltered(true);
    Q.Last();
    out += " filtered " + std::to_string(Q.RecordCount()) + " last " + id(Q);
    Q.First();
    out += " first " + id(Q);
    Q.SetFiltered(false);
    Q.Refresh();
    out += " refreshed " + std::to_string(Q.RecordCount());
    // Live: a row added at the end, one changed, one deleted.
    if (!Q.IsLive()) return out;
    Q.Last();
    Q.Append();
    Q.FieldByName("id").SetValue(Variant(5000 + N));
    Q.FieldByName("b").SetValue(Variant(std::string("new")));
    Q.Post();
    out += " added " + std::to_string(Q.RecordCount()) + " " + id(Q) + "/" + std::to_string(Q.RecNo());
    Q.Last();
    out += " last " + id(Q) + "/" + std::to_string(Q.RecNo());
    Q.SetRecNo(1);
    Q.Edit();
    Q.FieldByName("b").SetValue(Variant(std::string("x")));
    Q.Post();
    Q.First();
    out += " changed " + Q.FieldByName("b").AsString();
    if (N >= 2) {
      Q.SetRecNo(2);
      Q.Delete();
    }
    out += " deleted " + std::to_string(Q.RecordCount());
    Q.First();
    out += " fwd " + Walk(Q, true);
    Q.Last();
    out += " back " + Walk(Q, false);
    return out;
  };
  for (bool live : {false, true}) {
    for (int n : {1, 269, 270, 271, 1500}) {
      SCOPED_TRACE(std::to_string(n) + (live ? " live" : ""));
      std::string ways[2];
      for (int way = 0; way < 2; ++way) {
        // One pass outside a transaction; row by row inside one.
        if (way == 1) db->StartTransaction();
        TVrkQuery& q = NewQuery();
        q.SetRequestLive(live);
        q.SetSQLText(std::string("SELECT id, b FROM ") + (way == 0 ? "a" : "c") + " WHERE id <= " +
                     std::to_string(n));
        q.Open();
        EXPECT_EQ(q.IsLive(), live);
        ways[way] = describe(q, n);
        q.Close();
        if (way == 1) db->Commit();
      }
      EXPECT_EQ(ways[0], ways[1]);
      // The live runs before took rows out of the tables (the same from both).
      if (!live) {
        EXPECT_EQ(ways[0].rfind("count " + std::to_string(n) + " ", 0), 0u);
      }
    }
  }
}

// What every move over a small result answers, as text: count, walks both ways, record numbers,
// a bookmark, Locate, a filter, Refresh, the columns' read-only state; a live row edited and
// put back as it was, then deleted (PutBack puts it back into the table).
std::string Describe(TVrkQuery& Q, const std::function<void(const std::string&, const std::string&)>& PutBack) {
  auto id = [&] { return Q.FieldByName("id").AsString(); };
  std::string out = std::string(Q.IsLive() ? "live" : "read-only") + " count " + std::to_string(Q.RecordCount()) +
                    (Q.Bof() ? " bof" : "") + (Q.Eof() ? " eof" : "");
  for (int i = 0; i < Q.FieldCount(); ++i)
    if (Q.Fields()[i].Visible()) out += std::string(" ") + Q.Fields()[i].FieldName() + (Q.Fields()[i].ReadOnly() ? ":ro" : ":rw");
  const int n = Q.RecordCount();
  std::string rows;
  for (Q.First(); !Q.Eof(); Q.Next()) rows += (rows.empty() ? "" : ",") + id() + "|" + Q.FieldByName("b").AsString();
  out += " rows " + rows;
  Q.Last();
  out += " last " + (Q.Eof() && Q.Bof() ? std::string("-") : id());
  Q.Prior();
  out += std::string(" prior ") + (Q.Bof() ? "bof" : id());
  Q.First();
  Q.Next();
  out += std::string(" next ") + (Q.Eof() ? "eof" : id());
  Q.MoveBy(-5);
  out += std::string(" back ") + (Q.Bof() ? "bof" : "") + (Q.Eof() && !Q.Bof() ? "eof" : "");
  out += Q.Locate("id", Variant(999), {}) ? " found 999" : " no 999";
  if (n == 0) return out;
  for (int k = 1; k <= n; ++k) {
    Q.SetRecNo(k);
    out += " @" + std::to_string(k) + "=" + id() + "/" + std::to_string(Q.RecNo());
  }
  Q.Last();
  const std::string lastId = id(), lastB = Q.FieldByName("b").AsString();
  const plat::data::TBookmark mark = Q.GetBookmark();
  Q.First();
  out += std::string(" valid ") + (Q.BookmarkValid(mark) ? "1" : "0") + " same " +
         std::to_string(Q.CompareBookmarks(mark, Q.GetBookmark()) == 0);
  Q.GotoBookmark(mark);
  out += " mark " + id() + "/" + std::to_string(Q.RecNo());
  Q.First();
  out += Q.Locate("b", Variant(lastB), {}) ? " locate " + id() + "/" + std::to_string(Q.RecNo()) : " not located";
  Q.SetFilter("id > " + lastId);
  Q.SetFiltered(true);
  out += " filtered " + std::to_string(Q.RecordCount()) + (Q.Eof() ? " eof" : "");
  Q.SetFiltered(false);
  Q.Refresh();
  out += " refreshed " + std::to_string(Q.RecordCount()) + " " + id();
  if (!Q.IsLive()) {
    try {
      Q.Edit();
    } catch (const std::exception& e) {
      out += std::string(" edit refused: ") + e.what();
    }
    if (Q.State() == plat::data::TDataSetState::dsEdit) Q.Cancel();
    return out;
  }
  Q.First();
  const std::string was = Q.FieldByName("b").AsString();
  Q.Edit();
  Q.FieldByName("b").SetValue(Variant(std::string("x")));
  Q.Post();
  out += " edited " + Q.FieldByName("b").AsString() + " count " + std::to_string(Q.RecordCount());
  Q.Edit();
  Q.FieldByName("b").SetValue(Variant(was));
  Q.Post();
  // A one-row result's row deleted through it (and put back into the table afterwards: a
  // row put back may stand elsewhere in the table's order, which a longer result shows).
  if (n != 1) return out;
  const std::string firstId = id();
  Q.Delete();
  out += " deleted " + std::to_string(Q.RecordCount());
  PutBack(firstId, was);
  return out;
}

// A kept statement's run whose result is one row writes it over the last run's one row; each
// run of it answers every move as a fresh statement's result does, whatever the runs before
// left (no row, one, several; a row edited through a live result; a value that does not
// convert; a row changed by another statement between runs).
TEST_P(ResultNavigationTest, AKeptOneRowResultMovesAsAFreshStatementsResult) {
  const Variant null = Variant::Null();
  struct TRuns {
    const char* Sql;
    std::vector<Variant> Values;
  };
  const TRuns cases[] = {
      {"SELECT id, b FROM t WHERE id = :a",
       {Variant(4), Variant(4), Variant(999), Variant(5), null, Variant(6), Variant("abc"), Variant(6), Variant("7"),
        Variant(7.0), Variant(2.5), Variant(3), Variant(3)}},
      {"SELECT id, b FROM t WHERE :a = id", {Variant(2), Variant(1), Variant(0), Variant(1)}},
      {"SELECT id, b FROM t WHERE id >= :a", {Variant(7), Variant(5), Variant(7), Variant(8), Variant(6), Variant(7), Variant(7)}},
      {"SELECT b, id FROM t WHERE g = :a AND id > 3", {Variant(0), Variant(2), Variant(1), Variant(0), Variant(0)}},
  };
  auto outcome = [](const std::function<std::string()>& F) {
    std::string text;
    const uint32_t error = ErrorOf([&] { text = F(); });
    return error != 0 ? "error " + std::to_string(error) : text;
  };
  for (bool live : {false, true}) {
    for (const TRuns& c : cases) {
      TVrkQuery& kept = NewQuery();
      kept.SetRequestLive(live);
      kept.SetSQLText(c.Sql);
      kept.Prepare();
      for (size_t run = 0; run < c.Values.size(); ++run) {
        SCOPED_TRACE(std::string(c.Sql) + (live ? " live" : "") + " run " + std::to_string(run));
        // Between runs another statement changes the row the next run reads.
        if (run == 5) Exec("UPDATE t SET b = 'changed' WHERE id = 6");
        if (run == 9) Exec("UPDATE t SET b = 'b6' WHERE id = 6");
        auto describe = [&](TVrkQuery& Q) {
          return outcome([&] {
            Q.Close();
            Q.ParamByName("a").SetValue(c.Values[run]);
            Q.Open();
            return Describe(Q, [&](const std::string& Id, const std::string& B) {
              Exec("INSERT INTO t (id, g, b) VALUES (" + Id + ", " + std::to_string(std::stoi(Id) % 3) + ", '" + B + "')");
            });
          });
        };
        TVrkQuery fresh;
        fresh.SetDataBase(db.get());
        fresh.SetRequestLive(live);
        fresh.SetSQLText(c.Sql);
        fresh.ParamByName("a").DataType = kept.ParamByName("a").DataType;
        const std::string got = describe(kept);
        EXPECT_EQ(got, describe(fresh));
      }
      Exec("UPDATE t SET b = 'b6' WHERE id = 6");
    }
  }
  EXPECT_EQ(Rows("SELECT id, b FROM t WHERE id = 6"), "6|b6");
}

// Another connection changes, deletes and puts back the row between runs of a kept statement
// whose result is that one row: each run gives what a fresh statement gives.
TEST_F(QueryTest, AKeptOneRowResultFollowsAnotherConnection) {
  UseFile(false);
  Exec("CREATE TABLE t (id INTEGER NOT NULL, v INTEGER, PRIMARY KEY (id))");
  Exec("INSERT INTO t (id, v) VALUES (1, 10)");
  Exec("INSERT INTO t (id, v) VALUES (2, 20)");
  TVrkDataBase other;
  other.SetDataBaseName(dir_ + "/q.vrk");
  other.Connect();
  auto theirs = [&](const std::string& Sql) {
    TVrkQuery q;
    q.SetDataBase(&other);
    q.SetSQLText(Sql);
    q.ExecSQL();
  };
  TVrkQuery& kept = NewQuery();
  kept.SetSQLText("SELECT id, v FROM t WHERE id = :k");
  kept.Prepare();
  auto run = [&](TVrkQuery& Q) {
    Q.Close();
    Q.ParamByName("k").SetAsInteger(1);
    Q.Open();
    std::string out = RowsOf(Q) + " count " + std::to_string(Q.RecordCount());
    Q.Close();
    return out;
  };
  auto fresh = [&] {
    TVrkQuery q;
    q.SetDataBase(db.get());
    q.SetSQLText("SELECT id, v FROM t WHERE id = :k");
    return run(q);
  };
  const char* changes[] = {
      "UPDATE t SET v = 11 WHERE id = 1", "DELETE FROM t WHERE id = 1", "INSERT INTO t (id, v) VALUES (1, 12)",
      "UPDATE t SET id = 3 WHERE id = 1", "UPDATE t SET id = 1, v = 13 WHERE id = 2", "UPDATE t SET v = 14 WHERE id = 1",
  };
  const std::string expected[] = {"1|11 count 1", " count 0", "1|12 count 1", " count 0", "1|13 count 1", "1|14 count 1"};
  EXPECT_EQ(run(kept), "1|10 count 1");
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(changes[i]);
    theirs(changes[i]);
    EXPECT_EQ(run(kept), expected[i]);
    EXPECT_EQ(fresh(), expected[i]);
  }
  other.Disconnect();
}

// A plain read-only result of one row or none is read from the fill's copy of its row; it
// answers every move, record number, bookmark, Locate, filter and Refresh as a result read
// through its table does (DISTINCT's, which is read so), run after run of kept statements,
// also when the source row changes between runs or while the result is open.
TEST_P(ResultNavigationTest, AResultOfOneRowOrNoneAnswersAsItsTableDoes) {
  TVrkQuery& served = NewQuery();
  served.SetSQLText("SELECT id, b FROM t WHERE id = :a");
  served.Prepare();
  TVrkQuery& table = NewQuery();
  table.SetSQLText("SELECT DISTINCT id, b FROM t WHERE id = :a");
  table.Prepare();
  const int values[] = {4, 4, 999, 5, 5, 0, 0, 6, 4};
  for (size_t run = 0; run < std::size(values); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run == 4) Exec("UPDATE t SET b = 'x5' WHERE id = 5");
    auto describe = [&](TVrkQuery& Q) {
      Q.Close();
      Q.ParamByName("a").SetAsInteger(values[run]);
      Q.Open();
      std::string out = Describe(Q, [](const std::string&, const std::string&) {});
      // Moves from the row each way, and from each end.
      Q.First();
      Q.Next();
      out += std::string(" next ") + (Q.Eof() ? "eof" : "") + (Q.Bof() ? " bof" : "");
      Q.Prior();
      out += std::string(" prior ") + (Q.Bof() ? "bof" : Q.FieldByName("id").AsString());
      Q.Last();
      Q.Next();
      Q.First();
      out += " first " + (Q.Eof() ? std::string("-") : Q.FieldByName("id").AsString() + "/" + std::to_string(Q.RecNo()));
      if (Q.Eof()) return out;
      // The source row changes while the result is open: Refresh shows it, the moves follow.
      const std::string id = Q.FieldByName("id").AsString(), was = Q.FieldByName("b").AsString();
      Exec("UPDATE t SET b = 'y' WHERE id = " + id);
      Q.Refresh();
      out += " refreshed " + RowsOf(Q);
      Q.Last();
      out += " last " + Q.FieldByName("b").AsString() + "/" + std::to_string(Q.RecNo());
      Exec("UPDATE t SET b = '" + was + "' WHERE id = " + id);
      return out;
    };
    const std::string got = describe(served);
    EXPECT_EQ(got, describe(table));
    if (values[run] == 4) EXPECT_NE(got.find("rows 4|b4"), std::string::npos) << got;
  }
  // Another dataset changes the open result's table: the result's reads follow the table.
  TVrkTable other;
  other.SetDataBase(db.get());
  other.SetMemory(true);
  other.SetTableName(served.TableName());
  other.Open();
  served.First();
  other.First();
  other.Edit();
  other.FieldByName("b").SetValue(Variant(std::string("z")));
  other.Post();
  served.First();
  EXPECT_EQ(RowsOf(served), "4|z");
  served.First();
  EXPECT_EQ(served.RecNo(), 1);
  other.Delete();
  served.First();
  EXPECT_TRUE(served.Eof());
  other.Close();
}

INSTANTIATE_TEST_SUITE_P(Databases, ResultNavigationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "File" : "Memory"; });

}  // namespace
}  // namespace sarnov::querytest
