#include "engine/core/storage/vrkJournal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkCrc32c.h"
#include "engine/core/storage/vrkLock.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {

constexpr char kMagic[8] = {'S', 'R', 'N', 'V', 'J', 'N', 'L', '1'};
// Version 3 (written now) keeps the file at its size and says in its header where the commit
// record lies; version 2 (cut to 0 bytes after each commit) checks with CRC-32C, version 1
// with CRC-32. All three are replayed.
constexpr uint32_t kVersion = 3;
constexpr uint32_t kVersionCrc32c = 2;
constexpr uint32_t kVersionCrc32 = 1;
// A journal that grew past this is cut to 0 bytes after its commit instead of being kept.
constexpr uint64_t kKeepLimit = 4u << 20;
// Top bit set: never a record's address (the database stays below 2 GB).
constexpr uint32_t kCommitMagic = 0xCA11AB1Eu;
// Records rewritten with one write at most (1 MiB of 4 KiB pages).
constexpr size_t kRewriteRun = 256;

// Little-endian: on a little-endian host a value's bytes are copied as they are (one store,
// where a byte at a time costs a shift and a store each for every record framed).
void PutU32(uint8_t* P, uint32_t V) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(P, &V, 4);
  } else {
    for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
  }
}
void PutU64(uint8_t* P, uint64_t V) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(P, &V, 8);
  } else {
    for (int i = 0; i < 8; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
  }
}
uint32_t GetU32(const uint8_t* P) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
uint64_t GetU64(const uint8_t* P) { return uint64_t(GetU32(P)) | uint64_t(GetU32(P + 4)) << 32; }

using TCheck = uint32_t (*)(uint32_t, const void*, size_t);

// The check a journal of that version is written with (null: a version not known).
TCheck CheckOf(uint32_t Version) {
  if (Version == kVersion || Version == kVersionCrc32c) return Crc32cUpdate;
  if (Version == kVersionCrc32) return Crc32Update;
  return nullptr;
}

// Whether H (a whole header) is one of a known version, its check in place.
bool HeaderValid(const uint8_t* H) {
  const uint32_t version = GetU32(H + 8);
  const TCheck check = CheckOf(version);
  if (std::memcmp(H, kMagic, 8) != 0 || !check) return false;
  return version == kVersion ? GetU32(H + 44) == check(0, H, 44) : GetU32(H + 40) == check(0, H, 40);
}

bool HeaderIdle(const uint8_t* H) {
  return std::all_of(H, H + kJournalHeaderSize, [](uint8_t B) { return B == 0; });
}

// A record's CRC covers its salt, address and length (little-endian, as in the record) and its
// bytes.
uint32_t RecordCrc(uint64_t Salt, uint32_t Address, uint32_t Length, const void* Bytes) {
  return Crc32cOfWordsAnd(Salt, uint64_t{Address} | uint64_t{Length} << 32, Bytes, Length);
}
uint32_t RecordCrc(TCheck Check, uint64_t Salt, uint32_t Address, uint32_t Length, const void* Bytes) {
  if (Check == Crc32cUpdate) return RecordCrc(Salt, Address, Length, Bytes);
  uint8_t head[16];
  PutU64(head, Salt);
  PutU32(head + 8, Address);
  PutU32(head + 12, Length);
  return Check(Check(0, head, sizeof head), Bytes, Length);
}

[[noreturn]] void WriteFailure(const char* Caller, const std::string& What) {
  RaiseDatabaseError(err::DiskWriteFailure, Caller, What + ": " + GetSystemErrorText(errno));
}

// The running system's boot id, hashed (FNV-1a, never 0); 0 when it cannot be read.
uint64_t ReadBootTag() {
  int fd = plat::file::OpenFile("/proc/sys/kernel/random/boot_id", O_RDONLY);
  if (fd < 0) return 0;
  char text[64];
  const size_t n = plat::file::ReadAt(fd, text, sizeof text, 0);
  plat::file::CloseFd(fd);
  if (n < 16) return 0;
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

}  // namespace

// zlib's CRC-32 is the same reflected CRC, continued the same way, and folds several bytes a
// step: the journal checksums every page it holds, often more than once.
uint32_t Crc32Update(uint32_t Crc, const void* Buffer, size_t Length) {
  return static_cast<uint32_t>(crc32_z(Crc, static_cast<const Bytef*>(Buffer), static_cast<z_size_t>(Length)));
}

bool IsRemoteFileSystem(uint64_t FsType) {
  // Magic numbers are 32-bit; f_type is a signed word, 32 bits wide on some systems.
  switch (static_cast<uint32_t>(FsType)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:  // also sshfs, virtiofs and other user-space file systems
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case 0x01161970u:  // GFS2
    case 0x0BD00BD0u:  // Lustre
    case 0x47504653u:  // GPFS
      return true;
    default:
      return false;
  }
}

std::string MakeJournalFileName(const std::string& DatabaseFileName) {
  std::string name = MakeLockFileName(DatabaseFileName);  // ends with ".lck"
  return name.substr(0, name.size() - 4) + ".jnl";
}

struct TJournal::TParsed {
  bool Committed = false;
  uint64_t Salt = 0;
  uint64_t SizeBefore = 0;
  uint64_t SizeAfter = 0;
  struct TEntry {
    uint32_t Address;
    uint32_t Length;
    uint64_t Offset;
  };
  std::vector<TEntry> Entries;
};

