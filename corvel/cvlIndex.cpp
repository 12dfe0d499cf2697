#include "corvel/cvlIndex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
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
}  // namespace

void RaiseIndexError() { throw ECorvDBError(SIndexCorrupt); }
void RaiseIndexL2Error(int32_t A) {
  char tail[64];
  std::snprintf(tail, sizeof tail, SIdxL2Code1, A);
  throw Exception(std::string(SIndexCorrupt) + tail);
}
void RaiseIndexL2Error(int32_t A, int32_t B) {
  char tail[64];
  std::snprintf(tail, sizeof tail, SIdxL2Code2, A, B);
  throw Exception(std::string(SIndexCorrupt) + tail);
}

std::string IndexFileName(const std::string& TableName, int32_t I, int Level) {
  std::string ext = ".c";
  ext += static_cast<char>('a' + I);
  ext += static_cast<char>('0' + Level);
  return ChangeFileExt(TableName, ext);
}

// ---- THeader ----

void THeader::Rebuild(const std::vector<TDirEntry>& Entries) {
  Heads.clear();
  for (size_t k = 0; k < Entries.size(); k += TKeyBufSecondIndex::kPerPage) Heads.push_back(Entries[k]);
}

const TDirEntry& THeader::Head(int32_t Page) const {
  if (Page < 0 || Page >= Pages()) RaiseIndexL2Error(Page, Pages());
  return Heads[size_t(Page)];
}

// ---- TSecondIndex ----

void TSecondIndex::Close() {
  File.Close();
  Entries.clear();
  Count = 0;
  Current = 0;
  Opened = false;
}

const TDirEntry& TSecondIndex::Entry(int32_t K) const {
  if (K < 0 || K >= Count) RaiseIndexL2Error(K, Count);
  return Entries[size_t(K)];
}

void TSecondIndex::CheckEntries(int32_t L1Nodes) {
  std::unordered_set<int32_t> seen;
  for (const auto& e : Entries)
    if (e.Node < 2 || e.Node >= L1Nodes || !seen.insert(e.Node).second) RaiseIndexError();
}

void TSecondIndex::UpdateEntry(int32_t Node, int32_t NewNode, const TKey* Key, int32_t NewFirstRecNo) {
  int32_t k = (Current >= 0 && Current < Count && Entries[size_t(Current)].Node == Node) ? Current : -1;
  for (int32_t i = 0; k < 0 && i < Count; ++i)
    if (Entries[size_t(i)].Node == Node) k = i;
  if (k < 0) RaiseIndexError();
  TDirEntry& e = Entries[size_t(k)];
  if (NewNode != -1) e.Node = NewNode;
  if (Key) e.Key = *Key;
  if (NewFirstRecNo != -1) e.FirstRecNo = NewFirstRecNo;
  Persist(k);
}

int32_t TSecondIndex::Probe(int32_t Lo, int32_t Hi, int32_t& FirstRecNo, const uint8_t*& KeyPtr) {
  int32_t mid = (Lo + Hi + 1) / 2;
  const TDirEntry& e = Entry(mid);
  FirstRecNo = e.FirstRecNo;
  KeyPtr = HasKeys ? e.Key.data() : nullptr;
  return mid;
}

void TSecondIndex::DeleteEntry(int32_t K) {
  Entry(K);
  Entries.erase(Entries.begin() + K);
  Count -= 1;
  if (Current >= Count) Current = std::max(0, Count - 1);
  Persist(K);
}

void TSecondIndex::InsertEntry(int32_t K, int32_t Node, const TKey* Key, int32_t FirstRecNo) {
  if (K < 0 || K > Count) RaiseIndexL2Error(K, Count);
  TDirEntry e;
  e.Node = Node;
  e.FirstRecNo = FirstRecNo;
  if (Key) e.Key = *Key;
  Entries.insert(Entries.begin() + K, e);
  Count += 1;
  Persist(K);
}

void TSecondIndex::ReadEntry(int32_t K, int32_t& Node, int32_t& FirstRecNo) const {
  const TDirEntry& e = Entry(K);
  Node = e.Node;
  FirstRecNo = e.FirstRecNo;
}

