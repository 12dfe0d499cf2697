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
                                  64ull << 20, 4000ull << 10};
  return settings;
}

// ---- TVrkFile ----------------------------------------------------------------------------------

// As much as the file holds, up to the bound a peer's default cache has (4000 KiB); pages are
// taken as they are needed, so a small file's cache stays small.
uint32_t TVrkFile::CachePagesFor(uint64_t FileSize) const {
  constexpr uint64_t kLeast = 50;
  const uint64_t most = std::max(kLeast, EngineSettings().PageCacheLimit / std::max<uint32_t>(PageSize, 1));
  return static_cast<uint32_t>(std::clamp<uint64_t>(FileSize / std::max<uint32_t>(PageSize, 1), kLeast, std::min<uint64_t>(most, 1u << 30)));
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
  const int cachePages = static_cast<int>(CachePagesFor(PhysicalSize()));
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
// journal is forgotten (never named by a header); a committed one that could not be applied
// stays for recovery.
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
  ForgetSpilled();
  LogicalSize = 0;
  ForgetSize();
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
  if (broken_) RaiseDatabaseError(err::CommitInDoubt, Caller, "A commit is in doubt; close and open the database again");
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

uint64_t TVrkFile::WriteBlockPartsApart(const uint8_t* Block, uint32_t Address, uint32_t Size, const TBlockPart* Parts,
                                        size_t Count, uint32_t TableID, uint8_t AccessFlags) {
  CheckUsable("TVrkFile.SeekAndWrite");
  CheckTableID(TableID);
  if (!ReadsThroughCache(AccessFlags)) {
    for (size_t i = 0; i < Count; ++i) RawWrite(Block + Parts[i].From, Address + Parts[i].From, Parts[i].To - Parts[i].From);
    return 0;
  }
  if (staging_) {
    ++stagedWrites_;
    // As in SeekAndWrite: raw blocks inside pages a part replaces whole.
    for (size_t i = 0; i < Count; ++i) {
      if (Parts[i].To - Parts[i].From < PageSize) continue;
      const uint64_t from = static_cast<uint64_t>(Address) + Parts[i].From, to = static_cast<uint64_t>(Address) + Parts[i].To;
      const uint64_t first = (from + PageSize - 1) / PageSize * PageSize, end = to / PageSize * PageSize;
      if (end > first) blockCache_.DropBlocksWithin(first, end);
    }
  }
  return pageCache_.WriteParts(Block, TableID, Size, Address, Parts, Count, AccessFlags);
}

TBlockRef TVrkFile::SeekAndReadVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size) {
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
    ForgetSize();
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
  const uint64_t size = s < 0 ? 0 : static_cast<uint64_t>(s);
  if (view_ && s >= 0) view_->LengthAsked(size);
  return size;
}

void TVrkFile::Replayed() {
  if (view_) view_->Replayed();
  pageCache_.DropUnchanged();
}

// While writes are held, LogicalSize is the end of the appends held (0 before the first).
// The physical size counts too: another connection may have grown the file since this
// transaction or batch began, and the first append (under the header lock, which then stays
// held to the end, its grant having made the length be asked again) must come after its pages.
uint64_t TVrkFile::FileSize() const {
  uint64_t physical = 0;
  if (!view_ || !view_->KnownLength(physical)) physical = PhysicalSize();
  return staging_ ? std::max(LogicalSize, physical) : physical;
}

void TVrkFile::InternalRead(void* Buffer, uint32_t Address, uint32_t Size) {
  if (Handle < 0) RaiseDatabaseError(8450, "TVrkFile.InternalRead", "Unable to seek for file read operation");
  if (plat::file::ReadAt(Handle, Buffer, Size, Address) != Size)
    RaiseDatabaseError(err::DiskReadFailure, "TVrkFile.InternalRead", "Unable to complete file read operation");
}

