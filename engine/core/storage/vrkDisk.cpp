#include "engine/core/storage/vrkDisk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkCrypt.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {

uint32_t GetU32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
void PutU32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
uint16_t GetU16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
void PutU16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}

// Local time as days since 30 December 1899 with the fraction of the day.
double NowAsDateTime() {
  time_t t = ::time(nullptr);
  struct tm lt;
  ::localtime_r(&t, &lt);
  double local = static_cast<double>(t) + static_cast<double>(lt.tm_gmtoff);
  return local / 86400.0 + 25569.0;
}

// Pages are found by masking addresses, and a map page links its free entries by 15-bit
// offsets: a power of two from 128 to 32768 bytes.
bool ValidPageSize(uint32_t Size) { return Size >= 128 && Size <= 0x8000 && (Size & (Size - 1)) == 0; }

const char* const kMapCorrupt = "Error in setting map flags - mapping corrupted";

// Another committer's journal is waited for as long as a table lock, and at least 2 s (20 x
// 80-119 ms, drawn once per connection).
void ApplyJournalLockRetries(TDiskMgr& D) {
  if (!D.File.IsOpen()) return;
  const int interval = 80 + static_cast<int>(LockRandom(40));
  const int64_t wait = int64_t{std::max(D.LockRetryMaximum, 1)} * std::max(D.LockRetryInterval, 0);
  const int64_t tries = std::clamp<int64_t>((wait + interval - 1) / interval, 20, 1 << 20);
  D.File.SetJournalLock(D.UseLocks && D.UserMonitor ? D.UserMonitor->Handle : -1, static_cast<int>(tries), interval);
}

}  // namespace

uint32_t GetBestPageRequestSize(uint32_t BlockSize, uint32_t PageSize) {
  if (BlockSize == 0 || PageSize == 0) return 0;
  const uint64_t r = (static_cast<uint64_t>(BlockSize) + PageSize - 1) / PageSize * PageSize;
  if (PageSize >= BlockSize && r % BlockSize <= PageSize / 4) return static_cast<uint32_t>(r);
  uint64_t best = r;
  uint64_t bestRest = r % BlockSize;
  for (uint64_t s = r; s < 10 * r; s += PageSize) {
    if (s % BlockSize < bestRest) {
      best = s;
      bestRest = s % BlockSize;
    }
  }
  return static_cast<uint32_t>(best);
}

// ---- TMapPageMgr ---------------------------------------------------------------------------------

TMapPageMgr::TMapPageMgr(TDiskMgr& DiskMgr_, TGlobalHdr& GlobalHdr_, uint32_t PageSize_)
    : EntriesPerPage((PageSize_ - kMapPageHeaderSize) / 2),
      PageShift(0),
      PageSize(PageSize_),
      Buffer(PageSize_, 0),
      DiskMgr(&DiskMgr_),
      GlobalHdr(&GlobalHdr_),
      mapPages_(DiskMgr_.View.MapPageAddresses()),
      view_(DiskMgr_.View) {
  while ((1u << PageShift) < PageSize) ++PageShift;
}

uint16_t TMapPageMgr::Entry(uint32_t Index) const { return GetU16(Buffer.data() + kMapPageHeaderSize + 2 * Index); }
void TMapPageMgr::SetEntry(uint32_t Index, uint16_t Value) {
  PutU16(Buffer.data() + kMapPageHeaderSize + 2 * Index, Value);
}
uint16_t TMapPageMgr::FreeHead() const { return GetU16(Buffer.data() + 8); }
// The number of map pages, checked against the file so a damaged header cannot send the
// map walks around a loop.
uint32_t TMapPageMgr::MapPageCount() const {
  uint32_t count = GlobalHdr->GetHdrItem(ghMapPageCount);
  if (count == 0 || count > DiskMgr->File.FileSize() / PageSize)
    RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.MapPageCount", kMapCorrupt);
  return count;
}

uint32_t TMapPageMgr::Seq() const { return GetU32(Buffer.data()); }
uint32_t TMapPageMgr::Next() const { return GetU32(Buffer.data() + 4); }

// Map pages always come from the file itself, read under the header lock, so an
// allocation by another process is never missed.
// A map page read since the file's view last moved is taken from the view's copy: no other
// connection can have changed it meanwhile, and this one changes map pages only here.
void TMapPageMgr::ReadMapPage(uint32_t Address) {
  if (Address == 0 || Address % PageSize != 0 ||
      static_cast<uint64_t>(Address) + PageSize > DiskMgr->File.FileSize())
    RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.ReadMapPage", kMapCorrupt);
  BufferAddress = 0;
  if (const std::vector<uint8_t>* copy = DiskMgr->View.MapPage(Address)) {
    std::memcpy(Buffer.data(), copy->data(), PageSize);
  } else {
    DiskMgr->File.RawRead(Buffer.data(), Address, PageSize);
    DiskMgr->View.KeepMapPage(Address, Buffer);
  }
  BufferAddress = Address;
}

void TMapPageMgr::WriteMapPage() {
  DiskMgr->View.DropMapPage(BufferAddress);  // left out should the write fail
  DiskMgr->File.RawWrite(Buffer.data(), BufferAddress, PageSize);
  DiskMgr->View.KeepMapPage(BufferAddress, Buffer);
}

// The address of map page SeqNo. Map pages are only ever added, so their addresses are
// kept once walked; the walk checks every page's sequence number against its position
// and every next address against the file.
uint32_t TMapPageMgr::MapPageAddress(uint32_t SeqNo) {
  const uint32_t count = MapPageCount();
  if (SeqNo >= count) RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.SearchMapsForMapPage", kMapCorrupt);
  const uint32_t first = GlobalHdr->GetHdrItem(ghFirstMapPage);
  if (mapPages_.size() > count) {
    mapPages_.resize(count);
    known_.clear();
  }
  if (!mapPages_.empty() && mapPages_.front() != first) {
    mapPages_.clear();
    known_.clear();
  }
  while (mapPages_.size() <= SeqNo) {
    uint32_t address = first;
    if (!mapPages_.empty()) {
      ReadMapPage(mapPages_.back());
      address = Next();
    }
    ReadMapPage(address);
    if (Seq() != mapPages_.size() ||
        std::find(mapPages_.begin(), mapPages_.end(), address) != mapPages_.end())
      RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.SearchMapsForMapPage", kMapCorrupt);
    mapPages_.push_back(address);
  }
  return mapPages_[SeqNo];
}

// Reads map page SeqNo into the buffer, checking its sequence number; a kept address that
// no longer holds that page is walked again once.
void TMapPageMgr::ReadMapPageAt(uint32_t SeqNo) {
  for (int round = 0; round < 2; ++round) {
    const uint32_t address = MapPageAddress(SeqNo);
    ReadMapPage(address);
    if (Seq() == SeqNo) return;
    mapPages_.clear();
    known_.clear();
  }
  RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.SearchMapsForMapPage", kMapCorrupt);
}

bool TMapPageMgr::IsMapPage(uint32_t Address) const {
  return std::find(mapPages_.begin(), mapPages_.end(), Address) != mapPages_.end();
}

// Pages a map page hands out as free must exist, and be neither a fixed page nor a map
// page: checked before the changed map page is written. Every map page's address must be
// known already (MapPageAddress of the last), so the buffer is left as it is.
void TMapPageMgr::CheckFreePages(uint64_t FirstPage, uint32_t Count) {
  const uint64_t pages = DiskMgr->File.FileSize() / PageSize;
  if (FirstPage <= kFirstMapPage || FirstPage + Count > pages)
    RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.FindEmptyPages", kMapCorrupt);
  for (uint32_t i = 0; i < Count; ++i)
    if (IsMapPage(static_cast<uint32_t>((FirstPage + i) * PageSize)))
      RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.FindEmptyPages", kMapCorrupt);
}

