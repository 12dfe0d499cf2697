// Restructuring a stored table through the table component over the database component:
// the three ways, generator ids, conversion errors and duplicates counted, the backup, a
// failed rebuild leaving the table whole, old records and index pages given back, and key
// fields following a renamed field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefBuild.h"
#include "platform/file/FaultFile.h"

namespace sarnov::accesstest {
namespace {

using plat::data::TFieldType;
using plat::data::TIndexOption;
using plat::data::Variant;

class RestructureTest : public ::testing::Test {
protected:
  RestructureTest() {
    db.SetDataBaseName(dir.File("r.vrk"));
    db.CreateDatabase();
    Connect();
  }
  void Connect() {
    db.SetExclusive(true);
    db.SetLockRetryMaximum(50);
    db.SetLockRetryInterval(2);
    db.Connect();
  }
  // Parts(ID Integer, Name String 20, Notes Memo) by ID; odd records have a numeric Name.
  void Create(int Count) {
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("Name", TFieldType::ftString, 20);
    t.FieldDefs().Add("Notes", TFieldType::ftMemo);
    t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
    ASSERT_TRUE(t.CreateTable());
    t.Open();
    for (int i = 1; i <= Count; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i);
      t.FieldByName("Name").SetAsString(i % 2 ? std::to_string(i * 7) : "x" + std::to_string(i));
      t.FieldByName("Notes").SetAsString("note " + std::to_string(i));
      t.Post();
    }
    t.Close();
  }
  int32_t GeneratorID(const std::string& Field) {
    TTableDef def;
    db.GetTableDef("Parts", false, def);
    const TInternalFieldItem* f = def.InternalFields->FindField(Field);
    return f ? f->FieldGeneratorID : -1;
  }
  // Every record as "ID|Name|Notes" (fields that are absent are left out).
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.Open();
    t.First();
    while (!t.Eof()) {
      std::string row;
      for (int i = 0; i < t.FieldCount(); ++i) {
        plat::data::TField& f = t.Fields()[i];
        row += (i ? "|" : "") + (f.IsNull() ? std::string("~") : f.AsString());
      }
      rows.push_back(row);
      t.Next();
    }
    t.Close();
    return rows;
  }
  std::string Backup() { return dir.File("r.vrx"); }
  // Records in use in the table's record store (whatever the indexes say).
  int LiveRecords() {
    TVrkTable x;
    x.SetDataBase(&db);
    x.SetTableName("Parts");
    x.Open();
    std::vector<uint32_t> slots;
    x.TableDef->RecordStore->ListAllocatedFixedBlocks(slots);
    std::vector<uint8_t> buffer(x.RecBufSize);
    int live = 0;
    for (uint32_t a : slots) {
      x.ReadRecordAt(a, buffer.data());
      live += buffer[kRecordInUseOffset] != 0;
    }
    x.Close();
    return live;
  }
  // Rows of the table read along Index.
  std::vector<std::string> RowsBy(const std::string& Index) {
    TVrkTable x;
    x.SetDataBase(&db);
    x.SetTableName("Parts");
    x.Open();
    x.SetIndexName(Index);
    std::vector<std::string> rows;
    for (x.First(); !x.Eof(); x.Next()) {
      std::string row;
      for (int i = 0; i < x.FieldCount(); ++i) row += (i ? "|" : "") + x.Fields()[i].AsString();
      rows.push_back(row);
    }
    x.Close();
    return rows;
  }

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
  TVrkTable t;
};

