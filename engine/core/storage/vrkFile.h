// The database file: byte ranges at file addresses, page encryption, the page cache
// (vrkPageCache.h) and, during a transaction or batch, the cache of raw block writes
// (vrkBlockCache.h); spilling a transaction that outgrows the cache, and the commit order.
// Commits go through the journal (vrkJournal.h), so each is all or nothing across crashes and
// power cuts.
//
// Commit order (WriteTransaction), with the lock file's journal mark (vrkLockLayout.h) beside:
//   1. journal byte taken, mark Writing; the images go to the journal (a spilling transaction
//      has begun it already); a growing file's new size is reserved;
//   2. the commit record and a data sync of the journal: the commit point. Up to here other
//      connections read the file as it was, without waiting and without reading the journal;
//   3. the caller's write locks on the tables written are taken (TCommitLocks::Take; a caller
//      without it held them from the start). Not granted: the commit record is cut off again
//      and the cut synced (a failure of that leaves the commit in doubt), nothing went in, and
//      the transaction stays as it was;
//   4. mark Applying; the images go into the database file; mark Applied: from here a
//      connection granted a lock reads the new pages from the file, with neither a wait nor a
//      look at the journal still on disk;
//   5. the write locks go back (TCommitLocks::Give);
//   6. a data sync of the file, the journal's header written back to zeros (idle; the file
//      keeps its size), mark None, journal byte released. The idle header becomes durable with
//      the next commit's journal sync, before that commit writes the database: that sync
//      carries the next header, which names its own commit record, and every record's CRC
//      covers its transaction's salt, so older bytes left in the file are never replayed (a
//      lone write outside a transaction or batch makes no promise across a power cut either).
// A crash: before 2's sync the journal is not committed (discarded); from 2 to 4's first mark
// the file is wholly old and the journal is discarded by the next connection to take its byte
// (the commit was never acknowledged), or replayed after a power cut (a mark from another boot
// is not trusted); from 4 on it is replayed (Applied: the same bytes again, made durable).
// Readers wait only in 3 to 5: for the tables written, by their locks; for any other, while
// the mark says Applying (they cannot tell a live committer from one that died part way).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/vrkCrypt.h"
#include "engine/core/storage/vrkBlockCache.h"
#include "engine/core/storage/vrkConnectionView.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkPageCache.h"
#include "engine/core/storage/vrkSpilledPages.h"

namespace sarnov {

// Access flags passed with every request.
constexpr uint8_t afCached = 1;    // through the page cache
constexpr uint8_t afXOR = 2;       // XOR-scrambled pages, seeded by the table id
constexpr uint8_t afBlowfish = 4;  // Blowfish CFB-8 pages
// Access flags of the encryption levels encNone, encWeak, encStrong.
constexpr uint8_t kEncryptionAccessFlags[3] = {afCached, afCached | afXOR, afCached | afBlowfish};

constexpr uint32_t kDefaultPageSize = 4096;
constexpr uint32_t kMaxTableID = 2047;            // owner values keep bit 15 clear
constexpr uint32_t kFileSizeLimit = 0x7FFFFFFF;    // a database file stays below 2 GB

// Engine settings that hold for every database of the process.
struct TEngineSettings {
  // The built-in scramble key of weakly encrypted pages and of scrambled table names
  // (71 printable characters; changing it makes existing weak pages unreadable).
  std::string ScrambleKey;
  // The master key of databases without a key of their own.
  std::string DefaultMasterKey;
  // Bound of the page cache during a transaction, in bytes.
  uint64_t TransactionCacheLimit = 64ull << 20;
  // Bound of the page cache outside transactions, in bytes (TVrkFile::CachePagesFor).
  uint64_t PageCacheLimit = 4000ull << 10;
};
TEngineSettings& EngineSettings();

class TVrkFile {
public:
  TVrkFile();
  ~TVrkFile();
  TVrkFile(const TVrkFile&) = delete;
  TVrkFile& operator=(const TVrkFile&) = delete;

  int Create(const std::string& FileName);  // negative on failure
  int OpenVrkFile(const std::string& FileName);
  void Close();
  bool IsOpen() const { return Handle >= 0; }
  bool CopyVrkFile(const std::string& Target);

  void SetXORKeyBuf(const void* Key, size_t Len);
  void SetBlowKeyBuf(const void* Key, size_t Len);
  bool BlowKeySet() const { return Blowfish.Keyed; }
  void SetCacheEnabled(bool Value) { CacheEnabled = Value; }
  void SetWritable(bool Value) { Writable = Value; }
  void SetReadable(bool Value) { Readable = Value; }
  void SetShareDenyRead(bool Value) { ShareDenyRead = Value; }
  void SetShareDenyWrite(bool Value) { ShareDenyWrite = Value; }
  void SetRetryInterval(int Value) { RetryInterval = Value; }
  void SetRetryMaximum(int Value) { RetryMaximum = Value; }
  void SetPageSize(uint32_t Value) { PageSize = Value; }

