// Page file, caches, transactions, the disk manager and its page map.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "StorageTestSupport.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkFile.h"

using namespace sarnov;
using namespace sarnov::storagetest;

namespace {

constexpr uint32_t P = 4096;

uint32_t ErrorCodeOf(const std::function<void()>& F, std::string* Custom = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Custom) *Custom = e.CustomMsg();
    return e.ErrorCode();
  }
  return 0;
}

std::vector<uint8_t> Pattern(uint8_t Seed, size_t Size = P) {
  std::vector<uint8_t> b(Size);
  for (size_t i = 0; i < Size; ++i) b[i] = static_cast<uint8_t>(Seed + i * 7);
  return b;
}

class StorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = dir.File("data.vrk");
    CreateDatabase(db);
  }
  TTempDir dir;
  std::string db;
};

// A page file on its own, opened like the disk manager does.
void OpenFile(TVrkFile& F, const std::string& Name) {
  const std::string& key = EngineSettings().ScrambleKey;
  F.SetXORKeyBuf(key.data(), key.size());
  F.SetBlowKeyBuf("secret key", 10);
  F.OpenVrkFile(Name);
  F.SetCacheEnabled(true);
}

}  // namespace

TEST_F(StorageTest, NewFileByteForByte) {
  auto b = ReadAll(db);
  ASSERT_EQ(b.size(), 6u * P);
  std::vector<uint8_t> expected(6 * P, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&expected[at], &v, 4); };
  put32(1024 + 16, 20480);
  put32(1024 + 20, 20480);
  put32(1024 + 24, 1);
  for (int i = 0; i < 5; ++i) expected[5 * P + 20 + 2 * i] = 1;
  expected[5 * P + 30] = 2;
  EXPECT_EQ(b, expected);
  EXPECT_EQ(U16(b, 5 * P + 8), 0);  // no free entries

  TDiskMgr d;
  d.SetFileName(db);
  EXPECT_EQ(ErrorCodeOf([&] { d.CreateNewFile(false); }), 11043u);
}

TEST(GetBestPageRequestSize, Table) {
  struct Case {
    uint32_t block, expect;
  } cases[] = {{256, 4096}, {500, 4096}, {1500, 28672}, {3000, 12288}, {5000, 45056}, {4096, 4096}, {1024, 4096}, {8192, 8192}};
  for (auto c : cases) EXPECT_EQ(GetBestPageRequestSize(c.block, 4096), c.expect) << c.block;
}

TEST(MapPage, RunOfThreeIsUnlinkedFromTheSortedChain) {
  struct Case {
    uint32_t count;
    int index;                       // entry index found, -1 none
    std::vector<uint16_t> chainAfter;  // offsets left in the chain
  } cases[] = {
      {1, 5, {40, 42, 44, 60}},
      {2, 10, {30, 44, 60}},
      {3, 10, {30, 60}},
      {4, -1, {30, 40, 42, 44, 60}},
  };
  for (const auto& c : cases) {
    TDiskMgr d;
    TGlobalHdr h;
    h.Initialize();
    TMapPageMgr m(d, h, P);
    const uint16_t chain[] = {30, 40, 42, 44, 60};
    std::memcpy(&m.Buffer[8], &chain[0], 2);
    for (size_t i = 0; i < 5; ++i) {
      uint16_t v = static_cast<uint16_t>(0x8000 | (i + 1 < 5 ? chain[i + 1] : 0));
      std::memcpy(&m.Buffer[chain[i]], &v, 2);
    }
    EXPECT_EQ(m.FindEmptyPagesInMap(c.count), c.index) << c.count;
    std::vector<uint16_t> left;
    for (uint16_t off = m.FreeHead(); off != 0;) {
      left.push_back(off);
      uint16_t v;
      std::memcpy(&v, &m.Buffer[off], 2);
      ASSERT_TRUE(v & 0x8000);
      off = v & 0x7FFF;
    }
    EXPECT_EQ(left, c.chainAfter) << c.count;
  }
}

