// Record file: 6-byte reals, text conversion, the cache, reads of deleted records, growth
// and the free chain (damaged chains never let an insert overwrite a live record).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlReal48.h"
#include "corvel/wzCorvComm.h"
#include "platform/data/Variant.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {
std::string Hex(const uint8_t* P, size_t N) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < N; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", P[i]);
    s += b;
  }
  return s;
}
int32_t IntAt(const std::vector<uint8_t>& B, size_t At) {
  int32_t v;
  std::memcpy(&v, &B[At], 4);
  return v;
}
}  // namespace

TEST(Real48, ConvertsBothWays) {
  struct Case {
    double v;
    const char* bytes;  // empty: refused
  } cases[] = {
      {0.0, "00 00 00 00 00 00"},  {1.0, "81 00 00 00 00 00"},  {-1.0, "81 00 00 00 00 80"},
      {3.0, "82 00 00 00 00 40"},  {0.5, "80 00 00 00 00 00"},  {0.1, "7d cd cc cc cc 4c"},
      {1e38, "ff b5 50 99 76 16"}, {2e38, ""},                   {INFINITY, ""},
      {NAN, ""},
  };
  for (const auto& c : cases) {
    uint8_t b[6] = {9, 9, 9, 9, 9, 9};
    bool ok = DoubleToReal48(c.v, b);
    if (!*c.bytes) {
      EXPECT_FALSE(ok) << c.v;
      EXPECT_EQ(b[0], 9) << "refused values leave the bytes alone";
      continue;
    }
    ASSERT_TRUE(ok) << c.v;
    EXPECT_EQ(Hex(b, 6), c.bytes) << c.v;
    EXPECT_NEAR(Real48ToDouble(b), c.v, std::fabs(c.v) * 1e-11) << c.v;
  }
  uint8_t tiny[6];
  ASSERT_TRUE(DoubleToReal48(1e-45, tiny));
  EXPECT_EQ(Real48ToDouble(tiny), 0.0);
}

TEST(StrToFieldValue, ConvertsByType) {
  struct Case {
    const char* text;
    char type;
    int maxLen;
    const char* bytes;  // expected value bytes; "none" = no value; "throw" = error
  } cases[] = {
      {"true", 'B', 0, "01"},          {"FALSE", 'B', 0, "00"},       {"yes", 'B', 0, "throw"},
      {"", 'I', 0, "none"},            {"-2", 'I', 0, "fe ff ff ff"}, {"1.5", 'I', 0, "throw"},
      {"$12.5", 'C', 0, "00 00 00 00 00 00 29 40"},                   {"12.5", 'F', 0, "00 00 00 00 00 00 29 40"},
      {"3", 'R', 0, "82 00 00 00 00 40"},                              {"1e39", 'R', 0, "throw"},
      {"1899-12-31", 'D', 0, "00 00 00 00 00 00 f0 3f"},               {"31.12.1899", 'D', 0, "throw"},
      {"abcdefghijklm", 'S', 10, "61 62 63 64 65 66 67 68 69 6a 00"}, {"x", 'Q', 0, "throw"},
  };
  for (const auto& c : cases) {
    uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    bool has = true;
    std::string expected = c.bytes;
    if (expected == "throw") {
      EXPECT_ANY_THROW(StrToFieldValue(has, buf, c.text, c.maxLen, c.type)) << c.text;
      continue;
    }
    StrToFieldValue(has, buf, c.text, c.maxLen, c.type);
    if (expected == "none") {
      EXPECT_FALSE(has);
      EXPECT_EQ(buf[0], 0xAA) << "an empty text leaves the value alone";
      continue;
    }
    EXPECT_TRUE(has) << c.text;
    EXPECT_EQ(Hex(buf, (expected.size() + 1) / 3), expected) << c.text;
  }
  bool has = false;
  uint8_t b[1];
  try {
    StrToFieldValue(has, b, "yes", 0, 'B');
  } catch (const ECVLError& e) {
    EXPECT_STREQ(e.what(), " is not a valid data value yes");
  }
  try {
    StrToFieldValue(has, b, "1", 0, 'Z');
  } catch (const ECVLError& e) {
    EXPECT_STREQ(e.what(), "Invalid field type for field ");
  }
  EXPECT_EQ(StripDollar("$1$2"), "1$2");
}

class RecFileTest : public ::testing::Test {
 protected:
  std::string dir = TempFolder("rec");
  std::string path = dir + "/t.CVD";
  void MakeFile(int32_t RecSize, int32_t Records, int32_t Tail = 0) {
    std::vector<uint8_t> b(size_t(RecSize) * Records + Tail, 0);
    for (int32_t r = 0; r < Records; ++r) b[size_t(r) * RecSize] = 1;
    WriteFile(path, b);
  }
};

