// Insertion with splits, deletion with rebalancing and merging, and the bulk reads of TBTree.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/index/vrkBTree.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkReadAhead.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

namespace {
void* AsPointer(uint64_t V) { return reinterpret_cast<void*>(static_cast<uintptr_t>(V)); }
}  // namespace

void TBTree::StoreRootAndDepth() {
  *root_ = nodes_[0]->Address;
  *depth_ = static_cast<uint32_t>(nodes_.size());
}

// Writes the node whole, or (Part) only its entry bytes [From, To) and, with Count, its count
// of used bytes: the rest of its block holds what it held.
void TBTree::WriteChanged(TNode& Node, bool Part, int32_t From, int32_t To, bool Count) {
  if (!Part) {
    Node.WriteNode();
    return;
  }
  // The count and the entries in one write of two parts: the bytes between hold what the
  // block holds.
  if (Count && From < To) {
    const TBlockPart parts[2] = {{kNodeUsedOffset, kNodeUsedOffset + 4},
                                 {static_cast<uint32_t>(kNodeHeaderSize + From), static_cast<uint32_t>(kNodeHeaderSize + To)}};
    Node.WriteParts(parts, 2);
  } else if (Count) {
    Node.WriteRange(kNodeUsedOffset, kNodeUsedOffset + 4);
  } else if (From < To) {
    Node.WriteRange(kNodeHeaderSize + From, kNodeHeaderSize + To);
  }
}

// The parent's entry at Pos becomes Child's first entry with Child's address and count.
void TBTree::WriteEntryFor(TNode& Parent, int32_t Pos, const TNode& Child, int64_t Count) {
  const int64_t count = Count >= 0 ? Count : Child.CountRecords(-1);
  if (count > 0xFFFFFFFFll) RaiseIndexCorrupt("TBTree.WriteEntryFor", "subtree count out of range", Child.Address);
  // The child's first entry goes in place (Parent and Child are different nodes), then its
  // count and address.
  Parent.ReplaceKey(Pos, Child.Entry(0));
  PutU32(Parent.Entry(Pos) + kEntryCountOffset, static_cast<uint32_t>(count));
  PutU32(Parent.Entry(Pos) + kEntryAddressOffset, Child.Address);
}

void TBTree::ReleaseNode(uint32_t Address) {
  io_->ReleaseBlock(Address, static_cast<uint32_t>(nodeSize_));
  NoteReleased(Address);
}

// An empty node below the root goes: its leaf neighbours are linked to each other and its
// block is released; the caller deletes its parent entry.
void TBTree::RemoveEmptyNode(TNode& Node) {
  if (Node.IsLeaf()) {
    uint32_t prior = Node.PriorLeaf(), next = Node.NextLeaf();
    if (prior != 0) RelinkLeaf(io_, prior, kNodeNextOffset, next);
    if (next != 0) RelinkLeaf(io_, next, kNodePriorOffset, prior);
  }
  ReleaseNode(Node.Address);
}

// The root's only child moves into the root block; one level less.
void TBTree::CollapseRoot() {
  TNode& root = *nodes_[0];
  uint32_t child = root.EntryAddress(0);
  if (child == root.Address || !io_->ContainsBlock(child)) RaiseIndexCorrupt("TBTree.DeleteKey", "child address outside the store", child);
  spare_.ForceReadNode(child);
  if (spare_.IsLeaf() != (nodes_.size() == 2)) RaiseIndexCorrupt("TBTree.DeleteKey", "leaf flag at the wrong level", child);
  CheckParentEntry(root.Entry(0), spare_, "TBTree.DeleteKey");
  uint32_t rootAddress = root.Address;
  root.AssignBuffer(spare_.Buffer.data());
  root.Address = rootAddress;
  if (root.IsLeaf()) {
    root.SetNextLeaf(0);
    root.SetPriorLeaf(0);
  }
  ReleaseNode(child);
  nodes_.erase(nodes_.begin() + 1);
  insertPos_.erase(insertPos_.begin() + 1);
}

