// What a connection keeps of the file between its locks (the file's length, map pages, the
// global header) beside another connection on the same file that allocates, frees and appends:
// no page is ever handed out twice, every page reads as its owner wrote it, and the file's
// structure stays sound. A connection that missed another's change would append over its
// pages or take a page from a map the other changed.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "StorageTestSupport.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/support/VrkVerifier.h"

namespace sarnov::storagetest {
namespace {

constexpr uint32_t P = 4096;

std::vector<uint8_t> Image(uint32_t Owner, uint32_t Address) {
  std::vector<uint8_t> b(P, static_cast<uint8_t>(Owner));
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i) + 8] = static_cast<uint8_t>(Address >> (8 * i));
  return b;
}

TEST(KnownStateTest, TwoConnectionsAllocatingAndFreeingNeverShareAPage) {
  TTempDir dir;
  const std::string db = dir.File("shared.vrk");
  CreateDatabase(db);
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  TDiskMgr* side[2] = {&a, &b};
  std::map<uint32_t, uint32_t> live;  // page address -> owning table (1 for a, 2 for b)
  std::mt19937 rng(20261215);
  int appended = 0, reused = 0;
  for (int step = 0; step < 400; ++step) {
    const int who = static_cast<int>(rng() % 2);
    TDiskMgr& d = *side[who];
    const uint32_t table = static_cast<uint32_t>(who + 1);
    const int how = static_cast<int>(rng() % 4);  // alone, in a batch, in a transaction, beside a read scope
    if (how == 1) d.BeginBatch();
    if (how == 2) d.StartTransaction();
    if (how == 3) {
      // The other one reads its table in a scope spanning this change.
      side[1 - who]->BeginReadScope();
      side[1 - who]->LockForReadScope({3 - table});
    }
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
      std::vector<uint32_t> mine;
      for (auto [address, owner] : live)
        if (owner == table) mine.push_back(address);
      if (!mine.empty() && rng() % 3 == 0) {
        const uint32_t gone = mine[rng() % mine.size()];
        d.ReleasePages(gone, 1);
        live.erase(gone);
        continue;
      }
      const uint32_t count = 1 + rng() % 3;
      std::vector<uint8_t> pages;
      for (uint32_t i = 0; i < count; ++i) {
        const auto image = Image(table, 0);
        pages.insert(pages.end(), image.begin(), image.end());
      }
      const uint64_t before = d.File.FileSize();
      const uint32_t at = d.AllocatePages(table, afCached, puRecord, count, pages.data());
      (at >= before ? appended : reused) += 1;
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(live.count(at + i * P), 0u) << "step " << step << ": page " << at + i * P << " handed out twice";
        live[at + i * P] = table;
        d.WritePages(at + i * P, 1, Image(table, at + i * P).data(), table, afCached);
      }
    }
    if (how == 1) d.EndBatch();
    if (how == 2) d.Commit();
    if (how == 3) side[1 - who]->EndReadScope();
  }
  EXPECT_GT(appended, 50);
  EXPECT_GT(reused, 50);
  a.Close();
  b.Close();
  TDiskMgr c;
  OpenFast(c, db);
  std::vector<uint8_t> page(P);
  for (auto [address, owner] : live) {
    c.ReadPages(address, 1, page.data(), owner, afCached);
    ASSERT_EQ(page, Image(owner, address)) << "page " << address;
  }
  c.Close();
  std::string report;
  EXPECT_TRUE(VerifyVrkFile(db, P, report)) << report;
}

}  // namespace
}  // namespace sarnov::storagetest
