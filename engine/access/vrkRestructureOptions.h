// What a table restructure does beyond the edited field and index definitions.
#pragma once

#include <cstdint>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

struct TTableRestructureOptions {
  bool ForceRebuild = false;  // force a data rebuild
  uint32_t Reserved = 0;      // carried, not used
  bool ChangeBlobSize = false;
  int32_t BlobSize = 0;  // 64..65536 bytes when ChangeBlobSize
  bool ChangeSortOrder = false;
  TSortOrder SortOrder = TSortOrder::soANSI;
};

}  // namespace sarnov
