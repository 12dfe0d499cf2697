// Differential check against SQLite where the two dialects agree: every expression of
// data/sqlite_diff.txt evaluated over the same row gives the value SQLite gave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "EvalTestSupport.h"

namespace sarnov {
namespace {

using namespace evaltest;
namespace pd = plat::data;

struct TDiffCase {
  std::string Text, Kind, Expect;
  int Line = 0;
};

std::vector<TDiffCase> ReadCases() {
  std::ifstream In(std::filesystem::path(HALVREST_TEST_SOURCE_DIR) / "tests/engine/core/expr/data/sqlite_diff.txt");
  std::vector<TDiffCase> Cases;
  std::string Line;
  int N = 0;
  while (std::getline(In, Line)) {
    ++N;
    if (Line.empty() || Line[0] == '#') continue;
    std::istringstream S(Line);
    TDiffCase C;
    std::getline(S, C.Text, '\t');
    std::getline(S, C.Kind, '\t');
    std::getline(S, C.Expect);
    C.Line = N;
    Cases.push_back(C);
  }
  return Cases;
}

// "" when Value agrees with SQLite's Expect, else what differs.
std::string Agree(const TDiffCase& C, const Variant& V, bool Kept) {
  const std::string Got = Tagged(V);
  if (C.Kind == "W") return (Kept ? "1" : "0") == C.Expect ? "" : "kept " + std::to_string(Kept);
  if (C.Expect == "NULL") return V.IsNullOrEmpty() ? "" : Got;
  if (C.Kind == "B") {
    if (V.Type() != VarType::Boolean) return Got;
    return (V.AsBoolean() ? "1" : "0") == C.Expect ? "" : Got;
  }
  if (C.Kind == "N") {
    if (V.IsNullOrEmpty() || V.IsText()) return Got;
    return std::fabs(V.AsFloat() - std::stod(C.Expect)) < 1e-9 ? "" : Got;
  }
  if (!V.IsText()) return Got;
  return "'" + V.AsString() + "'" == C.Expect ? "" : Got;
}

TEST(SqliteDiff, ExpressionsAgree) {
  TVrkMemoryTable T(TSortOrder::soASCII);
  T.AddField("ID", TFieldType::ftInteger);
  T.AddField("Qty", TFieldType::ftInteger);
  T.AddField("Qn", TFieldType::ftInteger);
  T.AddField("Price", TFieldType::ftFloat);
  T.AddField("Pn", TFieldType::ftFloat);
  T.AddField("Name", TFieldType::ftString, 20);
  T.AddField("Nn", TFieldType::ftString, 20);
  T.AddField("Dte", TFieldType::ftDate);
  T.Open();
  const uint32_t Row = T.Insert({Variant(1), Variant(3), Variant::Null(), Variant(2.5), Variant::Null(),
                                 Variant("abc"), Variant::Null(),
                                 Variant::FromDateTime(pd::EncodeDate(2024, 2, 29))});
  TTableList Tables;
  MakeTableList(T, Tables);
  const std::vector<TDiffCase> Cases = ReadCases();
  ASSERT_GE(Cases.size(), 150u);
  TVrkTableDataProvider Source(T);
  for (const TDiffCase& C : Cases) {
    auto P = ParseFilterText(C.Text, Tables, eoArithmetic, false);
    ASSERT_TRUE(P->Ok) << C.Text << ": " << P->Parser.GetErrorTextNoLine();
    TExprEvaluator E;
    E.SetCompareProc(Source.CompareProc);
    E.SetNullIsUnknown(true);
    E.Prepare(&Source, P->Parser.Root());
    ASSERT_TRUE(Source.GotoRecord(Row));
    E.ClearValues();
    Variant V;
    E.Evaluate(V);
    const bool Kept = E.EvaluateAsBoolean();
    EXPECT_EQ(Agree(C, V, Kept), "") << "line " << C.Line << ": " << C.Text << " expected " << C.Expect;
  }
}

}  // namespace
}  // namespace sarnov
