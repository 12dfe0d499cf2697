// Two-level index files: splits, page boundaries, free nodes and compaction, checked counts,
// the empty form. Entries are ordered here by record number.
#include <gtest/gtest.h>

#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlIndex.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

int32_t IntAt(const std::vector<uint8_t>& B, size_t At) {
  int32_t v;
  std::memcpy(&v, &B[At], 4);
  return v;
}
void SetInt(std::vector<uint8_t>& B, size_t At, int32_t V) { std::memcpy(&B[At], &V, 4); }

struct IndexFiles {
  std::string dir, l1, l2;
  bool newLayout;
  IndexFiles(const std::string& Tag, bool NewLayout) : dir(TempFolder(Tag)), newLayout(NewLayout) {
    l1 = dir + "/t.ca1";
    l2 = dir + "/t.ca2";
    WriteFile(l1, EmptyLevelOne(NewLayout, true));
    WriteFile(l2, EmptyLevelTwo(NewLayout));
  }
  void Open(TIndex& Ix, bool ReadOnly = false) { Ix.Open(l1, l2, newLayout, ReadOnly); }
};

// Positions the index where Target belongs; true when it is there.
bool Seek(TIndex& Ix, int32_t Target) {
  Ix.BeginSearch();
  bool found = false;
  while (!Ix.SearchDone()) {
    const uint8_t* key = nullptr;
    int32_t p = Ix.SearchProbe(key);
    int cmp = p < 0 ? 1 : (Target > p) - (Target < p);
    found = cmp == 0;
    Ix.SearchStep(cmp);
  }
  return Ix.SearchResult() >= 0 && found;
}

void Add(TIndex& Ix, int32_t RecNo) {
  ASSERT_FALSE(Seek(Ix, RecNo)) << RecNo;
  TKey k{};
  std::memcpy(k.data(), &RecNo, 4);
  Ix.Insert(k, RecNo);
}

std::vector<int32_t> WalkForward(TIndex& Ix) {
  std::vector<int32_t> out;
  int32_t r = Ix.FirstRecNo();
  if (r < 0) return out;
  out.push_back(r);
  for (int32_t n = Ix.EntryCount(); int32_t(out.size()) < n;) out.push_back(Ix.Next());
  return out;
}

std::vector<int32_t> WalkBackward(TIndex& Ix) {
  std::vector<int32_t> out;
  int32_t r = Ix.LastRecNo();
  if (r < 0) return out;
  out.push_back(r);
  for (int32_t n = Ix.EntryCount(); int32_t(out.size()) < n;) out.push_back(Ix.Prior());
  return out;
}

std::vector<int32_t> Range(int32_t N) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < N; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(Index, SplitsAtCapacityPlusOne) {
  struct Case {
    bool newLayout;
    int32_t entries, left, right;
  } cases[] = {{true, 251, 125, 126}, {false, 8, 4, 4}};
  for (const auto& c : cases) {
    IndexFiles f("split", c.newLayout);
    TIndex ix(0);
    f.Open(ix);
    for (int32_t i = c.entries - 1; i >= 0; --i) Add(ix, i);  // every insert at entry 1
    EXPECT_EQ(ix.GetNodeCounts(), (std::vector<int32_t>{c.left, c.right}));
    EXPECT_EQ(WalkForward(ix), Range(c.entries));
    std::vector<int32_t> back = Range(c.entries);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(WalkBackward(ix), back);
    ix.LastRecNo();
    EXPECT_THROW(ix.Next(), ECorvDBError) << "stepping past the last entry";
    ix.FirstRecNo();
    EXPECT_THROW(ix.Prior(), ECorvDBError) << "stepping before the first entry";
    ASSERT_TRUE(Seek(ix, c.left));
    EXPECT_EQ(ix.Position(), c.left + 1);
    ix.Close();
    // The directory names node 2 and the split-off node; they read back after a reopen.
    TIndex again(0);
    f.Open(again, true);
    EXPECT_EQ(again.Directory().Count, 2);
    EXPECT_EQ(again.Directory().Entry(1).FirstRecNo, c.left);
    EXPECT_EQ(WalkForward(again), Range(c.entries));
  }
}

TEST(Index, DirectoryPageBoundary) {
  IndexFiles f("pages", true);
  TIndex ix(0);
  f.Open(ix);
  // Ascending inserts split off a node every 126 entries after the first 125.
  int32_t n = 0;
  while (ix.Directory().Count < 201) Add(ix, n++);
  ix.Close();
  std::vector<uint8_t> l2 = ReadFile(f.l2);
  ASSERT_GE(l2.size(), 3u * 4096);
  EXPECT_EQ(IntAt(l2, 0), 201);
  EXPECT_EQ(IntAt(l2, 2 * 4096 + 4), 200 * 125) << "entry 200 opens page 2";
  EXPECT_EQ(IntAt(l2, 4096 + 20 * 199 + 4), 199 * 125) << "entry 199 ends page 1";
  TIndex again(0);
  f.Open(again, true);
  for (int32_t target : {0, 124, 125, 199 * 125, 200 * 125 - 1, 200 * 125, n - 1}) {
    EXPECT_TRUE(Seek(again, target)) << target;
    EXPECT_EQ(again.Position(), target + 1) << target;
  }
  EXPECT_FALSE(Seek(again, n));
  EXPECT_EQ(again.NearestForward(), -1);
}