TJournal::TJournal() : random_(std::random_device{}()) {}

TJournal::~TJournal() { Detach(); }

void TJournal::Attach(const std::string& DatabaseFileName, int DbHandle, uint32_t PageSize, bool Writable) {
  Detach();
  dbName_ = DatabaseFileName;
  name_ = MakeJournalFileName(DatabaseFileName);
  dbFd_ = DbHandle;
  pageSize_ = PageSize;
  writable_ = Writable;
  struct statfs fs;
  remote_ = DbHandle >= 0 && ::fstatfs(DbHandle, &fs) == 0 && IsRemoteFileSystem(static_cast<uint64_t>(fs.f_type));
  bootTag_ = ReadBootTag();
}

void TJournal::Detach() {
  if (fd_ >= 0 && cutPending_) plat::file::SyncData(fd_);  // the idle header or the cut
  cutPending_ = false;
  ReleaseByte();
  if (fd_ >= 0) plat::file::CloseFd(fd_);
  fd_ = -1;
  created_ = false;
  active_ = false;
  ClearPending();
  dbFd_ = -1;
  lockFd_ = -1;
  markSeen_ = false;
}

void TJournal::SetLock(int LockFd, int RetryMaximum, int RetryInterval) {
  lockFd_ = LockFd;
  retryMaximum_ = std::max(RetryMaximum, 1);
  retryInterval_ = RetryInterval;
  // A lock file too short to hold slot 0 whole is never trusted.
  markSeen_ = lockFd_ >= 0 && plat::file::FileSize(lockFd_) >= static_cast<int64_t>(kLockSlotSize);
}

// The word is read from the file, not through a mapping: a mapping of a lock file another
// program cuts short ends the process (SIGBUS), and checking the size first costs the same
// system call as the read.
bool TJournal::MayNeedRecovery() const {
  if (!TrustsMark()) return true;
  const uint32_t mark = ReadMark();
  return mark != kJournalMarkNone && mark != kJournalMarkWriting && mark != kJournalMarkApplied;
}

uint32_t TJournal::ReadMark() const {
  if (lockFd_ < 0) return kJournalMarkNone;
  uint8_t word[16];
  if (plat::file::ReadAt(lockFd_, word, sizeof word, kJournalMarkAddress) != sizeof word)
    RaiseDatabaseError(err::CorruptLockFile, "TJournal.MayNeedRecovery",
                       "The lock file was cut short while the database was open");
  const uint32_t mark = GetU32(word);
  if (mark > kJournalMarkLook && (bootTag_ == 0 || GetU64(word + 8) != bootTag_)) return kJournalMarkLook;
  return mark;
}

bool TJournal::SetMark(uint32_t Mark) {
  if (lockFd_ < 0) return true;
  uint8_t word[16] = {};
  PutU32(word, Mark);
  if (Mark != kJournalMarkNone) PutU64(word + 8, bootTag_);
  return plat::file::WriteAt(lockFd_, word, sizeof word, kJournalMarkAddress) == sizeof word;
}

void TJournal::ClearStaleMark() {
  if (!TrustsMark() || !writable_ || byteHeld_ || ReadMark() == kJournalMarkNone || !TryLockByte()) return;
  // Holding the byte, no committer is at work: an idle journal means the mark is stale.
  if ((fd_ < 0 && !OpenFile(false, "TJournal.ClearStaleMark")) || State("TJournal.ClearStaleMark") == TState::Idle)
    SetMark(kJournalMarkNone);
  ReleaseByte();
}

// Opens the journal, creating it (with the database's permission bits) when Create is set.
bool TJournal::OpenFile(bool Create, const char* Caller) {
  if (fd_ >= 0) return true;
  if (!writable_) {
    fd_ = plat::file::OpenFile(name_, O_RDONLY);
    return fd_ >= 0;
  }
  fd_ = plat::file::OpenFile(name_, O_RDWR);
  if (fd_ >= 0 || !Create) return fd_ >= 0;
  struct stat st;
  mode_t mode = ::fstat(dbFd_, &st) == 0 ? (st.st_mode & 07777) : 0644;
  fd_ = plat::file::OpenFile(name_, O_RDWR | O_CREAT, mode);
  if (fd_ < 0) WriteFailure(Caller, "Unable to create the journal");
  if (::fchmod(fd_, mode) != 0) {
    // The file is usable with the bits the umask left.
  }
  created_ = true;
  return true;
}

// What the journal's header says. Idle: no journal (0 bytes, or a header of zeros: a kept
// journal whose transaction is over). Open: a transaction's journal without its commit record.
// Committed: it ends with (version 1, 2) or names (version 3) a commit record, which Parse
// checks with the rest. Invalid: torn, damaged or of a version not known.
// Without the journal byte, the journal may be cut to 0 bytes between the look at its size and
// the read of its header (a connection holding the byte replayed or discarded it): a short read
// then looks again.
TJournal::TState TJournal::State(const char* Caller) {
  uint8_t h[kJournalHeaderSize];
  for (int look = 1;; ++look) {
    const int64_t size = plat::file::FileSize(fd_);
    if (size == 0) return TState::Idle;
    if (size > 0 && size < static_cast<int64_t>(kJournalHeaderSize)) return TState::Invalid;
    if (size > 0 && plat::file::ReadAt(fd_, h, sizeof h, 0) == sizeof h) break;
    if (size < 0 || byteHeld_ || look == 3) RaiseDatabaseError(err::DiskReadFailure, Caller, "Unable to read the journal");
  }
  if (HeaderIdle(h)) return TState::Idle;
  if (!HeaderValid(h)) return TState::Invalid;
  if (GetU32(h + 8) == kVersion) return GetU32(h + 40) != 0 ? TState::Committed : TState::Open;
  return EndsWithCommitRecord() ? TState::Committed : TState::Open;
}

