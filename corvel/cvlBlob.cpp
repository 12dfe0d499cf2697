#include "corvel/cvlBlob.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"

namespace corvel {

namespace {
int32_t GetInt(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
void PutInt(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }
TBlobFile::THeader FreeHeader(int32_t Next) { return {{-1, -1, -1, -1, Next, -1}}; }
}  // namespace

void TBlobFile::Fail() { throw EBlobError(SBlobError); }

TBlobFile::TBlobFile(const std::string& Name, bool RO, TBlobOwner* Own)
    : FileName(Name), JournalName(ChangeFileExt(Name, ".cvj")), Owner(Own), ReadOnly(RO) {
  if (!File.Open(Name, RO)) Fail();
  uint8_t head[8];
  if (!File.ReadExact(0, head, 8)) Fail();
  BlockSize = GetInt(head);
  if (BlockSize <= kBlobHeaderBytes || BlockSize > kMaxBlobBlockSize) Fail();
  Payload = BlockSize - kBlobHeaderBytes;
  Buffer.assign(size_t(BlockSize), 0);
  int64_t size = File.Size();
  if (size < BlockSize || size % BlockSize != 0 || size > INT32_MAX) {
    // A compaction cut short before its cut leaves whole blocks; anything else is damage.
    Fail();
  }
  if (!ReadOnly) {
    ReplayJournal();
    LoadFreeChain();
    if (int32_t(FreeList.size()) < kBlobReserve) Grow();
  }
}

TBlobFile::~TBlobFile() { File.Close(); }

void TBlobFile::Close() {
  if (!File.IsOpen()) return;
  try {
    if (!ReadOnly) Compact(kBlobCompactAbove);
  } catch (...) {
    File.Close();
    throw;
  }
  File.Close();
}

int32_t TBlobFile::BlockCount() {
  int64_t size = File.Size();
  if (size < 0 || size % BlockSize != 0 || size / BlockSize > INT32_MAX) Fail();
  return static_cast<int32_t>(size / BlockSize);
}

void TBlobFile::CheckOffset(int32_t Offset) {
  if (Offset < BlockSize || Offset % BlockSize != 0 || int64_t(Offset) + BlockSize > File.Size()) Fail();
}

TBlobFile::THeader TBlobFile::GetHeader(int32_t Offset) {
  CheckOffset(Offset);
  uint8_t raw[kBlobHeaderBytes];
  if (!File.ReadExact(uint64_t(Offset), raw, sizeof raw)) Fail();
  THeader h;
  for (int i = 0; i < 6; ++i) h.W[i] = GetInt(raw + 4 * i);
  return h;
}

void TBlobFile::PutHeader(int32_t Offset, const THeader& H) {
  CheckOffset(Offset);
  uint8_t raw[kBlobHeaderBytes];
  for (int i = 0; i < 6; ++i) PutInt(raw + 4 * i, H.W[i]);
  if (!File.WriteExact(uint64_t(Offset), raw, sizeof raw)) Fail();
}

void TBlobFile::PutBlock(int32_t Offset, const THeader& H, const uint8_t* Data, int32_t Bytes) {
  if (Offset < BlockSize || Offset % BlockSize != 0) Fail();
  std::fill(Buffer.begin(), Buffer.end(), 0);
  for (int i = 0; i < 6; ++i) PutInt(Buffer.data() + 4 * i, H.W[i]);
  if (Bytes > 0) std::memcpy(Buffer.data() + kBlobHeaderBytes, Data, size_t(Bytes));
  if (!File.WriteExact(uint64_t(Offset), Buffer.data(), Buffer.size())) Fail();
}

void TBlobFile::WriteHead(int32_t FirstFree) {
  uint8_t raw[4];
  PutInt(raw, FirstFree);
  if (!File.WriteExact(4, raw, 4)) Fail();
}

bool TBlobFile::IsFree(int32_t Offset) const {
  return std::binary_search(FreeList.begin(), FreeList.end(), Offset);
}

void TBlobFile::LoadFreeChain() {
  FreeList.clear();
  uint8_t raw[4];
  if (!File.ReadExact(4, raw, 4)) Fail();
  int32_t cur = GetInt(raw);
  const int32_t blocks = BlockCount();
  std::unordered_set<int32_t> seen;
  std::vector<int32_t> order;
  int64_t size = File.Size();
  while (cur >= 1 && cur < size) {
    THeader h = GetHeader(cur);
    if (h.W[2] >= 0) break;
    if (!seen.insert(cur).second || int32_t(order.size()) >= blocks) Fail();
    order.push_back(cur);
    cur = h.W[4];
  }
  FreeList = order;
  std::sort(FreeList.begin(), FreeList.end());
  // The disk chain is kept in list order: after an abnormal end it may not be.
  if (FreeList != order || (cur != -1 && !FreeList.empty())) RewriteFreeChain();
}

void TBlobFile::RewriteFreeChain() {
  for (size_t i = 0; i < FreeList.size(); ++i)
    PutHeader(FreeList[i], FreeHeader(i + 1 < FreeList.size() ? FreeList[i + 1] : -1));
  WriteHead(FreeList.empty() ? -1 : FreeList.front());
}

void TBlobFile::Grow() {
  const int32_t n = BlockCount();
  if (int64_t(n) + kBlobReserve > INT32_MAX / BlockSize) Fail();
  const int32_t first = n * BlockSize;
  for (int32_t i = 0; i < kBlobReserve; ++i) {
    int32_t off = first + i * BlockSize;
    if (IsFree(off)) Fail();
    PutBlock(off, FreeHeader(i + 1 < kBlobReserve ? off + BlockSize : -1), nullptr, 0);
  }
  const int32_t last = FreeList.empty() ? -1 : FreeList.back();
  for (int32_t i = 0; i < kBlobReserve; ++i) FreeList.push_back(first + i * BlockSize);
  if (last >= 1)
    PutHeader(last, FreeHeader(first));
  else
    WriteHead(first);
}

void TBlobFile::FreeBlock(int32_t Offset) {
  CheckOffset(Offset);
  if (IsFree(Offset)) Fail();
  auto it = FreeList.insert(std::lower_bound(FreeList.begin(), FreeList.end(), Offset), Offset);
  size_t pos = size_t(it - FreeList.begin());
  PutHeader(Offset, FreeHeader(pos + 1 < FreeList.size() ? FreeList[pos + 1] : -1));
  if (pos > 0)
    PutHeader(FreeList[pos - 1], FreeHeader(Offset));
  else
    WriteHead(Offset);
}

void TBlobFile::TakeFree(int32_t Offset) {
  auto it = std::lower_bound(FreeList.begin(), FreeList.end(), Offset);
  if (it == FreeList.end() || *it != Offset) Fail();
  FreeList.erase(it);
}

std::vector<int32_t> TBlobFile::WalkChain(int32_t First, int32_t& Total) {
  const int32_t blocks = BlockCount();
  THeader h = GetHeader(First);
  Total = h.W[4];
  if (h.W[2] < 0 || Total < 0 || int64_t(Total) > int64_t(blocks - 1) * Payload) Fail();
  std::vector<int32_t> chain;
  int64_t sum = 0;
  int32_t cur = First;
  for (;;) {
    if (int32_t(chain.size()) >= blocks) Fail();
    if (cur != First) h = GetHeader(cur);
    if (h.W[2] < 0 || h.W[2] > Payload) Fail();
    sum += h.W[2];
    if (sum > Total) Fail();
    chain.push_back(cur);
    if (h.W[0] < 0) break;
    cur = h.W[0];
  }
  if (sum != Total) Fail();
  return chain;
}

int32_t TBlobFile::ReadHeader(int32_t First, int32_t& Total, int32_t& FieldNo) {
  THeader h = GetHeader(First);
  if (h.W[2] < 0) Fail();
  Total = h.W[4];
  FieldNo = h.W[5];
  return h.W[3];
}

int32_t TBlobFile::ReadChain(int32_t First, std::vector<uint8_t>& Dest) {
  int32_t total = 0;
  std::vector<int32_t> chain = WalkChain(First, total);
  Dest.clear();
  Dest.reserve(size_t(total));
  for (int32_t off : chain) {
    if (!File.ReadExact(uint64_t(off), Buffer.data(), Buffer.size())) Fail();
    int32_t bytes = GetInt(Buffer.data() + 8);
    if (bytes < 0 || bytes > Payload || Dest.size() + size_t(bytes) > size_t(total)) Fail();
    Dest.insert(Dest.end(), Buffer.data() + kBlobHeaderBytes, Buffer.data() + kBlobHeaderBytes + bytes);
  }
  if (Dest.size() != size_t(total)) Fail();
  return First;
}

int32_t TBlobFile::WriteNewChain(int32_t Total, int32_t Length, int32_t OwnerRec, int32_t FieldNo,
                                 int32_t Prev, const uint8_t* Data) {
  if (ReadOnly || Length < 0) Fail();
  if (Length == 0) return -1;
  if (int32_t(FreeList.size()) < kBlobReserve) Grow();
  const int32_t first = FreeList.front();
  int32_t done = 0;
  bool isFirst = true;
  while (done < Length) {
    const int32_t rest = Length - done;
    if (int32_t(FreeList.size()) < kBlobReserve) Grow();
    const int32_t cur = FreeList.front();
    const bool fits = rest <= Payload;
    const int32_t chunk = fits ? rest : Payload;
    const int32_t next = fits ? -1 : FreeList[1];
    PutBlock(cur, {{next, Prev, chunk, isFirst ? OwnerRec : -1, Total, FieldNo}}, Data + done, chunk);
    TakeFree(cur);
    Prev = cur;
    done += chunk;
    isFirst = false;
  }
  WriteHead(FreeList.empty() ? -1 : FreeList.front());
  return first;
}

int32_t TBlobFile::RewriteChain(int32_t First, int32_t Length, const uint8_t* Data) {
  if (ReadOnly || Length <= 0) Fail();
  int32_t total = 0;
  std::vector<int32_t> chain = WalkChain(First, total);
  const size_t oldN = chain.size();
  const size_t newN = size_t((int64_t(Length) + Payload - 1) / Payload);
  const size_t common = std::min(oldN, newN);
  int32_t done = 0;
  int32_t oldNextOfLast = -1;
  for (size_t i = 0; i < common; ++i) {
    THeader h = GetHeader(chain[i]);
    const int32_t rest = Length - done;
    const bool fits = rest <= Payload;
    const int32_t chunk = fits ? rest : Payload;
    oldNextOfLast = h.W[0];
    if (fits) h.W[0] = -1;
    h.W[2] = chunk;
    h.W[4] = Length;
    PutBlock(chain[i], h, Data + done, chunk);
    done += chunk;
  }
  const int32_t last = chain[common - 1];
  if (newN > oldN) {
    THeader firstHeader = GetHeader(First);
    int32_t next = WriteNewChain(Length, Length - done, -1, firstHeader.W[5], last, Data + done);
    THeader h = GetHeader(last);
    h.W[0] = next;
    PutHeader(last, h);
  } else if (newN < oldN) {
    (void)oldNextOfLast;
    for (size_t i = common; i < oldN; ++i) FreeBlock(chain[i]);
  }
  return First;
}

void TBlobFile::FreeChain(int32_t First) {
  if (ReadOnly) Fail();
  int32_t total = 0;
  for (int32_t off : WalkChain(First, total)) FreeBlock(off);
}

void TBlobFile::SetOwner(int32_t Block, int32_t RecNo) {
  THeader h = GetHeader(Block);
  if (h.W[2] < 0) Fail();
  h.W[3] = RecNo;
  PutHeader(Block, h);
}

void TBlobFile::Clear() {
  if (ReadOnly) Fail();
  std::fill(Buffer.begin(), Buffer.end(), 0);
  PutInt(Buffer.data(), BlockSize);
  PutInt(Buffer.data() + 4, -1);
  if (!File.WriteExact(0, Buffer.data(), Buffer.size())) Fail();
  FreeList.clear();
  if (!File.Truncate(uint64_t(BlockSize))) Fail();
}

void TBlobFile::ApplyMoves(const TMoveJournal& J) {
  const int64_t cutAt = int64_t(J.Target) * BlockSize;
  // Once the file is cut every move was made and synced.
  if (File.Size() > cutAt) {
    std::vector<uint8_t> block(Buffer.size());
    for (auto [from, hole] : J.Moves) {
      CheckOffset(from);
      CheckOffset(hole);
      if (!File.ReadExact(uint64_t(from), block.data(), block.size())) Fail();
      if (!File.WriteExact(uint64_t(hole), block.data(), block.size())) Fail();
      THeader h;
      for (int i = 0; i < 6; ++i) h.W[i] = GetInt(block.data() + 4 * i);
      if (h.W[0] > 0) {
        THeader n = GetHeader(h.W[0]);
        n.W[1] = hole;
        PutHeader(h.W[0], n);
      }
      if (h.W[1] > 0) {
        THeader p = GetHeader(h.W[1]);
        p.W[0] = hole;
        PutHeader(h.W[1], p);
      }
      if (h.W[3] != -1) {
        if (!Owner) Fail();
        Owner->SetBlobLink(h.W[3], h.W[5], hole, from);
      }
    }
    if (!File.Sync() || (Owner && !Owner->SyncRecords())) Fail();
    if (!File.Truncate(uint64_t(cutAt))) Fail();
  }
  FreeList = J.Free;
  std::sort(FreeList.begin(), FreeList.end());
  for (int32_t f : FreeList)
    if (f >= J.Target * BlockSize) Fail();
  RewriteFreeChain();
  if (!File.Sync()) Fail();
  if (!RemoveMoveJournal(JournalName)) Fail();
}

void TBlobFile::ReplayJournal() {
  TMoveJournal j;
  int state = ReadMoveJournal(JournalName, j);
  if (state == 0) return;
  if (state < 0 || j.Kind != TMoveJournal::kBlob) {
    // Never finished, so nothing moved under it.
    if (state < 0 && !RemoveMoveJournal(JournalName)) Fail();
    return;
  }
  if (j.Target < 1 || int64_t(j.Target) * BlockSize > INT32_MAX) Fail();
  ApplyMoves(j);
}

void TBlobFile::Compact(int32_t Above) {
  if (ReadOnly || int32_t(FreeList.size()) <= Above) return;
  const int32_t n = BlockCount();
  // Blocks that belong to no chain and are not listed as free are freed first.
  for (int32_t i = 1; i < n; ++i) {
    int32_t off = i * BlockSize;
    if (IsFree(off)) continue;
    THeader h = GetHeader(off);
    if (h.W[0] == -1 && h.W[1] == -1 && h.W[3] == -1) FreeBlock(off);
  }
  const int32_t live = n - int32_t(FreeList.size()) - 1;
  const int32_t target = live + 1 + kBlobReserve;
  TMoveJournal j;
  j.Kind = TMoveJournal::kBlob;
  j.Target = target;
  std::vector<int32_t> holes;
  for (int32_t f : FreeList)
    if (f < target * BlockSize) holes.push_back(f);
  size_t h = 0;
  for (int32_t i = target; i < n; ++i) {
    int32_t off = i * BlockSize;
    if (IsFree(off)) continue;
    if (h >= holes.size()) Fail();
    j.Moves.emplace_back(off, holes[h++]);
  }
  j.Free.assign(holes.begin() + long(h), holes.end());
  if (int32_t(j.Free.size()) != kBlobReserve) Fail();
  if (!WriteMoveJournal(JournalName, j)) Fail();
  ApplyMoves(j);
}

}  // namespace corvel
