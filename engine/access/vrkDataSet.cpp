// TVrkDataSet: record buffers, locks and change detection, field reads, comparison, locate,
// index definitions, record lists and the blob cache.
#include "engine/access/vrkDataSet.h"

#include <algorithm>
#include <cstring>

#include "engine/access/vrkDatabaseServices.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/IndexDefs.h"

namespace sarnov {

using plat::data::TDataSetState;
using plat::data::TLocateOption;
using plat::data::Variant;

namespace {

std::string Res(uint16_t Id) { return std::string(ResText(Id)); }

[[noreturn]] void InvalidFieldType(TFieldType Type, const char* Caller) {
  RaiseDatabaseError(10000, Caller, FieldTypeName(Type));
}

bool IsTextField(TFieldType T) { return T == TFieldType::ftString || T == TFieldType::ftWideString; }

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

TVrkDataSet::TVrkDataSet()
    : RecordMgr(std::make_unique<TRecordMgr>()),
      IndexMgr(std::make_unique<TIndexManager>()),
      BlobInterface(std::make_unique<TBlobInterface>()),
      FilterMgr(std::make_unique<TFilterMgr>()) {
  TableDef = std::make_unique<TTableDef>();
  CompareStrings = CompareTextFunc(TSortOrder::soANSI);
  SetBookmarkSize(kBookmarkSize);
}

TVrkDataSet::~TVrkDataSet() {
  try {
    Close();
  } catch (...) {
  }
  try {
    CloseDataSet();
  } catch (...) {
  }
  if (Registered && dataBase_) dataBase_->RemoveDataSet(this);
}

// ---- Framework slots that a table component supplies ---------------------------------------

plat::data::TGetResult TVrkDataSet::GetRecord(plat::data::TRecordBuffer, plat::data::TGetMode, bool) {
  RaiseDatabaseError(err::InvalidOperation, "TVrkDataSet.GetRecord");
}
void TVrkDataSet::InternalClose() { RaiseDatabaseError(err::InvalidOperation, "TVrkDataSet.InternalClose"); }
void TVrkDataSet::InternalHandleException() {
  RaiseDatabaseError(err::InvalidOperation, "TVrkDataSet.InternalHandleException");
}
void TVrkDataSet::InternalInitFieldDefs() {
  RaiseDatabaseError(err::InvalidOperation, "TVrkDataSet.InternalInitFieldDefs");
}
void TVrkDataSet::InternalOpen() { RaiseDatabaseError(err::InvalidOperation, "TVrkDataSet.InternalOpen"); }
bool TVrkDataSet::IsCursorOpen() { RaiseDatabaseError(err::InvalidOperation, "TVrkDataSet.IsCursorOpen"); }

// ---- Locks and change detection -------------------------------------------------------------

void TVrkDataSet::LockTableRead() {
  CheckConnected();
  dataBase_->LockTable(*TableDef, kLockRead);
  ReadLocked = true;
  if (Registered) dataBase_->DataSetLockHeld(this, true);
  RefreshFromHeader();
}

void TVrkDataSet::LockTableWrite() {
  CheckConnected();
  dataBase_->LockTable(*TableDef, kLockWrite);
  ReadLocked = true;
  WriteLocked = true;
  if (Registered) dataBase_->DataSetLockHeld(this, true);
  RefreshFromHeader();
}

void TVrkDataSet::UnlockTable() {
  std::exception_ptr failure;
  if (WriteLocked) {
    try {
      WriteTableHeader();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  try {
    if (dataBase_ && (ReadLocked || WriteLocked)) dataBase_->UnlockTable(*TableDef);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  ReadLocked = false;
  WriteLocked = false;
  if (Registered && dataBase_) dataBase_->DataSetLockHeld(this, false);
  headerSeen_.Valid = false;
  if (RecordMgr->IOInterface) RecordMgr->IOInterface->SetFirstEmptyValidated(false);
  if (BlobInterface->IOInterface) BlobInterface->IOInterface->SetFirstEmptyValidated(false);
  if (failure) std::rethrow_exception(failure);
}

void TVrkDataSet::WriteTableHeader() {
  if (!cursorOpen_ || readOnly_ || !TableDef->Header) return;
  // Written by another dataset of this connection since this one's last read or write: its
  // roots and first-empty addresses are stale and must not go over the header's.
  if (StaleUnderLock()) CatchUpWithHeader();
  TTableHeader& h = *TableDef->Header;
  if (RecordMgr->IOInterface) h.SetRecordFirstEmpty(RecordMgr->IOInterface->GetFirstEmpty());
  if (TableDef->UsesBlobs && BlobInterface->IOInterface)
    h.SetBlobFirstEmpty(BlobInterface->IOInterface->GetFirstEmpty());
  IndexMgr->WriteIndexRoots();
  if (h.Modified) {
    h.WriteHeader();
    ReadAhead.Invalidate();
    BlobCache.Clear();
    // The change counter this write left: found so at the next lock, the change was this
    // dataset's own (its index nodes are the ones it wrote).
    ownChange_ = {h.GetChangeCount(), h.Manager ? h.Manager->RollbackCount() : 0, true};
    if (ReadLocked || WriteLocked) headerSeen_ = ownChange_;
  }
}

void TVrkDataSet::RetakeLockAfterTransaction() noexcept {
  if (!ReadLocked && !WriteLocked) return;
  ReadLocked = WriteLocked = false;
  if (Registered && dataBase_) dataBase_->DataSetLockHeld(this, false);
  headerSeen_.Valid = false;
  // A lock held for an operation or a kept post is simply gone (the next step takes its own);
  // only the caller's table lock is taken again.
  if (!CallerTableLock) return;
  try {
    LockTableWrite();
  } catch (const std::exception& e) {
    ReadLocked = WriteLocked = CallerTableLock = false;
    if (Registered && dataBase_) dataBase_->DataSetLockHeld(this, false);
    DBLogger().Log("TVrkDataSet.RetakeLockAfterTransaction", e.what());
  }
}

bool TVrkDataSet::StaleUnderLock() const {
  const TTableHeader* h = TableDef->Header;
  if (!h || !headerSeen_.Valid) return false;
  auto unvalidated = [](const TBaseIOInterface* S) {
    return S && S->InterfaceType == itDisk && !S->FirstEmptyValidated;
  };
  return h->GetChangeCount() != headerSeen_.Count ||
         (h->Manager ? h->Manager->RollbackCount() : 0) != headerSeen_.Rollbacks ||
         unvalidated(RecordMgr->IOInterface) || (TableDef->UsesBlobs && unvalidated(BlobInterface->IOInterface));
}

void TVrkDataSet::CatchUpWithHeader() {
  ownChange_.Valid = false;  // the trees hold another dataset's writes: cached nodes go
  RefreshFromHeader();
}

void TVrkDataSet::RefreshFromHeader() {
  TTableHeader* h = TableDef->Header;
  if (!h) return;
  h->ReadHeader();
  const uint32_t now = h->GetChangeCount();
  for (bool& known : RangeRecNoKnown) known = known && now == ChangeCount;
  PrevChangeCount = ChangeCount;
  ChangeCount = now;
  headerSeen_ = {now, h->Manager ? h->Manager->RollbackCount() : 0, ReadLocked || WriteLocked};
  // Only this dataset's own last write since: its trees hold what it wrote.
  const bool own = ownChange_.Valid && ownChange_.Count == now &&
                   ownChange_.Rollbacks == (h->Manager ? h->Manager->RollbackCount() : 0);
  ownChange_.Valid = false;
  if (IndexMgr->Count() > 0) IndexMgr->ReadIndexRoots(TableChanged() && !own);
  if (TBaseIOInterface* r = RecordMgr->IOInterface) {
    r->SetFirstEmpty(h->GetRecordFirstEmpty());
    r->SetFirstEmptyValidated(true);
  }
  if (TableDef->UsesBlobs && BlobInterface->IOInterface) {
    BlobInterface->IOInterface->SetFirstEmpty(h->GetBlobFirstEmpty());
    BlobInterface->IOInterface->SetFirstEmptyValidated(true);
  }
  if (TableChanged()) {
    ReadAhead.Invalidate();
    ReadAhead.SetRecordCountValid(false);
    BlobCache.Clear();
    if (cursorOpen_ && Filtered() && FilterMgr->Active) FilterMgr->Refilter();
  }
}

void TVrkDataSet::TLockBracket::Take(bool Write) {
  hadRead_ = ds_.ReadLocked;
  if (hadRead_) {
    // From read to write: release and take the write lock; Release returns to the read lock.
    ds_.UnlockTable();
  }
  took_ = true;
  try {
    if (Write) ds_.LockTableWrite();
    else ds_.LockTableRead();
  } catch (...) {
    took_ = false;
    if (hadRead_) ds_.LockTableRead();
    throw;
  }
}

void TVrkDataSet::TLockBracket::ReleaseAtEnd() {
  if (std::uncaught_exceptions() > 0) {
    try {
      Release();
    } catch (...) {
    }
  } else {
    Release();
  }
}

void TVrkDataSet::TLockBracket::ReleaseTaken() {
  took_ = false;
  ds_.UnlockTable();
  if (hadRead_) ds_.LockTableRead();
}

// ---- State checks ---------------------------------------------------------------------------

void TVrkDataSet::CheckConnected() const {
  if (!dataBase_) RaiseDatabaseError(10112, "TVrkDataSet.CheckConnected");
}

void TVrkDataSet::CheckOpen(const char*) const {
  if (!cursorOpen_) plat::data::DatabaseError(plat::data::texts::SDataSetClosed);
}

void TVrkDataSet::CheckPrivilegePresent(uint32_t Mask, uint32_t Required) const {
  if (IsInternalTable()) return;
  if ((Mask & Required) == 0) RaiseDatabaseError(err::NoPrivilege, "TVrkDataSet.CheckPrivilegePresent");
}

void TVrkDataSet::CheckFieldsReadable(std::string_view FieldNames) const {
  if (IsInternalTable() || !TableDef->InternalFields) return;
  for (const std::string& name : plat::data::SplitFieldNames(FieldNames)) {
    const TInternalFieldItem* item = TableDef->InternalFields->FindField(name);
    if (item) CheckPrivilegePresent(static_cast<uint32_t>(item->Tag), privReadData);
  }
}

void TVrkDataSet::CheckIndexesPresent() const {
  if (IndexMgr->Count() == 0) RaiseDatabaseError(9997, "TVrkDataSet.CheckIndexesPresent");
}

bool TVrkDataSet::IsReadOnlyByPrivileges() const {
  return (TableDef->Privileges & (privInsertData | privDeleteData | privUpdateData)) == 0;
}

void TVrkDataSet::ApplyFieldPrivileges() {
  if (IsInternalTable() || !TableDef->InternalFields) return;
  // Every table field readable and writable (the usual case): no field is changed, whichever
  // item a field's name finds.
  const TInternalFields& items = *TableDef->InternalFields;
  bool restricted = false;
  for (int32_t i = 0; i < items.Count() && !restricted; ++i) {
    const uint32_t bits = static_cast<uint32_t>(items.GetItem(i)->Tag);
    restricted = (bits & privReadData) == 0 || (bits & privUpdateData) == 0;
  }
  if (!restricted) return;
  for (const auto& p : Fields()) {
    plat::data::TField* f = p.get();
    // The database keeps each table field's privilege mask in its Tag.
    TInternalFieldItem* item = TableDef->InternalFields->FindField(f->FieldName());
    if (!item) continue;
    const uint32_t bits = static_cast<uint32_t>(item->Tag);
    if ((bits & privReadData) == 0) f->SetVisible(false);
    if ((bits & privUpdateData) == 0 && !f->ReadOnly()) f->SetReadOnly(true);
  }
}

// ---- Record buffers -------------------------------------------------------------------------

void TVrkDataSet::GetBookmarkFromRecBuf(const uint8_t* Buffer, uint8_t* Bookmark) const {
  PutU32(Bookmark, GetU32(Buffer + TableDef->RecordSize + kTrailerAddress));
  PutU32(Bookmark + 4, GetU32(Buffer + kRecordIDOffset));
}

void TVrkDataSet::SetBookmarkInRecBuf(uint8_t* Buffer, const uint8_t* Bookmark) const {
  PutU32(Buffer + TableDef->RecordSize + kTrailerAddress, GetU32(Bookmark));
  PutU32(Buffer + kRecordIDOffset, GetU32(Bookmark + 4));
}

bool TVrkDataSet::IsBookmarkValid(const uint8_t* Bookmark) {
  if (!cursorOpen_ || !Bookmark) return false;
  const uint32_t address = GetU32(Bookmark);
  if (address == 0) return false;
  std::vector<uint8_t> temp(RecBufSize);
  try {
    TLockBracket bracket(*this, false);
    if (!RecordMgr->IOInterface->ContainsBlock(address)) return false;
    RecordMgr->ReadRecord(address, temp.data(), false);
    bracket.Release();
  } catch (const EVrkDatabaseError&) {
    return false;
  }
  return temp[kRecordInUseOffset] == 1 && GetU32(temp.data() + kRecordOwnerOffset) == OwnerTag &&
         GetU32(temp.data() + kRecordIDOffset) == GetU32(Bookmark + 4);
}

uint32_t TVrkDataSet::GetUpdateCounter() const {
  if (recBuf_.empty()) return 0;
  return GetU32(recBuf_.data() + kRecordUpdateCountOffset);
}

void TVrkDataSet::InvalidateIndexNodes() { IndexMgr->InvalidateNodes(); }

void TVrkDataSet::DataSetGetFieldData(int32_t Index, bool& IsNull, void* Dest) {
  CheckOpen("TVrkDataSet.DataSetGetFieldData");
  DataSetGetFieldDataFromRecBuf(Index, IsNull, Dest, RecBuf());
}

void TVrkDataSet::ReadRecordAt(uint32_t Address, uint8_t* Buffer) {
  CheckOpen("TVrkDataSet.ReadRecordAt");
  TLockBracket bracket(*this, false);
  RecordMgr->ReadRecord(Address, Buffer ? Buffer : RecBuf(), false);
  bracket.Release();
}

void TVrkDataSet::GotoRecordAddress(uint32_t Address) {
  ReadRecordAt(Address, RecBuf());
  SetRecordTrailer(RecBuf(), 0, Address);
  RecordState = 1;
}

void TVrkDataSet::InitRecordBuffer(uint8_t* Buffer) {
  uint8_t* b = Buffer ? Buffer : RecBuf();
  if (!b) return;
  std::memset(b, 0, RecBufSize);
  if (!Buffer || Buffer == RecBuf()) {
    RecordMgr->BlobMgr->ResetStates();
    RecordState = 2;
  }
}

void TVrkDataSet::CopyRecordBuffer(uint8_t* Dest) const { std::memcpy(Dest, recBuf_.data(), RecBufSize); }

void TVrkDataSet::LoadRecordBuffer(const uint8_t* Source) {
  std::memcpy(RecBuf(), Source, RecBufSize);
  RecordState = 2;
}

uint32_t TVrkDataSet::GetRecordBufferSize() const {
  CheckOpen("TVrkDataSet.GetRecordBufferSize");
  return RecBufSize;
}

bool TVrkDataSet::SameRecord(const uint8_t* A, const uint8_t* B, bool CheckIdentity, bool CheckVersion) const {
  if (CheckIdentity) {
    if (A[kRecordInUseOffset] != 1 || B[kRecordInUseOffset] != 1) return false;
    if (GetU32(A + kRecordOwnerOffset) != OwnerTag) return false;
    if (GetU32(A + kRecordIDOffset) != GetU32(B + kRecordIDOffset)) return false;
  }
  if (CheckVersion && GetU32(A + kRecordUpdateCountOffset) != GetU32(B + kRecordUpdateCountOffset)) return false;
  return true;
}

void TVrkDataSet::InitKeyRecord(uint8_t* Buffer, bool MarkKeyFields) {
  std::memset(Buffer, 0, RecBufSize);
  if (!MarkKeyFields) return;
  TIndexItem* index = IndexMgr->CurrentIndex();
  for (int32_t i = 0; i < index->KeyFields.Count(); ++i) {
    const TKeyFieldItem& k = *index->KeyFields[i];
    if (k.PhysicalFieldNo >= 0) Buffer[k.NullFlagOffset] = kNullLow;
  }
  PutU32(Buffer + TableDef->RecordSize + kTrailerKeyFlag, kNullLow);
}

void TVrkDataSet::InitLowKeyRecord(uint8_t* Buffer) {
  InitRecordBuffer(Buffer);
  TInternalFields& f = *TableDef->InternalFields;
  for (int32_t i = 0; i < f.Count(); ++i) Buffer[f.GetItem(i)->NullFlagOffset] = kNullLow;
  PutU32(Buffer + TableDef->RecordSize + kTrailerKeyFlag, kNullLow);
}

void TVrkDataSet::InitHighKeyRecord(uint8_t* Buffer) {
  InitRecordBuffer(Buffer);
  TInternalFields& f = *TableDef->InternalFields;
  for (int32_t i = 0; i < f.Count(); ++i) Buffer[f.GetItem(i)->NullFlagOffset] = kNullHigh;
  PutU32(Buffer + TableDef->RecordSize + kTrailerKeyFlag, kNullHigh);
}

// ---- Field reads ----------------------------------------------------------------------------

TInternalFields& TVrkDataSet::GetInternalFields() const {
  CheckOpen("TVrkDataSet.GetInternalFields");
  return *TableDef->InternalFields;
}

int32_t TVrkDataSet::GetFieldCount() const { return GetInternalFields().Count(); }

int32_t TVrkDataSet::FieldIndexOf(const std::string& Name) const {
  TInternalFieldItem* f = GetInternalFields().FindField(Name);
  return f ? f->FieldIndex : -1;
}

const TInternalFieldItem& TVrkDataSet::FieldAt(int32_t Index, const char*) const {
  return *TableDef->InternalFields->GetField(Index);
}

bool TVrkDataSet::IsFieldNull(const uint8_t* Buffer, int32_t Index) const {
  return Buffer[FieldAt(Index, "TVrkDataSet.IsFieldNull").NullFlagOffset] == 0;
}

bool TVrkDataSet::IsBlobField(int32_t Index) const { return IsBlobType(FieldAt(Index, "").DataType); }

bool TVrkDataSet::IsMemoField(int32_t Index) const {
  TFieldType t = FieldAt(Index, "").DataType;
  return t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo;
}

int64_t TVrkDataSet::InternalGetFieldLength(int32_t Index, const uint8_t* Buffer) const {
  const char* caller = "TVrkDataSet.InternalGetFieldLength";
  const TInternalFieldItem& f = FieldAt(Index, caller);
  if (IsBlobType(f.DataType))
    return Buffer[f.NullFlagOffset] == 1 ? static_cast<int64_t>(GetU32(Buffer + f.DataOffset + 4)) : 0;
  if (f.SizeMarkerOffset == 0) return f.FieldSize;
  if (Buffer[f.NullFlagOffset] == 0) return 0;
  if (!IsTextField(f.DataType)) InvalidFieldType(f.DataType, caller);
  const uint16_t length = GetU16(Buffer + f.SizeMarkerOffset);
  if (length > f.FieldSize) RaiseDatabaseError(err::InternalError, caller, "Field data length is out of range");
  return length;
}

int64_t TVrkDataSet::GetFieldLength(int32_t Index) {
  CheckOpen("TVrkDataSet.GetFieldLength");
  return InternalGetFieldLength(Index, RecBuf());
}

void TVrkDataSet::DataSetGetFieldDataFromRecBuf(int32_t Index, bool& IsNull, void* Dest,
                                                const uint8_t* Buffer) const {
  const char* caller = "TVrkDataSet.DataSetGetFieldDataFromRecBuf";
  const TInternalFieldItem& f = FieldAt(Index, caller);
  if (IsBlobType(f.DataType))
    RaiseDatabaseError(err::InternalError, caller,
                       "Unable to use this method to access blob fields. Field : " + std::to_string(Index));
  IsNull = Buffer[f.NullFlagOffset] == 0;
  if (!Dest || IsNull) return;
  // The length as InternalGetFieldLength gives it (a fixed size needs no look-up).
  int64_t length = f.FieldSize;
  if (f.SizeMarkerOffset != 0) {
    if (!IsTextField(f.DataType)) InvalidFieldType(f.DataType, "TVrkDataSet.InternalGetFieldLength");
    length = GetU16(Buffer + f.SizeMarkerOffset);
    if (length > f.FieldSize)
      RaiseDatabaseError(err::InternalError, "TVrkDataSet.InternalGetFieldLength", "Field data length is out of range");
  }
  if (f.FieldSize > length) std::memset(static_cast<uint8_t*>(Dest) + length, 0, static_cast<size_t>(f.FieldSize - length));
  std::memcpy(Dest, Buffer + f.DataOffset, static_cast<size_t>(length));
}

void TVrkDataSet::GetFieldPointerFromRecBuf(const uint8_t* Buffer, int32_t Index, int64_t& Length,
                                            const uint8_t*& Pointer, bool& IsNull) const {
  const char* caller = "TVrkDataSet.GetFieldPointerFromRecBuf";
  const TInternalFieldItem& f = FieldAt(Index, caller);
  if (IsBlobType(f.DataType))
    RaiseDatabaseError(err::InternalError, caller,
                       "Unable to use this method to access blob fields. Field : " + std::to_string(Index));
  IsNull = Buffer[f.NullFlagOffset] == 0;
  if (IsNull) {
    Length = 0;
    Pointer = nullptr;
    return;
  }
  Length = InternalGetFieldLength(Index, Buffer);
  Pointer = Buffer + f.DataOffset;
}

void TVrkDataSet::DataSetGetFieldDataFromRecBufAsVariant(const uint8_t* Buffer, int32_t Index, Variant& Value) const {
  const char* caller = "TVrkDataSet.DataSetGetFieldDataFromRecBufAsVariant";
  const TInternalFieldItem& f = FieldAt(Index, caller);
  std::vector<uint8_t> data(static_cast<size_t>(f.FieldSize) + 2, 0);
  bool isNull = true;
  DataSetGetFieldDataFromRecBuf(Index, isNull, data.data(), Buffer);
  const uint8_t* p = data.data();
  switch (f.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftBoolean:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      break;
    default:
      InvalidFieldType(f.DataType, caller);
  }
  if (isNull) {
    Value = Variant::Null();
    return;
  }
  const int64_t length = InternalGetFieldLength(Index, Buffer);
  switch (f.DataType) {
    case TFieldType::ftString:
      Value = Variant(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length)));
      break;
    case TFieldType::ftWideString: {
      std::u16string w(static_cast<size_t>(length / 2), u'\0');
      std::memcpy(w.data(), p, w.size() * 2);
      Value = Variant(std::move(w));
      break;
    }
    case TFieldType::ftSmallint: {
      int16_t v;
      std::memcpy(&v, p, 2);
      Value = Variant::FromSmallInt(v);
      break;
    }
    case TFieldType::ftWord:
      Value = Variant(static_cast<int32_t>(GetU16(p)));
      break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      Value = Variant(static_cast<int32_t>(GetU32(p)));
      break;
    case TFieldType::ftBoolean:
      Value = Variant(p[0] != 0);
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      double d;
      std::memcpy(&d, p, 8);
      Value = Variant(d);
      break;
    }
    case TFieldType::ftBCD: {
      int64_t v;
      std::memcpy(&v, p, 8);
      Value = Variant::FromCurrency(v);
      break;
    }
    default: {  // Date, Time, DateTime
      double d;
      std::memcpy(&d, p, 8);
      Value = Variant::FromDateTime(d);
      break;
    }
  }
}

void TVrkDataSet::GetFieldStream(const uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream, bool& IsNull) {
  const char* caller = "TVrkDataSet.DataSetGetFieldDataFromRecBuf";
  const TInternalFieldItem& f = FieldAt(Index, caller);
  if (!IsBlobType(f.DataType))
    RaiseDatabaseError(err::InternalError, caller, "Unable to use this method to access non-blob fields");
  const uint32_t address = GetU32(Buffer + TableDef->RecordSize + kTrailerAddress);
  TBlob* blob = RecordMgr->BlobMgr->FindBlob(address, Index);
  if (!blob) {
    // A buffer not bound to a record serves any record while it holds nothing of its own.
    blob = RecordMgr->BlobMgr->FindBlob(0, Index);
    if (blob && blob->State != bsNotLoaded && blob->RecordAddress != 0) blob = nullptr;
  }
  if (!blob) RaiseDatabaseError(err::InternalError, caller, "Blob field can not be found " + std::to_string(Index));
  if (blob->State != bsNotLoaded) {
    blob->Stream->SetPosition(0);
    Stream.CopyFrom(*blob->Stream, 0);
    IsNull = blob->Stream->Size() == 0;
    return;
  }
  IsNull = Buffer[f.NullFlagOffset] == 0;
  if (IsNull) return;
  const uint32_t first = GetU32(Buffer + f.DataOffset);
  const uint32_t length = GetU32(Buffer + f.DataOffset + 4);
  // The address and length come from the file: a value without a chain is damage.
  if (first == 0) RaiseDatabaseError(8963, caller, "Memo file corrupted");
  // The stream grows only with what the chain holds: a damaged length never sizes it.
  TLockBracket bracket(*this, false);
  const int64_t start = Stream.Position();
  const int64_t read = BlobInterface->ReadBlob(first, length, Stream);
  bracket.Release();
  if (read != static_cast<int64_t>(length) || Stream.Position() - start != read)
    RaiseDatabaseError(8963, caller, "Memo file corrupted");
}

void TVrkDataSet::AssignFieldDef(int32_t Index, plat::data::TFieldDef& FieldDef) const {
  const TInternalFieldItem& f = FieldAt(Index, "TVrkDataSet.AssignFieldDef");
  FieldDef.DataType = f.DataType;
  FieldDef.Name = f.FieldName;
  FieldDef.Required = f.Required;
  // Characters: String keeps one terminator byte, WideString one 2-byte terminator.
  if (f.DataType == TFieldType::ftString) FieldDef.Size = f.FieldSize - 1;
  if (f.DataType == TFieldType::ftWideString) FieldDef.Size = (f.FieldSize - 2) / 2;
}

// ---- Comparison ----------------------------------------------------------------------------

int32_t TVrkDataSet::InternalCompareRecords(const uint8_t* BufA, const uint8_t* BufB, int32_t& FieldIndex,
                                            bool CaseInsensitive, bool PartialKey,
                                            const TInternalFields& Fields) const {
  const char* caller = "TVrkDataSet.InternalCompareRecords";
  const TSearchFields* search = dynamic_cast<const TSearchFields*>(&Fields);
  auto sign = [](auto a, auto b) -> int32_t { return a < b ? -1 : (a > b ? 1 : 0); };
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const TInternalFieldItem& f = *Fields.GetItem(i);
    // Order of the null-byte states: open low (2), null (0), value (1), open high (4). Null
    // sorts before every value as in the index keys, so a scan along an index and this
    // comparison agree.
    auto nullState = [&](const uint8_t* B) -> int32_t {
      switch (B[f.NullFlagOffset]) {
        case kNullLow: return 0;
        case 0: return 1;
        case kNullHigh: return 3;
        default: return 2;
      }
    };
    const int32_t na = nullState(BufA), nb = nullState(BufB);
    int32_t result = na - nb;
    if (result == 0 && na == 2) {
      const uint8_t* a = BufA + f.DataOffset;
      const uint8_t* b = BufB + f.DataOffset;
      switch (f.DataType) {
        case TFieldType::ftString:
        case TFieldType::ftWideString: {
          const int32_t la = std::min<int32_t>(GetU16(BufA + f.SizeMarkerOffset), f.FieldSize);
          const int32_t lb = std::min<int32_t>(GetU16(BufB + f.SizeMarkerOffset), f.FieldSize);
          result = f.DataType == TFieldType::ftString
                       ? CompareStrings(a, b, la, lb, CaseInsensitive, PartialKey)
                       : CompareWideBuffers(a, b, la, lb, CaseInsensitive, PartialKey);
          break;
        }
        case TFieldType::ftSmallint: {
          int16_t x, y;
          std::memcpy(&x, a, 2);
          std::memcpy(&y, b, 2);
          result = sign(x, y);
          break;
        }
        case TFieldType::ftWord:
          result = sign(GetU16(a), GetU16(b));
          break;
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc:
          result = sign(static_cast<int32_t>(GetU32(a)), static_cast<int32_t>(GetU32(b)));
          break;
        case TFieldType::ftBoolean:
          result = sign(a[0], b[0]);
          break;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime: {
          double x, y;
          std::memcpy(&x, a, 8);
          std::memcpy(&y, b, 8);
          result = CompareFloat(x, y);
          break;
        }
        case TFieldType::ftBCD: {
          // As the stored integers: through doubles large values would compare equal.
          int64_t x, y;
          std::memcpy(&x, a, 8);
          std::memcpy(&y, b, 8);
          result = sign(x, y);
          break;
        }
        default: {
          const int t = static_cast<int>(f.DataType);
          if (t == 12 || t == 13 || (t >= 15 && t <= 22) || (t >= 26 && t <= 29)) result = 0;
          else InvalidFieldType(f.DataType, caller);
        }
      }
    }
    if (result != 0) {
      if (search && search->GetItem(i)->Descending) result = -result;
      FieldIndex = i;
      return result;
    }
  }
  FieldIndex = -1;
  return 0;
}

// ---- Search and locate ----------------------------------------------------------------------

bool TVrkDataSet::InternalSearchOnly(const uint8_t* KeyRec, int32_t Mode, const TSearchModifier* Modifier,
                                     const std::string& IndexName) {
  const char* caller = "TVrkDataSet.InternalSearchOnly";
  TIndexItem* index = IndexMgr->FindIndex(IndexName);
  if (!index) RaiseDatabaseErrorFmt(9997, caller, Res(rs::IndexName), {IndexName});
  TModifierList states;
  const TModifierList* list = nullptr;
  if (GetU32(KeyRec + TableDef->RecordSize + kTrailerKeyFlag) >= 1) {
    const uint32_t flag = GetU32(KeyRec + TableDef->RecordSize + kTrailerKeyFlag);
    for (int32_t i = 0; i < index->KeyFields.Count(); ++i) {
      const TKeyFieldItem& k = *index->KeyFields[i];
      const uint32_t n = k.PhysicalFieldNo >= 0 ? KeyRec[k.NullFlagOffset] : flag;
      states.push_back(n == kNullLow ? 0 : (n == kNullHigh ? 2 : 1));
    }
    list = &states;
  }
  index->SetKeyFromRecBuf(KeyRec, list);
  TSearchModifier none;
  const TSearchModifier& m = Modifier ? *Modifier : none;
  if (Mode == 5) {
    if (index->FindKeyEx(3, m) == 0) return true;
    index->SetKeyFromRecBuf(KeyRec, list);
    return index->FindKeyEx(1, m) == 0;
  }
  return index->FindKeyEx(Mode, m) == 0;
}

void TVrkDataSet::FillOpenKeyFields(uint8_t* KeyRec, const std::string& IndexName,
                                    const std::vector<std::string>& GivenFields, bool High) {
  TIndexItem* index = IndexMgr->FindIndex(IndexName);
  if (!index) RaiseDatabaseErrorFmt(9997, "TVrkDataSet.FillOpenKeyFields", Res(rs::IndexName), {IndexName});
  for (int32_t i = 0; i < index->KeyFields.Count(); ++i) {
    const TKeyFieldItem& k = *index->KeyFields[i];
    if (k.PhysicalFieldNo < 0) continue;
    bool given = false;
    for (const auto& g : GivenFields) given = given || SameText(g, k.FieldName);
    if (!given && KeyRec[k.NullFlagOffset] == 0) KeyRec[k.NullFlagOffset] = High ? kNullHigh : kNullLow;
  }
  PutU32(KeyRec + TableDef->RecordSize + kTrailerKeyFlag, High ? kNullHigh : kNullLow);
}

bool TVrkDataSet::ScanForMatch(TIndexItem& Index, const uint8_t* KeyRec, TSearchFields& Fields, bool CaseInsensitive,
                               bool Partial, uint8_t* ResultRec, bool StopAtRangeEnd) {
  std::vector<uint8_t> work(RecBufSize);
  for (;;) {
    const uint32_t address = Index.GetRecordAddress();
    if (address == 0) return false;
    RecordMgr->ReadRecord(address, work.data(), false);
    SetRecordTrailer(work.data(), 0, address);
    int32_t at = -1;
    const int32_t r = InternalCompareRecords(KeyRec, work.data(), at, CaseInsensitive, Partial, Fields);
    if (r == 0) {
      if (ResultRec) std::memcpy(ResultRec, work.data(), RecBufSize);
      return true;
    }
    // The index walks up from the key: a record whose key prefix lies past the key ends the
    // search (in index order, with descending fields already inverted by the compare).
    if (r < 0 && at >= 0 && Fields.GetItem(at)->IsKeyField) return false;
    if (!Index.Next()) return false;
    if (StopAtRangeEnd) {
      TModifierList end(RangeKeyStates[1].begin(), RangeKeyStates[1].end());
      if (Index.CompareToCurrentKey(&end, RangeKey(1)) < 0) return false;
    }
  }
}

bool TVrkDataSet::DoLocate(const std::string& IndexName, uint8_t* KeyRec, bool MoveTo, bool UseNamedIndex,
                           plat::data::TLocateOptions Options, const std::vector<std::string>& FieldNames,
                           uint8_t* ResultRec) {
  const char* caller = "TVrkDataSet.DoLocate";
  CheckOpen(caller);
  const std::string name = UseNamedIndex ? IndexName : IndexMgr->CurrentIndexName();
  TIndexItem* index = IndexMgr->FindIndex(name);
  if (!index) RaiseDatabaseErrorFmt(9997, caller, Res(rs::IndexName), {name});
  FillOpenKeyFields(KeyRec, index->IndexName, FieldNames, false);
  TLockBracket bracket(*this, false);
  std::vector<uint8_t> work(KeyRec, KeyRec + RecBufSize);
  const bool caseIns = Options.Has(TLocateOption::loCaseInsensitive);
  const bool partial = Options.Has(TLocateOption::loPartialKey);

  // A name that is a key field goes to that key field's position.
  std::vector<std::string> names = FieldNames;
  for (int32_t k = 0; k < index->KeyFields.Count(); ++k) {
    const TKeyFieldItem& key = *index->KeyFields[k];
    if (key.PhysicalFieldNo < 0 || k >= static_cast<int32_t>(names.size())) continue;
    for (size_t n = 0; n < names.size(); ++n)
      if (SameText(names[n], key.FieldName)) {
        std::swap(names[n], names[static_cast<size_t>(k)]);
        break;
      }
  }
  // The key prefix positions the search; the other names are only compared.
  TSearchFields search;
  size_t prefix = 0;
  for (; prefix < names.size() && static_cast<int32_t>(prefix) < index->KeyFields.Count(); ++prefix) {
    const TKeyFieldItem& key = *index->KeyFields[static_cast<int32_t>(prefix)];
    if (key.PhysicalFieldNo < 0 || !SameText(key.FieldName, names[prefix])) break;
    if (caseIns && IsTextField(key.DataType) && !key.CaseInsensitive) break;
  }
  for (size_t n = 0; n < names.size(); ++n) {
    TInternalFieldItem* f = TableDef->InternalFields->FindField(names[n]);
    if (!f) RaiseDatabaseError(10116, caller, names[n]);
    TSearchFieldItem* s = search.Add();
    s->Assign(*f);
    s->SetIsKeyField(n < prefix);
    s->SetDescending(n < prefix && index->KeyFields[static_cast<int32_t>(n)]->Descending);
  }
  for (int32_t k = 0; k < index->KeyFields.Count(); ++k) {
    const TKeyFieldItem& key = *index->KeyFields[k];
    if (key.PhysicalFieldNo < 0) continue;
    TSearchFieldItem* s = search.FindField(key.FieldName);
    if (s && !s->IsKeyField) {
      work[static_cast<size_t>(key.NullFlagOffset)] = kNullLow;
      PutU32(work.data() + TableDef->RecordSize + kTrailerKeyFlag, kNullLow);
    }
  }
  bool found = false;
  const bool onCurrent = SameText(index->IndexName, IndexMgr->CurrentIndexName());
  const bool inRange = RangeActive && onCurrent;
  // An applied range whose start lies above its end holds nothing.
  if (!(inRange && !RangeValid) && InternalSearchOnly(work.data(), 3, nullptr, index->IndexName)) {
    bool positioned = true;
    if (inRange) {
      // A search that stopped before the range start continues from the range start; one
      // past the range end finds nothing.
      TModifierList start(RangeKeyStates[0].begin(), RangeKeyStates[0].end());
      TModifierList end(RangeKeyStates[1].begin(), RangeKeyStates[1].end());
      if (index->CompareToCurrentKey(&start, RangeKey(0)) > 0) {
        index->SetKeyFromKeyBuf(RangeKey(0), &start);
        positioned = index->FindKey(3) == 0;
      }
      positioned = positioned && index->CompareToCurrentKey(&end, RangeKey(1)) >= 0;
    }
    std::vector<uint8_t> match;
    if (positioned && MoveTo && !ResultRec) {
      match.resize(RecBufSize);
      ResultRec = match.data();
    }
    if (positioned) found = ScanForMatch(*index, KeyRec, search, caseIns, partial, ResultRec, inRange);
    if (found && MoveTo) {
      // Position on the match through an exact search that also checks range and filter.
      LoadRecordBuffer(ResultRec);
      PutU32(RecBuf() + TableDef->RecordSize + kTrailerKeyFlag, 0);
      found = SearchInRange(2, index->IndexName);
    }
  }
  bracket.Release();
  return found;
}

// ---- Index definitions ----------------------------------------------------------------------

void TVrkDataSet::GetIndexNames(std::vector<std::string>& List) {
  for (int32_t i = 0; i < IndexMgr->Count(); ++i)
    if (!IndexMgr->GetItem(i)->Hidden) List.push_back(IndexMgr->GetItem(i)->IndexName);
}

std::string TVrkDataSet::FindIndexForFields(const std::string& Fields) {
  CheckOpen("TVrkDataSet.FindIndexForFields");
  std::vector<std::string> names;
  SemicolonListToStrings(Fields, names);
  TIndexItem* index = IndexMgr->FindIndexForFields(names, false);
  if (!index) RaiseDatabaseError(9997, "TVrkDataSet.FindIndexForFields", Fields);
  return index->IndexName;
}

void TVrkDataSet::GetIndexDef(int32_t Position, plat::data::TIndexDef& IndexDef) const {
  plat::data::Assert(Position >= 0 && Position < IndexMgr->Count(), kDataSetUnit, "Index item not found");
  const TIndexItem& index = *IndexMgr->GetItem(Position);
  plat::data::Assert(!index.Hidden, kDataSetUnit, "Attempting to access a hidden index");
  std::string fields, caseIns, desc;
  for (int32_t k = 0; k < index.KeyFields.Count(); ++k) {
    const TKeyFieldItem& key = *index.KeyFields[k];
    if (key.PhysicalFieldNo < 0 || key.FieldName.empty()) continue;
    fields += ";" + key.FieldName;
    if (key.CaseInsensitive) caseIns += ";" + key.FieldName;
    if (key.Descending) desc += ";" + key.FieldName;
  }
  auto strip = [](std::string& s) {
    if (!s.empty() && s[0] == ';') s.erase(0, 1);
  };
  strip(fields);
  strip(caseIns);
  strip(desc);
  IndexDef.Name = index.IndexName;
  IndexDef.Fields = fields;
  IndexDef.CaseInsFields = caseIns;
  IndexDef.DescFields = desc;
  IndexDef.Options = {};
  using plat::data::TIndexOption;
  if (index.Unique) IndexDef.Options.Include(TIndexOption::ixUnique);
  if (index.Primary) IndexDef.Options.Include(TIndexOption::ixPrimary);
  if (!caseIns.empty()) IndexDef.Options.Include(TIndexOption::ixCaseInsensitive);
  if (!desc.empty()) IndexDef.Options.Include(TIndexOption::ixDescending);
}

int32_t TVrkDataSet::GetVisibleIndexCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) n += IndexMgr->GetItem(i)->Hidden ? 0 : 1;
  return n;
}

