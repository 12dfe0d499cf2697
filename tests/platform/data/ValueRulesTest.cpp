// The value rules beside the Variant: comparison with both null rules and arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/data/DateTime.h"
#include "platform/data/Variant.h"
#include "platform/data/VariantOps.h"

namespace plat::data {
namespace {

using R = TCompareResult;

TEST(ValueRulesTest, Compare) {
  const Variant date = Variant::FromDateTime(45292);  // 2024-01-01
  const Variant null = Variant::Null();
  struct Case {
    Variant a, b;
    R off;  // NullsUnknown off
    R on;   // NullsUnknown on
  };
  const Case cases[] = {
      {null, null, R::Equal, R::Unknown},
      {Variant(), null, R::Equal, R::Unknown},
      {null, Variant(0), R::Less, R::Unknown},
      {Variant(""), Variant(), R::Greater, R::Unknown},
      {Variant(-1e308), null, R::Greater, R::Unknown},
      {Variant(1), Variant(1.0), R::Equal, R::Equal},
      {Variant(int64_t{9007199254740993}), Variant(9007199254740992.0), R::Greater, R::Greater},
      {Variant(int64_t{INT64_MAX}), Variant(9223372036854775808.0), R::Less, R::Less},
      {Variant(int16_t{-5}), Variant(int64_t{-5}), R::Equal, R::Equal},
      {Variant(true), Variant(1), R::Equal, R::Equal},
      {Variant(false), Variant(0.5), R::Less, R::Less},
      {Variant::FromCurrency(15000), Variant(1.5), R::Equal, R::Equal},
      {Variant::FromCurrency(15001), Variant(1), R::Greater, R::Greater},
      {Variant("10"), Variant(9), R::Greater, R::Greater},  // text read as a number
      {Variant(" 2.5e0 "), Variant(2.5), R::Equal, R::Equal},
      {Variant("10"), Variant("9"), R::Less, R::Less},      // text against text: bytes
      {Variant("abc"), Variant("abd"), R::Less, R::Less},
      {Variant("a"), Variant("A"), R::Greater, R::Greater},
      {Variant("ab"), Variant("abc"), R::Less, R::Less},
      {Variant("\xc3\xa9"), Variant(u"\u00e9"), R::Equal, R::Equal},
      {Variant("z"), Variant("\xc3\xa9"), R::Less, R::Less},  // code point order
      {Variant("2024-01-01"), date, R::Equal, R::Equal},
      {date, Variant("2024-01-01 00:00:01"), R::Less, R::Less},
      {date, Variant(45292.5), R::Less, R::Less},
      {Variant("true"), Variant(true), R::Equal, R::Equal},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), R::Less, R::Less},
      {Variant(NAN), Variant(-1e308), R::Less, R::Less},
      {Variant(VariantArray{1, "a"}), Variant(VariantArray{1, "b"}), R::Less, R::Less},
      {Variant(VariantArray{1, null}), Variant(VariantArray{1, 2}), R::Less, R::Unknown},
  };
  for (const Case& c : cases) {
    const std::string what = c.a.DebugText() + " ? " + c.b.DebugText();
    EXPECT_EQ(CompareVariants(c.a, c.b, false), c.off) << what;
    EXPECT_EQ(CompareVariants(c.a, c.b, true), c.on) << what;
    // The order is antisymmetric.
    const R back = CompareVariants(c.b, c.a, false);
    EXPECT_EQ(static_cast<int>(back), -static_cast<int>(c.off)) << what;
  }
  for (const auto& [a, b] : {std::pair{Variant("x"), Variant(1)}, std::pair{Variant(TBytes{1}), Variant(1)},
                             std::pair{Variant(VariantArray{1}), Variant(1)}, std::pair{Variant("x"), date}})
    EXPECT_THROW(CompareVariants(a, b, false), EVariantError) << a.DebugText() << " ? " << b.DebugText();
}

enum class Op { Add, Sub, Mul, Div, Neg };

Variant Apply(Op op, const Variant& a, const Variant& b) {
  switch (op) {
    case Op::Add: return VariantAdd(a, b);
    case Op::Sub: return VariantSub(a, b);
    case Op::Mul: return VariantMul(a, b);
    case Op::Div: return VariantDiv(a, b);
    case Op::Neg: return VariantNeg(a);
  }
  return {};
}

