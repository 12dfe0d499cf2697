#include "engine/core/storage/vrkPageCache.h"

#include <algorithm>
#include <bit>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstring>
#include <stdexcept>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"

namespace sarnov {

// ---- TCachePage -----------------------------------------------------------------------------

void TCachePage::Open() {
  if (PageSize == 0) RaiseDatabaseError(err::InternalError, "TCachePage.Open", "Page size = 0");
  // Not zeroed: a page is filled whole before it is read (GetPage).
  Data.resize(PageSize);
}

void TCachePage::SetPageSize(uint32_t Value) {
  if (IsOpen() && Value != PageSize)
    RaiseDatabaseError(err::InternalError, "TCachePage.SetPageSize",
                       "Cannot set page size on opened cache page");
  PageSize = Value;
}

// ---- TCacheMgr ------------------------------------------------------------------------------

void TCacheMgr::Open(int Pages, uint32_t PageSize_) {
  if (!readProc_) RaiseDatabaseError(10065, "TCacheMgr.Open", "ReadIO");
  if (!writeProc_) RaiseDatabaseError(10065, "TCacheMgr.Open", "WriteIO");
  Clear();
  PageSize = PageSize_;
  PageMask = ~(PageSize - 1);
  MaxPages = static_cast<uint32_t>(std::max(Pages, 0));
  Misses = Hits = 0;
  Stamp = 0;
  PeakPages = 0;
}

TCacheMgr::~TCacheMgr() = default;

TCachePage& TCacheMgr::AddPage() {
  auto p = std::make_unique<TCachePage>();
  p->SetPageSize(PageSize);
  p->Open();
  p->Index = static_cast<uint32_t>(pages_.size());
  pages_.push_back(std::move(p));
  if (dirty_.size() < pages_.size()) dirty_.resize(2 * pages_.size());
  AddEmpty(pages_.back()->Index);
  PeakPages = std::max(PeakPages, static_cast<uint32_t>(pages_.size()));
  return *pages_.back();
}

// ---- page states

void TCacheMgr::AddEmpty(uint32_t Index) {
  size_t w = Index >> 6;
  if (w >= emptyBits_.size()) emptyBits_.resize(w + 1, 0);
  emptyBits_[w] |= uint64_t{1} << (Index & 63);
  ++emptyCount_;
  emptyFrom_ = std::min(emptyFrom_, w);
}

void TCacheMgr::RemoveEmpty(uint32_t Index) {
  emptyBits_[Index >> 6] &= ~(uint64_t{1} << (Index & 63));
  --emptyCount_;
}

// The lowest Empty position; only while some page is Empty.
uint32_t TCacheMgr::FirstEmpty() {
  while (emptyBits_[emptyFrom_] == 0) ++emptyFrom_;
  return static_cast<uint32_t>(emptyFrom_ * 64 + static_cast<size_t>(std::countr_zero(emptyBits_[emptyFrom_])));
}

static bool LruBefore(const TCachePage& A, const TCachePage& B) {
  return A.Stamp != B.Stamp ? A.Stamp < B.Stamp : A.Index < B.Index;
}

// Links P into its list after After (null: at the head). Inline with Unlink: a page read,
// changed, spilled and replaced moves between lists several times.
inline void TCacheMgr::LinkAfter(TCachePage& P, TCachePage* After) {
  const size_t k = ListOf(P);
  P.LruPrev = After;
  P.LruNext = After ? After->LruNext : head_[k];
  if (P.LruNext) P.LruNext->LruPrev = &P;
  else tail_[k] = &P;
  if (After) After->LruNext = &P;
  else head_[k] = &P;
  ++listCount_[k];
}

inline void TCacheMgr::Unlink(TCachePage& P) {
  const size_t k = ListOf(P);
  if (P.LruPrev) P.LruPrev->LruNext = P.LruNext;
  else head_[k] = P.LruNext;
  if (P.LruNext) P.LruNext->LruPrev = P.LruPrev;
  else tail_[k] = P.LruPrev;
  P.LruPrev = P.LruNext = nullptr;
  --listCount_[k];
}

// Page states and pins change only through these, so the Empty pages (by position) and the
// Clean and Dirty pages (by stamp) that are not pinned stay indexed, and a victim or the pages
// to spill are found without scanning the cache. A page joining a list is placed by its stamp,
// searched from the most recent end.
void TCacheMgr::Unindex(TCachePage& P) {
  if (P.Pins > 0) return;
  if (P.State == cpsEmpty) RemoveEmpty(P.Index);
  else Unlink(P);
}

void TCacheMgr::Reindex(TCachePage& P) {
  if (P.Pins > 0) return;
  if (P.State == cpsEmpty) {
    AddEmpty(P.Index);
  } else {
    TCachePage* after = tail_[ListOf(P)];
    while (after && LruBefore(P, *after)) after = after->LruPrev;
    LinkAfter(P, after);
  }
}

void TCacheMgr::SetAhead(TCachePage& P, bool Value) {
  if (P.Ahead == Value) return;
  Unindex(P);
  P.Ahead = Value;
  if (Value) ++aheadCount_;
  else --aheadCount_;
  Reindex(P);
}

void TCacheMgr::KeepAhead(uint32_t Address) {
  TCachePage* p = Lookup(Address & PageMask);
  if (!p || p->Ahead || p->State == cpsEmpty) return;
  const uint64_t bound = InTransaction ? std::max<uint64_t>(MaxPages, TransactionLimit / std::max<uint32_t>(PageSize, 1))
                                       : MaxPages;
  if (aheadCount_ >= bound / 2) return;
  SetAhead(*p, true);
}

void TCacheMgr::SetState(TCachePage& P, uint8_t State) {
  if (P.State == State) return;
  const uint8_t was = P.State;
  Unindex(P);
  P.State = State;
  TrackDirty(P, was);
  Reindex(P);
}

void TCacheMgr::TrackDirty(TCachePage& P, uint8_t Was) {
  if ((Was == cpsDirty) == (P.State == cpsDirty)) return;
  if (P.State == cpsDirty) AddDirty(P);
  else DropDirty(P);
}

void TCacheMgr::Pin(TCachePage& P) {
  if (P.Pins == 0) Unindex(P);
  ++P.Pins;
}

// The last unpin puts the page back among the pages that may be replaced (a page the cache
// forgot meanwhile is Empty by now); an orphan goes.
void TCacheMgr::Unpin(TCachePage& P) {
  if (P.Pins == 0 || --P.Pins > 0) return;
  if (P.Orphan) {
    std::erase_if(orphans_, [&](const std::unique_ptr<TCachePage>& o) { return o.get() == &P; });
    return;
  }
  Reindex(P);
}

TPagePin& TPagePin::operator=(TPagePin&& Other) noexcept {
  if (this != &Other) {
    Release();
    mgr_ = Other.mgr_;
    page_ = Other.page_;
    Other.mgr_ = nullptr;
    Other.page_ = nullptr;
  }
  return *this;
}

void TPagePin::Release() {
  if (page_) mgr_->Unpin(*page_);
  mgr_ = nullptr;
  page_ = nullptr;
}

// Pages become Clean at once (a commit or spill): sorted by stamp and merged into the Clean
// list in one pass from its most recent end (pinned ones join it when unpinned). Pages that
// lead their Dirty list in its order (Ordered: a spill's batch, none pinned) are cut off it
// at once and only reversed.
void TCacheMgr::MakeClean(std::vector<TCachePage*>& Pages, bool Ordered) {
  if (Ordered) {
    if (Pages.empty()) return;
    const size_t k = ListOf(*Pages.front());
    TCachePage* const next = Pages.back()->LruNext;
    head_[k] = next;
    if (next) next->LruPrev = nullptr;
    else tail_[k] = nullptr;
    listCount_[k] -= Pages.size();
    std::reverse(Pages.begin(), Pages.end());
  } else {
    std::erase_if(Pages, [](const TCachePage* p) { return p->State == cpsClean; });
    std::sort(Pages.begin(), Pages.end(), [](const TCachePage* a, const TCachePage* b) { return LruBefore(*b, *a); });
  }
  TCachePage* after[2] = {tail_[kClean], tail_[kClean + 1]};
  for (TCachePage* p : Pages) {
    if (!Ordered) Unindex(*p);
    if (p->State == cpsDirty) DropDirty(*p);
    p->State = cpsClean;
    if (p->Pins > 0) continue;
    TCachePage*& a = after[ListOf(*p) - kClean];
    while (a && LruBefore(*p, *a)) a = a->LruPrev;
    LinkAfter(*p, a);
  }
}

// A Clean page becomes Dirty and the most recently used page: out of the Clean list, onto
// the end of the Dirty one (its new stamp is the highest).
void TCacheMgr::MakeDirtyNewest(TCachePage& P) {
  if (Stamp == 0 || P.Stamp != Stamp) P.Stamp = ++Stamp;  // as Touch
  if (P.Pins == 0) Unlink(P);
  P.State = cpsDirty;
  AddDirty(P);
  if (P.Pins == 0) LinkAfter(P, tail_[ListOf(P)]);
}

void TCacheMgr::MoveToRecentEnd(TCachePage& P) {
  P.Stamp = ++Stamp;
  if (P.State == cpsEmpty || P.Pins > 0) return;
  const size_t k = ListOf(P);
  TCachePage* const last = tail_[k];
  if (last == &P) return;
  // Its new stamp is the highest: the page moves from its place (it has a next page, since it
  // is not the last) to the end of its list.
  if (P.LruPrev) P.LruPrev->LruNext = P.LruNext;
  else head_[k] = P.LruNext;
  P.LruNext->LruPrev = P.LruPrev;
  P.LruPrev = last;
  P.LruNext = nullptr;
  last->LruNext = &P;
  tail_[k] = &P;
}

void TCacheMgr::AddLog(const std::string& Line) {
  if (Log) Log->push_back(Line);
}

// Out of line, so that the paths that log (rarely) keep no string work of their own.
void TCacheMgr::AddLog(const char* Line, uint32_t Index) { AddLog(Line + std::to_string(Index)); }

const TCachePage* TCacheMgr::FindPage(uint32_t Address) const { return Lookup(Address); }

void TCacheMgr::Unhash(TCachePage& P) {
  if (!P.InHash) return;
  hash_.EraseIfValue(P.PageAddress, &P);
  P.InHash = false;
}

void TCacheMgr::Rekey(TCachePage& P, uint32_t Address) {
  if (P.InHash && P.PageAddress == Address) return;
  Unhash(P);
  P.PageAddress = Address;
  hash_.Put(Address, &P);
  P.InHash = true;
}

// A page to load: the first Empty page; otherwise a new page while the cache is below
// MaxPages, during a transaction, or when no page is Clean; otherwise the least recently used
// Clean page, one kept ahead only when no other is Clean (Replace: left as it is, for
// LoadReplaced). Dirty and pinned pages stay.
TCachePage& TCacheMgr::GetNextEmptyPage(bool& Replace) {
  if (emptyCount_ > 0) {
    uint32_t i = FirstEmpty();
    if (Log) AddLog("GetNextEmptyPage. EmptyPage: ", i);
    return *pages_[i];
  }
  auto oldestClean = [this] { return head_[kClean] ? head_[kClean] : head_[kClean + 1]; };
  TCachePage* oldest = oldestClean();
  const bool belowBound = pages_.size() < MaxPages;
  bool grow = belowBound || InTransaction || !oldest;
  // During a transaction the cache grows only up to its bound; past it a Clean page is
  // reused. Dirty pages crowding out the Clean ones the transaction keeps reading (fewer than
  // an eighth of the pages not kept ahead Clean, or none) spill: the least recently used of
  // them go to the journal, their pages Clean and first in line to be replaced. Without a
  // journal to spill to, a transaction whose every page is Dirty is too large for memory.
  if (!belowBound && InTransaction && (pages_.size() + 1) * static_cast<uint64_t>(PageSize) > TransactionLimit) {
    if (spillProc_ && listCount_[kClean] < std::max<size_t>(1, (pages_.size() - aheadCount_) / 8)) {
      SpillOldest();
      oldest = oldestClean();
    } else if (!oldest && !spillProc_) {
      RaiseDatabaseError(9473, "TCacheMgr.GetNextEmptyPage", "The transaction has outgrown the page cache limit");
    }
    grow = !oldest;  // every page pinned: one more
  }
  if (grow) {
    if (Log) AddLog("GetNextEmptyPage. Adding new page");
    TCachePage& p = AddPage();
    if (Log) AddLog("Add cache page");
    return p;
  }
  if (Log) AddLog("GetNextEmptyPage. Replacing OldestPage: ", oldest->Index);
  Replace = true;
  return *oldest;
}

// GetPage's miss on the Clean page GetNextEmptyPage chose to replace, taken over for Page: its
// steps out of the list and the hash (Empty), the read and GetPage's steps after it (Clean, the
// most recently used, hashed under Page) in one go. The page keeps its list place through the
// read; a failed read leaves it Empty as GetNextEmptyPage would.
TCachePage& TCacheMgr::LoadReplaced(TCachePage& P, uint32_t Page, uint32_t TableID, uint8_t AccessFlags,
                                    bool NeedData) {
  // Once pages are replaced, every miss takes an address out of the page table and puts one
  // in: the table is kept at most a quarter full, so both go in short probe runs.
  hash_.Reserve(2 * pages_.size());
  Unhash(P);
  P.Spilled = false;
  ++Misses;
  P.Load = DropEpoch;
  P.Version = ++VersionSerial;
  if (NeedData) {
    try {
      readProc_(P.Data.data(), Page, TableID, AccessFlags);
    } catch (...) {
      Unlink(P);
      if (P.Ahead) {
        P.Ahead = false;
        --aheadCount_;
      }
      P.State = cpsEmpty;
      AddEmpty(P.Index);
      throw;
    }
  }
  P.TableID = TableID;
  // As Touch: the newest stamp, so the page goes to the end of the Clean list.
  if (Stamp == 0 || P.Stamp != Stamp) P.Stamp = ++Stamp;
  if (P.Ahead) {
    Unlink(P);
    P.Ahead = false;
    --aheadCount_;
    LinkAfter(P, tail_[kClean]);
  } else if (tail_[kClean] != &P) {
    // The head of the Clean list (it was the oldest) moves to its end.
    TCachePage* const last = tail_[kClean];
    head_[kClean] = P.LruNext;
    P.LruNext->LruPrev = nullptr;
    P.LruPrev = last;
    P.LruNext = nullptr;
    last->LruNext = &P;
    tail_[kClean] = &P;
  }
  P.AccessFlags = AccessFlags;
  P.PageAddress = Page;
  hash_.Put(Page, &P);
  P.InHash = true;
  return P;
}

// The least recently used Dirty pages not kept ahead, a sixteenth of the cache (at least one;
// of those kept ahead when no other Dirty page may spill), go to the journal in address order;
// they become Clean. Pinned pages stay.
void TCacheMgr::SpillOldest() {
  const size_t k = listCount_[kDirty] > 0 ? kDirty : kDirty + 1;
  const size_t n = std::min(listCount_[k], std::max<size_t>(1, pages_.size() / 16));
  if (n == 0) return;
  // The batch in list order (least recently used first, as MakeClean merges it), and by address.
  std::vector<TCachePage*>& oldest = spilling_;
  oldest.clear();
  for (TCachePage* p = head_[k]; oldest.size() < n; p = p->LruNext) oldest.push_back(p);
  std::vector<TCachePage*>& batch = spillingByAddress_;
  batch.assign(oldest.begin(), oldest.end());
  std::sort(batch.begin(), batch.end(), [](const TCachePage* a, const TCachePage* b) { return a->PageAddress < b->PageAddress; });
  spillProc_(batch);
  for (TCachePage* p : batch) p->Spilled = true;
  spilledAny_ = true;
  MakeClean(oldest, true);
}

// The cache page of Page for TableID, loaded from the file on a miss when NeedData.
TCachePage& TCacheMgr::GetPage(uint32_t Page, uint32_t TableID, uint8_t AccessFlags, bool NeedData) {
  TCachePage* p = Lookup(Page);
  if (p) {
    if (p->PageAddress != Page)
      throw std::logic_error("Cache hash incorrect " + std::to_string(p->PageAddress) + " " +
                             std::to_string(Page));
    if (p->State != cpsEmpty && p->TableID == TableID) {
      ++Hits;
      return *p;
    }
  }
  // Miss: reuse the page found under this address (read again with this table's seed).
  if (p && p->State == cpsDirty && NeedData)
    throw std::logic_error("Dirty cache page read again with another table id");
  // Unless it is pinned: its holder keeps those bytes, and another page takes the address.
  if (p && p->Pins > 0) {
    Forget(*p);
    p = nullptr;
  }
  if (!p) {
    bool replace = false;
    p = &GetNextEmptyPage(replace);
    if (replace) return LoadReplaced(*p, Page, TableID, AccessFlags, NeedData);
  } else {
    SetAhead(*p, false);  // read again for another table
  }
  ++Misses;
  p->Load = DropEpoch;
  p->Version = ++VersionSerial;
  if (NeedData) {
    if (p->State != cpsEmpty) SetState(*p, cpsEmpty);  // stays Empty when the read fails
    readProc_(p->Data.data(), Page, TableID, AccessFlags);
  }
  p->TableID = TableID;
  // Every caller touches the page next: it takes the newest stamp first, so it joins the
  // Clean list at its end.
  Touch(*p);
  if (p->State == cpsEmpty && p->Pins == 0) {
    // SetState's steps from Empty (never Dirty, so the Dirty list stays as it is).
    RemoveEmpty(p->Index);
    p->State = cpsClean;
    Reindex(*p);
  } else if (p->State != cpsDirty) {
    SetState(*p, cpsClean);
  }
  p->AccessFlags = AccessFlags;
  Rekey(*p, Page);
  return *p;
}

void TCacheMgr::Read(void* Buffer, uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags) {
  auto* out = static_cast<uint8_t*>(Buffer);
  if (static_cast<uint64_t>(Address) + Size > 0x100000000ull)
    RaiseDatabaseError(err::InternalError, "TCacheMgr.Read", "Address is out of range");
  uint64_t page = Address & PageMask;
  uint32_t offset = static_cast<uint32_t>(Address - page);
  while (Size > 0) {
    TCachePage& p = GetPage(static_cast<uint32_t>(page), TableID, AccessFlags, true);
    uint32_t n = std::min(Size, PageSize - offset);
    std::memcpy(out, p.Data.data() + offset, n);
    Touch(p);
    out += n;
    Size -= n;
    page += PageSize;
    offset = 0;
  }
}

void TCacheMgr::WriteOut(TCachePage& P) {
  if (InTransaction) {
    SetState(P, cpsDirty);
  } else {
    try {
      writeProc_(P.Data.data(), P.PageAddress, P.TableID, P.AccessFlags);
    } catch (...) {
      // The page no longer matches the file: forget it rather than serve unwritten data.
      Invalidate(P.PageAddress);
      throw;
    }
    SetState(P, cpsClean);
  }
}

void TCacheMgr::Write(const void* Buffer, uint32_t TableID, uint32_t Size, uint32_t Address,
                      uint8_t AccessFlags) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (static_cast<uint64_t>(Address) + Size > 0x100000000ull)
    RaiseDatabaseError(err::InternalError, "TCacheMgr.Write", "Address is out of range");
  uint64_t page = Address & PageMask;
  uint32_t offset = static_cast<uint32_t>(Address - page);
  // A range inside one page is one part of a block: the parts' steps (the Dirty page of the
  // running transaction changed in place, or the page's whole step once).
  if (Size > 0 && offset + Size <= PageSize) {
    const TBlockPart part{0, Size};
    WriteParts(in, TableID, Size, Address, &part, 1, AccessFlags);
    return;
  }
  while (Size > 0) {
    uint32_t n = std::min(Size, PageSize - offset);
    TCachePage& p = GetPage(static_cast<uint32_t>(page), TableID, AccessFlags, n < PageSize);
    std::memcpy(p.Data.data() + offset, in, n);
    p.Version = ++VersionSerial;
    Touch(p);
    p.TableID = TableID;
    p.AccessFlags = AccessFlags;
    WriteOut(p);
    in += n;
    Size -= n;
    page += PageSize;
    offset = 0;
  }
}

