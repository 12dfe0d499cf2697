// TVrkBaseTable: framework record buffers, field access, bookmarks, the edit cycle, Locate
// and Lookup, filters, the create checks; TBlobStream.
#include "engine/access/vrkBaseTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/access/vrkDataBaseInfo.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkTableCore.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "platform/data/Assert.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/IndexDefs.h"

namespace sarnov {

using plat::data::TBlobStreamMode;
using plat::data::TBookmark;
using plat::data::TBookmarkFlag;
using plat::data::TDataSetState;
using plat::data::TField;
using plat::data::TGetMode;
using plat::data::TGetResult;
using plat::data::TLocateOption;
using plat::data::TLocateOptions;
using plat::data::TRecordBuffer;
using plat::data::Variant;
namespace tc = tablecore;

namespace {

constexpr uint32_t kErrNoDatabase = 10112;
constexpr uint32_t kErrBookmark = 10021;
constexpr uint32_t kErrInvalidFieldType = 10000;
constexpr uint32_t kErrRecordChanged = 8708;
constexpr uint32_t kErrTransactionActive = 10122;
constexpr uint32_t kErrTableType = 10766;
constexpr uint32_t kErrMemoryDatabase = 10880;

bool IsTextType(plat::data::TFieldType T) {
  return T == plat::data::TFieldType::ftString || T == plat::data::TFieldType::ftWideString;
}

// Restores a framework state switched for a moment.
class TTempState {
public:
  TTempState(std::function<void()> Restore) : restore_(std::move(Restore)) {}
  ~TTempState() {
    try {
      restore_();
    } catch (...) {
    }
  }

private:
  std::function<void()> restore_;
};

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

TVrkBaseTable::TVrkBaseTable() {
  SetRecordFilter([this](const uint8_t* Buffer) { return FilterRecordHandler(Buffer); });
  CacheBlobs = true;
  SetVersionValue(kDbEngineVersion);
}

TVrkBaseTable::~TVrkBaseTable() {
  try {
    Close();
  } catch (...) {
  }
}

// ---- Buffers --------------------------------------------------------------------------------

bool TVrkBaseTable::StateRecBuf(uint8_t*& Buffer) {
  Buffer = nullptr;
  switch (State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue: Buffer = ActiveBuffer(); break;
    case TDataSetState::dsSetKey:
      if (keyMode_ == 1) Buffer = KeyBuffer();
      else if (keyMode_ == 2) Buffer = RangeRec(keyRangeIndex_);
      else
        RaiseDatabaseError(err::InternalError, "TVrkBaseTable.GetActiveRecBuf",
                           "State error - no KeyMode set for SetKey state");
      break;
    case TDataSetState::dsCalcFields: Buffer = CalcBuffer(); break;
    case TDataSetState::dsFilter: Buffer = FilterBuffer(); break;
    default: break;
  }
  return Buffer != nullptr;
}

// Each buffer carries its size in front of it: a buffer given back goes to the spares of its
// size, and an open of the same layout takes them again (cleared) instead of allocating.
TRecordBuffer TVrkBaseTable::AllocRecordBuffer() {
  const size_t size = recordBufferSize_;
  if (!spareBuffers_.empty() && spareSize_ == size) {
    uint8_t* block = spareBuffers_.back().release();
    spareBuffers_.pop_back();
    std::memset(block + kBufferPrefix, 0, size);
    return block + kBufferPrefix;
  }
  uint8_t* block = new uint8_t[kBufferPrefix + size]{};
  std::memcpy(block, &size, sizeof size);
  return block + kBufferPrefix;
}

void TVrkBaseTable::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (!Buffer) return;
  uint8_t* block = Buffer - kBufferPrefix;
  Buffer = nullptr;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (size != spareSize_) {
    spareBuffers_.clear();
    spareSize_ = size;
  }
  if (spareBuffers_.size() < kSpareBuffers) spareBuffers_.emplace_back(block);
  else delete[] block;
}

void TVrkBaseTable::ClearCalcFields(TRecordBuffer Buffer) {
  if (infoOffset_ > calcFieldsOffset_) std::memset(Buffer + calcFieldsOffset_, 0, infoOffset_ - calcFieldsOffset_);
}

bool TVrkBaseTable::GetCurrentRecord(TRecordBuffer Buffer) {
  if (IsEmpty()) return false;
  std::memcpy(Buffer, ActiveBuffer(), recordBufferSize_);
  return true;
}

int32_t TVrkBaseTable::TableFieldIndex(const TField* Field) const {
  if (!Field || Field->IsCalculated()) return -1;
  const int no = Field->FieldNo();
  if (no >= 1 && no < static_cast<int>(fieldIndex_.size()) && fieldIndex_[static_cast<size_t>(no)] >= 0)
    return fieldIndex_[static_cast<size_t>(no)];
  return FieldIndexOf(Field->FieldName());
}

// ---- Opening and closing --------------------------------------------------------------------

void TVrkBaseTable::InternalOpen() {
  if (!DataBase()) RaiseDatabaseError(kErrNoDatabase, "TVrkBaseTable.InternalOpen");
  if (!DataBase()->Connected()) DataBase()->Connect();
  opened_ = true;
  try {
    // The cursor the last close kept serves again, on the same table: its definitions stand.
    const bool reused = keepCursor_ && TVrkDataSet::CursorOpen();
    if (reused) ReuseCursor();
    else DataSetOpen();
    cursorOpen_ = true;
    positionHint_ = TPositionHint::phBeforeFirst;
    const bool defsKept = reused && FieldDefs().Count() != 0;
    if (!defsKept) InternalInitFieldDefs();
    if (Fields().Count() == 0) {
      CreateFields();
      SetDefaultFields(true);
    }
    BindFields(true);
    ApplyFieldPrivileges();
    // A kept cursor's definitions map to the table's fields as they did at the last open.
    const size_t slots = static_cast<size_t>(FieldDefs().Count()) + 1;
    if (defsKept && keptFieldIndexOf_ == TableDef.get() && keptFieldIndex_.size() == slots) {
      fieldIndex_.swap(keptFieldIndex_);
    } else {
      fieldIndex_.assign(slots, -1);
      for (int i = 0; i < FieldDefs().Count(); ++i)
        fieldIndex_[static_cast<size_t>(FieldDefs().Items(i).FieldNo)] = FieldIndexOf(FieldDefs().Items(i).Name);
    }
    keptFieldIndexOf_ = nullptr;
    fieldItems_.assign(slots, nullptr);
    fieldItemsOf_ = TableDef.get();
    for (size_t no = 0; no < slots; ++no)
      if (fieldIndex_[no] >= 0) fieldItems_[no] = TableDef->InternalFields->GetField(fieldIndex_[no]);
    calcFieldsOffset_ = static_cast<uint16_t>(RecBufSize + 1);
    infoOffset_ = static_cast<uint16_t>(calcFieldsOffset_ + CalcFieldsSize());
    recordBufferSize_ = static_cast<uint16_t>(infoOffset_ + kInfoBlockSize);
    filterBuffer_.assign(recordBufferSize_, 0);
    keyBuffer_.assign(recordBufferSize_, 0);
    firstGetRecord_ = true;
    UpdateIndexDefs();
  } catch (...) {
    opened_ = false;
    throw;
  }
}

void TVrkBaseTable::InternalInitFieldDefs() {
  if (!DataBase()) return;
  const bool openHere = !CursorOpen();
  bool connectedHere = false;
  const bool wasReadOnly = ReadOnly();
  if (openHere) {
    if (!DataBase()->Connected()) {
      DataBase()->Connect();
      connectedHere = true;
    }
    SetReadOnly(true);
  }
  // Whatever happens, the table opened here closes and the settings come back.
  TTempState restore([&] {
    if (!openHere) return;
    CloseDataSet();
    SetReadOnly(wasReadOnly);
    if (connectedHere) DataBase()->Disconnect();
  });
  if (openHere) DataSetOpen();
  // The definitions mirror the table: no definition change of the component's own.
  plat::data::TInternalDefsUpdate<plat::data::TFieldDefs> internal(FieldDefs());
  FieldDefs().Clear();
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    plat::data::TFieldDef def;
    AssignFieldDef(i, def);
    plat::data::TFieldDef& added = FieldDefs().Add(def.Name, def.DataType, def.Size, def.Required);
    added.Precision = def.Precision;
  }
}

