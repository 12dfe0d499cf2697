#include "engine/core/index/vrkNode.h"

#include <algorithm>
#include <string>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/index/vrkBTree.h"
#include "engine/core/index/vrkKeyFields.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {
constexpr const char* kUnit = "vrkIndexUnit";

// The subtree counts of the internal entries of M bytes from Entries at byte offsets From to
// Last (both entry starts).
inline __attribute__((always_inline)) int64_t SumCounts(const uint8_t* Entries, int32_t M, int32_t From, int32_t Last) {
  // Four sums side by side (an internal node of small keys holds a few hundred entries).
  const uint8_t* e = Entries + kEntryCountOffset;
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int32_t p = From;
  for (; p + 3 * M <= Last; p += 4 * M) {
    s0 += GetU32(e + p);
    s1 += GetU32(e + p + M);
    s2 += GetU32(e + p + 2 * M);
    s3 += GetU32(e + p + 3 * M);
  }
  for (; p <= Last; p += M) s0 += GetU32(e + p);
  return static_cast<int64_t>(s0 + s1 + s2 + s3);
}
}  // namespace

void RaiseIndexCorrupt(const char* Proc, const char* What, uint32_t Address) {
  RaiseDatabaseErrorFmt(err::IndexCorrupt, Proc, "%s (node %u)", {What, Address});
}

// Sets one link of the leaf at At through its block header.
void RelinkLeaf(TBaseIOInterface* IO, uint32_t At, int32_t Offset, uint32_t Value) {
  if (!IO->ContainsBlock(At)) RaiseIndexCorrupt("TNode.RelinkLeaf", "leaf link outside the store", At);
  uint8_t hdr[16];
  IO->ReadBlockHeader(At, 16, hdr);
  if (GetU32(hdr + kNodeLeafOffset) != 1) RaiseIndexCorrupt("TNode.RelinkLeaf", "leaf link to a non-leaf", At);
  PutU32(hdr + Offset, Value);
  IO->WriteBlockHeader(At, 16, hdr);
}

void TNode::Init(TBaseIOInterface* Store, int32_t Size, int32_t Slot, TBTree* Owner) {
  IO = Store;
  Tree = Owner;
  NodeSize = Size;
  SlotSize = Slot;
  Buffer.resize(static_cast<size_t>(Size));
  // An empty image until the node is read: the entry bytes are never read below Used.
  std::memset(Buffer.data(), 0, std::min<size_t>(Buffer.size(), 16));
  KnownEnd = std::min(Size, 16);
  WrittenAt = 0;
  Address = 0;
  Cursor = 0;
  Renew();
}

void TNode::Renew() { Serial = Tree ? Tree->NewSerial() : Serial + 1; }

void TNode::CheckOpen() const {
  if (Buffer.empty()) RaiseDatabaseError(err::InternalError, "TNode.CheckOpen", "Node Buffer not allocated");
}

void TNode::Clear() {
  CheckOpen();
  Version = 0;
  Settled = 0;
  WrittenAt = 0;
  uint32_t leaf = GetU32(Buffer.data());
  std::fill(Buffer.begin(), Buffer.end(), 0);
  PutU32(Buffer.data(), leaf);
  KnownEnd = NodeSize;
  Cursor = 0;
}

void TNode::SetAddress(uint32_t A) {
  if (A != Address) {
    Clear();
    Address = A;
  }
}

void TNode::ReadNode(uint32_t A) {
  if (A == 0 || A != Address || (Suspected && IO->PageVersion(A, static_cast<uint32_t>(NodeSize)) != Version))
    ForceReadNode(A);
  Suspected = false;
  Cursor = 0;
  // Every search through the tree reads its upper nodes: their pages stay cached ahead of
  // the leaves' (asked once for each image held: a page dropped meanwhile is read again).
  if (AheadSerial != Serial && !IsLeaf()) {
    IO->KeepAhead(A, static_cast<uint32_t>(NodeSize));
    AheadSerial = Serial;
  }
}

