// The WHERE split and the planner: pushed-down filters, join terms, the provider tree's
// shape and names, FROM trees kept whole, and the plan's refusals.
#include <gtest/gtest.h>

#include "engine/access/sql/join/JoinFixture.h"
#include "engine/core/expr/vrkExprPrinter.h"

namespace sarnov::jointest {
namespace {

using FT = TFieldType;
using V = std::vector<std::string>;

class PlanTest : public ::testing::Test {
protected:
  void SetUp() override {
    const TColumns cols = {{"ID", FT::ftInteger, 0}, {"X", FT::ftInteger, 0}, {"Y", FT::ftInteger, 0},
                           {"K", FT::ftInteger, 0}, {"Z", FT::ftInteger, 0}};
    d.AddTable("a", cols, {{1, 1, 0, 7, 2}, {2, 2, 0, 8, 3}, {3, 1, 0, 9, 4}});
    d.AddTable("b", cols, {{1, 0, 2, 7, 0}, {2, 0, 5, 8, 0}, {3, 0, 2, 6, 0}});
    d.AddTable("c", cols, {{1, 0, 0, 7, 3}, {2, 0, 0, 8, 0}});
  }
  // "table:filter" for each pushed-down filter.
  V Filters() const {
    V out;
    for (int32_t i = 0; i < d.selects->Count(); ++i) {
      const TVrkSelectItem* s = d.selects->GetItem(i);
      if (s->Root()) out.push_back(s->TableName + ":" + PrintExprTree(s->Root()));
    }
    return out;
  }
  TJoinDb d;
};

TEST_F(PlanTest, PlannerCases) {
  struct Case {
    const char* sql;
    const char* root;      // the root provider's name
    int joinTerms;
    bool complete;         // the WHERE went whole into filters and joins
    V rows;                // sorted
  } cases[] = {
      {"SELECT a.ID, b.ID FROM a, b WHERE a.X = 1 AND b.Y = 2 AND a.ID = b.ID", "a.b", 1, true, {"1|1", "3|3"}},
      {"SELECT a.ID, b.ID FROM a, b WHERE a.X = 2 OR b.Y = 5", "a.b", 0, false,
       {"1|2", "2|1", "2|2", "2|3", "3|2"}},
      {"SELECT a.ID, c.ID FROM a, b, c WHERE a.ID = b.ID AND b.K = c.K", "a.b.c", 2, true, {"1|1", "2|2"}},
      {"SELECT a.ID, c.ID FROM a, b, c WHERE a.ID = b.ID", "a.b.c", 1, true,
       {"1|1", "1|2", "2|1", "2|2", "3|1", "3|2"}},
      // Both tables of the second term are new: the pair is cross-joined to the tree.
      {"SELECT a.ID, c.ID FROM a, b, c, b b2 WHERE a.ID = b.ID AND c.K = b2.K", "a.b.c.b", 2, true,
       {"1|1", "1|2", "2|1", "2|2", "3|1", "3|2"}},
      // A comma element that is a join keeps its ON; the next is cross-joined in FROM order.
      {"SELECT a.ID, b.ID, c.ID FROM a JOIN b ON a.ID = b.ID, c WHERE c.Z = 3", "a.b.c", 0, true,
       {"1|1|1", "2|2|1", "3|3|1"}},
      {"SELECT a.ID, c.ID FROM a JOIN b ON a.ID = b.ID, c JOIN b b2 ON c.ID = b2.ID WHERE a.K = c.K", "",
       0, true, {}},
  };
  for (const Case& c : cases) {
    TResult r = d.Run(c.sql);
    if (std::string(c.root).empty()) {
      EXPECT_FALSE(r.Ok) << c.sql;
      EXPECT_EQ(r.Error, "Multi select joins not yet implemented") << c.sql;
      continue;
    }
    ASSERT_TRUE(r.Ok) << c.sql << ": " << r.Error;
    EXPECT_EQ(d.plan->Root()->Name(), c.root) << c.sql;
    EXPECT_EQ(d.joins->Count(), c.joinTerms) << c.sql;
    EXPECT_EQ(d.analyser->CheckAnalysisComplete(), c.complete) << c.sql;
    EXPECT_EQ(r.Sorted(), c.rows) << c.sql;
  }
}

TEST_F(PlanTest, PushDownAndRefusals) {
  TResult r = d.Run("SELECT a.ID FROM a, b WHERE a.X = 1 AND b.Y = 2 AND a.ID = b.ID");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), (V{"a:(EQ a.X:3 1:3)", "b:(EQ b.Y:3 2:3)"}));
  // Nothing is pushed below an OR over two tables.
  r = d.Run("SELECT a.ID FROM a, b WHERE a.X = 1 OR b.Y = 2");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), V{});
  // The null-supplying side keeps its condition above the join (on the join's rows); the
  // other side's goes down.
  r = d.Run("SELECT a.ID FROM a LEFT JOIN b ON a.ID = b.ID WHERE b.Y IS NULL AND a.X = 1");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_FALSE(d.analyser->CheckAnalysisComplete());
  EXPECT_EQ(Filters(), V{"a:(EQ a.X:3 1:3)"});
  EXPECT_EQ(PrintExprTree(d.analyser->ResidualRoot()), "nil");
  ASSERT_EQ(d.analyser->NullSideConditions().Count(), 1);
  EXPECT_EQ(PrintExprTree(d.analyser->NullSideConditions().GetItem(0)->Root()), "(ISBLANK b.Y:3)");
  EXPECT_TRUE(d.plan->Root()->HasFilter());
  EXPECT_EQ(r.Sorted(), V{});
  // A table more after the outer join: its condition is checked on the outer join's rows,
  // before the cross product; a comparison there makes the outer join inner.
  r = d.Run("SELECT a.ID, c.ID FROM a LEFT JOIN b ON a.ID = b.ID + 2 CROSS JOIN c WHERE b.Y IS NULL");
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_NE(d.plan->Root()->Left, nullptr);
  EXPECT_TRUE(d.plan->Root()->Left->HasFilter());
  EXPECT_FALSE(d.plan->Root()->HasFilter());
  EXPECT_EQ(r.Sorted(), (V{"1|1", "1|2", "2|1", "2|2"}));
  r = d.Run("SELECT a.ID, b.ID FROM a LEFT JOIN b ON a.ID = b.ID + 1 WHERE b.Y > 1");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(d.plan->Root()->JoinType, kJoinInner);
  EXPECT_EQ(Filters(), V{"b:(GT b.Y:3 1:3)"});
  EXPECT_EQ(r.Sorted(), (V{"2|1", "3|2"}));
  // Under a second outer join's Null side: checked on the outermost join's rows.
  r = d.Run("SELECT a.ID, b.ID, c.ID FROM a LEFT JOIN (b LEFT JOIN c ON c.ID = b.ID) ON b.ID = a.ID WHERE c.Z IS NULL");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(d.plan->Root()->HasFilter());
  EXPECT_EQ(r.Sorted(), (V{"3|3|NULL"}));
  // Beside a condition over two tables that no join takes, each table keeps its own filter
  // and the join its term; the condition is checked on the rows of the join of its tables,
  // before the third table is joined.
  r = d.Run("SELECT a.ID, b.ID FROM a, b, c WHERE a.X = 1 AND (a.K = 7 OR b.Y = 5) AND a.ID = b.ID AND b.Y > 0");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), (V{"a:(EQ a.X:3 1:3)", "b:(GT b.Y:3 0:3)"}));
  EXPECT_EQ(d.joins->Count(), 1);
  EXPECT_EQ(PrintExprTree(d.analyser->ResidualRoot()), "nil");
  ASSERT_EQ(d.analyser->MultiTableConditions().Count(), 1);
  EXPECT_EQ(PrintExprTree(d.analyser->MultiTableConditions().GetItem(0)->Root()), "(OR (EQ a.K:3 7:3) (EQ b.Y:3 5:3))");
  EXPECT_EQ(d.plan->Root()->Name(), "a.b.c");
  ASSERT_NE(d.plan->Root()->Left, nullptr);
  EXPECT_EQ(d.plan->Root()->Left->Name(), "a.b");
  EXPECT_TRUE(d.plan->Root()->Left->HasFilter());
  EXPECT_FALSE(d.plan->Root()->HasFilter());
  EXPECT_EQ(r.Sorted(), (V{"1|1", "1|1"}));
  r = d.Run("SELECT a.ID FROM a LEFT JOIN b ON a.ID = b.ID WHERE a.X = 1");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), V{"a:(EQ a.X:3 1:3)"});
  EXPECT_EQ(r.Sorted(), (V{"1", "3"}));

  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SELECT a.ID FROM a, b, c WHERE a.X + b.Y = c.Z", "Joins > 2 not yet implemented"},
      {"SELECT a.ID FROM a JOIN b ON a.ID = b.ID WHERE a.X = b.Y", "Multi select joins not yet implemented"},
  };
  for (const Case& c : cases) {
    r = d.Run(c.sql);
    EXPECT_FALSE(r.Ok) << c.sql;
    EXPECT_EQ(r.Error, c.error) << c.sql;
  }
}

