// Moves, ranges and bookmarks of the table object, in the current index's order.
#include <algorithm>
#include <cstring>

#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "corvel/wzCorvComm.h"

namespace corvel {

void TcvlDBEng::MarkEmpty() {
  Current = -1;
  AtBof = AtEof = true;
  FillRecord(WorkBuffer(0), 0);
  ForgetBlobs();
}

// The index is kept on the current record; an edit elsewhere may have moved it.
void TcvlDBEng::EnsureIndexAtCurrent() {
  TIndex& ix = Indexes.Items(CurrentIndexNo());
  if (Current < 0 || ix.CurrentRecNo() == Current) return;
  int32_t rec = -1;
  if (!FindRecordEntry(rec, WorkBuffer(0), CurrentIndexNo()) || rec != Current) RaiseError(STableCorrupt);
}

void TcvlDBEng::PlainLast() {
  const int32_t idx = CurrentIndexNo();
  AtEof = false;
  if (FirstInRange == -1 || LastInRange == -1 || CompareRecords(WorkBuffer(4), WorkBuffer(3), true, idx) < 0) {
    MarkEmpty();
    RangeCount = 0;
    return;
  }
  int32_t rec = -1;
  if (!FindRecordEntry(rec, WorkBuffer(4), idx)) rec = Indexes.Items(idx).NearestBackward();
  if (rec < 0) RaiseError(STableCorrupt);
  if (rec != Current) {
    Current = rec;
    LoadCurrent();
  }
  AtEof = true;
  AtBof = false;
  CurrentPos = Indexes.Items(idx).Position();
}

void TcvlDBEng::PlainNext() {
  if (AtEof) return;
  AtBof = false;
  if (Current == -1 || Current == LastInRange) {
    AtEof = true;
    return;
  }
  EnsureIndexAtCurrent();
  Current = Indexes.Items(CurrentIndexNo()).Next();
  LoadCurrent();
  CurrentPos += 1;
}

void TcvlDBEng::PlainPrior() {
  if (AtBof) return;
  AtEof = false;
  if (Current == -1 || Current == FirstInRange) {
    AtBof = true;
    return;
  }
  EnsureIndexAtCurrent();
  Current = Indexes.Items(CurrentIndexNo()).Prior();
  LoadCurrent();
  CurrentPos -= 1;
}

int32_t TcvlDBEng::RangePosition() {
  if (Current == -1) return 0;
  TIndex& ix = Indexes.Items(CurrentIndexNo());
  if (ix.CurrentRecNo() == Current) CurrentPos = ix.Position();
  return CurrentPos - RangeBasePos + 1;
}

int32_t TcvlDBEng::MoveTo(int32_t Position) {
  if (Position == -1 || Current == -1) return 0;
  int32_t moved = 0;
  while (RangePosition() < Position && Current != LastInRange) {
    Next();
    ++moved;
  }
  while (RangePosition() > Position && Current != FirstInRange) {
    Prior();
    ++moved;
  }
  return moved;
}

int32_t TcvlDBEng::RangeRecordCount() {
  if (!FilterActive) return RangeCount;
  FilterPass(false);
  return Filter.AcceptedCount;
}

int32_t TcvlDBEng::LiveRecordCount() { return RecordCount() - int32_t(FreeList.size()); }

void TcvlDBEng::SetRangeValues(const std::vector<std::string>& Values, int32_t LastIndex, int32_t Which) {
  if (Which != 1 && Which != 2) RaiseError(STableOpError);
  const int32_t idx = CurrentIndexNo();
  uint8_t* b0 = WorkBuffer(0);
  MoveRecord(b0, WorkBuffer(5));
  try {
    InitKeyBuffer(b0, idx, Which != 2);
    const TIndexDef& d = IndexDefs[idx];
    for (int32_t i = 0; i <= LastIndex && i < d.KeyFieldCount && i < int32_t(Values.size()); ++i) {
      const int32_t f = d.KeyFields[i];
      const std::string& v = Values[size_t(i)];
      if (v == "Nil" || v == "Null" || v == "NIL" || v == "NULL") {
        b0[f] = 0;
        continue;
      }
      const TFieldDef& fd = FieldDefs[size_t(f)];
      bool has = false;
      StrToFieldValue(has, b0 + fd.Offset, v, fd.Size - 1, fd.FieldType);
      b0[f] = has ? 1 : 0;
    }
    MoveRecord(b0, WorkBuffer(Which));
  } catch (...) {
    MoveRecord(WorkBuffer(5), b0);
    throw;
  }
  MoveRecord(WorkBuffer(5), b0);
}

// FirstInRange/RangeFirst from RangeLow and LastInRange/RangeLast from RangeHigh, with the
// positions and count; the bounds stay.
void TcvlDBEng::RecomputeRange() {
  const int32_t idx = CurrentIndexNo();
  TIndex& ix = Indexes.Items(idx);
  int32_t rec = -1;
  FindRecordEntry(rec, WorkBuffer(1), idx);
  if (rec < 0) rec = ix.NearestForward();
  FirstInRange = rec;
  if (rec >= 0) {
    ReadRecord(WorkBuffer(3), rec);
    RangeBasePos = CurrentPos = ix.Position();
  } else {
    InitKeyBuffer(WorkBuffer(3), idx, false);
  }
  rec = -1;
  if (!FindRecordEntry(rec, WorkBuffer(2), idx)) rec = ix.NearestBackward();
  LastInRange = rec;
  if (rec >= 0) {
    ReadRecord(WorkBuffer(4), rec);
    RangeCount = FirstInRange >= 0 ? std::max(0, ix.Position() - RangeBasePos + 1) : 0;
  } else {
    InitKeyBuffer(WorkBuffer(4), idx, true);
    RangeCount = 0;
  }
  if (!RangeHolds()) RangeCount = 0;
}

bool TcvlDBEng::RangeHolds() {
  return FirstInRange != -1 && LastInRange != -1 &&
         CompareRecords(WorkBuffer(4), WorkBuffer(3), true, CurrentIndexNo()) >= 0;
}

void TcvlDBEng::ApplyRange() {
  RecomputeRange();
  Current = -1;
  First();
}

void TcvlDBEng::PositionOn(int32_t RecNo, const uint8_t* Record) {
  int32_t rec = -1;
  if (!FindRecordEntry(rec, Record, CurrentIndexNo()) || rec != RecNo) RaiseError(STableCorrupt);
  Current = RecNo;
  CurrentPos = Indexes.Items(CurrentIndexNo()).Position();
  AtBof = AtEof = false;
  LoadCurrent();
}

// After an insert or update of RecNo (image Record): the range is recomputed from its
// bounds; the record is current when it lies inside, else the nearer end.
void TcvlDBEng::PlaceAfterEdit(int32_t RecNo, const uint8_t* Record) {
  const int32_t idx = CurrentIndexNo();
  std::vector<uint8_t> r(Record, Record + RecordSize);
  RecomputeRange();
  if (!RangeHolds()) {
    MarkEmpty();
    return;
  }
  if (CompareRecords(r.data(), WorkBuffer(1), true, idx) < 0) {
    PositionOn(FirstInRange, WorkBuffer(3));
  } else if (CompareRecords(r.data(), WorkBuffer(2), true, idx) > 0) {
    PositionOn(LastInRange, WorkBuffer(4));
  } else {
    PositionOn(RecNo, r.data());
  }
}

void TcvlDBEng::AfterRemove(const uint8_t* Removed) {
  const int32_t idx = CurrentIndexNo();
  std::vector<uint8_t> r(Removed, Removed + RecordSize);
  RecomputeRange();
  if (!RangeHolds()) {
    MarkEmpty();
    return;
  }
  // The record that followed the removed one, when it is still inside the range.
  TIndex& ix = Indexes.Items(idx);
  int32_t rec = -1;
  FindRecordEntry(rec, r.data(), idx);
  if (rec < 0) rec = ix.NearestForward();
  if (rec >= 0) {
    ReadRecord(WorkBuffer(6), rec);
    if (CompareRecords(WorkBuffer(6), WorkBuffer(4), true, idx) <= 0 &&
        CompareRecords(WorkBuffer(6), WorkBuffer(3), true, idx) >= 0) {
      PositionOn(rec, WorkBuffer(6));
      return;
    }
  }
  PositionOn(LastInRange, WorkBuffer(4));
}

bool TcvlDBEng::GotoRecord(int32_t RecNo) {
  const int32_t idx = CurrentIndexNo();
  if (FirstInRange == -1) return false;
  try {
    ReadRecord(WorkBuffer(6), RecNo);
  } catch (const Exception&) {
    return false;
  }
  if (CompareRecords(WorkBuffer(6), WorkBuffer(1), false, idx) < 0 ||
      CompareRecords(WorkBuffer(6), WorkBuffer(4), false, idx) > 0)
    return false;
  TIndex& ix = Indexes.Items(idx);
  ix.SavePosition(true);
  int32_t rec = -1;
  if (FindRecordEntry(rec, WorkBuffer(6), idx) && rec == RecNo &&
      (!FilterActive || (Filter.State(RecNo) == 1 && (!Filter.HasLive() || Filter.LiveFilter(WorkBuffer(6)))))) {
    Current = RecNo;
    AtBof = AtEof = false;
    CurrentPos = ix.Position();
    LoadCurrent();
    return true;
  }
  ix.RestorePosition();
  return false;
}

int32_t TcvlDBEng::CompareFieldList(const std::vector<int32_t>& FieldList, const uint8_t* Rec1, bool CaseInsensitive,
                                    int32_t PartialLength, const uint8_t* Rec2) {
  for (size_t i = 0; i < FieldList.size(); ++i) {
    const int32_t partial = i + 1 == FieldList.size() ? PartialLength : 0;
    int32_t r = CompareFieldValues(Rec1, Rec2, CaseInsensitive, CurrentIndexNo(), partial, FieldList[i]);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace corvel
