#include "engine/core/storage/vrkBlockIO.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Stream.h"

namespace sarnov {

using bytes::GetU32;
using bytes::PutU32;

// ---- TBaseIOInterface ---------------------------------------------------------------------------

void TBaseIOInterface::Open() { Owner = static_cast<uint16_t>(TableID * 16 + Usage); }
void TBaseIOInterface::Empty(bool) { RaiseDatabaseError(10065, "TBaseIOInterface.Empty"); }
uint32_t TBaseIOInterface::AllocateNewAddress(uint32_t, const void*) {
  RaiseDatabaseError(10065, "TBaseIOInterface.AllocateNewAddress");
}
void TBaseIOInterface::ReleaseBlock(uint32_t, uint32_t) { RaiseDatabaseError(10065, "TBaseIOInterface.ReleaseBlock"); }
void TBaseIOInterface::WriteBlock(uint32_t, uint32_t, const void*) {
  RaiseDatabaseError(10065, "TBaseIOInterface.WriteBlock");
}
void TBaseIOInterface::WriteBlockByRef(uint32_t, uint32_t) {}
void TBaseIOInterface::ReadBlock(uint32_t, uint32_t, void*) {}
TBlockRef TBaseIOInterface::ReadBlockByRef(uint32_t, uint32_t) { return TBlockRef(); }
void TBaseIOInterface::WriteBlockPart(uint32_t Address, uint32_t Size, const void* Buffer, uint32_t, uint32_t) {
  WriteBlock(Address, Size, Buffer);
}
uint64_t TBaseIOInterface::WriteBlockParts(uint32_t Address, uint32_t Size, const void* Buffer, const TBlockPart* Parts,
                                           size_t Count) {
  if (Count == 0) WriteBlock(Address, Size, Buffer);
  for (size_t i = 0; i < Count; ++i) WriteBlockPart(Address, Size, Buffer, Parts[i].From, Parts[i].To);
  return WrittenVersion(Address, Size);
}
void TBaseIOInterface::WriteBlockHeader(uint32_t, uint32_t, const void*) {
  RaiseDatabaseError(10065, "TBaseIOInterface.WriteBlockHeader");
}
void TBaseIOInterface::ReadBlockHeader(uint32_t, uint32_t, void*) {}
void TBaseIOInterface::ListAllocatedFixedBlocks(std::vector<uint32_t>& List) { List.clear(); }
bool TBaseIOInterface::IsBlock(uint32_t) { return false; }
uint32_t TBaseIOInterface::NextBlock(uint32_t) { return 0; }
bool TBaseIOInterface::ContainsBlock(uint32_t) { return false; }
bool TBaseIOInterface::ContainsBlocks(const uint8_t* First, size_t Count, size_t Stride) {
  for (size_t i = 0; i < Count; ++i)
    if (!ContainsBlock(bytes::GetU32(First + i * Stride))) return false;
  return true;
}
void TBaseIOInterface::DropCachedPages(uint32_t) {}
bool TBaseIOInterface::CanReadByRef(uint32_t, uint32_t) const { return false; }
uint64_t TBaseIOInterface::LoadStamp(uint32_t, uint32_t) const { return 1; }

// ---- TDiskIOInterface ---------------------------------------------------------------------------

namespace {
const char* const kAllocCaller = "TDiskIOInterface.AllocateNewAddress";
const char* const kReleaseCaller = "TDiskIOInterface.ReleaseBlock";
const char* const kNotSet = "DiskIOInterface - non global first empty not set";
}  // namespace

// A global store's FirstEmpty is loaded under the header write lock, and written back with
// the header at the end of a successful change; the lock goes at the end when it was not
// held before. Owner-kept stores need a validated FirstEmpty from their table.
class TDiskIOInterface::TFirstEmptyScope {
public:
  TFirstEmptyScope(TDiskIOInterface& S, const char* Caller) : s_(S), caller_(Caller) {
    if (s_.GlobalHdrItem == 0) {
      s_.CheckOwnerFirstEmpty(Caller);
      return;
    }
    had_ = s_.DiskMgr->HeaderLocked;
    if (!s_.DiskMgr->HeaderWriteLocked) s_.DiskMgr->LockHeader();
    locked_ = true;
    try {
      s_.LoadGlobalFirstEmpty(Caller);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TFirstEmptyScope() { Release(); }
  void Done() {
    if (!locked_) return;
    s_.StoreGlobalFirstEmpty(caller_);
    if (s_.DiskMgr->GlobalHdr->Modified) s_.DiskMgr->WriteHeader();
    locked_ = false;
    if (!had_) s_.DiskMgr->UnlockHeader();
  }

private:
  void Release() noexcept {
    if (!locked_) return;
    locked_ = false;
    if (had_) return;
    try {
      s_.DiskMgr->UnlockHeader();
    } catch (...) {
    }
  }
  TDiskIOInterface& s_;
  const char* caller_;
  bool had_ = false;
  bool locked_ = false;
};

void TDiskIOInterface::Open() {
  const char* caller = "TDiskIOInterface.Open";
  if (!DiskMgr) RaiseDatabaseError(err::InternalError, caller, "Unable to open Disk IOInterface - DiskMgr is null");
  if (Usage == 0) RaiseDatabaseError(err::InternalError, caller, "Unable to open Disk IOInterface - Usage is not set");
  if (BlockSize == 0) RaiseDatabaseError(err::InternalError, caller, "Unable to open Disk IOInterface - Block size is 0");
  // A free block carries its run at offsets 8 to 15.
  if (BlockSize < 16)
    RaiseDatabaseError(err::InternalError, caller, "Unable to open Disk IOInterface - Block size is too small");
  if (Scratch.empty()) Scratch.assign(2 * static_cast<size_t>(BlockSize), 0);
  else DBLogger().Log("DiskInterface", Format("Open- BlockSize %d FirstEmpty %d", {BlockSize, FirstEmpty}));
  TBaseIOInterface::Open();
}

void TDiskIOInterface::Close() {
  Scratch.clear();
  Scratch.shrink_to_fit();
}

void TDiskIOInterface::CheckOpen(const char* Caller) const {
  if (!DiskMgr || Scratch.empty())
    RaiseDatabaseError(err::ObjectNotInitialized, Caller, "The block store is not open");
}

uint32_t TDiskIOInterface::LoadGlobalFirstEmpty(const char* Caller) {
  if (GlobalHdrItem == 0)
    RaiseDatabaseError(err::InternalError, kAllocCaller, "Unable to get a global first empty. Not a global interface");
  (void)Caller;
  FirstEmpty = DiskMgr->GlobalHdr->GetHdrItem(GlobalHdrItem);
  FirstEmptyValidated = true;
  return FirstEmpty;
}

void TDiskIOInterface::StoreGlobalFirstEmpty(const char* Caller) {
  (void)Caller;
  if (!FirstEmptyValidated)
    RaiseDatabaseError(err::InternalError, kReleaseCaller, "Attempt to write non validated first empty to global header");
  DiskMgr->GlobalHdr->SetHdrItem(GlobalHdrItem, FirstEmpty);
}

void TDiskIOInterface::CheckOwnerFirstEmpty(const char* Caller) const {
  if (!FirstEmptyValidated) RaiseDatabaseError(err::InternalError, Caller, kNotSet);
}

uint64_t TDiskIOInterface::FileEnd() const { return DiskMgr->File.FileSize(); }

// Whether [Address, Address + Length) lies inside the file. A size seen before answers
// most questions without asking the system; files only shrink at a rollback.
bool TDiskIOInterface::InsideFile(uint64_t Address, uint64_t Length) {
  if (knownEndRollbacks_ != DiskMgr->RollbackCount || DiskMgr->File.Staging() != knownEndInTransaction_) {
    knownEnd_ = 0;
    knownEndRollbacks_ = DiskMgr->RollbackCount;
    knownEndInTransaction_ = DiskMgr->File.Staging();
  }
  if (Address + Length <= knownEnd_) return true;
  knownEnd_ = FileEnd();
  return Address + Length <= knownEnd_;
}

bool TDiskIOInterface::ContainsBlock(uint32_t Address) {
  if (!DiskMgr || BlockSize == 0 || Address == 0) return false;
  if (!InsideFile(Address, BlockSize)) return false;
  // Requests start on page boundaries, so blocks that divide the page size are aligned.
  const uint32_t page = DiskMgr->PageSize;
  return page % BlockSize != 0 || Address % BlockSize == 0;
}

// The file's blocks as ContainsBlock tells them, at once: the highest address inside the file,
// none 0, each on a block boundary where blocks divide the page size.
bool TDiskIOInterface::ContainsBlocks(const uint8_t* First, size_t Count, size_t Stride) {
  if (Count == 0) return true;
  if (!DiskMgr || BlockSize == 0) return false;
  const bool aligned = DiskMgr->PageSize % BlockSize == 0;
  // Blocks of a size other than a power of two are asked one by one.
  if (aligned && (BlockSize & (BlockSize - 1)) != 0) return TBaseIOInterface::ContainsBlocks(First, Count, Stride);
  const uint32_t mask = aligned ? BlockSize - 1 : 0;
  uint32_t low = UINT32_MAX, high = 0, off = 0;
  for (const uint8_t* p = First, *end = First + Count * Stride; p != end; p += Stride) {
    const uint32_t a = bytes::GetU32(p);
    low = std::min(low, a);
    high = std::max(high, a);
    off |= a & mask;
  }
  return low != 0 && off == 0 && InsideFile(high, BlockSize);
}

bool TDiskIOInterface::CanReadByRef(uint32_t Address, uint32_t Size) const {
  if (!DiskMgr || !(AccessFlags & afCached) || Size == 0) return false;
  const uint32_t page = DiskMgr->PageSize;
  return Address / page == (static_cast<uint64_t>(Address) + Size - 1) / page;
}

// What SeekAndRead would copy from the page cache, with its checks: the file usable, the
// table id valid (this store's ids are below the limit), reads of this store through the cache.
const uint8_t* TDiskIOInterface::CachedBlock(uint32_t Address, uint32_t Size) {
  if (!DiskMgr) return nullptr;
  TVrkFile& file = DiskMgr->File;
  file.CheckUsable("TVrkFile.SeekAndRead");
  if (TableID > kMaxTableID || !file.ReadsThroughCache(AccessFlags)) return nullptr;
  return file.PageCache().CachedBytes(TableID, Size, Address);
}

// The newest drop epoch the cached pages under the block were filled in (any of them read
// again after a drop gives a larger number); 0 when one of them is not in the page cache.
uint64_t TDiskIOInterface::LoadStamp(uint32_t Address, uint32_t Size) const {
  if (!DiskMgr || !(AccessFlags & afCached) || Size == 0) return 0;
  const TCacheMgr& cache = DiskMgr->File.PageCache();
  if (cache.PageSize == 0) return 0;
  const uint64_t end = static_cast<uint64_t>(Address) + Size;
  uint64_t newest = 0;
  for (uint64_t page = Address & cache.PageMask; page < end; page += cache.PageSize) {
    const TCachePage* p = cache.FindPage(static_cast<uint32_t>(page));
    if (!p || p->State == cpsEmpty) return 0;
    newest = std::max(newest, p->Load);
  }
  return newest;
}

uint64_t TDiskIOInterface::PageVersion(uint32_t Address, uint32_t Size) const {
  uint32_t page = 0;
  const TCacheMgr* cache = CacheOfOnePage(Address, Size, page);
  if (!cache) return 0;
  const TCachePage* p = cache->FindPage(page);
  if (!p || p->State == cpsEmpty || p->TableID != TableID) return 0;
  return p->Version;
}

// SeekAndRead's checks, then its read through the page cache without the copy.
const uint8_t* TDiskIOInterface::ReadBlockInPlace(uint32_t Address, uint32_t Size, uint64_t& Version, uint64_t& Load) {
  if (!DiskMgr) return nullptr;
  TVrkFile& file = DiskMgr->File;
  file.CheckUsable("TVrkFile.SeekAndRead");
  if (TableID > kMaxTableID || !file.ReadsThroughCache(AccessFlags)) return nullptr;
  TCacheMgr& cache = file.PageCache();
  if (cache.PageSize == 0) return nullptr;
  return cache.ReadInPlace(TableID, Size, Address, AccessFlags, Version, Load);
}

// A write through the cache gives the page it lands in the cache's next Version last.
uint64_t TDiskIOInterface::WrittenVersion(uint32_t Address, uint32_t Size) const {
  uint32_t page = 0;
  const TCacheMgr* cache = CacheOfOnePage(Address, Size, page);
  return cache ? cache->VersionSerial : 0;
}

const uint8_t* TDiskIOInterface::PageImage(uint32_t Address, uint32_t Size, uint64_t Version, uint64_t& Load) const {
  uint32_t page = 0;
  const TCacheMgr* cache = Version == 0 ? nullptr : CacheOfOnePage(Address, Size, page);
  if (!cache) return nullptr;
  const TCachePage* p = cache->FindPage(page);
  if (!p || p->State == cpsEmpty || p->TableID != TableID || p->Version != Version || p->PageAddress != page) return nullptr;
  Load = p->Load;
  return p->Data.data() + (Address - page);
}

void TDiskIOInterface::KeepAhead(uint32_t Address, uint32_t Size) {
  uint32_t page = 0;
  if (TCacheMgr* cache = CacheOfOnePage(Address, Size, page)) cache->KeepAhead(page);
}

// The page cache a block of Size bytes at Address is read through when it lies inside one of
// its pages (Page: that page's address); nullptr for a store not read through the cache.
TCacheMgr* TDiskIOInterface::CacheOfOnePage(uint32_t Address, uint32_t Size, uint32_t& Page) const {
  if (!DiskMgr || Size == 0 || !DiskMgr->File.ReadsThroughCache(AccessFlags)) return nullptr;
  TCacheMgr& cache = DiskMgr->File.PageCache();
  if (cache.PageSize == 0) return nullptr;
  Page = Address & cache.PageMask;
  if (static_cast<uint64_t>(Address) + Size > static_cast<uint64_t>(Page) + cache.PageSize) return nullptr;
  return &cache;
}

// Blocks of an uncached store go raw (to the block cache in a transaction), always whole.
void TDiskIOInterface::WriteRaw(uint32_t Address, uint32_t Size, const void* Buffer) {
  DiskMgr->WriteBlock(Address, Size, TableID, AccessFlags, Buffer);
}
void TDiskIOInterface::ReadRaw(uint32_t Address, uint32_t Size, void* Buffer) {
  DiskMgr->ReadBlock(Address, Size, TableID, AccessFlags, Buffer);
}

// The head of a free run must read as one: inside the file on a block boundary, bytes 0-7
// zero, a length of at least one block with the whole run inside the file, the next run
// inside the file, and the run's second block (when it has one) free: all zero, or the
// head of this run shortened by one. Leaves the second block zeroed in Scratch.
void TDiskIOInterface::KnowRun(uint32_t Address, uint32_t Next, uint32_t Count, uint64_t ZeroEnd) {
  knownRun_ = {Address, Next, Count, ZeroEnd, LoadStamp(Address, Count > 1 ? 2 * BlockSize : BlockSize)};
}

void TDiskIOInterface::ForgetRunWithin(uint64_t Address, uint64_t Size) {
  if (knownRun_.Load == 0) return;
  const uint64_t from = knownRun_.Address, to = std::max<uint64_t>(knownRun_.ZeroEnd, from + 2ull * BlockSize);
  if (Address < to && Address + Size > from) knownRun_ = {};
}

void TDiskIOInterface::CheckFreeRunHead(uint32_t Address, uint32_t& Next, uint32_t& Count) {
  const char* bad = "Free block run is invalid";
  const TKnownRun& k = knownRun_;
  if (k.Load != 0 && k.Address == Address && (k.Count <= 1 || Address + 2ull * BlockSize <= k.ZeroEnd) &&
      LoadStamp(Address, k.Count > 1 ? 2 * BlockSize : BlockSize) == k.Load) {
    // The head as this store wrote it, its second block still free.
    Next = k.Next;
    Count = k.Count;
    if (Count > 1) std::memset(Scratch.data() + BlockSize, 0, BlockSize);
    return;
  }
  if (!ContainsBlock(Address)) RaiseDatabaseError(err::FileCorrupt, kAllocCaller, bad);
  uint8_t* head = Scratch.data();
  ReadRaw(Address, BlockSize, head);
  for (int i = 0; i < 8; ++i)
    if (head[i] != 0) RaiseDatabaseError(err::FileCorrupt, kAllocCaller, bad);
  Next = GetU32(head + kFreeRunNextOffset);
  Count = GetU32(head + kFreeRunLengthOffset);
  if (Count == 0 || !InsideFile(Address, static_cast<uint64_t>(Count) * BlockSize))
    RaiseDatabaseError(err::FileCorrupt, kAllocCaller, bad);
  if (Next != 0 && !ContainsBlock(Next)) RaiseDatabaseError(err::FileCorrupt, kAllocCaller, bad);
  if (Count > 1) {
    // All zero, or already the head of the shortened run: an allocation that failed after
    // writing it left it so.
    uint8_t* second = Scratch.data() + BlockSize;
    ReadRaw(Address + BlockSize, BlockSize, second);
    const bool shortened = GetU32(second + kFreeRunNextOffset) == Next && GetU32(second + kFreeRunLengthOffset) == Count - 1;
    for (uint32_t i = 0; i < BlockSize; ++i) {
      const bool runField = i >= kFreeRunNextOffset && i < kFreeRunLengthOffset + 4;
      if (second[i] != 0 && !(runField && shortened)) RaiseDatabaseError(err::FileCorrupt, kAllocCaller, bad);
    }
    std::memset(second + kFreeRunNextOffset, 0, 8);
  }
}

uint32_t TDiskIOInterface::TakeFromFreeRun(const void* Data) {
  const uint32_t a = FirstEmpty;
  uint32_t next = 0, count = 0;
  // Blocks from a known free: the head and its second block checked, or more of a run known.
  const uint64_t zeroEnd = knownRun_.Load != 0 && knownRun_.Address == a ? knownRun_.ZeroEnd : 0;
  CheckFreeRunHead(a, next, count);
  knownRun_ = {};
  if (count > 1) {
    // The shortened run's head first (the second block, free): a failure after it leaves
    // a valid run.
    uint8_t* head = Scratch.data() + BlockSize;
    PutU32(head + kFreeRunNextOffset, next);
    PutU32(head + kFreeRunLengthOffset, count - 1);
    WriteRaw(a + BlockSize, BlockSize, head);
  }
  WriteRaw(a, BlockSize, Data);
  FirstEmpty = count > 1 ? a + BlockSize : next;
  if (count > 1) KnowRun(a + BlockSize, next, count - 1, std::max<uint64_t>(zeroEnd, static_cast<uint64_t>(a) + 2ull * BlockSize));
  return a;
}

uint32_t TDiskIOInterface::AllocateRequest(uint32_t Size, const void* Data) {
  const uint32_t page = DiskMgr->PageSize;
  const uint32_t request = GetBestPageRequestSize(Size, page);
  std::vector<uint8_t> buffer(request, 0);
  std::memcpy(buffer.data(), Data, Size);
  const uint32_t runLength = (request - BlockSize) / BlockSize;
  if (runLength > 0) PutU32(buffer.data() + BlockSize + kFreeRunLengthOffset, runLength);
  // An uncached store reads its blocks raw; while writes are held (transaction or batch) a whole-request raw write
  // would be one cached block that no block read can match, so the pages go through the
  // page cache and every block is written raw after them.
  const bool rawBlocks = !(AccessFlags & afCached) && DiskMgr->File.Staging();
  const uint8_t flags = rawBlocks ? afCached : AccessFlags;
  const uint32_t a = DiskMgr->AllocatePages(TableID, flags, Usage, request / page, buffer.data());
  if (rawBlocks)
    for (uint32_t at = 0; at + BlockSize <= request; at += BlockSize) WriteRaw(a + at, BlockSize, buffer.data() + at);
  if (runLength > 0) {
    FirstEmpty = a + BlockSize;
    KnowRun(a + BlockSize, 0, runLength, static_cast<uint64_t>(a) + request);
  }
  return a;
}

uint32_t TDiskIOInterface::AllocateNewAddress(uint32_t Size, const void* Data) {
  CheckOpen(kAllocCaller);
  if (Size > BlockSize) RaiseDatabaseError(err::InternalError, kAllocCaller, "Block request sizes < block size");
  // A whole block is written as given; a shorter one is padded with zeros.
  std::vector<uint8_t> padded;
  const void* block = Data;
  if (!Data || Size < BlockSize) {
    padded.assign(BlockSize, 0);
    if (Data && Size > 0) std::memcpy(padded.data(), Data, Size);
    block = padded.data();
  }
  TFirstEmptyScope scope(*this, kAllocCaller);
  const uint32_t before = FirstEmpty;
  uint32_t a;
  try {
    if (FirstEmpty != 0) a = TakeFromFreeRun(block);
    else if (BlockSize == DiskMgr->PageSize) a = DiskMgr->AllocatePages(TableID, AccessFlags, Usage, 1, block);
    else a = AllocateRequest(BlockSize, block);
    scope.Done();
  } catch (...) {
    FirstEmpty = before;
    throw;
  }
  // The block and the head of the run left behind it were written.
  ForgetChecked(a, 2);
  return a;
}

void TDiskIOInterface::ReleaseBlock(uint32_t Address, uint32_t Size) {
  CheckOpen(kReleaseCaller);
  ForgetChecked(Address, std::max<uint32_t>(1, (Size + BlockSize - 1) / BlockSize));
  ForgetRunWithin(Address, std::max(Size, BlockSize));
  const uint32_t page = DiskMgr->PageSize;
  TFirstEmptyScope scope(*this, kReleaseCaller);
  if (Size >= page && Address % page == 0 && Size % page == 0) {
    if (Address == 0 || !InsideFile(Address, Size))
      RaiseDatabaseError(err::FileCorrupt, kReleaseCaller, "Block address is outside the file");
    DiskMgr->ReleasePages(Address, Size / page);
    scope.Done();
    return;
  }
  const uint32_t n = std::max<uint32_t>(1, (Size + BlockSize - 1) / BlockSize);
  if (!ContainsBlock(Address) || !InsideFile(Address, static_cast<uint64_t>(n) * BlockSize))
    RaiseDatabaseError(err::FileCorrupt, kReleaseCaller, "Block address is outside the file");
  const uint32_t before = FirstEmpty;
  try {
    std::vector<uint8_t> zero(BlockSize, 0);
    for (uint32_t i = 1; i < n; ++i) WriteRaw(Address + i * BlockSize, BlockSize, zero.data());
    PutU32(zero.data() + kFreeRunNextOffset, FirstEmpty);
    PutU32(zero.data() + kFreeRunLengthOffset, n);
    WriteRaw(Address, BlockSize, zero.data());
    FirstEmpty = Address;
    scope.Done();
  } catch (...) {
    FirstEmpty = before;
    throw;
  }
}

void TDiskIOInterface::Empty(bool MatchUsage) {
  CheckOpen("TDiskIOInterface.Empty");
  CheckedNodes.clear();
  knownRun_ = {};
  DiskMgr->ReleaseAllPages(TableID, Usage, MatchUsage);
  FirstEmptyValidated = false;
}

void TDiskIOInterface::WriteBlock(uint32_t Address, uint32_t Size, const void* Buffer) {
  ForgetChecked(Address);
  ForgetRunWithin(Address, Size);
  DiskMgr->WriteBlock(Address, Size, TableID, AccessFlags, Buffer);
}
void TDiskIOInterface::WriteBlockByRef(uint32_t Address, uint32_t Size) {
  ForgetChecked(Address);
  ForgetRunWithin(Address, Size);
  DiskMgr->WriteBlockByRef(Address, Size, TableID, AccessFlags);
}
void TDiskIOInterface::ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) {
  DiskMgr->ReadBlock(Address, Size, TableID, AccessFlags, Buffer);
}
TBlockRef TDiskIOInterface::ReadBlockByRef(uint32_t Address, uint32_t Size) {
  return DiskMgr->ReadBlockByRef(Address, Size, TableID, AccessFlags);
}
// Through the page cache a part goes in as it is; raw blocks are written whole (a block cache
// of writes held matches reads by whole blocks).
void TDiskIOInterface::WriteBlockPart(uint32_t Address, uint32_t Size, const void* Buffer, uint32_t From, uint32_t To) {
  if (!(AccessFlags & afCached) || From >= To || To > Size) {
    WriteBlock(Address, Size, Buffer);
    return;
  }
  ForgetChecked(Address);
  ForgetRunWithin(Address + From, To - From);
  DiskMgr->WriteBlock(Address + From, To - From, TableID, AccessFlags, static_cast<const uint8_t*>(Buffer) + From);
}
// The parts through the page cache in one step; a store not read through it (or a part out of
// the block) writes the whole image as WriteBlockPart does.
uint64_t TDiskIOInterface::WriteBlockParts(uint32_t Address, uint32_t Size, const void* Buffer, const TBlockPart* Parts,
                                           size_t Count) {
  bool parts = (AccessFlags & afCached) && Count > 0;
  uint32_t lo = Size, hi = 0;
  for (size_t i = 0; parts && i < Count; ++i) {
    if (Parts[i].From >= Parts[i].To || Parts[i].To > Size) parts = false;
    lo = std::min(lo, Parts[i].From);
    hi = std::max(hi, Parts[i].To);
  }
  if (!parts) {
    WriteBlock(Address, Size, Buffer);
    return WrittenVersion(Address, Size);
  }
  ForgetChecked(Address);
  ForgetRunWithin(static_cast<uint64_t>(Address) + lo, hi - lo);
  return DiskMgr->File.WriteBlockParts(static_cast<const uint8_t*>(Buffer), Address, Size, Parts, Count, TableID,
                                       AccessFlags);
}
void TDiskIOInterface::WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Buffer) {
  ForgetChecked(Address);
  ForgetRunWithin(Address, Size);
  DiskMgr->WriteBlock(Address, Size, TableID, AccessFlags, Buffer);
}
void TDiskIOInterface::ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) {
  DiskMgr->ReadBlock(Address, Size, TableID, AccessFlags, Buffer);
}
void TDiskIOInterface::ListAllocatedFixedBlocks(std::vector<uint32_t>& List) {
  DiskMgr->ListAllocatedFixedBlocks(BlockSize, TableID, List, Usage);
}
void TDiskIOInterface::DropCachedPages(uint32_t ID) {
  if (DiskMgr) DiskMgr->File.PageCache().DropTablePages(ID);
}

