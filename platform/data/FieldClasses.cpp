#include "platform/data/FieldClasses.h"

#include <cmath>
#include <cstring>

#include "platform/data/DateTime.h"
#include "platform/data/Utf8.h"

namespace plat::data {

namespace {

template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// ---- Strings ---------------------------------------------------------------------------------

Variant TStringField::BufferToValue(const void* Buffer) const {
  const auto* p = static_cast<const char*>(Buffer);
  return Variant(std::string(p, strnlen(p, static_cast<size_t>(Size()))));
}

void TStringField::ValueToBuffer(const Variant& Value, void* Buffer) const {
  // A text value is read where it stands; others are converted first.
  std::string converted;
  const std::string* held = Value.StringPtr();
  if (!held) {
    converted = Value.AsString();
    held = &converted;
  }
  const std::string_view cut = Utf8CutBytes(*held, static_cast<size_t>(Size()));
  std::memset(Buffer, 0, static_cast<size_t>(DataSize()));
  std::memcpy(Buffer, cut.data(), cut.size());
}

Variant TWideStringField::BufferToValue(const void* Buffer) const {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  std::u16string text;
  for (int32_t i = 0; i < Size(); ++i) {
    const auto c = Load<char16_t>(p + 2 * i);
    if (c == 0) break;
    text += c;
  }
  return Variant(std::move(text));
}

void TWideStringField::ValueToBuffer(const Variant& Value, void* Buffer) const {
  std::u16string text = Value.AsWideString();
  if (text.size() > static_cast<size_t>(Size())) {
    size_t n = static_cast<size_t>(Size());
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // keep pairs whole
    text.resize(n);
  }
  std::memset(Buffer, 0, static_cast<size_t>(DataSize()));
  std::memcpy(Buffer, text.data(), text.size() * 2);
}

// ---- Fixed sizes -----------------------------------------------------------------------------

template <TFieldType Type>
int32_t TFixedField<Type>::DataSize() const {
  switch (Type) {
    case TFieldType::ftBoolean: return 1;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return 4;
    default: return 8;
  }
}

template <TFieldType Type>
Variant TFixedField<Type>::BufferToValue(const void* Buffer) const {
  switch (Type) {
    case TFieldType::ftBoolean: return Variant(Load<uint8_t>(Buffer) != 0);
    case TFieldType::ftSmallint: return Variant(Load<int16_t>(Buffer));
    case TFieldType::ftWord: return Variant(static_cast<int32_t>(Load<uint16_t>(Buffer)));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return Variant(Load<int32_t>(Buffer));
    case TFieldType::ftLargeint: return Variant(Load<int64_t>(Buffer));
    case TFieldType::ftBCD: return Variant::FromCurrency(Load<int64_t>(Buffer));
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return Variant::FromDateTime(Load<double>(Buffer));
    default: return Variant(Load<double>(Buffer));
  }
}

template <TFieldType Type>
void TFixedField<Type>::ValueToBuffer(const Variant& Value, void* Buffer) const {
  switch (Type) {
    case TFieldType::ftBoolean: Store<uint8_t>(Buffer, Value.AsBoolean() ? 1 : 0); break;
    case TFieldType::ftSmallint: Store<int16_t>(Buffer, Value.AsSmallInt()); break;
    case TFieldType::ftWord: {
      const int64_t v = Value.AsInt64();
      if (v < 0 || v > 65535) throw EVariantError("Value " + std::to_string(v) + " is out of range for a Word");
      Store<uint16_t>(Buffer, static_cast<uint16_t>(v));
      break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: Store<int32_t>(Buffer, Value.AsInteger()); break;
    case TFieldType::ftLargeint: Store<int64_t>(Buffer, Value.AsInt64()); break;
    case TFieldType::ftBCD: Store<int64_t>(Buffer, Value.AsCurrency()); break;
    case TFieldType::ftDate: Store<double>(Buffer, DateOf(Value.AsDateTime())); break;
    case TFieldType::ftTime: Store<double>(Buffer, TimeOf(Value.AsDateTime())); break;
    case TFieldType::ftDateTime: {
      const double d = Value.AsDateTime();
      Store<double>(Buffer, std::isfinite(d) ? std::round(d * 86400000.0) / 86400000.0 : d);
      break;
    }
    default: {
      const double d = Value.AsFloat();
      if (!std::isfinite(d)) throw EVariantError("Value is not a finite number");
      Store<double>(Buffer, d);
      break;
    }
  }
}

template class TFixedField<TFieldType::ftSmallint>;
template class TFixedField<TFieldType::ftWord>;
template class TFixedField<TFieldType::ftInteger>;
template class TFixedField<TFieldType::ftAutoInc>;
template class TFixedField<TFieldType::ftLargeint>;
template class TFixedField<TFieldType::ftBoolean>;
template class TFixedField<TFieldType::ftFloat>;
template class TFixedField<TFieldType::ftCurrency>;
template class TFixedField<TFieldType::ftBCD>;
template class TFixedField<TFieldType::ftDate>;
template class TFixedField<TFieldType::ftTime>;
template class TFixedField<TFieldType::ftDateTime>;

// ---- Bytes -----------------------------------------------------------------------------------

int32_t TBytesField::DataSize() const {
  return DataType() == TFieldType::ftVarBytes ? Size() + 2 : Size();
}

Variant TBytesField::BufferToValue(const void* Buffer) const {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (DataType() == TFieldType::ftVarBytes) {
    const uint16_t n = std::min<uint16_t>(Load<uint16_t>(p), static_cast<uint16_t>(std::min(Size(), 65535)));
    return Variant(TBytes(p + 2, p + 2 + n));
  }
  return Variant(TBytes(p, p + Size()));
}

void TBytesField::ValueToBuffer(const Variant& Value, void* Buffer) const {
  const TBytes bytes = Value.AsBytes();
  if (bytes.size() > static_cast<size_t>(Size()))
    throw EVariantError("Value of " + std::to_string(bytes.size()) + " bytes is longer than the field");
  auto* p = static_cast<uint8_t*>(Buffer);
  std::memset(p, 0, static_cast<size_t>(DataSize()));
  if (DataType() == TFieldType::ftVarBytes) {
    Store<uint16_t>(p, static_cast<uint16_t>(bytes.size()));
    p += 2;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

// ---- Blobs -----------------------------------------------------------------------------------

Variant TBlobField::BufferToValue(const void*) const {
  throw EVariantError("Blob values are read through a blob stream");
}

void TBlobField::ValueToBuffer(const Variant&, void*) const {
  throw EVariantError("Blob values are written through a blob stream");
}

// ---- Factory ---------------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType Type, int32_t Size) {
  switch (Type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: return std::make_unique<TStringField>(Size, Type);
    case TFieldType::ftWideString: return std::make_unique<TWideStringField>(Size);
    case TFieldType::ftSmallint: return std::make_unique<TSmallintField>();
    case TFieldType::ftWord: return std::make_unique<TWordField>();
    case TFieldType::ftInteger: return std::make_unique<TIntegerField>();
    case TFieldType::ftAutoInc: return std::make_unique<TAutoIncField>();
    case TFieldType::ftLargeint: return std::make_unique<TLargeintField>();
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>();
    case TFieldType::ftFloat: return std::make_unique<TFloatField>();
    case TFieldType::ftCurrency: return std::make_unique<TCurrencyField>();
    case TFieldType::ftBCD: return std::make_unique<TBCDField>();
    case TFieldType::ftDate: return std::make_unique<TDateField>();
    case TFieldType::ftTime: return std::make_unique<TTimeField>();
    case TFieldType::ftDateTime: return std::make_unique<TDateTimeField>();
    case TFieldType::ftBytes: return std::make_unique<TBytesField>(Size);
    case TFieldType::ftVarBytes: return std::make_unique<TVarBytesField>(Size);
    case TFieldType::ftBlob:
    case TFieldType::ftTypedBinary: return std::make_unique<TBlobField>(Type);
    case TFieldType::ftMemo: return std::make_unique<TMemoField>();
    case TFieldType::ftGraphic: return std::make_unique<TGraphicField>();
    case TFieldType::ftFmtMemo: return std::make_unique<TFmtMemoField>();
    default: return nullptr;
  }
}

}  // namespace plat::data
