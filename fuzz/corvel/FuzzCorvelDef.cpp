#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlReal48.h"
#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

int FuzzCorvelDef(const uint8_t* Data, size_t Size) {
  using namespace corvel::fixture;
  const std::string base = ScratchFolder() + "/def";
  std::vector<uint8_t> cvi(Data, Data + Size);
  bool newLayout = cvi.size() >= 0x1A8 && Real48ToDouble(&cvi[0x1A2]) >= 3.0;
  WriteFile(base + ".cvi", cvi);
  WriteFile(base + ".CVD", {});
  WriteFile(base + ".blb", EmptyBlobFile(64));
  int32_t fields = 0, indexes = 0;
  if (cvi.size() >= 0x148) {
    std::memcpy(&fields, &cvi[0x140], 4);
    std::memcpy(&indexes, &cvi[0x144], 4);
  }
  // Index files are rewritten only when their layout changes or a writable open used them
  // (writing all 26 pairs for every input would dominate the run).
  static int written[kMaxIndexes] = {};  // 0 none, 1 old layout, 2 new layout, -1 changed
  if (fields >= 1 && fields <= kMaxFields) {
    for (int32_t i = 0; i < std::clamp(indexes, 0, kMaxIndexes); ++i) {
      if (written[i] == (newLayout ? 2 : 1)) continue;
      WriteFile(IndexFileName(base + ".cvi", i, 1), EmptyLevelOne(newLayout, i == 0));
      WriteFile(IndexFileName(base + ".cvi", i, 2), EmptyLevelTwo(newLayout));
      written[i] = newLayout ? 2 : 1;
    }
  }
  for (int32_t mode : {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive}) {
    TcvlDBEng db;
    if (db.Open(base + ".cvi", mode, 0) < 0) continue;
    if (mode != fmOpenRead)
      for (int32_t i = 0; i < db.IndexCount; ++i) written[i] = -1;
    try {
      for (int32_t i = 0; i < db.IndexCount; ++i) db.SetIndex(i);
      if (mode != fmOpenRead) {
        std::vector<uint8_t> rec(size_t(db.GetRecordSize()), 0);
        for (int32_t f = 0; f < db.FieldCount; ++f) rec[size_t(f)] = 1;
        Insert(db, rec);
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
