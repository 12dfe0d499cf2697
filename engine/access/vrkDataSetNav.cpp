// TVrkDataSet: key search, navigation, positioning, read-ahead, ranges and filters.
#include <algorithm>
#include <cstring>

#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {

std::string Res(uint16_t Id) { return std::string(ResText(Id)); }

// Key-field states of a key record: 2 (below every value) -> 0, 4 (above) -> 2, else 1.
uint8_t StateOf(uint32_t NullByte) { return NullByte == kNullLow ? 0 : (NullByte == kNullHigh ? 2 : 1); }

}  // namespace

uint64_t TVrkDataSet::Now() const { return Clock ? Clock() : MonotonicMilliseconds(); }

// ---- Key search -----------------------------------------------------------------------------

void TVrkDataSet::SetCurrentFromIndex(TIndexItem& Index, uint32_t Address, TIndexItem* Current) {
  const TBTree& tree = Index.Tree();
  const uint8_t* entry = tree.PathValid() && tree.CursorKeyValid() ? Index.GetCurrentKeyBuf() : nullptr;
  ReadIndexedRecord(Index, entry, Address, RecBuf(), true);
  int64_t recNo = Index.GetRecNo();
  TIndexItem* current = Current ? Current : IndexMgr->CurrentIndex();
  if (current != &Index) {
    // Every index holds every record: one missing from the current index is damage.
    current->SetKeyFromRecBuf(RecBuf(), nullptr);
    if (current->FindKey(2) != 0 || current->GetRecordAddress() != Address)
      RaiseDatabaseErrorFmt(err::IndexCorrupt, "TVrkDataSet.InternalFind", "Key found but not in current index %s",
                            {current->IndexName});
    recNo = current->GetRecNo();
    entry = current->GetCurrentKeyBuf();
  }
  SetRecordTrailer(RecBuf(), static_cast<uint32_t>(recNo), Address);
  RecordState = 1;
  RememberEntry(entry, current);
}

void TVrkDataSet::ReadIndexedRecord(TIndexItem& Index, const uint8_t* Entry, uint32_t Address, uint8_t* Buffer,
                                    bool KeepCopy) {
  const char* caller = "TVrkDataSet.ReadIndexedRecord";
  const uint32_t size = TableDef->RecordSize;
  if (!RecordMgr->IOInterface->ContainsBlock(Address))
    RaiseDatabaseErrorFmt(err::IndexCorrupt, caller, "Index %s names a record outside the table (%u)",
                          {Index.IndexName, Address});
  // The record is checked where it lies in the page cache when its page is there (nothing
  // else uses the cache before it is copied); otherwise the current record is read aside and
  // checked there first, so a refused record leaves it as it was, and a read-ahead buffer,
  // dropped on failure, is read in place.
  const uint8_t* read = RecordMgr->IOInterface->CachedBlock(Address, size);
  if (!read) {
    uint8_t* into = Buffer;
    if (KeepCopy) {
      if (readAside_.size() != size) readAside_.resize(size);
      into = readAside_.data();
    }
    RecordMgr->ReadRecord(Address, into, false);
    read = into;
  }
  if (!OwnsRecord(read))
    RaiseDatabaseErrorFmt(err::IndexCorrupt, caller, "Index %s names no record of the table (%u)",
                          {Index.IndexName, Address});
  if (Entry) CheckRecordAgainstEntry(Index, Entry, Address, read);
  if (read != Buffer) std::memcpy(Buffer, read, size);
  if (KeepCopy) {
    std::vector<uint8_t>& last = RecordMgr->LastRecord;
    if (last.size() == size) std::memcpy(last.data(), Buffer, size);
    else last.assign(Buffer, Buffer + size);
    RecordMgr->BlobMgr->ResetStates();
  }
}

void TVrkDataSet::CheckRecordAgainstEntry(TIndexItem& Index, const uint8_t* Entry, uint32_t Address,
                                          const uint8_t* Record) {
  if (GetU32(Entry + kEntryAddressOffset) != Address || !Index.Tree().RecordHasKey(Record, Entry))
    RaiseDatabaseErrorFmt(err::IndexCorrupt, "TVrkDataSet.ReadIndexedRecord",
                          "The record differs from its entry in index %s (%u)", {Index.IndexName, Address});
}

void TVrkDataSet::RememberEntry(const uint8_t* Entry, TIndexItem* Current) {
  entryIndex_ = nullptr;
  if (!Entry) return;
  TIndexItem* current = Current ? Current : IndexMgr->CurrentIndex();
  const size_t m = static_cast<size_t>(current->MaximumKeySize);
  if (entry_.size() != m) entry_.resize(m);
  std::memcpy(entry_.data(), Entry, m);
  entryIndex_ = current;
  entryAddress_ = GetU32(Entry + kEntryAddressOffset);
  entryRecordID_ = GetU32(RecBuf() + kRecordIDOffset);
  entryUpdates_ = GetU32(RecBuf() + kRecordUpdateCountOffset);
}