uint64_t TCacheMgr::WritePartsApart(const uint8_t* Block, uint32_t TableID, uint32_t Size, uint32_t Address,
                                    const TBlockPart* Parts, size_t Count, uint8_t AccessFlags) {
  const uint32_t page = Address & PageMask;
  if (Count == 0 || static_cast<uint64_t>(Address - page) + Size > PageSize) {
    for (size_t i = 0; i < Count; ++i)
      Write(Block + Parts[i].From, TableID, Parts[i].To - Parts[i].From, Address + Parts[i].From, AccessFlags);
    return 0;
  }
  // A Clean page of the table in the running transaction (read a moment ago, or spilled):
  // written and made Dirty in one step, as GetPage's hit, Touch and WriteOut would leave it.
  if (InTransaction) {
    TCachePage* c = Lookup(page);
    if (c && c->State == cpsClean && c->TableID == TableID && c->PageAddress == page) {
      Hits += Count;
      uint8_t* at = c->Data.data() + (Address - page);
      for (size_t i = 0; i < Count; ++i)
        std::memcpy(at + Parts[i].From, Block + Parts[i].From, Parts[i].To - Parts[i].From);
      c->Version = ++VersionSerial;
      c->AccessFlags = AccessFlags;
      MakeDirtyNewest(*c);
      return c->Version;
    }
  }
  // One page: Write's step for it with every part at once (the parts after the first would
  // each find the page cached: a hit apiece).
  uint64_t covered = 0;
  for (size_t i = 0; i < Count; ++i) covered += Parts[i].To - Parts[i].From;
  TCachePage& p = GetPage(page, TableID, AccessFlags, covered < PageSize);
  Hits += Count - 1;
  uint8_t* at = p.Data.data() + (Address - page);
  for (size_t i = 0; i < Count; ++i) std::memcpy(at + Parts[i].From, Block + Parts[i].From, Parts[i].To - Parts[i].From);
  p.Version = ++VersionSerial;
  Touch(p);
  p.TableID = TableID;
  p.AccessFlags = AccessFlags;
  WriteOut(p);
  return p.Version;
}