TEST_F(RestructureTest, RenamesKeepRecordsAndGeneratorIds) {
  Create(4);
  const int32_t nameId = GeneratorID("Name"), notesId = GeneratorID("Notes");
  const std::vector<std::string> before = Rows();
  // A field renamed only: the stored definition changes, no record does.
  t.GetRestructureFieldDefs().GetItem(1)->SetName("Title");
  EXPECT_EQ(t.RestructureTable({}), 0);
  EXPECT_TRUE(std::filesystem::exists(Backup()));
  EXPECT_EQ(GeneratorID("Title"), nameId);
  EXPECT_EQ(Rows(), before);
  t.Open();
  ASSERT_TRUE(t.FindKey({Variant(3)}));
  EXPECT_EQ(t.FieldByName("Title").AsString(), "21");
  t.Close();
  // A field renamed together with an index change (index rebuild) keeps its id too.
  TVrkTable u;
  u.SetDataBase(&db);
  u.SetTableName("Parts");
  u.GetRestructureFieldDefs().GetItem(1)->SetName("Label");
  u.GetRestructureIndexDefs().GetItem(0)->SetName("pk");
  EXPECT_EQ(u.RestructureTable({}), 0);
  EXPECT_EQ(GeneratorID("Label"), nameId);
  EXPECT_EQ(Rows(), before);
  // Fields in a new order with an index change: the records are rebuilt, not reread.
  TVrkTable v;
  v.SetDataBase(&db);
  v.SetTableName("Parts");
  TRestructureFieldDefs& f = v.GetRestructureFieldDefs();
  TRestructureFieldDefs moved;
  for (int i : {2, 0, 1}) moved.Add()->Assign(*f.GetItem(i));
  f.Assign(moved);
  v.GetRestructureIndexDefs().GetItem(0)->SetName("byID");
  EXPECT_EQ(v.RestructureTable({}), 0);
  EXPECT_EQ(GeneratorID("Notes"), notesId);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"note 1|1|7", "note 2|2|x2", "note 3|3|21", "note 4|4|x4"}));
}

TEST_F(RestructureTest, AddedFieldIsNullAndOldFieldsKeepTheirIds) {
  Create(3);
  const int32_t idId = GeneratorID("ID"), notesId = GeneratorID("Notes");
  t.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0);
  EXPECT_EQ(t.RestructureTable({}), 0);
  EXPECT_EQ(GeneratorID("ID"), idId);
  EXPECT_EQ(GeneratorID("Notes"), notesId);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|7|note 1|~", "2|x2|note 2|~", "3|21|note 3|~"}));
}

TEST_F(RestructureTest, StringToIntegerCountsWhatDoesNotConvert) {
  Create(6);
  TRestructureFieldDef& name = *t.GetRestructureFieldDefs().GetItem(1);
  name.SetDataType(TFieldType::ftInteger);
  name.SetSize(0);
  DBLogger().ClearLines();
  EXPECT_EQ(t.RestructureTable({}), 3);
  int logged = 0;
  for (const std::string& line : DBLogger().Lines()) logged += line.find("Error converting") != std::string::npos;
  EXPECT_EQ(logged, 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|7|note 1", "2|~|note 2", "3|21|note 3", "4|~|note 4", "5|35|note 5",
                                               "6|~|note 6"}));
  EXPECT_TRUE(std::filesystem::exists(dir.File("dblog.txt")));
}

TEST_F(RestructureTest, UniqueIndexOverDuplicatesCountsTheRecordsLeftOut) {
  Create(5);
  t.Open();
  for (int id : {2, 4}) {
    ASSERT_TRUE(t.FindKey({Variant(id)}));
    t.Edit();
    t.FieldByName("Name").SetAsString("7");
    t.Post();
  }
  t.Close();
  t.GetRestructureIndexDefs().AddIndexDef("byName", "Name", ixUnique);
  EXPECT_EQ(t.RestructureTable({}), 2);
  t.Open();
  t.SetIndexName("byName");
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetIndexName("byID");
  EXPECT_EQ(t.RecordCount(), 3);  // left out of every index
  t.Close();
}