TEST(ValueRulesTest, Arithmetic) {
  const Variant date = Variant::FromDateTime(45292);
  const Variant null = Variant::Null();
  const int64_t big = INT64_MAX;
  struct Case {
    Op op;
    Variant a, b;
    Variant expected;
  };
  const Case cases[] = {
      {Op::Add, Variant(2), Variant(3), Variant(5)},
      {Op::Add, Variant(int16_t{30000}), Variant(int16_t{30000}), Variant(60000)},
      {Op::Add, Variant(INT32_MAX), Variant(1), Variant(int64_t{2147483648})},
      {Op::Add, Variant(int64_t{1}), Variant(1), Variant(int64_t{2})},
      {Op::Add, Variant(big), Variant(1), Variant(9223372036854775808.0)},
      {Op::Mul, Variant(big), Variant(big), Variant(static_cast<double>(big) * static_cast<double>(big))},
      {Op::Sub, Variant(int64_t{INT64_MIN}), Variant(1), Variant(-9223372036854775809.0)},
      {Op::Mul, Variant(int64_t{3037000499}), Variant(int64_t{3037000499}), Variant(int64_t{9223372030926249001})},
      {Op::Add, Variant(true), Variant(true), Variant(2)},
      {Op::Add, Variant(1), Variant(0.5), Variant(1.5)},
      {Op::Div, Variant(7), Variant(2), Variant(3.5)},
      {Op::Div, Variant(1), Variant(0), Variant()},
      {Op::Div, Variant(0.0), Variant(0), Variant()},
      {Op::Mul, Variant(1e308), Variant(10), Variant()},
      {Op::Add, null, Variant(1), Variant()},
      {Op::Mul, Variant(), Variant(1), Variant()},
      {Op::Add, Variant("ab"), Variant("cd"), Variant("abcd")},
      {Op::Add, Variant("ab"), Variant(u"c"), Variant(u"abc")},
      {Op::Add, Variant("1"), Variant(2), Variant(3)},
      {Op::Sub, Variant("10"), Variant("4"), Variant(6)},
      {Op::Mul, Variant("1.5"), Variant(2), Variant(3.0)},
      {Op::Add, date, Variant(1), Variant::FromDateTime(45293)},
      {Op::Add, Variant(0.5), date, Variant::FromDateTime(45292.5)},
      {Op::Sub, date, Variant(1.5), Variant::FromDateTime(45290.5)},
      {Op::Sub, date, Variant::FromDateTime(45282), Variant(10.0)},
      {Op::Sub, date, Variant("2023-12-31"), Variant(1.0)},
      {Op::Add, Variant::FromCurrency(15000), Variant(2), Variant::FromCurrency(35000)},
      {Op::Mul, Variant::FromCurrency(15000), Variant::FromCurrency(15000), Variant::FromCurrency(22500)},
      {Op::Mul, Variant::FromCurrency(1), Variant::FromCurrency(5000), Variant::FromCurrency(1)},  // rounds
      {Op::Add, Variant::FromCurrency(1), Variant(0.5), Variant(0.5001)},
      {Op::Div, Variant::FromCurrency(10000), Variant(4), Variant(0.25)},
      {Op::Neg, Variant(5), {}, Variant(-5)},
      {Op::Neg, Variant(int64_t{INT64_MIN}), {}, Variant(9223372036854775808.0)},
      {Op::Neg, Variant("2.5"), {}, Variant(-2.5)},
      {Op::Neg, null, {}, Variant()},
  };
  for (const Case& c : cases) {
    const Variant r = Apply(c.op, c.a, c.b);
    EXPECT_EQ(r, c.expected) << static_cast<int>(c.op) << " " << c.a.DebugText() << " "
                             << c.b.DebugText() << " -> " << r.DebugText();
  }
  EXPECT_THROW(VariantAdd(Variant("x"), Variant(1)), EVariantError);
  EXPECT_THROW(VariantSub(Variant("a"), Variant("b")), EVariantError);
  EXPECT_THROW(VariantAdd(Variant(TBytes{1}), Variant(1)), EVariantError);
  EXPECT_THROW(VariantMul(Variant(VariantArray{}), Variant(1)), EVariantError);
}

}  // namespace
}  // namespace plat::data