// ---- TMemoryIOInterface -------------------------------------------------------------------------

TMemoryIOInterface::TBlocks::iterator TMemoryIOInterface::Find(uint32_t Address) const {
  // Reads and writes come to one block several times in a row, or to the next one.
  if (last_ != blocks_.end()) {
    if (last_->first == Address) return last_;
    if (const auto next = std::next(last_); next != blocks_.end() && next->first == Address) return last_ = next;
  }
  const auto it = blocks_.find(Address);
  if (it != blocks_.end()) last_ = it;
  return it;
}

uint32_t TMemoryIOInterface::AllocateNewAddress(uint32_t Size, const void* Data) {
  ++serial_;
  // Addresses step by the block's size rounded to 16 bytes, so they never repeat.
  const uint64_t step = (std::max<uint64_t>(Size, 1) + 15) / 16 * 16;
  const uint64_t address = nextAddress_ == 0 ? 16 : nextAddress_;
  if (address + step > 0xFFFFFFFFull)
    RaiseDatabaseError(err::FileSizeLimit, "TMemoryIOInterface.AllocateNewAddress");
  // Zeroed only when no bytes are given.
  const auto* bytes = static_cast<const uint8_t*>(Data);
  // Addresses only grow: the new block goes at the end.
  last_ = blocks_.emplace_hint(blocks_.end(), static_cast<uint32_t>(address),
                  bytes ? std::vector<uint8_t>(bytes, bytes + Size) : std::vector<uint8_t>(Size, 0));
  nextAddress_ = static_cast<uint32_t>(address + step);
  ForgetChecked(static_cast<uint32_t>(address));
  return static_cast<uint32_t>(address);
}

