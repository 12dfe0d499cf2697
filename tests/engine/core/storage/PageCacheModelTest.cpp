// The page cache against a plain model that scans every page: after each step of a seeded
// random run (reads, writes, transactions, spills, invalidations, shrinking, pins taken and
// given back, pages kept ahead, reads that fail) both hold the same pages in the same states
// and stamps, every read returns the logical contents, and every pinned page keeps its bytes:
// the logical ones while the cache still holds it, those it had when the cache forgot it after
// that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/core/storage/vrkFile.h"

using namespace sarnov;

namespace {

constexpr uint32_t kPS = 64;
constexpr uint32_t kPages = 40;

struct TModelPage {
  int Id = 0;
  uint32_t Address = 0;
  uint32_t TableID = 0;
  uint64_t Stamp = 0;
  uint8_t State = cpsEmpty;
  bool Spilled = false;
  bool Ahead = false;
  int Pins = 0;
};

// The cache's rules, by linear scans.
struct TModel {
  std::vector<TModelPage> Pages;
  std::map<uint32_t, int> Hash;  // address -> page id
  uint32_t MaxPages = 0;
  uint64_t Limit = 0;
  uint64_t Stamp = 0, Hits = 0, Misses = 0;
  uint32_t Peak = 0;
  bool InTx = false;
  int NextId = 0;

