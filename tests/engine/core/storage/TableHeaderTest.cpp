// Table headers and the table-header map: ids, items, the change-counter rule (also after
// a rollback and across processes), damaged maps and headers, concurrent allocation, a header
// that cannot be written as its table closes inside a transaction or batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "StoreTestSupport.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::storetest;
using storagetest::TWorker;
using storagetest::U32;

namespace {

constexpr uint32_t kMap = kUserHeaderMapAddress;

class TableHeaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = std::make_unique<TOpenDatabase>(dir.File("tables.vrk"));
    Reopen();
  }
  void Reopen() {
    headers = std::make_unique<TTableHeaderMgr>();
    store = std::make_unique<TDiskIOInterface>();
    ConfigureHeaderStore(*store, db->Disk);
    headers->SetMapAddress(kMap);
    headers->SetBaseTableID(kUserBaseTableID);
    headers->Open(store.get());
  }
  std::vector<uint8_t> File() { return ReadAll(db->Name()); }
  TTempDir dir;
  std::unique_ptr<TOpenDatabase> db;
  std::unique_ptr<TDiskIOInterface> store;
  std::unique_ptr<TTableHeaderMgr> headers;
};

}  // namespace

TEST_F(TableHeaderTest, IdsAreReusedAndTheMapStaysCompact) {
  EXPECT_EQ(headers->AddTable(2), 1u);
  EXPECT_EQ(headers->AddTable(0), 2u);
  auto b = File();
  const uint32_t a1 = U32(b, kMap + 4), a2 = U32(b, kMap + 12);
  struct Item {
    uint32_t at, value;
  } items[] = {{thTableID, 1}, {thChangeCount, 1}, {thHeaderSize, 256}, {thIndexCount, 2}, {thRecordFirstEmpty, 0}};
  for (const auto& it : items) EXPECT_EQ(U32(b, a1 + it.at), it.value) << it.at;
  EXPECT_EQ(a2, a1 + 256);

  headers->DeleteTable(1);
  b = File();
  EXPECT_EQ(U32(b, kMap), 2u);
  EXPECT_EQ(U32(b, kMap + 4), a2);
  EXPECT_EQ(U32(b, kMap + 8), 0u);
  EXPECT_EQ(headers->AddTable(0), 1u);  // the lowest free id, in the first empty pair
  b = File();
  EXPECT_EQ(U32(b, kMap), 2u);
  EXPECT_EQ(U32(b, kMap + 8), 1u);
  EXPECT_EQ(U32(b, kMap + 12), a1);  // the released block comes back first
  std::string custom;
  EXPECT_EQ(CodeOf([&] { headers->DeleteTable(99); }, &custom), err::ObjectNotFound);
  EXPECT_EQ(custom, "Delete table");
  EXPECT_FALSE(db->Disk.HeaderLocked);
}

TEST_F(TableHeaderTest, AFullMapAndTooManyIndexesAreRefused) {
  const uint32_t a = headers->AddTable(0);
  const uint32_t address = U32(File(), kMap + 4);
  ASSERT_EQ(a, 1u);
  std::vector<uint32_t> map(kHeaderMapSize / 4, 0);
  for (uint32_t p = 0; p < kHeaderMapPairs; ++p) {
    map[2 * p] = p + 1;
    map[2 * p + 1] = address;
  }
  PatchFile(db->Name(), kMap, map.data(), kHeaderMapSize);
  const auto before = File();
  std::string custom;
  EXPECT_EQ(CodeOf([&] { headers->AddTable(0); }), err::TableLimit);
  EXPECT_EQ(File(), before);
  EXPECT_THROW(headers->AddTable(35), std::runtime_error);
  EXPECT_EQ(File(), before);
}

