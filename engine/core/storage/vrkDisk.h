// The disk manager: creating and opening database files, the global header, the page map,
// page allocation, locks and transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkFile.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkRecordLock.h"

namespace sarnov {

// Fixed places of page 0.
constexpr uint32_t kSecurityHdrOffset = 768;
constexpr uint32_t kSecurityHdrSize = 40;
// (the global header's place, kGlobalHdrOffset and kGlobalHdrSize: vrkConnectionView.h)
constexpr uint32_t kFirstMapPage = 5;  // pages 1-2: system header map, 3-4: user header map

// Global header items (byte offsets).
constexpr uint32_t ghFirstFreeMapPage = 16;
constexpr uint32_t ghFirstMapPage = 20;
constexpr uint32_t ghMapPageCount = 24;
constexpr uint32_t ghUserHeaderFirstEmpty = 28;
constexpr uint32_t ghSystemHeaderFirstEmpty = 32;
constexpr uint32_t ghIndexFirstEmpty = 36;

// Page usage codes of the page map (owner = TableID x 16 + usage).
constexpr uint16_t puHeader = 1;
constexpr uint16_t puMap = 2;
constexpr uint16_t puIndex = 8;
constexpr uint16_t puRecord = 9;
constexpr uint16_t puBlob = 10;
constexpr uint16_t kMapEntryFree = 0x8000;
constexpr uint32_t kMapPageHeaderSize = 20;

// Open modes: access and sharing.
constexpr int fmOpenRead = 0;
constexpr int fmOpenReadWrite = 2;
constexpr int fmShareExclusive = 0x10;
constexpr int fmShareDenyNone = 0x40;

// Bytes to request from the page map for a store of fixed-size blocks.
uint32_t GetBestPageRequestSize(uint32_t BlockSize, uint32_t PageSize);

class TDiskMgr;

class TMapPageMgr {
public:
  TMapPageMgr(TDiskMgr& DiskMgr, TGlobalHdr& GlobalHdr, uint32_t PageSize);

  int FindEmptyPagesInMap(uint32_t Count);  // entry index of a run on the current page, -1
  uint32_t FindEmptyPages(uint32_t Count);  // page address or 0
  uint32_t SearchMapsForEmptyPages(uint32_t Count);
  uint32_t SearchMapsForFirstEmptyMapPage();  // first map page with free entries, or 0
  uint32_t SearchMapsForMapPage(uint32_t Seq);  // reads it into Buffer, returns its address
  // Entry Index of map page Seq, read from the view's copy of that page when it holds one
  // (Buffer left as it is), else as SearchMapsForMapPage reads it.
  uint16_t EntryOfMapPage(uint32_t Seq, uint32_t Index);
  // The entry of Page as EntryOfMapPage answered it from a copy kept (known_), while that copy
  // still answers; false when the map must be looked at.
  bool KnownEntry(uint64_t Page, uint16_t& Entry) const {
    const uint64_t seq = Page / EntriesPerPage;
    if (seq >= known_.size()) return false;
    const TKnownCopy& k = known_[seq];
    if (!k.Copy || k.Stamp != view_.CopiesStamp() || k.Copy->Epoch != view_.Epoch() ||
        k.Copy->Bytes.size() != PageSize || bytes::GetU32(k.Copy->Bytes.data()) != seq)
      return false;
    Entry = bytes::GetU16(k.Copy->Bytes.data() + kMapPageHeaderSize + 2 * (Page % EntriesPerPage));
    return true;
  }
  uint32_t AddMapPage();
  void SetMapEntryFlags(uint16_t Value, uint32_t Address, uint32_t Count);
  void FreePagesOfOwner(uint32_t TableID, uint16_t Usage, std::vector<uint32_t>& List, bool MatchUsage);
  void ListPagesOfOwner(uint32_t TableID, uint16_t Usage, std::vector<uint32_t>& List, bool MatchUsage);

  // The map against the file's FilePages pages: Extent is one past the last page with an
  // entry, PastEnd counts entries for pages at or past FilePages, Holes are the runs
  // {first page, count} inside the file with entry 0 (no page of a sound file has one).
  struct TCoverage {
    uint64_t Extent = 0;
    uint64_t PastEnd = 0;
    std::vector<std::pair<uint64_t, uint32_t>> Holes;
  };
  TCoverage Coverage(uint64_t FilePages);

  uint16_t Entry(uint32_t Index) const;
  uint16_t FreeHead() const;