const uint8_t* TVrkDataSet::EntryOfCurrent(const TIndexItem& Index) const {
  if (entryIndex_ != &Index || RecordState != 1 || entry_.size() != static_cast<size_t>(Index.MaximumKeySize)) return nullptr;
  const uint8_t* rec = recBuf_.data();
  if (GetCurrentRecordAddress() != entryAddress_ || GetU32(rec + TableDef->RecordSize + kTrailerKeyFlag) != 0 ||
      GetU32(rec + kRecordIDOffset) != entryRecordID_ || GetU32(rec + kRecordUpdateCountOffset) != entryUpdates_)
    return nullptr;
  return entry_.data();
}

void TVrkDataSet::CountWalkStep(int32_t Direction, uint32_t From, uint32_t FromID) {
  // A step that goes on from the record the last one reached continues its walk.
  if (Direction != walkDirection_ || From != walkAt_ || FromID != walkAtID_ || TableChanged()) walkSteps_ = 0;
  walkDirection_ = Direction;
  walkAt_ = GetCurrentRecordAddress();
  walkAtID_ = GetU32(RecBuf() + kRecordIDOffset);
  if (++walkSteps_ <= (ReadAhead.RecordCountValid ? ReadAhead.RecordCount : 0)) return;
  // Each step of a walk reaches a record further along its index: one that takes more
  // steps than the index holds records has come round again.
  if (walkSteps_ > IndexMgr->CurrentIndex()->GetRecordCount(true))
    RaiseDatabaseErrorFmt(err::IndexCorrupt, Direction > 0 ? "TVrkDataSet.NextRecord" : "TVrkDataSet.PriorRecord",
                          "A walk along index %s is longer than the index", {IndexMgr->CurrentIndexName()});
}

bool TVrkDataSet::InternalFind(int32_t Mode, const std::string& IndexName, const TSearchModifier* Modifier) {
  const char* caller = "TVrkDataSet.InternalFind";
  CheckOpen(caller);
  TIndexItem* index = IndexMgr->FindIndex(IndexName);
  if (!index) RaiseDatabaseErrorFmt(9997, caller, Res(rs::IndexName), {IndexName});
  return InternalFindIn(*index, Mode, Modifier, IndexMgr->CurrentIndex());
}

bool TVrkDataSet::InternalFindIn(TIndexItem& Index, int32_t Mode, const TSearchModifier* Modifier, TIndexItem* Current) {
  const char* caller = "TVrkDataSet.InternalFind";
  // A step of Next or Prior runs inside their bracket, which has just checked the header.
  TLockBracket bracket(*this, false, stepFromEntry_);
  TIndexItem* index = &Index;
  TIndexItem* current = Current;
  const std::string& IndexName = index->IndexName;
  bool found = false, stepped = false;
  const uint32_t recNo = GetRecNoFromRecBuf(RecBuf());
  // Stepping needs the index cursor still on RecBuf's record: same index, a known record
  // number and no change of the table since the cursor was placed.
  if (NavigationMode == 2 && index == current && recNo > 0 && !TableChanged() &&
      index->Tree().PathValid() && GetU32(RecBuf() + TableDef->RecordSize + kTrailerKeyFlag) == 0) {
    if (Mode != 0 && Mode != 2 && Mode != 4)
      RaiseDatabaseError(err::InternalError, caller, "Unexpected seek type in Internal Find");
    found = index->MoveBy(static_cast<int32_t>(static_cast<int64_t>(recNo) - index->GetRecNo()));
    if (found && Mode == 0) found = index->Prior();
    if (found && Mode == 4) found = index->Next();
  } else if (const uint8_t* entry = stepFromEntry_ && (Mode == 0 || Mode == 4) ? EntryOfCurrent(*index) : nullptr) {
    // Next and prior step from the current record's entry: a record that disagrees with
    // its entry can never send the walk back. While the index cursor still stands on that
    // entry (no change seen at the lock) the step goes along the leaf from there.
    stepped = !Modifier && !TableChanged() && index->CursorOn(entry);
    if (stepped) {
      found = Mode == 4 ? index->Next() : index->Prior();
    } else {
      index->SetKeyFromKeyBuf(entry, nullptr);
      TSearchModifier none;
      found = index->FindKeyEx(Mode, Modifier ? *Modifier : none) == 0;
    }
  } else {
    found = InternalSearchOnly(RecBuf(), Mode, Modifier, IndexName);
  }
  if (!stepFromEntry_) walkSteps_ = 0;  // a search starts a new walk
  // A walk that keeps stepping reads further ahead each time (see FillReadAhead).
  readAheadRun_ = stepped ? std::min(readAheadRun_ + 1, 4) : 0;
  const uint32_t address = found ? index->GetRecordAddress() : 0;
  found = found && address != 0;
  if (found) BecomeCurrent(*index, *current, address);
  bracket.Release();
  return found;
}

void TVrkDataSet::BecomeCurrent(TIndexItem& Index, TIndexItem& Current, uint32_t Address) {
  SetCurrentFromIndex(Index, Address, &Current);
  if (!ReadAhead.RecordCountValid) {
    ReadAhead.SetRecordCount(static_cast<int32_t>(Current.GetRecordCount(false)));
    ReadAhead.SetRecordCountValid(true);
  }
  if (ReadAheadEnabled && readAheadCount_ >= 2 && !ReadAhead.FindRecord(Address)) FillReadAhead();
  ReadAheadDirection = 3;
}

