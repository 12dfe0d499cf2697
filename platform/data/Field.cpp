#include "platform/data/Field.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Stream.h"

namespace plat::data {

namespace {

// A zeroed buffer for one value (DataSize + 2 bytes); short values stay on the stack.
class TValueBuffer {
public:
  explicit TValueBuffer(const TField& f) {
    const size_t n = static_cast<size_t>(std::max(f.DataSize(), 0)) + 2;
    if (n <= sizeof(local_)) {
      std::memset(local_, 0, n);
      data_ = local_;
    } else {
      heap_.assign(n, 0);
      data_ = heap_.data();
    }
  }
  TValueBuffer(const TValueBuffer&) = delete;
  TValueBuffer& operator=(const TValueBuffer&) = delete;
  uint8_t* data() { return data_; }

private:
  alignas(8) uint8_t local_[256];
  std::vector<uint8_t> heap_;
  uint8_t* data_ = nullptr;
};

bool IsTextType(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftWideString ||
         t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo;
}

}  // namespace

bool TField::IsBlob() const {
  const auto t = dataType_;
  return t == TFieldType::ftBlob || t == TFieldType::ftMemo || t == TFieldType::ftGraphic ||
         t == TFieldType::ftFmtMemo || t == TFieldType::ftTypedBinary;
}

void TField::ValueError(const std::exception& E) const {
  throw EDatabaseError(texts::FormatText(texts::SFieldValueError, {DisplayName(), E.what()}));
}

bool TField::GetData(void* Buffer) const {
  if (validatingActive_) {
    if (!validating_) return false;
    if (Buffer) std::memcpy(Buffer, validating_, static_cast<size_t>(DataSize()));
    return true;
  }
  if (!dataSet_) return false;
  return dataSet_->GetFieldData(const_cast<TField*>(this), Buffer);
}

void TField::CheckWritable() const {
  if (!dataSet_) throw EDatabaseError(texts::SDataSetClosed);
  const TDataSetState s = dataSet_->State();
  if (readOnly_ && s != TDataSetState::dsSetKey && s != TDataSetState::dsCalcFields &&
      s != TDataSetState::dsFilter && s != TDataSetState::dsInternalCalc)
    throw EDatabaseError(texts::FormatText(texts::SFieldReadOnly, {DisplayName()}));
}

void TField::SetData(const void* Buffer) {
  CheckWritable();
  dataSet_->SetFieldData(this, Buffer);
}

void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  validating_ = Buffer;
  validatingActive_ = true;
  try {
    OnValidate(*this);
  } catch (...) {
    validatingActive_ = false;
    validating_ = nullptr;
    throw;
  }
  validatingActive_ = false;
  validating_ = nullptr;
}

bool TField::IsNull() const { return !GetData(nullptr); }

Variant TField::Value() const {
  if (IsBlob()) return GetBlobValue();
  TValueBuffer buf(*this);
  if (!GetData(buf.data())) return Variant::Null();
  return BufferToValue(buf.data());
}

void TField::SetValue(const Variant& Value) {
  if (Value.IsNullOrEmpty()) {
    Clear();
    return;
  }
  if (IsBlob()) {
    SetBlobValue(Value);
    return;
  }
  TValueBuffer buf(*this);
  try {
    ValueToBuffer(Value, buf.data());
  } catch (const EVariantError& e) {
    ValueError(e);
  }
  SetData(buf.data());
}

Variant TField::OldValue() const {
  if (!dataSet_) return Variant::Null();
  return dataSet_->GetStateFieldValue(TDataSetState::dsOldValue, const_cast<TField*>(this));
}

std::string TField::AsString() const {
  if (dataType_ == TFieldType::ftString || dataType_ == TFieldType::ftFixedChar) {
    // Native read: the buffer already holds the text (as TStringField::BufferToValue reads it).
    TValueBuffer buf(*this);
    if (!GetData(buf.data())) return std::string();
    const auto* p = reinterpret_cast<const char*>(buf.data());
    return std::string(p, strnlen(p, static_cast<size_t>(Size())));
  }
  Variant v = Value();
  if (std::string* text = v.StringPtr()) return std::move(*text);
  return VarToStr(v);
}

void TField::SetAsString(const std::string& Value) {
  if (Value.empty() && !IsTextType(dataType_)) {
    Clear();
    return;
  }
  SetValue(Variant(Value));
}

std::u16string TField::AsWideString() const {
  const Variant v = Value();
  return v.IsNullOrEmpty() ? std::u16string() : v.AsWideString();
}

void TField::SetAsWideString(const std::u16string& Value) {
  if (Value.empty() && !IsTextType(dataType_)) {
    Clear();
    return;
  }
  SetValue(Variant(Value));
}

namespace {
// Reads a typed value; null gives T{}; a failed conversion names the field.
template <class T, class Read>
T ReadAs(const TField& f, Read read) {
  const Variant v = f.Value();
  if (v.IsNullOrEmpty()) return T{};
  try {
    return read(v);
  } catch (const EVariantError& e) {
    throw EDatabaseError(texts::FormatText(texts::SFieldValueError, {f.DisplayName(), e.what()}));
  }
}
}  // namespace