bool TJournal::TryLockByte() {
  if (byteHeld_) return true;
  if (lockFd_ < 0 || plat::file::LockRange(lockFd_, kJournalLockAddress, 1, true)) {
    byteHeld_ = true;
    return true;
  }
  return false;
}

// Polls in short steps within RetryMaximum x RetryInterval, so a byte another committer gives
// back is taken at once rather than after a whole interval (committers that sync one after the
// other would otherwise keep a waiter out well past its share).
void TJournal::TakeByte(const char* Caller) {
  const int64_t limitUs = int64_t{retryMaximum_} * std::max(retryInterval_, 0) * 1000;
  int64_t waitedUs = 0;
  for (int64_t stepUs = kFirstWaitStepUs;; stepUs = std::min<int64_t>(stepUs * 2, kLongestWaitStepUs)) {
    if (TryLockByte()) return;
    if (waitedUs >= limitUs) break;
    ::usleep(static_cast<useconds_t>(stepUs));
    waitedUs += stepUs;
  }
  RaiseDatabaseError(err::LockTimeout, Caller, ResText(rs::TransactionLock));
}

// Waits for the applying of the committed journal with this salt: true with the byte held
// (its holder died: recover), false once the journal is idle or holds another transaction
// (the applying is over; a committer that goes on committing never keeps this waiter until
// its time runs out). Polls in short steps within RetryMaximum x RetryInterval; 10249 after.
bool TJournal::WaitUntilApplied(uint64_t Salt, const char* Caller) {
  const int64_t limitUs = static_cast<int64_t>(std::max(1, retryMaximum_)) * std::max(0, retryInterval_) * 1000;
  int64_t waitedUs = 0;
  for (int64_t stepUs = kFirstWaitStepUs;; stepUs = std::min<int64_t>(stepUs * 2, kLongestWaitStepUs)) {
    if (TryLockByte()) return true;
    // The file holds the committed pages, or none of them go in before the mark moves on.
    if (TrustsMark() && !MayNeedRecovery()) return false;
    uint8_t salt[8];  // an idle header's is 0, never a transaction's
    if (plat::file::ReadAt(fd_, salt, sizeof salt, 16) != sizeof salt || GetU64(salt) != Salt) return false;
    if (waitedUs >= limitUs) break;
    ::usleep(static_cast<useconds_t>(stepUs));
    waitedUs += stepUs;
  }
  RaiseDatabaseError(err::LockTimeout, Caller, ResText(rs::TransactionLock));
}

void TJournal::ReleaseByte() {
  if (byteHeld_ && lockFd_ >= 0) plat::file::UnlockRange(lockFd_, kJournalLockAddress, 1);
  byteHeld_ = false;
}

void TJournal::MakeHeader(uint8_t* H, uint64_t SizeAfter, uint32_t CommitAt) const {
  std::memset(H, 0, kJournalHeaderSize);
  std::memcpy(H, kMagic, 8);
  PutU32(H + 8, kVersion);
  PutU32(H + 12, pageSize_);
  PutU64(H + 16, salt_);
  PutU64(H + 24, sizeBefore_);
  PutU64(H + 32, SizeAfter);
  PutU32(H + 40, CommitAt);
  PutU32(H + 44, Crc32cUpdate(0, H, 44));
}

bool TJournal::WriteIdleHeader() {
  const uint8_t zeros[kJournalHeaderSize] = {};
  return plat::file::WriteAt(fd_, zeros, sizeof zeros, 0) == sizeof zeros;
}

bool TJournal::Begin(uint64_t SizeBefore, const char* Caller) {
  if (active_) return true;
  if (!writable_) RaiseDatabaseError(err::DatabaseReadOnly, Caller);
  OpenFile(true, Caller);
  TakeByte(Caller);
  try {
    const uint32_t before = TrustsMark() ? ReadMark() : kJournalMarkLook;
    // A journal still here was left by a committer that died since the last check. One that
    // died before its pages went in left the file wholly old: the journal goes. One that died
    // after they all went in is replayed (the same bytes) to make them durable. Otherwise a
    // committed one's committer's mark was missed (cleared, or never made by that build): the
    // caller's transaction was made without its changes, and goes no further.
    const bool left = State(Caller) != TState::Idle;
    // Marked before the journal holds anything of this transaction: a connection granted a table
    // lock after this committer died knows what its journal means for the file. A journal left
    // that may have pages in the file keeps a mark that replays it (Applying) until it is
    // replayed or discarded: marked Writing, a death here would have it discarded.
    const bool replays = left && before != kJournalMarkWriting;
    if (!SetMark(replays ? kJournalMarkApplying : kJournalMarkWriting))
      WriteFailure(Caller, "Unable to mark the journal in the lock file");
    if (left) {
      TParsed p;
      std::string why;
      if (before == kJournalMarkWriting) {
        Discard("its committer ended before any of it went into the file", Caller);
      } else if (Parse(p, why)) {
        // Marked while the pages go in (above): a replay that fails part way is recovered again.
        Replay(p, Caller);
        if (!SetMark(kJournalMarkWriting)) WriteFailure(Caller, "Unable to mark the journal in the lock file");
        if (before != kJournalMarkApplied) {
          Abandon();
          return false;
        }
      } else {
        Discard(why, Caller);
        if (!SetMark(kJournalMarkWriting)) WriteFailure(Caller, "Unable to mark the journal in the lock file");
      }
    }
    salt_ = random_();
    sizeBefore_ = SizeBefore;
    records_.clear();
    ClearPending();
    // The header's place, zeros (idle) until the commit writes the header: an uncommitted journal
    // on disk is never taken for one, and the commit writes header, records and commit record
    // with one write when nothing was spilled.
    buffer_.assign(kJournalHeaderSize, 0);
    end_ = 0;
  } catch (...) {
    Abandon();
    throw;
  }
  active_ = true;
  return true;
}

