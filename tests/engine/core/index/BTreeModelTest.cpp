// Randomised model test of the B-tree against an ordered set: inserts, deletes, searches in
// every FindKey mode, record numbers and scans, on memory and file stores, for the key sizes
// at the edges of the node layout. Fixed seeds; the verifier runs after every batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "IndexTestSupport.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;
using plat::data::VariantArray;

namespace {

struct TConfig {
  int32_t MaximumKeySize;
  int32_t StringSize;  // 0: Integer key
  bool Hidden;         // non-unique index with the record-id field
  int32_t NodeSize;
};

// 15: Integer primary; 58: String(41) non-unique; 455: String(442) unique; 456 and 500:
// String(439) and String(483) non-unique.
const TConfig kConfigs[] = {
    {15, 0, false, 512}, {58, 41, true, 512}, {455, 442, false, 4096}, {456, 439, true, 4096}, {500, 483, true, 4096},
};
const uint32_t kSeeds[8] = {1, 7, 42, 1234, 99991, 31337, 271828, 4000000007u};

struct TModelKey {
  std::string S;
  int32_t ID = 0;
  bool operator<(const TModelKey& O) const { return S != O.S ? S < O.S : ID < O.ID; }
};

// Every node of the tree at Root level by level, read through its store: Visit(address,
// bytes) until it answers false. An upper node's children are visited while its count of
// used bytes fits the node.
template <class TVisit>
void WalkNodes(TBaseIOInterface& Store, int32_t NodeSize, uint32_t Root, TVisit&& Visit) {
  std::vector<uint8_t> b(static_cast<size_t>(NodeSize));
  std::vector<uint32_t> level{Root};
  while (!level.empty()) {
    std::vector<uint32_t> next;
    for (uint32_t a : level) {
      Store.ReadBlock(a, static_cast<uint32_t>(NodeSize), b.data());
      if (!Visit(a, b)) return;
      const int32_t used = static_cast<int32_t>(GetU32(b.data() + 4));
      if (GetU32(b.data()) == 1 || used < 0 || used > NodeSize - 16) continue;
      for (int32_t p = 0; p < used; p += GetU16(b.data() + 16 + p)) next.push_back(GetU32(b.data() + 16 + p + 6));
    }
    level = std::move(next);
  }
}

// The first node of the tree at Root whose bytes behind its used entries are not all zero
// (every node written holds zeros there, whatever its buffer held before); 0 when none.
uint32_t NodeWithBytesBehindItsEntries(TBaseIOInterface& Store, int32_t NodeSize, uint32_t Root) {
  uint32_t found = 0;
  WalkNodes(Store, NodeSize, Root, [&](uint32_t A, const std::vector<uint8_t>& B) {
    const int32_t used = static_cast<int32_t>(GetU32(B.data() + 4));
    if (used < 0 || used > NodeSize - 16 || std::any_of(B.begin() + 16 + used, B.end(), [](uint8_t v) { return v != 0; }))
      found = A;
    return found == 0;
  });
  return found;
}

class TModelRun {
public:
  TModelRun(const TConfig& C, uint32_t Seed, const std::string& File)
      : c_(C), rng_(Seed), fx_(C.NodeSize, File) {
    MakeKeyFields(fx_.tree.KeyFields, C.StringSize, C.Hidden);
    fx_.OpenTree(C.MaximumKeySize);
    EXPECT_EQ(CalcMaximumKeySize(fx_.tree.KeyFields) + fx_.tree.KeyFields.KeyDataOffset, C.MaximumKeySize);
  }

