// The commit journal beside a database file ("shop.vrk" -> "shop.jnl"): the images a commit
// is about to write, made durable before the database is touched, so a commit survives a
// crash or power cut whole or not at all.
//
// Layout (little-endian): a 48-byte header {magic "SRNVJNL1", u32 version 3, u32 page size,
// u64 salt, u64 size before, u64 size after, u32 offset of the commit record, u32 CRC-32C of
// the 44 bytes before it}; records {u32 address, u32 length, the bytes as they go to the file,
// u32 CRC over salt, address, length and bytes}; a commit record {u32 magic, u32 count, u32 CRC
// of the record CRCs, u64 salt}. A record never crosses a page boundary. A journal of 0 bytes,
// or whose header is 48 zero bytes (idle), holds no transaction. Versions 1 and 2 (left by
// earlier builds) have {.., u32 CRC of the 40 bytes before it, u32 0} as header, are cut to 0
// bytes after their commit and end with their commit record; their version names the CRC: 2
// CRC-32C (vrkCrc32c.h), 1 CRC-32 (Crc32Update). Journals of all three are replayed, one of
// another version discarded as not valid.
//
// Order (version 3): the file keeps its size from one transaction to the next. Begin writes
// nothing: the header's place stays idle while records are spilled. Commit writes the header,
// naming its commit record, with the records and the commit record (one write when nothing was
// spilled), then syncs: the commit point. After the pages went into the database and it was
// synced, Cut writes the idle header (no sync: the next commit's sync carries it, before that
// commit touches the database). So a header that is not idle names a commit record of its own
// salt; records and commit records of an earlier transaction left further on (a shorter journal
// over a longer one, a power cut that kept only some of a commit's writes) fail their salt or
// CRC, and the journal is discarded. An older header that a power cut kept (its idle header not
// yet durable) is of a transaction whose pages are in the synced file with nothing newer over
// them: replaying it writes the same bytes. A journal grown past 4 MiB is cut to 0 bytes
// instead (a large transaction's images are not kept on disk).
//
// Until the commit record is written a record may be rewritten in place (same address and
// length, new bytes and CRC): a page spilled again takes its earlier record's place, so the
// journal holds one record per page spilled. A spilled record's CRC may be left for the
// commit, which reads the record back and writes its CRC before the commit record. The commit
// record's CRC covers the records as they are at the commit; nothing written before the
// commit's sync counts.
//
// The lock file's journal mark (vrkLockLayout.h) follows the journal: Writing from Begin through
// the commit's sync (a Begin that finds a journal left by a dead committer, not marked Writing,
// marks it Applying until it is replayed, so that a death then leaves it to be replayed still),
// Applying while the committed pages go into the database file, Applied once they all are, None
// once the journal is idle. A commit may be taken back durably (Withdraw: the idle header,
// synced) while the mark still says Writing: nothing of it is in the file then.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/storage/vrkLockLayout.h"
#include "platform/file/FileOps.h"

namespace sarnov {

// The journal of a database file: the lock-file name rule with ".jnl".
std::string MakeJournalFileName(const std::string& DatabaseFileName);

constexpr uint32_t kJournalHeaderSize = 48;
constexpr uint32_t kJournalRecordOverhead = 12;
constexpr uint32_t kJournalCommitSize = 20;

// CRC-32 (reflected, as CalcCRC32) continued over more bytes; start with 0.
uint32_t Crc32Update(uint32_t Crc, const void* Buffer, size_t Length);

// Whether a file system of that kind (statfs f_type) serves its files over a network or from
// a user process (NFS, SMB/CIFS, FUSE, 9p, cluster file systems): what one machine writes to
// the lock file may be seen late on another, so the journal mark is not trusted there.
bool IsRemoteFileSystem(uint64_t FsType);

class TJournal {
public:
  TJournal();
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Attaches the journal of a database that is open on DbHandle. Nothing is created yet.
  // On a remote file system (IsRemoteFileSystem) the journal mark is never trusted.
  void Attach(const std::string& DatabaseFileName, int DbHandle, uint32_t PageSize, bool Writable);
  // Releases the journal byte and closes the journal (it stays on disk as it is).
  void Detach();
  // Lock-file descriptor for the journal byte and mark (-1: no other connection to wait for)
  // and the retries of waiting for it.
  void SetLock(int LockFd, int RetryMaximum, int RetryInterval);
  // False when the lock file's journal mark says a connection granted a table lock has nothing
  // to do (None; Writing or Applied of this boot); true when the journal must be looked at, or
  // the mark is not trusted (no lock file, one too short for it when attached, a remote file
  // system). 8966 when the lock file was cut short since.
  bool MayNeedRecovery() const;
  // Whether the journal mark is looked at (else the journal is, at every table lock).
  bool TrustsMark() const { return lockFd_ >= 0 && markSeen_ && !remote_; }

