// What a tree remembers of the nodes it checked must not outlive the bytes and pages it
// checked: a node read anew from the file after another connection's commit is checked
// again, and a page freed and given to another owner has its owner checked again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "IndexTestSupport.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;

namespace {

constexpr int32_t kSlot = 15;  // size u16, count u32, address u32, bitmap, Integer
constexpr uint32_t kPage = 4096;

uint32_t AddressOf(int32_t Key) { return static_cast<uint32_t>(Key) * 16; }

// Table "T<n>": ID Integer with the primary index "pk".
void MemoTableDef(TTableDef& D) {
  TInternalFieldItem* id = D.InternalFields->Add();
  id->FieldName = "ID";
  id->SetDataType(TFieldType::ftInteger);
  id->FieldIndex = 0;
  D.InternalFields->SetDefaultOffsets();
  D.InternalFields->BuildFieldIndexes();
  D.RecordSize = D.InternalFields->RecordSize;
  D.SortOrder = TSortOrder::soASCII;
  TKeyFieldItem* k = D.KeyFields.Add();
  k->FieldName = "ID";
  k->DataType = TFieldType::ftInteger;
  k->FieldSize = 4;
  k->RecBufOffset = id->DataOffset;
  k->NullFlagOffset = id->NullFlagOffset;
  k->IndexName = "pk";
  TInternalIndexDef* pk = D.InternalIndexDefs.Add();
  pk->IndexName = "pk";
  pk->Primary = pk->Unique = true;
  pk->KeyDataOffset = 1;
  pk->MaximumKeySize = kSlot;
}

// One connection to tables T1 and T2 of a shared file, each key under the table's lock as a
// dataset takes it: the header read again and the index nodes forgotten.
struct TConnection {
  TConnection(const std::string& File, bool Create) : db(File, Create) {
    for (uint32_t id : {1u, 2u}) {
      const std::string name = "T" + std::to_string(id);
      if (Create) {
        TTableDef def;
        MemoTableDef(def);
        EXPECT_EQ(db.mgr.CreateTableDef(name, def), 0);
      }
      TTable& t = tables[id - 1];
      MemoTableDef(t.conn);
      t.conn.TableID = id;
      t.conn.TableName = name;
      db.mgr.OpenTableDefConnection(name, t.conn);
      OpenIndexes(t.indexes, t.conn);
    }
  }
  ~TConnection() {
    for (uint32_t id : {1u, 2u}) {
      tables[id - 1].indexes.Close();
      db.mgr.CloseTableDefConnection(id);
    }
  }
  TIndexItem& Pk(uint32_t Table) { return *tables[Table - 1].indexes.GetItem(0); }
  // The nodes are forgotten when the header's change counter moved, as a dataset does.
  void Lock(uint32_t Table, int Type) {
    TTable& t = tables[Table - 1];
    db.disk.LockTable(Table, Type);
    t.conn.Header->ReadHeader();
    const uint32_t now = t.conn.Header->GetChangeCount();
    t.indexes.ReadIndexRoots(now != t.changes);
    t.changes = now;
  }
  void Unlock(uint32_t Table, bool Wrote) {
    TTable& t = tables[Table - 1];
    if (Wrote) {
      t.indexes.WriteIndexRoots();
      t.conn.Header->WriteHeader();
    }
    db.disk.UnlockTable(Table);
  }
  void Insert(uint32_t Table, int32_t From, int32_t To) {
    Lock(Table, kLockWrite);
    for (int32_t k = From; k <= To; ++k) {
      Pk(Table).SetKeyFromVariants(Variant(k), nullptr);
      ASSERT_NE(Pk(Table).FindKey(2), 0);
      Pk(Table).AddKey(AddressOf(k));
    }
    Unlock(Table, true);
  }
  // Record addresses in index order until the end or an engine error (whose code goes to Code).
  std::vector<uint32_t> Walk(uint32_t Table, uint32_t& Code) {
    std::vector<uint32_t> seen;
    Code = ErrorCodeOf([&] {
      TIndexItem& pk = Pk(Table);
      if (pk.GetAddrOfRecNo(1) == 0) return;
      do seen.push_back(pk.GetRecordAddress());
      while (pk.Next());
    });
    return seen;
  }
  std::vector<uint32_t> IndexPages(uint32_t Table) {
    std::vector<uint32_t> pages;
    db.disk.ListAllocatedFixedBlocks(kPage, Table, pages, puIndex);
    std::sort(pages.begin(), pages.end());
    return pages;
  }

