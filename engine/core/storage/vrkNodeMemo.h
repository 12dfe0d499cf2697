// Index node images already checked or written, by block address (vrkBTree keeps one per tree,
// a store one per store): the image's fingerprint (header and end entries), the LoadStamp of
// its bytes then, and a hash of its used bytes (kImageUnknown for an image a tree wrote); a
// tree's memo also keeps when it saw the block's page owned by the store.
// Every node a tree reads or writes looks up or sets its entry: an address map, with no
// allocation per entry.
#pragma once

#include <cstdint>

#include "engine/core/base/vrkAddressMap.h"

namespace sarnov {

struct TNodeMemoEntry {
  uint64_t Fingerprint = 0;
  uint64_t Load = 0;
  uint64_t Image = 0;
  // A tree's own memo only: the owner round (TBTree) in which the page map showed the block's
  // page to be the store's; 0 when not known.
  uint64_t OwnerRound = 0;
};

using TNodeMemo = TAddressMap<TNodeMemoEntry>;

}  // namespace sarnov
