// Whole statements through the statement driver: select lists and their analysis, INSERT,
// DELETE and UPDATE, the engine's clause order, sub-selects, positions and limits.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/access/sql/support/SqlDriver.h"
#include "engine/access/sql/vrkSqlTexts.h"
#include "platform/data/Assert.h"

namespace sarnov {
namespace {

using sqltest::TSqlDriver;
using sqltest::TSqlRun;

// "ok: col,col" for a passing SELECT, "ok" for other kinds, else the error text.
std::string Outcome(TSqlDriver& D, const std::string& Text) {
  TSqlRun R = D.Run(Text);
  if (!R.Ok) return R.Error;
  std::string S = "ok";
  for (size_t I = 0; I < R.Columns.size(); ++I) S += (I ? "," : ": ") + R.Columns[I];
  return S;
}

struct TCase {
  const char* Text;
  const char* Expected;
};

void RunCases(const TCase* Begin, const TCase* End) {
  for (const TCase* C = Begin; C != End; ++C) {
    TSqlDriver D;
    EXPECT_EQ(Outcome(D, C->Text), C->Expected) << C->Text;
  }
}

TEST(SelectTest, ListsAndAnalysis) {
  const TCase Cases[] = {
      {"SELECT * FROM t, u, v", "ok: ID,A,B,C,M,D,ID_1,B_1,X,ID_2,Y"},
      {"SELECT *, a FROM t", "Select clause incorrectly terminated Line 1, Character 9. Token ','"},
      {"SELECT t.* FROM t", "ok: ID,A,B,C,M,D"},
      {"SELECT x.*, x.x FROM t, u x", "ok: ID,B,X,x.x"},
      {"SELECT a, u.* FROM t, u", "ok: a,ID,B,X"},
      {"SELECT z.* FROM t", "Table not found - z"},
      {"SELECT a AS one, b two, c \"three\", 'four' AS four FROM t", "ok: one,two,three,four"},
      {"SELECT x.a, \"b\", x.c FROM t x", "ok: x.a,\"b\",x.c"},
      // An alias hides its table's name.
      {"SELECT t.a FROM t x", "Table and/or field not found (t.a) Line 1, Character 10. Token 'a'"},
      {"SELECT u.* FROM t, u x", "Table not found - u"},
      {"SELECT COUNT(*), COUNT(DISTINCT a), SUM(a) * 2 FROM t", "ok: COUNT(*),COUNT(DISTINCT a),SUM(a) * 2"},
      {"SELECT DISTINCT * FROM w", "Result set colummn count exceeds DISTINCT query limit (32)"},
      {"SELECT DISTINCT c1, c2 FROM w", "ok: c1,c2"},
      {"SELECT DISTINCT a, m FROM t", "The column is not a valid data type for DISTINCT queries - m"},
      {"SELECT a, COUNT(*) FROM t GROUP BY b", "Output column must be specified in Group By clause : a"},
      {"SELECT COUNT(*) FROM t GROUP BY b", "ok: COUNT(*)"},
      {"SELECT 5 AS b, COUNT(*) FROM t GROUP BY t.b", "ok: b,COUNT(*)"},
      {"SELECT 5 AS b, COUNT(*) FROM t", "Output column must be specified in Group By clause : b"},
      {"SELECT x.a AS b, COUNT(*) FROM t x GROUP BY x.b", "Output column must be specified in Group By clause : b"},
      {"SELECT a, COUNT(*) FROM t GROUP BY u.a", "Group By column not found : u.a"},
      {"SELECT a, b, COUNT(*) FROM t GROUP BY b",
       "Output column must be specified in Group By clause : a"},
      {"SELECT a FROM t GROUP BY a", "ok: a"},
      {"SELECT t.a, COUNT(*) FROM t GROUP BY t.a", "ok: t.a,COUNT(*)"},
      {"SELECT a, COUNT(*) FROM t GROUP BY z", "Group By column not found : z"},
      {"SELECT a, COUNT(*) FROM t", "Output column must be specified in Group By clause : a"},
      {"SELECT COUNT(*) FROM t", "ok: COUNT(*)"},
      // Several aggregates in one column; a field beside them must be grouped.
      {"SELECT COUNT(*) + SUM(c) - MAX(a) FROM t", "ok: COUNT(*) + SUM(c) - MAX(a)"},
      {"SELECT a, SUM(c) + a FROM t GROUP BY a", "ok: a,SUM(c) + a"},
      {"SELECT x.a, SUM(c) * x.a FROM t x GROUP BY x.a", "ok: x.a,SUM(c) * x.a"},
      {"SELECT SUM(c) + a FROM t", "Output column must be specified in Group By clause : a"},
      {"SELECT a, SUM(c) + id FROM t GROUP BY a", "Output column must be specified in Group By clause : id"},
      {"SELECT u.id, SUM(c) + t.id FROM t, u GROUP BY u.id", "Output column must be specified in Group By clause : id"},
      {"SELECT t.id, SUM(c) + t.id FROM t, u GROUP BY t.id", "ok: t.id,SUM(c) + t.id"},
      {"SELECT a, SUM(c) FROM t GROUP BY a HAVING SUM(c) > 5", "ok: a,SUM(c)"},
      {"SELECT a, SUM(c) FROM t GROUP BY a HAVING MAX(c) > 5",
       "Fields specified in having clause must appear in the result set: c"},
      {"SELECT a FROM t GROUP BY a HAVING b > 1",
       "Fields specified in having clause must appear in the result set: b"},
      // A qualified name in HAVING is that table's column, never a column named so.
      {"SELECT t.b, u.b FROM t, u GROUP BY t.b, u.b HAVING u.b > 1", "ok: t.b,u.b"},
      {"SELECT u.b AS b FROM t, u GROUP BY u.b HAVING t.b > 'a'",
       "Fields specified in having clause must appear in the result set: t.b"},
      {"SELECT a FROM t HAVING a > 1", "No group by clause was specified"},
      {"SELECT z FROM t", "Field not found Line 1, Character 8. Token 'z'"},
      {"SELECT a FROM q", "Table not found : q"},
      {"SELECT a b c FROM t", "Select clause incorrectly terminated Line 1, Character 12. Token 'c'"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

TEST(SelectTest, ColumnOrigins) {
  TSqlDriver D;
  ASSERT_TRUE(D.Run("SELECT id, x.b, COUNT(DISTINCT a), SUM(a) * 2, COUNT(*) FROM t x GROUP BY id, x.b").Ok);
  const TSelectFields& F = D.Analyser.Columns();
  ASSERT_EQ(F.Count(), 5);
  EXPECT_EQ(F.GetItem(0)->DataType, TFieldType::ftInteger);  // AutoInc shows as Integer
  EXPECT_EQ(F.GetItem(0)->SourceFieldName, "id");
  EXPECT_EQ(F.GetItem(1)->SourceFieldName, "b");
  EXPECT_EQ(F.GetItem(1)->SourceTable->TableName, "t");
  EXPECT_TRUE(F.GetItem(1)->Grouped);
  EXPECT_TRUE(F.GetItem(2)->AggregateDistinct);
  EXPECT_EQ(F.GetItem(2)->AggregateKind, 1);
  EXPECT_EQ(F.GetItem(2)->DataType, TFieldType::ftInteger);
  EXPECT_EQ(F.GetItem(3)->AggregateKind, 3);
  EXPECT_NE(F.GetItem(3)->AggregateExpr, nullptr);
  EXPECT_EQ(F.GetItem(4)->AggregateArg->Token.Text, "COUNT");
  EXPECT_EQ(D.Engine->GroupByItems()[1].GroupIndex, 1);
  // An aggregate column's slots: its aggregates and the grouped fields beside them, in order.
  ASSERT_TRUE(D.Run("SELECT a, a * 10 + COUNT(DISTINCT c) - SUM(c) FROM t GROUP BY a").Ok);
  const TSelectFieldItem* C = D.Analyser.Columns().GetItem(1);
  ASSERT_EQ(C->Slots.size(), 3u);
  EXPECT_EQ(C->Slots[0]->Kind, enField);
  EXPECT_EQ(C->Slots[1]->Token.SubCode, 1);
  EXPECT_EQ(C->Slots[2]->Token.SubCode, 3);
  EXPECT_TRUE(C->AggregateDistinct);  // the first aggregate's
  EXPECT_EQ(C->AggregateKind, 1);
}

// A GROUP BY field that is no output column is a group key of its own; a qualified one never
// takes an output column of the same name.
TEST(SelectTest, GroupKeysNotShown) {
  TSqlDriver D;
  ASSERT_TRUE(D.Run("SELECT 5 AS b, COUNT(*) FROM t x GROUP BY x.b").Ok);
  const TSelectFields& K = D.Analyser.GroupKeys();
  ASSERT_EQ(K.Count(), 1);
  EXPECT_STRCASEEQ(K.GetItem(0)->SourceFieldName.c_str(), "b");
  EXPECT_EQ(K.GetItem(0)->SourceTable->Alias, "x");
  EXPECT_FALSE(D.Analyser.Columns().GetItem(0)->Grouped);
  ASSERT_TRUE(D.Run("SELECT x.b AS a, x.a AS b, COUNT(*) FROM t x GROUP BY x.a, x.b").Ok);
  EXPECT_EQ(D.Analyser.GroupKeys().Count(), 0);
  EXPECT_EQ(D.Engine->GroupByItems()[0].GroupIndex, 1);
  EXPECT_EQ(D.Engine->GroupByItems()[1].GroupIndex, 0);
}

TEST(ExecParsersTest, StatementsAndMessages) {
  const TCase Cases[] = {
      {"INSERT INTO t VALUES (1, 2, 'x', 1.5, NULL, CURRENT_DATE)", "ok"},
      {"INSERT INTO t (a, b) VALUES (1)", "Number of insert columns does not match number of insert values"},
      {"INSERT INTO t VALUES (1)", "ok"},
      {"INSERT INTO u VALUES (1, 2, 3, 4)", "INSERT has more values than columns"},
      {"INSERT INTO t (a) VALUES (b + 1)", "Invalid token Line 1, Character 27. Token 'b'"},
      {"INSERT INTO t (a) VALUES (:p * 2)", "ok"},
      {"INSERT INTO t (z) VALUES (1)", "Field not found : z"},
      {"INSERT t VALUES (1)", "Insert statement syntax is incorrect Line 1, Character 8. Token 't'"},
      {"INSERT INTO", "Insert statement incorrectly terminated Line 1, Character 12. Token ''"},
      {"INSERT INTO t (a,) VALUES (1)", "Column specification is missing Line 1, Character 18. Token ')'"},
      {"INSERT INTO t (a VALUES (1)", "Missing Right Parenthesis Line 1, Character 18. Token 'VALUES'"},
      {"INSERT INTO t VALUES 1", "Missing Left Parenthesis Line 1, Character 22. Token '1'"},
      {"INSERT INTO t VALUES (1", "Missing Right Parenthesis Line 1, Character 24. Token ''"},
      {"INSERT INTO t VALUES (,1)", "Column specification is missing Line 1, Character 23. Token ','"},
      {"INSERT INTO t WHERE", "Invalid token Line 1, Character 15. Token 'WHERE'"},
      {"INSERT INTO t VALUES (1) x", "Insert statement incorrectly terminated Line 1, Character 26. Token 'x'"},
      {"INSERT INTO u SELECT id, b, x FROM u", "ok"},
      {"INSERT INTO u (b) SELECT a, b FROM t",
       "Number of insert columns does not match number of insert values"},
      {"INSERT INTO u SELECT z FROM u", "Field not found Line 1, Character 22. Token 'z'"},
      {"DELETE FROM t", "ok"},
      {"DELETE t", "Delete statement syntax is incorrect Line 1, Character 8. Token 't'"},
      {"DELETE FROM", "Delete statement incorrectly terminated Line 1, Character 12. Token ''"},
      {"DELETE FROM t WHERE a = 1", "ok"},
      {"DELETE FROM t WHERE", "Expression is empty Line 1, Character 20. Token ''"},
      {"DELETE FROM t WHERE a = 1 ORDER BY a", "ok"},
      {"DELETE FROM t WHERE z = 1", "Field not found Line 1, Character 21. Token 'z'"},
      {"DELETE FROM t x", "Delete statement incorrectly terminated Line 1, Character 15. Token 'x'"},
      {"UPDATE t SET t.a = a + 1 WHERE b = 'x'", "ok"},
      {"UPDATE t SET a = 1, b = 'y', c = :p", "ok"},
      {"UPDATE t SET a = (SELECT MAX(x) FROM u)", "ok"},
      {"UPDATE t SET x.a = 1", "Table and/or field not found Line 1, Character 14. Token 'x'"},
      {"UPDATE t SET a 1", "Missing assignment (=) token Line 1, Character 16. Token '1'"},
      {"UPDATE t SET = 1", "Update statement missing column reference Line 1, Character 14. Token '='"},
      {"UPDATE t SET a = ,", "Column specification is missing Line 1, Character 18. Token ','"},
      {"UPDATE t a = 1", "Update statement syntax is incorrect Line 1, Character 10. Token 'a'"},
      {"UPDATE", "Update statement incorrectly terminated Line 1, Character 7. Token ''"},
      {"UPDATE q SET a = 1", "Table and/or field not found Line 1, Character 10. Token 'SET'"},
      {"UPDATE t SET a = 1 x", "Expression incorrectly terminated Line 1, Character 20. Token 'x'"},
      {"UPDATE t SET a = 3 * x", "Field not found Line 1, Character 22. Token 'x'"},
      {"CREATE TABLE n (a INTEGER)", "ok"},
      {"GRANT a", "Unrecognised SQL statement type"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

TEST(ExecParsersTest, LiteralsParametersAndClock) {
  TSqlDriver D;
  D.Engine = nullptr;
  TVrkParserEngine E;
  E.InsertParser().SetClock([] { return 45000.75; });
  ASSERT_TRUE(E.SetStatementText(
      "INSERT INTO t VALUES ('a', 1.5, NULL, TRUE, CURRENT_DATE, CURRENT_TIMESTAMP, :p + 1)"));
  ASSERT_TRUE(E.ParseInsert()) << E.ErrorText();
  const TVrkRowConstructor& V = E.InsertParser().Values();
  ASSERT_EQ(V.Count(), 7);
  EXPECT_EQ(V.GetItem(0)->GetValue(), Variant("a"));
  EXPECT_EQ(V.GetItem(1)->GetValue(), Variant(1.5));
  EXPECT_TRUE(V.GetItem(2)->GetValue().IsNull());
  EXPECT_EQ(V.GetItem(3)->GetValue(), Variant(true));
  EXPECT_EQ(V.GetItem(4)->GetValue(), Variant::FromDateTime(45000));
  EXPECT_EQ(V.GetItem(5)->GetValue(), Variant::FromDateTime(45000.75));
  EXPECT_FALSE(V.GetItem(1)->HasExpression());
  EXPECT_TRUE(V.GetItem(6)->Parameter);
  EXPECT_TRUE(V.GetItem(6)->HasExpression());

  TVrkParserEngine U;
  ASSERT_TRUE(U.SetStatementText("UPDATE t SET a = :P"));
  ASSERT_TRUE(U.ParseUpdate());
  U.UpdateParser().SetList().ResolveParams({{"p", Variant(int32_t{7}), TFieldType::ftInteger}});
  EXPECT_EQ(U.UpdateParser().SetList().GetItem(0)->GetValue(), Variant(int32_t{7}));
  EXPECT_EQ(U.UpdateParser().SetList().GetItem(0)->ColumnName, "a");
}

// The row being changed: fields A Integer, B String, C Float with settable values.
class TRowProvider : public TVrkExprDataProvider {
public:
  TRowProvider() {
    const std::pair<const char*, TFieldType> Defs[] = {
        {"A", TFieldType::ftInteger}, {"B", TFieldType::ftString}, {"C", TFieldType::ftFloat}};
    for (const auto& [Name, Type] : Defs) {
      TInternalFieldItem* F = Fields->Add();
      F->FieldName = Name;
      F->DataType = Type;
      F->FieldNo = Fields->Count() - 1;
    }
  }
  void GetFieldValue(int32_t FieldNo, Variant& Value) override {
    Value = Row.at(static_cast<size_t>(FieldNo));
  }
  std::vector<Variant> Row{Variant(int32_t{4}), Variant("ab"), Variant(2.5)};
};

TEST(ExecParsersTest, RowConstructorsEvaluateOverTheRow) {
  TSqlDriver D;
  ASSERT_TRUE(D.Run("UPDATE t SET a = a + :p, c = c * 2, b = 'lit', c = b || 'z' WHERE a = 1").Ok);
  TVrkUpdateRowConstructor& S = D.Engine->UpdateParser().SetList();
  ASSERT_EQ(S.Count(), 4);
  // Unprepared: literals only; expressions have no value yet.
  EXPECT_EQ(S.GetItem(2)->GetValue(), Variant("lit"));
  EXPECT_FALSE(S.GetItem(0)->IsPrepared());
  EXPECT_TRUE(S.GetItem(0)->Parameter);  // a parameter anywhere in the value

  S.ResolveParams({{"P", Variant(int32_t{10}), TFieldType::ftInteger}});
  TRowProvider Row;
  S.Prepare(&Row);
  EXPECT_TRUE(S.GetItem(0)->IsPrepared());
  EXPECT_FALSE(S.GetItem(2)->IsPrepared());  // a literal has nothing to prepare
  EXPECT_EQ(S.GetItem(0)->GetValue().AsInt64(), 14);
  EXPECT_DOUBLE_EQ(S.GetItem(1)->GetValue().AsFloat(), 5.0);
  EXPECT_EQ(S.GetItem(2)->GetValue(), Variant("lit"));
  // Each call evaluates the current row.
  Row.Row = {Variant(int32_t{-3}), Variant("x"), Variant(0.25)};
  EXPECT_EQ(S.GetItem(0)->GetValue().AsInt64(), 7);
  EXPECT_DOUBLE_EQ(S.GetItem(1)->GetValue().AsFloat(), 0.5);
  EXPECT_EQ(S.GetItem(3)->GetValue(), Variant("xz"));

  // A field the provider does not have: the evaluator's error, and the element stays
  // unprepared.
  TVrkExprDataProvider Empty;
  EXPECT_THROW(S.GetItem(0)->Prepare(&Empty), std::logic_error);
  EXPECT_FALSE(S.GetItem(0)->IsPrepared());

  // INSERT values: a resolved parameter inside an expression, evaluated without fields.
  ASSERT_TRUE(D.Run("INSERT INTO t (a, c) VALUES (:p * 3, 2)").Ok);
  TVrkRowConstructor& V = D.Engine->InsertParser().Values();
  V.ResolveParams({{"p", Variant(int32_t{5}), TFieldType::ftInteger}});
  V.Prepare(&Empty);
  EXPECT_EQ(V.GetItem(0)->GetValue().AsInt64(), 15);
  EXPECT_EQ(V.GetItem(1)->GetValue(), Variant(2.0));
}

TEST(EngineTest, ClauseOrderSubselectsAndPositions) {
  const TCase Cases[] = {
      {"SELECT z FROM t LEFT u", "Invalid cross join syntax - expected CROSS Line 1, Character 23. Token ''"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b > 1) AND a < 5", "ok: a"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u) AND a < 5", "ok: a"},
      {"SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u WHERE u.x = t.a)", "ok: a"},
      {"SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.b = t.a) ORDER BY a", "ok: a"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b) AND a < 5", "ok: a"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY UPPER(b) DESC, 1)", "ok: a"},
      {"SELECT a FROM t WHERE a IN (SELECT z FROM u)", "Field not found Line 1, Character 36. Token 'z'"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE q.b = 1)",
       "Table and/or field not found (q.b) Line 1, Character 53. Token 'b'"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u", "Missing Right Parenthesis Line 1, Character 44. Token ''"},
      {"SELECT a FROM t extra more", "Invalid token Line 1, Character 23. Token 'more'"},
      {"SELECT a FROM t,", "Syntax error. Expected table name Line 1, Character 17. Token ''"},
      {"SELECT a FROM t; DELETE FROM t", "Unrecognized tokens beyond end of statement:  Line 1, Character 18. Token 'DELETE'"},
      {"SELECT a FROM t WHERE a = 1 ORDER BY a DESC", "ok: a"},
      {"SELECT a FROM t WHERE a = 1 GROUP BY a ORDER BY 1", "ok: a"},
      {"SELECT a,\n  b FROM t\nWHERE q = 1", "Field not found Line 3, Character 7. Token 'q'"},
      {"SELECT a FROM t WHERE a = 'O''Neil'", "ok: a"},
      {"SELECT a FROM t WHERE b = 'it''s :p'", "ok: a"},
      {"SELECT a FROM t WHERE", "Expression is empty Line 1, Character 22. Token ''"},
      {"SELECT a FROM t WHERE SUM(a) > 1", "Scope is invalid Line 1, Character 23. Token 'SUM'"},
      {"SELECT t.a FROM t JOIN u ON t.id = u.id AND MAX(u.x) > 0",
       "Scope is invalid Line 1, Character 45. Token 'MAX'"},
      {"", "Unrecognised SQL statement type"},
      {"SELECT a FROM t WHERE b = 'x\xff'", "Invalid token Line 1, Character 27. Token 'x\xff'"},
      {"SELECT a FROM t WHERE b = 'open", "Field not found Line 1, Character 27. Token ''open'"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

TEST(EngineTest, MalformedStatementsAreSyntaxErrors) {
  const TCase Cases[] = {
      {"SELECT * FROM t ORDER",
       "Invalid token Line 1, Character 17. Token 'ORDER'"},
      {"SELECT * FROM t x ORDER",
       "Invalid token Line 1, Character 19. Token 'ORDER'"},
      {"SELECT * FROM t GROUP",
       "Invalid token Line 1, Character 17. Token 'GROUP'"},
      {"SELECT * FROM t ORDER BY",
       "Column specification is missing Line 1, Character 25. Token ''"},
      {"SELECT * FROM t ORDER BY a,",
       "Column specification is missing Line 1, Character 28. Token ''"},
      {"SELECT a FROM t GROUP BY",
       "missing column name descriptor Line 1, Character 25. Token ''"},
      {"SELECT a FROM t WHERE a > 1 GROUP BY ORDER BY a",
       "missing column name descriptor Line 1, Character 38. Token 'ORDER BY'"},
      {"UPDATE t SET",
       "Update statement missing column reference Line 1, Character 13. Token ''"},
      {"UPDATE t SET WHERE a = 1",
       "Update statement missing column reference Line 1, Character 14. Token 'WHERE'"},
      {"SELECT SUM(SUM(a)) FROM t",
       "Aggregate functions cannot be nested Line 1, Character 12. Token 'SUM'"},
      {"SELECT COUNT(MAX(a) + 1) FROM t",
       "Aggregate functions cannot be nested Line 1, Character 14. Token 'MAX'"},
      {"SELECT a FROM t WHERE a IN (SELECT SUM(MIN(b)) FROM u)",
       "Aggregate functions cannot be nested Line 1, Character 40. Token 'MIN'"},
      {"SELECT * FROM t t t",
       "Invalid token Line 1, Character 19. Token 't'"},
      {"SELECT * FROM t AS x y",
       "Invalid token Line 1, Character 22. Token 'y'"},
      {"SELECT * FROM t x, u y z",
       "Invalid token Line 1, Character 24. Token 'z'"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

TEST(EngineTest, KindsParametersAndOuterNames) {
  const std::pair<const char*, uint8_t> Kinds[] = {
      {"SELECT a FROM t", 2}, {"INSERT INTO t VALUES (1)", 3}, {"DELETE FROM t", 4},
      {"UPDATE t SET a = 1", 5}, {"/* c */ DROP TABLE t", 6}};
  for (const auto& [Text, Kind] : Kinds) {
    TVrkParserEngine E;
    ASSERT_TRUE(E.SetStatementText(Text));
    EXPECT_EQ(E.GetStatementKind(), Kind) << Text;
  }
  TVrkParserEngine E;
  ASSERT_TRUE(E.SetStatementText("SELECT a FROM t WHERE a = :P AND b = ':q' AND c = :p OR d = :r"));
  std::vector<std::string> Names;
  E.GetParamNames(&Names);
  EXPECT_EQ(Names, (std::vector<std::string>{"P", "r"}));
  EXPECT_THROW(E.GetParamNames(nullptr), plat::data::EAssertionFailed);

  TSqlDriver D;
  TSqlRun R = D.Run("SELECT a FROM t x WHERE EXISTS (SELECT * FROM u WHERE u.b = x.a AND u.x IN "
                    "(SELECT id FROM v WHERE v.id = x.id OR v.id = u.id))");
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Subselects, 2);
  EXPECT_EQ(R.OuterNames, (std::vector<std::string>{"x", "x", "u"}));
}

TEST(EngineTest, SubselectClosedOnParenthesis) {
  TSqlDriver D;
  ASSERT_TRUE(D.Run("SELECT a FROM t WHERE a IN (SELECT b FROM u) ORDER BY a").Ok);
  ASSERT_EQ(D.SubEngines.size(), 1u);
  EXPECT_TRUE(D.SubEngines[0]->SubqueryClosed());
  EXPECT_TRUE(D.Engine->OrderByItems().size() == 1);
}

TEST(EngineTest, Limits) {
  auto Nested = [](int Levels) {
    std::string S = "SELECT a FROM t WHERE a IN ";
    for (int I = 1; I < Levels; ++I) S += "(SELECT a FROM t WHERE a IN ";
    S += "(1)";
    for (int I = 1; I < Levels; ++I) S += ")";
    return S;
  };
  TSqlDriver D;
  TSqlRun R = D.Run(Nested(128));
  EXPECT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Subselects, 127);
  R = D.Run(Nested(129));
  EXPECT_EQ(R.Error.rfind("SQL statement is nested too deeply Line 1, Character", 0), 0u) << R.Error;
  R = D.Run("SELECT a FROM t WHERE " + std::string(100000, '('));
  EXPECT_EQ(R.Error, "SQL statement is nested too deeply Line 1, Character 151. Token '('");
  R = D.Run("SELECT a FROM t WHERE b = '" + std::string(2 << 20, 'x') + "'");
  EXPECT_EQ(R.Error, "SQL statement is too long");
  EXPECT_FALSE(D.Engine->ParseSelectAndFrom());
  EXPECT_EQ(D.Engine->ErrorText(), "SQL statement is too long");
}

}  // namespace
}  // namespace sarnov
