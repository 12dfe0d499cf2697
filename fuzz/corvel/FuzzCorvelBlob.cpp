#include <algorithm>
#include <cstdio>

#include "CvlFixture.h"
#include "corvel/cvlBlob.h"
#include "corvel/cvlErrors.h"
#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

namespace {
struct NullOwner : TBlobOwner {
  void SetBlobLink(int32_t, int32_t, int32_t, int32_t) override {}
  bool SyncRecords() override { return true; }
};

void ReadChains(TBlobFile& F) {
  const int32_t blocks = std::min(F.BlockCount(), 64);
  std::vector<uint8_t> v;
  for (int32_t b = 1; b < blocks; ++b) {
    try {
      F.ReadChain(b * F.GetBlockSize(), v);
    } catch (const EBlobError&) {
    }
  }
}
}  // namespace

int FuzzCorvelBlob(const uint8_t* Data, size_t Size) {
  const std::string path = ScratchFolder() + "/b.blb";
  fixture::WriteFile(path, std::vector<uint8_t>(Data, Data + Size));
  std::remove((ScratchFolder() + "/b.cvj").c_str());
  NullOwner owner;
  for (bool ro : {true, false}) {
    try {
      TBlobFile f(path, ro, &owner);
      ReadChains(f);
      if (!ro) {
        std::vector<uint8_t> value(300, 0x5A);
        int32_t first = f.WriteNewChain(100, 100, 0, 1, -1, value.data());
        f.RewriteChain(first, 300, value.data());
        f.RewriteChain(first, 10, value.data());
        std::vector<uint8_t> back;
        f.ReadChain(first, back);
        if (back.size() != 10) __builtin_trap();
        f.FreeChain(first);
      }
      f.Close();
    } catch (const EBlobError&) {
    }
  }
  return 0;
}

}  // namespace corvel::fuzz