TBlockRef TCacheMgr::ReadCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags) {
  uint32_t page = Address & PageMask;
  uint32_t offset = Address - page;
  if (static_cast<uint64_t>(offset) + Size > PageSize) throw std::logic_error("ReadCacheByRef failed");
  TCachePage& p = GetPage(page, TableID, AccessFlags, true);
  Touch(p);
  Pin(p);
  return TBlockRef(p.Data.data() + offset, TPagePin(this, &p));
}

const uint8_t* TCacheMgr::ReadInPlace(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags,
                                      uint64_t& Version, uint64_t& Load) {
  const uint32_t page = Address & PageMask;
  const uint32_t offset = Address - page;
  if (Size == 0 || static_cast<uint64_t>(offset) + Size > PageSize) return nullptr;
  TCachePage& p = GetPage(page, TableID, AccessFlags, true);
  Touch(p);
  Version = p.Version;
  Load = p.Load;
  return p.Data.data() + offset;
}

const uint8_t* TCacheMgr::CachedBytes(uint32_t TableID, uint32_t Size, uint32_t Address) {
  const uint32_t page = Address & PageMask;
  const uint32_t offset = Address - page;
  if (static_cast<uint64_t>(offset) + Size > PageSize) return nullptr;
  // The hit of GetPage, with its check of the hash.
  TCachePage* p = Lookup(page);
  if (!p || p->State == cpsEmpty || p->TableID != TableID) return nullptr;
  if (p->PageAddress != page) return &GetPage(page, TableID, 0, true).Data[offset];  // a wrong hash: GetPage raises
  ++Hits;
  if (Stamp == 0 || p->Stamp != Stamp) Touch(*p);
  return p->Data.data() + offset;
}