  struct TTable {
    TTableDef conn;
    TIndexManager indexes;
    uint32_t changes = 0;
  };
  TDatabaseFixture db;
  TTable tables[2];
};

std::vector<uint8_t> ReadAt(const std::string& File, uint32_t Address, uint32_t Size) {
  std::vector<uint8_t> b(Size);
  const int fd = ::open(File.c_str(), O_RDONLY);
  EXPECT_EQ(::pread(fd, b.data(), Size, Address), static_cast<ssize_t>(Size));
  ::close(fd);
  return b;
}

void WriteAt(const std::string& File, uint32_t Address, const std::vector<uint8_t>& B) {
  const int fd = ::open(File.c_str(), O_WRONLY);
  EXPECT_EQ(::pwrite(fd, B.data(), B.size(), Address), static_cast<ssize_t>(B.size()));
  ::close(fd);
}

// Swaps two middle entries of a leaf image (its header, first and last entries stay as they
// are): the leaf is damaged only in its order.
void SwapMiddleEntries(std::vector<uint8_t>& Image) {
  const uint32_t entries = GetU32(Image.data() + 4) / kSlot;
  ASSERT_GT(entries, 20u);
  uint8_t* a = Image.data() + 16 + 5 * kSlot;
  uint8_t* b = Image.data() + 16 + (entries - 5) * kSlot;
  std::swap_ranges(a, a + kSlot, b);
}

// C walks table 1 under a read lock: 8965, and never rows out of order.
void ExpectWalkRefused(TConnection& C) {
  uint32_t code = 0;
  C.Lock(1, kLockRead);
  const std::vector<uint32_t> seen = C.Walk(1, code);
  C.Unlock(1, false);
  EXPECT_EQ(code, err::IndexCorrupt);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "rows out of order";
}

// A reader walked T1 and checked its nodes; another connection commits to T1; then two middle
// entries of a leaf the commit left alone are swapped on disk (its header, first and last
// entries unchanged). The reader, reading T1 again, must raise 8965: never hand out the rows
// out of order. A fresh connection does the same.
TEST(NodeMemo, NodeReadAgainAfterAnotherCommitIsCheckedAgain) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("memo.vrk");
  TConnection writer(file, true);
  writer.Insert(1, 1, 3000);
  ASSERT_EQ(writer.Pk(1).Depth, 2u);
  ASSERT_EQ(writer.tables[0].conn.IndexStore->AccessFlags, afCached);  // the pages are stored as they are

  TConnection reader(file, false);
  uint32_t code = 0;
  reader.Lock(1, kLockRead);
  ASSERT_EQ(reader.Walk(1, code).size(), 3000u);
  ASSERT_EQ(code, 0u);
  reader.Unlock(1, false);

  writer.Insert(1, 3001, 3001);  // changes the last leaf only
  writer.Lock(1, kLockRead);
  writer.Pk(1).SetKeyFromVariants(Variant(1500), nullptr);
  ASSERT_EQ(writer.Pk(1).FindKey(2), 0);
  const uint32_t leaf = writer.Pk(1).Tree().PathNode(1).Address;
  writer.Unlock(1, false);
  std::vector<uint8_t> image = ReadAt(file, leaf, kPage);
  ASSERT_NO_FATAL_FAILURE(SwapMiddleEntries(image));
  WriteAt(file, leaf, image);

