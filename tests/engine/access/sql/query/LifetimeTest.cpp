// What a query holds and for how long: a query (or a table dataset) whose database went is
// still safe to close, to give another database and to destroy; Refresh after the statement's
// table was dropped and made again gives the new definition's rows; many prepared statements
// kept alive between their runs hold no table of the memory store.
#include "engine/access/sql/query/QueryFixture.h"

#include <algorithm>
#include <memory>

#include "engine/access/vrkTable.h"

namespace sarnov::querytest {
namespace {

class LifetimeTest : public QueryTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override { MakeDatabase(); }
  void MakeDatabase() {
    if (GetParam()) UseFile();
    else UseMemory();
    Exec("CREATE TABLE t (id INTEGER, g INTEGER, b VARCHAR(10), PRIMARY KEY (id))");
    Exec("CREATE TABLE c (g INTEGER, name VARCHAR(10), PRIMARY KEY (g))");
    for (int i = 1; i <= 9; ++i)
      Exec("INSERT INTO t (id, g, b) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 'b" +
           std::to_string(i) + "')");
    for (int g = 0; g < 3; ++g) Exec("INSERT INTO c (g, name) VALUES (" + std::to_string(g) + ", 'n" + std::to_string(g) + "')");
  }
  // The fixture's own queries go before the database does.
  void DropFixtureQueries() {
    for (auto* q : queries_) delete q;
    queries_.clear();
  }
};

struct TGoneCase {
  const char* Sql;
  bool Live;      // RequestLive
  bool LeftOpen;  // the query is open when the database goes
  bool Exec;      // run by ExecSQL
};

// The database goes while queries name it (open, closed after a run, live, with sub-selects,
// prepared DML keeping its work table, a table dataset): each is then closed, destroyed, or
// given a new database and run again. Checked for freed memory under the sanitizer build.
TEST_P(LifetimeTest, QueriesOutliveTheirDatabase) {
  const TGoneCase Cases[] = {
      {"SELECT id, b FROM t WHERE id > :p ORDER BY id", false, false, false},
      {"SELECT id, b FROM t WHERE id > :p ORDER BY id", false, true, false},
      {"SELECT id, b FROM t WHERE id > :p", true, true, false},
      {"SELECT id, b FROM t WHERE id > :p", true, false, false},
      {"SELECT t.id, c.name FROM t, c WHERE t.g = c.g AND t.id > :p", false, true, false},
      {"SELECT id FROM t WHERE g IN (SELECT g FROM c WHERE c.g >= :p) AND EXISTS (SELECT * FROM c WHERE c.g = t.g)",
       false, true, false},
      {"SELECT g, COUNT(*) FROM t WHERE id > :p GROUP BY g", false, false, false},
      {"UPDATE t SET b = 'u' WHERE id = :p", false, false, true},
      {"INSERT INTO c (g, name) VALUES (:p + 10, 'x')", false, false, true},
      {"DELETE FROM t WHERE id = :p + 100", false, false, true},
  };
  for (const TGoneCase& C : Cases) {
    SCOPED_TRACE(C.Sql);
    DropFixtureQueries();
    db.reset();
    MakeDatabase();
    // q is given another database afterwards; gone is only closed and destroyed.
    auto q = std::make_unique<TVrkQuery>(), gone = std::make_unique<TVrkQuery>();
    for (TVrkQuery* each : {q.get(), gone.get()}) {
      each->SetDataBase(db.get());
      each->SetRequestLive(C.Live);
      each->SetSQLText(C.Sql);
      each->ParamByName("p").SetValue(Variant(each == q.get() ? 1 : 2));
    }
    TVrkTable table;
    table.SetDataBase(db.get());
    table.SetMemory(!GetParam());
    table.SetTableName("t");
    table.Open();
    for (TVrkQuery* each : {q.get(), gone.get()}) {
      if (C.Exec) {
        each->ExecSQL();
      } else {
        each->Open();
        EXPECT_FALSE(RowsOf(*each).empty());
        if (!C.LeftOpen) each->Close();
      }
    }
    DropFixtureQueries();
    db.reset();
    for (TVrkQuery* each : {q.get(), gone.get()}) {
      EXPECT_FALSE(each->Active());
      EXPECT_EQ(each->QueryDataBase(), nullptr);
      each->Close();
    }
    gone.reset();
    EXPECT_FALSE(table.Active());
    table.Close();
    // Given a database again, the query runs as a new one.
    MakeDatabase();
    q->SetDataBase(db.get());
    table.SetDataBase(db.get());
    table.Open();
    EXPECT_EQ(table.RecordCount(), 9);
    if (C.Exec) {
      q->ExecSQL();
      EXPECT_EQ(q->RowsAffected(), C.Sql[0] == 'D' ? 0 : 1);
    } else {
      q->Open();
      EXPECT_FALSE(RowsOf(*q).empty());
    }
    // And goes once more, this time the query first.
    q.reset();
  }
}

// Refresh after the table was dropped and made again with other columns gives what Close and
// Open give: the new definition's columns, whole.
TEST_P(LifetimeTest, RefreshAfterTheTableWasMadeAgain) {
  Exec("CREATE TABLE d (g INTEGER, name VARCHAR(12))");
  Exec("INSERT INTO d (g, name) VALUES (1, 'before')");
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT g, name FROM d WHERE g = :a");
  q.ParamByName("a").SetValue(Variant(1));
  q.Open();
  EXPECT_EQ(RowsOf(q), "1|before");
  q.Refresh();
  EXPECT_EQ(RowsOf(q), "1|before");
  Exec("DROP TABLE d");
  Exec("CREATE TABLE d (name VARCHAR(30), g FLOAT, z INTEGER)");
  Exec("INSERT INTO d (name, g, z) VALUES ('after-the-refresh', 1, 2)");
  q.Refresh();
  EXPECT_EQ(RowsOf(q), "1|after-the-refresh");
  EXPECT_EQ(q.FieldByName("name").Size(), 30);
  EXPECT_EQ(q.FieldByName("g").DataType(), plat::data::TFieldType::ftFloat);
  EXPECT_EQ(Rows("SELECT g, name FROM d WHERE g = 1"), "1|after-the-refresh");
  // The table gone: Refresh fails as Open does and leaves the query closed.
  Exec("DROP TABLE d");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { q.Refresh(); }, &text), 9645u);
  EXPECT_NE(text.find("Table not found"), std::string::npos) << text;
  EXPECT_FALSE(q.Active());
}

