// Table definitions, opening, closing, creating and emptying a table.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/storage/vrkFile.h"
#include "platform/data/DataSetTexts.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::TFieldDefs;
using plat::data::TIndexDefs;
using plat::data::TIndexOption;
using plat::data::TIndexOptions;
using plat::data::Variant;

namespace {

class DataSetDefTest : public ::testing::Test {
protected:
  DataSetDefTest() : db(dir.File("shop.vrk"), true) {}
  // Builds and creates Name from the definitions and opens it.
  void CreateAndOpen(TCoreDataSet& D, const std::string& Name, const TFieldDefs& F, const TIndexDefs& I,
                     bool Open = true) {
    D.SetDataBase(&db);
    D.SetTableName(Name);
    D.SetTableDef(false, F, I);
    D.DoCreateTable();
    if (Open) D.DataSetOpen();
  }
  std::vector<uint32_t> Addresses(TCoreDataSet& D) {
    TCompoundList list;
    D.GetRecordAddresses(list);
    std::vector<uint32_t> out;
    for (void* p : list.First) out.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    return out;
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TTestDatabase db;
};

std::string Repeat(char C, size_t N) { return std::string(N, C); }

TEST_F(DataSetDefTest, DefinitionLimits) {
  struct Case {
    const char* what;
    std::string table;
    std::function<void(TFieldDefs&, TIndexDefs&)> build;
    uint32_t code;
  } cases[] = {
      {"table name 40", Repeat('T', 40), [](TFieldDefs& F, TIndexDefs&) { F.Add("A", TFieldType::ftInteger); }, 0},
      {"table name 41", Repeat('T', 41), [](TFieldDefs& F, TIndexDefs&) { F.Add("A", TFieldType::ftInteger); }, 10039},
      {"empty table name", "", [](TFieldDefs& F, TIndexDefs&) { F.Add("A", TFieldType::ftInteger); }, 10039},
      {"table ALL", "ALL", [](TFieldDefs& F, TIndexDefs&) { F.Add("A", TFieldType::ftInteger); }, 10041},
      {"table all", "all", [](TFieldDefs& F, TIndexDefs&) { F.Add("A", TFieldType::ftInteger); }, 10041},
      {"table ALLX", "ALLX", [](TFieldDefs& F, TIndexDefs&) { F.Add("A", TFieldType::ftInteger); }, 0},
      {"field all", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add("all", TFieldType::ftInteger); }, 10041},
      {"field name 40", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add(Repeat('f', 40), TFieldType::ftInteger); }, 0},
      {"field name 41", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add(Repeat('f', 41), TFieldType::ftInteger); },
       10038},
      {"no fields", "T", [](TFieldDefs&, TIndexDefs&) {}, 9492},
      {"255 fields", "T",
       [](TFieldDefs& F, TIndexDefs&) {
         for (int i = 0; i < 255; ++i) F.Add("F" + std::to_string(i), TFieldType::ftInteger);
       },
       0},
      {"256 fields", "T",
       [](TFieldDefs& F, TIndexDefs&) {
         for (int i = 0; i < 256; ++i) F.Add("F" + std::to_string(i), TFieldType::ftInteger);
       },
       9492},
      {"String 0", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add("S", TFieldType::ftString, 0); }, 9606},
      {"String 255", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add("S", TFieldType::ftString, 255); }, 0},
      {"String 256", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add("S", TFieldType::ftString, 256); }, 9606},
      {"WideString 127", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add("W", TFieldType::ftWideString, 127); }, 0},
      {"WideString 128", "T", [](TFieldDefs& F, TIndexDefs&) { F.Add("W", TFieldType::ftWideString, 128); }, 9606},
      {"32 indexes", "T",
       [](TFieldDefs& F, TIndexDefs& I) {
         F.Add("A", TFieldType::ftInteger);
         for (int i = 0; i < 32; ++i) I.Add("ix" + std::to_string(i), "A");
       },
       0},
      {"33 indexes", "T",
       [](TFieldDefs& F, TIndexDefs& I) {
         F.Add("A", TFieldType::ftInteger);
         for (int i = 0; i < 33; ++i) I.Add("ix" + std::to_string(i), "A");
       },
       9604},
      {"String 255 and Integer key", "T",
       [](TFieldDefs& F, TIndexDefs& I) {
         F.Add("S", TFieldType::ftString, 255);
         F.Add("A", TFieldType::ftInteger);
         I.Add("ix", "S;A", {TIndexOption::ixUnique});
       },
       0},
      {"two String 255 keys", "T",
       [](TFieldDefs& F, TIndexDefs& I) {
         F.Add("S", TFieldType::ftString, 255);
         F.Add("R", TFieldType::ftString, 255);
         I.Add("ix", "S;R", {TIndexOption::ixUnique});
       },
       9602},
      {"index on unknown field", "T",
       [](TFieldDefs& F, TIndexDefs& I) {
         F.Add("A", TFieldType::ftInteger);
         I.Add("ix", "B");
       },
       10116},
      {"index on a blob", "T",
       [](TFieldDefs& F, TIndexDefs& I) {
         F.Add("M", TFieldType::ftMemo);
         I.Add("ix", "M");
       },
       10117},
  };
  for (const auto& c : cases) {
    TCoreDataSet d;
    d.SetTableName(c.table);
    TFieldDefs f;
    TIndexDefs i;
    c.build(f, i);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { d.SetTableDef(false, f, i); }, &custom), c.code) << c.what << ": " << custom;
  }
}

