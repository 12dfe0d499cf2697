// Circles of lock waits between the connections of one database file, found through the lock
// file (addresses in vrkLockLayout.h).
//
// Every connection that uses locks holds a party byte: its party number p. A connection that
// has to wait for a table lock (a table's region, its gate or its transaction byte) shows, for
// as long as it waits, each table lock it holds (one byte per table and kind) and the one lock
// it waits for. Those bytes are locks themselves, so a connection that dies takes them with it.
// Any waiter can follow the waits: from the lock it waits for to the parties holding what blocks
// it, to what each of them waits for, and so on. Each party also shows its age: taken when its
// transaction (or a statement outside one) first starts, and kept when the work gives way and is
// run again, until the connection's next commit, or rollback or statement end without a
// give-way. Ages order the parties (the older first; equal ages by party number). Rule: a waiter
// that finds a circle back to itself through older parties only - it is the youngest in that
// circle - gives way (twice in a row, a few ms apart, so that a wait just ending is not taken
// for one); every other party of the circle goes on waiting and gets its lock once the youngest
// has gone. So in every circle exactly one party fails, as soon as its next look (a few ms) sees
// it, and the oldest work of all never gives way: work run again grows older until it gets
// through, and no party loses for ever.
//
// What blocks which wait:
//   read   (a reader passing the gate)     a write lock on the region, a gate held
//   gate   (a writer taking the gate)      a gate held
//   region (a writer or upgrader holding the gate, or a writer without gates)
//                                          a read or write lock on the region
//   transaction byte                       the transaction byte held
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sarnov {

class TLockCircles {
public:
  enum THold : uint8_t { hRead = 0, hWrite = 1, hGate = 2, hTransaction = 3 };
  enum TWait : uint8_t { wRead = 0, wGate = 1, wRegion = 2, wTransaction = 3 };
  using THeld = std::vector<std::pair<uint32_t, THold>>;

  TLockCircles() = default;
  ~TLockCircles() { Leave(); }
  TLockCircles(const TLockCircles&) = delete;
  TLockCircles& operator=(const TLockCircles&) = delete;

  // Takes the first free party number on the lock-file descriptor Fd; false when all are taken
  // (this connection then never gives way, and its holdings are not seen).
  bool Join(int Fd);
  void Leave();
  int Party() const { return party_; }
  // Lists the table locks the connection holds now (table ids below kLockTables).
  void SetHoldings(std::function<void(THeld&)> Source) { holdings_ = std::move(Source); }

  // The connection waits for Table's lock of that kind (HoldsGate: it holds the table's gate
  // meanwhile). The first call of a wait shows the holdings (and the age, taken now if there is
  // none); a changed wait is shown again.
  void Waiting(uint32_t Table, TWait Kind, bool HoldsGate);
  // A transaction starts: it takes an age unless the connection keeps one from work that gave
  // way. Finished: the transaction is over; its age goes unless it gave way, so that the same
  // work run again keeps it. StatementOver: a statement outside transactions gave back its last
  // table lock; an age it took at a wait goes unless it gave way (an age kept for a transaction
  // stays until a transaction ends).
  void Begin();
  void Finished();
  void StatementOver();
  uint64_t Age() const { return age_; }
  // The lock the last give-way waited for, once (false: none since the work last got through).
  bool TakeGiveWay(uint32_t& Table, TWait& Kind);
  // The age party P shows (0: none).
  uint64_t AgeOf(uint32_t P) const;
  // Whether this waiter must give way: a circle through it in which it has the highest number,
  // seen at this look and the one before.
  bool MustGiveWay();
  // The wait is over (got, given up or timed out): what it showed goes.
  void EndWait();
  bool InWait() const { return waiting_; }

  // The waits as the lock file shows them: what party P waits for (false: nothing).
  bool WaitOf(uint32_t P, uint32_t& Table, TWait& Kind) const;
  // Parties other than this one holding Table's lock of a kind that blocks a wait of Kind.
  void Blockers(uint32_t Table, TWait Kind, std::vector<uint32_t>& Parties) const;

private:
  bool Show(uint64_t Address);
  bool Blocks(THold Held, TWait Kind) const;
  bool CircleBack(uint32_t Table, TWait Kind, std::vector<uint32_t>& Seen, int Depth) const;
  // Whether party P is older than this one (a party showing no age counts as the youngest).
  bool Older(uint32_t P) const;
  void ShowAge();
  int fd_ = -1;
  int party_ = -1;
  std::function<void(THeld&)> holdings_;
  bool waiting_ = false;
  THeld shown_;  // holdings shown for the running wait, the gate included
  uint32_t table_ = 0;
  TWait kind_ = wRead;
  bool gate_ = false;
  int sightings_ = 0;
  uint64_t age_ = 0;       // this connection's age (0: none kept)
  uint64_t shownAge_ = 0;  // the age shown in the lock file
  bool gaveWay_ = false;   // the running work gave way in a circle
  bool ofTransaction_ = false;  // age_ was taken or kept for a transaction
  bool pending_ = false;   // pendingTable_'s lock of pendingKind_ was given way on
  uint32_t pendingTable_ = 0;
  TWait pendingKind_ = wRead;
};

}  // namespace sarnov
