// Filter expressions: texts with the rows they keep or the error they raise, over a small
// in-memory dataset.
#include <gtest/gtest.h>

#include "corvel/cvlConst.h"
#include "corvel/cvlExpr.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/VectorDataSet.h"

using namespace corvel;
using plat::data::TFieldType;
using plat::data::TFilterOption;
using plat::data::TFilterOptions;
using plat::data::Variant;

namespace {

struct Rows {
  Rows() {
    ds.FieldDefs().Add("Order No", TFieldType::ftInteger);
    ds.FieldDefs().Add("City", TFieldType::ftString, 20);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 20);
    ds.FieldDefs().Add("Amount", TFieldType::ftFloat);
    ds.FieldDefs().Add("Flag", TFieldType::ftBoolean);
    ds.FieldDefs().Add("Memo", TFieldType::ftMemo);
    ds.AddRow({Variant(5), Variant("X"), Variant("Lisa"), Variant(1.5), Variant(true)});
    ds.AddRow({Variant(10), Variant("Y"), Variant("liam"), Variant::Null(), Variant(false)});
    ds.AddRow({Variant(12), Variant("X"), Variant("Bo"), Variant(30.0), Variant(true)});
    ds.AddRow({Variant(20), Variant("Z"), Variant("Li"), Variant(4.0), Variant(false)});
    ds.AddRow({Variant(7), Variant("北京"), Variant("Ünal"), Variant(2.0), Variant(true)});
    ds.Open();
  }
  // The Order No of every row kept, or the error text.
  std::string Run(const std::string& Filter, TFilterOptions Options = {}) {
    ds.SetFilter(Filter);
    ds.SetFilterOptions(Options);
    ds.First();
    TExprFilter f(&ds);
    try {
      f.SetActive(true);
      std::string kept;
      for (ds.First(); !ds.Eof(); ds.Next())
        if (f.Evaluate()) kept += (kept.empty() ? "" : ",") + ds.FieldByName("Order No").Value().AsString();
      return kept;
    } catch (const plat::data::EDatabaseError& e) {
      return std::string("error: ") + e.what();
    }
  }
  plat::data::TVectorDataSet ds;
};

}  // namespace

TEST(Expr, VerdictsAndErrors) {
  Rows r;
  const TFilterOptions ci{TFilterOption::foCaseInsensitive};
  const TFilterOptions ciNoPartial{TFilterOption::foCaseInsensitive, TFilterOption::foNoPartialCompare};
  const std::string err = "error: ";
  struct Case {
    std::string Text;
    TFilterOptions Options;
    std::string Expect;
  };
  const Case cases[] = {
      {"[Order No] >= 10 AND NOT City = 'X'", {}, "10,20"},
      {"[Order No] >= 10 or [Order No] < 6", {}, "5,10,12,20"},
      {"Name = 'Li*'", {}, "5,20"},
      {"Name = 'Li*'", ci, "5,10,20"},
      {"Name = 'Li'", ciNoPartial, "20"},
      {"Name = 'LI'", ci, "20"},
      {"Name = 'Li*'", ciNoPartial, "20"},  // the star goes; the whole text Li is compared
      {"Name = 'Li*'", {TFilterOption::foNoPartialCompare}, ""},  // no option: the star stays
      {"City = '北京'", {}, "7"},
      {"Name > 'Z'", {}, "10,7"},  // code point order: l and Ü after Z
      {"Amount = NULL", {}, "10"},
      {"Amount <> NULL", {}, "5,12,20,7"},
      {"Amount > NULL", {}, err + SExprNullCompare},
      {"Flag = True", {}, "5,12,7"},
      {"Flag = 'f'", {}, "10,20"},
      {"Flag = 'yes'", {}, err + "yes" + SExprBadBoolean},
      {"10 = Amount", {}, err + SExprEvalError},
      {"Amount = City", {}, err + SExprEvalError},
      {"NOT NOT A = 1", {}, err + SExprTermination},
      {"Memo = 'a'", {}, err + "Memo" + SExprBadFilterType},
      {"(Amount > 1", {}, err + "')' expected but nothing found"},
      {"Amount > )", {}, err + "Expression expected but ')' found"},
      {"Name = 'abc", {}, err + SExprUntermString},
      {"[Order No = 1", {}, err + SExprUntermName},
      {"Amount # 1", {}, err + "Invalid filter expression character: '#'"},
      {"Amount > 1 Amount", {}, err + SExprTermination},
      {"((((Amount > 1))))", {}, "5,12,20,7"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Run(c.Text, c.Options), c.Expect) << c.Text;
}

TEST(Expr, LongTextsDeepNestingAndLongChains) {
  Rows r;
  TExprParser p(nullptr);
  p.Parse("Name = '" + std::string(300, 'a') + "'");
  EXPECT_EQ(p.Root->Right->Value.AsString().size(), 256u) << "a literal keeps 256 characters";
  EXPECT_EQ(r.Run(std::string(256, '(') + "Amount > 1" + std::string(256, ')')), "5,12,20,7");
  EXPECT_EQ(r.Run(std::string(257, '(') + "Amount > 1" + std::string(257, ')')), std::string("error: ") + SExprTooDeep);
  std::string chain = "Amount = 1";
  for (int i = 0; i < 100000; ++i) chain += " OR Amount = 1";
  EXPECT_EQ(r.Run(chain + " OR Amount = 30"), "12") << "a long chain walks without recursion";
}
