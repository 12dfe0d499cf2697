// The B+-tree of one index: key building, comparison, search, cursor moves, record numbers,
// insertion and deletion, and the bulk reads of the datasets.
//
// Every entry takes a fixed slot of MaximumKeySize bytes; internal entries carry the first
// key of their child and the number of records below it, so record numbers never need
// the records. The root block never moves; Root and Depth live in the owner's cells.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "engine/core/base/vrkAddressMap.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/index/vrkKeyFields.h"
#include "engine/core/index/vrkNode.h"
#include "engine/core/storage/vrkNodeMemo.h"

namespace plat::data {
class Variant;
}

namespace sarnov {

class TBaseIOInterface;
class TReadAheadBuffer;

// The search key prepared for the binary search: fixed values copied, texts by pointer.
class TOptimizedSearchKey {
public:
  struct TSlot {
    uint8_t Value[8];
    const uint8_t* Text;
    uint32_t Size;
    int32_t Modifier;
    bool Plain;  // a text of plain characters only, compared in line (ComparePlainToText)
  };
  // Count: the slots to clear (-1 every slot).
  void Clear(int32_t Count = -1);
  bool HasValue(int32_t I) const { return (Bitmap[I >> 3] & (0x80 >> (I & 7))) != 0; }
  void SetHasValue(int32_t I) { Bitmap[I >> 3] |= static_cast<uint8_t>(0x80 >> (I & 7)); }

  TSlot Slots[kMaxKeyFields];
  uint8_t Bitmap[4];
};

class TBTree {
public:
  TBTree();
  ~TBTree();
  TBTree(const TBTree&) = delete;
  TBTree& operator=(const TBTree&) = delete;

  // Root and Depth are the owner's cells; the tree stores a new root or depth there.
  void SetStorage(TBaseIOInterface* IO, int32_t NodeSize, uint32_t* RootRef, uint32_t* DepthRef);
  void SetMaximumKeySize(int32_t M);  // allocates the three key buffers
  void SetNodeSize(int32_t Value) { nodeSize_ = Value; }
  void SetSortFunction(TCompareTextFunc F) {
    compare_ = F;
    ranks_ = F == &CompareTextANSI ? PlainTextRanks() : nullptr;
  }
  int32_t MaximumKeySize() const { return maxKeySize_; }
  int32_t NodeSize() const { return nodeSize_; }
  TBaseIOInterface* IOInterface() const { return io_; }
  uint32_t Root() const { return root_ ? *root_ : 0; }
  uint32_t Depth() const { return depth_ ? *depth_ : 0; }

  // 8581 without a compare function or with key fields the tree cannot hold.
  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  // A new empty leaf block becomes the root; Depth 1.
  void CreateEmptyRoot();
  // Every node is read again on its next use.
  void InvalidateNodes();
  // InvalidateNodes, and the node buffers go back too (the next search reads its path into
  // new ones); the tree stays open.
  void ReleaseNodes();

  // ---- Search key ----
  void CopyKey(const uint8_t* Src, uint8_t* Dest);  // Dest nullptr: the search key
  void SetKeyFromKeyBuf(const uint8_t* Key, const TModifierList* Modifiers);
  void SetKeyFromRecBuf(const uint8_t* RecBuf, const TModifierList* Modifiers);
  // One element per key field from index 0 (a non-array stands for the first field);
  // missing elements and Null are null. Texts longer than the field are cut to it.
  void SetKeyFromVariants(const plat::data::Variant& Values, const TModifierList* Modifiers);
  // The entry of a record (MaximumKeySize bytes) into Dest.
  void GetKeyFromRecBuf(const uint8_t* RecBuf, uint8_t* Dest, const TModifierList* Modifiers);
  // Whether records A and B hold the same bytes in every key field (so the same key); false
  // also when a size marker lies above its field's size (building the key refuses it).
  bool SameKeyBytes(const uint8_t* A, const uint8_t* B) const;
  void SetRecordAddress(uint32_t A);
  const uint8_t* SearchKey() const { return searchKey_.data(); }