// An ON term over one table filters that table before the join where the join cannot fill
// it with Nulls or fills only it: inner joins and an outer join's Null-filled side. A term
// over the preserved side, or over a table a join below fills with Nulls, stays in the ON.
TEST_F(PlanTest, OnTermsOverOneTable) {
  const auto on = [&](TVrkBaseJoinDataProvider* P) {
    return PrintExprTree(static_cast<TVrkStdJoinDataProvider*>(P)->Condition().Root());
  };
  TResult r = d.Run("SELECT a.ID, b.ID FROM a JOIN b ON a.ID = b.ID AND b.Y = 2 AND a.X = 1");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), (V{"a:(EQ a.X 1)", "b:(EQ b.Y 2)"}));
  EXPECT_EQ(on(d.plan->Root()), "(EQ a.ID b.ID)");
  EXPECT_EQ(r.Sorted(), (V{"1|1", "3|3"}));
  r = d.Run("SELECT a.ID, b.ID FROM a LEFT JOIN b ON a.ID = b.ID AND b.Y = 2 AND a.X = 1");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), (V{"b:(EQ b.Y 2)"}));
  EXPECT_EQ(on(d.plan->Root()), "(AND (EQ a.ID b.ID) (EQ a.X 1))");
  EXPECT_EQ(r.Sorted(), (V{"1|1", "2|NULL", "3|3"}));
  r = d.Run("SELECT a.ID, b.ID FROM a RIGHT JOIN b ON a.ID = b.ID AND b.Y = 2 AND a.X = 1");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), (V{"a:(EQ a.X 1)"}));
  EXPECT_EQ(r.Sorted(), (V{"1|1", "3|3", "NULL|2"}));
  r = d.Run("SELECT a.ID, b.ID FROM a FULL JOIN b ON a.ID = b.ID AND b.Y = 2");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), V{});
  // b under the lower LEFT join's Null side: its term stays with the upper join.
  r = d.Run("SELECT a.ID, b.ID, c.ID FROM a LEFT JOIN b ON a.ID = b.ID + 1 JOIN c ON c.ID = a.ID - 1 AND b.Y = 2 AND c.Z = 3");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(Filters(), (V{"c:(EQ c.Z 3)"}));
  EXPECT_EQ(r.Sorted(), (V{"2|1|1"}));
}

