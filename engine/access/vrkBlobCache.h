// The blob data of browsed records, keyed by record address and field index, held up to a
// byte limit; the least recently used entries leave first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace sarnov {

class TVrkBlobCache {
public:
  // Default limit of one dataset's cache.
  static constexpr size_t kDefaultMaxBytes = size_t{16} << 20;

  // Stores a copy of Data (replacing an entry of the same key); a value larger than the
  // limit is not kept.
  void Put(uint32_t Address, int32_t FieldIndex, std::vector<uint8_t> Data);
  // The entry (and marks it used), or nullptr.
  const std::vector<uint8_t>* Find(uint32_t Address, int32_t FieldIndex);
  void Clear();
  void SetMaxBytes(size_t Value);
  size_t MaxBytes() const { return maxBytes_; }
  size_t Bytes() const { return bytes_; }
  size_t Count() const { return map_.size(); }

private:
  using TKey = std::pair<uint32_t, int32_t>;
  struct TEntry {
    TKey Key;
    std::vector<uint8_t> Data;
  };
  void Trim();
  std::list<TEntry> lru_;  // most recent first
  std::map<TKey, std::list<TEntry>::iterator> map_;
  size_t bytes_ = 0;
  size_t maxBytes_ = kDefaultMaxBytes;
};

}  // namespace sarnov
