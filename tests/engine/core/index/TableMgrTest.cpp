// The index manager over a table's header slots, and the table-definition managers.
#include <gtest/gtest.h>

#include "IndexTestSupport.h"
#include "engine/core/base/vrkRestructure.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;
using plat::data::VariantArray;

namespace {

class TableMgrTest : public ::testing::Test {
protected:
  TableMgrTest() : db(dir.File("shop.vrk")) {}
  // Creates "Orders" from the sample definition and opens a connection to it.
  void CreateAndOpen(TTableDef& Conn) {
    TTableDef def;
    def.DebugSetDefs();
    def.TableName = "Orders";
    ASSERT_EQ(db.mgr.CreateTableDef("Orders", def), 0);
    Conn.Assign(def);
    db.mgr.OpenTableDefConnection("Orders", Conn);
  }
  void AddKeys(TIndexManager& M, int32_t From, int32_t To) {
    for (int32_t i = From; i <= To; ++i) {
      for (int32_t x = 0; x < M.Count(); ++x) {
        TIndexItem& item = *M.GetItem(x);
        VariantArray key = item.IndexName == "one" ? VariantArray{i, "s" + std::to_string(i), Variant::FromDateTime(i)}
                                                   : VariantArray{"s" + std::to_string(i), i};
        item.SetKeyFromVariants(Variant(key), nullptr);
        item.FindKey(2);
        item.AddKey(static_cast<uint32_t>(i));
      }
    }
    M.WriteIndexRoots();
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TDatabaseFixture db;
};

TEST(IndexManager, AssignKeyFieldsByIndexName) {
  TTableDef def;
  def.DebugSetDefs();
  def.InternalIndexDefs[0]->IndexName = "ONE";  // case differs from the key fields
  TIndexManager m;
  m.Assign(def.InternalIndexDefs);
  m.AssignKeyFields(def.KeyFields);
  EXPECT_EQ(m.FindIndex("one")->KeyFields.Count(), 3);
  EXPECT_EQ(m.FindIndex("two")->KeyFields.Count(), 2);
  struct Case {
    const char* what;
    std::function<void(TKeyFields&)> change;
    uint32_t code;
    const char* custom;
  } cases[] = {
      {"unknown index", [](TKeyFields& K) { K[0]->IndexName = "three"; }, 9997, "three"},
      {"string without size marker", [](TKeyFields& K) { K[1]->SizeMarkerOffset = 0; }, err::InternalError, "KeyBuffers invalid"},
      {"index left without key fields", [](TKeyFields& K) { K[3]->IndexName = "one"; K[4]->IndexName = "one"; },
       err::InternalError, "KeyBuffers invalid"},
  };
  for (const auto& c : cases) {
    TKeyFields k(def.KeyFields);
    c.change(k);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { m.AssignKeyFields(k); }, &custom), c.code) << c.what;
    EXPECT_EQ(custom, c.custom) << c.what;
  }
}

TEST(IndexManager, FindIndexForFields) {
  TTableDef def;
  def.DebugSetDefs();
  def.KeyFields[3]->CaseInsensitive = true;  // Str1 of index "two"
  TIndexManager m;
  m.Assign(def.InternalIndexDefs);
  m.AssignKeyFields(def.KeyFields);
  struct Case {
    std::vector<std::string> names;
    bool caseSensitiveOnly;
    const char* expected;
  } cases[] = {
      {{"int1"}, false, "one"},
      {{"Int1", "STR1"}, false, "one"},
      {{"Str1"}, false, "two"},
      {{"Str1"}, true, nullptr},
      {{"Str1", "Int1", "Date1"}, false, nullptr},
      {{"Int1", "Str1", "Date1", "Int1"}, false, nullptr},
      {{"Date1"}, false, nullptr},
  };
  for (const auto& c : cases) {
    TIndexItem* i = m.FindIndexForFields(c.names, c.caseSensitiveOnly);
    if (c.expected) EXPECT_EQ(i ? i->IndexName : "", c.expected);
    else EXPECT_EQ(i, nullptr);
  }
}