TEST_F(StorageTest, AllocationCrossingAMapPageAndFreesInTwoMapPages) {
  TDiskMgr d;
  OpenFast(d, db);
  // Pages 6..2037 fill the first map page; page 2038 needs a second map page.
  EXPECT_EQ(d.AllocatePages(1, afCached, puRecord, 2032, nullptr), 6 * P);
  EXPECT_EQ(d.GlobalHdr->GetHdrItem(ghMapPageCount), 1u);
  EXPECT_EQ(d.AllocatePages(2, afCached, puIndex, 1, nullptr), 2038 * P);
  d.Close();
  auto b = ReadAll(db);
  ASSERT_EQ(b.size(), 2040u * P);
  EXPECT_EQ(U32(b, 1024 + ghMapPageCount), 2u);
  EXPECT_EQ(U32(b, 5 * P + 4), 2039u * P);          // next map page
  EXPECT_EQ(U32(b, 2039 * P), 1u);                  // its sequence number
  EXPECT_EQ(U16(b, 2039 * P + 20), 2 * 16 + 8);     // page 2038: table 2, index
  EXPECT_EQ(U16(b, 2039 * P + 22), puMap);          // its own entry
  EXPECT_EQ(U16(b, 5 * P + 20 + 2 * 2037), 1 * 16 + 9);
  EXPECT_EQ(U32(b, 1024 + ghFirstFreeMapPage), 0u);

  OpenFast(d, db);
  d.ReleasePages(2037 * P, 2);  // one page in each map page
  EXPECT_EQ(d.GlobalHdr->GetHdrItem(ghFirstFreeMapPage), 5 * P);  // the earlier one
  EXPECT_EQ(d.AllocatePages(3, afCached, puBlob, 1, nullptr), 2037 * P);
  EXPECT_EQ(d.GlobalHdr->GetHdrItem(ghFirstFreeMapPage), 2039 * P);
  EXPECT_EQ(d.AllocatePages(3, afCached, puBlob, 1, nullptr), 2038 * P);
  EXPECT_EQ(d.GlobalHdr->GetHdrItem(ghFirstFreeMapPage), 0u);
  // A freed run is found again, lowest first.
  d.ReleasePages(100 * P, 3);
  d.ReleasePages(10 * P, 1);
  EXPECT_EQ(d.AllocatePages(4, afCached, puRecord, 2, nullptr), 100 * P);
  EXPECT_EQ(d.AllocatePages(4, afCached, puRecord, 1, nullptr), 10 * P);

  std::vector<uint32_t> blocks;
  d.ReleaseAllPages(4, puRecord, true);
  // Table 3 holds two single pages, not runs of the 7 pages a 1500-byte store asks for.
  EXPECT_THROW(d.ListAllocatedFixedBlocks(1500, 3, blocks, puBlob), std::logic_error);
  EXPECT_FALSE(d.HeaderLocked);
  d.ListAllocatedFixedBlocks(256, 3, blocks, puBlob);
  EXPECT_EQ(blocks.size(), 2u * 16);
  EXPECT_EQ(blocks[1], 2037 * P + 256);
  d.Close();
  b = ReadAll(db);
  EXPECT_EQ(U16(b, 5 * P + 20 + 2 * 100) & 0x8000, 0x8000);  // freed again by ReleaseAllPages
  EXPECT_EQ(U16(b, 5 * P + 8), 20 + 2 * 10);                  // chain starts at the lowest free entry
}

