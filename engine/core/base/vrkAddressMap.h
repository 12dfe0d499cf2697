// A map from a 32-bit page or block address to a small value, for lookups made on every page or
// node touched: open addressing with linear probing in one array, so no allocation per entry,
// and removal by shifting the rest of the probe run back, so no tombstones pile up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sarnov {

template <class V>
class TAddressMap {
public:
  using TEntry = V;

  // The value of Address; null when there is none.
  V* Find(uint32_t Address) {
    TSlot* s = SlotOf(Address);
    return s ? &s->Value : nullptr;
  }
  const V* Find(uint32_t Address) const { return const_cast<TAddressMap*>(this)->Find(Address); }

  void Put(uint32_t Address, const V& Value) {
    // mask_ + 1 is the slot count (1 without slots: the first put grows).
    if ((count_ + 1) * 2 > mask_ + 1) Grow();
    for (size_t i = Home(Address);; i = (i + 1) & mask_) {
      TSlot& s = slots_[i];
      if (!s.Used) {
        s = {Address, true, Value};
        ++count_;
        return;
      }
      if (s.Key == Address) {
        s.Value = Value;
        return;
      }
    }
  }

  void Erase(uint32_t Address) {
    if (TSlot* s = SlotOf(Address)) EraseAt(static_cast<size_t>(s - slots_.data()));
  }

  // Erases Address only while its value is Value (one probe run for both).
  void EraseIfValue(uint32_t Address, const V& Value) {
    TSlot* s = SlotOf(Address);
    if (s && s->Value == Value) EraseAt(static_cast<size_t>(s - slots_.data()));
  }

  // Slots enough for Count entries before the next growth (a map at most a quarter full for
  // Count / 2 entries keeps its probe runs short).
  void Reserve(size_t Count) {
    while ((Count + 1) * 2 > slots_.size()) Grow();
  }

  // Forgets every entry; the slots stay allocated for the next ones (a slot not Used is never
  // read further).
  void clear() {
    if (count_ == 0) return;
    for (TSlot& s : slots_) s.Used = false;
    count_ = 0;
  }
  // Forgets every entry; the slots' memory is given back when the map held more than MaxKept
  // entries since it was last given back (its slots grew past them), so that a later clear
  // never walks a large empty array.
  void Reset(size_t MaxKept) {
    if (slots_.size() > 2 * MaxKept) Release();
    else clear();
  }
  // Forgets every entry and gives the slots' memory back.
  void Release() {
    slots_ = {};
    count_ = 0;
    mask_ = 0;
    shift_ = 64;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

private:
  struct TSlot {
    uint32_t Key = 0;
    bool Used = false;
    V Value{};
  };
  TSlot* SlotOf(uint32_t Address) {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(Address);; i = (i + 1) & mask_) {
      TSlot& s = slots_[i];
      if (!s.Used) return nullptr;
      if (s.Key == Address) return &s;
    }
  }
  // Empties slot I, moving later entries of its probe run back into the hole.
  void EraseAt(size_t I) {
    for (size_t j = (I + 1) & mask_; slots_[j].Used; j = (j + 1) & mask_) {
      // The entry at j may fill the hole at I unless its home lies cyclically in (I, j].
      if (((j - Home(slots_[j].Key)) & mask_) >= ((j - I) & mask_)) {
        slots_[I] = slots_[j];
        I = j;
      }
    }
    slots_[I] = TSlot{};
    --count_;
  }
  size_t Home(uint32_t Key) const { return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> shift_); }
  void Grow() {
    std::vector<TSlot> old = std::move(slots_);
    // A large map grows four-fold: it moves its entries half as often, and its probe runs
    // stay short between growths (the page table and the node memos are looked up on every
    // page and node touched).
    const size_t size = old.empty() ? 64 : old.size() >= 1024 ? old.size() * 4 : old.size() * 2;
    unsigned bits = 0;
    while ((size_t{1} << bits) < size) ++bits;
    slots_.assign(size, TSlot{});
    mask_ = size - 1;
    shift_ = 64 - bits;
    // Keys are distinct: each goes to the first free slot from its home.
    for (const TSlot& s : old) {
      if (!s.Used) continue;
      size_t i = Home(s.Key);
      while (slots_[i].Used) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<TSlot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace sarnov
