// Worker of the multi-process index tests: opens the database and the sample table "Orders",
// then inserts keys From..To into both its indexes, each under the table write lock.
// Usage: engine_index_worker DATABASE FROM TO. Exit code 0 when every key went in.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/index/IndexTestSupport.h"
#include "engine/core/storage/vrkLock.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;
using plat::data::VariantArray;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  try {
    plat::file::TSyncOffScope syncOff;
    TDatabaseFixture db(argv[1], false);
    TTableDef conn;
    conn.DebugSetDefs();
    conn.TableID = 1;
    conn.TableName = "Orders";
    db.mgr.OpenTableDefConnection("Orders", conn);
    TIndexManager m;
    OpenIndexes(m, conn);
    for (int32_t i = std::atoi(argv[2]); i <= std::atoi(argv[3]); ++i) {
      db.disk.LockTable(conn.TableID, kLockWrite);
      conn.Header->ReadHeader();
      m.ReadIndexRoots(true);
      for (int32_t x = 0; x < m.Count(); ++x) {
        TIndexItem& item = *m.GetItem(x);
        VariantArray key = x == 0 ? VariantArray{i, "s" + std::to_string(i), Variant::FromDateTime(i)}
                                  : VariantArray{"s" + std::to_string(i), i};
        item.SetKeyFromVariants(Variant(key), nullptr);
        if (item.FindKey(2) == 0) {
          std::fprintf(stderr, "key %d already there\n", i);
          return 3;
        }
        item.AddKey(static_cast<uint32_t>(i) * 16);
      }
      m.WriteIndexRoots();
      conn.Header->WriteHeader();
      db.disk.UnlockTable(conn.TableID);
    }
    m.Close();
    db.mgr.CloseTableDefConnection(conn.TableID);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