void TCacheMgr::WriteCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags) {
  if (Size != PageSize) throw std::logic_error("WriteCacheByRef - error in write size");
  TCachePage* found = Lookup(Address & PageMask);
  if (!found || found->State == cpsEmpty || found->TableID != TableID)
    throw std::logic_error("WriteCacheByRef - page not found");
  TCachePage& p = *found;
  p.Version = ++VersionSerial;
  Touch(p);
  p.AccessFlags = AccessFlags;
  WriteOut(p);
}

void TCacheMgr::Forget(TCachePage& P) {
  Unhash(P);
  P.Version = 0;
  SetState(P, cpsEmpty);
  SetAhead(P, false);
  P.PageAddress = 0;
  P.TableID = 0;
  P.Spilled = false;
}

void TCacheMgr::Invalidate(uint32_t Address) {
  if (TCachePage* p = Lookup(Address & PageMask)) Forget(*p);
}

void TCacheMgr::DropTablePages(uint32_t TableID) {
  ++DropEpoch;
  for (auto& up : pages_) {
    TCachePage& p = *up;
    // A Dirty page holds a change of the running transaction or batch that the file does not
    // have yet: it stays. A pinned page is forgotten, its holder keeping its bytes.
    if (p.State != cpsClean || p.TableID != TableID) continue;
    Forget(p);
  }
}

