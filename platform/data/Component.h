// What every component of the framework carries besides its own state: whether its
// properties are being read from a stream (csLoading, until Loaded) and whether a program that
// edits components (a designer) holds it (csDesigning). Components act on these where the
// design-time or loading behaviour differs from run time.
#pragma once

#include <cstdint>

#include "platform/data/DataSetTypes.h"

namespace plat::data {

enum class TComponentStateFlag : uint8_t { csLoading, csDesigning };
using TComponentState = TEnumSet<TComponentStateFlag>;

class TComponent {
public:
  virtual ~TComponent() = default;

  TComponentState ComponentState() const { return componentState_; }
  bool Designing() const { return componentState_.Has(TComponentStateFlag::csDesigning); }
  bool Loading() const { return componentState_.Has(TComponentStateFlag::csLoading); }
  // Set by a designer for the components it edits.
  void SetDesigning(bool Value) { Set(TComponentStateFlag::csDesigning, Value); }

protected:
  // Set by a component's stream reader before the first property and cleared when the last
  // one is read.
  void SetLoading(bool Value) { Set(TComponentStateFlag::csLoading, Value); }

private:
  void Set(TComponentStateFlag Flag, bool Value) {
    if (Value) componentState_.Include(Flag);
    else componentState_.Exclude(Flag);
  }
  TComponentState componentState_;
};

}  // namespace plat::data