TEST_F(StorageTest, PageCacheHitsMissesAndTableIds) {
  TVrkFile f;
  OpenFile(f, db);
  auto a = Pattern(1), c = Pattern(9);
  f.SeekAndWrite(a.data(), 6 * P, P, 1, afCached);  // whole page: no read
  f.SeekAndWrite(c.data(), 7 * P, P, 1, afCached);
  EXPECT_EQ(f.PageCache().Misses, 2u);
  std::vector<uint8_t> got(2 * P);
  f.SeekAndRead(got.data(), 6 * P, 2 * P, 1, afCached);  // spans both pages, both hits
  EXPECT_EQ(f.PageCache().Hits, 2u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
  EXPECT_TRUE(std::equal(c.begin(), c.end(), got.begin() + P));
  // The same page under another table id is read again.
  f.SeekAndRead(got.data(), 6 * P + 10, 4, 2, afCached);
  EXPECT_EQ(f.PageCache().Misses, 3u);
  EXPECT_EQ(f.PageCache().FindPage(6 * P)->TableID, 2u);
  EXPECT_EQ(0, std::memcmp(got.data(), a.data() + 10, 4));
  // Write-through: the file holds the page at once.
  auto onDisk = ReadAll(db);
  EXPECT_TRUE(std::equal(c.begin(), c.end(), onDisk.begin() + 7 * P));
  EXPECT_THROW(f.SeekAndRead(got.data(), 0, 4, 2048, afCached), std::logic_error);
}

TEST_F(StorageTest, EncryptedPagesRoundTripAndDifferOnDisk) {
  auto plain = Pattern(3);
  {
    TVrkFile f;
    OpenFile(f, db);
    f.SeekAndWrite(plain.data(), 6 * P, P, 7, kEncryptionAccessFlags[1]);  // weak
    f.SeekAndWrite(plain.data(), 7 * P, P, 8, kEncryptionAccessFlags[1]);  // weak, other seed
    f.SeekAndWrite(plain.data(), 8 * P, P, 7, kEncryptionAccessFlags[2]);  // strong
    f.SeekAndWrite(plain.data(), 9 * P, P, 7, kEncryptionAccessFlags[2]);
  }
  auto disk = ReadAll(db);
  auto page = [&](int n) { return std::vector<uint8_t>(disk.begin() + n * P, disk.begin() + (n + 1) * P); };
  EXPECT_NE(page(6), plain);
  EXPECT_NE(page(7), page(6));
  EXPECT_NE(page(8), plain);
  EXPECT_NE(page(8), page(6));
  EXPECT_EQ(page(9), page(8));  // every page is enciphered from the same IV
  TVrkFile f;
  OpenFile(f, db);
  std::vector<uint8_t> got(P);
  for (auto [n, table, level] : {std::tuple{6, 7, 1}, {7, 8, 1}, {8, 7, 2}}) {
    f.SeekAndRead(got.data(), n * P, P, table, kEncryptionAccessFlags[level]);
    EXPECT_EQ(got, plain) << n;
  }
  // A wrong key deciphers to something else.
  TVrkFile g;
  const std::string& key = EngineSettings().ScrambleKey;
  g.SetXORKeyBuf(key.data(), key.size());
  g.SetBlowKeyBuf("other key", 9);
  g.OpenVrkFile(db);
  g.SetCacheEnabled(true);
  g.SeekAndRead(got.data(), 8 * P, P, 7, kEncryptionAccessFlags[2]);
  EXPECT_NE(got, plain);
  // A key the cipher cannot take is refused and the file keeps the key it had.
  const std::string tooLong(57, 'k');
  EXPECT_EQ(ErrorCodeOf([&] { f.SetBlowKeyBuf(tooLong.data(), tooLong.size()); }), err::KeySizeTooLarge);
  EXPECT_EQ(ErrorCodeOf([&] { f.SetBlowKeyBuf("", 0); }), err::KeySizeTooLarge);
  f.SeekAndRead(got.data(), 9 * P, P, 7, kEncryptionAccessFlags[2]);
  EXPECT_EQ(got, plain);
}

namespace {
// The same work, inside or outside a transaction.
void Work(TDiskMgr& D) {
  auto a = Pattern(5), b = Pattern(6, 3 * P);
  uint32_t p1 = D.AllocatePages(1, afCached, puRecord, 1, a.data());
  D.WriteBlock(p1 + 100, 8, 1, afCached, "abcdefgh");
  uint32_t p2 = D.AllocatePages(2, kEncryptionAccessFlags[2], puIndex, 3, b.data());
  D.WriteBlock(p2 + P + 7, 5, 2, kEncryptionAccessFlags[2], "12345");
  D.LockHeader();
  D.GlobalHdr->SetHdrItem(ghIndexFirstEmpty, p2);
  D.UnlockHeader();
  D.ReleasePages(p1, 1);
  D.AllocatePages(3, afCached, puBlob, 1, b.data());
}
}  // namespace

TEST_F(StorageTest, RollbackLeavesTheFileAndCommitMatchesNoTransaction) {
  const auto original = ReadAll(db);
  const std::string plain = dir.File("plain.vrk");
  CreateDatabase(plain);
  {
    TDiskMgr d;
    OpenFast(d, plain);
    Work(d);
  }
  TDiskMgr d;
  OpenFast(d, db);
  d.StartTransaction();
  Work(d);
  EXPECT_GT(d.File.FileSize(), original.size());
  d.Rollback();
  EXPECT_EQ(d.File.FileSize(), original.size());
  EXPECT_EQ(ReadAll(db), original);
  std::vector<uint8_t> got(P);
  // Nothing of the rolled-back work is served from the cache.
  EXPECT_EQ(ErrorCodeOf([&] { d.ReadPages(6 * P, 1, got.data(), 1, afCached); }), err::DiskReadFailure);
  EXPECT_EQ(d.GlobalHdr->GetHdrItem(ghMapPageCount), 1u);

  d.StartTransaction();
  Work(d);
  d.Commit();
  d.Close();
  EXPECT_EQ(ReadAll(db), ReadAll(plain));
}

TEST_F(StorageTest, TransactionErrors) {
  TVrkFile f;
  OpenFile(f, db);
  EXPECT_EQ(ErrorCodeOf([&] { f.Commit(); }), err::NoTransaction);
  EXPECT_EQ(ErrorCodeOf([&] { f.Rollback(); }), err::NoTransaction);
  f.StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { f.StartTransaction(); }), err::TransactionActive);
  uint8_t buf[128] = {};
  f.RawWrite(buf, 1024, 128);
  EXPECT_EQ(ErrorCodeOf([&] { f.RawRead(buf, 1056, 4); }), err::ObjectNotFound);
  EXPECT_EQ(ErrorCodeOf([&] { f.RawRead(buf, 1024, 64); }), err::InternalError);
  // Appends during a transaction come from the logical size.
  auto page = Pattern(1);
  EXPECT_EQ(f.SeekAndAppendVrkFile(page.data(), P, afCached, 1), 6 * P);
  EXPECT_EQ(f.SeekAndAppendVrkFile(page.data(), P, 0, 1), 7 * P);
  EXPECT_EQ(f.FileSize(), 8u * P);
  // The 2 GB limit counts the end of the write.
  f.LogicalSize = kFileSizeLimit + 1 - 2 * P;
  EXPECT_NO_THROW(f.SeekAndAppendVrkFile(page.data(), P, afCached, 1));
  EXPECT_EQ(ErrorCodeOf([&] { f.SeekAndAppendVrkFile(page.data(), P, afCached, 1); }), err::FileSizeLimit);
  f.Rollback();
  EXPECT_EQ(f.FileSize(), 6u * P);
}

