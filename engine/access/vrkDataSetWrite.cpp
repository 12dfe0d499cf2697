// TVrkDataSet: field and blob writes, adding, updating and deleting records with their index
// entries, record locks. Outside a transaction each add, update and delete is one atomic
// batch of the database file (record, blobs, index entries and table header together). Inside
// one, an add, update or delete that fails after its first write leaves the transaction failed:
// later writes and the commit are refused until it is rolled back.
#include <cmath>
#include <cstring>

#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"
#include "platform/data/Stream.h"

namespace sarnov {

using plat::data::Variant;

namespace {

std::string Res(uint16_t Id) { return std::string(ResText(Id)); }

// The most bytes a value of the field may take: String and WideString keep their terminator.
int64_t LogicalBytes(const TInternalFieldItem& F) {
  if (F.DataType == TFieldType::ftString) return F.FieldSize - 1;
  if (F.DataType == TFieldType::ftWideString) return F.FieldSize - 2;
  return F.FieldSize;
}

}  // namespace

// An atomic batch of the database file around one record write. Not committed: when no
// transaction runs its writes are dropped and the dataset reloads the table's header state;
// in a transaction (which it joins) one that wrote leaves the transaction failed, one that
// wrote nothing (a refusal) leaves it as it was.
class TWriteBatch {
public:
  explicit TWriteBatch(TVrkDataSet& D) : ds_(D) {
    TBaseIOInterface* io = D.RecordMgr->IOInterface;
    disk_ = io ? io->DiskMgr : nullptr;
    if (disk_ && !disk_->ReadOnly) {
      inTransaction_ = disk_->InTransaction();
      disk_->BeginBatch();  // refused once the transaction failed
      active_ = true;
    }
  }
  ~TWriteBatch() {
    if (!active_) return;
    if (inTransaction_) {
      disk_->File.CancelBatch();
      return;
    }
    try {
      disk_->CancelBatch();
      // What this process holds of the header, stores and indexes may be ahead of the file.
      ds_.TableDef->Header->SetModified(false);
      ds_.InvalidateIndexNodes();
      ds_.RefreshFromHeader();
      ds_.TableDef->Header->SetModified(false);
    } catch (...) {
    }
  }
  TWriteBatch(const TWriteBatch&) = delete;
  TWriteBatch& operator=(const TWriteBatch&) = delete;
  // Writes the header into the batch and commits it. A commit that fails leaves the batch
  // open, and the destructor cancels it.
  void Commit() {
    ds_.WriteTableHeader();
    if (active_) {
      disk_->EndBatch();
      active_ = false;
    }
  }

private:
  TVrkDataSet& ds_;
  TDiskMgr* disk_ = nullptr;
  bool active_ = false;
  bool inTransaction_ = false;
};

// ---- Field writes ---------------------------------------------------------------------------

const TInternalFieldItem& TVrkDataSet::WritableField(int32_t Index) const {
  return *TableDef->InternalFields->GetField(Index);
}

void TVrkDataSet::DataSetSetFieldData(int32_t Index, int64_t Length, const void* Source, bool SetNull) {
  CheckOpen("TVrkDataSet.DataSetSetFieldData");
  const TInternalFieldItem& f = WritableField(Index);
  CheckPrivilegePresent(static_cast<uint32_t>(f.Tag), privUpdateData);
  DataSetSetFieldDataToRecBuf(Index, Length, RecBuf(), Source, SetNull);
  RecordState = 2;
}

void TVrkDataSet::DataSetSetFieldDataToRecBuf(int32_t Index, int64_t Length, uint8_t* Buffer, const void* Source,
                                              bool SetNull) {
  const char* caller = "TVrkDataSet.DataSetSetFieldDataToRecBuf";
  const TInternalFieldItem& f = WritableField(Index);
  if (IsBlobType(f.DataType))
    RaiseDatabaseError(err::InternalError, caller, "Unable to use this method to access blob fields");
  uint8_t* data = Buffer + f.DataOffset;
  if (SetNull || !Source) {
    Buffer[f.NullFlagOffset] = 0;
    std::memset(data, 0, static_cast<size_t>(f.FieldSize));
    if (f.SizeMarkerOffset != 0) PutU16(Buffer + f.SizeMarkerOffset, 0);
    return;
  }
  if (f.SizeMarkerOffset != 0) {
    plat::data::Assert(Length >= 0, kDataSetUnit, "Invalid data length in set field");
  } else if (Length < 0) {
    Length = f.FieldSize;
  }
  // Every path checks the size a user may store (String and WideString keep a terminator).
  if (Length > LogicalBytes(f)) RaiseDatabaseError(err::InternalError, caller, "Field data length is out of range");
  if (f.SizeMarkerOffset != 0) PutU16(Buffer + f.SizeMarkerOffset, static_cast<uint16_t>(Length));
  Buffer[f.NullFlagOffset] = 1;
  if (Length < f.FieldSize) std::memset(data, 0, static_cast<size_t>(f.FieldSize));
  std::memcpy(data, Source, static_cast<size_t>(Length));
}

void TVrkDataSet::DataSetSetFieldDataToRecBufAsVariant(uint8_t* Buffer, int32_t Index, const Variant& Value) {
  const char* caller = "TVrkDataSet.DataSetSetFieldDataToRecBufAsVariant";
  const TInternalFieldItem& f = WritableField(Index);
  if (Value.IsNullOrEmpty()) {
    DataSetSetFieldDataToRecBuf(Index, 0, Buffer, nullptr, true);
    return;
  }
  std::vector<uint8_t> work(static_cast<size_t>(std::max(f.FieldSize, 8)), 0);
  int64_t length = -1;
  switch (f.DataType) {
    case TFieldType::ftString: {
      const std::string s = Value.AsString();
      work.resize(std::max(work.size(), s.size()));
      std::memcpy(work.data(), s.data(), s.size());
      length = static_cast<int64_t>(s.size());
      break;
    }
    case TFieldType::ftWideString: {
      const std::u16string s = Value.AsWideString();
      work.resize(std::max(work.size(), s.size() * 2));
      std::memcpy(work.data(), s.data(), s.size() * 2);
      length = static_cast<int64_t>(s.size() * 2);
      break;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: {
      const uint16_t v = static_cast<uint16_t>(Value.AsInteger());
      std::memcpy(work.data(), &v, 2);
      break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
      const int32_t v = Value.AsInteger();
      std::memcpy(work.data(), &v, 4);
      break;
    }
    case TFieldType::ftBoolean:
      work[0] = Value.AsInteger() != 0 ? 1 : 0;
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      const double v = Value.AsFloat();
      std::memcpy(work.data(), &v, 8);
      break;
    }
    case TFieldType::ftBCD: {
      const int64_t v = Value.AsCurrency();
      std::memcpy(work.data(), &v, 8);
      break;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      double v = Value.AsFloat();
      // Date: whole days; Time: the fraction of the day; DateTime: to the millisecond.
      if (f.DataType == TFieldType::ftDate) v = std::trunc(v);
      else if (f.DataType == TFieldType::ftTime) v = std::fabs(v - std::trunc(v));
      else v = std::round(v * 86400000.0) / 86400000.0;
      std::memcpy(work.data(), &v, 8);
      break;
    }
    default:
      RaiseDatabaseError(10000, caller, FieldTypeName(f.DataType));
  }
  DataSetSetFieldDataToRecBuf(Index, length, Buffer, work.data(), false);
}

void TVrkDataSet::SetFieldAsVariant(int32_t Index, const Variant& Value) {
  CheckOpen("TVrkDataSet.SetFieldAsVariant");
  DataSetSetFieldDataToRecBufAsVariant(RecBuf(), Index, Value);
  RecordState = 2;
}

void TVrkDataSet::DataSetSetFieldStreamFromRecBuf(uint8_t* Buffer, int32_t Index, plat::data::TStream* Stream,
                                                  bool SetNull) {
  const char* caller = "TVrkDataSet.DataSetSetFieldStreamFromRecBuf";
  const TInternalFieldItem& f = WritableField(Index);
  const uint32_t address = GetU32(Buffer + TableDef->RecordSize + kTrailerAddress);
  // As plain field writes: Update data for a stored record, Insert data for a new one.
  CheckPrivilegePresent(static_cast<uint32_t>(f.Tag), address != 0 ? privUpdateData : privInsertData);
  if (!IsBlobType(f.DataType)) RaiseDatabaseError(10753, caller, f.FieldName);
  TBlob* blob = RecordMgr->BlobMgr->FindBlob(0, Index);
  if (!blob || !blob->Stream) RaiseDatabaseError(10753, caller, f.FieldName);
  blob->RecordAddress = address;
  if (!SetNull && Stream && Stream->Size() > 0) {
    blob->Stream->Clear();
    Stream->SetPosition(0);
    blob->Stream->CopyFrom(*Stream, 0);
    blob->State = bsModified;
  } else if (Buffer[f.NullFlagOffset] != 0 || blob->State == bsModified) {
    // Also a value given earlier in this edit is dropped.
    blob->Stream->Clear();
    blob->State = bsModified;
  }
}

void TVrkDataSet::SetFieldStream(int32_t Index, bool SetNull, plat::data::TStream* Stream) {
  CheckOpen("TVrkDataSet.SetFieldStream");
  DataSetSetFieldStreamFromRecBuf(RecBuf(), Index, Stream, SetNull);
  RecordState = 2;
}

void TVrkDataSet::WriteBlobsToInterface(bool Deleting) { WriteBlobs(Deleting, false); }

void TVrkDataSet::WriteBlobs(bool Deleting, bool NewRecord) {
  TInternalFields& fields = *TableDef->InternalFields;
  if (!fields.HasBlobs) return;
  uint8_t* rec = RecBuf();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem& f = *fields.GetItem(i);
    if (!IsBlobType(f.DataType)) continue;
    TBlob* blob = RecordMgr->BlobMgr->FindBlob(0, f.FieldIndex);
    if (!blob || !blob->Stream)
      RaiseDatabaseError(err::InternalError, "TVrkDataSet.WriteBlobsToInterface", "Blob field not found");
    if (Deleting) {
      blob->Stream->Clear();
      blob->State = bsModified;
    }
    if (blob->State != bsModified) continue;
    // A new record never owns the chain its buffer may name (a copied image).
    uint32_t oldAddress = 0, oldLength = 0;
    if (!NewRecord && rec[f.NullFlagOffset] != 0) {
      oldAddress = GetU32(rec + f.DataOffset);
      oldLength = GetU32(rec + f.DataOffset + 4);
    }
    blob->Stream->SetPosition(0);
    const int64_t size = blob->Stream->Size();
    uint32_t address = 0, length = 0;
    if (size == 0) {
      if (oldAddress != 0) BlobInterface->DeleteBlob(oldAddress, oldLength);
    } else {
      address = oldAddress != 0 ? BlobInterface->WriteBlob(oldAddress, oldLength, *blob->Stream)
                                : BlobInterface->AddBlob(*blob->Stream);
      length = static_cast<uint32_t>(size);
    }
    PutU32(rec + f.DataOffset, address);
    PutU32(rec + f.DataOffset + 4, length);
    rec[f.NullFlagOffset] = length > 0 ? 1 : 0;
    // Written: later reads go to the chain.
    blob->Stream->Clear();
    blob->State = bsNotLoaded;
  }
}

