#include "engine/core/storage/vrkLockCircle.h"

#include <algorithm>
#include <chrono>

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

uint64_t AgeAddress(uint32_t Party) { return kLockAgeBase + uint64_t{Party} * kLockAgeSpan; }

// Milliseconds since 2020 (the clock of the machine; only their order matters).
uint64_t Now() {
  using namespace std::chrono;
  constexpr int64_t k2020 = 1577836800000;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() - k2020;
  return static_cast<uint64_t>(std::clamp<int64_t>(ms, 1, static_cast<int64_t>(kLockAgeSpan - 1)));
}

}  // namespace

void TLockCircles::Begin() {
  if (age_ == 0) age_ = Now();
  ofTransaction_ = true;
}

void TLockCircles::Finished() {
  if (!gaveWay_) age_ = 0, pending_ = false;
  gaveWay_ = false;
}

void TLockCircles::StatementOver() {
  if (!ofTransaction_) Finished();
}

bool TLockCircles::TakeGiveWay(uint32_t& Table, TWait& Kind) {
  if (!pending_) return false;
  pending_ = false;
  Table = pendingTable_;
  Kind = pendingKind_;
  return true;
}

void TLockCircles::ShowAge() {
  if (party_ < 0 || shownAge_ == age_) return;
  const uint64_t at = AgeAddress(static_cast<uint32_t>(party_));
  // The new age before the old one goes: a reader meanwhile sees one of them.
  if (age_ != 0) Show(at + age_);
  if (shownAge_ != 0) plat::file::UnlockRange(fd_, at + shownAge_, 1);
  shownAge_ = age_;
}

uint64_t TLockCircles::AgeOf(uint32_t P) const {
  uint64_t at = 0;
  if (fd_ < 0 || P >= kLockParties || !plat::file::FindOthersLock(fd_, AgeAddress(P), kLockAgeSpan, at)) return 0;
  return at - AgeAddress(P);
}

bool TLockCircles::Older(uint32_t P) const {
  uint64_t a = AgeOf(P);
  if (a == 0) a = kLockAgeSpan;
  return a != age_ ? a < age_ : static_cast<int>(P) < party_;
}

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
  if (shownAge_ != 0) plat::file::UnlockRange(fd_, AgeAddress(static_cast<uint32_t>(party_)) + shownAge_, 1);
  shownAge_ = 0;
  plat::file::UnlockRange(fd_, kLockPartyBase + static_cast<uint32_t>(party_), 1);
  party_ = -1;
  fd_ = -1;
}

bool TLockCircles::Show(uint64_t Address) { return plat::file::LockRange(fd_, Address, 1, true); }

void TLockCircles::Waiting(uint32_t Table, TWait Kind, bool HoldsGate) {
  if (party_ < 0 || Table >= kLockTables) return;
  const uint32_t p = static_cast<uint32_t>(party_);
  if (!waiting_) {
    // Age and holdings first, then the wait: whoever sees the wait sees what the waiter holds.
    if (age_ == 0) age_ = Now(), ofTransaction_ = false;
    ShowAge();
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

// Whether a path of waits from a wait of Kind on Table leads back to this party through older
// parties only.
bool TLockCircles::CircleBack(uint32_t Table, TWait Kind, std::vector<uint32_t>& Seen, int Depth) const {
  for (const auto& [t, k] : shown_)
    if (t == Table && Blocks(k, Kind)) return true;
  if (Depth >= kLongestCircle) return false;
  std::vector<uint32_t> blockers;
  Blockers(Table, Kind, blockers);
  for (uint32_t q : blockers) {
    if (std::find(Seen.begin(), Seen.end(), q) != Seen.end()) continue;
    Seen.push_back(q);
    uint32_t t = 0;
    TWait k = wRead;
    // The wait before the age: a party shows its age before its wait.
    if (WaitOf(q, t, k) && Older(q) && CircleBack(t, k, Seen, Depth + 1)) return true;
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
    if (std::find(seen.begin(), seen.end(), q) != seen.end()) continue;
    seen.push_back(q);
    uint32_t t = 0;
    TWait k = wRead;
    if (WaitOf(q, t, k) && Older(q) && CircleBack(t, k, seen, 1)) {
      found = true;
      break;
    }
  }
  sightings_ = found ? sightings_ + 1 : 0;
  if (sightings_ < 2) return false;
  gaveWay_ = pending_ = true;
  pendingTable_ = table_;
  pendingKind_ = kind_;
  return true;
}

}  // namespace sarnov
