// Record edits and record compaction of the table object. An edit checks everything that can
// refuse it before its first write; a failing write is undone step by step in reverse.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlMoveJournal.h"

namespace corvel {

namespace {
int32_t GetInt(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void PutInt(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }

// Undo steps of one edit, run in reverse.
class TUndo {
 public:
  void Push(std::function<void()> Step) { Steps.push_back(std::move(Step)); }
  // False when a step failed.
  bool Run() {
    bool ok = true;
    for (auto it = Steps.rbegin(); it != Steps.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
        ok = false;
      }
    }
    Steps.clear();
    return ok;
  }

 private:
  std::vector<std::function<void()>> Steps;
};
}  // namespace

void TcvlDBEng::StoreNewBlobs(int32_t RecNo, uint8_t* Record, std::vector<int32_t>& NewChains,
                              std::vector<int32_t>& OldChains) {
  for (auto& b : BlobHolders) {
    if (b.State != 2) continue;
    if (!BlobFile) throw EBlobError(SBlobError);
    const int32_t f = b.FieldNo;
    uint8_t* link = Record + FieldDefs[size_t(f)].Offset;
    const int32_t size = int32_t(b.Data.size());
    const int32_t old = Record[f] == 1 ? GetInt(link) : -1;
    if (size > 0) {
      int32_t first = BlobFile->WriteNewChain(size, size, RecNo, f, -1, b.Data.data());
      NewChains.push_back(first);
      PutInt(link, first);
      Record[f] = 1;
    } else {
      PutInt(link, 0);
      Record[f] = 0;
    }
    if (old >= 0) OldChains.push_back(old);
  }
}

void TcvlDBEng::Insert() {
  if (FreeList.empty()) AppendFreeRecords();
  const int32_t newRec = FreeList.front();
  std::vector<uint8_t> rec(WorkBuffer(0), WorkBuffer(0) + RecordSize);
  if (AutoIncField >= 0) {
    rec[size_t(AutoIncField)] = 1;
    PutInt(rec.data() + FieldDefs[size_t(AutoIncField)].Offset, NextAutoInc);
  }
  // A new record owns no chain until its blobs are stored.
  for (auto& b : BlobHolders)
    if (b.State != 2) rec[size_t(b.FieldNo)] = 0;
  for (int32_t i = 0; i < IndexCount; ++i) {
    int32_t at = -1;
    if (FindRecordEntry(at, rec.data(), i)) {
      LastError = SDuplicateKey;
      throw EDuplicateKeyError(SDuplicateKey);
    }
  }
  std::vector<uint8_t> freeImage(static_cast<size_t>(RecordSize));
  if (!RecFile().ReadExact(uint64_t(newRec) * uint64_t(RecordSize), freeImage.data(), freeImage.size()))
    RaiseIO(newRec);
  const int32_t savedChanges = ChangeCount;
  std::vector<int32_t> newChains, oldChains;
  TUndo undo;
  try {
    undo.Push([&] {
      for (int32_t c : newChains) BlobFile->FreeChain(c);
    });
    StoreNewBlobs(newRec, rec.data(), newChains, oldChains);
    undo.Push([&] { WriteBlock(freeImage.data(), newRec); });
    PutRecord(newRec, rec.data());
    UnlockRecord(newRec);
    for (int32_t i = 0; i < IndexCount; ++i) {
      undo.Push([&, i] {
        int32_t at = -1;
        if (FindRecordEntry(at, rec.data(), i) && at == newRec) Indexes.Items(i).DeleteCurrent();
      });
      int32_t at = -1;
      if (FindRecordEntry(at, rec.data(), i)) RaiseError(STableOpError);
      TKey key;
      BuildKey(i, rec.data(), key);
      Indexes.Items(i).Insert(key, newRec);
    }
    FreeList.erase(FreeList.begin());
    undo.Push([&] {
      FreeList.insert(FreeList.begin(), newRec);
      ChangeCount = savedChanges;
      if (AutoIncField >= 0) NextAutoInc -= 1;
    });
    if (AutoIncField >= 0) NextAutoInc += 1;
    ChangeCount += 1;
    WriteTableHeader();
  } catch (...) {
    if (!undo.Run()) RaiseError(STableCorrupt);
    try {
      if (Current >= 0) LoadCurrent();
    } catch (...) {
    }
    throw;
  }
  MoveRecord(rec.data(), WorkBuffer(0));
  for (auto& b : BlobHolders) {
    b.State = 0;
    b.RecNo = -1;
  }
  PlaceAfterEdit(newRec, rec.data());
  if (FilterActive) {
    Filter.TestRecord(newRec, rec.data(), true);
    if (Filter.AcceptedCount == 0) {
      MarkEmpty();
      CurrentPos = RangeBasePos - 1;
      return;
    }
  }
  Settle();
}

void TcvlDBEng::Update() {
  if (Current == -1) RaiseError(SRangeEmpty);
  const int32_t cur = Current;
  std::vector<uint8_t> nw(WorkBuffer(0), WorkBuffer(0) + RecordSize);
  std::vector<uint8_t> old(static_cast<size_t>(RecordSize));
  ReadRecord(old.data(), cur);
  MoveRecord(old.data(), WorkBuffer(5));
  // Blob links are the stored record's; only the holders change them.
  for (auto& b : BlobHolders) {
    const int32_t f = b.FieldNo;
    const int32_t off = FieldDefs[size_t(f)].Offset;
    nw[size_t(f)] = old[size_t(f)];
    std::memcpy(nw.data() + off, old.data() + off, 4);
  }
  std::vector<bool> changed(size_t(IndexCount), false);
  for (int32_t i = 0; i < IndexCount; ++i) changed[size_t(i)] = CompareRecords(old.data(), nw.data(), true, i) != 0;
  for (int32_t i = 0; i < IndexCount; ++i) {
    if (!changed[size_t(i)]) continue;
    int32_t at = -1;
    if (FindRecordEntry(at, nw.data(), i) && at != cur) {
      LastError = SDuplicateKey;
      throw EDuplicateKeyError(SDuplicateKey);
    }
    if (!FindRecordEntry(at, old.data(), i) || at != cur) RaiseError(STableOpError);
  }
  const int32_t savedChanges = ChangeCount;
  std::vector<int32_t> newChains, oldChains;
  TUndo undo;
  try {
    undo.Push([&] {
      for (int32_t c : newChains) BlobFile->FreeChain(c);
    });
    StoreNewBlobs(cur, nw.data(), newChains, oldChains);
    for (int32_t i = 0; i < IndexCount; ++i) {
      if (!changed[size_t(i)]) continue;
      undo.Push([&, i] {
        int32_t at = -1;
        if (!FindRecordEntry(at, old.data(), i)) {
          TKey key;
          BuildKey(i, old.data(), key);
          Indexes.Items(i).Insert(key, cur);
        }
      });
      int32_t at = -1;
      if (!FindRecordEntry(at, old.data(), i) || at != cur) RaiseError(STableOpError);
      Indexes.Items(i).DeleteCurrent();
    }
    undo.Push([&] {
      PutRecord(cur, old.data());
      UnlockRecord(cur);
    });
    PutRecord(cur, nw.data());
    UnlockRecord(cur);
    for (int32_t i = 0; i < IndexCount; ++i) {
      if (!changed[size_t(i)]) continue;
      undo.Push([&, i] {
        int32_t at = -1;
        if (FindRecordEntry(at, nw.data(), i) && at == cur) Indexes.Items(i).DeleteCurrent();
      });
      int32_t at = -1;
      if (FindRecordEntry(at, nw.data(), i)) RaiseError(STableOpError);
      TKey key;
      BuildKey(i, nw.data(), key);
      Indexes.Items(i).Insert(key, cur);
    }
    undo.Push([&] { ChangeCount = savedChanges; });
    ChangeCount += 1;
    WriteTableHeader();
  } catch (...) {
    if (!undo.Run()) RaiseError(STableCorrupt);
    try {
      LoadCurrent();
    } catch (...) {
    }
    throw;
  }
  for (auto& b : BlobHolders) {
    b.State = 0;
    b.RecNo = -1;
  }
  if (changed[size_t(CurrentIndexNo())]) {
    PlaceAfterEdit(cur, nw.data());
  } else {
    if (cur == FirstInRange) MoveRecord(nw.data(), WorkBuffer(3));
    if (cur == LastInRange) MoveRecord(nw.data(), WorkBuffer(4));
    Current = cur;
    LoadCurrent();
  }
  if (FilterActive) {
    Filter.DropRecord(cur);
    Filter.TestRecord(cur, nw.data(), true);
    if (Filter.AcceptedCount == 0) MarkEmpty();
  }
  Settle();
  // The replaced chains go last: a failure here loses only their blocks.
  for (int32_t c : oldChains) BlobFile->FreeChain(c);
}

void TcvlDBEng::Delete() {
  if (Current == -1) RaiseError(SRangeEmpty);
  const int32_t cur = Current;
  const int32_t idx = CurrentIndexNo();
  std::vector<uint8_t> rec(static_cast<size_t>(RecordSize));
  ReadRecord(rec.data(), cur);
  if (std::find(FreeList.begin(), FreeList.end(), cur) != FreeList.end()) RaiseError(STableOpError);
  for (int32_t i = 0; i < IndexCount; ++i) {
    int32_t at = -1;
    if (!FindRecordEntry(at, rec.data(), i) || at != cur) RaiseError(STableOpError);
  }
  const int32_t savedChanges = ChangeCount;
  TUndo undo;
  if (LiveRecordCount() == 1 && Indexes.Items(0).EntryCount() == 1) {
    try {
      undo.Push([&] {
        for (int32_t i = 0; i < IndexCount; ++i) {
          Indexes.Items(i).Clear();
          TKey key;
          BuildKey(i, rec.data(), key);
          Indexes.Items(i).Insert(key, cur);
        }
      });
      for (int32_t i = 0; i < IndexCount; ++i) Indexes.Items(i).Clear();
      TruncateRecords(-1);
    } catch (...) {
      if (!undo.Run()) RaiseError(STableCorrupt);
      throw;
    }
    FreeList.clear();
    ForgetBlobs();
    ResetRange(idx);
    RangeBasePos = CurrentPos = 1;
    RangeCount = 0;
    MarkEmpty();
    ChangeCount += 1;
    WriteTableHeader();
    if (BlobFile) BlobFile->Clear();
    return;
  }
  try {
    for (int32_t i = 0; i < IndexCount; ++i) {
      undo.Push([&, i] {
        int32_t at = -1;
        if (!FindRecordEntry(at, rec.data(), i)) {
          TKey key;
          BuildKey(i, rec.data(), key);
          Indexes.Items(i).Insert(key, cur);
        }
      });
      int32_t at = -1;
      if (!FindRecordEntry(at, rec.data(), i) || at != cur) RaiseError(STableOpError);
      Indexes.Items(i).DeleteCurrent();
    }
    std::vector<uint8_t> image(static_cast<size_t>(RecordSize), 0);
    image[0] = kDeletedMark;
    PutInt(image.data() + 4, FreeList.empty() ? -1 : FreeList.front());
    undo.Push([&] { WriteBlock(rec.data(), cur); });
    WriteBlock(image.data(), cur);
    FreeList.insert(FreeList.begin(), cur);
    undo.Push([&] {
      FreeList.erase(FreeList.begin());
      ChangeCount = savedChanges;
    });
    ChangeCount += 1;
    WriteTableHeader();
  } catch (...) {
    if (!undo.Run()) RaiseError(STableCorrupt);
    try {
      LoadCurrent();
    } catch (...) {
    }
    throw;
  }
  try {
    InvalidateRecord(cur);
  } catch (...) {
  }
  ForgetBlobs();
  AfterRemove(rec.data());
  if (FilterActive) {
    Filter.DropRecord(cur);
    if (Filter.AcceptedCount == 0) MarkEmpty();
  }
  Settle();
  // Chains go after the record: a failure here loses only their blocks.
  DeleteBlobs(rec.data());
}

// ---- record compaction ----

std::string TcvlDBEng::RecordJournalPath() const { return ChangeFileExt(DefPath, ".cvj"); }

namespace {
// Copies first, then index entries and chain owners, then the old records freed and the file
// cut; every phase is synced before the next. Each phase can be run again.
void ApplyRecordMoves(TcvlDBEng& Db, const TMoveJournal& J, std::vector<uint8_t>& Buf) {
  const int32_t size = Db.GetRecordSize();
  TCvlFile& f = Db.RecFile();
  auto raw = [&](int32_t RecNo) {
    return f.ReadExact(uint64_t(RecNo) * uint64_t(size), Buf.data(), size_t(size)) && Buf[0] != kDeletedMark;
  };
  const int32_t count = Db.RecordCount();
  for (auto [from, to] : J.Moves) {
    if (from < 0 || to < 0 || to >= count) RaiseCorvDBError(STableCorrupt);
    if (from < count && raw(from)) Db.WriteBlock(Buf.data(), to);
  }
  if (!f.Sync()) RaiseCorvDBError(SCvdIOError);
  for (auto [from, to] : J.Moves) {
    if (!raw(to)) RaiseCorvDBError(STableCorrupt);
    for (int32_t i = 0; i < Db.IndexCount; ++i) {
      int32_t at = -1;
      if (!Db.FindRecordEntry(at, Buf.data(), i)) RaiseCorvDBError(STableCorrupt);
      if (at != to) Db.Indexes.Items(i).SetRecNoAtPosition(to);
    }
    if (Db.BlobFile)
      for (const auto& b : Db.BlobHolders)
        if (Buf[size_t(b.FieldNo)] == 1) Db.BlobFile->SetOwner(GetInt(Buf.data() + Db.FieldDefs[size_t(b.FieldNo)].Offset), to);
  }
  for (int32_t i = 0; i < Db.IndexCount; ++i)
    if (!Db.Indexes.Items(i).Sync()) RaiseIndexError();
  if (Db.BlobFile && !Db.BlobFile->Sync()) throw EBlobError(SBlobError);
  std::vector<uint8_t> image(size_t(size), 0);
  image[0] = kDeletedMark;
  PutInt(image.data() + 4, -1);
  for (auto [from, to] : J.Moves)
    if (from < count) Db.WriteBlock(image.data(), from);
  if (count > J.Target) Db.TruncateRecords(count - J.Target);
  if (!f.Sync()) RaiseCorvDBError(SCvdIOError);
}
}  // namespace

int32_t TcvlDBEng::Compact() {
  RebuildFreeList();
  if (int32_t(FreeList.size()) <= kGrowRecords) return -1;
  const int32_t n = RecordCount();
  const int32_t live = n - int32_t(FreeList.size());
  for (int32_t i = 0; i < IndexCount; ++i)
    if (Indexes.Items(i).EntryCount() != live) return -1;
  const int32_t target = live + kGrowRecords;
  std::unordered_set<int32_t> isFree(FreeList.begin(), FreeList.end());
  TMoveJournal j;
  j.Kind = TMoveJournal::kRecord;
  j.Target = target;
  size_t hole = 0;
  std::vector<uint8_t> buf(static_cast<size_t>(RecordSize));
  for (int32_t m = target; m < n; ++m) {
    if (isFree.count(m)) continue;
    if (hole >= FreeList.size() || FreeList[hole] >= target) return -1;
    ReadRecord(buf.data(), m);
    for (int32_t i = 0; i < IndexCount; ++i) {
      int32_t at = -1;
      if (!FindRecordEntry(at, buf.data(), i) || at != m) return -1;
    }
    j.Moves.emplace_back(m, FreeList[hole++]);
  }
  for (size_t k = hole; k < FreeList.size(); ++k)
    if (FreeList[k] < target) j.Free.push_back(FreeList[k]);
  if (!WriteMoveJournal(RecordJournalPath(), j)) RaiseCorvDBError(SCvdIOError);
  ApplyRecordMoves(*this, j, buf);
  if (!RemoveMoveJournal(RecordJournalPath())) RaiseCorvDBError(SCvdIOError);
  RebuildFreeList();
  std::vector<int32_t> keep = FreeList;
  WriteFreeChain();
  FreeList = keep;
  WriteTableHeader();
  return 1;
}

void TcvlDBEng::ReplayRecordJournal() {
  TMoveJournal j;
  const int state = ReadMoveJournal(RecordJournalPath(), j);
  if (state == 0) return;
  if (state < 0) {
    // Never finished, so nothing moved under it.
    if (!RemoveMoveJournal(RecordJournalPath())) RaiseCorvDBError(SCvdIOError);
    return;
  }
  if (j.Kind != TMoveJournal::kRecord) return;
  std::vector<uint8_t> buf(static_cast<size_t>(RecordSize));
  ApplyRecordMoves(*this, j, buf);
  if (!RemoveMoveJournal(RecordJournalPath())) RaiseCorvDBError(SCvdIOError);
}

}  // namespace corvel