void TVrkBaseTable::InternalClose() {
  BindFields(false);
  if (DefaultFields()) {
    DestroyFields();
    SetDefaultFields(false);
  }
  std::exception_ptr failure;
  try {
    if (editLockAddress_ != 0) {
      const uint32_t a = editLockAddress_;
      editLockAddress_ = 0;
      tc::UnlockRecordAt(*this, a);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (keepCursor_ && !failure && TVrkDataSet::CursorOpen()) {
      // Kept for the next open, holding no lock meanwhile.
      CallerTableLock = false;
      if (ReadLocked || WriteLocked) UnlockTable();
      keptFieldIndex_.swap(fieldIndex_);
      keptFieldIndexOf_ = TableDef.get();
    } else {
      CloseDataSet();
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
    try {
      CloseDataSet();
    } catch (...) {
    }
  }
  cursorOpen_ = false;
  opened_ = false;
  filterBuffer_.clear();
  keyBuffer_.clear();
  fieldIndex_.clear();
  fieldItems_.clear();
  fieldItemsOf_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void TVrkBaseTable::CloseKeptCursor() {
  if (!Active() && TVrkDataSet::CursorOpen()) CloseDataSet();
}

void TVrkBaseTable::InternalHandleException() { plat::data::TDataSet::InternalHandleException(); }

// ---- Reading records ------------------------------------------------------------------------

bool TVrkBaseTable::CoreRefind() {
  switch (positionHint_) {
    case TPositionHint::phCurrent: return true;
    case TPositionHint::phBeforeFirst: return tc::FirstRecord(*this);
    case TPositionHint::phAfterLast: return tc::LastRecord(*this);
    default: return tc::SearchInRange(*this, 2, IndexName(), nullptr);
  }
}

bool TVrkBaseTable::CoreMove(TGetMode Mode) {
  if (Mode == TGetMode::gmNext)
    return positionHint_ == TPositionHint::phBeforeFirst ? tc::FirstRecord(*this) : tc::NextRecord(*this);
  return positionHint_ == TPositionHint::phAfterLast ? tc::LastRecord(*this) : tc::PriorRecord(*this);
}

void TVrkBaseTable::RunFirstGetRecord() {
  if (Filtered()) tc::InternalSetFilter(*this);
  ApplyDeferredRange();
  firstGetRecord_ = false;
}

TGetResult TVrkBaseTable::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  BeginFirstGetRecord();
  TGetResult result = TGetResult::grOK;
  switch (GetMode) {
    case TGetMode::gmCurrent:
      if (!CoreRefind()) result = TGetResult::grError;
      break;
    case TGetMode::gmNext:
      if (!CoreMove(GetMode)) result = TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      if (!CoreMove(GetMode)) result = TGetResult::grBOF;
      break;
  }
  return EndGetRecord(Buffer, result);
}

TGetResult TVrkBaseTable::EndGetRecord(TRecordBuffer Buffer, TGetResult Result) {
  positionHint_ = TPositionHint::phRefind;
  CopyRecordBuffer(Buffer);
  if (Result == TGetResult::grOK) {
    GetCalcFields(Buffer);
    SetUpdateStatus(Buffer, 0);
    Buffer[infoOffset_ + kInfoBookmarkFlag] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  }
  return Result;
}

int TVrkBaseTable::GetRecordCount() {
  CheckActive();
  return tc::GetRecordCountInView(*this);
}

int TVrkBaseTable::GetRecNo() {
  if (IsEmpty() || !ActiveBuffer()) return 0;
  return tc::GetRelativeRecNo(*this, ActiveBuffer());
}

void TVrkBaseTable::SetRecNo(int Value) {
  CheckBrowseMode();
  if (tc::SetRecNo(*this, Value) >= 0) {
    positionHint_ = TPositionHint::phCurrent;
    Resync({plat::data::TResyncMode::rmExact, plat::data::TResyncMode::rmCenter});
  }
}

void TVrkBaseTable::InternalSetToRecord(TRecordBuffer Buffer) {
  tc::SetToRecordOfBuffer(*this, Buffer, State() < TDataSetState::dsEdit, false);
}

void TVrkBaseTable::InternalRefresh() {
  if (!IsEmpty()) tc::RefreshRecord(*this, ActiveBuffer(), false);
}

void TVrkBaseTable::ResyncToCurrent(bool Exact) {
  CursorPosChanged();
  positionHint_ = TPositionHint::phCurrent;
  if (Exact)
    Resync({plat::data::TResyncMode::rmExact, plat::data::TResyncMode::rmCenter});
  else
    Resync({plat::data::TResyncMode::rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

// ---- Field access ---------------------------------------------------------------------------

bool TVrkBaseTable::GetFieldData(TField* Field, void* Buffer) {
  uint8_t* rec = nullptr;
  if (!GetActiveRecBuf(rec)) return false;
  if (Field->IsCalculated()) {
    const uint8_t* p = rec + calcFieldsOffset_ + Field->Offset();
    if (p[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, p + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  // The table field of a field bound at open without a search (while the definition of that
  // open stands); else by its name.
  const size_t no = static_cast<size_t>(Field->FieldNo());
  const TInternalFieldItem* bound =
      no < fieldItems_.size() && fieldItemsOf_ == TableDef.get() ? fieldItems_[no] : nullptr;
  const int32_t index = bound ? fieldIndex_[no] : TableFieldIndex(Field);
  if (index < 0) return false;
  const TInternalFieldItem& item = bound ? *bound : *TableDef->InternalFields->GetField(index);
  if (IsBlobType(item.DataType) || !Buffer) return rec[item.NullFlagOffset] != 0;
  // A field without Read data gives no value (its null state stays visible).
  CheckPrivilegePresent(static_cast<uint32_t>(item.Tag), privReadData);
  const int32_t dataSize = Field->DataSize();
  if (item.SizeMarkerOffset == 0 && item.FieldSize <= dataSize) {
    // A fixed-size value is stored in its buffer form: copied straight from the record.
    const bool present = rec[item.NullFlagOffset] != 0;
    const int32_t n = present ? item.FieldSize : 0;
    const uint8_t* from = rec + item.DataOffset;
    switch (n) {
      case 0: break;
      case 4: std::memcpy(Buffer, from, 4); break;
      case 8: std::memcpy(Buffer, from, 8); break;
      default: std::memcpy(Buffer, from, static_cast<size_t>(n)); break;
    }
    if (dataSize > n) std::memset(static_cast<uint8_t*>(Buffer) + n, 0, static_cast<size_t>(dataSize - n));
    return present;
  }
  if (item.SizeMarkerOffset != 0 && item.FieldSize <= dataSize && IsTextType(item.DataType)) {
    // A text value: its stored length from the record, zeros after it to the buffer's end.
    uint8_t* to = static_cast<uint8_t*>(Buffer);
    uint32_t length = 0;
    if (rec[item.NullFlagOffset] != 0) {
      length = GetU16(rec + item.SizeMarkerOffset);
      if (length > static_cast<uint32_t>(item.FieldSize))
        RaiseDatabaseError(err::InternalError, "TVrkDataSet.InternalGetFieldLength", "Field data length is out of range");
      std::memcpy(to, rec + item.DataOffset, length);
    }
    std::memset(to + length, 0, static_cast<size_t>(dataSize) - length);
    return rec[item.NullFlagOffset] != 0;
  }
  // The value fills its FieldSize bytes (zeros after it); the rest of the buffer is zeroed here.
  bool isNull = false;
  DataSetGetFieldDataFromRecBuf(index, isNull, Buffer, rec);
  const int32_t filled = isNull ? 0 : std::min(item.FieldSize, dataSize);
  if (dataSize > filled) std::memset(static_cast<uint8_t*>(Buffer) + filled, 0, static_cast<size_t>(dataSize - filled));
  return !isNull;
}

void TVrkBaseTable::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState s = writeRecord_ ? TDataSetState::dsEdit : State();
  switch (s) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc: break;
    default: DatabaseErrorText(plat::data::texts::SNotEditing);
  }
  uint8_t* rec = writeRecord_;
  if (!rec && !GetActiveRecBuf(rec)) DatabaseErrorText(plat::data::texts::SNotEditing);
  if (writeRecord_ && (Field->IsCalculated() || Field->IsBlob()))
    RaiseDatabaseError(err::InternalError, "TVrkBaseTable.SetFieldData", "Only table fields are written into a record");
  if (Field->IsCalculated()) {
    uint8_t* p = rec + calcFieldsOffset_ + Field->Offset();
    p[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(p + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    else std::memset(p + 1, 0, static_cast<size_t>(Field->DataSize()));
  } else {
    if (s == TDataSetState::dsCalcFields) DatabaseErrorText(plat::data::texts::SNotEditing);
    const int32_t index = TableFieldIndex(Field);
    if (index < 0) DatabaseErrorText(plat::data::texts::FormatText(plat::data::texts::SFieldNotFound, {Field->FieldName()}));
    Field->Validate(Buffer);
    if (!Buffer && IsBlobField(index)) {
      // A blob field is cleared through its blob data, which also frees what it held.
      plat::data::TMemoryStream empty;
      tc::SetFieldStreamFromRecBuf(*this, rec, index, empty, true);
    } else if (!Buffer) {
      tc::SetFieldDataToRecBuf(*this, index, 0, rec, nullptr, true);
    } else {
      using plat::data::TFieldType;
      int64_t length = Field->DataSize();
      double stamp = 0;
      const void* source = Buffer;
      switch (Field->DataType()) {
        case TFieldType::ftString:
          length = static_cast<int64_t>(strnlen(static_cast<const char*>(Buffer), static_cast<size_t>(Field->DataSize())));
          break;
        case TFieldType::ftWideString: {
          const char16_t* w = static_cast<const char16_t*>(Buffer);
          int64_t n = 0;
          const int64_t cap = Field->DataSize() / 2;
          while (n < cap && w[n] != 0) ++n;
          length = 2 * n;
          break;
        }
        // Dates keep their stored rounding: whole days, the time fraction, milliseconds.
        case TFieldType::ftDate:
          std::memcpy(&stamp, Buffer, 8);
          stamp = std::trunc(stamp);
          source = &stamp;
          break;
        case TFieldType::ftTime:
          std::memcpy(&stamp, Buffer, 8);
          stamp = stamp - std::floor(stamp);
          source = &stamp;
          break;
        case TFieldType::ftDateTime:
          std::memcpy(&stamp, Buffer, 8);
          stamp = std::round(stamp * 86400000.0) / 86400000.0;
          source = &stamp;
          break;
        default: break;
      }
      tc::SetFieldDataToRecBuf(*this, index, length, rec, source, false);
    }
  }
  if (s != TDataSetState::dsCalcFields && !writeRecord_) DataEvent(plat::data::TDataEvent::deFieldChange, Field);
}

void TVrkBaseTable::CheckRequiredFieldsIn(const uint8_t* Record) {
  for (const auto& f : Fields()) {
    if (!f->Required() || f->ReadOnly() || f->FieldKind() != plat::data::TFieldKind::fkData) continue;
    const int32_t index = TableFieldIndex(f.get());
    if (index >= 0 && Record[TableDef->InternalFields->GetField(index)->NullFlagOffset] != 0) continue;
    DatabaseErrorText(plat::data::texts::FormatText(plat::data::texts::SFieldRequired, {f->DisplayName()}));
  }
}

void TVrkBaseTable::NotifyFieldChanged(TField* Field) { DataEvent(plat::data::TDataEvent::deFieldChange, Field); }

std::unique_ptr<plat::data::TStream> TVrkBaseTable::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != TBlobStreamMode::bmWrite && Field && Field->FieldKind() == plat::data::TFieldKind::fkData)
    CheckFieldsReadable(Field->FieldName());
  return std::make_unique<TBlobStream>(Field, Mode);
}

// ---- Bookmarks ------------------------------------------------------------------------------

void TVrkBaseTable::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  CheckActive();
  Data.assign(kBookmarkSize, 0);
  GetBookmarkFromRecBuf(Buffer, Data.data());
}

void TVrkBaseTable::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  if (Data.size() < static_cast<size_t>(kBookmarkSize)) return;
  SetBookmarkInRecBuf(Buffer, Data.data());
}

TBookmarkFlag TVrkBaseTable::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[infoOffset_ + kInfoBookmarkFlag]);
}

void TVrkBaseTable::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[infoOffset_ + kInfoBookmarkFlag] = static_cast<uint8_t>(Value);
}

int TVrkBaseTable::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  const bool emptyA = A.size() < static_cast<size_t>(kBookmarkSize);
  const bool emptyB = B.size() < static_cast<size_t>(kBookmarkSize);
  if (emptyA || emptyB) return emptyA == emptyB ? 0 : (emptyA ? -1 : 1);
  for (size_t at : {size_t{0}, size_t{4}}) {
    const uint32_t a = bytes::GetU32(A.data() + at);
    const uint32_t b = bytes::GetU32(B.data() + at);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

bool TVrkBaseTable::BookmarkValid(const TBookmark& Bookmark) {
  CheckActive();
  if (Bookmark.size() < static_cast<size_t>(kBookmarkSize)) return false;
  return IsBookmarkValid(Bookmark.data());
}

void TVrkBaseTable::InternalGotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.size() < static_cast<size_t>(kBookmarkSize) || !tc::GotoBookmarkAddress(*this, Bookmark.data()))
    RaiseDatabaseError(kErrBookmark, "TVrkBaseTable.InternalGotoBookmark");
  positionHint_ = TPositionHint::phCurrent;
}

