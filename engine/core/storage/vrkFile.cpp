#include "engine/core/storage/vrkFile.h"

#include <algorithm>
#include <bit>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {
constexpr std::string_view kDefaultScrambleKey =
    "k9#Qv2!mZ7@pL4$wX8^rT1&nB6*sD3(hF5)jG0-yU_cV+eW=aR{iO}tP[uS]lK;oM:qN<zE";
static_assert(kDefaultScrambleKey.size() == 71);
constexpr std::string_view kDefaultMasterKey = "Wq7#vLp2@xTz9!";
static_assert(kDefaultMasterKey.size() == 14);
}  // namespace

TEngineSettings& EngineSettings() {
  static TEngineSettings settings{std::string(kDefaultScrambleKey), std::string(kDefaultMasterKey),
                                  64ull << 20};
  return settings;
}

// ---- TCachePage -----------------------------------------------------------------------------

void TCachePage::Open() {
  if (PageSize == 0) RaiseDatabaseError(err::InternalError, "TCachePage.Open", "Page size = 0");
  Data.assign(PageSize, 0);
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
  for (int i = 0; i < Pages; ++i) AddPage();
}

TCachePage& TCacheMgr::AddPage() {
  auto p = std::make_unique<TCachePage>();
  p->SetPageSize(PageSize);
  p->Open();
  p->Index = static_cast<uint32_t>(pages_.size());
  pages_.push_back(std::move(p));
  AddEmpty(pages_.back()->Index);
  PeakPages = std::max(PeakPages, static_cast<uint32_t>(pages_.size()));
  return *pages_.back();
}

// ---- page hash

TCachePage* TCacheMgr::TPageHash::Find(uint32_t Key) const {
  if (count_ == 0) return nullptr;
  for (size_t i = Home(Key);; i = (i + 1) & mask_) {
    const TSlot& s = slots_[i];
    if (!s.Page) return nullptr;
    if (s.Key == Key) return s.Page;
  }
}

void TCacheMgr::TPageHash::Put(uint32_t Key, TCachePage* Page) {
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  for (size_t i = Home(Key);; i = (i + 1) & mask_) {
    TSlot& s = slots_[i];
    if (!s.Page) {
      s = {Key, Page};
      ++count_;
      return;
    }
    if (s.Key == Key) {
      s.Page = Page;
      return;
    }
  }
}