void TSecondIndex::WriteEntry(int32_t K, int32_t Node, const TKey* Key, int32_t FirstRecNo) {
  Entry(K);
  TDirEntry& e = Entries[size_t(K)];
  e.Node = Node;
  e.FirstRecNo = FirstRecNo;
  e.Key = Key ? *Key : TKey{};
  Persist(K);
}

int32_t TSecondIndex::RemapNodes(const std::vector<int32_t>& OldNodes, const std::vector<int32_t>& NewNodes) {
  int32_t changed = 0;
  int32_t first = Count;
  for (int32_t k = 0; k < Count; ++k) {
    auto it = std::find(OldNodes.begin(), OldNodes.end(), Entries[size_t(k)].Node);
    if (it == OldNodes.end()) continue;
    Entries[size_t(k)].Node = NewNodes[size_t(it - OldNodes.begin())];
    first = std::min(first, k);
    ++changed;
  }
  if (changed) Persist(first);
  return changed;
}

// ---- TIndex2V1 ----

void TIndex2V1::Open(const std::string& Path, bool ReadOnly, int32_t L1Nodes) {
  Close();
  HasKeys = false;
  if (!File.Open(Path, ReadOnly)) RaiseIndexError();
  int64_t size = File.Size();
  if (size < 8) RaiseIndexError();
  int64_t n = size / 8;
  if (n > L1Nodes) RaiseIndexError();
  std::vector<uint8_t> raw(size_t(n) * 8);
  if (!File.ReadExact(0, raw.data(), raw.size())) RaiseIndexError();
  for (int64_t k = 0; k < n; ++k) {
    TDirEntry e;
    e.Node = GetInt(&raw[size_t(k) * 8]);
    e.FirstRecNo = GetInt(&raw[size_t(k) * 8 + 4]);
    Entries.push_back(e);
  }
  Count = int32_t(n);
  CheckEntries(L1Nodes);
  Opened = true;
}

void TIndex2V1::Persist(int32_t From) {
  std::vector<uint8_t> raw;
  for (int32_t k = std::max(0, From); k < Count; ++k) {
    uint8_t b[8];
    PutInt(b, Entries[size_t(k)].Node);
    PutInt(b + 4, Entries[size_t(k)].FirstRecNo);
    raw.insert(raw.end(), b, b + 8);
  }
  if (!raw.empty() && !File.WriteExact(uint64_t(std::max(0, From)) * 8, raw.data(), raw.size())) RaiseIndexError();
  if (File.Size() != int64_t(Count) * 8 && !File.Truncate(uint64_t(Count) * 8)) RaiseIndexError();
}

void TIndex2V1::Clear() {
  Entries.assign(1, TDirEntry{});
  Count = 1;
  Current = 0;
  Persist(0);
}

// ---- TKeyBufSecondIndex ----

void TKeyBufSecondIndex::Open(const std::string& Path, bool ReadOnly, int32_t L1Nodes) {
  Close();
  HasKeys = true;
  if (!File.Open(Path, ReadOnly)) RaiseIndexError();
  int64_t pages = File.Size() / kPageBytes;
  if (pages < 2) RaiseIndexError();
  uint8_t head[4];
  if (!File.ReadExact(0, head, 4)) RaiseIndexError();
  int32_t n = GetInt(head);
  if (n < 1 || int64_t(n) > (pages - 1) * kPerPage || n > L1Nodes) RaiseIndexError();
  std::vector<uint8_t> page(kPageBytes);
  for (int32_t k = 0; k < n; ++k) {
    if (k % kPerPage == 0 && !File.ReadExact(uint64_t(k / kPerPage + 1) * kPageBytes, page.data(), page.size()))
      RaiseIndexError();
    const uint8_t* p = page.data() + 20 * (k % kPerPage);
    TDirEntry e;
    e.Node = GetInt(p);
    e.FirstRecNo = GetInt(p + 4);
    std::memcpy(e.Key.data(), p + 8, kKeyBytes);
    Entries.push_back(e);
  }
  Count = n;
  CheckEntries(L1Nodes);
  PageHeads.Rebuild(Entries);
  Opened = true;
}