// ---- Record locks ---------------------------------------------------------------------------

int TVrkDataSet::LockRecordAt(uint32_t Address) {
  if (memory_ || !dataBase_) return 0;
  return dataBase_->LockRecord(*TableDef, Address);
}

void TVrkDataSet::UnlockRecordAt(uint32_t Address) {
  if (memory_ || !dataBase_) return;
  dataBase_->UnlockRecord(*TableDef, Address);
}

// ---- Finding the record read last -----------------------------------------------------------

uint32_t TVrkDataSet::FindLastReadRecord(int32_t Mode, uint8_t* Buffer) {
  CheckOpen("TVrkDataSet.FindLastReadRecord");
  if (RecordMgr->LastRecord.empty()) return 0;
  TLockBracket bracket(*this, false);
  std::vector<uint8_t> key(RecBufSize, 0);
  RecordMgr->CopyLastRecord(key.data());
  TIndexItem& index = *IndexMgr->CurrentIndex();
  uint32_t address = 0;
  if (InternalSearchOnly(key.data(), Mode, nullptr, index.IndexName)) address = index.GetRecordAddress();
  if (address != 0) {
    RecordMgr->ReadRecord(address, Buffer, Buffer == RecBuf());
    SetRecordTrailer(Buffer, static_cast<uint32_t>(index.GetRecNo()), address);
    if (Buffer == RecBuf()) RecordState = 1;
    if (Mode == 5) {
      RangeRecNoKnown[0] = RangeRecNoKnown[1] = false;
      if (Buffer == RecBuf()) CheckInRange();
    }
  }
  bracket.Release();
  return address;
}