// Links every free entry of the current map page into one chain in ascending order.
void TMapPageMgr::RebuildFreeChain() {
  uint32_t prev = 0;
  PutU16(Buffer.data() + 8, 0);
  for (uint32_t i = 0; i < EntriesPerPage; ++i) {
    if (!(Entry(i) & kMapEntryFree)) continue;
    uint16_t offset = static_cast<uint16_t>(kMapPageHeaderSize + 2 * i);
    if (prev == 0) PutU16(Buffer.data() + 8, offset);
    else PutU16(Buffer.data() + prev, static_cast<uint16_t>(kMapEntryFree | offset));
    SetEntry(i, kMapEntryFree);
    prev = offset;
  }
}

int TMapPageMgr::FindEmptyPagesInMap(uint32_t Count) {
  const char* caller = "TMapPageMgr.FindEmptyPagesInMap";
  const char* invalid = "Empty segment found is invalid";
  uint32_t head = FreeHead();
  if (head == 0 || Count == 0) return -1;
  auto valid = [&](uint32_t off) {
    return off >= kMapPageHeaderSize && off + 2 <= PageSize && off % 2 == 0;
  };
  // Every entry on the chain must read as free.
  auto isFree = [&](uint32_t off) { return (GetU16(Buffer.data() + off) & kMapEntryFree) != 0; };
  if (head < 8 || head > PageSize || !valid(head)) RaiseDatabaseError(err::InternalError, caller, invalid);
  if (!isFree(head)) RaiseDatabaseError(err::DataCorrupt, caller, invalid);
  uint32_t link = 8;  // the field that points at the run's first entry
  uint32_t runStart = head, runLen = 1, prev = head;
  while (runLen < Count) {
    uint32_t next = GetU16(Buffer.data() + prev) & 0x7FFF;
    if (next == 0) return -1;
    if (!valid(next) || next <= prev) RaiseDatabaseError(err::InternalError, caller, invalid);
    if (!isFree(next)) RaiseDatabaseError(err::DataCorrupt, caller, invalid);
    if (next == prev + 2) {
      ++runLen;
    } else {
      link = prev;
      runStart = next;
      runLen = 1;
    }
    prev = next;
  }
  uint16_t after = GetU16(Buffer.data() + prev) & 0x7FFF;
  if (link == 8) PutU16(Buffer.data() + 8, after);
  else PutU16(Buffer.data() + link, static_cast<uint16_t>(kMapEntryFree | after));
  return static_cast<int>((runStart - kMapPageHeaderSize) / 2);
}

// Takes a run of Count free pages from the map page in the buffer (sequence SeqNo);
// returns its address, or 0 when the page has none.
uint32_t TMapPageMgr::TakeRunFromBuffer(uint32_t SeqNo, uint32_t Count) {
  int index = FindEmptyPagesInMap(Count);
  if (index < 0) return 0;
  const uint64_t firstPage = static_cast<uint64_t>(SeqNo) * EntriesPerPage + static_cast<uint32_t>(index);
  CheckFreePages(firstPage, Count);
  WriteMapPage();
  return static_cast<uint32_t>(firstPage * PageSize);
}

uint32_t TMapPageMgr::FindEmptyPages(uint32_t Count) {
  uint32_t first = GlobalHdr->GetHdrItem(ghFirstFreeMapPage);
  // No map page has free entries while item 16 is 0.
  if (first == 0) return 0;
  const uint32_t count = MapPageCount();
  MapPageAddress(count - 1);
  auto it = std::find(mapPages_.begin(), mapPages_.end(), first);
  if (it == mapPages_.end()) RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.FindEmptyPages", kMapCorrupt);
  const uint32_t seq = static_cast<uint32_t>(it - mapPages_.begin());
  ReadMapPageAt(seq);
  if (uint32_t address = TakeRunFromBuffer(seq, Count)) return address;
  return SearchMapsForEmptyPages(Count);
}

uint32_t TMapPageMgr::SearchMapsForEmptyPages(uint32_t Count) {
  const uint32_t pages = MapPageCount();
  MapPageAddress(pages - 1);
  for (uint32_t i = 0; i < pages; ++i) {
    ReadMapPageAt(i);
    if (uint32_t address = TakeRunFromBuffer(i, Count)) return address;
  }
  return 0;
}

uint32_t TMapPageMgr::SearchMapsForFirstEmptyMapPage() {
  const uint32_t pages = MapPageCount();
  for (uint32_t i = 0; i < pages; ++i) {
    ReadMapPageAt(i);
    if (FreeHead() != 0) return BufferAddress;
  }
  return 0;
}

uint32_t TMapPageMgr::SearchMapsForMapPage(uint32_t SeqNo) {
  ReadMapPageAt(SeqNo);
  return BufferAddress;
}

uint16_t TMapPageMgr::EntryOfMapPage(uint32_t SeqNo, uint32_t Index) {
  TConnectionView& view = DiskMgr->View;
  if (SeqNo < known_.size()) {
    const TKnownCopy& k = known_[SeqNo];
    if (k.Copy && k.Stamp == view.CopiesStamp() && k.Copy->Epoch == view.Epoch() &&
        k.Copy->Bytes.size() == PageSize && GetU32(k.Copy->Bytes.data()) == SeqNo)
      return GetU16(k.Copy->Bytes.data() + kMapPageHeaderSize + 2 * Index);
  }
  const uint32_t address = MapPageAddress(SeqNo);
  if (static_cast<uint64_t>(address) + PageSize <= DiskMgr->File.FileSize()) {
    const TConnectionView::TMapCopy* copy = view.MapPageCopy(address);
    // Not read in this view yet: read straight into the view's copy.
    if (!copy)
      if (std::vector<uint8_t>* room = view.MapPageRoom(address, PageSize)) {
        DiskMgr->File.RawRead(room->data(), address, PageSize);
        view.MapPageFilled(address);
        copy = view.MapPageCopy(address);
      }
    if (copy && copy->Bytes.size() == PageSize && GetU32(copy->Bytes.data()) == SeqNo) {
      if (known_.size() <= SeqNo) known_.resize(SeqNo + 1);
      known_[SeqNo] = {copy, view.CopiesStamp()};
      return GetU16(copy->Bytes.data() + kMapPageHeaderSize + 2 * Index);
    }
  }
  ReadMapPageAt(SeqNo);
  return Entry(Index);
}

uint32_t TMapPageMgr::AddMapPage() {
  known_.clear();
  uint32_t seq = MapPageCount();
  if (seq > 0) MapPageAddress(seq - 1);
  std::vector<uint8_t> page(PageSize, 0);
  PutU32(page.data(), seq);
  uint32_t address = DiskMgr->File.SeekAndAppendVrkFile(page.data(), PageSize, 0, 0);
  if (seq > 0) {
    SearchMapsForMapPage(seq - 1);
    PutU32(Buffer.data() + 4, address);
    WriteMapPage();
  } else {
    GlobalHdr->SetHdrItem(ghFirstMapPage, address);
  }
  GlobalHdr->SetHdrItem(ghMapPageCount, seq + 1);
  if (mapPages_.size() == seq) mapPages_.push_back(address);
  return address;
}

void TMapPageMgr::SetMapEntryFlags(uint16_t Value, uint32_t Address, uint32_t Count) {
  const bool freeing = (Value & kMapEntryFree) != 0;
  uint64_t page = Address >> PageShift;
  if (freeing && Count > 0) {
    MapPageAddress(MapPageCount() - 1);
    CheckFreePages(page, Count);
  }
  uint32_t remaining = Count;
  while (remaining > 0) {
    uint32_t mapIndex = static_cast<uint32_t>(page / EntriesPerPage);
    uint32_t entry = static_cast<uint32_t>(page % EntriesPerPage);
    uint32_t n = std::min(remaining, EntriesPerPage - entry);
    uint32_t mapCount = MapPageCount();
    uint32_t newMapPage = 0;
    if (freeing ? mapIndex >= mapCount : mapIndex > mapCount)
      RaiseDatabaseError(err::InternalError, "TMapPageMgr.SetMapEntryFlags", kMapCorrupt);
    if (mapIndex == mapCount) newMapPage = AddMapPage();
    SearchMapsForMapPage(mapIndex);
    for (uint32_t i = 0; i < n; ++i) SetEntry(entry + i, freeing ? kMapEntryFree : Value);
    if (freeing) RebuildFreeChain();
    WriteMapPage();
    uint32_t first = GlobalHdr->GetHdrItem(ghFirstFreeMapPage);
    if (FreeHead() == 0) {
      // With no page known to have free entries there is nothing to look for.
      if (first != 0) GlobalHdr->SetHdrItem(ghFirstFreeMapPage, SearchMapsForFirstEmptyMapPage());
    } else if (first == 0) {
      GlobalHdr->SetHdrItem(ghFirstFreeMapPage, BufferAddress);
    }
    if (newMapPage != 0) SetMapEntryFlags(puMap, newMapPage, 1);
    page += n;
    remaining -= n;
  }
}