int32_t TKeyBufSecondIndex::Probe(int32_t Lo, int32_t Hi, int32_t& FirstRecNo, const uint8_t*& KeyPtr) {
  int32_t mid = (Lo + Hi + 1) / 2;
  int32_t p = ((mid + 100) / kPerPage) * kPerPage;
  if (Lo < p && p < Hi) {
    const TDirEntry& head = PageHeads.Head(p / kPerPage);
    if (head.FirstRecNo != Entry(p).FirstRecNo) RaiseIndexL2Error(p);
    FirstRecNo = head.FirstRecNo;
    KeyPtr = head.Key.data();
    return p;
  }
  const TDirEntry& e = Entry(mid);
  FirstRecNo = e.FirstRecNo;
  KeyPtr = e.Key.data();
  return mid;
}

void TKeyBufSecondIndex::Persist(int32_t From) {
  From = std::max(0, From);
  std::vector<uint8_t> page(kPageBytes, 0);
  for (int32_t k = From; k < Count;) {
    int32_t pageNo = k / kPerPage + 1;
    int32_t end = std::min(Count, pageNo * kPerPage);
    std::vector<uint8_t> run(size_t(end - k) * 20);
    for (int32_t i = k; i < end; ++i) {
      uint8_t* p = run.data() + size_t(i - k) * 20;
      PutInt(p, Entries[size_t(i)].Node);
      PutInt(p + 4, Entries[size_t(i)].FirstRecNo);
      std::memcpy(p + 8, Entries[size_t(i)].Key.data(), kKeyBytes);
    }
    if (!File.WriteExact(uint64_t(pageNo) * kPageBytes + 20 * uint64_t(k % kPerPage), run.data(), run.size()))
      RaiseIndexError();
    k = end;
  }
  // Pages are whole on disk so the page count reads back.
  int64_t needPages = (Count + kPerPage - 1) / kPerPage + 1;
  if (File.Size() < needPages * kPageBytes && !File.Truncate(uint64_t(needPages) * kPageBytes)) RaiseIndexError();
  uint8_t head[4];
  PutInt(head, Count);
  if (!File.WriteExact(0, head, 4)) RaiseIndexError();
  PageHeads.Rebuild(Entries);
}

void TKeyBufSecondIndex::Clear() {
  Entries.assign(1, TDirEntry{});
  Count = 1;
  Current = 0;
  std::vector<uint8_t> zero(2 * kPageBytes, 0);
  if (!File.Truncate(0) || !File.WriteExact(0, zero.data(), zero.size())) RaiseIndexError();
  Persist(0);
}

// ---- TIndex ----

void TIndex::Open(const std::string& L1Path, const std::string& L2Path, bool NewLay, bool RO) {
  Close();
  NewLayout = NewLay;
  ReadOnly = RO;
  Capacity = NewLayout ? 250 : 7;
  Recs.assign(size_t(Capacity) + 2, -1);
  Keys.assign(size_t(Capacity) + 2, TKey{});
  if (!L1.Open(L1Path, ReadOnly)) RaiseIndexError();
  int64_t nodes = L1.Size() / NodeBytes();
  if (nodes < 3 || nodes > INT32_MAX) RaiseIndexError();
  L1Nodes = int32_t(nodes);
  if (NewLayout)
    Level2 = std::make_unique<TKeyBufSecondIndex>();
  else
    Level2 = std::make_unique<TIndex2V1>();
  Level2->Open(L2Path, ReadOnly, L1Nodes);
  LoadFreeChain();
  if (!ReadOnly) {
    if (L1Nodes - 2 - int32_t(FreeNodes.size()) != Level2->Count && L1Nodes != 3) {
      RebuildFreeNodes();
      RewriteFreeChain();
    }
    if (FreeNodes.size() >= 6) Compact();
  }
  FillNodeCounts();
  LoadedNode = -1;
  Pos = 1;
  SavedPos = -1;
  Opened = true;
}

void TIndex::Close() {
  L1.Close();
  if (Level2) Level2->Close();
  Level2.reset();
  Opened = false;
  LoadedNode = -1;
  FreeNodes.clear();
  NodeCounts.clear();
}

bool TIndex::Sync() { return L1.Sync() && Level2 && Level2->Sync(); }

