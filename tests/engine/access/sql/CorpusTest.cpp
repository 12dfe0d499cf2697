// Replays the fuzz_sql_parser seed corpus through the fuzz entry: no exception, no abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/sql/FuzzSqlParser.h"

namespace sarnov {
namespace {

TEST(FuzzSqlParserCorpusTest, ReplaysEverySeed) {
  const std::filesystem::path Dir = std::filesystem::path(HALVREST_TEST_SOURCE_DIR) /
                                    "tests/engine/access/sql/corpus/fuzz_sql_parser";
  int Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) {
    if (Entry.path().extension() == ".dict") continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(FuzzSqlParser(Data.data(), Data.size())) << Entry.path();
    ++Count;
  }
  EXPECT_GE(Count, 30);
}

}  // namespace
}  // namespace sarnov