void TNode::ForceReadNode(uint32_t A) {
  CheckOpen();
  if (A == 0) RaiseIndexCorrupt("TNode.ReadNode", "node address 0", A);
  // An image this node wrote is remembered before its buffer takes another one.
  if (MemoVersion != 0 && Tree) Tree->RememberPending(*this);
  MemoVersion = 0;
  WriteVersion = 0;
  WrittenAt = 0;
  Address = 0;
  Version = 0;
  Settled = 0;
  Suspected = false;
  if (!IO->ContainsBlock(A)) RaiseIndexCorrupt("TNode.ReadNode", "node address outside the store", A);
  Renew();
  // The version of the bytes copied (the check below may read other pages). From a cache
  // page the header and the used entries are copied (all of it when the count of used bytes
  // is out of range: the check refuses it).
  uint64_t version = 0, load = 0;
  if (const uint8_t* bytes = IO->ReadBlockInPlace(A, static_cast<uint32_t>(NodeSize), version, load)) {
    const uint32_t used = GetU32(bytes + kNodeUsedOffset);
    const int32_t n = used <= static_cast<uint32_t>(NodeSize - 16) ? 16 + static_cast<int32_t>(used) : NodeSize;
    std::memcpy(Buffer.data(), bytes, static_cast<size_t>(n));
    KnownEnd = n;
  } else {
    IO->ReadBlock(A, static_cast<uint32_t>(NodeSize), Buffer.data());
    KnownEnd = NodeSize;
    version = IO->PageVersion(A, static_cast<uint32_t>(NodeSize));
  }
  Address = A;
  Cursor = 0;
  ReadLoad = load;
  try {
    Validate();
  } catch (...) {
    ReadLoad = 0;
    Address = 0;
    throw;
  }
  ReadLoad = 0;
  Version = version;
}

void TNode::Validate() {
  uint32_t leaf = GetU32(Buffer.data() + kNodeLeafOffset);
  if (leaf > 1) RaiseIndexCorrupt("TNode.ReadNode", "leaf flag other than 0 or 1", Address);
  uint32_t used = GetU32(Buffer.data() + kNodeUsedOffset);
  if (used > static_cast<uint32_t>(NodeSize - 16) || used % static_cast<uint32_t>(SlotSize) != 0)
    RaiseIndexCorrupt("TNode.ReadNode", "used bytes out of range", Address);
  if (Tree) Tree->CheckNode(*this);
  else CheckEntrySizes();
}

void TNode::CheckEntrySizes() const {
  const int32_t used = Used();
  for (int32_t p = 0; p < used; p += SlotSize)
    if (GetU16(Entry(p)) != SlotSize) RaiseIndexCorrupt("TNode.ReadNode", "entry size differs from the key size", Address);
}

void TNode::WriteNode() {
  CheckOpen();
  WriteVersion = 0;
  CompleteTo(NodeSize);
  IO->WriteBlock(Address, static_cast<uint32_t>(NodeSize), Buffer.data());
  WriteVersion = IO->WrittenVersion(Address, static_cast<uint32_t>(NodeSize));
}

void TNode::WriteRange(int32_t From, int32_t To) {
  if (From < 0 || From >= To) RaiseDatabaseError(err::InternalError, "TNode.WriteRange", "Range out of the node");
  const TBlockPart part{static_cast<uint32_t>(From), static_cast<uint32_t>(To)};
  WriteParts(&part, 1);
}

void TNode::WriteParts(const TBlockPart* Parts, size_t Count) {
  CheckOpen();
  uint32_t end = 0;
  for (size_t i = 0; i < Count; ++i) {
    if (Parts[i].From >= Parts[i].To || Parts[i].From < end)
      RaiseDatabaseError(err::InternalError, "TNode.WriteRange", "Range out of the node");
    end = Parts[i].To;
  }
  if (Count == 0 || end > static_cast<uint32_t>(NodeSize))
    RaiseDatabaseError(err::InternalError, "TNode.WriteRange", "Range out of the node");
  WriteVersion = 0;
  CompleteTo(static_cast<int32_t>(end));
  WriteVersion = IO->WriteBlockParts(Address, static_cast<uint32_t>(NodeSize), Buffer.data(), Parts, Count);
}