// A table's filter searches the narrowest index: an equality on the unique key alone (the
// range beside it, which keeps most rows, is checked on that one row), then an equality on
// any index before a range; equal kinds are both searched.
TEST_F(PlanTest, TableFilterSearchesTheNarrowestIndex) {
  TRows rows;
  for (int i = 1; i <= 400; ++i) rows.push_back({Variant(i), Variant(i % 100), Variant(i % 7)});
  d.AddTable("u", {{"ID", FT::ftInteger, 0}, {"B", FT::ftInteger, 0}, {"C", FT::ftInteger, 0}}, rows,
             {{"uid", "ID", {plat::data::TIndexOption::ixPrimary}}, {"ub", "B", {}}, {"uc", "C", {}}});
  struct Case {
    const char* sql;
    V searched;  // sorted
    V rows;      // sorted
  } cases[] = {
      {"SELECT u.ID FROM u WHERE u.ID = 205 AND u.B > 3", {"uid"}, {"205"}},
      {"SELECT u.ID FROM u WHERE u.B > 3 AND u.ID = 205", {"uid"}, {"205"}},
      {"SELECT u.ID FROM u WHERE u.ID = 201 AND u.B > 3", {"uid"}, {}},
      {"SELECT u.ID FROM u WHERE u.C = 3 AND u.B > 96", {"uc"}, {"199", "297"}},
      {"SELECT u.ID FROM u WHERE u.C = 3 AND u.B = 10", {"ub", "uc"}, {"10"}},
      {"SELECT u.ID FROM u WHERE u.C > 5 AND u.B > 97", {"ub", "uc"}, {"398"}},
  };
  for (const Case& c : cases) {
    TResult r = d.Run(c.sql);
    ASSERT_TRUE(r.Ok) << c.sql << ": " << r.Error;
    ASSERT_TRUE(d.plan->Root()->IsLeaf()) << c.sql;
    V searched = static_cast<TVrkNonJoinDataProvider*>(d.plan->Root())->SearchedIndexes();
    std::sort(searched.begin(), searched.end());
    EXPECT_EQ(searched, c.searched) << c.sql;
    EXPECT_EQ(r.Sorted(), c.rows) << c.sql;
  }
}