TEST_F(TableMgrTest, IndexesLiveInTheHeaderSlotsAndEmptyAgain) {
  TTableDef conn;
  CreateAndOpen(conn);
  TIndexManager m;
  OpenIndexes(m, conn);
  EXPECT_EQ(m.VisibleCount(), 1);
  AddKeys(m, 1, 400);
  EXPECT_EQ(m.GetItem(0)->Depth, 2u);
  EXPECT_EQ(conn.Header->GetIndexRoot(0), m.GetItem(0)->Root);
  EXPECT_EQ(conn.Header->GetIndexDepth(0), 2);
  EXPECT_EQ(m.GetItem(1)->GetRecordCount(true), 400);
  for (int32_t x = 0; x < 2; ++x)
    EXPECT_EQ(VerifyTree(m.GetItem(x)->Tree(), *conn.IndexStore, m.GetItem(x)->Root, m.GetItem(x)->Depth), "");
  m.SetCurrentIndexName("TWO");
  EXPECT_EQ(m.CurrentIndex(), m.GetItem(1));
  m.SetCurrentIndexName("three");
  EXPECT_EQ(ErrorCodeOf([&] { m.CurrentIndex(); }), 9997u);
  EXPECT_TRUE(m.GetItem(0)->Tree().GetAddrOfRecNo(10) != 0);
  EXPECT_TRUE(m.GetItem(0)->MoveBy(5));
  EXPECT_EQ(m.GetItem(0)->GetRecNo(), 15);
  EXPECT_FALSE(m.GetItem(0)->MoveBy(-20));
  m.EmptyIndexes();
  for (int32_t x = 0; x < 2; ++x) {
    TIndexItem& i = *m.GetItem(x);
    EXPECT_EQ(i.Depth, 1u);
    EXPECT_EQ(conn.Header->GetIndexRoot(x), i.Root);
    EXPECT_EQ(conn.Header->GetIndexDepth(x), 1);
    EXPECT_EQ(i.GetRecordCount(true), 0);
  }
  m.Close();
  EXPECT_EQ(m.Count(), 0);
  db.mgr.CloseTableDefConnection(conn.TableID);
}

TEST(IndexManager, ATableWithoutIndexes) {
  TIndexManager m;
  EXPECT_EQ(ErrorCodeOf([&] { m.Open(); }), err::InternalError);
  m.SetSortFunction(CompareTextFunc(TSortOrder::soANSI));
  m.Open();
  m.ReadIndexRoots(true);
  m.WriteIndexRoots();
  EXPECT_EQ(m.VisibleCount(), 0);
}

TEST_F(TableMgrTest, ARollbackMakesTheIndexesReadTheirRootsAgain) {
  TTableDef conn;
  CreateAndOpen(conn);
  TIndexManager m;
  OpenIndexes(m, conn);
  AddKeys(m, 1, 50);
  conn.Header->WriteHeader();
  uint32_t root = m.GetItem(0)->Root;
  db.disk.StartTransaction();
  conn.Header->ReadHeader();
  AddKeys(m, 51, 600);  // root splits inside the transaction
  conn.Header->WriteHeader();
  EXPECT_EQ(m.GetItem(0)->Depth, 2u);
  db.disk.Rollback();
  conn.Header->ReadHeader();
  m.ReadIndexRoots(true);
  EXPECT_EQ(m.GetItem(0)->Root, root);
  EXPECT_EQ(m.GetItem(0)->Depth, 1u);
  EXPECT_EQ(m.GetItem(0)->GetRecordCount(true), 50);
  AddKeys(m, 51, 60);
  conn.Header->WriteHeader();
  for (int32_t x = 0; x < 2; ++x) {
    int64_t count = 0;
    EXPECT_EQ(VerifyTree(m.GetItem(x)->Tree(), *conn.IndexStore, m.GetItem(x)->Root, m.GetItem(x)->Depth, &count), "");
    EXPECT_EQ(count, 60);
  }
  m.Close();
  db.mgr.CloseTableDefConnection(conn.TableID);
}