bool TVrkDataSet::SearchInRange(int32_t Mode, const std::string& IndexName, const TSearchModifier* Modifier) {
  bool found = InternalFind(Mode, IndexName, Modifier);
  if (found && RangeActive) {
    if (!RangeValid) return false;
    std::vector<uint8_t> key(kMaxKeySize + 1);
    IndexMgr->CurrentIndex()->GetKeyFromRecBuf(key.data(), RecBuf(), nullptr);
    if (!KeyInRange(key.data(), 1)) {
      found = (Mode == 0 || Mode == 1 || Mode == 5) && MoveToRangeEnd(1);
      if (found) IndexMgr->CurrentIndex()->GetKeyFromRecBuf(key.data(), RecBuf(), nullptr);
    }
    if (found && !KeyInRange(key.data(), 0)) found = (Mode == 3 || Mode == 4 || Mode == 5) && MoveToRangeEnd(0);
  }
  if (found && Filtered() && FilterMgr->Active) {
    const uint32_t current = GetCurrentRecordAddress();
    // The record found already lies in the direction of Mode: the nearest filtered one
    // at or beyond it.
    const int32_t nearest = Mode <= 1 ? 1 : (Mode == 2 ? 2 : (Mode == 5 ? 5 : 3));
    const uint32_t address = FilterMgr->FindNearestRecAddr(current, nearest);
    if (address == 0) return false;
    if (address != current) found = SetToRecord(address, nullptr, true, true);
  }
  return found;
}

bool TVrkDataSet::SearchRecord(const uint8_t* KeyRec, int32_t Mode, bool StayOnFailure, const TSearchModifier* Modifier,
                               const std::string& IndexName) {
  CheckOpen("TVrkDataSet.SearchRecord");
  LoadRecordBuffer(KeyRec);
  const bool found = SearchInRange(Mode, IndexName, Modifier);
  if (!found && StayOnFailure) FindLastReadRecord(5, RecBuf());
  return found;
}

// ---- First, last, next, prior --------------------------------------------------------------

bool TVrkDataSet::FirstRecord() { return EndRecord(false, "TVrkDataSet.FirstRecord"); }

bool TVrkDataSet::LastRecord() { return EndRecord(true, "TVrkDataSet.LastRecord"); }

bool TVrkDataSet::EndRecord(bool Last, const char* Caller) {
  CheckOpen(Caller);
  walkSteps_ = 0;
  if (Filtered() && FilterMgr->Active) return FilteredMove(Last ? 2 : 0, 0);
  TLockBracket bracket(*this, false);
  if (Last)
    InitHighKeyRecord(RecBuf());
  else
    InitLowKeyRecord(RecBuf());
  bool found = false;
  if (RangeActive) {
    if (RangeValid && MoveToRangeEnd(Last ? 1 : 0)) {
      std::vector<uint8_t> key(kMaxKeySize + 1);
      IndexMgr->CurrentIndex()->GetKeyFromRecBuf(key.data(), RecBuf(), nullptr);
      found = KeyInRange(key.data(), Last ? 0 : 1);
    }
  } else {
    found = SearchInRange(Last ? 1 : 3, IndexMgr->CurrentIndexName());
  }
  bracket.Release();
  return found;
}

bool TVrkDataSet::NextRecord() { return StepRecord(true); }

bool TVrkDataSet::PriorRecord() { return StepRecord(false); }

bool TVrkDataSet::StepRecord(bool Forward) {
  CheckOpen(Forward ? "TVrkDataSet.NextRecord" : "TVrkDataSet.PriorRecord");
  const int32_t direction = Forward ? 1 : -1;
  if (Filtered() && FilterMgr->Active) return FilteredMove(1, direction);
  TLockBracket bracket(*this, false);
  const uint32_t from = GetCurrentRecordAddress(), fromID = GetU32(RecBuf() + kRecordIDOffset);
  bool found = FetchReadAhead(Forward ? 2 : 1);
  if (!found) {
    ReadAheadDirection = Forward ? 2 : 1;
    // A step out of the range leaves the dataset where it was (the copies reuse their storage).
    if (RangeActive) {
      navSaved_.assign(RecBuf(), RecBuf() + RecBufSize);
      navSavedLast_.assign(RecordMgr->LastRecord.begin(), RecordMgr->LastRecord.end());
    }
    TIndexItem* current = IndexMgr->CurrentIndex();
    // The direct step: the index cursor still stands on the current record's entry (no change
    // seen at this lock), so it goes one entry along the leaf, as InternalFindIn's step from
    // the entry does when it finds the same (a walk inside one navigation takes its own way).
    const uint8_t* entry = NavigationMode != 2 && !TableChanged() ? EntryOfCurrent(*current) : nullptr;
    if (entry && current->CursorOn(entry)) {
      found = Forward ? current->Next() : current->Prior();
      readAheadRun_ = std::min(readAheadRun_ + 1, 4);
      const uint32_t address = found ? current->GetRecordAddress() : 0;
      found = address != 0;
      if (found) BecomeCurrent(*current, *current, address);
    } else {
      stepFromEntry_ = true;
      try {
        found = InternalFindIn(*current, Forward ? 4 : 0, nullptr, current);
      } catch (...) {
        stepFromEntry_ = false;
        throw;
      }
      stepFromEntry_ = false;
    }
    if (found && RangeActive) {
      navKey_.resize(kMaxKeySize + 1);
      IndexMgr->CurrentIndex()->GetKeyFromRecBuf(navKey_.data(), RecBuf(), nullptr);
      found = RangeValid && KeyInRange(navKey_.data(), 0) && KeyInRange(navKey_.data(), 1);
      if (!found) {
        std::memcpy(RecBuf(), navSaved_.data(), RecBufSize);
        RecordMgr->LastRecord.assign(navSavedLast_.begin(), navSavedLast_.end());
      }
    }
  }
  if (found) CountWalkStep(direction, from, fromID);
  if (found && NavigationMode == 1) NavigationMode = 2;
  bracket.Release();
  return found;
}

