// Expression evaluation over one row: (expression, flags, row) -> tagged value or the
// engine error raised; sub-selects through fake result sets; the result-list generator.
#include <gtest/gtest.h>

#include <map>

#include "EvalTestSupport.h"

namespace sarnov {
namespace {

using namespace evaltest;
namespace pd = plat::data;

// A sub-select's result set: Rows of Columns values.
class TFakeSubquery : public TExprSubqueryProvider {
public:
  TFakeSubquery(bool Opens, std::vector<std::vector<Variant>> Rows) : opens_(Opens), rows_(std::move(Rows)) {}
  bool Open() override { pos_ = 0; return opens_; }
  int32_t RecordCount() override { return static_cast<int32_t>(rows_.size()); }
  int32_t ColumnCount() override { return rows_.empty() ? 1 : static_cast<int32_t>(rows_[0].size()); }
  void First() override { pos_ = 0; }
  void Next() override { ++pos_; }
  bool Eof() override { return pos_ >= rows_.size(); }
  Variant ColumnValue(int32_t C) override { return Eof() ? Variant::Null() : rows_[pos_][static_cast<size_t>(C)]; }

private:
  bool opens_;
  std::vector<std::vector<Variant>> rows_;
  size_t pos_ = 0;
};

std::shared_ptr<TCustomExprNodeDataProvider> SubqueryNamed(const std::string& Name) {
  if (Name == "zero") return std::make_shared<TFakeSubquery>(true, std::vector<std::vector<Variant>>{});
  if (Name == "one") return std::make_shared<TFakeSubquery>(true, std::vector<std::vector<Variant>>{{Variant(3)}});
  if (Name == "two")
    return std::make_shared<TFakeSubquery>(true, std::vector<std::vector<Variant>>{{Variant(1)}, {Variant(3)}});
  if (Name == "wide")
    return std::make_shared<TFakeSubquery>(true, std::vector<std::vector<Variant>>{{Variant(1), Variant(2)}});
  if (Name == "twowide")
    return std::make_shared<TFakeSubquery>(
        true, std::vector<std::vector<Variant>>{{Variant(1), Variant(2)}, {Variant(3), Variant(4)}});
  return std::make_shared<TFakeSubquery>(false, std::vector<std::vector<Variant>>{{Variant(3)}});  // "fail"
}

class EvalFixture : public ::testing::Test {
protected:
  void SetUp() override {
    table_.AddField("ID", TFieldType::ftInteger);
    table_.AddField("Qty", TFieldType::ftInteger);
    table_.AddField("Price", TFieldType::ftFloat);
    table_.AddField("Name", TFieldType::ftString, 20);
    table_.AddField("Dte", TFieldType::ftDate);
    table_.AddField("Tm", TFieldType::ftTime);
    table_.AddField("Stamp", TFieldType::ftDateTime);
    table_.Open();
    rows_.push_back(table_.Insert({Variant(1), Variant(3), Variant(2.5), Variant("abc"),
                                   Variant::FromDateTime(pd::EncodeDate(2024, 2, 29)),
                                   Variant::FromDateTime(pd::EncodeTime(10, 20, 30, 250)),
                                   Variant::FromDateTime(pd::EncodeDate(2024, 2, 29) + 0.75)}));
    rows_.push_back(table_.Insert({Variant(2)}));  // every other field Null
    MakeTableList(table_, tables_);
  }