std::vector<TCachePage*> TCacheMgr::DirtyPages() const {
  std::vector<TCachePage*> out;
  DirtyPagesInto(out);
  return out;
}

void TCacheMgr::DirtyPagesInto(std::vector<TCachePage*>& Out) const {
  Out.assign(dirty_.begin(), dirty_.begin() + static_cast<ptrdiff_t>(dirtyCount_));
  std::sort(Out.begin(), Out.end(), [](const TCachePage* a, const TCachePage* b) { return a->Index < b->Index; });
}

void TCacheMgr::MarkCommitted() {
  if (spilledAny_)
    for (auto& up : pages_) up->Spilled = false;
  spilledAny_ = false;
  // MakeClean puts them in its own order.
  committing_.assign(dirty_.begin(), dirty_.begin() + static_cast<ptrdiff_t>(dirtyCount_));
  MakeClean(committing_);
  InTransaction = false;
  ShrinkToBound();
}

// Empty pages go first, then the least recently used Clean ones; Dirty pages stay. The pages
// kept are renumbered, so the position indexes are built again.
void TCacheMgr::ShrinkToBound() {
  if (InTransaction || pages_.size() <= MaxPages) return;
  size_t excess = pages_.size() - MaxPages;
  std::vector<bool> drop(pages_.size(), false);
  for (size_t i = 0; excess > 0 && i < pages_.size(); ++i)
    if (pages_[i]->State == cpsEmpty && pages_[i]->Pins == 0) {
      drop[i] = true;
      --excess;
    }
  for (size_t k : {kClean, kClean + 1})
    for (TCachePage* p = head_[k]; excess > 0 && p; p = p->LruNext, --excess) drop[p->Index] = true;
  std::vector<std::unique_ptr<TCachePage>> kept;
  kept.reserve(pages_.size() - std::count(drop.begin(), drop.end(), true));
  // The Clean list keeps its order: renumbering keeps the pages' relative positions.
  emptyBits_.clear();
  emptyCount_ = 0;
  emptyFrom_ = 0;
  for (size_t i = 0; i < pages_.size(); ++i) {
    TCachePage& p = *pages_[i];
    if (drop[i]) {
      Unhash(p);
      if (p.State == cpsClean && p.Pins == 0) Unlink(p);
      if (p.Ahead) --aheadCount_;
      continue;
    }
    p.Index = static_cast<uint32_t>(kept.size());
    if (p.State == cpsEmpty && p.Pins == 0) AddEmpty(p.Index);
    kept.push_back(std::move(pages_[i]));
  }
  const size_t dropped = pages_.size() - kept.size();
  pages_ = std::move(kept);
  dirty_.resize(pages_.size());  // the Dirty pages all stay
  if (Log) AddLog("Cache shrunk to " + std::to_string(pages_.size()) + " pages");
#ifdef __GLIBC__
  // The freed pages lie scattered in the heap: hand them back to the system after a large
  // transaction, or the process stays at the transaction's peak.
  if (dropped >= 256) ::malloc_trim(0);
#else
  (void)dropped;
#endif
}