uint64_t TJournal::Append(uint32_t Address, const void* Bytes, uint32_t Length) {
  return AppendRecord(Address, Bytes, Length, false);
}

uint64_t TJournal::AppendInPlace(uint32_t Address, const void* Bytes, uint32_t Length) {
  return AppendRecord(Address, Bytes, Length, true);
}

// The record goes onto the buffer piece by piece: its bytes are copied once, never zeroed first
// (the buffer grows geometrically, as the vector's insert grows it), or not at all when they
// are written from where they lie.
uint64_t TJournal::AppendRecord(uint32_t Address, const void* Bytes, uint32_t Length, bool InPlace) {
  const uint64_t at = end_ + Pending();
  const uint32_t crc = RecordCrc(salt_, Address, Length, Bytes);
  // Header and CRC (in place, the bytes are spliced in between them).
  uint8_t frame[12];
  PutU32(frame, Address);
  PutU32(frame + 4, Length);
  PutU32(frame + 8, crc);
  const auto* bytes = static_cast<const uint8_t*>(Bytes);
  if (InPlace) {
    buffer_.insert(buffer_.end(), frame, frame + sizeof frame);
    inPlace_.push_back({buffer_.size() - 4, bytes, Length});
    inPlaceBytes_ += Length;
  } else {
    buffer_.insert(buffer_.end(), frame, frame + 8);
    buffer_.insert(buffer_.end(), bytes, bytes + Length);
    buffer_.insert(buffer_.end(), frame + 8, frame + sizeof frame);
  }
  records_.push_back({at + 8, Address, Length, crc, true});
  return at + 8;
}

void TJournal::ClearPending() {
  buffer_.clear();
  inPlace_.clear();
  inPlaceBytes_ = 0;
}

void TJournal::KeepPending(size_t Length) {
  // Pieces in order: the buffer up to each in-place record, then that record's bytes.
  size_t logical = 0, buffered = 0, kept = 0;
  for (; kept < inPlace_.size(); ++kept) {
    const TInPlace& r = inPlace_[kept];
    const size_t before = r.At - buffered;  // buffer bytes ahead of this record's bytes
    if (logical + before >= Length) break;
    logical += before;
    buffered = r.At;
    if (logical + r.Length > Length)  // cut inside a record's bytes: never at a mark
      RaiseDatabaseError(err::InternalError, "TJournal.RollbackTo", "Journal record out of place");
    logical += r.Length;
  }
  for (size_t i = kept; i < inPlace_.size(); ++i) inPlaceBytes_ -= inPlace_[i].Length;
  inPlace_.resize(kept);
  buffer_.resize(buffered + (Length - logical));
}

namespace {
[[noreturn, gnu::cold, gnu::noinline]] void RaiseOutOfPlace(const char* Caller) {
  RaiseDatabaseError(err::InternalError, Caller, "Journal record out of place");
}
}  // namespace

// Record is the journal's record at Offset with that address and length, its bytes either
// in the file (before end_) or in the buffer. Inline: every spill, read-back and commit of a
// spilled page checks its record.
inline void TJournal::CheckRecordPlace(uint32_t Record, uint64_t Offset, uint32_t Address, uint32_t Length,
                                       const char* Caller) const {
  const bool buffered = Offset >= end_ + 8;
  if (Record >= records_.size() || records_[Record].Offset != Offset || records_[Record].Address != Address ||
      records_[Record].Length != Length || (!buffered && Offset + Length + 4 > end_))
    RaiseOutOfPlace(Caller);
}

