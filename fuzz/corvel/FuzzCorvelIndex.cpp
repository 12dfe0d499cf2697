#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlIndex.h"
#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

namespace {
// The key of a value: its bytes in an order memcmp sorts as the numbers, then a filler that
// depends on it, so keys differ across all 12 bytes.
TKey KeyOf(int32_t Value) {
  TKey k{};
  const uint32_t u = static_cast<uint32_t>(Value) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) k[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (24 - 8 * i));
  for (int i = 4; i < kKeyBytes; ++i) k[static_cast<size_t>(i)] = static_cast<uint8_t>(u * 31u >> (i % 4 * 8));
  return k;
}

// Searches as the table engine does: by the 12-byte key where entries carry keys (new
// layout), then by the record number, which here is the value the key was made from.
bool Seek(TIndex& Ix, int32_t Target) {
  const TKey want = KeyOf(Target);
  Ix.BeginSearch();
  bool found = false;
  for (int steps = 0; !Ix.SearchDone(); ++steps) {
    if (steps > 200) __builtin_trap();  // a search must end
    const uint8_t* key = nullptr;
    int32_t p = Ix.SearchProbe(key);
    int cmp = key ? std::memcmp(want.data(), key, kKeyBytes) : 0;
    cmp = (cmp > 0) - (cmp < 0);
    if (cmp == 0) cmp = p < 0 ? 1 : (Target > p) - (Target < p);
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

std::vector<uint8_t> KeyedIndexSeed(int32_t Count) {
  const std::string base = ScratchFolder() + "/seed";
  fixture::WriteEmptyTable(base, fixture::TwoFieldTable());
  {
    TIndex ix(0);
    ix.Open(base + ".ca1", base + ".ca2", true, false);
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t v = (i * 7919) % Count;
      if (!Seek(ix, v)) ix.Insert(KeyOf(v), v);
    }
  }
  std::vector<uint8_t> input = {1};
  const std::vector<uint8_t> body = Prefixed(fixture::ReadFile(base + ".ca1"), fixture::ReadFile(base + ".ca2"));
  input.insert(input.end(), body.begin(), body.end());
  return input;
}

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
            const int32_t v = 500 + i * 7 % 20;
            if (!Seek(ix, v)) ix.Insert(KeyOf(v), v);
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