void TVrkFile::InternalWrite(const void* Buffer, uint32_t Address, uint32_t Size) {
  if (Handle < 0) RaiseDatabaseError(8450, "TVrkFile.InternalWrite", "Unable to seek for file write operation");
  if (plat::file::WriteAt(Handle, Buffer, Size, Address) != Size) {
    ForgetSize();  // a part may have been written
    RaiseDatabaseError(err::DiskWriteFailure, "TVrkFile.InternalWrite", "Unable to complete file write operation");
  }
  Grew(static_cast<uint64_t>(Address) + Size);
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
  const TSpilled* spilled = staging_ ? spilled_.Find(Address) : nullptr;
  if (spilled)
    journal_.ReadRecordBack(spilled->Record, spilled->Offset, Address, target, PageSize, "TVrkFile.InternalReadPage");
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
  if (plat::file::WriteAt(Handle, source, PageSize, Address) != PageSize) {
    ForgetSize();  // a part may have been written
    RaiseDatabaseError(err::DiskWriteFailure, "TVrkFile.InternalWritePage", "Unable to complete file write operation");
  }
  Grew(static_cast<uint64_t>(Address) + PageSize);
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
  ForgetSpilled();
  staging_ = true;
}

void TVrkFile::ForgetSpilled() {
  // A large transaction's map and list are not held on to after it.
  spilled_.Forget();
  if (spill_.Enciphered.capacity() > (1u << 20)) std::vector<uint8_t>().swap(spill_.Enciphered);
}

