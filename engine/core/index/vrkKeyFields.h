// Key fields of an index: where each key value lies in a record buffer, its type and its
// sort direction; the search modifier; the key entry size of a key-field list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

class TKeyFieldItem {
public:
  void Assign(const TKeyFieldItem& Source) { *this = Source; }

  std::string FieldName;  // empty for the hidden record-id field
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t FieldSize = 0;
  bool CaseInsensitive = false;
  bool Descending = false;
  bool IsVariable = false;
  int32_t RecBufOffset = 0;
  int32_t NullFlagOffset = 0;
  int32_t SizeMarkerOffset = 0;  // 0: no size marker
  int32_t PhysicalFieldNo = 0;   // -1 for the hidden record-id field
  std::string IndexName;
  bool Hidden = false;
  int32_t KeyIndex = 0;
};

class TKeyFields {
public:
  TKeyFields() = default;
  TKeyFields(const TKeyFields& Other) { Assign(Other); KeyDataOffset = Other.KeyDataOffset; }
  TKeyFields& operator=(const TKeyFields& Other) {
    if (this != &Other) { Assign(Other); KeyDataOffset = Other.KeyDataOffset; }
    return *this;
  }

  TKeyFieldItem* Add();
  TKeyFieldItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  TKeyFieldItem* operator[](int32_t I) const { return GetItem(I); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // First item whose FieldName equals Name ignoring case; nullptr when none.
  TKeyFieldItem* FindField(std::string_view Name) const;
  int32_t CountFieldsOfIndex(std::string_view IndexName) const;
  // Clears and copies every item; KeyDataOffset is not copied.
  void Assign(const TKeyFields& Source);
  void Clear() { items_.clear(); }
  void Delete(int32_t I) { items_.erase(items_.begin() + I); }

  int32_t KeyDataOffset = 0;

private:
  std::vector<std::unique_ptr<TKeyFieldItem>> items_;
};

// Limits a search to the leading key fields.
struct TSearchModifier {
  int32_t KeyFieldCount = 0;
  bool UseKeyFieldCount = false;
};

// Per-field search modifiers: 1 compare, 0 sort before every entry from this field on,
// 2 sort after every entry from this field on. Missing items count as 1.
using TModifierList = std::vector<uint8_t>;

constexpr int32_t kMaxKeyFields = 32;
constexpr int32_t kMaxKeySize = 500;
constexpr int32_t kNodeHeaderSize = 16;
constexpr int32_t kEntryHeaderSize = 10;  // size u16, count u32, address u32
constexpr int32_t kDefaultIndexPageSize = 4096;
constexpr int32_t kMaxTreeDepth = 32;

// 10 plus each field's core size plus the FieldSize of each String and WideString field
// (without the null bitmap). Throws std::runtime_error for a type that cannot be a key.
int32_t CalcMaximumKeySize(const TKeyFields& KeyFields);

// Null-bitmap length of a key of Count fields.
inline int32_t KeyDataOffsetFor(int32_t Count) { return Count / 8 + 1; }

}  // namespace sarnov

namespace sarnov {

// Whether a key field's value in a key is a u16 length and that many bytes.
inline bool IsStringKeyType(TFieldType T) { return T == TFieldType::ftString || T == TFieldType::ftWideString; }

// Finds key field FieldNo in an entry of EntrySize bytes: false when it is null, else its
// value bytes (a string without its length prefix). A value running past the entry is 8965.
bool LocateKeyValue(const TKeyFields& KeyFields, const uint8_t* Entry, int32_t EntrySize, int32_t FieldNo,
                    const uint8_t** Data, int32_t* Len);

}  // namespace sarnov
