#include "engine/core/storage/vrkRecordLock.h"

#include <algorithm>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkFile.h"

namespace sarnov {

static_assert(kTransactionLockBase + kMaxTableID < kRecordIntentBase && kRecordIntentBase + kMaxTableID < kRecordLockBase,
              "transaction bytes, intention bytes and record bytes keep apart");

TRecordLockMgr::TRecordLockMgr(int FileHandle_) : TWinLockMgr(FileHandle_, kRecordLockBase, 1) {}

bool TRecordLockMgr::Escalated(uint32_t TableID) const {
  const auto at = tables_.find(TableID);
  return at != tables_.end() && at->second.Escalated;
}

int TRecordLockMgr::LockRecord(uint32_t RecordID, uint32_t TableID, bool Kept) {
  if (FileHandle < 0) RaiseDatabaseError(8450, "TVrkFile.SetWriteLock", "File handle is invalid");
  auto [at, fresh] = tables_.try_emplace(TableID, TTableState{0, threshold_, false});
  TTableState& t = at->second;
  if (t.Escalated || Locks.Holds(RecordID)) return kLockWrite;
  if (fresh) {
    // The first record of the table: its intention byte, shared with other holders of its
    // records; held exclusively by a transaction that escalated, it waits as a record does.
    if (!Retry([&] { return LockRegion(IntentAddress(TableID), 1, kLockRead); })) {
      tables_.erase(at);
      RaiseDatabaseError(err::LockTimeout, "TBaseLockMgr.SetWriteLock", WriteLockMessage);
    }
  }
  try {
    SetWriteLock(RecordID, 0);
  } catch (...) {
    if (tables_.at(TableID).Records == 0) DropTable(TableID);
    throw;
  }
  recordTable_[RecordID] = TableID;
  TTableState& held = tables_.at(TableID);
  ++held.Records;
  if (Kept && held.Records >= held.NextEscalation) {
    // Converted in place, once and at once: a failure leaves the shared byte as it was.
    if (LockRegion(IntentAddress(TableID), 1, kLockWrite))
      held.Escalated = true;
    else
      held.NextEscalation += threshold_;
  }
  return kLockWrite;
}

void TRecordLockMgr::DropTable(uint32_t TableID) {
  UnlockRegion(IntentAddress(TableID), 1);
  tables_.erase(TableID);
}

void TRecordLockMgr::UnlockRecord(uint32_t RecordID) {
  Unlock(RecordID);
  const auto rec = recordTable_.find(RecordID);
  if (rec == recordTable_.end()) return;
  const uint32_t table = rec->second;
  recordTable_.erase(rec);
  const auto at = tables_.find(table);
  if (at == tables_.end()) return;
  if (at->second.Records > 0) --at->second.Records;
  if (at->second.Records == 0 && !at->second.Escalated) DropTable(table);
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
  for (const auto& [table, state] : tables_) {
    lo = std::min<uint64_t>(lo, IntentAddress(table));
    hi = std::max<uint64_t>(hi, uint64_t{IntentAddress(table)} + 1);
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
