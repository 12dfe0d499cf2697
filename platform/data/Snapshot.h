// TSnapshot: a copy of a pointer list to walk while the handlers called may change the
// list. Short lists (the usual one or two sources and links) are copied without allocating.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace plat::data {

template <typename T>
class TSnapshot {
public:
  explicit TSnapshot(const std::vector<T*>& List) : size_(List.size()) {
    if (size_ <= kInline) {
      for (size_t i = 0; i < size_; ++i) inline_[i] = List[i];  // no memmove call for a few pointers
      items_ = inline_;
    } else {
      heap_ = std::make_unique<T*[]>(size_);
      for (size_t i = 0; i < size_; ++i) heap_[i] = List[i];
      items_ = heap_.get();
    }
  }
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;

  T* const* begin() const { return items_; }
  T* const* end() const { return items_ + size_; }

private:
  static constexpr size_t kInline = 8;
  size_t size_;
  T* inline_[kInline];
  std::unique_ptr<T*[]> heap_;
  T* const* items_ = nullptr;
};

}  // namespace plat::data
