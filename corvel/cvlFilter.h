// The filter list of a table: two bits per record number for the cached filter's verdict
// (0 not yet tested, 1 accepted, 2 rejected), the count of records both filters accepted in
// the last full pass, and the two filter procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace corvel {

using TRecordFilter = std::function<bool(const uint8_t* Record)>;

class TFilterList {
 public:
  // Empties the list and allocates room for Records records.
  void Reset(int32_t Records);
  void Clear();
  // 0 beyond the list or for a negative record.
  uint8_t State(int32_t RecNo) const;
  // Grows the list by a fifth when RecNo lies beyond it.
  void SetState(int32_t RecNo, uint8_t Value);
  void MarkRecord(int32_t RecNo, bool Accepted, bool Counted);
  // Asks the cached filter and, when it accepts and AlsoLive, the live filter; remembers
  // the cached verdict and counts a record both accept.
  bool TestRecord(int32_t RecNo, const uint8_t* Record, bool AlsoLive);
  void MoveState(int32_t NewRecNo, int32_t OldRecNo);
  // Forgets a deleted record; an accepted one leaves the count.
  void DropRecord(int32_t RecNo);
  bool HasLive() const { return LiveFilterOn && LiveFilter != nullptr; }

  int32_t Capacity = 0;
  std::vector<uint8_t> States;
  int32_t AcceptedCount = 0;
  TRecordFilter LiveFilter;
  TRecordFilter CachedFilter;
  bool LiveFilterOn = false, CachedFilterOn = false;
};

}  // namespace corvel