// ---- Read-ahead -----------------------------------------------------------------------------

void TVrkDataSet::FillReadAhead() {
  if (!ReadAheadEnabled || ReadAheadDirection < 1 || ReadAheadDirection > 3 || readAheadCount_ < 2) return;
  ReadAhead.Invalidate();
  TIndexItem& index = *IndexMgr->CurrentIndex();
  // A walk stepping along the index doubles its fills, up to 16 times the buffer count.
  const int32_t count = ReadAheadDirection == 3 ? readAheadCount_ : readAheadCount_ << readAheadRun_;
  index.FillReadAheadBuffer(ReadAheadDirection, count, ReadAhead);
  ReadAhead.SetFillTime(Now());
  // Each record's key is compared with its entry when it is taken from the buffer.
  for (int32_t i = 0; i < ReadAhead.Count(); ++i) {
    TReadAheadItem* item = ReadAhead.GetItem(i);
    try {
      ReadIndexedRecord(index, nullptr, item->RecordAddress, item->RecBuf, false);
    } catch (...) {
      ReadAhead.Invalidate();
      throw;
    }
    SetRecordTrailer(item->RecBuf, static_cast<uint32_t>(item->Value), item->RecordAddress);
  }
  if (RangeActive && ReadAhead.Count() > 0) {
    if (!RangeValid) {
      ReadAhead.Invalidate();
      return;
    }
    navKey_.resize(kMaxKeySize + 1);
    auto inRange = [&](TReadAheadItem* Item) {
      index.GetKeyFromRecBuf(navKey_.data(), Item->RecBuf, nullptr);
      return KeyInRange(navKey_.data(), 0) && KeyInRange(navKey_.data(), 1);
    };
    if (!inRange(ReadAhead.GetItem(0)) || !inRange(ReadAhead.Last())) {
      for (int32_t i = ReadAhead.Count() - 1; i >= 0; --i)
        if (!inRange(ReadAhead.GetItem(i))) ReadAhead.Delete(i);
      for (int32_t i = 1; i < ReadAhead.Count(); ++i)
        plat::data::Assert(ReadAhead.GetItem(i)->Value == ReadAhead.GetItem(i - 1)->Value + 1, kDataSetUnit,
                           "Read ahead buffer recno's are out of sync");
    }
  }
}

bool TVrkDataSet::FetchReadAheadItem(uint8_t Direction) {
  if (ReadAhead.Count() == 0) {
    // As IsValid would: nothing to serve (the buffer is left invalidated).
    if (ReadAhead.FillTime != 0 || ReadAhead.Cursor != 0) ReadAhead.Invalidate();
    return false;
  }
  if (!ReadAhead.IsValid(Now())) return false;
  const uint32_t address = GetCurrentRecordAddress();
  if (address == 0 || RecordState != 1) return false;
  TReadAheadItem* item = Direction == 3   ? ReadAhead.FindRecord(address)
                         : Direction == 1 ? ReadAhead.PriorItem(address)
                                          : ReadAhead.NextItem(address);
  if (!item) return false;
  TIndexItem& index = *IndexMgr->CurrentIndex();
  const bool keys = ReadAhead.KeyBufferSize >= static_cast<uint32_t>(index.MaximumKeySize);
  if (keys) CheckRecordAgainstEntry(index, item->KeyBuf, item->RecordAddress, item->RecBuf);
  std::memcpy(RecBuf(), item->RecBuf, RecBufSize);
  SetRecordTrailer(RecBuf(), static_cast<uint32_t>(item->Value), item->RecordAddress);
  // The record read last is the one the next write or refresh looks for.
  RecordMgr->LastRecord.assign(RecBuf(), RecBuf() + TableDef->RecordSize);
  RecordMgr->BlobMgr->ResetStates();
  RecordState = 1;
  RememberEntry(keys ? item->KeyBuf : nullptr, &index);
  return true;
}

// ---- Navigation bracket and framework slots -------------------------------------------------

void TVrkDataSet::ResetNavigation() {
  NavigationDepth = 0;
  NavigationMode = 0;
}

namespace {
template <typename F>
auto InNavigation(TVrkDataSet& D, F&& Body) {
  D.BeginNavigation(1);
  try {
    auto r = Body();
    D.EndNavigation();
    return r;
  } catch (...) {
    D.EndNavigation();
    throw;
  }
}
}  // namespace