int32_t TVrkDataSet::GetKeyFieldCount() const {
  if (IndexMgr->Count() == 0) return 0;
  int32_t n = 0;
  const TIndexItem& index = *IndexMgr->CurrentIndex();
  for (int32_t k = 0; k < index.KeyFields.Count(); ++k) n += index.KeyFields[k]->PhysicalFieldNo >= 0 ? 1 : 0;
  return n;
}

// ---- Record lists ---------------------------------------------------------------------------

int32_t TVrkDataSet::GetRecordAddresses(TCompoundList& List) {
  CheckOpen("TVrkDataSet.GetRecordAddresses");
  TLockBracket bracket(*this, false);
  TIndexItem& index = *IndexMgr->CurrentIndex();
  uint32_t last = 0;
  bool positioned = false;
  if (RangeActive) {
    if (RangeValid) {
      TModifierList end(RangeKeyStates[1].begin(), RangeKeyStates[1].end());
      index.SetKeyFromKeyBuf(RangeKey(1), &end);
      if (index.FindKey(1) == 0) last = index.GetRecordAddress();
      TModifierList start(RangeKeyStates[0].begin(), RangeKeyStates[0].end());
      index.SetKeyFromKeyBuf(RangeKey(0), &start);
      positioned = last != 0 && index.FindKey(3) == 0 && index.CompareToCurrentKey(&end, RangeKey(1)) >= 0;
    }
  } else {
    std::vector<uint8_t> low(RecBufSize);
    InitLowKeyRecord(low.data());
    positioned = InternalSearchOnly(low.data(), 3, nullptr, index.IndexName);
  }
  int32_t first = 0;
  if (positioned) {
    const size_t before = List.First.size();
    // From the cursor up to and including the last address (to the end without one).
    index.GetRecordsInRange(nullptr, 0, List, false, 3, last);
    if (List.Second.size() > before)
      first = static_cast<int32_t>(reinterpret_cast<uintptr_t>(List.Second[before]));
  }
  bracket.Release();
  return first;
}

