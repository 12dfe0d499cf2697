#include "corvel/cvlRecMgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"

namespace corvel {

namespace {
constexpr int32_t kReadAheadBytes = 32768;
size_t RoundUp4(size_t V) { return (V + 3) & ~size_t(3); }
void PutInt(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }
int32_t GetInt(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
[[noreturn]] void CacheError() { throw ECorvRecMgrError(SCacheInvalid); }
}  // namespace

void TcvlRecMgr::Open(const std::string& Name, int32_t RecSize, bool ReadOnly) {
  Close();
  if (RecSize < 8 || RecSize + 7 >= 65535) throw ECorvRecMgrError(SCacheInvalid);
  FileName = Name;
  RecordSize = RecSize;
  const size_t stride = static_cast<size_t>(RecordSize) + 7;
  WorkArea.assign(RoundUp4(stride) * kWorkBufferCount + 8, 0);
  for (int k = 0; k < kWorkBufferCount; ++k) WorkBuffers[k] = WorkArea.data() + RoundUp4(stride * k);
  int32_t mask = 31;
  for (;;) {
    size_t bytes = stride * static_cast<size_t>(mask + 1);
    while (bytes >= 65535 && mask > 0) {
      bytes /= 2;
      mask = (mask + 1) / 2 - 1;
    }
    try {
      CacheArea.assign(bytes + 8, 0);
      CacheBytes = bytes;
      break;
    } catch (const std::bad_alloc&) {
      if (mask == 0) CacheError();
      mask = (mask + 1) / 2 - 1;
    }
  }
  CacheMask = mask;
  Slots.assign(static_cast<size_t>(mask) + 1, TCacheSlot{});
  for (int32_t i = 0; i <= mask; ++i) Slots[i].Buffer = CacheArea.data() + RoundUp4(stride * i);
  if (!File.Open(Name, ReadOnly)) {
    Slots.clear();
    throw ECorvRecMgrError(std::string(SCvdIOError));
  }
  Count = FileRecords();
  LastPosition = -2;
}

void TcvlRecMgr::Close() {
  DropReadAhead();
  AheadBuf.clear();
  AheadBuf.shrink_to_fit();
  LastRead = -2;
  File.Close();
  WorkArea.clear();
  CacheArea.clear();
  Slots.clear();
  std::fill(std::begin(WorkBuffers), std::end(WorkBuffers), nullptr);
  Count = 0;
  LastPosition = -2;
}

int32_t TcvlRecMgr::FileRecords() const {
  int64_t size = File.Size();
  if (size < 0 || RecordSize <= 0) return 0;
  int64_t n = size / RecordSize;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

void TcvlRecMgr::RaiseIO(int32_t RecNo) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "%d/%d", RecNo, FileRecords());
  throw ECorvRecMgrError(std::string(SCvdIOError) + tail);
}

bool TcvlRecMgr::ReadAhead(uint8_t* Buffer, int32_t RecNo) {
  const int32_t last = LastRead;
  LastRead = RecNo;
  if (AheadCount > 0 && RecNo >= AheadFirst && RecNo < AheadFirst + AheadCount) {
    std::memcpy(Buffer, AheadBuf.data() + size_t(RecNo - AheadFirst) * size_t(RecordSize), size_t(RecordSize));
    return true;
  }
  const bool forward = RecNo == last + 1, backward = RecNo == last - 1;
  if (!forward && !backward) return false;
  const int32_t per = std::max<int32_t>(2, kReadAheadBytes / RecordSize);
  const int32_t first = forward ? RecNo : std::max<int32_t>(0, RecNo - per + 1);
  const int32_t n = std::min(per, Count - first);
  if (n < 2) return false;
  AheadBuf.resize(size_t(per) * size_t(RecordSize));
  AheadCount = 0;
  if (!File.ReadExact(uint64_t(first) * RecordSize, AheadBuf.data(), size_t(n) * size_t(RecordSize))) return false;
  AheadFirst = first;
  AheadCount = n;
  std::memcpy(Buffer, AheadBuf.data() + size_t(RecNo - first) * size_t(RecordSize), size_t(RecordSize));
  return true;
}

void TcvlRecMgr::ReadBlock(uint8_t* Buffer, int32_t RecNo) {
  if (RecNo < 0 || RecNo >= Count || !Buffer) RaiseIO(RecNo);
  LastPosition = RecNo;
  if (ReadAhead(Buffer, RecNo)) {
    if (Buffer[0] == kDeletedMark) RaiseIO(RecNo);
    return;
  }
  if (!File.ReadExact(uint64_t(RecNo) * RecordSize, Buffer, RecordSize) || Buffer[0] == kDeletedMark)
    RaiseIO(RecNo);
}

void TcvlRecMgr::WriteBlock(const uint8_t* Buffer, int32_t RecNo) {
  if (RecNo < 0 || RecNo >= Count || !Buffer) RaiseIO(RecNo);
  LastPosition = RecNo;
  const bool inWindow = AheadCount > 0 && RecNo >= AheadFirst && RecNo < AheadFirst + AheadCount;
  if (!File.WriteExact(uint64_t(RecNo) * RecordSize, Buffer, RecordSize)) {
    // The file may hold either image now.
    if (inWindow) DropReadAhead();
    RaiseIO(RecNo);
  }
  if (inWindow)
    std::memmove(AheadBuf.data() + size_t(RecNo - AheadFirst) * size_t(RecordSize), Buffer, size_t(RecordSize));
}

void TcvlRecMgr::TruncateRecords(int32_t N) {
  DropReadAhead();
  int32_t keep = (N < 0 || N > Count) ? 0 : Count - N;
  if (!File.Truncate(uint64_t(keep) * RecordSize)) RaiseIO(keep);
  Count = FileRecords();
  LastPosition = -2;
  for (auto& s : Slots)
    if (s.RecordNo >= Count && s.LockCount == 0) s.RecordNo = -1;
}

int32_t TcvlRecMgr::RecordCount() {
  if (Count != FileRecords()) RaiseIO(Count);
  return Count;
}

uint8_t* TcvlRecMgr::LockRecord(int32_t RecNo) {
  if (Slots.empty() || RecNo < 0) CacheError();
  TCacheSlot& s = Slots[static_cast<size_t>(RecNo & CacheMask)];
  if (s.RecordNo != RecNo && s.LockCount != 0) CacheError();
  ReadBlock(s.Buffer, RecNo);
  if (s.RecordNo == RecNo) {
    s.LockCount += 1;
  } else {
    s.RecordNo = RecNo;
    s.LockCount = 1;
  }
  return s.Buffer;
}

void TcvlRecMgr::UnlockRecord(int32_t RecNo) {
  if (Slots.empty() || RecNo < 0) CacheError();
  TCacheSlot& s = Slots[static_cast<size_t>(RecNo & CacheMask)];
  if (s.RecordNo != RecNo || s.LockCount < 1) CacheError();
  s.LockCount -= 1;
}

void TcvlRecMgr::PutRecord(int32_t RecNo, const uint8_t* Data) {
  if (Slots.empty() || RecNo < 0) CacheError();
  TCacheSlot& s = Slots[static_cast<size_t>(RecNo & CacheMask)];
  if (s.RecordNo != RecNo && s.LockCount >= 1) CacheError();
  if (s.RecordNo != RecNo) s.LockCount = 0;
  s.RecordNo = RecNo;
  s.LockCount += 1;
  if (s.Buffer != Data) std::memmove(s.Buffer, Data, RecordSize);
  WriteBlock(s.Buffer, RecNo);
}

void TcvlRecMgr::InvalidateRecord(int32_t RecNo) {
  if (Slots.empty() || RecNo < 0) CacheError();
  TCacheSlot& s = Slots[static_cast<size_t>(RecNo & CacheMask)];
  if (s.RecordNo != RecNo || s.LockCount != 0) CacheError();
  s.RecordNo = -1;
}

void TcvlRecMgr::ReadRecord(uint8_t* Dest, int32_t RecNo) {
  uint8_t* p = LockRecord(RecNo);
  std::memcpy(Dest, p, RecordSize);
  UnlockRecord(RecNo);
}

void TcvlRecMgr::MoveRecord(const uint8_t* Src, uint8_t* Dest) const { std::memmove(Dest, Src, RecordSize); }
void TcvlRecMgr::FillRecord(uint8_t* Dest, uint8_t Value) const { std::memset(Dest, Value, RecordSize); }
uint8_t* TcvlRecMgr::WorkBuffer(int K) {
  K &= 127;
  if (K >= kWorkBufferCount || !WorkBuffers[K]) CacheError();
  return WorkBuffers[K];
}

void TcvlRecMgr::LoadFreeChain(int32_t FreeCount, int32_t First) {
  LastPosition = -2;
  FreeList.clear();
  FreeChainRebuilt_ = false;
  const int32_t size = FileRecords();
  if (FreeCount < 1 && First == -1) return;
  bool sound = FreeCount >= 1 && FreeCount <= size;
  std::unordered_set<int32_t> seen;
  int32_t cur = First;
  uint8_t* buf = WorkBuffer(6);
  while (sound && static_cast<int32_t>(FreeList.size()) < FreeCount) {
    if (cur < 0 || cur >= size || seen.count(cur)) {
      sound = false;
      break;
    }
    if (!File.ReadExact(uint64_t(cur) * RecordSize, buf, RecordSize) || buf[0] != kDeletedMark) {
      sound = false;
      break;
    }
    seen.insert(cur);
    FreeList.push_back(cur);
    cur = GetInt(buf + 4);
  }
  if (!sound) {
    RebuildFreeList();
    FreeChainRebuilt_ = true;
  }
}

void TcvlRecMgr::RebuildFreeList() {
  LastPosition = -2;
  FreeList.clear();
  const int32_t size = FileRecords();
  std::vector<uint8_t> chunk;
  const int32_t per = std::max<int32_t>(1, 65536 / RecordSize);
  for (int32_t start = 0; start < size; start += per) {
    int32_t n = std::min(per, size - start);
    chunk.resize(size_t(n) * RecordSize);
    if (!File.ReadExact(uint64_t(start) * RecordSize, chunk.data(), chunk.size())) RaiseIO(start);
    for (int32_t i = 0; i < n; ++i)
      if (chunk[size_t(i) * RecordSize] == kDeletedMark) FreeList.push_back(start + i);
  }
  std::sort(FreeList.begin(), FreeList.end());
}

void TcvlRecMgr::WriteFreeChain() {
  uint8_t* buf = WorkBuffer(6);
  FillRecord(buf, 0);
  buf[0] = kDeletedMark;
  for (size_t p = 0; p < FreeList.size(); ++p) {
    PutInt(buf + 4, p + 1 < FreeList.size() ? FreeList[p + 1] : -1);
    PutRecord(FreeList[p], buf);
    UnlockRecord(FreeList[p]);
  }
  FreeList.clear();
}

void TcvlRecMgr::AppendFreeRecords() {
  std::vector<uint8_t> saved(WorkBuffer(6), WorkBuffer(6) + RecordSize);
  uint8_t* buf = WorkBuffer(6);
  FillRecord(buf, 0);
  buf[0] = kDeletedMark;
  const int32_t last = FreeList.empty() ? -1 : FreeList.back();
  LastPosition = -2;
  DropReadAhead();
  const int32_t n = Count;
  try {
    if (FileRecords() != n) RaiseIO(n);
    std::unordered_set<int32_t> listed(FreeList.begin(), FreeList.end());
    for (int32_t i = 0; i < kGrowRecords; ++i) {
      PutInt(buf + 4, i < kGrowRecords - 1 ? n + i + 1 : -1);
      if (listed.count(n + i)) RaiseIO(n + i);
      if (!File.WriteExact(uint64_t(n + i) * RecordSize, buf, RecordSize)) RaiseIO(n + i);
      Count += 1;
      FreeList.push_back(n + i);
    }
    if (last >= 0) {
      if (FileRecords() <= last) RaiseIO(last);
      PutInt(buf + 4, n);
      WriteBlock(buf, last);
    }
  } catch (...) {
    std::memcpy(WorkBuffer(6), saved.data(), RecordSize);
    throw;
  }
  std::memcpy(WorkBuffer(6), saved.data(), RecordSize);
}

}  // namespace corvel
