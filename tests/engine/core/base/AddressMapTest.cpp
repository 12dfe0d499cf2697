// The address map against a std::map model: puts, erasures (plain and only of a given value),
// clears and resets, through growth, over addresses that crowd a few homes and over spread ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "engine/core/base/vrkAddressMap.h"

using namespace sarnov;

TEST(AddressMap, AgreesWithAModelThroughGrowthAndErasures) {
  for (uint32_t spread : {64u, 4096u, 1u << 30}) {
    SCOPED_TRACE("addresses below " + std::to_string(spread));
    std::mt19937 rng(4701 + spread);
    TAddressMap<int> map;
    std::map<uint32_t, int> model;
    for (int step = 0; step < 60000; ++step) {
      // Multiples of 4096 as page addresses are, so that their low bits say nothing.
      const uint32_t address = static_cast<uint32_t>(rng() % spread) * 4096u;
      const int op = static_cast<int>(rng() % 100), value = static_cast<int>(rng() % 4);
      if (op < 55) {
        map.Put(address, value);
        model[address] = value;
      } else if (op < 75) {
        map.Erase(address);
        model.erase(address);
      } else if (op < 95) {
        map.EraseIfValue(address, value);
        auto it = model.find(address);
        if (it != model.end() && it->second == value) model.erase(it);
      } else if (op < 96 && step % 7 == 0) {
        if (rng() % 2) map.clear();
        else map.Reset(256);
        model.clear();
      }
      ASSERT_EQ(map.size(), model.size()) << "step " << step;
      const int* found = map.Find(address);
      auto it = model.find(address);
      ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step;
      if (found) {
        ASSERT_EQ(*found, it->second) << "step " << step;
      }
      if (step % 5000 == 4999) {
        for (const auto& [a, v] : model) {
          const int* f = map.Find(a);
          ASSERT_TRUE(f != nullptr && *f == v) << "step " << step << " address " << a;
        }
      }
    }
  }
}
