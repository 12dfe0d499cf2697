// Query parameters: a named value with a data type, and the list a query keeps of them.
// A parameter is bound once a value is given to it; a master dataset fills only unbound ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/FieldTypes.h"
#include "platform/data/Variant.h"

namespace plat::data {

class TDataSet;
class TField;

enum class TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
  TParam() = default;
  TParam(std::string Name, TParamType Type) : Name(std::move(Name)), ParamType(Type) {}

  std::string Name;
  TParamType ParamType = TParamType::ptUnknown;
  TFieldType DataType = TFieldType::ftUnknown;

  const Variant& Value() const { return value_; }
  // Sets the value and marks the parameter bound; the data type follows the value when unknown.
  void SetValue(const Variant& Value);
  void SetValue(Variant&& Value);
  bool IsNull() const { return value_.IsNullOrEmpty(); }
  bool Bound() const { return bound_; }
  void SetBound(bool Value) { bound_ = Value; }
  void Clear() { value_ = Variant::Null(); }
  // Takes Field's value and data type; the bound state stays as it was.
  void AssignField(const TField& Field);
  void Assign(const TParam& Source);

  std::string AsString() const { return value_.AsString(); }
  int32_t AsInteger() const { return value_.AsInteger(); }
  double AsFloat() const { return value_.AsFloat(); }
  void SetAsString(const std::string& V) { SetValue(Variant(V)); }
  void SetAsInteger(int32_t V) { SetValue(Variant(V)); }
  void SetAsFloat(double V) { SetValue(Variant(V)); }

private:
  Variant value_ = Variant::Null();
  bool bound_ = false;
};

// The field type a value of this kind is stored as (ftUnknown for Empty, Null and arrays).
TFieldType FieldTypeOfVariant(VarType Type);

class TParams {
public:
  TParams() = default;
  TParams(const TParams& Other) { Assign(Other); }
  TParams& operator=(const TParams& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  TParam& Items(int Index) { return *items_.at(static_cast<size_t>(Index)); }
  const TParam& Items(int Index) const { return *items_.at(static_cast<size_t>(Index)); }
  TParam& operator[](int Index) { return Items(Index); }
  TParam& CreateParam(TFieldType DataType, const std::string& Name, TParamType Type);
  void Clear() { items_.clear(); }
  // The parameter named Name without regard to ASCII case (the first of several), or nullptr.
  TParam* FindParam(std::string_view Name) const;
  // EDatabaseError "Parameter '%s' not found" when there is none.
  TParam& ParamByName(std::string_view Name) const;
  // Copies every parameter.
  void Assign(const TParams& Source);
  // Values of Source's parameters of the same names are copied into these.
  void AssignValues(const TParams& Source);
  // Every unbound parameter takes the value of DataSet's field of the same name (when there
  // is one) and stays unbound.
  void FillFromDataSet(const TDataSet& DataSet);
  bool IsEqual(const TParams& Other) const;

private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace plat::data
