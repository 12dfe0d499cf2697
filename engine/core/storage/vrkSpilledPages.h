// The pages of a running transaction that went to the journal: where each one's record lies
// (one record a page, rewritten in place when the page spills again), and the pages in the
// order they first spilled, for the commit and the rollback to visit. Looked up on every
// page-cache miss of a spilling transaction: by page number in chunks of pages, each made
// (zeroed) when a page in it first spills, so a lookup is two indexes and nothing is
// rehashed or copied as the transaction spills more.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace sarnov {

// Plain (no member initializers): a chunk's slots are zeroed at once, and the slot of a page
// that did not spill is all zeros.
struct TSpilledRecord {
  uint64_t Offset;  // of the record's bytes (never 0: the journal starts with its header)
  uint32_t Record;  // its number in the journal
};

class TSpilledPages {
public:
  // The record of the page at Address; null when it did not spill.
  const TSpilledRecord* Find(uint32_t Address) const {
    const size_t i = Address >> pageShift_;
    if ((i >> kChunkBits) >= chunks_.size()) return nullptr;
    const TSpilledRecord* chunk = chunks_[i >> kChunkBits].get();
    if (!chunk) return nullptr;
    const TSpilledRecord* r = &chunk[i & (kChunk - 1)];
    return r->Offset != 0 ? r : nullptr;
  }
  // A page that did not spill before (Address: a multiple of PageSize, the file's page size, a
  // power of two, the same for every page until Forget) and its record.
  void Add(uint32_t Address, uint32_t PageSize, const TSpilledRecord& Record) {
    pageShift_ = static_cast<unsigned>(std::countr_zero(PageSize));
    const size_t i = Address >> pageShift_;
    if ((i >> kChunkBits) >= chunks_.size()) chunks_.resize((i >> kChunkBits) + 1);
    std::unique_ptr<TSpilledRecord[]>& chunk = chunks_[i >> kChunkBits];
    if (!chunk) {
      chunk.reset(new TSpilledRecord[kChunk]);
      std::memset(chunk.get(), 0, kChunk * sizeof(TSpilledRecord));
      ++chunksMade_;
    }
    chunk[i & (kChunk - 1)] = Record;
    order_.push_back(Address);
  }
  // The pages in the order they first spilled.
  const std::vector<uint32_t>& Order() const { return order_; }
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // Forgets every page; the memory of a transaction that spilled many pages, or pages spread
  // over many chunks, is given back.
  void Forget() {
    if (order_.size() > kKept || chunksMade_ > kKeptChunks) {
      std::vector<std::unique_ptr<TSpilledRecord[]>>().swap(chunks_);
      std::vector<uint32_t>().swap(order_);
      chunksMade_ = 0;
      return;
    }
    for (uint32_t address : order_) {
      const size_t i = address >> pageShift_;
      chunks_[i >> kChunkBits][i & (kChunk - 1)] = TSpilledRecord{};
    }
    order_.clear();
  }

private:
  static constexpr unsigned kChunkBits = 9;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;  // pages a chunk
  static constexpr size_t kKept = 4096;                     // pages forgotten in place at most
  static constexpr size_t kKeptChunks = 32;                 // chunks kept (256 KiB) at most
  std::vector<std::unique_ptr<TSpilledRecord[]>> chunks_;
  std::vector<uint32_t> order_;
  size_t chunksMade_ = 0;  // since the memory was last given back
  unsigned pageShift_ = 0;
};

}  // namespace sarnov