  uint32_t EntriesPerPage;
  uint32_t PageShift;
  uint32_t PageSize;
  std::vector<uint8_t> Buffer;  // the current map page
  uint32_t BufferAddress = 0;
  TDiskMgr* DiskMgr;
  TGlobalHdr* GlobalHdr;

private:
  void ReadMapPage(uint32_t Address);
  void WriteMapPage();
  void SetEntry(uint32_t Index, uint16_t Value);
  void RebuildFreeChain();
  uint32_t Seq() const;
  uint32_t MapPageCount() const;
  uint32_t Next() const;
  uint32_t MapPageAddress(uint32_t SeqNo);
  void ReadMapPageAt(uint32_t SeqNo);
  bool IsMapPage(uint32_t Address) const;
  void CheckFreePages(uint64_t FirstPage, uint32_t Count);
  uint32_t TakeRunFromBuffer(uint32_t SeqNo, uint32_t Count);
  // Map-page addresses by sequence number, kept by the connection's view (vrkConnectionView.h)
  // with its copies of the map pages.
  std::vector<uint32_t>& mapPages_;
  TConnectionView& view_;
  // The view's copy each map page was last answered from by EntryOfMapPage, by sequence
  // number, with the view's CopiesStamp then: it answers again, without the walk and the
  // checks it passed, while the stamp holds and the copy is of the view's epoch. Forgotten
  // whenever the map pages' addresses or their count change here.
  struct TKnownCopy {
    const TConnectionView::TMapCopy* Copy = nullptr;
    uint64_t Stamp = 0;
  };
  std::vector<TKnownCopy> known_;
  bool Matches(uint16_t Value, uint32_t TableID, uint16_t Usage, bool MatchUsage) const;
};

class TDiskMgr {
public:
  TDiskMgr();
  ~TDiskMgr();
  TDiskMgr(const TDiskMgr&) = delete;
  TDiskMgr& operator=(const TDiskMgr&) = delete;

  void SetFileName(const std::string& Value);
  void SetOpenMode(int Value);
  void SetPageSize(uint32_t Value);
  void SetLockRetryMaximum(int Value);
  void SetLockRetryInterval(int Value);

  void CreateNewFile(bool Overwrite);
  void Open();
  void Close();
  bool IsOpen() const { return File.IsOpen(); }
  bool CopyToFile(const std::string& Target);
  // The system's file copy; false when Target exists and Overwrite is false, or on failure.
  static bool CopyDiskFile(const std::string& Source, const std::string& Target, bool Overwrite);

  void SetMasterKey(const std::string& Key);
  void ReadSecurityHeader();
  void WriteSecurityHeader();

  void ReadHeader();
  void WriteHeader();
  void LockHeader();
  void ReadLockHeader();
  void UnlockHeader();

  uint32_t AllocatePages(uint32_t TableID, uint8_t AccessFlags, uint16_t Usage, uint32_t Count, const void* Buffer);
  void ReleasePages(uint32_t Address, uint32_t Count);
  void ReleaseAllPages(uint32_t TableID, uint16_t Usage, bool MatchUsage);
  uint32_t AppendPages(const void* Buffer, uint32_t Count, uint32_t TableID, uint8_t AccessFlags);
  void ListAllocatedFixedBlocks(uint32_t BlockSize, uint32_t TableID, std::vector<uint32_t>& List, uint16_t Usage);
  // The page map's entry for the page holding Address (an owner code, or kMapEntryFree set);
  // false when the map cannot tell (a page past the known map, a damaged map). A map page that
  // cannot be read raises 9217.
  bool PageMapEntry(uint32_t Address, uint16_t& Entry) {
    if (MapPageMgr && PageSize != 0 && MapPageMgr->KnownEntry(Address >> MapPageMgr->PageShift, Entry)) return true;
    return LookUpPageMapEntry(Address, Entry);
  }

  void ReadPages(uint32_t Address, uint32_t Count, void* Buffer, uint32_t TableID, uint8_t AccessFlags);
  void WritePages(uint32_t Address, uint32_t Count, const void* Buffer, uint32_t TableID, uint8_t AccessFlags);
  void ReadBlock(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags, void* Buffer);
  void WriteBlock(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags, const void* Buffer);
  TBlockRef ReadBlockByRef(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags);
  void WriteBlockByRef(uint32_t Address, uint32_t Size, uint32_t TableID, uint8_t AccessFlags);

  // The view's epoch (vrkConnectionView.h): moves whenever the file may have changed since this
  // connection last read it.
  uint64_t ViewEpoch() const { return View.Epoch(); }

  // Stays the same while this connection holds a lock on TableID without a break, so no
  // other connection can have changed the table meanwhile; 0 when no lock is held (or locks
  // are not used), when nothing can be assumed.
  uint64_t LockHoldToken(uint32_t TableID) const;
  int LockTable(uint32_t TableID, int LockType);
  void UnlockTable(uint32_t TableID);
  int LockRecord(uint32_t RecordID, uint32_t TableID);
  void UnlockRecord(uint32_t RecordID);
  // The record lock manager (RecordLockMgr, made as one when the file is opened with locks).
  TRecordLockMgr& RecordLocks();

