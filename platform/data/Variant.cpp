#include "platform/data/Variant.h"

#include <cmath>

#include "platform/data/DateTime.h"
#include "platform/data/NumberText.h"
#include "platform/data/Utf8.h"

namespace plat::data {

namespace {

const char* const kVarTypeNames[] = {"Empty", "Null", "Boolean", "SmallInt", "Integer",
                                     "LargeInt", "Float", "Currency", "DateTime", "String",
                                     "WideString", "Bytes", "Array"};

// 2^63 as a double: the first value above every int64.
constexpr double kTwo63 = 9223372036854775808.0;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Truncates a finite double toward zero into int64; false when out of range or not finite.
bool TruncToInt64(double v, int64_t& r) {
  if (!std::isfinite(v)) return false;
  const double t = std::trunc(v);
  if (t < -kTwo63 || t >= kTwo63) return false;
  r = static_cast<int64_t>(t);
  return true;
}

}  // namespace

std::string_view VarTypeName(VarType Type) {
  const auto i = static_cast<size_t>(Type);
  return i < std::size(kVarTypeNames) ? kVarTypeNames[i] : "Unknown";
}

Variant Variant::FromCurrencyDouble(double Value) {
  int64_t scaled = 0;
  if (!std::isfinite(Value) || !TryTextToCurrency(FloatToText(Value), scaled))
    throw EVariantError("Could not convert variant of type (Float) into type (Currency)");
  return FromCurrency(scaled);
}

bool Variant::IsInteger() const noexcept {
  const VarType t = Type();
  return t == VarType::SmallInt || t == VarType::Integer || t == VarType::LargeInt;
}

bool Variant::IsNumeric() const noexcept {
  const VarType t = Type();
  return t >= VarType::Boolean && t <= VarType::DateTime;
}

void Variant::ConvertError(VarType To) const {
  throw EVariantError("Could not convert variant of type (" + std::string(VarTypeName(Type())) +
                      ") into type (" + std::string(VarTypeName(To)) + ")");
}

bool Variant::AsBoolean() const {
  switch (Type()) {
    case VarType::Empty: return false;
    case VarType::Boolean: return std::get<bool>(v_);
    case VarType::SmallInt: return std::get<int16_t>(v_) != 0;
    case VarType::Integer: return std::get<int32_t>(v_) != 0;
    case VarType::LargeInt: return std::get<int64_t>(v_) != 0;
    case VarType::Float: return std::get<double>(v_) != 0;
    case VarType::Currency: return std::get<CurrencyBox>(v_).Scaled != 0;
    case VarType::DateTime: return std::get<DateTimeBox>(v_).Days != 0;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = AsString();
      const std::string_view t = Trim(text);
      if (SameTextAscii(t, "true")) return true;
      if (SameTextAscii(t, "false")) return false;
      double d;
      if (TryTextToFloat(t, d)) return d != 0;
      break;
    }
    default: break;
  }
  ConvertError(VarType::Boolean);
}

int64_t Variant::AsInt64() const {
  switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return std::get<bool>(v_) ? 1 : 0;
    case VarType::SmallInt: return std::get<int16_t>(v_);
    case VarType::Integer: return std::get<int32_t>(v_);
    case VarType::LargeInt: return std::get<int64_t>(v_);
    case VarType::Float:
    case VarType::DateTime: {
      int64_t r;
      if (TruncToInt64(Type() == VarType::Float ? std::get<double>(v_) : std::get<DateTimeBox>(v_).Days, r))
        return r;
      break;
    }
    case VarType::Currency: return std::get<CurrencyBox>(v_).Scaled / kCurrencyScale;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = AsString();
      int64_t r;
      if (TryTextToInt64(text, r)) return r;
      double d;
      if (TryTextToFloat(text, d) && TruncToInt64(d, r)) return r;
      break;
    }
    default: break;
  }
  ConvertError(VarType::LargeInt);
}

int32_t Variant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) ConvertError(VarType::Integer);
  return static_cast<int32_t>(v);
}

int16_t Variant::AsSmallInt() const {
  const int64_t v = AsInt64();
  if (v < INT16_MIN || v > INT16_MAX) ConvertError(VarType::SmallInt);
  return static_cast<int16_t>(v);
}

double Variant::AsFloat() const {
  switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return std::get<bool>(v_) ? 1 : 0;
    case VarType::SmallInt: return std::get<int16_t>(v_);
    case VarType::Integer: return std::get<int32_t>(v_);
    case VarType::LargeInt: return static_cast<double>(std::get<int64_t>(v_));
    case VarType::Float: return std::get<double>(v_);
    case VarType::Currency:
      return static_cast<double>(std::get<CurrencyBox>(v_).Scaled) / static_cast<double>(kCurrencyScale);
    case VarType::DateTime: return std::get<DateTimeBox>(v_).Days;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = AsString();
      double d;
      if (TryTextToFloat(text, d) || TryTextToDateTime(text, d)) return d;
      break;
    }
    default: break;
  }
  ConvertError(VarType::Float);
}

