// An allocator whose plain construction leaves bytes as they are: for buffers that are always
// filled whole (read or written) before their bytes are read, so growing them costs no zeroing.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace sarnov {

template <class T>
struct TNoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TNoInitAllocator<U>;
  };
  TNoInitAllocator() = default;
  template <class U>
  TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* P) noexcept {
    ::new (static_cast<void*>(P)) U;
  }
  template <class U, class... A>
  void construct(U* P, A&&... Args) {
    ::new (static_cast<void*>(P)) U(std::forward<A>(Args)...);
  }
};

}  // namespace sarnov
