// The database info header: layout by field, CRC, version rule, text cuts.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/access/vrkDataBaseInfo.h"
#include "engine/core/base/vrkCrypt.h"

using namespace sarnov;

namespace {

uint32_t U32(const TDbInfoBytes& B, size_t At) {
  uint32_t v;
  std::memcpy(&v, B.data() + At, 4);
  return v;
}

std::u16string Wide(const TDbInfoBytes& B, size_t At, size_t Units) {
  std::u16string s;
  for (size_t i = 0; i < Units; ++i) s.push_back(static_cast<char16_t>(B[At + 2 * i] | (B[At + 2 * i + 1] << 8)));
  return s;
}

TEST(DataBaseInfo, LayoutByField) {
  TDatabaseInfo info;
  info.DatabaseName = "shop.vrk";
  info.OS = "Linux 6";
  info.Created = 46000.5;
  info.Owner = "anna";
  info.SortOrder = 1;
  info.SecurityLevel = 2;
  TDbInfoBytes b = EncodeDatabaseInfo(info);
  EXPECT_EQ(b[0] | (b[1] << 8), 1);
  EXPECT_EQ(Wide(b, 2, 9), std::u16string(u"shop.vrk\0", 9));
  EXPECT_EQ(Wide(b, 64, 8), std::u16string(u"Linux 6\0", 8));
  double created;
  std::memcpy(&created, b.data() + 126, 8);
  EXPECT_EQ(created, 46000.5);
  EXPECT_EQ(Wide(b, 134, 5), std::u16string(u"anna\0", 5));
  EXPECT_EQ(U32(b, 196), 0u);
  EXPECT_EQ(U32(b, 200), 1u);
  EXPECT_EQ(Wide(b, 204, 8), std::u16string(u"1.41.02\0", 8));
  EXPECT_EQ(U32(b, 246), 2u);
  // CRC-32 over 0..255 followed by the header with its CRC field zeroed.
  uint8_t buf[510];
  for (int i = 0; i < 256; ++i) buf[i] = static_cast<uint8_t>(i);
  std::memcpy(buf + 256, b.data(), 254);
  std::memset(buf + 256 + 250, 0, 4);
  EXPECT_EQ(U32(b, 250), CalcCRC32(buf, 510));
  EXPECT_TRUE(DatabaseInfoCRCValid(b));
  TDatabaseInfo back = DecodeDatabaseInfo(b);
  EXPECT_EQ(back.DatabaseName, "shop.vrk");
  EXPECT_EQ(back.Owner, "anna");
  EXPECT_EQ(back.Version, "1.41.02");
  EXPECT_EQ(back.SecurityLevel, 2u);
}

TEST(DataBaseInfo, EveryChangedByteBreaksTheCRC) {
  TDatabaseInfo info;
  info.DatabaseName = "x";
  TDbInfoBytes good = EncodeDatabaseInfo(info);
  for (size_t i = 0; i < kDbInfoSize; ++i) {
    TDbInfoBytes b = good;
    b[i] ^= 0x40;
    EXPECT_FALSE(DatabaseInfoCRCValid(b)) << "byte " << i;
  }
}

TEST(DataBaseInfo, TextsAreCutAt29UnitsWithoutSplittingPairs) {
  struct Case {
    const char* what;
    std::string name;
    std::string expected;
  } cases[] = {
      {"35 characters", std::string(35, 'n'), std::string(29, 'n')},
      {"29 characters", std::string(29, 'a'), std::string(29, 'a')},
      // 28 units, then a pair at units 29-30: the pair goes whole.
      {"pair at the cut", std::string(28, 'b') + "\xF0\x9F\x98\x80" + "zz", std::string(28, 'b')},
      {"pair before the cut", std::string(27, 'c') + "\xF0\x9F\x98\x80" + "zz", std::string(27, 'c') + "\xF0\x9F\x98\x80"},
      {"non-ASCII", "\xC3\xA4gypten", "\xC3\xA4gypten"},
  };
  for (const auto& c : cases) {
    TDatabaseInfo info;
    info.DatabaseName = c.name;
    info.Version = "1.41.02.0000000000000000000000";
    TDatabaseInfo back = DecodeDatabaseInfo(EncodeDatabaseInfo(info));
    EXPECT_EQ(back.DatabaseName, c.expected) << c.what;
    EXPECT_EQ(back.Version.size(), 19u) << c.what;
  }
}

TEST(DataBaseInfo, VersionRule) {
  struct Case {
    const char* text;
    int major, minor, release;
  } cases[] = {
      {"1.41.02", 1, 41, 2}, {"1.41.03", 1, 41, 3}, {"1.42.02", 1, 42, 2}, {"garbage", 0, 0, 0},
      {"1.x.7", 1, 0, 7},   {"", 0, 0, 0},         {"2.1", 2, 1, 0},
  };
  for (const auto& c : cases) {
    TDbVersion v = ParseDatabaseVersion(c.text);
    EXPECT_EQ(v.Major, c.major) << c.text;
    EXPECT_EQ(v.Minor, c.minor) << c.text;
    EXPECT_EQ(v.Release, c.release) << c.text;
  }
}

}  // namespace
