// The page cache of a database file: whole pages by address, each read with the scramble seed
// of one table. Outside a transaction it is write-through and bounded (MaxPages, pages taken
// as needed); during a transaction or batch it holds the changes (Dirty pages) and grows up to
// TransactionLimit, past which Dirty pages spill to the journal. Clean pages are replaced least
// recently used first. A transaction past its limit spills its least recently used Dirty pages,
// a sixteenth of the cache at a time, whenever fewer than an eighth of the pages are Clean: the
// pages it keeps reading stay, and a page spills shortly before it would be replaced, so few
// pages spill twice.
//
// Pages kept ahead (KeepAhead: the upper nodes of an index, which every descent reads) are
// replaced and spilled only after every other page: other Clean pages are replaced first, and
// only other Dirty pages spill while there are any. At most half of the cache's bound is kept
// ahead; a page loses the mark when it is dropped or takes another address.
//
// Pins: a page handed out in place (ReadCacheByRef) is pinned until its TPagePin goes. A pinned
// page is never replaced, dropped from memory or read again with another table's seed; when
// the cache forgets it meanwhile (the file changed under it, a rollback, Clear), the holder
// keeps the bytes it had and the page goes on its last unpin. Writes to its address through
// the cache still land in it. A pin must not outlive its cache.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/vrkAddressMap.h"
#include "engine/core/base/vrkNoInitAllocator.h"

namespace sarnov {

enum TCachePageState : uint8_t { cpsEmpty = 0, cpsClean = 1, cpsDirty = 2 };

using TPageReadProc = std::function<void(void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags)>;
using TPageWriteProc = std::function<void(const void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags)>;
class TCachePage;
// Writes Dirty pages out of the cache when a transaction outgrows it (the journal).
using TPageSpillProc = std::function<void(const std::vector<TCachePage*>& Pages)>;

// A page's bytes: taken without being zeroed first, since a page is always filled whole (read
// from the file or the journal, or written whole) before its bytes are read, as a reused page
// is.
using TPageBytes = std::vector<uint8_t, TNoInitAllocator<uint8_t>>;

class TCachePage {
public:
  void Open();
  void SetPageSize(uint32_t Value);
  bool IsOpen() const { return !Data.empty(); }