// Native reads of the fixed types: the buffer form already is the value asked for, so it is
// read without a Variant (null gives T{}, as through the Variant). False: not a native type.
template <class T>
static bool ReadNative(const TField& f, T& Out) {
  alignas(8) uint8_t b[16] = {};
  auto load = [&](auto Zero) {
    using V = decltype(Zero);
    V v{};
    if (f.GetData(b)) std::memcpy(&v, b, sizeof v);
    Out = static_cast<T>(v);
    return true;
  };
  switch (f.DataType()) {
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return load(int32_t{});
    case TFieldType::ftSmallint: return load(int16_t{});
    case TFieldType::ftWord: return load(uint16_t{});
    case TFieldType::ftLargeint:
      if constexpr (sizeof(T) < 8 && std::is_integral_v<T>) return false;  // range checked by the Variant
      else return load(int64_t{});
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      if constexpr (std::is_floating_point_v<T>) return load(double{});
      else return false;
    default: return false;
  }
}

int32_t TField::AsInteger() const {
  if (int32_t v = 0; ReadNative(*this, v)) return v;
  return ReadAs<int32_t>(*this, [](const Variant& v) { return v.AsInteger(); });
}
void TField::SetAsInteger(int32_t Value) { SetValue(Variant(Value)); }
int64_t TField::AsLargeInt() const {
  if (int64_t v = 0; ReadNative(*this, v)) return v;
  return ReadAs<int64_t>(*this, [](const Variant& v) { return v.AsInt64(); });
}
void TField::SetAsLargeInt(int64_t Value) { SetValue(Variant(Value)); }
double TField::AsFloat() const {
  if (double v = 0; ReadNative(*this, v)) return v;
  return ReadAs<double>(*this, [](const Variant& v) { return v.AsFloat(); });
}
void TField::SetAsFloat(double Value) { SetValue(Variant(Value)); }
bool TField::AsBoolean() const {
  return ReadAs<bool>(*this, [](const Variant& v) { return v.AsBoolean(); });
}
void TField::SetAsBoolean(bool Value) { SetValue(Variant(Value)); }
double TField::AsDateTime() const {
  return ReadAs<double>(*this, [](const Variant& v) { return v.AsDateTime(); });
}
void TField::SetAsDateTime(double Value) { SetValue(Variant::FromDateTime(Value)); }
int64_t TField::AsCurrency() const {
  return ReadAs<int64_t>(*this, [](const Variant& v) { return v.AsCurrency(); });
}
void TField::SetAsCurrency(int64_t Scaled) { SetValue(Variant::FromCurrency(Scaled)); }

void TField::Assign(const TField& Source) {
  const Variant v = Source.Value();
  if (v.IsNullOrEmpty())
    Clear();
  else
    SetValue(v);
}

// ---- Blobs ---------------------------------------------------------------------------------

Variant TField::GetBlobValue() const {
  if (!dataSet_ || IsNull()) return Variant::Null();
  std::unique_ptr<TStream> s = dataSet_->CreateBlobStream(const_cast<TField*>(this), TBlobStreamMode::bmRead);
  std::string bytes(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  s->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (dataType_ == TFieldType::ftMemo || dataType_ == TFieldType::ftFmtMemo) return Variant(std::move(bytes));
  return Variant(TBytes(bytes.begin(), bytes.end()));
}

void TField::SetBlobValue(const Variant& Value) {
  CheckWritable();
  const TBytes bytes = Value.AsBytes();
  std::unique_ptr<TStream> s = dataSet_->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  s->SetSize(0);
  s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->Close();
}

void TField::LoadFromStream(TStream& Stream) {
  if (!IsBlob()) throw EDatabaseError(texts::FormatText(texts::SFieldAccessError, {DisplayName(), "a blob"}));
  CheckWritable();
  std::unique_ptr<TStream> s = dataSet_->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  s->SetSize(0);
  s->CopyFrom(Stream, 0);
  s->Close();
}

void TField::SaveToStream(TStream& Stream) const {
  if (!IsBlob()) throw EDatabaseError(texts::FormatText(texts::SFieldAccessError, {DisplayName(), "a blob"}));
  if (!dataSet_) throw EDatabaseError(texts::SDataSetClosed);
  std::unique_ptr<TStream> s = dataSet_->CreateBlobStream(const_cast<TField*>(this), TBlobStreamMode::bmRead);
  if (s->Size() > 0) Stream.CopyFrom(*s, 0);
}

void TField::LoadFromFile(const std::string& FileName) {
  TMemoryStream m;
  m.LoadFromFile(FileName);
  LoadFromStream(m);
}

void TField::SaveToFile(const std::string& FileName) const {
  TMemoryStream m;
  SaveToStream(m);
  m.SaveToFile(FileName);
}

// ---- TFields -------------------------------------------------------------------------------

TField* TFields::Add(std::unique_ptr<TField> Field) {
  if (FindField(Field->FieldName()))
    throw EDatabaseError(texts::FormatText(texts::SDuplicateName, {Field->FieldName()}));
  Field->Bind(owner_, Count());
  items_.push_back(std::move(Field));
  return items_.back().get();
}

TField* TFields::FindField(std::string_view Name) const {
  for (const auto& f : items_)
    if (SameName(f->FieldName(), Name)) return f.get();
  return nullptr;
}

TField& TFields::FieldByName(std::string_view Name) const {
  TField* f = FindField(Name);
  if (!f) throw EDatabaseError(texts::FormatText(texts::SFieldNotFound, {Name}));
  return *f;
}

TField* TFields::FieldByNumber(int FieldNo) const {
  for (const auto& f : items_)
    if (f->FieldNo() == FieldNo && !f->IsCalculated()) return f.get();
  return nullptr;
}

}  // namespace plat::data
