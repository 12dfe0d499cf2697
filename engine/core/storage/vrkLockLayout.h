// The lock file beside a database file ("shop.vrk" -> "shop.lck"): every byte of it that any
// connection reads, writes or locks, in one place.
//
// Contents (the file is a whole number of 4096-byte slots, below 4 MiB):
//   slot 0 (bytes 0 .. 4095)  zeros but for:
//     byte 0        never written; its lock is the lock file's mutex (slot search, clean-up)
//     bytes 16..19  the journal mark: a little-endian word, what the journal's state asks of a
//                   connection granted a table lock (kJournalMark*, vrkJournal.h)
//     bytes 24..31  the boot tag of the machine that set the mark (kJournalBootTagAddress)
//   slot S >= 1               a connected computer and user: "computer,user" as comma text,
//                             zero-padded; all zeros when free
// Byte-range locks (most lie past the end of the file, where nothing is stored):
//   0                         the mutex (exclusive, held briefly)
//   S x 4096 + 0x400000 + k   connection k of slot S (held while connected); slot 0's range
//                             holds the journal byte at 0x400000 (held from a committer's first
//                             journal write until the journal is idle again)
//   0x800000 + id x 8192      table id's region (id 0: the global header): a read lock is one
//                             random byte shared, a write lock the whole region
//   0x1FF0000 + id            table id's gate byte; 0x1FF1000 + id its upgrade byte (in the
//                             regions of table ids above 3000, which no table has)
//   0x1FFE000 + id            table id's transaction byte
//   0x1FFF000 + id            table id's record-intention byte: shared by every holder of records
//                             of the table, exclusive while a transaction holds them all
//                             (vrkRecordLock.h)
//   0x2000000 + record id     record locks
//   0x200000000 + p           party byte p (p < 1024): held by a connection while it is open
//                             (vrkLockCircle.h), its number in the waits below
//   0x200010000 + (id x 1024 + p) x 4 + kind
//                             party p holds table id's lock of that kind (read, write, gate,
//                             transaction byte); held only while p waits for a lock
//   0x201000000 + (p x 2048 + id) x 4 + kind
//                             party p waits for table id's lock of that kind (read, gate,
//                             region, transaction byte)
//   0x10000000000 x (p + 1) + age
//                             party p's age (ms since 2020, below 2^40): held while p is joined,
//                             the youngest of a circle of waits gives way (vrkLockCircle.h)
// Locks on the database file itself: 8192 (the parent lock, held while the lock file is made or
// deleted), 0xFF10000 + 1000 bytes (held while open), and the share-mode byte far past any page.
// The windows of table regions (ids below 2048), transaction bytes, and record-intention bytes
// with record bytes (one window: the record lock manager holds both) hold no other lock between
// them, so a lock manager gives all its locks back with one unlock of their span.
#pragma once

#include <cstdint>

namespace sarnov {

constexpr uint32_t kLockSlotSize = 4096;
constexpr uint32_t kLockMutexAddress = 0;
// Word of slot 0 that a committer sets, holding the journal byte, before its first journal write,
// moves on as its commit goes into the file, and clears once the journal is idle again. What a
// connection granted a table lock does on each value:
//   0 (None)      the journal is idle (0 bytes, or a header of zeros): nothing.
//   1 (Look)      the journal is looked at as it always was (a committer of an earlier version, a
//                 mark not trusted): a dead committer's is recovered, a live one's committed
//                 journal waited for until it is applied.
//   2 (Writing)   a committer is writing its journal (or holds a committed one) and not one of its
//                 pages goes into the file before the word moves on: nothing. A committer that dies
//                 here leaves the file wholly old; its journal is discarded, not replayed, by the
//                 next connection to take the journal byte (no commit it wrote was acknowledged).
//   3 (Applying)  the committer's pages are going into the file, under the write locks of their
//                 tables: waited for until the word moves on, or recovered as a dead committer's
//                 journal (the journal byte free).
//   4 (Applied)   every page of the committed journal is in the file (not yet synced): nothing.
//                 A committer that dies here leaves its journal to be replayed again (the same
//                 bytes) and made idle, which makes the pages durable, by the next connection to
//                 take the journal byte.
// Values 2 to 4 hold only with the boot tag of this machine's running system beside them: a mark
// left before a power cut (a lock file that outlived the boot) is taken as 1.
constexpr uint32_t kJournalMarkAddress = 16;
constexpr uint32_t kJournalMarkNone = 0;
constexpr uint32_t kJournalMarkLook = 1;
constexpr uint32_t kJournalMarkWriting = 2;
constexpr uint32_t kJournalMarkApplying = 3;
constexpr uint32_t kJournalMarkApplied = 4;
// 64-bit tag of the system's boot (its boot id, hashed) written with the mark, in one write.
constexpr uint32_t kJournalBootTagAddress = 24;
constexpr uint32_t kConnectionLockOffset = 0x400000;  // slot S: S + 0x400000 .. +4095
// Byte held by the connection writing the journal (slot 0's connection range, which no
// connection uses).
constexpr uint32_t kJournalLockAddress = kConnectionLockOffset;
constexpr uint32_t kLockFileSizeLimit = 0x400000;
constexpr uint32_t kTableLockBase = 0x800000;  // + table id x 8192 (id 0: global header)
constexpr uint32_t kTableLockRegion = 8192;
constexpr uint32_t kTableGateBase = 0x1FF0000;     // + table id
constexpr uint32_t kTableUpgradeBase = 0x1FF1000;  // + table id
constexpr uint32_t kTransactionLockBase = 0x1FFE000;  // + table id
constexpr uint32_t kRecordIntentBase = 0x1FFF000;     // + table id
constexpr uint32_t kRecordLockBase = 0x2000000;       // + record id
// Waits between connections (vrkLockCircle.h): past every lock above, beyond 32-bit addresses.
constexpr uint32_t kLockParties = 1024;
constexpr uint32_t kLockTables = 2048;  // table ids 0 .. kMaxTableID
constexpr uint64_t kLockPartyBase = 0x200000000ull;
constexpr uint64_t kLockHoldBase = 0x200010000ull;
constexpr uint64_t kLockWaitBase = 0x201000000ull;
static_assert(kLockPartyBase + kLockParties <= kLockHoldBase, "party bytes before the holdings");
constexpr uint64_t kLockAgeBase = 0x10000000000ull;  // + p x kLockAgeSpan + age
constexpr uint64_t kLockAgeSpan = 0x10000000000ull;  // ages 1 .. 2^40 - 1
static_assert(kLockHoldBase + uint64_t{kLockTables} * kLockParties * 4 <= kLockWaitBase, "holdings before the waits");
static_assert(kLockWaitBase + uint64_t{kLockParties} * kLockTables * 4 <= kLockAgeBase, "waits before the ages");
// Locks on the database file itself.
constexpr uint32_t kParentLockAddress = 8192;    // held while the lock file is made or deleted
constexpr uint32_t kOpenLockAddress = 0xFF10000;  // 1000 bytes held while open
constexpr uint32_t kOpenLockSize = 1000;

static_assert(kJournalMarkAddress + 4 <= kLockSlotSize, "the journal mark lies in slot 0");
static_assert(kJournalBootTagAddress == kJournalMarkAddress + 8, "the mark and its boot tag go in one write");
static_assert(kJournalMarkAddress >= 4, "the journal mark keeps clear of the mutex byte");

}  // namespace sarnov
