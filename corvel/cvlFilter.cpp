#include "corvel/cvlFilter.h"

namespace corvel {

void TFilterList::Reset(int32_t Records) {
  Capacity = (Records < 0 ? 0 : Records) / 4 + 1;
  States.assign(size_t(Capacity), 0);
  AcceptedCount = 0;
}

void TFilterList::Clear() {
  States.clear();
  States.shrink_to_fit();
  Capacity = 0;
  AcceptedCount = 0;
}

uint8_t TFilterList::State(int32_t RecNo) const {
  if (RecNo < 0 || RecNo / 4 >= Capacity) return 0;
  return uint8_t((States[size_t(RecNo / 4)] >> (2 * (RecNo % 4))) & 3);
}

void TFilterList::SetState(int32_t RecNo, uint8_t Value) {
  if (RecNo < 0) return;
  const int32_t byte = RecNo / 4;
  if (byte >= Capacity) {
    Capacity = int32_t(double(byte) * 1.2) + 1;
    States.resize(size_t(Capacity), 0);
  }
  const int shift = 2 * (RecNo % 4);
  uint8_t& b = States[size_t(byte)];
  b = uint8_t((b & ~(3 << shift)) | ((Value & 3) << shift));
}

void TFilterList::MarkRecord(int32_t RecNo, bool Accepted, bool Counted) {
  SetState(RecNo, Accepted ? 1 : 2);
  if (Accepted && Counted) AcceptedCount += 1;
}

bool TFilterList::TestRecord(int32_t RecNo, const uint8_t* Record, bool AlsoLive) {
  const bool cached = CachedFilterOn && CachedFilter ? CachedFilter(Record) : true;
  const bool live = cached && AlsoLive ? (HasLive() ? LiveFilter(Record) : true) : false;
  MarkRecord(RecNo, cached, live);
  return cached && live && AlsoLive;
}

void TFilterList::MoveState(int32_t NewRecNo, int32_t OldRecNo) {
  SetState(NewRecNo, State(OldRecNo));
  SetState(OldRecNo, 0);
  if (AcceptedCount > 0) AcceptedCount -= 1;
}

void TFilterList::DropRecord(int32_t RecNo) {
  if (State(RecNo) == 1 && AcceptedCount > 0) AcceptedCount -= 1;
  SetState(RecNo, 0);
}

}  // namespace corvel
