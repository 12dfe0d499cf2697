// Block stores (free runs, page requests, memory stores) and blob chains, with damaged
// chains and free runs that must raise their error and leave the file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "StoreTestSupport.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "platform/data/Stream.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::storetest;
using storagetest::U32;

namespace {

constexpr uint32_t P = 4096;
constexpr uint32_t kBlob = 512;

std::string Bytes(size_t N, uint8_t Seed) {
  std::string s(N, '\0');
  for (size_t i = 0; i < N; ++i) s[i] = static_cast<char>(Seed + i * 13);
  return s;
}

plat::data::TMemoryStream StreamOf(const std::string& S) {
  plat::data::TMemoryStream m;
  if (!S.empty()) m.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
  return m;
}

class BlockIOTest : public ::testing::Test {
protected:
  void SetUp() override { db = std::make_unique<TOpenDatabase>(dir.File("blocks.vrk")); }
  TDiskMgr& Disk() { return db->Disk; }
  // Blob store and chain interface of table 1.
  void OpenBlobs() {
    ConfigureTableStore(blobStore, Disk(), 1, puBlob, kBlob);
    blobs.SetIOInterface(&blobStore);
    blobs.SetBlockSize(kBlob);
    blobs.Open();
  }
  uint32_t Add(const std::string& S) {
    auto m = StreamOf(S);
    return blobs.AddBlob(m);
  }
  std::string Read(uint32_t A, uint32_t Length) {
    plat::data::TMemoryStream out;
    blobs.ReadBlob(A, Length, out);
    return out.ToString();
  }
  // Blocks of the chain at A, walked from the file.
  std::vector<uint32_t> Chain(uint32_t A) {
    std::vector<uint32_t> out;
    auto bytes = ReadAll(db->Name());
    while (A != 0 && out.size() < 100) {
      out.push_back(A);
      A = U32(bytes, A);
    }
    return out;
  }
  TTempDir dir;
  std::unique_ptr<TOpenDatabase> db;
  TDiskIOInterface blobStore;
  TBlobInterface blobs;
};

}  // namespace

TEST_F(BlockIOTest, FirstHeaderTakesAPageAndLeavesARunOfFifteen) {
  TDiskIOInterface s;
  ConfigureHeaderStore(s, Disk());
  std::vector<uint8_t> header(256, 0x5A);
  const uint32_t a = s.AllocateNewAddress(256, header.data());
  EXPECT_EQ(a, 6 * P);  // appended after the six pages of a new file
  auto b = ReadAll(db->Name());
  ASSERT_EQ(b.size(), 7u * P);
  EXPECT_EQ(b[a], 0x5A);
  EXPECT_EQ(U32(b, a + 256 + kFreeRunNextOffset), 0u);
  EXPECT_EQ(U32(b, a + 256 + kFreeRunLengthOffset), 15u);
  EXPECT_EQ(U32(b, 1024 + ghUserHeaderFirstEmpty), a + 256);
  EXPECT_EQ(storagetest::U16(b, 5 * P + 20 + 2 * 6), puHeader);  // the page belongs to the header store

  EXPECT_EQ(s.AllocateNewAddress(256, header.data()), a + 256);
  b = ReadAll(db->Name());
  EXPECT_EQ(U32(b, a + 512 + kFreeRunLengthOffset), 14u);
  EXPECT_EQ(U32(b, 1024 + ghUserHeaderFirstEmpty), a + 512);
  EXPECT_FALSE(Disk().HeaderLocked);
}

TEST_F(BlockIOTest, ReleasedBlocksComeBackLastReleasedFirst) {
  TDiskIOInterface s;
  ConfigureTableStore(s, Disk(), 1, puRecord, 100);
  std::vector<uint8_t> rec(100, 1);
  const uint32_t a = s.AllocateNewAddress(100, rec.data());
  const uint32_t b = s.AllocateNewAddress(100, rec.data());
  s.AllocateNewAddress(100, rec.data());
  s.ReleaseBlock(a, 100);
  s.ReleaseBlock(b, 100);
  auto bytes = ReadAll(db->Name());
  EXPECT_EQ(bytes[a], 0);  // freed blocks read as not in use
  EXPECT_EQ(U32(bytes, b + kFreeRunNextOffset), a);
  EXPECT_EQ(U32(bytes, b + kFreeRunLengthOffset), 1u);
  EXPECT_EQ(s.AllocateNewAddress(100, rec.data()), b);
  EXPECT_EQ(s.AllocateNewAddress(100, rec.data()), a);
}