void TVrkDataSet::RefreshDataSetIndex(uint32_t Address) {
  TIndexItem& index = *IndexMgr->CurrentIndex();
  // The write that added the key left the index on it, unless a node split.
  if (Address == 0 || !index.CursorOnRecord(RecBuf(), Address)) {
    index.SetKeyFromRecBuf(RecBuf(), nullptr);
    if (index.FindKey(2) != 0) RaiseDatabaseError(8708, "TVrkDataSet.RefreshDataSetIndex");
    const uint32_t found = index.GetRecordAddress();
    if (Address != 0 && found != Address) DBLogger().Log(tableName_, "RefreshDataSetIndex failed");
  }
  PutU32(RecBuf() + TableDef->RecordSize + kTrailerRecNo, static_cast<uint32_t>(index.GetRecNo()));
  // Next and Prior step from the record's entry.
  if (index.GetRecordAddress() == Address) RememberEntry(index.GetCurrentKeyBuf(), &index);
}

void TVrkDataSet::AfterWrite(uint32_t Address, bool HeldLock) {
  RangeRecNoKnown[0] = RangeRecNoKnown[1] = false;
  if (Address != 0) {
    RefreshDataSetIndex(Address);
    CheckInRange();
  }
  if (HeldLock) RefreshFilterList(true);
  ReadAhead.Invalidate();
  ReadAhead.SetRecordCountValid(false);
  BlobCache.Clear();
  TableDef->Header->SetModified(true);
}