TEST_F(TableMgrTest, CreateRefusalsLeaveTheListAsItWas) {
  TTableDef def;
  def.DebugSetDefs();
  ASSERT_EQ(db.mgr.CreateTableDef("Orders", def), 0);
  EXPECT_EQ(def.TableID, 1u);
  TTableHeader* h = db.mgr.HeaderMgr()->OpenTable(1);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(h->GetIndexDepth(i), 1);
    std::vector<uint8_t> node(4096);
    db.disk.ReadBlock(h->GetIndexRoot(i), 4096, 1, 1, node.data());
    EXPECT_EQ(GetU32(node.data()), 1u);
  }
  db.mgr.HeaderMgr()->CloseTable(h);
  TTableDef again;
  again.DebugSetDefs();
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.CreateTableDef("ORDERS", again); }), err::ObjectExists);
  again.Memory = true;
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.CreateTableDef("Memo", again); }), err::InvalidOperation);
  again.Memory = false;
  // A full header map: 9601, and nothing left behind.
  std::vector<uint8_t> map(kHeaderMapSize);
  db.headers.ReadBlock(kUserHeaderMapAddress, kHeaderMapSize, map.data());
  PutU32(map.data() + 999 * 8, 1000);
  PutU32(map.data() + 999 * 8 + 4, 4096 * 7);
  db.headers.WriteBlock(kUserHeaderMapAddress, kHeaderMapSize, map.data());
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.CreateTableDef("Lines", again); }), err::TableLimit);
  EXPECT_EQ(db.mgr.Count(), 1);
  std::vector<std::string> names;
  db.mgr.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Orders"});
}

// A manager whose index initialisation fails after the header was added.
class TFailingInitMgr : public TDiskTableDefMgr {
public:
  void InitializeIndexes(TTableDef& Def) override {
    TDiskTableDefMgr::InitializeIndexes(Def);
    RaiseDatabaseError(err::DiskWriteFailure, "test");
  }
};

TEST_F(TableMgrTest, AFailedCreateLeavesNoHeaderBehind) {
  TFailingInitMgr mgr;
  mgr.SetMapAddress(kUserHeaderMapAddress);
  mgr.SetHeaderInterface(&db.headers);
  mgr.SetDiskMgr(&db.disk);
  mgr.Open();
  TTableDef def;
  def.DebugSetDefs();
  EXPECT_EQ(ErrorCodeOf([&] { mgr.CreateTableDef("Orders", def); }), err::DiskWriteFailure);
  EXPECT_EQ(mgr.Count(), 0);
  EXPECT_EQ(def.TableID, 0u);
  EXPECT_EQ(mgr.HeaderMgr()->PairID(0), 0u);
  mgr.Close();
  TTableDef plain;
  plain.DebugSetDefs();
  ASSERT_EQ(db.mgr.CreateTableDef("Plain", plain), 0);
  EXPECT_EQ(plain.TableID, 1u);
}

TEST_F(TableMgrTest, ConnectionsAndDelete) {
  TTableDef a, b;
  CreateAndOpen(a);
  b.Assign(a);
  db.mgr.OpenTableDefConnection("Orders", b);
  EXPECT_EQ(db.mgr.GetConnectionCount("orders"), 2);
  EXPECT_EQ(a.IndexStore, b.IndexStore);
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.DeleteTableDef("Orders", a); }), err::ObjectInUse);
  EXPECT_EQ(db.mgr.GetConnectionCount("Orders"), 2);
  db.mgr.CloseTableDefConnection(b.TableID);
  EXPECT_EQ(db.mgr.GetConnectionCount("Orders"), 1);
  uint32_t id = a.TableID;
  EXPECT_EQ(db.mgr.DeleteTableDef("Orders", a), 0);
  EXPECT_EQ(db.mgr.Count(), 0);
  EXPECT_EQ(a.TableID, 0u);
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.HeaderMgr()->OpenTable(id); }), err::InternalError);
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.CloseTableDefConnection(id); }), err::ObjectNotFound);
}

TEST_F(TableMgrTest, TheLastCloseFreesTheDefinitionAndAReopenRebuildsIt) {
  TTableDef a;
  CreateAndOpen(a);
  TIndexManager m;
  OpenIndexes(m, a);
  AddKeys(m, 1, 30);
  a.Header->WriteHeader();
  m.Close();
  db.mgr.CloseTableDefConnection(a.TableID);
  EXPECT_EQ(db.mgr.Count(), 0);
  TTableDef again;
  again.DebugSetDefs();
  again.TableID = 1;
  again.TableName = "Orders";
  db.mgr.OpenTableDefConnection("Orders", again);
  ASSERT_NE(again.IndexStore, nullptr);
  TIndexManager m2;
  OpenIndexes(m2, again);
  EXPECT_EQ(m2.GetItem(0)->GetRecordCount(true), 30);
  m2.Close();
  db.mgr.CloseTableDefConnection(1);
}