int32_t TBTree::AddKey() {
  CheckOpen("TBTree.AddKey");
  TUnversionNodes unversion(*this);
  // The search that refused a duplicate of this key may have left the path at its insert
  // position; the records left of that path stay as they are.
  const bool ready = insertReady_ && HeldPathIntact();
  const int64_t heldBefore = ready ? heldBefore_ : -1;
  TDropHeldCount dropHeld(heldBefore_);
  const int32_t m = maxKeySize_;
  PutU16(searchKey_.data(), static_cast<uint16_t>(m));
  PutU32(searchKey_.data() + kEntryCountOffset, 0);
  if (!ready) {
    // The insert position of the whole key (a search over fewer fields may stand elsewhere).
    modifiers_.clear();
    PrepareOptimizedKey(searchKey_.data());
    SearchPath(0, false, TBias::First);
  }
  insertReady_ = false;
  pending_.assign(searchKey_.begin(), searchKey_.begin() + m);
  std::vector<uint8_t>& pending = pending_;
  int32_t depth = PathCount();
  bool hasPending = true, split = false;
  int32_t pendingPos = insertPos_[static_cast<size_t>(depth) - 1];
  pathValid_ = cursorKeyValid_ = false;
  // The entry bytes each node changed ([changedFrom, changedTo) of its entry area) and whether
  // its entry count did: a node that did not split writes only those.
  int32_t changedFrom = 0, changedTo = 0;
  bool countChanged = false, nodeSplit = false;
  for (int32_t level = depth - 1; level >= 0; --level) {
    TNode& node = *nodes_[static_cast<size_t>(level)];
    changedFrom = INT32_MAX;
    changedTo = 0;
    countChanged = nodeSplit = false;
    if (level < depth - 1) {
      const int32_t at = insertPos_[static_cast<size_t>(level)];
      // A child that did not split holds one record more than its entry said.
      const int64_t count = hasPending ? -1 : static_cast<int64_t>(node.EntryCount(at)) + 1;
      WriteEntryFor(node, at, *nodes_[static_cast<size_t>(level) + 1], count);
      changedFrom = at;
      changedTo = at + m;
    }
    if (hasPending) {
      node.InsertKey(pendingPos, pending.data());
      changedFrom = std::min(changedFrom, pendingPos);
      changedTo = node.Used();
      countChanged = true;
      hasPending = false;
      if (level > 0 && node.IsFull()) {
        split = nodeSplit = true;
        uint32_t right = AllocateNode();
        node.SplitNode(spare_, right);
        spare_.WriteNode();
        NoteWritten(spare_);
        std::memcpy(pending.data(), spare_.Entry(0), static_cast<size_t>(m));
        PutU32(pending.data() + kEntryCountOffset, static_cast<uint32_t>(spare_.CountRecords(-1)));
        PutU32(pending.data() + kEntryAddressOffset, right);
        pendingPos = insertPos_[static_cast<size_t>(level) - 1] + m;
        hasPending = true;
      }
    }
    if (level > 0) {
      WriteChanged(node, !nodeSplit, changedFrom, changedTo, countChanged);
      NoteWritten(node);
    }
  }
  TNode& root = *nodes_[0];
  if (root.IsFull()) {
    split = nodeSplit = true;
    bool wasLeaf = root.IsLeaf();
    uint32_t right = AllocateNode();
    root.SplitNode(spare_, right);
    uint32_t left = AllocateNode();
    if (wasLeaf) {
      spare_.SetPriorLeaf(left);
      root.SetPriorLeaf(0);
    }
    io_->WriteBlock(left, static_cast<uint32_t>(nodeSize_), root.Buffer.data());
    NoteReleased(left);
    spare_.WriteNode();
    NoteWritten(spare_);
    std::vector<uint8_t> first(root.Entry(0), root.Entry(0) + m), second(spare_.Entry(0), spare_.Entry(0) + m);
    PutU32(first.data() + kEntryCountOffset, static_cast<uint32_t>(root.CountRecords(-1)));
    PutU32(first.data() + kEntryAddressOffset, left);
    PutU32(second.data() + kEntryCountOffset, static_cast<uint32_t>(spare_.CountRecords(-1)));
    PutU32(second.data() + kEntryAddressOffset, right);
    std::fill(root.Buffer.begin(), root.Buffer.end(), 0);
    root.Renew();  // a new level under it: no child was checked below it
    root.InsertKey(0, first.data());
    root.InsertKey(m, second.data());
    auto extra = std::make_unique<TNode>();
    extra->Init(io_, nodeSize_, m, this);
    nodes_.push_back(std::move(extra));
    insertPos_.push_back(0);
  }
  WriteChanged(root, !nodeSplit, changedFrom, changedTo, countChanged);
  NoteWritten(root);
  StoreRootAndDepth();
  if (!split) {
    // Every node kept its place: the path stands on the new entry.
    TNode& leaf = Leaf();
    leaf.Cursor = insertPos_[static_cast<size_t>(depth) - 1];
    pathValid_ = true;
    RememberCursor();
    dropHeld.Keep(heldBefore);
  }
  return 0;
}

