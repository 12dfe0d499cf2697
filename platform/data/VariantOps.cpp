#include "platform/data/VariantOps.h"

#include <cmath>
#include <cstring>

#include "platform/data/DateTime.h"
#include "platform/data/NumberText.h"
#include "platform/data/Utf8.h"

namespace plat::data {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

TCompareResult FromInt(int c) {
  return c < 0 ? TCompareResult::Less : c > 0 ? TCompareResult::Greater : TCompareResult::Equal;
}

template <class T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Doubles in a total order: NaN below every number, two NaNs equal.
int CmpDouble(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? 0 : na ? -1 : 1;
  return Cmp(a, b);
}

// An int64 against a double, exactly.
int CmpIntDouble(int64_t i, double d) {
  if (std::isnan(d)) return 1;
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  const double t = std::trunc(d);
  const auto ti = static_cast<int64_t>(t);
  if (i != ti) return Cmp(i, ti);
  return Cmp(0.0, d - t);
}

int CmpBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return Cmp(a.size(), b.size());
}

bool IsExactInt(VarType t) { return t >= VarType::Boolean && t <= VarType::LargeInt; }

// A text operand read as a number for comparison or arithmetic: an Integer or LargeInt when
// it is an integer text, a Float for another number, a DateTime for an ISO date text.
Variant TextToNumber(const Variant& text) {
  const std::string s = text.AsString();
  int64_t i;
  if (TryTextToInt64(s, i)) {
    if (i >= INT32_MIN && i <= INT32_MAX) return Variant(static_cast<int32_t>(i));
    return Variant(i);
  }
  double d;
  if (TryTextToFloat(s, d)) return Variant(d);
  if (TryTextToDateTime(s, d)) return Variant::FromDateTime(d);
  throw EVariantError("'" + s + "' is not a valid number");
}

// Text converted for a comparison against Other (a number, Boolean or DateTime).
Variant TextFor(const Variant& text, const Variant& other) {
  switch (other.Type()) {
    case VarType::Boolean: return Variant(text.AsBoolean());
    case VarType::DateTime: return Variant::FromDateTime(text.AsDateTime());
    default: return TextToNumber(text);
  }
}

int CompareNumbers(const Variant& a, const Variant& b) {
  const VarType ta = a.Type(), tb = b.Type();
  if (IsExactInt(ta) && IsExactInt(tb)) return Cmp(a.AsInt64(), b.AsInt64());
  const bool curA = ta == VarType::Currency, curB = tb == VarType::Currency;
  if ((curA || IsExactInt(ta)) && (curB || IsExactInt(tb))) {
    const __int128 x = curA ? a.AsCurrency() : static_cast<__int128>(a.AsInt64()) * kCurrencyScale;
    const __int128 y = curB ? b.AsCurrency() : static_cast<__int128>(b.AsInt64()) * kCurrencyScale;
    return Cmp(x, y);
  }
  if (ta == VarType::LargeInt) return CmpIntDouble(a.AsInt64(), b.AsFloat());
  if (tb == VarType::LargeInt) return -CmpIntDouble(b.AsInt64(), a.AsFloat());
  return CmpDouble(a.AsFloat(), b.AsFloat());
}

// The UTF-8 bytes of a text or the bytes of a Bytes value.
std::string ByteText(const Variant& v) {
  if (const auto* s = v.StringPtr()) return *s;
  return v.AsString();
}

TCompareResult CompareValues(const Variant& a, const Variant& b, bool nullsUnknown) {
  const bool na = a.IsNullOrEmpty(), nb = b.IsNullOrEmpty();
  if (na || nb) {
    if (nullsUnknown) return TCompareResult::Unknown;
    return FromInt(na && nb ? 0 : na ? -1 : 1);
  }
  const VarType ta = a.Type(), tb = b.Type();
  if (ta == VarType::Array || tb == VarType::Array) {
    if (ta != tb) throw EVariantError("An array can only be compared with an array");
    const VariantArray& x = a.AsArray();
    const VariantArray& y = b.AsArray();
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
      const TCompareResult r = CompareValues(x[i], y[i], nullsUnknown);
      if (r != TCompareResult::Equal) return r;
    }
    return FromInt(Cmp(x.size(), y.size()));
  }
  const bool textA = a.IsText() || ta == VarType::Bytes;
  const bool textB = b.IsText() || tb == VarType::Bytes;
  if (textA && textB) {
    if (ta == VarType::String && tb == VarType::String) return FromInt(CmpBytes(*a.StringPtr(), *b.StringPtr()));
    return FromInt(CmpBytes(ByteText(a), ByteText(b)));
  }
  if (ta == VarType::Bytes || tb == VarType::Bytes)
    throw EVariantError("Bytes can only be compared with bytes or text");
  if (textA) return FromInt(CompareNumbers(TextFor(a, b), b));
  if (textB) return FromInt(CompareNumbers(a, TextFor(b, a)));
  return FromInt(CompareNumbers(a, b));
}

enum class TOp { Add, Sub, Mul, Div };

Variant FloatResult(double r) { return std::isfinite(r) ? Variant(r) : Variant(); }

