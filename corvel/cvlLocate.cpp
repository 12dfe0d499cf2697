// Filtered moves, the filter pass, settling after edits, and locate of the table object.
#include <algorithm>
#include <cstring>

#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"

namespace corvel {

void TcvlDBEng::SetFilterProcs(TRecordFilter Cached, TRecordFilter Live) {
  Filter.CachedFilter = std::move(Cached);
  Filter.LiveFilter = std::move(Live);
}

void TcvlDBEng::SetFilterFlags(bool LiveOn, bool CachedOn) {
  Filter.LiveFilterOn = LiveOn;
  Filter.CachedFilterOn = CachedOn;
}

void TcvlDBEng::SetFilterActive(bool Active) {
  if (Active == FilterActive) return;
  if (Active) {
    if (!Filter.CachedFilter && !Filter.LiveFilter) RaiseError(SFilterOpError);
    Filter.Reset(RecordCount() + 1);
    FilterActive = true;
    FilterPass(true);
    return;
  }
  Filter.Clear();
  FilterActive = false;
  if (Current < 0) Current = Indexes.Items(CurrentIndexNo()).CurrentRecNo();
  if (!RangeHolds()) {
    MarkEmpty();
    RangeCount = 0;
  }
  if (Current < 0 && !AtBof)
    PlainFirst();
  else if (Current >= 0)
    LoadCurrent();
}

bool TcvlDBEng::FilterAccept(const uint8_t* Record, int32_t RecNo) {
  if (Current == -1) return false;
  if (!FilterActive) return true;
  return Filter.State(RecNo) == 1 && (!Filter.HasLive() || Filter.LiveFilter(Record));
}

bool TcvlDBEng::RecordPasses(int32_t RecNo) {
  const uint8_t state = Filter.State(RecNo);
  if (state == 0) RaiseError(STableCorrupt);
  if (state != 1) return false;
  if (!Filter.HasLive()) return true;
  const uint8_t* rec = LockRecord(RecNo);
  bool ok = false;
  try {
    ok = Filter.LiveFilter(rec);
  } catch (...) {
    UnlockRecord(RecNo);
    throw;
  }
  UnlockRecord(RecNo);
  return ok;
}

void TcvlDBEng::FilterPass(bool Retest) {
  const bool bof = AtBof, eof = AtEof;
  TIndex& ix = Indexes.Items(CurrentIndexNo());
  Filter.AcceptedCount = 0;
  if (Current >= 0) EnsureIndexAtCurrent();
  ix.SavePosition(Current >= 0);
  AtBof = false;
  PlainFirst();
  int32_t r = Current;
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize));
  while (r >= 0) {
    const uint8_t state = Retest ? 0 : Filter.State(r);
    if (state == 0) {
      ReadRecord(rec.data(), r);
      Filter.TestRecord(r, rec.data(), true);
    } else if (state == 1) {
      if (!Filter.HasLive()) {
        Filter.AcceptedCount += 1;
      } else {
        ReadRecord(rec.data(), r);
        if (Filter.LiveFilter(rec.data())) Filter.AcceptedCount += 1;
      }
    }
    if (r == LastInRange) break;
    r = ix.Next();
  }
  Current = ix.RestorePosition();
  LoadCurrent();
  AtBof = bof;
  AtEof = eof;
  if (Filter.AcceptedCount == 0) {
    MarkEmpty();
    CurrentPos = RangeBasePos - 1;
  }
}

int32_t TcvlDBEng::FilteredSeek(bool IncludeCurrent, bool Forward, bool Commit) {
  int32_t limit = RecordCount();
  TIndex& ix = Indexes.Items(CurrentIndexNo());
  if (Current >= 0) EnsureIndexAtCurrent();
  ix.SavePosition(Current >= 0);
  const int32_t end = Forward ? LastInRange : FirstInRange;
  int32_t r = Current;
  bool found = IncludeCurrent && Current != -1 && RecordPasses(Current);
  bool atEnd = Current == -1 || Current == end;
  while (!atEnd && !found) {
    r = Forward ? ix.Next() : ix.Prior();
    atEnd = r == end;
    found = RecordPasses(r);
    if (--limit < 0) RaiseError(STableCorrupt);
  }
  if (found && Commit) {
    Current = r;
    CurrentPos = ix.Position();
    AtBof = AtEof = false;
    LoadCurrent();
    return r;
  }
  ix.RestorePosition();
  return found ? r : -1;
}

void TcvlDBEng::First() {
  if (!FilterActive) {
    PlainFirst();
    return;
  }
  AtBof = false;
  PlainFirst();
  int32_t r = Current == -1 ? -1 : FilteredSeek(true, true, true);
  if (r < 0) MarkEmpty();
  AtBof = true;
  LastStatus = r >= 0;
}

void TcvlDBEng::Last() {
  if (!FilterActive) {
    PlainLast();
    return;
  }
  PlainLast();
  int32_t r = Current == -1 ? -1 : FilteredSeek(true, false, true);
  if (r < 0) MarkEmpty();
  AtEof = true;
  LastStatus = r >= 0;
}