// ---- Editing --------------------------------------------------------------------------------

void TVrkBaseTable::InternalInitRecord(TRecordBuffer Buffer) {
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  TTempState restore([&] { RestoreState(saved); });
  std::memset(FilterBuffer(), 0, recordBufferSize_);
  InitKeyRecord(FilterBuffer(), false);
  if (Buffer == FilterBuffer()) return;
  for (const auto& f : Fields())
    if (!f->IsCalculated() && !f->ReadOnly() && !f->DefaultExpression().empty())
      f->SetAsString(f->DefaultExpression());
  std::memcpy(Buffer, FilterBuffer(), recordBufferSize_);
}

void TVrkBaseTable::InternalInsert() {
  SetUpdateStatus(ActiveBuffer(), 2);
  CursorPosChanged();
}

void TVrkBaseTable::InternalEdit() {
  uint8_t* active = ActiveBuffer();
  if (UpdateStatusOf(active) != 0)
    RaiseDatabaseError(err::InternalError, "TVrkBaseTable.InternalEdit",
                       "Internal State error - RecBuf not available for editing");
  tc::SetToRecordOfBuffer(*this, active, true, false);
  CopyRecordBuffer(active);
  const uint32_t address = bytes::GetU32(active + TableDef->RecordSize + kTrailerAddress);
  tc::LockRecordAt(*this, address);
  editLockAddress_ = address;
  SetUpdateStatus(active, 1);
}

