#include "engine/core/index/vrkKeyFields.h"

#include "engine/core/base/vrkCommon.h"
#include "engine/core/index/vrkNode.h"

namespace sarnov {

TKeyFieldItem* TKeyFields::Add() {
  items_.push_back(std::make_unique<TKeyFieldItem>());
  return items_.back().get();
}

TKeyFieldItem* TKeyFields::FindField(std::string_view Name) const {
  for (const auto& i : items_)
    if (SameText(i->FieldName, Name)) return i.get();
  return nullptr;
}

int32_t TKeyFields::CountFieldsOfIndex(std::string_view IndexName) const {
  int32_t n = 0;
  for (const auto& i : items_)
    if (SameText(i->IndexName, IndexName)) ++n;
  return n;
}

void TKeyFields::Assign(const TKeyFields& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& i : Source.items_) Add()->Assign(*i);
}

int32_t CalcMaximumKeySize(const TKeyFields& KeyFields) {
  int32_t size = kEntryHeaderSize;
  for (int32_t i = 0; i < KeyFields.Count(); ++i) {
    const TKeyFieldItem& f = *KeyFields[i];
    size += CoreDataSize(f.DataType);
    if (IsStringKeyType(f.DataType)) size += f.FieldSize;
  }
  return size;
}

bool LocateKeyValue(const TKeyFields& KeyFields, const uint8_t* Entry, int32_t EntrySize, int32_t FieldNo,
                    const uint8_t** Data, int32_t* Len) {
  int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  const uint8_t* bitmap = Entry + kEntryHeaderSize;
  for (int32_t i = 0; i <= FieldNo; ++i) {
    bool present = (bitmap[i >> 3] & (0x80 >> (i & 7))) != 0;
    if (!present) {
      if (i == FieldNo) return false;
      continue;
    }
    const TKeyFieldItem& f = *KeyFields[i];
    int32_t len = f.FieldSize, at = pos;
    if (IsStringKeyType(f.DataType)) {
      if (pos + 2 > EntrySize) RaiseIndexCorrupt("TBTree.LocateKeyValue", "key value past its entry", 0);
      len = GetU16(Entry + pos);
      at = pos + 2;
    }
    if (len < 0 || at + len > EntrySize) RaiseIndexCorrupt("TBTree.LocateKeyValue", "key value past its entry", 0);
    if (i == FieldNo) {
      *Data = Entry + at;
      *Len = len;
      return true;
    }
    pos = at + len;
  }
  return false;
}

}  // namespace sarnov