bool TVrkDataSet::FilterRecordAt(uint32_t Address) {
  if (!RecordFilter) return true;
  ReadRecordAt(Address, ScratchBuf());
  SetRecordTrailer(ScratchBuf(), 0, Address);
  return RecordFilter(ScratchBuf());
}

void TVrkDataSet::LoadHashListOfRecords(TVrkBaseHash& Hash, const std::string& FieldName,
                                        std::vector<uint32_t>* Records) {
  CheckOpen("TVrkDataSet.LoadHashListOfRecords");
  TInternalFieldItem* field = TableDef->InternalFields->FindField(FieldName);
  plat::data::Assert(field != nullptr, kDataSetUnit, "Field not found in LoadHashListOfRecords: " + FieldName);
  TLockBracket bracket(*this, false);
  // The hash holds every record; the caller checks the filtered ones against this list.
  if (Records && Filtered() && FilterMgr->Active)
    if (const std::vector<uint32_t>* list = FilterMgr->GetResultListOrNil()) *Records = *list;
  // An index whose key holds the field loads the hash from its entries.
  auto keyPosition = [&](TIndexItem* Index) -> int32_t {
    if (!Index) return -1;
    for (int32_t k = 0; k < Index->KeyFields.Count(); ++k)
      if (Index->KeyFields[k]->PhysicalFieldNo >= 0 && SameText(Index->KeyFields[k]->FieldName, FieldName)) return k;
    return -1;
  };
  TIndexItem* index = IndexMgr->CurrentIndex();
  int32_t position = keyPosition(index);
  if (position < 0) {
    TKeyFieldItem* k = TableDef->KeyFields.FindField(FieldName);
    index = k ? IndexMgr->FindIndex(k->IndexName) : nullptr;
    position = keyPosition(index);
  }
  if (position >= 0 && !RangeActive) {
    std::vector<uint8_t> low(RecBufSize);
    InitLowKeyRecord(low.data());
    if (InternalSearchOnly(low.data(), 3, nullptr, index->IndexName)) index->LoadHashListOfRecords(position, Hash);
  } else {
    TCompoundList list;
    GetRecordAddresses(list);
    std::vector<uint32_t> addresses;
    for (void* p : list.First) addresses.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    std::sort(addresses.begin(), addresses.end());
    for (uint32_t a : addresses) {
      const TBlockRef held = RecordMgr->ReadRecordByRef(a);
      const uint8_t* rec = held.Data();
      int64_t length = 0;
      const uint8_t* value = nullptr;
      bool isNull = true;
      GetFieldPointerFromRecBuf(rec, field->FieldIndex, length, value, isNull);
      if (!isNull) Hash.Add(value, static_cast<int32_t>(length), a);
    }
  }
  bracket.Release();
}

