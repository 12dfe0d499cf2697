// Record locks, with escalation to the table in long transactions.
//
// A record lock is an exclusive byte at kRecordLockBase + record id. Whoever holds record locks
// of a table also holds the table's record-intention byte (kRecordIntentBase + table id)
// shared. The system keeps one list of byte-range locks per file and walks it at each new lock,
// so a transaction holding thousands of record bytes would pay for every one of them at each
// new lock. Instead, a transaction that reaches kRecordEscalationThreshold record locks in one
// table converts its intention byte to exclusive: from then on it holds the table's records as
// a whole and takes no more record bytes of it, so its cost per lock no longer grows. The
// conversion is tried once, without waiting, each time the count passes another multiple of the
// threshold: while another connection holds a record of the table (an edit in progress), the
// transaction goes on with record bytes and that edit is left alone.
//
// What other connections see: while a transaction holds a table escalated, every record lock
// they ask of that table waits, and fails as a record lock does (10249 with the record-lock
// text), until the transaction ends; below the threshold only the records it touched are
// locked. Locks are byte-range locks of each connection's own open of the lock file, so two
// connections of one process exclude each other as two processes do, and a process's death
// gives back all it held.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/storage/vrkLock.h"

namespace sarnov {

constexpr uint32_t kRecordEscalationThreshold = 256;

class TRecordLockMgr : public TWinLockMgr {
public:
  explicit TRecordLockMgr(int FileHandle);

  // Locks record RecordID of table TableID for writing; waits and fails as SetWriteLock does,
  // with the write-lock message. Kept: the lock lasts until UnlockAll (a transaction's record
  // locks), and the table may be escalated.
  int LockRecord(uint32_t RecordID, uint32_t TableID, bool Kept);
  // Gives back a record lock taken without Kept; the table's intention byte goes with its last
  // record.
  void UnlockRecord(uint32_t RecordID);
  // Gives back every record lock and intention byte, escalated tables included.
  void UnlockAll() override;
  bool Escalated(uint32_t TableID) const;
  uint32_t IntentAddress(uint32_t TableID) const { return kRecordIntentBase + TableID; }
  void SetEscalationThreshold(uint32_t Value) { threshold_ = Value == 0 ? 1 : Value; }

private:
  // A table of which this connection holds record locks (and so the intention byte).
  struct TTableState {
    uint32_t TableID = 0;
    uint32_t Records = 0;         // record bytes held
    uint32_t NextEscalation = 0;  // record count at which escalation is tried next
    bool Escalated = false;       // the intention byte is held exclusively
  };
  TTableState* FindTable(uint32_t TableID);
  void DropTable(uint32_t TableID);
  // A connection holds records of a few tables at a time: a short list, kept allocated.
  std::vector<TTableState> tables_;
  std::unordered_map<uint32_t, uint32_t> recordTable_;  // record held without Kept -> its table
  uint32_t threshold_ = kRecordEscalationThreshold;
};

}  // namespace sarnov