void TJournal::Rewrite(uint32_t Record, uint64_t Offset, uint32_t Address, const void* Bytes, uint32_t Length,
                       const char* Caller) {
  // Bytes appended in place are not in the buffer to be replaced there: written first.
  if (Offset >= end_ + 8 && !inPlace_.empty()) Flush(Caller);
  const bool buffered = Offset >= end_ + 8;
  CheckRecordPlace(Record, Offset, Address, Length, Caller);
  if (buffered && Offset - 8 - end_ + 12 + Length > buffer_.size())
    RaiseDatabaseError(err::InternalError, Caller, "Journal record out of place");
  // Unsealed until its CRC is written again (a failed write below leaves it so).
  records_[Record].Sealed = false;
  const uint32_t crc = RecordCrc(salt_, Address, Length, Bytes);
  if (buffered) {
    uint8_t* r = buffer_.data() + (Offset - 8 - end_);
    if (GetU32(r) != Address || GetU32(r + 4) != Length)
      RaiseDatabaseError(err::InternalError, Caller, "Journal record out of place");
    std::memcpy(r + 8, Bytes, Length);
    PutU32(r + 8 + Length, crc);
  } else {
    // The bytes from where they lie, the CRC after them: one write, nothing copied.
    uint8_t tail[4];
    PutU32(tail, crc);
    const plat::file::TWritePiece pieces[2] = {{Bytes, Length}, {tail, sizeof tail}};
    if (plat::file::WriteGatherAt(fd_, pieces, 2, Offset) != Length + 4)
      WriteFailure(Caller, "Unable to write the journal");
  }
  // A failed write leaves the record torn; its page is still Dirty and written again before
  // any commit record covers it.
  records_[Record].Crc = crc;
  records_[Record].Sealed = true;
}

void TJournal::RewriteAll(std::vector<TRewrite>& Items, const char* Caller) {
  std::sort(Items.begin(), Items.end(), [](const TRewrite& A, const TRewrite& B) { return A.Offset < B.Offset; });
  size_t i = 0;
  while (i < Items.size()) {
    // A run of records written earlier, each right after the one before.
    size_t j = i + 1;
    const bool written = Items[i].Offset < end_;
    if (written) {
      while (j < Items.size() && j - i < kRewriteRun && Items[j].Offset < end_ &&
             Items[j].Offset == Items[j - 1].Offset + Items[j - 1].Length + 4 + 8)
        ++j;
    }
    if (j - i == 1) {
      const TRewrite& r = Items[i];
      Rewrite(r.Record, r.Offset, r.Address, r.Bytes, r.Length, Caller);
      ++i;
      continue;
    }
    for (size_t k = i; k < j; ++k) {
      const TRewrite& r = Items[k];
      CheckRecordPlace(r.Record, r.Offset, r.Address, r.Length, Caller);
      if (r.Offset + r.Length + 4 > end_) RaiseDatabaseError(err::InternalError, Caller, "Journal record out of place");
      records_[r.Record].Sealed = false;  // until the write below is done
    }
    // Each record's bytes from where they lie; between them its CRC and the next record's
    // header, as it stands (each record keeps its address and length).
    const uint64_t from = Items[i].Offset, to = Items[j - 1].Offset + Items[j - 1].Length + 4;
    scratch_.resize((j - i) * 12);  // not grown while the pieces point into it
    pieces_.clear();
    for (size_t k = i; k < j; ++k) {
      const TRewrite& r = Items[k];
      uint8_t* gap = scratch_.data() + (k - i) * 12;
      PutU32(gap, RecordCrc(salt_, r.Address, r.Length, r.Bytes));
      size_t gapSize = 4;
      if (k + 1 < j) {
        PutU32(gap + 4, Items[k + 1].Address);
        PutU32(gap + 8, Items[k + 1].Length);
        gapSize = 12;
      }
      pieces_.push_back({r.Bytes, r.Length});
      pieces_.push_back({gap, gapSize});
    }
    if (plat::file::WriteGatherAt(fd_, pieces_.data(), pieces_.size(), from) != to - from)
      WriteFailure(Caller, "Unable to write the journal");
    for (size_t k = i; k < j; ++k) {
      records_[Items[k].Record].Crc = GetU32(scratch_.data() + (k - i) * 12);
      records_[Items[k].Record].Sealed = true;
    }
    i = j;
  }
}

// Computes the CRCs left open from the records' bytes as written, and writes them in place.
void TJournal::SealRecords(const char* Caller) {
  std::vector<uint8_t> bytes;
  for (TRecordState& r : records_) {
    if (r.Sealed) continue;
    if (bytes.empty()) bytes.resize(pageSize_ + 8);
    if (plat::file::ReadAt(fd_, bytes.data(), r.Length + 8, r.Offset - 8) != r.Length + 8)
      RaiseDatabaseError(err::DiskReadFailure, Caller, "Unable to read the journal");
    const uint32_t crc = RecordCrc(salt_, GetU32(bytes.data()), r.Length, bytes.data() + 8);
    uint8_t c[4];
    PutU32(c, crc);
    if (plat::file::WriteAt(fd_, c, 4, r.Offset + r.Length) != 4) WriteFailure(Caller, "Unable to write the journal");
    r.Crc = crc;
    r.Sealed = true;
  }
}

void TJournal::Flush(const char* Caller) {
  if (buffer_.empty() && inPlace_.empty()) return;
  const size_t size = Pending();
  size_t n;
  if (inPlace_.empty()) {
    n = plat::file::WriteAt(fd_, buffer_.data(), size, end_);
  } else {
    pieces_.clear();
    size_t from = 0;
    for (const TInPlace& r : inPlace_) {
      pieces_.push_back({buffer_.data() + from, r.At - from});
      pieces_.push_back({r.Bytes, r.Length});
      from = r.At;
    }
    pieces_.push_back({buffer_.data() + from, buffer_.size() - from});
    n = plat::file::WriteGatherAt(fd_, pieces_.data(), pieces_.size(), end_);
  }
  if (n != size) WriteFailure(Caller, "Unable to write the journal");
  end_ += n;
  ClearPending();
}