TEST_F(DataSetDefTest, CustomTextsOfTheLimits) {
  TCoreDataSet d;
  d.SetTableName(Repeat('T', 41));
  TFieldDefs f;
  f.Add("M", TFieldType::ftMemo);
  TIndexDefs i;
  std::string custom;
  ErrorCodeOf([&] { d.SetTableDef(false, f, i); }, &custom);
  EXPECT_EQ(custom, Repeat('T', 41) + " is not a valid value (min. length 1, max. length 40)");
  d.SetTableName("T");
  i.Add("ix", "M");
  ErrorCodeOf([&] { d.SetTableDef(false, f, i); }, &custom);
  EXPECT_EQ(custom, "Memo");
  d.SetTableName("all");
  ErrorCodeOf([&] { d.SetTableDef(false, f, i); }, &custom);
  EXPECT_EQ(custom, "all: Table");
}

TEST_F(DataSetDefTest, KeyFieldFlagsMatchWholeNames) {
  TCoreDataSet d;
  d.SetTableName("Users");
  TFieldDefs f;
  f.Add("ID", TFieldType::ftInteger);
  f.Add("USERID", TFieldType::ftInteger);
  f.Add("Name", TFieldType::ftString, 20);
  TIndexDefs i;
  plat::data::TIndexDef& x = i.Add("ix", "ID;USERID;Name", {TIndexOption::ixUnique});
  x.DescFields = "USERID";
  x.CaseInsFields = "name";
  i.Add("all", "Name", {TIndexOption::ixDescending, TIndexOption::ixCaseInsensitive});
  d.SetTableDef(false, f, i);
  const TKeyFields& k = d.TableDef->KeyFields;
  ASSERT_EQ(k.Count(), 5);  // ix: 3; all: Name and the record id
  EXPECT_FALSE(k[0]->Descending);
  EXPECT_TRUE(k[1]->Descending);
  EXPECT_FALSE(k[2]->Descending);
  EXPECT_FALSE(k[0]->CaseInsensitive);
  EXPECT_TRUE(k[2]->CaseInsensitive);
  EXPECT_TRUE(k[3]->Descending);
  EXPECT_TRUE(k[3]->CaseInsensitive);
  // The record-id key field of the non-unique index follows its direction.
  EXPECT_EQ(k[4]->PhysicalFieldNo, -1);
  EXPECT_EQ(k[4]->RecBufOffset, 6);
  EXPECT_TRUE(k[4]->Descending);
  EXPECT_TRUE(k[4]->Hidden);
  EXPECT_EQ(d.TableDef->InternalIndexDefs[0]->MaximumKeySize, 10 + 4 + 4 + 2 + 21 + 1);
}

TEST_F(DataSetDefTest, ATableWithoutIndexesKeepsCreationOrder) {
  TCoreDataSet d;
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  CreateAndOpen(d, "Log", f, TIndexDefs());
  EXPECT_EQ(d.IndexName(), kLogicalRecNoIndex);
  EXPECT_EQ(d.GetVisibleIndexCount(), 0);
  std::vector<std::string> names;
  d.GetIndexNames(names);
  EXPECT_TRUE(names.empty());
  std::vector<uint32_t> added;
  for (int v : {30, 10, 20}) added.push_back(AddRecord(d, {v}));
  EXPECT_EQ(Addresses(d), added);
}