int TVrkDataSet::GetNextRecords() {
  return InNavigation(*this, [&] { return TDataSet::GetNextRecords(); });
}
bool TVrkDataSet::GetNextRecord() {
  return InNavigation(*this, [&] { return TDataSet::GetNextRecord(); });
}
int TVrkDataSet::GetPriorRecords() {
  return InNavigation(*this, [&] { return TDataSet::GetPriorRecords(); });
}
bool TVrkDataSet::GetPriorRecord() {
  return InNavigation(*this, [&] { return TDataSet::GetPriorRecord(); });
}

bool TVrkDataSet::IsSequenced() { return !Filtered(); }

void TVrkDataSet::Resync(plat::data::TResyncModes Mode) {
  ReadAheadEnabled = !memory_;
  readAheadCount_ = BufferCount();
  BeginNavigation(1);
  try {
    if (!ReadLocked && !WriteLocked) LockTableRead();
    if (Active()) TDataSet::Resync(Mode);
  } catch (...) {
    try {
      if (!CallerTableLock) UnlockTable();
    } catch (...) {
    }
    ResetNavigation();
    throw;
  }
  try {
    if (!CallerTableLock) UnlockTable();
  } catch (...) {
    ResetNavigation();
    throw;
  }
  ResetNavigation();
}

// ---- Positioning ----------------------------------------------------------------------------

namespace {
// Record id 0: no identity given.
bool SlotHolds(const TVrkDataSet& D, const uint8_t* Read, uint32_t ExpectedId) {
  if (!D.OwnsRecord(Read)) return false;
  return ExpectedId == 0 || bytes::GetU32(Read + kRecordIDOffset) == ExpectedId;
}
}  // namespace

bool TVrkDataSet::SetToRecord(uint32_t Address, const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion) {
  const uint32_t id = Buffer ? GetU32(Buffer + kRecordIDOffset) : 0;
  return SetToRecordChecked(Address, Buffer, MakeCurrent, CheckVersion, id);
}

bool TVrkDataSet::SetToRecordChecked(uint32_t Address, const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion,
                                     uint32_t ExpectedId) {
  const char* caller = "TVrkDataSet.SetToRecord";
  CheckOpen(caller);
  if (Address == 0) RaiseDatabaseError(err::InternalError, caller, "Invalid address of 0 for SetToRecord");
  TLockBracket bracket(*this, false);
  bool owned = false;
  if (RecordMgr->IOInterface->ContainsBlock(Address)) {
    RecordMgr->ReadRecord(Address, RecBuf(), false);
    owned = SlotHolds(*this, RecBuf(), ExpectedId);
  }
  int32_t mode = 2;
  if (owned) {
    // The record read just now, under the same lock, is the one made current.
    if (MakeCurrent) RecordMgr->KeepCopy(RecBuf());
    PutU32(RecBuf() + TableDef->RecordSize + kTrailerKeyFlag, 0);
    if (CheckVersion && Buffer && GetU32(Buffer + kRecordUpdateCountOffset) != GetUpdateCounter())
      RaiseDatabaseError(8708, caller);
  } else {
    mode = 5;
    if (Buffer) std::memcpy(RecBuf(), Buffer, RecBufSize);
    else RecordMgr->CopyLastRecord(RecBuf());
    PutU32(RecBuf() + TableDef->RecordSize + kTrailerKeyFlag, 0);
  }
  bool result = true;
  walkSteps_ = 0;
  if (MakeCurrent) {
    TIndexItem& index = *IndexMgr->CurrentIndex();
    // Exact: the index disagrees with the record; nearest: the table is empty.
    if (!InternalSearchOnly(RecBuf(), mode, nullptr, index.IndexName)) RaiseDatabaseError(8708, caller);
    uint32_t address = index.GetRecordAddress();
    if (mode == 5) {
      if (address == 0)
        RaiseDatabaseError(err::IndexCorrupt, caller, "The record cannot be found - the address is invalid");
      ReadIndexedRecord(index, index.GetCurrentKeyBuf(), address, RecBuf(), true);
    } else if (address != Address) {
      // The record's own key leads to another record.
      RaiseDatabaseErrorFmt(err::IndexCorrupt, caller, "The record differs from its entry in index %s (%u)",
                            {index.IndexName, Address});
    }
    RecordState = 1;
    SetRecordTrailer(RecBuf(), static_cast<uint32_t>(index.GetRecNo()), address);
    RememberEntry(index.GetCurrentKeyBuf());
    if (Filtered() && FilterMgr->Active) result = FilterMgr->IsRecordInFilter(address);
  }
  bracket.Release();
  return result;
}

void TVrkDataSet::TakeCurrentRecord(const uint8_t* Image, uint32_t Address, uint32_t RecNo) {
  const uint32_t size = TableDef->RecordSize;
  std::memcpy(RecBuf(), Image, size);
  SetRecordTrailer(RecBuf(), RecNo, Address);
  RecordState = 1;
  entryIndex_ = nullptr;
  walkSteps_ = 0;
  std::vector<uint8_t>& last = RecordMgr->LastRecord;
  if (last.size() == size) std::memcpy(last.data(), Image, size);
  else last.assign(Image, Image + size);
  RecordMgr->BlobMgr->ResetStates();
}

