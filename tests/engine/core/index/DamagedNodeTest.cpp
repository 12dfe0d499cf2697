// One damage of each kind in a three-level tree of integer keys: every search then finds the
// key it looks for where it is, or raises 8965 "Index is corrupt" — never a row missed or a
// wrong record number without an error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "IndexTestSupport.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;

namespace {

constexpr int32_t kNodeSize = 512;
constexpr int32_t kKeys = 3000;
constexpr int32_t kSlot = 15;  // size u16, count u32, address u32, bitmap, Integer

uint32_t AddressOf(int32_t Key) { return static_cast<uint32_t>(Key) * 16; }

struct TDamagedTree : TTreeFixture {
  explicit TDamagedTree(const std::string& Path = {}) : TTreeFixture(kNodeSize, Path) {
    MakeKeyFields(tree.KeyFields, 0, false);
    OpenTree(kSlot);
    for (int32_t k = 1; k <= kKeys; ++k) {
      tree.SetKeyFromVariants(Variant(k), nullptr);
      EXPECT_NE(tree.FindKey(2, nullptr), 0);
      tree.SetKeyFromVariants(Variant(k), nullptr);
      tree.SetRecordAddress(AddressOf(k));
      tree.AddKey();
    }
    EXPECT_EQ(depth, 3u);
  }
  // The path nodes to Key after a fresh search: level 0 is the root.
  uint32_t NodeOn(int32_t Key, int32_t Level, int32_t* EntryIndex = nullptr) {
    tree.InvalidateNodes();
    tree.SetKeyFromVariants(Variant(Key), nullptr);
    EXPECT_EQ(tree.FindKey(2, nullptr), 0);
    if (EntryIndex) *EntryIndex = tree.InsertPos(Level) / kSlot;
    return tree.PathNode(Level).Address;
  }
  std::vector<uint8_t> Read(uint32_t A) {
    std::vector<uint8_t> b(kNodeSize);
    store->ReadBlock(A, kNodeSize, b.data());
    return b;
  }
  // Writes a damaged image and opens the tree again, as a later session finds the file.
  void Write(uint32_t A, const std::vector<uint8_t>& B) {
    store->WriteBlock(A, kNodeSize, B.data());
    tree.Close();
    tree.Open();
  }
  static uint8_t* EntryAt(std::vector<uint8_t>& Node, int32_t I) { return Node.data() + 16 + I * kSlot; }
  static void SetKey(uint8_t* Entry, int32_t Key) { std::memcpy(Entry + 11, &Key, 4); }
  static int32_t KeyOf(const uint8_t* Entry) {
    int32_t k;
    std::memcpy(&k, Entry + 11, 4);
    return k;
  }
};

// What the searches over every key and a walk over all of them saw: wrong answers (a key
// missed, another record, a wrong record number, a walk that skips or repeats) and 8965.
// Record numbers count the records left of the path from the counts of the children there,
// which a search does not read: with RecordNumbers false they are not asked.
struct TProbe {
  int wrong = 0, corrupt = 0;
  std::string first;
};

TProbe ProbeAll(TDamagedTree& T, bool RecordNumbers) {
  TProbe p;
  auto wrong = [&](const std::string& What) {
    if (p.wrong++ == 0) p.first = What;
  };
  auto outcome = [&](const std::function<void()>& F) {
    try {
      F();
    } catch (const EVrkDatabaseError& e) {
      if (e.ErrorCode() != err::IndexCorrupt) wrong(std::string("error ") + e.what());
      ++p.corrupt;
    }
  };
  for (int32_t k = 1; k <= kKeys; ++k) {
    outcome([&] {
      T.tree.InvalidateNodes();
      T.tree.SetKeyFromVariants(Variant(k), nullptr);
      if (T.tree.FindKey(2, nullptr) != 0) wrong("key " + std::to_string(k) + " missed");
      else if (T.tree.GetRecordAddress() != AddressOf(k)) wrong("key " + std::to_string(k) + ": another record");
      T.tree.SetKeyFromVariants(Variant(k), nullptr);
      if (T.tree.FindKey(1, nullptr) != 0 || T.tree.GetRecordAddress() != AddressOf(k))
        wrong("last at or below " + std::to_string(k));
      if (!RecordNumbers) return;
      T.tree.InvalidateNodes();
      if (const uint32_t a = T.tree.GetAddrOfRecNo(k); a != AddressOf(k))
        wrong("record number " + std::to_string(k) + " gave " + std::to_string(a / 16));
    });
  }
  outcome([&] {
    T.tree.InvalidateNodes();
    T.tree.SetKeyFromVariants(Variant(1), nullptr);
    int32_t k = 1;
    if (T.tree.FindKey(3, nullptr) != 0) return wrong("no first key");
    do {
      if (T.tree.GetRecordAddress() != AddressOf(k)) return wrong("walk at " + std::to_string(k));
      ++k;
    } while (T.tree.Next());
    if (k != kKeys + 1) wrong("walk ended at " + std::to_string(k));
  });
  return p;
}

TEST(DamagedNode, EveryDamageIsFoundBeforeItGivesAWrongAnswer) {
  struct TCase {
    const char* what;
    std::function<void(TDamagedTree&)> damage;
    bool recordNumbers = true;
  } cases[] = {
      {"a leaf key above its right neighbour",
       [](TDamagedTree& T) {
         int32_t i = 0;
         const uint32_t leaf = T.NodeOn(1500, 2, &i);
         auto b = T.Read(leaf);
         TDamagedTree::SetKey(TDamagedTree::EntryAt(b, i), 1500 + 10);
         T.Write(leaf, b);
       }},
      {"a separator raised inside the order of its node",
       [](TDamagedTree& T) {
         int32_t i = 0;
         const uint32_t parent = T.NodeOn(1500, 1, &i);
         auto b = T.Read(parent);
         ASSERT_GT(i, 0);
         uint8_t* e = TDamagedTree::EntryAt(b, i);
         TDamagedTree::SetKey(e, TDamagedTree::KeyOf(e) + 3);
         T.Write(parent, b);
       }},
      {"a separator raised in the root",
       [](TDamagedTree& T) {
         auto b = T.Read(T.root);
         uint8_t* e = TDamagedTree::EntryAt(b, 1);
         TDamagedTree::SetKey(e, TDamagedTree::KeyOf(e) + 5);
         T.Write(T.root, b);
       }},
      {"a subtree count of the root",
       [](TDamagedTree& T) {
         auto b = T.Read(T.root);
         uint32_t c;
         std::memcpy(&c, TDamagedTree::EntryAt(b, 0) + 2, 4);
         c += 7;
         std::memcpy(TDamagedTree::EntryAt(b, 0) + 2, &c, 4);
         T.Write(T.root, b);
       },
       false},
      {"a child address naming its right sibling",
       [](TDamagedTree& T) {
         int32_t i = 0;
         const uint32_t parent = T.NodeOn(1500, 1, &i);
         auto b = T.Read(parent);
         std::memcpy(TDamagedTree::EntryAt(b, i) + 6, TDamagedTree::EntryAt(b, i + 1) + 6, 4);
         T.Write(parent, b);
       }},
      {"a leaf's record address of 0",
       [](TDamagedTree& T) {
         int32_t i = 0;
         const uint32_t leaf = T.NodeOn(700, 2, &i);
         auto b = T.Read(leaf);
         std::memset(TDamagedTree::EntryAt(b, i) + 6, 0, 4);
         T.Write(leaf, b);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TDamagedTree t;
    ASSERT_EQ(ProbeAll(t, true).wrong, 0);
    c.damage(t);
    const TProbe p = ProbeAll(t, c.recordNumbers);
    EXPECT_EQ(p.wrong, 0) << p.first;
    EXPECT_GT(p.corrupt, 0);
  }
}

// An upper node read from the file whose child addresses are asked of the store at once: one
// bad link at the start, in the middle or at the end of the node is refused with the error
// that names it, as when each address was asked alone.
TEST(DamagedNode, AChildLinkOutsideTheStoreIsRefusedByName) {
  TTempDir dir;
  constexpr int32_t kPageNode = 4096;
  TTreeFixture t(kPageNode, dir.File("links.vrk"));
  MakeKeyFields(t.tree.KeyFields, 0, false);
  t.OpenTree(kSlot);
  t.disk->StartTransaction();
  for (int32_t k = 1; k <= 2000; ++k) {
    t.tree.SetKeyFromVariants(Variant(k), nullptr);
    t.tree.SetRecordAddress(AddressOf(k));
    ASSERT_EQ(t.tree.AddKey(), 0);
  }
  t.disk->Commit();
  ASSERT_EQ(t.depth, 2u);
  auto read = [&] {
    std::vector<uint8_t> b(kPageNode);
    t.store->ReadBlock(t.root, kPageNode, b.data());
    return b;
  };
  // Written as a later session finds the file; the search reads the root first.
  auto search = [&](const std::vector<uint8_t>& Root) {
    t.disk->StartTransaction();
    t.store->WriteBlock(t.root, kPageNode, Root.data());
    t.disk->Commit();
    t.tree.Close();
    t.tree.Open();
    std::string custom;
    const uint32_t code = ErrorCodeOf(
        [&] {
          t.tree.SetKeyFromVariants(Variant(1000), nullptr);
          EXPECT_EQ(t.tree.FindKey(2, nullptr), 0);
        },
        &custom);
    return std::make_pair(code, custom);
  };
  const std::vector<uint8_t> sound = read();
  const int32_t entries = static_cast<int32_t>(GetU32(sound.data() + 4)) / kSlot;
  ASSERT_GE(entries, 3);
  struct TCase {
    const char* what;
    std::function<uint32_t(uint32_t Old)> link;
    const char* error;
  } cases[] = {
      {"address 0", [](uint32_t) { return 0u; }, "entry address 0"},
      {"past the end of the file", [](uint32_t) { return 0x7FFFF000u; }, "child address outside the store"},
      {"off a block boundary", [](uint32_t Old) { return Old + 16; }, "child address outside the store"},
      {"the node itself", [&](uint32_t) { return t.root; }, "child address outside the store"},
  };
  for (const TCase& c : cases) {
    for (const int32_t at : {0, entries / 2, entries - 1}) {
      SCOPED_TRACE(std::string(c.what) + " at entry " + std::to_string(at));
      auto b = sound;
      uint8_t* e = b.data() + 16 + at * kSlot + 6;
      PutU32(e, c.link(GetU32(e)));
      const auto [code, custom] = search(b);
      EXPECT_EQ(code, err::IndexCorrupt);
      EXPECT_EQ(custom, std::string(c.error) + " (node " + std::to_string(t.root) + ")");
    }
  }
  EXPECT_EQ(search(sound).first, 0u);
}

}  // namespace