  // Ops operations; with Transactions a commit or rollback every 500.
  void Run(int Ops, bool Transactions) {
    std::set<TModelKey> committed = model_;
    uint32_t committedRoot = fx_.root, committedDepth = fx_.depth;
    if (Transactions) fx_.disk->StartTransaction();
    for (int i = 1; i <= Ops; ++i) {
      double phase = static_cast<double>(i) / Ops;
      int insertShare = phase < 0.45 ? 70 : (phase < 0.8 ? 5 : 50);
      int dice = static_cast<int>(rng_() % 100);
      if (dice < insertShare) Insert();
      else if (dice < 85) Delete();
      else Search();
      if (::testing::Test::HasFailure()) return;
      if (i % 500 == 0) {
        if (Transactions) {
          if (rng_() % 3 == 0) {
            fx_.disk->Rollback();
            model_ = committed;
            fx_.root = committedRoot;
            fx_.depth = committedDepth;
            fx_.tree.InvalidateNodes();
          } else {
            fx_.disk->Commit();
            committed = model_;
            committedRoot = fx_.root;
            committedDepth = fx_.depth;
          }
          fx_.disk->StartTransaction();
        }
        Check();
        if (::testing::Test::HasFailure()) return;
      }
    }
    if (Transactions) fx_.disk->Commit();
    Check();
  }

  uint32_t MaxDepth() const { return maxDepth_; }
  int Inserts() const { return inserts_; }
  int Deletes() const { return deletes_; }
  size_t PeakSize() const { return peak_; }

private:
  Variant KeyOf(const TModelKey& K, bool Partial = false) const {
    Variant first = c_.StringSize > 0 ? Variant(K.S) : Variant(K.ID);
    if (!c_.Hidden || Partial) return first;
    return Variant(VariantArray{first, Variant(K.ID)});
  }
  static uint32_t AddressOf(const TModelKey& K) { return static_cast<uint32_t>(K.ID) * 16 + 1; }

  TModelKey RandomKey() {
    TModelKey k;
    if (c_.StringSize == 0) {
      k.ID = static_cast<int32_t>(rng_() % 20000) - 10000;
    } else {
      int len = 1 + static_cast<int>(rng_() % (c_.Hidden ? 3 : 8));
      for (int i = 0; i < len; ++i) k.S += static_cast<char>('a' + rng_() % (c_.Hidden ? 4 : 26));
      k.ID = c_.Hidden ? nextID_++ : static_cast<int32_t>(rng_() % 100000);
    }
    return k;
  }
  // Uniqueness of the index's own fields in the model.
  bool Clashes(const TModelKey& K) const {
    if (c_.Hidden) return model_.count(K) != 0;
    for (const auto& e : model_)
      if ((c_.StringSize > 0 ? e.S == K.S : e.ID == K.ID)) return true;
    return false;
  }
  TModelKey Normal(TModelKey K) const {
    if (c_.StringSize == 0) K.S.clear();
    return K;
  }

  void Insert() {
    TModelKey k = RandomKey();
    if (!c_.Hidden && c_.StringSize > 0) k.ID = 0;
    if (Clashes(k)) return;
    k = Normal(k);
    if (!c_.Hidden && c_.StringSize > 0) k.ID = static_cast<int32_t>(++nextID_);
    TBTree& t = fx_.tree;
    t.SetKeyFromVariants(KeyOf(k), nullptr);
    ASSERT_NE(t.FindKey(2, nullptr), 0) << "new key found";
    // Half the time the key goes where the search that refused a duplicate left the path, as
    // a dataset adds it; else the key is set again and searched once more.
    if (rng_() % 2 == 0) t.SetKeyFromVariants(KeyOf(k), nullptr);
    t.SetRecordAddress(AddressOf(k));
    ASSERT_EQ(t.AddKey(), 0);
    model_.insert(k);
    // A path kept after the insert stands on the new entry, at its record number.
    if (t.PathValid()) {
      ASSERT_EQ(t.GetRecordAddress(), AddressOf(k));
      ASSERT_EQ(t.GetRecNo(), std::distance(model_.begin(), model_.find(k)) + 1);
    }
    ++inserts_;
    peak_ = std::max(peak_, model_.size());
    maxDepth_ = std::max(maxDepth_, fx_.depth);
  }