  // ---- writing one transaction ----
  bool Active() const { return active_; }
  // Takes the journal byte (10249 after the retries), recovers a journal a dead committer
  // left, and begins a transaction growing the file from SizeBefore (true; its header is
  // written by Commit). False, with nothing begun and the byte released, when the journal held
  // a committed transaction that was replayed: the file changed under whatever the caller read
  // of it.
  bool Begin(uint64_t SizeBefore, const char* Caller);
  // Adds a record (a range inside one page); returns the journal offset of its bytes.
  // Records are buffered until Flush, sealed (their CRC computed). The record's number is
  // Records() before the call.
  uint64_t Append(uint32_t Address, const void* Bytes, uint32_t Length);
  // Append without copying the bytes: they are written from where they lie, so they must stay
  // unchanged until the next Flush, Commit, RollbackTo or the transaction's end.
  uint64_t AppendInPlace(uint32_t Address, const void* Bytes, uint32_t Length);
  uint32_t Records() const { return static_cast<uint32_t>(records_.size()); }
  // Replaces the bytes of record Record (at Offset, as Append returned) with new bytes of the
  // same address and length, in place. Only before the commit record.
  void Rewrite(uint32_t Record, uint64_t Offset, uint32_t Address, const void* Bytes, uint32_t Length,
               const char* Caller);
  // Rewrite of many records, sealed: records that follow one another in the journal go in one
  // write (the headers between them written again as they stand: each record keeps its address
  // and length). A failed write leaves the run's records unsealed and raises 9218.
  struct TRewrite {
    uint32_t Record;
    uint64_t Offset;
    uint32_t Address;
    const void* Bytes;
    uint32_t Length;
  };
  void RewriteAll(std::vector<TRewrite>& Items, const char* Caller);
  void Flush(const char* Caller);
  // Bytes of a record written earlier in this transaction.
  void ReadBack(uint64_t Offset, void* Buffer, uint32_t Length, const char* Caller);
  // The bytes of record Record (at Offset, with that address and length, as Append returned),
  // checked against the CRC it was sealed with: bytes damaged while in the journal raise 9217.
  void ReadRecordBack(uint32_t Record, uint64_t Offset, uint32_t Address, void* Buffer, uint32_t Length,
                      const char* Caller);
  // The check of ReadRecordBack on bytes of record Record read back already (by ReadBack, as
  // part of a longer read): 9217 when they are not the bytes it was sealed with.
  void CheckReadBack(uint32_t Record, uint64_t Offset, uint32_t Address, const void* Bytes, uint32_t Length,
                     const char* Caller) const;
  // A point in this transaction's records, to go back to when a commit fails before its
  // commit point (records spilled before it stay, rewritten or not).
  struct TMark {
    uint64_t End = 0;
    uint32_t Count = 0;
  };
  TMark Mark() const { return {end_ + Pending(), Records()}; }
  void RollbackTo(const TMark& M);
  // Writes the header naming the commit record, and the commit record, and makes the journal
  // durable: the commit point. On failure (9218) the journal is back to its records, still
  // uncommitted, unless the header's write was issued and writing the idle header over it,
  // durably, failed: then CommitInDoubt() (the commit may be on the disk and be replayed).
  void Commit(uint64_t SizeAfter, const char* Caller);
  bool CommitInDoubt() const { return inDoubt_; }
  // Takes the commit of the last Commit back, durably (the idle header), before anything of it
  // went into the file: the journal is back to its records, uncommitted. A failure raises 9218
  // with CommitInDoubt() set.
  void Withdraw(const char* Caller);
  // The committed pages start going into the file (9218 when the mark cannot say so: nothing
  // may go in then), and are all in it (the mark's write may fail: others then wait for the cut).
  void MarkApplying(const char* Caller);
  void MarkApplied();
  // After a commit in doubt: closes the journal and gives its byte back, leaving the file and
  // the lock file's mark as they are, so the next connection to lock a table recovers it as
  // a dead committer's. Nothing is written to the journal again through this object.
  void LeaveToRecovery();
  // Ends the applied transaction's journal: the idle header (or, past kKeepLimit, a cut to 0
  // bytes), mark None, the byte released (9218 on failure). Made durable by the next commit's
  // journal sync, which precedes that commit's database writes, or at Detach.
  void Cut(const char* Caller);
  // Forgets an uncommitted transaction (its header never went to the file, or was taken back):
  // mark None when the journal is idle, the byte released.
  void Abandon();