void TVrkBaseTable::ReleaseKeptWriteLock() noexcept {
  if (!WriteLocked || CallerTableLock) return;
  try {
    UnlockTable();
  } catch (const std::exception& e) {
    DBLogger().Log("TVrkBaseTable.ReleaseKeptWriteLock", e.what());
  }
}

void TVrkBaseTable::InternalPost() {
  uint8_t* active = ActiveBuffer();
  LoadRecordBuffer(active);
  UnderWriteLock([&] {
    if (State() == TDataSetState::dsEdit) {
      tc::UpdateStoredRecord(*this);
      editLockAddress_ = 0;
    } else {
      tc::AddRecord(*this, true);
      // The posted record is the current one, wherever its key falls; within a range or a
      // filter it is looked for as any record (it may lie outside).
      positionHint_ = RangeActive || (Filtered() && FilterMgr->Active) ? TPositionHint::phRefind : TPositionHint::phCurrent;
    }
  });
  SetUpdateStatus(active, 0);
}

void TVrkBaseTable::InternalAddRecord(TRecordBuffer Buffer, bool) {
  LoadRecordBuffer(Buffer);
  tc::AddRecord(*this, true);
}

void TVrkBaseTable::InternalDelete() {
  uint8_t* active = ActiveBuffer();
  UnderWriteLock([&] {
    if (tc::DeleteRecord(*this, active) == -1) RaiseDatabaseError(kErrRecordChanged, "TVrkBaseTable.InternalDelete");
  });
  SetUpdateStatus(active, 3);
}

