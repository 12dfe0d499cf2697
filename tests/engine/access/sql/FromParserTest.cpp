// FROM clauses as text -> trees, table list or message and position.
#include <gtest/gtest.h>

#include "engine/access/sql/support/SqlDriver.h"
#include "engine/access/sql/vrkFromParser.h"
#include "engine/access/sql/vrkSqlTexts.h"

namespace sarnov {
namespace {

struct TFromCase {
  const char* Text;
  const char* Trees;  // trees of the comma elements joined by " | ", or the error text
};

std::string ParseFrom(const std::string& Text, TVrkFromParser& P, TVrkPreParser& Pre) {
  Pre.SetText(Text);
  Pre.SetSingleStack(true);
  Pre.Parse();
  P.Reset();
  if (!P.Parse(0x01, Pre.GetSingleStack())) return P.GetErrorText();
  std::string S;
  for (const TVrkTableRefNode* T : P.Trees()) S += (S.empty() ? "" : " | ") + sqltest::PrintFromTree(T);
  return S;
}

TEST(FromParserTest, TreesAndMessages) {
  const TFromCase Cases[] = {
      {"FROM a", "a"},
      {"FROM a x, b AS y, \"c d\"", "a AS x | b AS y | c d"},
      {"FROM a CROSS JOIN b", "(CROSS a b)"},
      {"FROM a JOIN b ON a.x = b.y", "(INNER a b ON (EQ a.x b.y))"},
      {"FROM a INNER JOIN b ON x = y, c", "(INNER a b ON (EQ x y)) | c"},
      {"FROM a LEFT OUTER JOIN b ON x = y RIGHT JOIN c ON y = z",
       "(RIGHT (LEFT a b ON (EQ x y)) c ON (EQ y z))"},
      {"FROM a FULL JOIN b ON x = y WHERE x = 1", "(FULL a b ON (EQ x y))"},
      {"FROM a UNION JOIN b", "(UNION a b)"},
      {"FROM a NATURAL JOIN b", "(INNER* a b)"},
      {"FROM a JOIN b USING (x, y)", "(INNER a b USING x,y)"},
      {"FROM (a JOIN b ON x = y) JOIN c ON y = z",
       "(INNER (INNER a b ON (EQ x y)) c ON (EQ y z))"},
      {"FROM ((a))", "a"},
      {"FROM TEMPORARY a", "a"},
      {"FROM a JOIN b ON x = y GROUP BY x", "(INNER a b ON (EQ x y))"},
      {"FROM a LEFT b", "Invalid cross join syntax - expected CROSS Line 1, Character 14. Token ''"},
      {"FROM a CROSS b", "Invalid cross join syntax - expected CROSS Line 1, Character 14. Token 'b'"},
      {"FROM a JOIN b USING (x y)",
       "Invalid column list syntax in using specification Line 1, Character 24. Token 'y'"},
      {"FROM a JOIN b USING x", "Missing '(' from using join specification Line 1, Character 21. Token 'x'"},
      {"FROM a JOIN b USING (x", "Invalid column list syntax in using specification Line 1, Character 23. Token ''"},
      {"FROM a JOIN b USING (x,", "Missing ')' from using join specification Line 1, Character 24. Token ''"},
      {"FROM (a JOIN b ON x = y", "SExprNoRParen, [TokenName] Line 1, Character 24. Token ''"},
      {"FROM (SELECT a FROM t)",
       "Sub-selects are not supported in the FROM clause Line 1, Character 6. Token '('"},
      {"FROM SELECT a FROM t",
       "Sub-selects are not supported in the FROM clause Line 1, Character 6. Token 'SELECT'"},
      {"FROM a, 5", "Syntax error. Expected table name Line 1, Character 9. Token '5'"},
      {"FROM a JOIN b ON x = ", "Expression incorrectly terminated Line 1, Character 22. Token ''"},
  };
  for (const TFromCase& C : Cases) {
    TVrkFromParser P;
    TVrkPreParser Pre;
    EXPECT_EQ(ParseFrom(C.Text, P, Pre), C.Trees) << C.Text;
  }
}

TEST(FromParserTest, TableListAliasesTemporaryAndLatestJoin) {
  TVrkFromParser P;
  TVrkPreParser Pre;
  ASSERT_EQ(ParseFrom("FROM TEMPORARY a x JOIN b ON x.i = b.i CROSS JOIN c", P, Pre),
            "(CROSS (INNER a AS x b ON (EQ x.i b.i)) c)");
  ASSERT_EQ(P.TableList().Count(), 3);
  EXPECT_EQ(P.TableList().GetItem(0)->Alias, "x");
  EXPECT_TRUE(P.TableList().GetItem(0)->Temporary);
  EXPECT_EQ(P.TableList().GetItem(2)->TableName, "c");
  ASSERT_NE(P.LatestJoin(), nullptr);
  EXPECT_EQ(P.LatestJoin()->Kind, jtCrossJoin);
  EXPECT_EQ(P.LatestJoin()->PreviousJoin->Kind, jtInnerJoin);  // every join stays reachable
  P.Reset();
  EXPECT_TRUE(P.Nodes().empty());
  EXPECT_EQ(P.TableList().Count(), 0);
}

}  // namespace
}  // namespace sarnov