// An index whose name the table has already (in any case) is refused with 10027 "Index already
// exists" naming it, before anything is written: the database file and its backup stay byte
// for byte, and the table works on. A new table given one index name twice is refused alike.
TEST_F(RestructureTest, AnIndexNameTakenIsRefusedBeforeAnythingIsWritten) {
  Create(6);
  t.GetRestructureIndexDefs().AddIndexDef("byName", "Name", 0);
  ASSERT_EQ(t.RestructureTable({}), 0);
  auto bytes = [](const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string file = dir.File("r.vrk");
  const std::vector<std::string> rows = Rows(), byName = RowsBy("byName");
  const struct {
    const char* What;
    const char* Name;
    std::function<void(TVrkTable&)> Edit;
  } cases[] = {
      {"an index added under a name taken", "byName",
       [](TVrkTable& T) { T.GetRestructureIndexDefs().AddIndexDef("byName", "ID;Name", 0); }},
      {"in another case", "BYID", [](TVrkTable& T) { T.GetRestructureIndexDefs().AddIndexDef("BYID", "Name", 0); }},
      {"an index renamed to a name taken", "byid",
       [](TVrkTable& T) { T.GetRestructureIndexDefs().GetItem(1)->SetName("byid"); }},
      {"with a field added (a data rebuild)", "ByName",
       [](TVrkTable& T) {
         T.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0);
         T.GetRestructureIndexDefs().AddIndexDef("ByName", "Qty", 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TVrkTable x;
    x.SetDataBase(&db);
    x.SetTableName("Parts");
    c.Edit(x);
    const std::string fileBefore = bytes(file), backupBefore = bytes(Backup());
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { x.RestructureTable({}); }, &custom), 10027u) << custom;
    EXPECT_EQ(custom, std::string("Index ") + c.Name);
    EXPECT_TRUE(bytes(file) == fileBefore) << "the database file changed";
    EXPECT_TRUE(bytes(Backup()) == backupBefore) << "the backup changed";
  }
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(RowsBy("byName"), byName);
  TVrkTable x;
  x.SetDataBase(&db);
  x.SetTableName("Parts");
  x.GetRestructureIndexDefs().AddIndexDef("byNameID", "Name;ID", 0);
  EXPECT_EQ(x.RestructureTable({}), 0);
  EXPECT_EQ(RowsBy("byNameID").size(), rows.size());

  const std::string fileBefore = bytes(file);
  TVrkTable n;
  n.SetDataBase(&db);
  n.SetTableName("Twice");
  n.FieldDefs().Add("ID", TFieldType::ftInteger);
  n.FieldDefs().Add("Name", TFieldType::ftString, 10);
  n.IndexDefs().Add("k", "ID", {TIndexOption::ixPrimary});
  n.IndexDefs().Add("K", "Name");
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { n.CreateTable(); }, &custom), 10027u) << custom;
  EXPECT_EQ(custom, "Index K");
  EXPECT_TRUE(bytes(file) == fileBefore) << "the database file changed";
  EXPECT_FALSE(n.TableExists());
}

TEST_F(RestructureTest, NoChangeStillWritesTheBackupAndChecksAccess) {
  Create(2);
  std::filesystem::remove(Backup());
  EXPECT_EQ(t.RestructureTable({}), 0);
  EXPECT_TRUE(std::filesystem::exists(Backup()));
  for (const auto& e : std::filesystem::directory_iterator(dir.File("")))
    EXPECT_EQ(e.path().string().find(".copying"), std::string::npos) << e.path();
  db.Disconnect();
  db.SetExclusive(false);
  db.Connect();
  EXPECT_EQ(ErrorCodeOf([&] { t.RestructureTable({}); }), 10121u);
}

TEST_F(RestructureTest, ForcedRebuildKeepsAutoIncValues) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    TVrkTable a;
    a.SetDataBase(&db);
    a.SetTableName(force ? "AF" : "AN");
    a.FieldDefs().Add("K", TFieldType::ftAutoInc);
    a.FieldDefs().Add("V", TFieldType::ftInteger);
    a.IndexDefs().Add("pk", "K", {TIndexOption::ixPrimary});
    ASSERT_TRUE(a.CreateTable());
    a.Open();
    for (int i = 0; i < 4; ++i) {
      a.Append();
      a.FieldByName("V").SetAsInteger(i);
      a.Post();
    }
    a.First();
    a.Delete();  // K 1 goes: values 2, 3, 4 stay
    a.Close();
    TVrkTable::TRestructureOptions o;
    o.ForceRebuild = force;
    EXPECT_EQ(a.RestructureTable(o), 0);
    a.Open();
    std::vector<int> keys;
    for (a.First(); !a.Eof(); a.Next()) keys.push_back(a.FieldByName("K").AsInteger());
    EXPECT_EQ(keys, (std::vector<int>{2, 3, 4}));
    a.Append();
    a.FieldByName("V").SetAsInteger(9);
    a.Post();
    EXPECT_EQ(a.FieldByName("K").AsInteger(), 5);
    a.Close();
  }
}