void TVrkBaseTable::InternalCancel() {
  if (editLockAddress_ != 0) {
    const uint32_t a = editLockAddress_;
    editLockAddress_ = 0;
    tc::UnlockRecordAt(*this, a);
  }
  if (ActiveBuffer()) SetUpdateStatus(ActiveBuffer(), 0);
}

bool TVrkBaseTable::GetCanModify() {
  if (!opened_ || ReadOnly()) return false;
  return !IsReadOnlyByPrivileges();
}

// ---- Indexes --------------------------------------------------------------------------------

void TVrkBaseTable::UpdateIndexDefs() {
  plat::data::TInternalDefsUpdate<plat::data::TIndexDefs> internal(IndexDefs());
  IndexDefs().Clear();
  if (!CursorOpen()) return;
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    if (IndexMgr->GetItem(i)->Hidden) continue;
    plat::data::TIndexDef def;
    GetIndexDef(i, def);
    IndexDefs().AddDef(def);
  }
}

const plat::data::TIndexDef* TVrkBaseTable::FindIndexDefOfCurrent() {
  const int i = IndexDefs().IndexOf(IndexName());
  return i < 0 ? nullptr : &IndexDefs().Items(i);
}

// ---- Locate and Lookup ----------------------------------------------------------------------

bool TVrkBaseTable::LocateRecord(std::string_view KeyFields, const Variant& KeyValues, bool MoveTo,
                                 TLocateOptions Options) {
  CheckBrowseMode();
  // Searching on a field reveals its values: it needs Read data like reading it.
  CheckFieldsReadable(KeyFields);
  CursorPosChanged();
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  TTempState restore([&] { RestoreState(saved); });
  std::memset(FilterBuffer(), 0, recordBufferSize_);
  InitKeyRecord(FilterBuffer(), false);
  std::vector<TField*> fields = GetFieldList(KeyFields);
  std::vector<std::string> names;
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    if (f->FieldKind() != plat::data::TFieldKind::fkData)
      RaiseDatabaseError(kErrInvalidFieldType, "TVrkBaseTable.LocateRecord", f->FieldName());
    names.push_back(f->FieldName());
    Variant v;
    if (fields.size() == 1) v = KeyValues;
    else if (KeyValues.IsArray() && i < KeyValues.AsArray().size()) v = KeyValues.AsArray()[i];
    if (v.IsNullOrEmpty()) f->Clear();
    else f->SetValue(v);
  }
  // The index whose leading fields match most of the named fields, in order.
  const bool caseIns = Options.Has(TLocateOption::loCaseInsensitive);
  std::string chosen;
  size_t best = 0;
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const plat::data::TIndexDef& def = IndexDefs().Items(i);
    const std::vector<std::string> keys = plat::data::SplitFieldNames(def.Fields);
    size_t n = 0;
    while (n < keys.size() && n < names.size() && plat::data::SameName(keys[n], names[n])) {
      if (caseIns && IsTextType(fields[n]->DataType()) &&
          !(plat::data::NameInList(def.CaseInsFields, keys[n]) ||
            def.Options.Has(plat::data::TIndexOption::ixCaseInsensitive)))
        break;
      ++n;
    }
    if (n == names.size() && n == keys.size()) {
      chosen = def.Name;
      break;
    }
    if (n > best) {
      best = n;
      chosen = def.Name;
    }
  }
  return DoLocate(chosen, FilterBuffer(), MoveTo, !chosen.empty(), Options, names, FilterBuffer());
}

