#include "engine/core/storage/vrkLockCircle.h"

#include <algorithm>

#include "engine/core/storage/vrkLockLayout.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {

constexpr int kLongestCircle = 16;  // parties followed from a waiter

uint64_t HoldAddress(uint32_t Table, uint32_t Party, TLockCircles::THold Kind) {
  return kLockHoldBase + (uint64_t{Table} * kLockParties + Party) * 4 + Kind;
}
uint64_t WaitAddress(uint32_t Party, uint32_t Table, TLockCircles::TWait Kind) {
  return kLockWaitBase + (uint64_t{Party} * kLockTables + Table) * 4 + Kind;
}

}  // namespace

bool TLockCircles::Join(int Fd) {
  Leave();
  for (uint32_t p = 0; p < kLockParties; ++p)
    if (plat::file::LockRange(Fd, kLockPartyBase + p, 1, true)) {
      fd_ = Fd;
      party_ = static_cast<int>(p);
      return true;
    }
  return false;
}

void TLockCircles::Leave() {
  if (party_ < 0) return;
  EndWait();
  plat::file::UnlockRange(fd_, kLockPartyBase + static_cast<uint32_t>(party_), 1);
  party_ = -1;
  fd_ = -1;
}

bool TLockCircles::Show(uint64_t Address) { return plat::file::LockRange(fd_, Address, 1, true); }

void TLockCircles::Waiting(uint32_t Table, TWait Kind, bool HoldsGate) {
  if (party_ < 0 || Table >= kLockTables) return;
  const uint32_t p = static_cast<uint32_t>(party_);
  if (!waiting_) {
    // Holdings first, then the wait: whoever sees the wait sees what the waiter holds.
    shown_.clear();
    if (holdings_) holdings_(shown_);
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [](const auto& h) { return h.first >= kLockTables; }),
                 shown_.end());
    for (const auto& [t, k] : shown_) Show(HoldAddress(t, p, k));
    waiting_ = true;
    sightings_ = 0;
  } else if (Table == table_ && Kind == kind_ && HoldsGate == gate_) {
    return;
  } else {
    plat::file::UnlockRange(fd_, WaitAddress(p, table_, kind_), 1);
  }
  if (HoldsGate && !gate_) {
    Show(HoldAddress(Table, p, hGate));
    shown_.push_back({Table, hGate});
  }
  table_ = Table;
  kind_ = Kind;
  gate_ = HoldsGate;
  Show(WaitAddress(p, Table, Kind));
}

void TLockCircles::EndWait() {
  if (!waiting_) return;
  const uint32_t p = static_cast<uint32_t>(party_);
  // The wait first, then the holdings (released by the caller only after this).
  plat::file::UnlockRange(fd_, WaitAddress(p, 0, wRead), uint64_t{kLockTables} * 4);
  for (const auto& [t, k] : shown_) plat::file::UnlockRange(fd_, HoldAddress(t, p, k), 1);
  shown_.clear();
  waiting_ = gate_ = false;
  sightings_ = 0;
}

bool TLockCircles::Blocks(THold Held, TWait Kind) const {
  switch (Kind) {
    case wRead: return Held == hWrite || Held == hGate;
    case wGate: return Held == hGate;
    case wRegion: return Held == hRead || Held == hWrite;
    case wTransaction: return Held == hTransaction;
  }
  return false;
}

bool TLockCircles::WaitOf(uint32_t P, uint32_t& Table, TWait& Kind) const {
  if (fd_ < 0 || P >= kLockParties) return false;
  uint64_t at = 0;
  if (!plat::file::FindOthersLock(fd_, WaitAddress(P, 0, wRead), uint64_t{kLockTables} * 4, at)) return false;
  const uint64_t off = at - kLockWaitBase;
  Table = static_cast<uint32_t>(off / 4 % kLockTables);
  Kind = static_cast<TWait>(off % 4);
  return true;
}

void TLockCircles::Blockers(uint32_t Table, TWait Kind, std::vector<uint32_t>& Parties) const {
  Parties.clear();
  if (fd_ < 0 || Table >= kLockTables) return;
  // The system names one conflicting lock of a range, not necessarily the first: the range is
  // split around each one found until no part holds another.
  std::vector<std::pair<uint64_t, uint64_t>> ranges{{HoldAddress(Table, 0, hRead), HoldAddress(Table + 1, 0, hRead)}};
  for (uint32_t n = 0; !ranges.empty() && n < 8 * kLockParties; ++n) {
    const auto [from, end] = ranges.back();
    ranges.pop_back();
    uint64_t at = 0;
    if (from >= end || !plat::file::FindOthersLock(fd_, from, end - from, at) || at >= end) continue;
    const uint64_t off = at - kLockHoldBase;
    const uint32_t p = static_cast<uint32_t>(off / 4 % kLockParties);
    if (Blocks(static_cast<THold>(off % 4), Kind) && static_cast<int>(p) != party_ &&
        std::find(Parties.begin(), Parties.end(), p) == Parties.end())
      Parties.push_back(p);
    ranges.push_back({from, at});
    ranges.push_back({at + 1, end});
  }
}

// Whether a path of waits from a wait of Kind on Table leads back to this party through parties
// with lower numbers only.
bool TLockCircles::CircleBack(uint32_t Table, TWait Kind, std::vector<uint32_t>& Seen, int Depth) const {
  for (const auto& [t, k] : shown_)
    if (t == Table && Blocks(k, Kind)) return true;
  if (Depth >= kLongestCircle) return false;
  std::vector<uint32_t> blockers;
  Blockers(Table, Kind, blockers);
  for (uint32_t q : blockers) {
    if (static_cast<int>(q) > party_ || std::find(Seen.begin(), Seen.end(), q) != Seen.end()) continue;
    Seen.push_back(q);
    uint32_t t = 0;
    TWait k = wRead;
    if (WaitOf(q, t, k) && CircleBack(t, k, Seen, Depth + 1)) return true;
  }
  return false;
}

bool TLockCircles::MustGiveWay() {
  if (!waiting_) return false;
  std::vector<uint32_t> seen;
  // The first step leaves this party's own holdings out: a wait is never blocked by itself.
  std::vector<uint32_t> blockers;
  Blockers(table_, kind_, blockers);
  bool found = false;
  for (uint32_t q : blockers) {
    if (static_cast<int>(q) > party_ || std::find(seen.begin(), seen.end(), q) != seen.end()) continue;
    seen.push_back(q);
    uint32_t t = 0;
    TWait k = wRead;
    if (WaitOf(q, t, k) && CircleBack(t, k, seen, 1)) {
      found = true;
      break;
    }
  }
  sightings_ = found ? sightings_ + 1 : 0;
  return sightings_ >= 2;
}

}  // namespace sarnov