  TModelPage* ById(int Id) {
    for (auto& p : Pages)
      if (p.Id == Id) return &p;
    return nullptr;
  }
  void Add() {
    Pages.push_back({NextId++});
    Peak = std::max(Peak, static_cast<uint32_t>(Pages.size()));
  }
  void Unhash(TModelPage& P) {
    auto it = Hash.find(P.Address);
    if (it != Hash.end() && it->second == P.Id) Hash.erase(it);
  }
  // The least recently used Clean page not pinned, among those not kept ahead first.
  TModelPage* Oldest() {
    for (bool ahead : {false, true}) {
      TModelPage* o = nullptr;
      for (auto& p : Pages)
        if (p.State == cpsClean && p.Pins == 0 && p.Ahead == ahead && (!o || p.Stamp < o->Stamp)) o = &p;
      if (o) return o;
    }
    return nullptr;
  }
  size_t AheadCount() const {
    return static_cast<size_t>(std::count_if(Pages.begin(), Pages.end(), [](const TModelPage& p) { return p.Ahead; }));
  }
  // At most half the bound (the transaction's during one) is kept ahead.
  void KeepAhead(uint32_t Page) {
    auto it = Hash.find(Page);
    if (it == Hash.end()) return;
    TModelPage& p = *ById(it->second);
    const uint64_t bound = InTx ? std::max<uint64_t>(MaxPages, Limit / kPS) : MaxPages;
    if (p.Ahead || p.State == cpsEmpty || AheadCount() >= bound / 2) return;
    p.Ahead = true;
  }
  // Pages are added up to the bound, and past it during a transaction up to its limit.
  TModelPage& NextEmpty() {
    for (auto& p : Pages)
      if (p.State == cpsEmpty && p.Pins == 0) return p;
    TModelPage* oldest = Oldest();
    const bool below = Pages.size() < MaxPages;
    bool grow = below || InTx || !oldest;
    if (!below && InTx && (Pages.size() + 1) * kPS > Limit) {
      // Fewer than an eighth of the pages not kept ahead Clean (or none): the least recently used Dirty
      // pages not pinned spill, a sixteenth of the cache (at least one), of those not kept
      // ahead while there are any.
      size_t clean = 0, dirtyOthers = 0;
      std::vector<size_t> dirty;
      for (size_t i = 0; i < Pages.size(); ++i) {
        clean += Pages[i].State == cpsClean && Pages[i].Pins == 0 && !Pages[i].Ahead;
        if (Pages[i].State == cpsDirty && Pages[i].Pins == 0) dirty.push_back(i), dirtyOthers += !Pages[i].Ahead;
      }
      if (dirtyOthers > 0) std::erase_if(dirty, [&](size_t i) { return Pages[i].Ahead; });
      if (clean < std::max<size_t>(1, (Pages.size() - AheadCount()) / 8)) {
        std::sort(dirty.begin(), dirty.end(), [&](size_t a, size_t b) {
          return Pages[a].Stamp != Pages[b].Stamp ? Pages[a].Stamp < Pages[b].Stamp : a < b;
        });
        const size_t n = std::min(dirty.size(), std::max<size_t>(1, Pages.size() / 16));
        for (size_t k = 0; k < n; ++k) Pages[dirty[k]].Spilled = true, Pages[dirty[k]].State = cpsClean;
        oldest = Oldest();
      }
      grow = !oldest;
    }
    if (grow) {
      Add();
      return Pages.back();
    }
    Unhash(*oldest);
    oldest->State = cpsEmpty;
    oldest->Spilled = false;
    oldest->Ahead = false;
    return *oldest;
  }
  // A read of Page whose bytes cannot be had: on a miss the page taken for it (an Empty or new
  // one, the oldest Clean one replaced, or the page under the address) is left Empty. Answers
  // whether it missed (a hit reads nothing).
  bool FailedRead(uint32_t Page, uint32_t TableID) {
    auto it = Hash.find(Page);
    TModelPage* p = it == Hash.end() ? nullptr : ById(it->second);
    if (p && p->State != cpsEmpty && p->TableID == TableID) return false;
    if (!p) p = &NextEmpty();
    else p->Ahead = false;
    ++Misses;
    p->State = cpsEmpty;
    return true;
  }
  TModelPage& Get(uint32_t Page, uint32_t TableID, bool NeedData) {
    auto it = Hash.find(Page);
    TModelPage* p = it == Hash.end() ? nullptr : ById(it->second);
    if (p && p->State != cpsEmpty && p->TableID == TableID) {
      ++Hits;
      return *p;
    }
    if (!p) p = &NextEmpty();
    else p->Ahead = false;
    ++Misses;
    if (NeedData) p->State = cpsEmpty;
    p->TableID = TableID;
    if (p->State != cpsDirty) p->State = cpsClean;
    Unhash(*p);
    p->Address = Page;
    Hash[Page] = p->Id;
    return *p;
  }
  void Touch(TModelPage& P) {
    if (Stamp != 0 && P.Stamp == Stamp) return;
    P.Stamp = ++Stamp;
  }
  void Access(uint32_t Address, uint32_t Size, uint32_t TableID, bool Write) {
    uint32_t page = Address / kPS * kPS, offset = Address - page;
    while (Size > 0) {
      uint32_t n = std::min(Size, kPS - offset);
      TModelPage& p = Get(page, TableID, !Write || n < kPS);
      Touch(p);
      if (Write) p.State = InTx ? cpsDirty : cpsClean;
      Size -= n;
      page += kPS;
      offset = 0;
    }
  }
  void Forget(TModelPage& P) {
    Unhash(P);
    P.State = cpsEmpty;
    P.Address = P.TableID = 0;
    P.Spilled = false;
    P.Ahead = false;
  }
  void Shrink() {
    if (InTx || Pages.size() <= MaxPages) return;
    size_t excess = Pages.size() - MaxPages;
    std::vector<int> drop;
    for (auto& p : Pages)
      if (excess > 0 && p.State == cpsEmpty && p.Pins == 0) drop.push_back(p.Id), --excess;
    std::vector<TModelPage*> clean;
    for (auto& p : Pages)
      if (p.State == cpsClean && p.Pins == 0) clean.push_back(&p);
    std::stable_sort(clean.begin(), clean.end(), [](auto* a, auto* b) {
      return a->Ahead != b->Ahead ? !a->Ahead : a->Stamp < b->Stamp;
    });
    for (size_t i = 0; excess > 0 && i < clean.size(); ++i, --excess) drop.push_back(clean[i]->Id);
    for (int id : drop) Unhash(*ById(id));
    std::erase_if(Pages, [&](const TModelPage& p) { return std::find(drop.begin(), drop.end(), p.Id) != drop.end(); });
  }
};

// The file: committed pages plus the journal of spilled pages of the running transaction.
struct TStore {
  std::map<uint32_t, std::vector<uint8_t>> File, Journal;
  std::vector<uint8_t> Logical = std::vector<uint8_t>(kPages * kPS + kPS, 0), Committed = Logical;
  bool FailReads = false;  // a read fails part way, its buffer scribbled on
  void ReadPage(void* Buffer, uint32_t Address) {
    if (FailReads) {
      std::memset(Buffer, 0xEE, kPS / 2);
      throw std::runtime_error("read failed");
    }
    auto j = Journal.find(Address);
    if (j != Journal.end()) return void(std::memcpy(Buffer, j->second.data(), kPS));
    auto f = File.find(Address);
    if (f != File.end()) std::memcpy(Buffer, f->second.data(), kPS);
    else std::memset(Buffer, 0, kPS);
  }
  void Merge() {
    for (auto& [a, d] : Journal) File[a] = d;
    Journal.clear();
  }
};

TEST(PageCacheModelTest, MatchesScanningModelAcrossRandomRuns) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TStore store;
    TCacheMgr cache;
    cache.SetReadCallback([&](void* b, uint32_t a, uint32_t, uint8_t) { store.ReadPage(b, a); });
    cache.SetWriteCallback([&](const void* b, uint32_t a, uint32_t, uint8_t) {
      store.File[a].assign(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + kPS);
    });
    int spills = 0;
    cache.SetSpillCallback([&](const std::vector<TCachePage*>& pages) {
      ++spills;
      for (TCachePage* p : pages) store.Journal[p->PageAddress].assign(p->Data.begin(), p->Data.end());
    });
    const uint32_t maxPages = 4 + seed % 5;
    cache.Open(static_cast<int>(maxPages), kPS);
    cache.TransactionLimit = (maxPages + 3) * kPS;
    TModel model;
    model.MaxPages = maxPages;
    model.Limit = cache.TransactionLimit;
    auto tableOf = [](uint32_t address) { return 1 + address / kPS % 3; };
    // Pins held: the model page, the range, and the bytes it keeps once the cache forgot it.
    struct THeld {
      int Id;
      uint32_t Address, Size;
      TBlockRef Ref;
      std::vector<uint8_t> Frozen;
    };
    std::vector<THeld> held;
    int pinsTaken = 0, pinsForgotten = 0, aheadSeen = 0, partsInPlace = 0, failedReads = 0;
    // The model forgets a page: its pins keep the bytes they see now.
    auto forget = [&](TModelPage& p) {
      for (THeld& h : held)
        if (h.Id == p.Id && h.Frozen.empty()) {
          h.Frozen.assign(h.Ref.Data(), h.Ref.Data() + h.Size);
          ++pinsForgotten;
        }
      model.Forget(p);
    };