TEST(Index, EmptyingTheOnlyNodeKeepsTheEmptyForm) {
  for (bool newLayout : {true, false}) {
    IndexFiles f("empty", newLayout);
    std::vector<uint8_t> l2Before = ReadFile(f.l2);
    TIndex ix(0);
    f.Open(ix);
    Add(ix, 5);
    ASSERT_TRUE(Seek(ix, 5));
    ix.DeleteCurrent();
    EXPECT_EQ(ix.FirstRecNo(), -1);
    EXPECT_EQ(ix.EntryCount(), 0);
    ix.Close();
    std::vector<uint8_t> l2 = ReadFile(f.l2);
    EXPECT_EQ(IntAt(l2, newLayout ? 4096 : 0), 2);
    EXPECT_EQ(IntAt(l2, newLayout ? 4100 : 4), -1);
    EXPECT_EQ(l2, l2Before);
  }
}

TEST(Index, FreedNodesAreReusedAndCompactedAtAWritableOpen) {
  IndexFiles f("compact", false);
  {
    TIndex ix(0);
    f.Open(ix);
    for (int32_t i = 0; i < 60; ++i) Add(ix, i);  // old layout: many 4-entry nodes
    for (int32_t i = 4; i < 60; ++i) {
      ASSERT_TRUE(Seek(ix, i));
      ix.DeleteCurrent();
    }
    EXPECT_EQ(WalkForward(ix), Range(4));
    EXPECT_GE(ix.GetFreeNodes().size(), 6u);
  }
  std::vector<uint8_t> before = ReadFile(f.l1);
  {
    TIndex ro(0);
    f.Open(ro, true);
    EXPECT_EQ(WalkForward(ro), Range(4));
  }
  EXPECT_EQ(ReadFile(f.l1), before) << "a read-only open repairs nothing";
  TIndex ix(0);
  f.Open(ix);
  EXPECT_EQ(ix.GetFreeNodes().size(), 4u);
  EXPECT_EQ(ix.NodeCount(), ix.Directory().Count + 6);
  EXPECT_EQ(ReadFile(f.l1).size(), size_t(ix.NodeCount()) * 32);
  EXPECT_EQ(WalkForward(ix), Range(4));
  for (int32_t i = 4; i < 30; ++i) Add(ix, i);
  EXPECT_EQ(WalkForward(ix), Range(30));
}

TEST(Index, DamagedCountsAreRefused) {
  struct Case {
    const char* what;
    bool newLayout;
    std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"node count above capacity", true, [](auto& l1, auto&) { SetInt(l1, 2 * 4096, 251); }},
      {"old node count above capacity", false, [](auto& l1, auto&) { SetInt(l1, 2 * 32, 8); }},
      {"negative node count", true, [](auto& l1, auto&) { SetInt(l1, 2 * 4096, -1); }},
      {"directory count 0", true, [](auto&, auto& l2) { SetInt(l2, 0, 0); }},
      {"directory count beyond the file", true, [](auto&, auto& l2) { SetInt(l2, 0, 201); }},
      {"directory names node 1", true, [](auto&, auto& l2) { SetInt(l2, 4096, 1); }},
      {"directory names a node past the end", false, [](auto&, auto& l2) { SetInt(l2, 0, 3); }},
      {"node named twice", false,
       [](auto& l1, auto& l2) {
         l1.resize(4 * 32, 0);
         l2.resize(16);
         SetInt(l2, 8, 2);
         SetInt(l2, 12, 0);
       }},
      {"level one too short", true, [](auto& l1, auto&) { l1.resize(2 * 4096 + 100); }},
      {"level two empty", false, [](auto&, auto& l2) { l2.clear(); }},
  };
  for (const auto& c : cases) {
    IndexFiles f("damaged", c.newLayout);
    std::vector<uint8_t> l1 = ReadFile(f.l1), l2 = ReadFile(f.l2);
    c.damage(l1, l2);
    WriteFile(f.l1, l1);
    WriteFile(f.l2, l2);
    for (bool ro : {true, false}) {
      TIndex ix(0);
      EXPECT_THROW(f.Open(ix, ro), Exception) << c.what;
    }
  }
  // A trailing partial node or page is ignored.
  IndexFiles f("partial", true);
  std::vector<uint8_t> l1 = ReadFile(f.l1), l2 = ReadFile(f.l2);
  l1.resize(l1.size() + 100, 7);
  l2.resize(l2.size() + 100, 7);
  WriteFile(f.l1, l1);
  WriteFile(f.l2, l2);
  TIndex ix(0);
  EXPECT_NO_THROW(f.Open(ix, true));
  EXPECT_EQ(ix.EntryCount(), 0);
}