TEST_F(DataSetDefTest, ANonUniqueIndexKeepsEqualValuesInRecordIdOrder) {
  TCoreDataSet d;
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  f.Add("Tag", TFieldType::ftString, 10);
  TIndexDefs i;
  i.Add("byN", "N");
  CreateAndOpen(d, "Items", f, i);
  EXPECT_EQ(d.IndexName(), "byN");
  uint32_t a = AddRecord(d, {2, "a"});
  uint32_t b = AddRecord(d, {1, "b"});
  uint32_t c = AddRecord(d, {2, "c"});
  uint32_t e = AddRecord(d, {1, "e"});
  EXPECT_EQ(Addresses(d), (std::vector<uint32_t>{b, e, a, c}));
}

TEST_F(DataSetDefTest, OpenAndCloseErrors) {
  TCoreDataSet d;
  EXPECT_EQ(ErrorCodeOf([&] { d.DataSetOpen(); }), 10112u);
  d.SetDataBase(&db);
  EXPECT_EQ(ErrorCodeOf([&] { d.DataSetOpen(); }), 10024u);
  d.SetTableName("Nowhere");
  EXPECT_NE(ErrorCodeOf([&] { d.DataSetOpen(); }), 0u);
  EXPECT_FALSE(d.CursorOpen());
  EXPECT_FALSE(d.CloseDataSet());

  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  TCoreDataSet t;
  CreateAndOpen(t, "Numbers", f, TIndexDefs());
  EXPECT_EQ(ErrorCodeOf([&] { t.InternalOpenDataSet(); }), 10031u);
  EXPECT_EQ(t.OwnerTag, t.TableDef->TableID << 4 | 9);
  EXPECT_EQ(t.RecBufSize, static_cast<uint32_t>(t.TableDef->RecordSize) + 12);
  // Setters need a closed dataset; the others take their value at any time.
  const std::function<void()> setters[] = {
      [&] { t.SetTableName("x"); },       [&] { t.SetMemory(true); },
      [&] { t.SetReadOnly(true); },       [&] { t.SetDefaultBlobSize(1024); },
      [&] { t.SetEncryptionLevel(TEncryptionLevel::encWeak); },
      [&] { t.SetSortOrder(TSortOrder::soANSI); }, [&] { t.SetDataBase(nullptr); },
  };
  for (const auto& s : setters) {
    try {
      s();
      ADD_FAILURE() << "setter accepted a value while open";
    } catch (const plat::data::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), plat::data::texts::SDataSetOpen);
    }
  }
  t.SetReadAheadCount(4);
  EXPECT_EQ(t.ReadAheadCount(), 4);
  t.SetVersion("9.9");
  EXPECT_EQ(t.Version(), t.TableDef->Version);
  EXPECT_FALSE(t.ReadLocked);
  EXPECT_TRUE(t.CloseDataSet());
  EXPECT_FALSE(t.CursorOpen());
  EXPECT_EQ(t.OwnerTag, 0u);
  EXPECT_EQ(t.RecBufSize, 0u);
  EXPECT_EQ(db.diskDefs.GetConnectionCount("Numbers"), 0);
}

TEST_F(DataSetDefTest, AWrongScrambleKeyIsRefusedOnOpen) {
  std::string saved = EngineSettings().ScrambleKey;
  EngineSettings().ScrambleKey = "first key of seventy-one printable characters, used to scramble names!";
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  {
    TCoreDataSet d;
    d.SetEncryptionLevel(TEncryptionLevel::encWeak);
    CreateAndOpen(d, "Secret", f, TIndexDefs(), false);
    EXPECT_NE(d.TableDef->AltName, "Secret");
    d.DataSetOpen();
    EXPECT_TRUE(d.CursorOpen());
  }
  EngineSettings().ScrambleKey = "other key of seventy-one printable characters, used to scramble names!";
  TCoreDataSet d;
  d.SetDataBase(&db);
  d.SetTableName("Secret");
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { d.DataSetOpen(); }, &custom), err::CorruptHeader);
  EXPECT_EQ(custom, "The encrpytion key is not valid or corrupted");
  EXPECT_FALSE(d.CursorOpen());
  EXPECT_EQ(db.diskDefs.GetConnectionCount("Secret"), 0);
  EngineSettings().ScrambleKey = saved;
}