bool TVrkDataSet::GotoBookmarkAddress(const uint8_t* Bookmark) {
  CheckOpen("TVrkDataSet.GotoBookmarkAddress");
  if (!Bookmark) return false;
  const uint32_t id = GetU32(Bookmark + 4);
  return SetToRecordChecked(GetU32(Bookmark), nullptr, true, false, id == 0 ? 0xFFFFFFFFu : id);
}

bool TVrkDataSet::SetToRecordOfBuffer(const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion) {
  return SetToRecord(GetU32(Buffer + TableDef->RecordSize + kTrailerAddress), Buffer, MakeCurrent, CheckVersion);
}

bool TVrkDataSet::DataSetSetToFlags(uint32_t Address, uint32_t UpdateCounter, uint8_t* Target) {
  const bool ok = SetToRecord(Address, nullptr, true, false);
  if (!ok || GetUpdateCounter() != UpdateCounter) RaiseDatabaseError(8708, "TVrkDataSet.DataSetSetToFlags");
  if (Target) std::memcpy(Target, RecBuf(), RecBufSize);
  return true;
}

bool TVrkDataSet::RefreshRecord(uint8_t* Buffer, bool Exact) {
  CheckOpen("TVrkDataSet.RefreshRecord");
  TLockBracket bracket(*this, false);
  ReadAhead.Invalidate();
  const bool found = FindLastReadRecord(Exact ? 2 : 5, Buffer) != 0;
  bracket.Release();
  return found;
}

// ---- Record numbers and counts --------------------------------------------------------------

namespace {
// 1-based position of Address in the filtered list, 0 when absent.
int32_t FilteredPosition(TFilterMgr& F, uint32_t Address) {
  const auto& list = F.GetResultList();
  auto it = std::find(list.begin(), list.end(), Address);
  return it == list.end() ? 0 : static_cast<int32_t>(it - list.begin()) + 1;
}
}  // namespace

int32_t TVrkDataSet::GetRelativeRecNo(const uint8_t* Buffer) {
  CheckOpen("TVrkDataSet.GetRelativeRecNo");
  // While filtered a record number is the position in the filtered list, which is
  // already limited to the range.
  if (Filtered() && FilterMgr->Active) {
    if (dataBase_ && dataBase_->BulkRead()) return static_cast<int32_t>(GetRecNoFromRecBuf(Buffer));
    return FilteredPosition(*FilterMgr, GetU32(Buffer + TableDef->RecordSize + kTrailerAddress));
  }
  int32_t recNo = static_cast<int32_t>(GetRecNoFromRecBuf(Buffer));
  if (RangeActive) {
    const int32_t start = GetRangeEndRecNo(0);
    if (start >= 1) recNo = recNo - start + 1;
  }
  return recNo;
}

int32_t TVrkDataSet::GetIndexRecordCount() {
  // The lock notices another writer's change, which drops the stored count.
  TLockBracket bracket(*this, false);
  if (ReadAhead.RecordCountValid) return ReadAhead.RecordCount;
  const int64_t count = IndexMgr->CurrentIndex()->GetRecordCount(true);
  // Every index holds one entry per record: counts that differ come from a damaged tree.
  for (int32_t i = 0; i < IndexMgr->Count(); ++i)
    if (TIndexItem* other = IndexMgr->GetItem(i); other->GetRecordCount(true) != count)
      RaiseDatabaseErrorFmt(err::IndexCorrupt, "TVrkDataSet.GetIndexRecordCount",
                            "Index %s holds another number of records than index %s",
                            {other->IndexName, IndexMgr->CurrentIndexName()});
  const int32_t n = static_cast<int32_t>(count);
  ReadAhead.SetRecordCount(n);
  ReadAhead.SetRecordCountValid(true);
  bracket.Release();
  return n;
}

int32_t TVrkDataSet::GetRecordCountInView() {
  if (!cursorOpen_) return 0;
  if (Filtered() && FilterMgr->Active) {
    TLockBracket bracket(*this, false);
    const int32_t n = FilterMgr->GetRecordCount();
    bracket.Release();
    return n;
  }
  if (!RangeActive) return GetIndexRecordCount();
  if (!RangeValid) return 0;
  TLockBracket bracket(*this, false);
  const int32_t first = GetRangeEndRecNo(0), last = GetRangeEndRecNo(1);
  bracket.Release();
  const int32_t n = first >= 1 && last >= 1 ? std::max(0, last - first + 1) : 0;
  if (n > 0 && GetRecNo() == 0) DBLogger().Log(tableName_, "Invalid recno/count. Resetting to range start");
  return n;
}