void TIndex::ReadNodeHead(int32_t Node, int32_t& Count, int32_t& Link) {
  if (Node < 0 || Node >= L1Nodes) RaiseIndexError();
  uint8_t raw[8];
  if (!L1.ReadExact(uint64_t(Node) * NodeBytes(), raw, 8)) RaiseIndexError();
  Count = GetInt(raw);
  Link = GetInt(raw + 4);
}

void TIndex::ReadNode(int32_t Node) {
  if (Node == LoadedNode) return;
  if (Node < 2 || Node >= L1Nodes) RaiseIndexError();
  std::vector<uint8_t> raw(static_cast<size_t>(NodeBytes()));
  if (!L1.ReadExact(uint64_t(Node) * NodeBytes(), raw.data(), raw.size())) RaiseIndexError();
  int32_t n = GetInt(raw.data());
  if (n < 0 || n > Capacity) RaiseIndexError();
  std::fill(Recs.begin(), Recs.end(), -1);
  std::fill(Keys.begin(), Keys.end(), TKey{});
  for (int32_t j = 1; j <= n; ++j) {
    Recs[size_t(j)] = GetInt(raw.data() + 4 * j);
    if (NewLayout) std::memcpy(Keys[size_t(j)].data(), raw.data() + 1024 + 12 * (j - 1), kKeyBytes);
  }
  NodeCount_ = n;
  LoadedNode = Node;
}

void TIndex::WriteNode(int32_t Node) {
  if (NodeCount_ < 0 || NodeCount_ > Capacity) RaiseIndexError();
  std::vector<uint8_t> raw(size_t(NodeBytes()), 0);
  PutInt(raw.data(), NodeCount_);
  for (int32_t j = 1; j <= Capacity; ++j) {
    PutInt(raw.data() + 4 * j, j <= NodeCount_ ? Recs[size_t(j)] : -1);
    if (NewLayout && j <= NodeCount_) std::memcpy(raw.data() + 1024 + 12 * (j - 1), Keys[size_t(j)].data(), kKeyBytes);
  }
  if (!L1.WriteExact(uint64_t(Node) * NodeBytes(), raw.data(), raw.size())) RaiseIndexError();
}

void TIndex::WriteFreeNode(int32_t Node, int32_t Link) {
  std::vector<uint8_t> raw(size_t(NodeBytes()), 0);
  PutInt(raw.data(), 0);
  for (int32_t j = 1; j <= Capacity; ++j) PutInt(raw.data() + 4 * j, -1);
  PutInt(raw.data() + 4, Link);
  if (!L1.WriteExact(uint64_t(Node) * NodeBytes(), raw.data(), raw.size())) RaiseIndexError();
  if (LoadedNode == Node) LoadedNode = -1;
}

void TIndex::WriteFileHeader() {
  uint8_t raw[8];
  PutInt(raw, int32_t(FreeNodes.size()));
  PutInt(raw + 4, FreeNodes.empty() ? -1 : FreeNodes.front());
  if (!L1.WriteExact(0, raw, 8)) RaiseIndexError();
}

void TIndex::LoadDirEntry(int32_t K) {
  const TDirEntry& e = Level2->Entry(K);
  Level2->Current = K;
  ReadNode(e.Node);
}

void TIndex::LoadFreeChain() {
  FreeNodes.clear();
  int32_t count, cur;
  ReadNodeHead(0, count, cur);
  std::unordered_set<int32_t> dir, seen;
  for (int32_t k = 0; k < Level2->Count; ++k) dir.insert(Level2->Entry(k).Node);
  while (cur != -1 && int32_t(FreeNodes.size()) < count) {
    if (cur < 2 || cur >= L1Nodes || dir.count(cur) || !seen.insert(cur).second) break;
    int32_t n, link;
    ReadNodeHead(cur, n, link);
    if (n != 0) break;
    FreeNodes.push_back(cur);
    cur = link;
  }
}

void TIndex::RebuildFreeNodes() {
  // Every data node the directory does not name is free.
  std::vector<bool> named(size_t(L1Nodes), false);
  for (int32_t k = 0; k < Level2->Count; ++k) named[size_t(Level2->Entry(k).Node)] = true;
  FreeNodes.clear();
  for (int32_t n = 2; n < L1Nodes; ++n)
    if (!named[size_t(n)]) FreeNodes.push_back(n);
}