bool TMapPageMgr::Matches(uint16_t Value, uint32_t TableID, uint16_t Usage, bool MatchUsage) const {
  if (Value == 0 || (Value & kMapEntryFree)) return false;
  return MatchUsage ? Value == TableID * 16 + Usage : (Value >> 4) == TableID;
}

void TMapPageMgr::FreePagesOfOwner(uint32_t TableID, uint16_t Usage, std::vector<uint32_t>& List, bool MatchUsage) {
  const uint32_t pages = MapPageCount();
  const uint64_t filePages = DiskMgr->File.FileSize() / PageSize;
  uint32_t firstFree = 0;
  for (uint32_t m = 0; m < pages; ++m) {
    ReadMapPageAt(m);
    bool changed = false;
    for (uint32_t i = 0; i < EntriesPerPage; ++i) {
      if (!Matches(Entry(i), TableID, Usage, MatchUsage)) continue;
      const uint64_t p = static_cast<uint64_t>(m) * EntriesPerPage + i;
      // An owner entry for a page beyond the file is damage: nothing to free there.
      if (p >= filePages) RaiseDatabaseError(err::DataCorrupt, "TMapPageMgr.FreePagesOfOwner", kMapCorrupt);
      SetEntry(i, kMapEntryFree);
      List.push_back(static_cast<uint32_t>(p * PageSize));
      changed = true;
    }
    if (changed) {
      RebuildFreeChain();
      WriteMapPage();
    }
    if (firstFree == 0 && FreeHead() != 0) firstFree = BufferAddress;
  }
  GlobalHdr->SetHdrItem(ghFirstFreeMapPage, firstFree);
}

TMapPageMgr::TCoverage TMapPageMgr::Coverage(uint64_t FilePages) {
  TCoverage c;
  const uint32_t pages = MapPageCount();
  MapPageAddress(pages - 1);  // walks and checks the whole chain first
  std::vector<std::pair<uint64_t, uint32_t>> zeroRuns;
  for (uint32_t m = 0; m < pages; ++m) {
    ReadMapPageAt(m);
    for (uint32_t i = 0; i < EntriesPerPage; ++i) {
      const uint64_t p = static_cast<uint64_t>(m) * EntriesPerPage + i;
      if (Entry(i) != 0) {
        c.Extent = p + 1;
        if (p >= FilePages) ++c.PastEnd;
      } else if (p < FilePages) {
        if (!zeroRuns.empty() && zeroRuns.back().first + zeroRuns.back().second == p) ++zeroRuns.back().second;
        else zeroRuns.push_back({p, 1});
      }
    }
  }
  // Entry-0 pages after the last entry are past what the map knows, not holes.
  for (auto [first, count] : zeroRuns) {
    if (first >= c.Extent) break;
    c.Holes.push_back({first, static_cast<uint32_t>(std::min<uint64_t>(count, c.Extent - first))});
  }
  return c;
}

void TMapPageMgr::ListPagesOfOwner(uint32_t TableID, uint16_t Usage, std::vector<uint32_t>& List, bool MatchUsage) {
  const uint32_t pages = MapPageCount();
  for (uint32_t m = 0; m < pages; ++m) {
    ReadMapPageAt(m);
    for (uint32_t i = 0; i < EntriesPerPage; ++i)
      if (Matches(Entry(i), TableID, Usage, MatchUsage))
        List.push_back(static_cast<uint32_t>((static_cast<uint64_t>(m) * EntriesPerPage + i) * PageSize));
  }
  std::sort(List.begin(), List.end());
}

// ---- Header lock around page-map changes ------------------------------------------------------

// Takes the header write lock for a page-map change unless held, and releases it at the end
// when no header lock was held at the start.
class THeaderChange {
public:
  explicit THeaderChange(TDiskMgr& D) : d_(D), had_(D.HeaderLocked) {
    if (!d_.HeaderWriteLocked) d_.LockHeader();
  }
  ~THeaderChange() {
    if (done_ || had_) return;
    try {
      d_.UnlockHeader();
    } catch (...) {
    }
  }
  void Done() {
    done_ = true;
    if (!had_) d_.UnlockHeader();
  }

private:
  TDiskMgr& d_;
  bool had_;
  bool done_ = false;
};

// ---- TDiskMgr ------------------------------------------------------------------------------------

TDiskMgr::TDiskMgr() {
  File.SetView(&View);
  File.SetRetryInterval(LockRetryInterval);
  File.SetRetryMaximum(LockRetryMaximum);
}

TDiskMgr::~TDiskMgr() {
  try {
    Close();
  } catch (...) {
  }
}

void TDiskMgr::SetFileName(const std::string& Value) { FileName = Value; }

void TDiskMgr::SetOpenMode(int Value) {
  OpenMode = Value;
  Exclusive = (Value & 0xF0) == fmShareExclusive;
  ReadOnly = (Value & 3) == fmOpenRead;
}

void TDiskMgr::SetPageSize(uint32_t Value) { PageSize = Value; }

void TDiskMgr::SetLockRetryMaximum(int Value) {
  LockRetryMaximum = Value;
  File.SetRetryMaximum(Value);
  for (auto* mgr : {TableLockMgr.get(), RecordLockMgr.get()})
    if (mgr) mgr->SetRetryMaximum(Value);
  ApplyTransactionLockRetries();
  ApplyJournalLockRetries(*this);
}

void TDiskMgr::SetLockRetryInterval(int Value) {
  LockRetryInterval = Value;
  File.SetRetryInterval(Value);
  for (auto* mgr : {TableLockMgr.get(), RecordLockMgr.get()})
    if (mgr) mgr->SetRetryInterval(Value);
  ApplyTransactionLockRetries();
  ApplyJournalLockRetries(*this);
}

// The transaction byte waits about as long as a table lock, in shorter steps drawn once
// per connection so that waiting connections spread out: twice the tries at 40 to 60 % of
// the interval (20 x 80-119 ms with the default 10 x 200 ms).
void TDiskMgr::ApplyTransactionLockRetries() {
  if (!TransactionLockMgr) return;
  TransactionLockMgr->SetRetryMaximum(2 * LockRetryMaximum);
  const int base = LockRetryInterval * 2 / 5;
  // At least 1 ms: a wait pauses between tries and looks for circles meanwhile.
  TransactionLockMgr->SetRetryInterval(
      std::max(1, base + static_cast<int>(LockRandom(static_cast<uint32_t>(std::max(0, LockRetryInterval / 5))))));
}

void TDiskMgr::CheckOpen(const char* Caller) const {
  if (!File.IsOpen() || !GlobalHdr || !MapPageMgr)
    RaiseDatabaseError(err::ObjectNotInitialized, Caller, "The database file is not open");
}

void TDiskMgr::CreateNewFile(bool Overwrite) {
  const char* caller = "TDiskMgr.CreateNewFile";
  Close();
  if (!ValidPageSize(PageSize)) RaiseDatabaseError(err::InternalError, caller, "Invalid database page size");
  if (!Overwrite && ::access(FileName.c_str(), F_OK) == 0) RaiseDatabaseError(11043, caller, FileName);
  if (File.Create(FileName) < 0) RaiseDatabaseError(err::CannotCreateDatabase, caller, GetSystemErrorText(errno));
  try {
    std::vector<uint8_t> pages(static_cast<size_t>(PageSize) * (kFirstMapPage + 1), 0);
    uint8_t* hdr = pages.data() + kGlobalHdrOffset;
    PutU32(hdr + ghFirstMapPage, kFirstMapPage * PageSize);
    PutU32(hdr + ghMapPageCount, 1);
    PutU32(hdr + ghFirstFreeMapPage, kFirstMapPage * PageSize);
    uint8_t* map = pages.data() + static_cast<size_t>(kFirstMapPage) * PageSize;
    for (uint32_t i = 0; i < kFirstMapPage; ++i) PutU16(map + kMapPageHeaderSize + 2 * i, puHeader);
    PutU16(map + kMapPageHeaderSize + 2 * kFirstMapPage, puMap);
    File.InternalWrite(pages.data(), 0, static_cast<uint32_t>(pages.size()));
    File.Sync(caller);
  } catch (...) {
    File.Close();
    throw;
  }
  File.Close();
}