void TMemoryIOInterface::ReleaseBlock(uint32_t Address, uint32_t) {
  ++serial_;
  ForgetChecked(Address);
  last_ = blocks_.end();
  blocks_.erase(Address);
}

void TMemoryIOInterface::WriteBlock(uint32_t Address, uint32_t Size, const void* Buffer) {
  ++serial_;
  ForgetChecked(Address);
  auto it = Find(Address);
  if (it == blocks_.end()) return;
  if (!Buffer || it->second.empty())
    RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.WriteBlock", "Write page error - nil pointer");
  std::memcpy(it->second.data(), Buffer, std::min<size_t>(Size, it->second.size()));
}

void TMemoryIOInterface::WriteBlockPart(uint32_t Address, uint32_t Size, const void* Buffer, uint32_t From,
                                        uint32_t To) {
  ++serial_;
  if (From >= To || To > Size) {
    WriteBlock(Address, Size, Buffer);
    return;
  }
  ForgetChecked(Address);
  auto it = Find(Address);
  if (it == blocks_.end()) return;
  if (!Buffer || it->second.empty())
    RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.WriteBlock", "Write page error - nil pointer");
  const size_t end = std::min<size_t>(To, it->second.size());
  if (From < end) std::memcpy(it->second.data() + From, static_cast<const uint8_t*>(Buffer) + From, end - From);
}

