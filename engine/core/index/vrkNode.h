// One B-tree node buffer with a cursor.
//
// Node block: leaf flag u32 at 0 (1 leaf, 0 internal), bytes used by entries u32 at 4,
// next leaf u32 at 8, previous leaf u32 at 12, entries from 16 in fixed slots of the tree's
// MaximumKeySize. Entry: size u16 at 0 (always the slot size), subtree count u32 at 2
// (internal) or 0 (leaf), child or record address u32 at 6, null bitmap from 10, key data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/base/vrkNoInitAllocator.h"

namespace sarnov {

class TBaseIOInterface;
struct TBlockPart;
class TVrkBaseHash;
class TKeyFields;
class TBTree;

constexpr int32_t kNodeLeafOffset = 0;
constexpr int32_t kNodeUsedOffset = 4;
constexpr int32_t kNodeNextOffset = 8;
constexpr int32_t kNodePriorOffset = 12;
constexpr int32_t kEntrySizeOffset = 0;
constexpr int32_t kEntryCountOffset = 2;
constexpr int32_t kEntryAddressOffset = 6;

inline uint32_t GetU32(const uint8_t* P) { uint32_t v; std::memcpy(&v, P, 4); return v; }
inline void PutU32(uint8_t* P, uint32_t V) { std::memcpy(P, &V, 4); }
inline uint16_t GetU16(const uint8_t* P) { uint16_t v; std::memcpy(&v, P, 2); return v; }
inline void PutU16(uint8_t* P, uint16_t V) { std::memcpy(P, &V, 2); }

// Raises 8965 "Index is corrupt" with a short description of the damage.
[[noreturn]] void RaiseIndexCorrupt(const char* Proc, const char* What, uint32_t Address);
// Sets the u32 at Offset of the leaf header at At (checked: a leaf inside the store).
void RelinkLeaf(TBaseIOInterface* IO, uint32_t At, int32_t Offset, uint32_t Value);

// Bytes of a node buffer are left as they are when it grows: a node is always read or
// cleared before its bytes are used. A read copies the header and the used entries only; the
// bytes behind them (zero in every node written) are zeroed before the buffer is written or
// handed on (TNode::KnownEnd).
using TNodeBuffer = std::vector<uint8_t, TNoInitAllocator<uint8_t>>;

class TNode {
public:
  // Sizes the buffer (its bytes undefined until the node is read or cleared); SlotSize is the
  // tree's MaximumKeySize. Nodes read from the store are also checked by Tree (keys and
  // addresses) when one is given.
  void Init(TBaseIOInterface* IO, int32_t NodeSize, int32_t SlotSize, TBTree* Tree = nullptr);
  // Zeroes the buffer but keeps the leaf flag; cursor 0.
  void Clear();
  // Takes A without reading; a different address clears the buffer first.
  void SetAddress(uint32_t A);
  // Reads the block at A unless it is already held (a node set aside by Suspect only while
  // its page is unchanged); checks its structure (8965).
  void ReadNode(uint32_t A);
  // Reads the block at A even when it is held.
  void ForceReadNode(uint32_t A);
  // Writes the whole buffer (the bytes behind the entries zeroed where they were not read).
  void WriteNode();
  // Writes bytes [From, To) of the node; the store's block holds the rest of the buffer.
  void WriteRange(int32_t From, int32_t To);
  // Writes the Count parts [From, To) of the node in one step (ascending, apart, inside it).
  void WriteParts(const TBlockPart* Parts, size_t Count);
  void AssignBuffer(const uint8_t* P);
  // Forgets the held block: the next ReadNode reads again.
  void Forget() {
    Address = 0;
    Version = 0;
    Settled = 0;
    Suspected = false;
    WriteVersion = 0;
    MemoVersion = 0;
    WrittenAt = 0;
  }
  // The file may have changed under the node: the next ReadNode of its address keeps it only
  // when its bytes are still the cache page's, as read and checked (Version); else it reads.
  void Suspect() {
    if (Version == 0) Address = 0;
    else Suspected = true;
  }
  // The buffer is about to differ from the page it was read from.
  void Unversion() {
    Version = 0;
    Settled = 0;
  }
  // A new Serial (from the tree when there is one).
  void Renew();
  // The structural checks of a node read from a store (8965 on failure): the header here,
  // the entries by the tree (which walks an image it checked or wrote before no more).
  void Validate();
  // Every entry of the slot size (8965 otherwise).
  void CheckEntrySizes() const;
  // Zeroes the bytes behind the entries that the last read left out, up to End.
  void CompleteTo(int32_t End) {
    const int32_t from = std::max(KnownEnd, 16 + std::clamp(Used(), 0, NodeSize - 16));
    if (End > from) std::memset(Buffer.data() + from, 0, static_cast<size_t>(End - from));
    KnownEnd = std::max(KnownEnd, End);
  }

  bool IsLeaf() const { return GetU32(Buffer.data() + kNodeLeafOffset) == 1; }
  void SetLeaf(bool Value) { PutU32(Buffer.data() + kNodeLeafOffset, Value ? 1 : 0); }
  int32_t Used() const { return static_cast<int32_t>(GetU32(Buffer.data() + kNodeUsedOffset)); }
  void SetUsed(int32_t Value) { PutU32(Buffer.data() + kNodeUsedOffset, static_cast<uint32_t>(Value)); }
  bool IsEmpty() const { return Used() == 0; }
  bool IsFull() const { return Used() + 16 + SlotSize >= NodeSize; }
  bool NeedsMerge() const { return Used() + 16 < NodeSize / 2; }
  int32_t KeyCount() const { return Used() / SlotSize; }
  uint32_t NextLeaf() const { return GetU32(Buffer.data() + kNodeNextOffset); }
  uint32_t PriorLeaf() const { return GetU32(Buffer.data() + kNodePriorOffset); }
  void SetNextLeaf(uint32_t A) { PutU32(Buffer.data() + kNodeNextOffset, A); }
  void SetPriorLeaf(uint32_t A) { PutU32(Buffer.data() + kNodePriorOffset, A); }