void TBTree::LeafEntryFromRecBuf(const uint8_t* RecBuf, uint32_t Address, uint8_t* Dest) {
  BuildKeyFromRecBuf(RecBuf, Dest);
  PutU32(Dest + kEntryCountOffset, 0);
  PutU32(Dest + kEntryAddressOffset, Address);
}

bool TBTree::IsEmptyRootLeaf() {
  CheckOpen("TBTree.IsEmptyRootLeaf");
  const uint32_t root = Root();
  if (Depth() != 1 || !io_->ContainsBlock(root)) return false;
  uint8_t header[kNodeHeaderSize] = {};
  io_->ReadBlockHeader(root, kNodeHeaderSize, header);
  return GetU32(header + kNodeLeafOffset) == 1 && GetU32(header + kNodeUsedOffset) == 0;
}

void TBTree::BuildFromSorted(const uint8_t* Entries, int64_t Count) {
  const char* caller = "TBTree.BuildFromSorted";
  CheckOpen(caller);
  TUnversionNodes unversion(*this);
  heldBefore_ = -1;
  pathValid_ = cursorKeyValid_ = insertReady_ = false;
  const uint32_t rootAddress = Root();
  TNode& node = spare_;
  if (node.Buffer.size() != static_cast<size_t>(nodeSize_)) node.Init(io_, nodeSize_, maxKeySize_, this);
  if (!IsEmptyRootLeaf()) RaiseDatabaseError(err::InternalError, caller, "The tree to build is not empty");
  if (Count <= 0) return;
  const int32_t m = maxKeySize_;
  // As many entries as a node holds without counting as full (an insert splits a full one).
  const int64_t perNode = (nodeSize_ - kNodeHeaderSize - m - 1) / m;
  if (perNode < 2) RaiseDatabaseError(err::InternalError, caller, "Invalid key size: " + std::to_string(m));
  // Fills Node with N entries from From (leaf entries or the level below's parent entries).
  // Whole images (Zeroed) have zero bytes behind their entries, as every node has: the bytes
  // an earlier fill left there are cleared, the first time all of them.
  int64_t dirty = nodeSize_ - kNodeHeaderSize;
  auto fill = [&](TNode& Node, bool Leaf, const uint8_t* From, int64_t N, bool Zeroed = true) {
    std::memset(Node.Buffer.data(), 0, static_cast<size_t>(kNodeHeaderSize));
    Node.SetLeaf(Leaf);
    Node.SetUsed(static_cast<int32_t>(N * m));
    std::memcpy(Node.Entry(0), From, static_cast<size_t>(N * m));
    if (Zeroed && dirty > N * m)
      std::memset(Node.Entry(static_cast<int32_t>(N * m)), 0, static_cast<size_t>(dirty - N * m));
    dirty = Zeroed ? N * m : std::max(dirty, N * m);
    Node.Cursor = 0;
  };
  // Writes Node's image whole at Address.
  auto put = [&](TNode& Node, uint32_t Address) {
    Node.Address = Address;
    Node.Renew();
    Node.WriteNode();
    NoteWritten(Node);
  };
  if (Count <= perNode) {
    // The empty root's bytes behind its header are zero: only the header and the entries change.
    fill(node, true, Entries, Count, false);
    node.Address = rootAddress;
    node.Renew();
    node.WriteRange(0, kNodeHeaderSize + static_cast<int32_t>(Count * m));
    NoteWritten(node);
  } else {
    // The entries of the level being built: one per node of the level below.
    std::vector<uint8_t> level, above;
    auto parentEntry = [&](std::vector<uint8_t>& Into, const TNode& Child, int64_t Records) {
      const size_t at = Into.size();
      Into.resize(at + static_cast<size_t>(m));
      std::memcpy(Into.data() + at, Child.Entry(0), static_cast<size_t>(m));
      if (Records > 0xFFFFFFFFll) RaiseIndexCorrupt(caller, "subtree count out of range", Child.Address);
      PutU32(Into.data() + at + kEntryCountOffset, static_cast<uint32_t>(Records));
      PutU32(Into.data() + at + kEntryAddressOffset, Child.Address);
    };
    // Leaves, linked both ways: their blocks are taken first.
    const int64_t leaves = (Count + perNode - 1) / perNode;
    std::vector<uint32_t> addresses(static_cast<size_t>(leaves));
    for (uint32_t& a : addresses) a = AllocateNode();
    level.reserve(static_cast<size_t>(leaves * m));
    for (int64_t k = 0; k < leaves; ++k) {
      const int64_t i = k * perNode, n = std::min(perNode, Count - i);
      fill(node, true, Entries + i * m, n);
      node.SetPriorLeaf(k > 0 ? addresses[static_cast<size_t>(k) - 1] : 0);
      node.SetNextLeaf(k + 1 < leaves ? addresses[static_cast<size_t>(k) + 1] : 0);
      put(node, addresses[static_cast<size_t>(k)]);
      parentEntry(level, node, n);
    }
    uint32_t depth = 2;
    // Internal levels until one fits the root.
    while (static_cast<int64_t>(level.size()) / m > perNode) {
      above.clear();
      const int64_t entries = static_cast<int64_t>(level.size()) / m;
      for (int64_t i = 0; i < entries; i += perNode) {
        const int64_t n = std::min(perNode, entries - i);
        fill(node, false, level.data() + i * m, n);
        put(node, AllocateNode());
        parentEntry(above, node, node.CountRecords(-1));
      }
      level.swap(above);
      ++depth;
    }
    fill(node, false, level.data(), static_cast<int64_t>(level.size()) / m);
    put(node, rootAddress);
    *depth_ = depth;
  }
  // No held node keeps the empty root's image.
  for (auto& n : nodes_) n->Forget();
  node.Forget();
}