    for (int step = 0; step < 4000; ++step) {
      int op = static_cast<int>(rng() % 110);
      if (op >= 84 && op < 92 && rng() % 3 != 0) op = 60;  // long transactions reach the bound
      uint32_t address = rng() % (kPages * kPS);
      uint32_t size = 1 + rng() % (kPS + kPS / 2);
      if (address / kPS != (address + size - 1) / kPS && tableOf(address) != tableOf(address + size - 1))
        size = kPS - address % kPS;  // one request, one table
      const uint32_t tid = tableOf(address);
      if (op >= 100) {
        if (op < 105 && held.size() < 2 + seed % 3) {
          const uint32_t in = std::min(size, kPS - address % kPS);
          TBlockRef ref = cache.ReadCacheByRef(tid, in, address, afCached);
          model.Access(address, in, tid, false);
          TModelPage* p = model.ById(model.Hash.at(address / kPS * kPS));
          ++p->Pins;
          ASSERT_TRUE(ref.Pinned());
          held.push_back({p->Id, address, in, std::move(ref), {}});
          ++pinsTaken;
        } else if (!held.empty()) {
          const size_t i = rng() % held.size();
          if (TModelPage* p = model.ById(held[i].Id)) --p->Pins;
          held.erase(held.begin() + static_cast<ptrdiff_t>(i));  // unpins
        }
      } else if (op < 6) {
        cache.KeepAhead(address);
        model.KeepAhead(address / kPS * kPS);
      } else if (op < 50) {
        std::vector<uint8_t> got(size);
        const bool onePage = address / kPS == (address + size - 1) / kPS;
        uint64_t version = 0, load = 0;
        if (op % 2 == 0) {
          // Read in place: as Read reads within one page, nothing read across pages.
          const uint8_t* in = cache.ReadInPlace(tid, size, address, afCached, version, load);
          ASSERT_EQ(in != nullptr, onePage) << "step " << step;
          if (in) {
            std::memcpy(got.data(), in, size);
            const TCachePage* page = cache.FindPage(address / kPS * kPS);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->Version, version);
            EXPECT_EQ(page->Load, load);
          }
        }
        bool failed = false;
        if (op == 49 && onePage) {
          // The page's bytes cannot be read: the page taken for them stays Empty, out of every
          // list, and is taken first next time; nothing else changes.
          store.FailReads = true;
          try {
            cache.Read(got.data(), tid, size, address, afCached);
          } catch (const std::runtime_error&) {
            failed = true;
          }
          store.FailReads = false;
          ASSERT_EQ(failed, model.FailedRead(address / kPS * kPS, tid)) << "step " << step;
          failedReads += failed;
        } else if (version == 0) {
          cache.Read(got.data(), tid, size, address, afCached);
        }
        if (!failed) {
          model.Access(address, size, tid, false);
          ASSERT_EQ(0, std::memcmp(got.data(), store.Logical.data() + address, size)) << "step " << step;
        }
      } else if (op < 80) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        if (op % 3 == 0 && size >= 4 && address / kPS == (address + size - 1) / kPS) {
          // Two parts of a block inside one page: the bytes between stay the page's.
          const uint32_t a = 1 + rng() % (size / 2), b = a + 1 + rng() % (size - a - 1);
          const TBlockPart parts[2] = {{0, a}, {b, size}};
          const TCachePage* before = cache.FindPage(address / kPS * kPS);
          partsInPlace += cache.InTransaction && before && before->State == cpsDirty && before->TableID == tid;
          const uint64_t version = cache.WriteParts(data.data(), tid, size, address, parts, 2, afCached);
          for (const TBlockPart& part : parts) {
            model.Access(address + part.From, part.To - part.From, tid, true);
            std::memcpy(store.Logical.data() + address + part.From, data.data() + part.From, part.To - part.From);
          }
          const TCachePage* page = cache.FindPage(address / kPS * kPS);
          ASSERT_NE(page, nullptr);
          ASSERT_EQ(page->Version, version) << "step " << step;
        } else {
          cache.Write(data.data(), tid, size, address, afCached);
          model.Access(address, size, tid, true);
          std::memcpy(store.Logical.data() + address, data.data(), size);
        }
        if (!cache.InTransaction) store.Committed = store.Logical;
      } else if (op < 84 && !cache.InTransaction) {
        cache.StartTransaction();
        model.InTx = true;
      } else if (op < 87 && cache.InTransaction) {
        store.Merge();  // the spilled images first: a Dirty page may hold a later one
        cache.Commit();
        for (auto& p : model.Pages) p.Spilled = false, p.State = p.State == cpsDirty ? static_cast<uint8_t>(cpsClean) : p.State;
        model.InTx = false;
        model.Shrink();
        store.Committed = store.Logical;
      } else if (op < 89 && cache.InTransaction) {
        store.Merge();
        for (TCachePage* p : cache.DirtyPages()) store.File[p->PageAddress].assign(p->Data.begin(), p->Data.end());
        cache.MarkCommitted();
        for (auto& p : model.Pages) p.Spilled = false, p.State = p.State == cpsDirty ? static_cast<uint8_t>(cpsClean) : p.State;
        model.InTx = false;
        model.Shrink();
        store.Committed = store.Logical;
      } else if (op < 92 && cache.InTransaction) {
        // As the file does: a spilled page read back from the journal holds the dropped image.
        for (auto& [a, d] : store.Journal) {
          cache.Invalidate(a);
          auto it = model.Hash.find(a);
          if (it != model.Hash.end()) forget(*model.ById(it->second));
        }
        cache.Rollback();
        store.Journal.clear();
        for (auto& p : model.Pages)
          if (p.State == cpsDirty || p.Spilled) forget(p);
        model.InTx = false;
        model.Shrink();
        store.Logical = store.Committed;
      } else if (op < 95 && !cache.InTransaction) {
        cache.Invalidate(address);
        auto it = model.Hash.find(address / kPS * kPS);
        if (it != model.Hash.end()) forget(*model.ById(it->second));
      } else if (op < 97) {
        cache.DropTablePages(tid);
        for (auto& p : model.Pages)
          if (p.State == cpsClean && p.TableID == tid) forget(p);
      } else if (!cache.InTransaction) {
        cache.DropUnchanged();
        for (auto& p : model.Pages)
          if (p.State == cpsClean && !p.Spilled) forget(p);
      }
      ASSERT_EQ(cache.PageCount(), static_cast<int>(model.Pages.size())) << "step " << step;
      for (int i = 0; i < cache.PageCount(); ++i) {
        const TCachePage& p = cache.Page(i);
        const TModelPage& m = model.Pages[static_cast<size_t>(i)];
        ASSERT_EQ(p.State, m.State) << "step " << step << " page " << i;
        ASSERT_EQ(p.Stamp, m.Stamp) << "step " << step << " page " << i;
        if (m.State == cpsEmpty) continue;
        ASSERT_EQ(p.PageAddress, m.Address) << "step " << step << " page " << i;
        ASSERT_EQ(p.TableID, m.TableID) << "step " << step << " page " << i;
        ASSERT_EQ(p.Spilled, m.Spilled) << "step " << step << " page " << i;
        ASSERT_EQ(p.Ahead, m.Ahead) << "step " << step << " page " << i;
        aheadSeen += p.Ahead && p.State == cpsDirty;
        ASSERT_EQ(cache.FindPage(p.PageAddress), &p) << "step " << step << " page " << i;
      }
      ASSERT_EQ(cache.AheadCount(), model.AheadCount()) << "step " << step;
      // The cache's list of Dirty pages: exactly the Dirty pages, in cache order.
      std::vector<const TCachePage*> dirty;
      for (int i = 0; i < cache.PageCount(); ++i)
        if (cache.Page(i).State == cpsDirty) dirty.push_back(&cache.Page(i));
      const std::vector<TCachePage*> listed = cache.DirtyPages();
      ASSERT_EQ(std::vector<const TCachePage*>(listed.begin(), listed.end()), dirty) << "step " << step;
      ASSERT_EQ(cache.PeakPages, model.Peak);
      ASSERT_EQ(cache.Hits, model.Hits);
      ASSERT_EQ(cache.Misses, model.Misses);
      for (const THeld& h : held) {
        const uint8_t* want = h.Frozen.empty() ? store.Logical.data() + h.Address : h.Frozen.data();
        ASSERT_EQ(0, std::memcmp(h.Ref.Data(), want, h.Size)) << "step " << step << " pin at " << h.Address;
        const TModelPage* p = model.ById(h.Id);
        ASSERT_NE(p, nullptr) << "step " << step << ": a pinned page left the cache";
        if (h.Frozen.empty()) {
          ASSERT_EQ(cache.FindPage(h.Address / kPS * kPS), &cache.Page(static_cast<int>(p - model.Pages.data())))
              << "step " << step;
        }
      }
    }
    EXPECT_GT(spills, 0);  // the run reached the transaction bound
    EXPECT_GT(cache.PeakPages, maxPages);
    EXPECT_GT(pinsTaken, 50);
    EXPECT_GT(pinsForgotten, 0);  // pinned pages the cache forgot kept their bytes
    EXPECT_GT(aheadSeen, 0);      // pages kept ahead held changes
    EXPECT_GT(partsInPlace, 10);  // parts written at once into a Dirty page
    EXPECT_GT(failedReads, 5);    // reads that failed on a miss
    held.clear();
    for (int i = 0; i < cache.PageCount(); ++i) EXPECT_EQ(cache.Page(i).Pins, 0u);
  }
}