  void Delete() {
    if (model_.empty()) return;
    auto it = model_.begin();
    std::advance(it, static_cast<long>(rng_() % model_.size()));
    TBTree& t = fx_.tree;
    t.SetKeyFromVariants(KeyOf(*it), nullptr);
    ASSERT_EQ(t.FindKey(2, nullptr), 0) << "key missing: " << it->S << "/" << it->ID;
    ASSERT_EQ(t.GetRecordAddress(), AddressOf(*it));
    ASSERT_EQ(t.DeleteKey(), 0);
    model_.erase(it);
    ++deletes_;
  }

  // The model's expected entry for a mode; end() when none.
  std::set<TModelKey>::const_iterator Expect(int Mode, const TModelKey& Probe, bool Partial) const {
    auto less = [&](const TModelKey& E) {  // entry below the probe over the compared fields
      if (c_.StringSize == 0) return E.ID < Probe.ID;
      if (Partial || !c_.Hidden) return E.S < Probe.S;
      return E < Probe;
    };
    auto equal = [&](const TModelKey& E) {
      if (c_.StringSize == 0) return E.ID == Probe.ID;
      if (Partial || !c_.Hidden) return E.S == Probe.S;
      return E.S == Probe.S && E.ID == Probe.ID;
    };
    auto lb = model_.begin();
    while (lb != model_.end() && less(*lb)) ++lb;
    auto ub = lb;
    while (ub != model_.end() && equal(*ub)) ++ub;
    switch (Mode) {
      case 0: return lb == model_.begin() ? model_.end() : std::prev(lb);
      case 1: return ub == model_.begin() ? model_.end() : std::prev(ub);
      case 2: return lb != model_.end() && equal(*lb) ? lb : model_.end();
      case 3: return lb;
      case 4: return ub;
      default: return lb != model_.end() ? lb : (model_.empty() ? model_.end() : std::prev(model_.end()));
    }
  }

  void Search() {
    TModelKey probe = RandomKey();
    probe = Normal(probe);
    if (!model_.empty() && rng_() % 2 == 0) {  // often an existing key
      auto it = model_.begin();
      std::advance(it, static_cast<long>(rng_() % model_.size()));
      probe = *it;
    }
    bool partial = c_.Hidden && rng_() % 2 == 0;
    int mode = static_cast<int>(rng_() % 6);
    TBTree& t = fx_.tree;
    t.SetKeyFromVariants(KeyOf(probe, partial), nullptr);
    TSearchModifier sm;
    sm.UseKeyFieldCount = partial;
    int32_t r = t.FindKey(mode, partial ? &sm : nullptr);
    auto want = Expect(mode, probe, partial);
    if (want == model_.end()) {
      ASSERT_NE(r, 0) << "mode " << mode << " probe " << probe.S << "/" << probe.ID;
      return;
    }
    ASSERT_EQ(r, 0) << "mode " << mode << " probe " << probe.S << "/" << probe.ID;
    ASSERT_EQ(t.GetRecordAddress(), AddressOf(*want)) << "mode " << mode << " probe " << probe.S << "/" << probe.ID;
    ASSERT_EQ(t.GetRecNo(), std::distance(model_.begin(), want) + 1);
  }

  void Check() {
    TBTree& t = fx_.tree;
    int64_t count = -1;
    std::string v = VerifyTree(t, *fx_.store, fx_.root, fx_.depth, &count);
    ASSERT_EQ(v, "");
    ASSERT_EQ(NodeWithBytesBehindItsEntries(*fx_.store, c_.NodeSize, fx_.root), 0u);
    ASSERT_EQ(count, static_cast<int64_t>(model_.size()));
    ASSERT_EQ(t.GetRecordCount(true), count);
    int64_t n = static_cast<int64_t>(model_.size());
    if (n == 0) {
      for (int mode = 0; mode < 6; ++mode) {
        t.SetKeyFromVariants(KeyOf(RandomKey()), nullptr);
        ASSERT_NE(t.FindKey(mode, nullptr), 0);
      }
      ASSERT_EQ(t.GetAddrOfRecNo(1), 0u);
      return;
    }
    std::vector<uint32_t> addrs;
    for (const auto& k : model_) addrs.push_back(AddressOf(k));
    int64_t step = std::max<int64_t>(1, n / 60);
    for (int64_t i = 1; i <= n; i += step) {
      ASSERT_EQ(t.GetAddrOfRecNo(i), addrs[static_cast<size_t>(i - 1)]) << i;
      ASSERT_EQ(t.GetRecNo(), i);
    }
    ASSERT_EQ(t.GetAddrOfRecNo(n), addrs.back());
    ASSERT_EQ(t.GetRecNo(), n);
    // Whole scans both ways.
    ASSERT_EQ(t.GetAddrOfRecNo(1), addrs.front());
    for (int64_t i = 1; i < n; ++i) {
      ASSERT_TRUE(t.Next()) << i;
      ASSERT_EQ(t.GetRecordAddress(), addrs[static_cast<size_t>(i)]);
    }
    ASSERT_FALSE(t.Next());
    for (int64_t i = n - 2; i >= 0; --i) {
      ASSERT_TRUE(t.Prior()) << i;
      ASSERT_EQ(t.GetRecordAddress(), addrs[static_cast<size_t>(i)]);
    }
    ASSERT_FALSE(t.Prior());
  }