TEST_F(BlockIOTest, RecordRequestsAreContiguousAndListedWhole) {
  struct Case {
    uint32_t size;
    uint32_t request;
  } cases[] = {{300, 4096}, {1500, 28672}};
  uint16_t table = 1;
  for (const auto& c : cases) {
    ASSERT_EQ(GetBestPageRequestSize(c.size, P), c.request);
    TDiskIOInterface s;
    ConfigureTableStore(s, Disk(), table, puRecord, c.size);
    const uint32_t perRequest = c.request / c.size;
    std::vector<uint8_t> rec(c.size, 7);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < perRequest + 1; ++i) got.push_back(s.AllocateNewAddress(c.size, rec.data()));
    for (uint32_t i = 1; i < perRequest; ++i) EXPECT_EQ(got[i], got[0] + i * c.size) << c.size;
    std::vector<uint32_t> listed;
    s.ListAllocatedFixedBlocks(listed);
    ASSERT_EQ(listed.size(), 2u * perRequest) << c.size;  // every position of both requests
    EXPECT_EQ(listed[0], got[0]);
    EXPECT_EQ(listed[perRequest], got[perRequest]);
    ++table;
  }
}

// A block read in place from the page cache is the bytes ReadBlock gives; nothing when its
// page is not in the cache, is cached for another table, or the block crosses a page.
TEST_F(BlockIOTest, CachedBlocksAreWhatReadBlockGivesOrNothing) {
  constexpr uint32_t kSize = 1500;
  TDiskIOInterface s;
  ConfigureTableStore(s, Disk(), 1, puRecord, kSize);
  std::vector<uint32_t> addresses;
  for (uint8_t i = 0; i < 5; ++i) {
    const std::string rec = Bytes(kSize, static_cast<uint8_t>(40 + i));
    addresses.push_back(s.AllocateNewAddress(kSize, rec.data()));
  }
  std::vector<uint8_t> read(kSize);
  int inPlace = 0, across = 0;
  for (uint32_t a : addresses) {
    s.ReadBlock(a, kSize, read.data());
    const bool onePage = a / P == (a + kSize - 1) / P;
    const uint8_t* cached = s.CachedBlock(a, kSize);
    if (!onePage) {
      EXPECT_EQ(cached, nullptr) << a;
      ++across;
      continue;
    }
    ASSERT_NE(cached, nullptr) << a;
    EXPECT_EQ(std::memcmp(cached, read.data(), kSize), 0) << a;
    ++inPlace;
  }
  EXPECT_GT(inPlace, 0);
  EXPECT_GT(across, 0);
  const uint32_t a = addresses[0];
  // Another table's store at the same place: the page is cached for table 1.
  TDiskIOInterface other;
  ConfigureTableStore(other, Disk(), 2, puRecord, kSize);
  EXPECT_EQ(other.CachedBlock(a, kSize), nullptr);
  // Out of the cache: nothing until a read brings the page back.
  Disk().File.PageCache().Invalidate(a);
  EXPECT_EQ(s.CachedBlock(a, kSize), nullptr);
  s.ReadBlock(a, kSize, read.data());
  EXPECT_NE(s.CachedBlock(a, kSize), nullptr);
  // A memory store has no page cache.
  TMemoryIOInterface memory;
  EXPECT_EQ(memory.CachedBlock(a, kSize), nullptr);
}

