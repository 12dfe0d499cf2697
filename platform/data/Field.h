// TField: one column of a dataset's current record. Values go through the dataset
// (GetFieldData/SetFieldData) in the engine's buffer forms:
//   String      UTF-8, zero-terminated, DataSize = Size + 1
//   WideString  UTF-16 plus a 2-byte zero, DataSize = (Size + 1) * 2
//   SmallInt/Word 2 bytes, Integer/AutoInc 4, LargeInt 8, Boolean 1 byte (0 = False)
//   Float/Currency 8-byte double, BCD int64 scaled by 10000
//   Date/Time/DateTime one 8-byte double of days since 1899-12-30
//   Bytes Size bytes, VarBytes a 2-byte length and Size bytes; blobs through streams.
// A read buffer must hold DataSize + 2 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSetTypes.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/Variant.h"

namespace plat::data {

class TDataSet;
class TStream;

class TField {
public:
  using TFieldNotify = std::function<void(TField&)>;

  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // --- Definition ---------------------------------------------------------------------------
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string Name) { fieldName_ = std::move(Name); }
  // 1-based number of the data column; below 1 for calculated and lookup fields.
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int Value) { fieldNo_ = Value; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind Value) { fieldKind_ = Value; }
  bool IsCalculated() const { return fieldKind_ == TFieldKind::fkCalculated || fieldKind_ == TFieldKind::fkLookup; }
  TFieldType DataType() const { return dataType_; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t Value) { size_ = Value; }
  // Bytes of the value in a record buffer (see the table above); 0 for blobs.
  virtual int32_t DataSize() const = 0;
  // Offset in the dataset's calculated-field area (flag byte, then DataSize bytes).
  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t Value) { offset_ = Value; }
  // Position in the dataset's field list (0-based), -1 when not in one.
  int Index() const { return index_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value) { readOnly_ = Value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool Value) { visible_ = Value; }
  bool Required() const { return required_; }
  void SetRequired(bool Value) { required_ = Value; }
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(std::string Value) { displayLabel_ = std::move(Value); }
  // The label, or the field name when the label is empty.
  const std::string& DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  const std::string& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(std::string Value) { defaultExpression_ = std::move(Value); }
  bool IsBlob() const;
  TDataSet* DataSet() const { return dataSet_; }

  // --- Raw data -----------------------------------------------------------------------------
  // Reads the value into Buffer (DataSize + 2 bytes; nullptr only asks whether it is null);
  // false when null (or no record).
  bool GetData(void* Buffer) const;
  // Writes the value from Buffer (nullptr: null) through the dataset.
  void SetData(const void* Buffer);
  // Runs OnValidate with Buffer as the field's value (nullptr: null) while it runs.
  void Validate(const void* Buffer);

  // --- Values -------------------------------------------------------------------------------
  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  // The value as a Variant (Null when null). Setting Null or Empty clears the field.
  Variant Value() const;
  void SetValue(const Variant& Value);
  // The value before the current edit (the dataset's dsOldValue state); Null without one.
  Variant OldValue() const;
  // Typed access; a value that does not convert throws EDatabaseError naming the field.
  // Reading a null field gives 0, "" or false.
  std::string AsString() const;
  // "" stores an empty text in a String/WideString/Memo field and sets any other field null.
  void SetAsString(const std::string& Value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  double AsDateTime() const;
  void SetAsDateTime(double Value);
  int64_t AsCurrency() const;  // scaled by 10000
  void SetAsCurrency(int64_t Scaled);
  // The value shown to a user (AsString here; classes may format it).
  virtual std::string DisplayText() const { return AsString(); }
  // Takes Source's value (null when it is null), converting; conversion errors raise.
  void Assign(const TField& Source);

  // Converts between a Variant and this field's buffer form (Buffer: DataSize + 2 bytes).
  // ValueToBuffer throws EVariantError when Value does not convert.
  virtual Variant BufferToValue(const void* Buffer) const = 0;
  virtual void ValueToBuffer(const Variant& Value, void* Buffer) const = 0;

  // --- Blob fields --------------------------------------------------------------------------
  bool Modified() const { return modified_; }
  void SetModified(bool Value) { modified_ = Value; }
  void LoadFromStream(TStream& Stream);  // blob fields; others throw EDatabaseError
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

  // --- Events -------------------------------------------------------------------------------
  TFieldNotify OnChange;    // after the value changed
  TFieldNotify OnValidate;  // before a value is written; throw to refuse it

  // Called by the dataset on deFieldChange.
  void Change() {
    if (OnChange) OnChange(*this);
  }
  // For the dataset: attach to a dataset and position in its list.
  void Bind(TDataSet* Owner, int Index) {
    dataSet_ = Owner;
    index_ = Index;
  }

protected:
  TField(TFieldType DataType, int32_t Size) : dataType_(DataType), size_(Size) {}
  [[noreturn]] void ValueError(const std::exception& E) const;
  void CheckWritable() const;
  // Blob fields read and write their values through streams.
  Variant GetBlobValue() const;
  void SetBlobValue(const Variant& Value);

private:
  std::string fieldName_;
  std::string displayLabel_;
  std::string defaultExpression_;
  TFieldType dataType_;
  int32_t size_;
  int32_t offset_ = 0;
  int fieldNo_ = 0;
  int index_ = -1;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  bool readOnly_ = false;
  bool visible_ = true;
  bool required_ = false;
  bool modified_ = false;
  TDataSet* dataSet_ = nullptr;
  // While OnValidate runs: the value being validated (GetData reads it).
  const void* validating_ = nullptr;
  bool validatingActive_ = false;
};

// The fields of a dataset, in order; it owns them.
class TFields {
public:
  explicit TFields(TDataSet* Owner) : owner_(Owner) {}
  int Count() const { return static_cast<int>(items_.size()); }
  TField& operator[](int Index) const { return *items_.at(static_cast<size_t>(Index)); }
  TField* Add(std::unique_ptr<TField> Field);
  void Clear() { items_.clear(); }
  // The field of that name ignoring ASCII case; nullptr / EDatabaseError "Field 'x' not found".
  TField* FindField(std::string_view Name) const;
  TField& FieldByName(std::string_view Name) const;
  // The data field with that FieldNo; nullptr when none.
  TField* FieldByNumber(int FieldNo) const;
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  TDataSet* owner_;
  std::vector<std::unique_ptr<TField>> items_;
};

// A new field of the class for Type (Size for strings and byte fields); nullptr for a
// type the framework has no field class for.
std::unique_ptr<TField> CreateFieldForType(TFieldType Type, int32_t Size = 0);

}  // namespace plat::data