  TConfig c_;
  std::mt19937 rng_;
  TTreeFixture fx_;
  std::set<TModelKey> model_;
  int32_t nextID_ = 1;
  uint32_t maxDepth_ = 1;
  int inserts_ = 0;
  int deletes_ = 0;
  size_t peak_ = 0;
};

class BTreeModel : public ::testing::TestWithParam<TConfig> {};

int64_t EmptyNodesRemoved() {
  std::string v = DBLogger().CounterValue("EMPTYNODEREMOVED");
  return v.empty() ? 0 : std::stoll(v);
}

TEST_P(BTreeModel, MemoryStoreMatchesTheModelForEverySeed) {
  int64_t removedBefore = EmptyNodesRemoved();
  for (uint32_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TModelRun run(GetParam(), seed, {});
    run.Run(5000, false);
    if (HasFailure()) return;
    EXPECT_GE(run.MaxDepth(), 3u);
    EXPECT_GT(run.Inserts(), 1500);
    EXPECT_GT(run.Deletes(), 1500);
    if (seed == kSeeds[0])
      std::printf("M%d: depth %u, peak %zu keys, %d inserts, %d deletes\n", GetParam().MaximumKeySize, run.MaxDepth(),
                  run.PeakSize(), run.Inserts(), run.Deletes());
  }
  // Large keys leave single-entry parents whose only child empties: it must go.
  if (GetParam().MaximumKeySize >= 456) {
    EXPECT_GT(EmptyNodesRemoved(), removedBefore);
  }
}

TEST_P(BTreeModel, FileStoreWithCommitsAndRollbacks) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  for (uint32_t seed : {kSeeds[0], kSeeds[3]}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The file's index store has 4096-byte nodes: small keys reach depth 2 here (their
    // depth-3 trees are the memory runs with 512-byte nodes).
    TConfig c = GetParam();
    c.NodeSize = 4096;
    TModelRun run(c, seed, dir.File("model.vrk"));
    run.Run(5000, true);
    if (HasFailure()) return;
    EXPECT_GE(run.MaxDepth(), c.MaximumKeySize >= 455 ? 3u : 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(KeySizes, BTreeModel, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<TConfig>& I) {
                           return "M" + std::to_string(I.param.MaximumKeySize);
                         });

}  // namespace

namespace {

// Every node of a tree by level, read through its store.
void NodesByLevel(TBaseIOInterface& Store, int32_t NodeSize, uint32_t Root, std::vector<uint32_t>& Upper,
                  std::vector<uint32_t>& Leaves) {
  WalkNodes(Store, NodeSize, Root, [&](uint32_t A, const std::vector<uint8_t>& B) {
    (GetU32(B.data()) == 1 ? Leaves : Upper).push_back(A);
    return true;
  });
}

}  // namespace

// Random names into a file index many times the size of a 50-page cache, in transactions that
// spill to the journal (one committed, one rolled back): the tree stays sound with every key
// and only those, and the pages of its upper nodes stay cached while a walk over every leaf
// pushes the leaves' pages out.
TEST(BTreeSmallCache, SpilledInsertsStaySoundAndUpperNodesStayCached) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  struct TSmallCache {
    TSmallCache() { EngineSettings().TransactionCacheLimit = EngineSettings().PageCacheLimit = 50 * 4096; }
    ~TSmallCache() {
      EngineSettings().TransactionCacheLimit = tx;
      EngineSettings().PageCacheLimit = bound;
    }
    uint64_t tx = EngineSettings().TransactionCacheLimit, bound = EngineSettings().PageCacheLimit;
  } smallCache;
  TTreeFixture t(4096, dir.File("small.vrk"));
  MakeKeyFields(t.tree.KeyFields, 12, true);
  t.tree.KeyFields.KeyDataOffset = KeyDataOffsetFor(t.tree.KeyFields.Count());
  t.OpenTree(30, TSortOrder::soANSI);
  TCacheMgr& cache = t.disk->File.PageCache();
  std::mt19937 rng(44);
  int32_t id = 0;
  auto insert = [&](int Count) {
    for (int i = 0; i < Count; ++i) {
      // Mostly plain names, some that need the general collation.
      std::string name = (rng() % 20 == 0 ? "\xc3\xa9t\xc3\xa9 " : rng() % 2 ? "Name" : "name") + std::to_string(rng() % 1000000);
      t.tree.SetKeyFromVariants(VariantArray{Variant(name), ++id}, nullptr);
      t.tree.SetRecordAddress(static_cast<uint32_t>(id) * 16);
      ASSERT_EQ(t.tree.AddKey(), 0);
    }
  };
  t.disk->StartTransaction();
  insert(40000);
  if (HasFailure()) return;
  EXPECT_EQ(cache.PeakPages, 50u);  // the transaction spilled at its bound
  t.disk->Commit();
  const uint32_t root = t.root, depth = t.depth;
  int64_t count = 0;
  ASSERT_EQ(VerifyTree(t.tree, *t.store, root, depth, &count), "");
  ASSERT_EQ(count, 40000);
  ASSERT_GE(depth, 3u);
  ASSERT_EQ(NodeWithBytesBehindItsEntries(*t.store, 4096, root), 0u);