// Parts of a block written in one step land as a write of the whole image would: in a
// transaction (the page not yet Dirty, then Dirty), outside one, page-sized, and for a store
// read without the page cache. The version answered is the page's when the bytes went
// through the cache.
TEST_F(BlockIOTest, BlockPartsLandAsTheWholeImageWould) {
  struct TCase {
    const char* Name;
    bool Transaction;
    uint8_t Flags;
    uint32_t Size;
  };
  const TCase cases[] = {{"in a transaction", true, afCached, 1024},
                         {"page-sized in a transaction", true, afCached, P},
                         {"outside a transaction", false, afCached, 1024},
                         {"uncached in a transaction", true, 0, 1024},
                         {"uncached", false, 0, 1024}};
  uint16_t table = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDiskIOInterface s;
    ConfigureTableStore(s, Disk(), table++, puRecord, c.Size);
    s.SetAccessFlags(c.Flags);
    const std::string first = Bytes(c.Size, 7);
    const uint32_t a = s.AllocateNewAddress(c.Size, first.data());
    std::vector<uint8_t> image(first.begin(), first.end()), back(c.Size);
    if (c.Transaction) Disk().StartTransaction();
    for (int round = 0; round < 2; ++round) {
      for (uint32_t i = 4; i < 8; ++i) image[i] = static_cast<uint8_t>(round * 31 + i);
      for (uint32_t i = 100; i < 300; ++i) image[i] = static_cast<uint8_t>(round * 17 + i * 3);
      const TBlockPart parts[2] = {{4, 8}, {100, 300}};
      const uint64_t version = s.WriteBlockParts(a, c.Size, image.data(), parts, 2);
      EXPECT_EQ(version, s.PageVersion(a, c.Size)) << round;
      if (c.Transaction && c.Flags == afCached) {
        EXPECT_NE(version, 0u) << round;
      }
      s.ReadBlock(a, c.Size, back.data());
      EXPECT_EQ(back, image) << round;
    }
    if (c.Transaction) Disk().Commit();
    const auto file = ReadAll(db->Name());
    ASSERT_GE(file.size(), static_cast<size_t>(a) + c.Size);
    EXPECT_EQ(0, std::memcmp(file.data() + a, image.data(), c.Size));
  }
}

TEST_F(BlockIOTest, APageSizedReleaseGoesBackToThePageMap) {
  TDiskIOInterface s;
  s.SetDiskMgr(&Disk());
  s.SetBlockSize(P);
  s.SetUsage(puIndex);
  s.SetTableID(1);
  s.SetGlobalHdrItem(ghIndexFirstEmpty);
  s.SetAccessFlags(afCached);
  s.Open();
  std::vector<uint8_t> node(P, 1);
  const uint32_t a = s.AllocateNewAddress(P, node.data());
  s.ReleaseBlock(a, P);
  auto b = ReadAll(db->Name());
  EXPECT_EQ(storagetest::U16(b, 5 * P + 20 + 2 * (a / P)), kMapEntryFree);
  EXPECT_EQ(U32(b, 1024 + ghIndexFirstEmpty), 0u);  // not on the block free list
  EXPECT_EQ(s.AllocateNewAddress(P, node.data()), a);
}

