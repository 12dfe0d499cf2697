// A change of one open table as one atomic change of its database file (emptying, re-indexing):
// on failure the dataset is put back in step with the file before the error passes on.
#pragma once

#include <functional>

namespace sarnov {

class TVrkDataSet;

// Runs Work as one atomic change of DataSet's database (TVrkDatabaseServices::AtomicChange).
// When it fails, nothing of Work reached the file; DataSet's index manager is opened again
// on the stored roots and its header state, stores' first-empties and caches are read again,
// so the same operation can run again on the same dataset. Memory tables run Work directly.
void RunTableChange(TVrkDataSet& DataSet, const char* Routine, const std::function<void()>& Work);

// Puts an open dataset back in step with its table as stored (after a cancelled change).
void ReloadTableState(TVrkDataSet& DataSet);

}  // namespace sarnov
