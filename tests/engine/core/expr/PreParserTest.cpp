// Pre-parser: filter, single-stack and clause modes, statement kinds, sections, parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/expr/vrkParserUtils.h"
#include "platform/data/Assert.h"

namespace sarnov {
namespace {

std::string Texts(const TParserStack* S) {
  std::string Out;
  for (int32_t I = 0; S && I < S->GetCount(); ++I) {
    const TParserToken* T = S->GetToken(I);
    Out += (Out.empty() ? "" : "|") + (T->Kind == stEnd && T->Text.empty() ? "$" : T->Text);
  }
  return Out;
}

TEST(PreParserTest, Modes) {
  TVrkPreParser P;
  P.SetText("SELECT a FROM t WHERE SUBSTRING(x FROM 2) = 'b' ORDER BY a");
  P.Parse();
  EXPECT_EQ(P.StatementKind(), skUnknown);  // clause keywords are not stored
  ASSERT_EQ(P.StackCount(), 4);
  EXPECT_EQ(Texts(P.GetSection(stSelect)), "a|$");
  EXPECT_EQ(Texts(P.GetSection(stFrom)), "t|$");
  EXPECT_EQ(Texts(P.GetSection(stWhere)), "SUBSTRING|(|x|FROM|2|)|=|b|$");
  EXPECT_EQ(Texts(P.GetSection(stOrderBy)), "a|$");
  EXPECT_EQ(P.GetSection(stGroupBy), nullptr);
  EXPECT_EQ(P.GetSection(stWhere)->GetToken(0)->ClauseKind, stWhere);

  TVrkPreParser F;
  F.SetFilterMode(true);
  F.SetText("Qty > 5 AND Name = 'x'");
  F.Parse();
  EXPECT_EQ(F.StatementKind(), skFilter);
  ASSERT_EQ(F.StackCount(), 1);
  EXPECT_EQ(F.GetStack(0)->ClauseKind(), stWhere);
  EXPECT_EQ(Texts(F.GetStack(0)), "Qty|>|5|AND|Name|=|x|$");
}

TEST(PreParserTest, StatementKindsInSingleStackMode) {
  struct TKindCase { const char* Text; uint8_t Kind; };
  const TKindCase Cases[] = {{"/* c */ SELECT a FROM t", skSelect}, {"insert into t", skInsert},
                             {"DELETE FROM t", skDelete}, {"UPDATE t SET a=1", skUpdate},
                             {"CREATE TABLE t (a INT)", skSchema}, {"DROP TABLE t", skSchema},
                             {"ALTER TABLE t DROP a", skSchema}, {"+ 1", skUnknown}, {"", skUnknown}};
  for (const TKindCase& C : Cases) {
    TVrkPreParser P;
    P.SetSingleStack(true);
    P.SetText(C.Text);
    P.Parse();
    EXPECT_EQ(P.StatementKind(), C.Kind) << C.Text;
  }
  TVrkPreParser P;
  P.SetSingleStack(true);
  P.SetText("// lead\nSELECT a /* c */ FROM t");
  P.Parse();
  EXPECT_EQ(Texts(P.GetSingleStack()), "SELECT|a|FROM|t|$");
  EXPECT_EQ(P.GetSingleStackCount(), 5);
  EXPECT_FALSE(P.IsFullyConsumed());
}

TEST(PreParserTest, GetSectionInSingleStackMode) {
  TVrkPreParser P;
  P.SetSingleStack(true);
  P.SetText("SELECT a FROM t WHERE b = 1");
  P.Parse();
  TParserStack* S = P.GetSection(stWhere);
  EXPECT_EQ(Texts(S), "b|=|1|$");
  S = P.GetSection(stWhere);  // not next: skips to the end
  EXPECT_EQ(Texts(S), "");
  EXPECT_TRUE(P.IsFullyConsumed());

  TVrkPreParser Q;
  Q.SetSingleStack(true);
  Q.SetText("WHERE x");
  Q.Parse();
  EXPECT_EQ(Texts(Q.GetSection(stWhere)), "WHERE|x|$");  // already next: nothing removed
  EXPECT_THROW(Q.GetSection(vstCast), plat::data::EAssertionFailed);
  TVrkPreParser R;
  EXPECT_THROW(R.GetSingleStack(), plat::data::EAssertionFailed);
}

TEST(PreParserTest, ParamNamesIgnoreCaseAndCopies) {
  TVrkPreParser P;
  P.SetSingleStack(true);
  P.SetText("SELECT a FROM t WHERE x = :P AND y = :p OR z = :Q AND w = :");
  P.Parse();
  std::vector<std::string> Names;
  P.GetParamNames(Names);
  EXPECT_EQ(Names, (std::vector<std::string>{"P", "Q"}));

  TVrkPreParser Copy;
  Copy.Assign(P);
  ASSERT_EQ(Copy.StackCount(), 1);
  EXPECT_EQ(Texts(Copy.GetStack(0)), Texts(P.GetStack(0)));
  EXPECT_NE(Copy.GetStack(0)->GetToken(0), P.GetStack(0)->GetToken(0));
  P.GetStack(0)->SetCount(3);
  Copy.SyncStackCounts(P);
  EXPECT_EQ(Copy.GetStack(0)->GetCount(), 3);
  TVrkPreParser Empty;
  EXPECT_THROW(Copy.SyncStackCounts(Empty), plat::data::EAssertionFailed);
}

TEST(PreParserTest, SubCodesFromMappers) {
  TVrkPreParser P;
  P.SetFilterMode(true);
  P.SetText("max(a) trim(b) real");
  P.Parse();
  EXPECT_EQ(P.GetStack(0)->GetToken(0)->SubCode, 4);
  EXPECT_EQ(P.GetStack(0)->GetToken(4)->SubCode, 4);
  EXPECT_EQ(P.GetStack(0)->GetToken(8)->SubCode, 6);
}

}  // namespace
}  // namespace sarnov