TEST_F(RestructureTest, NewBlobBlockSizeKeepsEveryBlob) {
  Create(3);
  t.Open();
  t.Last();
  t.Edit();
  t.FieldByName("Notes").SetAsString(std::string(3000, 'z'));
  t.Post();
  t.Close();
  TVrkTable::TRestructureOptions o;
  o.ChangeBlobSize = true;
  o.BlobSize = 128;
  EXPECT_EQ(t.RestructureTable(o), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|7|note 1", "2|x2|note 2", "3|21|" + std::string(3000, 'z')}));
  TTableDef def;
  db.GetTableDef("Parts", false, def);
  EXPECT_EQ(def.DefaultBlobSize, 128);
}

// A write failing anywhere in the data rebuild (database file or journal): the error reaches
// the caller, the table is wholly the former one (a fault before the commit point) or wholly
// the new one (after it, completed from the journal at the next open), and after the former
// the same table object restructures again.
TEST_F(RestructureTest, FailedRebuildLeavesTheFormerOrTheNewTable) {
  Create(250);
  const std::vector<std::string> before = Rows();
  db.Disconnect();
  std::filesystem::copy_file(dir.File("r.vrk"), dir.File("pristine"));
  auto restructure = [&](plat::file::TFaultPlan Plan, TVrkTable& Table) {
    plat::file::TFaultFileOps ops(Plan);
    plat::file::TFileOpsScope scope(&ops);
    Connect();
    // Name becomes an Integer field: a data rebuild in which every other Name fails to convert.
    TRestructureFieldDef& name = *Table.GetRestructureFieldDefs().GetItem(1);
    name.SetDataType(TFieldType::ftInteger);
    name.SetSize(0);
    uint32_t code = ErrorCodeOf([&] { Table.RestructureTable({}); });
    const uint64_t changes = ops.Changes();
    db.Disconnect();
    return std::make_pair(code, changes);
  };
  plat::file::TFaultPlan count;
  count.Suffixes = {"/r.vrk", "/r.jnl"};
  count.SyncOff = true;
  TVrkTable once;
  once.SetDataBase(&db);
  once.SetTableName("Parts");
  const uint64_t writes = restructure(count, once).second;
  ASSERT_GT(writes, 8u);  // pages next to each other go to the file in one write
  Connect();
  const std::vector<std::string> after = Rows();
  db.Disconnect();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[248], "249|1743|note 249");
  EXPECT_EQ(after[249], "250|~|note 250");

  int old = 0, changed = 0;
  for (uint64_t nth : {uint64_t{1}, writes / 4, writes / 2, writes * 3 / 4, writes - 2, writes}) {
    SCOPED_TRACE(nth);
    std::filesystem::copy_file(dir.File("pristine"), dir.File("r.vrk"), std::filesystem::copy_options::overwrite_existing);
    TVrkTable r;
    r.SetDataBase(&db);
    r.SetTableName("Parts");
    plat::file::TFaultPlan fail = count;
    fail.Fault = plat::file::TFault::FailEIO;
    fail.Nth = nth;
    EXPECT_NE(restructure(fail, r).first, 0u);
    Connect();
    const std::vector<std::string> rows = Rows();
    db.Disconnect();
    EXPECT_TRUE(rows == before || rows == after);
    if (rows != before) {
      ++changed;
      continue;
    }
    ++old;
    // The same object again, without the fault.
    EXPECT_EQ(r.FieldDefs().Count(), 3);
    EXPECT_EQ(restructure(count, r).first, 0u);
    Connect();
    EXPECT_EQ(Rows(), after);
    db.Disconnect();
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(changed, 0);
}

// Fields moved with an index change take the data rebuild: the old records go before the copy
// (4 live records, not 8), so a later re-index reads only records of the new layout.
TEST_F(RestructureTest, MovedFieldsWithAnIndexChangeDropTheOldRecords) {
  Create(4);
  t.GetRestructureIndexDefs().AddIndexDef("byName", "Name", 0);
  ASSERT_EQ(t.RestructureTable({}), 0);
  ASSERT_EQ(LiveRecords(), 4);
  TVrkTable v;
  v.SetDataBase(&db);
  v.SetTableName("Parts");
  TRestructureFieldDefs& f = v.GetRestructureFieldDefs();
  TRestructureFieldDefs moved;
  for (int i : {2, 0, 1}) moved.Add()->Assign(*f.GetItem(i));
  f.Assign(moved);
  v.GetRestructureIndexDefs().GetItem(1)->SetName("names");
  EXPECT_EQ(v.RestructureTable({}), 0);
  EXPECT_EQ(LiveRecords(), 4);
  const std::vector<std::string> rows{"note 1|1|7", "note 2|2|x2", "note 3|3|21", "note 4|4|x4"};
  EXPECT_EQ(Rows(), rows);
  // An index rebuild now reads every stored record: none of the former layout is left.
  TVrkTable w;
  w.SetDataBase(&db);
  w.SetTableName("Parts");
  w.GetRestructureIndexDefs().AddIndexDef("byNotes", "ID;Name", 0);
  EXPECT_EQ(w.RestructureTable({}), 0);
  EXPECT_EQ(LiveRecords(), 4);
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(RowsBy("names"), (std::vector<std::string>{"note 3|3|21", "note 1|1|7", "note 2|2|x2", "note 4|4|x4"}));
  EXPECT_EQ(RowsBy("byNotes"), rows);
}

// Renaming a key field: the index follows it, in the definition-only change, the index rebuild
// and the data rebuild alike.
TEST_F(RestructureTest, KeyFieldsFollowARenamedField) {
  Create(4);
  t.GetRestructureIndexDefs().AddIndexDef("byName", "Name", 0);
  ASSERT_EQ(t.RestructureTable({}), 0);
  struct TCase {
    const char* Way;
    const char* NewName;
    std::function<void(TVrkTable&)> Also;
  };
  const TCase cases[] = {
      {"definition only", "Title", [](TVrkTable&) {}},
      {"index rebuild", "Label",
       [](TVrkTable& T) { T.GetRestructureIndexDefs().AddIndexDef("byID2", "ID", 0); }},
      {"data rebuild", "Caption",
       [](TVrkTable& T) { T.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Way);
    TVrkTable u;
    u.SetDataBase(&db);
    u.SetTableName("Parts");
    u.GetRestructureFieldDefs().GetItem(1)->SetName(c.NewName);
    c.Also(u);
    std::string why;
    EXPECT_EQ(ErrorCodeOf([&] { u.RestructureTable({}); }, &why), 0u) << why;
    TTableDef def;
    db.GetTableDef("Parts", false, def);
    const TInternalIndexDef* byName = def.InternalIndexDefs.Find("byName");
    ASSERT_NE(byName, nullptr);
    // The index's key fields (a non-unique index adds the hidden record id).
    std::vector<std::string> keys;
    for (int32_t k = 0; k < def.KeyFields.Count(); ++k)
      if (def.KeyFields[k]->IndexName == "byName") keys.push_back(def.KeyFields[k]->FieldName);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0], c.NewName);
    const std::vector<std::string> rows = RowsBy("byName");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].substr(0, 5), "3|21|");
    EXPECT_EQ(LiveRecords(), 4);
  }
}