void TMemoryIOInterface::WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Buffer) {
  ++serial_;
  ForgetChecked(Address);
  auto it = Find(Address);
  if (it == blocks_.end()) return;
  if (!Buffer || it->second.empty())
    RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.WriteBlockHeader", "Write header error - nil pointer");
  std::memcpy(it->second.data(), Buffer, std::min<size_t>(Size, it->second.size()));
}

void TMemoryIOInterface::AddressNotFound(uint32_t Address) {
  if (Log) {
    Log->push_back(Format("%u %x", {Address, Address}));
    Log->push_back(":::");
    for (const auto& b : blocks_) Log->push_back(Format("%u", {b.first}));
  }
  RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.ReadBlock",
                     "Read page error - block address not found" + std::to_string(Address));
}

void TMemoryIOInterface::ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) {
  auto it = Find(Address);
  if (it == blocks_.end()) AddressNotFound(Address);
  if (Buffer == it->second.data())
    RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.ReadBlock", "Read page error - buffers equal");
  if (!Buffer || it->second.empty())
    RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.ReadBlock", "Unassigned memory pointer");
  const size_t n = std::min<size_t>(Size, it->second.size());
  std::memcpy(Buffer, it->second.data(), n);
  if (n < Size) std::memset(static_cast<uint8_t*>(Buffer) + n, 0, Size - n);
}