  // ---- recovery ----
  enum class TRecovery { None, Replayed, Discarded, Busy };
  // Looks at the journal: replays a committed one whose writer is gone, discards an
  // unfinished one whose writer is gone, leaves one being written. A read-only connection
  // that finds one to replay raises 9221.
  TRecovery Recover(const char* Caller);
  // The last recovery's log line (empty when none).
  const std::string& LastRecoveryNote() const { return note_; }

  // Holds the journal byte without waiting while the journal is idle, so that no commit
  // can start (false, nothing held, when another connection holds the byte or a journal
  // waits for recovery); ReleaseIdle gives it back. For repairs of the file's length.
  bool HoldIdle();
  void ReleaseIdle();

  const std::string& FileName() const { return name_; }
  int Handle() const { return fd_; }

private:
  struct TParsed;
  enum class TState { Idle, Open, Committed, Invalid };
  TState State(const char* Caller);
  bool OpenFile(bool Create, const char* Caller);
  bool TryLockByte();
  void TakeByte(const char* Caller);
  bool WaitUntilApplied(uint64_t Salt, const char* Caller);
  void ReleaseByte();
  // Whether the journal's last bytes read as a commit record (only they are read; Parse checks
  // that it is the header's transaction's and the rest).
  bool EndsWithCommitRecord();
  bool Parse(TParsed& P, std::string& Why);
  // Sets the lock file's journal mark with this boot's tag (true when written or no lock file).
  bool SetMark(uint32_t Mark);
  // The mark as a connection of this boot reads it: a value above Look set in another boot (or
  // without a boot tag) reads as Look; None when there is no lock file.
  uint32_t ReadMark() const;
  // A mark left by a committer that died after making its journal idle is cleared.
  void ClearStaleMark();
  void Replay(const TParsed& P, const char* Caller);
  void Discard(const std::string& Why, const char* Caller);
  void MakeHeader(uint8_t* H, uint64_t SizeAfter, uint32_t CommitAt) const;
  bool WriteIdleHeader();
  void SealRecords(const char* Caller);
  void CheckRecordPlace(uint32_t Record, uint64_t Offset, uint32_t Address, uint32_t Length, const char* Caller) const;
  // Bytes read back from record Record are those it was sealed with (9217 otherwise).
  void CheckSeal(uint32_t Record, uint32_t Address, const void* Bytes, uint32_t Length, const char* Caller) const;

  std::string dbName_;
  std::string name_;
  int dbFd_ = -1;
  uint32_t pageSize_ = 0;
  bool writable_ = false;
  int fd_ = -1;
  bool created_ = false;  // created by this connection, folder not yet synced
  int lockFd_ = -1;
  int retryMaximum_ = 20;
  int retryInterval_ = 100;
  bool byteHeld_ = false;
  bool cutPending_ = false;  // idle header (or cut) not yet synced
  bool inDoubt_ = false;  // the last Commit failed with its commit record maybe in the file
  bool markSeen_ = false;    // the lock file held the mark's word when the lock was set
  bool remote_ = false;      // the database lies on a remote file system
  uint64_t bootTag_ = 0;     // the running system's boot, hashed (0: unknown)
  uint64_t commitAt_ = 0;    // where the last commit record was written

  bool active_ = false;
  uint64_t salt_ = 0;
  uint64_t sizeBefore_ = 0;
  uint64_t end_ = 0;        // journal bytes written so far (from 0: the header's place first)
  struct TRecordState {
    uint64_t Offset;  // of its bytes
    uint32_t Address;  // as in its header
    uint32_t Length;
    uint32_t Crc;
    bool Sealed;  // Crc is computed and in the record
  };
  std::vector<TRecordState> records_;  // in journal order
  std::vector<uint8_t> scratch_;       // a rewritten run's CRCs and headers between its records
  // Journal bytes not yet written: buffer_ with the bytes of the records appended in place
  // spliced in, each before buffer_[At].
  struct TInPlace {
    size_t At;
    const uint8_t* Bytes;
    uint32_t Length;
  };
  std::vector<uint8_t> buffer_;
  std::vector<TInPlace> inPlace_;
  std::vector<plat::file::TWritePiece> pieces_;  // Flush's, its memory kept
  size_t inPlaceBytes_ = 0;
  size_t Pending() const { return buffer_.size() + inPlaceBytes_; }
  void ClearPending();
  // Keeps the first Length bytes of what is not yet written.
  void KeepPending(size_t Length);
  uint64_t AppendRecord(uint32_t Address, const void* Bytes, uint32_t Length, bool InPlace);
  std::mt19937_64 random_;
  std::string note_;
};

}  // namespace sarnov