int32_t TBTree::DeleteKey() {
  TDropHeldCount dropHeld(heldBefore_);
  TUnversionNodes unversion(*this);
  CheckOpen("TBTree.DeleteKey");
  insertReady_ = false;
  if (!EnsurePath() || nodes_.empty() || Leaf().Cursor < 0 || Leaf().Cursor >= Leaf().Used())
    RaiseDatabaseError(err::InternalError, "TBTree.DeleteKey", "Node cursor out of range");
  const int32_t m = maxKeySize_;
  // A path found again after a change must still stand on the entry the cursor held.
  if (cursorKeyValid_ && std::memcmp(readKey_.data(), Leaf().Entry(Leaf().Cursor), static_cast<size_t>(m)) != 0)
    RaiseDatabaseError(err::InternalError, "TBTree.DeleteKey", "CurrentKeyCursor is invalid");
  int32_t depth = PathCount();
  int32_t pendingDel = Leaf().Cursor;
  bool hasDel = true, childRemoved = false;
  pathValid_ = cursorKeyValid_ = false;
  for (int32_t level = depth - 1; level >= 0; --level) {
    TNode& node = *nodes_[static_cast<size_t>(level)];
    size_t ul = static_cast<size_t>(level);
    if (level < depth - 1 && !childRemoved) WriteEntryFor(node, insertPos_[ul], *nodes_[ul + 1]);
    childRemoved = false;
    if (hasDel) {
      node.DeleteKey(pendingDel);
      hasDel = false;
      if (level < depth - 1 && pendingDel < insertPos_[ul]) insertPos_[ul] -= m;
    }
    if (level == 0) break;
    TNode& parent = *nodes_[ul - 1];
    int32_t ppos = insertPos_[ul - 1];
    if (node.IsEmpty() && parent.KeyCount() == 1) {
      DBLogger().IncCounter("EMPTYNODEREMOVED", 1);
      RemoveEmptyNode(node);
      pendingDel = ppos;
      hasDel = true;
      childRemoved = true;
      continue;
    }
    if (parent.KeyCount() > 1 && node.NeedsMerge()) {
      int32_t sib = parent.ChooseSibling(ppos);
      uint32_t sa = parent.EntryAddress(sib);
      if (sa == node.Address || sa == parent.Address)
        RaiseIndexCorrupt("TBTree.DeleteKey", "sibling links to the path", sa);
      spare_.ForceReadNode(sa);
      if (spare_.IsLeaf() != node.IsLeaf() || spare_.IsEmpty())
        RaiseIndexCorrupt("TBTree.DeleteKey", "sibling at the wrong level", sa);
      CheckParentEntry(parent.Entry(sib), spare_, "TBTree.DeleteKey");
      bool sibRight = sib > ppos;
      TNode& left = sibRight ? node : spare_;
      TNode& right = sibRight ? spare_ : node;
      if (node.IsLeaf() && (left.NextLeaf() != right.Address || right.PriorLeaf() != left.Address))
        RaiseIndexCorrupt("TBTree.DeleteKey", "neighbour leaf does not link back", sa);
      int32_t r = TNode::Rebalance(left, right);
      if (r == 1) {
        spare_.WriteNode();
        NoteWritten(spare_);
        WriteEntryFor(parent, sib, spare_);
      } else if (r == -1) {
        TNode::MergeNodes(node, spare_, sibRight);
        ReleaseNode(sa);
        pendingDel = sib;
        hasDel = true;
      }
    }
    node.WriteNode();
    NoteWritten(node);
  }
  TNode& root = *nodes_[0];
  if (!root.IsLeaf() && root.IsEmpty()) {
    std::fill(root.Buffer.begin(), root.Buffer.end(), 0);
    root.Renew();
    root.SetLeaf(true);
    nodes_.resize(1);
    insertPos_.assign(1, 0);
  } else if (!root.IsLeaf() && root.KeyCount() == 1 && nodes_.size() > 1) {
    CollapseRoot();
  }
  root.WriteNode();
  NoteWritten(root);
  StoreRootAndDepth();
  return 0;
}

