// Expression parser: canonical trees for the grammar, typing and scoping rules, every error
// text, copies that outlive their source, and hostile input.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/expr/vrkExprPrinter.h"
#include "engine/core/expr/vrkExprTexts.h"
#include "fuzz/expr/FuzzExpr.h"
#include "platform/data/Assert.h"

namespace sarnov {
namespace {

constexpr uint8_t kSql = eoArithmetic | eoParameters | eoAggregateText | eoSubqueries;

struct TParsed {
  std::string Printed;  // the tree, or "err <text> @<column>"
  std::string ErrorText;
};

TParsed ParseWith(const std::string& Text, uint8_t Options, bool RequireFields = false,
                  std::string* AggText = nullptr) {
  TTableList Tables;
  MakeFuzzTableList(Tables);
  TVrkPreParser Pre;
  Pre.SetFilterMode(true);
  Pre.SetText(Text);
  Pre.Parse();
  TVrkExprParser P;
  P.SetTableList(&Tables);
  P.SetRequireFields(RequireFields);
  // Stands in for the SQL engine: a sub-select runs to its closing parenthesis.
  P.SetParserEvent([](uint8_t Kind, TBaseParser* Parser, TParserStack*, TVrkExprNode*, Variant&) {
    if (Kind != 1) return;
    Parser->NextToken();
    while (Parser->CurrentToken() && Parser->CurrentTokenKind() != stEnd &&
           Parser->CurrentTokenKind() != stRParen)
      Parser->NextToken();
  });
  TParsed R;
  if (P.Parse(Options, Pre.GetStack(0))) {
    R.Printed = PrintExprTree(P.Root());
    if (AggText && P.Root() && P.Root()->Left) *AggText = P.Root()->Left->Token.Text;
  } else {
    const TParserToken* T = P.ErrorToken();
    R.Printed = "err " + P.ErrorMessage() + " @" + std::to_string(T ? T->Column : 0);
    R.ErrorText = P.GetErrorTextNoLine();
  }
  return R;
}

struct TCase {
  uint8_t Options;
  const char* Text;
  const char* Printed;
};

TEST(ExprParserTest, TreesTypesAndScopes) {
  const TCase Cases[] = {
      {1, "Qty > 5", "(GT Qty:3 5:3)"},
      {1, "5 < Qty", "(GT Qty:3 5:3)"},
      {1, "A.Qty >= .5", "(GE A.Qty:3 0.5:3)"},
      {1, "Qty = 1 OR Flt < 2 AND NOT Bool = TRUE",
       "(OR (EQ Qty:3 1:3) (AND (LT Flt:6 2:6) (NOT (EQ Bool:5 TRUE:5))))"},
      {1, "Qty BETWEEN 1 AND 5", "(AND (GE Qty:3 1:3) (LE Qty:3 5:3))"},
      {1, "Qty NOT BETWEEN 1 AND 5", "(OR (LT Qty:3 1:3) (GT Qty:3 5:3))"},
      {1, "Dte BETWEEN '2024-01-01' AND '2024-12-31'",
       "(AND (GE Dte:9 '2024-01-01':9) (LE Dte:9 '2024-12-31':9))"},
      {1, "Qty + 1 BETWEEN 1 AND Qty", "(AND (GE (ADD:6 Qty:3 1:6) 1:6) (LE (ADD:6 Qty:3 1:6) Qty:3))"},
      {1, "Qty IN (1, 2)", "(IN Qty:3 1:6 2:6)"},
      {1, "Dte IN ('2024-01-01', Dte)", "(IN Dte:9 '2024-01-01':9 Dte:9)"},
      {1, "Qty NOT IN (1)", "(NOTIN Qty:3 1:6)"},
      {1, "Str LIKE 'a%'", "(LIKE Str:1 'a%':1)"},
      {1, "Str NOT LIKE 'a%' ESCAPE '!'", "(NOTLIKE Str:1 'a%':1)"},
      {1, "Blb LIKE 'a%' OR Blb IS NULL", "(OR (LIKE Blb:15 'a%':1) (ISBLANK Blb:15))"},
      {1, "NOT Qty IS NOT NULL", "(NOT (NOTBLANK Qty:3))"},
      {1, "Qty = NULL", "(EQ Qty:3 NULL:3)"},
      {1, "Qty + 1 > 5", "(GT (ADD:6 Qty:3 1:6) 5:6)"},
      {1, "(Qty + 1) * 2 > 5", "(GT (MUL:6 (ADD:6 Qty:3 1:6) 2:6) 5:6)"},
      {1, "Str + 'x' = 'ab'", "(EQ (ADD:1 Str:1 'x':1) 'ab':1)"},
      {1, "Str || 'x' || Wide = 'ab'", "(EQ (ADD:1 (ADD:1 Str:1 'x':1) Wide:24) 'ab':1)"},
      {1, "Dte + 1 > Dte", "(LT Dte:9 (ADD:11 Dte:9 1:6))"},
      {1, "Dte - 1 > Dte", "(LT Dte:9 (SUB:9 Dte:9 1:6))"},
      {1, "Dtm - Dte > 1", "(GT (SUB:6 Dtm:11 Dte:9) 1:6)"},
      {1, "Str - Dte = 1", "(EQ (SUB:6 Str:9 Dte:9) 1:6)"},
      {1, "Dte = '2024-01-01'", "(EQ Dte:9 '2024-01-01':9)"},
      {1, "'2024-01-01' < Tme + 1", "(LT '2024-01-01':11 (ADD:11 Tme:10 1:6))"},
      {1, "UPPER(Str) = 'A'", "(EQ (UPPER:1 Str:1) 'A':1)"},
      {1, "SUBSTRING(Str FROM 2 FOR 3) = 'b'", "(EQ (SUBSTRING:1 Str:1 2:6 3:6) 'b':1)"},
      {1, "SUBSTRING(Str, 2) = 'b'", "(EQ (SUBSTRING:1 Str:1 2:6) 'b':1)"},
      {1, "TRIM(LEADING 'x' FROM Str) = 'a'", "(EQ (TRIM-LEADING:1 Str:1 'x':1) 'a':1)"},
      {1, "TRIM(Str) = 'a'", "(EQ (TRIM-BOTH:1 Str:1) 'a':1)"},
      {1, "CAST(Qty AS VARCHAR(10)) = '1'", "(EQ (CAST:1 Qty:3) '1':1)"},
      {1, "CAST Qty AS INTEGER = 1", "(EQ (CAST:3 Qty:3) 1:6)"},
      {1, "EXTRACT(YEAR FROM Dte) = 2024", "(EQ (EXTRACT-YEAR:3 Dte:9) 2024:6)"},
      {1, "EXTRACT(SECOND FROM Tme) > 1", "(GT (EXTRACT-SECOND:6 Tme:10) 1:6)"},
      {1, "Dte >= CURRENT_DATE", "(GE Dte:9 CURRENT_DATE:9)"},
      {1, "SUM(DISTINCT Qty) > 5", "(GT@1 (SUM-DISTINCT:3@1 Qty:3) 5:6)"},
      {1, "COUNT(*) > 1", "(GT@1 (COUNT*:3@1) 1:6)"},
      {1, "NOT SUM(Qty) > 5 AND COUNT(*) > 1",
       "(AND@1 (NOT@1 (GT@1 (SUM:3@1 Qty:3) 5:6)) (GT@1 (COUNT*:3@1) 1:6))"},
      {1, "MAX(Qty) IS NULL", "(ISBLANK@1 (MAX:3@1 Qty:3))"},
      {1, "1 = 1", "(EQ@2 1:6 1:6)"},
      // A sign after an operand is an operator; elsewhere it belongs to the number.
      {1, "Qty-1 > 2", "(GT (SUB:6 Qty:3 1:6) 2:6)"},
      {1, "Qty * -1 < 3+1", "(LT (MUL:6 Qty:3 -1:6) (ADD:6@2 3:6 1:6))"},
      {1, "(Qty)-1 = Flt+.5", "(EQ (SUB:6 Qty:3 1:6) (ADD:6 Flt:6 0.5:6))"},
      {1, "Qty IN (-1, -2)", "(IN Qty:3 -1:6 -2:6)"},
      // A count is a number whatever it counts.
      {1, "COUNT(Str) + 1 > 1", "(GT@1 (ADD:6@1 (COUNT:3@1 Str:1) 1:6) 1:6)"},
      {kSql, "Qty = :p", "(EQ Qty:3 :p)"},
      {kSql, "Qty + :p > 1", "(GT (ADD:6 Qty:3 :p:3) 1:6)"},
      {kSql, "Qty IN (SELECT x FROM t)", "(IN Qty:3 (SELECT#0))"},
      {kSql, "EXISTS (SELECT x)", "(SELECT#3)"},
      {1, "", "nil"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ParseWith(C.Text, C.Options).Printed, C.Printed) << C.Text;
}

TEST(ExprParserTest, ErrorsWithTheirColumn) {
  const TCase Cases[] = {
      {1, "(Qty = 1", "err Missing Right Parenthesis @9"},
      {1, "Qty IN 1", "err Missing Left Parenthesis @8"},
      {1, "Qty BETWEEN 1 5", "err missing AND operator in between predicate @15"},
      {1, "Qty IN (1 2)", "err Missing Right Parenthesis or comma @11"},
      {1, "Qty IN ()", "err IN list is empty @9"},
      {1, "Byt = 'a'", "err Expression data types do not match @5"},
      {1, "Blb BETWEEN 'a' AND 'b'", "err Expression data types do not match @5"},
      {1, "Bool + 1 = 1", "err Expression data types do not match @6"},
      {1, "Str LIKE 'a' + 5", "err Expression data types do not match @14"},
      {1, "SUBSTRING(Str 2) = 'a'", "err Missing FROM or COMMA token in SUBSTRING function @15"},
      {0, "Qty + 1 > 5", "err Arithmetic operators not supported @5"},
      {1, "Qty = 1 5", "err Expression incorrectly terminated @9"},
      {1, "Qty = 1 Str", "err Invalid token @9"},
      {1, "NOT NOT Qty = 1", "err Invalid token @5"},
      {1, "Qty == 1", "err Invalid token @5"},
      {1, "Qty => 1", "err Invalid token @5"},
      {1, "Qty = 1.2.3", "err Invalid token @7"},
      {1, "Qty = -.", "err Invalid token @7"},
      {1, "Qty = 1e", "err Invalid token @7"},
      {1, "Qty = 1E+", "err Invalid token @7"},
      {1, "Qty = 2.5e- 1", "err Invalid token @7"},
      {1, "Qty = 'a\xff'", "err Invalid token @7"},
      {1, "COUNT() > 1", "err Expression is empty @7"},
      {1, "COUNT(DISTINCT *) > 1", "err Invalid token @16"},
      {1, "COUNT(DISTINCT(*)) > 1", "err Invalid token @16"},
      {1, "UPPER(Dte + 1) = 'a'", "err Character value expression return type is invalid @11"},
      {1, "CAST(Qty INTEGER) = 1", "err Missing AS operator in Cast expression @10"},
      {1, "CAST(Bool AS FLOAT) = 1", "err Cannot convert type Boolean -> Float @1"},
      {1, "CAST(Qty AS REAL) = 1", "err Unknown Datatype @13"},
      {1, "EXTRACT(MONTHS FROM Dte) = 1", "err Invalid extract field in EXTRACT expression @9"},
      {1, "EXTRACT(YEAR Dte) = 1", "err Missing FROM operator in Extract expression @14"},
      {1, "EXTRACT(HOUR FROM Dte) = 1", "err Extract value expression result type is invalid for extract field @1"},
      {1, "Q.Qty = 1", "err Table and/or field not found (Q.Qty) @3"},
      {1, "SUM(Qty) > Qty", "err Scope is invalid @10"},
      {1, "Qty = (SELECT x)", "err Subqueries are not supported @8"},
      {kSql, "Qty = ANY (x)", "err Missing select token @12"},
      {kSql, "Qty = :", "err Parameter name expected but none found @8"},
      {1, "Qty = :p", "err Parameters are not supported @7"},
      {1, "Qty =", "err Expression incorrectly terminated @6"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ParseWith(C.Text, C.Options).Printed, C.Printed) << C.Text;
  EXPECT_EQ(ParseWith("Nope = 1", 1, true).Printed, "err Field not found @1");
  EXPECT_EQ(ParseWith("Qty = 1 Str", 1).ErrorText, "Invalid token Character 9. Token 'Str'");
}

TEST(ExprParserTest, AggregateSourceText) {
  std::string Text;
  ParseWith("SUM( DISTINCT Qty ) > 5", 1 | eoAggregateText, false, &Text);
  EXPECT_EQ(Text, "SUM( DISTINCT Qty )");
  ParseWith("SUM(Qty) > 5", 1, false, &Text);
  EXPECT_EQ(Text, "SUM");
}

TEST(ExprParserTest, CopiesOutliveTheirSource) {
  TTableList Tables;
  MakeFuzzTableList(Tables);
  TVrkPreParser Pre;
  Pre.SetFilterMode(true);
  Pre.SetText("Qty IN (Qty + 1, 2) AND Str LIKE 'a%' AND SUBSTRING(Str FROM Qty + 1) = 'x'");
  Pre.Parse();
  TVrkExprParser P;
  P.SetTableList(&Tables);
  ASSERT_TRUE(P.Parse(1, Pre.GetStack(0)));
  std::string Before = PrintExprTree(P.Root());
  TVrkExpr Copy;
  Copy.CopyTree(P.Root());
  EXPECT_EQ(Copy.Root(), Copy.ChainHead());
  P.Expr()->Clear();
  EXPECT_EQ(PrintExprTree(Copy.Root()), Before);

  // AssignExpr joins a copy of another expression with the current root.
  TVrkPreParser Pre2;
  Pre2.SetFilterMode(true);
  Pre2.SetText("Flt > 1");
  Pre2.Parse();
  TVrkExprParser Q;
  Q.SetTableList(&Tables);
  ASSERT_TRUE(Q.Parse(1, Pre2.GetStack(0)));
  Q.AssignExpr(Copy, false, coOR);
  EXPECT_EQ(PrintExprTree(Q.Root()), "(OR " + Before + " (GT Flt:6 1:6))");
  Q.AssignExpr(Copy, true, coAND);
  EXPECT_EQ(PrintExprTree(Q.Root()), Before);
  EXPECT_THROW(Q.AssignExpr(Copy, false, coNOT), plat::data::EAssertionFailed);

  TVrkExpr Discard;
  Discard.SetDiscard(true);
  EXPECT_EQ(Discard.NewNode(enConst, coCONST2, nullptr, nullptr, nullptr, Variant(1)), nullptr);
  EXPECT_EQ(Discard.NodeCount(), 0u);
}

TEST(ExprParserTest, OuterReferenceThroughTheEvent) {
  TTableList Tables;
  MakeFuzzTableList(Tables);
  TVrkPreParser Pre;
  Pre.SetFilterMode(true);
  Pre.SetText("O.Qty = Qty");
  Pre.Parse();
  TVrkExprParser P;
  P.SetTableList(&Tables);
  P.SetIsSubquery(true);
  P.SetParserEvent([&](uint8_t Kind, TBaseParser*, TParserStack*, TVrkExprNode* Node, Variant& V) {
    if (Kind != 2 || V.AsString() != "O") return;
    TTableNameItem* Item = Node->TableList.Add();
    Item->Assign(*Tables.GetItem(0));
    Item->TableName = "O";
    Item->OuterReference = true;
    V = Variant(true);
  });
  ASSERT_TRUE(P.Parse(1, Pre.GetStack(0))) << P.GetErrorText();
  EXPECT_EQ(PrintExprTree(P.Root()), "(EQ Qty:3 ^O.Qty:3)");
}

TEST(ExprParserTest, HostileInputEndsInAnErrorOrATree) {
  const std::string Deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(ParseWith(Deep, 1).Printed.rfind("err Expression nested too deeply", 0), 0u);
  std::string Chain = "Qty = 0";
  for (int I = 1; I < 100000; ++I) Chain += " OR Qty = " + std::to_string(I % 10);
  EXPECT_EQ(ParseWith(Chain, 1).Printed.rfind("err Expression nested too deeply", 0), 0u);
  std::string Sum = "Qty";
  for (int I = 1; I < 100000; ++I) Sum += " + 1";
  EXPECT_EQ(ParseWith(Sum + " > 1", 1).Printed.rfind("err Expression nested too deeply", 0), 0u);
  std::string Nots;
  for (int I = 0; I < 300; ++I) Nots += "NOT (";
  EXPECT_EQ(ParseWith(Nots + "TRUE", 1).Printed.rfind("err Expression nested too deeply", 0), 0u);
  const std::string MiB(1 << 20, '[');
  EXPECT_EQ(ParseWith(MiB, 1).Printed.substr(0, 3), "[[[");
  EXPECT_EQ(ParseWith(MiB + "]", 1).Printed.substr(0, 3), "[[[");
  EXPECT_EQ(ParseWith(std::string(1 << 20, '\''), 1).Printed.substr(0, 3), "'''");
  std::string Mixed;
  for (int I = 0; I < (1 << 18); ++I) Mixed += "'a\"";
  EXPECT_FALSE(ParseWith(Mixed, 1).Printed.empty());
  // 256 levels still parse.
  const std::string Ok = std::string(255, '(') + "Qty = 1" + std::string(255, ')');
  EXPECT_EQ(ParseWith(Ok, 1).Printed, "(EQ Qty:3 1:3)");
}

}  // namespace
}  // namespace sarnov

namespace sarnov {
namespace {

TEST(ExprParserTest, ConditionsAndValueExpressionsIntoTheCallersTree) {
  TTableList Tables;
  MakeFuzzTableList(Tables);
  // A one-token WHERE in the middle of a statement is not cut off.
  TVrkPreParser Pre;
  Pre.SetText("SELECT a FROM T WHERE FALSE ORDER BY a");
  Pre.Parse();
  TVrkExprParser P;
  P.SetTableList(&Tables);
  TVrkExpr Where;
  ASSERT_TRUE(P.ParseCondition(&Where, kSql, Pre.GetSection(stWhere)));
  EXPECT_EQ(PrintExprTree(Where.Root()), "FALSE");
  EXPECT_EQ(P.Expr(), nullptr);

  TVrkPreParser List;
  List.SetSingleStack(true);
  List.SetText("Qty  +  1, Str");
  List.Parse();
  TVrkExprParser V;
  V.SetTableList(&Tables);
  V.SetExprTerminators(MakeTokenKindSet({stComma, stEnd}));
  TVrkExpr Value;
  ASSERT_TRUE(V.ParseValueExpr(&Value, kSql, List.GetSingleStack()));
  EXPECT_EQ(PrintExprTree(Value.Root()), "(ADD:6 Qty:3 1:6)");
  EXPECT_EQ(Value.Text(), "Qty  +  1");
  EXPECT_EQ(V.CurrentTokenKind(), stComma);

  // The opening parenthesis belongs to the argument: the rest is left over.
  TVrkPreParser Paren;
  Paren.SetSingleStack(true);
  Paren.SetText("(Qty) + 1");
  Paren.Parse();
  TVrkExprParser W;
  W.SetTableList(&Tables);
  TVrkExpr Value2;
  EXPECT_FALSE(W.ParseValueExpr(&Value2, kSql, Paren.GetSingleStack()));
  EXPECT_EQ(W.ErrorMessage(), "Expression incorrectly terminated");
}

}  // namespace
}  // namespace sarnov