// Removal shifts the following entries of the probe run back, so no tombstones pile up.
void TCacheMgr::TPageHash::Erase(uint32_t Key) {
  if (count_ == 0) return;
  size_t i = Home(Key);
  for (;; i = (i + 1) & mask_) {
    if (!slots_[i].Page) return;
    if (slots_[i].Key == Key) break;
  }
  for (size_t j = (i + 1) & mask_; slots_[j].Page; j = (j + 1) & mask_) {
    // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
    if (((j - Home(slots_[j].Key)) & mask_) >= ((j - i) & mask_)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = TSlot{};
  --count_;
}

void TCacheMgr::TPageHash::Clear() {
  slots_.clear();
  count_ = 0;
  mask_ = 0;
  shift_ = 64;
}

void TCacheMgr::TPageHash::Grow() {
  std::vector<TSlot> old = std::move(slots_);
  size_t size = old.empty() ? 64 : old.size() * 2;
  unsigned bits = 0;
  while ((size_t{1} << bits) < size) ++bits;
  slots_.assign(size, TSlot{});
  mask_ = size - 1;
  shift_ = 64 - bits;
  count_ = 0;
  for (const TSlot& s : old)
    if (s.Page) Put(s.Key, s.Page);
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

// Links P into the Clean list after After (null: at the head).
void TCacheMgr::LinkAfter(TCachePage& P, TCachePage* After) {
  P.LruPrev = After;
  P.LruNext = After ? After->LruNext : cleanHead_;
  if (P.LruNext) P.LruNext->LruPrev = &P;
  else cleanTail_ = &P;
  if (After) After->LruNext = &P;
  else cleanHead_ = &P;
}

void TCacheMgr::UnlinkClean(TCachePage& P) {
  if (P.LruPrev) P.LruPrev->LruNext = P.LruNext;
  else cleanHead_ = P.LruNext;
  if (P.LruNext) P.LruNext->LruPrev = P.LruPrev;
  else cleanTail_ = P.LruPrev;
  P.LruPrev = P.LruNext = nullptr;
}

// Page states change only here and in MakeClean, so the Empty pages (by position) and the
// Clean pages (by stamp) stay indexed and a victim is found without scanning the cache. A
// page becoming Clean is placed by its stamp, searched from the most recent end.
void TCacheMgr::SetState(TCachePage& P, uint8_t State) {
  if (P.State == State) return;
  if (P.State == cpsEmpty) RemoveEmpty(P.Index);
  else if (P.State == cpsClean) UnlinkClean(P);
  P.State = State;
  if (State == cpsEmpty) {
    AddEmpty(P.Index);
  } else if (State == cpsClean) {
    TCachePage* after = cleanTail_;
    while (after && LruBefore(P, *after)) after = after->LruPrev;
    LinkAfter(P, after);
  }
}

// Pages become Clean at once (a commit or spill): sorted by stamp and merged into the Clean
// list in one pass from its most recent end.
void TCacheMgr::MakeClean(std::vector<TCachePage*>& Pages) {
  std::erase_if(Pages, [](const TCachePage* p) { return p->State == cpsClean; });
  std::sort(Pages.begin(), Pages.end(), [](const TCachePage* a, const TCachePage* b) { return LruBefore(*b, *a); });
  TCachePage* after = cleanTail_;
  for (TCachePage* p : Pages) {
    if (p->State == cpsEmpty) RemoveEmpty(p->Index);
    p->State = cpsClean;
    while (after && LruBefore(*p, *after)) after = after->LruPrev;
    LinkAfter(*p, after);
  }
}

void TCacheMgr::Touch(TCachePage& P) {
  // Already the most recently used page (stamps are unique): the order stays as it is.
  if (Stamp != 0 && P.Stamp == Stamp) return;
  P.Stamp = ++Stamp;
  if (P.State == cpsClean && cleanTail_ != &P) {
    // Its new stamp is the highest: the page moves to the end of the Clean list.
    UnlinkClean(P);
    LinkAfter(P, cleanTail_);
  }
}

void TCacheMgr::AddLog(const std::string& Line) {
  if (Log) Log->push_back(Line);
}

const TCachePage* TCacheMgr::FindPage(uint32_t Address) const { return hash_.Find(Address); }

void TCacheMgr::Unhash(TCachePage& P) {
  if (!P.InHash) return;
  if (hash_.Find(P.PageAddress) == &P) hash_.Erase(P.PageAddress);
  P.InHash = false;
}

void TCacheMgr::Rekey(TCachePage& P, uint32_t Address) {
  if (P.InHash && P.PageAddress == Address) return;
  Unhash(P);
  P.PageAddress = Address;
  P.FileNumber = 0;
  hash_.Put(Address, &P);
  P.InHash = true;
}

// A page to load: the first Empty page; otherwise a new page during a transaction or when
// no page is Clean; otherwise the least recently used Clean page. Dirty pages stay.
TCachePage& TCacheMgr::GetNextEmptyPage() {
  if (emptyCount_ > 0) {
    uint32_t i = FirstEmpty();
    if (Log) AddLog("GetNextEmptyPage. EmptyPage: " + std::to_string(i));
    return *pages_[i];
  }
  TCachePage* oldest = cleanHead_;
  bool grow = InTransaction || !oldest;
  // During a transaction the cache grows only up to its bound; past it a Clean page is
  // reused, and when every page is Dirty the transaction is too large for memory.
  if (grow && InTransaction && (pages_.size() + 1) * static_cast<uint64_t>(PageSize) > TransactionLimit) {
    if (!oldest) {
      if (!spillProc_)
        RaiseDatabaseError(9473, "TCacheMgr.GetNextEmptyPage",
                           "The transaction has outgrown the page cache limit");
      // Every page is Dirty: their changes go to the journal and the pages become reusable.
      std::vector<TCachePage*> dirty = DirtyPages();
      spillProc_(dirty);
      for (TCachePage* p : dirty) p->Spilled = true;
      MakeClean(dirty);
      oldest = cleanHead_;
    }
    grow = false;
  }
  if (grow) {
    if (Log) AddLog("GetNextEmptyPage. Adding new page");
    TCachePage& p = AddPage();
    if (Log) AddLog("Add cache page");
    return p;
  }
  if (Log) AddLog("GetNextEmptyPage. Replacing OldestPage: " + std::to_string(oldest->Index));
  Unhash(*oldest);
  SetState(*oldest, cpsEmpty);
  oldest->Spilled = false;
  return *oldest;
}

// The cache page of Page for TableID, loaded from the file on a miss when NeedData.
TCachePage& TCacheMgr::GetPage(uint32_t Page, uint32_t TableID, uint8_t AccessFlags, bool NeedData) {
  TCachePage* p = hash_.Find(Page);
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
  if (!p) p = &GetNextEmptyPage();
  ++Misses;
  p->Load = DropEpoch;
  if (NeedData) {
    SetState(*p, cpsEmpty);  // stays Empty when the read fails
    readProc_(p->Data.data(), Page, TableID, AccessFlags);
  }
  p->TableID = TableID;
  // Every caller touches the page next: it takes the newest stamp first, so it joins the
  // Clean list at its end.
  Touch(*p);
  if (p->State != cpsDirty) SetState(*p, cpsClean);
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
  while (Size > 0) {
    uint32_t n = std::min(Size, PageSize - offset);
    TCachePage& p = GetPage(static_cast<uint32_t>(page), TableID, AccessFlags, n < PageSize);
    std::memcpy(p.Data.data() + offset, in, n);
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

uint8_t* TCacheMgr::ReadCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags) {
  uint32_t page = Address & PageMask;
  uint32_t offset = Address - page;
  if (static_cast<uint64_t>(offset) + Size > PageSize) throw std::logic_error("ReadCacheByRef failed");
  TCachePage& p = GetPage(page, TableID, AccessFlags, true);
  Touch(p);
  return p.Data.data() + offset;
}

void TCacheMgr::WriteCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags) {
  if (Size != PageSize) throw std::logic_error("WriteCacheByRef - error in write size");
  TCachePage* found = hash_.Find(Address & PageMask);
  if (!found || found->State == cpsEmpty || found->TableID != TableID)
    throw std::logic_error("WriteCacheByRef - page not found");
  TCachePage& p = *found;
  Touch(p);
  p.AccessFlags = AccessFlags;
  WriteOut(p);
}

void TCacheMgr::Forget(TCachePage& P) {
  Unhash(P);
  SetState(P, cpsEmpty);
  P.PageAddress = 0;
  P.TableID = 0;
  P.FileNumber = 0;
  P.Spilled = false;
}

void TCacheMgr::Invalidate(uint32_t Address) {
  if (TCachePage* p = hash_.Find(Address & PageMask)) Forget(*p);
}

void TCacheMgr::DropTablePages(uint32_t TableID) {
  ++DropEpoch;
  for (auto& up : pages_) {
    TCachePage& p = *up;
    // A Dirty page holds a change of the running transaction or batch that the file does not
    // have yet: it stays.
    if (p.State != cpsClean || p.TableID != TableID) continue;
    Forget(p);
  }
}

std::vector<TCachePage*> TCacheMgr::DirtyPages() const {
  std::vector<TCachePage*> out;
  for (auto& up : pages_)
    if (up->State == cpsDirty) out.push_back(up.get());
  return out;
}

void TCacheMgr::MarkCommitted() {
  std::vector<TCachePage*> dirty;
  for (auto& up : pages_) {
    up->Spilled = false;
    if (up->State == cpsDirty) dirty.push_back(up.get());
  }
  MakeClean(dirty);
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
    if (pages_[i]->State == cpsEmpty) {
      drop[i] = true;
      --excess;
    }
  for (TCachePage* p = cleanHead_; excess > 0 && p; p = p->LruNext, --excess) drop[p->Index] = true;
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
      if (p.State == cpsClean) UnlinkClean(p);
      continue;
    }
    p.Index = static_cast<uint32_t>(kept.size());
    if (p.State == cpsEmpty) AddEmpty(p.Index);
    kept.push_back(std::move(pages_[i]));
  }
  const size_t dropped = pages_.size() - kept.size();
  pages_ = std::move(kept);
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
    for (auto& up : pages_) {
      TCachePage& p = *up;
      p.Spilled = false;
      if (p.State != cpsDirty) continue;
      writeProc_(p.Data.data(), p.PageAddress, p.TableID, p.AccessFlags);
      written.push_back(&p);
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
  for (auto& up : pages_) {
    TCachePage& p = *up;
    if (p.State == cpsDirty || p.Spilled) Forget(p);
  }
  InTransaction = false;
  ShrinkToBound();
}

void TCacheMgr::Clear() {
  ++DropEpoch;
  pages_.clear();
  hash_.Clear();
  emptyBits_.clear();
  emptyCount_ = 0;
  emptyFrom_ = 0;
  cleanHead_ = cleanTail_ = nullptr;
  InTransaction = false;
}

// ---- Block cache --------------------------------------------------------------------------------

void TCacheBlock::Open() {
  if (BlockSize == 0) RaiseDatabaseError(err::InternalError, "TCacheBlock.Open", "Object not initialized");
  Data.assign(BlockSize, 0);
}

void TCacheBlock::SetBlockSize(uint32_t Value) {
  if (!Data.empty() && Value != BlockSize)
    RaiseDatabaseError(err::InternalError, "TCacheBlock.SetBlockSize",
                       "Cannot set Block size on opened cache Block");
  BlockSize = Value;
}

void TCacheBlockMgr::Open() {
  if (!readProc_) RaiseDatabaseError(10065, "TCacheBlockMgr.Open", "ReadIO");
  if (!writeProc_) RaiseDatabaseError(10065, "TCacheBlockMgr.Open", "WriteIO");
  Clear();
  InTransaction = true;
}

TCacheBlock* TCacheBlockMgr::FindBlock(uint32_t Address) {
  for (auto& b : blocks_) {
    if (b->Address == Address) return b.get();
    if (Address > b->Address && Address < static_cast<uint64_t>(b->Address) + b->BlockSize)
      RaiseDatabaseError(err::ObjectNotFound, "TCacheBlockMgr.FindBlock");
  }
  return nullptr;
}

void TCacheBlockMgr::ReadBlock(void* Buffer, uint32_t Address, uint32_t Size) {
  if (TCacheBlock* b = FindBlock(Address)) {
    if (b->BlockSize != Size) RaiseDatabaseError(err::InternalError, "TCacheBlockMgr.ReadBlock", "CacheBlock invalid");
    std::memcpy(Buffer, b->Data.data(), Size);
    ++Hits;
    return;
  }
  readProc_(Buffer, Address, Size);
  ++Misses;
}

void TCacheBlockMgr::WriteBlock(const void* Buffer, uint32_t Address, uint32_t Size) {
  TCacheBlock* b = FindBlock(Address);
  if (b) {
    if (b->BlockSize != Size) RaiseDatabaseError(err::InternalError, "TCacheBlockMgr.WriteBlock", "CacheBlock invalid");
  } else {
    auto nb = std::make_unique<TCacheBlock>();
    nb->SetBlockSize(Size);
    nb->Open();
    nb->Address = Address;
    if (Log) Log->push_back("Add cache Block");
    b = nb.get();
    blocks_.push_back(std::move(nb));
  }
  std::memcpy(b->Data.data(), Buffer, Size);
  b->State = cpsDirty;
}

void TCacheBlockMgr::Commit() {
  for (auto& b : blocks_)
    if (b->State == cpsDirty) {
      writeProc_(b->Data.data(), b->Address, b->BlockSize);
      b->State = cpsClean;
    }
  Clear();
}

void TCacheBlockMgr::Rollback() { Clear(); }

std::vector<const TCacheBlock*> TCacheBlockMgr::DirtyBlocks() const {
  std::vector<const TCacheBlock*> out;
  for (auto& b : blocks_)
    if (b->State == cpsDirty) out.push_back(b.get());
  return out;
}

void TCacheBlockMgr::Clear() {
  blocks_.clear();
  InTransaction = false;
}

void TCacheBlockMgr::DropBlocksWithin(uint64_t Start, uint64_t End) {
  std::erase_if(blocks_, [&](const std::unique_ptr<TCacheBlock>& b) {
    return b->Address >= Start && static_cast<uint64_t>(b->Address) + b->BlockSize <= End;
  });
}

// ---- TVrkFile ----------------------------------------------------------------------------------

uint32_t TVrkFile::CachePagesFor(uint64_t FileSize) const {
  const uint64_t pages = FileSize / PageSize;
  uint64_t q = pages / 4, r = pages % 4;  // pages / 4, halves to even
  if (r > 2 || (r == 2 && (q & 1))) ++q;
  return static_cast<uint32_t>(std::clamp<uint64_t>(q, 50, 1000));
}

TVrkFile::TVrkFile() {
  pageCache_.SetReadCallback([this](void* B, uint32_t A, uint32_t T, uint8_t F) { InternalReadPage(B, A, T, F); });
  pageCache_.SetWriteCallback(
      [this](const void* B, uint32_t A, uint32_t T, uint8_t F) { InternalWritePage(B, A, T, F); });
  pageCache_.SetSpillCallback([this](const std::vector<TCachePage*>& P) { SpillPages(P); });
  blockCache_.SetReadCallback([this](void* B, uint32_t A, uint32_t S) { InternalRead(B, A, S); });
  blockCache_.SetWriteCallback([this](const void* B, uint32_t A, uint32_t S) { InternalWrite(B, A, S); });
}

TVrkFile::~TVrkFile() {
  try {
    Close();
  } catch (...) {
  }
}

int TVrkFile::Create(const std::string& FileName) {
  Close();
  int fd = plat::file::OpenFile(FileName, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return -1;
  // Replace the file only when no one has it open.
  if (!plat::file::LockRange(fd, plat::file::kShareLockOffset, 1, true) || !plat::file::Truncate(fd, 0)) {
    int e = errno;
    plat::file::CloseFd(fd);
    errno = e;
    return -1;
  }
  // A journal of the file this one replaces must never be replayed over it.
  std::string journal = MakeJournalFileName(FileName);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
    int e = errno;
    plat::file::CloseFd(fd);
    errno = e;
    return -1;
  }
  Handle = fd;
  lockHandle_ = fd;
  fileName_ = FileName;
  return fd;
}

int TVrkFile::OpenVrkFile(const std::string& FileName) {
  const char* caller = "TVrkFile.OpenVrkFile";
  if (PageSize == 0) RaiseDatabaseError(err::InternalError, caller, "Database page size not set on opening");
  if (XORKey.empty()) RaiseDatabaseError(err::InternalError, caller, "Crypt key not set before opening");
  CloseHandles();  // keeps the keys just checked
  int flags = 0;
  if (Readable && Writable) flags |= O_RDWR;
  else if (Writable) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  int fd = plat::file::OpenFile(FileName, flags);
  if (fd < 0)
    RaiseDatabaseError(err::CannotOpenFile, caller, "Unable to open file. Error type of: " + GetSystemErrorText(errno));
  // Locks on the database file need a writable descriptor.
  int lockFd = fd;
  if ((flags & O_ACCMODE) != O_RDWR) {
    int rw = plat::file::OpenFile(FileName, O_RDWR);
    if (rw >= 0) lockFd = rw;
  }
  // The share mode: a shared lock for a shared open, an exclusive one when others are denied.
  bool exclusive = ShareDenyRead || ShareDenyWrite;
  bool shared = plat::file::LockRange(lockFd, plat::file::kShareLockOffset, 1, exclusive);
  if (!shared && errno == EBADF) shared = plat::file::LockRange(lockFd, plat::file::kShareLockOffset, 1, false);
  if (!shared) {
    int e = errno;
    if (lockFd != fd) plat::file::CloseFd(lockFd);
    plat::file::CloseFd(fd);
    std::string text = (e == EAGAIN || e == EACCES)
                           ? "The process cannot access the file because it is being used by another process."
                           : GetSystemErrorText(e);
    RaiseDatabaseError(err::CannotOpenFile, caller, "Unable to open file. Error type of: " + text);
  }
  Handle = fd;
  lockHandle_ = lockFd;
  fileName_ = FileName;
  int64_t size = plat::file::FileSize(fd);
  int cachePages = static_cast<int>(CachePagesFor(size > 0 ? static_cast<uint64_t>(size) : 0));
  pageCache_.TransactionLimit = EngineSettings().TransactionCacheLimit;
  pageCache_.Open(cachePages, PageSize);
  PageBuffer.assign(PageSize, 0);
  journal_.Attach(FileName, fd, PageSize, Writable);
  return fd;
}

void TVrkFile::Close() {
  bool synced = CloseHandles();
  XORKey.clear();
  BlowKey.clear();
  if (!synced) RaiseDatabaseError(err::DiskWriteFailure, "TVrkFile.Close", "Unable to flush the file to disk");
}

// Closes the file; false when its last data sync failed. An unfinished transaction's
// journal is cut; a committed one that could not be applied stays for recovery.
bool TVrkFile::CloseHandles() {
  if (journal_.Active() && !broken_) journal_.Abandon();
  journal_.Detach();
  pageCache_.Clear();
  blockCache_.Clear();
  staging_ = inTransaction_ = false;
  batchDepth_ = 0;
  batchMarks_.clear();
  batchFailed_ = false;
  outdated_ = false;
  spilled_.clear();
  LogicalSize = 0;
  bool synced = true;
  if (Handle >= 0) {
    if (Writable && !broken_) synced = plat::file::SyncData(Handle);
    if (lockHandle_ != Handle) plat::file::CloseFd(lockHandle_);
    plat::file::CloseFd(Handle);
  }
  broken_ = false;
  Handle = -1;
  lockHandle_ = -1;
  PageBuffer.clear();
  return synced;
}

void TVrkFile::SetXORKeyBuf(const void* Key, size_t Len) {
  if (IsOpen()) RaiseDatabaseError(err::InternalError, "TVrkFile.SetXORKeyBuf", "Cannot set Crypt key on an opened file");
  const auto* k = static_cast<const uint8_t*>(Key);
  XORKey.assign(k, k + Len);
}

void TVrkFile::SetBlowKeyBuf(const void* Key, size_t Len) {
  // A key the cipher cannot take is refused; the previous key is never kept in its place.
  const auto* k = static_cast<const uint8_t*>(Key);
  std::vector<uint8_t> key(k, k + Len);
  TBlowfishContext ctx;
  if (!BlowfishInit(ctx, key.data(), static_cast<int>(8 * Len), nullptr))
    RaiseDatabaseError(err::KeySizeTooLarge, "TVrkFile.SetBlowKeyBuf");
  BlowKey = std::move(key);
  Blowfish = ctx;
}

void TVrkFile::CheckTableID(uint32_t TableID) const {
  // Its owner value in the page map would read as a free entry.
  if (TableID > kMaxTableID) throw std::logic_error("Invalid table id");
}

void TVrkFile::CheckUsable(const char* Caller) const {
  if (broken_) RaiseDatabaseError(9222, Caller, "A commit could not be completed; close and open the database again");
}

void TVrkFile::SeekAndRead(void* Buffer, uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags) {
  CheckUsable("TVrkFile.SeekAndRead");
  CheckTableID(TableID);
  if ((AccessFlags & afCached) && (CacheEnabled || staging_))
    pageCache_.Read(Buffer, TableID, Size, Address, AccessFlags);
  else
    RawRead(Buffer, Address, Size);
}

void TVrkFile::SeekAndWrite(const void* Buffer, uint32_t Address, uint32_t Size, uint32_t TableID,
                            uint8_t AccessFlags) {
  CheckUsable("TVrkFile.SeekAndWrite");
  CheckTableID(TableID);
  if ((AccessFlags & afCached) && (CacheEnabled || staging_)) {
    if (staging_) {
      ++stagedWrites_;
      // Raw blocks inside pages this write replaces whole would otherwise be written
      // over the new pages at commit.
      uint64_t first = (static_cast<uint64_t>(Address) + PageSize - 1) / PageSize * PageSize;
      uint64_t end = (static_cast<uint64_t>(Address) + Size) / PageSize * PageSize;
      if (end > first) blockCache_.DropBlocksWithin(first, end);
    }
    pageCache_.Write(Buffer, TableID, Size, Address, AccessFlags);
  } else {
    RawWrite(Buffer, Address, Size);
  }
}

uint8_t* TVrkFile::SeekAndReadVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size) {
  CheckUsable("TVrkFile.SeekAndReadVrkFileByRef");
  CheckTableID(TableID);
  if (!((AccessFlags & afCached) && (CacheEnabled || staging_)))
    throw std::logic_error("SeekAndReadVrkFileByRef failed to access cache");
  return pageCache_.ReadCacheByRef(TableID, Size, Address, AccessFlags);
}

void TVrkFile::SeekAndWriteVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size) {
  CheckUsable("TVrkFile.SeekAndWriteVrkFileByRef");
  CheckTableID(TableID);
  if (!((AccessFlags & afCached) && (CacheEnabled || staging_)))
    throw std::logic_error("SeekAndWriteVrkFileByRef accessed in error");
  if (staging_) ++stagedWrites_;
  pageCache_.WriteCacheByRef(TableID, Size, Address, AccessFlags);
}

