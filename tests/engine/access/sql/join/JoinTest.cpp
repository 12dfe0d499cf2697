// The hash join and the nested loop over memory tables: side choice, OR-joins, null keys,
// outer and UNION joins with their second pass, mixed key types, and the join errors.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/access/sql/join/JoinFixture.h"

namespace sarnov::jointest {
namespace {

using FT = TFieldType;
using V = std::vector<std::string>;

TEST(JoinSides, SmallerSideIsOuterUnlessOuterJoin) {
  TJoinDb d;
  d.AddTable("A", {{"ID", FT::ftInteger, 0}}, IdRows(1, 10));
  d.AddTable("B", {{"ID", FT::ftInteger, 0}}, IdRows(1, 1000));
  struct Case {
    const char* sql;
    const char* join;
    const char* outer;
    size_t rows;
    bool hash = true;
  } cases[] = {
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.ID", "A.B", "A", 10},
      {"SELECT A.ID, B.ID FROM B JOIN A ON B.ID = A.ID", "B.A", "A", 10},
      {"SELECT A.ID, B.ID FROM B LEFT JOIN A ON B.ID = A.ID", "B.A", "B", 1000},
      {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.ID = B.ID", "A.B", "A", 1000},
      // Not an equality: a nested loop, sides as written.
      {"SELECT A.ID, B.ID FROM B JOIN A ON A.ID < B.ID - 995", "B.A", "B", 10, false},
      // An equality beside another condition: its matches from the hash, the rest checked.
      {"SELECT A.ID, B.ID FROM B JOIN A ON B.ID - 1 < A.ID AND A.ID = B.ID", "B.A", "A", 10},
  };
  for (const Case& c : cases) {
    TResult r = d.Run(c.sql);
    ASSERT_TRUE(r.Ok) << c.sql << ": " << r.Error;
    EXPECT_EQ(r.Rows.size(), c.rows) << c.sql;
    TVrkStdJoinDataProvider* j = d.Join(c.join);
    ASSERT_NE(j, nullptr) << c.sql;
    EXPECT_EQ(j->Analyser().OuterProvider->Name(), c.outer) << c.sql;
    EXPECT_EQ(j->Evaluator().HashMode(), c.hash) << c.sql;
  }
}

// Few outer rows against an inner table indexed on the join column: the index loop, with
// the rows the hash join gives. The index serves only where its search finds exactly the
// equal values (key type, case) and the outer side is small against the inner one.
TEST(JoinSides, IndexLoopForFewOuterRowsOnAnIndexedInnerSide) {
  using plat::data::TIndexOption;
  const TColumns outerColumns = {{"ID", FT::ftInteger, 0}, {"F", FT::ftFloat, 0}, {"S", FT::ftString, 8}};
  const TRows outerRows = {{3, 3.0, "k3"}, {7, 7.5, "K7"}, {N(), N(), N()}, {2000, 2000.0, "none"}};
  const TColumns innerColumns = {{"ID", FT::ftInteger, 0}, {"K", FT::ftInteger, 0}, {"FK", FT::ftFloat, 0},
                                 {"S", FT::ftString, 8}, {"CI", FT::ftString, 8}};
  TRows innerRows;
  for (int i = 0; i < 1000; ++i) {
    const int k = i % 100;
    innerRows.push_back({i, k, Variant(static_cast<double>(k)), "k" + std::to_string(k), "k" + std::to_string(k)});
  }
  innerRows.push_back({1000, N(), N(), N(), N()});
  TJoinDb plain, indexed;
  plain.AddTable("A", outerColumns, outerRows);
  plain.AddTable("B", innerColumns, innerRows);
  indexed.AddTable("A", outerColumns, outerRows);
  indexed.AddTable("B", innerColumns, innerRows,
                   {{"byK", "K", {}},
                    {"byFK", "FK", {TIndexOption::ixDescending}},
                    {"byS", "S", {}},
                    {"byCI", "CI", {TIndexOption::ixCaseInsensitive}}});
  indexed.AddTable("C", innerColumns, TRows(innerRows.begin(), innerRows.begin() + 40), {{"byK", "K", {}}});
  plain.AddTable("C", innerColumns, TRows(innerRows.begin(), innerRows.begin() + 40));
  indexed.AddTable("D", {{"ID", FT::ftInteger, 0}}, IdRows(0, 199), {{"byID", "ID", {}}});
  plain.AddTable("D", {{"ID", FT::ftInteger, 0}}, IdRows(0, 199));
  struct Case {
    const char* sql;
    const char* join;
    bool indexLoop;
    size_t rows;
    const char* outer = nullptr;
  } cases[] = {
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.K = A.ID", "A.B", true, 20},
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.K", "A.B", true, 20},
      {"SELECT A.ID, B.ID FROM B JOIN A ON A.ID = B.K", "B.A", true, 20},
      {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON B.K = A.ID", "A.B", true, 22},
      {"SELECT A.ID, B.ID FROM B RIGHT JOIN A ON B.K = A.ID", "B.A", true, 22},
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.K = A.ID AND B.ID > 500", "A.B", true, 10},
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.K = A.ID WHERE B.ID < 300", "A.B", true, 6},
      // A descending float index from an integer column.
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.FK = A.ID", "A.B", true, 20},
      // An integer index does not hold every float: hashed (7.5 matches nothing).
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.K = A.F", "A.B", false, 10},
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.FK = A.F", "A.B", true, 10},
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.S = A.S", "A.B", true, 10},
      // A case-insensitive index does not answer a comparison that keeps case.
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.CI = A.S", "A.B", false, 10},
      {"SELECT A.ID, B.ID FROM A JOIN B ON B.ID = A.ID", "A.B", false, 2},
      // Few inner rows, or a full outer join: hashed.
      {"SELECT A.ID, C.ID FROM A JOIN C ON C.K = A.ID", "A.C", false, 2},
      {"SELECT A.ID, B.ID FROM A FULL JOIN B ON B.K = A.ID", "A.B", false, 1003},
      // The larger table filtered to one row leads; the smaller one is searched by its index.
      {"SELECT B.ID, D.ID FROM D JOIN B ON D.ID = B.K WHERE B.ID = 7", "D.B", true, 1, "B"},
      {"SELECT B.ID, D.ID FROM D JOIN B ON D.ID = B.K WHERE B.ID < 700", "D.B", false, 700, "D"},
  };
  for (const Case& c : cases) {
    TResult want = plain.Run(c.sql);
    ASSERT_TRUE(want.Ok) << c.sql << ": " << want.Error;
    TResult got = indexed.Run(c.sql);
    ASSERT_TRUE(got.Ok) << c.sql << ": " << got.Error;
    EXPECT_EQ(got.Rows.size(), c.rows) << c.sql;
    EXPECT_EQ(got.Sorted(), want.Sorted()) << c.sql;
    TVrkStdJoinDataProvider* j = indexed.Join(c.join);
    ASSERT_NE(j, nullptr) << c.sql;
    EXPECT_EQ(j->Evaluator().IndexLoop(), c.indexLoop) << c.sql;
    if (c.outer) {
      EXPECT_EQ(j->Evaluator().OuterProvider()->Name(), c.outer) << c.sql;
    }
    EXPECT_FALSE(plain.Join(c.join)->Evaluator().IndexLoop()) << c.sql;
  }
}

class JoinRows : public ::testing::Test {
protected:
  void SetUp() override {
    d.AddTable("A", {{"ID", FT::ftInteger, 0}, {"K", FT::ftInteger, 0}, {"S", FT::ftString, 20}},
               {{1, 10, "x"}, {2, 20, "y"}, {3, 30, N()}, {N(), 40, "z"}});
    d.AddTable("B", {{"ID", FT::ftInteger, 0}, {"K", FT::ftInteger, 0}, {"F", FT::ftFloat, 0}, {"S", FT::ftString, 8}},
               {{1, 10, 1.0, "x"}, {2, 99, 2.5, "Y"}, {5, 20, 3.0, N()}, {N(), 40, N(), "z"}});
    d.AddTable("C", {{"ID", FT::ftInteger, 0}, {"T", FT::ftString, 10}}, {{1, "c1"}, {5, "c5"}});
  }
  TJoinDb d;
};

TEST_F(JoinRows, ConditionsAndKinds) {
  struct Case {
    const char* sql;
    V rows;
    bool ordered;
  } cases[] = {
      // An OR-join yields each matching pair once.
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.ID OR A.K = B.K", {"1|1", "2|2", "2|5", "NULL|NULL"}, false},
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.ID AND A.K = B.K", {"1|1"}, false},
      // Null keys match nothing.
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.ID", {"1|1", "2|2"}, false},
      {"SELECT A.K, B.K FROM A LEFT JOIN B ON A.ID = B.ID", {"10|10", "20|99", "30|NULL", "40|NULL"}, true},
      // A matched row after an unmatched one reads the inner values again.
      {"SELECT B.K, A.K FROM B LEFT JOIN A ON B.K = A.K", {"10|10", "99|NULL", "20|20", "40|40"}, true},
      // Integer against Float keys, strings of different sizes.
      {"SELECT A.ID, B.F FROM A JOIN B ON A.ID = B.F", {"1|1", "3|3"}, false},
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.S = B.S", {"1|1", "NULL|NULL"}, false},
      // Not hashable: nested loop.
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID < B.ID AND B.ID < 3", {"1|2"}, false},
      {"SELECT A.ID, B.ID FROM A JOIN B ON A.ID = B.ID + 1", {"2|1", "3|2"}, false},
      // FULL OUTER: rows in A's order, then the B rows that matched nothing.
      {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.ID = B.ID", {"1|1", "2|2", "3|NULL", "NULL|NULL", "NULL|5", "NULL|NULL"}, true},
      // Same through the nested loop.
      {"SELECT A.ID, B.ID FROM A FULL JOIN B ON A.ID = B.ID + 0", {"1|1", "2|2", "3|NULL", "NULL|NULL", "NULL|5", "NULL|NULL"}, true},
      {"SELECT A.ID, B.ID FROM A RIGHT JOIN B ON A.ID = B.ID", {"1|1", "2|2", "NULL|5", "NULL|NULL"}, true},
      {"SELECT A.ID, B.ID FROM A UNION JOIN B", {"1|NULL", "2|NULL", "3|NULL", "NULL|NULL", "NULL|1", "NULL|2", "NULL|5", "NULL|NULL"}, true},
      {"SELECT A.ID, B.ID FROM A CROSS JOIN B WHERE A.ID = 1", {"1|1", "1|2", "1|5", "1|NULL"}, false},
      // Self-joins: the alias tells the sides apart.
      {"SELECT A.ID, X.ID FROM A JOIN A X ON A.ID = X.ID - 1", {"1|2", "2|3"}, false},
      {"SELECT A.ID, X.ID FROM A JOIN A X ON A.K = X.K AND A.ID < X.ID + 1", {"1|1", "2|2", "3|3"}, false},
      // An equality and a check: a match the check refuses leaves the outer row unmatched.
      {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.ID = B.ID AND B.F > 2", {"1|NULL", "2|2", "3|NULL", "NULL|NULL"}, true},
      {"SELECT A.ID, B.ID FROM A JOIN B ON (A.ID = B.ID OR A.K = B.K) AND B.S IS NOT NULL", {"1|1", "2|2", "NULL|NULL"}, false},
      // A join as the inner side: filtered per outer row.
      {"SELECT A.ID, B.ID, C.T FROM A JOIN (B JOIN C ON B.ID = C.ID) ON A.K = B.K", {"1|1|c1", "2|5|c5"}, false},
      {"SELECT A.ID, C.T FROM A LEFT JOIN (B JOIN C ON B.ID = C.ID) ON A.ID = B.ID", {"1|c1", "2|NULL", "3|NULL", "NULL|NULL"}, true},
      {"SELECT C.ID, B.ID FROM (A JOIN B ON A.ID = B.ID) RIGHT JOIN C ON C.ID = B.ID", {"1|1", "5|NULL"}, false},
      // FULL OUTER's second pass over a join side: the rows that matched nothing.
      {"SELECT A.ID, B.ID, C.T FROM A FULL JOIN (B JOIN C ON B.ID = C.ID) ON A.K = B.K",
       {"1|1|c1", "2|5|c5", "3|NULL|NULL", "NULL|NULL|NULL"}, true},
      {"SELECT A.ID, C.T FROM C FULL JOIN A ON A.ID = C.ID", {"1|c1", "NULL|c5", "2|NULL", "3|NULL", "NULL|NULL"}, true},
  };
  for (const Case& c : cases) {
    TResult r = d.Run(c.sql);
    ASSERT_TRUE(r.Ok) << c.sql << ": " << r.Error;
    if (c.ordered) EXPECT_EQ(r.Rows, c.rows) << c.sql;
    else {
      V want = c.rows;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(r.Sorted(), want) << c.sql;
    }
  }
}

TEST_F(JoinRows, WhereOnNullSupplyingSideFiltersJoinedRows) {
  struct Case {
    const char* sql;
    V rows;
  } cases[] = {
      {"SELECT A.ID FROM A LEFT JOIN B ON A.ID = B.ID WHERE B.ID IS NULL", {"3", "NULL"}},
      {"SELECT B.ID FROM A RIGHT JOIN B ON A.ID = B.ID WHERE A.K IS NULL", {"5", "NULL"}},
      // The preserved side still takes its condition below the join.
      {"SELECT A.ID, B.ID FROM A LEFT JOIN B ON A.ID = B.ID WHERE A.K > 15", {"2|2", "3|NULL", "NULL|NULL"}},
      // A leaf filter treats Null as unknown: NULL < 35 is not True.
      {"SELECT A.K FROM A WHERE A.ID < 35", {"10", "20", "30"}},
  };
  for (const Case& c : cases) {
    TResult r = d.Run(c.sql);
    ASSERT_TRUE(r.Ok) << c.sql << ": " << r.Error;
    V want = c.rows;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(r.Sorted(), want) << c.sql;
  }
}

TEST_F(JoinRows, NaturalAndUsing) {
  struct Case {
    const char* sql;
    V rows;
    const char* error;
  } cases[] = {
      {"SELECT A.ID, C.T FROM A JOIN C USING (ID)", {"1|c1"}, nullptr},
      {"SELECT A.S, B.ID FROM A JOIN B USING (ID, K)", {"x|1"}, nullptr},
      {"SELECT A.ID, C.T FROM A NATURAL JOIN C", {"1|c1"}, nullptr},
      {"SELECT A.ID, B.ID FROM A NATURAL JOIN B", {"1|1"}, nullptr},  // ID, K and S all equal
      {"SELECT A.ID FROM A JOIN C USING (T)", {}, "USING column not found : T"},
      {"SELECT A.ID FROM A JOIN B ON A.ID = B.ID JOIN C USING (ID)", {}, "Join column is ambiguous : ID"},
      {"SELECT A.ID FROM A JOIN B ON A.ID = B.ID NATURAL JOIN C", {}, "Join column is ambiguous : ID"},
  };
  for (const Case& c : cases) {
    TResult r = d.Run(c.sql);
    if (c.error) {
      EXPECT_FALSE(r.Ok) << c.sql;
      EXPECT_EQ(r.Error, c.error) << c.sql;
      continue;
    }
    ASSERT_TRUE(r.Ok) << c.sql << ": " << r.Error;
    EXPECT_EQ(r.Sorted(), c.rows) << c.sql;
  }
}

TEST_F(JoinRows, FieldOfNeitherSideAndSameSideEquality) {
  TResult r = d.Run("SELECT A.ID FROM A JOIN B ON A.ID = C.ID, C");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, "Join field not found : C.ID");
  // Both fields of one table: no assertion, evaluated row by row.
  r = d.Run("SELECT A.ID, B.ID FROM A JOIN B ON A.ID * 10 = A.K AND B.ID = A.ID");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Sorted(), (V{"1|1", "2|2"}));
  r = d.Run("SELECT A.ID FROM A JOIN B ON A.ID = A.ID");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Rows.size(), 12u);  // the three A rows with an ID, each with every B row
}

TEST(JoinHashKeys, EqualValuesShareAKey) {
  struct Case {
    Variant a, b;
    TCompareTextFunc compare;
    bool ci;
    bool same;  // both hashable with one key
  } cases[] = {
      {Variant(2), Variant(2.0), &CompareTextANSI, false, true},
      {Variant(int64_t{7}), Variant::FromCurrency(70000), &CompareTextANSI, false, true},
      {Variant(0.0), Variant(-0.0), &CompareTextANSI, false, true},
      {Variant(2), Variant(3), &CompareTextANSI, false, false},
      {Variant("abc"), Variant("ABC"), &CompareTextASCII, true, true},
      {Variant("abc"), Variant("ABC"), &CompareTextASCII, false, false},
      {Variant("abc"), Variant("ABC"), &CompareTextANSI, true, true},
      {Variant("abc"), Variant("ABC"), &CompareTextANSI, false, false},
      {Variant("abc"), Variant(u"abc"), &CompareTextANSI, false, true},
  };
  for (const Case& c : cases) {
    std::string ka, kb;
    ASSERT_TRUE(MakeJoinHashKey(c.a, c.compare, c.ci, ka)) << c.a.DebugText();
    ASSERT_TRUE(MakeJoinHashKey(c.b, c.compare, c.ci, kb)) << c.b.DebugText();
    EXPECT_EQ(ka == kb, c.same) << c.a.DebugText() << " " << c.b.DebugText();
  }
  std::string k;
  for (const Variant& v : {Variant::Null(), Variant(), Variant(plat::data::TBytes{1, 2}), Variant(std::string(257, 'x'))})
    EXPECT_FALSE(MakeJoinHashKey(v, &CompareTextANSI, false, k)) << v.DebugText();
}

TEST(JoinLiterals, GetStringFromDataAndJoinValueFilter) {
  TInternalFieldItem f;
  f.DataType = FT::ftString;
  EXPECT_EQ(GetStringFromData("O'Neil", 20, f), "'O''Neil'");
  const int32_t i = -42;
  f.DataType = FT::ftInteger;
  EXPECT_EQ(GetStringFromData(&i, 4, f), "-42");
  const double x = 0.1;
  f.DataType = FT::ftFloat;
  EXPECT_EQ(GetStringFromData(&x, 8, f), "0.1");
  f.DataType = FT::ftBoolean;
  const uint8_t t = 1;
  EXPECT_EQ(GetStringFromData(&t, 1, f), "True");
  f.DataType = FT::ftBlob;
  try {
    GetStringFromData(&t, 1, f);
    ADD_FAILURE() << "no error";
  } catch (const EVrkDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 10000u);
  }

  TJoinDb d;
  d.AddTable("P", {{"A", FT::ftInteger, 0}, {"B", FT::ftString, 10}}, {{1, "x"}, {1, "O'Neil"}, {2, "x"}});
  TVrkJoinDataProviderMgr mgr;
  mgr.SetDatabase(&d.db);
  TVrkNonJoinDataProvider* leaf = mgr.NewTableProvider("P", "", true);
  leaf->Prepare();
  leaf->Bridge()->BaseFilter = "[A] > 0";
  leaf->SetJoinValue(coEQ, {"A", "B"}, {Variant(1), Variant("O'Neil")});
  EXPECT_EQ(leaf->Bridge()->Filter(), "[A] > 0 AND [A] = 1 AND [B] = 'O''Neil'");
  int rows = 0;
  for (bool ok = leaf->First(); ok; ok = leaf->Next()) ++rows;
  EXPECT_EQ(rows, 1);
  leaf->NullRow = true;
  Variant v;
  leaf->GetFieldValue(0, v);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(leaf->GetRecordID(), "");
}

}  // namespace
}  // namespace sarnov::jointest