void TDiskMgr::Open() {
  const char* caller = "TDiskMgr.Open";
  Close();
  if (PageSize == 0) RaiseDatabaseError(err::InternalError, caller, "PageSize is 0");
  if (!ValidPageSize(PageSize)) RaiseDatabaseError(err::InternalError, caller, "Invalid database page size");
  if (::access(FileName.c_str(), F_OK) != 0) RaiseDatabaseError(11010, caller, FileName);
  UseLocks = ::access(FileName.c_str(), W_OK) == 0;  // EROFS counts as read-only
  const std::string& scramble = EngineSettings().ScrambleKey;
  File.SetPageSize(PageSize);
  File.SetXORKeyBuf(scramble.data(), scramble.size());
  File.SetReadable(true);
  File.SetWritable(!ReadOnly);
  File.SetShareDenyRead(Exclusive);
  File.SetShareDenyWrite(Exclusive);
  File.SetRetryInterval(LockRetryInterval);
  File.SetRetryMaximum(LockRetryMaximum);
  if (File.OpenVrkFile(FileName) < 0)
    RaiseDatabaseError(err::CannotOpenFile, caller, "Error type of: " + GetSystemErrorText(errno));
  try {
    if (!File.BlowKeySet()) SetMasterKey(std::string());
    if (UseLocks) {
      UserMonitor = std::make_unique<TDBUserMonitor>(File.LockHandle(), MakeLockFileName(FileName));
      UserMonitor->SetMutexRetry(MutexRetryMaximum, MutexRetryInterval);
      UserMonitor->Open(GetWindowsUserName(), GetWindowsComputerName());
      int fd = UserMonitor->Handle;
      TableLockMgr = TWinLockMgr::Create(fd, kTableLockBase, kTableLockRegion);
      TableLockMgr->SetRetryMaximum(LockRetryMaximum);
      TableLockMgr->SetRetryInterval(LockRetryInterval);
      TableLockMgr->SetReadLockMessage(std::string(ResText(rs::TableReadLock)));
      TableLockMgr->SetWriteLockMessage(std::string(ResText(rs::TableWriteLock)));
      TableLockMgr->SetGateBase(kTableGateBase);
      TableLockMgr->SetUpgradeBase(kTableUpgradeBase);
      RecordLockMgr = std::make_unique<TRecordLockMgr>(fd);
      RecordLockMgr->SetRetryMaximum(LockRetryMaximum);
      RecordLockMgr->SetRetryInterval(LockRetryInterval);
      RecordLockMgr->SetReadLockMessage(std::string(ResText(rs::RecordLock)));
      RecordLockMgr->SetWriteLockMessage(std::string(ResText(rs::RecordLock)));
      TransactionLockMgr = TWinLockMgr::Create(fd, kTransactionLockBase, 1);
      ApplyTransactionLockRetries();
      TransactionLockMgr->SetReadLockMessage(std::string(ResText(rs::TransactionLock)));
      TransactionLockMgr->SetWriteLockMessage(std::string(ResText(rs::TransactionLock)));
      Circles = std::make_unique<TLockCircles>();
      if (Circles->Join(fd)) {
        Circles->SetHoldings([this](TLockCircles::THeld& Held) { ListHeldTables(Held); });
        for (auto* mgr : {TableLockMgr.get(), TransactionLockMgr.get()}) {
          mgr->Circles = Circles.get();
          mgr->SetCircleMessage(std::string(ResText(rs::LockCircle)));
        }
        TransactionLockMgr->WriteWait = TLockCircles::wTransaction;
      }
    }
    // A commit left by a connection that died is finished, or its remains cut, first.
    ApplyJournalLockRetries(*this);
    File.CheckJournal();
    // With locks, every change another connection makes to the file's length comes before a
    // table lock this one is then granted (the view moves); without, the length is asked each
    // time.
    View.Opened(UseLocks);
    GlobalHdr = &View.Header();
    File.SetCacheEnabled(true);
    MapPageMgr = std::make_unique<TMapPageMgr>(*this, *GlobalHdr, PageSize);
    ReadLockHeader();
    ReadHeader();
    UnlockHeader();
    CheckLengthAgainstMap();
    File.LockBytes(kOpenLockAddress, kOpenLockSize);  // result not checked
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

namespace {

// Whether the bytes of [From, To) of the file are all zero; Last gets the end of the last
// page holding a non-zero byte (From when none).
bool ZeroRange(int Fd, uint64_t From, uint64_t To, uint32_t PageSize, uint64_t& Last) {
  std::vector<uint8_t> buf(PageSize);
  Last = From;
  for (uint64_t at = From; at < To; at += PageSize) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(PageSize, To - at));
    if (plat::file::ReadAt(Fd, buf.data(), n, at) != n) {
      Last = To;
      return false;
    }
    if (std::any_of(buf.begin(), buf.begin() + static_cast<long>(n), [](uint8_t b) { return b != 0; }))
      Last = at + PageSize;
  }
  return Last == From;
}

}  // namespace

// The file's length against its page map, at open. Pages the map has entries for that lie
// past the end mean the file was cut short: reported in OpenWarning and the engine log, and
// nothing is changed (the rest is left for a rebuild to salvage). Zero pages the map knows
// nothing about - past its last entry, or inside the file with entry 0 - are what a commit
// that died after growing the file leaves: the tail is cut off and the holes go to the map
// as free pages. Only while no other connection can be growing the file: with the header
// write lock and the journal byte both taken at once and no journal on disk. A connection
// that cannot take them leaves the pages to a later open (they are merely unused until then).
void TDiskMgr::CheckLengthAgainstMap() {
  const char* caller = "TDiskMgr.Open";
  TDBLogger& log = DBLogger();
  OpenWarning.clear();
  const uint64_t size = File.FileSize();
  const uint64_t filePages = size / PageSize;
  bool repair = !ReadOnly && UseLocks && !File.Staging();
  bool byteHeld = false;
  try {
    if (repair) repair = TryLockHeaderAtOnce() && (byteHeld = File.Journal().HoldIdle());
    if (!HeaderLocked) ReadLockHeader();
    TMapPageMgr::TCoverage c;
    try {
      c = MapPageMgr->Coverage(filePages);
    } catch (const EVrkDatabaseError& e) {
      OpenWarning = "The page map of the database file cannot be read (" + e.CustomMsg() +
                    "): the file is damaged. Rebuilding the database keeps every record that can still be read.";
      repair = false;
    }
    const uint64_t needed = c.Extent * PageSize;
    if (OpenWarning.empty() && c.PastEnd > 0) {
      OpenWarning = "The database file is " + std::to_string(size) + " bytes long but its page map needs " +
                    std::to_string(needed) + " bytes: the file has been cut short and " +
                    std::to_string(c.Extent - filePages) + " pages are missing. Data stored there cannot be read; "
                    "rebuilding the database keeps every record that can still be read.";
      repair = false;
    }
    if (!OpenWarning.empty()) log.Log(caller, "Warning: " + FileName + ": " + OpenWarning);
    if (repair && size > needed) {
      uint64_t last = needed;
      ZeroRange(File.Handle, needed, size, PageSize, last);
      if (last < size) {
        const bool cut = plat::file::Truncate(File.Handle, last);
        File.ForgetSize();
        if (!cut || !plat::file::SyncData(File.Handle))
          RaiseDatabaseError(err::DiskWriteFailure, caller, "Unable to cut the file: " + GetSystemErrorText(errno));
        log.Log(caller, "Cut " + std::to_string((size - last + PageSize - 1) / PageSize) +
                            " zero pages past the end of the page map (left by a commit that did not finish)");
      }
      if (last > needed)
        log.Log(caller, std::to_string((last - needed) / PageSize) +
                            " pages past the end of the page map hold data; they are left as they are");
    }
    if (repair && !c.Holes.empty()) {
      std::vector<std::pair<uint64_t, uint32_t>> free;  // zero runs of the holes
      uint32_t kept = 0;
      for (auto [first, count] : c.Holes)
        for (uint64_t p = first; p < first + count; ++p) {
          uint64_t last = 0;
          if (!ZeroRange(File.Handle, p * PageSize, (p + 1) * PageSize, PageSize, last)) ++kept;
          else if (!free.empty() && free.back().first + free.back().second == p) ++free.back().second;
          else free.push_back({p, 1});
        }
      uint32_t freed = 0;
      if (!free.empty()) {
        BeginBatch();
        try {
          for (auto [first, count] : free) {
            MapPageMgr->SetMapEntryFlags(kMapEntryFree, static_cast<uint32_t>(first * PageSize), count);
            freed += count;
          }
          if (GlobalHdr->Modified) WriteHeader();
          EndBatch();
        } catch (...) {
          CancelBatch();  // the map pages and the header are read again
          throw;
        }
        log.Log(caller, "Gave " + std::to_string(freed) +
                            " zero pages without an entry in the page map to the map as free pages");
      }
      if (kept > 0)
        log.Log(caller, std::to_string(kept) +
                            " pages inside the file have no entry in the page map but hold data; they are left as they are");
    }
  } catch (const EVrkDatabaseError& e) {
    // The repair is an extra: the open stands without it.
    log.Log(caller, "The file's length could not be checked against its page map: " + std::string(e.what()));
  }
  if (byteHeld) File.Journal().ReleaseIdle();
  if (HeaderLocked) {
    try {
      UnlockHeader();
    } catch (...) {
    }
  }
}

