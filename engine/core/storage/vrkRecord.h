// The record layout: field lists that place each field in a record, the blob buffers of the
// current record, and the record manager over a table's record store.
//
// Record: in use (1) at 0, zero at 1, owner TableID x 16 + 9 at 2, record id at 6, update
// counter at 10, one null byte per field from 14 (1: has a value), then the fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/vrkConst.h"
#include "engine/core/storage/vrkPageCache.h"

namespace plat::data {
class TMemoryStream;
}

namespace sarnov {

class TBaseIOInterface;

constexpr uint32_t kRecordInUseOffset = 0;
constexpr uint32_t kRecordOwnerOffset = 2;
constexpr uint32_t kRecordIDOffset = 6;
constexpr uint32_t kRecordUpdateCountOffset = 10;
constexpr uint32_t kRecordNullFlagsOffset = 14;
constexpr int kMaxFields = 255;

// Bytes a field of that type takes in a record (0 for String and WideString, whose
// definition gives the size; 0 for types a record cannot hold).
uint32_t DefaultFieldSize(TFieldType Type);
inline bool IsBlobType(TFieldType Type) { return Type >= TFieldType::ftBlob && Type <= TFieldType::ftFmtMemo; }

class TInternalFieldItem {
public:
  TInternalFieldItem() = default;
  virtual ~TInternalFieldItem() = default;

  // Copies every property and both unpublished values.
  virtual void Assign(const TInternalFieldItem& Source);
  // Accepts types 1-7, 9-11 and 14-18 (else 10000 "Invalid field type"); sets FieldSize to
  // the type's default.
  void SetDataType(TFieldType Value);
  // The largest value a user can store: String FieldSize - 1, WideString FieldSize / 2 - 2.
  int32_t GetLogicalSize() const;

  void SetNumDecimalPlaces(int32_t Value) { NumDecimalPlaces = Value; }
  void SetNullFlagOffset(int32_t Value) { NullFlagOffset = Value; }
  void SetDataOffset(int32_t Value) { DataOffset = Value; }
  void SetFieldSize(int32_t Value) { FieldSize = Value; }
  void SetFieldName(const std::string& Value) { FieldName = Value; }
  void SetFieldNo(int32_t Value) { FieldNo = Value; }
  void SetIsVariable(bool Value) { IsVariable = Value; }
  void SetSizeMarkerOffset(int32_t Value) { SizeMarkerOffset = Value; }
  void SetFieldIndex(int32_t Value) { FieldIndex = Value; }
  void SetRequired(bool Value) { Required = Value; }
  void SetFieldGeneratorID(int32_t Value) { FieldGeneratorID = Value; }
  void SetHidden(bool Value) { Hidden = Value; }

  int32_t NumDecimalPlaces = 0;
  int32_t NullFlagOffset = 0;
  int32_t DataOffset = 0;
  int32_t FieldSize = 0;
  TFieldType DataType = TFieldType::ftUnknown;
  std::string FieldName;
  int32_t FieldNo = 0;
  bool IsVariable = false;
  int32_t SizeMarkerOffset = 0;
  std::string SourceField;  // unpublished
  int32_t FieldIndex = 0;
  bool Required = false;
  int32_t FieldGeneratorID = 0;
  int32_t Tag = 0;  // unpublished
  bool Hidden = false;
};

// An ordered list of fields. Derived lists bring their own item class through NewItem.
class TInternalFields {
public:
  TInternalFields() = default;
  virtual ~TInternalFields() = default;
  TInternalFields(const TInternalFields&) = delete;
  TInternalFields& operator=(const TInternalFields&) = delete;

  // A new item at the end, with a random FieldGeneratorID from 0 to 2^31 - 2.
  TInternalFieldItem* Add();
  TInternalFieldItem* GetItem(int32_t Index) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The first item whose name equals Name ignoring case, or nullptr.
  TInternalFieldItem* FindField(const std::string& Name) const;
  // The item of that FieldIndex, through the index map.
  TInternalFieldItem* GetField(int32_t FieldIndex) const {
    if (FieldIndex >= 0 && FieldIndex < Count() && FieldIndex < kMaxFields) {
      const size_t at = static_cast<size_t>(FieldIndex);
      const int32_t position = at < FieldIndexMap.size() ? FieldIndexMap[at] : 0;
      if (position >= 0 && position < Count()) return items_[static_cast<size_t>(position)].get();
    }
    BadFieldIndex();
  }
  // Places every field after the null bytes, in order, and sets RecordSize.
  void SetDefaultOffsets();
  // HasBlobs, AutoIncFieldIndex and the index map.
  void BuildFieldIndexes();
  // Copies the items; RecordSize 0, no blobs, no AutoInc index afterwards.
  virtual void Assign(const TInternalFields& Source);
  void SetAutoIncFieldIndex(int32_t Value) { AutoIncFieldIndex = Value; }
  void Clear();