void TJournal::ReadBack(uint64_t Offset, void* Buffer, uint32_t Length, const char* Caller) {
  if (Offset + Length > end_) Flush(Caller);
  if (plat::file::ReadAt(fd_, Buffer, Length, Offset) != Length)
    RaiseDatabaseError(err::DiskReadFailure, Caller, "Unable to read the journal");
}

void TJournal::ReadRecordBack(uint32_t Record, uint64_t Offset, uint32_t Address, void* Buffer, uint32_t Length,
                              const char* Caller) {
  CheckRecordPlace(Record, Offset, Address, Length, Caller);
  ReadBack(Offset, Buffer, Length, Caller);
  CheckSeal(Record, Address, Buffer, Length, Caller);
}

void TJournal::CheckReadBack(uint32_t Record, uint64_t Offset, uint32_t Address, const void* Bytes, uint32_t Length,
                             const char* Caller) const {
  CheckRecordPlace(Record, Offset, Address, Length, Caller);
  CheckSeal(Record, Address, Bytes, Length, Caller);
}

inline void TJournal::CheckSeal(uint32_t Record, uint32_t Address, const void* Bytes, uint32_t Length,
                                const char* Caller) const {
  // A record left unsealed by a failed rewrite belongs to a page still held in the cache.
  const TRecordState& r = records_[Record];
  if (r.Sealed && RecordCrc(salt_, Address, Length, Bytes) != r.Crc)
    RaiseDatabaseError(err::DiskReadFailure, Caller, "A page read back from the journal is damaged");
}

void TJournal::Commit(uint64_t SizeAfter, const char* Caller) {
  const uint64_t recordsEnd = end_;
  inDoubt_ = false;
  bool headerIssued = false;  // a header naming the commit record was issued: it can reach the disk
  try {
    SealRecords(Caller);
    uint32_t crcOfCrcs = 0;
    {
      uint8_t b[256];  // the CRCs in turn, as bytes, a batch at a time
      size_t n = 0;
      for (const TRecordState& r : records_) {
        PutU32(b + n, r.Crc);
        n += 4;
        if (n == sizeof b) {
          crcOfCrcs = Crc32cUpdate(crcOfCrcs, b, n);
          n = 0;
        }
      }
      if (n) crcOfCrcs = Crc32cUpdate(crcOfCrcs, b, n);
    }
    const uint64_t at = end_ + Pending();
    if (at + kJournalCommitSize > 0xFFFFFFFFull)
      RaiseDatabaseError(err::DiskWriteFailure, Caller, "The transaction is too large for its journal");
    uint8_t c[kJournalCommitSize];
    PutU32(c, kCommitMagic);
    PutU32(c + 4, Records());
    PutU32(c + 8, crcOfCrcs);
    PutU64(c + 12, salt_);
    buffer_.insert(buffer_.end(), c, c + sizeof c);
    uint8_t h[kJournalHeaderSize];
    MakeHeader(h, SizeAfter, static_cast<uint32_t>(at));
    headerIssued = true;
    commitAt_ = at;
    if (end_ == 0) {
      std::memcpy(buffer_.data(), h, sizeof h);  // header, records and commit record at once
      Flush(Caller);
    } else {
      Flush(Caller);
      if (plat::file::WriteAt(fd_, h, sizeof h, 0) != sizeof h) WriteFailure(Caller, "Unable to write the journal");
    }
    if (!plat::file::SyncData(fd_)) WriteFailure(Caller, "Unable to flush the journal to disk");
    cutPending_ = false;
    if (created_) {
      if (!plat::file::SyncFolder(name_)) WriteFailure(Caller, "Unable to flush the journal's folder to disk");
      created_ = false;
    }
  } catch (...) {
    // Not committed: the commit record goes again (the records before it stay). Once the
    // header naming it was issued it may be on the disk whatever failed after it (a write,
    // the journal's sync, its folder's): only an idle header made durable takes it back.
    // Else the commit is in doubt.
    if (headerIssued && !(WriteIdleHeader() && plat::file::SyncData(fd_))) inDoubt_ = true;
    end_ = recordsEnd;
    ClearPending();
    if (end_ == 0) buffer_.assign(kJournalHeaderSize, 0);
    throw;
  }
}

// The header goes back to zeros, durably: the records stay as they are, the commit record is
// no longer named.
void TJournal::Withdraw(const char* Caller) {
  if (!WriteIdleHeader() || !plat::file::SyncData(fd_)) {
    inDoubt_ = true;
    WriteFailure(Caller, "Unable to take the journal's commit record back");
  }
  end_ = commitAt_;
}

void TJournal::MarkApplying(const char* Caller) {
  if (!SetMark(kJournalMarkApplying)) WriteFailure(Caller, "Unable to mark the journal in the lock file");
}

void TJournal::MarkApplied() { SetMark(kJournalMarkApplied); }

// Records past the mark stay in the file: nothing names them.
void TJournal::RollbackTo(const TMark& M) {
  if (M.End <= end_) {
    ClearPending();
    end_ = M.End;
  } else {
    KeepPending(static_cast<size_t>(M.End - end_));
  }
  records_.resize(M.Count);
}