  // A rolled-back transaction leaves the committed tree.
  t.disk->StartTransaction();
  insert(20000);
  if (HasFailure()) return;
  t.disk->Rollback();
  t.root = root;
  t.depth = depth;
  t.tree.InvalidateNodes();
  ASSERT_EQ(VerifyTree(t.tree, *t.store, root, depth, &count), "");
  ASSERT_EQ(count, 40000);

  // Searches mark the upper nodes; a walk over every leaf then fills the cache many times.
  for (int i = 0; i < 200; ++i) {
    t.tree.SetKeyFromVariants(Variant("name" + std::to_string(rng() % 1000000)), nullptr);
    TSearchModifier sm;
    sm.UseKeyFieldCount = true;
    t.tree.FindKey(2, &sm);
  }
  std::vector<uint32_t> upper, leaves;
  NodesByLevel(*t.store, 4096, root, upper, leaves);
  ASSERT_GT(leaves.size(), 8u * cache.MaxPages);
  std::vector<uint8_t> b(4096);
  for (uint32_t a : leaves) t.store->ReadBlock(a, 4096, b.data());
  size_t leavesCached = 0;
  for (uint32_t a : leaves) leavesCached += cache.FindPage(a) != nullptr;
  EXPECT_LT(leavesCached, cache.MaxPages);
  for (uint32_t a : upper) {
    const TCachePage* p = cache.FindPage(a);
    ASSERT_NE(p, nullptr) << "upper node " << a << " left the cache";
    EXPECT_TRUE(p->Ahead);
    EXPECT_NE(p->State, cpsEmpty);
  }
  EXPECT_LE(cache.AheadCount(), cache.MaxPages / 2);
  t.tree.InvalidateNodes();
  ASSERT_EQ(VerifyTree(t.tree, *t.store, root, depth, &count), "");
}