TEST_F(TableHeaderTest, ItemsChecksAndOpenCounts) {
  headers->AddTable(2);
  TTableHeader* h = headers->OpenTable(1);
  EXPECT_EQ(headers->OpenTable(1), h);
  EXPECT_EQ(h->OpenCount, 2);
  h->SetLastRecordID(7);
  h->SetIndexRoot(1, 0x12345);
  h->SetIndexDepth(1, 3);
  EXPECT_TRUE(h->Modified);
  std::string custom;
  struct Bad {
    std::function<void()> use;
    const char* custom;
  } bad[] = {
      {[&] { h->InternalGetHdrItemDWord(253); }, "Table header: The offset value is out of range"},
      {[&] { h->InternalSetHdrItemWord(255, 1); }, "Table header: The offset value is out of range"},
      {[&] { h->GetIndexRoot(2); }, "Table header: The offset value is out of range"},
      {[&] { h->SetIndexDepth(-1, 1); }, "Table header: The offset value is out of range"},
      {[&] { headers->CloseTable(nullptr); }, "The requested object has not been assigned"},
      {[&] { headers->OpenTable(77); }, "The TableID could not be found: 77"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(CodeOf(c.use, &custom), err::InternalError) << c.custom;
    EXPECT_EQ(custom, c.custom);
  }
  headers->CloseTable(h);
  EXPECT_EQ(U32(File(), U32(File(), kMap + 4) + thLastRecordID), 0u);  // still open once
  headers->CloseTable(h);
  const auto b = File();
  const uint32_t a = U32(b, kMap + 4);
  EXPECT_EQ(U32(b, a + thLastRecordID), 7u);
  EXPECT_EQ(U32(b, a + thIndexSlots + 6), 0x12345u);
  EXPECT_EQ(storagetest::U16(b, a + thIndexSlots + 10), 3u);
  EXPECT_EQ(U32(b, a + thChangeCount), 2u);
  EXPECT_EQ(headers->OpenCount(), 0);
}

// A changed counter drops the table's cached pages, an equal one keeps them; after a
// rollback the remembered counter counts for nothing.
TEST_F(TableHeaderTest, TheChangeCounterDecidesWhetherCachedPagesStay) {
  headers->AddTable(0);
  TTableHeader* h = headers->OpenTable(1);
  for (int i = 0; i < 4; ++i) h->WriteHeader();
  ASSERT_EQ(h->GetChangeCount(), 5u);
  const uint32_t headerAt = h->Address;
  const uint32_t page = db->Disk.AllocatePages(1, afCached, puRecord, 1, nullptr);
  auto cache = [&] {
    uint8_t x;
    db->Disk.ReadBlock(page, 1, 1, afCached, &x);
    return db->Disk.File.PageCache().FindPage(page) != nullptr;
  };
  auto cached = [&] { return db->Disk.File.PageCache().FindPage(page) != nullptr; };
  ASSERT_TRUE(cache());
  h->ReadHeader();
  EXPECT_TRUE(cached()) << "counter 5 read again";
  PatchU32(db->Name(), headerAt + thChangeCount, 6);
  h->ReadHeader();
  EXPECT_FALSE(cached()) << "counter 6 after 5";

  db->Disk.StartTransaction();
  h->WriteHeader();  // 7, never committed
  db->Disk.Rollback();
  ASSERT_EQ(h->GetChangeCount(), 7u);
  ASSERT_TRUE(cache());
  PatchU32(db->Name(), headerAt + thChangeCount, 7);  // another connection's commit reaches 7
  h->ReadHeader();
  EXPECT_FALSE(cached()) << "counter 7 after a rolled-back 7";
  headers->CloseTable(h);
}

// Under a lock held without a break no other connection can write the table: its header is
// not read from the file again. Once the lock was given back, or with changes of its own, it is.
TEST_F(TableHeaderTest, AHeaderIsReadAgainOnlyAfterItsLockWasGivenBack) {
  headers->AddTable(0);
  TTableHeader* h = headers->OpenTable(1);
  const uint32_t headerAt = h->Address;
  db->Disk.LockTable(1, kLockRead);
  h->ReadHeader();
  const uint32_t count = h->GetChangeCount();
  PatchU32(db->Name(), headerAt + thChangeCount, count + 10);  // nobody holding a lock could
  h->ReadHeader();
  EXPECT_EQ(h->GetChangeCount(), count) << "read again under an unbroken lock";
  db->Disk.LockTable(2, kLockRead);  // another table's lock leaves this one's unbroken
  h->ReadHeader();
  EXPECT_EQ(h->GetChangeCount(), count);
  db->Disk.UnlockTable(2);  // a lock given back, though not this table's
  h->ReadHeader();
  EXPECT_EQ(h->GetChangeCount(), count + 10);
  h->SetLastAutoIncValue(h->GetLastAutoIncValue() + 1);  // a change of its own is dropped
  PatchU32(db->Name(), headerAt + thChangeCount, count + 11);
  h->ReadHeader();
  EXPECT_EQ(h->GetChangeCount(), count + 11);
  EXPECT_FALSE(h->Modified);
  db->Disk.UnlockTable(1);
  PatchU32(db->Name(), headerAt + thChangeCount, count + 12);
  db->Disk.LockTable(1, kLockRead);
  h->ReadHeader();
  EXPECT_EQ(h->GetChangeCount(), count + 12);
  db->Disk.UnlockTable(1);
  headers->CloseTable(h);
}

TEST_F(TableHeaderTest, RollbackThenAnotherProcessCommitIsSeen) {
  headers->AddTable(0);
  const uint32_t page = db->Disk.AllocatePages(1, afCached, puRecord, 1, nullptr);
  TTableHeader* h = headers->OpenTable(1);
  uint8_t value = 1;
  db->Disk.WriteBlock(page, 1, 1, afCached, &value);
  db->Disk.StartTransaction();
  db->Disk.LockTable(1, kLockWrite);
  h->WriteHeader();  // counter 2 in the transaction only
  db->Disk.Rollback();
  TWorker other({db->Name(), "retry:1000:1", "open", "bump:1:" + std::to_string(page) + ":2"});
  std::string last;
  ASSERT_EQ(other.Finish(&last), 0) << last;  // its commit makes the counter 2
  db->Disk.LockTable(1, kLockRead);
  h->ReadHeader();
  EXPECT_EQ(h->GetChangeCount(), 2u);
  db->Disk.ReadBlock(page, 1, 1, afCached, &value);
  EXPECT_EQ(value, 2);
  db->Disk.UnlockTable(1);
  headers->CloseTable(h);
}

TEST_F(TableHeaderTest, TwoProcessesAddingTablesGetDistinctBlocks) {
  const std::vector<std::string> args{db->Name(), "retry:100000:1", "open", "add-tables:40"};
  TWorker a(args), b(args);
  std::string last;
  EXPECT_EQ(a.Finish(&last), 0) << last;
  EXPECT_EQ(b.Finish(&last), 0) << last;
  const auto f = File();
  std::set<uint32_t> ids, addresses;
  for (uint32_t p = 0; p < 80; ++p) {
    const uint32_t id = U32(f, kMap + 8 * p), at = U32(f, kMap + 8 * p + 4);
    ids.insert(id);
    addresses.insert(at);
    EXPECT_EQ(U32(f, at + thTableID), id);
    EXPECT_EQ(U32(f, at + thHeaderSize), 256u);
  }
  EXPECT_EQ(ids.size(), 80u);
  EXPECT_EQ(*ids.rbegin(), 80u);
  EXPECT_EQ(addresses.size(), 80u);
  EXPECT_EQ(U32(f, kMap + 8 * 80), 0u);
}

// Damaged maps and headers: each raises its error and leaves the file unchanged.
TEST_F(TableHeaderTest, DamagedMapsAndHeadersRaiseAndLeaveTheFileUnchanged) {
  headers->AddTable(0);
  headers->AddTable(0);
  const auto original = File();
  const uint32_t a1 = U32(original, kMap + 4), a2 = U32(original, kMap + 12);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    std::function<void()> use;
    uint32_t code;
  } cases[] = {
      {"header size 0x7FFFFFFF", a1 + thHeaderSize, 0x7FFFFFFF, [&] { headers->OpenTable(1); }, err::CorruptHeader},
      {"header of another table", a1 + thTableID, 2, [&] { headers->OpenTable(1); }, err::CorruptHeader},
      {"35 indexes", a1 + thIndexCount, 35, [&] { headers->OpenTable(1); }, err::CorruptHeader},
      {"duplicate map ids", kMap + 8, 1, [&] { headers->OpenTable(1); }, err::FileCorrupt},
      {"duplicate map ids, adding", kMap + 8, 1, [&] { headers->AddTable(0); }, err::FileCorrupt},
      {"duplicate map ids, deleting", kMap + 8, 1, [&] { headers->DeleteTable(2); }, err::FileCorrupt},
      {"map id out of range", kMap + 8, 1024, [&] { headers->OpenTable(1); }, err::FileCorrupt},
      {"header off a block", kMap + 4, a1 + 8, [&] { headers->OpenTable(1); }, err::FileCorrupt},
      {"header outside the file", kMap + 12, 0x7FFFFF00, [&] { headers->AddTable(0); }, err::FileCorrupt},
  };
  for (const auto& c : cases) {
    PatchU32(db->Name(), c.at, c.value);
    const auto damaged = File();
    EXPECT_EQ(CodeOf(c.use), c.code) << c.what;
    EXPECT_EQ(File(), damaged) << c.what;
    EXPECT_FALSE(db->Disk.HeaderLocked) << c.what;
    PatchFile(db->Name(), 0, original.data(), original.size());
  }
  // A damaged size does not decide what is released: the 256-byte block goes back.
  PatchU32(db->Name(), a2 + thHeaderSize, 0x7FFFFFFF);
  headers->DeleteTable(2);
  const auto f = File();
  EXPECT_EQ(U32(f, 1024 + ghUserHeaderFirstEmpty), a2);
  EXPECT_EQ(U32(f, a2 + kFreeRunLengthOffset), 1u);
  EXPECT_EQ(U32(f, a2 + 256 + kFreeRunLengthOffset), 14u);  // the run after it is untouched
}

