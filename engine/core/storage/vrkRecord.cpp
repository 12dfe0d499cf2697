#include "engine/core/storage/vrkRecord.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "platform/data/Assert.h"
#include "platform/data/Stream.h"

namespace sarnov {

namespace {

const char* const kUnit = "vrkRecord";

int32_t RandomGeneratorID() {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> g(m);
  return std::uniform_int_distribution<int32_t>(0, 0x7FFFFFFE)(gen);
}

}  // namespace

uint32_t DefaultFieldSize(TFieldType Type) {
  switch (Type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return 4;
    case TFieldType::ftBoolean:
      return 1;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint:
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
      return 8;
    default:
      return 0;
  }
}

// ---- TInternalFieldItem -------------------------------------------------------------------------

void TInternalFieldItem::Assign(const TInternalFieldItem& S) {
  NumDecimalPlaces = S.NumDecimalPlaces;
  NullFlagOffset = S.NullFlagOffset;
  DataOffset = S.DataOffset;
  FieldSize = S.FieldSize;
  DataType = S.DataType;
  FieldName = S.FieldName;
  FieldNo = S.FieldNo;
  IsVariable = S.IsVariable;
  SizeMarkerOffset = S.SizeMarkerOffset;
  SourceField = S.SourceField;
  FieldIndex = S.FieldIndex;
  Required = S.Required;
  FieldGeneratorID = S.FieldGeneratorID;
  Tag = S.Tag;
  Hidden = S.Hidden;
}

void TInternalFieldItem::SetDataType(TFieldType Value) {
  const int t = static_cast<int>(Value);
  const bool accepted = (t >= 1 && t <= 7) || (t >= 9 && t <= 11) || (t >= 14 && t <= 18);
  if (!accepted) RaiseDatabaseError(10000, "TInternalFieldItem.SetDataType", FieldTypeName(Value));
  DataType = Value;
  FieldSize = static_cast<int32_t>(DefaultFieldSize(Value));
}

int32_t TInternalFieldItem::GetLogicalSize() const {
  if (DataType == TFieldType::ftString) return FieldSize - 1;
  if (DataType == TFieldType::ftWideString) return FieldSize / 2 - 2;
  return FieldSize;
}

// ---- TInternalFields ----------------------------------------------------------------------------

std::unique_ptr<TInternalFieldItem> TInternalFields::NewItem() const { return std::make_unique<TInternalFieldItem>(); }

TInternalFieldItem* TInternalFields::Add() {
  items_.push_back(NewItem());
  items_.back()->FieldGeneratorID = RandomGeneratorID();
  return items_.back().get();
}

TInternalFieldItem* TInternalFields::GetItem(int32_t Index) const {
  plat::data::Assert(Index >= 0 && Index < Count(), kUnit, "List index out of bounds");
  return items_[static_cast<size_t>(Index)].get();
}

TInternalFieldItem* TInternalFields::FindField(const std::string& Name) const {
  for (const auto& item : items_)
    if (SameText(item->FieldName, Name)) return item.get();
  return nullptr;
}

void TInternalFields::BadFieldIndex() { plat::data::AssertionFailed(kUnit, "Invalid field index in GetField"); }

void TInternalFields::SetDefaultOffsets() {
  int32_t offset = static_cast<int32_t>(kRecordNullFlagsOffset) + Count();
  int32_t position = 0;
  for (auto& item : items_) {
    if (item->DataType == TFieldType::ftString || item->DataType == TFieldType::ftWideString) {
      item->SizeMarkerOffset = offset;
      offset += 2;
      item->DataOffset = offset;
      offset += item->FieldSize;
    } else {
      item->FieldSize = static_cast<int32_t>(DefaultFieldSize(item->DataType));
      item->SizeMarkerOffset = 0;
      item->DataOffset = offset;
      offset += item->FieldSize;
    }
    item->NullFlagOffset = static_cast<int32_t>(kRecordNullFlagsOffset) + position++;
  }
  RecordSize = offset;
}

void TInternalFields::BuildFieldIndexes() {
  HasBlobs = false;
  AutoIncFieldIndex = -1;
  bool used[kMaxFields] = {};
  FieldIndexMap.assign(static_cast<size_t>(std::min(Count(), kMaxFields)), 0);
  for (int32_t i = 0; i < Count(); ++i) {
    const TInternalFieldItem& item = *items_[static_cast<size_t>(i)];
    if (IsBlobType(item.DataType)) HasBlobs = true;
    if (item.DataType == TFieldType::ftAutoInc) AutoIncFieldIndex = item.FieldIndex;
    plat::data::Assert(item.FieldIndex >= 0 && item.FieldIndex < Count() && item.FieldIndex < kMaxFields, kUnit,
                       "Invalid field index");
    plat::data::Assert(!used[item.FieldIndex], kUnit, "Field indexes degenerate");
    used[item.FieldIndex] = true;
    FieldIndexMap[item.FieldIndex] = i;
  }
}

void TInternalFields::Assign(const TInternalFields& Source) {
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(*Source.GetItem(i));
  RecordSize = 0;
  HasBlobs = false;
  AutoIncFieldIndex = -1;
}

void TInternalFields::Clear() { items_.clear(); }

// ---- TSearchFields ------------------------------------------------------------------------------

void TSearchFieldItem::Assign(const TInternalFieldItem& Source) {
  TInternalFieldItem::Assign(Source);
  if (auto* s = dynamic_cast<const TSearchFieldItem*>(&Source)) IsKeyField = s->IsKeyField;
}

std::unique_ptr<TInternalFieldItem> TSearchFields::NewItem() const { return std::make_unique<TSearchFieldItem>(); }

// ---- Blobs --------------------------------------------------------------------------------------

TBlob::TBlob() : Stream(std::make_unique<plat::data::TMemoryStream>()) {}
TBlob::~TBlob() = default;

TBlob* TBlobMgr::Add() {
  items_.push_back(std::make_unique<TBlob>());
  return items_.back().get();
}

TBlob* TBlobMgr::FindBlob(uint32_t RecordAddress, int32_t FieldIndex) const {
  for (const auto& b : items_)
    if (b->FieldIndex == FieldIndex && (RecordAddress == 0 || b->RecordAddress == RecordAddress)) return b.get();
  return nullptr;
}

TBlob* TBlobMgr::GetItem(int32_t Index) const {
  plat::data::Assert(Index >= 0 && Index < Count(), kUnit, "List index out of bounds");
  return items_[static_cast<size_t>(Index)].get();
}

void TBlobMgr::ResetStates() {
  for (auto& b : items_) b->State = bsNotLoaded;
}

// ---- TRecordMgr ---------------------------------------------------------------------------------

TRecordMgr::TRecordMgr() : BlobMgr(std::make_unique<TBlobMgr>()), Fields(std::make_unique<TInternalFields>()) {}
TRecordMgr::~TRecordMgr() = default;

void TRecordMgr::SetRecordSize(uint32_t Value) {
  plat::data::Assert(LastRecord.empty(), kUnit, "Setting record size when buffers set");
  RecordSize = Value;
}

void TRecordMgr::Open(TBaseIOInterface* Store) {
  if (RecordSize == 0) RaiseDatabaseError(err::ObjectNotInitialized, "TRecordMgr.Open");
  Fields->BuildFieldIndexes();
  IOInterface = Store;
  LastRecord.assign(RecordSize, 0);
  Fields->RecordSize = static_cast<int32_t>(RecordSize);
  BlobMgr->Clear();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TInternalFieldItem* f = Fields->GetItem(i);
    if (!IsBlobType(f->DataType)) continue;
    TBlob* b = BlobMgr->Add();
    b->FieldIndex = f->FieldIndex;
    b->State = bsNotLoaded;
  }
}

