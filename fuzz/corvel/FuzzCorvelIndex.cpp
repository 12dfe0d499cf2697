#include "CvlFixture.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlIndex.h"
#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

namespace {
// Searches by record number, as an index ordered by record number would be.
bool Seek(TIndex& Ix, int32_t Target) {
  Ix.BeginSearch();
  bool found = false;
  for (int steps = 0; !Ix.SearchDone(); ++steps) {
    if (steps > 200) __builtin_trap();  // a search must end
    const uint8_t* key = nullptr;
    int32_t p = Ix.SearchProbe(key);
    int cmp = p < 0 ? 1 : (Target > p) - (Target < p);
    found = cmp == 0;
    Ix.SearchStep(cmp);
  }
  return Ix.SearchResult() >= 0 && found;
}

void Walk(TIndex& Ix) {
  const int32_t n = Ix.EntryCount();
  try {
    if (Ix.FirstRecNo() >= 0)
      for (int32_t i = 1; i < n; ++i) Ix.Next();
  } catch (const Exception&) {
  }
  try {
    if (Ix.LastRecNo() >= 0)
      for (int32_t i = 1; i < n; ++i) Ix.Prior();
  } catch (const Exception&) {
  }
}
}  // namespace

int FuzzCorvelIndex(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const bool newLayout = Data[0] & 1;
  std::vector<uint8_t> l1, l2;
  SplitPrefixed(Data + 1, Size - 1, l1, l2);
  const std::string a = ScratchFolder() + "/i.ca1", b = ScratchFolder() + "/i.ca2";
  fixture::WriteFile(a, l1);
  fixture::WriteFile(b, l2);
  for (bool ro : {true, false}) {
    try {
      TIndex ix(0);
      ix.Open(a, b, newLayout, ro);
      Walk(ix);
      for (int32_t t : {-1, 0, 3, 100, 1000000}) {
        try {
          Seek(ix, t);
          ix.NearestForward();
          ix.NearestBackward();
        } catch (const Exception&) {
        }
      }
      if (!ro) {
        for (int32_t i = 0; i < 20; ++i) {
          try {
            if (!Seek(ix, 500 + i * 7 % 20)) ix.Insert(TKey{}, 500 + i * 7 % 20);
          } catch (const Exception&) {
          }
        }
        for (int32_t i = 0; i < 10; ++i) {
          try {
            if (Seek(ix, 500 + i)) ix.DeleteCurrent();
          } catch (const Exception&) {
          }
        }
        Walk(ix);
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}

}  // namespace corvel::fuzz