  int32_t RecordSize = 0;
  bool HasBlobs = false;
  int32_t AutoIncFieldIndex = -1;
  // Item position by FieldIndex (as many entries as items when built; a list is held by
  // every table definition, record manager and parsed table name).
  std::vector<int32_t> FieldIndexMap;

protected:
  virtual std::unique_ptr<TInternalFieldItem> NewItem() const;
  std::vector<std::unique_ptr<TInternalFieldItem>> items_;

private:
  [[noreturn]] static void BadFieldIndex();
};

class TSearchFieldItem : public TInternalFieldItem {
public:
  void Assign(const TInternalFieldItem& Source) override;  // the key-field flag too
  void SetDescending(bool Value) { Descending = Value; }
  void SetIsKeyField(bool Value) { IsKeyField = Value; }

  bool IsKeyField = false;
  bool Descending = false;
};

class TSearchFields : public TInternalFields {
public:
  TSearchFieldItem* Add() { return static_cast<TSearchFieldItem*>(TInternalFields::Add()); }
  TSearchFieldItem* GetItem(int32_t Index) const {
    return static_cast<TSearchFieldItem*>(TInternalFields::GetItem(Index));
  }
  TSearchFieldItem* FindField(const std::string& Name) const {
    return static_cast<TSearchFieldItem*>(TInternalFields::FindField(Name));
  }

protected:
  std::unique_ptr<TInternalFieldItem> NewItem() const override;
};

constexpr uint8_t bsNotLoaded = 1;
constexpr uint8_t bsModified = 3;

// The buffer of one blob field of the current record.
class TBlob {
public:
  TBlob();
  ~TBlob();
  void SetFieldIndex(int32_t Value) { FieldIndex = Value; }
  void SetRecordAddress(uint32_t Value) { RecordAddress = Value; }
  void SetState(uint8_t Value) { State = Value; }

  uint32_t RecordAddress = 0;
  int32_t FieldIndex = 0;
  uint8_t State = bsNotLoaded;
  std::unique_ptr<plat::data::TMemoryStream> Stream;
};

class TBlobMgr {
public:
  TBlob* Add();
  // By FieldIndex, and by RecordAddress when that is not 0; nullptr when none.
  TBlob* FindBlob(uint32_t RecordAddress, int32_t FieldIndex) const;
  TBlob* GetItem(int32_t Index) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void ResetStates();  // every buffer not loaded
  void Clear() { items_.clear(); }

private:
  std::vector<std::unique_ptr<TBlob>> items_;
};

// Reads and writes the records of one table through its record store.
class TRecordMgr {
public:
  TRecordMgr();
  ~TRecordMgr();
  TRecordMgr(const TRecordMgr&) = delete;
  TRecordMgr& operator=(const TRecordMgr&) = delete;

  void SetRecordSize(uint32_t Value);
  void Open(TBaseIOInterface* Store);
  void Close();
  uint32_t AddRecord(const void* Buffer);
  void ReadRecord(uint32_t Address, void* Buffer, bool KeepCopy);
  // Keeps Buffer, the record just read by ReadRecord, as ReadRecord with KeepCopy would.
  void KeepCopy(const void* Buffer);
  // The record in its cached page (pinned while the reference lives); for a record across a
  // page boundary or in an uncached store, a copy in this manager's buffer, valid until its
  // next read by reference.
  TBlockRef ReadRecordByRef(uint32_t Address);
  void WriteRecord(uint32_t Address, const void* Buffer);
  void DeleteRecord(uint32_t Address);
  void CopyLastRecord(void* Buffer) const;

  TBaseIOInterface* IOInterface = nullptr;
  std::unique_ptr<TBlobMgr> BlobMgr;
  std::unique_ptr<TInternalFields> Fields;
  uint32_t RecordSize = 0;
  std::vector<uint8_t> LastRecord;

private:
  void CheckOpen(const char* Caller) const;
  std::vector<uint8_t> byRefCopy_;
};

}  // namespace sarnov