// ---- Adding ---------------------------------------------------------------------------------

void TVrkDataSet::AddRecord(bool GenerateAutoInc) {
  const char* caller = "TVrkDataSet.AddRecord";
  CheckOpen(caller);
  CheckPrivilegePresent(TableDef->Privileges, privInsertData);
  plat::data::Assert(RecBuf() != nullptr, kDataSetUnit, "Add record. RecBuf not assigned");
  const bool held = WriteLocked;
  TLockBracket bracket(*this, true);
  TWriteBatch batch(*this);
  TTableHeader& h = *TableDef->Header;
  uint8_t* rec = RecBuf();
  TInternalFields& fields = *TableDef->InternalFields;
  const int32_t autoInc = fields.AutoIncFieldIndex;
  int64_t next = static_cast<int64_t>(h.GetLastAutoIncValue()) + 1;
  if (autoInc >= 0) {
    const TInternalFieldItem& f = *fields.GetField(autoInc);
    if (GenerateAutoInc) {
      const int32_t v = static_cast<int32_t>(next);
      std::memcpy(rec + f.DataOffset, &v, 4);
      rec[f.NullFlagOffset] = 1;
    } else {
      int32_t v = 0;
      if (rec[f.NullFlagOffset] != 0) std::memcpy(&v, rec + f.DataOffset, 4);
      // The header keeps the larger of its value and the one given.
      next = v >= next ? v : next - 1;
    }
  }
  const uint32_t id = h.GetLastRecordID() + 1;
  rec[kRecordInUseOffset] = 1;
  rec[kRecordInUseOffset + 1] = 0;
  PutU32(rec + kRecordOwnerOffset, OwnerTag);
  PutU32(rec + kRecordIDOffset, id);
  // Each index refuses a duplicate and keeps the search's place for the key it adds.
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    index.SetKeyFromRecBuf(rec, nullptr);
    if (index.FindKey(2) == 0) RaiseDatabaseErrorFmt(err::KeyViolation, caller, Res(rs::IndexName), {index.IndexName});
  }
  WriteBlobs(false, true);
  const uint32_t address = RecordMgr->AddRecord(rec);
  plat::data::Assert(address != 0, kDataSetUnit, "Add record. RecAddr = 0");
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    if (index.AddKey(address) != 0)
      RaiseDatabaseErrorFmt(err::InternalError, caller, "Failed to add key to " + Res(rs::IndexName),
                            {index.IndexName});
  }
  if (autoInc >= 0) h.SetLastAutoIncValue(static_cast<uint32_t>(next));
  h.SetLastRecordID(id);
  SetRecordTrailer(rec, 0, address);
  RecordMgr->LastRecord.assign(rec, rec + TableDef->RecordSize);
  RecordState = 1;
  AfterWrite(address, held);
  batch.Commit();
  bracket.Release();
}

// ---- Updating -------------------------------------------------------------------------------