TBlockRef TMemoryIOInterface::ReadBlockByRef(uint32_t Address, uint32_t) {
  auto it = Find(Address);
  if (it == blocks_.end()) AddressNotFound(Address);
  return TBlockRef(it->second.data());
}

void TMemoryIOInterface::ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) {
  auto it = Find(Address);
  if (it == blocks_.end()) return;
  if (!Buffer || it->second.empty())
    RaiseDatabaseError(err::InternalError, "TMemoryIOInterface.ReadBlockHeader", "Read header error - nil pointer");
  const size_t n = std::min<size_t>(Size, it->second.size());
  std::memcpy(Buffer, it->second.data(), n);
  if (n < Size) std::memset(static_cast<uint8_t*>(Buffer) + n, 0, Size - n);
}

void TMemoryIOInterface::ListAllocatedFixedBlocks(std::vector<uint32_t>& List) {
  List.clear();
  for (const auto& b : blocks_) List.push_back(b.first);
}

bool TMemoryIOInterface::IsBlock(uint32_t Address) { return Find(Address) != blocks_.end(); }
bool TMemoryIOInterface::ContainsBlock(uint32_t Address) { return Find(Address) != blocks_.end(); }

uint32_t TMemoryIOInterface::NextBlock(uint32_t Address) {
  auto it = Address == 0 ? blocks_.begin() : blocks_.upper_bound(Address);
  return it == blocks_.end() ? 0 : it->first;
}