  for (TConnection* c : {&reader, static_cast<TConnection*>(nullptr)}) {
    SCOPED_TRACE(c ? "the reader" : "a fresh connection");
    std::unique_ptr<TConnection> fresh;
    if (!c) c = (fresh = std::make_unique<TConnection>(file, false)).get();
    ExpectWalkRefused(*c);
  }
}

// The nodes a connection wrote itself are taken as written while its cache holds their bytes;
// once another connection's commit dropped them, a node damaged on disk meanwhile (two middle
// entries swapped, its header and end entries as written) must raise 8965 when the writer
// reads it again, never give rows out of order.
TEST(NodeMemo, NodeThisConnectionWroteIsCheckedAgainAfterADrop) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("written.vrk");
  TConnection writer(file, true);
  writer.Insert(1, 1, 3000);
  ASSERT_EQ(writer.Pk(1).Depth, 2u);
  // The writer reads one node through, so its leaf is the one it wrote and then read.
  writer.Lock(1, kLockRead);
  writer.Pk(1).SetKeyFromVariants(Variant(1500), nullptr);
  ASSERT_EQ(writer.Pk(1).FindKey(2), 0);
  const uint32_t leaf = writer.Pk(1).Tree().PathNode(1).Address;
  writer.Unlock(1, false);

  TConnection other(file, false);
  other.Insert(1, 3001, 3001);  // changes the last leaf and the root only

  std::vector<uint8_t> image = ReadAt(file, leaf, kPage);
  ASSERT_NO_FATAL_FAILURE(SwapMiddleEntries(image));
  WriteAt(file, leaf, image);

  ExpectWalkRefused(writer);
}

// A node the writer wrote last (its image not yet remembered: the node has not moved on) is
// remembered only while its page still holds that write: after another connection's commit
// dropped it and the node was damaged on disk meanwhile (two middle entries swapped, its header
// and end entries as written), the writer must raise 8965 when it reads the node again.
TEST(NodeMemo, NodeWrittenLastIsCheckedAgainAfterADrop) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("written-last.vrk");
  TConnection writer(file, true);
  writer.Insert(1, 1, 3000);
  ASSERT_EQ(writer.Pk(1).Depth, 2u);
  writer.Insert(1, 3001, 3001);  // the last leaf: written last, still on the writer's path
  const uint32_t leaf = writer.Pk(1).Tree().PathNode(1).Address;

  TConnection other(file, false);
  other.Insert(1, 0, 0);  // changes the first leaf and the root only

  std::vector<uint8_t> image = ReadAt(file, leaf, kPage);
  const uint32_t entries = GetU32(image.data() + 4) / kSlot;
  ASSERT_GT(entries, 20u);
  ASSERT_EQ(GetU32(image.data() + 16 + (entries - 1) * kSlot + 6), AddressOf(3001));
  ASSERT_NO_FATAL_FAILURE(SwapMiddleEntries(image));
  WriteAt(file, leaf, image);

  ExpectWalkRefused(writer);
}