  void SeekAndRead(void* Buffer, uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags);
  void SeekAndWrite(const void* Buffer, uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags);
  // Parts of Block, the image of the Size bytes at Address, each written as SeekAndWrite
  // writes it, in one step through the page cache (TCacheMgr::WriteParts); the page's Version
  // after them when they went through the cache into one page, else 0.
  uint64_t WriteBlockParts(const uint8_t* Block, uint32_t Address, uint32_t Size, const TBlockPart* Parts, size_t Count,
                           uint32_t TableID, uint8_t AccessFlags) {
    // The usual case: writes held, parts smaller than a page (none replaces a page whole).
    if (staging_ && !broken_ && (AccessFlags & afCached) && TableID <= kMaxTableID) {
      size_t i = 0;
      while (i < Count && Parts[i].To - Parts[i].From < PageSize) ++i;
      if (i == Count) {
        ++stagedWrites_;
        return pageCache_.WriteParts(Block, TableID, Size, Address, Parts, Count, AccessFlags);
      }
    }
    return WriteBlockPartsApart(Block, Address, Size, Parts, Count, TableID, AccessFlags);
  }
  // The bytes of a cached range inside one page, in place (the page pinned while the reference lives).
  TBlockRef SeekAndReadVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size);
  void SeekAndWriteVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size);
  uint32_t SeekAndAppendVrkFile(const void* Buffer, uint32_t Size, uint8_t AccessFlags, uint32_t TableID);
  void RawRead(void* Buffer, uint32_t Address, uint32_t Size);
  void RawWrite(const void* Buffer, uint32_t Address, uint32_t Size);
  void WritePageRaw(uint32_t Address, const void* Buffer);
  // The file's length (while writes are held, up to the end of the appends held): the length
  // the connection's view knows when it keeps one (vrkConnectionView.h), else asked of the
  // system. The view is told of this file's writes, replays and commits.
  uint64_t FileSize() const;
  void SetView(TConnectionView* View) { view_ = View; }
  void ForgetSize() {
    if (view_) view_->ForgetLength();
  }

  void StartTransaction();
  // The caller's part in a commit (see the order above): Take the write locks of the tables
  // written, Give them back. A Take that raises takes the commit back; Give must not raise.
  struct TCommitLocks {
    std::function<void()> Take;
    std::function<void()> Give;
  };
  void Commit(const TCommitLocks* Locks = nullptr);
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // An atomic batch of writes outside a transaction: held like a transaction's and written
  // by the same journal and commit order, without any locks. Nested in a transaction or a
  // batch it joins the outer one. EndBatch commits; CancelBatch drops the batch's writes.
  // An inner batch cancelled after it wrote cannot take its writes back alone: the outer
  // batch then refuses to commit (8581) and new inner batches are refused until the outer
  // one is cancelled. In a transaction, Commit and new batches are refused (9222) until
  // Rollback.
  void BeginBatch();
  void EndBatch();
  void CancelBatch();
  bool InBatch() const { return batchDepth_ > 0; }
  // An inner batch failed after writing: the running batch (or transaction) can only be
  // cancelled (rolled back).
  bool BatchFailed() const { return batchFailed_; }
  // A write the running batch or transaction needed failed: it can only be cancelled (rolled
  // back), as after an inner batch that failed after writing. Nothing outside one.
  void FailBatch() {
    if (staging_) batchFailed_ = true;
  }
  // Writes are held for a commit: a transaction or a batch runs.
  bool Staging() const { return staging_; }

  // The journal's lock: a descriptor of the lock file (-1: none) and the retries of
  // waiting for another committer.
  void SetJournalLock(int LockFd, int RetryMaximum, int RetryInterval);
  // Recovers a journal that a committer left when it died (at open and at each granted
  // table lock): a committed one is replayed, an unfinished one discarded. OnlyWhenMarked:
  // only while the lock file's journal mark is set (TJournal::MayNeedRecovery).
  void CheckJournal(bool OnlyWhenMarked = false);
  TJournal& Journal() { return journal_; }
  // A commit is in doubt (it failed after its commit record may have reached the journal):
  // every request raises 9223 until Close.
  bool Broken() const { return broken_; }
  // Raises 9223 when Broken().
  void CheckUsable(const char* Caller) const;
  // The running transaction or batch was made on the file as it was before a commit of
  // another connection that its journal step found and replayed (that committer's mark in
  // the lock file was missed): it can only be rolled back (cancelled); its commit raises 10249.
  bool Outdated() const { return outdated_; }
  const std::string& FileName() const { return fileName_; }

  // The primitives the caches call.
  void InternalRead(void* Buffer, uint32_t Address, uint32_t Size);
  void InternalReadPage(void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags);
  void InternalWrite(const void* Buffer, uint32_t Address, uint32_t Size);
  void InternalWritePage(const void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags);

  // Byte-range locks on the database file itself (parent lock, open marker).
  bool LockBytes(uint64_t Start, uint64_t Length);
  void UnlockBytes(uint64_t Start, uint64_t Length);
  // A descriptor of the file that can take write locks (the data descriptor when writable).
  int LockHandle() const { return lockHandle_; }
  // Flushes written data to the disk (fdatasync); raises 9218 on failure.
  void Sync(const char* Caller);

  TCacheMgr& PageCache() { return pageCache_; }
  const TCacheMgr& PageCache() const { return pageCache_; }
  // Whether reads with AccessFlags come from the page cache (otherwise from the file).
  bool ReadsThroughCache(uint8_t AccessFlags) const { return (AccessFlags & afCached) && (CacheEnabled || staging_); }
  // The page cache's bound for a file of that size: its pages, at least 50 and at most
  // EngineSettings().PageCacheLimit (4000 KiB: 1000 pages of 4 KiB).
  uint32_t CachePagesFor(uint64_t FileSize) const;
  TCacheBlockMgr& BlockCache() { return blockCache_; }

  int Handle = -1;
  std::vector<uint8_t> PageBuffer;
  std::vector<uint8_t> XORKey;
  std::vector<uint8_t> BlowKey;
  uint64_t LogicalSize = 0;  // end of the appends a transaction or batch holds (0: none yet)
  bool Writable = true;
  bool Readable = true;
  bool ShareDenyRead = false;
  bool ShareDenyWrite = false;
  int RetryInterval = 200;
  int RetryMaximum = 10;
  uint32_t PageSize = kDefaultPageSize;
  bool CacheEnabled = false;
  TBlowfishContext Blowfish;

