// Sub-selects run through the query component: correlated sub-selects at every depth, a
// prepared statement re-run with new parameters, and the plan a sub-select keeps between the
// outer rows.
#include "engine/access/sql/query/QueryFixture.h"

#include "engine/access/sql/vrkQueryProvider.h"

namespace sarnov::querytest {
namespace {

class SubselectTest : public QueryTest {
protected:
  void SetUp() override {
    UseMemory();
    Exec("CREATE TABLE a (id INTEGER, x INTEGER)");
    Exec("CREATE TABLE b (id INTEGER, x INTEGER)");
    Exec("CREATE TABLE c (id INTEGER, x INTEGER)");
    for (const char* r : {"a VALUES (1, 1)", "a VALUES (2, 2)", "a VALUES (3, 3)", "b VALUES (1, 1)", "b VALUES (2, 5)",
                          "c VALUES (1, 2)", "c VALUES (2, 3)"})
      Exec(std::string("INSERT INTO ") + r);
  }
};

// A sub-select whose own sub-select reads the outer row depends on that row as well.
TEST_F(SubselectTest, NestedReferenceToTheOuterRow) {
  EXPECT_EQ(Rows("SELECT a.id FROM a WHERE EXISTS (SELECT * FROM b WHERE EXISTS (SELECT * FROM c WHERE c.x = a.x))"),
            "2,3");
}

// A prepared statement run again reads its sub-selects with the new parameter values.
TEST_F(SubselectTest, RunAgainWithNewParameters) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id FROM a WHERE x IN (SELECT x FROM b WHERE b.id = :p)");
  q.Prepare();
  q.ParamByName("p").SetAsInteger(1);
  q.Open();
  EXPECT_EQ(RowsOf(q), "1");
  q.Close();
  q.ParamByName("p").SetAsInteger(2);
  q.Open();
  EXPECT_EQ(RowsOf(q), "");
}

// A correlated sub-select is planned once for all the outer rows.
TEST_F(SubselectTest, PlannedOnceForAllOuterRows) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT a.id FROM a WHERE EXISTS (SELECT * FROM c WHERE c.x = a.x) AND a.x > (SELECT COUNT(*) FROM b WHERE b.x < a.x)");
  q.Prepare();
  for (int run = 0; run < 2; ++run) {
    const uint64_t before = q.Provider().PlansMade();
    q.Open();
    EXPECT_EQ(RowsOf(q), "2,3");
    // The two sub-selects; the statement's plan, made when it was prepared, serves every run.
    EXPECT_EQ(q.Provider().PlansMade() - before, 2u);
    q.Close();
  }
}

}  // namespace
}  // namespace sarnov::querytest