TEST_F(RecFileTest, CacheHalvesAtTheLimitAndChecksLocks) {
  struct Case {
    int32_t recSize;
    int slots;
  } cases[] = {{2040, 32}, {2041, 16}, {8, 32}, {65527, 1}};
  for (const auto& c : cases) {
    MakeFile(c.recSize, 1);
    TcvlRecMgr m;
    m.Open(path, c.recSize, true);
    EXPECT_EQ(m.CacheSlotCount(), c.slots) << c.recSize;
    EXPECT_LT(m.GetCacheBytes(), 65535u);
  }
  MakeFile(8, 40);
  TcvlRecMgr m;
  m.Open(path, 8, false);
  m.LockRecord(1);
  try {
    m.LockRecord(33);
    ADD_FAILURE() << "slot 1 is locked";
  } catch (const ECorvRecMgrError& e) {
    EXPECT_STREQ(e.what(), SCacheInvalid);
  }
  m.UnlockRecord(1);
  EXPECT_NE(m.LockRecord(33), nullptr);
  m.UnlockRecord(33);
  EXPECT_THROW(m.UnlockRecord(33), ECorvRecMgrError);
  EXPECT_THROW(m.InvalidateRecord(5), ECorvRecMgrError);
}

TEST_F(RecFileTest, DeletedRecordsAndRangeFailures) {
  MakeFile(8, 4, 3);  // a partial tail is not a record
  std::vector<uint8_t> b = ReadFile(path);
  b[8 * 2] = 255;
  WriteFile(path, b);
  TcvlRecMgr m;
  m.Open(path, 8, false);
  EXPECT_EQ(m.RecordCount(), 4);
  uint8_t buf[8];
  struct Case {
    int32_t rec;
    const char* msg;
  } cases[] = {{2, "I/O error on cvd file2/4"}, {4, "I/O error on cvd file4/4"}, {-1, "I/O error on cvd file-1/4"}};
  for (const auto& c : cases) {
    try {
      m.ReadBlock(buf, c.rec);
      ADD_FAILURE() << c.rec;
    } catch (const ECorvRecMgrError& e) {
      EXPECT_STREQ(e.what(), c.msg);
    }
  }
  m.ReadBlock(buf, 1);
  // Growth writes over the partial tail: ten records linked n -> n+9 -> -1.
  m.AppendFreeRecords();
  EXPECT_EQ(m.RecordCount(), 14);
  std::vector<int32_t> expect = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(m.GetFreeList(), expect);
  m.Close();
  b = ReadFile(path);
  ASSERT_EQ(b.size(), 14u * 8);
  for (int32_t r = 4; r < 14; ++r) {
    EXPECT_EQ(b[size_t(r) * 8], 255);
    EXPECT_EQ(IntAt(b, size_t(r) * 8 + 4), r < 13 ? r + 1 : -1);
  }
  m.Open(path, 8, false);
  m.TruncateRecords(-1);
  EXPECT_EQ(m.RecordCount(), 0);
}

TEST_F(RecFileTest, GrowthLinksAChainEndingAtRecordZero) {
  MakeFile(8, 2);
  std::vector<uint8_t> b = ReadFile(path);
  b[0] = 255;
  std::memset(&b[4], 0xFF, 4);
  WriteFile(path, b);
  TcvlRecMgr m;
  m.Open(path, 8, false);
  m.LoadFreeChain(1, 0);
  ASSERT_EQ(m.GetFreeList(), std::vector<int32_t>{0});
  m.AppendFreeRecords();
  m.Close();
  EXPECT_EQ(IntAt(ReadFile(path), 4), 2) << "record 0 links to the first new record";
}

TEST_F(RecFileTest, DamagedFreeChainsAreRebuiltByScanning) {
  // Records 0..5: 1, 3 and 4 deleted. Each case damages the header or the links.
  struct Case {
    const char* what;
    int32_t count, first;
    std::vector<std::pair<int32_t, int32_t>> links;  // record -> next
  } cases[] = {
      {"sound", 3, 1, {{1, 3}, {3, 4}, {4, -1}}},
      {"cycle", 3, 1, {{1, 3}, {3, 1}, {4, -1}}},
      {"live record in chain", 3, 1, {{1, 2}, {3, 4}, {4, -1}}},
      {"first out of range", 3, 99, {{1, 3}, {3, 4}, {4, -1}}},
      {"short chain", 3, 1, {{1, 3}, {3, -1}, {4, -1}}},
      {"count without first", 2, -1, {{1, 3}, {3, 4}, {4, -1}}},
  };
  for (const auto& c : cases) {
    MakeFile(8, 6);
    std::vector<uint8_t> b = ReadFile(path);
    for (auto [rec, next] : c.links) {
      b[size_t(rec) * 8] = 255;
      std::memcpy(&b[size_t(rec) * 8 + 4], &next, 4);
    }
    WriteFile(path, b);
    TcvlRecMgr m;
    m.Open(path, 8, false);
    m.LoadFreeChain(c.count, c.first);
    std::vector<int32_t> list = m.GetFreeList();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<int32_t>{1, 3, 4})) << c.what;
    EXPECT_EQ(m.FreeChainRebuilt(), std::string(c.what) != "sound") << c.what;
    for (int32_t r : m.GetFreeList()) EXPECT_EQ(ReadFile(path)[size_t(r) * 8], 255) << c.what;
  }
}