uint32_t TVrkFile::SeekAndAppendVrkFile(const void* Buffer, uint32_t Size, uint8_t AccessFlags, uint32_t TableID) {
  CheckUsable("TVrkFile.SeekAndAppendVrkFile");
  uint64_t address = FileSize();
  if (address + Size > kFileSizeLimit)
    RaiseDatabaseError(err::FileSizeLimit, "TVrkFile.SeekAndAppendVrkFile");
  if (staging_) {
    SeekAndWrite(Buffer, static_cast<uint32_t>(address), Size, TableID, AccessFlags);
    LogicalSize = address + Size;
    return static_cast<uint32_t>(address);
  }
  try {
    SeekAndWrite(Buffer, static_cast<uint32_t>(address), Size, TableID, AccessFlags);
  } catch (...) {
    // A partly written append would leave the file off its page boundary; the error
    // already being raised tells the caller.
    plat::file::Truncate(Handle, address);
    throw;
  }
  return static_cast<uint32_t>(address);
}

void TVrkFile::RawRead(void* Buffer, uint32_t Address, uint32_t Size) {
  CheckUsable("TVrkFile.RawRead");
  if (staging_) blockCache_.ReadBlock(Buffer, Address, Size);
  else InternalRead(Buffer, Address, Size);
}

void TVrkFile::RawWrite(const void* Buffer, uint32_t Address, uint32_t Size) {
  CheckUsable("TVrkFile.RawWrite");
  if (staging_) {
    ++stagedWrites_;
    blockCache_.WriteBlock(Buffer, Address, Size);
  } else {
    InternalWrite(Buffer, Address, Size);
  }
}