void TNode::AssignBuffer(const uint8_t* P) {
  Renew();
  Version = 0;
  Settled = 0;
  WrittenAt = 0;
  std::memcpy(Buffer.data(), P, Buffer.size());
  // P may be a node buffer whose bytes behind its entries were not read.
  KnownEnd = 16 + std::clamp(Used(), 0, NodeSize - 16);
}

int32_t TNode::FindKeyPos(int32_t Mode, int32_t Pos) const {
  int32_t used = Used();
  if (Pos < 0 || Pos > used) return -1;
  int32_t r = -1;
  switch (Mode) {
    case 0: r = Pos == used ? used : (Pos / SlotSize) * SlotSize; break;
    case 1: r = (Pos < used && Pos % SlotSize == 0) ? Pos : -1; break;
    case 2: {
      int32_t p = ((Pos + SlotSize - 1) / SlotSize) * SlotSize;
      r = p > used ? -1 : p;
      break;
    }
    default: return -1;
  }
  if (r > used) plat::data::AssertionFailed(kUnit, "FIndKeyPos error: " + std::to_string(r));
  return r;
}

void TNode::MoveToEnd(bool First) {
  Cursor = First || IsEmpty() ? 0 : Used() - SlotSize;
}

bool TNode::NextKey() {
  if (Cursor < Used() && Cursor + SlotSize < Used()) {
    Cursor += SlotSize;
    return true;
  }
  return false;
}

bool TNode::PriorKey() {
  if (Cursor <= 0) return false;
  Cursor = std::min(Cursor, Used()) - SlotSize;
  if (Cursor < 0) Cursor = 0;
  return true;
}

uint8_t* TNode::GetCurrentKey() {
  if (Buffer.empty()) plat::data::AssertionFailed(kUnit, "Node buffers not assigned");
  if (Cursor < 0 || Cursor >= Used()) RaiseDatabaseError(err::InternalError, "TNode.GetCurrentKey", "Node cursor out of range");
  return Entry(Cursor);
}

uint32_t TNode::GetRecordAddress() const {
  if (Cursor < 0 || Cursor >= Used()) RaiseDatabaseError(err::InternalError, "TNode.GetRecordAddress", "Node cursor out of range");
  return EntryAddress(Cursor);
}

void TNode::ForceCursorToPhysicalKey() {
  if (IsEmpty()) RaiseDatabaseError(err::InternalError, "TNode.ForceCursorToPhysicalKey", "Node is empty");
  if (Cursor >= Used()) Cursor = Used() - SlotSize;
}

void TNode::CopyCurrentKey(uint8_t* Dest) const {
  if (Cursor < 0 || Cursor >= Used()) RaiseDatabaseError(err::InternalError, "TNode.CopyCurrentKey", "Cursor is out of range");
  std::memcpy(Dest, Entry(Cursor), static_cast<size_t>(SlotSize));
}

void TNode::ReadKey(int32_t Pos, uint8_t* Dest) const {
  if (Pos < 0 || Pos >= Used())
    RaiseDatabaseError(err::InternalError, "TNode.ReadKey", "ReadPos is out of range: " + std::to_string(Pos));
  std::memcpy(Dest, Entry(Pos), static_cast<size_t>(SlotSize));
}

void TNode::MoveBlock(int32_t Start, int32_t Delta, bool Forward) {
  int32_t used = Used();
  if (!Forward && Delta > Start)
    RaiseDatabaseError(err::InternalError, "TNode.MoveBlock", "Move block error - Start Pos - Delta are out of range");
  if (Start < 0 || Start > used || (Forward && used + Delta > NodeSize - 16))
    RaiseDatabaseError(err::InternalError, "TNode.MoveBlock", "Move block error - Start Pos - Delta are out of range");
  int32_t to = Forward ? Start + Delta : Start - Delta;
  std::memmove(Entry(to), Entry(Start), static_cast<size_t>(used - Start));
}

