#include "engine/core/storage/vrkRecordLock.h"

#include <algorithm>
#include <cstddef>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkFile.h"

namespace sarnov {

static_assert(kTransactionLockBase + kMaxTableID < kRecordIntentBase && kRecordIntentBase + kMaxTableID < kRecordLockBase,
              "transaction bytes, intention bytes and record bytes keep apart");

TRecordLockMgr::TRecordLockMgr(int FileHandle_) : TWinLockMgr(FileHandle_, kRecordLockBase, 1) {}

TRecordLockMgr::TTableState* TRecordLockMgr::FindTable(uint32_t TableID) {
  for (size_t i = tables_.size(); i-- > 0;)
    if (tables_[i].TableID == TableID) return &tables_[i];
  return nullptr;
}

bool TRecordLockMgr::Escalated(uint32_t TableID) const {
  for (const TTableState& t : tables_)
    if (t.TableID == TableID) return t.Escalated;
  return false;
}

int TRecordLockMgr::LockRecord(uint32_t RecordID, uint32_t TableID, bool Kept) {
  if (FileHandle < 0) RaiseDatabaseError(8450, "TVrkFile.SetWriteLock", "File handle is invalid");
  TTableState* t = FindTable(TableID);
  if (t && (t->Escalated || Locks.Holds(RecordID))) return kLockWrite;
  if (!t) {
    // The first record of the table: its intention byte, shared with other holders of its
    // records; held exclusively by a transaction that escalated, it waits as a record does.
    if (!Retry([&] { return LockRegion(IntentAddress(TableID), 1, kLockRead); }))
      RaiseDatabaseError(err::LockTimeout, "TBaseLockMgr.SetWriteLock", WriteLockMessage);
    tables_.push_back(TTableState{TableID, 0, threshold_, false});
    t = &tables_.back();
  }
  try {
    SetWriteLock(RecordID, 0);
  } catch (...) {
    if (t->Records == 0) DropTable(TableID);
    throw;
  }
  if (!Kept) recordTable_[RecordID] = TableID;
  ++t->Records;
  if (Kept && t->Records >= t->NextEscalation) {
    // Converted in place, once and at once: a failure leaves the shared byte as it was.
    if (LockRegion(IntentAddress(TableID), 1, kLockWrite))
      t->Escalated = true;
    else
      t->NextEscalation += threshold_;
  }
  return kLockWrite;
}

void TRecordLockMgr::DropTable(uint32_t TableID) {
  UnlockRegion(IntentAddress(TableID), 1);
  for (size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i].TableID == TableID) {
      tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TRecordLockMgr::UnlockRecord(uint32_t RecordID) {
  Unlock(RecordID);
  const auto rec = recordTable_.find(RecordID);
  if (rec == recordTable_.end()) return;
  const uint32_t table = rec->second;
  recordTable_.erase(rec);
  TTableState* t = FindTable(table);
  if (!t) return;
  if (t->Records > 0) --t->Records;
  if (t->Records == 0 && !t->Escalated) DropTable(table);
}

// The intention bytes lie just below the record bytes with no other lock between them
// (vrkLockLayout.h): one unlock from the lowest intention byte to the highest record byte gives
// back everything.
void TRecordLockMgr::UnlockAll() {
  if (tables_.empty()) {
    TWinLockMgr::UnlockAll();
    recordTable_.clear();
    return;
  }
  if (FileHandle < 0) RaiseDatabaseError(8450, "TVrkFile.UnlockVrkFile", "File handle is invalid");
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const TTableState& t : tables_) {
    lo = std::min<uint64_t>(lo, IntentAddress(t.TableID));
    hi = std::max<uint64_t>(hi, uint64_t{IntentAddress(t.TableID)} + 1);
  }
  for (const TLockItem& it : Locks.Items) {
    lo = std::min<uint64_t>(lo, it.Address);
    hi = std::max<uint64_t>(hi, uint64_t{it.Address} + it.Size);
  }
  UnlockRegion(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo));
  ReleaseCount += Locks.Items.size();
  Locks.Clear();
  tables_.clear();
  recordTable_.clear();
}

}  // namespace sarnov