bool TVrkBaseTable::Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  if (!LocateRecord(KeyFields, KeyValues, true, Options)) return false;
  ResyncToCurrent(true);
  return true;
}

Variant TVrkBaseTable::Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields) {
  if (!LocateRecord(KeyFields, KeyValues, false, {})) return Variant::Null();
  // Read the result fields from FilterBuffer (calculated fields computed on it).
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  TTempState restore([&] { RestoreState(saved); });
  if (CalcFieldsSize() > 0) CalculateFields(FilterBuffer());
  const std::vector<TField*> fields = GetFieldList(ResultFields);
  if (fields.size() == 1) return fields[0]->Value();
  plat::data::VariantArray values;
  for (TField* f : fields) values.push_back(f->Value());
  return Variant(std::move(values));
}

// ---- Filters --------------------------------------------------------------------------------

bool TVrkBaseTable::FilterRecordHandler(const uint8_t* Buffer) {
  if (!OnFilterRecord()) return true;
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  TTempState restore([&] { RestoreState(saved); });
  std::memset(FilterBuffer(), 0, recordBufferSize_);
  std::memcpy(FilterBuffer(), Buffer, RecBufSize);
  bool accept = true;
  OnFilterRecord()(*this, accept);
  return accept;
}

void TVrkBaseTable::SetFiltered(bool Value) {
  if (!Active()) {
    TVrkDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value) {
    TVrkDataSet::SetFiltered(true);
    try {
      tc::InternalSetFilter(*this);
    } catch (...) {
      TVrkDataSet::SetFiltered(false);
      throw;
    }
  } else {
    tc::ResetFilter(*this);
    TVrkDataSet::SetFiltered(false);
  }
  First();
}