  // The value of Text on row Row, or "raise:<code>", or "parse:<error>".
  std::string Eval(const std::string& Text, bool NullUnknown, bool CaseInsensitive, int Row) {
    auto Event = [](uint8_t Kind, TBaseParser* Parser, TParserStack*, TVrkExprNode* Node, Variant&) {
      if (Kind != 1) return;
      std::string Last;
      Parser->NextToken();
      while (Parser->CurrentToken() && Parser->CurrentTokenKind() != stEnd &&
             Parser->CurrentTokenKind() != stRParen) {
        Last = Parser->CurrentToken()->Text;
        Parser->NextToken();
      }
      if (Node) Node->Provider = SubqueryNamed(Last);
    };
    auto P = ParseFilterText(Text, tables_, eoArithmetic | eoSubqueries, CaseInsensitive, Event);
    if (!P->Ok) return "parse:" + P->Parser.GetErrorTextNoLine();
    TVrkTableDataProvider Source(table_);
    TExprEvaluator E;
    E.SetCompareProc(Source.CompareProc);
    E.SetNullIsUnknown(NullUnknown);
    E.SetClock([] { return pd::EncodeDate(2026, 12, 14) + 0.5; });
    E.Prepare(&Source, P->Parser.Root());
    EXPECT_TRUE(Source.GotoRecord(rows_[static_cast<size_t>(Row)]));
    E.ClearValues();
    try {
      Variant V;
      E.Evaluate(V);
      return Tagged(V);
    } catch (const EVrkDatabaseError& X) {
      return "raise:" + std::to_string(X.ErrorCode());
    }
  }