int32_t TVrkDataSet::InternalSetRecNo(int32_t RecNo) {
  CheckOpen("TVrkDataSet.SetRecNo");
  if (RecNo < 1) return -1;
  TLockBracket bracket(*this, false);
  uint32_t address = 0;
  if (Filtered() && FilterMgr->Active) {
    // The n-th record of the filtered list (the list is limited to the range).
    const auto& list = FilterMgr->GetResultList();
    if (static_cast<size_t>(RecNo) <= list.size()) address = list[static_cast<size_t>(RecNo - 1)];
  } else {
    int32_t last = 0;
    if (RangeActive) {
      last = GetRangeEndRecNo(1);
      const int32_t first = GetRangeEndRecNo(0);
      if (first > 0) RecNo = first + RecNo - 1;
    } else {
      last = GetIndexRecordCount();
    }
    if (RecNo >= 1 && RecNo <= last) address = IndexMgr->CurrentIndex()->GetAddrOfRecNo(RecNo);
  }
  // The index names this record: one that lies past the end of the file (cut short) is an
  // error, never a quiet stay on the record before.
  if (address != 0 && !RecordMgr->IOInterface->ContainsBlock(address))
    RaiseDatabaseError(err::DiskReadFailure, "TVrkDataSet.SetRecNo",
                       "Record " + std::to_string(RecNo) + " lies past the end of the file");
  int32_t result = -1;
  if (address != 0) {
    SetToRecord(address, nullptr, true, false);
    result = static_cast<int32_t>(address);
  }
  bracket.Release();
  return result;
}

// ---- Ranges ---------------------------------------------------------------------------------

void TVrkDataSet::InitRangeKeyRecord(int32_t Which) {
  uint8_t* rec = RangeRec(Which);
  if (!rec) return;
  const uint8_t state = Which == 0 ? kNullLow : kNullHigh;
  TInternalFields& f = *TableDef->InternalFields;
  for (int32_t i = 0; i < f.Count(); ++i) rec[f.GetItem(i)->NullFlagOffset] = state;
}

void TVrkDataSet::ResetRange() {
  RangeActive = false;
  RangeValid = false;
  for (int32_t i = 0; i < 2; ++i) {
    if (!RangeRec(i)) continue;
    std::memset(RangeRec(i), 0, RecBufSize);
    InitRangeKeyRecord(i);
    PutU32(RangeRec(i) + TableDef->RecordSize + kTrailerKeyFlag, i == 0 ? kNullLow : kNullHigh);
  }
}

void TVrkDataSet::ApplyRange(bool Active) {
  CheckOpen("TVrkDataSet.ApplyRange");
  if (Active) {
    TIndexItem& index = *IndexMgr->CurrentIndex();
    TModifierList states[2];
    for (int32_t i = 0; i < 2; ++i) {
      const uint8_t open = i == 0 ? kNullLow : kNullHigh;
      RangeKeyStates[i].clear();
      for (int32_t k = 0; k < index.KeyFields.Count(); ++k) {
        const TKeyFieldItem& key = *index.KeyFields[k];
        const uint32_t n = key.PhysicalFieldNo >= 0 ? RangeRec(i)[key.NullFlagOffset] : open;
        RangeKeyStates[i].push_back(StateOf(n));
        states[i].push_back(StateOf(n));
      }
      index.GetKeyFromRecBuf(RangeKey(i), RangeRec(i), &states[i]);
    }
    RangeValid = index.CompareKeys(RangeKey(0), RangeKey(1), &states[0], &states[1]) <= 0;
  } else {
    ResetRange();
  }
  RangeActive = Active;
  RangeRecNoKnown[0] = RangeRecNoKnown[1] = false;
  if (Filtered() && FilterMgr->Active) {
    TLockBracket bracket(*this, false);
    FilterMgr->Refilter();
    bracket.Release();
  }
  ReadAhead.Invalidate();
}

int32_t TVrkDataSet::GetRangeEndRecNo(int32_t Which) {
  if (!RangeActive || !RangeValid) return 0;
  TLockBracket bracket(*this, false);
  if (RangeRecNoKnown[Which]) return static_cast<int32_t>(GetRecNoFromRecBuf(RangeRec(Which)));
  TIndexItem* index = IndexMgr->FindIndex(IndexMgr->CurrentIndexName());
  if (!index)
    RaiseDatabaseErrorFmt(9997, "TVrkDataSet.GetRangeEndRecNo", Res(rs::IndexName), {IndexMgr->CurrentIndexName()});
  TModifierList states(RangeKeyStates[Which].begin(), RangeKeyStates[Which].end());
  index->SetKeyFromKeyBuf(RangeKey(Which), &states);
  int32_t recNo = 0;
  if (index->FindKey(Which == 0 ? 3 : 1) == 0 && index->GetRecordAddress() != 0) {
    recNo = static_cast<int32_t>(index->GetRecNo());
    uint8_t* t = RangeRec(Which) + TableDef->RecordSize;
    PutU32(t + kTrailerAddress, index->GetRecordAddress());
    PutU32(t + kTrailerRecNo, static_cast<uint32_t>(recNo));
    RangeRecNoKnown[Which] = true;
  }
  // Put the index cursor back on the current record (stepping relies on it).
  if (RecordState == 1 && GetCurrentRecordAddress() != 0) {
    index->SetKeyFromRecBuf(RecBuf(), nullptr);
    index->FindKey(2);
  }
  bracket.Release();
  return recNo;
}