// Past its bound the cache spills Dirty pages into the journal instead of growing.
TEST_F(StorageTest, TransactionCacheStopsAtItsBound) {
  const uint64_t saved = EngineSettings().TransactionCacheLimit;
  EngineSettings().TransactionCacheLimit = 60 * P;
  TVrkFile f;
  OpenFile(f, db);
  EngineSettings().TransactionCacheLimit = saved;
  auto page = Pattern(2);
  f.StartTransaction();
  uint32_t code = ErrorCodeOf([&] {
    for (uint32_t i = 0; i < 100; ++i) f.SeekAndWrite(page.data(), (6 + i) * P, P, 1, afCached);
  });
  EXPECT_EQ(code, 0u);
  EXPECT_LE(f.PageCache().PageCount(), 60);
  f.Rollback();
}

// A transaction or batch grows the cache past its bound; its end shrinks it back, keeping the
// most recently used pages, whose data stays right.
TEST_F(StorageTest, CacheShrinksToItsBoundWhenATransactionOrBatchEnds) {
  TVrkFile f;
  OpenFile(f, db);
  ASSERT_EQ(f.PageCache().MaxPages, 50u);
  EXPECT_EQ(f.PageCache().PageCount(), 0);  // pages are taken as they are needed
  std::vector<uint8_t> got(P);
  enum class TEnd { Commit, Rollback, Batch };
  for (TEnd end : {TEnd::Commit, TEnd::Rollback, TEnd::Batch}) {
    SCOPED_TRACE(static_cast<int>(end));
    const uint8_t seed = static_cast<uint8_t>(10 + static_cast<int>(end));
    if (end == TEnd::Batch) f.BeginBatch();
    else f.StartTransaction();
    uint32_t first = 0;
    for (uint32_t i = 0; i < 200; ++i) {
      const uint32_t at = f.SeekAndAppendVrkFile(Pattern(static_cast<uint8_t>(seed + i)).data(), P, afCached, 1);
      if (i == 0) first = at / P;
    }
    EXPECT_GE(f.PageCache().PageCount(), 200);
    EXPECT_GE(f.PageCache().PeakPages, 200u);
    if (end == TEnd::Commit) f.Commit();
    else if (end == TEnd::Rollback) f.Rollback();
    else f.EndBatch();
    // The bound follows the file: its pages, at least 50 and at most 4000 KiB.
    const int bound = static_cast<int>(f.CachePagesFor(f.FileSize()));
    EXPECT_EQ(static_cast<int>(f.PageCache().MaxPages), bound);
    EXPECT_LE(f.PageCache().PageCount(), bound);
    if (end == TEnd::Batch) {
      EXPECT_GT(bound, 100);  // 406 pages by now
    }
    if (end == TEnd::Rollback) continue;
    // The pages written last are still cached; every page reads back as written.
    f.PageCache().Hits = f.PageCache().Misses = 0;
    f.SeekAndRead(got.data(), (first + 199) * P, P, 1, afCached);
    EXPECT_EQ(f.PageCache().Hits, 1u);
    for (uint32_t i = 0; i < 200; ++i) {
      f.SeekAndRead(got.data(), (first + i) * P, P, 1, afCached);
      ASSERT_EQ(got, Pattern(static_cast<uint8_t>(seed + i))) << i;
    }
    EXPECT_LE(f.PageCache().PageCount(), bound);
  }
}