  // ---- Search and moves ----
  // 0 when the cursor stands on the wanted entry. Modes: 0 last below the key, 1 last at or
  // below, 2 exact, 3 first at or above, 4 first above, 5 nearest.
  int32_t FindKey(int32_t Mode, const TSearchModifier* SearchModifier);
  bool Next();
  bool Prior();
  int64_t GetRecordCount(bool Refresh);
  int64_t GetRecNo();
  uint32_t GetAddrOfRecNo(int64_t N);
  uint32_t GetRecordAddress();
  uint8_t* GetCurrentKeyBuf();
  int32_t CompareToCurrentKey(const TModifierList* Modifiers, const uint8_t* Key);
  int32_t CompareKeys(const uint8_t* KeyA, const uint8_t* KeyB, int32_t FieldCount, const TModifierList* ModifiersA,
                      const TModifierList* ModifiersB);
  int32_t CompareToOptimizedKey(int32_t FieldCount, const uint8_t* Entry) const;

  // ---- Changes (after FindKey) ----
  int32_t AddKey();
  int32_t DeleteKey();

  // ---- Building a tree in one pass ----
  // The leaf entry (MaximumKeySize bytes) of the record in RecBuf stored at Address.
  void LeafEntryFromRecBuf(const uint8_t* RecBuf, uint32_t Address, uint8_t* Dest);
  // Fills an empty tree (a root leaf without entries; 8581 otherwise) with Count leaf entries
  // given in strictly ascending key order (not checked: the caller made them so), bottom up:
  // leaves packed as full as an insert leaves a node, the levels above from their first keys
  // and counts, each block written once; the root keeps its block.
  void BuildFromSorted(const uint8_t* Entries, int64_t Count);
  // Whether the tree is one empty root leaf (read from the root block's header alone).
  bool IsEmptyRootLeaf();

  // ---- Bulk reads ----
  void GetRecordsInRange(const uint8_t* LimitKey, int32_t FieldCount, TCompoundList& Target, bool Reverse, int32_t Mode,
                         uint32_t StopAddress);
  // Up to Count entries from the cursor's: Mode 2 the cursor's and those after it, stepping
  // along the leaves, the cursor left on the last one taken; Mode 1 the cursor's and those
  // before it, the cursor left on the first one taken; Mode 3 those around it in its leaf,
  // the cursor unmoved. Items in index order with their record numbers. A step that meets
  // damage ends the fill (the held path is dropped; the walk meets the damage again).
  int32_t FillReadAheadBuffer(int32_t Mode, int32_t Count, TReadAheadBuffer& Buffer);
  // Adds (value of key field FieldNo, record address) of every entry from the cursor's leaf on.
  void LoadHashListOfRecords(int32_t FieldNo, TVrkBaseHash& Hash);

  // The checks of a node read from the store beyond its layout (called by TNode): its page
  // belongs to this index store in the page map, child entries name other blocks of the
  // store with a subtree count, leaf entries name a record, and the keys lie inside their
  // entries in strictly ascending order. 8965 "Index is corrupt" on the first failure.
  void CheckNode(TNode& Node);
  // Remembers the image Node last wrote (NoteWritten) as checked, while its page still holds
  // it and the node still stands at its address (called by TNode before it reads anew).
  void RememberPending(TNode& Node) {
    if (Node.MemoVersion != 0) RememberPendingImage(Node);
  }

  // True when the held path is valid and its cursor stands on an entry equal to Entry
  // (MaximumKeySize bytes): Next and Prior then step from there.
  bool CursorOn(const uint8_t* Entry) const;
  // True when the held path is valid and its cursor stands on the entry of the record in
  // RecBuf at Address (AddKey leaves it there unless a node split).
  bool CursorOnRecord(const uint8_t* RecBuf, uint32_t Address);
  // Whether the key of the record in RecBuf is the key of Entry (its fields, not its address).
  bool RecordHasKey(const uint8_t* RecBuf, const uint8_t* Entry);
  bool PathValid() const { return pathValid_; }
  uint64_t NewSerial() { return ++serials_; }
  bool CursorKeyValid() const { return cursorKeyValid_; }
  int32_t PathCount() const { return static_cast<int32_t>(nodes_.size()); }
  const TNode& PathNode(int32_t Level) const { return *nodes_.at(static_cast<size_t>(Level)); }
  int32_t InsertPos(int32_t Level) const { return insertPos_.at(static_cast<size_t>(Level)); }