TEST_F(PlanTest, JoinFieldsNameTheRightSideOnClash) {
  TResult r = d.Run("SELECT a.ID FROM a JOIN b ON a.ID = b.ID");
  ASSERT_TRUE(r.Ok) << r.Error;
  TInternalFields* f = d.plan->Root()->GetFields();
  V names;
  for (int32_t i = 0; i < f->Count(); ++i) names.push_back(f->GetItem(i)->FieldName);
  EXPECT_EQ(names, (V{"ID", "X", "Y", "K", "Z", "b.ID", "b.X", "b.Y", "b.K", "b.Z"}));
  // Record ids: the leaf's address, the join's pair.
  TVrkJoinDataProviderMgr& mgr = d.plan->ProviderMgr();
  ASSERT_TRUE(mgr.First());
  const std::string id = mgr.RootProvider()->GetRecordID();
  EXPECT_NE(id.find('.'), std::string::npos) << id;
}

TEST(ProviderMgr, MisuseIsAnAssertion) {
  TVrkJoinDataProviderMgr mgr;
  EXPECT_THROW(mgr.First(), plat::data::EAssertionFailed);
  EXPECT_THROW(mgr.NewTableProvider("t", "", true), plat::data::EAssertionFailed);
  TJoinDb d;
  mgr.SetDatabase(&d.db);
  TVrkStdJoinDataProvider* j = mgr.NewJoinProvider();
  mgr.SetRoot(j);
  EXPECT_THROW(mgr.First(), plat::data::EAssertionFailed);  // no join type
  j->JoinType = kJoinInner;
  EXPECT_THROW(mgr.Prepare(), plat::data::EAssertionFailed);  // no children
}

}  // namespace
}  // namespace sarnov::jointest