bool TMemoryIOInterface::CanReadByRef(uint32_t Address, uint32_t Size) const {
  auto it = Find(Address);
  return it != blocks_.end() && Size <= it->second.size();
}

// ---- TBlobInterface -----------------------------------------------------------------------------

namespace {
const char* const kMemoCorrupt = "Memo file corrupted";
}

void TBlobInterface::Open() {
  const char* caller = "TBlobInterface.Open";
  if (!IOInterface) RaiseDatabaseError(err::InternalError, caller, "Unable to create blob interface - IOInterface is null");
  if (BlockSize == 0) RaiseDatabaseError(err::InternalError, caller, "Unable to create blob interface - Block size is 0");
  if (BlockSize <= kBlobBlockHeaderSize)
    RaiseDatabaseError(err::InternalError, caller, "Unable to create blob interface - Block size is too small");
  Buffer.assign(BlockSize, 0);
}

void TBlobInterface::Close() {
  Buffer.clear();
  IOInterface = nullptr;
  BlockSize = 0;
}

void TBlobInterface::CheckOpen(const char* Caller) const {
  if (!IOInterface || Buffer.size() != BlockSize || BlockSize <= kBlobBlockHeaderSize)
    RaiseDatabaseError(err::ObjectNotInitialized, Caller, "The blob interface is not open");
}

