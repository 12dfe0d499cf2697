// The spilled pages of a transaction against a plain map: pages added across chunks and up to
// the top of the address space, looked up among pages that never spilled, forgotten (a few in
// place, many with their memory given back) and added again in the next transaction.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/core/storage/vrkSpilledPages.h"

using namespace sarnov;

namespace {

TEST(SpilledPagesTest, MatchesAMapAcrossTransactions) {
  struct TCase {
    uint32_t PageSize;
    uint32_t Pages;   // addresses drawn from the first Pages pages and the last few
    size_t PerRound;  // pages spilled a transaction at most
  };
  const TCase cases[] = {{4096, 3000, 200}, {512, 40000, 6000}, {65536, 600, 50}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("page size " + std::to_string(c.PageSize));
    std::mt19937 rng(c.PageSize);
    TSpilledPages spilled;
    const uint32_t top = static_cast<uint32_t>((uint64_t{1} << 32) / c.PageSize);  // pages in 4 GiB
    for (int round = 0; round < 6; ++round) {
      std::map<uint32_t, TSpilledRecord> model;
      std::vector<uint32_t> order;
      const size_t n = 1 + rng() % c.PerRound;
      for (size_t k = 0; k < n; ++k) {
        const uint32_t page = rng() % 8 == 0 ? top - 1 - rng() % 4 : rng() % c.Pages;
        const uint32_t address = page * c.PageSize;
        if (model.count(address)) continue;
        const TSpilledRecord r{48 + 8 + uint64_t{k} * (c.PageSize + 12), static_cast<uint32_t>(k)};
        spilled.Add(address, c.PageSize, r);
        model[address] = r;
        order.push_back(address);
      }
      ASSERT_EQ(spilled.Order(), order);
      ASSERT_EQ(spilled.size(), model.size());
      for (uint32_t page = 0; page < c.Pages + 600; ++page) {
        const uint32_t address = page < c.Pages ? page * c.PageSize : (top - 1 - (page - c.Pages)) * c.PageSize;
        const TSpilledRecord* got = spilled.Find(address);
        auto it = model.find(address);
        ASSERT_EQ(got != nullptr, it != model.end()) << "round " << round << " page " << page;
        if (got) {
          EXPECT_EQ(got->Offset, it->second.Offset);
          EXPECT_EQ(got->Record, it->second.Record);
        }
      }
      spilled.Forget();
      EXPECT_TRUE(spilled.empty());
      for (const auto& [address, r] : model) ASSERT_EQ(spilled.Find(address), nullptr) << "round " << round;
    }
  }
}

}  // namespace
