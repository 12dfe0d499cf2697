// A prepared query run again and again with new parameter values: each run's rows replace the
// last run's in the same result table (many rows, none, a few, groups, a join), on a memory
// and on a file database, a live result stays editable after re-runs, and
// the result table kept between runs goes with the query.
#include "engine/access/sql/query/QueryFixture.h"

#include <algorithm>

namespace sarnov::querytest {
namespace {

class ReRunTest : public QueryTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) UseFile();
    else UseMemory();
    Exec("CREATE TABLE t (id INTEGER, g INTEGER, b VARCHAR(10), PRIMARY KEY (id))");
    Exec("CREATE TABLE c (g INTEGER, name VARCHAR(10), PRIMARY KEY (g))");
    if (GetParam()) db->StartTransaction();
    for (int i = 1; i <= 60; ++i)
      Exec("INSERT INTO t (id, g, b) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ", '" +
           (i <= 40 ? "many" : "few") + "')");
    for (int g = 0; g < 3; ++g) Exec("INSERT INTO c (g, name) VALUES (" + std::to_string(g) + ", 'n" + std::to_string(g) + "')");
    if (GetParam()) db->Commit();
  }
  static std::string Run(TVrkQuery& Q, const Variant& Value) {
    Q.Close();
    Q.ParamByName("v").SetValue(Value);
    Q.Open();
    return RowsOf(Q);
  }
  static int Count(const std::string& Rows) {
    return Rows.empty() ? 0 : 1 + static_cast<int>(std::count(Rows.begin(), Rows.end(), ','));
  }
};

TEST_P(ReRunTest, EachRunReplacesTheRowsOfTheLast) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id FROM t WHERE b = :v ORDER BY id");
  // Many rows, then none, a few, one by key-like text, many again: every run its own rows only.
  EXPECT_EQ(Count(Run(q, Variant("many"))), 40);
  EXPECT_EQ(q.RecordCount(), 40);
  EXPECT_EQ(Run(q, Variant("none")), "");
  EXPECT_EQ(q.RecordCount(), 0);
  const std::string few = Run(q, Variant("few"));
  EXPECT_EQ(Count(few), 20);
  EXPECT_EQ(few.substr(0, 6), "41,42,");
  EXPECT_EQ(Count(Run(q, Variant("many"))), 40);
  EXPECT_EQ(Run(q, Variant("none")), "");

  TVrkQuery& key = NewQuery();
  key.SetSQLText("SELECT id, g, b FROM t WHERE id = :v");
  for (int i : {7, 59, 1000, 7, 60}) EXPECT_EQ(Run(key, Variant(i)), i > 60 ? "" : std::to_string(i) + "|" + std::to_string(i % 3) + "|" + (i <= 40 ? "many" : "few")) << i;

  TVrkQuery& grouped = NewQuery();
  grouped.SetSQLText("SELECT g, COUNT(*) FROM t WHERE id > :v GROUP BY g");
  EXPECT_EQ(Run(grouped, Variant(0)), "0|20,1|20,2|20");
  EXPECT_EQ(Run(grouped, Variant(58)), "0|1,2|1");
  EXPECT_EQ(Run(grouped, Variant(60)), "");
  EXPECT_EQ(Run(grouped, Variant(57)), "0|1,1|1,2|1");

  TVrkQuery& joined = NewQuery();
  joined.SetSQLText("SELECT t.id, c.name FROM t, c WHERE t.g = c.g AND t.id = :v");
  for (int i : {5, 6, 61, 4}) EXPECT_EQ(Run(joined, Variant(i)), i > 60 ? "" : std::to_string(i) + "|n" + std::to_string(i % 3)) << i;
}

TEST_P(ReRunTest, ALiveResultStaysEditableAcrossRuns) {
  TVrkQuery& q = NewQuery();
  q.SetRequestLive(true);
  q.SetSQLText("SELECT id, b FROM t WHERE id = :v");
  EXPECT_EQ(Run(q, Variant(3)), "3|many");
  EXPECT_EQ(Run(q, Variant(45)), "45|few");
  ASSERT_TRUE(q.IsLive());
  q.Edit();
  q.FieldByName("b").SetValue(Variant("edited"));
  q.Post();
  EXPECT_EQ(Run(q, Variant(3)), "3|many");
  EXPECT_EQ(Run(q, Variant(45)), "45|edited");
  EXPECT_EQ(Rows("SELECT id FROM t WHERE b = 'edited'"), "45");
}

// The result table a query keeps between runs goes with the query (and with its old text when
// the text changes); it holds none of the source tables, which can be dropped meanwhile.
TEST_P(ReRunTest, TheKeptResultTableGoesWithTheQuery) {
  std::vector<std::string> before, after;
  db->GetTableNames(before, true);
  {
    TVrkQuery q;
    q.SetDataBase(db.get());
    q.SetSQLText("SELECT t.id, c.name FROM t, c WHERE t.g = c.g AND t.id = :v");
    for (int i : {1, 2, 3}) EXPECT_EQ(Run(q, Variant(i)), std::to_string(i) + "|n" + std::to_string(i % 3));
    q.SetSQLText("SELECT id FROM t WHERE id = :v");
    EXPECT_EQ(Run(q, Variant(9)), "9");
    Exec("DROP TABLE c");
    EXPECT_EQ(Run(q, Variant(10)), "10");
    EXPECT_EQ(q.RowsAffected(), 1);
  }
  db->GetTableNames(after, true);
  before.erase(std::remove(before.begin(), before.end(), "c"), before.end());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Databases, ReRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "File" : "Memory"; });

}  // namespace
}  // namespace sarnov::querytest