// With idle tables kept, the last close leaves the table open: the next open of the same
// definition gets the same header (its change counter remembered, so the table's cached
// pages stay); a definition whose stores differ, or the same id under a new name, reopens.
TEST_F(TableMgrTest, IdleTablesServeTheSameDefinitionOnly) {
  db.mgr.SetKeepIdle(2);
  TTableDef a;
  CreateAndOpen(a);
  TIndexManager m;
  OpenIndexes(m, a);
  AddKeys(m, 1, 30);
  a.Header->WriteHeader();
  m.Close();
  TTableHeader* header = a.Header;
  db.mgr.CloseTableDefConnection(a.TableID);
  EXPECT_EQ(db.mgr.Count(), 1);
  EXPECT_EQ(db.mgr.IdleCount(), 1u);
  EXPECT_EQ(db.mgr.GetConnectionCount("Orders"), 0);

  auto open = [&](TTableDef& Def, const std::string& Name) {
    Def.DebugSetDefs();
    Def.TableID = 1;
    Def.TableName = Name;
    db.mgr.OpenTableDefConnection(Name, Def);
  };
  TTableDef again;
  open(again, "Orders");
  EXPECT_EQ(again.Header, header);
  EXPECT_EQ(db.mgr.IdleCount(), 0u);
  // The header is read at the next lock: nothing changed, so no cached page is dropped.
  db.disk.File.PageCache().Hits = db.disk.File.PageCache().Misses = 0;
  again.Header->ReadHeader();
  TIndexManager m2;
  OpenIndexes(m2, again);
  EXPECT_EQ(m2.GetItem(0)->GetRecordCount(true), 30);
  EXPECT_EQ(db.disk.File.PageCache().Misses, 0u);
  m2.Close();
  db.mgr.CloseTableDefConnection(1);

  // Another record layout: the kept stores do not fit, the table is opened afresh.
  TTableDef wider;
  wider.DebugSetDefs();
  wider.TableID = 1;
  wider.TableName = "Orders";
  wider.RecordSize += 8;
  db.mgr.OpenTableDefConnection("Orders", wider);
  EXPECT_EQ(db.mgr.Count(), 1);
  EXPECT_EQ(db.mgr.FindTableDef("Orders")->RecordSize, wider.RecordSize);
  db.mgr.CloseTableDefConnection(1);

  // The same id under another name (a rename): the kept one goes, no damaged-catalog error.
  TTableDef renamed;
  open(renamed, "Shipments");
  EXPECT_EQ(db.mgr.Count(), 1);
  EXPECT_EQ(db.mgr.FindTableDef("Orders"), nullptr);
  db.mgr.CloseTableDefConnection(1);

  // A header with unwritten changes is never kept; DropIdle closes what is kept.
  TTableDef dirty;
  open(dirty, "Shipments");
  dirty.Header->SetModified(true);
  db.mgr.CloseTableDefConnection(1);
  EXPECT_EQ(db.mgr.Count(), 0);
  TTableDef last;
  open(last, "Shipments");
  db.mgr.CloseTableDefConnection(1);
  EXPECT_EQ(db.mgr.IdleCount(), 1u);
  db.mgr.DropIdle();
  EXPECT_EQ(db.mgr.Count(), 0);
  EXPECT_EQ(db.mgr.HeaderMgr()->OpenCount(), 0);
}