void TIndex::RewriteFreeChain() {
  std::sort(FreeNodes.begin(), FreeNodes.end());
  for (size_t i = 0; i < FreeNodes.size(); ++i)
    WriteFreeNode(FreeNodes[i], i + 1 < FreeNodes.size() ? FreeNodes[i + 1] : -1);
  WriteFileHeader();
}

void TIndex::Compact() {
  RebuildFreeNodes();
  const int32_t live = Level2->Count;
  if (FreeNodes.size() < 5 || L1Nodes - 2 - int32_t(FreeNodes.size()) != live) return;
  const int32_t target = live + 6;
  std::vector<int32_t> holes, oldNodes, newNodes;
  for (int32_t f : FreeNodes)
    if (f < target) holes.push_back(f);
  for (int32_t k = 0; k < live; ++k) {
    int32_t n = Level2->Entry(k).Node;
    if (n >= target) oldNodes.push_back(n);
  }
  std::sort(oldNodes.begin(), oldNodes.end());
  if (oldNodes.size() > holes.size()) RaiseIndexError();
  std::vector<uint8_t> raw(static_cast<size_t>(NodeBytes()));
  for (size_t i = 0; i < oldNodes.size(); ++i) {
    if (!L1.ReadExact(uint64_t(oldNodes[i]) * NodeBytes(), raw.data(), raw.size()) ||
        !L1.WriteExact(uint64_t(holes[i]) * NodeBytes(), raw.data(), raw.size()))
      RaiseIndexError();
    newNodes.push_back(holes[i]);
  }
  // Copies reach the disk before the directory names them; the cut comes last.
  if (!oldNodes.empty()) {
    if (!L1.Sync()) RaiseIndexError();
    Level2->RemapNodes(oldNodes, newNodes);
    if (!Level2->Sync()) RaiseIndexError();
  }
  FreeNodes.assign(holes.begin() + long(oldNodes.size()), holes.end());
  RewriteFreeChain();
  if (!L1.Truncate(uint64_t(target) * NodeBytes())) RaiseIndexError();
  L1Nodes = target;
  LoadedNode = -1;
}

void TIndex::FillNodeCounts() {
  NodeCounts.clear();
  NodeCounts.reserve(size_t(Level2->Count));
  for (int32_t k = 0; k < Level2->Count; ++k) {
    int32_t n, link;
    ReadNodeHead(Level2->Entry(k).Node, n, link);
    if (n < 0 || n > Capacity) RaiseIndexError();
    NodeCounts.push_back(n);
  }
}

void TIndex::Clear() {
  std::vector<uint8_t> raw(size_t(NodeBytes()) * 3, 0);
  PutInt(raw.data(), 0);
  PutInt(raw.data() + 4, -1);
  for (int32_t j = 1; j <= Capacity; ++j) PutInt(raw.data() + 2 * NodeBytes() + 4 * j, -1);
  if (!L1.Truncate(0) || !L1.WriteExact(0, raw.data(), raw.size())) RaiseIndexError();
  L1Nodes = 3;
  Level2->Clear();
  FreeNodes.clear();
  NodeCounts.assign(1, 0);
  LoadedNode = -1;
  Pos = 1;
  SavedPos = -1;
}

void TIndex::BeginSearch() {
  Level = 2;
  Lo = 0;
  Hi = Level2->Count - 1;
  if (Hi <= Lo || Level2->Entry(0).FirstRecNo < 0) {
    LoadDirEntry(0);
    Level = 1;
    Lo = 1;
    Hi = NodeCount_;
  }
}

int32_t TIndex::SearchProbe(const uint8_t*& KeyPtr) {
  if (Level == 2) {
    int32_t first = -1;
    Mid = Level2->Probe(Lo, Hi, first, KeyPtr);
    return first;
  }
  Mid = (Lo + Hi) / 2;
  if (Mid < 1 || Mid > NodeCount_) RaiseIndexError();
  KeyPtr = NewLayout ? Keys[size_t(Mid)].data() : nullptr;
  return Recs[size_t(Mid)];
}