  void StartTransaction();
  void Commit();
  void Rollback();
  // An atomic batch of writes outside a transaction (TVrkFile::BeginBatch). Cancelling one
  // drops its writes and counts as a rollback, so cached headers and map pages are read again;
  // the global header is read again (or forgotten) so that no dropped change reaches the file.
  // A batch that takes the header write lock keeps it until the batch ends, so no other
  // connection hands out the same pages or blocks from the file's older state.
  void BeginBatch() { File.BeginBatch(); }
  void EndBatch();
  void CancelBatch();
  bool InTransaction() const { return File.InTransaction(); }
  // A read scope (outside a transaction): tables' read locks (not the header's) are kept from
  // the first lock to the end of the outermost scope instead of going at each unlock. Scopes
  // nest.
  void BeginReadScope();
  void EndReadScope();
  bool InReadScope() const { return readScopes_ > 0; }
  // In a read scope: read-locks the tables (kept to the scope's end) in the order a commit
  // write-locks tables (TableLockOrder), so a statement that takes all its tables here never
  // holds one while it waits for another that a commit holds. Tables locked already stay as
  // they are; the header (0) is left out. Nothing outside a read scope or in a transaction.
  void LockForReadScope(std::vector<uint32_t> TableIDs);
  // The one order in which table locks are taken where several are held at once: the internal
  // tables first (opening a table reads the catalog), then the user tables, each by id; the
  // header last.
  static bool TableLockOrder(uint32_t A, uint32_t B);

  // What this connection keeps of the file between lock grants, and when it goes (declared
  // before File, which tells it of its writes, replays and commits).
  TConnectionView View;
  TVrkFile File;
  uint32_t PageSize = kDefaultPageSize;
  int OpenMode = fmOpenReadWrite | fmShareDenyNone;
  std::string FileName;
  TGlobalHdr* GlobalHdr = nullptr;  // the view's header while the file is open
  std::unique_ptr<TMapPageMgr> MapPageMgr;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool HeaderLocked = false;
  bool HeaderWriteLocked = false;
  int LockRetryInterval = 200;
  int LockRetryMaximum = 10;
  bool UseLocks = false;
  std::unique_ptr<TDBUserMonitor> UserMonitor;
  std::unique_ptr<TBaseLockMgr> TableLockMgr;
  std::unique_ptr<TBaseLockMgr> RecordLockMgr;
  std::unique_ptr<TBaseLockMgr> TransactionLockMgr;
  // This connection's waits as other connections see them, and the circles of waits it breaks.
  std::unique_ptr<TLockCircles> Circles;
  std::string MasterKey;
  // Retries of the lock file's mutex and parent lock (20 x 100 ms by default).
  int MutexRetryMaximum = 20;
  int MutexRetryInterval = 100;
  // Rollbacks so far: table headers forget their remembered change counter when it moves.
  uint64_t RollbackCount = 0;
  // Commits whose write locks were not granted within kCommitLockTryMs once their journal was
  // committed, and that were made again with the locks taken first (TDiskMgr::Commit).
  uint64_t CommitLockRetries = 0;
  static constexpr int kCommitLockTryMs = 50;
  // What Open found wrong with the file's length against its page map (empty when nothing):
  // pages the map owns are missing, the file was cut short. Also written to the engine log.
  std::string OpenWarning;

private:
  friend class THeaderChange;
  bool LookUpPageMapEntry(uint32_t Address, uint16_t& Entry);
  void ReadHeaderOrUnlock();
  void CheckOpen(const char* Caller) const;
  void CheckGlobalHeader(const std::vector<uint8_t>& Buffer) const;
  void CheckPageCount(uint32_t Count, const char* Caller) const;
  void ApplyTransactionLockRetries();
  void ListHeldTables(TLockCircles::THeld& Held) const;
  // In a transaction: whether a lock on TableID is kept to its end (see LockTable).
  bool KeptInTransaction(uint32_t TableID) const;
  void StatementOver();
  void CheckLengthAgainstMap();
  bool TryLockHeaderAtOnce();
  void ReleaseBatchHeader();
  void GiveBackTransactionLocks();
  void GiveBackLocksInDoubt();
  bool batchHoldsHeader_ = false;  // the header write lock is kept for the running batch
  std::set<uint32_t> transactionWrites_;  // tables (0: the header) written in the transaction
  int readScopes_ = 0;
  std::set<uint32_t> scopeTables_;  // read locks kept for the running read scope
};

}  // namespace sarnov