// A node held across a lock that may have seen a change is kept only while its cache page is
// the one it was read and checked from: unchanged, it is taken without reading; written through
// the cache (a damaged image here), or dropped by another connection's commit and damaged on
// disk meanwhile, it is read and checked again (8965).
TEST(NodeMemo, HeldNodeIsKeptOnlyWhileItsPageIsUnchanged) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("held.vrk");
  TConnection writer(file, true);
  writer.Insert(1, 1, 3000);
  ASSERT_EQ(writer.Pk(1).Depth, 2u);
  TConnection reader(file, false);
  TIndexItem& pk = reader.Pk(1);
  auto find = [&](int32_t Key) {
    return ErrorCodeOf([&] {
      pk.SetKeyFromVariants(Variant(Key), nullptr);
      EXPECT_EQ(pk.FindKey(2), 0);
      EXPECT_EQ(pk.GetRecordAddress(), AddressOf(Key));
    });
  };
  reader.Lock(1, kLockRead);
  ASSERT_EQ(find(1500), 0u);
  const uint32_t leaf = pk.Tree().PathNode(1).Address;
  reader.Unlock(1, false);

  // Unchanged: the path is searched again over the held nodes, no page is read.
  TCacheMgr& cache = reader.db.disk.File.PageCache();
  const uint64_t reads = cache.Hits + cache.Misses;
  pk.Tree().InvalidateNodes();
  EXPECT_EQ(find(1500), 0u);
  EXPECT_EQ(cache.Hits + cache.Misses, reads);

  // Written through this connection's cache (the entry of 1500 names another record): read
  // again, so the search gives the new address.
  TBaseIOInterface& store = *reader.tables[0].conn.IndexStore;
  std::vector<uint8_t> image(kPage);
  reader.Lock(1, kLockWrite);
  store.ReadBlock(leaf, kPage, image.data());
  uint8_t* entry = nullptr;
  for (uint32_t p = 0; p < GetU32(image.data() + 4); p += kSlot)
    if (GetU32(image.data() + 16 + p + 11) == 1500u) entry = image.data() + 16 + p;
  ASSERT_NE(entry, nullptr);
  PutU32(entry + 6, AddressOf(1500) + 8);
  store.WriteBlock(leaf, kPage, image.data());
  pk.Tree().InvalidateNodes();
  EXPECT_EQ(ErrorCodeOf([&] {
              pk.SetKeyFromVariants(Variant(1500), nullptr);
              EXPECT_EQ(pk.FindKey(2), 0);
              EXPECT_EQ(pk.GetRecordAddress(), AddressOf(1500) + 8);
            }),
            0u);
  EXPECT_GT(cache.Hits + cache.Misses, reads);
  PutU32(entry + 6, AddressOf(1500));
  store.WriteBlock(leaf, kPage, image.data());
  pk.Tree().InvalidateNodes();
  EXPECT_EQ(find(1500), 0u);
  reader.Unlock(1, false);

  // Another connection commits; the held leaf, which its commit left alone, is damaged on disk.
  writer.Insert(1, 3001, 3001);
  image = ReadAt(file, leaf, kPage);
  SwapMiddleEntries(image);
  WriteAt(file, leaf, image);
  reader.Lock(1, kLockRead);
  EXPECT_EQ(find(1500), err::IndexCorrupt);
  reader.Unlock(1, false);
}

// An upper node the path moved away from is set aside and taken back instead of read only
// while its cache page is the one it held: taken back unchanged without a read; written
// through this connection's cache, or dropped by another connection's commit and damaged on
// disk meanwhile, it is read (and checked: 8965) again.
TEST(NodeMemo, UpperNodeSetAsideIsTakenBackOnlyWhileItsPageIsUnchanged) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("pool.vrk");
  TConnection writer(file, true);
  writer.Insert(1, 1, 80000);
  ASSERT_EQ(writer.Pk(1).Depth, 3u);
  TConnection reader(file, false);
  TIndexItem& pk = reader.Pk(1);
  TCacheMgr& cache = reader.db.disk.File.PageCache();
  auto find = [&](int32_t Key) {
    return ErrorCodeOf([&] {
      pk.SetKeyFromVariants(Variant(Key), nullptr);
      EXPECT_EQ(pk.FindKey(2), 0);
      EXPECT_EQ(pk.GetRecordAddress(), AddressOf(Key));
    });
  };
  // Pages read (from the cache or the file) by a search for Key.
  auto readsOf = [&](int32_t Key) {
    const uint64_t before = cache.Hits + cache.Misses;
    EXPECT_EQ(find(Key), 0u);
    return cache.Hits + cache.Misses - before;
  };

  reader.Lock(1, kLockRead);
  ASSERT_EQ(find(1), 0u);
  const uint32_t upper = pk.Tree().PathNode(1).Address;
  ASSERT_EQ(find(80000), 0u);
  ASSERT_NE(pk.Tree().PathNode(1).Address, upper);
  // Back to the first upper node: only the leaf is read.
  EXPECT_EQ(readsOf(1), 1u);
  EXPECT_EQ(pk.Tree().PathNode(1).Address, upper);
  EXPECT_EQ(find(80000), 0u);
  reader.Unlock(1, false);

  // Its page written through this connection's cache (the same bytes): read again.
  TBaseIOInterface& store = *reader.tables[0].conn.IndexStore;
  std::vector<uint8_t> image(kPage);
  reader.Lock(1, kLockWrite);
  store.ReadBlock(upper, kPage, image.data());
  store.WriteBlock(upper, kPage, image.data());
  EXPECT_EQ(readsOf(1), 2u);
  EXPECT_EQ(find(80000), 0u);
  reader.Unlock(1, false);

  // Another connection commits to the table, away from that node; the node is then damaged
  // on disk (two middle entries swapped). The set-aside copy, intact, must not answer.
  writer.Insert(1, 80001, 80001);
  image = ReadAt(file, upper, kPage);
  const uint32_t entries = GetU32(image.data() + 4) / kSlot;
  ASSERT_GT(entries, 20u);
  std::swap_ranges(image.data() + 16 + 5 * kSlot, image.data() + 16 + 6 * kSlot,
                   image.data() + 16 + (entries - 5) * kSlot);
  WriteAt(file, upper, image);
  reader.Lock(1, kLockRead);
  EXPECT_EQ(ErrorCodeOf([&] {
              pk.SetKeyFromVariants(Variant(1), nullptr);
              pk.FindKey(2);
            }),
            err::IndexCorrupt);
  reader.Unlock(1, false);
}