void TNode::InsertKey(int32_t Pos, const uint8_t* Key) {
  int32_t size = GetU16(Key);
  if (size != SlotSize) RaiseDatabaseError(err::InternalError, "TNode.InsertKey", "Invalid key size in Insert key: " + std::to_string(size));
  if (Pos < 0 || Pos > Used() || Pos % SlotSize != 0 || Used() + size > NodeSize - 16)
    RaiseDatabaseError(err::InternalError, "TNode.InsertKey", "Node cursor out of range");
  MoveBlock(Pos, size, true);
  std::memcpy(Entry(Pos), Key, static_cast<size_t>(size));
  SetUsed(Used() + size);
}

void TNode::DeleteKey(int32_t Pos) {
  if (Pos < 0 || Pos >= Used()) RaiseDatabaseError(err::InternalError, "TNode.DeleteKey", "ReadPos is out of range: " + std::to_string(Pos));
  int32_t size = GetU16(Entry(Pos));
  if (size == 0 || size > SlotSize)
    RaiseDatabaseError(err::InternalError, "TNode.DeleteKey", "Invalid key size in Delete key: " + std::to_string(size));
  int32_t used = Used();
  std::memmove(Entry(Pos), Entry(Pos + size), static_cast<size_t>(used - Pos - size));
  std::memset(Entry(used - size), 0, static_cast<size_t>(size));
  SetUsed(used - size);
}

int32_t TNode::ReplaceKey(int32_t Pos, const uint8_t* Key) {
  if (Pos < 0 || Pos >= Used()) RaiseDatabaseError(err::InternalError, "TNode.ReplaceKey", "ReadPos is out of range: " + std::to_string(Pos));
  int32_t oldSize = GetU16(Entry(Pos)), newSize = GetU16(Key);
  int32_t delta = newSize - oldSize;
  if (delta != 0) plat::data::AssertionFailed(kUnit, Format("Hdr %d Delta %d", {Used(), delta}));
  std::memcpy(Entry(Pos), Key, static_cast<size_t>(newSize));
  return delta;
}

int64_t TNode::CountRecords(int32_t Pos) const {
  int32_t used = Used();
  int32_t last = (Pos < 0 || Pos >= used) ? used - SlotSize : (Pos / SlotSize) * SlotSize;
  if (IsLeaf()) return last < 0 ? 0 : last / SlotSize + 1;
  return SumCounts(Entry(0), SlotSize, 0, last);
}

int64_t TNode::CountRecordsFrom(int32_t Pos) const {
  const int32_t used = Used();
  if (Pos >= used) return 0;
  const int32_t from = Pos <= 0 ? 0 : (Pos / SlotSize) * SlotSize;
  if (IsLeaf()) return (used - from) / SlotSize;
  return SumCounts(Entry(0), SlotSize, from, used - SlotSize);
}

uint32_t TNode::FindByRecNo(int64_t N, int64_t& Before) const {
  Before = 0;
  int32_t used = Used();
  if (used == 0) RaiseIndexCorrupt("TNode.FindByRecNo", "empty node below the root", Address);
  int32_t p = 0;
  for (; p + SlotSize < used; p += SlotSize) {
    int64_t c = EntryCount(p);
    if (Before + c >= N) break;
    Before += c;
  }
  return EntryAddress(p);
}

void TNode::SplitNode(TNode& Right, uint32_t RightAddress) {
  int32_t used = Used();
  if (used == 0) RaiseDatabaseError(err::InternalError, "TNode.SplitNode", "Node is empty");
  if (used + 16 > NodeSize) RaiseDatabaseError(err::InternalError, "TNode.SplitNode", "Node is overfull");
  int32_t split = FindKeyPos(0, used / 2);
  if (split <= 0 || split >= used) RaiseDatabaseError(err::InternalError, "TNode.SplitNode", "Cursor is out of range");
  // The left part's bytes behind its entries are zero before either half is written.
  CompleteTo(NodeSize);
  std::fill(Right.Buffer.begin(), Right.Buffer.end(), 0);
  Right.KnownEnd = Right.NodeSize;
  std::memcpy(Right.Buffer.data(), Buffer.data(), 16);
  std::memcpy(Right.Entry(0), Entry(split), static_cast<size_t>(used - split));
  Right.SetUsed(used - split);
  Right.Address = RightAddress;
  Right.Cursor = 0;
  std::memset(Entry(split), 0, static_cast<size_t>(used - split));
  SetUsed(split);
  if (IsLeaf()) {
    uint32_t oldNext = NextLeaf();
    Right.SetNextLeaf(oldNext);
    Right.SetPriorLeaf(Address);
    if (oldNext != 0) RelinkLeaf(IO, oldNext, kNodePriorOffset, RightAddress);
    SetNextLeaf(RightAddress);
  }
}