bool TVrkDataSet::MoveToRangeEnd(int32_t Which) {
  walkSteps_ = 0;
  TIndexItem* index = IndexMgr->FindIndex(IndexMgr->CurrentIndexName());
  if (!index)
    RaiseDatabaseErrorFmt(9997, "TVrkDataSet.MoveToRangeEnd", Res(rs::IndexName), {IndexMgr->CurrentIndexName()});
  TLockBracket bracket(*this, false);
  TModifierList states(RangeKeyStates[Which].begin(), RangeKeyStates[Which].end());
  index->SetKeyFromKeyBuf(RangeKey(Which), &states);
  bool found = false;
  if (index->FindKey(Which == 0 ? 3 : 1) == 0) {
    const uint32_t address = index->GetRecordAddress();
    if (address != 0) {
      SetCurrentFromIndex(*index, address);
      uint8_t* t = RangeRec(Which) + TableDef->RecordSize;
      PutU32(t + kTrailerAddress, address);
      PutU32(t + kTrailerRecNo, GetRecNoFromRecBuf(RecBuf()));
      RangeRecNoKnown[Which] = true;
      found = true;
    }
  }
  bracket.Release();
  return found;
}

bool TVrkDataSet::KeyInRange(const uint8_t* Key, int32_t Which) {
  TIndexItem& index = *IndexMgr->CurrentIndex();
  TModifierList& states = rangeStates_[Which];
  states.assign(RangeKeyStates[Which].begin(), RangeKeyStates[Which].end());
  const int32_t c = index.CompareKeys(RangeKey(Which), Key, &states, nullptr);
  return Which == 0 ? c <= 0 : c >= 0;
}

bool TVrkDataSet::CheckInRange() {
  if (!RangeActive || !RangeValid) return true;
  std::vector<uint8_t> key(kMaxKeySize + 1);
  IndexMgr->CurrentIndex()->GetKeyFromRecBuf(key.data(), RecBuf(), nullptr);
  if (!KeyInRange(key.data(), 0)) {
    MoveToRangeEnd(0);
    return false;
  }
  if (!KeyInRange(key.data(), 1)) {
    MoveToRangeEnd(1);
    return false;
  }
  return true;
}

// ---- Filters --------------------------------------------------------------------------------

void TVrkDataSet::InternalSetFilter() {
  const bool hasText = !Filter().empty();
  const bool hasHandler = static_cast<bool>(OnFilterRecord());
  uint8_t options = 0;
  if (FilterOptions().Has(plat::data::TFilterOption::foCaseInsensitive)) options |= foCaseInsensitive;
  if (FilterOptions().Has(plat::data::TFilterOption::foNoPartialCompare)) options |= foNoPartialCompare;
  if (FilterMgr->Active &&
      (FilterMgr->FilterText != Filter() || FilterMgr->FilterOptions != options || (!hasText && !hasHandler)))
    FilterMgr->Deactivate();
  if (!hasText && !hasHandler) return;
  TLockBracket bracket(*this, false);
  if (!FilterMgr->Active) {
    if (!FilterMgr->Activate(this)) {
      const std::string text = FilterMgr->ErrorText;
      FilterMgr->Deactivate();
      RaiseDatabaseError(10051, "TVrkDataSet.InternalSetFilter", text);
    }
  } else {
    FilterMgr->Refilter();
  }
  bracket.Release();
}

void TVrkDataSet::RefreshFilterList(bool Flag) {
  if (!Flag || !Filtered() || !FilterMgr->Active) return;
  std::vector<uint8_t> saved(RecBuf(), RecBuf() + RecBufSize);
  const uint8_t state = RecordState;
  FilterMgr->Refilter();
  std::memcpy(RecBuf(), saved.data(), RecBufSize);
  RecordState = state;
}

void TVrkDataSet::ResetFilter() {
  FilterMgr->SetAddressOrder(dataBase_ && dataBase_->BulkRead());
  FilterMgr->Deactivate();
}

bool TVrkDataSet::FilteredMove(int32_t How, int32_t Delta) {
  CheckOpen("TVrkDataSet.FilteredMove");
  walkSteps_ = 0;
  const bool bulk = dataBase_ && dataBase_->BulkRead();
  std::unique_ptr<TLockBracket> bracket;
  if (!bulk) bracket = std::make_unique<TLockBracket>(*this, false);
  uint32_t start = How == 1 ? GetCurrentRecordAddress() : FilterMgr->GetFirstOrLast(How == 0);
  uint32_t address = 0;
  if (start != 0) {
    if (!FilterMgr->IsRecordInFilter(start)) address = FilterMgr->FindNearestRecAddr(start, Delta < 0 ? 0 : 4);
    else address = Delta != 0 ? FilterMgr->MoveBy(start, Delta) : start;
  }
  bool found = false;
  if (address != 0) {
    const uint32_t recNo = bulk ? address : static_cast<uint32_t>(FilteredPosition(*FilterMgr, address));
    RecordMgr->ReadRecord(address, RecBuf(), true);
    SetRecordTrailer(RecBuf(), recNo, address);
    RecordState = 1;
    found = true;
  }
  if (bracket) bracket->Release();
  return found;
}

}  // namespace sarnov