void TcvlDBEng::Next() {
  if (!FilterActive) {
    PlainNext();
    return;
  }
  if (AtEof) {
    LastStatus = false;
    return;
  }
  int32_t r = FilteredSeek(false, true, true);
  AtBof = false;
  AtEof = r < 0;
  LastStatus = r >= 0;
}

void TcvlDBEng::Prior() {
  if (!FilterActive) {
    PlainPrior();
    return;
  }
  if (AtBof) {
    LastStatus = false;
    return;
  }
  int32_t r = FilteredSeek(false, false, true);
  AtEof = false;
  AtBof = r < 0;
  LastStatus = r >= 0;
}

bool TcvlDBEng::Settle() {
  bool ok = Current != -1;
  if (FilterActive && ok) {
    LoadCurrent();
    if (!FilterAccept(WorkBuffer(0), Current)) {
      int32_t r = FilteredSeek(false, true, true);
      if (r < 0) r = FilteredSeek(false, false, true);
      if (r >= 0)
        AtBof = AtEof = false;
      else
        ok = false;  // nothing in the range is accepted
    }
  }
  if (ok)
    LoadCurrent();
  else
    MarkEmpty();
  return ok;
}

int32_t TcvlDBEng::FindIndexForFields(const std::vector<int32_t>& Fields, bool CaseSensitive, int32_t PartialField) {
  for (int32_t i = IndexCount - 1; i >= 0; --i) {
    const TIndexDef& d = IndexDefs[i];
    if (((d.Options & kIndexCaseInsensitive) == 0) != CaseSensitive) continue;
    if (d.KeyFieldCount < int32_t(Fields.size()) || Fields.empty()) continue;
    std::vector<int32_t> lead(d.KeyFields, d.KeyFields + Fields.size());
    std::vector<int32_t> a = lead, b = Fields;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) continue;
    if (PartialField >= 0 && lead.back() != PartialField) continue;
    return i;
  }
  return -1;
}

bool TcvlDBEng::Locate(const std::vector<int32_t>& Fields, uint8_t* Values, bool GotoFound, bool CaseInsensitive,
                       int32_t PartialLength, int32_t IndexNo) {
  const int32_t idx = CurrentIndexNo();
  TIndex& cur = Indexes.Items(idx);
  if (IndexNo >= 0) {
    try {
      if (IndexNo >= IndexCount) return false;
      if (Current == -1) RaiseError(SRangeEmpty);
      std::vector<uint8_t> key(Values, Values + RecordSize);
      const bool desc = (IndexDefs[IndexNo].Options & kIndexDescending) != 0;
      if (desc) {
        FillKeyBuffer(key.data(), IndexNo, true);
        // A prefix sorts after every text it starts in descending order: pad it to the top.
        if (PartialLength > 0 && !Fields.empty()) {
          const TFieldDef& fd = FieldDefs[size_t(Fields.back())];
          if (fd.FieldType == 'S' && key[size_t(Fields.back())] == 1)
            for (int32_t k = PartialLength; k < fd.Size - 1; ++k)
              key[size_t(fd.Offset + k)] = 0xFF;
        }
      }
      EnsureIndexAtCurrent();
      cur.SavePosition(true);
      int32_t r = -1;
      FindRecordEntry(r, key.data(), IndexNo);
      if (r < 0) r = Indexes.Items(IndexNo).NearestForward();
      cur.RestorePosition();
      if (r < 0) return false;
      ReadRecord(WorkBuffer(6), r);
      if (FirstInRange == -1 || CompareRecords(WorkBuffer(6), WorkBuffer(3), true, idx) < 0 ||
          CompareRecords(WorkBuffer(6), WorkBuffer(4), true, idx) > 0)
        return false;
      if (CompareFieldList(Fields, WorkBuffer(6), CaseInsensitive, PartialLength, Values) != 0) return false;
      if (!FilterAccept(WorkBuffer(6), r)) return false;
      MoveRecord(WorkBuffer(6), Values);
      if (GotoFound) {
        int32_t at = -1;
        if (!FindRecordEntry(at, Values, idx) || at != r) {
          cur.RestorePosition();
          return false;
        }
        Current = r;
        CurrentPos = cur.Position();
        AtBof = AtEof = false;
        LoadCurrent();
      }
      return true;
    } catch (...) {
      return false;
    }
  }
  const bool bof = AtBof, eof = AtEof;
  const int32_t savedCurrent = Current, savedPos = CurrentPos;
  auto restore = [&] {
    if (savedCurrent >= 0) cur.RestorePosition();
    Current = savedCurrent;
    LoadCurrent();
    AtBof = bof;
    AtEof = eof;
    CurrentPos = savedPos;
  };
  try {
    if (Current >= 0) EnsureIndexAtCurrent();
    cur.SavePosition(Current >= 0);
    First();
    bool found = false;
    while (Current != -1) {
      if (CompareFieldList(Fields, WorkBuffer(0), CaseInsensitive, PartialLength, Values) == 0) {
        found = true;
        break;
      }
      Next();
      if (AtEof) break;
    }
    if (found) MoveRecord(WorkBuffer(0), Values);
    if (!(found && GotoFound)) restore();
    return found;
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    return false;
  }
}

}  // namespace corvel