void TIndex::SearchStep(int Cmp) {
  if (Level == 2) {
    if (Cmp == 0) {
      Lo = Mid;
      Hi = -1;
    } else if (Cmp < 0) {
      Hi = Mid - 1;
    } else {
      Lo = Mid;
    }
    if (Hi <= Lo) {
      LoadDirEntry(Lo);
      Level = 1;
      Lo = 1;
      Hi = NodeCount_;
    }
    return;
  }
  if (Cmp == 0) {
    Lo = Mid;
    Hi = -1;
  } else if (Cmp < 0) {
    Hi = Mid - 1;
  } else {
    Lo = Mid + 1;
  }
}

int32_t TIndex::SearchResult() {
  Pos = Lo;
  return Lo > NodeCount_ ? -1 : Recs[size_t(Lo)];
}

int32_t TIndex::NearestForward() {
  while (Pos > NodeCount_) {
    if (Level2->Current >= Level2->Count - 1) return -1;
    LoadDirEntry(Level2->Current + 1);
    Pos = 1;
  }
  return Pos >= 1 ? Recs[size_t(Pos)] : -1;
}

int32_t TIndex::NearestBackward() {
  if (LoadedNode < 0) LoadDirEntry(Level2->Current);
  while (Pos <= 1) {
    if (Level2->Current <= 0) {
      Pos = 1;
      return -1;
    }
    LoadDirEntry(Level2->Current - 1);
    Pos = NodeCount_ + 1;
  }
  Pos = std::min(Pos - 1, NodeCount_);
  return Recs[size_t(Pos)];
}

TKey TIndex::KeyAt(int32_t P) const { return NewLayout ? Keys[size_t(P)] : TKey{}; }

int32_t TIndex::GetFreeNode() {
  if (FreeNodes.empty()) {
    const int32_t first = L1Nodes;
    if (int64_t(first) + 4 > INT32_MAX / NodeBytes()) RaiseIndexError();
    for (int32_t i = 0; i < 4; ++i) WriteFreeNode(first + i, i < 3 ? first + i + 1 : -1);
    L1Nodes += 4;
    for (int32_t i = 0; i < 4; ++i) FreeNodes.push_back(first + i);
  }
  int32_t node = FreeNodes.front();
  FreeNodes.erase(FreeNodes.begin());
  return node;
}

void TIndex::Insert(const TKey& Key, int32_t RecNo) {
  try {
    if (LoadedNode < 0) LoadDirEntry(Level2->Current);
    const int32_t cur = Level2->Current;
    if (Pos < 1 || Pos > NodeCount_ + 1) RaiseIndexError();
    for (int32_t j = NodeCount_; j >= Pos; --j) {
      Recs[size_t(j + 1)] = Recs[size_t(j)];
      Keys[size_t(j + 1)] = Keys[size_t(j)];
    }
    Recs[size_t(Pos)] = RecNo;
    Keys[size_t(Pos)] = NewLayout ? Key : TKey{};
    NodeCount_ += 1;
    if (SavedPos >= 0 && SavedEntry == cur && SavedPos >= Pos) SavedPos += 1;
    if (NodeCount_ <= Capacity) {
      WriteNode(LoadedNode);
      NodeCounts[size_t(cur)] = NodeCount_;
      if (Pos == 1) {
        TKey k = KeyAt(1);
        Level2->WriteEntry(cur, LoadedNode, &k, Recs[1]);
      }
      return;
    }
    const int32_t left = (Capacity + 1) / 2;
    const int32_t right = NodeCount_ - left;
    const int32_t leftNode = LoadedNode;
    const int32_t newNode = GetFreeNode();
    // The new node is written before the directory names it.
    std::vector<int32_t> allRecs(Recs);
    std::vector<TKey> allKeys(Keys);
    NodeCount_ = right;
    for (int32_t j = 1; j <= right; ++j) {
      Recs[size_t(j)] = allRecs[size_t(left + j)];
      Keys[size_t(j)] = allKeys[size_t(left + j)];
    }
    WriteNode(newNode);
    TKey rightKey = KeyAt(1);
    int32_t rightFirst = Recs[1];
    Recs = allRecs;
    Keys = allKeys;
    NodeCount_ = left;
    WriteNode(leftNode);
    WriteFileHeader();
    if (Pos == 1) {
      TKey k = KeyAt(1);
      Level2->WriteEntry(cur, leftNode, &k, Recs[1]);
    }
    Level2->InsertEntry(cur + 1, newNode, &rightKey, rightFirst);
    Level2->Current = cur;
    NodeCounts[size_t(cur)] = left;
    NodeCounts.insert(NodeCounts.begin() + cur + 1, right);
    if (SavedPos >= 0) {
      if (SavedEntry == cur && SavedPos > left) {
        SavedEntry = cur + 1;
        SavedPos -= left;
      } else if (SavedEntry > cur) {
        SavedEntry += 1;
      }
    }
    if (Pos > left) {
      LoadedNode = -1;
      LoadDirEntry(cur + 1);
      Pos -= left;
    }
  } catch (const Exception&) {
    LoadedNode = -1;
    RaiseIndexError();
  }
}

