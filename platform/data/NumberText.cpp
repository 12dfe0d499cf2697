#include "platform/data/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace plat::data {

namespace {

constexpr uint64_t kScaleU = 10000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The parts of a decimal number text.
struct TDecimal {
  bool negative = false;
  std::string_view intDigits;
  std::string_view fracDigits;
  int64_t exponent = 0;  // the written exponent (saturated far beyond any double)
  std::string_view body;  // the text without a leading "+"
};

bool SplitDecimal(std::string_view s, TDecimal& d) {
  s = Trim(s);
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    d.negative = s[0] == '-';
    ++i;
  }
  d.body = s[0] == '+' ? s.substr(1) : s;
  const size_t intStart = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  d.intDigits = s.substr(intStart, i - intStart);
  if (i < s.size() && s[i] == '.') {
    const size_t fracStart = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    d.fracDigits = s.substr(fracStart, i - fracStart);
  }
  if (d.intDigits.empty() && d.fracDigits.empty()) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    if (i >= s.size() || !IsDigit(s[i])) return false;
    int64_t e = 0;
    while (i < s.size() && IsDigit(s[i])) {
      if (e < 1000000000) e = e * 10 + (s[i] - '0');
      ++i;
    }
    d.exponent = expNegative ? -e : e;
  }
  return i == s.size();
}

}  // namespace

bool TryTextToFloat(std::string_view Text, double& Result) {
  TDecimal d;
  if (!SplitDecimal(Text, d)) return false;
  double v = 0;
  const auto r = std::from_chars(d.body.data(), d.body.data() + d.body.size(), v,
                                 std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Tiny magnitudes read as zero; huge ones are no number we can hold.
    bool allZero = true;
    for (char c : d.intDigits) allZero = allZero && c == '0';
    for (char c : d.fracDigits) allZero = allZero && c == '0';
    if (!allZero && d.exponent >= 0) return false;
    if (!allZero) {
      // Negative exponent: underflow unless the digits before the point push it up.
      if (static_cast<int64_t>(d.intDigits.size()) + d.exponent > 0) return false;
    }
    Result = d.negative ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc() || r.ptr != d.body.data() + d.body.size()) return false;
  if (!std::isfinite(v)) return false;
  Result = v;
  return true;
}

bool TryTextToInt64(std::string_view Text, int64_t& Result) {
  std::string_view s = Trim(Text);
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  if (s.empty()) return false;
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  Result = v;
  return true;
}

bool TryTextToCurrency(std::string_view Text, int64_t& Scaled) {
  TDecimal d;
  if (!SplitDecimal(Text, d)) return false;
  // Value = digits x 10^(shift) in units of 1/10000.
  std::string digits(d.intDigits);
  digits.append(d.fracDigits);
  size_t first = 0;
  while (first < digits.size() && digits[first] == '0') ++first;
  digits.erase(0, first);
  if (digits.empty()) {
    Scaled = 0;
    return true;
  }
  const int64_t shift = d.exponent - static_cast<int64_t>(d.fracDigits.size()) + 4;
  const int64_t total = static_cast<int64_t>(digits.size()) + shift;  // digits of the result
  if (total > 19) return false;
  unsigned __int128 v = 0;
  bool roundUp = false;
  if (shift >= 0) {
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    for (int64_t k = 0; k < shift; ++k) v *= 10;
  } else {
    const int64_t keep = total;  // may be <= 0
    for (int64_t k = 0; k < keep; ++k) v = v * 10 + static_cast<unsigned>(digits[k] - '0');
    if (keep >= 0) roundUp = digits[static_cast<size_t>(keep)] >= '5';
  }
  if (roundUp) v += 1;
  const unsigned __int128 limit =
      d.negative ? static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1
                 : static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (v > limit) return false;
  Scaled = d.negative ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

std::string FloatToText(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

std::string Int64ToText(int64_t Value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

std::string CurrencyToText(int64_t Scaled) {
  const bool negative = Scaled < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / kScaleU);
  uint64_t frac = magnitude % kScaleU;
  if (frac != 0) {
    char digits[5] = {'0', '0', '0', '0', 0};
    for (int k = 3; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 4;
    while (len > 0 && digits[len - 1] == '0') --len;
    text += '.';
    text.append(digits, static_cast<size_t>(len));
  }
  return text;
}

}  // namespace plat::data