TEST_F(DataSetDefTest, EmptyingKeepsTheNextAutoIncValue) {
  TCoreDataSet d;
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  f.Add("Note", TFieldType::ftMemo);
  TIndexDefs i;
  i.Add("byN", "N", {TIndexOption::ixPrimary});
  CreateAndOpen(d, "Notes", f, i);
  for (int v = 1; v <= 5; ++v) AddRecord(d, {v, "note " + std::to_string(v)});
  d.LockTableWrite();
  d.TableDef->Header->SetLastAutoIncValue(5);
  d.UnlockTable();
  d.InternalEmptyTable();
  EXPECT_TRUE(Addresses(d).empty());
  EXPECT_EQ(d.GetNextAutoIncValue(), 6u);
  EXPECT_FALSE(db.disk.HeaderLocked);
  // The table takes records again, ids from 1.
  uint32_t a = AddRecord(d, {9, "again"});
  EXPECT_EQ(Addresses(d), std::vector<uint32_t>{a});
  std::vector<uint8_t> rec(d.RecBufSize);
  d.ReadRecordAt(a, rec.data());
  EXPECT_EQ(bytes::GetU32(rec.data() + kRecordIDOffset), 1u);
}

TEST_F(DataSetDefTest, CreatingNeedsTheCreatePrivilegeWhenSecured) {
  db.securityActive = true;
  std::string askedName;
  uint32_t askedPrivilege = 0;
  db.privileges = [&](uint8_t, const std::string& Name, uint32_t Privilege) {
    askedName = Name;
    askedPrivilege = Privilege;
    return false;
  };
  TCoreDataSet d;
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  d.SetDataBase(&db);
  d.SetTableName("Guarded");
  d.SetTableDef(false, f, TIndexDefs());
  EXPECT_EQ(ErrorCodeOf([&] { d.DoCreateTable(); }), err::NoPrivilege);
  EXPECT_EQ(askedName, "ALL");
  EXPECT_EQ(askedPrivilege, 2u);
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  EXPECT_TRUE(names.empty());
}

TEST_F(DataSetDefTest, TheDatabaseRegistersAndDetachesDataSets) {
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  auto second = std::make_unique<TVrkDataBase>();
  second->SetDataBaseName(dir.File("other.vrk"));
  second->SetDefaultSortOrder(TSortOrder::soASCII);
  second->CreateDatabase();
  second->Connect();
  TCoreDataSet d;
  d.SetDataBase(second.get());
  d.SetTableName("T");
  d.SetTableDef(false, f, TIndexDefs());
  d.DoCreateTable();
  d.DataSetOpen();
  EXPECT_TRUE(d.TableExists());
  // Listed beside the database's own tables of its catalog.
  const auto& sets = second->DataSets();
  EXPECT_EQ(std::count(sets.begin(), sets.end(), static_cast<TVrkDataSet*>(&d)), 1);
  EXPECT_EQ(d.SortOrder(), TSortOrder::soASCII);
  second.reset();
  EXPECT_FALSE(d.CursorOpen());
  EXPECT_EQ(d.DataBase(), nullptr);
  EXPECT_FALSE(d.TableExists());
}

TEST_F(DataSetDefTest, RestructureDefinitionsBuildTheSameTable) {
  TRestructureFieldDefs f;
  f.AddFieldDef("Code", TFieldType::ftString, 300);  // no string-size check on this path
  f.AddFieldDef("N", TFieldType::ftInteger, 0);
  TRestructureIndexDefs i;
  TCoreDataSet d;
  d.SetTableName("Sys");
  d.SetTableDefFromRSDefs(false, f, i);
  EXPECT_EQ(d.TableDef->InternalFields->GetItem(0)->FieldSize, 301);
  ASSERT_EQ(d.TableDef->InternalIndexDefs.Count(), 1);
  EXPECT_EQ(d.TableDef->InternalIndexDefs[0]->IndexName, kLogicalRecNoIndex);
  EXPECT_TRUE(d.TableDef->InternalIndexDefs[0]->Hidden);
  i.AddIndexDef("byCode", "Code", ixUnique);
  EXPECT_EQ(ErrorCodeOf([&] { d.SetTableDefFromRSDefs(false, f, i); }), 0u);
  i.AddIndexDef("bad", "Nope", 0);
  EXPECT_EQ(ErrorCodeOf([&] { d.SetTableDefFromRSDefs(false, f, i); }), 10116u);
}