// Prepared statements kept alive between their runs give their result tables back: more of
// them than the memory store holds tables run, and run again.
TEST_P(LifetimeTest, ManyLiveStatementsRunAndRunAgain) {
  constexpr int kStatements = 10000;  // the memory store holds at most 1,000 tables
  const char* const kShapes[] = {
      "SELECT id, b FROM t WHERE id = :a",
      "SELECT t.id, c.name FROM t, c WHERE t.g = c.g AND t.id = :a",
      "SELECT g, COUNT(*) FROM t WHERE id <> :a GROUP BY g",
      "SELECT id FROM t WHERE g IN (SELECT g FROM c WHERE g <> :a)",
  };
  std::vector<std::unique_ptr<TVrkQuery>> live;
  auto run = [](TVrkQuery& Q, int A) {
    Q.Close();
    Q.ParamByName("a").SetValue(Variant(A));
    Q.Open();
    const std::string rows = RowsOf(Q);
    Q.Close();
    return rows;
  };
  std::vector<std::string> before, after;
  db->GetTableNames(before, true);
  std::vector<std::string> first;
  for (int i = 0; i < kStatements; ++i) {
    live.push_back(std::make_unique<TVrkQuery>());
    TVrkQuery& q = *live.back();
    q.SetDataBase(db.get());
    q.SetSQLText(kShapes[i % 4]);
    q.Prepare();
    first.push_back(run(q, i % 9 + 1));
    ASSERT_FALSE(first.back().empty()) << i;
  }
  // Between their runs they hold no more tables than the few the store lets closed statements
  // keep.
  db->GetTableNames(after, true);
  EXPECT_LE(after.size(), before.size() + TVrkQuery::KeptResultTables);
  for (const std::string& name : before) EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), "9");
  for (int i = 0; i < kStatements; ++i) ASSERT_EQ(run(*live[static_cast<size_t>(i)], i % 9 + 1), first[static_cast<size_t>(i)]) << i;
}

INSTANTIATE_TEST_SUITE_P(Databases, LifetimeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "File" : "Memory"; });

}  // namespace
}  // namespace sarnov::querytest
