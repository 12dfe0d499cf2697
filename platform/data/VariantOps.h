// Value rules beside the Variant: comparison and arithmetic as the engine's evaluators use
// them. Every function throws EVariantError when an operand cannot take part (a text that
// is no number, Bytes in arithmetic, ...).
#pragma once

#include <cstdint>

#include "platform/data/Variant.h"

namespace plat::data {

// Outcome of a comparison; Unknown only when NullsUnknown is set and an operand is
// Empty or Null.
enum class TCompareResult : int8_t { Less = -1, Equal = 0, Greater = 1, Unknown = 2 };

// Compares A and B.
// - Empty and Null: with NullsUnknown, either gives Unknown; without, both sort below every
//   value and two of them are equal.
// - Numbers (Boolean as 1/0, the integers exactly, Float, Currency, DateTime) compare by value.
// - Text against text compares bytes (WideString as its UTF-8); Bytes against Bytes or text
//   compares bytes.
// - Text against a number converts the text (an ISO date text against a DateTime);
//   text against a Boolean reads the text as a boolean.
// - Arrays compare item by item, then by length. Float NaN sorts below every number.
TCompareResult CompareVariants(const Variant& A, const Variant& B, bool NullsUnknown);

// -1, 0 or 1 with NullsUnknown off (Empty/Null lowest); for sorting and keys.
int CompareVariantsOrder(const Variant& A, const Variant& B);

// Arithmetic. Any Empty or Null operand gives Empty.
// - Integers (Boolean as 1/0) exact in 64 bits: Integer while both operands were at most
//   Integer and the result fits 32 bits, else LargeInt; Float on 64-bit overflow.
// - Any Float gives Float; Currency with integers or Currency stays Currency (Float when
//   out of range); "/" is always real division.
// - DateTime + number, number + DateTime and DateTime - number give a DateTime;
//   DateTime - DateTime gives Float (days); other DateTime arithmetic gives Float.
// - Text + text concatenates (WideString when either is one); text in any other arithmetic
//   reads as a number, or as an ISO date when it is no number.
// - A result that is not finite (division by zero, overflow of a Float) gives Empty.
Variant VariantAdd(const Variant& A, const Variant& B);
Variant VariantSub(const Variant& A, const Variant& B);
Variant VariantMul(const Variant& A, const Variant& B);
Variant VariantDiv(const Variant& A, const Variant& B);
// -A: numbers only (text read as a number); Empty/Null give Empty; INT64_MIN gives Float.
Variant VariantNeg(const Variant& A);

}  // namespace plat::data