// The header goes back to zeros; the file keeps its size, so the next commit's journal goes
// into blocks the file has already (its sync carries no change of size or allocation). A
// journal grown past kKeepLimit is cut to 0 bytes instead. Either becomes durable with the
// next commit's sync of this file, before that commit writes the database (its header then
// names its own commit record, and every record's CRC covers its salt); Detach syncs it when
// no commit follows.
void TJournal::Cut(const char* Caller) {
  const bool idle = end_ > kKeepLimit ? plat::file::Truncate(fd_, 0) : WriteIdleHeader();
  if (!idle) WriteFailure(Caller, "Unable to cut the journal");
  cutPending_ = true;
  active_ = false;
  end_ = 0;
  ClearPending();
  // A large transaction's images are not held on to after it.
  if (buffer_.capacity() > (1u << 20)) std::vector<uint8_t>().swap(buffer_);
  SetMark(kJournalMarkNone);  // left set on failure: others keep looking at the (idle) journal
  ReleaseByte();
}

void TJournal::LeaveToRecovery() {
  if (fd_ >= 0) plat::file::CloseFd(fd_);
  fd_ = -1;
  ReleaseByte();
  created_ = cutPending_ = active_ = false;
  end_ = 0;
  ClearPending();
  records_.clear();
}

// This transaction's header was never written, or was taken back: what the journal holds on
// disk is left as it is (a journal this connection failed to replay stays for recovery).
void TJournal::Abandon() {
  try {
    if (fd_ >= 0 && byteHeld_ && writable_ && State("TJournal.Abandon") == TState::Idle) SetMark(kJournalMarkNone);
  } catch (...) {
  }
  active_ = false;
  end_ = 0;
  ClearPending();
  ReleaseByte();
}

// The commit record's magic at the end is enough to go on to Parse, which checks the salt and
// the rest: a record's bytes that happen to end so cost a full read, never a wrong answer.
bool TJournal::EndsWithCommitRecord() {
  const int64_t size = plat::file::FileSize(fd_);
  uint8_t c[kJournalCommitSize];
  if (size < static_cast<int64_t>(kJournalHeaderSize + kJournalCommitSize) ||
      plat::file::ReadAt(fd_, c, sizeof c, static_cast<uint64_t>(size) - sizeof c) != sizeof c)
    return false;
  return GetU32(c) == kCommitMagic;
}

// Reads and checks the whole journal. True when it holds a complete, committed transaction
// that belongs to this database; otherwise Why tells what is missing or wrong.
bool TJournal::Parse(TParsed& P, std::string& Why) {
  int64_t size = plat::file::FileSize(fd_);
  uint8_t h[kJournalHeaderSize];
  if (size < static_cast<int64_t>(kJournalHeaderSize) || plat::file::ReadAt(fd_, h, sizeof h, 0) != sizeof h) {
    Why = "the journal has no complete header";
    return false;
  }
  if (!HeaderValid(h)) {
    Why = HeaderIdle(h) ? "the journal holds no transaction" : "the journal header is not valid";
    return false;
  }
  const TCheck check = CheckOf(GetU32(h + 8));
  // Version 3 names its commit record; a kept file may hold older bytes past it.
  const bool named = GetU32(h + 8) == kVersion;
  const uint64_t commitAt = named ? GetU32(h + 40) : 0;
  if (named) {
    if (commitAt < kJournalHeaderSize) {
      Why = "the journal has no commit record";
      return false;
    }
    size = std::min<int64_t>(size, static_cast<int64_t>(commitAt + kJournalCommitSize));
  }
  P.Salt = GetU64(h + 16);
  P.SizeBefore = GetU64(h + 24);
  P.SizeAfter = GetU64(h + 32);
  if (GetU32(h + 12) != pageSize_) {
    Why = "the journal's page size differs from the database's";
    return false;
  }
  if (P.SizeAfter < P.SizeBefore || P.SizeAfter > 0xFFFFFFFFull) {
    Why = "the journal's file sizes are not valid";
    return false;
  }
  uint64_t at = kJournalHeaderSize;
  uint32_t crcs = 0;
  std::vector<uint8_t> bytes(pageSize_ + 4);  // a record's bytes and its CRC
  for (;;) {
    uint8_t r[8];
    if (at + 8 > static_cast<uint64_t>(size) || plat::file::ReadAt(fd_, r, 8, at) != 8) {
      Why = "the journal has no commit record";
      return false;
    }
    uint32_t address = GetU32(r), length = GetU32(r + 4);
    if (address == kCommitMagic) {
      uint8_t c[kJournalCommitSize];
      if (at + kJournalCommitSize > static_cast<uint64_t>(size) ||
          plat::file::ReadAt(fd_, c, sizeof c, at) != sizeof c) {
        Why = "the journal's commit record is incomplete";
        return false;
      }
      if (GetU64(c + 12) != P.Salt) {
        Why = "the journal's commit record belongs to another transaction";
        return false;
      }
      if (GetU32(c + 4) != P.Entries.size() || GetU32(c + 8) != crcs || (named && at != commitAt)) {
        Why = "the journal's commit record does not match its records";
        return false;
      }
      break;
    }
    if (length == 0 || length > pageSize_ || address % pageSize_ + length > pageSize_ ||
        static_cast<uint64_t>(address) + length > P.SizeAfter) {
      Why = "a journal record lies outside the database";
      return false;
    }
    if (at + 8 + length + 4 > static_cast<uint64_t>(size) ||
        plat::file::ReadAt(fd_, bytes.data(), length + 4, at + 8) != length + 4) {
      Why = "the journal's last record is incomplete";
      return false;
    }
    uint32_t crc = GetU32(bytes.data() + length);
    if (crc != RecordCrc(check, P.Salt, address, length, bytes.data())) {
      Why = "a journal record is damaged";
      return false;
    }
    uint8_t c[4];
    PutU32(c, crc);
    crcs = check(crcs, c, 4);
    P.Entries.push_back({address, length, at + 8});
    at += 8 + length + 4;
  }
  int64_t dbSize = plat::file::FileSize(dbFd_);
  // Between the sizes: a reservation or an append the power cut tore.
  if (dbSize < 0 || static_cast<uint64_t>(dbSize) < P.SizeBefore || static_cast<uint64_t>(dbSize) > P.SizeAfter) {
    Why = "the journal does not belong to this database (its size differs)";
    return false;
  }
  P.Committed = true;
  return true;
}