TEST_F(DataSetDefTest, TheFrameworkSlotsRaise8577) {
  TCoreDataSet d;
  std::string custom;
  const std::function<void()> slots[] = {
      [&] { d.GetRecord(nullptr, plat::data::TGetMode::gmCurrent, true); },
      [&] { d.InternalClose(); },
      [&] { d.InternalHandleException(); },
      [&] { d.InternalInitFieldDefs(); },
      [&] { d.InternalOpen(); },
      [&] { d.IsCursorOpen(); },
  };
  for (const auto& s : slots) EXPECT_EQ(ErrorCodeOf(s), err::InvalidOperation);
}

}  // namespace

namespace {

TEST_F(DataSetDefTest, MemoryTablesTakeNoTableLocks) {
  TCoreDataSet d;
  TFieldDefs f;
  f.Add("N", TFieldType::ftInteger);
  f.Add("Note", TFieldType::ftMemo);
  TIndexDefs i;
  i.Add("byN", "N", {TIndexOption::ixUnique, TIndexOption::ixDescending});
  d.SetDataBase(&db);
  d.SetMemory(true);
  d.SetTableName("Scratch");
  d.SetTableDef(true, f, i);
  d.DoCreateTable();
  d.DataSetOpen();
  EXPECT_TRUE(d.TableDef->Memory);
  EXPECT_FALSE(d.ReadAheadEnabled);
  std::vector<uint32_t> a;
  for (int v : {2, 3, 1}) a.push_back(AddRecord(d, {v, "m" + std::to_string(v)}));
  EXPECT_EQ(Addresses(d), (std::vector<uint32_t>{a[1], a[0], a[2]}));  // descending
  EXPECT_TRUE(d.TableExists());
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  EXPECT_TRUE(names.empty());
  d.InternalEmptyTable();
  EXPECT_TRUE(Addresses(d).empty());
  EXPECT_TRUE(d.CloseDataSet());
}

TEST_F(DataSetDefTest, Privileges) {
  TCoreDataSet d;
  TFieldDefs f;
  f.Add("Shown", TFieldType::ftInteger);
  f.Add("Fixed", TFieldType::ftInteger);
  f.Add("Hidden", TFieldType::ftInteger);
  CreateAndOpen(d, "Secured", f, TIndexDefs());
  struct Case {
    uint32_t mask, required;
    uint32_t code;
  } cases[] = {
      {privReadData | privUpdateData, privReadData, 0},
      {privReadData, privUpdateData, err::NoPrivilege},
      {0, privInsertData, err::NoPrivilege},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeOf([&] { d.CheckPrivilegePresent(c.mask, c.required); }), c.code);
  d.TableDef->InternalTable = true;
  EXPECT_EQ(ErrorCodeOf([&] { d.CheckPrivilegePresent(0, privInsertData); }), 0u);
  d.TableDef->InternalTable = false;
  d.TableDef->Privileges = privReadData;
  EXPECT_TRUE(d.IsReadOnlyByPrivileges());
  d.TableDef->Privileges = privReadData | privDeleteData;
  EXPECT_FALSE(d.IsReadOnlyByPrivileges());
  // Field privileges live in each table field's Tag.
  TInternalFields& fields = *d.TableDef->InternalFields;
  fields.FindField("Shown")->Tag = 0x7FFFFFFF;
  fields.FindField("Fixed")->Tag = privReadData;
  fields.FindField("Hidden")->Tag = privUpdateData;
  for (const char* n : {"Shown", "Fixed", "Hidden"}) {
    auto field = plat::data::CreateFieldForType(TFieldType::ftInteger);
    field->SetFieldName(n);
    d.Fields().Add(std::move(field));
  }
  d.ApplyFieldPrivileges();
  EXPECT_TRUE(d.FieldByName("Shown").Visible());
  EXPECT_FALSE(d.FieldByName("Shown").ReadOnly());
  EXPECT_TRUE(d.FieldByName("Fixed").Visible());
  EXPECT_TRUE(d.FieldByName("Fixed").ReadOnly());
  EXPECT_FALSE(d.FieldByName("Hidden").Visible());
  d.DestroyFields();
}

}  // namespace