void TIndex::DeleteCurrent() {
  try {
    if (LoadedNode < 0) LoadDirEntry(Level2->Current);
    const int32_t cur = Level2->Current;
    if (Pos < 1 || Pos > NodeCount_) RaiseIndexError();
    for (int32_t j = Pos; j < NodeCount_; ++j) {
      Recs[size_t(j)] = Recs[size_t(j + 1)];
      Keys[size_t(j)] = Keys[size_t(j + 1)];
    }
    Recs[size_t(NodeCount_)] = -1;
    Keys[size_t(NodeCount_)] = TKey{};
    NodeCount_ -= 1;
    if (SavedPos >= 0 && SavedEntry == cur && SavedPos > Pos) SavedPos -= 1;
    if (NodeCount_ > 0) {
      WriteNode(LoadedNode);
      NodeCounts[size_t(cur)] = NodeCount_;
      if (Pos == 1) {
        TKey k = KeyAt(1);
        Level2->WriteEntry(cur, LoadedNode, &k, Recs[1]);
      }
      if (Pos > NodeCount_ && cur < Level2->Count - 1) {
        LoadDirEntry(cur + 1);
        Pos = 1;
      }
      return;
    }
    if (Level2->Count == 1) {
      // The only node keeps the empty form.
      WriteNode(LoadedNode);
      Level2->WriteEntry(cur, LoadedNode, nullptr, -1);
      NodeCounts[size_t(cur)] = 0;
      Pos = 1;
      return;
    }
    const int32_t node = LoadedNode;
    Level2->DeleteEntry(cur);
    NodeCounts.erase(NodeCounts.begin() + cur);
    WriteFreeNode(node, FreeNodes.empty() ? -1 : FreeNodes.front());
    FreeNodes.insert(FreeNodes.begin(), node);
    WriteFileHeader();
    LoadedNode = -1;
    if (SavedPos >= 0 && SavedEntry > cur) SavedEntry -= 1;
    if (cur < Level2->Count) {
      LoadDirEntry(cur);
      Pos = 1;
    } else {
      LoadDirEntry(cur - 1);
      Pos = NodeCount_ + 1;
    }
  } catch (const Exception&) {
    LoadedNode = -1;
    RaiseIndexError();
  }
}

void TIndex::SetRecNoAtPosition(int32_t RecNo) {
  if (LoadedNode < 0) LoadDirEntry(Level2->Current);
  if (Pos < 1 || Pos > NodeCount_) RaiseIndexError();
  Recs[size_t(Pos)] = RecNo;
  WriteNode(LoadedNode);
  if (Pos == 1) {
    TKey k = KeyAt(1);
    Level2->WriteEntry(Level2->Current, LoadedNode, &k, RecNo);
  }
}

int32_t TIndex::FirstRecNo() {
  LoadDirEntry(0);
  Pos = 1;
  while (NodeCount_ == 0 && Level2->Current < Level2->Count - 1) LoadDirEntry(Level2->Current + 1);
  return NodeCount_ > 0 ? Recs[1] : -1;
}

int32_t TIndex::LastRecNo() {
  LoadDirEntry(Level2->Count - 1);
  while (NodeCount_ == 0 && Level2->Current > 0) LoadDirEntry(Level2->Current - 1);
  if (NodeCount_ == 0) {
    Pos = 1;
    return -1;
  }
  Pos = NodeCount_;
  return Recs[size_t(Pos)];
}

