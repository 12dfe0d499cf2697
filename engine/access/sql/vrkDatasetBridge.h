// The table a leaf row source reads: a base table opened on one table by name, with the
// filter text it had when a join index was chosen (the base of a join-value filter).
#pragma once

#include <string>

#include "engine/access/vrkBaseTable.h"

namespace sarnov {

class TVrkDatasetBridge : public TVrkBaseTable {
public:
  TVrkDatasetBridge() = default;

  std::string BaseFilter;
};

}  // namespace sarnov