void TVrkFile::EndStaging() {
  LogicalSize = 0;
  ForgetSpilled();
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

void TVrkFile::Commit(const TCommitLocks* Locks) {
  if (!inTransaction_) RaiseDatabaseError(err::NoTransaction, "TVrkFile.Commit");
  if (batchFailed_) RaiseDatabaseError(9222, "TVrkFile.Commit", kTransactionFailed);
  CommitStaging("TVrkFile.Commit", Locks);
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

void TVrkFile::CommitStaging(const char* Caller, const TCommitLocks* Locks) {
  CheckUsable(Caller);
  if (outdated_) RefuseOutdated(Caller);
  try {
    WriteTransaction(Locks);
  } catch (...) {
    pageCache_.InTransaction = true;
    blockCache_.InTransaction = true;
    throw;
  }
  EndStaging();
}

void TVrkFile::RollbackStaging() {
  // A spilled page read back from the journal is Clean in the cache but holds the dropped image.
  for (uint32_t address : spilled_.Order()) pageCache_.Invalidate(address);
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

void TVrkFile::BeginJournal(uint64_t SizeBefore, const char* Caller) {
  if (!journal_.Begin(SizeBefore, Caller)) RefuseOutdated(Caller);
}

// Whatever this connection read before the replay may be older than the file: every cached
// page but the transaction's own goes now (those go with its rollback), and the transaction
// or batch is refused. Run again after its rollback, it reads the file as it now is.
void TVrkFile::RefuseOutdated(const char* Caller) {
  outdated_ = true;
  Replayed();
  RaiseDatabaseError(err::LockTimeout, Caller, kOutdated);
}

// The bytes of a cached page as they go to the file: its data, or enciphered into Out.
inline const uint8_t* TVrkFile::FileImage(const TCachePage& P, uint8_t* Out) {
  if (!(P.AccessFlags & (afXOR | afBlowfish))) return P.Data.data();
  Crypt(P.Data.data(), Out, P.TableID, P.AccessFlags, true);
  return Out;
}

// Pages every one Dirty when the transaction needs another: their enciphered images go to
// the journal, sealed, from where a later miss reads them back and the commit applies them.
// A page spilled before takes its record's place again, so the journal grows only with new
// pages; records lying one after another are rewritten with one write. New records are written
// from where their images lie (the cache's pages, unchanged until the flush below); a failure
// takes the journal back to its records before the call, so nothing pending points at them.
void TVrkFile::SpillPages(const std::vector<TCachePage*>& Pages) {
  const char* caller = "TVrkFile.SpillPages";
  if (!staging_ || Handle < 0 || !Writable)
    RaiseDatabaseError(9473, "TCacheMgr.GetNextEmptyPage", "The transaction has outgrown the page cache limit");
  if (!journal_.Active()) {
    const uint64_t physical = PhysicalSize();
    BeginJournal(physical, caller);
  }
  std::vector<std::pair<uint32_t, TSpilled>>& placed = spill_.Placed;
  std::vector<TJournal::TRewrite>& rewrites = spill_.Rewrites;
  std::vector<uint8_t>& enciphered = spill_.Enciphered;
  placed.clear();
  rewrites.clear();
  size_t crypted = 0;
  for (TCachePage* p : Pages)
    if (p->AccessFlags & (afXOR | afBlowfish)) ++crypted;
  enciphered.resize(crypted * PageSize);
  crypted = 0;
  const TJournal::TMark mark = journal_.Mark();
  try {
    for (TCachePage* p : Pages) {
      uint8_t* out = enciphered.data() + crypted * PageSize;
      const uint8_t* bytes = FileImage(*p, out);
      if (bytes == out) ++crypted;
      if (const TSpilled* known = spilled_.Find(p->PageAddress)) {
        rewrites.push_back({known->Record, known->Offset, p->PageAddress, bytes, PageSize});
      } else {
        const uint32_t record = journal_.Records();
        placed.emplace_back(p->PageAddress, TSpilled{journal_.AppendInPlace(p->PageAddress, bytes, PageSize), record});
      }
    }
    journal_.RewriteAll(rewrites, caller);
    journal_.Flush(caller);
  } catch (...) {
    journal_.RollbackTo(mark);
    throw;
  }
  for (auto& [address, spill] : placed) spilled_.Add(address, PageSize, spill);
}

// Writes out a transaction or batch, all or nothing, in the commit order at the top of
// vrkFile.h. The journal holds the images of the Dirty pages (enciphered as on disk) in cache
// order and of the raw blocks in order, split at page boundaries; a Dirty page spilled before
// rewrites its record in place instead (a page has one record, and the raw blocks still come
// after every page's). The reservation of a growing file's new size comes before the commit
// point, so a full disk shows there. A failure before the commit point (or in taking the
// locks) leaves the database as it was and the transaction active; after it the journal stays
// for recovery and the file refuses work (9223).
void TVrkFile::WriteTransaction(const TCommitLocks* Locks) {
  const char* caller = "TVrkFile.Commit";
  std::vector<TCachePage*>& pages = commit_.Pages;
  pageCache_.DirtyPagesInto(pages);
  std::vector<const TCacheBlock*> blocks = blockCache_.DirtyBlocks();
  const uint64_t physical = PhysicalSize();
  const uint64_t sizeAfter = std::max(LogicalSize, physical);
  if (pages.empty() && blocks.empty() && spilled_.empty() && sizeAfter == physical) {
    pageCache_.MarkCommitted();
    blockCache_.Clear();
    return;
  }
  std::vector<uint8_t>& enciphered = commit_.Enciphered;
  std::vector<TImage>& images = commit_.Images;
  images.clear();
  size_t crypted = 0;
  for (TCachePage* p : pages)
    if (p->AccessFlags & (afXOR | afBlowfish)) ++crypted;
  enciphered.resize(crypted * PageSize);
  crypted = 0;
  for (TCachePage* p : pages) {
    const uint8_t* bytes = FileImage(*p, enciphered.data() + crypted * PageSize);
    if (bytes != p->Data.data()) ++crypted;
    images.push_back({p->PageAddress, PageSize, bytes, spilled_.Find(p->PageAddress)});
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
  BeginJournal(physical, caller);
  const TJournal::TMark mark = journal_.Mark();
  bool reserved = false;
  try {
    std::vector<TJournal::TRewrite>& rewrites = commit_.Rewrites;
    rewrites.clear();
    for (const TImage& im : images) {
      // The images stay as they are until the commit below has written them.
      if (im.Spill) rewrites.push_back({im.Spill->Record, im.Spill->Offset, im.Address, im.Bytes, im.Length});
      else journal_.AppendInPlace(im.Address, im.Bytes, im.Length);
    }
    journal_.RewriteAll(rewrites, caller);
    if (sizeAfter > physical) {
      reserved = true;  // even a failed reservation may have grown the file
      int e = plat::file::Reserve(Handle, physical, sizeAfter - physical);
      if (e != 0)
        RaiseDatabaseError(err::DiskWriteFailure, caller,
                           "Unable to reserve space for the transaction: " + GetSystemErrorText(e));
    }
    journal_.Commit(sizeAfter, caller);
    try {
      if (Locks && Locks->Take) Locks->Take();
      journal_.MarkApplying(caller);
    } catch (...) {
      // Nothing went into the file: the commit record goes again, durably (else in doubt).
      journal_.Withdraw(caller);
      throw;
    }
  } catch (...) {
    ForgetSize();
    if (journal_.CommitInDoubt()) {
      // The commit may be replayed from the journal: like a failure after the commit point,
      // the connection refuses work until it is opened again, which recovers the journal.
      std::string why = "Unable to flush the journal to disk";
      try {
        throw;
      } catch (const EVrkDatabaseError& e) {
        why = e.CustomMsg();
      } catch (...) {
      }
      FailInDoubt(caller, why);
    }
    if (reserved) plat::file::Truncate(Handle, physical);
    if (began) journal_.RollbackTo(mark);
    else journal_.Abandon();
    throw;
  }

  // Committed: from here on a failure leaves the journal to recovery.
  try {
    WriteCommittedPages(images.data(), pages.size(), caller);
    for (size_t i = pages.size(); i < images.size(); ++i) {
      const TImage& im = images[i];
      if (plat::file::WriteAt(Handle, im.Bytes, im.Length, im.Address) != im.Length)
        RaiseDatabaseError(err::DiskWriteFailure, caller, "Unable to complete file write operation");
    }
    journal_.MarkApplied();
    if (Locks && Locks->Give) Locks->Give();
    if (!plat::file::SyncData(Handle))
      RaiseDatabaseError(err::DiskWriteFailure, caller, "Unable to flush the file to disk");
    journal_.Cut(caller);
  } catch (const EVrkDatabaseError& e) {
    ForgetSize();
    FailInDoubt(caller, e.CustomMsg());
  }
  if (view_) view_->Committed(sizeAfter);  // reserved above, or as it was
  // The bound follows the file as at open; the cache shrinks back to it.
  pageCache_.MaxPages = CachePagesFor(sizeAfter);
  pageCache_.MarkCommitted();
  blockCache_.Clear();
  // A large transaction's lists are not held on to after it.
  if (commit_.Images.capacity() > 4096) commit_ = TCommitScratch();
  if (commit_.Enciphered.capacity() > (1u << 20)) std::vector<uint8_t>().swap(commit_.Enciphered);
}

// A commit whose record may be in the journal failed: the connection refuses work until it is
// opened again, and gives the journal back at once, so that the next connection of any
// process completes or undoes it as a dead committer's (TDiskMgr gives back the table locks).
void TVrkFile::FailInDoubt(const char* Caller, const std::string& Why) {
  broken_ = true;
  journal_.LeaveToRecovery();
  RaiseDatabaseError(err::CommitInDoubt, Caller, Why);
}

// The committed pages go to the file in address order, pages next to each other with one write:
// the Dirty pages' images and the pages spilled and not changed since, taken from the cache
// while it holds them (enciphered again, they are the journal's bytes) or else read back from
// the journal some at a time, records that follow one another there with one read.
void TVrkFile::WriteCommittedPages(const TImage* Dirty, size_t Count, const char* Caller) {
  constexpr size_t kRun = 256;  // pages read or written at once at most
  // Pages next to each other go out in one write, each from where it lies; only a page to be
  // enciphered first is put into the run's memory (every byte of it written before it goes
  // out, so the memory is not zeroed first).
  std::unique_ptr<uint8_t[]> run;
  size_t runSize = 0;
  std::vector<plat::file::TWritePiece>& pieces = commit_.Pieces;
  auto writeSorted = [&](std::vector<TOutPage>& Pages) {
    std::sort(Pages.begin(), Pages.end(), [](const TOutPage& A, const TOutPage& B) { return A.Address < B.Address; });
    for (size_t i = 0; i < Pages.size();) {
      size_t j = i + 1;
      while (j < Pages.size() && j - i < kRun && Pages[j].Address == Pages[j - 1].Address + PageSize) ++j;
      const size_t length = (j - i) * PageSize;
      size_t written;
      if (j - i == 1 && Pages[i].Bytes) {
        written = plat::file::WriteAt(Handle, Pages[i].Bytes, length, Pages[i].Address);
      } else {
        pieces.clear();
        for (size_t k = i; k < j; ++k) {
          const uint8_t* image = Pages[k].Bytes;
          if (!image) {
            if (runSize < length) {
              runSize = length;
              run.reset(new uint8_t[runSize]);
            }
            image = FileImage(*Pages[k].Cached, run.get() + (k - i) * PageSize);
          }
          pieces.push_back({image, PageSize});
        }
        written = plat::file::WriteGatherAt(Handle, pieces.data(), pieces.size(), Pages[i].Address);
      }
      if (written != length)
        RaiseDatabaseError(err::DiskWriteFailure, Caller, "Unable to complete file write operation");
      i = j;
    }
  };
  std::vector<TOutPage>& ready = commit_.Ready;
  ready.clear();
  struct TStored {
    uint64_t Offset;  // in the journal
    uint32_t Address;
    uint32_t Record;
    bool operator<(const TStored& O) const { return Offset < O.Offset; }
  };
  std::vector<TStored> stored;
  ready.reserve(Count + spilled_.size());
  for (size_t i = 0; i < Count; ++i) ready.push_back({Dirty[i].Address, Dirty[i].Bytes, nullptr});
  for (uint32_t address : spilled_.Order()) {
    const TSpilled& spill = *spilled_.Find(address);
    const TCachePage* cached = pageCache_.FindPage(address);
    if (cached && cached->State == cpsDirty) continue;  // among the images
    if (cached && cached->State == cpsClean) ready.push_back({address, nullptr, cached});
    else stored.push_back({spill.Offset, address, spill.Record});
  }
  // Records are appended in the order their pages first spill: mostly in order already.
  if (!std::is_sorted(stored.begin(), stored.end())) std::sort(stored.begin(), stored.end());
  const uint64_t stride = PageSize + kJournalRecordOverhead;  // from one record's bytes to the next's
  TPageBytes span;  // filled by the reads before it is looked at, so not zeroed
  // Reads stored[I, J) into span, records that follow one another in the journal with one
  // read; Each(k, bytes) for every page.
  auto readStored = [&](size_t I, size_t J, auto&& Each) {
    span.resize((J - I) * stride);
    size_t used = 0;
    for (size_t k = I; k < J;) {
      size_t l = k + 1;
      while (l < J && stored[l].Offset == stored[l - 1].Offset + stride) ++l;
      const size_t length = (l - k - 1) * stride + PageSize;
      journal_.ReadBack(stored[k].Offset, span.data() + used, static_cast<uint32_t>(length), Caller);
      for (size_t m = k; m < l; ++m) Each(m, span.data() + used + (m - k) * stride);
      used += length;
      k = l;
    }
  };
  // Every page taken from the journal is checked against its record's CRC before the first
  // byte goes to the file: a damaged record fails the commit with the file as it was (the
  // journal, refused by recovery for the same damage, then leaves it so).
  for (size_t i = 0; i < stored.size(); i += kRun)
    readStored(i, std::min(stored.size(), i + kRun), [&](size_t k, const uint8_t* bytes) {
      journal_.CheckReadBack(stored[k].Record, stored[k].Offset, stored[k].Address, bytes, PageSize, Caller);
    });
  std::vector<TOutPage> chunk;
  for (size_t i = 0; i < stored.size(); i += kRun) {
    chunk.clear();
    readStored(i, std::min(stored.size(), i + kRun),
               [&](size_t k, const uint8_t* bytes) { chunk.push_back({stored[k].Address, bytes, nullptr}); });
    writeSorted(chunk);
  }
  writeSorted(ready);
}

void TVrkFile::SetJournalLock(int LockFd, int RetryMaximum, int RetryInterval) {
  journal_.SetLock(LockFd, RetryMaximum, RetryInterval);
}

void TVrkFile::CheckJournal(bool OnlyWhenMarked) {
  if (Handle < 0 || broken_ || journal_.Active()) return;
  if (OnlyWhenMarked && !journal_.MayNeedRecovery()) return;
  TJournal::TRecovery r;
  try {
    r = journal_.Recover("TVrkFile.CheckJournal");
  } catch (...) {
    // A replay that failed part way has changed the file all the same.
    Replayed();
    throw;
  }
  if (r == TJournal::TRecovery::Replayed) Replayed();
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