// Pins against every way the cache lets go of a page: replacement under pressure (also with
// every page pinned), a read of the address with another table's seed, Clear, a rollback of the
// page's change, shrinking. The holder's bytes stay; the cache serves the address anew.
TEST(PageCacheModelTest, APinnedPageKeepsItsBytesWhateverTheCacheDoes) {
  TStore store;
  for (uint32_t a = 0; a < kPages * kPS; a += kPS) store.File[a] = std::vector<uint8_t>(kPS, static_cast<uint8_t>(a / kPS + 1));
  TCacheMgr cache;
  cache.SetReadCallback([&](void* b, uint32_t a, uint32_t t, uint8_t) {
    store.ReadPage(b, a);
    static_cast<uint8_t*>(b)[1] = static_cast<uint8_t>(t);  // a table's seed shows in the bytes
  });
  cache.SetWriteCallback([&](const void* b, uint32_t a, uint32_t, uint8_t) {
    store.File[a].assign(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + kPS);
  });
  cache.Open(4, kPS);
  std::vector<uint8_t> got(kPS);
  auto bytes = [](const TBlockRef& R) { return std::vector<uint8_t>(R.Data(), R.Data() + 8); };

  TBlockRef zero = cache.ReadCacheByRef(1, 8, 0, afCached);
  const std::vector<uint8_t> zeroBytes = bytes(zero);
  const TCachePage* zeroPage = cache.FindPage(0);
  for (uint32_t i = 1; i < 30; ++i) cache.Read(got.data(), 1, 4, i * kPS, afCached);  // pressure
  EXPECT_EQ(cache.PageCount(), 4);
  EXPECT_EQ(cache.FindPage(0), zeroPage);
  EXPECT_EQ(bytes(zero), zeroBytes);

  // Every page pinned: one more page is added, and the cache shrinks back once they go.
  std::vector<TBlockRef> more;
  for (uint32_t i = 1; i < 4; ++i) more.push_back(cache.ReadCacheByRef(1, 8, i * kPS, afCached));
  cache.Read(got.data(), 1, 4, 9 * kPS, afCached);
  EXPECT_EQ(cache.PageCount(), 5);
  more.clear();
  cache.ShrinkToBound();
  EXPECT_EQ(cache.PageCount(), 4);
  EXPECT_EQ(cache.FindPage(0), zeroPage);

  // Another table's seed: the address goes to another page; the holder keeps its bytes.
  cache.Read(got.data(), 2, 8, 0, afCached);
  EXPECT_EQ(got[1], 2);
  EXPECT_NE(cache.FindPage(0), zeroPage);
  EXPECT_EQ(bytes(zero), zeroBytes);
  EXPECT_EQ(zeroPage->State, cpsEmpty);
  zero = TBlockRef();  // unpinned: Empty, and taken next
  EXPECT_EQ(zeroPage->Pins, 0u);
  cache.Read(got.data(), 1, 4, 20 * kPS, afCached);
  EXPECT_EQ(cache.FindPage(20 * kPS), zeroPage);

  // A rollback drops the pinned page's change from the cache, not from its holder.
  cache.StartTransaction();
  const std::vector<uint8_t> changed(kPS, 0xAB);
  cache.Write(changed.data(), 1, kPS, 8 * kPS, afCached);
  TBlockRef dirty = cache.ReadCacheByRef(1, 8, 8 * kPS, afCached);
  cache.Rollback();
  EXPECT_EQ(cache.FindPage(8 * kPS), nullptr);
  cache.Read(got.data(), 1, 8, 8 * kPS, afCached);
  EXPECT_EQ(got[0], 9);
  EXPECT_EQ(bytes(dirty), std::vector<uint8_t>(8, 0xAB));

  // Clear: the pinned page stays in memory until its holder lets go.
  cache.Clear();
  EXPECT_EQ(cache.PageCount(), 0);
  EXPECT_EQ(cache.OrphanCount(), 1u);
  EXPECT_EQ(bytes(dirty), std::vector<uint8_t>(8, 0xAB));
  dirty = TBlockRef();
  EXPECT_EQ(cache.OrphanCount(), 0u);
}

}  // namespace