void TJournal::Replay(const TParsed& P, const char* Caller) {
  if (plat::file::FileSize(dbFd_) != static_cast<int64_t>(P.SizeAfter) && !plat::file::Truncate(dbFd_, P.SizeAfter))
    WriteFailure(Caller, "Unable to replay the journal");
  std::vector<uint8_t> bytes(pageSize_);
  for (const auto& e : P.Entries) {
    if (plat::file::ReadAt(fd_, bytes.data(), e.Length, e.Offset) != e.Length)
      RaiseDatabaseError(err::DiskReadFailure, Caller, "Unable to read the journal");
    if (plat::file::WriteAt(dbFd_, bytes.data(), e.Length, e.Address) != e.Length)
      WriteFailure(Caller, "Unable to replay the journal");
  }
  if (!plat::file::SyncData(dbFd_)) WriteFailure(Caller, "Unable to flush the file to disk");
  if (!plat::file::Truncate(fd_, 0) || !plat::file::SyncData(fd_)) WriteFailure(Caller, "Unable to cut the journal");
  note_ = "Journal replayed: " + std::to_string(P.Entries.size()) + " records";
  DBLogger().Log(Caller, note_);
}

// An unfinished transaction never wrote the database. Its reservation may have grown the
// file; those zero pages are not cut here (after a power cut the header may be an earlier,
// applied transaction's, whose appended pages are in use): the disk manager compares the
// file with its page map at open and cuts or frees them there.
void TJournal::Discard(const std::string& Why, const char* Caller) {
  if (!plat::file::Truncate(fd_, 0) || !plat::file::SyncData(fd_)) WriteFailure(Caller, "Unable to cut the journal");
  note_ = "Journal discarded: " + Why;
  DBLogger().Log(Caller, note_);
}

bool TJournal::HoldIdle() {
  if (active_ || dbFd_ < 0 || !TryLockByte()) return false;
  try {
    if ((fd_ >= 0 || OpenFile(false, "TJournal.HoldIdle")) && State("TJournal.HoldIdle") != TState::Idle) {
      ReleaseByte();
      return false;
    }
  } catch (...) {
    ReleaseByte();
    return false;
  }
  return true;
}

void TJournal::ReleaseIdle() {
  if (!active_) ReleaseByte();
}

TJournal::TRecovery TJournal::Recover(const char* Caller) {
  note_.clear();
  if (active_ || dbFd_ < 0) return TRecovery::None;  // our own transaction's journal
  if ((fd_ < 0 && !OpenFile(false, Caller)) || State(Caller) == TState::Idle) {
    ClearStaleMark();
    return TRecovery::None;
  }
  if (!TryLockByte()) {
    TParsed p;
    std::string why;
    // A transaction still being written: the database is untouched. Told by the header (or a
    // version 2 journal's end), so a large transaction's journal is not read whole at every look.
    if (State(Caller) != TState::Committed || !Parse(p, why)) return TRecovery::Busy;
    // Its committer (or a connection replaying it) is applying it: wait until it is done.
    if (!WaitUntilApplied(p.Salt, Caller)) return TRecovery::None;
  }
  try {
    TRecovery result = TRecovery::None;
    const bool idle = State(Caller) == TState::Idle;
    if (!idle && TrustsMark() && ReadMark() == kJournalMarkWriting) {
      // Its committer ended before any of it went into the file: the file is wholly old.
      if (writable_) {
        Discard("its committer ended before any of it went into the file", Caller);
        result = TRecovery::Discarded;
      }
    } else if (!idle) {
      TParsed p;
      std::string why;
      bool committed = Parse(p, why);
      if (committed && !writable_) {
        RaiseDatabaseError(err::FileAccessFailed, Caller,
                           std::string(FindErrorEntry(err::FileAccessFailed).Message) +
                               ": the database needs recovery by a writable connection");
      }
      if (committed) {
        Replay(p, Caller);
        result = TRecovery::Replayed;
      } else if (writable_) {
        Discard(why, Caller);
        result = TRecovery::Discarded;
      }
    }
    if (writable_ && State(Caller) == TState::Idle) SetMark(kJournalMarkNone);
    ReleaseByte();
    return result;
  } catch (...) {
    ReleaseByte();
    throw;
  }
}

}  // namespace sarnov