int32_t TNode::ChooseSibling(int32_t Pos) const {
  int32_t before = Pos - SlotSize, after = Pos + SlotSize;
  bool hasBefore = before >= 0, hasAfter = after < Used();
  if (hasBefore && hasAfter) return EntryCount(before) < EntryCount(after) ? before : after;
  if (hasBefore) return before;
  if (hasAfter) return after;
  return -1;
}

int32_t TNode::Rebalance(TNode& Left, TNode& Right) {
  int32_t lu = Left.Used(), ru = Right.Used(), total = lu + ru, m = Left.SlotSize;
  if (static_cast<double>(Left.NodeSize) / 3.0 >= static_cast<double>(total) || total <= m) return -1;
  if (lu == ru) return 0;
  int32_t half = total / 2;
  int32_t split = (half / m) * m;
  if (lu > split) {
    int32_t moved = lu - split;
    std::memmove(Right.Entry(moved), Right.Entry(0), static_cast<size_t>(ru));
    std::memcpy(Right.Entry(0), Left.Entry(split), static_cast<size_t>(moved));
    std::memset(Left.Entry(split), 0, static_cast<size_t>(moved));
    Left.SetUsed(split);
    Right.SetUsed(ru + moved);
  } else {
    int32_t need = half - lu;
    int32_t moved = ((need + m - 1) / m) * m;
    if (moved <= 0) return 0;
    if (moved >= ru) moved = ru - m;
    if (moved <= 0) return 0;
    std::memcpy(Left.Entry(lu), Right.Entry(0), static_cast<size_t>(moved));
    std::memmove(Right.Entry(0), Right.Entry(moved), static_cast<size_t>(ru - moved));
    std::memset(Right.Entry(ru - moved), 0, static_cast<size_t>(moved));
    Left.SetUsed(lu + moved);
    Right.SetUsed(ru - moved);
  }
  return 1;
}

void TNode::MergeNodes(TNode& Into, TNode& From, bool FromIsRight) {
  int32_t iu = Into.Used(), fu = From.Used();
  if (iu + fu + Into.SlotSize > Into.NodeSize - 16)
    plat::data::AssertionFailed(kUnit, Format("Invalid parameters for MergeNodes (size too large): size1 %d size2 %d key %d",
                                              {iu, fu, Into.SlotSize}));
  if (FromIsRight) {
    std::memcpy(Into.Entry(iu), From.Entry(0), static_cast<size_t>(fu));
  } else {
    std::memmove(Into.Entry(fu), Into.Entry(0), static_cast<size_t>(iu));
    std::memcpy(Into.Entry(0), From.Entry(0), static_cast<size_t>(fu));
  }
  Into.SetUsed(iu + fu);
  if (Into.IsLeaf()) {
    if (FromIsRight) {
      uint32_t far = From.NextLeaf();
      Into.SetNextLeaf(far);
      if (far != 0) RelinkLeaf(Into.IO, far, kNodePriorOffset, Into.Address);
    } else {
      uint32_t far = From.PriorLeaf();
      Into.SetPriorLeaf(far);
      if (far != 0) RelinkLeaf(Into.IO, far, kNodeNextOffset, Into.Address);
    }
  }
}

void TNode::AddRecordsToHashList(const TKeyFields& KeyFields, int32_t FieldNo, TVrkBaseHash& Hash) const {
  for (int32_t p = 0; p < Used(); p += SlotSize) {
    const uint8_t* data = nullptr;
    int32_t len = 0;
    if (LocateKeyValue(KeyFields, Entry(p), SlotSize, FieldNo, &data, &len)) Hash.Add(data, len, EntryAddress(p));
  }
}

}  // namespace sarnov
