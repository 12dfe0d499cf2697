// The table a leaf row source reads: a base table opened on one table by name, with the
// filter text it had when a join index was chosen (the base of a join-value filter).
// A leaf reads its rows by address, never through the cursor: with NoCursor set the bridge
// fills no record buffers (it shows no rows to navigation), so opening it searches no index.
#pragma once

#include <string>

#include "engine/access/vrkBaseTable.h"

namespace sarnov {

class TVrkDatasetBridge : public TVrkBaseTable {
public:
  TVrkDatasetBridge() = default;

  std::string BaseFilter;
  bool NoCursor = false;

protected:
  int GetNextRecords() override { return NoCursor ? 0 : TVrkBaseTable::GetNextRecords(); }
  int GetPriorRecords() override { return NoCursor ? 0 : TVrkBaseTable::GetPriorRecords(); }
};

}  // namespace sarnov
