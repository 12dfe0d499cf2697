#include "engine/access/vrkTableChange.h"

#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/core/storage/vrkTableHeader.h"

namespace sarnov {

void ReloadTableState(TVrkDataSet& D) {
  TTableDef& def = *D.TableDef;
  if (!def.Header) return;
  def.Header->ReadHeader();
  D.ReopenIndexes();
  D.RefreshFromHeader();
  D.ReadAhead.Invalidate();
  D.ReadAhead.SetRecordCountValid(false);
  D.BlobCache.Clear();
  D.RecordState = 0;
  // Nothing held in memory is ahead of the file now: closing writes nothing.
  def.Header->SetModified(false);
}

void RunTableChange(TVrkDataSet& D, const char* Routine, const std::function<void()>& Work) {
  if (!D.DataBase() || !D.TableDef || D.TableDef->Memory) {
    Work();
    return;
  }
  try {
    D.DataBase()->AtomicChange(Routine, Work);
  } catch (...) {
    try {
      ReloadTableState(D);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace sarnov
