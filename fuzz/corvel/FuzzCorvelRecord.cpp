#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

int FuzzCorvelRecord(const uint8_t* Data, size_t Size) {
  using namespace corvel::fixture;
  if (Size < 20) return 0;
  const std::string base = ScratchFolder() + "/rec";
  FxTable t = TwoFieldTable();
  WriteEmptyTable(base, t);
  std::vector<uint8_t> l1 = EmptyLevelOne(true, true);
  std::memcpy(&l1[4096], Data, 20);
  WriteFile(base + ".ca1", l1);
  WriteFile(base + ".CVD", std::vector<uint8_t>(Data + 20, Data + Size));
  for (int32_t mode : {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive}) {
    TcvlDBEng db;
    if (db.Open(base + ".cvi", mode, 0) < 0) continue;
    try {
      std::vector<uint8_t> buf(size_t(db.GetRecordSize()));
      for (int32_t r = 0; r < db.RecordCount(); ++r) {
        try {
          db.ReadRecord(buf.data(), r);
        } catch (const ECorvRecMgrError&) {
        }
      }
      if (mode != fmOpenRead) {
        // The free list must hold only deleted records: an insert never overwrites a live one.
        for (int32_t r : db.GetFreeList()) {
          uint8_t b0 = 0;
          if (db.RecFile().Read(uint64_t(r) * uint64_t(db.GetRecordSize()), &b0, 1) == 1 && b0 != kDeletedMark)
            __builtin_trap();
        }
        Insert(db, MakeRecord(t, {"7", "seven"}));
        Insert(db, MakeRecord(t, {"8", ""}));
      }
    } catch (const std::exception&) {
    }
    try {
      db.Close();
    } catch (const std::exception&) {
    }
  }
  return 0;
}

}  // namespace corvel::fuzz