void TVrkFile::WritePageRaw(uint32_t Address, const void* Buffer) {
  RawWrite(Buffer, Address, PageSize);
  if (!staging_) pageCache_.Invalidate(Address);
}

uint64_t TVrkFile::PhysicalSize() const {
  int64_t s = plat::file::FileSize(Handle);
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// While writes are held, LogicalSize is the end of the appends held (0 before the first).
// The physical size counts too: another connection may have grown the file since this
// transaction or batch began, and the first append (under the header lock, which then stays
// held to the end) must come after its pages.
uint64_t TVrkFile::FileSize() const {
  return staging_ ? std::max(LogicalSize, PhysicalSize()) : PhysicalSize();
}

void TVrkFile::InternalRead(void* Buffer, uint32_t Address, uint32_t Size) {
  if (Handle < 0) RaiseDatabaseError(8450, "TVrkFile.InternalRead", "Unable to seek for file read operation");
  if (plat::file::ReadAt(Handle, Buffer, Size, Address) != Size)
    RaiseDatabaseError(err::DiskReadFailure, "TVrkFile.InternalRead", "Unable to complete file read operation");
}

void TVrkFile::InternalWrite(const void* Buffer, uint32_t Address, uint32_t Size) {
  if (Handle < 0) RaiseDatabaseError(8450, "TVrkFile.InternalWrite", "Unable to seek for file write operation");
  if (plat::file::WriteAt(Handle, Buffer, Size, Address) != Size)
    RaiseDatabaseError(err::DiskWriteFailure, "TVrkFile.InternalWrite", "Unable to complete file write operation");
}

void TVrkFile::Crypt(const void* Source, void* Dest, uint32_t TableID, uint8_t AccessFlags, bool Encrypt) {
  if (AccessFlags & afXOR) {
    XORBuffer(Source, Dest, XORKey.data(), PageSize, XORKey.size(), TableID);
  } else {
    if (Encrypt) BlowfishEncryptCFB8(Blowfish, Source, Dest, PageSize);
    else BlowfishDecryptCFB8(Blowfish, Source, Dest, PageSize);
    BlowfishReset(Blowfish);  // every page starts from the IV
  }
}

void TVrkFile::InternalReadPage(void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags) {
  if (Handle < 0) RaiseDatabaseError(8450, "TVrkFile.InternalReadPage", "Unable to seek for file read operation");
  bool crypt = AccessFlags & (afXOR | afBlowfish);
  void* target = crypt ? PageBuffer.data() : Buffer;
  auto spilled = staging_ ? spilled_.find(Address) : spilled_.end();
  if (spilled != spilled_.end())
    journal_.ReadBack(spilled->second.Offset, target, PageSize, "TVrkFile.InternalReadPage");
  else if (plat::file::ReadAt(Handle, target, PageSize, Address) != PageSize)
    RaiseDatabaseError(err::DiskReadFailure, "TVrkFile.InternalReadPage", "Unable to complete file read operation");
  if (crypt) Crypt(PageBuffer.data(), Buffer, TableID, AccessFlags, false);
}

void TVrkFile::InternalWritePage(const void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags) {
  if (Handle < 0) RaiseDatabaseError(8450, "TVrkFile.InternalWritePage", "Unable to seek for file write operation");
  const void* source = Buffer;
  if (AccessFlags & (afXOR | afBlowfish)) {
    Crypt(Buffer, PageBuffer.data(), TableID, AccessFlags, true);
    source = PageBuffer.data();
  }
  if (plat::file::WriteAt(Handle, source, PageSize, Address) != PageSize)
    RaiseDatabaseError(err::DiskWriteFailure, "TVrkFile.InternalWritePage", "Unable to complete file write operation");
}

// ---- Transactions and batches -------------------------------------------------------------

namespace {
const char* const kTransactionFailed =
    "A write of this transaction failed part-way: the transaction can only be rolled back";
}

void TVrkFile::StartStaging() {
  pageCache_.StartTransaction();
  blockCache_.Open();
  LogicalSize = 0;
  spilled_.clear();
  staging_ = true;
}

void TVrkFile::EndStaging() {
  LogicalSize = 0;
  spilled_.clear();
  staging_ = false;
  batchDepth_ = 0;
  batchMarks_.clear();
  batchFailed_ = false;
}

void TVrkFile::StartTransaction() {
  CheckUsable("TVrkFile.StartTransaction");
  if (staging_) RaiseDatabaseError(err::TransactionActive, "TVrkFile.StartTransaction");
  StartStaging();
  inTransaction_ = true;
}

void TVrkFile::Commit() {
  if (!inTransaction_) RaiseDatabaseError(err::NoTransaction, "TVrkFile.Commit");
  if (batchFailed_) RaiseDatabaseError(9222, "TVrkFile.Commit", kTransactionFailed);
  CommitStaging("TVrkFile.Commit");
  inTransaction_ = false;
  batchDepth_ = 0;
  batchMarks_.clear();
}

void TVrkFile::Rollback() {
  if (!inTransaction_) RaiseDatabaseError(err::NoTransaction, "TVrkFile.Rollback");
  RollbackStaging();
  inTransaction_ = false;
  batchDepth_ = 0;
  batchMarks_.clear();
}

namespace {
const char* const kBatchFailed = "A step of the change failed: nothing of the change was written";
}

void TVrkFile::BeginBatch() {
  CheckUsable("TVrkFile.BeginBatch");
  if (batchFailed_ && inTransaction_) RaiseDatabaseError(9222, "TVrkFile.BeginBatch", kTransactionFailed);
  if (batchFailed_) RaiseDatabaseError(err::InternalError, "TVrkFile.BeginBatch", kBatchFailed);
  if (!staging_) StartStaging();
  ++batchDepth_;
  batchMarks_.push_back(stagedWrites_);
}

void TVrkFile::EndBatch() {
  if (batchDepth_ == 0) return;  // cancelled already
  --batchDepth_;
  batchMarks_.pop_back();
  if (batchDepth_ > 0 || inTransaction_) return;
  try {
    if (batchFailed_) RaiseDatabaseError(err::InternalError, "TVrkFile.EndBatch", kBatchFailed);
    CommitStaging("TVrkFile.EndBatch");
  } catch (...) {
    if (staging_) {  // still open: CancelBatch drops it
      batchDepth_ = 1;
      batchMarks_.push_back(stagedWrites_);
    }
    throw;
  }
}

// An inner batch (or one inside a transaction) ends without dropping anything: when it had
// written, the outer batch holds half of it and can no longer commit (the outer one's
// EndBatch raises; its CancelBatch drops everything). Likewise a transaction holding half a
// batch refuses new batches and its commit until it is rolled back.
void TVrkFile::CancelBatch() {
  if (batchDepth_ == 0) return;
  if (inTransaction_ || batchDepth_ > 1) {
    const bool wrote = stagedWrites_ != batchMarks_.back();
    --batchDepth_;
    batchMarks_.pop_back();
    if (wrote) batchFailed_ = true;
    return;
  }
  RollbackStaging();
}

void TVrkFile::CommitStaging(const char* Caller) {
  CheckUsable(Caller);
  if (outdated_) RefuseOutdated(Caller);
  try {
    WriteTransaction();
  } catch (...) {
    pageCache_.InTransaction = true;
    blockCache_.InTransaction = true;
    throw;
  }
  EndStaging();
}

void TVrkFile::RollbackStaging() {
  // A spilled page read back from the journal is Clean in the cache but holds the dropped image.
  for (const auto& spilled : spilled_) pageCache_.Invalidate(spilled.first);
  pageCache_.Rollback();
  blockCache_.Rollback();
  if (journal_.Active() && !broken_) journal_.Abandon();
  EndStaging();
  outdated_ = false;
}

namespace {
const char* const kOutdated =
    "A commit of another connection was completed first: these changes were made on an older state "
    "of the file and were not written; make them again";
}

void TVrkFile::BeginJournal(uint64_t SizeBefore, uint64_t SizeAfter, const char* Caller) {
  if (!journal_.Begin(SizeBefore, SizeAfter, Caller)) RefuseOutdated(Caller);
}

// Whatever this connection read before the replay may be older than the file: every cached
// page but the transaction's own goes now (those go with its rollback), and the transaction
// or batch is refused. Run again after its rollback, it reads the file as it now is.
void TVrkFile::RefuseOutdated(const char* Caller) {
  outdated_ = true;
  pageCache_.DropUnchanged();
  RaiseDatabaseError(err::LockTimeout, Caller, kOutdated);
}

// Pages every one Dirty when the transaction needs another: their enciphered images go to
// the journal, from where a later miss reads them back and the commit applies them. A page
// spilled before takes its record's place again, so the journal grows only with new pages;
// the records' CRCs wait for the commit (a page may be spilled many times).
void TVrkFile::SpillPages(const std::vector<TCachePage*>& Pages) {
  const char* caller = "TVrkFile.SpillPages";
  if (!staging_ || Handle < 0 || !Writable)
    RaiseDatabaseError(9473, "TCacheMgr.GetNextEmptyPage", "The transaction has outgrown the page cache limit");
  if (!journal_.Active()) BeginJournal(PhysicalSize(), std::max(LogicalSize, PhysicalSize()), caller);
  std::vector<std::pair<uint32_t, TSpilled>> placed;
  for (TCachePage* p : Pages) {
    const void* bytes = p->Data.data();
    if (p->AccessFlags & (afXOR | afBlowfish)) {
      Crypt(p->Data.data(), PageBuffer.data(), p->TableID, p->AccessFlags, true);
      bytes = PageBuffer.data();
    }
    auto known = spilled_.find(p->PageAddress);
    if (known != spilled_.end()) {
      journal_.Rewrite(known->second.Record, known->second.Offset, p->PageAddress, bytes, PageSize, caller, false);
    } else {
      const uint32_t record = journal_.Records();
      placed.emplace_back(p->PageAddress, TSpilled{journal_.Append(p->PageAddress, bytes, PageSize, false), record});
    }
  }
  journal_.Flush(caller);
  for (auto& [address, spill] : placed) spilled_[address] = spill;
}

// Writes out a transaction or batch, all or nothing:
// 1. the journal: a header, then the images of the Dirty pages (enciphered as on disk) in
//    cache order and of the raw blocks in order, split at page boundaries; a Dirty page
//    spilled before rewrites its record in place instead (a page has one record, and the raw
//    blocks still come after every page's);
// 2. a growing file's new size is reserved (a full disk shows here, before anything is
//    committed);
// 3. the commit record and a data sync of the journal: the commit point;
// 4. the images go to the database (spilled pages no longer Dirty in the cache first, read
//    back from the journal), a data sync, and the journal is cut to 0 bytes. The cut becomes
//    durable with the next commit's journal sync, before that commit writes the database (a
//    lone write outside a transaction or batch makes no promise across a power cut either).
// A failure before the commit point leaves the database as it was and the transaction
// active; after it the journal stays for recovery and the file refuses work (9222).
void TVrkFile::WriteTransaction() {
  const char* caller = "TVrkFile.Commit";
  std::vector<TCachePage*> pages = pageCache_.DirtyPages();
  std::vector<const TCacheBlock*> blocks = blockCache_.DirtyBlocks();
  const uint64_t physical = PhysicalSize();
  const uint64_t sizeAfter = std::max(LogicalSize, physical);
  if (pages.empty() && blocks.empty() && spilled_.empty() && sizeAfter == physical) {
    pageCache_.MarkCommitted();
    blockCache_.Clear();
    return;
  }
  struct TImage {
    uint32_t Address;
    uint32_t Length;
    const uint8_t* Bytes;
    const TSpilled* Spill;  // the page's record when it was spilled before
  };
  std::vector<uint8_t> enciphered;
  std::vector<TImage> images;
  size_t crypted = 0;
  for (TCachePage* p : pages)
    if (p->AccessFlags & (afXOR | afBlowfish)) ++crypted;
  enciphered.resize(crypted * PageSize);
  crypted = 0;
  for (TCachePage* p : pages) {
    const uint8_t* bytes = p->Data.data();
    if (p->AccessFlags & (afXOR | afBlowfish)) {
      uint8_t* out = enciphered.data() + crypted++ * PageSize;
      Crypt(p->Data.data(), out, p->TableID, p->AccessFlags, true);
      bytes = out;
    }
    auto spill = spilled_.find(p->PageAddress);
    images.push_back({p->PageAddress, PageSize, bytes, spill == spilled_.end() ? nullptr : &spill->second});
  }
  for (const TCacheBlock* b : blocks) {
    uint32_t done = 0;
    while (done < b->BlockSize) {
      uint32_t at = b->Address + done;
      uint32_t n = std::min(b->BlockSize - done, PageSize - at % PageSize);
      images.push_back({at, n, b->Data.data() + done, nullptr});
      done += n;
    }
  }

  const bool began = journal_.Active();
  BeginJournal(physical, sizeAfter, caller);
  const TJournal::TMark mark = journal_.Mark();
  bool reserved = false;
  try {
    for (const TImage& im : images) {
      if (im.Spill) journal_.Rewrite(im.Spill->Record, im.Spill->Offset, im.Address, im.Bytes, im.Length, caller);
      else journal_.Append(im.Address, im.Bytes, im.Length);
    }
    if (sizeAfter > physical) {
      reserved = true;  // even a failed reservation may have grown the file
      int e = plat::file::Reserve(Handle, physical, sizeAfter - physical);
      if (e != 0)
        RaiseDatabaseError(err::DiskWriteFailure, caller,
                           "Unable to reserve space for the transaction: " + GetSystemErrorText(e));
    }
    journal_.Commit(sizeAfter, caller);
  } catch (...) {
    if (reserved) plat::file::Truncate(Handle, physical);
    if (began) journal_.RollbackTo(mark);
    else journal_.Abandon();
    throw;
  }

  // Committed: from here on a failure leaves the journal to recovery.
  try {
    std::vector<uint8_t> page(PageSize);
    for (auto& [address, spill] : spilled_) {
      const TCachePage* cached = pageCache_.FindPage(address);
      if (cached && cached->State == cpsDirty) continue;  // among the images
      journal_.ReadBack(spill.Offset, page.data(), PageSize, caller);
      if (plat::file::WriteAt(Handle, page.data(), PageSize, address) != PageSize)
        RaiseDatabaseError(err::DiskWriteFailure, caller, "Unable to complete file write operation");
    }
    for (const TImage& im : images)
      if (plat::file::WriteAt(Handle, im.Bytes, im.Length, im.Address) != im.Length)
        RaiseDatabaseError(err::DiskWriteFailure, caller, "Unable to complete file write operation");
    if (!plat::file::SyncData(Handle))
      RaiseDatabaseError(err::DiskWriteFailure, caller, "Unable to flush the file to disk");
    journal_.Cut(caller);
  } catch (const EVrkDatabaseError& e) {
    broken_ = true;
    if (e.ErrorCode() == err::DiskWriteFailure) throw;
    RaiseDatabaseError(err::DiskWriteFailure, caller, e.CustomMsg());
  }
  // The bound follows the file as at open; the cache shrinks back to it.
  pageCache_.MaxPages = CachePagesFor(sizeAfter);
  pageCache_.MarkCommitted();
  blockCache_.Clear();
}

void TVrkFile::SetJournalLock(int LockFd, int RetryMaximum, int RetryInterval) {
  journal_.SetLock(LockFd, RetryMaximum, RetryInterval);
}

void TVrkFile::CheckJournal(bool OnlyWhenMarked) {
  if (Handle < 0 || broken_ || journal_.Active()) return;
  if (OnlyWhenMarked && !journal_.MayNeedRecovery()) return;
  if (journal_.Recover("TVrkFile.CheckJournal") == TJournal::TRecovery::Replayed) pageCache_.DropUnchanged();
}

void TVrkFile::Sync(const char* Caller) {
  if (Handle >= 0 && !plat::file::SyncData(Handle))
    RaiseDatabaseError(err::DiskWriteFailure, Caller, "Unable to flush the file to disk");
}

bool TVrkFile::LockBytes(uint64_t Start, uint64_t Length) {
  bool ok = plat::file::LockRange(lockHandle_, Start, Length, true);
  if (!ok) DBLogger().Log("TVrkFile.LockBytes", "Lock on the database file not obtained: " + GetSystemErrorText(errno));
  return ok;
}

void TVrkFile::UnlockBytes(uint64_t Start, uint64_t Length) { plat::file::UnlockRange(lockHandle_, Start, Length); }

bool TVrkFile::CopyVrkFile(const std::string& Target) {
  const char* caller = "TVrkFile.CopyVrkFile";
  if (Handle < 0) RaiseDatabaseError(err::CannotOpenFile, caller);
  int out = plat::file::OpenFile(Target, O_WRONLY | O_CREAT, 0666);
  if (out < 0)
    RaiseDatabaseError(err::CannotOpenFile, caller, "Unable to open file. Error type of: " + GetSystemErrorText(errno));
  // Emptying the target first would destroy the database when the target is the file itself.
  struct stat src, dst;
  if (::fstat(Handle, &src) != 0 || ::fstat(out, &dst) != 0 ||
      (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) || !plat::file::Truncate(out, 0)) {
    plat::file::CloseFd(out);
    RaiseDatabaseError(8450, caller, "The file could not be copied correctly");
  }
  std::vector<uint8_t> piece(4096);
  uint64_t at = 0;
  bool ok = true;
  for (;;) {
    size_t n = plat::file::ReadAt(Handle, piece.data(), piece.size(), at);
    if (n > 0 && plat::file::WriteAt(out, piece.data(), n, at) != n) {
      ok = false;
      break;
    }
    at += n;
    if (n < piece.size()) break;
  }
  int64_t copied = plat::file::FileSize(out);
  plat::file::CloseFd(out);
  if (!ok || copied < 0 || static_cast<uint64_t>(copied) != FileSize())
    RaiseDatabaseError(8450, caller, "The file could not be copied correctly");
  return true;
}

}  // namespace sarnov