void TRecordMgr::Close() {
  Fields->Clear();
  BlobMgr->Clear();
  LastRecord.clear();
  LastRecord.shrink_to_fit();
  IOInterface = nullptr;
}

void TRecordMgr::CheckOpen(const char* Caller) const {
  if (!IOInterface || LastRecord.size() != RecordSize || RecordSize == 0)
    RaiseDatabaseError(err::ObjectNotInitialized, Caller);
}

uint32_t TRecordMgr::AddRecord(const void* Buffer) {
  CheckOpen("TRecordMgr.AddRecord");
  const uint32_t a = IOInterface->AllocateNewAddress(RecordSize, Buffer);
  std::memcpy(LastRecord.data(), Buffer, RecordSize);
  return a;
}

void TRecordMgr::ReadRecord(uint32_t Address, void* Buffer, bool KeepCopy) {
  CheckOpen("TRecordMgr.ReadRecord");
  IOInterface->ReadBlock(Address, RecordSize, Buffer);
  if (KeepCopy) {
    std::memcpy(LastRecord.data(), Buffer, RecordSize);
    BlobMgr->ResetStates();
  }
}

void TRecordMgr::KeepCopy(const void* Buffer) {
  CheckOpen("TRecordMgr.KeepCopy");
  std::memcpy(LastRecord.data(), Buffer, RecordSize);
  BlobMgr->ResetStates();
}

TBlockRef TRecordMgr::ReadRecordByRef(uint32_t Address) {
  CheckOpen("TRecordMgr.ReadRecordByRef");
  if (IOInterface->CanReadByRef(Address, RecordSize)) return IOInterface->ReadBlockByRef(Address, RecordSize);
  byRefCopy_.resize(RecordSize);
  IOInterface->ReadBlock(Address, RecordSize, byRefCopy_.data());
  return TBlockRef(byRefCopy_.data());
}

void TRecordMgr::WriteRecord(uint32_t Address, const void* Buffer) {
  CheckOpen("TRecordMgr.WriteRecord");
  IOInterface->WriteBlock(Address, RecordSize, Buffer);
  std::memcpy(LastRecord.data(), Buffer, RecordSize);
}

void TRecordMgr::DeleteRecord(uint32_t Address) {
  CheckOpen("TRecordMgr.DeleteRecord");
  IOInterface->ReleaseBlock(Address, RecordSize);
  BlobMgr->ResetStates();
}

void TRecordMgr::CopyLastRecord(void* Buffer) const {
  if (!LastRecord.empty()) std::memcpy(Buffer, LastRecord.data(), LastRecord.size());
}

}  // namespace sarnov