// ---- Bulk reads --------------------------------------------------------------------------

void TBTree::GetRecordsInRange(const uint8_t* LimitKey, int32_t FieldCount, TCompoundList& Target, bool Reverse,
                               int32_t Mode, uint32_t StopAddress) {
  if (!open_ || !pathValid_ || nodes_.empty()) return;
  TNode& leaf = Leaf();
  if (leaf.IsEmpty() || leaf.Cursor < 0 || leaf.Cursor >= leaf.Used()) return;
  const int32_t m = maxKeySize_;
  std::vector<uint8_t> limit(static_cast<size_t>(m));
  std::memcpy(limit.data(), LimitKey ? LimitKey : leaf.Entry(leaf.Cursor), static_cast<size_t>(m));
  bool backward = Mode == 0 || Mode == 1;
  int32_t c = CompareKeys(limit.data(), leaf.Entry(leaf.Cursor), FieldCount, nullptr, nullptr);
  if (backward && c > 0) return;
  if ((Mode == 3 || Mode == 4) && c < 0) return;
  int64_t recNo = GetRecNo();
  int64_t total = nodes_[0]->CountRecords(-1);
  size_t first = Target.First.size();
  int64_t added = 0;
  auto add = [&](uint32_t Address) {
    if (++added > total) RaiseIndexCorrupt("TBTree.GetRecordsInRange", "leaf chain longer than the index", Address);
    Target.Add(AsPointer(Address), AsPointer(static_cast<uint64_t>(recNo)));
    recNo += backward ? -1 : 1;
  };
  TNode* node = &leaf;
  int32_t start = leaf.Cursor;
  bool done = false;
  while (!done) {
    if (backward) {
      bool stopHere = false;
      for (int32_t p = start; p >= 0; p -= m) {
        uint32_t a = node->EntryAddress(p);
        add(a);
        if (StopAddress != 0 && a == StopAddress) stopHere = true;
      }
      if (stopHere) break;
      uint32_t prior = node->PriorLeaf();
      if (prior == 0) break;
      uint32_t from = node->Address;
      spare_.ForceReadNode(prior);
      if (!spare_.IsLeaf() || spare_.IsEmpty() || spare_.NextLeaf() != from)
        RaiseIndexCorrupt("TBTree.GetRecordsInRange", "neighbour leaf does not link back", prior);
      node = &spare_;
      start = node->Used() - m;
    } else {
      for (int32_t p = start; p < node->Used(); p += m) {
        if (Mode == 2 && CompareKeys(node->Entry(p), limit.data(), FieldCount, nullptr, nullptr) != 0) {
          done = true;
          break;
        }
        uint32_t a = node->EntryAddress(p);
        add(a);
        if (StopAddress != 0 && a == StopAddress) {
          done = true;
          break;
        }
      }
      if (done) break;
      uint32_t next = node->NextLeaf();
      if (next == 0) break;
      uint32_t from = node->Address;
      spare_.ForceReadNode(next);
      if (!spare_.IsLeaf() || spare_.IsEmpty() || spare_.PriorLeaf() != from)
        RaiseIndexCorrupt("TBTree.GetRecordsInRange", "neighbour leaf does not link back", next);
      node = &spare_;
      start = 0;
    }
  }
  if (Reverse && backward) {
    std::reverse(Target.First.begin() + static_cast<std::ptrdiff_t>(first), Target.First.end());
    std::reverse(Target.Second.begin() + static_cast<std::ptrdiff_t>(first), Target.Second.end());
  }
}

