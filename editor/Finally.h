#pragma once
// TFinally: runs a closing step when a scope ends, also when it ends by an exception.
// The step must not throw (it runs from a destructor).

#include <utility>

namespace brenwick {

template <class F>
class TFinally {
public:
  explicit TFinally(F Fn) : fn_(std::move(Fn)) {}
  ~TFinally() { fn_(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F fn_;
};

}  // namespace brenwick
