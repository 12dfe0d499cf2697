// Values stored in a memory table read back as they were given.
#include <gtest/gtest.h>

#include "engine/core/expr/vrkTableRowSource.h"

namespace sarnov {
namespace {

TEST(MemoryTableTest, LongTextsReadBackWhole) {
  TVrkMemoryTable T;
  T.AddField("ID", TFieldType::ftInteger);
  T.AddField("Name", TFieldType::ftString, 40);
  T.AddIndex("pk", {{"ID"}}, true);
  T.Open();
  // Texts past the short-string size live on the heap: the stored copy must be taken while
  // the text still exists.
  const std::string texts[] = {"short", "a text of more than sixteen bytes", "éèê characters cut at forty bytes here"};
  for (int i = 0; i < 3; ++i) T.Insert({Variant(i), Variant(texts[i])});
  for (int i = 0; i < 3; ++i) {
    Variant v;
    TVrkMemoryTable::ReadValue(*T.Fields().GetItem(1), T.RecordAt(T.Addresses()[static_cast<size_t>(i)]), v);
    EXPECT_EQ(v.AsString(), texts[i].substr(0, 40)) << i;
  }
}

}  // namespace
}  // namespace sarnov