void TBTree::LoadHashListOfRecords(int32_t FieldNo, TVrkBaseHash& Hash) {
  CheckOpen("TBTree.LoadHashListOfRecords");
  if (FieldNo < 0 || FieldNo >= KeyFields.Count())
    RaiseDatabaseError(err::InternalError, "TBTree.LoadHashListOfRecords", "Invalid field index");
  if (!EnsurePath() || nodes_.empty()) return;
  int64_t total = nodes_[0]->CountRecords(-1), seen = 0;
  Leaf().AddRecordsToHashList(KeyFields, FieldNo, Hash);
  seen += Leaf().KeyCount();
  uint32_t from = Leaf().Address, next = Leaf().NextLeaf();
  while (next != 0) {
    spare_.ForceReadNode(next);
    if (!spare_.IsLeaf() || spare_.IsEmpty() || spare_.PriorLeaf() != from)
      RaiseIndexCorrupt("TBTree.LoadHashListOfRecords", "neighbour leaf does not link back", next);
    seen += spare_.KeyCount();
    if (seen > total) RaiseIndexCorrupt("TBTree.LoadHashListOfRecords", "leaf chain longer than the index", next);
    spare_.AddRecordsToHashList(KeyFields, FieldNo, Hash);
    from = next;
    next = spare_.NextLeaf();
  }
}

}  // namespace sarnov

namespace sarnov {

int32_t TBTree::FillReadAheadBuffer(int32_t Mode, int32_t Count, TReadAheadBuffer& Buffer) {
  CheckOpen("TBTree.FillReadAheadBuffer");
  if (Count <= 0 || !EnsurePath() || nodes_.empty()) return 0;
  TNode& leaf = Leaf();
  const int32_t m = maxKeySize_;
  if (leaf.IsEmpty() || leaf.Cursor < 0 || leaf.Cursor >= leaf.Used()) return 0;
  const bool keys = Buffer.KeyBufferSize >= static_cast<uint32_t>(m);
  int64_t recNo = GetRecNo();
  // Entries taken, in index order: (key copy offset, record address).
  std::vector<uint8_t> taken;
  std::vector<uint32_t> addresses;
  auto take = [&](const uint8_t* Entry) {
    taken.insert(taken.end(), Entry, Entry + m);
    addresses.push_back(GetU32(Entry + kEntryAddressOffset));
  };
  if (Mode == 1 || Mode == 2) {
    take(Leaf().Entry(Leaf().Cursor));
    try {
      while (static_cast<int32_t>(addresses.size()) < Count && (Mode == 2 ? Next() : Prior()))
        take(Leaf().Entry(Leaf().Cursor));
    } catch (const EVrkDatabaseError&) {
      // The entries taken came from checked nodes; the step that failed is taken again by
      // the walk, which raises then.
      InvalidateNodes();
    }
    if (Mode == 1) {
      const size_t n = addresses.size();
      for (size_t i = 0; i < n / 2; ++i) {
        std::swap(addresses[i], addresses[n - 1 - i]);
        std::swap_ranges(taken.begin() + static_cast<ptrdiff_t>(i * m), taken.begin() + static_cast<ptrdiff_t>((i + 1) * m),
                         taken.begin() + static_cast<ptrdiff_t>((n - 1 - i) * m));
      }
      recNo -= static_cast<int64_t>(n) - 1;
    }
  } else {
    const int32_t cursorIndex = leaf.Cursor / m, n = leaf.KeyCount();
    const int32_t from = std::max(0, cursorIndex - Count / 2);
    const int32_t to = std::min(n - 1, cursorIndex + std::max(Count / 2, 1) - 1);
    for (int32_t i = from; i <= to; ++i) take(leaf.Entry(i * m));
    recNo -= cursorIndex - from;
  }
  int32_t added = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0 && addresses[i] == addresses[i - 1])
      RaiseIndexCorrupt("TBTree.FillReadAheadBuffer", "Read ahead buffer has duplicate records", Leaf().Address);
    TReadAheadItem* item = Buffer.Add();
    if (keys) std::memcpy(item->KeyBuf, taken.data() + i * static_cast<size_t>(m), static_cast<size_t>(m));
    item->RecordAddress = addresses[i];
    item->Value = static_cast<int32_t>(recNo + static_cast<int64_t>(i));
    ++added;
  }
  return added;
}

}  // namespace sarnov
