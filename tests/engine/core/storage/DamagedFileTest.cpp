// Damaged global headers and page maps: every one raises its error before anything is
// written, so the file stays as it was.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"

using namespace sarnov;
using namespace sarnov::storetest;
using storagetest::U32;

namespace {

constexpr uint32_t P = 4096;
constexpr size_t kMapEntries = 5 * P + kMapPageHeaderSize;  // entries of the first map page

class DamagedFileTest : public ::testing::Test {
protected:
  void SetUp() override { name = dir.File("damaged.vrk"); }
  TTempDir dir;
  std::string name;
};

}  // namespace

TEST_F(DamagedFileTest, GlobalHeaderItemsAreCheckedAtOpen) {
  struct Case {
    const char* what;
    uint32_t item, value;
  } cases[] = {
      {"first free map page off a page", ghFirstFreeMapPage, 5 * P + 1},
      {"first map page outside the file", ghFirstMapPage, 100 * P},
      {"first map page 0", ghFirstMapPage, 0},
      {"no map pages", ghMapPageCount, 0},
      {"user headers' first empty outside the file", ghUserHeaderFirstEmpty, 6 * P},
      {"system headers' first empty off a block", ghSystemHeaderFirstEmpty, 5 * P + 100},
      {"index nodes' first empty outside the file", ghIndexFirstEmpty, 0x7FFF0000},
  };
  for (const auto& c : cases) {
    storagetest::CreateDatabase(name);
    PatchU32(name, 1024 + c.item, c.value);
    const auto damaged = ReadAll(name);
    TDiskMgr d;
    EXPECT_EQ(CodeOf([&] { storagetest::OpenFast(d, name); }), err::FileCorrupt) << c.what;
    EXPECT_FALSE(d.IsOpen()) << c.what;
    EXPECT_EQ(ReadAll(name), damaged) << c.what;
  }
}

TEST_F(DamagedFileTest, MapPagesThatHandOutWrongPagesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint16_t>> patches;  // u16 values
  } cases[] = {
      // Pages 1 and 2 (the system header map) read as free.
      {"fixed pages marked free", {{5 * P + 8, 22}, {kMapEntries + 2, 0x8000 | 24}, {kMapEntries + 4, 0x8000}}},
      // The chain runs through the map page's own in-use entry.
      {"chain through an entry in use", {{5 * P + 8, 30}}},
      // A free entry for a page beyond the end of the file.
      {"free page beyond the file", {{5 * P + 8, 220}, {kMapEntries + 200, 0x8000}}},
  };
  for (const auto& c : cases) {
    storagetest::CreateDatabase(name);
    for (const auto& [at, value] : c.patches) PatchU16(name, at, value);
    const auto damaged = ReadAll(name);
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    EXPECT_EQ(CodeOf([&] { d.AllocatePages(1, afCached, puRecord, 1, nullptr); }), err::DataCorrupt) << c.what;
    EXPECT_EQ(ReadAll(name), damaged) << c.what;
    EXPECT_FALSE(d.HeaderLocked) << c.what;
  }
}

// A second map page whose sequence number reads 0 would map its free entry onto page 0's
// neighbourhood: the header maps. Its position in the chain is checked first.
TEST_F(DamagedFileTest, AMapPageOutOfItsPlaceIsRefused) {
  storagetest::CreateDatabase(name);
  uint32_t second = 0, freed = 0;
  {
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    d.AllocatePages(1, afCached, puRecord, 2040, nullptr);  // crosses into a second map page
    ASSERT_EQ(d.GlobalHdr->GetHdrItem(ghMapPageCount), 2u);
    second = U32(ReadAll(name), 5 * P + 4);
    freed = 2045 * P;
    d.ReleasePages(freed, 1);
  }
  auto b = ReadAll(name);
  ASSERT_EQ(U32(b, 1024 + ghFirstFreeMapPage), second);
  PatchU32(name, second, 0);  // its sequence number
  const auto damaged = ReadAll(name);
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  EXPECT_EQ(CodeOf([&] { d.AllocatePages(1, afCached, puRecord, 1, nullptr); }), err::DataCorrupt);
  EXPECT_EQ(ReadAll(name), damaged);
}

TEST_F(DamagedFileTest, PageCountsPastTheSizeLimitDoNotWrap) {
  storagetest::CreateDatabase(name);
  const auto before = ReadAll(name);
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  const uint32_t wraps = 0x100001;  // x 4096 is 4 GB + 4096, 4096 in 32 bits
  EXPECT_EQ(CodeOf([&] { d.AllocatePages(1, afCached, puRecord, wraps, nullptr); }), err::FileSizeLimit);
  EXPECT_EQ(CodeOf([&] { d.AppendPages(nullptr, wraps, 1, afCached); }), err::FileSizeLimit);
  EXPECT_EQ(CodeOf([&] { d.ReleasePages(6 * P, wraps); }), err::FileSizeLimit);
  EXPECT_EQ(ReadAll(name), before);
}