  TPageBytes Data;
  uint32_t PageAddress = 0;
  uint32_t TableID = 0;
  uint32_t PageSize = 0;
  uint64_t Stamp = 0;
  uint8_t State = cpsEmpty;
  uint8_t AccessFlags = 0;
  bool InHash = false;
  bool Spilled = false;  // holds a change of the running transaction that went to the journal
  bool Ahead = false;    // kept ahead of the other pages (TCacheMgr::KeepAhead)
  uint32_t Index = 0;    // position in the cache
  uint32_t DirtyAt = UINT32_MAX;  // position in the cache's list of Dirty pages (none: not Dirty)
  // The cache's DropEpoch when Data was last filled (read from the file or written whole).
  uint64_t Load = 0;
  // Taken anew from the cache's VersionSerial whenever Data changes: filled from the file or
  // the journal, or written through the cache (also in place, WriteCacheByRef). Bytes copied
  // out of the page while its Version stays are its bytes now.
  uint64_t Version = 0;
  // Holders of the page in place (TPagePin); a pinned page is in neither the Empty set nor a
  // Clean or Dirty list, so it is never chosen to be replaced, dropped or spilled.
  uint32_t Pins = 0;
  bool Orphan = false;  // no longer one of the cache's pages (Clear ran while it was pinned)
  // Neighbours in the cache's list of Clean or of Dirty pages (least recently used first).
  TCachePage* LruPrev = nullptr;
  TCachePage* LruNext = nullptr;
};

class TCacheMgr;

// Bytes [From, To) of a block's image.
struct TBlockPart {
  uint32_t From = 0;
  uint32_t To = 0;
};

// A pin on a cache page (move-only); unpins when it goes or on Release.
class TPagePin {
public:
  TPagePin() = default;
  TPagePin(TPagePin&& Other) noexcept : mgr_(Other.mgr_), page_(Other.page_) { Other.mgr_ = nullptr, Other.page_ = nullptr; }
  TPagePin& operator=(TPagePin&& Other) noexcept;
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  ~TPagePin() { Release(); }
  void Release();
  explicit operator bool() const { return page_ != nullptr; }
  const TCachePage* Page() const { return page_; }

private:
  friend class TCacheMgr;
  TPagePin(TCacheMgr* Mgr, TCachePage* Page) : mgr_(Mgr), page_(Page) {}
  TCacheMgr* mgr_ = nullptr;
  TCachePage* page_ = nullptr;
};

// Bytes of a block read in place: in a pinned cache page, in a store's memory that stays while
// the block does, or in a copy of its own. Valid for as long as the reference lives.
class TBlockRef {
public:
  TBlockRef() = default;
  TBlockRef(uint8_t* Data, TPagePin Pin) : data_(Data), pin_(std::move(Pin)) {}
  explicit TBlockRef(uint8_t* Data) : data_(Data) {}
  explicit TBlockRef(std::vector<uint8_t> Copy) : copy_(std::move(Copy)) { data_ = copy_.data(); }
  TBlockRef(TBlockRef&&) noexcept = default;
  TBlockRef& operator=(TBlockRef&&) noexcept = default;
  uint8_t* Data() const { return data_; }
  bool Pinned() const { return static_cast<bool>(pin_); }

private:
  uint8_t* data_ = nullptr;
  TPagePin pin_;
  std::vector<uint8_t> copy_;
};

class TCacheMgr {
public:
  TCacheMgr() = default;
  ~TCacheMgr();
  TCacheMgr(const TCacheMgr&) = delete;
  TCacheMgr& operator=(const TCacheMgr&) = delete;