std::vector<TBlobInterface::TChainBlock> TBlobInterface::WalkChain(uint32_t Address, uint32_t Length,
                                                                   const char* Caller, std::vector<uint8_t>* Data) {
  std::vector<TChainBlock> chain;
  if (Address == 0) {
    if (Length != 0) RaiseDatabaseError(8963, Caller, kMemoCorrupt);
    return chain;
  }
  if (Length == 0) RaiseDatabaseError(8963, Caller, kMemoCorrupt);
  const uint32_t per = DataPerBlock();
  const uint64_t needed = (static_cast<uint64_t>(Length) + per - 1) / per;
  uint64_t total = 0;
  // Length comes from the record: the buffer grows with what the chain holds, not with it.
  if (Data) Data->reserve(std::min<uint64_t>(Length, 1u << 20));
  chain.reserve(static_cast<size_t>(std::min<uint64_t>(needed, 1 << 20)));
  for (uint32_t a = Address; a != 0;) {
    if (chain.size() >= needed || !IOInterface->ContainsBlock(a)) RaiseDatabaseError(8963, Caller, kMemoCorrupt);
    // A cached block is read in place, held while it is looked at.
    const uint8_t* block;
    TBlockRef inPlace;
    if (IOInterface->CanReadByRef(a, BlockSize)) {
      inPlace = IOInterface->ReadBlockByRef(a, BlockSize);
      block = inPlace.Data();
    } else {
      IOInterface->ReadBlock(a, BlockSize, Buffer.data());
      block = Buffer.data();
    }
    const uint32_t next = GetU32(block);
    const uint32_t len = GetU32(block + 4);
    if (len == 0 || len > per || total + len > Length) RaiseDatabaseError(8963, Caller, kMemoCorrupt);
    if (Data) Data->insert(Data->end(), block + kBlobBlockHeaderSize, block + kBlobBlockHeaderSize + len);
    total += len;
    chain.push_back({a, next, len});
    a = next;
  }
  if (total != Length) RaiseDatabaseError(8963, Caller, kMemoCorrupt);
  // A chain that comes back to one of its blocks.
  std::vector<uint32_t> seen(chain.size());
  for (size_t i = 0; i < chain.size(); ++i) seen[i] = chain[i].Address;
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) RaiseDatabaseError(8963, Caller, kMemoCorrupt);
  return chain;
}