// ---- Blob cache -----------------------------------------------------------------------------

bool TVrkDataSet::ReadCachedBlob(const uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream) {
  if (!CacheBlobs || State() != TDataSetState::dsBrowse) return false;
  const std::vector<uint8_t>* data =
      BlobCache.Find(GetU32(Buffer + TableDef->RecordSize + kTrailerAddress), Index);
  if (!data) return false;
  Stream.WriteBuffer(data->data(), static_cast<int64_t>(data->size()));
  return true;
}

void TVrkDataSet::CacheBlob(const uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream) {
  if (!CacheBlobs || State() != TDataSetState::dsBrowse) return;
  const int64_t size = Stream.Size();
  if (size < 0 || static_cast<uint64_t>(size) > BlobCache.MaxBytes()) return;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  const int64_t pos = Stream.Position();
  Stream.SetPosition(0);
  Stream.ReadBuffer(data.data(), size);
  Stream.SetPosition(pos);
  BlobCache.Put(GetU32(Buffer + TableDef->RecordSize + kTrailerAddress), Index, std::move(data));
}

// ---- Other ----------------------------------------------------------------------------------

bool TVrkDataSet::TableExists() {
  if (!dataBase_) return false;
  std::vector<std::string> names;
  dataBase_->GetTableNames(names, memory_);
  for (const auto& n : names)
    if (SameText(n, tableName_)) return true;
  return false;
}

void TVrkDataSet::ValidateObjectName(const std::string& Name, const std::string& Context) {
  if (Name.empty() || SameText(Name, "ALL"))
    RaiseDatabaseError(10041, "TVrkDataSet.ValidateObjectName", Name + ": " + Context);
}

uint32_t TVrkDataSet::GetNextAutoIncValue() {
  CheckOpen("TVrkDataSet.GetNextAutoIncValue");
  RefreshFromHeader();
  return TableDef->Header->GetLastAutoIncValue() + 1;
}

}  // namespace sarnov