  TKeyFields KeyFields;

private:
  enum class TBias { First, Last };
  void CheckOpen(const char* Proc) const;
  void ReReadPath();
  int32_t SearchPath(int32_t FieldCount, bool ForceCursor, TBias Bias);
  // Hint: an entry index to start from (the cursor's), -1 for none. Without NeedResult an
  // internal node's comparison at Pos is not made (0 returned).
  int32_t FindInNode(TNode& Node, int32_t FieldCount, TBias Bias, int32_t& Pos, int32_t Hint = -1,
                     bool NeedResult = true) const;
  bool SearchHeldPath(int32_t FieldCount, TBias Bias, int32_t& Result);
  // Reads the child at Address below the path's entry at Level - 1 and checks it against the
  // path. Trusted: every node above was held unchanged from the descent before, which passed
  // the same entries; a child also held unchanged under the same entry of the same parent
  // is then not checked again. Returns whether that was so.
  bool ReadChild(int32_t Level, uint32_t Address, bool Trusted = false);
  // A child read below ParentEntry must start with its key and hold its count of records.
  void CheckParentEntry(const uint8_t* ParentEntry, const TNode& Child, const char* Proc);
  // The key right of the path above Level (the upper bound of the node at Level), or none.
  const uint8_t* KeyRightOfPath(int32_t Level) const;
  // The node right of the path, for a search that ended above every entry of its leaf.
  // On leaving a change (AddKey, DeleteKey, also by an exception): the held nodes' buffers
  // may differ from the pages they were read from, so none is kept by its page Version.
  // A change that completed leaves every held node's buffer as its page holds it: the upper
  // nodes' page Versions are noted then (Settled), for the pool.
  struct TUnversionNodes {
    explicit TUnversionNodes(TBTree& Tree) : tree(Tree), exceptions(std::uncaught_exceptions()) {}
    ~TUnversionNodes() {
      for (auto& n : tree.nodes_) n->Unversion();
      tree.spare_.Unversion();
      if (std::uncaught_exceptions() == exceptions) {
        tree.SettleNodes();
      } else {
        // A buffer may differ from what its last write left.
        for (auto& n : tree.nodes_) n->WrittenAt = 0;
        tree.spare_.WrittenAt = 0;
      }
    }
    TBTree& tree;
    int exceptions;
  };
  void SettleNodes();
  // Upper nodes the path moved away from, one slot per address (SwapWithPool), taken by a
  // hash of the address: node addresses are pages of a file shared with the records, and
  // their numbers alone crowd a few slots. 1024 slots: a tree of a million keys has a few
  // hundred upper nodes, so few of them displace each other (a node held is one buffer).
  static constexpr unsigned kPoolBits = 10;
  static constexpr size_t kPoolSlots = size_t{1} << kPoolBits;
  std::vector<std::unique_ptr<TNode>> pool_;
  std::unique_ptr<TNode>& PoolSlot(uint32_t Address) {
    return pool_[(Address * 0x9E3779B1u) >> (32 - kPoolBits)];
  }
  // The page Version under which Node's buffer may be set aside (0: it may not be).
  static uint64_t PoolVersion(const TNode& Node) {
    if (Node.Address == 0 || Node.Suspected || Node.IsLeaf()) return 0;
    return Node.Version != 0 ? Node.Version : Node.Settled;
  }
  void SwapWithPool(size_t Level, uint32_t Address);
  // The pooled node of Address, unless it is Except, is forgotten.
  void ForgetPooled(uint32_t Address, const TNode* Except) {
    if (pool_.empty() || nodeSize_ <= 0) return;
    std::unique_ptr<TNode>& slot = PoolSlot(Address);
    if (slot && slot.get() != Except && slot->Address == Address) slot->Forget();
  }
  void CheckNodeRightOfPath();
  bool TightIntegerLeafSound(const TNode& Node, int32_t ValueAt, bool Descending) const;
  bool TightIntegerPairLeafSound(const TNode& Node, int32_t ValueAt, bool Descending0, bool Descending1) const;
  // CompareToOptimizedKey for a prepared key of one integer field (TLeadShape::Integer).
  int32_t CompareIntegerKey(const uint8_t* Entry) const;
  // The same for a prepared key of two integer fields (TLeadShape::IntegerPair), over Fields of them.
  int32_t CompareIntegerPairKey(const uint8_t* Entry, int32_t Fields) const;
  template <bool Padded>
  int32_t CompareLeadPlainText(const uint8_t* Entry) const;
  bool TightPlainTextLeafSound(const TNode& Node, int32_t ValueAt, const TKeyFieldItem& First);
  // True when the page map showed the page of a page-sized block to be this store's (its memo
  // entry then keeps that for the round); other blocks' pages are kept in ownedPages_.
  bool CheckNodeOwner(uint32_t Address);
  // The same for a block smaller than a page (its page kept in ownedPages_; false).
  bool CheckSharedPageOwner(uint32_t Address);
  bool AdvancePath();
  bool RetreatPath();
  void RefreshCursor();
  void RememberCursor();
  bool EnsurePath();
  void PrepareOptimizedKey(const uint8_t* Key);
  void BuildKeyFromRecBuf(const uint8_t* RecBuf, uint8_t* Dest);
  void SetModifiers(const TModifierList* Modifiers);
  int32_t CompareValues(const TKeyFieldItem& F, const uint8_t* A, int32_t LenA, const uint8_t* B, int32_t LenB) const;
  int32_t FieldCountForSearch(const TSearchModifier* SearchModifier) const;
  void StoreRootAndDepth();
  // After Writer's write of its block: no other node keeps an older image of it, and the
  // image written is remembered as checked (at once, or once Writer moves on when its page's
  // Version tells the image apart).
  void NoteWritten(TNode& Writer);
  void NoteReleased(uint32_t Address);
  void ReleaseNode(uint32_t Address);
  // Count: the child's records when known (-1: counted).
  void WriteEntryFor(TNode& Parent, int32_t Pos, const TNode& Child, int64_t Count = -1);
  void WriteChanged(TNode& Node, bool Part, int32_t From, int32_t To, bool Count);
  void RemoveEmptyNode(TNode& Node);
  void CollapseRoot();
  uint32_t AllocateNode();
  TNode& Leaf() { return *nodes_.back(); }