Variant Arith(TOp op, const Variant& a0, const Variant& b0) {
  if (a0.IsNullOrEmpty() || b0.IsNullOrEmpty()) return Variant();
  if (a0.IsArray() || b0.IsArray() || a0.Type() == VarType::Bytes || b0.Type() == VarType::Bytes)
    throw EVariantError("Invalid variant operation");
  if (op == TOp::Add && a0.IsText() && b0.IsText()) {
    if (a0.Type() == VarType::WideString || b0.Type() == VarType::WideString)
      return Variant(a0.AsWideString() + b0.AsWideString());
    return Variant(*a0.StringPtr() + *b0.StringPtr());
  }
  const Variant a = a0.IsText() ? TextToNumber(a0) : a0;
  const Variant b = b0.IsText() ? TextToNumber(b0) : b0;
  const VarType ta = a.Type(), tb = b.Type();

  if (op == TOp::Div) return FloatResult(a.AsFloat() / b.AsFloat());

  if (ta == VarType::DateTime || tb == VarType::DateTime) {
    const double x = a.AsFloat(), y = b.AsFloat();
    const bool both = ta == tb;
    switch (op) {
      case TOp::Add: {
        const double r = x + y;
        if (!std::isfinite(r)) return Variant();
        return both ? Variant(r) : Variant::FromDateTime(r);
      }
      case TOp::Sub: {
        const double r = x - y;
        if (!std::isfinite(r)) return Variant();
        return ta == VarType::DateTime && !both ? Variant::FromDateTime(r) : Variant(r);
      }
      default: return FloatResult(x * y);
    }
  }
  if (ta == VarType::Float || tb == VarType::Float) {
    const double x = a.AsFloat(), y = b.AsFloat();
    return FloatResult(op == TOp::Add ? x + y : op == TOp::Sub ? x - y : x * y);
  }
  if (ta == VarType::Currency || tb == VarType::Currency) {
    const bool curA = ta == VarType::Currency, curB = tb == VarType::Currency;
    const __int128 x = curA ? a.AsCurrency() : static_cast<__int128>(a.AsInt64()) * kCurrencyScale;
    const __int128 y = curB ? b.AsCurrency() : static_cast<__int128>(b.AsInt64()) * kCurrencyScale;
    __int128 r;
    switch (op) {
      case TOp::Add: r = x + y; break;
      case TOp::Sub: r = x - y; break;
      default: {
        // Both scaled: divide once, rounding half away from zero.
        const __int128 p = (curA ? x : static_cast<__int128>(a.AsInt64())) *
                           (curB ? y : static_cast<__int128>(b.AsInt64()));
        if (curA && curB) {
          const __int128 q = p / kCurrencyScale, rem = p % kCurrencyScale;
          r = q + (2 * (rem < 0 ? -rem : rem) >= kCurrencyScale ? (p < 0 ? -1 : 1) : 0);
        } else {
          r = p;
        }
        break;
      }
    }
    if (r >= INT64_MIN && r <= INT64_MAX) return Variant::FromCurrency(static_cast<int64_t>(r));
    return FloatResult(static_cast<double>(r) / static_cast<double>(kCurrencyScale));
  }
  // Exact integers (Boolean counts 1/0).
  const __int128 x = a.AsInt64(), y = b.AsInt64();
  const __int128 r = op == TOp::Add ? x + y : op == TOp::Sub ? x - y : x * y;
  if (r < INT64_MIN || r > INT64_MAX) return Variant(static_cast<double>(r));
  const bool narrow = ta != VarType::LargeInt && tb != VarType::LargeInt;
  if (narrow && r >= INT32_MIN && r <= INT32_MAX) return Variant(static_cast<int32_t>(r));
  return Variant(static_cast<int64_t>(r));
}

}  // namespace

TCompareResult CompareVariants(const Variant& A, const Variant& B, bool NullsUnknown) {
  return CompareValues(A, B, NullsUnknown);
}

int CompareVariantsOrder(const Variant& A, const Variant& B) {
  return static_cast<int>(CompareValues(A, B, false));
}

Variant VariantAdd(const Variant& A, const Variant& B) { return Arith(TOp::Add, A, B); }
Variant VariantSub(const Variant& A, const Variant& B) { return Arith(TOp::Sub, A, B); }
Variant VariantMul(const Variant& A, const Variant& B) { return Arith(TOp::Mul, A, B); }
Variant VariantDiv(const Variant& A, const Variant& B) { return Arith(TOp::Div, A, B); }

Variant VariantNeg(const Variant& A) {
  if (A.IsNullOrEmpty()) return Variant();
  if (A.IsArray() || A.Type() == VarType::Bytes) throw EVariantError("Invalid variant operation");
  const Variant a = A.IsText() ? TextToNumber(A) : A;
  switch (a.Type()) {
    case VarType::Boolean:
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: {
      const int64_t v = a.AsInt64();
      if (v == INT64_MIN) return Variant(-static_cast<double>(v));
      if (a.Type() != VarType::LargeInt && -v >= INT32_MIN && -v <= INT32_MAX)
        return Variant(static_cast<int32_t>(-v));
      return Variant(-v);
    }
    case VarType::Currency: {
      const int64_t v = a.AsCurrency();
      if (v == INT64_MIN) return Variant(-static_cast<double>(v) / static_cast<double>(kCurrencyScale));
      return Variant::FromCurrency(-v);
    }
    default: return FloatResult(-a.AsFloat());
  }
}

}  // namespace plat::data
