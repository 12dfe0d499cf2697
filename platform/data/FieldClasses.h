// The field classes, one per stored type (see Field.h for each buffer form).
#pragma once

#include "platform/data/Field.h"

namespace plat::data {

class TStringField : public TField {
public:
  explicit TStringField(int32_t Size = 20, TFieldType Type = TFieldType::ftString) : TField(Type, Size) {}
  int32_t DataSize() const override { return Size() + 1; }
  Variant BufferToValue(const void* Buffer) const override;
  // Longer texts are cut to Size bytes on a character boundary.
  void ValueToBuffer(const Variant& Value, void* Buffer) const override;
};

class TWideStringField : public TField {
public:
  explicit TWideStringField(int32_t Size = 20) : TField(TFieldType::ftWideString, Size) {}
  int32_t DataSize() const override { return (Size() + 1) * 2; }
  Variant BufferToValue(const void* Buffer) const override;
  void ValueToBuffer(const Variant& Value, void* Buffer) const override;
};

// Fixed-size numbers, booleans and dates: one class template per buffer form.
template <TFieldType Type>
class TFixedField : public TField {
public:
  TFixedField() : TField(Type, 0) {}
  int32_t DataSize() const override;
  Variant BufferToValue(const void* Buffer) const override;
  void ValueToBuffer(const Variant& Value, void* Buffer) const override;
};

using TSmallintField = TFixedField<TFieldType::ftSmallint>;
using TWordField = TFixedField<TFieldType::ftWord>;
using TIntegerField = TFixedField<TFieldType::ftInteger>;
using TAutoIncField = TFixedField<TFieldType::ftAutoInc>;
using TLargeintField = TFixedField<TFieldType::ftLargeint>;
using TBooleanField = TFixedField<TFieldType::ftBoolean>;
using TFloatField = TFixedField<TFieldType::ftFloat>;
using TCurrencyField = TFixedField<TFieldType::ftCurrency>;
using TBCDField = TFixedField<TFieldType::ftBCD>;
using TDateField = TFixedField<TFieldType::ftDate>;        // keeps the day (floor)
using TTimeField = TFixedField<TFieldType::ftTime>;        // keeps the time of day
using TDateTimeField = TFixedField<TFieldType::ftDateTime>;  // rounded to the millisecond

class TBytesField : public TField {
public:
  explicit TBytesField(int32_t Size = 16, TFieldType Type = TFieldType::ftBytes) : TField(Type, Size) {}
  int32_t DataSize() const override;
  Variant BufferToValue(const void* Buffer) const override;
  // Bytes: zero-padded to Size; VarBytes: a 2-byte length first. Longer values are refused.
  void ValueToBuffer(const Variant& Value, void* Buffer) const override;
};
class TVarBytesField : public TBytesField {
public:
  explicit TVarBytesField(int32_t Size = 16) : TBytesField(Size, TFieldType::ftVarBytes) {}
};

// Blob, Memo, Graphic, FmtMemo: values through the dataset's CreateBlobStream. Memo
// values are String, the others Bytes.
class TBlobField : public TField {
public:
  explicit TBlobField(TFieldType Type = TFieldType::ftBlob) : TField(Type, 0) {}
  int32_t DataSize() const override { return 0; }
  Variant BufferToValue(const void* Buffer) const override;
  void ValueToBuffer(const Variant& Value, void* Buffer) const override;
  bool IsMemo() const { return DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftFmtMemo; }
};
class TMemoField : public TBlobField {
public:
  TMemoField() : TBlobField(TFieldType::ftMemo) {}
};
class TGraphicField : public TBlobField {
public:
  TGraphicField() : TBlobField(TFieldType::ftGraphic) {}
};
class TFmtMemoField : public TBlobField {
public:
  TFmtMemoField() : TBlobField(TFieldType::ftFmtMemo) {}
};

}  // namespace plat::data