  TBaseIOInterface* io_ = nullptr;
  std::vector<std::unique_ptr<TNode>> nodes_;
  std::vector<int32_t> insertPos_;
  TModifierList modifiers_;
  TNode spare_;
  int32_t nodeSize_ = kDefaultIndexPageSize;
  uint32_t* root_ = nullptr;
  uint32_t* depth_ = nullptr;
  int32_t maxKeySize_ = 0;
  std::vector<uint8_t> searchKey_;
  std::vector<uint8_t> readKey_;
  // Scratch of AddKey, kept so that a change allocates nothing.
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> emptyRoot_;  // an empty root's image, made once (a result table is emptied each run)
  bool pathValid_ = false;
  bool cursorKeyValid_ = false;
  // Records left of the held path above its leaf (GetRecNo); -1 unknown. Dropped whenever
  // the path, a node on it or the tree changes.
  int64_t heldBefore_ = -1;
  struct TDropHeldCount {
    explicit TDropHeldCount(int64_t& Count) : count_(Count) { count_ = -1; }
    ~TDropHeldCount() { count_ = kept_; }
    TDropHeldCount(const TDropHeldCount&) = delete;
    TDropHeldCount& operator=(const TDropHeldCount&) = delete;
    // The count holds again at the end (the change left every entry left of the path alone).
    void Keep(int64_t Count) { kept_ = Count; }
    int64_t& count_;
    int64_t kept_ = -1;
  };
  // The leaf's insert position on the held path is where the whole of the prepared key goes
  // (a search over every key field, entries equal to it right of it, no modifiers): AddKey
  // inserts there without searching again. Dropped with every new key and path move.
  bool insertReady_ = false;
  bool plainKey_ = true;  // the prepared key has no modifiers
  // The prepared key's first field compared in line (CompareToOptimizedKey): one integer
  // field, two integer fields (an index on an integer: value and record id) without modifiers,
  // or a plain text without a modifier leading the key.
  enum class TLeadShape : uint8_t { None, Integer, IntegerPair, PlainText };
  TLeadShape leadShape_ = TLeadShape::None;
  bool leadDescending_ = false;
  bool secondDescending_ = false;  // the second field of an IntegerPair key
  bool leadCaseInsensitive_ = false;
  uint64_t serials_ = 0;  // the last node Serial given
  // The held path still runs from the root through the entries at its insert positions.
  bool HeldPathIntact() const;
  bool open_ = false;
  // Pages the page map showed to belong to this store: checked once per page until the page
  // is released here or the nodes are invalidated (another connection may have freed it).
  // Forgotten at every lock that may have seen another connection's change: past a few pages
  // its slots are given back, so forgetting never walks a large empty map.
  TAddressMap<bool> ownedPages_;
  static constexpr size_t kOwnedPagesKept = 64;
  // Pages of a store whose blocks are whole pages are told owned by their memo entry instead
  // (TNodeMemoEntry::OwnerRound): the round moves on wherever ownedPages_ is forgotten.
  uint64_t ownerRound_ = 1;
  void ForgetOwners() {
    ownedPages_.Reset(kOwnedPagesKept);
    ++ownerRound_;
  }
  // Node images already checked or written here, by address: a fingerprint of their header
  // and end entries, the store's LoadStamp of their bytes and a hash of all their used bytes
  // (kImageUnknown for an image written here). An image read again at its address is not
  // checked again while fingerprint and stamp stay; bytes read anew from a file that may have
  // changed since are hashed whole first (only their owner is checked again when they are
  // the same as the bytes checked).
  TNodeMemo checked_;
  void RememberWritten(const TNode& Node);
  void RememberPendingImage(TNode& Node);
  void Remember(const TNode& Node, uint64_t Fingerprint, uint64_t Load, uint64_t Image);
  void Remember(uint32_t Address, uint64_t Fingerprint, uint64_t Load, uint64_t Image);
  // Remember for a node CheckNode checked, given the entries it found for its address in the
  // tree's memo and the store's (null where there was none; both still valid).
  // Owned: the page map showed the block's page to be this store's in this round.
  void RememberChecked(uint32_t Address, TNodeMemo::TEntry* Known, TNodeMemo::TEntry* Stored, uint64_t Fingerprint,
                       uint64_t Load, uint64_t Image, bool Owned);
  // Entry into the tree's memo at Address: over Known, its entry there (null: none yet).
  void KeepInTree(uint32_t Address, TNodeMemo::TEntry* Known, const TNodeMemo::TEntry& Entry);
  // What CheckNode's walks take of the key fields, noted by Open (the fields stay as they are
  // while the tree is open): their count, where the first value starts, whether all of them
  // are 4-byte integers (and the direction of each), whether a string leads.
  struct TCheckShape {
    int32_t Fields = 0;
    int32_t ValueAt = 0;
    bool IntegerFields = false;
    bool StringLeads = false;
    bool Descending[8] = {};
  };
  TCheckShape checkShape_;
  TCompareTextFunc compare_ = nullptr;
  // The plain characters' ranks while texts go in the root collation (null otherwise).
  const uint8_t* ranks_ = nullptr;
  TOptimizedSearchKey optimized_;
};

}  // namespace sarnov