TEST_F(BlockIOTest, StoresRefuseUseBeforeTheirFirstEmptyIsKnown) {
  TDiskIOInterface s;
  ConfigureTableStore(s, Disk(), 1, puRecord, 100);
  s.SetFirstEmptyValidated(false);
  std::string custom;
  EXPECT_EQ(CodeOf([&] { s.AllocateNewAddress(100, nullptr); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "DiskIOInterface - non global first empty not set");
  EXPECT_EQ(CodeOf([&] { s.AllocateNewAddress(101, nullptr); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Block request sizes < block size");
  TDiskIOInterface unset;
  EXPECT_EQ(CodeOf([&] { unset.Open(); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Unable to open Disk IOInterface - DiskMgr is null");
  TBaseIOInterface base;
  EXPECT_EQ(CodeOf([&] { base.AllocateNewAddress(1, nullptr); }), 10065u);
}

TEST(MemoryIOInterface, AddressesAreNewListedAndInOrder) {
  TMemoryIOInterface m;
  m.SetBlockSize(40);
  std::vector<uint32_t> got;
  std::vector<uint8_t> data(40, 3);
  for (int i = 0; i < 3; ++i) got.push_back(m.AllocateNewAddress(40, data.data()));
  EXPECT_NE(got[0], 0u);
  EXPECT_LT(got[0], got[1]);
  EXPECT_LT(got[1], got[2]);
  m.ReleaseBlock(got[1], 40);
  const uint32_t again = m.AllocateNewAddress(40, data.data());
  EXPECT_GT(again, got[2]);  // never reused
  EXPECT_EQ(m.NextBlock(0), got[0]);
  EXPECT_EQ(m.NextBlock(got[0]), got[2]);
  EXPECT_EQ(m.NextBlock(again), 0u);
  EXPECT_FALSE(m.IsBlock(got[1]));
  std::vector<uint8_t> out(40);
  std::string custom;
  EXPECT_EQ(CodeOf([&] { m.ReadBlock(got[1], 40, out.data()); }, &custom), err::InternalError);
  EXPECT_EQ(custom.rfind("Read page error - block address not found", 0), 0u);
  uint8_t* inside = m.ReadBlockByRef(got[0], 40).Data();
  EXPECT_EQ(CodeOf([&] { m.ReadBlock(got[0], 40, inside); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Read page error - buffers equal");
  m.ReadBlockHeader(got[1], 40, out.data());  // an unlisted header read is ignored
  m.WriteBlock(got[1], 40, data.data());      // and so is an unlisted write
}

TEST_F(BlockIOTest, BlobChainsCutWriteAndRewriteInPlace) {
  OpenBlobs();
  const uint32_t per = kBlob - 8;
  struct Case {
    size_t size;
    size_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {per, 1}, {per + 1, 2}, {3 * per, 3}};
  for (const auto& c : cases) {
    const std::string data = Bytes(c.size, static_cast<uint8_t>(c.size));
    const uint32_t a = Add(data);
    EXPECT_EQ(Chain(a).size(), c.blocks) << c.size;
    EXPECT_EQ(Read(a, static_cast<uint32_t>(c.size)), data) << c.size;
    if (c.size == per + 1) {
      auto bytes = ReadAll(db->Name());
      EXPECT_EQ(U32(bytes, a + 4), per);
      EXPECT_EQ(U32(bytes, Chain(a)[1] + 4), 1u);  // the second block holds the last byte
    }
  }

  // Three blocks rewritten with one: two go back to the store's free list.
  const std::string three = Bytes(3 * per, 1);
  const uint32_t a = Add(three);
  const auto old = Chain(a);
  auto one = StreamOf("short");
  EXPECT_EQ(blobs.WriteBlob(a, static_cast<uint32_t>(three.size()), one), a);
  EXPECT_EQ(Read(a, 5), "short");
  EXPECT_EQ(Chain(a).size(), 1u);
  std::set<uint32_t> freed{blobStore.FirstEmpty, U32(ReadAll(db->Name()), blobStore.FirstEmpty + kFreeRunNextOffset)};
  EXPECT_EQ(freed, (std::set<uint32_t>{old[1], old[2]}));

  // One block rewritten with three keeps its address.
  const std::string longer = Bytes(3 * per - 10, 9);
  auto m = StreamOf(longer);
  EXPECT_EQ(blobs.WriteBlob(a, 5, m), a);
  EXPECT_EQ(Chain(a).size(), 3u);
  EXPECT_EQ(Read(a, static_cast<uint32_t>(longer.size())), longer);

  const auto last = Chain(a);
  blobs.DeleteBlob(a, static_cast<uint32_t>(longer.size()));
  EXPECT_EQ(blobStore.FirstEmpty, last[2]);  // released from the first block on
  EXPECT_EQ(U32(ReadAll(db->Name()), last[2] + kFreeRunNextOffset), last[1]);
}

// Damaged chains and free runs: each raises its error before anything is written.
TEST_F(BlockIOTest, DamagedChainsAndRunsRaiseAndLeaveTheFileUnchanged) {
  OpenBlobs();
  const uint32_t per = kBlob - 8;
  const std::string data = Bytes(3 * per, 4);
  const uint32_t a = Add(data);
  const auto chain = Chain(a);
  TDiskIOInterface records;
  ConfigureTableStore(records, Disk(), 2, puRecord, 100);
  std::vector<uint8_t> rec(100, 0);
  rec[0] = 1;
  const uint32_t r1 = records.AllocateNewAddress(100, rec.data());
  const uint32_t r2 = records.AllocateNewAddress(100, rec.data());
  records.ReleaseBlock(r1, 100);  // a run of one block, followed by the record r2
  ASSERT_EQ(r2, r1 + 100);
  const uint32_t L = static_cast<uint32_t>(data.size());

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    std::function<void()> use;
    uint32_t code;
  } cases[] = {
      {"chain comes back to its first block", chain[2], a, [&] { Read(a, L); }, 8963},
      {"cycle, on delete", chain[2], a, [&] { blobs.DeleteBlob(a, L); }, 8963},
      {"block length above BlockSize - 8", chain[1] + 4, per + 1, [&] { Read(a, L); }, 8963},
      {"block length 0", chain[1] + 4, 0, [&] { blobs.DeleteBlob(a, L); }, 8963},
      {"next block outside the file", chain[0], 0x7FFFF000, [&] { Read(a, L); }, 8963},
      {"chain longer than the length", 0, 0, [&] { Read(a, 2 * per); }, 8963},
      {"chain shorter than the length", 0, 0, [&] { Read(a, L + 1); }, 8963},
      {"rewrite of a damaged chain", chain[1] + 4, 0, [&] {
         auto m = StreamOf("x");
         blobs.WriteBlob(a, L, m);
       }, 8963},
      {"free run into a record", r1 + kFreeRunLengthOffset, 2, [&] { records.AllocateNewAddress(100, rec.data()); }, err::FileCorrupt},
      {"first empty on a record", 0, 0, [&] {
         records.SetFirstEmpty(r2);
         records.AllocateNewAddress(100, rec.data());
       }, err::FileCorrupt},
      {"next run outside the file", r1 + kFreeRunNextOffset, 0x7FFFFF00, [&] { records.AllocateNewAddress(100, rec.data()); }, err::FileCorrupt},
  };
  for (const auto& c : cases) {
    records.SetFirstEmpty(r1);
    const auto original = ReadAll(db->Name());
    if (c.at != 0) PatchU32(db->Name(), c.at, c.value);
    Disk().File.PageCache().DropTablePages(1);
    Disk().File.PageCache().DropTablePages(2);
    const auto damaged = ReadAll(db->Name());
    EXPECT_EQ(CodeOf(c.use), c.code) << c.what;
    EXPECT_EQ(ReadAll(db->Name()), damaged) << c.what;
    PatchFile(db->Name(), 0, original.data(), original.size());
    Disk().File.PageCache().DropTablePages(1);
    Disk().File.PageCache().DropTablePages(2);
  }
  EXPECT_EQ(Read(a, L), data);  // the restored chain reads again
  EXPECT_EQ(records.FirstEmpty, r1);
}

// A free run the store cut itself is taken again without reading its head, but only while
// nothing else wrote into it: a write through the store into the run's next block, or a
// damage on disk seen after the cached pages were dropped, is still refused.
TEST_F(BlockIOTest, ARunTheStoreCutIsCheckedAgainAfterAWriteIntoItOrADrop) {
  std::vector<uint8_t> rec(100, 0);
  rec[0] = 1;
  for (const bool throughStore : {true, false}) {
    SCOPED_TRACE(throughStore ? "a write through the store" : "a damage on disk, then a drop");
    TDiskIOInterface records;
    ConfigureTableStore(records, Disk(), throughStore ? 3 : 4, puRecord, 100);
    records.AllocateNewAddress(100, rec.data());  // a new page: the rest of it is a run
    const uint32_t head = records.FirstEmpty;
    ASSERT_NE(head, 0u);
    records.AllocateNewAddress(100, rec.data());  // taken from the run it cut
    ASSERT_EQ(records.FirstEmpty, head + 100);
    const uint32_t second = records.FirstEmpty + 100;  // the block after the run's head: free
    if (throughStore) {
      records.WriteBlock(second, 100, rec.data());
    } else {
      PatchU32(db->Name(), second + 20, 0xDEADBEEF);
      Disk().File.PageCache().DropTablePages(4);
    }
    EXPECT_EQ(CodeOf([&] { records.AllocateNewAddress(100, rec.data()); }), err::FileCorrupt);
  }
}

// Header blocks allocated inside a transaction read back before commit, and the commit
// writes what the same work writes without a transaction.
TEST_F(BlockIOTest, HeaderBlocksInATransactionMatchTheDirectResult) {
  std::vector<uint8_t> h1(256, 1), h2(256, 2), back(256);
  auto work = [&](TDiskMgr& d, bool transaction) {
    TDiskIOInterface s;
    ConfigureHeaderStore(s, d);
    if (transaction) d.StartTransaction();
    const uint32_t a = s.AllocateNewAddress(256, h1.data());
    const uint32_t b = s.AllocateNewAddress(256, h2.data());
    s.ReadBlock(b, 256, back.data());
    EXPECT_EQ(back, h2);
    s.ReleaseBlock(a, 256);
    EXPECT_EQ(s.AllocateNewAddress(256, h2.data()), a);
    if (transaction) d.Commit();
  };
  work(Disk(), false);
  const auto direct = ReadAll(db->Name());
  TOpenDatabase other(dir.File("other.vrk"));
  const auto before = ReadAll(other.Name());
  other.Disk.StartTransaction();
  {
    TDiskIOInterface s;
    ConfigureHeaderStore(s, other.Disk);
    s.AllocateNewAddress(256, h1.data());
  }
  other.Disk.Rollback();
  EXPECT_EQ(ReadAll(other.Name()), before);
  work(other.Disk, true);
  EXPECT_EQ(ReadAll(other.Name()), direct);
}

// The shortened run's head goes to the file before the block's data, and FirstEmpty moves
// only after both: a failed data write leaves a run the next allocation takes as it is.
TEST(BlockIOFaults, AFailedDataWriteLeavesTheRunUsable) {
  TTempDir dir;
  const std::string name = dir.File("fault.vrk");
  std::vector<uint8_t> rec(100, 0);
  rec[0] = 1;
  // Which watched change of the second allocation is its data write (the second write to
  // the page, after the run head's).
  uint64_t dataWrite = 0;
  {
    storagetest::CreateDatabase(name);
    plat::file::TFaultPlan plan;
    plan.Suffixes = {"fault.vrk"};
    plan.Trace = true;
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOps* previous = plat::file::InstallFileOps(&ops);
    {
      TDiskMgr d;
      storagetest::OpenFast(d, name);
      TDiskIOInterface s;
      ConfigureTableStore(s, d, 1, puRecord, 100);
      const uint32_t a = s.AllocateNewAddress(100, rec.data());
      const size_t before = ops.Trace().size();
      s.AllocateNewAddress(100, rec.data());
      const auto trace = ops.Trace();
      uint64_t changes = 0, writesToPage = 0;
      for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].Op == plat::file::TFileOp::Read) continue;
        ++changes;
        if (i >= before && trace[i].Op == plat::file::TFileOp::Write && trace[i].Offset == a / 4096 * 4096 &&
            ++writesToPage == 2)
          dataWrite = changes;
      }
    }
    plat::file::InstallFileOps(previous);
  }
  ASSERT_NE(dataWrite, 0u);

  storagetest::CreateDatabase(name);
  plat::file::TFaultPlan plan;
  plan.Suffixes = {"fault.vrk"};
  plan.Fault = plat::file::TFault::FailEIO;
  plan.Nth = dataWrite;
  plat::file::TFaultFileOps ops(plan);
  plat::file::TFileOps* previous = plat::file::InstallFileOps(&ops);
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  TDiskIOInterface s;
  ConfigureTableStore(s, d, 1, puRecord, 100);
  const uint32_t a = s.AllocateNewAddress(100, rec.data());
  EXPECT_EQ(CodeOf([&] { s.AllocateNewAddress(100, rec.data()); }), err::DiskWriteFailure);
  EXPECT_TRUE(ops.Struck());
  plat::file::InstallFileOps(previous);
  EXPECT_EQ(s.FirstEmpty, a + 100);
  auto b = ReadAll(name);
  EXPECT_EQ(b[a + 100], 0);                                       // no data there
  EXPECT_EQ(U32(b, a + 200 + kFreeRunLengthOffset), 38u);         // the shortened head is
  EXPECT_EQ(s.AllocateNewAddress(100, rec.data()), a + 100);      // taken as it stands
  EXPECT_EQ(s.AllocateNewAddress(100, rec.data()), a + 200);
  b = ReadAll(name);
  EXPECT_EQ(U32(b, a + 300 + kFreeRunLengthOffset), 37u);
}
