// plat::data::Variant: the one value type of the engine and the dataset framework.
// Conversions are locale-free: "." is the decimal point, dates are ISO texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace plat::data {

// A conversion that cannot be made ("abc" as a number, Null as an integer, an integer out
// of range, ...). The text names both kinds: "Could not convert variant of type (String)
// into type (Integer)".
class EVariantError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Kinds of values, in this order.
enum class VarType : uint8_t {
  Empty, Null, Boolean, SmallInt, Integer, LargeInt, Float, Currency, DateTime,
  String, WideString, Bytes, Array
};
// "Empty", "Null", "Boolean", ... (the enumerator's name).
std::string_view VarTypeName(VarType Type);

using TBytes = std::vector<uint8_t>;
class Variant;
using VariantArray = std::vector<Variant>;

// Currency values are int64 scaled by this (4 decimals, exact).
constexpr int64_t kCurrencyScale = 10000;

class Variant {
public:
  // --- Construction ----------------------------------------------------------------------
  Variant() noexcept = default;  // Empty
  static Variant Null() { Variant v; v.v_ = NullTag{}; return v; }

  // Exactly bool (a pointer never turns into a Boolean).
  template <std::same_as<bool> B>
  Variant(B Value) noexcept : v_(static_cast<bool>(Value)) {}
  // Integers by type: int16_t gives SmallInt; int8/uint8/uint16/int32 give Integer;
  // int64, uint32 and uint64 give LargeInt (a uint64 above INT64_MAX gives Float).
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Variant(T Value) noexcept {
    if constexpr (std::same_as<T, int16_t>) v_.template emplace<int16_t>(Value);
    else if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) v_.template emplace<int32_t>(Value);
    else if constexpr (!std::is_signed_v<T> && sizeof(T) < 4) v_.template emplace<int32_t>(Value);
    else if constexpr (std::is_signed_v<T>) v_.template emplace<int64_t>(Value);
    else if (Value > static_cast<T>(std::numeric_limits<int64_t>::max()))
      v_.template emplace<double>(static_cast<double>(Value));
    else v_.template emplace<int64_t>(static_cast<int64_t>(Value));
  }
  Variant(double Value) noexcept : v_(Value) {}
  Variant(const char* Value) : v_(std::string(Value ? Value : "")) {}
  Variant(std::string Value) noexcept : v_(std::move(Value)) {}
  Variant(std::string_view Value) : v_(std::string(Value)) {}
  Variant(std::u16string Value) noexcept : v_(std::move(Value)) {}
  Variant(const char16_t* Value) : v_(std::u16string(Value ? Value : u"")) {}
  Variant(TBytes Value) noexcept : v_(std::move(Value)) {}
  Variant(VariantArray Value) noexcept : v_(ArrayBox{std::move(Value)}) {}

  // Currency from its scaled value (Scaled / 10000).
  static Variant FromCurrency(int64_t Scaled) { Variant v; v.v_ = CurrencyBox{Scaled}; return v; }
  // Currency from a double, rounded half away from zero to 4 decimals; throws EVariantError
  // when the value is not finite or out of range.
  static Variant FromCurrencyDouble(double Value);
  // DateTime: days since 1899-12-30, the time as the fraction.
  static Variant FromDateTime(double Days) { Variant v; v.v_ = DateTimeBox{Days}; return v; }
  // SmallInt with a value that would otherwise become Integer.
  static Variant FromSmallInt(int16_t Value) { return Variant(Value); }

  // --- Kind -------------------------------------------------------------------------------
  VarType Type() const noexcept { return static_cast<VarType>(v_.index()); }
  bool IsEmpty() const noexcept { return Type() == VarType::Empty; }
  bool IsNull() const noexcept { return Type() == VarType::Null; }        // Null only
  bool IsNullOrEmpty() const noexcept { return Type() <= VarType::Null; }
  bool IsInteger() const noexcept;   // SmallInt, Integer, LargeInt
  bool IsNumeric() const noexcept;   // Boolean, the integers, Float, Currency, DateTime
  bool IsText() const noexcept { return Type() == VarType::String || Type() == VarType::WideString; }
  bool IsArray() const noexcept { return Type() == VarType::Array; }

  // --- Checked conversions ------------------------------------------------------------------
  // Every As... throws EVariantError when the value cannot become the asked kind:
  // Null, Bytes and Array to anything but themselves (Bytes <-> String excepted), a text that
  // is no number / date / boolean, a number out of the target's range, a non-finite Float to
  // an integer. Empty reads as 0, false, "" and empty bytes.
  // Numbers from text: blanks around, sign, digits with an optional "." part, an optional
  // exponent. Boolean counts 1/0; text "True"/"False" (any case) reads as a boolean.
  // Float to an integer truncates toward zero. DateTime reads as its day number.
  bool AsBoolean() const;          // numbers: non-zero; texts: True/False or a number
  int16_t AsSmallInt() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;          // Currency exact to double; text: the number, else an ISO date
  int64_t AsCurrency() const;      // scaled by kCurrencyScale; Float rounded half away from zero
  double AsDateTime() const;       // text: an ISO date/time text or a number
  // Numbers: the shortest text that reads back the same ("3.5", "1", "1e+20"); Boolean:
  // "True"/"False"; DateTime: ISO text (see DateTimeToText); WideString: UTF-8; Bytes: as is.
  std::string AsString() const;
  std::u16string AsWideString() const;  // AsString as UTF-16; ill-formed UTF-8 gives U+FFFD
  TBytes AsBytes() const;               // Bytes, or a text's UTF-8 bytes

  // The array's items; throws EVariantError when this is no Array.
  const VariantArray& AsArray() const;
  VariantArray& AsArray();

  // Direct views without conversion (nullptr when of another kind).
  const std::string* StringPtr() const noexcept { return std::get_if<std::string>(&v_); }
  std::string* StringPtr() noexcept { return std::get_if<std::string>(&v_); }
  const std::u16string* WideStringPtr() const noexcept { return std::get_if<std::u16string>(&v_); }
  const TBytes* BytesPtr() const noexcept { return std::get_if<TBytes>(&v_); }

  // The value converted to Kind (Empty and Null stay as they are; throws like As...).
  Variant ConvertTo(VarType Kind) const;

  // Same kind and same value (Float by ==, arrays item by item). Not the value rules:
  // those are CompareVariants in VariantOps.h.
  friend bool operator==(const Variant& A, const Variant& B);

  // A text for messages and tests: "Integer:3", "String:abc", "Null".
  std::string DebugText() const;

private:
  struct NullTag { bool operator==(const NullTag&) const = default; };
  struct CurrencyBox { int64_t Scaled; bool operator==(const CurrencyBox&) const = default; };
  struct DateTimeBox { double Days; bool operator==(const DateTimeBox&) const = default; };
  struct ArrayBox { VariantArray Items; };

  // Index order equals VarType.
  std::variant<std::monostate, NullTag, bool, int16_t, int32_t, int64_t, double, CurrencyBox,
               DateTimeBox, std::string, std::u16string, TBytes, ArrayBox>
      v_;

  [[noreturn]] void ConvertError(VarType To) const;
};

// AsString, but "" for Empty and Null.
std::string VarToStr(const Variant& Value);

}  // namespace plat::data

#include "platform/data/VariantOps.h"