// A modified header that cannot be written as its table closes inside a transaction or a batch
// (its page, dropped from the cache, does not read) fails the transaction or batch: the commit
// is refused until it is rolled back, and nothing of it reaches the file, the header's own
// changes included (they are not written later on their own either).
TEST_F(TableHeaderTest, AHeaderThatCannotBeWrittenAtCloseFailsItsTransaction) {
  headers->AddTable(0);
  headers.reset();
  store.reset();
  db.reset();
  const std::string name = dir.File("tables.vrk"), saved = dir.File("saved.vrk");
  std::filesystem::copy_file(name, saved);
  for (const bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "transaction" : "batch");
    struct {
      uint64_t Reads = 0;
      bool Struck = false, Failed = false;
      uint32_t Close = 0, Commit = 0;
    } r;
    auto run = [&](uint64_t Nth) {
      std::filesystem::copy_file(saved, name, std::filesystem::copy_options::overwrite_existing);
      plat::file::TFaultPlan plan;
      plan.Suffixes = {".vrk"};
      plan.SyncOff = true;
      plan.FaultOnRead = true;
      plan.Fault = plat::file::TFault::FailEIO;
      plan.Nth = Nth;
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      TOpenDatabase d(name, false);
      TDiskIOInterface s;
      ConfigureHeaderStore(s, d.Disk);
      s.SetAccessFlags(afCached);  // through the page cache: a write into a page not held reads it
      TTableHeaderMgr m;
      m.SetMapAddress(kMap);
      m.SetBaseTableID(kUserBaseTableID);
      m.Open(&s);
      TTableHeader* h = m.OpenTable(1);
      h->SetLastRecordID(7);
      d.Disk.File.PageCache().Invalidate(h->Address);
      if (transaction) d.Disk.StartTransaction();
      else d.Disk.BeginBatch();
      r.Reads = ops.Reads();
      r.Close = CodeOf([&] { m.CloseTable(h); });
      r.Failed = d.Disk.File.BatchFailed();
      r.Commit = CodeOf([&] { transaction ? d.Disk.Commit() : d.Disk.EndBatch(); });
      if (d.Disk.InTransaction()) d.Disk.Rollback();
      if (d.Disk.File.InBatch()) d.Disk.CancelBatch();
      r.Struck = ops.Struck();
      m.Clear();  // writes a header kept open for another try
    };
    run(0);
    ASSERT_EQ(r.Close, 0u);
    ASSERT_EQ(r.Commit, 0u);
    ASSERT_NE(ReadAll(name), ReadAll(saved)) << "the header change reaches the file";
    run(r.Reads + 1);
    ASSERT_TRUE(r.Struck);
    EXPECT_EQ(r.Close, err::DiskReadFailure);
    EXPECT_TRUE(r.Failed);
    EXPECT_EQ(r.Commit, transaction ? 9222u : static_cast<uint32_t>(err::InternalError));
    EXPECT_TRUE(ReadAll(name) == ReadAll(saved));
  }
}