  // Empties the cache and sets its bound; pages are added as they are needed.
  void Open(int Pages, uint32_t PageSize);
  void Read(void* Buffer, uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  void Write(const void* Buffer, uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  // Parts of Block, the image of the Size bytes at Address (each part non-empty, inside Size),
  // written as Write writes each of them; a block inside one page the running transaction
  // holds Dirty already changes at once (one lookup, one new Version). Answers the page's
  // Version after them when the block lies inside one page, else 0.
  uint64_t WriteParts(const uint8_t* Block, uint32_t TableID, uint32_t Size, uint32_t Address, const TBlockPart* Parts,
                      size_t Count, uint8_t AccessFlags) {
    const uint32_t page = Address & PageMask;
    if (InTransaction && Count > 0 && static_cast<uint64_t>(Address - page) + Size <= PageSize) {
      TCachePage* p = Lookup(page);
      if (p && p->State == cpsDirty && p->TableID == TableID && p->PageAddress == page) {
        Hits += Count;  // a hit for each part, as Write counts them
        uint8_t* at = p->Data.data() + (Address - page);
        for (size_t i = 0; i < Count; ++i)
          std::memcpy(at + Parts[i].From, Block + Parts[i].From, Parts[i].To - Parts[i].From);
        p->Version = ++VersionSerial;
        Touch(*p);
        p->AccessFlags = AccessFlags;
        return p->Version;
      }
    }
    return WritePartsApart(Block, TableID, Size, Address, Parts, Count, AccessFlags);
  }
  // The bytes at Address (a range inside one page) in place, the page pinned.
  TBlockRef ReadCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  // The bytes at Address (a range inside one page) in place, read as Read reads them (loaded
  // on a miss, touched), with the page's Version and Load; nullptr (nothing read) for a range
  // across pages. Valid until the cache is next used.
  const uint8_t* ReadInPlace(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags, uint64_t& Version,
                             uint64_t& Load);
  // The bytes at Address (a range inside one page) in place when a read of them would be
  // answered from a page already in the cache for TableID, touched as a read touches it;
  // nullptr otherwise (nothing is loaded). Valid until the cache is next used.
  const uint8_t* CachedBytes(uint32_t TableID, uint32_t Size, uint32_t Address);
  // A whole cached page changed in place is written (or becomes Dirty).
  void WriteCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  void Invalidate(uint32_t Address);
  // The cached page at Address is kept ahead of the others (see above); nothing happens when
  // it is not cached or half the bound is kept ahead already.
  void KeepAhead(uint32_t Address);
  uint32_t AheadCount() const { return aheadCount_; }
  // The Clean pages of TableID become Empty (another connection may have changed the table);
  // Dirty pages keep the running transaction's changes.
  void DropTablePages(uint32_t TableID);
  void StartTransaction();
  // Commit, Rollback and MarkCommitted end a transaction: the cache, grown up to
  // TransactionLimit meanwhile, shrinks back to MaxPages.
  void Commit();    // writes the Dirty pages in cache order
  void Rollback();  // Dirty pages become Empty
  void Clear();
  void SetReadCallback(TPageReadProc Proc) { readProc_ = std::move(Proc); }
  void SetWriteCallback(TPageWriteProc Proc) { writeProc_ = std::move(Proc); }
  // Without a spill callback a transaction that fills the cache with Dirty pages raises 9473.
  void SetSpillCallback(TPageSpillProc Proc) { spillProc_ = std::move(Proc); }
  // The Dirty pages in cache order.
  std::vector<TCachePage*> DirtyPages() const;
  // The same into Out (its memory kept from call to call).
  void DirtyPagesInto(std::vector<TCachePage*>& Out) const;
  // Ends a transaction whose pages reached the file: Dirty and spilled pages become Clean.
  void MarkCommitted();
  // Outside a transaction: drops pages down to MaxPages (Empty ones first, then the least
  // recently used Clean ones; pinned pages stay).
  void ShrinkToBound();
  // Every page that holds no change of the running transaction becomes Empty (the file
  // changed under the cache).
  void DropUnchanged();

  int PageCount() const { return static_cast<int>(pages_.size()); }
  const TCachePage& Page(int Index) const { return *pages_[static_cast<size_t>(Index)]; }
  const TCachePage* FindPage(uint32_t Address) const;
  // Pinned pages forgotten by Clear and not yet unpinned.
  size_t OrphanCount() const { return orphans_.size(); }

  uint32_t MaxPages = 0;
  uint32_t PageSize = 0;
  uint32_t PageMask = 0;
  uint64_t Stamp = 0;
  bool InTransaction = false;
  std::vector<std::string>* Log = nullptr;
  uint64_t Misses = 0;
  uint64_t Hits = 0;
  uint64_t TransactionLimit = 64ull << 20;
  // The most pages the cache held since Open (a transaction grows it past MaxPages).
  uint32_t PeakPages = 0;
  // Moves (never back) whenever pages are dropped because the file may have changed under
  // them: another connection's commit, a replayed journal, a rollback. A page filled in the
  // same epoch as a check of its bytes holds the bytes checked (read again after an eviction,
  // they are the file's bytes as they were).
  uint64_t DropEpoch = 1;
  uint64_t VersionSerial = 0;  // the last page Version given

private:
  friend class TPagePin;
  // WriteParts past the Dirty-page step: the page's whole step once for a block inside one page,
  // else Write a part at a time.
  uint64_t WritePartsApart(const uint8_t* Block, uint32_t TableID, uint32_t Size, uint32_t Address,
                           const TBlockPart* Parts, size_t Count, uint8_t AccessFlags);
  TCachePage& GetPage(uint32_t Page, uint32_t TableID, uint8_t AccessFlags, bool NeedData);
  TCachePage& GetNextEmptyPage(bool& Replace);
  TCachePage& LoadReplaced(TCachePage& P, uint32_t Page, uint32_t TableID, uint8_t AccessFlags, bool NeedData);
  TCachePage& AddPage();
  void SetState(TCachePage& P, uint8_t State);
  // P becomes the most recently used page; nothing to do when it is already (stamps are unique).
  void Touch(TCachePage& P) {
    if (Stamp == 0 || P.Stamp != Stamp) MoveToRecentEnd(P);
  }
  void MoveToRecentEnd(TCachePage& P);
  void MakeDirtyNewest(TCachePage& P);
  void Rekey(TCachePage& P, uint32_t Address);
  void Unhash(TCachePage& P);
  void WriteOut(TCachePage& P);
  void AddLog(const std::string& Line);
  [[gnu::noinline, gnu::cold]] void AddLog(const char* Line, uint32_t Index);
  void LinkAfter(TCachePage& P, TCachePage* After);
  void Unlink(TCachePage& P);
  void MakeClean(std::vector<TCachePage*>& Pages, bool Ordered = false);
  void AddEmpty(uint32_t Index);
  void RemoveEmpty(uint32_t Index);
  uint32_t FirstEmpty();
  // A page's place in the Empty set or the Clean list follows its state and pins.
  void Unindex(TCachePage& P);
  void Reindex(TCachePage& P);
  // Keeps the list of Dirty pages with a page's state (Was: its state before the change).
  void TrackDirty(TCachePage& P, uint8_t Was);
  // P joins the list of Dirty pages, or leaves it (the last page takes its place).
  void AddDirty(TCachePage& P) {
    P.DirtyAt = static_cast<uint32_t>(dirtyCount_);
    dirty_[dirtyCount_++] = &P;
  }
  void DropDirty(TCachePage& P) {
    TCachePage* last = dirty_[--dirtyCount_];
    dirty_[P.DirtyAt] = last;
    last->DirtyAt = P.DirtyAt;
    P.DirtyAt = UINT32_MAX;
  }
  void Pin(TCachePage& P);
  void Unpin(TCachePage& P);
  void Forget(TCachePage& P);
  void SpillOldest();
  void SetAhead(TCachePage& P, bool Value);
  // The list a Clean or Dirty page belongs in: kClean or kDirty, plus 1 for pages kept ahead.
  static constexpr size_t kClean = 0, kDirty = 2;
  static size_t ListOf(const TCachePage& P) { return (P.State == cpsDirty ? kDirty : kClean) + (P.Ahead ? 1 : 0); }

  // The cache page of a page address, null when the page is not in the cache.
  TCachePage* Lookup(uint32_t Address) const {
    TCachePage* const* p = hash_.Find(Address);
    return p ? *p : nullptr;
  }

  std::vector<std::unique_ptr<TCachePage>> pages_;
  std::vector<std::unique_ptr<TCachePage>> orphans_;  // pinned pages Clear forgot
  TAddressMap<TCachePage*> hash_;  // page address -> its cache page
  // Empty pages: a bit per position; the lowest Empty position lies at or after word emptyFrom_.
  std::vector<uint64_t> emptyBits_;
  size_t emptyCount_ = 0;
  size_t emptyFrom_ = 0;
  // Clean and Dirty pages not pinned by (Stamp, Index), the least recently used at the head:
  // [kClean] the pages replaced first, [kClean + 1] those kept ahead; [kDirty] the pages
  // spilled first, [kDirty + 1] those kept ahead.
  TCachePage* head_[4] = {};
  TCachePage* tail_[4] = {};
  size_t listCount_[4] = {};
  uint32_t aheadCount_ = 0;  // pages marked Ahead
  // The Dirty pages (pinned ones too), so that a commit visits only them; whether a page
  // spilled since the Spilled marks were last cleared.
  // A slot for every page at least (so a page joins it without a reallocation), the Dirty
  // pages in [0, dirtyCount_).
  std::vector<TCachePage*> dirty_;
  size_t dirtyCount_ = 0;
  std::vector<TCachePage*> committing_;  // MarkCommitted's list, its memory kept
  std::vector<TCachePage*> spilling_;    // SpillOldest's batch, its memory kept
  std::vector<TCachePage*> spillingByAddress_;  // the same in address order
  bool spilledAny_ = false;
  TPageReadProc readProc_;
  TPageWriteProc writeProc_;
  TPageSpillProc spillProc_;
};

}  // namespace sarnov
