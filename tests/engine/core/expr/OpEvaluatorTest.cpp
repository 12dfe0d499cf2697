// Operator evaluator: three-valued logic, both null rules, comparisons and arithmetic over
// mixed kinds, and the conversion validator.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/expr/vrkParserUtils.h"
#include "platform/data/DateTime.h"

namespace sarnov {
namespace {

using plat::data::VarType;

const Variant U;  // unknown (Empty)
const Variant N = Variant::Null();
const Variant T(true);
const Variant F(false);

std::string Show(const Variant& V) { return V.DebugText(); }

TEST(OpEvaluatorTest, ThreeValuedLogic) {
  struct TCase { TExprOperator Op; Variant A, B, R; };
  const TCase Cases[] = {
      {coAND, T, T, T}, {coAND, T, F, F}, {coAND, U, F, U}, {coAND, F, U, U}, {coAND, U, T, U},
      {coOR, U, T, T}, {coOR, U, F, F}, {coOR, T, U, T}, {coOR, U, U, U}, {coOR, F, F, F},
      {coNOT, U, U, U}, {coNOT, T, U, F}, {coNOT, F, U, T},
      {coISBLANK, N, U, T}, {coISBLANK, U, U, T}, {coISBLANK, Variant(0), U, F},
      {coNOTBLANK, N, U, F}, {coNOTBLANK, U, U, F}, {coNOTBLANK, Variant(""), U, T},
      {coEQ, T, T, U},
  };
  for (const TCase& C : Cases) {
    Variant R;
    TVrkOpEvaluator::Logic(C.Op, C.A, C.B, R);
    EXPECT_EQ(Show(R), Show(C.R)) << int(C.Op) << " " << Show(C.A) << " " << Show(C.B);
  }
}

TEST(OpEvaluatorTest, CompareWithBothNullRules) {
  struct TCase { TExprOperator Op; Variant L, R; bool NullsUnknown; Variant Result; };
  const Variant D = Variant::FromDateTime(plat::data::EncodeDate(2024, 3, 1));
  const TCase Cases[] = {
      // NULL left sorts below every value with the flag off.
      {coLT, N, Variant(5), false, T}, {coEQ, N, Variant(5), false, F},
      {coNE, N, Variant(5), false, T}, {coGE, N, Variant(5), false, F},
      {coLE, N, Variant(5), false, T}, {coGT, N, Variant(5), false, F},
      {coLIKE, N, Variant("a"), false, F},
      {coGT, Variant(5), N, false, T}, {coEQ, N, N, false, T}, {coEQ, U, N, false, T},
      {coLT, U, Variant(1), false, T},
      // With the flag on, Null or Empty is unknown.
      {coEQ, N, N, true, U}, {coLT, N, Variant(5), true, U}, {coEQ, Variant(5), U, true, U},
      // Mixed kinds.
      {coEQ, Variant(3), Variant(3.0), false, T}, {coLT, Variant(2), Variant("10"), false, T},
      {coGT, Variant("b"), Variant("a"), true, T}, {coLT, Variant("B"), Variant("a"), true, T},
      {coEQ, T, Variant(1), false, T}, {coLIKE, Variant("ab"), Variant("ab"), false, T},
      {coEQ, D, Variant("2024-03-01"), false, T}, {coGT, D, Variant("2024-02-29 23:59"), false, T},
      {coADD, Variant(1), Variant(1), false, F},
  };
  for (const TCase& C : Cases) {
    Variant R;
    TVrkOpEvaluator::Compare(C.Op, C.L, C.R, C.NullsUnknown, R);
    EXPECT_EQ(Show(R), Show(C.Result))
        << int(C.Op) << " " << Show(C.L) << " " << Show(C.R) << " " << C.NullsUnknown;
  }
  EXPECT_FALSE(TVrkOpEvaluator::CompareIsTrue(coEQ, N, N, true));
  EXPECT_TRUE(TVrkOpEvaluator::CompareIsTrue(coEQ, N, N, false));
  Variant R;
  EXPECT_THROW(TVrkOpEvaluator::Compare(coEQ, Variant("abc"), Variant(5), false, R),
               plat::data::EVariantError);
}

TEST(OpEvaluatorTest, Arithmetic) {
  struct TCase { TExprOperator Op; Variant L, R; std::string Result; };
  const Variant D = Variant::FromDateTime(plat::data::EncodeDate(2024, 3, 1));
  const TCase Cases[] = {
      {coDIV, Variant(7), Variant(2), "Float:3.5"},
      {coADD, Variant(1), Variant(2), "Integer:3"},
      {coSUB, Variant(1), Variant(2.5), "Float:-1.5"},
      {coMINUS, Variant(5), Variant(2), "Integer:3"},
      {coMUL, Variant(int64_t(1) << 62), Variant(4), Show(Variant(4.0 * double(int64_t(1) << 62)))},
      {coADD, Variant("ab"), Variant("cd"), "String:abcd"},
      {coADD, N, Variant(1), "Empty"}, {coADD, Variant(1), N, "Empty"},
      {coDIV, Variant(1), Variant(0), "Empty"},
      {coADD, D, Variant(1), Show(Variant::FromDateTime(plat::data::EncodeDate(2024, 3, 2)))},
      {coSUB, D, Variant::FromDateTime(plat::data::EncodeDate(2024, 2, 1)), "Float:29"},
      {coMOD, Variant(7), Variant(2), "Empty"},
  };
  for (const TCase& C : Cases) {
    Variant R;
    TVrkOpEvaluator::Arithmetic(C.Op, C.L, C.R, R);
    EXPECT_EQ(Show(R), C.Result) << int(C.Op) << " " << Show(C.L) << " " << Show(C.R);
  }
}

TEST(OpEvaluatorTest, ConversionValidator) {
  using FT = TFieldType;
  for (FT To : {FT::ftFloat, FT::ftDate, FT::ftTime, FT::ftDateTime, FT::ftBlob})
    EXPECT_FALSE(TVrkDataConversionValidator::CanConvert(FT::ftBoolean, To));
  EXPECT_TRUE(TVrkDataConversionValidator::CanConvert(FT::ftBoolean, FT::ftString));
  EXPECT_TRUE(TVrkDataConversionValidator::CanConvert(FT::ftBoolean, FT::ftInteger));
  EXPECT_TRUE(TVrkDataConversionValidator::CanConvert(FT::ftString, FT::ftFloat));
}

}  // namespace
}  // namespace sarnov
