// Replays the fuzz_expr seed corpus through the fuzz entry: no exception, no abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/expr/FuzzExpr.h"

namespace sarnov {
namespace {

TEST(FuzzExprCorpusTest, ReplaysEverySeed) {
  const std::filesystem::path Dir =
      std::filesystem::path(HALVREST_TEST_SOURCE_DIR) / "tests/engine/core/expr/corpus/fuzz_expr";
  int Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
    std::ifstream In(Entry.path(), std::ios::binary);
    std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(FuzzExpr(Data.data(), Data.size())) << Entry.path();
    ++Count;
  }
  EXPECT_GE(Count, 30);
}

}  // namespace
}  // namespace sarnov