// The header write lock if no other connection holds a header lock now (no waiting).
bool TDiskMgr::TryLockHeaderAtOnce() {
  if (HeaderLocked) return HeaderWriteLocked;
  if (!UseLocks || !TableLockMgr) {
    LockHeader();
    return true;
  }
  const int tries = TableLockMgr->RetryMaximum, wait = TableLockMgr->RetryInterval;
  TableLockMgr->SetRetryMaximum(1);
  TableLockMgr->SetRetryInterval(0);
  bool locked = true;
  std::exception_ptr failure;
  try {
    LockHeader();
  } catch (const EVrkDatabaseError& e) {
    if (e.ErrorCode() != err::LockTimeout) failure = std::current_exception();
    locked = false;
  }
  TableLockMgr->SetRetryMaximum(tries);
  TableLockMgr->SetRetryInterval(wait);
  if (failure) std::rethrow_exception(failure);
  return locked;
}

void TDiskMgr::Close() {
  std::exception_ptr failure;
  if (File.IsOpen()) {
    File.UnlockBytes(kOpenLockAddress, kOpenLockSize);
    try {
      if (GlobalHdr && GlobalHdr->Modified && !File.InTransaction()) WriteHeader();
    } catch (...) {
      failure = std::current_exception();
    }
    for (auto* mgr : {&TableLockMgr, &RecordLockMgr, &TransactionLockMgr}) {
      if (*mgr) {
        try {
          (*mgr)->UnlockAll();
        } catch (...) {
        }
        mgr->reset();
      }
    }
    Circles.reset();
    if (UserMonitor) {
      try {
        UserMonitor->Close();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      UserMonitor.reset();
    }
    File.Close();  // discards an active transaction
  }
  GlobalHdr = nullptr;
  View.Closed();
  MapPageMgr.reset();
  HeaderLocked = HeaderWriteLocked = false;
  batchHoldsHeader_ = false;
  if (failure) std::rethrow_exception(failure);
}

bool TDiskMgr::CopyToFile(const std::string& Target) { return File.CopyVrkFile(Target); }

bool TDiskMgr::CopyDiskFile(const std::string& Source, const std::string& Target, bool Overwrite) {
  if (!Overwrite && ::access(Target.c_str(), F_OK) == 0) return false;
  int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    plat::file::CloseFd(in);
    return false;
  }
  // A file is never copied onto itself: emptying the target would empty the source.
  struct stat src, dst;
  if (::fstat(in, &src) != 0 || ::fstat(out, &dst) != 0 ||
      (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) || ::ftruncate(out, 0) != 0) {
    plat::file::CloseFd(in);
    plat::file::CloseFd(out);
    return false;
  }
  bool ok = true;
  int64_t size = plat::file::FileSize(in);
  int64_t done = 0;
  while (ok && done < size) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Fall back to plain reads and writes (other file systems, or a shrinking source).
      std::vector<uint8_t> buf(1 << 16);
      for (;;) {
        size_t r = plat::file::ReadAt(in, buf.data(), buf.size(), static_cast<uint64_t>(done));
        if (r == 0) break;
        if (plat::file::WriteAt(out, buf.data(), r, static_cast<uint64_t>(done)) != r) {
          ok = false;
          break;
        }
        done += static_cast<int64_t>(r);
      }
      break;
    }
    done += n;
  }
  ok = ok && done == size;
  plat::file::CloseFd(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

// ---- Master key and security header ------------------------------------------------------------

void TDiskMgr::SetMasterKey(const std::string& Key) {
  const std::string& key = Key.empty() ? EngineSettings().DefaultMasterKey : Key;
  // The cipher takes at most 56 bytes; a longer key would silently leave the old one.
  if (key.size() > static_cast<size_t>(kBlowfishMaxKeyBytes))
    RaiseDatabaseErrorFmt(err::KeySizeTooLarge, "TDiskMgr.SetMasterKey", ResText(rs::StrLengthOutOfRange),
                          {"MasterKey", 1, kBlowfishMaxKeyBytes});
  MasterKey = key;
  File.SetBlowKeyBuf(key.data(), key.size());
}

void TDiskMgr::WriteSecurityHeader() {
  CheckOpen("TDiskMgr.WriteSecurityHeader");
  uint8_t buf[kSecurityHdrSize] = {};
  PutU32(buf, kSecurityHdrSize);
  double now = NowAsDateTime();
  std::memcpy(buf + 4, &now, 8);
  PutU16(buf + 12, 1);
  PutU16(buf + 14, 1);
  TSha1Digest digest;
  SHA1OfString(MasterKey, digest);
  std::memcpy(buf + 16, digest.data(), digest.size());
  PutU32(buf + 36, CalcCRC32(buf, kSecurityHdrSize));
  File.RawWrite(buf, kSecurityHdrOffset, kSecurityHdrSize);
}

void TDiskMgr::ReadSecurityHeader() {
  const char* caller = "TDiskMgr.ReadSecurityHeader";
  CheckOpen(caller);
  uint8_t buf[kSecurityHdrSize];
  File.RawRead(buf, kSecurityHdrOffset, kSecurityHdrSize);
  uint32_t stored = GetU32(buf + 36);
  PutU32(buf + 36, 0);
  if (CalcCRC32(buf, kSecurityHdrSize) != stored)
    RaiseDatabaseError(err::DataCorrupt, caller, "The Security Header CRC is incorrect");
  TSha1Digest digest;
  SHA1OfString(MasterKey, digest);
  if (std::memcmp(buf + 16, digest.data(), digest.size()) != 0)
    RaiseDatabaseError(err::DataCorrupt, caller, "The MasterKey is incorrect");
}

// ---- Global header and its lock ----------------------------------------------------------------

void TDiskMgr::ReadHeader() {
  if (!HeaderLocked) RaiseDatabaseError(err::NeedPriorLock, "TDiskMgr.ReadHeader");
  CheckOpen("TDiskMgr.ReadHeader");
  View.HeaderUnsure();
  std::vector<uint8_t> buffer(GlobalHdr->Size);
  File.RawRead(buffer.data(), GlobalHdr->Offset, GlobalHdr->Size);
  CheckGlobalHeader(buffer);
  GlobalHdr->Buffer.swap(buffer);
  GlobalHdr->Modified = false;
  GlobalHdr->Valid = true;
  View.HeaderMatchesFile();
}

// The global header as read: the map pages and the stores' first free blocks must lie
// inside the file, on a page or block boundary.
void TDiskMgr::CheckGlobalHeader(const std::vector<uint8_t>& Buffer) const {
  const uint64_t size = File.FileSize();
  auto inside = [&](uint32_t address, uint32_t align, uint32_t length) {
    return address % align == 0 && static_cast<uint64_t>(address) + length <= size;
  };
  const uint32_t firstMap = GetU32(Buffer.data() + ghFirstMapPage);
  const uint32_t firstFreeMap = GetU32(Buffer.data() + ghFirstFreeMapPage);
  const uint32_t mapCount = GetU32(Buffer.data() + ghMapPageCount);
  const uint32_t indexBlock = std::min<uint32_t>(PageSize, 4096);
  bool ok = firstMap != 0 && inside(firstMap, PageSize, PageSize) &&
            (firstFreeMap == 0 || inside(firstFreeMap, PageSize, PageSize)) && mapCount != 0 &&
            mapCount <= size / PageSize;
  for (uint32_t item : {ghUserHeaderFirstEmpty, ghSystemHeaderFirstEmpty}) {
    const uint32_t v = GetU32(Buffer.data() + item);
    ok = ok && (v == 0 || (v >= PageSize && inside(v, 256, 256)));
  }
  const uint32_t index = GetU32(Buffer.data() + ghIndexFirstEmpty);
  ok = ok && (index == 0 || (index >= PageSize && inside(index, indexBlock, 4096)));
  if (!ok) RaiseDatabaseError(err::FileCorrupt, "TDiskMgr.ReadHeader", "The global header is invalid");
}

void TDiskMgr::WriteHeader() {
  CheckOpen("TDiskMgr.WriteHeader");
  const bool hadAny = HeaderLocked;
  if (!HeaderWriteLocked) {
    // Not LockHeader: that would read the header over the changes being written.
    LockTable(0, kLockWrite);
    if (hadAny) HeaderWriteLocked = true;
  }
  View.HeaderUnsure();  // stays so should the write fail
  File.RawWrite(GlobalHdr->Buffer.data(), GlobalHdr->Offset, GlobalHdr->Size);
  GlobalHdr->Modified = false;
  if (GlobalHdr->Valid) View.HeaderMatchesFile();
  if (!hadAny) UnlockTable(0);
}

void TDiskMgr::LockHeader() {
  const bool had = HeaderLocked;
  LockTable(0, kLockWrite);
  HeaderWriteLocked = HeaderLocked = true;
  if (!had) ReadHeaderOrUnlock();
}

void TDiskMgr::ReadLockHeader() {
  const bool had = HeaderLocked;
  LockTable(0, kLockRead);
  HeaderLocked = true;
  if (!had) ReadHeaderOrUnlock();
}

// Reads the header just locked; when that fails the lock goes again, so no caller is left
// believing it holds a header lock it never released. The header as last read or written is
// still the file's while the view has not moved (the header lock held without a break).
void TDiskMgr::ReadHeaderOrUnlock() {
  if (GlobalHdr && View.HeaderCurrent()) return;
  try {
    ReadHeader();
  } catch (...) {
    HeaderLocked = HeaderWriteLocked = false;
    try {
      UnlockTable(0);
    } catch (...) {
    }
    throw;
  }
}

void TDiskMgr::UnlockHeader() {
  if (GlobalHdr && GlobalHdr->Modified) WriteHeader();
  UnlockTable(0);
  HeaderLocked = HeaderWriteLocked = false;
}

// ---- Pages --------------------------------------------------------------------------------------

// Count pages must stay below the file size limit before Count x PageSize is formed.
void TDiskMgr::CheckPageCount(uint32_t Count, const char* Caller) const {
  if (static_cast<uint64_t>(Count) * PageSize > kFileSizeLimit) RaiseDatabaseError(err::FileSizeLimit, Caller);
}

uint32_t TDiskMgr::AllocatePages(uint32_t TableID, uint8_t AccessFlags, uint16_t Usage, uint32_t Count,
                                 const void* Buffer) {
  CheckOpen("TDiskMgr.AllocatePages");
  CheckPageCount(Count, "TDiskMgr.AllocatePages");
  if (TableID > kMaxTableID || Usage > 15) plat::data::AssertionFailed("vrkDisk", "Invalid table id");
  std::vector<uint8_t> zeros;
  if (!Buffer) {
    zeros.assign(static_cast<size_t>(Count) * PageSize, 0);
    Buffer = zeros.data();
  }
  THeaderChange change(*this);
  uint32_t address = MapPageMgr->FindEmptyPages(Count);
  if (address != 0) File.SeekAndWrite(Buffer, address, Count * PageSize, TableID, AccessFlags);
  else address = AppendPages(Buffer, Count, TableID, AccessFlags);
  MapPageMgr->SetMapEntryFlags(static_cast<uint16_t>(TableID * 16 + Usage), address, Count);
  change.Done();
  return address;
}

void TDiskMgr::ReleasePages(uint32_t Address, uint32_t Count) {
  CheckOpen("TDiskMgr.ReleasePages");
  CheckPageCount(Count, "TDiskMgr.ReleasePages");
  THeaderChange change(*this);
  MapPageMgr->SetMapEntryFlags(kMapEntryFree, Address, Count);
  // Zero pages through the cache, so a cached copy of the old contents cannot survive and
  // a later reuse of the page in the same transaction replaces this write.
  std::vector<uint8_t> zero(PageSize, 0);
  for (uint32_t i = 0; i < Count; ++i) File.SeekAndWrite(zero.data(), Address + i * PageSize, PageSize, 0, afCached);
  change.Done();
}

void TDiskMgr::ReleaseAllPages(uint32_t TableID, uint16_t Usage, bool MatchUsage) {
  CheckOpen("TDiskMgr.ReleaseAllPages");
  File.PageCache().DropTablePages(TableID);
  THeaderChange change(*this);
  std::vector<uint32_t> freed;
  MapPageMgr->FreePagesOfOwner(TableID, Usage, freed, MatchUsage);
  if (GlobalHdr->Modified) WriteHeader();
  std::vector<uint8_t> zero(PageSize, 0);
  for (uint32_t a : freed) File.SeekAndWrite(zero.data(), a, PageSize, 0, afCached);
  change.Done();
}

uint32_t TDiskMgr::AppendPages(const void* Buffer, uint32_t Count, uint32_t TableID, uint8_t AccessFlags) {
  CheckOpen("TDiskMgr.AppendPages");
  CheckPageCount(Count, "TDiskMgr.AppendPages");
  std::vector<uint8_t> zeros;
  if (!Buffer) {
    zeros.assign(static_cast<size_t>(Count) * PageSize, 0);
    Buffer = zeros.data();
  }
  THeaderChange change(*this);
  uint32_t address = File.SeekAndAppendVrkFile(Buffer, Count * PageSize, AccessFlags, TableID);
  change.Done();
  return address;
}

bool TDiskMgr::LookUpPageMapEntry(uint32_t Address, uint16_t& Entry) {
  if (!MapPageMgr || !GlobalHdr || PageSize == 0) return false;
  const uint64_t page = Address / PageSize;
  const uint32_t per = MapPageMgr->EntriesPerPage;
  try {
    Entry = MapPageMgr->EntryOfMapPage(static_cast<uint32_t>(page / per), static_cast<uint32_t>(page % per));
  } catch (const EVrkDatabaseError& e) {
    // A read that fails is the disk's failure, not the map's silence: it goes to the caller
    // as every failed read does.
    if (e.ErrorCode() == err::DiskReadFailure) throw;
    return false;
  }
  return true;
}

void TDiskMgr::ListAllocatedFixedBlocks(uint32_t BlockSize, uint32_t TableID, std::vector<uint32_t>& List,
                                        uint16_t Usage) {
  if (BlockSize == 0) plat::data::AssertionFailed("vrkDisk", "Invalid block size of 0 in ListAllocatedFixedBlocks");
  CheckOpen("TDiskMgr.ListAllocatedFixedBlocks");
  List.clear();
  const bool had = HeaderLocked;
  if (!had) ReadLockHeader();
  try {
    uint32_t request = GetBestPageRequestSize(BlockSize, PageSize);
    if (request < PageSize) plat::data::AssertionFailed("vrkDisk", "Invalid request size returned from GetBestPageRequestSize");
    uint32_t perRequest = request / PageSize;
    std::vector<uint32_t> pages;
    MapPageMgr->ListPagesOfOwner(TableID, Usage, pages, true);
    for (size_t i = 0; i < pages.size(); i += perRequest) {
      for (uint32_t k = 1; k < perRequest; ++k)
        if (i + k >= pages.size() || pages[i + k] != pages[i] + k * PageSize)
          plat::data::AssertionFailed("vrkDisk", "Invalid requestpage/pagelist sequence");
      uint64_t end = static_cast<uint64_t>(pages[i]) + request;
      for (uint64_t b = pages[i]; b + BlockSize <= end; b += BlockSize) List.push_back(static_cast<uint32_t>(b));
    }
  } catch (...) {
    try {
      if (!had) UnlockHeader();
    } catch (...) {
    }
    throw;
  }
  if (!had) UnlockHeader();
}

void TDiskMgr::ReadPages(uint32_t Address, uint32_t Count, void* Buffer, uint32_t TableID, uint8_t AccessFlags) {
  CheckPageCount(Count, "TDiskMgr.ReadPages");
  File.SeekAndRead(Buffer, Address, Count * PageSize, TableID, AccessFlags);
}

void TDiskMgr::WritePages(uint32_t Address, uint32_t Count, const void* Buffer, uint32_t TableID,
                          uint8_t AccessFlags) {
  CheckPageCount(Count, "TDiskMgr.WritePages");
  File.SeekAndWrite(Buffer, Address, Count * PageSize, TableID, AccessFlags);
}

void TDiskMgr::ReadBlock(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags, void* Buffer) {
  File.SeekAndRead(Buffer, Address, Size, TableID, AccessFlags);
}

void TDiskMgr::WriteBlock(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags,
                          const void* Buffer) {
  File.SeekAndWrite(Buffer, Address, Size, TableID, AccessFlags);
}

TBlockRef TDiskMgr::ReadBlockByRef(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags) {
  return File.SeekAndReadVrkFileByRef(Address, AccessFlags, TableID, Size);
}

void TDiskMgr::WriteBlockByRef(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags) {
  File.SeekAndWriteVrkFileByRef(Address, AccessFlags, TableID, Size);
}

// ---- Locks ----------------------------------------------------------------------------------------

int TDiskMgr::LockTable(uint32_t TableID, int LockType) {
  File.CheckUsable("TDiskMgr.LockTable");  // in doubt: it holds no locks and takes none
  if (!UseLocks || !TableLockMgr) {
    // Without locks nothing tells when another connection changed the file (the view's rule).
    if (!UseLocks) View.LocklessLockAsked(File.Staging());
    return LockType;
  }
  // A transaction byte taken for this lock alone goes again when the table's own lock is
  // refused: a statement that never got the table leaves no claim on it.
  bool newByte = false;
  bool writes = false;
  if (InTransaction()) {
    // The transaction byte serialises transactions on a user table, and writers of the header
    // and internal tables (so a read-then-write in one never waits in a circle with another's
    // upgrade); the table itself is only read-locked until commit upgrades it, when it was
    // written. Reading the header or an internal table takes no transaction byte, so
    // transactions on different tables run side by side. A table this connection write-locked
    // before the transaction began keeps every other connection out already.
    if (LockType == kLockWrite || (TableID != 0 && TableID < kSystemBaseTableID)) {
      newByte = TransactionLockMgr->LockType(TableID) == kLockNone;
      TransactionLockMgr->SetWriteLock(TableID, 0);
    }
    writes = LockType == kLockWrite;
    LockType = kLockRead;
  }
  // A batch keeps the header's write lock (UnlockTable): a read lock must not weaken it.
  if (TableID == 0 && batchHoldsHeader_) LockType = kLockWrite;
  // Held already (by a transaction, a read scope or a batch, or being upgraded): no other
  // connection can have committed a change to the table since it was granted, nor died leaving
  // one in a journal, so neither the journal nor the file's state needs looking at again.
  const bool granted = TableLockMgr->LockType(TableID) == kLockNone;
  try {
    if (LockType == kLockWrite) TableLockMgr->SetWriteLock(TableID, 0);
    else TableLockMgr->SetReadLock(TableID, 1);
  } catch (...) {
    if (newByte) TransactionLockMgr->Unlock(TableID);
    throw;
  }
  if (writes) transactionWrites_.insert(TableID);
  if (granted) {
    View.LockGranted();  // a replay below moves it again
    try {
      File.CheckJournal(true);  // a commit left by a connection that died (the lock file marks one)
    } catch (...) {
      // Not granted after all: the next attempt looks at the journal again.
      TableLockMgr->Unlock(TableID);
      throw;
    }
  }
  return TableLockMgr->LockType(TableID);
}

uint64_t TDiskMgr::LockHoldToken(uint32_t TableID) const {
  if (!UseLocks || !TableLockMgr || TableLockMgr->LockType(TableID) == kLockNone) return 0;
  return TableLockMgr->ReleaseCount + 1;
}

bool TDiskMgr::KeptInTransaction(uint32_t TableID) const {
  return TableID != 0 || TransactionLockMgr->LockType(0) != kLockNone;
}

void TDiskMgr::ListHeldTables(TLockCircles::THeld& Held) const {
  if (TableLockMgr)
    for (const TLockItem& it : TableLockMgr->Locks.Items)
      Held.push_back({it.ID, it.LockType == kLockWrite ? TLockCircles::hWrite : TLockCircles::hRead});
  if (TransactionLockMgr)
    for (const TLockItem& it : TransactionLockMgr->Locks.Items) Held.push_back({it.ID, TLockCircles::hTransaction});
}

void TDiskMgr::UnlockTable(uint32_t TableID) {
  if (!UseLocks || !TableLockMgr) return;
  // A transaction keeps its table locks to its end; the header's read lock goes at once unless
  // the transaction changes the header (it then holds the header's transaction byte).
  if (InTransaction()) {
    if (!KeptInTransaction(TableID) && TableLockMgr->LockType(TableID) == kLockRead) TableLockMgr->Unlock(TableID);
    return;
  }
  // The header's write lock taken in a batch stays until the batch ends: its page-map and
  // first-empty changes are not in the file yet, and another connection reading the file's
  // state would hand out the same pages and blocks.
  if (TableID == 0 && File.InBatch() && TableLockMgr->Locks.FindLock(0, kLockWrite)) {
    batchHoldsHeader_ = true;
    return;
  }
  // A read scope keeps a table's read lock to its end, so a statement reads one committed
  // state of each table however many times it locks it. The header's lock goes as before.
  if (readScopes_ > 0 && TableID != 0 && TableLockMgr->LockType(TableID) == kLockRead) {
    scopeTables_.insert(TableID);
    return;
  }
  const bool held = TableLockMgr->LockType(TableID) != kLockNone;
  TableLockMgr->Unlock(TableID);
  if (held) StatementOver();
}

// Outside transactions a statement's work is over when it gives back its last table lock: its
// age goes unless it gave way. (Unlocking what a rollback already gave back ends nothing.)
void TDiskMgr::StatementOver() {
  if (Circles && !InTransaction() && readScopes_ == 0 && TableLockMgr->Locks.Items.empty()) Circles->StatementOver();
}

void TDiskMgr::BeginReadScope() { ++readScopes_; }

bool TDiskMgr::TableLockOrder(uint32_t A, uint32_t B) {
  auto rank = [](uint32_t id) { return id == 0 ? 2 : id >= kSystemBaseTableID ? 0 : 1; };
  return rank(A) != rank(B) ? rank(A) < rank(B) : A < B;
}

void TDiskMgr::LockForReadScope(std::vector<uint32_t> TableIDs) {
  if (readScopes_ == 0 || !UseLocks || !TableLockMgr || InTransaction()) return;
  std::sort(TableIDs.begin(), TableIDs.end(), TableLockOrder);
  for (uint32_t id : TableIDs) {
    if (id == 0 || TableLockMgr->LockType(id) != kLockNone) continue;
    LockTable(id, kLockRead);
    scopeTables_.insert(id);
  }
}

void TDiskMgr::EndReadScope() {
  if (readScopes_ == 0 || --readScopes_ > 0) return;
  std::set<uint32_t> kept;
  kept.swap(scopeTables_);
  if (!UseLocks || !TableLockMgr || InTransaction()) return;
  for (uint32_t id : kept)
    if (TableLockMgr->LockType(id) == kLockRead) TableLockMgr->Unlock(id);
  if (!kept.empty()) StatementOver();
}

// Releases the header lock a finished batch kept, unless the caller holds it for itself.
void TDiskMgr::ReleaseBatchHeader() {
  if (!batchHoldsHeader_ || File.InBatch()) return;
  batchHoldsHeader_ = false;
  if (!HeaderLocked && UseLocks && TableLockMgr && !InTransaction()) TableLockMgr->Unlock(0);
}

void TDiskMgr::EndBatch() {
  try {
    File.EndBatch();
  } catch (...) {
    if (File.Broken()) GiveBackLocksInDoubt();
    throw;
  }
  ReleaseBatchHeader();
}

// A commit in doubt (TVrkFile::Broken) leaves the connection refusing work until it is opened
// again; what it holds goes back at once, so that no other connection waits for it.
// Table, record and transaction locks all go, with one unlock of each manager's span.
void TDiskMgr::GiveBackTransactionLocks() {
  if (!UseLocks) return;
  for (auto* mgr : {TableLockMgr.get(), RecordLockMgr.get(), TransactionLockMgr.get()})
    if (mgr) mgr->UnlockAll();
  HeaderLocked = HeaderWriteLocked = false;
}

void TDiskMgr::GiveBackLocksInDoubt() {
  transactionWrites_.clear();
  scopeTables_.clear();
  batchHoldsHeader_ = false;
  GiveBackTransactionLocks();
}

TRecordLockMgr& TDiskMgr::RecordLocks() { return static_cast<TRecordLockMgr&>(*RecordLockMgr); }

// A transaction keeps its record locks to the end, and past a number of them holds the table's
// records as a whole (vrkRecordLock.h).
int TDiskMgr::LockRecord(uint32_t RecordID, uint32_t TableID) {
  if (!UseLocks || !RecordLockMgr) return kLockWrite;
  if (InTransaction()) TransactionLockMgr->SetWriteLock(TableID, 0);
  return RecordLocks().LockRecord(RecordID, TableID, InTransaction());
}

void TDiskMgr::UnlockRecord(uint32_t RecordID) {
  if (!UseLocks || !RecordLockMgr || InTransaction()) return;
  RecordLocks().UnlockRecord(RecordID);
}

// ---- Transactions -------------------------------------------------------------------------------

void TDiskMgr::StartTransaction() {
  CheckOpen("TDiskMgr.StartTransaction");
  uint32_t table = 0;
  TLockCircles::TWait kind = TLockCircles::wRead;
  if (Circles && UseLocks && TransactionLockMgr && Circles->TakeGiveWay(table, kind) &&
      kind == TLockCircles::wTransaction) {
    // Work run again after giving way first takes the transaction byte of the table it gave
    // way on, holding nothing while it waits (so in no circle), instead of taking its first
    // table at once and meeting the same transaction in a circle again. The byte is kept to
    // the end, as the transaction's own; at the wait's limit it goes on without it.
    try {
      TransactionLockMgr->SetWriteLock(table, 0);
    } catch (const EVrkDatabaseError&) {
    }
  }
  try {
    File.StartTransaction();
  } catch (...) {
    if (TransactionLockMgr) TransactionLockMgr->UnlockAll();
    throw;
  }
  transactionWrites_.clear();
  if (Circles) Circles->Begin();
}

// Only the tables the transaction wrote become write-locked for the commit (tables it only
// read keep their shared lock to the end, so readers outside transactions are not shut out of
// them and cannot make the commit fail). They are taken in the order a statement's read scope
// takes its tables (TableLockOrder), so a reader and a committer alone never wait for each
// other; with a third party (a writer holding a gate the reader waits at) they can, and the
// circle loses one of them (vrkLockCircle.h).
// Where the lock file's journal mark is trusted they are taken only once the journal is
// committed, and given back once the pages are in the file (the commit order, vrkFile.h):
// readers wait only while the pages go in. That first try waits for readers a short while
// only (kCommitLockTryMs): the journal byte is held meanwhile, and a connection that holds one
// of the tables shared while it waits for that byte would otherwise wait in a circle with this
// one. Not granted, the commit is taken back and made again the earlier way, locks first.
void TDiskMgr::Commit() {
  const bool locked = UseLocks && TableLockMgr && File.InTransaction();
  std::vector<uint32_t> ids(transactionWrites_.begin(), transactionWrites_.end());
  std::sort(ids.begin(), ids.end(), TableLockOrder);
  auto takeLocks = [&] {
    for (uint32_t id : ids)
      if (TableLockMgr->LockType(id) != kLockNone) TableLockMgr->SetWriteLock(id, 0);
  };
  auto giveLocks = [&] {
    transactionWrites_.clear();
    GiveBackTransactionLocks();
  };
  const bool early = locked && !ids.empty() && File.Journal().TrustsMark();
  const bool spilled = File.Journal().Active();  // holds the journal byte already, whatever happens
  bool busy = false;  // the short try for the locks failed
  TVrkFile::TCommitLocks hooks{[&] {
                                 const int maximum = TableLockMgr->RetryMaximum, interval = TableLockMgr->RetryInterval;
                                 if (!spilled) {
                                   TableLockMgr->SetRetryMaximum(1);
                                   TableLockMgr->SetRetryInterval(kCommitLockTryMs);
                                 }
                                 try {
                                   takeLocks();
                                 } catch (const EVrkDatabaseError& e) {
                                   TableLockMgr->SetRetryMaximum(maximum);
                                   TableLockMgr->SetRetryInterval(interval);
                                   busy = !spilled && e.ErrorCode() == err::LockTimeout;
                                   throw;
                                 }
                                 TableLockMgr->SetRetryMaximum(maximum);
                                 TableLockMgr->SetRetryInterval(interval);
                               },
                               [&] {
                                 try {
                                   giveLocks();
                                 } catch (...) {
                                 }
                               }};
  if (locked && !early) takeLocks();
  try {
    try {
      File.Commit(early ? &hooks : nullptr);
    } catch (...) {
      if (!busy || File.Broken() || !File.InTransaction()) throw;
      ++CommitLockRetries;
      takeLocks();
      File.Commit();
    }
  } catch (...) {
    if (File.Broken()) GiveBackLocksInDoubt();
    throw;
  }
  giveLocks();
  if (Circles) Circles->Finished();
}

void TDiskMgr::CancelBatch() {
  const bool staged = File.Staging();
  File.CancelBatch();
  ++RollbackCount;
  View.RolledBack();
  if (staged && !File.Staging() && GlobalHdr) {
    // The global header in memory may hold the dropped changes: releasing the header lock
    // must not write them. Read it again while the lock is held.
    GlobalHdr->Modified = false;
    if (HeaderLocked || batchHoldsHeader_) {
      try {
        ReadHeader();
      } catch (...) {
        GlobalHdr->Valid = false;
      }
    }
  }
  ReleaseBatchHeader();
}

void TDiskMgr::Rollback() {
  File.Rollback();
  transactionWrites_.clear();
  ++RollbackCount;
  View.RolledBack();
  // The transaction is over even when the header cannot be read again: its locks go in
  // any case.
  std::exception_ptr failure;
  try {
    const bool had = HeaderLocked;
    if (!had) ReadLockHeader();
    ReadHeader();
    if (!had) UnlockHeader();
  } catch (...) {
    failure = std::current_exception();
  }
  GiveBackTransactionLocks();
  // A transaction that gave way keeps its age for the same work run again.
  if (Circles) Circles->Finished();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sarnov