TEST_F(StorageTest, ShortWriteIsADiskWriteFailure) {
  TVrkFile f;
  OpenFile(f, db);
  struct rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 6 * P + 100;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto page = Pattern(4);
  std::string custom;
  uint32_t code = ErrorCodeOf([&] { f.SeekAndAppendVrkFile(page.data(), P, afCached, 1); }, &custom);
  // A commit that cannot write everything fails and leaves the transaction to roll back.
  EXPECT_EQ(f.FileSize(), 6u * P);  // the part written is cut off again
  f.StartTransaction();
  f.SeekAndWrite(page.data(), 0, P, 0, afCached);
  f.SeekAndAppendVrkFile(page.data(), P, afCached, 1);
  uint32_t commitCode = ErrorCodeOf([&] { f.Commit(); });
  bool stillActive = f.InTransaction();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, prev);
  EXPECT_EQ(code, err::DiskWriteFailure);
  EXPECT_EQ(custom, "Unable to complete file write operation");
  EXPECT_EQ(commitCode, err::DiskWriteFailure);
  EXPECT_TRUE(stillActive);
  EXPECT_NO_THROW(f.Rollback());
}

TEST_F(StorageTest, MasterKeyAndSecurityHeader) {
  TDiskMgr d;
  OpenFast(d, db);
  EXPECT_EQ(ErrorCodeOf([&] { d.SetMasterKey(std::string(57, 'k')); }), err::KeySizeTooLarge);
  d.SetMasterKey("correct horse");
  d.WriteSecurityHeader();
  EXPECT_NO_THROW(d.ReadSecurityHeader());
  d.SetMasterKey("wrong horse");
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { d.ReadSecurityHeader(); }, &custom), err::DataCorrupt);
  EXPECT_EQ(custom, "The MasterKey is incorrect");
  d.SetMasterKey("");
  EXPECT_EQ(d.MasterKey, EngineSettings().DefaultMasterKey);
  d.Close();
  auto b = ReadAll(db);
  EXPECT_EQ(U32(b, 768), 40u);
  b[768 + 12] ^= 1;
  FILE* out = std::fopen(db.c_str(), "r+b");
  std::fseek(out, 768 + 12, SEEK_SET);
  std::fputc(b[768 + 12], out);
  std::fclose(out);
  OpenFast(d, db);
  d.SetMasterKey("correct horse");
  EXPECT_EQ(ErrorCodeOf([&] { d.ReadSecurityHeader(); }, &custom), err::DataCorrupt);
  EXPECT_EQ(custom, "The Security Header CRC is incorrect");
  // Nothing of the key reaches the engine log.
  for (const auto& line : DBLogger().Lines()) EXPECT_EQ(line.find("horse"), std::string::npos);
}