TEST(MemoryTables, KeepTheirDataUntilTheManagerCloses) {
  TMemoryTableDefMgr mgr;
  mgr.Open();
  TTableDef def;
  def.DebugSetDefs();
  EXPECT_EQ(ErrorCodeOf([&] { mgr.CreateTableDef("Temp", def); }), err::InvalidOperation);
  def.Memory = true;
  ASSERT_EQ(mgr.CreateTableDef("Temp", def), 0);
  TTableDef conn;
  mgr.OpenTableDefConnection("Temp", conn);
  TIndexManager m;
  OpenIndexes(m, conn);
  for (int32_t i = 1; i <= 300; ++i) {
    m.GetItem(1)->SetKeyFromVariants(Variant(VariantArray{"k" + std::to_string(i), i}), nullptr);
    m.GetItem(1)->FindKey(2);
    m.GetItem(1)->AddKey(static_cast<uint32_t>(i));
  }
  m.WriteIndexRoots();
  m.Close();
  mgr.CloseTableDefConnection(conn.TableID);
  EXPECT_EQ(mgr.GetConnectionCount("Temp"), 0);
  TTableDef again;
  mgr.OpenTableDefConnection("Temp", again);
  TIndexManager m2;
  OpenIndexes(m2, again);
  EXPECT_EQ(m2.GetItem(1)->GetRecordCount(true), 300);
  EXPECT_EQ(VerifyTree(m2.GetItem(1)->Tree(), *again.IndexStore, m2.GetItem(1)->Root, m2.GetItem(1)->Depth), "");
  m2.Close();
  TRestructureRequest request;
  EXPECT_EQ(ErrorCodeOf([&] { mgr.RestructureTableDef(again, request); }), 10766u);
  EXPECT_EQ(ErrorCodeOf([&] { mgr.OpenTableDefConnection("Nope", again); }), err::ObjectNotFound);
  EXPECT_EQ(mgr.DeleteTableDef("Temp", again), 0);
  EXPECT_EQ(mgr.Count(), 0);
  mgr.Close();
}

TEST_F(TableMgrTest, RestructureWithAndWithoutChanges) {
  TTableDef a;
  CreateAndOpen(a);
  TIndexManager m;
  OpenIndexes(m, a);
  AddKeys(m, 1, 300);
  a.Header->WriteHeader();
  m.Close();
  db.mgr.CloseTableDefConnection(a.TableID);
  TTableHeader* h = db.mgr.HeaderMgr()->OpenTable(1);
  h->ReadHeader();
  uint32_t root0 = h->GetIndexRoot(0), counter = h->GetChangeCount();
  uint16_t depth0 = h->GetIndexDepth(0);
  db.mgr.HeaderMgr()->CloseTable(h);
  // Unchanged: only the counters move.
  TRestructureFieldDefs fields;
  TRestructureIndexDefs indexes;
  TRestructureRequest request;
  request.FieldDefs = &fields;
  request.IndexDefs = &indexes;
  request.SetLastAutoInc = 1;
  request.LastAutoIncValue = 77;
  request.SetRestructure2 = 1;
  request.Restructure2 = 5;
  db.mgr.RestructureTableDef(a, request);
  h = db.mgr.HeaderMgr()->OpenTable(1);
  h->ReadHeader();
  EXPECT_EQ(h->GetIndexRoot(0), root0);
  EXPECT_EQ(h->GetIndexDepth(0), depth0);
  EXPECT_EQ(h->GetLastAutoIncValue(), 77u);
  EXPECT_EQ(h->GetRestructureValue2(), 5u);
  EXPECT_EQ(h->GetChangeCount(), counter + 1);
  db.mgr.HeaderMgr()->CloseTable(h);
  std::vector<uint32_t> pages;
  db.disk.ListAllocatedFixedBlocks(4096, 1, pages, puIndex);
  ASSERT_GT(pages.size(), 2u);
  // Changed indexes: the old trees' pages go back to the map, new empty roots, the counters kept.
  indexes.SetChangeStatus(csNewItem);
  request.SetLastAutoInc = 0;
  db.mgr.RestructureTableDef(a, request);
  h = db.mgr.HeaderMgr()->OpenTable(1);
  h->ReadHeader();
  db.disk.ListAllocatedFixedBlocks(4096, 1, pages, puIndex);
  EXPECT_EQ(pages.size(), 2u);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), h->GetIndexRoot(i)), pages.end());
    std::vector<uint8_t> node(4096);
    db.disk.ReadBlock(h->GetIndexRoot(i), 4096, 1, 1, node.data());
    EXPECT_EQ(node[0], 1);  // a leaf
    EXPECT_EQ(node[4] | node[5] << 8, 0);  // without entries
  }
  EXPECT_EQ(h->GetIndexDepth(0), 1);
  EXPECT_EQ(h->GetIndexCount(), 2u);
  EXPECT_EQ(h->GetLastAutoIncValue(), 77u);
  db.mgr.HeaderMgr()->CloseTable(h);
  TTableDef memory;
  memory.Memory = true;
  EXPECT_EQ(ErrorCodeOf([&] { db.mgr.RestructureTableDef(memory, request); }), err::InvalidOperation);
}

}  // namespace