int64_t Variant::AsCurrency() const {
  switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::Boolean:
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: {
      const int64_t v = AsInt64();
      if (v > INT64_MAX / kCurrencyScale || v < INT64_MIN / kCurrencyScale) break;
      return v * kCurrencyScale;
    }
    case VarType::Float:
    case VarType::DateTime: {
      const double d = AsFloat();
      int64_t scaled;
      if (std::isfinite(d) && TryTextToCurrency(FloatToText(d), scaled)) return scaled;
      break;
    }
    case VarType::Currency: return std::get<CurrencyBox>(v_).Scaled;
    case VarType::String:
    case VarType::WideString: {
      int64_t scaled;
      if (TryTextToCurrency(AsString(), scaled)) return scaled;
      break;
    }
    default: break;
  }
  ConvertError(VarType::Currency);
}

double Variant::AsDateTime() const {
  switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt:
    case VarType::Float:
    case VarType::Currency: return AsFloat();
    case VarType::DateTime: return std::get<DateTimeBox>(v_).Days;
    case VarType::String:
    case VarType::WideString: {
      const std::string text = AsString();
      double d;
      if (TryTextToDateTime(text, d) || TryTextToFloat(text, d)) return d;
      break;
    }
    default: break;
  }
  ConvertError(VarType::DateTime);
}

std::string Variant::AsString() const {
  switch (Type()) {
    case VarType::Empty: return {};
    case VarType::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: return Int64ToText(AsInt64());
    case VarType::Float: return FloatToText(std::get<double>(v_));
    case VarType::Currency: return CurrencyToText(std::get<CurrencyBox>(v_).Scaled);
    case VarType::DateTime: return DateTimeToText(std::get<DateTimeBox>(v_).Days);
    case VarType::String: return std::get<std::string>(v_);
    case VarType::WideString: return Utf16ToUtf8(std::get<std::u16string>(v_));
    case VarType::Bytes: {
      const TBytes& b = std::get<TBytes>(v_);
      return std::string(b.begin(), b.end());
    }
    default: break;
  }
  ConvertError(VarType::String);
}

std::u16string Variant::AsWideString() const {
  if (const auto* w = std::get_if<std::u16string>(&v_)) return *w;
  if (Type() == VarType::Null || Type() == VarType::Array) ConvertError(VarType::WideString);
  return Utf8ToUtf16(AsString());
}

TBytes Variant::AsBytes() const {
  switch (Type()) {
    case VarType::Empty: return {};
    case VarType::Bytes: return std::get<TBytes>(v_);
    case VarType::String:
    case VarType::WideString: {
      const std::string s = AsString();
      return TBytes(s.begin(), s.end());
    }
    default: break;
  }
  ConvertError(VarType::Bytes);
}

const VariantArray& Variant::AsArray() const {
  if (const auto* a = std::get_if<ArrayBox>(&v_)) return a->Items;
  ConvertError(VarType::Array);
}

VariantArray& Variant::AsArray() {
  if (auto* a = std::get_if<ArrayBox>(&v_)) return a->Items;
  ConvertError(VarType::Array);
}

Variant Variant::ConvertTo(VarType Kind) const {
  if (IsNullOrEmpty() || Kind == Type()) return *this;
  switch (Kind) {
    case VarType::Empty: return Variant();
    case VarType::Null: return Null();
    case VarType::Boolean: return Variant(AsBoolean());
    case VarType::SmallInt: return FromSmallInt(AsSmallInt());
    case VarType::Integer: return Variant(AsInteger());
    case VarType::LargeInt: return Variant(AsInt64());
    case VarType::Float: return Variant(AsFloat());
    case VarType::Currency: return FromCurrency(AsCurrency());
    case VarType::DateTime: return FromDateTime(AsDateTime());
    case VarType::String: return Variant(AsString());
    case VarType::WideString: return Variant(AsWideString());
    case VarType::Bytes: return Variant(AsBytes());
    case VarType::Array: break;
  }
  ConvertError(Kind);
}

bool operator==(const Variant& A, const Variant& B) {
  if (A.v_.index() != B.v_.index()) return false;
  return std::visit(
      [&B](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        const T& b = std::get<T>(B.v_);
        if constexpr (std::is_same_v<T, std::monostate>) return true;
        else if constexpr (std::is_same_v<T, Variant::ArrayBox>) return a.Items == b.Items;
        else return a == b;
      },
      A.v_);
}

std::string Variant::DebugText() const {
  std::string text(VarTypeName(Type()));
  switch (Type()) {
    case VarType::Empty:
    case VarType::Null: return text;
    case VarType::Array: {
      text += "[";
      const VariantArray& items = AsArray();
      for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i].DebugText();
      return text + "]";
    }
    case VarType::DateTime: {
      const double d = std::get<DateTimeBox>(v_).Days;
      try {
        return text + ":" + DateTimeToText(d);
      } catch (const EVariantError&) {
        return text + ":" + FloatToText(d);
      }
    }
    default: return text + ":" + AsString();
  }
}

std::string VarToStr(const Variant& Value) {
  return Value.IsNullOrEmpty() ? std::string() : Value.AsString();
}

}  // namespace plat::data
