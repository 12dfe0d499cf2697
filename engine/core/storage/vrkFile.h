// The database file: byte ranges at file addresses, page encryption, the page cache and,
// during a transaction or batch, the cache of raw block writes. Commits go through the
// journal (vrkJournal.h), so each is all or nothing across crashes and power cuts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/base/vrkCrypt.h"
#include "engine/core/storage/vrkJournal.h"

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
};
TEngineSettings& EngineSettings();

enum TCachePageState : uint8_t { cpsEmpty = 0, cpsClean = 1, cpsDirty = 2 };

using TPageReadProc = std::function<void(void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags)>;
using TPageWriteProc = std::function<void(const void* Buffer, uint32_t Address, uint32_t TableID, uint8_t AccessFlags)>;
using TBlockReadProc = std::function<void(void* Buffer, uint32_t Address, uint32_t Size)>;
using TBlockWriteProc = std::function<void(const void* Buffer, uint32_t Address, uint32_t Size)>;
class TCachePage;
// Writes Dirty pages out of the cache when a transaction outgrows it (the journal).
using TPageSpillProc = std::function<void(const std::vector<TCachePage*>& Pages)>;

class TCachePage {
public:
  void Open();
  void SetPageSize(uint32_t Value);
  bool IsOpen() const { return !Data.empty(); }

  std::vector<uint8_t> Data;
  uint32_t PageAddress = 0;
  uint32_t TableID = 0;
  uint32_t PageSize = 0;
  uint64_t Stamp = 0;
  uint8_t State = cpsEmpty;
  uint8_t AccessFlags = 0;
  uint32_t FileNumber = 0;
  bool InHash = false;
  bool Spilled = false;  // holds a change of the running transaction that went to the journal
  uint32_t Index = 0;    // position in the cache
  // The cache's DropEpoch when Data was last filled (read from the file or written whole).
  uint64_t Load = 0;
  // Neighbours in the cache's list of Clean pages (least recently used first).
  TCachePage* LruPrev = nullptr;
  TCachePage* LruNext = nullptr;
};

class TCacheMgr {
public:
  void Open(int Pages, uint32_t PageSize);
  void Read(void* Buffer, uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  void Write(const void* Buffer, uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  uint8_t* ReadCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  void WriteCacheByRef(uint32_t TableID, uint32_t Size, uint32_t Address, uint8_t AccessFlags);
  void Invalidate(uint32_t Address);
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
  // Ends a transaction whose pages reached the file: Dirty and spilled pages become Clean.
  void MarkCommitted();
  // Outside a transaction: drops pages down to MaxPages (Empty ones first, then the least
  // recently used Clean ones).
  void ShrinkToBound();
  // Every page that holds no change of the running transaction becomes Empty (the file
  // changed under the cache).
  void DropUnchanged();

  int PageCount() const { return static_cast<int>(pages_.size()); }
  const TCachePage& Page(int Index) const { return *pages_[static_cast<size_t>(Index)]; }
  const TCachePage* FindPage(uint32_t Address) const;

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

private:
  TCachePage& GetPage(uint32_t Page, uint32_t TableID, uint8_t AccessFlags, bool NeedData);
  TCachePage& GetNextEmptyPage();
  TCachePage& AddPage();
  void SetState(TCachePage& P, uint8_t State);
  void Touch(TCachePage& P);
  void Rekey(TCachePage& P, uint32_t Address);
  void Unhash(TCachePage& P);
  void WriteOut(TCachePage& P);
  void AddLog(const std::string& Line);
  void LinkAfter(TCachePage& P, TCachePage* After);
  void UnlinkClean(TCachePage& P);
  void MakeClean(std::vector<TCachePage*>& Pages);
  void AddEmpty(uint32_t Index);
  void RemoveEmpty(uint32_t Index);
  uint32_t FirstEmpty();

  // Page address -> cache page: open addressing with linear probing; no allocation per entry.
  class TPageHash {
  public:
    TCachePage* Find(uint32_t Key) const;
    void Put(uint32_t Key, TCachePage* Page);
    void Erase(uint32_t Key);
    void Clear();

  private:
    struct TSlot {
      uint32_t Key = 0;
      TCachePage* Page = nullptr;  // null: free slot
    };
    size_t Home(uint32_t Key) const { return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> shift_); }
    void Grow();
    std::vector<TSlot> slots_;
    size_t count_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 64;
  };

  std::vector<std::unique_ptr<TCachePage>> pages_;
  TPageHash hash_;
  // Empty pages: a bit per position; the lowest Empty position lies at or after word emptyFrom_.
  std::vector<uint64_t> emptyBits_;
  size_t emptyCount_ = 0;
  size_t emptyFrom_ = 0;
  // Clean pages by (Stamp, Index), the least recently used at the head.
  TCachePage* cleanHead_ = nullptr;
  TCachePage* cleanTail_ = nullptr;
  void Forget(TCachePage& P);
  TPageReadProc readProc_;
  TPageWriteProc writeProc_;
  TPageSpillProc spillProc_;
};

class TCacheBlock {
public:
  void Open();
  void SetBlockSize(uint32_t Value);
  std::vector<uint8_t> Data;
  uint32_t Address = 0;
  uint32_t BlockSize = 0;
  uint8_t State = cpsClean;
};

class TCacheBlockMgr {
public:
  void Open();  // starts a transaction
  void ReadBlock(void* Buffer, uint32_t Address, uint32_t Size);
  void WriteBlock(const void* Buffer, uint32_t Address, uint32_t Size);
  TCacheBlock* FindBlock(uint32_t Address);
  void Commit();
  void Rollback();
  void Clear();
  // Forgets blocks lying wholly inside [Start, End): a later page write replaced them.
  void DropBlocksWithin(uint64_t Start, uint64_t End);
  void SetReadCallback(TBlockReadProc Proc) { readProc_ = std::move(Proc); }
  void SetWriteCallback(TBlockWriteProc Proc) { writeProc_ = std::move(Proc); }
  int BlockCount() const { return static_cast<int>(blocks_.size()); }
  // The dirty blocks in order.
  std::vector<const TCacheBlock*> DirtyBlocks() const;

