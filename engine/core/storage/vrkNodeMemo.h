// Index node images already checked or written, by block address (vrkBTree keeps one per tree,
// a store one per store): the image's fingerprint (header and end entries), the LoadStamp of
// its bytes then, and a hash of its used bytes (kImageUnknown for an image a tree wrote).
// Every node a tree reads or writes looks up or sets its entry, so the map is open addressing
// with linear probing in one array: no allocation per entry, removal without tombstones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarnov {

class TNodeMemo {
public:
  struct TEntry {
    uint64_t Fingerprint = 0;
    uint64_t Load = 0;
    uint64_t Image = 0;
  };

  // The entry of Address; null when there is none.
  TEntry* Find(uint32_t Address) {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(Address);; i = (i + 1) & mask_) {
      TSlot& s = slots_[i];
      if (!s.Used) return nullptr;
      if (s.Key == Address) return &s.Entry;
    }
  }
  const TEntry* Find(uint32_t Address) const { return const_cast<TNodeMemo*>(this)->Find(Address); }

  void Put(uint32_t Address, const TEntry& Entry) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    for (size_t i = Home(Address);; i = (i + 1) & mask_) {
      TSlot& s = slots_[i];
      if (!s.Used) {
        s.Key = Address;
        s.Used = true;
        s.Entry = Entry;
        ++count_;
        return;
      }
      if (s.Key == Address) {
        s.Entry = Entry;
        return;
      }
    }
  }

  // The entries following in the probe run move back into the hole, unless their home lies
  // cyclically in (hole, their place].
  void Erase(uint32_t Address) {
    if (count_ == 0) return;
    size_t i = Home(Address);
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].Used) return;
      if (slots_[i].Key == Address) break;
    }
    for (size_t j = (i + 1) & mask_; slots_[j].Used; j = (j + 1) & mask_) {
      if (((j - Home(slots_[j].Key)) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = TSlot{};
    --count_;
  }

  // Forgets every entry; the slots stay allocated for the next ones.
  void clear() {
    if (count_ == 0) return;
    for (TSlot& s : slots_) s = TSlot{};
    count_ = 0;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

private:
  struct TSlot {
    uint32_t Key = 0;
    bool Used = false;
    TEntry Entry;
  };
  size_t Home(uint32_t Key) const { return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> shift_); }
  void Grow() {
    std::vector<TSlot> old = std::move(slots_);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    unsigned bits = 0;
    while ((size_t{1} << bits) < size) ++bits;
    slots_.assign(size, TSlot{});
    mask_ = size - 1;
    shift_ = 64 - bits;
    count_ = 0;
    for (const TSlot& s : old)
      if (s.Used) Put(s.Key, s.Entry);
  }

  std::vector<TSlot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace sarnov