TEST_F(StorageTest, OpenErrors) {
  TDiskMgr d;
  d.SetFileName(dir.File("missing.vrk"));
  EXPECT_EQ(ErrorCodeOf([&] { d.Open(); }), 11010u);
  d.SetPageSize(0);
  d.SetFileName(db);
  EXPECT_EQ(ErrorCodeOf([&] { d.Open(); }), err::InternalError);
  EXPECT_FALSE(d.IsOpen());
  // Page sizes the page map and the cache cannot address are refused.
  for (uint32_t size : {64u, 1000u, 4100u, 65536u}) {
    d.SetPageSize(size);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { d.Open(); }, &custom), err::InternalError) << size;
    EXPECT_EQ(custom, "Invalid database page size");
    EXPECT_EQ(ErrorCodeOf([&] { d.CreateNewFile(true); }), err::InternalError) << size;
  }
  d.SetPageSize(P);
  TGlobalHdr h;
  h.Initialize();
  EXPECT_EQ(ErrorCodeOf([&] { h.GetHdrItem(125); }), err::InternalError);
  // A copy holds the file's bytes.
  OpenFast(d, db);
  EXPECT_TRUE(d.CopyToFile(dir.File("copy.vrk")));
  EXPECT_EQ(ReadAll(dir.File("copy.vrk")), ReadAll(db));
  EXPECT_FALSE(TDiskMgr::CopyDiskFile(db, dir.File("copy.vrk"), false));
  EXPECT_TRUE(TDiskMgr::CopyDiskFile(db, dir.File("copy2.vrk"), false));
  EXPECT_EQ(ReadAll(dir.File("copy2.vrk")), ReadAll(db));
  // A copy onto the file itself fails and leaves it whole.
  const auto before = ReadAll(db);
  EXPECT_EQ(ErrorCodeOf([&] { d.CopyToFile(db); }), 8450u);
  EXPECT_FALSE(TDiskMgr::CopyDiskFile(db, db, true));
  EXPECT_EQ(ReadAll(db), before);
}

TEST_F(StorageTest, PageCacheReplacesTheLeastRecentlyUsedCleanPage) {
  TVrkFile f;
  OpenFile(f, db);
  ASSERT_EQ(f.PageCache().MaxPages, 50u);  // the file's pages, at least 50
  auto page = Pattern(1);
  for (int i = 6; i < 60; ++i) f.SeekAndAppendVrkFile(page.data(), P, 0, 1);
  std::vector<std::string> log;
  f.PageCache().Log = &log;
  std::vector<uint8_t> got(P);
  for (uint32_t i = 0; i < 50; ++i) f.SeekAndRead(got.data(), i * P, 4, 1, afCached);
  EXPECT_EQ(log.back(), "Add cache page");  // up to the bound pages are added
  EXPECT_EQ(f.PageCache().PageCount(), 50);
  f.SeekAndRead(got.data(), 0, 4, 1, afCached);  // page 0 is used again
  f.SeekAndRead(got.data(), 50 * P, 4, 1, afCached);
  EXPECT_EQ(log.back(), "GetNextEmptyPage. Replacing OldestPage: 1");
  EXPECT_NE(f.PageCache().FindPage(0), nullptr);
  EXPECT_EQ(f.PageCache().FindPage(P), nullptr);
  f.PageCache().Invalidate(20 * P);  // an Empty page is taken before any Clean one
  f.SeekAndRead(got.data(), 51 * P, 4, 1, afCached);
  EXPECT_EQ(log.back(), "GetNextEmptyPage. EmptyPage: 20");
  // In a transaction the cache grows instead of replacing pages.
  f.StartTransaction();
  f.SeekAndWrite(page.data(), 52 * P, P, 1, afCached);
  EXPECT_EQ(log.back(), "Add cache page");
  EXPECT_EQ(f.PageCache().PageCount(), 51);
  f.Rollback();
  f.PageCache().Log = nullptr;
}

TEST_F(StorageTest, DamagedPageMapGivesAnErrorNotAHang) {
  struct Case {
    size_t at;
    uint32_t value;
    int bytes;
    uint32_t code;
  } cases[] = {
      {1024 + ghMapPageCount, 0xFFFF, 4, err::FileCorrupt},        // more map pages than the file holds
      {1024 + ghFirstMapPage, 3 * P + 7, 4, err::FileCorrupt},     // map page not on a page boundary
      {5 * P, 9, 4, err::DataCorrupt},                              // wrong sequence number
      {5 * P + 8, 5, 2, err::InternalError},                        // free chain head out of range
      {5 * P + 8, 41, 2, err::InternalError},                       // odd free chain offset
  };
  for (const auto& c : cases) {
    CreateDatabase(db);
    {
      FILE* f = std::fopen(db.c_str(), "r+b");
      std::fseek(f, static_cast<long>(c.at), SEEK_SET);
      std::fwrite(&c.value, 1, static_cast<size_t>(c.bytes), f);
      std::fclose(f);
    }
    TDiskMgr d;
    // A damaged global header is refused at open already.
    EXPECT_EQ(ErrorCodeOf([&] {
                OpenFast(d, db);
                d.AllocatePages(1, afCached, puRecord, 1, nullptr);
              }),
              c.code)
        << c.at;
    EXPECT_FALSE(d.HeaderLocked);
  }
}