void TVrkBaseTable::SetFilterText(const std::string& Value) {
  if (Active() && Filtered() && Value != Filter()) {
    CheckBrowseMode();
    TVrkDataSet::SetFilterText(Value);
    tc::InternalSetFilter(*this);
    First();
  } else {
    TVrkDataSet::SetFilterText(Value);
  }
}

void TVrkBaseTable::SetFilterOptions(plat::data::TFilterOptions Value) {
  if (Active() && Filtered() && !(Value == FilterOptions())) {
    CheckBrowseMode();
    TVrkDataSet::SetFilterOptions(Value);
    tc::InternalSetFilter(*this);
    First();
  } else {
    TVrkDataSet::SetFilterOptions(Value);
  }
}

void TVrkBaseTable::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!Active()) {
    TVrkDataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  CheckBrowseMode();
  TVrkDataSet::SetOnFilterRecord(std::move(Value));
  if (Filtered()) {
    tc::InternalSetFilter(*this);
    First();
  }
}

void TVrkBaseTable::AssignFilterExpression(const TVrkExpr* Expression, bool Replace, bool NullIsUnknown) {
  CheckBrowseMode();
  FilterMgr->SetNullIsUnknown(NullIsUnknown);
  if (NullIsUnknown) FilterMgr->SetAddressOrder(true);
  TLockBracket bracket(*this, false);
  FilterMgr->ActivateWithExpr(this, Expression, Replace);
  bracket.Release();
  First();
}

bool TVrkBaseTable::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  UpdateCursorPos();
  bool found = false;
  const bool temporary = !Filtered();
  if (temporary) {
    TVrkDataSet::SetFiltered(true);
    tc::InternalSetFilter(*this);
  }
  {
    TTempState restore([&] {
      if (!temporary) return;
      tc::ResetFilter(*this);
      TVrkDataSet::SetFiltered(false);
    });
    if (GoForward) found = Restart ? tc::FirstRecord(*this) : tc::NextRecord(*this);
    else found = Restart ? tc::LastRecord(*this) : tc::PriorRecord(*this);
  }
  SetFound(found);
  if (found) ResyncToCurrent(true);
  return found;
}

// ---- Table operations -----------------------------------------------------------------------