  TVrkMemoryTable table_;
  std::vector<uint32_t> rows_;
  TTableList tables_;
};

struct TEvalCase {
  const char* Text;
  bool NullUnknown;
  bool CaseInsensitive;
  int Row;  // 0 full row, 1 all Null
  const char* Expect;
};

TEST_F(EvalFixture, Values) {
  const TEvalCase Cases[] = {
      // arithmetic and logic
      {"7/2", false, false, 0, "Float:3.5"},
      {"1 || 2", false, false, 0, "Float:3"},
      {"Qty + 1", false, false, 1, "Empty"},
      {"Qty * Price", false, false, 0, "Float:7.5"},
      {"(Qty > 9) OR FALSE", true, false, 1, "Bool:False"},
      {"(Qty > 9) AND FALSE", true, false, 1, "Empty"},
      {"NOT (Qty > 9)", true, false, 1, "Empty"},
      // null rules of comparisons
      {"Qty > 5", false, false, 1, "Bool:False"},
      {"Qty < 5", false, false, 1, "Bool:True"},
      {"Qty < 5", true, false, 1, "Empty"},
      {"Name = ''", true, false, 1, "Bool:True"},
      {"Name < 'a'", false, false, 1, "Bool:True"},
      {"Name NOT IN ('a')", false, false, 1, "Bool:True"},
      {"Name NOT IN ('a')", true, false, 1, "Bool:True"},
      {"Qty IN (1, 3)", false, false, 0, "Bool:True"},
      {"Qty IN (1, NULL)", true, false, 1, "Bool:False"},
      {"Qty NOT IN (1, 2)", false, false, 0, "Bool:True"},
      // case-insensitive nodes upper-case only values
      {"Name IS NULL", false, true, 1, "Bool:True"},
      {"Name = 'ABC'", false, true, 0, "Bool:True"},
      {"Name = 'ABC'", false, false, 0, "Bool:False"},
      // LIKE, and Null operands of string functions
      {"Name LIKE 'a_c'", false, false, 0, "Bool:True"},
      {"Name LIKE 'a%'", false, false, 0, "Bool:True"},
      {"Name NOT LIKE 'a%'", false, false, 0, "Bool:False"},
      {"Name LIKE 'a%'", false, false, 1, "Empty"},
      {"Name NOT LIKE 'a%'", false, false, 1, "Empty"},
      {"Name IS NOT NULL AND Name LIKE 'a%'", false, false, 1, "Empty"},
      {"UPPER(Name)", false, false, 0, "Str:'ABC'"},
      {"UPPER(Name)", false, false, 1, "Null"},
      {"LOWER('AbC')", false, false, 0, "Str:'abc'"},
      // SUBSTRING and TRIM
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", false, false, 0, "Str:'ab'"},
      {"SUBSTRING('abcdef' FROM 5)", false, false, 0, "Str:'ef'"},
      {"SUBSTRING('abc' FROM 9)", false, false, 0, "Str:''"},
      {"SUBSTRING('abcdef', 2, 3)", false, false, 0, "Str:'bcd'"},
      {"SUBSTRING(Name FROM 2 FOR Qty)", false, false, 1, "Null"},
      {"SUBSTRING('abc' FROM 1 FOR Qty)", false, false, 1, "Null"},
      {"TRIM(LEADING 'xy' FROM 'xxyx')", false, false, 0, "Str:'yx'"},
      {"TRIM(TRAILING 'x' FROM 'xaxx')", false, false, 0, "Str:'xa'"},
      {"TRIM(BOTH 'x' FROM 'xxx')", false, false, 0, "Str:''"},
      {"TRIM('  ab  ')", false, false, 0, "Str:'ab'"},
      {"TRIM(Name)", false, false, 1, "Str:''"},
      // CAST
      {"CAST(Price AS INTEGER)", false, false, 0, "Int:2"},
      {"CAST(Qty AS FLOAT)", false, false, 0, "Float:3"},
      {"CAST(Name AS VARCHAR)", false, false, 0, "Str:'a'"},
      {"CAST(Name AS VARCHAR(2))", false, false, 0, "Str:'ab'"},
      {"CAST(Stamp AS DATE)", false, false, 0, "Date:2024-02-29"},
      {"CAST(Stamp AS TIME)", false, false, 0, "Date:18:00:00"},
      {"CAST(Qty AS INTEGER)", false, false, 1, "Null"},
      {"CAST(Name AS BLOB)", false, false, 0, "raise:10000"},
      // EXTRACT
      {"EXTRACT(SECOND FROM Tm)", false, false, 0, "Float:30.25"},
      {"EXTRACT(YEAR FROM Tm)", false, false, 0, "Int:1899"},
      {"EXTRACT(MONTH FROM Dte)", false, false, 0, "Int:2"},
      {"EXTRACT(DAY FROM Dte)", false, false, 0, "Int:29"},
      {"EXTRACT(HOUR FROM Stamp)", false, false, 0, "Int:18"},
      {"EXTRACT(YEAR FROM Dte)", false, false, 1, "Null"},
      // CURRENT_* outside the filter path take the clock
      {"CURRENT_DATE", false, false, 0, "Date:2026-12-14"},
      {"CURRENT_TIMESTAMP", false, false, 0, "Date:2026-12-14 12:00:00"},
      // sub-selects
      {"Qty = (SELECT a FROM one)", false, false, 0, "Bool:True"},
      {"(SELECT a FROM zero)", false, false, 0, "Null"},
      {"(SELECT a FROM one)", false, false, 0, "Int:3"},
      {"(SELECT a FROM two)", false, false, 0, "raise:9650"},
      {"(SELECT a FROM wide)", false, false, 0, "raise:9656"},
      {"(SELECT a FROM twowide)", false, false, 0, "raise:9650"},
      {"Qty = (SELECT a FROM two)", false, false, 0, "raise:9650"},
      {"Qty = (SELECT a FROM zero)", false, false, 0, "Empty"},
      {"Qty > ALL (SELECT a FROM zero)", false, false, 0, "Bool:True"},
      {"Qty > ANY (SELECT a FROM zero)", false, false, 0, "Bool:False"},
      {"Qty > ANY (SELECT a FROM two)", false, false, 0, "Bool:True"},
      {"Qty > ALL (SELECT a FROM two)", false, false, 0, "Bool:False"},
      {"EXISTS (SELECT a FROM fail)", false, false, 0, "Empty"},
      {"EXISTS (SELECT a FROM one)", false, false, 0, "Bool:True"},
      {"EXISTS (SELECT a FROM zero)", false, false, 0, "Bool:False"},
      {"Qty IN (SELECT a FROM two)", false, false, 0, "Bool:True"},
      {"Qty IN (SELECT a FROM zero)", false, false, 0, "Bool:False"},
      {"(SELECT a FROM one) = (SELECT a FROM one)", false, false, 0, "Bool:True"},
      {"(SELECT a FROM one) = (SELECT a FROM two)", false, false, 0, "raise:9650"},
      {"(SELECT a FROM one) = (SELECT a FROM fail)", false, false, 0, "Empty"},
  };
  for (const TEvalCase& C : Cases)
    EXPECT_EQ(Eval(C.Text, C.NullUnknown, C.CaseInsensitive, C.Row), C.Expect)
        << C.Text << " flag " << C.NullUnknown << " ci " << C.CaseInsensitive << " row " << C.Row;
}

TEST_F(EvalFixture, PartialConstantCutsTheFieldSide) {
  TVrkMemoryTable T;
  T.AddField("Name", TFieldType::ftString, 20);
  T.Open();
  TTableList L;
  MakeTableList(T, L);
  std::map<std::string, bool> Expect = {{"ABCDEF", true}, {"ABC", true}, {"AB", false}, {"ABD", false}};
  for (const auto& [Name, Want] : Expect) {
    uint32_t A = T.Insert({Variant(Name)});
    auto P = ParseFilterText("Name = 'ABC'", L, eoArithmetic, false);
    ASSERT_TRUE(P->Ok);
    P->Parser.Root()->Right->PartialLength = 3;  // as the optimizer sets it for 'ABC*'
    TVrkTableDataProvider Source(T);
    TExprEvaluator E;
    E.SetCompareProc(Source.CompareProc);
    E.Prepare(&Source, P->Parser.Root());
    ASSERT_TRUE(Source.GotoRecord(A));
    EXPECT_EQ(E.EvaluateAsBoolean(), Want) << Name;
  }
}

TEST_F(EvalFixture, ResultListKeepsCandidateOrderAndSkipsLostRecords) {
  auto P = ParseFilterText("ID > 0", tables_, eoArithmetic, false);
  ASSERT_TRUE(P->Ok);
  TVrkTableDataProvider Source(table_);
  TExprResultListGenerator G;
  std::vector<uint32_t> Out;
  G.CreateResultList(&Source, P->Parser.Root(), false, Out, {rows_[1], 999999u, rows_[0]});
  EXPECT_EQ(Out, (std::vector<uint32_t>{rows_[1], rows_[0]}));
  // Without a condition every candidate is kept.
  G.CreateResultList(&Source, nullptr, false, Out, {rows_[1], rows_[0]});
  EXPECT_EQ(Out.size(), 2u);
  // A row source without a compare routine: 10065.
  Source.SetCompareProc(nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { G.CreateResultList(&Source, P->Parser.Root(), false, Out, {rows_[0]}); }), 10065u);
}

// A record-filter event that rejects the second row.
class TEventSource : public TVrkTableDataProvider {
public:
  TEventSource(TVrkMemoryTable& T, uint32_t Reject) : TVrkTableDataProvider(T), reject_(Reject) {
    SetUseFilterRecord(true);
  }
  bool FilterRecord(uint32_t Address) override { return Address != reject_; }

private:
  uint32_t reject_;
};

TEST_F(EvalFixture, FilterRecordEventIsAsked) {
  auto P = ParseFilterText("ID > 0", tables_, eoArithmetic, false);
  ASSERT_TRUE(P->Ok);
  TEventSource Source(table_, rows_[1]);
  std::vector<uint32_t> Out;
  TExprResultListGenerator().CreateResultList(&Source, P->Parser.Root(), false, Out, {rows_[0], rows_[1]});
  EXPECT_EQ(Out, (std::vector<uint32_t>{rows_[0]}));
}

TEST_F(EvalFixture, InternalAssertionsAreLogicErrors) {
  auto P = ParseFilterText("Qty = 1", tables_, eoArithmetic, false);
  ASSERT_TRUE(P->Ok);
  TVrkExprDataProvider Empty;  // knows no field
  TExprEvaluator E;
  EXPECT_THROW(E.Prepare(&Empty, P->Parser.Root()), std::logic_error);
  auto S = ParseFilterText("Name = 'a'", tables_, eoArithmetic, false);
  TVrkTableDataProvider Source(table_);
  TExprEvaluator E2;  // no compare routine
  E2.Prepare(&Source, S->Parser.Root());
  Source.GotoRecord(rows_[0]);
  EXPECT_THROW(E2.EvaluateAsBoolean(), std::logic_error);
}

}  // namespace
}  // namespace sarnov