// A data rebuild larger than the page cache bound: the batch spills its pages to the journal
// instead of growing the cache (memory stays bounded), and the result is the same.
TEST_F(RestructureTest, ADataRebuildBeyondTheCacheSpillsToTheJournal) {
  Create(150);
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    t.Edit();
    t.FieldByName("Notes").SetAsString(std::string(3000, 'q'));
    t.Post();
  }
  t.Close();
  db.Disconnect();
  std::filesystem::copy_file(dir.File("r.vrk"), dir.File("pristine"));
  struct TRun {
    std::vector<std::string> Rows;
    int CachePages = 0;
    int JournalWrites = 0;  // before the first write of the database file
  };
  auto run = [&](uint64_t Limit) {
    std::filesystem::copy_file(dir.File("pristine"), dir.File("r.vrk"), std::filesystem::copy_options::overwrite_existing);
    const uint64_t saved = EngineSettings().TransactionCacheLimit, bound = EngineSettings().PageCacheLimit;
    EngineSettings().TransactionCacheLimit = Limit;
    EngineSettings().PageCacheLimit = std::min<uint64_t>(Limit, bound);
    plat::file::TFaultPlan plan;
    plan.Suffixes = {"/r.vrk", "/r.jnl"};
    plan.SyncOff = true;
    plan.Trace = true;
    plat::file::TFaultFileOps ops(plan);
    TRun r;
    {
      plat::file::TFileOpsScope scope(&ops);
      Connect();
      TVrkTable u;
      u.SetDataBase(&db);
      u.SetTableName("Parts");
      u.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0);
      EXPECT_EQ(u.RestructureTable({}), 0);
      r.CachePages = static_cast<int>(db.DiskMgr()->File.PageCache().PeakPages);
      r.Rows = Rows();
      db.Disconnect();
    }
    EngineSettings().TransactionCacheLimit = saved;
    EngineSettings().PageCacheLimit = bound;
    for (const auto& op : ops.Trace()) {
      if (op.Path.ends_with("/r.vrk") && op.Op == plat::file::TFileOp::Write) break;
      r.JournalWrites += op.Op == plat::file::TFileOp::Write;
    }
    return r;
  };
  const TRun roomy = run(64ull << 20), tight = run(12 * kDefaultPageSize);
  EXPECT_EQ(tight.Rows, roomy.Rows);
  ASSERT_EQ(tight.Rows.size(), 150u);
  EXPECT_EQ(tight.Rows[0], "1|7|" + std::string(3000, 'q') + "|~");
  EXPECT_LE(tight.CachePages, 50);
  EXPECT_GT(roomy.CachePages, 100);
  EXPECT_GT(tight.JournalWrites, roomy.JournalWrites);
}

}  // namespace
}  // namespace sarnov::accesstest