// Writes Count bytes of Stream from From as a new chain, last piece first; returns the
// first block. Blocks already taken go back when a later one fails.
uint32_t TBlobInterface::WriteChain(plat::data::TStream& Stream, int64_t From, int64_t Count) {
  if (Count <= 0) return 0;
  const uint32_t per = DataPerBlock();
  std::vector<uint8_t> data(static_cast<size_t>(Count));
  Stream.Seek(From, plat::data::TSeekOrigin::soBeginning);
  Stream.ReadBuffer(data.data(), Count);
  const uint64_t pieces = (static_cast<uint64_t>(Count) + per - 1) / per;
  std::vector<uint32_t> taken;
  std::vector<uint8_t> block(BlockSize);
  uint32_t next = 0;
  try {
    for (uint64_t i = pieces; i-- > 0;) {
      const uint64_t start = i * per;
      const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(per, static_cast<uint64_t>(Count) - start));
      std::fill(block.begin(), block.end(), 0);
      PutU32(block.data(), next);
      PutU32(block.data() + 4, len);
      std::memcpy(block.data() + kBlobBlockHeaderSize, data.data() + start, len);
      next = IOInterface->AllocateNewAddress(BlockSize, block.data());
      taken.push_back(next);
    }
  } catch (...) {
    for (uint32_t a : taken) {
      try {
        IOInterface->ReleaseBlock(a, BlockSize);
      } catch (...) {
      }
    }
    throw;
  }
  return next;
}

uint32_t TBlobInterface::AddBlob(plat::data::TStream& Stream) {
  CheckOpen("TBlobInterface.AddBlob");
  const int64_t size = Stream.Size();
  if (size > static_cast<int64_t>(kFileSizeLimit)) RaiseDatabaseError(err::FileSizeLimit, "TBlobInterface.AddBlob");
  return WriteChain(Stream, 0, size);
}

int64_t TBlobInterface::ReadBlob(uint32_t Address, uint32_t Length, plat::data::TStream& Stream) {
  CheckOpen("TBlobInterface.ReadBlob");
  std::vector<uint8_t> data;
  WalkChain(Address, Length, "TBlobInterface.ReadBlob", &data);
  if (!data.empty()) Stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  return static_cast<int64_t>(data.size());
}

uint32_t TBlobInterface::WriteBlob(uint32_t Address, uint32_t OldLength, plat::data::TStream& Stream) {
  const char* caller = "TBlobInterface.WriteBlob";
  CheckOpen(caller);
  const int64_t size = Stream.Size();
  if (size > static_cast<int64_t>(kFileSizeLimit)) RaiseDatabaseError(err::FileSizeLimit, caller);
  const std::vector<TChainBlock> old = WalkChain(Address, OldLength, caller, nullptr);
  const uint32_t per = DataPerBlock();
  const uint64_t pieces = (static_cast<uint64_t>(size) + per - 1) / per;
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(old.size(), pieces));
  // The part beyond the old chain first, so the rewritten chain can link to it.
  const uint64_t kept = std::min<uint64_t>(static_cast<uint64_t>(size), static_cast<uint64_t>(keep) * per);
  const uint32_t tail = WriteChain(Stream, static_cast<int64_t>(kept), size - static_cast<int64_t>(kept));
  if (keep > 0) {
    std::vector<uint8_t> data(static_cast<size_t>(kept));
    Stream.Seek(0, plat::data::TSeekOrigin::soBeginning);
    Stream.ReadBuffer(data.data(), static_cast<int64_t>(kept));
    std::vector<uint8_t> block(BlockSize);
    for (size_t i = 0; i < keep; ++i) {
      const uint64_t start = static_cast<uint64_t>(i) * per;
      const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(per, kept - start));
      std::fill(block.begin(), block.end(), 0);
      PutU32(block.data(), i + 1 == keep ? tail : old[i].Next);
      PutU32(block.data() + 4, len);
      std::memcpy(block.data() + kBlobBlockHeaderSize, data.data() + start, len);
      IOInterface->WriteBlock(old[i].Address, BlockSize, block.data());
    }
  }
  for (size_t i = keep; i < old.size(); ++i) IOInterface->ReleaseBlock(old[i].Address, BlockSize);
  return keep > 0 ? Address : tail;
}

void TBlobInterface::DeleteBlob(uint32_t Address, uint32_t Length) {
  const char* caller = "TBlobInterface.DeleteBlob";
  CheckOpen(caller);
  for (const TChainBlock& b : WalkChain(Address, Length, caller, nullptr)) IOInterface->ReleaseBlock(b.Address, BlockSize);
}

}  // namespace sarnov