void TVrkDataSet::WriteChangedRecord(uint32_t Address, const uint8_t* Old, const char* Caller) {
  uint8_t* rec = RecBuf();
  // Per index whose key changes: the old and the new key (kept between writes).
  const int32_t indexes = IndexMgr->Count();
  if (changeKeys_.size() < static_cast<size_t>(indexes) * 2) changeKeys_.resize(static_cast<size_t>(indexes) * 2);
  changed_.clear();
  for (int32_t i = 0; i < indexes; ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    // Key fields left as they were: the same key, this record's own entry.
    if (index.SameKeyBytes(Old, rec)) continue;
    std::vector<uint8_t>& oldKey = changeKeys_[static_cast<size_t>(i) * 2];
    std::vector<uint8_t>& newKey = changeKeys_[static_cast<size_t>(i) * 2 + 1];
    oldKey.assign(kMaxKeySize + 1, 0);
    newKey.assign(kMaxKeySize + 1, 0);
    index.GetKeyFromRecBuf(oldKey.data(), Old, nullptr);
    index.GetKeyFromRecBuf(newKey.data(), rec, nullptr);
    // A key left as it was is this record's own entry: no other record can hold it.
    if (std::memcmp(oldKey.data(), newKey.data(), static_cast<size_t>(index.MaximumKeySize)) == 0) continue;
    index.SetKeyFromRecBuf(rec, nullptr);
    if (index.FindKey(2) == 0 && index.GetRecordAddress() != Address)
      RaiseDatabaseErrorFmt(err::KeyViolation, Caller, Res(rs::IndexName), {index.IndexName});
    changed_.push_back(i);
  }
  PutU32(rec + kRecordUpdateCountOffset, GetU32(rec + kRecordUpdateCountOffset) + 1);
  WriteBlobsToInterface(false);
  RecordMgr->WriteRecord(Address, rec);
  auto indexOf = [&](size_t J) -> TIndexItem& { return *IndexMgr->GetItem(changed_[J]); };
  auto keyOf = [&](size_t J, bool New) -> const uint8_t* {
    return changeKeys_[static_cast<size_t>(changed_[J]) * 2 + (New ? 1 : 0)].data();
  };
  auto fail = [&](const char* Lead, size_t Position) {
    RaiseDatabaseError(err::InternalError, Caller,
                       Lead + indexOf(Position).IndexName + ". Index " + std::to_string(Position));
  };
  for (size_t j = 0; j < changed_.size(); ++j) {
    indexOf(j).SetKeyFromKeyBuf(keyOf(j, false), nullptr);
    if (indexOf(j).FindKey(2) != 0) fail("Key not found in Index - ", j);
  }
  for (size_t j = 0; j < changed_.size(); ++j)
    if (indexOf(j).DeleteKey() != 0) fail("Failed to delete key from Index ", j);
  for (size_t j = 0; j < changed_.size(); ++j) {
    indexOf(j).SetKeyFromKeyBuf(keyOf(j, true), nullptr);
    if (indexOf(j).FindKey(2) == 0) fail("Unexpected key violation on update- Index ", j);
  }
  for (size_t j = 0; j < changed_.size(); ++j) {
    indexOf(j).SetKeyFromKeyBuf(keyOf(j, true), nullptr);
    indexOf(j).FindKey(2);
    if (indexOf(j).AddKey(Address) != 0) fail("Failed to add key to index - Index ", j);
  }
}

void TVrkDataSet::UpdateRecord() {
  const char* caller = "TVrkDataSet.UpdateRecord";
  CheckOpen(caller);
  CheckPrivilegePresent(TableDef->Privileges, privUpdateData);
  if (RecordState == 0) RaiseDatabaseError(err::RecordNotFound, caller);
  const bool held = WriteLocked;
  TLockBracket bracket(*this, true);
  TWriteBatch batch(*this);
  uint8_t* rec = RecBuf();
  std::vector<uint8_t> old(RecBufSize, 0);
  const uint32_t address = FindLastReadRecord(2, old.data());
  // Optimistic check: another writer's update moved the counter on, or the key is gone.
  if (address == 0 || !SameRecord(old.data(), rec, true, true)) RaiseDatabaseError(8708, caller);

  WriteChangedRecord(address, old.data(), caller);
  SetRecordTrailer(rec, GetRecNoFromRecBuf(rec), address);
  AfterWrite(address, held);
  batch.Commit();
  bracket.Release();
  UnlockRecordAt(address);
}

