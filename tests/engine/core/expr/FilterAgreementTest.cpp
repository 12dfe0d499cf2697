// Filters over a 12-row table: every run with an index (ascending, descending, unique,
// non-unique, case-insensitive, under both sort orders) must give the ids that evaluating
// every record gives. Also: exact index answers read no record, parse and conversion errors,
// and a seeded generator of random filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "EvalTestSupport.h"
#include "engine/core/expr/vrkBaseFilter.h"

namespace sarnov {
namespace {

using namespace evaltest;
namespace pd = plat::data;

struct TRow {
  Variant ID, Name, Qty, Day;
};

std::vector<TRow> FixtureRows() {
  auto D = [](int Day) { return Variant::FromDateTime(pd::EncodeDate(2024, 3, Day)); };
  const Variant N = Variant::Null();
  return {
      {Variant(1), Variant(""), Variant(1), D(1)},        {Variant(2), Variant("ab"), Variant(2), D(2)},
      {Variant(3), Variant("ab cd"), Variant(3), D(3)},   {Variant(4), Variant("ABC"), Variant(4), N},
      {Variant(5), Variant("abc"), Variant(5), D(5)},     {Variant(6), Variant("ABCDEF"), Variant(6), D(6)},
      {Variant(7), Variant("AB"), N, D(7)},               {Variant(8), Variant("ABD"), Variant(2), D(8)},
      {Variant(9), N, Variant(3), D(9)},                  {Variant(10), Variant("abc"), Variant(5), D(10)},
      {Variant(11), Variant("zz"), Variant(6), D(1)},     {Variant(12), Variant("ab"), Variant(4), D(3)},
  };
}

// Index layouts of a run: none, or one index per field of the given kind.
enum class TLayout { None, Ascending, Descending, Unique, UniqueDescending, CaseInsensitive, CaseInsensitiveDesc, Composite };
const TLayout kLayouts[] = {TLayout::None, TLayout::Ascending, TLayout::Descending, TLayout::Unique,
                            TLayout::UniqueDescending, TLayout::CaseInsensitive, TLayout::CaseInsensitiveDesc,
                            TLayout::Composite};

std::unique_ptr<TVrkMemoryTable> MakeTable(TLayout Layout, TSortOrder Order,
                                          const std::vector<TRow>& Rows = FixtureRows()) {
  auto T = std::make_unique<TVrkMemoryTable>(Order);
  T->AddField("ID", TFieldType::ftInteger);
  T->AddField("Name", TFieldType::ftString, 20);
  T->AddField("Qty", TFieldType::ftInteger);
  T->AddField("Dte", TFieldType::ftDate);
  T->AddIndex("pk", {{"ID"}}, true);
  const bool Desc = Layout == TLayout::Descending || Layout == TLayout::UniqueDescending ||
                    Layout == TLayout::CaseInsensitiveDesc;
  const bool CI = Layout == TLayout::CaseInsensitive || Layout == TLayout::CaseInsensitiveDesc;
  switch (Layout) {
    case TLayout::None:
      break;
    case TLayout::Unique:
    case TLayout::UniqueDescending:
      // Unique single-field indexes need unique values: ID twice, descending and ascending.
      T->AddIndex("byid2", {{"ID", Desc}}, true);
      T->AddIndex("byname", {{"Name", Desc}}, false);
      T->AddIndex("byqty", {{"Qty", Desc}}, false);
      break;
    case TLayout::Composite:
      T->AddIndex("byname", {{"Name"}, {"Qty", true}}, false);
      T->AddIndex("byqty", {{"Qty", true}, {"ID"}}, true);
      T->AddIndex("byday", {{"Dte"}, {"Name"}}, false);
      break;
    default:
      T->AddIndex("byname", {{"Name", Desc, CI}}, false);
      T->AddIndex("byqty", {{"Qty", Desc}}, false);
      T->AddIndex("byday", {{"Dte", Desc}}, false);
      break;
  }
  T->Open();
  for (const TRow& R : Rows) T->Insert({R.ID, R.Name, R.Qty, R.Day});
  return T;
}

struct TRun {
  std::string Ids;   // matching ids in master (primary key) order, or "false: <error>"
  uint8_t State = 0;
  int64_t Reads = 0;
};

TRun RunFilter(TVrkMemoryTable& T, const std::string& Text, uint8_t Options, bool NullUnknown,
               bool AddressOrder = false) {
  TTableList Tables;
  MakeTableList(T, Tables);
  TVrkTableDataProvider Source(T, "pk");
  TVrkBaseFilterEvaluator F;
  T.AddIndexQueries(F.IndexQueries());
  F.SetDataProvider(&Source);
  F.SetTableList(&Tables);
  F.SetFilterText(Text);
  F.SetFilterOptions(Options);
  F.SetNullIsUnknown(NullUnknown);
  F.SetAddressOrder(AddressOrder);
  F.SetClock([] { return pd::EncodeDate(2024, 3, 5) + 0.5; });
  TRun R;
  if (!F.Execute()) {
    R.Ids = "false: " + F.GetErrorText();
    return R;
  }
  R.State = F.GetState();
  R.Reads = Source.GotoCount;
  std::vector<uint32_t> Result = F.ResultList;
  if (AddressOrder) std::sort(Result.begin(), Result.end());
  std::ostringstream S;
  for (uint32_t A : Result) {
    Source.GotoRecord(A);
    Variant Id;
    Source.GetFieldValue(1, Id);
    S << (S.tellp() > 0 ? "," : "") << Id.AsInteger();
  }
  R.Ids = S.str();
  return R;
}

// Every layout and sort order agrees with the run without indexes; returns that run's ids.
std::string CheckAgreement(const std::string& Text, uint8_t Options, bool NullUnknown) {
  std::string Expect;
  for (TSortOrder Order : {TSortOrder::soASCII, TSortOrder::soANSI}) {
    auto Plain = MakeTable(TLayout::None, Order);
    TRun Base = RunFilter(*Plain, Text, Options, NullUnknown);
    if (Order == TSortOrder::soASCII) Expect = Base.Ids;
    for (TLayout L : kLayouts) {
      auto T = MakeTable(L, Order);
      TRun R = RunFilter(*T, Text, Options, NullUnknown);
      EXPECT_EQ(R.Ids, Base.Ids) << "'" << Text << "' options " << int(Options) << " flag " << NullUnknown
                                 << " layout " << int(L) << " order " << int(Order) << " state " << int(R.State);
      TRun A = RunFilter(*T, Text, Options, NullUnknown, true);
      std::vector<std::string> Sorted;
      EXPECT_EQ(A.Ids.size(), R.Ids.size()) << "address order: '" << Text << "' layout " << int(L);
    }
  }
  return Expect;
}

struct TFilterCase {
  const char* Text;
  uint8_t Options;
  bool NullUnknown;
  const char* Ids;  // under soASCII
};

TEST(FilterAgreement, Table) {
  const TFilterCase Cases[] = {
      {"Qty = 5", 0, false, "5,10"},
      {"Qty <> 5", 0, false, "1,2,3,4,6,7,8,9,11,12"},
      {"Qty <> 5", 0, true, "1,2,3,4,6,8,9,11,12"},
      {"Qty < 3", 0, false, "1,2,7,8"},
      {"Qty < 3", 0, true, "1,2,8"},
      {"Qty <= 3", 0, false, "1,2,3,7,8,9"},
      {"Qty > 5", 0, false, "6,11"},
      {"Qty >= 5", 0, false, "5,6,10,11"},
      {"Qty > 5.5", 0, false, "6,11"},
      {"Qty >= 4.5", 0, false, "5,6,10,11"},
      {"Qty = 5.7", 0, false, ""},
      {"Qty = 5e0", 0, false, "5,10"},
      {"Qty >= 45E-1", 0, false, "5,6,10,11"},
      {"Qty < 0.3e+1", 0, false, "1,2,7,8"},
      {"Qty IN (2E0, 6e-0)", 0, false, "2,6,8,11"},
      {"Qty BETWEEN 2 AND 4", 0, false, "2,3,4,8,9,12"},
      {"Qty BETWEEN 2.5 AND 4", 0, false, "3,4,9,12"},
      {"Qty NOT BETWEEN 2 AND 4", 0, false, "1,5,6,7,10,11"},
      {"Qty IN (2, 6)", 0, false, "2,6,8,11"},
      {"Qty IN (2, 2, 6.5)", 0, false, "2,8"},
      {"Qty = NULL", 0, false, "7"},
      {"Qty = NULL", 0, true, ""},
      {"Qty IS NULL", 0, false, "7"},
      {"Name = 'abc'", 0, false, "5,10"},
      {"Name = 'abc'", 1, false, "4,5,10"},
      {"Name = ''", 0, false, "1,9"},
      {"Name = NULL", 0, false, "1,9"},
      {"Name < 'a'", 0, false, "1,4,6,7,8,9"},
      {"Name <> 'ab'", 0, false, "1,3,4,5,6,7,8,9,10,11"},
      {"Name > 'ab'", 0, false, "3,5,10,11"},
      {"Name >= 'AB'", 1, false, "2,3,4,5,6,7,8,10,11,12"},
      {"Name = 'ABC*'", 0, false, "4,6"},
      {"Name = 'ABC*'", 2, false, ""},
      {"Name = 'ab*'", 1, false, "2,3,4,5,6,7,8,10,12"},
      {"Name LIKE 'ab%'", 0, false, "2,3,5,10,12"},
      {"Name LIKE 'AB%'", 1, false, "2,3,4,5,6,7,8,10,12"},
      {"Name LIKE 'ab_'", 0, false, "5,10"},
      {"Name NOT LIKE 'ab%'", 0, false, "1,4,6,7,8,11"},
      {"Name LIKE 'zz'", 0, false, "11"},
      {"Name IN ('ab', 'ABD')", 0, false, "2,8,12"},
      {"Name IN ('ab', 'ABD')", 1, false, "2,7,8,12"},
      {"Name IS NULL", 1, false, "9"},
      {"Qty = 5 AND Name = 'abc'", 0, false, "5,10"},
      {"Qty = 2 OR Name = 'zz'", 0, false, "2,8,11"},
      {"Qty = 2 OR ID = 3", 0, false, "2,3,8"},
      {"Qty > 1 AND Qty < 4", 0, false, "2,3,8,9"},
      {"NOT (Qty = 2 AND Name = 'ab')", 0, false, "1,3,4,5,6,7,8,9,10,11,12"},
      {"Qty = 2 AND ID + 0 = 8", 0, false, "8"},
      {"1 = 1", 0, false, "1,2,3,4,5,6,7,8,9,10,11,12"},
      {"NULL = NULL", 0, true, ""},
      {"Dte = '2024-03-03'", 0, false, "3,12"},
      {"Dte < '2024-03-03'", 0, false, "1,2,4,11"},
      {"Dte < '2024-03-03'", 0, true, "1,2,11"},
      {"Dte IN ('2024-03-01', '2024-03-10')", 0, false, "1,10,11"},
      {"Dte > CURRENT_DATE", 0, false, "6,7,8,9,10"},
      {"Qty = '5'", 0, false, "5,10"},
      {"(Qty = 2) = TRUE", 0, false, "2,8"},
      {"", 0, false, "1,2,3,4,5,6,7,8,9,10,11,12"},
  };
  for (const TFilterCase& C : Cases)
    EXPECT_EQ(CheckAgreement(C.Text, C.Options, C.NullUnknown), C.Ids)
        << C.Text << " options " << int(C.Options) << " flag " << C.NullUnknown;
}

TEST(FilterAgreement, ExactIndexAnswersReadNoRecord) {
  auto T = MakeTable(TLayout::Ascending, TSortOrder::soASCII);
  TRun R = RunFilter(*T, "Qty = 5", 0, false);
  EXPECT_EQ(R.State, 2);
  EXPECT_EQ(R.Reads, 0);
  EXPECT_EQ(R.Ids, "5,10");
  R = RunFilter(*T, "Qty BETWEEN 2 AND 4", 0, false);
  EXPECT_EQ(R.State, 2);
  EXPECT_EQ(R.Reads, 0);
  R = RunFilter(*T, "Name = 'ABC*'", 0, false);
  EXPECT_EQ(R.State, 1);
  EXPECT_EQ(R.Reads, 2);  // the two candidates starting with ABC
  R = RunFilter(*T, "Qty = 5 AND Price = 1", 0, false);
  EXPECT_TRUE(R.Ids.rfind("false", 0) == 0);  // unknown field: a parse error
  R = RunFilter(*T, "Qty = 5 AND Name = 'abc'", 0, false);
  EXPECT_EQ(R.State, 2);  // both from indexes: the intersection is exact
  // An equality on the unique key is searched alone; the rest is checked on its one row.
  R = RunFilter(*T, "Qty = 5 AND ID = 5", 0, false);
  EXPECT_EQ(R.State, 1);
  EXPECT_EQ(R.Reads, 1);
  EXPECT_EQ(R.Ids, "5");
}

// A filter run again after its constants changed value in place (a correlated sub-select's
// next outer row) finds what a fresh run finds, texts converted again for their fields; a
// filter whose constants were folded together is not run again.
TEST(FilterAgreement, RunAgainWithNewConstantValues) {
  auto T = MakeTable(TLayout::Ascending, TSortOrder::soASCII);
  TTableList Tables;
  MakeTableList(*T, Tables);
  TVrkTableDataProvider Source(*T, "pk");
  auto Run = [&](TVrkBaseFilterEvaluator& F, const TVrkExpr& E, bool Again) {
    if (Again) EXPECT_TRUE(F.Reassign(&E));
    else F.AssignExpr(&E, true, coAND);
    std::vector<uint32_t> Ids = F.ResultList;
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  };
  auto P = ParseFilterText("Qty = 5 AND Dte <= '2024-03-06' AND Name > 'AB'", Tables, eoArithmetic, false);
  ASSERT_TRUE(P->Ok);
  TVrkBaseFilterEvaluator F;
  T->AddIndexQueries(F.IndexQueries());
  F.SetDataProvider(&Source);
  F.SetTableList(&Tables);
  F.SetNullIsUnknown(true);
  F.SetAddressOrder(true);
  EXPECT_EQ(Run(F, *P->Parser.Expr(), false).size(), 1u);  // id 5
  const std::vector<std::vector<Variant>> Values = {
      {Variant(2), Variant("2024-03-08"), Variant("A")}, {Variant(6), Variant("2024-03-06"), Variant("")},
      {Variant(4), Variant("2024-03-30"), Variant("ABC")}, {Variant::Null(), Variant("2024-03-09"), Variant("a")}};
  for (const auto& V : Values) {
    size_t I = 0;
    for (TVrkExprNode* N = P->Parser.Expr()->ChainHead(); N; N = N->Next)
      if (N->Kind == enConst) N->Value = V.at(I++);
    ASSERT_EQ(I, 3u);
    TVrkBaseFilterEvaluator Fresh;
    T->AddIndexQueries(Fresh.IndexQueries());
    Fresh.SetDataProvider(&Source);
    Fresh.SetTableList(&Tables);
    Fresh.SetNullIsUnknown(true);
    Fresh.SetAddressOrder(true);
    EXPECT_EQ(Run(F, *P->Parser.Expr(), true), Run(Fresh, *P->Parser.Expr(), false)) << V[0].AsString();
  }
  // Arithmetic over constants, folded into one by the optimizer: new values folded alike.
  auto Folded = ParseFilterText("Qty = 2 + 3 * 1", Tables, eoArithmetic, false);
  ASSERT_TRUE(Folded->Ok);
  EXPECT_FALSE(Run(F, *Folded->Parser.Expr(), false).empty());
  const std::vector<std::vector<Variant>> Sums = {
      {Variant(1), Variant(1), Variant(3)}, {Variant(2.5), Variant(1.5), Variant(1)}, {Variant::Null(), Variant(1), Variant(1)}};
  for (const auto& V : Sums) {
    size_t I = 0;
    for (TVrkExprNode* N = Folded->Parser.Expr()->ChainHead(); N; N = N->Next)
      if (N->Kind == enConst) N->Value = V.at(I++);
    ASSERT_EQ(I, 3u);
    TVrkBaseFilterEvaluator Fresh;
    T->AddIndexQueries(Fresh.IndexQueries());
    Fresh.SetDataProvider(&Source);
    Fresh.SetTableList(&Tables);
    Fresh.SetNullIsUnknown(true);
    Fresh.SetAddressOrder(true);
    EXPECT_EQ(Run(F, *Folded->Parser.Expr(), true), Run(Fresh, *Folded->Parser.Expr(), false)) << V[0].AsString();
  }
  // A text among them is converted as the optimizer prepares it: assigned afresh.
  for (TVrkExprNode* N = Folded->Parser.Expr()->ChainHead(); N; N = N->Next)
    if (N->Kind == enConst) N->Value = Variant("2");
  EXPECT_FALSE(F.Reassign(Folded->Parser.Expr()));
}

// Of an AND's searchable sides only the narrowest kind is searched: an equality on a whole
// unique key, then equalities (and IN lists), then ranges, then <>; equal kinds intersect.
TEST(FilterAgreement, AndSearchesTheNarrowestSide) {
  struct TCase { const char* Text; std::vector<std::string> Searched; int State; };
  const TCase Cases[] = {
      {"Qty = 5 AND ID = 5", {"pk"}, 1},
      {"ID = 5 AND Qty > 2", {"pk"}, 1},
      {"ID IN (5) AND Qty > 2", {"pk"}, 1},
      {"ID = 5 AND ID = 6", {"pk"}, 1},
      {"(Qty = 2 OR Qty = 4) AND ID = 8", {"pk"}, 1},
      {"Qty = 2 AND Name > 'a'", {"byqty"}, 1},
      {"Name IN ('ab', 'zz') AND Qty >= 4", {"byname"}, 1},
      {"Qty <> 5 AND Name = 'ab'", {"byname"}, 1},
      {"Qty > 4 AND Qty <> 6", {"byqty"}, 1},
      {"Qty = 2 AND Name = 'ab'", {"byname", "byqty"}, 2},
      {"Qty > 2 AND Name > 'a'", {"byname", "byqty"}, 2},
      {"Qty BETWEEN 2 AND 4 AND Name > 'a'", {"byname", "byqty"}, 2},
      {"(Qty = 2 AND Name > 'a') OR ID = 3", {"byqty", "pk"}, 1},
  };
  for (const TCase& C : Cases) {
    auto T = MakeTable(TLayout::Ascending, TSortOrder::soASCII);
    TTableList Tables;
    MakeTableList(*T, Tables);
    TVrkTableDataProvider Source(*T, "pk");
    TVrkBaseFilterEvaluator F;
    T->AddIndexQueries(F.IndexQueries());
    F.SetDataProvider(&Source);
    F.SetTableList(&Tables);
    F.SetFilterText(C.Text);
    F.SetNullIsUnknown(true);
    ASSERT_TRUE(F.Execute()) << C.Text << ": " << F.GetErrorText();
    std::vector<std::string> Searched = F.Optimizer->Manager().SearchedIndexes();
    std::sort(Searched.begin(), Searched.end());
    EXPECT_EQ(Searched, C.Searched) << C.Text;
    EXPECT_EQ(F.GetState(), C.State) << C.Text;
    CheckAgreement(C.Text, 0, true);  // every layout still finds the same rows
  }
}

// How much of a filter the indexes answer: 0 evaluate every record, 1 candidates, 2 exact.
TEST(FilterAgreement, States) {
  struct TCase { TLayout Layout; const char* Text; uint8_t Options; bool NullUnknown; int State; };
  const TCase Cases[] = {
      {TLayout::Ascending, "Qty = 5", 0, false, 2},
      {TLayout::Descending, "Qty > 5", 0, false, 2},
      {TLayout::Ascending, "Qty < 3", 0, false, 2},
      {TLayout::Ascending, "Qty < 3", 0, true, 1},       // null keys: evaluation rejects them
      {TLayout::Ascending, "Qty <> 5", 0, true, 1},
      {TLayout::Ascending, "Qty > 5", 0, true, 2},
      {TLayout::Ascending, "Qty BETWEEN 2 AND 4", 0, true, 2},
      {TLayout::Ascending, "Qty > 5.5", 0, false, 0},    // not exact as an Integer key
      {TLayout::Ascending, "Qty = NULL", 0, false, 0},
      {TLayout::Ascending, "Name = ''", 0, false, 0},    // Null names read as ''
      {TLayout::Ascending, "Name = 'ab'", 0, true, 2},
      {TLayout::Ascending, "Name = 'ab*'", 0, false, 1},
      {TLayout::Ascending, "Name <> 'ab*'", 0, false, 0},
      {TLayout::Ascending, "Name LIKE 'ab%'", 0, false, 1},
      {TLayout::Ascending, "Name LIKE '%b'", 0, false, 0},
      {TLayout::Ascending, "Name IN ('ab', 'zz')", 0, false, 2},
      {TLayout::Ascending, "Name = 'ab'", foCaseInsensitive, false, 0},  // no case-insensitive index
      {TLayout::CaseInsensitive, "Name = 'ab'", foCaseInsensitive, false, 2},
      {TLayout::CaseInsensitive, "Name IN ('ab')", 0, false, 1},
      {TLayout::CaseInsensitive, "Name IN ('ab')", foCaseInsensitive, false, 1},
      {TLayout::Ascending, "Qty = 5 OR ID + 0 = 1", 0, false, 0},
      {TLayout::Ascending, "Qty = 5 AND ID + 0 = 1", 0, false, 1},
      {TLayout::Ascending, "NOT (Qty = 5)", 0, false, 0},
      {TLayout::Ascending, "1 = 1", 0, false, 0},
  };
  for (const TCase& C : Cases) {
    auto T = MakeTable(C.Layout, TSortOrder::soASCII);
    EXPECT_EQ(RunFilter(*T, C.Text, C.Options, C.NullUnknown).State, C.State)
        << C.Text << " layout " << int(C.Layout) << " flag " << C.NullUnknown;
  }
}

// Prefix searches under both sort orders with texts beyond ASCII and prefixes that fill the
// key field: the bound after the prefix must sort after every continuation.
TEST(FilterAgreement, PrefixBoundsBeyondAscii) {
  const char* Names[] = {"ab", "ab\xC3\xA9", "abzz", "ab\xC3\xBF", "aB", "abcdef", "abcde", "ac", "ab\xE4\xB8\xAD", "ABC"};
  const char* Filters[] = {"Name LIKE 'ab%'", "Name = 'ab*'", "Name LIKE 'abcde%'", "Name = 'abcde*'",
                           "Name LIKE 'ab\xC3\xA9%'", "Name > 'ab\xC3\xA9'", "Name < 'abz'", "Name = 'abcdef*'",
                           "Name LIKE 'ABC%'", "Name IN ('ab', 'ABC')"};
  for (TSortOrder Order : {TSortOrder::soASCII, TSortOrder::soANSI}) {
    for (uint8_t Options : {uint8_t(0), uint8_t(foCaseInsensitive)}) {
      std::vector<std::unique_ptr<TVrkMemoryTable>> Tables;
      for (int Layout = 0; Layout < 3; ++Layout) {
        auto T = std::make_unique<TVrkMemoryTable>(Order);
        T->AddField("ID", TFieldType::ftInteger);
        T->AddField("Name", TFieldType::ftString, 6);
        T->AddIndex("pk", {{"ID"}}, true);
        if (Layout > 0) T->AddIndex("byname", {{"Name", Layout == 2, Options != 0}}, false);
        T->Open();
        int Id = 0;
        for (const char* N : Names) T->Insert({Variant(++Id), Variant(N)});
        Tables.push_back(std::move(T));
      }
      for (const char* F : Filters) {
        const std::string Base = RunFilter(*Tables[0], F, Options, false).Ids;
        for (size_t L = 1; L < Tables.size(); ++L)
          EXPECT_EQ(RunFilter(*Tables[L], F, Options, false).Ids, Base)
              << F << " order " << int(Order) << " options " << int(Options) << " layout " << L;
      }
    }
  }
}

// A row source with a record-filter event: an exact index answer is checked record by record.
TEST(FilterAgreement, RecordFilterEventSeesIndexAnswers) {
  class TRejectFirst : public TVrkTableDataProvider {
  public:
    using TVrkTableDataProvider::TVrkTableDataProvider;
    bool FilterRecord(uint32_t Address) override { return Address != Reject; }
    uint32_t Reject = 0;
  };
  auto T = MakeTable(TLayout::Ascending, TSortOrder::soASCII);
  TTableList Tables;
  MakeTableList(*T, Tables);
  TRejectFirst Source(*T, "pk");
  Source.SetUseFilterRecord(true);
  Source.Reject = T->Addresses()[4];  // id 5
  TVrkBaseFilterEvaluator F;
  T->AddIndexQueries(F.IndexQueries());
  F.SetDataProvider(&Source);
  F.SetTableList(&Tables);
  F.SetFilterText("Qty = 5");
  ASSERT_TRUE(F.Execute());
  EXPECT_EQ(F.GetState(), 2);
  EXPECT_EQ(F.ResultList, (std::vector<uint32_t>{T->Addresses()[9]}));  // id 10 only
}

TEST(FilterAgreement, Errors) {
  auto T = MakeTable(TLayout::Ascending, TSortOrder::soASCII);
  TRun R = RunFilter(*T, "Qty = = 5", 0, false);
  EXPECT_EQ(R.Ids, "false: Invalid token Character 7. Token '='");
  R = RunFilter(*T, "Dte = 'not a date'", 0, false);
  EXPECT_TRUE(R.Ids.rfind("false: ", 0) == 0) << R.Ids;
  EXPECT_EQ(R.Reads, 0);
  R = RunFilter(*T, "Qty = 'abc'", 0, false);
  EXPECT_TRUE(R.Ids.rfind("false: ", 0) == 0) << R.Ids;

  // A row source without a compare routine: 10065.
  TTableList Tables;
  MakeTableList(*T, Tables);
  TVrkTableDataProvider Source(*T, "pk");
  Source.SetCompareProc(nullptr);
  TVrkBaseFilterEvaluator F;
  F.SetDataProvider(&Source);
  F.SetTableList(&Tables);
  F.SetFilterText("Qty = 5");
  EXPECT_EQ(ErrorCodeOf([&] { F.Execute(); }), 10065u);
  EXPECT_TRUE(F.ResultList.empty());
}

TEST(FilterAgreement, AssignExprJoinsTheStoredFilter) {
  auto T = MakeTable(TLayout::Ascending, TSortOrder::soASCII);
  TTableList Tables;
  MakeTableList(*T, Tables);
  TVrkTableDataProvider Source(*T, "pk");
  TVrkBaseFilterEvaluator F;
  T->AddIndexQueries(F.IndexQueries());
  F.SetDataProvider(&Source);
  F.SetTableList(&Tables);
  F.SetFilterText("Qty > 3");
  ASSERT_TRUE(F.Execute());
  EXPECT_EQ(F.ResultList.size(), 6u);
  auto P = ParseFilterText("Name = 'abc'", Tables, eoArithmetic, false);
  ASSERT_TRUE(P->Ok);
  DBLogger().ClearCounters();
  F.AssignExpr(P->Parser.Expr(), false, coAND);
  EXPECT_EQ(F.ResultList.size(), 2u);  // ids 5 and 10
  EXPECT_NE(DBLogger().CounterValue("BaseFilterEvaluator.AssignExpr time"), "");
  F.AssignExpr(P->Parser.Expr(), true, coAND);
  EXPECT_EQ(F.ResultList.size(), 2u);
}

// Random filters over the fixture's fields: comparisons, IN, LIKE, BETWEEN, AND/OR/NOT.
std::string RandomFilter(std::mt19937& Rng, int Depth) {
  auto Pick = [&](int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); };
  static const char* Ops[] = {"=", "<>", "<", "<=", ">", ">="};
  static const char* Names[] = {"''", "'ab'", "'ab cd'", "'ABC'", "'abc'", "'ABCDEF'", "'AB'", "'ABD'",
                                "'zz'", "'ab*'", "'ABC*'", "'a'", "NULL", "'ab\xC3\xA9'", "'AB\xC3\x89*'"};
  static const char* Nums[] = {"0", "1", "2", "3", "4.5", "5", "6", "7", "2.5", "NULL"};
  if (Depth > 0 && Pick(3) == 0) {
    switch (Pick(3)) {
      case 0: return "(" + RandomFilter(Rng, Depth - 1) + " AND " + RandomFilter(Rng, Depth - 1) + ")";
      case 1: return "(" + RandomFilter(Rng, Depth - 1) + " OR " + RandomFilter(Rng, Depth - 1) + ")";
      default: return "NOT (" + RandomFilter(Rng, Depth - 1) + ")";
    }
  }
  switch (Pick(7)) {
    case 0: return std::string("Name ") + Ops[Pick(6)] + " " + Names[Pick(15)];
    case 1: return std::string("Qty ") + Ops[Pick(6)] + " " + Nums[Pick(10)];
    case 2: return std::string("Qty IN (") + Nums[Pick(9)] + ", " + Nums[Pick(10)] + ")";
    case 3: return std::string("Name IN (") + Names[Pick(9)] + ", " + Names[Pick(9)] + ")";
    case 4: return std::string("Name LIKE '") + (Pick(2) ? "ab" : "AB") + (Pick(2) ? "%'" : "_'");
    case 5: return std::string("Qty BETWEEN ") + Nums[Pick(9)] + " AND " + Nums[Pick(9)];
    default: return std::string("Dte ") + Ops[Pick(6)] + " '2024-03-0" + std::to_string(1 + Pick(9)) + "'";
  }
}

TEST(FilterAgreement, RandomFilters) {
  std::mt19937 Rng(20261214);
  // One table per layout and order, reused by every filter.
  struct TTable { std::unique_ptr<TVrkMemoryTable> T; TSortOrder Order; bool Plain; };
  std::vector<TTable> Tables;
  for (TSortOrder Order : {TSortOrder::soASCII, TSortOrder::soANSI})
    for (TLayout L : kLayouts) Tables.push_back({MakeTable(L, Order), Order, L == TLayout::None});
  int Failures = 0, Parsed = 0, Searched = 0;
  for (int i = 0; i < 2000 && Failures < 10; ++i) {
    const std::string Text = RandomFilter(Rng, 2);
    const uint8_t Options = static_cast<uint8_t>(Rng() % 4);
    const bool NullUnknown = Rng() % 2 == 0;
    std::string Base[2];
    for (const TTable& T : Tables)
      if (T.Plain) Base[T.Order == TSortOrder::soANSI] = RunFilter(*T.T, Text, Options, NullUnknown).Ids;
    for (const TTable& T : Tables) {
      if (T.Plain) continue;
      TRun R = RunFilter(*T.T, Text, Options, NullUnknown);
      Parsed += R.Ids.rfind("false", 0) != 0;
      Searched += R.State != 0;
      if (R.Ids != Base[T.Order == TSortOrder::soANSI]) {
        ++Failures;
        ADD_FAILURE() << "'" << Text << "' options " << int(Options) << " flag " << NullUnknown << " order "
                      << int(T.Order) << ": " << R.Ids << " vs " << Base[T.Order == TSortOrder::soANSI];
      }
    }
  }
  // The generator must mostly make valid filters that the indexes take part in.
  EXPECT_GT(Parsed, 2000 * 14 * 9 / 10);
  EXPECT_GT(Searched, 2000 * 14 / 3);
}

// Several thousand rows: ranges cross leaves, lists are long enough for the sorted paths.
TEST(FilterAgreement, LargerTableAgrees) {
  std::mt19937 Rng(77);
  static const char* Names[] = {"", "ab", "ab cd", "ABC", "abc", "ABCDEF", "AB", "ABD", "zz", "a", "b",
                                "ab\xC3\xA9", "AB\xC3\x89", "stra\xC3\x9F"};
  std::vector<TRow> Rows;
  for (int i = 1; i <= 3000; ++i) {
    Variant Name = Rng() % 10 == 0 ? Variant::Null() : Variant(std::string(Names[Rng() % 14]) + std::to_string(Rng() % 3));
    Variant Qty = Rng() % 10 == 0 ? Variant::Null() : Variant(static_cast<int32_t>(Rng() % 8));
    Variant Day = Variant::FromDateTime(pd::EncodeDate(2024, 3, 1 + static_cast<int>(Rng() % 9)));
    Rows.push_back({Variant(i), Name, Qty, Day});
  }
  for (TSortOrder Order : {TSortOrder::soASCII, TSortOrder::soANSI}) {
    std::vector<std::unique_ptr<TVrkMemoryTable>> Tables;
    for (TLayout L : kLayouts) Tables.push_back(MakeTable(L, Order, Rows));
    int Failures = 0;
    for (int i = 0; i < 100 && Failures < 5; ++i) {
      const std::string Text = RandomFilter(Rng, 2);
      const uint8_t Options = static_cast<uint8_t>(Rng() % 4);
      const bool NullUnknown = Rng() % 2 == 0;
      const std::string Base = RunFilter(*Tables[0], Text, Options, NullUnknown).Ids;
      for (size_t t = 1; t < Tables.size(); ++t) {
        const TRun R = RunFilter(*Tables[t], Text, Options, NullUnknown, i % 2 == 1);
        if (R.Ids != Base) {
          ++Failures;
          ADD_FAILURE() << "'" << Text << "' options " << int(Options) << " flag " << NullUnknown << " layout " << t
                        << " order " << int(Order);
        }
      }
    }
  }
}

}  // namespace
}  // namespace sarnov
