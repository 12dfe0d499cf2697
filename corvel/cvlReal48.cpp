#include "corvel/cvlReal48.h"

#include <cmath>
#include <cstring>

namespace corvel {

double Real48ToDouble(const uint8_t* Src) {
  if (Src[0] == 0) return 0.0;
  uint64_t mant = 0;
  for (int i = 5; i >= 1; --i) mant = (mant << 8) | Src[i];
  bool negative = (mant >> 39) & 1;
  mant &= (uint64_t(1) << 39) - 1;
  double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(mant), -39), int(Src[0]) - 129);
  return negative ? -v : v;
}

bool DoubleToReal48(double Value, uint8_t* Dest) {
  if (!std::isfinite(Value)) return false;
  uint8_t out[6] = {0, 0, 0, 0, 0, 0};
  if (Value != 0.0) {
    bool negative = Value < 0;
    int exp = 0;
    double frac = std::frexp(std::fabs(Value), &exp);  // frac in [0.5, 1)
    // value = (2 * frac) * 2^(exp - 1); stored exponent = exp - 1 + 129
    double scaled = std::ldexp(frac * 2.0 - 1.0, 39);
    uint64_t mant = static_cast<uint64_t>(std::llround(scaled));
    int e = exp + 128;
    if (mant >> 39) {  // rounding carried into the hidden bit
      mant = 0;
      ++e;
    }
    if (e > 255) return false;
    if (e >= 1) {
      out[0] = static_cast<uint8_t>(e);
      uint64_t bits = mant | (negative ? (uint64_t(1) << 39) : 0);
      for (int i = 1; i <= 5; ++i) {
        out[i] = static_cast<uint8_t>(bits & 0xFF);
        bits >>= 8;
      }
    }
  }
  std::memcpy(Dest, out, 6);
  return true;
}

}  // namespace corvel
