#include "engine/access/vrkBlobCache.h"

namespace sarnov {

void TVrkBlobCache::Put(uint32_t Address, int32_t FieldIndex, std::vector<uint8_t> Data) {
  const TKey key{Address, FieldIndex};
  if (auto it = map_.find(key); it != map_.end()) {
    bytes_ -= it->second->Data.size();
    lru_.erase(it->second);
    map_.erase(it);
  }
  if (Data.size() > maxBytes_) return;
  bytes_ += Data.size();
  lru_.push_front(TEntry{key, std::move(Data)});
  map_[key] = lru_.begin();
  Trim();
}

const std::vector<uint8_t>* TVrkBlobCache::Find(uint32_t Address, int32_t FieldIndex) {
  auto it = map_.find(TKey{Address, FieldIndex});
  if (it == map_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return &it->second->Data;
}

void TVrkBlobCache::Clear() {
  if (lru_.empty() && map_.empty()) {
    bytes_ = 0;
    return;
  }
  lru_.clear();
  map_.clear();
  bytes_ = 0;
}

void TVrkBlobCache::SetMaxBytes(size_t Value) {
  maxBytes_ = Value;
  Trim();
}

void TVrkBlobCache::Trim() {
  while (bytes_ > maxBytes_ && !lru_.empty()) {
    bytes_ -= lru_.back().Data.size();
    map_.erase(lru_.back().Key);
    lru_.pop_back();
  }
}

}  // namespace sarnov