namespace sarnov {
namespace {

TEST(ExprTreeTest, TableListSearches) {
  TTableList L;
  TTableNameItem* A = L.Add();
  A->TableName = "Orders";
  A->Alias = "o";
  A->Fields->Add()->FieldName = "Qty";
  TTableNameItem* B = L.Add();
  B->TableName = "Items";
  B->Alias = "O";
  B->Fields->Add()->FieldName = "qty";
  EXPECT_EQ(L.FindTableOrAlias("o"), B);  // the last match wins
  EXPECT_EQ(L.FindTableOrAlias("ORDERS"), nullptr);  // an alias hides its table's name
  TTableList Both;  // FROM Orders o, orders
  Both.Assign(L);
  TTableNameItem* C = Both.Add();
  C->TableName = "orders";
  EXPECT_EQ(Both.FindTableOrAlias("ORDERS"), C);
  EXPECT_EQ(Both.FindTableOrAlias("o"), Both.GetItem(1));
  EXPECT_EQ(L.FindTableOrAlias(""), nullptr);
  EXPECT_EQ(L.FindTableAndAlias("orders", "O"), A);
  EXPECT_EQ(L.FindTableName("items"), B);
  EXPECT_EQ(L.FindFieldTable("QTY"), B);
  TTableList One;
  One.Add()->TableName = "Solo";
  EXPECT_EQ(One.FindTableOrAlias(""), One.GetItem(0));
  TTableList M;
  M.Merge(&One, &L);
  EXPECT_EQ(M.Count(), 3);
  M.Merge(&M, &L);
  EXPECT_EQ(M.Count(), 3);
  EXPECT_NE(M.GetItem(1), A);  // copies
  EXPECT_EQ(M.GetItem(1)->Fields->Count(), 1);
}

TEST(ExprTreeTest, SetValueTypeAndTokenKinds) {
  TVrkExpr E;
  TParserToken T;
  T.Kind = vstAggFunc;
  TVrkExprNode* N = E.NewNode(enConst, coCONST2, nullptr, nullptr, &T, Variant(3.5));
  N->SetValueType(TFieldType::ftString);
  EXPECT_EQ(N->Value.DebugText(), "String:3.5");
  EXPECT_EQ(N->DataSize, 3);
  N->Value = Variant("2024-01-02");
  N->SetValueType(TFieldType::ftDate);
  EXPECT_EQ(N->Value.Type(), plat::data::VarType::DateTime);
  N->Value = Variant::Null();
  N->SetValueType(TFieldType::ftInteger);
  EXPECT_TRUE(N->Value.IsNull());
  EXPECT_EQ(N->DataType, TFieldType::ftInteger);
  TVrkExprNode* M = E.NewNode(enkLogicalOperator, coNOT, N, nullptr, nullptr, Variant());
  EXPECT_EQ(M->Height, 2);
  EXPECT_EQ(E.ChainHead(), M);
  E.SetRoot(N);
  EXPECT_EQ(E.ChainHead(), N);
  EXPECT_EQ(E.FindTokenKind(vstAggFunc), N);
  E.ReplaceTokenKind(vstAggFunc, stValue, coCONST2, enConst, Variant(7));
  EXPECT_FALSE(E.HasTokenKind(vstAggFunc));
  EXPECT_EQ(N->Value.DebugText(), "Integer:7");
}

}  // namespace
}  // namespace sarnov