void TCacheMgr::DropUnchanged() {
  ++DropEpoch;
  for (auto& up : pages_)
    if (up->State == cpsClean && !up->Spilled) Forget(*up);
}

void TCacheMgr::StartTransaction() { InTransaction = true; }

void TCacheMgr::Commit() {
  // Written pages become Clean together, also when a later write fails.
  std::vector<TCachePage*> written;
  try {
    if (spilledAny_) {
      for (auto& up : pages_) {
        TCachePage& p = *up;
        p.Spilled = false;
        if (p.State != cpsDirty) continue;
        writeProc_(p.Data.data(), p.PageAddress, p.TableID, p.AccessFlags);
        written.push_back(&p);
      }
      spilledAny_ = false;
    } else {
      for (TCachePage* p : DirtyPages()) {
        writeProc_(p->Data.data(), p->PageAddress, p->TableID, p->AccessFlags);
        written.push_back(p);
      }
    }
  } catch (...) {
    MakeClean(written);
    throw;
  }
  MakeClean(written);
  InTransaction = false;
  ShrinkToBound();
}

void TCacheMgr::Rollback() {
  ++DropEpoch;
  if (spilledAny_) {
    for (auto& up : pages_) {
      TCachePage& p = *up;
      if (p.State == cpsDirty || p.Spilled) Forget(p);
    }
  } else {
    for (TCachePage* p : DirtyPages()) Forget(*p);
  }
  spilledAny_ = false;
  InTransaction = false;
  ShrinkToBound();
}

void TCacheMgr::Clear() {
  ++DropEpoch;
  // Pinned pages stay in memory until their holders let go.
  dirty_.clear();
  dirtyCount_ = 0;
  spilledAny_ = false;
  for (auto& up : pages_) {
    up->DirtyAt = UINT32_MAX;
    if (up->Pins == 0) continue;
    up->Orphan = true;
    up->InHash = false;
    up->State = cpsEmpty;
    up->Ahead = false;
    up->LruPrev = up->LruNext = nullptr;
    orphans_.push_back(std::move(up));
  }
  pages_.clear();
  hash_.Release();
  emptyBits_.clear();
  emptyCount_ = 0;
  emptyFrom_ = 0;
  for (size_t k = 0; k < 4; ++k) {
    head_[k] = tail_[k] = nullptr;
    listCount_[k] = 0;
  }
  aheadCount_ = 0;
  InTransaction = false;
}

}  // namespace sarnov