  bool InTransaction = false;
  std::vector<std::string>* Log = nullptr;
  uint64_t Misses = 0;
  uint64_t Hits = 0;

private:
  std::vector<std::unique_ptr<TCacheBlock>> blocks_;
  TBlockReadProc readProc_;
  TBlockWriteProc writeProc_;
};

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
  uint8_t* SeekAndReadVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size);
  void SeekAndWriteVrkFileByRef(uint32_t Address, uint8_t AccessFlags, uint32_t TableID, uint32_t Size);
  uint32_t SeekAndAppendVrkFile(const void* Buffer, uint32_t Size, uint8_t AccessFlags, uint32_t TableID);
  void RawRead(void* Buffer, uint32_t Address, uint32_t Size);
  void RawWrite(const void* Buffer, uint32_t Address, uint32_t Size);
  void WritePageRaw(uint32_t Address, const void* Buffer);
  uint64_t FileSize() const;

  void StartTransaction();
  void Commit();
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
  // A commit failed after its commit point: every request raises 9222 until Close.
  bool Broken() const { return broken_; }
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
  // The page cache's bound for a file of that size: a quarter of its pages, 50 to 1000.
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
  void Crypt(const void* Source, void* Dest, uint32_t TableID, uint8_t AccessFlags, bool Encrypt);
  void CheckTableID(uint32_t TableID) const;
  void CheckUsable(const char* Caller) const;
  bool CloseHandles();
  void StartStaging();
  void EndStaging();
  void CommitStaging(const char* Caller);
  void RollbackStaging();
  void WriteTransaction();
  void SpillPages(const std::vector<TCachePage*>& Pages);
  // Begins the journal of the running transaction or batch; refuses it (10249) when the
  // journal's start replayed another connection's commit.
  void BeginJournal(uint64_t SizeBefore, uint64_t SizeAfter, const char* Caller);
  [[noreturn]] void RefuseOutdated(const char* Caller);
  uint64_t PhysicalSize() const;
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
  // Pages of the running transaction that went to the journal: address -> their record (one
  // a page, rewritten in place when the page is spilled again).
  struct TSpilled {
    uint64_t Offset;  // of the record's bytes
    uint32_t Record;  // its number in the journal
  };
  std::unordered_map<uint32_t, TSpilled> spilled_;
  int lockHandle_ = -1;
};

}  // namespace sarnov