private:
  // WriteBlockParts for every other case, with SeekAndWrite's checks.
  uint64_t WriteBlockPartsApart(const uint8_t* Block, uint32_t Address, uint32_t Size, const TBlockPart* Parts,
                                size_t Count, uint32_t TableID, uint8_t AccessFlags);
  void Crypt(const void* Source, void* Dest, uint32_t TableID, uint8_t AccessFlags, bool Encrypt);
  void CheckTableID(uint32_t TableID) const;
  [[noreturn]] void FailInDoubt(const char* Caller, const std::string& Why);
  bool CloseHandles();
  void StartStaging();
  void EndStaging();
  void CommitStaging(const char* Caller, const TCommitLocks* Locks = nullptr);
  void RollbackStaging();
  void WriteTransaction(const TCommitLocks* Locks);
  void SpillPages(const std::vector<TCachePage*>& Pages);
  // What a commit writes: a Dirty page's image or a raw block's piece within one page.
  using TSpilled = TSpilledRecord;
  struct TImage {
    uint32_t Address;
    uint32_t Length;
    const uint8_t* Bytes;
    const TSpilled* Spill;  // the page's record when it was spilled before
  };
  void WriteCommittedPages(const TImage* Dirty, size_t Count, const char* Caller);
  const uint8_t* FileImage(const TCachePage& P, uint8_t* Out);
  // Begins the journal of the running transaction or batch; refuses it (10249) when the
  // journal's start replayed another connection's commit.
  void BeginJournal(uint64_t SizeBefore, const char* Caller);
  [[noreturn]] void RefuseOutdated(const char* Caller);
  // The file's length asked of the system (kept as the known length when tracked).
  uint64_t PhysicalSize() const;
  // A write reached End: the known length grows to it.
  void Grew(uint64_t End) {
    if (view_) view_->Grew(End);
  }
  // A commit was replayed onto the file: the view moves, cached pages not of this transaction go.
  void Replayed();
  TCacheMgr pageCache_;
  TCacheBlockMgr blockCache_;
  TJournal journal_;
  std::string fileName_;
  bool staging_ = false;        // writes are held: a transaction or a batch runs
  bool inTransaction_ = false;  // a transaction (with its locks) runs
  int batchDepth_ = 0;
  // Writes staged so far, the count at the start of each open batch (one per level), and
  // whether an inner batch was cancelled after writing.
  uint64_t stagedWrites_ = 0;
  std::vector<uint64_t> batchMarks_;
  bool batchFailed_ = false;
  bool broken_ = false;
  bool outdated_ = false;
  // Pages of the running transaction that went to the journal.
  TSpilledPages spilled_;
  // SpillPages' lists, their memory kept from one spill to the next: the new records, the
  // records rewritten, the enciphered pages' images (kept until written).
  struct TSpillScratch {
    std::vector<std::pair<uint32_t, TSpilled>> Placed;
    std::vector<TJournal::TRewrite> Rewrites;
    std::vector<uint8_t> Enciphered;
  } spill_;
  void ForgetSpilled();
  // A commit's lists, their memory kept from one commit to the next.
  struct TOutPage {
    uint32_t Address;
    const uint8_t* Bytes;      // null: enciphered from Cached
    const TCachePage* Cached;
  };
  struct TCommitScratch {
    std::vector<TCachePage*> Pages;
    std::vector<uint8_t> Enciphered;
    std::vector<TImage> Images;
    std::vector<TJournal::TRewrite> Rewrites;
    std::vector<TOutPage> Ready;
    std::vector<plat::file::TWritePiece> Pieces;
  } commit_;
  int lockHandle_ = -1;
  TConnectionView* view_ = nullptr;  // the connection's view, when there is one
};

}  // namespace sarnov