namespace sarnov::accesstest {
namespace {

// Only a field renamed on an indexed table: the indexes are left alone (no index rebuild).
TEST_F(RestructureTest, ARenameAloneLeavesTheIndexesAlone) {
  Create(4);
  DBLogger().ClearLines();
  t.GetRestructureFieldDefs().GetItem(1)->SetName("Title");
  EXPECT_EQ(t.RestructureTable({}), 0);
  bool indexChange = false, unchanged = false;
  for (const std::string& line : DBLogger().Lines()) {
    indexChange |= line.find("Options or position changed") != std::string::npos;
    unchanged |= line.find("IndexDefs: Change status is - Unchanged Item") != std::string::npos;
  }
  EXPECT_FALSE(indexChange);
  EXPECT_TRUE(unchanged);
}

// Fields moved by a definition-only change keep their place in the records; a later index
// rebuild must read the records as they are laid out.
TEST_F(RestructureTest, AnIndexAddedAfterFieldsWereMovedReadsTheRecordsRight) {
  Create(4);
  const std::vector<std::string> before = Rows();
  {
    TVrkTable u;
    u.SetDataBase(&db);
    u.SetTableName("Parts");
    TRestructureFieldDefs& f = u.GetRestructureFieldDefs();
    TRestructureFieldDefs moved;
    for (int i : {2, 0, 1}) moved.Add()->Assign(*f.GetItem(i));
    f.Assign(moved);
    ASSERT_EQ(u.RestructureTable({}), 0);
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"note 1|1|7", "note 2|2|x2", "note 3|3|21", "note 4|4|x4"}));
  TVrkTable v;
  v.SetDataBase(&db);
  v.SetTableName("Parts");
  v.GetRestructureIndexDefs().AddIndexDef("byName", "Name", 0);
  std::string why;
  ASSERT_EQ(ErrorCodeOf([&] { v.RestructureTable({}); }, &why), 0u) << why;
  EXPECT_EQ(Rows(), (std::vector<std::string>{"note 1|1|7", "note 2|2|x2", "note 3|3|21", "note 4|4|x4"}));
  EXPECT_EQ(RowsBy("byName"), (std::vector<std::string>{"note 3|3|21", "note 1|1|7", "note 2|2|x2", "note 4|4|x4"}));
  (void)before;
}

// A table object whose definitions were read before another object restructured the same
// table must not write its old view of the fields over the new records.
TEST_F(RestructureTest, AStaleTableObjectIsRefused) {
  Create(4);
  TVrkTable stale;
  stale.SetDataBase(&db);
  stale.SetTableName("Parts");
  stale.FieldDefs().Update();
  {
    TVrkTable u;
    u.SetDataBase(&db);
    u.SetTableName("Parts");
    u.GetRestructureFieldDefs().AddFieldDef("Qty", TFieldType::ftInteger, 0);
    u.GetRestructureFieldDefs().GetItem(0)->SetName("Code");
    ASSERT_EQ(u.RestructureTable({}), 0);
  }
  const std::vector<std::string> after = Rows();
  stale.GetRestructureIndexDefs().AddIndexDef("byName", "Name", 0);
  std::string why;
  EXPECT_NE(ErrorCodeOf([&] { stale.RestructureTable({}); }, &why), 0u);
  EXPECT_EQ(Rows(), after);
  EXPECT_EQ(LiveRecords(), 4);
}

}  // namespace
}  // namespace sarnov::accesstest
