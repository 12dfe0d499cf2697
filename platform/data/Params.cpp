#include "platform/data/Params.h"

#include "platform/data/DataSet.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"

namespace plat::data {

namespace {
constexpr const char* SParameterNotFound = "Parameter '%s' not found";

inline bool SameParamName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a == b) continue;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}
}  // namespace

TFieldType FieldTypeOfVariant(VarType Type) {
  switch (Type) {
    case VarType::Boolean: return TFieldType::ftBoolean;
    case VarType::SmallInt: return TFieldType::ftSmallint;
    case VarType::Integer: return TFieldType::ftInteger;
    case VarType::LargeInt: return TFieldType::ftLargeint;
    case VarType::Float: return TFieldType::ftFloat;
    case VarType::Currency: return TFieldType::ftCurrency;
    case VarType::DateTime: return TFieldType::ftDateTime;
    case VarType::String: return TFieldType::ftString;
    case VarType::WideString: return TFieldType::ftWideString;
    case VarType::Bytes: return TFieldType::ftBlob;
    default: return TFieldType::ftUnknown;
  }
}

void TParam::SetValue(const Variant& Value) {
  if (Value.IsEmpty()) value_ = Variant::Null();
  else value_ = Value;
  if (DataType == TFieldType::ftUnknown) DataType = FieldTypeOfVariant(value_.Type());
  bound_ = true;
}

void TParam::SetValue(Variant&& Value) {
  if (Value.IsEmpty()) value_ = Variant::Null();
  else value_ = std::move(Value);
  if (DataType == TFieldType::ftUnknown) DataType = FieldTypeOfVariant(value_.Type());
  bound_ = true;
}

void TParam::AssignField(const TField& Field) {
  value_ = Field.IsNull() ? Variant::Null() : Field.Value();
  DataType = Field.DataType();
}

void TParam::Assign(const TParam& Source) {
  Name = Source.Name;
  ParamType = Source.ParamType;
  DataType = Source.DataType;
  value_ = Source.value_;
  bound_ = Source.bound_;
}

TParam& TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType Type) {
  auto p = std::make_unique<TParam>(Name, Type);
  p->DataType = DataType;
  items_.push_back(std::move(p));
  return *items_.back();
}

TParam* TParams::FindParam(std::string_view Name) const {
  const size_t n = Name.size();
  for (const auto& p : items_)
    if (p->Name.size() == n && SameParamName(p->Name, Name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view Name) const {
  TParam* p = FindParam(Name);
  if (!p) DatabaseError(texts::FormatText(SParameterNotFound, {Name}));
  return *p;
}

void TParams::Assign(const TParams& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& p : Source.items_) {
    auto copy = std::make_unique<TParam>();
    copy->Assign(*p);
    items_.push_back(std::move(copy));
  }
}

void TParams::AssignValues(const TParams& Source) {
  for (const auto& p : items_)
    if (const TParam* s = Source.FindParam(p->Name)) {
      const std::string name = p->Name;
      p->Assign(*s);
      p->Name = name;
    }
}

void TParams::FillFromDataSet(const TDataSet& DataSet) {
  for (const auto& p : items_) {
    if (p->Bound()) continue;
    if (const TField* f = DataSet.FindField(p->Name)) p->AssignField(*f);
  }
}

bool TParams::IsEqual(const TParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam& a = Items(i);
    const TParam& b = Other.Items(i);
    if (a.Name != b.Name || a.DataType != b.DataType || a.ParamType != b.ParamType || !(a.Value() == b.Value()))
      return false;
  }
  return true;
}

}  // namespace plat::data