// A page the tree checked as its store's is freed and given to table 2's index; a stale or
// damaged root then leads the tree there. Its owner must be checked again (8965), whether the
// page was freed by this tree or by another connection whose commit this one has seen.
TEST(NodeMemo, PageFreedAndReusedByAnotherOwnerIsCheckedAgain) {
  plat::file::TSyncOffScope syncOff;
  for (bool here : {true, false}) {
    SCOPED_TRACE(here ? "freed by this tree" : "freed by another connection");
    TTempDir dir;
    const std::string file = dir.File("owner.vrk");
    TConnection writer(file, true);
    writer.Insert(1, 1, 3000);
    TConnection reader(file, false);
    TConnection& freer = here ? reader : writer;

    uint32_t code = 0;
    reader.Lock(1, kLockRead);
    ASSERT_EQ(reader.Walk(1, code).size(), 3000u);  // every page of the index checked as T1's
    reader.Unlock(1, false);

    // Most keys go: pages of the index go back to the page map.
    const std::vector<uint32_t> before = freer.IndexPages(1);
    freer.Lock(1, kLockWrite);
    TIndexItem& pk = freer.Pk(1);
    for (int32_t k = 200; k <= 2800; ++k) {
      pk.SetKeyFromVariants(Variant(k), nullptr);
      ASSERT_EQ(pk.FindKey(2), 0);
      pk.DeleteKey();
    }
    freer.Unlock(1, true);
    std::vector<uint32_t> freed;
    const std::vector<uint32_t> after = freer.IndexPages(1);
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(freed));
    ASSERT_FALSE(freed.empty());

    // Table 2's index grows into the freed pages.
    freer.Insert(2, 1, 1000);
    const std::vector<uint32_t> t2 = freer.IndexPages(2);
    uint32_t reused = 0;
    for (uint32_t p : freed)
      if (std::binary_search(t2.begin(), t2.end(), p)) reused = p;
    ASSERT_NE(reused, 0u);
    const bool leafPage = GetU32(ReadAt(file, reused, kPage).data()) == 1;

    // The tree that freed the page reads on as it is; another sees the commit first.
    if (!here) reader.Lock(1, kLockRead);
    TIndexItem& stale = reader.Pk(1);
    stale.Root = reused;
    stale.Depth = leafPage ? 1 : 2;
    const uint32_t found = ErrorCodeOf([&] {
      stale.SetKeyFromVariants(Variant(500), nullptr);
      stale.FindKey(2);
    });
    if (!here) reader.Unlock(1, false);
    EXPECT_EQ(found, err::IndexCorrupt);
  }
}

}  // namespace