// ---- Deleting -------------------------------------------------------------------------------

void TVrkDataSet::RemoveRecord(uint32_t Address, bool AtAddress, const char* Caller) {
  uint8_t* rec = RecBuf();
  uint32_t address = Address;
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    index.SetKeyFromRecBuf(rec, nullptr);
    if (index.FindKey(2) != 0) RaiseDatabaseErrorFmt(8708, Caller, Res(rs::IndexName), {index.IndexName});
    if (i > 0) continue;
    address = index.GetRecordAddress();
    // The record's own key leads to another record.
    if (AtAddress && address != Address)
      RaiseDatabaseErrorFmt(err::IndexCorrupt, Caller, "The record differs from its entry in index %s (%u)",
                            {index.IndexName, Address});
  }
  RecordMgr->DeleteRecord(address);
  WriteBlobsToInterface(true);
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    index.SetKeyFromRecBuf(rec, nullptr);
    if (index.FindKey(2) != 0 || index.DeleteKey() != 0)
      RaiseDatabaseErrorFmt(err::InternalError, Caller, "Failed to delete key from " + Res(rs::IndexName),
                            {index.IndexName});
  }
}

int32_t TVrkDataSet::DeleteRecord(const uint8_t* Buffer) {
  const char* caller = "TVrkDataSet.DeleteRecord";
  CheckOpen(caller);
  CheckPrivilegePresent(TableDef->Privileges, privDeleteData);
  plat::data::Assert(RecBuf() != nullptr, kDataSetUnit, "Delete record. RecBuf not assigned");
  const bool held = WriteLocked;
  TLockBracket bracket(*this, true);
  uint8_t* rec = RecBuf();
  if (TableChanged()) {
    const uint32_t at = GetCurrentRecordAddress();
    if (at != 0 && RecordMgr->IOInterface->ContainsBlock(at)) RecordMgr->ReadRecord(at, rec, true);
  }
  if (Buffer && !SameRecord(Buffer, rec, true, false)) {
    bracket.Release();
    return -1;
  }
  TWriteBatch batch(*this);
  RemoveRecord(GetCurrentRecordAddress(), false, caller);
  RecordState = 0;
  // Stand the index cursor on the neighbour of the deleted key.
  std::vector<uint8_t> key(rec, rec + RecBufSize);
  PutU32(key.data() + TableDef->RecordSize + kTrailerKeyFlag, 0);
  const std::string current = IndexMgr->CurrentIndexName();
  if (InternalSearchOnly(key.data(), 3, nullptr, current) || InternalSearchOnly(key.data(), 1, nullptr, current))
    CheckInRange();
  AfterWrite(0, held);
  batch.Commit();
  bracket.Release();
  return 0;
}

// ---- Writing the record a search found ------------------------------------------------------

void TVrkDataSet::UpdateRecordAt(uint32_t Address, const uint8_t* Old) {
  const char* caller = "TVrkDataSet.UpdateRecordAt";
  CheckOpen(caller);
  CheckPrivilegePresent(TableDef->Privileges, privUpdateData);
  const bool held = WriteLocked;
  TLockBracket bracket(*this, true);
  TWriteBatch batch(*this);
  WriteChangedRecord(Address, Old, caller);
  SetRecordTrailer(RecBuf(), 0, Address);
  AfterWrite(0, held);
  batch.Commit();
  bracket.Release();
}

void TVrkDataSet::DeleteRecordAt(uint32_t Address) {
  const char* caller = "TVrkDataSet.DeleteRecordAt";
  CheckOpen(caller);
  CheckPrivilegePresent(TableDef->Privileges, privDeleteData);
  const bool held = WriteLocked;
  TLockBracket bracket(*this, true);
  uint8_t* rec = RecBuf();
  if (Address == 0 || !RecordMgr->IOInterface->ContainsBlock(Address)) RaiseDatabaseError(8708, caller);
  RecordMgr->ReadRecord(Address, rec, true);
  // The slot no longer holds a record of this table.
  if (!OwnsRecord(rec)) RaiseDatabaseError(8708, caller);
  SetRecordTrailer(rec, 0, Address);
  RecordState = 1;
  TWriteBatch batch(*this);
  RemoveRecord(Address, true, caller);
  RecordState = 0;
  AfterWrite(0, held);
  batch.Commit();
  bracket.Release();
}

}  // namespace sarnov