int32_t TIndex::Next() {
  if (LoadedNode < 0) LoadDirEntry(Level2->Current);
  while (Pos >= NodeCount_) {
    if (Level2->Current >= Level2->Count - 1) RaiseIndexError();
    LoadDirEntry(Level2->Current + 1);
    Pos = 0;
  }
  Pos = std::max(Pos, 0) + 1;
  return Recs[size_t(Pos)];
}

int32_t TIndex::Prior() {
  if (LoadedNode < 0) LoadDirEntry(Level2->Current);
  if (Pos > NodeCount_ + 1) Pos = NodeCount_ + 1;
  while (Pos <= 1) {
    if (Level2->Current <= 0) RaiseIndexError();
    LoadDirEntry(Level2->Current - 1);
    Pos = NodeCount_ + 1;
  }
  Pos -= 1;
  return Recs[size_t(Pos)];
}

int32_t TIndex::CurrentRecNo() const {
  return (LoadedNode >= 0 && Pos >= 1 && Pos <= NodeCount_) ? Recs[size_t(Pos)] : -1;
}

int32_t TIndex::Position() const {
  int32_t cur = Level2 ? Level2->Current : 0;
  int32_t before = 0;
  for (int32_t k = 0; k < cur && k < int32_t(NodeCounts.size()); ++k) before += NodeCounts[size_t(k)];
  return Pos + before;
}

int32_t TIndex::EntryCount() const { return std::accumulate(NodeCounts.begin(), NodeCounts.end(), 0); }

void TIndex::SavePosition(bool Valid) {
  SavedEntry = Level2->Current;
  SavedPos = Valid ? Pos : -1;
}

int32_t TIndex::RestorePosition() {
  if (SavedPos < 0) {
    Pos = 1;
    return -1;
  }
  int32_t k = std::clamp(SavedEntry, 0, Level2->Count - 1);
  LoadDirEntry(k);
  Pos = SavedPos;
  return CurrentRecNo();
}

void TIndex::ReadHeader(int32_t Values[5]) {
  uint8_t raw[20];
  if (!L1.ReadExact(uint64_t(NodeBytes()), raw, 20)) RaiseIndexError();
  for (int i = 0; i < 5; ++i) Values[i] = GetInt(raw + 4 * i);
}

void TIndex::WriteHeader(const int32_t Values[5]) {
  uint8_t raw[20];
  for (int i = 0; i < 5; ++i) PutInt(raw + 4 * i, Values[i]);
  if (!L1.WriteExact(uint64_t(NodeBytes()), raw, 20)) RaiseIndexError();
}

// ---- TCorvelIndex ----

int32_t TCorvelIndex::Open(const std::string& TableName, int32_t IndexCount, int32_t VersionX10, bool ReadOnly) {
  Close();
  try {
    for (int32_t i = 0; i < IndexCount; ++i) {
      auto ix = std::make_unique<TIndex>(i);
      ix->Version = VersionX10;
      ix->Open(FindSibling(IndexFileName(TableName, i, 1)), FindSibling(IndexFileName(TableName, i, 2)),
               VersionX10 >= 30, ReadOnly);
      Items_.push_back(std::move(ix));
    }
  } catch (const std::exception& e) {
    LastError = e.what();
    Close();
    return -1;
  }
  Current = 0;
  if (!Items_.empty()) Items_[0]->IsCurrent = true;
  return 1;
}

void TCorvelIndex::Close() {
  for (auto& ix : Items_) ix->Close();
  Items_.clear();
  Current = 0;
}

void TCorvelIndex::Clear() {
  for (auto& ix : Items_) ix->Clear();
}

TIndex& TCorvelIndex::Items(int32_t I) {
  if (I < 0 || I >= Count()) RaiseIndexError();
  return *Items_[size_t(I)];
}

void TCorvelIndex::SetCurrent(int32_t I) {
  Items(I);
  for (auto& ix : Items_) ix->IsCurrent = false;
  Items_[size_t(I)]->IsCurrent = true;
  Current = I;
}

}  // namespace corvel