  // Entry at byte offset Pos of the entry area.
  uint8_t* Entry(int32_t Pos) { return Buffer.data() + 16 + Pos; }
  const uint8_t* Entry(int32_t Pos) const { return Buffer.data() + 16 + Pos; }
  uint32_t EntryAddress(int32_t Pos) const { return GetU32(Entry(Pos) + kEntryAddressOffset); }
  uint32_t EntryCount(int32_t Pos) const { return GetU32(Entry(Pos) + kEntryCountOffset); }

  // 0: start of the last entry at or before Pos (Used for Pos = Used); 1: Pos when an entry
  // starts there; 2: the first entry start at or after Pos. -1 otherwise.
  int32_t FindKeyPos(int32_t Mode, int32_t Pos) const;
  void MoveToEnd(bool First);
  bool NextKey();
  bool PriorKey();
  uint8_t* GetCurrentKey();
  uint32_t GetRecordAddress() const;
  void CheckOpen() const;
  void ForceCursorToPhysicalKey();
  void CopyCurrentKey(uint8_t* Dest) const;
  void ReadKey(int32_t Pos, uint8_t* Dest) const;

  void MoveBlock(int32_t Start, int32_t Delta, bool Forward);
  void InsertKey(int32_t Pos, const uint8_t* Key);
  void DeleteKey(int32_t Pos);
  int32_t ReplaceKey(int32_t Pos, const uint8_t* Key);

  // Records at or before Pos (all for Pos < 0 or beyond the end): 1 per leaf entry, the
  // subtree count per internal entry.
  int64_t CountRecords(int32_t Pos) const;
  // Records at or after Pos (all for Pos <= 0, none beyond the end), counted the same way.
  int64_t CountRecordsFrom(int32_t Pos) const;
  // The child (or record) holding record number N and the records before it.
  uint32_t FindByRecNo(int64_t N, int64_t& Before) const;

  // Moves the upper half into Right (an empty image at RightAddress); links leaves.
  void SplitNode(TNode& Right, uint32_t RightAddress);
  // Of the parent's entries before and after Pos, the one with the smaller count; -1 none.
  int32_t ChooseSibling(int32_t Pos) const;
  // -1 merge, 0 nothing moved, 1 moved.
  static int32_t Rebalance(TNode& Left, TNode& Right);
  // Moves From's entries into Into (behind it when FromIsRight, else in front).
  static void MergeNodes(TNode& Into, TNode& From, bool FromIsRight);
  // Adds each entry's value of key field FieldNo to Hash with its record address.
  void AddRecordsToHashList(const TKeyFields& KeyFields, int32_t FieldNo, TVrkBaseHash& Hash) const;

  TBaseIOInterface* IO = nullptr;
  TBTree* Tree = nullptr;
  // Changes whenever the buffer is filled anew (read, assigned, sized), never by the tree's
  // own changes of the entries; unique within the tree.
  uint64_t Serial = 0;
  // The parent (its Serial and the entry position) this node was last checked under, and
  // its own Serial then (see TBTree::ReadChild).
  uint64_t CheckedSerial = 0;
  uint64_t CheckedParentSerial = 0;
  int32_t CheckedParentPos = -1;
  uint32_t Address = 0;
  // The page Version (TBaseIOInterface::PageVersion) the buffer was read and checked at; 0
  // when unknown or changed since by the tree.
  uint64_t Version = 0;
  // The page Version at the end of the tree's last change that left the buffer as its page
  // holds it (a change that completed); 0 when unknown. See TBTree::SwapWithPool.
  uint64_t Settled = 0;
  // The Serial the node's page was last asked to be kept ahead at (see ReadNode).
  uint64_t AheadSerial = 0;
  // The page Version the node's last write (WriteNode, WriteRange) gave its page, when it went
  // through a page cache; 0 otherwise. Taken by TBTree::NoteWritten.
  uint64_t WriteVersion = 0;
  // The page Version the node's last write noted by the tree gave its page (its buffer is
  // that page's bytes at that Version); 0 when unknown or read anew since.
  uint64_t WrittenAt = 0;
  // The LoadStamp of the bytes the read under way copied (0 unknown), for its check.
  uint64_t ReadLoad = 0;
  // The buffer's bytes are defined below the larger of KnownEnd and the end of its used
  // entries; a read leaves KnownEnd at that end, and the rest is zeroed before it is used.
  int32_t KnownEnd = 0;
  // A written image the tree remembers as checked once the node moves on (TBTree::NoteWritten):
  // the image its page holds at MemoAddress while the page still has MemoVersion; 0 none.
  uint64_t MemoVersion = 0;
  uint32_t MemoAddress = 0;
  bool Suspected = false;
  int32_t NodeSize = 0;
  int32_t SlotSize = 0;
  int32_t Cursor = 0;
  TNodeBuffer Buffer;
};

}  // namespace sarnov