void TVrkBaseTable::PrepareCreateTable() {
  const char* caller = "TVrkTable.CreateTable";
  if (!DataBase()) RaiseDatabaseError(kErrNoDatabase, caller);
  DataBase()->CheckConnected(Memory());
  if (!Memory() && DataBase()->InTransaction()) RaiseDatabaseError(kErrTransactionActive, caller);
  if (EncryptionLevel() != TEncryptionLevel::encNone && !DataBase()->UseEncryption())
    RaiseDatabaseError(kErrTableType, caller, "This database does not use/support encryption");
  if (Memory() && EncryptionLevel() != TEncryptionLevel::encNone) RaiseDatabaseError(kErrMemoryDatabase, caller);
  // A stored table holds no BCD field (the field type check of the internal field list).
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs().Items(i).DataType == plat::data::TFieldType::ftBCD)
      RaiseDatabaseError(kErrInvalidFieldType, "TInternalFieldItem.SetDataType",
                         std::string(plat::data::FieldTypeName(plat::data::TFieldType::ftBCD)));
  SetTableDef(Memory(), FieldDefs(), IndexDefs());
}

bool TVrkBaseTable::CreateTable() {
  CheckInactive();
  PrepareCreateTable();
  DoCreateTable();
  return true;
}

void TVrkBaseTable::EmptyTable() {
  CheckBrowseMode();
  CheckPrivilegePresent(TableDef->Privileges, privDeleteData);
  InternalEmptyTable();
  if (Filtered()) {
    tc::ResetFilter(*this);
    tc::InternalSetFilter(*this);
  }
  First();
}

void TVrkBaseTable::SetTableLock(bool Value) {
  CheckActive();
  if (Value == CallerTableLock && Value == WriteLocked) return;
  if (Value) {
    if (!WriteLocked) LockTableWrite();
    CallerTableLock = true;
  } else {
    CallerTableLock = false;
    UnlockTable();
  }
}

// ---- Blob stream ----------------------------------------------------------------------------

TBlobStream::TBlobStream(TField* Field, TBlobStreamMode Mode) : field_(Field), mode_(Mode) {
  dataSet_ = dynamic_cast<TVrkBaseTable*>(Field ? Field->DataSet() : nullptr);
  plat::data::Assert(dataSet_ != nullptr, kDataSetUnit, "Mismatch in calling dataset type");
  if (!dataSet_->GetActiveRecBuf(buffer_)) return;
  const bool calculated = Field->IsCalculated();
  if (!calculated && Mode != TBlobStreamMode::bmRead) {
    if (Field->ReadOnly())
      throw plat::data::EDatabaseError(
          plat::data::texts::FormatText(plat::data::texts::SFieldReadOnly, {Field->DisplayName()}));
    const TDataSetState s = dataSet_->State();
    if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert)
      throw plat::data::EDatabaseError(plat::data::texts::SNotEditing);
  }
  // bmRead and bmReadWrite start from the stored value; bmWrite starts empty.
  const int32_t index = dataSet_->TableFieldIndex(Field);
  if (Mode != TBlobStreamMode::bmWrite && index >= 0) {
    if (Mode == TBlobStreamMode::bmRead && dataSet_->ReadCachedBlob(buffer_, index, *this)) {
      cached_ = true;
    } else {
      bool isNull = false;
      dataSet_->GetFieldStream(buffer_, index, *this, isNull);
      if (Mode == TBlobStreamMode::bmRead) dataSet_->CacheBlob(buffer_, index, *this);
    }
  }
  // Loading is no change; bmWrite always stores (an untouched stream stores null).
  modified_ = Mode == TBlobStreamMode::bmWrite;
  if (Mode == TBlobStreamMode::bmWrite) Clear();
  SetPosition(0);
  opened_ = true;
}

TBlobStream::~TBlobStream() noexcept {
  if (closed_) return;
  try {
    Close();
  } catch (const std::exception& e) {
    DBLogger().Log("TBlobStream.Close", e.what());
  } catch (...) {
    DBLogger().Log("TBlobStream.Close", "Unknown error storing blob data");
  }
}

int64_t TBlobStream::Write(const void* Buffer, int64_t Count) {
  if (mode_ != TBlobStreamMode::bmRead) modified_ = true;
  return TMemoryStream::Write(Buffer, Count);
}

void TBlobStream::SetSize(int64_t NewSize) {
  if (mode_ != TBlobStreamMode::bmRead && NewSize != Size()) modified_ = true;
  TMemoryStream::SetSize(NewSize);
}

void TBlobStream::Close() {
  if (closed_) return;
  closed_ = true;
  if (mode_ == TBlobStreamMode::bmRead || !buffer_ || !modified_ || !opened_) return;
  SetPosition(0);
  field_->SetModified(true);
  const int32_t index = dataSet_->TableFieldIndex(field_);
  if (index >= 0) tc::SetFieldStreamFromRecBuf(*dataSet_, buffer_, index, *this, Size() == 0);
  SetPosition(0);
  dataSet_->NotifyFieldChanged(field_);
}

}  // namespace sarnov
